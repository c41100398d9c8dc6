#pragma once
// Pictures of the program's resources, and the button-bitmap recolouring.
#include <QImage>

#include "ui/WinTypes.h"

namespace widgets {

// Picture resource ids.
inline constexpr int IDB_ERROR = 581;
inline constexpr int IDB_INFORMATION = 584;
inline constexpr int IDB_WARNING = 587;
inline constexpr int IDB_DIP_BLOCK = 2034;
inline constexpr int IDB_DIP_SET = 2035;
inline constexpr int IDB_DIP_CLEAR = 2036;
// The frame's small icon: standalone, and started by the host program.
inline constexpr int IDI_FRAME = 128;
inline constexpr int IDI_HOSTED = 985;

// The PNG resource of that id; a null image when there is none.
QImage LoadResourcePng(int resourceId);

// A 32-bit copy of the source in which every pixel of colour `from` has become `to`; every other
// pixel is copied unchanged. A null source gives a null image. The source is not changed.
QImage ReplaceBitmapColor(const QImage& source, ui::COLORREF from, ui::COLORREF to);

}  // namespace widgets

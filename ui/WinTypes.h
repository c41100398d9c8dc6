#pragma once
// Numeric vocabulary shared by the windows of the suite: command results, notification codes,
// message numbers and colours keep the values the pages and dialogs were written against.
#include <cstdint>

#include <QColor>

namespace ui {

using COLORREF = std::uint32_t;  // 0x00BBGGRR

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline QColor ToQColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
inline COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Dialog results and standard command ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Command notification codes (the high word of a command).
constexpr int BN_CLICKED = 0;
constexpr int BN_SETFOCUS = 6;
constexpr int BN_KILLFOCUS = 7;
constexpr int EN_SETFOCUS = 0x0100;
constexpr int EN_KILLFOCUS = 0x0200;
constexpr int EN_CHANGE = 0x0300;
constexpr int CBN_SELCHANGE = 1;
constexpr int CBN_SETFOCUS = 3;
constexpr int CBN_KILLFOCUS = 4;
constexpr int CBN_CLOSEUP = 8;  // after the user picked from the drop-down
constexpr int LBN_SELCHANGE = 1;
constexpr int LBN_DBLCLK = 2;
constexpr int LBN_SETFOCUS = 4;
constexpr int LBN_KILLFOCUS = 5;

// Notification codes carried by a NotifyHeader.
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int TCN_SELCHANGE = -551;
constexpr int TCN_SELCHANGING = -552;
constexpr int UDN_DELTAPOS = -722;

// Message numbers.
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_APP = 0x8000;

constexpr int CB_ERR = -1;
constexpr int LB_ERR = -1;

// Check states of buttons.
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;

class Dialog;

// Header of a notification sent to a dialog's OnNotify; controls with more to say extend it.
struct NotifyHeader {
    QObject* from = nullptr;
    int idFrom = 0;
    int code = 0;
};

struct NotifyUpDown {
    NotifyHeader hdr;
    int iPos = 0;
    int iDelta = 0;
};

}  // namespace ui

#pragma once
// The windows of the page folders that the frame opens by a command: one row per command in
// PageWindows.cpp. A row without an opener answers "... is not available yet."; a page plugs its
// window in by giving its row the function that opens it, and touches nothing else of the frame.
#include <span>

#include "app/FrameDialogs.h"

namespace app {

// Opens (or raises) the window of the command; the command tells a window with several commands
// which one was chosen.
using PageWindowOpener = void (*)(int command, const FrameDialogContext& context);

struct PageWindowRow {
    int command;
    PageWindowOpener open;  // null until the window is built
};

std::span<const PageWindowRow> PageWindowRows();

// True when the command has a row: its window opened, or its "not available" message shown.
bool OpenPageWindow(int command, const FrameDialogContext& context);

}  // namespace app

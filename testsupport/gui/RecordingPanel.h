#pragma once
// The status panel played by a dialog that records the messages a window posts to it.
#include <utility>
#include <vector>

#include "ui/Dialog.h"

namespace testsupport {

class RecordingPanel : public ui::Dialog {
public:
    std::vector<std::pair<ui::UINT, ui::WPARAM>> messages;

protected:
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        messages.emplace_back(message, wParam);
        return ui::Dialog::OnMessage(message, wParam, lParam);
    }
};

}  // namespace testsupport

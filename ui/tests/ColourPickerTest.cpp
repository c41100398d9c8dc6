/*
 * Checks what a colour picker and a combo box report to their dialog, and in which order.
 * RecordingDialog stores the messages and commands it receives; a test acts on a control and
 * compares the lists. The pick hook supplies the colour choice from the test.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <vector>

#include "testsupport/gui/GuiTest.h"
#include "ui/ColourPicker.h"

namespace {

class RecordingDialog : public ui::Dialog {
public:
    struct Posted {
        ui::UINT message;
        ui::WPARAM wParam;
        ui::LPARAM lParam;
    };
    std::vector<Posted> posted;
    std::vector<std::pair<int, int>> commands;

protected:
    // Messages end here with the answer 0, whereas commands are recorded and still passed on to
    // Dialog.
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        posted.push_back({message, wParam, lParam});
        return 0;
    }
    bool OnCommand(int id, int notification) override {
        commands.emplace_back(id, notification);
        return ui::Dialog::OnCommand(id, notification);
    }
};

}  // namespace

TEST(ColourPicker, PostsCloseUpThenSelectionEnd) {
    testsupport::App();
    RecordingDialog dialog;
    auto* picker = new ui::CColourPicker(&dialog);
    dialog.RegisterItem(214, picker);
    picker->SetColour(0x0000FF);
    EXPECT_EQ(picker->GetColour(), 0x0000FFu);

    ui::CColourPicker::SetPickHook([](ui::COLORREF current, ui::COLORREF& picked) {
        // COLORREF keeps red in the low byte, so this turns red into green. If the picker handed
        // over another current colour, the pick would be 0 and the checks below would fail.
        picked = current == 0x0000FF ? 0x00FF00 : 0;
        return true;
    });
    picker->click();
    // The messages are posted, so they arrive only when the event loop runs.
    testsupport::WaitFor([&] { return dialog.posted.size() >= 2; });
    ASSERT_EQ(dialog.posted.size(), 2u);
    EXPECT_EQ(dialog.posted[0].message, ui::CPN_CLOSEUP);
    EXPECT_EQ(dialog.posted[1].message, ui::CPN_SELENDOK);
    for (const auto& p : dialog.posted) {
        EXPECT_EQ(p.wParam, 0x00FF00u);
        EXPECT_EQ(p.lParam, 214);
    }
    EXPECT_EQ(picker->GetColour(), 0x00FF00u);

    // A cancelled choice posts nothing and keeps the colour.
    ui::CColourPicker::SetPickHook([](ui::COLORREF, ui::COLORREF&) { return false; });
    picker->click();
    // The condition is never true, so the full wait passes and a stray message would have had time
    // to arrive.
    testsupport::WaitFor([] { return false; }, 30);
    EXPECT_EQ(dialog.posted.size(), 2u);
    EXPECT_EQ(picker->GetColour(), 0x00FF00u);
    // The hook is static and would otherwise stay in force for later tests.
    ui::CColourPicker::SetPickHook(nullptr);
}

TEST(ColourPicker, ComboClosesUpAfterTheUsersPick) {
    testsupport::App();
    RecordingDialog dialog;
    auto* combo = static_cast<QComboBox*>(dialog.CreateControl(ui::ItemKind::ComboBox, 215));
    dialog.AddString(215, "Flat");
    dialog.AddString(215, "Scope");
    dialog.SetCurSel(215, 1);
    EXPECT_TRUE(dialog.commands.empty()) << "a programmatic selection notifies nothing";
    // QComboBox emits activated for a choice by the user, so emitting it imitates a pick without
    // opening the list.
    emit combo->activated(0);
    ASSERT_EQ(dialog.commands.size(), 2u);
    EXPECT_EQ(dialog.commands[0], std::make_pair(215, ui::CBN_SELCHANGE));
    EXPECT_EQ(dialog.commands[1], std::make_pair(215, ui::CBN_CLOSEUP));
}

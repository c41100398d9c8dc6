// The frame's commands that open this folder's dialogs: which dialog each one runs, the modeless
// dictionary window kept once, and the user-motor commands through the file choosers.
#include <gtest/gtest.h>

#include "app/DlgConnect.h"
#include "app/FileSave.h"
#include "app/FrameDialogs.h"
#include "app/tests/GuiDeviceFixture.h"

namespace {

using namespace app;

class FrameDialogsTest : public GuiDeviceTest {
protected:
    void TearDown() override {
        CloseFrameDialogs();
        ui::Dialog::SetModalHook(nullptr);
        SetFileOpenChooser(nullptr);
        GuiDeviceTest::TearDown();
    }
};

TEST_F(FrameDialogsTest, CommandsOpenTheirDialogs) {
    std::vector<std::string> shown;
    ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
        shown.push_back(dialog.windowTitle().toStdString());
        return ui::IDCANCEL;
    });
    const FrameDialogContext context{device.get(), nullptr, false, false};
    EXPECT_TRUE(RunFrameDialog(0x8020, context));
    EXPECT_TRUE(RunFrameDialog(0x8052, context));
    EXPECT_EQ(shown, (std::vector<std::string>{"Options", "Compare parameters files"}));
    EXPECT_FALSE(RunFrameDialog(0x8016, context));
    // "Comm. status..." on a serial channel: nothing opens.
    EXPECT_TRUE(RunFrameDialog(0x8062, context));
    for (int channel = 0; channel < 8; ++channel) EXPECT_EQ(CommStatusWindow(channel), nullptr);
    EXPECT_FALSE(RunFrameDialog(0x8020, {nullptr, nullptr, false, false}));

    // The dictionary window is modeless and shown again while it exists.
    EXPECT_TRUE(RunFrameDialog(0x8025, context));
    EXPECT_TRUE(RunFrameDialog(0x8025, context));

    // Import: the file dialog's title and filters; cancelled, nothing happens. Refused with the setup sheet open.
    std::vector<std::string> titles;
    SetFileOpenChooser([&](const FileOpenRequest& r) {
        titles.push_back(r.title + "|" + r.filterName);
        return std::string();
    });
    EXPECT_TRUE(RunFrameDialog(0x8045, context));
    EXPECT_EQ(titles, std::vector<std::string>{"Open the file to be imported|User motor database file (*.xml);;All "
                                               "files (*.*)"});
    EXPECT_FALSE(RunFrameDialog(0x8045, {device.get(), nullptr, false, true}));
    EXPECT_EQ(prompts->count(), 0u);
}

}  // namespace

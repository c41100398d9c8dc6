// The user motor commands of the frame: refused while the drive setup sheet is open (Export reads
// only), and "Manage..." opening the editor of the device's motor family.
#include <gtest/gtest.h>

#include "app/FrameDialogs.h"
#include "app/FileSave.h"
#include "testsupport/gui/GuiDeviceFixture.h"

namespace {

using namespace app;

// Runs frame commands without a person present: the hook and chooser set here answer each dialog
// at once, and what was shown is kept for the tests to compare.
class UserMotorsMenuTest : public GuiDeviceTest {
protected:
    void SetUp() override {
        GuiDeviceTest::SetUp();
        device->Motors().SetFolders((root.path() / "catalogue").string(), (root.path() / "user").string());
        std::filesystem::create_directories(root.path() / "user");
        // Entries read "template title", with " parent" added when the dialog has a parent widget.
        // Answering IDCANCEL ends the dialog before any editing takes place.
        ui::Dialog::SetModalHook([this](ui::Dialog& dialog) {
            shown.push_back(std::to_string(dialog.TemplateId()) + " " + dialog.windowTitle().toStdString() +
                            (dialog.parentWidget() ? " parent" : ""));
            return static_cast<int>(ui::IDCANCEL);
        });
        SetFileOpenChooser([](const FileOpenRequest&) { return std::string(); });
    }
    void TearDown() override {
        // The hook captures this fixture, so it must be gone before the fixture is destroyed.
        ui::Dialog::SetModalHook(nullptr);
        SetFileOpenChooser(nullptr);
        GuiDeviceTest::TearDown();
    }
    std::vector<std::string> shown;
};

}  // namespace

TEST_F(UserMotorsMenuTest, RefusedWhileTheSetupSheetIsOpen) {
    QWidget panel;
    // The fourth value marks the setup sheet as open; the other test passes false there.
    const FrameDialogContext open{device.get(), nullptr, false, true, &panel};
    for (int command : {0x8044, 0x8045, 0x8047}) {
        // Cleared for each command, so the comparison below sees one command's message and not the
        // sum of the rounds.
        prompts->clear();
        prompts->answer(platform::IDOK);
        EXPECT_TRUE(RunFrameDialog(command, open)) << command;
        EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Please close other windows before editing user motors"});
        EXPECT_EQ(prompts->records()[0].request.caption, "User motors");
    }
    EXPECT_TRUE(shown.empty());
    // Export is not refused: nothing to choose, nothing said.
    prompts->clear();
    EXPECT_TRUE(RunFrameDialog(0x8046, open));
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(UserMotorsMenuTest, ManageOpensTheEditorOfTheFamily) {
    QWidget panel;
    const FrameDialogContext closed{device.get(), nullptr, false, false, &panel};
    // The same command is run for both families: false gives template 919 without a parent, true
    // gives 155 with one. The order of `shown` follows these two calls.
    device->m_family178 = false;
    EXPECT_TRUE(RunFrameDialog(0x8044, closed));
    device->m_family178 = true;
    EXPECT_TRUE(RunFrameDialog(0x8044, closed));
    EXPECT_EQ(shown, (std::vector<std::string>{"919 User motors", "155 User motors parent"}));
}

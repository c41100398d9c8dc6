// The frame's commands that open this folder's dialogs: which dialog each one runs, the modeless
// dictionary window kept once, and the user-motor commands through the file choosers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <QTreeWidget>

#include "app/DlgConnect.h"
#include "app/DlgErrors.h"
#include "app/DlgPermanentMemory.h"
#include "app/FileSave.h"
#include "app/FrameDialogs.h"
#include "app/Help.h"
#include "testsupport/gui/GuiDeviceFixture.h"
#include "platform/AppFolders.h"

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

// F1 in "Permanent memory" and in "Show errors" (and the latter's "Help") open their topic in the device
// kind's help; nothing else happens.
TEST_F(FrameDialogsTest, DialogHelpOpensTheKindsTopic) {
    const std::filesystem::path program = root.path() / "program", help = program / "Help" / "1033";
    for (const char* book : {"SolvaneHV", "TeskDrive"}) std::filesystem::create_directories(help / book);
    platform::ReleaseProgramFolders();
    platform::SetProgramFolder(program.string());
    platform::InitProgramFolders();
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    std::vector<std::string> opened;
    SetHelpOpener([&opened](const std::string& page) { opened.push_back(page); });
    const auto page = [&help](const char* book, const char* name) { return (help / book / name).string(); };
    struct Case {
        int kind;
        std::string memory, errors;
    };
    const Case cases[] = {
        {1, page("SolvaneHV", "ID_SEZ_PermanentMemory.html"), page("SolvaneHV", "ID_SEZ_ErrorTeskSetup.html")},
        {7, page("SolvaneHV", "ID_SEZ_PermanentMemory.html"), page("SolvaneHV", "ID_SEZ_ErrorTeskSetup.html")},
        {8, page("SolvaneHV", "ID_SEZ_PermanentMemory.html"), page("SolvaneHV", "ID_SEZ_ErrorTeskSetup.html")},
        {4, page("TeskDrive", "ID_PARPermanentMemory.html"), page("TeskDrive", "ID_PAR_ErrorStatus.html")},
        {10, page("TeskDrive", "ID_PARPermanentMemory.html"), page("TeskDrive", "ID_PAR_ErrorStatus.html")},
    };
    const CXmlNode errorList;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        opened.clear();
        device->m_deviceKind = c.kind;
        CdlgPermanentMemory memory(*device);
        memory.show();
        QTest::keyClick(memory.GetItem(CdlgPermanentMemory::IDC_SAVE_PARAMETERS), Qt::Key_F1);
        EXPECT_FALSE(memory.HasEnded());
        CdlgErrorDialog errors(*device, errorList);
        errors.Create();
        errors.CheckItem(CdlgErrorDialog::IDC_PAUSE, ui::BST_CHECKED);  // no refresh of the offline device
        errors.show();
        QTest::keyClick(errors.Tree(), Qt::Key_F1);
        QTest::mouseClick(errors.Item<QAbstractButton>(CdlgErrorDialog::IDC_HELP), Qt::LeftButton);
        EXPECT_TRUE(errors.isVisible());
        EXPECT_EQ(opened, (std::vector<std::string>{c.memory, c.errors, c.errors}));
    }
    SetHelpOpener(nullptr);
    ::unsetenv("LC_ALL");
    platform::ReleaseProgramFolders();
    EXPECT_EQ(prompts->count(), 0u);
}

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
    for (int index = 0; index < 8; ++index) EXPECT_EQ(CommStatusWindow(index), nullptr);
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
    EXPECT_EQ(prompts->count(), 0u);
}

}  // namespace

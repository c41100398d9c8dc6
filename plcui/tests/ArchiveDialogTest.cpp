// "Create archive" on the simulated VS-120 drive: the objects its description allows, their dialogs,
// the size text, and an archive written with every object that the strict reader reads back item for
// item; the parameters read from the drive leave nothing behind.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <fstream>

#include "device/firmware/EmbeddedFirmware.h"
#include "testsupport/FirmwareFixtures.h"
#include "testsupport/TeskFixture.h"
#include "plcui/ArchiObjectDlgs.h"
#include "plcui/ArchivioDlg.h"
#include "testsupport/gui/GuiTest.h"

using plcui::CArchivioDlg;
namespace fs = std::filesystem;

namespace {

// Plays a user of the archive dialog on a connected simulated drive and checks the outcome on
// screen, in the device's archive objects and in the written file. SetUp connects and lays out a
// program on disk, Open builds the dialog with hooks that replace the program editor and the file
// chooser, and Tick sends the clicks. A modal hook supplies the result of each nested dialog and
// `prompts` supplies the answers to messages, so both have to be set before the command that needs
// them. The derived fixture connects a second time with a boot component and runs the boot dialog
// through ChooseBoot.
std::string ReadText(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk, which the payload comparisons need. A file
    // that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ArchiveDialog : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        testsupport::WriteFixtures(Brand({"ServoDrive_1201.xml"}), testsupport::DownloadFixtures());
        // An ASSERT inside a helper only leaves that helper. The macro makes SetUp stop as well,
        // so that no step runs on a device that never started.
        ASSERT_NO_FATAL_FAILURE(Play("ServoDrive_1201.scenario"));
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        ASSERT_NE(device->Archive(), nullptr);
        // Open copies this name into the hooks. It comes back in the information line and as the
        // name in the archive's general information.
        device->CompileIec().SetPrgName("Pump control");
        program = root.path() / "prog" / "main.st";
        fs::create_directories(program.parent_path());
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // any dialog looks for it.
        std::ofstream(program) << "PROGRAM main END_PROGRAM";
        // The compiled program lies beside the source under the same stem. The explicit length 5
        // fixes how many bytes are written, and the archive test compares exactly these five.
        std::ofstream(root.path() / "prog" / "main.bin", std::ios::binary) << std::string("\x01\x02\x03\x04\x05", 5);
    }
    void TearDown() override {
        // The hooks installed by the tests capture their local variables by reference, and those
        // are gone by now, so the hook is dropped before anything else can open a dialog.
        ui::Dialog::SetModalHook(nullptr);
        // The dialog was built on references to the device and its archive, so it has to go before
        // the device is stopped.
        dialog.reset();
        StopDevice();
    }
    void Open() {
        plcui::ArchiveHooks hooks;
        hooks.programName = device->CompileIec().PrgName();
        // The flag is read at each call, not when the hook is set. An empty path is how the dialog
        // learns that the program has not been saved.
        hooks.program.programFile = [this] { return programSaved ? program.string() : std::string(); };
        hooks.program.programOpen = [] { return true; };
        // Nothing is compiled here: the call is counted and reported as successful, and the
        // main.bin written by SetUp serves as the result.
        hooks.program.compile = [this] {
            ++compiles;
            return true;
        };
        // Records mode, title and filter in one string, then returns `chosen` as it stands at that
        // moment, so a test may set the path after Open.
        hooks.chooseFile = [this](bool save, const std::string& title, const std::string& filter) {
            chooser.push_back(std::string(save ? "save " : "open ") + title + " " + filter);
            return chosen;
        };
        dialog = std::make_unique<CArchivioDlg>(*device, *device->Archive(), hooks);
        dialog->Create();
        dialog->show();
    }
    // Sets the box to a given state and then sends the click, so that the dialog handles the state
    // just set. Repeating a call with the same value does not toggle it.
    void Tick(int id, bool on) {
        dialog->CheckItem(id, on ? 1 : 0);
        dialog->SendCommand(id, ui::BN_CLICKED);
    }

    std::unique_ptr<CArchivioDlg> dialog;
    std::string chosen;
    fs::path program;
    bool programSaved = true;
    int compiles = 0;
    std::vector<std::string> chooser;
};

}  // namespace

TEST_F(ArchiveDialog, ShowsTheDescribedObjectsAndTheirSizes) {
    Open();
    EXPECT_EQ(dialog->GetItemText(CArchivioDlg::IDC_FILE), "VS120Archive.arc");
    // The loop follows the dialog's own row table, so a row added there is checked here too. The
    // message names the check box that failed.
    for (const auto& row : CArchivioDlg::kRows) EXPECT_TRUE(dialog->IsItemVisible(row.check)) << row.check;
    // General information is selected and locked; firmware is selected.
    EXPECT_TRUE(dialog->IsItemChecked(CArchivioDlg::IDC_GENERAL));
    EXPECT_FALSE(dialog->IsItemEnabled(CArchivioDlg::IDC_GENERAL));
    EXPECT_TRUE(dialog->IsItemChecked(CArchivioDlg::IDC_FIRMWARE));
    EXPECT_FALSE(dialog->IsItemChecked(CArchivioDlg::IDC_BOOT));
    // No version has been entered yet, so the line holds the program name alone. The end of this
    // test looks at the same line once a version exists.
    EXPECT_EQ(dialog->GetItemText(1712), "Pump control");
    EXPECT_EQ(dialog->GetItemText(1714), "Fw 1201 v.3[xml]");
    EXPECT_EQ(dialog->GetItemText(CArchivioDlg::IDC_DEVICE), "Hardware:120 v.2  Firmware:1201 v.3");
    // Kept as the reference: clearing the firmware box must change the text, and ticking it again
    // must bring back exactly this one.
    const std::string before = dialog->GetItemText(CArchivioDlg::IDC_SIZE);
    Tick(CArchivioDlg::IDC_FIRMWARE, false);
    EXPECT_NE(dialog->GetItemText(CArchivioDlg::IDC_SIZE), before) << "the size follows a tick at once";
    Tick(CArchivioDlg::IDC_FIRMWARE, true);
    EXPECT_EQ(dialog->GetItemText(CArchivioDlg::IDC_SIZE), before);
    testsupport::SaveShot(*dialog, "archive_create");

    // The object dialogs, as their options say.
    std::vector<std::string> shots;
    // Called in place of each modal loop, with the dialog about to run. The casts tell the dialogs
    // apart, and one of an unexpected type adds nothing to `shots`, so the comparison after the
    // button loop fails.
    ui::Dialog::SetModalHook([&](ui::Dialog& shown) {
        shown.show();
        if (auto* boot = dynamic_cast<plcui::CArchiBootDlg*>(&shown)) {
            // "best" is preselected but not locked: every choice stays free.
            EXPECT_TRUE(boot->IsItemChecked(plcui::CArchiBootDlg::IDC_BEST));
            EXPECT_TRUE(boot->IsItemEnabled(plcui::CArchiBootDlg::IDC_SAME));
            EXPECT_TRUE(boot->IsItemEnabled(plcui::CArchiBootDlg::IDC_COMPATIBLE));
            EXPECT_TRUE(boot->IsItemChecked(plcui::CArchiBootDlg::IDC_BINARY));
            EXPECT_FALSE(boot->IsItemChecked(plcui::CArchiBootDlg::IDC_XML));
            testsupport::SaveShot(shown, "archive_boot");
            shots.push_back("boot");
        } else if (dynamic_cast<plcui::CArchiIECDlg*>(&shown)) {
            EXPECT_TRUE(shown.IsItemChecked(plcui::CArchiIECDlg::IDC_EDITOR));
            EXPECT_TRUE(shown.IsItemChecked(plcui::CArchiIECDlg::IDC_COMPILE));
            testsupport::SaveShot(shown, "archive_iec");
            shots.push_back("iec");
        } else if (dynamic_cast<plcui::CArchiParamDlg*>(&shown)) {
            EXPECT_TRUE(shown.IsItemChecked(plcui::CArchiParamDlg::IDC_TARGET));
            testsupport::SaveShot(shown, "archive_parameters");
            shots.push_back("parameters");
        } else if (dynamic_cast<plcui::CArchiFirmwareDlg*>(&shown)) {
            EXPECT_TRUE(shown.IsItemChecked(plcui::CArchiFirmwareDlg::IDC_XML));
            EXPECT_TRUE(shown.IsItemEnabled(plcui::CArchiFirmwareDlg::IDC_XML));
            testsupport::SaveShot(shown, "archive_firmware");
            shots.push_back("firmware");
        } else if (dynamic_cast<plcui::CArchiInfoDlg*>(&shown)) {
            shown.SetItemText(plcui::CArchiInfoDlg::IDC_VERSION, "1.2.3 b4");
            testsupport::SaveShot(shown, "archive_information");
            shots.push_back("information");
            // Presses OK in the dialog itself so that the typed version is taken over, then
            // returns the same result to the caller.
            shown.SendCommand(ui::IDOK, ui::BN_CLICKED);
            return ui::IDOK;
        }
        // The other dialogs are only looked at, so they end with Cancel.
        return ui::IDCANCEL;
    });
    // The order of the ids fixes the order in `shots`: 522 opens information, 523 boot, 524
    // firmware, 525 IEC and 527 parameters.
    for (int button : {522, 523, 524, 525, 527}) dialog->SendCommand(button, ui::BN_CLICKED);
    EXPECT_EQ(shots, (std::vector<std::string>{"information", "boot", "firmware", "iec", "parameters"}));
    // The version is appended after a comma and loses its inner blank: "1.2.3 b4" becomes
    // "1.2.3b4".
    EXPECT_EQ(dialog->GetItemText(1712), "Pump control, 1.2.3b4");
}

TEST_F(ArchiveDialog, WritesEveryObjectAndTheReaderReadsItBack) {
    Open();
    ASSERT_NE(device->Archive()->iec, nullptr);
    // Tick the others: IEC from the editor (compiled first), parameters from the drive.
    Tick(CArchivioDlg::IDC_IEC, true);
    Tick(CArchivioDlg::IDC_PARAMETERS, true);
    // Accepts every object dialog with the options it opens with, so the defaults decide what goes
    // into the archive.
    ui::Dialog::SetModalHook([](ui::Dialog&) { return ui::IDOK; });
    dialog->SendCommand(525, ui::BN_CLICKED);
    EXPECT_EQ(compiles, 1);
    // The path is that of main.st with the extension replaced, which is why SetUp puts main.bin in
    // the same folder.
    EXPECT_EQ(dialog->GetItemText(1715), "IEC:" + (root.path() / "prog" / "main.bin").string());
    dialog->SendCommand(527, ui::BN_CLICKED);
    ASSERT_FALSE(dialog->TemporaryFolder().empty());
    EXPECT_NE(dialog->GetItemText(1716).find("Parameters.xml (1201 v.3)"), std::string::npos)
        << dialog->GetItemText(1716);
    ui::Dialog::SetModalHook(nullptr);

    const fs::path archive = root.path() / "out.arc";
    chosen = archive.string();
    dialog->SendCommand(CArchivioDlg::IDC_BROWSE, ui::BN_CLICKED);
    EXPECT_EQ(chooser, (std::vector<std::string>{"save Archive file Archive file (*.arc)|*.arc|All files|*.*"}));
    EXPECT_EQ(dialog->GetItemText(CArchivioDlg::IDC_FILE), archive.string());
    // Create shows its message before SendCommand returns, so the answer has to be queued first.
    prompts->answer(platform::IDOK);
    dialog->SendCommand(CArchivioDlg::IDC_CREATE, ui::BN_CLICKED);
    // Fatal on purpose: taking the last text of an empty list would be undefined.
    ASSERT_GE(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts().back(), "Archive successfull created.");

    archive::Contents contents;
    std::string error;
    ASSERT_TRUE(archive::ReadArchiveFile(archive.string(), contents, error)) << error;
    EXPECT_EQ(contents.layout.hardwareCode, 120);
    EXPECT_TRUE(contents.layout.crc && contents.layout.indexTable && contents.layout.itemHeaders);
    // Type and kind of each item in file order. Boot was never ticked and so is absent, while the
    // general information comes last although nobody ticked it. The payload checks below rely on
    // these positions.
    std::vector<std::pair<int, int>> kinds;
    for (const archive::Item& item : contents.items) kinds.emplace_back(item.type, item.kind);
    EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{archive::kTypeXml, archive::kKindFirmware},
                                                       {archive::kTypeIecBinary, archive::kKindIecBinary},
                                                       {archive::kTypeXml, archive::kKindParameters},
                                                       {archive::kTypeGeneralInfo, archive::kKindGeneralInfo}}));
    // Only as many bytes as the source file has are compared, so a payload may be longer than its
    // file without failing here.
    EXPECT_EQ(contents.items[0].payload.substr(0, ReadText(testsupport::ShippedDescription()).size()),
              ReadText(testsupport::ShippedDescription()));
    EXPECT_EQ(contents.items[1].payload.substr(0, 5), std::string("\x01\x02\x03\x04\x05", 5));
    archive::GeneralInfo info;
    ASSERT_TRUE(archive::ParseGeneralInfo(contents.items[3].payload, true, info, error)) << error;
    EXPECT_EQ(info.name, "Pump control");

    // The parameters read from the drive go with the dialog.
    const std::string temporary = dialog->TemporaryFolder();
    EXPECT_TRUE(fs::exists(temporary));
    dialog.reset();
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(ArchiveDialog, AnIecProgramThatIsNotSavedIsRefused) {
    // Makes the `programFile` hook return an empty path, while `programOpen` still says that a
    // program is open.
    programSaved = false;
    Open();
    Tick(CArchivioDlg::IDC_IEC, true);
    ui::Dialog::SetModalHook([](ui::Dialog&) { return ui::IDOK; });
    prompts->answer(platform::IDOK);
    dialog->SendCommand(525, ui::BN_CLICKED);
    EXPECT_EQ(prompts->texts().back(), "Empty IEC program, please save a program from the editor");
    // The refusal comes before the compile step, so the counter has not moved.
    EXPECT_EQ(compiles, 0);
    // Create refuses the object that holds nothing.
    prompts->answer(platform::IDOK);
    dialog->SetItemText(CArchivioDlg::IDC_FILE, (root.path() / "never.arc").string());
    dialog->SendCommand(CArchivioDlg::IDC_CREATE, ui::BN_CLICKED);
    EXPECT_EQ(prompts->texts().back(), "IEC program selected but not configured");
    // The check on the selected objects comes before the file is written, so a refused Create
    // leaves no file behind.
    EXPECT_FALSE(fs::exists(root.path() / "never.arc"));
}

namespace {

// The same drive with its boot loader 1101 v. 1 named in its component tree, and a configuration
// file that carries the running firmware's image.
class ArchiveDialogWithBoot : public ArchiveDialog {
protected:
    void SetUp() override {
        // The base connects once without a boot component. The steps below disconnect, change what
        // the drive reports and connect again, because the parts are read while connecting.
        ArchiveDialog::SetUp();
        device->Disconnect(false);
        testsupport::FixtureFile running;
        running.name = "ServoDrive_1201.xml";
        // Kept as a member because the test later compares the archive's XML and image items with
        // this very text.
        firmwareFile = testsupport::FixtureText(running);
        std::ofstream(fs::path(packages.m_arrBrands[0]->m_strSelected) / running.name, std::ios::binary)
            << firmwareFile;
        using devsim::SimComponent;
        // Hardware 120 version 2.1, boot 1101 version 1 and firmware 1201 version 3. The dialog's
        // device line must show the same three parts.
        sim.SetComponentTree({SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}},
                              SimComponent{1101, 1, 0, 0, 0, 0, {{1, 2}}, {}},
                              SimComponent{1201, 3, 0, 0, 0, 0, {{1, 3}}, {}}});
        // The reconnection takes its target from this pending string, so it has to be set before
        // ConnectAndInitialize.
        device->CommWindow()->SetPendingConnectionString(path + ":node1 timeout300");
        ASSERT_EQ(device->ConnectAndInitialize(), 0);
        device->CompileIec().SetPrgName("Pump control");
        bootFile = ReadText(fs::path(packages.m_arrBrands[0]->m_strSelected) / "Boot_100.xml");
    }
    // Runs the boot dialog with `choice` ticked, pressing "Select..." first when asked; the version
    // choice takes the first row.
    void ChooseBoot(int choice, bool pressSelect) {
        // The version choice opens from inside the boot dialog, so this hook is entered a second
        // time while its first call is still running. The first branch serves that inner call.
        ui::Dialog::SetModalHook([&, choice, pressSelect](ui::Dialog& shown) {
            if (auto* select = dynamic_cast<plcui::CArchiSelectDlg*>(&shown)) {
                ++selectDialogs;
                selectTitle = select->GetItemText(plcui::CArchiSelectDlg::IDC_TITLE);
                selectRows = select->GetCount(plcui::CArchiSelectDlg::IDC_LIST);
                select->SendCommand(ui::IDOK, ui::BN_CLICKED);
                return ui::IDOK;
            }
            // Sets all three boxes on each run, so exactly one is ticked whatever the dialog
            // preselected or an earlier run left.
            for (int id :
                 {plcui::CArchiBootDlg::IDC_BEST, plcui::CArchiBootDlg::IDC_SAME, plcui::CArchiBootDlg::IDC_COMPATIBLE})
                shown.CheckItem(id, id == choice ? 1 : 0);
            if (pressSelect) {
                shown.SendCommand(plcui::CArchiBootDlg::IDC_SELECT, ui::BN_CLICKED);
                // Read after the nested choice has returned, so it is the text the user would see
                // before pressing OK.
                chosenShown = shown.GetItemText(plcui::CArchiBootDlg::IDC_CHOSEN);
            }
            // With "compatible" ticked and no version picked yet, this press is what opens the
            // version choice, so `selectDialogs` can rise here too.
            shown.SendCommand(ui::IDOK, ui::BN_CLICKED);
            return ui::IDOK;
        });
        dialog->SendCommand(523, ui::BN_CLICKED);
        ui::Dialog::SetModalHook(nullptr);
    }
    std::string bootFile, firmwareFile, selectTitle, chosenShown;
    // The -1 tells a choice that was never shown from one shown with no rows.
    int selectRows = -1, selectDialogs = 0;
};

}  // namespace

TEST_F(ArchiveDialogWithBoot, EachBootChoiceFindsTheIndexsBootAndTheArchiveHoldsTheImages) {
    Open();
    EXPECT_EQ(dialog->GetItemText(CArchivioDlg::IDC_DEVICE), "Hardware:120 v.2  Boot:1101 v.1  Firmware:1201 v.3");
    Tick(CArchivioDlg::IDC_BOOT, true);
    std::vector<uint8_t> image;
    // The expected image is decoded from the file in the brand's folder, independently of the
    // dialog.
    ASSERT_EQ(ReadEmbeddedFirmware(bootFile.data(), static_cast<uint32_t>(bootFile.size()), image), 0);
    const std::string bootImage(image.begin(), image.end());
    // "compatible" asks for its version at OK when "Select..." picked none, and only then.
    const struct {
        int choice;
        bool pressSelect;
        const char* chosenText;
        int selectDialogs;
    } cases[] = {
        {plcui::CArchiBootDlg::IDC_BEST, false, "none", 0},
        {plcui::CArchiBootDlg::IDC_SAME, false, "none", 0},
        {plcui::CArchiBootDlg::IDC_COMPATIBLE, false, "boot 1101 version 1", 1},
        {plcui::CArchiBootDlg::IDC_COMPATIBLE, true, "boot 1101 version 1", 1},
    };
    for (const auto& c : cases) {
        CArchiBoot& boot = *device->Archive()->boot;
        // The boot settings live in the device's archive object and outlast a dialog run. Without
        // this reset a case could pass on the image or version text left by the case before it.
        boot.payload.Clear();
        boot.chosenFile = ArchiveBootFile();
        boot.chosenVersionText = "none";
        selectDialogs = 0;
        ChooseBoot(c.choice, c.pressSelect);
        EXPECT_EQ(dialog->GetItemText(508), "Boot 1101 v.1[bin]") << c.choice;
        EXPECT_EQ(boot.payload.image, bootImage) << c.choice;
        EXPECT_EQ(boot.chosenVersionText, c.chosenText) << c.choice;
        EXPECT_EQ(selectDialogs, c.selectDialogs) << c.choice;
    }
    // Only the last case presses "Select...", so this text comes from that run.
    EXPECT_EQ(chosenShown, "boot 1101 version 1");
    // The beta boot is not offered.
    EXPECT_EQ(selectTitle, "Boot 1101 version:");
    EXPECT_EQ(selectRows, 1);

    // The firmware in both formats: the file as the connection loaded it, and its image.
    image.clear();
    ASSERT_EQ(ReadEmbeddedFirmware(firmwareFile.data(), static_cast<uint32_t>(firmwareFile.size()), image), 0);
    const std::string firmwareImage(image.begin(), image.end());
    EXPECT_EQ(dialog->GetItemText(1714), "Fw 1201 v.3[xml][bin]");
    testsupport::SaveShot(*dialog, "archive_create_boot");

    const fs::path archive = root.path() / "boot.arc";
    dialog->SetItemText(CArchivioDlg::IDC_FILE, archive.string());
    prompts->allowUnanswered();
    dialog->SendCommand(CArchivioDlg::IDC_CREATE, ui::BN_CLICKED);
    EXPECT_EQ(prompts->texts().back(), "Archive successfull created.");
    archive::Contents contents;
    std::string error;
    ASSERT_TRUE(archive::ReadArchiveFile(archive.string(), contents, error)) << error;
    std::vector<std::pair<int, int>> kinds;
    for (const archive::Item& item : contents.items) kinds.emplace_back(item.type, item.kind);
    // The firmware appears twice, as image and as XML, matching the "[xml][bin]" text. The boot is
    // stored as an image only.
    EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{archive::kTypeImage, archive::kKindBoot},
                                                       {archive::kTypeImage, archive::kKindFirmware},
                                                       {archive::kTypeXml, archive::kKindFirmware},
                                                       {archive::kTypeGeneralInfo, archive::kKindGeneralInfo}}));
    // Stops the test before the index accesses below if items are missing.
    ASSERT_EQ(contents.items.size(), 4u);
    EXPECT_EQ(contents.items[0].payload.substr(0, bootImage.size()), bootImage);
    EXPECT_EQ(contents.items[1].payload.substr(0, firmwareImage.size()), firmwareImage);
    EXPECT_EQ(contents.items[2].payload.substr(0, firmwareFile.size()), firmwareFile);
}

// The firmware download dialog on the simulated VS-120 drive over a pseudo-terminal: the index's
// files for its hardware with their colours and filters, the details, every refusal that sends
// nothing, the questions, a download with abort, and a completed download after which the drive
// runs the new firmware.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QTreeWidget>
#include <fstream>
#include <set>

#include "comm/TransferCodes.h"
#include "testsupport/FirmwareFixtures.h"
#include "testsupport/TeskFixture.h"
#include "plcui/DlgDownDetails.h"
#include "plcui/DlgDownloadFirmware.h"
#include "tools/devsim/CompatibilityKeys.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "testsupport/gui/GuiTest.h"

using plcui::CDlgDownDetails;
using plcui::CdlgDownloadFirmware;

namespace {

// Operates the firmware download dialog and compares what it shows and asks with what the
// simulated drive received. SetUp writes the firmware files beside the description and connects;
// Open shows the dialog and waits for its list to fill. A test then selects a row, queues answers
// to the expected prompts and presses Download, after which the transfer goes on in the background
// and WaitFor polls the dialog's state until it has ended. The simulator's request log, the
// control words it was sent and the image it stored show what really went out.
constexpr uint32_t kDisabledStatus = 0x231;

// The power stage follows the control word at once (the profile's clock is the simulator's own).
devsim::DriveOptions Immediate() {
    // A delay of 0 lets the state change at once. The refusal test sets -1 instead to get a power
    // stage that does not follow.
    devsim::DriveOptions options;
    options.stepDelayMs = 0;
    return options;
}

class DownloadFirmware : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        std::string description = testsupport::ShippedText(testsupport::ShippedDescription());
        // Read before the connection is made, so a derived fixture has to clear the flag in its
        // constructor.
        if (!firmwareCell) {
            const size_t at = description.find("name=\"download_firmware\"");
            ASSERT_NE(at, std::string::npos);
            // 24 is the length of name="download_firmware" with its quotes: 5 + 1 + 17 + 1. Only
            // the name changes, so the entry stays in the description but can no longer be found
            // by name.
            description.replace(at, 24, "name=\"firmware_unknown\"");
        }
        // The firmware files go into the folder that holds the added description, so both are
        // found in the same place.
        testsupport::WriteFixtures(AddDescription("ServoDrive_1201.xml", description).parent_path(),
                                   testsupport::DownloadFixtures());
        ASSERT_NO_FATAL_FAILURE(Play("ServoDrive_1201.scenario"));
        sim.SetItem("statusword", kDisabledStatus);
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        device->StopPolling();
    }
    void TearDown() override {
        // The hook goes first because it may refer to locals of the finished test, and the dialog
        // goes before the device it was built on.
        ui::Dialog::SetModalHook(nullptr);
        dialog.reset();
        StopDevice();
    }

    // The hooks are taken by value, so a test can keep its own copy, change it and open a second
    // dialog with it.
    void Open(plcui::DownloadFirmwareHooks hooks = {}) {
        dialog = std::make_unique<CdlgDownloadFirmware>(*device, std::move(hooks));
        dialog->Create();
        dialog->show();
        // The list is filled some time after the dialog is shown. Without the wait, Select and
        // Rows could meet an empty list.
        ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->List()->topLevelItemCount() > 0; }, 10000));
    }
    // "description|product|version|colour" of the rows.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < dialog->List()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = dialog->List()->topLevelItem(i);
            const QColor colour = item->foreground(0).color();
            // Any colour other than these two gives an empty tone, so an ordinary row ends with a
            // bare bar, as in "VS-120 firmware 3.1.0|1201|3.1.0|".
            const char* tone = colour == QColor(0x80, 0x80, 0x80) ? "grey" : colour == QColor(0, 0, 255) ? "blue" : "";
            rows.push_back(item->text(0).toStdString() + "|" + item->text(1).toStdString() + "|" +
                           item->text(2).toStdString() + "|" + tone);
        }
        return rows;
    }
    // Reverses the present state, so calling it twice for the same box restores the filter.
    void Tick(int id) {
        dialog->CheckItem(id, dialog->IsItemChecked(id) ? 0 : 1);
        dialog->SendCommand(id, ui::BN_CLICKED);
    }
    void Select(const std::string& description) {
        for (int i = 0; i < dialog->List()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = dialog->List()->topLevelItem(i);
            if (item->text(0).toStdString() != description) continue;
            dialog->List()->setCurrentItem(item);
            // Setting the current item does not emit a click in Qt, so the signal is sent by hand
            // for whatever the dialog connects to it.
            emit dialog->List()->itemClicked(item, 0);
            return;
        }
        // A misspelt or filtered-out description fails the test here, and the selection stays as
        // it was.
        ADD_FAILURE() << "no row " << description;
    }
    int FirmwareWrites() {
        // Counts requests with function 0x10 that start at the firmware cell, not bytes or blocks
        // elsewhere. The item name has to exist in the simulator, since the result is
        // dereferenced.
        const uint16_t address = *sim.ItemAddress("download_firmware");
        int writes = 0;
        for (const devsim::WireRequest& r : sim.Requests())
            if (r.function() == 0x10 && r.address() == address) ++writes;
        return writes;
    }
    int Progress() {
        auto* bar = dialog->Item<QProgressBar>(CdlgDownloadFirmware::IDC_PROGRESS);
        // Position within the bar's range as a whole percentage, rounded down: 50 in a range of 0
        // to 200 gives 25. The lower bound of 1 avoids a division by zero when the range is empty.
        return (bar->value() - bar->minimum()) * 100 / std::max(1, bar->maximum() - bar->minimum());
    }
    std::vector<std::string> PromptTexts() {
        std::vector<std::string> texts;
        for (const auto& r : prompts->records()) texts.push_back(r.request.text);
        return texts;
    }

    // The description the device object loads names the firmware cell.
    bool firmwareCell = true;
    std::unique_ptr<CdlgDownloadFirmware> dialog;
};

}  // namespace

TEST_F(DownloadFirmware, ListsTheHardwaresFilesWithFiltersAndDetails) {
    Open();
    EXPECT_EQ(dialog->GetItemText(CdlgDownloadFirmware::IDC_SOFTWARE), "1201 3.0.0");
    EXPECT_EQ(dialog->GetItemText(CdlgDownloadFirmware::IDC_HARDWARE), "120 2.1.0");
    EXPECT_EQ(dialog->GetItemText(CdlgDownloadFirmware::IDC_STATUS), "Firmware state = 0");
    // Only compatible releases show at first, the highest version on top. The running 3.0.0, the
    // pre-releases and the boots appear once the filters are ticked.
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"VS-120 firmware 13.0.0|2111|13.0.0|", "VS-120 firmware 3.4.0|1201|3.4.0|",
                                        "VS-120 firmware 3.1.0|1201|3.1.0|"}));
    testsupport::SaveShot(*dialog, "download_firmware_releases");
    // The filters refill the list from the same candidates.
    const size_t built = dialog->Candidates().Candidates().size();
    Tick(CdlgDownloadFirmware::IDC_FILTER_BOOT);
    Tick(CdlgDownloadFirmware::IDC_FILTER_NONOFFICIAL);
    Tick(CdlgDownloadFirmware::IDC_FILTER_INCOMPATIBLE);
    // The filters only choose which candidates are shown; the set itself is neither rebuilt nor
    // cut down.
    EXPECT_EQ(dialog->Candidates().Candidates().size(), built);
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "VS-120 firmware 13.0.0|2111|13.0.0|", "VS-120 firmware 3.4.0|1201|3.4.0|",
                          "VS-120 firmware 3.3.0 alpha 1|1201|3.3.0-alpha1|blue",
                          "VS-120 firmware 3.2.0 rc 1|1201|3.2.0-rc1|blue",
                          "VS-120 firmware 3.2.0 beta 1|1201|3.2.0-beta1|blue", "VS-120 firmware 3.1.0|1201|3.1.0|",
                          "VS-120 servo drive, firmware 3.0.0|1201|3.0.0|grey", "VS-120 firmware 2.0.0|1201|2.0.0|grey",
                          "VS-120 boot 1.1.0 beta 1|1101|1.1.0-beta1|blue", "VS-120 boot 1.0.0|1101|1.0.0|blue"}));
    testsupport::SaveShot(*dialog, "download_firmware_all");

    // Details of a file the drive refuses: its tree and why.
    Select("VS-120 firmware 2.0.0");
    EXPECT_NE(dialog->GetItemText(CdlgDownloadFirmware::IDC_STATUS).find("Fw_200.xml"), std::string::npos);
    std::vector<std::string> top;
    std::string cause;
    // Runs while the details dialog is up, so its tree has to be read here; the texts are copied
    // into locals for the checks after the command. Any other dialog gets 0.
    ui::Dialog::SetModalHook([&](ui::Dialog& shown) {
        auto* details = dynamic_cast<CDlgDownDetails*>(&shown);
        if (!details) return 0;
        for (int i = 0; i < details->Tree()->topLevelItemCount(); ++i)
            top.push_back(details->Tree()->topLevelItem(i)->text(0).toStdString());
        // The cause is the first child of the last top-level entry, whatever precedes it in the
        // tree.
        QTreeWidgetItem* last = details->Tree()->topLevelItem(details->Tree()->topLevelItemCount() - 1);
        if (last->childCount()) cause = last->child(0)->text(0).toStdString();
        EXPECT_TRUE(last->isExpanded());
        EXPECT_NE(details->CopyText().find(cause), std::string::npos);
        details->resize(520, 420);
        testsupport::SaveShot(*details, "download_firmware_details");
        return ui::IDOK;
    });
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DETAILS, ui::BN_CLICKED);
    // Also shows that the details dialog was opened at all, since `top` is filled only inside the
    // hook.
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.back(), "Cause of incompatibility with the device:");
    EXPECT_NE(cause.find("requires"), std::string::npos) << cause;
}

TEST_F(DownloadFirmware, RefusalsAndAnswersThatStopSendNothing) {
    auto* drive = sim.EnableDrive(Immediate());
    ASSERT_NE(drive, nullptr);
    // In state 2 no question about disabling the drive comes up, so each case below meets only its
    // own prompt. State 4 later brings that question in.
    drive->SetState(2);
    plcui::DownloadFirmwareHooks hooks;
    Open(hooks);
    // The boot and the 2.0.0 file are hidden by default, and Select can only find rows that are
    // listed.
    for (int id : {CdlgDownloadFirmware::IDC_FILTER_BOOT, CdlgDownloadFirmware::IDC_FILTER_INCOMPATIBLE}) Tick(id);
    // Nothing selected: nothing happens.
    dialog->List()->setCurrentItem(nullptr);
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    EXPECT_EQ(prompts->count(), 0u);

    const struct {
        const char* row;
        std::vector<int> answers;
        const char* firstText;
    } cases[] = {
        {"VS-120 firmware 2.0.0",
         {platform::kMessageOk},
         "The selected firmware is not compatible with the drive current status!"},
        {"VS-120 boot 1.0.0", {platform::kMessageNo}, "A boot file has been selected!"},
        {"VS-120 firmware 13.0.0",
         {platform::kMessageNo},
         "Not all features are ensured with the selected firmware! Continue?"},
        {"VS-120 firmware 3.4.0",
         {platform::IDNO},
         "To handle this firmware is requested Solvane DE Rodar v. 99.0.0 or greater."},
    };
    for (const auto& c : cases) {
        prompts->clear();
        for (int a : c.answers) prompts->answer(a);
        Select(c.row);
        dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
        // As many prompts as answers means that the first negative answer ended the attempt and no
        // further question followed.
        ASSERT_EQ(prompts->count(), c.answers.size()) << c.row;
        // A search backwards from position 0 can only match at the start, so this compares the
        // beginning of the text and leaves the rest free.
        EXPECT_EQ(PromptTexts()[0].rfind(c.firstText, 0), 0u) << c.row << ": " << PromptTexts()[0];
        EXPECT_FALSE(dialog->Transferring()) << c.row;
    }
    // The records are cleared for every case, so this looks at the last one, the question about
    // the newer program version: its default button is the second.
    EXPECT_EQ(prompts->records()[0].request.flags & platform::MB_DEFBUTTON2, platform::MB_DEFBUTTON2);
    prompts->clear();
    // The incompatible file's refusal names its reason.
    Select("VS-120 firmware 2.0.0");
    prompts->answer(platform::kMessageOk);
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    EXPECT_EQ(prompts->records()[0].request.kind, platform::PromptKind::MessageStrong);
    EXPECT_NE(prompts->records()[0].request.details.find("requires"), std::string::npos);

    // An enabled drive: No sends nothing; Yes disables it first, and a drive that stays enabled
    // is not taken either.
    drive->SetState(4);
    Select("VS-120 firmware 3.1.0");
    prompts->clear();
    prompts->answer(platform::IDNO);
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(PromptTexts()[0], "The drive will be disabled. Continue?");
    EXPECT_TRUE(prompts->records()[0].request.motion);
    // After No, not even the control word that would disable the drive has been written.
    EXPECT_TRUE(drive->ControlWrites().empty());

    // A drive whose power stage does not follow the control word.
    devsim::DriveOptions stuck = Immediate();
    stuck.stepDelayMs = -1;
    drive->SetOptions(stuck);
    prompts->clear();
    // Yes agrees to disabling the drive; OK closes the message that it did not work.
    prompts->answer({platform::IDYES, platform::IDOK});
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    ASSERT_EQ(prompts->count(), 2u);
    EXPECT_EQ(PromptTexts()[1], "The drive could not be disabled: download not started.");
    // One control word of 0 went out, so the attempt was made and not repeated.
    EXPECT_EQ(drive->ControlWrites(), (std::vector<uint16_t>{0}));
    EXPECT_FALSE(dialog->Transferring());

    // In extended mode the old family is not asked about.
    drive->SetOptions(Immediate());
    drive->SetState(2);
    // The dialog got its own copy of the hooks, so the changed mode takes effect only in a newly
    // built one.
    dialog.reset();
    hooks.extendedMode = true;
    Open(hooks);
    Select("VS-120 firmware 13.0.0");
    prompts->clear();
    prompts->allowUnanswered();
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_TRUE(dialog->Transferring());
    // Lets the started transfer finish, so that TearDown does not pull the dialog and device away
    // in the middle of it.
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->HasEnded(); }, 60000));
}

TEST_F(DownloadFirmware, YesToTheMotionQuestionDisablesTheDriveBeforeTheImageGoes) {
    auto* drive = sim.EnableDrive(Immediate());
    ASSERT_NE(drive, nullptr);
    drive->SetState(4);
    Open();
    Select("VS-120 firmware 3.1.0");
    // The first answer is used up at once. The second waits for the message at the end of the
    // transfer, which is why only one prompt text is expected right after the click.
    prompts->answer({platform::IDYES, platform::IDOK});
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    EXPECT_EQ(PromptTexts(), (std::vector<std::string>{"The drive will be disabled. Continue?"}));
    EXPECT_EQ(drive->ControlWrites(), (std::vector<uint16_t>{0}));
    // The control word is already out while no image block has been sent, which proves the order
    // of the two steps.
    EXPECT_EQ(FirmwareWrites(), 0);
    EXPECT_TRUE(dialog->Transferring());
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->HasEnded(); }, 60000));
    EXPECT_EQ(dialog->Result(), 0);
    EXPECT_GT(FirmwareWrites(), 0);
}

TEST_F(DownloadFirmware, DownloadsWithProgressAndTheDriveRunsTheNewFirmware) {
    Open();
    Select("VS-120 firmware 3.1.0");
    prompts->answer(platform::IDOK);
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    EXPECT_TRUE(dialog->Transferring());
    // Escape and the close box do nothing while the image goes.
    dialog->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    dialog->close();
    EXPECT_FALSE(dialog->HasEnded());
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->Downloading(); }, 20000));
    // The button that started the download now aborts it, under the same id. The abort test
    // depends on this.
    EXPECT_EQ(dialog->GetItemText(CdlgDownloadFirmware::IDC_DOWNLOAD), "Abort");
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->HasEnded(); }, 60000));
    EXPECT_EQ(dialog->Result(), 0);
    EXPECT_EQ(PromptTexts(), (std::vector<std::string>{"Download completed"}));
    testsupport::FixtureFile f;
    f.name = "Fw_310.xml";
    // Compares what the simulator stored with the image taken from the fixture, so a completion
    // message alone is not enough.
    EXPECT_EQ(sim.FirmwareImage(), testsupport::ImageOf(f));

    // As the panel does: disconnect and connect again, now to 3.1.0.
    device->Disconnect(false);
    // A connection attempt may fail while the drive is still restarting, so it is repeated for up
    // to 20 seconds until it returns 0.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Connect() == 0; }, 20000));
    EXPECT_EQ(device->Identity().GetFirmware().GetVersionText(), "3.1.0");
}

TEST_F(DownloadFirmware, AbortAsksAndAFailedTransferEndsWithTheConnectionLost) {
    Open();
    Select("VS-120 firmware 3.1.0");
    // Slow answers keep the image going long enough to be aborted.
    devsim::Fault slow;
    slow.kind = devsim::FaultKind::Slow;
    // Only requests to the firmware cell are slowed, so everything else answers at its usual
    // speed. With 100 ms each, 1000 slowed requests would last 100 seconds, well beyond the waits
    // below.
    slow.address = *sim.ItemAddress("download_firmware");
    slow.delayMs = 100;
    slow.count = 1000;
    sim.InjectFault(slow);
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->Downloading(); }, 20000));
    ASSERT_TRUE(testsupport::WaitFor([&] { return Progress() > 0; }, 20000));
    testsupport::SaveShot(*dialog, "download_firmware_running");
    // The first press of Abort is answered with No, after which the transfer must still be
    // running.
    prompts->answer(platform::IDNO);
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.flags & platform::MB_DEFBUTTON2, platform::MB_DEFBUTTON2);
    EXPECT_TRUE(dialog->Downloading());
    EXPECT_FALSE(dialog->HasEnded());
    prompts->answer({platform::IDYES, platform::IDOK});
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->HasEnded(); }, 30000));
    EXPECT_EQ(dialog->Result(), CdlgDownloadFirmware::kTransferFailed);
    ASSERT_EQ(prompts->count(), 3u);
    // Index 2 is the third prompt: the abort question answered No, the same question answered Yes,
    // then this message. Only its beginning is compared, because an error number follows.
    EXPECT_EQ(PromptTexts()[2].rfind("Download interrupted: error ", 0), 0u) << PromptTexts()[2];
    // Every pause of the polling taken for the transfer has been given back, even though the
    // transfer failed.
    EXPECT_EQ(device->PauseDepth(), 0);
}

TEST_F(DownloadFirmware, ProgressCodesMoveTheBarAndTheTexts) {
    Open();
    Select("VS-120 firmware 3.1.0");
    // Progress as the core's threads post it.
    const struct {
        platform::WPARAM code;
        // What the value means depends on the code: a total for 10 and `kFirmwareSending`, an
        // amount done for 11, an amount left for `kFirmwareRemaining`.
        platform::LPARAM value;
        const char* text;
        // Traced through Progress: a total of 200 with 50 done gives 25; a total of 1000 with 400
        // left gives 600 done, so 60. `kFirmwareSent` leaves the bar at 60.
        int percent;  // -1: not looked at
    } steps[] = {
        {kFirmwarePrepareStarted, 0, "Checking crc...", -1},
        {10, 200, "Erasing Flash...", 0},
        {11, 50, "Erasing Flash...", 25},
        {kFirmwareSending, 1000, "Downloading  ...", 0},
        {kFirmwareRemaining, 400, "Downloading  ...", 60},
        {kFirmwareSent, 0, "Starting...", 60},
        {kFirmwareSwitching, 0, "Firmware reset...", -1},
        {kFirmwareBootstrap, 0, "Changing node to bootstrap...", -1},
        {kFirmwareStoring, 0, "Transferring firmware to the master...", -1},
        {kFirmwareStateBack, 0, "Restoring previous node state...", -1},
        {99, 0, "Restoring previous node state...", -1},
    };
    for (const auto& s : steps) {
        // Handled before the call returns, so text and bar can be read at once. The steps build on
        // each other: the last code, 99, is unknown to the dialog and must leave the previous text
        // standing.
        dialog->SendMessage(kFirmwareMessage, s.code, s.value);
        EXPECT_EQ(dialog->GetItemText(CdlgDownloadFirmware::IDC_STATUS), s.text) << s.code;
        if (s.percent >= 0) {
            EXPECT_EQ(Progress(), s.percent) << s.code;
        }
    }
    EXPECT_TRUE(dialog->IsItemVisible(CdlgDownloadFirmware::IDC_PROGRESS));
}

TEST_F(DownloadFirmware, TheBootLoadersPreparationComesFirstAndItsRefusalEndsTheDialog) {
    devsim::SystemManagerMachine* manager = sim.SystemManager();
    ASSERT_NE(manager, nullptr);
    devsim::SystemCommandScript refused;
    // The simulated drive answers command 25 with an exception, so the preparation fails before
    // any image block could follow.
    refused.exception = 4;
    manager->SetScript(25, refused);
    Open();
    Select("VS-120 firmware 3.1.0");
    prompts->allowUnanswered();
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->HasEnded(); }, 20000));
    EXPECT_NE(dialog->Result(), 0);
    // The command was sent once: a refusal is neither repeated nor followed by another command.
    EXPECT_EQ(manager->Commands(), (std::vector<uint32_t>{25}));
    EXPECT_EQ(FirmwareWrites(), 0);
    EXPECT_EQ(sim.FirmwareDownloads(), 0);
    EXPECT_EQ(device->PauseDepth(), 0);
}

namespace {

// A description without the firmware cell: the core cannot prepare an image for it.
class DownloadFirmwareWithoutImageCell : public DownloadFirmware {
protected:
    // The constructor runs before SetUp, which reads the flag when it writes the description.
    DownloadFirmwareWithoutImageCell() { firmwareCell = false; }
};

}  // namespace

TEST_F(DownloadFirmwareWithoutImageCell, AFailedPreparationIsReportedAndThePollingGoesOn) {
    Open();
    Select("VS-120 firmware 3.1.0");
    prompts->answer(platform::IDOK);
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    EXPECT_EQ(PromptTexts(), (std::vector<std::string>{"Error preparing firmware"}));
    EXPECT_FALSE(dialog->Transferring());
    // Unlike a failed transfer, a failed preparation does not end the dialog. The button and the
    // list are usable again, so another file can be tried.
    EXPECT_FALSE(dialog->HasEnded());
    EXPECT_EQ(device->PauseDepth(), 0);
    EXPECT_TRUE(dialog->IsItemEnabled(CdlgDownloadFirmware::IDC_DOWNLOAD));
    EXPECT_TRUE(dialog->List()->isEnabled());
    EXPECT_EQ(FirmwareWrites(), 0);
    EXPECT_EQ(sim.FirmwareDownloads(), 0);
}

TEST_F(DownloadFirmware, ARegisterIdentifiedDriveAnswersTheOldProtocolsCells) {
    // The same drive without the version browse: it names its parts in registers, and its keys
    // through "chiave_compatibilita". Its hardware revision 3 meets the images' hardware key; it
    // requires firmware 4 of the 1201 family.
    device->Disconnect(false);
    // The reported parts change only after disconnecting, and the Connect below reads them anew:
    // hardware 120 version 3, firmware 1201 version 3.0 and boot 1101 version 1.0.
    sim.SetLegacyApplication(120, 3, 1201, 3, 0, 1101, 1, 0);
    devsim::CompatibilityKeys keys(sim);
    devsim::KeyRequirement firmwareFour;
    firmwareFour.firmware = 4;
    keys.Require(1201, firmwareFour);
    ASSERT_EQ(Connect(), 0);
    device->StopPolling();
    ASSERT_FALSE(device->Identity().IsVersionBrowseAvailable());
    // Empties the log after connecting, so the checks on the addresses below see only the requests
    // made from here on.
    sim.ClearRequests();

    Open();
    EXPECT_EQ(dialog->GetItemText(CdlgDownloadFirmware::IDC_HARDWARE), "120 3");
    // The requirement names family 1201 only, so 13.0.0 of family 2111 stays while 3.4.0 and 3.1.0
    // drop out for being below 4.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"VS-120 firmware 13.0.0|2111|13.0.0|"}));
    Tick(CdlgDownloadFirmware::IDC_FILTER_INCOMPATIBLE);
    // Only the filter for incompatible files is ticked, so boots and pre-releases are still
    // missing from the list.
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "VS-120 firmware 13.0.0|2111|13.0.0|", "VS-120 firmware 3.4.0|1201|3.4.0|grey",
                          "VS-120 firmware 3.1.0|1201|3.1.0|grey", "VS-120 servo drive, firmware 3.0.0|1201|3.0.0|grey",
                          "VS-120 firmware 2.0.0|1201|2.0.0|grey"}));
    const std::vector<int> searches = keys.Searches();
    EXPECT_NE(std::find(searches.begin(), searches.end(), 1201), searches.end());
    // Only the old protocol's cells were asked.
    const std::set<uint16_t> newer = {*sim.ItemAddress("CompatibilityKeyCodeToSearch"),
                                      *sim.ItemAddress("VersionBrowseCommand")};
    const uint16_t older = *sim.ItemAddress("chiave_compatibilita");
    int olderWrites = 0;
    for (const devsim::WireRequest& r : sim.Requests()) {
        EXPECT_EQ(newer.count(r.address()), 0u) << r.address();
        // Either write function counts, since the cell may be written by 0x06 or by 0x10.
        if ((r.function() == 0x06 || r.function() == 0x10) && r.address() == older) ++olderWrites;
    }
    // Without this the loop above would also pass on an empty log, with no key ever asked for.
    EXPECT_GT(olderWrites, 0);

    // The refusal names the drive's requirement.
    Select("VS-120 firmware 3.1.0");
    prompts->answer(platform::kMessageOk);
    dialog->SendCommand(CdlgDownloadFirmware::IDC_DOWNLOAD, ui::BN_CLICKED);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.kind, platform::PromptKind::MessageStrong);
    // Only the main number 4 was set in the requirement; the text shows it filled up to 4.0.0.
    EXPECT_NE(prompts->records()[0].request.details.find("requires Firmware 1201 v. 4.0.0"), std::string::npos)
        << prompts->records()[0].request.details;
    EXPECT_EQ(FirmwareWrites(), 0);
}

/*
 * Works the connect dialog with key strokes and clicks and checks what ends up in the connection
 * record for the different kinds of channel. The dialog holds pointers to a channel list and a
 * record that belong to the test, so both are declared before it and outlive it. Message boxes
 * take their answers from a script that is queued before the click which raises them. Files,
 * devices, the installer and help are reached through replaceable functions, so no real chooser or
 * program starts. The closing test uses a real channel window and a simulated terminal to cover a
 * port name typed by hand.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <set>

#include "app/DlgConnect.h"
#include "platform/UserPrompt.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;
using Dlg = CdlgConnectDrive;
using ui::IDCANCEL;
using ui::IDOK;

// Each entry's index equals its place in the list, so Choose(d, 3) and channelIndex 3 mean the
// same channel.
std::vector<_CHANNELINFO> Channels(bool available = true) {
    auto entry = [available](int index, const char* name, int kind) {
        _CHANNELINFO c;
        c.index = index;
        c.name = name;
        c.uiKind = kind;
        // The condition groups as (kind == 0 || available) ? 1 : 0, so OFFLINE stays available
        // even in a list built with false.
        c.available = kind == 0 || available ? 1 : 0;
        return c;
    };
    return {entry(0, "OFFLINE", 0), entry(1, "/dev/ttyS0", 1), entry(2, "Tavrix", 4), entry(3, "TCP bridge", 5)};
}

// The ids of the controls a kind shows besides the list, the buttons and the warning.
const std::set<int> kKindControls = {
    Dlg::IDC_BAUD_LABEL,        Dlg::IDC_BAUD,
    Dlg::IDC_BAUD_UNIT,         Dlg::IDC_PCTIMEOUT_LABEL,
    Dlg::IDC_PCTIMEOUT,         Dlg::IDC_PCTIMEOUT_UNIT,
    Dlg::IDC_NODE_LABEL,        Dlg::IDC_NODE,
    Dlg::IDC_ADDRESS_LABEL,     Dlg::IDC_ADDRESS,
    Dlg::IDC_SUBNET_TYPE_LABEL, Dlg::IDC_SUBNET_TYPE,
    Dlg::IDC_SUBNET_ID_LABEL,   Dlg::IDC_SUBNET_ID,
    Dlg::IDC_BC_TIMEOUT_LABEL,  Dlg::IDC_BC_TIMEOUT,
    Dlg::IDC_BC_TIMEOUT_UNIT,   Dlg::IDC_SELECT_NODE,
    Dlg::IDC_DEVICE_LABEL,      Dlg::IDC_DEVICE,
    Dlg::IDC_SELECT_DEVICE,     Dlg::IDC_OR,
    Dlg::IDC_FILE_LABEL,        Dlg::IDC_FILE,
    Dlg::IDC_SELECT_FILE,
};

// Gives each test its own prompt script and an empty temporary folder as the program folder.
class ConnectDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        prompts = std::make_shared<platform::ScriptedPrompt>();
        scope = std::make_unique<platform::ScopedPromptHandler>(prompts);
    }
    // The file chooser is dropped because its function refers to locals of the test that set it.
    // The handler goes before the prompts it uses.
    void TearDown() override {
        SetFileOpenChooser(nullptr);
        scope.reset();
        prompts.reset();
    }
    // A shown dialog over the channels and the record (no program folder installer).
    std::unique_ptr<Dlg> Open(std::vector<_CHANNELINFO>& channels, _CONNECTIONINFO& record) {
        auto dialog = std::make_unique<Dlg>(nullptr, &channels, &record, nullptr);
        // The folder has to be set before Create: the connection list, with its possible install
        // entry, is already complete when this helper returns.
        dialog->programFolder = folder.path().toStdString();
        dialog->Create();
        dialog->show();
        return dialog;
    }
    // A disabled button would swallow the click without a sign, hence the check before it. An
    // ASSERT leaves only this helper; the calling test runs on.
    static void Click(Dlg& d, int id) {
        auto* button = d.Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The old text is selected and deleted first, so an empty text leaves the field empty. The
    // keys then arrive one by one, and the dialog reacts as it does to a user's typing.
    static void Type(Dlg& d, int id, const std::string& text) {
        auto* edit = d.Item<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    // Setting the index from code does not emit activated(), which Qt reserves for a choice by the
    // user, so the signal is emitted by hand.
    static void Choose(Dlg& d, int index) {
        auto* combo = d.Item<QComboBox>(Dlg::IDC_CONNECTION);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // Only the ids in kKindControls are looked at, so the list, the buttons and the warning never
    // enter the comparison.
    std::set<int> Shown(const Dlg& d) const {
        std::set<int> shown;
        for (int id : kKindControls)
            if (d.IsItemVisible(id)) shown.insert(id);
        return shown;
    }

    QTemporaryDir folder;
    std::shared_ptr<platform::ScriptedPrompt> prompts;
    std::unique_ptr<platform::ScopedPromptHandler> scope;
};

// Each case names a channel, the controls it must show and the text of the connect button, then
// fills the fields and checks the record after OK. A new kind of channel needs a row here.
TEST_F(ConnectDialogTest, ControlsAndRecordPerKind) {
    struct Case {
        const char* channel;
        std::set<int> shown;
        const char* connectText;
        std::function<void(Dlg&)> fill;
        std::function<void(const _CONNECTIONINFO&)> check;
    };
    const Case cases[] = {
        {"OFFLINE",
         {Dlg::IDC_DEVICE_LABEL, Dlg::IDC_DEVICE, Dlg::IDC_SELECT_DEVICE, Dlg::IDC_OR, Dlg::IDC_FILE_LABEL,
          Dlg::IDC_FILE, Dlg::IDC_SELECT_FILE},
         "Go offline",
         [](Dlg&) {},
         [](const _CONNECTIONINFO& r) {
             EXPECT_EQ(r.uiKind, 0);
             EXPECT_EQ(r.channelIndex, 0);
             EXPECT_EQ(r.baudRate, 57600u);  // offline reads no online field
         }},
        {"/dev/ttyS0",
         {Dlg::IDC_BAUD_LABEL, Dlg::IDC_BAUD, Dlg::IDC_BAUD_UNIT, Dlg::IDC_PCTIMEOUT_LABEL, Dlg::IDC_PCTIMEOUT,
          Dlg::IDC_PCTIMEOUT_UNIT, Dlg::IDC_NODE_LABEL, Dlg::IDC_NODE},
         "Connect",
         [](Dlg& d) {
             // The fourth entry of the baud list is 115200, as the check below expects.
             d.Item<QComboBox>(Dlg::IDC_BAUD)->setCurrentIndex(3);
             Type(d, Dlg::IDC_PCTIMEOUT, "1500");
             Type(d, Dlg::IDC_NODE, "17");
         },
         [](const _CONNECTIONINFO& r) {
             EXPECT_EQ(r.uiKind, 1);
             EXPECT_EQ(r.channelName, "/dev/ttyS0");
             EXPECT_EQ(r.baudRate, 115200u);
             EXPECT_EQ(r.pcTimeoutMs, 1500);
             // The one node typed becomes both ends of the range, 17 to 17.
             EXPECT_EQ(r.fromNode, 17);
             EXPECT_EQ(r.toNode, 17);
         }},
        {"Tavrix",
         {Dlg::IDC_ADDRESS_LABEL, Dlg::IDC_ADDRESS, Dlg::IDC_SUBNET_TYPE_LABEL, Dlg::IDC_SUBNET_TYPE,
          Dlg::IDC_SUBNET_ID_LABEL, Dlg::IDC_SUBNET_ID, Dlg::IDC_NODE_LABEL, Dlg::IDC_NODE},
         "Connect",
         [](Dlg& d) {
             Type(d, Dlg::IDC_ADDRESS, "192.168.1.20");
             d.Item<QComboBox>(Dlg::IDC_SUBNET_TYPE)->setCurrentIndex(1);
             Type(d, Dlg::IDC_SUBNET_ID, "3");
             // 300 lies above the serial limit of 247 and is accepted here. It goes into the
             // bridge's node field, and the serial fromNode keeps its 1.
             Type(d, Dlg::IDC_NODE, "300");
         },
         [](const _CONNECTIONINFO& r) {
             EXPECT_EQ(r.uiKind, 4);
             EXPECT_EQ(r.channelIndex, 2);
             // The first octet is the top byte: 192, 168, 1, 20 are C0, A8, 01, 14.
             EXPECT_EQ(r.bridgeIpAddress, 0xC0A80114u);
             // The record holds a code and not the list position: entry 1 of the subnet type is
             // stored as 4.
             EXPECT_EQ(r.bridgeBus, 4);
             EXPECT_EQ(r.bridgeNet, 3);
             EXPECT_EQ(r.bridgeNode, 300);
             EXPECT_EQ(r.fromNode, 1);
         }},
        {"TCP bridge",
         {Dlg::IDC_ADDRESS_LABEL, Dlg::IDC_ADDRESS, Dlg::IDC_SUBNET_TYPE_LABEL, Dlg::IDC_SUBNET_TYPE,
          Dlg::IDC_SUBNET_ID_LABEL, Dlg::IDC_SUBNET_ID, Dlg::IDC_NODE_LABEL, Dlg::IDC_NODE, Dlg::IDC_BC_TIMEOUT_LABEL,
          Dlg::IDC_BC_TIMEOUT, Dlg::IDC_BC_TIMEOUT_UNIT, Dlg::IDC_SELECT_NODE},
         "Connect",
         [](Dlg& d) {
             Type(d, Dlg::IDC_ADDRESS, "10.0.0.7");
             // 255 is the highest value accepted here; the refusal test below tries 256.
             Type(d, Dlg::IDC_SUBNET_ID, "255");
             Type(d, Dlg::IDC_NODE, "1002");
             // This is beyond the signed 32-bit maximum of 2147483647, so the field has to be read
             // as unsigned.
             Type(d, Dlg::IDC_BC_TIMEOUT, "4000000000");
         },
         [](const _CONNECTIONINFO& r) {
             EXPECT_EQ(r.uiKind, 5);
             EXPECT_EQ(r.bcIpAddress, 0x0A000007u);
             EXPECT_EQ(r.bcNet, 255);
             EXPECT_EQ(r.bcNode, 1002);
             EXPECT_EQ(r.bcTimeoutMs, 4000000000u);
             // The subnet type was not touched in this case, so the code is the one the dialog
             // started with.
             EXPECT_EQ(r.bcBus, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // The list and the record are new in each pass, so no case sees values stored by the one
        // before.
        auto channels = Channels();
        _CONNECTIONINFO record;
        record.channelName = c.channel;
        record.driveDescription = "Drive 1201";  // lets "Go offline" be pressed
        auto d = Open(channels, record);
        // The dialog has picked the channel by the name in the record; no choice is made in the
        // list before this check.
        EXPECT_EQ(Shown(*d), c.shown);
        EXPECT_EQ(d->GetItemText(IDOK), c.connectText);
        // A slash in the channel's name would be taken for a folder in the picture's file name, so
        // the serial port gets a plain word.
        testsupport::SaveShot(*d, std::string("connect_") + (c.channel[0] == '/' ? "serial" : c.channel));
        c.fill(*d);
        // The stale 9 is written after the dialog has opened, so the 1 found later for the online
        // kinds must come from pressing OK.
        record.nodesToSearch = 9;
        Click(*d, IDOK);
        ASSERT_TRUE(d->HasEnded());
        EXPECT_EQ(d->Result(), IDOK);
        c.check(record);
        if (record.uiKind != 0) {
            EXPECT_EQ(record.nodesToSearch, 1);
        }
    }
    EXPECT_EQ(prompts->count(), 0u);
}

// Checks the opposite direction, from the record into the fields, with each online channel marked
// as unavailable.
TEST_F(ConnectDialogTest, FieldsFromRecordAndListEntries) {
    auto channels = Channels(false);
    _CONNECTIONINFO record;
    record.channelName = "TCP bridge";
    record.bcIpAddress = 0xC0A8000Au;
    record.bcNet = 7;
    record.bcNode = 1005;
    record.bcTimeoutMs = 2500;
    record.bcBus = 4;
    record.baudRate = 115;  // as an older settings file cut it
    auto d = Open(channels, record);
    // Unavailable channels are marked, so the stored name no longer matches: the first item.
    EXPECT_EQ(d->GetCurSel(Dlg::IDC_CONNECTION), 0);
    EXPECT_EQ(d->GetLBText(Dlg::IDC_CONNECTION, 3), "TCP bridge (not updated)");
    EXPECT_EQ(d->GetCount(Dlg::IDC_CONNECTION), 4);  // no installer: no install entry
    // The cut value 115 is taken as 115200 and selects that entry.
    EXPECT_EQ(d->GetLBText(Dlg::IDC_BAUD, d->GetCurSel(Dlg::IDC_BAUD)), "115200");
    Choose(*d, 3);
    EXPECT_EQ(d->GetItemText(Dlg::IDC_ADDRESS), "192.168.0.10");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_SUBNET_ID), "7");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_NODE), "1005");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_BC_TIMEOUT), "2500");
    // Bus code 4 selects EtherCAT.
    EXPECT_EQ(d->GetLBText(Dlg::IDC_SUBNET_TYPE, d->GetCurSel(Dlg::IDC_SUBNET_TYPE)), "EtherCAT");
    // An unavailable channel still shows its stored values, but its fields and the connect button
    // are disabled. The casts give the list one element type, which the range loop needs.
    for (int id : {static_cast<int>(Dlg::IDC_ADDRESS), static_cast<int>(Dlg::IDC_NODE),
                   static_cast<int>(Dlg::IDC_SELECT_NODE), IDOK})
        EXPECT_FALSE(d->IsItemEnabled(id)) << id;
}

// The warning belongs to the serial kind and follows each change of the node field.
TEST_F(ConnectDialogTest, SerialWarningFollowsNodeId) {
    auto channels = Channels();
    _CONNECTIONINFO record;
    record.channelName = "/dev/ttyS0";
    auto d = Open(channels, record);
    EXPECT_FALSE(d->IsItemVisible(Dlg::IDC_WARNING));
    // Only the exact text "1" hides the warning. "01" is the same number and still shows it, so
    // the text is compared and not the value.
    for (auto [text, shown] : {std::pair{"2", true}, {"", true}, {"1", false}, {"01", true}}) {
        Type(*d, Dlg::IDC_NODE, text);
        EXPECT_EQ(d->IsItemVisible(Dlg::IDC_WARNING), shown) << '"' << text << '"';
    }
    Type(*d, Dlg::IDC_NODE, "2");
    Choose(*d, 3);  // another kind hides it
    EXPECT_FALSE(d->IsItemVisible(Dlg::IDC_WARNING));
    Choose(*d, 1);
    Type(*d, Dlg::IDC_NODE, "5");
    testsupport::SaveShot(*d, "connect_serial_warning");
}

// A value that does not convert must give one message, keep the dialog open and leave the record
// as it was.
TEST_F(ConnectDialogTest, ConnectRefusesWhatDoesNotConvert) {
    struct Case {
        const char* channel;
        uint32_t storedBaud;
        int field;
        const char* text;
        const char* refusal;
    };
    // Field 0 means that nothing is typed and the stored baud rate is at fault. The numbers sit
    // just outside their ranges: 0 and 248 around 1-247, 65536 above 16 bits, 256 above one byte
    // and 4294967296 above 32 bits.
    const Case cases[] = {
        {"/dev/ttyS0", 38400, 0, "", "Invalid baud rate"},
        {"/dev/ttyS0", 57600, Dlg::IDC_NODE, "", "Invalid node id (1-247)"},
        {"/dev/ttyS0", 57600, Dlg::IDC_NODE, "0", "Invalid node id (1-247)"},
        {"/dev/ttyS0", 57600, Dlg::IDC_NODE, "248", "Invalid node id (1-247)"},
        {"/dev/ttyS0", 57600, Dlg::IDC_NODE, "x1", "Invalid node id (1-247)"},
        {"/dev/ttyS0", 57600, Dlg::IDC_PCTIMEOUT, "65536", "Invalid value"},
        {"/dev/ttyS0", 57600, Dlg::IDC_PCTIMEOUT, "", "Invalid value"},
        {"Tavrix", 57600, Dlg::IDC_NODE, "65536", "Invalid value"},
        {"Tavrix", 57600, Dlg::IDC_SUBNET_ID, "-1", "Invalid value"},
        {"Tavrix", 57600, Dlg::IDC_ADDRESS, "10.0.0", "Invalid value"},
        {"TCP bridge", 57600, Dlg::IDC_SUBNET_ID, "256", "Invalid value"},
        {"TCP bridge", 57600, Dlg::IDC_ADDRESS, "10.0.0.256", "Invalid value"},
        {"TCP bridge", 57600, Dlg::IDC_BC_TIMEOUT, "4294967296", "Invalid value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " field " << c.field << " '" << c.text << "'");
        auto channels = Channels();
        _CONNECTIONINFO record;
        record.channelName = c.channel;
        // 38400 selects no entry of the baud list, so pressing OK finds no rate; 57600 lets the
        // other serial cases get as far as their own field.
        record.baudRate = c.storedBaud;
        const _CONNECTIONINFO before = record;
        auto d = Open(channels, record);
        if (c.field) Type(*d, c.field, c.text);
        // Clearing first makes the count and record 0 below belong to this case alone.
        prompts->clear();
        prompts->answer(platform::IDOK);
        Click(*d, IDOK);
        EXPECT_FALSE(d->HasEnded());
        ASSERT_EQ(prompts->count(), 1u);
        const platform::PromptRequest request = prompts->records()[0].request;
        EXPECT_EQ(request.text, c.refusal);
        EXPECT_EQ(request.caption, "Connect device");
        // The mask 0xF0 keeps the icon bits of the flags and drops the button bits.
        EXPECT_EQ(request.flags & 0xF0u, platform::MB_ICONEXCLAMATION);
        // Fields that were valid must not be stored either: the channel's name stays even when a
        // later field is the one refused.
        EXPECT_EQ(record.channelName, before.channelName);
        EXPECT_EQ(record.baudRate, before.baudRate);
        EXPECT_EQ(record.fromNode, before.fromNode);
        EXPECT_EQ(record.bcNet, before.bcNet);
    }
}

// Escape and the Cancel button ask the same question. No keeps the dialog open; Yes ends it with a
// result of its own, not IDCANCEL, which tells the caller to end the program.
TEST_F(ConnectDialogTest, EscapeAsksExitProgram) {
    auto channels = Channels();
    _CONNECTIONINFO record;
    auto d = Open(channels, record);
    prompts->answer({platform::IDNO, platform::IDYES});
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->HasEnded());
    Click(*d, IDCANCEL);
    ASSERT_TRUE(d->HasEnded());
    EXPECT_EQ(d->Result(), Dlg::kResultEndProgram);
    ASSERT_EQ(prompts->count(), 2u);
    const platform::PromptRequest request = prompts->records()[0].request;
    EXPECT_EQ(request.text, "Exit program!");
    EXPECT_EQ(request.caption, "Solvane DE Rodar");
    // The second button is the default, so pressing Enter by habit answers No.
    EXPECT_EQ(request.flags, platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
}

// "Select..." stores the address and the channel and ends the dialog with its own result. The node
// field is not read: 99999 raises no message, and the record keeps its 1001.
TEST_F(ConnectDialogTest, SelectNodeOfTcpBridge) {
    auto channels = Channels();
    _CONNECTIONINFO record;
    record.channelName = "TCP bridge";
    auto d = Open(channels, record);
    Type(*d, Dlg::IDC_ADDRESS, "10.1.2.3");
    Type(*d, Dlg::IDC_NODE, "99999");  // not read by "Select..."
    Click(*d, Dlg::IDC_SELECT_NODE);
    ASSERT_TRUE(d->HasEnded());
    EXPECT_EQ(d->Result(), Dlg::kResultSelectBridgeNode);
    EXPECT_EQ(record.bcIpAddress, 0x0A010203u);
    EXPECT_EQ(record.channelIndex, 3);
    EXPECT_EQ(record.bcNode, 1001);
}

// A device and a parameters file are two ways to fill the same record, and the one used last
// counts. The test goes from no choice to a device, then to a bad file and a good one.
TEST_F(ConnectDialogTest, OfflineDeviceAndParametersFile) {
    auto channels = Channels();
    _CONNECTIONINFO record;
    record.channelName = "OFFLINE";
    auto d = Open(channels, record);
    EXPECT_FALSE(d->IsItemEnabled(IDOK));  // nothing selected yet

    bool chosen = false;
    // The function returns true both times; whether a device was picked is told by the chosen
    // member alone. The flag is captured by reference, so the test can switch it between the
    // clicks.
    d->selectDevice = [&chosen](Dlg::DeviceChoice* choice) {
        choice->chosen = chosen;
        if (chosen) {
            choice->hardware = 1201;
            choice->software = 5;
            choice->softwareVersion = 3;
            choice->build = 7;
            choice->description = "Servo drive";
        }
        return true;
    };
    prompts->answer(platform::IDOK);
    Click(*d, Dlg::IDC_SELECT_DEVICE);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Invalid device selected");
    EXPECT_FALSE(d->IsItemEnabled(IDOK));
    chosen = true;
    Click(*d, Dlg::IDC_SELECT_DEVICE);
    EXPECT_EQ(record.hardware, 1201u);
    EXPECT_EQ(record.build, 7u);
    EXPECT_EQ(record.driveDescription, "Servo drive");
    EXPECT_FALSE(record.userParamFile);
    EXPECT_EQ(d->GetItemText(Dlg::IDC_DEVICE), "Servo drive");
    EXPECT_TRUE(d->IsItemEnabled(IDOK));

    const std::string bad = folder.filePath("other.xml").toStdString();
    const std::string good = folder.filePath("params.xml").toStdString();
    // The temporary stream closes at the end of the statement, so each file is complete on disk
    // before the dialog reads it. This one is well-formed but has another root element.
    std::ofstream(bad) << "<OTHER/>";
    std::ofstream(good) << "<PARAMETERS Version=\"2\"><DEVICE Descr=\"Test drive\" SwRev=\"3\" build=\"7\" Hw=\"1201\" "
                           "Type=\"5\"/></PARAMETERS>";
    std::vector<std::string> paths = {bad, good};
    std::vector<FileOpenRequest> requests;
    // Hands out one path per click, the bad one first. A further click on the button would need
    // another path in the list.
    SetFileOpenChooser([&](const FileOpenRequest& request) {
        requests.push_back(request);
        const std::string path = paths.front();
        paths.erase(paths.begin());
        return path;
    });
    // One answer is enough, as the good file raises no message.
    prompts->answer(platform::IDOK);
    Click(*d, Dlg::IDC_SELECT_FILE);
    ASSERT_EQ(prompts->count(), 2u);
    EXPECT_EQ(prompts->records()[1].request.text, "Selected file is not a valid parameters file");
    // The refused file also discards the device chosen before: the hardware number returns to 0
    // and OK is disabled again.
    EXPECT_FALSE(d->IsItemEnabled(IDOK));
    EXPECT_FALSE(record.userParamFile);
    EXPECT_EQ(record.hardware, 0u);
    Click(*d, Dlg::IDC_SELECT_FILE);
    EXPECT_EQ(requests[0].title, "Select parameters file");
    EXPECT_EQ(requests[0].filterName, "Parameters file (*.xml)");
    EXPECT_TRUE(record.userParamFile);
    EXPECT_EQ(record.paramFileName, good);
    // The title is put together from the file's attributes: Descr, then SwRev 3 and build 7.
    EXPECT_EQ(record.driveDescription, "Test drive Ver.3 build 7");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_FILE), good);
    testsupport::SaveShot(*d, "connect_offline_file");
    Click(*d, IDOK);
    EXPECT_EQ(d->Result(), IDOK);
    EXPECT_EQ(prompts->count(), 2u);

    // Shown again, the dialog reads the file's title back from the record's path.
    record.driveDescription.clear();
    auto again = Open(channels, record);
    EXPECT_EQ(again->GetItemText(Dlg::IDC_DEVICE), "Test drive Ver.3 build 7");
}

// The list offers to install Tavrix when the installer is in the program folder and no channel of
// that name exists.
TEST_F(ConnectDialogTest, InstallEntryOnlyWithoutBridgeLibrary) {
    QDir(folder.path()).mkpath("Extra");
    // One byte will do, because starting the installer is replaced below and the file is never
    // run.
    std::ofstream(folder.filePath("Extra/NubrikSetup.exe").toStdString()) << "x";
    auto channels = Channels();
    _CONNECTIONINFO record;
    auto with = Open(channels, record);
    // Four channels and no fifth entry: the installer is there, but so is the Tavrix channel.
    EXPECT_EQ(with->GetCount(Dlg::IDC_CONNECTION), 4);
    EXPECT_TRUE(with->InstallerPath().empty());

    // Removing the Tavrix channel leaves three, and the install entry brings the count back to 4,
    // now at index 3.
    channels.erase(channels.begin() + 2);
    auto d = Open(channels, record);
    ASSERT_EQ(d->GetCount(Dlg::IDC_CONNECTION), 4);
    EXPECT_EQ(d->GetLBText(Dlg::IDC_CONNECTION, 3), "Tavrix");
    bool started = false;
    d->startInstaller = [&started](const std::string&) { return started; };
    // One answer per choice: No, then Yes with an installer that does not start, then Yes with one
    // that does. After the first two the list falls back to its first entry, and only the third
    // ends the program.
    prompts->answer({platform::IDNO, platform::IDYES, platform::IDYES});
    Choose(*d, 3);
    EXPECT_EQ(d->GetCurSel(Dlg::IDC_CONNECTION), 0);
    Choose(*d, 3);  // the installer does not start
    EXPECT_EQ(d->GetCurSel(Dlg::IDC_CONNECTION), 0);
    EXPECT_FALSE(d->HasEnded());
    started = true;
    Choose(*d, 3);
    EXPECT_EQ(d->Result(), Dlg::kResultEndProgram);
    EXPECT_EQ(prompts->records()[0].request.caption, "Tavrix");
}

// The topic depends on the selected entry: offline has its own page, the serial and Tavrix entries
// share one.
TEST_F(ConnectDialogTest, HelpTopicPerListText) {
    auto channels = Channels();
    _CONNECTIONINFO record;
    auto d = Open(channels, record);
    std::string topic;
    d->showHelp = [&topic](const std::string& t) { topic = t; };
    const std::pair<int, const char*> cases[] = {
        {0, "TeskDrive.chm::/ID_PAR_Offline.html"},
        {1, "TeskDrive.chm::/ID_PAR_TeskSConnessione.html"},
        {2, "TeskDrive.chm::/ID_PAR_TeskSConnessione.html"},
    };
    for (auto [index, expected] : cases) {
        Choose(*d, index);
        Click(*d, Dlg::IDC_HELP_BUTTON);
        EXPECT_EQ(topic, expected);
        // F1 in the list opens the same topic.
        topic.clear();
        // The topic was emptied just before, so it must be set again by the key. The key goes to
        // the list itself, the control that would have the focus.
        QTest::keyClick(d->GetItem(Dlg::IDC_CONNECTION), Qt::Key_F1);
        EXPECT_EQ(topic, expected);
    }
    EXPECT_FALSE(d->HasEnded());
}

// Each button ends the dialog with its own result, and the two negative ones cannot be mistaken
// for a button id such as IDCANCEL.
TEST_F(ConnectDialogTest, NewConnectionDialogResults) {
    const std::pair<int, int> cases[] = {
        {CDlgConnectOnline::IDC_NEW_CONNECTION, -1}, {CDlgConnectOnline::IDC_RETURN_ONLINE, -2}, {IDCANCEL, IDCANCEL}};
    for (auto [button, result] : cases) {
        CDlgConnectOnline d;
        d.Create();
        d.show();
        if (button == CDlgConnectOnline::IDC_NEW_CONNECTION) testsupport::SaveShot(d, "connect_online");
        QTest::mouseClick(d.Item<QAbstractButton>(button), Qt::LeftButton);
        ASSERT_TRUE(d.HasEnded());
        EXPECT_EQ(d.Result(), result);
    }
}

}  // namespace

#include "testsupport/gui/GuiDeviceFixture.h"

namespace {

// A port the list does not hold is typed: a terminal device joins the core's channels as a serial
// port and becomes the connection's channel; a name of nothing is refused and the dialog stays.
class TypedPortTest : public GuiDeviceTest {};

// The refused name comes first, so the accepted one also shows that a failed attempt leaves
// nothing behind that disturbs the next.
TEST_F(TypedPortTest, ATypedTerminalJoinsAsSerialPortAndNothingElseDoes) {
    CTesksWnd& wnd = *device->CommWindow();
    wnd.FillChannelList();
    // A link to the simulator's terminal: a name no port list holds.
    const std::filesystem::path link = std::filesystem::path(root.path()) / "drive-link";
    // The link lies in the test's own folder, so its name is new to the list although the terminal
    // behind it exists.
    std::filesystem::create_symlink(path, link);
    struct Case {
        std::string typed;
        const char* refusal;  // nullptr: accepted
    } cases[] = {{(std::filesystem::path(root.path()) / "no-such-port").string(), "port not found"},
                 {link.string(), nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // This is the window's own record, shared by both passes, so the fields that matter are
        // reset each time.
        _CONNECTIONINFO& record = wnd.Connection();
        record.channelName = "OFFLINE";
        record.fromNode = 1;
        record.baudRate = 115200;
        // Unlike the other tests, this one passes the window and the device, since an accepted
        // port has to be added to the window's core.
        CdlgConnectDrive dialog(&wnd, &wnd.Channels(), &record, device.get());
        dialog.Create();
        dialog.show();
        auto* list = dialog.Item<QComboBox>(CdlgConnectDrive::IDC_CONNECTION);
        ASSERT_TRUE(list->isEditable());
        // The selected text is replaced by the first key typed.
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), QString::fromStdString(c.typed));
        EXPECT_TRUE(dialog.IsItemVisible(CdlgConnectDrive::IDC_NODE)) << "a typed port shows the serial fields";
        prompts->clear();
        // No answer is queued for the accepted port, because no message is expected there.
        if (c.refusal) prompts->answer(platform::IDOK);
        QTest::mouseClick(dialog.Item<QAbstractButton>(IDOK), Qt::LeftButton);
        if (c.refusal) {
            EXPECT_FALSE(dialog.HasEnded());
            ASSERT_EQ(prompts->count(), 1u);
            EXPECT_EQ(prompts->records()[0].request.text, "'" + c.typed + "' " + c.refusal);
            // A refusal must not store the typed name.
            EXPECT_EQ(record.channelName, "OFFLINE");
            continue;
        }
        EXPECT_TRUE(dialog.HasEnded());
        EXPECT_EQ(record.channelName, c.typed);
        EXPECT_EQ(record.uiKind, CdlgConnectDrive::kUiSerial);
        _CHANNELINFO info;
        // The core is asked with the index from the record, which proves that the port was added
        // there and that the record points to it.
        ASSERT_TRUE(wnd.Core()->GetChannelInfo(record.channelIndex, &info));
        EXPECT_EQ(info.name, c.typed);
        EXPECT_EQ(info.available, 1);
    }
}

}  // namespace

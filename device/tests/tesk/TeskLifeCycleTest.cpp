// The connection life cycle: a lost link and its answers, hosted starts, titles.
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/TeskFixture.h"

namespace {

using namespace std::chrono_literals;
using devsim::Fault;
using devsim::FaultKind;
using testsupport::ActingPrompt;

// Link loss runs through a dialog whose answer steers what the device does next. The acting prompt
// gives the scripted answers and can run a piece of code while a dialog is up, which lets a test
// change the drive or the connection at that very moment.
class TeskLifeCycleTest : public TeskTest {
protected:
    void SetUp() override {
        TeskTest::SetUp();
        acting = std::make_shared<ActingPrompt>();
        // Installed after the base fixture's own handler, so it takes the prompts while it lives;
        // TearDown removes it before the base class cleans up.
        actingScope = std::make_unique<platform::ScopedPromptHandler>(acting);
    }
    void TearDown() override {
        actingScope.reset();
        TeskTest::TearDown();
    }

    // No cell is named, so the drive as a whole falls silent and stays so until ClearFaults.
    void Vanish() {
        Fault gone;
        gone.kind = FaultKind::Vanish;
        sim.InjectFault(gone);
    }
    // Needs the whole "caption: text" string, while the scripted steps name just a part of it. The
    // lock is there because the list is shared with the prompt handler.
    bool Prompted(const std::string& text) {
        std::lock_guard lock(acting->mutex);
        return std::find(acting->shown.begin(), acting->shown.end(), text) != acting->shown.end();
    }
    size_t CountPrompted(const std::string& text) {
        std::lock_guard lock(acting->mutex);
        return static_cast<size_t>(std::count(acting->shown.begin(), acting->shown.end(), text));
    }

    std::shared_ptr<ActingPrompt> acting;
    std::unique_ptr<platform::ScopedPromptHandler> actingScope;
};

// This dialog has a caption but no text, hence the colon and the space at the end.
constexpr const char* kLostDialog = "Target disconnected: ";

// The first retry meets a silent drive, reports that the node was not found and leads back to the
// dialog. The third step brings the drive back before its answer is given, so the second retry
// succeeds, which makes two dialogs in all.
TEST_F(TeskLifeCycleTest, RetryWhileSilentThenWithTheDriveBack) {
    ASSERT_EQ(Connect("node1 timeout200"), 0);
    acting->steps = {
        {"Target disconnected", platform::kConnectRetry, {}},
        {"Node not found.", platform::IDOK, {}},
        // The drive answers again before the second retry.
        {"Target disconnected", platform::kConnectRetry, [&] { sim.ClearFaults(); }},
        {"Node correctly reconnected", platform::IDOK, {}},
    };
    Vanish();
    ASSERT_TRUE(Pump([&] { return Prompted("Node reconnected: Node correctly reconnected"); }, 15s));
    EXPECT_EQ(CountPrompted(kLostDialog), 2u);
    EXPECT_TRUE(Prompted("Connection error: Node not found."));
    EXPECT_EQ(device->PauseDepth(), 0);
    // A reconnect is complete only when the node guard runs again; without it the next loss would
    // go unnoticed.
    EXPECT_TRUE(device->Api()->Core()->NodeGuardRunning());
    uint32_t value = 0;
    EXPECT_EQ(device->ReadValue("statusword", &value), 0);
    EXPECT_EQ(value, 0x237u);
}

TEST_F(TeskLifeCycleTest, OfflineKeepsTheCachedValues) {
    ASSERT_EQ(Connect("node1 timeout200"), 0);
    // Written while the link is up, so that the value is in the cache when the drive disappears.
    ASSERT_EQ(device->WriteValue("MaxTorque", 321), 0);
    acting->steps = {{"Target disconnected", platform::kConnectOffline, {}},
                     {"Offline mode activated", platform::IDOK, {}}};
    Vanish();
    ASSERT_TRUE(Pump([&] { return Prompted("Offline mode: Offline mode activated"); }, 15s));
    EXPECT_TRUE(device->IsOffline());
    EXPECT_TRUE(device->m_userOffline);
    EXPECT_EQ(device->PauseDepth(), 0);
    EXPECT_NE(owner.GetFrameTitle().find("O F F L I N E"), std::string::npos) << owner.GetFrameTitle();
    EXPECT_TRUE(owner.Called("panel device title"));
    uint32_t value = 0;
    sim.ClearRequests();
    EXPECT_EQ(device->ReadValue("MaxTorque", &value), 0);
    EXPECT_EQ(value, 321u);
    // The request log was cleared just before the read, so a count of 0 shows that 321 came from
    // the cache and not from the drive.
    EXPECT_EQ(sim.RequestCount(), 0u);
}

// An offline switch that fails leaves the connection as it was; unattended, the failures are bounded.
TEST_F(TeskLifeCycleTest, AFailedOfflineSwitchLeavesNoFlags) {
    ASSERT_EQ(Connect("node1 timeout200"), 0);
    // Both start as true, so the test also fails if the second dialog does not come up and its
    // step does not run.
    bool offlineAfterFailure = true, userOfflineAfterFailure = true;
    // The node is gone from the core by the time the switch runs: the switch fails.
    acting->steps = {{"Target disconnected", platform::kConnectOffline, [&] { device->Api()->CloseChannel(-1); }},
                     {"Target disconnected", platform::kConnectClose, [&] {
                          offlineAfterFailure = device->IsOffline();
                          userOfflineAfterFailure = device->m_userOffline;
                      }}};
    Vanish();
    ASSERT_TRUE(Pump([&] { return owner.Called("close"); }, 15s));
    // The failed switch leads back to the dialog, where the second answer ends the matter.
    EXPECT_EQ(CountPrompted(kLostDialog), 2u);
    EXPECT_FALSE(offlineAfterFailure);
    EXPECT_FALSE(userOfflineAfterFailure);
    EXPECT_FALSE(Prompted("Offline mode: Offline mode activated"));
}

TEST_F(TeskLifeCycleTest, UnattendedOfflineFailuresAreBounded) {
    ASSERT_EQ(Connect("node1 timeout200"), 0);
    // Plays a prompt that answers offline again and again, as when nobody is at the screen.
    acting->fallback = platform::kConnectOffline;
    acting->steps = {{"Target disconnected", platform::kConnectOffline, [&] { device->Api()->CloseChannel(-1); }}};
    // Past any bound the test ends the loop itself.
    for (int i = 0; i < 12; ++i) acting->steps.push_back({"Target disconnected", platform::kConnectOffline, {}});
    // Reached only after 13 offline answers, the one above and 12 from the loop. A "close" call
    // therefore means that the device did not stop by itself.
    acting->steps.push_back({"Target disconnected", platform::kConnectClose, {}});
    Vanish();
    ASSERT_TRUE(Pump([&] { return owner.Called("close") || owner.Called("disconnected 1"); }, 30s));
    EXPECT_FALSE(owner.Called("close")) << "the offline switch was repeated without bound";
    // The bound is the device's own constant, so the test follows if that number is changed.
    EXPECT_LE(CountPrompted(kLostDialog), static_cast<size_t>(CTesk::kOfflineSwitchAttempts));
    EXPECT_FALSE(device->IsOffline());
    EXPECT_FALSE(device->m_identified);
}

TEST_F(TeskLifeCycleTest, ReconnectAndClose) {
    ASSERT_EQ(Connect("node1 timeout200"), 0);
    acting->steps = {{"Target disconnected", platform::kConnectReconnect, {}}};
    Vanish();
    // Choosing reconnect does not connect by itself. The device closes the windows, drops its
    // identity, stops the watch thread and posts the start-up message; the test then plays the
    // part of the frame.
    ASSERT_TRUE(Pump([&] { return owner.Called("startup message"); }, 15s));
    EXPECT_TRUE(owner.Called("close all windows"));
    EXPECT_FALSE(device->m_identified);
    EXPECT_FALSE(device->WatchThreadRunning());

    // The frame's start-up step connects again; the next loss is answered Close.
    sim.ClearFaults();
    ASSERT_EQ(Connect("node1 timeout200"), 0);
    acting->steps = {{"Target disconnected", platform::kConnectClose, {}}};
    Vanish();
    ASSERT_TRUE(Pump([&] { return owner.Called("close"); }, 15s));
}

TEST_F(TeskLifeCycleTest, NoticesDuringTheDialogAreIgnored) {
    ASSERT_EQ(Connect("node1 timeout200"), 0);
    // While the first dialog is up, the guard's later notices queue up; the dialog is asked once.
    acting->steps = {
        {"Target disconnected", platform::kConnectOffline, [&] { loop.pumpFor(std::chrono::milliseconds(600)); }},
        {"Offline mode activated", platform::IDOK, {}}};
    Vanish();
    ASSERT_TRUE(Pump([&] { return Prompted("Offline mode: Offline mode activated"); }, 15s));
    // Gives notices that were queued behind the dialog time to be delivered; one that was not
    // ignored would open a second dialog and raise the count.
    loop.pumpFor(300ms);
    EXPECT_EQ(CountPrompted(kLostDialog), 1u);
}

// A hosted start without an online link takes its values from a parameters file left under the
// name of the node. The file is used up: it is gone after the connect, and its 555 is what
// ReadValue then gives.
TEST_F(TeskLifeCycleTest, HostedOfflineUsesTheLeftOverFile) {
    owner.hostLink = true;
    owner.host.nodeTitle = "Line 3/axis";  // a separator in the title stays inside the file name
    owner.host.hardwareCode = 120;
    owner.host.productCode = 1201;
    owner.host.productVersion = 3;
    const std::string temporary = device->GetTempParamsFileName();
    EXPECT_NE(temporary.find("Line 3_axis_paramtmp.xml"), std::string::npos) << temporary;
    EXPECT_EQ(std::filesystem::path(temporary).parent_path().filename().string().rfind("solvane-", 0), 0u) << temporary;
    {
        std::ofstream file(temporary);
        ASSERT_TRUE(file);
        // Type, hardware and revision repeat the host's values set above, so the file belongs to
        // the device being started.
        file << "<DEVICE_PARAMETER Version=\"2\"><DEVICE Type=\"1201\" Hw=\"120\" SwRev=\"3\" build=\"0\">"
                "<PARAMETERS><DATA Name=\"MaxTorque\" Value=\"555\"/></PARAMETERS></DEVICE></DEVICE_PARAMETER>\n";
    }
    EXPECT_EQ(device->ConnectAndInitialize(), 0);
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_TRUE(device->IsOffline());
    uint32_t value = 0;
    EXPECT_EQ(device->ReadValue("MaxTorque", &value), 0);
    EXPECT_EQ(value, 555u) << ::testing::PrintToString(acting->shown);
    EXPECT_EQ(owner.GetFrameTitle(), "Solvane DE Rodar -  O F F L I N E - Line 3/axis");
}

// The private folder named after the user is taken by something that is not private: a planted
// parameters file in it must never become the hosted offline file.
TEST_F(TeskLifeCycleTest, APrivateFolderThatIsNotPrivateIsNotUsed) {
    namespace fs = std::filesystem;
    const fs::path temporary = platform::tempFolder();
    // The folder name ends in the numeric user id, so a user with id 1000 gets a name ending in
    // -1000. Anyone can work that name out and create it first, which is what the cases do.
    const fs::path named = temporary / strprintf("solvane-%u", static_cast<unsigned>(::getuid()));
    const fs::path elsewhere = temporary / "planted";
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"open to everyone",
         [&] {
             fs::create_directories(named);
             fs::permissions(named, fs::perms::all);
         }},
        {"a link to another folder",
         [&] {
             fs::create_directories(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, named);
         }},
        {"a file", [&] { std::ofstream(named) << "x"; }},
    };
    owner.hostLink = true;
    owner.host.nodeTitle = "Axis";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a link leaves its target in place, so the other folder is removed separately.
        fs::remove_all(named);
        fs::remove_all(elsewhere);
        c.plant();
        // A file with the expected name goes into each place that is a folder. The check follows
        // links, so the linked folder gets one as well; in the last case only the temporary folder
        // does.
        for (const fs::path& folder : {named, elsewhere, temporary})
            if (fs::is_directory(folder)) std::ofstream(folder / "Axis_paramtmp.xml") << "<DEVICE_PARAMETER/>";
        const fs::path file = device->GetTempParamsFileName();
        const fs::path folder = file.parent_path();
        EXPECT_NE(folder, temporary);
        // The paths are resolved before they are compared, so reaching the planted folder through
        // a link counts as using it. The weak form also accepts a path that does not exist, as in
        // the cases that do not create the second folder.
        EXPECT_NE(fs::weakly_canonical(folder), fs::weakly_canonical(named));
        EXPECT_NE(fs::weakly_canonical(folder), fs::weakly_canonical(elsewhere));
        struct stat info {};
        // Looks at the entry itself without following a link, so a link to a folder would fail the
        // directory check below.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::getuid());
        // Just the owner may enter: 0700 leaves no rights for the group or others.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_FALSE(fs::exists(file)) << "a planted file would be taken";
        // Asking twice must give the same path, or a file written under the first answer would not
        // be found under the second.
        EXPECT_EQ(device->GetTempParamsFileName(), file.string()) << "one folder for the run";
    }
}

// Without a filter in the registry the firmware download stays disabled, except in debug mode.
TEST_F(TeskLifeCycleTest, DebugModeAdmitsTheUpdateFilter) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        // Set before connecting, and each pass ends with a disconnect, so the second pass builds
        // its command states from the new setting.
        owner.debugMode = debug;
        ASSERT_EQ(Connect(), 0);
        EXPECT_EQ(device->FirmwareUpdateAllowed(), debug);
        EXPECT_EQ(device->CommandStates().at(0x8010), debug) << "Download firmware";
        device->Disconnect(true);
    }
}

// A host reply becomes a connection string only when it is complete and local. The first row shows
// that channel type and server are compared without regard to case; an error attribute, another
// server, no node number or text that is not XML leaves the string empty.
TEST_F(TeskLifeCycleTest, HostOnlineInformation) {
    owner.hostLink = true;
    owner.hostOnline = true;
    struct Case {
        std::string reply;
        std::string pending;  // empty: none set
    };
    const Case cases[] = {
        {"<ONLINE_INFO ChannelType=\"tavrix\" NubManServer=\"localhost\" TargetIP=\"10.0.0.5\" "
         "FieldbusType=\"CANopen\" "
         "FieldbusID=\"1\" NodeID=\"4\"/>",
         "Tavrix:TCPIP 10.0.0.5,Can 1,Node 4, Timeout 1000"},
        {"<ONLINE_INFO ChannelType=\"Tavrix\" NubManServer=\"LocalHost\" TargetIP=\"10.0.0.5\" "
         "FieldbusType=\"EtherCAT\" "
         "FieldbusID=\"0\" NodeID=\"1001\"/>",
         "Tavrix:TCPIP 10.0.0.5,EtherCAT 0,Node 1001, Timeout 1000"},
        {"<ONLINE_INFO ChannelType=\"Tavrix\" NubManServer=\"LocalHost\" TargetIP=\"10.0.0.5\" "
         "FieldbusType=\"CANopen\" "
         "FieldbusID=\"1\"/>",
         ""},
        {"<ONLINE_INFO Error=\"busy\" ChannelType=\"Tavrix\" NubManServer=\"LocalHost\" TargetIP=\"1.2.3.4\" "
         "FieldbusType=\"CANopen\" FieldbusID=\"1\" NodeID=\"4\"/>",
         ""},
        {"<ONLINE_INFO ChannelType=\"Tavrix\" NubManServer=\"Remote\" TargetIP=\"1.2.3.4\" FieldbusType=\"CANopen\" "
         "FieldbusID=\"1\" NodeID=\"4\"/>",
         ""},
        {"not xml", ""},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that a string left by an accepted reply cannot pass for the
        // result of a refused one.
        device->CommWindow()->SetPendingConnectionString({});
        owner.hostReply = c.reply;
        device->GetHostOnlineInfo();
        EXPECT_EQ(device->CommWindow()->PendingConnectionString(), c.pending) << c.reply;
    }
    EXPECT_TRUE(owner.Called("host request 25 <GET_ONLINE_INFO/>"));
}

// Leaving the program and cancelling the dialog are told apart: leaving returns before any title
// is set, while cancelling returns 2 and still names the frame.
TEST_F(TeskLifeCycleTest, FailedConnectionsAndTitles) {
    // The user leaves the program from the connect dialog: 7 at once, nothing else done.
    owner.connectAnswers = {8};
    EXPECT_EQ(device->ConnectAndInitialize(), CTesk::kDescriptionFailed);
    EXPECT_FALSE(device->WatchThreadRunning());
    EXPECT_EQ(owner.GetFrameTitle(), "");
    // Cancelled: no device, yet the title says so.
    owner.connectAnswers = {platform::IDCANCEL};
    EXPECT_EQ(device->ConnectAndInitialize(), 2);
    EXPECT_EQ(owner.GetFrameTitle(), "Solvane DE Rodar - NO DRIVE CONNECTED");
    EXPECT_FALSE(device->m_identified);

    ASSERT_EQ(Connect(), 0);
    device->m_deviceKind = CTesk::kKindAvr;
    device->m_accessLevel = 2;
    // The returned string and the frame's title differ. The return value is the full form with
    // path, axis and type, while the frame shows the text passed in, followed by "Factory" with
    // the access level set above.
    EXPECT_EQ(device->SetFrameTitle("Title"), "Solvane DE Rodar - " + path + " - Axis  - VS120.AB");
    EXPECT_EQ(owner.GetFrameTitle(), "Title - Factory");
    EXPECT_EQ(device->SystemInfoTitle(), "Axis - VS120.AB");
    device->ShowSystemInfo();
    EXPECT_TRUE(owner.Called("system info Axis - VS120.AB"));
}

}  // namespace

// A PLC program download into the simulated drive, which runs the image on the VM interpreter: the
// questions, the order of the writes on the wire, the restart awaited on a manual clock, the memory
// locked on every ending, and the identity read back.
#include "testsupport/TeskFixture.h"
#include "comm/TransferCodes.h"
#include "device/firmware/ProgramDownload.h"
#include "tools/devsim/PlcMachine.h"
#include "tools/devsim/tests/PlcBuild.h"

namespace {

// Built once, at the first call, and shared by the tests. The folder is declared before the result
// because the build writes into it. OldProg version 1 differs from the downloaded program in name
// and version, so a test can tell which one the drive holds.
const plcbuild::Built& Running() {
    static platform::TemporaryRoot root;
    static const plcbuild::Built built = plcbuild::Build(root.path() / "old", plcbuild::kWatchedProgram, "OldProg", 1);
    return built;
}
// The folder name contains a blank, so each download started from this binPath also covers a path
// with a space in it.
const plcbuild::Built& Downloaded() {
    static platform::TemporaryRoot root;
    static const plcbuild::Built built =
        plcbuild::Build(root.path() / "a folder", plcbuild::kWatchedProgram, "NewProg", 4, "prog");
    return built;
}

// Records what the download reports. The counters let a test check that the end is announced
// exactly once.
class Host : public IProgramDownloadHost {
public:
    void AppendOutput(const std::string& line) override { lines.push_back(line); }
    void ShowProgramOutput() override { ++shown; }
    void DownloadEnded() override { ++ended; }
    std::vector<std::string> lines;
    int shown = 0, ended = 0;
};

struct DownloadCase {
    const char* profile;
    std::string extra;  // scenario lines after the profile's
};

class ProgramDownloadTest : public TeskTest {
protected:
    // Left empty on purpose: each test loads its own profile through Open.
    void LoadSimulator() override {}
    // Puts the drive in a known state, with the old program loaded, the device connected and a new
    // download object ready. A failed ASSERT only leaves this method, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Open(const char* profile, const std::string& extra) {
        ASSERT_TRUE(Running().ok && Downloaded().ok) << Running().messages << Downloaded().messages;
        sim.Stop();
        std::ifstream in(testsupport::Profile(profile));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario(text + extra, testsupport::Profile("").string(), &error)) << error;
        plc = sim.Plc();
        ASSERT_NE(plc, nullptr);
        // The old image is loaded before the simulator starts, so the drive already holds OldProg
        // when the device connects.
        ASSERT_TRUE(plc->LoadImage(Running().image));
        path = sim.Start();
        CTesksWnd& wnd = *device->CommWindow();
        channel = wnd.Core()->AddChannel(path, kChannelSerial, path);
        ASSERT_EQ(Connect(), 0) << ::testing::PrintToString(prompts->texts());
        download = std::make_unique<CProgramDownload>(*device, host, clock);
        // Drops the traffic of the connection, so that Writes() begins with the download's own
        // first write.
        sim.ClearRequests();
    }
    // Runs a download to its end, the clock moving on while the test's loop pumps.
    bool Download(bool binaryOnly = false) {
        // False means that the download was not started, and nothing is pumped then. True says
        // only that it started and ended, not that it succeeded; the tests read the outcome from
        // the PLC and the prompts.
        if (!download->Start(Downloaded().binPath, binaryOnly, target.handle())) return false;
        RunToEnd();
        return true;
    }
    // As the page's timer does: the loop delivers the transfer's messages, each tick moves the clock.
    void RunToEnd() {
        // Each tick takes about 5 ms of real time and moves the manual clock by 100 ms, so 3000
        // ticks cover 300 s of waiting. A download that never ends fails the check below and does
        // not hang the test.
        for (int tick = 0; tick < kMaxTicks && download->Busy(); ++tick) {
            Pump([] { return false; }, std::chrono::milliseconds(5));
            clock.Advance(std::chrono::milliseconds(100));
            download->Tick();
        }
        EXPECT_FALSE(download->Busy());
    }
    static constexpr int kMaxTicks = 3000;
    // The writes on the wire, by cell; a run of writes into the program's window is one "domain".
    std::vector<std::string> Writes() {
        const uint16_t program = *sim.ItemAddress("PE_user_program_ram");
        std::vector<std::string> writes;
        for (const auto& r : sim.Requests()) {
            // Only the Modbus writes count: function 6 writes one register, function 16 writes
            // several.
            if (r.function() != 6 && r.function() != 16) continue;
            if (r.address() >= program && r.address() < program + 10) {
                // A run collapses to one entry however many blocks the image takes. Writes to
                // cells outside the list below add nothing and do not split the run.
                if (writes.empty() || writes.back() != "domain") writes.push_back("domain");
                continue;
            }
            for (const char* cell : {"vm_CommandRunStop", "PE_enabling_key", "controlword", "SystemManagerCommand",
                                     "CanPortStatus", "PE_user_program_ram_eeprom"}) {
                // A cell that the loaded profile does not have is skipped, so one list serves all
                // the profiles.
                auto address = sim.ItemAddress(cell);
                if (!address || r.address() != *address) continue;
                // A function 6 frame holds its value at bytes 4 and 5, a function 16 frame holds
                // its data from byte 7. The first register is the low word: data bytes 00 01 00 02
                // give 0x00020001, which is 131073.
                uint32_t value =
                    r.function() == 6
                        ? static_cast<uint32_t>(r.frame[4] << 8 | r.frame[5])
                        : static_cast<uint32_t>(r.frame[7] << 8 | r.frame[8]) |
                              (r.count() > 1 ? static_cast<uint32_t>(r.frame[9] << 24 | r.frame[10] << 16) : 0u);
                writes.push_back(strprintf("%s %u", cell, value));
            }
        }
        return writes;
    }
    // Written in the form that Writes() produces, so the expected lists follow the constant if the
    // key changes.
    std::string Unlock() const { return strprintf("PE_enabling_key %u", CTesk::kProgramUnlockKey); }

    platform::ManualClock clock;
    Host host;
    // Declared after clock and host, which it is given, so it is destroyed before them.
    std::unique_ptr<CProgramDownload> download;
    // Routes the progress messages from the test's loop into the download. The lambda looks up
    // download when a message arrives, so target can exist before Open has created the download.
    platform::FunctionTarget target{[this](platform::UINT message, platform::WPARAM code, platform::LPARAM value) {
        if (message == CProgramDownload::kProgressMessage)
            download->OnProgress(static_cast<uint32_t>(code), static_cast<uint32_t>(value));
        return platform::LRESULT{0};
    }};
    devsim::PlcMachine* plc = nullptr;
};

TEST_F(ProgramDownloadTest, OverTheRunningImage) {
    ASSERT_NO_FATAL_FAILURE(Open("ServoDrive_1301.scenario", "item statusword 0x250\nplc scan=5 restart=0\n"));
    // The answers are used in the order of the questions: yes to the restart, no to the flash.
    // Because of that no, the expected writes have no PE_user_program_ram_eeprom.
    prompts->answer({platform::IDYES, platform::kMessageNo});
    ASSERT_TRUE(Download());
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{"This operation will restart firmware. Continue?",
                                                          "Save program(s) in Flash EEPROM?"}));
    EXPECT_TRUE(prompts->records()[0].request.motion);
    // The order is the point: the PLC is stopped before the unlock, the image goes only while
    // unlocked, and the lock is the last write.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"vm_CommandRunStop 1", "CanPortStatus 0", Unlock(), "domain",
                                                  "CanPortStatus 1", "PE_enabling_key 0"}));
    std::vector<std::string> expected = {"Program stopping...", "Download completed", "Program starting...",
                                         "End download operation."};
    std::vector<std::string> lines = host.lines;
    // The number of these progress lines is left open, so they are taken out before the other
    // lines are compared in order.
    lines.erase(std::remove(lines.begin(), lines.end(), "Program download..."), lines.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(host.ended, 1);
    EXPECT_EQ(plc->ProgramName(), "NewProg");
    EXPECT_TRUE(plc->Running());
    DriveProgramIdentity id;
    // Read back through the device and not from the simulator, so the name, version and signature
    // prove what the drive itself now reports.
    ASSERT_EQ(ReadDriveProgramIdentity(*device, &id), 0);
    EXPECT_EQ(id.name, "NewProg");
    EXPECT_EQ(id.versionText, "4");
    EXPECT_EQ(id.signature, static_cast<uint32_t>(Downloaded().dbi.DbiSign()));
}

struct DisableCase {
    const char* what;
    const char* extra;
    std::vector<int> answers;
    bool started;
    std::vector<std::string> writes;  // from the start on; "" the unlock
};

class ProgramDownloadDisable : public ProgramDownloadTest, public ::testing::WithParamInterface<DisableCase> {};

// An enabled drive brings a third question, whether to disable it. On yes, controlword 0 goes out
// before the PLC is stopped. On no, or when the disable fails, the download does not start and
// OldProg stays.
TEST_P(ProgramDownloadDisable, AnEnabledDriveIsDisabledFirstOrNothingGoes) {
    const DisableCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open("ServoDrive_1301.scenario", c.extra));
    for (int a : c.answers) prompts->answer(a);
    // The table scripts three answers only, so a further message, such as the one for the failed
    // disable, must not fail the test.
    prompts->allowUnanswered();
    EXPECT_EQ(Download(), c.started);
    const std::vector<std::string> writes = Writes();
    std::vector<std::string> expected = c.writes;
    // The unlock text comes from a member function that the static table cannot call, so it is
    // filled in here.
    for (auto& w : expected)
        if (w.empty()) w = Unlock();
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(plc->ProgramName(), c.started ? "NewProg" : "OldProg");
    // The case's name selects this check and is also the suffix of the test's name, so a renamed
    // case would silently lose it.
    if (std::string(c.what) == "DisableFails") {
        const auto texts = prompts->texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "The drive could not be disabled: download not started."),
                  texts.end());
    }
}

// In the "No" case the list is empty: not even the controlword is touched before the user agrees.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProgramDownloadDisable,
    ::testing::Values(DisableCase{"No",
                                  "drive state=4\nplc scan=5 restart=0\n",
                                  {platform::IDYES, platform::kMessageNo, platform::IDNO},
                                  false,
                                  {}},
                      DisableCase{"Yes",
                                  "drive state=4\nplc scan=5 restart=0\n",
                                  {platform::IDYES, platform::kMessageNo, platform::IDYES},
                                  true,
                                  {"controlword 0", "vm_CommandRunStop 1", "CanPortStatus 0", "", "domain",
                                   "CanPortStatus 1", "PE_enabling_key 0"}},
                      // The disable is refused: only its own write goes.
                      DisableCase{"DisableFails",
                                  "drive state=4\nfault exception cell=controlword count=50\nplc scan=5 restart=0\n",
                                  {platform::IDYES, platform::kMessageNo, platform::IDYES},
                                  false,
                                  {"controlword 0"}}),
    [](const ::testing::TestParamInfo<DisableCase>& answer) { return std::string(answer.param.what); });

TEST_F(ProgramDownloadTest, ASystemManagerDownloadAsksNothingAndStopsNoPlc) {
    ASSERT_NO_FATAL_FAILURE(Open("ServoDrive_1201.scenario", "item statusword 0x250\nplc scan=5 restart=0\n"));
    // No answers are scripted, since this profile is expected to ask nothing.
    ASSERT_TRUE(Download());
    EXPECT_TRUE(prompts->texts().empty()) << ::testing::PrintToString(prompts->texts());
    const auto writes = Writes();
    // An ASSERT, because the next line reads the first element.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], "SystemManagerCommand 23");
    EXPECT_EQ(std::find(writes.begin(), writes.end(), "vm_CommandRunStop 1"), writes.end());
    EXPECT_EQ(plc->ProgramName(), "NewProg");
    EXPECT_EQ(host.lines.back(), "End download operation.");
}

TEST_F(ProgramDownloadTest, ADriveThatNeverComesBackIsStillLocked) {
    // With restart=-1 the drive stays away after the download, so the wait has to end by the
    // manual clock.
    ASSERT_NO_FATAL_FAILURE(Open("ServoDrive_1301.scenario", "item statusword 0x250\nplc scan=5 restart=-1\n"));
    prompts->answer({platform::IDYES, platform::kMessageNo});
    prompts->allowUnanswered();
    ASSERT_TRUE(Download());
    const auto texts = prompts->texts();
    EXPECT_NE(
        std::find(texts.begin(), texts.end(),
                  "Download IEC program error: command not completed! Restart the drive, reconnect and then retry."),
        texts.end());
    const auto writes = Writes();
    // A lower bound and not an exact count, because retries repeat the same write.
    EXPECT_GE(std::count(writes.begin(), writes.end(), "PE_enabling_key 0"), 1)
        << "the lock was tried (its retries too)";
    bool keyError = false;
    // The error may stand in the main text or in the details of a message, so both are searched.
    for (const auto& r : prompts->records())
        keyError = keyError || r.request.text.find("Enabling key write error") != std::string::npos ||
                   r.request.details.find("Enabling key write error") != std::string::npos;
    EXPECT_TRUE(keyError) << ::testing::PrintToString(texts);
    // The failed download also announces its end, and only once.
    EXPECT_EQ(host.ended, 1);
}

TEST_F(ProgramDownloadTest, ARefusedImageLeavesNoProgram) {
    ASSERT_NO_FATAL_FAILURE(Open("ServoDrive_1301.scenario", "item statusword 0x250\nplc scan=5 restart=0\n"));
    prompts->answer({platform::IDYES, platform::kMessageNo});
    std::vector<uint8_t> bad = Downloaded().image;
    // One bit flipped in the middle keeps the size of the file, so only its content is wrong.
    bad[bad.size() / 2] ^= 1;
    const std::string badPath = (root.path() / "bad.bin").string();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Start opens it.
    std::ofstream(badPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
    // Start still accepts the file: the damage shows only once the image is in the drive. By then
    // OldProg is gone too, so the drive is left without a program.
    ASSERT_TRUE(download->Start(badPath, false, target.handle()));
    RunToEnd();
    EXPECT_FALSE(plc->HasProgram());
    DriveProgramIdentity id;
    EXPECT_NE(ReadDriveProgramIdentity(*device, &id), 0);
    // The failed read leaves the marker in the signature, so the caller cannot take it for that of
    // a real program.
    EXPECT_EQ(id.signature, DriveProgramIdentity::kNotRead);
}

}  // namespace

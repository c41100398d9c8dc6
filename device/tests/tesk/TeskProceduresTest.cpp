// The device object's small operations: the host program's requests, edit texts, unlocking, the ESI
// memory, and the watcher of a running tuning-command procedure.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "testsupport/TeskFixture.h"
#include "device/values/ValueText.h"
#include "tools/devsim/DriveMachine.h"

namespace {

using namespace std::chrono_literals;

// Exercises the device object's small operations and checks what they leave behind in replies,
// owner calls, drive cells and message boxes. The plain TEST cases build a device around a
// recording owner or call static methods, with no drive connected. The cases on the fixture
// connect to the simulated drive first, prepare its cells, call the device and read the cells or
// the request log back. A box takes its answer from a queue, so the answer has to be queued before
// the call that opens it.
TEST(TeskHostCommand, RepliesByCode) {
    CXmlPackageList packages;
    testsupport::RecordingOwner owner;
    CTesk device(&owner, &packages);
    {
        std::lock_guard lock(device.HostConfigurationLock());
        ASSERT_EQ(device.HostConfiguration().LoadXml("<SETUP><Axis name=\"X\"/></SETUP>"), S_OK);
    }
    const auto reply = [&](long code) {
        // Starts non-empty so that codes 18 and 19, expected to give "", must really clear the
        // text rather than leave it alone.
        std::string text = "stale";
        CTesk::OnHostCommand(&device, code, "payload", &text);
        return text;
    };
    EXPECT_EQ(reply(16), "<GETINFO Error=\"\" Version=\"1\" />");
    EXPECT_EQ(reply(24), "<SET_FOCUS Error=\"\" TheHwnd=\"\" />");
    // The gaps between the served codes 16 to 24; the number is repeated in decimal, as in
    // "unknown code: 17".
    for (long code : {17L, 21L, 23L}) EXPECT_EQ(reply(code), strprintf("unknown code: %ld", code));
    EXPECT_EQ(reply(18), "");
    EXPECT_EQ(reply(19), "");
    // The complete record after all the requests above: the codes that only answer with text must
    // not have reached the owner.
    EXPECT_EQ(owner.Calls(), (std::vector<std::string>{"close", "post 1 0x478"}));

    EXPECT_EQ(reply(20), "<CAN_END_CONFIGURE Error=\"\" ParamFileDataChanged=\"0\" MardexDataChanged=\"0\"/>");
    device.m_pageEditing = true;
    device.HostLink().SetParamFileModified(true);
    device.m_hostDataChanged = true;
    EXPECT_EQ(reply(20),
              "<CAN_END_CONFIGURE Error=\"You have modified some Solvane DE Rodar parameters.\nPlease confirm or "
              "cancel the current page.\" ParamFileDataChanged=\"1\" MardexDataChanged=\"1\"/>");
    const std::string configuration = "<GET_TESKSETUP_CONFIGURATION><Axis name=\"X\"/></GET_TESKSETUP_CONFIGURATION>";
    // The stored root is SETUP, yet the reply carries the request's own element name. Asking twice
    // shows that serving the configuration leaves it fit to be served again.
    EXPECT_EQ(reply(22), configuration);
    EXPECT_EQ(reply(22), configuration);
    // Serving the configuration counts as handing the changes over: MardexDataChanged falls back
    // to 0, while the parameter file's flag and the open page's error stay.
    EXPECT_EQ(reply(20),
              "<CAN_END_CONFIGURE Error=\"You have modified some Solvane DE Rodar parameters.\nPlease confirm or "
              "cancel the current page.\" ParamFileDataChanged=\"1\" MardexDataChanged=\"0\"/>");
}

// One thread requests the configuration 200 times while the other edits the same tree. Only the
// editing side locks here, so the request handler has to do its own locking for the replies to
// stay whole.
TEST(TeskHostCommand, ConfigurationServedWhilePagesEditIt) {
    CXmlPackageList packages;
    testsupport::RecordingOwner owner;
    CTesk device(&owner, &packages);
    {
        std::lock_guard lock(device.HostConfigurationLock());
        ASSERT_EQ(device.HostConfiguration().LoadXml("<SETUP/>"), S_OK);
    }
    std::atomic<bool> done{false};
    std::thread listener([&] {
        for (int i = 0; i < 200; ++i) {
            std::string text;
            CTesk::OnHostCommand(&device, 22, "", &text);
            // The name is compared without a closing bracket because the "edit" attribute may or
            // may not be there yet. A failed EXPECT does not leave the lambda, so done is still
            // set and the editing loop ends.
            EXPECT_EQ(text.rfind("<GET_TESKSETUP_CONFIGURATION", 0), 0u) << text;
        }
        done = true;
    });
    for (int i = 0; !done; ++i) {
        // Taken anew on each pass and released at its end, which gives the listener a chance to
        // get in between two edits.
        std::lock_guard lock(device.HostConfigurationLock());
        CXmlNode& root = device.HostConfiguration().GetRoot();
        root.SetAttribute("edit", std::to_string(i));
        device.m_hostDataChanged = true;
    }
    listener.join();
}

// Texts that give no usable 32-bit number are refused: infinity, NaN, and 1e12, which is far above
// 2147483647. Fractions are not simply cut off, since -2.5 becomes -3.
TEST(TeskEditValues, ScaledTexts) {
    struct Case {
        const char* text;
        const char* type;
        // "D" multiplies by this and "M" divides: 2.5 with 10 gives 25 or 0.25, the latter stored
        // as 0. Dividing by 0 is refused; without a type the factor is not used.
        int divMult;
        bool ok;
        int32_t value;
    } cases[] = {
        {"2.5", "M", 10, true, 0},  {"2.5", "D", 10, true, 25},     {"-2.5", nullptr, 0, true, -3},
        {"7", nullptr, 0, true, 7}, {"2.5", "M", 0, false, 0},      {"inf", nullptr, 0, false, 0},
        {"nan", "D", 3, false, 0},  {"1e12", nullptr, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = 0;
        EXPECT_EQ(CTesk::ScaledEditValue(c.text, c.type, c.divMult, &value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

class TeskProceduresTest : public TeskTest {
protected:
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        // Drops whatever the connection prompted, so a case can count its own boxes from zero and
        // read the first one as records()[0].
        prompts->clear();
    }
    // Fails a case in both directions: a box that opened with no answer queued, and a queued
    // answer that no box ever took. This runs before the base class tears down.
    void TearDown() override {
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
        EXPECT_EQ(prompts->pendingAnswers(), 0u);
        TeskTest::TearDown();
    }
    // Refuses only function 3, the register read, so writes to the same cell still pass. The cell
    // must be known to the simulator, as its address is used directly.
    void RefuseReads(const char* cell) {
        devsim::Fault fault;
        fault.kind = devsim::FaultKind::Exception;
        fault.function = 3;
        fault.address = *sim.ItemAddress(cell);
        fault.count = -1;
        sim.InjectFault(fault);
    }
};

TEST_F(TeskProceduresTest, EditValuesWriteTheirCells) {
    CParamDw target;
    EXPECT_EQ(device->WriteScaledEditValue({}, 0, "HoldCurrent", "2.5", &target, "D", 10), 0);
    EXPECT_EQ(sim.Item("HoldCurrent"), 25);
    EXPECT_EQ(target.GetValue(), 25u);
    int result = -1;
    // The two Add calls only queue their writes; ExecuteDefaultGroup sends them. The single call
    // above writes at once.
    device->AddScaledEditValueWrite(&result, "HoldCurrent", "-1.5", &target, nullptr, 0);
    device->AddScaledEditValueWrite(&result, "RatedCurrent", "12", &target, "D", 2);
    EXPECT_EQ(device->ExecuteDefaultGroup(), 0);
    // -1.5 becomes -2, which a 16-bit cell holds as 0xFFFE.
    EXPECT_EQ(sim.Item("HoldCurrent"), 0xFFFE);
    EXPECT_EQ(sim.Item("RatedCurrent"), 24);

    // A zero DivMult writes nothing and says so.
    prompts->answer(platform::IDOK);
    EXPECT_EQ(device->WriteScaledEditValue({}, 0, "HoldCurrent", "3", &target, "M", 0), CTesk::kValueRefused);
    // Still the value of the queued write, so the 3 never reached the drive.
    EXPECT_EQ(sim.Item("HoldCurrent"), 0xFFFE);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "HoldCurrent write error - WriteEditValue");
}

// An empty return means unlocked, anything else is the error text. The first call writes the key;
// the second finds it in the cell and must send no write, which is why the request log is cleared
// between them.
TEST_F(TeskProceduresTest, UnlockDevice) {
    device->m_accessLevel = 1;
    sim.SetItem("enabling_key", 0);
    EXPECT_EQ(device->UnlockDevice(), "");
    EXPECT_EQ(sim.Item("enabling_key"), CTesk::kIntegratorUnlockKey);
    sim.ClearRequests();
    EXPECT_EQ(device->UnlockDevice(), "");
    for (const auto& request : sim.Requests()) EXPECT_NE(request.function(), 16) << "already unlocked";

    // Only reads fail from here on, so an error proves that the key cell is read and that a failed
    // read is not taken for an unlocked drive.
    RefuseReads("enabling_key");
    const std::string error = device->UnlockDevice();
    EXPECT_EQ(error.rfind("Error ", 0), 0u) << error;
    EXPECT_NE(error.find(" unlocking device"), std::string::npos) << error;
}

// With the configuration cell at 0 the user is told to update by hand and the box's button is
// returned. With 1 the command goes to the drive and 0 is returned, with no box: none is queued
// for, so TearDown would report one.
TEST_F(TeskProceduresTest, EsiMemoryOnASerialLink) {
    sim.SetItem("EtcRegEEpromConfiguration", 0);
    prompts->answer(platform::IDOK);
    EXPECT_EQ(device->UpdateEsiEeprom({}), platform::IDOK);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "The ESI eeprom of this EtherCAT slave must be updated manually.");
    EXPECT_EQ(prompts->records()[0].request.caption, "ESI eeprom update");

    sim.SetItem("EtcRegEEpromConfiguration", 1);
    EXPECT_EQ(device->UpdateEsiEeprom({}), 0);
    EXPECT_EQ(sim.Item("SystemManagerCommand"), CTesk::kEsiUpdateCommand);
}

// Runs the watch to both of its ends. When the drive clears its command the page gets one end
// message; when the page itself gives up it gets none. Either way the saved mode of operation goes
// back to the drive.
TEST_F(TeskProceduresTest, TuningStopWatcher) {
    device->m_hasSystemManager = false;
    for (bool keepWaiting : {true, false}) {
        SCOPED_TRACE(keepWaiting ? "drive ends the procedure" : "page stops waiting");
        std::vector<platform::UINT> posted;
        platform::FunctionTarget page([&](platform::UINT message, platform::WPARAM, platform::LPARAM) {
            posted.push_back(message);
            return platform::LRESULT{0};
        });
        sim.SetItem("TuningRegulatorCommand", 5);
        sim.SetItem("ModeOfOperation", 3);
        // The polled copy is given mode 1 while the drive's cell holds 3. SaveModeOfOperation
        // takes the 1, so finding 1 in the cell at the end shows that the mode was written back.
        device->ReadSet().Movement.ModeOfOperation.SetValue(1);
        device->ReadSet().Movement.ModeOfOperation.SetStatus(kStatusValid);
        ASSERT_EQ(device->SaveModeOfOperation({}), 1);
        CTesk::TuningStopWatch watch;
        watch.page = page.handle();
        const uint16_t command = *sim.ItemAddress("TuningRegulatorCommand");
        // Counts the reads of the command cell since the log was last cleared; each comparison
        // adds 0 or 1.
        auto commandReads = [&] {
            int reads = 0;
            for (const auto& request : sim.Requests()) reads += request.function() == 3 && request.address() == command;
            return reads;
        };
        sim.ClearRequests();
        device->StartTuningStopWatch(watch);
        // The watch has found the procedure still running, twice.
        EXPECT_TRUE(PollFor([&] { return commandReads() >= 2; }));
        if (keepWaiting)
            sim.SetItem("TuningRegulatorCommand", 0);
        else
            watch.keepWaiting = false;
        ASSERT_TRUE(Pump([&] { return !watch.waiting; }, 5s));
        // The condition never holds, so this pumps for the full 100 ms and lets a late or surplus
        // message arrive before the list is compared.
        Pump([] { return false; }, 100ms);
        EXPECT_EQ(posted,
                  keepWaiting ? std::vector<platform::UINT>{CTesk::kTuningEndMessage} : std::vector<platform::UINT>{});
        EXPECT_EQ(sim.Item("ModeOfOperation"), 1) << "mode restored";
        EXPECT_FALSE(device->ModeSaved());
        // The watch lives on this pass's stack, and destroying a std::thread that is still
        // joinable ends the program.
        watch.thread.join();
    }
}

TEST_F(TeskProceduresTest, StopTuningProcedure) {
    // Without the tuning window nothing runs.
    sim.SetItem("TuningRegulatorCommand", 5);
    // Having nothing to stop counts as success, and the command cell keeps its 5.
    EXPECT_TRUE(device->StopTuningProcedure({}));
    EXPECT_EQ(sim.Item("TuningRegulatorCommand"), 5);

    // An enabled drive outside the procedure mode: disabled, put in the procedure mode, then stopped.
    owner.tuningVisible = true;
    device->m_hasSystemManager = false;
    devsim::DriveMachine* drive = sim.EnableDrive({});
    ASSERT_NE(drive, nullptr);
    drive->SetState(4);
    // Waits until polling has brought the new state and a valid mode into the read set, so that
    // the stop does not start from older values.
    ASSERT_TRUE(Pump([&] {
        const CParamDw& word = device->ReadSet().DeviceProfile.statusword;
        return word.IsValid() && Cia402StateFromStatusword(word.GetValue()) == 4 &&
               device->ReadSet().Movement.ModeOfOperation.IsValid();
    }));
    // Forgets the writes made so far; the lists below must then match exactly, one control word
    // and one mode.
    drive->ClearWrites();
    EXPECT_TRUE(device->StopTuningProcedure({}));
    EXPECT_EQ(drive->ControlWrites(), std::vector<uint16_t>{0});
    EXPECT_EQ(drive->ModeWrites(), std::vector<uint16_t>{0x81});
    EXPECT_EQ(sim.Item("TuningRegulatorCommand"), 0);

    // A refused stop write is reported.
    devsim::Fault fault;
    fault.kind = devsim::FaultKind::Exception;
    fault.address = *sim.ItemAddress("TuningRegulatorCommand");
    fault.count = -1;
    fault.function = 6;
    sim.InjectFault(fault);
    // The same fault is injected twice with a different function, so the stop is refused whether
    // it goes out as a single-register write (6) or a multiple one (16).
    fault.function = 16;
    sim.InjectFault(fault);
    // The procedure mode 0x81 sign-extended to 32 bits, which is -127 as a signed value.
    device->ReadSet().Movement.ModeOfOperation.SetValue(0xFFFFFF81u);
    prompts->answer(platform::IDOK);
    EXPECT_FALSE(device->StopTuningProcedure({}));
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Stop write error");
}

// Idle is a set of exact values, not a range: 5 lies between two idle values and 31 just above
// one, and both count as busy.
TEST_F(TeskProceduresTest, AvrIdleFollowsThePolledStatus) {
    device->m_deviceKind = CTesk::kKindAvr;
    struct Case {
        uint32_t status;
        bool idle;
    } cases[] = {{0, true}, {10, true}, {20, true}, {30, true}, {40, false}, {5, false}, {31, false}, {0x237, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status);
        sim.SetItem("statusword", c.status);
        const CParamDw& word = device->ReadSet().DeviceProfile.statusword;
        // The cell changes at once but the device's copy only with the next poll, so the case
        // waits for the copy to match.
        ASSERT_TRUE(Pump([&] { return word.IsValid() && word.GetValue() == c.status; }, 10s));
        EXPECT_EQ(device->IsAvrIdle(), c.idle);
    }
}

TEST(TeskSystemError, BoxCarriesTheSystemText) {
    auto prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope{prompts};
    prompts->answer(platform::IDOK);
    prompts->answer(platform::IDOK);
    // Set after the answers are queued and right before the call, because other library calls in
    // between could change errno.
    errno = ENOENT;
    CTesk::ShowLastSystemError({}, "Error opening file /x/Diff.txt", " (differences)");
    errno = EACCES;
    CTesk::ShowLastSystemError({}, "Cannot save", "", "Differences file");
    ASSERT_EQ(prompts->count(), 2u);
    const auto records = prompts->records();
    const auto& first = records[0].request;
    EXPECT_EQ(first.text, std::string("Error opening file /x/Diff.txt\n") + std::strerror(ENOENT) + " (differences)");
    EXPECT_EQ(first.caption, "Error");
    // The flags also carry the button choice, so only the icon bits are compared.
    EXPECT_EQ(first.flags & platform::MB_ICONMASK, platform::MB_ICONEXCLAMATION);
    const auto& second = records[1].request;
    EXPECT_EQ(second.text, std::string("Cannot save\n") + std::strerror(EACCES));
    EXPECT_EQ(second.caption, "Differences file");
}

TEST_F(TeskProceduresTest, StopPlcWithoutSystemManager) {
    device->m_hasSystemManager = false;
    sim.SetItem("vm_StatusRunStop", 0);
    EXPECT_TRUE(device->StopPlc());
    EXPECT_EQ(sim.Item("vm_CommandRunStop"), 0) << "a stopped program is left alone";

    // A program that stays in run: about seven reads in two seconds, then false.
    sim.SetItem("vm_StatusRunStop", 1);
    const uint16_t status = *sim.ItemAddress("vm_StatusRunStop");
    // Leaves only the next call's reads in the log for the count below; the bounds of 6 and 9
    // leave room for timing.
    sim.ClearRequests();
    EXPECT_FALSE(device->StopPlc());
    EXPECT_EQ(sim.Item("vm_CommandRunStop"), 1);
    int reads = 0;
    for (const auto& request : sim.Requests())
        if (request.function() == 3 && request.address() == status) ++reads;
    EXPECT_GE(reads, 6);
    EXPECT_LE(reads, 9);

    // The program stops after the stop has looked at its status once.
    sim.ClearRequests();
    // Waits for a status read in the freshly cleared log before changing the cell. Stopping
    // earlier would let StopPlc find the program already stopped, the case tested first.
    std::thread stopper([&] {
        // Bounds the wait, so that join returns even if no read ever comes.
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        auto looked = [&] {
            for (const auto& request : sim.Requests())
                if (request.function() == 3 && request.address() == status) return true;
            return false;
        };
        while (!looked() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
        sim.SetItem("vm_StatusRunStop", 0);
    });
    EXPECT_TRUE(device->StopPlc());
    stopper.join();
}

}  // namespace

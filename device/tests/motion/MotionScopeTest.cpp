// The one safe end of a procedure that moves the motor, on every path, against the simulated drive:
// what the end writes, in which order, once; the one procedure a device runs at a time.
#include <chrono>
#include <future>
#include <thread>

#include "device/motion/MotionScope.h"
#include "testsupport/TeskFixture.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace {

using namespace std::chrono_literals;

// Runs a procedure on the simulated drive, ends it in different ways and compares what reached the
// wire with the expected shutdown: reference 0, the system manager's end of movement if there is
// one, controlword 0, then the mode found at the start. StartProcedure builds the running state
// and clears the request log, so EndWrites sees what the end sent. RecordingEnds keeps what the
// owner was told. The tests cover each way of ending combined with refused steps, a second
// procedure begun too early, and ends raced from several threads.
constexpr int8_t kModeFound = 1, kProcedureMode = 3;
constexpr uint32_t kRoutine = 1001;  // the shipped description's inertia estimation
constexpr uint32_t kMoveEnd = devsim::SystemManagerMachine::kMoveEndCommand;

// A write the drive received, by cell.
struct CellWrite {
    std::string cell;
    uint32_t value;
    // Lets whole Writes lists be compared, so a missing, extra or reordered write fails a test as
    // much as a wrong value does.
    bool operator==(const CellWrite&) const = default;
};
std::ostream& operator<<(std::ostream& out, const CellWrite& write) { return out << write.cell << "=" << write.value; }
using Writes = std::vector<CellWrite>;

// What the owner port was told of each end.
struct ToldEnd {
    TeskPage page;
    MotionEnd reason;
    std::string error;
};

// Collects the end notices under a lock, because an end can run on a worker thread while the
// test's thread reads or clears the list.
class RecordingEnds : public testsupport::RecordingOwner {
public:
    void ProcedureEnded(TeskPage page, MotionEnd reason, const std::string& error) override {
        std::lock_guard lock(mutex);
        ends.push_back({page, reason, error});
    }
    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<ToldEnd> Ends() {
        std::lock_guard lock(mutex);
        return ends;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        ends.clear();
    }

private:
    std::mutex mutex;
    std::vector<ToldEnd> ends;
};

class MotionScopeTest : public TeskTest {
protected:
    void LoadSimulator() override {
        TeskTest::LoadSimulator();
        sim.SetItem("TestEnableHw", 1);
        // Display and requested mode start out equal and differ from kProcedureMode, so the
        // restored mode can be told apart from the one the procedure sets.
        sim.SetItem("ModeOfOperationDisplay", kModeFound);
        sim.SetItem("ModeOfOperation", kModeFound);
        drive = sim.EnableDrive({});
        ASSERT_NE(drive, nullptr);
        drive->SetState(1);
        manager = sim.EnableSystemManager();
        ASSERT_NE(manager, nullptr);
    }
    void SetUp() override {
        TeskTest::SetUp();
        // The end tells this owner; the fixture's own owner stays the device's.
        device.reset();
        MakeDevice(ends);
        ASSERT_EQ(Connect(), 0);
        // A procedure starts from these cells, so the test waits until polling has delivered a
        // first valid value for each.
        ASSERT_TRUE(Pump([&] {
            return device->ReadSet().DeviceProfile.statusword.IsValid() &&
                   device->ReadSet().Movement.ModeOfOperation.IsValid() &&
                   device->ReadSet().StepperMotor.DriveDynamicAlarm.IsValid();
        }));
        device->SystemManager().SetStatusWaitLimit(10000);
        prompts->clear();
    }
    void TearDown() override {
        // The routine's thread works on the device, so it has to return before the base class
        // tears the fixture down.
        if (routine.valid()) routine.wait();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
        TeskTest::TearDown();
    }

    // A procedure as a page runs one: the scope first, then mode, reference, enable and, with a
    // system manager, a routine that runs until it is ended.
    std::shared_ptr<CMotionScope> StartProcedure(bool systemManager) {
        // Set by hand, so that one simulated drive serves for both kinds of device.
        device->m_hasSystemManager = systemManager;
        std::string error;
        auto scope = CMotionScope::Begin(*device, TeskPage::Other, &error);
        EXPECT_NE(scope, nullptr) << error;
        if (!scope) return nullptr;
        uint32_t display = 0;
        EXPECT_EQ(device->ReadValue("ModeOfOperationDisplay", &display), 0);
        // The scope gets the mode the drive displays before the procedure mode is written below;
        // read any later, it would be told to restore the procedure's own mode.
        scope->SetModeFound(static_cast<int8_t>(display));
        scope->SetSystemManager(systemManager);
        EXPECT_EQ(device->SetModeOfOperation({}, kProcedureMode, true), 0);
        scope->SetReferenceWritten();
        EXPECT_EQ(device->WriteValue("RefSelector", 2), 0);
        EXPECT_EQ(device->EnableOperation(), 0);
        if (systemManager) {
            devsim::SystemCommandScript endless;
            // The script has no end of its own; the routine goes on until something ends it.
            endless.durationMs = -1;
            manager->SetScript(kRoutine, endless);
            // Whatever an earlier round left running or logged is dropped, since the wait below
            // expects the command list to hold kRoutine and nothing else.
            manager->EndRunning();
            manager->ClearWrites();
            // Execute blocks until the routine is over, so it gets its own thread and its result
            // is collected after the end.
            routine = std::async(std::launch::async, [this] {
                return device->SystemManager().Execute("SYS_CV_TN_STIMATORE_J", true, 0, true, nullptr);
            });
            // Without this wait the end could come before the routine's command reached the drive,
            // and there would be nothing running to cancel.
            EXPECT_TRUE(WaitFor([&] {
                return manager->Commands() == std::vector<uint32_t>{kRoutine} && manager->Running() == kRoutine;
            }));
        }
        // The start wrote RefSelector and ModeOfOperation too; left in the log, those writes would
        // be taken for the end's.
        sim.ClearRequests();
        return scope;
    }

    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            // The limit runs on the real clock and is tested after the condition, so a condition
            // that already holds succeeds whatever the limit.
            if (std::chrono::steady_clock::now() - start > limit) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Every write to the cells the end touches, from the wire, in order.
    Writes EndWrites() const {
        const std::map<uint16_t, std::string> cells = {
            {*sim.ItemAddress("RefSelector"), "RefSelector"},
            {*sim.ItemAddress("SystemManagerCommand"), "SystemManagerCommand"},
            {*sim.ItemAddress("controlword"), "controlword"},
            {*sim.ItemAddress("ModeOfOperation"), "ModeOfOperation"}};
        Writes out;
        for (const devsim::WireRequest& request : sim.Requests()) {
            const auto& f = request.frame;
            uint32_t value = 0;
            // A single-register write carries its value in bytes 4 and 5, high byte first: 0x03
            // 0xE9 gives 1001. A multiple-register write has the register count and byte count in
            // between, so its first value sits in bytes 7 and 8. Only that first register is
            // decoded. Other functions, such as reads, are skipped.
            if (request.function() == 6 && f.size() >= 6) {
                value = static_cast<uint32_t>(f[4] << 8 | f[5]);
            } else if (request.function() == 16 && f.size() >= 9) {
                value = static_cast<uint32_t>(f[7] << 8 | f[8]);
            } else {
                continue;
            }
            // Requests are logged whether or not the drive accepts them, so a refused write still
            // shows up here.
            const auto found = cells.find(request.address());
            if (found != cells.end()) out.push_back({found->second, value});
        }
        return out;
    }
    void RefuseWrites(const char* cell) {
        // Both write functions are refused, so the cell fails whichever of them the device uses.
        for (int function : {6, 16}) {
            devsim::Fault fault;
            fault.kind = devsim::FaultKind::Exception;
            fault.function = function;
            fault.address = *sim.ItemAddress(cell);
            fault.exceptionCode = 4;
            fault.count = -1;
            sim.InjectFault(fault);
        }
    }

    RecordingEnds ends;
    devsim::DriveMachine* drive = nullptr;
    devsim::SystemManagerMachine* manager = nullptr;
    std::future<int> routine;
};

// LostLink and Disconnect never call End on the scope; the device has to find the running
// procedure and end it itself. Destructor just drops the last reference.
enum class Path { Done, FailedCommand, Stop, WindowClosed, Destructor, LostLink, Disconnect };
// Names the step of the end that is made to fail. With DisplayStays the mode write is accepted,
// but the displayed mode never changes.
enum class Refusal { None, Reference, MoveEnd, Controlword, DisplayStays };

struct EndCase {
    const char* name;
    Path path;
    Refusal refusal;
    const char* reason;  // as the owner is told
    int result;          // End's: the first step that failed
};

// The result is that of the end, not of the procedure: a failed command still gives 0, because the
// shutdown after it succeeds.
const EndCase kEndCases[] = {
    {"done", Path::Done, Refusal::None, "done", 0},
    {"failed command", Path::FailedCommand, Refusal::None, "failed", 0},
    {"stop from a worker", Path::Stop, Refusal::None, "stopped", 0},
    {"window closed", Path::WindowClosed, Refusal::None, "window closed", 0},
    {"destructor", Path::Destructor, Refusal::None, "destroyed", 0},
    {"lost link", Path::LostLink, Refusal::None, "link lost", 0},
    {"disconnect", Path::Disconnect, Refusal::None, "disconnected", 0},
    {"refused reference", Path::Done, Refusal::Reference, "done", CMotionScope::kReferenceFailed},
    {"refused end of movement", Path::Done, Refusal::MoveEnd, "done", CMotionScope::kMoveEndFailed},
    {"refused controlword", Path::Done, Refusal::Controlword, "done", CMotionScope::kDisableFailed},
    {"display never follows", Path::Done, Refusal::DisplayStays, "done", CMotionScope::kModeFailed},
};

// Eleven cases with and eleven without a system manager run on one device and one simulator, so
// each round first restores what the one before may have changed.
TEST_F(MotionScopeTest, EveryPathEndsOnceInOrderWithAndWithoutSystemManager) {
    for (const bool withManager : {true, false}) {
        for (const EndCase& c : kEndCases) {
            SCOPED_TRACE(strprintf("%s, %s system manager", c.name, withManager ? "with" : "without"));
            // The lost-link and disconnect rounds leave the device unconnected, and the next round
            // needs it again.
            if (!device->CommWindow() || device->IsOffline() || !device->m_identified) {
                ASSERT_EQ(Connect(), 0);
            }
            drive->SetOptions({});
            drive->SetState(1);
            sim.ClearFaults();
            // Set again each round, because the refused end of movement replaces this script with
            // one that fails.
            manager->SetScript(kMoveEnd, [] {
                devsim::SystemCommandScript end;
                end.endsRunning = true;
                return end;
            }());
            ends.Clear();

            std::shared_ptr<CMotionScope> scope = StartProcedure(withManager);
            ASSERT_NE(scope, nullptr);
            // Without a system manager no end of movement is sent, so there is nothing to refuse
            // and the end succeeds.
            const int expected = c.refusal == Refusal::MoveEnd && !withManager ? 0 : c.result;
            // The refusals are put in place after the start, which itself writes RefSelector and
            // would otherwise fail before there is anything to end.
            switch (c.refusal) {
            case Refusal::None: break;
            case Refusal::Reference: RefuseWrites("RefSelector"); break;
            case Refusal::MoveEnd: {
                devsim::SystemCommandScript refused;
                refused.exception = 4;
                manager->SetScript(kMoveEnd, refused);
                break;
            }
            case Refusal::Controlword: RefuseWrites("controlword"); break;
            case Refusal::DisplayStays: {
                devsim::DriveOptions stuck;
                stuck.modeDelayMs = -1;
                drive->SetOptions(stuck);
                break;
            }
            }

            // Watches the scope without owning it, to show later that nothing else still holds it.
            std::weak_ptr<CMotionScope> watch = scope;
            switch (c.path) {
            case Path::Done: EXPECT_EQ(scope->End(MotionEnd::Done), expected); break;
            case Path::FailedCommand:
                // The procedure's own command is refused; it ends as failed.
                RefuseWrites("TuningRegulatorCommand");
                // This cell is not among those EndWrites looks at, so the refused command does not
                // disturb the comparison.
                EXPECT_NE(device->WriteValue("TuningRegulatorCommand", 1), 0);
                sim.ClearFaults();
                EXPECT_EQ(scope->End(MotionEnd::Failed), expected);
                break;
            case Path::Stop:
                // The end runs on another thread while this one waits for its result, which must
                // match an end called directly.
                EXPECT_EQ(std::async(std::launch::async, [&] { return scope->End(MotionEnd::Stopped); }).get(),
                          expected);
                break;
            case Path::WindowClosed: EXPECT_EQ(scope->End(MotionEnd::WindowClosed), expected); break;
            case Path::Destructor: scope.reset(); break;
            case Path::LostLink:
                // The answer has to be queued before the connection is reported lost, since that
                // call brings up the prompt.
                prompts->answer(platform::kConnectClose);
                device->OnConnectionLost(true);
                // Closing leaves the polling paused for the program's end; this test goes on.
                device->ResumeBackgroundPolling();
                break;
            case Path::Disconnect: device->Disconnect(false); break;
            }
            // Empty on the destructor path alone. On the lost-link and disconnect paths, Ended
            // shows that the device finished the scope although the test still holds it.
            if (scope) {
                EXPECT_TRUE(scope->Ended());
                // Every later path finds the end done.
                EXPECT_EQ(scope->End(MotionEnd::Destroyed), expected);
                scope.reset();
            }
            EXPECT_TRUE(watch.expired());
            EXPECT_FALSE(device->ProcedureRunning());
            // Valid only in rounds with a system manager. Taking the result also empties the
            // future, so the next round does not find an old one.
            if (routine.valid()) {
                EXPECT_EQ(routine.get(), CSystemManager::kCancelled) << "the routine gave way";
            }

            // The list is the same for each refusal: after a step fails, the remaining steps are
            // still sent, so a refused reference does not keep controlword 0 from the drive.
            Writes want = {{"RefSelector", 0}};
            if (withManager) want.push_back({"SystemManagerCommand", kMoveEnd});
            want.push_back({"controlword", 0});
            want.push_back({"ModeOfOperation", static_cast<uint32_t>(kModeFound)});
            EXPECT_EQ(EndWrites(), want);
            const std::vector<ToldEnd> told = ends.Ends();
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].page, TeskPage::Other);
            EXPECT_STREQ(motionEndName(told[0].reason), c.reason);
            if (expected != 0) {
                EXPECT_FALSE(told[0].error.empty()) << "the failure is told";
                // Later reads may have replaced the text already on the lost-link and disconnect paths.
                if (c.path != Path::LostLink && c.path != Path::Disconnect) {
                    // The device's last error must contain the text the owner was told, so both
                    // report the same failure.
                    EXPECT_EQ(device->LastErrorCode(), CTesk::kEndFailed);
                    EXPECT_NE(device->LastErrorText().find(told[0].error), std::string::npos);
                }
            } else {
                EXPECT_EQ(told[0].error, "") << "nothing failed";
            }
            // A refused controlword never takes effect, so the drive's state is not checked in
            // that case.
            if (c.refusal != Refusal::Controlword) {
                EXPECT_NE(drive->State(), 4) << "the drive is left disabled";
            }
            // A reconnect at the top of the loop comes before the clearing there, so faults and
            // options must not outlive their round.
            sim.ClearFaults();
            drive->SetOptions({});
        }
    }
}

TEST_F(MotionScopeTest, OneProcedureAtATime) {
    std::shared_ptr<CMotionScope> first = StartProcedure(false);
    ASSERT_NE(first, nullptr);
    std::string error;
    // The second Begin returns null and fills in the text; it neither waits nor ends the first
    // procedure.
    EXPECT_EQ(CMotionScope::Begin(*device, TeskPage::Other, &error), nullptr);
    EXPECT_EQ(error, "A procedure is still running on this drive.");

    // Refused while the end has not finished: a display that never follows keeps it going.
    devsim::DriveOptions stuck;
    stuck.modeDelayMs = -1;
    drive->SetOptions(stuck);
    auto ending = std::async(std::launch::async, [&] { return first->End(MotionEnd::Stopped); });
    // The first mode write is the procedure's, the second the end's. Once both are there, the end
    // is in its last step, waiting for a display that never follows.
    ASSERT_TRUE(WaitFor([&] { return drive->ModeWrites().size() >= 2; }));
    // Emptied so that the text checked next must come from the new refusal.
    error.clear();
    EXPECT_EQ(CMotionScope::Begin(*device, TeskPage::Other, &error), nullptr);
    EXPECT_EQ(error, "A procedure is still running on this drive.");
    EXPECT_EQ(ending.get(), CMotionScope::kModeFailed);
    drive->SetOptions({});

    // The first scope still exists here, so it is the finished end that frees the device, not the
    // scope's destruction, and a failed end frees it too.
    auto second = CMotionScope::Begin(*device, TeskPage::Other, &error);
    EXPECT_NE(second, nullptr) << "the next procedure starts once the end finished";
}

// Ends raced from the test's thread, a worker and the lost-link path: one end, one set of writes.
TEST_F(MotionScopeTest, RacedEndsRunOnce) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (device->IsOffline() || !device->m_identified) {
            ASSERT_EQ(Connect(), 0);
        }
        drive->SetState(1);
        ends.Clear();
        std::shared_ptr<CMotionScope> scope = StartProcedure(true);
        ASSERT_NE(scope, nullptr);
        std::promise<void> go;
        // Each thread waits on its own copy of the shared future, so all are released together and
        // any of the three ends may come first.
        std::shared_future<void> start = go.get_future().share();
        auto worker = std::async(std::launch::async, [&, start] {
            start.wait();
            return scope->End(MotionEnd::Stopped);
        });
        auto lost = std::async(std::launch::async, [&, start] {
            start.wait();
            // Goes through the device, without the scope pointer, as an end that comes from the
            // connection does.
            device->EndProcedure(MotionEnd::LinkLost);
        });
        go.set_value();
        const int own = scope->End(MotionEnd::WindowClosed);
        // Whichever call does the work, the others get its result instead of running the steps
        // again.
        EXPECT_EQ(worker.get(), own);
        lost.get();
        // The worker uses this pointer by reference, so it is cleared only after both threads have
        // returned.
        scope.reset();
        EXPECT_EQ(routine.get(), CSystemManager::kCancelled);
        // The reason is left unchecked, because it depends on which thread won; the count and the
        // writes must not.
        EXPECT_EQ(ends.Ends().size(), 1u);
        EXPECT_EQ(EndWrites(), (Writes{{"RefSelector", 0},
                                       {"SystemManagerCommand", kMoveEnd},
                                       {"controlword", 0},
                                       {"ModeOfOperation", static_cast<uint32_t>(kModeFound)}}));
    }
}

}  // namespace

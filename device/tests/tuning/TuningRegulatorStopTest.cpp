// The watcher of a procedure the drive runs on its own ("TuningRegulatorCommand"), on the manual
// clock: the drive's end in time goes on; a wait that runs out or a command that cannot be read ends
// the procedure safely (command 0, the drive disabled, the mode back) before the page hears of it.
#include <chrono>
#include <string>
#include <vector>

#include "testsupport/TeskFixture.h"
#include "tools/devsim/DriveMachine.h"

namespace {

using namespace std::chrono_literals;

// Tests here work on a connected device and a simulated drive; trc holds the address of the
// command item, so that requests for it can be picked out of the traffic.
class TuningRegulatorStopTest : public TeskTest {
protected:
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        prompts->clear();
        device->m_hasSystemManager = false;
        drive = sim.EnableDrive({});
        ASSERT_NE(drive, nullptr);
        trc = *sim.ItemAddress("TuningRegulatorCommand");
    }
    void TearDown() override {
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
        TeskTest::TearDown();
    }

    // The drive enabled in the procedure mode, running procedure 1, with mode 1 saved before.
    void StartProcedure() {
        // The state is set in the simulated drive and reaches the device through a reading of the
        // statusword, so it has to show up in the read set before the mode is saved. Validity is
        // tested first, since a value not yet read says nothing about the drive.
        drive->SetState(4);
        ASSERT_TRUE(Until([&] {
            const CParamDw& word = device->ReadSet().DeviceProfile.statusword;
            return word.IsValid() && Cia402StateFromStatusword(word.GetValue()) == 4;
        }));
        // SaveModeOfOperation is expected to return the mode held in the read set, so 1 is placed
        // there as a valid value. It is also the mode that has to be written back at the end.
        device->ReadSet().Movement.ModeOfOperation.SetValue(1);
        device->ReadSet().Movement.ModeOfOperation.SetStatus(kStatusValid);
        ASSERT_EQ(device->SaveModeOfOperation({}), 1);
        sim.SetItem("TuningRegulatorCommand", 1);
        // The setup's own traffic is dropped last, so that the counts of reads and writes start at
        // zero for each case and the control words recorded are the watcher's.
        drive->ClearWrites();
        sim.ClearRequests();
    }
    size_t CommandReads() {
        size_t n = 0;
        // Function 3 reads holding registers. A block starting at another address is not counted,
        // even if it covers the command.
        for (const auto& request : sim.Requests())
            if (request.function() == 3 && request.address() == trc) ++n;
        return n;
    }
    size_t CommandWrites() {
        size_t n = 0;
        // Function 6 writes one register and 16 writes several; either would reach the procedure.
        for (const auto& request : sim.Requests())
            if ((request.function() == 6 || request.function() == 16) && request.address() == trc) ++n;
        return n;
    }
    // The loop only wakes for its own messages: what the watcher does on the wire is looked at
    // between short turns of it.
    bool Until(const std::function<bool()>& done) {
        // The bound is real time, apart from the manual clock, so a watcher that hangs fails the
        // test instead of blocking it.
        const auto bound = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > bound) return false;
            Pump(done, 2ms);
        }
        return true;
    }
    // Lets the watcher make its next read, then moves the clock on.
    void ReadThenAdvance(size_t reads, std::chrono::milliseconds by) {
        ASSERT_TRUE(Until([&] { return CommandReads() >= reads; })) << reads;
        clock.Advance(by);
    }

    // The watch holds a pointer to this clock. It is not set back between cases, so elapsed time
    // is measured from a start taken in each.
    platform::ManualClock clock{0};
    devsim::DriveMachine* drive = nullptr;
    uint16_t trc = 0;
};

struct StopCase {
    const char* name;
    int zeroAtMs;     // the drive ends the procedure then (-1: never)
    int readErrorAt;  // this read (1-based) is refused (0: none)
    bool scope;       // the page holds the procedure's scope
    // True when the watcher itself has to write the 0 and disable the drive, false when it finds a
    // 0 already there.
    bool safeEnd;
};

TEST_F(TuningRegulatorStopTest, EndsInTimeOrSafely) {
    const StopCase cases[] = {
        {"0 at 9.9 s goes on", 9900, 0, true, false},        {"0 at once", 0, 0, false, false},
        {"still running at 10 s, scope", -1, 0, true, true}, {"still running at 10 s, no scope", -1, 0, false, true},
        {"read error at the first read", -1, 1, true, true}, {"read error after three reads", -1, 4, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartProcedure());
        if (c.zeroAtMs == 0) sim.SetItem("TuningRegulatorCommand", 0);
        std::vector<std::pair<platform::UINT, platform::WPARAM>> posted;
        platform::FunctionTarget page([&](platform::UINT message, platform::WPARAM w, platform::LPARAM) {
            posted.emplace_back(message, w);
            return platform::LRESULT{0};
        });
        CTesk::TuningStopWatch watch;
        watch.page = page.handle();
        watch.clock = &clock;
        watch.procedure = "auto tune";
        if (c.scope) {
            watch.scope = CMotionScope::Begin(*device, TeskPage::Other);
            ASSERT_NE(watch.scope, nullptr);
            watch.scope->SetModeFound(1);
        }
        devsim::Fault fault;
        if (c.readErrorAt > 0) {
            fault.kind = devsim::FaultKind::Exception;
            // The fault covers only reads of the command's address, so the writes of the safe end
            // still get through.
            fault.function = 3;
            fault.address = trc;
            fault.count = -1;
        }
        const uint64_t start = clock.NowMs();
        device->StartTuningStopWatch(watch);
        // One read every 500 ms from 0 to 10 s, the last on the bound itself.
        for (int read = 1; read <= 21; ++read) {
            // For readErrorAt 4 the fault goes in while the clock stands at 1000 ms, after three
            // good reads; the advance to 1500 ms then brings the refused one.
            if (read == c.readErrorAt) sim.InjectFault(fault);
            if (read > 1) {
                const uint64_t from = start + 500 * (read - 2), to = from + 500;
                // With zeroAtMs 9900 this holds at read 21, where from is 9500 and to 10000 after
                // the start: 400 ms pass, the command becomes 0, and the remaining 100 ms bring
                // the read that finds it.
                if (c.zeroAtMs > 0 && start + c.zeroAtMs > from && start + c.zeroAtMs <= to) {
                    clock.Advance(std::chrono::milliseconds(start + c.zeroAtMs - from));
                    sim.SetItem("TuningRegulatorCommand", 0);
                }
                clock.Advance(std::chrono::milliseconds(to - clock.NowMs()));
            }
            // A watcher that has ended makes no more reads, so its end must finish this wait too.
            ASSERT_TRUE(Until([&] { return CommandReads() >= static_cast<size_t>(read) || !watch.waiting; }));
            if (!watch.waiting) break;
        }
        ASSERT_TRUE(Until([&] { return !watch.waiting; }));
        // More turns of the loop let the message arrive and would also show a second one, as
        // exactly one is allowed.
        Pump([] { return false; }, 50ms);
        watch.thread.join();
        sim.ClearFaults();

        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].first, CTesk::kTuningEndMessage);
        EXPECT_EQ(posted[0].second, c.safeEnd ? CTesk::kTuningEndNoVerdict : 0u);
        EXPECT_FALSE(device->ModeSaved());
        EXPECT_EQ(drive->ModeWrites().back(), 1) << "mode back";
        if (c.safeEnd) {
            EXPECT_EQ(watch.failure, "Time out waiting for the end of auto tune; the drive has been disabled");
            EXPECT_EQ(sim.Item("TuningRegulatorCommand"), 0);
            ASSERT_FALSE(drive->ControlWrites().empty());
            EXPECT_EQ(drive->ControlWrites().front(), 0);
            EXPECT_NE(drive->State(), 4);
            // A read error and a wait that ran out share the failure text; detail marks the read
            // error.
            if (c.readErrorAt > 0)
                EXPECT_EQ(watch.detail, CTesk::kTuningStopReadError);
            else
                EXPECT_EQ(clock.NowMs() - start, 10000u);
        } else {
            EXPECT_EQ(watch.failure, "");
            EXPECT_EQ(CommandWrites(), 0u) << "nothing more sent to a procedure the drive ended";
            EXPECT_EQ(drive->ControlWrites(), std::vector<uint16_t>{});
        }
        if (c.scope) {
            // After a normal end the scope is still open and is left to its holder; a safe end has
            // already closed it.
            EXPECT_EQ(watch.scope->Ended(), c.safeEnd);
            watch.scope->End(MotionEnd::Done);
        }
        EXPECT_FALSE(device->ProcedureRunning());
    }
}

TEST_F(TuningRegulatorStopTest, AnAbandonedWaitSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartProcedure());
    std::vector<platform::UINT> posted;
    platform::FunctionTarget page([&](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        posted.push_back(message);
        return platform::LRESULT{0};
    });
    CTesk::TuningStopWatch watch;
    watch.page = page.handle();
    watch.clock = &clock;
    device->StartTuningStopWatch(watch);
    ReadThenAdvance(1, 500ms);
    ReadThenAdvance(2, 100ms);
    // The clock stands at 600 ms, between the read at 500 and the one due at 1000, so the wait is
    // given up halfway while the procedure still runs.
    watch.keepWaiting = false;
    ASSERT_TRUE(Until([&] { return !watch.waiting; }));
    Pump([] { return false; }, 50ms);
    watch.thread.join();
    EXPECT_EQ(posted, std::vector<platform::UINT>{});
    EXPECT_EQ(CommandWrites(), 0u);
    EXPECT_EQ(drive->ControlWrites(), std::vector<uint16_t>{});
    EXPECT_EQ(watch.failure, "");
}

}  // namespace

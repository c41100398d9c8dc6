// Named system-manager commands run by the device object's executor against the simulated drive's
// system manager: ends, busy drives, severities, time-outs, the watchdog, the safe state and forcing.
#include <chrono>
#include <thread>

#include "testsupport/TeskFixture.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace {

using namespace std::chrono_literals;
using devsim::SystemCommandScript;
using Clock = std::chrono::steady_clock;
// Scripts put this word ahead of a specific code, as in {kCommandError, 1}. The message text then
// comes from the second word, while an error's result is this word itself.
constexpr uint32_t kCommandError = CSystemManager::kCommandError;

// Runs the safe-state procedure of a SysSafePlc prompt the way the dialog does (a step a second, here
// at once), records what each prompt offered, and answers the rest from a script.
class SafeStatePrompt : public platform::PromptHandler {
public:
    // The lock is held for the whole procedure, steps included, and std::mutex is not recursive.
    // Calling Kinds() or this handler again from inside a step would therefore block.
    int prompt(const platform::PromptRequest& request) override {
        std::lock_guard lock(mutex);
        records.push_back(request);
        if (request.kind == platform::PromptKind::SysSafePlc && safeStateAnswer == platform::kSafeStateReached) {
            // Ten steps bound a procedure that stays in progress, so a wrong script ends in an
            // abort instead of hanging the test.
            for (int i = 0; i < 10; ++i) {
                std::string error;
                const int step = request.safeState.step(error);
                // Recorded before the value is judged, so the list also holds the step that ended
                // the loop. Replies 14, 14, 0 leave all three in steps.
                steps.push_back(step);
                if (step == platform::SafeStateProcedure::kReached) return platform::kSafeStateReached;
                if (step != platform::SafeStateProcedure::kInProgress) break;
            }
            return platform::kSafeStateAbort;
        }
        // Any other configured answer, such as force or abort, is returned without running a
        // single step, so the procedure sends nothing to the drive.
        if (request.kind == platform::PromptKind::SysSafePlc) return safeStateAnswer;
        // Safe-state prompts never take from answers. The list serves the other kinds in the order
        // they arrive, and once it is empty the platform default applies.
        if (answers.empty()) return platform::defaultAnswer(request);
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<platform::PromptKind> Kinds() {
        std::lock_guard lock(mutex);
        std::vector<platform::PromptKind> out;
        for (const auto& r : records) out.push_back(r.kind);
        return out;
    }
    // Guards against a prompt arriving on another thread. The tests read records and steps
    // directly without it, which is fine only once Execute has returned.
    std::mutex mutex;
    std::vector<platform::PromptRequest> records;
    std::vector<int> steps;
    std::vector<int> answers;
    int safeStateAnswer = platform::kSafeStateReached;
};

// Connects a device to a simulated drive that has a system manager attached. Tests script how each
// command ends, run it through Manager(), then compare the results, the prompts raised and the
// writes the machine recorded.
class SystemManagerRunTest : public TeskTest {
protected:
    void LoadSimulator() override {
        TeskTest::LoadSimulator();
        machine = std::make_shared<devsim::SystemManagerMachine>();
        // A fatal assertion only leaves the function it stands in. The machine has to exist before
        // SetUp goes on, because SetUp uses it right after connecting.
        ASSERT_TRUE(machine->Attach(sim));
    }
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(device->m_hasSystemManager);
        ASSERT_TRUE(Manager().hasSystemManager);
        // Drops whatever was written while connecting, so that tests can compare the complete
        // command list, for example exactly {1} after one save.
        machine->ClearWrites();
    }
    void TearDown() override {
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
        TeskTest::TearDown();
    }
    // Looked up through device on each call, so it must not be used once device has been reset.
    CSystemManager& Manager() { return device->SystemManager(); }
    uint32_t Value(const char* name) { return Manager().GetCommandValue(name); }
    void Script(const char* name, const SystemCommandScript& script) { machine->SetScript(Value(name), script); }
    // Each inner list holds the error words of one run: {{kCommandError, 14}, {0}} fails the first
    // run with 14 and completes the second. A duration of -1 leaves the command running until
    // something else ends it.
    static SystemCommandScript Ending(std::vector<std::vector<uint32_t>> runs, int durationMs = 50) {
        SystemCommandScript script;
        script.durationMs = durationMs;
        script.runs = std::move(runs);
        return script;
    }

    std::shared_ptr<devsim::SystemManagerMachine> machine;
};

TEST_F(SystemManagerRunTest, DoneUnknownAndWithoutSystemManager) {
    std::string message;
    EXPECT_EQ(Manager().Execute("SYS_CV_EE_SAVE_USER", false, 0, true, &message), 0);
    EXPECT_EQ(machine->Commands(), std::vector<uint32_t>{1});

    // The answer is queued first because the prompt is raised, and must be answered, inside the
    // Execute call.
    prompts->answer(platform::IDOK);
    EXPECT_EQ(Manager().Execute("SYS_CV_NOPE", false, 0, false, &message), CSystemManager::kUnknownCommand);
    EXPECT_EQ(message, "System manager: unknown command 'SYS_CV_NOPE'");
    // One record covers both calls: the successful save before it raised no dialog.
    ASSERT_EQ(prompts->records().size(), 1u);
    EXPECT_EQ(prompts->records()[0].request.caption, "System Error");

    // Without a system manager the command counts as done: the result is 0 and nothing is written.
    // The earlier save has to be cleared first, or its 1 would still be in the list.
    Manager().hasSystemManager = false;
    machine->ClearWrites();
    EXPECT_EQ(Manager().Execute("SYS_CV_EE_SAVE_USER", false, 0, false, nullptr), 0);
    EXPECT_TRUE(machine->Commands().empty());
}

TEST_F(SystemManagerRunTest, SeveritiesOfTheDrivesErrors) {
    // The severity of the drive's code decides the outcome. Code 30 behind kCommandError is a
    // warning and gives 0, code 1 is an error and gives kCommandError, and a lone unlisted 77 is
    // returned as it is, shown also as 0x4d.
    struct Case {
        const char* what;
        std::vector<uint32_t> errors;
        int result;
        const char* caption;  // null: no dialog
        std::string text;
    } cases[] = {
        {"warning", {kCommandError, 30}, 0, "System warning", "Parameters saved with warnings"},
        {"message", {31}, 0, "System message", "Command completed"},
        {"error",
         {kCommandError, 1},
         static_cast<int>(kCommandError),
         "System Error",
         "Command not allowed while the drive is enabled"},
        {"not in the table", {77}, 77, "System Error", "Unknown error 77(0x4d)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one prompt recorder and one command, so old records must go before
        // exactly one is expected, and each case sets its own script.
        prompts->clear();
        prompts->answer(platform::IDOK);
        Script("SYS_CV_EE_SAVE_USER", Ending({c.errors}));
        std::string message;
        EXPECT_EQ(Manager().Execute("SYS_CV_EE_SAVE_USER", false, 0, false, &message), c.result);
        EXPECT_EQ(message, c.text);
        ASSERT_EQ(prompts->records().size(), 1u);
        EXPECT_EQ(prompts->records()[0].request.caption, c.caption);
        EXPECT_EQ(prompts->records()[0].request.text, c.text);
    }
}

TEST_F(SystemManagerRunTest, BusyDriveNamesTheRunningCommand) {
    Script("SYS_CV_RUN_PLC", Ending({}, -1));
    // Written straight to the drive, past the manager, so the manager has to learn from the drive
    // which command is running.
    ASSERT_EQ(device->WriteValue("SystemManagerCommand", Value("SYS_CV_RUN_PLC")), 0);
    std::string text, detail;
    int severity = 0;
    uint32_t timeout = 0;
    // The result is the number of the command that is running, 20, not that of the requested one,
    // 1. The detail text names both.
    EXPECT_EQ(Manager().ExecuteCommand("SYS_CV_EE_SAVE_USER", false, &timeout, &text, &detail, &severity, nullptr), 20);
    EXPECT_EQ(text, "The drive is busy in executing the command:\r\n20 : Run the PLC program");
    EXPECT_EQ(detail, "Command: 1 : Save parameters in permanent memory\r\nRunning command: 20 : Run the PLC program");
    EXPECT_EQ(severity, 2);
}

TEST_F(SystemManagerRunTest, TimeOuts) {
    // A short time-out is raised in the worker: a command of a second still ends in time.
    Script("SYS_CV_EE_SAVE_USER", Ending({{0}}, 1000));
    std::string message;
    EXPECT_EQ(Manager().Execute("SYS_CV_EE_SAVE_USER", false, 50, true, &message), 0);

    // A status never reached is no success.
    Manager().SetStatusWaitLimit(1500);
    // The command itself ends at once without error, but the script sets no final status. The call
    // therefore waits until the 1500 ms limit and reports no answer.
    Script("SYS_CV_EE_RESTORE", Ending({{0}}, 0));
    std::string text;
    uint32_t timeout = 0;
    EXPECT_EQ(Manager().ExecuteCommand("SYS_CV_EE_RESTORE", true, &timeout, &text, nullptr, nullptr, nullptr),
              CSystemManager::kNoAnswer);
    EXPECT_EQ(text, "Drive doesn't respond, [timeout]");

    // The status reached ends the wait.
    SystemCommandScript reaching = Ending({{0}}, 300);
    // Status 2 comes with the end of the command after 300 ms, well inside the 1500 ms limit set
    // above.
    reaching.finalStatus = 2;
    Script("SYS_CV_EE_RESTORE", reaching);
    // Passed by pointer, so the second call starts again from 0 whatever the first one left there.
    timeout = 0;
    EXPECT_EQ(Manager().ExecuteCommand("SYS_CV_EE_RESTORE", true, &timeout, &text, nullptr, nullptr, nullptr), 0);
}

TEST_F(SystemManagerRunTest, WatchdogFedEverySecond) {
    Script("SYS_CV_TN_MANUAL_VELOCITY", Ending({{0}}, -1));
    SystemCommandScript watched = Ending({{0}}, -1);
    watched.watchdog = true;
    Script("SYS_CV_TN_MANUAL_VELOCITY", watched);
    // Execute returns 0 although the scripted command never ends by itself; it is still running
    // when the feeds are counted below.
    EXPECT_EQ(Manager().Execute("SYS_CV_TN_MANUAL_VELOCITY", true, 0, true, nullptr), 0);
    // Recounts the recorded writes on every poll. The std::string makes this a comparison of text
    // rather than of pointers.
    auto feedCount = [&] {
        size_t n = 0;
        for (const auto& write : machine->Writes()) n += write.cell == std::string("ResetWatchDogTimeOut");
        return n;
    };
    // Three feeds take three seconds of the worker's own rhythm.
    ASSERT_TRUE(PollFor([&] { return feedCount() >= 3; }));
    EXPECT_FALSE(machine->WatchdogExpired());
    EXPECT_EQ(machine->Running(), Value("SYS_CV_TN_MANUAL_VELOCITY"));
    std::vector<Clock::time_point> feeds;
    for (const auto& write : machine->Writes())
        if (write.cell == std::string("ResetWatchDogTimeOut")) {
            // A feed carries the number of the command it keeps alive, not just any value.
            EXPECT_EQ(write.value, Value("SYS_CV_TN_MANUAL_VELOCITY"));
            feeds.push_back(write.time);
        }
    // With fewer than two feeds the loop below would have no gap to check and would pass without
    // testing anything.
    ASSERT_GE(feeds.size(), 3u);
    for (size_t i = 1; i < feeds.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(feeds[i] - feeds[i - 1]).count();
        // The window allows for scheduling around a one-second rhythm: feeds at 0, 1000 and 2050
        // ms give gaps of 1000 and 1050, both accepted. A doubled or a skipped feed falls outside
        // it.
        EXPECT_GE(gap, 900);
        EXPECT_LE(gap, 1600);
    }
    // Without the worker nobody feeds it: the drive stops the command.
    device->Disconnect(false);
    EXPECT_FALSE(Manager().WorkerRunning());
    EXPECT_TRUE(PollFor([&] { return machine->WatchdogExpired(); }));
}

TEST_F(SystemManagerRunTest, StoppingDuringARequestFailsItAtOnce) {
    // The command never ends by itself, so the waiting caller can only return through the stop or
    // its own time-out.
    Script("SYS_CV_EE_SAVE_USER", Ending({{0}}, -1));
    // Disconnecting comes first because that pass can reconnect for the next one. After the
    // destroying pass there is no device left to use.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disconnected");
        int result = 0;
        Clock::duration took{};
        // Taken before the thread starts, so that the thread does not read the device pointer
        // while this thread resets it.
        CSystemManager& manager = Manager();
        std::thread caller([&] {
            const auto start = Clock::now();
            result = manager.Execute("SYS_CV_EE_SAVE_USER", false, 10000, true, nullptr);
            took = Clock::now() - start;
        });
        // The command is at the drive and the caller waits for its end.
        EXPECT_TRUE(PollFor([&] { return machine->Running() == Value("SYS_CV_EE_SAVE_USER"); }));
        if (destroy)
            device.reset();
        else
            device->Disconnect(false);
        // The join must come before result and took are read: the thread writes both without a
        // lock.
        caller.join();
        EXPECT_EQ(result, CSystemManager::kNoAnswer);
        // The caller allowed a time-out of 10000, so returning within two seconds shows that the
        // stop ended the wait.
        EXPECT_LT(took, 2s);
        if (!destroy) {
            EXPECT_FALSE(Manager().WorkerRunning());
            // The drive would otherwise go on running the save, and the next pass would find it
            // busy.
            machine->EndRunning();
            ASSERT_EQ(Connect(), 0);
        }
    }
}

TEST_F(SystemManagerRunTest, SafeStateReachedThenTheCommandRuns) {
    // The first run is refused with 14 and the repeated one succeeds. The stepping command below
    // needs three runs to reach the safe state.
    Script("SYS_CV_EE_SAVE_FACTORY", Ending({{kCommandError, 14}, {0}}));
    Script("SYS_CV_RSSP_EE_SAVE_FACTORY", Ending({{14}, {14}, {0}}));
    auto stepper = std::make_shared<SafeStatePrompt>();
    platform::ScopedPromptHandler scope(stepper);
    EXPECT_EQ(Manager().Execute("SYS_CV_EE_SAVE_FACTORY", false, 0, false, nullptr), 0);
    // A single safe-state prompt and nothing else: no forcing question and no failure dialog.
    EXPECT_EQ(stepper->Kinds(), std::vector<platform::PromptKind>{platform::PromptKind::SysSafePlc});
    EXPECT_EQ(stepper->steps, (std::vector<int>{14, 14, 0}));
    EXPECT_EQ(stepper->records[0].caption, "Save factory parameters");
    EXPECT_TRUE(stepper->records[0].safeState.canReachSafeState);
    // The whole exchange in order: the save (2) is refused, three steps (12) reach the safe state,
    // and the save (2) is sent again.
    EXPECT_EQ(machine->Commands(), (std::vector<uint32_t>{2, 12, 12, 12, 2}));
    EXPECT_EQ(machine->ForcingWrites(), 0);
}

TEST_F(SystemManagerRunTest, ForcingOnlyWhereAllowedAndAfterTheQuestion) {
    struct Case {
        const char* what;
        const char* command;
        uint32_t error;
        // These two go into the device settings. With safePlc the safe-state dialog comes first;
        // the last case has it off and goes straight to the forcing question.
        bool dontAskSafety, safePlc;
        int safeStateAnswer;
        std::vector<int> answers;  // the forcing question's
        int result;
        int forcingWrites;  // arming and withdrawing count one each
        std::vector<platform::PromptKind> kinds;
    } cases[] = {
        {"cannot reach a safe state: forced after the question",
         "SYS_CV_RESTART_FW_TOTALE",
         8,
         false,
         true,
         platform::kSafeStateForce,
         {platform::IDOK},
         0,
         2,
         {platform::PromptKind::SysSafePlc, platform::PromptKind::MsgSafePlc}},
        {"forcing refused",
         "SYS_CV_RESTART_FW_TOTALE",
         8,
         false,
         true,
         platform::kSafeStateForce,
         {platform::IDCANCEL},
         CSystemManager::kCancelled,
         0,
         {platform::PromptKind::SysSafePlc, platform::PromptKind::MsgSafePlc}},
        {"aborted",
         "SYS_CV_RESTART_FW_TOTALE",
         14,
         false,
         true,
         platform::kSafeStateAbort,
         {},
         CSystemManager::kCancelled,
         0,
         {platform::PromptKind::SysSafePlc}},
        {"not forceable: never forced",
         "SYS_CV_RUN_PLC",
         14,
         false,
         true,
         platform::kSafeStateForce,
         {},
         CSystemManager::kCancelled,
         0,
         {}},
        {"stopping may be forced",
         "SYS_CV_STOP_PLC",
         14,
         false,
         true,
         platform::kSafeStateForce,
         {platform::IDOK},
         0,
         2,
         {platform::PromptKind::SysSafePlc, platform::PromptKind::MsgSafePlc}},
        {"don't ask still asks the forcing question",
         "SYS_CV_EE_SAVE_FACTORY",
         14,
         true,
         false,
         platform::kSafeStateForce,
         {platform::IDCANCEL},
         CSystemManager::kCancelled,
         0,
         {platform::PromptKind::MsgSafePlc}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine->ClearWrites();
        SystemCommandScript script = Ending({{kCommandError, c.error}});
        // Once forcing is armed the run ends with 0, while the unforced run ends with the case's
        // error. A result of 0 therefore needs the forced run.
        script.forcedErrors = {0};
        Script(c.command, script);
        // Both settings stay on the device between cases, so each case sets both.
        device->Settings().DontAskSafety = c.dontAskSafety;
        device->Settings().SafetySafePlc = c.safePlc;
        auto stepper = std::make_shared<SafeStatePrompt>();
        stepper->safeStateAnswer = c.safeStateAnswer;
        stepper->answers = c.answers;
        platform::ScopedPromptHandler scope(stepper);
        std::string message;
        EXPECT_EQ(Manager().Execute(c.command, false, 0, false, &message), c.result);
        // The order counts too: the safe-state dialog comes before the forcing question. For
        // SYS_CV_RUN_PLC the list is empty, as the command is cancelled without asking, even
        // though the script would answer force.
        EXPECT_EQ(stepper->Kinds(), c.kinds);
        EXPECT_EQ(machine->ForcingWrites(), c.forcingWrites);
        if (c.result == CSystemManager::kCancelled) {
            EXPECT_EQ(message, "Command cancelled by the user");
            EXPECT_EQ(machine->Commands(), std::vector<uint32_t>{Value(c.command)}) << "run once, nothing forced";
        }
        for (const auto& record : stepper->records) {
            // Both questions force or run something on the drive: nothing without an explicit choice.
            EXPECT_TRUE(record.motion) << platform::promptKindName(record.kind);
            if (record.kind == platform::PromptKind::SysSafePlc) {
                // Error 8 means no safe state can be reached, so the dialog must not offer the
                // procedure; with 14 it does. The force button is there in both situations.
                EXPECT_EQ(record.safeState.canReachSafeState, c.error != 8);
                EXPECT_TRUE(record.safeState.showForceButton);
            }
            if (record.kind == platform::PromptKind::MsgSafePlc) {
                EXPECT_EQ(record.text, "The PLC program is not in a safe state.\nWould you like to force the command?");
            }
        }
    }
}

// Forcing stands for one run only: the cell is written back to 0 on every end of the forced run,
// also when the forced command never reached the drive.
TEST_F(SystemManagerRunTest, ForcingIsWithdrawnAfterTheForcedRun) {
    struct Case {
        const char* what;
        bool refuseForcedRun;
        int result;
    } cases[] = {
        {"the forced run completes", false, 0},
        {"the forced run is refused", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine->ClearWrites();
        sim.ClearFaults();
        Script("SYS_CV_STOP_PLC", Ending({{kCommandError, 14}}));
        auto stepper = std::make_shared<SafeStatePrompt>();
        stepper->safeStateAnswer = platform::kSafeStateForce;
        // The first answer confirms forcing. The second is a spare for a further dialog, as a
        // refused forced run may raise one.
        stepper->answers = {platform::IDOK, platform::IDOK};
        platform::ScopedPromptHandler scope(stepper);
        if (c.refuseForcedRun) {
            // The second command write (the forced run) is refused, whatever function carries it.
            for (int function : {6, 16}) {
                devsim::Fault fault;
                fault.kind = devsim::FaultKind::Exception;
                fault.function = function;
                fault.address = *sim.ItemAddress("SystemManagerCommand");
                // Lets the first command write through, so the drive can answer 14 and lead to
                // forcing. Only later writes of the command fail.
                fault.skip = 1;
                fault.count = -1;
                sim.InjectFault(fault);
            }
        }
        const int result = Manager().Execute("SYS_CV_STOP_PLC", false, 0, false, nullptr);
        // The -1 in the table only stands for a failure: any nonzero result is accepted.
        if (c.result == 0)
            EXPECT_EQ(result, 0);
        else
            EXPECT_NE(result, 0);
        sim.ClearFaults();
        std::vector<uint32_t> forcing;
        for (const auto& write : machine->Writes())
            if (write.cell == std::string("SystemManagerEnableForcing")) forcing.push_back(write.value);
        // Compares values and order, which a plain count of two writes would not: first armed with
        // 1, then withdrawn with 0.
        EXPECT_EQ(forcing, (std::vector<uint32_t>{1, 0}));
    }
}

// A drive that keeps answering "not safe" after each safe state reached is not commanded without end.
TEST_F(SystemManagerRunTest, SafeStateReachedAgainAndAgainIsBounded) {
    // The single list serves every run, so the command is refused again however often the safe
    // state is reached, while each stepping command succeeds at once.
    Script("SYS_CV_EE_SAVE_FACTORY", Ending({{kCommandError, 14}}));
    Script("SYS_CV_RSSP_EE_SAVE_FACTORY", Ending({{0}}));
    device->Settings().DontAskSafety = true;
    device->Settings().SafetySafePlc = true;
    // Past any bound the test aborts the procedure itself.
    class Counting : public SafeStatePrompt {
    public:
        // Counts before calling the base class, which takes the mutex. The 21st safe-state prompt
        // aborts, so a missing bound shows up as a failed test instead of an endless loop.
        int prompt(const platform::PromptRequest& request) override {
            if (request.kind == platform::PromptKind::SysSafePlc && ++safeStatePrompts > 20)
                return platform::kSafeStateAbort;
            return SafeStatePrompt::prompt(request);
        }
        int safeStatePrompts = 0;
    };
    auto stepper = std::make_shared<Counting>();
    platform::ScopedPromptHandler scope(stepper);
    // Giving up returns the drive's own error, not kCancelled, since nobody cancelled anything.
    EXPECT_EQ(Manager().Execute("SYS_CV_EE_SAVE_FACTORY", false, 0, false, nullptr), static_cast<int>(kCommandError));
    EXPECT_LE(stepper->safeStatePrompts, CSystemManager::kSafeStateRuns) << "commanded again and again";
    const auto kinds = stepper->Kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), platform::PromptKind::MessageDetails) << "the failure is reported";
}

TEST_F(SystemManagerRunTest, UnansweredQuestionOnAWorkerCancels) {
    Script("SYS_CV_ERASE_PLC", Ending({{kCommandError, 14}}));
    // Shortens the wait for an answer. The join below lasts at least as long as the worker waits
    // for one.
    Manager().SetPromptBound(300ms);
    int result = 0;
    // The test thread answers prompts only while it pumps: it does not, nobody answers.
    std::thread worker([&] { result = Manager().Execute("SYS_CV_ERASE_PLC", false, 0, false, nullptr); });
    worker.join();
    EXPECT_EQ(result, CSystemManager::kCancelled);
    EXPECT_EQ(machine->ForcingWrites(), 0);
    // The question never got as far as the test's prompt handler, so the cancellation came from
    // the expired wait and not from an answer.
    EXPECT_EQ(prompts->count(), 0u);
}

}  // namespace

// The system-manager function generator's drive side against the simulated drive with a system
// manager, over a real pseudo-terminal: the command, its parameters, the ready status, the
// acquisition and the reference in this order, and the one safe end on every path.
#include "device/scope/StimulusGenerator.h"

#include <algorithm>

#include "device/motion/MotionScope.h"
#include "device/scope/Stimulus.h"
#include "device/values/UnitConversion.h"
#include "testsupport/TeskFixture.h"
#include "platform/Clock.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace {

using namespace std::chrono_literals;

// The shipped 1201 description's stimulus command and the end of movement.
constexpr uint32_t kSpeedStimulus = 1030, kMoveEnd = 1099;
// A run writes this to RefSelector once its reference is applied, so the tests wait for
// "RefSelector=5"; 0 means no reference.
constexpr int32_t kSineWave = 5;

// The tests move simulated time by hand: RunUntil pumps messages and advances the clock, the
// generator reacts and posts to the page, and the page's handler counts, answers or collects
// texts. What reached the drive is judged from the motion log. That log keeps growing, so a test
// clears it before the part it wants to check.
class StimulusGeneratorTest : public TeskTest {
protected:
    void LoadSimulator() override {
        TeskTest::LoadSimulator();
        // The simulator and the generator share this manual clock. The ready delay of 100 ms and
        // the limit of 2000 ms therefore pass by RunUntil's steps and not by real waiting.
        sim.SetClock(&clock);
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\nsysman\n", ".", &error)) << error;
        // Both pointers are borrowed from the simulator and can be asked for after the scenario
        // has added a motor and a system manager.
        motion = sim.Motion();
        manager = sim.SystemManager();
        ASSERT_NE(motion, nullptr);
        ASSERT_NE(manager, nullptr);
        SetReady(true);
    }
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(device->m_hasSystemManager);
        // The statusword comes in by polling, so the fixture waits for a valid one before it
        // builds the generator.
        ASSERT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.IsValid(); }));
        generator = std::make_unique<CStimulusGenerator>(*device, page.handle(), clock);
        // Drops the writes of the connection, so a test's log begins with its own.
        motion->ClearLog();
    }
    void TearDown() override {
        // The generator goes first, while its device and page still exist. Left to the destructor,
        // the page would be destroyed before it, as members are destroyed in reverse order of
        // declaration.
        generator.reset();
        TeskTest::TearDown();
        // The clock is a member of this class and is destroyed before the base class's simulator,
        // which must not keep a pointer to it.
        sim.SetClock(nullptr);
    }
    // The stimulus command runs until the end of movement and reports 1500 after 100 ms, or never.
    void SetReady(bool ready) {
        devsim::SystemCommandScript stimulus;
        stimulus.durationMs = -1;
        stimulus.readyStatus = ready ? CStimulusGenerator::kReadyStatus : 0;
        stimulus.readyDelayMs = 100;
        manager->SetScript(kSpeedStimulus, stimulus);
    }
    // The limit counts simulated time: 30 s are 3000 steps of 10 ms, with about 1 ms of real
    // pumping in each. The condition is tested before the clock moves, so one that already holds
    // costs no simulated time, and once more after the last step.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        for (auto t = 0ms; t < limit; t += 10ms) {
            // The predicate is constantly false, so the loop handles messages for the whole
            // millisecond instead of returning early.
            loop.pumpUntil([] { return false; }, 1ms);
            if (done()) return true;
            clock.Advance(10ms);
        }
        return done();
    }
    // Needs both the page's ended message and the end of the generator's own run. The counter is
    // not reset here, so a test that checks several runs sets it back to 0 itself.
    bool Ended() {
        return RunUntil([&] { return ended > 0 && !generator->OwnRun(); });
    }
    // Keeps the six cells that make up a run, in the order written, as "cell=value"; other writes
    // to the drive are left out.
    std::vector<std::string> Writes() const {
        static const char* const cells[] = {"SystemManagerCommand", "RefSelector", "RefAmpiezza",
                                            "RefFrequenza",         "controlword", "ModeOfOperation"};
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : motion->Log())
            if (std::find(std::begin(cells), std::end(cells), e.cell) != std::end(cells))
                out.push_back(strprintf("%s=%lld", e.cell.c_str(), static_cast<long long>(e.value)));
        return out;
    }
    bool Wrote(const std::string& write) const {
        const auto all = Writes();
        return std::find(all.begin(), all.end(), write) != all.end();
    }
    // The command goes in by name and reaches the drive as 1030. The parameters are written in the
    // order listed here, which the expected logs rely on.
    GeneratorStart SpeedSine() const {
        GeneratorStart s;
        s.command = "SYS_CV_TN_STIMULUS_SPEED";
        s.parameters = {{"RefAmpiezza", 100}, {"RefFrequenza", 5}};
        s.referenceCode = kSineWave;
        return s;
    }
    // Start, and answer the acquisition question as `acquisition` says.
    void StartRun(bool acquisition = true) {
        std::string error;
        ASSERT_TRUE(generator->Start(SpeedSine(), &error)) << error;
        // It can be set after Start because the acquisition question is put through a message, and
        // messages are handled once the test pumps the loop.
        answer = acquisition;
    }
    void RefuseWrites(const char* cell) {
        // Both Modbus writes, function 6 for one register and 16 for several, are refused, so the
        // case holds whichever the device uses for the cell.
        for (int function : {6, 16}) {
            devsim::Fault fault;
            fault.kind = devsim::FaultKind::Exception;
            fault.function = function;
            // The cell has to be known to the simulator, since the optional address is taken
            // unchecked.
            fault.address = *sim.ItemAddress(cell);
            fault.count = -1;
            sim.InjectFault(fault);
        }
    }
    // The order counts: the reference goes to 0 first, then the movement is ended, then the drive
    // is switched off through the controlword.
    const std::vector<std::string> kEnd = {"RefSelector=0", strprintf("SystemManagerCommand=%u", kMoveEnd),
                                           "controlword=0"};
    // The writes end with the safe end.
    void ExpectEndsWith(const std::vector<std::string>& tail) const {
        const auto all = Writes();
        // Ends the check when there are fewer writes than expected; the subtraction below would
        // otherwise reach in front of the first element.
        ASSERT_GE(all.size(), tail.size()) << ::testing::PrintToString(all);
        EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(tail.size()), all.end()), tail)
            << ::testing::PrintToString(all);
        EXPECT_EQ(sim.Drive()->State(), 1);
    }

    platform::ManualClock clock;
    devsim::MotionEngine* motion = nullptr;
    devsim::SystemManagerMachine* manager = nullptr;
    int ended = 0, asked = 0;
    bool answer = true;
    std::vector<std::string> texts;
    std::unique_ptr<CStimulusGenerator> generator;
    // Plays the page's window. It looks up the generator when a message arrives, so it can be
    // constructed before SetUp has made one.
    platform::FunctionTarget page{[this](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        if (message == CStimulusGenerator::kEndedMessage) ++ended;
        // The message does not carry the text, so it is fetched from the generator while the
        // message is being handled.
        if (message == CStimulusGenerator::kTextMessage) texts.push_back(generator->Text());
        if (message == CStimulusGenerator::kAcquisitionMessage) {
            ++asked;
            generator->AcquisitionStarted(answer, 200);
        }
        return platform::LRESULT{0};
    }};
};

}  // namespace

TEST_F(StimulusGeneratorTest, CommandParametersReadyAcquisitionReferenceThenStop) {
    StartRun();
    // Waits for both signs: the reference has been written and the generator no longer counts the
    // start as pending.
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=5") && !generator->StartRequested(); }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"SystemManagerCommand=1030", "RefAmpiezza=100", "RefFrequenza=5",
                                                  "RefSelector=5"}));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(generator->StartRequested());
    motion->ClearLog();
    generator->Stop();
    ASSERT_TRUE(Ended());
    // The zero reference appears twice, once more than in kEnd, before the movement is ended.
    const std::vector<std::string> stop = {"RefSelector=0", "RefSelector=0", "SystemManagerCommand=1099",
                                           "controlword=0"};
    EXPECT_EQ(Writes(), stop);
    EXPECT_TRUE(texts.empty()) << ::testing::PrintToString(texts);
}

TEST_F(StimulusGeneratorTest, FailuresEndSafeWithoutTheReference) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool acquisition;
        const char* text;
    } cases[] = {
        {"ready status never comes", [&] { SetReady(false); }, true,
         "The drive did not report status 1500 (ready for the reference) within 2000 ms"},
        {"acquisition refused", [] {}, false, "The acquisition did not start: no reference was applied"},
        {"parameter refused", [&] { RefuseWrites("RefFrequenza"); }, true, "Error accessing parameter RefFrequenza"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the script and the faults back to normal before the case arranges its own failure,
        // so nothing carries over from the case before it.
        SetReady(true);
        sim.ClearFaults();
        motion->ClearLog();
        ended = 0;
        texts.clear();
        c.arrange();
        StartRun(c.acquisition);
        ASSERT_TRUE(Ended());
        sim.ClearFaults();
        EXPECT_EQ(texts, std::vector<std::string>{c.text});
        // The three failures come before the reference is applied: no ready status, no
        // acquisition, or a parameter the drive rejects.
        EXPECT_FALSE(Wrote("RefSelector=5"));
        // Just the last two writes are compared; whether a RefSelector=0 comes before them is left
        // open here.
        ExpectEndsWith({strprintf("SystemManagerCommand=%u", kMoveEnd), "controlword=0"});
        EXPECT_FALSE(generator->StartRequested());
    }
}

TEST_F(StimulusGeneratorTest, ALiveRunGoesOnWithoutSendingTheCommandAgain) {
    StartRun();
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=5") && !generator->StartRequested(); }));
    // While the reference is active a start sends nothing.
    std::string error;
    // The refusal comes with an empty error text, which tells a start that is not possible now
    // from one that failed.
    EXPECT_FALSE(generator->Start(SpeedSine(), &error));
    EXPECT_EQ(error, "");
    // The reference ended by itself; the command still runs.
    ASSERT_EQ(device->WriteValue("RefSelector", 0), 0);
    // Without this, the RefSelector=5 of the first start would satisfy the wait below at once.
    motion->ClearLog();
    StartRun();
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=5") && !generator->StartRequested(); }));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"RefAmpiezza=100", "RefFrequenza=5", "RefSelector=5"}));
    generator->End();
    ASSERT_TRUE(Ended());
    ExpectEndsWith(kEnd);
}

TEST_F(StimulusGeneratorTest, TheCloseEndsItsOwnRunAndAForeignCommandUnlessGuarded) {
    StartRun();
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=5") && !generator->StartRequested(); }));
    // The argument is the set of command codes that count as a stimulus. This run was started by
    // the generator, so the full end sequence is expected.
    generator->Close({kSpeedStimulus});
    ASSERT_TRUE(Ended());
    ExpectEndsWith(kEnd);

    // A stimulus command the page did not start.
    for (const uint32_t guard : {1u, 0u}) {
        SCOPED_TRACE(guard);
        ASSERT_EQ(device->WriteValue(CStimulusGenerator::kGuardCell, guard), 0);
        // Written directly to the drive, so the command runs without being the generator's own
        // run.
        ASSERT_EQ(device->WriteValue("SystemManagerCommand", kSpeedStimulus), 0);
        ASSERT_TRUE(RunUntil([&] { return manager->Running() == kSpeedStimulus; }));
        // Removes the direct write from the log, so what follows can come from Close alone.
        motion->ClearLog();
        generator->Close({kSpeedStimulus});
        if (guard != 0) {
            EXPECT_TRUE(Writes().empty()) << ::testing::PrintToString(Writes());
            // With the guard set, Close leaves the command running; it is ended here so that the
            // next pass can start it afresh.
            manager->EndRunning();
        } else {
            // For a command it did not start, Close just ends the movement and leaves the
            // reference and the controlword alone. The writes are there as soon as Close returns,
            // as nothing is pumped in between.
            EXPECT_EQ(Writes(), std::vector<std::string>{strprintf("SystemManagerCommand=%u", kMoveEnd)});
        }
    }
}

TEST(StimulusGeneratorControls, UpdateControlsStates) {
    using C = GeneratorControls;
    // The rows give six flags. loadPresets goes with start, while disable and end are true in all
    // these rows, whatever the drive is doing.
    auto make = [](bool start, bool command, bool reference, bool grid, bool endOptions, bool stop) {
        C c;
        c.start = start;
        c.command = command;
        c.reference = reference;
        c.loadPresets = start;
        c.gridEditable = grid;
        c.endOptions = endOptions;
        c.stop = stop;
        c.disable = c.end = true;
        return c;
    };
    const std::set<uint32_t> ours = {1030, 1031};
    // From the second value on, the inputs are the active reference, the start and end requests,
    // the running command, the selected one and the set of stimulus commands. If the selected
    // command runs, start stays available but the command choice is locked, which suits a live run
    // going on with a new reference. With 1031 running the choice is free but start is not.
    // Command 20 is not in the set, so stop is not offered. In the last row 0 itself is in the
    // set, so stop is offered although nothing runs.
    struct Case {
        const char* name;
        GeneratorControlInputs in;
        C expected;
        // Tells whether the pending end request is finished: it is with command 0 running, but not
        // while 1030 still runs.
        bool endCleared;
    } cases[] = {
        {"idle", {false, 0, false, false, 0, 1030, ours}, make(true, true, true, true, true, false), false},
        {"reference active",
         {false, 5, false, false, 1030, 1030, ours},
         make(false, false, false, false, false, true),
         false},
        {"start requested",
         {false, 0, true, false, 0, 1030, ours},
         make(false, false, false, false, false, false),
         false},
        {"end requested, manager idle",
         {false, 0, false, true, 0, 1030, ours},
         make(true, true, true, true, true, false),
         true},
        {"end requested, still running",
         {false, 0, false, true, 1030, 1030, ours},
         make(false, false, false, false, false, true),
         false},
        {"selected command runs",
         {false, 0, false, false, 1030, 1030, ours},
         make(true, false, true, true, false, true),
         false},
        {"another stimulus runs",
         {false, 0, false, false, 1031, 1030, ours},
         make(false, true, false, false, false, true),
         false},
        {"a foreign command runs",
         {false, 0, false, false, 20, 1030, ours},
         make(false, true, false, false, false, false),
         false},
        {"unknown command counts as 0",
         {false, 0, false, false, 0, 0, {0}},
         make(true, true, true, true, true, true),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool cleared = false;
        EXPECT_EQ(CStimulusGenerator::UpdateControls(c.in, &cleared), c.expected);
        EXPECT_EQ(cleared, c.endCleared);
    }
    GeneratorControlInputs editing;
    editing.editMode = true;
    // The second argument may be null when the caller does not need to know about the end request.
    const C edit = CStimulusGenerator::UpdateControls(editing, nullptr);
    EXPECT_FALSE(edit.start || edit.stop || edit.disable || edit.end || edit.gridEditable);
    EXPECT_FALSE(edit.endOptionsTouched);
}

TEST(StimulusGeneratorControls, ParameterTextsAndDriveValues) {
    platform::TemporaryRoot root;
    CUnitConversion units;
    units.SetDriveUnits(0, 4096, 0, "brushless");
    // The last two values are the factor to drive units and the number of decimals shown.
    ParamSt whole{"P", "Dwell", "s", 1000.0, 0}, fraction{"Q", "Step time", "s", 1000.0, 2}, raw{"R", "Raw", "", 0, 0};
    StParam a{&whole, "", ""}, b{&fraction, "", ""}, c{&raw, "", ""};
    // The result tells whether the text changed. With 0 decimals 2.7 is cut to 2 and not rounded
    // to 3; with two decimals it is padded to 2.70.
    EXPECT_TRUE(CStimulusGenerator::FormatParamValue(a, "2.7", units));
    EXPECT_EQ(a.valueText, "2");
    EXPECT_FALSE(CStimulusGenerator::FormatParamValue(a, "2", units));  // unchanged
    EXPECT_TRUE(CStimulusGenerator::FormatParamValue(b, "2.7", units));
    EXPECT_EQ(b.valueText, "2.70");
    int32_t value = 0;
    std::string error;
    // Set directly, without FormatParamValue, so the cut to 2 has to happen in the conversion
    // itself.
    a.valueText = "2.7";
    ASSERT_TRUE(CStimulusGenerator::ParamDriveValue(a, units, &value, &error)) << error;
    EXPECT_EQ(value, 2000);  // 2 before the division at 0 decimals
    ASSERT_TRUE(CStimulusGenerator::ParamDriveValue(b, units, &value, &error)) << error;
    EXPECT_EQ(value, 2700);
    c.valueText = "-7.9";
    ASSERT_TRUE(CStimulusGenerator::ParamDriveValue(c, units, &value, &error)) << error;
    EXPECT_EQ(value, -7);  // k 0 counts as 1, truncated toward zero
    // An empty text is refused like a wrong one and not read as 0. 1e12 is a number, but times
    // 1000 it does not fit into 32 bits, and that error names the parameter instead of the text.
    struct Refused {
        const char* text;
        const char* error;
    } refused[] = {
        {"abc", "Invalid number 'abc'"}, {"", "Invalid number ''"}, {"1e12", "Value out of range for 'Dwell'"}};
    for (const Refused& r : refused) {
        a.valueText = r.text;
        EXPECT_FALSE(CStimulusGenerator::ParamDriveValue(a, units, &value, &error));
        EXPECT_EQ(error, r.error);
    }
}

// A decimal text names a whole number of drive units even where its quotient by the binary factor
// lands a hair below it; a true fraction of a drive unit is still dropped toward zero.
TEST(StimulusGeneratorControls, DriveValuesOfDecimalTexts) {
    platform::TemporaryRoot root;
    CUnitConversion units;
    // The drive counts velocities and accelerations in thousandths of a revolution; the user sees
    // revolutions.
    CXmlDocument setup;
    ASSERT_EQ(setup.LoadXml("<DRIVE_SETUP>"
                            "<LIST Name=\"SpeedUnits\"><ELEMENT Name=\"Rev\" Value=\"2\" DivMult=\"1000\" "
                            "DivMultType=\"D\"/></LIST>"
                            "<LIST Name=\"AccelUnits\"><ELEMENT Name=\"Rev\" Value=\"2\" DivMult=\"1000\" "
                            "DivMultType=\"D\"/></LIST></DRIVE_SETUP>"),
              S_OK);
    units.LoadDriveUnits(&setup.GetRoot());
    units.SelectVelocityUnit(kUnitVelRev);
    units.SelectAccelerationUnit(kUnitAccRev);
    units.SetDriveUnits(2, 4096, 0, "brushless");
    // One drive unit is a thousandth of a revolution, so 4.35 has to become 4350. The check shows
    // that the loaded list is in use before the cases rely on it.
    ASSERT_DOUBLE_EQ(units.GetQuantity(kQuantityAcceleration).factor, 0.001);

    // For these three the factor comes from the unit conversion, and the 0 decimals do not cut the
    // text: torque 0.3 gives 3 and not 0.
    ParamSt torque{"T", "Torque amplitude", "TorqueUnits", 1.0, 0};
    ParamSt velocity{"V", "Speed amplitude", "VelocityUnits", 1.0, 0};
    ParamSt acceleration{"A", "Acceleration", "AccelerationUnits", 1.0, 0};
    ParamSt tenths{"C", "Open loop current", "%", 10.0, 1};
    ParamSt seconds{"S", "Step time", "s", 1000.0, 2};
    // The cases separate numeric noise from true fractions: 0.57 s must give 570, but 0.3499 s is
    // 349.9 and drops to 349. Negative values are cut toward zero in the same way. 2147483.647
    // lands exactly on the largest 32-bit value and must still be accepted.
    const struct {
        ParamSt* parameter;
        const char* text;
        int32_t expected;
    } cases[] = {
        {&torque, "0.3", 3},
        {&torque, "-0.3", -3},
        {&torque, "4.1", 41},
        {&torque, "0.35", 3},  // half a tenth is no drive unit
        {&tenths, "2.3", 23},
        {&tenths, "30.0", 300},
        {&tenths, "-6.6", -66},
        {&seconds, "0.35", 350},
        {&seconds, "0.57", 570},
        {&seconds, "0.3499", 349},
        {&velocity, "0.07", 70},
        {&velocity, "1.15", 1150},
        {&acceleration, "409.60", 409600},
        {&acceleration, "4.35", 4350},
        {&acceleration, "2147483.647", 2147483647},
    };
    for (const auto& c : cases) {
        StParam p{c.parameter, c.text, ""};
        int32_t value = 0;
        std::string error;
        ASSERT_TRUE(CStimulusGenerator::ParamDriveValue(p, units, &value, &error)) << c.text << ": " << error;
        EXPECT_EQ(value, c.expected) << c.parameter->title << " " << c.text;
    }
}

// A lost link mid-run: the safe end reaches the drive, the page's run is over and the next start
// is a fresh one (the command is sent again).
TEST_F(StimulusGeneratorTest, ALostLinkEndsTheRunAndTheNextStartIsFresh) {
    StartRun();
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=5") && !generator->StartRequested(); }));
    motion->ClearLog();
    // The answer is laid ready first, since reporting the loss can bring up the prompt.
    prompts->answer(platform::kConnectClose);
    // The loss is reported by a direct call while the simulated drive keeps running, so the end
    // writes can still be read from its log.
    device->OnConnectionLost(true);
    device->ResumeBackgroundPolling();
    ASSERT_TRUE(Ended());
    ExpectEndsWith(kEnd);
    EXPECT_FALSE(device->ProcedureRunning());
    EXPECT_TRUE(texts.empty()) << ::testing::PrintToString(texts);
    motion->ClearLog();
    StartRun();
    ASSERT_TRUE(RunUntil([&] { return Wrote("RefSelector=5") && !generator->StartRequested(); }));
    // This sets a fresh start apart from going on with a live run, whose first write is
    // RefAmpiezza.
    EXPECT_EQ(Writes().front(), strprintf("SystemManagerCommand=%u", kSpeedStimulus));
    EXPECT_TRUE(generator->OwnRun());
    generator->Disable();
    // Waits on OwnRun alone, because the ended counter is already above 0 from the first run.
    ASSERT_TRUE(RunUntil([&] { return !generator->OwnRun(); }));
}

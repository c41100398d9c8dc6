// The oscilloscope's acquisition against the simulated drive's data logger over a real
// pseudo-terminal, on each shipped servo drive's cell map: arming, status polling, the buffer uploads
// and the samples in user units. The simulator and the engine share a manual clock that the test
// moves; the test thread steps the engine as the watch-and-data thread would and pumps the upload's
// progress.
#include <algorithm>
#include <cstring>

#include "comm/TransferCodes.h"
#include "device/scope/OscAcquisition.h"
#include "testsupport/TeskFixture.h"
#include "platform/Clock.h"
#include "tools/devsim/DataLogger.h"
#include "tools/devsim/Motion.h"

namespace {

// One message the acquisition sent to its sheet. The generated equality lets whole messages be
// compared and counted in one go.
struct Message {
    platform::UINT message;
    platform::WPARAM wParam;
    platform::LPARAM lParam;
    bool operator==(const Message&) const = default;
};

// Lets a failed comparison print the three values. The message number is in hexadecimal, and the
// stream is set back to decimal before the parameters.
std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << "(0x" << std::hex << m.message << std::dec << " " << m.wParam << " " << m.lParam << ")";
}

constexpr platform::UINT kState = COscAcquisition::kStateMessage, kReady = COscAcquisition::kDataReadyMessage;
// The title also serves as the name. The defaults describe an integer variable with factor 1 that
// ignores the drive's polarity; with integer set to 0 the raw word is read as the bits of a float.
ComboChannelsTypes Var(const char* title, const char* ua, double divMult = 1.0, const char* divMultType = "",
                       int integer = 1, int polarity = 0, uint32_t code = 0) {
    ComboChannelsTypes v;
    v.Title = v.Name = title;
    v.ua = ua;
    v.DivMult = divMult;
    v.DivMultType = divMultType;
    v.integer = integer;
    v.Polarity = polarity;
    v.Code = code;
    return v;
}

// These must equal the codes in the logger script of LoadSimulator, which ties each one to a
// generated signal with a known shape.
constexpr uint32_t kRampCode = 40, kSineCode = 41, kFloatCode = 42;

class OscAcquisitionTest : public TeskTest {
protected:
    // The drive's profile; none: the shipped 1201 as the device tests load it.
    virtual const char* DriveProfile() const { return nullptr; }
    // Runs either the given profile or the base class's default, then applies the same logger
    // set-up to both. The buffer of 2000 words is shared by the channels and sampled every 250 µs
    // before the prescaler.
    void LoadSimulator() override {
        if (const char* profile = DriveProfile()) {
            std::string error;
            ASSERT_TRUE(sim.LoadScenario(testsupport::Profile(profile).string(), &error)) << error;
            vm = sim.Vm();
        } else {
            TeskTest::LoadSimulator();
        }
        // The simulator gets the manual clock before the script runs, so simulated time advances
        // only when the test moves it.
        sim.SetClock(&clock);
        sim.SetItem("Polarity", 0);
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario(std::string("drive step=0 mode-delay=0\nmotor\nlogger max=2000 scan=250\n") +
                                          "logger signal code=40 kind=ramp amplitude=1000 period=100\n" +
                                          "logger signal code=41 kind=sine amplitude=500 period=50\n" +
                                          "logger signal code=42 kind=float-sine amplitude=2 period=50\n",
                                      ".", &error))
            << error;
    }
    // The acquisition refers to the device, so it has to go before the base class takes the device
    // down. The simulator outlives this class's members, so it must let go of the clock before the
    // clock is destroyed.
    void TearDown() override {
        acquisition.reset();
        TeskTest::TearDown();
        sim.SetClock(nullptr);
    }
    // Creates the acquisition only after the connection is up. The fourth variable, Position,
    // follows the simulated motor and not a generated signal, and is the one marked to follow the
    // polarity.
    void ConnectDrive() {
        ASSERT_EQ(Connect(), 0);
        device->m_hasSystemManager = false;
        vars.channelVars = {
            Var("Ramp", "mA", 1.0, "", 1, 0, kRampCode),
            Var("Sine", "inc", 2.0, "M", 1, 0, kSineCode),
            Var("Float", "V", 10.0, "D", 0, 0, kFloatCode),
            Var("Position", "PositionUnits", 1.0, "", 1, 1, 1),
        };
        acquisition = std::make_unique<COscAcquisition>(*device, vars, clock);
        // State messages are recorded directly, while the progress of uploads goes to the separate
        // target and returns to the acquisition from there.
        acquisition->SetSheet(
            [this](platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
                messages.push_back({m, w, l});
            },
            upload.handle());
    }
    // Settings given here replace those of LoadSimulator, so a test can shrink the buffer before
    // or after it connects.
    void Scenario(const std::string& text) {
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario(text, ".", &error)) << error;
    }
    void Write(const char* cell, uint32_t value) { EXPECT_EQ(device->WriteValue(cell, value), 0) << cell; }
    // A failed read returns 0, but it has already failed the test by then, so the zero cannot pass
    // for a real value.
    uint32_t Read(const char* cell) {
        uint32_t value = 0;
        EXPECT_EQ(device->ReadValue(cell, &value), 0) << cell;
        return value;
    }
    // The channels' variables, the logger's prescaler and pre-trigger as the start leaves them.
    void Choose(std::vector<std::string> titles, const char* mode, bool single, uint32_t prescaler = 4,
                uint32_t pretrigger = 50) {
        // Channels beyond the given titles are cleared, so nothing is left over from an earlier
        // choice. An empty title leaves a gap at its position.
        for (int c = 0; c < osc_vars::kChannels; ++c)
            vars.SetChannelVariable(c, c < static_cast<int>(titles.size()) ? titles[c] : "", false);
        // Has to come before the count is written to the drive below.
        vars.BuildChannelOrder();
        vars.triggerMode = mode;
        vars.singleShot = single;
        Write("Numero_Canali", static_cast<uint32_t>(vars.channelCount));
        Write("Prescaler_buffer", prescaler);
        Write("Pretrigger_Value", pretrigger);
        // A test that needs another trigger level must write it after this call, or it is
        // overwritten here.
        Write("Trigger_value", 500);
        Write("Pendenza_trigger", 1);
    }
    // One turn of the thread: the step, then the time goes on and the upload's progress arrives.
    void Turn(int ms = 50) {
        acquisition->Step();
        clock.Advance(std::chrono::milliseconds(ms));
        // The 20 seconds are real time, a limit for the traffic over the pseudo-terminal. The
        // manual clock does not move during the wait.
        if (uploadsFinish) loop.pumpUntil([&] { return !Core()->UploadRunning(); }, std::chrono::seconds(20));
        loop.pumpPending();
    }
    CMain* Core() { return device->CommWindow()->Core(); }
    // Turns until the predicate holds (a bounded number of turns).
    bool TurnUntil(const std::function<bool()>& done, int turns = 400, int ms = 50) {
        for (int i = 0; i < turns; ++i) {
            if (done()) return true;
            Turn(ms);
        }
        return done();
    }
    bool Received(platform::UINT message) const {
        return std::any_of(messages.begin(), messages.end(), [&](const Message& m) { return m.message == message; });
    }
    // Lists each request since the last clearing, reads and writes alike, and not the buffer
    // uploads alone.
    std::vector<uint16_t> UploadAddresses() const {
        std::vector<uint16_t> out;
        for (const auto& r : sim.Requests()) out.push_back(r.address());
        return out;
    }
    // A cell the drive does not have counts as untouched.
    bool Touched(const char* cell) const {
        const auto address = sim.ItemAddress(cell);
        if (!address) return false;
        const auto all = UploadAddresses();
        return std::find(all.begin(), all.end(), *address) != all.end();
    }
    // The samples of slot `slot` as the simulator holds them.
    std::vector<uint32_t> Source(int slot) {
        return sim.WithLock([&] { return sim.Motion()->Logger()->ChannelWords(slot); });
    }
    // Only places the request; the next step acts on it. As the messages are cleared here, the
    // first one recorded afterwards belongs to this arming.
    void Start() {
        messages.clear();
        acquisition->scopeRequest = COscAcquisition::kArm;
    }

    bool uploadsFinish = true;  // each turn lets a running upload end
    platform::ManualClock clock;
    osc_vars vars;
    std::vector<Message> messages;
    // Declared after the clock and the variables it refers to, so that it is destroyed before
    // them.
    std::unique_ptr<COscAcquisition> acquisition;
    // Progress may still arrive after the acquisition has been reset, hence the check for null.
    platform::FunctionTarget upload{[this](platform::UINT m, platform::WPARAM code, platform::LPARAM) {
        if (m == kDomainUploadMessage && acquisition) acquisition->UploadProgress(code);
        return platform::LRESULT{0};
    }};
};

// What depends on the drive's cells (their addresses and sizes, the buffers' names, the logger's
// status) runs on each shipped servo drive; the engine's own handling below on one.
struct Drive {
    const char* name;
    // Null selects the default profile of the base class.
    const char* profile;
};

class OscAcquisitionOnDrive : public OscAcquisitionTest, public ::testing::WithParamInterface<Drive> {
protected:
    const char* DriveProfile() const override { return GetParam().profile; }
};

// Runs one to four channels through a complete single shot and follows the samples from the
// simulator's logger to the record that the windows show.
TEST_P(OscAcquisitionOnDrive, AutoSingleShotUploadsTheBuffersOfTwoThreeAndFourChannels) {
    ConnectDrive();
    struct Case {
        std::vector<std::string> titles;
        std::vector<const char*> buffers, untouched;
    };
    // The buffers in use do not simply grow with the channels: two channels use 1 and 3, while
    // three use 1, 2 and 3.
    const Case cases[] = {
        {{"Ramp"}, {"Buffer_1"}, {"Buffer_2", "Buffer_3"}},
        {{"Ramp", "Sine"}, {"Buffer_1", "Buffer_3"}, {"Buffer_2", "Buffer_4"}},
        {{"Ramp", "Sine", "Float"}, {"Buffer_1", "Buffer_2", "Buffer_3"}, {"Buffer_4"}},
        {{"Ramp", "Sine", "Float", "Position"}, {"Buffer_1", "Buffer_2", "Buffer_3", "Buffer_4"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.size());
        Choose(c.titles, "Auto", true);
        // Forgets the requests of the case before, which would otherwise make its buffers look
        // touched here.
        sim.ClearRequests();
        Start();
        ASSERT_TRUE(TurnUntil([&] { return Received(kReady); }));
        for (const char* b : c.buffers) EXPECT_TRUE(Touched(b)) << b;
        for (const char* b : c.untouched) EXPECT_FALSE(Touched(b)) << b;
        const COscAcquisition::Snapshot s = acquisition->TakeSnapshot();
        // Three channels are laid out like four, so each gets 2000 / 4 = 500 points and a quarter
        // of the buffer stays unused. One channel gets 2000 points and two get 1000 each.
        const int points = 2000 / (c.titles.size() == 3 ? 4 : static_cast<int>(c.titles.size()));
        EXPECT_EQ(s.pointsPerChannel, points);
        // Auto: the progress of the whole window at arming, no trigger needed.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0], (Message{kState, COscAcquisition::kArm, 0}));
        EXPECT_EQ(messages[1], (Message{kState, COscAcquisition::kAcquiring,
                                        static_cast<platform::LPARAM>(s.preTriggerMs + s.postTriggerMs)}));
        // Values are the logger's words times each variable's factor.
        for (int slot = 0; slot < s.channelCount; ++slot) {
            // Samples arrive by slot but are stored by shown channel, so the variable for the
            // factor has to be looked up through this mapping.
            const int shown = s.slotChannel[slot];
            const ComboChannelsTypes& v = vars.channelVars[vars.FindVariable(c.titles[shown])];
            const std::vector<uint32_t> words = Source(slot);
            ASSERT_EQ(s.values[shown].size(), static_cast<size_t>(points));
            EXPECT_TRUE(s.uploadOk[slot]);
            // Every 97th sample is enough to spot a shifted or swapped buffer: 1000 points give 11
            // comparisons.
            for (size_t i = 0; i < words.size(); i += 97)
                ASSERT_DOUBLE_EQ(s.values[shown][i], acquisition->RawToUserValue(words[i], &v)) << slot << " " << i;
        }
        // The single shot ends stopped with the logger told to stop.
        ASSERT_TRUE(TurnUntil([&] { return acquisition->scopeState == COscAcquisition::kStopped; }));
        EXPECT_EQ(messages.back(), (Message{kState, COscAcquisition::kStopped, 0}));
        EXPECT_EQ(Read("Trigger_Status"), 0u);
        EXPECT_FALSE(acquisition->acquisitionActive);
        EXPECT_EQ(acquisition->ThreadError(), "");
    }
    // The snapshot reaches the record on the windows' side with its time axis.
    vars.prescaler = 0;
    acquisition->ApplySnapshot(vars);
    // The last case had four channels, hence 500 points. The second point lies at 4 x 250 µs =
    // 0.001 s.
    EXPECT_EQ(vars.timeTrace.m_values->GetCount(), 500u);
    EXPECT_DOUBLE_EQ(vars.timeTrace.m_values->At(1), 4 * 250 / 1e6);
    EXPECT_EQ(vars.channelTrace[3].m_values->GetCount(), 500u);
}

// Two channels share 2000 words, which gives the 1000 points. The motor stands still at first, so
// that the wait for the trigger can be seen before a move ends it.
TEST_P(OscAcquisitionOnDrive, NormalModeWithHalfASecondPreTriggerReportsEachPhase) {
    ConnectDrive();
    Write("ModeOfOperation", 1);
    Turn(1);
    ASSERT_EQ(device->EnableOperation(), 0);
    // 1000 points of 250 µs x 4: a window of 1 s, half of it before the trigger on the position.
    Choose({"Position", "Sine"}, "Normal", true, 4, 50);
    // Written after the channel choice, which sets 500. The level is halfway to the target of
    // 4096, so the move is certain to cross it.
    Write("Trigger_value", 2048);
    Start();
    Turn(0);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Message{kState, COscAcquisition::kArm, 0}));
    EXPECT_EQ(messages[1], (Message{kState, COscAcquisition::kPreTriggerFilling, 500}));
    // 14 x 50 = 700 ms, more than the 500 ms of pre-trigger, so the filling is over and only the
    // trigger is still lacking.
    for (int i = 0; i < 14; ++i) Turn(50);
    EXPECT_FALSE(Received(kReady)) << "standing: no trigger";
    Write("TargetPosition", 4096);
    // The two values differ in bit 4 alone, so the writes form a pulse on that bit; the order
    // matters.
    Write("controlword", 0x5F);
    Write("controlword", 0x4F);
    ASSERT_TRUE(TurnUntil([&] { return Received(kReady); }, 400, 50));
    // The phases in order: filling, ticks, waiting for the trigger once, acquiring the rest, ticks.
    std::vector<platform::WPARAM> phases;
    // Repeats of the same phase in a row are folded into one, so the number of progress ticks does
    // not affect the comparison.
    for (const Message& m : messages)
        if (m.message == kState && (phases.empty() || phases.back() != m.wParam)) phases.push_back(m.wParam);
    // 1 is the arming, 6 the pre-trigger filling, 4 the wait for the trigger and 5 the acquiring.
    // 7 is the progress tick that runs in both timed phases.
    const std::vector<platform::WPARAM> expected = {1, 6, 7, 4, 5, 7};
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), Message{kState, 4, 0}), 1);
    const auto acquiring = std::find_if(messages.begin(), messages.end(),
                                        [](const Message& m) { return m.message == kState && m.wParam == 5; });
    ASSERT_NE(acquiring, messages.end());
    EXPECT_EQ(acquiring->lParam, 500) << "the post-trigger part";
    EXPECT_EQ(messages.back().message, kReady);
    const auto s = acquisition->TakeSnapshot();
    ASSERT_EQ(s.values[0].size(), 1000u);
    // Half of the 1000 points lie before the trigger, so index 499 is the last one below the level
    // and 500 the first at or above it.
    EXPECT_LT(s.values[0][499], 2048);
    EXPECT_GE(s.values[0][500], 2048);
    Write("controlword", 0);
}

TEST_P(OscAcquisitionOnDrive, WindowLengthsFollowScanTimePrescalerAndPreTrigger) {
    // Given before connecting, so the connection already finds the smaller buffer and the shorter
    // scan time.
    Scenario("logger max=512 scan=30\n");
    ConnectDrive();
    Choose({"Ramp"}, "Normal", true, 10, 20);
    Start();
    Turn(0);
    // T = 30 x 10 x 512 / 100000 = 1.536: 30 ms before and 122 ms after the trigger; 30 <= 100.
    ASSERT_GE(messages.size(), 2u);
    // The window lasts 153.6 ms. Its 20 percent before the trigger are short enough for the
    // filling phase to be left out, and the wait for the trigger is reported at once.
    EXPECT_EQ(messages[1], (Message{kState, COscAcquisition::kWaitingTrigger, 0}));
    acquisition->scopeRequest = COscAcquisition::kStopped;
    Turn(0);
    Turn(0);
    const auto s = acquisition->TakeSnapshot();
    // Still 0, because the run was stopped before any data was complete.
    EXPECT_EQ(s.sequence, 0u);
    // The lengths are those of the arming.
    Choose({"Ramp"}, "Auto", true, 10, 20);
    Start();
    Turn(0);
    // Each part is cut to whole milliseconds on its own: 30.72 becomes 30 and 122.88 becomes 122,
    // so the sum is 152 and not 153.
    EXPECT_EQ(messages[1], (Message{kState, COscAcquisition::kAcquiring, 30 + 122}));
}

TEST_F(OscAcquisitionTest, ContinuousRunRearmsUntilStoppedAndAPauseResumesWhereItWas) {
    ConnectDrive();
    Choose({"Ramp", "Sine"}, "Auto", false);
    Start();
    // A second sequence number cannot be reached without a new arming after the first set of data.
    ASSERT_TRUE(TurnUntil([&] { return acquisition->TakeSnapshot().sequence >= 2; }));
    EXPECT_EQ(acquisition->scopeState, COscAcquisition::kRunning) << "continuous: armed again";
    // A pause keeps the slot; the resume goes on polling or uploading there.
    ASSERT_TRUE(TurnUntil([&] { return acquisition->Slot() == 1; }, 400, 5));
    acquisition->scopeRequest = COscAcquisition::kSuspended;
    Turn(0);
    EXPECT_EQ(acquisition->scopeState, COscAcquisition::kSuspended);
    // Taken during the pause, so that only data completed after the resume can satisfy the wait
    // below.
    const uint64_t before = acquisition->TakeSnapshot().sequence;
    for (int i = 0; i < 5; ++i) Turn();
    EXPECT_EQ(acquisition->Slot(), 1);
    acquisition->scopeRequest = COscAcquisition::kRunning;
    ASSERT_TRUE(TurnUntil([&] { return acquisition->TakeSnapshot().sequence > before; }));
    // Stop: the next step writes the logger's stop and reports it.
    acquisition->scopeRequest = COscAcquisition::kStopped;
    Turn(0);
    EXPECT_EQ(acquisition->scopeState, COscAcquisition::kStopped);
    EXPECT_EQ(Read("Trigger_Status"), 0u);
}

TEST_F(OscAcquisitionTest, AStopMidUploadEndsTheUploadWithinTheStep) {
    Scenario("logger cut=3\n");
    ConnectDrive();
    // Otherwise each turn would wait for the upload to end, and the test would never find one
    // running.
    uploadsFinish = false;
    Choose({"Ramp"}, "Auto", false);
    Start();
    ASSERT_TRUE(TurnUntil([&] { return device->CommWindow()->Core()->UploadRunning(); }, 400, 50));
    acquisition->scopeRequest = COscAcquisition::kStopped;
    // A bare step and not a turn, because the test itself has to watch how the running upload
    // comes to its end.
    acquisition->Step();
    EXPECT_TRUE(loop.pumpUntil([&] { return !Core()->UploadRunning(); }, std::chrono::seconds(10)))
        << "the upload ends within its exchange";
    // One more step is needed for the engine to notice the ended upload and report the stop.
    Turn(0);
    EXPECT_EQ(acquisition->scopeState, COscAcquisition::kStopped);
    EXPECT_FALSE(Received(kReady));
    EXPECT_EQ(acquisition->ThreadError(), "");
}

// The same broken upload is run in both modes. The samples are missing either way; the modes
// differ in whether the channel is marked as failed.
TEST_F(OscAcquisitionTest, AFailedUploadMarksTheChannelBySingleShotOrEmptiesIt) {
    Scenario("logger cut=3\n");
    ConnectDrive();
    for (const bool single : {true, false}) {
        SCOPED_TRACE(single);
        Choose({"Ramp"}, "Auto", single);
        Start();
        // Allows 800 turns, twice the default.
        ASSERT_TRUE(TurnUntil([&] { return Received(kReady); }, 800, 50));
        const auto s = acquisition->TakeSnapshot();
        EXPECT_EQ(s.uploadOk[0], !single) << "failed and marked only in a single shot";
        EXPECT_TRUE(s.values[0].empty());
        EXPECT_EQ(acquisition->ThreadError(), "") << "a failed upload does not stop the acquisition";
        // A continuous run would go on arming, so it is stopped before the next pass of the loop.
        acquisition->scopeRequest = COscAcquisition::kStopped;
        ASSERT_TRUE(TurnUntil([&] { return acquisition->scopeState == COscAcquisition::kStopped; }));
    }
}

TEST_F(OscAcquisitionTest, ArmingFaultsStopWithTheirTexts) {
    Scenario("logger max=4\n");
    ConnectDrive();
    struct Case {
        std::vector<std::string> titles;
        int trigger;
        std::string error;
    };
    // Four channels of a logger of 4 words: 1 point each works; a trigger channel without a
    // variable has nothing to sample.
    const Case cases[] = {
        {{"", "Ramp"}, 0, "Indir_canale_1 write error"},
    };
    for (const Case& c : cases) {
        // Set before the channels are chosen, as that call builds the channel order.
        vars.triggerChannel = c.trigger;
        Choose(c.titles, "Auto", true);
        Start();
        Turn(0);
        Turn(0);
        EXPECT_EQ(acquisition->scopeState, COscAcquisition::kStopped);
        EXPECT_EQ(acquisition->ThreadError(), c.error);
        EXPECT_EQ(messages.back(), (Message{kState, COscAcquisition::kStopped, 0}));
    }
    // Back to no chosen trigger channel.
    vars.triggerChannel = -1;
}

TEST_F(OscAcquisitionTest, ABufferSmallerThanTheChannelsIsRefused) {
    Scenario("logger max=4\n");
    ConnectDrive();
    Choose({"Ramp", "Sine", "Float"}, "Auto", true);
    // Copies the current options and changes the size alone, directly in the logger and after the
    // connection is up. Three channels are laid out like four, so 3 words give 3 / 4 = 0 whole
    // points for each.
    devsim::LoggerOptions options = sim.Motion()->Logger()->Options();
    options.maxBuffer = 3;
    ASSERT_TRUE(sim.Motion()->ConfigureLogger(options));
    Start();
    Turn(0);
    Turn(0);
    EXPECT_EQ(acquisition->scopeState, COscAcquisition::kStopped);
    EXPECT_EQ(acquisition->ThreadError(), "MaxBufferDimension too small");
}

TEST_F(OscAcquisitionTest, UnitFactors) {
    ConnectDrive();
    sim.SetItem("HoldCurrent", 7071);
    struct Case {
        ComboChannelsTypes v;
        uint32_t polarity, raw;
        double expected;
    };
    // The bit pattern of 1.0 as a 32-bit float.
    const uint32_t one = 0x3F800000;
    // The raw word counts as signed, so 0xFFFFFFFF is -1. "D" divides, 15 / 10 = 1.5, and "Mul"
    // multiplies, 15 x 10 = 150; a divisor of 0 or an unknown type leaves the 15 alone. Polarity
    // turns the sign only if the variable follows it and bit 0x80 is set: 3 x 2 gives -6 with 0xC0
    // but 6 with 0x40.
    const Case cases[] = {
        {Var("a", "mA"), 0, 0xFFFFFFFFu, -1.0},        {Var("a", "V", 1.0, "", 0), 0, one, 1.0},
        {Var("a", "V", 10.0, "D"), 0, 15, 1.5},        {Var("a", "V", 10.0, "Mul"), 0, 15, 150.0},
        {Var("a", "V", 0.0, "D"), 0, 15, 15.0},        {Var("a", "V", 2.0, "x"), 0, 15, 15.0},
        {Var("a", "TorqueUnits"), 0, 7071, 7071.07},   {Var("a", "V", 2.0, "M", 1, 1), 0xC0, 3, -6.0},
        {Var("a", "V", 2.0, "M", 1, 1), 0x40, 3, 6.0}, {Var("a", "V", 2.0, "M", 1, 0), 0xC0, 3, 6.0},
    };
    for (const Case& c : cases) {
        // The conversion takes hold current and polarity from the values last read from the drive,
        // so they are set there directly and no communication is needed.
        device->ReadSet().ManufacturerData.HoldCurrent.SetValue(7071);
        device->ReadSet().DeviceProfile.Polarity.SetValue(c.polarity);
        EXPECT_NEAR(acquisition->RawToUserValue(c.raw, &c.v), c.expected, 1e-9) << c.v.ua << c.v.DivMultType;
    }
    // With a hold current of 0 there is nothing to scale the torque by, so the raw 20 comes back
    // unchanged.
    device->ReadSet().ManufacturerData.HoldCurrent.SetValue(0);
    const ComboChannelsTypes torque = Var("t", "TorqueUnits");
    EXPECT_DOUBLE_EQ(acquisition->RawToUserValue(20, &torque), 20.0) << "a hold current left open";
    // The families go through the unit conversion of the drive's resolution.
    device->ReadSet().DeviceProfile.Polarity.SetValue(0);
    for (const char* family : {"PositionUnits", "VelocityUnits", "AccelerationUnits"}) {
        const ComboChannelsTypes v = Var("f", family, 2.0, "M");
        const uint32_t resolution = device->ReadSet().StepperMotor.PositionResolution.GetValue();
        // Unit numbers for the conversion: 0 for positions, 3 for velocities and 6 for
        // accelerations.
        const uint32_t unit = std::string(family) == "PositionUnits"   ? 0
                              : std::string(family) == "VelocityUnits" ? 3
                                                                       : 6;
        // The factor is applied before the conversion, 5 x 2 = 10, so 10 goes in here. The
        // expected value comes from the same converter, so this checks the choice of unit and
        // resolution and not the converter's arithmetic.
        EXPECT_DOUBLE_EQ(acquisition->RawToUserValue(5, &v),
                         device->Units().FormatFromUnit(unit, resolution, nullptr, 10.0))
            << family;
    }
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(ShippedDrives, OscAcquisitionOnDrive,
                         ::testing::Values(Drive{"ServoDrive_1201", nullptr},
                                           Drive{"ServoDrive_1301", "ServoDrive_1301.scenario"}),
                         [](const ::testing::TestParamInfo<Drive>& param) { return std::string(param.param.name); });

}  // namespace

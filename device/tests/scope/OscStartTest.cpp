// The start of an acquisition against the simulated drive: what it writes, in which order, what it
// refuses, and the hand-over to the watch-and-data thread of the device object.
#include <algorithm>
#include <cstring>

#include "device/scope/OscStart.h"
#include "testsupport/TeskFixture.h"

namespace {

// Drives COscStart through whole starts and compares the simulator's request log and cell values
// with what is expected. ConnectDrive comes first: it fills the variable list and builds the start
// object on the connected device. Channels then picks variables by title, and Start takes the
// fixture's settings. After a successful start the device's polling thread carries the acquisition
// on, with scopeRequest as the wish to stop and scopeState as the answer. A test that needs a
// second real start has to wait for that answer.
ComboChannelsTypes Var(const char* title, const char* ua, double divMult = 1.0, const char* type = "", int integer = 1,
                       int polarity = 0, uint32_t code = 40) {
    ComboChannelsTypes v;
    v.Title = v.Name = title;
    v.ua = ua;
    v.DivMult = divMult;
    v.DivMultType = type;
    v.integer = integer;
    v.Polarity = polarity;
    v.Code = code;
    return v;
}

class OscStartTest : public TeskTest {
protected:
    // The drive's profile; none: the shipped 1201 as the device tests load it.
    virtual const char* DriveProfile() const { return nullptr; }
    // Loads a drive profile, then lays the same extra scenario over it, so both drives end up with
    // a logger of 1024 and a ramp on signal code 40, the default code of Var.
    void LoadSimulator() override {
        std::string error;
        if (const char* profile = DriveProfile()) {
            ASSERT_TRUE(sim.LoadScenario(testsupport::Profile(profile).string(), &error)) << error;
            // The base method is not run on this path, so the fixture's vm is set here.
            vm = sim.Vm();
        } else {
            TeskTest::LoadSimulator();
        }
        ASSERT_TRUE(
            sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\nlogger max=1024 scan=250\n"
                              "logger signal code=40 kind=ramp amplitude=1000 period=100\n",
                              ".", &error))
            << error;
    }
    void TearDown() override {
        // There may be no device if the set-up failed early. Otherwise the acquisition is asked to
        // stop and the polling thread is ended before the base class takes the fixture down.
        if (device) {
            device->Acquisition().scopeRequest = COscAcquisition::kStopped;
            device->StopPollingThread();
        }
        TeskTest::TearDown();
    }
    void ConnectDrive() {
        ASSERT_EQ(Connect(), 0);
        device->m_hasSystemManager = false;
        osc_vars& vars = device->Oscilloscope();
        vars.channelVars = {Var("Ramp", "mA"), Var("Scaled", "mA", 10.0, "D"),
                            Var("Position", "PositionUnits", 1.0, "", 1, 1, 1)};
        start = std::make_unique<COscStart>(*device, vars, device->Acquisition());
    }
    // Channels beyond the given titles are emptied: {"Ramp"} sets channel 0 and clears 1 to 3. The
    // order is rebuilt last because the channel count and the slots follow from the titles.
    void Channels(std::vector<std::string> titles) {
        osc_vars& vars = device->Oscilloscope();
        for (int c = 0; c < 4; ++c)
            vars.SetChannelVariable(c, c < static_cast<int>(titles.size()) ? titles[c] : "", false);
        vars.BuildChannelOrder();
    }
    // The cells written since the last clear, by name, in order.
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const auto& r : sim.Requests()) {
            // Modbus functions 0x10 and 0x06 write several registers or one; reads are skipped.
            if (r.function() != 0x10 && r.function() != 0x06) continue;
            // A request is named by its start address, so a group write shows up once, under its
            // first cell. Pretrigger, level and edge sent in the same group do not appear by
            // themselves.
            for (const char* cell : {"Numero_Canali", "Dimensione_Buffer", "Prescaler_buffer", "Pretrigger_Value",
                                     "Trigger_value", "Pendenza_trigger", "Trigger_Status", "Indir_canale_1"})
                if (sim.ItemAddress(cell) == r.address()) out.push_back(cell);
        }
        return out;
    }
    int64_t Item(const char* cell) const { return sim.Item(cell).value_or(-1); }

    std::unique_ptr<COscStart> start;
    // Start changes this object as well as reading it, and its values carry over to the next start
    // of the same test.
    OscStartSettings settings;
};

// The start's writes land on each shipped servo drive's own logger cells.
struct Drive {
    const char* name;
    const char* profile;
};

class OscStartOnDrive : public OscStartTest, public ::testing::WithParamInterface<Drive> {
protected:
    const char* DriveProfile() const override { return GetParam().profile; }
};

// A null profile selects the base class's loading. The name becomes part of the test name, where
// googletest allows letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ShippedDrives, OscStartOnDrive,
                         ::testing::Values(Drive{"ServoDrive_1201", nullptr},
                                           Drive{"ServoDrive_1301", "ServoDrive_1301.scenario"}),
                         [](const ::testing::TestParamInfo<Drive>& param) { return std::string(param.param.name); });

TEST_P(OscStartOnDrive, WritesTheLoggerInOrderAndHandsOverToTheThread) {
    ConnectDrive();
    Channels({"Ramp", "Scaled"});
    settings.prescaler = 4;
    settings.pretriggerVisible = true;
    settings.pretriggerText = "25%";
    // Index 1 is the second channel, "Scaled", whose factor of 10 turns the level 1.5 into 15.
    settings.triggerChannel = 1;
    settings.levelText = "1.5";
    settings.triggerMode = "Auto";
    // Drops the requests made while connecting, so the log begins with the start.
    sim.ClearRequests();
    const OscStartResult r = start->Start(settings);
    EXPECT_EQ(r.code, 0) << r.status << r.messageBox;
    // The channel count alone, then one group from "Dimensione_Buffer" on, then the thread's arming.
    const std::vector<std::string> expected = {"Numero_Canali", "Dimensione_Buffer", "Indir_canale_1",
                                               "Trigger_Status"};
    std::vector<std::string> writes = Writes();
    // The thread may go on writing after the arming, so the tail is cut off. The minimum keeps a
    // list that is too short from being filled up with empty names.
    writes.resize(std::min(writes.size(), expected.size()));
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(Item("Dimensione_Buffer"), 512) << "a logger of 1024: the points per channel";
    EXPECT_EQ(Item("Pretrigger_Value"), 25);
    EXPECT_EQ(Item("Trigger_value"), 15) << "D 10: the level times 10";
    EXPECT_EQ(Item("Pendenza_trigger"), 1);
    EXPECT_EQ(device->Acquisition().scopeState, COscAcquisition::kRunning);
    EXPECT_EQ(device->Oscilloscope().triggerMode, "Auto");
    // Already running: nothing is written, the start succeeds.
    sim.ClearRequests();
    EXPECT_EQ(start->Start(settings).code, 0);
    EXPECT_TRUE(Writes().empty() || Writes() == std::vector<std::string>{"Indir_canale_1"})
        << "only the acquisition's own re-arming";
}

TEST_F(OscStartTest, RefusalsAndTheirTexts) {
    ConnectDrive();
    // No channel: the message box, nothing written.
    Channels({});
    sim.ClearRequests();
    OscStartResult r = start->Start(settings);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.messageBox, "Please choose at least one channel");
    EXPECT_TRUE(Writes().empty());
    // A trigger channel without a variable.
    Channels({"Ramp"});
    // Index 2 is the third channel, while "Ramp" fills just the first one.
    settings.triggerChannel = 2;
    r = start->Start(settings);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.messageBox, "Trigger not linked to a valid channel");
    // The drive rejects the settings.
    settings.triggerChannel = 0;
    std::string error;
    ASSERT_TRUE(sim.ApplyScenario("logger error=7\n", ".", &error)) << error;
    r = start->Start(settings);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.status, "Start Trigger: Oscilloscope not ready; parameter error = 7");
    EXPECT_NE(device->Acquisition().scopeState, COscAcquisition::kRunning);
    // Another logger size: "Dimensione_Buffer" 0.
    ASSERT_TRUE(sim.ApplyScenario("logger error=0 max=2000\n", ".", &error)) << error;
    EXPECT_EQ(start->Start(settings).code, 0);
    EXPECT_EQ(Item("Dimensione_Buffer"), 0);
}

TEST_F(OscStartTest, LevelsBecomeRawWordsOfTheVariable) {
    ConnectDrive();
    struct Case {
        ComboChannelsTypes v;
        const char* text;
        uint32_t raw;
    };
    // Levels are rounded to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5
    // gives -3. Text that is no number counts as 0. "D" multiplies, 1.5 times 10 being 15; "M"
    // divides, and 0.15 rounds to 0. A variable with integer 0 takes the bits of a 32-bit float,
    // 0x3F800000 for 1. A huge level is held at 9.2e18 and its low 32 bits are sent.
    const Case cases[] = {
        {Var("a", "mA"), "2.5", 3},
        {Var("a", "mA"), "-2.5", static_cast<uint32_t>(-3)},
        {Var("a", "mA"), "-0.4", 0},
        {Var("a", "mA"), "abc", 0},
        {Var("a", "mA", 10.0, "D"), "1.5", 15},
        {Var("a", "mA", 10.0, "M"), "1.5", 0},
        {Var("a", "V", 1.0, "", 0), "1", 0x3F800000},
        {Var("a", "mA"), "1e300", static_cast<uint32_t>(static_cast<int64_t>(9.2e18))},
    };
    for (const Case& c : cases) {
        // Starts out true to show that the call itself writes false.
        bool inverted = true;
        EXPECT_EQ(start->RawTriggerValue(c.text, c.v, false, &inverted), c.raw) << c.text << " " << c.v.DivMultType;
        EXPECT_FALSE(inverted);
    }
    // The drive's polarity turns a polarity-following channel: the level negated, the edge inverted.
    device->ReadSet().DeviceProfile.Polarity.SetValue(0xC0);
    const ComboChannelsTypes position = Var("p", "mA", 1.0, "", 1, 1);
    bool inverted = false;
    EXPECT_EQ(start->RawTriggerValue("100", position, false, &inverted), static_cast<uint32_t>(-100));
    EXPECT_TRUE(inverted);
    EXPECT_EQ(start->RawTriggerValue("100", position, true, &inverted), 100u) << "negated once more";
}

TEST_F(OscStartTest, TheOneShotFlagsServeOneStart) {
    ConnectDrive();
    Channels({"Ramp"});
    settings.triggerChannel = 0;
    settings.levelText = "20";
    settings.triggerMode = "Normal";
    settings.negateLevelOnce = settings.invertEdgeOnce = true;
    ASSERT_EQ(start->Start(settings).code, 0);
    // The cast reads the 32-bit word as signed, so 0xFFFFFFEC compares as -20.
    EXPECT_EQ(static_cast<int32_t>(Item("Trigger_value")), -20);
    EXPECT_EQ(Item("Pendenza_trigger"), 0);
    // Start clears both flags in the caller's settings; with them still set, the second start
    // below would send -20 and edge 0 again.
    EXPECT_FALSE(settings.negateLevelOnce);
    EXPECT_FALSE(settings.invertEdgeOnce);
    // The request is answered by the thread, so the test waits for the state. A start while still
    // running succeeds without writing and would leave the old level in the drive.
    device->Acquisition().scopeRequest = COscAcquisition::kStopped;
    ASSERT_TRUE(Pump([&] { return device->Acquisition().scopeState == COscAcquisition::kStopped; }));
    ASSERT_EQ(start->Start(settings).code, 0);
    EXPECT_EQ(Item("Trigger_value"), 20);
    EXPECT_EQ(Item("Pendenza_trigger"), 1);
}

}  // namespace

// The drive's own procedures behind "TuningRegulatorCommand" in the procedure mode: auto tune finds
// the inertia, the direction test moves either way, the loop recalculations set their gains; each
// one enables the drive itself and ends disabled with the command back to 0, and the faults that
// keep it from ending, reverse it or blind it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Folders.h"
#include "tools/devsim/tests/MotionFixture.h"

namespace {

using motiontest::MotionDrive;

// The mode is negative, so it has to come back signed from DisplayedMode. State 4 is what the
// drive shows while a moving procedure runs.
constexpr int kProcedureMode = -127, kEnabled = 4;

std::string TuningProfile() {
    return std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/ServoDrive_1301_tuning.scenario";
}

// The profile's drive in the procedure mode, disabled, the motion log empty.
void InProcedureMode(MotionDrive& d) {
    // An ASSERT in a helper leaves only the helper, so callers wrap this one in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The mode shows after 1 ms of simulated
    // time.
    ASSERT_EQ(d.Write("ModeOfOperation", kProcedureMode), 0);
    d.Advance(1);
    ASSERT_EQ(d.drive->DisplayedMode(), kProcedureMode);
    d.motion->ClearLog();
}

// Steps the time until the command reads 0 again; the time it took, or -1 past the bound.
int RunToEnd(MotionDrive& d, int boundMs = 30000) {
    // Counts from this call, not from the start of the procedure, in steps of 10 ms of simulated
    // time. A command that already reads 0 gives 0.
    for (int ms = 0; ms <= boundMs; ms += 10) {
        if (d.Read("TuningRegulatorCommand") == 0) return ms;
        d.Advance(10);
    }
    return -1;
}

// Searches the whole log since it was last cleared; cell and value must match in the same entry.
bool Logged(MotionDrive& d, const std::string& cell, int64_t value) {
    for (const auto& e : d.motion->Log())
        if (e.cell == cell && e.value == value) return true;
    return false;
}

TEST(TuningProcedure, AutoTuneFindsTheTotalInertia) {
    struct Case {
        const char* name;
        int code;
        bool relative;
        // Both units describe the same inertia. Relative 35 means 3.5 motor inertias; absolute 350
        // in units of 10 g·cm² is 3500 g·cm², or 3.5e-4 kg·m².
        double want;  // the cell's raw value
    } cases[] = {
        {"quarter turn, relative", 1, true, 35},
        {"ten turns, relative", 2, true, 35},
        {"quarter turn, absolute", 1, false, 350},
        {"ten turns, absolute", 2, false, 350},
    };
    platform::TemporaryRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string profile = TuningProfile();
        if (!c.relative) {
            // The same drive whose description gives inertias in 10 g·cm².
            std::stringstream text;
            text << std::ifstream(std::string(SOLVANE_SOURCE_DIR) + "/data/devices/ServoDrive_1301.xml").rdbuf();
            std::string xml = text.str();
            const auto at = xml.find("<Inertia Relative=\"True\"/>");
            ASSERT_NE(at, std::string::npos);
            // 26 is the length of the tag searched for above. The check before it matters because
            // replace throws when given npos as its position.
            xml.replace(at, 26, "<Inertia Relative=\"False\"/>");
            // The temporary stream closes at the end of this statement, so the file is complete on
            // disk before the drive loads it.
            std::ofstream(root.path() / "ServoDrive_1301.xml", std::ios::binary) << xml;
            std::stringstream scenario;
            scenario << std::ifstream(profile).rdbuf();
            std::string lines = scenario.str();
            const auto line = lines.find("dictionary ");
            // Replaces the rest of the dictionary line with a bare file name, since the edited
            // description lies in the same folder as the scenario written below.
            lines.replace(line, lines.find('\n', line) - line, "dictionary ServoDrive_1301.xml");
            profile = (root.path() / "absolute.scenario").string();
            std::ofstream(profile) << lines;
        }
        MotionDrive d("", profile);
        ASSERT_NO_FATAL_FAILURE(InProcedureMode(d));
        ASSERT_EQ(d.Write("TuningRegulatorCommand", c.code), 0);
        // Long enough for the drive to enable itself and short enough to catch the tuning while it
        // still runs: state 1 here, 2 once it has ended.
        d.Advance(5);
        EXPECT_EQ(d.drive->State(), kEnabled) << "the drive enables itself";
        EXPECT_EQ(d.Read("Autotuning_State"), 1);
        const int took = RunToEnd(d);
        ASSERT_GE(took, 0);
        const double got = static_cast<double>(*d.Read("Estimated_Inertia"));
        // Two percent of 35 is 0.7, so in the relative rows only a raw value of exactly 35 passes;
        // the absolute rows allow 343 to 357.
        EXPECT_NEAR(got, c.want, c.want * 0.02);
        EXPECT_EQ(d.Read("Autotuning_State"), 2);
        EXPECT_NE(d.drive->State(), kEnabled) << "disabled at the end";
        EXPECT_EQ(d.drive->DisplayedMode(), kProcedureMode);
        // 4096 counts make one turn. The sign is dropped because the test does not fix which way
        // the tuning turns.
        const double turns = std::fabs(static_cast<double>(*d.Read("ActualPosition"))) / 4096;
        EXPECT_LE(turns, c.code == 1 ? 0.3 : 10.5) << "within its excursion";
    }
}

TEST(TuningProcedure, DirectionTestMovesEachWayOrAsItsFaultsSay) {
    struct Case {
        const char* name;
        int code;
        const char* faults;
        int sign;  // of the position seen at the end (0: unchanged)
    } cases[] = {
        {"forward", 91, "", 1},
        {"back", 92, "", -1},
        {"swapped phases: forward runs back", 91, "motor swapped=1\n", -1},
        {"swapped phases: back runs forward", 92, "motor swapped=1\n", 1},
        {"no encoder signal", 91, "motor no-encoder=1\n", 0},
        {"blocked motor", 91, "motor jammed=1\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionDrive d("", TuningProfile());
        // An empty string means a drive without faults. Otherwise the line is applied on top of
        // the loaded profile, before the procedure starts.
        if (*c.faults) {
            std::string error;
            ASSERT_TRUE(d.sim.ApplyScenario(c.faults, ".", &error)) << error;
        }
        ASSERT_NO_FATAL_FAILURE(InProcedureMode(d));
        ASSERT_EQ(d.Write("TuningRegulatorCommand", c.code), 0);
        const int took = RunToEnd(d);
        ASSERT_GE(took, 0);
        // One revolution at half a revolution a second; a blocked or blind move ends on its bound.
        EXPECT_LE(took, c.sign == 0 ? 4100 : 2500);
        const int64_t position = *d.Read("ActualPosition");
        // A blocked or blind move must leave the seen position within 5 counts of 0. The others
        // must end within 300 counts of one full turn, so 3796 to 4396 forward.
        if (c.sign == 0)
            EXPECT_NEAR(static_cast<double>(position), 0, 5);
        else
            EXPECT_NEAR(static_cast<double>(position), c.sign * 4096.0, 300);
        EXPECT_NE(d.drive->State(), kEnabled);
        EXPECT_EQ(d.motion->ProcedureRunning(), 0);
    }
}

TEST(TuningProcedure, StopsAtOnceOnZeroOrControlwordZero) {
    for (const char* stop : {"TuningRegulatorCommand", "controlword"}) {
        SCOPED_TRACE(stop);
        MotionDrive d("", TuningProfile());
        ASSERT_NO_FATAL_FAILURE(InProcedureMode(d));
        ASSERT_EQ(d.Write("TuningRegulatorCommand", 91), 0);
        // A normal move takes about 2 s, so the stop arrives in the middle of it.
        d.Advance(500);
        ASSERT_EQ(d.motion->ProcedureRunning(), 91);
        // No time is stepped between this write and the checks after it: the procedure ends, the
        // command clears and the drive leaves its enabled state within the write itself.
        ASSERT_EQ(d.Write(stop, 0), 0);
        EXPECT_EQ(d.motion->ProcedureRunning(), 0);
        EXPECT_EQ(d.Read("TuningRegulatorCommand"), 0);
        EXPECT_NE(d.drive->State(), kEnabled);
        // Gives the shaft time to run out before two positions 300 ms apart are compared.
        d.Advance(2000);
        const int64_t at = *d.Read("ActualPosition");
        d.Advance(300);
        EXPECT_NEAR(static_cast<double>(*d.Read("ActualPosition")), static_cast<double>(at), 2) << "at rest";
    }
}

TEST(TuningProcedure, NothingStartsOutsideTheProcedureModeOrWithoutTheEnable) {
    struct Case {
        const char* name;
        int mode;
        bool hardwareEnable;
        bool fault;
    } cases[] = {{"profile position", 1, true, false},
                 {"no hardware enable", kProcedureMode, false, false},
                 {"in Fault", kProcedureMode, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionDrive d("", TuningProfile());
        d.motion->SetHardwareEnable(c.hardwareEnable);
        if (c.fault) d.drive->RaiseFault();
        ASSERT_EQ(d.Write("ModeOfOperation", c.mode), 0);
        d.Advance(1);
        for (int code : {1, 2, 91, 92}) {
            // The write is accepted even though nothing starts. The refusal shows as a "procedure
            // refused" log entry holding the code, and as the codes differ, earlier entries cannot
            // satisfy a later check.
            ASSERT_EQ(d.Write("TuningRegulatorCommand", code), 0);
            d.Advance(500);
            EXPECT_EQ(d.motion->ProcedureRunning(), 0) << code;
            EXPECT_NE(d.drive->State(), kEnabled) << code;
            EXPECT_EQ(d.Read("ActualPosition"), 0) << code;
            EXPECT_TRUE(Logged(d, "procedure refused", code)) << code;
        }
    }
}

TEST(TuningProcedure, AProcedureThatNeverEndsHoldsUntilStopped) {
    MotionDrive d("", TuningProfile());
    std::string error;
    ASSERT_TRUE(d.sim.ApplyScenario("motor never-ends=1\n", ".", &error)) << error;
    ASSERT_NO_FATAL_FAILURE(InProcedureMode(d));
    ASSERT_EQ(d.Write("TuningRegulatorCommand", 91), 0);
    // The same move normally ends within 2.5 s, so 20 s without an end shows that it is being
    // held.
    EXPECT_EQ(RunToEnd(d, 20000), -1);
    EXPECT_EQ(d.Read("TuningRegulatorCommand"), 91);
    EXPECT_EQ(d.drive->State(), kEnabled) << "holding";
    ASSERT_EQ(d.Write("TuningRegulatorCommand", 0), 0);
    EXPECT_EQ(d.motion->ProcedureRunning(), 0);
    // The enabled state is checked only after the controlword is 0 and 1 ms has passed; the write
    // before it is checked just for ending the procedure.
    ASSERT_EQ(d.Write("controlword", 0), 0);
    d.Advance(1);
    EXPECT_NE(d.drive->State(), kEnabled);
}

TEST(TuningProcedure, LoopRecalculationsAndThePermanentMemory) {
    // 1000 × 500 / 30 capped at 5000; 40 Hz on the velocity loop with the estimated 3.5 motor inertias (kt 0.5 N·m/A).
    const int64_t speedKp = std::llround(2 * M_PI * 40 * 3.5e-4 / 0.5 * 1000);
    // With these formulas speedKp is 176 (175.9 rounded), speedKi 63 (62.8) and positionKp 628.
    const int64_t speedKi = std::llround(2 * M_PI * 40 / 4), positionKp = std::llround(2 * M_PI * 40 / 4 * 10);
    struct Case {
        int code;
        // The current loop rows expect 5000, since 1000 × 500 / 30 is about 16667 and meets the
        // cap, and (1250 + 170) / 2 = 710. Code 100 expects the results of 110, 120 and 130
        // together.
        int64_t kpIq, kiIq, kpSpeed, kiSpeed, kpPosition;  // -1: left alone
    } cases[] = {
        {110, -1, -1, speedKp, speedKi, -1},
        {120, 5000, (1250 + 170) / 2, -1, -1, -1},
        {130, -1, -1, -1, -1, positionKp},
        {100, 5000, (1250 + 170) / 2, speedKp, speedKi, positionKp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MotionDrive d("", TuningProfile());
        ASSERT_NO_FATAL_FAILURE(InProcedureMode(d));
        // 7 is a marker that differs from every expected gain, so a cell the procedure leaves
        // alone can be told from one it sets.
        for (const char* cell : {"KP_IQ", "KI_IQ", "KP_High_Speed", "KI_High_Speed", "KP_High_Position"})
            ASSERT_EQ(d.Write(cell, 7), 0);
        // Set directly in place of running auto tune first; the speed gain depends on it, as 35 is
        // the 3.5 in the formula above.
        d.sim.SetItem("Estimated_Inertia", 35);
        ASSERT_EQ(d.Write("TuningRegulatorCommand", c.code), 0);
        // The gains must not appear early. This tells something for codes 120 and 100, which set
        // KP_IQ; in the other rows the cell keeps its 7 to the end.
        d.Advance(1400);
        EXPECT_EQ(d.Read("KP_IQ"), 7) << "not before its time";
        const int took = RunToEnd(d);
        EXPECT_GE(took, 0);
        EXPECT_NE(d.drive->State(), kEnabled) << "nothing enabled for a computation";
        // Turns the table's -1 into the marker 7, so "left alone" is checked as strictly as a new
        // value.
        auto expect = [&](const char* cell, int64_t want) { EXPECT_EQ(d.Read(cell), want < 0 ? 7 : want) << cell; };
        expect("KP_IQ", c.kpIq);
        expect("KI_IQ", c.kiIq);
        expect("KP_High_Speed", c.kpSpeed);
        expect("KI_High_Speed", c.kiSpeed);
        expect("KP_High_Position", c.kpPosition);
    }

    // A fresh drive, not put in the procedure mode: the memory command works without it.
    MotionDrive d("", TuningProfile());
    for (const char* cell : {"KP_High_Speed", "KI_High_Speed", "KP_High_Position", "KFF_Velocity"})
        ASSERT_EQ(d.Write(cell, 7), 0);
    // Brings stored gains back over the 7s. They can be read at once, with no time stepped, while
    // the command cell itself is checked for 0 only after 400 ms.
    ASSERT_EQ(d.Write("GestEEprom", 50), 0);
    EXPECT_EQ(d.Read("KP_High_Position"), 300);
    EXPECT_EQ(d.Read("KFF_Velocity"), 100);
    EXPECT_EQ(d.Read("KP_High_Speed"), 126);
    EXPECT_EQ(d.Read("KI_High_Speed"), 150);
    d.Advance(400);
    EXPECT_EQ(d.Read("GestEEprom"), 0) << "done";
}

}  // namespace

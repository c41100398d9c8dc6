// The drive's tuning routines of the shipped tuning profile on the motor model, frame by frame on
// the manual clock: each command's results against the model it ran on, its end status, and the
// ends that cut it short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "tools/devsim/tests/MotionFixture.h"

namespace {

using motiontest::MotionDrive;

// The shipped 1201 description's commands.
constexpr int64_t kDefaults = 1020, kLoop = 1022, kResistance = 1004, kInertia = 1001, kExtended = 1002,
                  kResonance = 1003, kManualVelocity = 1010, kMoveEnd = 1099;

std::string TuningProfile() {
    std::ifstream in(std::filesystem::path(SOLVANE_SOURCE_DIR) / "tools" / "devsim" / "profiles" /
                     "ServoDrive_1201_tuning.scenario");
    std::stringstream text;
    std::string line;
    // The fixture has loaded the dictionary and the drive already.
    while (std::getline(in, line))
        if (line.rfind("dictionary", 0) != 0 && line.rfind("component", 0) != 0 && line.rfind("drive", 0) != 0)
            text << line << "\n";
    return text.str();
}

class TuningRoutines : public ::testing::Test {
protected:
    TuningRoutines() : d(TuningProfile()) {}
    // Runs the command until the drive no longer shows it, in steps of 50 ms, at most `limitMs`.
    bool Run(int64_t command, int limitMs = 5000) {
        if (d.Write("SystemManagerCommand", command) != 0) return false;
        for (int t = 0; t < limitMs; t += 50) {
            d.Advance(50);
            if (d.Read("SystemManagerCommand") == 0) return true;
        }
        return false;
    }
    int64_t Cell(const char* name) { return d.Read(name).value_or(-1); }
    MotionDrive d;
};

TEST_F(TuningRoutines, DefaultsAndLoopGainsFromTheirClosedForms) {
    ASSERT_TRUE(Run(kDefaults));
    EXPECT_EQ(Cell("SystemManagerStatus"), 1500) << "the command's waitstatus";
    EXPECT_EQ(Cell("TO_SpeedResponse"), 1);
    EXPECT_EQ(Cell("Estimated_Inertia"), 10);
    ASSERT_EQ(d.Write("Estimated_Inertia", 35), 0);
    ASSERT_EQ(d.Write("TO_SpeedResponse", 2), 0);
    ASSERT_EQ(d.Write("TO_Stiffness", 0), 0);
    ASSERT_TRUE(Run(kLoop));
    // 100 Hz on 3.5e-4 kg m2 with 0.5 N m/A; integral ratio 8; position gain a quarter.
    const double bandwidth = 2 * M_PI * 100;
    EXPECT_EQ(Cell("KP_High_Speed"), std::llround(1000 * bandwidth * 3.5e-4 / 0.5));
    EXPECT_EQ(Cell("KI_High_Speed"), std::llround(bandwidth / 8));
    EXPECT_EQ(Cell("KP_High_Position"), std::llround(10 * bandwidth / 4));
}

TEST_F(TuningRoutines, ResistanceAndInductancesWithinTwoPerCentAndTheDriveDisabled) {
    ASSERT_TRUE(Run(kResistance));
    EXPECT_NEAR(Cell("EstimatedResistance"), 1250, 25);
    for (const char* name : {"EstimatedInductanceNominalPD", "EstimatedInductanceNominalND",
                             "EstimatedInductancePeakPD", "EstimatedInductancePeakND"})
        EXPECT_NEAR(Cell(name), 400, 8) << name;
    for (const char* name : {"EstimatedInductanceNominalPQ", "EstimatedInductanceNominalNQ",
                             "EstimatedInductancePeakPQ", "EstimatedInductancePeakNQ"})
        EXPECT_NEAR(Cell(name), 500, 10) << name;
    EXPECT_EQ(d.drive->State(), 1) << "disabled at its end";
    EXPECT_EQ(Cell("SystemManagerError"), 0);
}

TEST_F(TuningRoutines, InertiaFromTheTorqueStepInBothDirectionsAndLengths) {
    struct Case {
        int64_t command, direction;
        double turns;
    } cases[] = {{kInertia, 0, 0.25}, {kInertia, 192, 0.25}, {kExtended, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.direction);
        ASSERT_EQ(d.Write("TuningDirection", c.direction), 0);
        const double start = d.motion->ShaftAngle();
        ASSERT_TRUE(Run(c.command));
        EXPECT_EQ(Cell("SystemManagerStatus"), 5);
        // Total inertia 3.5 times the rotor's, relative in tenths: within 2 %.
        EXPECT_NEAR(Cell("Estimated_Inertia"), 35, 0.7);
        const double moved = (d.motion->ShaftAngle() - start) / (2 * M_PI);
        EXPECT_NEAR(std::fabs(moved), c.turns, c.turns * 0.2);
        EXPECT_EQ(moved < 0, c.direction == 192);
        EXPECT_EQ(d.drive->State(), 4) << "the routine enabled the drive and leaves it enabled";
        d.Write("controlword", 0);
    }
}

TEST_F(TuningRoutines, ResonanceSpectrumPeaksAtTheLoadResonance) {
    ASSERT_TRUE(Run(kResonance));
    EXPECT_EQ(Cell("SystemManagerStatus"), 1307);
    EXPECT_EQ(Cell("Estimator_Sample"), 1000);
    EXPECT_EQ(Cell("Estimator_Resolution"), 1000);
    // sqrt(k (J1 + J2) / (J1 J2)) / 2 pi of the profile's model.
    const double expected = std::sqrt(91.37 * 3.5e-4 / (1e-4 * 2.5e-4)) / (2 * M_PI);
    EXPECT_NEAR(Cell("Estimated_Resonance_Frequency"), expected, 1.0);
    const auto bytes = d.sim.WindowBytes(*d.sim.ItemAddress("Estimator_UploadF"));
    ASSERT_EQ(bytes.size(), 4000u);
    std::vector<float> amplitudes(1000);
    std::memcpy(amplitudes.data(), bytes.data(), bytes.size());
    // Below the resonance the shaft moves rotor and load together: 1 / 3.5 of the rotor alone.
    EXPECT_NEAR(amplitudes[19], 1 / 3.5, 0.05);
}

// The uploaded response identified independently: numpy and scipy fit the two-mass model to it.
TEST_F(TuningRoutines, ResonanceResponseIdentifiedByScipy) {
    // The Debian interpreter carries the packages; another one first on the path may not.
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(candidate) + " -c 'import numpy, scipy' >/dev/null 2>&1").c_str()) == 0) {
            python = candidate;
            break;
        }
    if (python.empty()) GTEST_SKIP() << "no python3 with numpy and scipy";
    ASSERT_TRUE(Run(kResonance));
    const auto bytes = d.sim.WindowBytes(*d.sim.ItemAddress("Estimator_UploadF"));
    ASSERT_EQ(bytes.size(), 4000u);
    std::vector<float> amplitudes(1000);
    std::memcpy(amplitudes.data(), bytes.data(), bytes.size());
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("devsim-resonance-spectrum-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(file);
        // The drive's axis: 1 Hz plus the point times the resolution (1 Hz).
        for (size_t i = 0; i < amplitudes.size(); ++i) out << 1.0 + i << " " << amplitudes[i] << "\n";
    }
    const double resonance = std::sqrt(91.37 * 3.5e-4 / (1e-4 * 2.5e-4)) / (2 * M_PI);
    const double antiresonance = std::sqrt(91.37 / 2.5e-4) / (2 * M_PI);
    const std::string command =
        python + " " +
        (std::filesystem::path(SOLVANE_SOURCE_DIR) / "tools" / "devsim" / "tests" / "check_resonance_identification.py")
            .string() +
        " " + file.string() + " 3.5 " + std::to_string(resonance) + " " + std::to_string(antiresonance);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(file);
}

// The 1 Hz grid falls on the one-second segments' own frequencies and takes the fast transform; a
// half-hertz grid does not and takes one recurrence a point. Both are the same transform of the same
// noise run: they agree where their points meet.
TEST(TuningRoutinesGrid, TheSpectrumIsTheSameOnAndOffTheSegmentsFrequencies) {
    const auto spectrum = [](uint32_t points, uint32_t resolutionMilliHz) {
        std::string profile = TuningProfile();
        const size_t at = profile.find("points=1000 resolution=1000");
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            profile.replace(at, std::strlen("points=1000 resolution=1000"),
                            "points=" + std::to_string(points) + " resolution=" + std::to_string(resolutionMilliHz));
        MotionDrive d(profile);
        std::vector<float> amplitudes(points);
        EXPECT_EQ(d.Write("SystemManagerCommand", kResonance), 0);
        for (int t = 0; t < 5000 && d.Read("SystemManagerCommand") != 0; t += 50) d.Advance(50);
        EXPECT_EQ(d.Read("SystemManagerStatus"), 1307);
        const auto bytes = d.sim.WindowBytes(*d.sim.ItemAddress("Estimator_UploadF"));
        EXPECT_EQ(bytes.size(), points * sizeof(float));
        std::memcpy(amplitudes.data(), bytes.data(), std::min(bytes.size(), points * sizeof(float)));
        return amplitudes;
    };
    const std::vector<float> whole = spectrum(1000, 1000), half = spectrum(1999, 500);
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_NEAR(half[2 * i], whole[i], 1e-4 * std::max(1.0f, whole[i])) << 1 + i << " Hz";
}

TEST_F(TuningRoutines, ManualVelocityReadyThenTheReferenceThenItsEnd) {
    ASSERT_EQ(d.Write("RefSpeedAmplitude", 4096), 0);
    ASSERT_EQ(d.Write("StimulusStepTime", 500), 0);
    ASSERT_EQ(d.Write("SystemManagerCommand", kManualVelocity), 0);
    d.Advance(100);
    EXPECT_EQ(Cell("SystemManagerStatus"), 1);
    d.Advance(150);
    EXPECT_EQ(Cell("SystemManagerStatus"), 1500);
    ASSERT_EQ(d.Write("RefSelector", 2), 0);
    d.Advance(300);
    EXPECT_GT(d.motion->ActualVelocity(), 3000) << "one revolution per second";
    d.Advance(700);
    EXPECT_EQ(Cell("RefSelector"), 0) << "cleared at the reference's end";
    EXPECT_EQ(Cell("SystemManagerCommand"), kManualVelocity) << "the command runs until the end of movement";
    ASSERT_EQ(d.Write("SystemManagerCommand", kMoveEnd), 0);
    EXPECT_EQ(d.motion->RunningRoutine(), 0u);
    d.Advance(1000);
    EXPECT_NEAR(d.motion->ActualVelocity(), 0, 50) << "stopped";
}

TEST_F(TuningRoutines, RoutinesCutShort) {
    struct Case {
        const char* name;
        std::function<void()> arrange, cut;
        int64_t error;
    } cases[] = {
        {"controlword 0", [] {}, [&] { d.Write("controlword", 0); }, 41},
        {"hardware enable off", [&] { d.motion->SetHardwareEnable(false); }, [] {}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ASSERT_EQ(d.Write("SystemManagerCommand", kResonance), 0);
        d.Advance(300);
        c.cut();
        d.Advance(100);
        EXPECT_EQ(Cell("SystemManagerCommand"), 0);
        EXPECT_EQ(Cell("SystemManagerError"), c.error);
        EXPECT_EQ(d.motion->RunningRoutine(), 0u);
        d.motion->SetHardwareEnable(true);
    }
}

TEST_F(TuningRoutines, FaultsOfTheProfile) {
    std::string error;
    ASSERT_TRUE(d.sim.ApplyScenario("tuning no-1307=1 keep-ref=1 report-points=3000\n", ".", &error)) << error;
    ASSERT_FALSE(Run(kResonance, 4000)) << "never reports its end";
    EXPECT_NE(Cell("SystemManagerStatus"), 1307);
    EXPECT_EQ(Cell("Estimator_Sample"), 3000) << "beyond the 1000 points of the spectrum";
    ASSERT_EQ(d.Write("SystemManagerCommand", kMoveEnd), 0);
    d.sim.SystemManager()->EndRunning();
    ASSERT_EQ(d.Write("SystemManagerCommand", kManualVelocity), 0);
    d.Advance(300);
    ASSERT_EQ(d.Write("RefSelector", 2), 0);
    d.Advance(3000);
    EXPECT_EQ(Cell("RefSelector"), 2) << "kept";
}

}  // namespace

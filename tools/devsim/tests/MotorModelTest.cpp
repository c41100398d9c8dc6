// The axis model against the closed forms of the mechanics and of its loops.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/devsim/MotorModel.h"

using namespace devsim;

namespace {

// Checks the motor model and the profile generator against results calculated from the mechanics:
// acceleration, profile time, first order rise and two-mass resonance. A test sets the parameters,
// the loop mode and a reference, and then moves time on by calling Step, directly or through
// Simulate. Spans of time are rounded to whole steps, so a quotient just below a whole number
// doesn't lose one. The profile generator keeps no link to the motor; the position test steps it
// first and hands its output to the loop.
int StepsFor(const MotorModel& m, double seconds) { return static_cast<int>(std::lround(seconds / m.StepSeconds())); }

void Simulate(MotorModel& m, double seconds) {
    for (int i = StepsFor(m, seconds); i > 0; --i) m.Step();
}

}  // namespace

// With a = Kt * I / J the velocity must be a * t and the angle a * t² / 2. The absolute values
// keep the tolerances positive for the negative current.
TEST(MotorModel, ConstantTorqueAcceleratesTheInertiaAsTOverJ) {
    struct Case {
        double inertia, current, seconds;
    } cases[] = {{1e-4, 2, 0.1}, {5e-4, -3, 0.25}, {2e-3, 10, 1.0}};
    for (const Case& c : cases) {
        MotorParameters p;
        p.inertia = c.inertia;
        // The limit lies above the largest reference of 10, as a clipped current would break the
        // closed form.
        p.currentLimit = 20;
        MotorModel m(p);
        m.SetMode(LoopMode::Current);
        m.SetCurrentReference(c.current);
        Simulate(m, c.seconds);
        const double alpha = p.torqueConstant * c.current / c.inertia;
        EXPECT_NEAR(m.Velocity(), alpha * c.seconds, std::fabs(alpha * c.seconds) * 0.01) << c.inertia;
        EXPECT_NEAR(m.Position(), alpha * c.seconds * c.seconds / 2, std::fabs(alpha) * c.seconds * c.seconds * 0.01);
    }
}

TEST(MotorModel, CurrentIsLimitedToTheDrivesLimit) {
    MotorParameters p;
    p.currentLimit = 1.5;
    MotorModel m(p);
    m.SetMode(LoopMode::Current);
    m.SetCurrentReference(5);
    m.Step();
    EXPECT_DOUBLE_EQ(m.Current(), 1.5);
    EXPECT_TRUE(m.CurrentLimited());
}

TEST(MotorModel, ProfileTakesItsClosedFormTime) {
    struct Case {
        double from, to, v, a, d;
    } cases[] = {
        {0, 100, 50, 200, 100},  // trapezoid
        {0, -3, 50, 200, 100},   // triangle, backwards
        {10, 10.5, 5, 1000, 1000},
    };
    for (const Case& c : cases) {
        ProfileGenerator g;
        g.MoveTo(c.from, 0, c.to, c.v, c.a, c.d);
        const double distance = std::fabs(c.to - c.from);
        double expected = c.v / c.a + c.v / c.d + (distance - c.v * c.v / (2 * c.a) - c.v * c.v / (2 * c.d)) / c.v;
        if (c.v * c.v / (2 * c.a) + c.v * c.v / (2 * c.d) > distance) {
            // When the ramps alone need more than the distance, top speed is never reached. The
            // peak then solves p²/2a + p²/2d = distance: for 3 with 200 and 100 it is 20, which
            // gives 0.1 + 0.2 = 0.3 s.
            const double peak = std::sqrt(2 * distance * c.a * c.d / (c.a + c.d));
            expected = peak / c.a + peak / c.d;
        }
        EXPECT_NEAR(g.Duration(), expected, 1e-9);
        const double dt = 250e-6;
        int steps = 0;
        double peakVelocity = 0;
        // The bound on the steps turns a profile that never finishes into a failed check instead
        // of a hang.
        while (!g.Done() && steps < 1000000) {
            g.Step(dt);
            ++steps;
            peakVelocity = std::max(peakVelocity, std::fabs(g.Velocity()));
        }
        EXPECT_LE(std::fabs(steps * dt - expected), dt) << c.to;
        EXPECT_DOUBLE_EQ(g.Position(), c.to);
        EXPECT_LE(peakVelocity, c.v + 1e-9);
    }
}

TEST(MotorModel, PositionLoopFollowsTheProfileWithoutOvershoot) {
    MotorModel m;
    ProfileGenerator g;
    g.MoveTo(0, 0, 20, 100, 2000, 2000);
    double most = 0;
    for (int i = 0; i < StepsFor(m, 1.0); ++i) {
        // The profile is stepped before the motor so that the loop gets this step's position and
        // velocity. The move takes 0.25 s, which leaves 0.75 s to settle.
        g.Step(m.StepSeconds());
        m.SetMode(LoopMode::Position);
        m.SetPositionReference(g.Position(), g.Velocity());
        m.Step();
        most = std::max(most, m.Position());
    }
    EXPECT_TRUE(g.Done());
    EXPECT_NEAR(m.Position(), 20, 1e-3);
    EXPECT_LT(most - 20, 0.02) << "overshoot beyond the loop's";
}

TEST(MotorModel, VelocityStepRisesAsTheFirstOrderClosedForm) {
    MotorParameters p;
    MotorModel m(p);
    LoopGains gains;
    gains.velocityKp = 0.002;
    // Without the integral part the loop is J * dv/dt = Kt * Kp * (reference - v), a first order
    // lag with the time constant below. Each pass adds one more constant: about 63, 86 and 95.
    gains.velocityKi = 0;
    m.SetGains(gains);
    m.SetMode(LoopMode::Velocity);
    m.SetVelocityReference(100);
    const double tau = p.inertia / (p.torqueConstant * gains.velocityKp);
    for (int k = 1; k <= 3; ++k) {
        Simulate(m, tau);
        EXPECT_NEAR(m.Velocity(), 100 * (1 - std::exp(-k)), 100 * 0.01) << k << " time constants";
    }
}

// One step of current twists the shaft, then the masses swing freely at zero current. The first
// case should ring at about 82 Hz.
TEST(MotorModel, TwoMassResonanceLiesWhereTheClosedFormPutsIt) {
    struct Case {
        double j1, j2, k;
    } cases[] = {{1e-4, 3e-4, 20}, {2e-4, 2e-4, 5}, {1e-4, 1e-3, 50}};
    for (const Case& c : cases) {
        MotorParameters p;
        p.inertia = c.j1;
        p.loadInertia = c.j2;
        p.stiffness = c.k;
        MotorModel m(p);
        m.SetMode(LoopMode::Current);
        m.SetCurrentReference(1);
        m.Step();
        m.SetCurrentReference(0);
        // The twist's zero crossings give the period.
        double last = m.Position() - m.LoadPosition();
        double first = -1, latest = -1;
        int crossings = 0;
        const double dt = m.StepSeconds();
        for (int i = 1; i < StepsFor(m, 0.5); ++i) {
            m.Step();
            const double twist = m.Position() - m.LoadPosition();
            if ((twist > 0) != (last > 0)) {
                // Interpolated time of the crossing.
                const double t = (i - 1 + last / (last - twist)) * dt;
                if (first < 0) first = t;
                latest = t;
                ++crossings;
            }
            last = twist;
        }
        ASSERT_GT(crossings, 4);
        // Crossings are half a period apart, so n of them span (n - 1) / 2 periods.
        const double measured = (crossings - 1) / (2 * (latest - first));
        const double expected = std::sqrt(c.k * (c.j1 + c.j2) / (c.j1 * c.j2)) / (2 * M_PI);
        EXPECT_NEAR(measured, expected, expected * 0.02) << c.k;
    }
}

TEST(MotorModel, JammedShaftNeverTurns) {
    MotorParameters p;
    p.jammed = true;
    MotorModel m(p);
    m.SetMode(LoopMode::Velocity);
    m.SetVelocityReference(50);
    Simulate(m, 0.5);
    EXPECT_EQ(m.Position(), 0);
    EXPECT_TRUE(m.CurrentLimited()) << "the velocity loop winds up against the jam";
}

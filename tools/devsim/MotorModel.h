#pragma once
// One axis of the simulated drive in SI units (rad, rad/s, A, N·m), integrated in fixed steps of
// simulated time: a rotor with viscous and Coulomb friction, optionally coupled through a spring and
// a damper to a load (two masses), driven by the current through the torque constant. Above it a
// cascade as the drive runs it: position loop (P with velocity feed-forward), velocity loop (PI),
// the current limited to the drive's limit. A profile generator gives the position and velocity
// references of the profile modes. Nothing here knows cells or time sources: the caller steps it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim {

struct MotorParameters {
    double inertia = 1e-4;        // J1 of the rotor, kg·m²
    double loadInertia = 0;       // J2; 0: a single mass
    double stiffness = 0;         // coupling, N·m/rad
    double damping = 0;           // coupling, N·m·s/rad
    double viscous = 0;           // N·m·s/rad on the rotor
    double coulomb = 0;           // N·m, against the rotor's motion
    double torqueConstant = 0.5;  // N·m/A
    double currentLimit = 10;     // A
    int polePairs = 4;            // for the electrical angle
    double commutationError = 0;  // electrical rad between the drive's commutation and the motor's
    uint32_t stepUs = 250;        // integration step
    bool jammed = false;          // the shaft cannot turn
    // The winding under the current loop (what the resistance and inductance estimation measures).
    double resistance = 1.0;     // phase resistance, ohm
    double inductanceD = 0.004;  // H
    double inductanceQ = 0.004;  // H
};

struct LoopGains {
    double positionKp = 30;          // 1/s: velocity reference per position error
    double velocityFeedForward = 1;  // share of the profile's velocity added to the position loop's output
    double velocityKp = 0.1256;      // A per rad/s
    double velocityKi = 150;         // 1/s: integral action relative to the proportional one
};

enum class LoopMode { Off, Current, Velocity, Position };

// A piecewise constant-acceleration reference: segments of duration, acceleration.
class ProfileGenerator {
public:
    // From the present reference (position, velocity) to `target` with the profile's limits (all > 0).
    void MoveTo(double position, double velocity, double target, double maxVelocity, double acceleration,
                double deceleration);
    // From the present velocity to `target` with the ramps (acceleration while the speed grows).
    void RampTo(double position, double velocity, double target, double acceleration, double deceleration);
    // Stay where the reference is.
    void Hold(double position);
    void Step(double dt);
    double Position() const { return position_; }
    double Velocity() const { return velocity_; }
    double Acceleration() const { return acceleration_; }
    bool Done() const { return segment_ >= segments_.size(); }
    // Time the whole profile takes from its start (the closed form the segments give).
    double Duration() const;

private:
    struct Segment {
        double duration, acceleration;
    };
    void Add(double duration, double acceleration);
    std::vector<Segment> segments_;
    size_t segment_ = 0;
    double inSegment_ = 0;
    double position_ = 0, velocity_ = 0, acceleration_ = 0;
    double finalPosition_ = 0, finalVelocity_ = 0;
    bool holdPosition_ = true;
};

class MotorModel {
public:
    explicit MotorModel(const MotorParameters& parameters = {}) : p_(parameters) {}
    void SetParameters(const MotorParameters& parameters) { p_ = parameters; }
    const MotorParameters& Parameters() const { return p_; }
    void SetGains(const LoopGains& gains) { g_ = gains; }

    // Which loop closes, and its references. Leaving a loop clears the integrator.
    void SetMode(LoopMode mode);
    LoopMode Mode() const { return mode_; }
    void SetCurrentReference(double amperes) { currentRef_ = amperes; }
    void SetVelocityReference(double radPerS) { velocityRef_ = radPerS; }
    void SetPositionReference(double rad, double velocityFeedForward) {
        positionRef_ = rad;
        velocityFf_ = velocityFeedForward;
    }
    // A torque from outside on the load (or the rotor of a single mass), N·m.
    void SetLoadTorque(double nm) { loadTorque_ = nm; }

    void Step();
    double StepSeconds() const { return p_.stepUs * 1e-6; }

    double Position() const { return theta1_; }
    double Velocity() const { return omega1_; }
    double LoadPosition() const { return p_.loadInertia > 0 ? theta2_ : theta1_; }
    double LoadVelocity() const { return p_.loadInertia > 0 ? omega2_ : omega1_; }
    double Current() const { return current_; }
    double VelocityReference() const { return velocityCmd_; }
    double PositionReference() const { return positionRef_; }
    bool CurrentLimited() const { return limited_; }
    double ElectricalAngle() const;
    void SetPosition(double rad) { theta1_ = theta2_ = rad; }

private:
    MotorParameters p_;
    LoopGains g_;
    LoopMode mode_ = LoopMode::Off;
    double currentRef_ = 0, velocityRef_ = 0, positionRef_ = 0, velocityFf_ = 0, loadTorque_ = 0;
    double integral_ = 0, velocityCmd_ = 0;
    double theta1_ = 0, omega1_ = 0, theta2_ = 0, omega2_ = 0, current_ = 0;
    bool limited_ = false;
};

}  // namespace devsim

/*
 * Plans constant-acceleration references and integrates the axis that can follow them. MoveTo and
 * RampTo replace the segment list, and ProfileGenerator::Step walks it and settles on the end
 * value. MotorModel::Step turns the active reference into a limited current, the current into
 * torque and the torque into motion, one fixed step a call. The two classes share no state, so a
 * caller has to carry position and velocity from the profile to the model.
 */
#include "tools/devsim/MotorModel.h"

#include <algorithm>
#include <cmath>

namespace devsim {

void ProfileGenerator::Add(double duration, double acceleration) {
    // Dropping empty and negative segments lets callers add every phase blindly, such as a zero
    // cruise.
    if (duration > 1e-12) segments_.push_back({duration, acceleration});
}

void ProfileGenerator::MoveTo(double position, double velocity, double target, double maxVelocity, double acceleration,
                              double deceleration) {
    segments_.clear();
    segment_ = 0;
    inSegment_ = 0;
    position_ = position;
    velocity_ = velocity;
    acceleration_ = 0;
    finalPosition_ = target;
    holdPosition_ = true;
    // Plan in the direction of travel; a reference moving the other way first stops.
    double p = position, u = velocity;
    // A braking pass leaves the reference at rest, so the pass after it reaches the final plan and
    // breaks.
    for (int pass = 0; pass < 3; ++pass) {
        const double distance = target - p;
        const double s = distance >= 0 ? 1.0 : -1.0;
        double d = std::fabs(distance), w = u * s;
        if (w < 0) {
            const double t = -w / deceleration;
            Add(t, s * deceleration);
            p += u * t + 0.5 * s * deceleration * t * t;
            u = 0;
            continue;
        }
        // Example: 10 rad/s with a deceleration of 10 needs 5 rad to stop. With the target 2 rad
        // away the reference stops at 5, and the next pass plans 3 rad back.
        if (w * w / (2 * deceleration) > d + 1e-12) {
            // Too fast to stop in time: stop beyond the target, then come back.
            const double t = w / deceleration;
            Add(t, -s * deceleration);
            p += u * t - 0.5 * s * deceleration * t * t;
            u = 0;
            continue;
        }
        // Brakes down to the limit first; the distance used is the mean speed times the time.
        if (w > maxVelocity) {
            const double t = (w - maxVelocity) / deceleration;
            Add(t, -s * deceleration);
            d -= (w + maxVelocity) / 2 * t;
            w = maxVelocity;
        }
        // Peak speed at which speeding up and braking together use exactly d. From rest with d = 1
        // and both rates 4 it is 2 rad/s; a limit of 1 would cap it and leave 0.75 s of cruise.
        double peak =
            std::sqrt((2 * d + w * w / acceleration) * acceleration * deceleration / (acceleration + deceleration));
        double cruise = 0;
        if (peak > maxVelocity) {
            peak = maxVelocity;
            cruise = (d - (peak * peak - w * w) / (2 * acceleration) - peak * peak / (2 * deceleration)) / peak;
        }
        Add((peak - w) / acceleration, s * acceleration);
        Add(cruise, 0);
        Add(peak / deceleration, -s * deceleration);
        break;
    }
}

void ProfileGenerator::RampTo(double position, double velocity, double target, double acceleration,
                              double deceleration) {
    segments_.clear();
    segment_ = 0;
    inSegment_ = 0;
    position_ = position;
    velocity_ = velocity;
    acceleration_ = 0;
    holdPosition_ = false;
    double v = velocity;
    // A change of sign is split at zero, because slowing down and speeding up use different rates.
    // For a target of 0 this segment is the whole ramp.
    if (v != 0 && (target == 0 || (target > 0) != (v > 0))) {
        Add(std::fabs(v) / deceleration, v > 0 ? -deceleration : deceleration);
        v = 0;
    }
    const double change = target - v;
    const bool growing = std::fabs(target) > std::fabs(v);
    const double rate = growing ? acceleration : deceleration;
    Add(std::fabs(change) / rate, change >= 0 ? rate : -rate);
    finalVelocity_ = target;
}

void ProfileGenerator::Hold(double position) {
    segments_.clear();
    segment_ = 0;
    position_ = finalPosition_ = position;
    velocity_ = acceleration_ = 0;
    holdPosition_ = true;
}

// Stays the same while the profile runs, since Step moves an index and removes no segment.
double ProfileGenerator::Duration() const {
    double total = 0;
    for (const auto& s : segments_) total += s.duration;
    return total;
}

// One call may cross several segments: each takes its share of dt, and what is left goes to the
// next.
void ProfileGenerator::Step(double dt) {
    while (dt > 0 && segment_ < segments_.size()) {
        const Segment& s = segments_[segment_];
        const double take = std::min(dt, s.duration - inSegment_);
        position_ += velocity_ * take + 0.5 * s.acceleration * take * take;
        velocity_ += s.acceleration * take;
        acceleration_ = s.acceleration;
        inSegment_ += take;
        dt -= take;
        // The tolerance keeps a rounding remainder from surviving as a tiny extra piece of the
        // segment.
        if (inSegment_ >= s.duration - 1e-12) {
            ++segment_;
            inSegment_ = 0;
        }
    }
    // Past the last segment the exact end value replaces the summed one, so rounding does not stay
    // in the reference. A ramp keeps moving at its final speed for the rest of dt.
    if (segment_ >= segments_.size()) {
        acceleration_ = 0;
        if (holdPosition_) {
            position_ = finalPosition_;
            velocity_ = 0;
        } else {
            velocity_ = finalVelocity_;
            position_ += velocity_ * dt;
        }
    }
}

void MotorModel::SetMode(LoopMode mode) {
    // Setting the same mode again keeps the integrator, so repeated calls do not disturb a running
    // loop.
    if (mode != mode_) integral_ = 0;
    mode_ = mode;
}

// fmod keeps the sign, so a negative position gives a negative angle.
double MotorModel::ElectricalAngle() const { return std::fmod(theta1_ * p_.polePairs, 2 * M_PI); }

void MotorModel::Step() {
    const double dt = StepSeconds();
    // The cascade, outermost first.
    double current = 0;
    bool saturated = false;
    velocityCmd_ = velocityRef_;
    if (mode_ == LoopMode::Position)
        velocityCmd_ = g_.positionKp * (positionRef_ - theta1_) + g_.velocityFeedForward * velocityFf_;
    if (mode_ == LoopMode::Position || mode_ == LoopMode::Velocity) {
        const double error = velocityCmd_ - omega1_;
        // Tried with this step's error already integrated, to learn whether integrating would
        // reach the limit.
        const double wanted = g_.velocityKp * (error + g_.velocityKi * (integral_ + error * dt));
        // Anti-windup: the integrator holds while the current is at its limit.
        saturated = std::fabs(wanted) >= p_.currentLimit;
        if (!saturated) integral_ += error * dt;
        current = g_.velocityKp * (error + g_.velocityKi * integral_);
    } else if (mode_ == LoopMode::Current) {
        current = currentRef_;
    }
    // The held integral can bring the current back under the limit, so the saturated flag counts
    // as well.
    limited_ = saturated || std::fabs(current) > p_.currentLimit;
    current_ = std::clamp(current, -p_.currentLimit, p_.currentLimit);
    if (mode_ == LoopMode::Off) current_ = 0;

    // Only the aligned part of the current makes torque: an error of a quarter turn leaves none,
    // and a larger one reverses it.
    const double motorTorque = p_.torqueConstant * current_ * std::cos(p_.commutationError);
    if (p_.jammed) {
        omega1_ = omega2_ = 0;
        return;
    }
    const bool twoMass = p_.loadInertia > 0;
    double coupling = 0;
    // Torque in the shaft: it brakes the rotor here and drives the load with the same amount
    // below.
    if (twoMass) coupling = p_.stiffness * (theta1_ - theta2_) + p_.damping * (omega1_ - omega2_);
    double torque = motorTorque - p_.viscous * omega1_ - coupling;
    if (!twoMass) torque += loadTorque_;
    // Coulomb friction holds the rotor while the rest of the torque cannot overcome it.
    if (p_.coulomb > 0) {
        // The comparison with exactly 0 works because the reversal check below stores an exact 0.
        if (omega1_ == 0 && std::fabs(torque) <= p_.coulomb)
            torque = 0;
        else
            torque -= p_.coulomb * (omega1_ != 0 ? (omega1_ > 0 ? 1 : -1) : (torque > 0 ? 1 : -1));
    }
    // Semi-implicit Euler: velocity first, then position with the new velocity (keeps the energy of a
    // spring-mass pair, so its resonance stays where the closed form puts it).
    const double previous = omega1_;
    omega1_ += torque / p_.inertia * dt;
    // Friction may stop the rotor within a step but not push it backwards, so a sign change ends
    // at rest and the next step decides whether it sticks.
    if (p_.coulomb > 0 && previous != 0 && (omega1_ > 0) != (previous > 0)) omega1_ = 0;
    theta1_ += omega1_ * dt;
    if (twoMass) {
        omega2_ += (coupling + loadTorque_) / p_.loadInertia * dt;
        theta2_ += omega2_ * dt;
    }
}

}  // namespace devsim

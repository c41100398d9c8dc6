/*
 * Judges the phasing test by pure functions without state. PhasingMovement gives the signed
 * distance, PhasingMoveEnd decides whether the user is asked at all, and PhasingVerdict combines
 * distance, sensor cell and answer into the final text.
 */
#include "device/motion/PhasingVerdict.h"

namespace device {
namespace {

std::string SensorText(uint8_t status) {
    if (status == 1) return "Motor sensor missing param";
    if (status == 2) return "Motor sensor read error. Look at the Motor page";
    return "Motor sensor undefined value!!!";
}

}  // namespace

// Unsigned subtraction wraps: from 0xFFFFFFF0 to 0x10 gives 0x20, a movement of +32.
int32_t PhasingMovement(uint32_t start, uint32_t end) { return static_cast<int32_t>(end - start); }

std::optional<std::string> PhasingMoveEnd(int32_t movement, uint8_t sensorStatus, uint32_t sensorValue) {
    if (movement != 0) return std::nullopt;
    // No movement with a sensor value of 0 is still left to the user's answer.
    if (sensorStatus == 0) return sensorValue != 0 ? std::optional<std::string>(kNotMoved) : std::nullopt;
    return SensorText(sensorStatus);
}

std::string PhasingVerdict(int32_t movement, uint8_t sensorStatus, uint32_t sensorValue, bool answeredYes) {
    if (movement == 0 && sensorStatus == 0 && sensorValue != 0) return kNotMoved;
    if (movement == 0 && sensorStatus >= 1 && sensorStatus <= 3) return SensorText(sensorStatus);
    if (movement >= 0) {
        if (answeredYes) return kPhasingOk;
        if (sensorStatus != 0) return SensorText(sensorStatus);
        return sensorValue == 0 ? "Check motor connection" : "Check motor and encoder connection";
    }
    // For a negative movement Yes alone is not enough: the sensor value must also be 0.
    if (!answeredYes) return "Check motor connection";
    if (sensorStatus != 0) return SensorText(sensorStatus);
    return sensorValue == 0 ? kPhasingOk : "Check encoder connection";
}

}  // namespace device

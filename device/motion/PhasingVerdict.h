#pragma once
// The phasing test's verdict from the movement, the motor-sensor cell and the user's answer to "did
// the motor turn the way the picture shows", and what the end of the move shows before the question.
#include <cstdint>
#include <optional>
#include <string>

namespace device {

inline constexpr const char* kPhasingOk = "Phasing OK";
inline constexpr const char* kNotMoved = "Motor has not been moved. Encoder cable?";

// The signed 32-bit movement from start to end, across a wrap of the position.
int32_t PhasingMovement(uint32_t start, uint32_t end);
// What the end of the move shows: a text that ends the test without the question, or nothing
// (the question follows). `sensorStatus` and `sensorValue` are the cached "Motorsensor" cell's.
std::optional<std::string> PhasingMoveEnd(int32_t movement, uint8_t sensorStatus, uint32_t sensorValue);
std::string PhasingVerdict(int32_t movement, uint8_t sensorStatus, uint32_t sensorValue, bool answeredYes);

}  // namespace device

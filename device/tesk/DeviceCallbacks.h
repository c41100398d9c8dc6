#pragma once
// Small callbacks through which the description, settings and file readers of this folder reach the
// device object that embeds them, so that they need nothing of it but what they are handed.
#include <cstdint>
#include <functional>
#include <string>

// Reads one cell of the connected device by name under the device lock: 0 and the value, or the
// communication code.
using CellReader = std::function<int(const std::string& name, int64_t& value)>;

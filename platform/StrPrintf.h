#pragma once
#include <cstdarg>
#include <string>

namespace platform {

// The system's messages are printf formats; this is the one place they are formatted.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, va_list args);

}  // namespace platform

using platform::strprintf;

#pragma once
// Placeholder filling shared by the instruction templates and the file-format template.
#include <cstdint>
#include <string>
#include <string_view>

// The format of a brace group put back into braces: "{" + format + "}".
std::string AsmBraced(std::string_view format);
// Puts the digits of the value (sign-extended to 64 bits) into the {nibble0} ... {nibble15}
// placeholders of the format; other text stays.
std::string AsmFillNibbles(std::string_view format, int32_t value);
// Number of {nibbleN} placeholders in the format.
int AsmCountNibbles(std::string_view format);
// For a format holding "{string" and a count N: N bytes of the text (zero padded) as hexadecimal
// digits; empty when the format has no "{string".
std::string AsmStringBytes(std::string_view format, std::string_view text, int* byteCount = nullptr);

/*
 * Turns raw drive values into display text and numbers, turns scaled values back into raw 32-bit
 * ones, and fills a variable description from an XML element. Nothing is kept between calls, so
 * each result depends only on the arguments. A scale type starting with D divides on the way to
 * the user and multiplies on the way back; M does the reverse. Drive states take two steps: a
 * statusword is first reduced to a number from 0 to 7, which then picks a name.
 */
#include "device/values/ValueText.h"

#include <cmath>
#include <cstring>

#include "device/values/NumberText.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace {

// Indexed by the numbers Cia402StateFromStatusword returns, so the order here and the return
// values there must change together.
const char* const kCia402StateNames[] = {
    "Not Ready to Switch On", "Switch On Disabled", "Ready to Switch On",    "Switched On",
    "Operation Enable",       "Quick Stop Active",  "Fault Reaction Active", "Fault",
};

// Strips blanks only; tabs and line ends stay. Text made of blanks alone becomes empty.
void Trim(std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

// Truncation toward zero to 32 bits the way the drive's integers wrap.
int32_t TruncateTo32(double value) {
    if (!std::isfinite(value)) return 0;
    // Converting a double outside the 64-bit range is undefined in C++, so such values give 0
    // before the cast. Values within it keep their low 32 bits: 4294967297.0 gives 1.
    if (value >= 9.2e18 || value <= -9.2e18) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(value)));
}

}  // namespace

// Bit 31 tells the two forms apart: clear means a plain number, set means a packed time. Below it
// lie 9 bits of months counted from January 2001, 5 bits of day and 17 bits of seconds since
// midnight. A month count of 14 gives year 2002, month 3, and 3661 seconds give 01:01:01.
std::string FormatValueOrTimeStamp(uint32_t value) {
    if ((value & 0x80000000u) == 0) return strprintf("%lu", static_cast<unsigned long>(value));
    const uint32_t months = (value >> 22) & 0x1FF;
    const uint32_t day = (value >> 17) & 0x1F;
    const uint32_t seconds = value & 0x1FFFF;
    const int year = 2001 + static_cast<int>(months / 12);
    const int month = static_cast<int>(months % 12) + 1;
    return strprintf("%02d/%02d/%d %02d:%02d:%02d", static_cast<int>(day), month, year,
                     static_cast<int>(seconds / 3600), static_cast<int>((seconds % 3600) / 60),
                     static_cast<int>(seconds % 60));
}

void Cia402StateName(int state, std::string& out) { out = state >= 0 && state < 8 ? kCia402StateNames[state] : ""; }

// The 0x6F mask includes bit 5, which separates Operation Enable (0x27) from Quick Stop Active
// (0x07); the 0x4F tests ignore that bit. For example 0x0237 masks to 0x27 and gives 4. A pattern
// that matches nothing gives 0, the same as Not Ready to Switch On.
int Cia402StateFromStatusword(uint32_t statusword) {
    if ((statusword & 0x4F) == 0x40) return 1;
    switch (statusword & 0x6F) {
    case 0x21: return 2;
    case 0x23: return 3;
    case 0x27: return 4;
    case 0x07: return 5;
    default: break;
    }
    if ((statusword & 0x4F) == 0x0F) return 6;
    if ((statusword & 0x4F) == 0x08) return 7;
    return 0;
}

double FormatScaledValue(int32_t raw, std::string* out, const char* divMultType, int decimals, uint32_t size,
                         double divMult) {
    double factor = divMult;
    if (divMultType && std::strcmp(divMultType, "D") == 0) factor = divMult == 0.0 ? 0.0 : 1.0 / divMult;
    double value;
    // The size decides how many low bits count and whether they carry a sign: 0xFFFF with size 2
    // is -1, and with type "D", divisor 10 and one decimal it prints "-0.1". A size other than 1,
    // 2 or 4 is read as unsigned 32-bit.
    switch (size) {
    case 1: value = static_cast<int8_t>(raw & 0xFF); break;
    case 2: value = static_cast<int16_t>(raw & 0xFFFF); break;
    case 4: value = raw; break;
    default: value = static_cast<uint32_t>(raw); break;
    }
    const double result = value * factor;
    if (out) *out = strprintf("%.*f", decimals, result);
    return result;
}

double ScaleRawValue(int32_t raw, const char* divMultType, double divMult) {
    if (raw == 0) return 0.0;
    const char kind = divMultType ? divMultType[0] : '\0';
    // A zero divisor gives 0 instead of infinity, as in FormatScaledValue.
    if (kind == 'D') return divMult == 0.0 ? 0.0 : raw / divMult;
    if (kind == 'M') return raw * divMult;
    return raw;
}

// Inverse of ScaleRawValue: with type D and 10, 12.3 becomes 123. For M a zero factor leaves the
// value unscaled, since it cannot be divided by.
bool UnscaleValue(const char* divMultType, double value, double divMult, int32_t* out) {
    const char kind = divMultType ? divMultType[0] : '\0';
    double result = value;
    bool scaled = false;
    if (kind == 'D') {
        result = value * divMult;
        scaled = divMult != 1.0;
    } else if (kind == 'M') {
        if (divMult != 0.0) result = value / divMult;
        scaled = divMult != 0.0 && divMult != 1.0;
    }
    // Truncated toward zero, a scaled value after it is taken back from a hair beside a whole
    // number; a value beyond the 32-bit cell would wrap into another one.
    const double whole = scaled ? TruncateToWhole(result) : std::trunc(result);
    // The lower limit itself is accepted and the upper one refused, because 2147483648 is one more
    // than an int32_t holds.
    if (!std::isfinite(whole) || whole >= 2147483648.0 || whole < -2147483648.0) return false;
    if (out) *out = static_cast<int32_t>(whole);
    return true;
}

std::string FormatRoundedValue(int decimals, double value) {
    // Zero is shown without decimals, whatever number of them is asked for.
    if (value == 0.0) return "0";
    if (decimals != 0) return strprintf("%.*f", decimals, value);
    // Adding or subtracting one half before truncation rounds halves away from zero: 2.5 gives 3
    // and -2.5 gives -3.
    const double rounded = value >= 0 ? value + 0.5 : value - 0.5;
    return strprintf("%ld", static_cast<long>(TruncateTo32(rounded)));
}

// Assembles the number byte by byte, lowest byte first, so the data needs no alignment and the
// host's byte order does not matter. Null data or a size other than 1, 2 or 4 gives an empty
// string.
std::string FormatInteger(const void* data, uint32_t size, bool isSigned) {
    if (!data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (size) {
    case 1: return strprintf("%d", isSigned ? static_cast<int>(static_cast<int8_t>(bytes[0])) : bytes[0]);
    case 2: {
        const uint16_t word = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
        return strprintf("%d", isSigned ? static_cast<int>(static_cast<int16_t>(word)) : word);
    }
    case 4: {
        const uint32_t dword = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                               (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
        return isSigned ? strprintf("%ld", static_cast<long>(static_cast<int32_t>(dword)))
                        : strprintf("%lu", static_cast<unsigned long>(dword));
    }
    default: return {};
    }
}

std::string FormatIecBinaryLiteral(uint32_t value, uint32_t format) {
    struct Layout {
        int bits;
        int group;  // 0: no groups, no blanks
    };
    static const Layout kLayouts[10] = {{32, 0}, {16, 0},  {8, 0},  {8, 0},  {32, 4},
                                        {32, 8}, {32, 16}, {16, 4}, {16, 8}, {8, 4}};
    if (format > 9) return "ERROR";
    const Layout layout = kLayouts[format];
    std::string text = "2#";
    for (int bit = layout.bits - 1, count = 1; bit >= 0; --bit, ++count) {
        // Goes from the highest bit of the layout down, and a blank follows each full group, the
        // last one included: value 5 in format 9 gives "2#0000 0101 ".
        text += (value >> bit) & 1 ? '1' : '0';
        if (layout.group && count % layout.group == 0) text += ' ';
    }
    return text;
}

void ReadVariableDescription(const CXmlNode* element, ComboChannelsTypes& out) {
    if (!element) return;
    out.Title = element->GetAttribute("Title");
    out.Name = element->GetAttribute("Name");
    out.ua = element->GetAttribute("ua");
    Trim(out.ua);
    out.Polarity = static_cast<int32_t>(element->GetAttributeLong("Polarity", 0));
    out.Code = static_cast<int32_t>(element->GetAttributeLong("Code", 0));
    out.DivMult = element->GetAttributeDouble("DivMult", 1.0);
    out.DivMultType = element->GetAttribute("DivMultType");
    out.NumDec = static_cast<int32_t>(element->GetAttributeLong("NumDec", 0));
    const std::string type = element->GetAttribute("Type");
    // A missing type counts as integer. A type other than "float" leaves the flag as the caller
    // passed it.
    if (type.empty()) {
        out.integer = 1;
    } else if (type == "float") {
        out.integer = 0;
    }
}

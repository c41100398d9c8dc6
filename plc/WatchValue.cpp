/*
 * Turns a watch variable's bytes into display text and typed text back into bytes, in decimal,
 * hex, binary or string format. Both directions take the decimal types from one table, which fixes
 * the size and range that go with a type name. Formatting answers an unsupported combination with
 * empty text, parsing with false and an emptied byte vector. REAL and LREAL are shown in decimal
 * but are not in the table, so decimal input for them is refused.
 */
#include "plc/WatchValue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "platform/StrPrintf.h"

namespace {

// The types the Dec format shows: their bytes and range.
struct DecType {
    const char* name;
    uint32_t size;
    bool isSigned;
    int64_t low, high;
};
constexpr DecType kDecTypes[] = {
    {"INT", 2, true, -32768, 32767},    {"DINT", 4, true, INT32_MIN, INT32_MAX},
    {"UINT", 2, false, 0, 65535},       {"WORD", 2, false, 0, 65535},
    {"UDINT", 4, false, 0, UINT32_MAX}, {"DWORD", 4, false, 0, UINT32_MAX},
    {"BYTE", 1, false, 0, 255},         {"USINT", 1, false, 0, 255},
    {"SINT", 1, true, -128, 127},       {"BOOL", 1, false, 0, 1},
};

// The match is exact and case-sensitive; a type name outside the table gives null, which callers
// treat as unsupported.
const DecType* FindDecType(const std::string& type) {
    for (const DecType& t : kDecTypes)
        if (type == t.name) return &t;
    return nullptr;
}

// Lowest byte first and at most four bytes: 34 12 (hex) gives 0x1234, or 4660.
uint32_t Number(const std::vector<uint8_t>& value, size_t size) {
    uint32_t n = 0;
    for (size_t i = 0; i < size && i < value.size() && i < 4; ++i) n |= uint32_t{value[i]} << (8 * i);
    return n;
}

// Digits of `base` only, at least one, and a value below 2^64.
bool Digits(const std::string& text, int base, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t n = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // The overflow test comes before the multiplication, because a wrapped product could no
        // longer be recognised. The first half also refuses hex letters in decimal text, as 'a'
        // counts 10.
        if (d >= base || n > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    *value = n;
    return true;
}

// A REAL or LREAL in the shortest text that reads back as the same value ("0.1", not 0.100000001).
template <typename Real>
std::string RealText(const std::vector<uint8_t>& value) {
    Real real;
    // Copied rather than cast, as the byte buffer holds no Real object. Callers have checked that
    // the size matches exactly.
    std::memcpy(&real, value.data(), sizeof real);
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, real);
    return std::string(text, result.ptr);
}

}  // namespace

std::string FormatWatchValue(const std::string& typeText, int format, const std::vector<uint8_t>& value) {
    const size_t size = value.size();
    switch (format) {
    case kWatchDec: {
        if (typeText == "REAL" && size == sizeof(float)) return RealText<float>(value);
        if (typeText == "LREAL" && size == sizeof(double)) return RealText<double>(value);
        const DecType* t = FindDecType(typeText);
        if (!t || size < t->size) return {};
        const uint32_t n = Number(value, t->size);
        if (!t->isSigned) return strprintf("%u", n);
        // Number does not extend the sign, so the narrowing cast does it: byte FF is 255 in n and
        // is shown as -1.
        if (t->size == 1) return strprintf("%d", static_cast<int8_t>(n));
        if (t->size == 2) return strprintf("%d", static_cast<int16_t>(n));
        return strprintf("%d", static_cast<int32_t>(n));
    }
    case kWatchHex:
        if (size != 1 && size != 2 && size != 4) return {};
        return strprintf("16#%x", Number(value, size));
    case kWatchBin: {
        if (size != 1 && size != 2 && size != 4) return {};
        const uint32_t n = Number(value, size);
        std::string text = "2#";
        // Highest bit first, with a blank after each byte, the last one included: a two-byte
        // 0x0102 gives "2#00000001 00000010 ".
        for (int bit = static_cast<int>(size * 8) - 1; bit >= 0; --bit) {
            text += (n >> bit) & 1 ? '1' : '0';
            if (size > 1 && bit % 8 == 0) text += ' ';
        }
        return text;
    }
    case kWatchString: {
        const auto end = std::find(value.begin(), value.end(), 0);
        return std::string(value.begin(), end);
    }
    default: return {};
    }
}

bool ParseWatchValue(const std::string& text, const std::string& typeText, int format, uint32_t size,
                     std::vector<uint8_t>* bytes, std::string* error) {
    // Blanks go out everywhere, not just at the ends, so the byte gaps of a displayed binary value
    // read back.
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t') t += c;
    bytes->clear();
    auto refuse = [&] {
        if (error) *error = strprintf("Invalid value '%s' for %s", text.c_str(), typeText.c_str());
        return false;
    };
    auto store = [&](uint64_t n) {
        bytes->resize(size);
        for (uint32_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>(i < 8 ? n >> (8 * i) : 0);
        return true;
    };
    if (format == kWatchString) {
        if (size == 0) return refuse();
        // Uses the text as typed, blanks included. Longer text is cut at `size` with no
        // terminating zero; shorter text is filled up with zeros.
        bytes->assign(size, 0);
        std::copy_n(text.begin(), std::min<size_t>(text.size(), size), bytes->begin());
        return true;
    }
    if (size != 1 && size != 2 && size != 4) return refuse();
    // The largest unsigned value of the size: 255, 65535 or 4294967295. Hex and binary input is
    // checked against this alone, not against the type's range.
    const uint64_t limit = size == 4 ? UINT32_MAX : (uint64_t{1} << (8 * size)) - 1;
    if (format == kWatchHex || format == kWatchBin) {
        // Whatever stands before '#' is dropped unread, so "16#ff" and "ff" are equal in hex.
        const size_t hash = t.find('#');
        uint64_t n = 0;
        if (!Digits(hash == std::string::npos ? t : t.substr(hash + 1), format == kWatchHex ? 16 : 2, &n) || n > limit)
            return refuse();
        return store(n);
    }
    if (format != kWatchDec) return refuse();
    const DecType* type = FindDecType(typeText);
    if (!type || type->size != size) return refuse();
    const bool negative = !t.empty() && t[0] == '-';
    const std::string digits = !t.empty() && (t[0] == '-' || t[0] == '+') ? t.substr(1) : t;
    uint64_t magnitude = 0;
    // The 2^40 bound keeps the signed conversion and negation within int64_t; the type's own range
    // is checked afterwards.
    if (!Digits(digits, 10, &magnitude) || magnitude > uint64_t{1} << 40) return refuse();
    const int64_t n = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (n < type->low || n > type->high) return refuse();
    // The cast gives two's complement, of which store keeps the low bytes: -2 as INT becomes FE
    // FF.
    return store(static_cast<uint64_t>(n));
}

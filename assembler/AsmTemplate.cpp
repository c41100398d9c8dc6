// Template expansion: definition substitution and the brace groups of instruction templates.
#include "assembler/AsmTemplate.h"

#include "assembler/AsmCompiler.h"
#include "platform/StrPrintf.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Length of a "{nibbleN}" placeholder at `at` (exact decimal N from 0 to 15), with its N; 0 when none.
size_t MatchNibble(std::string_view text, size_t at, int* digit) {
    constexpr std::string_view prefix = "{nibble";
    // compare cuts the range at the end of the text, so a short rest simply differs. It throws if
    // "at" lies beyond the end, which the callers' loops rule out.
    if (text.compare(at, prefix.size(), prefix) != 0) return 0;
    size_t pos = at + prefix.size();
    size_t digitsStart = pos;
    int n = 0;
    // At most two digits are taken, so n stays below 100; a third digit then fails the test for
    // "}".
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - digitsStart < 2) {
        n = n * 10 + (text[pos] - '0');
        ++pos;
    }
    size_t digits = pos - digitsStart;
    if (digits == 0 || pos >= text.size() || text[pos] != '}') return 0;
    // Accepts one spelling per digit: "{nibble7}" matches, "{nibble07}" and "{nibble16}" stay
    // ordinary text.
    if (n > 15 || (digits == 2 && text[digitsStart] == '0')) return 0;
    *digit = n;
    // Counts both braces, so "{nibble3}" gives 9 and the caller can step over it.
    return pos + 1 - at;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Also builds the search patterns for definitions, so names and formats are compared in the same
// braced form.
std::string AsmBraced(std::string_view format) {
    std::string out;
    out.reserve(format.size() + 2);
    out += '{';
    out.append(format);
    out += '}';
    return out;
}

std::string AsmFillNibbles(std::string_view format, int32_t value) {
    // Widened with its sign first, so nibbles 8 to 15 of a negative value are F; made unsigned for
    // the shift by up to 60 bits. The format sets the byte order: 0x1234 through
    // "{nibble1}{nibble0}{nibble3}{nibble2}" gives "3412".
    const uint64_t wide = static_cast<uint64_t>(static_cast<int64_t>(value));
    std::string out;
    out.reserve(format.size());
    for (size_t i = 0; i < format.size();) {
        int digit = 0;
        if (size_t length = MatchNibble(format, i, &digit)) {
            out += kHexDigits[(wide >> (4 * digit)) & 0xF];
            i += length;
        } else {
            out += format[i++];
        }
    }
    return out;
}

// Uses the same matcher as AsmFillNibbles, so the count equals the number of digits that one would
// put in.
int AsmCountNibbles(std::string_view format) {
    int count = 0;
    for (size_t i = 0; i < format.size();) {
        int digit = 0;
        if (size_t length = MatchNibble(format, i, &digit)) {
            ++count;
            i += length;
        } else {
            ++i;
        }
    }
    return count;
}

std::string AsmStringBytes(std::string_view format, std::string_view text, int* byteCount) {
    // Set first, so that a format without "{string" reports 0 bytes as well.
    if (byteCount) *byteCount = 0;
    size_t at = format.find("{string");
    if (at == std::string_view::npos) return {};
    // Larger counts cannot be meant; they would only make the image enormous.
    constexpr int kMaxStringBytes = 4096;
    int count = 0;
    // Starts behind the 7 characters of "{string". Without digits the count stays 0 and the result
    // is empty.
    for (size_t pos = at + 7; pos < format.size() && format[pos] >= '0' && format[pos] <= '9'; ++pos) {
        count = count * 10 + (format[pos] - '0');
        // Cutting inside the loop also keeps count from overflowing, however many digits follow.
        if (count > kMaxStringBytes) count = kMaxStringBytes;
    }
    std::string out;
    out.reserve(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        // A longer text is cut, a shorter one filled with zeros: "{string4}" with "AB" gives
        // "41420000".
        uint8_t byte = i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[static_cast<size_t>(i)]) : 0;
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
    if (byteCount) *byteCount = count;
    return out;
}

// One pass in collection order is enough, because ReadDefinitions has already resolved the
// references between the values; it must have succeeded before.
int ASMCompiler::ExpandDefinitions(std::string& text) {
    if (!m_haveDataFormat) {
        RecordError("Error in definition node of target description file");
        return -1;
    }
    for (int i = 0; i < m_definitions.GetCount(); ++i) {
        const CDefinition* definition = m_definitions.GetAt(i);
        std::string pattern = AsmBraced(definition->m_name);
        size_t at = 0;
        while ((at = text.find(pattern, at)) != std::string::npos) {
            text.replace(at, pattern.size(), definition->m_value);
            at += definition->m_value.size();
        }
    }
    return 0;
}

// Use the result before calling again: without definitions it refers to one buffer per thread,
// which the next call overwrites.
const std::string& ASMCompiler::SubstitutedFormat(const std::string& format) {
    if (!m_haveDataFormat) {
        // Not cached: each substitution reports the missing definitions again.
        static thread_local std::string uncached;
        uncached = format;
        ExpandDefinitions(uncached);
        return uncached;
    }
    // Keyed by the format as written, since the same few formats recur in many templates;
    // ReadDefinitions empties the cache when the definitions change.
    auto it = m_formatCache.find(format);
    if (it != m_formatCache.end()) return it->second;
    std::string text = format;
    ExpandDefinitions(text);
    return m_formatCache.emplace(format, std::move(text)).first->second;
}

// Copies text outside braces and fills groups of the form {name.format}. A group ends at its first
// "}", so a format of several digits comes from a definition: if W stands for
// "{nibble1}{nibble0}", a group with format W and the value 26 gives "1A".
std::string ASMCompiler::ExpandTemplate(std::string_view templateText) {
    std::string out;
    out.reserve(templateText.size() * 2);
    for (size_t i = 0; i < templateText.size();) {
        char c = templateText[i];
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        size_t close = templateText.find('}', i + 1);
        if (close == std::string_view::npos) break;  // an open group drops the rest
        std::string_view group = templateText.substr(i + 1, close - i - 1);
        size_t dot = group.find('.');
        if (dot == std::string_view::npos) {
            RecordError("Error in FILEFORMAT of target description file");
            // Drops what has been expanded so far, so the caller gets no half instruction.
            return {};
        }
        std::string_view name = group.substr(0, dot);
        std::string format = AsmBraced(group.substr(dot + 1));
        int32_t integer = 0;
        std::string text;
        switch (FindHeaderVariable(name, &integer, &text)) {
        case kHeaderInteger: out += AsmFillNibbles(SubstitutedFormat(format), integer); break;
        case kHeaderString: out += AsmStringBytes(SubstitutedFormat(format), text); break;
        case kHeaderMarker:
            // The checksum belongs to the image; in an instruction it yields nothing (the template check
            // at load has reported it).
            break;
        // An unknown name leaves the group in the output as it was written, braces included;
        // CheckInstructionTemplate reports the same case as a problem.
        default: out.append(templateText.substr(i, close - i + 1)); break;
        }
        i = close + 1;
    }
    return out;
}

// Walks the code as ExpandTemplate does, but with the value 0 and an empty text. The number of
// digits depends on the format alone, so the result holds for other operands too. "problem" is set
// only when false is returned.
bool ASMCompiler::CheckInstructionTemplate(const std::string& code, std::string& problem) {
    std::string digits;
    for (size_t i = 0; i < code.size();) {
        if (code[i] != '{') {
            if (code[i] != ' ') digits += code[i];
            ++i;
            continue;
        }
        size_t close = code.find('}', i + 1);
        if (close == std::string::npos) {
            problem = "a brace group without \"}\"";
            return false;
        }
        std::string group = code.substr(i + 1, close - i - 1);
        size_t dot = group.find('.');
        if (dot == std::string::npos) {
            problem = strprintf("the brace group {%s} has no \".\"", group.c_str());
            return false;
        }
        std::string name = group.substr(0, dot);
        std::string format = AsmBraced(std::string_view(group).substr(dot + 1));
        switch (FindHeaderVariable(name, nullptr, nullptr)) {
        // A format no definition resolves keeps its braces, and the digit test below then stops at
        // "{".
        case kHeaderInteger: digits += AsmFillNibbles(SubstitutedFormat(format), 0); break;
        case kHeaderString: digits += AsmStringBytes(SubstitutedFormat(format), {}); break;
        case kHeaderMarker: problem = "CRC16 cannot stand in an instruction"; return false;
        default: problem = strprintf("'%s' is no value of the assembler", name.c_str()); return false;
        }
        i = close + 1;
    }
    std::string spaceless;
    for (char c : digits) {
        // Blanks are dropped again here, because a definition's value may have brought some in.
        if (c == ' ') continue;
        if (!IsHexDigit(c)) {
            problem = strprintf("'%c' is not a hexadecimal digit", c);
            return false;
        }
        spaceless += c;
    }
    // Two digits make a byte, so "A01" with its three digits is refused.
    if (spaceless.size() % 2 != 0) {
        problem = strprintf("odd number of hexadecimal digits (%zu)", spaceless.size());
        return false;
    }
    return true;
}

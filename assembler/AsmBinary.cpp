// The binary image: laid out by the target's FILEFORMAT template around the program code, with labels,
// distances, per-program tables and an optional CRC-16 trailer.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unistd.h>

#include "assembler/AsmCompiler.h"
#include "assembler/AsmTemplate.h"
#include "platform/StrPrintf.h"

namespace {

// Shared by both stages for a group that has no closing brace or no dot between name and format.
const char kFormatError[] = "Error in FILEFORMAT of target description file";
const char kHexDigits[] = "0123456789ABCDEF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a character that IsHexDigit accepts; others fall through to the upper-case formula and
// give a meaningless number.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Writes the high nibble first, so 0x2F becomes "2F". One byte is two digits in the text, while
// the caller's offset grows by one.
void AppendByte(std::string& out, unsigned value) {
    out += kHexDigits[(value >> 4) & 0xF];
    out += kHexDigits[value & 0xF];
}

}  // namespace

// Makes one program of the target description current, so that later header groups show its id,
// entry point and local size. The id is stored before the search; the other two change only when a
// PROGRAM element with that id is found. Failures go to the error text.
bool ASMCompiler::SelectProgramById(int32_t id) {
    SelectedProgramId = id;
    CXmlNode* vm = m_target ? m_target->FindChild("VM") : nullptr;
    if (!vm) {
        RecordError("ERROR: invalid target description file");
        RecordError("ERROR: invalid target description file (programid not found)");
        return false;
    }
    for (const auto& child : vm->Children()) {
        if (child->GetName() != "PROGRAM" || child->GetAttributeLong("id", -1) != id) continue;
        std::string name = child->GetAttribute("name");
        SelectedProgramLocalUsed = ProgramLocalSize(name);
        // Program labels carry the prefix "PROGRAM_", which keeps them apart from plain names in
        // the shared label table.
        SelectedProgramEntryPoint = m_labels.Find("PROGRAM_" + name);
        return true;
    }
    RecordError("ERROR: invalid target description file (programid not found)");
    return false;
}

// Stage 1: lays the template out into hexadecimal digits, keeping label groups for stage 2.
bool ASMCompiler::LayoutFileFormat(const std::string& format, std::string& out, bool& crcWanted) {
    const std::string& t = format;
    const size_t n = t.size();
    // Counts bytes of the final image, not characters of `out`. The two differ once a label group
    // is kept as text, so label addresses must come from this counter and not from out.size() / 2.
    int64_t offset = 0;
    bool inLoop = false;
    size_t loopStart = 0;
    int walk = 0;

    // Selects the next program of the label table from `walk` on; false at the end of the table.
    auto selectNextProgram = [&]() {
        while (walk < m_labels.GetCount()) {
            // `walk` moves on before the label is judged, so a skipped or refused label is not met
            // again on the next call. A program the target does not know is reported and passed
            // over, and the search continues.
            const CLabel* label = m_labels.GetAt(walk++);
            if (label->m_name.compare(0, 8, "PROGRAM_") != 0) continue;
            std::string program = label->m_name.substr(8);
            CXmlNode* entry = FindProgram(program);
            if (!entry) {
                RecordError("ERROR: program not allowed");
                continue;
            }
            SelectedProgramId = static_cast<int32_t>(entry->GetAttributeLong("id", -1));
            SelectedProgramEntryPoint = label->m_address;
            SelectedProgramLocalUsed = ProgramLocalSize(program);
            return true;
        }
        return false;
    };

    size_t i = 0;
    while (i < n) {
        const char c = t[i];
        if (IsBlank(c)) {
            ++i;
        } else if (c == '/') {
            // A comment runs from one slash to the next; without a second slash it takes the rest
            // of the template.
            size_t end = t.find('/', i + 1);
            i = end == std::string::npos ? n : end + 1;
        } else if (c == '"') {
            // Text is taken character by character with no escapes: "AB" gives 4142 and moves the
            // offset by 2. A missing end quote extends the text to the end of the template.
            size_t end = t.find('"', i + 1);
            size_t stop = end == std::string::npos ? n : end;
            for (size_t k = i + 1; k < stop; ++k) {
                AppendByte(out, static_cast<unsigned char>(t[k]));
                ++offset;
            }
            i = end == std::string::npos ? n : end + 1;
        } else if (c >= '0' && c <= '9') {
            uint64_t value = 0;
            // The prefix counts only with a lower-case x and a hex digit behind it. Otherwise the
            // 0 is read as a decimal byte, and the x starts a word.
            if (c == '0' && i + 2 < n && t[i + 1] == 'x' && IsHexDigit(t[i + 2])) {
                i += 2;
                while (i < n && IsHexDigit(t[i])) {
                    // Holding the value at 0x100000000 keeps a long run of digits from wrapping
                    // round 64 bits to a small number that would pass the check below. 0x1FF gives
                    // 511 and is refused.
                    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(HexValue(t[i])), 0x100000000ull);
                    ++i;
                }
            } else {
                while (i < n && t[i] >= '0' && t[i] <= '9') {
                    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(t[i] - '0'), 0x100000000ull);
                    ++i;
                }
            }
            // One number is one byte; a larger one would shift every later byte of the image.
            if (value > 255) {
                RecordError("Error in FILEFORMAT (number above 255) of target description file");
                return false;
            }
            AppendByte(out, static_cast<unsigned>(value));
            ++offset;
        } else if (c == '{') {
            size_t close = t.find('}', i + 1);
            if (close == std::string::npos) {
                RecordError(kFormatError);
                return false;
            }
            std::string group = t.substr(i + 1, close - i - 1);
            // Splits at the first dot, so the name cannot contain one but the format may.
            size_t dot = group.find('.');
            if (dot == std::string::npos) {
                RecordError(kFormatError);
                return false;
            }
            std::string name = group.substr(0, dot);
            std::string groupFormat = AsmBraced(std::string_view(group).substr(dot + 1));
            int32_t integer = 0;
            std::string text;
            // Header variables are filled in at once, with the value they hold at this point of
            // the template. That is why a program selection affects the groups after it, and why
            // each round of a loop can print a different program.
            switch (FindHeaderVariable(name, &integer, &text)) {
            // The marker adds no bytes and leaves the offset alone. It only requests the trailer,
            // which WriteBinary puts at the end wherever the marker stands.
            case kHeaderMarker: crcWanted = true; break;
            case kHeaderInteger: {
                std::string digits = AsmFillNibbles(SubstitutedFormat(groupFormat), integer);
                out += digits;
                // Two digits make one byte: eight digits move the offset by 4.
                offset += static_cast<int64_t>(digits.size() / 2);
                break;
            }
            case kHeaderString: {
                int count = 0;
                out += AsmStringBytes(SubstitutedFormat(groupFormat), text, &count);
                offset += count;
                break;
            }
            default:
                // The name may be a label defined further on, so its address cannot be filled in
                // yet. The size is already fixed by the format and is counted now, so that later
                // labels land correctly; the group itself is copied with its braces for stage 2.
                offset += AsmCountNibbles(SubstitutedFormat(groupFormat)) / 2;
                out.append(t, i, close - i + 1);
                break;
            }
            i = close + 1;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // A word ends before a blank, a brace or a slash, or just after a colon, so
            // "START:BINARY" is read as the label START followed by the keyword BINARY.
            size_t end = i;
            while (end < n && !IsBlank(t[end]) && t[end] != '{' && t[end] != '/') {
                if (t[end++] == ':') break;
            }
            std::string word = t.substr(i, end - i);
            i = end;
            if (word.back() == ':') {
                word.pop_back();
                // Template labels share the table with the program labels, so a clash with either
                // is refused. A label inside a FOREACH_PROGRAM body is refused too when the body
                // comes round a second time.
                if (m_labels.Find(word) >= 0) {
                    RecordError("Error in FILEFORMAT (duplicate label) of target description file");
                    return false;
                }
                // The address is the byte offset reached so far: after 0x01 2 "AB" a label gets 4.
                m_labels.Add(new CLabel(word, static_cast<int32_t>(offset)));
            } else if (word == "BINARY") {
                out += m_programCode;
                // The program code is hexadecimal text as well, hence half its length in bytes.
                offset += static_cast<int64_t>(m_programCode.size() / 2);
            } else if (word == "SELECT_PROGRAM_ID") {
                while (i < n && IsBlank(t[i])) ++i;
                int64_t id = 0;
                bool negative = i < n && t[i] == '-';
                if (negative) ++i;
                while (i < n && t[i] >= '0' && t[i] <= '9') {
                    // Limited at each digit, so the sum cannot overflow and the result still fits
                    // 32 bits after the sign is applied.
                    id = std::min<int64_t>(id * 10 + (t[i] - '0'), 0x7FFFFFFF);
                    ++i;
                }
                SelectProgramById(static_cast<int32_t>(negative ? -id : id));
            } else if (word == "FOREACH_PROGRAM") {
                // One loop start and one walk position: loops cannot nest.
                if (inLoop) {
                    RecordError("Error in FILEFORMAT (nested FOREACH_PROGRAM) of target description file");
                    return false;
                }
                inLoop = true;
                // `i` already stands behind the keyword, so a jump back here repeats the body
                // without entering the loop anew and resetting `walk`.
                loopStart = i;
                walk = 0;
                selectNextProgram();
            } else if (word == "END_FOREACH_PROGRAM") {
                if (!inLoop) {
                    RecordError(
                        "Error in FILEFORMAT (END_FOREACH_PROGRAM without FOREACH_PROGRAM) of target "
                        "description file");
                    return false;
                }
                // Advances and tests in one step. With two programs, FOREACH_PROGRAM selects the
                // first, the first END selects the second and jumps back, and the next END finds
                // none and lets the layout go on. The last program stays selected after the loop.
                if (selectNextProgram()) {
                    i = loopStart;
                } else {
                    inLoop = false;
                }
            }
        } else {
            ++i;
        }
    }
    return true;
}

// Stage 2: resolves the label groups that stage 1 kept.
bool ASMCompiler::ResolveFileFormat(const std::string& intermediate, std::string& out, bool& crcWanted) {
    const size_t n = intermediate.size();
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        if (intermediate[i] != '{') {
            // Text without groups is copied in whole runs up to the next brace. The loop header
            // has no step of its own, so each branch must move `i` forward.
            size_t next = intermediate.find('{', i);
            if (next == std::string::npos) next = n;
            out.append(intermediate, i, next - i);
            i = next;
            continue;
        }
        size_t close = intermediate.find('}', i + 1);
        if (close == std::string::npos) {
            RecordError(kFormatError);
            return false;
        }
        std::string group = intermediate.substr(i + 1, close - i - 1);
        size_t dot = group.find('.');
        if (dot == std::string::npos) {
            RecordError(kFormatError);
            return false;
        }
        std::string name = group.substr(0, dot);
        std::string groupFormat = AsmBraced(std::string_view(group).substr(dot + 1));
        int32_t integer = 0;
        std::string text;
        // Template groups with these names were already filled in stage 1. Text inserted by BINARY
        // did not go through that parsing, so a group within it would be resolved here, with the
        // values left at the end of the layout.
        switch (FindHeaderVariable(name, &integer, &text)) {
        case kHeaderMarker: crcWanted = true; break;
        case kHeaderInteger: out += AsmFillNibbles(SubstitutedFormat(groupFormat), integer); break;
        case kHeaderString: out += AsmStringBytes(SubstitutedFormat(groupFormat), text); break;
        default: {
            const std::string& filled = SubstitutedFormat(groupFormat);
            // Stage 1 has finished, so labels defined after their use are found too. A negative
            // result means the label does not exist; 0 is a valid address.
            int32_t address = m_labels.Find(name);
            if (address < 0) {
                RecordError(
                    strprintf("Error in FILEFORMAT (undefined label '%s') of target description file", name.c_str()));
                return false;
            }
            out += AsmFillNibbles(filled, address);
            break;
        }
        }
        i = close + 1;
    }
    return true;
}

// Returns 0, or -1 with the reason in the error text. Both stages finish in memory before a file
// is opened, so a template error leaves an earlier image untouched.
int ASMCompiler::WriteBinary() {
    std::string format = "BINARY";
    long maxSize = 2147483647;
    // Without a FILEFORMAT element, or with an empty one, the image is the program code alone.
    if (CXmlNode* fileFormat = m_target ? m_target->FindChild("COMPILER\\FILEFORMAT") : nullptr) {
        if (!fileFormat->GetValue().empty()) format = fileFormat->GetValue();
        maxSize = fileFormat->GetAttributeLong("maxsize", 2147483647);
    }
    bool crcWanted = false;
    std::string intermediate;
    if (!LayoutFileFormat(format, intermediate, crcWanted)) return -1;
    std::string resolved;
    if (!ResolveFileFormat(intermediate, resolved, crcWanted)) return -1;

    // Written beside the target and renamed, so a failed write never leaves a half image under its name.
    const std::string finalName = AsmLocalPath(m_binaryFileName);
    // The same folder means the same file system, which rename needs to replace the target in one
    // step.
    const std::string tempName = finalName + ".~tmp";
    std::FILE* file = m_binaryFileName.empty() ? nullptr : std::fopen(tempName.c_str(), "wb");
    if (!file) {
        RecordError("Error opening output file");
        return -1;
    }
    std::string bytes;
    // Up to three bytes beyond the halved length: one for an odd last digit and two for the
    // trailer.
    bytes.reserve(resolved.size() / 2 + 3);
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < resolved.size(); i += 2) {
        unsigned value = 0;
        // "2F" becomes 0x2F, and a single digit at the end becomes a byte of its own value. A pair
        // that starts with something other than a hex digit gives 0.
        if (IsHexDigit(resolved[i])) {
            value = static_cast<unsigned>(HexValue(resolved[i]));
            if (i + 1 < resolved.size() && IsHexDigit(resolved[i + 1]))
                value = value * 16 + static_cast<unsigned>(HexValue(resolved[i + 1]));
        }
        bytes += static_cast<char>(value);
        crc = Crc16Update(static_cast<uint8_t>(value), crc);
    }
    if (crcWanted) {
        // Low byte first: a CRC of 0x1234 is stored as 34 12. It covers the bytes before the
        // trailer, not the trailer itself.
        bytes += static_cast<char>(crc & 0xFF);
        bytes += static_cast<char>(crc >> 8);
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The call stands before `&& written` so that it runs even after an earlier failure; the other
    // way round, a short write would leave the file open.
    written = std::fflush(file) == 0 && written;
    // Forces the data to disk before the rename, so the final name does not come to point at
    // contents still waiting to be written.
    written = ::fsync(fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(tempName.c_str(), finalName.c_str()) != 0) {
        std::remove(tempName.c_str());
        RecordError("Error opening output file");
        return -1;
    }
    const long size = static_cast<long>(resolved.size() / 2) + 2;
    if (size > maxSize) {
        RecordError(strprintf("Binary file size (%ld) exceed the maximum size (%ld) allowed", size, maxSize));
        return -1;
    }
    return 0;
}

// Instruction mapping: each line of the assembly text becomes a key, looked up among the target's
// instruction templates, and its code goes to the listing and the program code.
#include <cctype>
#include <cmath>
#include <cstring>

#include "assembler/AsmCompiler.h"
#include "platform/StrPrintf.h"

namespace {

// How one kind of instruction is looked up: the key pattern, how many texts may fill its "%s"
// places, and the index of the operand that receives a label's address, negative for none.
struct KindInfo {
    const char* keyFormat;
    int texts;
    int labelOperand;
};

// Generated from the same list as AsmKind, so an entry's position equals its enum value, and
// MapInstruction indexes by that.
const KindInfo kKinds[] = {
#define ASM_KIND(kind, key, texts, label) {key, texts, label},
#include "assembler/InstructionKinds.def"
#undef ASM_KIND
};

// The first "%s" takes the type, the second the area. A null text leaves its place empty and
// further places vanish: "X %s.%s" with type INT and no area gives "X INT.".
std::string BuildKey(const char* format, const std::string* type, const std::string* area) {
    std::string key;
    const std::string* fills[] = {type, area};
    int fill = 0;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (fill < 2 && fills[fill]) key += *fills[fill];
            ++fill;
            // Skips the "s" as well; the loop's own step only passes the "%".
            ++p;
        } else {
            key += *p;
        }
    }
    return key;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be, hence the unsigned cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Integer types whose immediates fill two operand fields. LREAL needs two as well but is split in
// the branch for real types.
bool IsWideType(const std::string& type) { return type == "LINT" || type == "ULINT" || type == "LWORD"; }

}  // namespace

void ASMCompiler::AddLabel(const std::string& name) {
    // The second pass meets every label again and must not add it twice.
    if (m_pass == 0) m_labels.Add(new CLabel(name, m_address));
}

// An operand that its field would cut is refused: the instruction would compute with another value.
// Recorded in the second pass only, so each line is reported once.
void ASMCompiler::RecordRangeError(const std::string& text, std::string_view what, int line) {
    if (m_pass != 1) return;
    std::string message = "Value" + (text.empty() ? std::string() : " " + text) + " out of range for ";
    message.append(what);
    if (line > 0) message += strprintf(" in line %d", line);
    RecordError(message);
}

bool ASMCompiler::CheckOperands(AsmKind kind, const std::string* type, const AsmWritten& written) {
    auto described = type ? m_typeBits.find(*type) : m_typeBits.end();
    // An unknown type gets width 0. The comparison with the type is then skipped, and typed32
    // falls back to the signed 32-bit range.
    const AsmTypeRange range =
        described != m_typeBits.end() ? AsmTypeRangeOf(*type, described->second) : AsmTypeRange{};
    const std::string typeText = type ? "type " + *type : std::string();
    bool fits = true;
    // A value compared in the instruction's type but carried in a 32-bit field.
    auto typed32 = [&](const AsmInteger& value) {
        // The type is checked first so that the message names it. The second test catches values
        // that fit a wide type but not the field: LINT 5000000000 passes the first and fails the
        // second.
        if (range.width > 0 && !AsmFitsType(value, range)) {
            RecordRangeError(value.Text(), typeText, written.line);
            fits = false;
        } else if (!AsmSurvives32(value, range)) {
            RecordRangeError(value.Text(), "a 32-bit operand", written.line);
            fits = false;
        }
    };
    // Signed means -2147483648 to 2147483647; otherwise values up to 4294967295 pass too, as they
    // still fit the field's 32 bits.
    auto plain32 = [&](const AsmInteger& value, bool isSigned) {
        if (!(isSigned ? AsmFitsInt32(value) : AsmFits32(value))) {
            RecordRangeError(value.Text(), "a 32-bit operand", written.line);
            fits = false;
        }
    };
    switch (kind) {
    case AsmKind::PUSH_IMM:
        // No 32-bit test here, because the immediate of a 64-bit type is spread over Operand0 and
        // Operand1.
        if (range.width > 0 && !AsmFitsType(written.integers[0], range)) {
            RecordRangeError(written.integers[0].Text(), typeText, written.line);
            fits = false;
        }
        break;
    case AsmKind::CASE: typed32(written.integers[0]); break;
    case AsmKind::CASER:
        typed32(written.integers[0]);
        typed32(written.integers[1]);
        break;
    case AsmKind::ADDRESS:
    case AsmKind::ADDRESSBIT:
        plain32(written.integers[0], true);  // the stride
        typed32(written.integers[1]);
        typed32(written.integers[2]);
        break;
    case AsmKind::JMP:
    case AsmKind::JC:
    case AsmKind::JNC:
    case AsmKind::JSR: break;
    default:
        // Offsets, bit numbers, counts, service numbers and DEBUG positions: 32-bit fields at most.
        plain32(written.integers[0], false);
        plain32(written.integers[1], false);
        break;
    }
    return fits;
}

int ASMCompiler::MapInstruction(AsmKind kind, const std::string* text1, const std::string* text2, int64_t operand0,
                                int64_t operand1, int64_t operand2, int64_t operand3, const AsmWritten* written) {
    const KindInfo& info = kKinds[static_cast<int>(kind)];
    const std::string key =
        BuildKey(info.keyFormat, info.texts >= 1 ? text1 : nullptr, info.texts >= 2 ? text2 : nullptr);
    int64_t operands[4] = {operand0, operand1, operand2, operand3};

    AsmWritten asWritten;
    if (written) {
        asWritten = *written;
    } else {
        // Only the first three operands are ever checked.
        for (int i = 0; i < 3; ++i) asWritten.integers[i] = AsmInteger::Of(operands[i]);
    }
    const double* realImmediate = asWritten.realImmediate;
    const bool typedImmediate = kind == AsmKind::PUSH_IMM && text1;
    const bool realType = typedImmediate && (*text1 == "REAL" || *text1 == "LREAL");
    // A failed check only records its error. The instruction is still encoded, so later addresses
    // do not depend on it.
    if (!realImmediate && !realType) CheckOperands(kind, text1, asWritten);

    if (info.labelOperand >= 0) {
        // CASE and CASER carry their type in the first text and the label in the second; other
        // kinds name the label first.
        const std::string* label = (kind == AsmKind::CASE || kind == AsmKind::CASER) ? text2 : text1;
        int32_t address = label ? m_labels.Find(*label) : -1;
        // In the first pass a label further down is not known yet, so a miss counts as an error
        // only in the second. The operand is negative in both cases.
        if (address < 0 && m_pass == 1) RecordError("Label not found");
        operands[info.labelOperand] = address;
    }

    if (typedImmediate) {
        // REAL and LREAL immediates carry their IEEE-754 bits; 64-bit values their high word in Operand1.
        if (realType) {
            const AsmInteger& integer = asWritten.integers[0];
            double value = 0;
            bool outOfRange = false;
            if (realImmediate) {
                value = *realImmediate;
                outOfRange = asWritten.realOverflow || !std::isfinite(value);
            } else {
                outOfRange = integer.overflow;
                value = static_cast<double>(integer.magnitude);
                if (integer.negative) value = -value;
            }
            // Beyond this a REAL rounds to infinity.
            constexpr double kRealLimit = 0x1.ffffffp127;
            // The limit lies halfway between the largest float and 2^128. Rounding to even sends
            // the tie itself upwards, hence >= and not >.
            if (*text1 == "REAL" && std::fabs(value) >= kRealLimit) outOfRange = true;
            if (outOfRange) {
                // A value that is infinite or overflowed has no meaningful digits, so the message
                // leaves it out.
                const bool shown = realImmediate ? std::isfinite(value) : !integer.overflow;
                RecordRangeError(!shown          ? std::string()
                                 : realImmediate ? strprintf("%.9g", value)
                                                 : integer.Text(),
                                 "type " + *text1, asWritten.line);
                // Zero stands in for the refused value, which also keeps the cast to float below
                // within its defined range.
                value = 0;
            }
            if (*text1 == "REAL") {
                float single = static_cast<float>(value);
                uint32_t bits;
                // Copies the bit pattern instead of converting the number: REAL 1.0 becomes
                // 0x3F800000.
                std::memcpy(&bits, &single, sizeof bits);
                operands[0] = bits;
            } else {
                uint64_t bits;
                std::memcpy(&bits, &value, sizeof bits);
                // The low word goes first: LREAL 1.0 gives 0 in Operand0 and 0x3FF00000 in
                // Operand1.
                operands[0] = static_cast<int64_t>(bits & 0xFFFFFFFFu);
                operands[1] = static_cast<int64_t>(bits >> 32);
            }
        } else if (realImmediate) {
            RecordError(strprintf("Real value not allowed for type %s", text1->c_str()));
        } else if (IsWideType(*text1)) {
            // LINT 5000000000 gives 1 here, and the cut to 32 bits below leaves 705032704 in
            // Operand0.
            operands[1] = static_cast<int64_t>(static_cast<uint64_t>(operand0) >> 32);
        }
    }

    // The templates read these fields, so all four must be set before EncodeInstruction expands
    // the code. The casts keep the low 32 bits.
    Operand0 = static_cast<int32_t>(static_cast<uint32_t>(operands[0]));
    Operand1 = static_cast<int32_t>(static_cast<uint32_t>(operands[1]));
    Operand2 = static_cast<int32_t>(static_cast<uint32_t>(operands[2]));
    Operand3 = static_cast<int32_t>(static_cast<uint32_t>(operands[3]));
    if (m_pass == 0) {
        // The first pass encodes without a listing, just to learn the size. A failed instruction
        // returns -1 and leaves the address where it was.
        int size = EncodeInstruction(nullptr, key);
        if (size > 0) m_address += size;
    } else {
        EncodeInstruction(m_listing, key);
    }
    return 0;
}

// Returns the instruction's size in bytes, or -1 after recording an error. The operands come from
// Operand0 to Operand3, not from parameters.
int ASMCompiler::EncodeInstruction(std::FILE* listing, std::string_view key) {
    if (!m_target) {
        RecordError("Internal error: compiler not initialized");
        return -1;
    }
    if (!m_haveTokenElement) {
        RecordError("Invalid target description file");
        return -1;
    }
    // The templates are indexed by lower-cased key, so the key has to be lowered the same way.
    auto it = m_instructionTemplates.find(Lower(key));
    if (it == m_instructionTemplates.end()) {
        RecordError(
            strprintf("Instruction not supported for this target (%.*s)", static_cast<int>(key.size()), key.data()));
        return -1;
    }
    std::string code = ExpandTemplate(it->second->GetAttribute("code"));
    // Must happen before the length is used: two characters make one byte, so "0A 01 FF" counts as
    // 3 bytes only without its spaces.
    std::erase(code, ' ');
    // A null listing also keeps the code out of m_programCode, so the second pass needs a listing
    // for the image to receive any code.
    if (listing && !code.empty()) {
        m_programCode += code;
        std::fwrite(code.data(), 1, code.size(), listing);
        m_listingColumn += static_cast<int32_t>(code.size());
        // The break comes after a whole instruction, so lines may exceed 80 characters: 78
        // followed by 6 gives a line of 84.
        if (m_listingColumn > 80) {
            std::fputc('\n', listing);
            m_listingColumn = 0;
        }
    }
    return static_cast<int>(code.size() / 2);
}

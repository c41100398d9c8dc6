// Instruction mapping: each line of the assembly text becomes a key, looked up among the target's
// instruction templates, and its code goes to the listing and the program code.
#include <cctype>
#include <cstring>

#include "assembler/AsmCompiler.h"
#include "platform/StrPrintf.h"

namespace {

struct KindInfo {
    const char* keyFormat;
    int texts;
    int labelOperand;
};

const KindInfo kKinds[] = {
#define ASM_KIND(kind, key, texts, label) {key, texts, label},
#include "assembler/InstructionKinds.def"
#undef ASM_KIND
};

std::string BuildKey(const char* format, const std::string* type, const std::string* area) {
    std::string key;
    const std::string* fills[] = {type, area};
    int fill = 0;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (fill < 2 && fills[fill]) key += *fills[fill];
            ++fill;
            ++p;
        } else {
            key += *p;
        }
    }
    return key;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsWideType(const std::string& type) {
    return type == "LINT" || type == "ULINT" || type == "LWORD";
}

}  // namespace

void ASMCompiler::AddLabel(const std::string& name) {
    if (m_pass == 0) m_labels.Add(new CLabel(name, m_address));
}

int ASMCompiler::MapInstruction(AsmKind kind, const std::string* text1, const std::string* text2, int64_t operand0,
                                int64_t operand1, int64_t operand2, int64_t operand3, const double* realImmediate) {
    const KindInfo& info = kKinds[static_cast<int>(kind)];
    const std::string key = BuildKey(info.keyFormat, info.texts >= 1 ? text1 : nullptr,
                                     info.texts >= 2 ? text2 : nullptr);
    int64_t operands[4] = {operand0, operand1, operand2, operand3};

    if (info.labelOperand >= 0) {
        const std::string* label = (kind == AsmKind::CASE || kind == AsmKind::CASER) ? text2 : text1;
        int32_t address = label ? m_labels.Find(*label) : -1;
        if (address < 0 && m_pass == 1) RecordError("Label not found");
        operands[info.labelOperand] = address;
    }

    if (kind == AsmKind::PUSH_IMM && text1) {
        // REAL and LREAL immediates carry their IEEE-754 bits; 64-bit values their high word in Operand1.
        if (*text1 == "REAL") {
            float value = static_cast<float>(realImmediate ? *realImmediate : static_cast<double>(operand0));
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            operands[0] = bits;
        } else if (*text1 == "LREAL") {
            double value = realImmediate ? *realImmediate : static_cast<double>(operand0);
            uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            operands[0] = static_cast<int64_t>(bits & 0xFFFFFFFFu);
            operands[1] = static_cast<int64_t>(bits >> 32);
        } else if (realImmediate) {
            RecordError(strprintf("Real value not allowed for type %s", text1->c_str()));
        } else if (IsWideType(*text1)) {
            operands[1] = static_cast<int64_t>(static_cast<uint64_t>(operand0) >> 32);
        }
    }

    Operand0 = static_cast<int32_t>(static_cast<uint32_t>(operands[0]));
    Operand1 = static_cast<int32_t>(static_cast<uint32_t>(operands[1]));
    Operand2 = static_cast<int32_t>(static_cast<uint32_t>(operands[2]));
    Operand3 = static_cast<int32_t>(static_cast<uint32_t>(operands[3]));
    if (m_pass == 0) {
        int size = EncodeInstruction(nullptr, key);
        if (size > 0) m_address += size;
    } else {
        EncodeInstruction(m_listing, key);
    }
    return 0;
}

int ASMCompiler::EncodeInstruction(std::FILE* listing, std::string_view key) {
    if (!m_target) {
        RecordError("Internal error: compiler not initialized");
        return -1;
    }
    if (!m_haveTokenElement) {
        RecordError("Invalid target description file");
        return -1;
    }
    auto it = m_instructionTemplates.find(Lower(key));
    if (it == m_instructionTemplates.end()) {
        RecordError(strprintf("Instruction not supported for this target (%.*s)", static_cast<int>(key.size()),
                              key.data()));
        return -1;
    }
    std::string code = ExpandTemplate(it->second->GetAttribute("code"));
    std::erase(code, ' ');
    if (listing && !code.empty()) {
        m_programCode += code;
        std::fwrite(code.data(), 1, code.size(), listing);
        m_listingColumn += static_cast<int32_t>(code.size());
        if (m_listingColumn > 80) {
            std::fputc('\n', listing);
            m_listingColumn = 0;
        }
    }
    return static_cast<int>(code.size() / 2);
}

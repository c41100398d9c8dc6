/*
 * Decodes single instructions of the VM's code by walking the field list that the instruction
 * table gives for each opcode. The table is indexed once, on first use, by opcode and by type
 * code; the decoder and the type lookups share that index. Pointers handed out lead into static
 * tables and stay valid while the program runs, so types can be compared by address. Table lookups
 * by area or form name throw when the name is missing, while bad code bytes are reported through a
 * DecodeResult.
 */
#include "tools/vmsim/VmDecoder.h"

#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace vmsim {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The kinds are the VM contract's reading of the type names; a type the table gains without a kind
// here stops the first use of the interpreter instead of being read wrongly.
VmKind KindOfName(std::string_view name) {
    static constexpr struct {
        const char* name;
        VmKind kind;
    } kKinds[] = {
        {"BOOL", VmKind::Bool},       {"SINT", VmKind::Signed}, {"USINT", VmKind::Unsigned},
        {"BYTE", VmKind::BitString},  {"INT", VmKind::Signed},  {"UINT", VmKind::Unsigned},
        {"WORD", VmKind::BitString},  {"DINT", VmKind::Signed}, {"UDINT", VmKind::Unsigned},
        {"DWORD", VmKind::BitString}, {"LINT", VmKind::Signed}, {"ULINT", VmKind::Unsigned},
        {"LWORD", VmKind::BitString}, {"REAL", VmKind::Real},   {"LREAL", VmKind::Real},
    };
    for (const auto& k : kKinds) {
        if (name == k.name) return k.kind;
    }
    throw std::logic_error("type " + std::string(name) + " of the instruction table has no kind in the interpreter");
}

constexpr size_t kTypeCount = sizeof kVmTypes / sizeof kVmTypes[0];

struct Tables {
    std::array<VmType, kTypeCount> types;
    // Codes and opcodes without a table row stay null, which the decoder reports as a bad type or
    // an unknown opcode.
    std::array<const VmType*, 256> typeByCode{};
    std::array<const VmInstructionRow*, 256> rowByOpcode{};
    Tables() {
        for (size_t i = 0; i < kTypeCount; ++i) {
            types[i].row = &kVmTypes[i];
            types[i].kind = KindOfName(kVmTypes[i].name);
            // Points into this object's own types array, so a copy of Tables would still refer to
            // the original; GetTables therefore hands out a reference.
            typeByCode[kVmTypes[i].code] = &types[i];
        }
        for (const VmInstructionRow& row : kVmInstructions) rowByOpcode[row.opcode] = &row;
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

// Position of the type in kVmTypes, which is also its bit number in an instruction's typeMask. The
// pointer must come from these tables.
size_t TypeIndex(const VmType* type) { return static_cast<size_t>(type - GetTables().types.data()); }

uint64_t ReadLe(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    // Starts at the highest byte, so the bytes 34 12 (hex) become 0x12 and then 0x1234. Zero bytes
    // give 0.
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

}  // namespace

const VmType* VmTypeByCode(uint8_t code) { return GetTables().typeByCode[code]; }

const VmType* VmTypeByName(std::string_view name) {
    for (const VmType& type : GetTables().types) {
        if (SameName(type.row->name, name)) return &type;
    }
    return nullptr;
}

// Brings a raw value to the 64-bit form of its type: surplus upper bits are dropped, then signed
// types are sign-extended. Raw 0x1FFFE in a 16-bit type becomes 0xFFFE, and if signed
// 0xFFFFFFFFFFFFFFFE, which is -2.
uint64_t Normalize(uint64_t raw, const VmType& type) {
    const int bits = type.row->bits;
    // Shifting a 64-bit one by 64 is undefined, so full-width values leave before the mask is
    // built.
    if (bits >= 64) return raw;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    uint64_t value = raw & mask;
    if (type.kind == VmKind::Signed && (value >> (bits - 1)) & 1) value |= ~mask;
    return value;
}

// The name must match exactly, including case, unlike in VmTypeByName.
const VmAreaRow& VmArea(std::string_view name) {
    for (const VmAreaRow& area : kVmAreas) {
        if (name == area.name) return area;
    }
    throw std::logic_error("the instruction table has no area " + std::string(name));
}

int VmMemoryFormCode(std::string_view form) {
    for (const VmMemoryFormRow& row : kVmMemoryForms) {
        if (form == row.form) return row.code;
    }
    throw std::logic_error("the instruction table has no memory form " + std::string(form));
}

// Fills the row's key pattern with the names of the decoded type, target and memory form. Each
// placeholder is replaced once, and one whose value was not decoded stays in the text.
std::string VmInstruction::Key() const {
    if (!row) return {};
    std::string key = row->keyPattern;
    auto replace = [&key](std::string_view what, std::string_view with) {
        size_t at = key.find(what);
        if (at != std::string::npos) key.replace(at, what.size(), with);
    };
    if (type) replace("%T", type->name());
    if (target) replace("%X", target->name());
    for (const VmMemoryFormRow& form : kVmMemoryForms) {
        if (form.code == area) {
            replace("%A", form.form);
            break;
        }
    }
    return key;
}

// Decodes the instruction at the offset address within code. On failure out keeps what was read up
// to that point, but its size is set only on Ok, so callers must not step on by it otherwise.
DecodeResult DecodeInstruction(const uint8_t* code, size_t codeSize, uint32_t address, VmInstruction& out) {
    out = VmInstruction();
    out.address = address;
    if (address >= codeSize) return DecodeResult::Truncated;
    const VmInstructionRow* row = GetTables().rowByOpcode[code[address]];
    if (!row) return DecodeResult::UnknownOpcode;
    out.row = row;
    size_t at = size_t{address} + 1;
    for (int f = 0; f < row->fieldCount; ++f) {
        const VmField& field = row->fields[f];
        int bytes = 1;
        // The width of an immediate depends on the type decoded before it, so a row must list its
        // Type field first; without a type no bytes are read.
        if (field.kind == FieldKind::Immediate) bytes = out.type ? out.type->row->immediateBytes : 0;
        if (field.kind == FieldKind::Operand) bytes = field.bytes;
        // Checked before each field is read, so a field cut off by the end of the code is never
        // touched.
        if (at + static_cast<size_t>(bytes) > codeSize) return DecodeResult::Truncated;
        const uint8_t* p = code + at;
        switch (field.kind) {
        case FieldKind::None: break;
        case FieldKind::Type:
            out.type = VmTypeByCode(*p);
            // A known type is not enough: the row's mask must also allow it for this instruction.
            // The target type below has no such mask and need only exist.
            if (!out.type || !((row->typeMask >> TypeIndex(out.type)) & 1)) return DecodeResult::BadType;
            break;
        case FieldKind::Target:
            out.target = VmTypeByCode(*p);
            if (!out.target) return DecodeResult::BadType;
            break;
        case FieldKind::Area: {
            bool known = false;
            for (const VmMemoryFormRow& form : kVmMemoryForms) known = known || form.code == *p;
            if (!known) return DecodeResult::BadArea;
            out.area = *p;
            break;
        }
        case FieldKind::Immediate: out.immediate = ReadLe(p, bytes); break;
        case FieldKind::Operand: out.operand[field.operand] = static_cast<uint32_t>(ReadLe(p, bytes)); break;
        }
        at += static_cast<size_t>(bytes);
    }
    // Counts the opcode and all fields: an opcode, a type byte and a two-byte operand give 4.
    out.size = static_cast<uint32_t>(at - address);
    return DecodeResult::Ok;
}

}  // namespace vmsim

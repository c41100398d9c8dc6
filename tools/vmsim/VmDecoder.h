#pragma once
// Types of the VM's values and the decoding of one instruction, both driven by the generated table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vmsim/VmInstructionTable.h"

namespace vmsim {

// How a type's bits are read.
enum class VmKind : uint8_t { Bool, Signed, Unsigned, BitString, Real };

struct VmType {
    const VmTypeRow* row = nullptr;
    VmKind kind = VmKind::Unsigned;
    int bits() const { return row->bits; }
    int bytes() const { return row->bits == 1 ? 1 : row->bits / 8; }
    const char* name() const { return row->name; }
    bool isSigned() const { return kind == VmKind::Signed; }
    bool isReal() const { return kind == VmKind::Real; }
};

// Null when no type has that code or name (the name is compared without regard to case).
const VmType* VmTypeByCode(uint8_t code);
const VmType* VmTypeByName(std::string_view name);

// A value cut to the type's width and sign- or zero-extended, as every stack entry is kept.
uint64_t Normalize(uint64_t raw, const VmType& type);

// Areas and memory forms of the table, by their names.
const VmAreaRow& VmArea(std::string_view name);
int VmMemoryFormCode(std::string_view form);

struct VmInstruction {
    const VmInstructionRow* row = nullptr;
    uint32_t address = 0;            // of the opcode, from the start of the code
    uint32_t size = 0;               // bytes, opcode included
    const VmType* type = nullptr;    // typed instructions
    const VmType* target = nullptr;  // TO_: the type converted to
    uint8_t area = 0;                // memory operands: the area byte
    uint64_t immediate = 0;          // PUSH immediate, little-endian of the type's width
    uint32_t operand[4] = {0, 0, 0, 0};
    std::string Key() const;  // the assembler's key, such as PUSH_INT_LOCAL
};

enum class DecodeResult { Ok, UnknownOpcode, BadType, BadArea, Truncated };

// Decodes the instruction at `address` of the code.
DecodeResult DecodeInstruction(const uint8_t* code, size_t codeSize, uint32_t address, VmInstruction& out);

}  // namespace vmsim

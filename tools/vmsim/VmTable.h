#pragma once
// Row types of the decoding table. The rows themselves are generated at build time from the target's
// instruction table (gen_vm_table.py over data/targets/gen_targets.py) into VmInstructionTable.h.
#include <cstdint>

namespace vmsim {

struct VmTypeRow {
    const char* name;
    uint8_t code;        // type byte of typed instructions
    int bits;            // width of a value
    int align;           // alignment in memory, bytes
    int immediateBytes;  // width of a PUSH immediate
};

struct VmAreaRow {
    const char* name;
    int code;         // area byte of memory operands, "segment" of variables in the debug information
    int64_t segment;  // base address, -1 when the area has none of its own
    int64_t size;     // bytes, -1 when the area has none of its own
};

struct VmMemoryFormRow {
    const char* form;  // key suffix of the memory instructions
    int code;          // its area byte
};

enum class FieldKind : uint8_t { None, Type, Target, Area, Immediate, Operand };

struct VmField {
    FieldKind kind;
    uint8_t operand;  // FieldKind::Operand: which operand (0..3)
    uint8_t bytes;    // FieldKind::Operand: its width
};

enum class VmOp : uint8_t;  // one per row; the generated table defines the names

struct VmInstructionRow {
    VmOp op;
    uint8_t opcode;
    uint16_t typeMask;  // bit i: the type of kVmTypes[i] is allowed
    bool typed;
    const char* keyPattern;  // %T type, %A memory form, %X target type
    int fieldCount;
    VmField fields[6];  // after the opcode byte, in encoding order
};

}  // namespace vmsim

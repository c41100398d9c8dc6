/*
 * Interprets a VM image: checks its figures, lays out its memory and runs its programs as a stack
 * machine. Load has to succeed before Start, and Start runs INIT and sets the running state that
 * RunCycle requires. RunProgram decodes one instruction at a time and passes it to Execute, which
 * works on the shared evaluation stack, the current frame and the return stack. Accesses by
 * instructions and by outside callers are resolved through Translate. Helpers report a fault by
 * throwing VmTrap; RunProgram catches it, records it and stops the machine until the next Start.
 */
#include "tools/vmsim/VirtualMachine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/StrPrintf.h"

namespace vmsim {
namespace {

// Thrown by the instruction helpers; the program run turns it into the VM's fault state.
struct VmTrap {
    VmFault fault;
    std::string detail;
};

// An image gives its parameter stack in bytes. Load divides by this to get the capacity in
// entries, so 100 bytes hold 12 entries and the rest is unused.
constexpr size_t kStackEntryBytes = 8;
constexpr uint32_t kCallOverloadBytes = 8;  // return address and the caller's frame base
// A pointer on the stack or in memory holds a byte address in its low 24 bits. The bits above are
// stripped before memory is touched; for a BOOL, bits 24 to 26 carry the bit number.
constexpr uint32_t kByteAddressMask = 0xFFFFFF;
constexpr uint64_t kMaxParameterStackBytes = 1 << 20;  // sanity bound of an image's figure

// The order matters: the constructor creates the regions in this order and FindRegion uses the
// same index for both arrays.
const char* const kRegionAreas[] = {"INPUT", "OUTPUT", "MEMORY", "GLOBAL", "RETAIN"};

// A missing type is an error in the tables, not in the running program, so this throws
// logic_error. RunProgram catches only VmTrap and lets it pass on to the caller.
const VmType& TypeNamed(const char* name) {
    const VmType* type = VmTypeByName(name);
    if (!type) throw std::logic_error(std::string("the instruction table has no type ") + name);
    return *type;
}
const VmType& Udint() {
    static const VmType& type = TypeNamed("UDINT");
    return type;
}
const VmType& Int() {
    static const VmType& type = TypeNamed("INT");
    return type;
}
const VmType& Dint() {
    static const VmType& type = TypeNamed("DINT");
    return type;
}
const VmType& Bool() {
    static const VmType& type = TypeNamed("BOOL");
    return type;
}
const VmType& Real() {
    static const VmType& type = TypeNamed("REAL");
    return type;
}

// Instruction operands are 32 bits wide, while stack values are 64. The bits 0xFFFFFFFF become -1
// here, and a following Normalize cuts that to the type in use.
uint64_t SignExtend32(uint32_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// Takes the low 32 bits of a stack entry as the bit pattern of a float. memcpy is used because
// reading the integer through a float pointer would break the aliasing rules.
float AsFloat(uint64_t raw) {
    uint32_t bits = static_cast<uint32_t>(raw);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
double AsDouble(uint64_t raw) {
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}
uint64_t FromFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
uint64_t FromDouble(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}
// A real value of the type as a double (exact for both widths).
double RealValue(uint64_t raw, const VmType& type) { return type.bits() == 32 ? AsFloat(raw) : AsDouble(raw); }
// A REAL result is rounded to single precision here, after the caller has computed it in double.
uint64_t RealBits(double value, const VmType& type) {
    return type.bits() == 32 ? FromFloat(static_cast<float>(value)) : FromDouble(value);
}

// -1, 0, 1 for normalised integer values of the type.
int CompareIntegers(uint64_t a, uint64_t b, const VmType& type) {
    // Signed values are held sign-extended to 64 bits, so one cast gives their order whatever the
    // width. Without it -1 would compare as the largest unsigned value.
    if (type.isSigned()) {
        const auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
        return sa < sb ? -1 : (sa > sb ? 1 : 0);
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

uint64_t IntegerSqrt(uint64_t v) {
    // The floating-point root is only an estimate, as rounding may leave it off by one. The two
    // loops correct it to the largest r with r * r <= v, and the 128-bit products keep the test
    // from overflowing near the top of the range. For 15 the result is 3, since 4 * 4 exceeds 15.
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
    while (static_cast<unsigned __int128>(r) * r > v) --r;
    while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= v) ++r;
    return r;
}

// REAL or LREAL to an integer type: nearest, halves away from zero; NaN 0; saturated to the 64-bit
// range of the target's kind, then cut.
uint64_t RealToInteger(double value, const VmType& target) {
    // NaN has to go first: it fails the comparisons below and would reach a cast that is undefined
    // for it. The range checks guard the casts in the same way.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    uint64_t bits;
    if (r < -kTwo63) {
        bits = static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    } else if (r < 0) {
        // Going through int64_t keeps the two's complement bits even for an unsigned target: -2.5
        // rounds to -3, which a 32-bit unsigned type receives as 4294967293.
        bits = static_cast<uint64_t>(static_cast<int64_t>(r));
    } else if (target.isSigned() || target.kind == VmKind::Bool) {
        bits = r >= kTwo63 ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) : static_cast<uint64_t>(r);
    } else {
        bits = r >= kTwo64 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(r);
    }
    return Normalize(bits, target);
}

uint64_t Convert(uint64_t v, const VmType& from, const VmType& to) {
    // Types are compared by address, which relies on both references coming from the same type
    // table.
    if (&from == &to) return v;
    // BOOL is decided before the general paths because it tests for non-zero instead of cutting
    // bits. 0.25 gives 1 here, where rounding to an integer would give 0, and 256 gives 1 although
    // its lowest bit is clear.
    if (to.kind == VmKind::Bool) return from.isReal() ? (RealValue(v, from) != 0.0 ? 1 : 0) : (v != 0 ? 1 : 0);
    if (from.isReal()) {
        const double d = RealValue(v, from);
        return to.isReal() ? RealBits(d, to) : RealToInteger(d, to);
    }
    if (to.isReal()) {
        // Straight from the integer so that REAL gets one rounding, not two.
        if (to.bits() == 32) {
            return FromFloat(from.isSigned() ? static_cast<float>(static_cast<int64_t>(v)) : static_cast<float>(v));
        }
        return FromDouble(from.isSigned() ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v));
    }
    return Normalize(v, to);
}

uint64_t IntegerPower(uint64_t base, int64_t exponent, const VmType& type) {
    if (exponent < 0) {
        // 1 / a^-b truncated
        if (base == 1) return 1;
        // -1 to a negative power depends only on whether the exponent is odd: -1 to the power -3
        // is -1, to the power -2 it is 1. Bases other than 1 and -1 fall through to 0.
        if (type.isSigned() && static_cast<int64_t>(base) == -1) return (exponent & 1) ? base : 1;
        return 0;
    }
    uint64_t result = 1;
    auto e = static_cast<uint64_t>(exponent);
    // Square and multiply, one step for each bit of the exponent. For 3 to the power 5 (binary
    // 101) the result goes 3, 3, 243 while the base goes 9, 81, 6561. Products wrap modulo 2^64,
    // which leaves the low bits right, so a single Normalize at the end is enough.
    while (e) {
        if (e & 1) result *= base;
        base *= base;
        e >>= 1;
    }
    return Normalize(result, type);
}

}  // namespace

const char* VmFaultName(VmFault fault) {
    switch (fault) {
    case VmFault::None: return "no fault";
    case VmFault::DivisionByZero: return "division by zero";
    case VmFault::IndexOutOfRange: return "array index out of range";
    case VmFault::EvaluationStack: return "evaluation stack overflow or underflow";
    case VmFault::ReturnStack: return "return stack overflow";
    case VmFault::UnknownService: return "unknown SYS service";
    case VmFault::InvalidOpcode: return "invalid opcode";
    case VmFault::AddressOutOfRange: return "address outside every area";
    }
    return "unknown fault";
}

// Creates the fixed areas with zeroed bytes and then an empty region for frame memory, whose size
// is known only once Load has an image.
VirtualMachine::VirtualMachine() {
    for (const char* name : kRegionAreas) {
        const VmAreaRow& area = VmArea(name);
        Region region;
        region.base = static_cast<uint32_t>(area.segment);
        region.bytes.assign(static_cast<size_t>(area.size), 0);
        m_regions.push_back(std::move(region));
    }
    m_regions.emplace_back();
    m_regions.back().base = kLocalFrameBase;
    // Taken after the last insertion, because growing the container may move its elements and
    // leave this pointer dangling.
    m_local = &m_regions.back();
}

// Searches only the fixed areas, so the result is null for a code that belongs to none of them,
// frame memory included.
VirtualMachine::Region* VirtualMachine::FindRegion(int areaCode) {
    for (size_t i = 0; i < std::size(kRegionAreas); ++i) {
        if (VmArea(kRegionAreas[i]).code == areaCode) return &m_regions[i];
    }
    return nullptr;
}

bool VirtualMachine::AreaBase(int areaCode, uint32_t& base) {
    for (const VmAreaRow& area : kVmAreas) {
        if (area.code != areaCode) continue;
        // A negative segment marks an area without a base of its own and is reported as 0. For
        // LOCAL the base is written as well, although the function then returns false.
        base = area.segment < 0 ? 0 : static_cast<uint32_t>(area.segment);
        // Frame memory has no fixed place for a variable to name.
        return std::string_view(area.name) != "LOCAL";
    }
    return false;
}

bool VirtualMachine::LoadFile(const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes, error)) return false;
    if (!Load(bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Everything is checked and built in local variables first. A rejected image therefore leaves the
// previous one in place, but the machine is stopped either way.
bool VirtualMachine::Load(const std::vector<uint8_t>& imageBytes, std::string& error) {
    m_state = VmRunState::Stopped;
    VmImage image;
    if (!ParseVmImage(imageBytes, image, error)) return false;

    const struct {
        const char* name;
        const VmAreaHeader& header;
        bool hasUsed;
    } areas[] = {{"INPUT", image.input, false},
                 {"OUTPUT", image.output, false},
                 {"MEMORY", image.memory, false},
                 {"GLOBAL", image.global, true},
                 {"RETAIN", image.retain, true}};
    for (const auto& a : areas) {
        const VmAreaRow& own = VmArea(a.name);
        // The segment has to match exactly, because code in the image may hold absolute addresses.
        // The size may be smaller than the VM's area but not larger.
        if (a.header.segment != own.segment || a.header.size > own.size ||
            (a.hasUsed && a.header.used > a.header.size)) {
            error = strprintf(
                "%s area of the image (segment 0x%06X, size %u, used %u) does not fit the VM's "
                "(segment 0x%06X, size %lld)",
                a.name, a.header.segment, a.header.size, a.header.used, static_cast<unsigned>(own.segment),
                static_cast<long long>(own.size));
            return false;
        }
    }
    if (image.parameterStackSize < kStackEntryBytes || image.parameterStackSize > kMaxParameterStackBytes) {
        error = strprintf("parameter stack of %u bytes (the VM takes %zu to %llu)", image.parameterStackSize,
                          kStackEntryBytes, static_cast<unsigned long long>(kMaxParameterStackBytes));
        return false;
    }
    // Program frames are placed one after another from kLocalFrameBase, and the return stack
    // follows the last one. The sum is kept in 64 bits so that large figures from the image cannot
    // wrap past the limit checks.
    uint64_t frameBytes = 0;
    std::map<uint16_t, Frame> frames;
    for (const VmProgramEntry& program : image.programs) {
        if (program.frameSize == 0xFFFFFFFF) {  // the assembler's -1
            error = strprintf("frame of program %u has no size: the debug information does not list the program",
                              program.id);
            return false;
        }
        // Rounds up to a multiple of 4, so a frame of 10 bytes takes up 12.
        const uint64_t size = (uint64_t{program.frameSize} + 3) & ~uint64_t{3};
        if (kLocalFrameBase + frameBytes + size > kAddressSpaceEnd) {
            error = strprintf("frame of program %u (%u bytes) does not fit the frame memory", program.id,
                              program.frameSize);
            return false;
        }
        // The frame keeps its unrounded size, so OperandAddress rejects an access that reaches
        // into the padding.
        frames[program.id] = Frame{static_cast<uint32_t>(kLocalFrameBase + frameBytes), program.frameSize};
        frameBytes += size;
    }
    if (image.returnStackSize == 0 || kLocalFrameBase + frameBytes + image.returnStackSize > kAddressSpaceEnd) {
        error = strprintf("return stack of %u bytes does not fit the frame memory", image.returnStackSize);
        return false;
    }

    m_image = std::move(image);
    m_programFrames = std::move(frames);
    m_returnStackBase = static_cast<uint32_t>(kLocalFrameBase + frameBytes);
    // Read from m_image because the local image has just been moved from.
    m_returnStackSize = m_image.returnStackSize;
    m_local->bytes.assign(static_cast<size_t>(frameBytes + m_returnStackSize), 0);
    m_evaluationCapacity = m_image.parameterStackSize / kStackEntryBytes;
    m_maxReturnStackUsed = 0;
    m_returnStackUsed = 0;
    m_cycles = 0;
    m_fault = VmFault::None;
    m_faultDetail.clear();
    // RETAIN is left alone, and so are m_retainSigned and m_retainSign. The next Start compares
    // signs to decide whether the old retained bytes suit the new image.
    ClearVolatile(true);
    m_loaded = true;
    return true;
}

// Zeroes the regions except RETAIN, and except INPUT when inputs is false. Frame memory is
// included, so the variables in program frames lose their values too.
void VirtualMachine::ClearVolatile(bool inputs) {
    for (Region& region : m_regions) {
        if (&region == FindRegion(VmArea("RETAIN").code)) continue;
        if (!inputs && &region == FindRegion(VmArea("INPUT").code)) continue;
        std::fill(region.bytes.begin(), region.bytes.end(), 0);
    }
}

// RETAIN and its recorded sign survive, as does the loaded image. The machine stays stopped until
// Start has run INIT again.
void VirtualMachine::PowerCycle() {
    m_state = VmRunState::Stopped;
    ClearVolatile(true);
}

// Saves RETAIN, zeroes the memory, runs INIT, and only then puts the saved bytes back. The order
// matters: INIT would otherwise overwrite them with initial values. If INIT sets a retained
// counter to 0 and the saved one was 42, it is 42 again when the first cycle runs.
bool VirtualMachine::Start() {
    if (!m_loaded) return false;
    m_state = VmRunState::Stopped;
    m_fault = VmFault::None;
    m_faultDetail.clear();
    m_stepLimitReached = false;
    Region& retain = *FindRegion(VmArea("RETAIN").code);
    const std::vector<uint8_t> saved = retain.bytes;
    // Every start begins from the initial values; what survives comes back only after INIT. INPUT
    // holds what the firmware last read from the device's inputs, which a start does not change.
    ClearVolatile(false);
    std::fill(retain.bytes.begin(), retain.bytes.end(), 0);
    if (!RunProgram(kInitProgramId)) {
        retain.bytes = saved;  // a failed start must not lose what was retained
        return false;
    }
    // The saved bytes return only if the last successful start had the same sign. On a first start
    // or after a change of sign, RETAIN keeps what INIT wrote.
    if (m_retainSigned && m_retainSign == m_image.retainSign) retain.bytes = saved;
    m_retainSigned = true;
    m_retainSign = m_image.retainSign;
    m_state = VmRunState::Running;
    return true;
}

// Runs the main program and then the auxiliary one. If either fails, the cycle is not counted, and
// as RunProgram has stopped the machine, later calls return false until Start.
bool VirtualMachine::RunCycle() {
    if (m_state != VmRunState::Running) return false;
    for (uint16_t id : {kMainProgramId, kAuxProgramId}) {
        if (!RunProgram(id)) return false;
    }
    ++m_cycles;
    return true;
}

bool VirtualMachine::RunCycles(int count) {
    for (int i = 0; i < count; ++i) {
        if (!RunCycle()) return false;
    }
    return true;
}

// Shares the lookup of the const overload. The cast is valid because this object is not const
// here.
uint8_t* VirtualMachine::Translate(uint32_t address, size_t count) {
    return const_cast<uint8_t*>(static_cast<const VirtualMachine*>(this)->Translate(address, count));
}

const uint8_t* VirtualMachine::Translate(uint32_t address, size_t count) const {
    for (const Region& region : m_regions) {
        // Limits the region to the bytes in use. In frame memory that is the program frames plus
        // the open part of the return stack, so between runs only the program frames can be
        // reached.
        size_t live = region.bytes.size();
        // Frame memory lives up to the top of the return stack; what lies above was released.
        if (&region == m_local) {
            live = std::min<size_t>(live, size_t{m_returnStackBase - kLocalFrameBase} + m_returnStackUsed);
        }
        // The whole access has to lie in one region. The sums are 64-bit because address + count
        // could wrap in 32 bits and pass the test near the top of the range.
        if (address >= region.base && uint64_t{address} + count <= uint64_t{region.base} + live) {
            return region.bytes.data() + (address - region.base);
        }
    }
    return nullptr;
}

// Returns false and leaves out untouched if part of the range lies outside the live memory; there
// is no partial read.
bool VirtualMachine::ReadMemory(uint32_t address, void* out, size_t count) const {
    const uint8_t* p = Translate(address, count);
    if (!p) return false;
    std::memcpy(out, p, count);
    return true;
}

bool VirtualMachine::WriteMemory(uint32_t address, const void* data, size_t count) {
    uint8_t* p = Translate(address, count);
    if (!p) return false;
    std::memcpy(p, data, count);
    return true;
}

bool VirtualMachine::ReadBit(uint32_t address, int bit, bool& value) const {
    const uint8_t* p = Translate(address, 1);
    if (!p || bit < 0 || bit > 7) return false;
    value = (*p >> bit) & 1;
    return true;
}

bool VirtualMachine::WriteBit(uint32_t address, int bit, bool value) {
    uint8_t* p = Translate(address, 1);
    if (!p || bit < 0 || bit > 7) return false;
    *p = static_cast<uint8_t>(value ? (*p | 1 << bit) : (*p & ~(1 << bit)));
    return true;
}

// Leaves by exception, so callers rely on the code after a Trap not being reached. It has to be
// raised beneath RunProgram, whose handler turns it into the fault state.
void VirtualMachine::Trap(VmFault fault, std::string detail) const { throw VmTrap{fault, std::move(detail)}; }

void VirtualMachine::Push(uint64_t value) {
    if (m_stack.size() >= m_evaluationCapacity) {
        Trap(VmFault::EvaluationStack, strprintf("evaluation stack overflow (%zu entries)", m_evaluationCapacity));
    }
    m_stack.push_back(value);
}

// The stack does not record types. The reader's type decides how the entry is cut and extended, so
// -1 pushed as INT and popped as a 16-bit unsigned type is 65535.
uint64_t VirtualMachine::Pop(const VmType& type) {
    if (m_stack.empty()) Trap(VmFault::EvaluationStack, "evaluation stack underflow");
    uint64_t value = m_stack.back();
    m_stack.pop_back();
    return Normalize(value, type);
}

uint64_t VirtualMachine::Top(const VmType& type) const {
    if (m_stack.empty()) Trap(VmFault::EvaluationStack, "evaluation stack underflow");
    return Normalize(m_stack.back(), type);
}

// The bit matters only for BOOL; other types ignore it.
uint64_t VirtualMachine::Load(const VmType& type, uint32_t address, int bit) {
    const uint8_t* p = Translate(address, static_cast<size_t>(type.bytes()));
    if (!p) Trap(VmFault::AddressOutOfRange, strprintf("%s read at 0x%06X", type.name(), address));
    if (type.kind == VmKind::Bool) return (*p >> bit) & 1;
    uint64_t value = 0;
    const int n = type.bytes();
    // Builds the value from its most significant byte down, which sits at the highest address in
    // little-endian memory. The bytes 34 12 are read as 12 and then 34, giving 0x1234; in
    // big-endian mode the same bytes give 0x3412.
    for (int i = 0; i < n; ++i) value = value << 8 | p[m_bigEndianMemory ? i : n - 1 - i];
    return Normalize(value, type);
}

// Mirrors the typed Load. A BOOL is written by reading the byte and changing one bit, so its seven
// neighbours keep their values.
void VirtualMachine::Store(const VmType& type, uint32_t address, int bit, uint64_t value) {
    uint8_t* p = Translate(address, static_cast<size_t>(type.bytes()));
    if (!p) Trap(VmFault::AddressOutOfRange, strprintf("%s write at 0x%06X", type.name(), address));
    if (type.kind == VmKind::Bool) {
        *p = static_cast<uint8_t>((value & 1) ? (*p | 1 << bit) : (*p & ~(1 << bit)));
        return;
    }
    const int n = type.bytes();
    for (int i = 0; i < n; ++i) p[m_bigEndianMemory ? n - 1 - i : i] = static_cast<uint8_t>(value >> (8 * i));
}

// The absolute address of a memory operand, checked for an access of accessBytes there.
uint32_t VirtualMachine::OperandAddress(const VmInstruction& ins, size_t accessBytes) {
    const uint32_t offset = ins.operand[0];
    const uint64_t end = uint64_t{offset} + accessBytes;
    if (ins.area == VmMemoryFormCode("LOCAL")) {
        // Bounded by the current frame, not by frame memory, so that an offset cannot reach into
        // another frame or the return stack. Before LOCALSET or LOCALDATA the size is 0 and the
        // access traps.
        if (end > m_frame.size) {
            Trap(VmFault::AddressOutOfRange,
                 strprintf("[local+%u] beyond the frame of %u bytes", offset, m_frame.size));
        }
        return m_frame.base + offset;
    }
    // An absolute address has no area to check against here. The Translate call in Load or Store
    // decides whether it is valid.
    if (ins.area == VmMemoryFormCode("ADDR")) return offset;
    const Region* region = FindRegion(ins.area);
    if (!region || end > region->bytes.size()) {
        Trap(VmFault::AddressOutOfRange, strprintf("offset %u outside area %u", offset, ins.area));
    }
    return region->base + offset;
}

// Runs a program from its entry until it returns with no call open. False means a fault or the
// step limit, and in both cases the machine is stopped.
bool VirtualMachine::RunProgram(uint16_t id) {
    const VmProgramEntry* program = m_image.FindProgram(id);
    // A program absent from the image counts as a successful run, so an image may do without INIT
    // or the auxiliary program.
    if (!program) return true;
    // Each run begins with empty stacks, so entries left by the program before it cannot be
    // popped. Program frames are not cleared and keep their values from cycle to cycle.
    m_stack.clear();
    m_calls.clear();
    m_returnStackUsed = 0;
    m_frame = Frame{};  // no frame until the program's LOCALSET
    uint32_t pc = program->entry;
    uint64_t steps = 0;
    const uint8_t* code = m_image.code.data();
    const size_t codeSize = m_image.code.size();
    try {
        for (;;) {
            // Exactly m_stepLimit instructions may run. Exceeding the limit sets its own flag and
            // leaves m_fault unchanged, so the two causes of a stop can be told apart.
            if (++steps > m_stepLimit) {
                m_stepLimitReached = true;
                m_state = VmRunState::Stopped;
                m_faultAddress = pc;
                m_faultDetail = strprintf("program %u did not return within %llu instructions", id,
                                          static_cast<unsigned long long>(m_stepLimit));
                m_returnStackUsed = 0;
                return false;
            }
            VmInstruction ins;
            const DecodeResult decoded = DecodeInstruction(code, codeSize, pc, ins);
            if (decoded != DecodeResult::Ok) {
                m_faultAddress = pc;
                Trap(VmFault::InvalidOpcode, pc < codeSize ? strprintf("byte 0x%02X at %u", code[pc], pc)
                                                           : strprintf("code ends before address %u", pc));
            }
            // Recorded before execution, because a trap leaves Execute by exception and the
            // handler has no access to the address.
            m_faultAddress = pc;
            // The default successor. Jumps, calls, matching cases and returns overwrite it in
            // Execute; a bad target shows up when it is decoded in the next round.
            uint32_t next = pc + ins.size;
            bool finished = false;
            Execute(ins, next, finished);
            if (finished) break;
            pc = next;
        }
    } catch (const VmTrap& trap) {
        m_fault = trap.fault;
        m_faultDetail = trap.detail;
        m_state = VmRunState::Stopped;
        m_returnStackUsed = 0;
        return false;
    }
    m_lastDepth = m_stack.size();
    m_returnStackUsed = 0;  // whatever the run left open on the return stack is released with it
    return true;
}

// Executes one decoded instruction. It may replace next, the address to continue at, and it sets
// finished when the program returns from its outermost level. The type pointer may be null for
// instructions without a type.
void VirtualMachine::Execute(const VmInstruction& ins, uint32_t& next, bool& finished) {
    const VmType* t = ins.type;
    // The right operand was pushed last and so comes off first. Pushing 7 and then 3 before a
    // subtraction gives 7 - 3.
    auto binaryOperands = [&](uint64_t& a, uint64_t& b) {
        b = Pop(*t);
        a = Pop(*t);
    };
    auto pushBool = [&](bool value) { Push(value ? 1 : 0); };
    // Hands the predicate the order, the equality and a NaN flag. The flag is needed because NaN
    // yields order 0, which would make "less or equal" true.
    auto compare = [&](auto predicate) {
        uint64_t a, b;
        binaryOperands(a, b);
        if (t->isReal()) {
            const double x = RealValue(a, *t), y = RealValue(b, *t);
            // IEEE: every ordered comparison with NaN is false, and NaN is unequal to everything.
            pushBool(predicate(x < y ? -1 : (x > y ? 1 : 0), x == y, std::isnan(x) || std::isnan(y)));
        } else {
            pushBool(predicate(CompareIntegers(a, b, *t), a == b, false));
        }
    };
    auto operandBit = [&]() -> int {
        if (t && t->kind == VmKind::Bool) {
            if (ins.operand[1] > 7)
                Trap(VmFault::AddressOutOfRange, strprintf("bit %u of a BOOL operand", ins.operand[1]));
            return static_cast<int>(ins.operand[1]);
        }
        return 0;
    };
    // The address held at a memory operand: byte address, and for a BOOL its bit (bits 24-26).
    auto pointerAt = [&](uint32_t& address, int& bit) {
        // Reads the 4-byte pointer stored at the operand. The location of the pointer is checked
        // here, its target only by the later Load or Store.
        const uint32_t pointer = static_cast<uint32_t>(Load(Udint(), OperandAddress(ins, 4), 0));
        address = pointer & kByteAddressMask;
        bit = t->kind == VmKind::Bool ? static_cast<int>((pointer >> 24) & 7) : 0;
    };
    auto accessBytes = [&]() -> size_t { return static_cast<size_t>(t->bytes()); };

    switch (ins.row->op) {
    case VmOp::NOP: break;
    case VmOp::PUSH_T_IMM: Push(t->kind == VmKind::Bool ? (ins.immediate & 1) : Normalize(ins.immediate, *t)); break;
    case VmOp::PUSH_T_M: {
        const int bit = operandBit();
        Push(Load(*t, OperandAddress(ins, accessBytes()), bit));
        break;
    }
    case VmOp::PUSH_T_P_M: {
        uint32_t address;
        int bit;
        pointerAt(address, bit);
        Push(Load(*t, address, bit));
        break;
    }
    case VmOp::PUSH_T_A_M: {
        const int bit = operandBit();
        uint32_t address;
        if (ins.area == VmMemoryFormCode("LOCAL")) {
            address = m_frame.base + ins.operand[0];
        } else if (ins.area == VmMemoryFormCode("ADDR")) {
            address = ins.operand[0];
        } else {
            const Region* region = FindRegion(ins.area);
            address = region->base + ins.operand[0];
        }
        // For BOOL the bit number is packed above the byte address: bit 3 at 0x001234 becomes
        // 0x03001234. PUSHI, POPI and ADDRESSBIT take this form apart again.
        Push(t->kind == VmKind::Bool ? (uint64_t{static_cast<uint32_t>(bit)} << 24 | (address & kByteAddressMask))
                                     : address);
        break;
    }
    case VmOp::POP_T_M: {
        const int bit = operandBit();
        const uint32_t address = OperandAddress(ins, accessBytes());
        Store(*t, address, bit, Pop(*t));
        break;
    }
    case VmOp::POP_T_P_M: {
        uint32_t address;
        int bit;
        pointerAt(address, bit);
        Store(*t, address, bit, Pop(*t));
        break;
    }
    case VmOp::POP_T: Pop(*t); break;
    case VmOp::DUP_T: Push(Top(*t)); break;
    case VmOp::PUSHI_T:
    case VmOp::POPI_T: {
        // The pointer is on top of the stack. For POPI the value to store lies beneath it.
        const auto pointer = static_cast<uint32_t>(Pop(Udint()));
        const uint32_t address = pointer & kByteAddressMask;
        const int bit = t->kind == VmKind::Bool ? static_cast<int>((pointer >> 24) & 7) : 0;
        if (ins.row->op == VmOp::PUSHI_T) {
            Push(Load(*t, address, bit));
        } else {
            Store(*t, address, bit, Pop(*t));
        }
        break;
    }
    case VmOp::ADD_T:
    case VmOp::SUB_T:
    case VmOp::MUL_T:
    case VmOp::DIV_T:
    case VmOp::MOD_T: {
        uint64_t a, b;
        binaryOperands(a, b);
        const VmOp op = ins.row->op;
        // REAL is computed in float, so each operation rounds to single precision. Dividing by
        // zero does not trap here but gives an infinity or NaN, unlike the integer case below.
        if (t->isReal()) {
            uint64_t result;
            if (t->bits() == 32) {
                const float x = AsFloat(a), y = AsFloat(b);
                const float r = op == VmOp::ADD_T   ? x + y
                                : op == VmOp::SUB_T ? x - y
                                : op == VmOp::MUL_T ? x * y
                                : op == VmOp::DIV_T ? x / y
                                                    : std::fmod(x, y);
                result = FromFloat(r);
            } else {
                const double x = AsDouble(a), y = AsDouble(b);
                const double r = op == VmOp::ADD_T   ? x + y
                                 : op == VmOp::SUB_T ? x - y
                                 : op == VmOp::MUL_T ? x * y
                                 : op == VmOp::DIV_T ? x / y
                                                     : std::fmod(x, y);
                result = FromDouble(r);
            }
            Push(result);
            break;
        }
        // Works in wrapping 64-bit arithmetic and cuts to the type at the end: INT 32767 + 1
        // becomes 32768 and is pushed as -32768.
        uint64_t result = 0;
        switch (op) {
        case VmOp::ADD_T: result = a + b; break;
        case VmOp::SUB_T: result = a - b; break;
        case VmOp::MUL_T: result = a * b; break;
        default:
            if (b == 0) Trap(VmFault::DivisionByZero, strprintf("%s by zero", op == VmOp::DIV_T ? "DIV" : "MOD"));
            if (t->isSigned()) {
                const auto x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
                // Handled apart because the most negative 64-bit value divided by -1 overflows,
                // which is undefined in C++ for both / and %.
                if (y == -1) {
                    result = op == VmOp::DIV_T ? 0 - a : 0;  // the most negative value divided by -1 wraps
                } else {
                    // C++ division truncates towards zero and the remainder takes the sign of the
                    // dividend: -7 DIV 3 is -2 and -7 MOD 3 is -1.
                    result = static_cast<uint64_t>(op == VmOp::DIV_T ? x / y : x % y);
                }
            } else {
                result = op == VmOp::DIV_T ? a / b : a % b;
            }
            break;
        }
        Push(Normalize(result, *t));
        break;
    }
    // Computes a * b / c with the operands pushed in that order. The product is held in 128 bits,
    // so it may exceed the type as long as the quotient fits: INT 30000 * 2 / 3 gives 20000,
    // although 60000 is no INT.
    case VmOp::MULDIV_T: {
        const uint64_t c = Pop(*t);
        uint64_t a, b;
        binaryOperands(a, b);
        if (t->isReal()) {
            Push(RealBits(RealValue(a, *t) * RealValue(b, *t) / RealValue(c, *t), *t));
            break;
        }
        if (c == 0) Trap(VmFault::DivisionByZero, "MULDIV by zero");
        uint64_t result;
        if (t->isSigned()) {
            const __int128 product = static_cast<__int128>(static_cast<int64_t>(a)) * static_cast<int64_t>(b);
            result = static_cast<uint64_t>(static_cast<unsigned __int128>(product / static_cast<int64_t>(c)));
        } else {
            const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
            result = static_cast<uint64_t>(product / c);
        }
        Push(Normalize(result, *t));
        break;
    }
    case VmOp::POW_T: {
        // The exponent is an INT whatever the type of the base.
        const auto exponent = static_cast<int64_t>(Pop(Int()));
        const uint64_t a = Pop(*t);
        if (t->isReal()) {
            Push(RealBits(std::pow(RealValue(a, *t), static_cast<double>(exponent)), *t));
        } else {
            Push(IntegerPower(a, exponent, *t));
        }
        break;
    }
    case VmOp::POWR_T: {
        const double exponent = AsFloat(Pop(Real()));
        const uint64_t a = Pop(*t);
        double base;
        if (t->isReal()) {
            base = RealValue(a, *t);
        } else {
            base = t->isSigned() ? static_cast<double>(static_cast<int64_t>(a)) : static_cast<double>(a);
        }
        const double r = std::pow(base, exponent);
        // For an integer type the power is rounded, not truncated: 3 to the power 0.5 is 1.73 and
        // gives 2. A negative base with a fractional exponent yields NaN, which becomes 0.
        Push(t->isReal() ? RealBits(r, *t) : RealToInteger(r, *t));
        break;
    }
    case VmOp::AND_T:
    case VmOp::OR_T:
    case VmOp::XOR_T: {
        uint64_t a, b;
        binaryOperands(a, b);
        const uint64_t r = ins.row->op == VmOp::AND_T ? (a & b) : ins.row->op == VmOp::OR_T ? (a | b) : (a ^ b);
        Push(Normalize(r, *t));
        break;
    }
    case VmOp::NOT_T: Push(Normalize(~Pop(*t), *t)); break;
    case VmOp::NEG_T: {
        const uint64_t a = Pop(*t);
        Push(t->isReal() ? RealBits(-RealValue(a, *t), *t) : Normalize(0 - a, *t));
        break;
    }
    case VmOp::SHL_T:
    case VmOp::SHR_T:
    case VmOp::ROL_T:
    case VmOp::ROR_T: {
        const auto count = static_cast<int64_t>(Pop(Int()));
        const int width = t->bits();
        const uint64_t mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
        // The mask strips the sign extension, so SHR shifts in zeros even for signed types: INT -1
        // shifted right by 4 is 0x0FFF, or 4095.
        const uint64_t a = Pop(*t) & mask;
        uint64_t r = 0;
        if (ins.row->op == VmOp::SHL_T || ins.row->op == VmOp::SHR_T) {
            // A negative count or one of at least the width leaves r at 0. The test also keeps the
            // C++ shift itself within its defined range.
            if (count >= 0 && count < width) r = ins.row->op == VmOp::SHL_T ? (a << count) & mask : a >> count;
        } else {
            // Brings the count into 0 to width - 1, negative counts included, and then expresses
            // ROR as a left rotation. With 16 bits, ROL by -3 gives 13, the same as ROR by 3.
            const int k = static_cast<int>(((count % width) + width) % width);
            const int left = ins.row->op == VmOp::ROL_T ? k : (width - k) % width;
            // Zero is handled apart because a right shift by the full width would be undefined for
            // 64-bit types.
            r = left == 0 ? a : ((a << left) | (a >> (width - left))) & mask;
        }
        Push(Normalize(r, *t));
        break;
    }
    case VmOp::MIN_T:
    case VmOp::MAX_T: {
        uint64_t a, b;
        binaryOperands(a, b);
        int order;  // of b against a
        if (t->isReal()) {
            const double x = RealValue(a, *t), y = RealValue(b, *t);
            // Equal values and NaN on either side give 0, and the first operand is then the
            // result. So the MIN of 1 and NaN is 1, while the MIN of NaN and 1 is NaN.
            order = y < x ? -1 : (y > x ? 1 : 0);
        } else {
            order = CompareIntegers(b, a, *t);
        }
        Push((ins.row->op == VmOp::MIN_T ? order < 0 : order > 0) ? b : a);
        break;
    }
    case VmOp::ABS_T: {
        const uint64_t a = Pop(*t);
        if (t->isReal()) {
            Push(RealBits(std::fabs(RealValue(a, *t)), *t));
        } else {
            // The most negative value has no positive counterpart and wraps back to itself: INT
            // -32768 stays -32768.
            Push(t->isSigned() && static_cast<int64_t>(a) < 0 ? Normalize(0 - a, *t) : a);
        }
        break;
    }
    case VmOp::SQRT_T: {
        const uint64_t a = Pop(*t);
        if (t->isReal()) {
            Push(RealBits(std::sqrt(RealValue(a, *t)), *t));
        } else if (t->isSigned() && static_cast<int64_t>(a) < 0) {
            Push(0);
        } else {
            Push(IntegerSqrt(a));
        }
        break;
    }
    case VmOp::CMP_EQ_T: compare([](int, bool eq, bool) { return eq; }); break;
    case VmOp::CMP_NE_T: compare([](int, bool eq, bool) { return !eq; }); break;
    case VmOp::CMP_LT_T: compare([](int c, bool, bool nan) { return !nan && c < 0; }); break;
    case VmOp::CMP_LE_T: compare([](int c, bool, bool nan) { return !nan && c <= 0; }); break;
    case VmOp::CMP_GT_T: compare([](int c, bool, bool nan) { return !nan && c > 0; }); break;
    case VmOp::CMP_GE_T: compare([](int c, bool, bool nan) { return !nan && c >= 0; }); break;
    case VmOp::TO_X_T: Push(Convert(Pop(*t), *t, *ins.target)); break;
    case VmOp::JMP: next = ins.operand[0]; break;
    case VmOp::JC:
    case VmOp::JNC: {
        const bool condition = Pop(Bool()) != 0;
        if (condition == (ins.row->op == VmOp::JC)) next = ins.operand[0];
        break;
    }
    case VmOp::JSR: {
        // Checked before anything changes, so a trap leaves the return stack as it was.
        if (uint64_t{m_returnStackUsed} + kCallOverloadBytes > m_returnStackSize) {
            Trap(VmFault::ReturnStack, strprintf("return stack overflow (%u bytes) at a call", m_returnStackSize));
        }
        const uint32_t entry = m_returnStackBase + m_returnStackUsed;
        // RTS restores from this record. The copy written to the return stack below makes the call
        // visible in memory but is not read back for the return.
        m_calls.push_back(Call{next, m_frame, m_returnStackUsed});
        // Raised before the two Store calls, since Translate accepts addresses only up to the used
        // part of the return stack.
        m_returnStackUsed += kCallOverloadBytes;
        Store(Udint(), entry, 0, next);
        Store(Udint(), entry + 4, 0, m_frame.base);
        m_maxReturnStackUsed = std::max(m_maxReturnStackUsed, m_returnStackUsed);
        // m_frame is not touched, so the callee works on its caller's frame until it runs a
        // LOCALDATA of its own.
        next = ins.operand[0];
        break;
    }
    // Compares the selector without removing it, so that a chain of cases can test the same value.
    // A match pops it and jumps; after a miss it is still on the stack.
    case VmOp::CASE_T: {
        const uint64_t value = Normalize(SignExtend32(ins.operand[0]), *t);
        if (Top(*t) == value) {
            m_stack.pop_back();
            next = ins.operand[1];
        }
        break;
    }
    case VmOp::CASER_T: {
        const uint64_t low = Normalize(SignExtend32(ins.operand[0]), *t);
        const uint64_t high = Normalize(SignExtend32(ins.operand[1]), *t);
        const uint64_t top = Top(*t);
        // Both bounds belong to the range. If low is greater than high, nothing matches.
        if (CompareIntegers(low, top, *t) <= 0 && CompareIntegers(top, high, *t) <= 0) {
            m_stack.pop_back();
            next = ins.operand[2];
        }
        break;
    }
    case VmOp::ADDRESS_T:
    case VmOp::ADDRESSBIT_T: {
        // The index is on top and the address of the array beneath it. The operands are the
        // element size, the lowest index and the highest index, both of them allowed.
        const uint64_t index = Pop(*t);
        const uint64_t low = Normalize(SignExtend32(ins.operand[1]), *t);
        const uint64_t high = Normalize(SignExtend32(ins.operand[2]), *t);
        if (CompareIntegers(index, low, *t) < 0 || CompareIntegers(index, high, *t) > 0) {
            Trap(VmFault::IndexOutOfRange,
                 t->isSigned()
                     ? strprintf("index %lld outside %lld..%lld", static_cast<long long>(index),
                                 static_cast<long long>(low), static_cast<long long>(high))
                     : strprintf("index %llu outside %llu..%llu", static_cast<unsigned long long>(index),
                                 static_cast<unsigned long long>(low), static_cast<unsigned long long>(high)));
        }
        // Counts from the lower bound in wrapping arithmetic, which is right for negative bounds
        // too: index -3 with low -5 and size 4 gives 2 * 4 = 8.
        const uint64_t step = (index - low) * SignExtend32(ins.operand[0]);
        const auto address = static_cast<uint32_t>(Pop(Udint()));
        if (ins.row->op == VmOp::ADDRESS_T) {
            Push(static_cast<uint32_t>(address + step));
        } else {
            // Turns the address into a linear bit number so that the step can carry into the byte
            // part. From byte 0x100 bit 6, a step of 5 gives 0x80B, which is byte 0x101 bit 3.
            const uint64_t bitAddress = uint64_t{address & kByteAddressMask} * 8 + ((address >> 24) & 7) + step;
            Push(static_cast<uint32_t>((bitAddress & 7) << 24 | ((bitAddress >> 3) & kByteAddressMask)));
        }
        break;
    }
    // With no call open, the return ends the program. Otherwise it restores the caller's frame and
    // the fill level from before the call, which also releases whatever LOCALDATA took in the
    // callee.
    case VmOp::RTS:
    case VmOp::RTI:
        if (m_calls.empty()) {
            finished = true;
        } else {
            const Call call = m_calls.back();
            m_calls.pop_back();
            m_frame = call.callerFrame;
            m_returnStackUsed = call.returnStackUsed;
            next = call.returnAddress;
        }
        break;
    // No break is needed, as Trap throws. No service is provided: the instruction faults whatever
    // its number, as does the form below that takes the number from the stack.
    case VmOp::SYS: Trap(VmFault::UnknownService, strprintf("SYS %u", ins.operand[0]));
    case VmOp::SYS_STACK: {
        const auto service = static_cast<int64_t>(Pop(Dint()));
        Trap(VmFault::UnknownService, strprintf("SYS %lld", static_cast<long long>(service)));
    }
    // Only notes the source position; the stack, memory and control flow are unaffected.
    case VmOp::DEBUG:
        m_debugFile = static_cast<uint16_t>(ins.operand[0]);
        m_debugLine = ins.operand[1];
        break;
    case VmOp::MEMCPY: {
        const uint32_t count = ins.operand[0];
        // The destination is on top and the source beneath it. Both ranges are resolved before the
        // copy, so a fault leaves memory unchanged.
        const uint32_t destination = static_cast<uint32_t>(Pop(Udint())) & kByteAddressMask;
        const uint32_t source = static_cast<uint32_t>(Pop(Udint())) & kByteAddressMask;
        const uint8_t* from = Translate(source, count);
        uint8_t* to = Translate(destination, count);
        if (!from || !to) {
            Trap(VmFault::AddressOutOfRange,
                 strprintf("MEMCPY of %u bytes from 0x%06X to 0x%06X", count, source, destination));
        }
        // memmove is needed because the two ranges may overlap.
        std::memmove(to, from, count);
        break;
    }
    // Opens a zeroed frame on the return stack and makes it the current one. The size is rounded
    // up to a multiple of 4, so 6 bytes take 8, and here the rounded size is also the limit for
    // local accesses. The matching return or the end of the run releases it.
    case VmOp::LOCALDATA: {
        const uint64_t size = (uint64_t{ins.operand[0]} + 3) & ~uint64_t{3};
        if (m_returnStackUsed + size > m_returnStackSize) {
            Trap(VmFault::ReturnStack,
                 strprintf("return stack overflow (%u bytes) at LOCALDATA %u", m_returnStackSize, ins.operand[0]));
        }
        const uint32_t base = m_returnStackBase + m_returnStackUsed;
        m_returnStackUsed += static_cast<uint32_t>(size);
        m_maxReturnStackUsed = std::max(m_maxReturnStackUsed, m_returnStackUsed);
        std::memset(Translate(base, 0), 0, static_cast<size_t>(size));
        m_frame = Frame{base, static_cast<uint32_t>(size)};
        break;
    }
    // Selects the fixed frame that Load laid out for a program. Unlike LOCALDATA it clears
    // nothing, so the variables there carry over from one cycle to the next.
    case VmOp::LOCALSET: {
        auto it = m_programFrames.find(static_cast<uint16_t>(ins.operand[0]));
        // A program the image does not list has no frame: every local access faults.
        m_frame = it == m_programFrames.end() ? Frame{} : it->second;
        break;
    }
    }
}

}  // namespace vmsim

/*
 * Lets a caller read and write VM variables by name. Locate gets the address, bit and type behind
 * a path from the debug information; ReadRaw and WriteRaw move the value between VM memory and a
 * 64-bit number; the typed getters and setters check the type and interpret that number. Load must
 * succeed first, since a path has meaning only for the image its debug information describes.
 */
#include "tools/vmsim/VmRunner.h"

#include <cstring>
#include <stdexcept>

#include "platform/StrPrintf.h"

namespace vmsim {
namespace {

[[noreturn]] void Fail(std::string_view path, const std::string& what) {
    throw std::runtime_error(std::string(path) + ": " + what);
}

}  // namespace

bool VmRunner::Load(const std::string& imagePath, const std::string& dbiPath, std::string& error) {
    if (!m_dbi.Load(dbiPath, error)) return false;
    if (!m_machine.LoadFile(imagePath, error)) return false;
    const int64_t dbiSign = m_dbi.DbiSign();
    // A negative sign skips the comparison; 64 bits let it stand apart from every 32-bit
    // signature.
    if (dbiSign >= 0 && static_cast<uint32_t>(dbiSign) != m_machine.Image().signature) {
        error = strprintf("the debug information (sign %lld) does not describe the image (sign %u)",
                          static_cast<long long>(dbiSign), m_machine.Image().signature);
        return false;
    }
    return true;
}

std::string VmRunner::FaultText() const {
    const VirtualMachine& vm = m_machine;
    if (vm.Fault() == VmFault::None && !vm.StepLimitReached()) return {};
    // A run cut by the step limit is reported by its detail alone, without a fault number.
    std::string text = vm.StepLimitReached() ? vm.FaultDetail()
                                             : strprintf("fault %d (%s: %s)", static_cast<int>(vm.Fault()),
                                                         VmFaultName(vm.Fault()), vm.FaultDetail().c_str());
    text += strprintf(" at code address %u", vm.FaultAddress());
    if (const VmDbiPou* pou = m_dbi.PouAt(vm.FaultAddress())) text += " in " + pou->name;
    if (vm.LastDebugLine() != 0) {
        const auto& files = m_dbi.SourceFiles();
        const std::string file =
            vm.LastDebugFile() < files.size() ? files[vm.LastDebugFile()] : strprintf("file %u", vm.LastDebugFile());
        text += strprintf(", after the statement of %s line %u", file.c_str(), vm.LastDebugLine());
    }
    return text;
}

VmLocation VmRunner::Locate(std::string_view path) const {
    VmLocation location;
    std::string error;
    if (!m_dbi.Resolve(path, location, error)) Fail(path, error);
    return location;
}

// A BOOL is a single bit and takes its own path; other types are gathered from their bytes and
// extended to 64 bits by Normalize.
uint64_t VmRunner::ReadRaw(const VmLocation& location, std::string_view path) const {
    if (!location.type) Fail(path, "is a " + location.typeName + ", not an elementary value");
    if (location.type->kind == VmKind::Bool) {
        bool value;
        if (!m_machine.ReadBit(location.address, location.bit, value)) Fail(path, "outside the VM's memory");
        return value ? 1 : 0;
    }
    uint8_t bytes[8] = {};
    const int count = location.type->bytes();
    if (!m_machine.ReadMemory(location.address, bytes, static_cast<size_t>(count)))
        Fail(path, "outside the VM's memory");
    uint64_t raw = 0;
    // From the last byte down, as memory is little-endian: bytes FE FF become 0xFFFE, which
    // Normalize turns into -2 for an INT and leaves at 65534 for a UINT.
    for (int i = count - 1; i >= 0; --i) raw = raw << 8 | bytes[i];
    return Normalize(raw, *location.type);
}

// Stores only the type's low bytes, without a range check: 70000 into an INT leaves 4464. A BOOL
// takes bit 0 alone.
void VmRunner::WriteRaw(const VmLocation& location, std::string_view path, uint64_t value) {
    if (!location.type) Fail(path, "is a " + location.typeName + ", not an elementary value");
    if (location.type->kind == VmKind::Bool) {
        if (!m_machine.WriteBit(location.address, location.bit, value & 1)) Fail(path, "outside the VM's memory");
        return;
    }
    uint8_t bytes[8];
    const int count = location.type->bytes();
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    if (!m_machine.WriteMemory(location.address, bytes, static_cast<size_t>(count)))
        Fail(path, "outside the VM's memory");
}

int64_t VmRunner::GetInteger(std::string_view path) const {
    const VmLocation location = Locate(path);
    if (location.type && location.type->isReal()) Fail(path, "is a " + location.typeName + ": use GetReal");
    return static_cast<int64_t>(ReadRaw(location, path));
}

uint64_t VmRunner::GetUnsigned(std::string_view path) const {
    const VmLocation location = Locate(path);
    // A null type passes here and is refused by ReadRaw, so location.type can be used after that
    // call.
    if (location.type && location.type->isReal()) Fail(path, "is a " + location.typeName + ": use GetReal");
    const uint64_t raw = ReadRaw(location, path);
    const int bits = location.type->bits();
    // Takes the sign extension off again: an INT of -1 comes back as 65535. A shift by 64 would be
    // undefined, hence the separate case.
    return bits >= 64 ? raw : raw & ((uint64_t{1} << bits) - 1);
}

bool VmRunner::GetBool(std::string_view path) const {
    const VmLocation location = Locate(path);
    if (location.type && location.type->kind != VmKind::Bool) Fail(path, "is a " + location.typeName + ", not a BOOL");
    return ReadRaw(location, path) != 0;
}

double VmRunner::GetReal(std::string_view path) const {
    const VmLocation location = Locate(path);
    if (location.type && !location.type->isReal()) Fail(path, "is a " + location.typeName + ", not a REAL or LREAL");
    const uint64_t raw = ReadRaw(location, path);
    // A REAL's bits sit in the low 32. Widening the float to double is exact, so a stored 0.1
    // compares equal to 0.1f, not to 0.1.
    if (location.type->bits() == 32) {
        float f;
        const auto bits = static_cast<uint32_t>(raw);
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

// The location's type is not checked; only its address is used. A stride of 2 takes the first byte
// of each pair. Without a 0 the text ends at maxLength, and that is no error.
std::string VmRunner::GetString(std::string_view path, size_t maxLength, size_t characterStride) const {
    const VmLocation location = Locate(path);
    std::string text;
    for (size_t i = 0; i < maxLength; ++i) {
        uint8_t c;
        if (!m_machine.ReadMemory(static_cast<uint32_t>(location.address + i * characterStride), &c, 1)) {
            Fail(path, "runs outside the VM's memory");
        }
        if (c == 0) break;
        text += static_cast<char>(c);
    }
    return text;
}

void VmRunner::SetInteger(std::string_view path, int64_t value) {
    const VmLocation location = Locate(path);
    if (location.type && location.type->isReal()) Fail(path, "is a " + location.typeName + ": use SetReal");
    WriteRaw(location, path, static_cast<uint64_t>(value));
}

void VmRunner::SetBool(std::string_view path, bool value) {
    const VmLocation location = Locate(path);
    if (location.type && location.type->kind != VmKind::Bool) Fail(path, "is a " + location.typeName + ", not a BOOL");
    WriteRaw(location, path, value ? 1 : 0);
}

void VmRunner::SetReal(std::string_view path, double value) {
    const VmLocation location = Locate(path);
    if (location.type && !location.type->isReal()) Fail(path, "is a " + location.typeName + ", not a REAL or LREAL");
    uint64_t raw;
    // A null type falls to the else branch and is then refused by WriteRaw. For a REAL the value
    // is rounded to float first.
    if (location.type && location.type->bits() == 32) {
        const float f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        raw = bits;
    } else {
        std::memcpy(&raw, &value, sizeof raw);
    }
    WriteRaw(location, path, raw);
}

}  // namespace vmsim

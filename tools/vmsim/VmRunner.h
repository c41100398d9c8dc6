#pragma once
// An image with its debug information on the interpreter: load the pair, start, run scans, and read
// or write global variables and function-block members by name. Reads and writes of names that do not
// resolve throw std::runtime_error with the reason, so a test shows it.
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/vmsim/VirtualMachine.h"
#include "tools/vmsim/VmDebugInfo.h"

namespace vmsim {

class VmRunner {
public:
    // The image and the .dbi the assembler completed beside it; refused when their signatures differ.
    bool Load(const std::string& imagePath, const std::string& dbiPath, std::string& error);

    VirtualMachine& Machine() { return m_machine; }
    const VirtualMachine& Machine() const { return m_machine; }
    const VmDebugInfo& DebugInfo() const { return m_dbi; }

    bool Start() { return m_machine.Start(); }
    bool RunCycles(int count) { return m_machine.RunCycles(count); }
    // The fault (or the cut run) with its code address, POU and last statement position; empty when none.
    std::string FaultText() const;

    VmLocation Locate(std::string_view path) const;
    // Integer and BOOL values as their type's kind reads them (an unsigned 64-bit value may come back
    // negative from GetInteger: use GetUnsigned).
    int64_t GetInteger(std::string_view path) const;
    uint64_t GetUnsigned(std::string_view path) const;
    bool GetBool(std::string_view path) const;
    double GetReal(std::string_view path) const;
    // Bytes up to the first 0 or maxLength characters, characterStride bytes apart.
    std::string GetString(std::string_view path, size_t maxLength, size_t characterStride = 1) const;
    void SetInteger(std::string_view path, int64_t value);
    void SetBool(std::string_view path, bool value);
    void SetReal(std::string_view path, double value);

private:
    uint64_t ReadRaw(const VmLocation& location, std::string_view path) const;
    void WriteRaw(const VmLocation& location, std::string_view path, uint64_t value);

    VirtualMachine m_machine;
    VmDebugInfo m_dbi;
};

}  // namespace vmsim

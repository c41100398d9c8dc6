#pragma once
// The test interpreter of the device's virtual machine: memory areas, the two stacks, the program
// cycle and the faults of the VM contract (data/targets/VM.md), over images decoded with the table
// that generates the target.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/vmsim/VmDecoder.h"
#include "tools/vmsim/VmImage.h"

namespace vmsim {

// Fault codes as the VM keeps them for the configurator.
enum class VmFault : int {
    None = 0,
    DivisionByZero = 1,
    IndexOutOfRange = 2,
    EvaluationStack = 3,
    ReturnStack = 4,
    UnknownService = 5,
    InvalidOpcode = 6,
    AddressOutOfRange = 7,
};
const char* VmFaultName(VmFault fault);

enum class VmRunState { Stopped, Running };

// Program ids of the VM's entries.
inline constexpr uint16_t kInitProgramId = 0;
inline constexpr uint16_t kMainProgramId = 1;
inline constexpr uint16_t kAuxProgramId = 2;
// Frame memory (persistent program frames, then the return stack) starts here.
inline constexpr uint32_t kLocalFrameBase = 0x300000;
inline constexpr uint32_t kAddressSpaceEnd = 0x1000000;  // 24-bit addresses

class VirtualMachine {
public:
    VirtualMachine();
    VirtualMachine(const VirtualMachine&) = delete;  // holds a pointer into its own regions
    VirtualMachine& operator=(const VirtualMachine&) = delete;

    // Takes an image after the checks of the VM (magic, version, CRC, areas that fit its own, stacks).
    // The RETAIN area and the sign of the image that wrote it survive a load, as over power loss.
    bool Load(const std::vector<uint8_t>& imageBytes, std::string& error);
    bool LoadFile(const std::string& path, std::string& error);
    bool IsLoaded() const { return m_loaded; }
    const VmImage& Image() const { return m_image; }

    // Start from the stopped state: saves RETAIN, runs INIT once, restores RETAIN when its sign matches
    // the image's. False when INIT faulted (the VM stays stopped).
    bool Start();
    // One cycle: MAIN, then AUX when present. False when a program faulted or the VM is not running.
    bool RunCycle();
    bool RunCycles(int count);
    void Stop() { m_state = VmRunState::Stopped; }
    // Power loss: everything but the RETAIN area and its sign is lost; the VM is stopped.
    void PowerCycle();

    // A big-endian drive's VM keeps multi-byte values most significant byte first in its memory.
    void SetBigEndianMemory(bool bigEndian) { m_bigEndianMemory = bigEndian; }
    bool BigEndianMemory() const { return m_bigEndianMemory; }

    VmRunState State() const { return m_state; }
    VmFault Fault() const { return m_fault; }
    uint32_t FaultAddress() const { return m_faultAddress; }  // code address of the faulting instruction
    const std::string& FaultDetail() const { return m_faultDetail; }
    // The interpreter's guard against programs that never return (no VM fault: the run is cut).
    void SetStepLimit(uint64_t steps) { m_stepLimit = steps; }
    bool StepLimitReached() const { return m_stepLimitReached; }
    // Last statement marker passed (DEBUG file line).
    uint16_t LastDebugFile() const { return m_debugFile; }
    uint32_t LastDebugLine() const { return m_debugLine; }
    // Entries left on the evaluation stack when the last program run ended.
    size_t LastEvaluationDepth() const { return m_lastDepth; }
    // Largest return-stack use seen since the load, in bytes.
    uint32_t MaxReturnStackUsed() const { return m_maxReturnStackUsed; }
    uint64_t Cycles() const { return m_cycles; }

    // Memory by absolute address (the areas and the live frame memory); false outside them.
    bool ReadMemory(uint32_t address, void* out, size_t count) const;
    bool WriteMemory(uint32_t address, const void* data, size_t count);
    bool ReadBit(uint32_t address, int bit, bool& value) const;
    bool WriteBit(uint32_t address, int bit, bool value);
    // Base address of an area code of the debug information (0 absolute, 1 global, 2 retain, ...).
    static bool AreaBase(int areaCode, uint32_t& base);

private:
    struct Region {
        uint32_t base = 0;
        std::vector<uint8_t> bytes;
    };
    struct Frame {
        uint32_t base = kLocalFrameBase;
        uint32_t size = 0;
    };
    struct Call {
        uint32_t returnAddress;
        Frame callerFrame;
        uint32_t returnStackUsed;
    };

    bool RunProgram(uint16_t id);
    void Execute(const VmInstruction& ins, uint32_t& next, bool& finished);
    uint8_t* Translate(uint32_t address, size_t count);
    const uint8_t* Translate(uint32_t address, size_t count) const;
    uint32_t OperandAddress(const VmInstruction& ins, size_t accessBytes);
    uint64_t Load(const VmType& type, uint32_t address, int bit);
    void Store(const VmType& type, uint32_t address, int bit, uint64_t value);
    void Push(uint64_t value);
    uint64_t Pop(const VmType& type);
    uint64_t Top(const VmType& type) const;
    [[noreturn]] void Trap(VmFault fault, std::string detail) const;
    void ClearVolatile(bool inputs);
    Region* FindRegion(int areaCode);

    VmImage m_image;
    bool m_loaded = false;
    VmRunState m_state = VmRunState::Stopped;
    std::vector<Region> m_regions;  // INPUT, OUTPUT, MEMORY, GLOBAL, RETAIN, LOCAL
    Region* m_local = nullptr;
    std::map<uint16_t, Frame> m_programFrames;
    uint32_t m_returnStackBase = kLocalFrameBase;  // absolute
    uint32_t m_returnStackSize = 0;
    uint32_t m_returnStackUsed = 0;
    uint32_t m_maxReturnStackUsed = 0;
    size_t m_evaluationCapacity = 0;
    std::vector<uint64_t> m_stack;
    std::vector<Call> m_calls;
    Frame m_frame;

    // The RETAIN region's bytes are kept over power loss and downloads, with the sign of their layout.
    bool m_retainSigned = false;
    uint16_t m_retainSign = 0;

    bool m_bigEndianMemory = false;
    VmFault m_fault = VmFault::None;
    uint32_t m_faultAddress = 0;
    std::string m_faultDetail;
    uint64_t m_stepLimit = 20'000'000;
    bool m_stepLimitReached = false;
    uint16_t m_debugFile = 0;
    uint32_t m_debugLine = 0;
    size_t m_lastDepth = 0;
    uint64_t m_cycles = 0;
};

}  // namespace vmsim

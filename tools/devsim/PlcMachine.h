#pragma once
// The drive's PLC: the downloaded image runs on the VM interpreter, so what the configurator watches
// is the interpreter's memory. Served: the run state and run command cells, the program domain
// (taken only while "PE_enabling_key" holds the unlock value, then a restart), the identity cells,
// the per-cell memory access ("offset" and the three area cells), the flash store and erase, the
// system manager's PLC commands and, with a VM channel, its requests 2 (identity), 3 (read blocks)
// and 4 (write one variable).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/VmMachine.h"
#include "tools/vmsim/VirtualMachine.h"

namespace devsim {

class SystemManagerMachine;

struct PlcOptions {
    // One cycle every `scanMs` of the simulator's clock; 0: cycles only when a test steps them.
    int scanMs = 10;
    // After a download the device is silent for this long, then runs the new image; -1: for good.
    int restartMs = 1000;
    // The value the configurator writes into "PE_enabling_key" to unlock the program memory.
    uint32_t unlockKey = 0x4B1D0A55u;
    // "vm_CommandRunStop" 1 stops the program this long after the write; a program that never stops.
    int stopDelayMs = 0;
    bool neverStops = false;
};

class PlcMachine final : public RegisterBehaviour {
public:
    // Error codes of the VM requests' error answers.
    static constexpr uint16_t kNoProgram = 1;
    static constexpr uint16_t kBadRequest = 2;
    static constexpr uint16_t kOutsideMemory = 3;
    static constexpr uint16_t kAnswerTooLong = 4;
    static constexpr uint16_t kMisaligned = 5;
    // The VM identification byte that asks for even read blocks.
    static constexpr uint8_t kEvenAlignment = 2;
    // At most this many cycles are caught up in one access, so a long pause never stalls the line.
    static constexpr int kMaxCatchUpCycles = 50;

    explicit PlcMachine(const PlcOptions& options) : options_(options) {}

    bool Attach(DeviceSimulator& sim);
    void SetOptions(const PlcOptions& options);
    // The VM channel and the system manager, whichever the simulator has (called again when one
    // appears later).
    void Connect(VmMachine* vm, SystemManagerMachine* manager);

    // Loads an image as a download would (without the key or the restart silence) and starts it.
    bool LoadImage(const std::vector<uint8_t>& image, std::string* error = nullptr);
    // For tests: runs cycles now (the program must be running), reads and writes VM memory by the
    // debug information's segment (0 absolute, 1 global, 2 retain), and loses power.
    bool Step(int cycles = 1);
    std::optional<std::vector<uint8_t>> ReadMemory(int segment, uint32_t offset, uint32_t count) const;
    bool WriteMemory(int segment, uint32_t offset, const std::vector<uint8_t>& bytes);
    void PowerCycle();
    bool HasProgram() const;
    bool Running() const;
    vmsim::VmFault Fault() const;
    std::string ProgramName() const;
    uint64_t Cycles() const;
    int Downloads() const;
    bool FlashHoldsProgram() const;

    uint8_t Read(uint16_t reg, uint16_t* value) override;
    uint8_t Write(uint16_t reg, uint16_t value) override;

private:
    struct Cell {
        uint16_t address = 0;
        bool present = false;
    };
    bool VmKeepsImageLocked() const;
    void CatchUpLocked();
    bool LoadLocked(const std::vector<uint8_t>& image, std::string* error);
    void StartLocked();
    void ForgetProgramLocked();
    void PublishIdentityLocked();
    std::vector<uint8_t> DownloadCompletedLocked(const std::vector<uint8_t>& image);
    void CommandLocked(uint32_t command);
    bool AnswerLocked(uint8_t command, const std::vector<uint8_t>& data, const VmOptions& vm,
                      std::vector<uint8_t>* answer, uint16_t* error);
    bool Address(int segment, uint32_t offset, uint32_t* address) const;
    uint32_t LoadValueLocked(uint32_t address, uint32_t size) const;
    void StoreValueLocked(uint32_t address, uint32_t size, uint32_t value);
    bool AreaAccessLocked(int segment, bool write, uint32_t* value);
    uint32_t Word32(const uint8_t* p, bool bigEndian) const;

    PlcOptions options_;
    DeviceSimulator* sim_ = nullptr;
    VmMachine* vm_ = nullptr;
    vmsim::VirtualMachine machine_;
    bool hasProgram_ = false;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> flash_;
    int downloads_ = 0;
    uint64_t lastCycleMs_ = 0;
    std::optional<uint64_t> stopDueMs_;  // a delayed stop's time
    Cell status_, command_, key_, program_, name_, dataKey_, offset_, absolute_, global_, retain_, eeprom_, erase_;
    uint32_t stopCommand_ = 0, runCommand_ = 0, downloadCommand_ = 0, eraseCommand_ = 0;
    uint16_t pendingLow_ = 0;  // the low word of a 4-byte cell write, applied with the high word
    uint32_t readValue_ = 0;   // a 4-byte area read, its high word read next
};

}  // namespace devsim

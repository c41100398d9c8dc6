#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "tools/devsim/DictionaryReader.h"
#include "tools/devsim/MotorModel.h"

namespace devsim {

class VmMachine;
class PlcMachine;
struct PlcOptions;
struct VmOptions;
class DriveMachine;
struct DriveOptions;
class SystemManagerMachine;
class MotionEngine;
class SensorPhasing;

// Device constant of the maker's family, answered in register 33 (the suite compares it).
constexpr uint16_t kDefaultFamilySignature = 0x5E1A;

// One component of the device's tree as the version-browse protocol reports it.
struct SimComponent {
    int32_t code = 0;
    int16_t major = 0, minor = 0, patch = 0;
    uint16_t prereleaseState = 0;
    int16_t prereleaseNumber = 0;
    std::vector<std::pair<int16_t, int16_t>> attributes;  // (code, value) in order
    std::vector<SimComponent> children;
};

enum class FaultKind {
    Silence,         // no answer
    WrongSlave,      // answer from another slave address
    WrongFunction,   // answer names another function
    BadCrc,          // answer with a broken CRC
    ShortByteCount,  // function 3 answer two bytes short, CRC correct
    LongByteCount,   // function 3 answer announcing and carrying `byteCount` bytes, CRC correct
    WrongEcho,       // function 16 echo of another register, function 6 echo of another value
    Exception,       // exception `exceptionCode` instead of the answer
    Slow,            // the answer after `delayMs`
    Vanish,          // from now on the device is gone (no answer to anything)
    Duplicate,       // the request arrives `copies` times: the device acts on each and every answer goes out
    Lost,            // the device acts but its answer never arrives
    CorruptData,     // one data byte of the answer changed on the way (`byteIndex` after the header)
    Repeated,        // the device acts once, the line delivers its answer twice, the copy `delayMs` later
    LateException,   // exception `exceptionCode` instead of the answer, after `delayMs`
};

// A fault that hits the requests matching its filter: after `skip` of them, the next `count`
// (-1: all) are answered wrongly.
struct Fault {
    FaultKind kind = FaultKind::Silence;
    int count = 1;
    int skip = 0;
    int function = 0;  // 0: any function
    int address = -1;  // -1: any start register
    uint8_t exceptionCode = 4;
    int delayMs = 0;
    uint8_t byteCount = 255;
    int byteIndex = 0;
    int copies = 2;       // Duplicate: how often the device acts on the request
    bool silent = false;  // Duplicate: no answer arrives (the master will repeat the request)
};

// A frame the device received, with the time it was complete.
struct WireRequest {
    std::vector<uint8_t> frame;
    std::chrono::steady_clock::time_point time;
    bool crcOk = true;
    std::vector<uint8_t> reply;  // what the device answered (empty: nothing)
    uint8_t function() const { return frame.size() > 1 ? frame[1] : 0; }
    uint16_t address() const { return frame.size() > 3 ? static_cast<uint16_t>(frame[2] << 8 | frame[3]) : 0; }
    uint16_t count() const { return frame.size() > 5 ? static_cast<uint16_t>(frame[4] << 8 | frame[5]) : 0; }
};

// Behaviour behind a range of registers (cells that act, a data logger, a drive state machine, the
// virtual machine's command cells). Called on the device's thread with its lock held. A non-zero
// result is the Modbus exception the request gets.
class RegisterBehaviour {
public:
    virtual ~RegisterBehaviour() = default;
    virtual uint8_t Read(uint16_t reg, uint16_t* value) = 0;
    virtual uint8_t Write(uint16_t reg, uint16_t value) = 0;
};

// Counters of what the transfer windows saw, for tests that assert on the protocol.
struct WindowStats {
    int sdoDownloads = 0, sdoUploads = 0, sdoAborts = 0, sdoToggleErrors = 0;
    int blockUploads = 0, blockDownloads = 0, blockAborts = 0;
};

// Options of the block-transfer protocol of the device.
struct BlockOptions {
    bool supported = true;  // false: the requests are answered with exception `refusalException`
    uint8_t refusalException = 1;
    uint8_t acceptance = 0;  // above 1: refused in the answer
    uint32_t uploadBlockSize = 250, downloadBlockSize = 246;
    uint32_t firstTimeoutMs = 0, nextTimeoutMs = 0;
    // The block upload's answer announces this size instead of the true one (0: the true one).
    uint32_t uploadAnnouncedSize = 0;
};

// The firmware the device takes in "download_firmware": refused (exception 4) unless "enabling_key"
// holds the unlock value; after a completed download the device is silent for a while (-1: for good)
// and then runs the component named here (`runsNew`) or still the old one.
struct FirmwareOptions {
    uint32_t unlockKey = 0;
    int silentMs = 0;
    bool runsNew = true;
    int32_t code = 0;
    int16_t major = 0, minor = 0, patch = 0;
    bool boot = false;  // the image is a boot loader: it replaces the boot component
};

// Cells the device writes only while a key cell holds one of the accepted values; other writes get
// the exception.
struct CellGuard {
    std::string keyCell = "enabling_key";
    std::vector<uint32_t> accepted;
    std::vector<std::string> cells;
    uint8_t exception = 4;
};

// A curve's parameter set that the device takes when 0 is written into its state cell, only while the
// frequencies fall strictly (F0 > F1 > ...), the voltages do not rise and all are at most `limit`;
// otherwise the write gets exception 3 and the state becomes `refusedState`.
struct CurveRule {
    std::string stateCell;
    std::vector<std::string> frequencies, voltages;
    int64_t limit = 1000;
    int64_t refusedState = -3;
};

// A cell of one or two bytes that takes only values in [min, max]; other writes get exception 3.
struct CellRange {
    std::string cell;
    int64_t min = 0, max = 0;
};

// A test the device runs when 1 is written into the command cell: `delayMs` later the result cell
// holds `result` and the command cell reads 0 again.
struct TestCommand {
    std::string commandCell, resultCell;
    uint32_t result = 0;
    int delayMs = 50;
};

// A Modbus RTU slave on a pseudo-terminal that plays a drive: holding registers laid out from an
// object dictionary (3- and 4-byte cells low word first), identification registers, the SDO tunnel
// and the block transfer in the windows of long and domain items, and fault injection.
class DeviceSimulator {
public:
    DeviceSimulator();
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Configuration (any time, from any thread).
    bool LoadDictionary(const std::string& path, std::string* error = nullptr);
    void AddItems(const std::vector<DictionaryItem>& items);
    bool LoadScenario(const std::string& path, std::string* error = nullptr);
    bool ApplyScenario(const std::string& text, const std::string& baseFolder, std::string* error = nullptr);
    void SetSlaveId(uint8_t id);
    uint8_t SlaveId() const;

    // Registers and items.
    void SetRegister(uint16_t reg, uint16_t value);
    void RemoveRegister(uint16_t reg);
    std::optional<uint16_t> Register(uint16_t reg) const;
    bool SetItem(const std::string& name, int64_t value);
    std::optional<int64_t> Item(const std::string& name) const;
    // Long items and domains: the bytes behind the item's transfer window.
    void AddWindow(uint16_t address, uint32_t fixedSize);
    bool SetItemBytes(const std::string& name, std::vector<uint8_t> bytes);
    void SetWindowBytes(uint16_t address, std::vector<uint8_t> bytes);
    std::vector<uint8_t> WindowBytes(uint16_t address) const;
    std::optional<uint16_t> ItemAddress(const std::string& name) const;
    // False when the dictionary lacks a cell the guard or the rule names.
    bool AddGuard(const CellGuard& guard);
    bool AddCurveRule(const CurveRule& rule);
    bool AddRange(const CellRange& range);
    bool AddTestCommand(const TestCommand& test);
    // Cells that count: each read of the cell adds one after the answer.
    bool AddCountingCell(const std::string& name);
    // Reads of a cell since Start (a counting cell for the tests of cyclic reads).
    size_t ReadCount(const std::string& name) const;
    void AddBehaviour(uint16_t first, uint16_t last, std::shared_ptr<RegisterBehaviour> behaviour);
    // For a behaviour (the lock held): runs the task after the request, outside the lock, before the
    // answer is sent, so it may change items.
    void AfterRequestLocked(std::function<void()> task);
    // When a download into the window at `commandAddress` completes, `responder` (called on the
    // device's thread with its lock held) gives the bytes that the window at `answerAddress` holds next.
    using WindowResponder = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& written)>;
    void SetWindowResponder(uint16_t commandAddress, uint16_t answerAddress, WindowResponder responder);
    // A transfer into the window at `address` is refused with the gate's exception while it gives one
    // (called on the device's thread with its lock held; 0 lets the write through).
    void SetWindowGate(uint16_t address, std::function<uint8_t()> gate);
    // The virtual machine behind "VmCommand" and "VmAnswer" (null when the dictionary lacks them).
    VmMachine* EnableVm(const VmOptions& options);
    VmMachine* Vm() const { return vm_.get(); }
    // The PLC program running on the VM interpreter (null when the dictionary lacks
    // "vm_StatusRunStop" and "PE_user_program_ram"); with a VM channel it serves requests 2 to 4.
    PlcMachine* EnablePlc(const PlcOptions& options);
    PlcMachine* Plc() const { return plc_.get(); }
    // The CiA 402 power stage behind "controlword" and "statusword" (null when the dictionary lacks
    // them). Set the cells' starting values before: the machine takes them over.
    DriveMachine* EnableDrive(const DriveOptions& options);
    DriveMachine* Drive() const { return drive_.get(); }
    // The system manager behind "SystemManagerCommand" (null when the dictionary lacks it).
    SystemManagerMachine* EnableSystemManager();
    SystemManagerMachine* SystemManager() const { return systemManager_.get(); }
    // The turning motor behind the drive's cells (null without the CiA 402 machine): the modes, the
    // data logger, the capture units and the motion log. Enables the drive machine when needed.
    MotionEngine* EnableMotion(const MotorParameters& parameters);
    MotionEngine* Motion() const { return motion_.get(); }
    // The time the device lives in (the process's steady clock unless a test gives its own; the
    // clock must outlive the simulator).
    void SetClock(platform::Clock* clock);
    platform::Clock& SimClock() const { return *clock_.load(); }
    // The item of that name as the dictionary laid it out.
    std::optional<DictionaryItem> FindItem(const std::string& name) const;
    // What the descriptions loaded say besides their items.
    DescriptionFacts Facts() const;
    // Runs `task` with the device's lock held (for objects that live under it).
    template <class Task>
    auto WithLock(Task task) const {
        std::lock_guard lock(mutex_);
        return task();
    }
    // For behaviours and the motion engine (the lock held): the raw value of a register cell of
    // `size` bytes (low word first), and the bytes behind a transfer window.
    uint32_t CellLocked(uint16_t address, uint32_t size) const;
    void SetCellLocked(uint16_t address, uint32_t size, uint32_t value);
    void SetWindowBytesLocked(uint16_t address, std::vector<uint8_t> bytes);
    // From now on the device is gone (the lock held).
    void VanishLocked() { vanished_ = true; }
    // The item whose register range starts at `address` (null when none).
    const DictionaryItem* ItemAtLocked(uint16_t address) const;
    // The firmware cell (false when the dictionary lacks "download_firmware" or "enabling_key").
    bool EnableFirmware(const FirmwareOptions& options);
    // Completed firmware downloads and the last image taken.
    int FirmwareDownloads() const;
    std::vector<uint8_t> FirmwareImage() const;
    // The device answers nothing for that long (a restart); -1: until Stop. Safe from a behaviour.
    void SilenceFor(int ms);

    // Identification.
    void SetFamilySignature(uint16_t signature);
    void SetWordSwap(bool swap, bool alternativeRegister = false);
    // An application running over a boot loader, identified by registers.
    void SetLegacyApplication(uint32_t hardwareCode, uint16_t hardwareRevision, uint32_t softwareCode,
                              uint16_t softwareVersion, uint16_t build, uint16_t bootCode, uint16_t bootVersion,
                              uint16_t bootBuild);
    // Only the boot loader runs.
    void SetLegacyBoot(uint32_t hardwareCode, uint16_t hardwareRevision, uint32_t bootCode, uint16_t bootVersion,
                       uint16_t bootBuild);
    // Newer devices: the component tree behind the version-browse registers.
    void SetComponentTree(std::vector<SimComponent> topLevel);

    // Transfers.
    void SetBlockOptions(const BlockOptions& options);
    // The device's SDO answers go wrong: an upload segment that repeats the toggle of the one before
    // (segment index from 0), or an abort code in the initiate response.
    void SetSdoRepeatToggleAt(int segmentIndex);
    void SetSdoInitiateAbort(uint32_t abortCode);
    // The initiate response announces this size instead of the true one (0: the true one).
    void SetSdoAnnouncedSize(uint32_t size);
    WindowStats Stats() const;

    // Faults.
    void InjectFault(const Fault& fault);
    void ClearFaults();

    // The wire.
    std::vector<WireRequest> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    // Frames served on the line since Start, each counted once its answer (if any) has been written
    // after its delay; waits until `count` were, false after `timeout`.
    size_t FramesServed() const;
    bool WaitFramesServed(size_t count, std::chrono::milliseconds timeout) const;

    // Creates the pseudo-terminal and serves it; returns the path of its slave side ("" on failure).
    std::string Start();
    void Stop();
    const std::string& SlavePath() const { return slavePath_; }

    // One request frame in, the answer out (empty: no answer). The device's logic without the line;
    // the pty thread uses it, and so can a relay.
    std::vector<uint8_t> HandleFrame(const std::vector<uint8_t>& frame, int* delayMs);
    std::vector<uint8_t> AnswerFrame(const std::vector<uint8_t>& frame, int* delayMs);

private:
    struct Window;
    struct Browse;
    void Serve();
    void WriteLine(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Process(const std::vector<uint8_t>& frame);
    uint8_t ReadRegisterLocked(uint16_t reg, uint16_t* value);
    uint8_t WriteRegisterLocked(uint16_t reg, uint16_t value);
    bool WindowRead(Window& window, uint16_t count, std::vector<uint8_t>* wire, uint8_t* exception);
    bool WindowWrite(Window& window, uint16_t count, const uint8_t* wire, uint8_t* exception);
    void DropUploads();
    void WireMoveEnd();
    Window* FindWindow(uint16_t address);
    void DefineItemRegisters(const DictionaryItem& item);
    void WindowCompleted(Window& window);
    bool FirmwareRefusedLocked(const Window& window, uint16_t count, const uint8_t* wire) const;
    void FirmwareCompletedLocked();
    uint8_t GuardRefusalLocked(uint16_t reg, uint16_t value);
    int64_t ItemValueLocked(const std::string& name) const;
    struct Guard {
        uint16_t keyRegister;
        std::vector<uint32_t> accepted;
        std::set<uint16_t> registers;
        uint8_t exception;
    };

    mutable std::mutex mutex_;
    uint8_t slaveId_ = 1;
    std::map<uint16_t, uint16_t> registers_;
    std::map<std::string, DictionaryItem> items_;
    std::map<uint16_t, std::unique_ptr<Window>> windows_;
    std::vector<std::tuple<uint16_t, uint16_t, std::shared_ptr<RegisterBehaviour>>> behaviours_;
    std::unique_ptr<Browse> browse_;
    std::map<uint16_t, std::pair<uint16_t, WindowResponder>> responders_;
    std::map<uint16_t, std::function<uint8_t()>> gates_;
    std::shared_ptr<VmMachine> vm_;
    std::shared_ptr<PlcMachine> plc_;
    std::shared_ptr<DriveMachine> drive_;
    std::shared_ptr<SystemManagerMachine> systemManager_;
    std::unique_ptr<MotionEngine> motion_;
    std::unique_ptr<SensorPhasing> phasing_;
    std::atomic<platform::Clock*> clock_{&platform::SystemClock()};
    DescriptionFacts facts_;
    std::map<uint16_t, std::string> itemAt_;
    std::atomic<int64_t> silentUntil_{0};  // simulator clock, milliseconds
    int copyGapMs_ = -1;                   // a Repeated fault's copy of the answer being served
    BlockOptions block_;
    std::optional<FirmwareOptions> firmware_;
    uint16_t firmwareWindow_ = 0, unlockRegister_ = 0;
    int firmwareDownloads_ = 0;
    int sdoRepeatToggleAt_ = -1;
    uint32_t sdoInitiateAbort_ = 0;
    uint32_t sdoAnnouncedSize_ = 0;
    WindowStats stats_;
    std::vector<Fault> faults_;
    std::vector<Guard> guards_;
    std::vector<CurveRule> curveRules_;
    struct Range {
        uint16_t reg;
        uint32_t size;
        bool isSigned;
        int64_t min, max;
    };
    std::vector<Range> ranges_;
    struct PendingTest {
        uint16_t commandReg, resultReg;
        uint32_t resultSize;
        uint32_t result;
        int delayMs;
        std::optional<uint64_t> dueMs;
    };
    std::vector<PendingTest> tests_;
    void SettleTestsLocked();
    std::set<uint16_t> counting_;
    std::map<uint16_t, size_t> readCounts_;
    std::vector<std::function<void()>> deferred_;
    bool vanished_ = false;
    std::vector<WireRequest> requests_;

    int master_ = -1, slave_ = -1;
    int wakeFd_ = -1;
    std::string slavePath_;
    std::atomic<bool> running_{false};
    mutable std::mutex servedMutex_;
    mutable std::condition_variable servedChanged_;
    size_t served_ = 0;
    std::thread thread_;
};

}  // namespace devsim

/*
 * Runs a PLC program in a virtual machine and exposes it through the simulator's registers, its
 * download window, VM requests and manager commands. Attach finds the cells and hooks up the
 * window; it must succeed before the other calls, which reach the simulator through sim_. No
 * thread drives the scan: CatchUpLocked runs the cycles due by the simulated clock when an access
 * asks for them. Methods ending in Locked, as well as Read and Write, work under the simulator's
 * lock, while calls such as LoadImage, Step and PowerCycle take it themselves. The image in use
 * and the one in flash are kept apart, and only the latter outlives a power cycle.
 */
#include "tools/devsim/PlcMachine.h"

#include <algorithm>
#include <cstring>

#include "tools/devsim/SystemManagerMachine.h"
#include "tools/devsim/VmMachine.h"

namespace devsim {

namespace {

constexpr uint8_t kIdentityRequest = 2;
constexpr uint8_t kReadRequest = 3;
constexpr uint8_t kWriteRequest = 4;
constexpr size_t kRecordBytes = 12;
constexpr size_t kIdentityHeaderOffset = 8;  // the image's signature, file time and version ...
constexpr size_t kIdentityHeaderBytes = 10;
constexpr size_t kNameOffset = 18;  // ... and its program name, as they stand
constexpr size_t kNameBytes = 32;
constexpr uint8_t kModbusDeviceFailure = 4;
constexpr uint8_t kModbusIllegalValue = 3;
// The per-cell offset word: the offset in bits 0-15, the bit in 16-23, a size code in 24-26.
constexpr uint32_t kOffsetMask = 0xFFFF;
// Without a size code an absolute offset also takes bits 16-23, which otherwise hold the bit
// number.
constexpr uint32_t kAbsoluteMask = 0xFFFFFF;

}  // namespace

bool PlcMachine::Attach(DeviceSimulator& sim) {
    auto cell = [&](const char* name) {
        Cell c;
        if (auto address = sim.ItemAddress(name)) {
            c.address = *address;
            c.present = true;
        }
        return c;
    };
    status_ = cell("vm_StatusRunStop");
    program_ = cell("PE_user_program_ram");
    // Only these two cells are required. Leaving here keeps sim_ unset; any other absent cell just
    // switches off its own function.
    if (!status_.present || !program_.present) return false;
    command_ = cell("vm_CommandRunStop");
    key_ = cell("PE_enabling_key");
    name_ = cell("PE_user_program_name");
    dataKey_ = cell("PE_data_key");
    offset_ = cell("offset");
    absolute_ = cell("RW_Abs");
    global_ = cell("RW_Global_AREA");
    retain_ = cell("RW_Retain_AREA");
    eeprom_ = cell("PE_user_program_ram_eeprom");
    erase_ = cell("PE_erase_program_eeprom");
    const DescriptionFacts facts = sim.Facts();
    // A command the description lacks becomes 0, a value CommandLocked ignores, so it cannot match
    // by accident.
    auto commandValue = [&](const char* name) {
        auto it = facts.commands.find(name);
        return it == facts.commands.end() ? 0u : it->second.value;
    };
    stopCommand_ = commandValue("SYS_CV_STOP_PLC");
    runCommand_ = commandValue("SYS_CV_RUN_PLC");
    downloadCommand_ = commandValue("SYS_CV_DOWNLOAD_PLC");
    eraseCommand_ = commandValue("SYS_CV_ERASE_PLC");
    sim_ = &sim;

    // The empty deleter means the simulator does not own this object, which therefore has to
    // outlive the simulator's use of it.
    auto self = std::shared_ptr<RegisterBehaviour>(this, [](RegisterBehaviour*) {});
    for (const Cell* c : {&status_, &command_, &eeprom_, &erase_})
        if (c->present) sim.AddBehaviour(c->address, c->address, self);
    // These cells are 32 bits wide and span two registers, the low word at the lower address.
    for (const Cell* c : {&offset_, &absolute_, &global_, &retain_})
        if (c->present) sim.AddBehaviour(c->address, static_cast<uint16_t>(c->address + 1), self);
    // The window opens only while the key cell holds the configured unlock key; without a key cell
    // the key counts as 0.
    sim.SetWindowGate(program_.address, [this]() -> uint8_t {
        const uint32_t key = key_.present ? sim_->CellLocked(key_.address, 4) : 0;
        return key == options_.unlockKey ? 0 : kModbusDeviceFailure;
    });
    sim.SetWindowResponder(program_.address, program_.address,
                           [this](const std::vector<uint8_t>& image) { return DownloadCompletedLocked(image); });
    // The clock starts from now, so time that passed before attaching brings no cycles.
    sim.WithLock([&] {
        machine_.SetBigEndianMemory(sim.Vm() && sim.Vm()->Options().bigEndian);
        lastCycleMs_ = sim.SimClock().NowMs();
        return 0;
    });
    return true;
}

// Swapped under the lock because the register and request handlers read the options while holding
// it.
void PlcMachine::SetOptions(const PlcOptions& options) {
    sim_->WithLock([&] {
        options_ = options;
        return 0;
    });
}

void PlcMachine::Connect(VmMachine* vm, SystemManagerMachine* manager) {
    // Connecting the same VM again changes nothing, and either pointer may be null.
    if (vm && vm != vm_) {
        vm_ = vm;
        machine_.SetBigEndianMemory(vm->Options().bigEndian);
        vm->SetRequestHandler([this](uint8_t command, const std::vector<uint8_t>& data, const VmOptions& options,
                                     std::vector<uint8_t>* answer,
                                     uint16_t* error) { return AnswerLocked(command, data, options, answer, error); });
    }
    if (manager) manager->SetCommandHook([this](uint32_t command) { CommandLocked(command); });
}

// Decides whether a loaded image goes to flash by itself. Otherwise it gets there only through a
// write of 1 to the EEPROM cell.
bool PlcMachine::VmKeepsImageLocked() const { return vm_ && vm_->Options().protocolVersion >= 1; }

// Brings the machine up to the simulated time. Call it before reading state or memory that a
// running program changes.
void PlcMachine::CatchUpLocked() {
    const uint64_t now = sim_->SimClock().NowMs();
    // A delayed stop takes effect at the first catch-up at or after its time, ahead of any cycles.
    if (stopDueMs_ && now >= *stopDueMs_) {
        stopDueMs_.reset();
        machine_.Stop();
    }
    // Moving the mark along while nothing runs keeps idle time from being made up as a burst of
    // cycles later.
    if (!hasProgram_ || machine_.State() != vmsim::VmRunState::Running || options_.scanMs <= 0) {
        lastCycleMs_ = now;
        return;
    }
    // A restart after a download puts the mark in the future; the unsigned subtraction below would
    // wrap without this return.
    if (now < lastCycleMs_) return;  // still restarting
    const uint64_t due = (now - lastCycleMs_) / static_cast<uint64_t>(options_.scanMs);
    const int cycles = static_cast<int>(std::min<uint64_t>(due, kMaxCatchUpCycles));
    for (int i = 0; i < cycles && machine_.RunCycle(); ++i) {}
    // Whole scans only are taken off, so the remainder carries over: 37 ms at a 10 ms scan runs 3
    // cycles and leaves 7 ms. A backlog above the cap is dropped instead of being worked off over
    // later calls.
    lastCycleMs_ = due > kMaxCatchUpCycles ? now : lastCycleMs_ + due * static_cast<uint64_t>(options_.scanMs);
}

// Leaves the machine stopped either way; callers start it. A refused image also removes the
// program that was there before.
bool PlcMachine::LoadLocked(const std::vector<uint8_t>& image, std::string* error) {
    std::string message;
    machine_.Stop();
    if (!machine_.Load(image, message)) {
        if (error) *error = message;
        ForgetProgramLocked();
        return false;
    }
    hasProgram_ = true;
    image_ = image;
    PublishIdentityLocked();
    return true;
}

void PlcMachine::StartLocked() {
    if (!hasProgram_) return;
    machine_.Start();
    // Cycles count from the start, not from the last time the machine was looked at.
    lastCycleMs_ = sim_->SimClock().NowMs();
}

// Flash is left alone, so a power cycle can bring the program back unless the caller clears flash
// too.
void PlcMachine::ForgetProgramLocked() {
    machine_.Stop();
    hasProgram_ = false;
    image_.clear();
    PublishIdentityLocked();
}

// Keeps the data key and name cells in step with the loaded program, so every change of
// hasProgram_ has to end here. With no program the key is 0 and the name is a lone terminator.
void PlcMachine::PublishIdentityLocked() {
    const vmsim::VmImage* image = hasProgram_ ? &machine_.Image() : nullptr;
    if (dataKey_.present) sim_->SetCellLocked(dataKey_.address, 4, image ? image->programVersion : 0);
    if (name_.present) {
        std::vector<uint8_t> bytes;
        if (image) bytes.assign(image->programName.begin(), image->programName.end());
        bytes.push_back(0);
        sim_->SetWindowBytesLocked(name_.address, std::move(bytes));
    }
}

// Loads and starts like a download, but without counting one or silencing the line for a restart.
bool PlcMachine::LoadImage(const std::vector<uint8_t>& image, std::string* error) {
    return sim_->WithLock([&] {
        if (!LoadLocked(image, error)) return false;
        if (VmKeepsImageLocked()) flash_ = image;
        StartLocked();
        return true;
    });
}

std::vector<uint8_t> PlcMachine::DownloadCompletedLocked(const std::vector<uint8_t>& image) {
    // Counts refused images too.
    ++downloads_;
    // The device checks the image as its VM does; a refused one leaves no program.
    if (LoadLocked(image, nullptr) && VmKeepsImageLocked()) flash_ = image;
    // Does nothing after a refused image, since LoadLocked has cleared hasProgram_.
    StartLocked();
    // Has to follow StartLocked, which sets the cycle mark to now. A positive restart time then
    // pushes the mark ahead, and no cycle runs until it has passed.
    if (options_.restartMs != 0) {
        sim_->SilenceFor(options_.restartMs);
        if (options_.restartMs > 0) lastCycleMs_ += static_cast<uint64_t>(options_.restartMs);
    }
    return image;
}

void PlcMachine::CommandLocked(uint32_t command) {
    if (command == 0) return;
    // Cycles due before the stop still run, so memory ends up as it would on a device scanning all
    // along.
    if (command == stopCommand_ || command == downloadCommand_) {
        CatchUpLocked();
        machine_.Stop();
    } else if (command == runCommand_ && machine_.State() != vmsim::VmRunState::Running) {
        StartLocked();
    } else if (command == eraseCommand_) {
        // Erasing takes the stored copy as well as the running program, so a power cycle finds
        // nothing to load.
        flash_.clear();
        ForgetProgramLocked();
    }
}

// The bytes 00 00 01 02 give 258 in big-endian order and 0x02010000 in little-endian.
uint32_t PlcMachine::Word32(const uint8_t* p, bool bigEndian) const {
    return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                     : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Segment 0 is absolute, 1 and 2 start at a base the machine gives, and higher ones are refused.
// The offset itself is not checked here; callers learn from the machine's memory calls whether it
// fits.
bool PlcMachine::Address(int segment, uint32_t offset, uint32_t* address) const {
    if (segment == 0) {
        *address = offset;
        return true;
    }
    uint32_t base = 0;
    if (segment > 2 || !vmsim::VirtualMachine::AreaBase(segment, base)) return false;
    *address = base + offset;
    return true;
}

// Returns true with the answer filled, or false with the error code set. Identity, read and write
// need a program.
bool PlcMachine::AnswerLocked(uint8_t command, const std::vector<uint8_t>& data, const VmOptions& vm,
                              std::vector<uint8_t>* answer, uint16_t* error) {
    CatchUpLocked();
    // Room for data in one message; a maximum of 4 or less leaves none rather than wrapping.
    const size_t limit = vm.maxMessageSize > 4 ? vm.maxMessageSize - 4u : 0u;
    if (command == kIdentityRequest) {
        if (!hasProgram_) {
            *error = kNoProgram;
            return false;
        }
        // The header's little-endian fields and the name go as the image holds them.
        answer->assign(image_.begin() + kIdentityHeaderOffset,
                       image_.begin() + kIdentityHeaderOffset + kIdentityHeaderBytes);
        answer->insert(answer->end(), image_.begin() + kNameOffset, image_.begin() + kNameOffset + kNameBytes);
        // Cuts the name's zero padding down to one terminator: AB followed by 30 zeros goes out as
        // AB and a single 0. An empty name still sends that one 0.
        while (answer->size() > kIdentityHeaderBytes + 1 && answer->back() == 0 && *(answer->end() - 2) == 0)
            answer->pop_back();
        if (answer->size() > limit) answer->resize(limit);
        return true;
    }
    if (command != kReadRequest && command != kWriteRequest) {
        *answer = data;  // other requests are echoed, as before a program ran
        return true;
    }
    if (!hasProgram_) {
        *error = kNoProgram;
        return false;
    }
    if (data.size() < kRecordBytes) {
        *error = kBadRequest;
        return false;
    }
    const bool big = vm.bigEndian;
    // The segment is a 16-bit field at bytes 8 and 9 of the record, in the same byte order as the
    // offset and size before it.
    auto segmentOf = [&](const uint8_t* r) {
        return big ? static_cast<int>(r[8] << 8 | r[9]) : static_cast<int>(r[8] | r[9] << 8);
    };
    // A write carries one record with its value right behind it, while a read may carry several
    // records.
    if (command == kWriteRequest) {
        const uint8_t* r = data.data();
        const uint32_t offset = Word32(r, big), size = Word32(r + 4, big);
        const uint8_t bit = r[10];
        uint32_t address = 0;
        // The value has to be there in full: a size of 4 needs at least 16 bytes of request.
        if (size == 0 || data.size() < kRecordBytes + size || !Address(segmentOf(r), offset, &address)) {
            *error = kBadRequest;
            return false;
        }
        // The value comes in the device's order, which is the order its memory keeps.
        bool ok;
        // A bit number of 0-7 writes just that bit, from the lowest bit of the first value byte.
        // Anything higher means a plain write of size bytes.
        if (bit < 8) {
            ok = machine_.WriteBit(address, bit, (r[kRecordBytes] & 1) != 0);
        } else {
            ok = machine_.WriteMemory(address, r + kRecordBytes, size);
        }
        if (!ok) {
            *error = kOutsideMemory;
            return false;
        }
        // Success is an empty answer.
        answer->clear();
        return true;
    }
    if (data.size() % kRecordBytes != 0) {
        *error = kBadRequest;
        return false;
    }
    // Collected apart from the answer, so a record that fails halfway leaves no partial data in
    // it.
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at < data.size(); at += kRecordBytes) {
        const uint8_t* r = data.data() + at;
        const uint32_t offset = Word32(r, big), size = Word32(r + 4, big);
        // With this identification both numbers must be even: offset 3 with size 2 is refused, and
        // so is offset 2 with size 1.
        if (vm.identification == kEvenAlignment && (offset % 2 != 0 || size % 2 != 0)) {
            *error = kMisaligned;
            return false;
        }
        // Checked before the buffer grows, so a huge size in the request is refused without
        // allocating it.
        if (bytes.size() + size > limit) {
            *error = kAnswerTooLong;
            return false;
        }
        uint32_t address = 0;
        const size_t start = bytes.size();
        bytes.resize(start + size);
        if (!Address(segmentOf(r), offset, &address) || !machine_.ReadMemory(address, bytes.data() + start, size)) {
            *error = kOutsideMemory;
            return false;
        }
    }
    *answer = std::move(bytes);
    return true;
}

// Takes at most 4 bytes and gives 0 when the address cannot be read. In little-endian memory the
// bytes 34 12 read as 0x1234.
uint32_t PlcMachine::LoadValueLocked(uint32_t address, uint32_t size) const {
    uint8_t bytes[4] = {};
    if (!machine_.ReadMemory(address, bytes, size)) return 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value = value << 8 | bytes[machine_.BigEndianMemory() ? i : size - 1 - i];
    return value;
}

// The reverse of LoadValueLocked. A failed write is not reported, so the caller has to check the
// range first.
void PlcMachine::StoreValueLocked(uint32_t address, uint32_t size, uint32_t value) {
    uint8_t bytes[4] = {};
    for (uint32_t i = 0; i < size; ++i)
        bytes[machine_.BigEndianMemory() ? size - 1 - i : i] = static_cast<uint8_t>(value >> (8 * i));
    machine_.WriteMemory(address, bytes, size);
}

// One value through "offset": the size code picks 1 bit, 1, 2 or 4 bytes; without one 4 bytes go.
bool PlcMachine::AreaAccessLocked(int segment, bool write, uint32_t* value) {
    if (!hasProgram_ || !offset_.present) return false;
    // Runs the cycles due first, so a read sees current values and a write is not overtaken by
    // older scans.
    CatchUpLocked();
    const uint32_t word = sim_->CellLocked(offset_.address, 4);
    const uint32_t code = (word >> 24) & 7;
    // Example: 0x03000010 is 2 bytes at offset 16, and 0x01050010 is bit 5 of the byte there.
    // 0x00012345 has no code: offset 0x12345 in segment 0, but 0x2345 in the others.
    const uint32_t offset = code ? word & kOffsetMask : (segment == 0 ? word & kAbsoluteMask : word & kOffsetMask);
    const int bit = static_cast<int>((word >> 16) & 0xFF);
    uint32_t address = 0;
    if (!Address(segment, offset, &address)) return false;
    // Codes above 3 mean 4 bytes, just as no code does.
    const uint32_t size = code == 1 ? 1 : code == 2 ? 1 : code == 3 ? 2 : 4;
    uint8_t probe[4];
    // This trial read is the range check for everything below, including StoreValueLocked, which
    // cannot report a failure.
    if (!machine_.ReadMemory(address, probe, size)) return false;
    if (code == 1) {
        if (bit > 7) return false;
        if (write) return machine_.WriteBit(address, bit, (*value & 1) != 0);
        bool on = false;
        machine_.ReadBit(address, bit, on);
        *value = on ? 1 : 0;
        return true;
    }
    if (write) {
        StoreValueLocked(address, size, *value);
    } else {
        *value = LoadValueLocked(address, size);
    }
    return true;
}

// Returns 0 with the value set, or a Modbus exception code: 2 for a register not handled here, 4
// when the memory access fails.
uint8_t PlcMachine::Read(uint16_t reg, uint16_t* value) {
    if (status_.present && reg == status_.address) {
        CatchUpLocked();
        *value = hasProgram_ && machine_.State() == vmsim::VmRunState::Running ? 1 : 0;
        return 0;
    }
    // Reads as the command that would match the present state, the inverse of the status cell: 0
    // while running, 1 when stopped.
    if (command_.present && reg == command_.address) {
        *value = hasProgram_ && machine_.State() == vmsim::VmRunState::Running ? 0 : 1;
        return 0;
    }
    // Write finishes both actions before it returns, so there is no progress to show.
    if ((eeprom_.present && reg == eeprom_.address) || (erase_.present && reg == erase_.address)) {
        *value = 0;
        return 0;
    }
    if (offset_.present && (reg == offset_.address || reg == offset_.address + 1)) {
        const uint32_t word = sim_->CellLocked(offset_.address, 4);
        *value = static_cast<uint16_t>(reg == offset_.address ? word : word >> 16);
        return 0;
    }
    for (auto [cell, segment] : {std::pair{&absolute_, 0}, std::pair{&global_, 1}, std::pair{&retain_, 2}}) {
        if (!cell->present || (reg != cell->address && reg != cell->address + 1)) continue;
        // The low register does the memory access and keeps all 32 bits; the high one hands out
        // the rest of that same value. Reading low first therefore gives two halves that belong
        // together even while the program runs. The three areas share the one kept value.
        if (reg == cell->address) {
            if (!AreaAccessLocked(segment, false, &readValue_)) return kModbusDeviceFailure;
            *value = static_cast<uint16_t>(readValue_);
        } else {
            *value = static_cast<uint16_t>(readValue_ >> 16);
        }
        return 0;
    }
    return 2;
}

uint8_t PlcMachine::Write(uint16_t reg, uint16_t value) {
    // The status can only be read.
    if (status_.present && reg == status_.address) return 2;
    if (command_.present && reg == command_.address) {
        CatchUpLocked();
        if (value == 1) {
            // The stop is acknowledged but not carried out.
            if (options_.neverStops) return 0;
            if (options_.stopDelayMs > 0)
                stopDueMs_ = sim_->SimClock().NowMs() + static_cast<uint64_t>(options_.stopDelayMs);
            else
                machine_.Stop();
        } else if (value == 0 && machine_.State() != vmsim::VmRunState::Running) {
            stopDueMs_.reset();
            StartLocked();
        } else if (value > 1) {
            return kModbusIllegalValue;
        }
        return 0;
    }
    if (eeprom_.present && reg == eeprom_.address) {
        // Without a program the write is accepted and flash keeps what it had.
        if (value == 1 && hasProgram_) flash_ = image_;
        return 0;
    }
    if (erase_.present && reg == erase_.address) {
        if (value == 1) {
            flash_.clear();
            ForgetProgramLocked();
        }
        return 0;
    }
    // Each register replaces its own half of the word: writing 0x0300 to the high one selects
    // 2-byte access and keeps the offset.
    if (offset_.present && (reg == offset_.address || reg == offset_.address + 1)) {
        const uint32_t word = sim_->CellLocked(offset_.address, 4);
        const uint32_t next = reg == offset_.address ? (word & 0xFFFF0000u) | value
                                                     : (word & 0xFFFFu) | static_cast<uint32_t>(value) << 16;
        sim_->SetCellLocked(offset_.address, 4, next);
        return 0;
    }
    for (auto [cell, segment] : {std::pair{&absolute_, 0}, std::pair{&global_, 1}, std::pair{&retain_, 2}}) {
        if (!cell->present || (reg != cell->address && reg != cell->address + 1)) continue;
        // The low half only waits here; the high half starts the write. Low 0x5678 and then high
        // 0x1234 store 0x12345678, so the order matters.
        if (reg == cell->address) {
            pendingLow_ = value;
            return 0;
        }
        uint32_t whole = pendingLow_ | static_cast<uint32_t>(value) << 16;
        return AreaAccessLocked(segment, true, &whole) ? 0 : kModbusDeviceFailure;
    }
    return 2;
}

// Runs cycles on request without touching the cycle mark, so they come on top of those the clock
// brings.
bool PlcMachine::Step(int cycles) {
    return sim_->WithLock([&] {
        if (!hasProgram_) return false;
        return machine_.RunCycles(cycles);
    });
}

// Gives nothing for an unknown segment or a range outside memory. It does not catch up first, so
// the bytes are those of the last cycle run.
std::optional<std::vector<uint8_t>> PlcMachine::ReadMemory(int segment, uint32_t offset, uint32_t count) const {
    return sim_->WithLock([&]() -> std::optional<std::vector<uint8_t>> {
        uint32_t address = 0;
        std::vector<uint8_t> bytes(count);
        if (!Address(segment, offset, &address) || !machine_.ReadMemory(address, bytes.data(), count))
            return std::nullopt;
        return bytes;
    });
}

bool PlcMachine::WriteMemory(int segment, uint32_t offset, const std::vector<uint8_t>& bytes) {
    return sim_->WithLock([&] {
        uint32_t address = 0;
        return Address(segment, offset, &address) && machine_.WriteMemory(address, bytes.data(), bytes.size());
    });
}

// Only what is in flash comes back: a program that never got there is gone afterwards, as is one
// that no longer loads.
void PlcMachine::PowerCycle() {
    sim_->WithLock([&] {
        machine_.PowerCycle();
        const std::vector<uint8_t> kept = flash_;
        if (kept.empty() || !LoadLocked(kept, nullptr)) {
            ForgetProgramLocked();
        } else {
            StartLocked();
        }
        return 0;
    });
}

bool PlcMachine::HasProgram() const {
    return sim_->WithLock([&] { return hasProgram_; });
}
// Shows the state as last brought up to date; a delayed stop that is due but not yet applied still
// reads as running.
bool PlcMachine::Running() const {
    return sim_->WithLock([&] { return hasProgram_ && machine_.State() == vmsim::VmRunState::Running; });
}
vmsim::VmFault PlcMachine::Fault() const {
    return sim_->WithLock([&] { return machine_.Fault(); });
}
std::string PlcMachine::ProgramName() const {
    return sim_->WithLock([&] { return hasProgram_ ? machine_.Image().programName : std::string(); });
}
// Like Running, this does not catch up, so cycles that are due but not yet run are not counted.
uint64_t PlcMachine::Cycles() const {
    return sim_->WithLock([&] { return machine_.Cycles(); });
}
int PlcMachine::Downloads() const {
    return sim_->WithLock([&] { return downloads_; });
}
bool PlcMachine::FlashHoldsProgram() const {
    return sim_->WithLock([&] { return !flash_.empty(); });
}

}  // namespace devsim

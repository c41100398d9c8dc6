/*
 * Plays a Modbus RTU slave on a pseudo-terminal, with registers, larger data windows that speak
 * SDO and block transfers, and faults on demand. Serve cuts the byte stream into frames and hands
 * each to HandleFrame; AnswerFrame logs it and applies faults, and Process reaches the registers
 * or windows. One mutex guards this state: methods ending in Locked, and the frame handlers below
 * HandleFrame, expect it to be held, while the public accessors take it themselves. Work that
 * needs those accessors during a request is deferred until the lock is released. Load the
 * dictionary first, since cells are found by name.
 */
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/SensorPhasing.h"

#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/Motion.h"
#include "tools/devsim/PlcMachine.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "tools/devsim/VmMachine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Crc16.h"

namespace devsim {
namespace {

// The CRC goes out low byte first, so a CRC computed over the complete frame comes to 0;
// AnswerFrame uses that to check requests.
void appendCrc(std::vector<uint8_t>& frame) {
    uint16_t crc = Crc16Modbus(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

// For an answer altered on purpose that must still pass the CRC check. The frame must already end
// in a CRC, as its last two bytes are dropped.
void fixCrc(std::vector<uint8_t>& frame) {
    frame.resize(frame.size() - 2);
    appendCrc(frame);
}

// The top bit of the function code marks an exception: a refused function 3 answers 0x83, the
// exception code and the CRC, five bytes in total.
std::vector<uint8_t> exceptionFrame(uint8_t slave, uint8_t function, uint8_t code) {
    std::vector<uint8_t> out = {slave, static_cast<uint8_t>(function | 0x80), code};
    appendCrc(out);
    return out;
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Frames that travel with the bytes of each pair exchanged (the initiate-upload response).
std::vector<uint8_t> pairsExchanged(const uint8_t* frame) {
    // For the object at 0x0D48, the bytes 41 48 0D 00 leave as 48 41 00 0D.
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; i += 2) {
        out[i] = frame[i + 1];
        out[i + 1] = frame[i];
    }
    return out;
}

}  // namespace

// One data area reached through a single register address. The mode left by the previous request
// decides how the next read or write is understood. Received bytes gather in incoming and replace
// data with the last segment, so a transfer that is dropped midway leaves the former content in
// place.
struct DeviceSimulator::Window {
    enum class Mode { Idle, SdoDownload, SdoUpload, BlockUploadAsked, BlockUpload, BlockDownloadAsked, BlockDownload };
    uint16_t address = 0;
    uint32_t fixedSize = 0;
    std::vector<uint8_t> data;
    Mode mode = Mode::Idle;
    std::vector<uint8_t> incoming;
    // Size announced by the client; a block download that would exceed it is refused.
    uint32_t expected = 0;
    uint32_t offset = 0;
    // Expected or next toggle bit, 0 or 1, flipped after each segment so that a lost or repeated
    // one is noticed.
    uint8_t toggle = 0;
    int segment = 0;
};

// The version-browse registers: 251 command, 252 parameter, 253 response, 260-265 the identity of
// the current component.
struct DeviceSimulator::Browse : RegisterBehaviour {
    std::vector<SimComponent> top;
    // The path from the top level to the current component, each step a list and an index into it.
    // The pointers lead into top and its children, so the stack must be cleared when those lists
    // change. An empty stack means that no component is selected.
    std::vector<std::pair<const std::vector<SimComponent>*, size_t>> stack;
    uint16_t parameter = 0, command = 0;
    int16_t response = 0;

    const SimComponent* current() const {
        return stack.empty() ? nullptr : &(*stack.back().first)[stack.back().second];
    }

    // Moves through the tree or looks up an attribute. 1001 leaves the tree, 310 enters the first
    // child (or the first top component when none is selected), 320 goes to the next sibling and
    // 330 goes up one level. 4 answers the code of the attribute at position parameter, 2 the
    // value of the attribute with that code. False means that the step was impossible; position
    // and response then stay as they were.
    bool execute(uint16_t request) {
        const SimComponent* cur = current();
        switch (request) {
        case 1001: stack.clear(); return true;
        case 310: {
            const auto* list = cur ? &cur->children : &top;
            if (list->empty()) return false;
            stack.push_back({list, 0});
            return true;
        }
        case 320:
            if (stack.empty() || stack.back().second + 1 >= stack.back().first->size()) return false;
            ++stack.back().second;
            return true;
        case 330:
            if (stack.empty()) return false;
            stack.pop_back();
            return true;
        case 4:
            if (!cur || parameter >= cur->attributes.size()) return false;
            response = cur->attributes[parameter].first;
            return true;
        case 2:
            if (!cur) return false;
            for (const auto& [code, value] : cur->attributes) {
                if (code == static_cast<int16_t>(parameter)) {
                    response = value;
                    return true;
                }
            }
            return false;
        case 340: return true;
        default: return false;
        }
    }

    uint8_t Read(uint16_t reg, uint16_t* value) override {
        if (reg == 251)
            *value = command;
        else if (reg == 252)
            *value = parameter;
        else if (reg == 253)
            *value = static_cast<uint16_t>(response);
        else {
            const SimComponent* cur = current();
            // The identity registers answer exception 2 while no component is selected.
            if (!cur) return 2;
            switch (reg) {
            case 260: *value = static_cast<uint16_t>(cur->code); break;
            case 261: *value = static_cast<uint16_t>(cur->major); break;
            case 262: *value = static_cast<uint16_t>(cur->minor); break;
            case 263: *value = static_cast<uint16_t>(cur->patch); break;
            case 264: *value = cur->prereleaseState; break;
            case 265: *value = static_cast<uint16_t>(cur->prereleaseNumber); break;
            default: return 2;
            }
        }
        return 0;
    }

    uint8_t Write(uint16_t reg, uint16_t value) override {
        if (reg == 252) {
            parameter = value;
            return 0;
        }
        if (reg == 251) {
            // The command is stored before it runs, so it reads back even when it fails with
            // exception 4.
            command = value;
            return execute(value) ? 0 : 4;
        }
        return 2;
    }
};

// A plain register exists once it has an entry in registers_; reading or writing any other gives
// exception 2. These two therefore answer before a dictionary is loaded.
DeviceSimulator::DeviceSimulator() {
    registers_[33] = kDefaultFamilySignature;
    registers_[1101] = 0;  // reply pause
}

DeviceSimulator::~DeviceSimulator() { Stop(); }

// Needs a drive and enables one with default options if there is none; null means that the drive
// could not be attached. A second call keeps the engine and only changes its parameters.
MotionEngine* DeviceSimulator::EnableMotion(const MotorParameters& parameters) {
    if (!drive_ && !EnableDrive({})) return nullptr;
    if (!motion_) {
        auto motion = std::make_unique<MotionEngine>(*this, *drive_);
        motion->Attach();
        // The engine is published under the lock after it has been attached, so a request being
        // served sees either no engine or a complete one.
        std::lock_guard lock(mutex_);
        motion_ = std::move(motion);
    }
    motion_->SetParameters(parameters);
    WireMoveEnd();
    return motion_.get();
}

// Called when the motion engine and when the system manager is enabled, so the two may come in
// either order; until both exist it does nothing. It takes the lock through Facts, so the caller
// must not hold it.
void DeviceSimulator::WireMoveEnd() {
    if (!motion_ || !systemManager_) return;
    const DescriptionFacts facts = Facts();
    auto end = facts.commands.find("SYS_CV_TUNING_MOVE_END");
    if (end == facts.commands.end()) return;
    // The callbacks hold plain pointers, which works because the engine and the manager are kept
    // once enabled and not replaced by later calls.
    MotionEngine* motion = motion_.get();
    systemManager_->SetMoveEnd(end->second.value, [motion] { motion->MoveEndLocked(); });
    SystemManagerMachine* manager = systemManager_.get();
    motion->SetReferenceGate([manager] { return manager->ReferenceRefusedLocked(); });
    if (auto manual = facts.commands.find("SYS_CV_TN_MANUAL_PRF_POS_OL"); manual != facts.commands.end())
        motion->SetManualPositioning(systemManager_.get(), manual->second.value);
}

// Null goes back to the system clock, so clock_ can be used without a check.
void DeviceSimulator::SetClock(platform::Clock* clock) { clock_ = clock ? clock : &platform::SystemClock(); }

std::optional<DictionaryItem> DeviceSimulator::FindItem(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

DescriptionFacts DeviceSimulator::Facts() const {
    std::lock_guard lock(mutex_);
    return facts_;
}

// Reads a cell of 1 to 4 bytes with the low word at the lower address: 0x5678 followed by 0x1234
// gives 0x12345678. Smaller sizes are masked, a missing register counts as 0 and the result is not
// sign-extended.
uint32_t DeviceSimulator::CellLocked(uint16_t address, uint32_t size) const {
    auto reg = [&](uint16_t r) -> uint32_t {
        auto it = registers_.find(r);
        return it == registers_.end() ? 0 : it->second;
    };
    uint32_t raw = reg(address);
    if (size > 2) raw |= reg(static_cast<uint16_t>(address + 1)) << 16;
    if (size == 1) raw &= 0xFF;
    if (size == 3) raw &= 0xFFFFFF;
    return raw;
}

// The counterpart of CellLocked. It creates missing registers and does not pass through guards,
// ranges or behaviours, which apply to writes from the line.
void DeviceSimulator::SetCellLocked(uint16_t address, uint32_t size, uint32_t value) {
    registers_[address] = static_cast<uint16_t>(size == 1 ? value & 0xFF : value & 0xFFFF);
    if (size > 2)
        registers_[static_cast<uint16_t>(address + 1)] =
            static_cast<uint16_t>(size == 3 ? (value >> 16) & 0xFF : value >> 16);
}

void DeviceSimulator::SetWindowBytesLocked(uint16_t address, std::vector<uint8_t> bytes) {
    if (Window* window = FindWindow(address)) window->data = std::move(bytes);
}

const DictionaryItem* DeviceSimulator::ItemAtLocked(uint16_t address) const {
    auto it = itemAt_.find(address);
    if (it == itemAt_.end()) return nullptr;
    auto item = items_.find(it->second);
    return item == items_.end() ? nullptr : &item->second;
}

// The size decides the kind of access: 1 to 4 bytes become one or two registers, anything else a
// window filled with zeros. Existing registers and windows are left alone, so loading another
// dictionary over the same addresses does not reset their values.
void DeviceSimulator::DefineItemRegisters(const DictionaryItem& item) {
    if (!item.hasModbusAddress) return;
    if (item.size >= 1 && item.size <= 4) {
        registers_.try_emplace(item.modbusAddress, 0);
        if (item.size > 2) registers_.try_emplace(static_cast<uint16_t>(item.modbusAddress + 1), 0);
    } else if (!windows_.count(item.modbusAddress)) {
        auto window = std::make_unique<Window>();
        window->address = item.modbusAddress;
        window->fixedSize = item.size;
        window->data.assign(item.size, 0);
        windows_[item.modbusAddress] = std::move(window);
    }
}

bool DeviceSimulator::LoadDictionary(const std::string& path, std::string* error) {
    std::vector<DictionaryItem> items;
    // Failing to read the items fails the load. The facts parsed afterwards are optional: if that
    // parse fails, the items stay and the load still succeeds.
    if (!ReadDictionaryItems(path, &items, error)) return false;
    AddItems(items);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    DescriptionFacts facts;
    if (ParseDescriptionFacts(text.str(), &facts, nullptr)) {
        std::lock_guard lock(mutex_);
        // Facts from several dictionaries are merged. Signals are appended, for commands the first
        // entry of a name stays, and a list with a known name is replaced. The polarity facts
        // change only where the new file gives some.
        facts_.loggerSignals.insert(facts_.loggerSignals.end(), facts.loggerSignals.begin(), facts.loggerSignals.end());
        facts_.commands.insert(facts.commands.begin(), facts.commands.end());
        for (auto& [name, entries] : facts.lists) facts_.lists[name] = entries;
        facts_.captureVariables.insert(facts.captureVariables.begin(), facts.captureVariables.end());
        facts_.relativeInertia = facts.relativeInertia;
        if (facts.polarityReference != 0) facts_.polarityReference = facts.polarityReference;
        if (!facts.polarityParameters.empty()) facts_.polarityParameters = facts.polarityParameters;
    }
    return true;
}

void DeviceSimulator::AddItems(const std::vector<DictionaryItem>& items) {
    std::lock_guard lock(mutex_);
    for (const auto& item : items) {
        // A later item replaces one of the same name, and an address shared by several items leads
        // back to the last one added.
        items_[item.name] = item;
        if (item.hasModbusAddress) itemAt_[item.modbusAddress] = item.name;
        DefineItemRegisters(item);
    }
}

void DeviceSimulator::SetSlaveId(uint8_t id) {
    std::lock_guard lock(mutex_);
    slaveId_ = id;
}

uint8_t DeviceSimulator::SlaveId() const {
    std::lock_guard lock(mutex_);
    return slaveId_;
}

void DeviceSimulator::SetRegister(uint16_t reg, uint16_t value) {
    std::lock_guard lock(mutex_);
    registers_[reg] = value;
}

void DeviceSimulator::RemoveRegister(uint16_t reg) {
    std::lock_guard lock(mutex_);
    registers_.erase(reg);
}

std::optional<uint16_t> DeviceSimulator::Register(uint16_t reg) const {
    std::lock_guard lock(mutex_);
    auto it = registers_.find(reg);
    if (it == registers_.end()) return std::nullopt;
    return it->second;
}

// Sets the registers directly, without the checks that a write from the line meets. The value is
// cut to the item's size: -2 in a 2-byte item is stored as 0xFFFE. False for an unknown name, an
// item without an address or one that is a window.
bool DeviceSimulator::SetItem(const std::string& name, int64_t value) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end() || !it->second.hasModbusAddress || it->second.size < 1 || it->second.size > 4) return false;
    const uint16_t a = it->second.modbusAddress;
    const uint64_t v = static_cast<uint64_t>(value);
    registers_[a] = static_cast<uint16_t>(it->second.size == 1 ? v & 0xFF : v & 0xFFFF);
    if (it->second.size > 2)
        registers_[static_cast<uint16_t>(a + 1)] =
            static_cast<uint16_t>(it->second.size == 3 ? (v >> 16) & 0xFF : (v >> 16) & 0xFFFF);
    return true;
}

std::optional<int64_t> DeviceSimulator::Item(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end() || !it->second.hasModbusAddress || it->second.size < 1 || it->second.size > 4)
        return std::nullopt;
    const auto& item = it->second;
    auto reg = [&](uint16_t r) -> uint64_t {
        auto f = registers_.find(r);
        return f == registers_.end() ? 0 : f->second;
    };
    uint64_t raw = reg(item.modbusAddress);
    if (item.size > 2) raw |= reg(static_cast<uint16_t>(item.modbusAddress + 1)) << 16;
    const unsigned bits = 8 * item.size;
    raw &= (bits == 32) ? 0xFFFFFFFFull : ((1ull << bits) - 1);
    // When the sign bit is set, the full range is subtracted: 0xFFFE in a signed 2-byte item gives
    // 65534 - 65536 = -2.
    if (item.isSigned && (raw >> (bits - 1)) & 1) return static_cast<int64_t>(raw) - static_cast<int64_t>(1ull << bits);
    return static_cast<int64_t>(raw);
}

void DeviceSimulator::AddWindow(uint16_t address, uint32_t fixedSize) {
    std::lock_guard lock(mutex_);
    DictionaryItem item;
    item.hasModbusAddress = true;
    item.modbusAddress = address;
    item.size = fixedSize ? fixedSize : 0;
    // The old window has to go first, because DefineItemRegisters does not touch an existing one;
    // its content and any transfer in progress are lost.
    windows_.erase(address);
    DefineItemRegisters(item);
}

// After a complete transfer into the window at commandAddress, the responder turns the bytes
// received into the new content of the window at answerAddress. An empty responder removes the
// entry. It is called with the lock held, so it must not use the simulator's locking methods.
void DeviceSimulator::SetWindowResponder(uint16_t commandAddress, uint16_t answerAddress, WindowResponder responder) {
    std::lock_guard lock(mutex_);
    if (responder)
        responders_[commandAddress] = {answerAddress, std::move(responder)};
    else
        responders_.erase(commandAddress);
}

VmMachine* DeviceSimulator::EnableVm(const VmOptions& options) {
    if (!vm_) {
        auto vm = std::make_shared<VmMachine>(options);
        // The machine is stored only after it has attached, so after a failure the call can be
        // repeated once the missing items are loaded.
        if (!vm->Attach(*this)) return nullptr;
        vm_ = std::move(vm);
    } else {
        vm_->SetOptions(options);
    }
    // The PLC is connected again whenever one of its partners appears, so the order of enabling
    // does not matter; a partner not yet enabled is passed as null.
    if (plc_) plc_->Connect(vm_.get(), systemManager_.get());
    return vm_.get();
}

PlcMachine* DeviceSimulator::EnablePlc(const PlcOptions& options) {
    if (!plc_) {
        auto plc = std::make_shared<PlcMachine>(options);
        if (!plc->Attach(*this)) return nullptr;
        plc_ = std::move(plc);
        plc_->Connect(vm_.get(), systemManager_.get());
    } else {
        plc_->SetOptions(options);
    }
    return plc_.get();
}

void DeviceSimulator::SetWindowGate(uint16_t address, std::function<uint8_t()> gate) {
    std::lock_guard lock(mutex_);
    if (gate)
        gates_[address] = std::move(gate);
    else
        gates_.erase(address);
}

DriveMachine* DeviceSimulator::EnableDrive(const DriveOptions& options) {
    if (!drive_) {
        auto drive = std::make_shared<DriveMachine>(options);
        if (!drive->Attach(*this)) return nullptr;
        drive_ = std::move(drive);
    } else {
        drive_->SetOptions(options);
    }
    return drive_.get();
}

SystemManagerMachine* DeviceSimulator::EnableSystemManager() {
    if (!systemManager_) {
        auto manager = std::make_shared<SystemManagerMachine>();
        if (!manager->Attach(*this)) return nullptr;
        systemManager_ = std::move(manager);
        WireMoveEnd();
        auto phasing = std::make_unique<SensorPhasing>();
        // Sensor phasing is an extra: if it cannot attach, the manager is still enabled.
        if (phasing->Attach(*this, *systemManager_)) phasing_ = std::move(phasing);
        if (plc_) plc_->Connect(vm_.get(), systemManager_.get());
    }
    return systemManager_.get();
}

// Measured on the simulator's clock; a negative time means silence until ClearFaults. It takes no
// lock, so FirmwareCompletedLocked can call it in the middle of a request.
void DeviceSimulator::SilenceFor(int ms) {
    silentUntil_ = ms < 0 ? INT64_MAX : static_cast<int64_t>(SimClock().NowMs()) + ms;
}

bool DeviceSimulator::EnableFirmware(const FirmwareOptions& options) {
    // ItemAddress takes the lock itself, so both lookups come before the lock below.
    auto window = ItemAddress("download_firmware");
    auto unlock = ItemAddress("enabling_key");
    if (!window || !unlock) return false;
    std::lock_guard lock(mutex_);
    if (!FindWindow(*window)) return false;
    firmware_ = options;
    firmwareWindow_ = *window;
    unlockRegister_ = *unlock;
    return true;
}

int DeviceSimulator::FirmwareDownloads() const {
    std::lock_guard lock(mutex_);
    return firmwareDownloads_;
}

std::vector<uint8_t> DeviceSimulator::FirmwareImage() const { return WindowBytes(firmwareWindow_); }

// The start of a transfer into the firmware window (a block request, an SDO initiate, a plain write)
// while the unlock cell does not hold the key.
bool DeviceSimulator::FirmwareRefusedLocked(const Window& window, uint16_t count, const uint8_t* wire) const {
    if (!firmware_ || window.address != firmwareWindow_) return false;
    // The key is checked only when a transfer starts. Later segments pass without a check, so a
    // change of the unlock cell midway does not stop a transfer.
    const bool start = (count == 7 && wire[0] == 0x31 && wire[1] == 0x01) || (count == 4 && wire[1] == 0x21) ||
                       (count == 2 && window.mode == Window::Mode::Idle);
    if (!start) return false;
    auto reg = [&](uint16_t r) -> uint32_t {
        auto it = registers_.find(r);
        return it == registers_.end() ? 0 : it->second;
    };
    const uint32_t key = reg(unlockRegister_) | reg(static_cast<uint16_t>(unlockRegister_ + 1)) << 16;
    return key != firmware_->unlockKey;
}

void DeviceSimulator::FirmwareCompletedLocked() {
    ++firmwareDownloads_;
    // AnswerFrame tests for silence before it processes a request, so the request that completes
    // the download is still answered and the silence begins with the next one.
    if (firmware_->silentMs != 0) SilenceFor(firmware_->silentMs);
    if (!firmware_->runsNew) return;
    if (!browse_) browse_ = std::make_unique<Browse>();
    // The running component is found among the top ones by the value of its attribute 1, here 2
    // for boot and 3 otherwise. With several matches the last is updated, and with none a new
    // component is added.
    const int16_t role = firmware_->boot ? 2 : 3;
    SimComponent* running = nullptr;
    for (SimComponent& c : browse_->top)
        for (const auto& [code, value] : c.attributes)
            if (code == 1 && value == role) running = &c;
    if (!running) {
        browse_->top.push_back(SimComponent{});
        running = &browse_->top.back();
        running->attributes = {{1, role}};
    }
    running->code = firmware_->code;
    running->major = firmware_->major;
    running->minor = firmware_->minor;
    running->patch = firmware_->patch;
    // Adding a component can move the others in memory, and with them the child lists the browse
    // stack points to, so the client has to start from the top again.
    browse_->stack.clear();
}

// Called after a finished transfer, with the new bytes already in data. The answer is in its
// window before the request is acknowledged.
void DeviceSimulator::WindowCompleted(Window& window) {
    if (firmware_ && window.address == firmwareWindow_) FirmwareCompletedLocked();
    auto it = responders_.find(window.address);
    if (it == responders_.end()) return;
    std::vector<uint8_t> answer = it->second.second(window.data);
    if (Window* target = FindWindow(it->second.first)) target->data = std::move(answer);
}

bool DeviceSimulator::SetItemBytes(const std::string& name, std::vector<uint8_t> bytes) {
    auto address = ItemAddress(name);
    if (!address) return false;
    std::lock_guard lock(mutex_);
    Window* window = FindWindow(*address);
    if (!window) return false;
    window->data = std::move(bytes);
    return true;
}

void DeviceSimulator::SetWindowBytes(uint16_t address, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (Window* window = FindWindow(address)) window->data = std::move(bytes);
}

std::vector<uint8_t> DeviceSimulator::WindowBytes(uint16_t address) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(address);
    return it == windows_.end() ? std::vector<uint8_t>{} : it->second->data;
}

// Protects the registers of the named cells: a write is refused unless the key cell holds one of
// the accepted values. The guard is stored only after the names have been resolved, so a false
// result leaves nothing half installed.
bool DeviceSimulator::AddGuard(const CellGuard& guard) {
    std::lock_guard lock(mutex_);
    auto key = items_.find(guard.keyCell);
    if (key == items_.end() || !key->second.hasModbusAddress) return false;
    Guard g{key->second.modbusAddress, guard.accepted, {}, guard.exception};
    for (const std::string& name : guard.cells) {
        auto it = items_.find(name);
        if (it == items_.end() || !it->second.hasModbusAddress) return false;
        const uint16_t count = it->second.size > 2 ? 2 : 1;
        for (uint16_t r = 0; r < count; ++r) g.registers.insert(static_cast<uint16_t>(it->second.modbusAddress + r));
    }
    guards_.push_back(std::move(g));
    return true;
}

bool DeviceSimulator::AddCurveRule(const CurveRule& rule) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names = rule.frequencies;
    names.insert(names.end(), rule.voltages.begin(), rule.voltages.end());
    names.push_back(rule.stateCell);
    // Every name is checked here because GuardRefusalLocked later uses items_.at, which would
    // throw for an unknown cell.
    for (const std::string& name : names) {
        auto it = items_.find(name);
        if (it == items_.end() || !it->second.hasModbusAddress) return false;
    }
    curveRules_.push_back(rule);
    return true;
}

bool DeviceSimulator::AddRange(const CellRange& range) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(range.cell);
    // Ranges are compared one register at a time, so cells of more than 2 bytes are turned away.
    if (it == items_.end() || !it->second.hasModbusAddress || it->second.size > 2) return false;
    ranges_.push_back({it->second.modbusAddress, it->second.size, it->second.isSigned, range.min, range.max});
    return true;
}

bool DeviceSimulator::AddTestCommand(const TestCommand& test) {
    std::lock_guard lock(mutex_);
    auto command = items_.find(test.commandCell), result = items_.find(test.resultCell);
    if (command == items_.end() || result == items_.end() || !command->second.hasModbusAddress ||
        !result->second.hasModbusAddress)
        return false;
    tests_.push_back({command->second.modbusAddress, result->second.modbusAddress, result->second.size, test.result,
                      test.delayMs, std::nullopt});
    return true;
}

bool DeviceSimulator::AddCountingCell(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end() || !it->second.hasModbusAddress) return false;
    counting_.insert(it->second.modbusAddress);
    return true;
}

// No timer runs: a finished test is noticed when a register is next read. The result is then
// written and the command cell goes back to 0, which a polling client can take as the end.
void DeviceSimulator::SettleTestsLocked() {
    const uint64_t now = clock_.load()->NowMs();
    for (PendingTest& test : tests_) {
        if (!test.dueMs || now < *test.dueMs) continue;
        test.dueMs.reset();
        SetCellLocked(test.resultReg, test.resultSize, test.result);
        registers_[test.commandReg] = 0;
    }
}

// Counts reads of the cell's first register from the line, including those that ended in an
// exception. Item and Register do not count.
size_t DeviceSimulator::ReadCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end() || !it->second.hasModbusAddress) return 0;
    auto count = readCounts_.find(it->second.modbusAddress);
    return count == readCounts_.end() ? 0 : count->second;
}

int64_t DeviceSimulator::ItemValueLocked(const std::string& name) const {
    auto it = items_.find(name);
    if (it == items_.end() || !it->second.hasModbusAddress) return 0;
    const uint16_t a = it->second.modbusAddress;
    auto reg = [this](uint16_t r) -> uint32_t {
        auto found = registers_.find(r);
        return found == registers_.end() ? 0 : found->second;
    };
    uint32_t value = reg(a);
    if (it->second.size > 2) value |= reg(static_cast<uint16_t>(a + 1)) << 16;
    if (it->second.isSigned) {
        if (it->second.size == 1) return static_cast<int8_t>(value);
        if (it->second.size == 2) return static_cast<int16_t>(value);
        return static_cast<int32_t>(value);
    }
    return value;
}

// Returns the exception for a forbidden write, or 0 when it may go on. Runs before the write has
// any effect.
uint8_t DeviceSimulator::GuardRefusalLocked(uint16_t reg, uint16_t value) {
    for (const Guard& g : guards_) {
        if (!g.registers.count(reg)) continue;
        // The key is read as 32 bits from two registers, low word first; a missing register counts
        // as 0.
        auto low = registers_.find(g.keyRegister), high = registers_.find(static_cast<uint16_t>(g.keyRegister + 1));
        const uint32_t key = (low == registers_.end() ? 0 : low->second) |
                             (high == registers_.end() ? 0u : static_cast<uint32_t>(high->second) << 16);
        if (std::find(g.accepted.begin(), g.accepted.end(), key) == g.accepted.end()) return g.exception;
    }
    for (const CurveRule& rule : curveRules_) {
        const DictionaryItem& state = items_.at(rule.stateCell);
        // A curve is checked only when 0 is written to its state cell; other values pass.
        if (reg != state.modbusAddress || value != 0) continue;
        bool sound = true;
        for (size_t i = 0; i < rule.frequencies.size(); ++i) {
            const int64_t f = ItemValueLocked(rule.frequencies[i]);
            // Frequencies must fall strictly, while voltages may stay level. Within the limit, 50,
            // 30, 30 is refused as frequencies and accepted as voltages.
            if (f > rule.limit || (i > 0 && !(ItemValueLocked(rule.frequencies[i - 1]) > f))) sound = false;
        }
        for (size_t i = 0; i < rule.voltages.size(); ++i) {
            const int64_t v = ItemValueLocked(rule.voltages[i]);
            if (v > rule.limit || (i > 0 && !(ItemValueLocked(rule.voltages[i - 1]) >= v))) sound = false;
        }
        if (!sound) {
            // The refusal shows in two places: the write fails with exception 3 and the state cell
            // reads the refused state afterwards.
            registers_[state.modbusAddress] = static_cast<uint16_t>(rule.refusedState);
            return 3;
        }
    }
    return 0;
}

std::optional<uint16_t> DeviceSimulator::ItemAddress(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end() || !it->second.hasModbusAddress) return std::nullopt;
    return it->second.modbusAddress;
}

// Both ends of the range belong to it. Where ranges overlap, the behaviour added first gets the
// access.
void DeviceSimulator::AddBehaviour(uint16_t first, uint16_t last, std::shared_ptr<RegisterBehaviour> behaviour) {
    std::lock_guard lock(mutex_);
    behaviours_.emplace_back(first, last, std::move(behaviour));
}

void DeviceSimulator::SetFamilySignature(uint16_t signature) { SetRegister(33, signature); }

void DeviceSimulator::SetWordSwap(bool swap, bool alternativeRegister) {
    std::lock_guard lock(mutex_);
    // The flag lives in one of two registers. Both are removed first so that a client finds it in
    // just one place and gets exception 2 from the other.
    registers_.erase(900);
    registers_.erase(1100);
    registers_[alternativeRegister ? 1100 : 900] = swap ? 1 : 0;
}

void DeviceSimulator::SetLegacyApplication(uint32_t hardwareCode, uint16_t hardwareRevision, uint32_t softwareCode,
                                           uint16_t softwareVersion, uint16_t build, uint16_t bootCode,
                                           uint16_t bootVersion, uint16_t bootBuild) {
    std::lock_guard lock(mutex_);
    // The swap flag is read when the codes are stored, so SetWordSwap has to be called before this
    // method.
    const bool swap = registers_.count(900)    ? registers_[900] & 1
                      : registers_.count(1100) ? registers_[1100] & 1
                                               : false;
    // Without the swap the low word comes first: 0x00012345 puts 0x2345 into reg and 0x0001 into
    // the next register. With it the two change places.
    auto put32 = [&](uint16_t reg, uint32_t v) {
        registers_[reg] = static_cast<uint16_t>(swap ? v >> 16 : v & 0xFFFF);
        registers_[static_cast<uint16_t>(reg + 1)] = static_cast<uint16_t>(swap ? v & 0xFFFF : v >> 16);
    };
    put32(21, hardwareCode);
    // A code that fits 16 bits goes into register 34. A larger one takes registers 122 and 123,
    // and 34 is removed so that reading it fails.
    if (softwareCode <= 0xFFFF) {
        registers_[34] = static_cast<uint16_t>(softwareCode);
    } else {
        registers_.erase(34);
        put32(122, softwareCode);
    }
    registers_[12] = hardwareRevision;
    // Bit 15 is kept clear because SetLegacyBoot sets it to show that the boot loader is running.
    registers_[18] = static_cast<uint16_t>(softwareVersion & 0x7FFF);
    registers_[170] = bootCode;
    registers_[32] = build;
    registers_[15] = bootVersion;
    registers_[31] = bootBuild;
    registers_[250] = 0xFFFF;
}

void DeviceSimulator::SetLegacyBoot(uint32_t hardwareCode, uint16_t hardwareRevision, uint32_t bootCode,
                                    uint16_t bootVersion, uint16_t bootBuild) {
    std::lock_guard lock(mutex_);
    const bool swap = registers_.count(900) ? registers_[900] & 1 : false;
    registers_[21] = static_cast<uint16_t>(swap ? hardwareCode >> 16 : hardwareCode & 0xFFFF);
    registers_[22] = static_cast<uint16_t>(swap ? hardwareCode & 0xFFFF : hardwareCode >> 16);
    registers_[34] = static_cast<uint16_t>(bootCode);
    registers_[12] = hardwareRevision;
    registers_[18] = 0x8000;  // the boot loader runs
    registers_[15] = bootVersion;
    registers_[31] = bootBuild;
    registers_[250] = 0xFFFF;
}

void DeviceSimulator::SetComponentTree(std::vector<SimComponent> topLevel) {
    std::lock_guard lock(mutex_);
    if (!browse_) {
        browse_ = std::make_unique<Browse>();
    }
    browse_->top = std::move(topLevel);
    // The stack points into the old tree, so it is cleared together with the replacement, and
    // browsing starts outside the tree.
    browse_->stack.clear();
    // Register 250 holds 1 with a component tree and 0xFFFF in the two legacy layouts.
    registers_[250] = 1;
}

void DeviceSimulator::SetBlockOptions(const BlockOptions& options) {
    std::lock_guard lock(mutex_);
    block_ = options;
}

void DeviceSimulator::SetSdoRepeatToggleAt(int segmentIndex) {
    std::lock_guard lock(mutex_);
    sdoRepeatToggleAt_ = segmentIndex;
}

void DeviceSimulator::SetSdoInitiateAbort(uint32_t abortCode) {
    std::lock_guard lock(mutex_);
    sdoInitiateAbort_ = abortCode;
}

void DeviceSimulator::SetSdoAnnouncedSize(uint32_t size) {
    std::lock_guard lock(mutex_);
    sdoAnnouncedSize_ = size;
}

WindowStats DeviceSimulator::Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void DeviceSimulator::InjectFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

// Also ends the lasting effects of faults, a vanished device and a silence in progress, not just
// the queue of faults still to come.
void DeviceSimulator::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    vanished_ = false;
    silentUntil_ = 0;
}

std::vector<WireRequest> DeviceSimulator::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t DeviceSimulator::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void DeviceSimulator::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

DeviceSimulator::Window* DeviceSimulator::FindWindow(uint16_t address) {
    auto it = windows_.find(address);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Ends uploads that are under way or asked for, in each window; downloads go on. Process calls it
// when the client reads the two registers from 100.
void DeviceSimulator::DropUploads() {
    for (auto& [address, window] : windows_) {
        if (window->mode == Window::Mode::SdoUpload || window->mode == Window::Mode::BlockUpload ||
            window->mode == Window::Mode::BlockUploadAsked)
            window->mode = Window::Mode::Idle;
    }
}

uint8_t DeviceSimulator::ReadRegisterLocked(uint16_t reg, uint16_t* value) {
    // Counted first, so failed reads are included. Tests are settled next, so a result that has
    // come due shows in this very read.
    ++readCounts_[reg];
    if (!tests_.empty()) SettleTestsLocked();
    // A counting cell takes precedence over a behaviour or the browse registers at the same
    // address. It returns the present value and then increments: after 0xFFFF the low word is 0
    // and the high word of a larger cell goes up by one.
    if (counting_.count(reg)) {
        auto it = registers_.find(reg);
        if (it == registers_.end()) return 2;
        *value = it->second;
        // The next read sees one more; the high word of a 32-bit counter takes the carry.
        if (++it->second == 0 && registers_.count(static_cast<uint16_t>(reg + 1)) && itemAt_.count(reg) &&
            items_.at(itemAt_.at(reg)).size > 2)
            ++registers_[static_cast<uint16_t>(reg + 1)];
        return 0;
    }
    for (auto& [first, last, behaviour] : behaviours_)
        if (reg >= first && reg <= last) return behaviour->Read(reg, value);
    if (browse_ && ((reg >= 251 && reg <= 253) || (reg >= 260 && reg <= 265))) return browse_->Read(reg, value);
    auto it = registers_.find(reg);
    if (it == registers_.end()) return 2;
    *value = it->second;
    return 0;
}

// Guards and ranges come first, so a refused write starts no test and reaches no behaviour.
uint8_t DeviceSimulator::WriteRegisterLocked(uint16_t reg, uint16_t value) {
    if (const uint8_t refused = GuardRefusalLocked(reg, value)) return refused;
    for (const Range& range : ranges_) {
        if (range.reg != reg) continue;
        int64_t v = value;
        // The limits are compared as signed values where the cell is signed: 0xFFFF counts as -1
        // and not as 65535.
        if (range.isSigned) v = range.size == 1 ? static_cast<int8_t>(value) : static_cast<int16_t>(value);
        if (v < range.min || v > range.max) return 3;
    }
    // Writing 1 starts the delay, or restarts it if it is running. The write then goes on as
    // usual, so a plain command cell reads 1 until the test is settled.
    for (PendingTest& test : tests_)
        if (test.commandReg == reg && value == 1)
            test.dueMs = clock_.load()->NowMs() + static_cast<uint64_t>(test.delayMs);
    for (auto& [first, last, behaviour] : behaviours_)
        if (reg >= first && reg <= last) return behaviour->Write(reg, value);
    if (browse_ && (reg == 251 || reg == 252)) return browse_->Write(reg, value);
    auto it = registers_.find(reg);
    if (it == registers_.end()) return 2;
    it->second = value;
    return 0;
}

// Interprets a write to a window by its length, its first bytes and the current mode, so the order
// of the tests matters. False means that the caller sends *exception. True means the write is
// acknowledged, even where the transfer itself was dropped.
bool DeviceSimulator::WindowWrite(Window& w, uint16_t count, const uint8_t* wire, uint8_t* exception) {
    using Mode = Window::Mode;
    if (FirmwareRefusedLocked(w, count, wire)) {
        *exception = 4;
        return false;
    }
    // The gate is asked on each write, including those in the middle of a transfer; a refusal also
    // ends the transfer.
    if (auto gate = gates_.find(w.address); gate != gates_.end()) {
        if (const uint8_t refused = gate->second()) {
            w.mode = Window::Mode::Idle;
            *exception = refused;
            return false;
        }
    }
    if (firmware_ && w.address == firmwareWindow_ && count == 2 && w.mode == Mode::Idle) {
        // A short image goes as a plain register write, low word first.
        w.data.clear();
        // Each register arrives high byte first and is stored low byte first: 12 34 56 78 on the
        // wire becomes 34 12 78 56.
        for (int word = 0; word < count; ++word) {
            w.data.push_back(wire[2 * word + 1]);
            w.data.push_back(wire[2 * word]);
        }
        WindowCompleted(w);
        return true;
    }
    // An initiate names the window's own index and subindex 0 (its pairs exchanged on the wire, the
    // command 0x21 second), as a server checks the object it is asked to write: a segment whose data
    // happen to hold 0x21 is no initiate, and an initiate repeated mid-transfer starts it again.
    const bool initiate = count == 4 && wire[1] == 0x21 && wire[0] == (w.address & 0xFF) && wire[2] == 0 &&
                          wire[3] == (w.address >> 8) && w.mode != Mode::BlockDownload;
    // A segment's command has its top three bits clear: bit 4 is the toggle, bits 1 to 3 count the
    // unused bytes and bit 0 marks the last segment.
    if (w.mode == Mode::SdoDownload && count == 4 && (wire[0] & 0xE0) == 0 && !initiate) {
        const uint8_t command = wire[0];
        if (((command >> 4) & 1) != w.toggle) {
            ++stats_.sdoToggleErrors;
            w.mode = Mode::Idle;
            return true;  // downloads are not confirmed: the device just drops the transfer
        }
        // Command 0x0B, for example, has 5 unused bytes, so 2 bytes are taken, and its bit 0 ends
        // the transfer.
        const int n = 7 - ((command >> 1) & 7);
        w.incoming.insert(w.incoming.end(), wire + 1, wire + 1 + n);
        w.toggle ^= 1;
        if (command & 1) {
            w.data = w.incoming;
            w.mode = Mode::Idle;
            WindowCompleted(w);
        }
        return true;
    }
    // The control byte of a block has the toggle in bit 6, the last-block mark in bit 5 and the
    // padding mark in bit 4. An abort starts with 0x80 and so does not match here; it is handled
    // further down.
    if (w.mode == Mode::BlockDownload && (wire[0] & 0x8F) == 0 && !(count == 1 && wire[0] == 0x80)) {
        const uint8_t control = wire[0];
        if (((control >> 6) & 1) != w.toggle) {
            w.mode = Mode::Idle;
            *exception = 249;
            return false;
        }
        // The control byte takes one byte of the registers written: 123 registers carry 245 bytes,
        // or 244 when the padding bit says that the last one is filler.
        const uint32_t n = 2u * count - 1 - ((control & 0x10) ? 1 : 0);
        // Checked before the bytes are added, so incoming does not grow past the announced size;
        // the transfer is dropped with exception 250.
        if (w.incoming.size() + n > w.expected) {
            w.mode = Mode::Idle;
            *exception = 250;
            return false;
        }
        w.incoming.insert(w.incoming.end(), wire + 1, wire + 1 + n);
        w.toggle ^= 1;
        if (control & 0x20) {
            w.data = w.incoming;
            w.mode = Mode::Idle;
            WindowCompleted(w);
        }
        return true;
    }
    if (count == 4 && wire[0] == 0x80) {
        ++stats_.sdoAborts;
        w.mode = Mode::Idle;
        return true;
    }
    if (initiate) {
        w.mode = Mode::SdoDownload;
        // The size is little-endian with its byte pairs exchanged: for 300 (0x012C), wire[5] is
        // 0x2C and wire[4] is 0x01.
        w.expected = wire[5] | (wire[4] << 8) | (wire[7] << 16) | (static_cast<uint32_t>(wire[6]) << 24);
        w.incoming.clear();
        w.toggle = 0;
        ++stats_.sdoDownloads;
        return true;
    }
    if (count == 1 && wire[0] == 0x80 && wire[1] == 0x00) {
        ++stats_.blockAborts;
        w.mode = Mode::Idle;
        return true;
    }
    // The length tells the two requests apart: 5 registers ask for an upload, 7 for a download.
    // Blocks do not flow yet, as the client must first read the parameters, and WindowRead then
    // moves the mode on.
    if ((count == 5 && wire[0] == 0x50 && wire[1] == 0x01) || (count == 7 && wire[0] == 0x31 && wire[1] == 0x01)) {
        if (!block_.supported) {
            *exception = block_.refusalException;
            return false;
        }
        if (count == 5) {
            w.mode = Mode::BlockUploadAsked;
            ++stats_.blockUploads;
        } else {
            w.mode = Mode::BlockDownloadAsked;
            w.expected = le32(wire + 2);
            ++stats_.blockDownloads;
        }
        return true;
    }
    *exception = 3;
    return false;
}

bool DeviceSimulator::WindowRead(Window& w, uint16_t count, std::vector<uint8_t>* wire, uint8_t* exception) {
    using Mode = Window::Mode;
    wire->clear();
    // The answer is 9 registers long: the acceptance word, then size, block size and two timeouts
    // of 4 bytes each. An acceptance above 1 is a refusal and puts the window back to idle.
    if (w.mode == Mode::BlockUploadAsked && count == 9) {
        *wire = {0, block_.acceptance};
        putLe32(*wire, block_.uploadAnnouncedSize ? block_.uploadAnnouncedSize : static_cast<uint32_t>(w.data.size()));
        putLe32(*wire, block_.uploadBlockSize);
        putLe32(*wire, block_.firstTimeoutMs);
        putLe32(*wire, block_.nextTimeoutMs);
        w.mode = block_.acceptance <= 1 ? Mode::BlockUpload : Mode::Idle;
        w.offset = 0;
        w.toggle = 0;
        return true;
    }
    if (w.mode == Mode::BlockDownloadAsked && count == 7) {
        *wire = {0, block_.acceptance};
        putLe32(*wire, block_.downloadBlockSize);
        putLe32(*wire, block_.firstTimeoutMs);
        putLe32(*wire, block_.nextTimeoutMs);
        w.mode = block_.acceptance <= 1 ? Mode::BlockDownload : Mode::Idle;
        w.incoming.clear();
        w.toggle = 0;
        return true;
    }
    if (w.mode == Mode::BlockUpload) {
        // One byte goes to the control byte, so 125 registers carry 249 bytes. A window of 300
        // bytes is sent as 249 with control 0x00, then 51 with control 0x60 (toggle and last).
        const uint32_t capacity = 2u * count - 1;
        const uint32_t remaining = static_cast<uint32_t>(w.data.size()) - w.offset;
        const uint32_t take = std::min(capacity, remaining);
        uint8_t control = static_cast<uint8_t>(w.toggle << 6);
        if (take == remaining) control |= 0x20;
        if (take + 1 == capacity) control |= 0x10;
        // The answer always has the length asked for; what the data do not fill stays 0.
        wire->assign(2u * count, 0);
        (*wire)[0] = control;
        std::copy_n(w.data.begin() + w.offset, take, wire->begin() + 1);
        w.offset += take;
        w.toggle ^= 1;
        if (control & 0x20) w.mode = Mode::Idle;
        return true;
    }
    if (count == 4) {
        uint8_t frame[8] = {};
        // Outside an SDO upload, a read of 4 registers is the initiate: it answers the header and,
        // if the data need segments, opens the upload that the following reads continue.
        if (w.mode != Mode::SdoUpload) {
            ++stats_.sdoUploads;
            frame[1] = static_cast<uint8_t>(w.address & 0xFF);
            frame[2] = static_cast<uint8_t>(w.address >> 8);
            const uint32_t size = static_cast<uint32_t>(w.data.size());
            if (sdoInitiateAbort_) {
                frame[0] = 0x80;
                for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<uint8_t>(sdoInitiateAbort_ >> (8 * i));
                w.mode = Mode::Idle;
            } else if (size <= 4) {
                // Up to 4 bytes travel in the initiate response itself, with the number of unused
                // bytes in bits 2 and 3: 2 bytes of data give 0x4B.
                frame[0] = static_cast<uint8_t>(0x43 | ((4 - size) << 2));
                std::copy_n(w.data.begin(), size, frame + 4);
                w.mode = Mode::Idle;
            } else {
                frame[0] = 0x41;
                // A set announced size replaces the true one in the header only; the segments
                // still carry the actual data.
                const uint32_t announced = sdoAnnouncedSize_ ? sdoAnnouncedSize_ : size;
                for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<uint8_t>(announced >> (8 * i));
                w.mode = Mode::SdoUpload;
                w.offset = 0;
                w.toggle = 0;
                w.segment = 0;
            }
            *wire = pairsExchanged(frame);
            return true;
        }
        const uint32_t remaining = static_cast<uint32_t>(w.data.size()) - w.offset;
        const uint32_t take = std::min<uint32_t>(7, remaining);
        const bool last = take == remaining;
        uint8_t toggle = w.toggle;
        // Only the bit sent is flipped, while w.toggle goes on as usual, so this one segment looks
        // like a repetition and the next is right again. Segment 0 is never altered.
        if (w.segment == sdoRepeatToggleAt_ && w.segment > 0) toggle ^= 1;
        // Seven data bytes fit a segment. A last one with 3 bytes and toggle 0 has the command ((7
        // - 3) << 1) | 1 = 0x09. Unlike the initiate response, segments go out without exchanging
        // pairs.
        frame[0] = static_cast<uint8_t>((toggle << 4) | ((7 - take) << 1) | (last ? 1 : 0));
        std::copy_n(w.data.begin() + w.offset, take, frame + 1);
        w.offset += take;
        w.toggle ^= 1;
        ++w.segment;
        if (last) w.mode = Mode::Idle;
        wire->assign(frame, frame + 8);
        return true;
    }
    *exception = 3;
    return false;
}

// Carries out one request and builds its answer. An address that has a window goes to the window
// handlers for functions 3 and 16; other addresses are served register by register.
std::vector<uint8_t> DeviceSimulator::Process(const std::vector<uint8_t>& frame) {
    const uint8_t slave = frame[0], function = frame[1];
    if (frame.size() < 8) return exceptionFrame(slave, function, 3);
    const uint16_t address = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    const uint16_t countOrValue = static_cast<uint16_t>(frame[4] << 8 | frame[5]);
    uint8_t exception = 0;
    if (function == 3) {
        const uint16_t count = countOrValue;
        if (count == 0 || count > 125) return exceptionFrame(slave, function, 3);
        std::vector<uint8_t> data;
        if (Window* w = FindWindow(address)) {
            if (!WindowRead(*w, count, &data, &exception)) return exceptionFrame(slave, function, exception);
        } else {
            if (address == 100 && count == 2) DropUploads();
            for (uint16_t i = 0; i < count; ++i) {
                uint16_t value = 0;
                const uint16_t reg = static_cast<uint16_t>(address + i);
                exception = ReadRegisterLocked(reg, &value);
                // The two registers from 100 need not exist: in this read, missing ones answer 0
                // instead of exception 2.
                if (exception == 2 && address == 100 && count == 2) exception = 0, value = 0;
                if (exception) return exceptionFrame(slave, function, exception);
                data.push_back(static_cast<uint8_t>(value >> 8));
                data.push_back(static_cast<uint8_t>(value & 0xFF));
            }
        }
        std::vector<uint8_t> out = {slave, 3, static_cast<uint8_t>(data.size())};
        out.insert(out.end(), data.begin(), data.end());
        appendCrc(out);
        return out;
    }
    if (function == 6) {
        // A window cannot be written with the single-register function; it needs function 16.
        if (FindWindow(address)) return exceptionFrame(slave, function, 2);
        if ((exception = WriteRegisterLocked(address, countOrValue)) != 0)
            return exceptionFrame(slave, function, exception);
        return frame;  // the echo
    }
    if (function == 16) {
        const uint16_t count = countOrValue;
        // The byte count must agree with the register count and with the frame's length: 7 bytes
        // before the data and 2 of CRC make 9 more than the data.
        if (frame.size() < 9 || count == 0 || count > 123 || frame[6] != 2 * count || frame.size() != 9u + frame[6])
            return exceptionFrame(slave, function, 3);
        const uint8_t* wire = frame.data() + 7;
        if (Window* w = FindWindow(address)) {
            if (!WindowWrite(*w, count, wire, &exception)) return exceptionFrame(slave, function, exception);
        } else {
            for (uint16_t i = 0; i < count; ++i) {
                const uint16_t value = static_cast<uint16_t>(wire[2 * i] << 8 | wire[2 * i + 1]);
                // Registers are written in order, and those before a refused one keep their new
                // values.
                if ((exception = WriteRegisterLocked(static_cast<uint16_t>(address + i), value)) != 0)
                    return exceptionFrame(slave, function, exception);
            }
        }
        std::vector<uint8_t> out(frame.begin(), frame.begin() + 6);
        appendCrc(out);
        return out;
    }
    return exceptionFrame(slave, function, 1);
}

// Handles a complete frame and returns the bytes to send, which are empty when the device stays
// silent. *delayMs is how long the caller should hold them back.
std::vector<uint8_t> DeviceSimulator::HandleFrame(const std::vector<uint8_t>& frame, int* delayMs) {
    std::vector<uint8_t> answer;
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        answer = AnswerFrame(frame, delayMs);
        // AnswerFrame has just added this request at the end of the log, and the lock is still
        // held, so back() is the right entry.
        requests_.back().reply = answer;
        // The tasks are taken out under the lock, because running them may lead to calls that take
        // it again.
        tasks.swap(deferred_);
    }
    // What behaviours asked for runs before the answer goes out, outside the lock.
    for (auto& task : tasks) task();
    return answer;
}

void DeviceSimulator::AfterRequestLocked(std::function<void()> task) { deferred_.push_back(std::move(task)); }

// Logs the request, then decides whether and how to answer it. Requests that get no answer are
// logged as well, with their CRC result.
std::vector<uint8_t> DeviceSimulator::AnswerFrame(const std::vector<uint8_t>& frame, int* delayMs) {
    *delayMs = 0;
    copyGapMs_ = -1;
    WireRequest logged{
        frame, std::chrono::steady_clock::now(), frame.size() >= 4 && Crc16Modbus(frame.data(), frame.size()) == 0, {}};
    requests_.push_back(logged);
    // The motor moves on in simulated time whether or not this request is answered.
    if (motion_) motion_->CatchUpLocked();
    if (!logged.crcOk || frame[0] != slaveId_ || vanished_) return {};
    if (static_cast<int64_t>(SimClock().NowMs()) < silentUntil_.load()) return {};

    const Fault* hit = nullptr;
    Fault applied;
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->function && it->function != frame[1]) continue;
        if (it->address >= 0 && it->address != logged.address()) continue;
        // The first matching fault with no skips left is applied. One that still has to skip is
        // counted down and the search goes on, so a single request can count down several faults.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Copied before the erase, which would leave a pointer into the list dangling. A count
        // that starts at 0 is not counted down, so such a fault stays until ClearFaults.
        applied = *it;
        hit = &applied;
        if (it->count > 0 && --it->count == 0) faults_.erase(it);
        break;
    }
    if (hit) {
        // These kinds are settled before Process, so the request changes no registers or windows.
        switch (hit->kind) {
        case FaultKind::Silence: return {};
        case FaultKind::Vanish: vanished_ = true; return {};
        case FaultKind::Exception: return exceptionFrame(frame[0], frame[1], hit->exceptionCode);
        case FaultKind::LateException:
            *delayMs = hit->delayMs;
            return exceptionFrame(frame[0], frame[1], hit->exceptionCode);
        default: break;
        }
    }
    std::vector<uint8_t> answer = Process(frame);
    if (motion_) motion_->RequestDoneLocked(frame, answer);
    if (!hit) return answer;
    // The request is really processed again for each copy, so counters, windows and behaviours
    // move on: 3 copies mean three runs, with the answers joined in one reply.
    if (hit->kind == FaultKind::Duplicate) {
        for (int copy = 1; copy < hit->copies; ++copy) {
            std::vector<uint8_t> again = Process(frame);
            answer.insert(answer.end(), again.begin(), again.end());
        }
        if (hit->silent) return {};
        return answer;
    }
    const bool isException = answer.size() > 1 && (answer[1] & 0x80);
    switch (hit->kind) {
    case FaultKind::WrongSlave:
        answer[0] = static_cast<uint8_t>(answer[0] + 1);
        fixCrc(answer);
        break;
    case FaultKind::WrongFunction:
        // Swaps the function for another valid one, 3 becoming 4 and the rest becoming 3, and
        // keeps the exception bit.
        answer[1] = static_cast<uint8_t>((answer[1] & 0x80) | ((answer[1] & 0x7F) == 3 ? 4 : 3));
        fixCrc(answer);
        break;
    case FaultKind::BadCrc: answer.back() ^= 0x5A; break;
    case FaultKind::ShortByteCount:
        if (!isException && answer[1] == 3 && answer[2] >= 2) {
            // Takes the last register's two bytes out of the answer together with the CRC and adds
            // a new one, so the answer is well formed but carries too little data.
            answer[2] = static_cast<uint8_t>(answer[2] - 2);
            answer.resize(answer.size() - 4);
            appendCrc(answer);
        }
        break;
    case FaultKind::LongByteCount:
        if (!isException && answer[1] == 3) {
            answer.resize(answer.size() - 2);
            answer[2] = hit->byteCount;
            // The data part is brought to exactly the false byte count, with 0xA5 as filler where
            // it grows.
            answer.resize(3u + hit->byteCount, 0xA5);
            appendCrc(answer);
        }
        break;
    case FaultKind::WrongEcho:
        if (!isException && (answer[1] == 16 || answer[1] == 6)) {
            // Flips the lowest bit of the address in an answer to function 16, and of the value in
            // an echo of function 6.
            answer[answer[1] == 16 ? 3 : 5] ^= 0x01;
            fixCrc(answer);
        }
        break;
    case FaultKind::Slow: *delayMs = hit->delayMs; break;
    // The gap is left for Serve, which sends the same bytes a second time after it; the request is
    // not processed again.
    case FaultKind::Repeated: copyGapMs_ = std::max(hit->delayMs, 0); break;
    // Unlike Silence, the request has taken effect here; only its answer goes missing.
    case FaultKind::Lost: return {};
    case FaultKind::CorruptData: {
        // Exceptions and echoes carry no data block: their value bytes stand for it.
        const size_t header = answer[1] == 3 ? 3 : 2;
        // The index wraps within the data: two registers make 4 data bytes, so index 5 hits the
        // second of them. The CRC is left as computed before the change.
        if (answer.size() > header + 2)
            answer[header + static_cast<size_t>(hit->byteIndex) % (answer.size() - header - 2)] ^= 0x10;
        break;
    }
    default: break;
    }
    return answer;
}

// Returns the path that a client opens as its serial port, or an empty string when no terminal
// could be opened. While running, a further call returns the same path.
std::string DeviceSimulator::Start() {
    if (running_) return slavePath_;
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return {};
    // Raw mode keeps the line from echoing or translating bytes, which would damage binary frames.
    // The slave end stays open here as well, so the terminal outlives a client that closes its
    // side.
    struct termios tio {};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Never block on a full line: with no reader on the other side answers are dropped.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
    // Needed before the thread starts: poll waits on it, and Stop writes to it to end a wait
    // without a timeout.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
    return slavePath_;
}

void DeviceSimulator::Stop() {
    // The exchange lets just one call do the work, so Stop may be called again or without Start.
    if (!running_.exchange(false)) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
    // The thread must have ended before the descriptors are closed, since it still polls and
    // writes to them.
    thread_.join();
    ::close(wakeFd_);
    ::close(master_);
    ::close(slave_);
    master_ = slave_ = wakeFd_ = -1;
}

// Loop of the serving thread: collects bytes, cuts out complete frames and answers them one after
// the other, in the order received.
void DeviceSimulator::Serve() {
    std::vector<uint8_t> buffer;
    while (running_) {
        struct pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // An incomplete frame that stops growing is line noise: drop it after a pause.
        int r = ::poll(fds, 2, buffer.empty() ? -1 : 20);
        // Stop clears running_ before it wakes the poll, so the loop ends here without reading
        // further.
        if (!running_) break;
        if (r == 0) {
            buffer.clear();
            continue;
        }
        if (r < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint8_t chunk[512];
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0) buffer.insert(buffer.end(), chunk, chunk + n);
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // A hang-up is reported at once by each poll, so the short pause keeps the loop from
            // spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        while (buffer.size() >= 2) {
            const uint8_t function = buffer[1];
            // Requests other than function 16 count as 8 bytes long. Function 16 carries its byte
            // count at index 6, so 7 bytes must be there before the length is known: 2 registers
            // make 9 + 4 = 13 bytes.
            size_t need = 8;
            if (function == 16) {
                if (buffer.size() < 7) break;
                need = 9u + buffer[6];
            }
            if (buffer.size() < need) break;
            std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + static_cast<long>(need));
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(need));
            int delayMs = 0;
            std::vector<uint8_t> answer = HandleFrame(frame, &delayMs);
            int copyGapMs = -1;
            {
                std::lock_guard lock(mutex_);
                // Taken and reset under the lock, so the gap applies to this answer alone.
                copyGapMs = std::exchange(copyGapMs_, -1);
            }
            // Held against the clock, not by counting short sleeps: on a loaded machine each sleep
            // overshoots, and a hold made of a hundred of them would come out far longer than asked.
            const auto releaseAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
            while (running_ && std::chrono::steady_clock::now() < releaseAt)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    std::chrono::milliseconds(5), releaseAt - std::chrono::steady_clock::now()));
            WriteLine(answer);
            if (copyGapMs >= 0 && !answer.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(copyGapMs));
                WriteLine(answer);
            }
            {
                // Counted after the answer has been written, so whoever waits for the count knows
                // that the sending is done, even for a request left unanswered.
                std::lock_guard lock(servedMutex_);
                ++served_;
            }
            servedChanged_.notify_all();
        }
    }
}

void DeviceSimulator::WriteLine(const std::vector<uint8_t>& bytes) {
    size_t off = 0;
    while (off < bytes.size() && running_) {
        ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
        // The descriptor does not block: when the line is full, the rest of the answer is dropped
        // instead of holding up the thread.
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

size_t DeviceSimulator::FramesServed() const {
    std::lock_guard lock(servedMutex_);
    return served_;
}

// Waits for a total counted since the simulator was created; take FramesServed first and add to it
// to wait for further frames. False means that the time ran out.
bool DeviceSimulator::WaitFramesServed(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(servedMutex_);
    return servedChanged_.wait_for(lock, timeout, [&] { return served_ >= count; });
}

}  // namespace devsim

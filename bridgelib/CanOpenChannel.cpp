#include "bridgelib/CanOpenChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bridgelib/NubSession.h"
#include "platform/StrPrintf.h"

namespace tavrix {

namespace {

// Results of the channel itself.
constexpr int32_t kNoCommandList = -12;
constexpr int32_t kBadAddress = -2;
constexpr int32_t kGroupFull = -1;
constexpr int32_t kNotPaused = 15;
constexpr int32_t kBadNode = 273;
constexpr uint32_t kFreeIndex = 0xFFFFFFFFu;

// The server library and its functions, in the order that gives their numbers in remote calls.
const LibraryFunction kNodeFunctions[] = {
    {"ConnectNodeID", 0},  {"DisconnectNodeID", 0}, {"NodeLinkState", 0},  {"ChkActiveNet", 0},
    {"NCS_Command", 0},    {"GuidCode", 0},         {"RequestLibInfo", 0}, {"MinOcxRequired", 0},
    {"RequestObjInfo", 0}, {"UpdateNodeFmw", 0},    {nullptr, 0}};
const LibraryTableEntry kLibraryTable[] = {{"CNO_LOGICAL_NODE", kNodeFunctions}, {nullptr, nullptr}};

// The decimal number one separator character after the keyword; 0 without digits there.
int32_t NumberAfter(const std::string& field, const char* keyword, int32_t absent) {
    size_t at = field.find(keyword);
    if (at == std::string::npos) return absent;
    size_t p = at + std::strlen(keyword) + 1;
    if (p >= field.size()) return 0;
    return static_cast<int32_t>(std::strtol(field.c_str() + p, nullptr, 10));
}

// Numbers of the server library's functions in remote calls.
constexpr int32_t kConnectNodeID = 0;
constexpr int32_t kDisconnectNodeID = 1;
constexpr int32_t kNodeLinkState = 2;
constexpr int32_t kChkActiveNet = 3;
constexpr int32_t kNcsCommand = 4;
constexpr int32_t kRequestLibInfo = 6;

// The command block of the server's SDO function.
constexpr uint32_t kBlockSize = 944;
constexpr uint32_t kEntriesAt = 44;
constexpr uint32_t kEntrySize = 36;
constexpr uint32_t kReplyStatusAt = 72;

void PutBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t GetBig32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void PutBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t GetBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int64_t ReadInteger(const uint8_t* p, uint32_t size, bool sign) {
    uint64_t v = 0;
    std::memcpy(&v, p, size);
    if (sign && size < 8 && (v >> (size * 8 - 1)) & 1) v |= ~uint64_t{0} << (size * 8);
    return static_cast<int64_t>(v);
}

const char* NodeAbortText(uint32_t code) {
    switch (code) {
    case 0x05030000: return "toggle bit alternation";
    case 0x05040000: return "protocol timeout";
    case 0x05040001: return "Client/server command specifier not valid or unknown";
    case 0x05040002: return "Invalid block size";
    case 0x05040003: return "Invalid sequence number";
    case 0x05040004: return "CRC error";
    case 0x05040005: return "Out of memory";
    case 0x06010000: return "Unsupported access to an object";
    case 0x06010001: return "Attempt to read a write only object";
    case 0x06010002: return "Attempt to write a read only object";
    case 0x06020000: return "Object does not exist in the object dictionary";
    case 0x06040041: return "Object cannot be mapped to the PDO";
    case 0x06040042: return "The number and length of the objects to be mapped would exceed PDO length";
    case 0x06040043: return "General parameter incompatibility reason";
    case 0x06040047: return "General internal incompatibility in the device";
    case 0x06060000: return "Access failed due to an hardware error";
    case 0x06070010: return "Data type does not match, length of service parameter does not match";
    case 0x06070012: return "Data type does not match, length of service parameter too high";
    case 0x06070013: return "Data type does not match, length of service parameter too low";
    case 0x06090011: return "Sub-index does not exist";
    case 0x06090030: return "Value range of parameter exceeded";
    case 0x06090031: return "Value of parameter written too high";
    case 0x06090032: return "alue of parameter written too low";
    case 0x06090036: return "Maximum value is less than minimum value";
    case 0x08000000: return "general error";
    case 0x08000020: return "Data cannot be transferred or stored to the application";
    case 0x08000021: return "Data cannot be transferred or stored to the application because of local control";
    case 0x08000022:
        return "Data cannot be transferred or stored to the application because of the present device state";
    case 0x08000023: return "Object dictionary dynamic generation fails or no object dictionary is present";
    default: return nullptr;
    }
}

}  // namespace

bool ConvertValue(const void* source, uint32_t sourceWord, void* destination, uint32_t destinationWord) {
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    uint32_t s = TypeWordSize(sourceWord), d = TypeWordSize(destinationWord);
    if (sourceWord == destinationWord) {
        std::memcpy(dst, src, s);
        return true;
    }
    if (s > 8 || d > 8) {
        std::memset(dst, 0, d);
        return false;
    }
    uint32_t ks = (sourceWord & 0x80000000u) ? (sourceWord >> 24) & 0x3F : 0;
    uint32_t kd = (destinationWord & 0x80000000u) ? (destinationWord >> 24) & 0x3F : 0;
    bool sign = (sourceWord & 0xC0000000u) == 0xC0000000u;
    if (ks == 1) {
        double value;
        if (s == 4) {
            float f;
            std::memcpy(&f, src, 4);
            value = f;
        } else if (s == 8) {
            std::memcpy(&value, src, 8);
        } else {
            return false;
        }
        if (kd == 1) {
            if (d == 4) {
                float f = static_cast<float>(value);
                std::memcpy(dst, &f, 4);
            } else if (d == 8) {
                std::memcpy(dst, &value, 8);
            } else {
                return false;
            }
            return true;
        }
        if (kd == 0 && (d == 1 || d == 2 || d == 4 || d == 8)) {
            // Out of range values have no defined truncation; clamp them to the 64-bit range first.
            int64_t i = value >= 9.2e18 ? INT64_MAX : value <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(value);
            std::memcpy(dst, &i, d);
            return true;
        }
        return false;
    }
    if (ks != 0) return false;
    if (kd == 0) {
        if (d != 1 && d != 2 && d != 4 && d != 8) return false;
        int64_t v = s < d ? ReadInteger(src, s, sign) : 0;
        if (s < d)
            std::memcpy(dst, &v, d);
        else
            std::memcpy(dst, src, d);
        return true;
    }
    if (kd == 1) {
        if (s != 1 && s != 2 && s != 4 && s != 8) return false;
        double value = s == 8 ? static_cast<double>(ReadInteger(src, 8, true))
                       : sign ? static_cast<double>(ReadInteger(src, s, true))
                              : static_cast<double>(static_cast<uint64_t>(ReadInteger(src, s, false)));
        if (d == 8) {
            std::memcpy(dst, &value, 8);
        } else if (d == 4) {
            float f = static_cast<float>(value);
            std::memcpy(dst, &f, 4);
        } else {
            return false;
        }
        return true;
    }
    return false;
}

uint32_t WordCode(uint32_t code, std::string& text) {
    switch (static_cast<int32_t>(code)) {
    case kStatusDisconnected: text = "channel disconnected"; return 0;
    case kStatusNodeOffline: text = "the node is temporarily offline"; return 0;
    case kStatusServerGone: text = "Vadidi disconnected"; return 0;
    case kStatusReadyToConnect: text = "the node is ready to connect"; return 0;
    default: break;
    }
    if ((code & 0x120000u) == 0x120000u) {
        const char* internal = "Internal error:";
        switch (code & 0x1200FFu) {
        case 0x120000: text = strprintf("%sinvalid Ncs id", internal); break;
        case 0x120001: text = strprintf("%smemory allocation on write domain area", internal); break;
        case 0x120002: text = strprintf("%smemory allocation on read domain area", internal); break;
        case 0x120003: text = strprintf("%stimeout executing a blocked Ncs", internal); break;
        case 0x120004: text = strprintf("%stoo many Ncs elements used", internal); break;
        case 0x120005: text = "Can bus error:the node is offline"; break;
        case 0x120006: text = "Can bus error:the network is offline (network down)"; break;
        case 0x120007: {
            uint32_t client = (code >> 8) & 0xFF;
            text = strprintf("%sNub_man error:0x%X(%u)", internal, client, client);
            break;
        }
        case 0x120008: text = "too many requests waiting, the node is busy"; break;
        default: text = strprintf("Ncs error 0x%X", code); break;
        }
        return 0;
    }
    if (code & 0x0FFF0000u) {
        const char* wording = NodeAbortText(code);
        text = wording ? strprintf("Node returned error:%s", wording) : strprintf("Node returned error:0x%X", code);
        return code;
    }
    switch (code) {
    case 3: text = "Master CANOpen:wrong sdo response"; break;
    case 4: text = "Master CANOpen:error activating sdo"; break;
    case 5: text = "Master CANOpen:the node has aborted the request"; break;
    case 6: text = "Master CANOpen:timeout waiting node response"; break;
    case 7: text = "Master CANOpen:the node uploaded string is too long for the master"; break;
    case 10: text = "Master CANOpen:timeout using the channel"; break;
    case 11: text = "Master CANOpen:sdo aborted by application"; break;
    default: text = strprintf("Master CANOpen:returned error 0x%X", code); break;
    }
    return 0;
}

CCanOpenChannel::CCanOpenChannel(int32_t handle, std::string configuration, std::vector<std::string> fields,
                                 std::vector<int32_t> kinds)
    : CBusChannel(handle, std::move(configuration), std::move(fields), std::move(kinds)) {
    const auto& f = Fields();
    net_ = f.size() >= 4 ? NumberAfter(f[3], "canopen", 0) : 0;
    nodeId_ = f.size() >= 5 ? NumberAfter(f[4], "nodeid", 1) : -1;
}

CCanOpenChannel::~CCanOpenChannel() {
    Stop(2000);
    if (IsLoggedIn()) Disconnect();
    GroupRemoveAll();
}

CCanOpenChannel::Group* CCanOpenChannel::FindGroup(int32_t group) {
    if (group < 0 || static_cast<size_t>(group) >= groups_.size()) return nullptr;
    return groups_[static_cast<size_t>(group)].get();
}

int64_t CCanOpenChannel::ClockMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() - clockOrigin_;
}

void CCanOpenChannel::SetRequested(ExecutorState state) {
    requested_.store(state);
    {
        std::lock_guard lock(wakeMutex_);
        wakeSet_ = true;
    }
    wake_.notify_all();
}

bool CCanOpenChannel::Pause(uint32_t milliseconds) {
    SetRequested(kPause);
    if (acknowledged_.load() == kPause && milliseconds != 0) return true;
    uint32_t waited = 0;
    while (executorAlive_.load()) {
        if (acknowledged_.load() == kPause) return true;
        if (waited >= milliseconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waited += 10;
    }
    return true;
}

void CCanOpenChannel::Resume() { SetRequested(kRun); }

void CCanOpenChannel::Start() {
    SetRequested(kRun);
    if (executorAlive_.load()) return;
    if (executor_.joinable()) executor_.join();
    acknowledged_.store(kStop);
    executorAlive_.store(true);
    executor_ = std::thread([this] { ExecutorLoop(); });
}

void CCanOpenChannel::Stop(uint32_t) {
    SetRequested(kStop);
    // Cooperative: the executor ends after its current read, whose remote calls are bounded.
    if (executor_.joinable()) executor_.join();
}

void CCanOpenChannel::ExecutorLoop() {
    using namespace std::chrono;
    clockOrigin_ = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    acknowledged_.store(kStop);
    auto waitWake = [this](int ms) {
        std::unique_lock lock(wakeMutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return wakeSet_; });
        wakeSet_ = false;
    };
    bool readAny = true;
    while (requested_.load() != kStop) {
        int requested = requested_.load();
        if (requested != acknowledged_.load()) {
            acknowledged_.store(requested);
            if (requested == kRun) {
                uint32_t lock = 1000;
                for (auto& g : groups_)
                    if (g && g->running.load() && g->executeTimeout.load() > lock) lock = g->executeTimeout.load();
                lockTime_.store(lock);
            }
        }
        if (acknowledged_.load() == kRun) {
            if (runningCount_.load() < 1) break;
            if (!readAny) waitWake(10);
            readAny = false;
            int64_t clock = ClockMs();
            for (auto& g : groups_) {
                if (requested_.load() != kRun) break;
                if (!g || !g->running.load() || g->nextDue.load() > clock) continue;
                g->nextDue.store(clock + g->period.load());
                ReadGroup(*g);
                readAny = true;
                waitWake(10);
                clock = ClockMs();
            }
        } else if (acknowledged_.load() == kPause) {
            waitWake(1000);
        }
    }
    acknowledged_.store(kStop);
    executorAlive_.store(false);
}

int32_t CCanOpenChannel::GroupCreate(TavrixGroupCallback callback, void* context) {
    if (!Pause(lockTime_.load())) return -kNotPaused;
    size_t slot = 0;
    while (slot < groups_.size() && groups_[slot]) ++slot;
    if (slot == groups_.size()) groups_.emplace_back();
    auto group = std::make_unique<Group>();
    group->number = static_cast<int32_t>(slot);
    group->callback = callback;
    group->context = context;
    groups_[slot] = std::move(group);
    ++groupCount_;
    Resume();
    return static_cast<int32_t>(slot);
}

int32_t CCanOpenChannel::GroupRemove(int32_t group) {
    Group* g = FindGroup(group);
    if (!g) return 0;
    if (!Pause(lockTime_.load())) return kNotPaused;
    if (g->running.load()) --runningCount_;
    groups_[static_cast<size_t>(group)].reset();
    --groupCount_;
    Resume();
    return 0;
}

int32_t CCanOpenChannel::GroupRemoveAll() {
    if (!Pause(lockTime_.load())) return kNotPaused;
    groups_.clear();
    runningCount_.store(0);
    groupCount_ = 0;
    Resume();
    return 0;
}

int32_t CCanOpenChannel::GroupStop(int32_t group) {
    Group* g = FindGroup(group);
    if (!g) return 10;
    if (!g->running.load()) return 0;
    g->running.store(false);
    --runningCount_;
    if (!Pause(g->executeTimeout.load())) return kNotPaused;
    Resume();
    return 0;
}

int32_t CCanOpenChannel::GroupExecute(int32_t group, uint32_t timeout, uint32_t rate) {
    Group* g = FindGroup(group);
    if (!g) return 10;
    if (g->count == 0) return 0;
    if (g->marked) g->marked = false;  // the command list is rebuilt here once lists exist
    g->executeTimeout.store(std::max(timeout, ListTime(static_cast<uint32_t>(g->count))));
    if (rate == 0) return ReadGroup(*g);
    g->period.store(rate);
    // The first read falls within one period, spreading the groups' first reads.
    static thread_local std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
    g->nextDue.store(static_cast<int64_t>(random() % rate));
    if (!g->running.load()) {
        g->running.store(true);
        ++runningCount_;
    }
    Start();
    return 0;
}

int32_t CCanOpenChannel::ReadGroup(Group& group) {
    int32_t result = Status();
    if (result != 0) return result;
    std::unique_lock readLock(groupReadMutex_);
    std::vector<SdoEntry> entries;
    for (auto& v : group.variables) {
        if (v.index == kFreeIndex) continue;
        uint32_t bytes = TypeWordSize(v.objectType);
        v.listEntry = -1;
        if (bytes >= 5) continue;  // domains need the segment transfer, which this build does not make
        v.listEntry = static_cast<int32_t>(entries.size());
        SdoEntry e{v.direction, v.index, v.subindex, v.direction == 1 ? ValueOf(v.buffer, bytes) : 0, bytes, 0};
        entries.push_back(e);
    }
    result = RunEntries(entries, group.executeTimeout.load());
    if (result == 0) {
        for (auto& v : group.variables) {
            if (v.index == kFreeIndex) continue;
            uint32_t bytes = TypeWordSize(v.objectType);
            uint32_t status = v.listEntry < 0 ? 3 : entries[static_cast<size_t>(v.listEntry)].status;
            uint32_t returned = v.listEntry < 0 ? 0 : entries[static_cast<size_t>(v.listEntry)].returned;
            if (v.status) *v.status = status == 2 ? 0 : status;
            if (v.length) *v.length = status != 2 ? 0 : bytes >= 5 ? static_cast<int>(returned) : 4;
            if (status == 2 && v.direction == 0 && bytes < 5 && v.buffer) {
                if (v.objectType == v.bufferType)
                    std::memcpy(v.buffer, &returned, bytes);
                else
                    ConvertValue(&returned, v.objectType, v.buffer, v.bufferType);
            }
        }
    }
    if (group.callback)
        group.callback(static_cast<uint32_t>(group.number), static_cast<uint32_t>(result), group.context);
    return result;
}

uint32_t CCanOpenChannel::ListTime(uint32_t entries) const {
    // A base for the server's own turnaround and the node's time per entry.
    return 2000 + entries * entryTimeUs_ / 1000;
}

uint32_t CCanOpenChannel::ValueOf(const void* buffer, uint32_t size) {
    // Every byte of a short value is sent, three included.
    uint32_t value = 0;
    if (buffer) std::memcpy(&value, buffer, std::min<uint32_t>(size, 4));
    return value;
}

int32_t CCanOpenChannel::RunEntries(std::vector<SdoEntry>& entries, uint32_t timeout) {
    std::lock_guard lock(listMutex_);
    if (entries.size() > static_cast<size_t>(kMaxVariables)) return 0x120004;
    uint8_t request[kBlockSize] = {}, reply[kBlockSize] = {};
    std::memcpy(request, nodeAddress_, sizeof nodeAddress_);
    std::memset(request + 4, 0, 4);
    std::memset(request + 12, 0, 4);
    PutBig16(request + 32, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = request + kEntriesAt + kEntrySize * i;
        e[4] = static_cast<uint8_t>(entries[i].direction == 1 ? 1 : 0);
        PutBig16(e + 5, static_cast<uint16_t>(entries[i].index));
        PutBig16(e + 7, static_cast<uint16_t>(entries[i].subindex));
        PutBig32(e + 9, entries[i].value);
        e[13] = static_cast<uint8_t>(entries[i].size);
        PutBig32(e + 14, entries[i].timeout > 40 ? entries[i].timeout : 0);
    }
    uint32_t listTime = ListTime(static_cast<uint32_t>(entries.size()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout, listTime));
    int32_t result = 0;
    for (;;) {
        int32_t call = Call(kNcsCommand, 0, 16, request, kBlockSize, reply, kBlockSize);
        if (call != 0) {
            result = static_cast<int32_t>(0x120007u | (static_cast<uint32_t>(call) & 0xFF) << 8);
            break;
        }
        uint32_t status = GetBig32(reply + 12);
        if (status == 0x02090008u)
            result = 0x120006;
        else if (status == 0x02090009u)
            result = 0x120005;
        else if (status != 0)
            result = static_cast<int32_t>(status);
        if (result != 0 || GetBig32(reply + 4) == 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            result = 0x120003;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (result != 0) {
        ++failedLists_;
        return result;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        uint32_t status = GetBig32(reply + kReplyStatusAt + kEntrySize * i);
        switch (status) {
        case 0:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 10:
        case 11: break;
        default: status = 3; break;
        }
        entries[i].status = status;
        entries[i].returned = GetBig32(reply + kReplyStatusAt + kEntrySize * i + 4);
    }
    return 0;
}

int32_t CCanOpenChannel::Transfer(int direction, const char* address, void* buffer, int size, int timeout, int mode,
                                  int* length) {
    if (int32_t status = Status(); status != 0) return status;
    uint32_t index = 0, subindex = 0;
    if (!ParseAddress(address, index, subindex)) return kBadAddress;
    // Domains need the segment transfer, which this build does not make.
    if (size < 0 || size >= 5) return kNoCommandList;
    uint32_t bytes = static_cast<uint32_t>(size);
    std::vector<SdoEntry> entries{SdoEntry{direction, index, subindex, direction == 1 ? ValueOf(buffer, bytes) : 0,
                                           bytes, timeout > 40 ? static_cast<uint32_t>(timeout) : 0}};
    int32_t result = RunEntries(entries, timeout > 0 ? static_cast<uint32_t>(timeout) : 0);
    if (result == 0) {
        const SdoEntry& e = entries[0];
        if (e.status == 2) {
            if (length) *length = static_cast<int>(e.returned);
            if (direction == 0 && mode == 1 && buffer) std::memcpy(buffer, &e.returned, bytes);
        } else {
            result = e.status == 5 ? static_cast<int32_t>(e.returned) : static_cast<int32_t>(e.status);
        }
    }
    if (mode == 1) return result;
    // The transfer has run already; its outcome, a node's abort included, waits for CheckReadWrite.
    int32_t request = ++lastRequest_;
    if (request <= 0) request = lastRequest_ = 1;
    pending_[request] = result;
    return request;
}

int32_t CCanOpenChannel::AddVariable(int32_t group, const char* address, int direction, void* buffer,
                                     uint32_t objectType, uint32_t bufferType, uint32_t* status, int* length) {
    Group* g = FindGroup(group);
    if (!g) return -10;
    if (int32_t stopped = GroupStop(group); stopped != 0) return -stopped;
    if (g->count >= kMaxVariables) return kGroupFull;
    uint32_t index = 0, subindex = 0;
    if (!ParseAddress(address, index, subindex)) return kBadAddress;
    size_t slot = 0;
    while (slot < g->variables.size() && g->variables[slot].index != kFreeIndex) ++slot;
    if (slot == g->variables.size()) g->variables.emplace_back();
    g->variables[slot] = Variable{-1, index, subindex, direction, buffer, objectType, bufferType, status, length};
    ++g->count;
    g->marked = true;
    return static_cast<int32_t>(slot);
}

int32_t CCanOpenChannel::VariableAdd(int32_t group, const char* address, int direction, void* buffer, int size,
                                     uint32_t* status, int* length) {
    uint32_t word = static_cast<uint32_t>(size) & 0x7FFFFFFFu;
    return AddVariable(group, address, direction, buffer, word, word, status, length);
}

int32_t CCanOpenChannel::VariableAddValue(int32_t group, const char* address, int direction, void* buffer,
                                          uint32_t objectType, uint32_t bufferType, uint32_t* status, int* length) {
    return AddVariable(group, address, direction, buffer, objectType, bufferType, status, length);
}

int32_t CCanOpenChannel::VariableSet(int32_t group, int32_t variable, int direction, void* buffer, int size,
                                     uint32_t* status, int* length) {
    Group* g = FindGroup(group);
    if (!g) return 10;
    if (int32_t stopped = GroupStop(group); stopped != 0) return stopped;
    if (variable < 0 || static_cast<size_t>(variable) >= g->variables.size()) return 10;
    Variable& v = g->variables[static_cast<size_t>(variable)];
    if (v.index == kFreeIndex) return 10;
    uint32_t word = static_cast<uint32_t>(size) & 0x7FFFFFFFu;
    v.direction = direction;
    v.buffer = buffer;
    v.objectType = v.bufferType = word;
    v.status = status;
    v.length = length;
    g->marked = true;
    return 0;
}

int32_t CCanOpenChannel::VariableGet(int32_t group, int32_t variable, std::string& address, int* direction,
                                     void** buffer, int* size) {
    Group* g = FindGroup(group);
    if (!g) return 11;
    if (variable < 0 || static_cast<size_t>(variable) >= g->variables.size()) return 10;
    const Variable& v = g->variables[static_cast<size_t>(variable)];
    if (v.index == kFreeIndex) return 10;
    address = strprintf("%x.%x", v.index, v.subindex);
    if (direction) *direction = v.direction;
    if (buffer) *buffer = v.buffer;
    if (size) *size = static_cast<int>(TypeWordSize(v.objectType));
    return 0;
}

int32_t CCanOpenChannel::VariableRemove(int32_t group, int32_t variable) {
    Group* g = FindGroup(group);
    if (!g) return 10;
    if (int32_t stopped = GroupStop(group); stopped != 0) return stopped;
    if (variable >= 0 && static_cast<size_t>(variable) < g->variables.size() &&
        g->variables[static_cast<size_t>(variable)].index != kFreeIndex) {
        g->variables[static_cast<size_t>(variable)] = Variable{};
        --g->count;
        g->marked = true;
    }
    return 0;
}

int32_t CCanOpenChannel::VariableRemoveAll(int32_t group) {
    Group* g = FindGroup(group);
    if (!g) return 10;
    if (int32_t stopped = GroupStop(group); stopped != 0) return stopped;
    g->variables.clear();
    g->count = 0;
    g->marked = true;
    return 0;
}

int32_t CCanOpenChannel::VariableGetCount(int32_t group) {
    Group* g = FindGroup(group);
    return g ? g->count : -11;
}

int32_t CCanOpenChannel::VariableGetMaxCount(int32_t group) { return FindGroup(group) ? kMaxVariables : -11; }

bool CCanOpenChannel::IsValidAddress(const char* address) {
    uint32_t index = 0, subindex = 0;
    return ParseAddress(address, index, subindex);
}

int32_t CCanOpenChannel::Read(const char* address, void* buffer, int size, int timeout, int mode, int* length) {
    return Transfer(0, address, buffer, size, timeout, mode, length);
}

int32_t CCanOpenChannel::ReadValue(const char* address, void* buffer, uint32_t objectType, uint32_t bufferType,
                                   int timeout, int mode, int* length) {
    if (int32_t status = Status(); status != 0) return status;
    // The value is converted from a scratch buffer that ends with this call, so only a blocking read can deliver it.
    if (mode != 1) return -3;
    uint8_t scratch[8] = {};
    uint32_t bytes = TypeWordSize(objectType);
    if (bytes > sizeof scratch) return kNoCommandList;
    int32_t result = Read(address, scratch, static_cast<int>(bytes), timeout, 1, length);
    if (result == 0) ConvertValue(scratch, objectType, buffer, bufferType);
    return result;
}

int32_t CCanOpenChannel::Write(const char* address, void* buffer, int size, int timeout, int mode, int* length) {
    return Transfer(1, address, buffer, size, timeout, mode, length);
}

int32_t CCanOpenChannel::CheckReadWrite(int32_t request, uint32_t* result) {
    auto it = pending_.find(request);
    if (it == pending_.end()) {
        if (result) *result = 0x120000;
        return 0;
    }
    if (result) *result = static_cast<uint32_t>(it->second);
    pending_.erase(it);
    return 0;
}

int32_t CCanOpenChannel::Call(int32_t function, uint16_t word16, uint32_t word32, const void* input,
                              uint32_t inputLength, void* output, uint32_t outputLength) {
    return Session()->Call(this, 0, function, word16, word32, input, inputLength, output, outputLength, nullptr);
}

int32_t CCanOpenChannel::Login(std::string& error) {
    if (nodeId_ < 1 || nodeId_ > 127) {
        error = strprintf("the node id %d is outside 1 to 127", nodeId_);
        return kBadNode;
    }
    std::memset(nodeAddress_, 0, sizeof nodeAddress_);
    PutBig16(nodeAddress_, static_cast<uint16_t>(net_));
    PutBig16(nodeAddress_ + 2, static_cast<uint16_t>(nodeId_));
    libraryTable_ = kLibraryTable;
    int32_t result = Session()->Login(this);
    if (result != 0) {
        error = Session()->LastError();
        return result;
    }
    SetStatus(0);
    // A failed step logs out again, so that a later connect does not find a half-made login.
    auto fail = [&](int32_t code, const char* what) {
        std::string ignored;
        std::string why = Session()->LastError();
        Logout(ignored);
        error = strprintf("%s failed: %s", what, why.c_str());
        return code;
    };
    uint8_t input[44] = {}, output[44] = {};
    std::memcpy(input, nodeAddress_, sizeof nodeAddress_);
    if (Call(kChkActiveNet, 0, 16, input, 44, output, 44) != 0) return fail(kBadNode, "ChkActiveNet");
    if (GetBig16(output + 30) == 0) {
        std::string ignored;
        Logout(ignored);
        error = strprintf("the CANopen net %d is not active", net_);
        return 1;
    }
    if (Call(kConnectNodeID, 0, 16, input, 36, output, 36) != 0) return fail(kBadNode, "ConnectNodeID");
    online_ = true;
    if (Call(kNodeLinkState, 8, 16, input, 40, output, 40) != 0) return fail(kBadNode, "NodeLinkState");
    uint8_t info[4] = {};
    if (Call(kRequestLibInfo, 0, 16, info, 4, info, 4) == 0) {
        libraryVersion_ = GetBig16(info + 2);
        entryTimeUs_ = libraryVersion_ < 24 ? 10000 : 5000;
    }
    return 0;
}

int32_t CCanOpenChannel::Logout(std::string& error) {
    Stop(2000);
    if (!Session()) return 0;
    if (online_) Call(kDisconnectNodeID, 99, 0, nodeAddress_, sizeof nodeAddress_, nullptr, 0);
    online_ = false;
    SetStatus(kStatusDisconnected);
    int32_t result = Session()->Logout(this);
    if (result != 0) error = Session()->LastError();
    return result;
}

}  // namespace tavrix

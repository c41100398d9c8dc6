/*
 * Reads and writes CANopen objects through command lists, either one at a time or as groups that
 * an executor thread repeats at a set period. A group collects addresses and caller buffers;
 * GroupExecute turns them into a list once, and ReadGroup then runs that list and hands out the
 * answers. Calls that change groups first ask the executor to pause and wait for its
 * acknowledgement, since the vector of groups has no lock of its own. Single transfers use their
 * own list, which stays in pending_ until CheckReadWrite collects it if the caller did not want to
 * block.
 */
#include "bridgelib/CanOpenChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bridgelib/NubSession.h"
#include "platform/CrashHandler.h"
#include "platform/StrPrintf.h"

namespace tavrix {

namespace {

// Results of the channel itself.
constexpr int32_t kNoCommandList = -12;
// Negative, because the calls that use it return a slot or request number on success.
constexpr int32_t kBadAddress = -2;
constexpr int32_t kGroupFull = -1;
// Returned as it is by calls whose success is 0, and negated by GroupCreate and AddVariable, where
// 15 would be a valid slot number.
constexpr int32_t kNotPaused = 15;
// Marks an unused variable slot. ParseAddress accepts no index above 0xFFFF, so a real address
// cannot collide with it.
constexpr uint32_t kFreeIndex = 0xFFFFFFFFu;

// The server library and its functions, in the order that gives their numbers in remote calls.
const LibraryFunction kNodeFunctions[] = {
    {"ConnectNodeID", 0},  {"DisconnectNodeID", 0}, {"NodeLinkState", 0},  {"ChkActiveNet", 0},
    {"NCS_Command", 0},    {"GuidCode", 0},         {"RequestLibInfo", 0}, {"MinOcxRequired", 0},
    {"RequestObjInfo", 0}, {"UpdateNodeFmw", 0},    {nullptr, 0}};
const LibraryTableEntry kLibraryTable[] = {{"CNO_LOGICAL_NODE", kNodeFunctions}, {nullptr, nullptr}};

// The decimal number one separator character after the keyword; 0 without digits there.
int32_t NumberAfter(const std::string& field, const char* keyword, int32_t absent) {
    // The search is case-sensitive. With the keyword "canopen", the field "canopen:2" is read from
    // position 8 and gives 2; a field without the keyword gives the absent value.
    size_t at = field.find(keyword);
    if (at == std::string::npos) return absent;
    size_t p = at + std::strlen(keyword) + 1;
    if (p >= field.size()) return 0;
    return static_cast<int32_t>(std::strtol(field.c_str() + p, nullptr, 10));
}

// Loads up to 8 little-endian bytes and extends the sign on request. The bytes FE FF with size 2
// load as 0xFFFE; bit 15 is set, so the upper 48 bits are filled and the result is -2. Without
// sign it is 65534. Size 8 skips the fill, as a shift by 64 bits is undefined.
int64_t ReadInteger(const uint8_t* p, uint32_t size, bool sign) {
    uint64_t v = 0;
    std::memcpy(&v, p, size);
    if (sign && size < 8 && (v >> (size * 8 - 1)) & 1) v |= ~uint64_t{0} << (size * 8);
    return static_cast<int64_t>(v);
}

// Null for a code not listed lets WordCode print the number instead.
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

// In a type word, bit 31 says that the word carries a type, bit 30 that the value is signed, bits
// 24 to 29 hold the kind (0 integer, 1 floating point) and the low 24 bits the byte count. So
// 0xC0000002 is a signed 2-byte integer and 0x81000004 a float. A word without bit 31 is just a
// size and counts as an unsigned integer.
bool ConvertValue(const void* source, uint32_t sourceWord, void* destination, uint32_t destinationWord) {
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    uint32_t s = TypeWordSize(sourceWord), d = TypeWordSize(destinationWord);
    // Equal words need no interpretation, so this is the one path that takes values longer than 8
    // bytes.
    if (sourceWord == destinationWord) {
        std::memcpy(dst, src, s);
        return true;
    }
    // The conversions below work through 8-byte variables. A longer value cannot pass through
    // them, so the destination is cleared and the call reports failure.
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
        // The fraction is dropped and the low d bytes are kept: 300.7 into one byte becomes 300,
        // which is 0x12C, and stores 0x2C, or 44.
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
        // Only widening needs the value itself, so that the sign fills the new bytes: a signed
        // 2-byte 0xFFFE becomes 0xFFFFFFFE in 4 bytes. For the same or a smaller size the low d
        // source bytes are copied directly.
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

// Puts a result code into words. The return value is the code itself when the node reported it,
// and 0 for codes of the channel, the command list or the master. The tests run from exact status
// values to bit masks to small numbers, and their order decides which wording a code gets.
uint32_t WordCode(uint32_t code, std::string& text) {
    switch (static_cast<int32_t>(code)) {
    case kStatusDisconnected: text = "channel disconnected"; return 0;
    case kStatusNodeOffline: text = "the node is temporarily offline"; return 0;
    case kStatusServerGone: text = "Vadidi disconnected"; return 0;
    case kStatusReadyToConnect: text = "the node is ready to connect"; return 0;
    default: break;
    }
    // Both bits must be set. The node's 0x06020000 has only the lower of the two, so it passes on
    // to the abort codes below.
    if ((code & 0x120000u) == 0x120000u) {
        const char* internal = "Internal error:";
        // The mask drops bits 8 to 15, which can carry a detail. 0x120A07 selects the case
        // 0x120007 and prints its detail as "0xA(10)". Transfer puts the error detail of a failed
        // call into the same bits.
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
    // Bits set from 16 to 27 mark a node abort code; the master's own codes handled below are
    // smaller than 0x10000.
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
    // A missing field and a missing keyword are told apart for the node: no fifth field gives -1,
    // a fifth field without "nodeid" gives 1. The network is 0 in both cases.
    net_ = f.size() >= 4 ? NumberAfter(f[3], "canopen", 0) : 0;
    nodeId_ = f.size() >= 5 ? NumberAfter(f[4], "nodeid", 1) : -1;
    ncs_.NCS_NodeIdSel(nodeId_, net_);
}

// The executor is joined before anything it reads is destroyed. Disconnect has to run here and not
// in the base destructor, because it calls the virtual Logout, which is gone once this part of the
// object has ended.
CCanOpenChannel::~CCanOpenChannel() {
    Stop(2000);
    if (IsLoggedIn()) Disconnect();
    // Its executor calls through this channel: it ends before the channel's parts go.
    ncs_.Stop();
    GroupRemoveAll();
    // Requests that were never collected through CheckReadWrite still own their lists.
    for (auto& [request, pending] : pending_) ncs_.NCS_Destroy(pending.list);
    pending_.clear();
}

void CCanOpenChannel::DestroyGroup(std::unique_ptr<Group>& group) {
    if (!group) return;
    ncs_.NCS_Destroy(group->list);
    group.reset();
}

// A group number is a position in groups_. Null covers a negative number, one past the end and a
// slot whose group was removed. The pointer survives growth of the vector, which holds
// unique_ptrs.
CCanOpenChannel::Group* CCanOpenChannel::FindGroup(int32_t group) {
    if (group < 0 || static_cast<size_t>(group) >= groups_.size()) return nullptr;
    return groups_[static_cast<size_t>(group)].get();
}

int64_t CCanOpenChannel::ClockMs() const {
    using namespace std::chrono;
    // The steady clock keeps due times valid when the system time is changed.
    return duration_cast<milliseconds>(steady_clock::now() - clockOrigin_).count();
}

// The state is stored before the flag is set, so a thread woken by the flag sees the new state.
// The flag also keeps a request that arrives just before the executor starts waiting from being
// lost.
void CCanOpenChannel::SetRequested(ExecutorState state) {
    requested_.store(state);
    {
        std::lock_guard lock(wakeMutex_);
        wakeSet_ = true;
    }
    wake_.notify_all();
}

// Asks the executor to pause and polls every 10 ms for its acknowledgement, which it gives only
// between group reads. True therefore means that no executor read is under way and that none
// begins until Resume; an executor that is not running counts as paused. With a limit of 1000 the
// call gives up after 100 sleeps and returns false.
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
    // With the executor's own decision to end: a group started while it looks at the count is
    // either seen by it or finds it gone and starts a new one.
    std::lock_guard lifetime(executorLifetime_);
    if (executorAlive_.load()) return;
    // An executor that ended by itself leaves a joinable thread behind, and assigning a new thread
    // over a joinable one would terminate the program.
    if (executor_.joinable()) executor_.join();
    acknowledged_.store(kStop);
    // Set before the thread exists, so that a Pause right after Start waits for the new executor
    // instead of taking it for absent.
    executorAlive_.store(true);
    executor_ = std::thread(platform::withCrashStack([this] { ExecutorLoop(); }));
}

// The time limit is not used: the call returns when the thread has ended. The request wakes a
// waiting executor, so an idle one ends at once.
void CCanOpenChannel::Stop(uint32_t) {
    SetRequested(kStop);
    // Cooperative: the executor ends after its current read, whose remote calls are bounded.
    if (executor_.joinable()) executor_.join();
}

// Runs on the executor thread. Each pass takes over a newly requested state, then reads the due
// groups or waits in pause. It ends on a stop request or when no group is running, and Start
// creates a new thread when one is needed again.
void CCanOpenChannel::ExecutorLoop() {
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
                // Callers that pause wait up to lockTime_, so it must cover the longest read in
                // progress: running groups with timeouts of 500 and 3000 give 3000, and 1000 is
                // the minimum. It is worked out again on each change to the run state.
                uint32_t lock = 1000;
                for (auto& g : groups_)
                    if (g && g->running.load() && g->executeTimeout.load() > lock) lock = g->executeTimeout.load();
                lockTime_.store(lock);
            }
        }
        if (acknowledged_.load() == kRun) {
            if (runningCount_.load() < 1) {
                std::lock_guard lifetime(executorLifetime_);
                // Counted again under the lock, because GroupExecute may have started a group
                // since the first look.
                if (runningCount_.load() < 1) {
                    acknowledged_.store(kStop);
                    executorAlive_.store(false);
                    return;
                }
                continue;
            }
            // A pass that found nothing due waits up to 10 ms, which keeps the loop from spinning;
            // a request cuts the wait short.
            if (!readAny) waitWake(10);
            readAny = false;
            int64_t clock = ClockMs();
            for (auto& g : groups_) {
                // Checked before each group, so a pause waits for at most the read in progress and
                // not for the rest of the pass.
                if (requested_.load() != kRun) break;
                if (!g || !g->running.load() || g->nextDue.load() > clock) continue;
                // The next time counts from before the read, and missed periods are not made up.
                // With a period of 100 and a clock of 1000 the group is due at 1100; if the read
                // lasts until 1250, it is read once more, not twice.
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
    // Taken so that Start sees the executor either alive or fully ended, never in between.
    std::lock_guard lifetime(executorLifetime_);
    acknowledged_.store(kStop);
    executorAlive_.store(false);
}

int32_t CCanOpenChannel::GroupCreate(TavrixGroupCallback callback, void* context) {
    if (!Pause(lockTime_.load())) return -kNotPaused;
    // The first free slot is reused, so a number can return: after groups 0, 1 and 2 and the
    // removal of 1, the next group is 1 again.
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
    // An unknown or already removed group counts as removed, so a repeated call is harmless to the
    // other groups.
    if (!g) return 0;
    if (!Pause(lockTime_.load())) return kNotPaused;
    // The group is destroyed without GroupStop, so its share of the running count is taken back
    // here; otherwise the executor would stay alive for a group that is gone.
    if (g->running.load()) --runningCount_;
    DestroyGroup(groups_[static_cast<size_t>(group)]);
    --groupCount_;
    Resume();
    return 0;
}

int32_t CCanOpenChannel::GroupRemoveAll() {
    if (!Pause(lockTime_.load())) return kNotPaused;
    for (auto& g : groups_) DestroyGroup(g);
    groups_.clear();
    runningCount_.store(0);
    groupCount_ = 0;
    Resume();
    return 0;
}

// Each method that changes variables calls this first. It clears the running flag and then pauses
// the executor once, which waits out a read of this group already in progress. The group stays
// stopped until the next GroupExecute.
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

// Starts cyclic reads, or reads once in the calling thread when rate is 0. An empty group returns
// 0 and starts nothing.
int32_t CCanOpenChannel::GroupExecute(int32_t group, uint32_t timeout, uint32_t rate) {
    Group* g = FindGroup(group);
    if (!g) return 10;
    if (g->count == 0) return 0;
    // Adding a variable marks the group and only a successful BuildList clears the mark, so past
    // this point the list exists and its timeout can be read below.
    if (g->marked)
        if (int32_t built = BuildList(*g); built != 0) return built;
    g->executeTimeout.store(std::max(timeout, g->list->timeout));
    if (rate == 0) return ReadGroup(*g);
    g->period.store(rate);
    // The first read falls within one period, spreading the groups' first reads.
    static thread_local std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
    // A rate of 500 gives a delay of 0 to 499 ms.
    g->nextDue.store(ClockMs() + static_cast<int64_t>(random() % rate));
    if (!g->running.load()) {
        // The flag and the count go up before Start: an executor that finds a count of 0 ends
        // itself.
        g->running.store(true);
        ++runningCount_;
    }
    Start();
    return 0;
}

// Builds the group's command list anew from the used slots. The mark is cleared only at the end,
// so after a failure the next GroupExecute builds again.
int32_t CCanOpenChannel::BuildList(Group& group) {
    ncs_.NCS_Destroy(group.list);
    group.list = ncs_.NCS_Create(1);
    if (!group.list) return kNoCommandList;
    for (auto& v : group.variables) {
        if (v.index == kFreeIndex) continue;
        uint32_t bytes = TypeWordSize(v.objectType);
        // Values of up to 4 bytes travel inside the list entry. Longer ones are passed as the
        // caller's buffer itself, so that buffer has to outlive the list. Free slots are skipped,
        // so a slot number need not match the entry number; listEntry records the latter for
        // ReadGroup.
        if (bytes < 5)
            v.listEntry = ncs_.NCS_SDO_Add(group.list, v.direction, v.index, v.subindex,
                                           v.direction == 1 ? ValueOf(v.buffer, bytes) : 0, bytes, 0, 0);
        else
            v.listEntry =
                ncs_.NCS_SDO_AddDomain(group.list, v.direction, v.index, v.subindex, v.buffer, bytes, 0, 7, 0);
    }
    // Prepared here, so that the executor's reads never change what the caller reads of the list.
    if (uint32_t failed = ncs_.NCS_Prepare(group.list); failed != 0) return static_cast<int32_t>(failed);
    group.marked = false;
    return 0;
}

// Runs the group's list once, stores the answers and calls the callback, on the executor thread
// for cyclic groups and on the caller's thread for a rate of 0. A nonzero channel status is
// returned at once, without a callback.
int32_t CCanOpenChannel::ReadGroup(Group& group) {
    int32_t result = Status();
    if (result != 0) return result;
    // A one-time read by a caller and a cyclic read by the executor can meet here; the lock lets
    // one list run at a time.
    std::unique_lock readLock(groupReadMutex_);
    CSDO_LIST_CMD* list = group.list;
    // Short writes send the buffer's present value, not the one it held when the list was built.
    for (const auto& v : group.variables)
        if (v.index != kFreeIndex && v.direction == 1 && v.listEntry >= 0 && TypeWordSize(v.objectType) < 5)
            PutBig32(list->request + kNcsEntriesAt + kNcsEntrySize * static_cast<uint32_t>(v.listEntry) + 9,
                     ValueOf(v.buffer, TypeWordSize(v.objectType)));
    result = static_cast<int32_t>(ncs_.NCS_Execute(list, group.executeTimeout.load()));
    // A call that went through can still leave the list with an error, which then becomes the
    // result. In that case the variables' status, length and buffers are not touched.
    if (result == 0 && !CNCS_COM::NCS_IsCorrect(list)) result = static_cast<int32_t>(CNCS_COM::NCS_GetErrorCode(list));
    if (result == 0) {
        for (auto& v : group.variables) {
            if (v.index == kFreeIndex) continue;
            uint32_t bytes = TypeWordSize(v.objectType);
            auto status = static_cast<uint32_t>(CNCS_COM::NCS_SDO_GetStatus(list, v.listEntry));
            auto returned = static_cast<uint32_t>(CNCS_COM::NCS_SDO_GetValue(list, v.listEntry));
            if (v.status) *v.status = status == kSdoSuccess ? 0 : status;
            // A failed variable reports length 0, a long one the length returned, and a short one
            // 4 whatever its own size.
            if (v.length) *v.length = status != kSdoSuccess ? 0 : bytes >= 5 ? static_cast<int>(returned) : 4;
            // Only short reads are copied. Long values were given the caller's buffer when the
            // list was built.
            if (status == kSdoSuccess && v.direction == 0 && bytes < 5 && v.buffer) {
                if (v.objectType == v.bufferType)
                    std::memcpy(v.buffer, &returned, bytes);
                else
                    ConvertValue(&returned, v.objectType, v.buffer, v.bufferType);
            }
        }
    }
    // Released first, so that the callback does not hold up other group reads.
    readLock.unlock();
    if (group.callback)
        group.callback(static_cast<uint32_t>(group.number), static_cast<uint32_t>(result), group.context);
    return result;
}

uint32_t CCanOpenChannel::ValueOf(const void* buffer, uint32_t size) {
    // Every byte of a short value is sent, three included.
    uint32_t value = 0;
    // Bytes beyond the size stay 0: the three bytes 11 22 33 give 0x00332211. A null buffer or a
    // size of 0 gives 0.
    if (buffer) std::memcpy(&value, buffer, std::min<uint32_t>(size, 4));
    return value;
}

// Carries out one transfer with a list of one entry, where direction 0 reads and 1 writes. Mode 1
// waits, translates the outcome and destroys the list. Other modes leave the list to pending_ and
// return the request number.
int32_t CCanOpenChannel::Transfer(int direction, const char* address, void* buffer, int size, int timeout, int mode,
                                  int* length) {
    if (int32_t status = Status(); status != 0) return status;
    uint32_t index = 0, subindex = 0;
    if (!ParseAddress(address, index, subindex)) return kBadAddress;
    if (size < 0) return kBadAddress;
    CSDO_LIST_CMD* list = ncs_.NCS_Create(mode == 1 ? 1 : 0);
    if (!list) return kNoCommandList;
    auto bytes = static_cast<uint32_t>(size);
    // Timeouts of 40 or less are not passed to the entry, which gets 0; the list as a whole still
    // gets any positive timeout.
    uint32_t entryTimeout = timeout > 40 ? static_cast<uint32_t>(timeout) : 0;
    if (bytes < 5)
        ncs_.NCS_SDO_Add(list, direction, index, subindex, direction == 1 ? ValueOf(buffer, bytes) : 0, bytes,
                         entryTimeout, 0);
    else
        ncs_.NCS_SDO_AddDomain(list, direction, index, subindex, buffer, bytes, entryTimeout, 7, 0);
    if (mode != 1) {
        int32_t request = ++lastRequest_;
        // Request numbers stay positive, so they cannot be mistaken for the negative error
        // results.
        if (request <= 0) request = lastRequest_ = 1;
        // Recorded before the list is started, with the time from which CheckReadWrite estimates
        // progress. From here on pending_ owns the list, which is why this branch does not destroy
        // it.
        pending_[request] = Pending{list, std::chrono::steady_clock::now()};
        ncs_.NCS_Execute(list, timeout > 0 ? static_cast<uint32_t>(timeout) : 0);
        return request;
    }
    auto result = static_cast<int32_t>(ncs_.NCS_Execute(list, timeout > 0 ? static_cast<uint32_t>(timeout) : 0));
    if (CNCS_COM::NCS_IsCorrect(list)) {
        auto status = static_cast<uint32_t>(CNCS_COM::NCS_SDO_GetStatus(list, 0));
        auto returned = static_cast<uint32_t>(CNCS_COM::NCS_SDO_GetValue(list, 0));
        if (status == kSdoSuccess) {
            result = 0;
            if (length) *length = static_cast<int>(returned);
            if (direction == 0 && bytes < 5 && buffer) std::memcpy(buffer, &returned, bytes);
        } else {
            // For an aborted transfer the entry's value holds the node's abort code, which says
            // more than the status.
            result = static_cast<int32_t>(status == kSdoAborted ? returned : status);
        }
    } else {
        auto code = static_cast<uint32_t>(CNCS_COM::NCS_GetErrorCode(list));
        // The detail goes into bits 8 to 15, where WordCode looks for it: a detail of 0x0A adds
        // 0xA00.
        if (code == kNcsCallFailed) code |= (list->errorDetail.load() & 0xFF) << 8;
        if (code != 0) result = static_cast<int32_t>(code);
    }
    ncs_.NCS_Destroy(list);
    return result;
}

// Returns the slot number, or a negative result; codes that are positive elsewhere are negated for
// that reason. The group is stopped even if the address then proves invalid, and runs again only
// after another GroupExecute.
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
    // The entry number stays -1 until BuildList assigns one.
    g->variables[slot] = Variable{-1, index, subindex, direction, buffer, objectType, bufferType, status, length};
    ++g->count;
    g->marked = true;
    return static_cast<int32_t>(slot);
}

int32_t CCanOpenChannel::VariableAdd(int32_t group, const char* address, int direction, void* buffer, int size,
                                     uint32_t* status, int* length) {
    // Without bit 31 the word is a plain byte count, and equal words on both sides make ReadGroup
    // copy the bytes unconverted.
    uint32_t word = static_cast<uint32_t>(size) & 0x7FFFFFFFu;
    return AddVariable(group, address, direction, buffer, word, word, status, length);
}

int32_t CCanOpenChannel::VariableAddValue(int32_t group, const char* address, int direction, void* buffer,
                                          uint32_t objectType, uint32_t bufferType, uint32_t* status, int* length) {
    return AddVariable(group, address, direction, buffer, objectType, bufferType, status, length);
}

// Keeps the slot's address and replaces everything else. Both type words become the plain size, so
// a conversion set up by VariableAddValue no longer applies.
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
    // The same form that ParseAddress reads: index 0x6040 and subindex 0 give "6040.0".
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
        // The slot is emptied, not erased, so the other variables keep their numbers. This relies
        // on a default Variable carrying kFreeIndex as its index.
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
    // Dropping the slots as well means that numbering starts again at 0.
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

// Reads the raw object into a scratch buffer and converts it to the caller's type after success;
// on an error the caller's buffer is left as it was.
int32_t CCanOpenChannel::ReadValue(const char* address, void* buffer, uint32_t objectType, uint32_t bufferType,
                                   int timeout, int mode, int* length) {
    if (int32_t status = Status(); status != 0) return status;
    // The value is converted from a scratch buffer that ends with this call, so only a blocking read can deliver it.
    if (mode != 1) return -3;
    uint32_t bytes = TypeWordSize(objectType);
    // Bytes that the read does not fill stay 0.
    std::vector<uint8_t> scratch(std::max<uint32_t>(bytes, 8), 0);
    int32_t result = Read(address, scratch.data(), static_cast<int>(bytes), timeout, 1, length);
    if (result == 0) ConvertValue(scratch.data(), objectType, buffer, bufferType);
    return result;
}

int32_t CCanOpenChannel::Write(const char* address, void* buffer, int size, int timeout, int mode, int* length) {
    return Transfer(1, address, buffer, size, timeout, mode, length);
}

// Polls a request started by a non-blocking transfer. A positive return means it is still running,
// and result then holds an estimate of the bytes moved. A return of 0 means it is over, and result
// holds 0 or the error code; an unknown number gives 0 with kNcsInvalid.
int32_t CCanOpenChannel::CheckReadWrite(int32_t request, uint32_t* result) {
    auto it = pending_.find(request);
    if (it == pending_.end()) {
        if (result) *result = kNcsInvalid;
        return 0;
    }
    CSDO_LIST_CMD* list = it->second.list;
    if (!CNCS_COM::NCS_IsFinished(list)) {
        if (result) {
            using namespace std::chrono;
            double elapsed =
                static_cast<double>(duration_cast<milliseconds>(steady_clock::now() - it->second.start).count());
            // The estimate comes from time alone. With 200 ms expected and 500 ms elapsed the
            // ratio is 2.5, of which 0.5 is kept, so a total of 1000 bytes shows 500. A request
            // that overruns starts again from 0 instead of passing the total. The minimum of 1
            // avoids a division by zero.
            double ratio = elapsed / std::max<uint32_t>(list->expected, 1);
            if (ratio > 1) ratio -= static_cast<double>(static_cast<uint64_t>(ratio));
            *result = static_cast<uint32_t>(ratio * (list->downloadTotal + list->uploadTotal));
        }
        // At least 1, since 0 would tell the caller that the request is over.
        return std::max(list->state.load(), 1);
    }
    if (result) {
        auto code = static_cast<uint32_t>(CNCS_COM::NCS_GetErrorCode(list));
        // A node that refused the transfer has not done it: its abort code is the outcome.
        if (code == 0) {
            auto status = static_cast<uint32_t>(CNCS_COM::NCS_SDO_GetStatus(list, 0));
            if (status != kSdoSuccess)
                code = status == kSdoAborted ? static_cast<uint32_t>(CNCS_COM::NCS_SDO_GetValue(list, 0)) : status;
        }
        *result = code;
    }
    // The outcome can be fetched once: the number is forgotten here, even when result is null.
    ncs_.NCS_Destroy(list);
    pending_.erase(it);
    return 0;
}

int32_t CCanOpenChannel::RemoteCall(int32_t function, uint16_t word16, uint32_t word32, const void* input,
                                    uint32_t inputLength, void* output, uint32_t outputLength) {
    return Session()->Call(this, 0, function, word16, word32, input, inputLength, output, outputLength, nullptr);
}

std::string CCanOpenChannel::RemoteError() { return Session()->LastError(); }

int32_t CCanOpenChannel::ServerLogin(std::string& error) {
    // Set before the login, so LibraryTable() already answers when the session is handed this
    // channel.
    libraryTable_ = kLibraryTable;
    int32_t result = Session()->Login(this);
    if (result != 0) {
        error = Session()->LastError();
        return result;
    }
    // Transfers and group reads return any nonzero status at once, so this is what opens the
    // channel for them.
    SetStatus(0);
    return 0;
}

int32_t CCanOpenChannel::ServerLogout(std::string& error) {
    // Comes first, so that new transfers are refused during the logout and also after one that
    // fails.
    SetStatus(kStatusDisconnected);
    int32_t result = Session()->Logout(this);
    if (result != 0) error = Session()->LastError();
    return result;
}

int32_t CCanOpenChannel::Login(std::string& error) { return ncs_.Login(error); }

int32_t CCanOpenChannel::Logout(std::string& error) {
    // The executor has to end before the login goes, or a cyclic read could still be using it.
    Stop(2000);
    // Without a session the channel has never been connected, and there is nothing to log out of.
    if (!Session()) return 0;
    return ncs_.Logout(error);
}

}  // namespace tavrix

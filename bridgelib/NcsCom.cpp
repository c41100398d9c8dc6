/*
 * Collects SDO transfers into one fixed big-endian request block per list and runs the lists one
 * at a time on an executor thread, through the owner's remote calls. A caller creates a list, adds
 * entries, executes it, reads entry results from the reply block and destroys it. Execution queues
 * the list and starts the thread if none runs; ProcessNCS then moves the list from state to state
 * until it is idle again. Login comes first, because it sets the node address that new lists copy
 * and measures the times behind poll sleeps and timeouts. The queue, a list's completion and the
 * thread's lifetime have separate locks.
 */
#include "bridgelib/NcsCom.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "platform/CrashHandler.h"
#include "platform/Folders.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"

namespace tavrix {

namespace {

constexpr int32_t kBadNode = 273;
constexpr uint32_t kExecutorTimer = 4096;
constexpr uint8_t kNoOutput = 0;

// Expedited entry fields.
constexpr uint32_t kFlagsAt = 0, kDirectionAt = 4, kIndexAt = 5, kSubindexAt = 7, kValueAt = 9, kSizeAt = 13,
                   kTimeoutAt = 14;
// Domain entry fields that differ.
constexpr uint32_t kModeAt = 17, kDomainTimeoutAt = 18;

using Clock = std::chrono::steady_clock;

int64_t MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// Clamps instead of wrapping: a negative estimate becomes 0, and 5,000,000,000 becomes
// 4,294,967,295.
uint32_t Saturate(int64_t value) {
    if (value < 0) return 0;
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

}  // namespace

CNCS_COM::CNCS_COM(INcsOwner* owner) : owner_(owner) {}

// The thread is stopped first, so nothing else pops the queue. Lists still queued are failed as
// timed out and their blocked callers woken, but not deleted: they belong to the caller until
// NCS_Destroy.
CNCS_COM::~CNCS_COM() {
    Stop();
    std::lock_guard lock(queueLock_);
    for (CSDO_LIST_CMD* list : queue_) {
        list->state.store(CSDO_LIST_CMD::kIdle);
        list->queued = false;
        NCS_SetError(list, kNcsTimeout, 0);
        std::lock_guard eventLock(list->eventMutex);
        list->completed = true;
        list->event.notify_all();
    }
    queue_.clear();
}

// The node address is copied in here, so a list made before NCS_NodeIdSel changes the address
// keeps the old one. Returns null when memory runs out.
CSDO_LIST_CMD* CNCS_COM::NCS_Create(int kind) {
    auto* list = new (std::nothrow) CSDO_LIST_CMD;
    if (!list) return nullptr;
    list->kind = kind;
    std::memcpy(list->request, nodeAddress_, kNcsHeaderSize);
    return list;
}

// Returns the entry's index, which the status and value getters take. A list that is full or
// already has an error also gives 0, so the error code, not the return value, tells failure from a
// first entry.
int32_t CNCS_COM::NCS_SDO_Add(CSDO_LIST_CMD* list, int direction, uint32_t index, uint32_t subindex, uint32_t value,
                              uint32_t size, uint32_t timeout, uint32_t option) {
    if (!list) return -1;
    if (list->errorCode.load() != 0) return 0;
    if (list->entryCount >= kNcsMaxEntries) {
        NCS_SetError(list, kNcsTooManyEntries, kNcsMaxEntries);
        return 0;
    }
    uint32_t i = list->entryCount;
    // The third entry (i = 2) starts at 44 + 36 * 2 = 116. Twenty-five entries end at 44 + 900 =
    // 944, exactly the block size, which is why the entry limit must hold before this write.
    uint8_t* e = list->request + kNcsEntriesAt + kNcsEntrySize * i;
    std::memset(e, 0, kNcsEntrySize);
    PutBig32(e + kFlagsAt, (option & 2) ? 2 : 0);
    e[kDirectionAt] = direction == 1 ? 1 : 0;
    PutBig16(e + kIndexAt, static_cast<uint16_t>(index));
    PutBig16(e + kSubindexAt, static_cast<uint16_t>(subindex));
    PutBig32(e + kValueAt, value);
    e[kSizeAt] = static_cast<uint8_t>(size);
    PutBig32(e + kTimeoutAt, timeout);
    // Direction -1 makes both domain copy loops, in NCS_Execute and in the finishing state, pass
    // over this entry.
    list->domains[i] = CSDO_LIST_CMD::Domain{};
    ++list->entryCount;
    // Makes the next NCS_Execute run NCS_Prepare again, since the counts, areas and times no
    // longer match the entries.
    list->marked = true;
    return static_cast<int32_t>(i);
}

// Only the pointer is stored. A download buffer is read when NCS_Execute is called and an upload
// buffer is written when the list finishes, so an upload buffer must stay valid until then.
int32_t CNCS_COM::NCS_SDO_AddDomain(CSDO_LIST_CMD* list, int direction, uint32_t index, uint32_t subindex, void* buffer,
                                    uint32_t size, uint32_t timeout, uint8_t mode, uint32_t option) {
    if (!list) return -1;
    if (list->errorCode.load() != 0) return 0;
    if (list->entryCount >= kNcsMaxEntries) {
        NCS_SetError(list, kNcsTooManyEntries, kNcsMaxEntries);
        return 0;
    }
    uint32_t i = list->entryCount;
    // Downloads and uploads each share one area, and the running total is the next entry's offset
    // in it. Two downloads of 100 and 50 bytes get offsets 0 and 100 and leave a total of 150.
    uint32_t& total = direction == 1 ? list->downloadTotal : list->uploadTotal;
    uint8_t* e = list->request + kNcsEntriesAt + kNcsEntrySize * i;
    std::memset(e, 0, kNcsEntrySize);
    // Bit 0 marks a domain entry and bit 1 carries the caller's option, so domains give 1 or 3
    // where expedited entries give 0 or 2.
    PutBig32(e + kFlagsAt, (option & 2) ? 3 : 1);
    e[kDirectionAt] = direction == 1 ? 1 : 0;
    PutBig16(e + kIndexAt, static_cast<uint16_t>(index));
    PutBig16(e + kSubindexAt, static_cast<uint16_t>(subindex));
    PutBig32(e + kValueAt, total);
    // The size takes four bytes here and one in an expedited entry, which moves the mode to 17 and
    // the timeout to 18.
    PutBig32(e + kSizeAt, size);
    e[kModeAt] = mode;
    PutBig32(e + kDomainTimeoutAt, timeout);
    list->domains[i] = CSDO_LIST_CMD::Domain{size, buffer, total, direction == 1 ? 1 : 0};
    total += size;
    ++list->entryCount;
    list->marked = true;
    return static_cast<int32_t>(i);
}

int64_t CNCS_COM::NCS_SDO_GetStatus(const CSDO_LIST_CMD* list, int32_t entry) {
    if (!list || entry < 0 || static_cast<uint32_t>(entry) >= list->entryCount) return -1;
    // The status lies 28 bytes into an entry (72 - 44) and the value follows it. For entry 24 they
    // are at 936 and 940, the last eight bytes of the block.
    uint32_t status = GetBig32(list->reply + kNcsReplyStatusAt + kNcsEntrySize * static_cast<uint32_t>(entry));
    switch (status) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 10:
    case 11: return status;
    // Any other number, such as 1 or 8, is reported as 3 so that callers see a closed set of
    // statuses.
    default: return kSdoWrongResponse;
    }
}

int64_t CNCS_COM::NCS_SDO_GetValue(const CSDO_LIST_CMD* list, int32_t entry) {
    if (!list || entry < 0 || static_cast<uint32_t>(entry) >= list->entryCount) return -1;
    // The 64-bit result keeps a value of 0xFFFFFFFF (4294967295) distinct from the -1 for a bad
    // list or entry.
    return GetBig32(list->reply + kNcsReplyStatusAt + 4 + kNcsEntrySize * static_cast<uint32_t>(entry));
}

// The first error wins: a later one leaves code and detail as they are, so a timeout that follows
// a failed call does not hide it. The status becomes failed in either case.
void CNCS_COM::NCS_SetError(CSDO_LIST_CMD* list, uint32_t code, uint32_t detail) {
    if (!list) return;
    uint32_t none = 0;
    if (list->errorCode.compare_exchange_strong(none, code)) list->errorDetail.store(detail);
    list->status.store(-1);
}

// Takes the list out of the queue, or waits until the executor has let go of it, and then frees
// it. The pointer is dead afterwards.
void CNCS_COM::NCS_Destroy(CSDO_LIST_CMD* list) {
    if (!list) return;
    {
        std::lock_guard lock(queueLock_);
        auto it = std::find(queue_.begin(), queue_.end(), list);
        if (it != queue_.end()) {
            queue_.erase(it);
            // The clamp keeps the unsigned total from wrapping, and an empty queue resets it to 0.
            queuedTime_.store(queue_.empty() ? 0 : queuedTime_.load() - std::min(queuedTime_.load(), list->expected));
        }
        list->queued = false;
    }
    // A list the executor holds is let go within its bounded remote calls.
    {
        std::unique_lock eventLock(list->eventMutex);
        // GetNextCmd pops a list and sets taken under one hold of the queue lock. After the search
        // above, the list is therefore either out of the queue for good or already seen as taken
        // here.
        list->event.wait(eventLock, [list] { return !list->taken; });
    }
    { std::lock_guard hold(list->listLock); }
    delete list;
}

// A code of 0 means the list's own error. Returns 1 when text was written.
int CNCS_COM::NCS_DecodeError(const CSDO_LIST_CMD* list, std::string& text, uint32_t code) {
    if (code == 0 && list) code = list->errorCode.load();
    switch (code) {
    case kNcsInvalid: text = strprintf("Invalid NCS identificator: code(%x08)", code); return 1;
    case kNcsNoDownloadArea: text = strprintf("No memory for Write Domain Area: code(%x08)", code); return 1;
    case kNcsNoUploadArea: text = strprintf("No memory for Read Domain Area: code(%x08)", code); return 1;
    case kNcsTimeout: text = strprintf("Timeout reached in Execute function: code(%x08)", code); return 1;
    case kNcsTooManyEntries:
        text = strprintf("Reached the maximum number of element in the NCS: code(%x08)", code);
        return 1;
    // These three connection errors leave text untouched and return 0, so the caller must supply
    // its own wording.
    case kNcsNodeOffline:
    case kNcsNetworkDown:
    case kNcsCallFailed: return 0;
    default: text = strprintf("Unknow error code: %08x", code); return 1;
    }
}

// Estimates the run time in milliseconds and plans the polling. With the default times, ten
// expedited entries give d = 50000 us and p = 45000 - 5000 = 40000, so one sleep of 40 ms;
// expected is (15000 + 16000 + 16000 + 50000) / 1000 = 97.
uint32_t CNCS_COM::NCS_CalculateExecuteTime(CSDO_LIST_CMD* list) const {
    if (!list) return 0;
    // 64-bit where large domains would overflow 32 bits; the result saturates.
    const int64_t n = list->entryCount, w = list->downloadTotal, r = list->uploadTotal;
    // The minimum of 1 keeps the division by ts below from dividing by zero.
    const int64_t tq = requestTimeUs_, tw = waitResponseTimeUs_, ts = std::max<uint32_t>(sleepTimeUs_, 1),
                  te = entryTimeUs_;
    // The node's own work: a fixed time per entry plus one millisecond for every seven domain
    // bytes.
    const int64_t d = n * te + static_cast<int64_t>(static_cast<double>(w + r) * 0.14285714285714285 * 1000.0);
    // Rounds down to whole measured sleeps and takes off a third of one, so that the first poll
    // comes slightly early rather than late. One entry gives 0 - 5000, a negative p, which lands
    // in the 10 ms case.
    const int64_t p = (d / ts) * ts - ts / 3;
    if (p < 10000) {
        list->pollSleep = 10;
        list->pollCount = 1;
    } else if (p < 500000) {
        list->pollSleep = static_cast<uint32_t>(p / 1000);
        list->pollCount = 1;
    } else {
        list->pollSleep = 500;
        // A long job is slept through in 500 ms pieces: p = 1600000 gives three of them, after
        // which the executor polls every 10 ms.
        list->pollCount = Saturate(p / 500000);
    }
    // This is 1 / 974, the data bytes of one segment frame, so bytes times this is the number of
    // frames.
    const double perByte = 0.001026694045174538;
    const int64_t expected =
        (static_cast<int64_t>(static_cast<double>(r) * perByte * static_cast<double>(tw)) + ts + tq +
         static_cast<int64_t>(static_cast<double>(w) * perByte * static_cast<double>(tw)) + tq + d) /
        1000;
    list->expected = Saturate(expected);
    return list->expected;
}

// Two seconds plus 110 percent of the estimate: 97 ms expected gives 2000 + 106 = 2106 ms. It
// reads expected, so NCS_CalculateExecuteTime has to run before it.
uint32_t CNCS_COM::NCS_CalculateTimeoutList(CSDO_LIST_CMD* list) {
    if (!list) return 0;
    list->timeout = Saturate(2000 + static_cast<int64_t>(static_cast<double>(list->expected) * 1.1));
    return list->timeout;
}

uint32_t CNCS_COM::NCS_Prepare(CSDO_LIST_CMD* list) {
    PutBig16(list->request + 32, static_cast<uint16_t>(list->entryCount));
    PutBig32(list->request + 36, list->downloadTotal);
    PutBig32(list->request + 40, list->uploadTotal);
    try {
        list->downloadArea.assign(list->downloadTotal, 0);
    } catch (const std::bad_alloc&) {
        NCS_SetError(list, kNcsNoDownloadArea, 0);
        return kNcsNoDownloadArea;
    }
    try {
        list->uploadArea.assign(list->uploadTotal, 0);
    } catch (const std::bad_alloc&) {
        NCS_SetError(list, kNcsNoUploadArea, 0);
        return kNcsNoUploadArea;
    }
    NCS_CalculateExecuteTime(list);
    NCS_CalculateTimeoutList(list);
    // Cleared only after everything succeeded. A list run again without new entries reuses its
    // areas and times.
    list->marked = false;
    return 0;
}

// A 0 return does not mean the transfers succeeded. An offline node gives 0 with the error set in
// the list, and a non-blocking list returns as soon as it is queued; the list's status and error
// code hold the outcome.
uint32_t CNCS_COM::NCS_Execute(CSDO_LIST_CMD* list, uint32_t timeout) {
    if (!list) return kNcsInvalid;
    if (!online_.load()) {
        NCS_SetError(list, kNcsNodeOffline, 0);
        return 0;
    }
    if (list->marked) {
        // An error while adding entries stops the run here. An unmarked list may still hold the
        // error of its last run, which is cleared below so that it can be run again.
        if (list->errorCode.load() != 0) return 0;
        if (uint32_t failed = NCS_Prepare(list); failed != 0) return failed;
    }
    uint32_t t = std::max(timeout, list->timeout);
    uint32_t queued = queuedTime_.load();
    // Refuses the list when the work ahead of it would outlast its whole timeout; otherwise that
    // work is added to the time allowed. With a timeout of 2106, 500 ms queued allows 2606 ms,
    // while 3000 ms queued is busy.
    if (queued > t) {
        NCS_SetError(list, kNcsNodeBusy, 0);
        return kNcsNodeBusy;
    }
    t += queued;
    list->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(t);
    // Copied on every run, so a repeated list sends what the caller's buffers hold now.
    for (uint32_t i = 0; i < list->entryCount; ++i) {
        const CSDO_LIST_CMD::Domain& d = list->domains[i];
        if (d.direction == 1 && d.bytes && d.buffer)
            std::memcpy(list->downloadArea.data() + d.offset, d.buffer, d.bytes);
    }
    list->errorCode.store(0);
    list->errorDetail.store(0);
    // The waiting state copies replies over the request, so a repeated list would otherwise start
    // with the word of its previous job.
    std::memset(list->request + 4, 0, 4);
    // Status, completion and state must all be reset before Add: a running executor may take the
    // list at once, and a later reset would wipe its result.
    list->status.store(2);
    {
        std::lock_guard eventLock(list->eventMutex);
        list->completed = false;
    }
    list->state.store(CSDO_LIST_CMD::kStart);
    Add(list);
    {
        std::lock_guard lock(controlLock_);
        if (control_.load() == -1) {
            // A thread that has ended is still joinable, and assigning over a joinable std::thread
            // terminates the program.
            if (executor_.joinable()) executor_.join();
            control_.store(0);
            executor_ = std::thread(platform::withCrashStack([this] { ExecutorThread(); }));
        }
    }
    if (list->kind != 1) return 0;
    bool timedOut = false;
    {
        std::unique_lock eventLock(list->eventMutex);
        if (!list->event.wait_for(eventLock, std::chrono::milliseconds(t), [list] { return list->completed; })) {
            timedOut = true;
            // The executor steps a list only while its state is not idle, so this asks it to stop.
            // The second wait gives the remote call in progress time to return.
            list->state.store(CSDO_LIST_CMD::kIdle);
            list->event.wait_for(eventLock, std::chrono::milliseconds(t), [list] { return list->completed; });
        }
    }
    { std::lock_guard hold(list->listLock); }
    if (timedOut) {
        NCS_SetError(list, kNcsTimeout, 0);
        return kNcsTimeout;
    }
    return 0;
}

void CNCS_COM::SetQueueEvent() {
    {
        std::lock_guard lock(queueEventMutex_);
        queueEventSet_ = true;
    }
    queueEvent_.notify_all();
}

// The flag is not cleared here but in GetNextCmd when the queue is empty, so while lists remain
// the executor goes from one to the next without waiting.
void CNCS_COM::WaitQueue(uint32_t milliseconds) {
    std::unique_lock lock(queueEventMutex_);
    queueEvent_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return queueEventSet_; });
}

void CNCS_COM::Add(CSDO_LIST_CMD* list) {
    {
        std::lock_guard lock(queueLock_);
        queue_.push_back(list);
        list->queued = true;
        queuedTime_.store(queuedTime_.load() + list->expected);
    }
    // Raised after the push and outside the queue lock. GetNextCmd clears the flag under that
    // lock, so it cannot erase the signal for a list it did not see.
    SetQueueEvent();
}

CSDO_LIST_CMD* CNCS_COM::GetNextCmd() {
    std::lock_guard lock(queueLock_);
    if (queue_.empty()) {
        std::lock_guard eventLock(queueEventMutex_);
        queueEventSet_ = false;
        return nullptr;
    }
    CSDO_LIST_CMD* list = queue_.front();
    queue_.pop_front();
    list->queued = false;
    std::lock_guard eventLock(list->eventMutex);
    // Set while the queue lock is still held, so NCS_Destroy cannot find the list neither queued
    // nor taken.
    list->taken = true;
    return list;
}

void CNCS_COM::CmdExecuted(CSDO_LIST_CMD* list) {
    // Stopped before it finished: it did not run to the end.
    if (list->status.load() == 2) NCS_SetError(list, kNcsTimeout, 0);
    if (list->errorCode.load() != 0) ++failedLists_;
    {
        std::lock_guard lock(queueLock_);
        uint32_t queued = queuedTime_.load();
        // The time is given back only now, so a running list still counts as work ahead for
        // NCS_Execute. With 300 queued and 97 expected, 203 remains.
        queuedTime_.store(queue_.empty() ? 0 : queued - std::min(queued, list->expected));
    }
    std::lock_guard eventLock(list->eventMutex);
    list->state.store(CSDO_LIST_CMD::kIdle);
    list->completed = true;
    list->taken = false;
    // Notified under the lock: a waiter in NCS_Destroy goes on to delete the list, and it cannot
    // do so before this guard is released.
    list->event.notify_all();
}

// control_ steers the thread: 0 runs, 1 finishes the current list and ends, 2 also abandons the
// current list at its next check, and -1 means that no thread is running.
void CNCS_COM::ExecutorThread() {
    while (control_.load() == 0) {
        WaitQueue(50);
        if (control_.load() != 0) break;
        CSDO_LIST_CMD* list = GetNextCmd();
        if (!list) continue;
        {
            std::lock_guard hold(list->listLock);
            uint32_t polls = 0;
            while (list->state.load() != CSDO_LIST_CMD::kIdle && (control_.load() == 0 || control_.load() == 1)) {
                if (std::chrono::steady_clock::now() >= list->deadline) {
                    NCS_SetError(list, kNcsTimeout, 0);
                    list->state.store(CSDO_LIST_CMD::kIdle);
                    break;
                }
                ProcessNCS(list);
                if (list->state.load() == CSDO_LIST_CMD::kWaiting) {
                    // The planned sleeps come first, then short ones. With a plan of one 40 ms
                    // sleep, the polls follow after 40, 10, 10 ms and so on.
                    uint32_t sleep = polls < list->pollCount ? list->pollSleep : 10;
                    ++polls;
                    // The stop request cuts a long poll sleep short.
                    std::unique_lock lock(controlLock_);
                    controlChanged_.wait_for(lock, std::chrono::milliseconds(sleep),
                                             [this] { return control_.load() == 2; });
                }
            }
        }
        CmdExecuted(list);
    }
    // Set under the lock, so the wait in Stop cannot miss it, and whoever reads -1 under the lock
    // has only a brief join ahead.
    std::lock_guard lock(controlLock_);
    control_.store(-1);
    controlChanged_.notify_all();
}

// Asks in two steps of up to two seconds each: first let the current list finish, then drop it.
// Lists still queued stay there, and the next NCS_Execute starts a thread that takes them up.
void CNCS_COM::Stop() {
    std::unique_lock lock(controlLock_);
    if (!executor_.joinable()) return;
    for (int step : {1, 2}) {
        if (control_.load() == -1) break;
        control_.store(step);
        controlChanged_.notify_all();
        SetQueueEvent();
        controlChanged_.wait_for(lock, std::chrono::milliseconds(2000), [this] { return control_.load() == -1; });
    }
    // No thread can be killed safely: its remote calls are bounded, so it ends and is joined.
    std::thread executor = std::move(executor_);
    // The executor takes this lock for its last step, so joining while holding it would deadlock.
    lock.unlock();
    executor.join();
    lock.lock();
    control_.store(-1);
}

uint32_t CNCS_COM::ChkEthError(CSDO_LIST_CMD* list, int32_t call) {
    if (call == 0) return 0;
    // The list's code says only that the call failed; the call's own code is kept as the detail.
    NCS_SetError(list, kNcsCallFailed, static_cast<uint32_t>(call));
    return kNcsCallFailed;
}

// The status word is at byte 12 of a block reply. Two server codes are mapped to the list's own
// codes, and any other nonzero status is passed on unchanged.
uint32_t CNCS_COM::ChkFrameError(CSDO_LIST_CMD* list) {
    uint32_t status = GetBig32(list->reply + 12);
    if (status == 0) return 0;
    uint32_t code = status == kNcsReplyNetworkDown   ? kNcsNetworkDown
                    : status == kNcsReplyNodeOffline ? kNcsNodeOffline
                                                     : status;
    NCS_SetError(list, code, 0);
    return code;
}

// Reports only whether the call itself worked. The status word inside a block reply is a separate
// check, made by the caller with ChkFrameError.
bool CNCS_COM::Exchange(CSDO_LIST_CMD* list, const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                        uint32_t replyLength) {
    int32_t call = owner_->RemoteCall(kNcsCommand, 0, 16, request, requestLength, reply, replyLength);
    return ChkEthError(list, call) == 0;
}

// Does one step, with at most one remote call, and leaves the next state in the list. In a reply,
// word 4 is zero once the job is done, and word 8 names the phase the server is in.
void CNCS_COM::ProcessNCS(CSDO_LIST_CMD* list) {
    uint8_t frame[kNcsFrameSize];
    uint8_t answer[kNcsFrameSize];
    switch (list->state.load()) {
    case CSDO_LIST_CMD::kStart:
        list->downloadOffset = list->uploadOffset = 0;
        if (!Exchange(list, list->request, kNcsBlockSize, list->reply, kNcsBlockSize) || ChkFrameError(list)) {
            list->state.store(CSDO_LIST_CMD::kIdle);
        } else if (GetBig32(list->reply + 4) == 0) {
            list->state.store(CSDO_LIST_CMD::kFinishing);
        } else if (list->downloadTotal == 0) {
            list->state.store(CSDO_LIST_CMD::kWaiting);
        } else if (GetBig32(list->reply + 8) == kNcsPhaseDownload) {
            list->state.store(CSDO_LIST_CMD::kSending);
        } else {
            list->state.store(CSDO_LIST_CMD::kWaiting);
        }
        break;
    case CSDO_LIST_CMD::kSending: {
        uint32_t left = list->downloadTotal - std::min(list->downloadOffset, list->downloadTotal);
        // A download of 2000 bytes goes out as 974, 974 and 52 at offsets 0, 974 and 1948, with
        // the last flag on the third. Exactly 974 bytes make a single segment that is also the
        // last.
        uint32_t chunk = std::min(left, kNcsSegmentData);
        bool last = chunk == left;
        std::memset(frame, 0, sizeof frame);
        // The header comes from the last block reply, not from the request.
        std::memcpy(frame, list->reply, kNcsHeaderSize);
        PutBig32(frame + 28, list->downloadOffset);
        PutBig32(frame + 32, chunk);
        frame[36] = last ? 1 : 0;
        if (chunk) std::memcpy(frame + kNcsSegmentDataAt, list->downloadArea.data() + list->downloadOffset, chunk);
        if (!Exchange(list, frame, kNcsFrameSize, answer, kNcsFrameSize)) {
            list->state.store(CSDO_LIST_CMD::kIdle);
            break;
        }
        list->downloadOffset += chunk;
        if (last) list->state.store(CSDO_LIST_CMD::kWaiting);
        break;
    }
    case CSDO_LIST_CMD::kWaiting:
        // A poll sends the previous reply back as the new request, so both blocks change on every
        // round.
        std::memcpy(list->request, list->reply, kNcsBlockSize);
        if (!Exchange(list, list->request, kNcsBlockSize, list->reply, kNcsBlockSize) || ChkFrameError(list)) {
            list->state.store(CSDO_LIST_CMD::kIdle);
        } else if (GetBig32(list->reply + 4) == 0) {
            list->state.store(CSDO_LIST_CMD::kFinishing);
        } else if (list->uploadTotal != 0 && GetBig32(list->reply + 8) == kNcsPhaseUpload) {
            list->state.store(CSDO_LIST_CMD::kReceiving);
        }
        break;
    case CSDO_LIST_CMD::kReceiving: {
        std::memset(frame, 0, sizeof frame);
        std::memcpy(frame, list->reply, kNcsHeaderSize);
        if (!Exchange(list, frame, kNcsFrameSize, answer, kNcsFrameSize)) {
            list->state.store(CSDO_LIST_CMD::kIdle);
            break;
        }
        if (GetBig32(answer + 4) == 0) {
            list->state.store(CSDO_LIST_CMD::kFinishing);
            break;
        }
        uint32_t chunk = GetBig32(answer + 32);
        // The server's length is checked against the frame and the area the list asked for.
        if (chunk > kNcsSegmentData || chunk > list->uploadTotal - list->uploadOffset) {
            NCS_SetError(list, kNcsUploadOverrun, chunk);
            list->state.store(CSDO_LIST_CMD::kIdle);
            break;
        }
        if (chunk) std::memcpy(list->uploadArea.data() + list->uploadOffset, answer + kNcsSegmentDataAt, chunk);
        // The check above keeps this at or below uploadTotal, which the subtraction there relies
        // on next time. An upload of 1000 bytes arrives as 974 and 26.
        list->uploadOffset += chunk;
        if (answer[36] == 1) {
            // After the last segment its header replaces the one in the reply, so the next poll
            // continues from it.
            std::memcpy(list->reply, answer, kNcsHeaderSize);
            list->state.store(CSDO_LIST_CMD::kWaiting);
        }
        break;
    }
    case CSDO_LIST_CMD::kFinishing:
        for (uint32_t i = 0; i < list->entryCount; ++i) {
            const CSDO_LIST_CMD::Domain& d = list->domains[i];
            // Only an entry the node served has data in the upload area; the others keep the caller's.
            if (d.direction == 0 && d.bytes && d.buffer && d.offset + d.bytes <= list->uploadArea.size() &&
                NCS_SDO_GetStatus(list, static_cast<int32_t>(i)) == kSdoSuccess)
                std::memcpy(d.buffer, list->uploadArea.data() + d.offset, d.bytes);
        }
        // Set after the copies, so a caller who polls a non-blocking list finds its buffers filled
        // once the status is 1.
        list->status.store(1);
        list->state.store(CSDO_LIST_CMD::kIdle);
        break;
    default: break;
    }
}

void CNCS_COM::NCS_NodeIdSel(int32_t node, int32_t net) {
    nodeId_ = node;
    // A net of -1 keeps the current one, so the node can be changed alone.
    if (static_cast<uint32_t>(net) != 0xFFFFFFFFu) net_ = net;
    PutBig16(nodeAddress_, static_cast<uint16_t>(net_));
    PutBig16(nodeAddress_ + 2, static_cast<uint16_t>(nodeId_));
    std::memset(nodeAddress_ + 12, 0, 4);
}

// The steps build on each other: server session, active net, node connection, link state, then
// version and timing. The last two cannot fail the login; without them the earlier or default
// times stay in use.
int32_t CNCS_COM::Login(std::string& error) {
    if (nodeId_ < 1 || nodeId_ > 127) {
        error = strprintf("the node id %d is outside 1 to 127", nodeId_);
        return kBadNode;
    }
    NCS_NodeIdSel(nodeId_, net_);
    int32_t result = owner_->ServerLogin(error);
    if (result != 0) {
        std::string ignored;
        Logout(ignored);
        return result;
    }
    loginFlags_ |= 1;
    // A failed step logs out again, so that a later connect does not find a half-made login.
    auto fail = [&](int32_t code, const char* what) {
        // Read before Logout, whose own remote calls would otherwise come between the failure and
        // its text.
        std::string why = owner_->RemoteError(), ignored;
        Logout(ignored);
        error = strprintf("%s failed: %s", what, why.c_str());
        return code;
    };
    uint8_t input[44] = {}, output[44] = {};
    std::memcpy(input, nodeAddress_, kNcsHeaderSize);
    if (owner_->RemoteCall(kChkActiveNet, 0, 16, input, 44, output, 44) != 0) return fail(kBadNode, "ChkActiveNet");
    if (GetBig16(output + 30) == 0) {
        std::string ignored;
        Logout(ignored);
        error = strprintf("the CANopen net %d is not active", net_);
        return 1;
    }
    if (owner_->RemoteCall(kConnectNodeID, 0, 16, input, 36, output, 36) != 0) return fail(kBadNode, "ConnectNodeID");
    online_.store(true);
    // This bit makes Logout disconnect the node, so it is set only once ConnectNodeID has
    // succeeded.
    loginFlags_ |= 2;
    if (owner_->RemoteCall(kNodeLinkState, 8, 16, input, 40, output, 40) != 0) return fail(kBadNode, "NodeLinkState");
    ReadLibVersion();
    TestNodeTime();
    return 0;
}

int32_t CNCS_COM::Logout(std::string& error) {
    // The executor has to end first, or a list could still be making calls while the node is
    // disconnected.
    Stop();
    if (loginFlags_ & 2) owner_->RemoteCall(kDisconnectNodeID, 99, 0, nodeAddress_, kNcsHeaderSize, nullptr, kNoOutput);
    online_.store(false);
    loginFlags_ = 0;
    return owner_->ServerLogout(error);
}

uint16_t CNCS_COM::ReadLibVersion() {
    uint8_t input[4] = {}, output[4] = {};
    if (owner_->RemoteCall(kRequestLibInfo, 0, 16, input, 4, output, 4) == 0) {
        libraryVersion_ = GetBig16(output + 2);
        // Version 23 gets 10 ms per entry and version 24 gets 5 ms, which feeds the estimates of
        // lists prepared later. A failed call changes nothing.
        entryTimeUs_ = libraryVersion_ < 24 ? 10000 : 5000;
    }
    return libraryVersion_;
}

// Times five reads of object 0x1000 by calling the server directly, without queue or executor. The
// averages replace the old times only if all five passes succeed; otherwise the error goes to
// timingResult_.
void CNCS_COM::TestNodeTime() {
    CSDO_LIST_CMD* list = NCS_Create(1);
    if (!list) return;
    NCS_SDO_Add(list, 0, 0x1000, 0, 0, 4, 0, 0);
    NCS_Prepare(list);
    int64_t request = 0, wait = 0, sleep = 0;
    // Frees the list when it returns true, so the caller must return at once.
    auto failed = [&](int32_t call) {
        uint32_t code = call != 0 ? static_cast<uint32_t>(call) : ChkFrameError(list);
        if (code == 0) return false;
        timingResult_.store(static_cast<int32_t>(code));
        delete list;
        return true;
    };
    for (int pass = 0; pass < 5; ++pass) {
        list->errorCode.store(0);
        std::memset(list->request + 4, 0, 4);
        auto start = Clock::now();
        int32_t call = owner_->RemoteCall(kNcsCommand, 0, 16, list->request, kNcsBlockSize, list->reply, kNcsBlockSize);
        request += MicrosecondsSince(start);
        if (failed(call)) return;
        start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sleep += MicrosecondsSince(start);
        int64_t last = 0;
        // The limit of 1000 polls keeps a job that never finishes from holding up the login. Only
        // the last poll of a pass is counted, and a pass that needs none adds 0.
        for (int polls = 0; GetBig32(list->reply + 4) != 0 && polls < 1000; ++polls) {
            std::memcpy(list->request, list->reply, kNcsBlockSize);
            start = Clock::now();
            call = owner_->RemoteCall(kNcsCommand, 0, 16, list->request, kNcsBlockSize, list->reply, kNcsBlockSize);
            last = MicrosecondsSince(start);
            if (failed(call)) return;
        }
        wait += last;
    }
    delete list;
    timingResult_.store(0);
    requestTimeUs_ = static_cast<uint32_t>(request / 5);
    waitResponseTimeUs_ = static_cast<uint32_t>(wait / 5);
    sleepTimeUs_ = static_cast<uint32_t>(sleep / 5);
    // In the user's own data folder, replaced whole, never half-written.
    char date[64] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::string text = strprintf("%s Node time results:\r\nRequest: %d\r\nWaitResponse: %d\r\nSleep10: %d\r\n", date,
                                 requestTimeUs_, waitResponseTimeUs_, sleepTimeUs_);
    platform::writeFileAtomically(platform::userDataFolder() / "Tavrix.txt", text);
}

void CNCS_COM::CallBack(uint32_t event, uint32_t code, uint32_t, const uint8_t* data, uint32_t dataLength) {
    if (event == 24) {
        // The flags are cleared before stopping, so new lists are refused and a later Logout sends
        // no disconnect to the node.
        online_.store(false);
        loginFlags_ = 0;
        Stop();
        return;
    }
    // Code 8 is the number that Login and OnTimer pass with their link state calls. The length of
    // 38 covers the last word read, at byte 36.
    if (event == 0 && code == 8 && online_.load() && data && dataLength >= 38 && GetBig16(data + 12) == 0) {
        if (GetBig16(data + 32) != 0 || GetBig16(data + 36) != 0) {
            online_.store(false);
            // Logout joins the executor and makes remote calls, so the callback only raises a flag
            // and OnTimer does the work.
            logoutPending_.store(true);
        } else {
            linkCheckPending_.store(true);
        }
    }
}

void CNCS_COM::OnTimer(uint32_t timer) {
    if (timer != kExecutorTimer) return;
    if (logoutPending_.exchange(false)) {
        std::string ignored;
        Logout(ignored);
    }
    // A logout just above has already cleared online_, so a pending link check is then dropped.
    if (linkCheckPending_.exchange(false) && online_.load()) {
        uint8_t input[40] = {};
        std::memcpy(input, nodeAddress_, kNcsHeaderSize);
        owner_->RemoteCall(kNodeLinkState, 8, 0, input, 40, nullptr, 0);
    }
}

}  // namespace tavrix

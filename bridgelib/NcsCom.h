#pragma once
// The SDO command executor of one CANopen node: lists of uploads and downloads, queued and run on an
// executor thread through the server library's command function, short values in the command block
// and domains in segment frames.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrix {

// Results of command lists.
constexpr uint32_t kNcsInvalid = 0x120000;
constexpr uint32_t kNcsNoDownloadArea = 0x120001;
constexpr uint32_t kNcsNoUploadArea = 0x120002;
constexpr uint32_t kNcsTimeout = 0x120003;
constexpr uint32_t kNcsTooManyEntries = 0x120004;
constexpr uint32_t kNcsNodeOffline = 0x120005;
constexpr uint32_t kNcsNetworkDown = 0x120006;
constexpr uint32_t kNcsCallFailed = 0x120007;
constexpr uint32_t kNcsNodeBusy = 0x120008;
// The server sent more upload data than the list asked for.
constexpr uint32_t kNcsUploadOverrun = 0x120009;

// Entry statuses of a reply.
constexpr uint32_t kSdoSuccess = 2;
constexpr uint32_t kSdoWrongResponse = 3;
constexpr uint32_t kSdoAborted = 5;

// Sizes of the blocks exchanged with the server library.
constexpr uint32_t kNcsBlockSize = 944;
constexpr uint32_t kNcsFrameSize = 1016;
constexpr uint32_t kNcsHeaderSize = 28;
constexpr uint32_t kNcsEntriesAt = 44;
constexpr uint32_t kNcsEntrySize = 36;
constexpr uint32_t kNcsReplyStatusAt = 72;
constexpr uint32_t kNcsMaxEntries = 25;
constexpr uint32_t kNcsSegmentData = 974;
constexpr uint32_t kNcsSegmentDataAt = 40;
// Phase words of a reply.
constexpr uint32_t kNcsPhaseDownload = 257;
constexpr uint32_t kNcsPhaseUpload = 259;
// Reply statuses of the server.
constexpr uint32_t kNcsReplyNetworkDown = 0x02090008;
constexpr uint32_t kNcsReplyNodeOffline = 0x02090009;

// Numbers of the server library's functions in remote calls, the order of the login's table.
enum NodeFunction : int32_t {
    kConnectNodeID = 0,
    kDisconnectNodeID = 1,
    kNodeLinkState = 2,
    kChkActiveNet = 3,
    kNcsCommand = 4,
    kGuidCode = 5,
    kRequestLibInfo = 6,
};

// Big-endian fields of the blocks, read and written byte by byte.
inline void PutBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline uint16_t GetBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void PutBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint32_t GetBig32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// What the executor needs of its channel: the server login and the remote calls of its session.
class INcsOwner {
public:
    // 0 on success (the channel's status becomes 0), else the client library's code.
    virtual int32_t ServerLogin(std::string& error) = 0;
    // The channel's status becomes "disconnected"; a failure is the client library's code.
    virtual int32_t ServerLogout(std::string& error) = 0;
    virtual int32_t RemoteCall(int32_t function, uint16_t word16, uint32_t word32, const void* input,
                               uint32_t inputLength, void* output, uint32_t outputLength) = 0;
    virtual std::string RemoteError() = 0;

protected:
    ~INcsOwner() = default;
};

class CNCS_COM;

// One list of SDO transfers.
class CSDO_LIST_CMD {
public:
    virtual ~CSDO_LIST_CMD() = default;

    enum State { kIdle = 0, kStart = 1, kSending = 2, kWaiting = 3, kReceiving = 5, kFinishing = 6 };
    struct Domain {
        uint32_t bytes = 0;
        void* buffer = nullptr;
        uint32_t offset = 0;
        int direction = -1;  // -1: an expedited entry
    };

    // Completion: set by the executor, taken by the blocking caller.
    std::mutex eventMutex;
    std::condition_variable event;
    bool completed = false;
    std::mutex listLock;
    std::atomic<int> state{kIdle};
    uint32_t timeout = 2000, expected = 1000, pollSleep = 10, pollCount = 1;
    uint32_t entryCount = 0;
    uint32_t downloadTotal = 0, downloadOffset = 0;
    std::vector<uint8_t> downloadArea;
    uint32_t uploadTotal = 0, uploadOffset = 0;
    std::vector<uint8_t> uploadArea;
    Domain domains[kNcsMaxEntries];
    std::atomic<uint32_t> errorCode{0}, errorDetail{0};
    std::atomic<int> status{2};  // 2 pending, 1 executed, -1 failed
    // Past this the executor ends the list as timed out: nobody waits on a job, so without it a
    // server that never finishes one would hold the executor and every later list.
    std::chrono::steady_clock::time_point deadline{};
    int kind = 1;  // 1 blocking, 0 non-blocking
    uint8_t request[kNcsBlockSize] = {};
    uint8_t reply[kNcsBlockSize] = {};
    bool marked = false;
    bool queued = false;  // under the executor's queue lock
    bool taken = false;   // held by the executor; under the completion lock
};

class CNCS_COM {
public:
    explicit CNCS_COM(INcsOwner* owner);
    virtual ~CNCS_COM();
    CNCS_COM(const CNCS_COM&) = delete;
    CNCS_COM& operator=(const CNCS_COM&) = delete;

    // Lists.
    CSDO_LIST_CMD* NCS_Create(int kind);
    int32_t NCS_SDO_Add(CSDO_LIST_CMD* list, int direction, uint32_t index, uint32_t subindex, uint32_t value,
                        uint32_t size, uint32_t timeout, uint32_t option);
    int32_t NCS_SDO_AddDomain(CSDO_LIST_CMD* list, int direction, uint32_t index, uint32_t subindex, void* buffer,
                              uint32_t size, uint32_t timeout, uint8_t mode, uint32_t option);
    uint32_t NCS_Execute(CSDO_LIST_CMD* list, uint32_t timeout);
    // Writes the counts into the request block, allocates the areas and computes the times.
    uint32_t NCS_Prepare(CSDO_LIST_CMD* list);
    static int32_t NCS_GetStatus(const CSDO_LIST_CMD* list) { return list ? list->status.load() : -1; }
    static int64_t NCS_GetErrorCode(const CSDO_LIST_CMD* list) { return list ? list->errorCode.load() : -1; }
    static bool NCS_IsFinished(const CSDO_LIST_CMD* list) { return list && list->status.load() != 2; }
    static bool NCS_IsCorrect(const CSDO_LIST_CMD* list) {
        return list && list->status.load() == 1 && list->errorCode.load() == 0;
    }
    static int64_t NCS_SDO_GetStatus(const CSDO_LIST_CMD* list, int32_t entry);
    static bool NCS_SDO_IsCorrect(const CSDO_LIST_CMD* list, int32_t entry) {
        return NCS_SDO_GetStatus(list, entry) == kSdoSuccess;
    }
    static bool NCS_SDO_IsAbort(const CSDO_LIST_CMD* list, int32_t entry) {
        return NCS_SDO_GetStatus(list, entry) == kSdoAborted;
    }
    static int64_t NCS_SDO_GetValue(const CSDO_LIST_CMD* list, int32_t entry);
    static void NCS_SetError(CSDO_LIST_CMD* list, uint32_t code, uint32_t detail);
    void NCS_Destroy(CSDO_LIST_CMD* list);
    static int NCS_DecodeError(const CSDO_LIST_CMD* list, std::string& text, uint32_t code);
    uint32_t NCS_CalculateExecuteTime(CSDO_LIST_CMD* list) const;
    static uint32_t NCS_CalculateTimeoutList(CSDO_LIST_CMD* list);

    // Connection.
    int32_t Login(std::string& error);
    int32_t Logout(std::string& error);
    void NCS_NodeIdSel(int32_t node, int32_t net);
    void SetOnLineStatus(bool online) { online_.store(online); }
    bool OnLine() const { return online_.load(); }
    void CallBack(uint32_t event, uint32_t code, uint32_t number, const uint8_t* data, uint32_t dataLength);
    void OnTimer(uint32_t timer);
    void ResetErrorCount() { failedLists_.store(0); }
    uint32_t GetErrorCount() const { return failedLists_.load(); }
    void Stop();

    int32_t TimingResult() const { return timingResult_.load(); }
    uint16_t LibraryVersion() const { return libraryVersion_; }
    uint32_t EntryTimeUs() const { return entryTimeUs_; }
    int32_t NodeId() const { return nodeId_; }
    int32_t Net() const { return net_; }

    // One step of a list by its processing state; the executor's, and the fuzz harness's.
    void ProcessNCS(CSDO_LIST_CMD* list);

protected:
    uint16_t ReadLibVersion();
    void TestNodeTime();

private:
    void Add(CSDO_LIST_CMD* list);
    CSDO_LIST_CMD* GetNextCmd();
    void CmdExecuted(CSDO_LIST_CMD* list);
    void ExecutorThread();
    uint32_t ChkEthError(CSDO_LIST_CMD* list, int32_t call);
    uint32_t ChkFrameError(CSDO_LIST_CMD* list);
    bool Exchange(CSDO_LIST_CMD* list, const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                  uint32_t replyLength);
    void WaitQueue(uint32_t milliseconds);
    void SetQueueEvent();

    std::atomic<uint32_t> queuedTime_{0};
    int32_t net_ = 0;
    int32_t nodeId_ = 1;
    std::atomic<bool> logoutPending_{false}, linkCheckPending_{false};
    std::atomic<bool> online_{false};
    uint32_t loginFlags_ = 0;
    uint8_t nodeAddress_[kNcsHeaderSize] = {};
    INcsOwner* owner_;
    std::atomic<int> control_{-1};
    std::atomic<int32_t> timingResult_{0};
    std::atomic<uint32_t> failedLists_{0};
    uint32_t requestTimeUs_ = 16000, waitResponseTimeUs_ = 16000, sleepTimeUs_ = 15000, entryTimeUs_ = 5000;
    uint16_t libraryVersion_ = 0;
    std::thread executor_;
    std::deque<CSDO_LIST_CMD*> queue_;
    std::mutex queueLock_;
    std::mutex controlLock_;
    std::condition_variable controlChanged_;
    std::mutex queueEventMutex_;
    std::condition_variable queueEvent_;
    bool queueEventSet_ = false;
};

}  // namespace tavrix

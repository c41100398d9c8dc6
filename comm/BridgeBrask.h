#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/Cmd.h"
#include "comm/CmdList.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Messages.h"
#include "platform/TcpClient.h"

// Result codes of a bridge connection, with their texts (an empty text: the last error text).
#define BRIDGE_RESULT_CODES(X)                                                               \
    X(kBridgeOk, 0, "-")                                                                     \
    X(kBridgeWrongData, 102, "Wrong data received")                                          \
    X(kBridgeResponseTimeout, 4370, "Timeout waiting message response")                      \
    X(kBridgeExecutionTimeout, 4371, "Timeout waiting message execution")                    \
    X(kBridgeChannelBusy, 4372, "Channel busy")                                              \
    X(kBridgeNotConnected, 4373, "Not connected")                                            \
    X(kBridgeGroupNotExist, 4374, "Group not exist")                                         \
    X(kBridgeMessageTooLong, 4375, "Request or response message is too long for the bridge") \
    X(kBridgeTooManyClients, 4376, "")                                                       \
    X(kBridgeLinkLost, 65535, "")

enum BridgeResult : uint32_t {
#define X(name, code, text) name = code,
    BRIDGE_RESULT_CODES(X)
#undef X
};

// The bridge's own errors (signed) and the CANopen SDO abort codes (unsigned) that have texts.
enum BridgeError : int32_t {
#define BRIDGE_ERROR(name, code, text) kBridgeError##name = code,
#include "comm/BridgeErrors.def"
#undef BRIDGE_ERROR
};
enum SdoAbort : uint32_t {
#define SDO_ABORT(name, code, text) kSdoAbort##name = code,
#include "comm/SdoAborts.def"
#undef SDO_ABORT
};

// One client connection to a fieldbus bridge on TCP port 4560: the handshake, one exchange of a
// command list at a time through the connection's receive thread, keep-alive pings, the abort of
// late exchanges, the log stream, the trace, and the command groups with their cyclic timer thread.
class CBridgeBrask {
public:
    static constexpr uint16_t kPort = 4560;
    // Device constants: the maker's vendor identity (sent in the handshake, required of bridges and
    // devices) and the id of the maker's bridge application (required in the handshake reply).
    static constexpr uint16_t kVendorIdentity = 0x01A5;
    static constexpr uint16_t kBridgeApplicationId = 0x0B52;
    static constexpr uint32_t kChannelLockMs = 5000;
    static constexpr int kSilencePasses = 250;

    explicit CBridgeBrask(platform::Clock& clock = platform::SystemClock());
    virtual ~CBridgeBrask();
    CBridgeBrask(const CBridgeBrask&) = delete;
    CBridgeBrask& operator=(const CBridgeBrask&) = delete;

    bool Connect(const std::string& host);
    void Disconnect();
    bool IsConnected() const { return socket_.isOpen(); }
    uint32_t ExecuteList(CCmdList* list);
    bool SendPing(uint16_t sequence);
    // The abort record (sequence 0) a transfer sends directly on the socket.
    bool SendAbort();

    std::string ResultText() const;
    static std::string ErrorText(uint32_t code);
    std::string GetVersionText() const;

    // Log stream of the bridge into "bridgelog.txt" in the temporary folder, at the stored level
    // (sent as the stream's first byte).
    bool ConnectLog();
    uint8_t LogLevel() const { return logLevel_.load(); }
    void SetLogLevel(uint8_t level) { logLevel_ = level; }
    void DisconnectLog();
    void CloseLogSocket();
    static std::string LogFilePath();

    // Trace for the communication-status window.
    void SetTrace(bool on);
    bool TraceOn() const { return traceOn_.load(); }
    void Trace(const std::string& text);
    void TraceResult();
    std::string TraceText() const;
    void SetTraceText(std::string text);
    bool TakeTraceChanged() { return traceChanged_.exchange(0) != 0; }
    void SetTraceOrigin();
    // Starts a trace that is not running yet: the buffer emptied and reserved for `reserve`
    // characters, the start time taken, the header put first (an empty header leaves the new-text
    // flag down). False, and nothing touched, when a trace runs already.
    bool BeginTrace(size_t reserve, const std::string& header);
    // Stops the trace and empties its buffer.
    void EndTrace();
    // The characters the running trace's buffer was reserved for (0 when none was started).
    size_t TraceReserve() const;

    // Groups.
    int CreateGroup(platform::WindowHandle window = {}, platform::UINT message = 0);
    void DestroyGroup(int group);
    void DestroyAllGroups();
    void ClearGroup(int group);
    uint32_t ExecuteGroup(int group, uint32_t timeoutMs, uint32_t rateMs);
    bool PauseCyclic(uint32_t waitMs);
    void ResumeCyclic();
    void DumpStatus(FILE* file);
    std::string StatusText();
    // Adds a command to a group's list (ownership passes); 4374 for an invalid group (the command is
    // deleted), else 0 with the list's time-out raised for data transfers.
    uint32_t AddToGroup(int group, CCmd* command, uint32_t dataLength = 0, bool etherCat = true,
                        uint32_t* commandId = nullptr);
    // Deletes one command of a group, the group taken out of the cycle meanwhile.
    bool RemoveFromGroup(int group, uint32_t commandId);
    // The live list of a group; for a caller that owns the group and does not run it cyclically.
    CCmdList* GroupList(int group);

    uint32_t AddReadEth(int group, uint16_t index, uint8_t subindex, void* buffer, uint32_t* result, uint32_t* length);
    uint32_t AddReadEthSized(int group, uint16_t index, uint8_t subindex, void* buffer, uint32_t* result,
                             uint32_t length);
    uint32_t AddRead4Eth(int group, uint16_t index, uint8_t subindex, uint32_t* value, uint32_t* result,
                         uint8_t* length, bool isSigned, CBridgeNotify* notify);
    uint32_t AddWrite4Eth(int group, uint16_t index, uint8_t subindex, uint32_t value, uint32_t* result);
    uint32_t AddEthGetSlaveState(int group, uint16_t* state, uint32_t* result);
    uint32_t AddCanGetSlaveState(int group, uint16_t* state, uint32_t* result);
    uint32_t AddReadCan(int group, uint16_t index, uint8_t subindex, void* buffer, uint32_t* result, uint32_t* length);
    uint32_t AddRead4Can(int group, uint16_t index, uint8_t subindex, uint32_t* value, uint32_t* result,
                         uint8_t* length, bool isSigned, CBridgeNotify* notify);
    uint32_t AddWrite4Can(int group, uint16_t index, uint8_t subindex, uint32_t value, uint32_t* result);
    uint32_t AddReset(int group, uint8_t busId, uint32_t* result);

    // The own list for one-shot exchanges (the caller clears it first).
    CCmdList& OwnList() { return *ownList_; }
    void QueueReadEth(uint16_t index, uint8_t subindex, void* buffer, uint32_t* result, uint32_t* length);
    void QueueReadCan(uint16_t index, uint8_t subindex, void* buffer, uint32_t* result, uint32_t* length);
    void QueueWriteEth(uint16_t index, uint8_t subindex, const void* data, uint32_t* result, uint32_t* length);
    void QueueWriteCan(uint16_t index, uint8_t subindex, const void* data, uint32_t* result, uint32_t* length);
    uint32_t ExecuteQueue(uint32_t timeoutMs);

    // Time-out raise of a data transfer of n bytes at the EtherCAT or CANopen rate (+1000 ms).
    uint32_t DataTimeout(uint32_t length, bool etherCat) const;
    uint32_t FileTimeout(uint32_t length) const;

    // State.
    int ProtocolVersion() const { return protocolVersion_; }
    bool Swapped() const { return swap_ != 0; }
    // Fixes the record layout without a bridge (frame tests, the fuzz target).
    void SetLayout(int protocolVersion, bool swapped) {
        protocolVersion_ = protocolVersion;
        swap_ = swapped;
    }
    uint32_t LastResult() const { return lastResult_.load(); }
    std::string LastErrorText() const;
    uint32_t ErrorCount() const { return errorCount_.load(); }
    uint32_t CycleTime() const { return cycleTime_; }
    uint32_t MaxMessageSize() const { return maxMessageSize_; }
    uint32_t ReceiveBufferSize() const { return receiveBufferSize_; }
    uint32_t SendBufferSize() const { return sendBufferSize_; }
    uint32_t CellTime() const { return cellTime_; }
    void SetCellTime(uint32_t ms) { cellTime_ = ms; }
    uint32_t BaseWait() const { return baseWait_; }
    void SetBaseWait(uint32_t ms) { baseWait_ = ms; }
    uint64_t BridgeVersion() const { return bridgeVersion_; }
    bool VersionKnown() const { return bridgeVersion_ != 0; }
    uint16_t ApplicationId() const { return applicationId_; }
    uint16_t VendorId() const { return vendorId_; }
    const std::string& ApplicationName() const { return applicationName_; }
    const std::string& TargetText() const { return targetText_; }
    const std::vector<CBusInfo>& BusList() const { return busList_; }
    const std::vector<std::unique_ptr<CBusCmds>>& CommandSets() const { return commandSets_; }
    const CBusCmds* CommandSet(uint8_t busId) const;
    uint32_t Address() const { return address_; }
    double EtherCatRate() const { return etherCatRate_; }
    double CanRate() const { return canRate_; }
    double FileRate() const { return fileRate_; }
    uint8_t CurrentBus() const { return currentBus_; }
    uint16_t CurrentNode() const { return currentNode_; }
    void SetCurrent(uint8_t busId, uint16_t nodeId) {
        currentBus_ = busId;
        currentNode_ = nodeId;
    }
    uint16_t Sequence() const { return sequence_; }
    void SetSequence(uint16_t sequence) { sequence_ = sequence; }
    const CCmdArray& Groups() const { return groups_; }
    std::vector<int> CyclicGroups() const;
    bool CyclicThreadRunning() const { return cyclicRunning_.load(); }

    // Handshake reply decoding (also fed by the fuzz target): fills the connection's identity; false
    // with the result and text set when the reply is not a bridge's.
    bool ParseHandshakeReply(const uint8_t* reply, size_t size);
    // One response message (from its header) for the list; false when it does not fit the list.
    bool ParseResponse(CCmdList* list, const uint8_t* message, size_t size);
    static std::string DecodeText(const uint8_t* text, size_t bytes, bool swapped);

private:
    void SetResult(uint32_t code, std::string text);
    void ReportSocketError(const char* what, int error);
    void CloseSocket();
    bool StartReceiveThread();
    void StopReceiveThread();
    void ReceiveThread();
    bool InformationExchange();
    void ComputeThroughput();
    void StopCyclicThread();
    void CyclicTimerThread();
    void LogReaderThread();
    uint32_t NowMs() const { return static_cast<uint32_t>(clock_.NowMs()); }
    uint32_t Raise(uint32_t length, double rate, uint32_t extra) const;
    bool DetachFromCycle(int group);
    // Pauses a running cycle that executes the group, so that its list may change; true when the
    // caller must resume it.
    bool HoldCycleFor(int group);
    void SendBare(uint8_t code, uint16_t sequence);

    platform::Clock& clock_;
    platform::TcpClient socket_;
    uint32_t address_ = 0;
    std::atomic<bool> sendSignal_{false};
    platform::Event responseEvent_{platform::Event::Reset::Manual, false};
    platform::Event channelLock_{platform::Event::Reset::Auto, true};
    std::thread receiveThread_;
    std::atomic<bool> receiveRun_{false};
    std::atomic<int> protocolVersion_{1};
    int displayVersion_ = 1;
    std::atomic<uint8_t> swap_{0};
    uint32_t cycleTime_ = 20000;
    std::atomic<uint32_t> receiveBufferSize_{4096};
    std::atomic<uint32_t> sendBufferSize_{4096};
    uint32_t maxMessageSize_ = 16777216;
    uint32_t cellTime_ = 30;
    uint32_t baseWait_ = 1000;
    double etherCatRate_ = 1.0, canRate_ = 1.0, fileRate_ = 1.0;
    uint64_t bridgeVersion_ = 0;
    uint32_t buildSuffix_ = 0;
    uint16_t applicationId_ = 0, vendorId_ = 0;
    std::string applicationName_, targetText_;
    std::vector<CBusInfo> busList_;
    std::vector<std::unique_ptr<CBusCmds>> commandSets_;
    uint8_t currentBus_ = 0xFF;
    uint16_t currentNode_ = 1;
    uint16_t sequence_ = 0;
    std::atomic<CCmdList*> inFlight_{nullptr};
    std::atomic<uint32_t> waitLimit_{0};
    std::atomic<uint8_t> sendPending_{0};
    std::atomic<uint8_t> callerGaveUp_{0};
    std::atomic<int> receiveState_{0};
    std::atomic<uint32_t> executionResult_{0};
    std::atomic<uint32_t> lastResult_{0};
    std::atomic<uint32_t> errorCount_{0};
    mutable std::mutex textMutex_;
    std::string lastErrorText_;
    std::unique_ptr<CCmdList> ownList_;
    std::mutex sendMutex_;  // the receive thread's sends and a transfer's direct abort
    // The list in flight as the receive thread may touch it; a caller that gives up clears it.
    std::mutex flightMutex_;
    // Numbers the exchanges: the receive thread finishes only the exchange it took.
    std::atomic<uint64_t> flightId_{0};

    // Groups and cyclic execution: the slot table and the cyclic list under groupMutex_, never held
    // across an exchange.
    mutable std::mutex groupMutex_;
    CCmdArray groups_;
    std::vector<int> cyclicList_;
    std::thread cyclicThread_;
    std::mutex cyclicThreadMutex_;
    std::mutex pauseMutex_;  // one pause-change-resume at a time
    std::mutex randomMutex_;
    std::atomic<CCmdList*> executing_{nullptr};  // the list the timer thread runs now
    std::atomic<bool> cyclicRunning_{false};
    std::atomic<int> requestedState_{0};
    std::atomic<int> acknowledgedState_{0};
    std::unique_ptr<platform::Event> timerEvent_;

    // Log stream.
    platform::TcpClient logSocket_;
    std::thread logThread_;
    std::atomic<bool> logRun_{false};
    std::atomic<bool> logRunning_{false};
    std::atomic<uint8_t> logLevel_{1};

    // Trace.
    std::atomic<bool> traceOn_{false};
    mutable std::mutex traceMutex_;
    std::string traceText_;
    std::atomic<uint8_t> traceChanged_{0};
    uint32_t traceOrigin_ = 0;
    size_t traceReserve_ = 0;
};

// A group of the bridge for one operation, destroyed on every way out.
class TemporaryGroup {
public:
    explicit TemporaryGroup(CBridgeBrask* bridge) : bridge_(bridge), id_(bridge->CreateGroup()) {}
    ~TemporaryGroup() { bridge_->DestroyGroup(id_); }
    TemporaryGroup(const TemporaryGroup&) = delete;
    TemporaryGroup& operator=(const TemporaryGroup&) = delete;
    int id() const { return id_; }

private:
    CBridgeBrask* bridge_;
    int id_;
};

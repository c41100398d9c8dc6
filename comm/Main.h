#pragma once
// The communication core: the channel table, the node table with each node's dictionary and value
// cache, cell access by name, the dictionary index and choice, read groups and cyclic reads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "comm/CoreResult.h"
#include "comm/Group.h"
#include "comm/LastError.h"
#include "comm/ModbusChannel.h"
#include "comm/OggettoCiclico.h"
#include "comm/OggettoGruppo.h"
#include "comm/PortMutex.h"
#include "model/Vocabolario.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

class CDeviceIdentity;
class CXmlPackageList;
class CBrand;
class CParamDw;
class CBridgeCodesys;

// Channel kinds.
enum : uint16_t {
    kChannelOffline = 0,
    kChannelSerial = 1,
    kChannelBridgeLibrary = 5,
    kChannelTcpBridge = 6,
};

// What the channel listing hands out.
struct _CHANNELINFO {
    int index = -1;
    std::string name;
    uint8_t available = 0;
    uint8_t visible = 0;
    int uiKind = 0;  // 0 offline, 1 serial, 4 bridge library, 5 TCP bridge
};

// Node-guard states (low 7 bits of `_NODEINFO::state`).
enum : uint8_t { kNodeConnected = 0, kNodeLost = 1, kNodeAlive = 5, kNodeChecking = 0x7F };

// Options bits of `_NODEINFO::options`.
inline constexpr uint8_t kNodeWordSwap = 0x02;
inline constexpr uint8_t kNodeOwnedBuffers = 0x80;

// The core's records of channels and nodes; only the core's own sources see their layout
// (comm/MainRecords.h).
struct _CHANNELENTRY;
struct _NODEINFO;
struct CCellCall;

// What readers outside the core learn of a node, read with the node's lock held.
struct CNodeSummary {
    int channel = -1;
    uint32_t nodeKey = 0;
    int dictionary = -1;
    CNodeKey identityKey;
    uint16_t build = 0;
    bool offline = false;
    uint8_t state = 0;
    uint16_t guardPeriodMs = 0;
    uint8_t lifeFactor = 0;
    bool wordSwap = false;
};

// The default node's dictionary header as `CMain::GetVocabularyInfo` hands it out.
struct _VOCABULARYINFO {
    uint32_t fileVersion = 0;
    uint32_t hardware = 0;
    uint32_t software = 0;
    uint32_t softwareVersion = 0;
    std::string filePath;     // at most 259 characters
    std::string description;  // at most 255 characters
};

// Widens a cached value by the item's size and sign rule (rules 1-3 sign-extend; sizes other than
// 1, 2 and 4 give 0).
uint32_t NormaliseCellValue(uint32_t value, const _CELLITEM* item);

class CMain {
public:
    static constexpr int kChannelSlots = 100;
    static constexpr int kNodeSlots = 300;
    static constexpr uint32_t kTransferWaitMs = 2000;
    static constexpr uint32_t kDefaultNotifyMessage = 1147;
    static constexpr uint8_t kOfflineNodeKey = 1;

    // `packages`: where the dictionary folders are found (the application's list when null);
    // `clock`: the core's and its channels' time (the system's when null).
    explicit CMain(platform::WindowHandle notifyWindow = {}, const CXmlPackageList* packages = nullptr,
                   platform::Clock* clock = nullptr);
    virtual ~CMain();
    CMain(const CMain&) = delete;
    CMain& operator=(const CMain&) = delete;

    // ---- last error: per thread for synchronous calls
    int GetLastErrorCode() const { return m_lastError.Code(); }
    std::string GetLastErrorText() const { return m_lastError.Text(); }
    void ClearLastError() { m_lastError.Clear(); }
    CLastError& LastError() { return m_lastError; }
    // The cyclic thread's own last failure (it never lands in a caller's last error).
    CLastError::Snapshot GetCyclicLastError() const;

    void SetNotify(platform::WindowHandle window, platform::UINT message) {
        m_notifyWindow = window;
        m_notifyMessage = message;
    }

    // ---- channels
    int EnumChannels(_CHANNELINFO* first);
    int AddChannel(const std::string& name, uint16_t type, const std::string& port = {});
    void CloseAllChannels();
    int GetChannelCount() const { return m_channelCount; }
    CModbusChannel* GetModbusChannel(int index) const;
    CBridgeCodesys* GetBridgeChannel(int index) const;
    CChannel* GetChannelObject(int index) const;
    // The listing's record of an entry; false for an empty slot.
    bool GetChannelInfo(int index, _CHANNELINFO* info) const;
    int GetCurrentChannel() const { return m_currentChannel; }

    // ---- nodes
    int IdentifyNode(uint32_t* nodeKey, uint8_t nodeId, int* channel, CDeviceIdentity* identity, CNodeKey* key,
                     uint32_t* mode, uint8_t* wordSwap, uint32_t* build);
    void RemoveAllNodes();
    int FindNode(uint8_t nodeId, int channel) const;
    int FindNodeByKey(uint32_t nodeKey, int channel) const;
    int SelectNode(uint8_t nodeId, int channel);
    int GetNodeCount() const { return m_nodeCount; }
    uint8_t GetDefaultNodeId() const { return m_defaultNodeId; }

    int NodeConnect(CDeviceIdentity* identity, std::string* identityText, uint32_t* nodeKey, uint8_t nodeId,
                    int channel);
    // `description` in: an element with "Hw", "Sw", "SwRev", "build" and optionally "Boot"; out:
    // the identity text.
    int NodeConnectOffline(CDeviceIdentity* identity, std::string* description, uint8_t nodeId, int channel);
    void RescheduleCyclicItems();

    // ---- cells (Node 0: the default node; channel -1: the current channel)
    int WriteCellByName(const char* name, const uint32_t* value, uint8_t node = 0, int channel = -1);
    int ReadCellByName(const char* name, uint32_t* value, uint8_t node = 0, int channel = -1);
    // The default node on the current channel; the value lands in `valueSize` bytes (1, 2 or 4).
    int ReadCellByItem(const _CELLITEM* item, void* value, uint32_t valueSize = 4);
    int ReadRegistersRaw(uint16_t reg, uint8_t byteCount, void* buffer, uint8_t node = 0, int channel = -1);
    int WriteItem(bool wordSwap, const _CELLITEM* item, const uint32_t* value, uint8_t nodeId, int channel);
    int ReadItem(bool wordSwap, const _CELLITEM* item, uint32_t* value, uint8_t nodeId, int channel);

    // ---- dictionaries
    int LoadAllDictionaries();
    // `indexes`: the loaded index documents by lower-cased folder; the entry of this folder is
    // replaced by the refreshed index.
    void IndexFolder(const std::string& folder, std::map<std::string, std::unique_ptr<CXmlDocument>>& indexes,
                     const CBrand& brand, int folderKind);
    void AddIndexEntry(CXmlNode& index, const std::string& fileName, const std::string& dateText, uint64_t size,
                       const CXmlNode& root);
    int BuildVocabularyList(std::string* out);
    // `node`: the record that takes the choice, or null for the choice alone.
    int ChooseVocabulary(CDeviceIdentity* identity, _NODEINFO* node);
    void ClearDictionaries();
    std::string FindIdentityName(const CIdentity& key) const;
    CVocabolario* GetVocabulary(int index) const;
    int GetVocabularyCount() const { return static_cast<int>(m_vocabolari.size()); }
    int GetVocabularyInfo(_VOCABULARYINFO* info);
    // Marks the folders as not scanned in this run (installed modules changed).
    void ForgetScan() { m_scanned = false; }
    bool IsScanned() const { return m_scanned; }
    // The index file name of a folder, as written in the brand's data folder.
    static std::string IndexFileStem(const std::string& folder);
    // "%x%x" of the file time in 100-ns ticks since 1601.
    static std::string FileDateText(const std::string& path, uint64_t* size);

    // ---- groups
    int GroupCreate(platform::WindowHandle window = {}, platform::UINT message = 0);
    int GroupDestroy(int group);
    void GroupDestroyAll();
    bool GroupExists(int group) const;
    // A variable of `size` bytes (1-4) at `value`; status and size targets may be null.
    int GroupAddItem(int group, const char* name, uint32_t access, void* value, uint32_t size, int* status = nullptr,
                     uint32_t* sizeOut = nullptr);
    int GroupAddItem4(int group, const char* name, CParamDw* target);
    // `requestedSize`: bit 31 set carries the size in the low 24 bits.
    int GroupAddItemValue(int group, const char* name, CParamDw* target, uint32_t declaredSize, uint32_t requestedSize);
    // The pages' general add: the status target is preset to -303; a group id that names no group
    // gets a new group without notification, stored back; a negative size carries its value in the
    // low 24 bits. The slot, or a code.
    int GroupAddItemByName(int* group, const char* name, uint32_t access, void* value, int size, int* status,
                           uint32_t* sizeOut);
    int* DefaultGroup() { return &m_defaultGroup; }
    // Executes the default group once and empties it; the execution's result.
    int ReadDefaultGroup();
    int GroupRemoveItem(int group, int item);
    int GroupExecute(int group, bool cyclic, int rateMs);
    int GroupReadNow(int group);
    int GroupClear(int group);
    int GroupStop(int group);
    // Called by the bridge library after each execution of one of its groups (a `CGroupBridge`): the
    // cells take the values read, and changes are posted.
    static void DllGroupCallback(uint32_t group, uint32_t result, void* context);
    CGroup* GetGroup(int group) const;
    int ExecuteSerialGroup(CGroup* group);
    // Splits a group's variables into the register blocks of one execution (the default node).
    std::vector<std::unique_ptr<COggettoGruppo>> BuildGroupBlocks(CGroup* group);

    // ---- cyclic reads
    int AddCyclicItem(const _CELLITEM* item, void* value, uint32_t valueSize, CParamDw* param,
                      const CyclicRecord& record, uint8_t node, uint32_t channel, bool write);
    int PauseCyclicThread();
    int RestoreCyclicThreadState();
    int ResumeCyclicThread();
    int StopCyclicThread();
    void ClearCyclicTable();
    // n >= 1: the next n block executions of the cyclic thread are logged to "CyclicReads.log" in
    // the temporary folder; n < 1: the groups and the thread's blocks are dumped to a file now.
    int DumpCyclicGroups(int n);
    int CyclicEntryCount() const { return m_cyclicCount; }
    int CyclicCapacity() const { return static_cast<int>(m_cyclic.size()); }
    // Thread paused or stopped: the entries may be read.
    const _ITEMCICLICO* GetCyclicEntry(int index) const;
    int CyclicActualState() const { return m_cyclicActual.load(); }
    bool CyclicThreadRunning() const { return m_cyclicThread.joinable(); }
    uint64_t NowMs() const;

    // ---- facade hooks (MainApi.cpp)
    void SetCurrentChannel(int channel) { m_currentChannel = channel; }
    uint32_t GetDefaultNodeKey() const { return m_defaultNodeKey; }

    // ---- node guard (NodeGuard.cpp)
    bool StartNodeGuard();
    // False when the thread has not ended within 2 s; it then ends by itself later.
    bool StopNodeGuard();
    bool NodeGuardRunning() const { return m_guardThreadAlive.load(); }
    // Core defaults for new nodes (the serial parameter block sets them).
    void SetNodeDefaults(uint16_t guardPeriodMs, uint8_t lifeFactor) {
        m_defaultGuardPeriodMs = guardPeriodMs;
        m_defaultLifeFactor = lifeFactor;
    }

    // ---- domains (MainTransfers.cpp)
    int WriteDomain(const char* name, const void* data, uint32_t size);
    // `size`: in the capacity, out the bytes read.
    int ReadDomain(const char* name, void* buffer, uint32_t* size);
    int StartDomainDownload(const _CELLITEM* item, int nodeIndex, const std::string& fileName,
                            platform::WindowHandle window, int channel);
    // `size` > 0: into the buffer `target` of that capacity; 0: into the file named by `target`
    // (a const char*).
    int StartDomainUpload(const char* name, void* target, platform::WindowHandle window, uint32_t size);
    int StartUploadThread(const _CELLITEM* item, int nodeIndex, void* target, platform::WindowHandle window,
                          uint32_t size, int channel);
    bool StopUploadThread();
    bool StopDownloadThread();
    bool DownloadRunning() const { return m_downloadRunning.load(); }
    bool UploadRunning() const { return m_uploadRunning.load(); }
    // The last transfer's own failure, read after its final message.
    CLastError::Snapshot GetDownloadLastError() const;
    CLastError::Snapshot GetUploadLastError() const;

    // ---- firmware download and preparation (MainFirmware.cpp)
    // The device's download-unlock value of "enabling_key".
    static constexpr uint32_t kFirmwareUnlockKey = 0x5EC0F1A5u;
    // Starts reading the file into the firmware container (and storing it on a TCP bridge); 0 when
    // started or when the file is already prepared.
    int PrepareFirmware(const std::string& path, platform::WindowHandle window, bool unlock);
    bool FirmwarePrepareRunning() const { return m_firmwarePrepareRunning.load(); }
    bool FirmwareDownloadRunning() const { return m_firmwareDownloadRunning.load(); }
    // An image the container accepted is prepared.
    bool FirmwareImagePrepared() const;
    // Starts the download thread: 3 "firmware missing" (or the container's refusal), -50 while a
    // download or preparation runs, -43 when the thread cannot start.
    int StartFirmwareDownload(uint32_t restartWaitMs, bool fileDownload);
    // Frees the prepared image (and the bridge's data block); -50 while a download runs.
    int FreeFirmwareImage();
    // Stops a running firmware download on the current channel.
    int AbortTransfer();
    // The last firmware download's own failure, read after its final message.
    CLastError::Snapshot GetFirmwareLastError() const;

    // ---- offline restore (OfflineRestore.cpp)
    int RestoreParamsFile(const CXmlDocument& document, platform::WindowHandle window = {});

    // ---- the current channel as the device object sees it (MainDeviceState.cpp)
    // The kind of the channel entry, -1 for an empty slot.
    int GetChannelType(int index) const;
    // The current channel reaches the default node.
    bool CurrentLinkUp() const;
    // The node of that channel and id marked offline and what goes with it on the channel closed.
    int SetNodeOffline(int channel, uint8_t nodeId);
    // Reopens a channel's line by its name (-1: the current channel); 0 or the channel's code.
    int ReopenChannel(int channel);
    // The current channel's cyclic reads: its own groups' timer or the core's cyclic thread.
    int PauseCurrentCyclic(uint32_t ownWaitMs);
    int ResumeCurrentCyclic();
    // Cells one group of the current channel takes; 0 unknown.
    int CurrentGroupCapacity() const;

    // ---- outside readers of the records
    // False for an empty slot, or when the node's lock is not had within its time-out.
    bool GetNodeSummary(int index, CNodeSummary* out) const;
    // A node identified again on its channel: 0 when it is the known record (it is marked connected
    // and selected, `identityText` its identity), NewNodeNotDisconnected when there is none, and
    // NodeChanged with the identity found when the device is another.
    int ReconnectKnownNode(uint32_t nodeKey, int channel, const CNodeKey& key, uint32_t build, uint32_t mode,
                           std::string* identityText);

private:
    friend struct CMainTestProbe;
    // The records (comm/MainRecords.h) and what works on them.
    const _CHANNELENTRY* GetChannel(int index) const;
    // Index of the node record, created or found, with its mutex held by the calling thread.
    int AddNode(uint32_t nodeKey, const CNodeKey& key, uint16_t build, bool* isNew, bool* changed, int channel);
    void RemoveNode(_NODEINFO* node);
    void ClearValueCache(_NODEINFO* node);
    _NODEINFO* GetNode(int index) const;
    std::string GetNodeIdentityXml(const _NODEINFO* node, uint32_t mode) const;
    static bool LockNode(_NODEINFO* node);
    int OpenNodeLink(_CHANNELENTRY* entry, _NODEINFO* node);
    void SetNodeCacheBlock(_NODEINFO* node, const std::string& name, const void* data, uint32_t size);
    int WriteValueOnChannel(_CHANNELENTRY* entry, uint8_t slave, const _CELLITEM* item, const void* data,
                            uint32_t size);
    int AbortSdoDownload(_CHANNELENTRY* entry, uint8_t slave, const _CELLITEM* item);
    int AbortSdoUpload(_CHANNELENTRY* entry, uint8_t slave);
    int RestoreCellValue(const char* name, const char* valueText, _NODEINFO* node, CVocabolario* dictionary);

    // Node guard and transfer threads (NodeGuard.cpp, MainTransfers.cpp).
    struct TransferJob;
    void NodeGuardThread();
    bool GuardLockNode(_NODEINFO* node);
    // One guarded node, locked; false when the node stays lost (no pause after it).
    bool GuardVisit(_CHANNELENTRY* entry, _NODEINFO* node);
    void GuardPost(uint32_t code, const _NODEINFO* node);
    void GuardDeclareLost(_NODEINFO* node, uint32_t code);
    bool GuardSleep(std::chrono::milliseconds duration);
    void JoinNodeGuard();
    int StartTransferThread(std::thread& thread, std::atomic<bool>& running,
                            void (CMain::*body)(std::unique_ptr<TransferJob>), std::unique_ptr<TransferJob> job,
                            int errorCode, const char* errorText);
    void DownloadThread(std::unique_ptr<TransferJob> job);
    void UploadThread(std::unique_ptr<TransferJob> job);
    int UploadSegments(TransferJob& job, _CHANNELENTRY* entry, uint8_t nodeId);
    // Transfers in one exchange (the TCP bridge): a 200-ms notifier for progress.
    int ExchangeDownload(TransferJob& job, CChannel& channel, uint32_t size, uint32_t* reached);
    // A parameter cell into a group the channel runs itself.
    int OwnGroupAddCell(CChannel* own, int group, const char* name, CParamDw* target, uint32_t size);
    int ExchangeUpload(TransferJob& job, CChannel& channel);
    void StopTransferThreads();

    std::atomic<bool> m_guardRun{false};
    std::atomic<bool> m_guardThreadAlive{false};
    std::thread m_guardThread;
    std::mutex m_guardWakeMutex;
    std::condition_variable m_guardWake;
    // Waits the guard has begun, each with its end already fixed on the core's clock: a test on a
    // manual clock moves the guard one step at a time.
    std::atomic<uint64_t> m_guardWaits{0};
    // Held by the guard while it visits a slot and by adding and removing nodes.
    std::recursive_mutex m_nodeTableMutex;
    struct GuardChannelState {
        uint64_t dueMs = 0;
        uint32_t waitMs = 0;
    };
    std::map<int, GuardChannelState> m_guardChannels;  // by channel index; the guard thread only

    // Firmware transfer (MainFirmware.cpp).
    struct CDownloadFw;
    void FirmwarePrepareThread();
    void FirmwareDownloadThread();
    void DelayedAbortThread();
    int FirmwareTransfer(_CHANNELENTRY* entry, _NODEINFO* node, bool* busy);
    int FirmwareSerial(_CHANNELENTRY* entry, _NODEINFO* node);
    int FirmwareSegments(_CHANNELENTRY* entry, _NODEINFO* node);
    int FirmwareLibrary(_CHANNELENTRY* entry, _NODEINFO* node);
    int FirmwareBridgeStored(_CHANNELENTRY* entry, _NODEINFO* node);
    int FirmwareBridgeExchange(_CHANNELENTRY* entry, _NODEINFO* node);
    int FirmwareVerify(_CHANNELENTRY* entry, _NODEINFO* node, int result);
    int FirmwareCellWrite(_NODEINFO* node, const char* name, uint32_t value);
    int FirmwareCellRead(_NODEINFO* node, const char* name, uint32_t* value);
    void FirmwarePost(platform::WPARAM code, uint32_t value);
    // Sleeps, waking at once on an abort; true when aborted.
    bool FirmwareWait(uint32_t ms);
    void StopFirmwareThreads();
    std::unique_ptr<CDownloadFw> m_firmware;
    mutable std::mutex m_firmwareMutex;  // the image's state and the error record
    std::mutex m_firmwareWakeMutex;
    std::condition_variable m_firmwareWake;
    std::atomic<uint32_t> m_firmwareAbort{0};
    std::atomic<bool> m_firmwarePrepareRunning{false};
    std::atomic<bool> m_firmwareDownloadRunning{false};
    std::atomic<bool> m_delayedAbortRunning{false};
    std::atomic<uint32_t> m_firmwareRate{2000};
    uint32_t m_delayedAbortMs = 0;
    std::thread m_firmwarePrepareThread;
    std::thread m_firmwareDownloadThread;
    std::thread m_delayedAbortThread;
    CLastError::Snapshot m_firmwareError;

    std::atomic<uint32_t> m_downloadAbort{0};
    std::atomic<uint32_t> m_uploadStop{0};
    std::atomic<bool> m_downloadRunning{false};
    std::atomic<bool> m_uploadRunning{false};
    // A transfer thread's end, told to whoever waits for it.
    std::mutex m_transferEndMutex;
    std::condition_variable m_transferEnd;
    void EndTransfer(std::atomic<bool>& running);
    bool WaitTransferEnd(const std::atomic<bool>& running, std::chrono::milliseconds bound);
    std::thread m_downloadThread;
    std::thread m_uploadThread;
    mutable std::mutex m_transferMutex;  // the error records
    CLastError::Snapshot m_downloadError;
    CLastError::Snapshot m_uploadError;

    int Fail(CoreResult result);
    int Fail(int code, const std::string& text);
    // Channel and node resolution shared by the cell paths; on success the node is locked.
    int PrologueChannel(int* channel);
    int LockedNode(uint8_t* nodeId, int channel, _NODEINFO** node);
    // Channel, locked node, dictionary and item of a call by cell name.
    int LockedCell(const char* name, uint8_t nodeId, int channel, CCellCall* call);
    CVocabolario* NodeVocabulary(const _NODEINFO* node) const;

    int ChooseFor(CDeviceIdentity& identity, uint32_t hardware, int* nodeDictionary);
    int TakeVocabulary(int index, int* nodeDictionary);
    void ReleaseVocabulary(int index);
    void ScanBrandFolders(std::map<std::string, std::unique_ptr<CXmlDocument>>& indexes);
    void Progress(uint32_t phase, uint32_t number);

    // Group helpers.
    int ExecuteSingle(_Variable& variable, _NODEINFO* defaultNode);
    int ExecuteBlock(COggettoGruppo& block, CVocabolario* vocabulary, bool wordSwap);
    void RegisterGroupCyclic(CGroup& group);

    // Cyclic thread.
    void CyclicThread();
    void RebuildCyclicBlocks();
    void ExecuteCyclicBlock(COggettoCiclico& block, size_t index = 0);
    int WaitCyclicState(int wanted);
    // Wakes whoever waits on the cyclic handshake: the thread for a request, a caller for a state.
    void SignalCyclic();
    // The thread's rest between passes: until the next block is due or a request or change comes.
    void RestCyclicThread(uint64_t nextDueMs);
    void RecordCyclicError();
    void LogCyclicBlock(size_t index, const COggettoCiclico& block, const std::string& lines);

    CLastError m_lastError{CLastError::Scope::PerThread};
    const CXmlPackageList* m_packages;

    std::vector<std::unique_ptr<_CHANNELENTRY>> m_channels;
    int m_channelCount = 0;
    int m_enumCursor = 0;
    std::atomic<int> m_currentChannel{-1};

    std::vector<std::unique_ptr<_NODEINFO>> m_nodes;
    int m_nodeCount = 0;
    std::atomic<uint8_t> m_defaultNodeId{0};
    uint32_t m_defaultNodeKey = 0;
    uint16_t m_defaultGuardPeriodMs = 2000;
    uint8_t m_defaultLifeFactor = 3;

    std::vector<std::unique_ptr<CVocabolario>> m_vocabolari;
    bool m_scanned = false;

    platform::WindowHandle m_notifyWindow;
    platform::UINT m_notifyMessage = kDefaultNotifyMessage;
    platform::Clock& m_clock;
    uint64_t m_startMs = 0;
    std::atomic<int64_t> m_startOffsetMs{0};

    // Serial groups.
    std::vector<std::unique_ptr<CGroup>> m_groups;
    int m_groupCount = 0;
    int m_defaultGroup = -1;

    // Cyclic table and thread. The table changes only with the thread paused or stopped; the mutex
    // makes the thread's pass and a change exclude each other even so.
    mutable std::mutex m_cyclicMutex;
    std::vector<_ITEMCICLICO> m_cyclic;
    int m_cyclicCount = 0;
    std::vector<std::unique_ptr<COggettoCiclico>> m_cyclicBlocks;
    size_t m_cyclicNextBlock = 0;
    std::thread m_cyclicThread;
    std::atomic<int> m_cyclicRequested{0};
    std::atomic<int> m_cyclicActual{0};
    std::atomic<int> m_cyclicSaved{0};
    std::atomic<bool> m_groupsChanged{true};
    std::atomic<bool> m_cyclicRunning{false};
    std::mutex m_cyclicSignalMutex;
    std::condition_variable m_cyclicSignal;
    mutable std::mutex m_cyclicErrorMutex;
    CLastError::Snapshot m_cyclicError;
    // Debug log of the cyclic thread: requests are taken over by the thread, which alone touches
    // the count-down and the lines.
    std::atomic<int> m_cyclicLogRequest{0};
    int m_cyclicLogCountdown = 0;
    std::string m_cyclicLog;
};

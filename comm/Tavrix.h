#pragma once
// The core's channel of type 5: a CANopen node behind a fieldbus client, reached through the bridge
// library libTavrix.so, loaded from the program folder only when needed and bound by name.
#include <atomic>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/Channel.h"
#include "comm/NotifyTargets.h"
#include "platform/Messages.h"
#include "platform/SharedLibrary.h"

class CLastError;
class CParamDw;

// The library's exports, as the channel binds them (texts handed out are malloc'd and freed here).
struct TavrixEntryPoints {
    using GroupCallback = void (*)(uint32_t group, uint32_t result, void* context);
    int32_t (*ChannelConnect)(int32_t) = nullptr;
    int32_t (*ChannelCreate)(const char*) = nullptr;
    void (*ChannelDestroy)(int32_t) = nullptr;
    void (*ChannelDestroyAll)() = nullptr;
    void (*ChannelDefault)(int32_t) = nullptr;
    int32_t (*ChannelDisconnect)(int32_t) = nullptr;
    int32_t (*GroupCreate)(int32_t, GroupCallback, void*) = nullptr;
    int32_t (*GroupRemove)(int32_t, int32_t) = nullptr;
    int32_t (*GroupRemoveAll)(int32_t) = nullptr;
    int32_t (*GroupExecute)(int32_t, int32_t, uint32_t, uint32_t) = nullptr;
    int32_t (*GroupStop)(int32_t, int32_t) = nullptr;
    int32_t (*GroupPauseExecute)(int32_t) = nullptr;
    int32_t (*GroupResumeExecute)(int32_t) = nullptr;
    int32_t (*VariableAdd)(int32_t, int32_t, const char*, int, void*, int, const char*, uint32_t*, int*) = nullptr;
    int32_t (*VariableAddValue)(int32_t, int32_t, const char*, int, void*, uint32_t, uint32_t, const char*, uint32_t*,
                                int*) = nullptr;
    int32_t (*VariableRemove)(int32_t, int32_t) = nullptr;
    int32_t (*VariableRemoveAll)(int32_t) = nullptr;
    int32_t (*VariableSet)(int32_t, int32_t, int, void*, int, const char*, uint32_t*, int*) = nullptr;
    int32_t (*VariableGet)(int32_t, int32_t, char**, int*, void**, int*, char**) = nullptr;
    int32_t (*VariableGetCount)(int32_t) = nullptr;
    int32_t (*VariableGetMaxCount)(int32_t) = nullptr;
    int32_t (*Read)(const char*, void*, int, int, int, int*) = nullptr;
    int32_t (*ReadValue)(const char*, void*, uint32_t, uint32_t, int, int, int*) = nullptr;
    int32_t (*Write)(const char*, void*, int, int, int, int*) = nullptr;
    int32_t (*CheckReadWrite)(int32_t, uint32_t*) = nullptr;
    int32_t (*GetLastErrorStr)(char**, int32_t) = nullptr;
    int32_t (*GetErrorDetails)(uint32_t, char**, uint32_t*, int32_t) = nullptr;
    int32_t (*ChannelStatus)(int32_t, uint32_t*) = nullptr;
    int32_t (*ChannelReset)(int32_t, int32_t) = nullptr;
};

// One variable of a library group that fills a parameter cell: the library reads into `buffer`, the
// core's callback stores it into the target and posts changes.
struct CVariableBridge {
    virtual ~CVariableBridge() = default;
    int id = -1;
    CParamDw* target = nullptr;
    uint32_t buffer = 0;    // the library's read of `size` bytes
    uint32_t notified = 0;  // the value last posted
    uint32_t size = 4;
    uint8_t signRule = 0;
    uint32_t error = 0;  // the library's result for the variable
    bool first = true;
    CNotifyTargetEntry notifyEntry;
};

// A library group of the core: where its notices go and its cell variables. The library's executor
// reads the variables in `CMain::DllGroupCallback` while the caller's thread adds and removes them.
struct CGroupBridge {
    virtual ~CGroupBridge() = default;
    platform::WindowHandle window;
    platform::UINT message = 0;
    std::mutex mutex;
    std::vector<std::unique_ptr<CVariableBridge>> variables;
};

class CTavrix : public CChannel {
public:
    static constexpr int kNotLoaded = -10;
    static constexpr int kLoadError = -11;
    static constexpr int kCellNotFound = -303;
    static constexpr int kNodeUnknown = -304;
    static constexpr size_t kParameterBlockSize = 28;
    enum : uint16_t { kBusModbus = 1, kBusCanOpen = 2, kBusProfibus = 3, kBusEtherCat = 4 };

    CTavrix(CLastError* core, std::string libraryPath);
    ~CTavrix() override;
    CTavrix(const CTavrix&) = delete;
    CTavrix& operator=(const CTavrix&) = delete;

    // The library file in the program folder.
    static std::string DefaultLibraryPath();
    const std::string& LibraryPath() const { return libraryPath_; }

    // Loads the library when needed and binds every export; false at the first missing one.
    bool BindFunctions();
    bool IsLoaded() const;
    bool Connect();
    bool CheckConnection();
    void Disconnect();
    std::string LastErrorText();
    std::string DescribeError(int32_t code);
    int ErrorDetails(const char* context);
    // The library's address of a dictionary item; empty (and the core's -303) when it has none.
    std::string GetItemAddress(const _CELLITEM* item);
    std::string ConnectionText() const;
    int32_t Handle() const;
    int32_t LastResult() const;
    const std::string& ErrorText() const { return errorText_; }
    const std::array<uint8_t, kParameterBlockSize>& ParameterBlock() const { return block_; }

    int IdentifyNode(CDeviceIdentity* identity, uint32_t* nodeKey, CNodeKey* key, int* mode, uint8_t* wordSwap,
                     int* build);

    // Wrappers: -10 without calling anything when the library is not loaded.
    int GroupCreate();
    int GroupExecute(int group, uint32_t rateMs);
    int GroupStop(int group);
    int VariableAdd(int group, const char* address, int access, void* buffer, int size, uint32_t* result, int* last);
    int VariableRemoveAll(int group);
    int Read(const char* address, void* buffer, int size, int timeoutMs, int* length);
    int Write(const char* address, void* buffer, int size, int timeoutMs, int mode, int* length);
    int CheckReadWrite(int32_t request, uint32_t* out);
    int ChannelStatus(uint32_t* state);

    // ---- the core's channel
    std::string ResultText(uint32_t code) const override;
    bool Probe() override;
    int ApplyParameterBlock(const void* block, NodeDefaults* defaults) override;
    int CloseChannel() override;
    void Shutdown() override;
    int Identify(uint32_t* nodeKey, uint8_t nodeId, CDeviceIdentity* identity, CNodeKey* key, uint32_t* mode,
                 uint8_t* wordSwap, uint32_t* build) override;
    void SetReplyTimeoutOverride(uint32_t timeoutMs) override { replyTimeoutOverride_ = timeoutMs; }
    int WriteItem(bool wordSwap, const _CELLITEM* item, uint32_t value, uint8_t nodeId) override;
    int ReadItem(bool wordSwap, const _CELLITEM* item, uint32_t* value, uint8_t nodeId) override;
    int WriteDomain(const _CELLITEM& item, const void* data, uint32_t size, uint8_t nodeId) override;
    int ReadDomain(const _CELLITEM& item, void* buffer, uint32_t* size, uint8_t nodeId) override;
    TransferPath DomainTransferPath() const override { return TransferPath::Jobs; }
    int JobDomainWrite(const _CELLITEM& item, const void* data, uint32_t size,
                       const std::function<void(uint32_t)>& progress) override;
    int JobDomainRead(const _CELLITEM& item, void* buffer, uint32_t capacity,
                      const std::function<void(uint32_t)>& progress) override;
    uint32_t EnsureOpen() override;
    FirmwareRoute FirmwareDownloadRoute() const override { return FirmwareRoute::Library; }
    int FirmwareLibraryDownload(const FirmwareJob& job) override;
    bool RunsOwnGroups() const override { return true; }
    int OwnGroupCreate(platform::WindowHandle window, platform::UINT message) override;
    int OwnGroupDestroy(int group) override;
    void OwnGroupDestroyAll() override;
    int OwnGroupAddItem(int group, const _CELLITEM* item, bool write, void* value, uint32_t size, int* status,
                        uint32_t* sizeOut) override;
    int OwnGroupAddCell(int group, const _CELLITEM* item, CParamDw* target, uint32_t size) override;
    bool OwnGroupRemoveItem(int group, int item) override;
    int OwnGroupExecute(int group, bool cyclic, int rateMs) override;
    int OwnGroupStop(int group) override;
    int OwnGroupClear(int group) override;
    bool LinkUp() override;
    int CloseForOfflineNode(uint32_t nodeKey) override;
    int PauseOwnCyclic(uint32_t waitMs) override;
    void ResumeOwnCyclic() override;
    int GroupCapacity() const override;
    GuardKind Guard() const override { return GuardKind::Status; }
    int GuardOpenStatus(uint16_t periodMs, uint64_t nowMs) override;
    bool GuardNodeAlive() override;
    bool GuardRearmStatus(uint64_t nowMs) override;
    void GuardCloseNode() override { Disconnect(); }

    uint64_t guardDue = 0;
    uint16_t guardWait = 0;

private:
    struct Abandoned;
    bool LoadLocked();
    void UnloadLocked();
    void CoreError(int code, const std::string& text);
    bool EnsureConnected();
    // A transfer job of the library: started, then polled until it ends or its time is up.
    int RunJob(bool download, const std::string& address, void* buffer, uint32_t size, uint32_t timeoutMs,
               const std::function<void(uint32_t)>& progress, std::shared_ptr<std::vector<uint8_t>> keep,
               const std::string& what = {});
    void ReapAbandoned();
    static std::string VersionBrowse(void* context, int command, int parameter, int32_t* response);
    static std::string ReadIdentityBlock(void* context, int32_t* code, int32_t* major, int32_t* minor, int32_t* patch,
                                         int32_t* prereleaseState, int32_t* prereleaseNumber);
    CGroupBridge* FindGroup(int group);
    static void ReleaseCells(CGroupBridge& record);

    CLastError* core_;
    std::string libraryPath_;
    // Every library call: the exports take no lock of their own.
    mutable std::recursive_mutex calls_;
    platform::SharedLibrary library_;
    TavrixEntryPoints fn_;
    bool bound_ = false;
    std::array<uint8_t, kParameterBlockSize> block_{};
    uint32_t address_ = 0;
    uint16_t bus_ = kBusCanOpen, net_ = 0, node_ = 1;
    uint32_t timeoutMs_ = 1000;
    // 0: the library's own reply time-out for single cells.
    std::atomic<uint32_t> replyTimeoutOverride_{0};
    std::string errorText_;
    int32_t lastResult_ = 0;
    int32_t handle_ = 0;
    int identifyGroup_ = -1;
    int lastGroup_ = -1;
    // The node key of each connection text: the handle of its first channel, kept when a lost link's
    // channel is made anew, so that the core finds the node again.
    std::map<std::string, uint32_t> nodeKeys_;
    std::map<int, std::unique_ptr<CGroupBridge>> groups_;
    std::vector<std::unique_ptr<Abandoned>> abandoned_;
};

#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/BridgeBrask.h"
#include "comm/Channel.h"
#include "comm/ModbusChannel.h"  // CNodeKey
#include "platform/Clock.h"
#include "platform/Messages.h"

class CLastError;
class CDeviceIdentity;
struct _CELLITEM;

// A node opened behind a bridge.
struct CBridgeNode {
    uint8_t busId = 0;
    uint16_t nodeId = 0;
    uint16_t busType = 0;  // 2 CANopen, 4 EtherCAT (as in the settings)
    uint32_t timeout = 1000;
    uint32_t key = 0;
    std::shared_ptr<CBridgeBrask> bridge;
};

// The settings of a TCP bridge channel.
struct CBridgeSettings {
    uint32_t address = 0;  // IPv4, first octet in the most significant byte
    uint16_t busType = 2;  // 1 serial bus, 2 CANopen, 4 EtherCAT
    uint8_t busNumber = 0;
    uint16_t nodeId = 1001;
    uint32_t timeout = 1000;
};

// What the core's firmware transfer hands to DownloadFirmware.
struct CBridgeTransfer {
    platform::WindowHandle window;
    platform::UINT message = 0;
    uint16_t block = 0;
    bool fileDownload = false;
};

// The core's channel of type 6: devices on the CANopen and EtherCAT buses of fieldbus bridges. It owns
// the bridge connections (one per address) and the nodes opened through them. Results are 0 or a code;
// the texts go to the core's last error. The node guard closes lost nodes from its own thread: the
// tables are locked for lookups and changes only, and a caller keeps the node (and with it its bridge)
// it found for as long as it uses it, network calls included.
class CBridgeCodesys : public CChannel {
public:
    static constexpr uint32_t kNoResultYet = 1234321;
    static constexpr int32_t kNodeError = -304;
    static constexpr int32_t kNodeInUse = kBridgeErrorNodeInUseByAnotherClient;
    static constexpr size_t kParameterBlockSize = 28;
    enum : uint16_t { kBusSerial = 1, kBusCanOpen = 2, kBusEtherCat = 4 };
    // Progress codes of a firmware download.
    enum : uint32_t {
        kProgressWriting = 14,
        kProgressWritten = 34,
        kProgressBootstrap = 40,
        kProgressFile = 41,
        kProgressReturn = 42
    };

    explicit CBridgeCodesys(CLastError* core, platform::Clock& clock = platform::SystemClock());
    ~CBridgeCodesys() override;
    CBridgeCodesys(const CBridgeCodesys&) = delete;
    CBridgeCodesys& operator=(const CBridgeCodesys&) = delete;

    void Configure(const CBridgeSettings& settings) { settings_ = settings; }
    // The bridge parameter block of the facade: address (u32), bus type (u16), bus number (u8), one
    // byte, node id (u16), two bytes, two u32, time-out (u32), one u32; host byte order.
    bool ConfigureBlock(const void* block, size_t size);
    const CBridgeSettings& Settings() const { return settings_; }

    CBridgeBrask* Open();
    // As Open; the connection stays valid for the holder when the channel drops it.
    std::shared_ptr<CBridgeBrask> OpenShared();
    std::shared_ptr<CBridgeNode> CheckNode(uint32_t key);
    std::shared_ptr<CBridgeNode> FindNode(uint32_t key) const;
    void CloseNode(uint32_t key);
    void RemoveBridge(CBridgeBrask* bridge);
    void RemoveAll();

    int32_t IdentifyNode(CDeviceIdentity* identity, uint32_t* key, CNodeKey* keyRecord, int32_t* kind,
                         uint8_t* wordSwap, uint32_t* build);
    static std::string VersionBrowse(void* node, int command, int parameter, int32_t* response);
    static std::string ReadIdentityBlock(void* node, int32_t* code, int32_t* major, int32_t* minor, int32_t* patch,
                                         int32_t* prereleaseState, int32_t* prereleaseNumber);

    bool CheckCanAddress(const _CELLITEM* item);
    int32_t ReadByAddress(uint32_t key, const _CELLITEM* item, void* buffer, uint32_t* length, uint32_t timeoutMs);
    int32_t WriteByAddress(const _CELLITEM* item, const void* data, uint32_t* length, uint32_t timeoutMs);
    uint32_t GroupAddItem(uint32_t key, int group, const _CELLITEM* item, bool write, void* buffer, uint32_t size,
                          uint32_t* result, CBridgeNotify* record, uint32_t* length);
    uint32_t ExecuteGroup(uint32_t key, int group, uint32_t rateMs);
    uint32_t ClearGroup(int group);

    int32_t CreateDataBlock(const void* data, uint32_t length, uint16_t* block);
    int32_t DestroyDataBlock(uint16_t block);
    int32_t WriteDataBlock(CBridgeBrask* bridge, int group, const _CELLITEM* item, uint16_t block, uint32_t* length,
                           uint32_t timeoutMs);
    int32_t DownloadFirmware(const _CELLITEM* item, const CBridgeTransfer& transfer, uint32_t* length,
                             uint32_t timeoutMs);
    bool SetSlaveState(CBridgeBrask* bridge, int group, uint16_t state, uint16_t* previous);
    bool ChangeSlaveState(CBridgeBrask* bridge, int group, uint16_t target);
    int32_t SetEepromPdiAccess(uint32_t key, uint8_t* state);
    int CloseProgressWindow() { return 0; }

    int32_t SetError(CBridgeBrask* bridge, const std::string& context, uint32_t code);
    int32_t SetWriteError(uint32_t code, const std::string& what);
    static const char* FoEErrorText(uint32_t code);

    uint32_t LastResult() const { return lastResult_; }
    int32_t LastErrorCode() const { return lastErrorCode_; }
    const std::string& LastErrorText() const { return lastErrorText_; }
    uint32_t CurrentKey() const { return currentKey_.load(); }
    void SetCurrentKey(uint32_t key) { currentKey_ = key; }
    // Copies of the tables as they are now.
    std::vector<std::shared_ptr<CBridgeBrask>> Bridges() const;
    std::vector<std::shared_ptr<CBridgeNode>> Nodes() const;
    // The node guard treats a node as alive while its bridge is connected and has counted fewer than
    // 10 consecutive errors.
    bool NodeAlive(uint32_t key);
    // The time the firmware download waits for the device after writing (and after a file download).
    void SetSettleTimeMs(uint32_t ms) { settleMs_ = ms; }

    uint32_t guardDue = 0, guardPeriod = 0;

    // ---- the core's channel (BridgeCoreChannel.cpp); the current node's bridge runs the groups.
    int ApplyParameterBlock(const void* block, NodeDefaults* defaults) override;
    int CloseChannel() override;
    int Identify(uint32_t* nodeKey, uint8_t nodeId, CDeviceIdentity* identity, CNodeKey* key, uint32_t* mode,
                 uint8_t* wordSwap, uint32_t* build) override;
    int WriteItem(bool wordSwap, const _CELLITEM* item, uint32_t value, uint8_t nodeId) override;
    int ReadItem(bool wordSwap, const _CELLITEM* item, uint32_t* value, uint8_t nodeId) override;
    int WriteDomain(const _CELLITEM& item, const void* data, uint32_t size, uint8_t nodeId) override;
    int ReadDomain(const _CELLITEM& item, void* buffer, uint32_t* size, uint8_t nodeId) override;
    TransferPath DomainTransferPath() const override { return TransferPath::Exchange; }
    bool ExchangeNodeOpen() override;
    int ExchangeDomainWrite(const _CELLITEM& item, const void* data, uint32_t* size, uint32_t timeoutMs) override;
    int ExchangeDomainRead(const _CELLITEM& item, void* buffer, uint32_t* size, uint32_t timeoutMs) override;
    std::string ExchangeErrorText() const override { return lastErrorText_; }
    FirmwareRoute FirmwareDownloadRoute() const override { return FirmwareRoute::Bridge; }
    int FirmwareStoreImage(const uint8_t* image, uint32_t size, uint16_t* block) override {
        return CreateDataBlock(image, size, block);
    }
    int FirmwareDestroyImage(uint16_t block) override { return DestroyDataBlock(block); }
    int FirmwareWriteStored(const _CELLITEM& item, uint16_t block, bool fileDownload, platform::WindowHandle window,
                            platform::UINT message, uint32_t* length, uint32_t timeoutMs) override;
    bool FirmwareSwitchesNode() const override;
    uint32_t FirmwareTryTimeoutMs() const override;
    void FirmwareAbort() override;
    bool RunsOwnGroups() const override { return true; }
    int OwnGroupCreate(platform::WindowHandle window, platform::UINT message) override;
    int OwnGroupDestroy(int group) override;
    void OwnGroupDestroyAll() override;
    std::string OwnGroupsDump() override;
    bool LinkUp() override;
    int CloseForOfflineNode(uint32_t nodeKey) override {
        CloseNode(nodeKey);
        return 0;
    }
    int PauseOwnCyclic(uint32_t waitMs) override;
    void ResumeOwnCyclic() override;
    int GroupCapacity() const override { return kGroupCapacity; }
    static constexpr int kGroupCapacity = 100;
    int OwnGroupAddItem(int group, const _CELLITEM* item, bool write, void* value, uint32_t size, int* status,
                        uint32_t* sizeOut) override;
    bool OwnGroupRemoveItem(int group, int item) override;
    int OwnGroupExecute(int group, bool cyclic, int rateMs) override;
    int OwnGroupStop(int group) override;
    int OwnGroupClear(int group) override;
    GuardKind Guard() const override { return GuardKind::Status; }
    int GuardOpenStatus(uint16_t periodMs, uint64_t nowMs) override;
    bool GuardNodeAlive() override { return NodeAlive(currentKey_); }
    bool GuardRearmStatus(uint64_t nowMs) override;
    void GuardCloseNode() override { CloseNode(currentKey_); }
    std::shared_ptr<CBridgeBrask> CurrentNodeBridge() override {
        const auto node = FindNode(currentKey_);
        return node ? node->bridge : nullptr;
    }

private:
    void ClearKeyIfCurrent(uint32_t key);
    void Fail(int32_t code, const std::string& text);  // channel and core
    void CoreError(int32_t code, const std::string& text);
    static uint8_t BridgeBusType(uint16_t settingsType);
    void PostProgress(const CBridgeTransfer& transfer, uint32_t code);

    CLastError* core_;
    platform::Clock& clock_;
    CBridgeSettings settings_;
    // Guards bridges_, nodes_ and keyCounter_; never held across a network call.
    mutable std::mutex tableMutex_;
    std::vector<std::shared_ptr<CBridgeBrask>> bridges_;
    std::vector<std::shared_ptr<CBridgeNode>> nodes_;
    std::atomic<uint32_t> currentKey_{0};
    uint32_t keyCounter_ = 0;
    uint32_t lastResult_ = kNoResultYet;
    int32_t lastErrorCode_ = 0;
    std::string lastErrorText_;
    uint32_t settleMs_ = 2000;
};

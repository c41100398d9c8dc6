// The TCP bridge as the core sees it: items and domains of the current node by their object
// address, the groups of the node's bridge, the guard through the bridge's own status.
#include <algorithm>
#include <vector>

#include "comm/BridgeCodesys.h"
#include "comm/BridgeCoreGroups.h"
#include "comm/LastError.h"
#include "model/Vocabolario.h"
#include "platform/StrPrintf.h"

// The caller's block must hold at least 28 bytes, because no size is passed in:
// 4+2+1+1+2+2+4+4+4+4 = 28 for the layout that ConfigureBlock takes. A null block is reported to
// the core before anything is read.
int CBridgeCodesys::ApplyParameterBlock(const void* block, NodeDefaults*) {
    if (!block) return FailCore(core_, CoreResult::ChannelObjectMissing);
    ConfigureBlock(block, kParameterBlockSize);
    return 0;
}

// Closes the current node only; nodes opened under other keys are not touched from here.
int CBridgeCodesys::CloseChannel() {
    CloseNode(currentKey_);
    return 0;
}

int CBridgeCodesys::Identify(uint32_t* nodeKey, uint8_t nodeId, CDeviceIdentity* identity, CNodeKey* key,
                             uint32_t* mode, uint8_t* wordSwap, uint32_t* build) {
    // Set before IdentifyNode runs, because the key record is handed on to it with the wanted node
    // id already filled in.
    key->nodeId = nodeId;
    *nodeKey = 0;
    int32_t kind = 0;
    const int32_t code = IdentifyNode(identity, nodeKey, key, &kind, wordSwap, build);
    // On failure the caller's mode is left unwritten, so it may be read only after a result of 0.
    if (code != 0) return code;
    *mode = static_cast<uint32_t>(kind);
    return 0;
}

int CBridgeCodesys::WriteItem(bool, const _CELLITEM* item, uint32_t value, uint8_t) {
    if (item->size < 1 || item->size > 4) return FailCore(core_, CoreResult::CellDoesNotFit);
    // Object data are little-endian whatever the bridge's own byte order.
    uint8_t bytes[4];
    // Example: value 0x12345678 becomes the bytes 78 56 34 12. An item of size 2 starts with
    // length 2, which covers 78 56, the low half of the value.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    uint32_t length = item->size;
    return WriteByAddress(item, bytes, &length, 0);
}

int CBridgeCodesys::ReadItem(bool, const _CELLITEM* item, uint32_t* value, uint8_t) {
    if (item->size < 1 || item->size > 4) return FailCore(core_, CoreResult::CellDoesNotFit);
    // The zeros matter for items shorter than 4 bytes: a 2-byte item that delivers 34 12 is put
    // together as 0x00001234, with no stray upper bytes, before ApplyReadWidth adjusts it to the
    // item.
    uint8_t bytes[4] = {};
    uint32_t length = item->size;
    const int32_t code = ReadByAddress(0, item, bytes, &length, 0);
    if (code != 0) return code;
    const uint32_t v =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    *value = ApplyReadWidth(v, item);
    return 0;
}

// Time-out 0: the node's own time-out applies. Without an open node: 1, without a text.
int CBridgeCodesys::WriteDomain(const _CELLITEM& item, const void* data, uint32_t size, uint8_t) {
    // WriteByAddress takes the length by pointer, so a local copy is passed; a length changed
    // there does not reach the caller, unlike in ExchangeDomainWrite.
    uint32_t n = size;
    return FindNode(currentKey_) ? WriteByAddress(&item, data, &n, 0) : 1;
}

int CBridgeCodesys::ReadDomain(const _CELLITEM& item, void* buffer, uint32_t* size, uint8_t) {
    return FindNode(currentKey_) ? ReadByAddress(0, &item, buffer, size, 0) : 1;
}

bool CBridgeCodesys::ExchangeNodeOpen() { return FindNode(currentKey_) != nullptr; }

// Passes the caller's own size pointer and time-out through and makes no check for an open node
// here; ExchangeNodeOpen answers that question separately.
int CBridgeCodesys::ExchangeDomainWrite(const _CELLITEM& item, const void* data, uint32_t* size, uint32_t timeoutMs) {
    return WriteByAddress(&item, data, size, timeoutMs);
}

int CBridgeCodesys::ExchangeDomainRead(const _CELLITEM& item, void* buffer, uint32_t* size, uint32_t timeoutMs) {
    return ReadByAddress(0, &item, buffer, size, timeoutMs);
}

int CBridgeCodesys::OwnGroupCreate(platform::WindowHandle window, platform::UINT message) {
    return BridgeGroupCreate(*this, window, message);
}

int CBridgeCodesys::OwnGroupDestroy(int group) {
    // The group's cyclic flag is cleared before the group is destroyed. The result of the stop is
    // dropped, so a group that is already gone does not keep the destroy from being tried.
    BridgeGroupStop(*this, group);
    return BridgeGroupDestroy(*this, group);
}

bool CBridgeCodesys::LinkUp() {
    const auto node = FindNode(currentKey_);
    return node && node->bridge && node->bridge->IsConnected();
}

int CBridgeCodesys::PauseOwnCyclic(uint32_t waitMs) {
    const auto bridge = BridgeOfCurrentNode(*this);
    // Without a node or bridge there is no cyclic work to hold back, so this counts as paused (0).
    // A result of 1 means that PauseCyclic did not succeed for the given wait.
    if (!bridge) return 0;
    return bridge->PauseCyclic(waitMs) ? 0 : 1;
}

void CBridgeCodesys::ResumeOwnCyclic() {
    if (const auto bridge = BridgeOfCurrentNode(*this)) bridge->ResumeCyclic();
}

std::string CBridgeCodesys::OwnGroupsDump() {
    std::string text = "Brask Fieldbus Bridge\r\n";
    std::vector<CBridgeBrask*> bridges;
    // This copy of the table holds the nodes, and through them their bridges, for the whole call.
    // The raw pointers collected in bridges rely on it.
    const auto nodes = Nodes();
    for (const auto& node : nodes) {
        // A node without a bridge is still listed, with address 0. The shifts by 24, 16, 8 and 0
        // bits print the first octet from the top byte.
        const uint32_t a = node->bridge ? node->bridge->Address() : 0;
        text +=
            strprintf("Node %lu: bus(%lu,%lu), nodeId=%lu, timeout=%lu, bridge=%u.%u.%u.%u\r\n",
                      static_cast<unsigned long>(node->key), static_cast<unsigned long>(node->busType),
                      static_cast<unsigned long>(node->busId), static_cast<unsigned long>(node->nodeId),
                      static_cast<unsigned long>(node->timeout), a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        // Several nodes can share one bridge, so each bridge is collected once and its status text
        // follows the node list a single time.
        if (node->bridge && std::find(bridges.begin(), bridges.end(), node->bridge.get()) == bridges.end())
            bridges.push_back(node->bridge.get());
    }
    for (CBridgeBrask* bridge : bridges) text += bridge->StatusText();
    return text;
}

void CBridgeCodesys::OwnGroupDestroyAll() { BridgeGroupDestroyAll(*this); }

int CBridgeCodesys::OwnGroupAddItem(int group, const _CELLITEM* item, bool write, void* value, uint32_t size,
                                    int* status, uint32_t* sizeOut) {
    return BridgeGroupAddItem(*this, group, item, write, value, size, status, sizeOut);
}

bool CBridgeCodesys::OwnGroupRemoveItem(int group, int item) { return BridgeGroupRemoveItem(*this, group, item); }

int CBridgeCodesys::OwnGroupExecute(int group, bool cyclic, int rateMs) {
    return BridgeGroupExecute(*this, group, cyclic, rateMs);
}

int CBridgeCodesys::OwnGroupStop(int group) { return BridgeGroupStop(*this, group); }

int CBridgeCodesys::OwnGroupClear(int group) { return BridgeGroupClear(*this, group); }

int CBridgeCodesys::GuardOpenStatus(uint16_t periodMs, uint64_t nowMs) {
    if (!FindNode(currentKey_)) return LastErrorCode();
    // The period is kept because GuardRearmStatus gets only the current time and needs it to work
    // out the next due time.
    guardPeriod = periodMs;
    // Only the low 32 bits of the millisecond time are kept, so guardDue wraps round about every
    // 49.7 days.
    guardDue = static_cast<uint32_t>(nowMs + periodMs);
    return 0;
}

bool CBridgeCodesys::GuardRearmStatus(uint64_t nowMs) {
    // With the node still open, the next check is due one period from now, not from the previous
    // due time, so a late call does not lead to a burst of checks.
    if (FindNode(currentKey_)) {
        guardDue = static_cast<uint32_t>(nowMs + guardPeriod);
        return true;
    }
    lastResult_ = static_cast<uint32_t>(LastErrorCode());
    return LastErrorCode() == 0;
}

int CBridgeCodesys::FirmwareWriteStored(const _CELLITEM& item, uint16_t block, bool fileDownload,
                                        platform::WindowHandle window, platform::UINT message, uint32_t* length,
                                        uint32_t timeoutMs) {
    CBridgeTransfer transfer;
    transfer.window = window;
    transfer.message = message;
    transfer.block = block;
    transfer.fileDownload = fileDownload;
    return DownloadFirmware(&item, transfer, length, timeoutMs);
}

bool CBridgeCodesys::FirmwareSwitchesNode() const {
    const auto node = FindNode(currentKey_);
    // True for an open CANopen node only; an EtherCAT node and a missing node both give false.
    return node && node->busType == kBusCanOpen;
}

uint32_t CBridgeCodesys::FirmwareTryTimeoutMs() const {
    const auto node = FindNode(currentKey_);
    // The integer division comes first: a cycle time of 2500 gives 5 * 2 = 10, not 12, and one
    // below 1000 gives 0, the same value as without a node.
    return node && node->bridge ? 5 * (node->bridge->CycleTime() / 1000) : 0;
}

// A bare abort record on the node's connection ends what the bridge is doing for us.
void CBridgeCodesys::FirmwareAbort() {
    const auto node = FindNode(currentKey_);
    if (node && node->bridge && node->bridge->IsConnected()) node->bridge->SendAbort();
}

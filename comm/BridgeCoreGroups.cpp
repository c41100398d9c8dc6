/*
 * Carries out group requests on the bridge behind the channel's current node. Calls that need the
 * bridge look it up afresh and hold it by shared pointer until they return, so it stays alive even
 * if another thread closes the node meanwhile. Adding an item and executing a group go back
 * through the channel with the current key instead. Group ids belong to one bridge, so an id means
 * nothing once the current node sits behind another bridge.
 */
#include "comm/BridgeCoreGroups.h"

#include "comm/BridgeCodesys.h"
#include "model/Vocabolario.h"

std::shared_ptr<CBridgeBrask> BridgeOfCurrentNode(CBridgeCodesys& channel) {
    const auto node = channel.FindNode(channel.CurrentKey());
    return node ? node->bridge : nullptr;
}

int BridgeGroupCreate(CBridgeCodesys& channel, platform::WindowHandle window, platform::UINT message) {
    const auto bridge = BridgeOfCurrentNode(channel);
    return bridge ? bridge->CreateGroup(window, message) : 0;
}

void BridgeGroupDestroyAll(CBridgeCodesys& channel) {
    if (const auto bridge = BridgeOfCurrentNode(channel)) bridge->DestroyAllGroups();
}

int BridgeGroupDestroy(CBridgeCodesys& channel, int group) {
    if (const auto bridge = BridgeOfCurrentNode(channel)) bridge->DestroyGroup(group);
    return 0;
}

int BridgeGroupAddItem(CBridgeCodesys& channel, int group, const _CELLITEM* item, bool write, void* value,
                       uint32_t size, int* status, uint32_t* sizeOut) {
    if (write && !item->IsWritable()) return -309;
    if (!write && !item->IsReadable()) return -308;
    // The dictionary's size when it fits the caller's buffer and the value is plain or signed.
    if (item->size >= 1 && item->size <= size && item->SignMode() <= 1) size = item->size;
    if (status) *status = -303;
    // A 32-bit result lands in the caller's int status.
    return static_cast<int>(channel.GroupAddItem(channel.CurrentKey(), group, item, write, value, size,
                                                 reinterpret_cast<uint32_t*>(status), nullptr, sizeOut));
}

int BridgeGroupExecute(CBridgeCodesys& channel, int group, bool cyclic, int rateMs) {
    // Rate 0 stands for a run that is not cyclic. Zero or negative rates end up there too, so a
    // negative number never turns into a huge unsigned one.
    return static_cast<int>(channel.ExecuteGroup(channel.CurrentKey(), group, cyclic && rateMs > 0 ? rateMs : 0));
}

int BridgeGroupStop(CBridgeCodesys& channel, int group) {
    const auto bridge = BridgeOfCurrentNode(channel);
    if (!bridge) return static_cast<int>(kBridgeNotConnected);
    if (!bridge->PauseCyclic(2000)) return 0;
    int result = 0;
    if (CCmdList* list = bridge->GroupList(group))
        list->cyclic = 0;
    else
        result = static_cast<int>(kBridgeGroupNotExist);
    // Must follow every successful pause, also when the group was not found, or the bridge's
    // cyclic work would stay halted.
    bridge->ResumeCyclic();
    return result;
}

int BridgeGroupClear(CBridgeCodesys& channel, int group) {
    if (const auto bridge = BridgeOfCurrentNode(channel)) bridge->ClearGroup(group);
    return 0;
}

bool BridgeGroupRemoveItem(CBridgeCodesys& channel, int group, int item) {
    const auto bridge = BridgeOfCurrentNode(channel);
    // Adding yields 0 or a negative error code when there is no id; cast to unsigned, -308 would
    // become 4294966988.
    if (!bridge || item <= 0) return false;
    return bridge->RemoveFromGroup(group, static_cast<uint32_t>(item));
}

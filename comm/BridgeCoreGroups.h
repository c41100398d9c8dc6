#pragma once
// The TCP bridge branches of the core's groups: they work on the groups of the bridge of the
// channel's current node (group ids are the bridge's).
#include <cstdint>
#include <memory>

#include "platform/Messages.h"

class CBridgeCodesys;
class CBridgeBrask;
struct _CELLITEM;

// The bridge of the channel's current node, or null; alive while the caller holds it.
std::shared_ptr<CBridgeBrask> BridgeOfCurrentNode(CBridgeCodesys& channel);
// 0 when the node has no bridge.
int BridgeGroupCreate(CBridgeCodesys& channel, platform::WindowHandle window, platform::UINT message);
int BridgeGroupDestroy(CBridgeCodesys& channel, int group);
// Destroys every group of the bridge of the channel's current node.
void BridgeGroupDestroyAll(CBridgeCodesys& channel);
// The command's id for a 4-byte read, else 0, or an error code.
int BridgeGroupAddItem(CBridgeCodesys& channel, int group, const _CELLITEM* item, bool write, void* value,
                       uint32_t size, int* status, uint32_t* sizeOut);
int BridgeGroupExecute(CBridgeCodesys& channel, int group, bool cyclic, int rateMs);
int BridgeGroupStop(CBridgeCodesys& channel, int group);
int BridgeGroupClear(CBridgeCodesys& channel, int group);
// Removes the command with that id (the id the add gave); false when there is none.
bool BridgeGroupRemoveItem(CBridgeCodesys& channel, int group, int item);

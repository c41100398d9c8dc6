/*
 * Keeps a table of bridge connections and a table of fieldbus nodes reached through them, and
 * moves cell values to and from those nodes by object index and subindex. ConfigureBlock stores
 * the target; CheckNode then finds or opens the connection, probes the node, locks it and hands
 * out a key. The transfer calls find their node by such a key or through the current one, and use
 * either the connection's own list or one of its command groups. Both tables change under
 * tableMutex_, while exchanges with a bridge run outside it. Errors are kept in the object's own
 * fields and passed on to the core.
 */
#include "comm/BridgeCodesys.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "comm/LastError.h"
#include "model/Vocabolario.h"
#include "platform/StrPrintf.h"
#include "platform/TcpClient.h"

// The core may be null; errors then stay in this object's own fields.
CBridgeCodesys::CBridgeCodesys(CLastError* core, platform::Clock& clock) : core_(core), clock_(clock) {}

CBridgeCodesys::~CBridgeCodesys() {
    CloseProgressWindow();
    RemoveAll();
}

// Fields are copied one by one because the block is raw bytes with gaps: bytes 7 and 10 to 19 are
// ignored. A null or short block returns false before settings_ is touched, so the earlier target
// stays in force.
bool CBridgeCodesys::ConfigureBlock(const void* block, size_t size) {
    if (!block || size < kParameterBlockSize) return false;
    const auto* p = static_cast<const uint8_t*>(block);
    CBridgeSettings s;
    std::memcpy(&s.address, p, 4);
    std::memcpy(&s.busType, p + 4, 2);
    s.busNumber = p[6];
    std::memcpy(&s.nodeId, p + 8, 2);
    std::memcpy(&s.timeout, p + 20, 4);
    settings_ = s;
    return true;
}

void CBridgeCodesys::CoreError(int32_t code, const std::string& text) {
    if (core_) core_->Set(code, text);
}

// Leaves lastResult_ as it was; the transfer methods copy the code there themselves when they find
// no node.
void CBridgeCodesys::Fail(int32_t code, const std::string& text) {
    lastErrorText_ = text;
    lastErrorCode_ = code;
    CoreError(code, text);
}

// 0xFF marks a type without a bridge counterpart; CheckNode turns it into an error before any
// connection is opened.
uint8_t CBridgeCodesys::BridgeBusType(uint16_t settingsType) {
    switch (settingsType) {
    case kBusSerial: return kBridgeBusSerial;
    case kBusCanOpen: return kBridgeBusCanOpen;
    case kBusEtherCat: return kBridgeBusEtherCat;
    default: return 0xFF;
    }
}

// The temporary shared pointer ends here, so the returned pointer is valid only while the table or
// another holder keeps the connection.
CBridgeBrask* CBridgeCodesys::Open() { return OpenShared().get(); }

// A refused connection never reaches the table: the local pointer is its only owner and destroys
// it on return.
std::shared_ptr<CBridgeBrask> CBridgeCodesys::OpenShared() {
    {
        // The lock covers just this search, so a slow connect below does not hold up lookups by
        // other threads. An entry that has lost its socket is passed over, and a new connection is
        // opened beside it.
        std::lock_guard lock(tableMutex_);
        for (auto& b : bridges_)
            if (b->Address() == settings_.address && b->IsConnected()) return b;
    }
    auto bridge = std::make_shared<CBridgeBrask>(clock_);
    bridge->SetBaseWait(settings_.timeout);
    if (!bridge->Connect(platform::TcpClient::formatAddress(settings_.address))) {
        Fail(kNodeError, bridge->ResultText());
        return nullptr;
    }
    // The vendor is compared for protocol version 3 alone; connections of other versions pass
    // without this test.
    if (bridge->ProtocolVersion() == 3 && bridge->VendorId() != CBridgeBrask::kVendorIdentity) {
        Fail(kNodeError, strprintf("Bridge not compatible: %s (%s)", bridge->GetVersionText().c_str(),
                                   bridge->TargetText().c_str()));
        return nullptr;
    }
    if (bridge->BusList().empty()) {
        Fail(kNodeError, "Bridge connected but no fieldbus is configured in the master");
        return nullptr;
    }
    std::lock_guard lock(tableMutex_);
    bridges_.push_back(bridge);
    return bridge;
}

// The shared pointer keeps the node and its connection usable even if another thread removes the
// node right afterwards.
std::shared_ptr<CBridgeNode> CBridgeCodesys::FindNode(uint32_t key) const {
    std::lock_guard lock(tableMutex_);
    for (const auto& n : nodes_)
        if (n->key == key) return n;
    return nullptr;
}

// Returns a copy, so the caller can walk it without the lock, and each connection in it lives at
// least as long as the copy.
std::vector<std::shared_ptr<CBridgeBrask>> CBridgeCodesys::Bridges() const {
    std::lock_guard lock(tableMutex_);
    return bridges_;
}

std::vector<std::shared_ptr<CBridgeNode>> CBridgeCodesys::Nodes() const {
    std::lock_guard lock(tableMutex_);
    return nodes_;
}

// A nonzero key is a plain lookup that returns null without recording an error. Key 0 means the
// node of the current settings: one already in the table is returned without a new probe or lock,
// otherwise it is set up step by step and enters the table only at the end.
std::shared_ptr<CBridgeNode> CBridgeCodesys::CheckNode(uint32_t key) {
    if (key != 0) return FindNode(key);
    {
        std::lock_guard lock(tableMutex_);
        for (const auto& n : nodes_)
            if (n->busType == settings_.busType && n->nodeId == settings_.nodeId &&
                n->bridge->Address() == settings_.address)
                return n;
    }
    const uint8_t bridgeType = BridgeBusType(settings_.busType);
    if (bridgeType == 0xFF) {
        Fail(kNodeError, "Bus type not supported");
        return nullptr;
    }
    // This reference keeps the connection alive through the exchanges below, even if another
    // thread empties the table meanwhile.
    const std::shared_ptr<CBridgeBrask> opened = OpenShared();
    CBridgeBrask* bridge = opened.get();
    if (!bridge) return nullptr;
    const CBusInfo* bus = nullptr;
    for (const CBusInfo& b : bridge->BusList())
        if (b.busType == bridgeType && b.busNumber == settings_.busNumber) bus = &b;
    if (!bus) {
        Fail(kNodeError, "Bridge connected but fieldbus not found");
        return nullptr;
    }
    // The state queries take no bus or node argument, so the connection's current target has to be
    // set before they are added.
    bridge->SetCurrent(bus->busId, settings_.nodeId);
    {
        TemporaryGroup group(bridge);
        uint16_t state = 0;
        uint32_t result = 0;
        if (settings_.busType == kBusCanOpen) {
            bridge->AddCanGetSlaveState(group.id(), &state, &result);
            const char* prefix = "Bridge running; CANopen running; ";
            // Only an answered probe can refuse the node. If the exchange itself fails, the code
            // goes on to the lock step.
            if (bridge->ExecuteGroup(group.id(), 500, 0) == 0) {
                if (result == 0 && state == 2) {
                    Fail(kNodeError, strprintf("%snode %d found but is in 'Stopped' state", prefix, settings_.nodeId));
                    return nullptr;
                }
                if (result == 0 && state == 4) {
                    Fail(kNodeError, strprintf("%snode %d found but is in 'Init' state", prefix, settings_.nodeId));
                    return nullptr;
                }
                // A node in use is let through here so that the lock command, where the bridge
                // gets one, can report which client holds it.
                if (result != 0 && static_cast<int32_t>(result) != kNodeInUse) {
                    Fail(kNodeError, strprintf("%snode %d not found", prefix, settings_.nodeId));
                    return nullptr;
                }
            }
        } else if (settings_.busType == kBusEtherCat) {
            bridge->AddEthGetSlaveState(group.id(), &state, &result);
            const char* prefix = "Bridge running; EtherCAT running; ";
            if (bridge->ExecuteGroup(group.id(), 500, 0) == 0) {
                if (result == 0 && state == 1) {
                    Fail(kNodeError,
                         strprintf("%snode %d found but is in 'Bootstrap' state", prefix, settings_.nodeId));
                    return nullptr;
                }
                if (result == 0 && state == 2) {
                    Fail(kNodeError, strprintf("%snode %d found but is in 'Init' state", prefix, settings_.nodeId));
                    return nullptr;
                }
                if (result != 0) {
                    Fail(kNodeError, strprintf("%snode %d not found", prefix, settings_.nodeId));
                    return nullptr;
                }
            }
        }
    }
    // A bridge that gave no version gets no lock command; CloseNode applies the same test before
    // it unlocks.
    if (bridge->VersionKnown()) {
        TemporaryGroup group(bridge);
        uint32_t holder = 0, result = 0;
        bridge->AddToGroup(group.id(), new CCmdLockNode(bridge, bus->busId, settings_.nodeId, &holder, &result));
        const uint32_t r = bridge->ExecuteGroup(group.id(), 2000, 0);
        // Two codes are in play: r tells whether the exchange worked, result what the bridge said
        // about the lock. A failed exchange leaves its code here but does not refuse the node.
        lastErrorCode_ = static_cast<int32_t>(r);
        if (r == 0 && static_cast<int32_t>(result) == kNodeInUse) {
            // The holder's highest byte is printed first: 0x01020304 starts with 1 and ends with
            // 4.
            Fail(kNodeInUse, strprintf("Node is in use by client %d.%d.%d.%d", holder >> 24, (holder >> 16) & 0xFF,
                                       (holder >> 8) & 0xFF, holder & 0xFF));
            return nullptr;
        }
        if (r == 0 && result != 0) {
            SetError(bridge, "Lock node", result);
            return nullptr;
        }
    }
    // The node takes its own copy of the settings, so a later ConfigureBlock does not redirect
    // keys already handed out.
    auto node = std::make_shared<CBridgeNode>();
    node->busId = bus->busId;
    node->nodeId = settings_.nodeId;
    node->busType = settings_.busType;
    node->timeout = settings_.timeout;
    node->bridge = opened;
    std::lock_guard lock(tableMutex_);
    // Counted under the lock so that two threads cannot draw the same key.
    node->key = ++keyCounter_;
    nodes_.push_back(node);
    // The last node of another thread may have been closed meanwhile, and the connections with it.
    if (std::find(bridges_.begin(), bridges_.end(), opened) == bridges_.end()) bridges_.push_back(opened);
    return node;
}

// Clears the current key only if it is still this one; a different key selected meanwhile stays. A
// failed exchange writes the found value into its first argument, hence the local copy.
void CBridgeCodesys::ClearKeyIfCurrent(uint32_t key) {
    uint32_t expected = key;
    currentKey_.compare_exchange_strong(expected, 0);
}

// The unlock has to go out while the node still holds its connection, so it comes before the
// removal. Its outcome is not checked: the node leaves the table either way. An unknown key does
// nothing.
void CBridgeCodesys::CloseNode(uint32_t key) {
    const std::shared_ptr<CBridgeNode> node = FindNode(key);
    if (!node) return;
    CBridgeBrask* bridge = node->bridge.get();
    if (bridge->IsConnected() && bridge->VersionKnown()) {
        TemporaryGroup group(bridge);
        bridge->AddToGroup(group.id(), new CCmdUnlockNode(bridge, node->busId, node->nodeId, nullptr));
        bridge->ExecuteGroup(group.id(), 1000, 0);
    }
    // Whoever still holds a connection keeps it; the last holder ends it, outside the lock.
    std::vector<std::shared_ptr<CBridgeBrask>> dropped;
    // Declared after the vector so that it is released first: locals are destroyed in reverse
    // order, and the connections must end with the mutex free.
    std::lock_guard lock(tableMutex_);
    ClearKeyIfCurrent(key);
    std::erase(nodes_, node);
    if (nodes_.empty()) dropped.swap(bridges_);
}

// Takes the connection's nodes out with it, without unlock commands. The pointer is only compared,
// never followed.
void CBridgeCodesys::RemoveBridge(CBridgeBrask* bridge) {
    std::vector<std::shared_ptr<CBridgeBrask>> dropped;
    std::lock_guard lock(tableMutex_);
    std::erase_if(nodes_, [&](const auto& n) {
        if (n->bridge.get() != bridge) return false;
        ClearKeyIfCurrent(n->key);
        return true;
    });
    for (auto it = bridges_.begin(); it != bridges_.end();) {
        if (it->get() == bridge) {
            dropped.push_back(std::move(*it));
            it = bridges_.erase(it);
        } else {
            ++it;
        }
    }
}

// The swaps empty the tables under the lock, while the old contents are destroyed after it is
// released. No unlock commands are sent.
void CBridgeCodesys::RemoveAll() {
    std::vector<std::shared_ptr<CBridgeNode>> nodes;
    std::vector<std::shared_ptr<CBridgeBrask>> bridges;
    std::lock_guard lock(tableMutex_);
    nodes.swap(nodes_);
    bridges.swap(bridges_);
    currentKey_ = 0;
}

// Judges by the connection's state without asking the node: an error count of 9 still passes, 10
// does not.
bool CBridgeCodesys::NodeAlive(uint32_t key) {
    const auto node = FindNode(key);
    return node && node->bridge->IsConnected() && node->bridge->ErrorCount() < 10;
}

// A nonzero code is a command's own result and supplies both number and text. With 0 the exchange
// itself failed: the text comes from the connection and the number from lastErrorCode_, which the
// caller must have set beforehand.
int32_t CBridgeCodesys::SetError(CBridgeBrask* bridge, const std::string& context, uint32_t code) {
    std::string text;
    if (code != 0) {
        text = CBridgeBrask::ErrorText(code);
        lastResult_ = code;
        lastErrorCode_ = static_cast<int32_t>(code);
    } else {
        text = bridge ? bridge->ResultText() : "Not connected";
        lastResult_ = static_cast<uint32_t>(lastErrorCode_);
    }
    lastErrorText_ = strprintf("%s: %s", context.c_str(), text.c_str());
    CoreError(lastErrorCode_, lastErrorText_);
    return lastErrorCode_;
}

// With code 0 the number already in lastErrorCode_ is reported. It is printed unsigned, so -303
// appears as 4294966993.
int32_t CBridgeCodesys::SetWriteError(uint32_t code, const std::string& what) {
    if (code != 0) {
        lastErrorCode_ = static_cast<int32_t>(code);
        lastErrorText_ = strprintf("Err. %lu writing %s", static_cast<unsigned long>(code), what.c_str());
    } else {
        lastErrorText_ = strprintf("Err. %lu executing %s",
                                   static_cast<unsigned long>(static_cast<uint32_t>(lastErrorCode_)), what.c_str());
    }
    CoreError(lastErrorCode_, lastErrorText_);
    lastResult_ = static_cast<uint32_t>(lastErrorCode_);
    return lastErrorCode_;
}

// Index 0 means the cell has no object address. The error goes to the core alone, which is why
// callers fetch the code from there and fall back to -303 without a core.
bool CBridgeCodesys::CheckCanAddress(const _CELLITEM* item) {
    if (item->canIndex == 0) {
        CoreError(-303, strprintf("Can cell '%s' not found", item->name));
        return false;
    }
    return true;
}

int32_t CBridgeCodesys::ReadByAddress(uint32_t key, const _CELLITEM* item, void* buffer, uint32_t* length,
                                      uint32_t timeoutMs) {
    const auto node = FindNode(key ? key : currentKey_.load());
    if (!node) {
        lastResult_ = static_cast<uint32_t>(lastErrorCode_);
        return lastErrorCode_;
    }
    if (!CheckCanAddress(item)) {
        lastResult_ = static_cast<uint32_t>(core_ ? core_->Code() : -303);
        return static_cast<int32_t>(lastResult_);
    }
    CBridgeBrask* b = node->bridge.get();
    // The largest wins, so a caller can lengthen the node's time-out but not shorten it: 200
    // asked, 1000 for the node and no override give 1000.
    timeoutMs = std::max({timeoutMs, node->timeout, replyTimeoutOverride_.load()});
    // Preset to a failure: if no command fills it in, as for a serial node, for which nothing is
    // queued, the read cannot pass as a success.
    uint32_t result = static_cast<uint32_t>(-1);
    // The target must be set before queuing, since the Queue calls name no bus or node; clearing
    // the list keeps commands of an earlier exchange from being sent again.
    b->SetCurrent(node->busId, node->nodeId);
    b->OwnList().Clear();
    if (node->busType == kBusCanOpen)
        b->QueueReadCan(item->canIndex, item->canSubIndex, buffer, &result, length);
    else if (node->busType == kBusEtherCat)
        b->QueueReadEth(item->canIndex, item->canSubIndex, buffer, &result, length);
    const uint32_t r = b->ExecuteQueue(timeoutMs);
    lastErrorCode_ = static_cast<int32_t>(r);
    if (r == 0 && result == 0) {
        lastResult_ = 0;
        return 0;
    }
    // If r is 4370, 0 is passed and SetError takes 4370 from lastErrorCode_; if r is 0, the
    // command's own result is reported.
    return SetError(b, strprintf("Reading address 0x%x.%x", item->canIndex, item->canSubIndex), r ? 0 : result);
}

// Works like ReadByAddress, but on the current node only.
int32_t CBridgeCodesys::WriteByAddress(const _CELLITEM* item, const void* data, uint32_t* length, uint32_t timeoutMs) {
    const auto node = FindNode(currentKey_);
    if (!node) {
        lastResult_ = static_cast<uint32_t>(lastErrorCode_);
        return lastErrorCode_;
    }
    if (!CheckCanAddress(item)) {
        lastResult_ = static_cast<uint32_t>(core_ ? core_->Code() : -303);
        return static_cast<int32_t>(lastResult_);
    }
    CBridgeBrask* b = node->bridge.get();
    timeoutMs = std::max({timeoutMs, node->timeout, replyTimeoutOverride_.load()});
    uint32_t result = static_cast<uint32_t>(-1);
    b->SetCurrent(node->busId, node->nodeId);
    b->OwnList().Clear();
    if (node->busType == kBusCanOpen)
        b->QueueWriteCan(item->canIndex, item->canSubIndex, data, &result, length);
    else if (node->busType == kBusEtherCat)
        b->QueueWriteEth(item->canIndex, item->canSubIndex, data, &result, length);
    const uint32_t r = b->ExecuteQueue(timeoutMs);
    lastErrorCode_ = static_cast<int32_t>(r);
    if (r == 0 && result == 0) {
        lastResult_ = 0;
        return 0;
    }
    return SetError(b, strprintf("Writing address 0x%x.%x", item->canIndex, item->canSubIndex), r ? 0 : result);
}

// Only adds a command; values move when the group is executed, so the buffer of a read and the
// result and length words must stay valid until then. The notify record is used by 4-byte reads
// alone.
uint32_t CBridgeCodesys::GroupAddItem(uint32_t key, int group, const _CELLITEM* item, bool write, void* buffer,
                                      uint32_t size, uint32_t* result, CBridgeNotify* record, uint32_t* length) {
    const auto node = FindNode(key ? key : currentKey_.load());
    if (!node) return 0;
    CBridgeBrask* b = node->bridge.get();
    b->SetCurrent(node->busId, node->nodeId);
    // The reads with a length output have no size argument, so the size reaches them through this
    // word.
    if (length) *length = size;
    const bool can = node->busType == kBusCanOpen;
    if (!can && node->busType != kBusEtherCat) return 0;
    const uint16_t index = item->canIndex;
    const uint8_t sub = item->canSubIndex;
    const bool isSigned = item->SignMode() != 0;
    // The CANopen commands get an 8-bit node number; CANopen ids end at 127, so nothing is lost.
    // EtherCAT commands get all 16 bits.
    const uint8_t node8 = static_cast<uint8_t>(node->nodeId);
    if (size == 4) {
        if (write) {
            // The value is taken now, so later changes to the buffer do not alter this write; the
            // byte copy also accepts an unaligned buffer.
            uint32_t value = 0;
            std::memcpy(&value, buffer, 4);
            return can ? b->AddWrite4Can(group, index, sub, value, result)
                       : b->AddWrite4Eth(group, index, sub, value, result);
        }
        if (length) {
            // The length output of a 4-byte read is one byte: it lands in the low byte of the
            // caller's zeroed word.
            static_assert(std::endian::native == std::endian::little, "the length byte is the word's low byte");
            *length = 0;
            // The word held 4 from above and now reads 0 until the group runs; a length byte of 4
            // then makes the whole word 4.
            auto* lengthByte = reinterpret_cast<uint8_t*>(length);
            return can ? b->AddRead4Can(group, index, sub, static_cast<uint32_t*>(buffer), result, lengthByte, isSigned,
                                        record)
                       : b->AddRead4Eth(group, index, sub, static_cast<uint32_t*>(buffer), result, lengthByte, isSigned,
                                        record);
        }
        // The cast gives both branches a common pointer type, as the two command classes do not
        // convert to each other.
        CCmd* c =
            can ? static_cast<CCmd*>(new CCmdReadCan4(b, node->busId, node8, index, sub, static_cast<uint32_t*>(buffer),
                                                      nullptr, isSigned, record, result))
                : new CCmdRead4(b, node->busId, node->nodeId, index, sub, static_cast<uint32_t*>(buffer), nullptr,
                                isSigned, record, result);
        uint32_t id = 0;
        // A refused command has already been deleted by AddToGroup, so there is nothing to free
        // here.
        if (b->AddToGroup(group, c, 4, !can, &id) != 0) return 0;
        return id;
    }
    if (write) {
        CCmd* c =
            can ? static_cast<CCmd*>(new CCmdWriteCan(b, node->busId, node8, index, sub, buffer, size, length, result))
                : new CCmdWrite(b, node->busId, node->nodeId, index, sub, buffer, size, length, result);
        // The size raises the list's time-out, and the last argument picks the EtherCAT or CANopen
        // rate for it.
        const uint32_t r = b->AddToGroup(group, c, size, !can);
        return r;
    }
    if (length)
        return can ? b->AddReadCan(group, index, sub, buffer, result, length)
                   : b->AddReadEth(group, index, sub, buffer, result, length);
    // EtherCAT has a ready call for a read of fixed size without a length output; for CANopen the
    // command is built here.
    if (can)
        return b->AddToGroup(group, new CCmdReadCan(b, node->busId, node8, index, sub, buffer, size, nullptr, result),
                             size, false);
    return b->AddReadEthSized(group, index, sub, buffer, result, size);
}

// Uses the node's own time-out; the override applied to single reads and writes has no effect
// here.
uint32_t CBridgeCodesys::ExecuteGroup(uint32_t key, int group, uint32_t rateMs) {
    const auto node = FindNode(key ? key : currentKey_.load());
    if (!node) return kBridgeNotConnected;
    return node->bridge->ExecuteGroup(group, node->timeout, rateMs);
}

// A group number belongs to one connection, here that of the current node. Without a current node
// nothing is cleared, and the return is still 0.
uint32_t CBridgeCodesys::ClearGroup(int group) {
    if (const auto node = FindNode(currentKey_)) node->bridge->ClearGroup(group);
    return 0;
}

/*
 * Keeps fixed-size tables of channels and nodes and carries cell reads and writes to the right
 * channel object. Channels are listed first; a connect then identifies the device, finds or adds
 * its node, chooses a dictionary and makes the node the selected one. Cell calls turn channel -1
 * and node 0 into that selection, lock the node, look up the cell and pass it to the channel, or
 * to the node's value cache when the node is simulated. Fail stores a result in m_lastError, which
 * the channels share by pointer. AddNode, LockNode and LockedNode succeed with the node's mutex
 * held, so whoever calls them must release it.
 */
#include "comm/Main.h"
#include "comm/MainRecords.h"
#include "comm/detail/DownloadFw.h"

#include <cstring>

#include <thread>

#include "comm/BridgeCodesys.h"
#include "comm/OfflineChannel.h"
#include "comm/Tavrix.h"

#include "model/DeviceIdentity.h"
#include "model/XmlPackageList.h"
#include "platform/SerialPortList.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace {

// The cell an offline boot loader answers its product code with.
constexpr const char* kProductCodeCell = "rd_sw_product_code";

// The channel table: one row per kind. A kind without `create` is listed but has no object here.
struct ChannelKind {
    uint16_t type;
    int uiKind;  // the listing's kind
    std::unique_ptr<CChannel> (*create)(const std::string& port, CLastError* error, int slot, platform::Clock& clock);
};

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. They share one signature, and each passes on only the arguments its class takes.
constexpr ChannelKind kChannelKinds[] = {
    {kChannelOffline, 0,
     [](const std::string&, CLastError* error, int, platform::Clock&) -> std::unique_ptr<CChannel> {
         return std::make_unique<COfflineChannel>(error);
     }},
    {kChannelSerial, 1,
     [](const std::string& port, CLastError* error, int slot, platform::Clock&) -> std::unique_ptr<CChannel> {
         return std::make_unique<CModbusChannel>(port, error, slot);
     }},
    {kChannelBridgeLibrary, 4,
     [](const std::string&, CLastError* error, int, platform::Clock&) -> std::unique_ptr<CChannel> {
         return std::make_unique<CTavrix>(error, CTavrix::DefaultLibraryPath());
     }},
    {kChannelTcpBridge, 5,
     [](const std::string&, CLastError* error, int, platform::Clock& clock) -> std::unique_ptr<CChannel> {
         return std::make_unique<CBridgeCodesys>(error, clock);
     }},
};

const ChannelKind* FindChannelKind(uint16_t type) {
    for (const ChannelKind& kind : kChannelKinds)
        if (kind.type == type) return &kind;
    // AddChannel still stores an entry for an unknown type, but without an object; GetChannelInfo
    // then falls back to a default listing kind.
    return nullptr;
}

struct ResultEntry {
    int code;
    const char* text;
};

constexpr ResultEntry kResults[] = {
#define CORE_RESULT(name, code, text) {code, text},
#include "comm/ResultCodes.def"
#undef CORE_RESULT
};

}  // namespace

// The enumerator is used directly as a row index, so the order of CoreResult must match the rows
// of ResultCodes.def.
int CoreResultCode(CoreResult result) { return kResults[static_cast<int>(result)].code; }
const char* CoreResultText(CoreResult result) { return kResults[static_cast<int>(result)].text; }

// Cuts a value to the cell's size and extends it by the sign rule: 0x1FF in a 1-byte cell gives
// 0xFF unsigned and 0xFFFFFFFF signed. Offline reads need this because the cache holds the value
// exactly as it was written.
uint32_t NormaliseCellValue(uint32_t value, const _CELLITEM* item) {
    const bool extend = item->SignMode() != 0;
    switch (item->size) {
    case 1: return extend ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value))) : value & 0xFF;
    case 2: return extend ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value))) : value & 0xFFFF;
    case 4: return value;
    default: return 0;
    }
}

// Members are initialised in the order the class declares them, so m_clock must be declared before
// m_startMs, which reads it. A null clock selects the system clock.
CMain::CMain(platform::WindowHandle notifyWindow, const CXmlPackageList* packages, platform::Clock* clock)
    : m_packages(packages),
      m_notifyWindow(notifyWindow),
      m_clock(clock ? *clock : platform::SystemClock()),
      m_startMs(m_clock.NowMs()) {
    // Both tables get their full size once and hold null for a free slot, so an index stays valid
    // while other entries come and go.
    m_channels.resize(kChannelSlots);
    m_nodes.resize(kNodeSlots);
}

CMain::~CMain() {
    // Worker threads first: they hold node records.
    StopFirmwareThreads();
    StopTransferThreads();
    JoinNodeGuard();
    // Nodes go before the dictionaries, since RemoveNode releases the one a node holds, and before
    // the channels, whose node counts it lowers.
    GroupDestroyAll();
    RemoveAllNodes();
    ClearDictionaries();
    CloseAllChannels();
}

// Milliseconds since construction, less the offset: with a start of 10000, a clock at 10500 and an
// offset of 200 the result is 300.
uint64_t CMain::NowMs() const { return m_clock.NowMs() - m_startMs - static_cast<uint64_t>(m_startOffsetMs.load()); }

// Returns the code it has just stored, so a caller can report and leave in one statement.
int CMain::Fail(CoreResult result) {
    m_lastError.Set(CoreResultCode(result), CoreResultText(result));
    return CoreResultCode(result);
}

int CMain::Fail(int code, const std::string& text) {
    m_lastError.Set(code, text);
    return code;
}

// ---------------------------------------------------------------------------------------------
// Channels

int CMain::AddChannel(const std::string& name, uint16_t type, const std::string& port) {
    // The comparison uses the shortened name as well, so two names that agree in their first 49
    // characters share one entry. A repeated call only probes that entry again; its type and port
    // stay as first given.
    const std::string stored = name.substr(0, 49);
    for (int i = 0; i < m_channelCount; ++i) {
        _CHANNELENTRY* entry = m_channels[i].get();
        if (entry && entry->name == stored) {
            // A kind without an object on this system cannot be probed: it stays not available.
            if (entry->channel) entry->available = entry->channel->Probe() ? 1 : 0;
            return i;
        }
    }
    int slot = -1;
    for (int i = 0; i < kChannelSlots; ++i) {
        if (!m_channels[i]) {
            slot = i;
            break;
        }
    }
    // A full table is reported by -1 alone, without touching the last error.
    if (slot < 0) return -1;
    auto entry = std::make_unique<_CHANNELENTRY>();
    entry->name = stored;
    entry->type = type;
    const ChannelKind* kind = FindChannelKind(type);
    if (kind) {
        // An empty port falls back to the full name, not to the shortened one that was stored.
        if (kind->create) entry->channel = kind->create(port.empty() ? name : port, &m_lastError, slot, m_clock);
        entry->visible = 1;
        entry->available = entry->channel && entry->channel->Probe() ? 1 : 0;
    }
    m_channels[slot] = std::move(entry);
    // m_channelCount is one past the highest used slot, not the number of entries, so loops up to
    // it must expect null slots.
    if (slot >= m_channelCount) m_channelCount = slot + 1;
    return slot;
}

// Fills the channel table and starts an enumeration; returns 0 with the first visible channel in
// `first`, which may be null, or 1 when there is none. Running it again adds no duplicates,
// because AddChannel finds known names and just probes them anew.
int CMain::EnumChannels(_CHANNELINFO* first) {
    // Added first so that it takes slot 0 of an empty table, the index made current on the next
    // line.
    AddChannel("OFFLINE", kChannelOffline);
    m_currentChannel = 0;
    for (const auto& port : platform::ListSerialPorts()) {
        if (AddChannel(port.devicePath, kChannelSerial, port.devicePath) < 0) break;
    }
    AddChannel("Tavrix", kChannelBridgeLibrary);
    AddChannel("TCP Bridge", kChannelTcpBridge);
    m_enumCursor = 0;
    for (int i = 0; i < m_channelCount; ++i) {
        const _CHANNELENTRY* entry = m_channels[i].get();
        if (!entry || !entry->visible) continue;
        // The cursor points past the entry being returned, so finding the first visible channel at
        // index 0 leaves it at 1. It stays 0 when nothing is visible.
        m_enumCursor = i + 1;
        if (first) GetChannelInfo(i, first);
        return 0;
    }
    return 1;
}

void CMain::CloseAllChannels() {
    for (auto& entry : m_channels) {
        if (entry && entry->channel) entry->channel->Shutdown();
        entry.reset();
    }
    m_channelCount = 0;
    // With -1 as the current channel, a later call that asks for the default channel fails the
    // range check instead of reaching a closed one.
    m_currentChannel = -1;
}

const _CHANNELENTRY* CMain::GetChannel(int index) const {
    if (index < 0 || index >= m_channelCount) return nullptr;
    return m_channels[index].get();
}

bool CMain::GetChannelInfo(int index, _CHANNELINFO* info) const {
    // A slot in range may still be empty, and GetChannel returns null for that as well as for a
    // bad index.
    const _CHANNELENTRY* entry = GetChannel(index);
    if (!entry) return false;
    const ChannelKind* kind = FindChannelKind(entry->type);
    info->index = index;
    info->name = entry->name;
    info->available = entry->available;
    info->visible = entry->visible;
    info->uiKind = kind ? kind->uiKind : 5;
    return true;
}

CChannel* CMain::GetChannelObject(int index) const {
    const _CHANNELENTRY* entry = GetChannel(index);
    return entry ? entry->channel.get() : nullptr;
}

CModbusChannel* CMain::GetModbusChannel(int index) const {
    // dynamic_cast passes null through, so a bad index, an entry without an object and a channel
    // of another class all give null.
    return dynamic_cast<CModbusChannel*>(GetChannelObject(index));
}

CBridgeCodesys* CMain::GetBridgeChannel(int index) const {
    return dynamic_cast<CBridgeCodesys*>(GetChannelObject(index));
}

// ---------------------------------------------------------------------------------------------
// Nodes

int CMain::FindNode(uint8_t nodeId, int channel) const {
    // Node ids are unique only within a channel, so both must match: node 1 on channel 0 and node
    // 1 on channel 2 are separate entries.
    for (int i = 0; i < m_nodeCount; ++i) {
        const _NODEINFO* node = m_nodes[i].get();
        if (node && node->channel == channel && node->NodeId() == nodeId) return i;
    }
    // Callers recognise failure by a negative result, so the code of NodeNotFound must stay below
    // zero. The last error is left for them to set.
    return CoreResultCode(CoreResult::NodeNotFound);
}

int CMain::FindNodeByKey(uint32_t nodeKey, int channel) const {
    for (int i = 0; i < m_nodeCount; ++i) {
        const _NODEINFO* node = m_nodes[i].get();
        if (node && node->channel == channel && node->nodeKey == nodeKey) return i;
    }
    return CoreResultCode(CoreResult::NodeNotFound);
}

_NODEINFO* CMain::GetNode(int index) const {
    if (index < 0 || index >= m_nodeCount) return nullptr;
    return m_nodes[index].get();
}

// Waits in two stages: up to kTransferWaitMs for a running transfer to clear its flag, polled
// every 5 ms, then up to lockTimeoutMs for the mutex. The longest wait is therefore about the sum
// of both. On true the caller owns the mutex; on false nothing is held.
bool CMain::LockNode(_NODEINFO* node) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferWaitMs);
    while (node->transferBusy.load()) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return node->mutex.try_lock_for(std::chrono::milliseconds(node->lockTimeoutMs));
}

// Finds the node with this key on the channel or creates it, and returns its index with the node's
// mutex locked; the caller must unlock it. A negative result means that no lock is held. The table
// mutex is kept for the whole call, so two callers cannot claim the same free slot.
int CMain::AddNode(uint32_t nodeKey, const CNodeKey& key, uint16_t build, bool* isNew, bool* changed, int channel) {
    std::lock_guard table(m_nodeTableMutex);
    int found = FindNodeByKey(nodeKey, channel);
    if (found >= 0) {
        _NODEINFO* node = m_nodes[found].get();
        if (isNew) *isNew = false;
        // The node id is not part of the comparison: a node counts as the same when hardware,
        // software, version and build all agree.
        const bool same = node->identityKey.hardwareCode == key.hardwareCode &&
                          node->identityKey.softwareCode == key.softwareCode &&
                          node->identityKey.softwareVersion == key.softwareVersion && node->build == build;
        if (changed) *changed = !same;
        if (same) {
            node->identityKey = key;
            node->build = build;
        }
        if (!LockNode(node)) return Fail(CoreResult::LockFailed);
        if ((node->state.load() & 0x7F) == kNodeLost) node->state = kNodeConnected;
        return found;
    }
    int slot = -1;
    for (int i = 0; i < kNodeSlots; ++i) {
        if (!m_nodes[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return Fail(CoreResult::TooManyNodes);
    auto node = std::make_unique<_NODEINFO>();
    node->channel = channel;
    node->nodeKey = nodeKey;
    node->identityKey = key;
    node->build = build;
    node->guardPeriodMs = m_defaultGuardPeriodMs;
    node->lifeFactor = m_defaultLifeFactor;
    node->cache.reserve(101);
    // Locked before it enters the table, so nobody who finds the new node there can use it until
    // the caller has finished setting it up. If the lock fails, the unique_ptr drops the node and
    // the table is unchanged.
    if (!LockNode(node.get())) return Fail(CoreResult::LockFailed);
    m_nodes[slot] = std::move(node);
    if (slot >= m_nodeCount) m_nodeCount = slot + 1;
    // `channel` indexes the table without a check here; NodeConnect and NodeConnectOffline have
    // validated it before they call.
    if (_CHANNELENTRY* entry = m_channels[channel].get()) ++entry->nodeCount;
    if (isNew) *isNew = true;
    if (changed) *changed = false;
    return slot;
}

// For a simulated node the cache is the only store of its cell values, so clearing it makes those
// cells read 0 again.
void CMain::ClearValueCache(_NODEINFO* node) {
    node->cache.clear();
    node->blocks.clear();
}

// Destroys the node, so the pointer passed in is dead afterwards. The node's mutex must be
// unlocked by then, since destroying a held mutex is undefined behaviour. A pointer that is not in
// the table is ignored.
void CMain::RemoveNode(_NODEINFO* node) {
    if (!node) return;
    std::lock_guard table(m_nodeTableMutex);
    for (int i = 0; i < m_nodeCount; ++i) {
        if (m_nodes[i].get() != node) continue;
        ClearValueCache(node);
        if (_CHANNELENTRY* entry =
                (node->channel >= 0 && node->channel < m_channelCount) ? m_channels[node->channel].get() : nullptr) {
            if (entry->nodeCount) --entry->nodeCount;
        }
        ReleaseVocabulary(node->dictionary);
        // Only empty slots at the end lower m_nodeCount, so the remaining nodes keep their
        // indexes. With nodes in slots 0, 1 and 2, removing 1 leaves the count at 3, and removing
        // 2 after that takes it down to 1.
        m_nodes[i].reset();
        while (m_nodeCount > 0 && !m_nodes[m_nodeCount - 1]) --m_nodeCount;
        return;
    }
}

// The cyclic reader and the node guard are stopped first, so that neither works on a node while it
// is being destroyed.
void CMain::RemoveAllNodes() {
    StopCyclicThread();
    JoinNodeGuard();
    for (int i = m_nodeCount - 1; i >= 0; --i) {
        if (m_nodes[i]) RemoveNode(m_nodes[i].get());
    }
}

// The selection changes only once the node has been found, so a failed call leaves the previous
// one in force. m_defaultNodeKey is not touched here; the connect methods set it after this call.
int CMain::SelectNode(uint8_t nodeId, int channel) {
    if (channel == -1) channel = m_currentChannel;
    if (FindNode(nodeId, channel) < 0) return Fail(CoreResult::NodeNotFound);
    m_currentChannel = channel;
    m_defaultNodeId = nodeId;
    RescheduleCyclicItems();
    return 0;
}

// Moves due times to suit the new selection. With now at 1000, a selected entry of rate 200 due at
// 5000 is pulled in to 1200, while one due at 1100 keeps its time. An entry that is not selected,
// with a rate of 3000 and due at 1100, is put off to 4000. A rate of 0 leaves the due time alone.
void CMain::RescheduleCyclicItems() {
    std::lock_guard lock(m_cyclicMutex);
    const uint64_t now = NowMs();
    for (int i = 0; i < m_cyclicCount; ++i) {
        _ITEMCICLICO& entry = m_cyclic[i];
        // Used entries are packed at the front, so the first free one ends the scan.
        if (!entry.InUse()) break;
        const bool selected = entry.nodeId == m_defaultNodeId && static_cast<int>(entry.channel) == m_currentChannel;
        if (selected && entry.rateSelectedMs) {
            if (entry.dueMs > now + entry.rateSelectedMs) entry.dueMs = now + entry.rateSelectedMs;
        } else if (!selected && entry.rateNotSelectedMs) {
            if (entry.dueMs < now + entry.rateNotSelectedMs) entry.dueMs = now + entry.rateNotSelectedMs;
        }
    }
    m_groupsChanged = true;
    SignalCyclic();
}

int CMain::ReopenChannel(int channel) {
    if (channel == -1) channel = m_currentChannel;
    if (channel < 0 || channel >= m_channelCount) return Fail(CoreResult::WrongChannel);
    _CHANNELENTRY* entry = m_channels[channel].get();
    if (!entry) return Fail(CoreResult::ChannelNotFound);
    if (!entry->channel) return Fail(CoreResult::ChannelNotAvailable);
    // A non-zero code belongs to the channel's own set, so its text is asked of the channel and
    // not of the core's result table.
    if (uint32_t code = entry->channel->Reopen()) return Fail(static_cast<int>(code), entry->channel->ResultText(code));
    return 0;
}

// Asks the device who it is and settles key, mode and build from the answer. `channel` is in and
// out: -1 is replaced by the current channel, and NodeConnect goes on with that index.
int CMain::IdentifyNode(uint32_t* nodeKey, uint8_t nodeId, int* channel, CDeviceIdentity* identity, CNodeKey* key,
                        uint32_t* mode, uint8_t* wordSwap, uint32_t* build) {
    if (*channel == -1) *channel = m_currentChannel;
    if (*channel < 0 || *channel >= m_channelCount) return Fail(CoreResult::WrongChannel);
    _CHANNELENTRY* entry = m_channels[*channel].get();
    if (!entry) return Fail(CoreResult::ChannelNotFound);
    if (!entry->visible) return Fail(CoreResult::NodeBusy);
    if (!entry->channel) return Fail(CoreResult::ChannelNotAvailable);
    // The channel's code goes back as it is, without Fail, because the channel was given
    // m_lastError to report into.
    if (int code = entry->channel->Identify(nodeKey, nodeId, identity, key, mode, wordSwap, build)) return code;
    const CIdentity& firmware = identity->GetFirmware();
    const CIdentity& boot = identity->GetBoot();
    // When versions can be browsed, they replace the codes that the channel put in the key; the
    // node id in the key is kept. Valid firmware takes precedence and gives mode 2; otherwise the
    // boot loader's code and version are used with mode 1. The build is the prerelease number, or
    // 0 for a version without a prerelease state.
    if (identity->IsVersionBrowseAvailable()) {
        key->hardwareCode = static_cast<uint32_t>(identity->GetHardware().code);
        const CIdentity& main = firmware.IsValid() ? firmware : boot;
        key->softwareCode = static_cast<uint32_t>(main.code);
        key->softwareVersion = static_cast<uint32_t>(main.version.major);
        *mode = firmware.IsValid() ? 2 : 1;
        *build = main.version.prereleaseState ? static_cast<uint32_t>(main.version.prereleaseNumber) : 0;
    } else if (identity->GetMainIdentity() == &boot) {
        *mode = 1;
    }
    return 0;
}

// Builds the text that the connect methods hand to their caller. Without a dictionary it still
// carries the codes read from the device, with xml_ver 0, an empty description and xmlFound 0, so
// an unknown device can be shown. Only mode 1 adds the boot attribute.
std::string CMain::GetNodeIdentityXml(const _NODEINFO* node, uint32_t mode) const {
    const CVocabolario* voc = NodeVocabulary(node);
    CXmlDocument document;
    CXmlNode& root = document.GetRoot();
    root.SetName("xml");
    root.SetAttributeLong("nodeId", static_cast<long>(node->identityKey.nodeId & 0xFF));
    root.SetAttribute("hw", std::to_string(node->identityKey.hardwareCode));
    root.SetAttribute("sw", std::to_string(node->identityKey.softwareCode));
    root.SetAttribute("sw_ver", std::to_string(node->identityKey.softwareVersion));
    root.SetAttribute("build", std::to_string(node->build));
    root.SetAttribute("xml_ver", std::to_string(voc ? voc->xmlVersion : 0));
    root.AddChild("Description", voc ? voc->descr : std::string());
    // The element is added even when no client matches, so a reader finds ClientList in each
    // result.
    CXmlNode* clients = root.AddChild("ClientList");
    if (voc) {
        const CXmlNode& list = voc->clientList.GetRoot();
        for (const auto& child : list.Children()) {
            if (child->IsElement() && child->GetName() == "Client" && child->GetAttribute("name") == "Hollet") {
                clients->AddChild("Client")->CopyFrom(child.get());
                break;
            }
        }
        root.SetAttribute("XmlFile", voc->fileName);
        root.SetAttribute("brand", voc->brandName);
        root.SetAttributeLong("nFw", voc->folderIndex);
        root.SetAttribute("oem", std::to_string(voc->brandCode));
    } else {
        root.SetAttribute("xmlFound", "0");
        root.SetAttribute("swOld", "0");
    }
    if (mode == 1) root.SetAttribute("boot", "1");
    std::string text;
    document.GetXmlCompact(text);
    return text;
}

// Connects a real device: identify, find or add the node, choose a dictionary, select. The node
// stays locked from AddNode until the dictionary choice is settled. The text is also filled when
// no dictionary fits, but not when an earlier step fails.
int CMain::NodeConnect(CDeviceIdentity* identity, std::string* identityText, uint32_t* nodeKey, uint8_t nodeId,
                       int channel) {
    CNodeKey key;
    uint32_t mode = 0, build = 0, foundKey = 0;
    uint8_t wordSwap = 0;
    int code = IdentifyNode(&foundKey, nodeId, &channel, identity, &key, &mode, &wordSwap, &build);
    if (code != 0) return code;
    bool isNew = false, changed = false;
    const int index = AddNode(foundKey, key, static_cast<uint16_t>(build), &isNew, &changed, channel);
    if (index < 0) return index;
    _NODEINFO* node = m_nodes[index].get();
    // Values cached before this connect may come from another device or firmware under the same
    // key.
    ClearValueCache(node);
    // Replaces just the word-swap bit and keeps the node's other option bits.
    node->options = static_cast<uint8_t>((node->options & ~kNodeWordSwap) | (wordSwap ? kNodeWordSwap : 0));
    node->offline = 0;
    const int chosen = ChooseVocabulary(identity, node);
    if (chosen < 0) {
        // The text has to be built before RemoveNode destroys the node, and the mutex released
        // before that too.
        const std::string text = GetNodeIdentityXml(node, mode);
        if (identityText) *identityText = text;
        node->mutex.unlock();
        // A failed connect leaves no node behind, a reconnected one included.
        RemoveNode(node);
        // The returned code is the one from the dictionary choice; only the text is picked here,
        // with -14 standing for an empty dictionary list.
        m_lastError.Set(chosen,
                        CoreResultText(chosen == -14 ? CoreResult::VocabularyEmpty : CoreResult::VocabularyNotFound));
        return chosen;
    }
    node->mutex.unlock();
    StopNodeGuard();
    node->state = kNodeConnected;
    node->linkOpen = 0;
    SelectNode(nodeId, channel);
    const std::string text = GetNodeIdentityXml(node, mode);
    if (identityText) *identityText = text;
    if (nodeKey) *nodeKey = node->nodeKey;
    m_defaultNodeKey = node->nodeKey;
    return 0;
}

// Copies the fields under the node's lock so that they belong together. False means a bad index or
// a lock not obtained within lockTimeoutMs, and `out` is then untouched.
bool CMain::GetNodeSummary(int index, CNodeSummary* out) const {
    _NODEINFO* node = GetNode(index);
    if (!node) return false;
    std::unique_lock lock(node->mutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(node->lockTimeoutMs))) return false;
    out->channel = node->channel;
    out->nodeKey = node->nodeKey;
    out->dictionary = node->dictionary;
    out->identityKey = node->identityKey;
    out->build = node->build;
    out->offline = node->offline != 0;
    out->state = node->state.load();
    out->guardPeriodMs = node->guardPeriodMs;
    out->lifeFactor = node->lifeFactor;
    out->wordSwap = node->WordSwap();
    return true;
}

// Brings a node already in the table back without a new dictionary choice, using the key and build
// the caller has read from the device. The channel must be a real index, since -1 is not resolved
// here.
int CMain::ReconnectKnownNode(uint32_t nodeKey, int channel, const CNodeKey& key, uint32_t build, uint32_t mode,
                              std::string* identityText) {
    // A failed search gives a negative index, which GetNode turns into null.
    _NODEINFO* node = GetNode(FindNodeByKey(nodeKey, channel));
    if (!node) return Fail(CoreResult::NewNodeNotDisconnected);
    bool same = false;
    {
        std::unique_lock lock(node->mutex, std::defer_lock);
        if (!lock.try_lock_for(std::chrono::milliseconds(node->lockTimeoutMs))) return Fail(CoreResult::NodeBusy);
        same = node->identityKey.hardwareCode == key.hardwareCode &&
               node->identityKey.softwareCode == key.softwareCode &&
               node->identityKey.softwareVersion == key.softwareVersion && node->build == build;
    }
    // Another device or firmware now answers under this key. The caller gets a minimal identity
    // text made from the new values, and the stored node is not altered.
    if (!same) {
        *identityText = strprintf(
            "<xml nodeId=\"%u\" hw=\"%u\" sw=\"%u\" sw_ver=\"%u\" build=\"%u\" xml_ver=\"0\">"
            "<Description/><ClientList/></xml>",
            static_cast<unsigned>(key.nodeId & 0xFF), key.hardwareCode, key.softwareCode, key.softwareVersion, build);
        return Fail(CoreResult::NodeChanged);
    }
    // The lock from the comparison has been released by now, so the guard is not stopped while
    // this call holds the node. It is started again only after the node is marked connected and
    // selected.
    StopNodeGuard();
    {
        std::unique_lock lock(node->mutex, std::defer_lock);
        if (!lock.try_lock_for(std::chrono::milliseconds(node->lockTimeoutMs))) return Fail(CoreResult::NodeBusy);
        node->state = kNodeConnected;
        node->linkOpen = 0;
        node->offline = 0;
    }
    SelectNode(node->NodeId(), channel);
    StartNodeGuard();
    *identityText = GetNodeIdentityXml(node, mode);
    m_defaultNodeKey = node->nodeKey;
    return 0;
}

// Sets up a simulated node from a dictionary alone, with no traffic to a device. `description` is
// in and out: it brings the Hw and Boot attributes and takes the identity text. Null means
// hardware 0 and a running application.
int CMain::NodeConnectOffline(CDeviceIdentity* identity, std::string* description, uint8_t nodeId, int channel) {
    if (channel == -1) channel = m_currentChannel;
    if (channel < 0 || channel >= m_channelCount || !m_channels[channel]) return Fail(CoreResult::WrongChannel);
    CXmlDocument in;
    if (description) in.LoadXml(*description);
    const CXmlNode* element = in.DocumentElement();
    if (!element) element = &in.GetRoot();
    const uint32_t hardware = static_cast<uint32_t>(element->GetAttributeLong("Hw", 0));
    // "Boot" below 2 is a boot loader; without the attribute the node runs its application.
    const long boot = element->GetAttributeLong("Boot", 2);
    int dictionary = -1;
    const int chosen = ChooseFor(*identity, hardware, &dictionary);
    if (chosen < 0) return Fail(CoreResult::VocabularyNotFound);
    const CVocabolario* voc = m_vocabolari[chosen].get();
    // With no device to ask, the codes in the key are those of the chosen dictionary.
    // kOfflineNodeKey is the same for each simulated node, so a further offline connect on this
    // channel finds the existing one.
    CNodeKey key{nodeId, voc->hardware, voc->software, voc->softwareVersion};
    bool isNew = false, changed = false;
    const int index = AddNode(kOfflineNodeKey, key, voc->build, &isNew, &changed, channel);
    if (index < 0) {
        // Saved before the dictionary is released, so that nothing done there can change the code
        // returned.
        const int lastCode = m_lastError.Code();
        ReleaseVocabulary(chosen);
        return lastCode;
    }
    _NODEINFO* node = m_nodes[index].get();
    // The node ends up with a single hold on its dictionary. Going from 3 to 5 releases 3;
    // choosing 3 again releases the extra hold that this choice added.
    if (node->dictionary >= 0 && node->dictionary != chosen)
        ReleaseVocabulary(node->dictionary);
    else if (node->dictionary == chosen)
        ReleaseVocabulary(chosen);  // the node held it already
    node->dictionary = chosen;
    node->offline = 1;
    ClearValueCache(node);
    // Has to follow the clearing of the cache, which would wipe the value again. Boot 0 or 1 sets
    // it; a missing attribute reads as 2 and does not.
    if (boot < 2) node->cache[kProductCodeCell] = 1;
    node->mutex.unlock();
    SelectNode(nodeId, channel);
    if (description) *description = GetNodeIdentityXml(node, 0);
    m_defaultNodeKey = kOfflineNodeKey;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Cells

CVocabolario* CMain::NodeVocabulary(const _NODEINFO* node) const {
    // A negative index means that the node has no dictionary yet, as with a node AddNode has just
    // created.
    if (!node || node->dictionary < 0 || node->dictionary >= static_cast<int>(m_vocabolari.size())) return nullptr;
    return m_vocabolari[node->dictionary].get();
}

// Resolves -1 in place, so the caller continues with the real index. It makes sure an entry exists
// but not that the entry has a channel object; ReadItem and WriteItem check that.
int CMain::PrologueChannel(int* channel) {
    if (*channel == -1) *channel = m_currentChannel;
    if (*channel < 0 || *channel >= m_channelCount || !m_channels[*channel]) return Fail(CoreResult::WrongChannel);
    return 0;
}

// Node id 0 stands for the selected node and is replaced in place. On success the node's mutex is
// held, and callers adopt it into a unique_lock at once so that each later return releases it.
int CMain::LockedNode(uint8_t* nodeId, int channel, _NODEINFO** out) {
    if (*nodeId == 0) *nodeId = m_defaultNodeId;
    const int index = FindNode(*nodeId, channel);
    if (index < 0) return Fail(CoreResult::NodeNotFound);
    _NODEINFO* node = m_nodes[index].get();
    // The flag is read again to tell a node held by a transfer from one that is merely in use.
    if (!LockNode(node)) return Fail(node->transferBusy.load() ? CoreResult::NodeBusyTransfer : CoreResult::NodeBusy);
    *out = node;
    return 0;
}

// Common start of the calls by cell name: resolves channel and node, locks the node and finds the
// cell in its dictionary. The lock lives in `call`, so the node stays locked until the caller's
// CCellCall is destroyed, also when the dictionary or the cell is missing.
int CMain::LockedCell(const char* name, uint8_t nodeId, int channel, CCellCall* call) {
    if (int code = PrologueChannel(&channel)) return code;
    _NODEINFO* node = nullptr;
    if (int code = LockedNode(&nodeId, channel, &node)) return code;
    call->lock = std::unique_lock(node->mutex, std::adopt_lock);
    call->channel = channel;
    call->nodeId = nodeId;
    call->node = node;
    CVocabolario* voc = NodeVocabulary(node);
    if (!voc) return Fail(CoreResult::VocabularyNotFound);
    call->item = voc->FindItem(name ? name : "");
    if (!call->item) return Fail(CoreResult::CellNotFound);
    return 0;
}

int CMain::WriteCellByName(const char* name, const uint32_t* value, uint8_t nodeId, int channel) {
    CCellCall call;
    if (int code = LockedCell(name, nodeId, channel, &call)) return code;
    _NODEINFO* node = call.node;
    const _CELLITEM* item = call.item;
    nodeId = call.nodeId;
    channel = call.channel;
    // Values travel as a single 32-bit word, so cells larger than four bytes or of size 0 are
    // refused, for simulated nodes as well.
    if (item->size < 1 || item->size > 4) return Fail(CoreResult::CellDoesNotFit);
    if (node->offline) {
        // A simulated node keeps whatever is written, rights or not.
        node->cache[item->name] = *value;
        return 0;
    }
    if (!item->IsWritable()) return Fail(CoreResult::NotWritable);
    const int code = WriteItem(node->WordSwap(), item, value, nodeId, channel);
    // The cache takes the value only after the channel has accepted the write, so a failed write
    // leaves the previous one in place.
    if (code == 0) node->cache[item->name] = *value;
    return code;
}

// A real node is asked on each call; the cache is refreshed but does not answer. On failure
// `*value` keeps what the caller had in it.
int CMain::ReadCellByName(const char* name, uint32_t* value, uint8_t nodeId, int channel) {
    CCellCall call;
    if (int code = LockedCell(name, nodeId, channel, &call)) return code;
    _NODEINFO* node = call.node;
    const _CELLITEM* item = call.item;
    nodeId = call.nodeId;
    channel = call.channel;
    if (item->size < 1 || item->size > 4) return Fail(CoreResult::CellDoesNotFit);
    if (node->offline) {
        // A cell that was never written on a simulated node reads as 0; find is used so that the
        // lookup adds no entry.
        auto it = node->cache.find(item->name);
        *value = it == node->cache.end() ? 0 : NormaliseCellValue(it->second, item);
        return 0;
    }
    if (!item->IsReadable()) return Fail(CoreResult::NotReadable);
    uint32_t read = 0;
    const int code = ReadItem(node->WordSwap(), item, &read, nodeId, channel);
    if (code == 0) {
        *value = read;
        node->cache[item->name] = read;
    }
    return code;
}

// Reads from the selected channel and node. The item comes from the caller and is not looked up in
// the node's dictionary, so it has to belong to that node.
int CMain::ReadCellByItem(const _CELLITEM* item, void* value, uint32_t valueSize) {
    int channel = -1;
    if (int code = PrologueChannel(&channel)) return code;
    uint8_t nodeId = 0;
    _NODEINFO* node = nullptr;
    if (int code = LockedNode(&nodeId, channel, &node)) return code;
    std::unique_lock lock(node->mutex, std::adopt_lock);
    // valueSize is the caller's buffer and may differ from the cell's size: a result of 0x00012345
    // with valueSize 2 delivers the two low bytes, 0x2345, on a little-endian host.
    if (item->size < 1 || item->size > 4 || valueSize < 1 || valueSize > 4) return Fail(CoreResult::CellDoesNotFit);
    uint32_t result = 0;
    if (node->offline) {
        auto it = node->cache.find(item->name);
        result = it == node->cache.end() ? 0 : NormaliseCellValue(it->second, item);
    } else {
        if (!item->IsReadable()) return Fail(CoreResult::NotReadable);
        if (int code = ReadItem(node->WordSwap(), item, &result, nodeId, channel)) return code;
        node->cache[item->name] = result;
    }
    // Only the caller's bytes are written.
    std::memcpy(value, &result, valueSize);
    return 0;
}

// Reads registers by address, past the dictionary: no cell rights are checked and the cache is not
// updated. `buffer` must have room for byteCount bytes.
int CMain::ReadRegistersRaw(uint16_t reg, uint8_t byteCount, void* buffer, uint8_t nodeId, int channel) {
    if (int code = PrologueChannel(&channel)) return code;
    CChannel* registers = GetChannelObject(channel);
    // Checked before the node is locked, so a channel without registers is refused without waiting
    // for a busy node.
    if (!registers || !registers->HasRegisters()) return Fail(CoreResult::WrongChannel);
    _NODEINFO* node = nullptr;
    if (int code = LockedNode(&nodeId, channel, &node)) return code;
    std::unique_lock lock(node->mutex, std::adopt_lock);
    return registers->ReadRegisterBytes(reg, byteCount, buffer, nodeId);
}

// Takes no lock of its own; WriteCellByName calls it with the node locked. The channel's result is
// returned unchanged.
int CMain::WriteItem(bool wordSwap, const _CELLITEM* item, const uint32_t* value, uint8_t nodeId, int channel) {
    const _CHANNELENTRY* entry = GetChannel(channel);
    if (!entry) return Fail(CoreResult::WrongChannel);
    if (!entry->channel) return Fail(CoreResult::ChannelNotAvailable);
    return entry->channel->WriteItem(wordSwap, item, *value, nodeId);
}

// Counterpart of WriteItem under the same rule: both cell reads hold the node's lock, and they
// cache the value only when this returns 0.
int CMain::ReadItem(bool wordSwap, const _CELLITEM* item, uint32_t* value, uint8_t nodeId, int channel) {
    const _CHANNELENTRY* entry = GetChannel(channel);
    if (!entry) return Fail(CoreResult::WrongChannel);
    if (!entry->channel) return Fail(CoreResult::ChannelNotAvailable);
    return entry->channel->ReadItem(wordSwap, item, value, nodeId);
}

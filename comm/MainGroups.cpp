/*
 * Keeps numbered groups of cells and moves their values to and from a device, either once or by
 * registering them for the cyclic reads. When the current channel runs its own groups the calls
 * are handed to that channel; otherwise a group id is an index into m_groups. Items are added
 * first, then an execution sorts them into register blocks: a block of one variable goes through
 * the ordinary cell and domain calls, a longer one through a single register transfer. Outcomes
 * land in the variables themselves, and changes to the cyclic table are made with the cyclic
 * thread paused.
 */
#include "comm/Group.h"

#include <algorithm>
#include <cstring>

#include "comm/Main.h"
#include "comm/MainRecords.h"
#include "model/ParamDw.h"

namespace {

// The current channel when it runs its own groups (group ids are then the channel's).
CChannel* OwnGroupsChannel(const CMain& core) {
    // Looked up afresh on each call, so the meaning of a group id follows the current channel:
    // after a channel switch the same number can address a different set of groups.
    CChannel* channel = core.GetChannelObject(core.GetCurrentChannel());
    return channel && channel->RunsOwnGroups() ? channel : nullptr;
}

// Rounds an odd byte count up to a whole 16-bit register: 1 gives 1, 3 gives 2 and 4 gives 2.
uint32_t Registers(uint32_t bytes) { return (bytes + 1) / 2; }

// 0x11112222 becomes 0x22221111. Swapping twice gives the value back, so reads and writes share
// this function.
uint32_t SwapWords(uint32_t value) { return value << 16 | value >> 16; }

// Tells whether a cell may be read merely to close a gap between two wanted cells. The size must
// not be 0, because the gap loop advances by the filler's registers and would otherwise stand
// still.
bool Bridgeable(const _CELLITEM* item) {
    return item && item->size != 0 && item->IsReadable() && item->HasModbusAddress();
}

bool Joinable(const _CELLITEM* item) {
    return item && item->size != 0 && item->IsWritable() && item->HasModbusAddress();
}

}  // namespace

// A destroyed group leaves an empty slot behind, so an id within range can still give null and
// callers have to test the result.
CGroup* CMain::GetGroup(int group) const {
    if (group < 0 || group >= static_cast<int>(m_groups.size())) return nullptr;
    return m_groups[group].get();
}

bool CMain::GroupExists(int group) const { return GetGroup(group) != nullptr; }

int CMain::GroupCreate(platform::WindowHandle window, platform::UINT message) {
    const _CHANNELENTRY* entry = GetChannel(m_currentChannel);
    if (!entry) return Fail(CoreResult::WrongChannel);
    CChannel* channel = entry->channel.get();
    if (channel && channel->RunsOwnGroups()) return channel->OwnGroupCreate(window, message);
    if (!channel || !channel->HasCoreGroups()) return Fail(CoreResult::ChannelNotAvailable);
    auto group = std::make_unique<CGroup>(window, message);
    // Counts living groups, which can be fewer than m_groups has slots.
    ++m_groupCount;
    // The lowest free slot is used again: with groups 0, 1 and 2, destroying 1 makes the next new
    // group 1. An id kept after its group was destroyed can therefore reach an unrelated group.
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (!m_groups[i]) {
            m_groups[i] = std::move(group);
            return static_cast<int>(i);
        }
    }
    m_groups.push_back(std::move(group));
    return static_cast<int>(m_groups.size() - 1);
}

int CMain::GroupDestroy(int group) {
    if (CChannel* own = OwnGroupsChannel(*this)) return own->OwnGroupDestroy(group);
    if (!GroupExists(group)) return Fail(CoreResult::UnknownGroup);
    // Must come before the slot is emptied: GroupStop looks the group up and sets its rate to 0,
    // which keeps it out of a rebuilt cyclic table.
    GroupStop(group);
    m_groups[group].reset();
    --m_groupCount;
    return 0;
}

// The core's own groups are dropped as well when the channel has groups of its own. The vector
// itself is emptied, so ids start again at 0, and the default group becomes -1, which GetGroup
// rejects.
void CMain::GroupDestroyAll() {
    if (CChannel* own = OwnGroupsChannel(*this)) own->OwnGroupDestroyAll();
    StopCyclicThread();
    m_groups.clear();
    m_groupCount = 0;
    m_defaultGroup = -1;
}

int CMain::GroupAddItem(int group, const char* name, uint32_t access, void* value, uint32_t size, int* status,
                        uint32_t* sizeOut) {
    CChannel* ownGroups = OwnGroupsChannel(*this);
    CGroup* g = ownGroups ? nullptr : GetGroup(group);
    if (!ownGroups && !g) return Fail(CoreResult::UnknownGroup);
    if (!ownGroups && size < 1) return Fail(CoreResult::OnlyViaBridge);
    CCellCall call;
    // The call record holds the node's lock until this method returns, so the item is looked up
    // and added under one lock.
    if (int code = LockedCell(name, 0, -1, &call)) return code;
    const _CELLITEM* item = call.item;
    if (ownGroups) {
        const int code = ownGroups->OwnGroupAddItem(group, item, access == kAccessWrite, value, size, status, sizeOut);
        // These two codes of the channel are turned into the core's results; other values, slot
        // numbers included, pass through unchanged.
        if (code == -308) return Fail(CoreResult::NotReadable);
        if (code == -309) return Fail(CoreResult::NotWritable);
        return code;
    }
    // A domain cell travels in a one-shot group through the domain calls, into the caller's buffer.
    const bool domainCell = item->size < 1 || item->size > 4;
    // A domain cell needs the caller's buffer, while a value cell accepts at most 4 bytes. A
    // 2-byte cell asked for with size 8 is refused, and so is a cell of dictionary size 0 without
    // a buffer.
    if (domainCell ? !value : size > 4) return Fail(CoreResult::OnlyViaBridge);
    _Variable variable;
    // The group keeps this pointer into the dictionary and follows it at execution, after the lock
    // is gone, so the dictionary has to outlive the group's items.
    variable.item = item;
    variable.access = access;
    variable.value = value;
    variable.size = size;
    variable.status = status;
    variable.sizeOut = sizeOut;
    const int slot = g->AddItem(variable);
    if (slot < 0) return Fail(CoreResult::GroupFull);
    return slot;
}

int CMain::OwnGroupAddCell(CChannel* own, int group, const char* name, CParamDw* target, uint32_t size) {
    CCellCall call;
    if (int code = LockedCell(name, 0, -1, &call)) return code;
    const int code = own->OwnGroupAddCell(group, call.item, target, size);
    if (code == -308) return Fail(CoreResult::NotReadable);
    // A channel whose own groups fill plain words only.
    if (code == CoreResultCode(CoreResult::ChannelNotAvailable)) return Fail(CoreResult::ChannelNotAvailable);
    return code;
}

int CMain::GroupAddItem4(int group, const char* name, CParamDw* target) {
    if (CChannel* own = OwnGroupsChannel(*this)) return OwnGroupAddCell(own, group, name, target, 4);
    const int slot = GroupAddItem(group, name, 0, nullptr, 4);
    // A slot of 0 or more proves that the group exists, so it is indexed without another check.
    // Since no buffer was passed, domain cells have already been refused.
    if (slot >= 0) m_groups[group]->SetCell(slot, target);
    return slot;
}

int CMain::GroupAddItemValue(int group, const char* name, CParamDw* target, uint32_t declaredSize,
                             uint32_t requestedSize) {
    // The top bit marks an explicit size: 0x80000002 asks for 2 bytes, while a plain 2 is ignored
    // and the declared size counts. A resulting 0 means 4.
    uint32_t size = (requestedSize & 0x80000000u) ? requestedSize & 0xFFFFFFu : declaredSize;
    if (size == 0) size = 4;
    if (size > 4) return Fail(CoreResult::OnlyViaBridge);
    if (CChannel* own = OwnGroupsChannel(*this)) return OwnGroupAddCell(own, group, name, target, size);
    const int slot = GroupAddItem(group, name, 0, nullptr, size);
    if (slot >= 0) m_groups[group]->SetCell(slot, target);
    return slot;
}

int CMain::GroupAddItemByName(int* group, const char* name, uint32_t access, void* value, int size, int* status,
                              uint32_t* sizeOut) {
    // Set before anything can fail, so an early return leaves a definite status instead of the
    // caller's old value.
    if (status) *status = CoreResultCode(CoreResult::CellNotFound);
    // A channel's own groups are its own: only a negative id asks for a new one there.
    if (*group < 0 || (!OwnGroupsChannel(*this) && !GroupExists(*group))) {
        const int created = GroupCreate();
        if (created < 0) return created;
        *group = created;
    }
    // A negative size carries the byte count in its low 24 bits: 0x80000002, negative as an int,
    // gives 2.
    const uint32_t bytes = size < 0 ? static_cast<uint32_t>(size) & 0xFFFFFFu : static_cast<uint32_t>(size);
    return GroupAddItem(*group, name, access, value, bytes, status, sizeOut);
}

int CMain::ReadDefaultGroup() {
    if (!GroupExists(m_defaultGroup)) return Fail(CoreResult::UnknownGroup);
    const int result = GroupReadNow(m_defaultGroup);
    // The group is emptied whether or not the read succeeded, so its items serve for one read and
    // the next one starts from an empty group.
    GroupClear(m_defaultGroup);
    return result;
}

int CMain::GroupRemoveItem(int group, int item) {
    if (CChannel* own = OwnGroupsChannel(*this))
        return own->OwnGroupRemoveItem(group, item) ? 0 : Fail(CoreResult::CellNotFound);
    CGroup* g = GetGroup(group);
    if (!g) return Fail(CoreResult::UnknownGroup);
    if (!g->RemoveItem(item)) return Fail(CoreResult::CellNotFound);
    return 0;
}

int CMain::GroupClear(int group) {
    if (CChannel* own = OwnGroupsChannel(*this)) return own->OwnGroupClear(group);
    CGroup* g = GetGroup(group);
    if (!g) return Fail(CoreResult::UnknownGroup);
    g->Clear();
    return 0;
}

int CMain::GroupReadNow(int group) {
    if (CChannel* own = OwnGroupsChannel(*this)) return own->OwnGroupExecute(group, false, 0);
    CGroup* g = GetGroup(group);
    if (!g) return Fail(CoreResult::UnknownGroup);
    return ExecuteSerialGroup(g);
}

// Registers the items for the default node and current channel of this moment, not those in force
// when the items were added.
void CMain::RegisterGroupCyclic(CGroup& group) {
    for (const _Variable& variable : group.items) {
        if (!variable.item) continue;
        CyclicRecord record;
        record.rateSelectedMs = group.rateMs;
        record.notifyMessage = static_cast<uint16_t>(group.notifyMessage);
        record.notifyWindow = group.notifyWindow;
        // The record points at the cell object when there is one, otherwise at the caller's
        // status, so either must stay valid while the item is registered.
        record.target = variable.param ? static_cast<void*>(variable.param) : static_cast<void*>(variable.status);
        // A single item that cannot be registered does not stop the others.
        AddCyclicItem(variable.item, variable.value, variable.size, variable.param, record, m_defaultNodeId,
                      static_cast<uint32_t>(m_currentChannel.load()), variable.IsWrite());
    }
}

int CMain::GroupExecute(int group, bool cyclic, int rateMs) {
    if (CChannel* own = OwnGroupsChannel(*this)) return own->OwnGroupExecute(group, cyclic, rateMs);
    CGroup* g = GetGroup(group);
    if (!g) return Fail(CoreResult::UnknownGroup);
    if (!cyclic) return ExecuteSerialGroup(g);
    // The cyclic reads carry values only.
    for (const _Variable& variable : g->items)
        if (variable.item && (variable.item->size < 1 || variable.item->size > 4))
            return Fail(CoreResult::OnlyViaBridge);
    PauseCyclicThread();
    // A negative rate becomes 0. GroupStop registers again just the groups with a rate of at least
    // 1, so a group at rate 0 drops out when another group's stop rebuilds the table.
    g->rateMs = rateMs < 0 ? 0 : static_cast<uint32_t>(rateMs);
    RegisterGroupCyclic(*g);
    ResumeCyclicThread();
    return 0;
}

int CMain::GroupStop(int group) {
    if (CChannel* own = OwnGroupsChannel(*this)) return own->OwnGroupStop(group);
    CGroup* g = GetGroup(group);
    if (!g) return Fail(CoreResult::UnknownGroup);
    PauseCyclicThread();
    g->rateMs = 0;
    const int actual = m_cyclicActual.load();
    // The table is cleared and refilled from the groups that still have a rate. While the thread
    // runs with any other actual value, the table stays as it is and just this group's rate
    // changes.
    if (!m_cyclicRunning.load() || actual == 2 || actual == 0) {
        ClearCyclicTable();
        m_groupsChanged = true;
        for (const auto& other : m_groups)
            if (other && other->rateMs >= 1) RegisterGroupCyclic(*other);
    }
    ResumeCyclicThread();
    return 0;
}

// Turns the group into transfers, with single ones first, then joined reads, then joined writes,
// so the order can differ from that of adding. The blocks point into group->items, which must not
// change until they have been executed.
std::vector<std::unique_ptr<COggettoGruppo>> CMain::BuildGroupBlocks(CGroup* group) {
    std::vector<std::unique_ptr<COggettoGruppo>> blocks;
    _NODEINFO* node = GetNode(FindNode(m_defaultNodeId, m_currentChannel));
    const _CHANNELENTRY* entry = GetChannel(m_currentChannel);
    CVocabolario* voc = NodeVocabulary(node);
    const bool blockMode = node && !node->offline && entry && entry->channel && entry->channel->ReadsRegisterBlocks() &&
                           voc && voc->compact != 0;
    // The limit is counted in registers: a compact value of 100 allows 50 registers in a block.
    const uint32_t limit = blockMode ? voc->compact / 2u : 0;

    auto single = [&](_Variable* variable) {
        auto block = std::make_unique<COggettoGruppo>();
        block->start = variable->item->modbusAddress;
        block->byteCount = static_cast<uint8_t>(variable->item->size);
        block->write = variable->IsWrite();
        block->variables.push_back(variable);
        blocks.push_back(std::move(block));
    };

    std::vector<_Variable*> reads, writes;
    for (_Variable& variable : group->items) {
        if (!variable.item) continue;
        const uint32_t size = variable.item->size;
        // Without block mode each variable becomes its own transfer. In block mode this still
        // holds for domains and for cells without a Modbus address.
        if (!blockMode || size == 0 || size > 4 || !variable.item->HasModbusAddress()) {
            single(&variable);
            continue;
        }
        (variable.IsWrite() ? writes : reads).push_back(&variable);
    }
    auto byAddress = [](const _Variable* a, const _Variable* b) {
        return a->item->modbusAddress < b->item->modbusAddress;
    };
    std::stable_sort(reads.begin(), reads.end(), byAddress);
    // A stable sort keeps writes to the same address in the order they were added. They also end
    // up in separate blocks, so the value added last is written last.
    std::stable_sort(writes.begin(), writes.end(), byAddress);

    auto build = [&](const std::vector<_Variable*>& list, bool write) {
        std::unique_ptr<COggettoGruppo> open;
        uint32_t length = 0;
        auto close = [&] {
            if (!open) return;
            open->byteCount = static_cast<uint8_t>(2 * length);
            blocks.push_back(std::move(open));
        };
        auto start = [&](_Variable* variable) {
            close();
            open = std::make_unique<COggettoGruppo>();
            open->start = variable->item->modbusAddress;
            open->write = write;
            open->variables.push_back(variable);
            length = Registers(variable->item->size);
        };
        for (_Variable* variable : list) {
            if (!open) {
                start(variable);
                continue;
            }
            const uint32_t address = variable->item->modbusAddress;
            const uint32_t end = open->start + length;
            // Registers from the block's start to this cell's end: with a start of 100, a 2-byte
            // cell at 103 gives 103 + 1 - 100 = 4.
            const uint32_t newLength = address + Registers(variable->item->size) - open->start;
            if (newLength > limit) {
                start(variable);
                continue;
            }
            if (write) {
                // Writes are joined just when they touch exactly. A gap would be sent as zeros
                // from the cleared buffer and overwrite cells nobody asked to change.
                if (address != end || !Joinable(voc->FindItemByModbusAddress(static_cast<uint16_t>(address)))) {
                    start(variable);
                    continue;
                }
            } else if (address > end) {
                // Walks the gap from cell to cell. With end 102 and address 105, a 4-byte cell at
                // 102 leads to 104 and a 2-byte cell there to 105, so the read is joined. If no
                // readable cell starts at 104, a new block begins.
                uint32_t bridged = end;
                while (bridged < address) {
                    const _CELLITEM* filler = voc->FindItemByModbusAddress(static_cast<uint16_t>(bridged));
                    if (!Bridgeable(filler)) break;
                    bridged += Registers(filler->size);
                }
                if (bridged < address) {
                    start(variable);
                    continue;
                }
            }
            open->variables.push_back(variable);
            // A cell inside the block must not shorten it: a 2-byte cell at the start of a
            // two-register block gives a newLength of 1, and the length stays 2.
            length = std::max(length, newLength);
        }
        close();
    };
    build(reads, false);
    build(writes, true);
    return blocks;
}

int CMain::ExecuteSingle(_Variable& variable, _NODEINFO* /*defaultNode*/) {
    const _CELLITEM* item = variable.item;
    if (item->size < 1 || item->size > 4) {
        // The variable's size, or the dictionary's when that is smaller.
        uint32_t size = variable.size;
        // With a buffer of 100 bytes and a dictionary size of 64, 64 bytes are moved; a dictionary
        // size of 0 leaves the caller's size in force.
        if (item->size > 4 && item->size < size) size = item->size;
        const int code = variable.IsWrite() ? WriteDomain(item->name, variable.value, size)
                                            : ReadDomain(item->name, variable.value, &size);
        variable.deviceError = 0;
        variable.SetResult(code, code == 0 ? size : 0);
        return code;
    }
    int result = 0;
    if (!variable.IsWrite()) {
        uint32_t value = 0;
        result = ReadCellByItem(item, &value, 4);
        if (result == 0) variable.Store(value);
    } else {
        int channel = -1;
        uint8_t nodeId = 0;
        _NODEINFO* node = nullptr;
        result = PrologueChannel(&channel);
        if (result == 0) result = LockedNode(&nodeId, channel, &node);
        if (result == 0) {
            // LockedNode returned with the mutex held; the guard adopts it and releases it at the
            // end of this branch.
            std::unique_lock lock(node->mutex, std::adopt_lock);
            const uint32_t value = variable.Load();
            if (node->offline) {
                // An offline node takes the value into its cache and nothing is sent. For a
                // connected node the cache changes only after the device has accepted the write.
                node->cache[item->name] = value;
            } else if (!item->IsWritable()) {
                result = Fail(CoreResult::NotWritable);
            } else {
                result = WriteItem(node->WordSwap(), item, &value, nodeId, channel);
                if (result == 0) node->cache[item->name] = value;
            }
        }
    }
    variable.deviceError = 0;
    if (result == 129) {
        // The device's own error number is kept as detail; the result stays the exception.
        const CLastError::Snapshot kept = m_lastError.Get();
        // Reading the device's error number can itself change the last error, so the snapshot
        // taken before is put back afterwards.
        uint32_t deviceError = 0;
        if (ReadCellByName("ModbusError", &deviceError) == 0) variable.deviceError = deviceError;
        m_lastError.Restore(kept);
    }
    variable.SetResult(result, variable.size);
    return result;
}

int CMain::ExecuteBlock(COggettoGruppo& block, CVocabolario* /*vocabulary*/, bool wordSwap) {
    // byteCount has 8 bits, so 256 bytes hold the largest block it can describe; the zeros also
    // fill the unused byte of a 1-byte cell on a write.
    uint8_t buffer[256] = {};
    int result = 0;
    if (!block.write) {
        result = ReadRegistersRaw(block.start, block.byteCount, buffer);
        if (result == 0) {
            for (_Variable* variable : block.variables) {
                const _CELLITEM* item = variable->item;
                // Addresses count registers and the buffer counts bytes: a cell at 103 in a block
                // starting at 100 lies at offset 6.
                const size_t offset = 2u * (item->modbusAddress - block.start);
                uint32_t raw = 0;
                std::memcpy(&raw, buffer + offset, item->size);
                if (wordSwap && item->size == 4) raw = SwapWords(raw);
                variable->Store(WidenGroupValue(raw, item->size, item->SignMode()));
            }
        }
    } else {
        for (_Variable* variable : block.variables) {
            const _CELLITEM* item = variable->item;
            const size_t offset = 2u * (item->modbusAddress - block.start);
            uint32_t raw = variable->Load();
            if (wordSwap && item->size == 4) raw = SwapWords(raw);
            std::memcpy(buffer + offset, &raw, item->size);
        }
        int channel = -1;
        uint8_t nodeId = 0;
        _NODEINFO* node = nullptr;
        result = PrologueChannel(&channel);
        if (result == 0) result = LockedNode(&nodeId, channel, &node);
        if (result == 0) {
            std::unique_lock lock(node->mutex, std::adopt_lock);
            uint16_t words[128];
            std::memcpy(words, buffer, sizeof words);
            CChannel* registers = GetChannelObject(channel);
            result = registers && registers->HasRegisters()
                         ? registers->WriteRegisterWords(block.start, Registers(block.byteCount), words, nodeId)
                         : Fail(CoreResult::WrongChannel);
            if (result == 0)
                for (_Variable* variable : block.variables) node->cache[variable->item->name] = variable->Load();
        }
    }
    // The block is one exchange, so its variables share one result.
    for (_Variable* variable : block.variables) variable->SetResult(result, variable->item->size);
    return result;
}

int CMain::ExecuteSerialGroup(CGroup* group) {
    // Without a node, block mode stays off and each variable goes through ExecuteSingle, where the
    // failure is found and stored in the variable.
    _NODEINFO* node = GetNode(FindNode(m_defaultNodeId, m_currentChannel));
    const bool wordSwap = node && node->WordSwap();
    CVocabolario* voc = NodeVocabulary(node);
    for (auto& block : BuildGroupBlocks(group)) {
        if (block->variables.size() == 1)
            ExecuteSingle(*block->variables.front(), node);
        else
            ExecuteBlock(*block, voc, wordSwap);
    }
    // Cell failures do not show here; a caller has to look at the statuses of the variables.
    return 0;
}

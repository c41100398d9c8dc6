// The cyclic table and the cyclic-read thread of the communication core.
#include "comm/OggettoCiclico.h"

#include <algorithm>
#include <cstring>

#include "comm/Main.h"
#include "comm/MainRecords.h"
#include "model/ParamDw.h"
#include "platform/AppFolders.h"
#include "platform/CrashHandler.h"
#include "platform/Folders.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

// The states are used in three places: m_cyclicRequested holds what is asked of the thread,
// m_cyclicActual what it has switched to, and m_cyclicSaved what a restore goes back to.
constexpr int kCyclicStopped = 0, kCyclicRunning = 1, kCyclicPaused = 2;
// Starting from an empty table, the 1st and the 51st new entry make it grow; the additions between
// them leave the entries where they are.
constexpr size_t kCyclicGrowth = 50;
// How long a caller waits for the thread to follow a request or to end.
constexpr auto kStateWait = std::chrono::milliseconds(5000);
// The thread's rest between two passes: at least a step (the bus load of fast rates stays as it
// was), at most a long look at its table, whatever wakes it.
constexpr uint64_t kShortestRestMs = 10, kLongestRestMs = 1000;

// Bytes to 16-bit registers, rounded up: 1 byte takes 1 register, 3 or 4 bytes take 2.
uint32_t Registers(uint32_t bytes) { return (bytes + 1) / 2; }
// Exchanges the two 16-bit halves: 0x11223344 becomes 0x33441122.
uint32_t SwapWords(uint32_t value) { return value << 16 | value >> 16; }

// Brings a raw value of 1 to 4 bytes to 32 bits. With a nonzero sign rule the byte 0xFF becomes
// 0xFFFFFFFF, with rule 0 it becomes 255. Three-byte values are filled with zeros under either
// rule.
uint32_t WidenCyclic(uint32_t value, uint32_t size, uint8_t signRule) {
    const bool extend = signRule != 0;
    if (size == 1)
        return extend ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value))) : value & 0xFF;
    if (size == 2)
        return extend ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value))) : value & 0xFFFF;
    if (size == 3) return value & 0xFFFFFF;
    return value;
}

}  // namespace

// A parameter object takes precedence over the raw pointer. From raw memory at most 4 bytes are
// copied into a zeroed word, so a narrower variable leaves the rest at 0. With neither destination
// the result is 0.
uint32_t _ITEMCICLICO::CurrentValue() const {
    if (param) return param->GetValue();
    uint32_t raw = 0;
    if (value) std::memcpy(&raw, value, std::min<uint32_t>(valueSize, 4));
    return raw;
}

// Only the bytes that fit are stored: a 2-byte variable keeps 0x5678 of 0x12345678 on a
// little-endian host. CurrentValue may therefore differ afterwards from the value passed in.
void _ITEMCICLICO::StoreValue(uint32_t v) const {
    if (param)
        param->SetValue(v);
    else if (value)
        std::memcpy(value, &v, std::min<uint32_t>(valueSize, 4));
}

// The pointer leads into the table itself, so it must not be kept across a registration that grows
// the table or a clear. The count also covers freed slots, so the entry returned may be one that
// is not in use.
const _ITEMCICLICO* CMain::GetCyclicEntry(int index) const {
    if (index < 0 || index >= m_cyclicCount) return nullptr;
    return &m_cyclic[index];
}

CLastError::Snapshot CMain::GetCyclicLastError() const {
    std::lock_guard lock(m_cyclicErrorMutex);
    return m_cyclicError;
}

// Keeps the thread's failure apart from the shared last error, which other calls clear. The
// snapshot is taken before the mutex, which then covers just the assignment.
void CMain::RecordCyclicError() {
    const CLastError::Snapshot error = m_lastError.Get();
    std::lock_guard lock(m_cyclicErrorMutex);
    m_cyclicError = error;
}

// Registers one cell for cyclic reading or writing. An identical registration is counted on the
// existing entry; otherwise the first free slot is taken, and the table grows only if there is
// none. The checks run before the lock and leave the table untouched when they fail.
int CMain::AddCyclicItem(const _CELLITEM* item, void* value, uint32_t valueSize, CParamDw* param,
                         const CyclicRecord& record, uint8_t node, uint32_t channel, bool write) {
    // A rate of 0 means not to run in that situation, so with both at 0 the entry would never be
    // due. One of them may be 0.
    if (record.rateSelectedMs == 0 && record.rateNotSelectedMs == 0) return Fail(CoreResult::BothRatesZero);
    if (write && !item->IsWritable()) return Fail(CoreResult::NotWritable);
    if (!write && !item->IsReadable()) return Fail(CoreResult::NotReadable);
    // Message 0 means that no notification is wanted, and then the window is not looked at.
    if (record.notifyMessage != 0 && !platform::isWindow(record.notifyWindow))
        return Fail(CoreResult::NotifyWindowGone);

    // Held from the search to the insertion, so two callers cannot take the same slot. The thread
    // holds the same mutex for a whole pass, bus traffic included, so a registration may have to
    // wait for it.
    std::lock_guard lock(m_cyclicMutex);
    for (int i = 0; i < m_cyclicCount; ++i) {
        _ITEMCICLICO& entry = m_cyclic[i];
        // The destination is part of the identity: the same cell read into a second variable gets
        // an entry of its own.
        if (!entry.InUse() || entry.name != item->name || entry.value != value || entry.param != param ||
            entry.channel != channel || entry.nodeId != node || entry.IsWrite() != write ||
            entry.target != record.target)
            continue;
        // The counter stops at 255, where one more step would wrap it to 0.
        if (entry.references < 0xFF) ++entry.references;
        // The faster request wins: an entry at 500 ms goes to 200 when 200 is asked and stays at
        // 500 when 1000 is asked. The other settings remain those of the first registration.
        if (record.rateSelectedMs != 0 && entry.rateSelectedMs > record.rateSelectedMs) {
            entry.rateSelectedMs = record.rateSelectedMs;
            m_groupsChanged = true;
        }
        return 0;
    }
    int slot = -1;
    for (int i = 0; i < m_cyclicCount; ++i) {
        if (!m_cyclic[i].InUse()) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        if (m_cyclicCount == static_cast<int>(m_cyclic.size())) {
            // Growing moves the entries: the blocks that point at them are rebuilt before the next pass.
            try {
                m_cyclic.resize(m_cyclic.size() + kCyclicGrowth);
            } catch (const std::bad_alloc&) {
                return Fail(CoreResult::TooManyCyclicItems);
            }
            // Done only after the resize has succeeded: if memory runs out, the old entries and
            // the blocks that point at them both remain.
            m_cyclicBlocks.clear();
            m_groupsChanged = true;
        }
        slot = m_cyclicCount++;
    }
    _ITEMCICLICO& entry = m_cyclic[slot];
    // Resets the slot first, so nothing of an earlier occupant, such as its flags, is carried
    // over.
    entry = _ITEMCICLICO{};
    entry.nodeId = node;
    entry.channel = channel;
    entry.target = record.target;
    entry.itemId = item->id;
    entry.name = item->name;
    entry.modbusAddress = item->modbusAddress;
    entry.hasModbusAddress = item->HasModbusAddress();
    entry.value = value;
    entry.valueSize = valueSize ? valueSize : 4;
    entry.param = param;
    entry.size = static_cast<uint8_t>(item->size);
    // The not-notified flag makes the first successful read post a message even if the value
    // equals what the destination already holds.
    entry.flags = static_cast<uint8_t>(kCyclicNotNotified | (write ? kCyclicWrite : 0));
    entry.signRule = item->SignMode();
    entry.references = 1;
    entry.rateSelectedMs = record.rateSelectedMs;
    entry.rateNotSelectedMs = record.rateNotSelectedMs;
    entry.notifyMessage = record.notifyMessage;
    entry.notifyWindow = record.notifyWindow;
    // Read at the first pass, then at its rate: a slow group shows its values as soon as it is made.
    entry.dueMs = NowMs();
    // No signal is sent here. A running thread sees the flag when its rest ends, or earlier if it
    // is woken, as ResumeCyclicThread does.
    m_groupsChanged = true;
    return 0;
}

// May be called with m_cyclicMutex held, as the thread and ResumeCyclicThread do. The lock order
// is therefore table first, signal second; taking the table's mutex while holding the signal's
// could deadlock.
void CMain::SignalCyclic() {
    // Taking the lock orders the change before a waiter's look at it: no wake-up is lost.
    { std::lock_guard lock(m_cyclicSignalMutex); }
    m_cyclicSignal.notify_all();
}

// Returns 0 when the thread has reached the state or has ended, -1 when the wait ran out. After -1
// the request stays in force and the thread may still follow it later. The caller must not hold
// m_cyclicMutex, which the thread needs to switch.
int CMain::WaitCyclicState(int wanted) {
    std::unique_lock lock(m_cyclicSignalMutex);
    m_cyclicSignal.wait_for(lock, kStateWait,
                            [&] { return m_cyclicActual.load() == wanted || !m_cyclicRunning.load(); });
    return m_cyclicActual.load() == wanted || !m_cyclicRunning.load() ? 0 : -1;
}

// Saves the present state for RestoreCyclicThreadState. The pairs do not nest: a second pause
// would save "paused", and the restore after it would leave the thread paused. After a return of 0
// no block is being executed.
int CMain::PauseCyclicThread() {
    if (!m_cyclicRunning.load()) return 0;
    m_cyclicSaved = m_cyclicActual.load();
    m_cyclicRequested = kCyclicPaused;
    SignalCyclic();
    return WaitCyclicState(kCyclicPaused);
}

int CMain::RestoreCyclicThreadState() {
    if (!m_cyclicRunning.load()) return 0;
    const int saved = m_cyclicSaved.load();
    m_cyclicRequested = saved;
    SignalCyclic();
    return WaitCyclicState(saved);
}

// Starts the thread or wakes the one that exists. With an empty table there is nothing to run, and
// 0 is returned without a thread.
int CMain::ResumeCyclicThread() {
    {
        std::lock_guard lock(m_cyclicMutex);
        if (m_cyclicCount == 0) return 0;
        m_cyclicRequested = kCyclicRunning;
        // The saved state changes as well, so a later restore does not fall back to a pause from
        // before this call.
        m_cyclicSaved = kCyclicRunning;
        SignalCyclic();
        if (!m_cyclicRunning.load()) {
            // A thread that ended by itself needs the lock no more: it is collected here.
            if (m_cyclicThread.joinable()) m_cyclicThread.join();
            // Set before the thread exists: the wait below would otherwise take the new thread for
            // an ended one, and a thread that finished at once could have its own false
            // overwritten.
            m_cyclicRunning = true;
            try {
                m_cyclicThread = std::thread(platform::withCrashStack(&CMain::CyclicThread), this);
            } catch (const std::system_error&) {
                m_cyclicRunning = false;
                return Fail(CoreResult::CyclicThreadCreate);
            }
        }
    }
    // Waits outside the table's lock, because the thread has to take that lock to switch to
    // running.
    return WaitCyclicState(kCyclicRunning);
}

// Asks the thread to end, waits for it, and then empties the table. If the thread does not end in
// time, the call fails and the table stays, because the thread may still be using it.
int CMain::StopCyclicThread() {
    m_cyclicRequested = kCyclicStopped;
    m_cyclicSaved = kCyclicStopped;
    SignalCyclic();
    int result = 0;
    {
        std::unique_lock lock(m_cyclicSignalMutex);
        m_cyclicSignal.wait_for(lock, kStateWait, [&] { return !m_cyclicRunning.load(); });
    }
    if (m_cyclicRunning.load()) {
        result = Fail(CoreResult::CyclicThreadTerminate);
    } else if (m_cyclicThread.joinable()) {
        // Joined with the signal mutex already released: the thread clears m_cyclicRunning before
        // its last SignalCyclic, which needs that mutex. A thread that is still busy is not
        // joined, since that wait would have no limit.
        m_cyclicThread.join();
    }
    if (result == 0) ClearCyclicTable();
    m_startOffsetMs = static_cast<int64_t>(m_clock.NowMs() - m_startMs);
    m_groupsChanged = true;
    return result;
}

// Does nothing while a thread is active and not paused, since a pass works through pointers into
// this table.
void CMain::ClearCyclicTable() {
    if (m_cyclicRunning.load() && m_cyclicActual.load() != kCyclicPaused) return;
    std::lock_guard lock(m_cyclicMutex);
    // The blocks go first because they hold raw pointers to the entries.
    m_cyclicBlocks.clear();
    m_cyclic.clear();
    m_cyclic.shrink_to_fit();
    m_cyclicCount = 0;
    m_groupsChanged = true;
}

// Turns the table into the blocks that a pass executes; the caller holds m_cyclicMutex. The first
// entry in use sets the reference node and channel. If these can read register blocks,
// neighbouring reads of that node are merged, and each other entry gets a block of its own.
void CMain::RebuildCyclicBlocks() {
    m_cyclicBlocks.clear();
    m_cyclicNextBlock = 0;
    const _ITEMCICLICO* reference = nullptr;
    for (int i = 0; i < m_cyclicCount && !reference; ++i)
        if (m_cyclic[i].InUse()) reference = &m_cyclic[i];
    if (!reference) return;
    const int referenceChannel = static_cast<int>(reference->channel);
    _NODEINFO* node = GetNode(FindNode(reference->nodeId, referenceChannel));
    const _CHANNELENTRY* channel = GetChannel(referenceChannel);
    CVocabolario* voc = NodeVocabulary(node);
    // Merging needs a known node that is not offline, a channel that reads register blocks, and a
    // dictionary with a nonzero compact.
    const bool blockMode = node && !node->offline && channel && channel->channel &&
                           channel->channel->ReadsRegisterBlocks() && voc && voc->compact != 0;
    // The limit is counted in registers, so the byte figure is halved: 64 bytes allow 32
    // registers.
    const uint32_t limit = blockMode ? voc->compact / 2u : 0;

    std::vector<_ITEMCICLICO*> reads;
    for (int i = 0; i < m_cyclicCount; ++i) {
        _ITEMCICLICO& entry = m_cyclic[i];
        if (!entry.InUse()) continue;
        // Writes, cells without a Modbus address and cells of another node or channel stay single
        // and are later executed by name.
        if (blockMode && !entry.IsWrite() && entry.size >= 1 && entry.size <= 4 && entry.hasModbusAddress &&
            entry.modbusAddress != 0 && entry.nodeId == reference->nodeId && entry.channel == reference->channel) {
            reads.push_back(&entry);
            continue;
        }
        auto block = std::make_unique<COggettoCiclico>();
        block->nodeId = entry.nodeId;
        block->channel = entry.channel;
        block->start = entry.modbusAddress;
        block->byteCount = entry.size;
        block->write = entry.IsWrite();
        block->dueMs = entry.dueMs;
        block->rateSelectedMs = entry.rateSelectedMs;
        block->rateNotSelectedMs = entry.rateNotSelectedMs;
        block->entries.push_back(&entry);
        m_cyclicBlocks.push_back(std::move(block));
    }
    // In address order one sweep finds all neighbours, and no address lies before the open block's
    // start. The stable sort keeps table order for equal addresses.
    std::stable_sort(reads.begin(), reads.end(),
                     [](const _ITEMCICLICO* a, const _ITEMCICLICO* b) { return a->modbusAddress < b->modbusAddress; });
    std::unique_ptr<COggettoCiclico> open;
    uint32_t length = 0;
    // Moving the block out leaves open null, so a second close does nothing.
    auto close = [&] {
        if (!open) return;
        open->byteCount = static_cast<uint8_t>(2 * length);
        m_cyclicBlocks.push_back(std::move(open));
    };
    auto start = [&](_ITEMCICLICO* entry) {
        close();
        open = std::make_unique<COggettoCiclico>();
        open->nodeId = entry->nodeId;
        open->channel = entry->channel;
        open->start = entry->modbusAddress;
        // These three values are starting points for the minimum and maximum taken in add, not
        // rates of their own.
        open->rateSelectedMs = 100000;
        open->rateNotSelectedMs = 0;
        open->dueMs = UINT64_MAX;
        length = Registers(entry->size);
    };
    // The block takes the earliest due time and the smallest nonzero selected rate: 200, 0 and 500
    // give 200. For the not-selected rate it takes the largest, so 0 and 500 give 500.
    auto add = [&](_ITEMCICLICO* entry) {
        open->entries.push_back(entry);
        if (entry->rateSelectedMs) open->rateSelectedMs = std::min(open->rateSelectedMs, entry->rateSelectedMs);
        open->rateNotSelectedMs = std::max(open->rateNotSelectedMs, entry->rateNotSelectedMs);
        open->dueMs = std::min(open->dueMs, entry->dueMs);
    };
    for (_ITEMCICLICO* entry : reads) {
        if (!open) {
            start(entry);
            add(entry);
            continue;
        }
        const uint32_t end = open->start + length;
        // The length if the entry joined. With a block at 100 and a 4-byte cell at 104 this is 104
        // + 2 - 100 = 6 registers.
        const uint32_t newLength = entry->modbusAddress + Registers(entry->size) - open->start;
        bool join = newLength <= limit;
        if (join && entry->modbusAddress > end) {
            uint32_t bridged = end;
            // Walks the gap cell by cell, so that a block covers only registers that the
            // dictionary knows as readable. From end 102 to an entry at 104, 2-byte cells at 102
            // and 103 close the gap; without the one at 103 a new block starts. A filler of size 0
            // would not advance the walk, hence the check.
            while (bridged < entry->modbusAddress) {
                const _CELLITEM* filler = voc->FindItemByModbusAddress(static_cast<uint16_t>(bridged));
                if (!filler || filler->size == 0 || !filler->IsReadable() || !filler->HasModbusAddress()) break;
                bridged += Registers(filler->size);
            }
            join = bridged >= entry->modbusAddress;
        }
        if (!join) {
            start(entry);
            add(entry);
            continue;
        }
        add(entry);
        // An entry may lie inside the registers already covered: a 1-byte cell at 100 in a block
        // of 2 registers from 100 gives 1, and the length must stay 2.
        length = std::max(length, newLength);
    }
    // The last block is still open when the loop ends.
    close();
    // If none of several merged entries has a selected rate, the starting 100000 is still there; 0
    // makes the pass skip the block while its node is selected.
    for (auto& block : m_cyclicBlocks)
        if (block->rateSelectedMs == 100000 && block->entries.size() > 1) block->rateSelectedMs = 0;
}

// Runs one block on the cyclic thread, with the table's mutex held by the caller. A single entry
// goes through the access by name; several entries share one register read that is then cut up. A
// failure is recorded and the pass goes on.
void CMain::ExecuteCyclicBlock(COggettoCiclico& block, size_t index) {
    const bool logging = m_cyclicLogCountdown > 0;
    std::string lines;
    // Clearing the flag means that from now on only a change of value is notified. The entry's
    // target travels as the first message parameter.
    auto notify = [&](_ITEMCICLICO& entry) {
        entry.flags &= static_cast<uint8_t>(~kCyclicNotNotified);
        if (logging)
            lines += strprintf(" cambiato =%lu 0x%lx", static_cast<unsigned long>(entry.CurrentValue()),
                               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry.target)));
        if (entry.notifyMessage != 0)
            platform::postMessage(entry.notifyWindow, entry.notifyMessage,
                                  reinterpret_cast<platform::WPARAM>(entry.target), 0);
    };
    // Only parameter objects carry a status. A raw variable shows nothing of a failed read and
    // keeps its last value.
    auto setStatus = [](const _ITEMCICLICO& entry, uint8_t status) {
        if (entry.param) entry.param->SetStatus(status);
    };
    auto finish = [&] {
        if (logging) LogCyclicBlock(index, block, lines);
    };
    if (block.entries.size() == 1) {
        _ITEMCICLICO& entry = *block.entries.front();
        if (entry.IsWrite()) {
            // The value is fetched at the moment of execution, so each period writes what the
            // source holds then, changed or not.
            const uint32_t value = entry.CurrentValue();
            if (logging)
                lines += strprintf("\r\n%lu : scrivo '%s' %lu", static_cast<unsigned long>(NowMs()), entry.name.c_str(),
                                   static_cast<unsigned long>(value));
            if (WriteCellByName(entry.name.c_str(), &value, entry.nodeId, static_cast<int>(entry.channel)) != 0)
                RecordCyclicError();
            finish();
            return;
        }
        const uint32_t before = entry.CurrentValue();
        uint32_t value = 0;
        if (logging) lines += "\r\n" + entry.name;
        // Read into a local, so a failure leaves the destination's value alone and touches only
        // its status.
        if (ReadCellByName(entry.name.c_str(), &value, entry.nodeId, static_cast<int>(entry.channel)) != 0) {
            setStatus(entry, kStatusReadError);
            RecordCyclicError();
            finish();
            return;
        }
        if (logging) lines += strprintf("=%lu", static_cast<unsigned long>(value));
        // The value is stored before the notification is posted.
        entry.StoreValue(value);
        setStatus(entry, kStatusValid);
        // Compares what the destination gives back, not the value read: 0x12345 in a 2-byte
        // variable comes back as 0x2345, and comparing it with the full value would report a
        // change at each read.
        if (entry.CurrentValue() != before || (entry.flags & kCyclicNotNotified)) notify(entry);
        finish();
        return;
    }
    // The block's byte count is built as an 8-bit number, at most 255, so the buffer holds it.
    uint8_t buffer[256] = {};
    if (logging)
        for (const _ITEMCICLICO* entry : block.entries) lines += "\r\n" + entry->name;
    const int code =
        ReadRegistersRaw(block.start, block.byteCount, buffer, block.nodeId, static_cast<int>(block.channel));
    if (code != 0) {
        // One failed read concerns the whole block, so all its entries are marked. Their
        // not-notified flags stay, and the first good read still notifies.
        for (_ITEMCICLICO* entry : block.entries) setStatus(*entry, kStatusReadError);
        RecordCyclicError();
        finish();
        return;
    }
    if (logging) {
        lines += "\r\nReadItemsModbus=0x";
        for (int i = 0; i < block.byteCount; ++i) lines += strprintf("%02x", buffer[i]);
    }
    const _NODEINFO* node = GetNode(FindNode(block.nodeId, static_cast<int>(block.channel)));
    const bool wordSwap = node && node->WordSwap();
    for (_ITEMCICLICO* entry : block.entries) {
        uint32_t raw = 0;
        // Two bytes per register: an entry at 104 in a block from 100 starts at byte 8. Only sizes
        // 1 to 4 are merged into blocks, so the copy fits the word.
        std::memcpy(&raw, buffer + 2u * (entry->modbusAddress - block.start), entry->size);
        // Only a 4-byte value has two words to exchange, and that has to happen before it is
        // widened.
        if (wordSwap && entry->size == 4) raw = SwapWords(raw);
        const uint32_t value = WidenCyclic(raw, entry->size, entry->signRule);
        const uint32_t before = entry->CurrentValue();
        entry->StoreValue(value);
        setStatus(*entry, kStatusValid);
        if (entry->CurrentValue() != before || (entry->flags & kCyclicNotNotified)) notify(*entry);
    }
    finish();
}

// Gathers the text in memory and writes the file when the countdown reaches 0: after a request for
// 3, the third executed block writes all three. This avoids a disk write for each block.
void CMain::LogCyclicBlock(size_t index, const COggettoCiclico& block, const std::string& lines) {
    m_cyclicLog +=
        strprintf("\r\n\r\n%lu : leggo gruppo %d : %d, %d, %d, %d", static_cast<unsigned long>(NowMs()),
                  static_cast<int>(index), static_cast<int>(block.channel), block.nodeId, block.start, block.byteCount);
    m_cyclicLog += lines;
    if (--m_cyclicLogCountdown > 0) return;
    platform::writeFileAtomically(platform::tempFolder() / "CyclicReads.log", m_cyclicLog);
    m_cyclicLog.clear();
}

// With n of 1 or more, asks the thread to log its next n blocks. Otherwise writes a listing of the
// groups and the thread's blocks at once.
int CMain::DumpCyclicGroups(int n) {
    if (n >= 1) {
        m_cyclicLogRequest = n;
        return 0;
    }
    const _CHANNELENTRY* current = GetChannel(m_currentChannel);
    const std::string name = strprintf("%sCyclicC%d.log", platform::kProductTitle, current ? current->type : 0);
    bool emptyTable = true;
    {
        std::lock_guard lock(m_cyclicMutex);
        for (int i = 0; i < m_cyclicCount && emptyTable; ++i)
            if (m_cyclic[i].InUse()) emptyTable = false;
    }
    // A channel that runs its own groups tells them itself.
    if (CChannel* channel = current ? current->channel.get() : nullptr;
        emptyTable && channel && channel->RunsOwnGroups()) {
        platform::writeFileAtomically(platform::tempFolder() / name, channel->OwnGroupsDump());
        return 0;
    }
    std::string text;
    bool duplicated = false;
    const _ITEMCICLICO* reference = nullptr;
    // Paused before the lock is taken: the thread needs the same mutex to report the pause, and
    // with the lock held the wait would run out.
    PauseCyclicThread();
    {
        std::lock_guard lock(m_cyclicMutex);
        for (int i = 0; i < m_cyclicCount && !reference; ++i)
            if (m_cyclic[i].InUse()) reference = &m_cyclic[i];
        const _NODEINFO* node = reference ? GetNode(FindNode(reference->nodeId, static_cast<int>(reference->channel)))
                                          : GetNode(FindNode(m_defaultNodeId, m_currentChannel));
        if (const CVocabolario* voc = NodeVocabulary(node)) text += voc->GetFilePath() + "\r\n";
        text += "name (modbus,size,signed): pValue, sizeValue, action\r\n";
        std::vector<uint16_t> addresses;
        std::vector<const void*> pointers;
        // Looks before it adds, so the first occurrence stays unmarked and the second gets the
        // mark. A null pointer is not compared.
        auto marks = [&](uint16_t address, const void* pointer) {
            std::string out;
            if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
                out += " #### cell duplicated";
                duplicated = true;
            }
            if (pointer && std::find(pointers.begin(), pointers.end(), pointer) != pointers.end()) {
                out += " #### memory address duplicated";
                duplicated = true;
            }
            addresses.push_back(address);
            pointers.push_back(pointer);
            return out;
        };
        for (size_t g = 0; g < m_groups.size(); ++g) {
            const CGroup* group = m_groups[g].get();
            if (!group) continue;
            text += strprintf("\r\nGroup %d, cyclic = %d ms\r\n", static_cast<int>(g), static_cast<int>(group->rateMs));
            for (const _Variable& v : group->items) {
                if (!v.item) continue;
                const void* pointer = v.param ? static_cast<const void*>(v.param) : v.value;
                text += strprintf("%-30s (%4d,%d,%d): 0x%lx, %d, %d", v.item->name, v.item->modbusAddress,
                                  static_cast<int>(v.item->size), v.item->SignMode(),
                                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)),
                                  static_cast<int>(v.size), static_cast<int>(v.access));
                text += marks(v.item->modbusAddress, pointer) + "\r\n";
            }
        }
        text += "\r\nCyclicThread\tname modbus, size, pValue (signed,write,count,reset)\r\n";
        // The second section lists the same cells again as the thread holds them, so the search
        // for duplicates starts afresh.
        addresses.clear();
        pointers.clear();
        for (size_t b = 0; b < m_cyclicBlocks.size(); ++b) {
            const COggettoCiclico& block = *m_cyclicBlocks[b];
            text += strprintf("\r\nGroup %d : %d bytes, %lu ms, %s\r\n", static_cast<int>(b), block.byteCount,
                              static_cast<unsigned long>(block.rateSelectedMs), block.write ? "write" : "read");
            for (const _ITEMCICLICO* entry : block.entries) {
                const void* pointer = entry->param ? static_cast<const void*>(entry->param) : entry->value;
                text += strprintf("%-30s %4d, %d, 0x%lx (%d,%d,%d,%d)", entry->name.c_str(), entry->modbusAddress,
                                  entry->size, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)),
                                  entry->signRule, entry->IsWrite() ? 1 : 0, entry->references,
                                  (entry->flags & kCyclicNotNotified) ? 1 : 0);
                text += marks(entry->modbusAddress, pointer) + "\r\n";
            }
        }
    }
    // Called after the lock's scope has ended, since the thread needs the mutex to go back to its
    // earlier state.
    RestoreCyclicThreadState();
    platform::writeFileAtomically(platform::tempFolder() / name, text);
    // Shown last, when the thread has its state back and the file is written, so an open box does
    // not hold up the cyclic reads.
    if (duplicated) platform::messageBox("Cyclic groups contain duplicated items", "Debug");
    return 0;
}

// Each turn takes over a log request, follows the requested state, runs the blocks that are due
// and rests. It ends on a stop request or by itself when the table is empty.
void CMain::CyclicThread() {
    while (m_cyclicRequested.load() != kCyclicStopped) {
        // The exchange takes each request once.
        if (const int logRequest = m_cyclicLogRequest.exchange(0); logRequest > 0) {
            m_cyclicLogCountdown = logRequest;
            m_cyclicLog.clear();
        }
        const int requested = m_cyclicRequested.load();
        uint64_t nextDueMs = UINT64_MAX;
        {
            std::lock_guard lock(m_cyclicMutex);
            // The switch is made under the table's lock and between passes, so whoever sees
            // "paused" knows that no block is under way.
            if (requested != m_cyclicActual.load()) {
                m_cyclicActual = requested;
                SignalCyclic();
                if (m_cyclicLogCountdown > 0) m_cyclicLog += strprintf("\r\nSwitched to state %d\r\n", requested);
            }
            if (m_cyclicCount == 0) {
                // Ending is decided and announced under the table's lock, so a registration either
                // sees this thread still running or starts a new one.
                m_cyclicBlocks.clear();
                m_cyclicRequested = kCyclicStopped;
                m_cyclicActual = kCyclicStopped;
                m_cyclicSaved = kCyclicStopped;
                m_cyclicRunning = false;
                SignalCyclic();
                return;
            }
            if (m_cyclicActual.load() == kCyclicRunning) {
                // The flag is cleared before the rebuild, so a change flagged during it leads to
                // another one.
                if (m_groupsChanged.exchange(false)) {
                    if (m_cyclicLogCountdown > 0) m_cyclicLog += "\r\nGroups modified: group reconstruction\r\n";
                    RebuildCyclicBlocks();
                }
                const uint64_t now = NowMs();
                const size_t count = m_cyclicBlocks.size();
                // Starts after the block executed last, so slow blocks at the front cannot starve
                // those behind. After index 4 of 5 blocks the stored 5 wraps to 0.
                const size_t first = count ? m_cyclicNextBlock % count : 0;
                for (size_t visited = 0; visited < count; ++visited) {
                    // Checked before each block, so a pause or stop waits for one block at most,
                    // not for the whole pass.
                    if (m_cyclicRequested.load() != kCyclicRunning) break;
                    const size_t index = (first + visited) % count;
                    COggettoCiclico& block = *m_cyclicBlocks[index];
                    // Evaluated for each block, because the default node or the current channel
                    // may change during the pass.
                    const bool selected =
                        block.nodeId == m_defaultNodeId && static_cast<int>(block.channel) == m_currentChannel;
                    const uint32_t rate = selected ? block.rateSelectedMs : block.rateNotSelectedMs;
                    if (rate == 0 || block.dueMs > now) continue;
                    // With due time 1000, rate 200 and the block finished at 1450, the loop below
                    // steps to 1600, so the block stays on its original grid.
                    ExecuteCyclicBlock(block, index);
                    // Missed periods are skipped, never caught up.
                    const uint64_t after = NowMs();
                    while (block.dueMs <= after) block.dueMs += rate;
                    // The entries keep the schedule, so a rebuild of the blocks keeps every rate.
                    for (_ITEMCICLICO* entry : block.entries) entry->dueMs = block.dueMs;
                    m_cyclicNextBlock = index + 1;
                }
                // A separate loop, since the due times have just moved. Blocks with rate 0 do not
                // count; if none is left, the rest takes its longest length.
                for (const auto& block : m_cyclicBlocks) {
                    const bool selected =
                        block->nodeId == m_defaultNodeId && static_cast<int>(block->channel) == m_currentChannel;
                    if (selected ? block->rateSelectedMs : block->rateNotSelectedMs)
                        nextDueMs = std::min(nextDueMs, block->dueMs);
                }
            }
        }
        // Rests without the table's lock, which gives registrations and other callers their turn.
        RestCyclicThread(nextDueMs);
    }
    {
        std::lock_guard lock(m_cyclicMutex);
        // Only the blocks are dropped on a stop request; the entries are left to StopCyclicThread,
        // which clears the table after the join.
        m_cyclicBlocks.clear();
        m_cyclicActual = kCyclicStopped;
        m_cyclicSaved = kCyclicStopped;
        m_cyclicRunning = false;
    }
    SignalCyclic();
}

// Sleeps until the next due time within the two limits: due in 600 ms rests 600, due in 3 ms or
// overdue rests 10, nothing scheduled rests 1000.
void CMain::RestCyclicThread(uint64_t nextDueMs) {
    const uint64_t now = NowMs();
    const uint64_t restMs =
        nextDueMs > now ? std::clamp(nextDueMs - now, kShortestRestMs, kLongestRestMs) : kShortestRestMs;
    std::unique_lock lock(m_cyclicSignalMutex);
    const int actual = m_cyclicActual.load();
    // The condition is tested before sleeping, so a request made just before is not lost. A
    // changed table counts only while running: a paused thread does not clear that flag, and the
    // loop would spin without rest.
    m_cyclicSignal.wait_for(lock, std::chrono::milliseconds(restMs), [&] {
        return m_cyclicRequested.load() != actual || m_cyclicLogRequest.load() > 0 ||
               (actual == kCyclicRunning && m_groupsChanged.load());
    });
}

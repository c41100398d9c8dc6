/*
 * Keeps the list of watched variables and moves their values between the display and the drive, in
 * blocks or one item at a time. Rebuild fills the list and packs it into read blocks;
 * CopyReadRequest hands out the records, SplitReadRequest cuts them to message size, and
 * StoreReadAnswer spreads the answer over the items in the same block order. For polling,
 * GetNextItem and UpdatePolledItem alternate instead. SetChannel has to come before Rebuild,
 * because byte order, alignment and message size are built into the request. The list and its
 * blocks are guarded by one timed shared lock.
 */
#include "plc/WatchVarActive.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#if defined(__SANITIZE_THREAD__)
// GCC defines this macro, while Clang answers through __has_feature. That test is nested because a
// preprocessor without it could not parse the call.
#define SOLVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SOLVANE_TSAN 1
#endif
#endif
#ifndef SOLVANE_TSAN
#define SOLVANE_TSAN 0
#endif
#if SOLVANE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// A block's start and size as a drive that wants even blocks reads it.
void Align(int alignment, uint32_t* offset, uint32_t* size) {
    // A start moved down by one needs one more byte to reach the same end: offset 5, size 2
    // becomes 4 and 3, and then 4 and 4.
    if (alignment != CWatchVarActive::kEvenAlignment) return;
    if (*offset % 2) {
        --*offset;
        ++*size;
    }
    if (*size % 2) ++*size;
}

uint32_t ReadU32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                     : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

}  // namespace

// Takes no lock and rebuilds nothing: a request already built keeps its former byte order and
// block sizes until the next Rebuild.
void CWatchVarActive::SetChannel(bool bigEndian, int alignment, int maxMessageSize) {
    m_bigEndian = bigEndian;
    m_alignment = alignment;
    m_maxMessageSize = maxMessageSize;
}

uint32_t CWatchVarActive::Swap32(uint32_t v) const {
    if (!m_bigEndian) return v;
    return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
}

void CWatchVarActive::PutU32(std::vector<uint8_t>& bytes, uint32_t value) const {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * (m_bigEndian ? 3 - i : i))));
}

void CWatchVarActive::PutU16(std::vector<uint8_t>& bytes, uint16_t value) const {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * (m_bigEndian ? 1 - i : i))));
}

// True means the lock was not obtained, so a caller must leave without unlocking. A timeout of 0
// fails without trying.
bool CWatchVarActive::LockRead(uint32_t timeoutMs) {
    if (timeoutMs == 0) return true;
    if (!m_lock.try_lock_shared_for(std::chrono::milliseconds(timeoutMs))) return true;
    LockAcquired();
    return false;
}

void CWatchVarActive::UnlockRead() {
    // Announced before the real unlock; afterwards another thread could already hold the lock
    // without the sanitizer having seen this release.
    LockReleased();
    m_lock.unlock_shared();
}

// As with LockRead, true is the failure: the lock could not be had within kLockMs.
bool CWatchVarActive::LockWrite() {
    if (!m_lock.try_lock_for(std::chrono::milliseconds(kLockMs))) return true;
    LockAcquired();
    return false;
}

void CWatchVarActive::UnlockWrite() {
    LockReleased();
    m_lock.unlock();
}

// The timed locks of the shared mutex go through pthread calls the thread sanitizer does not see
// (pthread_rwlock_clock*lock): without telling it, every access under them reads as a race.
void CWatchVarActive::LockAcquired() {
#if SOLVANE_TSAN
    __tsan_acquire(&m_lock);
#endif
}

void CWatchVarActive::LockReleased() {
#if SOLVANE_TSAN
    __tsan_release(&m_lock);
#endif
}

void CWatchVarActive::ClearItems() {
    m_items.clear();
    m_displayCursor = -1;
    // -1 also invalidates requests under way: StoreReadAnswer and UpdatePolledItem drop an answer
    // that arrives while this cursor is negative.
    m_pollCursor = -1;
    m_lastPolled = -1;
}

void CWatchVarActive::ClearRequests() {
    m_blocks.clear();
    m_request.clear();
    m_totalDataSize = 0;
}

void CWatchVarActive::AddItem(int row, const CVarRowData& location) {
    m_items.push_back(std::make_unique<CWatchVarRead>(row, location));
}

// Sorts the items by segment and offset, merges neighbours into blocks, orders the blocks by size
// class and writes one 12-byte record for each. The caller must hold the write lock. Without
// items, or with a message limit below the header size, the request stays empty.
void CWatchVarActive::BuildRequests() {
    ClearRequests();
    if (m_items.empty() || m_maxMessageSize < static_cast<int>(kVmHeaderBytes)) return;
    const uint32_t limit = static_cast<uint32_t>(m_maxMessageSize) - kVmHeaderBytes;
    // Segments in the order of their first item, offsets ascending within one, equal offsets in list order.
    std::map<uint16_t, size_t> rank;
    // emplace leaves an existing key alone, so the first item of a segment fixes its rank:
    // segments 7, 3, 7 give 7 rank 0 and 3 rank 1.
    for (const auto& item : m_items) rank.emplace(item->location.segment, rank.size());
    std::vector<size_t> order(m_items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const CVarRowData& x = m_items[a]->location;
        const CVarRowData& y = m_items[b]->location;
        const size_t rx = rank[x.segment], ry = rank[y.segment];
        return rx != ry ? rx < ry : x.offset < y.offset;
    });
    // Whether a block still fits once aligned.
    auto fits = [&](uint32_t offset, uint32_t size) {
        Align(m_alignment, &offset, &size);
        return size <= limit;
    };
    std::vector<Block> blocks;
    auto close = [&](Block& block) {
        Align(m_alignment, &block.offset, &block.size);
        blocks.push_back(std::move(block));
    };
    auto open = [&](size_t index) {
        const CVarRowData& where = m_items[index]->location;
        Block block{where.segment, where.offset, where.size, {index}};
        // An item longer than a message (a long string) is read up to what one message holds.
        while (block.size > 0 && !fits(block.offset, block.size)) --block.size;
        return block;
    };
    Block current = open(order[0]);
    for (size_t k = 1; k < order.size(); ++k) {
        const size_t index = order[k];
        const CVarRowData& where = m_items[index]->location;
        // Computed in 64 bits, so a block near the top of the address range does not wrap.
        const uint64_t end = uint64_t{current.offset} + current.size;
        // Bridges a gap of up to four bytes. A block at 100 with size 4 ends at 104: an item at
        // 108 joins it, one at 109 starts a new block.
        if (where.segment == current.segment && where.offset < end + 5) {
            // The maximum keeps the size when the item lies inside the block. The subtraction
            // cannot go negative, because the sort puts no earlier offset behind the block's
            // start.
            const uint64_t grown =
                std::max<uint64_t>(current.size, uint64_t{where.offset} + where.size - current.offset);
            // The limit is tested first, so the narrowing to 32 bits loses nothing.
            if (grown <= limit && fits(current.offset, static_cast<uint32_t>(grown))) {
                current.size = static_cast<uint32_t>(grown);
                current.items.push_back(index);
                continue;
            }
        }
        // Blocks are aligned only when closed, so the merging above compares unaligned offsets.
        close(current);
        current = open(index);
    }
    close(current);
    // Four-byte data first, so it stays aligned in the answer as long as possible.
    const std::function<bool(const Block&)> passes[] = {
        [](const Block& b) { return b.size % 4 == 0; },
        [](const Block& b) { return b.size % 4 != 0 && b.size > 2; },
        [](const Block& b) { return b.size == 2; },
        [](const Block& b) { return b.size < 2; },
    };
    // Each size matches exactly one pass, and blocks within a pass keep their order: sizes 1, 2,
    // 4, 6 come out as 4, 6, 2, 1. The resulting order of m_blocks is also the layout in which
    // StoreReadAnswer expects the data.
    for (const auto& pass : passes)
        for (const Block& b : blocks)
            if (pass(b)) m_blocks.push_back(b);
    for (const Block& b : m_blocks) {
        PutU32(m_request, b.offset);
        PutU32(m_request, b.size);
        PutU16(m_request, b.segment);
        // A write record carries the bit number in this byte. Block reads fetch whole bytes, and
        // StoreItem picks the bit out itself.
        m_request.push_back(0xFF);
        m_request.push_back(0);
        m_totalDataSize += b.size;
    }
    // The last byte of a record is 1 on the final record and 0 on those before it.
    if (!m_request.empty()) m_request.back() = 1;
}

// List and blocks change under one write lock, because the blocks hold indexes into m_items and
// must not be seen out of step with it. False means the lock timed out and nothing was changed.
bool CWatchVarActive::Rebuild(const std::vector<std::pair<int, CVarRowData>>& rows) {
    if (LockWrite()) return false;
    ClearItems();
    for (const auto& [row, location] : rows) AddItem(row, location);
    BuildRequests();
    UnlockWrite();
    return true;
}

CWatchVarRead* CWatchVarActive::ItemOfRow(int row) {
    for (auto& item : m_items)
        if (item->row == row) return item.get();
    return nullptr;
}

bool CWatchVarActive::BeginEdit(int row) {
    if (LockWrite()) return false;
    CWatchVarRead* item = ItemOfRow(row);
    // While an item is in this state, StoreReadAnswer does not store a read value over it.
    if (item) item->state = CWatchVarRead::kEditing;
    UnlockWrite();
    return item != nullptr;
}

bool CWatchVarActive::SetPendingWrite(int row, const std::vector<uint8_t>& value) {
    if (LockWrite()) return false;
    CWatchVarRead* item = ItemOfRow(row);
    if (item) {
        // The value is cut or filled with zeros to the item's own length. It is expected lowest
        // byte first; TakePendingWrite does the reordering for the drive.
        std::fill(item->value.begin(), item->value.end(), 0);
        std::copy_n(value.begin(), std::min(value.size(), item->value.size()), item->value.begin());
        item->state = CWatchVarRead::kWritePending;
    }
    UnlockWrite();
    return item != nullptr;
}

bool CWatchVarActive::CancelEdit(int row) {
    if (LockWrite()) return false;
    CWatchVarRead* item = ItemOfRow(row);
    // Only an item still being edited goes back to good, so a value already waiting to be written
    // is not cancelled.
    if (item && item->state == CWatchVarRead::kEditing) item->state = CWatchVarRead::kGood;
    UnlockWrite();
    return item != nullptr;
}

void CWatchVarActive::ResetDisplayCursor() { m_displayCursor = 0; }

// Returns 0 with a copy of the item, -2 at the end of the list or before a pass was started, and
// -1 when the lock timed out. The cursor moves only on success, so after -1 the same item can be
// asked for again.
int CWatchVarActive::GetNextDisplayItem(WatchItemView* out) {
    if (LockRead(kDisplayLockMs)) return -1;
    int result = -2;
    const int cursor = m_displayCursor.load();
    if (cursor >= 0 && cursor < static_cast<int>(m_items.size())) {
        const CWatchVarRead& item = *m_items[static_cast<size_t>(cursor)];
        *out = WatchItemView{
            item.row,          item.state, item.location.segment, item.location.offset, item.location.size,
            item.location.bit, item.value};
        m_displayCursor = cursor + 1;
        result = 0;
    }
    UnlockRead();
    return result;
}

void CWatchVarActive::SetAllStates(int state) {
    if (LockWrite()) return;
    for (auto& item : m_items) item->state = state;
    UnlockWrite();
}

// Builds the write message for the first pending item: offset, size, segment, bit and end mark,
// then the data. The result is empty when nothing is pending or the lock timed out. Further
// pending items wait for later calls.
std::vector<uint8_t> CWatchVarActive::TakePendingWrite() {
    std::vector<uint8_t> message;
    if (LockWrite()) return message;
    for (auto& item : m_items) {
        if (item->state != CWatchVarRead::kWritePending) continue;
        const CVarRowData& where = item->location;
        PutU32(message, where.offset);
        PutU32(message, where.size);
        PutU16(message, where.segment);
        message.push_back(where.bit);
        message.push_back(1);
        // Two- and four-byte values are sent as numbers in the drive's byte order: stored bytes 34
        // 12 go to a big-endian drive as 12 34. Other sizes go out as stored.
        if (where.size == 2 || where.size == 4) {
            uint32_t value = 0;
            for (uint32_t i = 0; i < where.size; ++i) value |= uint32_t{item->value[i]} << (8 * i);
            for (uint32_t i = 0; i < where.size; ++i)
                message.push_back(static_cast<uint8_t>(value >> (8 * (m_bigEndian ? where.size - 1 - i : i))));
        } else {
            message.insert(message.end(), item->value.begin(), item->value.end());
        }
        // Set when the message is taken, not when the drive has answered.
        item->state = CWatchVarRead::kGood;
        break;  // one write per cycle
    }
    m_write = message;
    UnlockWrite();
    return message;
}

bool CWatchVarActive::CopyReadRequest(std::vector<uint8_t>* records) {
    records->clear();
    if (LockRead(kLockMs)) return false;
    if (!m_request.empty()) {
        // Makes the cursor non-negative, which StoreReadAnswer requires. A Rebuild before the
        // answer arrives sets it back to -1.
        m_pollCursor = 0;
        *records = m_request;
    }
    UnlockRead();
    return true;
}

// Works on the copied records alone, without the lock. Chunks keep the record order, so their
// answers joined in sequence have the layout StoreReadAnswer walks through.
std::vector<std::vector<uint8_t>> CWatchVarActive::SplitReadRequest(const std::vector<uint8_t>& records, bool bigEndian,
                                                                    int maxMessageSize) {
    std::vector<std::vector<uint8_t>> chunks;
    if (maxMessageSize <= static_cast<int>(kVmHeaderBytes)) return chunks;
    const uint64_t limit = static_cast<uint64_t>(maxMessageSize) - kVmHeaderBytes;
    std::vector<uint8_t> gathered;
    uint64_t data = 0;
    auto flush = [&] {
        if (gathered.empty()) return;  // never an empty request
        gathered.back() = 1;
        chunks.push_back(std::move(gathered));
        gathered.clear();
        data = 0;
    };
    for (size_t at = 0; at + kRecordBytes <= records.size(); at += kRecordBytes) {
        const uint32_t size = ReadU32(&records[at + 4], bigEndian);
        // Both directions must fit: the data coming back and the records going out. With a limit
        // of 100, eight records take 96 bytes and a ninth starts a new chunk, however little data
        // they ask for.
        if (data + size > limit || gathered.size() + kRecordBytes > limit) flush();
        gathered.insert(gathered.end(), records.begin() + static_cast<long>(at),
                        records.begin() + static_cast<long>(at + kRecordBytes));
        // Clears an end mark copied from the source; flush sets it again on the last record of
        // each chunk.
        gathered.back() = 0;
        data += size;
    }
    flush();
    return chunks;
}

void CWatchVarActive::StoreItem(CWatchVarRead& item, const uint8_t* data, size_t available) {
    const CVarRowData& where = item.location;
    if (where.size == 1 && available >= 1) {
        // A bit number below 8 selects one bit, so byte 0x14 with bit 2 is stored as 1. Any other
        // bit number keeps the whole byte.
        item.value[0] = where.bit < 8 ? static_cast<uint8_t>((data[0] >> where.bit) & 1) : data[0];
    } else if ((where.size == 2 || where.size == 4) && available >= where.size) {
        uint32_t value = 0;
        // Values are kept lowest byte first whatever the drive's order, as TakePendingWrite
        // expects them.
        for (uint32_t i = 0; i < where.size; ++i)
            value |= uint32_t{data[m_bigEndian ? where.size - 1 - i : i]} << (8 * i);
        for (uint32_t i = 0; i < where.size; ++i) item.value[i] = static_cast<uint8_t>(value >> (8 * i));
    } else {
        // Taken for other sizes and for numbers with too few bytes available: what is there is
        // copied in the drive's order and the rest stays zero.
        std::fill(item.value.begin(), item.value.end(), 0);
        std::memcpy(item.value.data(), data, std::min<size_t>(available, item.value.size()));
    }
    item.state = CWatchVarRead::kGood;
}

void CWatchVarActive::StoreReadAnswer(const uint8_t* data, size_t size, bool failed) {
    if (LockWrite()) return;
    if (m_pollCursor.load() < 0) {
        UnlockWrite();  // the list was rebuilt after the request was copied
        return;
    }
    size_t stored = 0;
    if (!failed) {
        uint64_t at = 0;
        for (; stored < m_blocks.size(); ++stored) {
            const Block& block = m_blocks[stored];
            // The first block not wholly contained in the answer ends the storing, since later
            // blocks lie behind it.
            if (at + block.size > size) break;
            for (size_t index : block.items) {
                CWatchVarRead& item = *m_items[index];
                if (item.state == CWatchVarRead::kEditing || item.state == CWatchVarRead::kWritePending) continue;
                // Alignment may have put the block's start one byte below its first item: an item
                // at 5 in a block from 4 is read at position 1. An item starting beyond a
                // shortened block has no data and is skipped.
                const uint64_t position = item.location.offset - block.offset;
                if (position >= block.size) continue;
                StoreItem(item, data + at + position, static_cast<size_t>(block.size - position));
            }
            at += block.size;
        }
    }
    // `stored` counts the blocks that arrived whole. It stays 0 for a failed read, so then the
    // items of all blocks are marked.
    for (size_t b = stored; b < m_blocks.size(); ++b)
        for (size_t index : m_blocks[b].items) m_items[index]->state = CWatchVarRead::kReadError;
    UnlockWrite();
}

void CWatchVarActive::ResetPollCursor() {
    m_pollCursor = 0;
    m_lastPolled = -1;
}

int CWatchVarActive::GetNextItem(WatchItemView* out) {
    if (LockRead(kPollItemLockMs)) return -1;
    int result = -2;
    const int cursor = m_pollCursor.load();
    if (cursor >= 0 && cursor < static_cast<int>(m_items.size())) {
        const CWatchVarRead& item = *m_items[static_cast<size_t>(cursor)];
        *out = WatchItemView{
            item.row,          item.state, item.location.segment, item.location.offset, item.location.size,
            item.location.bit, item.value};
        // Remembers the item for UpdatePolledItem, which takes no index. Each item's answer must
        // therefore be stored before the next one is fetched.
        m_lastPolled = cursor;
        m_pollCursor = cursor + 1;
        result = 0;
    }
    UnlockRead();
    return result;
}

void CWatchVarActive::UpdatePolledItem(int state, uint32_t value, bool hasValue) {
    if (LockWrite()) return;
    const int polled = m_lastPolled.load();
    // After a Rebuild both cursors are -1, so a late answer for the former list does not land on
    // an item of the new one.
    if (m_pollCursor.load() >= 0 && polled >= 0 && polled < static_cast<int>(m_items.size())) {
        CWatchVarRead& item = *m_items[static_cast<size_t>(polled)];
        item.state = state;
        if (hasValue) {
            const CVarRowData& where = item.location;
            // A BOOL's size code makes the drive give the bit itself; otherwise it gives the whole byte.
            if (where.size == 1 && where.bit < 8)
                value = ((where.offset >> 24) & 7) == 1 ? value & 1 : (value >> where.bit) & 1;
            // The answer carries at most four bytes, so the rest of a longer item reads as zero.
            std::fill(item.value.begin(), item.value.end(), 0);
            for (size_t i = 0; i < item.value.size() && i < 4; ++i)
                item.value[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    UnlockWrite();
}

// This accessor and the three below wait for the lock without a time limit and return copies,
// which stay valid after a Rebuild.
std::vector<CWatchVarActive::Block> CWatchVarActive::Blocks() const {
    std::shared_lock lock(m_lock);
    return m_blocks;
}

std::vector<uint8_t> CWatchVarActive::ReadRequest() const {
    std::shared_lock lock(m_lock);
    return m_request;
}

uint32_t CWatchVarActive::TotalDataSize() const {
    std::shared_lock lock(m_lock);
    return m_totalDataSize;
}

size_t CWatchVarActive::ItemCount() const {
    std::shared_lock lock(m_lock);
    return m_items.size();
}

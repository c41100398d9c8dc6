#pragma once
// The watch list: the PLC variables a shown watch window polls, shared between that window (the GUI
// thread) and the device's watch-and-data thread. It keeps the items' states and values, the edits
// waiting to be written, and the read request that goes to the drive's virtual machine (request 3,
// blocks of neighbouring variables) or, without one, serves the per-cell path item by item.
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "plc/DBI.h"

// One watched variable.
class CWatchVarRead {
public:
    enum State : int {
        kNew = 0,
        kGood = 1,
        kReadError = 2,
        kNotConnected = 3,
        kEditing = 4,  // the user is editing the value: not polled
        kWritePending = 5,
    };
    CWatchVarRead(int gridRow, const CVarRowData& where) : row(gridRow), location(where), value(where.size, 0) {}
    virtual ~CWatchVarRead() = default;

    int row;
    CVarRowData location;  // a copy: the grid's record may go while the polling thread reads this
    int state = kNew;
    std::vector<uint8_t> value;  // `location.size` bytes, multi-byte numbers in the host's order
};

// What the window's refresh and the per-cell path see of one item.
struct WatchItemView {
    int row = -1;
    int state = 0;
    uint16_t segment = 0;
    uint32_t offset = 0, size = 0;
    uint8_t bit = 255;
    std::vector<uint8_t> value;
};

class CWatchVarActive {
public:
    static constexpr uint32_t kLockMs = 2000;        // the write lock, and the polling step's read lock
    static constexpr uint32_t kPollItemLockMs = 30;  // per-cell path, one item
    static constexpr uint32_t kDisplayLockMs = 70;   // the window's refresh
    static constexpr uint32_t kRecordBytes = 12;
    static constexpr uint32_t kVmHeaderBytes = 4;
    static constexpr int kEvenAlignment = 2;

    CWatchVarActive() = default;
    virtual ~CWatchVarActive() = default;
    CWatchVarActive(const CWatchVarActive&) = delete;
    CWatchVarActive& operator=(const CWatchVarActive&) = delete;

    // What the VM channel said when the window was created.
    void SetChannel(bool bigEndian, int alignment, int maxMessageSize);
    bool BigEndian() const { return m_bigEndian; }
    int MaxMessageSize() const { return m_maxMessageSize; }

    // The lock operations return true when they failed (the lock is not held).
    bool LockRead(uint32_t timeoutMs);
    void UnlockRead();
    bool LockWrite();
    void UnlockWrite();

    // Under the write lock (the window's rebuild).
    void ClearItems();
    void ClearRequests();
    void AddItem(int row, const CVarRowData& location);
    void BuildRequests();

    // A rebuild of the window: items for the rows, then the requests. False when the lock timed out.
    bool Rebuild(const std::vector<std::pair<int, CVarRowData>>& rows);

    // The window's side of an edit: the row's item stops being polled, gets a value to write, or goes
    // back to being polled. False when the row has no item or the lock timed out.
    bool BeginEdit(int row);
    bool SetPendingWrite(int row, const std::vector<uint8_t>& value);
    bool CancelEdit(int row);

    // The window's refresh: the display cursor back to the start, then item by item.
    void ResetDisplayCursor();
    // 0 with a copy of the next item, -1 when the lock was not taken, -2 at the end.
    int GetNextDisplayItem(WatchItemView* out);

    // --- the polling thread ---
    // Every item gets this state (the device is offline or not identified).
    void SetAllStates(int state);
    // The pending write of the first item in state 5 as a request-4 message (empty when none); the
    // item goes back to state 1.
    std::vector<uint8_t> TakePendingWrite();
    // The read request when there is one: the poll cursor goes to 0 and the records are copied.
    // False when the lock timed out.
    bool CopyReadRequest(std::vector<uint8_t>* records);
    // Splits records into request-3 messages that fit the device's message: no chunk's data or
    // records exceed the limit, none is empty, the last record of each has its last byte set.
    static std::vector<std::vector<uint8_t>> SplitReadRequest(const std::vector<uint8_t>& records, bool bigEndian,
                                                              int maxMessageSize);
    // The answers of the read requests back to back; `failed` marks every item a read error.
    void StoreReadAnswer(const uint8_t* data, size_t size, bool failed);

    // Per-cell path: the poll cursor to 0, then the items one by one (0, -1 lock not taken, -2 end).
    void ResetPollCursor();
    int GetNextItem(WatchItemView* out);
    // The item handed out last: its new state and, for a read or a write that went, the low-order
    // bytes of `value` (a bit's value for a bit item). Dropped when the list was rebuilt meanwhile.
    void UpdatePolledItem(int state, uint32_t value, bool hasValue);

    // For tests and the row information dialog.
    struct Block {
        uint16_t segment = 0;
        uint32_t offset = 0, size = 0;
        std::vector<size_t> items;
    };
    std::vector<Block> Blocks() const;
    std::vector<uint8_t> ReadRequest() const;
    uint32_t TotalDataSize() const;
    size_t ItemCount() const;
    int PollCursor() const { return m_pollCursor.load(); }

private:
    void LockAcquired();
    void LockReleased();
    uint16_t Swap16(uint16_t v) const { return m_bigEndian ? static_cast<uint16_t>(v >> 8 | v << 8) : v; }
    uint32_t Swap32(uint32_t v) const;
    void PutU32(std::vector<uint8_t>& bytes, uint32_t value) const;
    void PutU16(std::vector<uint8_t>& bytes, uint16_t value) const;
    CWatchVarRead* ItemOfRow(int row);
    void StoreItem(CWatchVarRead& item, const uint8_t* data, size_t available);

    bool m_bigEndian = false;
    int m_alignment = 0;
    int m_maxMessageSize = 0;
    mutable std::shared_timed_mutex m_lock;
    std::vector<std::unique_ptr<CWatchVarRead>> m_items;
    std::vector<Block> m_blocks;  // in message order
    std::vector<uint8_t> m_request;
    uint32_t m_totalDataSize = 0;
    std::vector<uint8_t> m_write;
    std::atomic<int> m_displayCursor{-1};
    std::atomic<int> m_pollCursor{-1};
    std::atomic<int> m_lastPolled{-1};  // the item GetNextItem handed out last
};

// The watch step of the watch-and-data thread: the shown watch window's list, through the VM's
// requests 3 and 4 or, without a VM channel, cell by cell through "offset" and the area cells.
#include "device/tesk/Tesk.h"

namespace {

constexpr uint8_t kVmReadRequest = 3;
constexpr uint8_t kVmWriteRequest = 4;
// Bounds the per-cell walk when the list's lock keeps timing out.
constexpr int kMaxLockRetries = 100;

const char* AreaCell(uint16_t segment) {
    switch (segment) {
    case 0: return "RW_Abs";
    case 1: return "RW_Global_AREA";
    case 2: return "RW_Retain_AREA";
    default: return nullptr;
    }
}

}  // namespace

void CTesk::SetActiveWatchList(std::shared_ptr<CWatchVarActive> list) {
    std::lock_guard lock(m_watchListMutex);
    m_activeWatchList = std::move(list);
}

void CTesk::ClearActiveWatchList(const CWatchVarActive* list) {
    std::lock_guard lock(m_watchListMutex);
    if (!list || m_activeWatchList.get() == list) m_activeWatchList.reset();
}

std::shared_ptr<CWatchVarActive> CTesk::ActiveWatchList() const {
    std::lock_guard lock(m_watchListMutex);
    return m_activeWatchList;
}

void CTesk::RunWatchStep() {
    if (m_watchState.load() != kMachineRun) return;
    const std::shared_ptr<CWatchVarActive> list = ActiveWatchList();
    if (!list) return;
    const uint32_t maxMessage = m_vm.MaxMessageSize();
    if (maxMessage > 0)
        WatchStepVm(*list, maxMessage);
    else
        WatchStepCells(*list);
}

void CTesk::WatchStepVm(CWatchVarActive& list, uint32_t maxMessage) {
    if (!m_identified || IsOffline()) {
        list.SetAllStates(CWatchVarRead::kNotConnected);
        return;
    }
    if (m_watchAnswer.size() < maxMessage) m_watchAnswer.resize(maxMessage);
    uint32_t received = 0;
    const std::vector<uint8_t> write = list.TakePendingWrite();
    if (!write.empty()) {
        // The answer says nothing the list needs.
        m_vm.Request(kVmWriteRequest, write.data(), static_cast<uint32_t>(write.size()), m_watchAnswer.data(),
                     static_cast<uint32_t>(m_watchAnswer.size()), &received);
    }
    std::vector<uint8_t> records;
    if (!list.CopyReadRequest(&records) || records.empty()) return;
    std::vector<uint8_t> answer;
    bool failed = false;
    for (const auto& chunk :
         CWatchVarActive::SplitReadRequest(records, list.BigEndian(), static_cast<int>(maxMessage))) {
        received = 0;
        if (m_vm.Request(kVmReadRequest, chunk.data(), static_cast<uint32_t>(chunk.size()), m_watchAnswer.data(),
                         static_cast<uint32_t>(m_watchAnswer.size()), &received) != CVMComm::kOk) {
            failed = true;
            break;
        }
        answer.insert(answer.end(), m_watchAnswer.begin(), m_watchAnswer.begin() + received);
    }
    list.StoreReadAnswer(answer.data(), answer.size(), failed);
}

void CTesk::WatchStepCells(CWatchVarActive& list) {
    list.ResetPollCursor();
    WatchItemView item;
    for (int retries = 0;;) {
        const int next = list.GetNextItem(&item);
        if (next == -2) break;
        if (next < 0) {
            if (++retries > kMaxLockRetries) break;
            continue;
        }
        if (item.state == CWatchVarRead::kEditing) continue;
        if (!m_identified || IsOffline()) {
            list.UpdatePolledItem(CWatchVarRead::kNotConnected, 0, false);
            continue;
        }
        const char* cell = AreaCell(item.segment);
        // "offset" and the area cell are one access: nobody may move the offset in between.
        std::lock_guard lock(m_lock);
        if (WriteValue("offset", item.offset) != 0 || !cell) continue;
        if (item.state == CWatchVarRead::kWritePending) {
            // Without a size code the drive writes 4 bytes, and would change the neighbours of a
            // smaller variable: such a value is never written.
            const bool sized = ((item.offset >> 24) & 7) != 0;
            if (item.size < 4 && !sized) {
                list.UpdatePolledItem(CWatchVarRead::kReadError, 0, false);
                continue;
            }
            uint32_t value = 0;
            for (size_t i = 0; i < item.value.size() && i < 4; ++i) value |= uint32_t{item.value[i]} << (8 * i);
            if (item.size == 1) value &= 0xFF;
            if (item.size == 2) value &= 0xFFFF;
            const bool written = WriteValue(cell, value) == 0;
            list.UpdatePolledItem(written ? CWatchVarRead::kGood : CWatchVarRead::kReadError, value, written);
            continue;
        }
        uint32_t value = 0;
        const bool read = ReadValue(cell, &value) == 0;
        list.UpdatePolledItem(read ? CWatchVarRead::kGood : CWatchVarRead::kReadError, value, read);
    }
}

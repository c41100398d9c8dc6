/*
 * Keeps a list of device messages current with the help of two threads besides the GUI thread. One
 * thread is for the initial history; the other is for the periodic update and can be paused and
 * resumed through m_autoState. New messages gather in m_pending, which has a mutex of its own, and
 * MakeRow turns a message into the Row that the list holds. kUpdateMessage and its codes carry the
 * news to the window.
 */
#pragma once
// "Diagnosis History": the drive's diagnosis messages, read once when first shown (logger upload and
// ring), kept up to date by a worker, copied as JSON, cleared, and the drive's clock set. Modeless;
// closing hides it. "Diagnosis History options" edits the time format and the update period.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/description/DiagHistory.h"
#include "ui/Dialog.h"

class CTesk;
class QTableWidget;

namespace app {

// Works on plain copies of the three options, so editing them leaves the history window as it is
// until the values are handed over; ApplyOptions takes the same three in the same order.
class CDiagHistOpt : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { IDC_ISO = 1001, IDC_TWINCAT, IDC_MICROSECONDS, IDC_PERIOD, IDC_LABELS };
    CDiagHistOpt(bool iso, bool microseconds, int periodMs, QWidget* parent = nullptr);
    bool m_bIso;
    bool m_bMicroseconds;
    int m_nPeriodMs;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
};

class CdlgDiagHistory : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr unsigned kUpdateMessage = ui::WM_USER + 0x64;
    enum : int { kNewMessages = 1, kAcknowledged = 2, kStatus = 3, kHistoryRead = 4, kOptionsChanged = 5 };
    enum : int {
        IDC_GRID = 1001,
        IDC_OPTIONS,
        IDC_COPY_ALL,
        IDC_UPDATE,
        IDC_AUTO_UPDATE,
        IDC_RESET_SORT,
        IDC_SET_TIMESTAMP,
        IDC_DELETE,
        IDC_STATUS,
        IDC_COUNT,
        IDC_ACK_ALL,
    };
    static constexpr int kMinimumPeriodMs = 100;
    static constexpr uint32_t kUploadBytes = 262144;

    CdlgDiagHistory(int ringSize, CTesk& device, QWidget* parent = nullptr);
    ~CdlgDiagHistory() override;

    QTableWidget* Grid() const { return m_grid; }
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    std::string RowText(int row, int column) const;
    bool HistoryReaderRunning() const { return m_readerRunning.load(); }
    // A std::thread stays joinable until it is joined or detached, so this also holds while the
    // worker is paused or has already returned.
    bool AutoUpdateRunning() const { return m_autoThread.joinable(); }
    int PeriodMs() const { return m_nPeriodMs; }
    uint32_t LastAcknowledged() const { return m_lastAck.load(); }
    int64_t ClockOffset() const { return m_clockOffset.load(); }
    // Applies options as the options dialog's OK would.
    void ApplyOptions(bool iso, bool microseconds, int periodMs);
    void SortByColumn(int column);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnShowWindow(bool show) override;
    void OnOK() override { hide(); }
    void OnCancel() override { hide(); }
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    struct Row {
        uint32_t sequence = 0;
        CDiagHistoryMsg message;
        std::string typeText, timeText, messageText;
        diaghistory::CopyFields fields;  // as listed
        std::string copyText;
    };
    void StartHistoryReader();
    void HistoryReader();
    void StartAutoUpdate();
    void StopAutoUpdate();
    void AutoUpdateWorker();
    bool PauseAutoUpdate(uint32_t waitMs);
    void ResumeAutoUpdate();
    // Reads new messages into the pending array; true when a message was posted.
    void ReadNewMessages();
    bool ReadStateCells(uint32_t* newest, uint32_t* acknowledged, uint32_t* newFlag);
    std::optional<CDiagHistoryMsg> ReadSlot(int slot);
    void PostStatus(const std::string& text);
    void AddPending(bool withLimit);
    Row MakeRow(const CDiagHistoryMsg& message);
    void Redraw();
    void CopyAll();
    void SetTimestamp();
    void Delete();
    void RunOptions();

    // Held by reference and not owned: the device must outlive this window and its threads.
    CTesk& m_device;
    int m_nRingSize;
    int m_nLoggerBufferSize = 8192, m_nMessageSize = 16, m_nRowLimit = 512;
    std::atomic<uint32_t> m_lastNewest{0}, m_lastAck{0};
    std::atomic<int64_t> m_clockOffset{0};
    bool m_bIso = true, m_bMicroseconds = false;
    // Atomic, so the period may change while a worker reads it; the two format flags above are
    // plain bools without that guarantee.
    std::atomic<int> m_nPeriodMs{2000};
    std::map<uint16_t, std::string> m_texts;
    std::mutex m_pendingLock;
    std::vector<CDiagHistoryMsg> m_pending;
    std::string m_statusText;
    uint32_t m_sequence = 0;
    std::vector<Row> m_rows;  // top first
    // -1 is no column index, so the list starts without a sort column.
    int m_sortColumn = -1;
    QTableWidget* m_grid = nullptr;
    bool m_shownOnce = false;

    std::thread m_readerThread;
    std::atomic<bool> m_readerRunning{false};
    std::thread m_autoThread;
    std::mutex m_autoLock;
    // An atomic m_autoState alone does not prevent a lost wake-up: a change made without
    // m_autoLock can fall between the worker's test and its wait. The lock and this condition are
    // declared after m_autoThread and so destroyed before it; the worker has to be joined before
    // member destruction begins.
    std::condition_variable m_autoWake;
    std::atomic<int> m_autoState{0};  // 0 stop, 1 run, 2 pause asked, 3 paused
};

}  // namespace app

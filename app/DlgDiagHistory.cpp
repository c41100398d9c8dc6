/*
 * Reads the drive's diagnosis messages on worker threads and lists them newest first in a grid.
 * One thread reads the whole history once, then a second polls for new messages at the set period.
 * Both put decoded messages into m_pending under m_pendingLock and post kUpdateMessage; the rows
 * and the grid are changed on the dialog's side alone, in OnMessage and the command handlers. The
 * history read also sets the newest slot number that later polls compare with, so polling starts
 * from its final message. The small options dialog only collects values, which ApplyOptions checks
 * and stores.
 */
#include "app/DlgDiagHistory.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <ctime>

#include "device/tesk/Tesk.h"
#include "platform/CrashHandler.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace app {

using namespace ui;
using platform::strprintf;
namespace dh = diaghistory;

namespace {

// The copy column stays hidden; the other three are the ones a header click can sort by.
constexpr int kColumnCopy = 0, kColumnType = 1, kColumnTime = 2, kColumnMessage = 3;
// The first bounds the drive's clear command, the second how long Update waits for the polling
// thread to park.
constexpr uint32_t kClearWaitMs = 5000, kPauseWaitMs = 2000;
constexpr const char* kClearCommand = "SYS_CV_EE_CLEAR_DATA_LOGGER";
// The largest message a slot is read into when the description does not size the slots.
constexpr uint32_t kMaxMessageBytes = 256;

const DialogItem kItems[] = {
    {CdlgDiagHistory::IDC_GRID, ItemKind::Static, "", 5, 5, 330, 190},
    {CdlgDiagHistory::IDC_OPTIONS, ItemKind::PushButton, "Options...", 342, 5, 60, 14},
    {CdlgDiagHistory::IDC_COPY_ALL, ItemKind::PushButton, "Copy all", 342, 23, 60, 14},
    {CdlgDiagHistory::IDC_UPDATE, ItemKind::PushButton, "Update", 342, 41, 60, 14},
    {CdlgDiagHistory::IDC_AUTO_UPDATE, ItemKind::CheckBox, "Auto update", 342, 59, 60, 10},
    {CdlgDiagHistory::IDC_RESET_SORT, ItemKind::PushButton, "Reset sort", 342, 73, 60, 14},
    {CdlgDiagHistory::IDC_SET_TIMESTAMP, ItemKind::PushButton, "Set Timestamp", 342, 91, 60, 14},
    {CdlgDiagHistory::IDC_DELETE, ItemKind::PushButton, "Delete", 342, 109, 60, 14},
    {CdlgDiagHistory::IDC_ACK_ALL, ItemKind::PushButton, "Ack. all", 342, 127, 60, 14, ItemHidden},
    {CdlgDiagHistory::IDC_COUNT, ItemKind::Static, "0 messages", 342, 150, 60, 8},
    {IDCANCEL, ItemKind::PushButton, "Close", 342, 181, 60, 14},
    {CdlgDiagHistory::IDC_STATUS, ItemKind::Static, "", 5, 199, 397, 9, ItemSunken | ItemNoWrap},
};
const DialogTemplate kTemplate{0, "Diagnosis History", 408, 212, "Microsoft Sans Serif", 8, true, kItems};

const DialogItem kOptItems[] = {
    {CDiagHistOpt::IDC_ISO, ItemKind::RadioButton, "ISO 8601", 7, 7, 60, 10, ItemGroup},
    {CDiagHistOpt::IDC_LABELS, ItemKind::Static, "eg  2010-07-16T19:20:30.450Z", 70, 8, 130, 8},
    {CDiagHistOpt::IDC_TWINCAT, ItemKind::RadioButton, "TwinCAT", 7, 21, 60, 10},
    {CDiagHistOpt::IDC_LABELS + 1, ItemKind::Static, "eg  7.16.2010 19:20:30 450 ms", 70, 22, 130, 8},
    {CDiagHistOpt::IDC_MICROSECONDS, ItemKind::CheckBox, "Show microseconds", 7, 37, 100, 10},
    {CDiagHistOpt::IDC_LABELS + 2, ItemKind::Static, "Check every", 7, 55, 45, 8},
    {CDiagHistOpt::IDC_PERIOD, ItemKind::Edit, "", 54, 53, 40, 12},
    {CDiagHistOpt::IDC_LABELS + 3, ItemKind::Static, "ms", 98, 55, 14, 8},
    {IDOK, ItemKind::DefPushButton, "OK", 150, 52, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 150, 70, 50, 14},
};
const DialogTemplate kOptTemplate{0, "Diagnosis History options", 207, 90, "Microsoft Sans Serif", 8, true, kOptItems};

// Same base as the drive's TimeStampManufLocal cell: SetTimestamp writes this value there, and
// HistoryReader takes the difference of the two.
int64_t PcSecondsSince2000() { return static_cast<int64_t>(std::time(nullptr)) - dh::kSecondsTo2000; }

}  // namespace

// ---- CDiagHistOpt

CDiagHistOpt::CDiagHistOpt(bool iso, bool microseconds, int periodMs, QWidget* parent)
    : Dialog(parent), m_bIso(iso), m_bMicroseconds(microseconds), m_nPeriodMs(periodMs) {
    CreateFromTemplate(kOptTemplate);
}

bool CDiagHistOpt::OnInitDialog() {
    CheckRadioButton(IDC_ISO, IDC_TWINCAT, m_bIso ? IDC_ISO : IDC_TWINCAT);
    CheckItem(IDC_MICROSECONDS, m_bMicroseconds ? BST_CHECKED : BST_UNCHECKED);
    SetItemText(IDC_PERIOD, strprintf("%d", m_nPeriodMs));
    return true;
}

// The members change only here, so after Cancel they still hold the constructor's values. The
// period is taken as typed; ApplyOptions raises it to the minimum.
void CDiagHistOpt::OnOK() {
    m_bIso = IsItemChecked(IDC_ISO) == BST_CHECKED;
    m_bMicroseconds = IsItemChecked(IDC_MICROSECONDS) == BST_CHECKED;
    m_nPeriodMs = GetItemInt(IDC_PERIOD);
    EndDialog(IDOK);
}

// ---- CdlgDiagHistory

CdlgDiagHistory::CdlgDiagHistory(int ringSize, CTesk& device, QWidget* parent)
    : Dialog(parent), m_device(device), m_nRingSize(ringSize) {
    CreateFromTemplate(kTemplate);
    m_grid = new QTableWidget;
    // The template holds a plain Static as placeholder, and the table takes over its id and place.
    ReplaceItem(IDC_GRID, m_grid);
    const TeskSettings& s = device.Settings();
    // 0 stands for ISO and 1 for the TwinCAT form, as ApplyOptions writes them back.
    m_bIso = s.TimeFormat == 0;
    m_bMicroseconds = s.ShowUs != 0;
    // 0 would read back to back.
    m_nPeriodMs = std::max<int>(kMinimumPeriodMs, s.UpdateMs);
}

// Both threads use this object, so they must have ended before its members go; a std::thread
// destroyed while joinable would also terminate the program. The history reader has no stop flag,
// so closing waits until its reads are through.
CdlgDiagHistory::~CdlgDiagHistory() {
    StopAutoUpdate();
    if (m_readerThread.joinable()) m_readerThread.join();
}

bool CdlgDiagHistory::OnInitDialog() {
    m_grid->setColumnCount(4);
    m_grid->setHorizontalHeaderLabels(
        {"", "Typ", QString::fromStdString(strprintf("Timestamp %s", m_bMicroseconds ? "us" : "ms")), "Message"});
    m_grid->setColumnHidden(kColumnCopy, true);
    m_grid->setColumnWidth(kColumnType, 35);
    m_grid->setColumnWidth(kColumnTime, 140);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->verticalHeader()->hide();
    m_grid->setIconSize(QSize(12, 12));
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 4);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { SortByColumn(c); });
    uint32_t value = 0;
    // A cell that cannot be read is replaced by a default: 8192 bytes of buffer, 16 bytes a
    // message.
    m_nLoggerBufferSize = m_device.ReadValue("DataLoggerBUfferSize", &value) == 0 ? static_cast<int>(value) : 8192;
    m_nMessageSize = m_device.ReadValue("DataLoggerMsgSize", &value) == 0 ? static_cast<int>(value) : 16;
    // A slot must at least hold the part that is decoded. A figure too large for int turns
    // negative in the cast and is raised here as well.
    if (m_nMessageSize < static_cast<int>(dh::kMessageBytes)) m_nMessageSize = static_cast<int>(dh::kMessageBytes);
    // The drive's figure sizes every slot's buffer: it is held to the slot cell's size in the
    // description, or to a bound of ours when the description gives none.
    bool isSigned = false, writable = false;
    uint32_t slotSize = 0;
    const std::string firstSlot = strprintf("DiagHistoryMsg_%d", 1);
    if (m_device.GetCellInfo(firstSlot.c_str(), &isSigned, &slotSize, &writable) != 0 || slotSize == 0)
        slotSize = kMaxMessageBytes;
    // With a slot cell of 64 bytes, a drive figure of 200 becomes 64; without a cell size, a
    // figure of 1000 becomes 256.
    m_nMessageSize = std::min(m_nMessageSize, static_cast<int>(std::min<uint32_t>(slotSize, kMaxMessageBytes)));
    // The rows kept while polling match what the drive's buffer can hold: 8192 bytes at 16 a
    // message give 512. At least one row is kept if the buffer is smaller than a message.
    m_nRowLimit = std::max(1, m_nLoggerBufferSize / m_nMessageSize);
    CheckItem(IDC_AUTO_UPDATE, BST_CHECKED);
    // MakeRow looks the message texts up here, so they are loaded before the first show starts a
    // read.
    m_texts = dh::LoadMessageTexts(m_device.m_dataElement);
    return true;
}

std::string CdlgDiagHistory::RowText(int row, int column) const {
    // A row out of range throws std::out_of_range; a column that is not listed below gives the
    // message text.
    const Row& r = m_rows.at(static_cast<size_t>(row));
    switch (column) {
    case kColumnCopy: return r.copyText;
    case kColumnType: return r.typeText;
    case kColumnTime: return r.timeText;
    default: return r.messageText;
    }
}

// The first show reads the history, and the handling of its end starts the polling. Later shows
// only take the polling up again, as hiding the dialog ended that thread.
void CdlgDiagHistory::OnShowWindow(bool show) {
    if (!show) {
        StopAutoUpdate();
        return;
    }
    if (!m_shownOnce) {
        m_shownOnce = true;
        StartHistoryReader();
    } else if (IsItemChecked(IDC_AUTO_UPDATE) == BST_CHECKED) {
        StartAutoUpdate();
    }
}

// ---- workers

void CdlgDiagHistory::PostStatus(const std::string& text) {
    {
        // The posted message carries numbers only, so the text travels in m_statusText. If two are
        // posted before the dialog handles the first, both show the later text.
        std::lock_guard lock(m_pendingLock);
        m_statusText = text;
    }
    PostMessage(kUpdateMessage, kStatus, 0);
}

void CdlgDiagHistory::StartHistoryReader() {
    if (m_readerRunning) return;
    // A reader that has finished is still joinable, and assigning a new thread over it would
    // terminate the program.
    if (m_readerThread.joinable()) m_readerThread.join();
    // Set before the thread exists, so that a second call cannot start another reader in between.
    m_readerRunning = true;
    m_readerThread = std::thread(platform::withCrashStack([this] { HistoryReader(); }));
}

bool CdlgDiagHistory::ReadStateCells(uint32_t* newest, uint32_t* acknowledged, uint32_t* newFlag) {
    // One lock spans the three reads so that the figures belong together. The first failure ends
    // the chain and leaves the remaining outputs as the caller set them.
    std::lock_guard lock(m_device.Lock());
    return m_device.ReadValue("DiagHistoryNewestMsg", newest) == 0 &&
           m_device.ReadValue("DiagHistoryNewestAckMsg", acknowledged) == 0 &&
           m_device.ReadValue("DiagHistoryNewMsgAvaible", newFlag) == 0;
}

std::optional<CDiagHistoryMsg> CdlgDiagHistory::ReadSlot(int slot) {
    std::vector<uint8_t> buffer(static_cast<size_t>(m_nMessageSize));
    // The cell names count from 1, so kFirstSlot itself maps to DiagHistoryMsg_1 and the next slot
    // to DiagHistoryMsg_2.
    const std::string cell = strprintf("DiagHistoryMsg_%d", slot - dh::kFirstSlot + 1);
    const int read = m_device.ReadDomain(cell.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()));
    // A short read or an error code gives no message, rather than one decoded from a partly filled
    // buffer.
    if (read != m_nMessageSize) return std::nullopt;
    return dh::Decode(buffer.data(), buffer.size(), m_clockOffset.load());
}

void CdlgDiagHistory::HistoryReader() {
    {
        std::lock_guard lock(m_pendingLock);
        // Messages left over from earlier polling would otherwise be added to the fresh history.
        m_pending.clear();
    }
    PostStatus("Reading historical messages...");
    {
        std::lock_guard lock(m_device.Lock());
        uint32_t clock = 0;
        const int64_t now = PcSecondsSince2000();
        // The offset is in nanoseconds: with the PC at 160 s and the drive at 100 s it is
        // 60,000,000,000. If the clock cannot be read, the former offset stays.
        if (m_device.ReadValue("TimeStampManufLocal", &clock) == 0)
            m_clockOffset = (now - static_cast<int64_t>(clock)) * 1000000000ll;
    }
    std::vector<uint8_t> upload(kUploadBytes);
    const int read = m_device.ReadDomain("DataLoggerUpload", upload.data(), kUploadBytes);
    std::string error;
    std::vector<CDiagHistoryMsg> messages;
    // An empty upload counts as failed too. Its error text goes to the status line, and the ring
    // is still read below.
    if (read <= 0) {
        error = m_device.LastErrorText();
    } else {
        messages = dh::DecodeUpload(upload.data(), static_cast<size_t>(read));
        // The upload is decoded without the clock offset, so it is applied afterwards; ReadSlot
        // hands it to Decode directly.
        dh::ApplyOffsetToOrderedTail(messages, m_clockOffset.load());
    }
    PostStatus(error.empty() ? "Reading messages..." : error);
    uint32_t newest = 0, acknowledged = 0, newFlag = 0;
    if (ReadStateCells(&newest, &acknowledged, &newFlag)) {
        // These two are what ReadNewMessages compares the next poll with. If the state cells
        // cannot be read, they stay as they were and only the upload is shown.
        m_lastAck = acknowledged;
        m_lastNewest = newest;
        std::optional<CDiagHistoryMsg> reference;
        if (!messages.empty()) reference = messages.back();
        // The last uploaded message is passed as the point of reference between upload and ring.
        // The ring's messages are appended behind the upload because AddPending takes the last
        // entry as the newest.
        auto ring = dh::HistoryWalk(static_cast<int>(newest), m_nRingSize, reference,
                                    [this](int slot) { return ReadSlot(slot); });
        messages.insert(messages.end(), ring.begin(), ring.end());
    }
    {
        std::lock_guard lock(m_pendingLock);
        m_pending.insert(m_pending.end(), messages.begin(), messages.end());
    }
    PostMessage(kUpdateMessage, kHistoryRead, 0);
    m_readerRunning = false;
}

// Runs on the polling thread, or on the dialog's for Update, which parks the polling thread first.
// A failed read of the state changes nothing, so the next round compares with the same figures
// again.
void CdlgDiagHistory::ReadNewMessages() {
    uint32_t newest = 0, acknowledged = 0, newFlag = 0;
    if (!ReadStateCells(&newest, &acknowledged, &newFlag)) return;
    // The same slot number with the flag set still counts as new. With neither changed, at most a
    // new acknowledge number is reported, and it is stored by OnMessage.
    if (newest == m_lastNewest && newFlag == 0) {
        if (acknowledged != m_lastAck) PostMessage(kUpdateMessage, kAcknowledged, static_cast<LPARAM>(acknowledged));
        return;
    }
    auto found = dh::NewMessagesWalk(static_cast<int>(newest), static_cast<int>(m_lastNewest.load()), m_nRingSize,
                                     [this](int slot) { return ReadSlot(slot); });
    {
        std::lock_guard lock(m_pendingLock);
        m_pending.insert(m_pending.end(), found.begin(), found.end());
    }
    // Moved on only after the walk, which needs the former number as its other end.
    m_lastNewest = newest;
    PostMessage(kUpdateMessage, kNewMessages, 0);
}

// A joinable thread means that polling is on. m_autoState drives it: 0 end, 1 run, 2 pause wanted,
// 3 parked. It is set before the thread starts, as the worker acts on it at once.
void CdlgDiagHistory::StartAutoUpdate() {
    if (m_autoThread.joinable()) return;
    m_autoState = 1;
    m_autoThread = std::thread(platform::withCrashStack([this] { AutoUpdateWorker(); }));
}

void CdlgDiagHistory::StopAutoUpdate() {
    if (!m_autoThread.joinable()) return;
    {
        // Changing the state under the lock keeps the wake-up from falling between the worker's
        // test and its wait.
        std::lock_guard lock(m_autoLock);
        m_autoState = 0;
    }
    m_autoWake.notify_all();
    // Waits for a read in progress. Afterwards the thread is no longer joinable, so
    // StartAutoUpdate can start a new one.
    m_autoThread.join();
}

// True means that no polling read is under way, also when there is no thread. After false the
// request still stands, so the caller must call ResumeAutoUpdate or the worker parks later and
// stays there.
bool CdlgDiagHistory::PauseAutoUpdate(uint32_t waitMs) {
    if (!m_autoThread.joinable()) return true;
    std::unique_lock lock(m_autoLock);
    m_autoState = 2;
    m_autoWake.notify_all();
    // The wait releases the lock, which the worker needs to answer the request with state 3.
    return m_autoWake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_autoState == 3; });
}

void CdlgDiagHistory::ResumeAutoUpdate() {
    if (!m_autoThread.joinable()) return;
    {
        std::lock_guard lock(m_autoLock);
        // Frees a parked worker and equally withdraws a pause request it has not yet seen.
        m_autoState = 1;
    }
    m_autoWake.notify_all();
}

void CdlgDiagHistory::AutoUpdateWorker() {
    std::unique_lock lock(m_autoLock);
    for (;;) {
        // Only an end or a pause cuts the wait short; running out of time is the normal way to the
        // next read. The period is loaded anew each round, so a changed one counts from the next
        // wait.
        m_autoWake.wait_for(lock, std::chrono::milliseconds(m_nPeriodMs.load()),
                            [this] { return m_autoState == 0 || m_autoState == 2; });
        if (m_autoState == 0) return;
        if (m_autoState == 2) {
            // Tells PauseAutoUpdate that the thread is idle, then sleeps until the state is
            // changed. After a resume a full period passes before the next read.
            m_autoState = 3;
            m_autoWake.notify_all();
            m_autoWake.wait(lock, [this] { return m_autoState != 3; });
            continue;
        }
        // The lock is free during the device read, so that a stop or pause can be requested
        // meanwhile.
        lock.unlock();
        ReadNewMessages();
        lock.lock();
    }
}

// ---- rows

CdlgDiagHistory::Row CdlgDiagHistory::MakeRow(const CDiagHistoryMsg& m) {
    Row r;
    // The number rises with each row made, so sorting by it downwards restores the newest-first
    // order.
    r.sequence = ++m_sequence;
    r.message = m;
    // Types 0 to 2 are shown as digits; a higher one leaves the cell empty.
    r.typeText = m.type <= 2 ? strprintf("%d", m.type) : std::string();
    r.timeText = dh::FormatTimeStamp(m.timeStamp, m_bIso, m_bMicroseconds);
    r.messageText = dh::MessageText(m_texts, m.textId);
    r.fields = dh::FieldsOf(m, r.messageText, r.timeText);
    r.copyText = dh::CopyText(r.fields);
    return r;
}

void CdlgDiagHistory::AddPending(bool withLimit) {
    std::vector<CDiagHistoryMsg> pending;
    {
        std::lock_guard lock(m_pendingLock);
        // Swapping keeps the lock short: the workers can go on adding while the rows are built.
        pending.swap(m_pending);
    }
    // New rows go in at the top, which only fits the newest-first order, so a column sort is
    // undone first.
    if (!pending.empty() && m_sortColumn >= 0) {
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [](const Row& a, const Row& b) { return a.sequence > b.sequence; });
        m_sortColumn = -1;
    }
    // Hidden messages go before the limit is worked out, so they take no row from visible ones.
    std::erase_if(pending, [](const CDiagHistoryMsg& m) { return m.textId == dh::kHiddenTextId; });
    if (withLimit) {
        const size_t limit = static_cast<size_t>(m_nRowLimit);
        // With a limit of 512, 500 rows and 20 new messages, 492 old rows stay and the 8 at the
        // bottom go. With 600 new ones no old row stays, and the first 88 of the new, the oldest,
        // are dropped.
        const size_t keep = pending.size() >= limit ? 0 : limit - pending.size();
        if (m_rows.size() > keep) m_rows.resize(keep);  // the oldest rows are at the bottom
        if (pending.size() > limit) pending.erase(pending.begin(), pending.end() - static_cast<long>(limit));
    }
    // Each message is put on top of the one before, so the last of the list ends as the first row.
    for (const CDiagHistoryMsg& m : pending) m_rows.insert(m_rows.begin(), MakeRow(m));
    Redraw();
}

void CdlgDiagHistory::Redraw() {
    // Keeps the grid from repainting for each cell while it is filled.
    m_grid->setUpdatesEnabled(false);
    m_grid->setRowCount(static_cast<int>(m_rows.size()));
    const QStyle* style = m_grid->style();
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        const Row& r = m_rows[static_cast<size_t>(i)];
        // The table owns the cell and deletes the one it replaces. Besides the text, user data
        // holds the low 32 bits of the time stamp in the copy column, the high 32 bits in the time
        // column and the sequence number in the message column.
        auto set = [&](int column, const std::string& text) {
            auto* cell = new QTableWidgetItem(QString::fromStdString(text));
            m_grid->setItem(i, column, cell);
            return cell;
        };
        set(kColumnCopy, r.copyText)->setData(Qt::UserRole, static_cast<uint>(r.message.timeStamp & 0xFFFFFFFFu));
        QTableWidgetItem* type = set(kColumnType, r.typeText);
        if (r.message.type == 1) type->setIcon(style->standardIcon(QStyle::SP_MessageBoxWarning));
        if (r.message.type == 2) type->setIcon(style->standardIcon(QStyle::SP_MessageBoxCritical));
        set(kColumnTime, r.timeText)->setData(Qt::UserRole, static_cast<uint>(r.message.timeStamp >> 32));
        set(kColumnMessage, r.messageText)->setData(Qt::UserRole, r.sequence);
    }
    m_grid->resizeColumnToContents(kColumnTime);
    m_grid->setUpdatesEnabled(true);
    SetItemText(IDC_COUNT, strprintf("%d messages", RowCount()));
}

// Compares the shown texts, ascending at each click; rows with equal text keep their order.
void CdlgDiagHistory::SortByColumn(int column) {
    if (column == kColumnCopy || column > kColumnMessage) return;
    auto text = [column](const Row& r) -> const std::string& {
        return column == kColumnType ? r.typeText : column == kColumnTime ? r.timeText : r.messageText;
    };
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) { return text(a) < text(b); });
    // A column of 0 or more marks the order as changed, which AddPending and Reset sort look at.
    m_sortColumn = column;
    Redraw();
}

LRESULT CdlgDiagHistory::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kUpdateMessage) return Dialog::OnMessage(message, wParam, lParam);
    switch (static_cast<int>(wParam)) {
    case kNewMessages: AddPending(true); break;
    case kAcknowledged: m_lastAck = static_cast<uint32_t>(lParam); break;
    case kStatus: {
        std::string text;
        {
            std::lock_guard lock(m_pendingLock);
            text = m_statusText;
        }
        SetItemText(IDC_STATUS, text);
        break;
    }
    case kHistoryRead:
        // The read brings the entire history, so it replaces the rows and is not cut to the row
        // limit.
        m_rows.clear();
        m_sortColumn = -1;
        AddPending(false);
        SetItemText(IDC_STATUS, m_rows.empty() ? "No message" : "");
        // A dialog hidden during the read must not start polling; its next show does that.
        if (IsItemChecked(IDC_AUTO_UPDATE) == BST_CHECKED && isVisible()) StartAutoUpdate();
        break;
    case kOptionsChanged:
        for (Row& r : m_rows) r.timeText = dh::FormatTimeStamp(r.message.timeStamp, m_bIso, m_bMicroseconds);
        SetItemText(IDC_STATUS, "");
        Redraw();
        break;
    default: break;
    }
    return 0;
}

// ---- commands

bool CdlgDiagHistory::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    switch (id) {
    case IDC_OPTIONS: RunOptions(); return true;
    case IDC_COPY_ALL: CopyAll(); return true;
    case IDC_UPDATE: {
        const bool running = m_autoThread.joinable();
        // A read of the worker slower than the wait: it brings the new messages itself and goes on.
        if (running && !PauseAutoUpdate(kPauseWaitMs)) {
            ResumeAutoUpdate();
            return true;
        }
        // The polling thread is parked or absent here, so the two cannot walk the same new
        // messages twice.
        ReadNewMessages();
        uint32_t acknowledged = 0;
        if (m_device.ReadValue("DiagHistoryNewestAckMsg", &acknowledged) == 0) m_lastAck = acknowledged;
        // Does nothing when auto update is off.
        ResumeAutoUpdate();
        return true;
    }
    case IDC_AUTO_UPDATE:
        if (IsItemChecked(IDC_AUTO_UPDATE) == BST_CHECKED)
            StartAutoUpdate();
        else
            StopAutoUpdate();
        return true;
    case IDC_RESET_SORT:
        if (m_sortColumn >= 0) {
            std::stable_sort(m_rows.begin(), m_rows.end(),
                             [](const Row& a, const Row& b) { return a.sequence > b.sequence; });
            m_sortColumn = -1;
            Redraw();
        }
        return true;
    case IDC_SET_TIMESTAMP: SetTimestamp(); return true;
    case IDC_DELETE: Delete(); return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

void CdlgDiagHistory::CopyAll() {
    std::vector<dh::CopyFields> rows;
    // The rows are copied in the order shown, a column sort included.
    for (const Row& r : m_rows) rows.push_back(r.fields);
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) {
        platform::messageBox("Cannot open the Clipboard", "Diagnosis History", platform::MB_OK);
        return;
    }
    clipboard->setText(QString::fromStdString(dh::CopyAll(rows)));
    SetItemText(IDC_STATUS, "Data copied to Clipboard");
}

void CdlgDiagHistory::SetTimestamp() {
    std::lock_guard lock(m_device.Lock());
    // Once the drive runs on PC time, its stamps need no correction; if the write fails, the
    // former offset still applies.
    if (m_device.WriteValue("TimeStampManufLocal", static_cast<uint32_t>(PcSecondsSince2000())) == 0) m_clockOffset = 0;
}

void CdlgDiagHistory::Delete() {
    // Unlocked first (its result does not count), then the clear through the system manager, which
    // says why when the drive refuses it or does not end it.
    m_device.UnlockDevice();
    // A failed clear leaves the list and the polling as they are.
    if (m_device.SystemManager().Execute(kClearCommand, false, kClearWaitMs, false, nullptr) != 0) return;
    // Polling is ended so that it does not compare with the old slot number during the new read.
    // The end of that read starts it again if the box is checked.
    StopAutoUpdate();
    StartHistoryReader();
}

void CdlgDiagHistory::ApplyOptions(bool iso, bool microseconds, int periodMs) {
    periodMs = std::max(kMinimumPeriodMs, periodMs);
    bool changed = false;
    TeskSettings& s = m_device.Settings();
    if (iso != m_bIso || microseconds != m_bMicroseconds) {
        m_bIso = iso;
        m_bMicroseconds = microseconds;
        s.TimeFormat = iso ? 0 : 1;
        s.ShowUs = microseconds ? 1 : 0;
        m_grid->horizontalHeaderItem(kColumnTime)
            ->setText(QString::fromStdString(strprintf("Timestamp %s", microseconds ? "us" : "ms")));
        // The rows get their new time texts when this message is handled.
        PostMessage(kUpdateMessage, kOptionsChanged, 0);
        changed = true;
    }
    if (periodMs != m_nPeriodMs) {
        // Shared with the polling thread, which needs no restart for it.
        m_nPeriodMs = periodMs;
        s.UpdateMs = periodMs;
        changed = true;
    }
    // One save covers both groups of settings, and unchanged options do not touch the file.
    if (changed) m_device.SaveConfigurationFile(m_device.SettingsPath());
}

void CdlgDiagHistory::RunOptions() {
    CDiagHistOpt options(m_bIso, m_bMicroseconds, m_nPeriodMs, this);
    if (options.DoModal() != IDOK) return;
    ApplyOptions(options.m_bIso, options.m_bMicroseconds, options.m_nPeriodMs);
}

}  // namespace app

/*
 * Shows the live state of one bridge connection and follows its error trace by polling. Showing
 * the window runs Refresh, which fills the fixed fields and starts the timer; each tick then
 * updates the error count and, during a capture, the trace text. Each path that uses the bridge
 * first asks Live for it, because the connection can end while the window is open, and the window
 * closes itself when Live returns null. Closing hides the window and stops the polling, but leaves
 * the capture state as it is.
 */
#include "app/CommStatusDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "comm/BridgeCodesys.h"
#include "comm/ValueText.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace app {

using namespace ui;
using platform::strprintf;

namespace {

using D = CCommStatusDlg;
// The labels count up from 1100, clear of the field ids, which run from 1001 to 1020.
constexpr int kL = D::IDC_LABELS;
const DialogItem kItems[] = {
    {kL + 0, ItemKind::Static, "Address:", 7, 8, 70, 8},
    {D::IDC_ADDRESS, ItemKind::Static, "", 80, 8, 110, 8},
    {kL + 1, ItemKind::Static, "Company:", 7, 20, 70, 8},
    {D::IDC_COMPANY, ItemKind::Static, "", 80, 20, 110, 8},
    {kL + 2, ItemKind::Static, "Protocol:", 7, 32, 70, 8},
    {D::IDC_PROTOCOL, ItemKind::Static, "", 80, 32, 110, 8},
    {kL + 3, ItemKind::Static, "Bus:", 7, 44, 70, 8},
    {D::IDC_BUS, ItemKind::Static, "", 80, 44, 110, 8},
    {kL + 4, ItemKind::Static, "Node:", 7, 56, 70, 8},
    {D::IDC_NODE, ItemKind::Static, "", 80, 56, 110, 8},
    {kL + 5, ItemKind::Static, "Send buffer:", 7, 68, 70, 8},
    {D::IDC_SEND_BUFFER, ItemKind::Static, "", 80, 68, 50, 8},
    {kL + 6, ItemKind::Static, "byte", 134, 68, 30, 8},
    {kL + 7, ItemKind::Static, "Receive buffer:", 7, 80, 70, 8},
    {D::IDC_RECEIVE_BUFFER, ItemKind::Static, "", 80, 80, 50, 8},
    {kL + 8, ItemKind::Static, "byte", 134, 80, 30, 8},
    {kL + 9, ItemKind::Static, "Cycle time:", 7, 92, 70, 8},
    {D::IDC_CYCLE_TIME, ItemKind::Static, "", 80, 92, 50, 8},
    {kL + 10, ItemKind::Static, "us", 134, 92, 30, 8},
    {kL + 11, ItemKind::Static, "Errors:", 7, 104, 70, 8},
    {D::IDC_ERRORS, ItemKind::Static, "", 80, 104, 50, 8},
    {kL + 12, ItemKind::Static, "Time reading simple object:", 7, 116, 100, 8},
    {D::IDC_CELL_TIME, ItemKind::Static, "", 110, 116, 30, 8},
    {kL + 13, ItemKind::Static, "ms", 144, 116, 20, 8},
    {kL + 14, ItemKind::Static, "User timeout:", 7, 128, 70, 8},
    {D::IDC_USER_TIMEOUT, ItemKind::Static, "", 110, 128, 30, 8},
    {kL + 15, ItemKind::Static, "ms", 144, 128, 20, 8},
    {kL + 16, ItemKind::GroupBox, "Log error", 196, 4, 210, 150},
    {D::IDC_LOG_START, ItemKind::PushButton, "Start", 202, 16, 40, 14},
    {kL + 17, ItemKind::Static, "Buffer size:", 248, 19, 42, 8},
    {D::IDC_BUFFER_SIZE, ItemKind::Edit, "", 292, 17, 44, 12},
    {kL + 18, ItemKind::Static, "chars", 340, 19, 22, 8},
    {D::IDC_COPY, ItemKind::PushButton, "Copy", 202, 136, 40, 14},
    {D::IDC_CLEAR, ItemKind::PushButton, "Clear", 246, 136, 40, 14},
    {D::IDC_TRACE, ItemKind::Edit, "", 202, 34, 198, 98, ItemMultiLine | ItemReadOnly | ItemVScroll},
    {kL + 19, ItemKind::GroupBox, "Log from bridge", 7, 142, 184, 30},
    {D::IDC_BRIDGE_LOG_START, ItemKind::PushButton, "Start", 13, 154, 40, 14},
    {D::IDC_BRIDGE_LOG_STOP, ItemKind::PushButton, "Stop", 57, 154, 40, 14},
    {kL + 20, ItemKind::Static, "Level:", 104, 157, 24, 8},
    {D::IDC_LEVEL, ItemKind::Edit, "", 130, 155, 30, 12},
    {D::IDC_TIMINGS, ItemKind::PushButton, "Timings...", 7, 178, 50, 14, ItemHidden},
    {IDOK, ItemKind::DefPushButton, "OK", 302, 160, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Annulla", 356, 160, 50, 14},
};
const DialogTemplate kTemplate{0, "Communication", 412, 180, "Microsoft Sans Serif", 8, true, kItems};

}  // namespace

CCommStatusDlg::CCommStatusDlg(CBridgeCodesys& channel, std::shared_ptr<CBridgeBrask> bridge, QWidget* parent)
    : Dialog(parent), m_channel(channel), m_bridge(std::move(bridge)) {
    CreateFromTemplate(kTemplate);
}

bool CCommStatusDlg::OnInitDialog() {
    // Without a live bridge the level keeps its initial value of 1.
    if (const auto bridge = Live()) m_logLevel = bridge->LogLevel();
    SetItemText(IDC_LEVEL, strprintf("%d", m_logLevel));
    // The trace's time column lines up only in a fixed font without wrapping.
    if (auto* edit = Item<QTextEdit>(IDC_TRACE)) {
        edit->setLineWrapMode(QTextEdit::NoWrap);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }
    return true;
}

// The timer runs only while the window is shown: hiding stops it, and the next showing starts it
// again through Refresh.
void CCommStatusDlg::OnShowWindow(bool show) {
    if (!show) {
        if (m_timerRunning) KillTimer(kTimerId);
        m_timerRunning = false;
        return;
    }
    Refresh();
}

// Two tests are needed: the weak pointer tells whether the object still exists, and the search
// tells whether the channel still lists it, since another holder may keep a dropped bridge alive.
// The returned pointer shares ownership, so the bridge cannot be destroyed while the caller uses
// it.
std::shared_ptr<CBridgeBrask> CCommStatusDlg::Live() const {
    std::shared_ptr<CBridgeBrask> bridge = m_bridge.lock();
    if (!bridge) return nullptr;
    const auto bridges = m_channel.Bridges();
    return std::find(bridges.begin(), bridges.end(), bridge) != bridges.end() ? bridge : nullptr;
}

void CCommStatusDlg::Refresh() {
    const auto bridge = Live();
    if (!bridge) {
        // Not hidden while it is being shown.
        QMetaObject::invokeMethod(
            this, [this] { Close(); }, Qt::QueuedConnection);
        return;
    }
    setWindowTitle(QString::fromStdString(bridge->GetVersionText()));
    const uint32_t a = bridge->Address();
    SetItemText(IDC_ADDRESS, strprintf("%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                                       static_cast<unsigned>(CBridgeBrask::kPort)));
    SetItemText(IDC_COMPANY, bridge->TargetText());
    SetItemText(IDC_PROTOCOL, strprintf("%d", bridge->ProtocolVersion()));
    const CBridgeSettings& s = m_channel.Settings();
    SetItemText(IDC_BUS, strprintf("%s %d", BusTypeName(s.busType).c_str(), s.busNumber));
    SetItemText(IDC_NODE, strprintf("%d", s.nodeId));
    // Refresh runs at each showing, so a size typed earlier is replaced by this default.
    SetItemText(IDC_BUFFER_SIZE, "1000");
    // The bridge's measured time is shown only when the channel knows its current node; otherwise
    // the field shows 1000.
    const bool nodeKnown = m_channel.FindNode(m_channel.CurrentKey()) != nullptr;
    SetItemText(IDC_CELL_TIME, strprintf("%lu", static_cast<unsigned long>(nodeKnown ? bridge->CellTime() : 1000)));
    SetItemText(IDC_USER_TIMEOUT, strprintf("%lu", static_cast<unsigned long>(s.timeout)));
    SetItemText(IDC_SEND_BUFFER, strprintf("%lu", static_cast<unsigned long>(bridge->SendBufferSize())));
    SetItemText(IDC_RECEIVE_BUFFER, strprintf("%lu", static_cast<unsigned long>(bridge->ReceiveBufferSize())));
    SetItemText(IDC_CYCLE_TIME, strprintf("%lu", static_cast<unsigned long>(bridge->CycleTime())));
    // The test prevents a second start when the window is shown while the timer already runs.
    if (!m_timerRunning) m_timerRunning = SetTimer(kTimerId, kTimerMs);
}

void CCommStatusDlg::OnTimer(uintptr_t timerId) {
    if (timerId != kTimerId) return;
    // The connection that carried the node has ended: nothing is left to show.
    const auto bridge = Live();
    if (!bridge) return Close();
    const uint32_t errors = bridge->ErrorCount();
    // m_shownErrors starts at 0xFFFFFFFF, so the first tick writes the field even for a count of
    // 0. After that the text is set only when the count changes.
    if (errors != m_shownErrors) {
        SetItemText(IDC_ERRORS, strprintf("%lu", static_cast<unsigned long>(errors)));
        m_shownErrors = errors;
    }
    // The short circuit asks TakeTraceChanged only while this dialog captures and the bridge's
    // trace is on. The dialog's copy is then replaced as a whole and the view scrolled to its end.
    if (m_capturing && bridge->TraceOn() && bridge->TakeTraceChanged()) {
        m_trace = bridge->TraceText();
        SetItemText(IDC_TRACE, m_trace);
        if (auto* edit = Item<QTextEdit>(IDC_TRACE))
            edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    }
}

// One button both starts and stops: m_capturing decides which, and the button text follows it. A
// refused buffer size returns before either changes, so the next click is again a start.
void CCommStatusDlg::StartStopCapture(CBridgeBrask& bridge) {
    if (m_capturing) {
        SetItemText(IDC_LOG_START, "Start");
        bridge.EndTrace();
        m_capturing = false;
        return;
    }
    // The limit is tested on the wide value before it is narrowed to int; strtoll saturates, so
    // even an overlong number ends up above the limit and is refused. Empty or non-numeric text
    // reads as 0 and is raised to 100 below, with the field corrected to match.
    const long long typed = std::strtoll(GetItemText(IDC_BUFFER_SIZE).c_str(), nullptr, 10);
    if (typed > kMaximumBufferChars) {
        platform::messageBox(strprintf("The buffer size is limited to %d characters.", kMaximumBufferChars),
                             platform::kProductTitle, platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
        SetItemText(IDC_BUFFER_SIZE, strprintf("%d", kMaximumBufferChars));
        return;
    }
    SetItemText(IDC_LOG_START, "Stop");
    int size = static_cast<int>(typed);
    if (size < kMinimumBufferChars) {
        size = kMinimumBufferChars;
        SetItemText(IDC_BUFFER_SIZE, strprintf("%d", size));
    }
    std::string header;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    char date[16] = {}, clock[16] = {};
    // strftime returns 0 when the text does not fit, and localtime_r returns null on failure; in
    // either case the capture starts with an empty header.
    if (localtime_r(&now, &t) && std::strftime(date, sizeof date, "%m/%d/%y", &t) &&
        std::strftime(clock, sizeof clock, "%H:%M:%S", &t))
        header = strprintf("%s %s\r\n", date, clock);
    // A trace that another window started runs on untouched.
    if (bridge.BeginTrace(static_cast<size_t>(size), header)) {
        m_trace = header;
        SetItemText(IDC_TRACE, m_trace);
    }
    // Set even when BeginTrace returned false: the dialog then picks up the trace already running
    // at its next reported change.
    m_capturing = true;
}

void CCommStatusDlg::StartBridgeLog(CBridgeBrask& bridge) {
    // The typed number is cut to a signed byte and raised to at least 1, which keeps the level in
    // 1 to 127. "5" stays 5, "200" becomes -56 and so 1, and "300" becomes 44. The level is set
    // before the log connection is opened.
    const int level = static_cast<int8_t>(std::atoi(GetItemText(IDC_LEVEL).c_str()) & 0xFF);
    m_logLevel = level < 1 ? 1 : level;
    bridge.SetLogLevel(static_cast<uint8_t>(m_logLevel));
    bridge.ConnectLog();
}

bool CCommStatusDlg::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    // OK and Cancel must work without a bridge, so they skip the lookup. For the other commands
    // the pointer is held until the switch is done, which makes the dereferences below valid even
    // if the channel drops the bridge meanwhile.
    const auto bridge = id != IDOK && id != IDCANCEL ? Live() : nullptr;
    if (id != IDOK && id != IDCANCEL && !bridge) {
        Close();
        return true;
    }
    switch (id) {
    case IDC_LOG_START: StartStopCapture(*bridge); return true;
    case IDC_COPY:
        // Copies the dialog's whole stored trace, whatever part of it is selected in the edit.
        if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(QString::fromStdString(m_trace));
        return true;
    case IDC_CLEAR:
        // Empties the dialog's copy only; the bridge's own trace is not touched, and the next
        // change it reports fills the field again from TraceText.
        m_trace.clear();
        SetItemText(IDC_TRACE, "");
        return true;
    case IDC_BRIDGE_LOG_START: StartBridgeLog(*bridge); return true;
    case IDC_BRIDGE_LOG_STOP: bridge->DisconnectLog(); return true;
    case IDC_TIMINGS: return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

// The flag is cleared before hide, so that a hide notification does not stop the timer a second
// time. The object survives and m_capturing keeps its value, so a capture is followed again once
// the window is shown.
void CCommStatusDlg::Close() {
    if (m_timerRunning) KillTimer(kTimerId);
    m_timerRunning = false;
    hide();
}

}  // namespace app

/*
 * Runs a modal dialog that lists the buses behind a bridge, scans one of them for nodes and writes
 * the chosen node into the channel's settings. Search picks the bus and starts a worker thread,
 * which asks each node for its state and identity, appends a record to an array shared under a
 * lock, and posts a message. The window's message handler turns those records into table rows, so
 * the worker itself touches no widget. Scans, resets and identity reads share one command group
 * and the bridge's current node, which is why the scan must be stopped before another operation
 * uses them.
 */
#include "app/DlgConnectBridge.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "comm/BridgeCodesys.h"
#include "comm/Cmd.h"
#include "platform/CrashHandler.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace app {

using namespace ui;
using platform::strprintf;

namespace {

// A CANopen scan probes nodes 1 to 126. If each probe uses its full 100 ms, an empty bus takes
// about 12.6 s.
constexpr int kLastCanNode = 126;
constexpr uint32_t kStepTimeoutMs = 100, kEtherCatScanMs = 10000, kResetBusMs = 2000, kResetBridgeMs = 500;
// Passed to AddReset in place of a bus id, this value resets the bridge and not one of its buses.
constexpr uint8_t kBridgeItself = 0xFF;
// The limit for one text read. The receiving buffers are one byte longer and start zeroed, so a
// text of the full 100 bytes still ends in a zero.
constexpr size_t kTextBytes = 100;
// The maker's brand code in a node's 0x5FFD sub 14: the maker's identity number.
constexpr uint16_t kMakerBrandCode = CBridgeBrask::kVendorIdentity;

// The two empty Static items only reserve a place and size; the constructor replaces them with the
// bus and node tables.
const DialogItem kItems[] = {
    {CDlgConnectBridge::IDC_BUS_LABEL, ItemKind::GroupBox, "Fieldbus", 5, 2, 92, 150},
    {CDlgConnectBridge::IDC_BUSES, ItemKind::Static, "", 10, 14, 82, 116},
    {CDlgConnectBridge::IDC_SEARCH, ItemKind::PushButton, "Search nodes", 10, 134, 82, 14},
    {CDlgConnectBridge::IDC_NODES, ItemKind::Static, "", 102, 6, 230, 146},
    {CDlgConnectBridge::IDC_DETAIL, ItemKind::Edit, "", 5, 156, 327, 12, ItemReadOnly},
    {CDlgConnectBridge::IDC_TIMEOUT_LABEL, ItemKind::Static, "Timeout:", 5, 175, 32, 8},
    {CDlgConnectBridge::IDC_TIMEOUT, ItemKind::Edit, "", 38, 173, 34, 12},
    {CDlgConnectBridge::IDC_TIMEOUT_UNIT, ItemKind::Static, "ms", 75, 175, 12, 8},
    {CDlgConnectBridge::IDC_PROGRESS, ItemKind::ProgressBar, "", 102, 174, 230, 10, ItemHidden},
    {CDlgConnectBridge::IDC_OPTIONS, ItemKind::PushButton, "Options...", 340, 6, 60, 14},
    {CDlgConnectBridge::IDC_DETAILS, ItemKind::PushButton, "Details...", 340, 24, 60, 14},
    {CDlgConnectBridge::IDC_RESET_BRIDGE, ItemKind::PushButton, "Reset bridge", 340, 42, 60, 14},
    {CDlgConnectBridge::IDC_RESET_BUS, ItemKind::PushButton, "Reset bus", 340, 60, 60, 14},
    {CDlgConnectBridge::IDC_TIMINGS, ItemKind::PushButton, "Timings...", 340, 78, 60, 14, ItemHidden},
    {IDOK, ItemKind::DefPushButton, "Connect", 340, 152, 60, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 340, 170, 60, 14},
};
const DialogTemplate kTemplate{166, "Bridge", 406, 190, "Microsoft Sans Serif", 8, true, kItems};

const DialogItem kOptItems[] = {
    {CDlgConnectBridgeOpt::IDC_SHOW_BUS, ItemKind::CheckBox, "Show fieldbuses", 7, 8, 110, 10},
    {CDlgConnectBridgeOpt::IDC_AUTO_SCAN, ItemKind::CheckBox, "Auto scan fieldbuses", 7, 22, 110, 10},
    {IDOK, ItemKind::DefPushButton, "OK", 124, 6, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 124, 24, 50, 14},
};
const DialogTemplate kOptTemplate{0, "Connect Bridge options", 180, 44, "Microsoft Sans Serif", 8, true, kOptItems};

// CANopen vendor identities of firms whose devices turn up on the same buses.
const std::pair<uint32_t, const char*> kVendors[] = {
    {0x000001A5, "Veltrane"}, {0x00000002, "Orvanto"},  {0x00000009, "Kestrel Drives"},
    {0x0000001B, "Norrholm"}, {0x00000059, "Pelagrin"}, {0x000000AD, "Sandor Motion"},
};

// The caller must hand the returned cell to a table with setItem, which then owns it.
QTableWidgetItem* Cell(const std::string& text, Qt::Alignment align) {
    auto* cell = new QTableWidgetItem(QString::fromStdString(text));
    cell->setTextAlignment(align | Qt::AlignVCenter);
    return cell;
}

// Editing is off and one whole row is selected at a time, so the current row alone identifies the
// chosen bus or node.
void SetupGrid(QTableWidget& grid) {
    grid.setFont(DialogFont("Microsoft Sans Serif", 8));
    grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid.setSelectionBehavior(QAbstractItemView::SelectRows);
    grid.setSelectionMode(QAbstractItemView::SingleSelection);
    grid.verticalHeader()->hide();
    grid.verticalHeader()->setDefaultSectionSize(grid.fontMetrics().height() + 4);
}

// A failed read (non-zero result) gives an empty string whatever the buffer holds. The length is
// capped at kTextBytes because a device may send its text without a closing zero.
std::string TextOf(const char* buffer, uint32_t result) {
    if (result != 0 || buffer[0] == '\0') return {};
    return std::string(buffer, strnlen(buffer, kTextBytes));
}

}  // namespace

// ---- CDlgConnectBridgeOpt

CDlgConnectBridgeOpt::CDlgConnectBridgeOpt(BridgeWizardFlags& flags, QWidget* parent) : Dialog(parent), m_flags(flags) {
    CreateFromTemplate(kOptTemplate);
}

bool CDlgConnectBridgeOpt::OnInitDialog() {
    CheckItem(IDC_SHOW_BUS, m_flags.showBus ? BST_CHECKED : BST_UNCHECKED);
    CheckItem(IDC_AUTO_SCAN, m_flags.autoScan ? BST_CHECKED : BST_UNCHECKED);
    return true;
}

// The caller's flags are written here and nowhere else in this dialog, so Cancel leaves them as
// they were.
void CDlgConnectBridgeOpt::OnOK() {
    m_flags.showBus = IsItemChecked(IDC_SHOW_BUS) == BST_CHECKED;
    m_flags.autoScan = IsItemChecked(IDC_AUTO_SCAN) == BST_CHECKED;
    EndDialog(IDOK);
}

// ---- CDlgConnectBridge

bool CDlgConnectBridge::CanOpenState(uint16_t state, std::string* text, uint32_t* colour) {
    // These are the codes the bridge's slave-state command returns, not the CANopen heartbeat
    // values, where 5 means operational. For a code not listed, such as 0 or 7, the outputs stay
    // untouched and false makes the scan leave the node out.
    switch (state) {
    case 1: *text = "operational", *colour = kGreen; return true;
    case 2: *text = "stopped", *colour = kOrange; return true;
    case 3: *text = "pre-operational", *colour = kGreen; return true;
    case 4: *text = "init", *colour = kCyan; return true;
    case 5: *text = "reset comm.", *colour = kWhite; return true;
    case 6: *text = "reset app.", *colour = kWhite; return true;
    case 8: *text = "unknown", *colour = kWhite; return true;
    default: return false;
    }
}

bool CDlgConnectBridge::EtherCatState(uint16_t state, std::string* text, uint32_t* colour) {
    // The EtherCAT numbering differs from the CANopen one above: 1 is "init" here but
    // "operational" there. The two tables must not be merged.
    switch (state) {
    case 1: *text = "init", *colour = kCyan; return true;
    case 2: *text = "pre-operational", *colour = kGreen; return true;
    case 3: *text = "boot", *colour = kOrange; return true;
    case 4: *text = "safe-operational", *colour = kGreen; return true;
    case 8: *text = "operational", *colour = kGreen; return true;
    default: return false;
    }
}

std::string CDlgConnectBridge::VendorText(uint32_t vendor) {
    for (const auto& [id, name] : kVendors)
        if (id == vendor) return strprintf("vendor: %s(%lu)", name, static_cast<unsigned long>(vendor));
    // A vendor outside the table shows its number alone, so 5 gives "vendor: 5". A record whose
    // vendor was never read shows whatever number it started with.
    return strprintf("vendor: %lu", static_cast<unsigned long>(vendor));
}

CDlgConnectBridge::CDlgConnectBridge(CBridgeCodesys& channel, CBridgeBrask& bridge, BridgeWizardFlags& flags,
                                     QWidget* parent)
    : Dialog(parent), m_channel(channel), m_bridge(bridge), m_flags(flags) {
    // The template must be created first, because ReplaceItem needs the placeholder items to
    // exist.
    CreateFromTemplate(kTemplate);
    m_buses = new QTableWidget;
    ReplaceItem(IDC_BUSES, m_buses);
    m_nodes = new QTableWidget;
    ReplaceItem(IDC_NODES, m_nodes);
    // A negative value means that no group exists yet; Group() creates one on first use, and the
    // destructor then has something to destroy.
    m_group = -1;
}

CDlgConnectBridge::~CDlgConnectBridge() {
    // The worker uses both the bridge and the group, so it has to end before the group is
    // destroyed. Destroying a std::thread that is still joinable would also terminate the program.
    StopScan();
    if (m_group >= 0 && !m_bridgeReset) m_bridge.DestroyGroup(m_group);
}

bool CDlgConnectBridge::OnInitDialog() {
    // With the bus list hidden, the node table widens to the left over the freed space and keeps
    // its right edge. This runs once at start-up, so a later change of showBus does not rearrange
    // a dialog that is already open.
    if (!m_flags.showBus) {
        ShowItem(IDC_BUS_LABEL, false);
        ShowItem(IDC_BUSES, false);
        const QRect nodes = m_nodes->geometry();
        const int left = GetItem(IDC_BUS_LABEL)->geometry().left();
        // QRect::right() is left + width - 1, hence the + 1. A right edge of 331 and a left edge
        // of 10 give a width of 322.
        m_nodes->setGeometry(left, nodes.top(), nodes.right() - left + 1, nodes.height());
        // "Search nodes" goes beside the time-out, the progress bar after it.
        QWidget* search = GetItem(IDC_SEARCH);
        const QRect unit = GetItem(IDC_TIMEOUT_UNIT)->geometry();
        search->move(unit.right() + 10, GetItem(IDC_TIMEOUT)->geometry().center().y() - search->height() / 2);
        QWidget* progress = GetItem(IDC_PROGRESS);
        const int progressLeft = search->geometry().right() + 8;
        progress->setGeometry(progressLeft, progress->y(), nodes.right() - progressLeft + 1, progress->height());
    }
    // Table row i shows m_nodeArray[i], because ShowRows appends in array order and the table is
    // never sorted here. The row is -1 when the table is emptied, which the range check covers.
    connect(m_nodes, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        std::lock_guard lock(m_nodeLock);
        if (row >= 0 && row < static_cast<int>(m_nodeArray.size()))
            SetItemText(IDC_DETAIL, m_nodeArray[static_cast<size_t>(row)].details);
    });
    // The command is posted, not run directly, so the table finishes its mouse event before OnOK
    // can close the dialog.
    connect(m_nodes, &QTableWidget::cellDoubleClicked, this, [this](int, int) { PostMessage(WM_USER_COMMAND, IDOK); });
    connect(m_buses, &QTableWidget::cellClicked, this, [this](int, int) {
        if (m_flags.autoScan) PostMessage(WM_USER_COMMAND, IDC_SEARCH);
    });
    connect(m_buses, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { PostMessage(WM_USER_COMMAND, IDC_SEARCH); });
    return true;
}

void CDlgConnectBridge::OnShowWindow(bool show) {
    // Hiding the dialog ends the scan, so no worker goes on using the bridge behind a closed
    // window.
    if (!show) {
        StopScan();
        return;
    }
    SetupGrid(*m_buses);
    SetupGrid(*m_nodes);
    m_buses->setColumnCount(2);
    m_buses->setHorizontalHeaderLabels({"Type", "Subnet"});
    // The type column takes what the 40-pixel subnet column leaves, but at least 20 pixels.
    m_buses->setColumnWidth(0, std::max(20, m_buses->viewport()->width() - 40));
    m_buses->setColumnWidth(1, 40);
    const auto& buses = m_bridge.BusList();
    m_buses->setRowCount(static_cast<int>(buses.size()));
    for (int i = 0; i < static_cast<int>(buses.size()); ++i) {
        const CBusInfo& bus = buses[static_cast<size_t>(i)];
        const char* type = bus.busType == kBridgeBusSerial     ? "COM"
                           : bus.busType == kBridgeBusCanOpen  ? "CANOpen"
                           : bus.busType == kBridgeBusEtherCat ? "EtherCAT"
                                                               : "";
        m_buses->setItem(i, 0, Cell(type, Qt::AlignLeft));
        m_buses->setItem(i, 1, Cell(strprintf("%d", bus.busNumber), Qt::AlignLeft));
    }
    m_nodes->setColumnCount(3);
    m_nodes->setHorizontalHeaderLabels({"Id", "Name", "State"});
    m_nodes->setColumnWidth(0, 35);
    // The 120 pixels are the two fixed columns, 35 for the id and 85 for the state. ShowRows
    // repeats this sum when a scroll bar appears.
    m_nodes->setColumnWidth(1, std::max(40, m_nodes->viewport()->width() - 120));
    m_nodes->setColumnWidth(2, 85);
    m_nodes->setRowCount(0);
    const uint32_t a = m_bridge.Address();
    // The address is printed from its top byte down. The first part needs no mask, since shifting
    // 32 bits right by 24 leaves only eight.
    setWindowTitle(
        QString::fromStdString(strprintf("%u.%u.%u.%u - %s - %s", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                                         m_bridge.GetVersionText().c_str(), m_bridge.TargetText().c_str())));
    if (!buses.empty()) {
        m_buses->setCurrentCell(0, 0);
        // Setting the current cell does not fire the click handler, so the first automatic scan is
        // requested here. As it is posted, it runs after the time-out text below has been filled
        // in, which Search reads.
        if (m_flags.autoScan) PostMessage(WM_USER_COMMAND, IDC_SEARCH);
    }
    SetItemText(IDC_TIMEOUT, "2000");
    m_nScanTimeout = kFirstTimeoutMs;
}

// Null when no row is current. Row i of the bus table stands for entry i of the bridge's list, so
// both must keep the same order.
const CBusInfo* CDlgConnectBridge::SelectedBus() const {
    const int row = m_buses->currentRow();
    const auto& buses = m_bridge.BusList();
    if (row < 0 || row >= static_cast<int>(buses.size())) return nullptr;
    return &buses[static_cast<size_t>(row)];
}

// Later calls return the same group. Code that uses m_group directly, such as ScanThread and
// ReadIdentity, relies on this having run before.
int CDlgConnectBridge::Group() {
    if (m_group < 0) m_group = m_bridge.CreateGroup();
    return m_group;
}

void CDlgConnectBridge::Search() {
    const auto& buses = m_bridge.BusList();
    // With the bus list shown, a row must be selected; with it hidden, one existing bus is enough.
    // Past this line m_currentBus is sure to be set to a real entry.
    if (m_flags.showBus ? !SelectedBus() : buses.empty()) return;
    // A search during a scan ends that scan first: its late rows would belong to the old list.
    const long long typed = std::atoll(GetItemText(IDC_TIMEOUT).c_str());
    // The check is made on the 64-bit value, before the cast to int. A typed 4294968296 would
    // otherwise shrink to 1000 and pass.
    if (typed > kMaximumTimeoutMs) {
        platform::messageBox(strprintf("The time-out is limited to %d ms.", kMaximumTimeoutMs), platform::kProductTitle,
                             platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
        return;
    }
    StopScan();
    // Text that is not a number reads as 0 and is raised to the minimum, as are negative values.
    // The worker reads this field, so it changes only after StopScan.
    m_nScanTimeout = std::max(kMinimumTimeoutMs, static_cast<int>(typed));
    SetItemText(IDC_DETAIL, "");
    // Emptying the table can fire the current-cell handler, which takes m_nodeLock itself, so this
    // happens before the lock is taken below.
    m_nodes->setRowCount(0);
    {
        std::lock_guard lock(m_nodeLock);
        m_nodeArray.clear();
    }
    // Must go back to 0 together with the array, or ShowRows would skip the first records of the
    // new scan.
    m_nRowsShown = 0;
    if (m_flags.showBus) {
        m_currentBus = SelectedBus();
    } else {
        // Each bus becomes current in turn; the scan takes the last one.
        for (const CBusInfo& bus : buses) m_currentBus = &bus;
    }
    // Only the bus changes here; the current node is passed back as it was until the scan selects
    // its own.
    m_bridge.SetCurrent(m_currentBus->busId, m_bridge.CurrentNode());
    StartScan();
}

void CDlgConnectBridge::StartScan() {
    if (m_scanRunning) return;
    // A scan that ended by itself leaves its thread joinable, and assigning a new std::thread over
    // a joinable one terminates the program.
    if (m_scanThread.joinable()) m_scanThread.join();
    // Creates the group before the worker starts, since the worker only reads m_group.
    Group();
    ShowItem(IDC_PROGRESS, true);
    // Both flags are set before the thread exists. Set afterwards, m_scanRunning could overwrite
    // the false of a scan that had already finished, and the next StartScan would return at once.
    m_scanRun = true;
    m_scanRunning = true;
    // Bus id and type are captured by value, so the worker does not depend on m_currentBus, which
    // belongs to the window's side.
    m_scanThread = std::thread(platform::withCrashStack(
        [this, busId = m_currentBus->busId, busType = m_currentBus->busType] { ScanThread(busId, busType); }));
}

void CDlgConnectBridge::StopScan() {
    // The flag must fall before the join. The worker looks at it between nodes, so the caller
    // waits for the command in progress, which for the EtherCAT bus scan may take up to its 10 s
    // time-out. Calling this with no scan running does no harm.
    m_scanRun = false;
    if (m_scanThread.joinable()) m_scanThread.join();
    m_scanRunning = false;
}

// Unlike StopScan, this leaves m_scanRun set, so the scan goes through to its last node.
void CDlgConnectBridge::WaitForScan() {
    if (m_scanThread.joinable()) m_scanThread.join();
}

void CDlgConnectBridge::ReadIdentity(CBusNodeData& record, bool canOpen) {
    m_bridge.ClearGroup(m_group);
    char first[kTextBytes + 1] = {}, device[kTextBytes + 1] = {};
    uint32_t hardware = 0, firmware = 0, format = 2, product = 0, vendor = 0;
    int32_t oldVersion = 0, newVersion = 0;
    uint16_t brand = 0;
    uint32_t results[10];
    // Every result starts as failed, so a read that gets no answer is not taken for a good one.
    std::fill(std::begin(results), std::end(results), 1u);
    // The three arrays run in parallel: entry i of lengths and results belongs to reads[i]. Entry
    // 7, the brand code, is the one two-byte value. A new read must be added at the same place in
    // each, and the indices used below adjusted.
    uint32_t lengths[10] = {kTextBytes, kTextBytes, 4, 4, 4, 4, 4, 2, 4, 4};
    struct Read {
        uint16_t index;
        uint8_t sub;
        void* buffer;
    };
    const Read reads[10] = {{0x6510, 4, first},       {0x1008, 0, device},   {0x5FFD, 10, &hardware},
                            {0x5FFD, 15, &firmware},  {0x5FFD, 11, &format}, {0x5FFD, 4, &oldVersion},
                            {0x5FFD, 7, &newVersion}, {0x5FFD, 14, &brand},  {0x1018, 1, &vendor},
                            {0x1018, 2, &product}};
    // An EtherCAT node skips the last two reads, the vendor and product of object 0x1018; its
    // vendor already came with the bus scan.
    const int count = canOpen ? 10 : 8;
    for (int i = 0; i < count; ++i) {
        if (canOpen)
            m_bridge.AddReadCan(m_group, reads[i].index, reads[i].sub, reads[i].buffer, &results[i], &lengths[i]);
        else
            m_bridge.AddReadEth(m_group, reads[i].index, reads[i].sub, reads[i].buffer, &results[i], &lengths[i]);
    }
    if (m_bridge.ExecuteGroup(m_group, static_cast<uint32_t>(m_nScanTimeout), 0) != 0) {
        record.name = "???";
        record.details.clear();
        record.supported = 0;
        return;
    }
    // A device that cannot report its format counts as format 2, whatever the failed read left in
    // the variable.
    if (results[4] != 0) format = 2;
    const std::string firstPart = TextOf(first, results[0]), name = TextOf(device, results[1]);
    record.name = firstPart.empty() ? name : strprintf("%s - %s", firstPart.c_str(), name.c_str());
    if (canOpen) {
        // Without a firmware number from 0x5FFD sub 15, a CANopen node shows its product code
        // instead.
        if (results[3] != 0) firmware = product;
        if (results[8] == 0) record.vendor = vendor;
    }
    // Format 0 or 1 takes the version from sub 4, format 2 and above from sub 7.
    const int version = format < 2 ? oldVersion : newVersion;
    record.details = strprintf("%s    fw: %lu ver. %d    hw: %lu", VendorText(record.vendor).c_str(),
                               static_cast<unsigned long>(firmware), version, static_cast<unsigned long>(hardware));
    // The brand code must have been read in either case. Extended mode drops the comparison with
    // the maker's code, not the need for an answer.
    record.supported = results[7] == 0 && (m_flags.extendedMode || brand == kMakerBrandCode) ? 1 : 0;
}

void CDlgConnectBridge::AddRecord(CBusNodeData record) {
    size_t index = 0;
    {
        // The index is taken under the same lock as the append, so it names this very record. The
        // message goes out after the lock is released, as its handler takes the lock too.
        std::lock_guard lock(m_nodeLock);
        m_nodeArray.push_back(std::move(record));
        index = m_nodeArray.size() - 1;
    }
    PostMessage(kRowMessage, index, 0);
}

// Runs on the worker thread and reports through posted messages. A bus that is neither CANopen nor
// EtherCAT, such as a serial one, matches no branch and ends with no rows.
void CDlgConnectBridge::ScanThread(uint8_t busId, uint8_t busType) {
    if (busType == kBridgeBusCanOpen) {
        PostMessage(kProgressMessage, kLastCanNode, 0);
        for (uint16_t node = 1; node <= kLastCanNode && m_scanRun; ++node) {
            PostMessage(kProgressMessage, 0, node);
            // Commands go to the bridge's current node, so it has to be selected before the state
            // query and the identity reads that follow.
            m_bridge.SetCurrent(busId, node);
            m_bridge.ClearGroup(m_group);
            uint16_t state = 0;
            uint32_t result = 1;
            m_bridge.AddCanGetSlaveState(m_group, &state, &result);
            std::string text;
            uint32_t colour = 0;
            // A silent node, a refused query and an unknown state are treated alike: the address
            // is skipped. The short step time-out applies to this probe; the identity reads of a
            // node that answered use the time-out typed by the user.
            if (m_bridge.ExecuteGroup(m_group, kStepTimeoutMs, 0) != 0 || result != 0 ||
                !CanOpenState(state, &text, &colour))
                continue;
            CBusNodeData record;
            record.state = text;
            record.stateColour = colour;
            record.node = node;
            ReadIdentity(record, true);
            AddRecord(std::move(record));
        }
    } else if (busType == kBridgeBusEtherCat) {
        std::vector<CSlaveInfo> slaves;
        uint32_t result = 1;
        m_bridge.ClearGroup(m_group);
        m_bridge.AddToGroup(m_group, new CCmdBusScan(&m_bridge, busId, &slaves, &result));
        // One command fetches the whole slave list, so there is no progress and no chance to stop
        // until it returns.
        if (m_bridge.ExecuteGroup(m_group, kEtherCatScanMs, 0) == 0 && result == 0) {
            PostMessage(kProgressMessage, slaves.size(), 0);
            for (size_t i = 0; i < slaves.size() && m_scanRun; ++i) {
                PostMessage(kProgressMessage, 0, static_cast<LPARAM>(i + 1));
                std::string text;
                uint32_t colour = 0;
                if (!EtherCatState(static_cast<uint16_t>(slaves[i].state), &text, &colour)) continue;
                CBusNodeData record;
                record.state = text;
                record.stateColour = colour;
                // Vendor and station address come from the scan result; the address then serves as
                // the node number for the reads and in the table.
                record.vendor = slaves[i].vendorId;
                record.node = slaves[i].stationAddress;
                m_bridge.SetCurrent(busId, record.node);
                ReadIdentity(record, false);
                AddRecord(std::move(record));
            }
        }
    }
    // A stopped scan sends no hide message, since it could arrive after the next search has shown
    // the progress bar again.
    if (m_scanRun) PostMessage(kProgressMessage, static_cast<WPARAM>(-1), 0);
    m_scanRunning = false;
}

void CDlgConnectBridge::ShowRows(int upTo) {
    std::lock_guard lock(m_nodeLock);
    // A row message from before the last search may point past the new array.
    upTo = std::min(upTo, static_cast<int>(m_nodeArray.size()) - 1);
    // Draws each record not yet shown up to the given index: with 2 rows shown and index 4, rows
    // 2, 3 and 4 are added. After a clear the limit is -1 and nothing is drawn.
    for (; m_nRowsShown <= upTo; ++m_nRowsShown) {
        const CBusNodeData& r = m_nodeArray[static_cast<size_t>(m_nRowsShown)];
        const int row = m_nodes->rowCount();
        m_nodes->insertRow(row);
        QTableWidgetItem* cells[3] = {Cell(strprintf("%d", r.node), Qt::AlignHCenter), Cell(r.name, Qt::AlignLeft),
                                      Cell(r.state, Qt::AlignHCenter)};
        cells[2]->setBackground(ToQColor(r.stateColour));
        for (int c = 0; c < 3; ++c) {
            // Unsupported nodes are only greyed; they can still be selected and connected to.
            if (!r.supported) cells[c]->setForeground(ToQColor(kGrey));
            m_nodes->setItem(row, c, cells[c]);
        }
    }
    // A visible scroll bar narrows the viewport, so the name column gives up that width to keep
    // the state column in view.
    if (m_nodes->verticalScrollBar()->isVisible())
        m_nodes->setColumnWidth(1, std::max(40, m_nodes->viewport()->width() - 120));
}

std::vector<CBusNodeData> CDlgConnectBridge::NodeArray() const {
    // Returns a copy made under the lock, so the caller can read it while a scan goes on adding
    // records.
    std::lock_guard lock(m_nodeLock);
    return m_nodeArray;
}

LRESULT CDlgConnectBridge::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRowMessage) {
        ShowRows(static_cast<int>(wParam));
        return 0;
    }
    // One message carries three meanings: wParam -1 hides the bar, another non-zero value sets its
    // range, and 0 moves it to lParam. An EtherCAT scan that finds no slaves therefore sets
    // position 0 and leaves the range alone.
    if (message == kProgressMessage) {
        if (wParam == static_cast<WPARAM>(-1))
            ShowItem(IDC_PROGRESS, false);
        else if (wParam != 0)
            SetProgressRange(IDC_PROGRESS, 0, static_cast<int>(wParam));
        else
            SetProgressPos(IDC_PROGRESS, static_cast<int>(lParam));
        return 0;
    }
    if (message == WM_USER_COMMAND) {
        SendCommand(static_cast<int>(wParam), BN_CLICKED);
        return 0;
    }
    return Dialog::OnMessage(message, wParam, lParam);
}

bool CDlgConnectBridge::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    switch (id) {
    case IDC_SEARCH: Search(); return true;
    case IDC_RESET_BUS: ResetBus(); return true;
    case IDC_RESET_BRIDGE: ResetBridge(); return true;
    case IDC_OPTIONS: {
        // The options dialog works on a copy, which is taken over on OK.
        BridgeWizardFlags flags = m_flags;
        CDlgConnectBridgeOpt options(flags, this);
        if (options.DoModal() == IDOK) {
            m_flags.autoScan = flags.autoScan;
            m_flags.showBus = flags.showBus;
        }
        return true;
    }
    case IDC_DETAILS:
        platform::messageBox(strprintf("Protocol version: %lu\r\nSend buffer: %lu bytes\r\nReceive buffer: %lu "
                                       "bytes\r\nCycle time: %lu us",
                                       static_cast<unsigned long>(m_bridge.ProtocolVersion()),
                                       static_cast<unsigned long>(m_bridge.SendBufferSize()),
                                       static_cast<unsigned long>(m_bridge.ReceiveBufferSize()),
                                       static_cast<unsigned long>(m_bridge.CycleTime())),
                             "Bridge info", platform::MB_OK);
        return true;
    case IDC_TIMINGS: return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

void CDlgConnectBridge::ResetBus() {
    if (platform::messageBox("The bus will be initialized, all commands queued for every device will be interrupted.",
                             "Bus reset", platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) != IDOK)
        return;
    // The scan fills and runs the same group, so it must have ended before the group is cleared
    // and reused.
    StopScan();
    m_bridge.ClearGroup(Group());
    if (m_flags.showBus) {
        const CBusInfo* bus = SelectedBus();
        if (!bus) {
            SetItemText(IDC_DETAIL, "Bus not selected");
            return;
        }
        uint32_t result = static_cast<uint32_t>(-1);
        m_bridge.AddReset(m_group, bus->busId, &result);
        const bool done = m_bridge.ExecuteGroup(m_group, kResetBusMs, 0) == 0 && result == 0;
        SetItemText(IDC_DETAIL, done ? "Bus reset done" : CBridgeBrask::ErrorText(result));
        return;
    }
    // The vector has its full size before the pointers to its elements are handed out; growing it
    // later would leave them dangling.
    std::vector<uint32_t> results(m_bridge.BusList().size(), static_cast<uint32_t>(-1));
    for (size_t i = 0; i < results.size(); ++i) m_bridge.AddReset(m_group, m_bridge.BusList()[i].busId, &results[i]);
    const bool executed = m_bridge.ExecuteGroup(m_group, kResetBusMs, 0) == 0;
    uint32_t failed = 0;
    // The last failure wins: results 0, 5, 7 report the text for 7.
    for (uint32_t r : results)
        if (r != 0) failed = r;
    SetItemText(IDC_DETAIL, executed && failed == 0 ? "All buses reset done" : CBridgeBrask::ErrorText(failed));
}

void CDlgConnectBridge::ResetBridge() {
    if (platform::messageBox("The bridge will be restarted and the communication lost.\r\n\r\nAll clients will be "
                             "disconnected (forcedly).",
                             "Bridge reset", platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) != IDOK)
        return;
    StopScan();
    uint32_t result = 0;
    m_bridge.ClearGroup(Group());
    m_bridge.AddReset(m_group, kBridgeItself, &result);
    m_bridge.ExecuteGroup(m_group, kResetBridgeMs, 0);
    // Tells the destructor not to destroy the group, as the bridge object is no longer there to be
    // asked.
    m_bridgeReset = true;
    EndDialog(IDCANCEL);
    // The bridge and its group go with the channel's bridges; nothing here touches them afterwards.
    m_channel.RemoveAll();
}

void CDlgConnectBridge::OnOK() {
    StopScan();
    const int row = m_nodes->currentRow();
    CBusNodeData chosen;
    bool valid = false;
    {
        // The record is copied under the lock, and the rest works on the copy. m_currentBus is
        // null until a first search, so OK without a search or a selected row ends like Cancel.
        std::lock_guard lock(m_nodeLock);
        if (m_currentBus && row >= 0 && row < static_cast<int>(m_nodeArray.size())) {
            chosen = m_nodeArray[static_cast<size_t>(row)];
            valid = true;
        }
    }
    if (!valid) {
        EndDialog(IDCANCEL);
        return;
    }
    // Starts from the channel's present settings, so fields not set here keep their values. The
    // time-out is the one used by the last search, not a number typed since.
    CBridgeSettings settings = m_channel.Settings();
    if (m_currentBus->busType == kBridgeBusCanOpen) settings.busType = CBridgeCodesys::kBusCanOpen;
    if (m_currentBus->busType == kBridgeBusEtherCat) settings.busType = CBridgeCodesys::kBusEtherCat;
    settings.busNumber = m_currentBus->busNumber;
    settings.nodeId = chosen.node;
    settings.timeout = static_cast<uint32_t>(m_nScanTimeout);
    m_channel.Configure(settings);
    // The scan left the bridge on the last node it probed, so the chosen one is selected again.
    m_bridge.SetCurrent(m_currentBus->busId, chosen.node);
    EndDialog(IDOK);
}

void CDlgConnectBridge::OnCancel() {
    StopScan();
    EndDialog(IDCANCEL);
}

// Covers a window destroyed without OK or Cancel; after either of them the scan has already ended
// and this does nothing more.
void CDlgConnectBridge::OnDestroy() { StopScan(); }

}  // namespace app

/*
 * Lets the user pick a channel, edit the settings that belong to its kind, and writes the result
 * into the caller's connection record. The list index doubles as the index into the channel
 * vector; the kind found there decides which controls ShowKind places and which record members
 * OnSelectionChange loads and OnOK stores. For the online kinds the record is written only after
 * the needed fields convert, while the offline choices of a device or file go into it at once. The
 * dialog's result code tells the caller what to do next. A second, small dialog offers a return
 * online or a new connection.
 */
#include "app/DlgConnect.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUrl>
#include <charconv>
#include <filesystem>
#include <optional>

#include "app/DlgPathModule.h"
#include "app/DlgSelectConfigurationFile.h"
#include "app/Help.h"
#include "app/TeskSetupApp.h"
#include "widgets/ColorControls.h"
#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/UserPrompt.h"
#include "platform/StrPrintf.h"

using widgets::CLabelColor;

namespace app {

using namespace ui;
using platform::strprintf;

namespace {

constexpr const char* kBridgeLibrary = "Tavrix";
constexpr const char* kInstallerFormat = "%s/Extra/NubrikSetup.exe";
// This suffix becomes part of the list text, so looking up the plain channel name does not find
// such an entry.
constexpr const char* kNotUpdated = " (not updated)";
constexpr const char* kRefusalCaption = "Connect device";
constexpr COLORREF kWarningText = 0x0000F0;

// Rows of the kind-specific controls, in dialog units.
constexpr int kRowTop = 30, kRowStep = 18;
constexpr int kLabelX = 7, kLabelWidth = 62, kFieldX = 72;

// The kind-specific controls start hidden at position 0,0 because ShowKind moves them to their
// rows; only their sizes count here.
const DialogItem kItems[] = {
    {CdlgConnectDrive::IDC_CONNECTION_LABEL, ItemKind::Static, "Connection:", kLabelX, 9, kLabelWidth, 8},
    {CdlgConnectDrive::IDC_CONNECTION, ItemKind::ComboBox, "", kFieldX, 7, 130, 12},
    {CdlgConnectDrive::IDC_BAUD_LABEL, ItemKind::Static, "Baud rate:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_BAUD, ItemKind::ComboBox, "", 0, 0, 60, 12, ItemHidden},
    {CdlgConnectDrive::IDC_BAUD_UNIT, ItemKind::Static, "bit/s", 0, 0, 24, 8, ItemHidden},
    {CdlgConnectDrive::IDC_PCTIMEOUT_LABEL, ItemKind::Static, "PC time out:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_PCTIMEOUT, ItemKind::Edit, "", 0, 0, 40, 12, ItemHidden},
    {CdlgConnectDrive::IDC_PCTIMEOUT_UNIT, ItemKind::Static, "ms", 0, 0, 20, 8, ItemHidden},
    {CdlgConnectDrive::IDC_ADDRESS_LABEL, ItemKind::Static, "Address:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_ADDRESS, ItemKind::Edit, "", 0, 0, 80, 12, ItemHidden},
    {CdlgConnectDrive::IDC_SUBNET_TYPE_LABEL, ItemKind::Static, "Subnet type:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_SUBNET_TYPE, ItemKind::ComboBox, "", 0, 0, 60, 12, ItemHidden},
    {CdlgConnectDrive::IDC_SUBNET_ID_LABEL, ItemKind::Static, "Subnet id:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_SUBNET_ID, ItemKind::Edit, "", 0, 0, 40, 12, ItemHidden},
    {CdlgConnectDrive::IDC_NODE_LABEL, ItemKind::Static, "Node id:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_NODE, ItemKind::Edit, "", 0, 0, 40, 12, ItemHidden},
    {CdlgConnectDrive::IDC_BC_TIMEOUT_LABEL, ItemKind::Static, "Timeout:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_BC_TIMEOUT, ItemKind::Edit, "", 0, 0, 40, 12, ItemHidden},
    {CdlgConnectDrive::IDC_BC_TIMEOUT_UNIT, ItemKind::Static, "ms", 0, 0, 14, 8, ItemHidden},
    {CdlgConnectDrive::IDC_SELECT_NODE, ItemKind::PushButton, "Select...", 0, 0, 50, 14, ItemHidden},
    {CdlgConnectDrive::IDC_DEVICE_LABEL, ItemKind::Static, "Selected device:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_DEVICE, ItemKind::Edit, "", 0, 0, 130, 12, ItemHidden | ItemReadOnly},
    {CdlgConnectDrive::IDC_SELECT_DEVICE, ItemKind::PushButton, "Select device...", 0, 0, 80, 14, ItemHidden},
    {CdlgConnectDrive::IDC_OR, ItemKind::Static, "OR", 0, 0, 20, 8, ItemHidden},
    {CdlgConnectDrive::IDC_FILE_LABEL, ItemKind::Static, "File:", 0, 0, kLabelWidth, 8, ItemHidden},
    {CdlgConnectDrive::IDC_FILE, ItemKind::Edit, "", 0, 0, 130, 12, ItemHidden | ItemReadOnly},
    {CdlgConnectDrive::IDC_SELECT_FILE, ItemKind::PushButton, "Select parameter file...", 0, 0, 92, 14, ItemHidden},
    {IDOK, ItemKind::DefPushButton, "Connect", 214, 7, 64, 14},
    {IDCANCEL, ItemKind::PushButton, "Close", 214, 25, 64, 14},
    {CdlgConnectDrive::IDC_HELP_BUTTON, ItemKind::PushButton, "Help", 214, 43, 64, 14},
    {CdlgConnectDrive::IDC_ADDITIONAL_FIRMWARES, ItemKind::PushButton, "Additional\nfirmwares", 214, 61, 64, 22},
    {CdlgConnectDrive::IDC_SELECT_XML, ItemKind::PushButton, "Select xml...", 214, 87, 64, 14, ItemHidden},
};
const DialogTemplate kTemplate{
    CdlgConnectDrive::IDD, "Device connection", 285, 126, "Microsoft Sans Serif", 8, true, kItems};

// Each kind value is used as a bit position, so it must stay below 32. Kinds 1 and 3, for example,
// would give 2 | 8 = 10.
constexpr unsigned Kinds(std::initializer_list<uint16_t> kinds) {
    unsigned mask = 0;
    for (uint16_t k : kinds) mask |= 1u << k;
    return mask;
}
constexpr unsigned kOffline = Kinds({CdlgConnectDrive::kUiOffline});
constexpr unsigned kSerial = Kinds({CdlgConnectDrive::kUiSerial});
constexpr unsigned kBridges = Kinds({CdlgConnectDrive::kUiBridgeLibrary, CdlgConnectDrive::kUiTcpBridge});
constexpr unsigned kTcp = Kinds({CdlgConnectDrive::kUiTcpBridge});

// Where each kind puts its controls: a row, and the column after the field's left edge.
struct Placement {
    int id;
    // A mask built by Kinds; ShowKind tests the bit of the current kind in it.
    unsigned kinds;
    int row;
    int x;
};
// A control may have several entries, as the node field does: row 2 for serial, row 3 for the
// bridges. For any one kind it must appear at most once, or the later entry would decide its
// place.
const Placement kPlacements[] = {
    {CdlgConnectDrive::IDC_DEVICE_LABEL, kOffline, 0, kLabelX},
    {CdlgConnectDrive::IDC_DEVICE, kOffline, 0, kFieldX},
    {CdlgConnectDrive::IDC_SELECT_DEVICE, kOffline, 1, kFieldX},
    {CdlgConnectDrive::IDC_OR, kOffline, 2, kFieldX + 30},
    {CdlgConnectDrive::IDC_FILE_LABEL, kOffline, 3, kLabelX},
    {CdlgConnectDrive::IDC_FILE, kOffline, 3, kFieldX},
    {CdlgConnectDrive::IDC_SELECT_FILE, kOffline, 4, kFieldX},
    {CdlgConnectDrive::IDC_BAUD_LABEL, kSerial, 0, kLabelX},
    {CdlgConnectDrive::IDC_BAUD, kSerial, 0, kFieldX},
    {CdlgConnectDrive::IDC_BAUD_UNIT, kSerial, 0, kFieldX + 64},
    {CdlgConnectDrive::IDC_PCTIMEOUT_LABEL, kSerial, 1, kLabelX},
    {CdlgConnectDrive::IDC_PCTIMEOUT, kSerial, 1, kFieldX},
    {CdlgConnectDrive::IDC_PCTIMEOUT_UNIT, kSerial, 1, kFieldX + 44},
    {CdlgConnectDrive::IDC_NODE_LABEL, kSerial, 2, kLabelX},
    {CdlgConnectDrive::IDC_NODE, kSerial, 2, kFieldX},
    {CdlgConnectDrive::IDC_ADDRESS_LABEL, kBridges, 0, kLabelX},
    {CdlgConnectDrive::IDC_ADDRESS, kBridges, 0, kFieldX},
    {CdlgConnectDrive::IDC_SUBNET_TYPE_LABEL, kBridges, 1, kLabelX},
    {CdlgConnectDrive::IDC_SUBNET_TYPE, kBridges, 1, kFieldX},
    {CdlgConnectDrive::IDC_SUBNET_ID_LABEL, kBridges, 2, kLabelX},
    {CdlgConnectDrive::IDC_SUBNET_ID, kBridges, 2, kFieldX},
    {CdlgConnectDrive::IDC_NODE_LABEL, kBridges, 3, kLabelX},
    {CdlgConnectDrive::IDC_NODE, kBridges, 3, kFieldX},
    {CdlgConnectDrive::IDC_BC_TIMEOUT_LABEL, kTcp, 4, kLabelX},
    {CdlgConnectDrive::IDC_BC_TIMEOUT, kTcp, 4, kFieldX},
    {CdlgConnectDrive::IDC_BC_TIMEOUT_UNIT, kTcp, 4, kFieldX + 44},
    {CdlgConnectDrive::IDC_SELECT_NODE, kTcp, 4, kFieldX + 62},
};

// A whole decimal number not above `max`; nothing for empty, signed or non-numeric text.
std::optional<uint32_t> Decimal(const std::string& text, uint32_t max) {
    // Only blanks are trimmed, so " 42 " gives 42 while a tab makes the text invalid.
    size_t first = text.find_first_not_of(' ');
    size_t last = text.find_last_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    uint64_t value = 0;
    // Parsing into 64 bits lets a value above the limit be compared before it is narrowed. Text
    // that stops early, such as "12a", leaves ptr short of the end, and a number too large even
    // for 64 bits sets ec; both are refused.
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || value > max) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<uint32_t> Address(const std::string& text) {
    uint32_t address = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The first three parts need a dot after them, and the fourth takes the rest of the text.
        // "1.2.3" therefore fails for want of a dot, and "1.2.3.4.5" fails because "4.5" is not a
        // number.
        const size_t dot = part < 3 ? text.find('.', start) : text.size();
        if (dot == std::string::npos) return std::nullopt;
        const std::optional<uint32_t> byte = Decimal(text.substr(start, dot - start), 255);
        if (!byte) return std::nullopt;
        address = (address << 8) | *byte;
        start = dot + 1;
    }
    return address;
}

}  // namespace

// The pointers are stored, not the objects, so the channel vector and the record must outlive the
// dialog, and neither may be null. The comm window and the device may be null; the code tests them
// before use.
CdlgConnectDrive::CdlgConnectDrive(CTesksWnd* comm, const std::vector<_CHANNELINFO>* channels, _CONNECTIONINFO* record,
                                   CTesk* device, QWidget* parent)
    : Dialog(parent), m_pComm(comm), m_pChannels(channels), m_pRecord(record), m_pDevice(device) {
    CreateFromTemplate(kTemplate);
    // The program's own windows; the frame or a test may replace them.
    showHelp = [](const std::string& topic) { OpenHelpTopic(topic); };
    selectModules = [this] { RunFirmwarePaths(AppGlobals(), m_pDevice, this); };
    selectDevice = [this](DeviceChoice* choice) { return RunConfigurationFileChoice(m_pDevice, choice, this); };
    // With no comm window this default hook returns false, and TakeTypedPort then refuses a typed
    // port that is not in the list.
    addPort = [this](const std::string& port) { return m_pComm && m_pComm->AddTerminalChannel(port); };
}

std::string CdlgConnectDrive::AddressText(uint32_t address) {
    return strprintf("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

bool CdlgConnectDrive::OnInitDialog() {
    const QWidget* anchor = GetItem(IDC_CONNECTION);
    // The label is made by hand because it needs its own colours. It sits at row 3, just below the
    // three serial rows, takes the dialog's button colour as background, and stays hidden until
    // UpdateWarning shows it.
    auto* warning = new CLabelColor(this);
    warning->m_crTextColor = kWarningText;
    const QColor face = palette().color(QPalette::Button);
    warning->m_crBkColor = RGB(face.red(), face.green(), face.blue());
    warning->m_crBrushColor = warning->m_crBkColor;
    warning->setWordWrap(true);
    warning->Create("Use of debug device port requires that 'Node id' has to be equal to 1.",
                    Qt::AlignLeft | Qt::AlignTop, MapDialogRect(QRect(kLabelX, kRowTop + 3 * kRowStep, 200, 18)), this,
                    IDC_WARNING);
    warning->setFont(anchor->font());
    warning->hide();

    FillConnections();
    // A port the list does not hold (a USB adapter plugged in later, a link) may be typed.
    if (auto* list = Item<QComboBox>(IDC_CONNECTION)) {
        list->setEditable(true);
        // Without NoInsert, pressing Enter would add the typed text as a list entry with no
        // channel behind it, which would break the match between list index and channel index.
        list->setInsertPolicy(QComboBox::NoInsert);
        connect(list->lineEdit(), &QLineEdit::textEdited, this,
                [this](const QString& text) { OnConnectionEdited(text); });
    }

    for (auto [text, bus] : {std::pair{"CANopen", 2}, std::pair{"EtherCAT", 4}}) {
        const int index = AddString(IDC_SUBNET_TYPE, text);
        // The bus number travels as item data; selecting a stored bus and saving the chosen one
        // both go through it, not through the text.
        SetItemData(IDC_SUBNET_TYPE, index, bus);
        if (bus == m_pRecord->bridgeBus) SetCurSel(IDC_SUBNET_TYPE, index);
    }
    for (const char* rate : {"9600", "19200", "57600", "115200"}) AddString(IDC_BAUD, rate);
    // A stored rate selects the first item that begins with it, as the stored text was written.
    const std::string stored = std::to_string(m_pRecord->baudRate);
    // Clearing the selection first leaves no rate selected when the stored one matches no item.
    // OnOK then refuses a serial connection until the user picks a rate.
    SetCurSel(IDC_BAUD, -1);
    for (int i = 0; i < GetCount(IDC_BAUD); ++i)
        if (GetLBText(IDC_BAUD, i).rfind(stored, 0) == 0) {
            SetCurSel(IDC_BAUD, i);
            break;
        }
    SetItemInt(IDC_PCTIMEOUT, m_pRecord->pcTimeoutMs);

    if (m_pRecord->userParamFile) {
        SetItemText(IDC_FILE, m_pRecord->paramFileName);
        std::string title;
        // The title and identity are read from the file again, so the record's description follows
        // the file's present content. An empty title empties the device field, and that in turn
        // disables "Go offline".
        CTesksWnd::GetParamFileTitle(&title, m_pRecord->paramFileName, nullptr, &m_strIdentity);
        m_pRecord->driveDescription = title;
    }
    SetItemText(IDC_DEVICE, m_pRecord->driveDescription);
    if (auto* file = Item<QLineEdit>(IDC_FILE)) file->end(false);

    // The first entry is the fallback when no text equals the stored channel name.
    int selected = 0;
    for (int i = 0; i < GetCount(IDC_CONNECTION); ++i)
        if (GetLBText(IDC_CONNECTION, i) == m_pRecord->channelName) {
            selected = i;
            break;
        }
    SetCurSel(IDC_CONNECTION, selected);
    // Called last because it depends on what was filled above: the bus is looked up among the
    // subnet types, and the offline button state depends on the device field.
    OnSelectionChange();
    ShowItem(IDC_SELECT_XML, extendedMode);
    return true;
}

// Entries are added in the order of the channel vector, so that a list index is also a channel
// index; SelectedKind and StoreChannel rely on this. The install entry, when present, comes last,
// and its index equals the vector's size, which is how the other methods recognise that no channel
// belongs to it.
void CdlgConnectDrive::FillConnections() {
    ResetContent(IDC_CONNECTION);
    bool hasBridgeLibrary = false;
    for (const _CHANNELINFO& channel : *m_pChannels) {
        const int index = AddString(IDC_CONNECTION, channel.available ? channel.name : channel.name + kNotUpdated);
        SetItemData(IDC_CONNECTION, index, 0);
        if (channel.uiKind == kUiBridgeLibrary) hasBridgeLibrary = true;
    }
    m_strInstaller.clear();
    // Installation is offered only when no channel of the library's kind is listed and the
    // installer exists as a regular file; m_strInstaller stays empty otherwise.
    if (!hasBridgeLibrary) {
        const std::string folder = programFolder.empty() ? platform::ProgramFolder() : programFolder;
        const std::string installer = strprintf(kInstallerFormat, folder.c_str());
        std::error_code error;
        if (std::filesystem::is_regular_file(installer, error)) {
            const int index = AddString(IDC_CONNECTION, kBridgeLibrary);
            SetItemData(IDC_CONNECTION, index, kInstallEntry);
            m_strInstaller = installer;
        }
    }
}

void CdlgConnectDrive::OnConnectionEdited(const QString& text) {
    const int entry = FindStringExact(IDC_CONNECTION, -1, text.trimmed().toStdString());
    // A fully typed entry name acts like choosing that entry. The install entry is left out, so
    // typing its name does not open the installation question.
    if (entry >= 0 && GetItemData(IDC_CONNECTION, entry) != kInstallEntry) {
        auto* list = Item<QComboBox>(IDC_CONNECTION);
        // The blocker silences the combo box's own selection signals, since OnSelectionChange is
        // called directly below.
        const QSignalBlocker blocker(list);
        list->setCurrentIndex(entry);
        OnSelectionChange();
        return;
    }
    // A name of no entry: what Connect will make of it, a serial port.
    ShowKind(kUiSerial, true);
    SetItemText(IDC_NODE, strprintf("%d", m_pRecord->fromNode));
}

// Makes the list selection agree with the text in the edit line. It returns true when an entry
// stands for the text, adding a new port if necessary; before returning false it has already shown
// the refusal, so the caller just stops.
bool CdlgConnectDrive::TakeTypedPort() {
    auto* list = Item<QComboBox>(IDC_CONNECTION);
    if (!list || !list->isEditable()) return true;
    const std::string typed = list->currentText().trimmed().toStdString();
    // Typing into an editable combo box does not move its current index, so the selected entry may
    // still be an earlier one; its text is compared with the typed one.
    const int selected = GetCurSel(IDC_CONNECTION);
    if (selected >= 0 && GetLBText(IDC_CONNECTION, selected) == typed) return true;
    const int entry = FindStringExact(IDC_CONNECTION, -1, typed);
    if (entry >= 0 && GetItemData(IDC_CONNECTION, entry) != kInstallEntry) {
        SetCurSel(IDC_CONNECTION, entry);
        return true;
    }
    if (typed.empty() || !addPort || !addPort(typed)) {
        Refuse(strprintf("'%s' port not found", typed.c_str()).c_str());
        return false;
    }
    // The fields keep what was typed into them while the list takes the new port.
    const std::string node = GetItemText(IDC_NODE), timeout = GetItemText(IDC_PCTIMEOUT);
    const int baud = GetCurSel(IDC_BAUD);
    FillConnections();
    // The list is rebuilt from the channel vector, so the port is found only if addPort put it
    // into that same vector under the typed name.
    const int added = FindStringExact(IDC_CONNECTION, -1, typed);
    if (added < 0) {
        Refuse(strprintf("'%s' port not found", typed.c_str()).c_str());
        return false;
    }
    SetCurSel(IDC_CONNECTION, added);
    // ShowKind is used here instead of OnSelectionChange, which would load the node from the
    // record over what the user typed.
    ShowKind(SelectedKind(), true);
    SetItemText(IDC_NODE, node);
    SetItemText(IDC_PCTIMEOUT, timeout);
    SetCurSel(IDC_BAUD, baud);
    return true;
}

// No selection (-1) counts as entry 0. An empty list gives 0 too, so callers must still compare
// the index with the number of channels.
int CdlgConnectDrive::SelectedEntry() const { return std::max(GetCurSel(IDC_CONNECTION), 0); }

uint16_t CdlgConnectDrive::SelectedKind() const {
    const int index = SelectedEntry();
    // The install entry and an empty list have no channel behind them and are treated as offline.
    if (index >= static_cast<int>(m_pChannels->size())) return kUiOffline;
    return static_cast<uint16_t>((*m_pChannels)[index].uiKind);
}

// Everything is hidden in a first pass and the chosen kind shown in a second. A single pass would
// go wrong for shared controls: the node field, shown by its serial entry, would be hidden again
// by its later bridge entry.
void CdlgConnectDrive::ShowKind(uint16_t kind, bool available) {
    for (const Placement& place : kPlacements) ShowItem(place.id, false);
    for (const Placement& place : kPlacements) {
        if (!(place.kinds & (1u << kind))) continue;
        QWidget* control = GetItem(place.id);
        const QRect now = control->geometry();
        // Only the position of this rectangle is used. Row 2, for example, lies at 30 + 2 * 18 =
        // 66 dialog units, which MapDialogRect converts to pixels.
        const QRect at = MapDialogRect(QRect(place.x, kRowTop + place.row * kRowStep, 1, 1));
        const bool label = dynamic_cast<QLabel*>(control) != nullptr;
        // Labels go two dialog units lower than the fields, so that their text lines up with the
        // text inside the taller edit.
        control->move(at.x(), at.y() + (label ? MapDialogRect(QRect(0, 0, 0, 2)).height() : 0));
        control->resize(now.size());
        ShowItem(place.id, true);
    }
    const bool online = kind != kUiOffline;
    for (int id : {IDC_NODE, IDC_ADDRESS, IDC_SUBNET_ID, IDC_SUBNET_TYPE, IDC_BC_TIMEOUT, IDC_SELECT_NODE, IDC_BAUD,
                   IDC_PCTIMEOUT})
        EnableItem(id, !online || available);
    // Online kinds need an available channel, while offline needs a chosen device. The device
    // field must therefore hold its text before this runs.
    EnableItem(IDOK, online ? available : !GetItemText(IDC_DEVICE).empty());
    SetItemText(IDOK, online ? "Connect" : "Go offline");
}

void CdlgConnectDrive::OnSelectionChange() {
    const int index = SelectedEntry();
    if (GetItemData(IDC_CONNECTION, index) == kInstallEntry) {
        const std::string text = strprintf(
            "To use %s it must be installed first.\nAfter installation completion please restart %s.\n\nWould you "
            "like to install %s?",
            kBridgeLibrary, platform::kProductTitle, kBridgeLibrary);
        const int answer = platform::messageBox(text, kBridgeLibrary, platform::MB_YESNO | platform::MB_ICONEXCLAMATION,
                                                GetSafeHwnd());
        // Only a start reported as successful ends the dialog with kResultEndProgram. The
        // startInstaller hook, when set, replaces opening the file through the desktop.
        if (answer == platform::IDYES) {
            const bool started =
                startInstaller ? startInstaller(m_strInstaller)
                               : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(m_strInstaller)));
            if (started) {
                EndDialog(kResultEndProgram);
                return;
            }
        }
        SetCurSel(IDC_CONNECTION, 0);
        OnSelectionChange();
        return;
    }
    if (index >= static_cast<int>(m_pChannels->size())) return;
    const _CHANNELINFO& channel = (*m_pChannels)[index];
    const auto kind = static_cast<uint16_t>(channel.uiKind);
    const _CONNECTIONINFO& r = *m_pRecord;
    // Selects by item data; a bus number that no item carries leaves the current selection
    // unchanged.
    auto selectBus = [this](int bus) {
        for (int i = 0; i < GetCount(IDC_SUBNET_TYPE); ++i)
            if (GetItemData(IDC_SUBNET_TYPE, i) == bus) SetCurSel(IDC_SUBNET_TYPE, i);
    };
    // The kinds share the node field, and the two bridge kinds also share the address, subnet and
    // bus fields, but each has its own members in the record. Every change of entry therefore
    // reloads the fields, and text typed for the previous kind is dropped.
    switch (kind) {
    case kUiSerial: SetItemText(IDC_NODE, strprintf("%d", r.fromNode)); break;
    case kUiBridgeLibrary:
        SetItemText(IDC_ADDRESS, AddressText(r.bridgeIpAddress));
        SetItemText(IDC_SUBNET_ID, strprintf("%d", r.bridgeNet));
        SetItemText(IDC_NODE, strprintf("%d", r.bridgeNode));
        selectBus(r.bridgeBus);
        break;
    case kUiTcpBridge:
        SetItemText(IDC_ADDRESS, AddressText(r.bcIpAddress));
        SetItemText(IDC_SUBNET_ID, strprintf("%u", r.bcNet));
        SetItemText(IDC_NODE, strprintf("%u", r.bcNode));
        SetItemText(IDC_BC_TIMEOUT, strprintf("%u", r.bcTimeoutMs));
        selectBus(r.bcBus);
        break;
    default: break;
    }
    ShowKind(kind, channel.available != 0);
    // Must follow the switch, since it reads the node text. ShowKind does not handle the warning
    // label, because that has no entry in kPlacements, so this call also hides it for the other
    // kinds.
    UpdateWarning();
}

// The node is compared as text: a serial channel shows the warning for everything except exactly
// "1", an empty field included.
void CdlgConnectDrive::UpdateWarning() {
    ShowItem(IDC_WARNING, SelectedKind() == kUiSerial && SelectedEntry() < static_cast<int>(m_pChannels->size()) &&
                              GetItemText(IDC_NODE) != "1");
}

// The ids handled here return true for their other notifications as well, so the base class does
// not see those. OK and Cancel have no case and go to the base class.
bool CdlgConnectDrive::OnCommand(int id, int notification) {
    switch (id) {
    case IDC_CONNECTION:
        if (notification == CBN_SELCHANGE) OnSelectionChange();
        return true;
    case IDC_NODE:
        if (notification == EN_CHANGE) UpdateWarning();
        return true;
    case IDC_SELECT_NODE:
        if (notification == BN_CLICKED) OnSelectNode();
        return true;
    case IDC_SELECT_DEVICE:
        if (notification == BN_CLICKED) OnSelectDevice();
        return true;
    case IDC_SELECT_FILE:
        if (notification == BN_CLICKED) OnSelectFile();
        return true;
    case IDC_HELP_BUTTON:
        if (notification == BN_CLICKED && showHelp) showHelp(HelpTopic());
        return true;
    case IDC_SELECT_XML:
        if (notification == BN_CLICKED && selectModules) selectModules();
        return true;
    case IDC_ADDITIONAL_FIRMWARES:
        if (notification != BN_CLICKED) return true;
        // The user-firmware dialog belongs to the firmware window.
        if (additionalFirmwares)
            additionalFirmwares();
        else
            platform::messageBox("Additional firmwares is not available yet.", platform::kProductTitle,
                                 platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
        return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

bool CdlgConnectDrive::OnHelpInfo() {
    // Sent as a button click, so the help key and the Help button take the same path through
    // OnCommand.
    SendCommand(IDC_HELP_BUTTON, BN_CLICKED);
    return true;
}

// The connection picks the row and the device kind the column, and the chosen help file fills the
// page's %s. "OFFLINE" with device kind 4 gives row 0, column 1: the second file with its
// ID_SEZ_Offline.html page. Without a device the kind is 0, which leads to column 2. Entries other
// than offline and the library use row 2.
std::string CdlgConnectDrive::HelpTopic() const {
    const std::string text = GetLBText(IDC_CONNECTION, SelectedEntry());
    const int kind = m_pDevice ? m_pDevice->m_deviceKind : 0;
    const int column = (kind == 1 || kind == 7 || kind == 8) ? 0 : kind == 4 ? 1 : 2;
    static const char* const kFiles[] = {"SolvaneHV.chm", "Grenn.chm", "TeskDrive.chm"};
    static const char* const kPages[3][3] = {
        {"%s::/ID_SEZ_Offline.html", "%s::/ID_SEZ_Offline.html", "%s::/ID_PAR_Offline.html"},
        {"%s::/ID_SEZ_TeskSetupPrenn.html", "%s::/index.html", "%s::/ID_PAR_TeskSConnessione.html"},
        {"%s::/ID_SEZ_TeskSetupRS232.html", "%s::/ID_SEZ_TeskSetupRS232.html", "%s::/ID_PAR_TeskSConnessione.html"},
    };
    const QString q = QString::fromStdString(text);
    const int row = text == "OFFLINE" ? 0 : q.compare(kBridgeLibrary, Qt::CaseInsensitive) == 0 ? 1 : 2;
    return strprintf(kPages[row][column], kFiles[column]);
}

// Only reports; the dialog stays open with its fields unchanged, so the user can correct the
// input.
void CdlgConnectDrive::Refuse(const char* text) {
    platform::messageBox(text, kRefusalCaption, platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
}

// Writes the selected channel's name, index and kind into the record. Without a channel behind the
// entry it returns null and writes nothing.
const _CHANNELINFO* CdlgConnectDrive::StoreChannel() {
    const int index = SelectedEntry();
    if (index >= static_cast<int>(m_pChannels->size())) return nullptr;
    const _CHANNELINFO& channel = (*m_pChannels)[index];
    m_pRecord->channelName = GetLBText(IDC_CONNECTION, index);
    m_pRecord->channelIndex = channel.index;
    m_pRecord->uiKind = static_cast<uint16_t>(channel.uiKind);
    return &channel;
}

// Connect and "Go offline". Nothing reaches the record before every shown field converts: a baud
// rate of 0 would hang up the line, node 0 is the broadcast address, and cut values reach other nodes.
void CdlgConnectDrive::OnOK() {
    // Must come first: it can change the selection, and the kind read next depends on that.
    if (!TakeTypedPort()) return;
    const uint16_t kind = SelectedKind();
    if (SelectedEntry() >= static_cast<int>(m_pChannels->size())) return;
    std::optional<uint32_t> baud, pcTimeout, node, address, subnetId, timeout;
    // Baud rate and time out are read for every kind, but only the serial branch insists that they
    // convert.
    if (GetCurSel(IDC_BAUD) >= 0) baud = Decimal(GetLBText(IDC_BAUD, GetCurSel(IDC_BAUD)), UINT32_MAX);
    pcTimeout = Decimal(GetItemText(IDC_PCTIMEOUT), UINT16_MAX);
    if (kind == kUiSerial) {
        if (!baud) return Refuse("Invalid baud rate");
        node = Decimal(GetItemText(IDC_NODE), 247);
        if (!node || *node < 1) return Refuse("Invalid node id (1-247)");
        if (!pcTimeout) return Refuse("Invalid value");
    } else if (kind == kUiBridgeLibrary || kind == kUiTcpBridge) {
        const bool tcp = kind == kUiTcpBridge;
        address = Address(GetItemText(IDC_ADDRESS));
        // The limits follow the width of the record members, so the casts further down lose
        // nothing. A subnet id of 300 passes for the library, which stores 16 bits, and is refused
        // for the TCP bridge, which stores 8.
        subnetId = Decimal(GetItemText(IDC_SUBNET_ID), tcp ? UINT8_MAX : UINT16_MAX);
        node = Decimal(GetItemText(IDC_NODE), UINT16_MAX);
        if (tcp) timeout = Decimal(GetItemText(IDC_BC_TIMEOUT), UINT32_MAX);
        if (!address || !subnetId || !node || (tcp && !timeout)) return Refuse("Invalid value");
    }
    // From here on nothing is refused, so the record is not left half written by an invalid field.
    StoreChannel();
    _CONNECTIONINFO& r = *m_pRecord;
    // Going offline stores just the channel; the connection settings in the record stay as they
    // were for a later online session.
    if (kind != kUiOffline) {
        // The serial fields are hidden for the bridges: what they hold is kept only when it converts.
        if (baud) r.baudRate = *baud;
        if (pcTimeout) r.pcTimeoutMs = static_cast<uint16_t>(*pcTimeout);
        // With no subnet type selected this is -1, and the bus already in the record is kept.
        const int bus = GetCurSel(IDC_SUBNET_TYPE);
        switch (kind) {
        // Both ends of the node range get the same value, so the range covers the single typed
        // node.
        case kUiSerial: r.fromNode = r.toNode = static_cast<uint8_t>(*node); break;
        case kUiBridgeLibrary:
            r.bridgeIpAddress = *address;
            if (bus >= 0) r.bridgeBus = static_cast<uint16_t>(GetItemData(IDC_SUBNET_TYPE, bus));
            r.bridgeNet = static_cast<uint16_t>(*subnetId);
            r.bridgeNode = static_cast<uint16_t>(*node);
            break;
        case kUiTcpBridge:
            r.bcIpAddress = *address;
            r.bcNet = static_cast<uint8_t>(*subnetId);
            r.bcNode = static_cast<uint16_t>(*node);
            r.bcTimeoutMs = *timeout;
            if (bus >= 0) r.bcBus = static_cast<uint8_t>(GetItemData(IDC_SUBNET_TYPE, bus));
            break;
        default: break;
        }
        r.nodesToSearch = 1;
    }
    // The identity read from a parameter file is passed on only when going offline with that file;
    // in the other cases an empty text replaces whatever was set earlier.
    if (m_pComm) m_pComm->SetDialogIdentityText(kind == kUiOffline && r.userParamFile ? m_strIdentity : std::string());
    EndDialog(IDOK);
}

// Takes over only what a node search over the bridge needs, the address and the timeout, and
// converts both before the record changes. Subnet and node typed in the dialog are not stored. The
// separate result code lets the caller tell this from a normal Connect.
void CdlgConnectDrive::OnSelectNode() {
    if (SelectedKind() != kUiTcpBridge) return;
    const std::optional<uint32_t> address = Address(GetItemText(IDC_ADDRESS));
    const std::optional<uint32_t> timeout = Decimal(GetItemText(IDC_BC_TIMEOUT), UINT32_MAX);
    if (!address || !timeout) return Refuse("Invalid value");
    StoreChannel();
    m_pRecord->bcIpAddress = *address;
    m_pRecord->bcTimeoutMs = *timeout;
    m_pRecord->nodesToSearch = 1;
    EndDialog(kResultSelectBridgeNode);
}

void CdlgConnectDrive::OnSelectDevice() {
    if (m_pDevice) m_pDevice->m_configurationFilePath.clear();
    if (!selectDevice) return;
    DeviceChoice choice;
    // A false return leaves the record and the fields alone. A true return without a chosen device
    // is a different case: the button is disabled and the user told, but the record still keeps
    // its earlier values.
    if (!selectDevice(&choice)) return;
    if (!choice.chosen) {
        EnableItem(IDOK, false);
        Refuse("Invalid device selected");
        return;
    }
    _CONNECTIONINFO& r = *m_pRecord;
    r.firmware = choice.firmware;
    r.hardware = choice.hardware;
    r.software = choice.software;
    r.softwareVersion = choice.softwareVersion;
    r.build = choice.build;
    r.driveDescription = choice.description;
    // A device and a parameter file exclude each other. If the file flag and the identity stayed
    // set, OnOK would pass on the old file's identity for the newly chosen device.
    r.paramFileName.clear();
    r.userParamFile = false;
    m_strIdentity.clear();
    // The version is appended only when the firmware is valid, and the device field is filled
    // afterwards so that it shows the complete text.
    if (choice.firmware.IsValid()) r.driveDescription += " " + choice.firmware.GetVersionText();
    SetItemText(IDC_DEVICE, r.driveDescription);
    SetItemText(IDC_FILE, "");
    EnableItem(IDOK, true);
}

void CdlgConnectDrive::OnSelectFile() {
    FileOpenRequest request;
    request.title = "Select parameters file";
    request.filterName = "Parameters file (*.xml)";
    request.pattern = "*.xml";
    request.defaultExtension = "xml";
    const std::string path = ChooseFileToOpen(request);
    // An empty path means no file was chosen; nothing has been changed up to this point.
    if (path.empty()) return;
    _CONNECTIONINFO& r = *m_pRecord;
    r.software = r.hardware = r.softwareVersion = r.build = 0;
    std::string title;
    // Cleared before the file is read, so that the identity of an earlier file cannot remain if
    // this one supplies none.
    m_strIdentity.clear();
    CTesksWnd::GetParamFileTitle(&title, path, nullptr, &m_strIdentity);
    r.driveDescription = title;
    r.paramFileName = path;
    SetItemText(IDC_DEVICE, title);
    SetItemText(IDC_FILE, path);
    if (auto* file = Item<QLineEdit>(IDC_FILE)) file->end(false);
    // An empty title marks a file that could not be used. Its path is still stored and shown, but
    // the flag stays false and the button is disabled, so the dialog cannot go offline with it.
    r.userParamFile = !title.empty();
    EnableItem(IDOK, !title.empty());
    if (title.empty()) Refuse("Selected file is not a valid parameters file");
}

// "No" is the default button, so a stray Enter does not end the program. After "No" the dialog
// simply stays open, unless it runs under a host and has a returnOffline hook; then a second
// question offers the way back to the host, and a "No" there keeps the dialog open too.
void CdlgConnectDrive::OnCancel() {
    const int answer =
        platform::messageBox("Exit program!", platform::kProductTitle,
                             platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2, GetSafeHwnd());
    if (answer == platform::IDYES) {
        EndDialog(kResultEndProgram);
        return;
    }
    if (!hosted || !returnOffline) return;
    if (platform::messageBox(strprintf("Would you like to return offline into %s ?", hostTitle.c_str()),
                             "New connection", platform::MB_YESNO | platform::MB_ICONQUESTION,
                             GetSafeHwnd()) != platform::IDYES)
        return;
    // The switch disconnects and starts again: never from inside the connection this dialog serves.
    returnOffline();
    EndDialog(IDCANCEL);
}

// --- CDlgConnectOnline ---------------------------------------------------------------------------

namespace {
const DialogItem kOnlineItems[] = {
    {CDlgConnectOnline::IDC_TEXT, ItemKind::Static,
     "Would you like to return online or to make a new connection with a new drive?", 10, 10, 220, 20},
    {CDlgConnectOnline::IDC_NEW_CONNECTION, ItemKind::PushButton, "New connection", 10, 40, 70, 14},
    {CDlgConnectOnline::IDC_RETURN_ONLINE, ItemKind::DefPushButton, "Return online", 85, 40, 70, 14},
    {IDCANCEL, ItemKind::PushButton, "Cancel", 160, 40, 70, 14},
};
const DialogTemplate kOnlineTemplate{
    CDlgConnectOnline::IDD, "New connection", 240, 62, "Microsoft Sans Serif", 8, true, kOnlineItems};
}  // namespace

CDlgConnectOnline::CDlgConnectOnline(QWidget* parent) : Dialog(parent) {
    CreateFromTemplate(kOnlineTemplate);
    // Makes "Return online" the default button by its id, once the controls exist.
    SetDefID(IDC_RETURN_ONLINE);
}

// Each of the two buttons ends the dialog with its own result code, by which the caller tells the
// choices apart. Cancel and other notifications are left to the base class.
bool CDlgConnectOnline::OnCommand(int id, int notification) {
    if (notification == BN_CLICKED && id == IDC_NEW_CONNECTION) {
        EndDialog(kResultNewConnection);
        return true;
    }
    if (notification == BN_CLICKED && id == IDC_RETURN_ONLINE) {
        EndDialog(kResultReturnOnline);
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

}  // namespace app

/*
 * Provides the field bus page of a device: a container that creates one sub-page for the device's
 * bus type, three pages with fixed templates and one laid out from the device description. The
 * fixed pages share a base class that polls cells, refreshes controls and runs the edit mode,
 * while each derived page lists its cells and decides the order of its writes. The container must
 * create a fixed page before calling OnBusInit, which fills its controls. The EtherCAT page
 * instead resolves its cells and creates its edits in ReadOnce. On all four, a control being
 * edited is left out of the refresh, so typed input is not overwritten.
 */
#include "avrsupply/BusPages.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "ui/ComboReadState.h"
#include "xml/XmlDocument.h"

namespace avrsupply {

namespace {

using ui::DialogItem;
using ui::ItemKind;
using P = CBusFixedPage;

constexpr int kPageWidthDu = 471, kPageHeightDu = 251;

// The controls the three templates share: the frame, the node address group, the start-up check
// box, the counters and the buttons. `frameHeight` leaves room for the page's own rows.
std::vector<DialogItem> CommonItems(const char* frameTitle, int frameHeight, int countersTop) {
    std::vector<DialogItem> items = {
        {P::IDC_FRAME, ItemKind::GroupBox, frameTitle, 7, 5, 457, frameHeight},
        {P::IDC_NODE_GROUP, ItemKind::GroupBox, "Node address:", 15, 16, 212, 50},
        {P::IDC_DIP_LABEL, ItemKind::Static, "Dip switches value:", 22, 31, 78, 8},
        {P::IDC_DIP_ADDRESS, ItemKind::Edit, "", 102, 29, 50, 12, ui::ItemReadOnly},
        {P::IDC_DIP_RANGE, ItemKind::Static, "1 - 63", 158, 31, 60, 8},
        {P::IDC_PROGRAMMED_LABEL, ItemKind::Static, "Programmed value:", 22, 49, 78, 8},
        {P::IDC_ADDRESS, ItemKind::Edit, "", 102, 47, 50, 12},
        {P::IDC_RANGE, ItemKind::Static, "1 - 127", 158, 49, 60, 8},
        {P::IDC_SETUP, ItemKind::CheckBox, "Use programmed values at startup", 15, frameHeight - 12, 200, 10},
        {P::IDC_COUNTERS, ItemKind::GroupBox, "Counters:", 7, countersTop, 457, 48, ui::ItemHidden},
        {P::IDC_WRITE, ItemKind::PushButton, "Write", 304, 230, 76, 14, ui::ItemHidden},
        {P::IDC_CANCEL, ItemKind::PushButton, "Cancel", 386, 230, 76, 14, ui::ItemHidden},
        {P::IDC_SAVE_ALL, ItemKind::PushButton, "Save all parameters", 7, 230, 96, 14},
    };
    static const char* const kCounterLabels[] = {"contatore 1:", "contatore 2:", "contatore 3:", "contatore 4:"};
    // The four counters fill two columns from the top down. With countersTop 104, the first two
    // sit at x 15 and y 118 and 136, the other two at x 240 and the same heights. Their ids are
    // consecutive, so the code reaches a counter as base id plus index. They stay hidden until
    // OnBusInit finds a counter for the slot.
    for (int i = 0; i < 4; ++i) {
        const int x = i < 2 ? 15 : 240, y = countersTop + 14 + (i % 2) * 18;
        items.push_back(
            {P::IDC_COUNTER_LABEL + i, ItemKind::Static, kCounterLabels[i], x, y + 2, 110, 8, ui::ItemHidden});
        items.push_back({P::IDC_COUNTER + i, ItemKind::Edit, "", x + 115, y, 70, 12, ui::ItemHidden});
    }
    return items;
}

void AddBaudGroup(std::vector<DialogItem>& items) {
    items.insert(items.end(), {
                                  {P::IDC_BAUD_GROUP, ItemKind::GroupBox, "Baud rate:", 237, 16, 219, 50},
                                  {P::IDC_BAUD_DIP_LABEL, ItemKind::Static, "Dip switches value:", 244, 31, 78, 8},
                                  {P::IDC_DIP_BAUD, ItemKind::Edit, "", 324, 29, 64, 12, ui::ItemReadOnly},
                                  {P::IDC_BAUD_UNIT_DIP, ItemKind::Static, "Kbit/s", 394, 31, 40, 8},
                                  {P::IDC_BAUD_PROGRAMMED_LABEL, ItemKind::Static, "Programmed value:", 244, 49, 78, 8},
                                  {P::IDC_BAUD, ItemKind::ComboBox, "", 324, 47, 64, 12},
                                  {P::IDC_BAUD_UNIT, ItemKind::Static, "Kbit/s", 394, 49, 40, 8},
                              });
}

const std::vector<DialogItem>& CanopenItems() {
    // The list is static, so the reference stays valid for the template below that is made from
    // it.
    static const std::vector<DialogItem> items = [] {
        std::vector<DialogItem> v = CommonItems("CANopen", 92, 104);
        AddBaudGroup(v);
        return v;
    }();
    return items;
}

const std::vector<DialogItem>& Mb485Items() {
    using M = CdlgBusMB485;
    static const std::vector<DialogItem> items = [] {
        // The taller frame holds the extra serial row. The counters start at 174, below the
        // protocol group, which spans 121 to 169.
        std::vector<DialogItem> v = CommonItems("RS485", 112, 174);
        AddBaudGroup(v);
        v.insert(v.end(), {
                              {M::IDC_PARITY_LABEL, ItemKind::Static, "Parity:", 22, 76, 40, 8},
                              {M::IDC_PARITY, ItemKind::ComboBox, "", 64, 74, 70, 12},
                              {M::IDC_STOP_LABEL, ItemKind::Static, "Stop bit:", 150, 76, 40, 8},
                              {M::IDC_STOP, ItemKind::ComboBox, "", 192, 74, 50, 12},
                              {M::IDC_PROTOCOL, ItemKind::GroupBox, "Modbus protocol", 7, 121, 457, 48},
                              {M::IDC_TIMEOUT_LABEL, ItemKind::Static, "Time out frame:", 15, 138, 60, 8},
                              {M::IDC_TIMEOUT, ItemKind::Edit, "", 77, 136, 44, 12},
                              {M::IDC_TIMEOUT_UNIT, ItemKind::Static, "ms", 125, 138, 14, 8},
                              {M::IDC_TXDELAY_LABEL, ItemKind::Static, "Tx delay:", 150, 138, 36, 8},
                              {M::IDC_TXDELAY, ItemKind::Edit, "", 188, 136, 44, 12},
                              {M::IDC_TXDELAY_UNIT, ItemKind::Static, "ms", 236, 138, 14, 8},
                              {M::IDC_WORDS_LABEL, ItemKind::Static, "Word order:", 270, 138, 46, 8},
                              {M::IDC_WORDS, ItemKind::ComboBox, "", 318, 136, 90, 12},
                          });
        return v;
    }();
    return items;
}

const std::vector<DialogItem>& ProfibusItems() {
    // No baud rate group is added, so this page has no IDC_BAUD control and the code for the rate
    // must be skipped on it.
    static const std::vector<DialogItem> items = CommonItems("Profibus", 92, 104);
    return items;
}

const ui::DialogTemplate kCanopenTemplate = {CdlgBusCANopen::IDD, "", kPageWidthDu, kPageHeightDu,
                                             "MS Shell Dlg",      8,  false,        CanopenItems()};
const ui::DialogTemplate kMb485Template = {CdlgBusMB485::IDD, "", kPageWidthDu, kPageHeightDu,
                                           "MS Shell Dlg",    8,  false,        Mb485Items()};
const ui::DialogTemplate kProfibusTemplate = {CdlgBusProfibus::IDD, "", kPageWidthDu, kPageHeightDu,
                                              "MS Shell Dlg",       8,  false,        ProfibusItems()};

// The W and X buttons have no fixed place: OnCommand moves them beside the edit being typed in.
const DialogItem kEtherCatItems[] = {
    {CdlgBusEtherCAT::IDC_FRAME, ItemKind::GroupBox, "EtherCAT", 7, 7, 650, 262},
    {CdlgBusEtherCAT::IDC_WRITE, ItemKind::PushButton, "W", 0, 0, 12, 14, ui::ItemHidden},
    {CdlgBusEtherCAT::IDC_ABANDON, ItemKind::PushButton, "X", 0, 0, 12, 14, ui::ItemHidden},
};
const ui::DialogTemplate kEtherCatTemplate = {CdlgBusEtherCAT::IDD, "", 664,   276,
                                              "MS Shell Dlg",       8,  false, kEtherCatItems};

// A template makes a window: a sub-page stays a child of its container.
void MakeChildPage(ui::Dialog& page, const ui::DialogTemplate& dlgTemplate) {
    page.CreateFromTemplate(dlgTemplate);
    page.setWindowFlags(Qt::Widget);
}

bool DescriptionLoaded(CTesk* device) { return device && device->Description().dataElement; }

// A device without a loaded description does not count as boot-only, so its save button is shown.
bool BootOnly(CTesk* device) { return DescriptionLoaded(device) && device->m_bootOnly; }

}  // namespace

// ---- the fixed-layout pages ---------------------------------------------------------------------

CBusFixedPage::CBusFixedPage(CTesk* device, BusPageHooks hooks, platform::Clock& clock, bus::FixedPage page,
                             uint32_t stepMs, QWidget* parent)
    : CAvrPage(nullptr, device, clock, true, parent, CAvrPageCycle::Periods{stepMs, kGroupPeriodMs}),
      m_hooks(std::move(hooks)),
      m_page(page) {}

// The counters and the group object are members of this class, so polling must end before they are
// destroyed.
CBusFixedPage::~CBusFixedPage() { StopPolling(); }

// Returns a cell of the device's own read set, not a copy, so polling, refresh and writes meet in
// the same object. Both this and Dip need a device; callers check m_tesk first.
CParamDw& CBusFixedPage::Bus(BusCell cell) { return m_tesk->ReadSet().DeviceProfile.Bus[cell]; }

CParamDw& CBusFixedPage::Dip() { return m_tesk->ReadSet().DeviceProfile.DipSwitches; }

bool CBusFixedPage::OnInitDialog() {
    MakeChildPage(*this, Template());
    ShowItem(IDC_SAVE_ALL, !BootOnly(m_tesk));
    return true;
}

// Needs the controls to exist, so it runs after Create. It reads the description for the bus type
// and fits the controls to it; m_busInitDone then tells the RS485 page that its option lists can
// be filled.
void CBusFixedPage::OnBusInit(int busType) {
    const CXmlNode* dataElement = m_tesk ? m_tesk->Description().dataElement : nullptr;
    m_bus = bus::ReadFixedBus(dataElement, m_page, busType);
    if (GetItem(IDC_BAUD)) {
        // Each choice keeps its raw value as item data, which is what WriteList sends. Emptying
        // the list first keeps a repeated call from doubling the entries.
        ResetContent(IDC_BAUD);
        for (const bus::BusChoice& choice : m_bus.baud.choices)
            SetItemData(IDC_BAUD, AddString(IDC_BAUD, choice.title), choice.value);
    }
    if (m_bus.hasRange) SetItemText(IDC_DIP_RANGE, m_bus.RangeText());
    // The template has four counter slots. Those the description does not use stay hidden, and the
    // writes pass over hidden ones.
    for (size_t i = 0; i < m_bus.counters.size(); ++i) {
        const int slot = static_cast<int>(i);
        ShowItem(IDC_COUNTERS, true);
        SetItemText(IDC_COUNTER_LABEL + slot, m_bus.counters[i].title);
        ShowItem(IDC_COUNTER_LABEL + slot, true);
        ShowItem(IDC_COUNTER + slot, true);
    }
    m_busInitDone = true;
}

// Polling follows visibility: a hidden page stops its traffic, and a shown one starts again. An
// offline device is polled even without a description.
void CBusFixedPage::OnShowWindow(bool show) {
    if (!show) {
        StopPolling();
        return;
    }
    if (!m_tesk) return;
    // Online without a description the page has nothing to poll and nothing to write.
    if (!m_tesk->IsOffline() && !DescriptionLoaded(m_tesk)) {
        for (int id : ProgrammedControls()) EnableItem(id, false);
        return;
    }
    // The first refresh drops the focus, because a focused control is not refreshed and would keep
    // an old value.
    m_clearFocus = true;
    StartPolling();
}

// Collects the DIP switch cell, the page's own cells and the counters into one group, so they are
// all read at the same period. Only cells with a name are requested from the device.
int CBusFixedPage::StartGroup(uint32_t periodMs) {
    if (!m_tesk) return -1;
    std::vector<avrcells::CellTarget> cells = {{bus::kDipSwitchCell, &Dip()}};
    for (auto& cell : PolledCells()) cells.push_back(cell);
    for (size_t i = 0; i < m_bus.counters.size(); ++i) cells.emplace_back(m_bus.counters[i].cell, &m_counters[i]);
    std::vector<avrcells::CellTarget> named;
    for (auto& [name, target] : cells) {
        // A cell the description does not name shows "nonexistent".
        if (name.empty())
            target->SetStatus(kStatusMissing);
        else
            named.emplace_back(name, target);
    }
    // The group is kept in m_groups, which is why StopGroup ignores the number it is given.
    return m_groups.Start(*m_tesk, named, periodMs);
}

void CBusFixedPage::StopGroup(int) {
    if (m_tesk) m_groups.Stop(*m_tesk);
}

void CBusFixedPage::RefreshStep() {
    if (!m_tesk) return;
    // Setting a text or a selection can raise the same notification as the user's typing. While
    // this flag is set, SetEditMode refuses to start an edit, so a refresh does not open one.
    m_refreshing = true;
    if (m_clearFocus) {
        m_clearFocus = false;
        DropFocus();
    }
    RefreshControls();
    m_refreshing = false;
}

void CBusFixedPage::SetText(int id, const std::string& text) {
    // An unchanged text is not set again, which avoids a needless change notification.
    if (GetItemText(id) != text) SetItemText(id, text);
}

void CBusFixedPage::RefreshDip(bool withBaud) {
    SetText(IDC_DIP_ADDRESS, bus::DipAddressText(Dip()));
    if (withBaud) SetText(IDC_DIP_BAUD, bus::DipBaudText(Dip(), m_bus));
}

void CBusFixedPage::RefreshCounters() {
    for (size_t i = 0; i < m_bus.counters.size(); ++i) {
        const int id = IDC_COUNTER + static_cast<int>(i);
        if (!Focused(id) && IsItemVisible(id)) SetText(id, bus::CellText(m_counters[i]));
    }
}

// Shows the cell's status or value in a combo box. With keepSame, a selection that already holds
// the value is left untouched. A value that no choice has is shown as not read. For a status other
// than valid, missing or error, notReadEmpty decides between the not-read display and leaving the
// box as it is.
void CBusFixedPage::RefreshList(int id, const bus::BusList& list, const CParamDw& cell, bool notReadEmpty,
                                bool keepSame) {
    if (Focused(id)) return;
    switch (cell.GetStatus()) {
    case kStatusValid: {
        const int value = static_cast<int32_t>(cell.GetValue());
        const int selected = GetCurSel(id);
        if (keepSame && selected >= 0 && GetItemData(id, selected) == value) return;
        // The entry is found by its title, so two choices with equal titles would both lead to the
        // first one.
        const int index = FindStringExact(id, -1, list.TitleOf(value));
        if (index >= 0) {
            // The special entries sit after the real ones: removing them keeps the index.
            ui::SetComboReadState(*this, id, ui::kComboValueShown);
            SetCurSel(id, index);
        } else {
            ui::SetComboReadState(*this, id, ui::kComboNotRead);
        }
        break;
    }
    case kStatusMissing: ui::SetComboReadState(*this, id, ui::kComboNonexistent); break;
    case kStatusReadError: ui::SetComboReadState(*this, id, ui::kComboReadError); break;
    default:
        if (notReadEmpty) ui::SetComboReadState(*this, id, ui::kComboNotRead);
        break;
    }
}

// A missing cell disables the box. After a read error it is indeterminate but enabled, so the user
// can still choose a state. otherStatusIndeterminate decides whether a cell not read yet is shown
// the same way or left alone.
void CBusFixedPage::RefreshCheck(const CParamDw& cell, bool keepSame, bool otherStatusIndeterminate) {
    if (Focused(IDC_SETUP)) return;
    switch (cell.GetStatus()) {
    case kStatusValid: {
        const int state = cell.GetValue() != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED;
        if (keepSame && IsItemChecked(IDC_SETUP) == state) return;
        CheckItem(IDC_SETUP, state);
        EnableItem(IDC_SETUP, true);
        break;
    }
    case kStatusMissing:
        CheckItem(IDC_SETUP, ui::BST_INDETERMINATE);
        EnableItem(IDC_SETUP, false);
        break;
    case kStatusReadError:
        CheckItem(IDC_SETUP, ui::BST_INDETERMINATE);
        EnableItem(IDC_SETUP, true);
        break;
    default:
        if (otherStatusIndeterminate) {
            CheckItem(IDC_SETUP, ui::BST_INDETERMINATE);
            EnableItem(IDC_SETUP, true);
        }
        break;
    }
}

// Each kind of control has one notification that counts as an edit: a click for the check box, a
// new selection for the list, a changed text for the fields. The counter range covers the four
// consecutive ids.
bool CBusFixedPage::IsEditControl(int id, int notification) const {
    if (id == IDC_SETUP) return notification == ui::BN_CLICKED;
    if (id == IDC_BAUD) return notification == ui::CBN_SELCHANGE;
    if (id == IDC_ADDRESS || (id >= IDC_COUNTER && id < IDC_COUNTER + 4)) return notification == ui::EN_CHANGE;
    return false;
}

void CBusFixedPage::SetEditMode(bool edit) {
    if (edit) {
        // Starts an edit just once, and not for changes that a refresh or a running write causes
        // in the controls.
        if (!m_viewMode || m_writing || m_refreshing) return;
        m_viewMode = false;
        Cycle().SetEditMode(true);
        ShowItem(IDC_WRITE, true);
        ShowItem(IDC_CANCEL, true);
        ShowItem(IDC_SAVE_ALL, !BootOnly(m_tesk));
        if (m_hooks.setEditingPage) m_hooks.setEditingPage(kEditingPageMarker);
        return;
    }
    m_viewMode = true;
    // The edited control may still have the focus, which would keep it out of the refresh. The
    // next step drops the focus, so the control shows the device's value again; this is also how
    // Cancel discards what was typed.
    m_clearFocus = true;
    ShowItem(IDC_WRITE, false);
    ShowItem(IDC_CANCEL, false);
    ShowItem(IDC_SAVE_ALL, false);
    if (m_hooks.setEditingPage) m_hooks.setEditingPage(-1);
    Cycle().SetEditMode(false);
}

bool CBusFixedPage::OnCommand(int id, int notification) {
    if (IsEditControl(id, notification)) {
        SetEditMode(true);
        return true;
    }
    if (notification == ui::BN_CLICKED && id == IDC_WRITE) {
        if (!m_tesk) return true;
        // Writing can change a field itself, as when the RS485 page raises the Tx delay, and that
        // must not count as a new edit.
        m_writing = true;
        m_fieldRefused = false;
        // The result is not needed here. A failed device write has shown its message and the edit
        // ends; only a refused field keeps it open.
        WriteAll();
        m_writing = false;
        // A field that holds no number keeps the edit, so that the user can mend it.
        if (!m_fieldRefused) SetEditMode(false);
        return true;
    }
    if (notification == ui::BN_CLICKED && id == IDC_CANCEL) {
        SetEditMode(false);
        return true;
    }
    if (notification == ui::BN_CLICKED && id == IDC_SAVE_ALL) {
        bool modified = true;
        if (m_tesk) m_tesk->AskSaveParameters(GetSafeHwnd(), &modified);
        return true;
    }
    return CAvrPage::OnCommand(id, notification);
}

// Runs before the first write, so an unreadable field stops the whole operation while the device
// is still unchanged. Hidden fields are passed over, and the first invalid one ends the check with
// its message.
bool CBusFixedPage::CheckFields(const std::vector<int>& edits) {
    for (int id : edits) {
        if (!IsItemVisible(id)) continue;
        const std::string text = GetItemText(id);
        if (bus::ParseFieldInteger(text, nullptr) != bus::FieldValue::Invalid) continue;
        m_fieldRefused = true;
        ShowPageMessage(bus::InvalidNumberText(text));
        return false;
    }
    return true;
}

void CBusFixedPage::ShowFailure(const std::string& text) {
    m_tesk->ShowErrorMessage(GetSafeHwnd(), text, 2, "", kPageMessageCaption);
}

bool CBusFixedPage::WriteCell(const std::string& cell, CParamDw& target, uint32_t value, const std::string& failure) {
    // A cell the description does not name has nothing to write and counts as success, so the
    // writes after it still run.
    if (cell.empty()) return true;
    // The cell in memory takes the value before the device does, so it holds the new value even
    // when the write fails, until it is read again.
    target.SetValue(value);
    if (m_tesk->WriteValue(cell.c_str(), value) == 0) return true;
    ShowFailure(failure);
    return false;
}

bool CBusFixedPage::WriteAddress() {
    int64_t value = 0;
    // A field that passed CheckFields without holding a number is left unwritten, and this counts
    // as success.
    if (bus::ParseFieldInteger(GetItemText(IDC_ADDRESS), &value) != bus::FieldValue::Number) return true;
    if (!WriteCell(m_bus.addressCell, Bus(kAddress), static_cast<uint32_t>(value),
                   "Programmed CAN address - write error"))
        return false;
    // Offline there is no device memory to save to, so the change is marked as modified
    // parameters, and on the host link as well when it is open.
    if (m_tesk->IsOffline()) {
        m_tesk->m_parametersModified = true;
        if (m_tesk->Owner() && m_tesk->Owner()->HostLinkOpen()) m_tesk->HostLink().SetParamFileModified(true);
    }
    return true;
}

// With no entry selected there is nothing to write, and the result is true so that the chain of
// writes in WriteAll goes on.
bool CBusFixedPage::WriteList(int id, const std::string& cell, CParamDw& target, const char* failure) {
    const int selected = GetCurSel(id);
    if (selected < 0) return true;
    const intptr_t itemData = GetItemData(id, selected);
    // A special entry ("read error", "nonexistent", the empty one) holds no value.
    if (itemData == -1) return true;
    return WriteCell(cell, target, static_cast<uint32_t>(itemData), failure);
}

bool CBusFixedPage::WriteCheck() {
    const int state = IsItemChecked(IDC_SETUP);
    // An indeterminate box holds no value.
    if (state == ui::BST_INDETERMINATE) return true;
    return WriteCell(m_bus.setupCell, Bus(kSetup), state == ui::BST_CHECKED ? 1 : 0,
                     "Use programmed value - write error");
}

// Writes the visible counters in order and stops at the first failure; those already written stay
// written. The failure text takes the counter's label, which comes from the description.
bool CBusFixedPage::WriteCounters() {
    for (size_t i = 0; i < m_bus.counters.size(); ++i) {
        const int slot = static_cast<int>(i);
        if (!IsItemVisible(IDC_COUNTER + slot)) continue;
        int64_t value = 0;
        if (bus::ParseFieldInteger(GetItemText(IDC_COUNTER + slot), &value) != bus::FieldValue::Number) continue;
        const std::string label = GetItemText(IDC_COUNTER_LABEL + slot);
        if (!WriteCell(m_bus.counters[i].cell, m_counters[i], static_cast<uint32_t>(value),
                       strprintf("%s write error", label.c_str())))
            return false;
    }
    return true;
}

static std::vector<int> CounterEdits() {
    return {P::IDC_COUNTER, P::IDC_COUNTER + 1, P::IDC_COUNTER + 2, P::IDC_COUNTER + 3};
}

// ---- CANopen ------------------------------------------------------------------------------------

CdlgBusCANopen::CdlgBusCANopen(CTesk* device, BusPageHooks hooks, platform::Clock& clock, QWidget* parent)
    : CBusFixedPage(device, std::move(hooks), clock, bus::FixedPage::CANopen, kStepPeriodMs, parent) {}

const ui::DialogTemplate& CdlgBusCANopen::Template() const { return kCanopenTemplate; }

// The pairs join the cell names of the description to the cells that RefreshControls shows. An
// empty name is allowed, as StartGroup marks its cell missing.
std::vector<std::pair<std::string, CParamDw*>> CdlgBusCANopen::PolledCells() {
    return {{m_bus.setupCell, &Bus(kSetup)}, {m_bus.addressCell, &Bus(kAddress)}, {m_bus.baud.cell, &Bus(kBaud)}};
}

void CdlgBusCANopen::RefreshControls() {
    RefreshDip(true);
    RefreshList(IDC_BAUD, m_bus.baud, Bus(kBaud), true, false);
    RefreshCheck(Bus(kSetup), false, true);
    if (!Focused(IDC_ADDRESS)) SetText(IDC_ADDRESS, bus::CellText(Bus(kAddress)));
    RefreshCounters();
}

// The fields are checked first. The writes then run in the order address, baud rate, start-up box,
// counters, and && stops at the first failure; earlier writes are not undone.
bool CdlgBusCANopen::WriteAll() {
    std::vector<int> edits = CounterEdits();
    edits.insert(edits.begin(), IDC_ADDRESS);
    if (!CheckFields(edits)) return false;
    return WriteAddress() && WriteList(IDC_BAUD, m_bus.baud.cell, Bus(kBaud), "Programmed baud rate - write error") &&
           WriteCheck() && WriteCounters();
}

// ---- RS485 --------------------------------------------------------------------------------------

CdlgBusMB485::CdlgBusMB485(CTesk* device, BusPageHooks hooks, platform::Clock& clock, QWidget* parent)
    : CBusFixedPage(device, std::move(hooks), clock, bus::FixedPage::MB485, kStepPeriodMs, parent) {}

const ui::DialogTemplate& CdlgBusMB485::Template() const { return kMb485Template; }

bool CdlgBusMB485::OnInitDialog() { return CBusFixedPage::OnInitDialog(); }

// Adds the serial and protocol controls, and leaves the shared ones to the base class.
bool CdlgBusMB485::IsEditControl(int id, int notification) const {
    if (id == IDC_TIMEOUT || id == IDC_TXDELAY) return notification == ui::EN_CHANGE;
    if (id == IDC_PARITY || id == IDC_STOP || id == IDC_WORDS) return notification == ui::CBN_SELCHANGE;
    return CBusFixedPage::IsEditControl(id, notification);
}

std::vector<std::pair<std::string, CParamDw*>> CdlgBusMB485::PolledCells() {
    // The option lists are filled once, the first time the page polls after reading its description.
    if (!m_listsFilled && m_busInitDone) {
        // Marked as filled before the loop, since this method runs at each start of polling and
        // the entries would otherwise be added again. m_busInitDone makes sure that the lists have
        // been read from the description.
        m_listsFilled = true;
        for (const auto& [id, list] : {std::pair<int, const bus::BusList*>{IDC_PARITY, &m_bus.parity},
                                       {IDC_STOP, &m_bus.stopBit},
                                       {IDC_WORDS, &m_bus.wordOrder}})
            for (const bus::BusChoice& choice : list->choices)
                SetItemData(id, AddString(id, choice.title), choice.value);
    }
    return {{m_bus.setupCell, &Bus(kSetup)},      {m_bus.addressCell, &Bus(kAddress)},
            {m_bus.baud.cell, &Bus(kBaud)},       {m_bus.timeOutCell, &Bus(kTimeOut)},
            {m_bus.txDelayCell, &Bus(kTxDelay)},  {m_bus.parity.cell, &Bus(kParity)},
            {m_bus.stopBit.cell, &Bus(kStopBit)}, {m_bus.wordOrder.cell, &Bus(kWordOrder)}};
}

// A missing cell locks the edit and an unreadable one leaves it open for typing. For any other
// status that is not valid, the old text stays. The tenths flag selects the Tx delay's own format;
// without it the value is shown as a signed integer.
void CdlgBusMB485::RefreshScaledEdit(int id, const CParamDw& cell, bool tenths) {
    if (Focused(id)) return;
    switch (cell.GetStatus()) {
    case kStatusValid:
        SetText(id,
                tenths ? bus::TxDelayText(cell.GetValue()) : strprintf("%d", static_cast<int32_t>(cell.GetValue())));
        EnableItem(id, true);
        break;
    case kStatusMissing:
        EnableItem(id, false);
        SetText(id, "nonexistent");
        break;
    case kStatusReadError:
        EnableItem(id, true);
        SetText(id, "read error");
        break;
    default: break;
    }
}

void CdlgBusMB485::RefreshControls() {
    RefreshDip(true);
    if (!Focused(IDC_ADDRESS)) SetText(IDC_ADDRESS, bus::CellText(Bus(kAddress)));
    RefreshCounters();
    // Here keepSame is true, unlike on the CANopen page, so a list already on the right entry is
    // not touched at each step.
    RefreshList(IDC_BAUD, m_bus.baud, Bus(kBaud), true, true);
    RefreshList(IDC_WORDS, m_bus.wordOrder, Bus(kWordOrder), false, true);
    RefreshList(IDC_STOP, m_bus.stopBit, Bus(kStopBit), false, true);
    RefreshList(IDC_PARITY, m_bus.parity, Bus(kParity), false, true);
    RefreshCheck(Bus(kSetup), true, false);
    RefreshScaledEdit(IDC_TXDELAY, Bus(kTxDelay), true);
    RefreshScaledEdit(IDC_TIMEOUT, Bus(kTimeOut), false);
}

// Everything that can refuse the input comes before the first write: the integer fields, the two
// times and the reading of the current baud rate. After that the writes run in a fixed order and
// the first failure ends them.
bool CdlgBusMB485::WriteAll() {
    std::vector<int> edits = CounterEdits();
    edits.insert(edits.begin(), IDC_ADDRESS);
    if (!CheckFields(edits)) return false;
    // These two edits are checked apart from the others because they go through ParseFieldNumber
    // instead of the integer parser.
    for (int id : {IDC_TIMEOUT, IDC_TXDELAY}) {
        const std::string text = GetItemText(id);
        if (bus::ParseFieldNumber(text, nullptr) == bus::FieldValue::Invalid) {
            m_fieldRefused = true;
            ShowPageMessage(bus::InvalidNumberText(text));
            return false;
        }
    }
    uint32_t actualBaud = 0;
    // Read before the new baud rate is written, since the least Tx delay depends on it. If this
    // read fails, nothing is written at all.
    if (m_tesk->ReadValue(bus::kActualBaudCell, &actualBaud) != 0) {
        ShowFailure("MainPortBaudRateActual read error! -  Write operation failed");
        return false;
    }
    // The least delay of the rate the port runs at now, not of the one chosen on the page.
    const bus::TxDelayDecision delay =
        bus::DecideTxDelay(GetItemText(IDC_TXDELAY), m_bus.TxDelayMin(static_cast<int32_t>(actualBaud)));
    // A delay below the minimum is replaced on the page too, so the user sees the value that is
    // going to be written.
    if (delay.raised) SetItemText(IDC_TXDELAY, delay.text);
    if (!WriteAddress() || !WriteList(IDC_BAUD, m_bus.baud.cell, Bus(kBaud), "Programmed baud rate - write error") ||
        !WriteList(IDC_PARITY, m_bus.parity.cell, Bus(kParity), "Parity - write error") ||
        !WriteList(IDC_STOP, m_bus.stopBit.cell, Bus(kStopBit), "Stop bit - write error") ||
        !WriteList(IDC_WORDS, m_bus.wordOrder.cell, Bus(kWordOrder), "Little/Big endian - write error") ||
        !WriteCheck())
        return false;
    const std::string timeOut = GetItemText(IDC_TIMEOUT);
    // The time-out is written when the description names its cell and the field holds a number;
    // otherwise it is skipped without an error.
    if (!m_bus.timeOutCell.empty() && bus::ParseFieldNumber(timeOut, nullptr) == bus::FieldValue::Number &&
        m_tesk->WriteScaledEditValue(GetSafeHwnd(), 0, m_bus.timeOutCell.c_str(), timeOut, &Bus(kTimeOut), "M", 1) != 0)
        return false;
    // Uses the decided delay, not the text first typed. The factor 10 belongs to a cell that is
    // shown in tenths, while the time-out above uses 1.
    if (!m_bus.txDelayCell.empty() && delay.field == bus::FieldValue::Number &&
        m_tesk->WriteScaledEditValue(GetSafeHwnd(), 0, m_bus.txDelayCell.c_str(), delay.text, &Bus(kTxDelay), "D",
                                     10) != 0)
        return false;
    return WriteCounters();
}

// ---- Profibus -----------------------------------------------------------------------------------

CdlgBusProfibus::CdlgBusProfibus(CTesk* device, BusPageHooks hooks, platform::Clock& clock, QWidget* parent)
    : CBusFixedPage(device, std::move(hooks), clock, bus::FixedPage::Profibus, kStepPeriodMs, parent) {}

const ui::DialogTemplate& CdlgBusProfibus::Template() const { return kProfibusTemplate; }

std::vector<std::pair<std::string, CParamDw*>> CdlgBusProfibus::PolledCells() {
    return {{m_bus.setupCell, &Bus(kSetup)}, {m_bus.addressCell, &Bus(kAddress)}};
}

void CdlgBusProfibus::RefreshControls() {
    // The false leaves out the baud rate of the switches, for which this page has no control.
    RefreshDip(false);
    RefreshCheck(Bus(kSetup), false, false);
    if (!Focused(IDC_ADDRESS)) SetText(IDC_ADDRESS, bus::CellText(Bus(kAddress)));
    RefreshCounters();
}

bool CdlgBusProfibus::WriteAll() {
    std::vector<int> edits = CounterEdits();
    edits.insert(edits.begin(), IDC_ADDRESS);
    if (!CheckFields(edits)) return false;
    // With no rate to set, only the address, the start-up box and the counters are written,
    // stopping at the first failure.
    return WriteAddress() && WriteCheck() && WriteCounters();
}

// ---- EtherCAT -----------------------------------------------------------------------------------

CdlgBusEtherCAT::CdlgBusEtherCAT(CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrPage(nullptr, device, clock, true, parent, CAvrPageCycle::Periods{kStepPeriodMs, kGroupPeriodMs}) {}

// The group's targets are owned by m_cells, so polling must end before that map is destroyed.
CdlgBusEtherCAT::~CdlgBusEtherCAT() { StopPolling(); }

bool CdlgBusEtherCAT::OnInitDialog() {
    MakeChildPage(*this, kEtherCatTemplate);
    const CXmlNode* dataElement = m_tesk ? m_tesk->Description().dataElement : nullptr;
    // Only the groups and edits are built here. They have no cells and no widgets until ReadOnce
    // runs.
    m_layout.Build(dataElement ? dataElement->FindChild("BUS") : nullptr);
    return true;
}

QPushButton* CdlgBusEtherCAT::WriteButton() const { return Item<QPushButton>(IDC_WRITE); }
QPushButton* CdlgBusEtherCAT::AbandonButton() const { return Item<QPushButton>(IDC_ABANDON); }

// Returns null for a name that ResolveCells did not find on the device. The map keeps ownership of
// the cell.
CParamDw* CdlgBusEtherCAT::Cell(const std::string& name) const {
    const auto it = m_cells.find(name);
    return it == m_cells.end() ? nullptr : it->second.get();
}

// Joins the edits of the layout to device cells. Edits that name the same cell share one object,
// so the cell is polled once and its value appears in each of them. An edit whose cell is empty or
// unknown keeps a null param, and RefreshStep skips it.
void CdlgBusEtherCAT::ResolveCells() {
    for (auto& group : m_layout.groups) {
        for (auto& edit : group->edits) {
            edit->param = nullptr;
            // No known write right: an edit of an empty or unknown cell is read-only.
            edit->readOnly = true;
            if (edit->cell.empty()) continue;
            bool isSigned = false, writable = false;
            uint32_t size = 0;
            if (m_tesk->GetCellInfo(edit->cell.c_str(), &isSigned, &size, &writable) != 0) continue;
            // The lookup inserts an empty pointer for a new name, so a cell is created and given
            // its size and sign just the first time.
            std::unique_ptr<CParamDw>& cell = m_cells[edit->cell];
            if (!cell) {
                cell = std::make_unique<CParamDw>();
                cell->SetSizeSign(size, isSigned);
            }
            edit->param = cell.get();
            edit->signedKind = isSigned ? 1 : 0;
            edit->readOnly = !writable;
        }
    }
}

// The order matters: the cells must be resolved before they can be read, and LayoutControls needs
// each edit's write right to decide whether it can be typed in.
void CdlgBusEtherCAT::ReadOnce() {
    if (!m_tesk) return;
    ResolveCells();
    std::vector<avrcells::CellTarget> cells;
    for (auto& [name, cell] : m_cells) cells.emplace_back(name, cell.get());
    avrcells::ReadOnce(*m_tesk, cells);
    LayoutControls();
}

// Creates new boxes, labels and edits at each call and removes none, so it must run once for a
// page.
void CdlgBusEtherCAT::LayoutControls() {
    QWidget* frame = GetItem(IDC_FRAME);
    const QRect f = frame->geometry();
    // The layout wants right and bottom as left plus width and top plus height. QRect::right() is
    // one less: for left 10 and width 100 it gives 109 where 110 is needed.
    const bus::BusRect placed = m_layout.LayoutGroups({f.left(), f.top(), f.left() + f.width(), f.top() + f.height()});
    const auto toQ = [](const bus::BusRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); };
    for (auto& group : m_layout.groups) {
        if (!group->created) continue;
        if (group->titled) {
            auto* box = new QGroupBox(QString::fromStdString(group->title), this);
            box->setGeometry(toQ(group->box));
            box->lower();
            box->show();
        }
        for (auto& edit : group->edits) {
            auto* label = new QLabel(QString::fromStdString(edit->title), this);
            label->setObjectName(QString::number(bus::CEtherCatLayout::kLabelId));
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            label->setGeometry(toQ(edit->labelRect));
            // The widths are the description's: a title longer than its label keeps its whole text here.
            label->setToolTip(QString::fromStdString(edit->title));
            label->show();
            // CreateControl registers the edit under its id, which RefreshStep, OnCommand and
            // Write use to find it.
            auto* line = qobject_cast<QLineEdit*>(CreateControl(ItemKind::Edit, static_cast<int>(edit->id)));
            line->setGeometry(toQ(edit->editRect));
            line->setAlignment(edit->align == 1   ? Qt::AlignHCenter | Qt::AlignVCenter
                               : edit->align == 2 ? Qt::AlignRight | Qt::AlignVCenter
                                                  : Qt::AlignLeft | Qt::AlignVCenter);
            line->setReadOnly(edit->LocksTyping());
            line->show();
        }
    }
    // The frame is fitted to the space the groups took. It is lowered last, so it lies beneath the
    // group boxes, which were lowered before it.
    frame->setGeometry(toQ(placed));
    frame->lower();
}

int CdlgBusEtherCAT::StartGroup(uint32_t periodMs) {
    if (!m_tesk) return -1;
    std::vector<avrcells::CellTarget> cells;
    // The cells exist only after ReadOnce; before that the list is empty.
    for (auto& [name, cell] : m_cells) cells.emplace_back(name, cell.get());
    return m_groups.Start(*m_tesk, cells, periodMs);
}

void CdlgBusEtherCAT::StopGroup(int) {
    if (m_tesk) m_groups.Stop(*m_tesk);
}

void CdlgBusEtherCAT::RefreshStep() {
    // The texts set below raise change notifications, which OnCommand must not take for typing, or
    // W and X would appear by themselves.
    m_refreshing = true;
    for (auto& group : m_layout.groups) {
        for (auto& edit : group->edits) {
            // A skipped edit keeps its last text.
            if (!edit->param || edit.get() == m_edited || edit->param->GetStatus() != kStatusValid) continue;
            const int id = static_cast<int>(edit->id);
            if (!GetItem(id)) continue;
            const std::string text = edit->ValueText(edit->param->GetValue());
            if (GetItemText(id) != text) SetItemText(id, text);
        }
    }
    m_refreshing = false;
}

bool CdlgBusEtherCAT::OnCommand(int id, int notification) {
    if (notification == ui::EN_CHANGE && id >= static_cast<int>(bus::CEtherCatLayout::kFirstEditId) &&
        id <= static_cast<int>(bus::CEtherCatLayout::kLastTypedEditId)) {
        if (m_refreshing) return true;
        // Typing in an edit makes it the edited one. If another was being edited, that one takes
        // polled values again at the next refresh, as there is a single m_edited and a single pair
        // of buttons.
        bus::PEdit* edit = m_layout.FindEdit(static_cast<unsigned>(id));
        if (!edit || edit->LocksTyping()) return true;
        m_edited = edit;
        // W and X beside the edited edit, without resizing.
        WriteButton()->move(edit->editRect.right + 1, edit->editRect.top);
        AbandonButton()->move(edit->editRect.right + 20, edit->editRect.top);
        ShowItem(IDC_WRITE, true);
        ShowItem(IDC_ABANDON, true);
        return true;
    }
    if (notification == ui::BN_CLICKED && id == IDC_WRITE) {
        Write();
        return true;
    }
    if (notification == ui::BN_CLICKED && id == IDC_ABANDON) {
        Abandon();
        return true;
    }
    return CAvrPage::OnCommand(id, notification);
}

void CdlgBusEtherCAT::Write() {
    if (!m_edited || !m_tesk) return;
    bus::PEdit& edit = *m_edited;
    const std::string text = GetItemText(static_cast<int>(edit.id));
    // GetSizeSign packs both properties into one number: the lowest bit is the sign and the rest
    // the size. A signed cell of 2 bytes gives 5, which splits into 5 >> 1 = 2 and 5 & 1 = 1.
    // Without a cell both are 0.
    const uint32_t sizeSign = edit.param ? edit.param->GetSizeSign() : 0;
    uint32_t raw = 0;
    std::string refusal;
    if (!bus::EtherCatEditValue(text, edit.title, sizeSign >> 1, (sizeSign & 1) != 0, &raw, &refusal)) {
        // The typed text stays, so that the user can mend it or press X.
        ShowPageMessage(refusal);
        return;
    }
    // A failed write shows a message but still ends the edit, so the next valid reading replaces
    // the typed text.
    if (m_tesk->WriteValue(edit.cell.c_str(), raw) != 0)
        m_tesk->ShowErrorMessage(GetSafeHwnd(), strprintf("%s write error", edit.title.c_str()), 2, "",
                                 kPageMessageCaption);
    EndEdit();
    // The typed value stays visible until the group has read the device's value.
    Cycle().SkipSteps(kSkippedAfterWrite);
    // Posted instead of dropped at once, so the focus changes after the handling of the click has
    // finished.
    PostMessage(WM_BUS_CLEAR_FOCUS);
}

// The old value is not put back here: with m_edited cleared, the next refresh step sets the edit
// to the cell's value. Without an edit in progress the call does nothing.
void CdlgBusEtherCAT::Abandon() {
    if (!m_edited) return;
    EndEdit();
    PostMessage(WM_BUS_CLEAR_FOCUS);
}

// Clearing m_edited is what lets RefreshStep write to this edit again.
void CdlgBusEtherCAT::EndEdit() {
    m_edited = nullptr;
    ShowItem(IDC_WRITE, false);
    ShowItem(IDC_ABANDON, false);
}

ui::LRESULT CdlgBusEtherCAT::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == WM_BUS_CLEAR_FOCUS) {
        DropFocus();
        return 0;
    }
    return CAvrPage::OnMessage(message, wParam, lParam);
}

void CdlgBusEtherCAT::keyPressEvent(QKeyEvent* event) {
    // Escape gives up the edit and goes no further, so the base class does not act on it. This
    // holds even when nothing is being edited.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        Abandon();
        return;
    }
    CAvrPage::keyPressEvent(event);
}

// ---- the container ------------------------------------------------------------------------------

CdlgBus::CdlgBus(CTesk* device, BusPageHooks hooks, platform::Clock& clock, QWidget* parent)
    : ui::Dialog(parent), m_tesk(device), m_hooks(std::move(hooks)), m_clock(clock) {}

CdlgBus::~CdlgBus() { StopPolling(); }

bool CdlgBus::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The information line is created before CreateBusPage, which hides it or fills it with a
    // message.
    auto* info = static_cast<QLabel*>(CreateControl(ItemKind::Static, IDC_INFO, ""));
    layout->addWidget(info);
    // The page must exist before it can join the layout; for a bus type without a page the line
    // stands alone.
    CreateBusPage();
    if (CAvrPage* page = CurrentPage()) layout->addWidget(page, 1);
    layout->addStretch(0);
    return true;
}

void CdlgBus::CreateBusPage() {
    ShowItem(IDC_INFO, false);
    if (!m_tesk) return;
    // The type is remembered, so CurrentPage keeps returning the page that was created even if the
    // device's type changes later.
    m_busType = m_tesk->m_busType;
    // The message does not replace the page, which is still created; a fixed page then disables
    // its fields when it is shown.
    if (!m_tesk->IsOffline() && !m_tesk->Description().dataElement) {
        SetItemText(IDC_INFO, kNoDescription);
        ShowItem(IDC_INFO, true);
    }
    // The page is made a child and hidden before Create, so it does not appear while it is being
    // built; OnShowWindow makes it visible.
    const auto create = [this](auto& page, auto make) {
        page = make();
        page->MakeChildOf(this);
        page->hide();
        page->Create();
    };
    switch (m_busType) {
    case bus::kBusCanFixed:
    case bus::kBusCan:
        create(m_canopen, [this] { return std::make_unique<CdlgBusCANopen>(m_tesk, m_hooks, m_clock, this); });
        // Two bus types share this page, so it is told which one applies; the RS485 and Profibus
        // pages pass 0.
        m_canopen->OnBusInit(m_busType);
        break;
    case bus::kBusMb485:
        create(m_mb485, [this] { return std::make_unique<CdlgBusMB485>(m_tesk, m_hooks, m_clock, this); });
        m_mb485->OnBusInit(0);
        break;
    case bus::kBusProfibus:
        create(m_profibus, [this] { return std::make_unique<CdlgBusProfibus>(m_tesk, m_hooks, m_clock, this); });
        m_profibus->OnBusInit(0);
        break;
    case bus::kBusEtherCat:
        // This page takes its contents from the description by itself, in OnInitDialog and
        // ReadOnce, and needs no OnBusInit.
        create(m_ethercat, [this] { return std::make_unique<CdlgBusEtherCAT>(m_tesk, m_clock, this); });
        break;
    default: break;
    }
}

// Returns null for a type without a page and before CreateBusPage has run for the type, so callers
// test the result.
CAvrPage* CdlgBus::CurrentPage() const {
    switch (m_busType) {
    case bus::kBusCanFixed:
    case bus::kBusCan: return m_canopen.get();
    case bus::kBusMb485: return m_mb485.get();
    case bus::kBusProfibus: return m_profibus.get();
    case bus::kBusEtherCat: return m_ethercat.get();
    default: return nullptr;
    }
}

void CdlgBus::StartPolling() {
    // A hidden page is not started; a fixed page starts by itself when it is shown.
    if (CAvrPage* page = CurrentPage(); page && page->isVisible()) page->StartPolling();
}

void CdlgBus::StopPolling() {
    if (CAvrPage* page = CurrentPage()) page->StopPolling();
}

void CdlgBus::OnShowWindow(bool show) {
    // Passes the container's visibility on to the page, which was hidden explicitly and so would
    // not appear along with its parent.
    if (CAvrPage* page = CurrentPage()) page->setVisible(show);
}

void CdlgBus::OnDestroy() { StopPolling(); }

ui::LRESULT CdlgBus::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    // The connection ended: the sub-page keeps its fields until the next connection builds it anew.
    if (message == platform::WM_USER + 0x96) return 1;
    return ui::Dialog::OnMessage(message, wParam, lParam);
}

}  // namespace avrsupply

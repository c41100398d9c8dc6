/*
 * Browses a device's object dictionary in a table that can be sorted and filtered, and reads or
 * writes the selected object. LoadRows fills m_rows from the device; m_order lists the indexes of
 * the rows that pass the filter, in sort order, and a list position is an index into m_order.
 * m_current is the selected position or -1, and Select, Find, Read and Write work through it.
 * FillList reorders m_order and rebuilds the table and the lookup maps, so positions held across
 * it are stale. The flags m_filling and m_rewriting keep the code's own edits from being handled
 * as typed ones.
 */
#include "app/DlgLeggiScriviVocabolario.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "app/Help.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"
#include "platform/AppFolders.h"
#include "platform/UserPrompt.h"

namespace app {

using namespace ui;
using platform::strprintf;

namespace {

// The largest domain a read or write takes, as the serial channel repeats into no larger buffer.
constexpr int kMaxDataSize = 16 << 20;
std::string DataSizeTooLarge() { return strprintf("The data size is limited to %d bytes.", kMaxDataSize); }

constexpr int kFallbackRowCount = 1000;
constexpr size_t kResultTextMax = 100;
constexpr const char* kReadError = "read error";
constexpr const char* kNoSelection = "No items were selected!\n";
// The one brand whose devices speak CAN over EtherCAT.
constexpr int32_t kCoeBrandCode = 3;

const DialogItem kItems[] = {
    {CdlgLeggiScriviVocabolario::IDC_PATH, ItemKind::Static, "", 7, 5, 500, 8, ItemNoWrap},
    {CdlgLeggiScriviVocabolario::IDC_LIST, ItemKind::Static, "", 7, 16, 500, 170},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 0, ItemKind::Static, "Name:", 7, 193, 30, 8},
    {CdlgLeggiScriviVocabolario::IDC_FILTER, ItemKind::Edit, "", 40, 191, 150, 12},
    {CdlgLeggiScriviVocabolario::IDC_RESET, ItemKind::PushButton, "Reset", 194, 190, 40, 14},
    {CdlgLeggiScriviVocabolario::IDC_APPLY, ItemKind::PushButton, "Apply", 238, 190, 40, 14},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 1, ItemKind::GroupBox, "Show address column", 290, 184, 120, 26},
    {CdlgLeggiScriviVocabolario::IDC_SHOW_MODBUS, ItemKind::CheckBox, "Modbus", 296, 197, 40, 10},
    {CdlgLeggiScriviVocabolario::IDC_SHOW_CAN, ItemKind::CheckBox, "CAN/CoE", 340, 197, 66, 10},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 2, ItemKind::GroupBox, "Object", 7, 212, 500, 68},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 3, ItemKind::Static, "Name:", 13, 229, 30, 8},
    {CdlgLeggiScriviVocabolario::IDC_NAME, ItemKind::Edit, "", 46, 227, 150, 12},
    {CdlgLeggiScriviVocabolario::IDC_CAN_LABEL, ItemKind::Static, "Can/CoE", 202, 229, 30, 8},
    {CdlgLeggiScriviVocabolario::IDC_CAN, ItemKind::Edit, "", 234, 227, 50, 12},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 4, ItemKind::Static, "Modbus", 290, 229, 28, 8},
    {CdlgLeggiScriviVocabolario::IDC_MODBUS, ItemKind::Edit, "", 320, 227, 40, 12},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 5, ItemKind::Static, "Value:", 13, 245, 30, 8},
    {CdlgLeggiScriviVocabolario::IDC_VALUE, ItemKind::Edit, "", 46, 243, 80, 12},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 6, ItemKind::Static, "Hex value:", 132, 245, 36, 8},
    {CdlgLeggiScriviVocabolario::IDC_HEX, ItemKind::Edit, "", 170, 243, 60, 12},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 7, ItemKind::Static, "File:", 13, 261, 30, 8},
    {CdlgLeggiScriviVocabolario::IDC_FILE, ItemKind::Edit, "", 46, 259, 150, 12},
    {CdlgLeggiScriviVocabolario::IDC_LABELS + 8, ItemKind::Static, "Sz:", 202, 261, 14, 8},
    {CdlgLeggiScriviVocabolario::IDC_SIZE, ItemKind::Edit, "", 218, 259, 30, 12},
    {CdlgLeggiScriviVocabolario::IDC_RESULT, ItemKind::Edit, "", 252, 259, 250, 12, ItemReadOnly},
    {CdlgLeggiScriviVocabolario::IDC_CONTINUOUS, ItemKind::CheckBox, "Continuous", 370, 228, 60, 10},
    {CdlgLeggiScriviVocabolario::IDC_PAUSE, ItemKind::CheckBox, "Pause app. reads", 370, 244, 80, 10},
    {CdlgLeggiScriviVocabolario::IDC_READ, ItemKind::DefPushButton, "&Read", 515, 16, 50, 14},
    {CdlgLeggiScriviVocabolario::IDC_WRITE, ItemKind::PushButton, "&Write", 515, 34, 50, 14},
    {CdlgLeggiScriviVocabolario::IDC_HELP_BUTTON, ItemKind::PushButton, "&Help", 515, 52, 50, 14},
    {IDCANCEL, ItemKind::PushButton, "&Close", 515, 266, 50, 14},
};
const DialogTemplate kTemplate{
    CdlgLeggiScriviVocabolario::IDD, "Object dictionary", 572, 286, "Microsoft Sans Serif", 8, true, kItems};

struct Column {
    const char* title;
    int width;
    Qt::Alignment align;
};
// Other code relies on this column order: FillList's texts follow it, ApplyColumnWidths tests
// indexes 0 to 2, OnInitDialog renames header 1, and the settings store the index as
// OrderColumnNumber.
const Column kColumns[] = {
    {"Modbus addr.", 85, Qt::AlignCenter},           {"CAN index", 65, Qt::AlignLeft | Qt::AlignVCenter},
    {"sub.", 35, Qt::AlignLeft | Qt::AlignVCenter},  {"Access", 50, Qt::AlignCenter},
    {"Name", 220, Qt::AlignLeft | Qt::AlignVCenter}, {"Description", 350, Qt::AlignLeft | Qt::AlignVCenter},
    {"Size", 30, Qt::AlignLeft | Qt::AlignVCenter},
};

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can give for bytes above 0x7F.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

}  // namespace

CdlgLeggiScriviVocabolario::CdlgLeggiScriviVocabolario(CTesk* device, bool debugMode, QWidget* parent)
    : Dialog(parent), m_pDevice(device), m_debugMode(debugMode) {
    CreateFromTemplate(kTemplate);
    m_list = new QTableWidget;
    ReplaceItem(IDC_LIST, m_list);
}

// Undoes a pause still in force; OnDestroy clears m_paused after resuming, so polling is not
// resumed twice.
CdlgLeggiScriviVocabolario::~CdlgLeggiScriviVocabolario() {
    if (m_paused && m_pDevice) m_pDevice->ResumeBackgroundPolling();
}

bool CdlgLeggiScriviVocabolario::OnInitDialog() {
    m_list->setColumnCount(static_cast<int>(std::size(kColumns)));
    QStringList headers;
    for (const Column& c : kColumns) headers << c.title;
    const bool coe = m_pDevice && m_pDevice->m_brandCode == kCoeBrandCode;
    if (coe) {
        headers[1] = "CoE index";
        SetItemText(IDC_SHOW_CAN, "CAN over EtherCAT");
        SetItemText(IDC_CAN_LABEL, "CoE");
    }
    m_list->setHorizontalHeaderLabels(headers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
    m_list->horizontalHeader()->setSectionsClickable(true);
    // Bit 0 shows the Modbus column and bit 1 the two CAN columns: 2 shows CAN alone, and 3, used
    // without a device, shows both.
    const int show = m_pDevice ? m_pDevice->Settings().ShowAddressColumn : 3;
    CheckItem(IDC_SHOW_MODBUS, (show & 1) ? BST_CHECKED : BST_UNCHECKED);
    CheckItem(IDC_SHOW_CAN, (show & 2) ? BST_CHECKED : BST_UNCHECKED);
    ApplyColumnWidths();
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
    connect(m_list, &QTableWidget::cellClicked, this, [this](int row, int) { ClickRow(row); });
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // The first click of the pair has already selected the row, so without force the fields
        // are left as they are before the read.
        Select(row, false);
        Read(false);
    });
    LoadRows();
    // A filter no typed text equals, so that the first Apply fills the list.
    m_filter.assign(1, '.');
    ApplyFilter();
    // The dictionary is read from the device's description file.
    SetItemText(IDC_PATH, m_pDevice ? m_pDevice->m_configurationFilePath : std::string());
    SetItemText(IDC_SIZE, "100");
    CheckItem(IDC_CONTINUOUS, BST_UNCHECKED);
    if (m_pDevice && m_pDevice->m_deviceKind == CTesk::kKindAvr) ShowItem(IDC_SHOW_CAN, false);
    return true;
}

void CdlgLeggiScriviVocabolario::ApplyColumnWidths() {
    const bool modbus = IsItemChecked(IDC_SHOW_MODBUS) == BST_CHECKED;
    const bool can = IsItemChecked(IDC_SHOW_CAN) == BST_CHECKED;
    for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c) {
        const bool hidden = (c == 0 && !modbus) || ((c == 1 || c == 2) && !can);
        m_list->setColumnHidden(c, hidden);
        if (!hidden) m_list->setColumnWidth(c, kColumns[c].width);
    }
}

// The device's count is just a hint for reserve; the loop ends at the first non-zero result. The
// first call passes false to start the enumeration and later ones pass true to go on. Entries for
// which DictionaryRowFromXml gives no row are left out.
void CdlgLeggiScriviVocabolario::LoadRows() {
    m_rows.clear();
    if (!m_pDevice) return;
    uint32_t count = 0;
    m_rows.reserve(m_pDevice->GetDictionaryItemCount(&count) == 0 ? count : kFallbackRowCount);
    std::string xml;
    for (bool next = false; m_pDevice->GetNextDictionaryItemXml(next, xml) == 0; next = true)
        if (auto row = DictionaryRowFromXml(xml, m_debugMode)) m_rows.push_back(std::move(*row));
}

// Lists the rows whose title contains the filter text, ignoring case, so "SPEED" finds "MaxSpeed".
// An unchanged filter returns at once and leaves list and selection alone. The object named in the
// name field is selected again if it is still listed.
void CdlgLeggiScriviVocabolario::ApplyFilter() {
    const std::string filter = Lower(GetItemText(IDC_FILTER));
    if (filter == m_filter) return;
    m_filter = filter;
    m_order.clear();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (filter.empty() || Lower(m_rows[i].title).find(filter) != std::string::npos)
            m_order.push_back(static_cast<int>(i));
    // Old positions are void in the new order. With m_current at -1 the selection below runs in
    // full although it is sent without force.
    m_current = -1;
    FillList();
    const std::string name = GetItemText(IDC_NAME);
    if (name.empty()) return;
    const int position = PositionOfTitle(name);
    if (position >= 0) {
        SendMessage(kSelectMessage, static_cast<WPARAM>(position), 0);
    } else {
        for (int id : {IDC_NAME, IDC_MODBUS, IDC_CAN, IDC_VALUE, IDC_HEX}) SetTextQuiet(id, "");
    }
}

void CdlgLeggiScriviVocabolario::FillList() {
    const int column = m_pDevice ? m_pDevice->Settings().OrderColumnNumber : 0;
    const bool ascending = m_pDevice ? m_pDevice->Settings().orderAscending : true;
    // The sort is stable, so rows that compare equal keep their earlier order. Descending order
    // tests for greater than 0 rather than negating the ascending test, since std::stable_sort
    // needs a comparison that is false for equal elements.
    std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) {
        const int order = CompareDictRows(m_rows[static_cast<size_t>(a)], m_rows[static_cast<size_t>(b)], column);
        return ascending ? order < 0 : order > 0;
    });
    m_list->setUpdatesEnabled(false);
    m_list->clearContents();
    m_list->setRowCount(static_cast<int>(m_order.size()));
    for (int position = 0; position < static_cast<int>(m_order.size()); ++position) {
        const DictListRow& r = RowAt(position);
        const std::string texts[] = {strprintf("%u", r.modbusAddress),
                                     strprintf("%04X", r.canIndex),
                                     strprintf("%02X", r.canSubIndex),
                                     r.access,
                                     r.title,
                                     r.descr,
                                     r.size};
        for (int c = 0; c < static_cast<int>(std::size(texts)); ++c) {
            auto* cell = new QTableWidgetItem(QString::fromStdString(texts[c]));
            cell->setTextAlignment(kColumns[c].align);
            // The table takes ownership of the cell, so the pointer needs no delete here.
            m_list->setItem(position, c, cell);
        }
    }
    m_list->setUpdatesEnabled(true);
    RebuildMaps();
}

// Maps what a user can type to list positions, so it has to run whenever m_order has changed. The
// CAN key is CanAddressText, the same text Select puts in the field, so Find compares like with
// like.
void CdlgLeggiScriviVocabolario::RebuildMaps() {
    m_byTitle.clear();
    m_byModbus.clear();
    m_byCan.clear();
    for (int position = 0; position < static_cast<int>(m_order.size()); ++position) {
        const DictListRow& r = RowAt(position);
        m_byTitle.emplace(r.title, position);
        m_byModbus.emplace(r.modbusAddress, position);
        m_byCan.emplace(r.CanAddressText(), position);
    }
}

int CdlgLeggiScriviVocabolario::PositionOfTitle(const std::string& title) const {
    auto it = m_byTitle.find(title);
    return it == m_byTitle.end() ? -1 : it->second;
}

// Sorting by the current column again reverses the direction, while a new column starts ascending.
// The choice is kept in the device settings, so without a device nothing happens.
void CdlgLeggiScriviVocabolario::SortBy(int column) {
    if (!m_pDevice) return;
    TeskSettings& s = m_pDevice->Settings();
    if (s.OrderColumnNumber == column) {
        s.orderAscending = !s.orderAscending;
    } else {
        s.OrderColumnNumber = column;
        s.orderAscending = true;
    }
    // The title is noted before FillList because m_current is a position in the old order;
    // afterwards it is looked up again and selected with force.
    const std::string remembered = m_current >= 0 ? RowAt(m_current).title : std::string();
    FillList();
    m_current = -1;
    if (!remembered.empty()) Select(PositionOfTitle(remembered), true);
}

void CdlgLeggiScriviVocabolario::ClickRow(int position) {
    StopContinuous();
    Select(position, true);
}

// Writes a field without setting off Find. The earlier flag is restored rather than cleared, so
// nested use stays quiet, and equal text is not written again, which leaves the cursor alone in
// the field being typed in.
void CdlgLeggiScriviVocabolario::SetTextQuiet(int id, const std::string& text) {
    const bool filling = m_filling;
    m_filling = true;
    if (GetItemText(id) != text) SetItemText(id, text);
    m_filling = filling;
}

// Makes a position current and fills the fields from its row; a position out of range changes
// nothing. Without force, a row that is already current keeps its typed or read value; with force
// the value fields are emptied even then.
void CdlgLeggiScriviVocabolario::Select(int position, bool force) {
    if (position < 0 || position >= ListedCount()) return;
    // Both are compared because Find and ApplyFilter set m_current to -1 while the table can still
    // have the row as current. This must be worked out before m_current is overwritten.
    const bool same = m_current == position && m_list->currentRow() == position;
    m_current = position;
    if (same && !force) return;
    m_list->setCurrentCell(position, 0);
    m_list->scrollToItem(m_list->item(position, 0));
    const DictListRow& r = RowAt(position);
    SetTextQuiet(IDC_NAME, r.title);
    SetTextQuiet(IDC_MODBUS, strprintf("%u", r.modbusAddress));
    SetTextQuiet(IDC_CAN, r.CanAddressText());
    // Emptying the fields would otherwise run Normalise, which makes Write the default button.
    m_rewriting = true;
    SetItemText(IDC_VALUE, "");
    SetItemText(IDC_HEX, "");
    m_rewriting = false;
    SetDefID(IDC_READ);
    const bool numeric = r.IsNumeric();
    EnableItem(IDC_VALUE, numeric);
    EnableItem(IDC_HEX, numeric);
    EnableItem(IDC_FILE, !numeric);
    EnableItem(IDC_SIZE, !numeric);
    EnableItem(IDC_RESULT, !numeric);
    if (!numeric) SetItemText(IDC_RESULT, "");
}

// Selects the row that a typed name or address belongs to; the name and the CAN address are looked
// up as typed. Without a match m_current becomes -1, so Read and Write refuse to act, while the
// other fields keep their text.
void CdlgLeggiScriviVocabolario::Find(int id) {
    const std::string text = GetItemText(id);
    int position = -1;
    if (id == IDC_NAME) {
        position = PositionOfTitle(text);
    } else if (id == IDC_CAN) {
        auto it = m_byCan.find(text);
        if (it != m_byCan.end()) position = it->second;
    } else {
        const std::string trimmed = text;
        char* end = nullptr;
        const unsigned long value = std::strtoul(trimmed.c_str(), &end, 10);
        if (!trimmed.empty() && end != trimmed.c_str()) {
            auto it = m_byModbus.find(static_cast<uint16_t>(value));
            // The range test guards the cast to 16 bits: 65536 would become 0 and find an object
            // at address 0. Text such as "12x" counts as 12, and text that does not begin with a
            // number finds nothing.
            if (it != m_byModbus.end() && value <= 0xFFFF) position = it->second;
        }
    }
    if (position < 0) {
        m_current = -1;
        return;
    }
    Select(position, false);
}

// Unticks the box along with the timer, so the two do not disagree. It may be called when no timer
// runs.
void CdlgLeggiScriviVocabolario::StopContinuous() {
    if (m_timerRunning) KillTimer(kContinuousTimer);
    m_timerRunning = false;
    CheckItem(IDC_CONTINUOUS, BST_UNCHECKED);
}

// Brings the decimal and hex fields into step after either was edited. Hex text is first turned
// into decimal, so both paths share NormaliseDictValue, which gets the byte count and sign of the
// selected object, or size 0 if none is selected.
void CdlgLeggiScriviVocabolario::Normalise(int changed) {
    std::string text = GetItemText(changed == IDC_HEX ? IDC_HEX : IDC_VALUE);
    if (changed == IDC_HEX) text = text.empty() ? std::string() : DictHexToDecimal(text);
    int size = 0;
    bool isSigned = false;
    if (m_current >= 0) {
        size = RowAt(m_current).ByteCount();
        isSigned = RowAt(m_current).IsSigned();
    }
    const NormalisedValue value = NormaliseDictValue(text, size, isSigned);
    m_rewriting = true;
    // Text is written back where it differs, and hex is compared without case, so a typed "ff" is
    // not replaced by "FF" under the cursor. m_rewriting stops these writes from calling Normalise
    // again.
    if (GetItemText(IDC_VALUE) != value.decimal) SetItemText(IDC_VALUE, value.decimal);
    if (!EqualNoCase(GetItemText(IDC_HEX), value.hex)) SetItemText(IDC_HEX, value.hex);
    m_rewriting = false;
    // After an edit the default button is Write; a completed read or write sets it back to Read.
    SetDefID(IDC_WRITE);
}

// Gates the timed reads; the Read and Write buttons do not ask it.
bool CdlgLeggiScriviVocabolario::Connected() const {
    return m_pDevice && m_pDevice->CommWindow() && !m_pDevice->IsOffline() && m_pDevice->m_identified;
}

// Reads the selected object into the fields and, for a non-numeric one, into the named file. Timed
// reads pass continuous, which keeps failures to the fields instead of opening a message box that
// would come again with the next tick.
void CdlgLeggiScriviVocabolario::Read(bool continuous) {
    auto bothValues = [this](const char* text) {
        m_rewriting = true;
        SetItemText(IDC_VALUE, text);
        SetItemText(IDC_HEX, text);
        m_rewriting = false;
    };
    if (m_current < 0 || !m_pDevice) {
        if (continuous)
            bothValues(kReadError);
        else
            platform::messageBox(kNoSelection, "Object dictionary", platform::MB_OK | platform::MB_ICONWARNING);
        return;
    }
    const DictListRow& r = RowAt(m_current);
    if (r.IsNumeric()) {
        uint32_t value = 0;
        if (m_pDevice->ReadValue(r.name.c_str(), &value) != 0) {
            bothValues(kReadError);
            if (continuous) {
                SetDefID(IDC_READ);
                return;
            }
            m_pDevice->ShowErrorMessage(GetSafeHwnd(), strprintf("%s read error", r.title.c_str()), 1);
        } else {
            const uint32_t n = static_cast<uint32_t>(r.ByteCount());
            std::string hex = strprintf("%X", value);
            // Cuts the text to the object's width, keeping the low digits: for one byte, FFFFFFFE
            // becomes FE. Shorter text is not padded, so 5 stays 5.
            if (hex.size() > 2 * n) hex = hex.substr(hex.size() - 2 * n);
            m_rewriting = true;
            SetItemText(IDC_VALUE, FormatInteger(&value, n, r.IsSigned()));
            SetItemText(IDC_HEX, hex);
            m_rewriting = false;
        }
        SetDefID(IDC_READ);
    } else {
        const int size = GetItemInt(IDC_SIZE);
        // Checked before the buffer is allocated; the upper limit is 16 << 20, or 16777216 bytes.
        if (size < 1 || size > kMaxDataSize) {
            if (continuous)
                bothValues(kReadError);
            else
                platform::messageBox(size < 1 ? std::string("invalid data size to read") : DataSizeTooLarge(),
                                     "Object dictionary", platform::MB_OK);
            return;
        }
        std::vector<char> buffer(static_cast<size_t>(size));
        const int read = m_pDevice->ReadDomain(r.name.c_str(), buffer.data(), static_cast<uint32_t>(size));
        const std::string error = m_pDevice->LastErrorText();
        // A failure can show as a negative count or as an error text, so both are tested before
        // the count is used as a length.
        if (read < 0 || !error.empty()) {
            SetItemText(IDC_RESULT, "");
            if (!continuous)
                m_pDevice->ShowErrorMessage(GetSafeHwnd(),
                                            strprintf("%s read error '%s'", r.title.c_str(), error.c_str()), 1);
        } else {
            const std::string file = GetItemText(IDC_FILE);
            // Opened after a successful read, so a failed one leaves the file untouched. During a
            // continuous read the file is rewritten with each successful tick.
            if (!file.empty()) std::ofstream(file, std::ios::binary).write(buffer.data(), read);
            const std::string bytes(buffer.data(), static_cast<size_t>(read));
            // A printable first byte is taken as a sign of text. The %s stops at the first zero
            // byte: the five bytes A, B, 0, C, D show as "5: AB".
            if (read > 0 && std::isprint(static_cast<unsigned char>(bytes[0])))
                SetItemText(IDC_RESULT, strprintf("%d: %s", read, bytes.substr(0, kResultTextMax).c_str()));
            else
                SetItemText(IDC_RESULT, strprintf("%d bytes read", read));
        }
    }
    // With the address selected, the next digits typed replace it.
    if (auto* edit = Item<QLineEdit>(IDC_MODBUS)) edit->selectAll();
}

void CdlgLeggiScriviVocabolario::Write() {
    if (m_current < 0 || !m_pDevice) {
        platform::messageBox(kNoSelection, "Object dictionary", platform::MB_OK | platform::MB_ICONWARNING);
        return;
    }
    const DictListRow& r = RowAt(m_current);
    if (r.IsNumeric()) {
        const std::string text = GetItemText(IDC_VALUE);
        const auto value = ParseDictWriteValue(text);
        if (!value) {
            // An empty or unreadable value would have been written as 0.
            platform::messageBox(strprintf("'%s' is not a number: %s not written", text.c_str(), r.title.c_str()),
                                 "Object dictionary", platform::MB_OK | platform::MB_ICONWARNING);
            return;
        }
        if (m_pDevice->WriteValue(r.name.c_str(), *value) != 0)
            m_pDevice->ShowErrorMessage(GetSafeHwnd(), strprintf("%s write error", r.title.c_str()), 1);
    } else {
        const int size = GetItemInt(IDC_SIZE);
        const std::string file = GetItemText(IDC_FILE);
        auto say = [](const char* text) { platform::messageBox(text, "Object dictionary", platform::MB_OK); };
        if (size < 1) return say("invalid data size to read");
        if (size > kMaxDataSize) return say(DataSizeTooLarge().c_str());
        if (file.empty()) return say("no file data to write");
        std::ifstream in(file, std::ios::binary);
        if (!in) return say("error opening file");
        std::vector<char> bytes(static_cast<size_t>(size));
        in.read(bytes.data(), size);
        // The size is an upper limit: with 100 in the field a 40-byte file sends 40 bytes, and a
        // 5000-byte file sends its first 100. A short file puts the stream in its fail state, so
        // the count is tested instead of the stream.
        const auto count = static_cast<uint32_t>(in.gcount());
        if (count == 0) return say("file empty or loading error");
        const int written = m_pDevice->WriteDomain(r.name.c_str(), bytes.data(), count);
        const std::string error = m_pDevice->LastErrorText();
        if (written < 0 || !error.empty()) {
            SetItemText(IDC_RESULT, "");
            m_pDevice->ShowErrorMessage(GetSafeHwnd(), strprintf("%s read error '%s'", r.title.c_str(), error.c_str()),
                                        1);
        } else {
            SetItemText(IDC_RESULT, strprintf("%d bytes written", written));
        }
    }
    // With Read as the default button, Enter reads the object back after a write.
    SetDefID(IDC_READ);
    if (auto* edit = Item<QLineEdit>(IDC_MODBUS)) edit->selectAll();
}

// The edit fields are dealt with first because they report EN_ codes; past the first switch, a
// notification that is not a click goes to the base class.
bool CdlgLeggiScriviVocabolario::OnCommand(int id, int notification) {
    switch (id) {
    case IDC_NAME:
    case IDC_CAN:
    case IDC_MODBUS:
        if (notification == EN_CHANGE && !m_filling) Find(id);
        // Leaving the field selects the row again with force, which also ends a continuous read
        // and empties the value fields.
        if (notification == EN_KILLFOCUS && m_current >= 0) ClickRow(m_current);
        return true;
    case IDC_VALUE:
    case IDC_HEX:
        if (notification == EN_CHANGE && !m_rewriting) Normalise(id);
        return true;
    default: break;
    }
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    switch (id) {
    case IDC_APPLY: ApplyFilter(); return true;
    case IDC_RESET:
        SetItemText(IDC_FILTER, "");
        ApplyFilter();
        return true;
    case IDC_READ: Read(false); return true;
    case IDC_WRITE: Write(); return true;
    case IDC_SHOW_MODBUS:
    case IDC_SHOW_CAN:
        if (m_pDevice)
            m_pDevice->Settings().ShowAddressColumn = (IsItemChecked(IDC_SHOW_MODBUS) == BST_CHECKED ? 1 : 0) |
                                                      (IsItemChecked(IDC_SHOW_CAN) == BST_CHECKED ? 2 : 0);
        ApplyColumnWidths();
        return true;
    case IDC_CONTINUOUS:
        // Without a selection no timer starts, and StopContinuous unticks the box again.
        if (IsItemChecked(IDC_CONTINUOUS) == BST_CHECKED && m_current >= 0) {
            m_timerRunning = SetTimer(kContinuousTimer, kContinuousMs);
        } else {
            StopContinuous();
        }
        return true;
    case IDC_PAUSE:
        if (!m_pDevice) return true;
        // m_paused pairs the calls: polling is paused once and resumed once, however often the box
        // reports a click.
        if (IsItemChecked(IDC_PAUSE) == BST_CHECKED && !m_paused) {
            m_pDevice->PauseBackgroundPolling();
            m_paused = true;
        } else if (IsItemChecked(IDC_PAUSE) != BST_CHECKED && m_paused) {
            m_pDevice->ResumeBackgroundPolling();
            m_paused = false;
        }
        return true;
    case IDC_HELP_BUTTON:
        if (m_pDevice) OpenHelpTopic(DictionaryHelpTopic(m_pDevice->m_deviceKind, m_pDevice->m_supply));
        return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

// The timer runs on while the device is disconnected, and the reads resume with the connection.
void CdlgLeggiScriviVocabolario::OnTimer(uintptr_t timerId) {
    if (timerId == kContinuousTimer && Connected()) Read(true);
}

void CdlgLeggiScriviVocabolario::OnShowWindow(bool show) {
    if (show) SetFocusItem(IDC_MODBUS);
}

// Selects a row on request: wParam is the list position, and an lParam of 1 means force. Select
// discards positions out of range.
LRESULT CdlgLeggiScriviVocabolario::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kSelectMessage) {
        Select(static_cast<int>(wParam), lParam == 1);
        return 0;
    }
    return Dialog::OnMessage(message, wParam, lParam);
}

void CdlgLeggiScriviVocabolario::OnCancel() {
    StopContinuous();
    DestroyWindow();
}

// After OnCancel the second StopContinuous finds no timer left to kill. Clearing m_paused tells
// the destructor that polling has been resumed already.
void CdlgLeggiScriviVocabolario::OnDestroy() {
    StopContinuous();
    if (m_paused && m_pDevice) m_pDevice->ResumeBackgroundPolling();
    m_paused = false;
}

}  // namespace app

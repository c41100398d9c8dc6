/*
 * Shows a device's alarms in a grid and lets the user choose the options of each, which are held
 * as bit fields in one word per alarm. OnInitDialog builds the rows from the device description.
 * ReadOnce or a polling group fetches the words, RefreshStep turns their fields into option texts,
 * and WriteValues packs the chosen texts back into words. The methods meet in m_rows, whose
 * entries know their grid row, and in m_options, which links field values to texts.
 */
#include "avrsupply/AvrErrors.h"

#include <QHeaderView>
#include <QVBoxLayout>
#include <cstdio>

#include "device/files/ParamRowSet.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace avrsupply {

namespace {
constexpr int kTypeWidth = 42, kOptionWidth = 70;
constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;
}  // namespace

CPP_AvrErrors::CPP_AvrErrors(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrPage(window, device, clock, true, parent) {}

// Polling ends while this class's members are still alive; they are gone by the time the base
// destructor runs.
CPP_AvrErrors::~CPP_AvrErrors() { StopPolling(); }

bool CPP_AvrErrors::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    m_grid = new ui::CGridCtrl(this);
    RegisterItem(IDC_GRID, m_grid);
    m_grid->AttachNotify(this, IDC_GRID);
    layout->addWidget(m_grid);
    // Without a device there is no description, and both loaders below are handed null.
    const CXmlNode* root = m_tesk ? m_tesk->Description().dataElement : nullptr;
    m_options = avrfault::LoadOptionLists(root ? root->FindChild("Extra\\AlarmSettings") : nullptr);
    if (m_options.dropped > 0)
        std::fprintf(stderr, "AVR alarm settings: %d options with a value above 7 left out\n", m_options.dropped);

    m_grid->SetColumnCount(6);
    m_grid->SetFixedRowCount(1);
    m_grid->SetRowCount(1);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    const std::string headings[6] = {"",
                                     "Alarm",
                                     "Type",
                                     m_options.lists[avrfault::kDynEnable].title,
                                     m_options.lists[avrfault::kRetRestore].title,
                                     m_options.lists[avrfault::kReactionType].title};
    for (int c = 0; c < 6; ++c) {
        m_grid->SetItemText(0, c, headings[c]);
        m_grid->SetItemState(0, c, ui::GVIS_READONLY);
        if (c >= kColumnType) m_grid->SetItemFormat(0, c, kCentred);
    }
    // The setup cell's name stays in the grid as a column of width 0 that is also hidden.
    m_grid->SetColumnWidth(kColumnSetup, 0);
    m_grid->setColumnHidden(kColumnSetup, true);
    m_grid->SetColumnWidth(kColumnType, kTypeWidth);
    for (int c = 3; c < 6; ++c) m_grid->SetColumnWidth(c, kOptionWidth);
    m_grid->horizontalHeader()->setSectionResizeMode(kColumnAlarm, QHeaderView::Stretch);
    // Rows come last because AddFaultRow needs the loaded option lists and the six columns.
    for (const avrfault::FaultRow& fault : avrfault::LoadFaultRows(root ? root->FindChild("ERRORLIST") : nullptr))
        AddFaultRow(fault);
    return true;
}

void CPP_AvrErrors::AddFaultRow(const avrfault::FaultRow& fault) {
    auto row = std::make_unique<_ParamDiag>();
    row->name = fault.setupCell;
    // Grid row 0 holds the headings, so the first alarm, added while m_rows is empty, gets row 1.
    // The entry joins m_rows at the end of this method, so the size counts earlier alarms only.
    row->gridRow = static_cast<int>(m_rows.size()) + 1;
    const int r = row->gridRow;
    m_grid->SetRowCount(r + 1);
    const std::string texts[3] = {fault.setupCell, fault.title, fault.type};
    for (int c = 0; c < 3; ++c) {
        m_grid->SetItemText(r, c, texts[c]);
        m_grid->SetItemState(r, c, ui::GVIS_READONLY);
    }
    m_grid->SetItemFormat(r, kColumnType, kCentred);
    for (int f = 0; f < avrfault::kFieldCount; ++f) {
        const avrfault::OptionList& list = m_options.lists[f];
        const int c = kFieldColumn[f];
        // A list that offers no choice becomes fixed, read-only text. RefreshStep skips the same
        // lists, so this text stays.
        if (!list.Choosable()) {
            m_grid->SetItemText(r, c, list.FirstText());
            m_grid->SetItemState(r, c, ui::GVIS_READONLY);
            m_grid->SetItemFormat(r, c, kCentred);
            continue;
        }
        std::vector<std::string> options;
        for (const auto& option : list.ordered) options.push_back(option.second);
        m_grid->SetCellType(r, c, ui::GridCellType::Combo);
        m_grid->SetCellOptions(r, c, options);
    }
    m_rows.push_back(std::move(row));
}

void CPP_AvrErrors::OnSize(int, int) {}

void CPP_AvrErrors::ReadOnce() {
    if (m_tesk) avrcells::ReadOnce(*m_tesk, avrcells::RowCells(m_rows));
}

// Gives -1 when there is no device or no alarm to poll.
int CPP_AvrErrors::StartGroup(uint32_t periodMs) {
    if (!m_tesk || m_rows.empty()) return -1;
    return m_groups.Start(*m_tesk, avrcells::RowCells(m_rows), periodMs);
}

// The group number is not used, because m_groups stops what it started itself.
void CPP_AvrErrors::StopGroup(int group) {
    (void)group;
    if (m_tesk) m_groups.Stop(*m_tesk);
}

// Copies the last read words into the grid. Texts that already match are not set again, and the
// view is repainted once at the end if something changed.
void CPP_AvrErrors::RefreshStep() {
    if (!m_grid) return;
    bool changed = false;
    for (const auto& row : m_rows) {
        if (!row->cell.IsValid()) continue;
        const uint32_t word = row->cell.GetValue();
        for (int f = 0; f < avrfault::kFieldCount; ++f) {
            const avrfault::OptionList& list = m_options.lists[f];
            if (!list.Choosable()) continue;
            const auto it = list.texts.find(avrfault::FieldValue(word, f));
            // A field value without a text in the list leaves the cell as it was.
            if (it == list.texts.end() || m_grid->GetItemText(row->gridRow, kFieldColumn[f]) == it->second) continue;
            m_grid->SetItemText(row->gridRow, kFieldColumn[f], it->second);
            changed = true;
        }
    }
    if (changed) m_grid->viewport()->update();
}

ui::LRESULT CPP_AvrErrors::OnNotify(ui::NotifyHeader& header, bool& handled) {
    handled = true;
    if (header.idFrom != IDC_GRID || header.code != ui::GVN_ENDLABELEDIT) return 1;
    // The cast holds only after the check above, as other notifications need not carry a grid
    // structure.
    const auto& nm = reinterpret_cast<ui::NM_GRIDVIEW&>(header);
    for (int f = 0; f < avrfault::kFieldCount; ++f)
        if (nm.iColumn == kFieldColumn[f] && !m_options.lists[f].ordered.empty()) BeginEdit(true);
    return 1;
}

// Builds each new word from the last one read plus the texts in the grid, so a word depends on an
// earlier successful read. The device is unlocked before the first write.
void CPP_AvrErrors::WriteValues() {
    if (!m_tesk) return;
    m_tesk->UnlockDevice();
    std::vector<std::pair<std::string, uint32_t>> words;
    for (const auto& row : m_rows) {
        // A word never read is not known: writing it would clear the device's own bits.
        if (!row->cell.IsValid()) continue;
        std::string texts[avrfault::kFieldCount];
        for (int f = 0; f < avrfault::kFieldCount; ++f) texts[f] = m_grid->GetItemText(row->gridRow, kFieldColumn[f]);
        words.emplace_back(row->name, avrfault::ApplyTexts(row->cell.GetValue(), m_options, texts));
    }
    if (!words.empty()) {
        // The results come in the order of words, which is how an error finds its name and value.
        const std::vector<int> results = avrcells::WriteOnce(*m_tesk, words);
        for (size_t i = 0; i < words.size(); ++i)
            if (results[i] != 0) ReportWriteError(results[i], words[i].second, words[i].first);
    }
    // Reached even if no word was known and nothing was sent, so the write is always closed by
    // EndWrite once a device is present.
    if (m_window) m_window->SetModified();
    EndWrite();
}

}  // namespace avrsupply

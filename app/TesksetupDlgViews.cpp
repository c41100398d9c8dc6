// The status panel's analog views and its four shown variables: what the user picks, types and writes.
#include <QGroupBox>
#include <mutex>

#include "app/TesksetupDlg.h"
#include "app/TesksetupDlgControls.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace app {

using namespace ui;
using namespace panel;

// ---------------------------------------------------------------------------------------------
// Shown variables

void CTesksetupDlg::SetShownVariable(int view, const std::string& title) {
    auto& variables = m_tesk.Parameters().variables;
    // The group stands still while its items change; the GroupExecute at the end starts it again.
    // A group of -1 means there is none, and then only the indexes and settings are updated.
    if (m_fastGroup != -1) m_tesk.StopGroup(m_fastGroup);
    const int old = m_shownIndex[view];
    // A variable in m_sharedCells has no item of its own in the fast group, so there is nothing to
    // release for it.
    if (old >= 0 && !m_sharedCells.count(old)) {
        bool elsewhere = false;
        // Views showing the same variable share one group item. If views 0 and 2 both show index
        // 7, changing view 0 must leave the item in place for view 2.
        for (int v = 0; v < kShownVariables; ++v)
            if (v != view && m_shownIndex[v] == old) elsewhere = true;
        if (!elsewhere && m_variableItems.count(old)) {
            if (m_fastGroup != -1) m_tesk.RemoveGroupItem(m_fastGroup, m_variableItems[old]);
            m_variableItems.erase(old);
        }
    }
    // Stays -1 when no title matches; the view then shows no variable and an empty name is saved.
    int index = -1;
    for (size_t i = 0; i < variables.size(); ++i)
        if (variables[i]->title == title) {
            index = static_cast<int>(i);
            break;
        }
    m_shownIndex[view] = index;
    // An index found in either map already has its source, so a second view picking it adds
    // nothing.
    if (index >= 0 && !m_sharedCells.count(index) && !m_variableItems.count(index)) {
        Cvariables& variable = *variables[index];
        std::vector<std::string> shared;
        const int kind = m_tesk.m_deviceKind;
        if (kind == CTesk::kKindSupply) {
            // A variable named in the list for this device kind takes the cell that Cell() gives
            // for the name instead of a new item in the fast group. For a programmable unit the
            // list stays empty, so its variables go to the group.
            shared = {"vout_adc_eff", "i_hv_media", "i_rms", "brake_duty_cycle", "timer_ripristino_fault"};
            if (m_twoChannels) shared.insert(shared.end(), {"i_hv_media_1", "i_rms_1", "i_hv_media_2", "i_rms_2"});
        } else if (kind == CTesk::kKindAvr) {
            shared = {"VoutRmsFilt", "Fout", "IeccAltnRms", "VauxFilt"};
        } else if (kind != CTesk::kKindProgrammableUnit) {
            shared = {"VelocityUnit",   m_tesk.m_statusWordCellName, "ActualPosition",
                      "ActualVelocity", DigitalInputCell(),          "DigitalOutputStatus"};
        }
        bool found = false;
        for (const std::string& name : shared)
            if (name == variable.name) {
                m_sharedCells[index] = Cell(name);
                found = true;
            }
        if (!found && m_fastGroup != -1) {
            const int item = m_tesk.AddCyclicItem(m_fastGroup, variable.name.c_str(), &variable.cell, 0);
            // Only a positive item number is kept. After a failed add the index is in neither map,
            // so the next selection of that variable tries again.
            if (item > 0) m_variableItems[index] = item;
        }
    }
    // The name is saved, not the title or index, because SelectShownVariable looks a saved choice
    // up by name.
    m_tesk.Settings().variables[view] = index >= 0 ? variables[index]->name : std::string();
    if (m_fastGroup != -1 && m_tesk.Api()) m_tesk.Api()->GroupExecute(m_fastGroup, true, kFastGroupMs);
}

// Brings combo and view to the variable with this name. The combo lists titles, so the name is
// first turned into a title and then into a row. An empty name picks row 0 and clears the view; a
// name or title that is not found leaves both as they were.
void CTesksetupDlg::SelectShownVariable(int view, const std::string& name) {
    const int combo = kVariableCombos[view];
    if (name.empty()) {
        SetCurSel(combo, 0);
        SetShownVariable(view, "");
        return;
    }
    for (const auto& variable : m_tesk.Parameters().variables) {
        if (variable->name != name) continue;
        for (int i = 0; i < GetCount(combo); ++i)
            if (GetLBText(combo, i) == variable->title) {
                SetCurSel(combo, i);
                SetShownVariable(view, variable->title);
                return;
            }
    }
}

void CTesksetupDlg::RestoreShownVariables() {
    // A copy, because SetShownVariable overwrites the settings entry of each view while this loop
    // is still reading the saved names.
    const std::array<std::string, 4> saved = m_tesk.Settings().variables;
    for (int v = 0; v < kShownVariables; ++v) SelectShownVariable(v, saved[v]);
}

// ---------------------------------------------------------------------------------------------
// Analog views

void CTesksetupDlg::BuildAnalogViews() {
    // Destroys the old views, so the edit pointer and the logged set, which hold plain pointers to
    // them, are emptied too. A new view at a reused address would otherwise count as already
    // logged.
    m_analogViews.clear();
    m_editView = nullptr;
    m_unusableLogged.clear();
    for (int v = 0; v < kAnalogViews; ++v)
        for (int id : {kAnalog[v].caption, kAnalog[v].edit, kAnalog[v].progress, kAnalog[v].unit}) ShowItem(id, false);
    for (const auto& listPtr : m_tesk.Parameters().ioLists) {
        Cio_List& list = *listPtr;
        // A skipped list takes no slot: with types 0, 1, 1 the second list fills slot 0. The two
        // breaks below end the whole build instead.
        if (list.type == 0) continue;
        if (m_analogViews.size() == kAnalogViews) break;
        if (list.elements.empty()) break;
        const Cio_ListElement& function = *list.elements.front();
        bool isSigned = false, writable = false;
        uint32_t size = 4;
        // Nonzero means the cell's description was not obtained; the view then treats the cell as
        // four bytes, unsigned.
        if (m_tesk.GetCellInfo(list.vocabularyName.c_str(), &isSigned, &size, &writable) != 0) {
            size = 4;
            isSigned = false;
        }
        auto view = std::make_unique<AnalogView>();
        const int v = static_cast<int>(m_analogViews.size());
        view->cell = list.vocabularyName;
        view->readOnly = list.direction == 0;
        view->edit = kAnalog[v].edit;
        view->progress = kAnalog[v].progress;
        // Points into the parameter list's own element, so the views must be rebuilt before those
        // lists are replaced.
        view->entryCell = &list.cell;
        view->scale = MakeAnalogScale(function.deviceMin, function.deviceMax, function.displayText,
                                      function.displayFactor, size, isSigned);
        SetText(kAnalog[v].caption, list.title);
        SetText(kAnalog[v].unit, function.unitText);
        for (int id : {kAnalog[v].caption, kAnalog[v].edit, kAnalog[v].progress, kAnalog[v].unit}) ShowItem(id, true);
        SetProgressRange(view->progress, static_cast<int>(view->scale.rawMin), static_cast<int>(view->scale.rawMax));
        if (!view->scale.usable) {
            // No box per refresh: the view is switched off and the reason logged once per connection.
            EnableItem(view->edit, false);
            EnableItem(view->progress, false);
            // insert().second is true only when the view was not in the set yet.
            if (m_unusableLogged.insert(view.get()).second && m_tesk.Owner())
                m_tesk.Owner()->OutputLine(
                    "Status", strprintf("Analog view \"%s\" disabled: its scale divides by zero", list.title.c_str()));
        } else {
            EnableItem(view->edit, true);
            EnableItem(view->progress, true);
        }
        m_analogViews.push_back(std::move(view));
    }
    if (auto* group = findChild<QGroupBox*>("analogGroup")) group->setVisible(!m_analogViews.empty());
}

void CTesksetupDlg::WriteAnalogValue(AnalogView* view) {
    if (!view || view->readOnly) return;
    const std::string text = GetItemText(view->edit);
    const std::optional<uint32_t> raw = AnalogRawFromText(text, view->scale);
    // A number outside the scale is still written, at the nearest raw limit: 150 typed on a view
    // ending at 100 writes rawMax. The device lock is held from fetching the window until the
    // write returns.
    if (raw) {
        std::lock_guard lock(m_tesk.Lock());
        // A failed write stays as the device object's last error.
        if (CTesksWnd* window = m_tesk.CommWindow()) window->WriteCell(view->cell.c_str(), *raw);
    } else if (view->entryCell && view->entryCell->IsValid()) {
        // Text that gives no raw value writes nothing; the edit goes back to the cell's current
        // value.
        SetItemText(view->edit, FormatAnalogValue(view->entryCell->GetValue(), view->scale));
    }
    // Moves the focus out of the edit after a write and after refused text alike.
    SetFocusItem(kAnalog[0].caption);
}

void CTesksetupDlg::HandleEnter() {
    // Only the view in edit has the focus, so Enter writes it.
    if (m_editView) {
        // Posted, so the write runs when the message is handled, after this key press is done. The
        // parameter carries the view's address.
        PostMessage(WM_WRITE_ANALOG, reinterpret_cast<WPARAM>(m_editView));
        return;
    }
}

}  // namespace app

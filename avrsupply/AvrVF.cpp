/*
 * Shows the V/F parameter rows together with a curve drawn from eight of them and the state of the
 * parameter set. The base page handles the grid; each refresh step then copies the point rows into
 * m_points, updates the curve and turns the state number into text. Writing is in two stages: the
 * rows first, then 0 into the state cell.
 */
#include "avrsupply/AvrVF.h"

#include <cstring>

#include "device/tesk/Tesk.h"
#include "xml/XmlDocument.h"

namespace avrsupply {

namespace {

// The hidden group box is never shown; OnInitDialog takes its geometry as the place for the curve.
const ui::DialogItem kVfItems[] = {
    {CPP_AvrVF::IDC_CURVE_AREA, ui::ItemKind::GroupBox, "", 4, 4, 195, 98, ui::ItemHidden},
    {CPP_AvrVF::IDC_STATE_LABEL, ui::ItemKind::Static, "Status:", 199, 78, 60, 8},
    {CPP_AvrVF::IDC_STATE, ui::ItemKind::Edit, "", 201, 89, 93, 12, ui::ItemReadOnly},
};
const ui::DialogTemplate kVfTemplate = {CPP_AvrVF::IDD, "", 299, 222, "MS Shell Dlg", 8, false, kVfItems};
const QRect kGridRect(4, 105, 291, 113);  // dialog units

}  // namespace

CPP_AvrVF::CPP_AvrVF(IAvrSetupWindow* window, CTesk* device, platform::Clock& clock, QWidget* parent)
    : CAvrParamPage(window, device, clock, {IDD, "Extra\\VF", IDC_VF_GRID, -1, false, WriteRule::DictionaryRight, true},
                    parent) {}

void CPP_AvrVF::BuildPage() {
    CreateFromTemplate(kVfTemplate);
    // A template makes a window: the page stays a child, sized by the tab control.
    setWindowFlags(Qt::Widget);
    // Lifts the size limits, so that the tab control can give the page any rectangle.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_grid->setGeometry(MapDialogRect(kGridRect));
}

bool CPP_AvrVF::OnInitDialog() {
    CAvrParamPage::OnInitDialog();
    if (m_tesk && m_tesk->Description().dataElement) {
        // The description may name the state cell and give texts for its values. Without this node
        // the default cell name stays and states appear as numbers. If two entries have the same
        // value, the later text wins.
        if (const CXmlNode* states = m_tesk->Description().dataElement->FindChild("Extra\\Enums\\VFStates")) {
            m_stateName = states->GetAttribute("name", "UnderFreqParUpDate");
            for (int i = 0; i < states->GetChildCount(); ++i) {
                const CXmlNode* el = states->GetChild(i);
                if (el && el->IsElement() && el->GetName() == "El")
                    m_stateTexts[static_cast<int>(el->GetAttributeLong("Value", 0))] = el->GetAttribute("Text");
            }
        }
    }
    m_curve = new widgets::CVFGraph(this);
    m_curve->Create(this, GetItem(IDC_CURVE_AREA)->geometry());
    RegisterItem(IDC_CURVE, m_curve);
    m_resizer.AddItem(m_grid, widgets::CDlgItemResizer::kLeft | widgets::CDlgItemResizer::kRight |
                                  widgets::CDlgItemResizer::kTop | widgets::CDlgItemResizer::kBottom);
    return true;
}

void CPP_AvrVF::OnSize(int width, int height) {
    m_resizer.Resize(this);
    CAvrParamPage::OnSize(width, height);
}

void CPP_AvrVF::RefreshStep() {
    CAvrParamPage::RefreshStep();
    if (!m_grid) return;
    // A row without a valid value leaves its point alone, so the curve keeps the last value read,
    // or the initial one.
    for (const auto& row : m_rows) {
        if (!row->cell.IsValid()) continue;
        for (int p = 0; p < 8; ++p)
            if (row->name == kPointCells[p]) m_points[p] = static_cast<int>(row->cell.GetValue());
    }
    UpdateCurve();
    if (m_state.IsValid()) {
        const int value = static_cast<int>(RowRawNumber(m_state.GetValue(), m_state.GetSize(), m_state.IsSigned()));
        const auto it = m_stateTexts.find(value);
        // A state without a text is shown as its number, for example "3".
        const std::string text = it != m_stateTexts.end() ? it->second : std::to_string(value);
        if (GetItemText(IDC_STATE) != text) SetItemText(IDC_STATE, text);
    }
}

// The pointers follow the order of kPointCells, F0 to F3 and then V0 to V3, so index 5 is V1 in
// both. The curve is repainted only if a point changed.
void CPP_AvrVF::UpdateCurve() {
    if (!m_curve) return;
    int* curve[8] = {&m_curve->F0, &m_curve->F1, &m_curve->F2, &m_curve->F3,
                     &m_curve->V0, &m_curve->V1, &m_curve->V2, &m_curve->V3};
    bool changed = false;
    for (int p = 0; p < 8; ++p) {
        if (*curve[p] == m_points[p]) continue;
        *curve[p] = m_points[p];
        changed = true;
    }
    if (changed) m_curve->update();
}

// The 0 goes into the state cell only if no row failed, so the device is not told to take a partly
// written set. Refresh steps are skipped only when that last write succeeded too.
void CPP_AvrVF::WriteValues() {
    if (!m_tesk) return;
    m_tesk->UnlockDevice();
    const int failures = WriteAndReport(RowsToWrite(nullptr));
    if (m_window) m_window->SetModified();
    bool taken = false;
    if (failures == 0) {
        taken = m_tesk->WriteValue(m_stateName.c_str(), 0) == 0;
        if (!taken) m_tesk->ShowErrorMessage(GetSafeHwnd(), "Invalid data", 1, "", kPageMessageCaption);
    }
    EndWrite(taken ? CAvrPageCycle::kStepsSkippedAfterWrite : 0);
}

}  // namespace avrsupply

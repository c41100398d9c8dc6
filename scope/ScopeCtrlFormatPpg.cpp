/*
 * Edits the tick-label format and the time flag of one axis at a time, the axis chosen in the
 * first combo. A type picks the template list, a template fills the format field, and the field's
 * change notification stores the text in the model. The time flag is derived from the type shown,
 * so after a change of type the templates have to be filled again to keep both in step.
 */
#include "scope/ScopeCtrlFormatPpg.h"

#include <QVBoxLayout>

namespace {

// kAxis has to stay 216, because BottomAxis() in the class reads the combo by that number.
enum : int { kType = 210, kAxis = 216, kFormat = 218, kTemplates = 221, kDefault = 222 };

struct Template {
    const char* name;
    const char* format;
};
constexpr Template kNumber[] = {{".", "%g"}, {".#", "%.1f"}, {".##", "%.2f"}, {".###", "%.3f"}, {".####", "%.4f"}};
constexpr Template kExponential[] = {{"e", "%.e"},       {".#e", "%.1e"},   {".##e", "%.2e"}, {".###e", "%.3e"},
                                     {".####e", "%.4e"}, {"E", "%.E"},      {".#E", "%.1E"},  {".##E", "%.2E"},
                                     {".###E", "%.3E"},  {".####E", "%.4E"}};
// In a printf format %% prints one percent sign, so 12.5 under "%.1f %%" reads 12.5 %.
constexpr Template kSymbolic[] = {{"V", "%g V"},     {"A", "%g A"},      {"Hz", "%g Hz"},     {"g", "%g g"},
                                  {"Deg", "%g Deg"}, {". %", "%g %%"},   {".# %", "%.1f %%"}, {".## %", "%.2f %%"},
                                  {"$ .", "$ %g"},   {"$ .#", "$ %.1f"}, {"$ .##", "$ %.2f"}};
constexpr Template kDate[] = {{"ddd/mmm/yyy", "%d %a/%B/%Y"},
                              {"dd/mm/yy", "%d/%b/%Y"},
                              {"d/m/y", "%d/%m/%Y"},
                              {"m/y", "%b/%Y"},
                              {"d/m", "%d/%B"}};
constexpr Template kTime[] = {{"h:m:s", "%H:%M:%S"}, {"hh:m", "%H %p/%M"}, {"h:m", "%H:%M"}, {"m:s", "%M:%S"}};

// The cases follow the order of the type combo; 0 (Number) and -1 for no selection both fall to
// the number templates.
std::span<const Template> templatesOf(int type) {
    switch (type) {
    case 1: return kExponential;
    case 2: return kSymbolic;
    case 3: return kDate;
    case 4: return kTime;
    default: return kNumber;
    }
}

}  // namespace

CScopeCtrlFormatPpg::CScopeCtrlFormatPpg(CScopeCtrl& ctrl, QWidget* parent) : CScopeCtrlPage(ctrl, parent) {
    auto* grid = new QGridLayout(this);
    Field(grid, 0, 0, "&Axis:", ui::ItemKind::ComboBox, kAxis);
    Field(grid, 1, 0, "&Type:", ui::ItemKind::ComboBox, kType);
    Field(grid, 2, 0, "&Templates:", ui::ItemKind::ListBox, kTemplates);
    Field(grid, 3, 0, "&Format:", ui::ItemKind::Edit, kFormat);
    grid->addWidget(CreateControl(ui::ItemKind::PushButton, kDefault, "&Default"), 4, 1, Qt::AlignLeft);
    grid->setRowStretch(2, 1);
}

std::string& CScopeCtrlFormatPpg::AxisFormat() { return BottomAxis() ? M().FormatAxisBottom : M().FormatAxisLeft; }

bool CScopeCtrlFormatPpg::OnInitDialog() {
    AddCombo(kAxis, {"Bottom", "Left"});
    AddCombo(kType, {"Number", "Exponential", "Symbolic", "Date", "Time"});
    SetCurSel(kAxis, 0);
    SetCurSel(kType, 0);
    ShowAxisFormat();
    return true;
}

// The type has to be set before FillTemplates(), which writes the type shown back into this axis's
// flag; a type left from the other axis would overwrite it. A flag of 1 shows type 3, which gives
// 1 again, so switching axes edits nothing.
void CScopeCtrlFormatPpg::ShowAxisFormat() {
    SetFieldText(kFormat, AxisFormat());
    SetCurSel(kType, (BottomAxis() ? M().XTime : M().YTime) ? 3 : 0);
    FillTemplates();
}

void CScopeCtrlFormatPpg::SetAxisTime(int time) {
    int& flag = BottomAxis() ? M().XTime : M().YTime;
    // The flag follows the type shown; only a real change counts as an edit of the control.
    if (flag == time) return;
    flag = time;
    M().Changed();
}

void CScopeCtrlFormatPpg::FillTemplates() {
    const int type = GetCurSel(kType);
    SetAxisTime(type == 3 || type == 4 ? 1 : 0);
    ResetContent(kTemplates);
    for (const Template& t : templatesOf(type)) AddString(kTemplates, t.name);
}

bool CScopeCtrlFormatPpg::OnCommand(int id, int notification) {
    if (id == kFormat && notification == ui::EN_CHANGE) {
        if (m_loading) return true;
        AxisFormat() = GetItemText(kFormat);
        M().Changed();
        return true;
    }
    if (notification == ui::CBN_CLOSEUP && id == kAxis) {
        ShowAxisFormat();
        return true;
    }
    if (notification == ui::CBN_CLOSEUP && id == kType) {
        FillTemplates();
        return true;
    }
    if (id == kTemplates && notification == ui::LBN_SELCHANGE) {
        const auto list = templatesOf(GetCurSel(kType));
        const int caret = GetCurSel(kTemplates);
        // Written without the loading guard, so the new text counts as an edit and the EN_CHANGE
        // branch above stores it.
        if (caret >= 0 && caret < static_cast<int>(list.size()))
            SetItemText(kFormat, list[static_cast<size_t>(caret)].format);
        return true;
    }
    if (id == kDefault && notification == ui::BN_CLICKED) {
        SetItemText(kFormat, "%g");
        SetCurSel(kType, 0);
        ShowAxisFormat();
        return true;
    }
    return CScopeCtrlPage::OnCommand(id, notification);
}

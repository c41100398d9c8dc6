/*
 * Holds two modal-style dialogs that load their controls in OnInitDialog and write results back
 * only on confirmation. The options dialog reads the autoscale mode from the device settings and
 * the anchor from the plot model, and OnOK writes both back, the anchor to the first four
 * elements. The description dialog works on a string of its caller, whose content on opening
 * decides between typing a text and just showing one.
 */
#include "scope/dlgOscOptions.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "device/tesk/Tesk.h"
#include "scope/ScopeCtrl.h"

CdlgOscDisplayOptions::CdlgOscDisplayOptions(CTesk& device, CScopeCtrl& ctrl, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_ctrl(ctrl) {
    setWindowTitle(QStringLiteral("Oscilloscope options"));
    auto* layout = new QVBoxLayout(this);
    auto* autoscale = new QGroupBox(QStringLiteral("Autoscale settings:"), this);
    auto* a = new QVBoxLayout(autoscale);
    a->addWidget(CreateControl(ui::ItemKind::RadioButton, kCommonZero, "Common zero"));
    a->addWidget(CreateControl(ui::ItemKind::RadioButton, kAbsoluteZero, "Absolute zero"));
    auto* anchor = new QGroupBox(QStringLiteral("Channels scale anchor settings:"), this);
    auto* b = new QVBoxLayout(anchor);
    b->addWidget(CreateControl(ui::ItemKind::RadioButton, kOnMedium, "On medium value"));
    b->addWidget(CreateControl(ui::ItemKind::RadioButton, kOnZero, "On zero value"));
    b->addWidget(CreateControl(ui::ItemKind::RadioButton, kOffsetFixed, "Offset fixed"));
    layout->addWidget(autoscale);
    layout->addWidget(anchor);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CreateControl(ui::ItemKind::DefPushButton, ui::IDOK, "OK"));
    buttons->addWidget(CreateControl(ui::ItemKind::PushButton, ui::IDCANCEL, "Cancel"));
    layout->addLayout(buttons);
    // Two separate groups, so that a choice of anchor does not clear the autoscale choice.
    SetRadioGroup({kCommonZero, kAbsoluteZero});
    SetRadioGroup({kOnMedium, kOnZero, kOffsetFixed});
}

bool CdlgOscDisplayOptions::OnInitDialog() {
    CheckRadioButton(kCommonZero, kAbsoluteZero, m_device.Settings().AutoscaleMode ? kAbsoluteZero : kCommonZero);
    const int anchor = m_ctrl.Model().ElementAnchor;
    // The anchor is the offset from the first radio, so 1 checks 722. Another value leaves all
    // three unchecked, which OnOK reads as no choice.
    if (anchor >= 0 && anchor <= 2) CheckRadioButton(kOnMedium, kOffsetFixed, kOnMedium + anchor);
    return true;
}

bool CdlgOscDisplayOptions::OnCommand(int id, int notification) {
    if (ui::Dialog::OnCommand(id, notification)) return true;
    // The base class goes first, and the hook gets what it declined. The hook is tested because
    // calling an empty std::function throws.
    return unhandledCommand && unhandledCommand(id, notification);
}

void CdlgOscDisplayOptions::OnOK() {
    int anchor = -1;
    for (const int id : {kOnMedium, kOnZero, kOffsetFixed})
        if (IsItemChecked(id)) anchor = id - kOnMedium;
    // No anchor chosen (the plot's was none of the three): the elements keep theirs.
    if (anchor >= 0) {
        CScopeCtrlModel& m = m_ctrl.Model();
        // Goes by position in the list and stops after four, so a fifth element such as a memory
        // copy keeps its anchor. Each element is selected before the model's own ElementAnchor is
        // set, and the last one visited stays selected.
        for (size_t i = 0; i < m.Elements.size() && i < 4; ++i) {
            m.SelectElementAt(static_cast<int>(i));
            m.ElementAnchor = anchor;
            m.Elements[i]->Anchor = anchor;
        }
        m.Changed();
        m_ctrl.InvalidatePlot();
    }
    // Stores just 0 or 1: a setting of 7 is shown as Absolute zero on opening and becomes 1 here.
    m_device.Settings().AutoscaleMode = IsItemChecked(kAbsoluteZero) ? 1 : 0;
    EndDialog(ui::IDOK);
}

// The caption is copied, but the description stays a reference, so the caller's string must
// outlive the dialog.
CdlgOscSaveInfo::CdlgOscSaveInfo(const std::string& caption, std::string& description, QWidget* parent)
    : ui::Dialog(parent), m_caption(caption), m_description(description) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        CreateControl(ui::ItemKind::Static, kHint, "Optional: enter a short description,\r\n or leave the text blank"));
    QWidget* edit = CreateControl(ui::ItemKind::Edit, kDescription, "", ui::ItemMultiLine);
    edit->setMinimumSize(280, 80);
    layout->addWidget(edit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CreateControl(ui::ItemKind::DefPushButton, kOk, "Ok"));
    layout->addLayout(buttons);
}

bool CdlgOscSaveInfo::OnInitDialog() {
    setWindowTitle(QString::fromStdString(m_caption));
    // A text that is already there is shown read-only with a changed hint; an empty one leaves the
    // field open for typing.
    if (!m_description.empty()) {
        SetItemText(kHint, "Press OK to continue");
        if (auto* e = Item<QPlainTextEdit>(kDescription)) e->setReadOnly(true);
        SetItemText(kDescription, m_description);
    }
    return true;
}

bool CdlgOscSaveInfo::OnCommand(int id, int notification) {
    if (id == kOk && notification == ui::BN_CLICKED) {
        // The text must be fetched before the dialog ends. This is the one place that writes the
        // caller's string, and the result code is 0, not IDOK.
        m_description = GetItemText(kDescription);
        EndDialog(0);
        return true;
    }
    return ui::Dialog::OnCommand(id, notification);
}

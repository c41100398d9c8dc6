/*
 * Edits the annotations of the scope's model from a dialog page, applying a change as soon as a
 * control reports it. The page displays the model's Anno fields, which stand for the current
 * annotation, so LoadAnnotationProperties has to run before LoadAnnotation copies them into the
 * controls. Edits travel the other way, through OnCommand and, for the two colours, OnMessage;
 * they write the annotation and its Anno field together and then call m.Changed(). While m_loading
 * is non-zero, text changes are taken as the page's own writes and ignored.
 */
#include "scope/ScopeCtrlAnnoPpg.h"

#include <cstdlib>

#include "platform/StrPrintf.h"

namespace {
// Control ids, handed out in the constructor and received again as id in OnCommand. Their meaning
// is local to the page: 210 is the text colour here but the line type on the Cursors page.
enum : int {
    kVisible = 203,
    kX = 204,
    kY = 205,
    kAdd = 206,
    kDelete = 207,
    kTextColour = 210,
    kBackColour = 211,
    kOrientation = 216,
    kCaption = 217,
    kAnnotations = 218,
};
}  // namespace

CScopeCtrlAnnoPpg::CScopeCtrlAnnoPpg(CScopeCtrl& ctrl, QWidget* parent) : CScopeCtrlPage(ctrl, parent) {
    auto* grid = new QGridLayout(this);
    Field(grid, 0, 0, "&Annotations:", ui::ItemKind::ListBox, kAnnotations);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(CreateControl(ui::ItemKind::PushButton, kAdd, "&Add Annotation"));
    buttons->addWidget(CreateControl(ui::ItemKind::PushButton, kDelete, "&Delete Annotation"));
    buttons->addStretch(1);
    grid->addLayout(buttons, 0, 2);
    Field(grid, 1, 0, "&Caption:", ui::ItemKind::Edit, kCaption);
    Field(grid, 2, 0, "&X Coordinate:", ui::ItemKind::Edit, kX);
    Field(grid, 3, 0, "&Y Coordinate:", ui::ItemKind::Edit, kY);
    auto* colours = new QHBoxLayout;
    auto* text = new ui::CColourPicker(this);
    auto* back = new ui::CColourPicker(this);
    text->setFixedWidth(60);
    back->setFixedWidth(60);
    // These pickers are built directly and not by CreateControl, so they are registered under
    // their ids for PickerColour and SetPickerColour to use.
    RegisterItem(kTextColour, text);
    RegisterItem(kBackColour, back);
    const auto label = [this](const char* caption, QWidget* buddy) {
        auto* l = new QLabel(QString::fromUtf8(caption), this);
        l->setBuddy(buddy);
        return l;
    };
    colours->addWidget(label("&Text", text));
    colours->addWidget(text);
    colours->addWidget(label("&BkG", back));
    colours->addWidget(back);
    colours->addStretch(1);
    grid->addWidget(label("&Colors:", text), 4, 0);
    grid->addLayout(colours, 4, 1);
    Field(grid, 5, 0, "&Orientation:", ui::ItemKind::ComboBox, kOrientation);
    grid->addWidget(CreateControl(ui::ItemKind::CheckBox, kVisible, "&Visble:"), 6, 1);
    GetItem(kAnnotations)->setMaximumHeight(90);
    grid->setRowStretch(7, 1);
}

bool CScopeCtrlAnnoPpg::OnInitDialog() {
    AddCombo(kOrientation, {"Horizontal", "Vertical"});
    CScopeCtrlModel& m = M();
    if (!m.Annotations.empty()) {
        ResetContent(kAnnotations);
        for (size_t i = 0; i < m.Annotations.size(); ++i) AddString(kAnnotations, strprintf("Annotation-%zu", i));
        // The page opens on the newest annotation: with three of them, last is 2.
        const int last = static_cast<int>(m.Annotations.size()) - 1;
        m.LoadAnnotationProperties(last);
        SetCurSel(kAnnotations, last);
    }
    LoadAnnotation();
    return true;
}

void CScopeCtrlAnnoPpg::LoadAnnotation() {
    CScopeCtrlModel& m = M();
    // This is a counter, so loads may nest. Without it the text written here could return through
    // EN_CHANGE: an x of 0.12345678 is shown as 0.123457, and that rounded value would replace the
    // exact one.
    ++m_loading;
    SetItemText(kCaption, m.AnnoCaption);
    SetItemText(kX, strprintf("%f", m.AnnoX));
    SetItemText(kY, strprintf("%f", m.AnnoY));
    SetPickerColour(kTextColour, m.AnnoColor);
    SetPickerColour(kBackColour, m.AnnoBkColor);
    SetCurSel(kOrientation, m.AnnoHorizontal ? 0 : 1);
    CheckItem(kVisible, m.AnnoVisible ? 1 : 0);
    // With no annotations left this still has to run, since it is what greys the Delete button.
    EnableItem(kDelete, !m.Annotations.empty());
    --m_loading;
}

ui::LRESULT CScopeCtrlAnnoPpg::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    CScopeCtrlModel& m = M();
    CGraphAnnotation* a = m.GetCurrentAnnotation();
    if (message == ui::CPN_SELENDOK || message == ui::CPN_CLOSEUP) {
        if (!a) return 0;
        // The message code alone decides which colour is read; wParam and lParam are not
        // consulted.
        if (message == ui::CPN_SELENDOK)
            m.AnnoColor = a->Color = PickerColour(kTextColour);
        else
            m.AnnoBkColor = a->BkColor = PickerColour(kBackColour);
        m.Changed();
        return 0;
    }
    return CScopeCtrlPage::OnMessage(message, wParam, lParam);
}

bool CScopeCtrlAnnoPpg::OnCommand(int id, int notification) {
    CScopeCtrlModel& m = M();
    // Null when there is no current annotation, hence the checks below. A pointer into
    // m.Annotations would not survive a push_back or erase, so the Add and Delete branches leave
    // it alone.
    CGraphAnnotation* a = m.GetCurrentAnnotation();
    if (notification == ui::EN_CHANGE) {
        if (m_loading || !a) return true;
        // Text with no leading number reads as 0 through atof, so a coordinate is 0 while just "-"
        // has been typed.
        if (id == kCaption)
            m.AnnoCaption = a->Caption = GetItemText(kCaption);
        else if (id == kX)
            m.AnnoX = a->x = std::atof(GetItemText(kX).c_str());
        else if (id == kY)
            m.AnnoY = a->y = std::atof(GetItemText(kY).c_str());
        m.Changed();
        return true;
    }
    if (notification == ui::LBN_SELCHANGE && id == kAnnotations) {
        m.LoadAnnotationProperties(GetCurSel(kAnnotations));
        LoadAnnotation();
        return true;
    }
    if (notification == ui::CBN_CLOSEUP && id == kOrientation) {
        if (!a) return true;
        m.AnnoHorizontal = a->Horizontal = GetCurSel(kOrientation) == 0 ? 1 : 0;
        m.Changed();
        return true;
    }
    if (notification != ui::BN_CLICKED) return CScopeCtrlPage::OnCommand(id, notification);
    switch (id) {
    case kAdd: {
        CGraphAnnotation added;
        // The caption is made before the push_back, so the old size is the new index: with two
        // annotations present it is "Annotation-2", and AnnoIndex becomes 2 as well.
        added.Caption = strprintf("Annotation-%zu", m.Annotations.size());
        added.Color = 0xFFFFFF;
        added.BkColor = 0x787878;
        m.Annotations.push_back(added);
        m.AnnoCount = static_cast<short>(m.Annotations.size());
        m.AnnoIndex = static_cast<short>(m.AnnoCount - 1);
        m.Changed();
        AddString(kAnnotations, strprintf("Annotation-%d", m.AnnoIndex));
        SetCurSel(kAnnotations, m.AnnoIndex);
        m.LoadAnnotationProperties(m.AnnoIndex);
        LoadAnnotation();
        return true;
    }
    case kDelete: {
        const int i = GetCurSel(kAnnotations);
        if (i >= 0 && i < static_cast<int>(m.Annotations.size())) {
            m.Annotations.erase(m.Annotations.begin() + i);
            m.AnnoCount = static_cast<short>(m.Annotations.size());
            --m.AnnoIndex;
            m.Changed();
            DeleteString(kAnnotations, i);
        }
        // Whichever row was deleted, the selection moves to the last one. When the list is now
        // empty, last is -1, which clears the selection and skips the load from the model.
        const int last = GetCount(kAnnotations) - 1;
        SetCurSel(kAnnotations, last);
        if (last >= 0) m.LoadAnnotationProperties(last);
        LoadAnnotation();
        return true;
    }
    case kVisible:
        if (!a) return true;
        m.AnnoVisible = a->Visible = IsItemChecked(kVisible) ? 1 : 0;
        m.Changed();
        return true;
    default: return CScopeCtrlPage::OnCommand(id, notification);
    }
}

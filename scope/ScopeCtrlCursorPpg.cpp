/*
 * Edits the cursors of the scope's model from a dialog page, with changes taking effect at once.
 * LoadCursorProperties makes a cursor current and fills the model's Cursor fields, and LoadCursor
 * then shows those fields in the controls, so the two are called in that order. In the other
 * direction OnCommand and OnMessage write the Cursor field and the cursor itself, except for
 * positions, which go through ApplyCursorX and ApplyCursorY. The element combo depends on the
 * cursors' links and is filled on opening or when the first cursor is added.
 */
#include "scope/ScopeCtrlCursorPpg.h"

#include <cstdlib>

#include "platform/StrPrintf.h"

namespace {
enum : int {
    kVisible = 203,
    kX = 204,
    kY = 205,
    kAdd = 206,
    kDelete = 207,
    kLinetype = 210,
    kColour = 211,
    kStyle = 213,
    kSnap = 214,
    kCursors = 215,
    kElement = 216,
};
}  // namespace

CScopeCtrlCursorPpg::CScopeCtrlCursorPpg(CScopeCtrl& ctrl, QWidget* parent) : CScopeCtrlPage(ctrl, parent) {
    auto* grid = new QGridLayout(this);
    Field(grid, 0, 0, "&Cursors:", ui::ItemKind::ListBox, kCursors);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(CreateControl(ui::ItemKind::PushButton, kAdd, "&Add Cursor"));
    buttons->addWidget(CreateControl(ui::ItemKind::PushButton, kDelete, "&Delete Cursor"));
    buttons->addStretch(1);
    grid->addLayout(buttons, 0, 2);
    Field(grid, 1, 0, "&Crosshair style:", ui::ItemKind::ComboBox, kStyle);
    Field(grid, 2, 0, "&X Coordinate:", ui::ItemKind::Edit, kX);
    Field(grid, 3, 0, "&Y Coordinate:", ui::ItemKind::Edit, kY);
    Field(grid, 4, 0, "Y &Linked to elem.:", ui::ItemKind::ComboBox, kElement);
    Field(grid, 5, 0, "&Snap mode:", ui::ItemKind::ComboBox, kSnap);
    Picker(grid, 6, 0, "&Color:", kColour);
    grid->addWidget(CreateControl(ui::ItemKind::CheckBox, kVisible, "&Visble:"), 7, 1);
    Field(grid, 8, 0, "&Line type:", ui::ItemKind::ComboBox, kLinetype);
    GetItem(kCursors)->setMaximumHeight(90);
}

bool CScopeCtrlCursorPpg::OnInitDialog() {
    // The row number is stored directly as the cursor's style, and likewise for the snap mode and
    // line type below. Reordering or inserting rows would change what existing values mean.
    AddCombo(kStyle, {"Crosshair X & Y", "X hairline", "Y hairline", ""});
    AddCombo(kSnap, {"Fixed", "Floating", "Snap on element"});
    AddCombo(kLinetype, {"Solid", "Dashed", "Doted", "Dash-Doted", "Dash-Dot-Doted", "None", "XY Step", "YX Step",
                         "Bars", "Stick"});
    CScopeCtrlModel& m = M();
    // With no cursors the element combo stays empty here; kAdd relies on that to know that it
    // still has to be filled.
    if (!m.Cursors.empty()) {
        ResetContent(kCursors);
        for (size_t i = 0; i < m.Cursors.size(); ++i) AddString(kCursors, m.Cursors[i].Name);
        m.LoadCursorProperties(0);
        SetCurSel(kCursors, 0);
        FillElements();
    }
    LoadCursor();
    return true;
}

// Row 0 is "None", so the element at position p stands in row p + 1.
void CScopeCtrlCursorPpg::FillElements() {
    ResetContent(kElement);
    AddString(kElement, "None");
    for (const auto& e : M().Elements) AddString(kElement, e->Name);
}

void CScopeCtrlCursorPpg::LoadCursor() {
    CScopeCtrlModel& m = M();
    ++m_loading;
    SetItemText(kX, strprintf("%f", m.CursorX));
    SetItemText(kY, strprintf("%f", m.CursorY));
    // The colour is shown from the cursor itself: CursorColor is saved with the settings, and merely
    // looking at a cursor must not change them.
    const CGraphCursor* c = m.GetCurrentCursor();
    SetPickerColour(kColour, c ? c->Color : m.CursorColor);
    SetCurSel(kStyle, m.CursorStyle);
    SetCurSel(kSnap, m.CursorMode);
    // The cursor holds an element id; the combo lists the elements by position.
    const int position = m.CursorElement >= 0 ? m.FindElement(m.CursorElement) : -1;
    // A cursor linked to the element at position 2 selects row 3; one without a link has position
    // -1 and selects row 0, "None".
    SetCurSel(kElement, position + 1);
    SetCurSel(kLinetype, m.CursorLinetype);
    CheckItem(kVisible, m.CursorVisible ? 1 : 0);
    // Delete needs both a cursor and one that may be deleted, so it has to be set again whenever
    // the current cursor changes.
    EnableItem(kDelete, !m.Cursors.empty() && m.CursorDeletable);
    --m_loading;
}

ui::LRESULT CScopeCtrlCursorPpg::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    CScopeCtrlModel& m = M();
    if (message == ui::CPN_SELENDOK) {
        if (CGraphCursor* c = m.GetCurrentCursor()) {
            m.CursorColor = c->Color = PickerColour(kColour);
            m.Changed();
        }
        return 0;
    }
    return CScopeCtrlPage::OnMessage(message, wParam, lParam);
}

bool CScopeCtrlCursorPpg::OnCommand(int id, int notification) {
    CScopeCtrlModel& m = M();
    CGraphCursor* c = m.GetCurrentCursor();
    if (notification == ui::EN_CHANGE) {
        // Positions written by the page with six decimals are no edits of the cursor.
        if (m_loading || !c) return true;
        // The Apply calls take no argument, so the new coordinate has to be in the model's field
        // before they run.
        if (id == kX) {
            m.CursorX = std::atof(GetItemText(kX).c_str());
            m.ApplyCursorX();
        } else if (id == kY) {
            m.CursorY = std::atof(GetItemText(kY).c_str());
            m.ApplyCursorY();
        }
        return true;
    }
    if (notification == ui::LBN_SELCHANGE && id == kCursors) {
        m.LoadCursorProperties(GetCurSel(kCursors));
        LoadCursor();
        return true;
    }
    if (notification == ui::CBN_CLOSEUP) {
        // The line type is handled ahead of the null check: it is kept in the model even when
        // there is no cursor to receive it.
        if (id == kLinetype) {
            m.CursorLinetype = GetCurSel(kLinetype);
            if (c) c->Linetype = m.CursorLinetype;
            m.Changed();
            return true;
        }
        if (!c) return true;
        if (id == kStyle) {
            m.CursorStyle = static_cast<short>(GetCurSel(kStyle));
            c->Style = m.CursorStyle;
        } else if (id == kSnap) {
            m.CursorMode = static_cast<short>(GetCurSel(kSnap));
            c->Mode = m.CursorMode;
            // Row 2 is "Snap on element". The cursor jumps at once to the point nearest its
            // present position; p is looked up a single time, before x changes, so both
            // coordinates belong to the same point. LoadCursor then shows the new position.
            if (m.CursorMode == 2 && !m.Elements.empty()) {
                const CElementPoint p = m.NearestPoint(m.CursorX, m.CursorY);
                m.CursorX = p.x;
                m.ApplyCursorX();
                m.CursorY = p.y;
                m.ApplyCursorY();
                LoadCursor();
            }
        } else if (id == kElement) {
            // Undoes the "None" offset: row 3 gives position 2, and that element's ID is stored.
            // Row 0 and no selection give a negative position and store -1, for no link. Storing
            // the ID keeps the link independent of the element's place in the list.
            const int position = GetCurSel(kElement) - 1;
            m.CursorElement = position >= 0 && position < static_cast<int>(m.Elements.size())
                                  ? m.Elements[static_cast<size_t>(position)]->ID
                                  : -1;
            c->Element = m.CursorElement;
        } else {
            return true;
        }
        m.Modified = 1;
        m_ctrl.InvalidatePlot();
        return true;
    }
    if (notification != ui::BN_CLICKED) return CScopeCtrlPage::OnCommand(id, notification);
    switch (id) {
    case kAdd:
        m.AddCursor();
        // An empty combo means that the page was opened without cursors. Once filled it holds at
        // least "None", so later additions do not fill it again.
        if (GetCount(kElement) == 0) FillElements();
        // This relies on AddCursor leaving CursorIndex at the new cursor: the index names the row,
        // selects it and picks the properties to load.
        AddString(kCursors, strprintf("Cursor-%d", m.CursorIndex));
        SetCurSel(kCursors, m.CursorIndex);
        m.LoadCursorProperties(m.CursorIndex);
        LoadCursor();
        return true;
    case kDelete: {
        const int i = GetCurSel(kCursors);
        if (i >= 0 && i < static_cast<int>(m.Cursors.size())) {
            m.Cursors.erase(m.Cursors.begin() + i);
            m.CursorCount = static_cast<short>(m.Cursors.size());
            --m.CursorIndex;
            m.Changed();
            DeleteString(kCursors, i);
        }
        // The selection goes to the last row, whichever one was deleted: removing row 0 of three
        // leaves two rows and selects row 1. If no row remains, last is -1 and the load from the
        // model is skipped, but LoadCursor still runs to disable Delete.
        const int last = GetCount(kCursors) - 1;
        SetCurSel(kCursors, last);
        if (last >= 0) m.LoadCursorProperties(last);
        LoadCursor();
        return true;
    }
    case kVisible:
        if (!c) return true;
        m.CursorVisible = c->Visible = IsItemChecked(kVisible) ? 1 : 0;
        m.Modified = 1;
        m_ctrl.InvalidatePlot();
        return true;
    default: return CScopeCtrlPage::OnCommand(id, notification);
    }
}

/*
 * Shows, places and reads out two X and two Y cursors on the plot. A checkbox click sets the
 * cursor's visibility and selects it in the track-mode combo, a cursor-moved message refreshes the
 * readout, and the write button moves the cursors to the typed values. The model works on one
 * current cursor, so methods that visit several save CursorIndex and restore it at the end. The Y
 * reference combo binds both Y cursors to a channel, whose variable supplies the unit and the
 * decimals.
 */
#include "scope/dlgOscCursors.h"

#include <QLineEdit>
#include <cstdlib>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace {
// The cursors' places in the plot, as the scope window creates them.
enum : int { kTriggerCursor = 0, kCursorX1 = 1, kCursorX2 = 2, kCursorY1 = 3, kCursorY2 = 4 };
}  // namespace

CdlgOscCursors::CdlgOscCursors(CTesk& device, CScopeCtrl& ctrl, QWidget* parent)
    : CScopeCtrlPage(ctrl, parent), m_device(device) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    struct Row {
        int box, edit, unit;
        const char *label, *unitText;
    };
    const Row rows[] = {{kX1, kX1Value, 547, "X1", "ms"},      {kX2, kX2Value, 548, "X2", "ms"},
                        {0, kXDiff, 549, "X2 - X1", "ms"},     {kY1, kY1Value, kUnit1, "Y1", "Amp."},
                        {kY2, kY2Value, kUnit2, "Y2", "Amp."}, {0, kYDiff, kUnitDiff, "Y2 -Y1", "Amp."}};
    int r = 0;
    for (const Row& row : rows) {
        // A row with box 0 has a plain label in place of a checkbox: these are the two
        // differences, which are computed and so made read-only below.
        if (row.box)
            grid->addWidget(CreateControl(ui::ItemKind::CheckBox, row.box, row.label), r, 0);
        else
            grid->addWidget(new QLabel(QString::fromLatin1(row.label), this), r, 0);
        QWidget* edit = CreateControl(ui::ItemKind::Edit, row.edit);
        edit->setMaximumWidth(110);
        grid->addWidget(edit, r, 1);
        QWidget* unit = CreateControl(ui::ItemKind::Static, row.unit, row.unitText, ui::ItemNoWrap);
        unit->setMinimumWidth(unit->fontMetrics().horizontalAdvance(QString::fromUtf8("rad/s\xC2\xB2")));
        grid->addWidget(unit, r, 2);
        ++r;
    }
    if (auto* e = Item<QLineEdit>(kXDiff)) e->setReadOnly(true);
    if (auto* e = Item<QLineEdit>(kYDiff)) e->setReadOnly(true);
    grid->addWidget(new QLabel(QStringLiteral("Track mode:"), this), 0, 3);
    grid->addWidget(CreateControl(ui::ItemKind::ComboBox, kTrackMode), 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Y cursor reference:"), this), 3, 3);
    grid->addWidget(CreateControl(ui::ItemKind::ComboBox, kYReference), 4, 3);
    grid->addWidget(CreateControl(ui::ItemKind::PushButton, kWriteCursors, "Write cursors"), 5, 3);
    grid->setColumnStretch(4, 1);
}

bool CdlgOscCursors::OnInitDialog() {
    // The order is fixed by OnSelectTrackMode(): 0 to 5 go to the model as its track mode, 6 to 10
    // pick a cursor from a table there. OnShowCursor() also selects entries by number.
    AddCombo(kTrackMode, {"None", "Track", "Zoom", "Pan XY", "Pan X", "Pan Y", "Cursor X1", "Cursor X2", "Trigger",
                          "Cursor Y1", "Cursor Y2"});
    SetCurSel(kTrackMode, 1);
    EnableItem(kYReference, false);
    return true;
}

// The result is null for an index the model has no cursor for, so callers test it. It points into
// the model's list and must not be kept past a change to that list.
CGraphCursor* CdlgOscCursors::Cursor(int index) {
    auto& cursors = M().Cursors;
    return index >= 0 && static_cast<size_t>(index) < cursors.size() ? &cursors[static_cast<size_t>(index)] : nullptr;
}

void CdlgOscCursors::MakeCurrent(int index) { M().LoadCursorProperties(index); }

bool CdlgOscCursors::OnCommand(int id, int notification) {
    if (notification == ui::CBN_SELCHANGE && id == kTrackMode) {
        OnSelectTrackMode();
        return true;
    }
    if (notification == ui::CBN_SELCHANGE && id == kYReference) {
        OnSelectYReference();
        return true;
    }
    if (notification == ui::BN_CLICKED) {
        switch (id) {
        case kX1:
        case kX2:
        case kY1:
        case kY2: OnShowCursor(id); return true;
        case kWriteCursors: OnWriteCursors(); return true;
        default: break;
        }
    }
    return CScopeCtrlPage::OnCommand(id, notification);
}

ui::LRESULT CdlgOscCursors::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == kCursorMovedMessage) {
        UpdateReadout();
        return 1;
    }
    return CScopeCtrlPage::OnMessage(message, wParam, lParam);
}

void CdlgOscCursors::OnSelectTrackMode() {
    const int index = GetCurSel(kTrackMode);
    if (index < 0 || index > 10) return;
    CScopeCtrlModel& m = M();
    if (index <= 5) {
        m.SetTrackMode(index);
        for (const int c : {kTriggerCursor, kCursorX1, kCursorX2})
            if (CGraphCursor* cursor = Cursor(c)) cursor->Mode = 0;
        MakeCurrent(kCursorX2);
    } else {
        static constexpr int kFloating[] = {kCursorX1, kCursorX2, kTriggerCursor, kCursorY1, kCursorY2};
        // Entry 8, Trigger, gives 8 - 6 = 2 and so kTriggerCursor, which is 0; the table is needed
        // because the combo lists the trigger after the X cursors while it comes first in the
        // model.
        const int c = kFloating[index - 6];
        m.SetTrackMode(0);
        if (CGraphCursor* cursor = Cursor(c)) cursor->Mode = 1;
        MakeCurrent(c);
    }
    m.Changed();
}

// Fills the value fields from the cursors; a field whose box is unchecked or whose cursor is
// missing is emptied. X is held in seconds and shown in milliseconds, so 0.0125 reads 12.500000.
void CdlgOscCursors::UpdateReadout() {
    const int remembered = M().CursorIndex;
    auto x = [this](int box, int c, int edit, double* value) {
        const CGraphCursor* cursor = Cursor(c);
        if (IsItemChecked(box) && cursor) {
            MakeCurrent(c);
            *value = cursor->x;
            SetFieldText(edit, strprintf("%f", cursor->x * 1000));
            return true;
        }
        SetFieldText(edit, "");
        return false;
    };
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    const bool hasX1 = x(kX1, kCursorX1, kX1Value, &x1), hasX2 = x(kX2, kCursorX2, kX2Value, &x2);
    SetFieldText(kXDiff, hasX1 && hasX2 ? strprintf("%f", (x2 - x1) * 1000) : std::string());
    auto y = [this](int box, int c, int edit, double* value) {
        const CGraphCursor* cursor = Cursor(c);
        if (IsItemChecked(box) && cursor) {
            MakeCurrent(c);
            *value = cursor->y;
            SetFieldText(edit, strprintf("%.*f", m_yDecimals, cursor->y));
            return true;
        }
        SetFieldText(edit, "");
        return false;
    };
    const bool hasY1 = y(kY1, kCursorY1, kY1Value, &y1), hasY2 = y(kY2, kCursorY2, kY2Value, &y2);
    // The difference is taken from the unrounded values, so it can differ from what the fields
    // suggest: with two decimals 1.004 and 2.006 read 1.00 and 2.01, but the difference reads
    // 1.00.
    SetFieldText(kYDiff, hasY1 && hasY2 ? strprintf("%.*f", m_yDecimals, y2 - y1) : std::string());
    MakeCurrent(remembered);
}

void CdlgOscCursors::OnShowCursor(int box) {
    const int remembered = M().CursorIndex;
    int cursor = kCursorX1, entry = 6;
    switch (box) {
    case kX2: cursor = kCursorX2, entry = 7; break;
    case kY1: cursor = kCursorY1, entry = 9; break;
    case kY2: cursor = kCursorY2, entry = 10; break;
    default: break;
    }
    // The reference stays enabled while either Y box is checked. Enabling also binds both Y
    // cursors to the selected channel, so a cursor is bound before it is made visible below.
    if (box == kY1 || box == kY2) {
        if (IsItemChecked(kY1) || IsItemChecked(kY2))
            EnableYReference(true);
        else
            EnableItem(kYReference, false);
    }
    if (CGraphCursor* c = Cursor(cursor)) {
        c->Visible = IsItemChecked(box) ? 1 : 0;
        M().Changed();
        Control().InvalidatePlot();
    }
    UpdateReadout();
    MakeCurrent(remembered);
    SetCurSel(kTrackMode, entry);
    OnSelectTrackMode();
}

void CdlgOscCursors::EnableYReference(bool enable) {
    if (enable) {
        const int selected = GetCurSel(kYReference);
        // The item data holds the channel number, which differs from the row when channels without
        // a title are left out: with titles on channels 0 and 2 only, row 1 carries 2. With
        // nothing selected the channel is -1.
        const int channel = selected >= 0 ? static_cast<int>(GetItemData(kYReference, selected)) : -1;
        for (const int c : {kCursorY1, kCursorY2})
            if (CGraphCursor* cursor = Cursor(c)) cursor->Element = channel;
    }
    EnableItem(kYReference, enable);
}

void CdlgOscCursors::OnSelectYReference() {
    // The labels come first because UpdateUnitLabels() also sets m_yDecimals, which the readout
    // below formats with.
    UpdateUnitLabels();
    const int selected = GetCurSel(kYReference);
    const int channel = selected >= 0 ? static_cast<int>(GetItemData(kYReference, selected)) : -1;
    for (const int c : {kCursorY1, kCursorY2})
        if (CGraphCursor* cursor = Cursor(c)) cursor->Element = channel;
    if (IsItemChecked(kY1) || IsItemChecked(kY2)) UpdateReadout();
    // Applies the selected mode again; its Changed() call also covers the new Element values, for
    // which this method makes no call of its own.
    OnSelectTrackMode();
}

void CdlgOscCursors::UpdateUnitLabels() {
    const osc_vars& vars = m_device.Oscilloscope();
    const int selected = GetCurSel(kYReference);
    const std::string title = selected >= 0 ? GetLBText(kYReference, selected) : std::string();
    // The variable is found by its title; without a selection or a match the unit is empty and Y
    // values show no decimals.
    const int index = title.empty() ? -1 : vars.FindVariable(title);
    std::string unit;
    m_yDecimals = 0;
    if (index >= 0) {
        const ComboChannelsTypes& v = vars.channelVars[static_cast<size_t>(index)];
        unit = m_device.Units().GetUnitName(v.ua);
        m_yDecimals = v.NumDec;
    }
    for (const int id : {kUnit1, kUnit2, kUnitDiff}) SetItemText(id, unit);
}

void CdlgOscCursors::FillYReference() {
    // The old choice is remembered by title before the list is emptied, since a row number may
    // mean another channel after refilling.
    const int selected = GetCurSel(kYReference);
    const std::string text = selected >= 0 ? GetLBText(kYReference, selected) : std::string();
    const int channel = selected >= 0 ? static_cast<int>(GetItemData(kYReference, selected)) : -1;
    ResetContent(kYReference);
    const osc_vars& vars = m_device.Oscilloscope();
    for (int c = 0; c < osc_vars::kChannels; ++c) {
        if (vars.channelTitle[static_cast<size_t>(c)].empty()) continue;
        const int at = AddString(kYReference, vars.channelTitle[static_cast<size_t>(c)]);
        SetItemData(kYReference, at, c);
    }
    int found = -1;
    for (int i = 0; i < GetCount(kYReference) && !text.empty(); ++i)
        if (GetLBText(kYReference, i) == text) found = i;
    if (found >= 0) {
        SetCurSel(kYReference, found);
        if (found == channel) return;
    } else {
        // When the old title is gone, the first entry takes over, or none if the list is empty.
        SetCurSel(kYReference, GetCount(kYReference) > 0 ? 0 : -1);
    }
    OnSelectYReference();
}

// Moves the checked cursors to the typed values. X fields are in milliseconds and are divided by
// 1000, so 12.5 becomes 0.0125; Y values are taken as typed. Text without a leading number counts
// as 0.
void CdlgOscCursors::OnWriteCursors() {
    const int remembered = M().CursorIndex;
    CScopeCtrlModel& m = M();
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    auto place = [&](int box, int c, int edit, bool isX, double* value) {
        if (!IsItemChecked(box) || !Cursor(c)) return false;
        // ApplyCursorX() and ApplyCursorY() take no index, so the cursor has to be made current
        // before its value is set.
        MakeCurrent(c);
        *value = std::atof(GetItemText(edit).c_str()) / (isX ? 1000.0 : 1.0);
        if (isX) {
            m.CursorX = *value;
            m.ApplyCursorX();
        } else {
            m.CursorY = *value;
            m.ApplyCursorY();
        }
        return true;
    };
    const bool hasX1 = place(kX1, kCursorX1, kX1Value, true, &x1), hasX2 = place(kX2, kCursorX2, kX2Value, true, &x2);
    SetFieldText(kXDiff, hasX1 && hasX2 ? strprintf("%f", (x2 - x1) * 1000) : std::string());
    const bool hasY1 = place(kY1, kCursorY1, kY1Value, false, &y1), hasY2 = place(kY2, kCursorY2, kY2Value, false, &y2);
    SetFieldText(kYDiff, hasY1 && hasY2 ? strprintf("%f", y2 - y1) : std::string());
    MakeCurrent(remembered);
    Control().InvalidatePlot();
}

void CdlgOscCursors::CloseCursors() {
    const int remembered = M().CursorIndex;
    for (const int box : {kX1, kX2, kY1, kY2}) CheckItem(box, 0);
    // The trigger cursor is not in this list and keeps its visibility.
    for (const int c : {kCursorX1, kCursorX2, kCursorY1, kCursorY2})
        if (CGraphCursor* cursor = Cursor(c)) cursor->Visible = 0;
    MakeCurrent(remembered);
    M().Changed();
    Control().InvalidatePlot();
}

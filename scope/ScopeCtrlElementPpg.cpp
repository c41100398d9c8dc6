/*
 * Edits the plot's elements from a dialog page, with changes applied as they are made. The combo's
 * selected row decides which element is meant: SelectFromCombo makes it the model's current
 * element and refreshes the model's Element fields, and LoadElement shows those fields in the
 * controls. An edit therefore selects first, then writes the field, then passes the value to the
 * element, either directly or through one of the model's Apply calls. Combo rows stand for
 * positions in m.Elements, so adding, renaming and deleting have to keep the two in step. Text
 * changes are ignored until OnInitDialog has finished and while m_loading is non-zero.
 */
#include "scope/ScopeCtrlElementPpg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "platform/StrPrintf.h"
#include "ui/UpDown.h"

namespace {
// The four mode ids have to stay consecutive and in this order, because the mode is computed from
// the distance to kModeHide. The two anchor ids are far apart, so they are compared by name
// instead.
enum : int {
    kSolid = 204,
    kOffset = 205,
    kAdd = 206,
    kDelete = 207,
    kPointColor = 208,
    kScale = 209,
    kLinetype = 210,
    kWidthSpin = 211,
    kPointType = 212,
    kWidth = 213,
    kLineColor = 214,
    kShowName = 215,
    kShowZero = 220,
    kShowScale = 226,
    kAnchorZero = 228,
    kName = 510,
    kElements = 1005,
    kModeHide = 1179,
    kModeNormal = 1180,
    kModeZero = 1181,
    kModeInverted = 1182,
    kAnchorMedium = 1183,
};
}  // namespace

CScopeCtrlElementPpg::CScopeCtrlElementPpg(CScopeCtrl& ctrl, QWidget* parent) : CScopeCtrlPage(ctrl, parent) {
    auto* top = new QGridLayout(this);
    auto* head = new QGridLayout;
    Field(head, 0, 0, "&Elements:", ui::ItemKind::ComboBox, kElements);
    head->addWidget(CreateControl(ui::ItemKind::PushButton, kAdd, "&Add Element"), 0, 2);
    head->addWidget(CreateControl(ui::ItemKind::PushButton, kDelete, "&Delete Element"), 0, 3);
    Field(head, 1, 0, "&Name:", ui::ItemKind::Edit, kName);
    top->addLayout(head, 0, 0, 1, 2);

    auto* line = new QGridLayout;
    Field(line, 0, 0, "&Line type:", ui::ItemKind::ComboBox, kLinetype);
    Field(line, 1, 0, "&Point type:", ui::ItemKind::ComboBox, kPointType);
    line->addWidget(CreateControl(ui::ItemKind::CheckBox, kSolid, "&Solid:"), 2, 1);
    Picker(line, 3, 0, "&Line Color:", kLineColor);
    Picker(line, 4, 0, "&Point Color:", kPointColor);
    auto* widthRow = new QHBoxLayout;
    widthRow->addWidget(CreateControl(ui::ItemKind::Edit, kWidth));
    widthRow->addWidget(CreateControl(ui::ItemKind::UpDown, kWidthSpin));
    auto* widthLabel = new QLabel(QStringLiteral("&Width:"), this);
    // GetItem finds a control by id, so the edit has to be created before its label can be tied to
    // it.
    widthLabel->setBuddy(GetItem(kWidth));
    line->addWidget(widthLabel, 5, 0);
    line->addLayout(widthRow, 5, 1);
    Field(line, 6, 0, "&Offset:", ui::ItemKind::Edit, kOffset);
    Field(line, 7, 0, "&Scale:", ui::ItemKind::Edit, kScale, ui::ItemReadOnly);
    top->addLayout(line, 1, 0);

    auto* side = new QVBoxLayout;
    auto* modeBox = new QGroupBox(QStringLiteral("Mode"), this);
    auto* modes = new QVBoxLayout(modeBox);
    for (const auto& [id, text] : {std::pair{kModeHide, "Hide"}, std::pair{kModeNormal, "Normal"},
                                   std::pair{kModeZero, "Zero"}, std::pair{kModeInverted, "Inverted"}})
        modes->addWidget(CreateControl(ui::ItemKind::RadioButton, id, text));
    side->addWidget(modeBox);
    auto* anchorBox = new QGroupBox(QStringLiteral("Scale anchor"), this);
    auto* anchors = new QVBoxLayout(anchorBox);
    anchors->addWidget(CreateControl(ui::ItemKind::RadioButton, kAnchorMedium, "Medium"));
    anchors->addWidget(CreateControl(ui::ItemKind::RadioButton, kAnchorZero, "Zero"));
    side->addWidget(anchorBox);
    side->addWidget(CreateControl(ui::ItemKind::CheckBox, kShowName, "Show &name:"));
    side->addWidget(CreateControl(ui::ItemKind::CheckBox, kShowZero, "Show 0:"));
    side->addWidget(CreateControl(ui::ItemKind::CheckBox, kShowScale, "Show scale:"));
    side->addStretch(1);
    top->addLayout(side, 1, 1);
    // Mode and scale anchor are separate choices, so they form two groups: picking an anchor must
    // not clear the mode.
    SetRadioGroup({kModeHide, kModeNormal, kModeZero, kModeInverted});
    SetRadioGroup({kAnchorMedium, kAnchorZero});
    GetItem(kWidth)->setMaximumWidth(50);
    // The spin button takes its height from the edit beside it, so that the two line up.
    GetItem(kWidthSpin)->setFixedSize(18, GetItem(kWidth)->sizeHint().height());
    widthRow->addStretch(1);
}

bool CScopeCtrlElementPpg::OnInitDialog() {
    // The row number is stored directly as the line type, and likewise for the point type below,
    // so the order of the rows is part of the saved meaning.
    AddCombo(kLinetype, {"Solid", "Dashed", "Doted", "Dash-Doted", "Dash-Dot-Doted", "None", "XY Step", "YX Step",
                         "Bars", "Stick"});
    AddCombo(kPointType, {"None", "Dots", "Rectangles", "Diamonds", "Asterics", "Dawn Triangles", "Up Triangles",
                          "Left Triangles", "Right Triangles"});
    if (auto* spin = Item<ui::UpDown>(kWidthSpin)) {
        spin->SetBuddy(GetItem(kWidth));
        // The same 0 to 5 limits are applied in SetWidth and OnNotify; change the three together.
        spin->SetRange(0, 5);
    }
    CScopeCtrlModel& m = M();
    ResetContent(kElements);
    for (size_t i = 0; i < m.Elements.size(); ++i) AddString(kElements, m.Elements[i]->Name);
    // The model has to select the element before LoadElement, which reads nothing but the model's
    // Element fields.
    m.SelectElementAt(0);
    SetCurSel(kElements, 0);
    LoadElement();
    // Set last, so that text changes raised while the page is being filled are not taken for
    // edits.
    m_initialised = true;
    return true;
}

void CScopeCtrlElementPpg::LoadElement() {
    CScopeCtrlModel& m = M();
    // A counter, so loads may nest; OnCommand drops EN_CHANGE until it is back to zero.
    ++m_loading;
    SetPickerColour(kLineColor, m.ElementLineColor);
    SetPickerColour(kPointColor, m.ElementPointColor);
    SetItemText(kWidth, strprintf("%d", m.ElementWidth));
    if (auto* spin = Item<ui::UpDown>(kWidthSpin)) spin->SetPos(m.ElementWidth);
    SetCurSel(kLinetype, m.ElementLinetype);
    SetCurSel(kPointType, m.ElementPointSymbol);
    CheckItem(kSolid, m.ElementSolidPoint ? 1 : 0);
    CheckItem(kShowName, m.ElementIdentify ? 1 : 0);
    CheckItem(kShowZero, m.ElementZeroMarker ? 1 : 0);
    CheckItem(kShowScale, m.ElementShowScale ? 1 : 0);
    SetItemText(kOffset, strprintf("%f", m.ElementOffset));
    SetItemText(kScale, strprintf("%f", m.ElementScale));
    SetItemText(kName, m.ElementName);
    // Modes are stored from 1 and the buttons counted from 0: mode 4 gives 3, and 1179 + 3 is
    // kModeInverted. A value outside 1 to 4 is held to the nearest end, so mode 0 shows as Hide.
    const int mode = std::clamp(m.ElementMode - 1, 0, 3);
    CheckRadioButton(kModeHide, kModeInverted, kModeHide + mode);
    // The anchor buttons are set one by one, because an id range from 228 to 1183 would also take
    // in the mode buttons. An anchor other than 0 or 1 leaves both unchecked.
    if (m.ElementAnchor == 1) {
        CheckItem(kAnchorMedium, 0);
        CheckItem(kAnchorZero, 1);
    } else {
        CheckItem(kAnchorZero, 0);
        CheckItem(kAnchorMedium, m.ElementAnchor == 0 ? 1 : 0);
    }
    --m_loading;
}

// Call this before writing an Element field. Selecting an element refreshes those fields, so a
// value written earlier could be lost or land on another element.
void CScopeCtrlElementPpg::SelectFromCombo() { M().SelectElementAt(GetCurSel(kElements)); }

void CScopeCtrlElementPpg::Rebuilt() { M().Changed(); }

void CScopeCtrlElementPpg::SetWidth(int width) {
    CScopeCtrlModel& m = M();
    // Selecting comes before the assignment, as the selection brings in the element's old width.
    SelectFromCombo();
    m.ElementWidth = std::clamp(width, 0, 5);
    if (CGraphElement* e = m.GetCurrentElement()) e->Width = m.ElementWidth;
    Rebuilt();
}

ui::LRESULT CScopeCtrlElementPpg::OnNotify(ui::NotifyHeader& header, bool& handled) {
    if (header.idFrom == kWidthSpin && header.code == ui::UDN_DELTAPOS) {
        auto& nm = reinterpret_cast<ui::NotifyUpDown&>(header);
        // The up arrow widens.
        const int width = std::clamp(std::atoi(GetItemText(kWidth).c_str()) - nm.iDelta, 0, 5);
        if (auto* spin = Item<ui::UpDown>(kWidthSpin)) spin->SetPos(width);
        // The element is not touched here. Writing the text outside a load lets the EN_CHANGE
        // branch pass the width on through SetWidth, the same way as a typed one.
        SetItemText(kWidth, strprintf("%d", width));
        // By the Win32 convention for this notification, a non-zero result stops the control from
        // moving by itself; its position has already been set above.
        return 1;
    }
    return CScopeCtrlPage::OnNotify(header, handled);
}

ui::LRESULT CScopeCtrlElementPpg::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    CScopeCtrlModel& m = M();
    // The message code tells the two pickers apart: this one stands for the line colour,
    // CPN_CLOSEUP below for the point colour.
    if (message == ui::CPN_SELENDOK) {
        SelectFromCombo();
        m.ElementLineColor = PickerColour(kLineColor);
        if (CGraphElement* e = m.GetCurrentElement()) {
            e->LineColor = m.ElementLineColor;
            // An element need not have a pane, and a pane need not have a live window. The message
            // is posted and not sent, so this handler does not wait for the pane to deal with it.
            if (e->Pane && platform::isWindow(e->Pane->GetWindowHandle()))
                platform::postMessage(e->Pane->GetWindowHandle(), kScopeMsgLineColorChanged, 0, 0);
        }
        Rebuilt();
        return 0;
    }
    if (message == ui::CPN_CLOSEUP) {
        SelectFromCombo();
        m.ElementPointColor = PickerColour(kPointColor);
        if (CGraphElement* e = m.GetCurrentElement()) e->PointColor = m.ElementPointColor;
        Rebuilt();
        return 0;
    }
    return CScopeCtrlPage::OnMessage(message, wParam, lParam);
}

bool CScopeCtrlElementPpg::OnCommand(int id, int notification) {
    CScopeCtrlModel& m = M();
    if (notification == ui::EN_CHANGE) {
        // The page's own writes while it loads an element are no edits: the offset and scale
        // written with six decimals must not replace the element's own values.
        if (!m_initialised || m_loading) return true;
        SelectFromCombo();
        switch (id) {
        case kName: {
            const std::string text = GetItemText(kName);
            // ElementName was refreshed by the selection above, so this compares with the selected
            // element's present name and an unchanged text does nothing.
            if (text != m.ElementName) {
                m.ElementName = text;
                m.ApplyElementName();
                const int at = GetCurSel(kElements);
                if (at >= 0) {
                    // The row is replaced in place, so that it keeps matching the element's
                    // position. Deleting it drops the selection, which SelectFromCombo depends on,
                    // so it is restored.
                    DeleteString(kElements, at);
                    InsertString(kElements, at, text);
                    SetCurSel(kElements, at);
                }
            }
            return true;
        }
        // The number is limited on its way to the element: a typed 9 is stored as 5, and an empty
        // field reads as 0.
        case kWidth: SetWidth(std::atoi(GetItemText(kWidth).c_str())); return true;
        case kOffset: {
            const double v = std::atof(GetItemText(kOffset).c_str());
            if (v != m.ElementOffset) {
                m.ElementOffset = v;
                m.ApplyElementOffset();
            }
            return true;
        }
        // The scale field ends up here: it is read-only and just displays the element's value.
        default: return true;
        }
    }
    if (notification == ui::CBN_SELCHANGE && id == kElements) {
        SelectFromCombo();
        LoadElement();
        return true;
    }
    // The choice is applied when the list closes, so moving through the open list does not alter
    // the element.
    if (notification == ui::CBN_CLOSEUP && (id == kLinetype || id == kPointType)) {
        SelectFromCombo();
        CGraphElement* e = m.GetCurrentElement();
        if (id == kLinetype) {
            m.ElementLinetype = GetCurSel(kLinetype);
            if (e) e->Linetype = m.ElementLinetype;
        } else {
            m.ElementPointSymbol = GetCurSel(kPointType);
            if (e) e->PointSymbol = m.ElementPointSymbol;
        }
        Rebuilt();
        return true;
    }
    if (notification != ui::BN_CLICKED) return CScopeCtrlPage::OnCommand(id, notification);
    switch (id) {
    case kAdd: {
        // Counted before the new row exists, so n is the position of the added element as long as
        // rows and elements match: with two rows it is 2, and the row reads "Element-2".
        const int n = GetCount(kElements);
        m.AddElement();
        m.SelectElementAt(n);
        AddString(kElements, strprintf("Element-%d", n));
        SetCurSel(kElements, n);
        LoadElement();
        m.Changed();
        return true;
    }
    case kDelete: {
        const int i = GetCurSel(kElements);
        const int n = GetCount(kElements);
        if (i < 0) return true;
        // The model deletes by ID and not by position, so the row is translated first. The bounds
        // check covers a row that has no element behind it.
        if (i < static_cast<int>(m.Elements.size())) m.DeleteElement(m.Elements[static_cast<size_t>(i)]->ID);
        DeleteString(kElements, i);
        // The neighbour above becomes the selection: deleting row 2 selects row 1. Deleting row 0
        // selects the new row 0.
        if (i > 0) {
            SetCurSel(kElements, i - 1);
        } else {
            // The only row has just been removed, so one is put in for the SetCurSel below to
            // select.
            if (n == 1) AddString(kElements, "Element-0");
            if (n == 0) {
                LoadElement();
                return true;
            }
            SetCurSel(kElements, 0);
        }
        SelectFromCombo();
        LoadElement();
        return true;
    }
    case kSolid:
        SelectFromCombo();
        m.ElementSolidPoint = IsItemChecked(kSolid) ? 1 : 0;
        if (CGraphElement* e = m.GetCurrentElement()) e->SolidPoint = m.ElementSolidPoint;
        Rebuilt();
        return true;
    case kShowName:
    case kShowZero:
    case kShowScale: {
        SelectFromCombo();
        // The three check boxes share this branch, so the state is read through id and not through
        // a fixed constant.
        const int state = IsItemChecked(id) ? 1 : 0;
        CGraphElement* e = m.GetCurrentElement();
        if (id == kShowName) {
            m.ElementIdentify = state;
            if (e) e->Identify = state;
        } else if (id == kShowZero) {
            m.ElementZeroMarker = state;
            if (e) e->ZeroMarker = state;
        } else {
            m.ElementShowScale = state;
            if (e) e->ShowScale = state;
        }
        m.Changed();
        return true;
    }
    case kModeHide:
    case kModeNormal:
    case kModeZero:
    case kModeInverted:
        SelectFromCombo();
        // The reverse of the step in LoadElement: kModeZero is 1181, and 1181 - 1179 + 1 gives
        // mode 3.
        m.ElementMode = id - kModeHide + 1;
        m.ApplyElementMode();
        return true;
    case kAnchorMedium:
    case kAnchorZero:
        SelectFromCombo();
        m.ElementAnchor = id == kAnchorZero ? 1 : 0;
        if (CGraphElement* e = m.GetCurrentElement()) e->Anchor = m.ElementAnchor;
        m.Changed();
        return true;
    default: return CScopeCtrlPage::OnCommand(id, notification);
    }
}

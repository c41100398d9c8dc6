/*
 * Copies the plot model's settings into the page's controls and writes the user's edits straight
 * back, with no apply step. LoadFromControl() fills the page under the loading guard; after that
 * OnCommand() sorts notifications by kind (text change, combo closed, button clicked) and sets the
 * matching model field, while the colour pickers report through OnMessage(). Grid and axes are
 * linked: hiding the grid also hides the axes, and a negative position in the model stands for a
 * hidden axis.
 */
#include "scope/ScopeCtrlPpg.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <cstdlib>

#include "platform/StrPrintf.h"

namespace {
enum : int {
    kGridShow = 201,
    kCaption = 202,
    kShowScrollBar = 203,
    kXLog = 204,
    kYLog = 205,
    kGridColor = 206,
    kFrameColor = 207,
    kPlotColor = 208,
    kAxisColor = 209,
    kLabelColor = 210,
    kAxesShow = 211,
    kXColor = 212,
    kYColor = 213,
    kTrackMode = 214,
    kFrameStyle = 215,
    kShowPopup = 216,
    kNx = 223,
    kNy = 224,
    kXPos = 225,
    kYPos = 226,
    kXTags = 227,
    kYTags = 228,
    kFontSize = 1255,
};
}  // namespace

// One hook shared by all pages of this class, built on first use and empty until something is
// assigned through the reference.
std::function<void()>& CScopeCtrlPpg::HelpHook() {
    static std::function<void()> hook;
    return hook;
}

CScopeCtrlPpg::CScopeCtrlPpg(CScopeCtrl& ctrl, QWidget* parent) : CScopeCtrlPage(ctrl, parent) {
    auto* top = new QGridLayout(this);
    auto* general = new QGridLayout;
    Field(general, 0, 0, "&Caption:", ui::ItemKind::Edit, kCaption);
    Field(general, 1, 0, "&Frame Style:", ui::ItemKind::ComboBox, kFrameStyle);
    Field(general, 2, 0, "&Track Mode:", ui::ItemKind::ComboBox, kTrackMode);
    Field(general, 3, 0, "Font size:", ui::ItemKind::Edit, kFontSize);
    top->addLayout(general, 0, 0);

    auto* gridBox = new QGroupBox(QStringLiteral("Grid"), this);
    auto* grid = new QGridLayout(gridBox);
    grid->addWidget(CreateControl(ui::ItemKind::CheckBox, kGridShow, "&Show:"), 0, 0, 1, 2);
    Field(grid, 1, 0, "nX:", ui::ItemKind::Edit, kNx);
    Field(grid, 2, 0, "nY:", ui::ItemKind::Edit, kNy);
    Picker(grid, 3, 0, "&Color:", kGridColor);
    top->addWidget(gridBox, 0, 1);

    auto* axesBox = new QGroupBox(QStringLiteral("Grid Axis"), this);
    auto* axes = new QGridLayout(axesBox);
    axes->addWidget(CreateControl(ui::ItemKind::CheckBox, kAxesShow, "&Show:"), 0, 0, 1, 2);
    Field(axes, 1, 0, "X Pos:", ui::ItemKind::Edit, kXPos);
    Field(axes, 2, 0, "Y Pos:", ui::ItemKind::Edit, kYPos);
    Field(axes, 1, 2, "X nTag:", ui::ItemKind::Edit, kXTags);
    Field(axes, 2, 2, "Y nTag:", ui::ItemKind::Edit, kYTags);
    Picker(axes, 3, 0, "X Color:", kXColor);
    Picker(axes, 3, 2, "Y Color:", kYColor);
    top->addWidget(axesBox, 1, 0);

    auto* coloursBox = new QGroupBox(QStringLiteral("Colors"), this);
    auto* colours = new QGridLayout(coloursBox);
    Picker(colours, 0, 0, "&Control Frame:", kFrameColor);
    Picker(colours, 1, 0, "&Plot Area:", kPlotColor);
    Picker(colours, 2, 0, "&Axis Color:", kAxisColor);
    Picker(colours, 3, 0, "&Label Color:", kLabelColor);
    top->addWidget(coloursBox, 1, 1);

    auto* checks = new QHBoxLayout;
    checks->addWidget(CreateControl(ui::ItemKind::CheckBox, kShowScrollBar, "&Show Scrollbar:"));
    checks->addWidget(CreateControl(ui::ItemKind::CheckBox, kShowPopup, "&Show popup:"));
    checks->addWidget(CreateControl(ui::ItemKind::CheckBox, kXLog, "&X Log:"));
    checks->addWidget(CreateControl(ui::ItemKind::CheckBox, kYLog, "&Y Log:"));
    checks->addStretch(1);
    top->addLayout(checks, 2, 0, 1, 2);
    for (const int id : {kNx, kNy, kXPos, kYPos, kXTags, kYTags, kFontSize}) GetItem(id)->setMaximumWidth(60);
}

bool CScopeCtrlPpg::OnInitDialog() {
    // The entry order is the stored value: LoadFromControl() selects by FrameStyle and TrackMode,
    // and OnCommand() writes the selected index back. The combos must be filled before loading, or
    // there would be no entry to select.
    AddCombo(kFrameStyle, {"Flat", "Scope", "Bitmap"});
    AddCombo(kTrackMode, {"None", "Track", "Zoom", "PanXY", "PanX", "PanY"});
    LoadFromControl();
    return true;
}

void CScopeCtrlPpg::LoadFromControl() {
    CScopeCtrlModel& m = M();
    // The guard is a counter held over the whole block, so text changes raised by these writes are
    // dropped in OnCommand() instead of writing half-loaded fields back to the model.
    ++m_loading;
    SetItemText(kCaption, m.Caption);
    SetItemText(kNx, strprintf("%d", m.nx));
    SetItemText(kNy, strprintf("%d", m.ny));
    SetItemText(kXPos, strprintf("%d", m.xPos));
    SetItemText(kYPos, strprintf("%d", m.yPos));
    SetItemText(kXTags, strprintf("%d", m.xDiv));
    SetItemText(kYTags, strprintf("%d", m.yDiv));
    SetItemText(kFontSize, strprintf("%d", m.FontSize));
    SetPickerColour(kFrameColor, m.ControlFrameColor);
    SetPickerColour(kPlotColor, m.PlotAreaColor);
    SetPickerColour(kGridColor, m.GridColor);
    SetPickerColour(kAxisColor, m.AxisColor);
    SetPickerColour(kLabelColor, m.LabelColor);
    SetPickerColour(kXColor, m.xColor);
    SetPickerColour(kYColor, m.yColor);
    // A style outside 0 to 2 is shown as entry 2, Bitmap; a stored 5 stays 5 in the model until
    // the user closes the combo.
    SetCurSel(kFrameStyle, m.FrameStyle >= 0 && m.FrameStyle <= 2 ? m.FrameStyle : 2);
    SetCurSel(kTrackMode, m.TrackMode);
    CheckItem(kGridShow, m.GridShow ? 1 : 0);
    CheckItem(kShowScrollBar, m.ShowScrollBar ? 1 : 0);
    CheckItem(kShowPopup, m.PopupShow ? 1 : 0);
    CheckItem(kXLog, m.XLog ? 1 : 0);
    CheckItem(kYLog, m.YLog ? 1 : 0);
    // One non-negative position is enough to count as shown: xPos 4 with yPos -1 checks the box.
    CheckItem(kAxesShow, m.xPos >= 0 || m.yPos >= 0 ? 1 : 0);
    --m_loading;
    // Showing the axes as they are writes nothing: their positions are already set or both negative.
    const bool shown = IsItemChecked(kAxesShow) != 0;
    for (const int id : {kXPos, kYPos, kXTags, kYTags, kXColor, kYColor}) EnableItem(id, shown);
}

// Turns the checkbox into axis positions, which are what the page later reads the box's state
// from: checked gives a position to an axis that has none, unchecked sets both to -1. Field writes
// go through SetFieldText(), so they do not come back as edits, and Changed() is called once at
// the end.
void CScopeCtrlPpg::OnShowAxes() {
    CScopeCtrlModel& m = M();
    const bool checked = IsItemChecked(kAxesShow) != 0;
    for (const int id : {kXPos, kYPos, kXTags, kYTags, kXColor, kYColor}) EnableItem(id, checked);
    if (checked) {
        if (m.xPos < 0) {
            // Puts the axis in the middle of the grid by integer division: an nX of 10 gives 5, of
            // 7 gives 3. A position that is already zero or more is kept.
            m.xPos = static_cast<short>(std::atoi(GetItemText(kNx).c_str()) / 2);
            SetFieldText(kXPos, strprintf("%d", m.xPos));
        }
        if (m.yPos < 0) {
            m.yPos = static_cast<short>(std::atoi(GetItemText(kNy).c_str()) / 2);
            SetFieldText(kYPos, strprintf("%d", m.yPos));
        }
        // The default of 5 replaces only a negative count; an empty field, which atoi reads as 0,
        // leaves xDiv as it is.
        if (std::atoi(GetItemText(kXTags).c_str()) < 0) {
            m.xDiv = 5;
            SetFieldText(kXTags, "5");
        }
        if (std::atoi(GetItemText(kYTags).c_str()) < 0) {
            m.yDiv = 5;
            SetFieldText(kYTags, "5");
        }
        SetPickerColour(kXColor, m.xColor);
        SetPickerColour(kYColor, m.yColor);
    } else {
        m.xPos = m.yPos = -1;
        SetFieldText(kXPos, "-1");
        SetFieldText(kYPos, "-1");
    }
    m.Changed();
}

void CScopeCtrlPpg::OnShowScrollBar() {
    CScopeCtrlModel& m = M();
    m.ShowScrollBar = IsItemChecked(kShowScrollBar) ? 1 : 0;
    m_ctrl.UpdateLayout();
    if (m.ShowScrollBar) m.UpdateScrollBar();
    m.Changed();
}

// The close-up message is not examined for which picker sent it, so all seven are read back. The
// untouched ones return the colours they were given from the model, which holds only once
// LoadFromControl() has filled them.
void CScopeCtrlPpg::OnColorCloseUp() {
    CScopeCtrlModel& m = M();
    m.ControlFrameColor = PickerColour(kFrameColor);
    m.PlotAreaColor = PickerColour(kPlotColor);
    m.GridColor = PickerColour(kGridColor);
    m.AxisColor = PickerColour(kAxisColor);
    m.LabelColor = PickerColour(kLabelColor);
    m.xColor = PickerColour(kXColor);
    m.yColor = PickerColour(kYColor);
    m.Changed();
}

ui::LRESULT CScopeCtrlPpg::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == ui::CPN_CLOSEUP) {
        OnColorCloseUp();
        return 0;
    }
    return CScopeCtrlPage::OnMessage(message, wParam, lParam);
}

void CScopeCtrlPpg::keyPressEvent(QKeyEvent* event) {
    // F1 is consumed even while no hook is set, so it does not reach the base class.
    if (event->key() == Qt::Key_F1) {
        if (HelpHook()) HelpHook()();
        return;
    }
    CScopeCtrlPage::keyPressEvent(event);
}

bool CScopeCtrlPpg::OnCommand(int id, int notification) {
    CScopeCtrlModel& m = M();
    if (notification == ui::EN_CHANGE) {
        if (m_loading) return true;
        // atoi gives 0 for an empty field or one that does not start with a number, so a
        // half-typed entry such as a lone minus sign also arrives as 0.
        const int value = std::atoi(GetItemText(id).c_str());
        switch (id) {
        case kCaption: m.Caption = GetItemText(kCaption); return true;
        // Counts below 1 (an emptied field among them) wait for a valid number: the control keeps its own.
        case kNx: m.SetNx(value); return true;
        case kNy: m.SetNy(value); return true;
        case kXPos:
            m.xPos = static_cast<short>(value);
            m.Changed();
            return true;
        case kYPos:
            m.yPos = static_cast<short>(value);
            m.Changed();
            return true;
        case kXTags:
            if (!CScopeCtrlModel::ValidTicks(value)) return true;
            m.xDiv = static_cast<short>(value);
            // Modified is set on its own because Changed() is called only when the axis has a
            // position; a hidden axis takes the new count without that call.
            m.Modified = 1;
            if (m.xPos >= 0) m.Changed();
            return true;
        case kYTags:
            if (!CScopeCtrlModel::ValidTicks(value)) return true;
            m.yDiv = static_cast<short>(value);
            m.Modified = 1;
            if (m.yPos >= 0) m.Changed();
            return true;
        case kFontSize:
            m.SetFontSize(value);
            m.Modified = 1;
            return true;
        default: return false;
        }
    }
    if (notification == ui::CBN_CLOSEUP) {
        if (id == kFrameStyle) {
            m.FrameStyle = static_cast<short>(GetCurSel(kFrameStyle));
            m.Changed();
            return true;
        }
        if (id == kTrackMode) {
            m.SetTrackMode(GetCurSel(kTrackMode));
            return true;
        }
        return false;
    }
    if (notification != ui::BN_CLICKED) return CScopeCtrlPage::OnCommand(id, notification);
    switch (id) {
    case kXLog:
        m.XLog = IsItemChecked(kXLog) ? 1 : 0;
        m.Changed();
        return true;
    case kYLog:
        m.YLog = IsItemChecked(kYLog) ? 1 : 0;
        m.Changed();
        return true;
    case kShowPopup: m.PopupShow = static_cast<short>(IsItemChecked(kShowPopup) ? 1 : 0); return true;
    case kGridShow:
        if (IsItemChecked(kGridShow)) {
            m.GridShow = 1;
            m.Changed();
            EnableItem(kNx, true);
            EnableItem(kNy, true);
            // A disabled box means the axes went away with the grid. They come back as an
            // unchecked choice and are not shown until the user checks the box.
            if (!IsItemEnabled(kAxesShow)) {
                EnableItem(kAxesShow, true);
                CheckItem(kAxesShow, 0);
            }
        } else {
            m.GridShow = 0;
            m.Changed();
            EnableItem(kNx, false);
            EnableItem(kNy, false);
            if (IsItemEnabled(kAxesShow)) {
                // The box is cleared first because OnShowAxes() reads it: cleared, it sets both
                // positions to -1 and disables the axis fields. Only then is the box itself
                // disabled, which is also the state the grid-on branch tests for.
                CheckItem(kAxesShow, 0);
                OnShowAxes();
                EnableItem(kAxesShow, false);
            }
        }
        return true;
    case kAxesShow: OnShowAxes(); return true;
    case kShowScrollBar: OnShowScrollBar(); return true;
    default: return CScopeCtrlPage::OnCommand(id, notification);
    }
}

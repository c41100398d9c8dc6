/*
 * Connects the controls for a plot's time axis and its four channels with the model behind the
 * plot, in both directions. A user action runs from a pane's combo, arrows or button into the
 * model, for the pane's own element and for a linked memory copy. Changes in the model come back
 * to the pane as messages; it works out the step and offset and passes them to the page, which
 * updates the offset edit, the range indicators and the stored trace settings. Uploaded samples
 * enter at OnDataReady and are copied into the elements by PlotChannels. The model edits one
 * current element at a time, so ElementId must be set and SelectElement called before the Element
 * properties are used, and many helpers leave a different element current than they found.
 */
#include "scope/OscPanes.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "scope/OscSheet.h"
#include "scope/ScopeCtrl.h"
#include "scope/dlgOscCursors.h"
#include "scope/dlgOscMemory.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The pane's first scale list.
constexpr std::pair<const char*, double> kFirstSteps[] = {
    {"1", 1},       {"2", 2},      {"5", 5},      {"10", 10},    {"20", 20},   {"50", 50},     {"100", 100},
    {"200", 200},   {"500", 500},  {"1K", 1000},  {"2K", 2000},  {"5K", 5000}, {"10K", 10000}, {"20K", 20000},
    {"50K", 50000}, {"100K", 1e5}, {"200K", 2e5}, {"500K", 5e5}, {"1M", 1e6}};
// The mode combo lists the element modes 0-4 in order.
constexpr const char* kModes[] = {"Disable", "Hide", "Normal", "Zero", "Inverted"};
constexpr int kSpinRangeHigh = 1000;
// Steps the time pane's arrows make after being held: seconds held, then pixels per step.
constexpr std::pair<double, int> kSpinAcceleration[] = {{0, 1}, {2, 5}, {5, 20}, {9, 100}, {14, 1000}};
// A repeat that comes later than this after the last one starts a new hold.
constexpr qint64 kHoldGapMs = 600;
// The time pane's list and the channels' lists.
constexpr short kTimeStepsMin = 25;
constexpr double kTimeStepFrom = 1e-6, kTimeStepTo = 100.0;
constexpr short kChannelStepsMin = 42;
constexpr double kChannelStepFrom = 1e-5, kChannelStepTo = 1e9;
// Bits of an element's OutOfView: points above and below the plot.
constexpr int kPointsAbove = 1, kPointsBelow = 2;
constexpr int kIndicatorWidth = 14, kIndicatorHeight = 9;
constexpr uint32_t kIndicatorIdle = 0x808080, kIndicatorLit = 0x0000FF;

// Colours are packed with red in the low byte, then green, then blue. 0x0000FF therefore gives
// (255, 0, 0), which is red and not blue.
QColor ToColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The arrows of a range indicator: grey, or red while points leave the plot on that side.
QImage IndicatorImage(bool upper, bool lit) {
    QImage image(kIndicatorWidth, kIndicatorHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ToColor(lit ? kIndicatorLit : kIndicatorIdle));
    // The half-pixel inset keeps the smoothed edges inside the image. For the upper arrow the tip
    // is at (7, 0.5) and the base at y = 8.5; the lower arrow swaps the two heights.
    const QPointF tip(kIndicatorWidth / 2.0, upper ? 0.5 : kIndicatorHeight - 0.5);
    const double base = upper ? kIndicatorHeight - 0.5 : 0.5;
    const QPointF points[] = {tip, {1.0, base}, {kIndicatorWidth - 1.0, base}};
    p.drawPolygon(points, 3);
    return image;
}

// Two arrow buttons: up and down (or left and right) report +1 and -1 steps to the pane; the
// horizontal one steps further the longer it is held.
class OffsetSpin : public QWidget {
public:
    // The step callback gets a signed count, negative for left or down. Acceleration is tied to
    // the horizontal orientation, so a vertical spin reports one step per click however long it is
    // held.
    OffsetSpin(Qt::Orientation orientation, std::function<void(int)> step, QWidget* parent)
        : QWidget(parent), m_step(std::move(step)), m_accelerate(orientation == Qt::Horizontal) {
        QBoxLayout* layout = orientation == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                                           : static_cast<QBoxLayout*>(new QVBoxLayout(this));
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* less = new QToolButton(this);
        auto* more = new QToolButton(this);
        less->setArrowType(orientation == Qt::Horizontal ? Qt::LeftArrow : Qt::DownArrow);
        more->setArrowType(orientation == Qt::Horizontal ? Qt::RightArrow : Qt::UpArrow);
        // Up first in a column, left first in a row.
        if (orientation == Qt::Horizontal) {
            layout->addWidget(less);
            layout->addWidget(more);
        } else {
            layout->addWidget(more);
            layout->addWidget(less);
        }
        // Auto-repeat makes Qt emit clicked again and again while a button is held, and Click
        // measures the hold from those repeats. Without focus, the arrows leave the keyboard with
        // the control the user was in.
        for (QToolButton* b : {less, more}) {
            b->setAutoRepeat(true);
            b->setFocusPolicy(Qt::NoFocus);
            b->setFixedSize(orientation == Qt::Horizontal ? QSize(16, 18) : QSize(18, 10));
        }
        connect(less, &QToolButton::clicked, this, [this] { Click(-1); });
        connect(more, &QToolButton::clicked, this, [this] { Click(1); });
        m_clock.start();
    }

private:
    // The length of a hold is inferred from the gaps between clicks. After a gap of more than 600
    // ms the hold restarts and counts as 0 s, which gives one step; a horizontal repeat 2 s into
    // an unbroken hold gives 5. Both buttons share these times, so a quick change of direction
    // keeps the speed already reached.
    void Click(int direction) {
        const qint64 now = m_clock.elapsed();
        if (now - m_last > kHoldGapMs) m_holdStart = now;
        m_last = now;
        const int steps = m_accelerate ? OffsetSpinIncrement((now - m_holdStart) / 1000.0) : 1;
        m_step(direction * steps);
    }
    std::function<void(int)> m_step;
    bool m_accelerate;
    QElapsedTimer m_clock;
    // The last click starts one millisecond beyond the gap, so even a click at time 0 counts as a
    // new hold: 0 - (-601) = 601, which is more than 600.
    qint64 m_last = -kHoldGapMs - 1, m_holdStart = 0;
};

// The swatch of a channel: a framed area in the element's line colour.
class Swatch : public QLabel {
public:
    // The colour is set as the palette's Window role, which Qt paints for this label only because
    // autoFillBackground is on.
    explicit Swatch(QWidget* parent) : QLabel(parent) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setFixedSize(24, 20);
        setAutoFillBackground(true);
    }
    void SetColor(uint32_t color) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ToColor(color));
        setPalette(palette);
        update();
    }
};

}  // namespace

// Walks the whole table and keeps the last threshold reached, so the table must stay sorted by
// seconds. 6 s passes 0, 2 and 5 and gives 20; a time below 0 passes none and gives 1.
int OffsetSpinIncrement(double secondsHeld) {
    int step = 1;
    for (const auto& [seconds, increment] : kSpinAcceleration)
        if (secondsHeld >= seconds) step = increment;
    return step;
}

// Gives the power of ten to which an offset is rounded, about five decades below the step. A step
// of 2 gives log10 = 0.30, less 5 is -4.70, cut towards zero to -4, so 0.0001; a step of 1000
// gives 0.01. Zero, negative, NaN and infinite steps return 0, which OnScaleChanged takes as no
// rounding. The negated comparison is what catches NaN.
double PaneOffsetResolution(double step) {
    if (!(step > 0) || !std::isfinite(step)) return 0.0;
    return std::pow(10.0, std::trunc(std::log10(step) - 5));
}

// ---- CPane1 ------------------------------------------------------------------------------------

CPane1::CPane1(CPaneCtrl& owner) : ui::Dialog(&owner), m_owner(owner) {
    MakeChildOf(&owner);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The element's name above the controls; the Channels page hides it (its combos name the traces).
    outer->addWidget(CreateControl(ui::ItemKind::Static, kName, "Track Y0", ui::ItemNoWrap));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Scale:"), this));
    QWidget* scale = CreateControl(ui::ItemKind::ComboBox, kScale);
    scale->setFixedWidth(104);
    row->addWidget(scale);
    row->addWidget(CreateControl(ui::ItemKind::Static, kModeLabel, "Mode:", ui::ItemNoWrap | ui::ItemCenterImage));
    QWidget* mode = CreateControl(ui::ItemKind::ComboBox, kMode);
    mode->setFixedWidth(92);
    row->addWidget(mode);
    row->addWidget(new QLabel(QStringLiteral("Offset"), this));
    // Both spins are created and lead to the same handler, which looks at the axis itself; the
    // same holds for the two centre buttons below. OnInitDialog shows the vertical pair, and
    // AttachTo swaps to the horizontal pair for the time axis.
    RegisterItem(kSpinY, new OffsetSpin(
                             Qt::Vertical, [this](int d) { OnOffsetSpin(d); }, this));
    RegisterItem(kSpinX, new OffsetSpin(
                             Qt::Horizontal, [this](int d) { OnOffsetSpin(d); }, this));
    row->addWidget(GetItem(kSpinY));
    row->addWidget(GetItem(kSpinX));
    for (const int id : {kCenterX, kCenterY}) {
        QWidget* b = CreateControl(ui::ItemKind::PushButton, id, "C");
        b->setFixedWidth(24);
        b->setToolTip(QStringLiteral("Centre"));
        row->addWidget(b);
    }
    row->addStretch(1);
    outer->addLayout(row);
    for (const char* m : kModes) AddString(kMode, m);
    SetCurSel(kMode, m_mode);
}

// Dereferences m_scope, so callers check that a scope is attached before they use it.
CScopeCtrlModel& CPane1::M() const { return m_scope->Model(); }
bool CPane1::IsXAxis() const { return m_owner.IsXAxis(); }

// Gives the pane a usable list before it is attached to anything. No step has been shown before
// the first fill, so FillScaleCombo falls back to 1, which is in this list and becomes the
// selection.
bool CPane1::OnInitDialog() {
    UpdateModeVisibility();
    m_scale.Clear();
    for (const auto& [label, step] : kFirstSteps) m_scale.Insert(label, step);
    FillScaleCombo();
    ShowItem(kSpinY, true);
    ShowItem(kSpinX, false);
    ShowItem(kCenterX, false);
    ShowItem(kCenterY, true);
    m_offset = 0.0;
    return true;
}

// Rebuilds the combo from m_scale while trying to keep the step the user sees. It returns 0 if
// that step is still in the list, and 1 if the list is empty or the selection had to move to the
// nearest step; BuildScale acts on that result. m_shownSteps is refilled row by row with the
// combo, so a row number can still be turned into a step after m_scale has been replaced.
int CPane1::FillScaleCombo() {
    // The step shown so far, from the combo's own list: the scale list may be rebuilt already.
    int sel = GetCurSel(kScale);
    if (sel < 0) sel = 0;
    const double previous = sel < static_cast<int>(m_shownSteps.size()) ? m_shownSteps[static_cast<size_t>(sel)] : 1.0;
    ResetContent(kScale);
    m_shownSteps.clear();
    if (m_scale.GetCount() == 0) return 1;
    int found = -1;
    for (int i = 0; i < m_scale.GetCount(); ++i) {
        AddString(kScale, m_scale.GetLabel(i));
        m_shownSteps.push_back(m_scale.GetStep(i));
        // Steps are compared relative to the old one, because computed steps can differ in their
        // last digits. The limit is one part in a million: for an old step of 5, 5.000001 matches
        // and 5.00001 does not.
        if (std::fabs(m_scale.GetStep(i) - previous) / previous < 1e-6) found = i;
    }
    if (found >= 0) {
        SetCurSel(kScale, found);
        return 0;
    }
    double value = previous;
    SetCurSel(kScale, m_scale.Nearest(value));
    return 1;
}

// This only hides the mode controls and has no branch that shows them again, so a pane that has
// served the time axis keeps them hidden.
void CPane1::UpdateModeVisibility() {
    if (!IsXAxis()) return;
    ShowItem(kMode, false);
    ShowItem(kModeLabel, false);
}

void CPane1::SetName(const std::string& name) {
    m_name = name;
    SetItemText(kName, name);
}

// A mode outside 0 to 4 is stored, but the combo keeps its selection because there is no row for
// it.
void CPane1::SetMode(int mode) {
    m_mode = mode;
    if (mode >= 0 && mode < static_cast<int>(std::size(kModes))) SetCurSel(kMode, mode);
}

// Links pane and plot both ways: the pane keeps the scope, and the model keeps the pane as XPane
// or in the element's Pane so that it can be notified. A negative id stands for the time axis. An
// id without an element leaves the scope set but registers the pane nowhere.
void CPane1::AttachTo(CScopeCtrl* scope, int elementId) {
    m_owner.SetElementId(elementId);
    if (elementId < 0) {
        ShowItem(kSpinY, false);
        ShowItem(kCenterY, false);
        ShowItem(kSpinX, true);
        ShowItem(kCenterX, true);
    }
    m_scope = scope;
    UpdateModeVisibility();
    if (!scope) return;
    if (elementId < 0) {
        M().XPane = this;
    } else if (CGraphElement* e = M().GetElementById(elementId)) {
        e->Pane = this;
    }
}

// Lists the elements that a user action applies to. The pane's own element comes first if it
// exists, and a memory copy follows only in kLinkBoth mode: target 1 with memory element 6 gives
// {1, 6}. Ids no longer in the model are left out, and without a scope the list is empty.
std::vector<int> CPane1::Targets() const {
    std::vector<int> ids;
    if (!m_scope) return ids;
    const int target = m_owner.TargetElement();
    if (M().FindElement(target) >= 0) ids.push_back(target);
    if (m_owner.linkMode == CPaneCtrl::kLinkBoth && m_owner.HasMemory() && M().FindElement(m_owner.memoryElement) >= 0)
        ids.push_back(m_owner.memoryElement);
    return ids;
}

// Makes an element current, so that the Element properties and Apply calls that follow act on it.
// On false the caller must skip the id.
bool CPane1::Select(int id) {
    // An id that is gone must not leave the previous element current.
    if (M().FindElement(id) < 0) return false;
    M().ElementId = id;
    M().SelectElement();
    return true;
}

// Combo rows and m_scale entries have the same order, so the row number is used directly as an
// index. No selection counts as row 0, and an empty list gives a step of 1. The time axis has one
// step for the whole plot, while a channel's step is written to each of its targets in turn.
void CPane1::OnSelectScale() {
    if (!m_scope) return;
    int sel = GetCurSel(kScale);
    if (sel < 0) sel = 0;
    const double v = sel < m_scale.GetCount() ? m_scale.GetStep(sel) : 1.0;
    if (IsXAxis()) {
        M().XUnitxGrid = v;
        M().ApplyXUnitxGrid();
        return;
    }
    for (const int id : Targets()) {
        if (!Select(id)) continue;
        M().ElementUnitxGrid = v;
        M().ApplyElementUnitxGrid();
    }
}

void CPane1::OnSelectMode() {
    if (!m_scope || IsXAxis()) return;
    // The row number is itself the mode value, so the order of kModes must not change. A negative
    // row means nothing is selected, and no element is touched.
    const int mode = GetCurSel(kMode);
    if (mode < 0) return;
    for (const int id : Targets()) {
        if (!Select(id)) continue;
        M().ElementMode = mode;
        M().ApplyElementMode();
    }
}

// Moves the axis or trace by delta screen pixels, whatever the zoom. After each Apply call the
// offset is read back from the model, so the pane remembers the value the model holds rather than
// the one it asked for.
void CPane1::OnOffsetSpin(int delta) {
    if (!m_scope) return;
    CScopeCtrlModel& m = M();
    if (IsXAxis()) {
        m.XOffset += delta * m.XPerPixel;
        m.ApplyXOffset();
        m_offset = m.XOffset;
        return;
    }
    const std::vector<int> ids = Targets();
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!Select(ids[i])) continue;
        const CGraphElement* e = m.GetCurrentElement();
        // Elements without points are not moved, and a scale of 0 is skipped because the next line
        // divides by it.
        if (!e || !e->HasPoints || m.ElementScale == 0) continue;
        // YPerPixel is divided by the element's scale to turn a pixel into the trace's own units.
        // With YPerPixel 0.02 and scale 0.5, one step adds 0.04. The factor is worked out for each
        // target, so a memory copy with another scale moves by the same number of pixels.
        m.ElementOffset += delta * m.YPerPixel / m.ElementScale;
        m.ApplyElementOffset();
        // The pane shows the offset of the trace it controls, not of the copy that follows.
        if (i == 0) m_offset = m.ElementOffset;
    }
}

void CPane1::OnCenter() {
    if (!m_scope) return;
    if (IsXAxis()) {
        M().AutoScale(2);
        return;
    }
    for (const int id : Targets())
        if (Select(id)) M().CenterElement();
}

// Brings the pane's controls in line with the model and then tells the page. The element is read
// straight from Elements instead of being selected, so this refresh does not change which element
// is current. If the element is gone, nothing is updated.
void CPane1::OnScaleChanged() {
    if (!m_scope) return;
    const CScopeCtrlModel& m = M();
    double step = 0, offset = 0;
    if (IsXAxis()) {
        step = m.XUnitxGrid;
        offset = m.XOffset;
    } else {
        const int index = m.FindElement(m_owner.TargetElement());
        if (index < 0) return;
        const CGraphElement& e = *m.Elements[static_cast<size_t>(index)];
        // Derives the step from the plot range and the trace's scale. With YMax - YMin = 10, ny =
        // 10 and Scale = 0.5 the step is 10 / (10 * 0.5) = 2.
        step = (m.YMax - m.YMin) / (m.ny * e.Scale);
        offset = e.Offset;
    }
    SetCurSel(kScale, m_scale.Nearest(step));
    const double r = PaneOffsetResolution(step);
    // Rounds the offset down to the pane's resolution for display, without writing it back to the
    // model. At step 2 the resolution is 0.0001, so 1.23456 shows as 1.2345 and -1.23456 as
    // -1.2346, since floor goes towards minus infinity.
    const double shown = r > 0 ? std::floor(offset / r) * r : offset;
    m_offset = shown;
    SetMode(m_mode);
    if (m_owner.owner) m_owner.owner->OnPaneScaleChanged(m_owner.PaneIndex(), step, shown);
}

bool CPane1::OnCommand(int id, int notification) {
    if (notification == ui::CBN_SELCHANGE && id == kScale) {
        OnSelectScale();
        return true;
    }
    if (notification == ui::CBN_SELCHANGE && id == kMode) {
        OnSelectMode();
        return true;
    }
    if (notification == ui::BN_CLICKED && (id == kCenterX || id == kCenterY)) {
        OnCenter();
        return true;
    }
    // Enter and Escape inside a pane close nothing.
    return notification == ui::BN_CLICKED && (id == ui::IDOK || id == ui::IDCANCEL);
}

ui::LRESULT CPane1::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    switch (message) {
    case kAttachMessage: {
        auto* scope = reinterpret_cast<CScopeCtrl*>(wParam);
        const int id = static_cast<int>(lParam);
        // Only a non-negative id that the scope does not know is refused, and the pane then keeps
        // its earlier attachment. A null scope passes and detaches the pane; a negative id passes
        // and attaches it to the time axis. The message posted after attaching fills the controls
        // from the new element.
        if (scope && id >= 0 && !scope->Model().GetElementById(id)) return 0;
        AttachTo(scope, id);
        PostMessage(kScopeMsgScaleChanged);
        return 0;
    }
    case kScopeMsgScaleChanged: OnScaleChanged(); return 0;
    case kScopeMsgLineColorChanged:
        if (m_owner.owner) m_owner.owner->OnPaneColorChanged(m_owner.PaneIndex(), kColorChangedCode);
        return 0;
    default: return ui::Dialog::OnMessage(message, wParam, lParam);
    }
}

// ---- CPaneCtrl ---------------------------------------------------------------------------------

CPaneCtrl::CPaneCtrl(int paneIndex, QWidget* parent) : QWidget(parent), m_paneIndex(paneIndex) {
    m_pane = new CPane1(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pane);
    m_pane->Create();
}

// The pane is a child widget that Qt deletes after this body has run, so m_pane can still be used
// here. The axis and the elements are both searched because the pane may be registered in either
// place.
CPaneCtrl::~CPaneCtrl() {
    // The control must not keep a pointer to a pane that is gone.
    if (CScopeCtrl* scope = m_pane->Scope()) {
        CScopeCtrlModel& m = scope->Model();
        if (m.XPane == m_pane) m.XPane = nullptr;
        for (const auto& e : m.Elements)
            if (e->Pane == m_pane) e->Pane = nullptr;
    }
}

// Attaching resets the link to the channel alone and drops any memory copy the pane was tied to. A
// null scope returns 1 and changes nothing; success returns 0.
int CPaneCtrl::Attach(CScopeCtrl* scope, int elementId) {
    if (!scope) return 1;
    m_elementId = elementId;
    linkMode = kLinkChannel;
    memoryElement = 0;
    m_pane->AttachTo(scope, elementId);
    return 0;
}

bool CPaneCtrl::AddScaleStep(const char* label, double value) {
    const bool inserted = m_pane->GetScale().Insert(label, value) != 0;
    if (inserted) m_pane->FillScaleCombo();
    return inserted;
}

// Replaces the whole step list, for example when a channel gets a variable with another unit. If
// the step on show is also in the new list, the plot is left alone.
void CPaneCtrl::BuildScale(short minCount, const char* unit, double from, double to) {
    m_pane->GetScale().Build(minCount, unit, from, to);
    if (m_pane->FillScaleCombo() == 0) return;
    // The step shown is gone: the plot snaps to the nearest one.
    if (CScopeCtrl* scope = m_pane->Scope()) {
        CScopeCtrlModel& m = scope->Model();
        // The limits passed are the ones already in force; the call is made for the update it sets
        // off, not to change the range.
        m.SetRange(m.XMin, m.XMax, m.YMin, m.YMax);
    }
}

// ---- CPP_OscPanes ------------------------------------------------------------------------------

CPP_OscPanes::CPP_OscPanes(CTesk& device, CPS_Osc& sheet, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_sheet(sheet), m_ctrl(&sheet.ScopeWindow().Ctrl()) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->addWidget(new QLabel(QStringLiteral("Variable"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Offset"), this), 0, 4, 1, 2, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("Scale per division, mode and offset"), this), 0, 6);
    // c counts channels from 0, while m_panes keeps index 0 for the time axis. Channel c therefore
    // belongs to grid row c + 1, pane c + 1 and element id c: the third channel is c = 2, pane 3,
    // element 2. Ids formed as a base plus c must stay consecutive, because OnCommand recovers the
    // channel by subtracting the base.
    for (int c = 0; c < 4; ++c) {
        const int row = c + 1;
        grid->addWidget(CreateControl(ui::ItemKind::CheckBox, kEnable1 + c, "Enable"), row, 0);
        QWidget* combo = CreateControl(ui::ItemKind::ComboBox, kChannelCombo[c]);
        combo->setMinimumWidth(200);
        grid->addWidget(combo, row, 1);
        auto* swatch = new Swatch(this);
        RegisterItem(kSwatch1 + c, swatch);
        grid->addWidget(swatch, row, 2);
        auto* arrows = new QVBoxLayout;
        arrows->setSpacing(2);
        arrows->addWidget(CreateControl(ui::ItemKind::Picture, kUpperIndicator[c]));
        arrows->addWidget(CreateControl(ui::ItemKind::Picture, kLowerIndicator[c]));
        grid->addLayout(arrows, row, 3);
        grid->addWidget(CreateControl(ui::ItemKind::PushButton, kUpdateOffset1 + c, "Update offset:"), row, 4);
        auto* edit = static_cast<QLineEdit*>(CreateControl(ui::ItemKind::Edit, kOffset1 + c));
        edit->setAlignment(Qt::AlignRight);
        edit->setFixedWidth(90);
        grid->addWidget(edit, row, 5);
        m_panes[static_cast<size_t>(c + 1)] = new CPaneCtrl(c + 1, this);
        RegisterItem(kPane1 + c, m_panes[static_cast<size_t>(c + 1)]);
        grid->addWidget(m_panes[static_cast<size_t>(c + 1)], row, 6);
        SetIndicator(kUpperIndicator[c], false, true);
        SetIndicator(kLowerIndicator[c], false, false);
    }
    const int xRow = 5;
    grid->addWidget(new QLabel(QStringLiteral("X axis:"), this), xRow, 0);
    grid->addWidget(CreateControl(ui::ItemKind::ComboBox, kXChannel), xRow, 1);
    grid->addWidget(CreateControl(ui::ItemKind::PushButton, kUpdateOffsetX, "Update offset:"), xRow, 4);
    auto* xEdit = static_cast<QLineEdit*>(CreateControl(ui::ItemKind::Edit, kOffsetX));
    xEdit->setAlignment(Qt::AlignRight);
    xEdit->setFixedWidth(90);
    grid->addWidget(xEdit, xRow, 5);
    m_panes[0] = new CPaneCtrl(0, this);
    RegisterItem(kPaneX, m_panes[0]);
    grid->addWidget(m_panes[0], xRow, 6);
    // Column 7 is empty and takes the spare width, so the controls keep their size when the page
    // is widened.
    grid->setColumnStretch(7, 1);

    auto* cursorsGroup = static_cast<QGroupBox*>(CreateControl(ui::ItemKind::GroupBox, kCursorsGroup, "Cursors:"));
    auto* cursorsLayout = new QVBoxLayout(cursorsGroup);
    cursorsLayout->setContentsMargins(5, 4, 5, 4);
    m_cursors = new CdlgOscCursors(device, sheet.ScopeWindow().Ctrl(), cursorsGroup);
    m_cursors->MakeChildOf(cursorsGroup);
    m_cursors->Create();
    cursorsLayout->addWidget(m_cursors);

    auto* buttons = new QGridLayout;
    const std::pair<int, const char*> kButtons[] = {{kAutoscale, "Autoscale"},
                                                    {kLoad, "Load"},
                                                    {kSave, "Save"},
                                                    {kViewMode, "Switch to view mode"},
                                                    {kViewMemory, "View memory..."},
                                                    {kViewOptions, "View options.."},
                                                    {kViewTrigger, "View trigger..."},
                                                    {kViewScreen, "View screen..."}};
    int n = 0;
    for (const auto& [id, text] : kButtons) {
        QWidget* b = CreateControl(ui::ItemKind::PushButton, id, text);
        b->setProperty("controlId", id);
        // Fills the buttons column by column, four to a column. Button 5, "View options..", lands
        // in row 5 % 4 = 1 and column 5 / 4 = 1.
        buttons->addWidget(b, n % 4, n / 4);
        ++n;
    }
    // The mode button takes both of its texts without clipping.
    if (QWidget* mode = GetItem(kViewMode))
        mode->setMinimumWidth(mode->fontMetrics().horizontalAdvance(QStringLiteral("Switch to acquire mode")) + 24);
    EnableItem(kLoad, false);  // loading is for view mode
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cursorsGroup, 1);
    bottom->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    layout->addStretch(1);

    // Ties to the plot: the owner of its mouse releases, the panes of its axis and elements.
    CScopeCtrl& ctrl = Ctrl();
    ctrl.Model().OwnerPage = this;
    // The owner is set before any pane is attached, because a pane passes on scale and colour
    // changes only when it has one.
    for (CPaneCtrl* pane : m_panes) pane->owner = this;
    for (int c = 1; c <= 4; ++c) m_panes[static_cast<size_t>(c)]->Attach(&ctrl, c - 1);
    AddString(kXChannel, "Time");
    SetCurSel(kXChannel, 0);
    ctrl.Model().SetTrackMode(1);
    // Element id -1 selects the time axis. The pane is attached before BuildScale, which can reach
    // the plot only through the pane's scope.
    m_panes[0]->Attach(&ctrl, -1);
    m_device.Oscilloscope().timeTrace.m_title = "Time";
    m_panes[0]->BuildScale(kTimeStepsMin, "s", kTimeStepFrom, kTimeStepTo);
    for (CPaneCtrl* pane : m_panes) pane->Pane().ShowItem(CPane1::kName, false);
    m_memory = new CdlgOscMemory(device, *this, this);
}

// OwnerPage is cleared only if it still points here, so a page that has since taken its place is
// not disconnected.
CPP_OscPanes::~CPP_OscPanes() {
    if (m_ctrl && m_ctrl->Model().OwnerPage == this) m_ctrl->Model().OwnerPage = nullptr;
}

CScopeCtrl& CPP_OscPanes::Ctrl() const { return *m_ctrl; }

QComboBox* CPP_OscPanes::ChannelCombo(int channel) const { return Item<QComboBox>(kChannelCombo[channel]); }
QPushButton* CPP_OscPanes::Button(int id) const { return Item<QPushButton>(id); }

std::string CPP_OscPanes::UnitDisplayName(const std::string& unit) const { return m_device.Units().GetUnitName(unit); }

// Row 0 is blank, carries -1 and means no variable. The other rows carry their index in
// channelVars, attached to the row number that AddString returns.
void CPP_OscPanes::FillChannelCombos() {
    const osc_vars& vars = m_device.Oscilloscope();
    for (const int id : kChannelCombo) {
        ResetContent(id);
        AddString(id, "");
        SetItemData(id, 0, -1);
        for (size_t k = 0; k < vars.channelVars.size(); ++k) {
            const int index = AddString(id, vars.channelVars[k].Title);
            SetItemData(id, index, static_cast<intptr_t>(k));
        }
    }
}

// Selects a variable by its exact, case-sensitive title. An unknown title falls back to the blank
// row and returns false; a channel outside 0 to 3 is ignored and returns true.
bool CPP_OscPanes::SelectChannelVariable(int channel, const std::string& title, bool check) {
    if (channel < 0 || channel > 3) return true;
    QComboBox* combo = ChannelCombo(channel);
    const int found = combo->findText(Q(title), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The box is ticked before the handler runs, because OnSelChangeChannel stores the variable
    // only for a ticked channel.
    if (check && !IsItemChecked(kEnable1 + channel)) CheckItem(kEnable1 + channel, 1);
    combo->setCurrentIndex(found >= 0 ? found : 0);
    // The handler is called directly, so its work is done even if the combo's row did not change.
    OnSelChangeChannel(channel);
    return found >= 0;
}

void CPP_OscPanes::UpdateChannelControls() {
    const osc_vars& vars = m_device.Oscilloscope();
    for (int c = 0; c < 4; ++c) {
        // The title is copied because SelectChannelVariable leads to SetChannelVariable, which may
        // rewrite the stored one while it is still needed.
        const std::string title = vars.channelTitle[static_cast<size_t>(c)];
        CheckItem(kEnable1 + c, title.empty() ? 0 : 1);
        SelectChannelVariable(c, title, false);
    }
}

// Copies the element's line colour into the swatch and into the cache that SwatchColor reads. It
// leaves this channel as the current element, so callers that were working on another one must
// select it again.
void CPP_OscPanes::PaintSwatch(int channel) {
    CScopeCtrlModel& m = Ctrl().Model();
    const CGraphElement* e = m.GetElementById(channel);
    if (!e) return;
    m.ElementId = channel;
    m.SelectElement();
    m_swatch[static_cast<size_t>(channel)] = e->LineColor;
    if (auto* swatch = dynamic_cast<Swatch*>(GetItem(kSwatch1 + channel))) swatch->SetColor(e->LineColor);
}

void CPP_OscPanes::UpdateChannelColors() {
    for (int c = 0; c < 4; ++c) PaintSwatch(c);
}

// The channel indexes the array directly, so it must be 0 to 3.
uint32_t CPP_OscPanes::SwatchColor(int channel) const { return m_swatch[static_cast<size_t>(channel)]; }

// Applies the combo's choice to everything that depends on it: the stored variable, the plot
// element, the pane's scale list, the trigger channels and the cursors' Y reference. In view mode
// it does the reverse and puts the combo back to the stored title, which is why the combos can
// stay enabled there.
void CPP_OscPanes::OnSelChangeChannel(int channel) {
    osc_vars& vars = m_device.Oscilloscope();
    QComboBox* combo = ChannelCombo(channel);
    const std::string& current = vars.channelTitle[static_cast<size_t>(channel)];
    if (vars.viewMode) {
        // The variables of a shown graph cannot change.
        if (current.empty()) {
            combo->setCurrentIndex(0);
        } else if (const int index = combo->findText(Q(current), Qt::MatchExactly | Qt::MatchCaseSensitive);
                   index >= 0) {
            combo->setCurrentIndex(index);
        }
        return;
    }
    // Copied before SetChannelVariable, because current refers to the live title and the last
    // steps still need the value from before the change.
    const std::string old = current;
    const std::string chosen = combo->currentText().toStdString();
    // Picking a variable on an unused channel switches the channel on. If it had a variable and
    // its box is unticked, the box stays that way and the choice is not stored.
    if (old.empty() && !chosen.empty()) CheckItem(kEnable1 + channel, 1);
    if (IsItemChecked(kEnable1 + channel)) vars.SetChannelVariable(channel, chosen, true);
    CScopeCtrlModel& m = Ctrl().Model();
    // The old points belong to the previous variable, so they are removed before the element gets
    // its new name and scale list.
    m.ClearElementPoints(channel);
    std::string unit, title = chosen;
    if (const int index = vars.FindVariable(chosen); index >= 0) {
        const ComboChannelsTypes& v = vars.channelVars[static_cast<size_t>(index)];
        unit = v.ua;
        while (!unit.empty() && unit.back() == ' ') unit.pop_back();
        // The lookup gets the text without trailing blanks, so "mm  " is looked up as "mm". If the
        // lookup returns "mm", a variable titled Position names its trace "Position (mm)". A
        // choice that matches no variable keeps its plain text and an empty unit.
        unit = UnitDisplayName(unit);
        title = v.Title + " (" + unit + ")";
    }
    if (m.GetElementById(channel)) {
        m.ElementId = channel;
        m.SelectElement();
        m.ElementName = title;
        m.ApplyElementName();
    }
    m_panes[static_cast<size_t>(channel + 1)]->BuildScale(kChannelStepsMin, unit.c_str(), kChannelStepFrom,
                                                          kChannelStepTo);
    vars.SetChannelUnit(channel, unit);
    m_sheet.TriggerWindow().RefillTriggerChannels();
    // The order is rebuilt only when a channel starts or stops being used. Going from blank to a
    // variable rebuilds it; swapping one variable for another does not.
    if (old.empty() != chosen.empty()) vars.BuildChannelOrder();
    m_cursors->FillYReference();
}

// Unticking stores an empty variable but leaves the combo as it is, so ticking the box again
// brings back the same choice. The variable is stored before the trigger list, channel order and
// cursor reference are rebuilt.
void CPP_OscPanes::OnEnableChannel(int channel) {
    osc_vars& vars = m_device.Oscilloscope();
    const std::string text =
        IsItemChecked(kEnable1 + channel) ? ChannelCombo(channel)->currentText().toStdString() : std::string();
    vars.SetChannelVariable(channel, text, false);
    m_sheet.TriggerWindow().RefillTriggerChannels();
    vars.BuildChannelOrder();
    m_cursors->FillYReference();
}

// Runs the steps after an upload in a fixed order: time axis, points, unlocking, then autoscale or
// indicators. With no points per channel it returns at once, so the plot stays as it was and
// locked controls stay locked.
void CPP_OscPanes::OnDataReady() {
    osc_vars& vars = m_device.Oscilloscope();
    if (vars.pointsPerChannel < 1) return;
    // PlotChannels pairs each sample with a time value, so the time axis has to be filled first.
    vars.SetTimeAxis();
    PlotChannels();
    UnlockChannelControls();
    // The request is good for one upload only: the flag is cleared as it is used, and later data
    // keeps the scale the user has set.
    if (autoscaleAfterPreset) {
        autoscaleAfterPreset = false;
        Ctrl().Model().AutoScale(static_cast<short>(m_device.Settings().AutoscaleMode));
    } else {
        for (int c = 0; c < 4; ++c)
            if (vars.channelTrace[static_cast<size_t>(c)].m_id >= 0) UpdateRangeIndicators(c);
    }
    PostMessage(kPlotInvalidateMessage);
}

// Treats each channel in one of three ways. A trace id out of range empties the element, a good
// upload replaces its points, and a failed upload keeps the old points in grey.
void CPP_OscPanes::PlotChannels() {
    osc_vars& vars = m_device.Oscilloscope();
    CScopeCtrl& ctrl = Ctrl();
    CScopeCtrlModel& m = ctrl.Model();
    ShowOffsetValue(-1, m.XOffset);
    for (int c = 0; c < 4; ++c) {
        CGraphTrace& trace = vars.channelTrace[static_cast<size_t>(c)];
        if (trace.m_id < 0 || trace.m_id >= osc_vars::kChannels) {
            m.ClearElementPoints(c);
            continue;
        }
        // The upload result is looked up by the trace's id, but the points go to element c. The
        // two numbers can differ: a trace in slot 2 with id 0 uses result 0 and fills element 2.
        if (vars.uploadOk[static_cast<size_t>(trace.m_id)]) {
            m.ClearElementPoints(c);
            const CGraphValues& time = *vars.timeTrace.m_values;
            const CGraphValues& values = *trace.m_values;
            // Only complete pairs are plotted, so 1000 times with 998 values give 998 points.
            const uint32_t count = std::min(time.GetCount(), values.GetCount());
            for (uint32_t i = 0; i < count; ++i) m.AddPoint(c, time.At(i), values.At(i));
            if (CGraphElement* e = m.GetElementById(c)) e->ZeroMarker = 1;
            ctrl.InvalidatePlot();
            continue;
        }
        // A failed upload: the old points stay, drawn grey until the next start.
        CGraphElement* e = m.GetElementById(c);
        if (!e) continue;
        m.ElementId = c;
        m.SelectElement();
        // A second failure in a row must not store the grey as the channel's own colour.
        if (vars.savedColor[static_cast<size_t>(c)] == osc_vars::kGrey)
            vars.savedColor[static_cast<size_t>(c)] = e->LineColor;
        e->LineColor = osc_vars::kGrey;
        ctrl.InvalidatePlot();
        // The message goes to the element's pane, which reports to the page, and
        // OnPaneColorChanged then repaints the swatch. Setting LineColor alone would leave the
        // swatch in the old colour.
        if (e->Pane) platform::postMessage(e->Pane->GetWindowHandle(), kScopeMsgLineColorChanged, 0, 0);
    }
}

void CPP_OscPanes::RestoreChannelColors() {
    osc_vars& vars = m_device.Oscilloscope();
    CScopeCtrlModel& m = Ctrl().Model();
    for (int c = 0; c < 4; ++c) {
        uint32_t& saved = vars.savedColor[static_cast<size_t>(c)];
        // Grey in savedColor means that nothing is saved, so this channel's colour was not
        // replaced by a failed upload.
        if (saved == osc_vars::kGrey) continue;
        if (CGraphElement* e = m.GetElementById(c)) {
            m.ElementId = c;
            m.SelectElement();
            e->LineColor = saved;
            Ctrl().InvalidatePlot();
            if (e->Pane) platform::postMessage(e->Pane->GetWindowHandle(), kScopeMsgLineColorChanged, 0, 0);
        }
        // The slot is emptied even if the element no longer exists, so an old colour is not put on
        // a later element with the same id.
        saved = osc_vars::kGrey;
    }
}

// Covers the time axis's pane as well, but not its offset edit and button. UnlockChannelControls
// handles the same set, and the two must be changed together.
void CPP_OscPanes::LockChannelControls() {
    for (CPaneCtrl* pane : m_panes) pane->setEnabled(false);
    for (int c = 0; c < 4; ++c) {
        EnableItem(kUpdateOffset1 + c, false);
        EnableItem(kOffset1 + c, false);
    }
}

void CPP_OscPanes::UnlockChannelControls() {
    for (CPaneCtrl* pane : m_panes) pane->setEnabled(true);
    for (int c = 0; c < 4; ++c) {
        EnableItem(kUpdateOffset1 + c, true);
        EnableItem(kOffset1 + c, true);
    }
}

void CPP_OscPanes::SetIndicator(int id, bool lit, bool upper) { SetItemPicture(id, IndicatorImage(upper, lit)); }

void CPP_OscPanes::UpdateRangeIndicators(int channel) {
    if (channel < 0 || channel > 3) return;
    CScopeCtrlModel& m = Ctrl().Model();
    CGraphElement* e = m.GetElementById(channel);
    if (!e) return;
    // The bounds are refreshed first so that OutOfView matches the present points and scale. The
    // two bits are independent: 3 lights both arrows, 1 only the upper one.
    m.UpdateElementBounds(e);
    auto& lit = m_lit[static_cast<size_t>(channel)];
    lit[0] = (e->OutOfView & kPointsAbove) != 0;
    lit[1] = (e->OutOfView & kPointsBelow) != 0;
    SetIndicator(kUpperIndicator[channel], lit[0], true);
    SetIndicator(kLowerIndicator[channel], lit[1], false);
}

bool CPP_OscPanes::RangeIndicatorLit(int channel, bool upper) const {
    return m_lit[static_cast<size_t>(channel)][upper ? 0 : 1];
}

void CPP_OscPanes::ShowOffsetValue(int channel, double value) {
    if (channel < -1 || channel > 3) return;
    const osc_vars& vars = m_device.Oscilloscope();
    const int combo = channel < 0 ? kXChannel : kChannelCombo[channel];
    const int edit = channel < 0 ? kOffsetX : kOffset1 + channel;
    std::string text = strprintf("%f", value);
    if (const int index = vars.FindVariable(GetItemText(combo)); index >= 0) {
        const ComboChannelsTypes& v = vars.channelVars[static_cast<size_t>(index)];
        static const std::pair<const char*, int> kFamilies[] = {{"VelocityUnits", kQuantityVelocity},
                                                                {"PositionUnits", kQuantityPosition},
                                                                {"AccelerationUnits", kQuantityAcceleration},
                                                                {"TorqueUnits", kQuantityTorque}};
        // The variable's own NumDec holds unless its ua names one of the four families, whose
        // decimals come from the device's quantity settings.
        int decimals = v.NumDec;
        for (const auto& [family, quantity] : kFamilies)
            if (v.ua == family) decimals = m_device.Units().GetQuantity(quantity).decimals;
        text = strprintf("%.*f", decimals, value);
    }
    SetItemText(edit, text);
}

// Shows the offset held by the model, without the rounding a pane applies in OnScaleChanged. For a
// channel this also makes its element current.
void CPP_OscPanes::UpdateOffsetEdit(int channel) {
    CScopeCtrlModel& m = Ctrl().Model();
    if (channel < 0) {
        ShowOffsetValue(-1, m.XOffset);
        return;
    }
    if (!m.GetElementById(channel)) return;
    m.ElementId = channel;
    m.SelectElement();
    ShowOffsetValue(channel, m.ElementOffset);
}

void CPP_OscPanes::OnAutoscale() {
    // Taken by reference, so a value other than 0 or 1 is corrected to 0 in the settings
    // themselves and not just for this call.
    int32_t& setting = m_device.Settings().AutoscaleMode;
    if (setting != 0 && setting != 1) setting = 0;
    Ctrl().Model().AutoScale(static_cast<short>(setting));
    const osc_vars& vars = m_device.Oscilloscope();
    for (int c = 0; c < 4; ++c)
        if (vars.channelTrace[static_cast<size_t>(c)].m_id >= 0) UpdateOffsetEdit(c);
    Ctrl().InvalidatePlot();
}

// Text that is not a number counts as 0, so an empty edit moves the trace to offset 0. Channel -1
// maps to pane 0, the time axis.
void CPP_OscPanes::OnUpdateOffset(int channel) {
    const std::string text = GetItemText(channel < 0 ? kOffsetX : kOffset1 + channel);
    double offset = 0.0;
    if (!ParseNumberText(text, &offset)) offset = 0.0;
    ApplyPaneOffset(*m_panes[static_cast<size_t>(channel + 1)], offset);
}

// Sets an absolute offset, unlike the arrows, which add to the present one. A linked memory copy
// therefore gets the same offset value, not the same shift on screen. The pane remembers the
// offset of its own element only.
void CPP_OscPanes::ApplyPaneOffset(CPaneCtrl& pane, double offset) {
    CScopeCtrlModel& m = Ctrl().Model();
    const int target = pane.TargetElement();
    if (target < 0) {
        m.XOffset = offset;
        m.ApplyXOffset();
        pane.Pane().SetOffset(m.XOffset);
        return;
    }
    // Selects the element and reports whether it has points. The selection stays changed even when
    // the answer is false, and the offset is then not applied.
    auto apply = [&m](int id) -> bool {
        const CGraphElement* e = m.GetElementById(id);
        if (!e) return false;
        m.ElementId = id;
        m.SelectElement();
        return e->HasPoints != 0;
    };
    if (apply(target)) {
        m.ElementOffset = offset;
        m.ApplyElementOffset();
        pane.Pane().SetOffset(m.ElementOffset);
    }
    if (pane.linkMode == CPaneCtrl::kLinkBoth && pane.HasMemory() && apply(pane.memoryElement)) {
        m.ElementOffset = offset;
        m.ApplyElementOffset();
    }
}

// Pane 0 is the time axis and has no swatch, so only panes 1 to 4 are accepted and mapped to
// channels 0 to 3.
void CPP_OscPanes::OnPaneColorChanged(int pane, short code) {
    if (code != CPane1::kColorChangedCode || pane < 1 || pane > 4) return;
    PaintSwatch(pane - 1);
}

void CPP_OscPanes::OnPaneScaleChanged(int pane, double factor, double offset) {
    if (pane < 0 || pane > 4) return;
    const int edit = pane == 0 ? kOffsetX : kOffset1 + pane - 1;
    double shown = 0;
    // The text is rewritten only if its number differs from the offset. A typed "5" stays as it is
    // when the offset is 5, instead of turning into "5.000".
    if (!ParseNumberText(GetItemText(edit), &shown) || shown != offset) ShowOffsetValue(pane - 1, offset);
    // A new scale or offset can push points over the edge of the plot or bring them back, so the
    // arrows are worked out again.
    if (pane >= 1) UpdateRangeIndicators(pane - 1);
    osc_vars& vars = m_device.Oscilloscope();
    CGraphTrace& trace = pane == 0 ? vars.timeTrace : vars.channelTrace[static_cast<size_t>(pane - 1)];
    // The trace keeps the step and the rounded offset exactly as the pane reported them, so these
    // can differ slightly from the model's offset.
    trace.m_scaleFactor = factor;
    trace.m_offset = offset;
}

// Writes the anchor straight into each element that has a trace and skips unused channels. The
// model's own ElementAnchor is set after the loop, because each SelectElement call makes another
// element current.
void CPP_OscPanes::OnAnchor(int anchor) {
    CScopeCtrlModel& m = Ctrl().Model();
    const osc_vars& vars = m_device.Oscilloscope();
    for (int c = 0; c < 4; ++c) {
        if (vars.channelTrace[static_cast<size_t>(c)].m_id < 0) continue;
        if (CGraphElement* e = m.GetElementById(c)) {
            m.ElementId = c;
            m.SelectElement();
            e->Anchor = anchor;
        }
    }
    m.ElementAnchor = anchor;
    m.Changed();
    Ctrl().InvalidatePlot();
}

// Copies the height of cursor 0 into the trigger level while the trigger is shown, then tells the
// cursors dialog to refresh.
void CPP_OscPanes::OnCursorMoved() {
    CScopeCtrlModel& m = Ctrl().Model();
    const int remembered = m.CursorIndex;
    CdlgOscTrigger& trigger = m_sheet.TriggerWindow();
    auto* show = qobject_cast<QAbstractButton*>(trigger.Item(CdlgOscTrigger::kShowTrigger));
    if (show && show->isChecked() && !m.Cursors.empty()) {
        m.LoadCursorProperties(0);
        if (auto* level = qobject_cast<QLineEdit*>(trigger.Item(CdlgOscTrigger::kLevel)))
            level->setText(Q(strprintf("%.*f", trigger.TriggerDecimals(), m.Cursors[0].y)));
    }
    // Loading cursor 0 replaced the current cursor, so the earlier one is loaded again before the
    // dialog is notified. The range check covers the case of no current cursor and an index beyond
    // the list.
    if (remembered >= 0 && remembered < static_cast<int>(m.Cursors.size())) m.LoadCursorProperties(remembered);
    m_cursors->PostMessage(CdlgOscCursors::kCursorMovedMessage);
}

void CPP_OscPanes::OnViewMemory() {
    m_memory->show();
    m_memory->raise();
}

// Cuts the panes' ties to memory copies, so later scale, mode and offset changes reach the
// channels alone. Both fields are reset together; the elements in the plot are not removed here.
void CPP_OscPanes::ForgetMemoryCopies() {
    for (CPaneCtrl* pane : m_panes) {
        pane->memoryElement = 0;
        pane->linkMode = CPaneCtrl::kLinkChannel;
    }
}

void CPP_OscPanes::OnViewTrigger() {
    m_sheet.TriggerWindow().show();
    m_sheet.TriggerWindow().raise();
}

void CPP_OscPanes::OnViewScreen() {
    m_sheet.ScopeWindow().show();
    m_sheet.ScopeWindow().raise();
}

// Sets the page's controls for viewing a stored graph or for acquiring; it does not set
// vars.viewMode itself. Entering view mode undoes what an acquisition may have left behind, namely
// locked controls and grey traces. Going back refills the combos from the device's current
// variables.
void CPP_OscPanes::ShowViewMode(bool view) {
    if (view) {
        UnlockChannelControls();
        RestoreChannelColors();
    } else {
        FillChannelCombos();
    }
    EnableItem(kLoad, view);
    SetItemText(kViewMode, view ? "Switch to acquire mode" : "Switch to view mode");
    EnableItem(kViewMemory, !view);
    EnableItem(kXChannel, !view);
    for (int c = 0; c < 4; ++c) EnableItem(kEnable1 + c, !view);
}

// Returns true for commands handled here. The channel combos are searched for in their table,
// while the enable boxes and offset buttons are recognised by id range: kUpdateOffset1 + 2 calls
// OnUpdateOffset(2).
bool CPP_OscPanes::OnCommand(int id, int notification) {
    if (notification == ui::CBN_SELCHANGE) {
        for (int c = 0; c < 4; ++c)
            if (id == kChannelCombo[c]) {
                OnSelChangeChannel(c);
                return true;
            }
        return id == kXChannel;  // the time is the only X channel
    }
    if (notification != ui::BN_CLICKED) return false;
    if (id >= kEnable1 && id < kEnable1 + 4) {
        OnEnableChannel(id - kEnable1);
        return true;
    }
    if (id >= kUpdateOffset1 && id < kUpdateOffset1 + 4) {
        OnUpdateOffset(id - kUpdateOffset1);
        return true;
    }
    switch (id) {
    case kUpdateOffsetX: OnUpdateOffset(-1); return true;
    case kAutoscale: OnAutoscale(); return true;
    case kViewMemory: OnViewMemory(); return true;
    case kViewTrigger: OnViewTrigger(); return true;
    case kViewScreen: OnViewScreen(); return true;
    // Enter and Escape on the page close nothing; the sheet's buttons serve Load, Save, view mode, options.
    default: return id == ui::IDOK || id == ui::IDCANCEL;
    }
}

ui::LRESULT CPP_OscPanes::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    // OnDataReady posts this message after its work, so the redraw happens once the points and
    // scales are in place. update() then schedules the repaint instead of painting at once.
    if (message == kPlotInvalidateMessage) {
        Ctrl().InvalidatePlot();
        Ctrl().update();
        return 1;
    }
    return ui::Dialog::OnMessage(message, wParam, lParam);
}

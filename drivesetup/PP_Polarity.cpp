/*
 * Builds a setup page where the user picks the drive's positive direction and tries it out with a
 * short motion test. A timed or requested refresh copies position, state, phasing, polarity and
 * error text from the device into the controls, while a click on a direction enters edit mode and
 * holds the choice until it is written or cancelled. The test goes from the start checks to a
 * background run, whose end is noticed by a window message or by the refresh, and then to a yes/no
 * question about the motion seen. Two fields tie this together: m_testState is nonzero from a
 * successful start until the run has been wound up, and m_lastPolarity holds the direction on
 * show, or a value matching neither direction to force it to be shown again. The first showing
 * must come before any use of the parameter grid, since it creates the rows.
 */
#include "drivesetup/PP_Polarity.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "device/motion/MotionScope.h"
#include "device/scope/StimulusGenerator.h"
#include "device/tesk/Tesk.h"
#include "device/values/UnitConversion.h"
#include "device/values/ValueText.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/GridCtrl.h"
#include "widgets/Bitmaps.h"
#include "xml/XmlDocument.h"

namespace drivesetup {

using namespace ui;

namespace {

// ShowPolarityImage tries these as resource ids first; if no artwork loads, the same numbers
// choose what DirectionPicture draws.
constexpr int kPictureForward = 1029, kPictureReverse = 1030, kPictureLinear = 582;
const char* const kUnitFamilies[] = {"PositionUnits", "VelocityUnits", "AccelerationUnits", "TorqueUnits"};

void StyleValue(QLabel* label) {
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setStyleSheet(QStringLiteral("QLabel { color: #0000FF; background: #FFFFFF; }"));
    label->setMinimumWidth(110);
}

// The positive direction: a motor seen from its shaft with the arrow of its turn, or a linear axis.
QImage DirectionPicture(int picture) {
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor arrow(0, 0, 200);
    if (picture == kPictureLinear) {
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(10, 62, 100, 14);
        p.setBrush(QColor(120, 120, 120));
        p.drawRect(40, 46, 40, 16);
        p.setPen(QPen(arrow, 3));
        p.drawLine(30, 30, 90, 30);
        p.drawLine(90, 30, 80, 24);
        p.drawLine(90, 30, 80, 36);
        return image;
    }
    const bool clockwise = picture == kPictureForward;
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(200, 200, 200));
    p.drawEllipse(QPointF(60, 60), 32, 32);
    p.setBrush(QColor(120, 120, 120));
    p.drawEllipse(QPointF(60, 60), 8, 8);
    p.setPen(QPen(arrow, 3));
    p.setBrush(Qt::NoBrush);
    // A square of side 92 from 14 has its centre at 60 and a radius of 46, so the arc shares its
    // centre with the motor and its radius with the arrow tip below.
    const QRectF arc(14, 14, 92, 92);
    // From the top, a quarter turn in the direction of the turn (Qt counts angles anticlockwise).
    p.drawArc(arc, 90 * 16, clockwise ? -100 * 16 : 100 * 16);
    // The arc starts at 90 degrees and spans 100, so it ends at 90 - 100 = -10 clockwise or 90 +
    // 100 = 190 anticlockwise. Change the span and these ends must change with it, or the
    // arrowhead leaves the arc.
    const double end = (clockwise ? -10.0 : 190.0) * M_PI / 180.0;
    // Screen y grows downward, hence the minus on the sine: at -10 degrees the tip lies near (105,
    // 68), right of the motor and a little below its centre.
    const QPointF tip(60 + 46 * std::cos(end), 60 - 46 * std::sin(end));
    // The arrowhead along the turn: back from the tip, either side of the radius.
    const QPointF dir = clockwise ? QPointF(std::sin(end), std::cos(end)) : QPointF(-std::sin(end), -std::cos(end));
    const QPointF radial(std::cos(end), -std::sin(end));
    p.drawLine(tip, tip - 9 * dir + 5 * radial);
    p.drawLine(tip, tip - 9 * dir - 5 * radial);
    return image;
}

// The first line of a text: what comes before its first carriage return.
std::string FirstLine(const std::string& text) {
    // "Fault\rDetails" gives "Fault". A text without a carriage return, or one that begins with
    // it, is returned whole, so a text that is not empty never turns into an empty line.
    const size_t cr = text.find('\r');
    return cr == std::string::npos || cr == 0 ? text : text.substr(0, cr);
}

}  // namespace

CPP_Polarity::CPP_Polarity() : CSetupPage(device::SetupPage::Polarity) {}

// Ends the run even if OnDestroy did not come first; after OnDestroy the pointer is already empty
// and the reset does nothing.
CPP_Polarity::~CPP_Polarity() { m_run.reset(); }

void CPP_Polarity::InitPage() {
    // These two device kinds get no yes/no step: its controls are hidden below, and RunEnded
    // leaves the answers disabled for them.
    m_noAnswerButtons = m_pDevice && (m_pDevice->m_deviceKind == 1 || m_pDevice->m_deviceKind == 8);
    auto* page = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    page->addLayout(top);

    QGridLayout* grid = nullptr;
    QGroupBox* polarity = Group(0, "Polarity", &grid);
    // Only the captions are exchanged. The ids keep their meaning, so with this brand the button
    // reading "Reverse" is still kForward and still writes 0.
    const bool swapped = m_pDevice && m_pDevice->m_brandCode == kSwappedDirectionsBrand;
    grid->addWidget(Control(ItemKind::RadioButton, kForward, swapped ? "Reverse" : "Forward", ItemGroup), 0, 0);
    grid->addWidget(Control(ItemKind::RadioButton, kReverse, swapped ? "Forward" : "Reverse"), 1, 0);
    grid->addWidget(Control(ItemKind::Picture, kPicture), 0, 1, 3, 1, Qt::AlignCenter);
    grid->setRowStretch(2, 1);
    top->addWidget(polarity);

    // Group now points grid at this box's layout, so the rows that follow land here and no longer
    // in the polarity box.
    QGroupBox* test = Group(0, "Test motor polarity", &grid);
    grid->addWidget(Control(ItemKind::Static, 0, "1. Make sure the motor is free to move."), 0, 0, 1, 4);
    grid->addWidget(Control(ItemKind::Static, 0, "Function generator:"), 1, 0);
    grid->addWidget(Control(ItemKind::Static, 0, "Profile position"), 1, 1, 1, 3);
    grid->addWidget(Control(ItemKind::Static, 0, "Reference:"), 2, 0);
    grid->addWidget(Control(ItemKind::Static, kReference, ""), 2, 1, 1, 3);
    grid->addWidget(Control(ItemKind::Static, 0, "2. Set the parameters:"), 3, 0, 1, 4);
    m_grid = new CGridCtrl(this);
    // The id given here and to AttachNotify is the one OnNotify compares with idFrom to pick out
    // the grid's own notifications.
    RegisterItem(kGrid, m_grid);
    m_grid->AttachNotify(this, kGrid);
    m_grid->SetColumnCount(3);
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->horizontalHeader()->setStretchLastSection(false);
    m_grid->setMinimumSize(115 + 65 + 50 + 120, 90);
    grid->addWidget(m_grid, 4, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Control(ItemKind::PushButton, kLoadPresets, "Load presets"));
    buttons->addStretch(1);
    buttons->addWidget(Control(ItemKind::PushButton, kStart, "Start"));
    buttons->addWidget(Control(ItemKind::PushButton, kStop, "Stop"));
    buttons->addWidget(Control(ItemKind::PushButton, kDisable, "Disable"));
    grid->addLayout(buttons, 5, 0, 1, 4);
    grid->addWidget(Control(ItemKind::Static, kQuestion,
                            "3. Has motor moved according to the positive polarity displayed in the image 'Polarity'?"),
                    6, 0, 1, 4);
    auto* answers = new QHBoxLayout;
    answers->addWidget(Control(ItemKind::PushButton, kYes, "YES"));
    answers->addWidget(Control(ItemKind::PushButton, kNo, "NO"));
    answers->addStretch(1);
    grid->addLayout(answers, 7, 0, 1, 4);
    grid->addWidget(Control(ItemKind::Static, kResultLabel, "4. Result:"), 8, 0);
    grid->addWidget(Control(ItemKind::Static, kVerdict, ""), 8, 1, 1, 3);
    grid->setColumnStretch(3, 1);
    top->addWidget(test, 1);

    auto* status = new QGridLayout;
    status->addWidget(Control(ItemKind::Static, 0, "Drive status:"), 0, 0);
    status->addWidget(Control(ItemKind::Static, kState, ""), 0, 1);
    status->addWidget(Control(ItemKind::Static, 0, "Position:"), 0, 2);
    status->addWidget(Control(ItemKind::Static, kPosition, ""), 0, 3);
    status->addWidget(Control(ItemKind::Static, kPositionUnit, "1234567890"), 0, 4);
    status->addWidget(Control(ItemKind::Static, 0, "Phasing status:"), 1, 0);
    status->addWidget(Control(ItemKind::Static, kPhasingStatus, ""), 1, 1);
    status->addWidget(Control(ItemKind::Static, 0, "Drive information:"), 2, 0);
    status->addWidget(Control(ItemKind::Static, kInformation, ""), 2, 1, 1, 4);
    for (int id : {kState, kPosition, kPhasingStatus, kInformation}) StyleValue(Item<QLabel>(id));
    status->setColumnStretch(1, 1);
    status->setColumnStretch(3, 1);
    page->addLayout(status);
    page->addStretch(1);
    // Labels keep to one line: a wrapped one is cut by its row.
    for (QLabel* l : findChildren<QLabel*>()) l->setWordWrap(false);

    if (m_noAnswerButtons)
        for (int id : {kQuestion, kResultLabel, kVerdict, kYes, kNo}) ShowItem(id, false);
    // The answers stay closed until RunEnded opens them after a run that did not fail.
    EnableAnswers(false);
    // Stop stays available without a run, because OnStopGenerator then clears the reference
    // selector directly.
    EnableItem(kStop, true);
    if (m_pDevice && m_pDevice->m_dataElement) {
        if (const CXmlNode* texts = m_pDevice->m_dataElement->FindChild("DRIVE_SETUP\\PolarityPage\\PhasingStatus"))
            for (int i = 0; i < texts->GetChildCount(); ++i) {
                const CXmlNode* child = texts->GetChild(i);
                if (!child || !child->IsElement()) continue;
                const std::string title = child->GetAttribute("title");
                // Untitled entries are skipped, so their codes fall back to the numeric text in
                // Refresh. An entry without a value is filed under 0, and a later entry with the
                // same value replaces the earlier one.
                if (!title.empty()) m_phasingTexts[static_cast<uint16_t>(child->GetAttributeLong("value", 0))] = title;
            }
    }
    // Without a device m_run stays empty, which is why the button handlers test it. The run is
    // given this page's window handle, and OnMessage handles its end message.
    if (m_pDevice) m_run = std::make_unique<CPolarityTestRun>(*m_pDevice, GetSafeHwnd());
}

// The unit keys of quantities 0 to 3, in a fixed order so that two lists can be compared as a
// whole. The caller must have checked m_pDevice.
std::vector<std::string> CPP_Polarity::SelectedUnits() const {
    std::vector<std::string> units;
    for (int q = 0; q < 4; ++q) units.push_back(m_pDevice->Units().GetQuantity(q).unitKey);
    return units;
}

void CPP_Polarity::OnShown(bool first) {
    if (!m_pDevice) return;
    if (first) {
        m_units = SelectedUnits();
        if (m_pDevice->IsOffline()) EnableItem(kStart, false);
        ReadOnce({"SensorPhasingStatus", "AbsSensorMode"});
        // Read only on the first showing and kept for Write, which warns about an absolute sensor.
        // An invalid reading counts as no absolute sensor.
        const CParamDw& absolute = ReadCell("AbsSensorMode");
        m_absoluteSensor = absolute.IsValid() && absolute.GetValue() == 1;
        LoadTestDescription();
        RunRefresh();
    } else if (SelectedUnits() != m_units) {
        // The units were changed while the page was hidden, so the rows are rebuilt from their
        // defaults; test values the user had typed are lost.
        m_units = SelectedUnits();
        OnLoadPresets();
    }
    if (!m_noAnswerButtons) EnableAnswers(false);
    // A run still going keeps its state, because RunEnded needs it nonzero to unlock the sheet.
    if (!TestRunning()) m_testState = 0;
}

void CPP_Polarity::LoadTestDescription() {
    const CXmlNode* test = m_pDevice->m_dataElement
                               ? m_pDevice->m_dataElement->FindChild("DRIVE_SETUP\\PolarityPage\\TestMotorPolarity")
                               : nullptr;
    // Without a description the grid has no rows and the reference code keeps its initial value.
    if (!test) return;
    if (const CXmlNode* reference = test->FindChild("Reference")) {
        SetItemText(kReference, reference->GetAttribute("title"));
        m_referenceCode = static_cast<int32_t>(reference->GetAttributeLong("code", 0));
    }
    const CXmlNode* parameters = test->FindChild("Parameters");
    for (int i = 0; parameters && i < parameters->GetChildCount(); ++i) {
        const CXmlNode* par = parameters->GetChild(i);
        if (!par || !par->IsElement() || par->GetName() != "Par") continue;
        // Two objects per parameter: the description, and the value that points to it. Each call
        // appends to the lists, so a second call would double the rows.
        auto st = std::make_unique<ParamSt>();
        st->name = par->GetAttribute("name");
        st->title = par->GetAttribute("title");
        st->ua = par->GetAttribute("ua");
        st->k = par->GetAttributeDouble("k", 1.0);
        st->dec = static_cast<int32_t>(par->GetAttributeLong("dec", 0));
        auto p = std::make_unique<StParam>();
        // A plain pointer to the description. Moving the owner into m_paramSt does not move the
        // object itself, so the pointer holds as long as m_paramSt keeps that entry.
        p->parameter = st.get();
        p->defaultText = par->GetAttribute("default");
        m_paramSt.push_back(std::move(st));
        m_params.push_back(std::move(p));
    }
    m_grid->SetRowCount(static_cast<int>(m_params.size()));
    m_grid->SetColumnWidth(1, 80);
    m_grid->SetColumnWidth(2, 70);
    // The title takes what the value and unit columns leave.
    m_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int row = 0; row < static_cast<int>(m_params.size()); ++row) {
        StParam& p = *m_params[static_cast<size_t>(row)];
        m_grid->SetItemText(row, 0, p.parameter->title);
        m_grid->SetItemState(row, 0, GVIS_READONLY);
        // The value cell carries the address of its StParam, which OnLoadPresets and OnNotify cast
        // back. The entries must therefore not be freed or replaced while the grid has these rows.
        m_grid->SetItemData(row, 1, reinterpret_cast<intptr_t>(&p));
        m_grid->SetItemState(row, 2, GVIS_READONLY);
    }
    OnLoadPresets();
    // The grid as high as its rows.
    int height = 2 * m_grid->frameWidth();
    for (int row = 0; row < m_grid->GetRowCount(); ++row) height += m_grid->rowHeight(row);
    // With a frame of 1 and three rows of 30 this gives 92; an empty grid would give 2 and is held
    // at 40.
    m_grid->setFixedHeight(std::max(height, 40));
}

void CPP_Polarity::OnLoadPresets() {
    if (!m_pDevice) return;
    // Defaults in the user's units need the drive's resolution: until it is known they wait.
    m_presetsPending = m_pDevice->ReadSet().StepperMotor.PositionResolution.GetValue() == 0;
    // Every row is overwritten, including values typed by the user. Refresh calls this again once
    // the resolution is no longer 0, and that call clears the pending flag.
    for (int row = 0; row < m_grid->GetRowCount(); ++row) {
        auto* p = reinterpret_cast<StParam*>(m_grid->GetItemData(row, 1));
        if (!p) continue;
        // Two steps: the default is first turned into text for this device, then that text goes
        // through the same formatting as a typed value, so both look alike in the grid.
        p->valueText = CStimulus::FormatDefaultText(*p->parameter, p->defaultText, m_pDevice);
        // A default without a value yet stays empty: a start refuses it rather than sending 0.
        if (!p->valueText.empty()) CStimulusGenerator::FormatParamValue(*p, p->valueText, m_pDevice->Units());
        m_grid->SetItemText(row, 2, m_pDevice->Units().GetUnitName(p->parameter->ua));
        m_grid->SetItemText(row, 1, p->valueText);
    }
    m_grid->viewport()->update();
}

LRESULT CPP_Polarity::OnNotify(NotifyHeader& header, bool& handled) {
    if (header.idFrom != kGrid) return CSetupPage::OnNotify(header, handled);
    handled = true;
    if (header.code == GVN_ENDLABELEDIT) {
        const auto& grid = reinterpret_cast<NM_GRIDVIEW&>(header);
        // Only column 1 holds values; titles and units are read-only.
        if (grid.iColumn == 1 && grid.iRow >= 0) {
            if (auto* p = reinterpret_cast<StParam*>(m_grid->GetItemData(grid.iRow, 1))) {
                // The typed text is formatted into the parameter, and the cell is then rewritten
                // if the result differs from what was typed, so grid and parameter agree before a
                // start.
                CStimulusGenerator::FormatParamValue(*p, m_grid->GetItemText(grid.iRow, 1), m_pDevice->Units());
                if (m_grid->GetItemText(grid.iRow, 1) != p->valueText) m_grid->SetItemText(grid.iRow, 1, p->valueText);
            }
        }
    }
    return 1;
}

void CPP_Polarity::Refresh() {
    if (!m_pDevice) return;
    CParamData& set = m_pDevice->ReadSet();
    // Fallback for the end message: whichever of Refresh and OnMessage comes first winds up the
    // run, and the other then finds m_testState at 0.
    if (m_testState != 0 && !TestRunning()) RunEnded();
    if (m_presetsPending && set.StepperMotor.PositionResolution.GetValue() != 0) OnLoadPresets();
    if (set.Movement.ActualPosition.IsValid()) {
        std::string text;
        m_pDevice->Units().FormatRaw(0, set.Movement.ActualPosition.GetSignedValue(), &text, true);
        // As with the other texts here, the control is set only when its text has changed, which
        // spares a repaint on each refresh.
        if (GetItemText(kPosition) != text) SetItemText(kPosition, text);
    }
    const std::string unit = m_pDevice->Units().GetUnitName("PositionUnits");
    if (GetItemText(kPositionUnit) != unit) SetItemText(kPositionUnit, unit);
    std::string state;
    Cia402StateName(Cia402StateFromStatusword(set.DeviceProfile.statusword.GetValue()), state);
    if (GetItemText(kState) != state) SetItemText(kState, state);
    const CParamDw& phasing = ReadCell("SensorPhasingStatus");
    // Looked up only when the code changes. A code without a title, say 7, is shown as "state
    // '7'".
    if (phasing.IsValid() && phasing.GetValue() != m_lastPhasing) {
        m_lastPhasing = phasing.GetValue();
        const auto found = m_phasingTexts.find(static_cast<uint16_t>(m_lastPhasing));
        SetItemText(kPhasingStatus, found != m_phasingTexts.end()
                                        ? found->second
                                        : strprintf("state '%lu'", static_cast<unsigned long>(m_lastPhasing)));
    }
    const CParamDw& direction = set.DeviceProfile.Polarity;
    // During an edit the drive's value is ignored; otherwise the next refresh would undo the
    // user's choice before it is written.
    if (!IsEditing() && direction.IsValid() && direction.GetValue() != m_lastPolarity) {
        m_lastPolarity = direction.GetValue();
        // Only kReverseValue counts as reverse; any other valid value shows as forward.
        ShowPolarityImage(m_lastPolarity != kReverseValue);
        const int id = m_lastPolarity == kReverseValue ? kReverse : kForward;
        if (!IsItemChecked(id)) CheckRadioButton(kForward, kReverse, id);
    }
    std::string information;
    if (!m_errorText.empty()) {
        // A stored error is shown by one refresh and then cleared, so the following refresh goes
        // back to the system manager's error or to an empty field.
        information = FirstLine(m_errorText);
        m_errorText.clear();
    } else {
        // No error (1000 stands for none) shows nothing.
        const uint32_t code = m_pDevice->SystemManager().ErrorValue();
        int severity = 0;
        if (code != 0 && code != 1000) m_pDevice->SystemManager().GetErrorText(&information, code, &severity);
    }
    if (GetItemText(kInformation) != information) SetItemText(kInformation, information);
}

void CPP_Polarity::ShowPolarityImage(bool forward) {
    const bool linear = m_pDevice && m_pDevice->m_linearMotor;
    const bool ccw = m_pSheet && m_pSheet->m_bCcwRotation;
    // A counterclockwise sheet setting flips the picture: forward with that setting gives the
    // reverse one, and reverse with it gives the forward one. A linear motor has a single picture
    // for both directions.
    m_picture = linear ? kPictureLinear : (forward != ccw ? kPictureForward : kPictureReverse);
    const QImage image = widgets::LoadResourcePng(m_picture);
    // Artwork drawn on white takes the page's colour; the drawn picture is transparent already.
    SetItemPicture(kPicture, image.isNull()
                                 ? DirectionPicture(m_picture)
                                 : widgets::ReplaceBitmapColor(image, RGB(255, 255, 255),
                                                               FromQColor(palette().color(QPalette::Window))));
}

void CPP_Polarity::EnableAnswers(bool enable) {
    EnableItem(kYes, enable);
    EnableItem(kNo, enable);
}

// No notification counts as an edit by itself: OnDirection enters edit mode on its own, and the
// test values in the grid are not part of Write.
bool CPP_Polarity::IsEditNotification(int id, int notification) const {
    (void)id;
    (void)notification;
    return false;
}

bool CPP_Polarity::OnControl(int id, int notification) {
    if (notification != BN_CLICKED) return false;
    switch (id) {
    case kForward: OnDirection(true); return true;
    case kReverse: OnDirection(false); return true;
    case kLoadPresets: OnLoadPresets(); return true;
    case kStart: OnStartTest(); return true;
    case kStop: OnStopGenerator(); return true;
    case kDisable: OnDisableDrive(); return true;
    case kYes: OnAnswer(true); return true;
    case kNo: OnAnswer(false); return true;
    default: return false;
    }
}

void CPP_Polarity::OnDirection(bool forward) {
    const int clicked = forward ? kForward : kReverse;
    const uint32_t value = forward ? 0 : kReverseValue;
    // A click on the direction already shown changes nothing.
    if (!IsEditing() && m_lastPolarity == value) {
        CheckRadioButton(kForward, kReverse, clicked);
        return;
    }
    SetEditMode(true);
    CheckRadioButton(kForward, kReverse, clicked);
    SetFocusItem(clicked);
    ShowPolarityImage(forward);
    // From here on m_lastPolarity holds the user's choice, not the drive's value, so Write and
    // Cancel have to reset it.
    m_lastPolarity = value;
}

bool CPP_Polarity::SetEditMode(bool editing) {
    CSetupPage::SetEditMode(editing);
    // Start is barred while a choice is unwritten, so the test runs with the polarity the drive
    // holds and not with the one merely picked on the page.
    EnableItem(kStart, !editing && m_pDevice && !m_pDevice->IsOffline() && !TestRunning());
    return true;
}

void CPP_Polarity::Write() {
    if (!m_pDevice) return;
    const uint32_t value = IsItemChecked(kForward) ? 0 : kReverseValue;
    const CParamDw& before = m_pDevice->ReadSet().DeviceProfile.Polarity;
    // The comparison must come ahead of the write, because before is a reference to the device's
    // value and not a copy. An unknown old value counts as changed.
    const bool changed = !before.IsValid() || before.GetValue() != value;
    // Nonzero means failure; returning here leaves the page in edit mode.
    if (m_pDevice->WriteValue("Polarity", value) != 0) {
        // The choice stays for another Write or Cancel.
        ShowPageError("Polarity write error");
        return;
    }
    MarkWritten();
    if (m_absoluteSensor && changed)
        MessageBox(kAbsoluteSensorWarning, "Polarity", platform::MB_OK | platform::MB_ICONEXCLAMATION);
    // The next refresh shows the drive's value again.
    m_lastPolarity = 12345678;
    // Leaving edit mode also lets Refresh show the polarity again, and enables Start if the device
    // is online and no test is running.
    SetEditMode(false);
}

void CPP_Polarity::Cancel() {
    // The next refresh shows the drive's direction again.
    m_lastPolarity = 12345678;
    // Edit mode has to end before the refresh, since Refresh leaves the direction alone while
    // editing.
    SetEditMode(false);
    RunRefresh();
}

void CPP_Polarity::OnStartTest() {
    if (!m_pDevice || !m_run) return;
    if (m_run->Busy()) {
        MessageBox(CMotionScope::kStillRunning, kCaption, platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    if (m_pDevice->IsOffline()) {
        MessageBox("Function generator not supported in offline mode", kCaption,
                   platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    if (!m_pDevice->IsHardwareEnableOn()) {
        MessageBox("Please activate hardware enable before continue", kCaption,
                   platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    // Every value is checked before anything is sent.
    PolarityTestStart start;
    start.referenceCode = m_referenceCode;
    for (const auto& p : m_params) {
        bool isSigned = false, writable = false;
        uint32_t size = 0;
        if (m_pDevice->GetCellInfo(p->parameter->name.c_str(), &isSigned, &size, &writable) == CTesk::kCellMissing) {
            // A parameter the device lacks is reported in the information field instead of a
            // message box; the refresh shows it at once.
            m_errorText = CPolarityTestRun::kNoParameter + p->parameter->name;
            RunRefresh();
            return;
        }
        int32_t value = 0;
        std::string error;
        // Refuses a value that cannot be converted, such as a preset left empty while the
        // resolution is unknown.
        if (!CPolarityTestRun::ParamValue(*p, m_pDevice->Units(), &value, &error)) {
            MessageBox(error, kCaption, platform::MB_OK | platform::MB_ICONEXCLAMATION);
            return;
        }
        start.parameters.emplace_back(p->parameter->name, value);
    }
    // Consent is asked last, so the user is not asked about a motion that the checks above would
    // refuse. Declining leaves the previous verdict in place.
    if (!CPolarityTestRun::AskMotionConsent(m_silenced, "polarity test", kCaption, GetSafeHwnd())) return;
    SetItemText(kVerdict, "");
    std::string error;
    if (!m_run->Start(start, &error)) {
        MessageBox(error, kCaption, platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    // Lock and state are set only after a successful start, because RunEnded is what undoes them
    // and it runs only while m_testState is nonzero.
    LockSheet(true);
    EnableItem(kStart, false);
    m_testState = 1;
}

void CPP_Polarity::OnStopGenerator() {
    if (!m_noAnswerButtons) EnableAnswers(false);
    // The run ends through its scope; the sheet stays locked until that end is through.
    if (m_run && m_run->Busy()) {
        m_run->Stop();
        return;
    }
    // With no run going, selector 0 is written directly. A failure is kept in m_errorText for the
    // next refresh, with a general text if the device gives no details.
    if (m_pDevice && m_pDevice->WriteValue("RefSelector", 0) != 0) {
        const std::string details = m_pDevice->LastErrorText();
        m_errorText = details.empty() ? "error writing reference" : details;
    }
}

void CPP_Polarity::OnDisableDrive() {
    if (!m_noAnswerButtons) EnableAnswers(false);
    // Same pattern as the stop: a busy run carries out the disable itself, and only without one is
    // the device called from here.
    if (m_run && m_run->Busy()) {
        m_run->Disable();
        return;
    }
    if (m_pDevice && m_pDevice->DisableOperation() != 0) {
        const std::string details = m_pDevice->LastErrorText();
        m_errorText = details.empty() ? "error writing controlword" : details;
    }
}

void CPP_Polarity::OnAnswer(bool yes) {
    // One answer per run: both buttons close again until another run has ended.
    EnableAnswers(false);
    SetItemText(kVerdict, yes ? "Motor polarity ok" : "Wrong motor polarity: invert two motor phase");
}

void CPP_Polarity::RunEnded() {
    // Expects a run that was started and is no longer busy; both callers check this through
    // m_testState and TestRunning.
    const PolarityTestOutcome outcome = m_run->TakeOutcome();
    // State 2 lasts only within this method, where it keeps the question closed after a failed
    // run.
    if (outcome.failed) m_testState = 2;
    if (!outcome.error.empty()) m_errorText = outcome.error;
    LockSheet(false);
    EnableItem(kStart, !IsEditing() && !m_pDevice->IsOffline());
    // A run ended with Stop still leads to the question unless its outcome reports a failure.
    // Linear motors are not asked.
    if (m_testState == 1 && !m_pDevice->m_linearMotor && !m_noAnswerButtons) EnableAnswers(true);
    // Cleared before the message box, so a refresh that arrives while the box is open does not
    // wind up the same run twice.
    m_testState = 0;
    // The system manager's refusal, once the drive is disabled.
    if (!outcome.commandMessage.empty())
        MessageBox(outcome.commandMessage, "System manager", platform::MB_OK | platform::MB_ICONSTOP);
}

LRESULT CPP_Polarity::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CPolarityTestRun::kEndedMessage) {
        // If a refresh has already wound up the run, the state is 0 and only the refresh below is
        // left to do.
        if (m_testState != 0 && !TestRunning()) RunEnded();
        RunRefresh();
        return 0;
    }
    return CSetupPage::OnMessage(message, wParam, lParam);
}

void CPP_Polarity::OnDestroy() {
    // The run ends through its scope and its threads are joined before the page goes.
    m_run.reset();
    // The base comes after the reset, because the run holds this page's window handle until its
    // threads have been joined.
    CSetupPage::OnDestroy();
}

}  // namespace drivesetup

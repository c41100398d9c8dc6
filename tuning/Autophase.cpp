/*
 * Runs a Qt settings page that moves a motor a short way to test its phasing and its positive
 * direction, and writes the chosen polarity to the drive. Showing the page fills the default
 * values, starts a cyclic read group and two timers; the timers copy the cached cells into the
 * read-out. The move buttons check the typed limits, ask for consent and hand the movement to
 * m_run, whose end comes back as a window message. A phasing move is judged from the feedback
 * position before and after it, with a YES or NO where needed. Choosing a direction suspends the
 * refresh until the sheet leaves edit mode.
 */
#include "tuning/Autophase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>

#include "device/description/DescriptionTables.h"
#include "device/motion/MotionScope.h"
#include "device/values/NumberText.h"
#include "device/motion/PhasingVerdict.h"
#include "device/tesk/Tesk.h"
#include "device/values/UnitConversion.h"
#include "device/values/ValueText.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

using ui::ItemKind;

namespace {

// Compared with the state taken from the status word; Write uses it to decide whether the drive
// must be disabled for the write and enabled again afterwards.
constexpr int kOperationEnabled = 4;
constexpr const char* kBlueOnWhite = "color: #0000FF; background: #FFFFFF;";

// A cached cell as the read-out shows it.
std::string CellText(const CParamDw& cell, const std::function<std::string(const CParamDw&)>& format) {
    // The formatter runs for a valid cell alone, so a failed read shows words instead of a stale
    // or zero number. The literal 2 is the read error status that ReadNow and OnSheetWrite also
    // use. Other states give an empty text.
    switch (cell.GetStatus()) {
    case kStatusValid: return format(cell);
    case kStatusMissing: return "nonexistent";
    case 2: return "read error";
    default: return {};
    }
}

}  // namespace

// Creates the controls and asks the device for nothing; units, state titles and defaults wait for
// Setup and PreparePage.
CPP_Autophase::CPP_Autophase(CTesk& device, ISheetHost& host, QWidget* parent)
    : ui::PropertyPage("Phase / Direction", parent), m_device(device), m_host(host) {
    setWindowTitle(QStringLiteral("Phase / Direction"));
    Build();
}

CPP_Autophase::~CPP_Autophase() {
    // No worker outlives its page: the safe end, then the joins.
    m_run.reset();
    // Also kills the timers, so no tick reads the cells once the group is gone.
    StopMonitor();
}

// Lays out the controls and gives them their ids; the rest of the class reaches them through those
// ids. Texts that depend on the device, such as units and values, stay blank or provisional here
// and are set in Setup, PreparePage and OnTimer.
void CPP_Autophase::Build() {
    auto* top = new QVBoxLayout(this);
    const auto text = [this](const char* line) {
        auto* label = new QLabel(QString::fromUtf8(line), this);
        label->setWordWrap(true);
        return label;
    };

    auto* settings = new QGroupBox(QStringLiteral("Test movement settings"), this);
    auto* grid = new QGridLayout(settings);
    grid->addWidget(text("1. Make sure the motor is free to move."), 0, 0, 1, 4);
    grid->addWidget(text("2. Activate enable input if it is present."), 1, 0, 1, 4);
    // The steps with a field beside them stay on one line.
    const auto step = [&](const char* line) {
        QLabel* label = text(line);
        label->setWordWrap(false);
        return label;
    };
    grid->addWidget(step("3. Set the relative position:"), 2, 0);
    grid->addWidget(CreateControl(ItemKind::Edit, kRelativePosition), 2, 1, 1, 2);
    grid->addWidget(CreateControl(ItemKind::Static, kPositionUnit), 2, 3);
    grid->addWidget(step("4. Set the speed value:"), 3, 0);
    grid->addWidget(CreateControl(ItemKind::Edit, kSpeed), 3, 1, 1, 2);
    grid->addWidget(CreateControl(ItemKind::Static, kSpeedUnit), 3, 3);
    grid->addWidget(step("5. Set if is necessary the torque limiter:"), 4, 0);
    grid->addWidget(CreateControl(ItemKind::CheckBox, kTorqueLimiter, "Enable torque limiter:"), 4, 1);
    grid->addWidget(CreateControl(ItemKind::Edit, kTorque), 4, 2);
    grid->addWidget(CreateControl(ItemKind::Static, kTorqueUnit, "% of rated current"), 4, 3);
    grid->addWidget(text("6. Continue your test below."), 5, 0, 1, 4);
    // Short fields with their units beside them; the free room goes to the right.
    for (int id : {kRelativePosition, kSpeed, kTorque}) GetItem(id)->setMaximumWidth(140);
    // The cast gives null for a widget that is not a QLabel, and the alignment is then skipped.
    for (int id : {kPositionUnit, kSpeedUnit, kTorqueUnit})
        if (auto* unit = qobject_cast<QLabel*>(GetItem(id))) unit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnStretch(4, 1);
    top->addWidget(settings);

    auto* lower = new QHBoxLayout;
    auto* phasing = new QGroupBox(QStringLiteral("Motor phasing"), this);
    auto* p = new QVBoxLayout(phasing);
    p->addWidget(
        text("1. To test motor phasing, set the movement settings in the frame above (Test movement "
             "settings)."));
    p->addWidget(text("2. Press the \"MOVE\" button:"));
    auto* moveRow = new QHBoxLayout;
    moveRow->addWidget(CreateControl(ItemKind::PushButton, kMove, "MOVE"));
    moveRow->addWidget(CreateControl(ItemKind::PushButton, kPhasingStop, "STOP"));
    moveRow->addStretch(1);
    p->addLayout(moveRow);
    p->addWidget(text("3. Look at the motor image above. The motor is moving according to the displayed direction?"));
    auto* answerRow = new QHBoxLayout;
    answerRow->addWidget(CreateControl(ItemKind::PushButton, kYes, "YES"));
    answerRow->addWidget(CreateControl(ItemKind::PushButton, kNo, "NO"));
    answerRow->addStretch(1);
    p->addLayout(answerRow);
    p->addWidget(text("4. Results:"));
    p->addWidget(CreateControl(ItemKind::Static, kResult, "", ui::ItemCenter));
    p->addStretch(1);
    lower->addWidget(phasing, 1);

    auto* direction = new QGroupBox(QStringLiteral("Motor direction"), this);
    auto* d = new QGridLayout(direction);
    d->addWidget(CreateControl(ItemKind::Picture, kPicture), 0, 0, 4, 1, Qt::AlignCenter);
    d->addWidget(text("Motor positive direction (in according to the image displayed above):"), 0, 1);
    d->addWidget(CreateControl(ItemKind::RadioButton, kForward, "Forward", ui::ItemGroup), 1, 1);
    d->addWidget(CreateControl(ItemKind::RadioButton, kReverse, "Reverse"), 2, 1);
    SetRadioGroup({kForward, kReverse});
    d->addWidget(text("1. To test motor direction, set the movement settings in the frame above (Test movement "
                      "settings)."),
                 4, 0, 1, 2);
    d->addWidget(text("2. Press the \"POS\" or the \"NEG\" button:"), 5, 0, 1, 2);
    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(CreateControl(ItemKind::PushButton, kNeg, "NEG"));
    dirRow->addWidget(CreateControl(ItemKind::PushButton, kDirectionStop, "STOP"));
    dirRow->addWidget(CreateControl(ItemKind::PushButton, kPos, "POS"));
    dirRow->addStretch(1);
    d->addLayout(dirRow, 6, 0, 1, 2);
    d->setRowStretch(3, 1);
    lower->addWidget(direction, 1);
    top->addLayout(lower, 1);

    auto* readout = new QGridLayout;
    readout->addWidget(CreateControl(ItemKind::Static, kPositionLabel, "Position:"), 0, 0);
    readout->addWidget(CreateControl(ItemKind::Static, kAxisPosition, "", ui::ItemCenter), 0, 1);
    readout->addWidget(CreateControl(ItemKind::Static, kAxisUnit), 0, 2);
    readout->addWidget(CreateControl(ItemKind::Static, kFeedbackLabel, "Feedback sensor position:", ui::ItemNoWrap), 0,
                       3);
    readout->addWidget(CreateControl(ItemKind::Static, kFeedbackPosition, "", ui::ItemCenter), 0, 4);
    readout->addWidget(CreateControl(ItemKind::Static, kFeedbackUnit), 0, 5);
    readout->addWidget(new QLabel(QStringLiteral("Drive status:"), this), 1, 0);
    readout->addWidget(CreateControl(ItemKind::Static, kState, "", ui::ItemCenter), 1, 1, 1, 2);
    readout->addWidget(new QLabel(QStringLiteral("Drive information:"), this), 1, 3);
    readout->addWidget(CreateControl(ItemKind::Static, kInformation, "", ui::ItemCenter), 1, 4, 1, 2);
    for (int column : {1, 4}) readout->setColumnStretch(column, 1);
    top->addLayout(readout);

    for (int id : {kAxisPosition, kFeedbackPosition, kState, kInformation, kResult}) {
        GetItem(id)->setStyleSheet(QString::fromLatin1(kBlueOnWhite));
        GetItem(id)->setMinimumWidth(120);
        GetItem(id)->setMinimumHeight(22);
        if (auto* label = qobject_cast<QLabel*>(GetItem(id))) label->setAlignment(Qt::AlignCenter);
    }
    // Matches the unchecked torque limiter; OnTorqueLimiter opens the field when the box is
    // ticked.
    EnableItem(kTorque, false);
}

bool CPP_Autophase::OnInitDialog() {
    Setup();
    return true;
}

bool CPP_Autophase::Offline() const { return m_device.IsOffline(); }
bool CPP_Autophase::StandAlone() const { return m_device.m_standAlone; }

// Reached from both OnInitDialog and OnShowWindow, whichever comes first; the flag makes the
// second call do nothing. It must run before PreparePage, because StartMonitor relies on
// m_hasFeedback.
void CPP_Autophase::Setup() {
    if (m_setUp) return;
    m_setUp = true;
    // A dictionary that cannot be asked counts as having the feedback position.
    bool isSigned = false;
    uint32_t size = 0;
    // The size and sign are required by the call but not used; what counts is whether the cell is
    // reported as missing.
    m_hasFeedback = m_device.GetCellInfo("ActualPositionClosed", &isSigned, &size, nullptr) != CTesk::kCellMissing;
    // Fills two parallel lists: OnTimer looks up the state's number in m_stateValues and shows the
    // title at the same index.
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, "AutotuningState", &m_stateTitles,
                                     &m_stateValues);
    const CUnitConversion& units = m_device.Units();
    SetItemText(kTorqueUnit, units.GetQuantity(kQuantityTorque).display);
    SetItemText(kPositionUnit, units.GetQuantity(kQuantityPosition).display);
    ShowItem(kFeedbackLabel, m_hasFeedback);
    ShowItem(kFeedbackPosition, m_hasFeedback);
    ShowItem(kFeedbackUnit, m_hasFeedback);
    // With two positions on show, the plain label "Position:" would be ambiguous.
    if (m_hasFeedback) SetItemText(kPositionLabel, "Axis position:");
}

// Runs on each show of the page, so values typed earlier are replaced by the defaults. The default
// move is a quarter of a revolution, and the phasing buttons are opened for a stand-alone device
// alone.
void CPP_Autophase::PreparePage() {
    const CUnitConversion& units = m_device.Units();
    const CParamDw& resolution = m_device.ReadSet().StepperMotor.PositionResolution;
    std::string position;
    // The resolution is the increments of one revolution, divided as whole numbers: 4000 gives
    // 1000 increments, which are then formatted in the user's position unit.
    units.FormatRaw(kQuantityPosition, static_cast<int>(resolution.GetValue() / 4), &position, true);
    SetItemText(kRelativePosition, position);
    const CUnitConversion::Quantity& velocity = units.GetQuantity(kQuantityVelocity);
    SetItemText(kSpeedUnit, velocity.display);
    // The known units get about a quarter of a revolution a second: the same increments as the
    // move, 0.25 revolutions, or 1.50 radians against an exact 1.57. Another unit gets 0, which
    // ReadLimits refuses, so the user has to enter a speed first.
    if (velocity.unitKey == "vel.Inc")
        SetItemText(kSpeed, position);
    else if (velocity.unitKey == "vel.Rev")
        SetItemText(kSpeed, "0.25");
    else if (velocity.unitKey == "vel.Rad")
        SetItemText(kSpeed, "1.50");
    else
        SetItemText(kSpeed, "0");
    SetItemText(kTorque, "100");
    CheckItem(kTorqueLimiter, 0);
    EnableItem(kTorque, false);
    StartMonitor();
    const bool standAlone = StandAlone();
    // A movement may still be ending when the page is shown again; MOVE then stays closed until
    // OnMovementEnd opens it.
    const bool running = ProcedureRunning();
    EnableItem(kMove, standAlone && !running);
    EnableItem(kPhasingStop, standAlone);
    EnableItem(kYes, false);
    EnableItem(kNo, false);
    // Set in the member and not in the control: the information timer copies it to the result
    // field. A device that is not stand-alone starts with the verdict already good, since its
    // phasing test is closed.
    m_result = standAlone ? "" : device::kPhasingOk;
    StartTimers();
}

// A group number of 0 or more means the group exists, so a repeated call adds no second one.
// Without a connection or a core there is nothing to poll and m_group stays negative.
void CPP_Autophase::StartMonitor() {
    if (m_group >= 0 || Offline()) return;
    if (!m_device.HasCore()) return;
    m_group = m_device.CreateGroup();
    m_device.AddCyclicItem(m_group, "Autotuning_State", &m_device.ReadSet().AutoCalibration.Autotuning_State, 0);
    if (m_hasFeedback)
        m_device.AddCyclicItem(m_group, "ActualPositionClosed", &m_device.ReadSet().Movement.ActualPositionClosed, 0);
    // Started after its items are added; the polled values land in the ReadSet cells that OnTimer
    // shows.
    m_device.ExecuteGroup(m_group, kGroupMs);
}

// The number goes back to -1 so that the group is destroyed once and StartMonitor can create a new
// one at the next show.
void CPP_Autophase::StopMonitor() {
    KillTimers();
    if (m_group >= 0) {
        m_device.DestroyGroup(m_group);
        m_group = -1;
    }
}

// The flag keeps start and stop paired, since showing, editing, hiding and destroying the page all
// come through here in varying order.
void CPP_Autophase::StartTimers() {
    if (m_timers) return;
    m_timers = true;
    SetTimer(kPositionTimer, kPositionMs);
    SetTimer(kInformationTimer, kInformationMs);
}

void CPP_Autophase::KillTimers() {
    if (!m_timers) return;
    m_timers = false;
    KillTimer(kPositionTimer);
    KillTimer(kInformationTimer);
}

// Offline, the movement fields are closed after PreparePage, which sets them up as if a drive were
// there, and the read-out is blanked because the timers will not fill it.
void CPP_Autophase::OnShowWindow(bool show) {
    if (show) {
        Setup();
        m_clearFocus = true;
        PreparePage();
        if (Offline()) {
            for (int id : {kRelativePosition, kSpeed, kTorque, kTorqueLimiter, kDirectionStop, kPos, kNeg})
                EnableItem(id, false);
            for (int id : {kAxisPosition, kState, kInformation, kFeedbackPosition}) SetItemText(id, "");
        }
        Tick();
        return;
    }
    // A movement still going is stopped first, while the drive is still in the procedure mode; its
    // safe end then puts the mode back.
    if (ProcedureRunning()) m_run->Stop(MotionEnd::Stopped);
    StopMonitor();
}

// Same order as when hiding, but the run is told that the window is closing.
void CPP_Autophase::OnDestroy() {
    if (ProcedureRunning()) m_run->Stop(MotionEnd::WindowClosed);
    StopMonitor();
}

// The timers call this on every tick, so a field is left alone while its text stays the same.
void CPP_Autophase::SetIfDiffers(int id, const std::string& text) {
    if (GetItemText(id) != text) SetItemText(id, text);
}

// Copies cached cells to the controls and starts no read of its own. The position timer handles
// positions and drive state, the information timer the direction, the procedure state, the result
// and the speed unit.
void CPP_Autophase::OnTimer(uintptr_t timerId) {
    // Dropping the focus is put off to the first tick after the page is shown or edit mode ends.
    if (m_clearFocus) {
        m_clearFocus = false;
        DropFocus();
    }
    const CUnitConversion& units = m_device.Units();
    const auto position = [&](const CParamDw& cell) {
        std::string text;
        // The cell holds an unsigned number, and the cast restores the sign: 0xFFFFFF9C is shown
        // as -100 increments in the user's unit.
        units.FormatRaw(kQuantityPosition, static_cast<int>(cell.GetValue()), &text, true);
        return text;
    };
    if (timerId == kPositionTimer) {
        if (Offline()) return;
        // The flag is false while the controls are being filled. OnDirection enters edit mode only
        // when it is true, so a change made by the refresh does not pass for one made by the user.
        // Each path that clears it must set it again before leaving.
        m_notRefreshing = false;
        SetIfDiffers(kAxisPosition, CellText(m_device.ReadSet().Movement.ActualPosition, position));
        if (m_hasFeedback)
            SetIfDiffers(kFeedbackPosition, CellText(m_device.ReadSet().Movement.ActualPositionClosed, position));
        const CParamDw& word = m_device.ReadSet().DeviceProfile.statusword;
        // An invalid status word leaves the last state name on show.
        if (word.IsValid()) {
            std::string state;
            Cia402StateName(Cia402StateFromStatusword(word.GetValue()), state);
            SetIfDiffers(kState, state);
        }
        m_notRefreshing = true;
        SetIfDiffers(kAxisUnit, units.GetQuantity(kQuantityPosition).display);
        SetIfDiffers(kFeedbackUnit, units.GetQuantity(kQuantityPosition).display);
        return;
    }
    if (timerId != kInformationTimer) return;
    m_notRefreshing = false;
    const CParamDw& polarity = m_device.ReadSet().DeviceProfile.Polarity;
    if (polarity.IsValid()) {
        // Zero is forward and kReverseValue is reverse. With another value both are false: both
        // buttons are unchecked and the picture stays as it was.
        const bool forward = polarity.GetValue() == 0, reverse = polarity.GetValue() == kReverseValue;
        if ((IsItemChecked(kForward) != 0) != forward) CheckItem(kForward, forward ? 1 : 0);
        if ((IsItemChecked(kReverse) != 0) != reverse) CheckItem(kReverse, reverse ? 1 : 0);
        if (forward) SetMotorImage(kForwardPicture);
        if (reverse) SetMotorImage(kReversePicture);
    }
    // The direction above comes from the cached cell and is shown offline too; the fields below
    // need a live drive. The flag is restored before this early return.
    if (Offline()) {
        m_notRefreshing = true;
        return;
    }
    SetIfDiffers(kInformation, CellText(m_device.ReadSet().AutoCalibration.Autotuning_State, [&](const CParamDw& c) {
                     // The titles are keyed by decimal text, so the number is printed before it is
                     // compared. Both list lengths are checked because the lists are filled
                     // separately, and a number with no entry gives an empty field.
                     const std::string value = strprintf("%d", static_cast<int>(c.GetValue()));
                     for (size_t i = 0; i < m_stateValues.size() && i < m_stateTitles.size(); ++i)
                         if (m_stateValues[i] == value) return m_stateTitles[i];
                     return std::string();
                 }));
    // Puts back the stored verdict, so code that changes the result must change m_result and not
    // the control alone.
    SetIfDiffers(kResult, m_result);
    SetIfDiffers(kSpeedUnit, units.GetQuantity(kQuantityVelocity).display);
    m_notRefreshing = true;
}

// Painting is skipped while the number is unchanged; the information timer asks for the picture on
// every tick with a known polarity.
void CPP_Autophase::SetMotorImage(int number) {
    if (m_picture == number) return;
    m_picture = number;
    SetItemPicture(kPicture, MotorPicture(number));
}

bool CPP_Autophase::OnCommand(int id, int notification) {
    if (notification != ui::BN_CLICKED) return false;
    switch (id) {
    case kMove: OnMove(); return true;
    case kPos: StartProcedure(true, CPhaseDirectionRun::kForwardCommand); return true;
    case kNeg: StartProcedure(true, CPhaseDirectionRun::kBackCommand); return true;
    // Both STOP buttons share one path, through the same message that OnMessage accepts from
    // elsewhere.
    case kPhasingStop:
    case kDirectionStop: SendMessage(WM_STOP_PROCEDURE); return true;
    case kYes:
    case kNo:
        // Closed before the verdict, so one movement takes one answer.
        EnableItem(kYes, false);
        EnableItem(kNo, false);
        EvaluatePhasing(id == kYes);
        return true;
    case kForward: OnDirection(true); return true;
    case kReverse: OnDirection(false); return true;
    case kTorqueLimiter: OnTorqueLimiter(); return true;
    default: return false;
    }
}

ui::LRESULT CPP_Autophase::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == WM_STOP_PROCEDURE) {
        OnStopProcedure();
        return 0;
    }
    // The run reports its end by this message, with 1 in lParam for a direction movement and
    // another value for a phasing one.
    if (message == CPhaseDirectionRun::kEndedMessage) {
        OnMovementEnd(lParam == 1);
        return 0;
    }
    return ui::PropertyPage::OnMessage(message, wParam, lParam);
}

// ReadLimits takes the torque from this field even when it is disabled, so unticking must put back
// 100 and not merely close the field.
void CPP_Autophase::OnTorqueLimiter() {
    const bool on = IsItemChecked(kTorqueLimiter) != 0;
    SetItemText(kTorque, on ? "50" : "100");
    EnableItem(kTorque, on);
}

// Changes the page alone; the drive gets the new polarity in Write. An earlier phasing verdict and
// a pending question are dropped, as they belong to the former setting.
void CPP_Autophase::OnDirection(bool forward) {
    if (m_notRefreshing) SetEditMode(true);
    if (StandAlone()) {
        EnableItem(kYes, false);
        EnableItem(kNo, false);
        m_result.clear();
        SetItemText(kResult, "");
    }
    CheckItem(kForward, forward ? 1 : 0);
    CheckItem(kReverse, forward ? 0 : 1);
    SetMotorImage(forward ? kForwardPicture : kReversePicture);
}

// Entering edit mode locks the sheet, offers write and cancel, and closes the movement buttons so
// that no test runs with an unwritten direction. Leaving it reverses this and restarts the
// refresh. A second entry does nothing, since m_monitoring is already false.
bool CPP_Autophase::SetEditMode(bool editing) {
    const bool standAlone = StandAlone();
    if (editing) {
        if (!m_monitoring) return true;
        m_monitoring = false;
        // With the timers running, the next information tick would set the radio buttons back to
        // the cached polarity and undo the user's choice.
        KillTimers();
        m_host.LockSheet(true);
        m_host.ShowWrite(true);
        m_host.ShowCancel(true);
        EnableItem(kNeg, false);
        EnableItem(kPos, false);
        if (standAlone)
            for (int id : {kYes, kNo, kMove, kPhasingStop}) EnableItem(id, false);
        return true;
    }
    m_monitoring = true;
    m_clearFocus = true;
    m_host.ShowWrite(false);
    m_host.ShowCancel(false);
    // Offline the movement buttons stay closed, as OnShowWindow left them.
    if (!Offline()) {
        EnableItem(kNeg, true);
        EnableItem(kPos, true);
        if (standAlone) {
            EnableItem(kMove, true);
            EnableItem(kPhasingStop, true);
        }
    }
    m_host.LockSheet(false);
    StartTimers();
    return true;
}

// Reads straight from the drive instead of the cyclic cache and turns the device's result into
// cell status numbers: 0 for success, kStatusMissing or 2. OnMovementEnd stores such a number as a
// cell's status.
int CPP_Autophase::ReadNow(const char* cell, uint32_t* value) {
    const int result = m_device.ReadValue(cell, value);
    if (result == 0) return 0;
    return result == CTesk::kCellMissing ? kStatusMissing : 2;
}

// Works in two passes: first each text must be a number above zero, then each value must fit the
// drive's raw units. The outputs are written after both passes succeed, so a false return leaves
// them untouched.
bool CPP_Autophase::ReadLimits(PhaseDirectionLimits* limits, uint32_t* boundMs) {
    struct Field {
        int id;
        const char* title;
        double value = 0;
    } fields[] = {{kRelativePosition, "Relative position"}, {kSpeed, "Speed value"}, {kTorque, "% of rated current"}};
    for (Field& f : fields) {
        const std::string text = GetItemText(f.id);
        const char* failure = nullptr;
        if (!ParseNumberText(text, &f.value))
            failure = "Invalid number '%s'";
        else if (!(f.value > 0))
            failure = "Value out of range for '%s'";
        if (failure) {
            // The first letter tells the two messages apart: "Invalid number" quotes what was
            // typed, the range message names the field.
            platform::messageBox(strprintf(failure, failure[0] == 'I' ? text.c_str() : f.title),
                                 platform::kProductTitle, platform::MB_OK | platform::MB_ICONEXCLAMATION,
                                 GetSafeHwnd());
            SetFocusItem(f.id);
            return false;
        }
    }
    const CUnitConversion& units = m_device.Units();
    int32_t position = 0, speed = 0;
    // The current goes to the run in tenths of a percent, cut to a whole number: 50 becomes 500
    // and 12.34 becomes 123.
    const double current = TruncateToWhole(fields[2].value * 10);
    const char* refused = nullptr;
    // The raw value is checked again because a small positive entry can come out as zero
    // increments. The same holds for the current, where 0.05 percent gives 0.5 and is cut to 0;
    // its upper bound keeps the cast to 32 bits below in range.
    if (!units.ToRaw(kQuantityPosition, fields[0].value, &position) || position <= 0)
        refused = fields[0].title;
    else if (!units.ToRaw(kQuantityVelocity, fields[1].value, &speed) || speed <= 0)
        refused = fields[1].title;
    else if (current < 1 || current > 2147483647.0)
        refused = fields[2].title;
    if (refused) {
        platform::messageBox(strprintf("Value out of range for '%s'", refused), platform::kProductTitle,
                             platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
        return false;
    }
    limits->maxMovement = position;
    limits->directionSpeed = speed;
    limits->directionCurrent = static_cast<int32_t>(current);
    // The bound in increments: the user's units per increment and per increment a second.
    const uint32_t perRevolution = m_device.ReadSet().StepperMotor.PositionResolution.GetValue();
    // Dividing by these factors turns user units into increments. At 4000 increments a revolution,
    // one increment is 0.00025 revolutions, so a move of 0.25 is 1000 increments and a speed of
    // 0.25 a second is 1000 increments a second.
    const double positionPerInc = units.FormatFromUnit(kUnitPosInc, perRevolution, nullptr, 1.0);
    const double speedPerInc = units.FormatFromUnit(kUnitVelInc, perRevolution, nullptr, 1.0);
    *boundMs = CPhaseDirectionRun::DirectionBoundMs(fields[0].value / positionPerInc, fields[1].value / speedPerInc);
    return true;
}

// Shared by MOVE, POS and NEG; direction tells the run, and later OnMovementEnd, which test it is.
// The checks go from cheap to binding: no other run, valid limits, the user's consent, then the
// start. Until the start succeeds, no lock is taken, so the earlier returns have nothing to undo.
bool CPP_Autophase::StartProcedure(bool direction, int32_t command) {
    if (StandAlone()) {
        // A question left over from an earlier phasing move must not be answered once a new one
        // has been asked for.
        EnableItem(kYes, false);
        EnableItem(kNo, false);
    }
    // A movement while one runs is refused before anything else.
    if (ProcedureRunning()) {
        m_device.ShowErrorMessage(GetSafeHwnd(), CMotionScope::kStillRunning, 2);
        return false;
    }
    PhaseDirectionLimits limits;
    uint32_t boundMs = 0;
    if (!ReadLimits(&limits, &boundMs)) return false;
    platform::PromptRequest request;
    request.kind = platform::PromptKind::SystemMessageBox;
    // The second button, NO, is the default, so pressing Enter by habit does not move the motor.
    request.flags = platform::MB_YESNO | platform::MB_ICONEXCLAMATION | platform::MB_DEFBUTTON2;
    request.caption = platform::kProductTitle;
    request.text = kQuestion;
    request.owner = GetSafeHwnd();
    request.motion = true;
    // Anything but an explicit yes, including a closed prompt, cancels the movement.
    if (platform::ask(request) != platform::IDYES) return false;
    // Created at the first movement and reused afterwards; elsewhere m_run may therefore still be
    // null.
    if (!m_run) m_run = std::make_unique<CPhaseDirectionRun>(m_device, GetSafeHwnd(), *m_clock);
    std::string error;
    if (!m_run->Start(direction, command, limits, boundMs, &error)) {
        m_device.ShowErrorMessage(GetSafeHwnd(), error, 2);
        return false;
    }
    // The sheet stays on this page while the drive moves.
    m_host.LockSheet(true);
    EnableItem(kMove, false);
    if (direction) {
        EnableItem(kForward, false);
        EnableItem(kReverse, false);
    }
    return true;
}

// Stores the position before the move; OnMovementEnd subtracts nothing itself but passes it with
// the end position to PhasingMovement.
void CPP_Autophase::OnMove() {
    m_result.clear();
    SetItemText(kResult, "");
    uint32_t start = 0;
    // StartProcedure checks this as well, but here it comes before the read: a second press during
    // a move must not replace the start position of that move.
    if (ProcedureRunning()) {
        m_device.ShowErrorMessage(GetSafeHwnd(), CMotionScope::kStillRunning, 2);
        return;
    }
    if (ReadNow("ActualPositionClosed", &start) != 0) {
        m_device.ShowErrorMessage(GetSafeHwnd(), "ActualPositionClosed read error", 2);
        return;
    }
    m_startPosition = start;
    StartProcedure(false, CPhaseDirectionRun::kForwardCommand);
}

// A movement started by this page is stopped through its run, and the end arrives as a message.
// With no such run, the drive may still be in its procedure mode, and the command cell is then
// cleared directly.
void CPP_Autophase::OnStopProcedure() {
    if (ProcedureRunning()) {
        m_run->Stop();
        return;
    }
    const CParamDw& display = m_device.ReadSet().Movement.ModeOfOperation;
    if (!display.IsValid()) {
        m_device.ShowErrorMessage(GetSafeHwnd(), "Mode of operation display read error!", 1);
        // The drive's mode unknown: its own procedure is stopped and the drive disabled all the same.
        m_device.WriteValue(CMotionScope::kProcedureCommandCell, 0);
        m_device.RequestDisable();
        return;
    }
    // The mode is a signed byte, so 0xFE counts as -2. In another mode the procedure command is
    // left alone.
    if (static_cast<int8_t>(display.GetValue()) != CTesk::kProcedureMode) return;
    if (m_device.WriteValue(CMotionScope::kProcedureCommandCell, 0) != 0)
        m_device.ReportWriteError(GetSafeHwnd(), 2, "Tuning command write error", 2);
}

// Releases the controls first, whatever the outcome, and then judges a phasing move. Its end
// position either settles the verdict at once or opens YES and NO for the user's observation.
void CPP_Autophase::OnMovementEnd(bool direction) {
    if (!m_run) return;
    const PhaseDirectionOutcome outcome = m_run->TakeOutcome();
    // The lock stays if the user has begun to edit the direction meanwhile; SetEditMode releases
    // it then.
    m_host.LockSheet(!m_monitoring);
    if (!Offline() && StandAlone()) EnableItem(kMove, true);
    if (direction) {
        EnableItem(kForward, true);
        EnableItem(kReverse, true);
    }
    if (outcome.failed) {
        m_device.ShowErrorMessage(GetSafeHwnd(), outcome.error, 2, outcome.details.c_str());
        return;
    }
    // There is nothing to judge after a direction test, or when the run ended before the movement
    // was commanded.
    if (direction || !outcome.commanded) return;
    uint32_t end = 0;
    if (ReadNow("ActualPositionClosed", &end) != 0) {
        m_device.ShowErrorMessage(GetSafeHwnd(), "ActualPositionClosed read error", 2);
        return;
    }
    uint32_t sensor = 0;
    const int status = ReadNow("Motorsensor", &sensor);
    CParamDw& cell = m_device.ReadSet().ManufacturerData.Motorsensor;
    // The sensor type and its status are kept in the cell because EvaluatePhasing needs them
    // later, when the user answers. A failed read stores 0 with its status, so no old type is
    // used.
    cell.SetStatus(static_cast<uint8_t>(status));
    cell.SetValue(status == 0 ? sensor : 0);
    const int32_t movement = device::PhasingMovement(m_startPosition, end);
    m_endMovement = movement;
    // A text means that the movement and sensor alone decide the result. Without one, the answer
    // depends on which way the user saw the motor turn.
    if (const auto text = device::PhasingMoveEnd(movement, static_cast<uint8_t>(status), sensor)) {
        m_result = *text;
        SetItemText(kResult, m_result);
        return;
    }
    EnableItem(kYes, true);
    EnableItem(kNo, true);
}

// Uses the movement and sensor that OnMovementEnd stored, so it has a meaning only after a phasing
// move that opened the two buttons.
void CPP_Autophase::EvaluatePhasing(bool yes) {
    const CParamDw& sensor = m_device.ReadSet().ManufacturerData.Motorsensor;
    m_result = device::PhasingVerdict(m_endMovement, sensor.GetStatus(), sensor.GetValue(), yes);
    SetItemText(kResult, m_result);
}

// Returns 0 when the write is complete. Otherwise 1 means the disabling was not confirmed, 7 that
// the polarity was not written, and 8 to 11 that the polarity was written but enabling again
// failed.
int CPP_Autophase::Write() {
    const CParamDw& word = m_device.ReadSet().DeviceProfile.statusword;
    // An invalid status word counts as not enabled: no confirmation is asked and the drive is not
    // enabled afterwards.
    const bool wasEnabled = word.IsValid() && Cia402StateFromStatusword(word.GetValue()) == kOperationEnabled;
    if (wasEnabled && m_device.ConfirmDisable(GetSafeHwnd(), true, false) != 0) return 1;
    const uint32_t value = IsItemChecked(kForward) ? 0 : kReverseValue;
    if (m_device.WriteValue("Polarity", value) != 0) {
        m_device.ReportWriteError(GetSafeHwnd(), 1, "Polarity write error; operation aborted", 1);
        return 7;
    }
    if (!wasEnabled) return 0;
    // Momentarily: the drive that was enabled before the write is enabled again.
    struct Failure {
        int result, code;
        const char* text;
    };
    // Each row holds the enable result, the code to return and the message. Result 13 shares code
    // 10 with result 3 but has no text, so no message is shown here. A result found in no row
    // counts as success.
    static const Failure failures[] = {{1, 8, "Communication error on motor enable operation"},
                                       {2, 9, "Time out error; operation aborted (Enable motor)"},
                                       {3, 10, "Not allowed operation (Enable motor)"},
                                       {4, 11, "Activate hardware enable before continuing! (Enable motor)"},
                                       {13, 10, nullptr}};
    const int enabled = m_device.EnableOperation();
    for (const Failure& f : failures)
        if (f.result == enabled) {
            if (f.text) m_device.ShowErrorMessage(GetSafeHwnd(), f.text, 2);
            return f.code;
        }
    return 0;
}

// A failed write returns before the edit mode is left, so the user can try again or cancel. True
// is returned in both cases.
bool CPP_Autophase::OnSheetWrite() {
    if (Write() != 0) return true;
    m_host.SetParametersModified(true);
    // The link's own flag is set only while its channel is open.
    if (m_device.HostLink().Channel().IsOpen()) m_device.HostLink().SetParamFileModified(true);
    // The cache follows what the drive holds now.
    uint32_t value = 0;
    CParamDw& polarity = m_device.ReadSet().DeviceProfile.Polarity;
    if (m_device.ReadValue("Polarity", &value) == 0) {
        polarity.SetValue(value);
        polarity.SetStatus(kStatusValid);
    } else {
        polarity.SetValue(0);
        polarity.SetStatus(2);
    }
    // Comes after the cache update: this restarts the timers, and the information tick copies the
    // cached polarity to the radio buttons, which would flip back to the old direction.
    SetEditMode(false);
    return true;
}

// Asks the run to stop and waits for it, for at most kCloseWaitMs, so a drive that does not answer
// cannot hold the window open for good.
void CPP_Autophase::OnSheetClose() {
    if (!ProcedureRunning()) return;
    m_run->Stop(MotionEnd::WindowClosed);
    // The safe end runs on its own threads; the event loop goes on meanwhile.
    QElapsedTimer waited;
    waited.start();
    // Each pass handles waiting events for up to 10 ms and then looks at the run and the elapsed
    // time again.
    while (ProcedureRunning() && waited.elapsed() < kCloseWaitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Draws the motor seen from the shaft end, with an arrow for the positive direction.
// kForwardPicture gives a clockwise arrow, any other number a counter-clockwise one.
QImage CPP_Autophase::MotorPicture(int number) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled before painting.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kPictureWidth / 2.0, 78);
    // The flange with its four bolt holes, the housing, the shaft with its key.
    painter.setPen(QPen(QColor(60, 60, 60), 2));
    painter.setBrush(QColor(200, 200, 205));
    painter.drawRoundedRect(QRectF(centre.x() - 62, centre.y() - 62, 124, 124), 10, 10);
    painter.setBrush(Qt::white);
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) painter.drawEllipse(QPointF(centre.x() + sx * 48, centre.y() + sy * 48), 6, 6);
    painter.setBrush(QColor(150, 150, 160));
    painter.drawEllipse(centre, 44, 44);
    painter.setBrush(QColor(90, 90, 100));
    painter.drawEllipse(centre, 13, 13);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(centre.x() - 3, centre.y() - 13, 6, 7));

    // The positive direction: an arc around the shaft with its head at the end the shaft turns to.
    const bool clockwise = number == kForwardPicture;
    // Places the arc on the housing, between the shaft's radius of 13 and the housing's 44.
    const double radius = 30;
    const QRectF arc(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt's angles run counter-clockwise from three o'clock: the arc spans the top, from ten to two.
    const double from = 150, span = -120;
    QPen arrowPen(QColor(200, 0, 0), 4);
    // The default square cap would run half the pen width past the arc's end and show beside the
    // arrow head.
    arrowPen.setCapStyle(Qt::FlatCap);
    painter.setPen(arrowPen);
    painter.setBrush(Qt::NoBrush);
    // Qt takes sixteenths of a degree: 150 becomes 2400 and -120 becomes -1920. The arc is the
    // same for both directions; only the end that carries the head differs.
    painter.drawArc(arc, static_cast<int>(from * 16), static_cast<int>(span * 16));
    const double endDeg = clockwise ? from + span : from;
    const double end = endDeg * M_PI / 180;
    // The sine is subtracted because image rows count downward. Clockwise ends at 30 degrees,
    // which puts the tip about 26 to the right of the centre and 15 above it.
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // The tangent at the tip, in the way the arrow points.
    const double sign = clockwise ? -1 : 1;
    // At 30 degrees clockwise this gives (0.5, 0.87), right and down; at 150 degrees
    // counter-clockwise it gives (-0.5, 0.87), left and down. Both have length 1, so the factors
    // below are pixels.
    const QPointF along(-std::sin(end) * sign, -std::cos(end) * sign);
    const QPointF across(along.y(), -along.x());
    QPainterPath head;
    // The head reaches 9 pixels past the arc's end and 5 back over it, and is 16 wide at the base,
    // so it covers the end of the 4 pixel line.
    head.moveTo(tip + along * 9);
    head.lineTo(tip - along * 5 + across * 8);
    head.lineTo(tip - along * 5 - across * 8);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 0, 0));
    painter.drawPath(head);

    painter.setPen(QColor(200, 0, 0));
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    // The text box starts at row 146, just below the flange, which ends at 78 + 62 = 140.
    painter.drawText(QRectF(0, 146, kPictureWidth, 36), Qt::AlignCenter, QStringLiteral("positive direction"));
    return image;
}

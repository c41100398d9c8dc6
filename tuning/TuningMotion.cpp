/*
 * Builds the motion tuning page and runs its three jobs: an auto tune, a recalculation from typed
 * values, and an interactive tuning with a progress window. Typing in a field or picking a
 * direction switches to edit mode, which stops the base page's refresh until the sheet's Write or
 * Cancel ends it. Both runs go through the base's StartProcedure, one at a time, and come back
 * through ProcedureEnded on a timer tick. m_interactive tells ProcedureEnded which of the two runs
 * has finished, so it has to be set before the start.
 */
#include "tuning/TuningMotion.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "device/tuning/InteractiveTuningSteps.h"
#include "device/tesk/Tesk.h"
#include "device/tuning/TuningMotionRun.h"
#include "device/tuning/TuningScope.h"
#include "device/tuning/TuningValues.h"
#include "device/values/UnitConversion.h"
#include "platform/UserPrompt.h"
#include "tuning/TuningConfiguration.h"
#include "widgets/DlgOp.h"

using namespace tuning_values;
using ui::ItemKind;

namespace {
const char* const kRelativeUnit = "x motor inertia";
const char* const kAbsoluteUnit = "g cm\u00B2";
}  // namespace

// Lays out the two group boxes first, then adapts them to the drive: units, offline buttons, and
// fields whose cells the drive lacks. The cells are only registered here; the base reads them when
// the page is first shown.
CPP_TuningMotion::CPP_TuningMotion(CTesk& device, ISheetHost& host, QWidget* parent)
    : CTuningPage(device, host, "Tuning motion", parent) {
    // Read by the base's OnShowWindow: with false, showing this page does not start the scope's
    // command watch, so there is none to stop on hiding either.
    m_commandWatch = false;
    auto* top = new QVBoxLayout(this);
    auto* estimator = new QGroupBox(QStringLiteral("Inertia estimator (with motor movement)"), this);
    top->addWidget(estimator);
    auto* grid = new QGridLayout(estimator);
    int row = 0;
    // Each call fills one row across all four columns and moves row on. The label of step 3 and
    // the Run label leave row as it is, because the controls beside them share that row and
    // advance it.
    auto line = [&](const char* text) { grid->addWidget(new QLabel(QString::fromUtf8(text), this), row++, 0, 1, 4); };
    line("1. Select the appropriate tuning configurations.");
    line("2. Activate enable input if it is present.");
    grid->addWidget(new QLabel(QStringLiteral("3. Set the direction of tuning (positive/negative):"), this), row, 0);
    auto* direction = new QHBoxLayout;
    direction->addWidget(CreateControl(ItemKind::RadioButton, kPositive, "Positive"));
    direction->addWidget(CreateControl(ItemKind::RadioButton, kNegative, "Negative"));
    direction->addStretch(1);
    grid->addLayout(direction, row++, 1, 1, 3);
    SetRadioGroup({kPositive, kNegative});
    line("4. If you can move the motor for about ten turns, you may select here the Extended movement option.");
    auto* extended = CreateControl(ItemKind::CheckBox, kExtended, "Extended movement");
    grid->addWidget(extended, row++, 1, 1, 2);
    line("5. If it is necessary, reduce speed and torque:");
    AddRow(grid, row++, "Estimator speed:", ItemKind::Edit, kSpeed, kSpeedUnit, "");
    AddRow(grid, row++, "Estimator torque:", ItemKind::Edit, kTorque, kTorqueUnit, "");
    grid->addWidget(CreateControl(ItemKind::Static, kRunLabel, "5. Press the Run button:"), row, 0);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, text] : {std::pair{kRun, "Run"}, {kStop, "Stop"}, {kDisable, "Disable"}})
        buttons->addWidget(CreateControl(ItemKind::PushButton, id, text));
    buttons->addWidget(CreateControl(ItemKind::CheckBox, kLoadPresets, "Load presets"));
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 1, 1, 3);
    line("7. Wait for the end of movement.");
    line("8. Look at the drive information below.");
    AddRow(grid, row++, "Total estimated inertia:", ItemKind::Edit, kEstimatedInertia, kEstimatedInertiaUnit, "");
    grid->setColumnStretch(1, 1);

    auto* gains = new QGroupBox(QStringLiteral("Gains calculation (without motor movement)"), this);
    top->addWidget(gains);
    auto* g = new QGridLayout(gains);
    int r = 0;
    for (const char* text : {"1. Select the appropriate tuning configurations.",
                             "2. Calculate the total moment of inertia (with respect to the motor axis)."})
        g->addWidget(new QLabel(QString::fromLatin1(text), this), r++, 0, 1, 3);
    AddRow(g, r++, "3. Write the total inertia calculated:", ItemKind::Edit, kInertia, kInertiaUnit, "");
    for (const char* text : {"4. Press the Recalc or the Cancel button:", "5. Look at the drive information below."})
        g->addWidget(new QLabel(QString::fromLatin1(text), this), r++, 0, 1, 3);
    AddRow(g, r++, "Motor inertia:", ItemKind::Edit, kMotorInertia, 0, kAbsoluteUnit);
    g->setColumnStretch(1, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CreateControl(ItemKind::PushButton, kInteractive, "Start interactive tuning"));
    bottom->addStretch(1);
    top->addLayout(bottom);
    auto* status = new QGridLayout;
    AddStatusFields(status, 0);
    status->setColumnStretch(1, 1);
    top->addLayout(status);
    top->addStretch(1);

    for (int id : {kEstimatedInertia, kMotorInertia})
        if (auto* edit = GetItem(id)) edit->setEnabled(false);
    // Both inertia labels take their unit once, here, so m_relativeInertia must be settled before
    // the page is built. Refresh updates only the speed and torque units.
    const char* unit = m_device.m_relativeInertia ? kRelativeUnit : kAbsoluteUnit;
    SetItemText(kInertiaUnit, unit);
    SetItemText(kEstimatedInertiaUnit, unit);
    ShowItem(kDisable, false);
    if (m_device.IsOffline()) {
        EnableItem(kRun, false);
        EnableItem(kStop, false);
    }
    // Maps raw Autotuning_State values to the texts that Refresh shows in the information field.
    m_stateTexts = AutotuningStateTexts(m_device);

    auto missing = [&](const char* cell) {
        return m_device.GetCellInfo(cell, nullptr, nullptr, nullptr) == CTesk::kCellMissing;
    };
    // An estimator cell the drive lacks hides its edit and is not registered. Cell() then returns
    // null for it, which is how Write knows to leave it out.
    for (const auto& [cell, id] : {std::pair{"JEstimator_Current", kTorque}, {"BEstimator_Speed", kSpeed}}) {
        if (missing(cell)) {
            ShowItem(id, false);
            continue;
        }
        AddCell(cell);
    }
    for (const char* cell :
         {"TuningDirection", "Estimated_Inertia", "Inertia", "Estimated_Inertia_Reduction", "Autotuning_State"})
        AddCell(cell);
    // With relative inertia InertiaCell() names Estimated_Inertia, registered above, so this cell
    // is needed only in the absolute case.
    if (!m_device.m_relativeInertia) AddCell("Used_Inertia");
}

// The base destructor stops the procedure as well, but it runs after this class's members,
// m_progress among them, are gone.
CPP_TuningMotion::~CPP_TuningMotion() {
    // The run stops and ends safely before the progress window and the page go.
    if (Procedure()) Procedure()->Stop();
    CloseProgress();
}

widgets::CDlgOp* CPP_TuningMotion::Progress() const { return m_progress.data(); }

// The cell that the total inertia field is both filled from and written to. In the relative case
// it is the same cell that feeds the estimated inertia field.
const char* CPP_TuningMotion::InertiaCell() const {
    return m_device.m_relativeInertia ? "Estimated_Inertia" : "Used_Inertia";
}

bool CPP_TuningMotion::OnCommand(int id, int notification) {
    switch (id) {
    case kRun: OnRun(); return true;
    case kStop: OnStop(); return true;
    case kInteractive: OnStartInteractiveTuning(); return true;
    case kLoadPresets: return true;
    // Only a change of text counts as editing; other notifications of these fields are consumed
    // without effect.
    case kInertia:
    case kSpeed:
    case kTorque:
        if (notification == ui::EN_CHANGE) SetEditMode(true);
        return true;
    case kPositive:
    case kNegative: SetEditMode(true); return true;
    default: break;
    }
    return false;
}

// Entering shows the sheet's Write button under the caption "Recalc" and blocks Run, so that a run
// cannot start on values not yet sent. Leaving undoes each of these steps.
void CPP_TuningMotion::SetEditMode(bool editing) {
    if (editing) {
        // Refresh changes the same controls a user does, so notifications during a refresh must
        // not count as typing. Further keystrokes while already editing, and changes during a run,
        // are ignored too.
        if (m_refreshing || EditMode() || (Procedure() && Procedure()->Running())) return;
        EnterEdit(true);
        EnableItem(kRun, false);
        m_host.SetWriteCaption(kWriteCaption);
        m_host.ShowWrite(true);
        return;
    }
    m_host.ShowWrite(false);
    LeaveEdit();
    // LeaveEdit hides Cancel and clears the flag but leaves the sheet locked, so the lock taken on
    // entry is released here.
    m_host.LockSheet(false);
    EnableItem(kRun, !m_device.IsOffline());
}

void CPP_TuningMotion::OnSheetCancel() {
    // Edit mode has to end before the tick, because OnTimer returns ahead of Refresh while it is
    // on and the typed text would stay.
    SetEditMode(false);
    Tick();
}

bool CPP_TuningMotion::OnSheetWrite() {
    Write();
    return true;
}

// Collects the writes in a list and sends them as one group. With both estimator cells present
// that is four entries: inertia, torque, speed and direction. Either failure path returns with
// edit mode still on, so the typed text stays and can be corrected.
void CPP_TuningMotion::Write() {
    // Every field is taken whole before anything is sent.
    std::vector<TuningWrite> writes;
    std::string error;
    uint32_t inertia = 0;
    const bool relative = m_device.m_relativeInertia;
    bool taken = InertiaValue(GetItemText(kInertia), "Total inertia", relative, &inertia, &error);
    if (taken) writes.push_back({InertiaCell(), inertia});
    const std::tuple<const char*, int, int, const char*> fields[] = {
        {"JEstimator_Current", kTorque, kQuantityTorque, "Estimator torque"},
        {"BEstimator_Speed", kSpeed, kQuantityVelocity, "Estimator speed"}};
    for (const auto& [cell, id, quantity, label] : fields) {
        // Once one field has failed, the rest are skipped, so error keeps the message of the first
        // bad field.
        if (!taken || !Cell(cell)) continue;
        bool isSigned = false;
        uint32_t size = 4, raw = 0;
        // Sign and byte size come from the drive's dictionary and are handed to the conversion; a
        // reported size of 0 is taken as 4 bytes.
        m_device.GetCellInfo(cell, &isSigned, &size, nullptr);
        taken =
            UnitFieldValue(GetItemText(id), label, m_device.Units(), quantity, size ? size : 4, isSigned, &raw, &error);
        if (taken) writes.push_back({cell, raw});
    }
    if (!taken) {
        m_device.ShowErrorMessage(GetSafeHwnd(), error, 2, "", "ShowMessage");
        return;
    }
    // The direction is sent with every write, even if only a number was changed: 0 for positive,
    // 192 for negative.
    writes.push_back({"TuningDirection", IsItemChecked(kPositive) ? 0u : kNegativeDirection});
    if (std::string text = WriteTuningGroup(m_device, writes); !text.empty()) {
        m_device.ShowErrorMessage(GetSafeHwnd(), text, 2, "", "ShowMessage");
        return;
    }
    m_host.SetParametersModified(true);
    if (m_device.HostLink().Channel().IsOpen()) m_device.m_hostDataChanged = true;
    // The cells may still hold the values from before the write. Refresh passes over the next two
    // ticks and shows cell values again on the third, so the fields do not jump back to old
    // numbers.
    m_skip = kSkipTicks;
    SetEditMode(false);
}

// Returns true if the motor may move. The normal and the extended tune keep separate consents, so
// agreeing to a quarter of a revolution does not cover ten.
bool CPP_TuningMotion::AskAutoTune(bool extended) {
    std::atomic<bool>& consent = extended ? m_device.m_extAutotuneConsent : m_device.m_autotuneConsent;
    int32_t& setting = extended ? m_device.Settings().DontDisplayExtAutotune : m_device.Settings().DontDisplayAutotune;
    // Only a "Yes, don't show again" of this run skips the question; a settings file's value does not.
    if (consent && setting != 0) return true;
    platform::PromptRequest request;
    request.kind = platform::PromptKind::MessageBox;
    request.type = platform::kMessageTypeYesNo;
    request.caption = extended ? kExtendedCaption : kAutoTuneCaption;
    request.text = extended ? kExtendedQuestion : kAutoTuneQuestion;
    request.owner = GetSafeHwnd();
    request.motion = true;
    const int answer = platform::ask(request);
    const bool remembered = answer == platform::kMessageYesChecked;
    // Any answer other than the checked Yes, a plain Yes included, clears both the consent and the
    // setting, so the question comes again next time.
    consent = remembered;
    setting = remembered ? 1 : 0;
    return answer == platform::kMessageYes || remembered;
}

// Checks and question come before any change to the scope, so a refusal leaves its setup
// untouched.
void CPP_TuningMotion::OnRun() {
    if (m_device.IsOffline() || (Procedure() && Procedure()->Running())) return;
    if (!m_device.IsHardwareEnableOn()) {
        platform::messageBox(kHardwareEnableOff, kHardwareEnableCaption, platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        return;
    }
    const bool extended = IsItemChecked(kExtended) != 0;
    if (!AskAutoTune(extended)) return;
    ITuningScope& scope = m_host.TuningScope();
    if (IsItemChecked(kLoadPresets)) {
        // The preset has to be loaded before the run is started with this scope. Without the Load
        // presets box the scope keeps its present setup, and the negative direction does not
        // negate anything there either.
        scope.ApplyPreset(extended ? "AutoTuneExtended" : "AutoTune");
        if (IsItemChecked(kNegative)) scope.SetNegateOnce(true, true);
    }
    // Makes ProcedureEnded treat the coming end as a plain auto tune, with no progress window
    // result and no change to the generator page.
    m_interactive = false;
    if (StartProcedure(std::make_unique<CAutoTuneRun>(m_device, &scope, extended, *m_clock))) m_tuningStarted = true;
}

// Acts only after an auto tune has been started from this page. RequestEnd does not finish the run
// here; its end is seen by a later tick, which unlocks the sheet.
void CPP_TuningMotion::OnStop() {
    if (!m_tuningStarted) return;
    if (Procedure() && Procedure()->Running()) Procedure()->RequestEnd();
    m_tuningStarted = false;
}

void CPP_TuningMotion::OnStartInteractiveTuning() {
    if (m_device.IsOffline() || (Procedure() && Procedure()->Running())) return;
    if (!m_device.IsHardwareEnableOn()) {
        platform::messageBox(kHardwareEnableOff, kHardwareEnableCaption, platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        return;
    }
    platform::PromptRequest request;
    request.kind = platform::PromptKind::SystemMessageBox;
    // The second button, No, is the default, so pressing Enter without reading does not move the
    // motor.
    request.flags = platform::MB_YESNO | platform::MB_ICONINFORMATION | platform::MB_DEFBUTTON2;
    request.caption = kInteractiveCaption;
    request.text = kInteractiveQuestion;
    request.owner = GetSafeHwnd();
    request.motion = true;
    if (platform::ask(request) != platform::IDYES) return;

    CloseProgress();
    m_progress = new widgets::CDlgOp(kProgressTitle, this);
    m_progress->SetStatusText(kProgressTitle);
    m_progress->CreateAndShow();
    m_progress->SetProgressRange(widgets::CDlgOp::IDC_PROGRESS, 0, 100);
    m_progress->SetProgressPos(widgets::CDlgOp::IDC_PROGRESS, 0);
    // The progress window's Abort, confirmed, stops the run: it ends safely and the window goes then.
    connect(m_progress.data(), &QDialog::finished, this, [this](int result) {
        // Only a cancel during a run asks for its end. The window closing for another reason, or
        // after the run is over, does nothing.
        if (result == ui::IDCANCEL && Procedure() && Procedure()->Running()) Procedure()->RequestEnd();
    });
    // Set ahead of the start so that the end is reported as interactive. A failed start has
    // already shown its error in StartProcedure, so only the window and the flag are taken back.
    m_interactive = true;
    if (!StartProcedure(
            std::make_unique<CInteractiveTuningRun>(m_device, &m_host.TuningScope(), GetSafeHwnd(), *m_clock))) {
        CloseProgress();
        m_interactive = false;
    }
}

// The run reports its progress as a window message with the position in wParam. That one number
// selects the status text and sets the bar, whose range is 0 to 100. Positions arriving after the
// window has ended are dropped but still count as handled.
ui::LRESULT CPP_TuningMotion::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message != CInteractiveTuningRun::kProgressMessage) return CTuningPage::OnMessage(message, wParam, lParam);
    if (m_progress && !m_progress->HasEnded()) {
        const int position = static_cast<int>(wParam);
        m_progress->SetItemText(widgets::CDlgOp::IDC_STATUS, device::InteractiveTuningText(position));
        m_progress->SetProgressPos(widgets::CDlgOp::IDC_PROGRESS, position);
    }
    return 1;
}

void CPP_TuningMotion::CloseProgress() {
    if (!m_progress) return;
    widgets::CDlgOp* dialog = m_progress.data();
    // The pointer is cleared first, so a progress message or a second call arriving during the
    // teardown finds no window. The disconnect keeps this closing from reaching the finished
    // handler and being taken for an abort.
    m_progress = nullptr;
    dialog->disconnect(this);
    dialog->DestroyWindow();
    dialog->deleteLater();
}

// Called by OnTimer once the sheet is unlocked and the options are enabled again. An error text
// takes precedence over a warning, and a run that passed with a warning still goes on to the
// generator page after the box.
void CPP_TuningMotion::ProcedureEnded(const std::string& text) {
    // Copied before the reset, because the message boxes below run an event loop and the page
    // should already be back in its idle state then.
    const bool interactive = m_interactive;
    m_interactive = false;
    auto* run = dynamic_cast<CInteractiveTuningRun*>(Procedure());
    const bool passed = interactive && run && run->Passed() && text.empty();
    const std::string warning = interactive && run ? run->Warning() : std::string();
    CloseProgress();
    // The boxes come after the safe end, on the page's thread.
    if (!text.empty())
        platform::messageBox(text, Title(),
                             platform::MB_OK | (interactive ? platform::MB_ICONWARNING : platform::MB_ICONERROR),
                             GetSafeHwnd());
    else if (!warning.empty())
        platform::messageBox(warning, Title(), platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
    if (passed) m_host.ShowFunctionGenerator(kGeneratorCode);
}

// Stop is not in the list, so it stays usable while a run has the other controls disabled.
// Offline, nothing here is ever enabled.
void CPP_TuningMotion::EnableOptions(bool enable) {
    for (int id : {kExtended, kPositive, kNegative, kSpeed, kTorque, kInertia, kLoadPresets, kRun, kInteractive})
        EnableItem(id, enable && !m_device.IsOffline());
}

// Copies the cells into the controls. The unit labels are updated even on skipped ticks, since
// they do not depend on the cells. Cells that are not valid leave their fields as they were.
void CPP_TuningMotion::Refresh() {
    const std::pair<int, int> units[] = {{kSpeedUnit, kQuantityVelocity}, {kTorqueUnit, kQuantityTorque}};
    for (const auto& [id, quantity] : units) SetField(id, m_device.Units().GetQuantity(quantity).display, false);
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    const bool relative = m_device.m_relativeInertia;
    if (Valid("TuningDirection"))
        CheckRadioButton(kPositive, kNegative, Cell("TuningDirection")->GetValue() == 0 ? kPositive : kNegative);
    // The editable fields use the guarded SetField, which leaves the focused one alone. The
    // display fields pass false and are always updated.
    if (Valid(InertiaCell())) SetField(kInertia, FormatInertia(Cell(InertiaCell())->GetValue(), relative));
    if (Valid("Estimated_Inertia"))
        SetField(kEstimatedInertia, FormatInertia(Cell("Estimated_Inertia")->GetValue(), relative), false);
    if (Valid("Inertia"))
        SetField(kMotorInertia, FormatMotorInertia(Cell("Inertia")->GetValue(), m_device.m_linearMotor), false);
    const std::tuple<int, const char*, int> edits[] = {{kSpeed, "BEstimator_Speed", kQuantityVelocity},
                                                       {kTorque, "JEstimator_Current", kQuantityTorque}};
    for (const auto& [id, cell, quantity] : edits) {
        if (!Valid(cell)) continue;
        std::string text;
        m_device.Units().FormatRaw(quantity, Cell(cell)->GetSignedValue(), &text, true);
        SetField(id, text);
    }
    if (Valid("Autotuning_State")) {
        const auto found = m_stateTexts.find(Cell("Autotuning_State")->GetValue());
        // A state without a text keeps the previous information. RefreshStatusFields runs after
        // this and replaces the text if the drive reports an error.
        if (found != m_stateTexts.end() && !found->second.empty()) SetField(kInformation, found->second, false);
    }
}

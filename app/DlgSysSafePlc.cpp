/*
 * Asks how to go on with a system command that wants the PLC in a safe condition, and drives the
 * procedure that brings it there. OnInitDialog decides from the procedure's options which of two
 * buttons starts it and keeps that id in safeButton_; OnCommand takes the other one as the force
 * button. Once started, Step runs immediately and then on each timer tick until the condition is
 * reached, an error comes or the dialog ends. Each way out stops the timer and clears running_,
 * which OnTimer checks before it steps.
 */
#include "app/DlgSysSafePlc.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <utility>

#include "widgets/Bitmaps.h"

using widgets::LoadResourcePng;
using widgets::ReplaceBitmapColor;

namespace app {

using namespace ui;

namespace {
constexpr UINT kStartMessage = WM_USER + 1;
constexpr int kHelpPicture = 508;

const DialogItem kItems[] = {
    {CDlgSysSafePlc::IDC_MESSAGE, ItemKind::Static, "The PLC is about to reach a safe condition.", 7, 7, 226, 10},
    {CDlgSysSafePlc::IDC_FIRST, ItemKind::PushButton, "Reach a safe state", 7, 22, 226, 14},
    {CDlgSysSafePlc::IDC_FORCE, ItemKind::PushButton, "Force command without any safe conditions", 7, 40, 226, 14},
    {IDCANCEL, ItemKind::PushButton, "Abort the command", 7, 58, 190, 14},
    {CDlgSysSafePlc::IDC_HELP_BUTTON, ItemKind::PushButton, "?", 203, 58, 30, 14},
    {CDlgSysSafePlc::IDC_ERROR, ItemKind::Static, "", 7, 78, 226, 24, ItemHidden},
    {CDlgSysSafePlc::IDC_PROGRESS, ItemKind::ProgressBar, "", 7, 22, 226, 14, ItemHidden},
};
const DialogTemplate kTemplate{CDlgSysSafePlc::IDD, "Command", 240, 79, "Microsoft Sans Serif", 8, true, kItems};

// One hook for all dialogs of this class, held in a function static so that it exists whenever it
// is first asked for.
std::function<void(const std::string&, const std::string&)>& helpHook() {
    static std::function<void(const std::string&, const std::string&)> hook;
    return hook;
}
}  // namespace

CDlgSysSafePlc::CDlgSysSafePlc(const std::string& title, platform::SafeStateProcedure procedure, QWidget* parent)
    : Dialog(parent), title_(title), procedure_(std::move(procedure)) {
    CreateFromTemplate(kTemplate);
}

void CDlgSysSafePlc::SetHelpHook(std::function<void(const std::string&, const std::string&)> show) {
    helpHook() = std::move(show);
}

bool CDlgSysSafePlc::OnInitDialog() {
    const platform::SafeStateProcedure& p = procedure_;
    setWindowTitle(QString::fromStdString(title_));
    if (auto* help = Item<QPushButton>(IDC_HELP_BUTTON)) {
        // The picture's white ground takes the button face.
        const QImage picture = ReplaceBitmapColor(LoadResourcePng(kHelpPicture), RGB(255, 255, 255),
                                                  FromQColor(QApplication::palette().button().color()));
        if (!picture.isNull()) {
            help->setText("");
            help->setIcon(QIcon(QPixmap::fromImage(picture)));
        }
    }
    ShowItem(IDC_FORCE, p.showForceButton);
    if (p.canReachSafeState && p.dontAskSafety) {
        safeButton_ = IDC_FIRST;
        // Posted so that the rest of the initialization, which still sets the message text, is
        // done before OnMessage plays a click on safeButton_.
        PostMessage(kStartMessage);  // the procedure starts without a click
    } else if (p.safePlcProcedure) {
        safeButton_ = IDC_FIRST;
        SetItemText(IDC_FIRST, "Reach a safe state");
        SetItemText(IDC_FORCE, "Force command without any safe conditions");
        if (!p.canReachSafeState) ShowItem(IDC_FIRST, false);
    } else {
        // Here the two buttons change roles: the upper one forces and the lower one starts the
        // procedure. The ids alone therefore don't tell what a button does; compare with
        // safeButton_ instead.
        safeButton_ = IDC_FORCE;
        SetItemText(IDC_FIRST, "Force command without any safe conditions");
        SetItemText(IDC_FORCE, "Reach a safe state");
        if (!p.canReachSafeState) ShowItem(IDC_FORCE, false);
    }
    SetItemText(IDC_MESSAGE, p.canReachSafeState ? "The PLC needs to reach a safe condition."
                                                 : "The PLC can not reach a safe condition.");
    return true;
}

void CDlgSysSafePlc::OnShowWindow(bool show) {
    // Without a motion question the template's default button and focus stay as they are.
    if (!show || !motion_) return;
    SetDefID(IDCANCEL);
    SetFocusItem(IDCANCEL);
    // Drawn as the default only: Enter is routed by the dialog.
    if (auto* abort = Item<QPushButton>(IDCANCEL)) abort->setDefault(true);
}

LRESULT CDlgSysSafePlc::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kStartMessage) {
        // By the time the posted message arrives the procedure may already run or the dialog may
        // have ended; a second start would reset the progress.
        if (!running_ && !HasEnded()) SendCommand(safeButton_, BN_CLICKED);
        return 0;
    }
    return Dialog::OnMessage(message, wParam, lParam);
}

bool CDlgSysSafePlc::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    if (id == safeButton_) {
        if (running_) return true;
        // The progress bar takes the button's place.
        if (QWidget* button = GetItem(id)) GetItem(IDC_PROGRESS)->setGeometry(button->geometry());
        ShowItem(id, false);
        StartProcedure();
        return true;
    }
    if (id == IDC_FIRST || id == IDC_FORCE) {
        // The timer stops before the dialog ends, so no further step runs after the user has
        // chosen to force.
        KillTimer(kStepTimer);
        running_ = false;
        EndDialog(platform::kSafeStateForce);
        return true;
    }
    if (id == IDC_HELP_BUTTON) {
        // The topic goes out as a format with its %s still open; the hook joins it with the file
        // name.
        if (helpHook()) helpHook()(kHelpTopic, kHelpFile);
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

void CDlgSysSafePlc::StartProcedure() {
    SetItemText(IDC_ERROR, "");
    SetProgressRange(IDC_PROGRESS, 0, kProgressSteps);
    SetProgressPos(IDC_PROGRESS, 0);
    ShowItem(IDC_PROGRESS, true);
    running_ = true;
    // The first step doesn't wait for the timer. It may already reach the condition or fail, so
    // the timer is set only if running_ is still true afterwards.
    Step();
    if (running_) {
        SetItemText(IDC_MESSAGE, "The PLC is reaching a safe condition...");
        SetTimer(kStepTimer, kStepPeriodMs);
    }
}

void CDlgSysSafePlc::Step() {
    std::string error;
    // A procedure without a step function counts as reached at once.
    const int result = procedure_.step ? procedure_.step(error) : platform::SafeStateProcedure::kReached;
    if (result == platform::SafeStateProcedure::kReached) {
        KillTimer(kStepTimer);
        running_ = false;
        EndDialog(platform::kSafeStateReached);
        return;
    }
    if (result == platform::SafeStateProcedure::kInProgress) {
        const int next = GetProgressPos(IDC_PROGRESS) + 1;
        // The bar shows activity, not the share done: after 40 the next value would be 41, beyond
        // the range, so it starts again at 0.
        SetProgressPos(IDC_PROGRESS, next > kProgressSteps ? 0 : next);
        return;
    }
    KillTimer(kStepTimer);
    running_ = false;
    if (!errorShown_) {
        // Once: the dialog grows by the error text's height.
        errorShown_ = true;
        // The error text lies at the dialog's lower edge, so the growth brings it into view. A
        // second growth would only add empty space, hence errorShown_.
        if (QWidget* errorText = GetItem(IDC_ERROR)) setFixedSize(width(), height() + errorText->height());
        ShowItem(IDC_ERROR, true);
    }
    SetItemText(IDC_ERROR, error);
}

void CDlgSysSafePlc::OnTimer(uintptr_t timerId) {
    if (timerId == kStepTimer && running_) Step();
}

void CDlgSysSafePlc::Abort() {
    if (running_) {
        KillTimer(kStepTimer);
        // Cleared before the device is told to abort, so a tick that comes in during that call
        // does nothing.
        running_ = false;
        if (procedure_.abort) procedure_.abort();
    }
    EndDialog(platform::kSafeStateAbort);
}

void CDlgSysSafePlc::OnCancel() { Abort(); }

}  // namespace app

/*
 * Turns a prompt request into a modal dialog and hands back the number that the user's choice
 * stands for. prompt picks the dialog by the request's kind and runs it through Track, which keeps
 * request and dialog paired in showing_ while the dialog is up. withdraw searches that list to end
 * a dialog from outside, and the blocked run then returns. The system box is built and read apart
 * from being run, so prompt and SystemMessageBox share both steps.
 */
#include "app/QtPromptHandler.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "app/DlgConnectRetry.h"
#include "widgets/DlgMessageBox.h"
#include "widgets/DlgMessageDetails.h"
#include "widgets/DlgMessageNB.h"
#include "widgets/DlgMessageStrong.h"
#include "widgets/DlgMsgSafePlc.h"
#include "app/DlgSysSafePlc.h"
#include "ui/Dialog.h"
#include "ui/QtMessageLoop.h"

using widgets::CdlgMessageBox;
using widgets::CdlgMessageDetails;
using widgets::CDlgMessageNB;
using widgets::CdlgMessageStrong;
using widgets::CDlgMsgSafePlc;

namespace app {

using platform::PromptKind;
using platform::PromptRequest;

namespace {

// Null when the handle belongs to no ui::Dialog; the prompt then opens without a parent.
QWidget* ownerWidget(const PromptRequest& request) {
    if (ui::Dialog* owner = ui::Dialog::FromHandle(request.owner)) return owner;
    return nullptr;
}

}  // namespace

QtPromptHandler::SystemBox QtPromptHandler::BuildSystemMessageBox(const PromptRequest& request) {
    struct ButtonSpec {
        QMessageBox::StandardButton button;
        int answer;
    };
    std::vector<ButtonSpec> buttons;
    // The type field holds one value, not separate bits, so it is compared as a whole. MB_OK and
    // unknown types get a lone Ok button, which keeps the list non-empty and index 0 below valid.
    switch (request.flags & platform::MB_TYPEMASK) {
    case platform::MB_OKCANCEL:
        buttons = {{QMessageBox::Ok, platform::IDOK}, {QMessageBox::Cancel, platform::IDCANCEL}};
        break;
    case platform::MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, platform::IDABORT},
                   {QMessageBox::Retry, platform::IDRETRY},
                   {QMessageBox::Ignore, platform::IDIGNORE}};
        break;
    case platform::MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, platform::IDYES},
                   {QMessageBox::No, platform::IDNO},
                   {QMessageBox::Cancel, platform::IDCANCEL}};
        break;
    case platform::MB_YESNO: buttons = {{QMessageBox::Yes, platform::IDYES}, {QMessageBox::No, platform::IDNO}}; break;
    case platform::MB_RETRYCANCEL:
        buttons = {{QMessageBox::Retry, platform::IDRETRY}, {QMessageBox::Cancel, platform::IDCANCEL}};
        break;
    default: buttons = {{QMessageBox::Ok, platform::IDOK}}; break;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (request.flags & platform::MB_ICONMASK) {
    case platform::MB_ICONHAND: icon = QMessageBox::Critical; break;
    case platform::MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case platform::MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
    case platform::MB_ICONASTERISK: icon = QMessageBox::Information; break;
    default: break;
    }
    SystemBox result;
    result.box = std::make_unique<QMessageBox>(
        icon, QString::fromStdString(request.caption.empty() ? "Error" : request.caption),
        QString::fromStdString(request.text), QMessageBox::NoButton, ownerWidget(request));
    QMessageBox& box = *result.box;
    // The box owns its buttons, so these pointers are good only while it lives. Returning the
    // SystemBox moves the unique_ptr, not the buttons.
    for (const ButtonSpec& choice : buttons) result.answers.emplace_back(box.addButton(choice.button), choice.answer);
    // The default-button field sits eight bits up: 0x100 shifts down to index 1, which makes No
    // the default of a Yes/No box. An index past the last button, such as 2 in that box, falls
    // back to the first.
    const size_t defaultIndex = (request.flags & platform::MB_DEFMASK) >> 8;
    QAbstractButton* byDefault = result.answers[defaultIndex < buttons.size() ? defaultIndex : 0].first;
    // Like the system's box: Esc and the close box answer Cancel when there is one, Ok when Ok stands
    // alone, and do nothing otherwise (a Yes/No question must be answered).
    QAbstractButton* escape = nullptr;
    for (const auto& [button, answer] : result.answers)
        if (answer == platform::IDCANCEL || buttons.size() == 1) escape = button;
    if (request.motion) {
        // A motion question's safe answer takes Enter, Esc and the close box alike.
        const int safe = platform::defaultAnswer(request);
        for (const auto& [button, answer] : result.answers)
            if (answer == safe) byDefault = escape = button;
        // Set even when no button carries the safe answer. Answer reads it before it looks for
        // Cancel, so a motion question closed without a click gives the safe answer.
        result.fallback = safe;
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(byDefault));
    box.setEscapeButton(escape);
    return result;
}

// The order of the tests is the rule: clicked button, fallback, Cancel. The last line gives
// IDCANCEL even for a box without a Cancel button, so a caller of a Yes/No box must compare with
// IDYES and not take everything but IDNO as a yes.
int QtPromptHandler::SystemBox::Answer() const {
    QAbstractButton* clicked = box ? box->clickedButton() : nullptr;
    for (const auto& [button, answer] : answers)
        if (clicked == button) return answer;
    if (fallback) return *fallback;
    for (const auto& [button, answer] : answers)
        if (answer == platform::IDCANCEL) return answer;
    return answers.size() == 1 ? platform::IDOK : platform::IDCANCEL;
}

// Does not enter the box in showing_, so withdraw cannot reach a box opened this way.
int QtPromptHandler::SystemMessageBox(const PromptRequest& request) {
    SystemBox box = BuildSystemMessageBox(request);
    box.box->exec();
    return box.Answer();
}

template <class Run>
int QtPromptHandler::Track(const PromptRequest& request, QDialog& dialog, Run run) {
    showing_.push_back({&request, &dialog});
    // A destructor removes the entry, so it goes even if run throws. The entry is looked up by
    // dialog address because nested prompts may grow the vector and move its storage.
    struct Pop {
        std::vector<Showing>& list;
        QDialog* dialog;
        ~Pop() {
            std::erase_if(list, [this](const Showing& s) { return s.dialog == dialog; });
        }
    } pop{showing_, &dialog};
    return run();
}

// The request is matched by address: pass the very object given to prompt, not a copy. If it is
// not showing, nothing happens.
void QtPromptHandler::withdraw(const PromptRequest& request) {
    for (const Showing& s : showing_) {
        if (s.request != &request) continue;
        if (auto* safe = dynamic_cast<CDlgSysSafePlc*>(s.dialog))
            safe->Abort();  // a running procedure is stopped on the device too
        else if (auto* dialog = dynamic_cast<ui::Dialog*>(s.dialog))
            dialog->EndDialog(platform::defaultAnswer(request));
        else
            s.dialog->reject();
        return;
    }
}

int QtPromptHandler::prompt(const PromptRequest& request) {
    QWidget* owner = ownerWidget(request);
    switch (request.kind) {
    case PromptKind::SystemMessageBox: {
        SystemBox box = BuildSystemMessageBox(request);
        // exec returns Qt's own button value, so its result is dropped and Answer translates the
        // clicked button into an ID number.
        return Track(request, *box.box, [&] {
            box.box->exec();
            return box.Answer();
        });
    }
    case PromptKind::MessageBox: {
        CdlgMessageBox dialog(static_cast<unsigned>(request.type), owner);
        dialog.SetMessage(request.text, request.caption, request.dontShowAgain);
        dialog.SetMotion(request.motion);
        return Track(request, dialog, [&] { return dialog.DoModal(); });
    }
    case PromptKind::MessageDetails: {
        CdlgMessageDetails dialog(request.caption, request.text, request.details, request.type, owner);
        return Track(request, dialog, [&] { return dialog.DoModal(); });
    }
    case PromptKind::MessageStrong: {
        CdlgMessageStrong dialog(request.caption, request.text, request.details, request.type, owner);
        return Track(request, dialog, [&] { return dialog.DoModal(); });
    }
    case PromptKind::MessageNB: {
        CDlgMessageNB dialog(owner);
        dialog.m_strMessage = request.text;
        dialog.m_nIconKind = request.type;
        return Track(request, dialog, [&] { return dialog.DoModal(); });
    }
    case PromptKind::MsgSafePlc: {
        CDlgMsgSafePlc dialog(request.type, request.caption, request.text, owner);
        dialog.SetMotion(request.motion);
        return Track(request, dialog, [&] { return dialog.DoModal(); });
    }
    case PromptKind::ConnectRetry: {
        CDlgConnectRetry dialog(request.retryAllowed, owner, request.type);
        return Track(request, dialog, [&] { return dialog.DoModal(); });
    }
    case PromptKind::SysSafePlc: {
        CDlgSysSafePlc dialog(request.caption, request.safeState, owner);
        dialog.SetMotion(request.motion);
        return Track(request, dialog, [&] { return dialog.DoModal(); });
    }
    }
    // Reached for a kind the switch does not list: no dialog opens and the request's default
    // answer is returned.
    return platform::defaultAnswer(request);
}

void InstallQtPromptHandler() {
    // Prompts of worker threads are answered on the thread that installs, through its message loop.
    ui::QtMessageLoop::Instance();
    platform::installPromptHandler(std::make_shared<QtPromptHandler>());
}

}  // namespace app

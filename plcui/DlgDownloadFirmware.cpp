/*
 * Lets the user pick a firmware or boot file for the drive and follows its transfer to the end.
 * BuildCandidates makes the list and FillList draws it; each row carries its candidate's index, so
 * the status line, the details and the download all go back to the same vector. OnDownload asks
 * its questions, pauses the polling and starts the preparation. After that, control comes back
 * through the core's messages: OnMessage hands them to OnProgress, and OnPrepared starts the
 * transfer itself. transferring_, downloading_ and pollingPaused_ record how far this has got,
 * whether the window may close and whether it still owes a resume of the polling.
 */
#include "plcui/DlgDownloadFirmware.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "plcui/DlgDownDetails.h"

namespace plcui {

using platform::strprintf;
using namespace ui;

namespace {

constexpr const char* kCaption = "Download firmware";
// The CiA 402 state "Operation enabled" as the status word decodes.
constexpr int kOperationEnabled = 4;
// These numbers must follow the order of the header labels and of the texts FillList gives each
// row.
constexpr int kColumnDescription = 0, kColumnProduct = 1, kColumnVersion = 2;
const QColor kIncompatibleColour(0x80, 0x80, 0x80);
const QColor kSpecialColour(0x00, 0x00, 0xFF);

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CdlgDownloadFirmware::CdlgDownloadFirmware(CTesk& tesk, DownloadFirmwareHooks hooks, QWidget* parent)
    : Dialog(parent), tesk_(tesk), hooks_(std::move(hooks)) {
    setWindowTitle("Download Firmware");
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({"Description", "Product", "Version"});
    list_->setColumnWidth(kColumnDescription, 256);
    list_->setColumnWidth(kColumnProduct, 55);
    list_->setColumnWidth(kColumnVersion, 105);
    RegisterItem(IDC_LIST, list_);
    // A click shows the file's path and unlocks "Details...". A row without a candidate gives -1
    // and changes nothing, so the cast to size_t sees only indices from 0 up.
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        const int index = CandidateOfRow(list_->indexOfTopLevelItem(item));
        if (index < 0) return;
        SetItemText(IDC_STATUS, candidates_.Candidates()[static_cast<size_t>(index)].path);
        EnableItem(IDC_DETAILS, true);
    });

    auto* grid = new QGridLayout(this);
    int row = 0;
    // The label takes column 0 and the read-only field columns 1 to 4; the row++ stands in the
    // second call so that both land on the same line.
    for (auto [id, label] : {std::pair{IDC_SOFTWARE, "Software:"}, std::pair{IDC_BOOT_TEXT, "Boot:"},
                             std::pair{IDC_HARDWARE, "Hardware:"}}) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(CreateControl(ItemKind::Edit, id, "", ItemReadOnly), row++, 1, 1, 4);
    }
    grid->addWidget(list_, row++, 0, 1, 5);
    // The three filter boxes share one grid line, so the row counter moves on only with the third.
    grid->addWidget(CreateControl(ItemKind::CheckBox, IDC_FILTER_BOOT, "Boot"), row, 0);
    grid->addWidget(CreateControl(ItemKind::CheckBox, IDC_FILTER_NONOFFICIAL, "Non official"), row, 1);
    grid->addWidget(CreateControl(ItemKind::CheckBox, IDC_FILTER_INCOMPATIBLE, "Not compatible"), row++, 2);
    // The bar stays hidden until OnProgress reaches an erase or a countdown step.
    grid->addWidget(CreateControl(ItemKind::ProgressBar, IDC_PROGRESS, "", ItemHidden), row++, 0, 1, 5);
    grid->addWidget(CreateControl(ItemKind::Static, IDC_STATUS, ""), row++, 0, 1, 5);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CreateControl(ItemKind::DefPushButton, IDC_DOWNLOAD, "&Download"));
    buttons->addWidget(CreateControl(ItemKind::PushButton, IDC_DETAILS, "Details...", ItemDisabled));
    buttons->addWidget(CreateControl(ItemKind::PushButton, IDC_SYSINFO, "System info..."));
    buttons->addWidget(CreateControl(ItemKind::PushButton, IDC_HELP, "Help"));
    buttons->addStretch(1);
    buttons->addWidget(CreateControl(ItemKind::PushButton, IDCANCEL, "Exit"));
    grid->addLayout(buttons, row, 0, 1, 5);
    grid->setColumnStretch(4, 1);
    SetDefID(IDC_DOWNLOAD);
    resize(MapDialogRect(QRect(0, 0, 290, 240)).size());
}

// Resumes the polling only if this window still owes it: EndAfterFailure has already done so after
// a failure, and a completed download clears the flag because the reconnect starts the polling.
CdlgDownloadFirmware::~CdlgDownloadFirmware() {
    // A download still running belongs to the core; nothing of this window is used by it.
    if (pollingPaused_) tesk_.ResumeBackgroundPolling();
}

std::string CdlgDownloadFirmware::HelpTopic(const CTesk& tesk) {
    if (tesk.m_family178) return "SolvaneHV.chm::/ID_SEZ_FWUpdate.html";
    return "TeskDrive.chm::/ID_PARDownloadFirmware.html";
}

// Returns true without a hook too, so the request counts as handled either way.
bool CdlgDownloadFirmware::OnHelpInfo() {
    if (hooks_.openHelp) hooks_.openHelp(HelpTopic(tesk_));
    return true;
}

// The list is built here only if the identity's components are already loaded. Otherwise built_
// stays false, and OnShowWindow posts the load that builds it.
bool CdlgDownloadFirmware::OnInitDialog() {
    if (tesk_.IsOffline()) EnableItem(IDC_DOWNLOAD, false);
    if (tesk_.Identity().GetComponentsElement()) BuildCandidates();
    return true;
}

// Does its work on the first show alone, so hiding and showing the window again keeps the list and
// the selection.
void CdlgDownloadFirmware::OnShowWindow(bool show) {
    if (!show || shown_) return;
    shown_ = true;
    RefreshIdentityTexts();
    if (built_) {
        FillList();
        return;
    }
    // A filter click would run FillList over candidates that do not exist yet, so the boxes stay
    // locked until WM_LOAD_IDENTITY has been handled. Posting the message lets this handler return
    // before the load begins.
    for (int id : {IDC_FILTER_BOOT, IDC_FILTER_NONOFFICIAL, IDC_FILTER_INCOMPATIBLE}) EnableItem(id, false);
    SetItemText(IDC_STATUS, "Loading full device identity...");
    PostMessage(WM_LOAD_IDENTITY);
}

// Offline, Build gets a null device. Online it gets a raw pointer to the copy in identity_; as a
// member, the copy outlives this call and is replaced only by the next online build.
void CdlgDownloadFirmware::BuildCandidates() {
    CXmlDocument list;
    tesk_.GetVocabularyList(list);
    CDeviceIdentity* device = nullptr;
    if (!tesk_.IsOffline()) {
        identity_ = CFirmwareCandidates::IdentityCopy(tesk_);
        device = identity_.get();
    }
    candidates_.Build(list, tesk_.m_hardwareCode, tesk_.PackageList(), device, CurrentProgramVersion());
    built_ = true;
}

// With filters on, row numbers and candidate indices differ, so the index stored in the row is
// read back: if only candidates 1 and 3 are shown, row 1 gives 3. A negative row or one past the
// end gives -1.
int CdlgDownloadFirmware::CandidateOfRow(int row) const {
    const QTreeWidgetItem* item = row >= 0 ? list_->topLevelItem(row) : nullptr;
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

void CdlgDownloadFirmware::FillList() {
    FirmwareFilter filter;
    filter.boot = IsItemChecked(IDC_FILTER_BOOT) != 0;
    filter.nonOfficial = IsItemChecked(IDC_FILTER_NONOFFICIAL) != 0;
    filter.notCompatible = IsItemChecked(IDC_FILTER_INCOMPATIBLE) != 0;
    // The selection is kept as a candidate index, since clear() deletes the items and the same
    // file may come back in another row. With nothing selected this is -1, which equals no index.
    const int selected = CandidateOfRow(list_->indexOfTopLevelItem(list_->currentItem()));
    list_->clear();
    for (size_t index : candidates_.Shown(filter)) {
        const CDownFwDetail& c = candidates_.Candidates()[index];
        auto* item = new QTreeWidgetItem(
            list_, {Q(c.description), Q(strprintf("%d", c.identity.code)), Q(c.identity.GetVersionText())});
        item->setData(0, Qt::UserRole, static_cast<int>(index));
        // Compatibility is tested first, so a boot file the device refuses is grey and not blue. A
        // compatible official release keeps the default colour.
        const QColor* colour = !c.IsCompatible()                ? &kIncompatibleColour
                               : (c.IsBoot() || !c.IsRelease()) ? &kSpecialColour
                                                                : nullptr;
        if (colour)
            for (int column = 0; column < 3; ++column) item->setForeground(column, *colour);
        const bool preselect = !hooks_.preselectFile.empty() && c.path == hooks_.preselectFile;
        if (static_cast<int>(index) == selected || preselect) {
            list_->setCurrentItem(item);
            EnableItem(IDC_DETAILS, true);
        }
    }
    // The shell's offer counts for one fill. If it were kept, each later filter click would pull
    // the selection back to that file.
    hooks_.preselectFile.clear();
}

void CdlgDownloadFirmware::RefreshIdentityTexts() {
    const CDeviceIdentity& identity = tesk_.Identity();
    const CIdentity& firmware = identity.GetFirmware();
    const CIdentity& boot = identity.GetBoot();
    // An invalid identity gives an empty field. Code 2111 with version text "13.2" gives "2111
    // 13.2".
    auto codeVersion = [](const CIdentity& i) {
        return i.IsValid() ? strprintf("%d %s", i.code, i.GetVersionText().c_str()) : std::string();
    };
    // Without valid firmware, the device title stands in for the name, and the line below shows
    // the boot's code and version in the software field.
    const std::string& name = firmware.IsValid() ? firmware.name : tesk_.m_deviceTitle;
    SetItemText(IDC_SOFTWARE, codeVersion(firmware.IsValid() ? firmware : boot) + (name.empty() ? "" : " - " + name));
    SetItemText(IDC_BOOT_TEXT, codeVersion(boot));
    SetItemText(IDC_HARDWARE, codeVersion(identity.GetHardware()));
    // The flash state is read from the drive itself, so offline the status line is left as it is.
    if (tesk_.IsOffline()) return;
    uint32_t state = 0;
    const int read = tesk_.ReadValue("fw_flash_state", &state);
    if (read == 0)
        SetItemText(IDC_STATUS, strprintf("Firmware state = %u", state));
    else
        SetItemText(IDC_STATUS, strprintf("Firmware state read error: = %s", tesk_.LastErrorText().c_str()));
}

// The result points into candidates_ and is not the caller's to delete; it is null when no row is
// current.
const CDownFwDetail* CdlgDownloadFirmware::Selected() const {
    const int index = CandidateOfRow(list_->indexOfTopLevelItem(list_->currentItem()));
    return index < 0 ? nullptr : &candidates_.Candidates()[static_cast<size_t>(index)];
}

bool CdlgDownloadFirmware::OnCommand(int id, int notification) {
    switch (id) {
    case IDC_FILTER_BOOT:
    case IDC_FILTER_NONOFFICIAL:
    case IDC_FILTER_INCOMPATIBLE: FillList(); return true;
    case IDC_DOWNLOAD: OnDownload(); return true;
    case IDC_DETAILS: {
        const CDownFwDetail* candidate = Selected();
        // "Details..." stays enabled when a filter change removes the selected row, so an empty
        // selection can get here.
        if (!candidate) {
            platform::messageBox("Please select a product", "Product details", platform::MB_OK, GetSafeHwnd());
            return true;
        }
        ITeskOwner* owner = tesk_.Owner();
        // The details dialog holds a reference to the candidate, so candidates_ must not be
        // rebuilt before DoModal returns. The XML copy needs an owner that is in debug mode.
        CDlgDownDetails details(*candidate, owner && owner->DebugMode(), this);
        details.DoModal();
        return true;
    }
    case IDC_SYSINFO: tesk_.ShowSystemInfo(); return true;
    case IDC_HELP: OnHelpInfo(); return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

void CdlgDownloadFirmware::OnCancel() {
    // "Exit" is locked while the image is prepared and sent: the drive would be left in boot mode.
    if (transferring_) return;
    Dialog::OnCancel();
}

// This is a second way out of the window and needs the same lock as OnCancel, or the dialog could
// go in the middle of a transfer.
void CdlgDownloadFirmware::HandleClose() {
    if (transferring_) return;
    Dialog::HandleClose();
}

// Returns true only when the drive reads as not enabled, either at once or after the user agreed
// and DisableOperation was called. Consent alone is not enough: the state is read again
// afterwards.
bool CdlgDownloadFirmware::DriveDisabledOrAgreed() {
    // A status word that cannot be read counts as enabled, so an unknown state leads to the
    // question and not straight to the download.
    auto enabled = [&] {
        uint32_t word = 0;
        return tesk_.ReadValue(tesk_.m_statusWordCellName.c_str(), &word) != 0 ||
               Cia402StateFromStatusword(word) == kOperationEnabled;
    };
    if (!enabled()) return true;
    platform::PromptRequest question;
    question.caption = kCaption;
    question.text = "The drive will be disabled. Continue?";
    question.flags = platform::MB_YESNO | platform::MB_ICONEXCLAMATION | platform::MB_DEFBUTTON2;
    question.motion = true;
    question.owner = GetSafeHwnd();
    if (platform::ask(question) != platform::IDYES) return false;
    tesk_.DisableOperation();
    if (!enabled()) return true;
    platform::messageBox("The drive could not be disabled: download not started.", kCaption,
                         platform::MB_OK | platform::MB_ICONEXCLAMATION, GetSafeHwnd());
    return false;
}

// Serves as both "Download" and "Abort", told apart by downloading_. The questions come in order
// of weight, and a refusal at any of them returns before the polling is paused or a file is
// prepared.
void CdlgDownloadFirmware::OnDownload() {
    if (downloading_) {
        const int answer = platform::messageBox(
            "The firmware is downloading, stopping now the drive will remain in boot mode.\r\nYou will have to "
            "re-download the firmware.\r\n\r\nAbort the download?",
            kCaption, platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2, GetSafeHwnd());
        // This only asks the core to stop. The flags stay set, so the window remains locked until
        // a progress step ends the transfer.
        if (answer == platform::IDYES) tesk_.AbortFirmwareDownload();
        return;
    }
    const CDownFwDetail* candidate = Selected();
    if (!candidate) return;
    if (!candidate->IsCompatible()) {
        // The special access that would allow it is never granted: an incompatible file never goes.
        platform::PromptRequest refusal;
        refusal.kind = platform::PromptKind::MessageStrong;
        refusal.caption = kCaption;
        refusal.text = "The selected firmware is not compatible with the drive current status!";
        refusal.details = candidate->incompatibility;
        refusal.owner = GetSafeHwnd();
        platform::ask(refusal);
        return;
    }
    // This kind of prompt answers with kMessageYes, while the plain message boxes answer with
    // IDYES; the two constants must not be exchanged.
    if (candidate->IsBoot()) {
        platform::PromptRequest boot;
        boot.kind = platform::PromptKind::MessageStrong;
        boot.type = platform::kMessageTypeYesNo;
        boot.caption = kCaption;
        boot.text = strprintf(
            "A boot file has been selected!\r\nPotentially this file type is dangerous to download\r\nIn case of "
            "process interruption, the drive will become unusable and you must return it to %s!",
            platform::kMakerName);
        boot.details =
            "The firmware checks its compatibility with the boot on the drive connected.\r\nIf the firmware is "
            "downloaded succesfully, no matter what version of boot is used.";
        boot.owner = GetSafeHwnd();
        if (platform::ask(boot) != platform::kMessageYes) return;
    }
    // Code 2111 with major version 13 brings the question, with major version 14 it does not. The
    // shell's extendedMode skips it for the whole family.
    if (!hooks_.extendedMode && candidate->identity.code == kLimitedFamilyCode &&
        candidate->identity.version.major <= kLimitedLastVersion) {
        platform::PromptRequest limited;
        limited.kind = platform::PromptKind::MessageStrong;
        limited.type = platform::kMessageTypeYesNo;
        limited.caption = kCaption;
        limited.text = "Not all features are ensured with the selected firmware! Continue?";
        limited.details =
            strprintf("Sw code 2111 and Fw version less then 14 ( %d )", candidate->identity.version.major);
        limited.owner = GetSafeHwnd();
        if (platform::ask(limited) != platform::kMessageYes) return;
    }
    // A non-empty requirement opens the warning text: the download is allowed, but this program
    // could not connect to the drive afterwards.
    if (!candidate->requirement.empty()) {
        const int answer = platform::messageBox(
            strprintf("%s.\r\n\r\nYou can proceed with dowload but, after that, you will not be able to connect to "
                      "the system with this version of %s (%s).\r\n\r\nProceed anyway with the download?",
                      candidate->requirement.c_str(), platform::kProductTitle, CurrentProgramVersion().version.c_str()),
            kCaption, platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2, GetSafeHwnd());
        if (answer != platform::IDYES) return;
    }
    // Stands last among the checks because it may disable the drive, which must not happen for a
    // file the user then declines.
    if (!DriveDisabledOrAgreed()) return;

    // The description is copied now because the progress texts need it later, while the transfer
    // runs.
    downloadName_ = list_->currentItem() ? list_->currentItem()->text(kColumnDescription).toStdString() : "";
    tesk_.PauseBackgroundPolling();
    pollingPaused_ = true;
    // A non-zero result means the preparation did not start. The controls are not locked yet, so
    // the polling is resumed at once and the user can choose again.
    if (tesk_.PrepareFirmware(candidate->path, GetSafeHwnd(), true) != 0) {
        tesk_.StartFirmwareDownload(true, 0);
        platform::messageBox("Error preparing firmware", kCaption, platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
        tesk_.ResumeBackgroundPolling();
        pollingPaused_ = false;
        return;
    }
    // From here the work goes on in the core, and the next step arrives as a message.
    SetTransferControls(true);
}

// "Exit" is locked with the rest. OnPrepared later unlocks the download button alone, as "Abort".
void CdlgDownloadFirmware::SetTransferControls(bool transferring) {
    transferring_ = transferring;
    list_->setEnabled(!transferring);
    for (int id :
         std::initializer_list<int>{IDC_FILTER_BOOT, IDC_FILTER_NONOFFICIAL, IDC_FILTER_INCOMPATIBLE, IDC_DOWNLOAD,
                                    IDC_DETAILS, IDC_SYSINFO, IDC_HELP, static_cast<int>(IDCANCEL)})
        EnableItem(id, !transferring);
}

// The flags are cleared before the dialog ends, so the destructor does not resume the polling a
// second time. The result given here becomes the dialog's result.
void CdlgDownloadFirmware::EndAfterFailure(int result) {
    if (pollingPaused_) tesk_.ResumeBackgroundPolling();
    pollingPaused_ = false;
    transferring_ = false;
    downloading_ = false;
    EndDialog(result);
}

// Runs when the preparation reports its end. A drive with a system manager whose command value is
// not 0 must first accept the request to download from boot; if that or the start fails, the
// dialog closes with the failing call's code.
void CdlgDownloadFirmware::OnPrepared() {
    SetItemText(IDC_STATUS, "");
    if (tesk_.m_hasSystemManager && tesk_.SystemManager().GetCommandValue("SYS_CV_DOWNLOAD_RQ_FROM_BOOT") != 0) {
        const int result = tesk_.SystemManager().Execute("SYS_CV_DOWNLOAD_RQ_FROM_BOOT", true,
                                                         CTesk::kSystemCommandTimeoutMs, false, nullptr);
        if (result != 0) {
            tesk_.StartFirmwareDownload(true, 0);
            EndAfterFailure(result);
            return;
        }
    }
    // An AVR device gets 100 ms, the others 1500 ms.
    const uint32_t wait = tesk_.m_deviceKind == CTesk::kKindAvr ? kAvrRestartWaitMs : kRestartWaitMs;
    const int started = tesk_.StartFirmwareDownload(false, wait);
    if (started != 0) {
        tesk_.ShowErrorMessage(GetSafeHwnd(), "Download firmware error", 2, "", kCaption);
        EndAfterFailure(started);
        return;
    }
    // Set only after a successful start, since OnDownload then reads the same button as "Abort".
    downloading_ = true;
    EnableItem(IDC_DOWNLOAD, true);
    SetItemText(IDC_DOWNLOAD, "Abort");
}

// Codes that FindFirmwareProgress does not know are ignored. A step's text, if it has one, is a
// format that gets the file's description as its argument.
void CdlgDownloadFirmware::OnProgress(int code, long value) {
    const FirmwareProgress* step = FindFirmwareProgress(code);
    if (!step) return;
    if (step->text) SetItemText(IDC_STATUS, strprintf(step->text, downloadName_.c_str()));
    const int v = static_cast<int>(value);
    switch (step->step) {
    case FirmwareStep::Text: break;
    case FirmwareStep::EraseRange:
        ShowItem(IDC_PROGRESS, true);
        SetProgressRange(IDC_PROGRESS, 0, v);
        SetProgressPos(IDC_PROGRESS, 0);
        break;
    case FirmwareStep::Position: SetProgressPos(IDC_PROGRESS, v); break;
    // The range is negative so that the bar fills while the number falls: a countdown from 10 runs
    // from -10 to 0, and a remaining 4 sets -4, six tenths of the way.
    case FirmwareStep::CountDown:
        ShowItem(IDC_PROGRESS, true);
        SetProgressRange(IDC_PROGRESS, -v, 0);
        SetProgressPos(IDC_PROGRESS, -v);
        break;
    case FirmwareStep::CountDownPos: SetProgressPos(IDC_PROGRESS, -v); break;
    case FirmwareStep::Done:
        SetProgressRange(IDC_PROGRESS, -v, 0);
        transferring_ = false;
        downloading_ = false;
        platform::messageBox("Download completed", kCaption, platform::MB_OK | platform::MB_ICONINFORMATION,
                             GetSafeHwnd());
        // The drive runs the new firmware: the caller connects again, which starts the polling.
        pollingPaused_ = false;
        EndDialog(0);
        break;
    // The core's error code is shown in decimal and hex, but the dialog's result is
    // kTransferFailed whatever the code was.
    case FirmwareStep::Failed:
        tesk_.ShowErrorMessage(GetSafeHwnd(),
                               strprintf("Download interrupted: error %lu(0x%x)", static_cast<unsigned long>(value),
                                         static_cast<unsigned>(value)),
                               2, "", kCaption);
        EndAfterFailure(kTransferFailed);
        break;
    case FirmwareStep::Prepared: OnPrepared(); break;
    }
}

LRESULT CdlgDownloadFirmware::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CTesk::kFirmwareMessage) {
        OnProgress(static_cast<int>(wParam), static_cast<long>(lParam));
        return 0;
    }
    if (message == WM_LOAD_IDENTITY) {
        // The order matters: BuildCandidates copies the identity, so the reload comes first, and
        // the filters are unlocked only once the list is filled.
        if (!tesk_.IsOffline()) tesk_.Identity().Reload();
        BuildCandidates();
        RefreshIdentityTexts();
        FillList();
        for (int id : {IDC_FILTER_BOOT, IDC_FILTER_NONOFFICIAL, IDC_FILTER_INCOMPATIBLE}) EnableItem(id, true);
        return 0;
    }
    if (message == WM_IDENTITY_TEXTS) {
        RefreshIdentityTexts();
        return 0;
    }
    return Dialog::OnMessage(message, wParam, lParam);
}

}  // namespace plcui

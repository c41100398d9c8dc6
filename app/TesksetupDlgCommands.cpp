// The status panel's commands: its own buttons, the output toggles and edits, and the device commands
// the frame hands to it (enable, reset, PLC run and erase, permanent memory, the connected checks).
#include <QLineEdit>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/DlgPermanentMemory.h"
#include "app/FirmwareCommands.h"
#include "app/FrameDialogs.h"
#include "app/TesksetupDlg.h"
#include "app/TesksetupDlgControls.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "drivesetup/DriveSetup.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace app {

using namespace ui;
using namespace panel;

namespace {

constexpr uint32_t kAvrStartable = 40;
constexpr uint32_t kAvrEnableCommand = 7, kAvrDisableCommand = 6;
// The update check's mode from the description's "Type": 0x300 for "checkfirmware", 3 for "checkboot".
constexpr uint32_t kCheckFirmwareMode = 0x300, kCheckBootMode = 3;

// An absent or empty attribute counts as not set, as do the three spellings compared here; other
// text counts as set, so "1" and "true" both do.
bool AttributeSet(const CXmlNode& node, const char* name) {
    const std::string value = node.GetAttribute(name);
    return !value.empty() && value != "0" && value != "false" && value != "False";
}

// Combines the two attributes into one mode: both set give 0x300 | 3 = 0x303, checkboot alone
// gives 3. Without a description or a "Type" element the result is 0, which OnConnectedChecks
// takes as no check at all.
uint32_t UpdateCheckModeOf(const CXmlNode* data) {
    const CXmlNode* type = data ? data->FindChild("Type") : nullptr;
    if (!type) return 0;
    return (AttributeSet(*type, "checkfirmware") ? kCheckFirmwareMode : 0) |
           (AttributeSet(*type, "checkboot") ? kCheckBootMode : 0);
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Direct controls

void CTesksetupDlg::ToggleOutput(int output) {
    // Focus leaves the toggle first, so every early return below leaves it in the same place.
    SetFocusItem(IDC_SECOND_LINE);
    if (BootOnly()) return;
    // The toggle of a row flips the output that the row shows.
    int bit = output;
    // Positions and addresses count from 1, rows and bits from 0. For row 2 an entry with position
    // 3 and address 5 gives bit 4. A row without a matching entry, or with an address outside 1 to
    // 16, keeps its own number.
    for (const auto& list : m_tesk.Parameters().ioLists)
        if (list->type == 0 && list->work == 0 && list->position - 1 == output && list->address >= 1 &&
            list->address <= 16)
            bit = list->address - 1;
    // The whole word is written: from a word that was not read, every other output would change too.
    CParamDw& cell = *Cell("DigitalOutputStatus");
    if (!cell.IsValid()) {
        platform::messageBox("The outputs have not been read: no output is changed.", "Set Output",
                             platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
        return;
    }
    // The outputs sit in the upper half of the word, so bit 4 is flipped with the mask 1 << 20. A
    // word of 0x00030000 becomes 0x00130000, and the other outputs keep their state.
    const uint32_t outputs = cell.GetValue() ^ (1u << (16 + bit));
    // Stays -1 when there is no communication window, so that case is reported like a failed
    // write. The lock ends with the block, before a message box could hold it while waiting for
    // the user.
    int result = -1;
    {
        std::lock_guard lock(m_tesk.Lock());
        if (CTesksWnd* window = m_tesk.CommWindow()) result = window->WriteCell("DigitalOutputStatus", outputs);
    }
    if (result != 0) {
        m_tesk.ShowErrorMessage(GetSafeHwnd(), "Set Output write error", 2);
        return;
    }
    m_lastOutputs = outputs;
    // The cell takes the written word at once; a second click before the next cyclic read would
    // otherwise start from the old word and undo this change.
    cell.SetValue(outputs);
}

void CTesksetupDlg::OnBrakeButton() {
    const CParamDw& brake = *Cell("BrakeStatus");
    // Zero asks for 1 and anything else asks for 0. The cell is not changed here; the shown state
    // follows when the value is next read.
    if (m_tesk.WriteValue("BrakeStatus", brake.GetValue() == 0 ? 1 : 0) != 0)
        m_tesk.ShowErrorMessage(GetSafeHwnd(), "BrakeStatus write error", 2);
    SetFocusItem(IDC_SECOND_LINE);
}

// Toggles, combos and analog edits are matched by table or list first, because their ids are not
// in the switch. What none of these serve goes on to the base dialog.
bool CTesksetupDlg::OnCommand(int id, int notification) {
    for (int row = 0; row < kIoRows; ++row)
        if (id == kIoRowTable[row].toggle && notification == BN_CLICKED) {
            ToggleOutput(row);
            return true;
        }
    for (int v = 0; v < kShownVariables; ++v)
        if (id == kVariableCombos[v] && notification == CBN_SELCHANGE) {
            const int sel = GetCurSel(id);
            const std::string text = sel >= 0 ? GetLBText(id, sel) : std::string();
            SetShownVariable(v, text);
            // With no variable chosen there is nothing to refresh the value field, so the last
            // number is removed here.
            if (text.empty()) SetItemText(kVariableValues[v], "");
            return true;
        }
    for (auto& view : m_analogViews) {
        if (id != view->edit) continue;
        // Editing opens only for a writable view with a usable scale; for other views the
        // notification falls through to the base dialog. inEdit and m_editView are set together
        // here and cleared together when the focus leaves.
        if (notification == EN_SETFOCUS && !view->readOnly && view->scale.usable) {
            view->inEdit = true;
            if (auto* edit = Item<QLineEdit>(id)) edit->setReadOnly(false);
            m_editView = view.get();
            return true;
        }
        if (notification == EN_KILLFOCUS) {
            if (auto* edit = Item<QLineEdit>(id)) edit->setReadOnly(true);
            view->inEdit = false;
            m_editView = nullptr;
            return true;
        }
    }
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    switch (id) {
    case IDC_SHOW_ERRORS: ShowErrors(); return true;
    case IDC_HISTORY: ShowDiagnosisHistory(m_tesk, m_diagHistoryMax, window()); return true;
    case IDC_ENABLE_BUTTON: OnEnableButton(); return true;
    case IDC_BRAKE_BUTTON: OnBrakeButton(); return true;
    // Taken and ignored, so a click on this control does not reach the base dialog.
    case IDC_LED_CHECK: return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CTesksetupDlg::OnFrameCommand(int id) {
    switch (id) {
    case 0x8024:
    // These two ids equal kEnableOnly and kDisableOnly, so the command id itself tells
    // OnDriveEnable which direction is allowed.
    case 0x804C: OnDriveEnable(static_cast<WPARAM>(id)); return true;
    case 0x8067: OnAvrEnable(true); return true;
    case 0x8068: OnAvrEnable(false); return true;
    case 0x804E:
    case 0x804F:
    case 0x8050: OnResetCommand(id); return true;
    case 0x8021: OnRunStopPlc(); return true;
    case 0x804B: OnEraseProgram(); return true;
    case 0x8011: OnPermanentMemory(); return true;
    case 0x8012: ShowErrors(); return true;
    case 0x8065: OnSystemInformation(); return true;
    case 0x804A: OnDownloadParameters(); return true;
    case 0x8048: OnSaveParameters(); return true;
    case 0x8049: OnImportParameters(); return true;
    case 0x804D: OnExportFirmware(); return true;
    case 0x8053: OnSaveConfiguration(); return true;
    case 0x8054: OnLoadConfiguration(false); return true;
    case 0x8056:
        platform::messageBox("Under construction", platform::kProductTitle, platform::MB_OK, GetSafeHwnd());
        return true;
    default: return false;
    }
}

LRESULT CTesksetupDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CONNECTED_CHECKS: OnConnectedChecks(); return 1;
    case WM_DRIVE_ENABLE: OnDriveEnable(wParam); return 1;
    case WM_AVR_ENABLE: OnAvrEnable(wParam != 0); return 1;
    case WM_SETUP_CLOSED: OnSetupClosed(wParam == 1); return 1;
    case WM_WRITE_ANALOG: {
        // wParam is only compared with the addresses of the present views and is never followed as
        // a pointer, so a message whose view has left the list writes nothing.
        for (auto& view : m_analogViews)
            if (reinterpret_cast<WPARAM>(view.get()) == wParam) WriteAnalogValue(view.get());
        return 1;
    }
    case WM_DEVICE_CHANGED: UpdateDeviceTitle(); return 1;
    case WM_EXPORT_FIRMWARE: OnExportFirmware(); return 1;
    case WM_SAVE_PARAMETERS: OnSaveParameters(); return 1;
    case WM_IMPORT_PARAMETERS: OnImportParameters(); return 1;
    case WM_LOAD_CONFIGURATION: OnLoadConfiguration(wParam == 1); return 1;
    case WM_SAVE_CONFIGURATION: OnSaveConfiguration(); return 1;
    case WM_HOST_SAVE_PARAMETERS: SaveHostParametersFile(); return 1;
    default: return Dialog::OnMessage(message, wParam, lParam);
    }
}

void CTesksetupDlg::OnEnableButton() {
    if (m_tesk.m_deviceKind == CTesk::kKindAvr) {
        // IsAvrIdle selects the disable request here, matching OnAvrEnable, which writes the
        // disable command only while IsAvrIdle holds.
        PostMessage(WM_AVR_ENABLE, m_tesk.IsAvrIdle() ? 0 : 1);
    } else {
        PostMessage(WM_DRIVE_ENABLE, kEnableToggle);
    }
    SetFocusItem(IDC_SECOND_LINE);
}

// Decides from the statusword last stored in the read set, not from a fresh read. kEnableToggle
// passes both direction checks and so reverses whatever state is found.
void CTesksetupDlg::OnDriveEnable(WPARAM which) {
    const int state = Cia402StateFromStatusword(m_tesk.ReadSet().DeviceProfile.statusword.GetValue());
    const bool enabled = state == kOperationEnable;
    // The frame's two commands each do only what they say; a stale "Drive disable" must never enable.
    if (which == kEnableOnly && enabled) return;
    if (which == kDisableOnly && !enabled) return;
    if (!enabled) {
        const int result = m_tesk.EnableOperation();
        // Result 1 is a communication error and goes through the device's own error message; 2 to
        // 4 have fixed texts. Any other result, such as 0, shows nothing.
        const char* text = result == 2   ? "Time out error; operation aborted"
                           : result == 3 ? "Not allowed operation"
                           : result == 4 ? "Activate hardware enable before continuing!"
                                         : nullptr;
        if (result == 1)
            m_tesk.ShowErrorMessage(GetSafeHwnd(), "Communication error on motor enable operation", 2);
        else if (text)
            platform::messageBox(text, "Enable motor", platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return;
    }
    const int result = m_tesk.DisableOperation();
    const char* text = result == 2 ? "Time out error" : result == 3 ? "Not allowed operation" : nullptr;
    if (result == 1)
        m_tesk.ShowErrorMessage(GetSafeHwnd(), "Communication error on motor disable operation", 2);
    else if (text)
        platform::messageBox(text, "Disable motor", platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
}

// Enabling needs the statusword to be exactly kAvrStartable and disabling needs IsAvrIdle; in any
// other state the request is dropped without a message.
void CTesksetupDlg::OnAvrEnable(bool enable) {
    const uint32_t v = m_tesk.ReadSet().DeviceProfile.statusword.GetValue();
    if (enable) {
        if (v == kAvrStartable) m_tesk.WriteValue("Controlword", kAvrEnableCommand);
    } else if (m_tesk.IsAvrIdle()) {
        m_tesk.WriteValue("Controlword", kAvrDisableCommand);
    }
}

// The answer's text is shown in either case; only a non-zero available leads on to the download
// question, whose preselected button is No.
void CTesksetupDlg::OnUpdateCheckResult(const std::string& text, int available) {
    platform::messageBox(text, available ? "An update is available" : "No update available",
                         platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
    if (!available) return;
    platform::PromptRequest question;
    question.caption = "Download firmware";
    question.text = "Open the firmware download dialog now?";
    question.flags = platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2;
    question.owner = GetSafeHwnd();
    if (platform::ask(question) != platform::IDYES) return;
    // The conditions are evaluated in order, so the question about Drive Setup appears only when
    // its sheet exists and is visible. Any answer but Yes gives up the download.
    if (drivesetup::CPS_DriveSetup* sheet = drivesetup::DriveSetupSheet();
        sheet && sheet->isVisible() &&
        platform::messageBox("Close Drive Setup; confirm?", platform::kProductTitle,
                             platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd()) != platform::IDYES)
        return;
    RunDownloadFirmware(m_tesk, this, m_tesk.UpdateCheckCandidate());
}

// Runs from the message BuildLayout posts. A connected device in boot-only state gets just the
// warning, since the update check and the unit comparison are left out for it. Offline, the boot
// and update checks are skipped but the unit comparison still takes place.
void CTesksetupDlg::OnConnectedChecks() {
    if (!m_tesk.IsOffline() && BootOnly()) {
        platform::messageBox("Firmware missing (boot only): displayed data may be not corrected!",
                             platform::kProductTitle, platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
        return;
    }
    if (!m_tesk.IsOffline()) {
        const uint32_t mode = UpdateCheckModeOf(m_tesk.m_dataElement);
        if (mode != 0) m_tesk.StartFirmwareUpdateCheck(mode, GetSafeHwnd());
    }
    if (!m_tesk.m_linearMotor) return;
    std::string lines;
    const CUnitConversion& units = m_tesk.Units();
    const struct {
        int quantity;
        const char* linearKey;
        const char* caption;
    } kChecks[] = {{0, "pos.Mtr", "\r\nPosition unit:\t"},
                   {1, "vel.Mtr", "\r\nVelocity unit:\t"},
                   {2, "acc.Mtr", "\r\nAcceleration unit:\t"}};
    // Gathers one line for each quantity whose unit is not the linear one. If only the velocity
    // key differs from "vel.Mtr", the message lists the velocity unit alone; if all three match,
    // no message appears.
    for (const auto& check : kChecks) {
        const CUnitConversion::Quantity& quantity = units.GetQuantity(check.quantity);
        if (quantity.unitKey != check.linearKey) lines += check.caption + quantity.display;
    }
    if (lines.empty()) return;
    platform::messageBox("The motor is linear and several visualization units are typical of the rotary motors:\r\n" +
                             lines +
                             "\r\n\r\nIn the menù View\\Options\\Custom units you can select the linear meter units.",
                         "Visualization units", platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
}

// Any id other than 0x804E and 0x804F selects the restore command, so callers must pass only the
// three reset ids, as OnFrameCommand does. Devices without a system manager are left alone.
void CTesksetupDlg::OnResetCommand(int id) {
    if (!m_tesk.m_hasSystemManager) return;
    const char* command = id == 0x804E   ? "SYS_CV_RESTART_FW_TOTALE"
                          : id == 0x804F ? "SYS_CV_RESTART_FW_PARZIALE"
                                         : "SYS_CV_EE_RESTORE_RAM";
    const char* caption = id == 0x804E   ? "Hard firmware reset"
                          : id == 0x804F ? "Soft firmware reset"
                                         : "Reset to defaults";
    // Only result 0 brings the success message; for other results nothing more is shown here.
    if (m_tesk.SystemManager().Execute(command, false, CTesk::kSystemCommandTimeoutMs, false, nullptr) == 0)
        platform::messageBox("Reset successfully completed", caption, platform::MB_OK | platform::MB_ICONINFORMATION,
                             GetSafeHwnd());
}

// One command serves both directions: a non-zero state is stopped, a zero state is started. The
// lock is held for each read only, so it is free during the message box, the start command and the
// waits.
void CTesksetupDlg::OnRunStopPlc() {
    if (m_tesk.IsOffline()) return;
    uint32_t state = 0;
    int read = 0;
    {
        std::lock_guard lock(m_tesk.Lock());
        read = m_tesk.ReadValue("vm_StatusRunStop", &state);
    }
    if (read != 0) {
        m_tesk.ShowErrorMessage(GetSafeHwnd(), "PLC program status read error!", 2);
        return;
    }
    if (state != 0) {
        m_tesk.StopPlc();
        return;
    }
    {
        std::lock_guard lock(m_tesk.Lock());
        // The lock was released after the first read, so the state is read again just before
        // starting; a program already running by now, or a failed read, ends the command.
        if (m_tesk.ReadValue("vm_StatusRunStop", &state) != 0 || state == 1) return;
    }
    int started = 0;
    // The system manager's command is used when the device has one with a non-zero value;
    // otherwise the start is requested through the vm_CommandRunStop cell.
    if (m_tesk.m_hasSystemManager && m_tesk.SystemManager().GetCommandValue("SYS_CV_RUN_PLC") != 0)
        started = m_tesk.SystemManager().Execute("SYS_CV_RUN_PLC", true, 0, false, nullptr);
    else
        started = m_tesk.WriteValue("vm_CommandRunStop", 0);
    if (started != 0) return;
    const auto start = std::chrono::steady_clock::now();
    // Waits until the state reads 1, for at most about 2000 ms in steps of 300 ms. A failed read
    // counts as not yet running, and when the time runs out the command ends without a message.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kRunWaitMs)) {
        {
            std::lock_guard lock(m_tesk.Lock());
            if (m_tesk.ReadValue("vm_StatusRunStop", &state) == 0 && state == 1) return;
        }
        Sleep(kRunPollMs);
    }
}

void CTesksetupDlg::OnEraseProgram() {
    const char* caption = "Erase drive program";
    bool completed = true;
    // Reports a failed write and clears completed, which suppresses the success message at the
    // end. Its result lets the callers chain writes with && so that none follows a failed one.
    auto write = [&](const char* cell, uint32_t value) {
        if (m_tesk.WriteValue(cell, value) == 0) return true;
        m_tesk.ShowErrorMessage(GetSafeHwnd(), strprintf("%s write error", cell), 2);
        completed = false;
        return false;
    };
    if (m_tesk.m_hasSystemManager && m_tesk.SystemManager().GetCommandValue("SYS_CV_ERASE_PLC") != 0) {
        if (m_tesk.SystemManager().Execute("SYS_CV_ERASE_PLC", true, 0, false, nullptr) != 0) return;
        // The key must be written before the erase cell; if the key write fails, the erase is not
        // attempted.
        if (write("PE_enabling_key", CTesk::kProgramUnlockKey)) write("PE_erase_program_eeprom", 0);
    } else {
        const int answer = platform::messageBox(
            "This operation will erase permanently the IEC program from the drive.\r\n The firmware will be "
            "restarted. Confirm?",
            caption, platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd());
        if (answer != platform::IDYES) return;
        // No path returns between this call and ResumeBackgroundPolling below; a new early exit in
        // between would leave the polling paused.
        m_tesk.PauseBackgroundPolling();
        bool erase = true;
        // A program that does not stop is erased only after a second Yes.
        if (!m_tesk.StopPlc()) {
            platform::PromptRequest force;
            force.text = "IEC program doesn't stop, forcing erasing anyway?";
            force.caption = caption;
            force.flags = platform::MB_YESNO | platform::MB_ICONWARNING;
            force.owner = GetSafeHwnd();
            force.motion = true;
            erase = platform::ask(force) == platform::IDYES;
        }
        if (erase) {
            if (write("PE_enabling_key", CTesk::kProgramUnlockKey) && write("PE_erase_program_eeprom", 0) &&
                write("RestartFwRq", 0)) {
                // The device gets 2 s after the restart request before the first read, so an
                // answer given before it goes down is less likely to pass for its return. Polling
                // then lasts up to 9.5 s, in all about 11.5 s.
                Sleep(kEraseFirstWaitMs);
                const auto start = std::chrono::steady_clock::now();
                bool answered = false;
                while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kEraseWaitMs)) {
                    uint32_t type = 0;
                    // Any successful read will do; the value of device_type is not used, only the
                    // fact that the device answers again.
                    if (m_tesk.ReadValue("device_type", &type) == 0) {
                        answered = true;
                        break;
                    }
                    Sleep(kErasePollMs);
                }
                if (!answered) {
                    completed = false;
                    platform::messageBox(
                        "Erasing IEC program error: command not completed! Restart the drive, reconnect and then "
                        "retry.",
                        "", platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
                }
            }
        } else {
            // The user declined the forced erase: nothing was removed, so the success message must
            // not appear.
            completed = false;
        }
        m_tesk.ResumeBackgroundPolling();
    }
    // Reached after a failed or declined erase too, so the program page reads its information
    // again whatever the outcome; only the earlier returns skip it.
    if (m_tesk.Owner()) m_tesk.Owner()->ProgramPageReadInfo();
    if (completed)
        platform::messageBox("Program succesfully removed", caption, platform::MB_OK | platform::MB_ICONINFORMATION,
                             GetSafeHwnd());
}

void CTesksetupDlg::OnPermanentMemory() {
    CdlgPermanentMemory dialog(m_tesk, this);
    const int result = dialog.DoModal();
    // This result means the drive did not come back while the dialog was open, so the connection
    // is handled as lost; other results need nothing more here.
    if (result == CTesk::kDriveNotBack) m_tesk.OnConnectionLost(false);
}

void CTesksetupDlg::OnSystemInformation() { m_tesk.ShowSystemInfo(); }

}  // namespace app

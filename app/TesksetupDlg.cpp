/*
 * Carries the status panel through the device connections it outlives. The first show of a
 * connection asks the start-up questions if they are still due, lays the panel out for the device
 * and starts the cyclic reading; hiding stops the reading, and a later show only restarts it.
 * DestroyPanelWindow marks the layout as needed again, so the next show builds it afresh. Text and
 * picture setters compare with what is already shown, and Cell maps a name to the storage that the
 * refresh and the commands share.
 */
#include "app/TesksetupDlg.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>

#include "app/DlgErrors.h"
#include "app/TesksetupDlgControls.h"
#include "avrsupply/DlgAvrDipswitch.h"
#include "device/description/DeviceDescription.h"
#include "device/tesk/Tesk.h"
#include "platform/UserPrompt.h"
#include "widgets/Bitmaps.h"

using widgets::LoadResourcePng;

namespace app {

using namespace ui;
using namespace panel;

CTesksetupDlg::CTesksetupDlg(CTesk& tesk, QWidget* parent) : Dialog(parent), m_tesk(tesk) {
    setObjectName("panel");
    for (int i = 0; i < 7; ++i) m_leds[i] = ButtonFace(LoadResourcePng(kLedResources[i]));
    BuildControls();
}

CTesksetupDlg::~CTesksetupDlg() { StopCyclicRefresh(); }

bool CTesksetupDlg::OnInitDialog() {
    CreateValueFields();
    return true;
}

// An id that was never given a picture reports 0, the same value SetPicture stores for a cleared
// one.
int CTesksetupDlg::PictureOf(int id) const {
    auto it = m_pictures.find(id);
    return it == m_pictures.end() ? 0 : it->second;
}

void CTesksetupDlg::SetText(int id, const std::string& text) {
    if (GetItemText(id) != text) SetItemText(id, text);
}

// A negative led clears the picture; otherwise led must be 0 to 6, an index into m_leds. The
// resource id is kept in m_pictures so that an unchanged LED is not drawn again at every refresh.
void CTesksetupDlg::SetPicture(int id, int led) {
    const int resource = led < 0 ? 0 : kLedResources[led];
    if (PictureOf(id) == resource) return;
    m_pictures[id] = resource;
    SetItemPicture(id, led < 0 ? QImage() : m_leds[led]);
}

void CTesksetupDlg::SetButtonPicture(int id, int led) {
    const int resource = kLedResources[led];
    if (PictureOf(id) == resource) return;
    m_pictures[id] = resource;
    if (auto* button = Item<QAbstractButton>(id)) button->setIcon(QIcon(QPixmap::fromImage(m_leds[led])));
}

bool CTesksetupDlg::IsDrive() const {
    const int k = m_tesk.m_deviceKind;
    return k == 1 || k == 2 || k == 3 || k == 6 || k == 7 || k == 8 || k == 9;
}

bool CTesksetupDlg::BootOnly() const { return m_tesk.m_identified && m_tesk.m_bootOnly; }

std::string CTesksetupDlg::DigitalInputCell() const { return m_tesk.m_inputCellName; }

// The device's configurable names are compared first, then the fixed table, so a configured name
// wins over a table entry of the same text. The pointer leads into the device's read set or into
// m_ownCells, and a value set through it is seen by every later lookup of that name.
CParamDw* CTesksetupDlg::Cell(const std::string& name) {
    CParamData& d = m_tesk.ReadSet();
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    if (name == m_tesk.m_statusWordCellName) return &d.DeviceProfile.statusword;
    if (name == names.dynamicWarning) return &d.StepperMotor.DriveDynamicWarning;
    if (name == names.warning) return &d.StepperMotor.DriveWarning;
    if (name == names.alarm) return &d.StepperMotor.DriveAlarm;
    if (name == m_tesk.m_dynamicAlarmCell) return &d.StepperMotor.DriveDynamicAlarm;
    if (name == DigitalInputCell()) return &d.Diagnostic.DigitalInputStatus;
    struct Entry {
        const char* name;
        CParamDw* cell;
    };
    const Entry entries[] = {
        {"DigitalOutputStatus", &d.Diagnostic.DigitalOutputStatus},
        {"PolarityInputValue", &d.Settings.PolarityInputValue},
        {"BrakeType", &d.ManufacturerData.BrakeType},
        {"BrakeStatus", &d.Movement.BrakeStatus},
        {"vm_StatusRunStop", &d.Program.vm_StatusRunStop},
        {"CurrentLoopType", &d.ManufacturerData.CurrentLoopType},
        {"ActualPosition", &d.Movement.ActualPosition},
        {"ActualVelocity", &d.Movement.ActualVelocity},
        {"VelocityUnit", &d.StepperMotor.VelocityUnit},
        {"vout_adc_eff", &d.Kolmar.vout_adc_eff},
        {"supply_type", &d.Kolmar.supply_type},
        {"stato_power_control", &d.Kolmar.stato_power_control},
        {"brake_duty_cycle", &d.Kolmar.brake_duty_cycle},
        {"memoria_errore", &d.Kolmar.memoria_errore},
    };
    for (const Entry& e : entries)
        if (name == e.name) return e.cell;
    // An unknown name gets an empty cell of its own on first use, so the result is never null. Map
    // nodes do not move, so the pointer stays good while other names are added.
    return &m_ownCells[name];
}

// ---------------------------------------------------------------------------------------------
// Showing, hiding and the layout of each connection

void CTesksetupDlg::OnShowWindow(bool show) {
    if (!show) {
        StopCyclicRefresh();
        m_tesk.StopIoListGroup(1);
        return;
    }
    // Reads stay paused while the panel is laid out; both ways out of a show, the restart below
    // and the end of BuildLayout, resume them.
    m_tesk.PauseCyclicReads();
    if (m_firstShow) {
        m_firstShow = false;
        FirstShowChecks();
    }
    if (!m_layoutNeeded) {
        StartCyclicRefresh();
        m_tesk.StartIoListGroup(1);
        m_tesk.ResumeCyclicReads();
        return;
    }
    m_layoutNeeded = false;
    BuildLayout();
}

void CTesksetupDlg::FirstShowChecks() {
    Screen screen;
    if (screenProbe) {
        screen = screenProbe();
    } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screen.dpiX = primary->logicalDotsPerInchX();
        screen.dpiY = primary->logicalDotsPerInchY();
        screen.width = primary->geometry().width();
    }
    TeskSettings& settings = m_tesk.Settings();
    // Returns false when the user declines, after asking for the program to be closed. The "don't
    // show again" choice is stored for either answer.
    auto ask = [this](const char* text, int32_t& flag) {
        const int answer =
            platform::askMessageBox(platform::kMessageTypeYesNo, text, "Start program", false, GetSafeHwnd());
        if (platform::isDontShowAgainAnswer(answer)) flag = 1;
        if (answer == platform::kMessageNo || answer == platform::kMessageNoChecked) {
            if (closeProgram) closeProgram();
            return false;
        }
        return true;
    };
    // The limit is 96 dots per inch, so a screen at 120 asks and one at exactly 96 does not.
    if ((screen.dpiX > 96 || screen.dpiY > 96) && !settings.DontAskLargeFonts) {
        if (!ask("Use of large fonts detected; the display of the window may be done not correctly. Continue?",
                 settings.DontAskLargeFonts))
            return;
    }
    if (screen.width < 800 && !settings.DontAskScreenLess) {
        if (!ask("Use of less 800 screen pixels detected; the display of the window may be done not correctly. "
                 "Continue?",
                 settings.DontAskScreenLess))
            return;
    }
    // Posted, so the configuration is loaded after this show has finished its layout.
    if (!loadConfigPath.empty()) PostMessage(WM_LOAD_CONFIGURATION, 1);
}

void CTesksetupDlg::BuildLayout() {
    ++m_layoutCount;
    CommonLayout();
    KindLayout();
    BuildAnalogViews();
    // The errors list, the definitions, the one-shot reads, then the first refresh.
    UpdateDeviceTitle();
    LoadDefinitions();
    OneShotReads();
    ReadDiagHistorySize();
    // Both refreshes run once by hand, so the new layout is filled before the first timer tick.
    SlowRefresh();
    FastRefresh();
    PostMessage(WM_CONNECTED_CHECKS);
    StartCyclicRefresh();
    m_tesk.StartIoListGroup(1);
    m_tesk.ResumeCyclicReads();
}

void CTesksetupDlg::DestroyPanelWindow() {
    // The next show then takes the BuildLayout path instead of merely restarting the refresh.
    m_layoutNeeded = true;
    m_actualDip.reset();
    m_startupDip.reset();
    // Asked here only where nobody asked before the connection ended; the values are still there offline.
    if (!m_saveOffered) OfferSaveModified();
    m_saveOffered = false;
    StopCyclicRefresh();
    m_tesk.StopIoListGroup(1);
    m_definitions.clear();
    if (m_errors) m_errors->hide();
}

}  // namespace app

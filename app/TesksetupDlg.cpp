#include "app/TesksetupDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "widgets/Bitmaps.h"
#include "app/FirmwareCommands.h"
#include "app/TeskSetupApp.h"
#include "avrsupply/AvrSetup.h"
#include "drivesetup/DriveSetup.h"
#include "avrsupply/DlgAvrDipswitch.h"
#include "app/DlgErrors.h"
#include "app/DlgPermanentMemory.h"
#include "app/DlgSelectConfigurationFile.h"
#include "app/FileSave.h"
#include "app/FrameDialogs.h"
#include "app/MenuTable.h"
#include "device/description/DefaultErrorList.h"
#include "widgets/ColorControls.h"
#include "device/hostlink/CommCOITesk.h"
#include "device/description/DeviceDescription.h"
#include "device/firmware/EmbeddedFirmware.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/AppFolders.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "scope/OscShellHooks.h"

using widgets::CStaticColor;
using widgets::LoadResourcePng;
using widgets::ReplaceBitmapColor;

namespace app {

using namespace ui;

namespace {

// LED pictures of the device object's table, and the panel's own dark "not read" LED.
enum Led { kGrey, kGreen, kRed, kOrange, kLightGrey, kBrightGreen, kDark };
constexpr int kLedResources[] = {1431, 281, 282, 296, 1019, 1020, 532};
constexpr int kEnablePicture = 907;
constexpr int kSupplyPictureOne = 139, kSupplyPictureTwo = 145, kAvrPicture = 140;

constexpr COLORREF kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255);
constexpr COLORREF kGreenText = RGB(0, 255, 0), kBlack = RGB(0, 0, 0);
constexpr int kOperationEnable = 4, kFaultState = 7;
constexpr uint32_t kAvrStartable = 40;
constexpr uint32_t kAvrEnableCommand = 7, kAvrDisableCommand = 6;
constexpr int kEnableInputBit = 6;
constexpr int kBoldPixels = 16, kBoldWeight = 600;
constexpr int kDownloadFirmwareCommand = 0x8010;
// The update check's mode from the description's "Type": 0x300 for "checkfirmware", 3 for "checkboot".
constexpr uint32_t kCheckFirmwareMode = 0x300, kCheckBootMode = 3;

bool AttributeSet(const CXmlNode& node, const char* name) {
    const std::string value = node.GetAttribute(name);
    return !value.empty() && value != "0" && value != "false" && value != "False";
}

uint32_t UpdateCheckModeOf(const CXmlNode* data) {
    const CXmlNode* type = data ? data->FindChild("Type") : nullptr;
    if (!type) return 0;
    return (AttributeSet(*type, "checkfirmware") ? kCheckFirmwareMode : 0) |
           (AttributeSet(*type, "checkboot") ? kCheckBootMode : 0);
}

const CTesksetupDlg::IoRowControls kIoRowTable[CTesksetupDlg::kIoRows] = {
    {741, 778, 1428, 733, 794}, {738, 779, 1430, 745, 795}, {739, 780, 1431, 746, 798}, {742, 781, 1432, 747, 799},
    {744, 782, 1435, 749, 800}, {740, 783, 1436, 734, 802}, {735, 784, 1437, 751, 805}, {761, 785, 1438, 752, 807},
    {760, 786, 1439, 762, 808}, {759, 787, 1440, 736, 809}, {758, 788, 1441, 763, 810}, {757, 789, 1442, 764, 811},
    {756, 790, 1443, 765, 812}, {743, 791, 1444, 766, 813}, {767, 792, 1445, 768, 815}, {770, 814, 1446, 769, 816},
};
const CTesksetupDlg::AnalogControls kAnalog[CTesksetupDlg::kAnalogViews] = {
    {753, 748, 831, 1033}, {754, 844, 793, 1034}, {801, 796, 804, 1035}, {803, 797, 806, 1036}};

// Supply and AVR value fields: (caption id, caption text, field id, unit id, unit text).
struct KindField {
    int caption;
    const char* text;
    int field;
    int unit;
    const char* unitText;
};
constexpr KindField kHvdc{1990, "HVDC Output voltage:", 1982, 1991, "V"};
constexpr KindField kAvg{1987, "AVG current:", 1983, 1993, "A"};
constexpr KindField kRms{1988, "RMS current:", 1984, 1994, "A"};
constexpr KindField kDuty{1989, "Brake duty cycle:", 1985, 1995, "%"};
constexpr KindField kLock{1136, "Fault lock time:", 1135, 1137, "s"};
constexpr KindField kAvg1{2003, "AVG current ch1:", 2005, 2006, "A"};
constexpr KindField kRms1{2007, "RMS current ch1:", 2008, 2009, "A"};
constexpr KindField kAvg2{1997, "AVG current ch2:", 1999, 2000, "A"};
constexpr KindField kRms2{2001, "RMS current ch2:", 2002, 2010, "A"};
constexpr KindField kLine{1992, "VAC line:", 1986, 0, ""};
constexpr KindField kState{511, "Status:", 512, 0, ""};
constexpr KindField kLastError{514, "Last error:", 513, 0, ""};
// AVR row: captions with their fixed widths.
struct AvrField {
    int caption;
    const char* text;
    int width;
    int field;
    int unit;
    const char* unitText;
};
constexpr AvrField kAvrFields[] = {{1988, "VoutRms:", 52, 1983, 1995, "V"},
                                   {2004, "Fout:", 37, 2005, 2006, "Hz"},
                                   {1998, "IeccAltnRms:", 80, 1999, 2000, "A"},
                                   {1989, "Vaux:", 62, 1984, 1996, "V"}};
constexpr int kAvrStatusCaption = 1992;

QFont BoldFont() {
    QFont font("MS Shell Dlg");
    font.setPixelSize(kBoldPixels);
    font.setWeight(static_cast<QFont::Weight>(kBoldWeight));
    return font;
}

int64_t SizedValue(const CParamDw& cell) {
    const uint32_t raw = cell.GetValue();
    switch (cell.GetSize()) {
    case 1: return cell.IsSigned() ? static_cast<int8_t>(raw) : static_cast<uint8_t>(raw);
    case 2: return cell.IsSigned() ? static_cast<int16_t>(raw) : static_cast<uint16_t>(raw);
    default: return cell.IsSigned() ? static_cast<int64_t>(static_cast<int32_t>(raw)) : static_cast<int64_t>(raw);
    }
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The artwork's white ground becomes the button face.
QImage ButtonFace(const QImage& image) {
    return ReplaceBitmapColor(image, kWhite, FromQColor(QApplication::palette().button().color()));
}

}  // namespace

CTesksetupDlg::IoRowControls CTesksetupDlg::GetIoRowControls(int row) { return kIoRowTable[row]; }
CTesksetupDlg::AnalogControls CTesksetupDlg::GetAnalogControls(int view) { return kAnalog[view]; }

CTesksetupDlg::CTesksetupDlg(CTesk& tesk, QWidget* parent) : Dialog(parent), m_tesk(tesk) {
    setObjectName("panel");
    for (int i = 0; i < 7; ++i) m_leds[i] = ButtonFace(LoadResourcePng(kLedResources[i]));
    BuildControls();
}

CTesksetupDlg::~CTesksetupDlg() { StopCyclicRefresh(); }

// ---------------------------------------------------------------------------------------------
// Controls and their layout

void CTesksetupDlg::BuildControls() {
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(6, 6, 6, 6);
    main->setSpacing(6);
    auto label = [this](int id, const char* text) {
        auto* l = static_cast<QLabel*>(CreateControl(ItemKind::Static, id, text));
        l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
        return l;
    };
    auto field = [this](int id, COLORREF text, COLORREF back) {
        auto* f = new CStaticColor(this);
        f->m_crTextColor = text;
        f->m_crBkColor = back;
        f->setFont(BoldFont());
        f->setMinimumWidth(90);
        f->setMinimumHeight(QFontMetrics(BoldFont()).height() + 4);
        RegisterItem(id, f);
        return f;
    };
    auto picture = [this](int id) {
        auto* p = static_cast<QLabel*>(CreateControl(ItemKind::Picture, id));
        p->setFixedSize(16, 16);
        p->setAlignment(Qt::AlignCenter);
        return p;
    };

    // Title row.
    auto* title = new QHBoxLayout;
    auto* titleField = static_cast<QLineEdit*>(CreateControl(ItemKind::Edit, IDC_TITLE, "", ItemReadOnly));
    titleField->setFont(BoldFont());
    titleField->setAlignment(Qt::AlignCenter);
    titleField->setFocusPolicy(Qt::NoFocus);
    title->addWidget(titleField, 3);
    title->addWidget(label(IDC_CONNECTED_CAPTION, "Connected to:"));
    auto* second = static_cast<QLineEdit*>(CreateControl(ItemKind::Edit, IDC_SECOND_LINE, "", ItemReadOnly));
    title->addWidget(second, 2);
    main->addLayout(title);

    // Status group: the device's main values.
    m_statusGroup = static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, IDC_STATUS_GROUP, ""));
    auto* statusOuter = new QHBoxLayout(m_statusGroup);
    auto* statusColumn = new QVBoxLayout;
    m_statusGrid = new QGridLayout;
    m_statusGrid->setHorizontalSpacing(4);
    int c = 0;
    auto right = Qt::AlignRight | Qt::AlignVCenter;
    m_statusGrid->addWidget(label(IDC_POSITION_CAPTION, "Position:"), 0, c++, right);
    m_statusGrid->addWidget(field(IDC_POSITION, kBlue, kWhite), 0, c++);
    m_statusGrid->addWidget(label(IDC_POSITION_UNIT, ""), 0, c++);
    m_statusGrid->addWidget(label(IDC_VELOCITY_CAPTION, "Velocity:"), 0, c++, right);
    m_statusGrid->addWidget(field(IDC_VELOCITY, kBlue, kWhite), 0, c++);
    m_statusGrid->addWidget(label(IDC_VELOCITY_UNIT, ""), 0, c++);
    m_statusGrid->addWidget(label(IDC_STATUS_CAPTION, "Drive status:"), 0, c++, right);
    auto* deviceStatus = field(IDC_DEVICE_STATUS, kBlue, kWhite);
    // The longest drive state must not be cut at the frame's default width.
    deviceStatus->setMinimumWidth(QFontMetrics(BoldFont()).horizontalAdvance("Not Ready to Switch On") + 12);
    m_statusGrid->addWidget(deviceStatus, 0, c++);
    c = 0;
    m_statusGrid->addWidget(label(IDC_LOOP_CAPTION, "Loop type:"), 1, c++, right);
    m_statusGrid->addWidget(field(IDC_LOOP_TYPE, kBlue, kWhite), 1, c++);
    c++;
    m_statusGrid->addWidget(label(IDC_ENABLE_CAPTION, "Operation enable:"), 1, c++, right);
    auto* enableRow = new QHBoxLayout;
    auto* enable = static_cast<QPushButton*>(CreateControl(ItemKind::PushButton, IDC_ENABLE_BUTTON, ""));
    enable->setIcon(QIcon(QPixmap::fromImage(ButtonFace(LoadResourcePng(kEnablePicture)))));
    enable->setIconSize(QSize(24, 24));
    enable->setFixedSize(34, 30);
    enableRow->addWidget(enable);
    enableRow->addWidget(picture(IDC_ENABLE_LED));
    enableRow->addStretch();
    m_statusGrid->addLayout(enableRow, 1, c++);
    c++;
    m_statusGrid->addWidget(label(IDC_PLC_CAPTION, "PLC program:"), 1, c++, right);
    m_statusGrid->addWidget(field(IDC_PLC_STATE, kBlue, kWhite), 1, c++);
    c = 0;
    m_statusGrid->addWidget(label(IDC_BRAKE_CAPTION, "Brake:"), 2, c++, right);
    auto* brakeRow = new QHBoxLayout;
    brakeRow->addWidget(CreateControl(ItemKind::PushButton, IDC_BRAKE_BUTTON, "Brake"));
    brakeRow->addWidget(picture(IDC_BRAKE_LED));
    brakeRow->addStretch();
    m_statusGrid->addLayout(brakeRow, 2, c++);
    for (int column : {1, 4, 7}) m_statusGrid->setColumnStretch(column, 1);
    statusColumn->addLayout(m_statusGrid);
    m_kindRowsWidget = new QWidget(m_statusGroup);
    m_kindRowsWidget->setObjectName("kindRows");
    new QGridLayout(m_kindRowsWidget);
    m_kindRowsWidget->layout()->setContentsMargins(0, 0, 0, 0);
    statusColumn->addWidget(m_kindRowsWidget);
    statusOuter->addLayout(statusColumn, 1);
    auto* supplyPicture = static_cast<QLabel*>(CreateControl(ItemKind::Picture, IDC_SUPPLY_PICTURE, "", ItemHidden));
    auto* avrPicture = static_cast<QLabel*>(CreateControl(ItemKind::Picture, IDC_AVR_PICTURE, "", ItemHidden));
    // A right click on the device picture may choose the AVR access level.
    supplyPicture->installEventFilter(this);
    avrPicture->installEventFilter(this);
    statusOuter->addWidget(supplyPicture);
    statusOuter->addWidget(avrPicture);
    main->addWidget(m_statusGroup);

    // Middle: the I/O rows left; analog views, variables and errors right.
    auto* middle = new QHBoxLayout;
    auto* ioGroup = new QGroupBox("Digital I/O", this);
    ioGroup->setObjectName("ioGroup");
    auto* io = new QGridLayout(ioGroup);
    io->setVerticalSpacing(1);
    io->addWidget(label(IDC_DIGITAL_INPUT_CAPTION, "Digital input:"), 0, 0, 1, 2);
    io->addWidget(label(IDC_DIGITAL_OUTPUT_CAPTION, "Digital output:"), 0, 3, 1, 3);
    for (int row = 0; row < kIoRows; ++row) {
        const IoRowControls& r = kIoRowTable[row];
        io->addWidget(picture(r.inputLed), row + 1, 0);
        io->addWidget(label(r.inputCaption, strprintf("IN %d", row).c_str()), row + 1, 1);
        auto* toggle = static_cast<QPushButton*>(CreateControl(ItemKind::PushButton, r.toggle, ""));
        toggle->setFixedSize(22, 18);
        toggle->setIconSize(QSize(14, 14));
        io->addWidget(toggle, row + 1, 3);
        io->addWidget(picture(r.outputLed), row + 1, 4);
        io->addWidget(label(r.outputCaption, strprintf("OUT %d", row).c_str()), row + 1, 5);
        for (int id : {r.inputLed, r.inputCaption, r.outputLed, r.toggle, r.outputCaption}) ShowItem(id, false);
    }
    io->setColumnMinimumWidth(2, 12);
    io->setColumnStretch(1, 1);
    io->setColumnStretch(5, 1);
    io->setRowStretch(kIoRows + 1, 1);
    middle->addWidget(ioGroup, 1);

    auto* column = new QVBoxLayout;
    auto* analogGroup = new QGroupBox("Analog I/O", this);
    analogGroup->setObjectName("analogGroup");
    auto* analog = new QGridLayout(analogGroup);
    for (int v = 0; v < kAnalogViews; ++v) {
        const AnalogControls& a = kAnalog[v];
        analog->addWidget(label(a.caption, strprintf("Analog input %d:", v).c_str()), v, 0);
        auto* edit = static_cast<QLineEdit*>(CreateControl(ItemKind::Edit, a.edit, "", ItemReadOnly));
        edit->setMaximumWidth(90);
        edit->setAlignment(Qt::AlignRight);
        // Enter in the view in edit writes it (the page is no window, so the dialog's Enter never comes).
        connect(edit, &QLineEdit::returnPressed, this, [this, id = a.edit] {
            if (m_editView && m_editView->edit == id)
                PostMessage(WM_WRITE_ANALOG, reinterpret_cast<WPARAM>(m_editView));
        });
        analog->addWidget(edit, v, 1);
        auto* progress = static_cast<QProgressBar*>(CreateControl(ItemKind::ProgressBar, a.progress));
        progress->setTextVisible(false);
        progress->setMaximumHeight(12);
        analog->addWidget(progress, v, 2);
        analog->addWidget(label(a.unit, ""), v, 3);
        for (int id : {a.caption, a.edit, a.progress, a.unit}) ShowItem(id, false);
    }
    analog->setColumnStretch(2, 1);
    column->addWidget(analogGroup);

    auto* variablesGroup = new QGroupBox("Variables", this);
    variablesGroup->setObjectName("variablesGroup");
    auto* variables = new QGridLayout(variablesGroup);
    for (int v = 0; v < kShownVariables; ++v) {
        QWidget* combo = CreateControl(ItemKind::ComboBox, kVariableCombos[v]);
        combo->setMinimumWidth(150);
        variables->addWidget(combo, v, 0);
        variables->addWidget(field(kVariableValues[v], kGreenText, kBlack), v, 1);
        variables->addWidget(label(kVariableUnits[v], ""), v, 2);
    }
    variables->setColumnStretch(1, 1);
    column->addWidget(variablesGroup);

    auto* errorsGroup = static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, IDC_ERRORS_GROUP, "Drive errors:"));
    auto* errors = new QHBoxLayout(errorsGroup);
    errors->addWidget(label(IDC_FAULT_CAPTION, "Fault:"));
    errors->addWidget(picture(IDC_FAULT_LED));
    errors->addSpacing(12);
    errors->addWidget(label(IDC_WARNING_CAPTION, "Warning:"));
    errors->addWidget(picture(IDC_WARNING_LED));
    errors->addStretch();
    errors->addWidget(CreateControl(ItemKind::PushButton, IDC_SHOW_ERRORS, "Show errors"));
    errors->addWidget(CreateControl(ItemKind::PushButton, IDC_HISTORY, "History...", ItemHidden));
    column->addWidget(errorsGroup);

    auto* dipGroup =
        static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, IDC_DIP_GROUP, "Dip-switch", ItemHidden));
    // The two displays sit 6 pixels from the group's left edge, 7 below its top, 4 apart.
    m_dipLayout = new QHBoxLayout(dipGroup);
    m_dipLayout->setContentsMargins(6, 7, 6, 6);
    m_dipLayout->setSpacing(4);
    m_dipLayout->addStretch(1);
    column->addWidget(dipGroup);
    column->addStretch();
    middle->addLayout(column, 1);
    main->addLayout(middle, 1);
}

void CTesksetupDlg::CreateValueFields() {
    // The value fields are made with the controls; only the first texts are set here.
    for (int id : {IDC_POSITION, IDC_VELOCITY, IDC_DEVICE_STATUS, IDC_PLC_STATE, IDC_LOOP_TYPE}) SetItemText(id, "");
}

bool CTesksetupDlg::OnInitDialog() {
    CreateValueFields();
    return true;
}

int CTesksetupDlg::PictureOf(int id) const {
    auto it = m_pictures.find(id);
    return it == m_pictures.end() ? 0 : it->second;
}

void CTesksetupDlg::SetText(int id, const std::string& text) {
    if (GetItemText(id) != text) SetItemText(id, text);
}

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
    m_diagHistoryMax = kNoDiagHistory;
    uint32_t history = 0;
    if (!m_tesk.IsOffline() && m_tesk.ReadValue("DiagHistoryMaxMsg", &history) == 0)
        m_diagHistoryMax = static_cast<int32_t>(history);
    ShowItem(IDC_HISTORY, m_diagHistoryMax != kNoDiagHistory);
    SlowRefresh();
    FastRefresh();
    PostMessage(WM_CONNECTED_CHECKS);
    StartCyclicRefresh();
    m_tesk.StartIoListGroup(1);
    m_tesk.ResumeCyclicReads();
}

void CTesksetupDlg::CommonLayout() {
    EnableItem(IDC_SHOW_ERRORS, true);
    const bool programmable = m_tesk.m_programmable;
    ShowItem(IDC_PLC_CAPTION, programmable);
    ShowItem(IDC_PLC_STATE, programmable);
    const bool offline = m_tesk.IsOffline();
    for (int id : {IDC_ERRORS_GROUP, IDC_WARNING_CAPTION, IDC_FAULT_CAPTION}) EnableItem(id, !offline);
    ShowItem(IDC_FAULT_LED, !offline);
    ShowItem(IDC_WARNING_LED, !offline);
    ShowItem(IDC_WARNING_CAPTION, true);
    ShowItem(IDC_FAULT_CAPTION, true);
    if (offline) EnableItem(IDC_SHOW_ERRORS, false);
    for (int v = 0; v < kShownVariables; ++v) {
        ResetContent(kVariableCombos[v]);
        AddString(kVariableCombos[v], "");
        m_shownIndex[v] = -1;
        SetText(kVariableValues[v], "");
        SetText(kVariableUnits[v], "");
    }
    m_variableItems.clear();
    m_sharedCells.clear();
    if (BootOnly()) {
        EnableItem(IDC_SHOW_ERRORS, false);
        for (int id : kVariableCombos) EnableItem(id, false);
    } else {
        for (const auto& variable : m_tesk.Parameters().variables)
            for (int id : kVariableCombos) AddString(id, variable->title);
        for (int id : kVariableCombos) EnableItem(id, true);
    }
    for (int id : {IDC_POSITION, IDC_VELOCITY, IDC_DEVICE_STATUS, IDC_PLC_STATE, IDC_LOOP_TYPE}) SetText(id, "");
    m_pictures.clear();
    for (int id : {IDC_FAULT_LED, IDC_WARNING_LED, IDC_ENABLE_LED, IDC_BRAKE_LED}) SetPicture(id, kDark);
}

void CTesksetupDlg::ClearKindRows() {
    QLayout* layout = m_kindRowsWidget->layout();
    for (const auto& row : m_kindRows)
        for (int id : row) {
            QWidget* w = GetItem(id);
            UnregisterItem(id);
            if (w) {
                layout->removeWidget(w);
                delete w;
            }
        }
    m_kindRows.clear();
    m_kindRowsWidget->hide();
}

void CTesksetupDlg::FillEnumTable(const char* path, std::map<int, std::string>& table) {
    table.clear();
    const CXmlNode* dataElement = m_tesk.m_dataElement;
    const CXmlNode* element = dataElement ? dataElement->FindChild(path) : nullptr;
    if (!element) return;
    for (const auto& child : element->Children())
        if (child->IsElement() && child->GetName() == "El")
            table[static_cast<uint16_t>(child->GetAttributeLong("Value", 0))] = child->GetAttribute("Text");
}

void CTesksetupDlg::KindLayout() {
    const int kind = m_tesk.m_deviceKind;
    ClearKindRows();
    m_supplyTypes.clear();
    m_states.clear();
    m_powerErrors.clear();
    SetItemPicture(IDC_SUPPLY_PICTURE, QImage());
    SetItemPicture(IDC_AVR_PICTURE, QImage());
    ShowItem(IDC_SUPPLY_PICTURE, false);
    ShowItem(IDC_AVR_PICTURE, false);
    ShowItem(IDC_DIP_GROUP, false);
    m_actualDip.reset();
    m_startupDip.reset();
    m_twoChannels = false;
    // The template layout stands for a drive: everything shown again first.
    for (int id :
         {IDC_POSITION_CAPTION, IDC_POSITION, IDC_POSITION_UNIT, IDC_VELOCITY_CAPTION, IDC_VELOCITY, IDC_VELOCITY_UNIT,
          IDC_STATUS_CAPTION, IDC_DEVICE_STATUS, IDC_LOOP_CAPTION, IDC_LOOP_TYPE, IDC_ENABLE_CAPTION, IDC_ENABLE_BUTTON,
          IDC_ENABLE_LED, IDC_BRAKE_CAPTION, IDC_BRAKE_BUTTON, IDC_BRAKE_LED})
        ShowItem(id, true);
    SetText(IDC_STATUS_CAPTION, "Drive status:");
    SetText(IDC_ENABLE_CAPTION, "Operation enable:");
    SetText(IDC_LOOP_CAPTION, "Loop type:");
    const char* errorsCaption = "Drive errors:";
    auto hide = [this](std::initializer_list<int> ids) {
        for (int id : ids) ShowItem(id, false);
    };
    // The brake row shows once "BrakeType" says there is a brake.
    hide({IDC_BRAKE_CAPTION, IDC_BRAKE_BUTTON, IDC_BRAKE_LED});
    if (kind == CTesk::kKindProgrammableUnit) {
        errorsCaption = "Wexa errors:";
        hide({IDC_LOOP_CAPTION, IDC_LOOP_TYPE, IDC_ENABLE_CAPTION, IDC_ENABLE_BUTTON, IDC_ENABLE_LED,
              IDC_POSITION_CAPTION, IDC_POSITION, IDC_POSITION_UNIT, IDC_VELOCITY_CAPTION, IDC_VELOCITY,
              IDC_VELOCITY_UNIT});
        SetText(IDC_STATUS_CAPTION, "Status:");
        FillEnumTable("Extra\\Enums\\OperatingStates", m_states);
    } else if (kind == CTesk::kKindAvr) {
        errorsCaption = "AVR errors:";
        SetText(IDC_ENABLE_CAPTION, "AVR enable:");
        SetText(IDC_LOOP_CAPTION, "ControlMode");
        SetItemPicture(IDC_AVR_PICTURE, ButtonFace(LoadResourcePng(kAvrPicture)));
        ShowItem(IDC_AVR_PICTURE, true);
        hide({IDC_POSITION_CAPTION, IDC_POSITION, IDC_POSITION_UNIT, IDC_VELOCITY_CAPTION, IDC_VELOCITY,
              IDC_VELOCITY_UNIT, IDC_STATUS_CAPTION, IDC_DEVICE_STATUS});
        BuildAvrRow();
        BuildDipSwitches();
        ShowItem(IDC_DIP_GROUP, true);
    } else if (kind == CTesk::kKindSupply) {
        errorsCaption = "Supply errors:";
        uint32_t channels = 0;
        m_twoChannels = !m_tesk.IsOffline() && m_tesk.ReadValue("Current_channels", &channels) == 0 && channels == 2;
        SetItemPicture(IDC_SUPPLY_PICTURE,
                       ButtonFace(LoadResourcePng(m_twoChannels ? kSupplyPictureTwo : kSupplyPictureOne)));
        ShowItem(IDC_SUPPLY_PICTURE, true);
        hide({IDC_LOOP_CAPTION, IDC_LOOP_TYPE, IDC_ENABLE_CAPTION, IDC_ENABLE_BUTTON, IDC_ENABLE_LED,
              IDC_POSITION_CAPTION, IDC_POSITION, IDC_POSITION_UNIT, IDC_VELOCITY_CAPTION, IDC_VELOCITY,
              IDC_VELOCITY_UNIT, IDC_STATUS_CAPTION, IDC_DEVICE_STATUS});
        BuildSupplyRows();
        FillEnumTable("Extra\\Enums\\SupplyType", m_supplyTypes);
        FillEnumTable("Extra\\Enums\\PwCtrlState", m_states);
        FillEnumTable("Extra\\Enums\\PwCtrlError", m_powerErrors);
    }
    if (auto* group = Item<QGroupBox>(IDC_ERRORS_GROUP)) group->setTitle(errorsCaption);
}

void CTesksetupDlg::BuildSupplyRows() {
    auto* grid = static_cast<QGridLayout*>(m_kindRowsWidget->layout());
    std::vector<std::vector<KindField>> rows;
    rows.push_back({kHvdc, kAvg, kRms, kDuty});
    if (m_twoChannels) {
        rows.push_back({kAvg1, kRms1});
        rows.push_back({kAvg2, kRms2, kLock});
        rows.push_back({kLine, kState, kLastError});
    } else {
        rows.push_back({kLock});
        rows.push_back({kLine, kState, kLastError});
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<int> ids;
        int column = 0;
        for (const KindField& f : rows[r]) {
            auto* caption = new QLabel(f.text, m_kindRowsWidget);
            // Each caption, value field and unit keeps its column.
            caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            RegisterItem(f.caption, caption);
            auto* value = new CStaticColor(m_kindRowsWidget);
            value->setFont(BoldFont());
            value->setMinimumWidth(80);
            RegisterItem(f.field, value);
            grid->addWidget(caption, static_cast<int>(r), column);
            grid->addWidget(value, static_cast<int>(r), column + 1);
            ids.push_back(f.caption);
            ids.push_back(f.field);
            if (f.unit) {
                auto* unit = new QLabel(f.unitText, m_kindRowsWidget);
                RegisterItem(f.unit, unit);
                grid->addWidget(unit, static_cast<int>(r), column + 2);
                ids.push_back(f.unit);
            }
            column += 3;
        }
        m_kindRows.push_back(ids);
    }
    m_kindRowsWidget->show();
}

void CTesksetupDlg::BuildDipSwitches() {
    const CXmlNode* root = m_tesk.Description().dataElement;
    const CXmlNode* element = root ? root->FindChild("Extra\\DipSwitch") : nullptr;
    auto* group = GetItem(IDC_DIP_GROUP);
    const std::pair<std::unique_ptr<avrsupply::CDlgAvrDipswitch>*, const char*> dips[] = {
        {&m_actualDip, "Actual dip-switch"}, {&m_startupDip, "Startup dip-switch"}};
    int at = 0;
    for (const auto& [dip, title] : dips) {
        *dip = std::make_unique<avrsupply::CDlgAvrDipswitch>();
        (*dip)->LoadFunctions(title, element);
        (*dip)->CreateChild(group);
        (*dip)->setFixedSize((*dip)->size());
        m_dipLayout->insertWidget(at++, dip->get());
        (*dip)->show();
    }
}

std::vector<std::string> CTesksetupDlg::OfferedAccessLevels() const {
    if (!AppGlobals().ExtendedMode || m_tesk.m_deviceKind != CTesk::kKindAvr) return {};
    return {"User", "Integrator", "Factory"};
}

void CTesksetupDlg::ChooseAccessLevel(int level) {
    const std::string failure = m_tesk.SetAccessLevel(level);
    if (!failure.empty()) {
        m_tesk.ShowErrorMessage(GetSafeHwnd(), failure, 1);
        return;
    }
    if (avrsupply::CDlgAvrSetup* setup = avrsupply::CurrentAvrSetup())
        setup->PostMessage(avrsupply::CDlgAvrSetup::WM_ACCESS_LEVEL_CHANGED);
}

bool CTesksetupDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == GetItem(IDC_AVR_PICTURE) || watched == GetItem(IDC_SUPPLY_PICTURE))) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const std::vector<std::string> levels = OfferedAccessLevels();
        if (mouse->button() == Qt::RightButton && !levels.empty()) {
            QMenu menu(this);
            for (size_t i = 0; i < levels.size(); ++i) {
                QAction* action = menu.addAction(QString::fromStdString(levels[i]));
                action->setCheckable(true);
                action->setChecked(static_cast<int>(i) == m_tesk.m_accessLevel);
                action->setData(static_cast<int>(i));
            }
            if (QAction* chosen = menu.exec(mouse->globalPosition().toPoint()))
                ChooseAccessLevel(chosen->data().toInt());
            return true;
        }
    }
    return ui::Dialog::eventFilter(watched, event);
}

void CTesksetupDlg::BuildAvrRow() {
    auto* grid = static_cast<QGridLayout*>(m_kindRowsWidget->layout());
    std::vector<int> ids;
    int column = 0;
    for (const AvrField& f : kAvrFields) {
        auto* caption = new QLabel(f.text, m_kindRowsWidget);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The caption's own width, at least as wide as its text in this font.
        caption->setFixedWidth(std::max(f.width, caption->fontMetrics().horizontalAdvance(caption->text()) + 4));
        RegisterItem(f.caption, caption);
        auto* value = new CStaticColor(m_kindRowsWidget);
        value->setFont(BoldFont());
        value->setMinimumWidth(70);
        RegisterItem(f.field, value);
        auto* unit = new QLabel(f.unitText, m_kindRowsWidget);
        RegisterItem(f.unit, unit);
        grid->addWidget(caption, 0, column++);
        grid->addWidget(value, 0, column++);
        grid->addWidget(unit, 0, column++);
        ids.insert(ids.end(), {f.caption, f.field, f.unit});
    }
    auto* status = new QLabel("Status:", m_kindRowsWidget);
    RegisterItem(kAvrStatusCaption, status);
    grid->addItem(new QSpacerItem(22, 1), 0, column++);
    grid->addWidget(status, 0, column++);
    // The device-status field moves into the row.
    QWidget* state = GetItem(IDC_DEVICE_STATUS);
    auto* avrState = new CStaticColor(m_kindRowsWidget);
    avrState->setFont(BoldFont());
    avrState->setMinimumWidth(QFontMetrics(BoldFont()).horizontalAdvance("Ready to start") + 16);
    const int avrStateId = IDC_DEVICE_STATUS + 10000;
    RegisterItem(avrStateId, avrState);
    grid->addWidget(avrState, 0, column++);
    (void)state;
    ids.insert(ids.end(), {kAvrStatusCaption, avrStateId});
    m_kindRows.push_back(ids);
    m_kindRowsWidget->show();
}

void CTesksetupDlg::UpdateDeviceTitle() {
    CTesk& tesk = m_tesk;
    const std::string prefix = tesk.m_userDriveName.empty() ? "" : strprintf("%s - ", tesk.m_userDriveName.c_str());
    std::string title, second;
    if (tesk.IsOffline()) {
        const CDeviceIdentity& identity = tesk.Identity();
        std::string version;
        if (identity.GetFirmware().IsValid())
            version = " v. " + identity.GetFirmware().GetVersionText();
        else if (identity.GetBoot().IsValid())
            version = " v. " + identity.GetBoot().GetVersionText();
        title = strprintf("%s %s%s", prefix.c_str(), tesk.m_descriptionText.c_str(), version.c_str());
    } else if (!tesk.m_identified) {
        title = tesk.m_deviceTitle.empty() ? "NO DRIVE CONNECTED" : tesk.m_deviceTitle;
    } else if (tesk.m_bootOnly) {
        title = strprintf("%s FIRMWARE MISSING: BOOT ONLY !", prefix.c_str());
    } else {
        title = strprintf("%s%s", prefix.c_str(), tesk.m_orderCode.c_str());
    }
    if (tesk.IsOffline() || tesk.m_identified) {
        const std::string& path = tesk.m_configurationFilePath;
        const size_t slash = path.find_last_of("/\\");
        second = strprintf("xml: %s", (slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
    }
    SetText(IDC_TITLE, title);
    SetText(IDC_SECOND_LINE, second);
}

void CTesksetupDlg::LoadDefinitions() {
    const CXmlNode* dataElement = m_tesk.m_dataElement;
    const CXmlNode* list = dataElement ? dataElement->FindChild("ERRORLIST") : nullptr;
    if (!list) {
        m_errorListDocument.Clear();
        if (m_errorListDocument.LoadXml(device::DefaultErrorListXml()) == S_OK) {
            const CXmlNode& root = m_errorListDocument.GetRoot();
            const CXmlNode* xml = root.GetName() == "XML" ? &root : root.FindChild("XML");
            list = xml ? xml->FindChild("ERRORLIST") : nullptr;
        }
    }
    if (list) {
        if (m_errors)
            m_errors->SetErrorList(*list);
        else
            m_errors = std::make_unique<CdlgErrorDialog>(m_tesk, *list);
    }
    m_definitions.clear();
    m_ignoredLogged.clear();
    if (!list) return;
    for (const auto& group : list->Children()) {
        if (!group->IsElement() || group->GetName() != "GROUP") continue;
        const std::string name = group->GetAttribute("name", "NoName");
        if (name != "WarningErrors" && name != "FaultErrors") continue;
        for (const auto& sub : group->Children()) {
            if (!sub->IsElement() || sub->GetName() != "GROUP") continue;
            const std::string subName = sub->GetAttribute("name", "NoName");
            if (subName != "WDynamicErrors" && subName != "WRetentiveErrors" && subName != "FDynamicErrors" &&
                subName != "FRetentiveErrors")
                continue;
            for (const auto& error : sub->Children()) {
                if (!error->IsElement() || error->GetName() != "ERROR") continue;
                ERRORS e;
                e.address = error->GetAttribute("address", "NoName");
                e.mask = static_cast<uint32_t>(error->GetAttributeLong("mask", 0));
                e.value = static_cast<uint32_t>(error->GetAttributeLong("value", 0));
                e.fault = name == "FaultErrors";
                e.retentive = subName == "WRetentiveErrors" || subName == "FRetentiveErrors";
                m_definitions.push_back(e);
            }
        }
    }
}

std::vector<std::string> CTesksetupDlg::SlowCells() const {
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    std::vector<std::string> cells = {names.dynamicWarning, names.warning, names.alarm};
    if (m_tesk.m_plainInputCell) cells.push_back("PolarityInputValue");
    const int kind = m_tesk.m_deviceKind;
    if (kind == CTesk::kKindSupply) {
        cells.insert(cells.end(), {"supply_type", "stato_power_control", "brake_duty_cycle", "memoria_errore",
                                   "timer_ripristino_fault"});
    } else if (kind == CTesk::kKindAvr) {
        cells.insert(cells.end(), {m_tesk.Description().controlModeCellName, "DipSwitch", "DipSwitchConfig"});
    } else if (kind == CTesk::kKindProgrammableUnit) {
        cells.push_back("stato_operativo");
    }
    return cells;
}

std::vector<std::string> CTesksetupDlg::FastCells() const {
    std::vector<std::string> cells;
    const int kind = m_tesk.m_deviceKind;
    if (kind == CTesk::kKindSupply) {
        cells.insert(cells.end(), {"vout_adc_eff", "i_hv_media", "i_rms"});
        if (m_twoChannels) cells.insert(cells.end(), {"i_hv_media_1", "i_rms_1", "i_hv_media_2", "i_rms_2"});
    } else if (kind == CTesk::kKindAvr) {
        cells.insert(cells.end(), {"VoutRmsFilt", "Fout", "IeccAltnRms", "VauxFilt"});
    }
    cells.push_back("DigitalOutputStatus");
    return cells;
}

void CTesksetupDlg::OneShotReads() {
    if (m_tesk.IsOffline() || !m_tesk.CommWindow()) return;
    // The I/O list once.
    auto& lists = m_tesk.Parameters().ioLists;
    std::vector<uint32_t> values(lists.size());
    std::vector<int> results(lists.size(), -1);
    m_tesk.ClearDefaultGroup();
    for (size_t i = 0; i < lists.size(); ++i)
        m_tesk.AddReadItem(lists[i]->vocabularyName.c_str(), &values[i], 4, &results[i]);
    m_tesk.ExecuteDefaultGroup();
    for (size_t i = 0; i < lists.size(); ++i) {
        lists[i]->cell.SetStatus(results[i] == 0 ? kStatusValid : kStatusMissing);
        if (results[i] == 0) lists[i]->cell.SetValue(values[i]);
    }
    // The panel's cells once.
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    std::vector<std::string> cells = {
        m_tesk.m_statusWordCellName, names.dynamicWarning, m_tesk.m_dynamicAlarmCell, names.warning, names.alarm,
        DigitalInputCell(),          "DigitalOutputStatus"};
    if (m_tesk.m_plainInputCell) cells.push_back("PolarityInputValue");
    const int kind = m_tesk.m_deviceKind;
    if (kind == CTesk::kKindSupply) {
        cells.insert(cells.end(), {"supply_type", "stato_power_control", "brake_duty_cycle", "memoria_errore",
                                   "timer_ripristino_fault", "vout_adc_eff", "i_hv_media", "i_rms"});
        if (m_twoChannels) cells.insert(cells.end(), {"i_hv_media_1", "i_rms_1", "i_hv_media_2", "i_rms_2"});
    } else if (kind == CTesk::kKindAvr) {
        cells.insert(cells.end(), {"VoutRmsFilt", "Fout", "IeccAltnRms", "VauxFilt",
                                   m_tesk.Description().controlModeCellName, "DipSwitch", "DipSwitchConfig"});
    } else if (kind == CTesk::kKindProgrammableUnit) {
        cells.push_back("stato_operativo");
    } else if (kind == 1 || kind == 7 || kind == 8) {
        cells.insert(cells.end(), {"BrakeType", "BrakeStatus"});
    }
    std::vector<uint32_t> cellValues(cells.size());
    std::vector<int> cellResults(cells.size(), -1);
    m_tesk.ClearDefaultGroup();
    for (size_t i = 0; i < cells.size(); ++i) m_tesk.AddReadItem(cells[i].c_str(), &cellValues[i], 4, &cellResults[i]);
    m_tesk.ExecuteDefaultGroup();
    for (size_t i = 0; i < cells.size(); ++i) {
        CParamDw* cell = Cell(cells[i]);
        bool isSigned = false;
        uint32_t size = 4;
        bool writable = false;
        if (m_tesk.GetCellInfo(cells[i].c_str(), &isSigned, &size, &writable) == 0) cell->SetSizeSign(size, isSigned);
        if (cellResults[i] == 0) cell->SetValue(cellValues[i]);
        cell->SetStatus(cellResults[i] == 0 ? kStatusValid : kStatusMissing);
    }
}

bool CTesksetupDlg::OfferSaveModified() {
    if (!m_tesk.IsOffline() || !m_tesk.m_parametersModified) return true;
    if (m_tesk.Owner() && m_tesk.Owner()->HostLinkOpen()) return true;
    m_saveOffered = true;
    const int answer =
        platform::messageBox("One or more parameters has been modified. Save it?", "Save parameters file",
                             platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd());
    if (answer != platform::IDYES) return true;
    if (m_tesk.ExportParametersDialog(GetSafeHwnd(), true) != 0) {
        m_saveOffered = false;
        return false;
    }
    platform::messageBox("Parameters file successfully saved", "Save parameters",
                         platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
    return true;
}

void CTesksetupDlg::DestroyPanelWindow() {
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

// ---------------------------------------------------------------------------------------------
// Groups and timers

void CTesksetupDlg::CreateGroups() {
    CMainApi* api = m_tesk.Api();
    CTesksWnd* window = m_tesk.CommWindow();
    if (!api || !window || m_tesk.IsOffline()) return;
    CMain* core = api->Core();
    if (m_slowGroup == -1) {
        core->ClearLastError();
        m_slowGroup = core->GroupCreate(window->handle(), kCyclicNotifyMessage);
        for (const std::string& name : SlowCells()) m_tesk.AddCyclicItem(m_slowGroup, name.c_str(), Cell(name), 0);
        // A definition on a cell outside the four warning and fault words reads its own cell here; one the
        // dictionary lacks is marked missing by the group and ignored by the count.
        const ErrorListCellNames& names = GlobalErrorListCellNames();
        std::set<std::string> extra;
        for (const ERRORS& e : m_definitions)
            if (e.address != names.dynamicWarning && e.address != names.warning && e.address != names.alarm &&
                e.address != m_tesk.m_dynamicAlarmCell)
                extra.insert(e.address);
        for (const std::string& name : extra) m_tesk.AddCyclicItem(m_slowGroup, name.c_str(), Cell(name), 0);
        const int kind = m_tesk.m_deviceKind;
        const CParamDw& brakeType = *Cell("BrakeType");
        if ((kind == 1 || kind == 7 || kind == 8) && brakeType.IsValid() && brakeType.GetValue() != 0) {
            const int item = m_tesk.AddCyclicItem(m_slowGroup, "BrakeStatus", Cell("BrakeStatus"), 0);
            m_brakeItem = item > 0 ? item : 0;
        }
        api->GroupExecute(m_slowGroup, true, kSlowGroupMs);
    }
    if (m_fastGroup == -1) {
        core->ClearLastError();
        m_fastGroup = core->GroupCreate(window->handle(), kCyclicNotifyMessage);
        m_tesk.AddCyclicItem(m_fastGroup, DigitalInputCell().c_str(), Cell(DigitalInputCell()), kInputNotifyCode);
        for (const std::string& name : FastCells()) m_tesk.AddCyclicItem(m_fastGroup, name.c_str(), Cell(name), 0);
        api->GroupExecute(m_fastGroup, true, kFastGroupMs);
    }
}

void CTesksetupDlg::StartCyclicRefresh() {
    CreateGroups();
    m_variableItems.clear();
    RestoreShownVariables();
    m_firstValuesTicks = 0;
    for (auto [id, period] : {std::pair{kFastTimer, kFastTimerMs},
                              {kSlowTimer, kSlowTimerMs},
                              {kNameTimer, kNameTimerMs},
                              {kFirstValuesTimer, kFirstValuesPollMs}})
        if (!m_timers.count(id) && SetTimer(id, period)) m_timers.insert(id);
}

bool CTesksetupDlg::FirstValuesIn() const {
    CMain* core = m_tesk.CommWindow() ? m_tesk.CommWindow()->Core() : nullptr;
    if (!core || m_fastGroup == -1 || m_slowGroup == -1) return false;
    std::vector<int> groups = {m_fastGroup, m_slowGroup};
    for (int i = 0; i < 3; ++i)
        if (m_tesk.StatusGroup(i) != -1) groups.push_back(m_tesk.StatusGroup(i));
    for (int group : groups) {
        const CGroup* g = core->GetGroup(group);
        if (!g) continue;
        for (const _Variable& v : g->items)
            if (v.item && v.param && v.param->GetStatus() == kStatusNotRead) return false;
    }
    return true;
}

void CTesksetupDlg::StopCyclicRefresh() {
    for (uintptr_t id : m_timers) KillTimer(id);
    m_timers.clear();
    CMain* core = m_tesk.CommWindow() ? m_tesk.CommWindow()->Core() : nullptr;
    for (int* group : {&m_fastGroup, &m_slowGroup}) {
        if (*group != -1 && core) {
            core->ClearLastError();
            core->GroupDestroy(*group);
        }
        *group = -1;
    }
    m_brakeItem = 0;
    m_variableItems.clear();
}

void CTesksetupDlg::OnTimer(uintptr_t timerId) {
    if (timerId == kFirstValuesTimer) {
        const bool in = FirstValuesIn();
        if (!in && ++m_firstValuesTicks < kFirstValuesBoundMs / kFirstValuesPollMs) return;
        KillTimer(kFirstValuesTimer);
        m_timers.erase(kFirstValuesTimer);
        if (!in) return;
        FastRefresh();
        SlowRefresh();
    } else if (timerId == kFastTimer)
        FastRefresh();
    else if (timerId == kSlowTimer)
        SlowRefresh();
    else if (timerId == kNameTimer)
        NameRefresh();
    if (onRefreshed) onRefreshed(timerId);
}

// ---------------------------------------------------------------------------------------------
// Refresh

void CTesksetupDlg::FastRefresh() {
    if (BootOnly()) return;
    const int focused = GetFocusItem();
    auto put = [&](int id, const std::string& text) {
        if (id != focused) SetText(id, text);
    };
    CUnitConversion& units = m_tesk.Units();
    CParamData& d = m_tesk.ReadSet();
    for (auto [id, cell, quantity] : {std::tuple{IDC_POSITION, &d.Movement.ActualPosition, 0},
                                      std::tuple{IDC_VELOCITY, &d.Movement.ActualVelocity, 1}}) {
        std::string text;
        if (cell->IsValid())
            units.FormatRaw(quantity, cell->GetSignedValue(), &text, true);
        else if (cell->GetStatus() == kStatusReadError)
            text = "error";
        put(id, text);
    }
    for (auto& view : m_analogViews) {
        if (view->inEdit || !view->entryCell) continue;
        if (!view->scale.usable) continue;
        const CParamDw& cell = *view->entryCell;
        // A value that was not read now is no value: nothing stale beside an error.
        if (!cell.IsValid()) {
            put(view->edit, "");
            continue;
        }
        put(view->edit, FormatAnalogValue(cell.GetValue(), view->scale));
        SetProgressPos(view->progress, static_cast<int>(AnalogRawValue(cell.GetValue(), view->scale)));
    }
    // Digital I/O.
    const CParamDw& outputs = *Cell("DigitalOutputStatus");
    const CParamDw& inputs = *Cell(DigitalInputCell());
    if (outputs.GetStatus() != kStatusNotRead && inputs.GetStatus() != kStatusNotRead) {
        m_lastOutputs = outputs.GetValue();
        m_lastInputs = m_tesk.InputStates(inputs.GetValue());
        for (const auto& list : m_tesk.Parameters().ioLists) {
            if (list->type != 0 || list->cell.GetStatus() == kStatusNotRead) continue;
            const int bit = list->address - 1;
            const int row = list->position - 1;
            if (bit < 0 || bit > 15 || row < 0 || row >= kIoRows) continue;
            const IoRowControls& r = kIoRowTable[row];
            const uint32_t mask = 1u << (16 + bit);
            const bool shownAsInput = list->work != 0;
            if (!shownAsInput) {
                if (!outputs.IsValid()) continue;
                const int led = (m_lastOutputs & mask) ? kRed : kGrey;
                if (IsItemVisible(r.outputLed))
                    SetPicture(r.outputLed, led);
                else
                    SetButtonPicture(r.toggle, led);
            } else if (!inputs.IsValid()) {
                SetPicture(r.inputLed, kDark);
            } else {
                const bool on = (m_lastInputs & mask) != 0;
                const bool disabled = (m_disabledInputs & (1u << bit)) != 0;
                SetPicture(r.inputLed, disabled ? (on ? kBrightGreen : kLightGrey) : (on ? kGreen : kGrey));
            }
        }
    }
    // Shown variables.
    auto& variables = m_tesk.Parameters().variables;
    for (int v = 0; v < kShownVariables; ++v) {
        const int index = m_shownIndex[v];
        if (index < 0 || index >= static_cast<int>(variables.size())) continue;
        Cvariables& variable = *variables[index];
        auto shared = m_sharedCells.find(index);
        const CParamDw& cell = shared != m_sharedCells.end() ? *shared->second : variable.cell;
        std::string text, unit = variable.unit;
        if (cell.IsValid()) {
            const double value = static_cast<double>(SizedValue(cell)) * variable.factor;
            const struct {
                const char* type;
                int quantity;
            } kQuantities[] = {
                {"VelocityUnits", 1}, {"AccelerationUnits", 2}, {"PositionUnits", 0}, {"TorqueUnits", 3}};
            bool scaled = false;
            for (const auto& q : kQuantities)
                if (variable.unit == q.type) {
                    units.FormatScaled(q.quantity, &text, value);
                    unit = units.GetUnitName(q.type);
                    scaled = true;
                }
            if (!scaled) text = strprintf("%.*f", variable.decimals, value);
        } else if (cell.GetStatus() == kStatusReadError) {
            text = "read error";
        }
        put(kVariableValues[v], text);
        SetText(kVariableUnits[v], unit);
    }
    // Per kind.
    const int kind = m_tesk.m_deviceKind;
    auto scaled = [&](int id, const char* cellName, double factor, const char* format, bool isSigned) {
        const CParamDw& cell = *Cell(cellName);
        if (!cell.IsValid()) {
            put(id, "");
            return;
        }
        const double raw = isSigned ? static_cast<double>(static_cast<int64_t>(SizedValue(cell)))
                                    : static_cast<double>(cell.GetValue());
        put(id, strprintf(format, raw * factor));
    };
    if (kind == CTesk::kKindAvr) {
        scaled(1983, "VoutRmsFilt", 0.1, "%.01f", true);
        scaled(2005, "Fout", 0.1, "%.01f", true);
        scaled(1999, "IeccAltnRms", 0.001, "%.03f", true);
        scaled(1984, "VauxFilt", 0.1, "%.01f", true);
    } else if (kind == CTesk::kKindSupply) {
        scaled(1982, "vout_adc_eff", 0.1, "%.01f", false);
        scaled(1983, "i_hv_media", 0.1, "%.01f", true);
        scaled(1984, "i_rms", 0.1, "%.01f", true);
        if (m_twoChannels) {
            scaled(2005, "i_hv_media_1", 0.1, "%.01f", true);
            scaled(2008, "i_rms_1", 0.1, "%.01f", true);
            scaled(1999, "i_hv_media_2", 0.1, "%.01f", true);
            scaled(2002, "i_rms_2", 0.1, "%.01f", true);
        }
    } else {
        if (m_tesk.m_programmable) {
            const CParamDw& run = d.Program.vm_StatusRunStop;
            if (run.IsValid())
                put(IDC_PLC_STATE, run.GetValue() == 0 ? "Stopped" : run.GetValue() == 1 ? "Running" : "");
        }
        if (kind != CTesk::kKindProgrammableUnit) {
            const CParamDw& loop = d.ManufacturerData.CurrentLoopType;
            if (loop.IsValid())
                put(IDC_LOOP_TYPE, loop.GetValue() == 0 ? "Servo mode" : loop.GetValue() == 1 ? "Micro step" : "");
            const int state = Cia402StateFromStatusword(d.DeviceProfile.statusword.GetValue());
            std::string name;
            Cia402StateName(state, name);
            put(IDC_DEVICE_STATUS, name);
            SetPicture(IDC_ENABLE_LED, state == kOperationEnable ? kGreen : kGrey);
        }
    }
}

void CTesksetupDlg::SlowRefresh() {
    if (BootOnly()) return;
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    const CParamDw& dynamicWarning = *Cell(names.dynamicWarning);
    const CParamDw& warning = *Cell(names.warning);
    const CParamDw& dynamicFault = *Cell(m_tesk.m_dynamicAlarmCell);
    const CParamDw& fault = *Cell(names.alarm);
    if (!dynamicFault.IsValid() || !fault.IsValid())
        SetPicture(IDC_FAULT_LED, kDark);
    else
        SetPicture(IDC_FAULT_LED, (dynamicFault.GetValue() || fault.GetValue()) ? kRed : kGrey);
    if (!dynamicWarning.IsValid() || !warning.IsValid())
        SetPicture(IDC_WARNING_LED, kDark);
    else
        SetPicture(IDC_WARNING_LED, (dynamicWarning.GetValue() || warning.GetValue()) ? kOrange : kGrey);
    RefreshIoFunctions();
    CParamData& second = *m_tesk.Parameters().editData;
    second.StepperMotor.DriveDynamicWarning.SetValue(dynamicWarning.IsValid() ? dynamicWarning.GetValue() : 0);
    second.StepperMotor.DriveDynamicWarning.SetStatus(kStatusValid);
    second.StepperMotor.DriveDynamicAlarm.SetValue(dynamicFault.IsValid() ? dynamicFault.GetValue() : 0);
    second.StepperMotor.DriveDynamicAlarm.SetStatus(kStatusValid);

    m_dynamicWarnings = m_dynamicFaults = m_retentiveWarnings = m_retentiveFaults = 0;
    for (const ERRORS& e : m_definitions) {
        const CParamDw* cell = nullptr;
        for (const CParamDw* candidate : {&dynamicFault, &dynamicWarning, &warning, &fault})
            if (!cell && candidate == Cell(e.address)) cell = candidate;
        if (!cell) {
            // A cell outside the four: counted from its own slow-group cell when the dictionary has it.
            CParamDw* own = Cell(e.address);
            if (own->GetStatus() == kStatusMissing) {
                if (m_ignoredLogged.insert(e.address).second && m_tesk.Owner())
                    m_tesk.Owner()->OutputLine(
                        "Status", strprintf("Error definition on \"%s\" ignored: no such cell", e.address.c_str()));
                continue;
            }
            cell = own;
        }
        if (!cell->IsValid() || (cell->GetValue() & e.mask) != e.value) continue;
        int& counter = e.fault ? (e.retentive ? m_retentiveFaults : m_dynamicFaults)
                               : (e.retentive ? m_retentiveWarnings : m_dynamicWarnings);
        ++counter;
    }
    SetText(IDC_WARNING_CAPTION, m_dynamicWarnings || m_retentiveWarnings
                                     ? strprintf("Warning: (%d - %d)", m_dynamicWarnings, m_retentiveWarnings)
                                     : "Warning:");
    SetText(IDC_FAULT_CAPTION, m_dynamicFaults || m_retentiveFaults
                                   ? strprintf("Fault: (%d - %d)", m_dynamicFaults, m_retentiveFaults)
                                   : "Fault:");
    CUnitConversion& units = m_tesk.Units();
    SetText(IDC_POSITION_UNIT, units.GetUnitName("PositionUnits"));
    SetText(IDC_VELOCITY_UNIT, units.GetUnitName("VelocityUnits"));

    const int kind = m_tesk.m_deviceKind;
    if (kind == CTesk::kKindAvr) {
        const CParamDw& status = m_tesk.ReadSet().DeviceProfile.statusword;
        const auto& description = m_tesk.Description();
        if (status.IsValid()) {
            auto it = description.stateNames.find(static_cast<uint16_t>(status.GetValue()));
            if (it != description.stateNames.end()) SetText(IDC_DEVICE_STATUS + 10000, it->second);
            SetPicture(IDC_ENABLE_LED, m_tesk.IsAvrIdle() ? kGreen : kGrey);
        }
        const CParamDw& mode = *Cell(description.controlModeCellName);
        if (mode.IsValid()) {
            auto it = description.controlModeNames.find(static_cast<uint16_t>(mode.GetValue()));
            if (it != description.controlModeNames.end()) SetText(IDC_LOOP_TYPE, it->second);
        }
        const std::pair<const char*, avrsupply::CDlgAvrDipswitch*> dips[] = {{"DipSwitch", m_actualDip.get()},
                                                                             {"DipSwitchConfig", m_startupDip.get()}};
        for (const auto& [cell, dip] : dips)
            if (dip && Cell(cell)->IsValid()) dip->SetValue(Cell(cell)->GetValue());
    } else if (kind == 1 || kind == 7 || kind == 8) {
        UpdateBrakeRow();
    } else if (kind == CTesk::kKindProgrammableUnit) {
        const CParamDw& state = *Cell("stato_operativo");
        if (state.IsValid()) {
            auto it = m_states.find(static_cast<uint16_t>(state.GetValue()));
            if (it != m_states.end()) SetText(IDC_DEVICE_STATUS, it->second);
        }
    } else if (kind == CTesk::kKindSupply) {
        const CParamDw& duty = *Cell("brake_duty_cycle");
        if (duty.IsValid()) SetText(1985, strprintf("%lu", static_cast<unsigned long>(duty.GetValue())));
        const CParamDw& lock = *Cell("timer_ripristino_fault");
        if (lock.IsValid()) SetText(1135, strprintf("%lu", static_cast<unsigned long>(lock.GetValue() / 1000)));
        const CParamDw& type = *Cell("supply_type");
        if (type.IsValid()) {
            auto it = m_supplyTypes.find(static_cast<int>(type.GetValue()));
            SetText(1986, it == m_supplyTypes.end() ? "" : it->second);
        }
        const CParamDw& state = *Cell("stato_power_control");
        if (state.IsValid()) {
            auto it = m_states.find(static_cast<int>(state.GetValue()));
            if (it != m_states.end()) SetText(512, it->second);
        }
        const CParamDw& error = *Cell("memoria_errore");
        if (error.IsValid()) {
            auto it = m_powerErrors.find(static_cast<int>(error.GetValue()));
            if (it != m_powerErrors.end()) SetText(513, it->second);
        }
    }
}

void CTesksetupDlg::UpdateBrakeRow() {
    const CParamDw& brakeType = *Cell("BrakeType");
    if (!brakeType.IsValid()) return;
    CMainApi* api = m_tesk.Api();
    if (brakeType.GetValue() == 0) {
        for (int id : {IDC_BRAKE_CAPTION, IDC_BRAKE_BUTTON, IDC_BRAKE_LED}) ShowItem(id, false);
        if (m_slowGroup != -1 && m_brakeItem != 0 && api) {
            m_tesk.StopGroup(m_slowGroup);
            m_tesk.RemoveGroupItem(m_slowGroup, m_brakeItem);
            m_brakeItem = 0;
            api->GroupExecute(m_slowGroup, true, kSlowGroupMs);
        }
        return;
    }
    if (m_brakeItem == 0) {
        for (int id : {IDC_BRAKE_CAPTION, IDC_BRAKE_BUTTON, IDC_BRAKE_LED}) ShowItem(id, true);
        if (m_slowGroup != -1 && api) {
            m_tesk.StopGroup(m_slowGroup);
            const int item = m_tesk.AddCyclicItem(m_slowGroup, "BrakeStatus", Cell("BrakeStatus"), 0);
            m_brakeItem = item > 0 ? item : 0;
            api->GroupExecute(m_slowGroup, true, kSlowGroupMs);
        }
    }
    const CParamDw& brake = *Cell("BrakeStatus");
    if (brake.IsValid()) SetPicture(IDC_BRAKE_LED, brake.GetValue() == 0 ? kRed : kGrey);
}

void CTesksetupDlg::RefreshIoFunctions() {
    bool anyOutput = false, anyInput = false;
    for (const auto& listPtr : m_tesk.Parameters().ioLists) {
        Cio_List& list = *listPtr;
        if (list.type != 0 || list.cell.GetStatus() == kStatusNotRead) continue;
        const int bit = list.address - 1;
        const int row = list.position - 1;
        if (bit < 0 || bit > 15 || row < 0 || row >= kIoRows) continue;
        const IoRowControls& r = kIoRowTable[row];
        std::string name = list.title, functionText = "none";
        bool usedAsOutput = list.direction == 1 || list.direction == 2;
        bool functionDriven = false;
        for (const auto& element : list.elements) {
            if (list.cell.IsValid() && static_cast<uint32_t>(element->code) == list.cell.GetValue()) {
                name = element->name;
                functionText = element->statusText;
                usedAsOutput = element->direction == 1;
                // An output that a drive function sets: its state is shown, the user does not toggle it.
                functionDriven = usedAsOutput && element->code != 0;
                break;
            }
        }
        if (m_tesk.In6IsHardwareEnable() && bit == kEnableInputBit) name = "Enable";
        const int kind = list.direction;
        const bool asInput = kind == 0 || (kind == 2 && !usedAsOutput);
        if (kind == 0 && usedAsOutput) {
            ShowItem(r.inputLed, false);
            ShowItem(r.inputCaption, false);
            list.work = 0;
        } else if (kind == 1 && !usedAsOutput) {
            for (int id : {r.outputCaption, r.outputLed, r.toggle}) ShowItem(id, false);
            list.work = 0;
        } else if (asInput) {
            ShowItem(r.inputLed, true);
            ShowItem(r.inputCaption, true);
            SetText(r.inputCaption, name);
            const bool disabled = functionText == "Disabled";
            EnableItem(r.inputCaption, !disabled);
            if (disabled)
                m_disabledInputs |= 1u << bit;
            else
                m_disabledInputs &= ~(1u << bit);
            if (kind == 2)
                for (int id : {r.outputCaption, r.outputLed, r.toggle}) ShowItem(id, false);
            list.work = 1;
            anyInput = true;
        } else {
            EnableItem(r.outputCaption, true);
            ShowItem(r.outputCaption, true);
            SetText(r.outputCaption, name);
            ShowItem(r.outputLed, functionDriven);
            ShowItem(r.toggle, !functionDriven);
            if (kind == 2) {
                ShowItem(r.inputLed, false);
                ShowItem(r.inputCaption, false);
                EnableItem(r.outputLed, true);
            }
            list.work = 0;
            anyOutput = true;
        }
    }
    ShowItem(IDC_DIGITAL_OUTPUT_CAPTION, anyOutput);
    ShowItem(IDC_DIGITAL_INPUT_CAPTION, anyInput);
    if (auto* group = findChild<QGroupBox*>("ioGroup")) group->setVisible(anyInput || anyOutput);
}

void CTesksetupDlg::NameRefresh() {
    CMainApi* api = m_tesk.Api();
    if (api && !m_tesk.IsOffline() && !m_tesk.m_busy) {
        _CELLITEM item;
        if (api->GetCellInfo("UserDriveName", &item) == 0) {
            std::string name;
            if (m_tesk.ReadString("UserDriveName", name) != 0) name = "read error";
            if (name != m_tesk.m_userDriveName) {
                m_tesk.m_userDriveName = name;
                m_tesk.UpdateTitle();
                if (isVisible()) UpdateDeviceTitle();
            }
        }
    }
    const bool enabled = !BootOnly() && !m_tesk.ModeSaved() && m_tesk.m_deviceTitle != "NO DRIVE CONNECTED";
    m_tesk.SetCommandState(0x8048, enabled);
}

// ---------------------------------------------------------------------------------------------
// Shown variables

void CTesksetupDlg::SetShownVariable(int view, const std::string& title) {
    auto& variables = m_tesk.Parameters().variables;
    if (m_fastGroup != -1) m_tesk.StopGroup(m_fastGroup);
    const int old = m_shownIndex[view];
    if (old >= 0 && !m_sharedCells.count(old)) {
        bool elsewhere = false;
        for (int v = 0; v < kShownVariables; ++v)
            if (v != view && m_shownIndex[v] == old) elsewhere = true;
        if (!elsewhere && m_variableItems.count(old)) {
            if (m_fastGroup != -1) m_tesk.RemoveGroupItem(m_fastGroup, m_variableItems[old]);
            m_variableItems.erase(old);
        }
    }
    int index = -1;
    for (size_t i = 0; i < variables.size(); ++i)
        if (variables[i]->title == title) {
            index = static_cast<int>(i);
            break;
        }
    m_shownIndex[view] = index;
    if (index >= 0 && !m_sharedCells.count(index) && !m_variableItems.count(index)) {
        Cvariables& variable = *variables[index];
        std::vector<std::string> shared;
        const int kind = m_tesk.m_deviceKind;
        if (kind == CTesk::kKindSupply) {
            shared = {"vout_adc_eff", "i_hv_media", "i_rms", "brake_duty_cycle", "timer_ripristino_fault"};
            if (m_twoChannels) shared.insert(shared.end(), {"i_hv_media_1", "i_rms_1", "i_hv_media_2", "i_rms_2"});
        } else if (kind == CTesk::kKindAvr) {
            shared = {"VoutRmsFilt", "Fout", "IeccAltnRms", "VauxFilt"};
        } else if (kind != CTesk::kKindProgrammableUnit) {
            shared = {"VelocityUnit",   m_tesk.m_statusWordCellName, "ActualPosition",
                      "ActualVelocity", DigitalInputCell(),          "DigitalOutputStatus"};
        }
        bool found = false;
        for (const std::string& name : shared)
            if (name == variable.name) {
                m_sharedCells[index] = Cell(name);
                found = true;
            }
        if (!found && m_fastGroup != -1) {
            const int item = m_tesk.AddCyclicItem(m_fastGroup, variable.name.c_str(), &variable.cell, 0);
            if (item > 0) m_variableItems[index] = item;
        }
    }
    m_tesk.Settings().variables[view] = index >= 0 ? variables[index]->name : std::string();
    if (m_fastGroup != -1 && m_tesk.Api()) m_tesk.Api()->GroupExecute(m_fastGroup, true, kFastGroupMs);
}

void CTesksetupDlg::SelectShownVariable(int view, const std::string& name) {
    const int combo = kVariableCombos[view];
    if (name.empty()) {
        SetCurSel(combo, 0);
        SetShownVariable(view, "");
        return;
    }
    for (const auto& variable : m_tesk.Parameters().variables) {
        if (variable->name != name) continue;
        for (int i = 0; i < GetCount(combo); ++i)
            if (GetLBText(combo, i) == variable->title) {
                SetCurSel(combo, i);
                SetShownVariable(view, variable->title);
                return;
            }
    }
}

void CTesksetupDlg::RestoreShownVariables() {
    const std::array<std::string, 4> saved = m_tesk.Settings().variables;
    for (int v = 0; v < kShownVariables; ++v) SelectShownVariable(v, saved[v]);
}

// ---------------------------------------------------------------------------------------------
// Analog views

void CTesksetupDlg::BuildAnalogViews() {
    m_analogViews.clear();
    m_editView = nullptr;
    m_unusableLogged.clear();
    for (int v = 0; v < kAnalogViews; ++v)
        for (int id : {kAnalog[v].caption, kAnalog[v].edit, kAnalog[v].progress, kAnalog[v].unit}) ShowItem(id, false);
    for (const auto& listPtr : m_tesk.Parameters().ioLists) {
        Cio_List& list = *listPtr;
        if (list.type == 0) continue;
        if (m_analogViews.size() == kAnalogViews) break;
        if (list.elements.empty()) break;
        const Cio_ListElement& function = *list.elements.front();
        bool isSigned = false, writable = false;
        uint32_t size = 4;
        if (m_tesk.GetCellInfo(list.vocabularyName.c_str(), &isSigned, &size, &writable) != 0) {
            size = 4;
            isSigned = false;
        }
        auto view = std::make_unique<AnalogView>();
        const int v = static_cast<int>(m_analogViews.size());
        view->cell = list.vocabularyName;
        view->readOnly = list.direction == 0;
        view->edit = kAnalog[v].edit;
        view->progress = kAnalog[v].progress;
        view->entryCell = &list.cell;
        view->scale = MakeAnalogScale(function.deviceMin, function.deviceMax, function.displayText,
                                      function.displayFactor, size, isSigned);
        SetText(kAnalog[v].caption, list.title);
        SetText(kAnalog[v].unit, function.unitText);
        for (int id : {kAnalog[v].caption, kAnalog[v].edit, kAnalog[v].progress, kAnalog[v].unit}) ShowItem(id, true);
        SetProgressRange(view->progress, static_cast<int>(view->scale.rawMin), static_cast<int>(view->scale.rawMax));
        if (!view->scale.usable) {
            // No box per refresh: the view is switched off and the reason logged once per connection.
            EnableItem(view->edit, false);
            EnableItem(view->progress, false);
            if (m_unusableLogged.insert(view.get()).second && m_tesk.Owner())
                m_tesk.Owner()->OutputLine(
                    "Status", strprintf("Analog view \"%s\" disabled: its scale divides by zero", list.title.c_str()));
        } else {
            EnableItem(view->edit, true);
            EnableItem(view->progress, true);
        }
        m_analogViews.push_back(std::move(view));
    }
    if (auto* group = findChild<QGroupBox*>("analogGroup")) group->setVisible(!m_analogViews.empty());
}

void CTesksetupDlg::WriteAnalogValue(AnalogView* view) {
    if (!view || view->readOnly) return;
    const std::string text = GetItemText(view->edit);
    const std::optional<uint32_t> raw = AnalogRawFromText(text, view->scale);
    if (raw) {
        std::lock_guard lock(m_tesk.Lock());
        // A failed write stays as the device object's last error.
        if (CTesksWnd* window = m_tesk.CommWindow()) window->WriteCell(view->cell.c_str(), *raw);
    } else if (view->entryCell && view->entryCell->IsValid()) {
        SetItemText(view->edit, FormatAnalogValue(view->entryCell->GetValue(), view->scale));
    }
    SetFocusItem(kAnalog[0].caption);
}

void CTesksetupDlg::HandleEnter() {
    // Only the view in edit has the focus, so Enter writes it.
    if (m_editView) {
        PostMessage(WM_WRITE_ANALOG, reinterpret_cast<WPARAM>(m_editView));
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Direct controls

void CTesksetupDlg::ToggleOutput(int output) {
    SetFocusItem(IDC_SECOND_LINE);
    if (BootOnly()) return;
    // The toggle of a row flips the output that the row shows.
    int bit = output;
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
    const uint32_t outputs = cell.GetValue() ^ (1u << (16 + bit));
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
    cell.SetValue(outputs);
}

void CTesksetupDlg::OnBrakeButton() {
    const CParamDw& brake = *Cell("BrakeStatus");
    if (m_tesk.WriteValue("BrakeStatus", brake.GetValue() == 0 ? 1 : 0) != 0)
        m_tesk.ShowErrorMessage(GetSafeHwnd(), "BrakeStatus write error", 2);
    SetFocusItem(IDC_SECOND_LINE);
}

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
            if (text.empty()) SetItemText(kVariableValues[v], "");
            return true;
        }
    for (auto& view : m_analogViews) {
        if (id != view->edit) continue;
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
    case IDC_LED_CHECK: return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

void CTesksetupDlg::ShowErrors() {
    if (!m_errors) return;
    m_errors->show();
    m_errors->raise();
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CTesksetupDlg::OnFrameCommand(int id) {
    switch (id) {
    case 0x8024:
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
        PostMessage(WM_AVR_ENABLE, m_tesk.IsAvrIdle() ? 0 : 1);
    } else {
        PostMessage(WM_DRIVE_ENABLE, kEnableToggle);
    }
    SetFocusItem(IDC_SECOND_LINE);
}

void CTesksetupDlg::OnDriveEnable(WPARAM which) {
    const int state = Cia402StateFromStatusword(m_tesk.ReadSet().DeviceProfile.statusword.GetValue());
    const bool enabled = state == kOperationEnable;
    // The frame's two commands each do only what they say; a stale "Drive disable" must never enable.
    if (which == kEnableOnly && enabled) return;
    if (which == kDisableOnly && !enabled) return;
    if (!enabled) {
        const int result = m_tesk.EnableOperation();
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

void CTesksetupDlg::OnAvrEnable(bool enable) {
    const uint32_t v = m_tesk.ReadSet().DeviceProfile.statusword.GetValue();
    if (enable) {
        if (v == kAvrStartable) m_tesk.WriteValue("Controlword", kAvrEnableCommand);
    } else if (m_tesk.IsAvrIdle()) {
        m_tesk.WriteValue("Controlword", kAvrDisableCommand);
    }
}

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
    if (drivesetup::CPS_DriveSetup* sheet = drivesetup::DriveSetupSheet();
        sheet && sheet->isVisible() &&
        platform::messageBox("Close Drive Setup; confirm?", platform::kProductTitle,
                             platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd()) != platform::IDYES)
        return;
    RunDownloadFirmware(m_tesk, this, m_tesk.UpdateCheckCandidate());
}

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

void CTesksetupDlg::OnResetCommand(int id) {
    if (!m_tesk.m_hasSystemManager) return;
    const char* command = id == 0x804E   ? "SYS_CV_RESTART_FW_TOTALE"
                          : id == 0x804F ? "SYS_CV_RESTART_FW_PARZIALE"
                                         : "SYS_CV_EE_RESTORE_RAM";
    const char* caption = id == 0x804E   ? "Hard firmware reset"
                          : id == 0x804F ? "Soft firmware reset"
                                         : "Reset to defaults";
    if (m_tesk.SystemManager().Execute(command, false, CTesk::kSystemCommandTimeoutMs, false, nullptr) == 0)
        platform::messageBox("Reset successfully completed", caption, platform::MB_OK | platform::MB_ICONINFORMATION,
                             GetSafeHwnd());
}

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
        if (m_tesk.ReadValue("vm_StatusRunStop", &state) != 0 || state == 1) return;
    }
    int started = 0;
    if (m_tesk.m_hasSystemManager && m_tesk.SystemManager().GetCommandValue("SYS_CV_RUN_PLC") != 0)
        started = m_tesk.SystemManager().Execute("SYS_CV_RUN_PLC", true, 0, false, nullptr);
    else
        started = m_tesk.WriteValue("vm_CommandRunStop", 0);
    if (started != 0) return;
    const auto start = std::chrono::steady_clock::now();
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
    auto write = [&](const char* cell, uint32_t value) {
        if (m_tesk.WriteValue(cell, value) == 0) return true;
        m_tesk.ShowErrorMessage(GetSafeHwnd(), strprintf("%s write error", cell), 2);
        completed = false;
        return false;
    };
    if (m_tesk.m_hasSystemManager && m_tesk.SystemManager().GetCommandValue("SYS_CV_ERASE_PLC") != 0) {
        if (m_tesk.SystemManager().Execute("SYS_CV_ERASE_PLC", true, 0, false, nullptr) != 0) return;
        if (write("PE_enabling_key", CTesk::kProgramUnlockKey)) write("PE_erase_program_eeprom", 0);
    } else {
        const int answer = platform::messageBox(
            "This operation will erase permanently the IEC program from the drive.\r\n The firmware will be "
            "restarted. Confirm?",
            caption, platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd());
        if (answer != platform::IDYES) return;
        m_tesk.PauseBackgroundPolling();
        bool erase = true;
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
                Sleep(kEraseFirstWaitMs);
                const auto start = std::chrono::steady_clock::now();
                bool answered = false;
                while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kEraseWaitMs)) {
                    uint32_t type = 0;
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
            completed = false;
        }
        m_tesk.ResumeBackgroundPolling();
    }
    if (m_tesk.Owner()) m_tesk.Owner()->ProgramPageReadInfo();
    if (completed)
        platform::messageBox("Program succesfully removed", caption, platform::MB_OK | platform::MB_ICONINFORMATION,
                             GetSafeHwnd());
}

void CTesksetupDlg::OnPermanentMemory() {
    CdlgPermanentMemory dialog(m_tesk, this);
    const int result = dialog.DoModal();
    if (result == CTesk::kDriveNotBack) m_tesk.OnConnectionLost(false);
}

void CTesksetupDlg::OnSystemInformation() { m_tesk.ShowSystemInfo(); }

void CTesksetupDlg::OnSetupClosed(bool wroteParameters) {
    if (!m_tesk.m_identified || !wroteParameters) return;
    if (!m_tesk.IsOffline()) {
        TeskSettings& settings = m_tesk.Settings();
        bool save = settings.ParamSavePermanentMemory;
        if (settings.ParamAskSavePermanentMemory) {
            const int answer =
                platform::askMessageBox(platform::kMessageTypeYesNo, "Save all parameters in permanent memory?",
                                        platform::kProductTitle, false, GetSafeHwnd());
            save = answer == platform::kMessageYes || answer == platform::kMessageYesChecked;
            if (platform::isDontShowAgainAnswer(answer)) settings.ParamAskSavePermanentMemory = false;
            settings.ParamSavePermanentMemory = save;
        }
        if (save) m_tesk.SaveParametersToEeprom(GetSafeHwnd());
        return;
    }
    if (m_tesk.Owner() && m_tesk.Owner()->HostLinkOpen()) return;
    const int answer =
        platform::messageBox("One or more parameters has been modified. Save it?", "Save parameters file",
                             platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd());
    if (answer == platform::IDYES && m_tesk.ExportParametersDialog(GetSafeHwnd(), true) == 0)
        platform::messageBox("Parameters file successfully saved", "Save parameters",
                             platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
}

void CTesksetupDlg::OnSaveParameters() {
    ITeskOwner* owner = m_tesk.Owner();
    if (owner && owner->HostLinkOpen()) {
        const std::string name = std::filesystem::path(owner->HostStartup().parametersFile).filename().string();
        const int answer = platform::messageBox(
            strprintf("Save %s parameters into the configurator path; confirm?", name.c_str()), "Save parameters",
            platform::MB_YESNO | platform::MB_ICONINFORMATION | platform::MB_DEFBUTTON2, GetSafeHwnd());
        if (answer == platform::IDYES)
            SaveHostParametersFile();
        else
            platform::messageBox("Parameters has not been saved!", "Save parameters",
                                 platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
        return;
    }
    if (m_tesk.ExportParametersDialog(GetSafeHwnd(), false) == 0)
        platform::messageBox("Parameters file successfully exported", "Export parameters",
                             platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
}

void CTesksetupDlg::SaveHostParametersFile() {
    ITeskOwner* owner = m_tesk.Owner();
    if (!owner) return;
    const std::string file = owner->HostStartup().parametersFile;
    std::string error;
    if (file.empty() || m_tesk.ExportParametersFile(GetSafeHwnd(), file.c_str(), true, true, false) != 0) {
        error = "Parameters file not saved";
    } else {
        std::error_code ignored;
        std::filesystem::remove(m_tesk.GetTempParamsFileName(), ignored);
        // The export cleared the parameters' own mark; the host's mark goes too.
        m_tesk.HostLink().SetParamFileModified(false);
    }
    std::string reply;
    owner->HostRequest(device::CCommCOITesk::kSaveParamFile, device::CCommCOITesk::SaveParamFilePayload(error), &reply);
}

int CTesksetupDlg::ExportFirmwareImage(const std::string& source, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    // A file that cannot be opened shows the system's error number.
    if (!in) return errno != 0 ? errno : ENOENT;
    std::error_code code;
    const auto size = std::filesystem::file_size(source, code);
    if (code) return kExportSizeUnreadable;
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return kExportShortRead;
    std::vector<uint8_t> image;
    if (const int extracted = ExtractEmbeddedFirmware(text, image); extracted != 0) return extracted;
    if (!platform::writeFileAtomically(target,
                                       std::string_view(reinterpret_cast<const char*>(image.data()), image.size())))
        return kExportNotCreated;
    return 0;
}

void CTesksetupDlg::OnExportFirmware() {
    const char* caption = "Export Firmware";
    CdlgSelectConfigurationFile select(&m_tesk, this);
    if (select.DoModal() != IDOK || select.m_strFileName.empty()) return;
    const std::string source = platform::joinPath(select.m_strBrandFolder, select.m_strFileName);
    FileOpenRequest request;
    request.title = "Export firmware";
    request.filterName = "Firmware binary file (*.bin) ";
    request.pattern = "*.bin";
    request.defaultExtension = "bin";
    request.mustExist = false;
    const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    request.folder = platform::joinPath(
        documents, strprintf("%s.bin", std::filesystem::path(select.m_strFileName).stem().string().c_str()));
    const std::string target = ChooseFileToSave(request);
    if (target.empty()) return;
    const int result = ExportFirmwareImage(source, target);
    if (result == 0)
        platform::messageBox("Succesfully completed!", caption, platform::MB_OK | platform::MB_ICONINFORMATION,
                             GetSafeHwnd());
    else
        platform::messageBox(strprintf("Error %d reading file %s\r\n", result, source.c_str()), caption,
                             platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
}

namespace {
// The configuration files' dialogs start in the folder of the settings file.
FileOpenRequest ConfigurationFileRequest(const CTesk& tesk, const char* title, bool mustExist) {
    FileOpenRequest request;
    request.title = title;
    request.folder = std::filesystem::path(tesk.SettingsPath()).parent_path().string();
    request.filterName = "Configuration file (*.xml);;All files (*.*)";
    request.pattern = "*.xml";
    request.defaultExtension = "xml";
    request.mustExist = mustExist;
    return request;
}
}  // namespace

void CTesksetupDlg::OnSaveConfiguration() {
    const std::string path = ChooseFileToSave(ConfigurationFileRequest(m_tesk, "Save configuration file", false));
    if (path.empty()) return;
    if (m_tesk.Owner()) m_tesk.Owner()->StoreOutputBarPlacement();
    m_tesk.SaveConfigurationFile(path);
}

void CTesksetupDlg::OnLoadConfiguration(bool fromCommandLine) {
    const std::string path = fromCommandLine
                                 ? loadConfigPath
                                 : ChooseFileToOpen(ConfigurationFileRequest(m_tesk, "Open configuration file", true));
    if (path.empty()) return;
    if (!m_tesk.LoadConfigurationFile(path)) return;
    scope::ApplyLoadedConfiguration(m_tesk);
    RestoreShownVariables();
}

void CTesksetupDlg::OnImportParameters() {
    FileOpenRequest request;
    request.title = "Import parameters file";
    request.filterName = "Parameters file (*.xml)";
    request.pattern = "*.xml";
    request.defaultExtension = "xml";
    request.mustExist = true;
    request.folder = m_tesk.m_lastParamsFolder;
    const std::string path = ChooseFileToOpen(request);
    if (path.empty()) return;
    const char* caption = "Import file parameters";
    if (m_tesk.ImportParametersFile(GetSafeHwnd(), path.c_str(), true, false) == 0)
        platform::messageBox("Parameters file succesfully imported!", caption,
                             platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
    else
        platform::messageBox("Parameters file import error!", caption, platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
}

void CTesksetupDlg::OnDownloadParameters() {
    const char* caption = "Download parameters";
    const CXmlNode* dataElement = m_tesk.m_dataElement;
    const bool captures = dataElement && dataElement->FindChild("DRIVE_SETUP\\CAPTURES");
    _CELLITEM item;
    const bool output = m_tesk.Api() && m_tesk.Api()->GetCellInfo("DigitalOutputStatus", &item) == 0;
    if (!m_tesk.m_hasSystemManager) {
        const char* question = captures && output ? "This operation will stop captures and output will be disabled; "
                                                    "confirm?"
                               : captures         ? "This operation will stop captures; confirm?"
                               : output           ? "This operation will disable output; confirm?"
                                                  : nullptr;
        if (question && platform::messageBox(question, caption,
                                             platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2,
                                             GetSafeHwnd()) != platform::IDYES)
            return;
    }
    std::string path;
    if (m_tesk.Owner())
        path = m_tesk.Owner()->ChooseFile(false, "Download parameters file",
                                          (std::filesystem::path(m_tesk.m_lastParamsFolder) /
                                           (std::string(platform::kProductTitle) + "Parameters.xml"))
                                              .string(),
                                          "Parameters file (*.xml)|*.xml");
    if (path.empty()) return;
    m_tesk.m_lastParamsFolder = std::filesystem::path(path).parent_path().string();
    if (!m_tesk.m_hasSystemManager) {
        auto zero = [&](const char* cell, const char* error) {
            if (m_tesk.WriteValue(cell, 0) == 0) return true;
            m_tesk.ShowErrorMessage(GetSafeHwnd(), error, 2);
            return false;
        };
        if (captures && (!zero("CptASettings", "Unit A capture write error") ||
                         !zero("CptBSettings", "Unit B capture write error")))
            return;
        if (output && !zero("DigitalOutputStatus", "Disable output write error")) return;
        if (m_tesk.ConfirmDisable(GetSafeHwnd(), false, false) != 0) return;
        if (m_tesk.SetModeOfOperation(GetSafeHwnd(), CTesk::kProcedureMode, false) != 0) return;
    }
    const int result = m_tesk.ImportParametersFile(GetSafeHwnd(), path.c_str(), false, true);
    if (result == 0)
        platform::messageBox("Parameters download succesfully completed!", caption,
                             platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
    else if (result == 4)
        platform::messageBox("Parameters download completed.\r\nSome parameters have not been restored", caption,
                             platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
}

}  // namespace app

#pragma once
// `CTesksetupDlg`, the "Main" page: the connected device's title, its live values, digital I/O rows,
// analog views, four chosen variables and warning and fault state, laid out per device kind with Qt
// layouts by its groups. Its own slow and fast groups and three timers keep it current; it carries
// out the device commands the frame hands to it.
// Its parts, a file each: TesksetupDlg.cpp its life across connections, TesksetupDlgRows.cpp the rows
// and groups, TesksetupDlgViews.cpp the analog views and shown variables, TesksetupDlgErrors.cpp the
// error definitions and the fault and warning rows, TesksetupDlgRefresh.cpp the groups, timers and
// refresh, TesksetupDlgCommands.cpp the commands, TesksetupDlgFiles.cpp the parameters, configuration
// and firmware files; TesksetupDlgScale.h the analog views' arithmetic.
#include <QImage>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/TesksetupDlgScale.h"
#include "model/ParamDw.h"
#include "ui/Dialog.h"
#include "xml/XmlDocument.h"

class QHBoxLayout;
namespace avrsupply {
class CDlgAvrDipswitch;
}

class CTesk;
class QGridLayout;
class QGroupBox;
class QLabel;
class QWidget;

namespace app {

class CdlgErrorDialog;

class CTesksetupDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 201;
    // Messages (WM_USER + n) the panel serves.
    enum : ui::UINT {
        WM_SETUP_CLOSED = 0x428,
        WM_CONNECTED_CHECKS = 0x432,
        WM_EXPORT_FIRMWARE = 0x434,
        WM_AVR_ENABLE = 0x436,
        WM_DRIVE_ENABLE = 0x437,
        WM_PERMANENT_MEMORY = 0x43F,
        WM_RESET_COMMAND = 0x445,
        WM_RUN_STOP_PLC = 0x465,
        WM_IMPORT_PARAMETERS = 0x466,
        WM_SAVE_PARAMETERS = 0x467,
        WM_DOWNLOAD_PARAMETERS = 0x468,
        WM_ERASE_PROGRAM = 0x469,
        WM_LOAD_CONFIGURATION = 0x46B,
        WM_SAVE_CONFIGURATION = 0x46C,
        WM_WRITE_ANALOG = 0x471,
        WM_HOST_SAVE_PARAMETERS = 0x478,
        WM_DEVICE_CHANGED = 0x496,
    };
    // What a drive-enable message asks: the frame passes its command, the panel's button the toggle.
    enum : ui::WPARAM { kEnableToggle = 0, kEnableOnly = 0x8024, kDisableOnly = 0x804C };
    // Control ids.
    enum : int {
        IDC_TITLE = 601,
        IDC_CONNECTED_CAPTION = 1977,
        IDC_SECOND_LINE = 1132,
        IDC_STATUS_GROUP = 1976,
        IDC_POSITION_CAPTION = 1978,
        IDC_POSITION = 522,
        IDC_POSITION_UNIT = 1031,
        IDC_VELOCITY_CAPTION = 1979,
        IDC_VELOCITY = 521,
        IDC_VELOCITY_UNIT = 1032,
        IDC_STATUS_CAPTION = 1980,
        IDC_DEVICE_STATUS = 1424,
        IDC_LOOP_CAPTION = 1532,
        IDC_LOOP_TYPE = 1425,
        IDC_ENABLE_CAPTION = 1528,
        IDC_ENABLE_BUTTON = 671,
        IDC_ENABLE_LED = 1433,
        IDC_PLC_CAPTION = 1981,
        IDC_PLC_STATE = 1434,
        IDC_BRAKE_CAPTION = 1202,
        IDC_BRAKE_BUTTON = 1203,
        IDC_BRAKE_LED = 1447,
        IDC_SUPPLY_PICTURE = 1134,
        IDC_AVR_PICTURE = 1139,
        IDC_ERRORS_GROUP = 1533,
        IDC_FAULT_CAPTION = 1698,
        IDC_FAULT_LED = 852,
        IDC_WARNING_CAPTION = 1697,
        IDC_WARNING_LED = 1426,
        IDC_SHOW_ERRORS = 858,
        IDC_HISTORY = 1317,
        IDC_LED_CHECK = 1138,
        IDC_DIGITAL_INPUT_CAPTION = 755,
        IDC_DIGITAL_OUTPUT_CAPTION = 737,
        IDC_DIP_GROUP = 1346,
        IDC_DIP_TEXT = 1347,
    };
    static constexpr uintptr_t kFastTimer = 1234, kSlowTimer = 1235, kNameTimer = 1237;
    static constexpr uint32_t kFastTimerMs = 300, kSlowTimerMs = 400, kNameTimerMs = 10000;
    // Until every cell of the panel's groups and of the status groups was read once, this short timer
    // looks for them and runs both refreshes the moment they are in, so the first values do not wait
    // for the periodic timers; it gives up after kFirstValuesBoundMs and the periodic ones carry on.
    static constexpr uintptr_t kFirstValuesTimer = 1238;
    static constexpr uint32_t kFirstValuesPollMs = 20, kFirstValuesBoundMs = 5000;
    static constexpr uint32_t kSlowGroupMs = 997, kFastGroupMs = 639;
    static constexpr uint32_t kInputNotifyCode = 146;
    static constexpr int kIoRows = 16, kAnalogViews = 4, kShownVariables = 4;
    static constexpr uint32_t kRunPollMs = 300, kRunWaitMs = 2000;
    static constexpr uint32_t kEraseFirstWaitMs = 2000, kErasePollMs = 300, kEraseWaitMs = 9500;
    static constexpr int kNoDiagHistory = -1;
    // Codes of the firmware export's error text besides the extraction's own.
    static constexpr int kExportSizeUnreadable = 17, kExportShortRead = -16, kExportNotCreated = 18;

    // Fixed controls of one I/O row.
    struct IoRowControls {
        int inputLed, inputCaption, outputLed, toggle, outputCaption;
    };
    static IoRowControls GetIoRowControls(int row);
    // Edit, progress, caption and unit of the analog views.
    struct AnalogControls {
        int edit, progress, caption, unit;
    };
    static AnalogControls GetAnalogControls(int view);
    static constexpr int kVariableCombos[kShownVariables] = {840, 841, 597, 598};
    static constexpr int kVariableValues[kShownVariables] = {836, 837, 838, 839};
    static constexpr int kVariableUnits[kShownVariables] = {885, 886, 887, 888};

    struct ERRORS {
        std::string address;
        uint32_t mask = 0, value = 0;
        bool fault = false, retentive = false;
    };
    struct AnalogView {
        std::string cell;
        bool readOnly = true;
        int edit = 0, progress = 0;
        AnalogScale scale;
        CParamDw* entryCell = nullptr;
        bool inEdit = false;
    };

    explicit CTesksetupDlg(CTesk& tesk, QWidget* parent = nullptr);
    ~CTesksetupDlg() override;

    // A menu command of the frame; false when the panel does not serve it.
    bool OnFrameCommand(int id);
    void UpdateDeviceTitle();
    void StartCyclicRefresh();
    void StopCyclicRefresh();
    // The window of this connection goes away: saves asked questions, stops, and lays out again at
    // the next show.
    void DestroyPanelWindow();
    // Before an offline connection ends: offers to save modified parameters. False when the user chose to
    // save and the save was cancelled or failed: the connection is then kept.
    bool OfferSaveModified();
    void SetShownVariable(int view, const std::string& title);
    void SelectShownVariable(int view, const std::string& name);
    void RestoreShownVariables();
    void ToggleOutput(int output);
    // Writes the host's parameters file and tells the host how it went (empty error on success).
    void SaveHostParametersFile();
    // The firmware image of a file that carries one into a new binary file: 0, or the code the error
    // text shows.
    static int ExportFirmwareImage(const std::string& source, const std::string& target);
    void OnBrakeButton();
    // The errors window this panel handed its error list to (null before the first layout).
    CdlgErrorDialog* ErrorsWindow() const { return m_errors.get(); }
    void ShowErrors();

    // Read by tests and the frame.
    // Every cell of the panel's groups and of the device's status groups was read (or failed).
    bool FirstValuesIn() const;
    int FastGroup() const { return m_fastGroup; }
    int SlowGroup() const { return m_slowGroup; }
    bool TimerRunning(uintptr_t id) const { return m_timers.count(id) != 0; }
    int LayoutCount() const { return m_layoutCount; }
    const std::vector<ERRORS>& Definitions() const { return m_definitions; }
    const std::vector<std::unique_ptr<AnalogView>>& AnalogViews() const { return m_analogViews; }
    int ShownIndex(int view) const { return m_shownIndex[view]; }
    // The supply and AVR rows as built: control ids per row, left to right.
    const std::vector<std::vector<int>>& KindRows() const { return m_kindRows; }
    bool TwoChannels() const { return m_twoChannels; }
    uint32_t DisabledInputs() const { return m_disabledInputs; }
    // The picture shown by a LED or toggle: its resource id (0 none).
    int PictureOf(int id) const;
    // A panel cell by name (the device object's read set or the panel's own).
    CParamDw* Cell(const std::string& name);
    // The AVR's two DIP-switch displays (null unless the layout is an AVR's).
    avrsupply::CDlgAvrDipswitch* ActualDipSwitch() const { return m_actualDip.get(); }
    avrsupply::CDlgAvrDipswitch* StartupDipSwitch() const { return m_startupDip.get(); }
    // The AVR access levels a right click on the device picture offers: none unless the program
    // runs "extended".
    std::vector<std::string> OfferedAccessLevels() const;
    // Applies a chosen level: its failure is shown and the old level stays; a success tells the AVR
    // setup window.
    void ChooseAccessLevel(int level);

    // Start-up questions: the screen's dots per inch and width (tests set them).
    struct Screen {
        double dpiX = 96, dpiY = 96;
        int width = 1280;
    };
    std::function<Screen()> screenProbe;
    // Closes the program (the frame's close); tests record it.
    std::function<void()> closeProgram;
    // After each refresh of the shown values, with the refresh timer's id.
    std::function<void(uintptr_t)> onRefreshed;
    // The program is started with loadconfig=: the first show asks to load it.
    std::string loadConfigPath;

protected:
    bool OnInitDialog() override;
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    bool OnCommand(int id, int notification) override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void HandleEnter() override;
    void HandleEscape() override {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The panel's life across connections (TesksetupDlg.cpp).
    void FirstShowChecks();
    void BuildLayout();
    void SetText(int id, const std::string& text);
    void SetPicture(int id, int resourceId);
    void SetButtonPicture(int id, int resourceId);
    bool IsDrive() const;
    bool BootOnly() const;
    std::string DigitalInputCell() const;

    // Its rows and groups, per device kind (TesksetupDlgRows.cpp).
    void BuildControls();
    void CreateValueFields();
    void CommonLayout();
    void KindLayout();
    void BuildSupplyRows();
    void BuildAvrRow();
    void BuildDipSwitches();
    void ClearKindRows();
    void FillEnumTable(const char* path, std::map<int, std::string>& table);

    // Analog views (TesksetupDlgViews.cpp, with the shown variables).
    void BuildAnalogViews();
    void WriteAnalogValue(AnalogView* view);

    // Error definitions, the fault and warning rows, the history button (TesksetupDlgErrors.cpp).
    void LoadDefinitions();
    void ReadDiagHistorySize();
    void RefreshErrorRows();

    // Reads, groups, timers and refresh (TesksetupDlgRefresh.cpp).
    void OneShotReads();
    void CreateGroups();
    void FastRefresh();
    void SlowRefresh();
    void NameRefresh();
    void RefreshIoFunctions();
    void UpdateBrakeRow();
    std::vector<std::string> SlowCells() const;
    std::vector<std::string> FastCells() const;

    // Commands (TesksetupDlgCommands.cpp).
    void OnEnableButton();
    void OnDriveEnable(ui::WPARAM which);
    void OnAvrEnable(bool enable);
    void OnConnectedChecks();

public:
    // The firmware-update check's answer: the running firmware and, when there is one, the update.
    void OnUpdateCheckResult(const std::string& text, int available);

private:
    void OnResetCommand(int id);
    void OnRunStopPlc();
    void OnEraseProgram();
    void OnPermanentMemory();
    void OnSystemInformation();

    // Parameters, configuration and firmware files (TesksetupDlgFiles.cpp).
    void OnSetupClosed(bool wroteParameters);
    void OnDownloadParameters();
    void OnSaveParameters();
    void OnImportParameters();
    void OnExportFirmware();
    void OnLoadConfiguration(bool fromCommandLine);
    void OnSaveConfiguration();

    CTesk& m_tesk;
    bool m_layoutNeeded = true;
    // The save question was asked before the connection ended: the window's end does not ask again.
    bool m_saveOffered = false;
    bool m_firstShow = true;
    bool m_twoChannels = false;
    int m_layoutCount = 0;
    int m_fastGroup = -1, m_slowGroup = -1;
    int m_brakeItem = 0;
    std::set<uintptr_t> m_timers;
    uint32_t m_firstValuesTicks = 0;
    uint32_t m_lastInputs = 0, m_disabledInputs = 0, m_lastOutputs = 0;
    std::array<int, kShownVariables> m_shownIndex{{-1, -1, -1, -1}};
    // Item ids of the variables in the fast group, and the cells they share with a group that reads them.
    std::map<int, int> m_variableItems;
    std::map<int, CParamDw*> m_sharedCells;
    std::vector<std::unique_ptr<AnalogView>> m_analogViews;
    AnalogView* m_editView = nullptr;
    std::set<AnalogView*> m_unusableLogged;
    std::vector<ERRORS> m_definitions;
    std::set<std::string> m_ignoredLogged;
    int m_dynamicWarnings = 0, m_dynamicFaults = 0, m_retentiveWarnings = 0, m_retentiveFaults = 0;
    std::map<int, std::string> m_supplyTypes, m_states, m_powerErrors;
    int32_t m_diagHistoryMax = kNoDiagHistory;
    std::map<std::string, CParamDw> m_ownCells;
    std::map<int, int> m_pictures;
    std::array<QImage, 7> m_leds;
    std::vector<std::vector<int>> m_kindRows;
    QWidget* m_kindRowsWidget = nullptr;
    QGridLayout* m_statusGrid = nullptr;
    QGroupBox* m_statusGroup = nullptr;
    std::unique_ptr<CdlgErrorDialog> m_errors;
    std::unique_ptr<avrsupply::CDlgAvrDipswitch> m_actualDip, m_startupDip;
    QHBoxLayout* m_dipLayout = nullptr;
    CXmlDocument m_errorListDocument;
};

}  // namespace app

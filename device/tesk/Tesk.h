#pragma once
// The device object: the one model of the device that is (or is not) connected. It owns the
// communication window and through it the core, holds the device's identity, the flags its
// description gives, the parameter set, the status groups, the virtual machine channel and the
// watch-and-data thread. Every single cell access goes through its one lock.
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "comm/TesksWnd.h"
#include "comm/TesksWndOwner.h"
#include "comm/TransferCodes.h"
#include "comm/VMComm.h"
#include "device/hostlink/CommCOITesk.h"
#include "device/description/DescriptionTables.h"
#include "device/description/DeviceDescription.h"
#include "device/motion/MotionScope.h"
#include "device/motors/MotorCatalogue.h"
#include "device/scope/OscAcquisition.h"
#include "device/scope/OscVars.h"
#include "device/files/Settings.h"
#include "device/tesk/SystemManager.h"
#include "device/tesk/TeskOwner.h"
#include "device/values/UnitConversion.h"
#include "model/DeviceIdentity.h"
#include "model/NodeCompInfo.h"
#include "model/Parametri.h"
#include "plc/ArchiveDevice.h"
#include "plc/Archivio.h"
#include "plc/CompileIEC.h"
#include "plc/DBI.h"
#include "platform/Clock.h"
#include "plc/WatchVarActive.h"
#include "xml/XmlDocument.h"

class CXmlPackageList;

class CTesk : public IVMDomainAccess, public IArchiveDevice {
public:
    // Results of ConnectAndInitialize besides the connect procedure's own.
    static constexpr int kDescriptionFailed = 7;
    static constexpr int kNoCore = -1;
    // A positive channel code of a domain access becomes this; the code stays the last error code.
    static constexpr int kChannelFailure = -2;
    // A user value without a 32-bit drive value: nothing is written.
    static constexpr int kValueRefused = -60;
    static constexpr size_t kStringCellBytes = 100;
    static constexpr size_t kCoreTextMax = 499;
    static constexpr int kInitialGroupCapacity = 25;
    static constexpr uint32_t kStatusPeriodAms = 997, kStatusPeriodBms = 639, kStatusPeriodCms = 5260;
    static constexpr uint32_t kTuningPeriod1Ms = 749, kTuningPeriod2Ms = 743, kIoListPeriodMs = 997;
    static constexpr uint32_t kThreadWaitMs = 4000, kWaitStepMs = 10, kWatchStepMs = 50;
    static constexpr uint32_t kErrorsTimerMs = 2000;
    static constexpr uint32_t kAllUsers = 0xFFFFFFFFu;
    // The maker's own brand code, taken when a description names none.
    static constexpr int32_t kOwnBrandCode = 1;
    // Machine commands and states of the watch-and-data thread.
    enum : uint32_t { kMachineRun = 1, kMachinePause = 2, kMachineStop = 3 };
    // Device kinds.
    enum : int { kKindSupply = 4, kKindProgrammableUnit = 5, kKindAvr = 10 };

    // `packages`: the dictionary folders (the application's list when null).
    explicit CTesk(ITeskOwner* owner, CXmlPackageList* packages = nullptr);
    ~CTesk() override;
    CTesk(const CTesk&) = delete;
    CTesk& operator=(const CTesk&) = delete;

    // ---- settings
    void SetDefaultSettings();
    void ResetWindowLayout();

    // ---- connection life cycle
    int ConnectAndInitialize();
    int ConnectOnline(CXmlDocument* description, bool silentReconnect);
    int ConnectOffline(uint32_t hardwareCode, const CIdentity* identity, std::string* parametersFile,
                       CXmlDocument* description);
    void OnConnectionLost(bool retryAllowed);
    // Failed offline switches after one loss of the link before the connection is closed.
    static constexpr int kOfflineSwitchAttempts = 3;
    static constexpr const char* kOfflineSwitchGivenUp =
        "Offline mode could not be activated: the connection to the device is closed.";
    void Disconnect(bool allChannels);
    void UpdateTitle();
    std::string GetTempParamsFileName() const;
    // A folder of the temporary folder that only this user can enter (made when missing).
    static std::string PrivateTempFolder();
    void GetHostOnlineInfo();
    // The frame's previous title.
    std::string SetFrameTitle(const std::string& title);
    std::string GetConnectionText() const;
    std::string SystemInfoTitle() const;
    void ShowSystemInfo();
    // Filled by later pieces: the frame's command states and the EtherCAT ESI memory.
    void UpdateCommandStates();
    int UpdateEsiEeprom(platform::WindowHandle parent = {});

    // ---- locked single-cell and domain access
    int ReadValue(const char* cell, uint32_t* value);
    int WriteValue(const char* cell, uint32_t value);
    int WriteUserUnitValue(int quantity, const char* cell, double value);
    int ReadDomain(const char* cell, void* buffer, uint32_t capacity) override;
    int WriteDomain(const char* cell, const void* data, uint32_t size) override;
    int ReadString(const char* cell, std::string& out);
    int WriteUserDriveName(const std::string& name);
    // The lock around a series of accesses (re-entrant).
    std::recursive_mutex& Lock() { return m_lock; }
    int LastErrorCode() const { return m_lastErrorCode.load(); }
    std::string LastErrorText() const;

    // ---- groups and the one-shot default group (no device lock)
    // A window's own cyclic read group: made on the communication window (the group or a negative
    // code), filled with AddCyclicItem, read every `periodMs` once executed, held by StopGroup.
    int CreateGroup();
    int ExecuteGroup(int group, uint32_t periodMs);
    int DestroyGroup(int group);
    int AddCyclicItem(int group, const char* cell, CParamBase* target, uint32_t notifyCode);
    int RemoveGroupItem(int group, int item);
    int StopGroup(int group);
    int AddReadItem(const char* cell, void* buffer, uint32_t size, int* itemResult, uint32_t* returnedSize = nullptr);
    int AddWriteItem(const char* cell, void* value, uint32_t size, int* itemResult);
    int ExecuteDefaultGroup();
    int ClearDefaultGroup();
    int DownloadProgram(const std::string& programFile, platform::WindowHandle notify);
    int PauseCyclicReads();
    int ResumeCyclicReads();
    bool StopUploadThread();
    // Stops an upload that runs, waiting for its end (the oscilloscope's close).
    void StopRunningUpload();
    int GetCellInfo(const char* cell, bool* isSigned, uint32_t* size, bool* writable);
    // The dictionary's title of a cell; empty when it gives none or there is no core.
    std::string CellTitle(const char* cell);
    // The dictionary folders are read again before their next use (their modules changed).
    void ForgetFolderScan();
    // The dictionaries of the folders' index, as the firmware and archive choices list them.
    int GetVocabularyList(CXmlDocument& list);
    int GetNextDictionaryItemXml(bool next, std::string& out);
    int GetDictionaryItemCount(uint32_t* count);
    // The core's last error text, else the window's own (then emptied); cut to size - 1.
    size_t GetLastErrorText(char* buffer, size_t size);

    // ---- status polling and the background pause
    void CreateStatusGroups();
    void DeleteStatusGroups();
    void StartTuningGroups(uint32_t userBit);
    void StopTuningGroups(uint32_t userBits);
    void StartIoListGroup(uint32_t userBit);
    void StopIoListGroup(uint32_t userBit);
    void StartPolling();
    void StopPolling();
    void PauseBackgroundPolling();
    void ResumeBackgroundPolling();
    bool StartWatch(uint32_t waitMs);
    bool PauseWatch(uint32_t waitMs);
    bool StopPollingThread();
    bool WatchThreadRunning() const { return m_watchThreadAlive.load(); }
    int PauseDepth() const;
    // Commands of the oscilloscope and watch machines, and the states the thread took.
    void SetOscilloscopeCommand(uint32_t command) {
        m_oscCommand = command;
        SignalWatchThread();
    }
    void SetWatchCommand(uint32_t command) {
        m_watchCommand = command;
        SignalWatchThread();
    }
    uint32_t OscilloscopeState() const { return m_oscState.load(); }
    uint32_t WatchState() const { return m_watchState.load(); }
    // The watch list of the shown watch window, which the watch step serves; a shared pointer, so a
    // tab may go while the thread still serves its list. Clearing names the list that goes (null:
    // whatever list is set).
    void SetActiveWatchList(std::shared_ptr<CWatchVarActive> list);
    void ClearActiveWatchList(const CWatchVarActive* list = nullptr);
    std::shared_ptr<CWatchVarActive> ActiveWatchList() const;
    // One watch step now (the thread runs it every cycle; tests call it directly).
    void RunWatchStep();
    // The debug information the watch windows resolve names against.
    CDBI& Dbi() { return m_dbi; }
    // The oscilloscope's record and its acquisition, which the watch-and-data thread steps.
    osc_vars& Oscilloscope() { return m_oscVars; }
    COscAcquisition& Acquisition() { return *m_oscAcquisition; }

    // ---- the description (their own classes fill these)
    int LoadDeviceDescription(const CXmlDocument& document);
    void LoadDescriptionTables();
    void LoadFwUpdateFilter();
    bool LoadConfigurationFile(const std::string& path);
    void LoadDeviceKindSettings();
    bool SaveDeviceKindSettings();
    void ReadIdentification();

    // ---- the progress messages of the transfers that windows follow: the domain upload's and the
    // firmware download's (whose texts FindFirmwareProgress gives)
    static constexpr platform::UINT kDomainUploadMessage = ::kDomainUploadMessage;
    enum : platform::WPARAM {
        kUploadStarted = ::kUploadStarted,
        kUploadProgress = ::kUploadProgress,
        kUploadCompleted = ::kUploadCompleted,
        kUploadFailed = ::kUploadFailed,
    };
    static constexpr platform::UINT kFirmwareMessage = ::kFirmwareMessage;

    // ---- members read by the pages
    // The communication core is there: groups can be made and the dictionary asked.
    bool HasCore() const { return Api() != nullptr; }
    // There is a communication window and it is not in offline mode.
    bool IsOnline() const { return m_wnd && !m_wnd->IsOffline(); }
    CTesksWnd* CommWindow() const { return m_wnd.get(); }
    // The communication window, created when it does not exist (on the calling thread's loop).
    CTesksWnd& EnsureCommWindow();
    CMainApi* Api() const { return m_wnd ? m_wnd->Api() : nullptr; }
    // The connection runs through the bridge library.
    bool ThroughBridgeLibrary() const;
    // Firmwares before this version miss parts of the program features over the bridge library.
    static constexpr int32_t kBridgeProgramFirmware = 23;
    // The program features are not fully there over the bridge library: a description without class
    // text, or a drive of kind 2, 3 or 6 whose description's firmware version is below 23.
    static bool BridgeProgramSupportLimited(bool throughBridge, const std::string& classText, int deviceKind,
                                            int32_t firmwareVersion);
    bool BridgeProgramSupportLimited() const {
        return BridgeProgramSupportLimited(ThroughBridgeLibrary(), m_descriptionClass, m_deviceKind, m_softwareVersion);
    }
    CVMComm& VmChannel() { return m_vm; }
    CParametri& Parameters() { return *m_parameters; }
    CParamData& ReadSet() { return *m_parameters->readData; }
    // The read-set cell that the status, tuning and first-read groups fill under that name; null
    // for a name they do not read.
    CParamDw* ReadSetCell(const std::string& name);
    // The input states of read input levels: a device with input polarity reads levels, which its
    // polarity word turns into states; the others read states.
    uint32_t InputStates(uint32_t levels);
    CDeviceIdentity& Identity() { return m_identity; }
    CUnitConversion& Units() { return m_units; }
    CSystemManager& SystemManager() { return m_systemManager; }
    TeskSettings& Settings() { return m_settings; }
    CDeviceDescription& Description() { return m_description; }
    CDescriptionTables& Tables() { return m_tables; }
    CCompileIEC& CompileIec() { return m_compileIec; }
    // The archive description of the loaded device description; null when it has none.
    CArchivio* Archive() const { return m_archive.get(); }
    CMotorCatalogue& Motors() { return m_motors; }
    // The motor selection over the candidates with the catalogue's column description; the chosen
    // indexes inside the candidates, top row first. Only the first 65536 candidates are offered (the
    // selection's indexes are 16 bits wide). `preselected`: the candidate selected at the start, or -1.
    static constexpr size_t kMaxMotorCandidates = 65536;
    std::vector<int> ShowMotorSelection(const std::string& title, bool single, const std::string& selectCaption,
                                        const std::vector<const CXmlNode*>& candidates, int preselected = -1);
    const std::string& SettingsPath() const { return m_settingsPath; }
    void SetSettingsPath(std::string path) { m_settingsPath = std::move(path); }
    bool SaveConfigurationFile(const std::string& path);
    // The firmware-update filter admits this device's codes.
    bool FirmwareUpdateAllowed() const { return m_fwUpdateAllowed; }
    ITeskOwner* Owner() const { return m_owner; }
    bool IsOffline() const { return m_wnd && m_wnd->IsOffline(); }
    int StatusGroup(int index) const { return m_statusGroups[index]; }
    int TuningGroup(int index) const { return m_tuningGroups[index]; }
    int IoListGroup() const { return m_ioGroup; }
    int GroupCapacity() const { return m_groupCapacity; }

    int m_deviceKind = 0;
    uint8_t m_busType = 6;
    int32_t m_hardwareCode = 0, m_softwareCode = 0, m_softwareVersion = 0;
    int32_t m_hardwareRevision = -3;
    // A firmware was just downloaded: the next connection takes the same channel without asking,
    // shows no notice about that firmware and checks the ESI memory (it clears the mark).
    bool m_firmwareJustUpdated = false;
    int32_t m_brandCode = kOwnBrandCode;
    uint16_t m_build = 0;
    uint16_t m_revisionFlag = 1;
    uint8_t m_analogInputType = 0;
    int32_t m_systemDigit = -1, m_encoderResolutionIndex = -1, m_optionDigit = -1;
    std::string m_orderCode, m_configurationFilePath, m_descriptionText, m_userDriveName;
    std::string m_motorClass = "stepper";
    // The description's `Class` text as it stands ("" when it names none).
    std::string m_descriptionClass;
    std::string m_modeCellName = "ModeOfOperationDisplay";
    std::string m_inputCellName = "PhisicalDigitalInputStatus";
    bool m_plainInputCell = false;
    std::string m_statusWordCellName = "statusword";
    std::string m_dynamicAlarmCell = "DriveDynamicAlarm";
    std::string m_deviceTitle;
    std::string m_programDebugFile;
    // Flags the description and the identification give.
    bool m_family236 = false, m_family178 = false, m_standAlone = false, m_linearMotor = false;
    bool m_relativeInertia = false, m_programmable = false, m_programInFlash = false, m_ioFunctions = false;
    bool m_bootOnly = false, m_identified = false, m_userOffline = false, m_supply = false;
    bool m_programmableUnit = false;
    // A program build or download runs on the program page: its commands wait.
    bool m_programBusy = false;
    bool m_hasSystemManager = false;
    // What the oscilloscope memory dialog showed per channel when it closed: 0 channel, 1 memory, 2 both.
    std::array<int16_t, 4> m_oscMemoryLinkModes{};
    // The connection kind of the connection settings: serial port, TCP bridge.
    bool m_serialConnection = false, m_tcpBridgeConnection = false;
    std::atomic<bool> m_silentReconnect{false};
    std::atomic<bool> m_messagesMuted{false};
    bool m_esiCheckRequest = false;
    std::atomic<bool> m_busy{false};
    // Written by a procedure's worker and by the mode notice on the GUI thread.
    std::atomic<int32_t> m_requestedMode{0};
    // What the drive setup sheet keeps pending: 1 nothing, 2 an edit changed a value that must be
    // written with the drive disabled.
    int m_nDisableRequest = 1;
    // Yes with "Don't show this message again" to a function generator's start question: later starts
    // of this program ask no more (never stored, so a restarted program asks again).
    std::atomic<bool> m_stimulusConsent{false};
    // The hardware whose input 6 is the drive's hardware enable (its own row, never written online).
    bool In6IsHardwareEnable() const;
    int m_accessLevel = 0;
    // The value that `UnlockDevice` writes to "enabling_key": the key of the chosen access level.
    uint32_t m_accessWord = 0;
    // The description's client `Data` element (not owned; null until a description is loaded).
    CXmlNode* m_dataElement = nullptr;

    // ---- parameters files (TeskParamsFile.cpp)
    static constexpr int kParamsFileNotCreated = 4097, kParamsFileNothingSelected = 4112;
    static constexpr int kParamsFileCancelled = 4117;
    static constexpr int kParamsBlockSize = 25;
    struct ParamsSlot {
        std::string name, title;
        int mark = 0;
        uint32_t size = 0;  // declared size
        uint8_t signMode = 0;
        std::vector<uint8_t> buffer;
        int status = 0;
        uint32_t returned = 0;
        std::string valueText;  // writes only
    };
    int ExportParametersFile(platform::WindowHandle parent, const char* path, bool save, bool showProgress,
                             bool noReport);
    int ExportParametersDialog(platform::WindowHandle parent, bool save);
    std::string ReadParametersForExport(std::vector<ParamsSlot>& slots, CXmlNode* info, CXmlNode* parameters,
                                        std::vector<std::string>& errors, std::vector<std::string>& warnings);
    int ImportParametersFile(platform::WindowHandle parent, const char* path, bool importMode, bool download);
    std::string WriteParameterBlock(std::vector<ParamsSlot>& slots, std::vector<std::string>& errorLines);
    std::string FormatCommErrorCode(uint32_t code) const;
    // The restore mark that places an item in the file (negative: not in it).
    int EffectiveRestoreMark(const _CELLITEM& item) const;
    // Parameters changed since the file was last written.
    std::atomic<bool> m_parametersModified{false};
    std::string m_lastParamsFolder;
    // The bridge wizard's choices, kept in the configuration file.
    bool m_wizShowBus = true;
    bool m_wizAutoScan = false;
    // Options' "Don't display file version error message", inverted: a choice of this run only.
    bool m_showFileVersionErrors = true;
    // The file's creator and clock (the application's, or a test's).
    std::string m_paramsFileBy = "Solvane DE Rodar";
    uint32_t m_paramsFileRev = 0;
    std::function<std::tm()> m_paramsFileClock;

    // After parameters were written: keep them in permanent memory (online) or in a file (offline).
    void AskSaveParameters(platform::WindowHandle parent, bool* modified);

    // ---- firmware download (TeskFirmware.cpp)
    // Reads the file into the core's firmware container (progress to `notify`); 0 when started or
    // already prepared.
    int PrepareFirmware(const std::string& file, platform::WindowHandle notify, bool unlock);
    // Giving up frees the prepared image (-50 while a download runs); otherwise starts the download:
    // 0, 3 "firmware missing" (with the container's refusal), -50 or -43.
    int StartFirmwareDownload(bool giveUp, uint32_t restartWaitMs);
    int FreeFirmwareImage();
    // Stops a running firmware download.
    void AbortFirmwareDownload();

    // ---- firmware-update check (TeskUpdateCheck.cpp)
    // An entry of the dictionary list that may offer an update, taken when the check starts.
    struct UpdateCandidate {
        CIdentity identity;
        std::string firmwareFile;
    };
    // Starts the check unless one runs; it reports through the owner's UpdateCheckResult.
    void StartFirmwareUpdateCheck(uint32_t mode, platform::WindowHandle notify);
    bool UpdateCheckRunning() const { return m_updateCheckRunning.load(); }
    // The firmware file of the last check's newest offer; empty when it offered none.
    std::string UpdateCheckCandidate() const;
    // The dictionary folders the device object searches.
    const CXmlPackageList& PackageList() const { return Packages(); }
    bool FindCompatibleDictionaries(uint32_t hw, uint32_t sw, const CNodeCompInfo& component, CXmlDocument* out);
    bool FindDictionaryVersions(uint32_t hw, uint32_t sw, const CNodeCompInfo& component, CNodeCompProd* product,
                                std::string* file);

    // ---- the archive's view of the drive and of the index
    ArchiveDeviceRecord ReadArchiveRecord() override;
    bool FindBestBoot(uint32_t hardwareCode, uint32_t bootCode, const CNodeCompInfo& record,
                      ArchiveBootFile& found) override;
    ArchiveBootSearch FindSameBoot(uint32_t hardwareCode, uint32_t bootCode, uint32_t bootVersion,
                                   const CNodeCompInfo& record, ArchiveBootFile& found) override;
    std::vector<ArchiveBootFile> FindCompatibleBoots(uint32_t hardwareCode, uint32_t bootCode,
                                                     const CNodeCompInfo& record) override;
    std::string ArchiveConfigurationFile() const override { return m_configurationFilePath; }
    int ExportParametersFile(const std::string& path) override;
    std::string ProgramsFolder() const override { return m_settings.programsPath; }
    std::string ChooseArchiveFile(bool save, const std::string& title, const std::string& filter) override;

    // ---- what the communication window reports (through the device object's window owner)
    void RebuildUnitConversion();
    void ModeOfOperationNotified(const CParamDw& cell);
    void MotorTypeNotified(uint32_t motorType);
    void ConnectionLostNotice();

    // ---- drive operations: the power stage through CiA 402, the mode of operation, permanent memory
    static constexpr int kCellMissing = -303;
    static constexpr int kDriveNotBack = -304;
    // The program-memory unlock value of the device protocol.
    static constexpr uint32_t kProgramUnlockKey = 0x4B1D0A55u;
    static constexpr uint32_t kProgramSaveTimeoutMs = 5000;
    static constexpr uint32_t kCia402WaitMs = 3000, kDisableWatchMs = 3000;
    static constexpr uint32_t kModeWaitMs = 3000, kModePollMs = 300;
    static constexpr uint32_t kEepromFirstWaitMs = 200, kEepromPollMs = 100, kEepromWaitMs = 5000;
    static constexpr uint32_t kRestartWaitMs = 2000, kRestartPollMs = 100, kRestartBackMs = 4500;
    static constexpr uint32_t kSystemCommandTimeoutMs = 5000;
    static constexpr int8_t kProcedureMode = -127;
    // The standard error report: the details, and the details as text when `text` is empty.
    void ShowErrorMessage(platform::WindowHandle parent, const std::string& text, int kind,
                          const char* defaultDetails = "", const std::string& caption = "ShowMessage");
    bool IsProcedureMode(platform::WindowHandle parent);
    void ReportWriteError(platform::WindowHandle parent, int check, const std::string& text, int kind);
    bool IsHardwareEnableOn();
    int WaitCia402State(int state);
    // A procedure that enables the drive holds its CMotionScope from before this call, so that every
    // path out of it disables the drive again; the status panel's own enable is no procedure.
    int EnableOperation();
    int DisableOperation();
    // Controlword 0 at once, without waiting for the drive to follow: for a Disable button, whose
    // window must not wait on the drive. 0 when written, 3 offline.
    int RequestDisable();
    int ConfirmDisable(platform::WindowHandle parent, bool momentary, bool noQuestion);
    int SetModeOfOperation(platform::WindowHandle parent, int8_t mode, bool quiet);
    int SaveModeOfOperation(platform::WindowHandle parent);
    int RestoreModeOfOperation();
    int SaveProgramToEeprom();
    void SaveParametersToEeprom(platform::WindowHandle parent);
    int RestoreDefaultParameters(platform::WindowHandle parent);
    bool ModeSaved() const { return m_modeSaved.load(); }
    void ClearModeSaved() { m_modeSaved = false; }
    int8_t SavedMode() const { return m_savedMode.load(); }
    // The frame's command states: an entry per command id, true when the command is enabled.
    void SetCommandState(uint32_t command, bool enabled);
    const std::map<int, bool>& CommandStates() const { return m_commandEnabled; }
    // The polled status word changed: the command map follows the drive's state.
    void StatusWordNotified();

    // ---- requests of the host program (TeskHostCommand.cpp); called on the link's listener thread
    static constexpr int kHostRequestVersion = 1;
    // The link's request callback: `context` is the device object.
    static void OnHostCommand(void* context, long code, const std::string& payload, std::string* reply);
    void OnHostCommand(long code, std::string* reply);
    // The host's configuration document, which pages edit while code 22 serialises it: both hold the lock.
    std::recursive_mutex& HostConfigurationLock() { return m_hostLink.DocumentLock(); }
    CXmlDocument& HostConfiguration() { return m_hostLink.PageConfigLocked(); }
    // The page-editing flag (set during edit mode) and the host data changed flag, which the host link
    // reports (with its own parameters-file-changed flag).
    std::atomic<bool> m_pageEditing{false}, m_hostDataChanged{false};
    // The host link: its documents and flags, and the channel the frame opens at start-up.
    device::CCommCOITesk& HostLink() { return m_hostLink; }
    // Connects again in the other hosted mode (online: the host's node on the bus; else offline).
    void SwitchHostMode(bool online);

    // ---- edit values and procedures (TeskProcedures.cpp)
    static constexpr uint32_t kTuningStopWaitMs = 10000, kTuningStopPollMs = 500;
    static constexpr uint32_t kPlcStopWaitMs = 2000, kPlcStopPollMs = 300;
    static constexpr uint32_t kEsiUpdateCommand = 5400;
    // Unlock values of "enabling_key" by access level (1 integrator, 2 factory).
    static constexpr uint32_t kIntegratorUnlockKey = 0x1A7E6A01u, kFactoryUnlockKey = 0x1A7E6A02u;
    // The supply family's test-enabling value of `TestEnablingKey`: parameter writes only while it holds it.
    static constexpr uint32_t kSupplyTestEnablingKey = 0x5E7A11C3u;
    int WriteEditValue(int quantity, platform::WindowHandle parent, const char* cell, const std::string& text);
    void AddEditValueWrite(int quantity, const char* cell, const std::string& text, CParamDw* target, int* itemResult);
    void AddScaledEditValueWrite(int* itemResult, const char* cell, const std::string& text, CParamDw* target,
                                 const char* divMultType, int divMult);
    int WriteScaledEditValue(platform::WindowHandle parent, int check, const char* cell, const std::string& text,
                             CParamDw* target, const char* divMultType, int divMult);
    // The scaled integer of an edit's text; false (nothing to write) for a zero DivMult or a
    // non-finite number.
    static bool ScaledEditValue(const std::string& text, const char* divMultType, int divMult, int32_t* out);
    bool StopTuningProcedure(platform::WindowHandle parent);
    // The PLC program stopped ("vm_StatusRunStop" 0) within kPlcStopWaitMs of the stop command, the
    // waits on `clock`; which step failed otherwise.
    enum class PlcStop { Stopped, ReadFailed, WriteFailed, StillRunning };
    PlcStop StopPlc(platform::Clock& clock);
    bool StopPlc();
    // The auto-tune questions answered "Yes, don't show again" in this run of the program: only
    // together with the settings' DontDisplayAutotune / DontDisplayExtAutotune, which a settings file
    // alone never turns into consent.
    std::atomic<bool> m_autotuneConsent{false}, m_extAutotuneConsent{false};
    std::string UnlockDevice();
    // The AVR access level (0 user, 1 integrator, 2 factory) and its key, applied at once: empty on
    // success (the title follows), else the unlock's text with the old level back.
    std::string SetAccessLevel(int level);
    static uint32_t AccessLevelKey(int level);
    // The cached AVR status is one of the idle states (0, 10, 20, 30).
    bool IsAvrIdle() const;
    // A message box with the text, the system's message for the calling thread's last error and the
    // suffix; titled "Error" when no title is given.
    static void ShowLastSystemError(platform::WindowHandle parent, const char* text, const char* suffix,
                                    const char* title = nullptr);
    // What `Thread_TuningRegulatorCommandStop` shares with its page: the page's waiting and
    // keep-waiting flags and its window, which gets WM_USER+9 when the procedure is over: wParam 0
    // when the drive ended it, wParam 1 (no verdict) when the wait ran out or the command could not
    // be read, after the safe end. Set before the thread starts: the procedure's name for the
    // message, the clock of the waits, and the procedure's scope, ended on those failures (without
    // one the watcher disables the drive itself). `failure` and `detail` are written before
    // `waiting` clears.
    struct TuningStopWatch {
        std::atomic<bool> waiting{false}, keepWaiting{true};
        platform::WindowHandle page;
        std::jthread thread;
        std::string procedure;
        platform::Clock* clock = nullptr;
        std::shared_ptr<CMotionScope> scope;
        std::string failure, detail;
    };
    static constexpr platform::UINT kTuningEndMessage = platform::WM_USER + 9;
    static constexpr platform::WPARAM kTuningEndNoVerdict = 1;
    static constexpr const char* kTuningStopTimeOut = "Time out waiting for the end of %s; the drive has been disabled";
    static constexpr const char* kTuningStopNotDisabled = "The drive could not be disabled: %s";
    static constexpr const char* kTuningStopReadError =
        "TuningRegulatorCommand read error (Thread_TuningRegulatorCommandStop)";
    void StartTuningStopWatch(TuningStopWatch& watch);
    void Thread_TuningRegulatorCommandStop(TuningStopWatch& watch, std::stop_token stop);

    // ---- the one procedure that enables the drive or moves the motor (MotionScope.cpp)
    static constexpr int kEndFailed = -305;
    // How long a path that ends the procedure waits for an end already running elsewhere.
    static constexpr uint32_t kProcedureEndWaitMs = 30000;
    bool ProcedureRunning() const;
    // Ends the running procedure, if any, and waits for its end (the lost link, a disconnection, the
    // device object's own end).
    void EndProcedure(MotionEnd reason);
    // The end's first failure, kept as the device object's error text.
    void SetEndError(const std::string& text);

private:
    int EnableFromFault();
    // After a failed enable step: controlword 0, the step's failure kept as the last error with the
    // outcome of the disable added; returns `code`.
    int AbandonEnable(int code);
    int CachedCia402State() const;
    bool WaitModeDisplay(int8_t mode);
    // The current channel's reply time-out; `restore`: back to the connection's own.
    void SetReplyTimeout(uint32_t timeoutMs, bool restore);
    std::atomic<bool> m_modeSaved{false};
    std::atomic<int8_t> m_savedMode{0};
    std::map<int, bool> m_commandEnabled;
    // What the map was last computed from (CommandStateInputs).
    int m_commandInputs = -1;
    int CommandStateInputs() const;

private:
    friend class CMotionScope;
    void ReleaseProcedure(CMotionScope* scope);
    mutable std::mutex m_procedureLock;
    std::condition_variable m_procedureDone;
    std::weak_ptr<CMotionScope> m_procedure;
    CMotionScope* m_procedureRaw = nullptr;  // valid while m_procedureActive
    bool m_procedureActive = false;

private:
    class WindowOwner;
    int FinishLocked(int result);
    int DomainResult(int coreResult, const char* format, const char* cell);
    int CreateCyclicGroup(uint32_t periodMs, const std::vector<std::pair<std::string, uint32_t>>& cells);
    void DestroyGroup(int* group);
    void StartWatchThread();
    void WatchAndDataThread();
    bool WaitState(const std::atomic<uint32_t>& state, uint32_t wanted, uint32_t waitMs) const;
    void FirstReads();
    bool LinkStillUp();
    int GoOffline();
    std::string TitleNamePart() const;
    SettingsContext MakeSettingsContext();
    std::string VersionPart() const;

    ITeskOwner* m_owner;
    CXmlPackageList* m_packages;
    std::unique_ptr<WindowOwner> m_windowOwner;
    mutable std::recursive_mutex m_lock;
    std::string m_lastErrorText;
    std::atomic<int> m_lastErrorCode{0};
    std::unique_ptr<CTesksWnd> m_wnd;
    CVMComm m_vm;
    CDeviceIdentity m_identity;
    std::unique_ptr<CParametri> m_parameters;
    CUnitConversion m_units;
    CSystemManager m_systemManager;
    CDeviceDescription m_description;
    CDescriptionTables m_tables;
    // The PLC build runner, fed with the description's build script at each connection.
    CCompileIEC m_compileIec;
    std::unique_ptr<CArchivio> m_archive;
    CMotorCatalogue m_motors;
    bool m_motorCandidatesCutLogged = false;
    TeskSettings m_settings;
    std::string m_settingsPath;
    bool m_fwUpdateAllowed = false;
    std::string m_kindSettingsError;

    // Watch-and-data thread: the run flag and the machines' words, shared with the thread.
    std::thread m_watchThread;
    mutable std::mutex m_watchListMutex;
    std::shared_ptr<CWatchVarActive> m_activeWatchList;
    CDBI m_dbi;
    std::vector<uint8_t> m_watchAnswer;  // the watch step's answer buffer (the thread's own)
    void WatchStepVm(CWatchVarActive& list, uint32_t maxMessage);
    void WatchStepCells(CWatchVarActive& list);
    std::atomic<bool> m_watchThreadAlive{false};
    std::atomic<uint32_t> m_watchRun{0};
    std::atomic<uint32_t> m_oscState{0}, m_watchState{0};
    std::atomic<uint32_t> m_oscCommand{0}, m_watchCommand{0};
    std::atomic<uint32_t> m_savedOsc{0}, m_savedWatch{0};
    osc_vars m_oscVars;
    std::unique_ptr<COscAcquisition> m_oscAcquisition;
    // Wakes the thread for a command or a stop, and a waiter when the thread took a state or ended.
    mutable std::mutex m_watchSignalMutex;
    mutable std::condition_variable m_watchSignal;
    void SignalWatchThread() const;

    // Background pause: nested brackets from any thread; only the outermost saves and restores.
    mutable std::mutex m_pauseMutex;
    int m_pauseDepth = 0;
    // StopPolling found a pause open: the next start resumes what it paused.
    bool m_pauseOpenAtStop = false;

    int m_statusGroups[3] = {-1, -1, -1};
    int m_tuningGroups[2] = {-1, -1};
    int m_ioGroup = -1;
    uint32_t m_tuningUsers = 0, m_ioUsers = 0;
    int m_groupCapacity = kInitialGroupCapacity;
    std::atomic<bool> m_firstModeNotice{false};
    std::atomic<uint8_t> m_cyclicSuspended{0};
    // The values the one-shot group writes for the edit forms, until it is executed or cleared.
    std::deque<uint32_t> m_editWriteValues;
    // The lost-link dialog is up: further notices are ignored until it ends.
    std::atomic<bool> m_inConnectionLost{false};

    // The firmware-update check; near the end, so that it is joined before the members above go.
    const CXmlPackageList& Packages() const;
    void ThreadCheckFirmwareUpdates(std::stop_token stop, CDeviceIdentity& identity, const CIdentity& running,
                                    std::string message, const std::vector<UpdateCandidate>& candidates);
    uint32_t m_updateCheckMode = 0;
    platform::WindowHandle m_updateCheckNotify{};
    std::atomic<bool> m_updateCheckRunning{false};
    mutable std::mutex m_updateCandidateMutex;
    std::string m_updateCandidateFile;
    std::jthread m_updateCheck;

    // The host link's listener calls into the device object: it goes first of all.
    device::CCommCOITesk m_hostLink{this};
};

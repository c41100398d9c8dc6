#pragma once
// `CdlgProgram`: the "Program" page. It holds the Structured Text editor and the status panel, owns
// the output window of builds and downloads and the watch tabs (both tabs of the frame's output bar,
// reached through `IProgramPageHost`), and carries out the program, edit and watch commands. Builds
// run on a worker thread (their texts reach the output window on the GUI thread); a download runs
// from the transfer's progress messages and a timer, never from sleeps.
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/firmware/ProgramDownload.h"
#include "plc/ProgramIdentity.h"
#include "ui/Dialog.h"
#include "widgets/EditOutput.h"

class CTesk;
class CStEditor;
class CWatchVar;
class CDlgProgramStatus;
class IProgramPageHost;
class QLabel;

class CdlgProgram : public ui::Dialog, public IProgramDownloadHost {
    Q_OBJECT
public:
    // Commands of the program, edit and watch menus.
    enum Command : int {
        kNew = 0x8014,
        kOpen = 0x8029,
        kSave = 0x802A,
        kSaveAs = 0x8015,
        kCompile = 0x8022,
        kDownload = 0x8023,
        kDownloadBinary = 0x8038,
        kProperties = 0x800B,
        kDriveProgramInfo = 0x802B,
        kNewWatch = 0x8009,
        kDeleteWatch = 0x800A,
        kRenameWatch = 0x800C,
        kDeleteAllWatch = 0x8058,
        kSaveVariables = 0x8039,
        kSaveVariablesAs = 0x8007,
        kLoadVariables = 0x803A,
        kUndo = 0x802F,
        kRedo = 0x8030,
        kCut = 0x802C,
        kCopy = 0x802D,
        kPaste = 0x802E,
        kSelectAll = 0x8017,
        kFind = 0x8031,
        kReplace = 0x8032,
        kToggleBookmark = 0x8018,
        kNextBookmark = 0x8019,
        kPreviousBookmark = 0x801A,
        kFirstBookmark = 0x801B,
        kLastBookmark = 0x801C,
        kClearBookmarks = 0x801D,
        kGoTo = 0x801E,
    };
    static constexpr platform::UINT kHighlightLineMessage = 0x0400 + 11;
    static constexpr platform::UINT kReadIdentityMessage = 0x0400 + 164;
    static constexpr platform::UINT kReloadQuestionMessage = 0x0400 + 300;
    static constexpr uintptr_t kStatusTimer = 1235;
    static constexpr uint32_t kStatusMs = 400;
    static constexpr uintptr_t kDownloadTimer = 1236;
    static constexpr uint32_t kDownloadTickMs = 100;
    static constexpr int kOutputId = 501;
    static constexpr int kWatchIdBase = 4351;
    static constexpr uint32_t kWatchPauseMs = 3000;
    static constexpr size_t kMaxProgramName = 32;
    static constexpr const char* kDefaultWatchFile = "$default.watch";
    // Shown at the first show over the bridge library when the drive's firmware misses program features.
    static constexpr const char* kBridgeFirmwareWarning =
        "With this firmware version the IEC program feautures are not fully supported by Tavrix. Following issues "
        "are known:\r\n\r\n- downloading IEC program cause a connection failure (reconnection is needed)\r\n\r\n- "
        "%M variables are not supported in Watch window\r\n\r\nPlease update the drive firmware to version 23 or "
        "higher.";
    static constexpr const char* kBridgeFirmwareCaption = "Tavrix";

    CdlgProgram(CTesk& device, IProgramPageHost& host, QWidget* parent = nullptr);
    ~CdlgProgram() override;

    // True when the command is the page's; it is then carried out.
    bool OnPageCommand(int id);
    static bool IsPageCommand(int id);
    // The frame closes the page: unsaved changes are offered for saving first.
    void OfferSave();
    // Ends the build, the timers and the tabs while the device object is still there; the page then
    // does nothing more (the frame calls it before it deletes the device object).
    void Shutdown();

    // ---- files
    void NewProgram();
    // Without a path the open-file dialog asks. False when nothing was opened.
    bool Open(const std::string& path = {});
    // The open command: the watch tabs saved, the file opened, the new folder's watch file offered.
    void OnOpen();
    bool Save();
    bool SaveAs();
    bool Modified() const;
    const std::string& FilePath() const { return m_filePath; }
    const std::string& BinaryPath() const { return m_binaryPath; }
    // Checks the file's time as the page gets the focus; a change asks whether to reload.
    void CheckModifiedOutside();

    // ---- build and download
    void OnCompile();
    // Builds on a worker; `then` gets the result on the GUI thread (-1 without a file). False when no
    // build started.
    bool Compile(std::function<void(int)> then = {});
    bool BuildRunning() const { return m_building.load(); }
    int LastBuildResult() const { return m_lastBuild; }
    void Download();
    void OnDownloadBinary();
    bool DownloadBusy() const { return m_download && m_download->Busy(); }
    // The clock of the download's waits (the system's by default); not while a download runs.
    void SetClock(platform::Clock& clock);

    // ---- identity and debug information
    void ReadProgramInfo();
    // The VM channel of a new connection: every watch tab's list takes its byte order, alignment and
    // message size.
    void SetVmFacts(bool bigEndian, uint32_t maxMessageSize, uint32_t identification);
    bool CheckDbiMatch(bool quiet);
    std::string FindMatchingDbi(const std::string& pattern) const;
    void AutoLoadDbi();
    void CopyDownloadedDbi();
    bool EnsureDbi(bool quiet);
    void ReloadWatches();
    bool WriteProgramInfo();
    void ApplyProgramInfo();
    void StopPolling();
    void OnProperties();
    void OnDriveProgramInfo();
    const DriveProgramIdentity& DriveIdentity() const { return m_identity; }

    // ---- watch tabs
    int AddWatchTab(const std::string& name, size_t position);
    void OnNewWatch();
    void OnDeleteWatch();
    void OnRenameWatch();
    bool DeleteAllWatch();
    void OnDeleteAllWatch();
    // Writes the tabs to the file (no tab deletes it); false with a message on failure.
    bool SaveWatchTabs(const std::string& path);
    void OnSaveVariablesAs();
    void OnLoadVariables();
    // Applies a watch file; `silent`: no questions. False when it did not load.
    bool LoadWatchTabs(const std::string& path, bool silent);
    std::string DefaultWatchFile() const;
    const std::vector<CWatchVar*>& WatchTabs() const { return m_watches; }
    CWatchVar* ShownWatch() const;
    void ShowWatch(size_t index);

    CStEditor& Editor() const { return *m_editor; }
    widgets::CEditOutput* Output() const { return m_output; }
    CDlgProgramStatus& StatusPanel() const { return *m_status; }

    // ---- IProgramDownloadHost
    void AppendOutput(const std::string& line) override;
    void ShowProgramOutput() override;
    void DownloadEnded() override;

protected:
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    ui::LRESULT OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FirstShow();
    bool LoadFile(const std::string& path, bool reload);
    bool WriteFile(const std::string& path);
    void UpdateMarker();
    void RefreshStatus();
    void SetProgramFolderOf(const std::string& path);
    std::string ProgramFolder() const;
    void ContinueDownload(bool checkTimes);
    void StartDownload();
    void SetBuildCommands(bool enabled);
    void JoinBuild();
    uint64_t FileTimeOf(const std::string& path) const;
    int IndexOfWatch(const std::string& name) const;
    void RemoveWatchAt(size_t index);
    void SaveEditorSettings();
    void LoadEditorSettings();

    CTesk& m_device;
    IProgramPageHost& m_host;
    CStEditor* m_editor = nullptr;
    CDlgProgramStatus* m_status = nullptr;
    QLabel* m_notProgrammable = nullptr;
    QPointer<widgets::CEditOutput> m_output;
    std::vector<CWatchVar*> m_watches;
    std::string m_filePath, m_binaryPath;
    uint64_t m_fileTime = 0;
    bool m_latin1 = false;  // the file was not UTF-8: it is written back as it came
    bool m_reloadPending = false;
    bool m_firstShow = true;
    bool m_shown = false;
    bool m_closed = false;
    bool m_statusBusy = false, m_statusStop = false;
    DriveProgramIdentity m_identity;
    std::unique_ptr<CProgramDownload> m_download;
    std::thread m_buildThread;
    std::atomic<bool> m_building{false};
    int m_lastBuild = 0;
};

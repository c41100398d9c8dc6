#pragma once
// `CdlgDownloadFirmware` "Download Firmware": the device's identity, the index's firmware and boot
// files for its hardware (newest first, grey when the device refuses them, blue for boot files and
// pre-releases), the checks and questions before a download, and the progress of the communication
// core's preparation and download threads. Ends with 0 after a completed download, -304 after a
// failed one, or a preparation or start failure's code.
#include <functional>
#include <memory>
#include <string>

#include "device/firmware/FirmwareCandidates.h"
#include "ui/Dialog.h"

class CTesk;
class QTreeWidget;

namespace plcui {

// What the dialog takes from the shell.
struct DownloadFirmwareHooks {
    bool extendedMode = false;  // the expert option: skips the old-firmware question
    std::function<void(const std::string& topic)> openHelp;
    // The file to select when the list is first filled (the update check's offer); empty: none.
    std::string preselectFile;
};

class CdlgDownloadFirmware : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 222;
    enum : int {
        IDC_SOFTWARE = 506,
        IDC_BOOT_TEXT = 1306,
        IDC_HARDWARE = 1308,
        IDC_LIST = 503,
        IDC_PROGRESS = 511,
        IDC_STATUS = 512,
        IDC_FILTER_BOOT = 518,
        IDC_FILTER_NONOFFICIAL = 1305,
        IDC_FILTER_INCOMPATIBLE = 1307,
        IDC_DOWNLOAD = 663,
        IDC_DETAILS = 1341,
        IDC_SYSINFO = 1309,
        IDC_HELP = 1672,
    };
    static constexpr platform::UINT WM_LOAD_IDENTITY = platform::WM_USER + 2;
    static constexpr platform::UINT WM_IDENTITY_TEXTS = platform::WM_USER + 0x9C;
    // The result of a transfer that failed.
    static constexpr int kTransferFailed = -304;
    // The boot loader restarts the firmware after the transfer; the AVR's restarts sooner.
    static constexpr uint32_t kRestartWaitMs = 1500, kAvrRestartWaitMs = 100;
    // Product code of a firmware family whose versions below 14 lack features.
    static constexpr int kLimitedFamilyCode = 2111;
    static constexpr int kLimitedLastVersion = 13;

    CdlgDownloadFirmware(CTesk& tesk, DownloadFirmwareHooks hooks, QWidget* parent = nullptr);
    ~CdlgDownloadFirmware() override;

    const CFirmwareCandidates& Candidates() const { return candidates_; }
    QTreeWidget* List() const { return list_; }
    // The candidate of a list row (-1 for none).
    int CandidateOfRow(int row) const;
    bool Downloading() const { return downloading_; }
    bool Transferring() const { return transferring_; }
    // The dialog of "Details..." before it runs (tests look at it through the modal hook).
    static std::string HelpTopic(const CTesk& tesk);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnShowWindow(bool show) override;
    void OnCancel() override;
    void HandleClose() override;
    bool OnHelpInfo() override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void BuildCandidates();
    void FillList();
    void RefreshIdentityTexts();
    const CDownFwDetail* Selected() const;
    void OnDownload();
    bool DriveDisabledOrAgreed();
    void OnProgress(int code, long value);
    void OnPrepared();
    void SetTransferControls(bool transferring);
    void EndAfterFailure(int result);

    CTesk& tesk_;
    DownloadFirmwareHooks hooks_;
    CFirmwareCandidates candidates_;
    std::unique_ptr<CDeviceIdentity> identity_;
    QTreeWidget* list_ = nullptr;
    std::string downloadName_;
    bool built_ = false;
    bool shown_ = false;
    // A download runs (the button reads "Abort"); the controls are locked from the preparation on.
    bool downloading_ = false;
    bool transferring_ = false;
    bool pollingPaused_ = false;
};

}  // namespace plcui

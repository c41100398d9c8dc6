#pragma once
// The connection dialogs. `CdlgConnectDrive` ("Device connection") fills the communication window's
// connection record from the user's choice of channel; `CDlgConnectOnline` ("New connection") asks
// whether to return online to the same node after a lost link.
#include <functional>
#include <string>
#include <vector>

#include "comm/Main.h"
#include "comm/TesksWnd.h"
#include "ui/Dialog.h"
#include "widgets/FileChooser.h"

class CTesk;

namespace app {

// The shell's dialogs choose files through the shared chooser.
using widgets::ChooseFileToOpen;
using widgets::FileOpenChooser;
using widgets::FileOpenRequest;
using widgets::SetFileOpenChooser;

class CdlgConnectDrive : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 203;
    // Results besides IDOK: the TCP bridge's "Select..." and the end of the program.
    static constexpr int kResultSelectBridgeNode = -1;
    static constexpr int kResultEndProgram = 8;
    enum : int {
        IDC_CONNECTION = 1001,
        IDC_BAUD_LABEL,
        IDC_BAUD,
        IDC_BAUD_UNIT,
        IDC_PCTIMEOUT_LABEL,
        IDC_PCTIMEOUT,
        IDC_PCTIMEOUT_UNIT,
        IDC_NODE_LABEL,
        IDC_NODE,
        IDC_ADDRESS_LABEL,
        IDC_ADDRESS,
        IDC_SUBNET_TYPE_LABEL,
        IDC_SUBNET_TYPE,
        IDC_SUBNET_ID_LABEL,
        IDC_SUBNET_ID,
        IDC_BC_TIMEOUT_LABEL,
        IDC_BC_TIMEOUT,
        IDC_BC_TIMEOUT_UNIT,
        IDC_SELECT_NODE,
        IDC_DEVICE_LABEL,
        IDC_DEVICE,
        IDC_SELECT_DEVICE,
        IDC_OR,
        IDC_FILE_LABEL,
        IDC_FILE,
        IDC_SELECT_FILE,
        IDC_WARNING,
        IDC_CONNECTION_LABEL,
        IDC_ADDITIONAL_FIRMWARES,
        IDC_SELECT_XML,
        IDC_HELP_BUTTON,
    };
    static constexpr uint16_t kUiOffline = 0, kUiSerial = 1, kUiBridgeLibrary = 4, kUiTcpBridge = 5;
    // Item data of the entry that offers to install the bridge library.
    static constexpr intptr_t kInstallEntry = 4;

    // `comm` and `device` may be null (no parameters-file identity kept, no configuration path).
    CdlgConnectDrive(CTesksWnd* comm, const std::vector<_CHANNELINFO>* channels, _CONNECTIONINFO* record, CTesk* device,
                     QWidget* parent = nullptr);

    // What "Select device..." runs: true on OK, with the chosen description's fields filled (an empty
    // `hardware` and `description` mean OK without a chosen file). The configuration-file dialog by default.
    struct DeviceChoice {
        bool chosen = false;
        uint32_t software = 0, hardware = 0, softwareVersion = 0, build = 0;
        CIdentity firmware;
        std::string description;
    };
    std::function<bool(DeviceChoice*)> selectDevice;
    // Opens a help topic ("File.chm::/page.html"); the program's help by default.
    std::function<void(const std::string&)> showHelp;
    // Runs the installed-modules dialog ("Select xml..."); the firmware paths dialog by default.
    std::function<void()> selectModules;
    // Runs the user-firmware dialog; null: not available yet.
    std::function<void()> additionalFirmwares;
    // Starts the bridge library's installer; true when it started.
    std::function<bool(const std::string&)> startInstaller;
    // A port name typed into the list that it does not hold: true when it joined the channels the
    // dialog shows (a terminal device becomes a serial port); the communication window's by default.
    std::function<bool(const std::string&)> addPort;
    bool extendedMode = false;
    bool hosted = false;    // the configurator runs hosted (the dialog offers to return offline)
    std::string hostTitle;  // hosted: the node title the host program gave
    // Hosted, Close → No → "Would you like to return offline into %s ?" → Yes: this runs and the
    // dialog ends cancelled (the frame returns to hosted offline mode once the connection gave up).
    std::function<void()> returnOffline;
    std::string programFolder;  // where "Extra" lies; empty: the program's folder

    // The help topic for the current list text and the device object's kind.
    std::string HelpTopic() const;
    const std::string& InstallerPath() const { return m_strInstaller; }
    // The kind of the selected entry (offline for the install entry).
    uint16_t SelectedKind() const;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    // F1 opens what "Help" opens.
    bool OnHelpInfo() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnSelectionChange();
    void FillConnections();
    // The list's text was typed: an entry's text selects it, any other is a serial port to be.
    void OnConnectionEdited(const QString& text);
    // Before Connect: a typed port joins the list; false (refused with a message) when it cannot.
    bool TakeTypedPort();
    void ShowKind(uint16_t kind, bool available);
    void UpdateWarning();
    void OnSelectDevice();
    void OnSelectFile();
    void OnSelectNode();
    void Refuse(const char* text);
    // Stores channel index, kind and name of the selection; null when the list is empty.
    const _CHANNELINFO* StoreChannel();
    int SelectedEntry() const;
    static std::string AddressText(uint32_t address);

    CTesksWnd* m_pComm;
    const std::vector<_CHANNELINFO>* m_pChannels;
    _CONNECTIONINFO* m_pRecord;
    CTesk* m_pDevice;
    std::string m_strInstaller;
    std::string m_strIdentity;
};

class CDlgConnectOnline : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 958;
    static constexpr int kResultNewConnection = -1;
    static constexpr int kResultReturnOnline = -2;
    enum : int { IDC_TEXT = 1001, IDC_NEW_CONNECTION, IDC_RETURN_ONLINE };
    explicit CDlgConnectOnline(QWidget* parent = nullptr);

protected:
    bool OnCommand(int id, int notification) override;
};

}  // namespace app

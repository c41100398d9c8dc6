#pragma once
// The communication window: the device object's way to the communication core. It keeps the
// channels offered to the user and the connection settings, runs the connect procedure (dialog or
// connection string), the offline connection from a parameters file, reads and writes single cells
// with retries and user-facing texts, and receives the core's notifications as messages.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/MainApi.h"
#include "comm/TesksWndOwner.h"
#include "model/Identity.h"
#include "platform/Messages.h"

class CBridgeBrask;
class CBridgeCodesys;
class CDeviceIdentity;
class CXmlDocument;
class CXmlNode;
class CXmlPackageList;

inline constexpr platform::UINT kCyclicNotifyMessage = platform::WM_USER + 1;
inline constexpr platform::UINT kCoreNotifyMessage = platform::WM_USER + 2;
inline constexpr platform::UINT kUploadRelayMessage = platform::WM_USER + 4;
inline constexpr platform::UINT kConnectionLostMessage = platform::WM_USER + 150;

// The window's connection settings (settings-file key and default in the comments).
struct _CONNECTIONINFO {
    uint16_t uiKind = 0;
    uint16_t pcTimeoutMs = 1000;  // "PcTimeOut"
    int channelIndex = 0;
    std::string channelName = "COM1";  // "ChannelName"
    std::string paramFileName;         // "ParamFileName"
    std::string driveDescription;      // "DriveDescription"
    uint32_t software = 0;             // "Sw"
    uint32_t hardware = 0;             // "Hw"
    uint32_t softwareVersion = 0;      // "SwVer"
    uint32_t build = 0;                // "Beta"
    CIdentity firmware;                // "pver"
    bool userParamFile = false;        // "UserParamFileName"
    uint32_t bridgeIpAddress = 0;      // "BridgeIPAddress", a.b.c.d with a in the high byte
    uint16_t bridgeBus = 2;            // "BridgeSubnet", 2 = CANopen
    uint16_t bridgeNet = 0;            // "BridgeSubnetId"
    uint16_t bridgeNode = 1;           // "BridgeNodeId"
    uint32_t bcIpAddress = 0;          // "BcIPAddress"
    uint8_t bcBus = 2;                 // "BcSubnet"
    uint8_t bcNet = 1;                 // "BcSubnetId"
    uint16_t bcNode = 1001;            // "BcNodeId"
    uint32_t bcTimeoutMs = 2000;       // "BcTimeout"
    uint32_t baudRate = 57600;         // "PcBaudRate"
    uint8_t fromNode = 1;              // "FromNode"
    uint8_t toNode = 1;                // "ToNode"
    uint8_t nodesToSearch = 1;         // "MaxNodesToSearch"
    uint8_t parity = 2;
    uint8_t stopBits = 0;
    uint8_t byteSize = 8;
    uint8_t flags = kNotifyWrongXml;  // bit 0 "NotifyWrongXml"; bit 1 RTS toggled by the driver

    static constexpr uint8_t kNotifyWrongXml = 0x01;
    static constexpr uint8_t kRtsToggle = 0x02;
};

class CTesksWnd : public platform::MessageTarget {
public:
    // Results of Connect and ConnectOffline.
    enum : int {
        kConnected = 0,
        kRefused = 1,
        kCancelled = 2,
        kNoWindow = 4,
        kNoCore = 5,
        kChannelRefused = 6,
        kConnectFailed = 7,
        kOfflineWithoutDevice = -5,
    };
    // Cyclic notification ids that concern the device object.
    enum : uint32_t {
        kNotifyUnits = 145,
        kNotifyInputs = 146,
        kNotifyMode = 147,
        kNotifyMotorType = 148,
        kNotifyStatus = 149
    };
    static constexpr int kLockRetries = 3;
    static constexpr int kLockRetryPauseMs = 10;

    // On the calling thread's message loop. `packages`: the dictionary folders (the application's
    // list when null).
    explicit CTesksWnd(ITesksWndOwner* owner, CXmlPackageList* packages = nullptr);
    ~CTesksWnd() override;
    CTesksWnd(const CTesksWnd&) = delete;
    CTesksWnd& operator=(const CTesksWnd&) = delete;

    int CreateCore();
    CMainApi* Api() const { return m_api.get(); }
    CMain* Core() const { return m_api ? m_api->Core() : nullptr; }

    void FillChannelList();
    // A terminal device that no port list holds (a pseudo-terminal, a link to one, a port typed by
    // the user) joins the list as a serial port; false when the path is no terminal device.
    bool AddTerminalChannel(const std::string& port);
    const std::vector<_CHANNELINFO>& Channels() const { return m_channels; }
    _CONNECTIONINFO& Connection() { return m_connection; }
    const _CONNECTIONINFO& Connection() const { return m_connection; }

    // True: connect without the dialog; false: refused (see the window error text) or "confirm".
    bool ParseConnectionString(const std::string& text);
    void SetPendingConnectionString(std::string text) { m_pending = std::move(text); }
    const std::string& PendingConnectionString() const { return m_pending; }

    int Connect(uintptr_t ownerValue, CDeviceIdentity* identity, CXmlDocument* deviceXml, bool automatic);
    int ConnectOffline(CDeviceIdentity* identity, uint32_t hardwareCode, const CIdentity* firmware,
                       std::string* parametersFile, uintptr_t ownerValue, CXmlDocument* deviceXml);
    int Disconnect(bool all);
    int ReconnectNode(CDeviceIdentity* identity);

    // Default node, current channel; lock time-outs retried; the cell error text names a failure.
    int ReadCell(const char* name, uint32_t* value);
    int WriteCell(const char* name, uint32_t value);

    int GetVocabularyList(CXmlDocument& document);
    bool StartNodeGuard();
    void LoadSettings(const CXmlNode& connection);
    void SaveSettings(CXmlNode& connection) const;
    // Title and identity text of a parameters file for the connect dialog's file list.
    static void GetParamFileTitle(std::string* title, const std::string& path, CDeviceIdentity* identity,
                                  std::string* identityText);
    // The identity of a parameters file into `identity`; an error text, empty on success. The loaded
    // document is kept for the restore that follows the connection.
    std::string ReadParamsFileIdentity(const std::string& path, CDeviceIdentity* identity);

    // The identity text the connection dialog read from the chosen parameters file (empty: none).
    void SetDialogIdentityText(std::string text) { m_dialogIdentityText = std::move(text); }
    const std::string& DialogIdentityText() const { return m_dialogIdentityText; }
    const std::string& WindowErrorText() const { return m_windowError; }
    const std::string& CellErrorText() const { return m_cellError; }
    std::string TakeCellErrorText() { return std::exchange(m_cellError, {}); }
    int LastCellResult() const { return m_cellResult; }
    bool IsOffline() const { return m_offline.load(); }
    void SetOffline(bool offline) { m_offline = offline; }
    uintptr_t OwnerValue() const { return m_ownerValue; }
    // Where upload progress of the device object's own uploads is forwarded.
    void SetUploadRelay(platform::WindowHandle window, platform::UINT message) {
        m_relayWindow = window;
        m_relayMessage = message;
    }
    // The TCP bridge that the connect dialog's bridge entry opened, while the bridge-node dialog runs.
    CBridgeCodesys* BridgeChannel() const { return m_bridgeChannel; }
    CBridgeBrask* OpenedBridge() const { return m_openedBridge.get(); }
    // The TCP bridge channel of the current node and the bridge connection that carries it, for the
    // bridge's status window; both null unless the current channel is a TCP bridge whose current
    // node is open.
    struct NodeBridge {
        CBridgeCodesys* channel = nullptr;
        std::shared_ptr<CBridgeBrask> bridge;
        int channelIndex = -1;
    };
    NodeBridge CurrentNodeBridge() const;
    // The window that the core's code 3 closes.
    void SetCloseOnNotify(platform::WindowHandle window) { m_closeOnNotify = window; }

    // Dictionary index progress as the core reports it.
    struct IndexProgress {
        bool shown = false;
        uint32_t range = 0;
        uint32_t position = 0;
        std::string title, text;
    };
    const IndexProgress& Progress() const { return m_progress; }

protected:
    // The cell calls below the retries (tests put a layer here that answers lock time-outs).
    virtual int CoreReadCell(const char* name, uint32_t* value);
    virtual int CoreWriteCell(const char* name, uint32_t value);
    platform::LRESULT onMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

private:
    int PrepareConnect(CXmlDocument* deviceXml);
    // The connect dialog chose the TCP bridge: open it at the record's address and let the user pick
    // a node; 0 with the record set for that node, else the dialog again.
    int OpenBridgeAndChooseNode();
    // Re-identifies the connected node after a reset: 0 the same device, -310 another one (with its
    // identity text), -311 a node the table does not hold.
    int CheckNodeChanged(CDeviceIdentity* identity, std::string* identityText);
    int ConfigureChannel();
    // Steps after the node connection: brand, identity text, client check, node selection.
    int TakeIdentityText(const std::string& text, CXmlDocument* deviceXml, bool offline);
    std::string CellText(const char* format, const char* name, int code) const;
    void OnCoreNotify(platform::WPARAM code, platform::LPARAM value);
    void OnCyclicNotify(CParamDw* cell, bool failed);

    ITesksWndOwner* m_owner;
    CXmlPackageList* m_packages;
    std::unique_ptr<CMainApi> m_api;
    std::vector<_CHANNELINFO> m_channels;
    _CONNECTIONINFO m_connection;
    std::string m_pending;
    std::string m_windowError;
    std::string m_cellError;
    int m_cellResult = 0;
    CXmlDocument* m_deviceXml = nullptr;
    std::unique_ptr<CXmlDocument> m_paramsDocument;
    std::string m_dialogIdentityText;  // the identity text the dialog took from a parameters file
    // Read by the device's polling and watch threads while the GUI thread switches it.
    std::atomic<bool> m_offline{false};
    uintptr_t m_ownerValue = 0;
    platform::WindowHandle m_relayWindow;
    platform::UINT m_relayMessage = 0;
    platform::WindowHandle m_closeOnNotify;
    IndexProgress m_progress;
    CBridgeCodesys* m_bridgeChannel = nullptr;
    // Held: the node guard may drop the channel's connections while the node dialog scans.
    std::shared_ptr<CBridgeBrask> m_openedBridge;
};

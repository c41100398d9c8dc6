#pragma once
// "Bridge": the fieldbuses of an opened TCP fieldbus bridge, a node scan of one bus on a worker, the
// identity of each node found, and the choice of the node the connection goes to. "Connect Bridge
// options" edits the two wizard flags.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/Dialog.h"

class CBridgeBrask;
class CBridgeCodesys;
class CBusInfo;
class QProgressBar;
class QTableWidget;

namespace app {

// The application's flags that the bridge dialogs read and the options dialog sets.
struct BridgeWizardFlags {
    bool showBus = true;    // WizShowBus
    bool autoScan = false;  // WizAutoScan
    bool extendedMode = false;
};

struct CBusNodeData {
    std::string name, state, details;
    uint32_t stateColour = 0xFFFFFF;  // COLORREF
    uint32_t vendor = 0;
    uint16_t node = 0;
    uint8_t supported = 0;
};

class CDlgConnectBridgeOpt : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { IDC_SHOW_BUS = 1001, IDC_AUTO_SCAN };
    explicit CDlgConnectBridgeOpt(BridgeWizardFlags& flags, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    BridgeWizardFlags& m_flags;
};

class CDlgConnectBridge : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr unsigned kRowMessage = ui::WM_USER + 0x155;
    static constexpr unsigned kProgressMessage = ui::WM_USER + 0x156;  // wParam range (0: position), lParam
    static constexpr unsigned WM_USER_COMMAND = ui::WM_USER + 0x157;   // a command posted to itself
    enum : int {
        IDC_BUS_LABEL = 1001,
        IDC_BUSES,
        IDC_SEARCH,
        IDC_NODES,
        IDC_DETAIL,
        IDC_TIMEOUT_LABEL,
        IDC_TIMEOUT,
        IDC_TIMEOUT_UNIT,
        IDC_PROGRESS,
        IDC_OPTIONS,
        IDC_DETAILS,
        IDC_RESET_BRIDGE,
        IDC_RESET_BUS,
        IDC_TIMINGS,
    };
    static constexpr int kFirstTimeoutMs = 2000, kMinimumTimeoutMs = 100;
    // A scan step waits this long at most: Cancel and the dialog's end wait for the step.
    static constexpr int kMaximumTimeoutMs = 60000;
    static constexpr uint32_t kGreen = 0x00FF00, kOrange = 0x0080FF, kCyan = 0xFFFF00, kWhite = 0xFFFFFF,
                              kGrey = 0x808080;

    CDlgConnectBridge(CBridgeCodesys& channel, CBridgeBrask& bridge, BridgeWizardFlags& flags,
                      QWidget* parent = nullptr);
    ~CDlgConnectBridge() override;

    // The text and colour of a node state, none for a state that is not listed.
    static bool CanOpenState(uint16_t state, std::string* text, uint32_t* colour);
    static bool EtherCatState(uint16_t state, std::string* text, uint32_t* colour);
    static std::string VendorText(uint32_t vendor);

    QTableWidget* Buses() const { return m_buses; }
    QTableWidget* Nodes() const { return m_nodes; }
    int ScanTimeoutMs() const { return m_nScanTimeout; }
    bool Scanning() const { return m_scanRunning.load(); }
    std::vector<CBusNodeData> NodeArray() const;
    // Waits for the scan to end (tests).
    void WaitForScan();
    bool BridgeWasReset() const { return m_bridgeReset; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnShowWindow(bool show) override;
    void OnOK() override;
    void OnCancel() override;
    void OnDestroy() override;
    ui::LRESULT OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

private:
    void Search();
    void StartScan();
    void StopScan();
    void ScanThread(uint8_t busId, uint8_t busType);
    void ReadIdentity(CBusNodeData& record, bool canOpen);
    void AddRecord(CBusNodeData record);
    void ShowRows(int upTo);
    void ResetBus();
    void ResetBridge();
    int Group();
    const CBusInfo* SelectedBus() const;

    CBridgeCodesys& m_channel;
    CBridgeBrask& m_bridge;
    BridgeWizardFlags& m_flags;
    QTableWidget* m_buses = nullptr;
    QTableWidget* m_nodes = nullptr;
    const CBusInfo* m_currentBus = nullptr;
    mutable std::mutex m_nodeLock;
    std::vector<CBusNodeData> m_nodeArray;
    int m_nRowsShown = 0;
    int m_nScanTimeout = kFirstTimeoutMs;
    int m_group = 0;
    std::thread m_scanThread;
    std::atomic<bool> m_scanRun{false}, m_scanRunning{false};
    bool m_bridgeReset = false;
    bool m_layoutDone = false;
};

}  // namespace app

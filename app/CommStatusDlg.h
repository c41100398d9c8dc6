#pragma once
// "Communication": the state of the TCP fieldbus bridge that carries the current node (address,
// identity, buffers, bus and node, errors and timing), a capture of the bridge's error trace and the
// switch of the bridge's log stream. Modeless; the frame keeps one per channel.
#include <cstdint>
#include <memory>
#include <string>

#include "ui/Dialog.h"

class CBridgeBrask;
class CBridgeCodesys;

namespace app {

class CCommStatusDlg : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDC_ADDRESS = 1001,
        IDC_COMPANY,
        IDC_PROTOCOL,
        IDC_BUS,
        IDC_NODE,
        IDC_SEND_BUFFER,
        IDC_RECEIVE_BUFFER,
        IDC_CYCLE_TIME,
        IDC_ERRORS,
        IDC_CELL_TIME,
        IDC_USER_TIMEOUT,
        IDC_LOG_START,
        IDC_BUFFER_SIZE,
        IDC_COPY,
        IDC_CLEAR,
        IDC_TRACE,
        IDC_BRIDGE_LOG_START,
        IDC_BRIDGE_LOG_STOP,
        IDC_LEVEL,
        IDC_TIMINGS,
        IDC_LABELS = 1100,
    };
    static constexpr uintptr_t kTimerId = 2415;
    static constexpr uint32_t kTimerMs = 330;
    static constexpr int kMinimumBufferChars = 100;
    // The capture is reserved at once: a typed size is held to this.
    static constexpr int kMaximumBufferChars = 16 << 20;

    CCommStatusDlg(CBridgeCodesys& channel, std::shared_ptr<CBridgeBrask> bridge, QWidget* parent = nullptr);

    bool Capturing() const { return m_capturing; }
    const std::string& TraceText() const { return m_trace; }
    // The level the bridge log was started at.
    int LogLevel() const { return m_logLevel; }
    CBridgeBrask* Bridge() const { return Live().get(); }
    void Tick() { OnTimer(kTimerId); }
    bool TimerRunning() const { return m_timerRunning; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;
    void OnShowWindow(bool show) override;
    void OnTimer(uintptr_t timerId) override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }

private:
    // The bridge while it is still one of the channel's (its connection ends with its last node),
    // held for the caller's use; else null.
    std::shared_ptr<CBridgeBrask> Live() const;
    void Refresh();
    void StartStopCapture(CBridgeBrask& bridge);
    void StartBridgeLog(CBridgeBrask& bridge);
    void Close();

    CBridgeCodesys& m_channel;
    // Not owned: the node guard's thread may drop the connection at any time.
    std::weak_ptr<CBridgeBrask> m_bridge;
    uint32_t m_shownErrors = 0xFFFFFFFFu;
    bool m_timerRunning = false;
    std::string m_trace;
    bool m_capturing = false;
    int m_logLevel = 1;
};

}  // namespace app

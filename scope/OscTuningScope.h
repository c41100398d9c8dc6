#pragma once
// The oscilloscope sheet's side of the tuning procedures: the acquisition started and stopped for a
// worker on the GUI thread, the presets, and the counted command watch with its "RefSelector" read.
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "device/tuning/TuningScope.h"
#include "platform/Messages.h"

class CTesk;
class CPS_Osc;
class QTimer;

class COscTuningScope final : public QObject, public ITuningScope {
    Q_OBJECT
public:
    // How often the watch reads "RefSelector".
    static constexpr int kRefSelectorWatchMs = 639;

    COscTuningScope(CTesk& device, CPS_Osc& sheet);
    ~COscTuningScope() override;

    bool StartAcquisition(std::stop_token stop) override;
    void StopAcquisition(std::stop_token stop) override;
    uint32_t AcquisitionState() const override;
    uint32_t PretriggerMs() const override;
    void SetNegateOnce(bool negateLevel, bool invertEdge) override;
    void ApplyPreset(const std::string& name) override;
    void ApplyCommandPreset(const std::string& commandCode, bool channels, bool negateLevel) override;
    void ClearTraces() override;
    void StartCommandWatch() override;
    void StopCommandWatch(bool all) override;
    int CommandWatchCount() const override { return m_watchCount; }
    uint32_t RefSelector() const override { return m_refSelector.load(); }
    void SetRefSelector(uint32_t value) override { m_refSelector = value; }
    // One read of the watch (the timer's work).
    void ReadRefSelector();

private:
    enum : platform::UINT { kStart = platform::WM_USER + 0xA1, kStop = platform::WM_USER + 0xA2 };
    // Asks the GUI thread and waits for its answer within the bound or until `stop`.
    bool Ask(platform::UINT message, std::stop_token stop);

    CTesk& m_device;
    CPS_Osc& m_sheet;
    std::unique_ptr<platform::FunctionTarget> m_target;
    QTimer* m_timer;
    int m_watchCount = 0;
    std::atomic<uint32_t> m_refSelector{0};
    std::mutex m_mutex;
    std::condition_variable_any m_answered;
    uint64_t m_asked = 0, m_done = 0;
    bool m_result = false;
};

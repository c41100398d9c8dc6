#pragma once
// The platform message layer's back end on the Qt event loop of the GUI thread: window messages
// posted by worker threads and window timers are delivered by the Qt event loop.
#include <map>
#include <memory>

#include "platform/Messages.h"

class QObject;
class QTimer;

namespace ui {

class QtMessageLoop final : public platform::MessageLoopBackend {
public:
    QtMessageLoop();
    ~QtMessageLoop() override;

    void queueDelivery(std::function<void()> delivery) override;
    void startTimer(uint64_t timerKey, std::chrono::milliseconds period, std::function<void()> tick) override;
    void stopTimer(uint64_t timerKey) override;
    void wake() override;

    // The back end of the calling (GUI) thread, created on first use and destroyed together with the
    // QCoreApplication. Needs a QCoreApplication and must be called on its thread.
    static QtMessageLoop& Instance();

private:
    QObject* receiver_;                   // lives on the GUI thread; queued deliveries target it
    std::map<uint64_t, QTimer*> timers_;  // GUI thread only
};

}  // namespace ui

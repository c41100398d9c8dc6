#pragma once
// The 200-ms notifier of transfers that give no progress of their own (one exchange over the TCP
// bridge): it posts (code, tick) every 200 ms, the tick counting up and wrapping after the range,
// until destroyed.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/CrashHandler.h"
#include "platform/Messages.h"

namespace commdetail {

inline constexpr uint32_t kNotifierTickMs = 200;

class TransferNotifier {
public:
    TransferNotifier(platform::WindowHandle window, platform::UINT message, platform::WPARAM code, uint32_t range)
        : m_thread(platform::withCrashStack([=, this] {
              uint32_t counter = 0;
              std::unique_lock lock(m_mutex);
              while (!m_stop) {
                  counter = counter + 1 > range ? 0 : counter + 1;
                  platform::postMessage(window, message, code, static_cast<platform::LPARAM>(counter));
                  m_wake.wait_for(lock, std::chrono::milliseconds(kNotifierTickMs), [this] { return m_stop; });
              }
          })) {}
    ~TransferNotifier() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    TransferNotifier(const TransferNotifier&) = delete;
    TransferNotifier& operator=(const TransferNotifier&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace commdetail

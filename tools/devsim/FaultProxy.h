#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

// A faulty line between a master and a device on a pseudo-terminal: the master opens path(), the
// proxy opens the device's path, and every frame (a burst of bytes followed by a short silence) is,
// with the given probability, flipped in one bit, cut by one byte, truncated, sent twice or held
// back. The line keeps its order: a held frame holds the ones behind it. A fixed seed repeats the
// same choices for the same frames.
class FaultProxy {
public:
    struct Counts {
        int frames = 0, flipped = 0, dropped = 0, truncated = 0, doubled = 0, held = 0;
    };
    enum class Fault { None, Flipped, Dropped, Truncated, Doubled, Held };
    // One frame as the proxy saw it: what the sender sent, what became of it and when it went on.
    struct Frame {
        bool toDevice = true;
        Fault fault = Fault::None;
        std::vector<uint8_t> sent;
        std::chrono::steady_clock::time_point gathered, delivered;
    };

    FaultProxy(const std::string& devicePath, double probability, uint32_t seed, int holdMs);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool ok() const { return thread_.joinable(); }
    const std::string& path() const { return path_; }
    Counts counts() const;
    // Every frame so far, in the order gathered (a frame not yet delivered has no delivery time).
    std::vector<Frame> frames() const;

private:
    void Relay();

    int master_ = -1, slave_ = -1, device_ = -1, wakeFd_ = -1;
    std::string path_;
    double probability_ = 0;
    uint32_t seed_ = 0;
    int holdMs_ = 0;
    mutable std::mutex mutex_;
    Counts counts_;
    std::vector<Frame> frames_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace devsim

/*
 * Relays bytes between a pseudo-terminal and a device's terminal and damages some frames on the
 * way. One thread does this work: Relay reads both sides, gathers bytes until a silence ends the
 * frame, lets its fault step alter or delay it, and queues it for the other side until its release
 * time. The queues belong to that thread, while counts and frame records are shared with callers
 * under the mutex. The constructor starts the thread; the destructor wakes and joins it before
 * closing the descriptors.
 */
#include "tools/devsim/FaultProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

namespace devsim {
namespace {

using Clock = std::chrono::steady_clock;
// The silence that ends a frame.
constexpr auto kFrameGap = std::chrono::milliseconds(3);

// Raw mode stops the terminal layer from echoing or translating bytes, which would alter binary
// frames beyond the chosen faults. A descriptor that is no terminal is left as it is.
void makeRaw(int fd) {
    struct termios tio {};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
}

// One direction of the line: bytes gathered into frames, frames queued until their release.
struct Direction {
    int from = -1, to = -1;
    std::vector<uint8_t> gathering;
    Clock::time_point lastByte;
    struct Pending {
        std::vector<uint8_t> bytes;
        Clock::time_point release;
        bool held;
        // An index and not a pointer, because frames_ moves its elements when it grows.
        size_t record;
    };
    std::deque<Pending> queue;
};

}  // namespace

// An early return leaves the thread unstarted, which is what ok() reports; descriptors opened so
// far are closed by the destructor.
FaultProxy::FaultProxy(const std::string& devicePath, double probability, uint32_t seed, int holdMs)
    : probability_(probability), seed_(seed), holdMs_(holdMs) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    // The proxy keeps this slave end open itself, so the master side sees no hangup while nobody
    // else has the path open.
    makeRaw(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
    device_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device_ < 0) return;
    makeRaw(device_);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Set before the thread starts, since Relay leaves its loop as soon as it reads false.
    running_ = true;
    thread_ = std::thread([this] { Relay(); });
}

FaultProxy::~FaultProxy() {
    // The exchange tells whether a thread was started. The flag has to fall before the wake-up is
    // written, or Relay could go back to a poll without time limit.
    if (running_.exchange(false)) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    for (int fd : {master_, slave_, device_, wakeFd_})
        if (fd >= 0) ::close(fd);
}

FaultProxy::Counts FaultProxy::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::vector<FaultProxy::Frame> FaultProxy::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void FaultProxy::Relay() {
    // One generator serves both directions, so a repeated run needs the same order of frames
    // across both, not just within each.
    std::mt19937 random(seed_);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    Direction directions[2];
    // The index matches fds below: 0 reads the master's side, 1 the device's.
    directions[0].from = master_;
    directions[0].to = device_;
    directions[1].from = device_;
    directions[1].to = master_;

    auto fault = [&](Direction& d, std::vector<uint8_t> frame) {
        const auto now = Clock::now();
        bool held = false;
        Clock::time_point release = now;
        std::lock_guard lock(mutex_);
        ++counts_.frames;
        // Copies the frame before it is altered, so the record shows what the sender sent.
        Frame record{&d == &directions[0], Fault::None, frame, now, {}};
        if (chance(random) < probability_ && !frame.empty()) {
            const size_t at = random() % frame.size();
            switch (random() % 5) {
            case 0:
                frame[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                ++counts_.flipped;
                record.fault = Fault::Flipped;
                break;
            case 1:
                frame.erase(frame.begin() + static_cast<long>(at));
                ++counts_.dropped;
                record.fault = Fault::Dropped;
                break;
            case 2:
                // Leaves 1 to size - 1 bytes: of 8 bytes, at = 7 leaves 1 + 7 % 7 = 1 and at = 6
                // leaves 7. A single byte leaves none.
                frame.resize(frame.size() > 1 ? 1 + at % (frame.size() - 1) : 0);
                ++counts_.truncated;
                record.fault = Fault::Truncated;
                break;
            case 3: {
                // A vector must not insert a range of itself, as growing would invalidate the
                // iterators.
                std::vector<uint8_t> copy = frame;
                frame.insert(frame.end(), copy.begin(), copy.end());
                ++counts_.doubled;
                record.fault = Fault::Doubled;
                break;
            }
            default: {
                // A stall of the line while it is already stalled is the same stall.
                const bool stalled = std::any_of(d.queue.begin(), d.queue.end(), [](const auto& p) { return p.held; });
                // During a stall the frame passes unaltered and is recorded without a fault.
                if (!stalled) {
                    held = true;
                    release = now + std::chrono::milliseconds(holdMs_);
                    ++counts_.held;
                    record.fault = Fault::Held;
                }
                break;
            }
            }
        }
        // Behind a frame held until 200 ms, one gathered at 50 ms waits until 200 ms too. This
        // keeps the front of the queue the earliest release, which the waiting and sending below
        // rely on.
        if (!d.queue.empty()) release = std::max(release, d.queue.back().release);
        frames_.push_back(std::move(record));
        d.queue.push_back({std::move(frame), release, held, frames_.size() - 1});
    };

    while (running_) {
        const auto now = Clock::now();
        // The nearest moment something is due: a frame's end or a release.
        int waitMs = -1;
        auto consider = [&](Clock::time_point when) {
            // The cast drops fractions: 2.4 ms becomes 2, and the added 1 keeps poll from waking
            // too early and spinning.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
            const int clamped = static_cast<int>(std::max<long long>(ms, 0));
            waitMs = waitMs < 0 ? clamped : std::min(waitMs, clamped);
        };
        for (auto& d : directions) {
            if (!d.gathering.empty()) consider(d.lastByte + kFrameGap);
            if (!d.queue.empty()) consider(d.queue.front().release);
        }
        struct pollfd fds[3] = {{master_, POLLIN, 0}, {device_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = ::poll(fds, 3, waitMs);
        if (!running_) break;
        for (int i = 0; i < 2 && r > 0; ++i) {
            if (fds[i].revents & POLLIN) {
                uint8_t buf[512];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    directions[i].gathering.insert(directions[i].gathering.end(), buf, buf + n);
                    // Each read moves the frame's end on, so a frame longer than the buffer is
                    // joined over several reads.
                    directions[i].lastByte = Clock::now();
                }
            } else if (fds[i].revents & (POLLHUP | POLLERR)) {
                ::usleep(2000);  // no opener on that side yet
            }
        }
        const auto later = Clock::now();
        for (auto& d : directions) {
            if (!d.gathering.empty() && later - d.lastByte >= kFrameGap) {
                fault(d, std::move(d.gathering));
                // A moved-from vector has unspecified content; this makes it empty for the next
                // frame.
                d.gathering.clear();
            }
            while (!d.queue.empty() && d.queue.front().release <= later) {
                const auto& bytes = d.queue.front().bytes;
                size_t off = 0;
                while (off < bytes.size()) {
                    // A write may take only part of the frame, so the loop goes on from the offset
                    // reached.
                    const ssize_t n = ::write(d.to, bytes.data() + off, bytes.size() - off);
                    if (n <= 0) break;
                    off += static_cast<size_t>(n);
                }
                {
                    // A caller may be copying the records in frames() at this moment.
                    std::lock_guard lock(mutex_);
                    frames_[d.queue.front().record].delivered = Clock::now();
                }
                d.queue.pop_front();
            }
        }
    }
}

}  // namespace devsim

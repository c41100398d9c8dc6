/*
 * Answers request frames arriving on a pseudo-terminal, at the pace of a serial line. The
 * constructor opens the terminal and starts a thread in Serve, which collects bytes, cuts them
 * into frames and passes each to the simulator. The destructor wakes and joins that thread before
 * closing the descriptors it uses.
 */
#include "tools/devsim/PacedLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tools/devsim/DeviceSimulator.h"

namespace devsim {

PacedLine::PacedLine(DeviceSimulator& sim, uint32_t baud) : sim_(sim), baud_(baud) {
    char name[256] = {};
    // On failure no thread starts and path_ stays empty, which is how a caller notices.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    struct termios tio {};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = name;
    // Without this descriptor an idle Serve, which polls with no time-out, would not notice the
    // end.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
}

PacedLine::~PacedLine() {
    running_ = false;
    uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
        // the thread also ends at its next poll time-out
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {wake_, master_, slave_})
        if (fd >= 0) ::close(fd);
}

void PacedLine::Serve() {
    std::vector<uint8_t> buffer;
    while (running_) {
        struct pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Waits without limit while nothing is buffered; a partial frame gets 20 ms for its next
        // bytes.
        const int r = ::poll(fds, 2, buffer.empty() ? -1 : 20);
        if (!running_) break;
        if (r == 0) {
            buffer.clear();  // a frame that stops growing is noise
            continue;
        }
        if (r < 0 || !(fds[0].revents & POLLIN)) continue;
        uint8_t chunk[512];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        // The line's time runs from the request's arrival: the device logic's own time lies within it.
        const auto arrived = std::chrono::steady_clock::now();
        if (n > 0) buffer.insert(buffer.end(), chunk, chunk + n);
        // One read can bring several frames or a piece of one; an incomplete frame waits in the
        // buffer.
        while (buffer.size() >= 2) {
            size_t need = 8;  // functions 3 and 6
            if (buffer[1] == 16) {
                if (buffer.size() < 7) break;
                // Seven bytes up to the byte count, the data and two of checksum: a count of 4
                // makes 13.
                need = 9u + buffer[6];
            }
            if (buffer.size() < need) break;
            std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + static_cast<long>(need));
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(need));
            int delayMs = 0;
            const std::vector<uint8_t> answer = sim_.HandleFrame(frame, &delayMs);
            bytes_ += frame.size() + answer.size();
            ++requests_;
            if (baud_) {
                // Example: 8 bytes in and 9 out at 19200 baud are 187 bits, about 9.7 ms from
                // arrival.
                const double seconds = static_cast<double>(frame.size() + answer.size()) * kBitsPerByte / baud_;
                std::this_thread::sleep_until(arrived + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds)));
            }
            // A write may take only part of the answer, so it continues from the offset reached.
            for (size_t off = 0; off < answer.size();) {
                const ssize_t k = ::write(master_, answer.data() + off, answer.size() - off);
                if (k <= 0) break;
                off += static_cast<size_t>(k);
            }
        }
    }
}

}  // namespace devsim

/*
 * Joins two raw pseudo-terminals: a thread copies what arrives at one master to the other, so
 * bytes written to one slave path can be read from the other. It starts only once both pairs
 * exist, and is joined before the descriptors it polls are closed.
 */
#include "tools/devsim/PtyLink.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

namespace devsim {
namespace {

bool openRawPty(int* master, int* slave, std::string* path) {
    char name[256] = {};
    if (::openpty(master, slave, name, nullptr, nullptr) != 0) return false;
    // Raw mode turns off echo, line buffering and newline translation, which would alter binary
    // data or send it back to its writer.
    struct termios tio {};
    ::tcgetattr(*slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(*slave, TCSANOW, &tio);
    ::fcntl(*master, F_SETFL, ::fcntl(*master, F_GETFL) | O_NONBLOCK);
    ::fcntl(*master, F_SETFD, FD_CLOEXEC);
    ::fcntl(*slave, F_SETFD, FD_CLOEXEC);
    *path = name;
    return true;
}

}  // namespace

PtyLink::PtyLink() {
    // On failure no thread starts, so ok() stays false; the destructor still closes whatever was
    // opened.
    if (!openRawPty(&masterA_, &slaveA_, &pathA_) || !openRawPty(&masterB_, &slaveB_, &pathB_)) return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    running_ = true;
    thread_ = std::thread([this] { Relay(); });
}

PtyLink::~PtyLink() {
    if (running_.exchange(false)) {
        // Relay() polls without a timeout, so the cleared flag is noticed only once this write
        // makes poll return.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    for (int fd : {masterA_, slaveA_, masterB_, slaveB_, wakeFd_})
        if (fd >= 0) ::close(fd);
}

void PtyLink::Relay() {
    while (running_) {
        struct pollfd fds[3] = {{masterA_, POLLIN, 0}, {masterB_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & POLLIN) {
                uint8_t buf[512];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) [[maybe_unused]]
                    ssize_t w = ::write(i == 0 ? masterB_ : masterA_, buf, static_cast<size_t>(n));
            } else if (fds[i].revents & (POLLHUP | POLLERR)) {
                ::usleep(2000);  // no opener on that side yet
            }
        }
    }
}

}  // namespace devsim

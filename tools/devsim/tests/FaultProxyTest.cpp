/*
 * Puts a proxy between a master and a simulated device on real pseudo-terminals and compares what
 * arrives with the proxy's own counters. A request passes through the proxy to the device and the
 * answer comes back the same way, so a complete exchange counts as two frames. One run has fault
 * probability 0 and must relay everything unchanged; the other has 1 and must put a fault on every
 * frame.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "platform/Crc16.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/FaultProxy.h"

using namespace devsim;

namespace {

std::vector<uint8_t> Frame(std::initializer_list<int> bytes) {
    std::vector<uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    const uint16_t crc = Crc16Modbus(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

// What arrives within `ms` on the master's side, or as soon as `enough` bytes are there.
std::vector<uint8_t> Receive(int fd, int ms, size_t enough = SIZE_MAX) {
    // Without `enough` this waits out the full time, so a doubled or late frame is also collected
    // and the result differs from a single answer. The short poll lets the loop notice its
    // deadline within about 5 ms.
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && out.size() < enough) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            uint8_t buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
    }
    return out;
}

int OpenMaster(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. Raw mode below is
    // needed because the frames are binary: in the default mode the line would echo bytes and take
    // 0x03, the function code used here, as an interrupt character.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    struct termios tio {};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

}  // namespace

TEST(FaultProxy, CleanLineRelaysFaultyLineFaultsEveryFrame) {
    DeviceSimulator sim;
    sim.SetRegister(20, 0x1234);
    const std::string device = sim.Start();
    ASSERT_FALSE(device.empty());
    const auto request = Frame({1, 3, 0, 20, 0, 1});
    const auto answer = Frame({1, 3, 2, 0x12, 0x34});
    {
        // The block ends this proxy before the faulty one opens the same device, so two never
        // share the line.
        FaultProxy clean(device, 0.0, 7, 100);
        ASSERT_TRUE(clean.ok());
        const int fd = OpenMaster(clean.path());
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
            EXPECT_EQ(Receive(fd, 2000, answer.size()), answer) << i;
        }
        // Five requests and five answers.
        EXPECT_EQ(clean.counts().frames, 10);
        ::close(fd);
    }
    FaultProxy faulty(device, 1.0, 7, 100);
    ASSERT_TRUE(faulty.ok());
    const int fd = OpenMaster(faulty.path());
    ASSERT_GE(fd, 0);
    int intact = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        // The whole 250 ms are waited for, so an answer followed by anything else does not count
        // as intact.
        if (Receive(fd, 250) == answer) ++intact;
    }
    ::close(fd);
    const auto counts = faulty.counts();
    // More than the 20 requests, so at least one answer came through the proxy too.
    EXPECT_GT(counts.frames, 20);
    // The sum shows that each frame got exactly one kind of fault and none slipped by without one.
    EXPECT_EQ(counts.flipped + counts.dropped + counts.truncated + counts.doubled + counts.held, counts.frames);
    // Only a frame that is held (and then arrives whole) gets through at p = 1, never more often
    // than every frame was held.
    EXPECT_LE(intact, counts.held);
    // Held frames may get through whole, but some of the 20 exchanges must have failed.
    EXPECT_LT(intact, 20);
    sim.Stop();
}

/*
 * Tests SerialPort against pseudo-terminals and ListSerialPorts against a folder tree built to
 * look like the system's device folders, so no serial hardware is needed. Pty holds the master
 * side, which plays the remote device, while the port opens the slave by path; bytes written on
 * one side are read on the other. The port calls return 0 or an errno value and hand counts back
 * through pointers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/SerialPort.h"
#include "platform/SerialPortList.h"

using namespace platform;

namespace {

// A pseudo-terminal pair; the port under test opens the slave side by its path.
struct Pty {
    // A value of -1 means closed. A test that closes the master itself must set this back to -1,
    // or the destructor closes the same number again, which may by then belong to another file.
    int master = -1;
    std::string slavePath;
    Pty() {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side can only be opened once it has been granted and unlocked, so both calls
        // come before its path is handed out.
        grantpt(master);
        unlockpt(master);
        slavePath = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    // Returns once n bytes have come or two seconds have passed. The result can be shorter than n,
    // or longer, because one read takes up to 256 bytes.
    std::string readMaster(size_t n) {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            struct pollfd p {
                master, POLLIN, 0
            };
            // Waiting 100 ms at most per turn brings the loop back to its deadline; a timeout or
            // an interrupted poll just tries again.
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t r = read(master, buf, sizeof buf);
            if (r > 0) out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
};

}  // namespace

TEST(SerialPort, OpenSettingsAndRoundTrip) {
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.open(pty.slavePath), 0);
    EXPECT_EQ(port.open(pty.slavePath), EBUSY);  // one port object opens once
    SerialPort second;
    EXPECT_EQ(second.open(pty.slavePath), EBUSY);  // exclusive: another opener is refused
    ASSERT_EQ(port.applySettings({57600, 8, 2, 0}), 0);

    struct termios tio {};
    // Asks the terminal itself, so the settings are seen to have arrived and not just been
    // accepted.
    ASSERT_EQ(tcgetattr(port.fd(), &tio), 0);
    // (a pseudo-terminal keeps no parity setting, so parity is not checked here)
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B57600));
    // With ICANON a read would wait for a line end, and ECHO would send received bytes back to the
    // peer.
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));

    size_t written = 0;
    // Ends in 0x0A on purpose: with output processing on, the master would get 0x0D 0x0A, nine
    // bytes instead of eight.
    const unsigned char frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    ASSERT_EQ(port.write(frame, sizeof frame, &written), 0);
    EXPECT_EQ(written, sizeof frame);
    EXPECT_EQ(pty.readMaster(8), std::string(reinterpret_cast<const char*>(frame), 8));

    ASSERT_EQ(::write(pty.master, "\x01\x03\x02", 3), 3);
    char buf[16];
    size_t got = 0;
    ASSERT_EQ(port.readSome(buf, sizeof buf, 500, &got), 0);
    EXPECT_EQ(std::string(buf, got), "\x01\x03\x02");

    // Opened again, even parity is accepted again (a pseudo-terminal refuses it the second time).
    port.close();
    ASSERT_EQ(port.open(pty.slavePath), 0);
    EXPECT_TRUE(IsPseudoTerminal(port.fd()));
    EXPECT_EQ(port.applySettings({57600, 8, 2, 0}), 0);
}

TEST(SerialPort, ReadTimesOutThenReportsVanishedPeer) {
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.open(pty.slavePath), 0);
    ASSERT_EQ(port.applySettings({}), 0);
    char buf[4];
    // Starts at 7 so that the 0 below proves the call sets the count on a timeout as well.
    size_t got = 7;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.readSome(buf, sizeof buf, 30, &got), 0);
    EXPECT_EQ(got, 0u);
    // Asks for 25 ms rather than the full 30 to leave room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

    close(pty.master);
    pty.master = -1;
    EXPECT_NE(port.readSome(buf, sizeof buf, 30, &got), 0);  // hang-up, not a silent line
}

TEST(SerialPort, BadSettingsAreRefused) {
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.open(pty.slavePath), 0);
    // Each of these three calls spoils one field of otherwise accepted settings. termios has no
    // speed constant for 12345.
    EXPECT_EQ(port.applySettings({12345, 8, 2, 0}), EINVAL);
    EXPECT_EQ(port.applySettings({57600, 9, 2, 0}), EINVAL);
    EXPECT_EQ(port.applySettings({57600, 8, 5, 0}), EINVAL);
    EXPECT_EQ(SerialPort().open("/nonexistent/tty"), ENOENT);
}

TEST(SerialPort, Rs485DirectionDecision) {
    struct Case {
        // An errno of 0 means that this way of switching works. The kernel's way wins whenever it
        // does, manual RTS is the fallback, and with two failures nothing is left.
        int kernelErrno, modemErrno;
        bool ok;
        Rs485Direction mode;
    } cases[] = {
        {0, 0, true, Rs485Direction::Kernel},         {0, ENOTTY, true, Rs485Direction::Kernel},
        {ENOTTY, 0, true, Rs485Direction::ManualRts}, {ENOTTY, ENOTTY, false, Rs485Direction::None},
        {EINVAL, EIO, false, Rs485Direction::None},
    };
    for (const auto& c : cases) {
        // Starts as Kernel for each case, so a None result must have been written by the call.
        Rs485Direction mode = Rs485Direction::Kernel;
        EXPECT_EQ(ChooseRs485Direction(c.kernelErrno, c.modemErrno, &mode), c.ok)
            << c.kernelErrno << "," << c.modemErrno;
        EXPECT_EQ(mode, c.mode);
    }
    // A pseudo-terminal has neither: the port refuses direction control and stays usable.
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.open(pty.slavePath), 0);
    Rs485Direction mode = Rs485Direction::Kernel;
    EXPECT_NE(port.enableRs485(&mode), 0);
    EXPECT_EQ(mode, Rs485Direction::None);
    EXPECT_EQ(port.rs485Direction(), Rs485Direction::None);
    size_t written = 0;
    EXPECT_EQ(port.write("x", 1, &written), 0);
}

TEST(SerialPortList, DeviceBackedTtysWithStableNames) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart; the removal below clears what an earlier run with
    // the same id left behind.
    fs::path root = fs::temp_directory_path() / ("serial-list-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::path cls = root / "class", drivers = root / "drivers", byId = root / "by-id", dev = root / "dev";
    for (auto p : {cls, drivers / "serial8250", drivers / "ftdi_sio", byId, dev}) fs::create_directories(p);
    // Builds one entry with a device folder, plus a driver link and a type file where given. A
    // null type leaves the file out, as for ttyUSB0, which must still be listed.
    auto addTty = [&](const std::string& name, const std::string& driver, const char* type) {
        fs::create_directories(cls / name / "device");
        if (!driver.empty()) fs::create_directory_symlink(drivers / driver, cls / name / "device" / "driver");
        if (type) std::ofstream(cls / name / "type") << type << "\n";
    };
    addTty("ttyUSB0", "ftdi_sio", nullptr);
    addTty("ttyS0", "serial8250", "4");
    addTty("ttyS1", "serial8250", "0");    // an empty UART slot
    fs::create_directories(cls / "tty1");  // a console: no device behind it
    // Nothing is created at the link's target, so the match has to come from the target's last
    // part, "ttyUSB0".
    fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_FT232R_A1B2-if00-port0");

    auto ports = ListSerialPorts(cls.string(), byId.string(), dev.string());
    ASSERT_EQ(ports.size(), 2u);
    // ttyS0 comes first although ttyUSB0 was added before it.
    EXPECT_EQ(ports[0].devicePath, (dev / "ttyS0").string());
    EXPECT_EQ(ports[0].byIdPath, "");
    EXPECT_EQ(ports[1].devicePath, (dev / "ttyUSB0").string());
    EXPECT_EQ(ports[1].byIdPath, (byId / "usb-FTDI_FT232R_A1B2-if00-port0").string());
    EXPECT_TRUE(ListSerialPorts((root / "missing").string(), (root / "missing").string()).empty());
    fs::remove_all(root);
}

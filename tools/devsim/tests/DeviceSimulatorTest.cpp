/*
 * Checks the simulated device from the dictionary reader and scenario text up to Modbus frames and
 * the built program. The in-memory tests build a request with Frame, pass it to HandleFrame and
 * compare the bytes that come back, where an empty vector means silence. Requests change registers
 * and use up faults, so the order of steps within a test matters. The program test instead spawns
 * the executable, reads the device path from its output and talks to it through libmodbus.
 */
#include <gtest/gtest.h>
#include <modbus.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/Crc16.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/DictionaryReader.h"

// POSIX leaves this declaration to the program. It is passed on below so that the spawned
// simulator gets the test's own environment.
extern char** environ;

using namespace devsim;

namespace {

// Takes ints so that the byte lists need no casts; each is cut to its low 8 bits. The CRC is
// computed before anything is appended and goes on low byte first.
std::vector<uint8_t> Frame(std::initializer_list<int> bytes) {
    std::vector<uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    uint16_t crc = Crc16Modbus(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

}  // namespace

TEST(DictionaryReader, ItemsWithTheirAddressesAndSizes) {
    std::vector<DictionaryItem> items;
    std::string error;
    ASSERT_TRUE(ReadDictionaryItems(TEST_DATA_DIR "/drive.xml", &items, &error)) << error;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].name, "Speed");
    EXPECT_EQ(items[0].modbusAddress, 0x10);
    EXPECT_EQ(items[0].size, 4u);
    EXPECT_TRUE(items[0].isSigned);
    EXPECT_EQ(items[1].name, "Mode");  // conditions are the suite's business
    EXPECT_EQ(items[1].modbusAddress, 17);
    // An item with size 0 and one without a Modbus address are kept in the list, not dropped or
    // refused, so users of the list must look at both.
    EXPECT_EQ(items[3].size, 0u);
    EXPECT_FALSE(items[4].hasModbusAddress);

    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"<DEVICE>\n<ITEM name=\"x\" size=2/></DEVICE>", "malformed ITEM attributes at line 2"},
        {"<DEVICE><ITEM name=\"x\" size=\"2\"", "unterminated ITEM tag at line 1"},
        {"<DEVICE><ITEM name=\"x\" size=\"2></DEVICE>", "unterminated ITEM tag at line 1"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(ParseDictionaryItems(b.text, &items, &error)) << b.text;
        EXPECT_EQ(error, b.message);
    }
    // What the suite's lenient parser lets pass, the device does not: an element left open at the end.
    EXPECT_FALSE(ParseDictionaryItems("<DEVICE><ITEM name=\"x\" size=\"2\"/>", &items, &error));
    // Only the start is compared, since the rest of the message is the XML parser's own wording.
    EXPECT_EQ(error.rfind("not well-formed XML at line 1: ", 0), 0u) << error;
    EXPECT_FALSE(ReadDictionaryItems("/nonexistent/drive.xml", &items, &error));
    EXPECT_EQ(error, "cannot read dictionary /nonexistent/drive.xml");
}

TEST(DeviceSimulator, ScenarioFile) {
    DeviceSimulator sim;
    std::string error;
    ASSERT_TRUE(sim.LoadScenario(TEST_DATA_DIR "/scenario.txt", &error)) << error;
    EXPECT_EQ(sim.SlaveId(), 3);
    EXPECT_EQ(sim.Item("Speed"), -5);
    // -5 in 32 bits is 0xFFFFFFFB, and the low word has the lower address: 0xFFFB at 0x10, then
    // 0xFFFF at 0x11.
    EXPECT_EQ(sim.Register(0x10), 0xFFFB);
    EXPECT_EQ(sim.Register(0x11), 0xFFFF);
    EXPECT_EQ(sim.WindowBytes(0x20), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(sim.Register(34), 1201);
    EXPECT_EQ(sim.Register(250), 0xFFFF);
    EXPECT_EQ(sim.Register(33), kDefaultFamilySignature);
    int delay = 0;
    // 0x044D is register 1101. Each silent request uses up one of the two, so the third is
    // answered.
    EXPECT_TRUE(sim.HandleFrame(Frame({3, 3, 0x04, 0x4D, 0, 1}), &delay).empty()) << "1101 is silent twice";
    EXPECT_TRUE(sim.HandleFrame(Frame({3, 3, 0x04, 0x4D, 0, 1}), &delay).empty());
    // Seven bytes are a full answer for one register: slave, function, byte count, two data bytes
    // and two of CRC.
    EXPECT_EQ(sim.HandleFrame(Frame({3, 3, 0x04, 0x4D, 0, 1}), &delay).size(), 7u);

    // Messages count scenario lines from 1. The first text has a good line before the bad one to
    // show that the count moves on.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"slave 1\nfrobnicate 2\n", "scenario line 2: cannot read \"frobnicate\""},
        {"fault gremlins\n", "scenario line 1: unknown fault gremlins"},
        {"item Nothing 3\n", "scenario line 1: no register item Nothing"},
        {"component 1 code=3\n", "scenario line 1: component without a parent"},
        {"register 12 twelve\n", "scenario line 1: cannot read \"register\""},
        {"firmware key=1 runs=maybe\n", "scenario line 1: bad runs maybe"},
        {"firmware key=1 runs=new\n", "scenario line 1: the dictionary has no download_firmware and enabling_key"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(sim.ApplyScenario(b.text, ".", &error));
        EXPECT_EQ(error, b.message);
    }
}

// The counterpart of the last bad line above: with items of these two names in the dictionary, a
// firmware line is accepted.
TEST(DeviceSimulator, FirmwareScenarioNeedsItsCells) {
    DeviceSimulator sim;
    DictionaryItem window, unlock;
    window.name = "download_firmware";
    window.hasModbusAddress = true;
    window.modbusAddress = 600;
    unlock.name = "enabling_key";
    unlock.hasModbusAddress = true;
    unlock.modbusAddress = 120;
    unlock.size = 4;
    sim.AddItems({window, unlock});
    std::string error;
    EXPECT_TRUE(sim.ApplyScenario("firmware key=0x5EC0F1A5 silent=50 runs=old code=1201 version=3.1.0\n", ".", &error))
        << error;
    // The scenario line only prepares the device; nothing has been downloaded yet.
    EXPECT_EQ(sim.FirmwareDownloads(), 0);
}

TEST(DeviceSimulator, AnswersOfTheModbusFunctions) {
    DeviceSimulator sim;
    sim.SetRegister(5, 0x1234);
    sim.SetRegister(6, 0x5678);
    int delay = 0;
    // The rows run in order on one device, so the later write replaces the value of the earlier
    // one. An exception answer is the function code plus 0x80 and then the code: 1 for an unknown
    // function, 2 for an unknown register, 3 for a bad byte count. The empty answer in the last
    // row means silence, as the frame is for another slave.
    struct Case {
        const char* name;
        std::vector<uint8_t> request, answer;
    } cases[] = {
        {"read", Frame({1, 3, 0, 5, 0, 2}), Frame({1, 3, 4, 0x12, 0x34, 0x56, 0x78})},
        {"write one", Frame({1, 6, 0, 5, 0xAB, 0xCD}), Frame({1, 6, 0, 5, 0xAB, 0xCD})},
        {"write many", Frame({1, 16, 0, 5, 0, 2, 4, 1, 2, 3, 4}), Frame({1, 16, 0, 5, 0, 2})},
        {"unknown register", Frame({1, 3, 0, 7, 0, 1}), Frame({1, 0x83, 2})},
        {"unknown function", Frame({1, 4, 0, 5, 0, 1}), Frame({1, 0x84, 1})},
        {"byte count that does not match", Frame({1, 16, 0, 5, 0, 2, 2, 1, 2}), Frame({1, 0x90, 3})},
        {"another slave", Frame({2, 3, 0, 5, 0, 1}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sim.HandleFrame(c.request, &delay), c.answer) << c.name;
    auto broken = Frame({1, 3, 0, 5, 0, 1});
    // One flipped bit in the last byte breaks the CRC and leaves the request itself intact.
    broken.back() ^= 1;
    EXPECT_TRUE(sim.HandleFrame(broken, &delay).empty());
    auto requests = sim.Requests();
    // The log also holds the frames that got no answer: the one for another slave and the one with
    // the broken CRC.
    ASSERT_EQ(requests.size(), std::size(cases) + 1);
    EXPECT_FALSE(requests.back().crcOk);
    // The value of "write many", which came after 0xABCD from "write one".
    EXPECT_EQ(sim.Register(5), 0x0102);
}

// The program prints the path of its line and serves it until it is told to stop.
TEST(DeviceSimulator, ProgramServesAScenario) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is where the program
    // prints its path.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string scenario = TEST_DATA_DIR "/scenario.txt";
    char* argv[] = {const_cast<char*>(DEVSIM_PROGRAM), const_cast<char*>("--scenario"), scenario.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, DEVSIM_PROGRAM, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child must hold the only write end left. If it dies before printing a full line, the
    // read below then sees end of file at once instead of waiting for the poll to time out.
    close(out[1]);
    std::string line;
    char c;
    struct pollfd p {
        out[0], POLLIN, 0
    };
    while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;

    modbus_t* ctx = modbus_new_rtu(line.c_str(), 57600, 'E', 8, 1);
    ASSERT_NE(ctx, nullptr);
    // The scenario file sets slave 3; with another number the device would stay silent.
    modbus_set_slave(ctx, 3);
    ASSERT_EQ(modbus_connect(ctx), 0);
    uint16_t words[2] = {};
    EXPECT_EQ(modbus_read_registers(ctx, 0x10, 2, words), 2);
    EXPECT_EQ(words[0], 0xFFFB);
    modbus_close(ctx);
    modbus_free(ctx);

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit with 0 shows that the program caught SIGTERM and left its wait loop. Without
    // its handler it would have been killed by the signal, and this check would fail.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DeviceSimulator, FaultsOfWhatTheDeviceActedOn) {
    DeviceSimulator sim;
    std::string error;
    // A window of a domain: each block read moves the device on, so acting twice shows.
    ASSERT_TRUE(
        sim.ApplyScenario("register 20 0\nwindow 0x3000 0\n"
                          "fault duplicate address=20 function=6\n"
                          "fault lost address=20 function=6\n"
                          "fault corrupt-data address=20 function=3 byte=1\n"
                          "fault duplicate address=0x3000 function=3 skip=1 copies=3 silent=1\n",
                          "", &error))
        << error;
    int delay = 0;
    // Both faults match this kind of frame and are used up in the order they were listed: the
    // first write is doubled, the second is lost.
    const auto write = Frame({1, 6, 0, 20, 0, 7});
    // Acted on twice, both echoes on the line.
    auto twice = write;
    twice.insert(twice.end(), write.begin(), write.end());
    EXPECT_EQ(sim.HandleFrame(write, &delay), twice);
    EXPECT_TRUE(sim.HandleFrame(Frame({1, 6, 0, 20, 0, 9}), &delay).empty()) << "lost after acting";
    // The register holds 9 although no echo came, so a master cannot take silence to mean that
    // nothing was written.
    EXPECT_EQ(sim.Register(20), 9);
    auto read = sim.HandleFrame(Frame({1, 3, 0, 20, 0, 1}), &delay);
    ASSERT_EQ(read.size(), 7u);
    // byte=1 counts data bytes from 0, and data starts at index 3 of the answer, so index 4
    // changes: 0x09 becomes 0x19.
    EXPECT_EQ(read[4], 9 ^ 0x10) << "the second data byte changed";
    // A CRC taken over a whole frame including its own CRC is 0 when the frame is intact.
    EXPECT_NE(Crc16Modbus(read.data(), read.size()), 0) << "the CRC no longer holds";

    sim.SetWindowBytes(0x3000, std::vector<uint8_t>(1000, 0x11));
    ASSERT_EQ(sim.HandleFrame(Frame({1, 16, 0x30, 0, 0, 5, 10, 0x50, 1, 250, 0, 0, 0, 100, 0, 0, 0}), &delay).size(),
              8u);
    // This read of 9 registers (18 data bytes and 5 around them) is the one that skip=1 lets
    // through. The fault strikes the next read of the window.
    ASSERT_EQ(sim.HandleFrame(Frame({1, 3, 0x30, 0, 0, 9}), &delay).size(), 23u);
    EXPECT_TRUE(sim.HandleFrame(Frame({1, 3, 0x30, 0, 0, 125}), &delay).empty()) << "three blocks, no answer";
    const auto next = sim.HandleFrame(Frame({1, 3, 0x30, 0, 0, 125}), &delay);
    ASSERT_EQ(next.size(), 255u);
    // The toggle alternates 0, 1, 0, 1 over the four blocks. A master still waiting for the second
    // block therefore finds the toggle it expects on the wrong data.
    EXPECT_EQ(next[3], 0x40) << "the fourth block: toggle 1, as the second would have";
}

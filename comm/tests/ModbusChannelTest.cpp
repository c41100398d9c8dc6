/*
 * Runs the Modbus channel against a simulated slave on a pseudo-terminal and checks both ends: the
 * code and data the caller gets, and the frames the simulator recorded. A typical test sets an
 * item or injects a fault, makes one call, then compares the result code, the error texts and the
 * number of requests. Recorded requests and pending faults outlive a call, so the loops over cases
 * clear what they depend on before each pass. Result codes tell the kind of request apart: a reply
 * with a bad CRC gives 130 for a read, 137 for function 16 and 144 for function 6. The later tests
 * turn to what surrounds an exchange: logs, settings, the registry and several threads on one
 * port.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "SimFixture.h"
#include "platform/Registry.h"
#include "platform/StrPrintf.h"

#include <filesystem>

using devsim::Fault;
using devsim::FaultKind;
using namespace std::chrono_literals;

// Up to two bytes fit one register and go by function 6; three or four take two registers and
// function 16. Words go low word first, but each word goes high byte first: 0x12345678 lies in
// memory as 78 56 34 12, splits into the words 0x5678 and 0x1234, and leaves as 56 78 12 34. A
// three-byte item has its last byte filled up with zero, so 0x123456 ends in 00 12.
TEST_F(SimChannelTest, ItemsOfOneToFourBytesGoAsOneOrTwoRegistersLowWordFirst) {
    struct Case {
        const char* item;
        uint16_t reg;
        uint32_t size;
        std::vector<uint8_t> value;  // little-endian as in memory
        uint8_t function;
        std::vector<uint8_t> wire;  // register bytes on the wire
        // The simulator holds the item by its sign: the bytes FE FF come back from it as -2, not
        // as 65534.
        int64_t deviceValue;
    } cases[] = {
        {"Byte8", 0x200, 1, Bytes({0x7F}), 6, Bytes({0x00, 0x7F}), 0x7F},
        {"Word16", 0x201, 2, Bytes({0x34, 0x12}), 6, Bytes({0x12, 0x34}), 0x1234},
        {"Word16", 0x201, 2, Bytes({0xFE, 0xFF}), 6, Bytes({0xFF, 0xFE}), -2},
        {"Value24", 0x202, 3, Bytes({0x56, 0x34, 0x12}), 16, Bytes({0x34, 0x56, 0x00, 0x12}), 0x123456},
        {"Value32", 0x204, 4, Bytes({0x78, 0x56, 0x34, 0x12}), 16, Bytes({0x56, 0x78, 0x12, 0x34}), 0x12345678},
        {"Signed32", 0x206, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 16, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // The request count below must cover this write alone, not the read at the end of the
        // previous case.
        sim.ClearRequests();
        ASSERT_EQ(channel->WriteByAddress(0, c.reg, c.size, c.value.data()), 0u);
        auto requests = sim.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].function(), c.function);
        EXPECT_EQ(requests[0].address(), c.reg);
        // A function 6 frame is slave, function, two address bytes and then the value, so the
        // value is at bytes 4 and 5. Function 16 puts a register count and a byte count before its
        // data, hence the separate helper.
        std::vector<uint8_t> wire =
            c.function == 6 ? std::vector<uint8_t>(requests[0].frame.begin() + 4, requests[0].frame.begin() + 6)
                            : WriteData(requests[0]);
        EXPECT_EQ(wire, c.wire);
        EXPECT_EQ(sim.Item(c.item), c.deviceValue);

        // The 0xEE fill shows which bytes the read touched. A three-byte item arrives as four
        // register bytes, and the fourth must not reach the caller.
        uint8_t back[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_EQ(channel->ReadByAddress(0, c.reg, c.size, back), 0u);
        EXPECT_EQ(std::vector<uint8_t>(back, back + c.size), c.value);
        // Only odd sizes leave a register byte over. The condition also keeps the index inside the
        // array, as back[4] does not exist for size 4.
        if (c.size == 1 || c.size == 3) {
            EXPECT_EQ(back[c.size], 0xEE) << "an odd size must not write past the item";
        }
        EXPECT_EQ(channel->LastItemResult(), 0);
    }
}

// The expected frame is slave 07, function 03, register 02 04, count 00 02, and the CRC with its
// low byte first.
TEST_F(SimChannelTest, RequestFramesCarrySlaveAndCrc) {
    uint16_t words[2];
    sim.SetSlaveId(7);
    ASSERT_EQ(channel->ReadRegisters(0x204, 2, words, 7), 0u);
    // A loaded machine may hold the answer past the short time-out: a repeat is the same frame.
    auto requests = sim.Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests)
        EXPECT_EQ(request.frame, Bytes({0x07, 0x03, 0x02, 0x04, 0x00, 0x02, 0x84, 0x14}));
    // Slave 0 means the default slave, which answers nothing here.
    EXPECT_EQ(channel->ReadRegisters(0x204, 2, words, 0), 126u);
}

// The table separates two groups. Silence, lateness, a bad CRC, a wrong slave and a wrong function
// are tried a second time; an exception, a wrong echo and a wrong byte count end the call after
// one request. One bad CRC is therefore invisible to the caller, and two in a row are needed to
// see code 130.
TEST_F(SimChannelTest, FaultsOfTheReplyPath) {
    struct Case {
        const char* name;
        Fault fault;
        uint8_t function;  // request made: 3, 6 or 16
        uint16_t reg;
        uint32_t code;    // result
        size_t requests;  // attempts that went on the wire
        // The channel state after the call: 0 after a success and after an exception reply, 3
        // after the other failures in the table.
        uint8_t state;
    } cases[] = {
        {"bad crc once", {FaultKind::BadCrc, 1}, 3, 0x204, 0, 2, 0},
        {"bad crc twice", {FaultKind::BadCrc, 2}, 3, 0x204, 130, 2, 3},
        {"bad crc fn16", {FaultKind::BadCrc, 2}, 16, 0x204, 137, 2, 3},
        {"bad crc fn6", {FaultKind::BadCrc, 2}, 6, 0x201, 144, 2, 3},
        {"silence", {FaultKind::Silence, 2}, 3, 0x204, 126, 2, 3},
        {"slower than the time-out",
         {FaultKind::Slow, 2, 0, 0, -1, 4, 4 * static_cast<int>(kReplyTimeoutMs)},
         3,
         0x204,
         126,
         2,
         3},
        {"wrong slave", {FaultKind::WrongSlave, 2}, 3, 0x204, 127, 2, 3},
        {"wrong function", {FaultKind::WrongFunction, 2}, 3, 0x204, 128, 2, 3},
        {"exception", {FaultKind::Exception, 1, 0, 0, -1, 2}, 3, 0x204, 129, 1, 0},
        {"wrong echo fn16", {FaultKind::WrongEcho, 1}, 16, 0x204, 138, 1, 3},
        {"wrong echo fn6", {FaultKind::WrongEcho, 1}, 6, 0x201, 145, 1, 3},
        {"short byte count", {FaultKind::ShortByteCount, 1}, 3, 0x204, 131, 1, 3},
        {"over-long byte count", {FaultKind::LongByteCount, 1}, 3, 0x204, 131, 1, 3},
        {"byte count 251 with its data", {FaultKind::LongByteCount, 1, 0, 0, -1, 4, 0, 251}, 3, 0x204, 131, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault the previous case did not use up would hit this one and change its request
        // count.
        sim.ClearFaults();
        sim.ClearRequests();
        // The function 16 cases write to register 0x204, which is this item, so it is set again
        // for the reads that follow.
        sim.SetItem("Value32", 0x11112222);
        sim.InjectFault(c.fault);
        uint16_t words[4] = {0xCAFE, 0xCAFE, 0xCAFE, 0xCAFE};  // 2 used, 2 canaries
        const uint16_t one[2] = {0x3333, 0x4444};
        // Taken before the call, so that the wait below counts the frames of this case only.
        const size_t served = sim.FramesServed();
        uint32_t code = c.function == 3    ? channel->ReadRegisters(c.reg, 2, words, 0)
                        : c.function == 16 ? channel->WriteRegisters(c.reg, 2, one, 0)
                                           : channel->WriteSingleRegister(c.reg, 0x5555, 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(channel->LastCode(), c.code);
        EXPECT_EQ(channel->State(), c.state);
        // Slow answers still come after the attempts, and on a busy machine the simulator may take
        // the last attempt a moment after the channel gave up: let them pass before looking.
        ASSERT_TRUE(sim.WaitFramesServed(served + c.requests, 20s));
        auto requests = sim.Requests();
        EXPECT_EQ(requests.size(), c.requests);
        // The size check above does not end the test when it fails, so the second request may only
        // be indexed after asking again.
        if (requests.size() == 2) {
            EXPECT_GE(requests[1].time - requests[0].time, 50ms) << "pause between attempts";
        }
        // 0x11112222 arrives low word first, as 0x2222 and then 0x1111.
        if (c.function == 3 && code == 0) {
            EXPECT_EQ(words[0], 0x2222);
            EXPECT_EQ(words[1], 0x1111);
        }
        if (c.function == 3 && code != 0) {
            for (uint16_t w : words) EXPECT_EQ(w, 0xCAFE) << "nothing copied from a rejected reply";
        }
    }
}

// An exception is a valid answer, so there is one request and no retry. The text gives the
// register in decimal, 0x300 as 768. Function 6 has no word count in its text because it writes
// exactly one register.
TEST_F(SimChannelTest, ExceptionFillsTheCoreErrorAtOnce) {
    uint16_t words[3];
    // 0x300 is no register of the device: it answers exception 2 by itself.
    EXPECT_EQ(channel->ReadRegisters(0x300, 3, words, 0), 129u);
    EXPECT_EQ(sim.RequestCount(), 1u);
    EXPECT_EQ(core.Code(), 129);
    EXPECT_EQ(core.Text(), "Modbus:Modbus func. 3 register 768 words 3: error 0x02 (Illegal data address)");
    // Code 0 asks for the text of the channel's own last error, not for the text of code 0.
    EXPECT_EQ(channel->ErrorText(0), core.Text());
    const uint16_t two[2] = {1, 2};
    EXPECT_EQ(channel->WriteRegisters(0x300, 2, two, 0), 129u);
    EXPECT_EQ(core.Text(), "Modbus:Modbus func. 16 register 768 words 2: error 0x02 (Illegal data address)");
    EXPECT_EQ(channel->WriteSingleRegister(0x300, 1, 0), 129u);
    EXPECT_EQ(core.Text(), "Modbus:Modbus func. 6 register 768: error 0x02 (Illegal data address)");
}

// The CRC is checked before the exception is believed. With one damaged reply the second attempt
// brings the exception, 129; with two the call ends as a CRC failure, 130, and the exception is
// not reported.
TEST_F(SimChannelTest, CorruptedExceptionIsRetried) {
    sim.InjectFault({FaultKind::BadCrc, 1});
    uint16_t words[1];
    EXPECT_EQ(channel->ReadRegisters(0x300, 1, words, 0), 129u);
    EXPECT_EQ(sim.RequestCount(), 2u);
    sim.ClearRequests();
    sim.InjectFault({FaultKind::BadCrc, 2});
    EXPECT_EQ(channel->ReadRegisters(0x300, 1, words, 0), 130u);
    EXPECT_EQ(sim.RequestCount(), 2u);
}

// An RTU frame holds at most 256 bytes. Reading 126 registers needs a reply of 3 + 252 + 2 = 257,
// and writing 124 needs a request of 7 + 248 + 2 = 257, so these are the first counts over the
// limit. A count of zero is refused as well, and in each case before anything is sent.
TEST_F(SimChannelTest, RequestsBeyondTheFrameBufferAreRefused) {
    std::vector<uint16_t> words(200);
    EXPECT_EQ(channel->ReadRegisters(0, 126, words.data(), 0), 131u);
    EXPECT_EQ(channel->WriteRegisters(0, 124, words.data(), 0), 138u);
    EXPECT_EQ(channel->ReadRegisters(0, 0, words.data(), 0), 131u);
    EXPECT_EQ(sim.RequestCount(), 0u);
}

// ReadRegisters reports a closed port as code 8 and leaves it closed, while ReadByAddress opens it
// again. The rest of the test relies on that: the second channel finds the port busy only because
// the first holds it once more.
TEST_F(SimChannelTest, ClosedPortAndBusyPort) {
    ASSERT_EQ(channel->Close(), 0u);
    uint16_t w;
    EXPECT_EQ(channel->ReadRegisters(0x200, 1, &w, 0), 8u);
    EXPECT_EQ(channel->State(), 0xFF);
    EXPECT_EQ(channel->ErrorText(0), "Modbus:COM port not opened");
    // EnsureOpen brings it back.
    EXPECT_EQ(channel->ReadByAddress(0, 0x200, 1, &w), 0u);

    CModbusChannel second(path, &core);
    EXPECT_EQ(second.Open(), 200u);
    EXPECT_EQ(second.LastText(), "Serial port busy");
    // A missing device gives the same code as a busy one; only the text can tell them apart.
    CModbusChannel missing("/dev/nonexistent-tty", &core);
    EXPECT_EQ(missing.Open(), 200u);
}

TEST(ModbusChannelTexts, CodesAndTimeouts) {
    platform::TemporaryRoot root;
    CModbusChannel channel("ttyS9");
    EXPECT_EQ(channel.ErrorText(0), "Modbus:ok");
    EXPECT_EQ(channel.ErrorText(126), "Modbus:reading data confirmation:not all expected data was received");
    EXPECT_EQ(channel.ErrorText(303), "Modbus:upload: buffer too small");
    // A code without a text of its own falls back to the ok text.
    EXPECT_EQ(channel.ErrorText(999), "Modbus:ok");
    // The buffer form returns the text's length without the terminator; a null buffer gives 500
    // instead.
    EXPECT_EQ(channel.ErrorText(nullptr, 126), 500u);
    char out[256];
    EXPECT_EQ(channel.ErrorText(out, 103), std::strlen("Modbus:timeout: COM port busy"));
    EXPECT_STREQ(out, "Modbus:timeout: COM port busy");
    EXPECT_STREQ(ModbusExceptionText(2), "Illegal data address");
    EXPECT_STREQ(ModbusExceptionText(9), "");
    EXPECT_STREQ(ModbusExceptionText(254), "invalid download/upload code");

    // Only the last argument differs between the two calls: 0 yields a time-out of 2000 ms and 1
    // yields 2 ms, so the value is not taken over as it stands.
    EXPECT_EQ(channel.Configure("ttyS9", 57600, 2, 8, 0, 0, 0), 0u);
    EXPECT_EQ(channel.ConfiguredTimeoutMs(), 2000u);
    EXPECT_EQ(channel.Configure("ttyS9", 57600, 2, 8, 0, 0, 1), 0u);
    EXPECT_EQ(channel.ConfiguredTimeoutMs(), 2u);

    // A bare name gets the /dev/ prefix and a full path is kept. For log names the prefix is
    // dropped and slashes, dots and blanks become underscores, so a port name cannot lead out of
    // the log folder: the six characters of "../../" turn into six underscores.
    EXPECT_EQ(CModbusChannel::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(CModbusChannel::DevicePath("/dev/serial/by-id/usb-x"), "/dev/serial/by-id/usb-x");
    EXPECT_EQ(CModbusChannel::LogNamePart("/dev/ttyUSB0"), "ttyUSB0");
    EXPECT_EQ(CModbusChannel::LogNamePart("/dev/pts/3"), "pts_3");
    EXPECT_EQ(CModbusChannel::LogNamePart("../../etc/x y"), "______etc_x_y");
    EXPECT_EQ(CModbusChannel::kFamilySignature, devsim::kDefaultFamilySignature);
}

// A successful SetTimeout must not wipe an error the core still has to show. The guard period
// takes over the time-out, 3000, and the life factor becomes 1.
TEST_F(SimChannelTest, SetTimeoutKeepsCoreErrorAndSetsGuardDefaults) {
    core.Set(-77, "earlier failure");
    uint16_t guard = 0;
    uint8_t life = 0;
    EXPECT_EQ(channel->SetTimeout(3000, &guard, &life), 0u);
    EXPECT_EQ(channel->EffectiveTimeoutMs(), 3000u);
    EXPECT_EQ(channel->RequestedSettings().replyTimeoutMs, 3000u);
    EXPECT_EQ(guard, 3000);
    EXPECT_EQ(life, 1);
    EXPECT_EQ(core.Code(), -77);
    EXPECT_EQ(core.Text(), "earlier failure");
}

TEST_F(SimChannelTest, TrafficAndErrorLogs) {
    channel->SetLogging(true, true);
    // The first attempt fails and the second succeeds, so the call returns 0 while the failed
    // attempt is still logged and counted.
    sim.InjectFault({FaultKind::Silence, 1});
    uint16_t w;
    ASSERT_EQ(channel->ReadRegisters(0x200, 1, &w, 0), 0u);
    std::ifstream traffic(channel->TrafficLogPath(), std::ios::binary);
    ASSERT_TRUE(traffic) << channel->TrafficLogPath();
    std::stringstream text;
    text << traffic.rdbuf();
    EXPECT_EQ(text.str().find("\r\nPC->COM\r\n01 03 02 00 00 01 "), 0u) << text.str();
    // The reply starts much like the request, and the direction heading tells them apart: here 02
    // is the byte count and 00 00 the value, whereas in the request 02 00 is the register.
    EXPECT_NE(text.str().find("\r\nCOM->PC\r\n01 03 02 00 00 "), std::string::npos) << text.str();
    EXPECT_EQ(channel->TrafficLogPath().find(root.path().string()), 0u) << "logs go to the temporary folder";
    std::ifstream errors(channel->ErrorLogPath(), std::ios::binary);
    std::stringstream errText;
    errText << errors.rdbuf();
    EXPECT_NE(errText.str().find("Errore lettura word(s) (126)\r\n"), std::string::npos) << errText.str();
    // A reverse search limited to position 0 matches only at the very start of the text.
    EXPECT_EQ(errText.str().rfind("0 ", 0), 0u) << "the state before the request leads the line";
    EXPECT_EQ(channel->FailedAttempts(), 1u);
}

TEST_F(SimChannelTest, LogsAreNotWrittenThroughAPlantedLink) {
    const std::filesystem::path victim = root.path() / "victim.txt";
    // The unnamed stream closes at the end of the statement, so the content is in the file before
    // the links are made.
    std::ofstream(victim) << "keep me";
    std::filesystem::create_directories(std::filesystem::path(channel->TrafficLogPath()).parent_path());
    std::filesystem::create_symlink(victim, channel->TrafficLogPath());
    std::filesystem::create_symlink(victim, channel->ErrorLogPath());
    channel->SetLogging(true, true);
    // The silent attempt gives the error log something to write as well, so both links are put to
    // the test.
    sim.InjectFault({FaultKind::Silence, 1});
    uint16_t w;
    ASSERT_EQ(channel->ReadRegisters(0x200, 1, &w, 0), 0u) << "the channel works on without its logs";
    std::ifstream in(victim);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "keep me");
}

TEST_F(SimChannelTest, ThreadsShareThePortOneExchangeAtATime) {
    // The cyclic reader, the node guard and the user interface all use one channel.
    sim.SetItem("Value32", 0x01020304);
    std::atomic<int> failures{0};
    // The writer below uses register 0x200 and leaves 0x204 alone, so the words stay constant. A
    // reply handed to the wrong caller would show as a wrong word or an error code.
    auto reader = [&] {
        for (int i = 0; i < 100; ++i) {
            uint16_t words[2];
            if (channel->ReadRegisters(0x204, 2, words, 0) != 0 || words[0] != 0x0304 || words[1] != 0x0102) ++failures;
        }
    };
    std::thread a(reader), b(reader);
    // The texts are fetched while the readers work, so they are read alongside running exchanges.
    // The last of the 20 writes leaves 19 in the device.
    std::thread c([&] {
        for (int i = 0; i < 20; ++i) {
            const uint8_t value[2] = {static_cast<uint8_t>(i), 0};
            if (channel->WriteByAddress(0, 0x200, 1, value) != 0) ++failures;
            (void)channel->LastText();
            (void)channel->ErrorText(0);
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(sim.Item("Byte8"), 19);
}

TEST_F(SimChannelTest, Rs485DirectionControlThatTheLineCannotDo) {
    // A pseudo-terminal has neither the driver's RS-485 mode nor modem lines: asking for direction
    // control fails the open instead of sending frames nobody can hear.
    ASSERT_EQ(channel->Close(), 0u);
    // Starting from the current settings keeps the port name and the rest, so direction control is
    // the only difference. The port was closed first so that EnsureOpen has to open it with them.
    CModbusChannel::Settings settings = channel->RequestedSettings();
    settings.rtsControl = CModbusChannel::kRtsToggle;
    channel->SetRequestedSettings(settings);
    EXPECT_EQ(channel->EnsureOpen(), 205u);
    EXPECT_FALSE(channel->IsOpen());
    EXPECT_EQ(channel->ErrorText(0), "Modbus:error setting COM port events mask");
    settings.rtsControl = 0;
    channel->SetRequestedSettings(settings);
    EXPECT_EQ(channel->EnsureOpen(), 0u);
    EXPECT_EQ(channel->DirectionControl(), platform::Rs485Direction::None);
}

TEST_F(SimChannelTest, LoggingFollowsTheMachineRegistry) {
    ASSERT_EQ(channel->Close(), 0u);
    auto& machine = platform::Registry::hive(platform::RegistryHive::LocalMachine);
    ASSERT_TRUE(
        machine.setValue("SOFTWARE\\Veltrane\\Solvane DE Rodar", "LogErrors", platform::RegistryValue::fromInteger(1)));
    // Removing both files first makes their existence afterwards proof of what this open created.
    // The error log appears without any error having occurred.
    std::filesystem::remove(channel->ErrorLogPath());
    std::filesystem::remove(channel->TrafficLogPath());
    ASSERT_EQ(channel->EnsureOpen(), 0u);
    EXPECT_TRUE(std::filesystem::exists(channel->ErrorLogPath()));
    EXPECT_FALSE(std::filesystem::exists(channel->TrafficLogPath()));
}

TEST_F(SimChannelTest, PortHeldTooLongByAnotherThread) {
    // One exchange waits 2.3 s for a slow device; another caller gives up on the port after 2 s.
    ASSERT_EQ(channel->SetTimeout(3000), 0u);
    sim.InjectFault({FaultKind::Slow, 1, 0, 3, 0x204, 4, 2300});
    std::thread slow([&] {
        uint16_t words[2];
        EXPECT_EQ(channel->ReadRegisters(0x204, 2, words, 0), 0u);
    });
    while (sim.RequestCount() == 0) std::this_thread::sleep_for(1ms);
    // The slow request has been seen on the line by now, so the other thread holds the port when
    // this read starts.
    uint16_t word;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel->ReadRegisters(0x200, 1, &word, 0), 103u);
    // The bound is a little under the 2 s wait to allow for timing differences.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    slow.join();
    EXPECT_EQ(channel->ErrorText(103), "Modbus:timeout: COM port busy");
}

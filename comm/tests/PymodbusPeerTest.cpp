// Our frames checked by a second implementation nobody here wrote, pymodbus: our master against a
// pymodbus RTU slave, and a pymodbus master against the simulator. The peer is a Python program
// (tests/pymodbus_peer.py) on the other end of two pseudo-terminals joined back to back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "platform/ChildProcess.h"
#include "tools/devsim/PtyLink.h"

namespace {

// Every read of the peer's output is bounded by this much, so that a peer that hangs fails the
// test instead of holding it.
constexpr int kPeerBoundMs = 60000;

class Peer {
public:
    bool Start(const std::vector<std::string>& arguments) {
        platform::ChildProcess::Options options;
        options.program = PYMODBUS_PYTHON;
        options.arguments = {PYMODBUS_PYTHON, PYMODBUS_PEER};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        int error = 0;
        return child_.start(options, error);
    }

    // The next line the peer wrote, or nullopt once its output has ended.
    std::optional<std::string> Line() {
        while (true) {
            if (const size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            char buffer[512];
            size_t got = 0;
            int error = 0;
            if (child_.readOutput(buffer, sizeof buffer, got, kPeerBoundMs, error) !=
                platform::ChildProcess::ReadStatus::Data)
                return std::nullopt;
            pending_.append(buffer, got);
        }
    }

    std::vector<std::string> Rest() {
        std::vector<std::string> lines;
        while (auto line = Line()) lines.push_back(*line);
        return lines;
    }

    void CloseInput() { child_.closeInput(); }
    int Finish() { return child_.waitForExit(kPeerBoundMs) ? child_.exitCode() : -1; }

private:
    platform::ChildProcess child_;
    std::string pending_;
};

}  // namespace

TEST(PymodbusPeer, OurMasterAgainstAPymodbusSlave) {
    platform::TemporaryRoot root;
    devsim::PtyLink link;
    ASSERT_TRUE(link.ok());
    Peer slave;
    ASSERT_TRUE(slave.Start({"slave", link.pathA()}));
    ASSERT_EQ(slave.Line().value_or("no output"), "ready") << "is python3-pymodbus installed?";
    CLastError core;
    CModbusChannel channel(link.pathB(), &core);
    CModbusChannel::Settings settings;
    settings.portName = link.pathB();
    settings.replyTimeoutMs = 1000;
    settings.parity = 0;
    channel.SetRequestedSettings(settings);
    channel.SetDefaultSlave(1);

    // The slave's register r starts as 0x1000 + r.
    const struct {
        const char* name;
        uint16_t reg;
        uint32_t size, start, value;
    } items[] = {
        {"Byte8", 0x100, 1, 0x00, 0x5A},
        {"Word16", 0x101, 2, 0x1101, 0xBEEF},
        {"Value24", 0x102, 3, 0x031102, 0x123456},
        {"Value32", 0x104, 4, 0x11051104, 0x89ABCDEF},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.name);
        uint32_t back = 0;
        ASSERT_EQ(channel.ReadByAddress(0, item.reg, item.size, &back), 0) << channel.ErrorText(0);
        EXPECT_EQ(back, item.start) << "low word first";
    }
    for (const auto& item : items) {
        SCOPED_TRACE(item.name);
        ASSERT_EQ(channel.WriteByAddress(0, item.reg, item.size, &item.value), 0) << channel.ErrorText(0);
    }
    uint16_t words[16];
    ASSERT_EQ(channel.ReadRegisters(0x110, 16, words, 0), 0u) << channel.ErrorText(0);
    for (uint16_t i = 0; i < 16; ++i) EXPECT_EQ(words[i], 0x1110 + i) << i;
    // pymodbus answers a register it lacks with exception 2.
    EXPECT_EQ(channel.ReadRegisters(0x3F0, 0x20, words, 0), 129u);
    EXPECT_EQ(core.Text(), "Modbus:Modbus func. 3 register 1008 words 32: error 0x02 (Illegal data address)");
    channel.Close();

    // What the slave holds, by its own account: the written words, low word first.
    slave.CloseInput();
    EXPECT_EQ(slave.Rest(),
              (std::vector<std::string>{"100=5a", "101=beef", "102=3456", "103=12", "104=cdef", "105=89ab"}));
    EXPECT_EQ(slave.Finish(), 0);
}

TEST_F(SimChannelTest, PymodbusMasterAgainstTheSimulator) {
    channel->Close();  // the simulator's line is pymodbus's now
    sim.SetItem("Word16", 0x2468);
    sim.SetItem("Value32", 0x13579BDF);
    Peer master;
    ASSERT_TRUE(master.Start({"master", path, "r201:1", "r204:2", "w201:beef", "W204:cdef,89ab", "r300:4"}));
    const std::vector<std::string> lines = master.Rest();
    EXPECT_EQ(master.Finish(), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"201: 2468", "204: 9bdf 1357", "201: written", "204: written",
                                               "300: exception 2"}));
    EXPECT_EQ(static_cast<uint16_t>(sim.Item("Word16").value_or(0)), 0xBEEF);
    EXPECT_EQ(static_cast<uint32_t>(sim.Item("Value32").value_or(0)), 0x89ABCDEFu);
}

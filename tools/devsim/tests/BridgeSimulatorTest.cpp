// The bridge simulator seen from the wire, with bytes written out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "platform/TcpClient.h"
#include "tools/devsim/BridgeSimulator.h"

using devsim::BridgeSimulator;

namespace {

std::vector<uint8_t> Exchange(platform::TcpClient& c, const std::vector<uint8_t>& request, size_t expected) {
    EXPECT_EQ(c.sendAll(request.data(), request.size()), 0);
    std::vector<uint8_t> reply(expected);
    EXPECT_EQ(c.receiveAll(reply.data(), reply.size(), 2000), 0);
    return reply;
}

const std::vector<uint8_t> kHandshake = {'B', 'C', 1, 0, 20, 0, 0, 0, 50, 0, 0xFF, 200, 1, 0, 3, 0, 1, 0, 0xA5, 0x01};

}  // namespace

TEST(BridgeSimulator, HandshakeReplyAndOneBigEndianRead) {
    BridgeSimulator sim;
    sim.Config().bigEndian = true;
    sim.Config().applicationName = "B";
    sim.Config().targetText = "";
    sim.Config().bridgeCommands = {4};
    sim.Config().buses = {{1, devsim::kSimCanBus, 0, 7, {10}}};
    ASSERT_EQ(sim.Start(devsim::OwnLoopbackAddress(0x96)), "");
    sim.AddNode(1, 5, false);
    sim.SetObjectValue(1, 5, 0x2000, 1, 0xBEEF, 2);
    platform::TcpClient c;
    ASSERT_EQ(c.connect(devsim::OwnLoopbackAddress(0x96), devsim::kBridgePort, 1000), 0);
    const std::vector<uint8_t> expected = {
        'C', 'B',  0, 3,  0x0B, 0x52, 0x01, 0xA5, 0, 0, 0x03, 0xE8, 0, 0, 0x20, 0, 0, 0, 0x20, 0,
        0,   0x10, 0, 0,  0,    2,    0,    4,    0, 1, 0,    17,   0, 0, 0,    0, 2, 0, 'B',  // name: one UTF-16 character, big-endian
        0,                                                                                     // no target text
        1,   4,            // the bridge's own commands
        1,   1,    1, 10,  // one bus with a command set
        1,   1,    1, 0,  7};
    EXPECT_EQ(Exchange(c, kHandshake, expected.size()), expected);

    // Protocol 3: 12-byte header, a CANopen 2-byte read of node 5 with the pad byte after the node.
    const std::vector<uint8_t> read = {'C', 'B', 0, 9, 0, 0, 0, 20, 0, 0, 0x03, 0xE8, 1, 10, 5, 0, 0x20, 0x00, 1, 2};
    const std::vector<uint8_t> answer = {'C', 'B', 0, 9, 0, 0, 0, 16, 0, 0, 0, 0, 2, 0xEF, 0xBE, 0};
    EXPECT_EQ(Exchange(c, read, answer.size()), answer);
    ASSERT_EQ(sim.Requests().size(), 2u);
    EXPECT_TRUE(sim.Requests()[0].handshake);
    EXPECT_EQ(sim.Requests()[1].sequence, 9);

    // A message in the other byte order is refused in the order it claims.
    const std::vector<uint8_t> wrong = {'B', 'C', 9, 0, 20, 0, 0, 0, 0xE8, 0x03, 0, 0, 1, 10, 5, 0, 0x00, 0x20, 1, 2};
    EXPECT_EQ(Exchange(c, wrong, 8), (std::vector<uint8_t>{'C', 'B', 9, 0, 102, 0, 0, 0}));
}

TEST(BridgeSimulator, LegacyBridgeRefusesTheHandshake) {
    BridgeSimulator sim;
    sim.Config().protocol = 1;
    sim.Config().legacyHandshake = true;
    ASSERT_EQ(sim.Start(devsim::OwnLoopbackAddress(0x97)), "");
    platform::TcpClient c;
    ASSERT_EQ(c.connect(devsim::OwnLoopbackAddress(0x97), devsim::kBridgePort, 1000), 0);
    EXPECT_EQ(Exchange(c, kHandshake, 8), (std::vector<uint8_t>{'C', 'B', 1, 0, 102, 0, 0, 0}));
}

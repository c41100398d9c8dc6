/*
 * Sends items of up to 300 bytes through the channel to the device simulator and checks the
 * requests on the wire, the bytes that arrive and the result codes. A transfer of such an item is
 * one initiate request followed by segments of up to seven bytes. The tests preset or inspect a
 * register window in the simulator, clear its request log where requests are counted, and then
 * make a single read or write call. Faults and simulator switches outlast a call, so a test turns
 * them off before it goes on to an unrelated transfer.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "SimFixture.h"

using devsim::Fault;
using devsim::FaultKind;

namespace {

// The step of 7 shares no factor with 256, so a value returns only after 256 bytes. Neighbouring
// segments therefore differ, and a lost, repeated or swapped one shows in the comparison.
// Pattern(3) gives 0x11, 0x18, 0x1F.
std::vector<uint8_t> Pattern(size_t n, uint8_t start = 0x11) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i * 7);
    return out;
}

}  // namespace

TEST_F(SimChannelTest, SdoDownloadWireBytes) {
    const auto data = Bytes({0x11, 0x22, 0x33, 0x44, 0x55});
    ASSERT_EQ(channel->WriteByAddress(0, 700, 5, data.data()), 0u);
    auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(WriteData(requests[0]), Bytes({0xBC, 0x21, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00}));
    // The command byte 0x05 is binary 0101: the lowest bit marks the last segment, and the two
    // bits above it hold the number of unused bytes, 7 - 5 = 2. Those two go out as zeros.
    EXPECT_EQ(WriteData(requests[1]), Bytes({0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00}));
    EXPECT_EQ(sim.WindowBytes(700), data);

    sim.ClearRequests();
    const auto fourteen = Pattern(14);
    ASSERT_EQ(channel->WriteByAddress(0, 720, 14, fourteen.data()), 0u);
    requests = sim.Requests();
    // Fourteen bytes fill exactly two segments, and no empty third one may follow: 1 + 2 = 3
    // requests.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(WriteData(requests[1])[0], 0x00);  // toggle 0, 7 bytes, more to come
    EXPECT_EQ(WriteData(requests[2])[0], 0x11);  // toggle 1, 7 bytes, last
    EXPECT_EQ(sim.WindowBytes(720), fourteen);
}

TEST_F(SimChannelTest, SdoBothWaysForLongItems) {
    struct Case {
        uint16_t reg;
        uint32_t size;
    } cases[] = {{700, 5}, {710, 7}, {720, 14}, {730, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto data = Pattern(c.size, static_cast<uint8_t>(c.size));
        sim.ClearRequests();
        ASSERT_EQ(channel->WriteByAddress(0, c.reg, c.size, data.data()), 0u);
        // One initiate plus the size divided by seven, rounded up: 5 bytes take 2 requests, 14
        // take 3 and 300 take 1 + 43 = 44.
        EXPECT_EQ(sim.RequestCount(), 1 + (c.size + 6) / 7);
        EXPECT_EQ(sim.WindowBytes(c.reg), data);

        // The read gets other contents than the write left behind, so it can't pass on old data.
        // The extra 0xEE byte in the buffer shows a write past the requested size.
        sim.SetWindowBytes(c.reg, Pattern(c.size, 0x40));
        std::vector<uint8_t> back(c.size + 1, 0xEE);
        sim.ClearRequests();
        ASSERT_EQ(channel->ReadByAddress(0, c.reg, c.size, back.data()), 0u) << core.Text();
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), Pattern(c.size, 0x40));
        EXPECT_EQ(back.back(), 0xEE);
        EXPECT_EQ(sim.RequestCount(), 1 + (c.size + 6) / 7);
        EXPECT_EQ(channel->Attempts(), 2u) << "the upload runs with one attempt, then the count comes back";
        EXPECT_EQ(channel->LastItemResult(), 0);
    }
}

TEST_F(SimChannelTest, SdoInitiateRaisesTheReplyTimeoutForItsOwnRequestOnly) {
    // The device takes 200 ms for the initiate: longer than the 80 ms reply time-out, well within
    // the 6000 ms that the initiate gets.
    sim.InjectFault({FaultKind::Slow, 1, 0, 16, 700, 4, 200});
    const auto data = Pattern(5);
    EXPECT_EQ(channel->WriteByAddress(0, 700, 5, data.data()), 0u);
    // Both values must be back at the fixture's time-out although the call has just outlasted it.
    EXPECT_EQ(channel->RequestedSettings().replyTimeoutMs, kReplyTimeoutMs);
    EXPECT_EQ(channel->EffectiveTimeoutMs(), kReplyTimeoutMs);
    EXPECT_EQ(sim.WindowBytes(700), data);
    // The segments have the short time-out again.
    sim.InjectFault({FaultKind::Silence, 2, 1, 16, 720});
    const auto fourteen = Pattern(14);
    EXPECT_EQ(channel->WriteByAddress(0, 720, 14, fourteen.data()), 126u);
    EXPECT_EQ(sim.Stats().sdoAborts, 1) << "a failed segment sends the abort frame";
}

TEST_F(SimChannelTest, SdoUploadFaults) {
    // The second segment repeats toggle 0.
    sim.SetWindowBytes(720, Pattern(14));
    sim.SetSdoRepeatToggleAt(1);
    std::vector<uint8_t> buffer(14);
    sim.ClearRequests();
    EXPECT_EQ(channel->ReadByAddress(0, 720, 14, buffer.data()), 12u);
    EXPECT_EQ(core.Code(), 12);
    EXPECT_EQ(core.Text(), "Upload SDO Segment response: wrong toggle bit");
    auto requests = sim.Requests();
    ASSERT_FALSE(requests.empty());
    // The broken upload is closed with a read of two registers at address 100, so the device
    // doesn't keep a half-finished transfer.
    EXPECT_EQ(requests.back().function(), 3);
    EXPECT_EQ(requests.back().address(), 100);
    EXPECT_EQ(requests.back().count(), 2);
    EXPECT_EQ(channel->Attempts(), 2u);
    sim.SetSdoRepeatToggleAt(-1);

    // An expedited answer to a segmented read.
    sim.SetWindowBytes(800, Bytes({1, 2, 3, 4}));
    EXPECT_EQ(static_cast<int32_t>(channel->ReadByAddress(0, 800, 5, buffer.data())), -302);
    EXPECT_EQ(core.Text(), "data size don't match: drive=4 byte <> configuration=5 byte");
    EXPECT_EQ(channel->Attempts(), 2u);

    // The device aborts in its initiate response.
    sim.SetSdoInitiateAbort(0x06020000);
    EXPECT_EQ(channel->ReadByAddress(0, 720, 14, buffer.data()), 0x06020000u);
    EXPECT_EQ(core.Text(), "Initiate SDO Upload: abort code received: 06020000h");
    EXPECT_EQ(channel->LastItemResult(), 0x06020000);
    sim.SetSdoInitiateAbort(0);
}

TEST_F(SimChannelTest, SdoUploadStopsAtTheCallersBuffer) {
    // The device announces 14 bytes and keeps sending 21.
    sim.SetWindowBytes(720, Pattern(21));
    sim.SetSdoAnnouncedSize(14);
    // The eight guard bytes are more than one segment: a third segment stored in full would land
    // on bytes 14 to 20 and be seen.
    std::vector<uint8_t> buffer(14 + 8, 0xEE);
    EXPECT_EQ(static_cast<int32_t>(channel->ReadByAddress(0, 720, 14, buffer.data())), -302);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 14), Pattern(14));
    for (size_t i = 14; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    EXPECT_EQ(sim.Requests().back().address(), 100) << "the device is told to drop the upload";
}

TEST_F(SimChannelTest, DeviceVanishesMidTransfer) {
    sim.SetWindowBytes(730, Pattern(300));
    // The upload needs 44 requests, so the device disappears while segments are still running.
    sim.InjectFault({FaultKind::Vanish, 1, 5});
    std::vector<uint8_t> buffer(300);
    EXPECT_EQ(channel->ReadByAddress(0, 730, 300, buffer.data()), 126u);
    EXPECT_EQ(channel->Attempts(), 2u);
    EXPECT_EQ(channel->LastItemResult(), 126);
    sim.ClearFaults();

    sim.InjectFault({FaultKind::Vanish, 1, 3});
    EXPECT_EQ(channel->WriteByAddress(0, 730, 300, buffer.data()), 126u);
    sim.ClearFaults();
    // Back again, the device takes a new transfer from its start.
    const auto data = Pattern(300, 3);
    EXPECT_EQ(channel->WriteByAddress(0, 730, 300, data.data()), 0u);
    EXPECT_EQ(sim.WindowBytes(730), data);
}

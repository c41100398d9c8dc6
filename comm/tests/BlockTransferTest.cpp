/*
 * Runs block uploads and downloads of a Modbus channel against a simulated device and compares the
 * result code, the size handed back, the requests the device saw and the progress messages. A
 * transfer opens with a write and a read of its answer, then moves the data in blocks led by one
 * control byte. The simulator's domain, options and faults are set first, then the channel call
 * runs to its end. Progress is posted, not called directly, so it is collected afterwards by
 * pumping the message loop.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "SimFixture.h"
#include "platform/Messages.h"

using devsim::Fault;
using devsim::FaultKind;
using namespace std::chrono_literals;

namespace {

constexpr platform::UINT kProgressMessage = platform::WM_USER + 4;

// Byte i is i * 13 + 5 modulo 256. As 13 is odd, the sequence repeats only after 256 bytes, so a
// block of 249 or 245 bytes that is lost, repeated or shifted changes the comparison.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 + 5);
    return out;
}

// Collects the progress messages of a transfer.
struct Progress {
    // Declared before the target, so the loop exists when the target is created and outlives it.
    // The target's lambda holds this, so a Progress must stay where it was built.
    platform::MessageLoop loop;
    std::vector<std::pair<uint32_t, uint32_t>> messages;
    platform::FunctionTarget target{[this](platform::UINT message, platform::WPARAM w, platform::LPARAM l) {
        if (message == kProgressMessage) messages.emplace_back(static_cast<uint32_t>(w), static_cast<uint32_t>(l));
        return platform::LRESULT{0};
    }};
    // Posted messages reach the vector only while the loop is pumped. Clearing it afterwards lets
    // one Progress serve several transfers in a test.
    std::vector<std::pair<uint32_t, uint32_t>> take() {
        loop.pumpPending();
        auto out = messages;
        messages.clear();
        return out;
    }
};

using Messages = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

// A block read of 125 registers is 250 bytes: one control byte and 249 of data. 600 bytes
// therefore travel as 249 + 249 + 102, and the last block needs 1 + 102 = 103 bytes, filled up to
// 104, which is 52 registers.
TEST_F(SimChannelTest, BlockUploadOf600Bytes) {
    Progress progress;
    sim.SetWindowBytes(800, Pattern(600));
    std::vector<uint8_t> buffer(600);
    uint32_t size = 600;
    ASSERT_EQ(channel->UploadBlocks(800, buffer.data(), &size, 0, nullptr, progress.target.handle(), kProgressMessage,
                                    1000, 0),
              0u);
    EXPECT_EQ(size, 600u);
    EXPECT_EQ(buffer, Pattern(600));
    auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 5u);
    const uint32_t t = kReplyTimeoutMs;
    // The block limit 250 and the reply time-out follow the two leading bytes as 32-bit values,
    // low byte first.
    EXPECT_EQ(WriteData(requests[0]),
              Bytes({0x50, 0x01, 250, 0, 0, 0, static_cast<int>(t & 0xFF), static_cast<int>(t >> 8), 0, 0}));
    EXPECT_EQ(requests[1].count(), 9);
    EXPECT_EQ(requests[2].count(), 125);
    EXPECT_EQ(requests[3].count(), 125);
    EXPECT_EQ(requests[4].count(), 52);
    EXPECT_EQ(requests[4].reply[3], 0x30) << "last block: last and odd, toggle 0";
    EXPECT_EQ(requests[3].reply[3], 0x40);
    // Code 21 carries the base 1000 plus the bytes so far: 1249, 1498, 1600. Codes 10, 24 and 22
    // carry plain counts without the base.
    EXPECT_EQ(progress.take(), (Messages{{10, 600}, {21, 1249}, {24, 249}, {21, 1498}, {21, 1600}, {22, 600}}));
    EXPECT_EQ(channel->EffectiveTimeoutMs(), kReplyTimeoutMs);
}

// Both sizes fill six registers: 1 + 10 bytes need one filler, marked by 0x10 in the control byte,
// while 1 + 11 bytes are even already. 0x20 marks the last block in both.
TEST_F(SimChannelTest, BlockDownloadsOf10And11Bytes) {
    struct Case {
        size_t size;
        uint16_t registers;
        uint8_t control;
        size_t filler;
    } cases[] = {{10, 6, 0x30, 1}, {11, 6, 0x20, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Progress progress;
        sim.ClearRequests();
        const auto data = Pattern(c.size);
        uint32_t size = static_cast<uint32_t>(c.size);
        ASSERT_EQ(channel->DownloadBlocks(800, data.data(), &size, 0, nullptr, progress.target.handle(),
                                          kProgressMessage, 0, 0),
                  0u);
        EXPECT_EQ(size, c.size);
        auto requests = sim.Requests();
        ASSERT_EQ(requests.size(), 3u);
        const uint32_t t = kReplyTimeoutMs;
        // A write takes at most 123 registers, hence the limit of 246 bytes here against 250 for
        // the upload.
        EXPECT_EQ(WriteData(requests[0]), Bytes({0x31, 0x01, static_cast<int>(c.size), 0, 0, 0, 246, 0, 0, 0,
                                                 static_cast<int>(t & 0xFF), static_cast<int>(t >> 8), 0, 0}));
        EXPECT_EQ(requests[1].count(), 7);
        EXPECT_EQ(requests[2].count(), c.registers);
        auto block = WriteData(requests[2]);
        ASSERT_EQ(block.size(), 12u);
        EXPECT_EQ(block[0], c.control);
        // The comparison stops after the data, so the value of a filler byte is not checked.
        EXPECT_EQ(std::vector<uint8_t>(block.begin() + 1, block.begin() + 1 + c.size), data);
        EXPECT_EQ(sim.WindowBytes(800), data);
        EXPECT_EQ(progress.take(), (Messages{{10, static_cast<uint32_t>(c.size)},
                                             {11, static_cast<uint32_t>(c.size)},
                                             {14, static_cast<uint32_t>(c.size)},
                                             {12, static_cast<uint32_t>(c.size)}}));
    }
}

TEST_F(SimChannelTest, BlockTransferOfAnEmptyDomain) {
    Progress progress;
    sim.SetWindowBytes(800, {});
    uint8_t buffer[4];
    uint32_t size = sizeof buffer;
    ASSERT_EQ(channel->UploadBlocks(800, buffer, &size, 0, nullptr, progress.target.handle(), kProgressMessage, 0, 0),
              0u);
    EXPECT_EQ(size, 0u);
    // Even an empty domain costs one data block: a single register with the control byte and a
    // filler.
    EXPECT_EQ(sim.Requests().back().count(), 1);
    EXPECT_EQ(progress.take(), (Messages{{10, 0}, {24, 0}, {22, 0}}));

    // Filled with five bytes first, so that finding the domain empty afterwards proves that the
    // empty download replaced it.
    sim.SetWindowBytes(800, Pattern(5));
    sim.ClearRequests();
    size = 0;
    ASSERT_EQ(channel->DownloadBlocks(800, buffer, &size, 0, nullptr, progress.target.handle(), kProgressMessage, 0, 0),
              0u);
    EXPECT_EQ(WriteData(sim.Requests().back()), Bytes({0x30, 0x00}));
    EXPECT_TRUE(sim.WindowBytes(800).empty());
    EXPECT_EQ(progress.take(), (Messages{{10, 0}, {14, 0}, {12, 0}}));

    // Asking for the size only: no destination.
    sim.SetWindowBytes(800, Pattern(77));
    size = 0;
    EXPECT_EQ(channel->UploadBlocks(800, nullptr, &size, 0, nullptr, {}, 0, 0, 0), 0u);
    EXPECT_EQ(size, 77u);
    // The size is known from the answer, so the transfer is ended by an abort towards the device.
    // The two empty transfers before added none to this count.
    EXPECT_EQ(sim.Stats().blockAborts, 1);
}

TEST_F(SimChannelTest, BlockDownloadAbortedByTheUser) {
    Progress progress;
    devsim::BlockOptions options;
    options.firstTimeoutMs = options.nextTimeoutMs = 2000;
    sim.SetBlockOptions(options);
    // The second data block is slow, which gives the other thread time to raise the flag.
    sim.InjectFault({FaultKind::Slow, 1, 2, 16, 800, 4, 400});
    std::atomic<uint32_t> abortFlag{0};
    std::thread user([&] {
        while (sim.RequestCount() < 4) std::this_thread::sleep_for(1ms);
        abortFlag = 1;
    });
    const auto data = Pattern(1000);
    uint32_t size = 1000;
    EXPECT_EQ(channel->DownloadBlocks(800, data.data(), &size, 0, &abortFlag, progress.target.handle(),
                                      kProgressMessage, 0, 0),
              308u);
    user.join();
    // Two blocks of 245 bytes were delivered before the stop: 246 bytes less the control byte,
    // twice.
    EXPECT_EQ(size, 490u);
    // The abort is itself a one-register block with 0x80 as its control byte.
    EXPECT_EQ(WriteData(sim.Requests().back()), Bytes({0x80, 0x00}));
    EXPECT_EQ(sim.Stats().blockAborts, 1);
    auto messages = progress.take();
    ASSERT_FALSE(messages.empty());
    // Code 13 ends the messages and carries the result code where the other codes carry a byte
    // count.
    EXPECT_EQ(messages.back(), (std::pair<uint32_t, uint32_t>{13, 308}));
    EXPECT_EQ(channel->ErrorText(0), "Modbus:download aborted by the user");
    EXPECT_EQ(channel->EffectiveTimeoutMs(), kReplyTimeoutMs);
}

TEST_F(SimChannelTest, DeviceWithoutBlockTransferAnswersWithAnException) {
    Progress progress;
    devsim::BlockOptions options;
    options.supported = false;
    sim.SetBlockOptions(options);
    std::vector<uint8_t> buffer(100);
    uint32_t size = 100;
    EXPECT_EQ(
        channel->UploadBlocks(800, buffer.data(), &size, 0, nullptr, progress.target.handle(), kProgressMessage, 0, 0),
        129u);
    // The size is zeroed on this failure, so a caller cannot take the 100 it passed in for bytes
    // transferred.
    EXPECT_EQ(size, 0u);
    size = 100;
    EXPECT_EQ(channel->DownloadBlocks(800, buffer.data(), &size, 0, nullptr, progress.target.handle(), kProgressMessage,
                                      0, 0),
              129u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(progress.take().empty()) << "no message: the caller falls back to the SDO tunnel";
    EXPECT_EQ(sim.Stats().blockAborts, 0);
}

TEST_F(SimChannelTest, BlockUploadFailures) {
    Progress progress;
    sim.SetWindowBytes(800, Pattern(300));
    // Into a buffer too small: 303 and the size announced; the domain read repeats it and keeps
    // what fits.
    std::vector<uint8_t> buffer(100 + 4, 0xEE);
    uint32_t size = 100;
    EXPECT_EQ(channel->UploadBlocks(800, buffer.data(), &size, 0, nullptr, {}, 0, 0, 0), 303u);
    EXPECT_EQ(size, 300u);
    size = 100;
    EXPECT_EQ(channel->ReadDomainBlocks(800, buffer.data(), &size, 0, nullptr, {}, 0, 0, 0), 0u);
    EXPECT_EQ(size, 100u);
    const auto whole = Pattern(300);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 100),
              std::vector<uint8_t>(whole.begin(), whole.begin() + 100));
    EXPECT_EQ(buffer[100], 0xEE);

    // Refused in the answer.
    devsim::BlockOptions refused;
    refused.acceptance = 2;
    sim.SetBlockOptions(refused);
    size = 100;
    EXPECT_EQ(channel->ReadDomainBlocks(800, buffer.data(), &size, 0, nullptr, progress.target.handle(),
                                        kProgressMessage, 0, 0),
              301u);
    EXPECT_EQ(core.Code(), 301);
    EXPECT_EQ(core.Text(), "Modbus:the slave upload protocol is not supported");
    // A refusal in the answer gives the failure message alone, without the opening code 10.
    EXPECT_EQ(progress.take(), (Messages{{23, 301}}));
    sim.SetBlockOptions({});

    // Into a file.
    char name[] = "/tmp/block-upload-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    size = 0;
    // In this mode the destination points to a file descriptor, and the size passed in is no
    // limit: 0 goes in and 300 comes back.
    EXPECT_EQ(channel->UploadBlocks(800, &fd, &size, CModbusChannel::kBlockFileMode, nullptr, {}, 0, 0, 0), 0u);
    EXPECT_EQ(size, 300u);
    std::vector<uint8_t> file(400);
    // Reads from offset 0 whatever the descriptor's own position is, and asks for 400 bytes so
    // that surplus data would show as a count above 300.
    EXPECT_EQ(pread(fd, file.data(), file.size(), 0), 300);
    file.resize(300);
    EXPECT_EQ(file, Pattern(300));
    close(fd);
    unlink(name);
    int invalid = -1;
    EXPECT_EQ(channel->UploadBlocks(800, &invalid, &size, CModbusChannel::kBlockFileMode, nullptr, {}, 0, 0, 0), 311u);
}

// The virtual machine's request channel over the device object's domain access and the simulated
// drive's "VmCommand" and "VmAnswer" cells.
#include <cstring>

#include "testsupport/TeskFixture.h"

namespace {

using devsim::Fault;
using devsim::FaultKind;
using devsim::VmOptions;

class VmChannelTest : public TeskTest {
protected:
    void SetUp() override {
        TeskTest::SetUp();
        ASSERT_EQ(Connect("node1 timeout1000"), 0);
        device->StopPolling();  // the channel alone on the wire
    }

    int Request(uint8_t command, const std::vector<uint8_t>& data, std::vector<uint8_t>* answer,
                uint32_t capacity = 128) {
        answer->assign(capacity, 0);
        uint32_t size = 0;
        const int code =
            vmc().Request(command, data.data(), static_cast<uint32_t>(data.size()), answer->data(), capacity, &size);
        answer->resize(code == 0 ? size : std::min<uint32_t>(capacity, 2));
        return code;
    }
    CVMComm& vmc() { return device->VmChannel(); }
};

TEST_F(VmChannelTest, OpenedByTheConnection) {
    EXPECT_EQ(vmc().MaxMessageSize(), 128u);
    EXPECT_EQ(vmc().ProtocolVersion(), 1u);
    EXPECT_EQ(vmc().IdentificationByte(), 0x2Au);
    EXPECT_EQ(vmc().ExtraWord(), 0x0102);
    EXPECT_FALSE(vmc().IsBigEndian());
    // The open request is always sequence 1, command 1, length 0 and one zero byte.
    ASSERT_FALSE(vm->Requests().empty());
    EXPECT_EQ(vm->Requests().front(), (std::vector<uint8_t>{1, 1, 0, 0, 0}));
}

TEST_F(VmChannelTest, OpenAnswers) {
    struct Case {
        VmOptions options;
        int result;
        uint32_t maxSize;
        bool bigEndian;
    };
    VmOptions shortAnswer;
    shortAnswer.openAnswerBytes = 11;
    VmOptions bigEndian;
    bigEndian.bigEndian = true;
    bigEndian.maxMessageSize = 256;  // bytes 8-9 on the wire: 01 00
    VmOptions version3;
    version3.protocolVersion = 3;
    VmOptions version2;
    version2.protocolVersion = 2;
    const Case cases[] = {
        {shortAnswer, CVMComm::kMalformed, 0, false},
        {bigEndian, 0, 256, true},
        {version3, CVMComm::kVersionTooHigh, 0, false},
        {version2, 0, 128, false},
    };
    for (const Case& c : cases) {
        sim.EnableVm(c.options);
        EXPECT_EQ(vmc().Open(), c.result);
        EXPECT_EQ(vmc().MaxMessageSize(), c.maxSize);
        if (c.result == 0) {
            EXPECT_EQ(vmc().IsBigEndian(), c.bigEndian);
        }
    }
}

TEST_F(VmChannelTest, RequestsAndTheirAnswers) {
    std::vector<uint8_t> answer;
    const uint8_t first = vmc().NextSequence();
    ASSERT_EQ(Request(5, {10, 20, 30}, &answer), 0);
    EXPECT_EQ(answer, (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(vm->Requests().back(), (std::vector<uint8_t>{first, 5, 3, 0, 10, 20, 30}));

    // A stale sequence number is refused, and the next request takes the following number.
    const uint8_t stale = vmc().NextSequence();
    vm->QueueAnswer({static_cast<uint8_t>(stale - 1), 6, 0, 0});
    EXPECT_EQ(Request(6, {}, &answer), CVMComm::kMalformed);
    ASSERT_EQ(Request(7, {1}, &answer), 0);
    EXPECT_EQ(vm->Requests().back()[0], static_cast<uint8_t>(stale + 1));

    // An error answer carries the machine's code in the first two bytes of the caller's buffer.
    vm->QueueErrorAnswer(0x0102);
    EXPECT_EQ(Request(8, {}, &answer), CVMComm::kErrorAnswer);
    uint16_t code = 0;
    std::memcpy(&code, answer.data(), 2);
    EXPECT_EQ(code, 0x0102);
}

TEST_F(VmChannelTest, BigEndianMachine) {
    VmOptions options;
    options.bigEndian = true;
    sim.EnableVm(options);
    ASSERT_EQ(vmc().Open(), 0);
    std::vector<uint8_t> answer;
    const uint8_t sequence = vmc().NextSequence();
    ASSERT_EQ(Request(9, std::vector<uint8_t>(3, 0xAA), &answer), 0);
    EXPECT_EQ(answer.size(), 3u);
    EXPECT_EQ(vm->Requests().back(), (std::vector<uint8_t>{sequence, 9, 0, 3, 0xAA, 0xAA, 0xAA}));
    vm->QueueErrorAnswer(0x0102);
    EXPECT_EQ(Request(9, {}, &answer), CVMComm::kErrorAnswer);
    uint16_t code = 0;
    std::memcpy(&code, answer.data(), 2);
    EXPECT_EQ(code, 0x0102);
}

TEST_F(VmChannelTest, MessagesBeyondTheBuffersAreRefused) {
    std::vector<uint8_t> answer;
    const size_t before = vm->Requests().size();
    // 125 + 4 bytes exceed the maximum of 128: nothing is sent.
    EXPECT_EQ(Request(5, std::vector<uint8_t>(125, 1), &answer), CVMComm::kMalformed);
    EXPECT_EQ(vm->Requests().size(), before);
    EXPECT_EQ(Request(5, std::vector<uint8_t>(124, 1), &answer), 0);
    EXPECT_EQ(answer.size(), 124u);

    // An answer announcing more data than it carries, or than the caller's buffer holds.
    const uint8_t sequence = vmc().NextSequence();
    vm->QueueAnswer({sequence, 5, 9, 0, 1, 2, 3});
    EXPECT_EQ(Request(5, {}, &answer), CVMComm::kMalformed);
    EXPECT_EQ(Request(5, std::vector<uint8_t>(10, 7), &answer, 4), CVMComm::kMalformed);
    EXPECT_EQ(Request(5, std::vector<uint8_t>(4, 7), &answer, 4), 0);
}

TEST_F(VmChannelTest, RefusedTransfers) {
    std::vector<uint8_t> answer;
    struct Case {
        const char* cell;
        int result;
    };
    for (const Case c : {Case{"VmCommand", CVMComm::kWriteFailed}, Case{"VmAnswer", CVMComm::kReadFailed}}) {
        Fault refuse;
        refuse.kind = FaultKind::Exception;
        refuse.address = *sim.ItemAddress(c.cell);
        refuse.count = -1;
        sim.InjectFault(refuse);
        EXPECT_EQ(Request(5, {1}, &answer), c.result) << c.cell;
        sim.ClearFaults();
    }
    // The channel still works afterwards.
    EXPECT_EQ(Request(5, {1}, &answer), 0);
    // A failed open leaves it closed: users then do without it.
    Fault refuse;
    refuse.kind = FaultKind::Exception;
    refuse.address = *sim.ItemAddress("VmCommand");
    refuse.count = -1;
    sim.InjectFault(refuse);
    EXPECT_EQ(vmc().Open(), CVMComm::kWriteFailed);
    EXPECT_EQ(vmc().MaxMessageSize(), 0u);
    EXPECT_EQ(Request(5, {1}, &answer), CVMComm::kMalformed);
}

TEST_F(VmChannelTest, OneRequestInFlight) {
    // The answer of the first request is slow: a second request waits at most 400 ms, then gives up.
    Fault slow;
    slow.kind = FaultKind::Slow;
    slow.delayMs = 600;
    slow.function = 3;
    slow.address = *sim.ItemAddress("VmAnswer");
    sim.InjectFault(slow);
    std::atomic<int> firstResult{1};
    sim.ClearRequests();
    std::thread first([&] {
        std::vector<uint8_t> answer(128);
        uint32_t size = 0;
        const uint8_t data[] = {1};
        firstResult = vmc().Request(5, data, 1, answer.data(), 128, &size);
    });
    // The first request is in flight once its slow answer is asked for.
    EXPECT_TRUE(PollFor([&] {
        for (const devsim::WireRequest& r : sim.Requests())
            if (r.function() == 3 && r.address() == slow.address) return true;
        return false;
    }));
    std::vector<uint8_t> answer;
    EXPECT_EQ(Request(6, {2}, &answer), CVMComm::kBusy);
    first.join();
    EXPECT_EQ(firstResult, 0) << device->LastErrorText();
    // Free again.
    EXPECT_EQ(Request(6, {2}, &answer), 0);
}

}  // namespace

// Answers that are not the request's own: a copy of an answer, an exception or an answer that comes
// after its request's time-out. Each is followed by requests of several kinds; every request must
// either succeed with its own register's value or fail with a named code, never succeed with
// another request's data.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SimFixture.h"

using devsim::Fault;
using devsim::FaultKind;

namespace {

// The line's reply time-out: the held answers below keep a third of it as their margin, so that
// the simulator's scheduling on a loaded machine stays well inside.
constexpr int kT = 400;
// At 1200 baud (the slowest the port takes) the inter-frame silence is 3.5 * 11 bits = 32 ms: a
// copy 2 ms after its original lies well inside it.
constexpr uint32_t kSlowBaud = 1200;
constexpr int kCopyGapMs = 2;

constexpr uint16_t kA = 0x2000, kB = 0x2001, kB2 = 0x2002, kC = 0x2003;
constexpr uint16_t kLongItem = 0x3000;
constexpr uint32_t kLongSize = 40;

Fault Make(FaultKind kind, int function, int address, int skip, int delayMs) {
    Fault f;
    f.kind = kind;
    f.function = function;
    f.address = address;
    f.skip = skip;
    f.delayMs = delayMs;
    return f;
}

enum class Next { SameRead, OtherCount, Write, SdoRead };

const char* NextName(Next next) {
    switch (next) {
    case Next::SameRead: return "a read of one register";
    case Next::OtherCount: return "a read of two registers";
    case Next::Write: return "a write of two registers";
    case Next::SdoRead: return "an SDO read";
    }
    return "";
}

struct Row {
    const char* name;
    std::vector<Fault> faults;  // on the requests to register A
    uint32_t baud;
};

class StaleAnswerTest : public SimChannelTest {
protected:
    void SetUp() override {
        SimChannelTest::SetUp();
        if (HasFatalFailure()) return;
        sim.AddWindow(kLongItem, kLongSize);
    }

    void UseLine(uint32_t baud) {
        ASSERT_EQ(channel->Configure(path, baud, 2, 8, 0, 0, kT), 0u) << channel->ErrorText(0);
    }

    void Fill() {
        sim.SetRegister(kA, 0x1111);
        sim.SetRegister(kB, 0x2222);
        sim.SetRegister(kB2, 0x3333);
        sim.SetRegister(kC, 0x4444);
        std::vector<uint8_t> bytes(kLongSize);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x40 + i);
        sim.SetWindowBytes(kLongItem, bytes);
    }

    // One request of register A (the faulted one): its own value or a named failure.
    void ReadA() {
        uint16_t value = 0;
        const uint32_t code = channel->ReadRegisters(kA, 1, &value, 1);
        if (code == 0) {
            EXPECT_EQ(value, 0x1111) << "register A read another request's data";
        }
    }

    void RunNext(Next next) {
        switch (next) {
        case Next::SameRead: {
            uint16_t value = 0;
            if (channel->ReadRegisters(kB, 1, &value, 1) == 0) {
                EXPECT_EQ(value, 0x2222) << "register B read another request's data";
            }
            break;
        }
        case Next::OtherCount: {
            uint16_t values[2] = {};
            if (channel->ReadRegisters(kB, 2, values, 1) == 0) {
                EXPECT_EQ(values[0], 0x2222) << "registers B read another request's data";
                EXPECT_EQ(values[1], 0x3333);
            }
            break;
        }
        case Next::Write: {
            const uint16_t words[2] = {0x5A5A, 0xA5A5};
            if (channel->WriteRegisters(kB, 2, words, 1) == 0) {
                EXPECT_EQ(*sim.Register(kB), 0x5A5A) << "a write reported done that the device never took";
                EXPECT_EQ(*sim.Register(kB2), 0xA5A5);
            }
            break;
        }
        case Next::SdoRead: {
            std::vector<uint8_t> buffer(kLongSize, 0);
            if (channel->ReadByAddress(1, kLongItem, kLongSize, buffer.data()) == 0) {
                for (size_t i = 0; i < buffer.size(); ++i)
                    ASSERT_EQ(buffer[i], static_cast<uint8_t>(0x40 + i)) << "SDO read another request's data";
            }
            break;
        }
        }
    }

    // The request after: nothing stale is left for it either.
    void ReadC() {
        uint16_t value = 0;
        if (channel->ReadRegisters(kC, 1, &value, 1) == 0) {
            EXPECT_EQ(value, 0x4444) << "register C read another request's data";
        }
    }
};

}  // namespace

TEST_F(StaleAnswerTest, EveryRequestTakesOnlyItsOwnAnswer) {
    const int pause = static_cast<int>(channel->AttemptPauseMs());
    // The first answer to A comes a third of the time-out after the repeat was sent: the repeat
    // takes it. `late` holds the repeat's own answer after that.
    const int first = kT + pause + kT / 3;
    const auto heldTwice = [&](int late) {
        return std::vector<Fault>{Make(FaultKind::Slow, 3, kA, 0, first), Make(FaultKind::Slow, 3, kA, 0, late)};
    };
    const std::vector<Row> rows = {
        {"a copy of the answer within the inter-frame silence",
         {Make(FaultKind::Repeated, 3, kA, 0, kCopyGapMs)},
         kSlowBaud},
        {"an exception after the time-out, the repeat's own answer after it",
         {Make(FaultKind::LateException, 3, kA, 0, first), Make(FaultKind::Slow, 3, kA, 0, kT / 2)},
         57600},
        {"the repeat's answer before its time-out", heldTwice(kT / 2), 57600},
        {"the repeat's answer just after its time-out", heldTwice(kT * 3 / 4), 57600},
        // After a silence of one time-out from the end of the repeat, which today's wait took for a
        // quiet line, and still within twice the time-out from the repeat's send (1.67 T).
        {"the repeat's answer after a silence of one time-out", heldTwice(kT * 4 / 3), 57600},
    };
    for (const Row& row : rows) {
        for (Next next : {Next::SameRead, Next::OtherCount, Next::Write, Next::SdoRead}) {
            SCOPED_TRACE(std::string(row.name) + ", then " + NextName(next));
            UseLine(row.baud);
            sim.ClearFaults();
            Fill();
            for (const Fault& f : row.faults) sim.InjectFault(f);
            ReadA();
            RunNext(next);
            ReadC();
            // Whatever the fault left, a later exchange is clean and the line settles.
            sim.ClearFaults();
            uint16_t value = 0;
            EXPECT_EQ(channel->ReadRegisters(kC, 1, &value, 1), 0u) << channel->ErrorText(0);
            EXPECT_EQ(value, 0x4444);
        }
    }
}

// After an attempt failed at the line's reply time-out, an SDO write raises its own time-out to
// several seconds; the wait for a quiet line before it keeps to the line's time-out.
TEST_F(StaleAnswerTest, QuietLineWaitKeepsToTheLinesTimeOutBeforeAnSdoWrite) {
    UseLine(57600);
    Fill();
    sim.InjectFault(Make(FaultKind::Silence, 3, kA, 0, 0));
    sim.InjectFault(Make(FaultKind::Silence, 3, kA, 0, 0));
    uint16_t value = 0;
    EXPECT_EQ(channel->ReadRegisters(kA, 1, &value, 1), kModbusNotAllReceived);
    sim.ClearRequests();
    const auto failedAt = std::chrono::steady_clock::now();
    std::vector<uint8_t> data(kLongSize, 0x77);
    EXPECT_EQ(channel->WriteByAddress(1, kLongItem, kLongSize, data.data()), 0) << channel->ErrorText(0);
    const auto requests = sim.Requests();
    ASSERT_FALSE(requests.empty());
    // The quiet-line wait is at most two line time-outs (800 ms); the SDO's would be 6 s at least.
    EXPECT_LT(requests.front().time - failedAt, std::chrono::milliseconds(CModbusChannel::kSdoMinTimeoutMs / 2))
        << "the SDO initiate waited for a quiet line as long as its own time-out";
}

// What the channel threw away shows in its traffic log, one line an exchange.
TEST_F(StaleAnswerTest, DiscardedBytesAreLoggedOncePerExchange) {
    UseLine(kSlowBaud);
    Fill();
    channel->SetLogging(true, false);
    sim.InjectFault(Make(FaultKind::Repeated, 3, kA, 0, kCopyGapMs));
    uint16_t value = 0;
    ASSERT_EQ(channel->ReadRegisters(kA, 1, &value, 1), 0u);
    ASSERT_EQ(channel->ReadRegisters(kB, 1, &value, 1), 0u);
    EXPECT_EQ(value, 0x2222);
    channel->SetLogging(false, false);
    std::string log;
    if (FILE* f = std::fopen(channel->TrafficLogPath().c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) log.append(buffer, n);
        std::fclose(f);
    }
    size_t lines = 0;
    for (size_t at = log.find("discarded"); at != std::string::npos; at = log.find("discarded", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("discarded 7 bytes"), std::string::npos) << log;
}

// Faults of the line that the device acted on: each scenario either fails with its named code or
// succeeds with exactly the device's bytes, never a success with missing or wrong data.
#include <gtest/gtest.h>

#include <functional>

#include "SimFixture.h"
#include "comm/CoreResult.h"

using devsim::Fault;
using devsim::FaultKind;

namespace {

constexpr uint16_t kDomain = 800;       // "Program", a domain with the block protocol
constexpr uint32_t kDomainSize = 1378;  // five full blocks of 249 bytes and a last one
constexpr uint16_t kLongItem = 0x3000;  // a 40-byte item through the SDO tunnel
constexpr uint32_t kLongSize = 40;
constexpr uint16_t kFirstValue = 0x2000, kSecondValue = 0x2001;

std::vector<uint8_t> Pattern(size_t n, int seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed);
    return out;
}

Fault At(FaultKind kind, int function, int address, int skip) {
    Fault f;
    f.kind = kind;
    f.function = function;
    f.address = address;
    f.skip = skip;
    return f;
}

Fault Duplicated(int function, int address, int skip, int copies, bool silent) {
    Fault f = At(FaultKind::Duplicate, function, address, skip);
    f.copies = copies;
    f.silent = silent;
    return f;
}

Fault Held(int address, int skip, int delayMs) {
    Fault f = At(FaultKind::Slow, 3, address, skip);
    f.delayMs = delayMs;
    return f;
}

// What an operation did: its result, and whether its data equal the device's.
struct Outcome {
    int64_t code = 0;
    bool exact = false;
};

enum class Operation { BlockUpload, SdoUpload, SdoDownload, ReadTwoValues, WriteWords };

struct Row {
    const char* name;
    std::vector<Fault> faults;
    Operation operation;
    int64_t code;         // the failure the scenario ends with
    bool mayAlsoSucceed;  // a race the line decides: success is allowed, with exact data only
};

class LineFaultTest : public SimChannelTest {
protected:
    Outcome Run(Operation operation) {
        Outcome out;
        switch (operation) {
        case Operation::BlockUpload: {
            const auto truth = Pattern(kDomainSize, 3);
            sim.SetWindowBytes(kDomain, truth);
            std::vector<uint8_t> buffer(kDomainSize, 0xEE);
            uint32_t size = kDomainSize;
            out.code = channel->UploadBlocks(kDomain, buffer.data(), &size, 0, nullptr, {}, 0, 0, 0);
            out.exact = size == truth.size() && buffer == truth;
            if (out.code == kModbusUploadWrongSize) {
                EXPECT_EQ(size, 0u) << "blocks went missing: nothing is reported as read";
            }
            break;
        }
        case Operation::SdoUpload: {
            const auto truth = Pattern(kLongSize, 9);
            sim.SetWindowBytes(kLongItem, truth);
            std::vector<uint8_t> buffer(kLongSize, 0xEE);
            out.code = channel->ReadByAddress(1, kLongItem, kLongSize, buffer.data());
            out.exact = buffer == truth;
            break;
        }
        case Operation::SdoDownload: {
            sim.SetWindowBytes(kLongItem, Pattern(kLongSize, 1));
            // Every segment's first data byte is the initiate's command, which a device must not
            // take for one.
            auto data = Pattern(kLongSize, 5);
            for (size_t i = 0; i < data.size(); i += 7) data[i] = 0x21;
            out.code = channel->WriteByAddress(1, kLongItem, kLongSize, data.data());
            out.exact = sim.WindowBytes(kLongItem) == data;
            break;
        }
        case Operation::ReadTwoValues: {
            uint16_t first = 0, second = 0;
            const uint32_t a = channel->ReadRegisters(kFirstValue, 1, &first, 1);
            const uint32_t b = channel->ReadRegisters(kSecondValue, 1, &second, 1);
            out.code = a ? a : b;
            out.exact = first == *sim.Register(kFirstValue) && second == *sim.Register(kSecondValue);
            break;
        }
        case Operation::WriteWords: {
            const uint16_t words[2] = {0x1357, 0x2468};
            out.code = channel->WriteRegisters(kFirstValue, 2, words, 1);
            out.exact = *sim.Register(kFirstValue) == words[0] && *sim.Register(kSecondValue) == words[1];
            break;
        }
        }
        return out;
    }
};

}  // namespace

TEST_F(LineFaultTest, EveryScenarioFailsByNameOrSucceedsExactly) {
    const int64_t sizeMismatch = CoreResultCode(CoreResult::DataSizeMismatch);
    // Requests to the domain: the upload request (16), its answer (3, skip 0), then the blocks.
    const std::vector<Row> rows = {
        {"block read acted on twice, both answers lost: the retry skips two blocks, toggle kept",
         {Duplicated(3, kDomain, 1, 2, true)},
         Operation::BlockUpload,
         kModbusUploadWrongSize,
         false},
        {"block read acted on three times: two blocks skipped, toggle kept",
         {Duplicated(3, kDomain, 1, 3, false)},
         Operation::BlockUpload,
         kModbusUploadWrongSize,
         false},
        {"block read acted on twice: one block skipped",
         {Duplicated(3, kDomain, 1, 2, false)},
         Operation::BlockUpload,
         kModbusUploadWrongToggle,
         true},
        {"block answer lost after the device moved on",
         {At(FaultKind::Lost, 3, kDomain, 2)},
         Operation::BlockUpload,
         kModbusUploadWrongToggle,
         false},
        {"one byte of a block corrupted: the repeat gets the next block",
         {At(FaultKind::CorruptData, 3, kDomain, 1)},
         Operation::BlockUpload,
         kModbusUploadWrongToggle,
         false},
        {"block answer held past the time-out",
         {Held(kDomain, 1, kReplyTimeoutMs + 90)},
         Operation::BlockUpload,
         kModbusUploadWrongToggle,
         true},
        {"SDO segment read acted on three times: two segments skipped, toggle kept",
         {Duplicated(3, kLongItem, 1, 3, false)},
         Operation::SdoUpload,
         sizeMismatch,
         false},
        {"SDO segment read acted on twice: wrong toggle",
         {Duplicated(3, kLongItem, 1, 2, false)},
         Operation::SdoUpload,
         kSdoWrongToggle,
         false},
        {"SDO segment answer lost: one attempt only during an upload",
         {At(FaultKind::Lost, 3, kLongItem, 1)},
         Operation::SdoUpload,
         kModbusNotAllReceived,
         false},
        // The first answer comes after the repeat was sent and answers it; the repeat's own answer
        // comes later still and must not be taken for the next request's.
        // The download's segments are not confirmed: a repeated one makes the device drop the transfer,
        // and the next segment is refused.
        {"SDO segment acted on, answer lost: the repeat makes the device drop the transfer",
         {At(FaultKind::Lost, 16, kLongItem, 1)},
         Operation::SdoDownload,
         kModbusDeviceException,
         false},
        {"SDO initiate acted on twice: the transfer starts again",
         {Duplicated(16, kLongItem, 0, 2, false)},
         Operation::SdoDownload,
         0,
         false},
        {"read answer held past the time-out, the repeat's answer late too",
         {Held(kFirstValue, 0, kReplyTimeoutMs + 90), Held(kFirstValue, 0, kReplyTimeoutMs / 2)},
         Operation::ReadTwoValues,
         0,
         true},
        {"one byte of a read answer corrupted: the repeat reads it again",
         {At(FaultKind::CorruptData, 3, kFirstValue, 0)},
         Operation::ReadTwoValues,
         0,
         true},
        {"read answer lost", {At(FaultKind::Lost, 3, kSecondValue, 0)}, Operation::ReadTwoValues, 0, true},
        {"read answer two bytes short",
         {At(FaultKind::ShortByteCount, 3, kFirstValue, 0)},
         Operation::ReadTwoValues,
         kModbusReadWrongSize,
         false},
        {"read answer names another function",
         {[] {
             Fault f = At(FaultKind::WrongFunction, 3, kFirstValue, 0);
             f.count = 2;
             return f;
         }()},
         Operation::ReadTwoValues,
         kModbusWrongFunction,
         false},
        {"write echo of another register",
         {At(FaultKind::WrongEcho, 16, kFirstValue, 0)},
         Operation::WriteWords,
         kModbusWriteWordsWrongEcho,
         false},
        {"write acted on, answer lost: the repeat writes the same",
         {At(FaultKind::Lost, 16, kFirstValue, 0)},
         Operation::WriteWords,
         0,
         true},
        {"write acted on twice", {Duplicated(16, kFirstValue, 0, 2, false)}, Operation::WriteWords, 0, true},
    };
    sim.AddWindow(kLongItem, kLongSize);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim.ClearFaults();
        sim.SetRegister(kFirstValue, 111);
        sim.SetRegister(kSecondValue, 222);
        for (const Fault& f : row.faults) sim.InjectFault(f);
        const Outcome out = Run(row.operation);
        if (out.code == 0) {
            EXPECT_TRUE(row.code == 0 || row.mayAlsoSucceed) << "success where " << row.code << " was due";
            EXPECT_TRUE(out.exact) << "a success with data the device does not hold";
        } else {
            EXPECT_EQ(out.code, row.code) << channel->ErrorText(0);
        }
        // Whatever the fault left on the line, the next exchange is clean.
        sim.ClearFaults();
        uint16_t value = 0;
        EXPECT_EQ(channel->ReadRegisters(kSecondValue, 1, &value, 1), 0u);
        EXPECT_EQ(value, *sim.Register(kSecondValue));
    }
}

// Request and response records of the bridge commands against bytes written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "comm/BridgeBrask.h"
#include "comm/Cmd.h"
#include "comm/CmdList.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes plain ints so that numbers and character literals can stand in one list. Each value is cut
// to its low 8 bits without any message: a mistyped 0x102 would become 0x02. A field wider than
// one byte therefore has to be spelled out byte by byte in the order the record should have.
Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// The buffer is filled with 0xEE before Serialize writes into it. A pad byte that Serialize
// skipped would stay 0xEE and differ from the expected 0, while a zeroed buffer would hide the
// omission. The vector is exactly RequestSize() long, so comparing it with the expected bytes
// checks the size as well.
Bytes Request(const CCmd& command) {
    Bytes out(command.RequestSize(), 0xEE);
    command.Serialize(out.data());
    return out;
}

// A connection that is never connected: it only fixes the layout of the records.
struct Layout {
    CBridgeBrask owner;
    Layout(int version, bool bigEndian) { owner.SetLayout(version, bigEndian); }
    // The overloaded operator hands out the inner connection, so &layout can be passed straight to
    // a constructor that wants a CBridgeBrask*. The tests declare the Layout ahead of the commands
    // built on it, which makes it outlive them; keep that order.
    CBridgeBrask* operator&() { return &owner; }
};

// One row of a table-driven test. The name goes into the failure message, because the loop runs
// the same expectation for each row and the source position alone would not tell which one failed.
struct FrameCase {
    const char* name;
    int version;
    bool bigEndian;
    Bytes expected;
};

}  // namespace

// A read of up to 255 bytes has code 10 and a one-byte length; from 256 bytes on the code is 11
// and the length takes four bytes. The rows with 255 and 256 pin that switch. Versions 1 and 2
// pack the fields without gaps, while version 3 adds zeros so that two-byte fields start at even
// offsets and the four-byte length at offset 8.
TEST(BridgeFrames, ObjectReadsPerLayoutAndByteOrder) {
    struct Case {
        const char* what;
        int version;
        bool big;
        // Length to read, which selects the record form. As a four-byte field 300 is 0x0000012C:
        // 2C 01 00 00 in little-endian order and 00 00 01 2C in big-endian order.
        uint32_t length;
        bool can;
        Bytes expected;
    } cases[] = {
        {"ecat 4 v1 le", 1, false, 4, false, B({2, 10, 0x02, 0x01, 0x41, 0x60, 0x07, 4})},
        {"ecat 4 v2 be", 2, true, 4, false, B({2, 10, 0x01, 0x02, 0x60, 0x41, 0x07, 4})},
        {"ecat 255 v3 le", 3, false, 255, false, B({2, 10, 0x02, 0x01, 0x41, 0x60, 0x07, 255})},
        {"ecat 256 v1 le", 1, false, 256, false, B({2, 11, 0x02, 0x01, 0x41, 0x60, 0x07, 0x00, 0x01, 0x00, 0x00})},
        {"ecat 256 v3 be", 3, true, 256, false, B({2, 11, 0x01, 0x02, 0x60, 0x41, 0x07, 0, 0x00, 0x00, 0x01, 0x00})},
        {"can 4 v1 le", 1, false, 4, true, B({1, 10, 0x02, 0x41, 0x60, 0x07, 4})},
        {"can 2 v3 be", 3, true, 2, true, B({1, 10, 0x02, 0, 0x60, 0x41, 0x07, 2})},
        {"can 300 v2 be", 2, true, 300, true, B({1, 11, 0x02, 0x60, 0x41, 0x07, 0x00, 0x00, 0x01, 0x2C})},
        {"can 300 v3 le", 3, false, 300, true, B({1, 11, 0x02, 0, 0x41, 0x60, 0x07, 0, 0x2C, 0x01, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        Layout layout(c.version, c.big);
        std::vector<uint8_t> buffer(c.length);
        // The bus number is the first byte of the record, so it has to agree with the expected
        // rows: 1 in the CAN rows and 2 in the EtherCAT rows.
        const uint8_t bus = c.can ? 1 : 2;
        if (c.can) {
            CCmdReadCan cmd(&layout, bus, 0x02, 0x6041, 7, buffer.data(), c.length, nullptr, nullptr);
            EXPECT_EQ(Request(cmd), c.expected) << c.what;
        } else {
            // An EtherCAT node address takes two bytes, and 0x0102 has two different ones, so a
            // wrong byte order cannot go unnoticed. The CAN record above carries the node in a
            // single byte, where order does not matter.
            CCmdRead cmd(&layout, bus, 0x0102, 0x6041, 7, buffer.data(), c.length, nullptr, nullptr);
            EXPECT_EQ(Request(cmd), c.expected) << c.what;
        }
    }
    // The 4-byte reads have the same records as reads of 4 bytes.
    Layout v1(1, false), v3(3, true);
    // No length is passed in: the trailing 4 comes from the command itself. The output pointers
    // can be null here because the command is only serialized and no answer is parsed into them.
    CCmdRead4 eth(&v1, 2, 0x0102, 0x6041, 7, nullptr, nullptr, false, nullptr, nullptr);
    EXPECT_EQ(Request(eth), B({2, 10, 0x02, 0x01, 0x41, 0x60, 0x07, 4}));
    // Version 3 puts a zero after the one-byte node 5, which moves the index 0x2000 to offset 4.
    // The version 1 record below has no such gap and is 7 bytes long instead of 8.
    CCmdReadCan4 can(&v3, 1, 5, 0x2000, 1, nullptr, nullptr, false, nullptr, nullptr);
    EXPECT_EQ(Request(can), B({1, 10, 5, 0, 0x20, 0x00, 1, 4}));
    CCmdReadCan4 can1(&v1, 1, 5, 0x2000, 1, nullptr, nullptr, false, nullptr, nullptr);
    EXPECT_EQ(Request(can1), B({1, 10, 5, 0x00, 0x20, 1, 4}));
}

// Short writes have code 20 and a one-byte length, long ones code 21 and a four-byte length, with
// the data following the header. The order of the header fields depends on version, bus and form,
// so a layout cannot be derived from another one by adding padding; each combination has its own
// expected bytes.
TEST(BridgeFrames, ObjectWritesPerLayoutAndByteOrder) {
    const uint8_t two[] = {0xAA, 0xBB};
    {
        Layout l(1, false);
        CCmdWriteCan w(&l, 1, 5, 0x3000, 2, two, 2, nullptr, nullptr);
        EXPECT_EQ(Request(w), B({1, 20, 5, 0x00, 0x30, 2, 2, 0xAA, 0xBB}));
    }
    {
        // Version 3 moves the CAN node behind the index and subindex, so the index already sits at
        // offset 2 and needs no gap. The header of 7 bytes plus 2 data bytes makes 9, and three
        // zeros fill the record up to 12, a multiple of four.
        Layout l(3, true);
        CCmdWriteCan w(&l, 1, 5, 0x3000, 2, two, 2, nullptr, nullptr);
        EXPECT_EQ(Request(w), B({1, 20, 0x30, 0x00, 2, 5, 2, 0xAA, 0xBB, 0, 0, 0}));
    }
    {
        Layout l(2, true);
        CCmdWrite w(&l, 2, 3, 0x3000, 2, two, 2, nullptr, nullptr);
        EXPECT_EQ(Request(w), B({2, 20, 0x00, 0x03, 0x30, 0x00, 2, 2, 0xAA, 0xBB}));
    }
    std::vector<uint8_t> long300(300);
    // The bytes count up and wrap after 255, so element 256 is 0 again. Data shifted by a byte or
    // cut short then differs from this pattern, which constant data would not show.
    for (size_t i = 0; i < long300.size(); ++i) long300[i] = static_cast<uint8_t>(i);
    {
        // 310 bytes padded to 312: index, length, subindex, node.
        Layout l(3, false);
        CCmdWriteCan w(&l, 1, 5, 0x3000, 2, long300.data(), 300, nullptr, nullptr);
        Bytes r = Request(w);
        ASSERT_EQ(r.size(), 312u);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 10), B({1, 21, 0x00, 0x30, 0x2C, 0x01, 0x00, 0x00, 2, 5}));
        EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 310), long300);
        EXPECT_EQ(Bytes(r.begin() + 310, r.end()), B({0, 0}));
    }
    {
        Layout l(1, true);
        // Version 1 keeps the node first and puts the length last, at the unaligned offset 6. The
        // 10 header bytes and 300 data bytes are sent without padding, hence 310 and not 312.
        CCmdWriteCan w(&l, 1, 5, 0x3000, 2, long300.data(), 300, nullptr, nullptr);
        Bytes r = Request(w);
        ASSERT_EQ(r.size(), 310u);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 10), B({1, 21, 5, 0x30, 0x00, 2, 0x00, 0x00, 0x01, 0x2C}));
    }
    {
        Layout l(3, false);
        // On EtherCAT version 3 the length comes before the index, which places it at offset 4.
        // The header has 11 bytes, so 311 bytes are padded by one to 312.
        CCmdWrite w(&l, 2, 3, 0x3000, 2, long300.data(), 300, nullptr, nullptr);
        Bytes r = Request(w);
        ASSERT_EQ(r.size(), 312u);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 11), B({2, 21, 3, 0, 0x2C, 0x01, 0, 0, 0x00, 0x30, 2}));
        // Offset 11 holds the first data byte, long300[0], which is 0. It is not padding; the pad
        // byte of this record is the last one, at offset 311.
        EXPECT_EQ(r[11], 0);
    }
    {
        Layout l(1, false);
        // The packed form has the same 11 header bytes in another order: node, index, subindex,
        // then the length at offset 7. With 300 data bytes that gives 311, and nothing is added.
        CCmdWrite w(&l, 2, 3, 0x3000, 2, long300.data(), 300, nullptr, nullptr);
        Bytes r = Request(w);
        ASSERT_EQ(r.size(), 311u);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 11), B({2, 21, 3, 0, 0x00, 0x30, 2, 0x2C, 0x01, 0, 0}));
    }
    // 4-byte writes: the value is object data and keeps its little-endian order in both byte orders.
    const FrameCase write4[] = {
        {"eth v1 le", 1, false, B({2, 20, 3, 0, 0x40, 0x60, 0, 4, 0x44, 0x33, 0x22, 0x11})},
        {"eth v2 be", 2, true, B({2, 20, 0, 3, 0x60, 0x40, 0, 4, 0x44, 0x33, 0x22, 0x11})},
    };
    for (const auto& c : write4) {
        Layout l(c.version, c.bigEndian);
        // Only the header follows the byte order of the bridge. Node 3 and index 0x6040 swap
        // between the two rows, while 0x11223344 stays 44 33 22 11 in both.
        CCmdWrite4 w(&l, 2, 3, 0x6040, 0, 0x11223344, nullptr);
        EXPECT_EQ(Request(w), c.expected) << c.name;
    }
    const FrameCase writeCan4[] = {
        {"can v1 be", 1, true, B({1, 20, 5, 0x60, 0x40, 0, 4, 0x44, 0x33, 0x22, 0x11})},
        {"can v3 le", 3, false, B({1, 20, 0x40, 0x60, 0, 5, 4, 0x44, 0x33, 0x22, 0x11, 0})},
    };
    for (const auto& c : writeCan4) {
        Layout l(c.version, c.bigEndian);
        // In the version 3 row the header takes 7 bytes and the value 4, so one zero completes 12.
        // The version 1 row ends right after the value, at 11 bytes.
        CCmdWriteCan4 w(&l, 1, 5, 0x6040, 0, 0x11223344, nullptr);
        EXPECT_EQ(Request(w), c.expected) << c.name;
    }
}

// The second byte has a meaning only together with the first: code 10 is a read on bus 1 or 2 but
// creates a block when the first byte is 0xFF. The same holds for code 11, which is a long read on
// a bus and destroys a block at 0xFF.
TEST(BridgeFrames, BridgeNodeAndBlockCommands) {
    const uint8_t data[] = {1, 2, 3};
    // Takes a factory instead of a finished command, because a command needs the connection that
    // fixes its layout and that connection is made here for each check. The make parameter is
    // generic since the lambdas return unique_ptrs of different command types; Request then sees
    // them through their base CCmd.
    auto check = [](const char* what, int version, bool big, auto make, const Bytes& expected) {
        Layout l(version, big);
        auto cmd = make(&l);
        EXPECT_EQ(Request(*cmd), expected) << what;
    };
    // The data length is a four-byte field even for 3 bytes of data, and version 1 puts it
    // directly after the four 0xFF bytes, for 13 bytes in total.
    check(
        "create v1 le", 1, false,
        [&](CBridgeBrask* o) { return std::make_unique<CCmdCreateBlock>(o, data, 3, nullptr, nullptr); },
        B({0xFF, 10, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 1, 2, 3}));
    // Two zeros after the code bring the four 0xFF bytes to offset 4 and the length to offset 8.
    // The 3 data bytes end at 15, so one more zero makes 16.
    check(
        "create v3 be", 3, true,
        [&](CBridgeBrask* o) { return std::make_unique<CCmdCreateBlock>(o, data, 3, nullptr, nullptr); },
        B({0xFF, 10, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3, 1, 2, 3, 0}));
    check(
        "destroy v1 be", 1, true, [](CBridgeBrask* o) { return std::make_unique<CCmdDestroyBlock>(o, 7, nullptr); },
        B({0xFF, 11, 0x00, 0x07}));
    // Register address and length are two bytes each. The fields add up to 8 bytes without gaps,
    // so version 3 has nothing to pad.
    check(
        "read memory v3 le", 3, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdEthReadMemory>(o, 2, 3, 0x0500, 2, nullptr, nullptr); },
        B({2, 12, 3, 0, 0x00, 0x05, 2, 0}));
    const uint8_t one = 1;
    check(
        "write memory v1 le", 1, false,
        [&](CBridgeBrask* o) { return std::make_unique<CCmdEthWriteMemory>(o, 2, 3, 0x0500, 1, &one, nullptr); },
        B({2, 22, 3, 0, 0x00, 0x05, 1, 0, 1}));
    // Both the address 0x0500 and the length 1 follow the big-endian order here. 8 header bytes
    // and 1 data byte are padded to 12.
    check(
        "write memory v3 be", 3, true,
        [&](CBridgeBrask* o) { return std::make_unique<CCmdEthWriteMemory>(o, 2, 3, 0x0500, 1, &one, nullptr); },
        B({2, 22, 0, 3, 0x05, 0x00, 0, 1, 1, 0, 0, 0}));
    check(
        "write can db v1 le", 1, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdWriteCanDB>(o, 1, 5, 0x1F50, 1, 7, nullptr, nullptr); },
        B({1, 23, 5, 0x50, 0x1F, 1, 7, 0}));
    // The CAN node moves behind index and subindex, as in the version 3 object writes. This puts
    // the two-byte 7 at offset 6, and the record stays at 8 bytes.
    check(
        "write can db v3 be", 3, true,
        [](CBridgeBrask* o) { return std::make_unique<CCmdWriteCanDB>(o, 1, 5, 0x1F50, 1, 7, nullptr, nullptr); },
        B({1, 23, 0x1F, 0x50, 1, 5, 0, 7}));
    check(
        "write db v1 le", 1, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdWriteDB>(o, 2, 3, 0x1F50, 1, 7, nullptr, nullptr); },
        B({2, 23, 3, 0, 0x50, 0x1F, 1, 7, 0}));
    // A zero after the subindex moves the two-byte 7 from offset 7 to offset 8, and two more zeros
    // complete 12 bytes. Version 1 above needs 9.
    check(
        "write db v3 be", 3, true,
        [](CBridgeBrask* o) { return std::make_unique<CCmdWriteDB>(o, 2, 3, 0x1F50, 1, 7, nullptr, nullptr); },
        B({2, 23, 0, 3, 0x1F, 0x50, 1, 0, 0, 7, 0, 0}));
    // The name is preceded by its two-byte length and has no terminating zero: "Firmware" counts
    // 8. In version 1 the value 7 comes after the name, so its offset depends on how long the name
    // is.
    check(
        "foe v1 le", 1, false,
        [](CBridgeBrask* o) {
            return std::make_unique<CCmdFoEDownloadDB>(o, 2, 3, "Firmware", 7, 0, nullptr, nullptr);
        },
        B({2, 24, 3, 0, 0, 0, 0, 0, 8, 0, 'F', 'i', 'r', 'm', 'w', 'a', 'r', 'e', 7, 0}));
    // Version 3 puts the value 7 ahead of the name length, which leaves the name as the last
    // field. Then just the end needs padding: 12 header bytes and "Fw" make 14, filled up to 16.
    check(
        "foe v3 be", 3, true,
        [](CBridgeBrask* o) { return std::make_unique<CCmdFoEDownloadDB>(o, 2, 3, "Fw", 7, 0, nullptr, nullptr); },
        B({2, 24, 0, 3, 0, 0, 0, 0, 0, 7, 0, 2, 'F', 'w', 0, 0}));
    // Lock and unlock carry the node in two bytes on a CAN bus too, unlike the object and state
    // commands there, which use one.
    check(
        "lock v1 be", 1, true,
        [](CBridgeBrask* o) { return std::make_unique<CCmdLockNode>(o, 1, 5, nullptr, nullptr); }, B({1, 248, 0, 5}));
    // With 0xFF as bus the node number 5 is left out of the record. In version 3 its place is
    // taken by two zeros, which are padding and not a node.
    check(
        "unlock bridge v1", 1, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdUnlockNode>(o, 0xFF, 5, nullptr); }, B({0xFF, 249}));
    check(
        "unlock bridge v3", 3, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdUnlockNode>(o, 0xFF, 5, nullptr); }, B({0xFF, 249, 0, 0}));
    check(
        "unlock node v2 le", 2, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdUnlockNode>(o, 1, 5, nullptr); }, B({1, 249, 5, 0}));
    check(
        "scan v1", 1, false, [](CBridgeBrask* o) { return std::make_unique<CCmdBusScan>(o, 2, nullptr, nullptr); },
        B({2, 250}));
    check(
        "scan v3", 3, true, [](CBridgeBrask* o) { return std::make_unique<CCmdBusScan>(o, 2, nullptr, nullptr); },
        B({2, 250, 0, 0}));
    check(
        "set state v1 le", 1, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdEthSetSlaveState>(o, 2, 3, 4, nullptr, nullptr); },
        B({2, 251, 3, 0, 4, 0}));
    check(
        "set state v3 be", 3, true,
        [](CBridgeBrask* o) { return std::make_unique<CCmdEthSetSlaveState>(o, 2, 3, 4, nullptr, nullptr); },
        B({2, 251, 0, 3, 0, 4, 0, 0}));
    check(
        "get state eth v3 le", 3, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdEthGetSlaveState>(o, 2, 3, nullptr, nullptr); },
        B({2, 252, 3, 0}));
    // The CAN form has a one-byte node and so ends at 3 bytes in version 1; version 3 adds a zero.
    // The EtherCAT form above has a two-byte node and fills 4 bytes by itself.
    check(
        "get state can v1", 1, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdCanGetSlaveState>(o, 1, 5, nullptr, nullptr); },
        B({1, 252, 5}));
    check(
        "get state can v3", 3, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdCanGetSlaveState>(o, 1, 5, nullptr, nullptr); },
        B({1, 252, 5, 0}));
    check(
        "reset v1", 1, false, [](CBridgeBrask* o) { return std::make_unique<CCmdReset>(o, 0xFF, nullptr); },
        B({0xFF, 0}));
    check(
        "reset v3", 3, false, [](CBridgeBrask* o) { return std::make_unique<CCmdReset>(o, 0xFF, nullptr); },
        B({0xFF, 0, 0, 0}));
    check(
        "log v3", 3, false, [](CBridgeBrask* o) { return std::make_unique<CCmdLog>(o, 0xFF, nullptr, nullptr); },
        B({0xFF, 5, 0, 0}));
    check(
        "info v1", 1, true, [](CBridgeBrask* o) { return std::make_unique<CCmdGetInfo>(o, 0xFF, nullptr, nullptr); },
        B({0xFF, 1}));
    check(
        "bus list v2", 2, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdBusList>(o, 0xFF, nullptr, nullptr); }, B({0xFF, 2}));
    check(
        "commands v1", 1, false,
        [](CBridgeBrask* o) { return std::make_unique<CCmdCommands>(o, 0xFF, nullptr, nullptr, nullptr); },
        B({0xFF, 8}));
}

// Parse gets the start and end of the data and returns the position behind the record it consumed,
// or null when the record does not fit. The returned pointer is checked because the next record of
// a message would begin there, padding included.
TEST(BridgeFrames, ResponsesParsedFromHandWrittenRecords) {
    {
        // A 4-byte read answered with two bytes FF FF: 65535 unsigned, -1 signed.
        Layout l(3, false);
        // Result in 4 bytes, length in 1, a data field of 4 bytes whatever the length says, and 3
        // zeros up to 12.
        const Bytes record = B({0, 0, 0, 0, 2, 0xFF, 0xFF, 0, 0, 0, 0, 0});
        for (bool isSigned : {false, true}) {
            uint32_t value = 0, result = 99;
            uint8_t length = 0;
            CCmdRead4 cmd(&l, 2, 1, 0x6041, 0, &value, &length, isSigned, nullptr, &result);
            cmd.result = 0;
            EXPECT_EQ(cmd.Parse(record.data(), record.data() + record.size()), record.data() + 12);
            EXPECT_EQ(value, isSigned ? 0xFFFFFFFFu : 65535u);
            EXPECT_EQ(length, 2);
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(cmd.changed, 1);
        }
        // A failed read stores the result only; a record cut short is refused.
        uint32_t value = 7, result = 0;
        CCmdRead4 cmd(&l, 2, 1, 0x6041, 0, &value, nullptr, false, nullptr, &result);
        // The record still begins with a zero result, yet the expected outcome is this code: Parse
        // goes by the result field set beforehand and does not take it from the bytes. The record
        // is consumed all the same, and value keeps its 7.
        cmd.result = 0x06020000;
        EXPECT_NE(cmd.Parse(record.data(), record.data() + record.size()), nullptr);
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(result, 0x06020000u);
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 11), nullptr);
    }
    {
        // A 4-byte read of one signed byte, protocol 1, big-endian bridge: object data is unswapped.
        Layout l(1, true);
        // Packed: 4 result bytes, the length 1 and 4 data bytes make 9. The single byte 0x80 is
        // sign-extended to 0xFFFFFF80, which is -128.
        const Bytes record = B({0, 0, 0, 0, 1, 0x80, 0, 0, 0});
        uint32_t value = 0;
        CCmdReadCan4 cmd(&l, 1, 5, 0x2000, 1, &value, nullptr, true, nullptr, nullptr);
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + record.size()), record.data() + 9);
        EXPECT_EQ(static_cast<int32_t>(value), -128);
    }
    {
        // An EtherCAT register read of 2 bytes for protocol 3: result, 2 data bytes, 2 pad bytes.
        Layout l(3, false);
        uint8_t reg[2] = {};
        CCmdEthReadMemory cmd(&l, 2, 3, 0x0500, 2, reg, nullptr);
        EXPECT_EQ(cmd.ResponseSize(), 8u);
        const Bytes record = B({0, 0, 0, 0, 0x01, 0x02, 0, 0});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 8), record.data() + 8);
        EXPECT_EQ(reg[0], 1);
        EXPECT_EQ(reg[1], 2);
    }
    {
        // Lock refused, big-endian: -23 and the holder's address.
        Layout l(1, true);
        uint32_t holder = 0, result = 0;
        CCmdLockNode cmd(&l, 1, 5, &holder, &result);
        const Bytes record = B({0xFF, 0xFF, 0xFF, 0xE9, 10, 0, 0, 5});
        // 0xFFFFFFE9 is -23 as a signed number. This refusal still fills an output, as the four
        // bytes behind the result are read in the bridge's order: 10, 0, 0, 5 gives 0x0A000005.
        cmd.result = 0xFFFFFFE9;
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 8), record.data() + 8);
        EXPECT_EQ(holder, 0x0A000005u);
        EXPECT_EQ(static_cast<int32_t>(result), -23);
    }
    {
        Layout l(3, true);
        uint16_t block = 0;
        CCmdCreateBlock cmd(&l, nullptr, 0, &block, nullptr);
        const Bytes record = B({0, 0, 0, 0, 0x00, 0x07, 0, 0});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 8), record.data() + 8);
        EXPECT_EQ(block, 7);
    }
    {
        Layout l(3, false);
        uint16_t port = 0;
        CCmdLog cmd(&l, 0xFF, &port, nullptr);
        // The port is little-endian, 0x3039 or 12345, followed by two pad bytes that belong to the
        // consumed 8.
        const Bytes record = B({0, 0, 0, 0, 0x39, 0x30, 0, 0});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 8), record.data() + 8);
        EXPECT_EQ(port, 12345);
    }
    {
        Layout l(1, false);
        uint16_t state = 0;
        CCmdEthSetSlaveState cmd(&l, 2, 3, 4, &state, nullptr);
        const Bytes record = B({0, 0, 0, 0, 4, 0});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 6), record.data() + 6);
        EXPECT_EQ(state, 4);
    }
    {
        Layout l(2, false);
        char text[80];
        uint32_t result = 0;
        CCmdFoEDownloadDB cmd(&l, 2, 3, "Firmware", 7, 0, text, &result);
        Bytes record = B({10, 0, 0, 0});
        const char bridgeText[] = "wrong password";
        // sizeof includes the terminating zero. The text field has a fixed 80 bytes behind the
        // 4-byte result, hence the record of 84. The text is handed over although the result 10 is
        // not zero, so a failure can be explained to the caller.
        record.insert(record.end(), bridgeText, bridgeText + sizeof bridgeText);
        record.resize(84, 0);
        cmd.result = 10;
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 84), record.data() + 84);
        EXPECT_STREQ(text, "wrong password");
        EXPECT_EQ(result, 10u);
        EXPECT_EQ(cmd.Describe(), "FoEDownloadDB(3,*,Firmware,7)");
    }
}

TEST(BridgeFrames, CountedResponses) {
    {
        Layout l(1, false);
        std::vector<CBusInfo> buses;
        CCmdBusList cmd(&l, 0xFF, &buses, nullptr);
        // The count 2 at offset 4 is followed by two entries of 5 bytes, so the list ends at
        // offset 15. The extra 0xAA must remain unread. With 12 bytes the second entry, which
        // starts at 10, is incomplete.
        const Bytes record = B({0, 0, 0, 0, 2, 1, 1, 0, 0x34, 0x12, 2, 2, 0, 0, 0, 0xAA});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + record.size()), record.data() + 15);
        ASSERT_EQ(buses.size(), 2u);
        EXPECT_EQ(buses[0].busType, 1);
        EXPECT_EQ(buses[0].fourth, 0x1234);
        EXPECT_EQ(buses[1].busId, 2);
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 12), nullptr);  // count runs past the data
    }
    {
        // v1-2: B at 4, entries of 14 bytes; an unknown kind is kept as reported.
        Layout l(2, false);
        std::vector<CSlaveInfo> slaves;
        CCmdBusScan cmd(&l, 2, &slaves, nullptr);
        // The field at offset 4 counts bytes, not entries: 28 / 14 = 2 slaves. Each entry has
        // vendor and product in 4 bytes and station address, state and extra in 2 bytes.
        const Bytes record =
            B({0, 0, 0, 0, 28, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 1, 0, 5, 0, 9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 6, 0, 0, 0});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + record.size()), record.data() + record.size());
        ASSERT_EQ(slaves.size(), 2u);
        EXPECT_EQ(slaves[0].vendorId, 1u);
        EXPECT_EQ(slaves[0].productCode, 2u);
        EXPECT_EQ(slaves[0].stationAddress, 3);
        EXPECT_EQ(slaves[0].state, 1u);
        EXPECT_EQ(slaves[0].extra, 5);
        EXPECT_EQ(slaves[1].state, 6u);
    }
    {
        // v3, big-endian: B at 6, entries of 12 bytes; a result of 1..256 skips them.
        Layout l(3, true);
        std::vector<CSlaveInfo> slaves;
        CCmdBusScan cmd(&l, 2, &slaves, nullptr);
        // The byte count 12 stands at offset 6 and the one entry starts at offset 8. Entries of
        // this version have no extra field, so that member is expected to be 0.
        const Bytes record = B({0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 8});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + record.size()), record.data() + 20);
        ASSERT_EQ(slaves.size(), 1u);
        EXPECT_EQ(slaves[0].state, 8u);
        EXPECT_EQ(slaves[0].extra, 0);
        cmd.result = 5;
        // The first Parse left an entry in the vector. Without clearing it, the check below could
        // not tell skipped entries from old ones.
        slaves.clear();
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + record.size()), record.data() + 20);
        EXPECT_TRUE(slaves.empty());
    }
    {
        Layout l(1, true);
        uint64_t version = 0;
        std::vector<std::unique_ptr<CBusCmds>> sets;
        CCmdCommands cmd(&l, 0xFF, &version, &sets, nullptr);
        // The eight bytes after the result form the version, with 17 as the low byte 0x11. The
        // last four bytes give the second set: bus 1, 2 codes, 10 and 20.
        const Bytes record = B({0, 0, 0, 0, 0, 2, 0, 4, 0, 1, 0, 17, 2, 4, 8, 1, 1, 2, 10, 20});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + record.size()), record.data() + record.size());
        EXPECT_EQ(version, 0x0002000400010011ull);
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_TRUE(sets[0]->Has(4));
        EXPECT_EQ(sets[1]->busId, 1);
        EXPECT_EQ(sets[1]->codes, B({10, 20}));
        CCmdCommands failed(&l, 0xFF, &version, &sets, nullptr);
        // A failed command may be answered with its 4-byte result alone. Parse has to accept that
        // instead of refusing it for the missing fields.
        failed.result = 0xFFFFFFEB;
        const Bytes onlyResult = B({0xFF, 0xFF, 0xFF, 0xEB});
        EXPECT_EQ(failed.Parse(onlyResult.data(), onlyResult.data() + 4), onlyResult.data() + 4);
    }
    {
        Layout l(2, true);
        uint32_t info[5] = {};
        CCmdGetInfo cmd(&l, 0xFF, info, nullptr);
        const Bytes record = B({0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0x03, 0xE8, 0, 0, 0x20, 0, 0, 0, 0x10, 0, 0, 1, 0, 0});
        EXPECT_EQ(cmd.Parse(record.data(), record.data() + 24), record.data() + 24);
        EXPECT_EQ(info[0], 2u);
        EXPECT_EQ(info[1], 1000u);
        EXPECT_EQ(info[2], 0x2000u);
        EXPECT_EQ(info[3], 0x1000u);
        EXPECT_EQ(info[4], 0x10000u);
    }
}

TEST(BridgeFrames, ListHeadersAndSizeLimits) {
    {
        Layout l(1, false);
        CCmdList list;
        list.Add(new CCmdRead4(&l, 2, 3, 0x6041, 0, nullptr, nullptr, false, nullptr, nullptr));
        EXPECT_EQ(list.Serialize(1, 1 << 20), "");
        // The header has 10 bytes: two letters, two zeros, the total length 18 in four bytes and
        // the time-out in two. The default of 1000 ms is sent as 100.
        EXPECT_EQ(list.message, B({'B', 'C', 0, 0, 18, 0, 0, 0, 100, 0, 2, 10, 3, 0, 0x41, 0x60, 0, 4}));
    }
    {
        Layout l(3, true);
        CCmdList list;
        list.timeout = 70000;
        list.Add(new CCmdRead4(&l, 2, 3, 0x6041, 0, nullptr, nullptr, false, nullptr, nullptr));
        list.Add(new CCmdCanGetSlaveState(&l, 1, 5, nullptr, nullptr));
        EXPECT_EQ(list.Serialize(3, 1 << 20), "");
        // Version 3 has a 12-byte header with the time-out as four bytes in milliseconds: 70000 is
        // 0x00011170. The length is 12 + 8 + 4 = 24, and the two letters swap places with the byte
        // order.
        EXPECT_EQ(list.message,
                  B({'C', 'B', 0, 0, 0, 0, 0, 24, 0, 0x01, 0x11, 0x70, 2, 10, 0, 3, 0x60, 0x41, 0, 4, 1, 252, 5, 0}));
    }
    {
        // The v1-2 time-out field is in units of 10 ms and saturates at 65535.
        Layout l(2, false);
        CCmdList list;
        // 900000 ms would be 90000 units, more than two bytes can hold; without saturation the
        // field would wrap to a much shorter time-out.
        list.timeout = 900000;
        list.Add(new CCmdReset(&l, 0xFF, nullptr));
        EXPECT_EQ(list.Serialize(2, 1 << 20), "");
        EXPECT_EQ(list.message[8], 0xFF);
        EXPECT_EQ(list.message[9], 0xFF);
    }
    {
        Layout l(3, false);
        CCmdList list;
        // The request is small, but the limit of 100 also applies to the answer it would bring,
        // and 255 bytes of data exceed that. The list refuses before anything is sent.
        list.Add(new CCmdRead(&l, 2, 3, 0x3000, 1, nullptr, 255, nullptr, nullptr));
        EXPECT_EQ(list.Serialize(3, 100), "Response message will be too big for the target bridge: 268 bytes");
        EXPECT_FALSE(list.HasMessage());
        std::vector<uint8_t> big(200);
        // The oversized read has to go first, or its answer would still count against the limit.
        // The write then measures 12 header bytes + 8 + 200 data bytes = 220.
        list.Clear();
        list.Add(new CCmdWrite(&l, 2, 3, 0x3000, 1, big.data(), 200, nullptr, nullptr));
        EXPECT_EQ(list.Serialize(3, 100), "Message to send too big: 220 bytes");
    }
    CCmdList empty;
    // An empty list is not an error, yet it yields no message, so HasMessage has to be asked as
    // well as the returned text.
    EXPECT_EQ(empty.Serialize(3, 100), "");
    EXPECT_FALSE(empty.HasMessage());
}

TEST(BridgeFrames, DescribeTexts) {
    Layout l(3, false);
    CCmdList list;
    EXPECT_EQ(list.Add(new CCmdRead(&l, 2, 3, 0x6041, 1, nullptr, 8, nullptr, nullptr)), 1u);
    EXPECT_EQ(list.Add(new CCmdWriteCan4(&l, 1, 5, 0x6040, 0, 15, nullptr)), 2u);
    EXPECT_EQ(list.Add(new CCmdEthReadMemory(&l, 2, 3, 1280, 2, nullptr, nullptr)), 3u);
    // Object indexes are printed in hex without a prefix and the subindex with two digits, while
    // the memory address is decimal: 1280 is 0x0500.
    EXPECT_EQ(list.Describe(), "ReadEth(3,6041.01,8)\r\nWrite4Can(5,6040.00,15)\r\nEthReadMemory(3,1280,2)");
    char tiny[6];
    // Six bytes cannot hold the description, and the result is an empty string instead of a
    // truncated one.
    EXPECT_STREQ(list.commands[0]->Describe(tiny, sizeof tiny), "");
    list.Clear();
    EXPECT_EQ(list.timeout, 1000u);
    // Ids restart at 1 after Clear, so an id from before it may denote a different command.
    EXPECT_EQ(list.Add(new CCmdReset(&l, 0xFF, nullptr)), 1u);
}

TEST(BridgeFrames, ErrorTexts) {
    struct Case {
        // Negative codes are cast to unsigned, as the results travel as 32-bit values. A code
        // without a text of its own falls back to its number: -27 is shown with 0xffffffe5, and
        // 0x10000005 is reported as 5, without its top digit.
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {0x06020000, "SDO: object not exist (0x06020000)"},
        {0x08000022, "SDO: internal state refuse data (0x08000022)"},
        {0x06040041, "SDO abort code 100925505(0x6040041)"},
        {static_cast<uint32_t>(-23), "Node in use by another client"},
        {static_cast<uint32_t>(-1), "SDO not executed"},
        {static_cast<uint32_t>(-26), "CAN: Node lost"},
        {static_cast<uint32_t>(-27), "Error -27(0xffffffe5)"},
        {0x10000005, "SDO error 5(0x5)"},
    };
    for (const Case& c : cases) EXPECT_EQ(CBridgeBrask::ErrorText(c.code), c.text) << c.code;
}

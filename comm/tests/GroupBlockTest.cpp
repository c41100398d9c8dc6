// One-shot group execution: register blocks on the wire, values, results and refusals.
#include "MainFixture.h"
#include "model/ParamDw.h"

using devsim::Fault;
using devsim::FaultKind;

// One dictionary layout and the reads it must lead to. The test sorts the requests it saw before
// comparing, so list the expected ones by ascending start register.
struct BlockCase {
    const char* what;
    // Block limit in bytes, two per register: 8 lets a block span four registers, and 0 gives each
    // cell its own request.
    int compact;
    // Adds a cell on register 15. The 4-byte cell at 13 covers 13 and 14, so 15 is the one
    // register missing between B11 and B16.
    bool cellAt15;
    std::vector<std::pair<int, int>> requests;  // start, register count
};

// Test names carry the case's name, not the bytes of the case.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.what; }

class GroupBlockTest : public CoreTest, public ::testing::WithParamInterface<BlockCase> {};

// Cells at 10 (2 bytes), 11 (4) and 16 (2) in the group; the dictionary also holds a readable
// 4-byte cell at 13, and in some cases a 2-byte cell at 15.
TEST_P(GroupBlockTest, RequestsOnTheWire) {
    const BlockCase& c = GetParam();
    coretest::Dictionary dictionary;
    dictionary.compact = c.compact;
    if (c.cellAt15) dictionary.cells.push_back({"B15", 15, 2, 0});
    Connect(dictionary);
    ASSERT_TRUE(sim.SetItem("B10", 0x1234));
    ASSERT_TRUE(sim.SetItem("B11", 0x89ABCDEF));
    ASSERT_TRUE(sim.SetItem("B16", -3));
    const int group = core->GroupCreate();
    ASSERT_GE(group, 0);
    uint16_t b10 = 0;
    uint32_t b11 = 0;
    // The second byte is a guard value that must survive the read.
    uint8_t b16[2] = {0, 0x77};  // a 1-byte variable of a 2-byte signed cell
    // Starts at 1 so that a 0 afterwards proves the read wrote it.
    int status[3] = {1, 1, 1};
    uint32_t sizes[3] = {};
    // Items are added out of register order, B16 first, so the blocks can't simply follow the
    // order of the adds. The status and size slots are numbered by register order instead.
    ASSERT_GE(core->GroupAddItem(group, "B16", 0, b16, 1, &status[2], &sizes[2]), 0);
    ASSERT_GE(core->GroupAddItem(group, "B10", 0, &b10, 2, &status[0], &sizes[0]), 0);
    ASSERT_GE(core->GroupAddItem(group, "B11", 0, &b11, 4, &status[1], &sizes[1]), 0);
    ASSERT_EQ(core->GroupReadNow(group), 0);
    // Start and count are compared as a sorted list, which leaves the order of the requests on the
    // wire open.
    std::vector<std::pair<int, int>> seen;
    for (const auto& r : Reads()) seen.emplace_back(r.address(), r.count());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.requests);
    EXPECT_EQ(b10, 0x1234);
    EXPECT_EQ(b11, 0x89ABCDEFu);
    // -3 is 0xFFFD in the 2-byte cell, and the 1-byte variable takes its low byte.
    EXPECT_EQ(b16[0], 0xFD);
    EXPECT_EQ(b16[1], 0x77) << "the byte after a 1-byte variable stays untouched";
    EXPECT_EQ(std::vector<int>(status, status + 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(sizes[1], 4u);
}

// B10 to B12 are three registers in a row, so they join whenever a block size is given. Reaching
// B16 needs readable cells on 13, 14 and 15: without B15 the block ends at 12, with it one read
// covers 10 to 16, seven registers or 14 bytes, well under 40. A limit of 8 bytes stops at four
// registers, so 10 to 12 stay together and 16 goes alone.
INSTANTIATE_TEST_SUITE_P(Blocks, GroupBlockTest,
                         ::testing::Values(BlockCase{"GapAt15NotBridgeable", 40, false, {{10, 3}, {16, 1}}},
                                           BlockCase{"GapBridgedBy13And15", 40, true, {{10, 7}}},
                                           BlockCase{"LimitOf4Registers", 8, true, {{10, 3}, {16, 1}}},
                                           BlockCase{"NoBlockSize", 0, true, {{10, 1}, {11, 2}, {16, 1}}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.what); });

// GroupReadNow also carries out items added with kAccessWrite. B10 takes register 10 and B11 takes
// 11 and 12, so both fit one write of three registers starting at 10, although B11 was added
// first.
TEST_F(CoreTest, GroupWritesJoinAdjacentWritableCells) {
    Connect();
    const int group = core->GroupCreate();
    uint16_t b10 = 0x0102;
    uint32_t b11 = 0x03040506;
    int status[2] = {1, 1};
    ASSERT_GE(core->GroupAddItem(group, "B11", kAccessWrite, &b11, 4, &status[1]), 0);
    ASSERT_GE(core->GroupAddItem(group, "B10", kAccessWrite, &b10, 2, &status[0]), 0);
    ASSERT_EQ(core->GroupReadNow(group), 0);
    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Function 16 writes several registers in one request.
    EXPECT_EQ(requests[0].function(), 16);
    EXPECT_EQ(requests[0].address(), 10);
    EXPECT_EQ(requests[0].count(), 3);
    EXPECT_EQ(sim.Item("B10"), 0x0102);
    EXPECT_EQ(sim.Item("B11"), 0x03040506);
    EXPECT_EQ(status[0], 0);
    // A write that succeeded also puts its value in the node's cache.
    EXPECT_EQ(Node()->cache.at("B11"), 0x03040506u);
}

// The four parts share one group and call GroupClear in between, so that no item of an earlier
// part runs again.
TEST_F(CoreTest, GroupOneShotResults) {
    Connect();
    const int group = core->GroupCreate();
    // A device exception stays a failure even when the device's error cell holds 0; its value is
    // kept as detail.
    for (int deviceError : {0, 42}) {
        SCOPED_TRACE(deviceError);
        ASSERT_TRUE(sim.SetItem("ModbusError", deviceError));
        core->GroupClear(group);
        uint16_t value = 0;
        int status = 1;
        const int slot = core->GroupAddItem(group, "U16", 0, &value, 2, &status);
        // The fault is tied to function 3 on register 102, so the read of U16 fails while the
        // device's error cell can still be read for the detail.
        sim.InjectFault(Fault{FaultKind::Exception, 1, 0, 3, 102});
        // A failed item doesn't fail the call: the group returns 0 and the error is found in the
        // item's status.
        ASSERT_EQ(core->GroupReadNow(group), 0);
        EXPECT_EQ(status, 129);
        EXPECT_EQ(core->GetGroup(group)->items[slot].deviceError, static_cast<uint32_t>(deviceError));
        sim.ClearFaults();
    }

    // A write without write right is refused before the cache changes.
    core->GroupClear(group);
    uint16_t value = 5;
    int status = 1;
    core->GroupAddItem(group, "ReadOnly", kAccessWrite, &value, 2, &status);
    ASSERT_EQ(core->GroupReadNow(group), 0);
    EXPECT_EQ(status, -309);
    EXPECT_EQ(Node()->cache.count("ReadOnly"), 0u);

    // A failed single write leaves the cache as it was.
    core->GroupClear(group);
    core->GroupAddItem(group, "U16", kAccessWrite, &value, 2, &status);
    // One 2-byte cell is a single register and goes out with function 6, not with 16 as the joined
    // write does, so the fault has to name 6.
    sim.InjectFault(Fault{FaultKind::Exception, -1, 0, 6});
    core->GroupReadNow(group);
    EXPECT_EQ(status, 129);
    // The earlier reads of U16 in this test were answered with exceptions too, so an entry here
    // could not be explained by a good read.
    EXPECT_EQ(Node()->cache.count("U16"), 0u);
    sim.ClearFaults();

    // Parameter cells take value and status.
    core->GroupClear(group);
    CParamDw cell;
    ASSERT_TRUE(sim.SetItem("S16", -7));
    // The cell object stands in for both the variable and the status pointer, so the result is
    // read back from it.
    core->GroupAddItem4(group, "S16", &cell);
    ASSERT_EQ(core->GroupReadNow(group), 0);
    EXPECT_EQ(cell.GetSignedValue(), -7);
    EXPECT_EQ(cell.GetStatus(), kStatusValid);
}

TEST_F(CoreTest, GroupRefusals) {
    Connect();
    const int group = core->GroupCreate();
    uint32_t value = 0;
    EXPECT_EQ(core->GroupAddItem(group, "UserDriveName", 0, nullptr, 16), -302) << "a domain needs a buffer";
    EXPECT_EQ(core->GetLastErrorText(), "implemented only via Prenn bridge");
    // The size is refused for this number cell, while the loop below shows that 4 bytes are
    // accepted for the same 2-byte cell.
    EXPECT_EQ(core->GroupAddItem(group, "U16", 0, &value, 8), -302);
    EXPECT_EQ(core->GroupAddItem(group, "Nope", 0, &value, 4), -303);
    // An unknown cell name and an unknown group share the code -303; the error text tells them
    // apart.
    EXPECT_EQ(core->GroupAddItem(group + 5, "U16", 0, &value, 4), -303);
    EXPECT_EQ(core->GetLastErrorText(), "unknown group");
    // A full kCapacity adds still fit after the refusals above, so a refused item takes up no
    // slot.
    for (uint32_t i = 0; i < CGroup::kCapacity; ++i) ASSERT_GE(core->GroupAddItem(group, "U16", 0, &value, 4), 0);
    EXPECT_EQ(core->GroupAddItem(group, "U16", 0, &value, 4), -1);
    // A destroyed group's slot is taken again.
    EXPECT_EQ(core->GroupDestroy(group), 0);
    EXPECT_FALSE(core->GroupExists(group));
    EXPECT_EQ(core->GroupCreate(), group);
}

TEST_F(CoreTest, DomainCellInAOneShotSerialGroup) {
    Connect();
    const int group = core->GroupCreate();
    // Exactly 16 characters, the size the dictionary gives the cell, so the name fills it without
    // padding.
    const std::string name = "Axis 7 testbench";
    ASSERT_TRUE(sim.SetItemBytes("UserDriveName", std::vector<uint8_t>(name.begin(), name.end())));
    uint16_t u16 = 0;
    char text[32] = {};
    int textStatus = 1, u16Status = 1;
    uint32_t textSize = 0;
    ASSERT_TRUE(sim.SetItem("U16", 77));
    ASSERT_GE(core->GroupAddItem(group, "UserDriveName", 0, text, sizeof text, &textStatus, &textSize), 0);
    ASSERT_GE(core->GroupAddItem(group, "U16", 0, &u16, 2, &u16Status), 0);
    ASSERT_EQ(core->GroupReadNow(group), 0);
    EXPECT_EQ(textStatus, 0);
    EXPECT_EQ(textSize, 16u) << "the dictionary's size, smaller than the buffer";
    EXPECT_EQ(std::string(text, name.size()), name);
    EXPECT_EQ(u16Status, 0);
    EXPECT_EQ(u16, 77);
    // Cyclic reads carry values only.
    EXPECT_EQ(core->GroupExecute(group, true, 100), -302);
}

TEST_F(CoreTest, DefaultGroupOfTheDeviceObject) {
    Connect();
    ASSERT_TRUE(sim.SetItem("U16", 4321));
    ASSERT_TRUE(sim.SetItem("S8", -4));
    // The handle is passed by pointer because the first add writes the new group's number through
    // it; -1 means no group exists yet.
    int* group = core->DefaultGroup();
    EXPECT_EQ(*group, -1);
    uint16_t u16 = 0;
    int32_t s8 = 0;
    int status[3] = {};
    // The first add creates the group; a negative size carries the size in its low 24 bits.
    ASSERT_GE(core->GroupAddItemByName(group, "U16", 0, &u16, 2, &status[0], nullptr), 0);
    ASSERT_GE(*group, 0);
    // 0x80000004 is negative as an int, and its low 24 bits give a size of 4 bytes. The signed
    // value must then fill the whole int32_t, or -4 would not come back.
    ASSERT_GE(core->GroupAddItemByName(group, "S8", 0, &s8, static_cast<int>(0x80000004u), &status[1], nullptr), 0);
    EXPECT_EQ(core->GroupAddItemByName(group, "Nope", 0, &u16, 2, &status[2], nullptr), -303);
    EXPECT_EQ(status[2], -303) << "preset before the name is looked up";
    ASSERT_EQ(core->ReadDefaultGroup(), 0);
    EXPECT_EQ(u16, 4321);
    EXPECT_EQ(s8, -4);
    EXPECT_EQ(status[0], 0);
    // The group itself stays: its handle is still valid and just its items are gone.
    EXPECT_EQ(core->GetGroup(*group)->itemCount, 0u) << "emptied after the read";
}

// Cell read and write by name against the simulator, and the node table around it.
#include <thread>

#include "MainFixture.h"

#include "platform/AppFolders.h"

using devsim::Fault;
using devsim::FaultKind;

// Each row pairs the raw value in the device with the 32-bit result. Sign 1 extends from the
// cell's own width, so S8 0xFF becomes 0xFFFFFFFF, while U8 0xFF stays 255.
TEST_F(CoreTest, ReadsWidenBySignRule) {
    Connect();
    struct Case {
        const char* name;
        int64_t device;
        uint32_t expected;
    } cases[] = {
        {"U8", 0xFF, 255},
        {"S8", 0xFF, 0xFFFFFFFFu},
        {"U16", 0xFFFE, 0xFFFE},
        {"S16", 0xFFFE, 0xFFFFFFFEu},
        {"Raw16", 0xFFFE, 0xFFFE},  // no extension
        {"U24", 0xABCDEF, 0xABCDEF},
        {"S32", -5, 0xFFFFFFFBu},
        {"U32", 0x89ABCDEF, 0x89ABCDEFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.SetItem(c.name, c.device));
        // The preset pattern exposes a read that fills only the low bytes: U8 would then give
        // 0x5A5A5AFF instead of 255.
        uint32_t value = 0x5A5A5A5A;
        ASSERT_EQ(core->ReadCellByName(c.name, &value), 0) << core->GetLastErrorText();
        EXPECT_EQ(value, c.expected);
        // The cache keeps the widened value, not the raw bytes from the wire.
        EXPECT_EQ(Node()->cache.at(c.name), c.expected);
    }
}

// The device receives only as many low bytes as the cell holds: 0x1FE written to U8 arrives as
// 0xFE, and 0x12345 written to U16 as 0x2345.
TEST_F(CoreTest, WritesSizesOneToFour) {
    Connect();
    struct Case {
        const char* name;
        uint32_t value;
        int64_t device;
    } cases[] = {
        {"U8", 0x1FE, 0xFE},         {"S8", 0xFFFFFFFF, -1},      {"U16", 0x12345, 0x2345},
        {"S16", 0xFFFF8000, -32768}, {"U24", 0x123456, 0x123456}, {"U32", 0xDEADBEEF, 0xDEADBEEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(core->WriteCellByName(c.name, &c.value), 0) << core->GetLastErrorText();
        // The simulator gives signed cells back as signed numbers, so 0xFFFF8000 written to S16
        // reads here as -32768.
        EXPECT_EQ(sim.Item(c.name), c.device);
        // After a write the cache holds the caller's full value, 0x1FE for U8, and not the
        // shortened one that the device got.
        EXPECT_EQ(Node()->cache.at(c.name), c.value);
    }
}

TEST_F(CoreTest, WordSwapNodeSwapsFourByteItemsOnly) {
    Connect({}, /*wordSwap=*/true);
    ASSERT_TRUE(Node()->WordSwap());
    uint32_t value = 0x11112222;
    ASSERT_EQ(core->WriteCellByName("U32", &value), 0);
    // High half first on the wire of this node.
    EXPECT_EQ(sim.Register(109), 0x1111);
    EXPECT_EQ(sim.Register(110), 0x2222);
    // The read must undo the swap too, or it would return 0x22221111.
    uint32_t back = 0;
    ASSERT_EQ(core->ReadCellByName("U32", &back), 0);
    EXPECT_EQ(back, 0x11112222u);

    // A three-byte cell also fills two registers but keeps its low word first even on this node:
    // 0x3456 at 105 and 0x12 at 106.
    value = 0x123456;
    ASSERT_EQ(core->WriteCellByName("U24", &value), 0);
    EXPECT_EQ(sim.Register(105), 0x3456);
    EXPECT_EQ(sim.Register(106), 0x12);
    ASSERT_EQ(core->ReadCellByName("U24", &back), 0);
    EXPECT_EQ(back, 0x123456u);
}

// Each row names one reason for refusal with its exact code and text. Node 0 and channel -1 stand
// for no explicit choice and reach the connected node, as the cell refusals show.
TEST_F(CoreTest, RefusalsWithCodeAndText) {
    Connect();
    // Taken after Connect, so it is the first index beyond the table as it stands during the test.
    const int count = core->GetChannelCount();
    struct Case {
        const char* what;
        bool write;
        const char* name;
        uint8_t node;
        int channel;
        int code;
        const char* text;
    } cases[] = {
        {"read-only written", true, "ReadOnly", 0, -1, -309, "Item not writable"},
        {"write-only read", false, "WriteOnly", 0, -1, -308, "Item not readable"},
        {"no Modbus address, write", true, "NoModbus", 0, -1, -30, "Item not writable in Modbus connection"},
        {"no Modbus address, read", false, "NoModbus", 0, -1, -30, "Item not readable in Modbus connection"},
        {"case differs", false, "u16", 0, -1, -303, "cell item not found"},
        {"unknown name", true, "NoSuchCell", 0, -1, -303, "cell item not found"},
        {"missing node", false, "U16", 7, -1, -304, "node not found"},
        {"channel past the table", false, "U16", 0, count, -31, "wrong channel"},
        {"channel far away", true, "U16", 0, 99, -31, "wrong channel"},
        {"cell above 4 bytes, read", false, "UserDriveName", 0, -1, -302, "cell size does not fit a 32-bit value"},
        {"cell above 4 bytes, write", true, "UserDriveName", 0, -1, -302, "cell size does not fit a 32-bit value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a row that sets no error could pass on the code and text left by the row
        // before it.
        core->ClearLastError();
        uint32_t value = 7;
        const int code = c.write ? core->WriteCellByName(c.name, &value, c.node, c.channel)
                                 : core->ReadCellByName(c.name, &value, c.node, c.channel);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(core->GetLastErrorCode(), c.code);
        EXPECT_EQ(core->GetLastErrorText(), c.text);
        EXPECT_EQ(value, 7u);  // nothing written into the caller's value
    }
    // Connect emptied the request list, so an empty list here proves that every refusal was
    // decided before anything went out on the line.
    EXPECT_TRUE(sim.Requests().empty());
}

// The cache changes only after the device accepts a write: 10 goes in, the refused 20 does not,
// and 10 remains.
TEST_F(CoreTest, FailedWriteLeavesTheCacheAsItWas) {
    Connect();
    uint32_t value = 10;
    ASSERT_EQ(core->WriteCellByName("U16", &value), 0);
    sim.InjectFault(Fault{FaultKind::Exception, -1, 0, 6});
    value = 20;
    EXPECT_NE(core->WriteCellByName("U16", &value), 0);
    EXPECT_EQ(Node()->cache.at("U16"), 10u);
    // Removing the first fault leaves the next one as the only fault the read can meet.
    sim.ClearFaults();
    // A failed read leaves it too.
    sim.InjectFault(Fault{FaultKind::Exception, -1, 0, 3});
    // A device exception comes back as a positive code, unlike the negative codes for refusals
    // made by the core.
    EXPECT_EQ(core->ReadCellByName("U16", &value), 129);
    EXPECT_EQ(Node()->cache.at("U16"), 10u);
}

TEST_F(CoreTest, OfflineNodeServesTheCache) {
    Connect();
    CDeviceIdentity offline;
    CIdentity firmware, hardware;
    // The identity and the description both name hardware 120 and firmware 1201 with version 3,
    // which is what the dictionary written by Connect declares. The connect then adds the chosen
    // file name to the description.
    firmware.Set(1201, 3, 0, 0, kRoleFirmware);
    hardware.Set(120, 2, 1, 0, kRoleHardware);
    offline.SetFirmwareAndHardware(firmware, hardware);
    std::string description = "<Node Hw=\"120\" Sw=\"1201\" SwRev=\"3\" build=\"0\"/>";
    ASSERT_EQ(core->NodeConnectOffline(&offline, &description, 1, offlineChannel), 0) << core->GetLastErrorText();
    EXPECT_NE(description.find("XmlFile=\"Drive_1201.xml\""), std::string::npos) << description;
    // From here on, any request would mean that an offline operation reached the serial line.
    sim.ClearRequests();

    uint32_t value = 0;
    ASSERT_EQ(core->ReadCellByName("U16", &value, 1, offlineChannel), 0);
    EXPECT_EQ(value, 0u);  // never written
    value = 0xFF;
    // Offline nodes take any write, rights or not.
    ASSERT_EQ(core->WriteCellByName("ReadOnly", &value, 1, offlineChannel), 0);
    ASSERT_EQ(core->WriteCellByName("S8", &value, 1, offlineChannel), 0);
    ASSERT_EQ(core->WriteCellByName("U8", &value, 1, offlineChannel), 0);
    uint32_t back = 0;
    ASSERT_EQ(core->ReadCellByName("S8", &back, 1, offlineChannel), 0);
    // The sign rule holds offline as well: the same 0xFF comes back as 0xFFFFFFFF from S8 and as
    // 0xFF from U8.
    EXPECT_EQ(back, 0xFFFFFFFFu);
    ASSERT_EQ(core->ReadCellByName("U8", &back, 1, offlineChannel), 0);
    EXPECT_EQ(back, 0xFFu);
    ASSERT_EQ(core->ReadCellByName("ReadOnly", &back, 1, offlineChannel), 0);
    EXPECT_EQ(back, 0xFFu);

    // The group path answers a 1-byte buffer from the cache without touching the byte after it.
    uint8_t bytes[2] = {0, 0x77};
    // ReadCellByItem takes neither node nor channel, so the node has to be selected first. The
    // item comes from that node's own dictionary.
    core->SelectNode(1, offlineChannel);
    const _CELLITEM* item = core->GetVocabulary(Node(1, offlineChannel)->dictionary)->FindItem("S8");
    ASSERT_EQ(core->ReadCellByItem(item, bytes, 1), 0);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x77);
    EXPECT_TRUE(sim.Requests().empty());
}

// The new thread starts with code 0 although this thread already holds -303, and its own -304 must
// not replace that.
TEST_F(CoreTest, LastErrorBelongsToTheCallingThread) {
    Connect();
    uint32_t value = 0;
    EXPECT_EQ(core->ReadCellByName("NoSuchCell", &value), -303);
    std::thread other([&] {
        EXPECT_EQ(core->GetLastErrorCode(), 0);
        EXPECT_EQ(core->ReadCellByName("U16", &value, 9), -304);
        EXPECT_EQ(core->GetLastErrorText(), "node not found");
    });
    // The join comes before the checks so that the other thread's error has surely been set by
    // then. It also ends the shared use of value.
    other.join();
    EXPECT_EQ(core->GetLastErrorCode(), -303);
    EXPECT_EQ(core->GetLastErrorText(), "cell item not found");
}

TEST_F(CoreTest, NodeTable) {
    Connect();
    EXPECT_NE(identityText.find("hw=\"120\""), std::string::npos) << identityText;
    EXPECT_NE(identityText.find("sw=\"1201\""), std::string::npos);
    EXPECT_NE(identityText.find("<Client name=\"Hollet\""), std::string::npos);
    // The xmlFound attribute is absent when a dictionary was found; NodeWithoutDictionaryIsNotKept
    // shows it as "0" in the other case.
    EXPECT_EQ(identityText.find("xmlFound"), std::string::npos);
    // The second connect reuses the record and reports no change.
    bool isNew = true, changed = true;
    const CNodeKey key = Node()->identityKey;
    const int index = CMainTestProbe::AddNode(*core, 1, key, Node()->build, &isNew, &changed, channel);
    ASSERT_GE(index, 0);
    // AddNode hands the node back with its mutex locked, and the caller has to release it. Leaving
    // it locked would block the next call that takes this node.
    Node()->mutex.unlock();
    EXPECT_FALSE(isNew);
    EXPECT_FALSE(changed);
    CNodeKey other = key;
    // The same id and channel with another software version keeps the slot, so the index is
    // unchanged, but the call reports the identity as changed.
    other.softwareVersion = 4;
    ASSERT_EQ(CMainTestProbe::AddNode(*core, 1, other, 0, &isNew, &changed, channel), index);
    Node()->mutex.unlock();
    EXPECT_TRUE(changed);

    // 300 slots: one is taken already.
    for (uint32_t k = 2; k <= CMain::kNodeSlots; ++k) {
        ASSERT_GE(CMainTestProbe::AddNode(*core, k, CNodeKey{k, 1, 1, 1}, 0, &isNew, &changed, offlineChannel), 0);
        CMainTestProbe::Node(*core, core->FindNodeByKey(k, offlineChannel))->mutex.unlock();
    }
    EXPECT_EQ(CMainTestProbe::AddNode(*core, 999, CNodeKey{999, 1, 1, 1}, 0, &isNew, &changed, offlineChannel), -1);
    EXPECT_EQ(core->GetLastErrorText(), "too many nodes");
}

TEST_F(CoreTest, NodeWithoutDictionaryIsNotKept) {
    // The brand folder holds only a dictionary for 1300, while the simulator reports 1201, so the
    // search has nothing to offer. The simulator gets no dictionary because the connect fails
    // before any cell is read.
    coretest::Dictionary other;
    other.sw = 1300;  // the device runs 1201
    const auto file = brand.folder() / "Other_1300.xml";
    coretest::WriteText(file, coretest::DictionaryXml(other));
    coretest::DriveComponents(sim);
    path = sim.Start();
    core = std::make_unique<CMain>(platform::WindowHandle{}, &brand.packages);
    channel = core->AddChannel(path, kChannelSerial, path);
    std::string text;
    uint32_t key = 0;
    // The scripted answer is set before the connect, which raises the prompt and would otherwise
    // have no reply planned.
    prompts->answer(platform::IDOK);
    EXPECT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), -305);
    EXPECT_NE(text.find("xmlFound=\"0\""), std::string::npos) << text;
    // The failed connect must leave no half-made record: the count is back at 0 and looking up
    // node 1 gives -304.
    EXPECT_EQ(core->GetNodeCount(), 0);
    EXPECT_EQ(core->FindNode(1, channel), -304);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.caption, "Configuration file not found");
}

TEST(CoreChannels, TableWithoutDuplicates) {
    platform::TemporaryRoot root;
    CMain core;
    _CHANNELINFO first;
    ASSERT_EQ(core.EnumChannels(&first), 0);
    EXPECT_EQ(first.name, "OFFLINE");
    // The listing itself fills the table, so the count is taken after it. A second listing and an
    // AddChannel with a known name must both leave the count alone.
    const int count = core.GetChannelCount();
    ASSERT_EQ(core.EnumChannels(&first), 0);
    EXPECT_EQ(core.GetChannelCount(), count);
    // AddChannel returns the index of the existing entry, which is why it is below the earlier
    // count.
    const int bridge = core.AddChannel("Tavrix", kChannelBridgeLibrary);
    ASSERT_GE(bridge, 0);
    EXPECT_LT(bridge, count) << "the listing made it already";
    EXPECT_EQ(core.GetChannelCount(), count);
    EXPECT_TRUE(CMainTestProbe::Channel(core, bridge)->visible);
    EXPECT_FALSE(CMainTestProbe::Channel(core, bridge)->available);
    // Without its library beside the program the bridge library fails loudly, never a silent success.
    CDeviceIdentity identity;
    std::string text;
    uint32_t key = 0;
    EXPECT_EQ(core.NodeConnect(&identity, &text, &key, 1, bridge), -11);
    EXPECT_EQ(core.GetLastErrorText(), "error loading " + platform::ProgramFolder() + "/libTavrix.so");
    // An index outside the table is refused with -31, before any library is looked for.
    EXPECT_EQ(core.NodeConnect(&identity, &text, &key, 1, 99), -31);
}

// The servo drive's shipped dictionary passes the index's proof and the choice, and the simulator
// playing the same file answers its cells.
TEST_F(CoreTest, ShippedServoDictionary) {
    // The simulator loads the shipped file in place, while the core finds the copy in the brand
    // folder; both therefore work from the same cells.
    const std::string shipped = SOLVANE_SOURCE_DIR "/data/devices/ServoDrive_1201.xml";
    std::filesystem::copy_file(shipped, brand.folder() / "ServoDrive_1201.xml");
    std::string error;
    ASSERT_TRUE(sim.LoadDictionary(shipped, &error)) << error;
    coretest::DriveComponents(sim);
    path = sim.Start();
    core = std::make_unique<CMain>(platform::WindowHandle{}, &brand.packages);
    channel = core->AddChannel(path, kChannelSerial, path);
    std::string text;
    uint32_t key = 0;
    ASSERT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), 0) << core->GetLastErrorText();
    EXPECT_EQ(prompts->count(), 0u) << "an exact match asks nothing";
    EXPECT_NE(text.find("XmlFile=\"ServoDrive_1201.xml\""), std::string::npos) << text;
    // The device's firmware component is named after the file that describes it: the index keeps no
    // identity name, so the file's description names it.
    const CXmlNode* components = identity.GetComponentsElement();
    ASSERT_NE(components, nullptr);
    std::string firmwareName;
    // Children also holds nodes that are not elements, so those are skipped before the attributes
    // are read. Code 1201 picks the firmware component and passes over the hardware one.
    for (const auto& child : components->Children())
        if (child->IsElement() && child->GetAttributeLong("code", 0) == 1201)
            firmwareName = child->GetAttribute("name");
    EXPECT_EQ(firmwareName, "VS-120 servo drive, firmware 3.0.0");
    // The value is planted in the simulator because this cell refuses writes through the core, as
    // the -309 below shows.
    ASSERT_TRUE(sim.SetItem("statusword", 0x0237));
    uint32_t value = 0;
    ASSERT_EQ(core->ReadCellByName("statusword", &value), 0) << core->GetLastErrorText();
    EXPECT_EQ(value, 0x0237u);
    value = 0x000F;
    ASSERT_EQ(core->WriteCellByName("controlword", &value), 0) << core->GetLastErrorText();
    EXPECT_EQ(sim.Item("controlword"), 0x000F);
    EXPECT_EQ(core->WriteCellByName("statusword", &value), -309);
    EXPECT_EQ(core->ReadCellByName("UserDriveName", &value), -302) << "domains go through the domain operations";
}

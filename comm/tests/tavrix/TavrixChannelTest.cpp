// The core's bridge-library channel: libTavrix.so loaded from the program folder (or missing, or of an
// older make), and through it a CANopen node of the bridge simulator's server library.
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "comm/LastError.h"
#include "comm/MainApi.h"
#include "comm/MainRecords.h"
#include "comm/Tavrix.h"
#include "comm/TransferCodes.h"
#include "comm/tests/BridgeSim.h"
#include "comm/tests/MainFixture.h"
#include "model/ParamDw.h"
#include "model/tests/FirmwareBytes.h"
#include "platform/AppFolders.h"

namespace {

constexpr uint8_t kCanBus = 1;  // CANopen net 0 of the simulator
constexpr uint16_t kNode = 5;
constexpr platform::UINT kGroupMessage = platform::WM_USER + 21;
constexpr platform::UINT kGuardMessage = platform::WM_USER + 11;

// The program folder for one test, restored afterwards.
struct ProgramFolderAt {
    explicit ProgramFolderAt(const std::string& folder) { platform::SetProgramFolder(folder); }
    ~ProgramFolderAt() { platform::ReleaseProgramFolders(); }
};

bool Loaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

std::array<uint8_t, BridgeChannelBlock::kBytes> Block(uint32_t address, uint8_t bus, uint16_t net, uint16_t node) {
    BridgeChannelBlock block;
    block.ipAddress = address;
    block.bus = bus;
    block.net = net;
    block.node = node;
    block.timeoutMs = 1000;
    return block.Pack();
}

int TavrixEntry(CMain& core) {
    for (int i = 0; i < core.GetChannelCount(); ++i)
        if (const _CHANNELENTRY* entry = CMainTestProbe::Channel(core, i);
            entry && entry->type == kChannelBridgeLibrary)
            return i;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The library file

TEST(TavrixLibrary, MissingOrIncompleteLibraryIsListedButNotAvailable) {
    platform::TemporaryRoot root;
    struct Case {
        std::string folder;
        std::string text;
        bool available;
    } cases[] = {
        {root.path().string(), "error loading %s", false},
        {INCOMPLETE_TAVRIX_FOLDER, "function missing in %s, please update Tavrix library", false},
        {TAVRIX_FOLDER, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ProgramFolderAt program(c.folder);
        const std::string path = c.folder + "/libTavrix.so";
        CMain core;
        ASSERT_EQ(core.EnumChannels(nullptr), 0);
        const int index = TavrixEntry(core);
        ASSERT_GE(index, 0);
        _CHANNELINFO info;
        ASSERT_TRUE(core.GetChannelInfo(index, &info));
        EXPECT_EQ(info.name, "Tavrix");
        EXPECT_EQ(info.uiKind, 4);
        EXPECT_TRUE(info.visible);
        EXPECT_EQ(info.available != 0, c.available);
        EXPECT_FALSE(Loaded(path)) << "a library loaded for the probe is unloaded again";
        auto* channel = dynamic_cast<CTavrix*>(core.GetChannelObject(index));
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->LibraryPath(), path);
        if (c.available) continue;
        CDeviceIdentity identity;
        std::string text;
        uint32_t key = 0;
        EXPECT_EQ(core.NodeConnect(&identity, &text, &key, 1, index), CTavrix::kLoadError);
        EXPECT_EQ(core.GetLastErrorText(), strprintf(c.text.c_str(), path.c_str()));
        EXPECT_FALSE(channel->IsLoaded());
        EXPECT_FALSE(Loaded(path));
        // Every call answers "not loaded" without reaching a library.
        EXPECT_EQ(channel->GroupCreate(), CTavrix::kNotLoaded);
        EXPECT_EQ(channel->PauseOwnCyclic(1000), CTavrix::kNotLoaded);
        EXPECT_FALSE(channel->LinkUp());
    }
}

TEST(TavrixLibrary, ConnectionTextAndItemAddresses) {
    CLastError error;
    CTavrix channel(&error, "/nowhere/libTavrix.so");
    EXPECT_EQ(channel.ConnectionText(), "TCP/IP localhost:TCP/IP 0:TCP/IP 0.0.0.0:CANopen 0:NodeID 1") << "defaults";
    struct Case {
        uint8_t bus;
        uint16_t net, node;
        const char* text;
    } cases[] = {
        {2, 1, 5, "TCP/IP localhost:TCP/IP 0:TCP/IP 192.168.0.10:CANopen 1:NodeID 5"},
        {4, 0, 1001, "TCP/IP localhost:TCP/IP 0:TCP/IP 192.168.0.10:Ethercat 0:NodeID 1001"},
        {3, 2, 7, "TCP/IP localhost:TCP/IP 0:TCP/IP 192.168.0.10:Profibus 2:NodeID 7"},
        {9, 0, 1, "TCP/IP localhost:TCP/IP 0:TCP/IP 192.168.0.10: 0:NodeID 1"},
    };
    for (const Case& c : cases) {
        const auto block = Block(0xC0A8000A, c.bus, c.net, c.node);
        ASSERT_EQ(channel.ApplyParameterBlock(block.data(), nullptr), 0);
        EXPECT_EQ(channel.ConnectionText(), c.text);
        EXPECT_EQ(std::memcmp(channel.ParameterBlock().data(), block.data(), block.size()), 0) << "kept unchanged";
    }
    EXPECT_EQ(channel.ApplyParameterBlock(nullptr, nullptr), -33);

    _CELLITEM item;
    item.name = "Speed";
    item.canIndex = 0x2041;
    item.canSubIndex = 0x0A;
    item.modbusAddress = 300;
    const auto can = Block(0, 2, 0, 1);
    channel.ApplyParameterBlock(can.data(), nullptr);
    EXPECT_EQ(channel.GetItemAddress(&item), "2041.a");
    const auto modbus = Block(0, 1, 0, 1);
    channel.ApplyParameterBlock(modbus.data(), nullptr);
    EXPECT_EQ(channel.GetItemAddress(&item), "300");
    channel.ApplyParameterBlock(can.data(), nullptr);
    item.canIndex = 0;
    error.Clear();
    EXPECT_EQ(channel.GetItemAddress(&item), "");
    EXPECT_EQ(error.Code(), -303);
    EXPECT_EQ(error.Text(), "Can cell 'Speed' not found");
}

// ---------------------------------------------------------------------------------------------
// Through the core, on a node of the bridge simulator's server library

namespace {

class TavrixCoreTest : public ::testing::Test {
protected:
    // The test's own loopback host (test processes run side by side).
    // Cells past the standard ones and "Program" take the objects from 0x2015 on.
    void Start(int host, bool versionBrowse = true, const std::vector<coretest::Cell>& more = {},
               platform::Clock* clock = nullptr) {
        bridgeOn = std::make_unique<BridgeSimOn>(host);
        const auto file = brand.folder() / "Drive_1201.xml";
        coretest::Dictionary dictionary;
        dictionary.cells.push_back({"Program", 300, 0, 0});  // a domain: object 0x2014
        dictionary.cells.insert(dictionary.cells.end(), more.begin(), more.end());
        coretest::WriteText(file, coretest::DictionaryXml(dictionary));
        bridgeOn->sim.AddNode(kCanBus, kNode, false);
        std::string error;
        ASSERT_TRUE(bridgeOn->sim.LoadDictionary(kCanBus, kNode, file.string(), &error)) << error;
        bridgeOn->sim.AddIdentity(kCanBus, kNode, versionBrowse);
        bridgeOn->Start();
        ASSERT_EQ(bridgeOn->sim.StartNodeServer(), "");
        core = std::make_unique<CMain>(platform::WindowHandle{}, &brand.packages, clock);
        channel = core->AddChannel("Tavrix", kChannelBridgeLibrary);
        ASSERT_GE(channel, 0);
        ASSERT_TRUE(CMainTestProbe::Channel(*core, channel)->available);
        core->SetCurrentChannel(channel);
        Configure(CTavrix::kBusCanOpen);
    }
    void Configure(uint8_t bus) {
        const auto block = Block(bridgeOn->address, bus, 0, kNode);
        ASSERT_EQ(Tavrix()->ApplyParameterBlock(block.data(), nullptr), 0);
    }
    int Connect() {
        std::string text;
        uint32_t key = 0;
        return core->NodeConnect(&identity, &text, &key, 1, channel);
    }
    CTavrix* Tavrix() { return dynamic_cast<CTavrix*>(core->GetChannelObject(channel)); }
    // The guard on the manual clock: started, and then moved one wait at a time, so that what it
    // decides depends on the steps and not on how fast this machine is.
    void StartGuard() {
        ASSERT_TRUE(core->StartNodeGuard());
        ASSERT_TRUE(GuardWaitsPast(0));
    }
    // The guard's count is no message of the loop: it is looked at between short pumps.
    bool GuardWaitsPast(uint64_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (CMainTestProbe::GuardWaits(*core) <= count) {
            if (std::chrono::steady_clock::now() > until) return false;
            loop.pumpFor(std::chrono::milliseconds(1));
        }
        return true;
    }
    // One step: the guard ends the wait it is in (a pass or the pause after a node, both shorter
    // than the step), does its work and begins the next wait; what it posted is delivered.
    void GuardStep() {
        const uint64_t before = CMainTestProbe::GuardWaits(*core);
        guardClock.Advance(std::chrono::milliseconds(200));
        ASSERT_TRUE(GuardWaitsPast(before));
        loop.pumpPending();
    }
    void GuardSteps(int steps) {
        for (int i = 0; i < steps && !HasFatalFailure(); ++i) GuardStep();
    }
    size_t Lost() const { return Posts(1001) + Posts(1002) + Posts(1003); }
    bool Told(uint8_t state) const {
        for (const auto& [w, l] : posts)
            if (w == 4 && (l & 0x7F) == state) return true;
        return false;
    }
    const _NODEINFO* NodeRecord() { return CMainTestProbe::Node(*core, core->FindNode(1, channel)); }
    CNodeSummary Summary() {
        CNodeSummary summary;
        EXPECT_TRUE(core->GetNodeSummary(core->FindNode(1, channel), &summary));
        return summary;
    }
    const _CELLITEM* Item(const char* name) { return core->GetVocabulary(Summary().dictionary)->FindItem(name); }

    platform::ManualClock guardClock;
    platform::TemporaryRoot root;
    ProgramFolderAt program{TAVRIX_FOLDER};
    coretest::TestBrand brand{root.path()};
    std::unique_ptr<BridgeSimOn> bridgeOn;
    CDeviceIdentity identity;
    std::unique_ptr<CMain> core;
    int channel = -1;
    platform::MessageLoop loop;
    std::vector<std::pair<platform::WPARAM, platform::LPARAM>> posts;
    platform::FunctionTarget window{[this](platform::UINT, platform::WPARAM w, platform::LPARAM l) {
        posts.push_back({w, l});
        return platform::LRESULT{0};
    }};
    size_t Posts(platform::WPARAM w) const {
        size_t n = 0;
        for (const auto& p : posts)
            if (p.first == w) ++n;
        return n;
    }
};

}  // namespace

TEST_F(TavrixCoreTest, IdentifiesByVersionBrowse) {
    Start(150, true);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    EXPECT_TRUE(identity.IsVersionBrowseAvailable());
    EXPECT_EQ(identity.GetFirmware().code, 1201);
    const CNodeSummary node = Summary();
    EXPECT_EQ(node.identityKey.hardwareCode, 120u);
    EXPECT_EQ(node.identityKey.softwareCode, 1201u);
    EXPECT_EQ(node.identityKey.softwareVersion, 3u);
    EXPECT_EQ(node.nodeKey, static_cast<uint32_t>(Tavrix()->Handle())) << "the library channel names the node";
    EXPECT_FALSE(node.wordSwap);
    EXPECT_TRUE(core->CurrentLinkUp());
}

TEST_F(TavrixCoreTest, IdentifiesByTheOlderObjects) {
    Start(151, false);
    // A release build: the build number of a running application comes from 5FFD.0D.
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x5FFD, 13, 0, 2);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    EXPECT_FALSE(identity.IsVersionBrowseAvailable());
    const CNodeSummary node = Summary();
    EXPECT_EQ(node.identityKey.hardwareCode, 120u);
    EXPECT_EQ(node.identityKey.softwareCode, 1201u) << "5FFD.0F";
    EXPECT_EQ(node.identityKey.softwareVersion, 3u) << "5FFD.07";
    EXPECT_EQ(node.build, 0u);
    CNodeKey key;
    uint32_t nodeKey = 0;
    int mode = 0, build = 0;
    uint8_t swap = 9;
    CDeviceIdentity boot;
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x5FFD, 13, 42, 2);
    ASSERT_EQ(Tavrix()->IdentifyNode(&boot, &nodeKey, &key, &mode, &swap, &build), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(build, 42);
    EXPECT_EQ(swap, 0);
    EXPECT_EQ(nodeKey, node.nodeKey);

    // A node whose running part is below 2 runs its boot loader: version and boot code from 5FFD.04.
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x5FFD, 11, 1, 2);
    ASSERT_EQ(Tavrix()->IdentifyNode(&boot, &nodeKey, &key, &mode, &swap, &build), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(key.softwareVersion, 7u);
    EXPECT_EQ(build, 0) << "5FEF.01";

    // Any required object missing, or another maker: "Node not exist or unknown".
    bridgeOn->sim.SetObjectResult(kCanBus, kNode, 0x5FEF, 2, 0x06020000);
    // The failing object's own result word: the library's "aborted by the node".
    EXPECT_EQ(Tavrix()->IdentifyNode(&boot, &nodeKey, &key, &mode, &swap, &build), 5);
    EXPECT_EQ(core->GetLastErrorCode(), -304);
    EXPECT_EQ(core->GetLastErrorText(), "Node not exist or unknown");
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x5FFD, 14, 0x1234, 2);
    EXPECT_EQ(Tavrix()->IdentifyNode(&boot, &nodeKey, &key, &mode, &swap, &build), -304);
}

TEST_F(TavrixCoreTest, CellsReadAndWrittenByName) {
    Start(152);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x2004, 0, 0xFFFE, 2);
    uint32_t value = 0;
    ASSERT_EQ(core->ReadCellByName("S16", &value, 1, channel), 0) << core->GetLastErrorText();
    EXPECT_EQ(value, 0xFFFFFFFEu);
    const uint32_t written = 0xCAFEF00D;
    ASSERT_EQ(core->WriteCellByName("U32", &written, 1, channel), 0) << core->GetLastErrorText();
    EXPECT_EQ(bridgeOn->sim.Object(kCanBus, kNode, 0x2008, 0), (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA}));
    const uint32_t three = 0x00ABCDEF;
    ASSERT_EQ(core->WriteCellByName("U24", &three, 1, channel), 0) << core->GetLastErrorText();
    EXPECT_EQ(bridgeOn->sim.Object(kCanBus, kNode, 0x2006, 0), (std::vector<uint8_t>{0xEF, 0xCD, 0xAB}));
    // The node's refusal, with the context of the cell's address and the library's words.
    bridgeOn->sim.SetObjectResult(kCanBus, kNode, 0x2003, 0, 0x06010001);
    EXPECT_EQ(core->ReadCellByName("U16", &value, 1, channel), 0x06010001);
    EXPECT_EQ(core->GetLastErrorText().rfind("Reading CanOpen address 0x2003.0: Node returned error:", 0), 0u)
        << core->GetLastErrorText();
    EXPECT_EQ(core->WriteCellByName("U16", &written, 1, channel), 0x06010001);
    EXPECT_EQ(core->GetLastErrorText().rfind("Writing CanOpen address 0x2003.0: ", 0), 0u);
}

TEST_F(TavrixCoreTest, GroupsOnceAndCyclicWithChangeOnlyPosts) {
    Start(153);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x2008, 0, 1000, 4);
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x2004, 0, 0xFFFE, 2);

    // A one-shot group of plain values, as the device object's default group.
    int group = -1;
    uint32_t value = 0;
    int status = 1;
    ASSERT_GE(core->GroupAddItemByName(&group, "U32", 0, &value, 4, &status, nullptr), 0) << core->GetLastErrorText();
    EXPECT_EQ(core->CurrentGroupCapacity(), 25);
    EXPECT_EQ(core->GroupAddItem(group, "ReadOnly", 1, &value, 2, &status), -309);
    EXPECT_EQ(core->GroupAddItem(group, "WriteOnly", 0, &value, 2, &status), -308);
    ASSERT_EQ(core->GroupReadNow(group), 0);
    EXPECT_EQ(value, 1000u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(core->GroupDestroy(group), 0);

    // A cyclic group of parameter cells that posts changes only.
    const int cyclic = core->GroupCreate(window.handle(), kGroupMessage);
    ASSERT_GE(cyclic, 0);
    CParamDw word, signedShort, quiet;
    word.SetNotifyCode(1);
    signedShort.SetNotifyCode(2);
    ASSERT_GE(core->GroupAddItem4(cyclic, "U32", &word), 0) << core->GetLastErrorText();
    ASSERT_GE(core->GroupAddItemValue(cyclic, "S16", &signedShort, 0xC0000002u, 0xC0000004u), 0);
    ASSERT_GE(core->GroupAddItem4(cyclic, "S32", &quiet), 0);
    const auto target = reinterpret_cast<platform::WPARAM>(&word);
    ASSERT_EQ(core->GroupExecute(cyclic, true, 20), 0);
    ASSERT_TRUE(loop.pumpUntil([&] { return Posts(target) > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(word.GetValue(), 1000u);
    EXPECT_EQ(word.GetStatus(), kStatusValid);
    ASSERT_TRUE(loop.pumpUntil([&] { return Posts(reinterpret_cast<platform::WPARAM>(&signedShort)) > 0; },
                               std::chrono::seconds(10)));
    EXPECT_EQ(signedShort.GetValue(), 0xFFFFFFFEu) << "widened by the cell's sign";
    loop.pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(Posts(target), 1u) << "an unchanged value is posted once";
    EXPECT_EQ(Posts(reinterpret_cast<platform::WPARAM>(&quiet)), 0u) << "no notify code, no post";
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x2008, 0, 2000, 4);
    ASSERT_TRUE(loop.pumpUntil([&] { return Posts(target) == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(word.GetValue(), 2000u);
    // A cell the node refuses is marked, not posted.
    bridgeOn->sim.SetObjectResult(kCanBus, kNode, 0x2008, 0, 0x06020000);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (word.GetStatus() != kStatusReadError && std::chrono::steady_clock::now() < giveUp)
        loop.pumpFor(std::chrono::milliseconds(5));
    EXPECT_EQ(word.GetStatus(), kStatusReadError);
    const size_t posted = Posts(target);
    loop.pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(Posts(target), posted);
    ASSERT_EQ(core->PauseCurrentCyclic(1000), 0);
    EXPECT_EQ(core->ResumeCurrentCyclic(), 0);
    ASSERT_EQ(core->GroupStop(cyclic), 0);
    EXPECT_EQ(core->GroupDestroy(cyclic), 0);
    core->GroupDestroyAll();
}

TEST_F(TavrixCoreTest, DomainsDownAndUp) {
    Start(154);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    std::vector<uint8_t> image(3000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    bridgeOn->sim.SetObject(kCanBus, kNode, 0x2014, 0, std::vector<uint8_t>(3000, 0));
    // In one blocking call.
    ASSERT_EQ(core->WriteDomain("Program", image.data(), 3000), 0) << core->GetLastErrorText();
    EXPECT_EQ(bridgeOn->sim.Object(kCanBus, kNode, 0x2014, 0), image);
    std::vector<uint8_t> back(3000);
    uint32_t size = 3000;
    ASSERT_EQ(core->ReadDomain("Program", back.data(), &size), 0) << core->GetLastErrorText();
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(back, image);

    // As jobs of the transfer threads: down from a file, up into a buffer.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3 + 5);
    const std::string file = (root.path() / "program.bin").string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 3000);
    ASSERT_EQ(core->StartDomainDownload(Item("Program"), core->FindNode(1, channel), file, window.handle(), channel),
              0);
    ASSERT_TRUE(loop.pumpUntil([&] { return Posts(kDownloadCompleted) + Posts(kDownloadFailed) > 0; },
                               std::chrono::seconds(30)));
    EXPECT_EQ(Posts(kDownloadCompleted), 1u) << core->GetDownloadLastError().text;
    EXPECT_EQ(Posts(kDownloadStarted), 1u);
    EXPECT_EQ(bridgeOn->sim.Object(kCanBus, kNode, 0x2014, 0), image);
    // A capacity of 2853 to 2923 bytes is asked for with 2924: the caller's buffer keeps its size.
    bridgeOn->sim.SetObject(kCanBus, kNode, 0x2014, 0, std::vector<uint8_t>(image.begin(), image.begin() + 2924));
    std::vector<uint8_t> up(2900 + 64, 0xEE);
    while (core->DownloadRunning()) loop.pumpFor(std::chrono::milliseconds(5));
    ASSERT_EQ(core->StartDomainUpload("Program", up.data(), window.handle(), 2900), 0) << core->GetLastErrorText();
    ASSERT_TRUE(
        loop.pumpUntil([&] { return Posts(kUploadCompleted) + Posts(kUploadFailed) > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(Posts(kUploadCompleted), 1u) << core->GetUploadLastError().text;
    EXPECT_TRUE(std::equal(up.begin(), up.begin() + 2900, image.begin()));
    EXPECT_EQ(up[2900], 0xEE) << "nothing past the capacity";
    // The node's refusal of a job is its result, not a success.
    while (core->UploadRunning()) loop.pumpFor(std::chrono::milliseconds(5));
    bridgeOn->sim.SetObjectResult(kCanBus, kNode, 0x2014, 0, 0x08000022);
    ASSERT_EQ(core->StartDomainDownload(Item("Program"), core->FindNode(1, channel), file, window.handle(), channel),
              0);
    ASSERT_TRUE(loop.pumpUntil([&] { return Posts(kDownloadFailed) > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(core->GetDownloadLastError().code, 0x08000022);
    while (core->DownloadRunning()) loop.pumpFor(std::chrono::milliseconds(5));
    // A job that the node does not finish within its list's time-out is ended by the library, a
    // failure told once; the node's later lists run.
    bridgeOn->sim.SetObjectResult(kCanBus, kNode, 0x2014, 0, 0);
    bridgeOn->sim.SetObject(kCanBus, kNode, 0x2014, 0, std::vector<uint8_t>(100, 1));
    bridgeOn->sim.SetNodeServer({.slowNodeMs = 60000});
    std::fill(up.begin(), up.end(), 0xEE);
    posts.clear();
    ASSERT_EQ(core->StartDomainUpload("Program", up.data(), window.handle(), 100), 0);
    ASSERT_TRUE(loop.pumpUntil([&] { return Posts(kUploadFailed) > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(core->GetUploadLastError().code, 0x120003) << core->GetUploadLastError().text;
    EXPECT_EQ(up[0], 0xEE) << "the caller's buffer is not written by a job that failed";
    while (core->UploadRunning()) loop.pumpFor(std::chrono::milliseconds(5));
    EXPECT_EQ(Posts(kUploadFailed), 1u);
    EXPECT_EQ(Posts(kUploadCompleted), 0u);
    bridgeOn->sim.SetNodeServer({});
    uint32_t size100 = 100;
    EXPECT_EQ(core->ReadDomain("Program", back.data(), &size100), 0) << core->GetLastErrorText();
    uint32_t value = 0;
    EXPECT_EQ(core->ReadCellByName("U16", &value, 1, channel), 0) << core->GetLastErrorText();
}

// An object larger than the caller's buffer: the node sends nothing, so the read fails, by the
// blocking call and by the job alike, and the caller's buffer is left as it was.
TEST_F(TavrixCoreTest, DomainLargerThanTheBufferIsAFailureAndWritesNothing) {
    Start(163);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    bridgeOn->sim.SetObject(kCanBus, kNode, 0x2014, 0, std::vector<uint8_t>(3000, 0x5A));
    std::vector<uint8_t> back(1000, 0xEE);
    uint32_t size = 1000;
    EXPECT_EQ(core->ReadDomain("Program", back.data(), &size), 7);
    EXPECT_EQ(core->GetLastErrorText().rfind("Error 7(0x7) reading '2014.0':", 0), 0u) << core->GetLastErrorText();
    EXPECT_EQ(std::count(back.begin(), back.end(), 0xEE), 1000) << "no zeros for data that never came";
    ASSERT_EQ(core->StartDomainUpload("Program", back.data(), window.handle(), 1000), 0) << core->GetLastErrorText();
    ASSERT_TRUE(
        loop.pumpUntil([&] { return Posts(kUploadCompleted) + Posts(kUploadFailed) > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(Posts(kUploadFailed), 1u);
    EXPECT_EQ(core->GetUploadLastError().code, 7);
    EXPECT_EQ(std::count(back.begin(), back.end(), 0xEE), 1000);
    while (core->UploadRunning()) loop.pumpFor(std::chrono::milliseconds(5));
}

// A job the library refuses at once, with the node gone offline: the failure says why in the
// library's words, not only by its number.
TEST_F(TavrixCoreTest, AJobRefusedAtItsStartSaysWhy) {
    Start(159);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    bridgeOn->sim.NotifyNodeLogins(0x18);
    // The notice comes on the library's thread; nothing is posted for it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Tavrix()->LinkUp() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(Tavrix()->LinkUp());
    const std::string file = (root.path() / "program.bin").string();
    std::ofstream(file, std::ios::binary) << std::string(100, 'p');
    ASSERT_EQ(core->StartDomainDownload(Item("Program"), core->FindNode(1, channel), file, window.handle(), channel),
              0);
    ASSERT_TRUE(loop.pumpUntil([&] { return Posts(kDownloadFailed) + Posts(kDownloadCompleted) > 0; },
                               std::chrono::seconds(30)));
    EXPECT_EQ(Posts(kDownloadFailed), 1u);
    const auto failure = core->GetDownloadLastError();
    EXPECT_LT(failure.code, 0) << failure.code;
    EXPECT_NE(failure.text.find("the node is temporarily offline"), std::string::npos) << failure.text;
    while (core->DownloadRunning()) loop.pumpFor(std::chrono::milliseconds(5));
}

TEST_F(TavrixCoreTest, SilentNodeIsLostAndReconnectsWithoutRetry) {
    Start(155);
    core->SetNotify(window.handle(), kGuardMessage);
    core->SetNodeDefaults(500, 3);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    const uint32_t key = Summary().nodeKey;
    ASSERT_TRUE(core->StartNodeGuard());
    loop.pumpFor(std::chrono::milliseconds(600));
    EXPECT_EQ(Posts(1003) + Posts(1002), 0u);
    // The server tells the node gone from the net.
    bridgeOn->sim.NotifyNodeLogins(0x18);
    ASSERT_TRUE(loop.pumpUntil([&] { return Posts(1003) + Posts(1002) > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(Summary().state & 0x7F, kNodeLost);
    EXPECT_EQ(Tavrix()->Handle(), 0) << "the guard's destroy goes through the channel";
    // The device object offers no Retry: the link is not up.
    EXPECT_FALSE(core->CurrentLinkUp());
    core->StopNodeGuard();
    // Back: the next connect makes the library channel anew and finds the same node.
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    EXPECT_EQ(Summary().nodeKey, key);
    EXPECT_EQ(core->GetNodeCount(), 1);
    EXPECT_EQ(Summary().state & 0x7F, kNodeConnected);
    EXPECT_TRUE(core->CurrentLinkUp());
    ASSERT_TRUE(core->StartNodeGuard());
    ASSERT_TRUE(loop.pumpUntil(
        [&] {
            for (const auto& [w, l] : posts)
                if (w == 4 && (l & 0x7F) == kNodeAlive) return true;
            return false;
        },
        std::chrono::seconds(10)));
    core->StopNodeGuard();
}

// The library counts the lists that failed since the channel was last reset: a node that was off
// the net for a while and answers again is not lost for the lists it missed back then.
TEST_F(TavrixCoreTest, NodeThatAnswersAgainIsNotLostForListsItMissedEarlier) {
    Start(160, true, {}, &guardClock);
    core->SetNotify(window.handle(), kGuardMessage);
    core->SetNodeDefaults(500, 3);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    StartGuard();
    while (!Told(kNodeAlive) && !HasFatalFailure()) GuardStep();
    bridgeOn->sim.SetNodeServer({.netActive = false});
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i) EXPECT_NE(core->ReadCellByName("U16", &value, 1, channel), 0);
    bridgeOn->sim.SetNodeServer({});
    ASSERT_EQ(core->ReadCellByName("U16", &value, 1, channel), 0) << core->GetLastErrorText();
    uint32_t state = 0;
    ASSERT_EQ(Tavrix()->ChannelStatus(&state), 0);
    ASSERT_EQ(state, 3u) << "three failed lists";
    // Four times period x life factor on the guard's clock.
    GuardSteps(60);
    EXPECT_EQ(Lost(), 0u);
    EXPECT_EQ(Summary().state & 0x7F, kNodeAlive);
    EXPECT_NE(Tavrix()->Handle(), 0);
    ASSERT_EQ(Tavrix()->ChannelStatus(&state), 0);
    EXPECT_EQ(state, 0u) << "the guard's re-arm resets the count";
    core->StopNodeGuard();
}

// The guard's first look at a node opens its link and reports nothing; the state comes with the
// next pass. A node with guard period 0 is never armed and never lost, but its state is told.
TEST_F(TavrixCoreTest, GuardOpensTheLinkFirstAndNeverArmsPeriodZero) {
    Start(161, true, {}, &guardClock);
    core->SetNotify(window.handle(), kGuardMessage);
    core->SetNodeDefaults(500, 3);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    StartGuard();
    loop.pumpPending();
    posts.clear();  // what the connect posted
    GuardStep();    // the first pass: the node is visited, the guard pauses after it
    EXPECT_EQ(NodeRecord()->linkOpen, 1);
    EXPECT_EQ(NodeRecord()->state & 0x7F, kNodeChecking);
    EXPECT_TRUE(posts.empty()) << "no report in the pass that opened the link";
    GuardSteps(2);  // the pause ends, the second pass visits the node
    EXPECT_TRUE(Told(kNodeAlive));
    core->StopNodeGuard();

    posts.clear();
    core->RemoveAllNodes();
    core->SetNodeDefaults(0, 3);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    StartGuard();
    GuardSteps(4);
    EXPECT_TRUE(Told(kNodeAlive)) << "its state changes are told";
    bridgeOn->sim.NotifyNodeLogins(0x18);
    GuardSteps(40);
    EXPECT_EQ(Lost(), 0u);
    EXPECT_EQ(NodeRecord()->linkOpen, 0) << "never armed";
    EXPECT_NE(Tavrix()->Handle(), 0);
    core->StopNodeGuard();
}

// A lost node whose channel answers again (the application's next read made it anew) is alive
// again: its link is re-opened and the window hears state 5.
TEST_F(TavrixCoreTest, LostNodeThatAnswersAgainIsToldAlive) {
    Start(162, true, {}, &guardClock);
    core->SetNotify(window.handle(), kGuardMessage);
    core->SetNodeDefaults(500, 3);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    StartGuard();
    while (!Told(kNodeAlive) && !HasFatalFailure()) GuardStep();
    bridgeOn->sim.NotifyNodeLogins(0x18);
    while (!Told(kNodeLost) && !HasFatalFailure()) GuardStep();
    ASSERT_EQ(Lost(), 1u);
    ASSERT_EQ(Tavrix()->Handle(), 0) << "its channel was destroyed";
    posts.clear();
    uint32_t value = 0;
    ASSERT_EQ(core->ReadCellByName("U16", &value, 1, channel), 0) << core->GetLastErrorText();
    ASSERT_NE(Tavrix()->Handle(), 0);
    GuardSteps(6);
    EXPECT_TRUE(Told(kNodeAlive));
    EXPECT_EQ(Lost(), 0u);
    EXPECT_EQ(NodeRecord()->linkOpen, 1);
    core->StopNodeGuard();
}

TEST_F(TavrixCoreTest, EtherCatConnectIsRefused) {
    Start(156);
    Configure(CTavrix::kBusEtherCat);
    EXPECT_EQ(Connect(), 1);
    EXPECT_EQ(core->GetLastErrorCode(), 1);
    EXPECT_NE(core->GetLastErrorText(), "");
    EXPECT_EQ(Tavrix()->Handle(), 0);
    EXPECT_EQ(core->GetNodeCount(), 0);
}

TEST_F(TavrixCoreTest, FacadeKeepsTheBlockAndClosesTheChannel) {
    Start(157);
    core.reset();
    CMainApi api(platform::WindowHandle{}, &brand.packages);
    const int index = api.Core()->AddChannel("Tavrix", kChannelBridgeLibrary);
    ASSERT_EQ(api.SelectChannel(index), 0);
    const auto block = Block(bridgeOn->address, CTavrix::kBusCanOpen, 0, kNode);
    ASSERT_EQ(api.ChannelConfigure(block.data()), 0);
    auto* tavrix = dynamic_cast<CTavrix*>(api.Core()->GetChannelObject(index));
    ASSERT_NE(tavrix, nullptr);
    EXPECT_EQ(std::memcmp(tavrix->ParameterBlock().data(), block.data(), block.size()), 0);
    std::string text;
    uint32_t key = 0;
    ASSERT_EQ(api.Core()->NodeConnect(&identity, &text, &key, 1, index), 0) << api.Core()->GetLastErrorText();
    EXPECT_EQ(bridgeOn->sim.NodeLogins(), 1);
    uint32_t value = 0;
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, 0x2003, 0, 4321, 2);
    ASSERT_EQ(api.ReadCellByName("U16", &value), 0) << api.Core()->GetLastErrorText();
    EXPECT_EQ(value, 4321u);
    ASSERT_EQ(api.CloseChannel(index), 0);
    EXPECT_EQ(tavrix->Handle(), 0);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (bridgeOn->sim.NodeLogins() != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bridgeOn->sim.NodeLogins(), 0) << "logged out";
}

TEST_F(TavrixCoreTest, FirmwareByTheLibraryJob) {
    constexpr uint16_t kFirmwareObject = 0x2015, kDeviceTypeObject = 0x2016;
    Start(158, true, {{"download_firmware", -1, 0, 0, 0, 1}, {"device_type", -1, 4, 0, 1, 0}});
    bridgeOn->sim.SetObject(kCanBus, kNode, kFirmwareObject, 0, {});
    bridgeOn->sim.SetObjectValue(kCanBus, kNode, kDeviceTypeObject, 0, 0x00020192, 4);
    ASSERT_EQ(Connect(), 0) << core->GetLastErrorText();
    std::vector<uint8_t> image(20000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 251);
    // The node's running firmware, so that the identification after the restart verifies it.
    const fwbytes::IdentityRecord top{1201, 3, 0, 0, 0, 0, {{1, 3}}};
    const auto bytes = fwbytes::Container(0x11, {{22, 2, fwbytes::SectionHeader(top, {}, 1)}, {57, 2, image}});
    const std::string file = (root.path() / "firmware.bin").string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto pumpWhile = [&](auto busy) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (busy() && std::chrono::steady_clock::now() < giveUp) loop.pumpFor(std::chrono::milliseconds(5));
        return !busy();
    };
    auto download = [&] {
        posts.clear();
        EXPECT_EQ(core->PrepareFirmware(file, window.handle(), false), 0) << core->GetLastErrorText();
        EXPECT_TRUE(loop.pumpUntil([&] { return Posts(kFirmwarePrepared) > 0; }, std::chrono::seconds(10)));
        EXPECT_TRUE(pumpWhile([&] { return core->FirmwarePrepareRunning(); }));
        posts.clear();
        EXPECT_EQ(core->StartFirmwareDownload(20, false), 0) << core->GetLastErrorText();
        EXPECT_TRUE(loop.pumpUntil(
            [&] {
                // Only the job is slow: the identification after the restart is not.
                if (Posts(kFirmwareRemaining) > 0) bridgeOn->sim.SetNodeServer({});
                return Posts(kFirmwareDone) + Posts(kFirmwareFailed) > 0;
            },
            std::chrono::seconds(60)));
        EXPECT_TRUE(pumpWhile([&] { return core->FirmwareDownloadRunning(); }));
    };

    // A node slow to take the list: the job is polled and its progress posted meanwhile.
    bridgeOn->sim.SetNodeServer({.slowNodeMs = 600});
    download();
    ASSERT_GE(posts.size(), 4u);
    EXPECT_EQ(posts.front(), (std::pair<platform::WPARAM, platform::LPARAM>{kFirmwareSending, 20000}));
    EXPECT_EQ(posts[posts.size() - 2].first, kFirmwareSent);
    EXPECT_EQ(posts.back(), (std::pair<platform::WPARAM, platform::LPARAM>{kFirmwareDone, 0}))
        << core->GetFirmwareLastError().text;
    for (size_t i = 1; i + 2 < posts.size(); ++i) {
        EXPECT_EQ(posts[i].first, kFirmwareRemaining);
        EXPECT_LE(posts[i].second, 20000);
    }
    EXPECT_GE(Posts(kFirmwareRemaining), 1u);
    EXPECT_EQ(bridgeOn->sim.Object(kCanBus, kNode, kFirmwareObject, 0), image);
    EXPECT_EQ(Summary().state & 0x7F, kNodeConnected);
    EXPECT_FALSE(core->FirmwareImagePrepared());

    // The node's abort of the transfer is the download's failure, with its code.
    bridgeOn->sim.SetObject(kCanBus, kNode, kFirmwareObject, 0, {});
    bridgeOn->sim.SetObjectResult(kCanBus, kNode, kFirmwareObject, 0, 0x08000022);
    download();
    EXPECT_EQ(Posts(kFirmwareDone), 0u);
    EXPECT_EQ(Posts(kFirmwareSent), 0u);
    ASSERT_EQ(Posts(kFirmwareFailed), 1u);
    EXPECT_EQ(posts.back().second, 0x08000022);
    EXPECT_EQ(core->GetFirmwareLastError().code, 0x08000022);
    EXPECT_NE(core->GetFirmwareLastError().text, "");
    EXPECT_EQ(Summary().state & 0x7F, kNodeConnected) << "the node still answers";
}

// Firmware behind the TCP bridge against the bridge simulator: the image kept on the bridge as a
// data block, a CANopen node switched by a first try and the guard wait, EtherCAT written as an object
// or by file download through Bootstrap, the abort record, the block destroyed at the end.
#include "MainFixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "comm/BridgeCodesys.h"
#include "comm/TransferCodes.h"
#include "comm/tests/BridgeSim.h"
#include "model/tests/FirmwareBytes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Objects of the dictionary below: 0x2000 + the cell's position.
constexpr uint16_t kFirmwareObject = 0x2001, kUnlockObject = 0x2002, kGuardTimeObject = 0x2005;
constexpr uint16_t kLifeFactorObject = 0x2006, kEmcyResetObject = 0x2007;
constexpr uint8_t kCanBus = 1, kEtherCatBus = 2;
constexpr uint16_t kCanNode = 5, kEtherCatNode = 3;
constexpr uint8_t kWriteFromBlock = 23;

// One kFirmwareMessage as window received it. The tests compare the order of the codes and, for
// some of them, the value that came along.
struct Posted {
    platform::WPARAM code;
    platform::LPARAM value;
};

// Byte i is 7 + 13 * i cut to eight bits: 7, 20, 33, and at i = 20 the sum 267 becomes 11. As 13
// is odd, the values repeat only after 256 bytes, so an image that lost or shifted a few bytes
// does not compare equal.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(7 + i * 13);
    return bytes;
}

// The identity record carries the same 1201, 3, 1 and {1, 3} that SetUp puts into the component
// given to EnableFirmware. Change both together. The image itself is the second section, and only
// its bytes are expected to reach the device.
std::vector<uint8_t> FirmwareFile(const std::vector<uint8_t>& image) {
    const fwbytes::IdentityRecord top{1201, 3, 1, 0, 0, 0, {{1, 3}}};
    return fwbytes::Container(0x11, {{22, 2, fwbytes::SectionHeader(top, {}, 1)}, {57, 2, image}});
}

class BridgeFirmwareTest : public ::testing::Test {
protected:
    // The simulator gets its nodes and objects before Start, and core is created last. A failed
    // ASSERT in here leaves SetUp early with core still null; the test body is then skipped, and
    // the reset in TearDown does nothing.
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The names must match the TEST_F names below exactly. The position in the list gives the
        // number, 150 for the first test up to 153 for the last; a test not listed, or renamed in
        // only one place, gets 159. A new test needs an entry here and a larger bound in the loop.
        static const char* const kTests[] = {"CanOpenNodeSwitchedByARefusedTryAndTheGuardWait",
                                             "EtherCatAsObjectOrFileDownload", "AbortWakesTheGuardWaitAndGoesOnTheWire",
                                             "WithoutADataBlockTheImageGoesInOneExchange"};
        int n = 159;
        for (int i = 0; i < 4; ++i)
            if (test == kTests[i]) n = 150 + i;
        bridgeOn = std::make_unique<BridgeSimOn>(n);
        const auto file = brand.folder() / "Drive_1201.xml";
        coretest::Dictionary dictionary;
        // Positions count from 1, so download_firmware is 0x2001, enabling_key 0x2002,
        // rd_sw_product_code 0x2004 and GuardTime 0x2005. A cell put in anywhere but at the end
        // shifts the objects after it, and the constants at the top no longer fit.
        dictionary.cells = {
            {"download_firmware", -1, 0, 0, 0, 1},  {"enabling_key", -1, 4, 0},        {"device_type", -1, 4, 0, 1, 0},
            {"rd_sw_product_code", -1, 2, 0, 1, 0}, {"GuardTime", -1, 2, 0},           {"LifeTimeFactor", -1, 1, 0},
            {"CanEmcyRetentReset", -1, 1, 0},       {"SystemManagerCommand", -1, 2, 0}};
        coretest::WriteText(file, coretest::DictionaryXml(dictionary));
        devsim::SimComponent after;
        after.code = 1201;
        after.major = 3;
        after.minor = 1;
        after.attributes = {{1, 3}};
        // Both buses get a node with the same dictionary, so the object constants hold for the
        // CANopen and the EtherCAT tests alike.
        for (auto [bus, node, ecat] :
             {std::tuple<uint8_t, uint16_t, bool>{kCanBus, kCanNode, false}, {kEtherCatBus, kEtherCatNode, true}}) {
            bridgeOn->sim.AddNode(bus, node, ecat);
            std::string error;
            ASSERT_TRUE(bridgeOn->sim.LoadDictionary(bus, node, file.string(), &error)) << error;
            bridgeOn->sim.AddIdentity(bus, node, true);
            bridgeOn->sim.EnableFirmware(bus, node, kFirmwareObject, kUnlockObject, CMain::kFirmwareUnlockKey, true,
                                         after);
            bridgeOn->sim.SetObjectValue(bus, node, 0x2004, 0, 2, 2);  // the product code
        }
        bridgeOn->Start();
        core = std::make_unique<CMain>(platform::WindowHandle{}, &brand.packages);
    }

    // Members are destroyed in reverse order of declaration, which would take window and posted
    // away before core. The reset ends core while its message target still exists.
    void TearDown() override { core.reset(); }

    // Bus type and node must name one of the two nodes added in SetUp. The channel is configured
    // before NodeConnect. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    int Connect(uint16_t busType, uint16_t nodeId) {
        const int channel = core->AddChannel(strprintf("TCP Bridge %u", nodeId), kChannelTcpBridge);
        EXPECT_GE(channel, 0);
        CBridgeSettings settings;
        settings.address = bridgeOn->address;
        settings.busType = busType;
        settings.nodeId = nodeId;
        core->GetBridgeChannel(channel)->Configure(settings);
        core->GetBridgeChannel(channel)->SetSettleTimeMs(20);
        std::string text;
        uint32_t key = 0;
        EXPECT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), 0) << core->GetLastErrorText();
        return channel;
    }

    // Pumps the loop in steps of 5 ms while busy() holds, for at most about 20 s. It serves
    // conditions that no message announces, such as a worker still running or a request reaching
    // the simulator.
    template <class F>
    bool PumpWhile(F busy) {
        const auto giveUp = Clock::now() + std::chrono::seconds(20);
        while (busy() && Clock::now() < giveUp) loop.pumpFor(std::chrono::milliseconds(5));
        // Asked once more after the loop, so a condition met during the last step still counts as
        // success.
        return !busy();
    }

    // Looks at everything posted since the last clear. A test must clear posted between two runs,
    // or the end code of the earlier run satisfies the wait for the next one.
    bool Has(platform::WPARAM code) const {
        return std::any_of(posted.begin(), posted.end(), [&](const Posted& p) { return p.code == code; });
    }

    // Leaves an image ready for StartFirmwareDownload. A failed ASSERT returns from this function
    // only, and the calling test goes on.
    void Prepare(const std::vector<uint8_t>& image, bool unlock) {
        const std::string file = (root.path() / "firmware.bin").string();
        const auto bytes = FirmwareFile(image);
        // The stream is a temporary, closed at the end of this statement, so the whole file is
        // written before PrepareFirmware is given its name.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ASSERT_EQ(core->PrepareFirmware(file, window.handle(), unlock), 0) << core->GetLastErrorText();
        ASSERT_TRUE(loop.pumpUntil([&] { return Has(kFirmwarePrepared); }, std::chrono::seconds(10)));
        // The message alone does not show that the preparation has finished running, so its end is
        // awaited separately.
        ASSERT_TRUE(PumpWhile([&] { return core->FirmwarePrepareRunning(); }));
    }

    // Returns the first end message, done or failed, after the download has stopped running. If
    // none came within 30 s, the expectation fails and the result is {0, 0}.
    Posted WaitForEnd() {
        EXPECT_TRUE(
            loop.pumpUntil([&] { return Has(kFirmwareDone) || Has(kFirmwareFailed); }, std::chrono::seconds(30)));
        EXPECT_TRUE(PumpWhile([&] { return core->FirmwareDownloadRunning(); }));
        for (const Posted& p : posted)
            if (p.code == kFirmwareDone || p.code == kFirmwareFailed) return p;
        return {0, 0};
    }

    // The codes without the notifier's ticks.
    std::vector<platform::WPARAM> Codes() const {
        std::vector<platform::WPARAM> codes;
        for (const Posted& p : posted)
            if (p.code != kDownloadProgress) codes.push_back(p.code);
        return codes;
    }

    // One request can carry several commands, and each block write in it adds an entry with the
    // time of that request. The log covers both buses and grows until ClearRequests.
    std::vector<Clock::time_point> BlockWrites() const {
        std::vector<Clock::time_point> times;
        for (const auto& r : bridgeOn->sim.Requests())
            for (const auto& [bus, code] : r.commands)
                if (code == kWriteFromBlock) times.push_back(r.time);
        return times;
    }

    bool AbortOnTheWire() const {
        const auto requests = bridgeOn->sim.Requests();
        return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.abort; });
    }

    // The order of declaration matters: brand is built from root's path, promptScope from prompts,
    // and core keeps to the packages of brand, so each stands below what it needs.
    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    coretest::TestBrand brand{root.path()};
    std::unique_ptr<BridgeSimOn> bridgeOn;
    CDeviceIdentity identity;
    std::unique_ptr<CMain> core;
    std::vector<Posted> posted;
    platform::FunctionTarget window{[this](platform::UINT message, platform::WPARAM code, platform::LPARAM value) {
        if (message == kFirmwareMessage) posted.push_back({code, value});
        return platform::LRESULT{0};
    }};
};

}  // namespace

TEST_F(BridgeFirmwareTest, CanOpenNodeSwitchedByARefusedTryAndTheGuardWait) {
    Connect(CBridgeCodesys::kBusCanOpen, kCanNode);
    auto& sim = bridgeOn->sim;
    sim.SetObjectValue(kCanBus, kCanNode, kGuardTimeObject, 0, 50, 2);
    sim.SetObjectValue(kCanBus, kCanNode, kLifeFactorObject, 0, 2, 1);
    // Starts at 1 so that the 0 expected at the end can only come from a write during the
    // download.
    sim.SetObjectValue(kCanBus, kCanNode, kEmcyResetObject, 0, 1, 1);
    sim.WithNode(kCanBus, kCanNode, [](devsim::BridgeSimNode& node) { node.firmwareRefusals = 1; });
    const auto image = Pattern(3000);
    Prepare(image, true);
    EXPECT_EQ(sim.DataBlocks().size(), 1u);
    EXPECT_EQ(Codes(), (std::vector<platform::WPARAM>{kFirmwarePrepareStarted, kFirmwareStoring, kFirmwarePrepared}));
    // The second message is kFirmwareStoring, and its value is the image size in bytes.
    EXPECT_EQ(posted[1].value, 3000);
    posted.clear();

    ASSERT_EQ(core->StartFirmwareDownload(20, false), 0);
    const Posted final = WaitForEnd();
    EXPECT_EQ(final.code, kFirmwareDone) << core->GetFirmwareLastError().text;
    // The switching try, then the transfer with its ticks.
    EXPECT_EQ(Codes(), (std::vector<platform::WPARAM>{kFirmwareSwitching, kDownloadStarted, kDownloadTicks,
                                                      kDownloadStarted, kFirmwareSent, kFirmwareDone}));
    // In whole numbers 15000 / 2000 is 7, plus 1 makes 8 ticks. The index counts raw messages, so
    // it relies on no progress tick arriving before the third one.
    EXPECT_EQ(posted[2].value, 3000 * 5 / 2000 + 1);
    // Guard window 50 x 2, one guard time and the margin between the refused try and the transfer.
    const auto writes = BlockWrites();
    // The refused try and the transfer, nothing more. Of the 350 ms below, the window takes 100
    // and the further guard time 50, which leaves 200 for the margin.
    ASSERT_EQ(writes.size(), 2u);
    // Seen at the simulator, which gets the first try a little after the wait began.
    EXPECT_GE(writes[1] - writes[0], std::chrono::milliseconds(350 - 20));
    EXPECT_EQ(sim.Object(kCanBus, kCanNode, kFirmwareObject, 0), image);
    EXPECT_EQ(sim.Object(kCanBus, kCanNode, kEmcyResetObject, 0), (std::vector<uint8_t>{0}));
    EXPECT_EQ(sim.Object(kCanBus, kCanNode, kUnlockObject, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(sim.DataBlocks().empty());
    // The image is used up by a successful download; another one needs Prepare again.
    EXPECT_FALSE(core->FirmwareImagePrepared());
}

TEST_F(BridgeFirmwareTest, EtherCatAsObjectOrFileDownload) {
    struct Case {
        const char* name;
        uint32_t bootVersion;
        bool fileDownload;
        std::vector<platform::WPARAM> codes;
        std::vector<uint16_t> states;
    };
    // The file download needs both the choice and a boot version of 18; 17 falls back to the
    // object without an error. An empty list of states marks the cases written as an object, and
    // the checks below branch on it.
    const Case cases[] = {
        {"file download through Bootstrap",
         18,
         true,
         {kDownloadTicks, kFirmwareBootstrap, kFirmwareFileDownload, kFirmwareSent, kFirmwareStateBack, kFirmwareDone},
         {1, 2, 4}},
        {"boot loader too old: written as an object",
         17,
         true,
         {kDownloadTicks, kDownloadStarted, kFirmwareSent, kFirmwareStateBack, kFirmwareDone},
         {}},
        {"no file download chosen",
         18,
         false,
         {kDownloadTicks, kDownloadStarted, kFirmwareSent, kFirmwareStateBack, kFirmwareDone},
         {}},
    };
    Connect(CBridgeCodesys::kBusEtherCat, kEtherCatNode);
    auto& sim = bridgeOn->sim;
    const auto image = Pattern(1500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.SetObjectValue(kEtherCatBus, kEtherCatNode, 0x5FFD, 4, c.bootVersion, 2);
        sim.WithNode(kEtherCatBus, kEtherCatNode, [](devsim::BridgeSimNode& node) {
            node.state = 4;
            node.stateHistory.clear();
            node.lastFileName.clear();
            // The key is object 0x2001 shifted left by eight bits plus subindex 0, that is
            // kFirmwareObject. Emptied so that the image of an earlier case cannot pass for this
            // one.
            node.objects[0x200100].clear();
        });
        Prepare(image, true);
        posted.clear();
        ASSERT_EQ(core->StartFirmwareDownload(20, c.fileDownload), 0);
        EXPECT_EQ(WaitForEnd().code, kFirmwareDone) << core->GetFirmwareLastError().text;
        EXPECT_EQ(Codes(), c.codes);
        sim.WithNode(kEtherCatBus, kEtherCatNode, [&](devsim::BridgeSimNode& node) {
            // Back in the state read before the transfer.
            EXPECT_EQ(node.state, 4);
            EXPECT_EQ(node.stateHistory, c.states);
            EXPECT_EQ(node.lastFileName, c.states.empty() ? "" : "Firmware");
            if (!c.states.empty()) {
                EXPECT_EQ(node.lastFile, image);
            }
        });
        if (c.states.empty()) {
            EXPECT_EQ(sim.Object(kEtherCatBus, kEtherCatNode, kFirmwareObject, 0), image);
        }
        EXPECT_TRUE(sim.DataBlocks().empty());
    }
}

TEST_F(BridgeFirmwareTest, AbortWakesTheGuardWaitAndGoesOnTheWire) {
    Connect(CBridgeCodesys::kBusCanOpen, kCanNode);
    auto& sim = bridgeOn->sim;
    // A guard window of seconds: only the abort ends the wait in time.
    sim.SetObjectValue(kCanBus, kCanNode, kGuardTimeObject, 0, 3000, 2);
    // The window is 3000 x 3 = 9000 ms, well above the 5 s allowed after the abort. WaitForEnd
    // alone would not notice an abort that failed to wake the wait, as it allows 30 s.
    sim.SetObjectValue(kCanBus, kCanNode, kLifeFactorObject, 0, 3, 1);
    sim.WithNode(kCanBus, kCanNode, [](devsim::BridgeSimNode& node) { node.firmwareRefusals = 1; });
    Prepare(Pattern(500), true);
    posted.clear();
    ASSERT_EQ(core->StartFirmwareDownload(20, false), 0);
    // Nothing is posted during the wait: the loop is pumped while the simulator is watched.
    ASSERT_TRUE(PumpWhile([&] { return BlockWrites().size() != 1 || !Has(kFirmwareSwitching); }));
    // The image stays while the download runs.
    EXPECT_EQ(core->FreeFirmwareImage(), -50);
    const auto aborted = Clock::now();
    core->AbortTransfer();
    const Posted final = WaitForEnd();
    EXPECT_LT(Clock::now() - aborted, std::chrono::seconds(5));
    EXPECT_EQ(final.code, kFirmwareFailed);
    EXPECT_EQ(static_cast<int>(final.value), kTransferAborted);
    EXPECT_EQ(core->GetFirmwareLastError().text, "operation aborted by the user");
    // The simulator may log the abort a moment after the end was posted on a busy machine.
    EXPECT_TRUE(PumpWhile([&] { return !AbortOnTheWire(); }));
    // Still only the refused try: the transfer that would follow the wait was not sent.
    EXPECT_EQ(BlockWrites().size(), 1u);
    EXPECT_TRUE(sim.DataBlocks().empty());
}

TEST_F(BridgeFirmwareTest, WithoutADataBlockTheImageGoesInOneExchange) {
    // The field sent is the number of leading image bytes expected in the firmware object.
    struct Case {
        const char* name;
        bool unlock;
        size_t sent;
    };
    // A locked CANopen device gets only the start of the image, the abort switching it afterwards.
    const Case cases[] = {{"unlocked", true, 3000}, {"locked", false, 100}};
    Connect(CBridgeCodesys::kBusCanOpen, kCanNode);
    auto& sim = bridgeOn->sim;
    sim.SetObjectValue(kCanBus, kCanNode, kGuardTimeObject, 0, 50, 2);
    sim.SetObjectValue(kCanBus, kCanNode, kLifeFactorObject, 0, 2, 1);
    const auto image = Pattern(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases begin with the key in the unlock object and differ only in the unlock
        // argument given to Prepare.
        sim.SetObjectValue(kCanBus, kCanNode, kUnlockObject, 0, CMain::kFirmwareUnlockKey, 4);
        // The bridge refuses to store the image.
        sim.ShortReplyNext(7);
        posted.clear();
        Prepare(image, c.unlock);
        // Prepare succeeds although nothing was stored, so the download below has to send the
        // image itself.
        EXPECT_TRUE(sim.DataBlocks().empty());
        // Drops the messages of the preparation, so that Codes shows the download alone.
        posted.clear();
        ASSERT_EQ(core->StartFirmwareDownload(20, false), 0);
        EXPECT_EQ(WaitForEnd().code, kFirmwareDone) << core->GetFirmwareLastError().text;
        EXPECT_EQ(Codes(), (std::vector<platform::WPARAM>{kDownloadTicks, kDownloadStarted, kFirmwareDone}));
        EXPECT_EQ(sim.Object(kCanBus, kCanNode, kFirmwareObject, 0),
                  std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(c.sent)));
        EXPECT_TRUE(BlockWrites().empty());
        // The transfer ended before the delayed abort was due.
        EXPECT_FALSE(AbortOnTheWire());
        // Empties the log, so that the next case judges only its own block writes and aborts.
        sim.ClearRequests();
    }
}

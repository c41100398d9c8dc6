// One dictionary looked up from several threads at once: the facade's calls that take no node lock
// beside locked cell access on one node, and an online and an offline node that share a dictionary
// while the cyclic thread polls. Meant to run under the thread sanitizer as well. A node held by
// another thread may answer -306 (or -50 during a transfer); nothing else is allowed to fail.
#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "CoreProbe.h"
#include "MainFixture.h"
#include "comm/MainApi.h"
#include "comm/TransferCodes.h"
#include "model/ParamDw.h"

using namespace std::chrono_literals;

namespace {

const std::set<int> kBusyOrDone = {0, -306, -50};

class SharedDictionaryTest : public ::testing::Test {
protected:
    // Defined before their first use: their return types are deduced.
    auto* Online() { return CMainTestProbe::Node(*core, core->FindNode(1, channel)); }
    auto* Offline() { return CMainTestProbe::Node(*core, core->FindNode(1, offlineChannel)); }
    // Node 1 on the simulator's serial channel and node 1 on the offline channel, one dictionary file.
    void SetUp() override {
        const auto file = brand.folder() / "Drive_1201.xml";
        coretest::WriteText(file, coretest::DictionaryXml({}));
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(file.string(), &error)) << error;
        coretest::DriveComponents(sim);
        const std::string path = sim.Start();
        ASSERT_FALSE(path.empty());
        api = std::make_unique<CMainApi>(platform::WindowHandle{}, &brand.packages);
        core = api->Core();
        offlineChannel = core->AddChannel("OFFLINE", kChannelOffline);
        channel = core->AddChannel(path, kChannelSerial, path);
        CModbusChannel::Settings settings;
        settings.portName = path;
        settings.replyTimeoutMs = 300;
        core->GetModbusChannel(channel)->SetRequestedSettings(settings);
        std::string text;
        uint32_t key = 0;
        ASSERT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), 0) << core->GetLastErrorText();

        CDeviceIdentity offline;
        CIdentity firmware, hardware;
        firmware.Set(1201, 3, 0, 0, kRoleFirmware);
        hardware.Set(120, 2, 1, 0, kRoleHardware);
        offline.SetFirmwareAndHardware(firmware, hardware);
        std::string description = "<Node Hw=\"120\" Sw=\"1201\" SwRev=\"3\" build=\"0\"/>";
        ASSERT_EQ(core->NodeConnectOffline(&offline, &description, 1, offlineChannel), 0) << core->GetLastErrorText();

        for (const coretest::Cell& cell : coretest::StandardCells()) {
            names.push_back(cell.name);
            if (cell.size <= 4) values.push_back(cell.name);
            if (cell.size <= 4 && cell.read && cell.modbus >= 0) readable.push_back(cell.name);
        }
        ASSERT_NE(Online(), nullptr);
        ASSERT_NE(Offline(), nullptr);
        ASSERT_EQ(Online()->dictionary, Offline()->dictionary);
        // Few buckets for these cells: long chains, so lookups from both sides meet in one chain.
        ASSERT_LE(core->GetVocabulary(Online()->dictionary)->GetBucketCount(), 4u);
    }

    void TearDown() override {
        api.reset();
        sim.Stop();
    }

    // The name of `list` a thread looks up at step `i`; each stride walks the chains in its own order.
    static const std::string& Pick(const std::vector<std::string>& list, size_t i, size_t stride) {
        return list[(i * stride) % list.size()];
    }

    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    coretest::TestBrand brand{root.path()};
    devsim::DeviceSimulator sim;
    CDeviceIdentity identity;
    std::unique_ptr<CMainApi> api;
    CMain* core = nullptr;
    int channel = -1, offlineChannel = -1;
    std::vector<std::string> names;     // every cell
    std::vector<std::string> values;    // cells of one to four bytes
    std::vector<std::string> readable;  // of those, the ones the device reads
};

}  // namespace

TEST_F(SharedDictionaryTest, FacadeCallsWithoutTheNodeLockBesideLockedCellAccess) {
    ASSERT_EQ(api->SelectChannel(offlineChannel), 0);
    ASSERT_EQ(api->SelectNode(1), 0);
    const uint32_t itemCount = core->GetVocabulary(Offline()->dictionary)->GetItemCount();
    std::atomic<int> uploads{0};
    platform::FunctionTarget window([&](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        if (message == kDomainUploadMessage) ++uploads;
        return 0;
    });

    std::atomic<bool> facadeDone{false};
    std::atomic<int> wrong{0}, lockedCalls{0};
    std::latch start(2);
    std::thread facade([&] {
        start.arrive_and_wait();
        uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        uint8_t back[16] = {};
        for (size_t i = 0; i < 1500; ++i) {
            _CELLITEM item;
            const std::string& name = Pick(names, i, 7);
            if (api->GetCellInfo(name.c_str(), &item) != 0 || name != item.name) ++wrong;
            if (api->GetCellInfo("NoSuchCell", &item) != -303) ++wrong;
            if (i % 100 == 0) {
                uint32_t seen = 0;
                for (int code = api->GetNextCellInfo(false, &item); code == 0; code = api->GetNextCellInfo(true, &item))
                    ++seen;
                if (seen != itemCount) ++wrong;
            }
            if (i % 10 == 0) {
                if (!kBusyOrDone.count(core->WriteDomain("UserDriveName", block, sizeof block))) ++wrong;
                uint32_t size = sizeof back;
                if (!kBusyOrDone.count(core->ReadDomain("UserDriveName", back, &size))) ++wrong;
                if (!kBusyOrDone.count(core->StartDomainUpload("UserDriveName", back, window.handle(), sizeof back)))
                    ++wrong;
            }
        }
        facadeDone = true;
    });
    std::thread locked([&] {
        start.arrive_and_wait();
        // At least a share of its own when the facade thread happens to finish first.
        for (size_t i = 0; !facadeDone || i < 1000; ++i) {
            uint32_t value = static_cast<uint32_t>(i);
            const int a = core->WriteCellByName(Pick(values, i, 5).c_str(), &value, 1, offlineChannel);
            const int b = core->ReadCellByName(Pick(values, i, 3).c_str(), &value, 1, offlineChannel);
            if (!kBusyOrDone.count(a) || !kBusyOrDone.count(b)) ++wrong;
            ++lockedCalls;
        }
    });
    while (!facadeDone || lockedCalls < 1000) loop.pumpFor(10ms);
    facade.join();
    locked.join();
    loop.pumpFor(20ms);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(lockedCalls.load(), 0);
    EXPECT_GT(uploads.load(), 0);
}

TEST_F(SharedDictionaryTest, OnlineAndOfflineNodesShareOneDictionaryWhileTheCyclicThreadPolls) {
    ASSERT_EQ(core->SelectNode(1, channel), 0);
    const int cyclic = core->GroupCreate();
    CParamDw cells[4];
    const char* polled[4] = {"S16", "U32", "B10", "statusword"};
    for (int i = 0; i < 4; ++i) ASSERT_GE(core->GroupAddItem4(cyclic, polled[i], &cells[i]), 0);
    ASSERT_EQ(core->GroupExecute(cyclic, true, 5), 0);

    std::atomic<bool> onlineDone{false};
    std::atomic<int> wrong{0}, offlineCalls{0};
    std::latch start(2);
    std::thread online([&] {
        start.arrive_and_wait();
        for (size_t i = 0; i < 120; ++i) {
            uint32_t value = 0;
            if (!kBusyOrDone.count(core->ReadCellByName(Pick(readable, i, 7).c_str(), &value, 1, channel))) ++wrong;
        }
        onlineDone = true;
    });
    std::thread offline([&] {
        start.arrive_and_wait();
        for (size_t i = 0; !onlineDone || i < 1000; ++i) {
            uint32_t value = static_cast<uint32_t>(i);
            const int a = core->WriteCellByName(Pick(values, i, 5).c_str(), &value, 1, offlineChannel);
            const int b = core->ReadCellByName(Pick(values, i, 3).c_str(), &value, 1, offlineChannel);
            _CELLITEM item;
            const int c = api->GetCellInfo(Pick(names, i, 11).c_str(), &item);
            if (!kBusyOrDone.count(a) || !kBusyOrDone.count(b) || c != 0) ++wrong;
            ++offlineCalls;
        }
    });
    while (!onlineDone || offlineCalls < 1000) loop.pumpFor(10ms);
    online.join();
    offline.join();
    EXPECT_EQ(core->StopCyclicThread(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(offlineCalls.load(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cells[i].GetStatus(), kStatusValid) << polled[i];
}

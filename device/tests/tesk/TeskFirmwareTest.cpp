// The device object's firmware download on the simulated drive: preparation, start, giving up, a
// file the container refuses, and the connection that follows a download.
#include <fstream>

#include "testsupport/TeskFixture.h"
#include "comm/Main.h"
#include "comm/TransferCodes.h"
#include "testsupport/FirmwareFixtures.h"
#include "model/tests/FirmwareBytes.h"

namespace {

// Collects the firmware notices posted to a window target, so that tests can wait for a stage by
// its code and then look at the core and at the image the simulator received.
class TeskFirmwareTest : public TeskTest {
protected:
    // The shipped drive has the firmware cell; the simulator takes an image once it is unlocked.
    void AddFirmwareCell() {
        // These values have to fit the rest of the test: the key is the one the core uses, and
        // 1201, 3 and 1 are repeated in the identity record of the container sent below.
        devsim::FirmwareOptions options;
        options.unlockKey = CMain::kFirmwareUnlockKey;
        options.code = 1201;
        options.major = 3;
        options.minor = 1;
        ASSERT_TRUE(sim.EnableFirmware(options));
    }

    // The counter gives each call a new name, fw1.bin and then fw2.bin, so a file still in use is
    // not overwritten. The temporary stream is closed before the path is returned.
    std::string WriteFile(const std::vector<uint8_t>& bytes) {
        const std::string file = (root.path() / ("fw" + std::to_string(++files) + ".bin")).string();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return file;
    }

    bool Has(platform::WPARAM code) const {
        for (auto c : codes)
            if (c == code) return true;
        return false;
    }

    // A notice can arrive before the work behind it has ended, so the running state is polled too.
    // The loop is pumped rather than slept through, which keeps messages flowing, and after 20
    // seconds the check fails instead of hanging.
    void WaitWhile(const std::function<bool()>& busy) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (busy() && std::chrono::steady_clock::now() < giveUp) loop.pumpFor(std::chrono::milliseconds(5));
        ASSERT_FALSE(busy());
    }

    CMain* Core() { return device->CommWindow()->Core(); }

    int files = 0;
    std::vector<platform::WPARAM> codes;
    // Messages other than the firmware one are ignored. `codes` is declared above, so it exists
    // before this handler can fill it and is destroyed after it.
    platform::FunctionTarget window{[this](platform::UINT message, platform::WPARAM code, platform::LPARAM) {
        if (message == kFirmwareMessage) codes.push_back(code);
        return platform::LRESULT{0};
    }};
};

}  // namespace

// One preparation is given up, one is downloaded and one fails on its file, all on the same
// connection, so each part also shows that the part before it left nothing behind.
TEST_F(TeskFirmwareTest, PreparesStartsAndGivesUp) {
    AddFirmwareCell();
    ASSERT_EQ(Connect(), 0);
    const std::vector<uint8_t> image(800, 0x5A);
    const fwbytes::IdentityRecord top{1201, 3, 1, 0, 0, 0, {{1, 3}}};
    // The first section carries the identity and the second the 800 bytes of the image, which is
    // the part that must arrive in the simulator unchanged.
    const auto file = fwbytes::Container(0x11, {{22, 2, fwbytes::SectionHeader(top, {}, 1)}, {57, 2, image}});

    // Giving up frees what was prepared.
    ASSERT_EQ(device->PrepareFirmware(WriteFile(file), window.handle(), true), 0);
    ASSERT_TRUE(Pump([&] { return Has(kFirmwarePrepared); }));
    WaitWhile([&] { return Core()->FirmwarePrepareRunning(); });
    EXPECT_TRUE(Core()->FirmwareImagePrepared());
    // With true as its first argument the call gives up instead of starting: it returns 0 and the
    // image is freed. A start after that finds nothing to send and returns kFirmwareMissing.
    EXPECT_EQ(device->StartFirmwareDownload(true, 0), 0);
    EXPECT_FALSE(Core()->FirmwareImagePrepared());
    EXPECT_EQ(device->StartFirmwareDownload(false, 20), kFirmwareMissing);
    EXPECT_EQ(Core()->GetLastErrorText(), "firmware missing");

    // Without this the notice of the first preparation would satisfy the wait below at once.
    codes.clear();
    ASSERT_EQ(device->PrepareFirmware(WriteFile(file), window.handle(), true), 0);
    ASSERT_TRUE(Pump([&] { return Has(kFirmwarePrepared); }));
    ASSERT_EQ(device->StartFirmwareDownload(false, 20), 0) << Core()->GetLastErrorText();
    // Waiting for either end makes a failed download show its error text right away rather than
    // run out the 30 seconds.
    ASSERT_TRUE(Pump([&] { return Has(kFirmwareDone) || Has(kFirmwareFailed); }, std::chrono::seconds(30)));
    WaitWhile([&] { return Core()->FirmwareDownloadRunning(); });
    EXPECT_TRUE(Has(kFirmwareDone)) << Core()->GetFirmwareLastError().text;
    EXPECT_EQ(sim.FirmwareImage(), image);
    EXPECT_EQ(sim.Item("enabling_key"), 0);

    // A file the container refuses is never sent.
    codes.clear();
    // A bad file is not reported here: the preparation returns 0 and posts its notice as usual.
    // The refusal shows only at the start, with the reason added to the error text.
    ASSERT_EQ(device->PrepareFirmware(WriteFile({1, 2, 3}), window.handle(), true), 0);
    ASSERT_TRUE(Pump([&] { return Has(kFirmwarePrepared); }));
    EXPECT_EQ(device->StartFirmwareDownload(false, 20), kFirmwareMissing);
    EXPECT_EQ(Core()->GetLastErrorText(), "firmware missing: -51: ReadFirmwareInfo: no container type file");
    // Still the one download from the part above.
    EXPECT_EQ(sim.FirmwareDownloads(), 1);
}

namespace {

// A drive of the old family (2111 v. 13, which the connection warns about) whose EtherCAT ESI memory
// is out of date and which updates it itself.
class TeskAfterDownloadTest : public TeskTest {
protected:
    // The description is written into the folder of the selected brand, so simulator and device
    // work from the same file. The cells set below give the state that the connection reads, with
    // the status word at operation enabled.
    void LoadSimulator() override {
        testsupport::FixtureFile f;
        f.name = "Fw_2111.xml", f.code = 2111, f.major = 13, f.image = false;
        const std::filesystem::path file = std::filesystem::path(packages.m_arrBrands[0]->m_strSelected) / f.name;
        std::ofstream(file, std::ios::binary) << testsupport::FixtureText(f);
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(file.string(), &error)) << error;
        sim.SetComponentTree({devsim::SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}},
                              devsim::SimComponent{2111, 13, 0, 0, 0, 0, {{1, 3}}, {}}});
        sim.SetItem("VelocityUnit", 3);
        sim.SetItem("PositionResolution", 4096);
        sim.SetItem("statusword", 0x237);
        sim.SetItem("SystemManagerCommand", 0);
        sim.SetItem("EtcErrorRetentCommMsg", 0x200);
        sim.SetItem("EtcRegEEpromConfiguration", 1);
    }
    // Counts writes to the command cell, single (0x06) or multiple (0x10), whatever value they
    // carry. ClearRequests sets the count back to zero.
    int EsiUpdates() {
        const uint16_t address = *sim.ItemAddress("SystemManagerCommand");
        int writes = 0;
        for (const devsim::WireRequest& r : sim.Requests())
            if ((r.function() == 0x06 || r.function() == 0x10) && r.address() == address) ++writes;
        return writes;
    }
};

}  // namespace

TEST_F(TeskAfterDownloadTest, TheConnectionAfterADownloadTakesTheSameChannelQuietlyAndChecksTheEsiMemory) {
    const std::string notice =
        "Not all features are ensured with installed firmware! It is suggested to update firmware before continuing.";
    prompts->answer(platform::kMessageOk);
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{notice}));
    EXPECT_EQ(EsiUpdates(), 0) << "no check was asked for";

    // As the panel does after a completed download.
    device->Disconnect(false);
    prompts->clear();
    owner.ClearCalls();
    sim.ClearRequests();
    // Set between the disconnect and the next connect, because that connect is the one that uses
    // the mark and clears it.
    device->m_firmwareJustUpdated = true;
    // No dialog answer and no prompt answer is scripted for this call, so it succeeds only if it
    // takes the old channel and keeps the version notice to itself.
    ASSERT_EQ(device->ConnectAndInitialize(), 0);
    EXPECT_FALSE(owner.Called("connect dialog"));
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_EQ(EsiUpdates(), 1);
    EXPECT_FALSE(device->m_firmwareJustUpdated);

    // The mark serves one connection: the next one asks for its channel again.
    device->Disconnect(false);
    owner.ClearCalls();
    // With the mark used up the dialog is asked again, and without a scripted answer the
    // connection fails.
    EXPECT_NE(device->ConnectAndInitialize(), 0);
    EXPECT_TRUE(owner.Called("connect dialog"));
}

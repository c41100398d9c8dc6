// The device object's firmware download on the simulated drive: preparation, start, giving up and a
// file the container refuses.
#include <fstream>

#include "TeskFixture.h"
#include "comm/Main.h"
#include "comm/TransferCodes.h"
#include "model/tests/FirmwareBytes.h"

namespace {

class TeskFirmwareTest : public TeskTest {
protected:
    // The shipped drive has the firmware cell; the simulator takes an image once it is unlocked.
    void AddFirmwareCell() {
        // The code and version match the 1201, 3, 1 that open the identity record in the test's
        // container.
        devsim::FirmwareOptions options;
        options.unlockKey = CMain::kFirmwareUnlockKey;
        options.code = 1201;
        options.major = 3;
        options.minor = 1;
        ASSERT_TRUE(sim.EnableFirmware(options));
    }

    std::string WriteFile(const std::vector<uint8_t>& bytes) {
        // The counter gives each call a new name, so a later file never overwrites an earlier one.
        // The stream is a temporary, closed at the end of its statement, so the bytes are on disk
        // before the path is returned.
        const std::string file = (root.path() / ("fw" + std::to_string(++files) + ".bin")).string();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return file;
    }

    bool Has(platform::WPARAM code) const {
        for (auto c : codes)
            if (c == code) return true;
        return false;
    }

    // Keeps the message loop turning while it waits, for at most 20 seconds. The assertion leaves
    // only this helper, so the calling test goes on after a timeout.
    void WaitWhile(const std::function<bool()>& busy) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (busy() && std::chrono::steady_clock::now() < giveUp) loop.pumpFor(std::chrono::milliseconds(5));
        ASSERT_FALSE(busy());
    }

    CMain* Core() { return device->CommWindow()->Core(); }

    int files = 0;
    std::vector<platform::WPARAM> codes;
    // Declared after codes, so it is destroyed first and its callback cannot reach a vector that
    // is already gone.
    platform::FunctionTarget window{[this](platform::UINT message, platform::WPARAM code, platform::LPARAM) {
        if (message == kFirmwareMessage) codes.push_back(code);
        return platform::LRESULT{0};
    }};
};

}  // namespace

TEST_F(TeskFirmwareTest, PreparesStartsAndGivesUp) {
    AddFirmwareCell();
    ASSERT_EQ(Connect(), 0);
    const std::vector<uint8_t> image(800, 0x5A);
    const fwbytes::IdentityRecord top{1201, 3, 1, 0, 0, 0, {{1, 3}}};
    const auto file = fwbytes::Container(0x11, {{22, 2, fwbytes::SectionHeader(top, {}, 1)}, {57, 2, image}});

    // Giving up frees what was prepared.
    ASSERT_EQ(device->PrepareFirmware(WriteFile(file), window.handle(), true), 0);
    ASSERT_TRUE(Pump([&] { return Has(kFirmwarePrepared); }));
    WaitWhile([&] { return Core()->FirmwarePrepareRunning(); });
    EXPECT_TRUE(Core()->FirmwareImagePrepared());
    // The true argument gives up the prepared image and returns 0. The start with false that
    // follows then finds nothing to send.
    EXPECT_EQ(device->StartFirmwareDownload(true, 0), 0);
    EXPECT_FALSE(Core()->FirmwareImagePrepared());
    EXPECT_EQ(device->StartFirmwareDownload(false, 20), kFirmwareMissing);
    EXPECT_EQ(Core()->GetLastErrorText(), "firmware missing");

    // Without this the kFirmwarePrepared of the first round would end the next wait at once.
    codes.clear();
    ASSERT_EQ(device->PrepareFirmware(WriteFile(file), window.handle(), true), 0);
    ASSERT_TRUE(Pump([&] { return Has(kFirmwarePrepared); }));
    ASSERT_EQ(device->StartFirmwareDownload(false, 20), 0) << Core()->GetLastErrorText();
    // Waiting for either end code lets a failed download end the wait early and reach the error
    // text below.
    ASSERT_TRUE(Pump([&] { return Has(kFirmwareDone) || Has(kFirmwareFailed); }, std::chrono::seconds(30)));
    WaitWhile([&] { return Core()->FirmwareDownloadRunning(); });
    EXPECT_TRUE(Has(kFirmwareDone)) << Core()->GetFirmwareLastError().text;
    EXPECT_EQ(sim.FirmwareImage(), image);
    EXPECT_EQ(sim.Item("enabling_key"), 0);

    // A file the container refuses is never sent.
    codes.clear();
    // Preparing returns 0 even for this three-byte file. The refusal shows only at the start,
    // whose error text carries the reason.
    ASSERT_EQ(device->PrepareFirmware(WriteFile({1, 2, 3}), window.handle(), true), 0);
    ASSERT_TRUE(Pump([&] { return Has(kFirmwarePrepared); }));
    EXPECT_EQ(device->StartFirmwareDownload(false, 20), kFirmwareMissing);
    EXPECT_EQ(Core()->GetLastErrorText(), "firmware missing: -51: ReadFirmwareInfo: no container type file");
    // Of the three prepared files only the second was sent, so the simulator counts one download.
    EXPECT_EQ(sim.FirmwareDownloads(), 1);
}

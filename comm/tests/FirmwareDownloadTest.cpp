// Firmware preparation and download on a serial channel against the simulator: the unlock cell, the
// block transfer and its segment fall-back, the restart and the identification that verifies it,
// aborts and a device that stops answering.
#include <gtest/gtest.h>

#include <fstream>

#include "MainFixture.h"
#include "SimFixture.h"
#include "comm/CoreResult.h"
#include "comm/TransferCodes.h"
#include "model/tests/FirmwareBytes.h"

namespace {

using devsim::Fault;
using devsim::FaultKind;

// Register address of the download_firmware cell. The dictionary, the injected faults and the
// Segments filter all use it, so they stay in step.
constexpr uint16_t kFirmwareWindow = 600;
constexpr uint16_t kUnlockRegister = 120;

// Carries no message number, unlike a record of all traffic would need: the window target below
// keeps only kFirmwareMessage.
struct Posted {
    platform::WPARAM code;
    platform::LPARAM value;
};

// Byte i is 0x30 + 11i + i/253, cut to eight bits. Without the last term the bytes would repeat
// every 256; with it byte 0 is 48 and byte 256 is 49, so a block that is lost or sent twice
// changes the image.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0x30 + i * 11 + i / 253);
    return bytes;
}

// A version-4 container whose image block is `image`, holding firmware 1201 of the given version.
std::vector<uint8_t> FirmwareFile(const std::vector<uint8_t>& image, unsigned major = 3, unsigned minor = 1,
                                  unsigned patch = 0) {
    // The defaults, 1201 v. 3.1.0, match what EnableFirmware makes the device report after a
    // successful restart. Changing one side alone turns every verified download into a failed one.
    const fwbytes::IdentityRecord top{1201, major, minor, patch, 0, 0, {{1, 3}}};
    return fwbytes::Container(0x11, {{22, 2, fwbytes::SectionHeader(top, {}, 1)}, {57, 2, image}});
}

// The tests go through the helpers in a fixed order: ConnectProfile builds the node,
// EnableFirmware gives the simulated device its firmware cell, Prepare reads a container into the
// core, and Download sends it and returns the final message. Each download uses up the prepared
// image, so a second one needs another Prepare.
class FirmwareDownloadTest : public CoreTest {
protected:
    // The firmware cells; "ModbusError" only on the first two profiles, the third one has the
    // system-manager mark instead.
    void ConnectProfile(bool errorCell, bool mark, uint32_t replyTimeoutMs = 150) {
        // The list is emptied and refilled from the standard cells, because that is where
        // "ModbusError" has to be left out for two of the profiles.
        coretest::Dictionary dictionary;
        dictionary.cells.clear();
        for (const coretest::Cell& cell : coretest::StandardCells())
            if (errorCell || cell.name != "ModbusError") dictionary.cells.push_back(cell);
        dictionary.cells.push_back({"download_firmware", kFirmwareWindow, 0, 0, 0, 1});
        dictionary.cells.push_back({"enabling_key", kUnlockRegister, 4, 0});
        dictionary.cells.push_back({"device_type", 122, 4, 0, 1, 0});
        Connect(dictionary, false, replyTimeoutMs);
        // The mark belongs to the channel and not to the dictionary, so it is set after Connect.
        core->GetModbusChannel(channel)->SetSystemManagerMark(mark);
    }

    // `runsNew` decides whether the device comes back with the new version or stays on its old
    // one. `silentMs` is how long it gives no answer after the restart: 0 answers at once, -1
    // never comes back.
    void EnableFirmware(bool runsNew, int silentMs = 50) {
        devsim::FirmwareOptions options;
        options.unlockKey = CMain::kFirmwareUnlockKey;
        options.silentMs = silentMs;
        options.runsNew = runsNew;
        options.code = 1201;
        options.major = 3;
        options.minor = 1;
        ASSERT_TRUE(sim.EnableFirmware(options));
    }

    // A new name for each call matters here: a file that is already prepared is not read again, so
    // reusing one name could leave an older image in place.
    std::string WriteFile(const std::vector<uint8_t>& bytes) {
        const std::string file = (root.path() / ("firmware" + std::to_string(++files) + ".bin")).string();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return file;
    }

    // Prepares the file and waits for the end of the preparation.
    void Prepare(const std::vector<uint8_t>& file, bool unlock) {
        ASSERT_EQ(core->PrepareFirmware(WriteFile(file), window.handle(), unlock), 0) << core->GetLastErrorText();
        // kFirmwarePrepared marks the end of the preparation, not its success: it is posted for a
        // refused file too. A test that expects a refusal has to ask FirmwareImagePrepared.
        ASSERT_TRUE(loop.pumpUntil([&] { return Has(kFirmwarePrepared); }, std::chrono::seconds(10)));
        // The thread ends after its last message: nothing wakes the loop for that.
        ASSERT_TRUE(PumpWhile([&] { return core->FirmwarePrepareRunning(); }));
        // Drops the preparation's messages, so that index 0 is the first message of the download
        // that follows.
        posted.clear();
    }

    // Pumps until `busy` turns false or 10 seconds have passed. The condition is asked once more
    // for the result, so false means that it was still busy at the end.
    template <class F>
    bool PumpWhile(F busy) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (busy() && std::chrono::steady_clock::now() < giveUp) loop.pumpFor(std::chrono::milliseconds(5));
        return !busy();
    }

    bool Has(platform::WPARAM code) const {
        for (const Posted& p : posted)
            if (p.code == code) return true;
        return false;
    }

    // Starts the download and waits for its final message and the end of its thread.
    Posted Download(uint32_t restartWaitMs = 20) {
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_EQ(core->StartFirmwareDownload(restartWaitMs, false), 0) << core->GetLastErrorText();
        return WaitForEnd();
    }

    Posted WaitForEnd() {
        auto final = [&] { return Has(kFirmwareDone) || Has(kFirmwareFailed); };
        EXPECT_TRUE(loop.pumpUntil(final, std::chrono::seconds(60)));
        EXPECT_TRUE(PumpWhile([&] { return core->FirmwareDownloadRunning(); }));
        // Returns the first final message. If none came, the wait above has already recorded a
        // failure and the caller gets {0, 0}.
        for (const Posted& p : posted)
            if (p.code == kFirmwareDone || p.code == kFirmwareFailed) return p;
        return {0, 0};
    }

    std::vector<platform::WPARAM> Codes() const {
        std::vector<platform::WPARAM> codes;
        for (const Posted& p : posted) codes.push_back(p.code);
        return codes;
    }

    // The values written to the unlock cell, in order.
    std::vector<uint32_t> UnlockWrites() {
        std::vector<uint32_t> values;
        for (const auto& r : sim.Requests()) {
            // The cell is four bytes wide, so a write to it fills exactly two registers.
            if (r.function() != 16 || r.address() != kUnlockRegister || r.count() != 2) continue;
            const auto d = WriteData(r);
            // Puts the value together from the low word first, each word high byte first. For
            // 0x12345678 the wire carries 56 78 12 34, which gives 0x5678 | 0x12000000 | 0x340000.
            values.push_back(uint32_t(d[0]) << 8 | d[1] | uint32_t(d[2]) << 24 | uint32_t(d[3]) << 16);
        }
        return values;
    }

    // The SDO download segments sent to the firmware window: their byte counts and last flags.
    std::vector<std::pair<int, bool>> Segments() {
        std::vector<std::pair<int, bool>> out;
        for (const auto& r : sim.Requests()) {
            // An SDO frame is eight bytes, hence four registers.
            if (r.function() != 16 || r.address() != kFirmwareWindow || r.count() != 4) continue;
            const auto d = WriteData(r);
            const uint8_t command = d[0];
            // The top three bits hold the command, and 0 is a download segment. This drops
            // initiate and abort frames, which go to the same window with the same length.
            if ((command & 0xE0) != 0) continue;
            // Bits 1 to 3 count the unused bytes of the seven, and bit 0 marks the last segment.
            // Command 0x0D gives 7 - 6 = 1 byte and the last flag, which is how a 15-byte image
            // ends after two full segments.
            out.push_back({7 - ((command >> 1) & 7), (command & 1) != 0});
        }
        return out;
    }

    int files = 0;
    std::vector<Posted> posted;
    // Messages under other numbers are ignored. The target is declared after `posted`, so it is
    // destroyed before the vector that its handler fills.
    platform::FunctionTarget window{[this](platform::UINT message, platform::WPARAM code, platform::LPARAM value) {
        if (message == kFirmwareMessage) posted.push_back({code, value});
        return platform::LRESULT{0};
    }};
};

}  // namespace

TEST_F(FirmwareDownloadTest, BlockTransferUnlocksRestartsAndVerifies) {
    struct Case {
        const char* name;
        bool unlock, runsNew;
        platform::WPARAM final;
        int value;
        // The key, then 0 to lock the cell again. The 0 is expected after a failed verification
        // too, and a download without unlocking must not write the cell at all.
        std::vector<uint32_t> unlockWrites;
        // A null text leaves the error text unchecked.
        const char* text;
    };
    const Case cases[] = {
        {"new firmware runs", true, true, kFirmwareDone, 0, {CMain::kFirmwareUnlockKey, 0}, ""},
        {"old firmware still runs",
         true,
         false,
         kFirmwareFailed,
         kFirmwareNotVerified,
         {CMain::kFirmwareUnlockKey, 0},
         "firmware not verified: the device runs 1201 v. 3.0.0, the file holds 1201 v. 3.1.0"},
        {"locked device refuses", false, true, kFirmwareFailed, 129, {}, nullptr},
    };
    ConnectProfile(true, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds share one connection, so the simulated components, the firmware behaviour and
        // the unlock cell are set up again each time; the round before may have left the device on
        // the new version.
        coretest::DriveComponents(sim);
        EnableFirmware(c.runsNew);
        sim.SetItem("enabling_key", 0);
        // UnlockWrites reads the whole request log, so the writes of earlier rounds have to go
        // first.
        sim.ClearRequests();
        const auto image = Pattern(1000);
        Prepare(FirmwareFile(image), c.unlock);
        const Posted final = Download();
        EXPECT_EQ(final.code, c.final);
        EXPECT_EQ(static_cast<int>(final.value), c.value);
        EXPECT_EQ(UnlockWrites(), c.unlockWrites);
        if (c.text) {
            EXPECT_EQ(core->GetFirmwareLastError().text, c.text);
        }
        // 129 is the locked device's refusal: it took no image, so there is nothing to compare and
        // no completed transfer in the messages.
        if (c.value != 129) {
            EXPECT_EQ(sim.FirmwareImage(), image);
            // The block transfer's own codes, then sent and the end.
            const auto codes = Codes();
            ASSERT_GE(codes.size(), 5u);
            EXPECT_EQ(codes[0], kDownloadTicks);
            EXPECT_EQ(posted[0].value, 1000);
            EXPECT_NE(std::find(codes.begin(), codes.end(), kDownloadCompleted), codes.end());
            // The last code is the final one, so the image is reported as sent just before it,
            // after the restart and the check have been left to come.
            EXPECT_EQ(codes[codes.size() - 2], kFirmwareSent);
        }
        // Holds for the failed rounds as well: a refusal or an old version is an answer, so the
        // node is not lost.
        EXPECT_EQ(Node()->state.load(), kNodeConnected);
        EXPECT_EQ(Node()->transferBusy.load(), 0);
        // Each download frees its image.
        EXPECT_FALSE(core->FirmwareImagePrepared());
        // The image is gone after success and failure alike, so starting again without a new
        // preparation is refused.
        EXPECT_EQ(core->StartFirmwareDownload(20, false), kFirmwareMissing);
    }
}

TEST_F(FirmwareDownloadTest, RefusedBlockAcceptanceByProfile) {
    struct Case {
        const char* name;
        bool errorCell, mark;
        platform::WPARAM final;
        int value;
    };
    // The same refusal ends in three ways. With the error cell the result is 312, without it 302,
    // and only the system-manager mark makes the core go on with segments.
    const Case cases[] = {
        {"the device's own error cell", true, false, kFirmwareFailed, 312},
        {"no error cell, no system manager", false, false, kFirmwareFailed, 302},
        {"system manager: segments", false, true, kFirmwareDone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous round's connection before the next profile connects. The test
        // framework calls TearDown once more after the test, so it has to stand repeated calls.
        TearDown();
        sim.ClearFaults();
        ConnectProfile(c.errorCell, c.mark);
        EnableFirmware(true);
        devsim::BlockOptions refusing;
        refusing.acceptance = 2;
        sim.SetBlockOptions(refusing);
        posted.clear();
        Prepare(FirmwareFile(Pattern(15)), true);
        const Posted final = Download();
        EXPECT_EQ(final.code, c.final);
        EXPECT_EQ(static_cast<int>(final.value), c.value);
        if (c.mark) {
            // 15 bytes make 7 + 7 + 1; the first step carries none of them, and only the last
            // segment has its flag set.
            EXPECT_EQ(Segments(), (std::vector<std::pair<int, bool>>{{7, false}, {7, false}, {1, true}}));
            EXPECT_EQ(sim.FirmwareImage(), Pattern(15));
            std::vector<platform::WPARAM> segmentCodes;
            for (const Posted& p : posted)
                if (p.code >= kFirmwareSegmentsStarted) segmentCodes.push_back(p.code);
            EXPECT_EQ(segmentCodes, (std::vector<platform::WPARAM>{kFirmwareSegmentsStarted, kFirmwareSending,
                                                                   kFirmwareSent, kFirmwareDone}));
        } else {
            EXPECT_TRUE(Segments().empty());
        }
    }
}

TEST_F(FirmwareDownloadTest, SegmentPathProgressAndTheFourByteImage) {
    ConnectProfile(false, true);
    EnableFirmware(true);
    devsim::BlockOptions refusing;
    refusing.acceptance = 2;
    sim.SetBlockOptions(refusing);

    // Four bytes go in the first step alone.
    Prepare(FirmwareFile({0xA1, 0xB2, 0xC3, 0xD4}), true);
    EXPECT_EQ(Download().code, kFirmwareDone);
    EXPECT_EQ(sim.FirmwareImage(), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
    // No segmented download is counted, because the image fits into the first step and no segment
    // follows.
    EXPECT_EQ(sim.Stats().sdoDownloads, 0);
    std::vector<platform::WPARAM> codes;
    for (const Posted& p : posted)
        if (p.code >= kFirmwareSegmentsStarted) codes.push_back(p.code);
    EXPECT_EQ(codes, (std::vector<platform::WPARAM>{kFirmwareSegmentsStarted, kFirmwareSending, kFirmwareSent,
                                                    kFirmwareDone}));

    // A longer image counts down what is still to send, at most once per hundred bytes.
    posted.clear();
    sim.ClearRequests();
    const auto image = Pattern(700);
    Prepare(FirmwareFile(image), true);
    EXPECT_EQ(Download().code, kFirmwareDone);
    EXPECT_EQ(sim.FirmwareImage(), image);
    std::vector<long> remaining;
    for (const Posted& p : posted)
        if (p.code == kFirmwareRemaining) remaining.push_back(static_cast<long>(p.value));
    // Segments are 7 bytes, so the smallest step above 100 is 105, and 700 bytes leave room for
    // six such messages at most.
    ASSERT_GE(remaining.size(), 5u);
    long before = 700;
    for (long r : remaining) {
        // The first gap is measured from the full 700 bytes, the others from the message before.
        EXPECT_GT(before - r, 100);
        before = r;
    }
}

TEST_F(FirmwareDownloadTest, AbortEndsWithTheAbortOnTheWireAndFreesNothingMeanwhile) {
    struct Case {
        const char* name;
        bool segments;
    };
    for (const Case& c : {Case{"blocks", false}, Case{"segments", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        sim.ClearFaults();
        ConnectProfile(false, true);
        EnableFirmware(true);
        devsim::BlockOptions options;
        // 2 makes the device refuse the block request, which on this marked channel leads to
        // segments; 0 lets the blocks run.
        options.acceptance = c.segments ? 2 : 0;
        sim.SetBlockOptions(options);
        // Each exchange a little slower, so that the abort comes in the middle.
        sim.InjectFault(Fault{FaultKind::Slow, -1, 0, 16, kFirmwareWindow, 4, 5});
        posted.clear();
        Prepare(FirmwareFile(Pattern(6000)), true);
        ASSERT_EQ(core->StartFirmwareDownload(20, false), 0);
        // Waits for the first progress of the chosen path, so that the abort meets a transfer
        // under way and not one still starting.
        ASSERT_TRUE(loop.pumpUntil(
            [&] {
                return Has(c.segments ? platform::WPARAM{kFirmwareRemaining} : platform::WPARAM{kDownloadProgress});
            },
            std::chrono::seconds(20)));
        // The running download keeps its image.
        EXPECT_EQ(core->FreeFirmwareImage(), -50);
        // While the download runs, freeing, preparing and starting are all refused with -50. The
        // thread still reads the image, so none of them may replace or release it.
        EXPECT_EQ(core->PrepareFirmware(WriteFile(Pattern(10)), window.handle(), true), -50);
        EXPECT_EQ(core->StartFirmwareDownload(20, false), -50);
        core->AbortTransfer();
        const Posted final = WaitForEnd();
        EXPECT_EQ(final.code, kFirmwareFailed);
        // Here the final message itself carries kTransferAborted, on both paths.
        EXPECT_EQ(static_cast<int>(final.value), kTransferAborted);
        EXPECT_EQ(core->GetFirmwareLastError().text, "operation aborted by the user");
        // Each protocol has its own abort frame, and the device must receive exactly one, or it
        // would go on waiting for data.
        EXPECT_EQ(c.segments ? sim.Stats().sdoAborts : sim.Stats().blockAborts, 1);
        EXPECT_EQ(sim.FirmwareDownloads(), 0);
        // The last write to the unlock cell is 0: an aborted download locks the device again too.
        EXPECT_EQ(UnlockWrites().back(), 0u);
    }
}

TEST_F(FirmwareDownloadTest, FailedSegmentRaisesTheBoxAndAbortsTheTransfer) {
    ConnectProfile(false, true);
    EnableFirmware(true);
    devsim::BlockOptions refusing;
    refusing.acceptance = 2;
    sim.SetBlockOptions(refusing);
    // Block request, block abort, initiate and two segments pass; the third segment is refused.
    Fault refused{FaultKind::Exception, 1, 5, 16, kFirmwareWindow};
    refused.exceptionCode = 4;
    sim.InjectFault(refused);
    prompts->answer(platform::IDOK);
    Prepare(FirmwareFile(Pattern(100)), true);
    const Posted final = Download();
    EXPECT_EQ(final.code, kFirmwareFailed);
    EXPECT_EQ(static_cast<int>(final.value), 129);
    // The box may come up after the final message, so it is awaited on its own.
    ASSERT_TRUE(loop.pumpUntil([&] { return prompts->count() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(prompts->records()[0].request.caption, "Downloading firmware error");
    EXPECT_EQ(sim.Stats().sdoAborts, 1);
    EXPECT_EQ(Segments().size(), 3u);  // the third one refused
}

TEST_F(FirmwareDownloadTest, SilentDeviceIsLostWithBit31) {
    struct Case {
        const char* name;
        bool duringTransfer;
    };
    for (const Case& c : {Case{"silent after the restart", false}, Case{"gone during the transfer", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        sim.ClearFaults();
        // Short replies: the silent device is asked for a while.
        ConnectProfile(true, false, 60);
        // A device lost after the restart never answers again (-1). In the other case the restart
        // plays no part, since the fault takes the device away after four writes.
        EnableFirmware(true, c.duringTransfer ? 0 : -1);
        if (c.duringTransfer) sim.InjectFault(Fault{FaultKind::Vanish, 1, 4, 16, kFirmwareWindow});
        posted.clear();
        Prepare(FirmwareFile(Pattern(2000)), true);
        const Posted final = Download();
        EXPECT_EQ(final.code, kFirmwareFailed);
        // Compared as unsigned, because with bit 31 set the value would be negative as a 32-bit
        // int. During a transfer other bits may be set as well, so only this one is tested.
        EXPECT_NE(static_cast<uint32_t>(final.value) & kFirmwareNoAnswerBit, 0u);
        if (!c.duringTransfer) {
            // The whole image had gone out, so there is no transfer error to add to the bit.
            EXPECT_EQ(static_cast<uint32_t>(final.value), kFirmwareNoAnswerBit);
        }
        EXPECT_EQ(Node()->state.load(), kNodeLost);
    }
}

TEST_F(FirmwareDownloadTest, RefusedFileIsNotPrepared) {
    ConnectProfile(true, false);
    EnableFirmware(true);
    // The file already prepared is not read again.
    const std::string file = WriteFile(FirmwareFile(Pattern(50)));
    for (int round = 0; round < 2; ++round) {
        posted.clear();
        ASSERT_EQ(core->PrepareFirmware(file, window.handle(), true), 0);
        ASSERT_TRUE(loop.pumpUntil([&] { return Has(kFirmwarePrepared); }, std::chrono::seconds(10)));
        ASSERT_TRUE(PumpWhile([&] { return core->FirmwarePrepareRunning(); }));
        // Only the first round reads the file and says so. The second posts just the end, and the
        // image is still there.
        EXPECT_EQ(Has(kFirmwarePrepareStarted), round == 0);
        EXPECT_TRUE(core->FirmwareImagePrepared());
    }
    EXPECT_EQ(core->FreeFirmwareImage(), 0);
    Prepare(Pattern(20), true);
    EXPECT_FALSE(core->FirmwareImagePrepared());
    EXPECT_EQ(core->StartFirmwareDownload(20, false), kFirmwareMissing);
    // The start repeats why the preparation failed, so the user learns the reason and not only
    // that the image is missing.
    EXPECT_EQ(core->GetLastErrorText(), "firmware missing: -51: ReadFirmwareInfo: no container type file");
    EXPECT_EQ(sim.FirmwareDownloads(), 0);
    // Without any preparation.
    EXPECT_EQ(core->FreeFirmwareImage(), 0);
    EXPECT_EQ(core->StartFirmwareDownload(20, false), kFirmwareMissing);
    EXPECT_EQ(core->GetLastErrorText(), "firmware missing");
}

// An abort that comes while the device restarts after the whole image went out cuts the wait only:
// the transfer stays completed, and the node's state is taken from the device again.
TEST_F(FirmwareDownloadTest, AbortDuringTheRestartWaitKeepsTheCompletedTransfer) {
    ConnectProfile(true, false);
    coretest::DriveComponents(sim);
    // The device answers at once after its restart.
    EnableFirmware(true, 0);
    const auto image = Pattern(500);
    Prepare(FirmwareFile(image), true);
    // With a wait of 60000 ms the test could not end in time unless the abort cut it short.
    ASSERT_EQ(core->StartFirmwareDownload(60000, false), 0);
    // kFirmwareSent means that the whole image is out; an abort before it would end in
    // kTransferAborted instead.
    ASSERT_TRUE(loop.pumpUntil([&] { return Has(kFirmwareSent); }, std::chrono::seconds(20)));
    core->AbortTransfer();
    const Posted final = WaitForEnd();
    EXPECT_EQ(final.code, kFirmwareDone) << "failure " << final.value << " for a completed transfer";
    EXPECT_EQ(static_cast<int>(final.value), 0);
    EXPECT_EQ(sim.FirmwareImage(), image);
    EXPECT_EQ(Node()->state.load(), kNodeConnected);
}

// A header without an identity section names nothing to compare the running firmware with.
TEST_F(FirmwareDownloadTest, AnImageWithoutIdentityIsNotVerified) {
    ConnectProfile(true, false);
    coretest::DriveComponents(sim);
    EnableFirmware(true);
    fwbytes::Bytes header;
    // The first field is a placeholder for the header's total size, filled in once everything has
    // been appended.
    header.u32(0).u32(0x1234).u16(4);
    const size_t hardware = header.size();
    header.u16(3).u16(1).u32(0).u16(1).u16(120);
    // The first section starts at offset 10 and its link field lies 4 bytes in. It gets the
    // current size, 22, which is where the next section begins; that section keeps 0 and ends the
    // chain.
    header.put32(hardware + 4, static_cast<uint32_t>(header.size()));
    header.u16(4).u16(1).u32(0).u16(1).u32(20000).u32(2000).u32(2500).u32(3000);
    // Both sections are in place now, so the total written at offset 0 is 48.
    header.put32(0, static_cast<uint32_t>(header.size()));
    const auto image = Pattern(300);
    Prepare(fwbytes::Container(0x11, {{22, 2, header.b}, {57, 2, image}}), true);
    const Posted final = Download();
    // The transfer itself succeeds and the device holds the image; only the verdict is a failure,
    // because the running version has nothing to be compared with.
    EXPECT_EQ(sim.FirmwareImage(), image);
    EXPECT_EQ(final.code, kFirmwareFailed);
    EXPECT_EQ(static_cast<int>(final.value), kFirmwareNotVerified);
    EXPECT_EQ(core->GetFirmwareLastError().text, "firmware not verified: the file names no component");
}

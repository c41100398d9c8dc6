// Domain download and upload on worker threads against the simulator: the block protocol, the SDO
// fall-back, the progress messages and exactly one final message per transfer.
#include <gtest/gtest.h>

#include <fstream>

#include "MainFixture.h"
#include "SimFixture.h"
#include "comm/CoreResult.h"
#include "comm/TransferCodes.h"

namespace {

using devsim::Fault;
using devsim::FaultKind;

// One message as the window target saw it, kept in arrival order. The message number is stored
// too, because downloads and uploads share the window and the tests check that each transfer posts
// under its own number. The value is a byte count or, with a failed code, the error.
struct Posted {
    platform::UINT message;
    platform::WPARAM code;
    platform::LPARAM value;
};

// Standard cells plus four domains that differ in rights and size. Buffer_0 may be read but not
// written (a download answers -309), Readme may not be read (-308), and Trace carries a size of
// 1024 in the dictionary, so an announced 1025 can be refused.
std::vector<coretest::Cell> DomainCells() {
    std::vector<coretest::Cell> cells = coretest::StandardCells();
    cells.push_back({"PE_user_program_ram", 500, 0, 0});
    cells.push_back({"Buffer_0", 600, 0, 0, 1, 0});
    cells.push_back({"Readme", 700, 0, 0, 0, 1});
    cells.push_back({"Trace", 900, 1024, 0, 1, 0});
    return cells;
}

// Byte i is seed + 7i + i/251, cut to eight bits. The product alone would repeat after 256 bytes;
// the last term breaks that. With seed 1, byte 0 is 1 and byte 256 is 1 + 1792 + 1 = 1794, which
// is 2 after the cut, so a lost or repeated block shows up in a comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

// A test starts a transfer, which returns at once with a start code, then WaitForEnd pumps the
// loop while the window target fills `posted`. A test that runs several transfers has to clear
// `posted` between them, or WaitForEnd finds the old final message and does not wait for the new
// one.
class DomainTransferTest : public CoreTest {
protected:
    void SetUp() override {
        coretest::Dictionary dictionary;
        dictionary.cells = DomainCells();
        Connect(dictionary);
    }

    // The four codes that end a transfer. Finals counts them and WaitForEnd waits for one, so a
    // new ending code has to be added here or the wait runs into its timeout.
    bool IsFinal(const Posted& p) const {
        return p.code == kDownloadCompleted || p.code == kDownloadFailed || p.code == kUploadCompleted ||
               p.code == kUploadFailed;
    }
    size_t Finals() const {
        size_t n = 0;
        for (const Posted& p : posted)
            if (IsFinal(p)) ++n;
        return n;
    }
    std::vector<platform::WPARAM> Codes() const {
        std::vector<platform::WPARAM> codes;
        for (const Posted& p : posted) codes.push_back(p.code);
        return codes;
    }

    // Pumps until a final message came and the thread has ended, then a little more so that a second
    // final message would be seen.
    void WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // ASSERT leaves only this helper, not the calling test: after a timeout the test goes on
        // and its own checks run on whatever has been posted so far.
        ASSERT_TRUE(loop.pumpUntil([&] { return Finals() > 0; }, timeout));
        // The thread clears its running flag after its last message: nothing wakes the loop for that.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls in steps of 5 ms until both flags are down or the deadline has passed; the
        // assertion after the loop tells the two apart.
        while ((core->DownloadRunning() || core->UploadRunning()) && std::chrono::steady_clock::now() < giveUp)
            loop.pumpFor(std::chrono::milliseconds(5));
        ASSERT_FALSE(core->DownloadRunning() || core->UploadRunning());
        loop.pumpFor(std::chrono::milliseconds(50));
    }

    // A download is started with the cell's dictionary entry, an upload with its name, hence this
    // lookup through the connected node's dictionary.
    const _CELLITEM* Item(const char* name) { return core->GetVocabulary(Node()->dictionary)->FindItem(name); }

    // Each call its own file: a download still running reads its file on its thread, so rewriting
    // one name would change what that download sends.
    std::string WriteFile(const std::vector<uint8_t>& bytes) {
        const std::string file = (root.path() / ("domain" + std::to_string(++files) + ".bin")).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is complete before its name is handed to a download.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return file;
    }

    // Returns the start code only. Whether the bytes arrived is known from the final message and
    // from the simulator's window at 500.
    int Download(const std::vector<uint8_t>& bytes) {
        return core->StartDomainDownload(Item("PE_user_program_ram"), core->FindNode(1, channel), WriteFile(bytes),
                                         window.handle(), channel);
    }

    int files = 0;
    std::vector<Posted> posted;
    // Declared after `posted`, which its handler fills: members are destroyed in reverse order, so
    // the target goes before the vector it writes to.
    platform::FunctionTarget window{[this](platform::UINT message, platform::WPARAM code, platform::LPARAM value) {
        posted.push_back({message, code, value});
        return platform::LRESULT{0};
    }};
};

TEST_F(DomainTransferTest, BlockDownloadOf5KbPostsTheBlockCodesAndOneFinal) {
    const auto bytes = Pattern(5 * 1024);
    ASSERT_EQ(Download(bytes), 0) << core->GetLastErrorText();
    WaitForEnd();
    EXPECT_EQ(sim.WindowBytes(500), bytes);
    EXPECT_EQ(sim.Stats().blockDownloads, 1);
    // Three opening messages and the final one; the indexing below relies on at least these four.
    ASSERT_GE(posted.size(), 4u);
    for (const Posted& p : posted) EXPECT_EQ(p.message, kDomainDownloadMessage);
    // Started with the total, the first block's progress, first block done, the rest, completed.
    EXPECT_EQ(posted[0].code, 10u);
    // On the block path the total comes with code 10, while kDownloadStarted follows later and
    // carries the 245 bytes of the first block. The segment path uses kDownloadStarted for the
    // total instead.
    EXPECT_EQ(posted[0].value, 5 * 1024);
    EXPECT_EQ(posted[1].code, kDownloadProgress);
    EXPECT_EQ(posted[1].value, 245);
    EXPECT_EQ(posted[2].code, kDownloadStarted);
    EXPECT_EQ(posted[2].value, 245);
    // Stops before the last element, which is the final message and is checked on its own.
    for (size_t i = 3; i + 1 < posted.size(); ++i) EXPECT_EQ(posted[i].code, kDownloadProgress) << i;
    EXPECT_EQ(posted.back().code, kDownloadCompleted);
    EXPECT_EQ(posted.back().value, 5 * 1024);
    EXPECT_EQ(Finals(), 1u);
    EXPECT_EQ(Node()->transferBusy.load(), 0);
}

TEST_F(DomainTransferTest, RefusedBlockProtocolFallsBackToSdoSegments) {
    devsim::BlockOptions refused;
    refused.supported = false;
    sim.SetBlockOptions(refused);
    const auto bytes = Pattern(5 * 1024, 3);
    ASSERT_EQ(Download(bytes), 0);
    // A segment carries at most 7 bytes, so 5120 bytes take 732 of them, each with its own answer.
    // That needs a wider limit than the default 20 seconds.
    WaitForEnd(std::chrono::seconds(60));
    EXPECT_EQ(sim.WindowBytes(500), bytes);
    EXPECT_EQ(sim.Stats().sdoDownloads, 1);
    ASSERT_GE(posted.size(), 3u);
    EXPECT_EQ(posted.front().code, kDownloadStarted);
    EXPECT_EQ(posted.front().value, 5 * 1024);
    platform::LPARAM last = 0;
    for (size_t i = 1; i + 1 < posted.size(); ++i) {
        EXPECT_EQ(posted[i].code, kDownloadProgress);
        // One message per hundredth of the size (51 bytes here, so at least 100 apart).
        EXPECT_GT(posted[i].value - last, 100);
        // Moves along so that each gap is measured from the message before; the first is measured
        // from 0.
        last = posted[i].value;
    }
    EXPECT_EQ(posted.back().code, kDownloadCompleted);
    EXPECT_EQ(posted.back().value, 5 * 1024);
    EXPECT_EQ(Finals(), 1u);
}

TEST_F(DomainTransferTest, ThreeBytesOnTheSegmentPathAreOnePlainWrite) {
    devsim::BlockOptions refused;
    refused.supported = false;
    sim.SetBlockOptions(refused);
    // The answer is set before the start, because the failure box comes up while the loop is being
    // pumped.
    prompts->answer(platform::IDOK);
    ASSERT_EQ(Download({0xA1, 0xB2, 0xC3}), 0);
    WaitForEnd();
    std::vector<std::vector<uint8_t>> plainWrites;
    // A plain write of three bytes fills two registers. The count of 2 keeps it apart from the SDO
    // frames sent to the same address, which take four.
    for (const auto& r : sim.Requests())
        if (r.function() == 16 && r.address() == 500 && r.count() == 2) plainWrites.push_back(WriteData(r));
    ASSERT_EQ(plainWrites.size(), 1u);
    // Low word first, each word high byte first on the wire.
    EXPECT_EQ(plainWrites[0], (std::vector<uint8_t>{0xB2, 0xA1, 0x00, 0xC3}));
    EXPECT_EQ(sim.Stats().sdoDownloads, 0);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted.front().code, kDownloadStarted);
    // The length reported is that of the file, not the four bytes of the padded write.
    EXPECT_EQ(posted.front().value, 3);
    // The simulated domain window takes only transfer frames and refuses the plain write: the failure
    // is shown to the user and ends the transfer with one final message.
    EXPECT_EQ(posted.back().code, kDownloadFailed);
    // The box is awaited separately from the final message, since WaitForEnd looks only at
    // messages and thread flags.
    ASSERT_TRUE(loop.pumpUntil([&] { return prompts->count() == 1; }, std::chrono::seconds(2)));
    EXPECT_EQ(prompts->records()[0].request.caption, "Downloading error");
    EXPECT_FALSE(prompts->records()[0].request.text.empty());
}

TEST_F(DomainTransferTest, RefusalOnAMarkedChannelStillEndsWithOneFinal) {
    devsim::BlockOptions refused;
    refused.supported = false;
    sim.SetBlockOptions(refused);
    // With this mark the same refusal is not followed by segments: the transfer ends with 129, and
    // no started or progress message comes before the final one.
    core->GetModbusChannel(channel)->SetSystemManagerMark(true);
    ASSERT_EQ(Download(Pattern(600)), 0);
    WaitForEnd();
    EXPECT_EQ(Codes(), (std::vector<platform::WPARAM>{kDownloadFailed}));
    EXPECT_EQ(core->GetDownloadLastError().code, 129);
    EXPECT_EQ(sim.Stats().sdoDownloads, 0);

    // Without this the failed download's final message would end the next wait at once and appear
    // among the upload's codes.
    posted.clear();
    std::vector<uint8_t> buffer(64);
    ASSERT_EQ(core->StartDomainUpload("PE_user_program_ram", buffer.data(), window.handle(), 64), 0);
    WaitForEnd();
    EXPECT_EQ(Codes(), (std::vector<platform::WPARAM>{kUploadFailed}));
    EXPECT_EQ(posted.back().value, 129);
}

TEST_F(DomainTransferTest, UploadIntoATooSmallBufferFailsWithoutWritingPastIt) {
    // The domain holds 200 bytes and the upload below offers room for 100, so both protocols have
    // to refuse it.
    sim.SetWindowBytes(500, Pattern(200, 9));
    struct Case {
        bool blockProtocol;
        int code;
        const char* text;
    };
    // The two paths report the same condition with different codes and texts: 303 from the block
    // protocol, kUploadBufferTooSmall from the segment path.
    for (const Case& c : {Case{true, 303, "upload: buffer too small"},
                          Case{false, kUploadBufferTooSmall, "InitiateUpload(200): buffer too small 100"}}) {
        devsim::BlockOptions options;
        options.supported = c.blockProtocol;
        sim.SetBlockOptions(options);
        posted.clear();
        // The buffer is 8 bytes longer than the size passed on, and the surplus serves as a guard.
        // The pattern's bytes 100 to 107 would be 0xC5, 0xCC and so on up to 0xF6, none of them
        // 0xEE, so a write past byte 100 changes the guard.
        std::vector<uint8_t> buffer(108, 0xEE);
        ASSERT_EQ(core->StartDomainUpload("PE_user_program_ram", buffer.data(), window.handle(), 100), 0);
        WaitForEnd();
        EXPECT_EQ(Finals(), 1u);
        EXPECT_EQ(posted.back().code, kUploadFailed);
        EXPECT_EQ(posted.back().value, c.code);
        const auto error = core->GetUploadLastError();
        EXPECT_EQ(error.code, c.code);
        EXPECT_NE(error.text.find(c.text), std::string::npos) << error.text;
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 100, buffer.end()), std::vector<uint8_t>(8, 0xEE));
    }
}

TEST_F(DomainTransferTest, UploadsIntoBufferAndFileOnBothPaths) {
    const auto bytes = Pattern(1000, 5);
    sim.SetWindowBytes(600, bytes);
    for (bool blockProtocol : {true, false}) {
        devsim::BlockOptions options;
        options.supported = blockProtocol;
        sim.SetBlockOptions(options);

        posted.clear();
        std::vector<uint8_t> buffer(1000);
        // A size above zero makes the pointer a buffer of that many bytes. The buffer must outlive
        // the thread, which is why WaitForEnd comes before it is read.
        ASSERT_EQ(core->StartDomainUpload("Buffer_0", buffer.data(), window.handle(), 1000), 0);
        WaitForEnd();
        EXPECT_EQ(buffer, bytes) << blockProtocol;
        EXPECT_EQ(posted.back().code, kUploadCompleted);
        EXPECT_EQ(Finals(), 1u);
        for (const Posted& p : posted) EXPECT_EQ(p.message, kDomainUploadMessage);
        // Only the segment path opens with kUploadStarted and the total. It must also leave the
        // channel at its two attempts per request.
        if (!blockProtocol) {
            EXPECT_EQ(posted.front().code, kUploadStarted);
            EXPECT_EQ(posted.front().value, 1000);
            EXPECT_EQ(core->GetModbusChannel(channel)->Attempts(), 2u);
        }

        posted.clear();
        const std::string file = (root.path() / "upload.bin").string();
        // A size of 0 makes the pointer a file name instead of a buffer. The name is the same in
        // both rounds, so the second upload has to replace the file, not append to it.
        ASSERT_EQ(core->StartDomainUpload("Buffer_0", const_cast<char*>(file.c_str()), window.handle(), 0), 0);
        WaitForEnd();
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, bytes) << blockProtocol;
        EXPECT_EQ(Finals(), 1u);
    }
}

TEST_F(DomainTransferTest, StartChecksAndRights) {
    const int node = core->FindNode(1, channel);
    // Each of these starts is refused by its return code: -309 for a cell that may not be written,
    // -37 for a file that cannot be opened, -308 for one that may not be read and -303 for an
    // unknown name.
    EXPECT_EQ(core->StartDomainDownload(Item("Buffer_0"), node, WriteFile({1, 2}), window.handle(), channel), -309);
    EXPECT_EQ(core->StartDomainDownload(Item("PE_user_program_ram"), node, "/no/such/file", window.handle(), channel),
              -37);
    EXPECT_EQ(core->GetLastErrorText(), "error opening file /no/such/file");
    std::vector<uint8_t> buffer(8);
    EXPECT_EQ(core->StartDomainUpload("Readme", buffer.data(), window.handle(), 8), -308);
    EXPECT_EQ(core->StartDomainUpload("Nope", buffer.data(), window.handle(), 8), -303);
    EXPECT_TRUE(posted.empty());
}

TEST_F(DomainTransferTest, SecondDownloadAnsweredNoLeavesTheFirstRunning) {
    // Every block write is slow, so the first download is still running when the second comes.
    sim.InjectFault(Fault{FaultKind::Slow, -1, 0, 16, 500, 4, 100});
    ASSERT_EQ(Download(Pattern(6000)), 0);
    ASSERT_TRUE(core->DownloadRunning());
    // Set before the second start, because the question is asked inside that call. Answering no is
    // not an error: the call returns 0 and starts nothing.
    prompts->answer(platform::IDNO);
    EXPECT_EQ(Download(Pattern(10)), 0);
    ASSERT_EQ(prompts->count(), 1u) << core->GetDownloadLastError().text;
    EXPECT_EQ(prompts->records()[0].request.text, "Downloading..., break it?");
    EXPECT_EQ(prompts->records()[0].request.caption, "Warning");
    EXPECT_TRUE(core->DownloadRunning());

    // Then the user stops it: the block transfer reports the abort, the thread adds nothing.
    EXPECT_TRUE(core->StopDownloadThread());
    loop.pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(Finals(), 1u);
    EXPECT_EQ(posted.back().code, kDownloadFailed);
    // The message carries the block transfer's own code 308, while the stored last error holds
    // kTransferAborted. Code that tells an abort from a failure has to know which of the two it
    // reads.
    EXPECT_EQ(posted.back().value, 308);
    EXPECT_EQ(core->GetDownloadLastError().code, kTransferAborted);
    EXPECT_EQ(sim.Stats().blockAborts, 1);
}

TEST_F(DomainTransferTest, SynchronousDomainsMoveWholeBlocks) {
    const auto bytes = Pattern(700, 11);
    EXPECT_EQ(core->WriteDomain("PE_user_program_ram", bytes.data(), 700), 0) << core->GetLastErrorText();
    EXPECT_EQ(sim.WindowBytes(500), bytes);
    std::vector<uint8_t> back(300);
    // In and out: the room in the buffer before the call, the number of bytes stored after it.
    uint32_t size = 300;
    // A buffer smaller than the domain takes its first bytes.
    EXPECT_EQ(core->ReadDomain("PE_user_program_ram", back.data(), &size), 0);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(back, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 300));
    EXPECT_EQ(core->WriteDomain("Buffer_0", bytes.data(), 10), -309);
    EXPECT_EQ(core->ReadDomain("Readme", back.data(), &size), -308);
    EXPECT_EQ(Node()->transferBusy.load(), 0);
}

TEST_F(DomainTransferTest, AnnouncedSizesNeverSizeAnAllocation) {
    sim.SetWindowBytes(500, Pattern(300));
    const auto trace = Pattern(1024, 5);
    sim.SetWindowBytes(900, trace);
    struct Case {
        const char* cell;
        uint32_t announced;  // 0: the true size
        int code;
        uint32_t size;
        int uploads;
    } cases[] = {
        {"PE_user_program_ram", 0xFFFFFFFFu, 303, 0, 1},
        {"PE_user_program_ram", CModbusChannel::kMaxAnnouncedDomainBytes + 1, 303, 0, 1},
        {"Trace", 1025, 303, 0, 1},  // more than the dictionary's size of the cell
        {"Trace", 0, 0, 100, 2},     // within it: read again whole, the first bytes kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cell << " announcing " << c.announced);
        devsim::BlockOptions options;
        options.uploadAnnouncedSize = c.announced;
        sim.SetBlockOptions(options);
        // The simulator's counters run on through all cases, so only the difference belongs to
        // this one.
        const int uploads = sim.Stats().blockUploads;
        std::vector<uint8_t> back(100, 0xEE);
        uint32_t size = 100;
        EXPECT_EQ(core->ReadDomain(c.cell, back.data(), &size), c.code);
        // On failure the size comes back as 0 and the buffer keeps its 0xEE fill, so a caller
        // cannot take old content for received data.
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(sim.Stats().blockUploads - uploads, c.uploads);
        if (c.code == 0) {
            EXPECT_EQ(back, std::vector<uint8_t>(trace.begin(), trace.begin() + 100));
        } else {
            EXPECT_EQ(core->GetLastErrorCode(), c.code);
            EXPECT_EQ(back, std::vector<uint8_t>(100, 0xEE));
        }
        // The port and the node are free again.
        EXPECT_EQ(Node()->transferBusy.load(), 0);
        uint32_t value = 0;
        // An ordinary read has to get through afterwards, which it could not if the failed
        // transfer still held the port.
        EXPECT_EQ(core->ReadCellByName("U16", &value), 0) << core->GetLastErrorText();
    }
}

// Faults the device acted on, so that blocks or segments go missing: the synchronous paths return
// the failure and the threads end with one final message carrying it.
Fault LostBlocks(int address, int copies) {
    Fault f{FaultKind::Duplicate};
    // Function 3 reads registers, so only upload traffic is hit; writes to the same address pass.
    f.function = 3;
    f.address = address;
    f.skip = 1;  // the request's answer comes first
    f.copies = copies;
    f.silent = copies == 2;
    return f;
}

TEST_F(DomainTransferTest, SynchronousDomainsPassLineFailuresOn) {
    const auto bytes = Pattern(1378, 3);
    sim.SetWindowBytes(500, bytes);
    sim.InjectFault(LostBlocks(500, 2));
    std::vector<uint8_t> back(1378, 0xEE);
    uint32_t size = 1378;
    EXPECT_EQ(core->ReadDomain("PE_user_program_ram", back.data(), &size), 313);
    EXPECT_EQ(core->GetLastErrorCode(), 313);
    EXPECT_NE(core->GetLastErrorText().find("upload: the blocks received do not match the announced size"),
              std::string::npos)
        << core->GetLastErrorText();
    // Both attempts of the second block unanswered.
    Fault silent{FaultKind::Silence};
    // Two silent answers use up both attempts of one request. The two writes skipped before them
    // are the block request and the first block.
    silent.count = 2;
    silent.function = 16;
    silent.address = 500;
    silent.skip = 2;
    sim.InjectFault(silent);
    EXPECT_EQ(core->WriteDomain("PE_user_program_ram", bytes.data(), 1378), 126);
    EXPECT_EQ(core->GetLastErrorCode(), 126);
    EXPECT_EQ(Node()->transferBusy.load(), 0);
}

TEST_F(DomainTransferTest, TransferThreadsPassLineFailuresOn) {
    const auto bytes = Pattern(1000, 5);
    sim.SetWindowBytes(600, bytes);
    struct Case {
        bool blockProtocol;
        int copies;
        int code;
    };
    // On the segment path three copies of a segment read skip two segments and keep the toggle.
    for (const Case& c : {Case{true, 2, 313}, Case{false, 3, CoreResultCode(CoreResult::DataSizeMismatch)}}) {
        SCOPED_TRACE(c.blockProtocol);
        devsim::BlockOptions options;
        options.supported = c.blockProtocol;
        sim.SetBlockOptions(options);
        // The fault of the round before must not reach into this one, which needs its own number
        // of copies.
        sim.ClearFaults();
        sim.InjectFault(LostBlocks(600, c.copies));
        posted.clear();
        std::vector<uint8_t> buffer(1000);
        ASSERT_EQ(core->StartDomainUpload("Buffer_0", buffer.data(), window.handle(), 1000), 0);
        WaitForEnd();
        EXPECT_EQ(Finals(), 1u);
        EXPECT_EQ(posted.back().code, kUploadFailed);
        EXPECT_EQ(static_cast<int>(posted.back().value), c.code);
        EXPECT_EQ(core->GetUploadLastError().code, c.code);
    }

    sim.ClearFaults();
    // The last round switched the block protocol off; the download below needs it again.
    sim.SetBlockOptions({});
    Fault silent{FaultKind::Silence};
    silent.count = 2;
    silent.function = 16;
    silent.address = 500;
    silent.skip = 2;
    sim.InjectFault(silent);
    posted.clear();
    // 3000 bytes are more than one block of 245, so there is a second block for the fault to hit.
    ASSERT_EQ(Download(Pattern(3000)), 0);
    WaitForEnd();
    EXPECT_EQ(Finals(), 1u);
    EXPECT_EQ(posted.back().code, kDownloadFailed);
    EXPECT_EQ(posted.back().value, 126);
    EXPECT_EQ(core->GetDownloadLastError().code, 126);
    EXPECT_EQ(Node()->transferBusy.load(), 0);
}

}  // namespace

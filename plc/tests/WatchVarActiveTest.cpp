// The watch list: blocks of neighbouring variables, the read request in both byte orders, answers
// stored into items, pending writes, and the per-cell path item by item.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plc/WatchVarActive.h"

namespace {

// One row for the list. A bit of 255 stands for a whole variable; a smaller number picks that bit
// of the byte. kind and valueClass are the same for every row the tests build.
CVarRowData At(uint16_t segment, uint32_t offset, uint32_t size, uint8_t bit = 255) {
    CVarRowData r;
    r.kind = 1;
    r.valueClass = 1;
    r.segment = segment;
    r.offset = offset;
    r.size = size;
    r.bit = bit;
    return r;
}

// The three block fields the tests compare, so that expected blocks can be written as plain
// braces. The defaulted comparison is what lets two vectors of them be compared.
struct Span {
    uint16_t segment;
    uint32_t offset, size;
    bool operator==(const Span&) const = default;
};

std::vector<Span> Spans(const CWatchVarActive& list) {
    std::vector<Span> spans;
    for (const auto& b : list.Blocks()) spans.push_back({b.segment, b.offset, b.size});
    return spans;
}

// Rows are numbered from 1, while the vector from Items() counts from 0: BeginEdit(2) concerns
// Items(list)[1]. A failing ASSERT leaves this helper, not the calling test.
void Fill(CWatchVarActive& list, const std::vector<CVarRowData>& items) {
    std::vector<std::pair<int, CVarRowData>> rows;
    for (size_t i = 0; i < items.size(); ++i) rows.emplace_back(static_cast<int>(i + 1), items[i]);
    ASSERT_TRUE(list.Rebuild(rows));
}

// The cursor is part of the list and must be reset first, or the walk would go on from where an
// earlier one stopped. Any result other than 0 ends it.
std::vector<WatchItemView> Items(CWatchVarActive& list) {
    std::vector<WatchItemView> views;
    list.ResetDisplayCursor();
    for (WatchItemView v; list.GetNextDisplayItem(&v) == 0;) views.push_back(v);
    return views;
}

// Item values are kept low byte first whatever the device's order, so one decoder serves both.
// Bytes after the fourth are ignored, and an empty value gives 0.
uint32_t ValueOf(const WatchItemView& v) {
    uint32_t value = 0;
    for (size_t i = 0; i < v.value.size() && i < 4; ++i) value |= uint32_t{v.value[i]} << (8 * i);
    return value;
}

}  // namespace

TEST(WatchVarActive, BlocksMergeNeighboursOfOneSegment) {
    // Two bytes at 10 end at 12, so a neighbour at 16 leaves a gap of 4 and joins: 10 to 20 is one
    // block of 10 bytes. At 17 the gap is 5 and they stay apart, the four-byte item going first.
    // With alignment 2, bytes 11 to 13 widen to 10 to 13. A block may hold the message size less
    // 4: 12 of 16, 60 of 64. For 63 that is 59, which the even alignment lowers to 58.
    const struct {
        const char* what;
        int alignment, maxMessage;
        std::vector<CVarRowData> items;
        std::vector<Span> blocks;  // in message order
    } cases[] = {
        {"a gap of 4 bytes merges", 0, 128, {At(1, 10, 2), At(1, 16, 4)}, {{1, 10, 10}}},
        {"a gap of 5 does not", 0, 128, {At(1, 10, 2), At(1, 17, 4)}, {{1, 17, 4}, {1, 10, 2}}},
        {"even blocks", 2, 128, {At(1, 11, 3)}, {{1, 10, 4}}},
        {"segments never share", 0, 128, {At(1, 8, 4), At(2, 8, 4)}, {{1, 8, 4}, {2, 8, 4}}},
        {"sorted within a segment, segments by first use",
         0,
         128,
         {At(2, 0, 4), At(1, 40, 4), At(1, 0, 4)},
         {{2, 0, 4}, {1, 0, 4}, {1, 40, 4}}},
        {"four passes: x4, >2, 2, rest",
         0,
         128,
         {At(1, 0, 1), At(1, 20, 2), At(1, 40, 3), At(1, 60, 4)},
         {{1, 60, 4}, {1, 40, 3}, {1, 20, 2}, {1, 0, 1}}},
        {"a block stops at the message",
         0,
         16,
         {At(1, 0, 4), At(1, 4, 4), At(1, 8, 4), At(1, 12, 4)},
         {{1, 0, 12}, {1, 12, 4}}},
        {"a long string is read up to one message", 0, 64, {At(1, 0, 100)}, {{1, 0, 60}}},
        {"and so with even blocks", 2, 63, {At(1, 1, 100)}, {{1, 0, 58}}},
    };
    for (const auto& c : cases) {
        CWatchVarActive list;
        // The channel is set before the list is filled, since alignment and message size shape the
        // blocks.
        list.SetChannel(false, c.alignment, c.maxMessage);
        Fill(list, c.items);
        EXPECT_EQ(Spans(list), c.blocks) << c.what;
        for (const auto& b : list.Blocks()) EXPECT_LE(b.size, static_cast<uint32_t>(c.maxMessage - 4)) << c.what;
    }
}

TEST(WatchVarActive, RequestRecordsAndWritesFollowTheDevicesOrder) {
    for (bool big : {false, true}) {
        CWatchVarActive list;
        list.SetChannel(big, 0, 128);
        Fill(list, {At(1, 0x0102, 2), At(2, 0x0300, 4)});
        const std::vector<uint8_t> request = list.ReadRequest();
        ASSERT_EQ(request.size(), 24u);
        // A record has 12 bytes: offset (4), size (4), segment (2), bit (1) and a flag (1) that is
        // set in the last record. The second row comes first because four-byte data leads the
        // message.
        const std::vector<uint8_t> first = big ? std::vector<uint8_t>{0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 0xFF, 0}
                                               : std::vector<uint8_t>{0, 3, 0, 0, 4, 0, 0, 0, 2, 0, 0xFF, 0};
        EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 12), first) << big;
        EXPECT_EQ(request[23], 1) << "the last record";
        EXPECT_EQ(list.TotalDataSize(), 6u);

        EXPECT_TRUE(list.TakePendingWrite().empty()) << "nothing pending";
        // The caller gives the value low byte first in both rounds; it is turned round for a
        // big-endian device when the message is built. The message is one 12-byte record followed
        // by the 4 value bytes.
        ASSERT_TRUE(list.SetPendingWrite(2, {0x78, 0x56, 0x34, 0x12}));
        const std::vector<uint8_t> message = list.TakePendingWrite();
        const std::vector<uint8_t> value =
            big ? std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78} : std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12};
        ASSERT_EQ(message.size(), 16u);
        EXPECT_EQ(std::vector<uint8_t>(message.begin() + 12, message.end()), value);
        EXPECT_EQ(message[10], 255);
        EXPECT_EQ(message[11], 1);
        EXPECT_TRUE(list.TakePendingWrite().empty()) << "a write goes once";
        EXPECT_EQ(Items(list)[1].state, CWatchVarRead::kGood);

        // The answer: the DINT block first (four-byte data), then the INT one.
        std::vector<uint8_t> answer = big ? std::vector<uint8_t>{0, 1, 0x11, 0x70, 0xFF, 0xFE}
                                          : std::vector<uint8_t>{0x70, 0x11, 1, 0, 0xFE, 0xFF};
        std::vector<uint8_t> records;
        // Copying the request ties the coming answer to the present list. It must precede
        // StoreReadAnswer, and one copy serves several answers until the next rebuild.
        ASSERT_TRUE(list.CopyReadRequest(&records));
        list.StoreReadAnswer(answer.data(), answer.size(), false);
        const auto items = Items(list);
        EXPECT_EQ(ValueOf(items[0]), 0xFFFEu);
        // 0x00011170 is 70000, a value that does not fit in two bytes, so a mix-up of the blocks
        // or of the byte order would show.
        EXPECT_EQ(ValueOf(items[1]), 70000u);
        EXPECT_EQ(items[0].state, CWatchVarRead::kGood);
    }
}

TEST(WatchVarActive, AnswersFillItemsOfCompleteBlocksOnly) {
    CWatchVarActive list;
    list.SetChannel(false, 0, 128);
    Fill(list, {At(1, 0, 4), At(1, 20, 2), At(1, 30, 1, 3), At(1, 40, 2)});
    std::vector<uint8_t> records;
    ASSERT_TRUE(list.CopyReadRequest(&records));
    // Message order: [0..4) [20..22) [40..42) [30]; the answer stops inside the third block.
    const std::vector<uint8_t> answer = {1, 0, 0, 0, 2, 0, 9};
    // The answer covers row 2 completely, so its unchanged value below is due to the edit alone.
    // The third block needs two bytes and gets just the 9, so row 4 fails, and so does row 3,
    // whose block comes last.
    ASSERT_TRUE(list.BeginEdit(2));
    list.StoreReadAnswer(answer.data(), answer.size(), false);
    auto items = Items(list);
    EXPECT_EQ(items[0].state, CWatchVarRead::kGood);
    EXPECT_EQ(ValueOf(items[0]), 1u);
    EXPECT_EQ(items[1].state, CWatchVarRead::kEditing) << "an edited item keeps its state and value";
    EXPECT_EQ(ValueOf(items[1]), 0u);
    EXPECT_EQ(items[2].state, CWatchVarRead::kReadError) << "beyond the answer";
    EXPECT_EQ(items[3].state, CWatchVarRead::kReadError);

    // A bit: 1 when set, whatever the other bits.
    const std::vector<uint8_t> full = {1, 0, 0, 0, 2, 0, 3, 0, 0xF7};
    // 0xF7 has every bit set except bit 3, so the item is 0. With 0x08 it is the other way round
    // and the value becomes 1, not 8.
    list.StoreReadAnswer(full.data(), full.size(), false);
    EXPECT_EQ(ValueOf(Items(list)[2]), 0u);
    const std::vector<uint8_t> set = {1, 0, 0, 0, 2, 0, 3, 0, 0x08};
    list.StoreReadAnswer(set.data(), set.size(), false);
    items = Items(list);
    EXPECT_EQ(ValueOf(items[2]), 1u);
    EXPECT_EQ(items[2].state, CWatchVarRead::kGood);

    // The data is complete, but the failed flag outweighs it. Row 2, for which BeginEdit was
    // called, is marked as well.
    list.StoreReadAnswer(full.data(), full.size(), true);
    for (const auto& item : Items(list)) EXPECT_EQ(item.state, CWatchVarRead::kReadError) << "failed";
}

TEST(WatchVarActive, ARebuildDropsTheAnswerOfTheOldList) {
    CWatchVarActive list;
    list.SetChannel(false, 0, 128);
    Fill(list, {At(1, 0, 2)});
    std::vector<uint8_t> records;
    ASSERT_TRUE(list.CopyReadRequest(&records));
    // The new rows equal the old ones, so it is the rebuild itself that makes the answer stale,
    // not a difference in content. The item stays new with value 0 instead of taking 0x1234.
    Fill(list, {At(1, 0, 2)});
    const std::vector<uint8_t> answer = {0x34, 0x12};
    list.StoreReadAnswer(answer.data(), answer.size(), false);
    EXPECT_EQ(Items(list)[0].state, CWatchVarRead::kNew);
    EXPECT_EQ(ValueOf(Items(list)[0]), 0u);
}

TEST(WatchVarActive, SplitRequestsFitTheMessage) {
    for (bool big : {false, true}) {
        CWatchVarActive list;
        // A message of 64 leaves 60 bytes both for the records of a request and for the data of
        // its answer. Sixty bytes hold five records of 12, so the twelve small blocks need several
        // requests. Their gaps of 16 bytes keep them from merging.
        list.SetChannel(big, 0, 64);
        std::vector<CVarRowData> items;
        for (uint32_t i = 0; i < 12; ++i) items.push_back(At(1, i * 20, 4));  // 12 blocks of 4 bytes
        items.push_back(At(2, 0, 100));                                       // one block of 60
        Fill(list, items);
        const auto chunks = CWatchVarActive::SplitReadRequest(list.ReadRequest(), big, 64);
        ASSERT_FALSE(chunks.empty());
        size_t records = 0;
        for (const auto& chunk : chunks) {
            ASSERT_FALSE(chunk.empty()) << "no empty request";
            EXPECT_LE(chunk.size(), 60u);
            uint32_t data = 0;
            for (size_t at = 0; at < chunk.size(); at += 12) {
                const uint8_t* p = &chunk[at + 4];
                data += big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                            : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
                // Each partial request is a message of its own and needs the last flag on its own
                // final record, not just on the thirteenth.
                EXPECT_EQ(chunk[at + 11], at + 12 == chunk.size() ? 1 : 0);
                ++records;
            }
            EXPECT_LE(data, 60u);
        }
        EXPECT_EQ(records, 13u);
        // Adding even one 4-byte block to it would make 64 bytes of data, over the limit of 60.
        EXPECT_EQ(chunks.back().size(), 12u) << "the 60-byte block goes alone";
    }
}

TEST(WatchVarActive, PerCellPathUpdatesTheItemHandedOut) {
    CWatchVarActive list;
    // The offset packs to 0x01030007: 7 in the low half, the bit number 3 above it and the size
    // code 1 on top.
    CVarRowData addressBool = At(0, 7 | (3u | 0x100u) << 16, 1, 3);  // address format: size code 1, bit 3
    Fill(list, {At(1, 4, 2), At(1, 8, 1, 3), addressBool, At(1, 12, 4)});
    // Set before polling, so that the walk hands out row 4 as a write with the value to send.
    ASSERT_TRUE(list.SetPendingWrite(4, {1, 0, 0, 0}));
    list.ResetPollCursor();
    std::vector<WatchItemView> seen;
    const uint32_t reads[] = {0xABCD1234, 0x0000FF08, 1, 0};
    for (WatchItemView v; list.GetNextItem(&v) == 0;) {
        seen.push_back(v);
        // The call names no row: it concerns the item GetNextItem handed out last, so it must come
        // before the next one is fetched. Row 3 takes the answer 1 as it is; picking bit 3 from it
        // would give 0.
        list.UpdatePolledItem(CWatchVarRead::kGood, reads[seen.size() - 1], true);
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].state, CWatchVarRead::kWritePending);
    EXPECT_EQ(ValueOf(seen[3]), 1u);
    const auto items = Items(list);
    EXPECT_EQ(ValueOf(items[0]), 0x1234u) << "the low-order bytes";
    EXPECT_EQ(ValueOf(items[1]), 1u) << "bit 3 of the byte";
    EXPECT_EQ(ValueOf(items[2]), 1u) << "the drive gave the bit";

    // After a rebuild the old item is never updated.
    list.ResetPollCursor();
    WatchItemView v;
    ASSERT_EQ(list.GetNextItem(&v), 0);
    // The rebuild falls between handing out an item and its update, as it can when the window
    // changes the list during a read. The late error is dropped, and the cursor answers -2 until
    // it is reset.
    Fill(list, {At(1, 4, 2)});
    list.UpdatePolledItem(CWatchVarRead::kReadError, 0, false);
    EXPECT_EQ(Items(list)[0].state, CWatchVarRead::kNew);
    EXPECT_EQ(list.GetNextItem(&v), -2);
}

TEST(WatchVarActive, LocksTimeOutAndZeroFailsAtOnce) {
    CWatchVarActive list;
    // The lock calls return true on failure. A wait of 0 fails even though nobody holds the lock.
    EXPECT_TRUE(list.LockRead(0));
    ASSERT_FALSE(list.LockRead(10));
    ASSERT_FALSE(list.LockRead(10)) << "readers share";
    list.UnlockRead();
    list.UnlockRead();
    ASSERT_FALSE(list.LockWrite());
    std::atomic<bool> failed{false};
    // The attempt is made from a second thread, and the join makes sure it has timed out before
    // the writer lets go.
    std::thread reader([&] { failed = list.LockRead(CWatchVarActive::kPollItemLockMs); });
    reader.join();
    EXPECT_TRUE(failed) << "a writer holds it";
    list.UnlockWrite();
}

TEST(WatchVarActive, TheWatchStepAndTheWindowShareOneList) {
    // Rebuilds, edits and the polling thread's calls at once: the sanitizer build checks the locking.
    CWatchVarActive list;
    list.SetChannel(true, 2, 64);
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        // 200 bytes are more than any list here asks for: seven items at most, ending at offset
        // 26. The surplus must do no harm.
        std::vector<uint8_t> records, answer(200, 0x5A);
        while (!stop) {
            list.TakePendingWrite();
            if (list.CopyReadRequest(&records)) list.StoreReadAnswer(answer.data(), answer.size(), false);
            list.ResetPollCursor();
            for (WatchItemView v; list.GetNextItem(&v) == 0;) list.UpdatePolledItem(CWatchVarRead::kGood, 7, true);
        }
    });
    for (int round = 0; round < 300; ++round) {
        std::vector<CVarRowData> items;
        // One to seven rows, never none, so row 1 exists for the edit and the write below. Their
        // results are not checked, since no outcome here matters but the locking.
        for (uint32_t i = 0; i < static_cast<uint32_t>(round % 7 + 1); ++i) items.push_back(At(1, i * 4, 2));
        Fill(list, items);
        list.BeginEdit(1);
        list.SetPendingWrite(1, {1, 2});
        Items(list);
    }
    // The thread uses list and stop by reference and must be joined before they go out of scope;
    // destroying a joinable std::thread would also end the process.
    stop = true;
    poller.join();
    EXPECT_GE(list.ItemCount(), 1u);
}

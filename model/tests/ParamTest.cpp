/*
 * Exercises parameter cells, each a value with a status, a notify code and a packed size-and-sign
 * byte, and the CParametri set that owns two records of such cells plus lists of dictionary
 * objects. The cell tests go from a fresh cell through packing and copying to a handover between
 * two threads. The set tests fill lists and records, then check what Clear drops and that deletion
 * releases the rest. A value counts only once its status says so, hence writers store the value
 * first and mark the cell afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/ParamData.h"
#include "model/Parametri.h"

TEST(ParamCells, NewCellsAreNotRead) {
    CParamDw cell;
    EXPECT_EQ(cell.GetStatus(), kStatusNotRead);
    EXPECT_FALSE(cell.IsValid());
    EXPECT_EQ(cell.GetValue(), 0u);
    EXPECT_EQ(cell.GetNotifyCode(), 0u);

    CParamChar text(50);
    EXPECT_EQ(text.GetStatus(), kStatusNotRead);
    // A wrong size stops the test here, because the loop below indexes the buffer up to that size.
    ASSERT_EQ(text.GetSize(), 50);
    for (int i = 0; i < text.GetSize(); ++i) EXPECT_EQ(text.GetBuffer()[i], '\0');

    CParamData data;
    EXPECT_EQ(data.DeviceProfile.controlword.GetStatus(), kStatusNotRead);
    EXPECT_EQ(data.Program.Text.GetSize(), 50);
    EXPECT_EQ(data.Kolmar.memoria_errore.GetStatus(), kStatusNotRead);
}

TEST(ParamCells, SizeAndSignByte) {
    // The byte holds the size times two, plus one for signed: size 2 signed gives 2 * 2 + 1 = 5,
    // and 127 unsigned gives 254, the largest size that seven bits hold.
    struct Case {
        uint32_t size;
        bool isSigned;
        uint8_t byte;
    } cases[] = {{2, true, 5}, {4, false, 8}, {1, true, 3},     {3, false, 6},
                 {4, true, 9}, {0, false, 0}, {127, false, 254}};
    for (const Case& c : cases) {
        CParamDw cell;
        cell.SetSizeSign(c.size, c.isSigned);
        EXPECT_EQ(cell.GetSizeSign(), c.byte) << c.size << c.isSigned;
        EXPECT_EQ(cell.GetSize(), c.size);
        EXPECT_EQ(cell.IsSigned(), c.isSigned);
    }
    // A cell too large for seven bits never reads back as a small size.
    CParamDw large;
    // 300 is capped at 127 rather than cut to its low seven bits, which would read back as 44, and
    // the sign bit survives the cap.
    large.SetSizeSign(300, true);
    EXPECT_EQ(large.GetSize(), 127u);
    EXPECT_TRUE(large.IsSigned());
}

TEST(ParamCells, CopyCarriesStatusValueNotifyAndSize) {
    CParamDw notRead;
    notRead.SetNotifyCode(149);
    CParamDw copy(notRead);
    EXPECT_EQ(copy.GetStatus(), kStatusNotRead);
    EXPECT_EQ(copy.GetNotifyCode(), 149u);

    CParamDw read;
    read.SetValue(0xFFFFFFFEu);
    read.SetStatus(kStatusValid);
    read.SetSizeSign(2, true);
    CParamDw edit;
    edit = read;
    EXPECT_EQ(edit.GetStatus(), kStatusValid);
    EXPECT_EQ(edit.GetSignedValue(), -2);
    EXPECT_EQ(edit.GetSizeSign(), 5);
}

TEST(ParamSet, ClearEmptiesListsAndKeepsRecords) {
    CParametri set;
    set.Clear();  // empty set: nothing to do
    EXPECT_TRUE(set.ioLists.empty());
    EXPECT_TRUE(set.variables.empty());

    auto list = std::make_unique<Cio_List>();
    list->vocabularyName = "DigitalOutputStatus";
    list->elements.push_back(std::make_unique<Cio_ListElement>());
    list->elements.push_back(std::make_unique<Cio_ListElement>());
    set.ioLists.push_back(std::move(list));
    set.variables.push_back(std::make_unique<Cvariables>());
    set.readData->Movement.MaxTorque.SetValue(1500);
    set.readData->Movement.MaxTorque.SetStatus(kStatusValid);

    set.Clear();
    set.Clear();  // twice in a row is harmless
    EXPECT_TRUE(set.ioLists.empty());
    EXPECT_TRUE(set.variables.empty());
    ASSERT_NE(set.readData, nullptr);
    ASSERT_NE(set.editData, nullptr);
    EXPECT_EQ(set.readData->Movement.MaxTorque.GetValue(), 1500u);
    EXPECT_TRUE(set.readData->Movement.MaxTorque.IsValid());
}

TEST(ParamSet, DeletingTheSetFreesEverythingOnce) {
    // Run under the address sanitizer configuration: a double free or a leak of the text cell fails here.
    auto set = std::make_unique<CParametri>();
    set->readData->Program.Text.GetBuffer()[0] = 'x';
    set->ioLists.push_back(std::make_unique<Cio_List>());
    set->ioLists.back()->elements.push_back(std::make_unique<Cio_ListElement>());
    set.reset();
    SUCCEED();
}

TEST(ParamCells, ValueStoredBeforeStatusIsSeenByTheReader) {
    // The cyclic thread stores the value, then marks the cell; a reader that sees the mark sees the value.
    // Under the thread sanitizer configuration this also shows that no word is shared unprotected.
    CParamDw cell;
    constexpr uint32_t kRounds = 2000;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint32_t i = 1; i <= kRounds; ++i) {
            // Each round is a handover: the writer marks the cell valid, then yields until the
            // reader takes the mark away, so no value is overwritten before it is read.
            cell.SetValue(i);
            cell.SetStatus(kStatusValid);
            while (cell.GetStatus() == kStatusValid && !stop.load()) std::this_thread::yield();
        }
    });
    uint32_t last = 0;
    for (uint32_t seen = 0; seen < kRounds;) {
        if (cell.GetStatus() != kStatusValid) {
            std::this_thread::yield();
            continue;
        }
        const uint32_t value = cell.GetValue();
        // Values must rise strictly; an equal or smaller one means the mark became visible before
        // the value it announces.
        if (value <= last) {
            ADD_FAILURE() << "value " << value << " after " << last;
            break;
        }
        last = value;
        ++seen;
        // Giving the cell back comes after the read, since the writer may store the next value at
        // once.
        cell.SetStatus(kStatusNotRead);
    }
    // After an early break the writer may still be waiting for its mark to be cleared; without the
    // flag the join would hang.
    stop = true;
    writer.join();
    EXPECT_EQ(last, kRounds);
}

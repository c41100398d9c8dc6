// The diagnosis history's decoding, time stamps (fixed time zone), ring walks, the clock offset on
// the ordered tail and the copy texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "device/description/DiagHistory.h"
#include "tools/devsim/DiagnosisHistory.h"

namespace {

using namespace diaghistory;

constexpr uint64_t kNsPerSecond = 1000000000ull;

// Formatted time stamps depend on the time zone of the process, so the fixture sets UTC for each
// test and puts the previous setting back, leaving other tests in the same process unaffected.
class DiagHistoryTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // The text is copied at once because the pointer from getenv may become invalid when
        // setenv changes the variable.
        saved = old ? old : "";
        // Kept apart from the text so that TearDown can tell a variable that was unset from one
        // that was empty.
        hadZone = old != nullptr;
        setenv("TZ", "UTC", 1);
        // The C library takes over a changed TZ for certain only after tzset, hence the call here
        // and again after restoring.
        tzset();
    }
    void TearDown() override {
        if (hadZone)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved;
    bool hadZone = false;
};

// Encodes with the simulator and decodes with the device code, so both sides must agree on the
// byte layout. A failed decode is reported, and the test goes on with a default message.
CDiagHistoryMsg Decoded(const devsim::DiagMessage& m, int64_t offset = 0) {
    const auto bytes = devsim::EncodeDiagMessage(m);
    auto decoded = Decode(bytes.data(), bytes.size(), offset);
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(CDiagHistoryMsg{});
}

TEST(DiagHistoryTest, DecodeAndClasses) {
    // The low 16 bits of the code decide the class: E000 to E7FF give 0, E800 alone gives 1, E801
    // to EDFF give 3, and EE00 to EFFF give 2. Values just outside, DFFF and F000, are dropped.
    // The high 16 bits become the message's own code.
    struct Case {
        uint32_t code;
        bool kept;
        uint32_t classId;
    };
    const Case cases[] = {
        {0x1234E000, true, 0},  {0x0001E7FF, true, 0},  {0x0002E800, true, 1}, {0x0003E801, true, 3},
        {0x0004EDFF, true, 3},  {0x0005EE00, true, 2},  {0x0006EFFF, true, 2}, {0x0007DFFF, false, 0},
        {0x0008F000, false, 0}, {0x00000000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The second field, 0x12, splits into type 2 and localTime 1. The stamp 77 is decoded with
        // an offset of 5, which gives the 82 expected below.
        const auto bytes = devsim::EncodeDiagMessage({c.code, 0x12, 0x123, 77});
        const auto m = Decode(bytes.data(), bytes.size(), 5);
        ASSERT_EQ(m.has_value(), c.kept);
        if (!m) continue;
        EXPECT_EQ(m->classId, c.classId);
        EXPECT_EQ(m->code, c.code >> 16);
        EXPECT_EQ(m->type, 2);
        EXPECT_EQ(m->localTime, 1);
        EXPECT_EQ(m->textId, 0x123);
        EXPECT_EQ(m->timeStamp, 82u);
    }
    const auto bytes = devsim::EncodeDiagMessage({0x1E000, 0, 1, 1});
    EXPECT_FALSE(Decode(bytes.data(), 15, 0).has_value());
    // An upload: whole messages only, foreign ones dropped.
    std::vector<uint8_t> upload;
    for (uint32_t code : {0x1E000u, 0x2D000u, 0x3E800u}) {
        const auto b = devsim::EncodeDiagMessage({code, 0, 1, 1});
        upload.insert(upload.end(), b.begin(), b.end());
    }
    // Adds seven zero bytes, an incomplete message at the end that the upload decoder has to
    // ignore. With 0x2D000 dropped as well, codes 1 and 3 remain.
    upload.resize(upload.size() + 7);
    const auto messages = DecodeUpload(upload.data(), upload.size());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].code, 3);
}

TEST_F(DiagHistoryTimeTest, TimeStamps) {
    // Stamps count nanoseconds from 2000-01-01: 20 years of 365 days plus 5 leap days (2000 to
    // 2016) are 7305 days, which leads to 2020-01-01.
    const uint64_t noon = (20ull * 365 * 86400 + 5 * 86400 + 12 * 3600) * kNsPerSecond;  // 2020-01-01 12:00:00
    // A stamp of 0 means no time and gives an empty text. The ISO form pads the fraction to three
    // or six digits, the other form writes it as a plain number, 45 or 45000. Digits beyond the
    // chosen unit are cut, not rounded, so 999999999 ns ends in .999999.
    struct Case {
        uint64_t ns;
        bool iso, us;
        const char* text;
    };
    const Case cases[] = {
        {0, true, false, ""},
        {noon, true, false, "2020-01-01T12:00:00.000"},
        {noon, false, false, "1.1.2020 12:00:00 0"},
        {noon + 45000000, true, false, "2020-01-01T12:00:00.045"},
        {noon + 45000000, false, false, "1.1.2020 12:00:00 45"},
        {noon + 45000000, true, true, "2020-01-01T12:00:00.045000"},
        {noon + 45000000, false, true, "1.1.2020 12:00:00 45000"},
        {noon + 999999999, true, true, "2020-01-01T12:00:00.999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatTimeStamp(c.ns, c.iso, c.us), c.text);
    }
}

TEST(DiagHistoryTest, RingWalks) {
    // The slot number serves as the text id, so the result of a walk can be read back as a list of
    // slots, and stamps rise with the slot.
    auto message = [](int slot) {
        CDiagHistoryMsg m;
        m.textId = static_cast<uint16_t>(slot);
        m.timeStamp = static_cast<uint64_t>(slot) * 10;
        return m;
    };
    auto slotsOf = [](const std::vector<CDiagHistoryMsg>& messages) {
        std::vector<int> slots;
        for (const auto& m : messages) slots.push_back(m.textId);
        return slots;
    };
    auto reader = [&](std::vector<int> broken) {
        // The list of broken slots is captured by value because the returned lambda outlives the
        // parameter.
        return [&message, broken](int slot) -> std::optional<CDiagHistoryMsg> {
            for (int b : broken)
                if (b == slot) return std::nullopt;
            return message(slot);
        };
    };
    // Slots start at 6, so a ring of 16 ends at 21. If the newest lies below the last known one,
    // the walk covers the upper part first and then continues from 6. An unreadable slot is merely
    // skipped on a plain stretch (8 between 7 and 10), but in the upper part it ends that part:
    // with 15 broken, 13 and 14 are followed directly by 6 and 7.
    struct NewCase {
        const char* what;
        int newest, lastNewest, ring;
        std::vector<int> broken;
        std::vector<int> slots;
    };
    const NewCase newCases[] = {
        {"one new", 8, 7, 16, {}, {8}},
        {"wrapped", 6, 10, 16, {}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 6}},
        {"unreadable down skipped", 10, 6, 16, {8}, {7, 9, 10}},
        {"unreadable up ends", 7, 12, 16, {15}, {13, 14, 6, 7}},
        {"nothing new", 9, 9, 16, {}, {}},
    };
    for (const NewCase& c : newCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(slotsOf(NewMessagesWalk(c.newest, c.lastNewest, c.ring, reader(c.broken))), c.slots);
    }
    // The ring has 5 slots, 6 to 10, and the result runs from oldest to newest. With 7 as the
    // newest, the oldest is 8, giving 8, 9, 10, 6, 7; a reference at 9 removes everything up to
    // and including itself.
    struct HistoryCase {
        const char* what;
        int newest;
        std::optional<int> reference;
        std::vector<int> broken;
        std::vector<int> slots;
    };
    const HistoryCase historyCases[] = {
        {"reference below the newest", 9, 7, {}, {8, 9}},
        {"nothing uploaded: the whole ring", 7, std::nullopt, {}, {8, 9, 10, 6, 7}},
        {"reference above: what came before it is dropped", 7, 9, {}, {10, 6, 7}},
        {"unreadable up ends", 7, std::nullopt, {9}, {8, 6, 7}},
    };
    for (const HistoryCase& c : historyCases) {
        SCOPED_TRACE(c.what);
        std::optional<CDiagHistoryMsg> reference;
        if (c.reference) reference = message(*c.reference);
        EXPECT_EQ(slotsOf(HistoryWalk(c.newest, 5, reference, reader(c.broken))), c.slots);
    }
}

TEST(DiagHistoryTest, OffsetOnlyOnTheOrderedTail) {
    std::vector<CDiagHistoryMsg> messages(5);
    const uint64_t stamps[] = {50, 10, 20, 20, 30};
    for (size_t i = 0; i < 5; ++i) messages[i].timeStamp = stamps[i];
    // Going back from the end, 30, 20, 20 and 10 never rise, so these four get the offset. The 50
    // before them breaks the order and stays unchanged; equal stamps do not break it.
    ApplyOffsetToOrderedTail(messages, 1000);
    std::vector<uint64_t> out;
    for (const auto& m : messages) out.push_back(m.timeStamp);
    EXPECT_EQ(out, (std::vector<uint64_t>{50, 1010, 1020, 1020, 1030}));
    std::vector<CDiagHistoryMsg> none;
    // An empty list must be accepted, since there is no last element to start from.
    ApplyOffsetToOrderedTail(none, 5);
}

TEST(DiagHistoryTest, CopyTexts) {
    CDiagHistoryMsg m = Decoded({0x00ABE000, 1, 0x123, 5});
    const std::map<uint16_t, std::string> texts = {{0x22, "Over \"current\" \\ phase\tU"}};
    EXPECT_EQ(MessageText(texts, 0x123), "Logger event 291 (0x123)");
    // The text is looked up under 0x22 to get quotes, a backslash and a tab to escape, while the
    // id in the output remains that of the message, 0x123 or 291.
    const CopyFields f = FieldsOf(m, MessageText(texts, 0x22), "2020-01-01T12:00:00.045");
    EXPECT_EQ(CopyText(f),
              "\"Type\":\"Warning\",\"Code\": {\"Type\":\"Manufacturer\", \"Code\":\"0xAB\"},\"TextID\":291,"
              "\"Text\":\"Over \\\"current\\\" \\\\ phase\\tU\",\"TimeStamp\":\"2020-01-01T12:00:00.045\"");
    EXPECT_EQ(CopyAll({}), "[\r\n]");
    CopyFields second = f;
    // Numbers without a name must still give valid output: type 7 becomes an empty string and
    // class 9 becomes "Not used".
    second.type = TypeName(7);
    second.className = ClassName(9);
    EXPECT_EQ(CopyAll({f, second}),
              "[\r\n{\r\n \"Type\": \"Warning\",\r\n \"Code\": {\"Type\": \"Manufacturer\", \"Code\": \"0xAB\"},\r\n "
              "\"TextID\": 291,\r\n \"Text\": \"Over \\\"current\\\" \\\\ phase\\tU\",\r\n \"TimeStamp\": "
              "\"2020-01-01T12:00:00.045\"\r\n},\r\n{\r\n \"Type\": \"\",\r\n \"Code\": {\"Type\": \"Not used\", "
              "\"Code\": \"0xAB\"},\r\n \"TextID\": 291,\r\n \"Text\": \"Over \\\"current\\\" \\\\ phase\\tU\",\r\n "
              "\"TimeStamp\": \"2020-01-01T12:00:00.045\"\r\n}\r\n]");
}

}  // namespace

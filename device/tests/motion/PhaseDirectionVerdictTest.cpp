// The phasing test's verdict table and what the end of its move shows before the question.
#include <gtest/gtest.h>

#include "device/motion/PhasingVerdict.h"

namespace {

// Pins down the text the phasing test gives for a signed movement, a sensor status and a third
// value, once for each answer to the question. The first test runs a table through PhasingVerdict
// with the answer true and then false. The second covers PhasingMoveEnd, which gives a text only
// where the question need not decide, and PhasingMovement, which makes the signed movement from
// two unsigned positions.
const char* const kMissing = "Motor sensor missing param";
const char* const kReadError = "Motor sensor read error. Look at the Motor page";
const char* const kUndefined = "Motor sensor undefined value!!!";

TEST(PhaseDirectionVerdict, Table) {
    // yes and no are the texts expected for the answers true and false. With movement 5 and status
    // 1 the no text names the missing param; at -5 the yes text does.
    struct Case {
        int32_t d;
        uint8_t s;
        uint32_t v;
        const char *yes, *no;
    } cases[] = {
        {0, 0, 1, device::kNotMoved, device::kNotMoved},
        {0, 1, 0, kMissing, kMissing},
        {0, 2, 0, kReadError, kReadError},
        {0, 3, 0, kUndefined, kUndefined},
        {5, 0, 0, "Phasing OK", "Check motor connection"},
        {5, 0, 2, "Phasing OK", "Check motor and encoder connection"},
        {0, 0, 0, "Phasing OK", "Check motor connection"},
        {0, 4, 0, "Phasing OK", kUndefined},
        {5, 1, 0, "Phasing OK", kMissing},
        {5, 2, 7, "Phasing OK", kReadError},
        {-5, 0, 0, "Phasing OK", "Check motor connection"},
        {-5, 0, 3, "Check encoder connection", "Check motor connection"},
        {-5, 1, 0, kMissing, "Check motor connection"},
        {-5, 9, 0, kUndefined, "Check motor connection"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device::PhasingVerdict(c.d, c.s, c.v, true), c.yes) << c.d << " " << int(c.s) << " " << c.v;
        EXPECT_EQ(device::PhasingVerdict(c.d, c.s, c.v, false), c.no) << c.d << " " << int(c.s) << " " << c.v;
    }
}

TEST(PhaseDirectionVerdict, MoveEndAndItsWrap) {
    EXPECT_EQ(device::PhasingMoveEnd(0, 0, 1), std::optional<std::string>(device::kNotMoved));
    EXPECT_EQ(device::PhasingMoveEnd(0, 1, 0), std::optional<std::string>(kMissing));
    EXPECT_EQ(device::PhasingMoveEnd(0, 5, 0), std::optional<std::string>(kUndefined));
    EXPECT_EQ(device::PhasingMoveEnd(0, 0, 0), std::nullopt) << "no sensor: the question decides";
    EXPECT_EQ(device::PhasingMoveEnd(-3, 2, 0), std::nullopt);
    // 0x10 - 0xFFFFFFF0 is 0x20 modulo 2^32, so a short step over the wrap stays short and keeps
    // its sign.
    EXPECT_EQ(device::PhasingMovement(0xFFFFFFF0u, 0x10u), 0x20) << "forward across the wrap";
    EXPECT_EQ(device::PhasingMovement(0x10u, 0xFFFFFFF0u), -0x20);
}

}  // namespace

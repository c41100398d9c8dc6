/*
 * Checks the homing and limits rules of the drive setup pages as plain functions. The homing tests
 * pass mask texts, sensor values and method codes, and compare the methods that survive the filter
 * and the picture numbers. The limits tests fill a facts structure, ask for a write plan or a
 * monitoring split, and compare the item numbers, cell names and group sizes that come back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "device/drivesetup/DriveSetupHoming.h"
#include "device/drivesetup/DriveSetupLimits.h"

namespace {

using namespace device;

// The two prefix characters are dropped and the rest is read in base ten, so "0x12" gives 12 and
// not 18. Text without the prefix, or with nothing behind it, gives 0.
TEST(HomingFilter, MasksReadAsDecimalsAfterTheirPrefix) {
    struct Case {
        const char* text;
        uint32_t mask;
    };
    for (const Case& c : {Case{"0x12", 12}, Case{"0x3", 3}, Case{"0x", 0}, Case{"7", 0}, Case{"nonexistent", 0}})
        EXPECT_EQ(HomingMaskOf(c.text), c.mask) << c.text;
}

// A method passes when it holds every bit set in both the sensor value and the valid mask. With
// valid 3 and sensor 3 both low bits are required, so "0x7" passes and "0x1" does not. When no bit
// is required, because the sensor gives 0 or the valid text reads as 0, the whole list passes, as
// it does with listAll.
TEST(HomingFilter, TheSensorKeepsTheMethodsWithAllItsValidBits) {
    const std::vector<HomingMethodEntry> entries = {{"a", 1, "0x3"}, {"b", 2, "0x7"},  {"c", 3, "0x1"},
                                                    {"d", 4, "0x0"}, {"e", 5, "0x11"}, {"f", 6, "0x13"}};
    struct Case {
        const char* valid;
        bool listAll;
        uint32_t sensor;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        // "0x11" reads as eleven (bits 0, 1 and 3), "0x13" as thirteen (no bit 1).
        {"0x3", false, 3, {"a", "b", "e"}},
        {"0x3", true, 3, {"a", "b", "c", "d", "e", "f"}},
        {"0x3", false, 0, {"a", "b", "c", "d", "e", "f"}},
        {"0x1", false, 3, {"a", "b", "c", "e", "f"}},  // only the valid bit counts
        {"nonexistent", false, 3, {"a", "b", "c", "d", "e", "f"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> kept;
        for (const HomingMethodEntry& e : FilterHomingMethods(entries, c.valid, c.listAll, c.sensor))
            kept.push_back(e.title);
        EXPECT_EQ(kept, c.kept) << c.valid << " " << c.sensor;
    }
}

TEST(HomingFilter, Pictures) {
    struct Case {
        int code, picture;
    };
    // From -7 to -14 the sampled pictures are 1931 minus the code, and from 7 to 14 they are 1955
    // plus it; code 1 and code -30 do not fit those sums. Picture 0 means the code has none.
    for (const Case& c : {Case{-30, 1949}, Case{-14, 1945}, Case{-10, 1941}, Case{-7, 1938}, Case{-6, 0}, Case{0, 0},
                          Case{1, 1960}, Case{7, 1962}, Case{14, 1969}, Case{15, 0}, Case{30, 1975}, Case{35, 0}})
        EXPECT_EQ(HomingMethodPicture(c.code), c.picture) << c.code;
}

LimitsFacts AllKnown(bool family, bool analog) {
    LimitsFacts facts;
    facts.driveFamily = family;
    facts.analog = analog;
    return facts;
}

TEST(LimitsPlan, TheWriteFollowsTheTableOrder) {
    LimitsWriteFacts facts;
    facts.page = AllKnown(true, true);
    facts.positiveTorqueRead = true;
    facts.selectionChanged = true;
    facts.limitsEnabled = true;
    std::vector<int> orders;
    for (const LimitsWriteItem& item : LimitsWritePlan(facts)) orders.push_back(item.order);
    EXPECT_EQ(orders, (std::vector<int>{1,  2,  3,  4,  8,  9,  10, 11, 12, 13, 14, 15,
                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}));
    struct Case {
        int selection;
        std::vector<int> selectorItems;
    };
    // Selection 0 writes item 6, selection 1 writes item 5, and selection 2 writes both 6 and 7.
    // The drive family tested above gets none of the three.
    for (const Case& c : {Case{0, {6}}, Case{1, {5}}, Case{2, {6, 7}}}) {
        LimitsWriteFacts selector;
        selector.page = AllKnown(false, true);
        selector.selection = c.selection;
        std::vector<int> got;
        for (const LimitsWriteItem& item : LimitsWritePlan(selector))
            if (item.order >= 5 && item.order <= 7) got.push_back(item.order);
        EXPECT_EQ(got, c.selectorItems) << c.selection;
    }
}

TEST(LimitsPlan, UnknownCellsAndUncheckedLimitsAreLeftOut) {
    LimitsWriteFacts facts;
    facts.page = AllKnown(true, false);
    facts.page.known = [](const char* cell) { return std::string(cell) != "FollowingErrorFault"; };
    facts.page.linearMotor = true;
    std::vector<std::string> cells;
    // Starts at 0 so that a plan without item 12 fails the factor check below too.
    int speedFactor = 0;
    for (const LimitsWriteItem& item : LimitsWritePlan(facts)) {
        cells.emplace_back(item.cell);
        if (item.order == 12) speedFactor = item.factor;
    }
    for (const char* absent : {"PositiveTorqueLimitValue", "AI0TMaxValue", "TorqueLimitSelector", "MaxPositionLimit",
                               "MinPositionLimit", "FollowingErrorFault"})
        EXPECT_EQ(std::count(cells.begin(), cells.end(), absent), 0) << absent;
    EXPECT_EQ(std::count(cells.begin(), cells.end(), std::string("EnableSwPositionLimit")), 1);
    EXPECT_EQ(speedFactor, 1000) << "a linear motor's speed is typed in m/s";
}

TEST(LimitsPlan, ManyCellsSplitOverTwoGroups) {
    struct Case {
        bool family, analog;
        int missing;  // of the first eight window cells
        size_t second;
    };
    for (const Case& c : {Case{true, true, 0, 2}, Case{true, false, 0, 2}, Case{false, true, 0, 2},
                          Case{false, false, 0, 2}, Case{false, false, 4, 0}, Case{false, true, 4, 0}}) {
        LimitsFacts facts = AllKnown(c.family, c.analog);
        // The lambda holds the loop's case by reference, so these facts must not outlive the
        // iteration.
        facts.known = [&](const char* cell) {
            for (int i = 0; i < c.missing; ++i)
                if (std::string(cell) == kLimitsWindowCells[i]) return false;
            return true;
        };
        const LimitsMonitor monitor = LimitsMonitorCells(facts);
        EXPECT_EQ(monitor.second.size(), c.second) << c.family << c.analog << c.missing;
        EXPECT_EQ(monitor.missing.size(), static_cast<size_t>(c.missing));
    }
}

TEST(LimitsPlan, PositionLimitsAndPictures) {
    EXPECT_TRUE(PositionLimitsCompatible(-5, 5));
    EXPECT_TRUE(PositionLimitsCompatible(5, 5));
    // Equal limits are accepted, as 5 and 5 show; a minimum above the maximum is not.
    EXPECT_FALSE(PositionLimitsCompatible(11, 10));
    struct Case {
        bool vs, rs, vp;
        int picture;
    };
    for (const Case& c : {Case{true, true, false, 1780}, Case{true, false, false, 1782}, Case{true, false, true, 1786},
                          Case{false, true, false, 1783}, Case{false, true, true, 1784},
                          Case{false, false, false, 1781}, Case{false, false, true, 1785}})
        EXPECT_EQ(AnalogCharacteristicPicture(c.vs, c.rs, c.vp, false), c.picture);
}

}  // namespace

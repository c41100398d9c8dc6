/*
 * Checks the list of steps per division and the text made for one step.
 */
#include <gtest/gtest.h>

#include "graph/Scale.h"

TEST(Scale, FormatStep) {
    struct Case {
        const char* unit;
        double value;
        std::string text;
    };
    // The prefix follows the size of the value, and 0 falls to the smallest one, micro. Without a
    // unit there is no prefix, but the space stays: 1000 gives "1000 ".
    const Case cases[] = {
        {"s", 0.0005, "500 \xC2\xB5s"},
        {"V", 2.5, "2.5 V"},
        {"s", 0.001, "1 ms"},
        {"Hz", 1500, "1.5 kHz"},
        {"", 1000, "1000 "},
        {nullptr, 1000, "1000 "},
        {"A", 2e6, "2 MA"},
        {"W", 3e9, "3 GW"},
        {"V", 10, "10 V"},
        {"V", 0, "0 \xC2\xB5V"},
    };
    for (const Case& c : cases) EXPECT_EQ(CScale::FormatStep(c.unit, c.value), c.text) << c.value;
}

TEST(Scale, BuildRefinesDecades) {
    CScale s;
    // From 1e-6 to 100 there are 9 decades; adding 2 and 5 in the 8 gaps gives 9 + 16 = 25.
    s.Build(25, "s", 1e-6, 100);
    ASSERT_EQ(s.GetCount(), 25);
    const double expected[] = {1e-6, 2e-6, 5e-6, 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 1e-2,
                               2e-2, 5e-2, 0.1,  0.2,  0.5,  1,    2,    5,    10,   20,   50,   100};
    for (int i = 0; i < 25; ++i) EXPECT_NEAR(s.GetStep(i), expected[i], expected[i] * 1e-9) << i;
    EXPECT_EQ(s.GetLabel(0), "1 \xC2\xB5s");
    EXPECT_EQ(s.GetLabel(24), "100 s");

    // 1, 10, 100 and 1000 already exceed the 3 asked for, so nothing is added or removed.
    s.Build(3, "V", 1, 1000);
    EXPECT_EQ(s.GetCount(), 4) << "decades only when there are enough";
    s.Build(0, "V", 0, 10);
    EXPECT_EQ(s.GetCount(), 0) << "a start of 0 makes no decades and never loops";
}

TEST(Scale, InsertAndNearest) {
    CScale s;
    double v = 3;
    EXPECT_EQ(s.Nearest(v), -1);
    EXPECT_EQ(v, 3) << "an empty list leaves the value";
    // Insert keeps the list sorted and returns 0 for a value already present, whatever its label.
    EXPECT_EQ(s.Insert("5", 5), 1);
    EXPECT_EQ(s.Insert("1", 1), 1);
    EXPECT_EQ(s.Insert("2", 2), 1);
    EXPECT_EQ(s.Insert("again", 2), 0);
    EXPECT_EQ(s.GetLabel(1), "2");
    // Nearest overwrites its argument with the step found. 1.5, midway between 1 and 2, becomes 2.
    const std::tuple<double, double, int> cases[] = {{1.5, 2, 1}, {2.000001, 2, 1}, {7, 5, 2}, {0, 1, 0}};
    for (const auto& [in, out, index] : cases) {
        double value = in;
        EXPECT_EQ(s.Nearest(value), index) << in;
        EXPECT_EQ(value, out) << in;
    }
}

/*
 * Checks that a label lookup gives the address of the first label with that exact name, the
 * distance of a bracketed pair, or -1, and that the string splitter keeps its place from one call
 * to the next.
 */
#include <gtest/gtest.h>

#include "assembler/Label.h"
#include "assembler/MyString.h"

TEST(Labels, LookupsAndDistances) {
    CLabelCollection labels;
    labels.Add(new CLabel("START", 10));
    labels.Add(new CLabel("END", 40));
    labels.Add(new CLabel("TWICE", 5));
    labels.Add(new CLabel("TWICE", 99));
    struct Case {
        const char* name;
        int32_t address;
    } cases[] = {
        {"START", 10},        {"END", 40},   {"(END-START)", 30}, {"( END - START )", 30},
        {"(START-END)", -30}, {"(END)", -1}, {"(END-NOPE)", -1},  {"(NOPE-END)", -1},
        {"TWICE", 5},         {"start", -1}, {"MISSING", -1},     {"(TWICE-START)", -5},
    };
    // A distance is first minus second, so (END-START) is 40 - 10 = 30 and the reverse is -30. One
    // unknown name makes the whole distance -1.
    for (const Case& c : cases) EXPECT_EQ(labels.Find(c.name), c.address) << c.name;
    labels.RemoveAll();
    EXPECT_EQ(labels.GetCount(), 0);
    EXPECT_EQ(labels.Find("START"), -1);
}

TEST(Labels, ManyLabelsKeepFirstMatch) {
    CLabelCollection labels;
    // Two labels share each name, 50000 apart: L7 has the addresses 7 and 50007. Find must give
    // the earlier one, while GetAt still reaches the later by index.
    for (int i = 0; i < 100000; ++i) labels.Add(new CLabel("L" + std::to_string(i % 50000), i));
    EXPECT_EQ(labels.Find("L49999"), 49999);
    EXPECT_EQ(labels.Find("L7"), 7);
    EXPECT_EQ(labels.GetAt(50007)->m_address, 50007);
}

TEST(MyString, SplitsWithoutEmptyPieces) {
    CMyString runs(",,A,,B,");
    EXPECT_EQ(runs.FirstToken(","), "A");
    EXPECT_EQ(runs.NextToken(), "B");
    EXPECT_EQ(runs.NextToken(), "");

    CMyString blank("A, B");
    EXPECT_EQ(blank.FirstToken(","), "A");
    EXPECT_EQ(blank.NextToken(), " B");

    CMyString changing("a b,c d");
    EXPECT_EQ(changing.FirstToken(" "), "a");
    EXPECT_EQ(changing.NextToken(","), " b");
    EXPECT_EQ(changing.NextToken(" "), ",c");  // the "," left in front is no delimiter any more
    EXPECT_EQ(changing.NextToken(), "d");
    EXPECT_EQ(changing.NextToken(), "");
}

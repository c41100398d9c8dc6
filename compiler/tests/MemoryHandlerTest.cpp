// Placement of variables in the target's areas under the default, -b and -o1 layouts.
#include <gtest/gtest.h>

#include "Fixture.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"

namespace {
struct Place {
    int offset;
    int bit;
};

// Reads where a global was placed. An unknown name yields -99 for both values, which fails the
// comparison instead of dereferencing null.
Place Of(CompilerFixture& f, const char* name) {
    CVariable* v = f.q->GlobalSymbols().Lookup(name);
    if (!v) return {-99, -99};
    return {v->offset, v->bit};
}

// The INT between the BOOLs makes the three layouts differ: it interrupts a run of bits.
const char* kFour = "VAR_GLOBAL a, b : BOOL; c : INT; d : BOOL; END_VAR\n";

// a and b share byte 0. The INT needs an even offset, so c closes that byte and takes 2 to 3, and
// d opens byte 4. That open byte is not yet in globalUsed; globalBit says that one of its bits is
// taken.
TEST(Placement, DefaultPacksBoolsAndClosesBytes) {
    CompilerFixture f;
    f.Parse(kFour);
    f.q->Memory().PlaceVariables();
    EXPECT_EQ("", f.out);
    EXPECT_EQ(0, Of(f, "a").offset);
    EXPECT_EQ(0, Of(f, "a").bit);
    EXPECT_EQ(0, Of(f, "b").offset);
    EXPECT_EQ(1, Of(f, "b").bit);
    EXPECT_EQ(2, Of(f, "c").offset);
    EXPECT_EQ(4, Of(f, "d").offset);
    EXPECT_EQ(0, Of(f, "d").bit);
    EXPECT_EQ(4, f.q->Memory().globalUsed);
    EXPECT_EQ(1, f.q->Memory().globalBit);
}

// Each BOOL takes a whole byte: a 0, b 1, c 2 to 3, d 4, which makes 5 bytes used.
TEST(Placement, CompatibleGivesEveryBoolAByte) {
    CompilerFixture f(ReadText(FixtureTarget()), false, true);
    f.Parse(kFour);
    f.q->Memory().PlaceVariables();
    EXPECT_EQ(0, Of(f, "a").offset);
    EXPECT_EQ(1, Of(f, "b").offset);
    EXPECT_EQ(2, Of(f, "c").offset);
    EXPECT_EQ(4, Of(f, "d").offset);
    EXPECT_EQ(5, f.q->Memory().globalUsed);
}

// The INT goes first to 0 to 1, then a, b and d fill bits 0 to 2 of byte 2 although c separates
// them in the source. Here globalUsed already includes the partly filled byte.
TEST(Placement, PackedGroupsBoolsBehindTheRest) {
    CompilerFixture f(ReadText(FixtureTarget()), true, false);
    f.Parse(kFour);
    f.q->Memory().PlaceVariables();
    EXPECT_EQ(0, Of(f, "c").offset);
    EXPECT_EQ(2, Of(f, "a").offset);
    EXPECT_EQ(0, Of(f, "a").bit);
    EXPECT_EQ(2, Of(f, "b").offset);
    EXPECT_EQ(1, Of(f, "b").bit);
    EXPECT_EQ(2, Of(f, "d").offset);
    EXPECT_EQ(2, Of(f, "d").bit);
    EXPECT_EQ(3, f.q->Memory().globalUsed);
    EXPECT_EQ(3, f.q->Memory().globalBit);
    // -b wins over -o1.
    CompilerFixture both(ReadText(FixtureTarget()), true, true);
    both.Parse(kFour);
    both.q->Memory().PlaceVariables();
    // Packing would have put b into byte 2; offset 1 is the layout with one byte per BOOL.
    EXPECT_EQ(1, Of(both, "b").offset);
}

TEST(Placement, NinthBoolStartsASecondByte) {
    CompilerFixture f;
    f.Parse("VAR_GLOBAL b1, b2, b3, b4, b5, b6, b7, b8, b9 : BOOL; END_VAR\n");
    f.q->Memory().PlaceVariables();
    EXPECT_EQ(0, Of(f, "b8").offset);
    EXPECT_EQ(7, Of(f, "b8").bit);
    EXPECT_EQ(1, Of(f, "b9").offset);
    EXPECT_EQ(0, Of(f, "b9").bit);
}

// Parsing alone fixes these offsets, without a call to PlaceVariables. The area stands above the
// low 16 bits and the byte below. A bit number past 7 carries into the byte: 5.9 is byte 5 + 9 / 8
// = 6, bit 9 % 8 = 1. The 4 of %QW4 counts bytes, not words.
TEST(Placement, DirectAddresses) {
    CompilerFixture f;
    f.Parse("VAR_GLOBAL m AT %MX5.9 : BOOL; i AT %I0.0 : BOOL; w AT %QW4 : INT; END_VAR\n");
    EXPECT_EQ("", f.out);
    EXPECT_EQ(0x030000 + 6, Of(f, "m").offset);
    EXPECT_EQ(1, Of(f, "m").bit);
    EXPECT_EQ(0x010000, Of(f, "i").offset);
    EXPECT_EQ(0x020000 + 4, Of(f, "w").offset);
}

TEST(Placement, ConstantsTakeNoStorageUnlessAsked) {
    const char* source =
        "VAR_GLOBAL CONSTANT k : INT := 5; arr : ARRAY[0..1] OF INT := [1, 2]; END_VAR\n"
        "VAR_GLOBAL x : INT; END_VAR\n";
    CompilerFixture f;
    f.Parse(source);
    f.q->Memory().PlaceVariables();
    // Size -1 marks a constant without storage. The constant array is stored all the same, so it
    // fills 0 to 3 and x follows at 4.
    EXPECT_EQ(-1, f.q->GlobalSymbols().Lookup("k")->size);
    EXPECT_EQ(0, Of(f, "arr").offset);
    EXPECT_EQ(4, Of(f, "x").offset);
    CompilerFixture g(ReadText(FixtureTarget()), false, false, false);
    g.Parse(source);
    g.q->Memory().PlaceVariables();
    // With constant optimisation off k takes 0 to 1, which moves the array and x up by 2.
    EXPECT_EQ(0, Of(g, "k").offset);
    EXPECT_EQ(2, Of(g, "arr").offset);
    EXPECT_EQ(6, Of(g, "x").offset);
}

TEST(Placement, BoolArraysFollowTheBoolAlignment) {
    CompilerFixture f;
    f.Parse("VAR_GLOBAL a : ARRAY[0..9] OF BOOL; END_VAR\n");
    f.q->Memory().PlaceVariables();
    // The alignment counts bits: ten elements of 1 bit need 2 bytes, while at 4 bits each they
    // need 40 bits, or 5 bytes.
    EXPECT_EQ(2, f.q->GlobalSymbols().Lookup("a")->size);
    CompilerFixture g(TargetWith("name=\"BOOL\" size=\"1\" align=\"1\"", "name=\"BOOL\" size=\"1\" align=\"4\""));
    g.Parse("VAR_GLOBAL a : ARRAY[0..9] OF BOOL; END_VAR\n");
    g.q->Memory().PlaceVariables();
    EXPECT_EQ(5, g.q->GlobalSymbols().Lookup("a")->size);
}

TEST(Placement, StructureLayout) {
    CompilerFixture f;
    f.Parse(
        "TYPE REC : STRUCT on : BOOL; ready : BOOL; n : INT; v : DINT; flag : BOOL; END_STRUCT; END_TYPE\n"
        "VAR_GLOBAL pad : BOOL; r : REC; END_VAR\n");
    f.q->Memory().PlaceVariables();
    auto* t = dynamic_cast<CTypeStruct*>(f.q->Types().FindNoCase("REC"));
    ASSERT_NE(nullptr, t);
    std::vector<int> offsets;
    for (CMember* m : t->members) offsets.push_back(m->offset);
    // on and ready share byte 0, n is aligned to 2, v to 4, and flag opens byte 8.
    EXPECT_EQ((std::vector<int>{0, 0, 2, 4, 8}), offsets);
    EXPECT_EQ(1, t->GetBitOffset(t->members[1]));
    // The byte begun by flag counts in full, as 65 bits would divide to 8.
    EXPECT_EQ(9, t->sizeBits / 8);  // no padding behind the last member
    EXPECT_EQ(4, t->align);
    // The structure takes the alignment of its DINT, so r skips from behind pad in byte 0 to 4.
    EXPECT_EQ(4, Of(f, "r").offset);
}

TEST(Placement, GlobalOverflowIsReportedWithItsExcessByEveryLaterPlacement) {
    CompilerFixture f;
    f.Parse("VAR_GLOBAL big : ARRAY[0..259] OF BYTE; END_VAR\n");
    f.q->Memory().PlaceVariables();
    f.q->Memory().PlaceVariables();
    // 260 bytes with an excess of 4 mean that the fixture target has 256 bytes for globals.
    EXPECT_EQ("t.st error: global out of memory ,4 bytes\nt.st error: global out of memory ,4 bytes\n", f.out);
}

TEST(Placement, LocalsStartAtZeroForEveryUnit) {
    CompilerFixture f;
    f.Parse(
        "PROGRAM MAIN VAR a : DINT; b : BOOL; END_VAR a := 1; END_PROGRAM\n"
        "PROGRAM AUX VAR c : INT; END_VAR c := 1; END_PROGRAM\n");
    EXPECT_EQ("", f.out);
    // Each body was placed at its start; the last unit's frame holds c and its init flag.
    EXPECT_EQ(4, f.q->Memory().localUsed);
}
}  // namespace

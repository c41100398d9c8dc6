// The type table read from a target, initial values and their texts, array shapes.
#include <gtest/gtest.h>

#include "Fixture.h"
#include "compiler/ArrayIndex.h"
#include "compiler/DataType.h"
#include "compiler/InitValue.h"
#include "compiler/Node.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"

namespace {
// Puts both arguments into the XML as they are: `iec` as attribute text of the IEC element,
// `datatypes` as child elements of DATAFORMAT. Nothing is escaped, so each must already be
// well-formed at its place; an empty string leaves that part of the target unset.
std::string Target(const std::string& iec, const std::string& datatypes) {
    return "<COMPILER><TARGET><IEC " + iec + "/><COMPILER><DATAFORMAT>" + datatypes +
           "</DATAFORMAT></COMPILER><VM/></TARGET></COMPILER>";
}

// INT counts as allowed because its letters occur inside "DINT". SINT, UINT, LREAL and LINT occur
// nowhere in "DINT REAL", so they stay refused although they resemble the listed names.
TEST(DataTypes, AllowanceIsASubstringSearch) {
    CompilerFixture f(Target("AllowedDataTypes=\"DINT REAL\"", ""));
    CDataType& t = f.q->Types();
    for (const char* name : {"INT", "DINT", "REAL"}) EXPECT_TRUE(t.Find(name)->allowed) << name;
    for (const char* name : {"SINT", "UINT", "LREAL", "LINT", "TIME", "BOOL"})
        EXPECT_FALSE(t.Find(name)->allowed) << name;
    // The string type is usable although the list does not name it, while the pointer type exists
    // only if the target names one.
    EXPECT_TRUE(t.StringType()->allowed);
    EXPECT_EQ(nullptr, t.PointerType());
    EXPECT_EQ(361u, f.q->Casts().Count());
    // Conversions exist even for types the target refuses: LINT and LREAL are not allowed here,
    // yet their casts are found. The lookup is case-sensitive, as the lower-case name shows.
    EXPECT_NE(nullptr, f.q->Casts().Find("REAL_TO_LINT"));
    EXPECT_NE(nullptr, f.q->Casts().Find("LREAL_TO_DATE"));
    EXPECT_EQ(nullptr, f.q->Casts().Find("int_to_real"));
}

// The BYTE entry gives neither size nor alignment and so takes the 1 and 1 of the BOOL entry
// before it. The order of the entries therefore matters.
TEST(DataTypes, DatatypeEntriesRepeatThePreviousValues) {
    CompilerFixture f(Target("AllowedDataTypes=\"BOOL BYTE UDINT\" PointerType=\"UDINT\"",
                             "<DATATYPE name=\"BOOL\" size=\"1\" align=\"1\"/><DATATYPE name=\"BYTE\"/>"
                             "<DATATYPE name=\"UDINT\" size=\"32\" align=\"2\"/>"));
    CDataType& t = f.q->Types();
    EXPECT_EQ(1, t.Find("BYTE")->sizeBits);
    EXPECT_EQ(1, t.Find("BYTE")->align);
    EXPECT_EQ(2, t.StringType()->align);
    EXPECT_EQ(t.Find("UDINT"), t.PointerType());
    // LINT has no entry, and the 32 bits of the last entry do not carry over to it.
    EXPECT_EQ(8, t.Find("LINT")->sizeBits);
}

// MyInt2 reaches INT through MyInt, so the type questions are answered by the end of the chain and
// not by the first step.
TEST(Types, AliasesAnswerForTheirRoot) {
    CompilerFixture f;
    f.Parse("TYPE MyInt : INT; MyInt2 : MyInt; Bool : INT; END_TYPE\n");
    CType* a = f.q->Types().FindNoCase("myint2");
    ASSERT_NE(nullptr, a);
    EXPECT_TRUE(a->IsSignedInteger() && a->IsNumeric() && a->IsInteger());
    EXPECT_FALSE(a->IsNotDerived());
    EXPECT_EQ(f.q->Types().Find("INT"), a->GetRootType());
    // The declared alias is found under this name, not the built-in BOOL, and its root is INT.
    EXPECT_FALSE(f.q->Types().FindNoCase("bool")->IsBool());
    CTypeAny any("ANY_NUM");
    CTypeAny reals("ANY_REAL");
    reals.AddType(f.q->Types().Find("REAL"));
    reals.AddType(f.q->Types().Find("LREAL"));
    any.AddType(f.q->Types().Find("INT"));
    any.AddType(&reals);
    // A group nested in a group counts by its leaves: INT is one, `reals` adds two. Index 1
    // therefore passes INT and lands on REAL, and index 3 is one past the end.
    EXPECT_EQ(3, any.CountLeafTypes());
    EXPECT_EQ(f.q->Types().Find("REAL"), any.GetLeafType(1));
    EXPECT_EQ(nullptr, any.GetLeafType(3));
}

// The bounds are not part of the type: 1..10 and 0..99 give the same type object, and only the
// number of dimensions tells `c` apart.
TEST(Types, ArrayTypesAreSharedByElementAndDimensionCount) {
    CompilerFixture f;
    f.Parse("VAR_GLOBAL a : ARRAY[1..10] OF INT; b : ARRAY[0..99] OF INT; c : ARRAY[1..2, 1..2] OF INT; END_VAR\n");
    CVariable* a = f.q->GlobalSymbols().Lookup("a");
    CVariable* b = f.q->GlobalSymbols().Lookup("b");
    CVariable* c = f.q->GlobalSymbols().Lookup("c");
    EXPECT_EQ("INT[]", a->type->name);
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ("INT[2dim]", c->type->name);
    // The initial text counts elements over all dimensions: 2 x 2 = 4.
    EXPECT_EQ("[(4)0]", c->GetInitText());
}

// Consecutive BOOLs fill a byte bit by bit. members[0] is `n`, so members[3] is b2 at bit 2; b0 to
// b7 fill the first byte, b8 opens the next one, and b9, members[10], gets bit 1.
TEST(Types, BoolMembersShareBytes) {
    CompilerFixture f;
    std::string members = "n : INT;";
    for (int i = 0; i < 10; ++i) members += " b" + std::to_string(i) + " : BOOL;";
    f.Parse("TYPE REC : STRUCT " + members + " END_STRUCT; END_TYPE\n");
    auto* s = dynamic_cast<CTypeStruct*>(f.q->Types().FindNoCase("rec"));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, s->GetBitOffset(s->members[0]));
    EXPECT_EQ(2, s->GetBitOffset(s->members[3]));
    EXPECT_EQ(1, s->GetBitOffset(s->members[10]));
    EXPECT_EQ("(n:=NULL,b0:=NULL,b1:=NULL,b2:=NULL,b3:=NULL,b4:=NULL,b5:=NULL,b6:=NULL,b7:=NULL,b8:=NULL,b9:=NULL)",
              s->GetInitText());
}

TEST(InitValues, Texts) {
    CInitValue zero(int64_t(0));
    EXPECT_EQ("0", zero.ToText());
    // The same zero gives an empty text here, so this form can leave a zero initial value out.
    EXPECT_EQ("", zero.ToTextEx(false));
    EXPECT_EQ("1", CInitValue(true).ToText());
    // A FALSE is not treated as zero, unlike the integer-free case of 0.0 below.
    EXPECT_FALSE(CInitValue(false).IsZero());
    EXPECT_TRUE(CInitValue(0.0).IsZero());
    CInitArray a;
    a.AddEntry(new CInitValue(int64_t(1)), 1);
    a.AddEntry(new CInitValue(int64_t(2)), 3);
    // The second argument of AddEntry is a repeat count. One 1 and three 2s make four elements:
    // index 3 still falls into the repeated entry, index 4 is past the end and gives null.
    EXPECT_EQ("[1,3(2)]", a.ToText());
    EXPECT_EQ(2, a.GetElementAt(3)->GetInt64());
    EXPECT_EQ(nullptr, a.GetElementAt(4));
    CInitArray twelve;
    for (int i = 0; i < 12; ++i) twelve.AddEntry(new CInitValue(int64_t(i)), 1);
    // The text stops after ten entries without a mark, so it cannot be used to rebuild a longer
    // array.
    EXPECT_EQ("[0,1,2,3,4,5,6,7,8,9]", twelve.ToText());
    std::unique_ptr<CInitValue> copy(a.Clone());
    EXPECT_EQ("[1,3(2)]", copy->ToText());
    CErrorHandler errors;
    std::string out;
    errors.SetCapture(&out);
    CInitStruct s(2);
    SourceLocation at;
    at.first_line = 3;
    at.first_column = 4;
    at.file = "x.st";
    s.SetMember("A", new CInitValue(int64_t(1)), at, errors);
    // Member names match without regard to case, so this hits the member set as "A". The later
    // value and spelling replace the earlier ones, and the repetition is only a warning.
    s.SetMember("a", new CInitValue(int64_t(2)), at, errors);
    EXPECT_EQ("(a:=2)", s.ToText());
    EXPECT_EQ("x.st(3,4) : warning, element a already initialized\n", out);
}

TEST(ArrayShapes, CountsAndOffsets) {
    CIndex reversed;
    // Bounds given in the wrong order are swapped, so the count is 5 - 1 + 1 = 5.
    reversed.SetRange(5, 1);
    EXPECT_EQ(1, reversed.lower);
    EXPECT_EQ(5, reversed.GetCount());
    CArrayIndex two;
    CIndex i13, i04;
    i13.SetRange(1, 3);
    i04.SetRange(0, 4);
    two.dims = {i13, i04};
    EXPECT_EQ(15, two.GetElementCount());
    CArrayOfArrayIndex levels;
    levels.Add(two.Clone());
    levels.Add(two.Clone());
    // Levels multiply, 15 x 15 = 225, and no level at all gives the neutral factor 1.
    EXPECT_EQ(225, levels.TotalElementCount());
    EXPECT_EQ(1, CArrayOfArrayIndex().TotalElementCount());
    CompilerFixture f;
    f.Parse("VAR_GLOBAL a : ARRAY[1..3, 0..4] OF INT; x : INT := 0; END_VAR\n");
    CNode list(quillet::EXP_LIST, SourceLocation());
    list.AddChild(f.q->NewIntegerLiteral(2, SourceLocation()));
    list.AddChild(f.q->NewIntegerLiteral(3, SourceLocation()));
    // The last index runs fastest and each index counts from its lower bound: (2 - 1) * 5 + (3 -
    // 0) = 8.
    EXPECT_EQ(8, f.q->ConstantElementOffset(&list, &two));
    for (CNode* c : list.children) delete c;
    // The list must not keep pointers to the deleted literals when it goes out of scope.
    list.children.clear();
    EXPECT_TRUE(CQuillet::SameArrayIndex(&two, &two));
    EXPECT_FALSE(CQuillet::SameArrayIndex(&two, nullptr));
}
}  // namespace

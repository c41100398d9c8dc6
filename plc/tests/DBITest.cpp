/*
 * Drives the CDBI variable lookup through Google Test and compares what it writes to a watch grid
 * with exact expected text. A test loads a DBI fixture or builds the XML in memory, then passes a
 * typed name to AddVariable with a recording grid in place of a real one. The lookup resolves the
 * name, sets the requested row and inserts rows below it for elements or members, and the recorder
 * turns those calls into strings in call order. Both the return code and the list of strings are
 * checked, so a change in row order, nesting, offset or wording shows up as a failure. A
 * successful load has to come before lookups, as the first test shows by querying after a failed
 * one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/StrPrintf.h"
#include "plc/DBI.h"

namespace {

// Gives the row's placement as segment:offset, then k for kind, c for value class, s for size, b
// for bit and last the stride text. In the expected rows k1 marks the row that was asked for and
// k0 the rows inserted under it, while c0 with s0 marks a header that has no value of its own.
// b255 appears where no bit applies. The space before the stride is written even when the stride
// is empty, which is why many expected strings end in a blank.
std::string Render(const CVarRowData& r) {
    return strprintf("%u:%u k%uc%u s%u b%u %s", unsigned(r.segment), r.offset, unsigned(r.kind), unsigned(r.valueClass),
                     r.size, unsigned(r.bit), r.strideText.c_str());
}

// The grid as a list of what was written to it, one text per operation.
class RecordingRows : public IWatchRows {
public:
    // An S entry holds the row number, name, type, an optional ro mark, the record and the quality
    // text directly behind it. Expected S strings end right after the stride, so they also require
    // an empty quality.
    void SetRow(int row, const std::string& name, const std::string& type, bool readOnly, const CVarRowData& record,
                const std::string& quality) override {
        ops.push_back(strprintf("S%d %s:%s%s %s%s", row, name.c_str(), type.c_str(), readOnly ? " ro" : "",
                                Render(record).c_str(), quality.c_str()));
        records.push_back(record);
    }
    void InsertRow(const std::string& name, const std::string& type, bool readOnly, const CVarRowData& record,
                   int position, int level, bool expanded, int) override {
        ops.push_back(strprintf("I%d L%d %s:%s%s %s%s", position, level, name.c_str(), type.c_str(),
                                readOnly ? " ro" : "", Render(record).c_str(), expanded ? " +" : ""));
        records.push_back(record);
    }
    void SetRowError(int row, const std::string& name, const std::string& text) override {
        ops.push_back(strprintf("E%d %s %s", row, name.c_str(), text.c_str()));
    }
    void Redraw() override { ++redraws; }
    std::vector<std::string> ops;
    // Keeps the full records because the text leaves out fields such as displayFormat. Error rows
    // carry no record, so indexes here match those in ops only while no error was written.
    std::vector<CVarRowData> records;
    int redraws = 0;
};

// TEST_DATA_DIR has to be defined as a string literal by the build.
std::string Fixture(const char* name) { return std::string(TEST_DATA_DIR) + "/" + name; }

// One lookup: the name as a user would type it, the expected return code and the complete expected
// list of grid operations in order.
struct Case {
    const char* typed;
    int result;
    std::vector<std::string> ops;
};

// Uses a fresh recorder for each case, so rows from one lookup can't leak into the next, while the
// loaded dbi is shared. The name goes to row 0, hence S0 or E0 first and inserts from position 1.
// EXPECT rather than ASSERT lets the remaining cases run, and the typed name in the message tells
// which one failed.
void Check(CDBI& dbi, const Case& c) {
    RecordingRows rows;
    EXPECT_EQ(dbi.AddVariable(c.typed, 0, &rows), c.result) << c.typed;
    EXPECT_EQ(rows.ops, c.ops) << c.typed;
}

}  // namespace

TEST(CDBI, LoadReadsTheProgramIdentity) {
    CDBI dbi;
    ASSERT_EQ(dbi.Load(Fixture("segment.dbi").c_str()), S_OK);
    EXPECT_TRUE(dbi.IsLoaded());
    EXPECT_EQ(dbi.ProgramName(), "pump");
    EXPECT_EQ(dbi.ProgramVersion(), 7u);
    EXPECT_EQ(dbi.VersionText(), "7");
    EXPECT_EQ(dbi.FileTime(), 123456u);
    EXPECT_EQ(dbi.Signature(), 4660u);
    EXPECT_FALSE(dbi.AddressFormat());

    // Loads over the same object, so the version text and signature of the first file must not
    // survive into the second.
    ASSERT_EQ(dbi.Load(Fixture("address.dbi").c_str()), S_OK);
    EXPECT_TRUE(dbi.AddressFormat());
    EXPECT_EQ(dbi.VersionText(), "");
    EXPECT_EQ(dbi.Signature(), 0xFFFFFFFFu);

    // A failed load drops the previously loaded program as well: the object ends up unloaded with
    // an empty path.
    EXPECT_EQ(dbi.Load(Fixture("missing.dbi").c_str()), E_FAIL);
    EXPECT_FALSE(dbi.IsLoaded());
    EXPECT_EQ(dbi.FilePath(), "");
    RecordingRows rows;
    EXPECT_EQ(dbi.AddVariable("x", 3, &rows), -2);
    EXPECT_EQ(rows.ops, std::vector<std::string>{"E3 x Error -1: missing teskbi/dbi file"});
    // An empty name returns -1 without touching the grid, so the count stays at the one error row
    // from the lookup before.
    EXPECT_EQ(dbi.AddVariable("", 3, &rows), -1);
    EXPECT_EQ(rows.ops.size(), 1u);

    ASSERT_EQ(dbi.Load(Fixture("noglobal.dbi").c_str()), S_OK);
    // The return code is -2 here too, as with no file loaded. The number inside the row text, -2
    // instead of -1, is what tells the two situations apart.
    EXPECT_EQ(dbi.AddVariable("x", 0, &rows), -2);
    EXPECT_EQ(rows.ops.back(), "E0 x Error -2:variable not found,wrong teskbi/dbi file");
}

// Type names are matched with regard to case, so INT gives 2 and int gives 0. Names that aren't
// sized elementary types, an empty name and a null pointer give 0 as well.
TEST(CDBI, TypeSizes) {
    const std::pair<const char*, int> cases[] = {
        {"INT", 2},   {"DINT", 4},  {"UINT", 2}, {"UDINT", 4},  {"DWORD", 4}, {"WORD", 2}, {"BYTE", 1},
        {"SINT", 1},  {"USINT", 1}, {"BOOL", 1}, {"REAL", 4},   {"LREAL", 8}, {"LINT", 8}, {"ULINT", 8},
        {"LWORD", 8}, {"int", 0},   {"TIME", 0}, {"STRING", 0}, {"REC", 0},   {"", 0},
    };
    for (auto [type, size] : cases) EXPECT_EQ(CDBI::TypeSize(type), size) << type;
    EXPECT_EQ(CDBI::TypeSize(nullptr), 0);
}

TEST(CDBI, ElementaryVariablesMembersAndIndexes) {
    CDBI dbi;
    ASSERT_EQ(dbi.Load(Fixture("segment.dbi").c_str()), S_OK);
    // Offsets add up from the base: recs[2].v[1] is 334 because recs[1] starts at 312, the next
    // element is 12 bytes on at 324, v lies 8 into it and its second INT 2 further. Indexes count
    // from the declared lower bound, so Neg[-2] sits at the array's start, 500. Flags is packed
    // eight to a byte from byte 30, so element 9 is byte 31, bit 1. Variable names match without
    // regard to case and keep the typed spelling, blanks are dropped, and an index or member after
    // an elementary value is ignored, as in MyVar[1] and s.a.b.
    const Case cases[] = {
        {"MyVar", 0, {"S0 MyVar:INT 1:2 k1c1 s2 b255 "}},
        {"myvar", 0, {"S0 myvar:INT 1:2 k1c1 s2 b255 "}},
        {"   M y V a r  ", 0, {"S0 MyVar:INT 1:2 k1c1 s2 b255 "}},
        {"MyVar[1]", 0, {"S0 MyVar:INT 1:2 k1c1 s2 b255 "}},
        {"K", 0, {"S0 K:DINT ro 1:400 k1c1 s4 b255 "}},
        {"r", 0, {"S0 r:REAL 1:404 k1c1 s4 b255 "}},
        {"lr", 0, {"S0 lr:LREAL 1:408 k1c1 s8 b255 "}},
        {"NoSegment", 0, {"S0 NoSegment:INT 65535:490 k1c1 s2 b255 "}},
        {"s.X", 0, {"S0 s.X:DINT 1:204 k1c1 s4 b255 "}},
        {"s.a.b", 0, {"S0 s.a:INT 1:200 k1c1 s2 b255 "}},
        {"s.v[1]", 0, {"S0 s.v[1]:INT 1:210 k1c1 s2 b255 "}},
        {"Flags[9]", 0, {"S0 Flags[9]:BOOL 1:31 k1c1 s1 b1 "}},
        {"Big[6]", 0, {"S0 Big[6]:BOOL 1:511 k1c1 s1 b1 "}},
        {"M[1,2]", 0, {"S0 M[1,2]:INT 1:52 k1c1 s2 b255 "}},
        {"M[1][2]", 0, {"S0 M[1][2]:INT 1:52 k1c1 s2 b255 "}},
        {"AA[1][2]", 0, {"S0 AA[1][2]:INT 1:132 k1c1 s2 b255 "}},
        {"Neg[-2]", 0, {"S0 Neg[-2]:INT 1:500 k1c1 s2 b255 "}},
        {"recs[1].X", 0, {"S0 recs[1].X:DINT 1:316 k1c1 s4 b255 "}},
        {"recs[2].v[1]", 0, {"S0 recs[2].v[1]:INT 1:334 k1c1 s2 b255 "}},
    };
    for (const Case& c : cases) Check(dbi, c);
}

TEST(CDBI, ArraysShowAHeaderAndTheirElements) {
    CDBI dbi;
    ASSERT_EQ(dbi.Load(Fixture("segment.dbi").c_str()), S_OK);
    // Without a range, or with empty brackets, a ten-element array shows its first five elements.
    // A given range is cut at the declared upper bound, so [7..20] becomes [7..9], but the lower
    // end is kept: [12] yields the header [12..9] at 4 + 12 * 2 = 28 and no elements. The header's
    // offset is that of the first element shown, and its name carries a range only when part of
    // the array is listed, which is why Neg with its five elements has none. In M, a row takes 8
    // bytes, so M[1,2] is 48 + 2 * 2 = 52.
    const Case cases[] = {
        {"MyArr",
         0,
         {"S0 MyArr, [0..4]:INT[0..9] 1:4 k1c0 s0 b255 [2]", "I1 L2 [0]:INT 1:4 k0c1 s2 b255 ",
          "I2 L2 [1]:INT 1:6 k0c1 s2 b255 ", "I3 L2 [2]:INT 1:8 k0c1 s2 b255 ", "I4 L2 [3]:INT 1:10 k0c1 s2 b255 ",
          "I5 L2 [4]:INT 1:12 k0c1 s2 b255 "}},
        {"MyArr, [7..20]",
         0,
         {"S0 MyArr, [7..9]:INT[0..9] 1:18 k1c0 s0 b255 [2]", "I1 L2 [7]:INT 1:18 k0c1 s2 b255 ",
          "I2 L2 [8]:INT 1:20 k0c1 s2 b255 ", "I3 L2 [9]:INT 1:22 k0c1 s2 b255 "}},
        {"MyArr[2..3]",
         0,
         {"S0 MyArr, [2..3]:INT[0..9] 1:8 k1c0 s0 b255 [2]", "I1 L2 [2]:INT 1:8 k0c1 s2 b255 ",
          "I2 L2 [3]:INT 1:10 k0c1 s2 b255 "}},
        {"MyArr, [2..3]",
         0,
         {"S0 MyArr, [2..3]:INT[0..9] 1:8 k1c0 s0 b255 [2]", "I1 L2 [2]:INT 1:8 k0c1 s2 b255 ",
          "I2 L2 [3]:INT 1:10 k0c1 s2 b255 "}},
        {"MyArr, [3]", 0, {"S0 MyArr, [3]:INT[0..9] 1:10 k1c0 s0 b255 [2]", "I1 L2 [3]:INT 1:10 k0c1 s2 b255 "}},
        {"MyArr, [12]", 0, {"S0 MyArr, [12..9]:INT[0..9] 1:28 k1c0 s0 b255 [2]"}},
        {"MyArr, []",
         0,
         {"S0 MyArr, [0..4]:INT[0..9] 1:4 k1c0 s0 b255 [2]", "I1 L2 [0]:INT 1:4 k0c1 s2 b255 ",
          "I2 L2 [1]:INT 1:6 k0c1 s2 b255 ", "I3 L2 [2]:INT 1:8 k0c1 s2 b255 ", "I4 L2 [3]:INT 1:10 k0c1 s2 b255 ",
          "I5 L2 [4]:INT 1:12 k0c1 s2 b255 "}},
        {"Neg",
         0,
         {"S0 Neg:INT[-2..2] 1:500 k1c0 s0 b255 [2]", "I1 L2 [-2]:INT 1:500 k0c1 s2 b255 ",
          "I2 L2 [-1]:INT 1:502 k0c1 s2 b255 ", "I3 L2 [0]:INT 1:504 k0c1 s2 b255 ",
          "I4 L2 [1]:INT 1:506 k0c1 s2 b255 ", "I5 L2 [2]:INT 1:508 k0c1 s2 b255 "}},
        {"M[1,2..3]",
         0,
         {"S0 M[1], [2..3]:INT[0..3] 1:52 k1c0 s0 b255 [2]", "I1 L2 [2]:INT 1:52 k0c1 s2 b255 ",
          "I2 L2 [3]:INT 1:54 k0c1 s2 b255 "}},
        {"M[1][2..3]",
         0,
         {"S0 M[1], [2..3]:INT[0..3] 1:52 k1c0 s0 b255 [2]", "I1 L2 [2]:INT 1:52 k0c1 s2 b255 ",
          "I2 L2 [3]:INT 1:54 k0c1 s2 b255 "}},
        {"M[9]",
         0,
         {"S0 M[9]:INT[0..3] 1:112 k1c0 s0 b255 [2]", "I1 L2 [0]:INT 1:112 k0c1 s2 b255 ",
          "I2 L2 [1]:INT 1:114 k0c1 s2 b255 ", "I3 L2 [2]:INT 1:116 k0c1 s2 b255 ",
          "I4 L2 [3]:INT 1:118 k0c1 s2 b255 "}},
        {"Flags, [14..15]",
         0,
         {"S0 Flags, [14..15]:BOOL[0..15] 1:31 k1c0 s0 b6 [1]", "I1 L2 [14]:BOOL 1:31 k0c1 s1 b6 ",
          "I2 L2 [15]:BOOL 1:31 k0c1 s1 b7 "}},
        {"recs[1]",
         0,
         {"S0 recs[1]:REC 1:312 k1c0 s0 b255 ", "I1 L2 a:INT 1:312 k0c1 s2 b255 ", "I2 L2 X:DINT 1:316 k0c1 s4 b255 ",
          "I3 L2 v:INT[0..1] 1:320 k0c0 s0 b255 [2] +", "I4 L3 [0]:INT 1:320 k0c1 s2 b255 ",
          "I5 L3 [1]:INT 1:322 k0c1 s2 b255 "}},
    };
    for (const Case& c : cases) Check(dbi, c);

    // An array of arrays: each element is the header of its own elements, one level deeper.
    RecordingRows rows;
    // Starts at row 4, so entry n of ops lands at position n + 4. Five outer elements with a
    // header and four INTs each give 5 * 5 rows under the top header. The strides [8][2] place the
    // last one at 120 + 4 * 8 + 3 * 2 = 158.
    ASSERT_EQ(dbi.AddVariable("AA", 4, &rows), 0);
    ASSERT_EQ(rows.ops.size(), 1u + 5u * 5u);
    EXPECT_EQ(rows.ops[0], "S4 AA, [0..4]:INT[0..9][0..3] 1:120 k1c0 s0 b255 [8][2]");
    EXPECT_EQ(rows.ops[1], "I5 L2 [0]:INT[0..3] 1:120 k0c0 s0 b255 [2] +");
    EXPECT_EQ(rows.ops[2], "I6 L3 [0]:INT 1:120 k0c1 s2 b255 ");
    EXPECT_EQ(rows.ops[5], "I9 L3 [3]:INT 1:126 k0c1 s2 b255 ");
    EXPECT_EQ(rows.ops[6], "I10 L2 [1]:INT[0..3] 1:128 k0c0 s0 b255 [2] +");
    EXPECT_EQ(rows.ops[25], "I29 L3 [3]:INT 1:158 k0c1 s2 b255 ");
}

TEST(CDBI, StructuresAndFunctionBlocksExpandTheirMembers) {
    CDBI dbi;
    ASSERT_EQ(dbi.Load(Fixture("segment.dbi").c_str()), S_OK);
    // Members of a structure are placed at the instance's offset plus their own, and a nested
    // array comes expanded with its elements at level 3. In the function block, IN and Q share
    // byte 16 as bits 0 and 1, while IO is marked with <> and gets no value or size.
    const Case cases[] = {
        {"s",
         0,
         {"S0 s:REC 1:200 k1c0 s0 b255 ", "I1 L2 a:INT 1:200 k0c1 s2 b255 ", "I2 L2 X:DINT 1:204 k0c1 s4 b255 ",
          "I3 L2 v:INT[0..1] 1:208 k0c0 s0 b255 [2] +", "I4 L3 [0]:INT 1:208 k0c1 s2 b255 ",
          "I5 L3 [1]:INT 1:210 k0c1 s2 b255 "}},
        {"fb",
         0,
         {"S0 fb:FBT 2:16 k1c0 s0 b255 ", "I1 L2 IN:BOOL 2:16 k0c1 s1 b0 ", "I2 L2 IO:INT <> 2:18 k0c0 s0 b255 ",
          "I3 L2 Q:BOOL 2:16 k0c1 s1 b1 "}},
    };
    for (const Case& c : cases) Check(dbi, c);
}

TEST(CDBI, EveryResolutionErrorHasItsRowAndCode) {
    CDBI dbi;
    ASSERT_EQ(dbi.Load(Fixture("segment.dbi").c_str()), S_OK);
    // The returned code and the number in the row text are separate series, and both are checked.
    // A name that can't be resolved replaces the requested row with an error. A fault met while
    // expanding comes later, so the header and the rows already inserted stay and the error
    // follows them; Holder returns -16 with just its header. Member names, unlike variable names,
    // are matched with regard to case: s.X resolves but s.x doesn't.
    const Case cases[] = {
        {"nosuch", -3, {"E0 nosuch Error -7:variable not found"}},
        {"s.x", -3, {"E0 s.x Error -7:variable not found"}},
        {"recs[0].nope", -3, {"E0 recs[0].nope Error -7:variable not found"}},
        {"NoType", -4, {"E0 NoType Error -8:missing datatype"}},
        {"MyArr.x", -5, {"E0 MyArr.x Error -9:variable not found"}},
        {"NoRange", -7, {"E0 NoRange Error -10:wrong datatype"}},
        {"MyArr[x]", -10, {"E0 MyArr[x] Error -11:syntax error,wrong index"}},
        {"MyArr[1]x", -10, {"E0 MyArr[1]x Error -11:syntax error,wrong index"}},
        {"MyArr[10]", -8, {"E0 MyArr[10] Error -12:index out of range"}},
        {"Neg[-3]", -8, {"E0 Neg[-3] Error -12:index out of range"}},
        {"MyArr, [5..2]", -21, {"E0 MyArr,[5..2] Error -13:wrong index range"}},
        {"s[1]", -6, {"E0 s[1] Error -14:variable not found or syntax error"}},
        {"MyArr[1][2]", -6, {"E0 MyArr[1][2] Error -14:variable not found or syntax error"}},
        {"Orphan.x", -20, {"E0 Orphan.x Error -15:missing struct definition"}},
        {"BadInner",
         -13,
         {"S0 BadInner:INT[0..1][5] 1:430 k1c0 s0 b255 [2][2]", "E1 INT[5] Error -16:wrong array definition"}},
        {"Orphan", -14, {"S0 Orphan:NOTDEFINED 1:450 k1c0 s0 b255 ", "E1 NOTDEFINED Error -17:structure not found"}},
        {"Holder", -16, {"S0 Holder:HOLDER 1:480 k1c0 s0 b255 "}},
        // A type that contains itself, directly or through an array of another type.
        {"Loop",
         -15,
         {"S0 Loop:SELF 1:460 k1c0 s0 b255 ", "I1 L2 me:SELF 1:460 k0c0 s0 b255 ",
          "E2 SELF Error -18:recursive structure definition"}},
        {"Ring",
         -15,
         {"S0 Ring:RING_A 1:470 k1c0 s0 b255 ", "I1 L2 b:RING_B[0..1] 1:470 k0c0 s0 b255 [4] +",
          "I2 L3 [0]:RING_B 1:470 k0c0 s0 b255 ", "I3 L4 a:RING_A 1:470 k0c0 s0 b255 ",
          "E4 RING_A Error -18:recursive structure definition"}},
    };
    for (const Case& c : cases) Check(dbi, c);
}

// A crafted file's types with more dimensions than any program declares, or texts longer than any
// row shows, are refused at once; a type at the cap is still shown.
TEST(CDBI, OversizedArrayTypesAndNamesAreRefused) {
    auto dims = [](int n, const char* one) {
        std::string text;
        for (int i = 0; i < n; ++i) text += one;
        return text;
    };
    // One dimension past the cap and one byte past the text limit, so the tests sit right at the
    // boundary and follow the constants if they change.
    const int over = CDBI::kMaxDimensions + 1;
    const std::string longName(CDBI::kMaxRowTextBytes + 1, 'n');
    // Deep writes its dimensions as separate brackets and Listed as one comma list, 1 + (over - 1)
    // of them, so both spellings have to be counted. Huge goes far beyond the cap, and Holds and
    // Named hide the excess inside a member's type or name. One-element dimensions keep AtCap down
    // to a single row per level.
    const std::string text =
        "<DBI><INFO><PROGRAM name=\"p\" version=\"1\"/></INFO><GLOBAL>"
        "<VARIABLE name=\"AtCap\" datatype=\"INT" +
        dims(CDBI::kMaxDimensions, "[0..0]") + "\" segment=\"1\" offset=\"0\" displacement=\"" +
        dims(CDBI::kMaxDimensions, "[2]") +
        "\"/>"
        "<VARIABLE name=\"Deep\" datatype=\"INT" +
        dims(over, "[0..0]") + "\" segment=\"1\" offset=\"0\" displacement=\"" + dims(over, "[2]") +
        "\"/>"
        "<VARIABLE name=\"Listed\" datatype=\"INT[0..0" +
        dims(over - 1, ",0..0") +
        "]\" segment=\"1\" offset=\"0\"/>"
        "<VARIABLE name=\"Huge\" datatype=\"INT" +
        dims(40000, "[0..0]") +
        "\" segment=\"1\" offset=\"0\"/>"
        "<VARIABLE name=\"Holds\" datatype=\"CARRIER\" segment=\"1\" offset=\"0\"/>"
        "<VARIABLE name=\"Named\" datatype=\"LONGNAME\" segment=\"1\" offset=\"0\"/>"
        "</GLOBAL><DATATYPE>"
        "<TYPE name=\"CARRIER\"><MEMBER name=\"m\" datatype=\"INT" +
        dims(over, "[0..0]") +
        "\" offset=\"0\"/></TYPE>"
        "<TYPE name=\"LONGNAME\"><MEMBER name=\"" +
        longName +
        "\" datatype=\"INT\" offset=\"0\"/></TYPE>"
        "</DATATYPE></DBI>";
    CDBI dbi;
    // Loading accepts these types; the refusal comes when a variable is looked up.
    ASSERT_EQ(dbi.LoadText(text), S_OK);
    const std::string refused = "Error -20:array type or name too large";
    struct Refusal {
        const char* typed;
        std::string row;
    };
    // A variable's own type is refused in the requested row under the variable's name. When a
    // member is at fault, the error lands one row lower and names the structure type instead.
    for (const Refusal& c : {Refusal{"Deep", "E0 Deep " + refused}, Refusal{"Listed", "E0 Listed " + refused},
                             Refusal{"Huge", "E0 Huge " + refused}, Refusal{"Holds", "E1 CARRIER " + refused},
                             Refusal{"Named", "E1 LONGNAME " + refused}}) {
        RecordingRows rows;
        EXPECT_EQ(dbi.AddVariable(c.typed, 0, &rows), -22) << c.typed;
        // Stops the test before back() would be called on an empty vector, which is undefined
        // behaviour.
        ASSERT_FALSE(rows.ops.empty()) << c.typed;
        EXPECT_EQ(rows.ops.back(), c.row);
    }
    RecordingRows rows;
    EXPECT_EQ(dbi.AddVariable("AtCap", 0, &rows), 0);
    EXPECT_EQ(rows.ops.size(), size_t(CDBI::kMaxDimensions + 1)) << "the header and one row a level";
    RecordingRows again;
    // Re-expansion receives its type text from the caller instead of looking it up, so the cap has
    // to hold on this path too.
    EXPECT_EQ(dbi.ReexpandArray("Deep", "INT" + dims(over, "[0..0]"), 0, 0, 0, 0, 1, &again, nullptr, 0), -22);
}

TEST(CDBI, AddressFormatPlacesBySizeCodeOrArea) {
    CDBI dbi;
    ASSERT_EQ(dbi.Load(Fixture("address.dbi").c_str()), S_OK);
    // Rows in segment 0 carry a code in the offset's top byte that goes with the type: 1 for BOOL,
    // 2 for SINT, 3 for WORD and 4 for DINT and REAL. For b the next byte holds the same 3 that is
    // shown as its bit. The g rows use a nonzero segment with a plain offset. The text numbers
    // differ from the segment format, where a return of -4 shows Error -8 instead of -4, and w.x
    // is reported as not found rather than resolved to w.
    const Case cases[] = {
        {"w", 0, {strprintf("S0 w:WORD 0:%u k1c1 s2 b255 ", 0x03000010u)}},
        {"d", 0, {strprintf("S0 d:DINT 0:%u k1c1 s4 b255 ", 0x04000012u)}},
        {"s", 0, {strprintf("S0 s:SINT 0:%u k1c1 s1 b255 ", 0x02000014u)}},
        {"r", 0, {strprintf("S0 r:REAL 0:%u k1c1 s4 b255 ", 0x04000016u)}},
        {"b", 0, {strprintf("S0 b:BOOL 0:%u k1c1 s1 b3 ", 0x01030011u)}},
        {"g", 0, {"S0 g:INT 1:100 k1c1 s2 b255 "}},
        {"gr", 0, {"S0 gr:INT 2:6 k1c1 s2 b255 "}},
        {"gx", 0, {"S0 gx:INT 10:6 k1c1 s2 b255 "}},
        {"far", -31, {"E0 far Error -5:wrong address value"}},
        {"untyped", -32, {"E0 untyped Error -6:missing type"}},
        {"nodt", -4, {"E0 nodt Error -4:missing datatype"}},
        {"case", -3, {"E0 case Error -3:variable not found"}},
        {"w.x", -3, {"E0 w.x Error -3:variable not found"}},
    };
    for (const Case& c : cases) Check(dbi, c);
}

TEST(CDBI, ReexpandArrayMovesTheHeaderByWholeElements) {
    CDBI dbi;
    ASSERT_EQ(dbi.Load(Fixture("segment.dbi").c_str()), S_OK);
    // Element 9 of the bit-packed array back to element 5: a negative step across a byte.
    CVarRowData header;
    // Byte 31, bit 1 is where element 9 lives. Going to element 5 moves four bits back: 31 * 8 + 1
    // - 4 = 245, which is byte 30, bit 5.
    header.Set(1, 0, 31, 0, "[1]", 1);
    header.segment = 1;
    header.displayFormat = 3;
    RecordingRows rows;
    EXPECT_EQ(dbi.ReexpandArray("Flags", "BOOL[0..15]", 0, 5, 6, 2, 1, &rows, &header, 9), 0);
    EXPECT_EQ(rows.ops,
              (std::vector<std::string>{"S2 Flags, [5..6]:BOOL[0..15] 1:30 k1c0 s0 b5 [1]",
                                        "I3 L2 [5]:BOOL 1:30 k0c1 s1 b5 ", "I4 L2 [6]:BOOL 1:30 k0c1 s1 b6 "}));
    // The display format set on the old header must carry over to the new header and to the
    // element rows.
    for (const CVarRowData& r : rows.records) EXPECT_EQ(r.displayFormat, 3);
    EXPECT_EQ(rows.redraws, 1);

    RecordingRows whole;
    CVarRowData intHeader;
    // Offset 18 is element 7 of MyArr, so moving to element 0 subtracts 7 * 2 and gives 4. Since
    // the new range covers the whole array, the header name has no range, and the read-only
    // argument marks the elements too.
    intHeader.Set(1, 0, 18, 0, "[2]", 255);
    intHeader.segment = 1;
    EXPECT_EQ(dbi.ReexpandArray("MyArr", "INT[0..9]", 1, 0, 9, 0, 1, &whole, &intHeader, 7), 0);
    ASSERT_EQ(whole.ops.size(), 11u);
    EXPECT_EQ(whole.ops[0], "S0 MyArr:INT[0..9] ro 1:4 k1c0 s0 b255 [2]");
    EXPECT_EQ(whole.ops[10], "I10 L2 [9]:INT ro 1:22 k0c1 s2 b255 ");
    RecordingRows one;
    // With no old header there is nothing to move from, so the new one gets placement 0:0 and an
    // empty stride.
    EXPECT_EQ(dbi.ReexpandArray("MyArr", "INT[0..9]", 0, 3, 3, 0, 1, &one, nullptr, 3), 0);
    EXPECT_EQ(one.ops[0], "S0 MyArr, [3]:INT[0..9] 0:0 k1c0 s0 b255 ");
}

TEST(CDBI, ParseNameRange) {
    struct Range {
        const char* text;
        const char* datatype;
        const char* base;
        int low, high;
    };
    // A single index sets both ends, and the upper one is then cut to the declared bound, so [20]
    // on [0..15] gives 20 and 15, a range with nothing in it. An unreadable or absent range falls
    // back to the declared bounds, and [3..] counts as the single element 3. A type without bounds
    // can't limit anything: a typed range is kept as it is, and without one the result is -1 and
    // INT_MAX.
    const Range cases[] = {
        {"Flags, [5..6]", "BOOL[0..15]", "Flags", 5, 6},
        {" Flags , [ 20 ] ", "BOOL[0..15]", "Flags", 20, 15},
        {"Flags", "BOOL[0..15]", "Flags", 0, 15},
        {"Flags,[x]", "BOOL[0..15]", "Flags", 0, 15},
        {"Flags,[3..]", "BOOL[0..15]", "Flags", 3, 3},
        {"A,[1..2]", "REC", "A", 1, 2},
        {"A", "REC", "A", -1, INT_MAX},
    };
    for (const Range& c : cases) {
        int low = 0, high = 0;
        EXPECT_EQ(CDBI::ParseNameRange(c.text, c.datatype, &low, &high), c.base) << c.text;
        EXPECT_EQ(low, c.low) << c.text;
        EXPECT_EQ(high, c.high) << c.text;
    }
}

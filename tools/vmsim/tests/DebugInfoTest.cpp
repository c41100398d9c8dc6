// Names of the debug information resolved to places: areas, structure and function-block members,
// array elements by the displacement strides, aliases, and the errors a test would otherwise miss.
#include "VmTestSupport.h"

using namespace vmtest;

namespace {

// The variables cover the shapes a path can go through, and the expected addresses in
// PathsToPlaces are worked out from these offsets, so a change here shifts the results there. The
// arguments of Var are the name, type and offset, then the bit, the area and the displacement.
// Area 1, the default, counts from 0x100000 and area 2 from 0x200000, while area 0 takes the
// offset as the whole address: count at 12 becomes 0x10000C and output stays 0x020004.
vmsim::VmDebugInfo DebugInfo() {
    Dbi dbi;
    dbi.Var("count", "DINT", 12)
        .Var("kept", "LREAL", 8, -1, 2)
        .Var("output", "WORD", 0x020004, -1, 0)
        .Var("flag", "BOOL", 3, 5)
        .Var("speed", "SPEED", 16)
        .Var("pts", "POINT[0..3]", 20, -1, 1, "[8]")
        .Var("grid", "INT[1..3,0..4][0..1]", 60, -1, 1, "[20,4][2]")
        .Var("bits", "BOOL[1..20]", 120, 3, 1, "[1]")
        .Var("table", "ROW[5..6]", 130, -1, 1, "[4]")
        .Var("fb", "TIMER_LIKE", 200)
        .Var("odd", "INT[0..3]", 300)
        .Type("<TYPE name=\"SPEED\" datatype=\"INT\" align=\"2\" size=\"16\"/>")
        .Type("<TYPE name=\"ROW\" datatype=\"INT[]\" align=\"2\" size=\"32\"/>")
        .Type(
            "<TYPE name=\"POINT\" type=\"STRUCT\">"
            "<MEMBER name=\"x\" datatype=\"INT\" offset=\"0\"/><MEMBER name=\"y\" datatype=\"INT\" offset=\"2\"/>"
            "<MEMBER name=\"on\" datatype=\"BOOL\" offset=\"4\" bit=\"0\"/>"
            "<MEMBER name=\"lit\" datatype=\"BOOL\" offset=\"4\" bit=\"1\"/></TYPE>")
        .Type(
            "<TYPE name=\"TIMER_LIKE\" type=\"FUNCTION_BLOCK\">"
            "<MEMBER name=\"IN\" datatype=\"BOOL\" offset=\"0\" bit=\"0\" class=\"Input\"/>"
            "<MEMBER name=\"at\" datatype=\"POINT\" offset=\"4\" class=\"Input\"/>"
            "<MEMBER name=\"hist\" datatype=\"DINT[0..2]\" displacement=\"[4]\" offset=\"12\" class=\"Output\"/>"
            "</TYPE>");
    vmsim::VmDebugInfo info;
    std::string error;
    // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(info.LoadText(dbi.Text(), error)) << error;
    return info;
}

}  // namespace

// Each index is taken relative to its low bound and multiplied by its own stride. For grid[3,4][1]
// that is 60 + 2*20 + 4*4 + 1*2 = 118 bytes into the area. BOOL arrays count in bits instead: bits
// starts at byte 120 bit 3, so bits[6] is five bits on, bit 8 of byte 120, which is bit 0 of byte
// 121.
TEST(VmDebugInfo, PathsToPlaces) {
    const vmsim::VmDebugInfo info = DebugInfo();
    EXPECT_EQ(info.ProgramName(), "TEST");
    EXPECT_EQ(info.DbiSign(), 4660);
    // A path may stop early. With its second bracket left out, grid[2,1] gives the place of the
    // first inner element and keeps the full array type as its type name.
    struct Case {
        const char* path;
        uint32_t address;
        int bit;
        const char* type;  // what the path ends on
    } cases[] = {
        {"count", 0x10000C, 0, "DINT"},
        {"COUNT", 0x10000C, 0, "DINT"},
        {"kept", 0x200008, 0, "LREAL"},
        {"output", 0x020004, 0, "WORD"},
        {"flag", 0x100003, 5, "BOOL"},
        {"speed", 0x100010, 0, "INT"},  // through the alias
        {"pts[0].x", 0x100014, 0, "INT"},
        {"pts[2].y", 0x100014 + 16 + 2, 0, "INT"},
        {"pts[3].lit", 0x100014 + 24 + 4, 1, "BOOL"},
        {"pts[1]", 0x10001C, 0, "POINT"},
        {"grid[1,0][0]", 0x10003C, 0, "INT"},
        {"grid[3,4][1]", 0x10003C + 40 + 16 + 2, 0, "INT"},
        {"grid[2,1]", 0x10003C + 24, 0, "INT[1..3,0..4][0..1]"},
        {"bits[1]", 0x100078, 3, "BOOL"},
        {"bits[6]", 0x100079, 0, "BOOL"},
        {"bits[20]", 0x10007A, 6, "BOOL"},
        {"table[6]", 0x100086, 0, "INT"},  // an alias of an array type stands for its element
        {"fb.IN", 0x1000C8, 0, "BOOL"},
        {"fb.at.y", 0x1000CE, 0, "INT"},
        {"fb.at.on", 0x1000D0, 0, "BOOL"},
        {"fb.hist[2]", 0x1000D4 + 8, 0, "DINT"},
    };
    for (const Case& c : cases) {
        vmsim::VmLocation location;
        std::string error;
        ASSERT_TRUE(info.Resolve(c.path, location, error)) << c.path << ": " << error;
        EXPECT_EQ(location.address, c.address) << c.path;
        EXPECT_EQ(location.bit, c.bit) << c.path;
        EXPECT_EQ(location.typeName, c.type) << c.path;
        // The type pointer has to be set exactly when VmTypeByName knows the final type name, so
        // the check follows the VM's own type table and needs no extra column in the cases.
        EXPECT_EQ(location.type != nullptr, vmsim::VmTypeByName(c.type) != nullptr) << c.path;
    }
}

// The messages are compared as parts of the error text, so the wording around them may change but
// these fragments may not. The variable odd was declared with an array type but no displacement,
// which is why its index cannot be turned into an address.
TEST(VmDebugInfo, PathsThatDoNotResolve) {
    const vmsim::VmDebugInfo info = DebugInfo();
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"nothing", "no global variable nothing"},
        {"pts[4].x", "index 4 outside 0..3"},
        {"grid[1][0]", "expected ','"},
        {"grid[1,0,2]", "expected ']'"},
        {"count[1]", "too many index brackets"},
        {"count.x", "DINT has no members"},
        {"pts.x", "member x of an array without its index"},
        {"pts[1].z", "POINT has no member z"},
        {"odd[1]", "no usable displacement"},
        {"pts[a]", "unreadable index"},
        {"count+1", "unreadable path"},
    };
    for (const Case& c : cases) {
        vmsim::VmLocation location;
        std::string error;
        EXPECT_FALSE(info.Resolve(c.path, location, error)) << c.path;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
    }
    // Both texts are well-formed XML: the first has the wrong root element, the second a variable
    // without datatype and offset.
    vmsim::VmDebugInfo broken;
    std::string error;
    EXPECT_FALSE(broken.LoadText("<NOTDBI/>", error));
    EXPECT_FALSE(broken.LoadText("<DBI><GLOBAL><VARIABLE name=\"x\"/></GLOBAL></DBI>", error));
    EXPECT_NE(error.find("lacks its name, datatype or offset"), std::string::npos) << error;
}

// Strings are read as bytes up to the first 0; a value that does not resolve throws with its reason.
TEST(VmDebugInfo, RunnerReadsAndWritesByName) {
    // The three bytes are 'h', 'i' and -23, which is 0xE9 as an unsigned byte. Nothing writes
    // offset 35, and the string read with a limit of 10 must end there.
    const std::string body = Lines({
        "PUSH(SINT) 104",
        "POP(SINT) [global+32]",
        "PUSH(SINT) 105",
        "POP(SINT) [global+33]",
        "PUSH(SINT) -23",
        "POP(SINT) [global+34]",
        "PUSH(REAL) [global+0]",
        "PUSH(REAL) 2",
        "MUL(REAL)",
        "POP(REAL) [global+4]",
    });
    Loaded image(MainProgram(body),
                 Dbi().Program("MAIN", 1, 0).Var("r", "REAL", 0).Var("twice", "REAL", 4).Var("s", "STRING", 32));
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image.runner.Start());
    image.runner.SetReal("r", 1.25);
    ASSERT_TRUE(image.runner.RunCycles(1)) << image.runner.FaultText();
    // Exact comparison works because 1.25 and 2.5 have exact binary representations, also in the
    // 32 bits of a REAL.
    EXPECT_EQ(image.runner.GetReal("twice"), 2.5);
    EXPECT_EQ(image.runner.GetString("s", 10), "hi\xE9");
    // The limit ends the string before its terminating 0 is reached.
    EXPECT_EQ(image.runner.GetString("s", 2), "hi");
    // The getters do not convert: an integer read of a REAL or a STRING throws, just as an
    // undeclared name does.
    EXPECT_THROW(image.runner.GetInteger("r"), std::runtime_error);
    EXPECT_THROW(image.runner.GetReal("nothing"), std::runtime_error);
    EXPECT_THROW(image.runner.GetInteger("s"), std::runtime_error);
}

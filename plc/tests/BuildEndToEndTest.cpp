// The shipped servo drive's build script on the real tools, checked against the VM test interpreter.
#include <gtest/gtest.h>

#include <cstring>

#include "PlcTestSupport.h"
#include "plc/DBI.h"
#include "tools/vmsim/VmRunner.h"

using namespace plctest;

namespace {

// After n scans counter is n, so each expected value can be worked out by hand: ten scans give
// counter 10, rec.speed 30, rec.pos 100010, r 15.0 and arr[7] 107. flags[9] is TRUE in odd scans
// only, which feeds pulses a fresh rising edge every second scan, while flags[2] stays TRUE.
const char* kProgram = R"(TYPE MOTOR : STRUCT pos : DINT; speed : INT; on : BOOL; END_STRUCT; END_TYPE
VAR_GLOBAL
    counter : INT;
    flags : ARRAY[0..9] OF BOOL;
    rec : MOTOR;
    r : REAL;
    arr : ARRAY[0..9] OF INT;
    pulses : FB_PULSE_COUNT;
END_VAR
PROGRAM MAIN
VAR i : INT; END_VAR
    counter := counter + 1;
    flags[9] := counter MOD 2 = 1;
    flags[2] := TRUE;
    rec.speed := counter * 3;
    rec.pos := 100000 + INT_TO_DINT(counter);
    r := r + 1.5;
    FOR i := 0 TO 9 DO
        arr[i] := counter * 10 + i;
    END_FOR;
    pulses(pulse := flags[9]);
END_PROGRAM
)";

// Every row a name resolves to, and the records of the rows.
class Rows : public IWatchRows {
public:
    // SetRow and InsertRow both append, so an index into names and records is the order in which
    // the rows arrived, not the row number passed in.
    void SetRow(int, const std::string& name, const std::string&, bool, const CVarRowData& record,
                const std::string&) override {
        names.push_back(name);
        records.push_back(record);
    }
    void InsertRow(const std::string& name, const std::string&, bool, const CVarRowData& record, int, int, bool,
                   int) override {
        names.push_back(name);
        records.push_back(record);
    }
    // An error adds no record, so a name that fails to resolve leaves records short and the size
    // check in the test catches it.
    void SetRowError(int, const std::string& name, const std::string& text) override {
        errors.push_back(name + ": " + text);
    }
    std::vector<std::string> names, errors;
    std::vector<CVarRowData> records;
};

}  // namespace

class BuildEndToEnd : public PlcFolderTest {};

TEST_F(BuildEndToEnd, TheShippedScriptBuildsAProgramThatTheInterpreterAndTheReaderAgreeOn) {
    // The space, the semicolon and the $(touch x) would be split or executed if the path ever went
    // through a shell. The later check that no file x exists in the folder proves the path reached
    // the tools as plain text.
    const fs::path folder = Root() / "my prog;$(touch x)";
    const fs::path source = folder / "main.st";
    WriteFile(source, kProgram);

    CXmlDocument device;
    ASSERT_EQ(device.Load(ShippedDevice()), S_OK);
    CCompileIEC compile;
    compile.SetDeviceConfiguration(ShippedDevice(),
                                   device.GetRoot().FindChild("ClientList\\Client\\Data\\Program\\Build"));
    // No target is chosen by the test, so this one comes from the device configuration alone.
    ASSERT_EQ(compile.SelectedTarget(), "SVM1");
    compile.SetProgramFile(source.string());

    // The build works inside the program folder, so the test holds on to the caller's current
    // directory to see that it is restored.
    const std::string before = fs::current_path().string();
    RecordingOutput output;
    ASSERT_EQ(compile.Build(&output), 0) << output.Text();
    EXPECT_EQ(fs::current_path().string(), before);
    EXPECT_EQ(output.clears, 1);
    EXPECT_TRUE(fs::exists(folder / "main.bin"));
    EXPECT_TRUE(fs::exists(folder / "main.dbi"));
    EXPECT_FALSE(fs::exists(folder / "x"));
    ASSERT_GE(output.lines.size(), 3u);
    EXPECT_EQ(output.lines.front(), "Building main.st for the VS-120 drive (SVM1)");
    // Gives the index of the first equal line, or the number of lines when there is none. A result
    // below output.lines.size() therefore means the line was found.
    auto at = [&](const std::string& line) {
        return std::find(output.lines.begin(), output.lines.end(), line) - output.lines.begin();
    };
    EXPECT_EQ(at("Compiling..."), 1) << output.Text();
    EXPECT_LT(at("Assembling..."), long(output.lines.size())) << output.Text();
    EXPECT_LT(at("Compiling..."), at("Assembling..."));
    EXPECT_EQ(output.lines.back(), "Assembling completed successfully") << output.Text();
    EXPECT_TRUE(prompt->texts().empty());
    // The library file stays for the next build, in its private folder.
    EXPECT_TRUE(fs::exists(compile.LibraryFile()));

    // The same two files are now read twice, by the interpreter with its own debug information and
    // by CDBI. The rest of the test compares the two readings.
    vmsim::VmRunner vm;
    std::string error;
    ASSERT_TRUE(vm.Load((folder / "main.bin").string(), (folder / "main.dbi").string(), error)) << error;
    CDBI dbi;
    ASSERT_EQ(dbi.Load((folder / "main.dbi").string().c_str()), S_OK);
    EXPECT_EQ(dbi.ProgramName(), vm.DebugInfo().ProgramName());
    // Only the low 32 bits of the interpreter's 64-bit values are compared, here and in the next
    // two checks.
    EXPECT_EQ(int64_t(dbi.ProgramVersion()), vm.DebugInfo().Version() & 0xFFFFFFFF);
    EXPECT_EQ(int64_t(dbi.FileTime()), vm.DebugInfo().FileTime() & 0xFFFFFFFF);
    EXPECT_EQ(int64_t(dbi.Signature()), vm.DebugInfo().DbiSign() & 0xFFFFFFFF);
    EXPECT_EQ(dbi.ProgramName(), "main.st");

    ASSERT_TRUE(vm.Start()) << vm.FaultText();
    ASSERT_TRUE(vm.RunCycles(10)) << vm.FaultText();

    struct Place {
        const char* typed;
        size_t row;          // the row of the resolved rows that holds the value
        const char* vmPath;  // the same value as the interpreter names it
    };
    // A range typed after an array resolves to several rows. For arr, [7..20] the elements start
    // at row 1, so arr[7] is row 1 and arr[9] is row 3, although the typed range runs past the
    // array's last index 9.
    const Place places[] = {
        {"counter", 0, "counter"},     {"flags[9]", 0, "flags[9]"},   {"flags[2]", 0, "flags[2]"},
        {"rec.speed", 0, "rec.speed"}, {"rec.pos", 0, "rec.pos"},     {"r", 0, "r"},
        {"arr, [7..20]", 1, "arr[7]"}, {"arr, [7..20]", 3, "arr[9]"}, {"pulses.count", 0, "pulses.count"},
    };
    for (const Place& p : places) {
        // A new collector for each name makes p.row count from that name's own first row.
        Rows rows;
        ASSERT_EQ(dbi.AddVariable(p.typed, 0, &rows), 0)
            << p.typed << " " << (rows.errors.empty() ? "" : rows.errors[0]);
        ASSERT_GT(rows.records.size(), p.row) << p.typed;
        const CVarRowData& record = rows.records[p.row];
        vmsim::VmLocation location = vm.Locate(p.vmPath);
        uint32_t base = 0;
        // A record holds a segment and an offset, while the interpreter uses flat addresses.
        // Adding the segment's base to the offset must give the address that Locate finds for the
        // same variable.
        ASSERT_TRUE(vmsim::VirtualMachine::AreaBase(record.segment, base)) << p.typed;
        EXPECT_EQ(base + record.offset, location.address) << p.typed;
        ASSERT_NE(location.type, nullptr) << p.typed;
        // A BOOL is compared by its bit number and read as a single bit, so it leaves the loop
        // before the size and byte handling. After ten scans flags[9] is FALSE and flags[2] TRUE,
        // so both values are seen.
        if (location.typeName == "BOOL") {
            ASSERT_LT(record.bit, 8) << p.typed;
            EXPECT_EQ(record.bit, location.bit) << p.typed;
            bool value = false;
            ASSERT_TRUE(vm.Machine().ReadBit(base + record.offset, record.bit, value));
            EXPECT_EQ(value, vm.GetBool(p.vmPath)) << p.typed;
            continue;
        }
        // The size must not be 0, because the sign test further down reads bytes[record.size - 1].
        ASSERT_GT(record.size, 0u) << p.typed;
        uint8_t bytes[8] = {};
        ASSERT_TRUE(vm.Machine().ReadMemory(base + record.offset, bytes, record.size));
        if (location.typeName == "REAL") {
            float value;
            // Copying the bytes avoids reading a float through a pointer of another type. Ten
            // additions of 1.5 give exactly 15.0, with no rounding on the way.
            std::memcpy(&value, bytes, 4);
            EXPECT_FLOAT_EQ(value, float(vm.GetReal(p.vmPath))) << p.typed;
            EXPECT_FLOAT_EQ(value, 15.0f);
            continue;
        }
        int64_t value = 0;
        // Memory is little-endian, so the loop starts at the highest byte. rec.pos is 100010,
        // stored as AA 86 01 00, and is put together as 0x000186AA.
        for (int i = int(record.size) - 1; i >= 0; --i) value = value << 8 | bytes[i];
        // Extends the sign of shorter integers: the two bytes FF FF give 65535, and 65535 - 65536
        // is -1. An 8-byte value is left out, since it already fills the int64_t and a shift by 64
        // is undefined.
        if (record.size < 8 && (bytes[record.size - 1] & 0x80)) value -= int64_t(1) << (8 * record.size);
        EXPECT_EQ(value, vm.GetInteger(p.vmPath)) << p.typed;
    }
    EXPECT_EQ(vm.GetInteger("counter"), 10);
    EXPECT_EQ(vm.GetInteger("arr[7]"), 107);
    // The input is TRUE in scans 1, 3, 5, 7 and 9, which makes five rising edges.
    EXPECT_EQ(vm.GetInteger("pulses.count"), 5);

    // A second build reuses the library file and runs as the first.
    std::string library = compile.LibraryFile();
    ASSERT_EQ(compile.Build(&output), 0) << output.Text();
    EXPECT_EQ(compile.LibraryFile(), library);
}

// The assignment in the source has no right-hand side, so compiling fails and the script must end
// there, with neither an assembler line nor a binary.
TEST_F(BuildEndToEnd, ASyntaxErrorStopsBeforeTheAssembler) {
    const fs::path folder = Root() / "bad";
    WriteFile(folder / "main.st", "PROGRAM MAIN\n  x := ;\nEND_PROGRAM\n");
    CXmlDocument device;
    ASSERT_EQ(device.Load(ShippedDevice()), S_OK);
    CCompileIEC compile;
    compile.SetDeviceConfiguration(ShippedDevice(),
                                   device.GetRoot().FindChild("ClientList\\Client\\Data\\Program\\Build"));
    compile.SetProgramFile((folder / "main.st").string());
    RecordingOutput output;
    EXPECT_EQ(compile.Build(&output), 1);
    EXPECT_EQ(output.lines.back(), "Build process failed.");
    EXPECT_FALSE(output.Has("Assembling..."));
    EXPECT_FALSE(fs::exists(folder / "main.bin"));
    bool located = false;
    // The compiler's exact wording is left open; one line holding the lower-case word error is
    // enough.
    for (const std::string& line : output.lines) located = located || line.find("error") != std::string::npos;
    EXPECT_TRUE(located) << output.Text();
}

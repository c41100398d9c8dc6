// Golden cases: each golden/NAME.asm is assembled with the shipped target; the files beside it give what
// the run must produce (NAME.bin, NAME.out, NAME.dbi byte for byte, NAME.err and NAME.stdout as the
// streams, NAME.code the exit code, NAME.nobin: no image). NAME.in.dbi is the compiler's .dbi;
// NAME.target.xml a target description of the case's own (given as -i target.xml); NAME.args the
// arguments after NAME.asm instead of "-i <shipped target>", "{shipped}" standing for that path.
// golden/regen.sh writes the expected files from the built Assembler.
#include <algorithm>
#include <sstream>

#include "AsmTestSupport.h"

namespace fs = std::filesystem;
using namespace asmtest;

namespace {

fs::path GoldenDir() { return fs::path(SOLVANE_SOURCE_DIR) / "assembler" / "tests" / "golden"; }

std::vector<std::string> GoldenCases() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(GoldenDir())) {
        if (entry.path().extension() == ".asm") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Golden, EveryCaseMatchesItsExpectedFiles) {
    const std::vector<std::string> cases = GoldenCases();
    ASSERT_FALSE(cases.empty());
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const fs::path golden = GoldenDir();
        fs::copy_file(golden / (name + ".asm"), dir / (name + ".asm"));
        if (fs::exists(golden / (name + ".in.dbi"))) fs::copy_file(golden / (name + ".in.dbi"), dir / (name + ".dbi"));
        std::vector<std::string> args = {name + ".asm", "-i", ShippedTarget()};
        if (fs::exists(golden / (name + ".target.xml"))) {
            fs::copy_file(golden / (name + ".target.xml"), dir / "target.xml");
            args = {name + ".asm", "-i", "target.xml"};
        }
        if (fs::exists(golden / (name + ".args"))) {
            args = {name + ".asm"};
            std::istringstream words(ReadFile(golden / (name + ".args")));
            for (std::string word; words >> word;) args.push_back(word == "{shipped}" ? ShippedTarget() : word);
        }
        RunResult run = RunAssemblerProgram(dir.path(), args);

        int expectedCode = 0;
        if (fs::exists(golden / (name + ".code"))) expectedCode = std::stoi(ReadFile(golden / (name + ".code")));
        EXPECT_EQ(run.exitCode, expectedCode);
        if (fs::exists(golden / (name + ".err"))) {
            EXPECT_EQ(run.err, ReadFile(golden / (name + ".err")));
        }
        if (fs::exists(golden / (name + ".stdout"))) {
            EXPECT_EQ(run.out, ReadFile(golden / (name + ".stdout")));
        }
        for (const char* extension : {".bin", ".out", ".dbi"}) {
            const fs::path expected = golden / (name + extension);
            if (!fs::exists(expected)) continue;
            SCOPED_TRACE(extension);
            ASSERT_TRUE(fs::exists(dir / (name + extension)));
            EXPECT_EQ(ReadFile(dir / (name + extension)), ReadFile(expected));
        }
        if (fs::exists(golden / (name + ".nobin"))) {
            EXPECT_FALSE(fs::exists(dir / (name + ".bin")));
        }
    }
}

// The image's trailer against a CRC-16 computed here bit by bit, independent of the library routine.
TEST(Golden, ImageChecksumMatchesAnIndependentComputation) {
    ScratchDir dir;
    fs::copy_file(GoldenDir() / "basic.asm", dir / "basic.asm");
    fs::copy_file(GoldenDir() / "basic.in.dbi", dir / "basic.dbi");
    ASSERT_EQ(RunAssemblerProgram(dir.path(), {"basic.asm", "-i", ShippedTarget()}).exitCode, 0);
    std::string image = ReadFile(dir / "basic.bin");
    ASSERT_GT(image.size(), 2u);
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i + 2 < image.size(); ++i) {
        crc ^= static_cast<uint8_t>(image[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    EXPECT_EQ(static_cast<uint8_t>(image[image.size() - 2]), crc & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(image[image.size() - 1]), crc >> 8);
    EXPECT_EQ(image.substr(0, 4), "SVMI");
}

namespace {

uint32_t Le(const std::string& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    return value;
}

}  // namespace

// The header of the shipped layout, field by field at the offsets the VM reads.
TEST(Golden, ShippedImageHeaderAndProgramTable) {
    ScratchDir dir;
    WriteFile(dir / "p.asm",
              "DBI FILENAME PUMP_CTRL\nDBI FILETIME -2\nDBI FILEVERSION 7\nDBI COMPILERBUILDNUMBER 9\nNOP\n"
              "PROGRAM_MAIN:\nLOCALSET 1\nRTS\nFUNCTION_F:\nRTS\nPROGRAM_AUX:\nLOCALSET 2\nRTS\n");
    WriteFile(dir / "p.dbi",
              "<DBI><POU_LIST><POU name=\"MAIN\" type=\"PROGRAM\" localsize=\"6\"/><POU name=\"AUX\" type=\"PROGRAM\" "
              "localsize=\"10\"/></POU_LIST><RETURNSTACK maxsize=\"4096\" size=\"2048\" maxdepth=\"40\" "
              "maxnesteddepth=\"52\"/><PARAMETERSTACK maxsize=\"2048\" size=\"512\"/><AREAS globalused=\"20\" "
              "retainused=\"3\" globalsign=\"4660\" retainsign=\"22136\" dbisign=\"4660\"/></DBI>");
    RunResult run = RunAssemblerProgram(dir.path(), {"p.asm", "-i", ShippedTarget(), "-t", "SVM1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string image = ReadFile(dir / "p.bin");
    ASSERT_GE(image.size(), 150u);
    const size_t headerSize = Le(image, 6, 2);
    EXPECT_EQ(image.substr(0, 4), "SVMI");
    EXPECT_EQ(Le(image, 4, 1), 1u);
    EXPECT_EQ(headerSize, 130u + 2 * 10);
    EXPECT_EQ(Le(image, 8, 4), 4660u);         // signature
    EXPECT_EQ(Le(image, 12, 4), 0xFFFFFFFEu);  // file time
    EXPECT_EQ(Le(image, 16, 2), 7u);           // version
    EXPECT_EQ(std::string(image.c_str() + 18), "PUMP_CTRL");
    EXPECT_EQ(Le(image, 52, 2), 9u);  // compiler build
    EXPECT_EQ(Le(image, 56, 2), 4660u);
    EXPECT_EQ(Le(image, 58, 2), 22136u);
    EXPECT_EQ(Le(image, 60, 4), 0x010000u);  // INPUT segment
    EXPECT_EQ(Le(image, 84, 4), 0x100000u);  // GLOBAL segment
    EXPECT_EQ(Le(image, 92, 4), 20u);        // GLOBAL used
    EXPECT_EQ(Le(image, 104, 4), 3u);        // RETAIN used
    EXPECT_EQ(Le(image, 108, 4), 2048u);
    EXPECT_EQ(Le(image, 112, 4), 40u);
    EXPECT_EQ(Le(image, 116, 4), 52u);
    EXPECT_EQ(Le(image, 120, 4), 512u);
    const uint32_t codeLength = 1 + 3 + 1 + 1 + 3 + 1;
    EXPECT_EQ(Le(image, 124, 4), codeLength);
    EXPECT_EQ(Le(image, 128, 2), 20u);
    // MAIN: id 1 at code address 1, frame 6; AUX: id 2 at 6, frame 10.
    EXPECT_EQ(Le(image, 130, 2), 1u);
    EXPECT_EQ(Le(image, 132, 4), 1u);
    EXPECT_EQ(Le(image, 136, 4), 6u);
    EXPECT_EQ(Le(image, 140, 2), 2u);
    EXPECT_EQ(Le(image, 142, 4), 6u);
    EXPECT_EQ(Le(image, 146, 4), 10u);
    EXPECT_EQ(image.size(), headerSize + codeLength + 2);
    EXPECT_EQ(static_cast<uint8_t>(image[headerSize]), 0x00);      // NOP
    EXPECT_EQ(static_cast<uint8_t>(image[headerSize + 1]), 0x57);  // LOCALSET
}

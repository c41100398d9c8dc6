// Golden cases: each golden/NAME.asm is assembled with the shipped target; the files beside it give what
// the run must produce (NAME.bin, NAME.out, NAME.dbi byte for byte, NAME.err and NAME.stdout as the
// streams, NAME.code the exit code, NAME.nobin: no image). NAME.in.dbi is the compiler's .dbi.
#include <algorithm>

#include "AsmTestSupport.h"

namespace fs = std::filesystem;
using namespace asmtest;

namespace {

fs::path GoldenDir() {
    return fs::path(SOLVANE_SOURCE_DIR) / "assembler" / "tests" / "golden";
}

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
        RunResult run = RunAssemblerProgram(dir.path(), {name + ".asm", "-i", ShippedTarget()});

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

/*
 * Runs both passes and the image writer in-process on the MINI target and checks the bytes that a
 * FILEFORMAT template produces. AssembleWith builds a target around the template, assembles the
 * text and returns WriteBinary's result, the image as hexadecimal text and the collected errors.
 * These three are checked separately because they do not go together: a faulty template writes no
 * file, while an oversized image or an unknown program leaves a message beside a written one.
 */
#include "AsmFixture.h"

using namespace asmtest;
namespace fs = std::filesystem;

namespace {

struct ImageRun {
    int result = 0;
    std::string image;  // hexadecimal; "none" when no file was written
    std::string errors;
};

ImageRun AssembleWith(const std::string& fileFormat, const std::string& text, const std::string& maxSize = "") {
    // The folder has the same path for each call within a test but is emptied first, so an image
    // from an earlier call cannot be mistaken for this one's.
    ScratchDir dir;
    ASMCompiler compiler;
    MiniTargetOptions options;
    options.fileFormat = fileFormat;
    options.maxSize = maxSize;
    LoadTargetText(compiler, dir, MiniTarget(options));
    ImageRun run;
    run.result = AssembleInProcess(compiler, dir, text);
    // "none" keeps a missing file apart from an empty one, whose text would be "".
    run.image = fs::exists(dir / "image.bin") ? Hex(ReadFile(dir / "image.bin")) : "none";
    run.errors = compiler.m_errorText;
    return run;
}

// Takes hexadecimal text, two digits a byte, so that it can be applied directly to expected
// images.
uint16_t Crc(const std::string& hex) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        crc ^= static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// The low byte comes first: a checksum of 0x1234 gives "3412".
std::string CrcTrailer(const std::string& hex) {
    uint16_t crc = Crc(hex);
    char text[5];
    std::snprintf(text, sizeof text, "%02X%02X", crc & 0xFF, crc >> 8);
    return text;
}

}  // namespace

// Labels take no space and may be used before they are set. In "1{(E-S).BYTE}S:BINARY E:2" two
// bytes precede S, so S is 2; the code adds two more, so E is 4 and the difference is written as
// 02. In "{E.WORD} BINARY E:" the word counts itself, which makes E 4.
TEST(Image, TemplateItems) {
    const std::string code = "NOP\nRTS\n";  // 00 50
    struct Case {
        const char* fileFormat;
        const char* image;
    } cases[] = {
        {"-", "0050"},
        {"", "0050"},
        {"0x55 170 12", "55AA0C"},
        {"0X55", "00"},
        {"FF BINARY", "0050"},
        {"\"AB\"BINARY", "41420050"},
        {"/ a comment with 12 and \"x\" / BINARY / unterminated", "0050"},
        {"1{(E-S).BYTE}S:BINARY E:2",
         "01020050"
         "02"},
        {"{E.WORD} BINARY E:", "04000050"},
        {"{ProgramVersion.BYTE}{CompilerVersion.WORD}", "000100"},
        {"SELECT_PROGRAM_ID 2 {SelectedProgramId.BYTE}", "02"},
        {"BINARY } word:x BINARY}", "0050"},
    };
    for (const Case& c : cases) {
        ImageRun run = AssembleWith(c.fileFormat, code);
        EXPECT_EQ(run.result, 0) << c.fileFormat << run.errors;
        EXPECT_EQ(run.image, c.image) << c.fileFormat;
        // Unknown words such as FF are passed over without a message, so the error text has to
        // stay empty.
        EXPECT_EQ(run.errors, "") << c.fileFormat;
    }
}

// Neither the place nor the format name of the CRC16 item matters: the checksum covers the other
// bytes and is appended last.
TEST(Image, ChecksumGoesAtTheEnd) {
    for (const char* fileFormat : {"BINARY {CRC16.WORD}", "{CRC16.anything} BINARY"}) {
        ImageRun run = AssembleWith(fileFormat, "NOP\nRTS\n");
        EXPECT_EQ(run.image, "0050" + CrcTrailer("0050")) << fileFormat;
    }
}

TEST(Image, TemplateFailuresWriteNoFile) {
    struct Case {
        const char* fileFormat;
        const char* message;
    } cases[] = {
        {"BINARY {Operand0}", "Error in FILEFORMAT of target description file"},
        {"BINARY {Operand0.BYTE", "Error in FILEFORMAT of target description file"},
        {"A: BINARY A:", "Error in FILEFORMAT (duplicate label) of target description file"},
        {"BINARY {NOWHERE.WORD}", "Error in FILEFORMAT (undefined label 'NOWHERE') of target description file"},
        {"S: BINARY E: {(S-E).WORD}", "Error in FILEFORMAT (undefined label '(S-E)') of target description file"},
        {"BINARY 256", "Error in FILEFORMAT (number above 255) of target description file"},
        {"BINARY 0x100", "Error in FILEFORMAT (number above 255) of target description file"},
        {"FOREACH_PROGRAM FOREACH_PROGRAM END_FOREACH_PROGRAM END_FOREACH_PROGRAM",
         "Error in FILEFORMAT (nested FOREACH_PROGRAM) of target description file"},
        {"BINARY END_FOREACH_PROGRAM",
         "Error in FILEFORMAT (END_FOREACH_PROGRAM without FOREACH_PROGRAM) of target description file"},
        {"FOREACH_PROGRAM T: {SelectedProgramId.BYTE} END_FOREACH_PROGRAM",
         "Error in FILEFORMAT (duplicate label) of target description file"},
    };
    for (const Case& c : cases) {
        // Two PROGRAM_ labels give FOREACH_PROGRAM two rounds, so a label set inside the loop is
        // defined twice. In the (S-E) case S lies before E, and the negative distance counts as
        // undefined.
        ImageRun run = AssembleWith(c.fileFormat, "PROGRAM_MAIN:\nNOP\nPROGRAM_AUX:\nRTS\n");
        EXPECT_EQ(run.result, -1) << c.fileFormat;
        EXPECT_EQ(run.image, "none") << c.fileFormat;
        EXPECT_EQ(run.errors, std::string("\n") + c.message) << c.fileFormat;
    }
}

// One round per PROGRAM_ label in label order, also when the last label of the table is a program.
TEST(Image, ForEachProgramOverTwoPrograms) {
    const std::string fileFormat =
        "FOREACH_PROGRAM {SelectedProgramId.BYTE} {SelectedProgramEntryPoint.WORD} {SelectedProgramLocalUsed.BYTE} "
        "END_FOREACH_PROGRAM \"|\" BINARY";
    ImageRun run = AssembleWith(fileFormat, "PROGRAM_MAIN:\nNOP\nNOP\nL1:\nRTS\nPROGRAM_AUX:\n");
    EXPECT_EQ(run.errors, "");
    // MAIN: id 1 at 0, AUX: id 2 at 3; no .dbi, so the local sizes are -1.
    EXPECT_EQ(run.image,
              "010000FF"
              "020300FF"
              "7C"
              "000050");

    // PROGRAM_OTHER has no PROGRAM element in the target, so it gets an error and no round. MAIN
    // follows with entry point 1, and the image is still written.
    run = AssembleWith(fileFormat, "PROGRAM_OTHER:\nNOP\nPROGRAM_MAIN:\nRTS\n");
    EXPECT_EQ(run.errors, "\nERROR: program not allowed");
    EXPECT_EQ(run.image,
              "010100FF"
              "7C"
              "0050");
}

TEST(Image, SelectProgramById) {
    // Id 2 is AUX, whose entry point is 1 after the NOP. Id 7 does not exist: the id changes to 7
    // all the same, but the entry point keeps the 1 of the earlier selection.
    ImageRun run = AssembleWith(
        "SELECT_PROGRAM_ID 2 {SelectedProgramEntryPoint.BYTE} SELECT_PROGRAM_ID 7 "
        "{SelectedProgramId.BYTE} {SelectedProgramEntryPoint.BYTE}",
        "NOP\nPROGRAM_AUX:\nRTS\n");
    EXPECT_EQ(run.image,
              "01"
              "07"
              "01");
    EXPECT_EQ(run.errors, "\nERROR: invalid target description file (programid not found)");
}

// The size counts the two checksum bytes whether they are written or not.
TEST(Image, MaximumSizeBoundary) {
    // 98 bytes of code and 2 for the checksum make exactly the allowed 100; one more NOP makes
    // 101.
    std::string code98, code99;
    for (int i = 0; i < 98; ++i) code98 += "NOP\n";
    code99 = code98 + "NOP\n";
    ImageRun fits = AssembleWith("BINARY", code98, "100");
    EXPECT_EQ(fits.result, 0);
    EXPECT_EQ(fits.errors, "");
    ImageRun tooLarge = AssembleWith("BINARY", code99, "100");
    EXPECT_EQ(tooLarge.result, -1);
    EXPECT_EQ(tooLarge.errors, "\nBinary file size (101) exceed the maximum size (100) allowed");
    // The size error does not hold back the file: all 99 code bytes are there, two digits each.
    EXPECT_EQ(tooLarge.image.size(), 2u * 99);
}

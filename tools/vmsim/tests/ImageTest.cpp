// The image as the Assembler writes it: its header read back, the images the VM refuses, and the
// decoding table agreeing with every instruction template of the shipped targets.
#include <cctype>
#include <fstream>
#include <iterator>

#include "VmTestSupport.h"
#include "platform/Crc16.h"
#include "xml/XmlDocument.h"

using namespace vmtest;

namespace {

// The DBI lines at the top supply the name, time, version and build number that
// HeaderOfAnAssembledImage expects. The LOCALSET numbers must match the program ids in
// TwoProgramsDbi.
const std::string kTwoPrograms = Lines({
    "DBI FILENAME HEADER_TEST",
    "DBI FILETIME 1000",
    "DBI FILEVERSION 3",
    "DBI COMPILERBUILDNUMBER 5",
    "PROGRAM_MAIN:",
    "DBI POU_BEGIN",
    "LOCALSET 1",
    "PUSH(INT) 1",
    "POP(INT) [global+0]",
    "RTS",
    "DBI POU_END",
    "PROGRAM_AUX:",
    "DBI POU_BEGIN",
    "LOCALSET 2",
    "RTS",
    "DBI POU_END",
});

// The two frame sizes differ so that swapped entries in the program table would show.
Dbi TwoProgramsDbi() { return Dbi().Program("MAIN", 1, 6).Program("AUX", 2, 10).Var("x", "INT", 0); }

// Binary mode keeps line-end bytes as they are on Windows. A file that cannot be opened gives an
// empty vector, not an error.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the low byte first, without a bounds check: the caller must make sure that both bytes
// exist.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first as well, so 0x110000 is stored as 00 00 11 00.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The last two bytes hold the CRC of everything before them. Call it after the last change to the
// image, and only with at least two bytes, since the size is unsigned and would wrap.
void FixCrc(std::vector<uint8_t>& b) { PutU16(b, b.size() - 2, Crc16Modbus(b.data(), b.size() - 2)); }

// Leaves img.bin and img.dbi in the directory, where later steps of the tests open them by name,
// so the ScratchDir must outlive those uses.
std::vector<uint8_t> AssembledImage(const ScratchDir& dir, const Dbi& dbi = TwoProgramsDbi()) {
    std::string messages;
    EXPECT_TRUE(Assemble(dir, "img", kTwoPrograms, dbi, messages)) << messages;
    return ReadBytes(dir / "img.bin");
}

}  // namespace

TEST(VmImage, HeaderOfAnAssembledImage) {
    ScratchDir dir;
    const std::vector<uint8_t> bytes = AssembledImage(dir);
    vmsim::VmImage image;
    std::string error;
    ASSERT_TRUE(vmsim::ParseVmImage(bytes, image, error)) << error;
    EXPECT_EQ(image.programName, "HEADER_TEST");
    // The CRC covers the 11 characters of the name without a terminating 0.
    EXPECT_EQ(image.programNameCrc, Crc16Modbus("HEADER_TEST", 11));
    EXPECT_EQ(image.signature, 4660u);
    EXPECT_EQ(image.fileTime, 1000u);
    EXPECT_EQ(image.programVersion, 3);
    EXPECT_EQ(image.compilerBuild, 5);
    EXPECT_EQ(image.globalSign, 4660);
    EXPECT_EQ(image.retainSign, 65535);
    EXPECT_EQ(image.global.segment, 0x100000u);
    EXPECT_EQ(image.global.size, 32768u);
    EXPECT_EQ(image.global.used, 64u);
    EXPECT_EQ(image.retain.segment, 0x200000u);
    EXPECT_EQ(image.input.segment, 0x010000u);
    EXPECT_EQ(image.returnStackSize, 256u);
    EXPECT_EQ(image.parameterStackSize, 256u);
    ASSERT_EQ(image.programs.size(), 2u);
    EXPECT_EQ(image.programs[0].id, 1);
    EXPECT_EQ(image.programs[0].entry, 0u);
    EXPECT_EQ(image.programs[0].frameSize, 6u);
    EXPECT_EQ(image.programs[1].id, 2);
    EXPECT_EQ(image.programs[1].frameSize, 10u);
    // the AUX entry is where the assembler marked its POU in the completed .dbi
    vmsim::VmDebugInfo dbi;
    ASSERT_TRUE(dbi.Load((dir / "img.dbi").string(), error)) << error;
    ASSERT_EQ(dbi.Pous().size(), 2u);
    EXPECT_EQ(image.programs[1].entry, static_cast<uint32_t>(dbi.Pous()[1].pcBegin));
    // AUX is the last POU, so its end is also the end of the code.
    EXPECT_EQ(image.code.size(), static_cast<size_t>(dbi.Pous()[1].pcEnd));
    // The fixed part has 130 bytes. Each of the two programs adds 10: an id of 2 bytes, an entry
    // address of 4 and a frame size of 4.
    EXPECT_EQ(image.headerSize, 130 + 20);
}

// Each case spoils one thing in a good image. Most of them then renew the CRC, because otherwise
// the CRC check could refuse the image before the intended check is reached. The offsets follow
// the header layout and have to be changed along with it.
TEST(VmImage, RefusedImages) {
    ScratchDir dir;
    const std::vector<uint8_t> good = AssembledImage(dir);
    // The header with both table entries takes 150 bytes, so the offsets patched below exist.
    ASSERT_GT(good.size(), 150u);
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*mutate)(std::vector<uint8_t>&);
        const char* message;
    } cases[] = {
        {"magic",
         [](std::vector<uint8_t>& b) {
             b[0] = 'X';
             FixCrc(b);
         },
         "magic"},
        {"layout version",
         [](std::vector<uint8_t>& b) {
             b[4] = 2;
             FixCrc(b);
         },
         "layout version 2"},
        {"CRC", [](std::vector<uint8_t>& b) { b[20] ^= 1; }, "CRC"},
        {"cut short",
         [](std::vector<uint8_t>& b) {
             // Removes the last code byte, just before the two CRC bytes, so the code is one byte
             // shorter than the header says.
             b.erase(b.end() - 3);
             FixCrc(b);
         },
         "do not fill"},
        {"too large", [](std::vector<uint8_t>& b) { b.resize(262145); }, "larger than 262144"},
        {"header only", [](std::vector<uint8_t>& b) { b.resize(40); }, "shorter than its header"},
        {"GLOBAL elsewhere",
         [](std::vector<uint8_t>& b) {
             PutU32(b, 84, 0x110000);
             FixCrc(b);
         },
         "GLOBAL area"},
        {"GLOBAL too large",
         [](std::vector<uint8_t>& b) {
             // The size of the GLOBAL area; 40000 is more than its 32768 bytes.
             PutU32(b, 88, 40000);
             FixCrc(b);
         },
         "GLOBAL area"},
        {"RETAIN used beyond its size",
         [](std::vector<uint8_t>& b) {
             PutU32(b, 104, 4000);
             FixCrc(b);
         },
         "RETAIN area"},
        {"INPUT elsewhere",
         [](std::vector<uint8_t>& b) {
             PutU32(b, 60, 0);
             FixCrc(b);
         },
         "INPUT area"},
        {"program table not whole",
         [](std::vector<uint8_t>& b) {
             // The length of the program table in bytes, 20 in the good image. With entries of 10
             // bytes, 15 would be one and a half programs.
             PutU16(b, 128, 15);
             FixCrc(b);
         },
         "no whole number"},
        {"entry beyond the code",
         [](std::vector<uint8_t>& b) {
             // The table begins at 130 with the id of the first program, so 132 is its entry
             // address and 136 its frame size.
             PutU32(b, 132, 5000);
             FixCrc(b);
         },
         "beyond the code"},
        {"program listed twice",
         [](std::vector<uint8_t>& b) {
             // The id of the second table entry, which becomes the same as that of the first.
             PutU16(b, 140, 1);
             FixCrc(b);
         },
         "listed twice"},
        {"no parameter stack",
         [](std::vector<uint8_t>& b) {
             PutU32(b, 120, 0);
             FixCrc(b);
         },
         "parameter stack"},
        {"return stack beyond the address space",
         [](std::vector<uint8_t>& b) {
             PutU32(b, 108, 0xFFFFFFFF);
             FixCrc(b);
         },
         "return stack"},
        {"frame without a size",
         [](std::vector<uint8_t>& b) {
             PutU32(b, 136, 0xFFFFFFFF);
             FixCrc(b);
         },
         "frame of program 1 has no size"},
        {"frame beyond the address space",
         [](std::vector<uint8_t>& b) {
             PutU32(b, 136, 0xF00000);
             FixCrc(b);
         },
         "frame of program 1 (15728640 bytes) does not fit"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that changes do not add up.
        std::vector<uint8_t> bytes = good;
        c.mutate(bytes);
        vmsim::VirtualMachine vm;
        std::string error;
        EXPECT_FALSE(vm.Load(bytes, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(vm.IsLoaded()) << c.what;
    }
    // The unchanged image must load, which shows that the refusals above come from the changes.
    vmsim::VirtualMachine vm;
    std::string error;
    EXPECT_TRUE(vm.Load(good, error)) << error;
}

// Without stack figures in the .dbi the assembler writes -1: such an image has no stacks to run on.
TEST(VmImage, StacksMissingFromTheDebugInformation) {
    ScratchDir dir;
    Dbi dbi = TwoProgramsDbi();
    // Assembling still succeeds; it is the VM that refuses the image. The -1 is read as an
    // unsigned 32-bit size, hence 4294967295 in the message.
    dbi.stacks = false;
    const std::vector<uint8_t> bytes = AssembledImage(dir, dbi);
    vmsim::VirtualMachine vm;
    std::string error;
    EXPECT_FALSE(vm.Load(bytes, error));
    EXPECT_NE(error.find("parameter stack of 4294967295 bytes"), std::string::npos) << error;
}

TEST(VmImage, DebugInformationOfAnotherProgramIsRefused) {
    ScratchDir dir;
    AssembledImage(dir);
    Dbi other = TwoProgramsDbi();
    // Only the sign of the global variables differs, 999 against 4660; names, types and offsets
    // are the same. The sign alone must be enough to refuse the pair.
    other.globalSign = 999;
    WriteFile(dir / "other.dbi", other.Text());
    vmsim::VmRunner runner;
    std::string error;
    EXPECT_FALSE(runner.Load((dir / "img.bin").string(), (dir / "other.dbi").string(), error));
    EXPECT_NE(error.find("does not describe the image"), std::string::npos) << error;
    // The same runner must accept the matching pair after the refusal.
    EXPECT_TRUE(runner.Load((dir / "img.bin").string(), (dir / "img.dbi").string(), error)) << error;
}

// Every instruction template of the targets, its operands filled with zeros, decodes to its own key
// and size: the generated table and the committed target descriptions agree.
TEST(VmImage, DecoderAgreesWithEveryTemplateOfTheTargets) {
    for (const std::string& file : {ShippedTarget(), FixtureTarget()}) {
        CXmlDocument document;
        ASSERT_TRUE(SUCCEEDED(document.Load(file))) << file;
        CXmlNode* token = document.GetRoot().FindChild("TARGET\\COMPILER\\TOKEN");
        ASSERT_NE(token, nullptr) << file;
        int checked = 0;
        for (const auto& element : token->Children()) {
            if (element->GetName() != "ASM") continue;
            const std::string key = element->GetAttribute("asm");
            if (key == "DATA") continue;  // a raw word, never executed
            std::vector<uint8_t> bytes;
            // The code attribute is a list of words separated by spaces: hexadecimal bytes, with
            // placeholders in braces where the operands go.
            std::istringstream words(element->GetAttribute("code"));
            std::string word;
            while (words >> word) {
                if (word[0] == '{') {
                    // The end of the placeholder gives the operand's width: one byte for .BYTE,
                    // two for .WORD and four for any other.
                    const size_t width = word.find(".BYTE}") != std::string::npos   ? 1
                                         : word.find(".WORD}") != std::string::npos ? 2
                                                                                    : 4;
                    bytes.insert(bytes.end(), width, 0);
                } else {
                    bytes.push_back(static_cast<uint8_t>(std::stoi(word, nullptr, 16)));
                }
            }
            vmsim::VmInstruction ins;
            ASSERT_EQ(vmsim::DecodeInstruction(bytes.data(), bytes.size(), 0, ins), vmsim::DecodeResult::Ok) << key;
            std::string decodedKey = ins.Key();
            // The decoder's keys are in capitals, so the template's key is brought to the same
            // case first. The cast to unsigned char is needed because toupper is undefined for
            // negative values.
            std::string upperKey = key;
            for (char& c : upperKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(decodedKey, upperKey) << file;
            EXPECT_EQ(ins.size, bytes.size()) << key;
            ++checked;
        }
        // Guards against a pass without content: if the elements were renamed or missing, the loop
        // would check nothing and still succeed.
        EXPECT_GT(checked, 1000) << file;
    }
}

// Whatever bytes the code holds, the VM ends in a fault, a cut run or a normal return, and never
// touches memory outside its own (most telling under the address sanitizer build).
TEST(VmImage, ArbitraryCodeIsRunSafely) {
    ScratchDir dir;
    std::string source = "PROGRAM_MAIN:\nLOCALSET 1\n";
    // The NOPs only make room; their bytes, like the rest of the code, are overwritten in every
    // round.
    for (int i = 0; i < 250; ++i) source += "NOP\n";
    source += "RTS\nPROGRAM_AUX:\nLOCALSET 2\nRTS\n";
    std::string messages;
    ASSERT_TRUE(Assemble(dir, "random", source, TwoProgramsDbi(), messages)) << messages;
    std::vector<uint8_t> image = ReadBytes(dir / "random.bin");
    // Parsed once to learn where the code begins, so that the header and the program table stay
    // intact.
    vmsim::VmImage parsed;
    std::string error;
    ASSERT_TRUE(vmsim::ParseVmImage(image, parsed, error)) << error;
    const size_t codeStart = parsed.headerSize;
    const size_t codeLength = parsed.code.size();
    // A fixed seed gives the same 3000 programs in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        return static_cast<uint8_t>(seed >> 16);
    };
    // Opcodes of the table are more likely than arbitrary bytes, so that runs get past the first byte.
    const uint8_t likely[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x09, 0x0A, 0x10, 0x13, 0x16, 0x1D,
                              0x30, 0x40, 0x41, 0x43, 0x44, 0x46, 0x47, 0x50, 0x55, 0x56, 0x57};
    int faults = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = image;
        for (size_t i = 0; i < codeLength; ++i) {
            const uint8_t r = next();
            // The two low bits of r choose the source: a quarter of the bytes come from the likely
            // opcodes, a quarter are small values from 0 to 15, and half are arbitrary. With r =
            // 0x14 the low bits are 0 and an opcode is drawn; with r = 0x05 they are 1 and a small
            // value is.
            bytes[codeStart + i] = (r & 3) == 0 ? likely[next() % sizeof likely] : (r & 3) == 1 ? next() % 16 : next();
        }
        FixCrc(bytes);
        vmsim::VirtualMachine vm;
        // Random jumps easily form endless loops; the limit keeps each round short.
        vm.SetStepLimit(2000);
        ASSERT_TRUE(vm.Load(bytes, error)) << error;
        if (vm.Start() && vm.RunCycles(3)) continue;
        // A run cut by the step limit has no fault code and is not counted.
        faults += vm.Fault() != vmsim::VmFault::None;
    }
    EXPECT_GT(faults, 0);
}

// Fuzzes the assembler over its two texts from outside: the assembly text and the FILEFORMAT template.
// Input: the assembly text, optionally followed by a NUL byte and a FILEFORMAT text. Every input gets a
// fresh ASMCompiler, so no state leaks from one input to the next.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "assembler/AsmCompiler.h"
#include "assembler/AsmDriver.h"

namespace {

// A small target whose instructions cover no operand, one, two and three operands, and the sizes
// BYTE, WORD and DWORD. The formats put the low byte first: with nibble0 as the lowest digit, a
// WORD of 0x1234 comes out as 34 12, so PUSH_INT_IMM gives 01 04 34 12. Its FILEFORMAT is the one
// used when the input brings none.
const char kTarget[] =
    "<COMPILER><TARGET name=\"FUZZ\"><COMPILER><DATAFORMAT>"
    "<DEFINITION name=\"BYTE\" value=\"{nibble1}{nibble0}\"/><DEFINITION name=\"WORD\" "
    "value=\"{BYTE}{nibble3}{nibble2}\"/>"
    "<DEFINITION name=\"DWORD\" value=\"{WORD}{nibble5}{nibble4}{nibble7}{nibble6}\"/></DATAFORMAT><TOKEN>"
    "<ASM asm=\"NOP\" code=\"00\"/><ASM asm=\"PUSH_INT_IMM\" code=\"01 04 {Operand0.WORD}\"/>"
    "<ASM asm=\"PUSH_REAL_IMM\" code=\"01 0D {Operand0.DWORD}\"/>"
    "<ASM asm=\"PUSH_LREAL_IMM\" code=\"01 0E {Operand0.DWORD} {Operand1.DWORD}\"/>"
    "<ASM asm=\"PUSH_INT_LOCAL\" code=\"02 04 06 {Operand1.BYTE} {Operand0.DWORD}\"/>"
    "<ASM asm=\"PUSH_BOOL_GLOBAL\" code=\"02 00 01 {Operand1.BYTE} {Operand0.DWORD}\"/>"
    "<ASM asm=\"POP_INT_ADDR\" code=\"05 04 00 {Operand1.BYTE} {Operand0.DWORD}\"/>"
    "<ASM asm=\"ADD_INT\" code=\"10 04\"/><ASM asm=\"CMP_EQ_INT\" code=\"28 04\"/>"
    "<ASM asm=\"TO_DINT_INT\" code=\"30 04 07\"/><ASM asm=\"JMP\" code=\"40 {Operand0.DWORD}\"/>"
    "<ASM asm=\"JSR\" code=\"43 {Operand0.DWORD}\"/>"
    "<ASM asm=\"CASE_INT\" code=\"44 04 {Operand0.DWORD} {Operand1.DWORD}\"/>"
    "<ASM asm=\"CASER_INT\" code=\"45 04 {Operand0.DWORD} {Operand1.DWORD} {Operand2.DWORD}\"/>"
    "<ASM asm=\"RTS\" code=\"50\"/><ASM asm=\"SYS\" code=\"52 {Operand0.WORD}\"/><ASM asm=\"\" code=\"53\"/>"
    "<ASM asm=\"DEBUG\" code=\"54 {Operand0.WORD} {Operand1.DWORD}\"/><ASM asm=\"DATA\" "
    "code=\"{ProgramName.string4}\"/>"
    "<ASM asm=\"LOCALSET\" code=\"57 {Operand0.WORD}\"/></TOKEN>"
    "<FILEFORMAT maxsize=\"4096\">\"SVMI\" {DBISign.DWORD} {ProgramName.string8} S: FOREACH_PROGRAM "
    "{SelectedProgramId.WORD} {SelectedProgramEntryPoint.DWORD} END_FOREACH_PROGRAM E: {(E-S).WORD} BINARY "
    "{CRC16.WORD}</FILEFORMAT></COMPILER><VM><AREA name=\"GLOBAL\" segment=\"0x100000\" size=\"256\"/>"
    "<PROGRAM name=\"MAIN\" id=\"1\"/><PROGRAM name=\"AUX\" id=\"2\"/></VM></TARGET></COMPILER>";

// Matches the target above through the program MAIN. The sign 4660 is 0x1234.
const char kDbi[] =
    "<DBI><POU_LIST><POU name=\"MAIN\" type=\"PROGRAM\" localsize=\"4\"/><POU name=\"F\" type=\"FUNCTION\"/>"
    "</POU_LIST><AREAS globalused=\"4\" dbisign=\"4660\"/></DBI>";

struct Files {
    std::string target;
    std::string image;
    std::FILE* listing = nullptr;
};

// The files are made once, on the first call, and shared by all later inputs; the listing stays
// open for the life of the process. The folder name is a writable array because mkdtemp fills in
// the X characters in place.
const Files& Setup() {
    static Files files = [] {
        Files f;
        char folder[] = "/tmp/assembler_fuzz.XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        f.target = std::string(folder) + "/target.xml";
        f.image = std::string(folder) + "/image.bin";
        std::FILE* out = std::fopen(f.target.c_str(), "wb");
        if (!out) std::abort();
        // The size leaves out the terminating NUL, which does not belong in the XML file.
        std::fwrite(kTarget, 1, sizeof kTarget - 1, out);
        std::fclose(out);
        f.listing = std::fopen("/dev/null", "w");
        return f;
    }();
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Files& files = Setup();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    // Without a NUL, split is npos and the whole input is assembly text. With "NOP", a NUL and
    // "X", the text is "NOP" and the file format "X".
    std::string_view text = input.substr(0, split);

    ASMCompiler compiler;
    // The target is fixed text, so a failure here comes from the harness and not from the input.
    if (compiler.LoadTarget(files.target, "FUZZ") != 0) std::abort();
    if (split != std::string_view::npos) {
        // The template has to be swapped after the target is loaded, which creates the node, and
        // before the steps below work with the target.
        compiler.m_target->FindChild("COMPILER\\FILEFORMAT")->SetValue(input.substr(split + 1));
    }
    compiler.ReadDefinitions();
    compiler.ValidateInstructionTemplates();
    compiler.m_dbiLoaded = SUCCEEDED(compiler.m_dbi.LoadXml(kDbi));
    compiler.ReadDbi();
    std::ostringstream out;
    // The image is written only for text that assembled without error, so the input's file format
    // comes into play just for those.
    if (AssembleText(compiler, text, files.listing, out, nullptr) == 0) {
        compiler.m_binaryFileName = files.image;
        compiler.WriteBinary();
    }
    return 0;
}

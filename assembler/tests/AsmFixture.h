#pragma once
// Small target descriptions written by the tests, and an in-process run of both passes and the image.
#include <cstdio>
#include <sstream>

#include "AsmTestSupport.h"
#include "assembler/AsmCompiler.h"
#include "assembler/AsmDriver.h"

namespace asmtest {

struct MiniTargetOptions {
    std::string fileFormat;   // FILEFORMAT text; no element when "-"
    std::string maxSize;      // "maxsize" attribute, none when empty
    std::string extraTokens;  // more ASM elements
    std::string programs = "<PROGRAM name=\"MAIN\" id=\"1\"/><PROGRAM name=\"AUX\" id=\"2\"/>";
    std::string definitions =
        "<DEFINITION name=\"BYTE\" value=\"{nibble1}{nibble0}\"/>"
        "<DEFINITION name=\"WORD\" value=\"{BYTE}{nibble3}{nibble2}\"/>"
        "<DEFINITION name=\"DWORD\" value=\"{WORD}{nibble5}{nibble4}{nibble7}{nibble6}\"/>";
};

// A TARGET named MINI with a handful of instructions: NOP 00, RTS 50, JMP 40+address, DATA its word.
inline std::string MiniTarget(const MiniTargetOptions& options = {}) {
    std::string fileFormat;
    if (options.fileFormat != "-") {
        fileFormat = "<FILEFORMAT" +
                     (options.maxSize.empty() ? std::string() : " maxsize=\"" + options.maxSize + "\"") + ">" +
                     options.fileFormat + "</FILEFORMAT>";
    }
    return "<COMPILER><TARGET name=\"MINI\"><COMPILER><DATAFORMAT>" + options.definitions +
           "</DATAFORMAT><TOKEN><ASM asm=\"NOP\" code=\"00\"/><ASM asm=\"RTS\" code=\"50\"/>"
           "<ASM asm=\"JMP\" code=\"40 {Operand0.DWORD}\"/><ASM asm=\"DATA\" code=\"{Operand0.DWORD}\"/>" +
           options.extraTokens + "</TOKEN>" + fileFormat + "</COMPILER><VM>" + options.programs +
           "</VM></TARGET></COMPILER>";
}

// Loads the target text through a file, as the program does.
inline void LoadTargetText(ASMCompiler& compiler, const ScratchDir& dir, const std::string& xml,
                           const std::string& targetName = "") {
    WriteFile(dir / "target.xml", xml);
    ASSERT_EQ(compiler.LoadTarget((dir / "target.xml").string(), targetName), 0) << compiler.m_errorText;
    compiler.ReadDefinitions();
    compiler.ValidateInstructionTemplates();
}

// Both passes over the text and the image into dir/image.bin; returns WriteBinary's result.
inline int AssembleInProcess(ASMCompiler& compiler, const ScratchDir& dir, const std::string& text,
                             std::string* parserOutput = nullptr) {
    std::FILE* listing = std::fopen("/dev/null", "w");
    std::ostringstream out;
    int passes = AssembleText(compiler, text, listing, out, nullptr);
    std::fclose(listing);
    if (parserOutput) *parserOutput = out.str();
    if (passes != 0) return -2;
    compiler.m_binaryFileName = (dir / "image.bin").string();
    return compiler.WriteBinary();
}

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

}  // namespace asmtest

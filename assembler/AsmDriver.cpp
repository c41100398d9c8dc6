/*
 * Takes one assembly from the command line to the exit code. The arguments choose the file names,
 * the target description and an optional .dbi are loaded into a single ASMCompiler, and the input
 * text is then parsed twice. The first pass settles the label addresses, the second emits the code
 * with those addresses filled in. Writing the image and saving the .dbi follow only when neither
 * pass was stopped by the parser. Errors that do not stop a pass gather in m_errorText, and
 * whether that text is empty decides the final exit code.
 */
#include "assembler/AsmDriver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "assembler/AsmCompiler.h"
#include "assembler/AsmParseContext.h"
#include "platform/StrPrintf.h"

namespace {

void PrintUsage(std::ostream& err) {
    err << "\n";
    err << "ASSEMBLER inputfile [options]\n";
    err << "  -o outputfile   Specifies the output file\n";
    err << "  -i compilerfile Specifies the compiler file\n";
    err << "  -t targetname   Specifies the target name\n";
    err << "  -h              This help\n";
    err << "\n\n";
}

enum class ReadResult { Ok, CannotOpen, CannotRead };

// Appends the file's content to text. On failure errno still describes the failed call, because
// the caller prints it.
ReadResult ReadWholeFile(const std::string& path, std::string& text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadResult::CannotOpen;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Only 0 means the end of the file; a read may well return less than the buffer holds.
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            // close may overwrite errno, so the read's error is kept across it.
            int error = errno;
            ::close(fd);
            errno = error;
            return ReadResult::CannotRead;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return ReadResult::Ok;
}

}  // namespace

int AssembleText(ASMCompiler& compiler, std::string_view text, std::FILE* listing, std::ostream& out,
                 std::ostream* progress) {
    AsmParseContext context;
    context.compiler = &compiler;
    context.input = text;
    context.out = &out;

    if (progress)
        *progress << "Assembling..."
                  << "\nPass 1: calculating label addresses";
    // In pass 0 MapInstruction moves m_address on by each instruction's size and AddLabel stores
    // the current value, so both must start from zero here.
    compiler.m_pass = 0;
    compiler.m_address = 0;
    if (AsmParse(context) != 0) return 1;

    compiler.m_listingColumn = 0;
    // The second pass parses the same text from its beginning, now with the labels known.
    context.Restart();
    if (progress) *progress << "\nPass 2: assembling";
    // Must be set before parsing: in this pass instructions are written out, and range errors and
    // missing labels are reported only now.
    compiler.m_pass = 1;
    compiler.m_listing = listing;
    int result = AsmParse(context);
    // The caller owns the listing and closes it, so the compiler must not keep the pointer.
    compiler.m_listing = nullptr;
    return result != 0 ? 1 : 0;
}

int RunAssembler(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // The input file has to come first. Any option in its place, even -h, ends in the usage text
    // and exit code 1.
    if (arguments.empty() || arguments[0].empty() || arguments[0][0] == '-') {
        PrintUsage(err);
        return 1;
    }
    const std::string& inputName = arguments[0];
    // "prog.asm" gives prog.out, prog.dbi and, unless -o says otherwise, prog.bin.
    const std::string base = AsmBaseName(inputName);
    const std::string listingName = base + ".out";
    const std::string dbiName = base + ".dbi";
    std::string binaryName = base + ".bin";
    std::string targetFile = "Compiler.xml";
    std::string targetName;

    // Options are read in pairs of name and value; -h needs no value because it returns at once.
    for (size_t i = 1; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        const std::string value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        // A value starting with "-" is taken for the next option, so "-o -t" is refused and such a
        // file name cannot be given.
        const bool dashValue = !value.empty() && value[0] == '-';
        if (option == "-o") {
            if (dashValue) {
                err << "\nOutput file not specified";
                return 1;
            }
            binaryName = value;
        } else if (option == "-i") {
            if (dashValue) {
                err << "\nCompiler file not specified";
                return 1;
            }
            targetFile = value;
        } else if (option == "-t") {
            if (dashValue) {
                err << "\nTarget not specified";
                return 1;
            }
            targetName = value;
        } else if (option == "-h") {
            PrintUsage(err);
            return 1;
        } else {
            err << strprintf("\nInvalid option %s", option.c_str());
            return 1;
        }
    }

    ASMCompiler compiler;
    if (compiler.LoadTarget(targetFile, targetName) != 0) {
        err << compiler.m_errorText;
        return 1;
    }
    compiler.m_binaryFileName = binaryName;
    compiler.ReadDefinitions();
    compiler.ValidateInstructionTemplates();
    compiler.m_dbiLoaded = SUCCEEDED(compiler.m_dbi.Load(AsmLocalPath(dbiName)));
    // A .dbi that cannot be loaded does not stop the run: ReadDbi then works on an emptied
    // document and leaves its defaults.
    if (!compiler.m_dbiLoaded) compiler.m_dbi.Clear();
    compiler.ReadDbi();

    // The input is read before the listing is created: a missing input must not fall back to reading
    // standard input, and a failed run must not leave an empty listing behind.
    std::string text;
    switch (ReadWholeFile(AsmLocalPath(inputName), text)) {
    case ReadResult::CannotOpen: err << strprintf("\nError opening input file %s", inputName.c_str()); return 1;
    case ReadResult::CannotRead:
        err << strprintf("\nError reading input file %s: %s", inputName.c_str(), std::strerror(errno));
        return 2;
    case ReadResult::Ok: break;
    }

    std::FILE* listing = std::fopen(AsmLocalPath(listingName).c_str(), "w");
    if (!listing) {
        err << "\nError opening output file";
        return 1;
    }
    int passes = AssembleText(compiler, text, listing, out, &err);
    // Closed before the result is looked at, so a failed pass does not leave the file open.
    std::fclose(listing);
    if (passes != 0) return 1;

    compiler.WriteBinary();
    // Without a .dbi to complete there is nothing to save; an empty document would only leave a stray file.
    if (compiler.m_dbiLoaded && FAILED(compiler.m_dbi.Save(AsmLocalPath(dbiName)))) {
        compiler.RecordError(strprintf("Error saving debug information file %s", dbiName.c_str()));
    }
    if (compiler.m_errorText.empty()) {
        err << "\nAssembling completed successfully";
        return 0;
    }
    err << compiler.m_errorText;
    return 1;
}

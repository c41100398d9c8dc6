/*
 * Runs one compilation from the command line to the finished files. CompilerMain reads the
 * options, loads the target description, feeds the sources one by one to a CQuillet object and
 * collects the assembly text in an intermediate file. WriteOutputs then has the debug information
 * built, MarkUnusedFunctions copies the text with unreached functions commented out, and both
 * results are renamed into place. In library mode the sources' text is also stored, encoded, in an
 * XML library file. Counted errors, a failure flag and ScannerFatal together decide the exit code.
 */
#include "compiler/Driver.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "compiler/CodeGeneration.h"
#include "compiler/ErrorHandler.h"
#include "compiler/Pou.h"
#include "compiler/PouTable.h"
#include "compiler/Quillet.h"
#include "compiler/Scanner.h"
#include "xml/Base64.h"
#include "xml/XmlDocument.h"

namespace {
const char* const kDefaultOutput = "output.asm";
constexpr int kBuildNumber = -1;  // the version has no fourth part

// Reads a source: false when it cannot be opened; a read error is fatal (exit code 2).
bool ReadSource(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    out.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal that interrupts the read is not an error; the same read is tried again.
            if (errno == EINTR) continue;
            // Saved before close, which may change errno and so spoil the message.
            int error = errno;
            close(fd);
            throw ScannerFatal{"error reading " + path + ": " + std::strerror(error)};
        }
        out.append(buffer, size_t(n));
    }
    close(fd);
    return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Keeps the trailing separator, so a file name can be appended directly: "src/main.st" gives
// "src/". A bare name gives an empty string, which leaves the appended name relative to the
// current folder.
std::string FolderOf(const std::string& path) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) return path.substr(0, i);
    return std::string();
}

// Creates a new file from a mkstemp template; the name is returned in the template. An output
// gets the permissions of any new file (mkstemp's are private), since it is renamed into place.
FILE* CreateUnique(std::string& pattern, bool output = false) {
    // mkstemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) return nullptr;
    pattern = buffer.data();
    if (output) {
        // The mask can only be read by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the file gets mode 0644.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(pattern.c_str());
    }
    return f;
}

// Pushes the data through to the disk and closes the file; true only if every step worked. The
// close comes first in the return expression so that it runs even after a failed flush. Meant for
// regular files, as fsync fails on a pipe.
bool FinishFile(FILE* f) {
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    return std::fclose(f) == 0 && ok;
}

// A path that does not exist counts as not special, so a first-time output takes the normal route
// of temporary file and rename.
bool IsSpecialFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string TempFolder() {
    const char* t = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp.
    std::string folder = t && *t ? t : "/tmp";
    if (!IsSeparator(folder.back())) folder += '/';
    return folder;
}

// Ties an option that takes a value to the QuilletOptions member it fills. Each row sets either
// text or number and leaves the other null, and CompilerMain tests both pointers.
struct ValueOption {
    const char* name;
    std::string QuilletOptions::*text;
    int QuilletOptions::*number;
};
}  // namespace

// Turns "/tmp/FirmwareLibrary.~stAb12Cd" into "FirmwareLibrary", so the console does not show the
// random temporary name.
std::string DisplayName(const std::string& name) {
    size_t mark = name.find(".~");
    if (mark == std::string::npos || mark == 0) return name;
    std::string part = name.substr(0, mark);
    for (size_t i = part.size(); i > 0; --i)
        if (IsSeparator(part[i - 1])) return part.substr(i);
    return part;
}

// Bit 31 is set in every result; below it lie 9 bits of months since January 2001, 5 bits of day
// and 17 bits of seconds since midnight. 15 March 2024, 12:00:00 gives 23 * 12 + 2 = 278 months,
// day 15 and 43200 seconds. The month count wraps after 512, in September 2043.
int PackTime(int year, int month, int day, int hour, int minute, int second) {
    // The cast makes dates before 2001 wrap instead of going negative: December 2000 is -1 and
    // becomes 511.
    unsigned months = unsigned((year - 2001) * 12 + (month - 1)) % 512u;
    unsigned value = 0x80000000u | (months << 22) | (unsigned(day & 31) << 17) |
                     unsigned((hour * 3600 + minute * 60 + second) & 0x1FFFF);
    return int(value);
}

int PackedFileTime(const std::string& path) {
    struct stat st;
    // A real date has a day of at least 1, so this value cannot be mistaken for one.
    if (stat(path.c_str(), &st) != 0) return int(0x80000000u);
    std::tm local{};
    time_t t = st.st_mtime;
    // The time is packed in the local time zone, so the same file gives another value under
    // another zone.
    localtime_r(&t, &local);
    return PackTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

namespace {
// Comments out the text of every function that the call tree did not reach while copying the
// intermediate assembly text to `written`: a new file beside the final name (renamed into place
// later), or the final name itself when that is a device or pipe, which a rename would replace.
bool MarkUnusedFunctions(CQuillet& q, const std::string& intermediate, const std::string& finalName,
                         std::string& written) {
    std::ifstream in(intermediate, std::ios::binary);
    if (!in) return false;
    bool special = IsSpecialFile(finalName);
    std::string pattern = FolderOf(finalName) + ".quillet-asm-XXXXXX";
    FILE* out = special ? std::fopen(finalName.c_str(), "w") : CreateUnique(pattern, true);
    if (!out) return false;
    written = special ? finalName : pattern;
    bool inside = false, unused = false;
    std::string line;
    while (std::getline(in, line)) {
        // Dropped so that the exact comparisons below also match lines that end in CR LF; the copy
        // ends its lines in LF alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A function starts at its label. The two initialization labels are excluded, so their
        // code is copied as it stands.
        if (line.compare(0, 9, "FUNCTION_") == 0 && line != "FUNCTION___GlobalInitialization__:" &&
            line != "FUNCTION___RetainInitialization__:") {
            inside = true;
            std::string name = line.substr(9);
            std::string clean;
            for (char c : name)
                if (c != ':') clean += c;
            int index = 0;
            // A number after "__" selects one overload: "FUNCTION_ADD__2:" becomes name ADD with
            // index 2. Without a suffix the index stays 0, the first member of a set. A name that
            // begins with "__" is not split.
            size_t sep = clean.find("__");
            if (sep != std::string::npos && sep > 0) {
                index = std::atoi(clean.c_str() + sep + 2);
                clean = clean.substr(0, sep);
            }
            CPou* pou = nullptr;
            if (CFunctionOverLoad* set = q.Pous().FindOverloadSet(clean)) {
                if (index >= 0 && index < int(set->members.size())) pou = set->members[size_t(index)];
            } else {
                pou = q.Pous().Lookup(clean);
            }
            // A name that is not found leaves pou null, and its code then stays active; only a
            // function known to be unreached is commented out.
            unused = pou && !pou->used;
            if (unused) std::fputs(";;\tNot used\n", out);
        }
        if (inside && unused) std::fputs(";;\t", out);
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
        // Cleared after the line is written, so the closing line of an unused function is
        // commented out too.
        if (inside && line == "\tDBI POU_END") inside = unused = false;
    }
    // Closed without FinishFile, because fsync is not supported on pipes and many devices.
    if (special) return std::fclose(out) == 0;
    if (!FinishFile(out)) {
        unlink(pattern.c_str());
        // An empty name tells WriteOutputs that there is no temporary file left to remove.
        written.clear();
        return false;
    }
    return true;
}

// Writes the debug information and the final assembly text under new names and renames both into
// place only when the stack checks (run while the debug information is built) found no error, so a
// failed run leaves an earlier pair as it was.
bool WriteOutputs(CQuillet& q, const std::string& intermediate, const std::string& finalName, bool& failed) {
    const std::string dbiName = CCodeGeneration::DbiFileName(finalName);
    bool special = IsSpecialFile(dbiName);
    std::string dbiTemp = FolderOf(dbiName) + ".quillet-dbi-XXXXXX";
    if (!special) {
        FILE* reserved = CreateUnique(dbiTemp, true);
        if (!reserved) return false;
        // Only the name is needed: WriteDbiFile is given the path, not this stream.
        std::fclose(reserved);
    }
    std::string asmTemp;
    bool ok = q.CodeGen().WriteDbiFile(special ? dbiName : dbiTemp);
    // Must follow WriteDbiFile, since its checks can add errors. Any such error skips the copy and
    // both renames below.
    if (q.Errors().GetErrorCount() > 0) failed = true;
    if (ok && !failed) ok = MarkUnusedFunctions(q, intermediate, finalName, asmTemp);
    if (ok && !failed && asmTemp != finalName) ok = std::rename(asmTemp.c_str(), finalName.c_str()) == 0;
    if (ok && !failed && !special) ok = std::rename(dbiTemp.c_str(), dbiName.c_str()) == 0;
    // Removes what a failed step left behind. After a successful rename the old name is gone and
    // the call does nothing; a special file is never removed.
    if (!asmTemp.empty() && asmTemp != finalName) unlink(asmTemp.c_str());
    if (!special) unlink(dbiTemp.c_str());
    // With failed set the errors are already reported, so the caller must not add a message about
    // writing.
    return ok || failed;
}

// Decodes the library embedded in the target description into a temporary file and returns its
// name. An empty result means that there is no library or that the file could not be written; the
// caller then compiles without it. The caller also has to delete the file.
std::string ExtractFirmwareLibrary(CQuillet& q) {
    const CXmlNode* target = q.Target();
    CXmlNode* library = target ? target->FindChild("LIBRARY") : nullptr;
    if (!library) return std::string();
    std::string text = library->GetValue();
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    library->SetValue(text);
    if (text.empty()) return std::string();
    std::string bytes;
    Base64LsbDecodeString(text, bytes);
    // A unique name: a fixed one would let another process place a file there first.
    std::string name = TempFolder() + "FirmwareLibrary.~stXXXXXX";
    FILE* f = CreateUnique(name);
    if (!f) return std::string();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (!FinishFile(f)) {
        unlink(name.c_str());
        return std::string();
    }
    return name;
}

// Replaces the LIBRARY text of the XML file with the encoded sources, creating the node if needed.
// Problems are recorded as errors, which makes the caller's next error count check fail the run.
void StoreLibrary(CQuillet& q, const std::string& libraryFile, const std::string& libraryText) {
    CXmlDocument doc;
    if (doc.Load(libraryFile) < 0) {
        q.Errors().ErrorText("Error in opening library file");
        return;
    }
    std::string encoded;
    Base64LsbEncodeString(libraryText, encoded);
    std::string lines;
    // Broken into lines of at most 80 characters: 200 encoded characters give lines of 80, 80 and
    // 40.
    for (size_t i = 0; i < encoded.size(); i += 80) lines += encoded.substr(i, 80) + "\r\n";
    CXmlNode* root = &doc.GetRoot();
    // COMPILER may be the root itself or a child of it.
    CXmlNode* compiler = root->GetName() == "COMPILER" ? root : root->FindChild("COMPILER");
    CXmlNode* target = compiler ? compiler->FindChild("TARGET") : nullptr;
    if (!target) {
        q.Errors().ErrorText("COMPILER\\TARGET node not found in library file");
        return;
    }
    CXmlNode* library = target->FindChild("LIBRARY");
    if (!library) library = target->AddChild("LIBRARY");
    library->SetValue(lines);
    if (doc.Save(libraryFile) < 0) q.Errors().ErrorText("Error in opening library file");
}

void PrintHelp() { std::printf("%s%s\n", Msg(107), Msg(66)); }
}  // namespace

int CompilerMain(int argc, char** argv) {
    if (argc <= 1) {
        PrintHelp();
        return 0;
    }
    auto q = std::make_unique<CQuillet>();
    QuilletOptions& o = q->Options();
    const ValueOption valueOptions[] = {
        {"-o", &QuilletOptions::outputName, nullptr},          {"-n", &QuilletOptions::programName, nullptr},
        {"-v", nullptr, &QuilletOptions::programVersion},      {"-i", &QuilletOptions::targetFile, nullptr},
        {"-l", &QuilletOptions::libraryFile, nullptr},         {"-rs", nullptr, &QuilletOptions::returnStackSize},
        {"-ps", nullptr, &QuilletOptions::parameterStackSize},
    };
    // Indexed like argv, so sources keep their command line order. Slot 0, the program's own name
    // in argv, is free for the extracted library, which is therefore compiled first.
    std::vector<std::string> slots(static_cast<size_t>(argc));
    std::vector<bool> isSource(size_t(argc), false);
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const ValueOption* value = nullptr;
        for (const ValueOption& v : valueOptions)
            if (strcasecmp(arg, v.name) == 0) value = &v;
        if (value) {
            if (i == argc - 1) {
                std::printf("%s%s", value->name, Msg(108));
                return 1;
            }
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash.
            const char* text = argv[++i];
            if (value->text) o.*(value->text) = text;
            // Text that is not a number gives 0.
            if (value->number) o.*(value->number) = std::atoi(text);
            if (value->text == &QuilletOptions::targetFile) haveTarget = true;
            continue;
        }
        if (strcasecmp(arg, "-o1") == 0)
            o.packedBool = true;
        else if (strcasecmp(arg, "-b") == 0)
            o.compatibleBool = true;
        else if (strcasecmp(arg, "-bs0") == 0)
            o.booleanShortcut = false;
        else if (strcasecmp(arg, "-fbo0") == 0)
            o.fbOptimisation = false;
        else if (strcasecmp(arg, "-cso0") == 0)
            o.constantOptimisation = false;
        else if (strcasecmp(arg, "-x") == 0)
            o.dumpSyntax = true;
        else if (strcasecmp(arg, "-k") == 0)
            o.keepLibrary = true;
        else if (arg[0] == '-') {
            std::printf("%s", Msg(109));
            return 1;
        } else {
            slots[size_t(i)] = arg;
            isSource[size_t(i)] = true;
        }
    }
    if (!haveTarget) {
        std::printf("%s\n", Msg(111));
        return 1;
    }
    if (access(o.targetFile.c_str(), R_OK) != 0) {
        std::printf("%s\n", Msg(112));
        return 1;
    }
    // 0 can stand for "no source" because user sources start at index 1.
    int lastSource = 0;
    for (int i = argc - 1; i >= 1; --i)
        if (isSource[size_t(i)]) {
            lastSource = i;
            break;
        }
    if (!lastSource) {
        PrintHelp();
        return 0;
    }
    std::string problem = q->LoadTarget(o.targetFile);
    if (!problem.empty()) {
        std::printf("%s error: invalid target description: %s\n", o.targetFile.c_str(), problem.c_str());
        return 1;
    }
    bool libraryMode = !o.libraryFile.empty();
    int exitCode = 0;
    std::string extracted;
    std::string intermediate;  // removed on every way out, a fatal scanner error too
    try {
        // The final name is needed now: the intermediate file lies beside it.
        std::string finalName = o.outputName;
        std::string lastUser;
        // Finds the last source the user named, ignoring slot 0. Run again after sources are
        // filtered out, since the default output name depends on the result.
        auto computeLastUser = [&]() {
            lastUser.clear();
            for (int i = argc - 1; i >= 1; --i)
                if (isSource[size_t(i)]) {
                    lastUser = slots[size_t(i)];
                    break;
                }
        };
        computeLastUser();
        // Taken before the filter below, so a source that is skipped later can still name the
        // program.
        if (o.programName == "default") o.programName = o.outputName != kDefaultOutput ? o.outputName : lastUser;
        int compileTime = PackedFileTime(slots[size_t(lastSource)]);

        if (!libraryMode) {
            extracted = ExtractFirmwareLibrary(*q);
            if (!extracted.empty()) {
                slots[0] = extracted;
                isSource[0] = true;
            }
            // User sources with ".~" in their name are skipped outside library mode. The loop
            // starts at 1 to spare the extracted library, whose own name holds that mark.
            for (int i = 1; i < argc; ++i)
                if (isSource[size_t(i)] && slots[size_t(i)].find(".~") != std::string::npos)
                    isSource[size_t(i)] = false;
        }
        computeLastUser();
        // Without -o the output is named after the last source: "src/main.st" gives
        // "src/main.asm". In "src.d/main" the dot belongs to the folder, so the result is
        // "src.d/main.asm".
        if (finalName == kDefaultOutput && !lastUser.empty()) {
            std::string base = lastUser;
            size_t folder = 0;
            for (size_t i = 0; i < base.size(); ++i)
                if (IsSeparator(base[i])) folder = i + 1;
            size_t dot = base.rfind('.');
            // Only a dot of the file part starts an extension.
            if (dot != std::string::npos && dot > 0 && dot >= folder) base = base.substr(0, dot);
            finalName = base + ".asm";
        }
        // A device has no useful folder beside it, so its intermediate file goes to the temporary
        // folder.
        intermediate = (IsSpecialFile(finalName) ? TempFolder() : FolderOf(finalName)) + ".quillet-XXXXXX";
        FILE* asmFile = CreateUnique(intermediate);
        if (!asmFile) {
            intermediate.clear();
            std::printf("%s error: cannot create the intermediate assembly file\n", finalName.c_str());
            return 1;
        }
        q->CodeGen().SetOutput(asmFile);
        q->CodeGen().WriteDbiHeader(o.programName, compileTime, o.programVersion, kBuildNumber);

        std::printf("Compiling...\n");
        // Flushed so that progress text appears before a fatal message, which goes to stderr.
        std::fflush(stdout);
        q->SourceList().clear();
        std::string libraryText;
        bool missing = false;
        // An unreadable source ends the loop, but errors inside a source do not, so one run
        // reports the errors of all sources up to that point.
        for (int i = 0; i < argc && !missing; ++i) {
            if (!isSource[size_t(i)]) continue;
            const std::string& name = slots[size_t(i)];
            std::printf("%s\n", DisplayName(name).c_str());
            std::fflush(stdout);
            q->SourceList().push_back(name);
            std::string bytes;
            if (!ReadSource(name, bytes)) {
                std::printf("file %s not found\n", name.c_str());
                missing = true;
                break;
            }
            if (libraryMode) libraryText += bytes;
            q->ParseSource(bytes, name);
            std::fflush(stdout);
        }
        bool failed = missing || q->Errors().GetErrorCount() > 0 || q->UncountedError();
        if (!failed) {
            if (!libraryMode) {
                // These steps need all sources parsed without error.
                q->Pous().CheckRequiredPrograms();
                q->CodeGen().EmitProgramEntry();
                q->CodeGen().EmitGlobalInit();
                q->CodeGen().EmitRetainInit();
            } else {
                StoreLibrary(*q, o.libraryFile, libraryText);
            }
            // Errors of this phase also mean that no output is written.
            failed = q->Errors().GetErrorCount() > 0;
        }
        // Closed before WriteOutputs, which reads the file again by name and would otherwise miss
        // buffered text. This runs after a failure too, but the result then no longer matters.
        bool asmOk = FinishFile(asmFile);
        if (!failed) {
            if (!asmOk || !WriteOutputs(*q, intermediate, finalName, failed)) {
                std::printf("%s error: cannot write the output file\n", finalName.c_str());
                failed = true;
            } else if (!failed) {
                // Changed only on success, so the summary of a failed run shows the name from the
                // options.
                o.outputName = finalName;
            }
        }
        unlink(intermediate.c_str());
        exitCode = failed ? 1 : 0;
    } catch (const ScannerFatal& fatal) {
        std::fprintf(stderr, "%s\n", fatal.message.c_str());
        if (!intermediate.empty()) unlink(intermediate.c_str());
        if (!extracted.empty() && !o.keepLibrary) unlink(extracted.c_str());
        return 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "out of memory\n");
        if (!intermediate.empty()) unlink(intermediate.c_str());
        if (!extracted.empty() && !o.keepLibrary) unlink(extracted.c_str());
        return 2;
    }
    if (!extracted.empty() && !o.keepLibrary) unlink(extracted.c_str());
    std::printf("%s - %d error(s), %d warning(s)\n", o.outputName.c_str(), q->Errors().GetErrorCount(),
                q->Errors().GetWarningCount());
    // A run that failed without a counted error has no figures to show.
    if (q->Errors().GetErrorCount() == 0)
        std::printf("\n%s\n", exitCode == 0 ? q->CodeGen().WriteStatistics().c_str() : "");
    std::fflush(stdout);
    return exitCode;
}

/*
 * Runs a program's build script: the selected target's child elements are carried out in order as
 * echo, exec, delete and copy tasks. SetDeviceConfiguration loads the description's script and
 * keeps its text as the default, LoadBuildInfo merges more targets into it by name, and Build runs
 * the result. Task texts go through Expand, which may write the firmware library into a private
 * temporary folder; that file serves later tasks until the description's path changes or the
 * object goes. A tool runs as a CBuildSpawn, whose output the build's thread passes on line by
 * line, and Cancel ends that wait through m_running.
 */
#include "plc/CompileIEC.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>

#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "plc/Redirector.h"
#include "xml/Base64.h"

#ifndef SOLVANE_BUILD_QUILLET
#define SOLVANE_BUILD_QUILLET ""
#endif
#ifndef SOLVANE_BUILD_ASSEMBLER
#define SOLVANE_BUILD_ASSEMBLER ""
#endif

namespace {

// Serves both as the caption of the message boxes and as the start of the closing line "Build
// process failed.".
constexpr const char* kCaption = "Build process";
// The name is fixed and holds a blank; what keeps two libraries apart is the folder mkdtemp makes
// for each.
constexpr const char* kLibraryFileName = "Firmware library.~st";
constexpr std::chrono::milliseconds kStopGrace{2000};
constexpr uint32_t kPollPeriodMs = 100;
// How often the wait for a tool whose output has ended looks at the limit and Cancel.
constexpr int kExitPollMs = 50;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The characters go through unsigned char because tolower is undefined for negative values other
// than EOF, which a plain char can hold for non-ASCII text.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The first target of that name wins. The pointer belongs to the script's tree, so it must not be
// kept across a call that clears or replaces the script.
CXmlNode* FindTarget(CXmlNode& script, const std::string& name) {
    for (const auto& child : script.Children())
        if (child->IsElement() && child->GetName() == "target" && child->GetAttribute("name") == name)
            return child.get();
    return nullptr;
}

// A descriptor that closes itself.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    // The source is left at -1, so that one descriptor is closed by one owner only.
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A file place a delete or copy task may touch: its folder opened without following any link below
// one of the allowed roots, and its last name.
struct SafePlace {
    Fd folder;
    std::string leaf;
};

// Refused is a path that climbs with "..", passes through a link or lies below none of the roots;
// the tasks name it in the output. Failed is a path that is empty or whose folders cannot be
// opened; delete and copy then fail without a line of their own.
enum class PlaceResult { Ok, Refused, Failed };

// Splits a path into its names; false when it holds "..".
bool PathNames(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::string name;
    // Takes the name collected so far. Empty names and "." are dropped, so "a//./b" gives "a",
    // "b", while ".." anywhere refuses the whole path, even "a/../b", which would stay inside.
    auto flush = [&]() {
        if (name == "..") return false;
        if (!name.empty() && name != ".") names.push_back(name);
        name.clear();
        return true;
    };
    for (char c : path) {
        if (IsSeparator(c)) {
            if (!flush()) return false;
        } else {
            name += c;
        }
    }
    // The last name has no separator after it and is taken here.
    return flush();
}

// Finds the root the path lies below by comparing whole names, then walks down from it one folder
// at a time. With root "/p/q" and path "a\b.txt" the names are p, q, a, b.txt: "/p/q" is opened,
// "a" is opened relative to it, and "b.txt" becomes the leaf. The leaf itself is neither opened
// nor checked, so it need not exist; callers must use it relative to `folder`, with calls that do
// not follow a link.
PlaceResult OpenPlace(const std::string& path, const std::string& baseFolder, const std::vector<std::string>& roots,
                      SafePlace& place) {
    std::string full = path;
    for (char& c : full)
        if (c == '\\') c = '/';
    if (full.empty()) return PlaceResult::Failed;
    if (full[0] != '/') full = baseFolder + "/" + full;
    std::vector<std::string> names;
    if (!PathNames(full, names)) return PlaceResult::Refused;
    for (const std::string& root : roots) {
        std::vector<std::string> rootNames;
        if (root.empty() || !PathNames(root, rootNames)) continue;
        // Needs at least one name more than the root has, so a root itself is no valid place.
        // Comparing names rather than text keeps "/p/qq/x" from counting as below "/p/q".
        if (names.size() <= rootNames.size() || !std::equal(rootNames.begin(), rootNames.end(), names.begin()))
            continue;
        Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.fd < 0) return PlaceResult::Failed;
        for (size_t i = rootNames.size(); i + 1 < names.size(); ++i) {
            struct stat st;
            // This look tells a link, which is refused, from a folder that is missing. O_NOFOLLOW
            // on the open below is still needed, since the name may have become a link in between.
            if (::fstatat(folder.fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return PlaceResult::Failed;
            if (S_ISLNK(st.st_mode)) return PlaceResult::Refused;
            Fd next(::openat(folder.fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.fd < 0) return PlaceResult::Failed;
            // The move closes the parent's descriptor; from here on the path is held by the open
            // folder, so renaming a parent does not lead elsewhere.
            folder = std::move(next);
        }
        place.folder = std::move(folder);
        place.leaf = names.back();
        return PlaceResult::Ok;
    }
    return PlaceResult::Refused;
}

// The files a tool's command line names, each with whether the tool writes it (or files beside it).
struct ToolPath {
    std::string path;
    bool written;
};

std::vector<ToolPath> ToolPaths(CCompileIEC::Tool tool, const std::vector<std::string>& arguments) {
    std::vector<ToolPath> paths;
    if (tool == CCompileIEC::Tool::Quillet) {
        // Options with a value; the value of the others is no file.
        for (size_t i = 1; i < arguments.size(); ++i) {
            const std::string& a = arguments[i];
            auto is = [&](const char* name) { return strcasecmp(a.c_str(), name) == 0; };
            const bool valued = is("-o") || is("-n") || is("-v") || is("-i") || is("-l") || is("-rs") || is("-ps");
            if (valued) {
                if (i + 1 < arguments.size() && (is("-o") || is("-i") || is("-l")))
                    paths.push_back({arguments[i + 1], is("-o")});
                // Steps over the value, which would otherwise be taken for a source when it does
                // not begin with "-".
                ++i;
            } else if (!a.empty() && a[0] != '-') {
                // A source: the program's outputs go beside it.
                paths.push_back({a, true});
            }
        }
    } else if (tool == CCompileIEC::Tool::Assembler) {
        // The source first (listing and debug information go beside it), then options and values.
        if (arguments.size() > 1 && !arguments[1].empty() && arguments[1][0] != '-')
            paths.push_back({arguments[1], true});
        // Options are expected in pairs from index 2 on; a last option without its value is left
        // out by the i + 1 bound.
        for (size_t i = 2; i + 1 < arguments.size(); i += 2)
            if (arguments[i] == "-o" || arguments[i] == "-i") paths.push_back({arguments[i + 1], arguments[i] == "-o"});
    }
    return paths;
}

// The path made absolute against the folder, with "/" separators and no "." names; empty when it
// climbs with "..".
std::string NormalPath(const std::string& path, const std::string& folder) {
    std::string full = path;
    for (char& c : full)
        if (c == '\\') c = '/';
    if (full.empty() || full[0] != '/') full = folder + "/" + full;
    std::vector<std::string> names;
    if (!PathNames(full, names)) return {};
    std::string normal;
    for (const std::string& name : names) normal += "/" + name;
    return normal;
}

// Both places must come from OpenPlace, as their folders are used through open descriptors. The
// copy gets the source's permission bits, less the umask, and replaces an existing destination.
bool CopyFileAt(const SafePlace& from, const SafePlace& to) {
    Fd in(::openat(from.folder.fd, from.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0) return false;
    struct stat st;
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A temporary name beside the destination, renamed over it: never half a file, never through a link.
    std::string temporary = ".~copy-" + std::to_string(::getpid()) + "-" + to.leaf;
    // O_EXCL makes the open fail when the temporary name exists already, instead of writing into
    // that file. For process 1234 and leaf "out.bin" the name is ".~copy-1234-out.bin".
    Fd out(::openat(to.folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    st.st_mode & 0777));
    if (out.fd < 0) return false;
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the file, a negative count a read error; the latter must not let
            // a shortened copy be renamed into place.
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than asked for, so the rest of the buffer is offered again
        // from `done`.
        for (ssize_t done = 0; done < n && ok;) {
            ssize_t w = ::write(out.fd, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
        if (!ok) break;
    }
    // The data is flushed before the rename, so that the new name does not reach the disk ahead of
    // the contents.
    if (ok && ::fsync(out.fd) != 0) ok = false;
    out.reset();
    // The rename stays within one folder and thus one file system, which lets it replace the
    // destination in one step. A destination that is a link is replaced itself; its target is left
    // alone.
    if (ok && ::renameat(to.folder.fd, temporary.c_str(), to.folder.fd, to.leaf.c_str()) != 0) ok = false;
    if (!ok) ::unlinkat(to.folder.fd, temporary.c_str(), 0);
    return ok;
}

}  // namespace

IBuildOutput::~IBuildOutput() = default;

// The child of one exec task: its output is collected (CSpawn) and cut into lines for the build's
// thread, which hands them to the output window as they come.
class CBuildSpawn final : public CSpawn {
public:
    // Closes while the mutex, the queue and the overrides of this class still exist. By the time
    // the base destructor runs they are gone, and output arriving then would have nowhere to go.
    ~CBuildSpawn() override { CRedirector::Close(); }

    // Text comes in pieces of any length, so the part after the last line feed waits in m_partial.
    // "ab\r\ncd" queues "ab" and keeps "cd"; a following "e\n" queues "cde". A "\r" that ends one
    // piece stays in m_partial as well and is dropped once its "\n" comes.
    void WriteStdOut(const char* text) override {
        CSpawn::WriteStdOut(text);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_partial += text;
        size_t start = 0, end;
        while ((end = m_partial.find('\n', start)) != std::string::npos) {
            size_t length = end - start;
            if (length > 0 && m_partial[end - 1] == '\r') --length;
            m_lines.push_back(m_partial.substr(start, length));
            start = end + 1;
        }
        m_partial.erase(0, start);
        m_changed.notify_all();
    }
    // Both streams share one queue and one partial line, so the window shows them in the order in
    // which they arrive.
    void WriteStdError(const char* text) override { WriteStdOut(text); }
    void ReaderFinished() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }
    // Notifies with the mutex held: otherwise the call could fall between Pump's test of `stop`
    // and its going to sleep, and the cancel would go unnoticed until more output or the deadline.
    void Wake() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    // Hands lines to `deliver` until the reader ended, `stop` holds or the deadline passed. True when
    // the reader ended.
    template <class Deliver, class Stop>
    bool Pump(std::chrono::steady_clock::time_point deadline, Deliver deliver, Stop stop) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            while (!m_lines.empty()) {
                // The line is moved out and removed before the lock is released, because new
                // output may change the queue while `deliver` runs.
                std::string line = std::move(m_lines.front());
                m_lines.pop_front();
                lock.unlock();
                deliver(line);
                lock.lock();
            }
            // Tested once the queue is empty, so lines that came before the end are handed on
            // first. An unterminated last line is still in m_partial and is left for Flush.
            if (m_finished) return true;
            if (stop() || std::chrono::steady_clock::now() >= deadline) return false;
            // `stop` runs here with m_mutex held, so it must not call back into this object;
            // RunExec's reads the cancel flag alone.
            m_changed.wait_until(lock, deadline, [&] { return !m_lines.empty() || m_finished || stop(); });
        }
    }
    // After Close: the lines not handed on yet and an unterminated last one.
    template <class Deliver>
    void Flush(Deliver deliver) {
        std::deque<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            lines.swap(m_lines);
            if (!m_partial.empty()) lines.push_back(m_partial);
            m_partial.clear();
        }
        // Outside the lock: the output window may call Cancel, which wakes this object.
        for (const std::string& line : lines) deliver(line);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    std::string m_partial;
    bool m_finished = false;
};

// One state covers a whole exec command line, so the tokens limited to one replacement are counted
// across its arguments; ExpandVariables starts a fresh one for each text.
struct CCompileIEC::ExpandState {
    bool libraryDone = false;
    bool prgNameDone = false;
    bool prgVersionDone = false;
    bool failed = false;  // the firmware-library file could not be written
};

struct CCompileIEC::TaskContext {
    std::string programFolder;  // without a trailing "/"
};

CCompileIEC::CCompileIEC() { m_script.GetRoot().SetName("Build"); }

CCompileIEC::~CCompileIEC() { DeleteLibraryFile(); }

// A new path drops the library file, which was decoded from the former description; with the same
// path it stays in use. A null `buildElement` leaves an empty script and version 0, which Build
// reports as a drive that is no longer supported.
void CCompileIEC::SetDeviceConfiguration(const std::string& path, const CXmlNode* buildElement) {
    if (path != m_deviceConfigurationFile) {
        m_deviceConfigurationFile = path;
        DeleteLibraryFile();
    }
    m_script.Clear();
    m_script.GetRoot().SetName("Build");
    m_selectedTarget.clear();
    m_scriptVersion = 0;
    if (buildElement) {
        // Must be set before LoadBuildInfo, which ignores the targets of an element whose version
        // differs from it. An element without the attribute counts as version 1 in both places.
        m_scriptVersion = int(buildElement->GetAttributeLong("version", 1));
        LoadBuildInfo(buildElement);
    }
    // Taken before any later LoadBuildInfo merges its targets, so ResetBuildInfo can go back to
    // the description's own script.
    NodeToText(m_defaultScriptText, m_script.GetRoot());
}

// The name and version of the program are taken even when the script version differs; targets and
// selection are then left as they were. A target already in the script is overwritten as a whole,
// a new one is appended, and those without a name are skipped. The result is 0 in each case.
int CCompileIEC::LoadBuildInfo(const CXmlNode* element) {
    if (!element) return 0;
    m_prgName = element->GetAttribute("PrgName");
    m_prgVersion = int(element->GetAttributeLong("PrgVersion", -1));
    if (element->GetAttributeLong("version", 1) != m_scriptVersion) return 0;
    m_selectedTarget = element->GetAttribute("target");
    CXmlNode& script = m_script.GetRoot();
    for (const auto& child : element->Children()) {
        if (!child->IsElement() || child->GetName() != "target") continue;
        std::string name = child->GetAttribute("name");
        if (name.empty()) continue;
        if (CXmlNode* existing = FindTarget(script, name))
            existing->CopyFrom(child.get());
        else
            script.AddChild("target")->CopyFrom(child.get());
    }
    // Without a "target" attribute the first target of the merged script is selected, which may be
    // one loaded earlier and not one of this element's.
    if (m_selectedTarget.empty()) {
        for (const auto& child : script.Children())
            if (child->IsElement() && child->GetName() == "target") {
                m_selectedTarget = child->GetAttribute("name");
                break;
            }
    }
    return 0;
}

void CCompileIEC::ResetBuildInfo() {
    m_prgVersion = -1;
    m_prgName.clear();
    // The text is parsed anew, so node pointers taken from the script before this call are no
    // longer valid.
    SetScriptText(m_defaultScriptText);
    m_selectedTarget.clear();
    for (const auto& child : m_script.GetRoot().Children())
        if (child->IsElement() && child->GetName() == "target") {
            m_selectedTarget = child->GetAttribute("name");
            break;
        }
}

// Text that cannot be parsed leaves an empty "Build" root rather than the former script.
void CCompileIEC::SetScriptText(const std::string& xmlText) {
    CXmlDocument document;
    if (SUCCEEDED(document.LoadXml(xmlText))) {
        m_script.GetRoot().CopyFrom(&document.GetRoot());
    } else {
        m_script.Clear();
        m_script.GetRoot().SetName("Build");
    }
}

void CCompileIEC::NodeToText(std::string& out, const CXmlNode& node) {
    CXmlDocument document;
    document.GetRoot().CopyFrom(&node);
    if (FAILED(document.GetXml(out))) out.clear();
}

std::string CCompileIEC::ScriptText() {
    std::string text;
    NodeToText(text, m_script.GetRoot());
    return text;
}

std::string CCompileIEC::PrgVersionText() const {
    if (m_prgVersion == -1) return std::string();
    // -1 stands for no version. Other negative values print as unsigned 32-bit numbers, -2 as
    // 4294967294; without the cast to uint32_t a 64-bit long would extend the sign.
    return strprintf("%lu", static_cast<unsigned long>(static_cast<uint32_t>(m_prgVersion)));
}

void CCompileIEC::SetToolFile(Tool tool, const std::string& path) {
    if (tool == Tool::Quillet) m_quilletFile = path;
    if (tool == Tool::Assembler) m_assemblerFile = path;
}

// A file chosen by SetToolFile wins without a check that it exists. Next comes an executable in
// the program folder, then the path given at build time; with neither, the installed path is
// returned all the same, so that starting it fails under a name the user can make sense of.
std::string CCompileIEC::ToolFile(Tool tool) const {
    const std::string& chosen = tool == Tool::Quillet ? m_quilletFile : m_assemblerFile;
    if (!chosen.empty() || tool == Tool::None) return chosen;
    const char* name = tool == Tool::Quillet ? "Quillet" : "Assembler";
    std::string installed = platform::ProgramFolder() + "/" + name;
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    std::string built = tool == Tool::Quillet ? SOLVANE_BUILD_QUILLET : SOLVANE_BUILD_ASSEMBLER;
    return built.empty() ? installed : built;
}

// Quotes may start or end within an argument and are removed: a"b c"d is the one argument "ab cd".
// A pair of quotes with nothing between them gives an empty argument, and an unclosed quote runs
// to the end of the text. A backslash has no special meaning, so paths with "\" pass unchanged.
std::vector<std::string> CCompileIEC::SplitArguments(const std::string& command) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false, quoted = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

// Compares the last name alone, without case and without ".exe", so "C:\bin\Quillet.EXE" is
// Quillet. The folder written in the script plays no part, as RunExec puts ToolFile's path in its
// place.
CCompileIEC::Tool CCompileIEC::ToolOf(const std::string& argument) {
    size_t start = 0;
    for (size_t i = 0; i < argument.size(); ++i)
        if (IsSeparator(argument[i])) start = i + 1;
    std::string name = argument.substr(start);
    if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".exe")) name.resize(name.size() - 4);
    if (EqualsNoCase(name, "quillet")) return Tool::Quillet;
    if (EqualsNoCase(name, "assembler")) return Tool::Assembler;
    return Tool::None;
}

// For "/p/a.b.st" "Name" is "a.b.st", "BaseName" "a.b", "BaseExt" "st" and "Dir" "/p/". Any other
// part, the empty one of "${File}" included, gives the whole path.
std::string CCompileIEC::PathPart(const char* path, const std::string& part) {
    std::string text = path ? path : "";
    size_t folderEnd = 0;  // length of the folder part, separator included
    for (size_t i = 0; i < text.size(); ++i)
        if (IsSeparator(text[i])) folderEnd = i + 1;
    std::string name = text.substr(folderEnd);
    size_t dot = name.rfind('.');
    if (part == "Name") return name;
    if (part == "BaseName") return dot == std::string::npos ? name : name.substr(0, dot);
    if (part == "BaseExt") return dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // The folder's own last separator is replaced by "/", so "C:\a\b.st" gives "C:\a/"; a path
    // without a folder gives an empty text.
    if (part == "Dir") return folderEnd == 0 ? std::string() : text.substr(0, folderEnd - 1) + "/";
    return text;
}

std::string CCompileIEC::ExpandVariables(const std::string& text) {
    ExpandState state;
    return Expand(text, state);
}

// The kinds of tokens are replaced one after the other, in the order of the table below. Inserted
// text is never searched again, so a value that holds a token (an environment variable holding
// "${FileName}", a folder named "$env{X}") stays as it is.
std::string CCompileIEC::Expand(const std::string& text, ExpandState& state) {
    struct Piece {
        std::string text;
        bool inserted;
    };
    std::vector<Piece> pieces{{text, false}};

    // One kind: `find` looks for the token in a piece from a position and gives its start, its length
    // and the replacement, or npos. Each piece is split around each replacement.
    auto pass = [&](auto find, bool firstOnly, bool& done) {
        // With "/p/x.st" as the program file, "a${FileName}b" becomes the pieces "a", "x.st"
        // (inserted) and "b". Pieces are addressed by index, since the inserts below may move the
        // vector's storage and would invalidate references.
        for (size_t p = 0; p < pieces.size(); ++p) {
            if (pieces[p].inserted) continue;
            size_t from = 0;
            for (;;) {
                if (firstOnly && done) return;
                std::string replacement;
                size_t length = 0, resume = 0;
                size_t at = find(pieces[p].text, from, length, replacement, resume);
                if (at == std::string::npos) break;
                if (length == 0) {  // an opening without its closing brace stays
                    from = resume;
                    continue;
                }
                std::string after = pieces[p].text.substr(at + length);
                pieces[p].text.resize(at);
                pieces.insert(pieces.begin() + long(p) + 1, Piece{replacement, true});
                pieces.insert(pieces.begin() + long(p) + 2, Piece{after, false});
                done = true;
                // Goes on with the text after the replacement, which now is its own piece, hence
                // the search from 0.
                p += 2;
                from = 0;
            }
        }
    };
    bool unused = false;

    auto fixed = [](const char* token, auto value) {
        return [token, value](const std::string& s, size_t from, size_t& length, std::string& replacement,
                              size_t&) -> size_t {
            size_t at = s.find(token, from);
            if (at == std::string::npos) return at;
            length = std::char_traits<char>::length(token);
            replacement = value();
            return at;
        };
    };
    auto braced = [](const char* opening, auto value) {
        return [opening, value](const std::string& s, size_t from, size_t& length, std::string& replacement,
                                size_t& resume) -> size_t {
            size_t at = s.find(opening, from);
            if (at == std::string::npos) return at;
            size_t open = std::char_traits<char>::length(opening);
            size_t close = s.find('}', at + open);
            if (close == std::string::npos) {
                length = 0;
                resume = at + open;
                return at;
            }
            length = close + 1 - at;
            replacement = value(s.substr(at + open, close - at - open));
            return at;
        };
    };

    pass(fixed("${InstallPath}", [] { return platform::ProgramFolder(); }), false, unused);
    pass(braced("$env{",
                [](const std::string& name) {
                    const char* value = std::getenv(name.c_str());
                    return std::string(value ? value : "");
                }),
         false, unused);
    pass(braced("${File", [this](const std::string& part) { return PathPart(m_programFile.c_str(), part); }), false,
         unused);
    pass(braced("${Xml", [this](const std::string& part) { return PathPart(m_deviceConfigurationFile.c_str(), part); }),
         false, unused);
    pass(fixed("${Library}",
               [this, &state] {
                   // The library is written when a token first asks for it and found again by
                   // later tasks. On failure the token becomes empty and state.failed is set,
                   // which makes RunExec give up before starting the tool.
                   if (m_libraryFile.empty() && CreateLibraryFile() != 0) state.failed = true;
                   return m_libraryFile;
               }),
         true, state.libraryDone);
    pass(
        fixed("${PrgName}", [this] { return m_prgName.empty() ? PathPart(m_programFile.c_str(), "Name") : m_prgName; }),
        true, state.prgNameDone);
    pass(fixed("${PrgVersion}", [this] { return m_prgVersion == -1 ? std::string("0") : PrgVersionText(); }), true,
         state.prgVersionDone);

    std::string out;
    for (const Piece& piece : pieces) out += piece.text;
    return out;
}

void CCompileIEC::DeleteLibraryFile() {
    // The file goes first, because rmdir removes empty folders only.
    if (!m_libraryFile.empty()) ::unlink(m_libraryFile.c_str());
    if (!m_libraryFolder.empty()) ::rmdir(m_libraryFolder.c_str());
    m_libraryFile.clear();
    m_libraryFolder.clear();
}

// Replaces any former library by the decoded text of COMPILER/TARGET/LIBRARY, where COMPILER is
// the root or a child of it. Any result other than 0 means that no library file is left behind.
int CCompileIEC::CreateLibraryFile() {
    DeleteLibraryFile();
    if (m_deviceConfigurationFile.empty()) return -1;
    CXmlDocument document;
    if (FAILED(document.LoadWhole(m_deviceConfigurationFile))) return -2;
    CXmlNode& root = document.GetRoot();
    CXmlNode* compiler = root.GetName() == "COMPILER" ? &root : root.FindChild("COMPILER");
    if (!compiler) return -3;
    CXmlNode* target = compiler->FindChild("TARGET");
    CXmlNode* library = target ? target->FindChild("LIBRARY") : nullptr;
    if (!library) return -4;
    std::string bytes;
    Base64LsbDecodeString(library->GetValue(), bytes);
    if (bytes.empty()) return -4;

    // A private folder: nobody else can have put a file or a link where the library goes.
    std::string folder = (platform::tempFolder() / "solvane-plc-XXXXXX").string();
    std::error_code ignored;
    std::filesystem::create_directories(platform::tempFolder(), ignored);
    // mkdtemp replaces the X's in `folder` itself, so the file's path can be put together only
    // after this call. Its parent must exist, hence the create_directories before it.
    if (!::mkdtemp(folder.data())) return -7;
    std::string path = folder + "/" + kLibraryFileName;
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0) {
        ::rmdir(folder.c_str());
        return -7;
    }
    // Stored before the writing starts, so that DeleteLibraryFile can remove a file cut short by a
    // full disk.
    m_libraryFolder = folder;
    m_libraryFile = path;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    if (written < bytes.size()) {
        DeleteLibraryFile();
        return -6;
    }
    return 0;
}

void CCompileIEC::Append(const std::string& line) {
    if (m_output) m_output->AppendLine(line);
}

void CCompileIEC::ShowBuildMessage(const std::string& text) {
    platform::messageBox(text, kCaption, platform::MB_OK | platform::MB_ICONERROR,
                         m_output ? m_output->OwnerWindow() : platform::WindowHandle());
}

void CCompileIEC::Cancel() {
    // The flag is set before the wake, so that the woken Pump finds it. Holding m_runningMutex
    // during Wake keeps RunExec from unregistering and destroying the spawn meanwhile.
    m_cancel = true;
    std::lock_guard<std::mutex> lock(m_runningMutex);
    if (m_running) m_running->Wake();
}

bool CCompileIEC::ChildRunning() const {
    std::lock_guard<std::mutex> lock(m_runningMutex);
    return m_running != nullptr;
}

// Returns 0, one of the named codes, or the result of a failed task. `output` may be null: lines
// are then dropped. A cancel counts from here on, as the flag is cleared at the start.
int CCompileIEC::Build(IBuildOutput* output) {
    m_output = output;
    m_cancel = false;
    if (output) output->ClearText();
    if (m_selectedTarget.empty()) {
        if (!output) return kNoTargetSelected;
        ShowBuildMessage(
            m_scriptVersion != 0
                ? "No target selected.\r\nPlease select a target in the Program properties menù."
                : "Drive's virtual machine version no longer supported.\r\nPlease upgrade the drive firmware.");
        return kNoTargetSelected;
    }
    // The children run in the program's folder; the configurator's own working folder never changes.
    TaskContext context;
    std::string folder = PathPart(m_programFile.c_str(), "Dir");
    if (!folder.empty()) folder.pop_back();
    struct stat st;
    // Execute permission is what entering a folder takes. A program file without a folder part, as
    // when none is set, ends here too.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(folder.c_str(), X_OK) != 0) {
        ShowBuildMessage("SetCurrentDirectory() failed");
        return kNoWorkingFolder;
    }
    context.programFolder = folder;
    CXmlNode* target = FindTarget(m_script.GetRoot(), m_selectedTarget);
    if (!target) {
        if (output) ShowBuildMessage("internal error:target not found");
        return kTargetNotFound;
    }
    int result = 0;
    for (const auto& task : target->Children()) {
        if (!task->IsElement()) continue;
        result = RunTask(*task, context);
        // Tested before the result, so a cancel ends the build even when the task succeeded or has
        // "failonerror" 0.
        if (m_cancel) {
            Append(strprintf("%s failed.", kCaption));
            return 1;
        }
        // Tasks stop the build on failure unless "failonerror" is 0. A failure let pass is
        // overwritten by the next task's result, so the value returned at the end is that of the
        // last task.
        if (result != 0 && task->GetAttributeLong("failonerror", 1) != 0) {
            Append(strprintf("%s failed.", kCaption));
            return result;
        }
    }
    return result;
}

int CCompileIEC::RunTask(CXmlNode& task, TaskContext& context) {
    const std::string& name = task.GetName();
    if (name == "echo") {
        Append(ExpandVariables(task.GetValue()));
        return 0;
    }
    if (name == "exec") return RunExec(task, context);
    if (name == "delete") return RunDelete(task, context);
    if (name == "copy") return RunCopy(task, context);
    // Elements of another name are passed over as successes.
    return 0;
}

int CCompileIEC::RunExec(CXmlNode& task, TaskContext& context) {
    // Split before expanding, so a value with blanks, such as a folder "My programs" or the
    // library's file name, stays within one argument without quotes in the script.
    std::vector<std::string> arguments = SplitArguments(task.GetValue());
    ExpandState state;
    for (std::string& argument : arguments) argument = Expand(argument, state);
    if (state.failed) return 1;
    if (arguments.empty()) return 1;
    Tool tool = ToolOf(arguments[0]);
    if (tool == Tool::None) {
        Append(strprintf("'%s' is not a tool of this suite: not started.", arguments[0].c_str()));
        return 1;
    }
    // A description may name files for the suite's tools; they stay in the program folder and the
    // library folder, as for delete and copy. The description itself is read where it lies.
    const std::string description = NormalPath(m_deviceConfigurationFile, context.programFolder);
    for (const ToolPath& file : ToolPaths(tool, arguments)) {
        if (!file.written && !description.empty() && NormalPath(file.path, context.programFolder) == description)
            continue;
        SafePlace place;
        if (OpenPlace(file.path, context.programFolder, {context.programFolder, m_libraryFolder}, place) ==
            PlaceResult::Refused) {
            Append(strprintf("'%s' is outside the program folder: not started.", file.path.c_str()));
            return 1;
        }
    }
    // Kept for the time limit message, since arguments[0] is about to become the full path of the
    // tool.
    const std::string named = arguments[0];
    const std::string program = ToolFile(tool);
    arguments[0] = program;
    int successCode = int(task.GetAttributeLong("successcode", 0));

    CBuildSpawn spawn;
    spawn.SetPollPeriod(kPollPeriodMs);
    auto deliver = [this](const std::string& line) { Append(line); };
    {
        std::lock_guard<std::mutex> lock(m_runningMutex);
        m_running = &spawn;
    }
    // Declared after `spawn` and so destroyed before it, on each way out: Cancel cannot reach a
    // spawn that is gone.
    struct Unregister {
        CCompileIEC* self;
        ~Unregister() {
            std::lock_guard<std::mutex> lock(self->m_runningMutex);
            self->m_running = nullptr;
        }
    } unregister{this};

    if (!spawn.Open(program, arguments, context.programFolder)) {
        spawn.Flush(deliver);
        return 1;
    }
    spawn.Printf("\n");
    spawn.CloseInput();
    // One limit for the output and the exit together, on a clock that changes of the system time
    // do not move.
    auto deadline = std::chrono::steady_clock::now() + m_childTimeLimit;
    bool ended = spawn.Pump(deadline, deliver, [this] { return m_cancel.load(); });
    // The output may end long before the tool does (one that closed it and hangs): the limit and
    // Cancel hold for the wait on its end too.
    while (ended && !spawn.WaitForExit(kExitPollMs))
        if (m_cancel.load() || std::chrono::steady_clock::now() >= deadline) ended = false;
    bool stopped = false;
    if (!ended) {
        spawn.Terminate(kStopGrace);
        stopped = true;
    }
    // Reaps the child, whether it ended or was stopped. Close comes next and Flush last, so that
    // output still arriving until then reaches the window.
    spawn.WaitForExit(-1);
    spawn.Close();
    spawn.Flush(deliver);
    if (stopped) {
        if (!m_cancel)
            Append(strprintf("'%s' did not end within %d s and was stopped.", named.c_str(),
                             int(std::chrono::duration_cast<std::chrono::seconds>(m_childTimeLimit).count())));
        return 1;
    }
    // "successcode" names the one exit code that counts as success: with 1 given there, a tool
    // that exits with 0 has failed.
    return spawn.ExitCode() != successCode ? 1 : 0;
}

int CCompileIEC::RunDelete(CXmlNode& task, TaskContext& context) {
    std::string file = ExpandVariables(task.GetAttribute("file"));
    SafePlace place;
    switch (OpenPlace(file, context.programFolder, {context.programFolder, m_libraryFolder}, place)) {
    case PlaceResult::Refused:
        Append(strprintf("'%s' is outside the program folder: not deleted.", file.c_str()));
        return 1;
    case PlaceResult::Failed: return 1;
    case PlaceResult::Ok: break;
    }
    // Without AT_REMOVEDIR folders are not removed, and a link is removed itself. A file that does
    // not exist counts as a failure, so a script clearing up files that may be absent needs
    // "failonerror" 0.
    return ::unlinkat(place.folder.fd, place.leaf.c_str(), 0) == 0 ? 0 : 1;
}

// "tofile" goes before "todir"; without a source or any destination the task does nothing and
// succeeds. With program "/p/x.st", file "${FileBaseName}.bin" and todir "out" the copy goes to
// "/p/out/x.bin". The folder "out" must exist, as OpenPlace opens folders but creates none.
int CCompileIEC::RunCopy(CXmlNode& task, TaskContext& context) {
    std::string source = task.GetAttribute("file");
    if (source.empty()) return 0;
    source = ExpandVariables(source);
    std::string destination = task.GetAttribute("tofile");
    if (!destination.empty()) {
        destination = ExpandVariables(destination);
    } else {
        std::string folder = task.GetAttribute("todir");
        if (folder.empty()) return 0;
        destination = ExpandVariables(folder) + "/" + PathPart(source.c_str(), "Name");
    }
    const std::vector<std::string> roots{context.programFolder, m_libraryFolder};
    SafePlace from, to;
    // Both places are opened before anything is written, so a refused destination leaves no trace.
    for (auto [path, place] : {std::pair{&source, &from}, std::pair{&destination, &to}}) {
        switch (OpenPlace(*path, context.programFolder, roots, *place)) {
        case PlaceResult::Refused:
            Append(strprintf("'%s' is outside the program folder: not copied.", path->c_str()));
            return 1;
        case PlaceResult::Failed: return 1;
        case PlaceResult::Ok: break;
        }
    }
    return CopyFileAt(from, to) ? 0 : 1;
}

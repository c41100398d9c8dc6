/*
 * Decodes the identity a drive reports for its running program and finds the debug-information
 * file that describes it. The decoded signature, file time, name and version text are later
 * compared with the same values loaded from each candidate file. Candidates come from a wildcard
 * search in sorted order, which decides the result when no file agrees in everything.
 */
#include "plc/ProgramIdentity.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "plc/DBI.h"
#include "platform/StrPrintf.h"

namespace {

constexpr size_t kIdentityHeaderBytes = 10;

uint32_t LittleU32(const uint8_t* p) {
    // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// '*' matches any run, '?' one character; letters compare without case.
bool Glob(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    // Tries the empty run first, then lets the star swallow one more character, so "*.dbi" still
    // matches "a.dbi.dbi".
    if (*pattern == '*') return Glob(pattern + 1, name) || (*name && Glob(pattern, name + 1));
    if (*name == '\0') return false;
    if (*pattern != '?' &&
        std::tolower(static_cast<unsigned char>(*pattern)) != std::tolower(static_cast<unsigned char>(*name)))
        return false;
    return Glob(pattern + 1, name + 1);
}

}  // namespace

// Clears the output even on failure. Ten bytes suffice and give an empty name; version bytes 02 01
// give "258".
bool DecodeProgramIdentity(const uint8_t* data, size_t size, uint32_t maxMessageSize, DriveProgramIdentity* out) {
    out->Clear();
    if (!data || size < kIdentityHeaderBytes) return false;
    out->signature = LittleU32(data);
    out->fileTime = LittleU32(data + 4);
    const uint32_t version = uint32_t{data[8]} | uint32_t{data[9]} << 8;
    std::string name(reinterpret_cast<const char*>(data + kIdentityHeaderBytes), size - kIdentityHeaderBytes);
    if (const size_t zero = name.find('\0'); zero != std::string::npos) {
        name.resize(zero);
    } else if (size >= maxMessageSize && !name.empty()) {
        name.pop_back();  // the zero takes the last byte of a full message
    }
    out->name = name;
    out->versionText = strprintf("%u", version);
    return true;
}

std::vector<std::string> MatchingFiles(const std::string& pattern) {
    const size_t slash = pattern.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash);
    const std::string filePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be opened ends the loop at once and gives an empty list.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        if (Glob(filePattern.c_str(), name.c_str())) files.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the fallback choice in FindMatchingDbi
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string FindMatchingDbi(const std::string& pattern, const DriveProgramIdentity& drive, bool vmChannel) {
    if (!vmChannel) return {};
    std::string result;
    for (const std::string& path : MatchingFiles(pattern)) {
        CDBI file;
        if (file.Load(path.c_str()) != S_OK || file.Signature() != drive.signature) continue;
        // A matching signature alone makes a candidate, and a later one replaces it; only full
        // agreement stops the search. If a, b and c share the signature and b agrees fully, b
        // wins; if none does, c.
        result = path;
        char* end = nullptr;
        const unsigned long version = std::strtoul(drive.versionText.c_str(), &end, 10);
        const bool versionMatches =
            !drive.versionText.empty() && end && *end == '\0' && file.ProgramVersion() == version;
        if (file.ProgramName() == drive.name && versionMatches && file.FileTime() == drive.fileTime) break;
    }
    return result;
}

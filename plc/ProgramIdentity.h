#pragma once
// Which program runs in the drive, and which debug-information file describes it.
#include <cstdint>
#include <string>
#include <vector>

struct DriveProgramIdentity {
    static constexpr uint32_t kNotRead = 0xFFFFFFFFu;
    uint32_t signature = kNotRead;
    uint32_t fileTime = kNotRead;
    std::string name;         // empty: not read
    std::string versionText;  // empty: not read
    void Clear() { *this = DriveProgramIdentity{}; }
};

// The answer of VM request 2: signature, file time and version little-endian as the image holds them,
// then the name. A name without its zero ends at the answer (or loses its last byte when the answer
// fills the whole message). False (and a cleared identity) for an answer under 10 bytes.
bool DecodeProgramIdentity(const uint8_t* data, size_t size, uint32_t maxMessageSize, DriveProgramIdentity* out);

// The files a pattern ("folder/*.*dbi") names, in name order, the extension's case ignored.
std::vector<std::string> MatchingFiles(const std::string& pattern);

// Among the pattern's files: the one with the drive's signature, name, version and file time; else
// the last one with its signature; else empty. Empty as well without a VM channel.
std::string FindMatchingDbi(const std::string& pattern, const DriveProgramIdentity& drive, bool vmChannel);

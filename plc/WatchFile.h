#pragma once
// The files of the program page: watch files (one watch: root "WATCH_VARS"; several: "WatchVars")
// and the program information file ".info" next to a source (root "ProgramInfo").
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CXmlNode;

struct WatchFileVar {
    std::string name;
    int format = 0;
    uint16_t segment = 0;
    uint32_t offset = 0, size = 0;
    bool operator==(const WatchFileVar&) const = default;
};

struct WatchFileTab {
    static constexpr int kNameWidth = 250, kColumnWidth = 100;
    std::string name;
    // Name, type, value and quality columns in pixels; -1 for a missing one.
    std::array<int, 4> widths = {kNameWidth, kColumnWidth, kColumnWidth, kColumnWidth};
    std::vector<WatchFileVar> vars;  // the top-level rows, in grid order
    bool operator==(const WatchFileTab&) const = default;
};

enum class WatchFileForm { Single, Several, Other, Invalid };

struct WatchFileContent {
    WatchFileForm form = WatchFileForm::Invalid;
    std::vector<WatchFileTab> tabs;
    int active = -1;  // the tab marked "active" (several watches)
};

// One tab writes the single form, more the several form (`active` marks the shown one); no tab
// deletes the file. Written to a temporary name and renamed. False with a message on failure.
bool SaveWatchFile(const std::string& path, const std::vector<WatchFileTab>& tabs, int active, std::string* error);
std::string WatchFileText(const std::vector<WatchFileTab>& tabs, int active);
// Only the names and formats of the rows matter to a load; the other attributes are kept as read.
WatchFileContent LoadWatchFile(const std::string& path);
WatchFileContent ParseWatchFile(const std::string& text);

// The program information file: the source's identity and build settings.
struct ProgramInfoFile {
    static constexpr int kFileVersion = 1;
    long scriptVersion = 0;
    std::string target;           // written when not empty
    std::string programName;      // written when not empty
    int64_t programVersion = -1;  // written when not -1
};
// The ".info" path of a source: its extension replaced (appended when no "." follows the first character).
std::string ProgramInfoPath(const std::string& sourcePath);
// `build` is the build script's root, copied whole under ProgramInfo.
bool SaveProgramInfo(const std::string& path, const CXmlNode& build, const ProgramInfoFile& info, std::string* error);

#pragma once
// The configurator's command line: switches Hide, goonline=, loadconfig=, debug, resetgui, batch=,
// extended, and the host switch CwP= that the frame looks for in the raw line.
#include <string>
#include <vector>

namespace app {

struct CCmdLineInfo {
    std::string GoOnline;
    std::string LoadConfig;
    bool Hide = false;
    bool Extended = false;
    bool Debug = false;
    bool ResetGui = false;
    bool Help = false;
    std::string Batch;

    // One argument, after its leading "/", "-" or "--" is removed.
    void ParseParam(const std::string& param);
    // Every argument after the program name (Qt's own options already taken out).
    void ParseCommandLine(const std::vector<std::string>& arguments);
};

// The host argument after "CwP=" (case-sensitive) in the arguments joined by blanks, up to the next
// blank; empty when there is none.
std::string FindHostArgument(const std::vector<std::string>& arguments);

// What --help prints.
std::string CommandLineHelp();

}  // namespace app

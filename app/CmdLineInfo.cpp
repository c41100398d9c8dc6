/*
 * Turns the program's arguments into the fields of CCmdLineInfo and finds the host's argument in
 * the same list. ParseCommandLine strips the leading switch characters and hands each argument to
 * ParseParam, which sets a flag or stores the text after the "=". FindHostArgument works on the
 * raw arguments and needs no earlier parsing.
 */
#include "app/CmdLineInfo.h"

#include <cctype>

namespace app {

namespace {

// The loop stops at the end of the shorter text, so both must have ended for a match: "debugx" is
// not "debug". The unsigned char casts matter because tolower is undefined for negative char
// values.
bool EqualNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

bool PrefixNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    return EqualNoCase(text.substr(0, prefix.size()), prefix.c_str());
}

}  // namespace

void CCmdLineInfo::ParseParam(const std::string& param) {
    if (EqualNoCase(param, "Hide")) {
        Hide = true;
    } else if (PrefixNoCase(param, "goonline=")) {
        // The number is the length of the matched prefix. The value keeps its case:
        // "GoOnline=/dev/ttyUSB0" stores "/dev/ttyUSB0". A repeated switch overwrites the earlier
        // value, and an unknown parameter falls through the chain without an error.
        GoOnline = param.substr(9);
    } else if (PrefixNoCase(param, "loadconfig=")) {
        LoadConfig = param.substr(11);
    } else if (EqualNoCase(param, "debug")) {
        Debug = true;
    } else if (EqualNoCase(param, "resetgui")) {
        ResetGui = true;
    } else if (PrefixNoCase(param, "batch=")) {
        Batch = param.substr(6);
    } else if (EqualNoCase(param, "extended")) {
        Extended = true;
    } else if (EqualNoCase(param, "help") || EqualNoCase(param, "h") || param == "?") {
        Help = true;
    }
}

void CCmdLineInfo::ParseCommandLine(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        std::string param = argument;
        // The double dash is tested first; otherwise "--debug" would lose one dash and "-debug"
        // would match nothing.
        if (param.rfind("--", 0) == 0)
            param.erase(0, 2);
        else if (!param.empty() && (param[0] == '/' || param[0] == '-'))
            param.erase(0, 1);
        ParseParam(param);
    }
}

std::string FindHostArgument(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += argument;
    }
    // The search covers the joined line, so the value also ends at a blank inside a single
    // argument. "CwP=Host:64 debug" gives "Host:64"; a value at the end of the line runs to its
    // end.
    const size_t at = line.find("CwP=");
    if (at == std::string::npos) return {};
    const size_t start = at + 4;
    const size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string CommandLineHelp() {
    return "Usage: SolvaneHVSuite [switches]\n"
           "Switches (a leading \"/\", \"-\" or \"--\" is optional; names ignore case):\n"
           "  goonline=PORT:OPTIONS  connect to PORT at start-up without asking (e.g. goonline=/dev/ttyUSB0:rate115200 "
           "node1)\n"
           "  loadconfig=FILE        load this configuration after the first connection\n"
           "  debug                  show the extra diagnostic items\n"
           "  resetgui               ignore the stored window placement\n"
           "  extended               extended mode (beta folders, other vendors' bridges and devices)\n"
           "  batch=TEXT             accepted and ignored\n"
           "  Hide                   accepted and ignored\n"
           "  CwP=NAME:SIZE          started by the host program (host link)\n"
           "  help                   print this text and exit\n"
           "Qt's own options (such as -platform) go before these.\n";
}

}  // namespace app

// vmrun IMAGE DBI [--scans N] [--set NAME=VALUE]... NAME...
// Loads an image with its debug information, starts it (INIT once), writes the --set values, runs N
// scans (1 by default) and prints NAME=VALUE for each name. Exit 0; 1 on a fault (its text on the
// standard error); 2 on a bad command line, image, debug information, name or value.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/StrPrintf.h"
#include "tools/vmsim/VmRunner.h"

namespace {

constexpr int kFault = 1;
constexpr int kBadInput = 2;

// Returns the exit code so that main can print the usage and leave in one statement.
int Usage() {
    std::fprintf(stderr, "usage: vmrun IMAGE DBI [--scans N] [--set NAME=VALUE]... NAME...\n");
    return kBadInput;
}

// Accepts the whole text or nothing: "12x" fails because parsing stops at the x, before the
// terminating null.
bool ParseInteger(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    // The conversion functions set errno on overflow but do not clear it on success, so a stale
    // value would reject a good number.
    errno = 0;
    char* end = nullptr;
    // Hexadecimal goes through the unsigned conversion so that a full 64-bit pattern fits:
    // 0xFFFFFFFFFFFFFFFF is stored as -1. Other texts are decimal within the signed range, and 010
    // is ten, not eight.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    value = hex ? static_cast<int64_t>(std::strtoull(text.c_str(), &end, 16)) : std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

const vmsim::VmType* ElementaryType(vmsim::VmRunner& runner, const std::string& name) {
    const vmsim::VmLocation location = runner.Locate(name);  // throws for a name that does not resolve
    if (!location.type) throw std::runtime_error(name + ": is a " + location.typeName + ", not an elementary value");
    return location.type;
}

void Set(vmsim::VmRunner& runner, const std::string& assignment) {
    // The first equals sign splits the text, so a name cannot contain one; an empty name is
    // refused here, an empty value by the branches below.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        throw std::runtime_error("--set needs NAME=VALUE, not \"" + assignment + "\"");
    const std::string name = assignment.substr(0, equals), text = assignment.substr(equals + 1);
    const vmsim::VmType* type = ElementaryType(runner, name);
    auto bad = [&]() { return std::runtime_error(name + ": \"" + text + "\" is no " + type->name() + " value"); };
    if (type->kind == vmsim::VmKind::Bool) {
        if (text == "TRUE" || text == "1")
            runner.SetBool(name, true);
        else if (text == "FALSE" || text == "0")
            runner.SetBool(name, false);
        else
            throw bad();
    } else if (type->isReal()) {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // For an empty text strtod leaves end at the terminating null, which looks like a complete
        // parse, hence the separate test.
        if (text.empty() || *end != '\0') throw bad();
        runner.SetReal(name, value);
    } else {
        int64_t value = 0;
        if (!ParseInteger(text, value)) throw bad();
        runner.SetInteger(name, value);
    }
}

std::string Value(const vmsim::VmRunner& runner, const std::string& name, const vmsim::VmType* type) {
    if (type->kind == vmsim::VmKind::Bool) return runner.GetBool(name) ? "TRUE" : "FALSE";
    // 9 and 17 significant digits are enough to read a 32-bit or 64-bit real back unchanged; a
    // 32-bit 0.1 therefore shows as 0.100000001.
    if (type->isReal()) return strprintf(type->bits() == 32 ? "%.9g" : "%.17g", runner.GetReal(name));
    // The signed and unsigned paths stay apart because a 64-bit unsigned value above the signed
    // maximum would print as negative.
    if (type->isSigned()) return strprintf("%lld", static_cast<long long>(runner.GetInteger(name)));
    return strprintf("%llu", static_cast<unsigned long long>(runner.GetUnsigned(name)));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional, sets;
    int scans = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scans" || arg == "--set") {
            if (i + 1 >= argc) return Usage();
            // The next argument is taken whatever it looks like, so "--scans -1" reaches the range
            // check instead of being read as an option.
            const std::string value = argv[++i];
            if (arg == "--set") {
                sets.push_back(value);
                continue;
            }
            int64_t n = 0;
            // The upper limit also keeps the cast to int below within range.
            if (!ParseInteger(value, n) || n < 0 || n > 1000000000) {
                std::fprintf(stderr, "vmrun: --scans needs a count from 0, not \"%s\"\n", value.c_str());
                return kBadInput;
            }
            scans = static_cast<int>(n);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not come here; it counts as a positional argument.
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    // The first two are the image and its debug information, the rest names to print; with no
    // names the program still runs and prints nothing.
    if (positional.size() < 2) return Usage();
    vmsim::VmRunner runner;
    std::string error;
    if (!runner.Load(positional[0], positional[1], error)) {
        std::fprintf(stderr, "vmrun: %s\n", error.c_str());
        return kBadInput;
    }
    // Keeps the type found for each name, so that printing after the run needs no second lookup
    // here.
    std::vector<std::pair<std::string, const vmsim::VmType*>> shown;
    try {
        // Every name is checked before anything runs.
        for (size_t i = 2; i < positional.size(); ++i)
            shown.emplace_back(positional[i], ElementaryType(runner, positional[i]));
        if (!runner.Start()) {
            std::fprintf(stderr, "vmrun: %s\n", runner.FaultText().c_str());
            return kFault;
        }
        // Written after the start, since INIT would overwrite initialised variables. The
        // assignments run in command-line order, so the last one for a name wins.
        for (const std::string& assignment : sets) Set(runner, assignment);
        // With --scans 0 no cycle runs, and the output shows the values as INIT and the
        // assignments left them.
        if (scans > 0 && !runner.RunCycles(scans)) {
            std::fprintf(stderr, "vmrun: %s\n", runner.FaultText().c_str());
            return kFault;
        }
        for (const auto& [name, type] : shown) std::printf("%s=%s\n", name.c_str(), Value(runner, name, type).c_str());
    } catch (const std::runtime_error& bad) {
        // Names that do not resolve or are not elementary, and malformed assignments, end up here
        // as bad input, while faults of the program have already returned above.
        std::fprintf(stderr, "vmrun: %s\n", bad.what());
        return kBadInput;
    }
    return 0;
}

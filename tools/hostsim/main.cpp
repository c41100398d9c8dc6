// hostsim: a host program for the host link, for tests and for trying the configurator by hand.
//   hostsim [--name NAME] [--size N] [--object-size N] [--answer CODE=TEXT]... [--answer-file CODE=FILE]...
//           [--silent] [-- PROGRAM ARGS...]
// Creates the link's objects, starts PROGRAM with "CwP=NAME:N" added to its arguments (without one
// it prints the switch and waits), prints every text the configurator sends ("received: ...") and
// reads commands on standard input, one a line:
//   send CODE [PAYLOAD]   a request; prints "reply: ..." or "no reply"
//   keepalive             "C6"; prints the answer
//   raw TEXT              any text, no answer awaited
//   silent | talk         stop or resume answering
//   close                 "Close" to the configurator
//   quit                  end (the program, when still running, is stopped)
// Ends when PROGRAM ends (with its exit status) or on quit; the objects are removed in any case.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hostsim/HostSimulator.h"

// Handed to posix_spawn, so PROGRAM gets this process's environment.
extern char** environ;

namespace {

// The handler only sets this flag; the main loop tests it on each pass and then cleans up in the
// normal way.
volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Exit status 2 marks a bad command line; a failure to create the objects or start PROGRAM gives
// 1.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "hostsim: %s\n", why);
    std::exit(2);
}

// Splits at the first "=": "12=a=b" gives 12 and "a=b", and "12=" an empty text. "=a" and "12x=a"
// are refused, because the number must reach exactly to the "=".
bool splitCode(const std::string& value, long& code, std::string& rest) {
    const size_t equals = value.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    char* end = nullptr;
    code = std::strtol(value.c_str(), &end, 10);
    if (end != value.c_str() + equals) return false;
    rest = value.substr(equals + 1);
    return true;
}

void runCommand(hostsim::HostSimulator& host, const std::string& line, bool& quit) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    // Blanks before the rest are skipped, later ones kept, so "raw  a b" sends "a b".
    std::getline(words >> std::ws, rest);
    std::string reply;
    if (command == "send") {
        std::istringstream parts(rest);
        long code = 0;
        parts >> code;
        std::string payload;
        std::getline(parts >> std::ws, payload);
        // Blocks the main loop until the answer or the default timeout of 2 s; "send 5 abc" goes
        // out as "5,abc".
        if (host.Send(code, payload, &reply))
            std::printf("reply: %s\n", reply.c_str());
        else
            std::printf("no reply\n");
    } else if (command == "keepalive") {
        if (host.SendText("C6", &reply))
            std::printf("reply: %s\n", reply.c_str());
        else
            std::printf("no reply\n");
    } else if (command == "raw") {
        host.SendText(rest, nullptr);
    } else if (command == "silent") {
        host.SetSilent(true);
    } else if (command == "talk") {
        host.SetSilent(false);
    } else if (command == "close") {
        host.SendText("Close", nullptr);
    } else if (command == "quit") {
        quit = true;
    } else if (!command.empty()) {
        std::printf("unknown command: %s\n", command.c_str());
    }
    // Output to a pipe is buffered in full, so a reader would otherwise get the reply late.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    hostsim::HostSimulator::Options options;
    std::vector<std::pair<long, std::string>> answers;
    bool silent = false;
    std::vector<std::string> program;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop does not take it for an option; a missing value
        // ends the program in usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage((arg + " needs a value").c_str());
            return argv[++i];
        };
        long code = 0;
        std::string rest;
        if (arg == "--name") {
            options.name = value();
        } else if (arg == "--size") {
            options.blockSize = std::strtoul(value().c_str(), nullptr, 10);
        } else if (arg == "--object-size") {
            options.objectSize = std::strtoul(value().c_str(), nullptr, 10);
        } else if (arg == "--answer") {
            if (!splitCode(value(), code, rest)) usage("--answer needs CODE=TEXT");
            answers.emplace_back(code, rest);
        } else if (arg == "--answer-file") {
            if (!splitCode(value(), code, rest)) usage("--answer-file needs CODE=FILE");
            // Read whole and in binary, so line breaks in the file become part of the answer.
            std::ifstream file(rest, std::ios::binary);
            if (!file) usage(("cannot read " + rest).c_str());
            std::ostringstream text;
            text << file.rdbuf();
            answers.emplace_back(code, text.str());
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--") {
            // Takes everything that is left, even words that look like hostsim's own options;
            // those must stand before "--".
            for (++i; i < argc; ++i) program.emplace_back(argv[i]);
        } else {
            usage(("unknown argument " + arg).c_str());
        }
    }

    hostsim::HostSimulator host;
    std::string error;
    // The objects must exist, and the script below be filled, before PROGRAM starts and sends its
    // first request.
    if (!host.Create(options, &error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 1;
    }
    for (const auto& [code, text] : answers) host.Answer(code, text);
    host.SetSilent(silent);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    // A closed output pipe would otherwise kill the process before the objects are removed.
    // PROGRAM inherits the ignored signal, while the two handlers above fall back to the default
    // in it.
    signal(SIGPIPE, SIG_IGN);

    const std::string hostSwitch = "CwP=" + host.Argument();
    pid_t child = -1;
    if (!program.empty()) {
        // Added before the pointers are taken: childArgv points into these strings, and a later
        // push_back could move them.
        program.push_back(hostSwitch);
        std::vector<char*> childArgv;
        for (auto& part : program) childArgv.push_back(part.data());
        childArgv.push_back(nullptr);
        // Returns the error number itself instead of setting errno. It does not search PATH, so
        // PROGRAM has to be a path. On failure the host's destructor removes the objects.
        if (int code = posix_spawn(&child, childArgv[0], nullptr, nullptr, childArgv.data(), environ)) {
            std::fprintf(stderr, "hostsim: cannot start %s: %s\n", childArgv[0], std::strerror(code));
            return 1;
        }
    } else {
        std::printf("%s\n", hostSwitch.c_str());
    }
    std::fflush(stdout);

    // Received() returns the whole log, which only grows, so a count is enough to print each text
    // once.
    size_t printed = 0;
    int status = 0;
    bool quit = false;
    bool inputOpen = true;
    std::string pending;
    while (!quit && !stopRequested) {
        const auto received = host.Received();
        for (; printed < received.size(); ++printed) std::printf("received: %s\n", received[printed].text.c_str());
        std::fflush(stdout);
        if (child > 0) {
            int childStatus = 0;
            if (waitpid(child, &childStatus, WNOHANG) == child) {
                // A signal's end is reported the shell's way: SIGTERM, 15, gives 143.
                status = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 128 + WTERMSIG(childStatus);
                // The process is reaped, so the end of main must not signal or await this id
                // again.
                child = -1;
                break;
            }
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The 50 ms wait sets the pace for checking the log and the child. Once input has ended,
        // poll would return at once, so usleep keeps the pace instead. An interrupting signal also
        // lands here and reaches the loop's test.
        if (!inputOpen || poll(&input, 1, 50) <= 0) {
            if (!inputOpen) usleep(50000);
            continue;
        }
        char buffer[1024];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // End of input is no quit: the loop goes on until PROGRAM ends or a signal comes.
            inputOpen = false;
            continue;
        }
        // One read may bring half a line or several; an unfinished one stays in pending for the
        // next read.
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos && !quit;) {
            runCommand(host, pending.substr(0, end), quit);
            pending.erase(0, end + 1);
        }
    }
    // Prints what arrived since the last pass, such as a "Close" sent just before PROGRAM ended.
    const auto received = host.Received();
    for (; printed < received.size(); ++printed) std::printf("received: %s\n", received[printed].text.c_str());
    std::fflush(stdout);
    // Still set only after quit or a signal. The wait has no time limit, and status stays 0.
    if (child > 0) {
        kill(child, SIGTERM);
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
    }
    // Comes after the child's end, so the objects outlast the program using them.
    host.Destroy();
    return status;
}

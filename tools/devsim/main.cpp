// devsim: a simulated drive on a pseudo-terminal, for the configurator and for trying things by hand.
//   devsim [--dictionary FILE] [--scenario FILE] [--slave N] [--link PATH]
// Prints the device path to open; --link also makes PATH a symbolic link to it. Runs until
// interrupted.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/devsim/DeviceSimulator.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
    devsim::DeviceSimulator device;
    std::string link;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "devsim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        std::string error;
        if (arg == "--dictionary") {
            if (!device.LoadDictionary(value(), &error)) {
                std::fprintf(stderr, "devsim: %s\n", error.c_str());
                return 1;
            }
        } else if (arg == "--scenario") {
            if (!device.LoadScenario(value(), &error)) {
                std::fprintf(stderr, "devsim: %s\n", error.c_str());
                return 1;
            }
        } else if (arg == "--slave") {
            device.SetSlaveId(static_cast<uint8_t>(std::atoi(value().c_str())));
        } else if (arg == "--link") {
            link = value();
        } else {
            std::fprintf(stderr, "usage: devsim [--dictionary FILE] [--scenario FILE] [--slave N] [--link PATH]\n");
            return 2;
        }
    }
    // Handlers before the path is out: whoever reads it may stop us at once. The signals stay
    // blocked except inside sigsuspend, so none is lost between the check and the wait.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::string path = device.Start();
    if (path.empty()) {
        std::fprintf(stderr, "devsim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(path.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "devsim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    while (!stopRequested) sigsuspend(&waitMask);
    device.Stop();
    if (!link.empty()) ::unlink(link.c_str());
    return 0;
}

// A child for the crash report's tests that must start from exec (its own arguments and environment
// on its main thread's stack): installs the crash handler with the reporter named by its argument,
// then reads through a null pointer on the main thread.
#include <sys/resource.h>

#include "platform/CrashHandler.h"

int main(int argc, char** argv) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (argc > 1) platform::setCrashReporterOverride(argv[1]);
    platform::installCrashHandler();
    volatile int* nowhere = nullptr;
    return *nowhere;
}

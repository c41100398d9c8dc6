// Start-up of the configurator to its connected frame, whole processes under one X display (run it with
// xvfb-run -a -s "-screen 0 1280x1024x24"): the program with the screenshot hook on the simulated drive,
// cold (no dictionary index) and warm, beside the toolkit's floor (qt_floor). Prints the median and the
// spread of the wall time and the largest peak resident set per kind.
//   startup_bench [runs]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Each program is launched through Spawn and timed by Measure until it has exited, so a run covers
// launch, work and shutdown. The main function copies the program into a temporary folder, starts
// one simulator that serves the cold and warm groups, measures the three groups one after another
// and passes each to Report. The groups share the display, the work folder and the screenshot
// path, so runs never overlap. The simulator's link has to exist before the first suite run,
// because that path is part of its command line.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Run {
    double wallMs;
    long peakKb;
    // Exit code of the process, or -1 when it could not be spawned or did not exit normally.
    int status;
};

// Starts arguments[0], which must be a path since posix_spawn does not search PATH, and returns
// the pid or -1. The caller has to reap the child.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(), [&](const std::string& x) {
            // Compares names including the '=', so "SOLVANE_ROOT=/b" replaces "SOLVANE_ROOT=/a"
            // (13 characters equal) but leaves a longer name such as "SOLVANE_ROOT2" alone.
            return entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        });
        // An inherited platform choice is dropped too, otherwise it could steer the Qt programs
        // away from the X display.
        if (!replaced && entry.rfind("QT_QPA_PLATFORM=", 0) != 0) environment.push_back(entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // These arrays point into the strings' own storage, so both string vectors must stay unchanged
    // from here until the spawn.
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

Run Measure(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(arguments, environment);
    int status = -1;
    struct rusage usage {};
    // wait4 reports the usage of this one child, where getrusage with RUSAGE_CHILDREN would give
    // the largest peak of all children so far. After a failed spawn, status stays -1, which
    // WIFEXITED rejects, and the peak stays 0.
    if (pid > 0) wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty: the median is
// element size / 2, the third of 5 runs and also the third of 4. Failed runs still count in the
// times.
void Report(const char* name, std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wallMs < b.wallMs; });
    long peak = 0;
    int failed = 0;
    for (const Run& r : runs) {
        peak = std::max(peak, r.peakKb);
        if (r.status != 0) ++failed;
    }
    std::printf("%-22s median %7.1f ms  min %7.1f  max %7.1f  peak RSS %6.1f MiB  runs %zu  failed %d\n", name,
                runs[runs.size() / 2].wallMs, runs.front().wallMs, runs.back().wallMs, peak / 1024.0, runs.size(),
                failed);
}

void RemoveIndexes(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.path().extension() == ".idx") fs::remove(entry.path(), error);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number, zero and negative values all become one run, which keeps the
    // medians defined.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "startup_bench: no display; run it as xvfb-run -a -s \"-screen 0 1280x1024x24\" %s\n",
                     argv[0]);
        return 2;
    }
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char pattern[] = "/tmp/solvane-startup-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    // A private copy of the program and its data: the cold runs remove the index beside it.
    const fs::path program = work / "program";
    const fs::path built = fs::path(SOLVANE_SUITE_EXE).parent_path();
    fs::create_directories(program);
    fs::copy_file(SOLVANE_SUITE_EXE, program / "SolvaneHVSuite");
    for (const char* item : {"Xml", "Data"}) fs::copy(built / item, program / item, fs::copy_options::recursive);
    for (const char* item : {"SolvaneHVPatch.cdi", "FmwTree.xml"}) fs::copy_file(built / item, program / item);

    const std::string link = (work / "drive").string();
    const pid_t devsim =
        Spawn({DEVSIM_EXE, "--scenario", std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/run_servo_drive.txt",
               "--link", link},
              {});
    // Waits up to 100 x 50 ms, about five seconds, for the link to appear.
    for (int i = 0; i < 100 && !fs::exists(link); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(link)) {
        std::fprintf(stderr, "startup_bench: the simulator did not start\n");
        return 1;
    }

    const std::string shot = (work / "shot.png").string();
    std::vector<Run> floor, cold, warm;
    for (int i = 0; i < runs; ++i) floor.push_back(Measure({QT_FLOOR_EXE, shot}, {}));
    const std::vector<std::string> suite = {(program / "SolvaneHVSuite").string(),
                                            "goonline=" + link + ":rate115200 node1"};
    for (int i = 0; i < runs; ++i) {
        // Each cold run loses the index left by the run before and gets an empty root of its own.
        RemoveIndexes(program / "Data");
        const fs::path root = work / ("cold" + std::to_string(i));
        fs::create_directories(root);
        cold.push_back(Measure(suite, {"SOLVANE_ROOT=" + root.string(), "SOLVANE_SCREENSHOT=" + shot}));
    }
    const fs::path root = work / "warm";
    fs::create_directories(root);
    // This result is discarded: the run does the first-use work in the new root, so the measured
    // runs after it start warm.
    Measure(suite, {"SOLVANE_ROOT=" + root.string(), "SOLVANE_SCREENSHOT=" + shot});
    for (int i = 0; i < runs; ++i)
        warm.push_back(Measure(suite, {"SOLVANE_ROOT=" + root.string(), "SOLVANE_SCREENSHOT=" + shot}));

    kill(devsim, SIGTERM);
    // Reaps the simulator before its link is deleted with the work folder.
    waitpid(devsim, nullptr, 0);
    Report("qt_floor", floor);
    Report("SolvaneHVSuite cold", cold);
    Report("SolvaneHVSuite warm", warm);
    // Sorted again because Report ordered only its copies; medians of 300 and 150 ms would print
    // 2.00.
    std::sort(floor.begin(), floor.end(), [](const Run& a, const Run& b) { return a.wallMs < b.wallMs; });
    std::sort(warm.begin(), warm.end(), [](const Run& a, const Run& b) { return a.wallMs < b.wallMs; });
    std::printf("warm / floor: %.2f\n", warm[warm.size() / 2].wallMs / floor[floor.size() / 2].wallMs);
    std::error_code error;
    fs::remove_all(work, error);
    return 0;
}

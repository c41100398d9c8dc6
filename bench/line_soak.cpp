// The long line-fault soak, run by hand:
//   line_soak [operations per run] [largest domain] [seed] [probability] [time-out ms]
// Every combination of fault probability (0.01, 0.05, 0.2) and reply time-out (150, 400, 1000 ms), or
// the one given, with
// SDO writes in the mix; prints one line per run, the wrong successes that a fault beyond the
// channel's limits explains by cause (with LINE_SOAK_TRAILS set, each with the frames around it), and
// exits 1 on any other wrong success or overlong operation.
#include <cstdio>
#include <cstdlib>

#include "comm/tests/LineSoak.h"
#include "platform/Folders.h"

int main(int argc, char** argv) {
    const int operations = argc > 1 ? std::atoi(argv[1]) : 2000;
    const uint32_t maxDomain = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1500;
    const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 2025;
    const double onlyProbability = argc > 4 ? std::atof(argv[4]) : 0;
    const uint32_t onlyTimeout = argc > 5 ? static_cast<uint32_t>(std::atoi(argv[5])) : 0;
    platform::TemporaryRoot root;
    int bad = 0;
    std::printf("%-5s %-7s %-6s %-9s %-9s %-6s %-7s %-6s %-8s %s\n", "p", "timeout", "ops", "successes", "failures",
                "wrong", "beyond", "slow", "longest", "frames faulted (flip/drop/cut/twice/held)");
    for (double p : {0.01, 0.05, 0.2}) {
        if (onlyProbability > 0 && p != onlyProbability) continue;
        for (uint32_t timeout : {150u, 400u, 1000u}) {
            if (onlyTimeout && timeout != onlyTimeout) continue;
            linesoak::Config config;
            config.probability = p;
            config.replyTimeoutMs = timeout;
            config.operations = operations;
            config.maxDomain = maxDomain;
            config.seed = seed + timeout;
            config.holdMs = static_cast<int>(2 * timeout);
            config.sdoWrites = true;
            const linesoak::Result r = linesoak::Run(config);
            if (!r.setupError.empty()) {
                std::fprintf(stderr, "set-up failed: %s\n", r.setupError.c_str());
                return 2;
            }
            int beyond = 0;
            for (const auto& [cause, n] : r.beyondLimits) beyond += n;
            std::printf("%-5.2f %-7u %-6d %-9d %-9d %-6d %-7d %-6d %-8lld %d of %d (%d/%d/%d/%d/%d)\n", p, timeout,
                        r.operations, r.successes, r.failures, r.wrongSuccesses, beyond, r.overBound,
                        static_cast<long long>(r.longestMs),
                        r.line.flipped + r.line.dropped + r.line.truncated + r.line.doubled + r.line.held,
                        r.line.frames, r.line.flipped, r.line.dropped, r.line.truncated, r.line.doubled, r.line.held);
            for (const auto& [cause, n] : r.beyondLimits)
                std::printf("  beyond the limits, %d: %s\n", n, cause.c_str());
            for (const auto& line : r.wrong) std::printf("  %s\n", line.c_str());
            if (std::getenv("LINE_SOAK_TRAILS"))
                for (const auto& line : r.explained) std::printf("  %s\n", line.c_str());
            std::fflush(stdout);
            bad += r.wrongSuccesses + r.overBound;
        }
    }
    return bad ? 1 : 0;
}

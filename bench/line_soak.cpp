// The long line-fault soak, run by hand: line_soak [operations per run] [largest domain] [seed].
// Every combination of fault probability (0.01, 0.05, 0.2) and reply time-out (150, 400, 1000 ms), with
// SDO writes in the mix; prints one line per run and exits 1 on any wrong success or overlong
// operation.
#include <cstdio>
#include <cstdlib>

#include "comm/tests/LineSoak.h"
#include "platform/Folders.h"

int main(int argc, char** argv) {
    const int operations = argc > 1 ? std::atoi(argv[1]) : 2000;
    const uint32_t maxDomain = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1500;
    const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 2025;
    platform::TemporaryRoot root;
    int bad = 0;
    std::printf("%-5s %-7s %-6s %-9s %-9s %-6s %-6s %-8s %s\n", "p", "timeout", "ops", "successes", "failures", "wrong",
                "slow", "longest", "frames faulted (flip/drop/cut/twice/held)");
    for (double p : {0.01, 0.05, 0.2}) {
        for (uint32_t timeout : {150u, 400u, 1000u}) {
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
            std::printf("%-5.2f %-7u %-6d %-9d %-9d %-6d %-6d %-8lld %d of %d (%d/%d/%d/%d/%d)\n", p, timeout,
                        r.operations, r.successes, r.failures, r.wrongSuccesses, r.overBound,
                        static_cast<long long>(r.longestMs),
                        r.line.flipped + r.line.dropped + r.line.truncated + r.line.doubled + r.line.held,
                        r.line.frames, r.line.flipped, r.line.dropped, r.line.truncated, r.line.doubled, r.line.held);
            for (const auto& line : r.wrong) std::printf("  %s\n", line.c_str());
            std::fflush(stdout);
            bad += r.wrongSuccesses + r.overBound;
        }
    }
    return bad ? 1 : 0;
}

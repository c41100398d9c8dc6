// The hostsim program with a client it starts: objects made and removed, scripted answers, commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <string>

#include "platform/ChildProcess.h"
#include "tools/hostsim/HostSimulator.h"

namespace {

// Reads the child's output until it holds `wanted` (or the time is up); returns all of it.
bool ReadUntil(platform::ChildProcess& child, std::string& output, const std::string& wanted, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches all the output collected so far, so a text that arrived with an earlier chunk is
    // found without reading, and one split over two chunks is found once both are there.
    while (output.find(wanted) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        char buffer[512];
        size_t got = 0;
        int error = 0;
        // The remaining time limits the read, so a silent child cannot hold the loop beyond the
        // deadline.
        const auto status = child.readOutput(buffer, sizeof buffer, got, static_cast<int>(left), error);
        if (status == platform::ChildProcess::ReadStatus::Data) output.append(buffer, got);
        // The last chunk may already hold the text, so it is looked for once more after the end.
        if (status == platform::ChildProcess::ReadStatus::EndOfOutput) return output.find(wanted) != std::string::npos;
    }
    return true;
}

TEST(HostsimProgram, ServesAClientAndRemovesItsObjects) {
    const std::string name = hostsim::HostSimulator::UniqueName();
    platform::ChildProcess child;
    platform::ChildProcess::Options options;
    options.program = HOSTSIM_PROGRAM;
    // The first entry is the program's own name, as in argv. What follows "--" is the client
    // command that hostsim starts.
    options.arguments = {HOSTSIM_PROGRAM, "--name", name, "--size", "512", "--answer", "17=<STARTUP Error=\"\"/>", "--",
                         HOSTSIM_CLIENT};
    int error = 0;
    ASSERT_TRUE(child.start(options, error)) << error;
    std::string output;
    // Printed by the client: 0 is the result of its request, followed by the scripted answer.
    ASSERT_TRUE(ReadUntil(child, output, "request 0: <STARTUP Error=\"\"/>", 5000)) << output;
    EXPECT_TRUE(ReadUntil(child, output, "received: 17,<GET_STARTUPINFO Version=\"1\"/>", 5000)) << output;

    // One command per line on standard input. "send 23" has no payload, and "close" comes last,
    // because the client ends on it.
    const std::string commands = "send 16 <GETINFO/>\nsend 23\nkeepalive\nclose\n";
    ASSERT_TRUE(child.writeInput(commands.data(), commands.size(), error));
    ASSERT_TRUE(ReadUntil(child, output, "closed", 5000)) << output;
    ASSERT_TRUE(child.waitForExit(5000));
    EXPECT_EQ(child.exitCode(), 0) << output;
    // These replies are made by the client's request function, so they show the whole way there
    // and back.
    EXPECT_NE(output.find("reply: unknown code: 16"), std::string::npos) << output;
    EXPECT_NE(output.find("reply: unknown code: 23"), std::string::npos) << output;
    EXPECT_NE(output.find("reply: Ok"), std::string::npos) << output;
    // Without O_CREAT, shm_open fails when the name is gone, which shows that the program removed
    // its block.
    const int fd = shm_open(("/" + name + ".f.s").c_str(), O_RDONLY, 0);
    EXPECT_LT(fd, 0) << "the block was left behind";
}

}  // namespace

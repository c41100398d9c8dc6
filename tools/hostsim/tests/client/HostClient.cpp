// A test client of the host link: opens it from its "CwP=" argument, asks for the start-up
// information, answers the host's requests with "unknown code: %d" and ends when the host closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "device/hostlink/CommFP.h"

namespace {

std::atomic<bool> closed{false};

void Answer(void*, long code, const std::string&, std::string& reply) {
    reply = "unknown code: " + std::to_string(code);
}
void OnClosed(void*) { closed = true; }

}  // namespace

int main(int argc, char** argv) {
    std::string argument;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "CwP=", 4) == 0) argument = argv[i] + 4;
    device::CCommFP link;
    link.SetCallbacks(nullptr, &Answer, &OnClosed);
    const int opened = link.Open(argument);
    std::printf("open %d\n", opened);
    std::fflush(stdout);
    if (opened != 0) return 1;
    std::string reply;
    const int result = link.Request(17, "<GET_STARTUPINFO Version=\"1\"/>", reply);
    std::printf("request %d: %s\n", result, reply.c_str());
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf(closed ? "closed\n" : "still open\n");
    std::fflush(stdout);
    return closed ? 0 : 3;
}

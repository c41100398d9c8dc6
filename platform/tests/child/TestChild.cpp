// A child for the process tests. Its arguments are steps run in order:
//   out N          N bytes of a counting pattern to stdout, in bursts of varying size
//   mixed N        N numbered lines, alternately to stdout ("o<i>") and stderr ("e<i>")
//   text T         T and a line end to stdout
//   partial T      T without a line end to stdout
//   crlf T         T and CR LF to stdout
//   stdin          reads stdin to its end, then prints "stdin <bytes>"
//   sleep MS       sleeps
//   fds            prints the open descriptors: "fds 0 1 2"
//   cwd            prints the working folder
//   ignoreterm     ignores SIGTERM from now on
//   closeout       closes stdout and stderr (the child goes on without them)
//   exit N         ends with exit code N (the default end is 0)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) std::exit(90);
        p += n;
        left -= size_t(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        std::string arg = i + 1 < argc ? argv[i + 1] : "";
        if (step == "out") {
            size_t total = std::strtoul(arg.c_str(), nullptr, 10), sent = 0, burst = 1;
            while (sent < total) {
                size_t n = std::min(total - sent, burst);
                std::string chunk;
                for (size_t k = 0; k < n; ++k) chunk += char('a' + (sent + k) % 26);
                writeAll(1, chunk);
                sent += n;
                burst = burst * 3 + 7;
                if (burst > 9000) burst = 1;
            }
            ++i;
        } else if (step == "mixed") {
            int count = std::atoi(arg.c_str());
            for (int k = 0; k < count; ++k) writeAll(k % 2 ? 2 : 1, (k % 2 ? "e" : "o") + std::to_string(k) + "\n");
            ++i;
        } else if (step == "text") {
            writeAll(1, arg + "\n");
            ++i;
        } else if (step == "partial") {
            writeAll(1, arg);
            ++i;
        } else if (step == "crlf") {
            writeAll(1, arg + "\r\n");
            ++i;
        } else if (step == "stdin") {
            char buffer[4096];
            size_t total = 0;
            ssize_t n;
            while ((n = ::read(0, buffer, sizeof buffer)) > 0) total += size_t(n);
            writeAll(1, "stdin " + std::to_string(total) + "\n");
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
            ++i;
        } else if (step == "fds") {
            DIR* dir = opendir("/proc/self/fd");
            std::set<int> open;
            while (dirent* e = dir ? readdir(dir) : nullptr)
                if (e->d_name[0] != '.') open.insert(std::atoi(e->d_name));
            if (dir) {
                open.erase(dirfd(dir));
                closedir(dir);
            }
            std::string line = "fds";
            for (int fd : open) line += " " + std::to_string(fd);
            writeAll(1, line + "\n");
        } else if (step == "cwd") {
            char buffer[4096];
            writeAll(1, std::string(getcwd(buffer, sizeof buffer) ? buffer : "?") + "\n");
        } else if (step == "closeout") {
            ::close(1);
            ::close(2);
        } else if (step == "ignoreterm") {
            signal(SIGTERM, SIG_IGN);
        } else if (step == "exit") {
            return std::atoi(arg.c_str());
        } else {
            writeAll(2, "unknown step " + step + "\n");
            return 99;
        }
    }
    return 0;
}

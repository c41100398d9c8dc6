/*
 * Checks how a log file is opened: an old log is emptied, flushed lines survive a killed writer,
 * and anything unsuitable at the log's name is refused and left untouched. The first test writes
 * through the returned stream and reads the file back independently, once while the stream is open
 * and once after a forked child was killed. The second puts a link, folder, pipe or foreign file
 * at the name, then compares the errno and looks for side effects. Its last part needs root and is
 * skipped otherwise.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Folders.h"
#include "platform/LogFile.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

}  // namespace

TEST(LogFile, FlushedLinesAreInTheFileAtOnceAndAnOldLogIsEmptied) {
    platform::TemporaryRoot root;
    const fs::path log = root.path() / "Log.txt";
    WriteText(log, "the previous run's lines\r\n");
    FILE* stream = platform::openLogStream(log);
    ASSERT_NE(stream, nullptr);
    std::fputs("first line\r\n", stream);
    std::fflush(stream);
    EXPECT_EQ(ReadAll(log), "first line\r\n") << "readable before the writer closes";
    std::fclose(stream);
    // The expected mode is 0600, which is owner_all (0700) without owner_exec (0100). WriteText
    // created the file beforehand with default permissions, so opening must also narrow an
    // existing file.
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_all & ~fs::perms::owner_exec);

    // A writer killed after a flush leaves every flushed line.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opening empties the log again, which is why "first line" is absent from the final
        // comparison.
        FILE* killed = platform::openLogStream(log);
        // The child leaves with _exit so that it runs no exit handlers and flushes no stdio
        // buffers copied from the test process.
        if (!killed) ::_exit(2);
        std::fputs("one\r\ntwo\r\n", killed);
        std::fflush(killed);
        // This text stays in the child's stdio buffer. SIGKILL cannot be handled, so nothing
        // flushes it on the way out.
        std::fputs("never flushed", killed);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells the kill apart from the child's own exits with code 2 or 3.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadAll(log), "one\r\ntwo\r\n");
}

TEST(LogFile, WhatIsPlantedAtTheNameIsNeitherFollowedNorChanged) {
    platform::TemporaryRoot root;
    const fs::path victim = root.path() / "victim.txt";
    WriteText(victim, "keep me");
    struct Case {
        const char* what;
        void (*plant)(const fs::path& at, const fs::path& victim);
        int error;
    };
    const Case cases[] = {
        {"symbolic link to a file", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }, ELOOP},
        {"dangling symbolic link",
         [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.string() + ".new", at); }, ELOOP},
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, EISDIR},
        {"pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path log = root.path() / (std::string(c.what) + ".txt");
        c.plant(log, victim);
        std::string error;
        errno = 0;
        EXPECT_EQ(platform::openLogFile(log, &error), -1);
        // The pipe has no reader, so a non-blocking open for writing gives ENXIO, where a blocking
        // one would hang the test.
        EXPECT_EQ(errno, c.error);
        EXPECT_NE(error.find(log.string()), std::string::npos) << error;
        EXPECT_EQ(platform::openLogStream(log), nullptr);
    }
    EXPECT_EQ(ReadAll(victim), "keep me");
    // Following the dangling link with a creating open would have made this file.
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));

    // Another user's file at the name is refused before it is emptied (needs the right to hand it over).
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const fs::path theirs = root.path() / "theirs.txt";
    WriteText(theirs, "their lines");
    // From here on the test runs as root, which could open the file anyway, so the refusal has to
    // come from a check of the owner and not from the file's permissions.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    errno = 0;
    EXPECT_EQ(platform::openLogFile(theirs), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ReadAll(theirs), "their lines");
}

/*
 * Checks where the folder functions point, with and without the root variable. The tests change
 * the process's environment and rely on scoped objects to put it back, so one test doesn't disturb
 * the next. Paths are mostly just compared; only a TemporaryRoot makes a folder on disk and
 * removes it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Folders.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for a scope.
class ScopedEnv {
public:
    // Copies the old value, because the pointer from getenv may not stay valid once the variable
    // is changed. A null value clears the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // had_ tells a variable that was set to an empty text from one that was not set at all.
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as literals do.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace

TEST(Folders, EverythingMovesBelowTheRoot) {
    TemporaryRoot root;
    ASSERT_TRUE(fs::is_directory(root.path()));
    EXPECT_EQ(std::getenv(kRootVariable), root.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", "/somewhere/else");  // the root wins over XDG
    EXPECT_EQ(userConfigFolder(), root.path() / "config");
    EXPECT_EQ(userDataFolder(), root.path() / "data");
    EXPECT_EQ(commonDataFolder(), root.path() / "common");
    EXPECT_EQ(tempFolder(), root.path() / "tmp");
    // Going up twice skips the file name and one folder, so each hive file lies exactly one folder
    // below config or common.
    EXPECT_EQ(registryHiveFile(RegistryHive::CurrentUser).parent_path().parent_path(), root.path() / "config");
    EXPECT_EQ(registryHiveFile(RegistryHive::LocalMachine).parent_path().parent_path(), root.path() / "common");
    EXPECT_NE(registryHiveFile(RegistryHive::CurrentUser), registryHiveFile(RegistryHive::LocalMachine));
}

TEST(Folders, TemporaryRootRestoresAndCleansUp) {
    ScopedEnv outer(kRootVariable, "/previous/root");
    fs::path made;
    {
        TemporaryRoot root;
        made = root.path();
        // Leaves folders inside the root, so the clean-up has to remove a tree and not just an
        // empty folder.
        fs::create_directories(made / "config" / "x");
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_STREQ(std::getenv(kRootVariable), "/previous/root");
}

TEST(Folders, XdgFoldersWithoutRoot) {
    // Clears the root, which would otherwise win over the XDG variables set below.
    ScopedEnv noRoot(kRootVariable, nullptr);
    ScopedEnv home("HOME", "/home/tester");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/xdg/config");
        ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
        ScopedEnv tmp("TMPDIR", "/xdg/tmp");
        EXPECT_EQ(userConfigFolder(), fs::path("/xdg/config"));
        EXPECT_EQ(userDataFolder(), fs::path("/xdg/data"));
        EXPECT_EQ(tempFolder(), fs::path("/xdg/tmp"));
    }
    {
        // Unset, empty or relative XDG values fall back to the defaults below the home folder.
        ScopedEnv config("XDG_CONFIG_HOME", "");
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(userConfigFolder(), fs::path("/home/tester/.config"));
        EXPECT_EQ(userDataFolder(), fs::path("/home/tester/.local/share"));
        EXPECT_EQ(tempFolder(), fs::path("/tmp"));
    }
    // Neither the home folder nor the XDG variables matter here: the common data belongs to the
    // installation.
    EXPECT_EQ(commonDataFolder(), installPrefix() / "share");
}

TEST(Folders, ProgramFileIsTheRunningTest) {
    // Ties the test to the name of its executable; renaming the build target means changing it
    // here too.
    EXPECT_EQ(programFile().filename(), "platform_tests");
    EXPECT_TRUE(fs::is_directory(programFolder()));
    EXPECT_TRUE(installPrefix().is_absolute());
}

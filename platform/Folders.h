#pragma once
// Where the suite's files live on this system.
//
// Normally the XDG folders: $XDG_CONFIG_HOME (~/.config), $XDG_DATA_HOME (~/.local/share), the
// install prefix's share/ for data common to all users, $TMPDIR (/tmp). When the environment variable
// SOLVANE_ROOT names a folder, everything the suite writes moves below it instead:
//   config/  user config (and the user registry hive)    data/  user data
//   common/  common data (and the machine registry hive) tmp/   temporary files
// Tests always set it to a fresh temporary folder (see TemporaryRoot) and never touch the user's files.
// The values are read from the environment on every call; nothing is created by these functions.
#include <filesystem>
#include <string>

#include "platform/Registry.h"

namespace platform {

inline constexpr const char* kRootVariable = "SOLVANE_ROOT";

// Per-user configuration (stands in for the per-user application-data folder).
std::filesystem::path userConfigFolder();
// Per-user data.
std::filesystem::path userDataFolder();
// Data shared by all users (stands in for the all-users application-data folder).
std::filesystem::path commonDataFolder();
std::filesystem::path tempFolder();
// The running program file and its folder, from /proc/self/exe.
std::filesystem::path programFile();
std::filesystem::path programFolder();
// The prefix the program runs from when installed (the parent of a "bin" program folder), else the
// prefix configured at build time.
std::filesystem::path installPrefix();
// The file of a registry hive.
std::filesystem::path registryHiveFile(RegistryHive hive);

// A fresh temporary folder that SOLVANE_ROOT points at for the object's lifetime; the previous value
// comes back and the folder is removed afterwards.
class TemporaryRoot {
public:
    TemporaryRoot();
    ~TemporaryRoot();
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool hadPrevious_ = false;
    std::string previous_;
};

}  // namespace platform

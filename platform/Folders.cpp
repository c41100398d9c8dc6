/*
 * Works out folder paths from the environment and from the location of the running program. Each
 * folder function tries the SOLVANE_ROOT override first and falls back to the system's places, and
 * the registry files build on those results.
 */
#include "platform/Folders.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#ifndef SOLVANE_INSTALL_PREFIX
#define SOLVANE_INSTALL_PREFIX "/usr/local"
#endif

namespace platform {
namespace fs = std::filesystem;

namespace {

// An environment value that is set and not empty (XDG says empty values count as unset).
const char* envValue(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

fs::path home() {
    if (const char* value = envValue("HOME")) return value;
    return "/";
}

// The root folder when SOLVANE_ROOT is set, else empty.
fs::path root() {
    const char* value = envValue(kRootVariable);
    return value ? fs::path(value) : fs::path();
}

// XDG paths must be absolute; a relative value is ignored.
fs::path xdg(const char* name, const fs::path& fallback) {
    const char* value = envValue(name);
    if (value && fs::path(value).is_absolute()) return value;
    return fallback;
}

}  // namespace

fs::path userConfigFolder() {
    if (fs::path r = root(); !r.empty()) return r / "config";
    return xdg("XDG_CONFIG_HOME", home() / ".config");
}

fs::path userDataFolder() {
    if (fs::path r = root(); !r.empty()) return r / "data";
    return xdg("XDG_DATA_HOME", home() / ".local" / "share");
}

fs::path commonDataFolder() {
    if (fs::path r = root(); !r.empty()) return r / "common";
    return installPrefix() / "share";
}

fs::path tempFolder() {
    if (fs::path r = root(); !r.empty()) return r / "tmp";
    if (const char* value = envValue("TMPDIR")) return value;
    return "/tmp";
}

fs::path programFile() {
    std::error_code ec;
    // On failure the path is empty, so programFolder() is empty too and installPrefix() falls back
    // to the configured prefix.
    fs::path file = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : file;
}

fs::path programFolder() { return programFile().parent_path(); }

fs::path installPrefix() {
    const fs::path folder = programFolder();
    // A program at /opt/x/bin/app gives /opt/x; one at /opt/x/build/app gives
    // SOLVANE_INSTALL_PREFIX.
    if (folder.filename() == "bin" && folder.has_parent_path()) return folder.parent_path();
    return SOLVANE_INSTALL_PREFIX;
}

fs::path registryHiveFile(RegistryHive hive) {
    if (hive == RegistryHive::CurrentUser) return userConfigFolder() / "Veltrane" / "user-registry.xml";
    return commonDataFolder() / "Veltrane" / "machine-registry.xml";
}

TemporaryRoot::TemporaryRoot() {
    // Plain getenv, not envValue: a variable that was set but empty must come back as empty, not
    // as unset.
    if (const char* value = std::getenv(kRootVariable)) {
        hadPrevious_ = true;
        previous_ = value;
    }
    // Reads TMPDIR itself because tempFolder() would place a nested root inside the outer one,
    // under a tmp folder that may not exist.
    const char* base = envValue("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/solvane-root-XXXXXX";
    // mkdtemp replaces the X characters in pattern itself. A throw here leaves the environment as
    // it was.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    ::setenv(kRootVariable, path_.c_str(), 1);
}

TemporaryRoot::~TemporaryRoot() {
    if (hadPrevious_)
        ::setenv(kRootVariable, previous_.c_str(), 1);
    else
        ::unsetenv(kRootVariable);
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace platform

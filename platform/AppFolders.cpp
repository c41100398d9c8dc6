/*
 * Works out once where the program, its help and its data lie, and hands the results out from one
 * shared set of values. InitProgramFolders takes the program folder, asks the registry whether the
 * product is installed and picks the data folders from the answer. The getters return references
 * into that set, empty until it has run. Nothing locks the values, so they must be set before
 * other threads read them.
 */
#include "platform/AppFolders.h"

#include <filesystem>
#include <system_error>

#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/StrPrintf.h"

namespace platform {

namespace {

struct AppFolderValues {
    std::string program;
    std::string registryPath;
    bool installed = false;
    std::string help;
    std::string userData;
    std::string commonData;
};

AppFolderValues& Values() {
    static AppFolderValues values;
    return values;
}

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// base/Veltrane/Solvane DE Rodar, created when missing (a fresh account may lack the XDG base
// too); failures are ignored, as a missing folder shows up later where a file is written.
// Without a base the program folder.
std::string ProductFolderBelow(const std::filesystem::path& base) {
    // Relies on InitProgramFolders having filled in the program folder first.
    if (base.empty()) return Values().program;
    const std::string folder = strprintf("%s/%s/%s", base.string().c_str(), kMakerName, kProductTitle);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

// "/opt/tool//" becomes "/opt/tool", while "/" stays, since the last character is never removed.
std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

void SetProgramFolder(const std::string& folder) { Values().program = WithoutTrailingSlash(folder); }

const std::string& ProgramFolder() {
    AppFolderValues& values = Values();
    if (values.program.empty()) values.program = WithoutTrailingSlash(programFolder().string());
    return values.program;
}

void InitProgramFolders() {
    AppFolderValues& values = Values();
    // Calling the getter also stores the default program folder when none was set, which
    // ProductFolderBelow may fall back on.
    const std::string program = ProgramFolder();
    values.registryPath = strprintf("SOFTWARE\\%s\\%s", kMakerName, kProductTitle);
    values.installed = Registry::hive(RegistryHive::LocalMachine).keyExists(values.registryPath);

    const std::string help = strprintf("%s/Help", program.c_str());
    values.help = IsDirectory(help) ? help : program;

    if (values.installed) {
        values.userData = ProductFolderBelow(userConfigFolder());
        values.commonData = ProductFolderBelow(commonDataFolder());
    } else {
        // Unlike the installed case, this folder is not created here.
        values.userData = strprintf("%s/Data", program.c_str());
        values.commonData = values.userData;
    }
}

void ReleaseProgramFolders() { Values() = AppFolderValues(); }

const std::string& RegistryPath() { return Values().registryPath; }

bool IsInstalled() { return Values().installed; }

const std::string& HelpFolder() { return Values().help; }

const std::string& UserDataFolder() { return Values().userData; }

const std::string& CommonDataFolder() { return Values().commonData; }

}  // namespace platform

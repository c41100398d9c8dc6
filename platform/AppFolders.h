#pragma once
// Where the configurator lives and where its data lies, fixed once at start-up on the main
// thread (SetProgramFolder, then InitProgramFolders) and only read afterwards.
#include <string>

namespace platform {

inline constexpr const char* kMakerName = "Veltrane";
inline constexpr const char* kProductTitle = "Solvane DE Rodar";

// The folder of the program file, without a trailing "/". Set by the application before
// InitProgramFolders; defaults to the running program's folder.
void SetProgramFolder(const std::string& folder);
const std::string& ProgramFolder();

// Computes the registry path, the installed flag, the help folder and the two data folders
// from the program folder. Installed means the machine hive holds the product's key.
void InitProgramFolders();
// Empties every value again (at exit, and between tests).
void ReleaseProgramFolders();

// "SOFTWARE\Veltrane\Solvane DE Rodar": a key path of the registry store, opened under either hive.
const std::string& RegistryPath();
bool IsInstalled();
// "<program>/Help" when that folder exists, else the program folder.
const std::string& HelpFolder();
// Installed: the per-user config folder and the common data folder, each followed by
// "/Veltrane/Solvane DE Rodar" (created). Not installed: both are "<program>/Data".
const std::string& UserDataFolder();
const std::string& CommonDataFolder();

}  // namespace platform

using platform::InitProgramFolders;

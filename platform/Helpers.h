#pragma once
// Small shared helpers of the application file that need no window.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// 1 when the text scans as one number (hexadecimal when `hex`, else decimal, as "%lx"/"%ld": leading
// blanks and text after the number do not matter), else 0.
short IsNumberText(bool hex, const std::string& text);

// A folder and a name joined with "/" (no doubled separator), as paths are shown to the user.
std::string joinPath(const std::string& folder, const std::string& name);

// Creates the folder and every missing parent. True when the folder exists afterwards (a file of that
// name is not a folder: false).
bool CreateDirectoryPath(const std::string& path);

// The system's text for an error number (errno), at most `size` characters and a NUL in `buffer`,
// which holds size + 1. Empty when the system has no text for it.
void GetSystemErrorText(uint32_t code, char* buffer, size_t size);
std::string GetSystemErrorString(uint32_t code);

// Writes a whole file so that a crash at any point leaves the old file or the new one, never a
// mixture: a temporary file beside it, fsync, rename over the old one, fsync of the folder. Missing
// parent folders are created. False with a reason in `error` when any step fails; the old file is
// then untouched.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view contents, std::string* error = nullptr);

// Crash tests only: called between the steps of writeFileAtomically, so a test child can die there.
enum class AtomicWriteStage { PartlyWritten, BeforeRename };
using AtomicWriteHook = void (*)(AtomicWriteStage stage);
void setAtomicWriteHook(AtomicWriteHook hook);

}  // namespace platform

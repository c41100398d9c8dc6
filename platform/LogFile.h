#pragma once
// Logs with fixed names in shared folders (the temporary folder): opened in place, so every flushed
// line is in the file at once and survives a crash, and opened safely, so a symbolic link or another
// user's file planted at the name cannot redirect the write.
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// Opens the log for writing from its start (an existing log of ours is emptied), with owner access
// only. Refuses a symbolic link at the path (ELOOP), anything but a regular file and a file
// another user owns (EPERM), before changing anything. A descriptor, or -1 with errno and `error` set.
int openLogFile(const std::filesystem::path& file, std::string* error = nullptr);
// The same as a binary stdio stream; null on failure.
FILE* openLogStream(const std::filesystem::path& file, std::string* error = nullptr);

}  // namespace platform

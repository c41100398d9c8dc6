#pragma once
#include <string>

// The compiler's entry: command line, phases, files and exit code (0 success, 1 errors or a bad
// command line, 2 a fatal scanner failure). Prints to the standard output.
int CompilerMain(int argc, char** argv);

// Name of a source as the console shows it: a name holding ".~" after its first character is
// shown as the file part before ".~" ("/" and "\" both separate folders).
std::string DisplayName(const std::string& name);
// The 32-bit packed modification time of a file (0x80000000 when it cannot be read).
int PackedFileTime(const std::string& path);
int PackTime(int year, int month, int day, int hour, int minute, int second);

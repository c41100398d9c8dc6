#pragma once
#include <string>

#include "compiler/SourceLocation.h"

class CQuillet;

// The Structured Text scanner over one source text held in memory. Line ends arrive as the
// original read them in text mode: CR LF becomes LF, a lone CR stays a character of its own.
void ScannerBegin(CQuillet* compiler, const std::string& text, const char* fileName);
void ScannerEnd();
// Line and column restart at 1 for every source.
void ScannerResetPosition();
int ScannerLine();
int ScannerColumn();
// Text mode conversion of a source's bytes.
std::string ToTextMode(const std::string& bytes);

// Thrown when the scanner cannot go on (read error, lack of memory); the driver exits with 2.
struct ScannerFatal {
    std::string message;
};

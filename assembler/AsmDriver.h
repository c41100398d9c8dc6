#pragma once
// The assembler's run: command line, the two passes, the image, the listing and the completed debug
// information. Returns the exit code; nothing here ends the process.
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class ASMCompiler;

// arguments: the command line without the program name.
int RunAssembler(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Both passes over an assembly text already read, the second writing to the listing (which may be a
// null device). 0, or 1 when a pass stopped on a syntax error or on the parser's stack limit.
int AssembleText(ASMCompiler& compiler, std::string_view text, std::FILE* listing, std::ostream& out,
                 std::ostream* progress);

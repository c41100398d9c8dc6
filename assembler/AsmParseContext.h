#pragma once
// What the generated parser and the scanner share while one pass reads the assembly text.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>

#include "assembler/AsmInteger.h"

class ASMCompiler;

// The value of a token or of a grammar symbol; plain data, since the parser moves its stack with memcpy.
struct AsmSemantic {
    int64_t integer;     // integers: the value cut to 64 bits
    AsmInteger written;  // integers as written, for the range checks
    int64_t bit;         // memory operands: the bit number after "."
    AsmInteger bitWritten;
    double real;        // immediates written with a fraction or an exponent
    bool realOverflow;  // beyond the range of a double
    bool isReal;
    bool hasArea;             // memory operands: [area+offset] rather than [address]
    const std::string* text;  // interned in the context: identifier, area or data-type text
};

struct AsmParseContext {
    ASMCompiler* compiler = nullptr;
    std::string_view input;
    size_t position = 0;
    int line = 1;
    int tokenLine = 1;  // line of the last token that was not a line end
    int previousToken = 0;
    bool nameFollows = false;     // after DBI FILENAME: the rest of the line is the name
    std::ostream* out = nullptr;  // the parser's and the scanner's messages
    std::unordered_set<std::string> texts;

    const std::string* Intern(std::string_view text) { return &*texts.emplace(text).first; }
    void Restart() {
        position = 0;
        line = tokenLine = 1;
        previousToken = 0;
        nameFollows = false;
    }
};

// One pass over the text: 0 when it was accepted, 1 after a syntax error, 2 when the parser's stack would
// grow past its limit.
int AsmParse(AsmParseContext& context);

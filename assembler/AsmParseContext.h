#pragma once
// What the generated parser and the scanner share while one pass reads the assembly text.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>

class ASMCompiler;

// The value of a token or of a grammar symbol; plain data, since the parser moves its stack with memcpy.
struct AsmSemantic {
    int64_t integer;
    int64_t bit;      // memory operands: the bit number after "."
    double real;      // immediates written with a fraction or an exponent
    bool isReal;
    bool hasArea;     // memory operands: [area+offset] rather than [address]
    const std::string* text;  // interned in the context: identifier, area or data-type text
};

struct AsmParseContext {
    ASMCompiler* compiler = nullptr;
    std::string_view input;
    size_t position = 0;
    int line = 1;
    std::ostream* out = nullptr;  // the parser's and the scanner's messages
    std::unordered_set<std::string> texts;

    const std::string* Intern(std::string_view text) { return &*texts.emplace(text).first; }
};

// One pass over the text: 0 when it was accepted, 1 after a syntax error, 2 when the parser's stack would
// grow past its limit.
int AsmParse(AsmParseContext& context);

// Scanner of the assembly text. Longest match decides between keywords, areas, data types and names;
// CR LF is a line end like LF. After DBI FILENAME the rest of the line is the program name.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "assembler/AsmParseContext.h"
#include "AsmParser.hpp"

namespace {

// Built on the first call and shared from then on; the string_view keys point at literals, so they
// stay valid. Lookup is exact, case included: "PUSH" is found, "push" is not and ends up as a
// name.
const std::unordered_map<std::string_view, int>& Keywords() {
    static const std::unordered_map<std::string_view, int> table = {
        {"NOP", TOK_NOP},
        {"PUSH", TOK_PUSH},
        {"POP", TOK_POP},
        {"ADD", TOK_ADD},
        {"SUB", TOK_SUB},
        {"MUL", TOK_MUL},
        {"DIV", TOK_DIV},
        {"MULDIV", TOK_MULDIV},
        {"MOD", TOK_MOD},
        {"POW", TOK_POW},
        {"POWR", TOK_POWR},
        {"AND", TOK_AND},
        {"OR", TOK_OR},
        {"XOR", TOK_XOR},
        {"NOT", TOK_NOT},
        {"NEG", TOK_NEG},
        {"CMP", TOK_CMP},
        {"EQ", TOK_EQ},
        {"NE", TOK_NE},
        {"LT", TOK_LT},
        {"LE", TOK_LE},
        {"GT", TOK_GT},
        {"GE", TOK_GE},
        {"JMP", TOK_JMP},
        {"JC", TOK_JC},
        {"JNC", TOK_JNC},
        {"JSR", TOK_JSR},
        {"RTS", TOK_RTS},
        {"RTI", TOK_RTI},
        {"SYS", TOK_SYS},
        {"SHL", TOK_SHL},
        {"SHR", TOK_SHR},
        {"ROL", TOK_ROL},
        {"ROR", TOK_ROR},
        {"DUP", TOK_DUP},
        {"PUSHI", TOK_PUSHI},
        {"POPI", TOK_POPI},
        {"ADDRESS", TOK_ADDRESS},
        {"ADDRESSBIT", TOK_ADDRESSBIT},
        {"CASE", TOK_CASE},
        {"CASER", TOK_CASER},
        {"MIN", TOK__MIN},
        {"MAX", TOK__MAX},
        {"ABS", TOK_ABS},
        {"SQRT", TOK_SQRT},
        {"MEMCPY", TOK_MEMCPY},
        {"DATA", TOK_DATA},
        {"LOCALDATA", TOK_LOCALDATA},
        {"LOCALSET", TOK_LOCALSET},
        {"TO_BOOL", TOK_TO_BOOL},
        {"TO_BYTE", TOK_TO_BYTE},
        {"TO_WORD", TOK_TO_WORD},
        {"TO_DWORD", TOK_TO_DWORD},
        {"TO_LWORD", TOK_TO_LWORD},
        {"TO_SINT", TOK_TO_SINT},
        {"TO_USINT", TOK_TO_USINT},
        {"TO_INT", TOK_TO_INT},
        {"TO_UINT", TOK_TO_UINT},
        {"TO_DINT", TOK_TO_DINT},
        {"TO_UDINT", TOK_TO_UDINT},
        {"TO_LINT", TOK_TO_LINT},
        {"TO_ULINT", TOK_TO_ULINT},
        {"TO_REAL", TOK_TO_REAL},
        {"TO_LREAL", TOK_TO_LREAL},
        {"DBI", TOK_DBI},
        {"POU_BEGIN", TOK_POU_BEGIN},
        {"POU_END", TOK_POU_END},
        {"FILE", TOK_FILE},
        {"LINE", TOK_LINE},
        {"FILENAME", TOK_FILENAME},
        {"FILEVERSION", TOK_FILEVERSION},
        {"FILETIME", TOK_TIMEOFFILE},
        {"COMPILERBUILDNUMBER", TOK_COMPILERBUILDNUMBER},
    };
    return table;
}

// Compares the whole word, case included. Scan asks only after the keyword lookup has failed, so
// TO_INT never gets here.
bool IsDataType(std::string_view word) {
    static const std::string_view types[] = {"BOOL", "BYTE", "WORD",  "DWORD", "LWORD", "SINT", "USINT", "INT",
                                             "UINT", "DINT", "UDINT", "LINT",  "ULINT", "REAL", "LREAL"};
    for (std::string_view type : types) {
        if (word == type) return true;
    }
    return false;
}

// ASCII ranges rather than isalpha, so the locale has no say. The underscore counts as a letter,
// which keeps TO_BOOL or POU_BEGIN one word.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a real number at `at` (digits "." digits with an optional exponent, or digits with an
// exponent); 0 when the text there is no real number.
size_t RealLength(std::string_view text, size_t at) {
    size_t pos = at;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    bool fraction = false;
    // The point belongs to the number only when a digit follows: "1.5" is a real, while in "1.x"
    // the integer 1 ends before the point, which becomes a token of its own.
    if (pos + 1 < text.size() && text[pos] == '.' && IsDigit(text[pos + 1])) {
        fraction = true;
        pos += 2;
        while (pos < text.size() && IsDigit(text[pos])) ++pos;
    }
    // The exponent is tried with a cursor of its own, so an "e" without digits is not consumed:
    // "1.5e+" has length 3, and "12e" yields 0, which makes Scan read the integer 12 and then the
    // name "e".
    size_t exponent = pos;
    if (exponent < text.size() && (text[exponent] == 'e' || text[exponent] == 'E')) {
        ++exponent;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        if (exponent < text.size() && IsDigit(text[exponent])) {
            while (exponent < text.size() && IsDigit(text[exponent])) ++exponent;
            return exponent - at;
        }
    }
    // Plain digits count as no real, so that Scan reads them exactly in 64 bits instead of through
    // a double.
    return fraction ? pos - at : 0;
}

}  // namespace

namespace {

// CR is included so that trimming the program name also removes the CR of a CR LF line end.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads one token from ctx.position and leaves the position just behind it. The value is cleared
// on each call, so nothing of the previous token shows through; 0 means the end of the input.
int Scan(ASMYYSTYPE* value, AsmParseContext& ctx) {
    const std::string_view text = ctx.input;
    size_t& pos = ctx.position;
    *value = AsmSemantic{};
    if (ctx.nameFollows) {
        // The program name is the rest of the line without the blanks around it: names with "-", a
        // leading digit, blanks or keywords are names all the same. An empty rest leaves the line end
        // to the grammar, which then reports the missing name.
        ctx.nameFollows = false;
        // The name runs up to the line end, so a ";" in it starts no comment here.
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        size_t first = pos;
        while (first < end && IsBlank(text[first])) ++first;
        size_t last = end;
        while (last > first && IsBlank(text[last - 1])) --last;
        if (last > first) {
            ctx.tokenLine = ctx.line;
            value->text = ctx.Intern(text.substr(first, last - first));
            // Continues at the line end, not at the end of the trimmed name: the blanks are passed
            // over and the next call returns the '\n'.
            pos = end;
            return TOK_NEWID;
        }
    }
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ' ' || c == '\t') {
            ++pos;
            continue;
        }
        // Only a CR directly before LF is dropped; a lone CR reaches the default case below and is
        // reported as an unknown character.
        if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
            ++pos;
            continue;
        }
        if (c == '\n') {
            ++pos;
            // Only the running line moves on. tokenLine keeps the line just ended until the next
            // token starts.
            ++ctx.line;
            return '\n';
        }
        if (c == ';') {
            // The comment goes; its line end stays and ends the line.
            size_t end = text.find('\n', pos);
            pos = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        ctx.tokenLine = ctx.line;
        if (IsLetter(c)) {
            // Points are taken into the word after its first letter, so "a.b" is a single name.
            size_t end = pos + 1;
            while (end < text.size() && (IsLetter(text[end]) || IsDigit(text[end]) || text[end] == '.')) ++end;
            std::string_view word = text.substr(pos, end - pos);
            pos = end;
            // The complete word is looked up, which is what makes the longest match win: PUSHI is
            // never read as PUSH and a rest.
            auto keyword = Keywords().find(word);
            if (keyword != Keywords().end()) return keyword->second;
            // Stored before the kind is decided, because areas, data types and names all carry
            // their text.
            value->text = ctx.Intern(word);
            if (word == "local" || word == "retain" || word == "global") return TOK_AREA;
            if (IsDataType(word)) return TOK_DATATYPE;
            return TOK_NEWID;
        }
        if (IsDigit(c)) {
            // Reals are tried first, since the integer loop below would stop at the point or the
            // exponent and split the number.
            if (size_t length = RealLength(text, pos)) {
                // strtod sets errno on failure but does not clear it on success, so an old ERANGE
                // would pass for an overflow.
                errno = 0;
                value->real = std::strtod(std::string(text.substr(pos, length)).c_str(), nullptr);
                // ERANGE can also mean a value too small for a double; asking for infinity as well
                // flags 1e400 but not 1e-400.
                value->realOverflow = errno == ERANGE && std::isinf(value->real);
                value->isReal = true;
                pos += length;
                return TOK_REAL;
            }
            // The value wraps like the 64-bit operand it becomes; the magnitude remembers what was written.
            uint64_t number = 0;
            bool overflow = false;
            while (pos < text.size() && IsDigit(text[pos])) {
                const auto digit = static_cast<uint64_t>(text[pos++] - '0');
                // Tests before multiplying, when nothing has wrapped yet. With number
                // 1844674407370955161 the digit 5 still gives the largest 64-bit value, while for
                // 6 the limit drops to 1844674407370955160 and the flag is set. Later digits never
                // clear it.
                if (number > (UINT64_MAX - digit) / 10) overflow = true;
                number = number * 10 + digit;
            }
            // 18446744073709551615 becomes -1 here, while "written" keeps the full magnitude for
            // the range checks.
            value->integer = static_cast<int64_t>(number);
            // Never negative at this point, because "-" is a token of its own.
            value->written = AsmInteger{number, false, overflow};
            return TOK_INTEGER;
        }
        switch (c) {
        case '&':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case '<':
        case '=':
        case '>':
        case '?':
        case '[':
        case ']':
        // The character code itself serves as the token.
        case '@': ++pos; return static_cast<unsigned char>(c);
        default:
            *ctx.out << "Unknown character\n";
            // Stepping over the character keeps the loop moving, so the scan goes on with the rest
            // of the line after the message.
            ++pos;
            continue;
        }
    }
    return 0;
}

}  // namespace

// Adds one token of memory to Scan. Only a FILENAME directly after DBI switches the next call to
// reading a name; a line end between the two is remembered as the previous token and prevents it.
int asmyylex(ASMYYSTYPE* value, AsmParseContext& ctx) {
    const int token = Scan(value, ctx);
    if (token == TOK_FILENAME && ctx.previousToken == TOK_DBI) ctx.nameFollows = true;
    ctx.previousToken = token;
    return token;
}

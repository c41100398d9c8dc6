// Tokens of the scanner: longest match, earliest rule on ties, literal values and columns.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "Fixture.h"
#include "compiler/Parser.hpp"
#include "compiler/Scanner.h"
#include "compiler/SymbolTable.h"
#include "compiler/Tokens.h"
#include "platform/StrPrintf.h"

// Returns the code of the next token, 0 at the end of the text. The token's value and place are
// left in the globals yylval and yylloc, so they have to be used before the next call.
int yylex();

namespace {
// "NAME(value)@line:first-last" for every token up to the end of the text.
std::string Tokens(CompilerFixture& f, const std::string& text) {
    std::string all = ToTextMode(text);
    ScannerResetPosition();
    f.q->Errors().SetCurrentFile("t.st");
    ScannerBegin(f.q.get(), all, "t.st");
    std::string out;
    // The bound ends the loop even if the scanner kept returning tokens without reaching the end.
    for (int guard = 0; guard < 1000; ++guard) {
        int code = yylex();
        if (code == 0) break;
        // Single characters such as ";" are returned as their own code, so they name themselves;
        // larger codes get their word from OperatorWord.
        std::string name = code < 255 ? std::string(1, char(code)) : quillet::OperatorWord(code);
        std::string value;
        if (code == quillet::IMM_INTEGER) value = strprintf("(%lld)", (long long)yylval.ival);
        // %g prints six significant digits, which is why 3.141_592 is expected as 3.14159.
        if (code == quillet::IMM_REAL) value = strprintf("(%g)", yylval.rval);
        if (code == quillet::IDENTIFIER || code == quillet::DIRECT_VARIABLE) {
            value = std::string("(") + yylval.str + ")";
            // The text of the token belongs to its receiver and goes back through the compiler
            // that made it.
            f.q->DeleteText(yylval.str);
        }
        if (code == quillet::STR_DIR) {
            std::string t;
            // A line end inside a string is written as backslash and n, so the expected text stays
            // on one line.
            for (char c : yylval.sbuf->GetText()) t += c == '\n' ? std::string("\\n") : std::string(1, c);
            value = "(" + t + ")";
            // The string buffer is likewise handed over with the token and is freed here, once its
            // text is copied.
            delete yylval.sbuf;
        }
        if (!out.empty()) out += " ";
        // The last column is one past the token: IF in columns 1 and 2 is written 1:1-3.
        out += name + value + strprintf("@%d:%d-%d", yylloc.first_line, yylloc.first_column, yylloc.last_column);
    }
    ScannerEnd();
    return out;
}

// A text with the tokens and the diagnostics expected from it; empty diagnostics demand a silent
// scan.
struct ScanCase {
    const char* text;
    const char* tokens;
    const char* diagnostics;
};

// Test names carry the case's text, every character that a test name cannot hold written as _XX.
void PrintTo(const ScanCase& c, std::ostream* os) {
    // Without this word the empty text would print as nothing.
    if (!*c.text) *os << "empty";
    for (const char* p = c.text; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
            *os << *p;
        else
            *os << '_' << std::hex << std::uppercase << (static_cast<unsigned>(static_cast<unsigned char>(*p)) >> 4)
                << (static_cast<unsigned>(static_cast<unsigned char>(*p)) & 15) << std::dec;
    }
}

class Scan : public testing::TestWithParam<ScanCase> {};

// The scan has to come first, since it fills the diagnostics that the second check reads.
TEST_P(Scan, Tokens) {
    CompilerFixture f;
    EXPECT_EQ(GetParam().tokens, Tokens(f, GetParam().text)) << GetParam().text;
    EXPECT_EQ(GetParam().diagnostics, f.out) << GetParam().text;
}

// Keywords and hexadecimal digits count in upper case only, so 16#ff falls apart into 16, # and
// ff. A digit outside the base ends the number: 2#12 gives 1, then 2. Integers too large for 64
// bits stop at the largest value. Parts of a duration need an underscore between them, so T#1h30m
// ends after 1h. Comments do not nest; the first closing mark ends them. A string token carries
// the columns of its closing quote, and a tab counts as one column.
const ScanCase kScanCases[] = {
    {"IF If if", "IF@1:1-3 IDENTIFIER(If)@1:4-6 IDENTIFIER(if)@1:7-9", ""},
    {"TRUE true", "TRUE@1:1-5 IDENTIFIER(true)@1:6-10", ""},
    {"16#FF 16#ff", "IMM_INTEGER(255)@1:1-6 IMM_INTEGER(16)@1:7-9 #@1:9-10 IDENTIFIER(ff)@1:10-12", ""},
    {"2#1010_1 2#12", "IMM_INTEGER(21)@1:1-9 IMM_INTEGER(1)@1:10-13 IMM_INTEGER(2)@1:13-14", ""},
    {"8#777 10#5", "IMM_INTEGER(511)@1:1-6 IMM_INTEGER(10)@1:7-9 #@1:9-10 IMM_INTEGER(5)@1:10-11", ""},
    {"1_000 1__0", "IMM_INTEGER(1000)@1:1-6 IMM_INTEGER(1)@1:7-8 IDENTIFIER(__0)@1:8-11",
     "t.st(1,8) : error: two underscore in identifier's name\n"},
    {"99999999999999999999", "IMM_INTEGER(9223372036854775807)@1:1-21", ""},
    {"1.5E3 1.5E+3 3.141_592 .5 1.",
     "IMM_REAL(1.5)@1:1-4 IDENTIFIER(E3)@1:4-6 IMM_REAL(1500)@1:7-13 IMM_REAL(3.14159)@1:14-23 IMM_REAL(0.5)@1:24-26 "
     "IMM_INTEGER(1)@1:27-28 .@1:28-29",
     ""},
    {"1..5", "IMM_INTEGER(1)@1:1-2 ..@1:2-4 IMM_INTEGER(5)@1:4-5", ""},
    {"T#1h30m T#1d_2h_3s_4ms t#1.5s TIME#",
     "TIME_DIR@1:1-5 IMM_INTEGER(30)@1:5-7 IDENTIFIER(m)@1:7-8 TIME_DIR@1:9-23 TIME_DIR@1:24-30 TIME_DIR@1:31-36", ""},
    {"D#2024-01-31 TOD#12:30:15.25 DT#2024-01-31-12:30:15",
     "DATE_DIR@1:1-13 TIME_OF_DAY_DIR@1:14-29 DATE_AND_TIME_DIR@1:30-52", ""},
    {"%IX0.1 %QW10 %MD4.3.2 %ix0",
     "DIRECT VARIABLE(IX0.1)@1:1-7 DIRECT VARIABLE(QW10)@1:8-13 DIRECT VARIABLE(MD4.3.2)@1:14-22 "
     "IDENTIFIER(ix0)@1:24-27",
     "t.st(1,23) : error: Unknown character\n"},
    {"'a$Nb' 'a$4' 'a(b)' '' '$41$'$$'",
     "STR_DIR(a\\nb)@1:6-7 STR_DIR(a)@1:12-13 STR_DIR(a(b))@1:19-20 STR_DIR()@1:22-23 STR_DIR(A'$)@1:32-33",
     "t.st(1,11) : warning, incorrect use of escape sequence\ncorrect escape sequence are: $n, $N, $l, $L, $t, $T, "
     "$p, $P, $$, $', $r, $R or $ followed by two hexadecimal digits\n"},
    {"x := 'open\ny", "IDENTIFIER(x)@1:1-2 :=@1:3-5 IDENTIFIER(y)@2:1-2",
     "t.st(2,12) : error: string not closed or wrong use of apices; first apex at (1,6)\n"},
    {"(* a (* b *) c *)", "IDENTIFIER(c)@1:14-15 *@1:16-17 )@1:17-18", ""},
    {"(* line\n  two *) x", "IDENTIFIER(x)@2:10-11", ""},
    // Every column is the position in the token's own line, whatever a comment spanned before it.
    {"(* a *) x := q;", "IDENTIFIER(x)@1:9-10 :=@1:11-13 IDENTIFIER(q)@1:14-15 ;@1:15-16", ""},
    {"a (* one\ntwo\n  three *) b", "IDENTIFIER(a)@1:1-2 IDENTIFIER(b)@3:12-13", ""},
    {"(* a comment\n   over two lines *) X := Q;", "IDENTIFIER(X)@2:22-23 :=@2:24-26 IDENTIFIER(Q)@2:27-28 ;@2:28-29",
     ""},
    {"\tx\t:=\t1;", "IDENTIFIER(x)@1:2-3 :=@1:4-6 IMM_INTEGER(1)@1:7-8 ;@1:8-9", ""},
    {"(*\n*)\ty", "IDENTIFIER(y)@2:4-5", ""},
    // A comment open at the end is reported where it starts.
    {"x (* never\nclosed", "IDENTIFIER(x)@1:1-2", "t.st(1,3) : error: comment not closed\n"},
    {"a\r\nb\rc", "IDENTIFIER(a)@1:1-2 IDENTIFIER(b)@2:1-2 IDENTIFIER(c)@2:3-4",
     "t.st(2,2) : error: Unknown character\n"},
    {"x__y__z", "IDENTIFIER(x__y__z)@1:1-8", "t.st(1,1) : error: two underscore in identifier's name\n"},
    {"INT_TO_REAL int_to_real LINT",
     "CAST_FUNCTION_CALL@1:1-12 IDENTIFIER(int_to_real)@1:13-24 TYPE IDENTIFIER@1:25-29",
     "t.st(1,25) : error: type LINT not supported for this target\n"},
    {"a&b**c<>d>=e=>f",
     "IDENTIFIER(a)@1:1-2 AND@1:2-3 IDENTIFIER(b)@1:3-4 POWER@1:4-6 IDENTIFIER(c)@1:6-7 <>@1:7-9 "
     "IDENTIFIER(d)@1:9-10 >=@1:10-12 IDENTIFIER(e)@1:12-13 =>@1:13-15 IDENTIFIER(f)@1:15-16",
     ""},
    {"ELSEIF VAR_TEMP SEL STRING",
     "IDENTIFIER(ELSEIF)@1:1-7 IDENTIFIER(VAR_TEMP)@1:8-16 IDENTIFIER(SEL)@1:17-20 STRUCTURE@1:21-27", ""},
};

// No name generator is given, so gtest numbers the tests by their place in the table; a case
// inserted in the middle shifts the numbers behind it.
INSTANTIATE_TEST_SUITE_P(Scanner, Scan, testing::ValuesIn(kScanCases));

TEST(Scanner, UserTypesAreCaseInsensitive) {
    CompilerFixture f;
    // The parse leaves MYINT in the compiler's type table, and the scans below depend on it:
    // without the entry both spellings would be plain identifiers.
    f.Parse("TYPE MYINT : INT; END_TYPE\n");
    EXPECT_EQ("TYPE IDENTIFIER@1:1-6 TYPE IDENTIFIER@1:7-12", Tokens(f, "myint MyInt"));
    EXPECT_NE(nullptr, f.q->Types().FindNoCase("myint"));
    // The exact lookup finds nothing even under the declared spelling, so user types have to be
    // looked up with FindNoCase.
    EXPECT_EQ(nullptr, f.q->Types().Find("MYINT"));
}
}  // namespace

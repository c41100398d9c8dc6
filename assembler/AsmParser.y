/* Grammar of the assembly text: one instruction, label or directive per line. */
%require "3.0"
%define api.prefix {asmyy}
%define api.pure full
%define api.token.prefix {TOK}
%define api.value.type {AsmSemantic}
%define parse.error custom
%param {AsmParseContext& ctx}

%code requires {
#include "assembler/AsmParseContext.h"
}

%code {
#include <ostream>
#include <string>
#include "assembler/AsmCompiler.h"

int asmyylex(ASMYYSTYPE* value, AsmParseContext& ctx);
static void asmyyerror(AsmParseContext& ctx, const char* message) {
    *ctx.out << message << "\n";
}

namespace {
AsmInteger Written(const AsmSemantic* value) {
    return value ? value->written : AsmInteger{};
}

void Map(AsmParseContext& ctx, AsmKind kind, const AsmSemantic* type = nullptr, const AsmSemantic* second = nullptr,
         const AsmSemantic* n0 = nullptr, const AsmSemantic* n1 = nullptr, const AsmSemantic* n2 = nullptr) {
    AsmWritten written;
    written.integers[0] = Written(n0);
    written.integers[1] = Written(n1);
    written.integers[2] = Written(n2);
    written.line = ctx.tokenLine;
    ctx.compiler->MapInstruction(kind, type ? type->text : nullptr, second ? second->text : nullptr,
                                 n0 ? n0->integer : 0, n1 ? n1->integer : 0, n2 ? n2->integer : 0, 0, &written);
}

// A memory operand: the area (none for [n]) as the second text, the offset and the bit number.
void MapMemory(AsmParseContext& ctx, AsmKind kind, const AsmSemantic& type, const AsmSemantic& memory) {
    AsmWritten written;
    written.integers[0] = memory.written;
    written.integers[1] = memory.bitWritten;
    written.line = ctx.tokenLine;
    ctx.compiler->MapInstruction(kind, type.text, memory.text, memory.integer, memory.bit, 0, 0, &written);
}
}  // namespace
}

%token _NOP _PUSH _POP _ADD _SUB _MUL _DIV _MULDIV _MOD _POW _POWR _AND _OR _XOR _NOT _NEG _CMP
%token _EQ _NE _LT _LE _GT _GE _JMP _JC _JNC _JSR _RTS _RTI _SYS _SHL _SHR _ROL _ROR _DUP _PUSHI _POPI
%token _ADDRESS _ADDRESSBIT _CASE _CASER __MIN __MAX _ABS _SQRT _MEMCPY _DATA _LOCALDATA _LOCALSET
%token _TO_BOOL _TO_BYTE _TO_WORD _TO_DWORD _TO_LWORD _TO_SINT _TO_USINT _TO_INT _TO_UINT _TO_DINT _TO_UDINT
%token _TO_LINT _TO_ULINT _TO_REAL _TO_LREAL
%token _DBI _POU_BEGIN _POU_END _FILE _LINE _FILENAME _FILEVERSION _TIMEOFFILE _COMPILERBUILDNUMBER
%token _AREA _DATATYPE _NEWID _INTEGER _REAL
%token _PUSH_IMM _PUSH_DIR _PUSH_IND _PUSH_ADD _POP_DIR _POP_IND _PUSH_DIR_MEM _PUSH_IND_MEM _PUSH_ADD_MEM
%token _POP_DIR_MEM _POP_IND_MEM _CMP_EQ _CMP_NE _CMP_LT _CMP_LE _CMP_GT _CMP_GE _SYS_STACK _DBI_FILE_LINE
%token _LOCAL _GLOBAL

%%

input
    : %empty
    | input line
    ;

line
    : '\n'
    | instruction '\n'
    ;

integer
    : _INTEGER              { $$ = $1; }
    | '-' _INTEGER          { $$ = $2; $$.integer = static_cast<int64_t>(0 - static_cast<uint64_t>($2.integer));
                              $$.written.negative = $2.written.magnitude != 0 || $2.written.overflow; }
    ;

immediate
    : integer               { $$ = $1; $$.isReal = false; }
    | _REAL                 { $$ = $1; $$.isReal = true; }
    | '-' _REAL             { $$ = $2; $$.real = -$2.real; $$.isReal = true; }
    ;

type
    : '(' _DATATYPE ')'     { $$ = $2; }
    ;

bit
    : %empty                { $$ = AsmSemantic{}; }
    | '.' integer           { $$ = $2; }
    ;

memory
    : '[' _AREA '+' integer ']' bit  { $$ = $4; $$.text = $2.text; $$.bit = $6.integer; $$.bitWritten = $6.written;
                                       $$.hasArea = true; }
    | '[' integer ']' bit            { $$ = $2; $$.text = nullptr; $$.bit = $4.integer; $$.bitWritten = $4.written;
                                       $$.hasArea = false; }
    ;

instruction
    : _NOP                            { Map(ctx, AsmKind::NOP); }
    | _PUSH type immediate
        { if ($3.isReal) {
              AsmWritten written;
              written.realImmediate = &$3.real;
              written.realOverflow = $3.realOverflow;
              written.line = ctx.tokenLine;
              ctx.compiler->MapInstruction(AsmKind::PUSH_IMM, $2.text, nullptr, 0, 0, 0, 0, &written);
          } else {
              Map(ctx, AsmKind::PUSH_IMM, &$2, nullptr, &$3);
          } }
    | _PUSH type memory               { MapMemory(ctx, $3.hasArea ? AsmKind::PUSH_DIR : AsmKind::PUSH_DIR_MEM, $2, $3); }
    | _PUSH '*' type memory           { MapMemory(ctx, $4.hasArea ? AsmKind::PUSH_IND : AsmKind::PUSH_IND_MEM, $3, $4); }
    | _PUSH '&' type memory           { MapMemory(ctx, $4.hasArea ? AsmKind::PUSH_ADD : AsmKind::PUSH_ADD_MEM, $3, $4); }
    | _POP type                       { Map(ctx, AsmKind::POP, &$2); }
    | _POP type memory                { MapMemory(ctx, $3.hasArea ? AsmKind::POP_DIR : AsmKind::POP_DIR_MEM, $2, $3); }
    | _POP '*' type memory            { MapMemory(ctx, $4.hasArea ? AsmKind::POP_IND : AsmKind::POP_IND_MEM, $3, $4); }
    | _DUP type                       { Map(ctx, AsmKind::DUP, &$2); }
    | _PUSHI type                     { Map(ctx, AsmKind::PUSHI, &$2); }
    | _POPI type                      { Map(ctx, AsmKind::POPI, &$2); }
    | _ADDRESS type integer integer integer
                                      { Map(ctx, AsmKind::ADDRESS, &$2, nullptr, &$3, &$4, &$5); }
    | _ADDRESSBIT type integer integer integer
                                      { Map(ctx, AsmKind::ADDRESSBIT, &$2, nullptr, &$3, &$4, &$5); }
    | _CASE type integer _NEWID       { Map(ctx, AsmKind::CASE, &$2, &$4, &$3); }
    | _CASER type integer integer _NEWID
                                      { Map(ctx, AsmKind::CASER, &$2, &$5, &$3, &$4); }
    | _ADD type                       { Map(ctx, AsmKind::ADD, &$2); }
    | _SUB type                       { Map(ctx, AsmKind::SUB, &$2); }
    | _MUL type                       { Map(ctx, AsmKind::MUL, &$2); }
    | _DIV type                       { Map(ctx, AsmKind::DIV, &$2); }
    | _MULDIV type                    { Map(ctx, AsmKind::MULDIV, &$2); }
    | _MOD type                       { Map(ctx, AsmKind::MOD, &$2); }
    | _POW type                       { Map(ctx, AsmKind::POW, &$2); }
    | _POWR type                      { Map(ctx, AsmKind::POWR, &$2); }
    | _AND type                       { Map(ctx, AsmKind::AND, &$2); }
    | _OR type                        { Map(ctx, AsmKind::OR, &$2); }
    | _XOR type                       { Map(ctx, AsmKind::XOR, &$2); }
    | _NOT type                       { Map(ctx, AsmKind::NOT, &$2); }
    | _NEG type                       { Map(ctx, AsmKind::NEG, &$2); }
    | _CMP _EQ type                   { Map(ctx, AsmKind::CMP_EQ, &$3); }
    | _CMP _NE type                   { Map(ctx, AsmKind::CMP_NE, &$3); }
    | _CMP _LT type                   { Map(ctx, AsmKind::CMP_LT, &$3); }
    | _CMP _LE type                   { Map(ctx, AsmKind::CMP_LE, &$3); }
    | _CMP _GT type                   { Map(ctx, AsmKind::CMP_GT, &$3); }
    | _CMP _GE type                   { Map(ctx, AsmKind::CMP_GE, &$3); }
    | _SHL type                       { Map(ctx, AsmKind::SHL, &$2); }
    | _SHR type                       { Map(ctx, AsmKind::SHR, &$2); }
    | _ROL type                       { Map(ctx, AsmKind::ROL, &$2); }
    | _ROR type                       { Map(ctx, AsmKind::ROR, &$2); }
    | __MIN type                      { Map(ctx, AsmKind::MIN, &$2); }
    | __MAX type                      { Map(ctx, AsmKind::MAX, &$2); }
    | _ABS type                       { Map(ctx, AsmKind::ABS, &$2); }
    | _SQRT type                      { Map(ctx, AsmKind::SQRT, &$2); }
    | _TO_BOOL type                   { Map(ctx, AsmKind::TO_BOOL, &$2); }
    | _TO_BYTE type                   { Map(ctx, AsmKind::TO_BYTE, &$2); }
    | _TO_WORD type                   { Map(ctx, AsmKind::TO_WORD, &$2); }
    | _TO_DWORD type                  { Map(ctx, AsmKind::TO_DWORD, &$2); }
    | _TO_LWORD type                  { Map(ctx, AsmKind::TO_LWORD, &$2); }
    | _TO_SINT type                   { Map(ctx, AsmKind::TO_SINT, &$2); }
    | _TO_USINT type                  { Map(ctx, AsmKind::TO_USINT, &$2); }
    | _TO_INT type                    { Map(ctx, AsmKind::TO_INT, &$2); }
    | _TO_UINT type                   { Map(ctx, AsmKind::TO_UINT, &$2); }
    | _TO_DINT type                   { Map(ctx, AsmKind::TO_DINT, &$2); }
    | _TO_UDINT type                  { Map(ctx, AsmKind::TO_UDINT, &$2); }
    | _TO_LINT type                   { Map(ctx, AsmKind::TO_LINT, &$2); }
    | _TO_ULINT type                  { Map(ctx, AsmKind::TO_ULINT, &$2); }
    | _TO_REAL type                   { Map(ctx, AsmKind::TO_REAL, &$2); }
    | _TO_LREAL type                  { Map(ctx, AsmKind::TO_LREAL, &$2); }
    | _JMP _NEWID                     { Map(ctx, AsmKind::JMP, &$2); }
    | _JC _NEWID                      { Map(ctx, AsmKind::JC, &$2); }
    | _JNC _NEWID                     { Map(ctx, AsmKind::JNC, &$2); }
    | _JSR _NEWID                     { Map(ctx, AsmKind::JSR, &$2); }
    | _RTS                            { Map(ctx, AsmKind::RTS); }
    | _RTI                            { Map(ctx, AsmKind::RTI); }
    | _SYS integer                    { Map(ctx, AsmKind::SYS, nullptr, nullptr, &$2); }
    | _SYS                            { Map(ctx, AsmKind::SYS_STACK); }
    | _MEMCPY integer                 { Map(ctx, AsmKind::MEMCPY, nullptr, nullptr, &$2); }
    | _DATA integer                   { Map(ctx, AsmKind::DATA, nullptr, nullptr, &$2); }
    | _LOCALDATA integer              { Map(ctx, AsmKind::LOCALDATA, nullptr, nullptr, &$2); }
    | _LOCALSET integer               { Map(ctx, AsmKind::LOCALSET, nullptr, nullptr, &$2); }
    | _DBI _FILE integer _LINE integer
                                      { Map(ctx, AsmKind::DBI_FILE_LINE, nullptr, nullptr, &$3, &$5); }
    | _NEWID ':'                      { ctx.compiler->AddLabel(*$1.text); }
    | _DBI _POU_BEGIN                 { ctx.compiler->SetPouBegin(); }
    | _DBI _POU_END                   { ctx.compiler->SetPouEnd(); }
    | _DBI _FILENAME _NEWID           { ctx.compiler->SetProgramName(*$3.text); }
    | _DBI _FILEVERSION integer       { ctx.compiler->ProgramVersion = static_cast<int32_t>($3.integer); }
    | _DBI _TIMEOFFILE integer        { ctx.compiler->FileTime = static_cast<int32_t>($3.integer); }
    | _DBI _COMPILERBUILDNUMBER integer
                                      { ctx.compiler->CompilerVersion = static_cast<int32_t>($3.integer); }
    ;

%%

// The messages name the special tokens as the assembler always has: "$end" and "$undefined".
static const char* TokenName(yysymbol_kind_t symbol) {
    switch (symbol) {
    case YYSYMBOL_YYEOF: return "$end";
    case YYSYMBOL_YYUNDEF: return "$undefined";
    default: return yysymbol_name(symbol);
    }
}

static int yyreport_syntax_error(const yypcontext_t* context, AsmParseContext& ctx) {
    enum { kMaxExpected = 4 };
    yysymbol_kind_t lookahead = yypcontext_token(context);
    int total = yypcontext_expected_tokens(context, nullptr, 0);
    // No list of expected tokens in a state that reduces by default: the plain message.
    if (lookahead == YYSYMBOL_YYEMPTY || total <= 0) {
        *ctx.out << "syntax error\n";
        return 0;
    }
    std::string message = std::string("syntax error, unexpected ") + TokenName(lookahead);
    if (total <= kMaxExpected) {
        yysymbol_kind_t expected[kMaxExpected];
        int count = yypcontext_expected_tokens(context, expected, kMaxExpected);
        for (int i = 0; i < count; ++i) message += std::string(i == 0 ? ", expecting " : " or ") + TokenName(expected[i]);
    }
    *ctx.out << message << "\n";
    return 0;
}

int AsmParse(AsmParseContext& context) {
    return asmyyparse(context);
}

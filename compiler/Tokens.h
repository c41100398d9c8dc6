#pragma once
#include <string>

// Token codes shared by the scanner, the parser and the syntax tree.
namespace quillet {
enum TokenCode : int {
    TOKEN_FIRST_NAMED = 257,
#define TOKEN(id, text) id,
#include "compiler/Tokens.def"
#undef TOKEN
    TOKEN_END
};
static_assert(IMM_INTEGER == 258 && IDENTIFIER == 260 && STR_DIR == 265 && IF == 270 && PROGRAM == 299 &&
              FUNCTION == 302 && STRUCT == 307 && FUNCTION_BLOCK == 315 && NEG == 323 && NOP == 339 &&
              FILE_GLOBAL == 348 && ERROR_ == 351 && NEW_ID == 360 && OR == 368 && AND == 370);

// Entry of the symbol-name table for a code of 255 or more: index 0 "$end", 1 "error",
// 2 "$undefined", then the named tokens. Null outside the table.
const char* GetTokenName(int code);
// The word a diagnostic uses for an operator: the character of a one-character token, else the
// table name without its double quotes.
std::string OperatorWord(int kind);
// Display name of a grammar symbol in a syntax-error message (character tokens with apostrophes).
std::string SymbolDisplayName(const char* tableName);
}  // namespace quillet

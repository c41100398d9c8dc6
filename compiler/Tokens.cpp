/*
 * Maps token codes to the names that diagnostics print, reading one table that is filled from the
 * same list as the enum in Tokens.h.
 */
#include "compiler/Tokens.h"

#include <cstring>

namespace quillet {
namespace {
// The three fixed entries take indexes 0 to 2, so the first listed token, code 258, lands at index
// 3; the order must match the enum.
const char* const kNames[] = {
    "$end",
    "error",
    "$undefined",
#define TOKEN(id, text) text,
#include "compiler/Tokens.def"
#undef TOKEN
};
}  // namespace

const char* GetTokenName(int code) {
    int index = code - 255;
    if (index < 0 || index >= int(sizeof kNames / sizeof kNames[0])) return nullptr;
    return kNames[index];
}

std::string OperatorWord(int kind) {
    if (kind >= 0 && kind < 255) return std::string(1, char(kind));
    const char* name = GetTokenName(kind);
    if (!name) return std::string();
    std::string word;
    for (const char* p = name; *p; ++p)
        if (*p != '"') word += *p;
    return word;
}

std::string SymbolDisplayName(const char* name) {
    if (!name) return std::string();
    // A quoted name loses its quotes unless it holds an apostrophe, a comma or a lone backslash.
    if (*name == '"') {
        std::string out;
        for (const char* p = name + 1;; ++p) {
            switch (*p) {
            case '\'':
            case ',': return name;
            case '\\':
                // A doubled backslash yields one; a backslash before another character returns the
                // whole name, quotes included.
                if (*++p != '\\') return name;
                out += '\\';
                break;
            case '"': return out;
            case '\0': return name;
            default: out += *p;
            }
        }
    }
    return name;
}
}  // namespace quillet

#pragma once
// The rows of the AVR and supply parameter grids: one device cell each, shown scaled by its K with
// the decimals K implies, and a typed text turned back into the cell's raw value.
#include <cstdint>
#include <string>

#include "model/ParamDw.h"

// One grid row. `cell` holds the last read (status and raw value).
struct _ParamDiag {
    std::string name;    // dictionary cell name
    std::string format;  // printf format of the shown value, from K
    double K = 1.0;
    int gridRow = 0;
    uint32_t size = 0;  // bytes as the dictionary gives them, 0 unknown
    bool isSigned = false;
    bool writable = true;  // the dictionary's write right
    std::string description, unit;
    CParamDw cell;
};

// Decimals shown for a scale: 0.1 gives 1, 0.05 2, 0.25 1, 1 or more 0.
int RowDecimals(double k);
// "%.0f" or "%.0<decimals>f".
std::string RowFormat(double k);
// A K the rows can convert with: finite and not 0. A row with another K is read-only.
bool RowScaleUsable(double k);
// The raw value as a number: signed sizes 1-3 sign-extend from 8 x size bits, other signed sizes from
// 32; unsigned rows take the 32-bit value.
double RowRawNumber(uint32_t raw, uint32_t size, bool isSigned);
// The shown text of a raw value.
std::string FormatRowValue(uint32_t raw, uint32_t size, bool isSigned, double k);
// The raw value of a typed text: text / K rounded half away from zero and clamped to the cell's size and
// sign (size 0 or above 4 counts as 4). False for a text that is no number, a K that is 0 or not finite,
// or a quotient that is not finite.
bool CommitRowText(const std::string& text, uint32_t size, bool isSigned, double k, uint32_t* raw);

// An integer attribute of a description: decimal, or hexadecimal with the prefix 0x; `fallback` for an
// empty text.
uint32_t ParseDescriptionInteger(const std::string& text, uint32_t fallback = 0);

#pragma once

#include <string_view>

// The one check for a number the user typed: blanks around it are ignored, the rest must be one
// decimal number ("+5", "5.", "-0.25", "1e3"). Whatever else atof would have turned into a value
// ("", "abc", "1,5", "12abc", "0x10", "inf", "nan", a value out of double's range) is refused, so
// a page never writes a value nobody gave. Independent of the locale: the decimal mark is '.'.
bool ParseNumberText(std::string_view text, double* value);

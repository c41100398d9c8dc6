#pragma once

// Location of a token or node: lines and columns from 1, the last column exclusive.
struct SourceLocation {
    int first_line = -1;
    int first_column = -1;
    int last_line = -1;
    int last_column = -1;
    const char* file = "";  // the source name, kept alive by the compiler's source list
};

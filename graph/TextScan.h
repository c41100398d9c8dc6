#pragma once
// The comma-separated scans of the graph files. Numbers are read in the C locale whatever the
// program's locale, since the files are written that way.
#include <string>
#include <string_view>

namespace graphscan {

// strtod in the C locale; `end` receives how many characters were read (0 when none).
double ParseDouble(const char* text, size_t* used = nullptr);
inline double ParseDouble(const std::string& text) { return ParseDouble(text.c_str()); }

class Scanner {
public:
    explicit Scanner(const std::string& text) : m_text(text) {}
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Blanks skipped; the token runs to the next comma or the end. A non-empty token is read as a
    // number (true) and the scan goes on one character after where the number stopped; after an empty
    // token it goes on after its comma (false).
    bool NumberToken(double& value);
    // Blanks skipped; the token up to the next comma or the end, the scan going on after that comma.
    std::string_view TextToken();

private:
    void SkipBlanks();
    const std::string& m_text;
    size_t m_pos = 0;
};

}  // namespace graphscan

/*
 * Takes comma-separated text apart by moving one position through it, with numbers converted
 * independently of the program's locale.
 */
#include "graph/TextScan.h"

#include <locale.h>

#include <cstdlib>

namespace graphscan {

double ParseDouble(const char* text, size_t* used) {
    // Created once on first use and kept for the program's life; if that failed, plain strtod
    // serves.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const double value = cLocale ? strtod_l(text, &end, cLocale) : std::strtod(text, &end);
    if (used) *used = static_cast<size_t>(end - text);
    return value;
}

void Scanner::SkipBlanks() {
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++m_pos;
    }
}

bool Scanner::NumberToken(double& value) {
    SkipBlanks();
    if (AtEnd()) return false;
    if (m_text[m_pos] == ',') {
        ++m_pos;
        return false;
    }
    size_t used = 0;
    value = ParseDouble(m_text.c_str() + m_pos, &used);
    // The extra character is normally the comma. After the last number this puts m_pos one past
    // the size, which the >= in AtEnd allows for.
    m_pos += used + 1;
    return true;
}

std::string_view Scanner::TextToken() {
    SkipBlanks();
    if (AtEnd()) return {};
    const size_t comma = m_text.find(',', m_pos);
    const size_t end = comma == std::string::npos ? m_text.size() : comma;
    // The view points into the scanned string, which must outlive it.
    std::string_view token(m_text.data() + m_pos, end - m_pos);
    m_pos = comma == std::string::npos ? m_text.size() : comma + 1;
    return token;
}

}  // namespace graphscan

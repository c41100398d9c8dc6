/*
 * Cuts the string into pieces by consuming a private copy: FirstToken copies the text and sets the
 * delimiters, then NextToken removes each piece it returns from the copy, so the string itself
 * stays unchanged.
 */
#include "assembler/MyString.h"

std::string CMyString::FirstToken(std::string_view delimiters) {
    m_rest.assign(*this);
    m_delimiters.assign(delimiters);
    return NextToken();
}

std::string CMyString::NextToken(const char* delimiters) {
    if (delimiters) m_delimiters.assign(delimiters);
    size_t start = m_rest.find_first_not_of(m_delimiters);
    if (start == std::string::npos) {
        m_rest.clear();
        return {};
    }
    size_t end = m_rest.find_first_of(m_delimiters, start);
    std::string piece;
    if (end == std::string::npos) {
        piece = m_rest.substr(start);
        m_rest.clear();
    } else {
        piece = m_rest.substr(start, end - start);
        // The delimiter after the piece stays in front; the next call skips it.
        m_rest.erase(0, end);
    }
    return piece;
}

#pragma once
// A string that hands out the pieces of its text between delimiter characters; runs of delimiters never
// give empty pieces, and an empty piece means that nothing is left.
#include <string>
#include <string_view>

class CMyString : public std::string {
public:
    explicit CMyString(std::string_view text) : std::string(text) {}
    virtual ~CMyString() = default;

    std::string FirstToken(std::string_view delimiters);
    // Without delimiters the set in use stays.
    std::string NextToken(const char* delimiters = nullptr);

private:
    std::string m_rest;
    std::string m_delimiters;
};

/*
 * Reads a version from comma-separated text and writes it as XML. Parse takes five numbers through
 * ReadDecimal, then Normalize settles whether the version has only a major number.
 */
#include "model/Version.h"

#include <climits>

#include "xml/XmlDocument.h"

namespace model {

int ReadDecimal(std::string_view text, size_t position) {
    size_t i = position;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The cap is one above INT_MAX so that -2147483648 can still be reached; a positive value is
    // cut to 2147483647 at the end.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;  // saturate, keep reading the digits
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace model

void CVersion::Reset() { *this = CVersion(); }

// If either part is -1, both become 0: minor 4 with patch -1 loses the 4.
void CVersion::Normalize() {
    if (minor != -1 && patch != -1) {
        majorOnly = false;
    } else {
        minor = 0;
        patch = 0;
        majorOnly = true;
    }
}

bool CVersion::Parse(std::string_view text, int& position) {
    Reset();
    if (text.empty() || position < 0 || static_cast<size_t>(position) >= text.size()) {
        Reset();
        return false;
    }
    // The order here is the order in the text. A missing comma resets the fields already filled.
    int* fields[5] = {&major, &minor, &patch, &prereleaseState, &prereleaseNumber};
    size_t at = static_cast<size_t>(position);
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            size_t comma = text.find(',', at);
            // A comma at the very start of the text counts as none, as the old reader had it.
            if (comma == std::string_view::npos || comma == 0) {
                Reset();
                return false;
            }
            at = comma + 1;
        }
        *fields[i] = model::ReadDecimal(text, at);
    }
    size_t next = text.find(',', at);
    // Points at the comma, not past it: "5,2,1,0,3,8" read from 0 gives 9. It is -1 at the end of
    // the text and unchanged on failure.
    position = next == std::string_view::npos ? -1 : static_cast<int>(next);
    Normalize();
    return true;
}

void CVersion::WriteXml(CXmlNode* parent) const {
    if (!parent) return;
    CXmlNode* element = parent->AddChild("Version", nullptr);
    element->SetAttributeLong("major", major);
    element->SetAttributeLong("minor", WrittenMinor());
    element->SetAttributeLong("patch", WrittenPatch());
    // State 0 writes no Prerelease element, so its number is dropped too.
    if (prereleaseState != 0) {
        CXmlNode* pre = element->AddChild("Prerelease", nullptr);
        pre->SetAttributeLong("state", prereleaseState);
        pre->SetAttributeLong("version", prereleaseNumber);
    }
}

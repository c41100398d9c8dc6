#pragma once
#include <string_view>

class CXmlNode;

// Version of a device component or compatibility key: three numbers and an optional prerelease
// mark. Old devices report a single number; such a version is "major-only" and travels with -1
// for minor and patch so that it can be told apart from a real x.0.0.
class CVersion {
public:
    bool majorOnly = false;  // minor and patch are then 0 in memory
    int major = -1;          // -1 when not given
    int minor = -1;
    int patch = -1;
    int prereleaseState = 0;   // 0 release, 1 alpha, 2 beta, 3 rc, 4 nb, 5 fake
    int prereleaseNumber = 0;  // the beta number, or the build of an old-style version

    // Back to "no version": not major-only, -1.-1.-1, release.
    void Reset();

    // Minor and patch both given: a full version; otherwise major-only with minor and patch 0.
    void Normalize();

    // Reads the five comma-separated fields major, minor, patch, prerelease state and number
    // from the position. On success the position is left at the comma after the fifth field
    // (where a caller's further fields start), or -1 when there is none. On failure the record
    // is reset and the position is not meaningful.
    bool Parse(std::string_view text, int& position);

    // Appends the element "Version" (and "Prerelease" for a prerelease) to the parent.
    void WriteXml(CXmlNode* parent) const;

    // Minor and patch as they travel in text and XML: -1 for a major-only version.
    int WrittenMinor() const { return majorOnly ? -1 : minor; }
    int WrittenPatch() const { return majorOnly ? -1 : patch; }
};

namespace model {

// Decimal number as the legacy readers take it: leading blanks and a sign accepted, reading
// stops at the first non-digit, nothing readable gives 0; clamped to the 32-bit range.
int ReadDecimal(std::string_view text, size_t position = 0);

}  // namespace model

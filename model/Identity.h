#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "model/Version.h"

class CXmlNode;

// One numeric attribute of a component identity.
struct CAttribute {
    int code = 0;
    int value = 0;
};

// Attribute codes with a meaning of their own.
enum IdentityAttributeCode : int {
    kAttributeRole = 1,
    kAttributeBrand = 2,
};

// Values of the role attribute.
enum IdentityRole : int {
    kRoleNone = -1,
    kRoleHardware = 1,
    kRoleBoot = 2,
    kRoleFirmware = 3,
    kRoleComponent = 4,
};

// Brand codes of the brand attribute. Two codes name the maker's partner brand.
namespace model {
constexpr int kBrandCodeNone = 0;
constexpr int kBrandCodeBrask = 1;
constexpr int kBrandCodeHarnel = 2;
constexpr int kBrandCodeSiltro = 3;
constexpr int kBrandCodePavendi = 4;
constexpr int kBrandCodeZlt = 5;
constexpr int kBrandCodeTrossel = 6;
constexpr int kBrandCodeBraskOem = 17;

// Display name of a brand code; "brand='%d'" for a code the table does not know.
std::string BrandName(int brandCode);

// Word of a prerelease state ("alpha", "beta", ...); "'%d'" for an unknown state.
std::string PrereleaseWord(int state);

// Rank of a prerelease state, higher is newer: release, rc, beta, alpha, nb, fake, others.
int PrereleaseRank(int state);
}  // namespace model

// Identity of one device component (hardware, boot loader, firmware, further modules), of a
// compatibility key, or of what a file belongs to: code, name, version and attributes.
class CIdentity {
public:
    int code = -1;  // -1 when empty
    std::string name;
    CVersion version;
    std::vector<CAttribute> attributes;  // in order of arrival; the first of a code counts

    CIdentity() = default;
    explicit CIdentity(const CXmlNode* componentElement);

    void Clear();
    void ClearAttributes() { attributes.clear(); }
    void AddAttribute(int attributeCode, int value) { attributes.push_back({attributeCode, value}); }

    // Minor or patch -1 makes a major-only version; a role above 0 is stored as attribute 1.
    void Set(int code, int major, int minor, int patch, int role);
    // An old device's single version number and 16-bit build (a build is a beta number).
    void SetLegacy(int softwareCode, int softwareVersion, unsigned buildNumber, bool isFirmware);

    bool IsValid() const { return code >= 1 && version.major >= 0; }
    int GetRole() const;
    static std::string GetRoleName(int role);

    // XML: the "Component" element (read and written), the product form of dictionary and
    // user firmware files (read only) and the attributes of an index or tree entry.
    void ReadComponentXml(const CXmlNode* element);
    CXmlNode* WriteComponentXml(CXmlNode* parent) const;
    void ReadProductXml(const CXmlNode* element);
    void ReadSwAttributes(const CXmlNode* element);

    // Text form: code, the five version fields, then code,value per attribute.
    void ParseText(std::string_view text);
    std::string Format() const;

    std::string GetVersionText() const;
    std::string GetCodeVersionText() const;
    std::string GetDisplayText() const;
    std::string GetDescription(bool withBrand) const;

    // Equal code, major, minor, patch and state, and the number when it is a prerelease.
    bool operator==(const CIdentity& other) const;
    bool operator!=(const CIdentity& other) const { return !(*this == other); }
    // This version is strictly newer than the other's; codes are not compared.
    bool IsNewerThan(const CIdentity& other) const;
    // This identity, read as a least version, is met by the present one. A present version that is
    // a single number tells nothing of a minor or patch: it is compared on its major (and the
    // prerelease mark), so hardware revision 2 meets 2.1.0 and never meets 3.0.0.
    bool IsMetBy(const CIdentity& present) const;
    // False (all orders 0) when the codes differ; otherwise -1/0/1 for versions, states by
    // their rank and prerelease numbers.
    bool Compare(const CIdentity& other, int* versionOrder, int* stateOrder, int* numberOrder) const;
};

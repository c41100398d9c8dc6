/*
 * Turns a component's code, version and attributes into one identity, whether they come from XML
 * elements, a comma-separated text or plain numbers, and turns it back into XML or text for
 * storage and display. Every loader clears the object first, so nothing survives from an earlier
 * load. ReadSwAttributes builds on two other loaders, ParseText and SetLegacy. The comparisons at
 * the end work on the version fields and rank prerelease states through PrereleaseRank.
 */
#include "model/Identity.h"

#include <cstdint>

#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace model {

namespace {

struct BrandEntry {
    int code;
    const char* name;
};

// Two codes share the name Brask, so a name cannot be mapped back to a single code.
constexpr BrandEntry kBrandTable[] = {
    {kBrandCodeNone, ""},           {kBrandCodeBrask, "Brask"},     {kBrandCodeHarnel, "Harnel"},
    {kBrandCodeSiltro, "Siltro"},   {kBrandCodePavendi, "Pavendi"}, {kBrandCodeZlt, "ZLT"},
    {kBrandCodeTrossel, "Trossel"}, {kBrandCodeBraskOem, "Brask"},
};

}  // namespace

// A code without a table entry is returned as its number in the brand='...' form, so it stays
// visible in the text.
std::string BrandName(int brandCode) {
    for (const BrandEntry& entry : kBrandTable)
        if (entry.code == brandCode) return entry.name;
    return strprintf("brand='%d'", brandCode);
}

std::string PrereleaseWord(int state) {
    switch (state) {
    case 1: return "alpha";
    case 2: return "beta";
    case 3: return "rc";
    case 4: return "nb";
    case 5: return "fake";
    default: return strprintf("'%d'", state);
    }
}

// The state numbers are not in order of maturity, so comparisons must go through this rank. No
// prerelease (0) ranks highest, then rc, beta, alpha, nb and fake; unknown states come last. For
// example, nb has the larger number 4 but ranks 2, below alpha with number 1 and rank 3.
int PrereleaseRank(int state) {
    switch (state) {
    case 0: return 6;
    case 3: return 5;
    case 2: return 4;
    case 1: return 3;
    case 4: return 2;
    case 5: return 1;
    default: return 0;
    }
}

}  // namespace model

namespace {

int Order(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Takes child elements of whatever tag name, in document order. A missing code or value is passed
// on as 0.
void ReadAttributePairs(CIdentity& identity, const CXmlNode* attributesElement) {
    if (!attributesElement) return;
    for (const auto& child : attributesElement->Children())
        if (child->IsElement())
            identity.AddAttribute(child->GetAttributeLong("code", 0), child->GetAttributeLong("value", 0));
}

}  // namespace

CIdentity::CIdentity(const CXmlNode* componentElement) { ReadComponentXml(componentElement); }

void CIdentity::Clear() {
    code = -1;
    name.clear();
    version.Reset();
    attributes.clear();
}

// Normalize has to run after all three numbers are stored. A role of 0 or below adds no role
// attribute.
void CIdentity::Set(int newCode, int major, int minor, int patch, int role) {
    Clear();
    code = newCode;
    version.major = major;
    version.minor = minor;
    version.patch = patch;
    version.Normalize();
    if (role > 0) AddAttribute(kAttributeRole, role);
}

// Fills in the older scheme, which has a single version number plus a build. A nonzero build is
// stored as a beta number, so version 12 with build 5 reads "12-beta5" and ranks below plain 12.
void CIdentity::SetLegacy(int softwareCode, int softwareVersion, unsigned buildNumber, bool isFirmware) {
    Clear();
    code = softwareCode;
    version.major = softwareVersion;
    version.minor = 0;
    version.patch = 0;
    version.majorOnly = true;
    // Only the low 16 bits count: build 65536 becomes 0 and is treated as no build, 65537 becomes
    // 1.
    const uint16_t build = static_cast<uint16_t>(buildNumber);
    if (build != 0) {
        version.prereleaseState = 2;
        version.prereleaseNumber = build;
    }
    AddAttribute(kAttributeRole, isFirmware ? kRoleFirmware : kRoleBoot);
}

// The first role attribute wins if there are several.
int CIdentity::GetRole() const {
    for (const CAttribute& attribute : attributes)
        if (attribute.code == kAttributeRole) return attribute.value;
    return kRoleNone;
}

// The names end in a space because callers put them straight in front of the code.
std::string CIdentity::GetRoleName(int role) {
    switch (role) {
    case -1: return "";
    case kRoleHardware: return "Hardware ";
    case kRoleBoot: return "Boot ";
    case kRoleFirmware: return "Firmware ";
    case kRoleComponent: return "Component ";
    default: return strprintf("'%d' ", role);
    }
}

// A null element leaves the cleared code of -1, while an element without a code attribute gives 0.
// Version numbers that are absent enter Normalize as -1.
void CIdentity::ReadComponentXml(const CXmlNode* element) {
    Clear();
    if (!element) return;
    code = element->GetAttributeLong("code", 0);
    name = element->GetAttribute("name", "");
    if (const CXmlNode* v = element->FindChild("Version")) {
        version.major = v->GetAttributeLong("major", -1);
        version.minor = v->GetAttributeLong("minor", -1);
        version.patch = v->GetAttributeLong("patch", -1);
        if (const CXmlNode* pre = v->FindChild("Prerelease")) {
            version.prereleaseState = pre->GetAttributeLong("state", 0);
            version.prereleaseNumber = pre->GetAttributeLong("version", 0);
        }
        version.Normalize();
    }
    ReadAttributePairs(*this, element->FindChild("Attributes"));
}

CXmlNode* CIdentity::WriteComponentXml(CXmlNode* parent) const {
    if (!parent) return nullptr;
    CXmlNode* element = parent->AddChild("Component", nullptr);
    element->SetAttributeLong("code", code);
    if (!name.empty()) element->SetAttribute("name", name);
    version.WriteXml(element);
    CXmlNode* list = element->AddChild("Attributes", nullptr);
    for (const CAttribute& attribute : attributes) {
        CXmlNode* item = list->AddChild("Attribute", nullptr);
        item->SetAttributeLong("code", attribute.code);
        item->SetAttributeLong("value", attribute.value);
    }
    return element;
}

// Here the code and name sit on the Product child, while Version and Attributes are its siblings,
// and the prerelease is held in attributes of Version. Without a Product nothing is read, even if
// a Version exists.
void CIdentity::ReadProductXml(const CXmlNode* element) {
    Clear();
    if (!element) return;
    const CXmlNode* product = element->FindChild("Product");
    if (!product) return;
    code = product->GetAttributeLong("code", 0);
    name = product->GetAttribute("name", "");
    if (const CXmlNode* v = element->FindChild("Version")) {
        version.major = v->GetAttributeLong("major", -1);
        version.minor = v->GetAttributeLong("minor", -1);
        version.patch = v->GetAttributeLong("patch", -1);
        version.prereleaseState = v->GetAttributeLong("prestatus", 0);
        version.prereleaseNumber = v->GetAttributeLong("prenumber", 0);
        version.Normalize();
    }
    ReadAttributePairs(*this, element->FindChild("Attributes"));
}

void CIdentity::ReadSwAttributes(const CXmlNode* element) {
    Clear();
    if (!element) return;
    bool fromText = false;
    if (element->FindAttribute("pver")) {
        ParseText(element->GetAttribute("pver", ""));
        fromText = IsValid();
    }
    // The numeric attributes are used when pver is absent or does not yield a valid identity.
    if (!fromText) {
        SetLegacy(element->GetAttributeLong("sw", 0), element->GetAttributeLong("sw_ver", 0),
                  static_cast<unsigned>(element->GetAttributeLong("build", 0)),
                  element->GetAttribute("type", "") == "fw");
    }
    // Must come last, because ParseText and SetLegacy both clear the name.
    name = element->GetAttribute("descr", "");
}

void CIdentity::ParseText(std::string_view text) {
    Clear();
    if (text.empty()) return;
    const int parsedCode = model::ReadDecimal(text, 0);
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return;
    int position = static_cast<int>(comma) + 1;
    // Parsed into a local, so code and version are taken over together and only once the version
    // has been accepted.
    CVersion parsed;
    if (!parsed.Parse(text, position)) {
        Clear();
        return;
    }
    code = parsedCode;
    version = parsed;
    // Each pass consumes one code and value pair. With ",1,4,2" left, the pair 1=4 is added, then
    // the lone 2 finds no further comma and ends the loop.
    while (position >= 0) {
        // position stands on the comma before an attribute code.
        const size_t codeAt = static_cast<size_t>(position) + 1;
        const size_t valueComma = text.find(',', codeAt);
        if (valueComma == std::string_view::npos) break;  // a code without a value is dropped
        const int attributeCode = model::ReadDecimal(text, codeAt);
        const int attributeValue = model::ReadDecimal(text, valueComma + 1);
        AddAttribute(attributeCode, attributeValue);
        const size_t next = text.find(',', valueComma + 1);
        position = next == std::string_view::npos ? -1 : static_cast<int>(next);
    }
}

// Writes the code, five version fields, then the attribute pairs. The name is not part of this
// text, so ParseText cannot restore it.
std::string CIdentity::Format() const {
    std::string text = strprintf("%d,%d,%d,%d,%d,%d", code, version.major, version.WrittenMinor(),
                                 version.WrittenPatch(), version.prereleaseState, version.prereleaseNumber);
    for (const CAttribute& attribute : attributes) text += strprintf(",%d,%d", attribute.code, attribute.value);
    return text;
}

// Gives, for example, "1.2.3-rc4" for state 3 and number 4; state 0 adds no suffix.
std::string CIdentity::GetVersionText() const {
    std::string text = version.majorOnly ? strprintf("%d", version.major)
                                         : strprintf("%d.%d.%d", version.major, version.minor, version.patch);
    if (version.prereleaseState > 0)
        text = strprintf("%s-%s%d", text.c_str(), model::PrereleaseWord(version.prereleaseState).c_str(),
                         version.prereleaseNumber);
    return text;
}

std::string CIdentity::GetCodeVersionText() const {
    if (!IsValid()) return {};
    return strprintf("%d v. %s", code, GetVersionText().c_str());
}

std::string CIdentity::GetDisplayText() const {
    std::string text;
    if (IsValid()) text = GetRoleName(GetRole()) + GetCodeVersionText();
    if (!name.empty()) text += " - " + name;
    return text;
}

// Unlike GetDisplayText, this also lists the attributes: the role goes in front, the others are
// appended in stored order. A brand is left out entirely when withBrand is false.
std::string CIdentity::GetDescription(bool withBrand) const {
    std::string text;
    if (IsValid()) {
        text = GetCodeVersionText();
        for (const CAttribute& attribute : attributes) {
            if (attribute.code == kAttributeRole)
                text = GetRoleName(attribute.value) + text;
            else if (attribute.code == kAttributeBrand) {
                if (withBrand) text += " " + model::BrandName(attribute.value);
            } else
                text += strprintf(" '%d'='%d'", attribute.code, attribute.value);
        }
    }
    if (!name.empty()) text += " - " + name;
    return text;
}

// The prerelease number matters only when there is a prerelease state. Name, attributes and
// majorOnly are not compared.
bool CIdentity::operator==(const CIdentity& other) const {
    if (code != other.code || version.major != other.version.major || version.minor != other.version.minor ||
        version.patch != other.version.patch || version.prereleaseState != other.version.prereleaseState)
        return false;
    return version.prereleaseState == 0 || version.prereleaseNumber == other.version.prereleaseNumber;
}

// Strict order, so equal versions give false. Codes are not compared; the caller has to match them
// first. 1.2.0 is newer than 1.2.0-rc5 because rank 6 beats 5.
bool CIdentity::IsNewerThan(const CIdentity& other) const {
    const CVersion& a = version;
    const CVersion& b = other.version;
    if (a.major != b.major) return a.major > b.major;
    if (a.minor != b.minor) return a.minor > b.minor;
    if (a.patch != b.patch) return a.patch > b.patch;
    const int rankA = model::PrereleaseRank(a.prereleaseState);
    const int rankB = model::PrereleaseRank(b.prereleaseState);
    if (rankA != rankB) return rankA > rankB;
    if (a.prereleaseState == 0) return false;
    return a.prereleaseNumber > b.prereleaseNumber;
}

// This object is the requirement. If the present version has only a major number, the required
// minor and patch are zeroed, so a legacy 3 meets 3.4.1 but a legacy 2 does not. The prerelease
// state still counts: a legacy 3 with a build number is a beta and does not meet 3.4.1.
bool CIdentity::IsMetBy(const CIdentity& present) const {
    if (!present.version.majorOnly || version.majorOnly) return !IsNewerThan(present);
    CIdentity least = *this;
    least.version.minor = least.version.patch = 0;
    least.version.majorOnly = true;
    return !least.IsNewerThan(present);
}

// The three orders are independent, so callers must weigh version before state before number:
// 1.2.0-rc1 against 1.3.0 with number 0 gives -1, -1 and 1. Differing codes return false with all
// orders 0, which then does not mean equal. Null outputs are skipped.
bool CIdentity::Compare(const CIdentity& other, int* versionOrder, int* stateOrder, int* numberOrder) const {
    int v = 0, s = 0, n = 0;
    const bool sameCode = code == other.code;
    if (sameCode) {
        v = Order(version.major, other.version.major);
        if (v == 0) v = Order(version.minor, other.version.minor);
        if (v == 0) v = Order(version.patch, other.version.patch);
        s = Order(model::PrereleaseRank(version.prereleaseState), model::PrereleaseRank(other.version.prereleaseState));
        n = Order(version.prereleaseNumber, other.version.prereleaseNumber);
    }
    if (versionOrder) *versionOrder = v;
    if (stateOrder) *stateOrder = s;
    if (numberOrder) *numberOrder = n;
    return sameCode;
}

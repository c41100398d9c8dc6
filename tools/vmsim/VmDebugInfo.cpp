/*
 * Reads a program's debug information from XML into plain tables and turns a textual path into a
 * place in the VM's memory. Load and LoadText differ only in where the XML comes from; both hand
 * the parsed document to Read, which replaces what was held before. Resolve then walks a path from
 * left to right over those tables: a global variable gives the start address, and each index or
 * member after it moves the address and may change the datatype the next step is read against.
 * Lookups return pointers into the tables, so they do not outlive the next Read.
 */
#include "tools/vmsim/VmDebugInfo.h"

#include <cctype>
#include <cstdlib>

#include "platform/StrPrintf.h"
#include "tools/vmsim/VirtualMachine.h"
#include "xml/XmlDocument.h"

namespace vmsim {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // toupper is undefined for negative values other than EOF, and a char above 0x7F can be
        // negative, hence the casts.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Reads an optional sign and decimal digits from position at and leaves at on the first character
// behind them. Without a digit it returns false, and at may then already stand behind a sign, so
// callers give up instead of trying another reading.
bool ParseInteger(std::string_view text, size_t& at, int64_t& value) {
    size_t start = at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == digits) return false;
    // strtoll needs a terminated string, which a view does not promise, so the digits are copied.
    // A number too large for 64 bits comes back as the nearest limit, not as an error.
    value = std::strtoll(std::string(text.substr(start, at - start)).c_str(), nullptr, 10);
    return true;
}

// "INT[0..9,1..3][0..1]": the base name and, per bracket, its ranges.
struct ArrayShape {
    std::string base;
    // One entry per bracket, and in it one low and high pair per comma-separated dimension, both
    // bounds inclusive. The example above gives two entries: (0,9) and (1,3) in the first, (0,1)
    // in the second.
    std::vector<std::vector<std::pair<int64_t, int64_t>>> levels;
};

// Splits a datatype into its base name and bracket ranges. Without a bracket the whole text is the
// base name and levels stays empty, which is how Resolve recognises something that is not an
// array. On failure shape may be partly filled.
bool ParseDatatype(std::string_view text, ArrayShape& shape, std::string& error) {
    shape = ArrayShape();
    const size_t bracket = text.find('[');
    shape.base = std::string(text.substr(0, bracket));
    size_t at = bracket;
    while (at != std::string_view::npos && at < text.size()) {
        // Text behind the last closing bracket ends the parse without an error.
        if (text[at] != '[') break;
        ++at;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        for (;;) {
            int64_t low, high;
            // The three tests depend on their order: for "0..9" the first leaves at on the dots,
            // the second checks them without moving, and the third steps over them before reading
            // 9.
            if (!ParseInteger(text, at, low) || text.substr(at, 2) != ".." || !ParseInteger(text, at += 2, high)) {
                error = "unreadable ranges in datatype " + std::string(text);
                return false;
            }
            ranges.emplace_back(low, high);
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == ']') {
                ++at;
                break;
            }
            error = "unreadable ranges in datatype " + std::string(text);
            return false;
        }
        shape.levels.push_back(std::move(ranges));
    }
    return true;
}

// "[100,20][2]": per bracket, the stride of each index.
bool ParseDisplacement(std::string_view text, std::vector<std::vector<int64_t>>& strides) {
    // An empty text succeeds with no strides; Resolve refuses it later because the number of
    // brackets differs from the datatype's. Unlike in a datatype, anything outside brackets is an
    // error here.
    strides.clear();
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '[') return false;
        ++at;
        std::vector<int64_t> level;
        for (;;) {
            int64_t value;
            if (!ParseInteger(text, at, value)) return false;
            level.push_back(value);
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == ']') {
                ++at;
                break;
            }
            return false;
        }
        strides.push_back(std::move(level));
    }
    return true;
}

}  // namespace

// An unreadable document returns before Read, so the information loaded earlier stays in place.
// Once Read has begun, the earlier contents are gone even if it fails.
bool VmDebugInfo::Load(const std::string& path, std::string& error) {
    CXmlDocument document;
    if (FAILED(document.Load(path))) {
        error = "cannot read the debug information " + path;
        return false;
    }
    return Read(document, error);
}

bool VmDebugInfo::LoadText(std::string_view text, std::string& error) {
    CXmlDocument document;
    if (FAILED(document.LoadXml(text))) {
        error = "unreadable debug information";
        return false;
    }
    return Read(document, error);
}

// Fills the tables section by section; a missing section leaves its table empty and is no error.
// Only a wrong root element or an incomplete global variable fails, and in the latter case the
// entries read up to that point remain.
bool VmDebugInfo::Read(CXmlDocument& document, std::string& error) {
    *this = VmDebugInfo();
    CXmlNode& root = document.GetRoot();
    if (root.GetName() != "DBI") {
        error = "the debug information has no DBI element";
        return false;
    }
    if (CXmlNode* info = root.FindChild("INFO")) {
        for (const auto& child : info->Children()) {
            if (child->GetName() == "SOURCEFILE") m_sourceFiles.push_back(child->GetValue());
        }
        if (CXmlNode* program = info->FindChild("PROGRAM")) {
            m_programName = program->GetAttribute("name");
            m_version = program->GetAttributeInt64("version", -1);
            m_fileTime = program->GetAttributeInt64("filetime", -1);
        }
    }
    // The signs come from AREAS when it exists, otherwise from SIGN under INFO. The two are not
    // mixed: a sign missing in AREAS becomes -1 even if INFO has it.
    if (CXmlNode* areas = root.FindChild("AREAS")) {
        m_globalSign = areas->GetAttributeInt64("globalsign", -1);
        m_retainSign = areas->GetAttributeInt64("retainsign", -1);
        m_dbiSign = areas->GetAttributeInt64("dbisign", -1);
    } else if (CXmlNode* sign = root.FindChild("INFO\\SIGN")) {
        m_globalSign = sign->GetAttributeInt64("globalsign", -1);
        m_retainSign = sign->GetAttributeInt64("retainsign", -1);
        m_dbiSign = sign->GetAttributeInt64("dbisign", -1);
    }
    if (CXmlNode* list = root.FindChild("POU_LIST")) {
        for (const auto& child : list->Children()) {
            if (child->GetName() != "POU") continue;
            VmDbiPou pou;
            pou.name = child->GetAttribute("name");
            pou.type = child->GetAttribute("type");
            pou.id = static_cast<int>(child->GetAttributeLong("id", -1));
            pou.localSize = child->GetAttributeInt64("localsize", -1);
            // A POU without a code range keeps -1 here, which PouAt uses to pass over it.
            pou.pcBegin = child->GetAttributeInt64("pcbegin", -1);
            pou.pcEnd = child->GetAttributeInt64("pcend", -1);
            m_pous.push_back(pou);
        }
    }
    if (CXmlNode* global = root.FindChild("GLOBAL")) {
        for (const auto& child : global->Children()) {
            if (child->GetName() != "VARIABLE") continue;
            VmDbiVariable v;
            v.name = child->GetAttribute("name");
            v.datatype = child->GetAttribute("datatype");
            v.displacement = child->GetAttribute("displacement");
            v.kind = child->GetAttribute("type");
            v.segment = static_cast<int>(child->GetAttributeLong("segment", -1));
            v.offset = child->GetAttributeInt64("offset", -1);
            v.bit = static_cast<int>(child->GetAttributeLong("bit", -1));
            v.constant = child->GetAttributeBool("constant", false);
            // Resolve builds an address from the offset and a type from the datatype, so an entry
            // without them is rejected at load. A missing offset reads as -1 and is caught by the
            // same test as a negative one.
            if (v.name.empty() || v.datatype.empty() || v.offset < 0) {
                error = "GLOBAL variable \"" + v.name + "\" lacks its name, datatype or offset";
                return false;
            }
            m_variables.push_back(std::move(v));
        }
    }
    if (CXmlNode* types = root.FindChild("DATATYPE")) {
        for (const auto& child : types->Children()) {
            if (child->GetName() != "TYPE") continue;
            VmDbiType type;
            type.name = child->GetAttribute("name");
            const std::string kind = child->GetAttribute("type");
            // Other kinds leave the field empty, and Resolve relies on that: an empty kind means
            // an alias to follow through datatype, a filled one means a type with members.
            if (kind == "STRUCT" || kind == "FUNCTION_BLOCK") type.kind = kind;
            type.datatype = child->GetAttribute("datatype");
            type.align = static_cast<int>(child->GetAttributeLong("align", 0));
            type.sizeBits = static_cast<int>(child->GetAttributeLong("size", 0));
            for (const auto& m : child->Children()) {
                if (m->GetName() != "MEMBER") continue;
                VmDbiMember member;
                member.name = m->GetAttribute("name");
                member.datatype = m->GetAttribute("datatype");
                member.displacement = m->GetAttribute("displacement");
                member.offset = m->GetAttributeInt64("offset", 0);
                member.bit = static_cast<int>(m->GetAttributeLong("bit", -1));
                member.memberClass = m->GetAttribute("class");
                type.members.push_back(std::move(member));
            }
            m_types.push_back(std::move(type));
        }
    }
    return true;
}

const VmDbiVariable* VmDebugInfo::FindVariable(std::string_view name) const {
    for (const VmDbiVariable& v : m_variables) {
        if (SameName(v.name, name)) return &v;
    }
    return nullptr;
}

const VmDbiType* VmDebugInfo::FindType(std::string_view name) const {
    for (const VmDbiType& t : m_types) {
        if (SameName(t.name, name)) return &t;
    }
    return nullptr;
}

// The range is half open: with pcBegin 10 and pcEnd 20, address 19 belongs to the POU and 20 to
// the next one. When ranges overlap, the first POU in file order wins.
const VmDbiPou* VmDebugInfo::PouAt(uint32_t codeAddress) const {
    for (const VmDbiPou& pou : m_pous) {
        if (pou.pcBegin >= 0 && codeAddress >= pou.pcBegin && codeAddress < pou.pcEnd) return &pou;
    }
    return nullptr;
}

// Keeps a running address, bit, datatype and displacement while it consumes the path. The location
// is written only after the last check, so on failure it holds its default values.
bool VmDebugInfo::Resolve(std::string_view path, VmLocation& location, std::string& error) const {
    location = VmLocation();
    size_t at = 0;
    // Takes the longest run of letters, digits and underscores, possibly none; an empty name then
    // fails in the lookup.
    auto identifier = [&]() {
        size_t start = at;
        while (at < path.size() && (std::isalnum(static_cast<unsigned char>(path[at])) || path[at] == '_')) ++at;
        return path.substr(start, at - start);
    };
    const std::string_view name = identifier();
    const VmDbiVariable* variable = FindVariable(name);
    if (!variable) {
        error = "no global variable " + std::string(name);
        return false;
    }
    uint32_t base = 0;
    if (!VirtualMachine::AreaBase(variable->segment, base)) {
        error = strprintf("variable %s lies in area %d, which has no fixed place", variable->name.c_str(),
                          variable->segment);
        return false;
    }
    // Added in 64 bits, so that a large offset stays visible to the address space check at the end
    // instead of being cut to 32 bits.
    uint64_t address = base + static_cast<uint64_t>(variable->offset);
    // A bit of -1 means none was given and counts as bit 0.
    int bit = variable->bit > 0 ? variable->bit : 0;
    std::string datatype = variable->datatype;
    std::string displacement = variable->displacement;
    ArrayShape shape;
    if (!ParseDatatype(datatype, shape, error)) return false;
    // Number of index brackets already applied to the current datatype; as long as it is below
    // shape.levels.size(), the path still stands on an array.
    size_t level = 0;

    // Follows aliases to what the base name finally stands for; an alias of an array keeps only its
    // element type's name (the variable's own datatype carries the ranges).
    auto baseType = [&](std::string typeName) {
        // The limit ends alias cycles such as A to B to A. The loop otherwise stops at a name not
        // in the type table, at a type with members, or at an alias without another target.
        for (int guard = 0; guard < 32; ++guard) {
            const VmDbiType* type = FindType(typeName);
            if (!type || !type->kind.empty() || type->datatype.empty() || SameName(type->datatype, typeName)) break;
            typeName = type->datatype.substr(0, type->datatype.find('['));
        }
        return typeName;
    };

    while (at < path.size()) {
        if (path[at] == '[') {
            ++at;
            if (level >= shape.levels.size()) {
                error = "too many index brackets in " + std::string(path);
                return false;
            }
            std::vector<std::vector<int64_t>> strides;
            // The displacement must have one stride bracket for each range bracket of the
            // datatype, since both are indexed by level below.
            if (!ParseDisplacement(displacement, strides) || strides.size() != shape.levels.size()) {
                error = "no usable displacement \"" + displacement + "\" for " + std::string(path);
                return false;
            }
            const auto& ranges = shape.levels[level];
            // Sums the distance from the array's first element. For ranges [0..9,1..3] with
            // strides [100,20], the index [1,2] gives (1-0)*100 + (2-1)*20 = 120.
            uint64_t delta = 0;
            for (size_t i = 0; i < ranges.size(); ++i) {
                int64_t index;
                while (at < path.size() && path[at] == ' ') ++at;
                if (!ParseInteger(path, at, index)) {
                    error = "unreadable index in " + std::string(path);
                    return false;
                }
                // Both bounds are allowed; an index outside them would give the address of some
                // other data.
                if (index < ranges[i].first || index > ranges[i].second) {
                    error = strprintf("index %lld outside %lld..%lld in %.*s", static_cast<long long>(index),
                                      static_cast<long long>(ranges[i].first), static_cast<long long>(ranges[i].second),
                                      static_cast<int>(path.size()), path.data());
                    return false;
                }
                // unsigned: figures of a damaged file wrap instead of overflowing
                delta += (static_cast<uint64_t>(index) - static_cast<uint64_t>(ranges[i].first)) *
                         static_cast<uint64_t>(strides[level][i]);
                // The number of indices must match the bracket's dimensions exactly: a comma is
                // demanded before the last one and the closing bracket after it. Spaces are
                // skipped only in front of an index.
                const char expected = i + 1 < ranges.size() ? ',' : ']';
                if (at >= path.size() || path[at] != expected) {
                    error = strprintf("expected '%c' in %.*s", expected, static_cast<int>(path.size()), path.data());
                    return false;
                }
                ++at;
            }
            ++level;
            // The alias is followed first, so that an array of a type standing for BOOL is also
            // counted in bits. From address 100, bit 0, a delta of 11 gives bit address 811, which
            // is byte 101, bit 3.
            if (SameName(baseType(shape.base), "BOOL")) {
                // BOOL arrays are packed: their strides count bits.
                const uint64_t bitAddress = address * 8 + static_cast<uint64_t>(bit) + delta;
                address = bitAddress / 8;
                bit = static_cast<int>(bitAddress % 8);
            } else {
                address += delta;
            }
        } else if (path[at] == '.') {
            ++at;
            const std::string_view memberName = identifier();
            // A member belongs to one element, so all brackets must have been applied before a dot
            // is accepted.
            if (level < shape.levels.size()) {
                error = "member " + std::string(memberName) + " of an array without its index in " + std::string(path);
                return false;
            }
            const VmDbiType* type = FindType(baseType(shape.base));
            if (!type || type->kind.empty()) {
                error = shape.base + " has no members (" + std::string(path) + ")";
                return false;
            }
            const VmDbiMember* member = nullptr;
            for (const VmDbiMember& m : type->members) {
                if (SameName(m.name, memberName)) member = &m;
            }
            if (!member) {
                error = type->name + " has no member " + std::string(memberName);
                return false;
            }
            // Member offsets count from the start of the enclosing structure, whose address the
            // walk has reached by now. The member's own bit replaces the previous one.
            address += static_cast<uint64_t>(member->offset);
            bit = member->bit > 0 ? member->bit : 0;
            datatype = member->datatype;
            displacement = member->displacement;
            if (!ParseDatatype(datatype, shape, error)) return false;
            // The member brings its own datatype and displacement, so bracket counting starts
            // again.
            level = 0;
        } else {
            error = "unreadable path " + std::string(path);
            return false;
        }
    }
    // Must come before the cast to 32 bits, which would otherwise turn an address that is too
    // large into a plausible one.
    if (address >= kAddressSpaceEnd) {
        error = "address of " + std::string(path) + " lies outside the address space";
        return false;
    }
    location.address = static_cast<uint32_t>(address);
    location.bit = bit;
    // Brackets are left over, so no single value is meant. The address is that of the array or the
    // part reached, the type stays null, and the type name is the full declared datatype with its
    // ranges.
    if (level < shape.levels.size()) {
        location.typeName = datatype;  // a whole array or a part of it
        return true;
    }
    location.typeName = baseType(shape.base);
    // Gives null when the name is no elementary type of the instruction table, for instance a
    // structure.
    location.type = VmTypeByName(location.typeName);
    return true;
}

}  // namespace vmsim

/*
 * Loads an XML debug information document and turns a variable name typed by the user into rows of
 * a watch list, with the segment, offset, bit and size that locate the value. AddVariable picks
 * one of two lookups by the document's format. The segment lookup follows members and indexes
 * through ResolveMembers and ResolveArray, adding up offsets, then writes the typed row and
 * inserts rows below it through ExpandArray and ExpandStruct, which call each other for nested
 * types. These methods share the row position, the record being filled, the row count and the
 * stack of open types, so AddVariable and ReexpandArray reset them at their start. A load has to
 * succeed before a variable can be resolved.
 */
#include "plc/DBI.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

IWatchRows::~IWatchRows() = default;

namespace {

constexpr int kShownElements = 5;  // rows an array shows until the user asks for others

// Used for the first part of a typed name in the segment format; member names and the names in the
// address format are compared exactly.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A decimal number with an optional sign at `pos`, clamped to int; false when no digit stands there.
bool ReadNumber(const std::string& s, size_t& pos, int& value) {
    size_t p = pos;
    bool negative = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) negative = s[p++] == '-';
    if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) return false;
    long long v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        // Digits past this bound are still consumed but no longer added, so a very long number
        // cannot overflow `v`. By then the value is far outside int and the clamp below settles
        // it: "99999999999999" gives INT_MAX with `pos` after the last digit.
        if (v < 1LL << 40) v = v * 10 + (s[p] - '0');
        ++p;
    }
    if (negative) v = -v;
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
    // Position and value are written on success alone, so a caller keeps its defaults when no
    // number is found.
    pos = p;
    return true;
}

// The first dimension of a datatype ("INT[0..9,1..3]", "INT[0..9][0..3]"): where its bracket opens
// (npos for none: an elementary or user type).
size_t FirstBracket(const std::string& datatype) {
    // The search starts at index 1, so a bracket counts as a dimension only when at least one
    // character of a type name stands before it.
    size_t at = datatype.find('[', 1);
    return at;
}

bool HasDimension(const std::string& datatype) { return FirstBracket(datatype) != std::string::npos; }

// None means the type has no bracket at all, NotRange that a bracket is there but does not start
// with "low..high". Index walking treats the first as the end of the dimensions and the second as
// an error.
enum class Dim { None, Range, NotRange };

// Reads the first dimension of a datatype.
Dim FirstRange(const std::string& datatype, int& low, int& high) {
    // "INT[0..9,1..3]" gives 0 and 9; the second dimension is reached by dropping the first and
    // calling again. `low` may already be overwritten when the result is NotRange, so the bounds
    // count only with Range.
    size_t at = FirstBracket(datatype);
    if (at == std::string::npos) return Dim::None;
    size_t p = at + 1;
    if (!ReadNumber(datatype, p, low)) return Dim::NotRange;
    if (datatype.compare(p, 2, "..") != 0) return Dim::NotRange;
    p += 2;
    if (!ReadNumber(datatype, p, high)) return Dim::NotRange;
    return Dim::Range;
}

// Removes the first entry of a bracket list that starts at `at`: "X[a,b]" -> "X[b]", "X[a][b]" -> "X[b]",
// "X[a]" -> "X".
std::string DropFirstEntry(const std::string& text, size_t at) {
    if (at == std::string::npos) return text;
    // In "INT[0..9,1..3]" the comma ends the first entry, which leaves "INT[1..3]". In
    // "INT[0..9][1..3]" the bracket ends it and the result is the same, so both spellings are
    // walked alike. Without an end mark everything from the bracket on is cut.
    size_t end = text.find_first_of(",]", at + 1);
    if (end == std::string::npos) return text.substr(0, at);
    if (text[end] == ',') return text.substr(0, at + 1) + text.substr(end + 1);
    return text.substr(0, at) + text.substr(end + 1);
}

// The dimensions of a datatype: every entry of its bracket lists.
int DimensionCount(const std::string& datatype) {
    // Counts the opening marks: "INT[0..9,1..3]" and "INT[0..9][0..3]" both give 2. The count
    // bounds how deep ExpandArray calls itself for one datatype, since it goes down one dimension
    // per call.
    size_t at = FirstBracket(datatype);
    if (at == std::string::npos) return 0;
    return int(std::count_if(datatype.begin() + long(at), datatype.end(), [](char c) { return c == '[' || c == ','; }));
}

// A type or name that a crafted file made larger than any row shows.
bool Oversized(const std::string& datatype, const std::string& name) {
    return datatype.size() > CDBI::kMaxRowTextBytes || name.size() > CDBI::kMaxRowTextBytes ||
           DimensionCount(datatype) > CDBI::kMaxDimensions;
}

constexpr const char* kOversizedText = "Error -20:array type or name too large";
constexpr int kOversized = -22;

std::string DropFirstDimension(const std::string& datatype) { return DropFirstEntry(datatype, FirstBracket(datatype)); }

// The element type: the datatype without its whole bracket part.
std::string ElementType(const std::string& datatype) {
    size_t at = FirstBracket(datatype);
    return at == std::string::npos ? datatype : datatype.substr(0, at);
}

// The stride list has one entry per dimension, outermost first: for "[10,2]" this returns 10, and
// DropFirstStride leaves "[2]" for the next dimension. With no readable entry the stride is 0 and
// stepping does not move the offset.
int FirstStride(const std::string& strides) {
    size_t p = strides.find('[');
    int value = 0;
    if (p == std::string::npos) return 0;
    ++p;
    if (!ReadNumber(strides, p, value)) return 0;
    return value;
}

std::string DropFirstStride(const std::string& strides) { return DropFirstEntry(strides, strides.find('[')); }

// The suffix of a header row for the shown range a..b of the declared range L..H.
std::string RangeSuffix(int a, int b, int low, int high) {
    // A fully shown range needs no suffix. For a declared 0..9, showing 2..2 gives ", [2]" and
    // showing 0..4 gives ", [0..4]".
    if (a == low && b == high) return std::string();
    if (a == b) return strprintf(", [%d]", a);
    return strprintf(", [%d..%d]", a, b);
}

int DefaultHigh(int low, int high) {
    // The last index shown by default: 0..99 shows up to 4, while 10..12 shows up to 12. The first
    // test keeps `low + 4` from overflowing when the lower bound is close to INT_MAX.
    return low > INT_MAX - (kShownElements - 1) ? high : std::min(high, low + kShownElements - 1);
}

// One index step: bit-packed arrays count their strides in bits.
void Step(long long step, uint32_t& offset, uint8_t& bit) {
    if (bit < 8) {
        // Bit position and step are added, then split into whole bytes and a rest of 0 to 7. From
        // bit 6 a step of 3 gives 9, so one byte on and bit 1. The division rounds down for
        // negative steps too: from bit 1 a step of -3 gives -2, so one byte back and bit 6.
        long long t = bit + step;
        long long bytes = t >= 0 ? t / 8 : -((-t + 7) / 8);
        bit = uint8_t(t - bytes * 8);
        offset += uint32_t(bytes);
    } else {
        // Without a bit position the stride counts bytes. A negative step wraps in the unsigned
        // addition and so moves the offset back.
        offset += uint32_t(step);
    }
}

uint8_t BitOf(const CXmlNode* node) {
    // 255 stands for "no bit position" and makes Step count in bytes; a missing attribute and a
    // value outside 0..255 both end up there.
    long bit = node->GetAttributeLong("bit", 255);
    return bit < 0 || bit > 255 ? 255 : uint8_t(bit);
}

}  // namespace

// The path is stored before reading because the document is loaded from it; Read clears it again
// when loading fails.
HRESULT CDBI::Load(const char* path) {
    m_filePath = path ? path : "";
    m_document.Clear();
    return Read(m_document.LoadWhole(m_filePath));
}

HRESULT CDBI::Browse(const char* title, const DbiChooser& chooser, const std::string& initialName) {
    DbiChooseRequest request;
    request.title = title ? title : "";
    request.defaultExtension = "teskdbi";
    request.filter = kBrowseFilter;
    // The dialog starts in the folder of the proposed name or, without one, in that of the file
    // loaded now.
    if (!initialName.empty()) {
        request.initialName = initialName;
        request.initialFolder = std::filesystem::path(initialName).parent_path().string();
    } else if (m_loaded && !m_filePath.empty()) {
        request.initialFolder = std::filesystem::path(m_filePath).parent_path().string();
    }
    const std::string chosen = chooser ? chooser(request) : std::string();
    // A cancelled dialog leaves the current document as it is and shows no message. Once a file is
    // chosen, Load clears the old document first, so a failed load ends with nothing loaded.
    if (chosen.empty()) return E_FAIL;
    if (Load(chosen.c_str()) != S_OK) {
        platform::messageBox("Debug information file not found or corrupted.", "Load DBI file",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CDBI::LoadText(std::string_view text) {
    m_filePath.clear();
    m_document.Clear();
    return Read(m_document.LoadXml(text));
}

HRESULT CDBI::Read(HRESULT loaded) {
    // Everything is reset before the result is looked at, so a failed load keeps nothing of the
    // previous document. `m_dataTypes` points into the document's tree and must not outlive the
    // tree that Load or LoadText has just cleared.
    m_addressFormat = false;
    m_programName.clear();
    // 0xFFFFFFFF marks an absent number. The -1 defaults below turn into the same value when cast
    // to 32 bits, and VersionText returns an empty text for it.
    m_signature = m_programVersion = m_fileTime = 0xFFFFFFFFu;
    m_loaded = false;
    m_dataTypes = nullptr;
    if (FAILED(loaded)) {
        m_document.Clear();
        m_filePath.clear();
        return E_FAIL;
    }
    const CXmlNode& root = m_document.GetRoot();
    if (const CXmlNode* program = root.FindChild("INFO\\PROGRAM")) {
        m_programName = program->GetAttribute("name");
        m_programVersion = uint32_t(program->GetAttributeInt64("version", -1));
        m_fileTime = uint32_t(program->GetAttributeInt64("filetime", -1));
    }
    if (const CXmlNode* sign = root.FindChild("INFO\\SIGN"))
        m_signature = uint32_t(sign->GetAttributeInt64("dbisign", -1));
    m_dataTypes = root.FindChild("DATATYPE");
    // The format of the whole document is judged by one global variable: without a "segment"
    // attribute there, AddVariable looks names up in the address format.
    if (const CXmlNode* variable = root.FindChild("GLOBAL\\VARIABLE"))
        m_addressFormat = variable->FindAttribute("segment") == nullptr;
    m_loaded = true;
    return S_OK;
}

std::string CDBI::VersionText() const {
    if (m_programVersion == 0xFFFFFFFFu) return std::string();
    return strprintf("%lu", static_cast<unsigned long>(m_programVersion));
}

// Size in bytes of an elementary type, matched by its exact upper-case name. 0 means anything
// else, such as an array, a structure or an unknown type; the segment lookup and the expanders use
// it to choose between a plain value and something to open.
int CDBI::TypeSize(const char* type) {
    static const struct {
        const char* name;
        int size;
    } kSizes[] = {
        {"INT", 2},   {"DINT", 4}, {"UINT", 2}, {"UDINT", 4}, {"DWORD", 4}, {"WORD", 2},  {"BYTE", 1},  {"SINT", 1},
        {"USINT", 1}, {"BOOL", 1}, {"REAL", 4}, {"LREAL", 8}, {"LINT", 8},  {"ULINT", 8}, {"LWORD", 8},
    };
    if (!type) return 0;
    for (const auto& entry : kSizes)
        if (std::strcmp(type, entry.name) == 0) return entry.size;
    return 0;
}

// Reports at the current row and hands `result` back, so that a lookup can end with a single
// return statement.
int CDBI::Error(const std::string& name, const char* text, int result) {
    if (m_watch) m_watch->SetRowError(m_row, name, text);
    return result;
}

// WriteRow and Insert both count towards the limit. The expanders ask before each inserted row,
// which keeps nested arrays from filling the list without end.
bool CDBI::RowBudget() { return m_rowsWritten < kMaxRows; }

// Overwrites a row and leaves `m_row` alone. A caller that expands below it has to advance `m_row`
// first, or the first inserted row would land at the header's own position.
void CDBI::WriteRow(int row, const std::string& name, const std::string& type, bool constant) {
    ++m_rowsWritten;
    m_watch->SetRow(row, name, type, constant, m_record, std::string());
}

// Inserts at the current position and moves on, so rows come out in the order in which the
// expanders walk the type. The row takes `m_record` as it stands, so the record must be set before
// the call.
void CDBI::Insert(const std::string& name, const std::string& type, bool constant, int level, bool expanded) {
    ++m_rowsWritten;
    m_watch->InsertRow(name, type, constant, m_record, m_row, level, expanded, 0);
    ++m_row;
}

const CXmlNode* CDBI::FindType(const std::string& name) const {
    if (!m_dataTypes) return nullptr;
    for (const auto& child : m_dataTypes->Children())
        if (child->IsElement() && child->GetName() == "TYPE" && child->GetAttribute("name") == name) return child.get();
    return nullptr;
}

int CDBI::AddVariable(const std::string& typed, int row, IWatchRows* watch) {
    if (typed.empty() || !watch) return -1;
    m_watch = watch;
    m_row = row;
    m_rowsWritten = 0;
    m_expanding.clear();
    std::string name;
    // Blanks and tabs are dropped first, so "a, [0..4]" is parsed as "a,[0..4]".
    for (char c : typed)
        if (c != ' ' && c != '\t') name += c;
    if (!m_loaded) return Error(name, "Error -1: missing teskbi/dbi file", -2);
    m_record = CVarRowData();
    if (!m_document.GetRoot().FindChild("GLOBAL"))
        return Error(name, "Error -2:variable not found,wrong teskbi/dbi file", -2);
    return m_addressFormat ? ResolveAddressFormat(name) : ResolveSegmentFormat(name);
}

// The whole typed name has to equal a variable's name here; member access and indexes are not
// parsed in this format.
int CDBI::ResolveAddressFormat(const std::string& name) {
    const CXmlNode* global = m_document.GetRoot().FindChild("GLOBAL");
    const CXmlNode* variable = nullptr;
    for (const auto& child : global->Children())
        if (child->IsElement() && child->GetName() == "VARIABLE" && child->GetAttribute("name") == name) {
            variable = child.get();
            break;
        }
    if (!variable) return Error(name, "Error -3:variable not found", -3);
    std::string datatype = variable->GetAttribute("datatype");
    if (datatype.empty()) return Error(name, "Error -4:missing datatype", -4);
    long long offsetAttribute = variable->GetAttributeInt64("offset", -1);
    uint32_t offset = 0;
    // An offset of -1 counts as missing and selects the address form below. With an offset, the
    // variable's type chooses the segment: 1 for VAR_GLOBAL, 2 for VAR_GLOBAL_RETAIN, 10 for other
    // values.
    if (offsetAttribute != -1) {
        const CXmlAttribute* type = variable->FindAttribute("type");
        if (!type) return Error(name, "Error -6:missing type", -32);
        m_record.segment = type->GetValue() == "VAR_GLOBAL" ? 1 : type->GetValue() == "VAR_GLOBAL_RETAIN" ? 2 : 10;
        offset = uint32_t(offsetAttribute);
    } else {
        long long address = variable->GetAttributeInt64("address", 0);
        if (address < 0 || address > 0xFFFF) return Error(name, "Error -5:wrong address value", -31);
        // Segment 0 carries a packed offset: the address in the low 16 bits and a size code in the
        // top byte. An INT at address 100 gives 0x03000064.
        uint32_t sizeCode = 4;
        if (datatype == "USINT" || datatype == "SINT" || datatype == "BYTE") sizeCode = 2;
        if (datatype == "UINT" || datatype == "INT" || datatype == "WORD") sizeCode = 3;
        if (datatype == "BOOL") sizeCode = 1;
        m_record.segment = 0;
        offset = uint32_t(address) | (sizeCode << 24);
        long bit = variable->GetAttributeLong("bit", 255);
        // For a single bit the size code is replaced by 1, the same code as for BOOL, and the bit
        // number goes into bits 16 to 20. Bit 5 at address 100 gives 0x01050064. The default of
        // 255 fails the range test and keeps the packed value.
        if (bit >= 0 && bit < 32) offset = (offset & 0xFFFF) | ((uint32_t(bit) | 0x100) << 16);
    }
    m_record.Set(1, 1, offset, uint32_t(TypeSize(datatype.c_str())), std::string(), BitOf(variable));
    WriteRow(m_row, name, datatype, variable->GetAttributeLong("constant", 0) != 0);
    return 0;
}

int CDBI::ResolveSegmentFormat(const std::string& name) {
    // The variable's name ends at the first member, index or range mark; what follows is read
    // while walking the types.
    size_t end = name.find_first_of(".[,");
    std::string first = name.substr(0, end);
    const CXmlNode* global = m_document.GetRoot().FindChild("GLOBAL");
    const CXmlNode* variable = nullptr;
    for (const auto& child : global->Children())
        if (child->IsElement() && child->GetName() == "VARIABLE" && EqualsNoCase(child->GetAttribute("name"), first)) {
            variable = child.get();
            break;
        }
    if (!variable) return Error(name, "Error -7:variable not found", -3);
    long segment = variable->GetAttributeLong("segment", 0xFFFF);
    m_record.segment = uint16_t(segment);
    bool constant = variable->GetAttributeLong("constant", 0) != 0;

    // Walks the members: `node` is the variable, then each member on the way.
    const CXmlNode* node = variable;
    uint32_t offset = 0;
    size_t pos = end == std::string::npos ? name.size() : end;
    for (int depth = 0;; ++depth) {
        // Member offsets are relative to the enclosing structure, so they add up along the path: a
        // variable at 100, a member at 8 and a member at 4 inside that give 112.
        offset += uint32_t(node->GetAttributeInt64("offset", 0));
        std::string datatype = node->GetAttribute("datatype");
        if (datatype.empty()) return Error(name, "Error -8:missing datatype", -4);
        uint8_t bit = BitOf(node);
        int size = TypeSize(datatype.c_str());
        // An elementary type ends the walk. The row shows the name up to this point, so text typed
        // after it is left out.
        if (size > 0) {
            m_record.Set(1, 1, offset, uint32_t(size), std::string(), bit);
            WriteRow(m_row, name.substr(0, pos), datatype, constant);
            return 0;
        }
        if (HasDimension(datatype)) return ResolveArray(name, pos, node, datatype, offset, bit, constant);
        char delimiter = pos < name.size() ? name[pos] : '\0';
        if (delimiter == '[') return Error(name, "Error -14:variable not found or syntax error", -6);
        if (delimiter == '\0') {
            // The name stops at a structure: its own row gets no size, and its members are
            // inserted below it from level 2 on.
            m_record.Set(1, 0, offset, 0, std::string(), 255);
            WriteRow(m_row, name, datatype, constant);
            ++m_row;
            return ExpandStruct(datatype, 2, constant, offset);
        }
        const CXmlNode* type = FindType(datatype);
        if (!type) return Error(name, "Error -15:missing struct definition", -20);
        size_t start = pos + 1;
        size_t next = name.find_first_of(".[", start);
        std::string member = name.substr(start, next == std::string::npos ? std::string::npos : next - start);
        const CXmlNode* found = nullptr;
        for (const auto& child : type->Children())
            if (child->IsElement() && child->GetName() == "MEMBER" && child->GetAttribute("name") == member) {
                found = child.get();
                break;
            }
        if (!found || depth > kMaxNesting) return Error(name, "Error -7:variable not found", -3);
        node = found;
        pos = next == std::string::npos ? name.size() : next;
    }
}

// Resolves one member and then ends at a value or structure, passes an array on to ResolveArray,
// or calls itself for the next member. `pos` is the position of the "." in the typed name and
// `offset` the address of the enclosing element.
int CDBI::ResolveMembers(const std::string& typedName, size_t pos, const std::string& typeName, uint32_t offset,
                         bool constant) {
    // Member access on an array element ('a[3].x'): like a structure reached by a "." delimiter.
    const CXmlNode* type = FindType(typeName);
    if (!type) return Error(typedName, "Error -7:variable not found", -3);
    size_t start = pos + 1;
    size_t next = typedName.find_first_of(".[", start);
    std::string member = typedName.substr(start, next == std::string::npos ? std::string::npos : next - start);
    const CXmlNode* found = nullptr;
    for (const auto& child : type->Children())
        if (child->IsElement() && child->GetName() == "MEMBER" && child->GetAttribute("name") == member) {
            found = child.get();
            break;
        }
    if (!found) return Error(typedName, "Error -7:variable not found", -3);
    // While a typed path is resolved, `m_expanding` serves as a depth counter across the calls
    // between this method and ResolveArray. Repeated types are allowed here, since a path has an
    // end.
    if (m_expanding.size() > size_t(kMaxNesting))
        return Error(typedName, "Error -18:recursive structure definition", -15);
    m_expanding.push_back(typeName);
    pos = next == std::string::npos ? typedName.size() : next;
    offset += uint32_t(found->GetAttributeInt64("offset", 0));
    std::string datatype = found->GetAttribute("datatype");
    if (datatype.empty()) return Error(typedName, "Error -8:missing datatype", -4);
    uint8_t bit = BitOf(found);
    int size = TypeSize(datatype.c_str());
    if (size > 0) {
        m_record.Set(1, 1, offset, uint32_t(size), std::string(), bit);
        WriteRow(m_row, typedName.substr(0, pos), datatype, constant);
        return 0;
    }
    if (HasDimension(datatype)) return ResolveArray(typedName, pos, found, datatype, offset, bit, constant);
    char delimiter = pos < typedName.size() ? typedName[pos] : '\0';
    if (delimiter == '[') return Error(typedName, "Error -14:variable not found or syntax error", -6);
    if (delimiter == '\0') {
        m_record.Set(1, 0, offset, 0, std::string(), 255);
        WriteRow(m_row, typedName, datatype, constant);
        ++m_row;
        // The types of the typed path have to go first: ExpandStruct takes the entries for
        // structures that are open now and would report a recursion for a type that the path
        // merely passed through.
        m_expanding.clear();
        return ExpandStruct(datatype, 2, constant, offset);
    }
    if (!FindType(datatype)) return Error(typedName, "Error -15:missing struct definition", -20);
    return ResolveMembers(typedName, pos, datatype, offset, constant);
}

int CDBI::ResolveArray(const std::string& typedName, size_t pos, const CXmlNode* node, std::string datatype,
                       uint32_t offset, uint8_t bit, bool constant) {
    std::string name = typedName;
    if (pos < name.size() && name[pos] == '.') return Error(name, "Error -9:variable not found", -5);
    if (Oversized(datatype, std::string())) return Error(name, kOversizedText, kOversized);
    std::string strides = node->GetAttribute("displacement");
    int low = 0, high = 0;
    if (FirstRange(datatype, low, high) != Dim::Range) return Error(name, "Error -10:wrong datatype", -7);
    bool indexSeen = false;
    // Each turn uses up one index, one dimension and one stride. For 'm[1,2]' with
    // "INT[0..3,0..4]" and strides "[10,2]", index 1 adds 10 and leaves "INT[0..4]" and "[2]";
    // index 2 adds 4. The offset has grown by 14 and the type left is INT.
    for (;;) {
        if (!HasDimension(datatype)) break;
        char c = pos < name.size() ? name[pos] : '\0';
        // The name ends before the dimensions do, so the rest is shown as an array, at first with
        // its leading elements.
        if (c == '\0') {
            return AddArrayRows(datatype, name, low, DefaultHigh(low, high), constant, offset, strides, bit);
        }
        bool shownRange = false;
        if (c == '[' || (c == ',' && indexSeen)) {
            size_t p = pos + 1;
            int index = 0;
            if (!ReadNumber(name, p, index)) return Error(name, "Error -11:syntax error,wrong index", -10);
            if (name.compare(p, 2, "..") == 0) {
                size_t q = p + 2;
                int last = 0;
                if (!ReadNumber(name, q, last)) return Error(name, "Error -11:syntax error,wrong index", -10);
                // 'a[2..3]' is the shown range 'a, [2..3]'; after an index ('m[1,2..3]') the earlier
                // index is closed first.
                bool closes = pos > 0 && std::isdigit(static_cast<unsigned char>(name[pos - 1]));
                name = name.substr(0, pos) + strprintf(closes ? "], [%d..%d]" : ", [%d..%d]", index, last);
                if (closes) ++pos;
                shownRange = true;
            } else {
                if (index < low || index > high) return Error(name, "Error -12:index out of range", -8);
                int stride = FirstStride(strides);
                strides = DropFirstStride(strides);
                // The index counts from the declared lower bound: with 1..10 and a stride of 4,
                // index 3 adds 8. Widening before the subtraction and the product keeps both from
                // overflowing int.
                Step((long long)stride * ((long long)index - low), offset, bit);
                datatype = DropFirstDimension(datatype);
                pos = p;
                // A "]" is skipped, but a "," stays in place, because the next turn needs it to
                // see that another index follows.
                if (pos < name.size() && name[pos] == ']') ++pos;
                indexSeen = true;
                Dim next = FirstRange(datatype, low, high);
                if (next == Dim::NotRange) return Error(name, "Error -10:wrong datatype", -7);
                continue;
            }
        } else if (c == ',') {
            shownRange = true;
        } else if (c == '.' && indexSeen) {
            // Dimensions without an index stay at their first element, as no step was taken for
            // them.
            return ResolveMembers(name, pos, ElementType(datatype), offset, constant);
        } else {
            return Error(name, "Error -11:syntax error,wrong index", -10);
        }
        if (shownRange) {
            // 'name, [a..b]', 'name, [a]' or 'name, []'.
            std::string base = name.substr(0, pos);
            size_t p = pos + 1;
            while (p < name.size() && name[p] == ' ') ++p;
            // These bounds stand when the brackets hold no number, as in 'a,[]'.
            int a = low, b = DefaultHigh(low, high);
            if (p < name.size() && name[p] == '[') {
                ++p;
                int x = 0;
                if (ReadNumber(name, p, x)) {
                    a = b = x;
                    if (name.compare(p, 2, "..") == 0) {
                        p += 2;
                        int y = 0;
                        if (ReadNumber(name, p, y)) b = y;
                    }
                    if (a > b) return Error(name, "Error -13:wrong index range", -21);
                    // The typed range is cut to the declared one: -5..20 on 0..9 shows 0..9.
                    a = std::max(a, low);
                    b = std::min(b, high);
                }
            }
            // The offset moves to the first shown element, and the header row keeps that address
            // too. With a stride of 4, a range that starts at 2 on 0..9 adds 8. ReexpandArray
            // relies on this when it steps from the old first index to a new one.
            Step((long long)FirstStride(strides) * ((long long)a - low), offset, bit);
            return AddArrayRows(datatype, base, a, b, constant, offset, strides, bit);
        }
    }
    // Every dimension indexed: the element itself.
    std::string element = datatype;
    char c = pos < name.size() ? name[pos] : '\0';
    if (c == '.') return ResolveMembers(name, pos, element, offset, constant);
    if (c == '[' || c == ',') return Error(name, "Error -14:variable not found or syntax error", -6);
    if (c != '\0') return Error(name, "Error -11:syntax error,wrong index", -10);
    int size = TypeSize(element.c_str());
    if (size > 0) {
        m_record.Set(1, 1, offset, uint32_t(size), strides, bit);
        WriteRow(m_row, name, element, constant);
        return 0;
    }
    m_record.Set(1, 0, offset, 0, strides, bit);
    WriteRow(m_row, name, element, constant);
    ++m_row;
    m_expanding.clear();
    return ExpandStruct(element, 2, constant, offset);
}

// Writes the header over the typed row and inserts the elements below it. `offset` and `bit` must
// already belong to index `low`, while `strides` still begins with the entry of the shown
// dimension. For "INT[0..99]" shown as 0..4 the header ends in ", [0..4]" and five rows follow.
int CDBI::AddArrayRows(const std::string& datatype, const std::string& typedName, int low, int high, bool constant,
                       uint32_t offset, const std::string& strides, uint8_t bit) {
    int declaredLow = 0, declaredHigh = 0;
    FirstRange(datatype, declaredLow, declaredHigh);
    m_record.Set(1, 0, offset, 0, strides, bit);
    WriteRow(m_row, typedName + RangeSuffix(low, high, declaredLow, declaredHigh), datatype, constant);
    ++m_row;
    m_expanding.clear();
    return ExpandArray(DropFirstDimension(datatype), low, high, 2, constant, offset, strides, bit);
}

// `elementType` has already lost the dimension being listed, but `strides` still starts with that
// dimension's entry. For "INT[0..3,0..4]" the call gets "INT[0..4]" and "[10,2]", steps by 10 and
// passes "[2]" on to the inner call.
int CDBI::ExpandArray(const std::string& elementType, int low, int high, int level, bool constant, uint32_t offset,
                      const std::string& strides, uint8_t bit) {
    int subLow = 0, subHigh = 0, size = 0;
    bool isArray = HasDimension(elementType);
    std::string subType, suffix;
    if (isArray) {
        if (FirstRange(elementType, subLow, subHigh) != Dim::Range) {
            if (m_watch) m_watch->SetRowError(m_row, elementType, "Error -16:wrong array definition");
            return -13;
        }
        // Inner dimensions open with their first few elements as well, and the suffix in the row
        // name tells which.
        int shownHigh = DefaultHigh(subLow, subHigh);
        suffix = RangeSuffix(subLow, shownHigh, subLow, subHigh);
        subHigh = shownHigh;
        subType = DropFirstDimension(elementType);
    } else {
        size = TypeSize(elementType.c_str());
    }
    int stride = FirstStride(strides);
    std::string rest = DropFirstStride(strides);
    // The counter is wider than int, so a range that ends at INT_MAX still terminates.
    for (long long i = low; i <= high; ++i) {
        if (!RowBudget()) {
            if (m_watch) m_watch->SetRowError(m_row, elementType, "Error -19:too many rows");
            return -17;
        }
        // Inserted rows pass 0 as the first argument, where the typed row and the header rows pass
        // 1. The second is 1 only for an element with an elementary size.
        m_record.Set(0, !isArray && size > 0 ? 1 : 0, offset, uint32_t(size), rest, bit);
        Insert(strprintf("[%lld]%s", i, suffix.c_str()), elementType, constant, level, isArray);
        int result = 0;
        if (isArray)
            result = ExpandArray(subType, subLow, subHigh, level + 1, constant, offset, rest, bit);
        else if (size == 0)
            result = ExpandStruct(elementType, level + 1, constant, offset);
        // A negative code from any depth ends the outer loops as well, so one unknown type or a
        // used-up row limit stops the whole expansion; rows inserted before stay.
        if (result < 0) return result;
        // Inner calls got their own copies of offset and bit, so just this dimension's stride
        // counts here.
        Step(stride, offset, bit);
    }
    return 0;
}

// Inserts one row per MEMBER of the type, with offsets relative to `base`, and opens arrays and
// nested structures one level deeper. `m_expanding` holds the structures open at this moment, so a
// type may occur several times side by side but not inside itself.
int CDBI::ExpandStruct(const std::string& typeName, int level, bool constant, uint32_t base) {
    const CXmlNode* type = FindType(typeName);
    if (!type) {
        if (m_watch) m_watch->SetRowError(m_row, typeName, "Error -17:structure not found");
        return -14;
    }
    // A crafted file may make a type contain itself, directly or through other types and arrays.
    for (const std::string& open : m_expanding)
        if (open == typeName) {
            if (m_watch) m_watch->SetRowError(m_row, typeName, "Error -18:recursive structure definition");
            return -15;
        }
    if (m_expanding.size() >= size_t(kMaxNesting)) {
        if (m_watch) m_watch->SetRowError(m_row, typeName, "Error -18:recursive structure definition");
        return -15;
    }
    m_expanding.push_back(typeName);
    // From here on errors leave the loop with a break instead of returning, so that the pop at the
    // end matches the push above.
    int result = 0;
    for (const auto& child : type->Children()) {
        if (!child->IsElement() || child->GetName() != "MEMBER") continue;
        if (!RowBudget()) {
            if (m_watch) m_watch->SetRowError(m_row, typeName, "Error -19:too many rows");
            result = -17;
            break;
        }
        const CXmlNode& member = *child;
        uint32_t offset = base + uint32_t(member.GetAttributeInt64("offset", 0));
        std::string datatype = member.GetAttribute("datatype");
        std::string name = member.GetAttribute("name");
        if (Oversized(datatype, name)) {
            if (m_watch) m_watch->SetRowError(m_row, typeName, kOversizedText);
            result = kOversized;
            break;
        }
        // An InOut member gets a single row marked " <>" with no size and is not opened, whatever
        // its datatype is.
        if (member.GetAttribute("class") == "InOut") {
            m_record.Set(0, 0, offset, 0, std::string(), 255);
            Insert(name, datatype + " <>", constant, level, false);
            continue;
        }
        if (HasDimension(datatype)) {
            int low = 0, high = 0;
            if (FirstRange(datatype, low, high) != Dim::Range) {
                result = -16;
                break;
            }
            int shownHigh = DefaultHigh(low, high);
            std::string strides = member.GetAttribute("displacement");
            uint8_t bit = BitOf(&member);
            // The array's header row comes first, then its elements. Both start from the same
            // offset, because the default range begins at the declared lower bound.
            m_record.Set(0, 0, offset, 0, strides, bit);
            Insert(name + RangeSuffix(low, shownHigh, low, high), datatype, constant, level, true);
            result =
                ExpandArray(DropFirstDimension(datatype), low, shownHigh, level + 1, constant, offset, strides, bit);
        } else {
            int size = TypeSize(datatype.c_str());
            m_record.Set(0, size > 0 ? 1 : 0, offset, uint32_t(size), std::string(), BitOf(&member));
            Insert(name, datatype, constant, level, false);
            // Size 0 without a bracket is taken as a structure name; an unknown name makes the
            // call return -14, which ends the expansion.
            if (size == 0) result = ExpandStruct(datatype, level + 1, constant, offset);
        }
        if (result < 0) break;
    }
    m_expanding.pop_back();
    return result;
}

// Splits a shown row name into its base and range: 'a, [2..3]' gives 'a' with 2 and 3, and 'a,
// [2]' gives 2 for both. Dropping the blanks first lets ",[" be found however the text was spaced.
// A range typed beyond the declared bounds is cut to them.
std::string CDBI::ParseNameRange(const std::string& text, const std::string& datatype, int* low, int* high) {
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\t') clean += c;
    int a = -1, b = INT_MAX;
    std::string base = clean;
    size_t at = clean.find(",[");
    if (at != std::string::npos) {
        base = clean.substr(0, at);
        size_t p = at + 2;
        int x = 0;
        if (ReadNumber(clean, p, x)) {
            a = b = x;
            if (clean.compare(p, 2, "..") == 0) {
                p += 2;
                int y = 0;
                if (ReadNumber(clean, p, y)) b = y;
            }
        }
    }
    int declaredLow = 0, declaredHigh = 0;
    if (FirstRange(datatype, declaredLow, declaredHigh) == Dim::Range) {
        a = std::max(a, declaredLow);
        b = std::min(b, declaredHigh);
    }
    if (low) *low = a;
    if (high) *high = b;
    return base;
}

// Shows another range of an array that already has a header row: rewrites that row and inserts the
// new elements below it. `header` is the record of that row, whose offset belongs to index
// `oldLow`, so a wrong `oldLow` would shift every address.
int CDBI::ReexpandArray(const std::string& name, const std::string& datatype, uint8_t constant, int newLow, int newHigh,
                        int row, uint8_t level, IWatchRows* watch, const CVarRowData* header, int oldLow) {
    if (!watch) return -1;
    m_watch = watch;
    m_row = row;
    m_rowsWritten = 0;
    m_expanding.clear();
    m_record = CVarRowData(header);
    int low = 0, high = 0;
    if (FirstRange(datatype, low, high) != Dim::Range) return Error(name, "Error -10:wrong datatype", -7);
    if (Oversized(datatype, name)) return Error(name, kOversizedText, kOversized);
    std::string shown = name;
    if (newLow != low || newHigh != high)
        shown += newLow == newHigh ? strprintf(", [%d]", newLow) : strprintf(", [%d..%d]", newLow, newHigh);
    uint32_t offset = m_record.offset;
    uint8_t bit = m_record.bit;
    // Steps from the old first element to the new one, in either direction. With a stride of 4 and
    // the header at 100 for index 0, a new start at 5 gives 120; going back from 5 to 0 subtracts
    // 20.
    if (newLow != oldLow) Step((long long)FirstStride(m_record.strideText) * ((long long)newLow - oldLow), offset, bit);
    // The record must hold the new address before WriteRow, as it goes out with the header row and
    // is the starting point for the next change of range.
    m_record.offset = offset;
    m_record.bit = bit;
    WriteRow(row, shown, datatype, constant != 0);
    ++m_row;
    std::string strides = m_record.strideText;
    int result =
        ExpandArray(DropFirstDimension(datatype), newLow, newHigh, level + 1, constant != 0, offset, strides, bit);
    // The redraw also follows a failed expansion, since rows may have been inserted before it
    // stopped.
    watch->Redraw();
    return result;
}

/*
 * Builds the compiler's table of named types from a target description and derives the conversion
 * functions between them. Built-in types are keyed by their exact upper-case names and declared
 * types by lower-cased ones, so both live in one map without colliding. Read has to run before
 * Validate, which dereferences the BOOL and STRING entries without a null check, and before the
 * cast set is built from the table.
 */
#include "compiler/DataType.h"

#include "compiler/InitValue.h"
#include "compiler/Type.h"
#include "xml/XmlDocument.h"

const char* const kElementaryTypeNames[19] = {
    "SINT", "INT",   "DINT",  "LINT", "USINT", "UINT", "UDINT",         "ULINT",       "BOOL", "BYTE",
    "WORD", "DWORD", "LWORD", "REAL", "LREAL", "TIME", "DATE_AND_TIME", "TIME_OF_DAY", "DATE"};

namespace {
struct Builtin {
    int size;
    int align;
    int init;  // 0 int64, 1 int32, 2 bool, 3 real
    bool never;
};
// Rows run parallel to kElementaryTypeNames, so a new or moved type must change both arrays at the
// same index. The -1 sizes and alignments stay in force unless the target supplies its own.
const Builtin kBuiltins[19] = {
    {8, 4, 0, false},  {16, 4, 0, false}, {32, 4, 0, false}, {8, 4, 0, true},   {8, 4, 1, false},
    {16, 4, 1, false}, {32, 4, 1, false}, {8, 4, 1, true},   {1, 4, 2, false},  {8, 4, 1, false},
    {16, 4, 1, false}, {32, 4, 1, false}, {8, 4, 1, true},   {32, 4, 3, false}, {64, 4, 3, false},
    {-1, -1, 0, true}, {-1, -1, 0, true}, {-1, -1, 0, true}, {-1, -1, 0, true},
};

CInitValue* MakeInit(int kind) {
    switch (kind) {
    case 0: return new CInitValue(int64_t(0));
    case 1: return CInitValue::MakeInt32(0);
    case 2: return new CInitValue(false);
    default: return new CInitValue(0.0);
    }
}
}  // namespace

// The map alone decides what is deleted; m_order, m_string, m_error and m_pointer only alias its
// entries.
CDataType::~CDataType() {
    for (auto& [name, type] : m_types) delete type;
}

void CDataType::Read(const CXmlNode* target) {
    const CXmlNode* iec = target ? target->FindChild("IEC") : nullptr;
    std::string allowedText = iec ? iec->GetAttribute("AllowedDataTypes") : std::string();
    for (int i = 0; i < 19; ++i) {
        const Builtin& b = kBuiltins[i];
        auto* t = new CType(kElementaryTypeNames[i], MakeInit(b.init));
        t->sizeBits = b.size;
        t->align = b.align;
        // A plain substring search, as the shipped descriptions expect: "DINT" also allows INT.
        if (b.never || allowedText.find(kElementaryTypeNames[i]) == std::string::npos) t->allowed = false;
        m_types[t->name] = t;
        m_order.push_back(t);
    }
    if (const CXmlNode* format = target ? target->FindChild("COMPILER\\DATAFORMAT") : nullptr) {
        // Declared outside the loop so that an entry without a size or align takes over the value
        // of the entry before it: after size 16, align 2, an entry giving only size 32 ends up as
        // 32 and 2.
        long size = 0, align = 0;
        for (const auto& child : format->Children()) {
            if (child->GetName() != "DATATYPE") continue;
            size = child->GetAttributeLong("size", size);
            align = child->GetAttributeLong("align", align);
            // STRING and ERROR are not entered yet, so an entry can only alter the nineteen
            // elementary types; other names are skipped.
            if (CType* t = Find(child->GetAttribute("name"))) {
                t->sizeBits = int(size);
                t->align = int(align);
            }
        }
    }
    m_string = new CTypeString("STRING", new CInitString(0));
    // STRING keeps its allowed mark: clearing it would refuse every STRING declaration.
    m_string->convertible = false;
    // Must follow the loop above, so that a target's own UDINT alignment reaches STRING too.
    m_string->align = Find("UDINT")->align;
    m_types["STRING"] = m_string;
    m_order.push_back(m_string);
    m_error = new CType("ERROR", new CInitValue());
    m_error->convertible = false;
    m_types["ERROR"] = m_error;
    m_order.push_back(m_error);
    m_pointer = iec ? Find(iec->GetAttribute("PointerType")) : nullptr;
    if (m_pointer && m_pointer->derived) m_pointer = nullptr;
}

CType* CDataType::Find(const std::string& name) const {
    auto it = m_types.find(name);
    return it == m_types.end() ? nullptr : it->second;
}

// Misses the built-in types, since "INT" is looked up as "int"; use Find for those.
CType* CDataType::FindNoCase(const std::string& name) const { return Find(ToLower(name)); }

bool CDataType::Register(CType* type) {
    std::string key = ToLower(type->name);
    auto it = m_types.find(key);
    if (it != m_types.end() && it->second) return false;
    m_types[key] = type;
    m_order.push_back(type);
    return true;
}

// Without an initial value the type gets its own clone of the base's, so the two never share one.
// Returns null when the name is taken.
CType* CDataType::AddDerived(const std::string& name, CType* base, CInitValue* init) {
    if (!init && base && base->init) init = base->init->Clone();
    auto* t = new CType(name, init, base);
    if (!Register(t)) {
        delete t;
        return nullptr;
    }
    return t;
}

// Returns the first problem found. Types that are not allowed are skipped, so their missing sizes
// do no harm, but BOOL, STRING and the pointer type are checked regardless.
std::string CDataType::Validate() const {
    for (int i = 0; i < 19; ++i) {
        CType* t = Find(kElementaryTypeNames[i]);
        if (!t->allowed) continue;
        if (t->sizeBits <= 0) return std::string("type ") + t->name + " has no size";
        if (t->align < 1) return std::string("type ") + t->name + " has an alignment below 1";
    }
    CType* b = Find("BOOL");
    if (b->align < 1) return "type BOOL has an alignment below 1";
    if (m_string->align < 1) return "type UDINT has an alignment below 1 (STRING takes its alignment)";
    if (m_pointer && (m_pointer->sizeBits <= 0 || m_pointer->align < 1))
        return "pointer type " + m_pointer->name + " has no size or alignment";
    return std::string();
}

CCastFunctionSet::~CCastFunctionSet() {
    for (auto& [name, f] : m_map) delete f;
}

// Pairs each convertible built-in type with every other and with itself, giving names such as
// INT_TO_REAL and INT_TO_INT. The allowed mark plays no part here.
void CCastFunctionSet::Build(const CDataType& types) {
    for (auto& [sn, source] : types.Types()) {
        if (!source->convertible || source->derived) continue;
        for (auto& [tn, target] : types.Types()) {
            if (!target->convertible || target->derived) continue;
            std::string name = source->name + "_TO_" + target->name;
            auto it = m_map.find(name);
            // Only a repeated Build gets here; it invalidates pointers that Find returned earlier.
            if (it != m_map.end()) delete it->second;
            m_map[name] = new CCastFunction(target, source, name);
        }
    }
}

CCastFunction* CCastFunctionSet::Find(const std::string& name) const {
    auto it = m_map.find(name);
    return it == m_map.end() ? nullptr : it->second;
}

/*
 * Implements a tree of compile-time values: scalars in the base class, strings, and arrays and
 * structures that own the values below them. Clone copies a whole subtree, the destructors free
 * it, and the text functions render it recursively. AddEntry and SetMember take over the pointer
 * they are given, while GetElementAt and GetMember lend one that the container still owns.
 */
#include "compiler/InitValue.h"

#include "compiler/ErrorHandler.h"
#include "platform/StrPrintf.h"

// Changes ASCII letters only, whatever the locale, so the member keys built from it do not depend
// on the machine's settings.
std::string ToLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// A factory, since a uint32_t argument would be ambiguous between the bool, int64_t and double
// constructors. The caller owns the result.
CInitValue* CInitValue::MakeInt32(uint32_t value) {
    auto* v = new CInitValue();
    v->m_kind = kInt32;
    v->m_u32 = value;
    return v;
}

CInitValue* CInitValue::Clone() const { return new CInitValue(*this); }

bool CInitValue::IsZero() const {
    switch (m_kind) {
    case kInteger: return m_int == 0;
    case kInt32: return m_u32 == 0;
    case kReal: return m_real == 0.0;
    // Bool, string, array and structure values do not count as zero here, not even false.
    default: return false;
    }
}

int64_t CInitValue::GetInt64() const {
    if (m_kind == kInt32) return int64_t(m_u32);
    if (m_kind == kBool) return m_bool ? 1 : 0;
    if (m_kind == kReal) return 0;
    // Strings and structures get here too and give what they keep in m_int, the length and the
    // member count.
    return m_int;
}

std::string CInitValue::ToTextEx(bool all) const {
    switch (m_kind) {
    case kBool: return m_bool ? "1" : (all ? "0" : "");
    case kInteger: return (!all && m_int == 0) ? "" : strprintf("%lld", (long long)m_int);
    case kReal: return (!all && m_real == 0.0) ? "" : strprintf("%f", m_real);
    // Printed as signed: 0xFFFFFFFF gives -1 here but 4294967295 from GetInt64.
    case kInt32: return (!all && m_u32 == 0) ? "" : strprintf("%d", int32_t(m_u32));
    default: return "";
    }
}

CInitString::CInitString(int length, std::string text, bool hasText) : m_text(std::move(text)), m_hasText(hasText) {
    m_kind = kString;
    m_int = length;
}

CInitValue* CInitString::Clone() const { return new CInitString(*this); }
std::string CInitString::ToTextEx(bool) const { return m_text; }

CInitArray::~CInitArray() {
    for (CInitValue* v : m_entries) delete v;
}

CInitValue* CInitArray::Clone() const {
    auto* copy = new CInitArray();
    for (size_t i = 0; i < m_entries.size(); ++i)
        copy->AddEntry(m_entries[i] ? m_entries[i]->Clone() : nullptr, m_counts[i]);
    return copy;
}

std::string CInitArray::ToTextEx(bool all) const {
    std::string text = "[";
    // At most ten entries are written. The value 5 four times and then 7 once gives [4(5),7].
    for (size_t i = 0; i < m_entries.size() && i < 10; ++i) {
        if (i) text += ",";
        std::string entry = m_entries[i] ? m_entries[i]->ToTextEx(all) : std::string();
        if (m_counts[i] == 1)
            text += entry;
        else
            text += strprintf("%d", m_counts[i]) + "(" + entry + ")";
    }
    return text + "]";
}

void CInitArray::AddEntry(CInitValue* value, int count) {
    m_entries.push_back(value);
    m_counts.push_back(count);
}

CInitValue* CInitArray::GetElementAt(int64_t index) const {
    if (index < 0) return nullptr;
    int64_t start = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // start becomes the end of this run: with counts 3 and 2, index 3 passes the first run (3
        // < 3 fails) and lands in the second (3 < 5).
        start += m_counts[i] > 0 ? m_counts[i] : 0;
        if (index < start) return m_entries[i];
    }
    return nullptr;
}

CInitStruct::~CInitStruct() {
    for (auto& [name, value] : m_members) delete value;
}

CInitValue* CInitStruct::Clone() const {
    auto* copy = new CInitStruct(int(m_int));
    for (auto& [name, value] : m_members) copy->m_members[name] = value ? value->Clone() : nullptr;
    return copy;
}

std::string CInitStruct::ToText() const {
    std::string text = "(";
    bool first = true;
    for (auto& [name, value] : m_members) {
        if (!first) text += ",";
        first = false;
        text += name + ":=" + (value ? value->ToText() : std::string());
    }
    return text + ")";
}

std::string CInitStruct::ToTextEx(bool all) const {
    if (all) return ToText();
    std::string text;
    for (auto& [name, value] : m_members) text += name + " " + (value ? value->ToTextEx(false) : std::string()) + " ";
    return text;
}

void CInitStruct::SetMember(const std::string& name, CInitValue* value, const SourceLocation& where,
                            CErrorHandler& errors) {
    std::string key = ToLower(name);
    auto it = m_members.find(key);
    if (it != m_members.end()) {
        errors.WarnElementInitialized(where, name);
        // The old value is freed, so pointers fetched earlier with GetMember for this name become
        // invalid.
        delete it->second;
        it->second = value;
        return;
    }
    m_members[key] = value;
}

CInitValue* CInitStruct::GetMember(const std::string& name) const {
    auto it = m_members.find(ToLower(name));
    return it == m_members.end() ? nullptr : it->second;
}

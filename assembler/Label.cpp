/*
 * Keeps labels in the order they were added and resolves a name, or the difference of two names,
 * to an address. The vector owns the labels while the map holds views into their names and an
 * index into the vector, so both have to change together.
 */
#include "assembler/Label.h"

namespace {

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

namespace assembler {

void CLabelCollection::Add(CLabel* label) {
    m_labels.emplace_back(label);
    // The key views the label's own name, which lives as long as the label.
    m_firstByName.emplace(std::string_view(m_labels.back()->m_name), m_labels.size() - 1);
}

void CLabelCollection::RemoveAll() {
    // The keys view names owned by the labels, so the map is emptied before the labels are
    // destroyed.
    m_firstByName.clear();
    m_labels.clear();
}

int32_t CLabelCollection::Find(std::string_view name) const {
    if (!name.empty() && name.front() == '(') {
        std::string_view inner = name.substr(1);
        size_t minus = inner.find('-');
        if (minus == std::string_view::npos) return -1;
        std::string_view a = Trim(inner.substr(0, minus));
        std::string_view b = inner.substr(minus + 1);
        if (!b.empty()) b.remove_suffix(1);  // the closing parenthesis
        b = Trim(b);
        int32_t addressA = Find(a);
        if (addressA < 0) return addressA;
        int32_t addressB = Find(b);
        if (addressB < 0) return addressB;
        // With E at 4 and S at 1, "(E-S)" gives 3, but "(S-E)" gives -3, which reads as
        // unresolved.
        return addressA - addressB;
    }
    auto it = m_firstByName.find(name);
    return it == m_firstByName.end() ? -1 : m_labels[it->second]->m_address;
}

}  // namespace assembler

#pragma once
// The label table of a run: code labels of the assembly text and labels of the file-format template.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// In a namespace of its own: the compiler has a CLabel too, and tests link both.
namespace assembler {

class CLabel {
public:
    CLabel(std::string name, int32_t address) : m_address(address), m_name(std::move(name)) {}
    virtual ~CLabel() = default;

    int32_t m_address;
    std::string m_name;
};

class CLabelCollection {
public:
    CLabelCollection() = default;
    virtual ~CLabelCollection() = default;
    CLabelCollection(const CLabelCollection&) = delete;
    CLabelCollection& operator=(const CLabelCollection&) = delete;

    // Takes ownership. Several labels may share a name; lookups find the one added first.
    void Add(CLabel* label);
    void RemoveAll();
    // Address of a label, or a distance written "(A-B)"; negative when it cannot be resolved.
    int32_t Find(std::string_view name) const;

    int GetCount() const { return static_cast<int>(m_labels.size()); }
    CLabel* GetAt(int index) const { return m_labels[static_cast<size_t>(index)].get(); }

private:
    std::vector<std::unique_ptr<CLabel>> m_labels;
    // First label of each name, so lookups stay constant-time on large programs.
    std::unordered_map<std::string_view, size_t> m_firstByName;
};

}  // namespace assembler

using assembler::CLabel;
using assembler::CLabelCollection;

#pragma once
#include <string>
#include <unordered_map>
#include <vector>

class CVariable;
class CMemoryHandler;

// Variables in scope by lower-case name; owns them.
class CSymbolTable {
public:
    CSymbolTable() = default;
    CSymbolTable(const CSymbolTable&) = delete;
    CSymbolTable& operator=(const CSymbolTable&) = delete;
    virtual ~CSymbolTable() { RemoveAll(); }
    void SetMemoryHandler(CMemoryHandler* memory) { m_memory = memory; }
    // Enters the variable (replacing an entry of the same key) and hands it to the memory
    // handler for placement. The memory handler's lists must be emptied with the table.
    void Add(CVariable* variable);
    CVariable* Lookup(const std::string& name) const;
    CVariable* Find(const std::string& name) const { return Lookup(name); }
    void RemoveAll();
    size_t Count() const { return m_map.size(); }

private:
    std::unordered_map<std::string, CVariable*> m_map;
    std::vector<CVariable*> m_replaced;
    CMemoryHandler* m_memory = nullptr;
};

// Text of a string literal being scanned, with the position of its opening quote.
class StringLiteralBuffer {
public:
    StringLiteralBuffer(int line, int column) : m_line(line), m_column(column) {}
    void AppendChar(char c) { m_text += c; }
    void AppendText(const char* s, size_t n) { m_text.append(s, n); }
    const std::string& GetText() const { return m_text; }
    int GetLine() const { return m_line; }
    int GetColumn() const { return m_column; }

private:
    std::string m_text;
    int m_line;
    int m_column;
};

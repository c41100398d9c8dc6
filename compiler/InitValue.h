/*
 * Models values known at compile time as a class hierarchy, with one field per scalar kind in the
 * base and subclasses for strings, arrays and structures. Scalars are told apart by m_kind, but
 * arrays and structures leave it at kNone, so they must be recognised by the virtual IsArray and
 * IsStruct. Values are handled through CInitValue pointers, and Clone returns a new object that
 * the caller owns.
 */
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SourceLocation;
class CErrorHandler;

// Compile-time value of a variable, member, type default or folded constant.
class CInitValue {
public:
    enum Kind { kNone = 0, kBool = 1, kInteger = 2, kReal = 4, kInt32 = 8, kString = 16 };

    CInitValue() = default;
    explicit CInitValue(bool value) : m_kind(kBool), m_bool(value) {}
    // Pass an int64_t exactly: a plain int converts equally well to bool, int64_t and double, so
    // the call would be ambiguous and not compile.
    explicit CInitValue(int64_t value) : m_kind(kInteger), m_int(value) {}
    explicit CInitValue(double value) : m_kind(kReal), m_real(value) {}
    // Unsigned integer and bit-string values keep 32 bits.
    static CInitValue* MakeInt32(uint32_t value);
    // Virtual because the containers delete their entries through CInitValue pointers.
    virtual ~CInitValue() = default;

    virtual std::string ToText() const { return ToTextEx(true); }
    virtual CInitValue* Clone() const;
    // With all false a zero value gives an empty text.
    virtual std::string ToTextEx(bool all) const;

    int Kind() const { return m_kind; }
    bool IsBool() const { return m_kind == kBool; }
    bool IsInteger() const { return m_kind == kInteger; }
    bool IsReal() const { return m_kind == kReal; }
    bool IsInt32() const { return m_kind == kInt32; }
    virtual bool IsArray() const { return false; }
    virtual bool IsString() const { return false; }
    virtual bool IsStruct() const { return false; }
    bool IsZero() const;

    bool GetBool() const { return m_bool; }
    int64_t GetInt64() const;  // integer view: kind 2 as is, kind 8 zero-extended
    double GetDouble() const { return m_real; }
    // Reads m_u32, as GetUnsigned does. The int64_t constructor leaves that field at 0, so a
    // kInteger value gives 0 here.
    int32_t GetInt32() const { return int32_t(m_u32); }
    uint32_t GetUnsigned() const { return m_u32; }

protected:
    int m_kind = kNone;
    bool m_bool = false;
    // Also holds the length of a CInitString and the member count of a CInitStruct.
    int64_t m_int = 0;
    double m_real = 0.0;
    uint32_t m_u32 = 0;
};

class CInitString : public CInitValue {
public:
    explicit CInitString(int length, std::string text = std::string(), bool hasText = false);
    CInitValue* Clone() const override;
    std::string ToTextEx(bool all) const override;
    bool IsString() const override { return true; }
    int GetLength() const { return int(m_int); }
    const std::string& GetText() const { return m_text; }
    // Kept apart from the text, so an empty text that was given can be told from none at all.
    bool HasText() const { return m_hasText; }

private:
    std::string m_text;
    bool m_hasText;
};

// Run-length form: m_entries[i] stands for m_counts[i] consecutive elements, so the two vectors
// must stay equally long. Entry and Count take a run number, not an element index, and do not
// check it.
class CInitArray : public CInitValue {
public:
    CInitArray() = default;
    ~CInitArray() override;
    CInitValue* Clone() const override;
    std::string ToTextEx(bool all) const override;
    bool IsArray() const override { return true; }
    void AddEntry(CInitValue* value, int count);
    // The entry that covers the element, or null beyond the last entry.
    CInitValue* GetElementAt(int64_t index) const;
    size_t EntryCount() const { return m_entries.size(); }
    CInitValue* Entry(size_t i) const { return m_entries[i]; }
    int Count(size_t i) const { return m_counts[i]; }

private:
    std::vector<CInitValue*> m_entries;
    std::vector<int> m_counts;
};

class CInitStruct : public CInitValue {
public:
    explicit CInitStruct(int memberCount) { m_int = memberCount; }
    ~CInitStruct() override;
    CInitValue* Clone() const override;
    std::string ToText() const override;
    std::string ToTextEx(bool all) const override;
    bool IsStruct() const override { return true; }
    // Keeps the last of repeated names and warns about the earlier one.
    void SetMember(const std::string& name, CInitValue* value, const SourceLocation& where, CErrorHandler& errors);
    CInitValue* GetMember(const std::string& name) const;
    // Iterates in the sorted order of the keys, not in the order of declaration.
    const std::map<std::string, CInitValue*>& Members() const { return m_members; }

private:
    std::map<std::string, CInitValue*> m_members;  // keys in lower case
};

std::string ToLower(std::string text);

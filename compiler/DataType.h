#pragma once
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class CType;
class CTypeString;
class CXmlNode;

// The compiler's table of named types: the target's elementary types, STRING, ERROR and the
// types the sources declare. Owns every type.
class CDataType {
public:
    CDataType() = default;
    CDataType(const CDataType&) = delete;
    CDataType& operator=(const CDataType&) = delete;
    virtual ~CDataType();

    // Fills the table from the first TARGET of the target description (null target: nothing allowed).
    void Read(const CXmlNode* target);
    CType* Find(const std::string& name) const;  // exact case: built-in types
    CType* Lookup(const std::string& name) const { return Find(name); }
    CType* FindNoCase(const std::string& name) const;  // lower case: declared types
    // Enters the type under its lower-cased name unless the key is taken; false when not entered
    // (the caller then still owns the type).
    bool Register(CType* type);
    bool AddType(CType* type) { return Register(type); }
    // Owns init from here on (deleted with the type when the name is taken).
    CType* AddDerived(const std::string& name, CType* base, class CInitValue* init);
    CType* ErrorType() const { return m_error; }
    CTypeString* StringType() const { return m_string; }
    CType* PointerType() const { return m_pointer; }
    // Elementary types in creation order (the nineteen, then STRING and ERROR).
    const std::map<std::string, CType*>& Types() const { return m_types; }
    // Every entered type in the order it was entered.
    const std::vector<CType*>& Ordered() const { return m_order; }
    // Problems of a target that the placement cannot work with (empty when usable).
    std::string Validate() const;

private:
    CType* m_error = nullptr;
    CTypeString* m_string = nullptr;
    CType* m_pointer = nullptr;
    std::map<std::string, CType*> m_types;
    std::vector<CType*> m_order;
};

class CCastFunction {
public:
    CCastFunction(CType* targetType, CType* sourceType, std::string functionName)
        : target(targetType), source(sourceType), name(std::move(functionName)) {}
    virtual ~CCastFunction() = default;
    CType* target;
    CType* source;
    std::string name;
};

class CCastFunctionSet {
public:
    CCastFunctionSet() = default;
    CCastFunctionSet(const CCastFunctionSet&) = delete;
    CCastFunctionSet& operator=(const CCastFunctionSet&) = delete;
    virtual ~CCastFunctionSet();
    void Build(const CDataType& types);
    CCastFunction* Find(const std::string& name) const;
    size_t Count() const { return m_map.size(); }

private:
    std::unordered_map<std::string, CCastFunction*> m_map;
};

// The elementary type names in table order.
extern const char* const kElementaryTypeNames[19];

/*
 * Holds the attributes of a variable, with a subclass that adds array dimensions. Clone() is
 * virtual, so copying through a CVariable pointer keeps the dimensions, and GetInitText() likewise
 * picks the array form.
 */
#pragma once
#include <string>

#include "compiler/ArrayIndex.h"
#include "compiler/InitValue.h"

class CType;

class CVariable {
public:
    CVariable() = default;
    CVariable(const CVariable& other);
    // Memberwise assignment would leave two objects deleting the same init.
    CVariable& operator=(const CVariable&) = delete;
    // Virtual so that deleting an array through a CVariable pointer also frees dims.
    virtual ~CVariable();
    virtual std::string GetInitText() const;
    virtual CVariable* Clone() const { return new CVariable(*this); }
    bool IsArrayVariable() const;
    bool IsVariableArray() const { return IsArrayVariable(); }
    bool IsParameter() const { return input || output || inOut; }
    bool HasAddress() const { return hasAddress; }

    int size = -1;
    std::string address;  // the AT address after the percent sign
    bool hasAddress = false;
    CInitValue* init = nullptr;  // owned
    // Not deleted here; copies point to the same type, which must outlive them whenever
    // GetInitText() falls back on it.
    CType* type = nullptr;
    int offset = -1;
    int bit = -1;
    std::string name;
    bool constant = false;
    bool retain = false;
    bool local = true;
    bool output = false;
    bool input = false;
    bool inOut = false;
    bool referenced = false;
};

class CVariableArray : public CVariable {
public:
    CVariableArray() = default;
    CVariableArray(const CVariableArray& other);
    ~CVariableArray() override { delete dims; }
    std::string GetInitText() const override;
    CVariable* Clone() const override { return new CVariableArray(*this); }
    CArrayOfArrayIndex* dims = nullptr;  // owned
};

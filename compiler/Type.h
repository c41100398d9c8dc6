/*
 * Models data types as a class tree whose base carries a name, size, alignment, initial value and
 * optional alias link. A type is built first and its size, stride, alignment and members can be
 * filled in afterwards; -1 marks a number not yet set. Destructors free initial values, array
 * dimensions and structure members. Pointers from one type to another are not owned, so a type
 * must outlive the queries made through those that refer to it.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/ArrayIndex.h"
#include "compiler/InitValue.h"

class CFunctionBlock;

// A data type. Classification queries answer for the root type (aliases followed).
class CType {
public:
    CType(std::string name, CInitValue* init);
    CType(std::string name, CInitValue* init, CType* base);
    // Copying is off because the destructor deletes init, and two copies would free it twice.
    CType(const CType&) = delete;
    CType& operator=(const CType&) = delete;
    virtual ~CType();
    virtual std::string GetInitText() const;

    CType* GetRootType();
    const CType* GetRootType() const;
    CType* GetBaseType() { return GetRootType(); }
    bool IsBool() const;
    bool IsSigned() const;
    bool IsSignedInteger() const { return IsSigned(); }
    bool IsUnsigned() const;
    bool IsUnsignedInteger() const { return IsUnsigned(); }
    bool IsInteger() const { return IsSigned() || IsUnsigned(); }
    bool IsBitString() const;
    bool IsReal() const;
    bool IsNumeric() const { return IsSigned() || IsReal(); }
    bool IsString() const;
    bool IsAny() const;
    bool IsArray() const;
    bool IsArrayUser() const;
    bool IsStruct() const;
    bool IsStructFB() const;
    bool IsFunctionBlock() const { return IsStructFB(); }
    bool IsNotDerived() const { return !derived; }
    bool IsConvertible() const { return convertible; }
    // Sizes in 64 bits: an array of 2^28 bytes already has more bits than an int counts.
    void SetSizeBytes(int64_t bytes) { sizeBits = bytes * 8; }

    bool allowed = true;
    CInitValue* init = nullptr;  // owned
    std::string name;
    bool derived = false;
    bool convertible = true;
    // Next type in the alias chain, not owned; followed while derived is true.
    CType* base = nullptr;
    int64_t sizeBits = -1;
    int align = -1;

protected:
    const std::string& RootName() const { return GetRootType()->name; }
};

// Groups a list of types, which may hold further groups. The listed types are not deleted with it.
class CTypeAny : public CType {
public:
    explicit CTypeAny(std::string typeName) : CType(std::move(typeName), nullptr) {}
    CType* AddType(CType* t) {
        types.push_back(t);
        return t;
    }
    int CountLeafTypes() const;
    CType* GetLeafType(int index) const;
    std::vector<CType*> types;
};

class CTypeArray : public CType {
public:
    explicit CTypeArray(std::string typeName, CInitValue* initValue = nullptr)
        : CType(std::move(typeName), initValue) {}
    std::string GetInitText() const override;
    void SetAlignment(int a) { align = a; }
    void SetElementStride(int s) { stride = s; }
    int GetElementStride() const;
    // Size in bytes of the innermost element, following nested array element types.
    int GetElementSize() const;
    // Not owned; may itself be an array or an alias of one, which the stride and size queries walk
    // through.
    CType* element = nullptr;
    int stride = -1;
};

class CTypeArrayUser : public CTypeArray {
public:
    // The user type is a CTypeArray by inheritance, so IsArray answers true for it as well as
    // IsArrayUser.
    explicit CTypeArrayUser(std::string typeName, CInitValue* initValue = nullptr)
        : CTypeArray(std::move(typeName), initValue) {}
    ~CTypeArrayUser() override { delete dims; }
    CArrayOfArrayIndex* dims = nullptr;  // owned
    CTypeArray* anonymous = nullptr;     // the shared array type it stands for
};

// Adds no data; the class itself is what IsString tests, so a string type can have any name.
class CTypeString : public CType {
public:
    CTypeString(std::string typeName, CInitValue* initValue) : CType(std::move(typeName), initValue) {}
};

// One member of a structure type.
class CMember {
public:
    CMember() = default;
    CMember(const CMember& other);
    CMember& operator=(const CMember&) = delete;
    virtual ~CMember();
    // Virtual so that copying a structure through CMember pointers keeps the derived class.
    virtual CMember* Clone() const { return new CMember(*this); }
    CInitValue* init = nullptr;  // owned
    std::string name;
    int offset = -1;
    CArrayOfArrayIndex* dims = nullptr;  // owned
    CType* type = nullptr;
};

class CMemberFB : public CMember {
public:
    CMember* Clone() const override { return new CMemberFB(*this); }
    bool output = false;
    bool inOut = false;
    bool input = false;
    bool IsLocal() const { return !output && !inOut && !input; }
};

class CTypeStruct : public CType {
public:
    explicit CTypeStruct(std::string typeName) : CType(std::move(typeName), nullptr) {}
    ~CTypeStruct() override;
    std::string GetInitText() const override;
    void SetAlignment(int a) { align = a; }
    CMember* FindMember(const std::string& memberName, int* index = nullptr) const;
    // Takes ownership, so one member object must not be added to two structures. Duplicate names
    // are not checked; FindMember returns the first match.
    void AddMember(CMember* m) { members.push_back(m); }
    int GetBitOffset(const CMember* m) const;
    int GetMemberBit(const CMember* m) const { return GetBitOffset(m); }
    CTypeStruct* Clone() const;
    // Order matters, since GetBitOffset counts neighbouring BOOL members.
    std::vector<CMember*> members;  // owned
};

class CTypeStructFB : public CTypeStruct {
public:
    explicit CTypeStructFB(std::string typeName) : CTypeStruct(std::move(typeName)) {}
    // Null until set, and not deleted with the type.
    CFunctionBlock* block = nullptr;
};

#pragma once
#include <cstdint>
#include <vector>

#include "compiler/SourceLocation.h"

class CVariable;
class CType;
class CNode;
class CArrayOfArrayIndex;
class CErrorHandler;
class CXmlNode;

// The target's memory areas and the placement of variables and the layout of types in them.
class CMemoryHandler {
public:
    enum AreaCode { kRetain, kGlobal, kInput, kOutput, kMemory, kLocal, kAbsolute, kAreaCount };

    CMemoryHandler() = default;
    CMemoryHandler(const CMemoryHandler&) = delete;
    CMemoryHandler& operator=(const CMemoryHandler&) = delete;
    virtual ~CMemoryHandler() = default;

    void SetContext(CErrorHandler* errors, CType* boolType, CType* pointerType, const bool* constantOptimisation) {
        m_errors = errors;
        m_bool = boolType;
        m_pointer = pointerType;
        m_constOpt = constantOptimisation;
    }
    void Read(const CXmlNode* target);
    void AddVariable(CVariable* v);
    void ClearLocals() { m_locals.clear(); }
    bool PlaceDirectVariable(CVariable* v, const SourceLocation& where, bool checkAlignment);
    void PlaceVariables();
    void AllocateVariable(CVariable* v, int64_t& byte, int& bit);
    int64_t LayoutType(CType* type, const CArrayOfArrayIndex* shape, int depth);
    // Lays out the structure that a type is made of (the type itself, or the innermost element of an
    // array type) unless it has its layout already.
    void LayoutStructure(CType* type);
    int GetAlignment(CVariable* v);
    int64_t GetByteSize(CVariable* v);
    int64_t GetSelectionSize(const CNode* node);
    static int Gcd(int a, int b);
    static int Lcm(int a, int b);

    int inputSegment = 0, inputSize = 0, outputSegment = 0, outputSize = 0, memorySegment = 0, memorySize = 0;
    int globalSize = 0, retainSize = 0;
    // The frame memory that local variables live in; without a size in the target, what the 24-bit byte
    // offset of a BOOL address (bit << 24 | offset) reaches.
    static constexpr int64_t kDefaultLocalSize = (int64_t(1) << 24) - 1;
    int64_t localSize = kDefaultLocalSize;
    int codes[kAreaCount] = {-1, -1, -1, -1, -1, -1, -1};
    int64_t globalUsed = 0, retainUsed = 0, localUsed = 0;
    int globalBit = 0, retainBit = 0, localBit = 0;
    bool compatible = false;  // -b
    bool packed = false;      // -o1
    const std::vector<CVariable*>& Locals() const { return m_locals; }
    const std::vector<CVariable*>& Globals() const { return m_globals; }

private:
    struct Placement {
        int64_t offset;
        int bit;
        int64_t size;
    };
    Placement PlaceDefault(CType* t, int64_t& byte, int& bit);
    Placement PlaceCompatible(CType* t, const CArrayOfArrayIndex* shape, int64_t& byte, int& bit);
    int64_t LayoutAt(CType* type, const CArrayOfArrayIndex* shape, int depth, int64_t& byte, int& bit, int64_t* start);
    int64_t LayoutStruct(CType* type, int64_t& byte, int& bit, int64_t* start);
    int TypeAlignment(CType* t, const CArrayOfArrayIndex* shape, int depth);
    bool Unplaced(const CVariable* v) const;
    bool GetsStorage(const CVariable* v) const;
    void PlaceList(const std::vector<CVariable*>& list, bool retainPass, bool wantRetain, int64_t& byte, int& bit);
    int PointerBytes() const;
    int PointerAlign() const;

    CErrorHandler* m_errors = nullptr;
    CType* m_bool = nullptr;
    CType* m_pointer = nullptr;
    const bool* m_constOpt = nullptr;
    std::vector<CVariable*> m_locals;
    std::vector<CVariable*> m_globals;
    int m_layoutDepth = 0;
};

// Rounds the counter up to a multiple of the alignment; alignments below 1 leave it as it is.
int64_t AlignUp(int64_t counter, int alignment);

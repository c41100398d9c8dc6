/*
 * Answers questions about data types by following alias links to a root type and testing that
 * root's name or class. Elementary types are told apart by exact upper-case name, the others by
 * dynamic class. Arrays and structures add layout queries, which read the sizes, strides and
 * member order already stored in the objects. Copies duplicate the initial values but keep
 * pointing at the same types.
 */
#include "compiler/Type.h"

CType::CType(std::string n, CInitValue* i) : init(i), name(std::move(n)) {}

// Size and alignment are copied once here, so the base needs its layout set before an alias is
// made from it; later changes to the base do not reach the alias. A null base leaves a plain type.
CType::CType(std::string n, CInitValue* i, CType* b) : init(i), name(std::move(n)) {
    if (b) {
        derived = true;
        base = b;
        sizeBits = b->sizeBits;
        align = b->align;
    }
}

CType::~CType() { delete init; }

std::string CType::GetInitText() const { return init ? init->ToText() : "NULL"; }

CType* CType::GetRootType() {
    CType* t = this;
    // Alias chains are built from declared types only, so they end; the bound guards a cycle.
    for (int guard = 0; t->derived && t->base && guard < 10000; ++guard) t = t->base;
    return t;
}
const CType* CType::GetRootType() const { return const_cast<CType*>(this)->GetRootType(); }

bool CType::IsBool() const { return RootName() == "BOOL"; }
bool CType::IsSigned() const {
    const std::string& n = RootName();
    return n == "SINT" || n == "INT" || n == "DINT" || n == "LINT";
}
bool CType::IsUnsigned() const {
    const std::string& n = RootName();
    return n == "USINT" || n == "UINT" || n == "UDINT" || n == "ULINT";
}
bool CType::IsBitString() const {
    const std::string& n = RootName();
    return n == "BYTE" || n == "WORD" || n == "DWORD" || n == "LWORD";
}
bool CType::IsReal() const {
    const std::string& n = RootName();
    return n == "REAL" || n == "LREAL";
}
bool CType::IsString() const { return dynamic_cast<const CTypeString*>(GetRootType()) != nullptr; }
bool CType::IsAny() const { return dynamic_cast<const CTypeAny*>(GetRootType()) != nullptr; }
bool CType::IsArray() const { return dynamic_cast<const CTypeArray*>(GetRootType()) != nullptr; }
bool CType::IsArrayUser() const { return dynamic_cast<const CTypeArrayUser*>(GetRootType()) != nullptr; }
bool CType::IsStruct() const { return dynamic_cast<const CTypeStruct*>(GetRootType()) != nullptr; }
bool CType::IsStructFB() const { return dynamic_cast<const CTypeStructFB*>(GetRootType()) != nullptr; }

int CTypeAny::CountLeafTypes() const {
    int n = 0;
    for (CType* t : types) {
        if (auto* any = dynamic_cast<CTypeAny*>(t))
            n += any->CountLeafTypes();
        else
            ++n;
    }
    return n;
}

// Numbers the leaves depth first. With types A, a nested CTypeAny holding B and C, then D, index 2
// passes A and becomes 1 inside the nested type, giving C; index 3 gives D and index 4 gives null.
CType* CTypeAny::GetLeafType(int index) const {
    for (CType* t : types) {
        if (auto* any = dynamic_cast<CTypeAny*>(t)) {
            int n = any->CountLeafTypes();
            if (index < n) return any->GetLeafType(index);
            index -= n;
        } else {
            if (index == 0) return t;
            --index;
        }
    }
    return nullptr;
}

std::string CTypeArray::GetInitText() const {
    return "[(${element})" + (element ? element->GetInitText() : std::string("NULL")) + "]";
}

// Descends to the innermost array, looking through aliases, and returns its stride, which is -1
// while unset.
int CTypeArray::GetElementStride() const {
    const CTypeArray* a = this;
    for (int guard = 0; guard < 1000; ++guard) {
        auto* inner = a->element ? dynamic_cast<const CTypeArray*>(a->element->GetRootType()) : nullptr;
        if (!inner) break;
        a = inner;
    }
    return a->stride;
}

int CTypeArray::GetElementSize() const {
    const CType* e = element;
    for (int guard = 0; e && guard < 1000; ++guard) {
        auto* inner = dynamic_cast<const CTypeArray*>(e->GetRootType());
        if (!inner) break;
        e = inner->element;
    }
    if (!e) return 0;
    // An unset size counts as 0, and the division drops a part byte, so an element under 8 bits
    // also gives 0.
    return e->sizeBits < 0 ? 0 : e->sizeBits / 8;
}

// The owned init and dims are duplicated so that each destructor frees its own; type stays shared.
CMember::CMember(const CMember& o) : name(o.name), offset(o.offset), type(o.type) {
    init = o.init ? o.init->Clone() : nullptr;
    dims = o.dims ? o.dims->Clone() : nullptr;
}

CMember::~CMember() {
    delete init;
    delete dims;
}

CTypeStruct::~CTypeStruct() {
    for (CMember* m : members) delete m;
}

std::string CTypeStruct::GetInitText() const {
    std::string text = "(";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) text += ",";
        text += members[i]->name + ":=" + (members[i]->init ? members[i]->init->ToText() : std::string("NULL"));
    }
    return text + ")";
}

// The match is case-sensitive, and a failed search leaves index untouched.
CMember* CTypeStruct::FindMember(const std::string& memberName, int* index) const {
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i]->name == memberName) {
            if (index) *index = int(i);
            return members[i];
        }
    return nullptr;
}

// Finds the position of a BOOL within its byte by counting the BOOL members directly before it.
// After an INT, the third BOOL in a row has two before it and gives 2; the ninth has eight and
// wraps to 0. Members of other types also give 0.
int CTypeStruct::GetBitOffset(const CMember* m) const {
    if (!m || !m->type || !m->type->IsBool() || m->type->IsArray()) return 0;
    if (auto* fb = dynamic_cast<const CMemberFB*>(m); fb && fb->inOut && IsStructFB()) return 0;
    int index = -1;
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i] == m) index = int(i);
    if (index <= 0) return 0;
    int count = 0;
    for (int i = index - 1; i >= 0; --i) {
        CType* t = members[i]->type;
        if (!t || !t->IsBool() || t->IsArray()) break;
        ++count;
    }
    return count % 8;
}

CTypeStruct* CTypeStruct::Clone() const {
    auto* copy = new CTypeStruct(name);
    copy->init = init ? init->Clone() : nullptr;
    copy->allowed = allowed;
    copy->convertible = convertible;
    copy->derived = derived;
    copy->base = base;
    copy->sizeBits = sizeBits;
    copy->align = align;
    // Member Clone is virtual, so a CMemberFB keeps its direction flags in the copy.
    for (CMember* m : members) copy->members.push_back(m->Clone());
    return copy;
}

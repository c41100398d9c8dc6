/*
 * Computes sizes, alignments and offsets of types and places variables in the input, output,
 * memory, retain, global and local areas. Read takes the area sizes from the target description,
 * AddVariable queues variables, PlaceVariables lays them out in that order, and
 * PlaceDirectVariable handles a variable with a fixed address. Layout moves a cursor made of a
 * byte and a bit through an area. LayoutAt and LayoutStruct recurse through nested types and store
 * results in the type objects, where later calls find them.
 */
#include "compiler/MemoryHandler.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "compiler/ErrorHandler.h"
#include "compiler/Node.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"
#include "xml/XmlDocument.h"

namespace {
constexpr int64_t kLayoutLimit = int64_t(1) << 40;  // keeps sizes of absurd arrays from overflowing

int64_t Clamp(int64_t v) { return v > kLayoutLimit ? kLayoutLimit : (v < -kLayoutLimit ? -kLayoutLimit : v); }
// Saturates instead of wrapping, because offsets and sizes are computed in 64 bits but stored as
// int.
int ToInt(int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : int(v)); }

CType* Root(CType* t) { return t ? t->GetRootType() : nullptr; }
// A named array type stands for its shared anonymous array type.
CType* ArrayOf(CType* t) {
    t = Root(t);
    if (auto* user = dynamic_cast<CTypeArrayUser*>(t); user && user->anonymous) return user->anonymous;
    return t;
}
}  // namespace

// An alignment below 1 leaves the counter as it is. The remainder of a negative counter is
// negative in C++, so it is shifted into range first: -3 with alignment 4 gives r = -3, then 1,
// and the result 0.
int64_t AlignUp(int64_t counter, int alignment) {
    if (alignment < 1) return counter;
    int64_t r = counter % alignment;
    if (r < 0) r += alignment;
    return r ? counter + (alignment - r) : counter;
}

int CMemoryHandler::Gcd(int a, int b) {
    if (a < 1 || b < 1) return a > b ? a : b;
    while (b) {
        int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Combines alignments. A value below 1 counts as unknown and loses to the other, so Lcm(0, 4) is
// 4. Dividing first keeps the product small, as in 4 / 2 * 6 = 12, and the result is capped at
// 2^20.
int CMemoryHandler::Lcm(int a, int b) {
    if (a < 1 || b < 1) return a > b ? a : b;
    int64_t l = int64_t(a) / Gcd(a, b) * b;
    return l > (1 << 20) ? (1 << 20) : int(l);
}

// Without a VM element the current settings stay. The order of the areas in the document matters,
// since a missing segment or size falls back on a size read before.
void CMemoryHandler::Read(const CXmlNode* target) {
    const CXmlNode* vm = target ? target->FindChild("VM") : nullptr;
    if (!vm) return;
    long lastSize = 0;
    for (const auto& area : vm->Children()) {
        if (area->GetName() != "AREA") continue;
        std::string name = area->GetAttribute("name");
        int code = int(area->GetAttributeLong("code", -1));
        auto readSegmentSize = [&](int& segment, int& size) {
            // After an INPUT of size 128, an OUTPUT with neither attribute gets segment 128 and
            // then, from that segment, size 128.
            long seg = area->GetAttributeLong("segment", lastSize);
            long sz = area->GetAttributeLong("size", seg);
            lastSize = sz;
            segment = int(seg);
            size = int(sz);
        };
        if (name == "INPUT") {
            readSegmentSize(inputSegment, inputSize);
            codes[kInput] = code;
        } else if (name == "OUTPUT") {
            readSegmentSize(outputSegment, outputSize);
            codes[kOutput] = code;
        } else if (name == "MEMORY") {
            readSegmentSize(memorySegment, memorySize);
            codes[kMemory] = code;
        } else if (name == "GLOBAL" || name == "RETAIN") {
            long sz = area->GetAttributeLong("size", lastSize);
            lastSize = sz;
            (name == "GLOBAL" ? globalSize : retainSize) = int(sz);
            codes[name == "GLOBAL" ? kGlobal : kRetain] = code;
        } else if (name == "LOCAL") {
            codes[kLocal] = code;
            const long size = area->GetAttributeLong("size", 0);
            // lastSize is left alone, so LOCAL does not affect the defaults of the areas after it.
            if (size > 0) localSize = size;
        } else if (name == "ABSOLUTE") {
            codes[kAbsolute] = code;
        }
    }
}

// The order of calls becomes the order of placement. Only the pointer is stored, so the variable
// must stay alive until it has been placed.
void CMemoryHandler::AddVariable(CVariable* v) { (v->local ? m_locals : m_globals).push_back(v); }

int CMemoryHandler::PointerBytes() const { return m_pointer && m_pointer->sizeBits > 0 ? m_pointer->sizeBits / 8 : 4; }
int CMemoryHandler::PointerAlign() const { return m_pointer && m_pointer->align > 0 ? m_pointer->align : 4; }

// Places one scalar at the cursor. A bit of 0 means that no byte is open, otherwise it is the next
// free bit. Three BOOLs from byte 5 with alignment 1 get 5.0, 5.1 and 5.2 and leave bit at 3; the
// eighth resets bit and moves to byte 6. Bits report size 0, which still counts as placed because
// Unplaced looks for a negative size.
CMemoryHandler::Placement CMemoryHandler::PlaceDefault(CType* t, int64_t& byte, int& bit) {
    int64_t bits = t ? t->sizeBits : 0;
    int align = t ? t->align : 1;
    if (bits == 1) {
        if (bit == 0) {
            byte = AlignUp(byte, align);
            bit = 1;
            return {byte, 0, 0};
        }
        Placement p{byte, bit, 0};
        if (++bit == 8) {
            bit = 0;
            ++byte;
        }
        return p;
    }
    // A partly filled byte is given up before anything wider, so the two never overlap.
    if (bit != 0) {
        bit = 0;
        ++byte;
    }
    byte = AlignUp(byte, align);
    int64_t bytes = bits > 0 ? (bits + 7) / 8 : 0;
    Placement p{byte, 0, bytes};
    byte += bytes;
    return p;
}

// Places whole bytes only, so a BOOL takes one (1 / 8 + 1), and represents an array or structure
// by a pointer.
CMemoryHandler::Placement CMemoryHandler::PlaceCompatible(CType* t, const CArrayOfArrayIndex* shape, int64_t& byte,
                                                          int& bit) {
    CType* root = Root(t);
    if (root && (root->IsArray() || root->IsStruct())) {
        int64_t b = 0;
        int bi = 0;
        // Runs at a scratch cursor for its side effect: the type still gets its layout although
        // only a pointer is placed.
        LayoutAt(root, shape, 0, b, bi, nullptr);
        root = m_pointer;
    }
    int64_t bits = root ? root->sizeBits : 32;
    int align = root ? root->align : 1;
    if (bits <= 0) bits = 0;
    if (bit != 0 && bits % 8 == 0) {
        bit = 0;
        ++byte;
    }
    byte = AlignUp(byte, align);
    int64_t bytes = bits % 8 ? bits / 8 + 1 : bits / 8;
    Placement p{byte, 0, bytes};
    byte += bytes;
    bit = 0;
    return p;
}

int CMemoryHandler::TypeAlignment(CType* t, const CArrayOfArrayIndex* shape, int depth) {
    t = ArrayOf(t);
    if (!t) return 1;
    if (t->align < 1 && (t->IsArray() || t->IsStruct())) {
        int64_t b = 0;
        int bi = 0;
        LayoutAt(t, shape, depth, b, bi, nullptr);
    }
    return t->align;
}

// Places the members in order, stores their offsets from the start and returns the size in bytes.
// A type that already has size and alignment is placed from those. The size has no padding at the
// end: a 4-byte and then a 1-byte member give 5.
int64_t CMemoryHandler::LayoutStruct(CType* type, int64_t& byte, int& bit, int64_t* startOut) {
    auto* s = dynamic_cast<CTypeStruct*>(type);
    if (bit != 0) {
        bit = 0;
        ++byte;
    }
    if (s->sizeBits >= 0 && s->align >= 1) {
        byte = AlignUp(byte, s->align);
        if (startOut) *startOut = byte;
        byte += s->sizeBits / 8;
        return s->sizeBits / 8;
    }
    if (m_layoutDepth > 64) return 0;  // a structure that contains itself through its members
    ++m_layoutDepth;
    bool fb = s->IsStructFB();
    int align = 1;
    // The common alignment must be known before any member is placed, since offsets count from the
    // aligned start. An in-out member of a function block is stored as a pointer, so the pointer's
    // alignment counts instead of its type's.
    for (CMember* m : s->members) {
        auto* mfb = dynamic_cast<CMemberFB*>(m);
        if (fb && mfb && mfb->inOut)
            align = Lcm(align, PointerAlign());
        else
            align = Lcm(align, TypeAlignment(m->type, m->dims, 0));
    }
    byte = AlignUp(byte, align);
    int64_t start = byte;
    if (startOut) *startOut = start;
    for (CMember* m : s->members) {
        auto* mfb = dynamic_cast<CMemberFB*>(m);
        int64_t memberSize;
        if (fb && mfb && mfb->inOut) {
            if (bit != 0) {
                bit = 0;
                ++byte;
            }
            byte = AlignUp(byte, PointerAlign());
            byte += PointerBytes();
            memberSize = PointerBytes();
        } else if (Root(m->type) && Root(m->type)->IsString() && !m->dims) {
            // A string member holds its declared number of characters, as a string variable does.
            CType* st = Root(m->type);
            int64_t length = m->init && m->init->IsString() ? static_cast<CInitString*>(m->init)->GetLength() : 0;
            if (length < 0) length = 0;
            if (bit != 0) {
                bit = 0;
                ++byte;
            }
            byte = AlignUp(byte, st->align);
            memberSize = Clamp(SaturatingMul(length, st->align > 0 ? st->align : 1));
            byte += memberSize;
        } else {
            int64_t before = byte;
            memberSize = LayoutAt(m->type, m->dims, 0, byte, bit, nullptr);
            CType* mt = Root(m->type);
            // The eighth BOOL of a byte moves the cursor past it, so 1 is taken off below to get
            // back to the byte that holds it. While the cursor stays put, nothing is taken off.
            if (mt && mt->IsBool() && !mt->IsArray()) memberSize = byte != before ? 1 : 0;
        }
        // Worked back from the member's end, since an alignment gap comes before it: a 4-byte
        // member with alignment 4 after one BOOL ends at 8 and gets offset 8 - 4 = 4.
        int64_t off = byte - start - memberSize;
        m->offset = ToInt(off < 0 ? 0 : off);
    }
    if (bit != 0) {
        bit = 0;
        ++byte;
    }
    --m_layoutDepth;
    // Stored only after the last member, because a valid size and alignment switch on the shortcut
    // at the top.
    s->SetSizeBytes(byte - start);
    s->SetAlignment(align);
    return byte - start;
}

// Returns the size of the type and moves the cursor past it. shape holds the index ranges and
// depth picks the one for this nesting level. startOut receives the aligned start, which may lie
// beyond the byte passed in.
int64_t CMemoryHandler::LayoutAt(CType* type, const CArrayOfArrayIndex* shape, int depth, int64_t& byte, int& bit,
                                 int64_t* startOut) {
    CType* t = ArrayOf(type);
    if (!t) return 0;
    if (t->IsStruct()) return LayoutStruct(t, byte, bit, startOut);
    auto* a = dynamic_cast<CTypeArray*>(t);
    if (!a) {
        Placement p = PlaceDefault(t, byte, bit);
        if (startOut) *startOut = p.offset;
        return p.size;
    }
    if (depth > 64) return 0;  // nesting deeper than any declaration can give
    if (bit != 0) {
        bit = 0;
        ++byte;
    }
    CType* element = a->element ? ArrayOf(a->element) : nullptr;
    bool elementIsArray = element && element->IsArray();
    bool boolElements = element && !elementIsArray && !element->IsStruct() && element->sizeBits == 1;
    // Two consecutive elements give the start and the stride.
    int64_t first = byte, second = byte;
    // Structures of 5 bytes aligned to 4 start at 0 and 8: the stride is 8, the element size 5,
    // and three elements take 2 * 8 + 5 = 21 bytes. Two BOOLs share a byte, so their stride is 0
    // and their size is worked out separately below.
    LayoutAt(element, shape, depth + 1, byte, bit, &first);
    int64_t elementSize = LayoutAt(element, shape, depth + 1, byte, bit, &second);
    int64_t stride = second - first;
    if (!elementIsArray) a->SetElementStride(ToInt(stride));
    // Must follow the element layout, which is what gives a structure its alignment. The array
    // takes over the alignment of its innermost element that is no array.
    if (a->align < 1) {
        CType* inner = element;
        for (int guard = 0; inner && inner->IsArray() && guard < 64; ++guard) {
            auto* ia = dynamic_cast<CTypeArray*>(inner);
            inner = ia && ia->element ? ArrayOf(ia->element) : nullptr;
        }
        a->SetAlignment(inner && inner->align > 0 ? inner->align : 1);
    }
    const CArrayIndex* level = shape ? shape->Level(depth) : nullptr;
    int64_t count = level ? level->GetElementCount() : 11;  // an array reached without shape counts 0..10
    if (count < 1) count = 1;
    int64_t size;
    if (boolElements) {
        // Ten BOOLs need (10 + 7) / 8 = 2 bytes. With a BOOL alignment of 4 these lie 4 apart,
        // giving 1 * 4 + 1 = 5.
        int64_t bytes = (count + 7) / 8;
        size = Clamp(SaturatingMul(bytes - 1, m_bool && m_bool->align > 0 ? m_bool->align : 1) + 1);
    } else {
        size = Clamp(SaturatingMul(count - 1, stride) + elementSize);
    }
    bit = 0;
    // Moves the cursor from behind the two trial elements to the true end, which for a single
    // element lies further back.
    byte = first + size;
    if (startOut) *startOut = first;
    if (depth == 0 && !elementIsArray) a->SetSizeBytes(size);
    return size;
}

int64_t CMemoryHandler::LayoutType(CType* type, const CArrayOfArrayIndex* shape, int depth) {
    int64_t byte = 0;
    int bit = 0;
    return LayoutAt(type, shape, depth, byte, bit, nullptr);
}

// Steps down through array levels to the structure beneath. The index ranges do not matter here,
// so no shape is passed.
void CMemoryHandler::LayoutStructure(CType* type) {
    CType* t = ArrayOf(type);
    for (int guard = 0; t && t->IsArray() && guard < 1000; ++guard) {
        auto* a = dynamic_cast<CTypeArray*>(t);
        t = a ? ArrayOf(a->element) : nullptr;
    }
    if (t && t->IsStruct() && (t->sizeBits < 0 || t->align < 1)) LayoutType(t, nullptr, 0);
}

int CMemoryHandler::GetAlignment(CVariable* v) {
    const CArrayOfArrayIndex* dims = v->IsArrayVariable() ? static_cast<CVariableArray*>(v)->dims : nullptr;
    return TypeAlignment(v->type, dims, 0);
}

// Computes the size without moving any variable. A BOOL gives 1 / 8 = 0, and a string without a
// string initializer also gives 0 because its length is read from there.
int64_t CMemoryHandler::GetByteSize(CVariable* v) {
    CType* t = Root(v->type);
    if (!t) return 0;
    if (t->IsArray() || t->IsStruct()) {
        const CArrayOfArrayIndex* dims = v->IsArrayVariable() ? static_cast<CVariableArray*>(v)->dims : nullptr;
        return LayoutType(t, dims, 0);
    }
    if (t->IsString()) {
        // As placed: the declared number of characters, each at the type's alignment.
        int64_t length = v->init && v->init->IsString() ? static_cast<CInitString*>(v->init)->GetLength() : 0;
        return Clamp(SaturatingMul(length < 0 ? 0 : length, t->align > 0 ? t->align : 1));
    }
    return t->sizeBits > 0 ? t->sizeBits / 8 : 0;
}

// Walks the selectors from children[1] on to find the shape and level that apply to node->type. An
// index list goes one level deeper, while a member starts again at depth 0 with its own dims. For
// a 3 by 4 array of 2-byte values, one index list leaves the inner level with 4 * 2 = 8 bytes.
int64_t CMemoryHandler::GetSelectionSize(const CNode* node) {
    if (!node || !node->variable) return 0;
    CVariable* v = node->variable;
    const CArrayOfArrayIndex* dims = v->IsArrayVariable() ? static_cast<CVariableArray*>(v)->dims : nullptr;
    // A member selected on the way brings its own shape: what follows is measured in the member.
    CType* type = v->type;
    bool member = false;
    int depth = 0;
    for (size_t i = 1; i < node->children.size(); ++i) {
        const CNode* selector = node->children[i];
        if (!selector) continue;
        if (selector->kind == quillet::EXP_LIST) {
            auto* a = dynamic_cast<CTypeArray*>(ArrayOf(type));
            type = a ? a->element : nullptr;
            ++depth;
        } else if (selector->kind == quillet::NEW_ID) {
            auto* s = dynamic_cast<CTypeStruct*>(Root(type));
            CMember* m = s ? s->FindMember(selector->name) : nullptr;
            if (!m) return GetByteSize(v);
            type = m->type;
            dims = m->dims;
            depth = 0;
            member = true;
        }
    }
    if (!member && node->kind != quillet::ARRAY_ELEMENT) return GetByteSize(v);
    return LayoutType(node->type, dims, depth);
}

// Placement sets a size of 0 or more, so a later pass leaves placed variables where they are.
bool CMemoryHandler::Unplaced(const CVariable* v) const { return v->size < 0 && !v->hasAddress; }

bool CMemoryHandler::GetsStorage(const CVariable* v) const {
    if (v->hasAddress) return false;
    // Folded constants need no storage; STRING constants are not folded, so they keep theirs.
    if (v->constant && m_constOpt && *m_constOpt && !v->IsArrayVariable() &&
        !(v->type && (v->type->IsStruct() || v->type->IsString())))
        return false;
    return true;
}

void CMemoryHandler::AllocateVariable(CVariable* v, int64_t& byte, int& bit) {
    if (!GetsStorage(v)) return;
    CType* t = Root(v->type);
    const CArrayOfArrayIndex* dims = v->IsArrayVariable() ? static_cast<CVariableArray*>(v)->dims : nullptr;
    Placement p{0, 0, 0};
    // Input arrays, structures and strings are stored whole, like ordinary variables. Other
    // parameters go to the branches below, where an array or structure becomes a pointer.
    bool byValue = !v->IsParameter() || (v->input && t && (t->IsArray() || t->IsStruct() || t->IsString()));
    if (t && byValue && (t->IsArray() || t->IsStruct())) {
        int64_t start = byte;
        int64_t size = LayoutAt(t, dims, 0, byte, bit, &start);
        p = {start, 0, size};
    } else if (t && byValue && t->IsString()) {
        int64_t length = v->init && v->init->IsString() ? static_cast<CInitString*>(v->init)->GetLength() : 0;
        if (length < 0) length = 0;
        if (bit != 0) {
            bit = 0;
            ++byte;
        }
        byte = AlignUp(byte, t->align);
        int64_t size = Clamp(SaturatingMul(length, t->align > 0 ? t->align : 1));
        p = {byte, 0, size};
        byte += size;
    } else if (compatible) {
        p = PlaceCompatible(t, dims, byte, bit);
    } else if (!v->IsParameter()) {
        p = PlaceDefault(t, byte, bit);
    } else if (v->input) {
        p = PlaceCompatible(t, dims, byte, bit);
    } else {
        p = PlaceCompatible(m_pointer, nullptr, byte, bit);
    }
    v->offset = ToInt(p.offset);
    v->bit = p.bit;
    v->size = ToInt(p.size);
}

// Places the unplaced variables whose retain flag matches. In packed mode without compatible,
// plain BOOLs wait for a second pass, so that they share bytes instead of leaving gaps between
// wider variables.
void CMemoryHandler::PlaceList(const std::vector<CVariable*>& list, bool retainPass, bool wantRetain, int64_t& byte,
                               int& bit) {
    auto selected = [&](const CVariable* v) { return Unplaced(v) && v->retain == wantRetain; };
    if (!(packed && !compatible)) {
        for (CVariable* v : list)
            if (selected(v)) AllocateVariable(v, byte, bit);
        return;
    }
    (void)retainPass;
    auto isPlainBool = [](const CVariable* v) {
        return v->type && v->type->IsBool() && !v->IsArrayVariable() && !v->IsParameter();
    };
    for (CVariable* v : list)
        if (selected(v) && !isPlainBool(v)) AllocateVariable(v, byte, bit);
    int boolAlign = m_bool && m_bool->align > 0 ? m_bool->align : 1;
    if (bit != 0) {
        bit = 0;
        ++byte;
    }
    byte = AlignUp(byte, boolAlign);
    // Starts one unit early because the first BOOL adds boolAlign at once. From byte 10 with
    // alignment 4, byte becomes 12 and current 8; eight BOOLs go to 12.0 to 12.7 and the ninth to
    // 16.0.
    int64_t current = byte - boolAlign;
    int placed = 0;
    for (CVariable* v : list) {
        if (!selected(v) || !isPlainBool(v) || !GetsStorage(v)) continue;
        if (placed % 8 == 0) current += boolAlign;
        v->offset = ToInt(current);
        v->bit = placed % 8;
        v->size = 1;
        ++placed;
    }
    if (placed) {
        byte = current + 1;
        bit = placed % 8;
    }
}

// Retained variables of both lists share one area and are placed first. The retain and global
// areas continue where an earlier call stopped, while locals start again at 0. An overflow is
// reported, but the offsets stay assigned.
void CMemoryHandler::PlaceVariables() {
    int64_t byte = retainUsed;
    int bit = retainBit;
    PlaceList(m_locals, true, true, byte, bit);
    PlaceList(m_globals, true, true, byte, bit);
    retainUsed = byte;
    retainBit = bit;
    int64_t used = retainUsed + (retainBit > 0 ? 1 : 0);
    if (used > retainSize && m_errors) m_errors->ErrRetainOverflow(ToInt(used - retainSize));

    byte = 0;
    bit = 0;
    PlaceList(m_locals, false, false, byte, bit);
    localUsed = byte + (bit > 0 ? 1 : 0);
    localBit = bit;

    byte = globalUsed;
    bit = globalBit;
    PlaceList(m_globals, false, false, byte, bit);
    globalUsed = byte;
    globalBit = bit;
    used = globalUsed + (globalBit > 0 ? 1 : 0);
    if (used > globalSize && m_errors) m_errors->ErrGlobalOverflow(ToInt(used - globalSize));
}

// Turns an address of area letter, size letter and number into offset, bit and size. These are
// written only at the end, so a refused address leaves the variable unchanged. m_errors must be
// set before the call.
bool CMemoryHandler::PlaceDirectVariable(CVariable* v, const SourceLocation& where, bool checkAlignment) {
    std::string a = v->address;
    // A missing size letter means X: I3.2 becomes IX3.2.
    if (a.size() >= 2 && a[1] >= '0' && a[1] <= '9') a = a.substr(0, 1) + "X" + a.substr(1);
    size_t dot = a.find('.');
    if (dot != std::string::npos && a.find('.', dot + 1) != std::string::npos) {
        m_errors->ErrInvalidAddress(where);
        return false;
    }
    auto number = [](const std::string& digits) {
        int64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') break;
            n = n * 10 + (c - '0');
            if (n > kLayoutLimit) n = kLayoutLimit;
        }
        return n;
    };
    int64_t byte = number(a.size() > 2 ? a.substr(2, dot == std::string::npos ? std::string::npos : dot - 2) : "");
    int64_t bitNo = 0;
    bool hasBit = dot != std::string::npos;
    CType* t = Root(v->type);
    bool isBool = t && t->IsBool() && !v->IsArrayVariable();
    if (hasBit) {
        bitNo = number(a.substr(dot + 1));
        // Bit numbers above 7 carry into the byte: 3.10 becomes byte 4, bit 2.
        byte += bitNo / 8;
        bitNo %= 8;
        if (!isBool) {
            m_errors->ErrInvalidDimension(where);
            return false;
        }
    }
    int64_t size = GetByteSize(v);
    char area = a.empty() ? '\0' : a[0];
    if (area == 'I' || area == 'Q' || area == 'M') {
        int segment = area == 'I' ? inputSegment : area == 'Q' ? outputSegment : memorySegment;
        int room = area == 'I' ? inputSize : area == 'Q' ? outputSize : memorySize;
        if (size + byte > room) {
            m_errors->ErrAddressOutOfMemory(where);
            return false;
        }
        int align = GetAlignment(v);
        // Tested before the segment is added, so the alignment is relative to the start of the
        // area.
        if (checkAlignment && align > 0 && byte % align != 0) {
            m_errors->ErrInvalidAlignment(where);
            return false;
        }
        byte += segment;
    }
    if (t && !t->IsArray() && !t->IsStruct() && a.size() >= 2) {
        int64_t bits = t->sizeBits;
        bool fits = true;
        switch (a[1]) {
        // X needs a BOOL and a written bit number, so a scalar at I3 is read as IX3 and refused.
        case 'X': fits = isBool && hasBit; break;
        case 'B': fits = bits == 8; break;
        case 'W': fits = bits == 16; break;
        case 'D': fits = bits == 32; break;
        case 'L': fits = bits == 64; break;
        default: break;
        }
        if (!fits) {
            m_errors->ErrInvalidDimension(where);
            return false;
        }
    }
    v->offset = ToInt(byte);
    v->bit = int(bitNo);
    v->size = ToInt(size);
    return true;
}

// The node and attribute model: editing, paths, iteration and typed attribute access.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xml/ObjectPool.h"
#include "xml/XmlDocument.h"

namespace {

// Builds, searches, copies and takes apart trees of nodes whose attributes and children hang in
// per-node lists of pointers. An object lives either on the heap or in an arena, and m_inArena
// decides in the Drop methods whether it is deleted or merely emptied. Lookups by path go through
// forEachComponent and indexOfChild, taking the first child of a matching name at each level.
// Child iteration keeps its state in the nodes themselves, so FindFirstChild must run before
// FindNextChild, and edits have to keep those positions valid. Typed getters and setters convert
// to and from the text that SetAttribute stores.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits "A\B\C" into its components; false when the path is empty or holds an empty component.
template <class Fn>
bool forEachComponent(std::string_view path, Fn&& fn) {
    if (path.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t sep = path.find('\\', start);
        const std::string_view part =
            path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        // A trailing separator ends here too: for "A\" the second round starts at the end of the
        // path and gets an empty part. By then fn has already run for "A", so callers must check
        // the result before using what fn gathered.
        if (part.empty()) return false;
        const bool last = sep == std::string_view::npos;
        if (!fn(part, last)) return false;
        if (last) return true;
        start = sep + 1;
    }
}

int indexOfChild(const XmlList<CXmlNode>& children, std::string_view name) {
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i]->m_name == name) return static_cast<int>(i);
    return -1;
}

// 32-bit semantics of the stored files: decimal clamps to the 32-bit range, hexadecimal wraps.
long readLong32(const XmlText& v) {
    errno = 0;
    // strtoll stops at the first character that is no digit and saturates on overflow, so "12abc"
    // gives 12, text without a number gives 0, and "3000000000" is clamped to 2147483647.
    long long n = std::strtoll(v.c_str(), nullptr, 10);
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    // Decimal parsing of "0x1F" stops at the x and yields 0, which is why a zero result is the cue
    // to look for the prefix. It must be lower case and stand at the very start.
    if (n == 0 && v.size() >= 2 && v[0] == '0' && v[1] == 'x') {
        const unsigned long long h = std::strtoull(v.c_str() + 2, nullptr, 16);
        // Keeps the low 32 bits and reads them as signed: "0xFFFFFFFF" becomes 4294967295 and then
        // -1.
        return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(h)));
    }
    return static_cast<long>(n);
}

std::string formatFixed(double value) {
    // The largest double needs 309 digits, a sign, the point and six decimals, 317 characters in
    // all, so the conversion fits. to_chars writes no zero byte, hence the length taken from
    // result.ptr. 1.5 becomes "1.500000".
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return std::string(buf, result.ptr);
}

}  // namespace

// ---- CXmlAttribute ----

void* CXmlAttribute::operator new(size_t size) { return xmlpool::allocate<CXmlAttribute>(size); }
void CXmlAttribute::operator delete(void* p, size_t size) noexcept { xmlpool::deallocate<CXmlAttribute>(p, size); }
void* CXmlNode::operator new(size_t size) { return xmlpool::allocate<CXmlNode>(size); }
void CXmlNode::operator delete(void* p, size_t size) noexcept { xmlpool::deallocate<CXmlNode>(p, size); }

long CXmlAttribute::GetLong() const { return readLong32(m_value); }

// Unlike GetLong this keeps all 64 bits: "0xFFFFFFFF" stays 4294967295, while sixteen F digits
// give -1. Decimals beyond the range saturate.
int64_t CXmlAttribute::GetInt64() const {
    const long long n = std::strtoll(m_value.c_str(), nullptr, 10);
    if (n == 0 && m_value.size() >= 2 && m_value[0] == '0' && m_value[1] == 'x')
        return static_cast<int64_t>(std::strtoull(m_value.c_str() + 2, nullptr, 16));
    return n;
}

double CXmlAttribute::GetDouble() const {
    // Locale-independent: the files always use a decimal point, whatever the user's locale says.
    const char* p = m_value.c_str();
    const char* end = p + m_value.size();
    while (p < end && isBlank(*p)) ++p;
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over first.
    // Text after the number is ignored; an empty, malformed or out-of-range value gives 0.0.
    if (p < end && *p == '+') ++p;
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    return result.ec == std::errc() ? value : 0.0;
}

bool CXmlAttribute::GetBool() const {
    // No accepted word is longer than "TRUE", so longer values are refused before the copy is
    // made. "False", as SetAttributeBool writes it, has five characters and ends here.
    if (m_value.size() > 4) return false;
    std::string upper = m_value;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper == "YES" || upper == "TRUE" || upper == "1";
}

// ---- CXmlNode ----

CXmlNode::CXmlNode(CXmlNode* parent) : m_parent(parent) {}

// Text sections, comments and the like sit in the same child list as elements and differ from them
// just by their reserved names.
bool CXmlNode::IsElement() const {
    return m_name != kXmlCDataName && m_name != kXmlCommentName && m_name != kXmlProcessingName &&
           m_name != kXmlDeclarationName;
}

void CXmlNode::Clear() {
    m_name.clear();
    m_value.clear();
    RemoveAllAttributes();
    RemoveAllChildren();
}

// Does not touch the list that holds the attribute; the caller has to take the entry out.
void CXmlNode::DropAttribute(CXmlAttribute* attribute) noexcept {
    if (!attribute->m_inArena) {
        delete attribute;
        return;
    }
    attribute->m_name.clear();
    attribute->m_value.clear();
}

void CXmlNode::DropAttributes() noexcept {
    for (const auto& a : m_attributes) DropAttribute(a.get());
    m_attributes.Release();
}

// Leaves the parent's list to the caller. An arena node cannot be deleted singly, so it is
// emptied, children included, and its memory stays with the arena.
void CXmlNode::DropNode(CXmlNode* node) noexcept {
    if (!node->m_inArena) {
        delete node;
        return;
    }
    node->DropChildren();
    node->DropAttributes();
    node->m_name.clear();
    node->m_value.clear();
    node->m_filterName.clear();
}

// Looks at direct children and attributes alone: heap objects are deleted, arena objects are
// simply forgotten without walking their subtrees. It therefore suits a tree whose arena nodes own
// nothing on the heap.
void CXmlNode::ClearKeepingArena() noexcept {
    for (const auto& child : m_children)
        if (!child->m_inArena) delete child.get();
    m_children.Release();
    for (const auto& a : m_attributes)
        if (!a->m_inArena) delete a.get();
    m_attributes.Release();
    m_name.clear();
    m_value.clear();
    m_filterName.clear();
    m_childIndex = 0;
    m_attributeIndex = 0;
    m_iterationHolder = nullptr;
    m_holderDepth = 0;
}

// Depth first through the parent links, last child first, so that neither a deep tree nor a lack of memory
// can stop it: each node is taken apart once its children are gone.
void CXmlNode::DropChildren() noexcept {
    CXmlNode* node = this;
    for (;;) {
        if (!node->m_children.empty()) {
            node = node->m_children.back().get();
            continue;
        }
        if (node == this) break;
        // The parent link has to be read before DropNode, which may delete the node. The descent
        // took the last child, so cutting one entry off the parent's list removes exactly this
        // node. DropNode then finds no children left, which keeps the nesting of calls shallow.
        CXmlNode* parent = node->m_parent;
        parent->m_children.Truncate(parent->m_children.size() - 1);
        DropNode(node);
        node = parent;
    }
    m_children.Release();
}

CXmlNode::~CXmlNode() {
    DropChildren();
    DropAttributes();
}

void CXmlNode::RemoveAllAttributes() {
    DropAttributes();
    m_attributeIndex = 0;
}

// The iteration state refers to the children just dropped, and the holder may have been one of
// their descendants, so it is reset with them.
void CXmlNode::RemoveAllChildren() {
    DropChildren();
    m_childIndex = 0;
    m_iterationHolder = nullptr;
    m_holderDepth = 0;
    m_filterName.clear();
}

int CXmlNode::Delete() {
    CXmlNode* parent = m_parent;
    // A node without a parent is emptied but not freed; the object itself stays usable.
    if (!parent) {
        Clear();
        return 0;
    }
    auto& siblings = parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() != this) continue;
        // Steps the parent's position back so that a running iteration misses nothing: with
        // children 0, 1, 2 and position 1, deleting child 1 sets position 0, and the next search
        // starts at 1, where the old child 2 now lies.
        if (parent->m_childIndex >= static_cast<int>(i) && parent->m_childIndex > -1) --parent->m_childIndex;
        siblings.EraseAt(i);
        // A heap node is gone after this call, so no member may be used from here on.
        DropNode(this);
        return 0;
    }
    DropNode(this);
    return 0;
}

namespace {
// The search starts at the parent, so a node does not count as its own ancestor; a null node has
// none.
bool isAncestorOf(const CXmlNode* ancestor, const CXmlNode* node) {
    for (const CXmlNode* p = node ? node->GetParent() : nullptr; p; p = p->GetParent())
        if (p == ancestor) return true;
    return false;
}
}  // namespace

void CXmlNode::CopyFrom(const CXmlNode* source) {
    if (!source) {
        Clear();
        return;
    }
    if (source == this) return;
    if (isAncestorOf(this, source) || isAncestorOf(source, this)) {
        // The source overlaps the nodes about to be overwritten: copy it aside first.
        CXmlNode copy;
        copy.CopyFrom(source);
        // The copy has no parent and shares no nodes with this tree, so this second call cannot
        // meet the overlap again.
        CopyFrom(&copy);
        return;
    }
    // Pairs of (destination, source) instead of recursion, so a deep tree cannot overflow the stack.
    std::vector<std::pair<CXmlNode*, const CXmlNode*>> pending{{this, source}};
    while (!pending.empty()) {
        // The pair is copied out, not referenced, because pop_back destroys the entry.
        auto [dst, src] = pending.back();
        pending.pop_back();
        dst->m_name = src->m_name;
        dst->m_value = src->m_value;
        const size_t attributes = src->m_attributes.size();
        // Destination objects are reused by position: surplus ones are dropped from the back, the
        // rest overwritten in place. With three attributes here and two in the source, the third
        // goes and the first two take new contents. Children are treated the same way below.
        while (dst->m_attributes.size() > attributes) {
            DropAttribute(dst->m_attributes.back().get());
            dst->m_attributes.Truncate(dst->m_attributes.size() - 1);
        }
        dst->m_attributes.reserve(attributes);
        for (size_t i = 0; i < attributes; ++i) {
            if (i < dst->m_attributes.size())
                *dst->m_attributes[i] = *src->m_attributes[i];
            else
                dst->m_attributes.push_back(std::make_unique<CXmlAttribute>(*src->m_attributes[i]).release());
        }
        const size_t children = src->m_children.size();
        while (dst->m_children.size() > children) {
            DropNode(dst->m_children.back().get());
            dst->m_children.Truncate(dst->m_children.size() - 1);
        }
        dst->m_children.reserve(children);
        for (size_t i = 0; i < children; ++i) {
            if (i >= dst->m_children.size()) dst->m_children.push_back(std::make_unique<CXmlNode>(dst).release());
            // The pairs hold the nodes' own addresses, not places in the list, so they stay valid
            // while other lists grow.
            pending.emplace_back(dst->m_children[i].get(), src->m_children[i].get());
        }
    }
}

CXmlNode* CXmlNode::AddChild(XmlArg name, XmlArg value) {
    // Room is made before the child exists, so adding the released pointer needs no further
    // allocation that could fail and lose it. The new node belongs to this one; the returned
    // pointer is for access.
    m_children.reserve(m_children.size() + 1);
    auto child = std::make_unique<CXmlNode>(this);
    child->m_name.assign(name.view());
    child->m_value.assign(value.view());
    m_children.push_back(child.release());
    return m_children.back().get();
}

CXmlNode* CXmlNode::AddChildLong(XmlArg name, long number) { return AddChild(name, std::to_string(number)); }

// The text goes into a CDATA node below the new child, where GetChildCData finds it. The result is
// the named child, not the CDATA node.
CXmlNode* CXmlNode::AddChildCData(XmlArg name, XmlArg text) {
    CXmlNode* child = AddChild(name);
    child->AddCData(text);
    return child;
}

CXmlNode* CXmlNode::AddCData(XmlArg text) { return AddChild(kXmlCDataName, text); }

int CXmlNode::AddProcessingInstruction(XmlArg text) {
    AddChild(kXmlProcessingName, text);
    return 0;
}

// There is no backtracking: for "A\B", if the first A has no B, the result is null even when a
// second A has one. An empty path also gives null.
CXmlNode* CXmlNode::FindChild(XmlArg path) const {
    const CXmlNode* node = this;
    const bool found = forEachComponent(path.view(), [&](std::string_view part, bool) {
        const int i = indexOfChild(node->m_children, part);
        if (i < 0) return false;
        node = node->m_children[static_cast<size_t>(i)].get();
        return true;
    });
    return found ? const_cast<CXmlNode*>(node) : nullptr;
}

int CXmlNode::GetChildCount(XmlArg name) const {
    // An empty name counts the whole list, comments and CDATA nodes included.
    if (name.empty()) return static_cast<int>(m_children.size());
    int count = 0;
    for (const auto& child : m_children)
        if (child->m_name == name.view()) ++count;
    return count;
}

CXmlNode* CXmlNode::GetChild(int index) const {
    if (index < 0 || index >= static_cast<int>(m_children.size())) return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

// The default stands in for a missing node, not for an empty value.
std::string CXmlNode::GetChildValue(XmlArg path, XmlArg defaultValue) const {
    const CXmlNode* node = FindChild(path);
    return node ? node->m_value.str() : std::string(defaultValue.view());
}

bool CXmlNode::GetCData(std::string& out) const {
    const int i = indexOfChild(m_children, kXmlCDataName);
    if (i < 0) return false;
    out = m_children[static_cast<size_t>(i)]->m_value;
    return true;
}

bool CXmlNode::GetChildCData(XmlArg path, std::string& out) const {
    // FindChild gives null for an empty path, so that case is mapped to this node here.
    const CXmlNode* node = path.empty() ? this : FindChild(path);
    return node && node->GetCData(out);
}

// Returns the holder, the node whose children are iterated, and not the match itself. For "A\B"
// this node's position is set to the first A, A's position to its first B and A's filter to "B";
// the holder is A at depth 1. An empty path iterates all children of this node without a filter.
CXmlNode* CXmlNode::BeginChildIteration(XmlArg path) {
    m_holderDepth = 0;
    if (path.empty()) {
        if (m_children.empty()) return nullptr;
        m_childIndex = 0;
        m_filterName.clear();
        return this;
    }
    CXmlNode* node = this;
    int depth = 0;
    const bool found = forEachComponent(path.view(), [&](std::string_view part, bool last) {
        const int i = indexOfChild(node->m_children, part);
        if (i < 0) return false;
        // Written on each level, not just the last, since FindNextChild walks down again through
        // these positions.
        node->m_childIndex = i;
        if (last) {
            // The matched child's parsed name lies in the arena as long as this node does.
            const XmlText& matched = node->m_children[static_cast<size_t>(i)]->m_name;
            if (matched.IsBorrowed())
                node->m_filterName.Borrow(matched.data(), matched.size());
            else
                node->m_filterName.assign(part);
        } else {
            node = node->m_children[static_cast<size_t>(i)].get();
            ++depth;
        }
        return true;
    });
    if (!found) return nullptr;
    m_holderDepth = depth;
    return node;
}

CXmlNode* CXmlNode::FindFirstChild(XmlArg path) {
    std::string_view p = path.view();
    while (!p.empty() && isBlank(p.front())) p.remove_prefix(1);
    // Position and filter live in the holder, so two iterations over the children of one node at
    // the same time disturb each other. A path of blanks alone counts as empty.
    m_iterationHolder = BeginChildIteration(p);
    if (!m_iterationHolder) return nullptr;
    return m_iterationHolder->GetChild(m_iterationHolder->m_childIndex);
}

CXmlNode* CXmlNode::GetNextMatchingChild() {
    const int count = static_cast<int>(m_children.size());
    for (int i = m_childIndex + 1; i < count; ++i) {
        if (m_filterName.empty() || m_children[static_cast<size_t>(i)]->m_name == m_filterName) {
            m_childIndex = i;
            return m_children[static_cast<size_t>(i)].get();
        }
    }
    // Parking the position past the last child makes further calls return null as long as no
    // children are added.
    m_childIndex = count;
    m_filterName.clear();
    return nullptr;
}

CXmlNode* CXmlNode::FindNextChild() {
    if (!m_iterationHolder) return nullptr;
    // A holder below this node is reached again through the positions the iteration left on the way, so
    // a holder deleted meanwhile ends the iteration instead of being touched.
    CXmlNode* node = this;
    for (int k = 0; k < m_holderDepth; ++k) {
        node = node->GetChild(node->m_childIndex);
        if (!node) break;
    }
    // The stored pointer is compared but not followed, as its node may be gone. If the A of "A\B"
    // was deleted, the walk arrives at another node or at null, and the iteration ends.
    if (node != m_iterationHolder) {
        m_iterationHolder = nullptr;
        return nullptr;
    }
    return node->GetNextMatchingChild();
}

void CXmlNode::SetAttribute(XmlArg name, XmlArg value) {
    // An existing attribute keeps its object and its place in the order; just the value changes.
    if (CXmlAttribute* a = FindAttribute(name)) {
        a->m_value.assign(value.view());
        return;
    }
    m_attributes.reserve(m_attributes.size() + 1);
    m_attributes.push_back(std::make_unique<CXmlAttribute>(name.view(), value.view()).release());
}

void CXmlNode::SetAttributeShort(XmlArg name, short value) { SetAttribute(name, std::to_string(value)); }
void CXmlNode::SetAttributeLong(XmlArg name, long value) { SetAttribute(name, std::to_string(value)); }
// Widening to double is exact; the six decimals then round, so 0.1f is stored as "0.100000" and
// anything much smaller than a millionth as zero.
void CXmlNode::SetAttributeFloat(XmlArg name, float value) {
    SetAttribute(name, formatFixed(static_cast<double>(value)));
}
void CXmlNode::SetAttributeDouble(XmlArg name, double value) { SetAttribute(name, formatFixed(value)); }
void CXmlNode::SetAttributeInt64(XmlArg name, int64_t value) { SetAttribute(name, std::to_string(value)); }
void CXmlNode::SetAttributeBool(XmlArg name, bool value) { SetAttribute(name, value ? "True" : "False"); }

CXmlAttribute* CXmlNode::FindAttribute(XmlArg name) const {
    for (const auto& a : m_attributes)
        if (a->m_name == name.view()) return a.get();
    return nullptr;
}

void CXmlNode::RemoveAttribute(XmlArg name) {
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        if (m_attributes[i]->m_name == name.view()) {
            DropAttribute(m_attributes[i].get());
            m_attributes.EraseAt(i);
            return;
        }
    }
}

CXmlAttribute* CXmlNode::GetFirstAttribute() {
    m_attributeIndex = 0;
    return GetAttributeAt(0);
}

// The index moves on even past the end, where GetAttributeAt answers null. GetFirstAttribute
// starts the round again.
CXmlAttribute* CXmlNode::GetNextAttribute() { return GetAttributeAt(++m_attributeIndex); }

CXmlAttribute* CXmlNode::GetAttributeAt(int index) const {
    if (index < 0 || index >= static_cast<int>(m_attributes.size())) return nullptr;
    return m_attributes[static_cast<size_t>(index)].get();
}

std::string CXmlNode::GetAttribute(XmlArg name, XmlArg defaultValue) const {
    const CXmlAttribute* a = FindAttribute(name);
    return a ? a->m_value.str() : std::string(defaultValue.view());
}

// The default covers a missing attribute alone: one that holds "abc" gives 0. The other numeric
// getters behave alike.
long CXmlNode::GetAttributeLong(XmlArg name, long defaultValue) const {
    const CXmlAttribute* a = FindAttribute(name);
    return a ? a->GetLong() : defaultValue;
}

int64_t CXmlNode::GetAttributeInt64(XmlArg name, int64_t defaultValue) const {
    const CXmlAttribute* a = FindAttribute(name);
    return a ? a->GetInt64() : defaultValue;
}

double CXmlNode::GetAttributeDouble(XmlArg name, double defaultValue) const {
    const CXmlAttribute* a = FindAttribute(name);
    return a ? a->GetDouble() : defaultValue;
}

bool CXmlNode::GetAttributeBool(XmlArg name, bool defaultValue) const {
    const CXmlAttribute* a = FindAttribute(name);
    return a ? a->GetBool() : defaultValue;
}

#pragma once
// The XML document model of the suite: a lenient parser, backslash paths of element names, attribute
// getters with defaults and one writer (tab indentation, CR LF, no byte order mark). All text is UTF-8.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HResult.h"
#include "xml/XmlText.h"

// A text argument: a C string (null counts as empty), a std::string or a std::string_view.
class XmlArg {
public:
    XmlArg(const char* text) : m_view(text ? std::string_view(text) : std::string_view()), m_null(text == nullptr) {}
    XmlArg(const std::string& text) : m_view(text) {}
    XmlArg(std::string_view text) : m_view(text) {}
    XmlArg(const XmlText& text) : m_view(text.view()) {}
    std::string_view view() const { return m_view; }
    bool empty() const { return m_view.empty(); }
    bool isNull() const { return m_null; }
    operator std::string_view() const { return m_view; }

private:
    std::string_view m_view;
    bool m_null = false;
};

// Names of the nodes that stand for something other than an element.
inline constexpr std::string_view kXmlCDataName = "![CDATA[";
inline constexpr std::string_view kXmlCommentName = "!--";
inline constexpr std::string_view kXmlProcessingName = "?";
inline constexpr std::string_view kXmlDeclarationName = "!!!";

// Parser result codes (0 is success), from one table: kXmlOk, kXmlLessThanAtEnd, ... kXmlEmptyText.
#define XML_PARSE_CODE(name, code, text) inline constexpr int kXml##name = code;
#include "xml/XmlParseCodes.def"
#undef XML_PARSE_CODE
// A short English description of a parser code.
const char* XmlParseCodeText(int code);

// Indented text adds one tab per level down to this depth and none below it, so that the text of a
// deeply nested tree stays linear in its size.
inline constexpr int kXmlIndentDepthLimit = 256;

namespace xmlpool {
class Arena;
}

// A child or an attribute as a node's list holds it, used like the owning pointer it stands for: the node
// owns what its lists point to.
template <class T>
class XmlPtr {
public:
    XmlPtr() = default;
    explicit XmlPtr(T* p) noexcept : m_p(p) {}
    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    friend bool operator==(const XmlPtr& a, const XmlPtr& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const XmlPtr& a, const T* b) noexcept { return a.m_p == b; }
    friend bool operator==(const XmlPtr& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

// The children or attributes of a node, in document order. A parsed list lies in the document's arena; a
// list that is edited moves to the heap. Only the node changes it.
template <class T>
class XmlList {
public:
    using value_type = XmlPtr<T>;
    using const_iterator = const XmlPtr<T>*;
    using iterator = const_iterator;
    using size_type = size_t;

    XmlList() = default;
    XmlList(const XmlList&) = delete;
    XmlList& operator=(const XmlList&) = delete;
    ~XmlList() { FreeStorage(); }

    size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    const XmlPtr<T>* begin() const noexcept { return m_items; }
    const XmlPtr<T>* end() const noexcept { return m_items + m_size; }
    const XmlPtr<T>* cbegin() const noexcept { return begin(); }
    const XmlPtr<T>* cend() const noexcept { return end(); }
    std::reverse_iterator<const XmlPtr<T>*> rbegin() const noexcept { return std::reverse_iterator(end()); }
    std::reverse_iterator<const XmlPtr<T>*> rend() const noexcept { return std::reverse_iterator(begin()); }
    const XmlPtr<T>* data() const noexcept { return m_items; }
    const XmlPtr<T>& operator[](size_t i) const noexcept { return m_items[i]; }
    const XmlPtr<T>& at(size_t i) const {
        if (i >= m_size) throw std::out_of_range("XmlList::at");
        return m_items[i];
    }
    const XmlPtr<T>& front() const noexcept { return m_items[0]; }
    const XmlPtr<T>& back() const noexcept { return m_items[m_size - 1]; }

    // The node's editing; none of these deletes what it drops. As with the texts, the lists of the objects
    // in an arena are borrowed (if only the empty array) or their own.
    void Borrow(XmlPtr<T>* items, size_t size) noexcept {
        FreeStorage();
        m_items = items;
        m_size = static_cast<uint32_t>(size);  // a parse cannot make 2^32 of anything
    }
    void BorrowEmpty() noexcept { Borrow(BorrowedEmpty(), 0); }
    bool IsBorrowed() const noexcept { return m_capacity == 0 && m_items != nullptr; }
    void push_back(T* item) {
        if (m_size == m_capacity) Grow(m_size + 1);
        m_items[m_size++] = XmlPtr<T>(item);
    }
    void reserve(size_t capacity) {
        if (capacity > m_capacity) Grow(capacity);
    }
    // A borrowed array is this list's alone, so it is shortened in place.
    void EraseAt(size_t i) noexcept {
        for (size_t k = i + 1; k < m_size; ++k) m_items[k - 1] = m_items[k];
        --m_size;
    }
    void Truncate(size_t size) noexcept {
        if (size < m_size) m_size = static_cast<uint32_t>(size);
        if (m_size == 0) FreeStorage();
    }
    void Release() noexcept { FreeStorage(); }

private:
    // Two 32-bit counts keep a list at two words; no node can hold 2^32 children.
    static uint32_t Count(size_t n) {
        if (n > UINT32_MAX) throw std::length_error("XmlList");
        return static_cast<uint32_t>(n);
    }
    void Grow(size_t needed) {
        size_t capacity = m_capacity ? size_t{m_capacity} * 2 : 4;
        if (capacity < needed) capacity = needed;
        if (capacity > UINT32_MAX) capacity = Count(needed);
        auto* items = new XmlPtr<T>[capacity];
        for (size_t k = 0; k < m_size; ++k) items[k] = m_items[k];
        if (IsBorrowed()) xmlpool::NoteArenaObjectOwns();
        if (m_capacity) delete[] m_items;
        m_items = items;
        m_capacity = static_cast<uint32_t>(capacity);
    }
    void FreeStorage() noexcept {
        const bool borrowed = IsBorrowed();
        if (m_capacity) delete[] m_items;
        m_items = borrowed ? BorrowedEmpty() : nullptr;
        m_size = 0;
        m_capacity = 0;
    }
    static XmlPtr<T>* BorrowedEmpty() noexcept {
        static XmlPtr<T> none;
        return &none;
    }

    XmlPtr<T>* m_items = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;  // 0: borrowed (or empty)
};

class CXmlAttribute {
public:
    CXmlAttribute() = default;
    CXmlAttribute(std::string_view name, std::string_view value) : m_name(name), m_value(value) {}
    CXmlAttribute(const CXmlAttribute& other) : m_name(other.m_name), m_value(other.m_value) {}
    CXmlAttribute& operator=(const CXmlAttribute& other) {
        m_name = other.m_name;
        m_value = other.m_value;
        return *this;
    }
    virtual ~CXmlAttribute() = default;
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;

    const XmlText& GetName() const { return m_name; }
    const XmlText& GetValue() const { return m_value; }
    void SetName(std::string_view name) { m_name.assign(name); }
    void SetValue(std::string_view value) { m_value.assign(value); }

    // Decimal (leading blanks and sign accepted, stops at the first non-digit); when that gives 0 and the
    // value starts with "0x", the rest as hexadecimal. "0X" gives 0. The stored files hold 32-bit values:
    // decimal text clamps to the 32-bit range and hexadecimal wraps ("0xFFFFFFFF" is -1, as the files were
    // always read); GetInt64 reads the full 64 bits.
    long GetLong() const;
    int64_t GetInt64() const;
    // 0.0 when nothing can be read.
    double GetDouble() const;
    // True for "YES", "TRUE" or "1" in any letter case.
    bool GetBool() const;

    XmlText m_name;
    XmlText m_value;

private:
    friend class CXmlNode;
    friend class XmlParser;
    bool m_inArena = false;  // the document's arena holds it: destroyed in place, never deleted
};

class CXmlNode {
public:
    explicit CXmlNode(CXmlNode* parent = nullptr);
    virtual ~CXmlNode();
    // Nodes and attributes come from a pool: large dictionaries hold hundreds of thousands of them.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    // Name and text value; a node's kind is told by its name (see kXmlCDataName and the others).
    const XmlText& GetName() const { return m_name; }
    const XmlText& GetValue() const { return m_value; }
    void SetName(std::string_view name) { m_name.assign(name); }
    void SetValue(std::string_view value) { m_value.assign(value); }
    CXmlNode* GetParent() const { return m_parent; }
    bool IsElement() const;

    // Editing.
    void Clear();
    void RemoveAllAttributes();
    void RemoveAllChildren();
    // Removes this node from its parent and deletes it (a node without parent is only cleared). An
    // iteration of the parent that just returned this node continues with the next child. Returns 0.
    int Delete();
    // Deep copy of name, value, attributes and children; null clears this node.
    void CopyFrom(const CXmlNode* source);
    CXmlNode* AddChild(XmlArg name, XmlArg value = nullptr);
    CXmlNode* AddChildLong(XmlArg name, long number);
    // A child element holding one CDATA section with the text.
    CXmlNode* AddChildCData(XmlArg name, XmlArg text);
    CXmlNode* AddCData(XmlArg text);
    int AddProcessingInstruction(XmlArg text);

    // Children by path: element names separated by backslashes, compared exactly.
    CXmlNode* FindChild(XmlArg path) const;
    // Children with that name; all children when the name is empty.
    int GetChildCount(XmlArg name = nullptr) const;
    // Positional access in document order (null outside 0..count-1).
    CXmlNode* GetChild(int index) const;
    std::string GetChildValue(XmlArg path, XmlArg defaultValue = nullptr) const;
    bool GetCData(std::string& out) const;
    bool GetChildCData(XmlArg path, std::string& out) const;

    // Iteration over repeated children: the state lives in the nodes, one iteration per node at a time.
    CXmlNode* FindFirstChild(XmlArg path = nullptr);
    CXmlNode* FindNextChild();
    // Positions the iteration on the first match and returns the node whose children are iterated.
    CXmlNode* BeginChildIteration(XmlArg path);
    CXmlNode* GetNextMatchingChild();

    // Attributes (the first of a name counts; duplicates are kept as loaded).
    void SetAttribute(XmlArg name, XmlArg value);
    void SetAttributeShort(XmlArg name, short value);
    void SetAttributeLong(XmlArg name, long value);
    void SetAttributeFloat(XmlArg name, float value);
    void SetAttributeDouble(XmlArg name, double value);
    void SetAttributeInt64(XmlArg name, int64_t value);
    void SetAttributeBool(XmlArg name, bool value);
    CXmlAttribute* FindAttribute(XmlArg name) const;
    void RemoveAttribute(XmlArg name);
    CXmlAttribute* GetFirstAttribute();
    CXmlAttribute* GetNextAttribute();
    int GetAttributeCount() const { return static_cast<int>(m_attributes.size()); }
    CXmlAttribute* GetAttributeAt(int index) const;
    std::string GetAttribute(XmlArg name, XmlArg defaultValue = nullptr) const;
    long GetAttributeLong(XmlArg name, long defaultValue) const;
    int64_t GetAttributeInt64(XmlArg name, int64_t defaultValue) const;
    // An unreadable value gives 0.0, not the default.
    double GetAttributeDouble(XmlArg name, double defaultValue) const;
    bool GetAttributeBool(XmlArg name, bool defaultValue) const;

    const XmlList<CXmlNode>& Children() const { return m_children; }
    const XmlList<CXmlAttribute>& Attributes() const { return m_attributes; }

    XmlText m_name;
    XmlText m_value;

private:
    friend class CXmlDocument;
    friend class XmlParser;

    int m_attributeIndex = 0;
    int m_childIndex = 0;
    XmlText m_filterName;  // empty: every child
    CXmlNode* m_iterationHolder = nullptr;
    int m_holderDepth = 0;   // levels between this node and m_iterationHolder
    bool m_inArena = false;  // the document's arena holds it: destroyed in place, never deleted
    CXmlNode* m_parent = nullptr;
    XmlList<CXmlNode> m_children;
    XmlList<CXmlAttribute> m_attributes;

    // Destroys the children or attributes (and whole subtrees) and empties the list.
    void DropChildren() noexcept;
    void DropAttributes() noexcept;
    static void DropNode(CXmlNode* node) noexcept;
    static void DropAttribute(CXmlAttribute* attribute) noexcept;
    // Empties a node of a document whose arena objects are about to go untouched since the parse: those are
    // only forgotten, what the heap holds is freed.
    void ClearKeepingArena() noexcept;
};

class CXmlDocument {
public:
    CXmlDocument();
    virtual ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // The document element itself; an unnamed root is written as "xml".
    CXmlNode& GetRoot() { return m_root; }
    const CXmlNode& GetRoot() const { return m_root; }
    // The document's element: the root when it is named, else the unnamed root's first element
    // child; null when there is none.
    const CXmlNode* DocumentElement() const;
    // Items outside the root element: comments, processing instructions (the XML declaration among
    // them), "<!" declarations and CDATA sections, in document order.
    CXmlNode& GetProlog() { return m_prolog; }
    const CXmlNode& GetProlog() const { return m_prolog; }

    void Clear();
    // Reads the file with the document's encoding code (4 by default: UTF-8, a leading mark skipped) and
    // parses it. A file that starts with a UTF-16 or UTF-32 byte order mark is read as the mark says under
    // codes 0 and 4; a file whose text holds no markup fails. S_OK or E_FAIL; the part parsed before an
    // error stays in place.
    HRESULT Load(const std::string& path);
    HRESULT LoadXml(std::string_view text);
    HRESULT LoadXmlW(std::u16string_view text);
    // 0, 4306 for an empty text, else the parser's code.
    int Parse(std::string_view text);
    void SetEncoding(int code) { m_encoding = code; }
    int GetEncoding() const { return m_encoding; }

    // Writing. The files are written to a temporary name, made durable and renamed, so a failed save
    // leaves the previous file in place and reports E_FAIL.
    HRESULT Save(const std::string& path);
    HRESULT SaveCompact(const std::string& path);
    HRESULT GetXml(std::string& out);
    HRESULT GetXmlCompact(std::string& out);
    HRESULT GetXmlBstr(std::u16string& out);

    // After a failure: the parser's code (0 when the failure was not the parser's) and a text that says
    // what went wrong and where.
    int GetLastParseCode() const { return m_lastParseCode; }
    const std::string& GetLastErrorText() const { return m_lastError; }
    // After Load or LoadXmlW: true when bytes that were no valid text in the file's encoding were read as
    // U+FFFD, i.e. the file was damaged or is in another encoding than it was read with.
    bool GetUsedDefault() const { return m_usedDefault; }
    // After a successful load: true when the text ended before the root element was closed, so what was
    // read is only the start of the file. Saving such a document would make the cut permanent.
    bool IsTruncated() const { return m_truncated; }
    // Load for the files of a user or a device that the program reads and may write back: a file cut
    // short fails (E_FAIL, parse code kXmlTruncated, a text with the file's name) instead of being used.
    HRESULT LoadWhole(const std::string& path);

    // Texts whose top level is a sequence of elements (the plot settings) rather than one root: the
    // elements become the children of `content` (XmlSequence.cpp). E_FAIL leaves `content` empty.
    static HRESULT LoadXmlSequence(std::string_view text, CXmlNode& content);
    // The declaration, then each element child of `content` in compact form.
    static HRESULT GetXmlCompactSequence(const CXmlNode& content, std::string& out);

    // Size estimate of a subtree's text.
    static size_t MeasureNode(const CXmlNode& node);

    CXmlNode m_root;
    CXmlNode m_prolog;

private:
    // fileEncoding: the encoding of the file the text goes to, whose name the declaration then carries;
    // -1 for text that stays in memory.
    void BuildText(std::string& out, bool indented, int fileEncoding = -1);
    void WriteNodeIndented(std::string& out, const CXmlNode& node);
    void WriteNodeCompact(std::string& out, const CXmlNode& node);
    HRESULT SaveFile(const std::string& path, bool indented);
    HRESULT ParseLoaded(const std::string& path, std::string_view text);

    int m_encoding = 4;
    int m_depth = 0;
    size_t m_lastOutputSize = 0;
    int m_lastParseCode = 0;
    std::string m_lastError;
    bool m_usedDefault = false;
    bool m_truncated = false;
    // Holds the parsed nodes and attributes; released only after both trees were cleared.
    std::unique_ptr<xmlpool::Arena> m_arena;
    uint64_t m_arenaMark = 0;  // xmlpool::ArenaOwnershipMark() after the last parse
};

// Escaping of the writer: <, >, & (unless it starts a character reference), " in attribute values, and
// the characters of the suite's entity table as numeric references. Control characters other than tab,
// CR and LF are dropped from attribute values.
std::string XmlEncodeEntities(std::string_view text, bool attribute);
// Decodes the references of the suite's entity table in place; other references stay as written.
void XmlDecodeEntities(std::string& text);
void XmlDecodeEntities(XmlText& text);
// Element-text filters: drop control characters (below 0x20 and 0x7F), keep everything else.
void StripNonPrintable(std::string& text);
void TrimAndStripNonPrintable(std::string& text);

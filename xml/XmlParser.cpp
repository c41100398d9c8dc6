// The lenient parser and the entity decoding of the document model.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "xml/ObjectPool.h"
#include "xml/TextFile.h"
#include "xml/XmlDocument.h"

namespace {

struct Entity {
    std::string_view text;
    uint32_t codePoint;
};

// The references the suite's files use; anything else is kept as written. &#160; and &nbsp; give a plain
// blank on purpose: the stored files rely on it.
constexpr Entity kEntities[] = {
    {"&#60;", 0x3C},    {"&#x3C;", 0x3C},   {"&lt;", 0x3C},      {"&#62;", 0x3E},      {"&#x3E;", 0x3E},
    {"&gt;", 0x3E},     {"&#34;", 0x22},    {"&#x22;", 0x22},    {"&quot;", 0x22},     {"&#38;", 0x26},
    {"&#x26;", 0x26},   {"&amp;", 0x26},    {"&#39;", 0x27},     {"&apos;", 0x27},     {"&#160;", 0x20},
    {"&#xA0;", 0x20},   {"&nbsp;", 0x20},   {"&#8364;", 0x20AC}, {"&#x20AC;", 0x20AC}, {"&euro;", 0x20AC},
    {"&#163;", 0xA3},   {"&#xA3;", 0xA3},   {"&pound;", 0xA3},   {"&#167;", 0xA7},     {"&#xA7;", 0xA7},
    {"&sect;", 0xA7},   {"&#176;", 0xB0},   {"&#xB0;", 0xB0},    {"&deg;", 0xB0},      {"&#178;", 0xB2},
    {"&#xB2;", 0xB2},   {"&sup2;", 0xB2},   {"&#181;", 0xB5},    {"&#xB5;", 0xB5},     {"&micro;", 0xB5},
    {"&#224;", 0xE0},   {"&#xE0;", 0xE0},   {"&agrave;", 0xE0},  {"&#231;", 0xE7},     {"&#xE7;", 0xE7},
    {"&ccedil;", 0xE7}, {"&#232;", 0xE8},   {"&#xE8;", 0xE8},    {"&egrave;", 0xE8},   {"&#233;", 0xE9},
    {"&#xE9;", 0xE9},   {"&eacute;", 0xE9}, {"&#236;", 0xEC},    {"&#xEC;", 0xEC},     {"&igrave;", 0xEC},
    {"&#242;", 0xF2},   {"&#xF2;", 0xF2},   {"&ograve;", 0xF2},  {"&#249;", 0xF9},     {"&#xF9;", 0xF9},
    {"&ugrave;", 0xF9},
};

// The inside of a reference (between "&" and ";"), up to eight bytes, as one number: the table is searched
// by that number, since dictionaries carry a reference in nearly every object.
constexpr size_t kPackedReference = 8;
constexpr uint64_t packReference(std::string_view inner) {
    uint64_t key = 0;
    for (const char c : inner) key = key << 8 | static_cast<unsigned char>(c);
    return key;
}

struct PackedEntity {
    uint64_t key;
    uint32_t codePoint;
};

constexpr auto kPackedEntities = [] {
    std::array<PackedEntity, std::size(kEntities)> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = {packReference(kEntities[i].text.substr(1, kEntities[i].text.size() - 2)), kEntities[i].codePoint};
    std::sort(table.begin(), table.end(), [](const PackedEntity& a, const PackedEntity& b) { return a.key < b.key; });
    return table;
}();

constexpr bool packedReferencesFit() {
    for (const Entity& e : kEntities)
        if (e.text.size() < 3 || e.text.size() - 2 > kPackedReference || e.codePoint > 0xFFFF) return false;
    for (size_t i = 1; i < kPackedEntities.size(); ++i)
        if (kPackedEntities[i].key == kPackedEntities[i - 1].key) return false;
    return true;
}
static_assert(packedReferencesFit(), "every reference of the table packs into one distinct number");

// The code point of a reference ("&...;") of the table, or -1.
int lookupEntity(std::string_view reference) {
    if (reference.size() < 3 || reference.size() - 2 > kPackedReference) return -1;
    const uint64_t key = packReference(reference.substr(1, reference.size() - 2));
    const auto* hit = std::lower_bound(kPackedEntities.begin(), kPackedEntities.end(), key,
                                       [](const PackedEntity& e, uint64_t k) { return e.key < k; });
    return hit != kPackedEntities.end() && hit->key == key ? static_cast<int>(hit->codePoint) : -1;
}

// The UTF-8 bytes of a code point of the table (all below U+10000).
inline size_t encodeTableCodePoint(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | cp >> 6);
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

// Decodes src into dst (dst may equal src: the output is never longer than the input).
size_t decodeEntities(const char* src, size_t length, char* dst) {
    size_t in = 0, out = 0;
    while (in < length) {
        const void* amp = std::memchr(src + in, '&', length - in);
        const size_t plain = amp ? static_cast<size_t>(static_cast<const char*>(amp) - (src + in)) : length - in;
        if (dst + out != src + in) std::memmove(dst + out, src + in, plain);
        in += plain;
        out += plain;
        if (!amp) break;
        const void* semi = std::memchr(src + in, ';', length - in);
        if (!semi) {
            std::memmove(dst + out, src + in, length - in);
            out += length - in;
            break;
        }
        const size_t refLength = static_cast<size_t>(static_cast<const char*>(semi) - (src + in)) + 1;
        const int cp = lookupEntity(std::string_view(src + in, refLength));
        if (cp >= 0) {
            // Never longer than the reference, so the bytes after it in place are not reached.
            out += encodeTableCodePoint(static_cast<uint32_t>(cp), dst + out);
        } else {
            std::memmove(dst + out, src + in, refLength);
            out += refLength;
        }
        in += refLength;
    }
    return out;
}

constexpr uint64_t kSpaceBits = 1ull << ' ' | 1ull << '\t' | 1ull << '\r' | 1ull << '\n';
inline bool isSpace(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && (kSpaceBits >> u & 1) != 0;
}

// Characters that end names and values in a start tag.
constexpr uint8_t kStopSpace = 1, kStopSlash = 2, kStopGreater = 4, kStopEquals = 8, kStopQuote = 16;
struct CharClass {
    uint8_t bits[256];
    constexpr CharClass() : bits() {
        bits[static_cast<unsigned char>(' ')] = bits[static_cast<unsigned char>('\t')] = kStopSpace;
        bits[static_cast<unsigned char>('\r')] = bits[static_cast<unsigned char>('\n')] = kStopSpace;
        bits[static_cast<unsigned char>('/')] = kStopSlash;
        bits[static_cast<unsigned char>('>')] = kStopGreater;
        bits[static_cast<unsigned char>('=')] = kStopEquals;
        bits[static_cast<unsigned char>('"')] = bits[static_cast<unsigned char>('\'')] = kStopQuote;
    }
};
constexpr CharClass kCharClass;
inline bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
// What element text must be cleaned of: control characters, and references to decode.
constexpr uint8_t kTextControl = 1, kTextReference = 2;
struct TextSpecial {
    uint8_t bits[256];
    constexpr TextSpecial() : bits() {
        for (int i = 0; i < 256; ++i) bits[i] = i < 0x20 || i == 0x7F ? kTextControl : i == '&' ? kTextReference : 0;
    }
};
constexpr TextSpecial kTextSpecial;

// Eight bytes at a time: the high bit of each byte of the result marks a byte equal to `b` (or below `b`
// for bytesBelow). The lowest mark is exact; marks above a true one may be false.
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline uint64_t bytesEqual(uint64_t word, char b) {
    const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(b));
    return (x - kOnes) & ~x & kHighs;
}
inline uint64_t bytesBelow(uint64_t word, unsigned char b) { return (word - kOnes * b) & ~word & kHighs; }
inline uint64_t load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}
inline size_t firstMarked(uint64_t marks) { return static_cast<size_t>(__builtin_ctzll(marks)) / 8; }

// kTextControl and kTextReference for what the bytes hold.
inline uint8_t textSpecials(const char* p, size_t n) {
    uint64_t control = 0, reference = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t word = load8(p + i);
        control |= bytesBelow(word, 0x20) | bytesEqual(word, 0x7F);
        reference |= bytesEqual(word, '&');
    }
    uint8_t special = (control ? kTextControl : 0) | (reference ? kTextReference : 0);
    for (; i < n; ++i) special |= kTextSpecial.bits[static_cast<unsigned char>(p[i])];
    return special;
}

// The closing quote of an attribute value from p on (null if none), and whether a reference comes first.
inline const char* findQuote(const char* p, const char* end, char quote, bool& reference) {
    reference = false;
    while (end - p >= 8) {
        const uint64_t word = load8(p);
        const uint64_t q = bytesEqual(word, quote);
        const uint64_t a = bytesEqual(word, '&');
        if (q) {
            // No false mark lies below the first true one, so the references below the quote are true.
            reference |= (a & ((q & (~q + 1)) - 1)) != 0;
            return p + firstMarked(q);
        }
        reference |= a != 0;
        p += 8;
    }
    for (; p < end; ++p) {
        if (*p == quote) return p;
        reference |= *p == '&';
    }
    return nullptr;
}

// The first byte at or after p of the classes `Stops` (or end). Four bytes a step while four remain.
template <uint8_t Stops>
inline const char* scanTo(const char* p, const char* end) {
    const auto stopsAt = [](const char* at) { return (kCharClass.bits[static_cast<unsigned char>(*at)] & Stops) != 0; };
    for (; end - p >= 4; p += 4) {
        if (stopsAt(p)) return p;
        if (stopsAt(p + 1)) return p + 1;
        if (stopsAt(p + 2)) return p + 2;
        if (stopsAt(p + 3)) return p + 3;
    }
    while (p < end && !stopsAt(p)) ++p;
    return p;
}

inline const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    return p;
}

}  // namespace

void XmlDecodeEntities(std::string& text) {
    if (text.find('&') == std::string::npos) return;
    text.resize(decodeEntities(text.data(), text.size(), text.data()));
}

void XmlDecodeEntities(XmlText& text) {
    if (text.find('&') == XmlText::npos) return;
    char* bytes = text.MutableData();
    text.resize(decodeEntities(bytes, text.size(), bytes));
}

void StripNonPrintable(std::string& text) {
    size_t out = 0;
    for (const char c : text)
        if (!isControl(static_cast<unsigned char>(c))) text[out++] = c;
    text.resize(out);
}

void TrimAndStripNonPrintable(std::string& text) {
    size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    text.erase(0, start);
    StripNonPrintable(text);
    while (!text.empty() && isSpace(text.back())) text.pop_back();
}

const char* XmlParseCodeText(int code) {
    switch (code) {
#define XML_PARSE_CODE(name, value, text) \
    case value:                           \
        return text;
#include "xml/XmlParseCodes.def"
#undef XML_PARSE_CODE
    default: return "unknown parser code";
    }
}

#define XML_PARSE_CODE(name, code, text) static_assert(code >= 0, "parser codes are not negative");
#include "xml/XmlParseCodes.def"
#undef XML_PARSE_CODE

namespace {

// Nodes and attributes that live in the document's arena: deleting one runs its destructor and leaves the
// memory to the arena, which the document releases after its whole tree is gone.
class ArenaNode final : public CXmlNode {
public:
    using CXmlNode::CXmlNode;
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete(void*, size_t) noexcept {}
};

class ArenaAttribute final : public CXmlAttribute {
public:
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete(void*, size_t) noexcept {}
};

}  // namespace

// One pass over the text. Elements are kept on an explicit stack, so deeply nested input cannot exhaust
// the call stack.
class XmlParser {
public:
    XmlParser(std::string_view text, CXmlNode& root, CXmlNode& prolog, xmlpool::Arena& arena)
        : m_begin(text.data()),
          m_p(text.data()),
          m_end(text.data() + text.size()),
          m_root(root),
          m_prolog(prolog),
          m_arena(arena) {}
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;
    // Only a failed allocation leaves anything pending: it goes with the parser.
    ~XmlParser() {
        for (CXmlAttribute* a : m_attributeScratch) CXmlNode::DropAttribute(a);
        for (auto& level : m_levels)
            for (CXmlNode* node : level) CXmlNode::DropNode(node);
    }

    int Run() {
        MakeCopy();
        return ParseTop();
    }
    size_t ErrorOffset() const { return static_cast<size_t>(m_p - m_begin); }
    // True when the text ended while the root element was still open: a cut file.
    bool Truncated() const { return m_truncated; }

private:
    bool AtEnd() const { return m_p >= m_end; }

#if SOLVANE_XML_POOL
    CXmlNode* NewNode(CXmlNode* parent) {
        CXmlNode* node = new (m_arena.allocate(sizeof(ArenaNode), alignof(ArenaNode))) ArenaNode(parent);
        node->m_inArena = true;
        node->m_name.BorrowEmpty();
        node->m_value.BorrowEmpty();
        node->m_filterName.BorrowEmpty();
        node->m_children.BorrowEmpty();
        node->m_attributes.BorrowEmpty();
        return node;
    }
    CXmlAttribute* NewAttribute() {
        CXmlAttribute* attribute =
            new (m_arena.allocate(sizeof(ArenaAttribute), alignof(ArenaAttribute))) ArenaAttribute();
        attribute->m_inArena = true;
        attribute->m_name.BorrowEmpty();
        attribute->m_value.BorrowEmpty();
        return attribute;
    }
    // Room for a text of `size` bytes and its zero byte; Commit makes the text point there.
    char* TextBuffer(size_t size) { return static_cast<char*>(m_arena.allocateBytes(size + 1)); }
    // The texts of the tree point into one copy of the whole text in the arena, each ended by a zero byte
    // written over the character after it; the scan reads the original, so it never meets those.
    void MakeCopy() {
        const size_t size = static_cast<size_t>(m_end - m_begin);
        m_copy = TextBuffer(size);
        std::memcpy(m_copy, m_begin, size);
    }
    static void Commit(XmlText& text, char* bytes, size_t size) {
        bytes[size] = '\0';
        text.Borrow(bytes, size);
    }
    // The child list of a node that closes, in the arena at its final size.
    void SetChildren(CXmlNode& node, const std::vector<CXmlNode*>& children) {
        auto* items = static_cast<XmlPtr<CXmlNode>*>(
            m_arena.allocate(children.size() * sizeof(XmlPtr<CXmlNode>), alignof(XmlPtr<CXmlNode>)));
        for (size_t i = 0; i < children.size(); ++i) new (items + i) XmlPtr<CXmlNode>(children[i]);
        node.m_children.Borrow(items, children.size());
    }
    void SetAttributes(CXmlNode& node, const std::vector<CXmlAttribute*>& attributes) {
        auto* items = static_cast<XmlPtr<CXmlAttribute>*>(
            m_arena.allocate(attributes.size() * sizeof(XmlPtr<CXmlAttribute>), alignof(XmlPtr<CXmlAttribute>)));
        for (size_t i = 0; i < attributes.size(); ++i) new (items + i) XmlPtr<CXmlAttribute>(attributes[i]);
        node.m_attributes.Borrow(items, attributes.size());
    }
#else
    // Without the pool every object and text is the heap's own, so the address sanitizer sees each use after
    // free.
    CXmlNode* NewNode(CXmlNode* parent) { return new CXmlNode(parent); }
    CXmlAttribute* NewAttribute() { return new CXmlAttribute(); }
    char* TextBuffer(size_t size) {
        m_textScratch.resize(size + 1);
        return m_textScratch.data();
    }
    void MakeCopy() {
        m_copyScratch.assign(m_begin, m_end);
        m_copyScratch.push_back('\0');
        m_copy = m_copyScratch.data();
    }
    static void Commit(XmlText& text, char* bytes, size_t size) { text.assign(bytes, size); }
    static void SetChildren(CXmlNode& node, const std::vector<CXmlNode*>& children) {
        node.m_children.reserve(children.size());
        for (CXmlNode* child : children) node.m_children.push_back(child);
    }
    static void SetAttributes(CXmlNode& node, const std::vector<CXmlAttribute*>& attributes) {
        node.m_attributes.reserve(attributes.size());
        for (CXmlAttribute* a : attributes) node.m_attributes.push_back(a);
    }
    std::string m_textScratch;
    std::string m_copyScratch;
#endif
    // The copy's byte for a character of the text.
    char* InCopy(const char* p) const { return m_copy + (p - m_begin); }
    void Store(XmlText& text, const char* start, size_t size) { Commit(text, InCopy(start), size); }
    // Lists of the parser's own growth never fail after a node was made: room comes first.
    template <class T>
    static void MakeRoom(std::vector<T>& list) {
        if (list.size() == list.capacity()) list.reserve(list.size() * 2 + 8);
    }

    // The scanning loops step a local pointer: stepping the member would store it at every character,
    // since the compiler cannot tell it from the text that the loops read.
    void SkipWhitespace() { m_p = skipSpace(m_p, m_end); }

    bool SkipTo(char c) {
        if (m_p < m_end && *m_p == c) return true;  // mostly it is right there: no call for that
        const void* hit = m_p < m_end ? std::memchr(m_p, c, static_cast<size_t>(m_end - m_p)) : nullptr;
        m_p = hit ? static_cast<const char*>(hit) : m_end;
        return hit != nullptr;
    }

    bool StartsWith(std::string_view s) const {
        return static_cast<size_t>(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
    }

    const char* Find(const char* from, std::string_view s) const {
        if (from > m_end) return nullptr;
        const std::string_view hay(from, static_cast<size_t>(m_end - from));
        const size_t at = hay.find(s);
        return at == std::string_view::npos ? nullptr : from + at;
    }

    // The ">" that closes a DOCTYPE declaration: its quoted literals and its internal subset in "[" ... "]",
    // with the subset's own quoted values, comments and processing instructions, may hold ">".
    const char* FindDoctypeEnd(const char* p) const {
        bool inSubset = false;
        while (p < m_end) {
            const char c = *p;
            if (c == '"' || c == '\'') {
                const void* close = std::memchr(p + 1, c, static_cast<size_t>(m_end - p - 1));
                if (!close) return nullptr;
                p = static_cast<const char*>(close) + 1;
                continue;
            }
            if (!inSubset) {
                if (c == '>') return p;
                inSubset = c == '[';
                ++p;
                continue;
            }
            const std::string_view rest(p, static_cast<size_t>(m_end - p));
            const bool comment = rest.starts_with("<!--");
            const std::string_view close = comment ? "-->" : rest.starts_with("<?") ? "?>" : "";
            if (!close.empty()) {
                const char* at = Find(p + (comment ? 4 : 2), close);
                if (!at) return nullptr;
                p = at + close.size();
                continue;
            }
            inSubset = c != ']';
            ++p;
        }
        return nullptr;
    }

    // Steps 3 to 6: the item after "<" when it is not an element. Returns -1 when it is an element,
    // 0 when the item was read, else the error code. The item goes to the parent, or to the prolog.
    int ParseSpecial(CXmlNode* parent) {
        if (m_p < m_end && *m_p != '!' && *m_p != '?') return -1;  // an element, as nearly always
        std::string_view name;
        const char* valueStart;
        const char* valueEnd;
        const char* resume;
        if (StartsWith("![CDATA[")) {
            valueStart = m_p + 8;
            const char* close = Find(valueStart, "]]>");
            if (!close) return kXmlUnterminatedCData;
            name = kXmlCDataName, valueEnd = close, resume = close + 3;
        } else if (StartsWith("!--")) {
            valueStart = m_p + 3;
            const char* close = Find(valueStart, "-->");
            if (!close) return kXmlUnterminatedComment;
            name = kXmlCommentName, valueEnd = close, resume = close + 3;
        } else if (StartsWith("?")) {
            valueStart = m_p + 1;
            const char* close = Find(valueStart, "?>");
            if (!close) return kXmlUnterminatedProcessing;
            name = kXmlProcessingName, valueEnd = close, resume = close + 2;
        } else if (StartsWith("!")) {
            valueStart = m_p;
            const char* close = StartsWith("!DOCTYPE") ? FindDoctypeEnd(valueStart) : Find(valueStart, ">");
            if (!close) return kXmlUnterminatedDeclaration;
            name = kXmlDeclarationName, valueEnd = close, resume = close + 1;
        } else {
            return -1;
        }
        CXmlNode* owner = parent ? parent : &m_prolog;
        if (parent)
            MakeRoom(m_levels[m_open.size() - 1]);
        else
            owner->m_children.reserve(owner->m_children.size() + 1);
        CXmlNode* node = NewNode(owner);
        if (parent)
            m_levels[m_open.size() - 1].push_back(node);
        else
            owner->m_children.push_back(node);
        node->m_name.Borrow(name.data(), name.size());  // the kinds' names are literals
        Store(node->m_value, valueStart, static_cast<size_t>(valueEnd - valueStart));
        m_p = resume;
        return 0;
    }

    // Steps 7 and 8: the name and attributes of an element whose name starts at m_p. Sets empty when the
    // element closed itself with "/>".
    int ParseStartTag(CXmlNode& node, bool& empty) {
        // Attributes are collected aside and moved into the node in one allocation, whatever the outcome.
        const int code = ParseNameAndAttributes(node, empty);
        if (!m_attributeScratch.empty()) {
            SetAttributes(node, m_attributeScratch);
            m_attributeScratch.clear();
        }
        return code;
    }

    // Advances to the first character of the given classes (or the end).
    template <uint8_t Stops>
    void ScanTo() {
        m_p = scanTo<Stops>(m_p, m_end);
    }

    // The scan keeps its position in locals: the bytes written into the copy could be the parser's own
    // members as far as the compiler knows, which would reload them after every write.
    int ParseNameAndAttributes(CXmlNode& node, bool& empty) {
        const char* const end = m_end;
        const char* p = m_p;
        const auto fail = [this, &p](int code) {
            m_p = p;
            return code;
        };
        const char* nameStart = p;
        p = scanTo<kStopSpace | kStopSlash | kStopGreater>(p, end);
        Store(node.m_name, nameStart, static_cast<size_t>(p - nameStart));
        if (p == end) return fail(kXmlNameAtEnd);
        for (;;) {
            p = skipSpace(p, end);
            if (p == end) return fail(kXmlEndInAttributes);
            if (*p == '/') {
                m_p = p;
                if (!SkipTo('>')) return kXmlNoCloseAngle;
                ++m_p;
                empty = true;
                return 0;
            }
            if (*p == '>') {
                m_p = p + 1;
                empty = false;
                return 0;
            }
            const char* attrStart = p;
            p = scanTo<kStopSpace | kStopSlash | kStopGreater | kStopEquals>(p, end);
            if (p == end) return fail(kXmlAttributeNameAtEnd);
            MakeRoom(m_attributeScratch);
            CXmlAttribute& a = *NewAttribute();
            m_attributeScratch.push_back(&a);  // kept with its name only if the value fails
            Store(a.m_name, attrStart, static_cast<size_t>(p - attrStart));
            p = skipSpace(p, end);
            if (p == end) return fail(kXmlEndAfterAttributeName);
            if (*p != '=') return fail(kXmlNoEquals);
            p = scanTo<kStopQuote>(p + 1, end);
            if (p == end) return fail(kXmlNoOpeningQuote);
            const char quote = *p++;
            const char* valueStart = p;
            bool reference = false;
            const char* close = findQuote(valueStart, end, quote, reference);
            if (!close) {
                p = end;
                return fail(kXmlNoClosingQuote);
            }
            p = close + 1;
            size_t size = static_cast<size_t>(close - valueStart);
            char* bytes = InCopy(valueStart);
            if (reference) size = decodeEntities(bytes, size, bytes);
            Commit(a.m_value, bytes, size);
        }
    }

    // Step 9: one piece of element text, cleaned and appended to the value.
    void AppendText(CXmlNode& node, const char* start, const char* end) {
        while (start < end && isSpace(*start)) ++start;
        if (start == end) return;
        while (end > start && isSpace(end[-1])) --end;  // trailing blanks go, and line ends go anyway
        XmlText& value = node.m_value;
        const size_t base = value.size();
        const size_t size = static_cast<size_t>(end - start);
        // The first piece stays where it lies in the copy; a later one (text after a child) is joined.
        char* bytes = InCopy(start);
        if (base) {
            bytes = TextBuffer(base + size);
            std::memcpy(bytes, value.data(), base);
            std::memcpy(bytes + base, start, size);
        }
        // Most texts hold neither control characters nor references: they are taken as they stand.
        char* text = bytes + base;
        const uint8_t special = textSpecials(start, size);
        if (!special) {
            Commit(value, bytes, base + size);
            return;
        }
        if (!(special & kTextControl)) {
            Commit(value, bytes, base + decodeEntities(text, size, text));
            return;
        }
        // Control characters go (tabs and line ends among them); everything from 0x80 up stays, so
        // accented text survives a save and reload.
        bool hasAmpersand = false;
        size_t out = 0;
        for (size_t i = 0; i < size; ++i) {
            const char c = text[i];
            hasAmpersand |= c == '&';
            if (!isControl(static_cast<unsigned char>(c))) text[out++] = c;
        }
        while (out > 0 && text[out - 1] == ' ') --out;
        if (hasAmpersand) out = decodeEntities(text, out, text);
        Commit(value, bytes, base + out);
    }

    int ParseTop() {
        for (;;) {
            if (!SkipTo('<')) return 0;
            ++m_p;
            SkipWhitespace();
            if (AtEnd()) return kXmlLessThanAtEnd;
            const int special = ParseSpecial(nullptr);
            if (special > 0) return special;
            if (special == 0) continue;
            return ParseElement(m_root);
        }
    }

    // Children of each open element are collected per level and moved into their parent when it closes
    // (or when parsing stops), so each child array is allocated once at its final size.
    void Push(CXmlNode& node) {
        m_open.push_back(&node);
        if (m_levels.size() < m_open.size()) m_levels.resize(m_open.size());
        m_levels[m_open.size() - 1].clear();
    }

    void Pop() {
        auto& level = m_levels[m_open.size() - 1];
        CXmlNode& node = *m_open.back();
        if (!level.empty()) {
            if (node.m_children.empty()) {
                SetChildren(node, level);
            } else {
                node.m_children.reserve(node.m_children.size() + level.size());
                for (CXmlNode* child : level) node.m_children.push_back(child);
            }
            level.clear();
        }
        m_open.pop_back();
    }

    int ParseElement(CXmlNode& root) {
        const int code = ParseElementTree(root);
        while (!m_open.empty()) Pop();
        return code;
    }

    // The root element and everything inside it.
    int ParseElementTree(CXmlNode& root) {
        bool empty = false;
        if (int code = ParseStartTag(root, empty)) return code;
        if (empty) return 0;
        std::vector<CXmlNode*>& open = m_open;
        Push(root);
        while (!open.empty()) {
            CXmlNode& node = *open.back();
            // Between the tags of an indented file there is only white space: no text to look at.
            SkipWhitespace();
            const char* textStart = m_p;
            bool more = m_p < m_end && *m_p == '<';
            if (!more) {
                more = SkipTo('<');
                AppendText(node, textStart, m_p);
            }
            if (!more) {
                // An element left open at the end of the text is accepted as read so far, and marked.
                m_truncated = true;
                return 0;
            }
            ++m_p;
            if (m_p < m_end && *m_p == '/') {
                ++m_p;
                SkipWhitespace();
                if (AtEnd()) return kXmlEndAfterEndTagStart;
                const char* nameStart = m_p;
                ScanTo<kStopSpace | kStopGreater>();
                if (AtEnd()) return kXmlEndTagNameAtEnd;
                if (std::string_view(nameStart, static_cast<size_t>(m_p - nameStart)) != node.m_name) {
                    m_p = nameStart;
                    return kXmlEndTagMismatch;
                }
                if (!SkipTo('>')) return kXmlNoCloseAngle;
                ++m_p;
                Pop();
                continue;
            }
            SkipWhitespace();
            if (AtEnd()) return kXmlLessThanAtEnd;
            const int special = ParseSpecial(&node);
            if (special > 0) return special;
            if (special == 0) continue;
            auto& level = m_levels[open.size() - 1];
            MakeRoom(level);
            CXmlNode& c = *NewNode(&node);
            level.push_back(&c);
            if (int code = ParseStartTag(c, empty)) return code;
            if (!empty) Push(c);
        }
        return 0;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    char* m_copy = nullptr;
    CXmlNode& m_root;
    CXmlNode& m_prolog;
    [[maybe_unused]] xmlpool::Arena& m_arena;
    std::vector<CXmlNode*> m_open;
    bool m_truncated = false;
    std::vector<std::vector<CXmlNode*>> m_levels;
    std::vector<CXmlAttribute*> m_attributeScratch;
};

namespace {
void describeFailure(std::string& out, int code, std::string_view text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    out = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + XmlParseCodeText(code) +
          " (code " + std::to_string(code) + ")";
}
}  // namespace

int CXmlDocument::Parse(std::string_view text) {
    Clear();
    m_truncated = false;
    m_lastParseCode = 0;
    m_lastError.clear();
    // The text ends at its first zero byte, as the stored files were always read.
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    if (text.empty()) {
        m_lastParseCode = kXmlEmptyText;
        m_lastError = std::string(XmlParseCodeText(kXmlEmptyText)) + " (code " + std::to_string(kXmlEmptyText) + ")";
        return kXmlEmptyText;
    }
    if (!m_arena) m_arena = std::make_unique<xmlpool::Arena>();
    XmlParser parser(text, m_root, m_prolog, *m_arena);
    const int code = parser.Run();
    m_arenaMark = xmlpool::ArenaOwnershipMark();
    m_truncated = code == 0 && parser.Truncated();
    if (code != 0) {
        m_lastParseCode = code;
        describeFailure(m_lastError, code, text, parser.ErrorOffset());
    }
    return code;
}

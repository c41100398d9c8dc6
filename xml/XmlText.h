#pragma once
// The text of a node or attribute. A parsed document keeps its names and values in its own arena and the
// texts only point there; a text that is set or edited holds a heap copy of its own. The text is always
// followed by a zero byte, so c_str() costs nothing. It reads like a const std::string and converts to one
// (or to a std::string_view) wherever one is wanted; a copy of a text is always a text of its own.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

// Counts the texts and lists of parsed documents that took memory of their own after the parse: while
// it stands still, a document can drop its arena without looking at what lies in it.
namespace xmlpool {
inline std::atomic<uint64_t> g_arenaObjectsOwning{0};
inline void NoteArenaObjectOwns() noexcept { g_arenaObjectsOwning.fetch_add(1, std::memory_order_relaxed); }
inline uint64_t ArenaOwnershipMark() noexcept { return g_arenaObjectsOwning.load(std::memory_order_relaxed); }
}  // namespace xmlpool

class XmlText {
public:
    using value_type = char;
    using size_type = size_t;
    using const_iterator = const char*;
    using iterator = const char*;
    static constexpr size_t npos = std::string::npos;

    XmlText() noexcept = default;
    explicit XmlText(std::string_view text) { assign(text); }
    XmlText(const XmlText& other) { assign(other.view()); }
    XmlText(XmlText&& other) { take(other); }
    XmlText& operator=(const XmlText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    XmlText& operator=(XmlText&& other) {
        if (this != &other) {
            if (Owns()) release();
            take(other);
        }
        return *this;
    }
    XmlText& operator=(std::string_view text) { return assign(text); }
    XmlText& operator=(const std::string& text) { return assign(std::string_view(text)); }
    XmlText& operator=(const char* text) { return assign(text ? std::string_view(text) : std::string_view()); }
    XmlText& operator=(char c) { return assign(std::string_view(&c, 1)); }
    ~XmlText() { release(); }

    // Points the text at bytes that outlive it and end in a zero byte (the document's arena). The texts of
    // the objects in an arena are always borrowed or their own, never the plain empty text, so that the
    // step to memory of their own is seen (NoteArenaObjectOwns).
    void Borrow(const char* data, size_t size) noexcept {
        release();
        m_data = data;
        m_bits = size;
    }
    void BorrowEmpty() noexcept { Borrow(kBorrowedEmpty, 0); }
    bool IsBorrowed() const noexcept { return !Owns() && m_data != kEmpty; }

    const char* data() const noexcept { return m_data; }
    const char* c_str() const noexcept { return m_data; }
    size_t size() const noexcept { return m_bits & ~kOwnBit; }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return m_data; }
    const char* end() const noexcept { return m_data + size(); }
    const char* cbegin() const noexcept { return m_data; }
    const char* cend() const noexcept { return m_data + size(); }
    char operator[](size_t i) const noexcept { return m_data[i]; }
    char at(size_t i) const { return view().at(i); }
    char front() const noexcept { return m_data[0]; }
    char back() const noexcept { return m_data[size() - 1]; }
    std::string_view view() const noexcept { return {m_data, size()}; }
    std::string str() const { return std::string(m_data, size()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
    size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
    size_t find(const char* s, size_t pos = 0) const noexcept { return view().find(s, pos); }
    size_t rfind(std::string_view s, size_t pos = npos) const noexcept { return view().rfind(s, pos); }
    size_t rfind(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
    size_t rfind(const char* s, size_t pos = npos) const noexcept { return view().rfind(s, pos); }
    size_t find_first_of(std::string_view s, size_t pos = 0) const noexcept { return view().find_first_of(s, pos); }
    size_t find_first_of(char c, size_t pos = 0) const noexcept { return view().find_first_of(c, pos); }
    size_t find_last_of(std::string_view s, size_t pos = npos) const noexcept { return view().find_last_of(s, pos); }
    size_t find_last_of(char c, size_t pos = npos) const noexcept { return view().find_last_of(c, pos); }
    size_t find_first_not_of(std::string_view s, size_t pos = 0) const noexcept {
        return view().find_first_not_of(s, pos);
    }
    size_t find_first_not_of(char c, size_t pos = 0) const noexcept { return view().find_first_not_of(c, pos); }
    size_t find_last_not_of(std::string_view s, size_t pos = npos) const noexcept {
        return view().find_last_not_of(s, pos);
    }
    size_t find_last_not_of(char c, size_t pos = npos) const noexcept { return view().find_last_not_of(c, pos); }
    int compare(std::string_view s) const noexcept { return view().compare(s); }
    int compare(size_t pos, size_t n, std::string_view s) const { return view().compare(pos, n, s); }
    int compare(size_t pos, size_t n, std::string_view s, size_t pos2, size_t n2 = npos) const {
        return view().compare(pos, n, s, pos2, n2);
    }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool starts_with(char c) const noexcept { return view().starts_with(c); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    bool ends_with(char c) const noexcept { return view().ends_with(c); }
    std::string substr(size_t pos = 0, size_t n = npos) const { return std::string(view().substr(pos, n)); }

    // Editing makes the text its own.
    XmlText& assign(std::string_view text);
    XmlText& assign(const char* data, size_t size) { return assign(std::string_view(data, size)); }
    XmlText& append(std::string_view text);
    XmlText& append(const char* data, size_t size) { return append(std::string_view(data, size)); }
    XmlText& append(size_t count, char c);
    XmlText& operator+=(std::string_view text) { return append(text); }
    XmlText& operator+=(const XmlText& text) { return append(text.view()); }
    XmlText& operator+=(const std::string& text) { return append(std::string_view(text)); }
    XmlText& operator+=(const char* text) { return append(std::string_view(text)); }
    XmlText& operator+=(char c) { return append(std::string_view(&c, 1)); }
    void push_back(char c) { append(std::string_view(&c, 1)); }
    void pop_back() { resize(size() - 1); }
    void clear() noexcept {
        const bool borrowed = IsBorrowed();
        release();
        m_data = borrowed ? kBorrowedEmpty : kEmpty;
        m_bits = 0;
    }
    void resize(size_t size, char c = '\0');
    void reserve(size_t capacity);
    XmlText& erase(size_t pos = 0, size_t n = npos);
    XmlText& insert(size_t pos, std::string_view text);
    XmlText& replace(size_t pos, size_t n, std::string_view text);
    // Writable bytes of a text made its own (for editing in place; the size stays).
    char* MutableData();

    friend bool operator==(const XmlText& a, const XmlText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const XmlText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const XmlText& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const XmlText& a, const std::string& b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const XmlText& a, const XmlText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const XmlText& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const XmlText& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const XmlText& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }

private:
    static inline const char kEmpty[1] = "";
    static inline const char kBorrowedEmpty[1] = "";
    // A text of its own lies in a heap block that starts with its capacity; the top bit of m_bits says so,
    // which keeps a text at two words.
    static constexpr size_t kOwnBit = size_t(1) << (8 * sizeof(size_t) - 1);
    bool Owns() const noexcept { return (m_bits & kOwnBit) != 0; }
    size_t Capacity() const noexcept { return Owns() ? reinterpret_cast<const size_t*>(m_data)[-1] : 0; }
    void SetSize(size_t size) noexcept { m_bits = size | (m_bits & kOwnBit); }
    static char* NewBytes(size_t capacity);
    void release() noexcept {
        if (Owns()) ::operator delete(const_cast<char*>(m_data) - sizeof(size_t));
        m_bits &= ~kOwnBit;
    }
    // A borrowed text is copied, not taken: the copy must not outlive the arena.
    void take(XmlText& other) {
        if (!other.Owns()) {
            assign(other.view());
            return;
        }
        if (IsBorrowed()) xmlpool::NoteArenaObjectOwns();
        release();
        m_data = other.m_data;
        m_bits = other.m_bits;
        other.m_data = kEmpty;
        other.m_bits = 0;
    }
    // Makes room for `capacity` bytes and the zero byte, keeping the text.
    void own(size_t capacity);

    const char* m_data = kEmpty;
    size_t m_bits = 0;  // the size, and kOwnBit for a text of its own
};

inline std::string operator+(const XmlText& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a.view()).append(b);
    return out;
}
inline std::string operator+(const XmlText& a, const XmlText& b) { return a + b.view(); }
inline std::string operator+(const XmlText& a, const char* b) { return a + std::string_view(b); }
inline std::string operator+(const XmlText& a, const std::string& b) { return a + std::string_view(b); }
inline std::string operator+(const XmlText& a, char b) { return a + std::string_view(&b, 1); }
inline std::string operator+(std::string_view a, const XmlText& b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b.view());
    return out;
}
inline std::string operator+(const char* a, const XmlText& b) { return std::string_view(a) + b; }
inline std::string operator+(const std::string& a, const XmlText& b) { return std::string_view(a) + b; }
inline std::string operator+(std::string&& a, const XmlText& b) { return std::move(a.append(b.view())); }
inline std::string operator+(char a, const XmlText& b) { return std::string_view(&a, 1) + b; }

static_assert(sizeof(XmlText) == 2 * sizeof(void*), "a document holds millions of texts");

std::ostream& operator<<(std::ostream& out, const XmlText& text);
// Test printers show the text as a quoted string rather than as a list of characters.
void PrintTo(const XmlText& text, std::ostream* out);

template <>
struct std::hash<XmlText> {
    size_t operator()(const XmlText& text) const noexcept { return std::hash<std::string_view>()(text.view()); }
};

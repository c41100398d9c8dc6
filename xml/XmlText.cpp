// Node texts: borrowed from the document's arena until they are edited.
#include "xml/XmlText.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

// Keeps a text as borrowed bytes until an edit needs writable ones, then in an owned heap block.
// The block holds its capacity in a size_t, then the characters and a NUL; m_data points past that
// header, and m_bits joins the size with kOwnBit. Growth goes through own and replacement through
// assign, and both allocate before they release, so a failed allocation leaves the text unchanged.
char* XmlText::NewBytes(size_t capacity) {
    if (capacity >= kOwnBit - sizeof(size_t) - 1) throw std::length_error("XmlText");
    auto* block = static_cast<char*>(::operator new(sizeof(size_t) + capacity + 1));
    std::memcpy(block, &capacity, sizeof capacity);
    return block + sizeof(size_t);
}

void XmlText::own(size_t capacity) {
    if (capacity == 0) capacity = 1;  // an owned text has a capacity
    const size_t have = Capacity();
    if (Owns() && capacity <= have) return;
    // Growing an owned block by at least half spares repeated appends a copy each time: at
    // capacity 100, a request for 101 gives 150.
    if (Owns()) capacity = std::max(capacity, have + have / 2);
    const size_t size = this->size();
    char* bytes = NewBytes(capacity);
    std::memcpy(bytes, m_data, size);
    bytes[size] = '\0';
    // Must come before m_data and m_bits change, while the text still counts as borrowed.
    if (IsBorrowed()) xmlpool::NoteArenaObjectOwns();
    release();
    m_data = bytes;
    m_bits = size | kOwnBit;
}

XmlText& XmlText::assign(std::string_view text) {
    if (text.empty()) {
        if (Owns())
            const_cast<char*>(m_data)[0] = '\0';
        else if (IsBorrowed())
            m_data = kBorrowedEmpty;
        SetSize(0);
        return *this;
    }
    // The source may lie inside this text: the new bytes are copied before the old ones go.
    if (Owns() && text.size() <= Capacity()) {
        char* bytes = const_cast<char*>(m_data);
        std::memmove(bytes, text.data(), text.size());
        bytes[text.size()] = '\0';
        SetSize(text.size());
        return *this;
    }
    char* bytes = NewBytes(text.size());
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    if (IsBorrowed()) xmlpool::NoteArenaObjectOwns();
    release();
    m_data = bytes;
    m_bits = text.size() | kOwnBit;
    return *this;
}

XmlText& XmlText::append(std::string_view text) {
    if (text.empty()) return *this;
    const size_t size = this->size();
    if (text.size() > npos / 2 - size) throw std::length_error("XmlText::append");
    // After own there is room, so the nested call takes the in-place path below and the recursion
    // stops there.
    if (!Owns() || size + text.size() > Capacity()) {
        // The source may lie inside this text, whose bytes move.
        const std::string copy(text);
        own(size + copy.size());
        return append(std::string_view(copy));
    }
    char* bytes = const_cast<char*>(m_data);
    std::memmove(bytes + size, text.data(), text.size());
    SetSize(size + text.size());
    bytes[size + text.size()] = '\0';
    return *this;
}

XmlText& XmlText::append(size_t count, char c) {
    if (count == 0) return *this;
    const size_t size = this->size();
    if (count > npos / 2 - size) throw std::length_error("XmlText::append");
    own(size + count);
    char* bytes = const_cast<char*>(m_data);
    std::memset(bytes + size, c, count);
    SetSize(size + count);
    bytes[size + count] = '\0';
    return *this;
}

void XmlText::resize(size_t size, char c) {
    const size_t have = this->size();
    if (size > have) {
        append(size - have, c);
        return;
    }
    if (size == have) return;
    if (size == 0) {
        assign(std::string_view());
        return;
    }
    // Asks for the old size, not the new one, because own copies all current bytes: cutting a
    // borrowed 10 to 4 needs room for 10 first.
    own(have);
    const_cast<char*>(m_data)[size] = '\0';
    SetSize(size);
}

void XmlText::reserve(size_t capacity) { own(std::max(capacity, size())); }

XmlText& XmlText::erase(size_t pos, size_t n) { return replace(pos, n, std::string_view()); }

XmlText& XmlText::insert(size_t pos, std::string_view text) { return replace(pos, 0, text); }

// Edits a separate string, so the argument may lie inside this text. A pos past the end throws
// std::out_of_range and n is clipped to the end; erase and insert inherit both.
XmlText& XmlText::replace(size_t pos, size_t n, std::string_view text) {
    std::string edited(view());
    edited.replace(pos, n, text);
    return assign(std::string_view(edited));
}

// The pointer holds only until an edit replaces the block.
char* XmlText::MutableData() {
    own(size());
    return const_cast<char*>(m_data);
}

std::ostream& operator<<(std::ostream& out, const XmlText& text) { return out << text.view(); }

void PrintTo(const XmlText& text, std::ostream* out) { *out << '"' << text.view() << '"'; }

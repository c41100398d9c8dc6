// Node texts: borrowed from the document's arena until they are edited.
#include "xml/XmlText.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

void XmlText::own(size_t capacity) {
    if (capacity == 0) capacity = 1;  // an owned text has a capacity
    if (m_capacity && capacity <= m_capacity) return;
    if (m_capacity) capacity = std::max(capacity, m_capacity + m_capacity / 2);
    char* bytes = new char[capacity + 1];
    std::memcpy(bytes, m_data, m_size);
    bytes[m_size] = '\0';
    if (IsBorrowed()) xmlpool::NoteArenaObjectOwns();
    release();
    m_data = bytes;
    m_capacity = capacity;
}

XmlText& XmlText::assign(std::string_view text) {
    if (text.empty()) {
        if (m_capacity)
            const_cast<char*>(m_data)[0] = '\0';
        else if (IsBorrowed())
            m_data = kBorrowedEmpty;
        m_size = 0;
        return *this;
    }
    // The source may lie inside this text: the new bytes are copied before the old ones go.
    if (m_capacity && text.size() <= m_capacity) {
        char* bytes = const_cast<char*>(m_data);
        std::memmove(bytes, text.data(), text.size());
        bytes[text.size()] = '\0';
        m_size = text.size();
        return *this;
    }
    char* bytes = new char[text.size() + 1];
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    if (IsBorrowed()) xmlpool::NoteArenaObjectOwns();
    release();
    m_data = bytes;
    m_size = text.size();
    m_capacity = text.size();
    return *this;
}

XmlText& XmlText::append(std::string_view text) {
    if (text.empty()) return *this;
    if (text.size() > npos / 2 - m_size) throw std::length_error("XmlText::append");
    if (!m_capacity || m_size + text.size() > m_capacity) {
        // The source may lie inside this text, whose bytes move.
        const std::string copy(text);
        own(m_size + copy.size());
        return append(std::string_view(copy));
    }
    char* bytes = const_cast<char*>(m_data);
    std::memmove(bytes + m_size, text.data(), text.size());
    m_size += text.size();
    bytes[m_size] = '\0';
    return *this;
}

XmlText& XmlText::append(size_t count, char c) {
    if (count == 0) return *this;
    own(m_size + count);
    char* bytes = const_cast<char*>(m_data);
    std::memset(bytes + m_size, c, count);
    m_size += count;
    bytes[m_size] = '\0';
    return *this;
}

void XmlText::resize(size_t size, char c) {
    if (size > m_size) {
        append(size - m_size, c);
        return;
    }
    if (size == m_size) return;
    if (size == 0) {
        assign(std::string_view());
        return;
    }
    own(m_size);
    const_cast<char*>(m_data)[size] = '\0';
    m_size = size;
}

void XmlText::reserve(size_t capacity) { own(std::max(capacity, m_size)); }

XmlText& XmlText::erase(size_t pos, size_t n) { return replace(pos, n, std::string_view()); }

XmlText& XmlText::insert(size_t pos, std::string_view text) { return replace(pos, 0, text); }

XmlText& XmlText::replace(size_t pos, size_t n, std::string_view text) {
    std::string edited(view());
    edited.replace(pos, n, text);
    return assign(std::string_view(edited));
}

char* XmlText::MutableData() {
    own(m_size);
    return const_cast<char*>(m_data);
}

std::ostream& operator<<(std::ostream& out, const XmlText& text) { return out << text.view(); }

void PrintTo(const XmlText& text, std::ostream* out) { *out << '"' << text.view() << '"'; }

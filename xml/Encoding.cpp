// Conversions between the file encodings and the program's UTF-8 text.
#include <cstring>

#include "xml/TextFile.h"

namespace {

// Windows-1252 0x80-0x9F; the five unassigned bytes keep their C1 code points, as the system's own
// conversion does.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// These are the bytes whose entries in kCp1252High equal themselves; the list and the table must
// stay in step.
bool isUnassigned1252(unsigned b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

// Defined for every byte, so it cannot fail: 0x80 gives U+20AC, while 0xE9 is its own code point.
uint32_t Windows1252ToCodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
    return byte;
}

// Returns -1 when the code page has no such character; 0 is a valid result, so test for a negative
// value. U+20AC is found at index 0 and gives 0x80, but U+0085 gives -1, because byte 0x85 stands
// for U+2026.
int CodePointToWindows1252(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    if (cp >= 0x80 && cp <= 0x9F) return isUnassigned1252(cp) ? static_cast<int>(cp) : -1;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == cp && !isUnassigned1252(0x80 + i)) return 0x80 + i;
    return -1;
}

// Writes no terminator and returns the byte count: U+20AC becomes E2 82 AC. The clamp keeps the
// result within four bytes. Surrogates are not refused here, so the converters below join or
// replace them first.
int Utf8EncodeChar(uint32_t cp, char out[4]) {
    if (cp > 0x10FFFF) cp = 0x10FFFF;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void Utf8Append(std::string& out, uint32_t cp) {
    char buf[4];
    out.append(buf, static_cast<size_t>(Utf8EncodeChar(cp, buf)));
}

// Needs pos < text.size() and moves pos by at least one, so calling loops always end. A byte that
// starts no valid sequence is read alone as Windows-1252: E9 followed by "t" gives U+00E9, and "t"
// is read next.
uint32_t Utf8NextCodePoint(std::string_view text, size_t& pos) {
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned b = byteAt(pos);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    int extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3, cp = b & 0x07, min = 0x10000;
    }
    // pos + extra is the index of the last byte needed. A sequence cut off by the end of the text,
    // or a byte that is no valid lead (extra is 0), falls through to the code page.
    if (extra && pos + extra < text.size() + 0) {
        bool ok = true;
        for (int i = 1; i <= extra && ok; ++i) {
            const unsigned c = byteAt(pos + i);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The minimum rejects overlong forms: E0 80 80 has well-formed continuation bytes but
        // gives 0, below 0x800.
        if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            pos += 1 + extra;
            return cp;
        }
    }
    // Not UTF-8: an 8-bit byte of the old code page.
    ++pos;
    return Windows1252ToCodePoint(static_cast<unsigned char>(b));
}

namespace {

// Length of the prefix that is strict UTF-8 free of zero bytes and of the C1 code points U+0080-U+009F,
// i.e. text that the lenient file decoding would give back unchanged.
size_t cleanUtf8Prefix(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            const uint64_t high = word & 0x8080808080808080ull;
            // Sets the top bit of a zero byte. A borrow can also flag a byte above a real zero,
            // but never without one, so the test for the whole word is exact. After a break, the
            // code below takes one character and then tries whole words again.
            const uint64_t zero = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
            if (high | zero) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned b = static_cast<unsigned char>(text[i]);
        if (b == 0) return i;
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t pos = i;
        const uint32_t cp = Utf8NextCodePoint(text, pos);
        // A valid multi-byte sequence advances by at least two, so a step of one means the byte
        // was read through the code page fallback.
        if (pos == i + 1 || (cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) return i;
        i = pos;
    }
    return n;
}

}  // namespace

// Copies the clean prefix whole and decodes with care only from the first doubtful byte; a zero
// byte ends the text. Unlike Utf8NextCodePoint, it turns invalid input into U+FFFD: E9 followed by
// "t" gives U+FFFD and "t". usedDefault may be null and is only ever set to true, so the caller
// must clear it beforehand.
std::string DecodeUtf8File(std::string_view bytes, bool* usedDefault) {
    const size_t clean = cleanUtf8Prefix(bytes);
    std::string out(bytes.substr(0, clean));
    if (clean == bytes.size()) return out;
    out.reserve(bytes.size() + 16);
    // Reading past the end yields 0, which is no continuation byte, so a sequence cut off by the
    // end stops there without a separate check.
    const auto byteAt = [&](size_t i) -> unsigned {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
    };
    size_t i = clean;
    uint32_t pendingHigh = 0;  // a decoded high surrogate waiting for its low half
    // Called before anything else is written, so the replacement for an unpaired high surrogate
    // keeps its place in the text.
    const auto flushHigh = [&] {
        if (pendingHigh) {
            Utf8Append(out, kReplacement);
            if (usedDefault) *usedDefault = true;
            pendingHigh = 0;
        }
    };
    const auto replace = [&] {
        flushHigh();
        Utf8Append(out, kReplacement);
        if (usedDefault) *usedDefault = true;
    };
    while (i < bytes.size()) {
        const unsigned b = byteAt(i);
        if (b == 0) break;
        uint32_t cp;
        int extra;
        uint32_t least;  // the smallest code point of that length: below it the sequence is overlong
        if (b < 0x80) {
            cp = b, extra = 0, least = 0;
        } else if (b >= 0xC0 && b <= 0xDF) {
            cp = b & 0x1F, extra = 1, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F, extra = 2, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF7) {
            cp = b & 0x07, extra = 3, least = 0x10000;
        } else {
            // A continuation byte without its lead, or a lead that UTF-8 does not have.
            replace();
            ++i;
            continue;
        }
        // Only continuation bytes continue a sequence: any other byte ends it unread, so a stray 8-bit
        // byte of another code page can never swallow the "<", "/" or quote that follows it.
        int taken = 0;
        while (taken < extra) {
            const unsigned c = byteAt(i + 1 + static_cast<size_t>(taken));
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
            ++taken;
        }
        i += 1 + static_cast<size_t>(taken);
        // Beyond U+10FFFF (F4 90.. and the leads F5 to F7) is no character, and U+FFFE and U+FFFF are none
        // that a text may hold: each is one replacement, reported like any other invalid sequence.
        if (taken < extra || cp < least || cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF) {
            replace();
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            flushHigh();
            pendingHigh = cp;
            continue;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (pendingHigh) {
                // Joins surrogates that were each encoded as three bytes: ED A0 BD ED B8 80 gives
                // D83D and DE00, hence U+1F600.
                cp = 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00);
                pendingHigh = 0;
            } else {
                cp = kReplacement;
                if (usedDefault) *usedDefault = true;
            }
        } else {
            flushHigh();
        }
        // A C1 code point is taken for a Windows-1252 byte that was widened unconverted: C2 80
        // becomes U+20AC.
        if (cp >= 0x80 && cp <= 0x9F) cp = Windows1252ToCodePoint(static_cast<unsigned char>(cp));
        Utf8Append(out, cp);
    }
    // Reached after a zero byte as well as at the end, either of which can leave a high surrogate
    // waiting.
    flushHigh();
    return out;
}

// The result can be longer than the input, as 0x80 takes three bytes. Utf8ToWindows1252 gives back
// the same bytes for any input.
std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out += ch;
        else
            Utf8Append(out, Windows1252ToCodePoint(b));
    }
    return out;
}

// Input bytes that are not UTF-8 come through unchanged, since they are read as Windows-1252 and
// mapped back. A character outside the code page is replaced by the whole defaultChar string, or
// "?" if it is null, and reported in usedDefault.
std::string Utf8ToWindows1252(std::string_view text, const char* defaultChar, bool* usedDefault) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++pos;
            continue;
        }
        const uint32_t cp = Utf8NextCodePoint(text, pos);
        const int mapped = CodePointToWindows1252(cp);
        if (mapped >= 0) {
            out += static_cast<char>(mapped);
        } else {
            out += defaultChar ? defaultChar : "?";
            if (usedDefault) *usedDefault = true;
        }
    }
    return out;
}

// A surrogate without its partner becomes U+FFFD and is reported. Zero units are kept, whereas the
// UTF-8 file and UTF-32 decoders stop at them.
std::string Utf16ToUtf8(std::u16string_view text, bool* usedDefault) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
            cp = kReplacement;
            if (usedDefault) *usedDefault = true;
        }
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else
            Utf8Append(out, cp);
    }
    return out;
}

// Stops at the first zero unit and ignores one to three bytes left over at the end.
std::string Utf32ToUtf8(std::string_view bytes, bool bigEndian, bool* usedDefault) {
    std::string out;
    out.reserve(bytes.size() / 4);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // Widened to uint32_t before shifting, because a byte of 0x80 or more shifted left by 24
        // would not fit in an int.
        const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + k])); };
        uint32_t cp =
            bigEndian ? b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3) : b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
        if (cp == 0) break;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
            cp = kReplacement;
            if (usedDefault) *usedDefault = true;
        }
        Utf8Append(out, cp);
    }
    return out;
}

// Reports no errors: bytes that are not UTF-8 become their Windows-1252 characters.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const uint32_t cp = Utf8NextCodePoint(text, pos);
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, whose upper part 0x3D gives D83D. The low half can
            // use cp directly, as 0x10000 has no bits in the lowest ten; 0x200 gives DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Element 1 is the high word. The sign gives the order and the size tells which word decided: {5,
// 1} against {9, 0} returns 2, although its low word is smaller.
int CompareU64Pair(const uint32_t a[2], const uint32_t b[2]) {
    if (a[1] != b[1]) return a[1] < b[1] ? -2 : 2;
    if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
    return 0;
}

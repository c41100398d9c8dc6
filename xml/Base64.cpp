/*
 * Turns bytes into Base64 text and back, in two bit orders. The public functions are thin calls
 * into one encoder and one decoder, where lsbFirst selects how three bytes spread over four 6-bit
 * values. The encoder indexes kAlphabet and the decoder uses a reverse table built from it at
 * compile time, so the two directions cannot drift apart. Each call clears its output before
 * reading, so the input must not be a view into that output.
 */
#include "xml/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The values 0 to 63 are data, so 64 and -1 can mark padding and ignored characters without
// clashing.
constexpr int kPad = 64;
constexpr int kSkip = -1;

// Has an entry for every possible byte, so decode needs no range check. The fill with kSkip must
// come first, as the later writes replace parts of it.
struct DecodeTable {
    signed char value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kSkip;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        value[static_cast<unsigned char>('=')] = kPad;
    }
};
constexpr DecodeTable kDecode;

// The single byte 0x01 becomes "AQ==" in the standard order (values 0 and 16) and "BA==" with
// lsbFirst (values 1 and 0).
size_t encode(const void* data, size_t length, std::string& out, bool lsbFirst) {
    out.clear();
    if (!data) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        const unsigned b0 = bytes[i];
        const unsigned b1 = n > 1 ? bytes[i + 1] : 0;
        const unsigned b2 = n > 2 ? bytes[i + 2] : 0;
        unsigned c[4];
        if (lsbFirst) {
            c[0] = b0 & 0x3F;
            c[1] = (b0 >> 6) | ((b1 & 0x0F) << 2);
            c[2] = (b1 >> 4) | ((b2 & 0x03) << 4);
            c[3] = b2 >> 2;
        } else {
            c[0] = b0 >> 2;
            c[1] = ((b0 & 0x03) << 4) | (b1 >> 4);
            c[2] = ((b1 & 0x0F) << 2) | (b2 >> 6);
            c[3] = b2 & 0x3F;
        }
        out += kAlphabet[c[0]];
        out += kAlphabet[c[1]];
        out += n > 1 ? kAlphabet[c[2]] : '=';
        out += n > 2 ? kAlphabet[c[3]] : '=';
    }
    // This is not the text length: 4 bytes return 6, while out holds 8 characters.
    return (length + 2) / 3 * 3;
}

// One loop for both codecs. A last group cut short without padding counts its missing values as 0 and
// keeps only the bytes its values fully determine, so a text missing its "=" still decodes as if padded.
template <class Out>
size_t decode(std::string_view text, Out& out, bool lsbFirst) {
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    size_t pos = 0;
    for (;;) {
        int c[4];
        int got = 0;
        while (got < 4 && pos < text.size()) {
            const int v = kDecode.value[static_cast<unsigned char>(text[pos++])];
            if (v != kSkip) c[got++] = v;
        }
        if (got == 0) break;
        bool last = false;
        int keep = 3;
        if (got < 4) {
            for (int i = got; i < 4; ++i) c[i] = kPad;
            last = true;
        }
        // Padding ends the decoding, and text after it is not read. "QQ==" has the values 16, 16,
        // pad, pad and gives one byte, 16 << 2 | 16 >> 4 = 65.
        if (c[3] == kPad) {
            keep = c[2] == kPad ? 1 : 2;
            last = true;
        }
        // Pad marks standing in the first values count as 0, like a cut-short group.
        unsigned v[4];
        for (int i = 0; i < 4; ++i) v[i] = c[i] == kPad ? 0u : static_cast<unsigned>(c[i]);
        uint8_t b[3];
        if (lsbFirst) {
            // The casts drop the bits above the eighth, which the next byte picks up from the same
            // value.
            b[0] = static_cast<uint8_t>(v[0] | (v[1] << 6));
            b[1] = static_cast<uint8_t>((v[1] >> 2) | (v[2] << 4));
            b[2] = static_cast<uint8_t>((v[2] >> 4) | (v[3] << 2));
        } else {
            b[0] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
            b[1] = static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2));
            b[2] = static_cast<uint8_t>((v[2] << 6) | v[3]);
        }
        // In a cut-short group, two values give one byte and three give two; a lone value has only
        // 6 bits and gives none.
        if (got < 4) keep = got > 1 ? got - 1 : 0;
        for (int i = 0; i < keep; ++i) out.push_back(static_cast<typename Out::value_type>(b[i]));
        if (last) break;
    }
    return out.size();
}

}  // namespace

size_t Base64Encode(const void* data, size_t length, std::string& out) { return encode(data, length, out, false); }
size_t Base64EncodeString(std::string_view data, std::string& out) {
    return encode(data.data() ? data.data() : "", data.size(), out, false);
}
size_t Base64Decode(std::string_view text, std::vector<uint8_t>& out) { return decode(text, out, false); }
size_t Base64DecodeString(std::string_view text, std::string& out) { return decode(text, out, false); }

size_t Base64LsbEncode(const void* data, size_t length, std::string& out) { return encode(data, length, out, true); }
size_t Base64LsbEncodeString(std::string_view data, std::string& out) {
    return encode(data.data() ? data.data() : "", data.size(), out, true);
}
size_t Base64LsbDecode(std::string_view text, std::vector<uint8_t>& out) { return decode(text, out, true); }
size_t Base64LsbDecodeString(std::string_view text, std::string& out) { return decode(text, out, true); }

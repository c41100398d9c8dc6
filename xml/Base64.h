#pragma once
// Base64 over the RFC 4648 alphabet: the standard codec, and the suite's own variant that packs the
// 6-bit groups least-significant bits first (the compiler's firmware library text). Encoded text has no
// line breaks and is always padded; the decoders skip every character outside the alphabet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Clears out and appends the encoded text; returns length rounded up to a multiple of 3 (0 for null data).
// Counts are sizes: data above 2 GiB would turn an int negative.
size_t Base64Encode(const void* data, size_t length, std::string& out);
size_t Base64EncodeString(std::string_view data, std::string& out);
// Decodes into out (resized to the byte count); returns the byte count.
size_t Base64Decode(std::string_view text, std::vector<uint8_t>& out);
size_t Base64DecodeString(std::string_view text, std::string& out);

size_t Base64LsbEncode(const void* data, size_t length, std::string& out);
size_t Base64LsbEncodeString(std::string_view data, std::string& out);
size_t Base64LsbDecode(std::string_view text, std::vector<uint8_t>& out);
size_t Base64LsbDecodeString(std::string_view text, std::string& out);

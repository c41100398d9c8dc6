#pragma once
// The framing between the client library's stand-in and the bridge simulator's CANopen server
// library: one loopback TCP connection per login, frames of a little-endian 32-bit length and a
// payload whose first byte is its kind.
//   login   kLogin, the library names separated by '\n'       -> kLogin, i32 result
//   call    kCall, u32 sequence, u16 word, u32 word, u8 name length, name, u32 output length,
//           u32 input length, input                             -> kReply, u32 sequence, i32 result,
//                                                                  u32 output length, output
//   notice  kNotice, u32 event (server to client, at any time)
// A logout closes the connection.
#include <cstdint>
#include <vector>

namespace nodelink {

constexpr uint16_t kPort = 4561;
constexpr uint32_t kLargestFrame = 1u << 20;
constexpr uint32_t kCallTimeoutMs = 5000;

enum FrameKind : uint8_t { kLogin = 1, kCall = 2, kReply = 3, kNotice = 4 };

// Results of the client library's functions (0 is success).
enum Code : int32_t {
    kNoServer = 1,
    kUnknownLibrary = 2,
    kUnknownLogin = 3,
    kUnknownFunction = 4,
    kBadLength = 5,
    kNotServed = 6,
    kNoNode = 7,
    kServerGone = 8,
    kNoAnswer = 9,
};

// The notice of a lost server connection, as the client library raises it.
constexpr uint32_t kServerLostEvent = 4;

inline void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A frame with its length in front.
inline std::vector<uint8_t> Framed(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 4);
    PutLe32(frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace nodelink

#pragma once
// Firmware files built byte by byte from their layouts (never by the reader): the pieces of a
// container, older headers and the XML form, for the tests and the fuzz seeds of several folders.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xml/Base64.h"

namespace fwbytes {

// A growing byte buffer with writers in either byte order.
struct Bytes {
    std::vector<uint8_t> b;
    bool big = true;
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(unsigned v) { return big ? u8(v >> 8).u8(v & 0xFF) : u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return big ? u16(v >> 16).u16(v & 0xFFFF) : u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& raw(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& pad(size_t size) {
        b.resize(size, 0);
        return *this;
    }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    size_t size() const { return b.size(); }
};

struct IdentityRecord {
    unsigned code, major, minor, patch, state = 0, number = 0;
    std::vector<std::pair<unsigned, unsigned>> attributes = {};
    unsigned metadataType = 0;
    std::vector<uint8_t> metadata = {};
};

// Identity record bytes (big-endian, as inside a version-4 header).
inline void PutIdentity(Bytes& out, const IdentityRecord& id) {
    out.u16(id.code).u16(id.major).u16(id.minor).u16(id.patch).u16(id.state).u16(id.number);
    out.u16(static_cast<unsigned>(id.attributes.size()));
    for (auto [code, value] : id.attributes) out.u16(code).u16(value);
    out.u16(id.metadataType).u32(static_cast<uint32_t>(id.metadata.size())).raw(id.metadata);
}

// A version-4 header block: one identity section with a component holding `subs` sub-components,
// then compatibility, hardware and manage sections.
inline std::vector<uint8_t> SectionHeader(const IdentityRecord& top, const std::vector<IdentityRecord>& subs,
                                          unsigned extract, unsigned identityVersion = 1, unsigned keyCode = 120,
                                          unsigned keyMajor = 2) {
    Bytes h;
    h.u32(0).u32(0x1234).u16(4);  // header length patched below
    // Identity section.
    const size_t identitySection = h.size();
    h.u16(1).u16(identityVersion).u32(0);
    const size_t record = h.size();
    h.u16(static_cast<unsigned>(subs.size())).u32(0).u32(0);
    PutIdentity(h, top);
    if (!subs.empty()) {
        h.put32(record + 2, static_cast<uint32_t>(h.size()));
        for (size_t i = 0; i < subs.size(); ++i) {
            const size_t sub = h.size();
            h.u16(0).u32(0).u32(0);
            PutIdentity(h, subs[i]);
            if (i + 1 < subs.size()) h.put32(sub + 6, static_cast<uint32_t>(h.size()));
        }
    }
    // Compatibility section: one key.
    h.put32(identitySection + 4, static_cast<uint32_t>(h.size()));
    const size_t compatibility = h.size();
    h.u16(2).u16(1).u32(0).u16(1).u16(300).u16(keyCode).u16(keyMajor).u16(1).u16(0);
    // Hardware section: codes 120 and 121.
    h.put32(compatibility + 4, static_cast<uint32_t>(h.size()));
    const size_t hardware = h.size();
    h.u16(3).u16(1).u32(0).u16(2).u16(120).u16(121);
    // Manage section.
    h.put32(hardware + 4, static_cast<uint32_t>(h.size()));
    h.u16(4).u16(1).u32(0).u16(extract).u32(20000).u32(2000).u32(2500).u32(3000);
    h.put32(0, static_cast<uint32_t>(h.size()));
    return h.b;
}

// A version-4 header whose identity section holds `levels` lists of `fanout` records, each record of
// a list naming the next list as its sub-list: the lists are shared, so the tree they describe grows
// as fanout^levels from a few bytes.
inline std::vector<uint8_t> SharedSubListHeader(unsigned fanout, unsigned levels) {
    Bytes h;
    h.u32(0).u32(0x1234).u16(4);
    h.u16(1).u16(1).u32(0);
    const IdentityRecord id{1201, 1, 0, 0};
    const uint32_t recordBytes = 10 + 20;
    for (unsigned level = 0; level < levels; ++level) {
        const unsigned count = level == 0 ? 1 : fanout;
        const uint32_t next = static_cast<uint32_t>(h.size()) + count * recordBytes;
        for (unsigned i = 0; i < count; ++i) {
            const uint32_t sibling = static_cast<uint32_t>(h.size()) + recordBytes;
            h.u16(level + 1 < levels ? fanout : 0).u32(next).u32(i + 1 < count ? sibling : 0);
            PutIdentity(h, id);
        }
    }
    h.put32(0, static_cast<uint32_t>(h.size()));
    return h.b;
}

// An older flat header of the given version with keys (code, major) and hardware codes.
inline std::vector<uint8_t> LegacyHeader(unsigned version, unsigned product, unsigned major, unsigned build,
                                         std::vector<std::pair<unsigned, unsigned>> keys,
                                         std::vector<unsigned> hardware, unsigned extract = 1, uint32_t imageOffset = 0,
                                         uint32_t imageSize = 0) {
    Bytes h;
    h.u32(imageOffset).u32(imageSize).u16(version).pad(36);
    h.u16(product).u16(major).u16(build).u16(static_cast<unsigned>(keys.size()));
    for (auto [code, keyMajor] : keys) h.u16(code).u16(keyMajor);
    h.u16(static_cast<unsigned>(hardware.size()));
    for (unsigned code : hardware) h.u16(code);
    if (version >= 3) h.u16(extract).u32(30000).u32(3000).u32(3000).u32(4000);
    return h.b;
}

struct Block {
    unsigned type, kind;
    std::vector<uint8_t> bytes;
};

// A "CC" container: 34-byte start, the table, then the blocks in order.
inline std::vector<uint8_t> Container(unsigned flags, const std::vector<Block>& blocks, unsigned content = 0x0166,
                                      unsigned version = 1) {
    Bytes c;
    c.big = (flags & 0x03) == 0;
    c.u8('C').u8('C').u8(version).u8(0).u8(0).u8(flags).u16(34).u16(content).u16(0);
    c.u32(static_cast<uint32_t>(blocks.size())).pad(34);
    size_t next = 34 + 16 * blocks.size();
    for (const Block& block : blocks) {
        c.u16(block.type).u16(block.kind).u32(static_cast<uint32_t>(block.bytes.size()));
        c.u32(static_cast<uint32_t>(next)).u32(0);
        next += block.bytes.size();
    }
    for (const Block& block : blocks) c.raw(block.bytes);
    return c.b;
}

inline std::string XmlFirmware(const std::vector<uint8_t>& image, const std::string& extra = "") {
    uLongf packedSize = compressBound(image.size());
    std::vector<uint8_t> packed(4 + packedSize);
    const uint32_t length = static_cast<uint32_t>(image.size());
    for (int i = 0; i < 4; ++i) packed[i] = static_cast<uint8_t>(length >> (8 * i));
    EXPECT_EQ(compress(packed.data() + 4, &packedSize, image.data(), image.size()), Z_OK);
    packed.resize(4 + packedSize);
    std::string base64;
    Base64Encode(packed.data(), packed.size(), base64);
    // Line breaks inside the text are skipped like any character outside the alphabet.
    base64.insert(base64.size() / 2, "\r\n  ");
    return "<?xml version=\"1.0\"?>\r\n<FILE>" + extra + "<FIRMWARE type=\"1\">" + base64 + "</FIRMWARE></FILE>\r\n";
}

}  // namespace fwbytes

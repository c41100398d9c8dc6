/*
 * Encodes requests to the bridge as byte records and decodes the matching responses. For a
 * request, Serialize fills RequestSize() bytes at the given place; for its response, Parse copies
 * the already set `result` to the caller, extracts the data and returns the position behind the
 * record, or null when bytes are missing. The owner's protocol version decides field positions and
 * padding, and its byte order decides how header numbers are laid out. Response data start at
 * offset 4, behind the result. The CAN variants mostly reuse the parsing of the general commands
 * and change the request layout.
 */
#include "comm/Cmd.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "comm/BridgeBrask.h"

namespace {

// Formats into the buffer; an empty buffer when the text does not fit.
char* Fit(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
char* Fit(char* buffer, size_t size, const char* format, ...) {
    if (size == 0) return buffer;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // vsnprintf returns the length the text needs without its terminator, so 512 characters do not
    // fit into 512 bytes while 511 do.
    if (n < 0 || static_cast<size_t>(n) >= size) buffer[0] = '\0';
    return buffer;
}

// The bytes a write sends, copied; none given: as many zeros.
std::vector<uint8_t> Bytes(const void* data, uint32_t length) {
    // The copy frees the caller from keeping the data until the command is sent.
    const auto* bytes = static_cast<const uint8_t*>(data);
    return bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>(length, 0);
}

}  // namespace

bool CBusCmds::Has(uint8_t code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

CCmd::CCmd(CBridgeBrask* owner_, uint8_t busId_, uint32_t* resultOut)
    : owner(owner_), busId(busId_), resultOut_(resultOut) {}

// A text of 512 characters or more comes back empty rather than cut, as Fit decides.
std::string CCmd::Describe() const {
    char buffer[512];
    return Describe(buffer, sizeof buffer);
}

// Asked from the owner on each call, so RequestSize, Serialize and Parse of one command agree only
// while the owner's version stays the same.
bool CCmd::V3() const { return owner->ProtocolVersion() >= 3; }
bool CCmd::Swapped() const { return owner->Swapped(); }
// Rounds up to a multiple of four from protocol 3 on: 5 becomes 8 and 8 stays 8. Older protocols
// keep the exact length.
uint32_t CCmd::Padded(uint32_t length) const { return V3() ? (length + 3) & ~3u : length; }

// Writes byte by byte, so p needs no alignment. 0x1234 goes out as 12 34 when swapped, otherwise
// as 34 12.
void CCmd::Put16(uint8_t* p, uint16_t v) const {
    if (Swapped()) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}

// The order of the halves follows the swap as well, so 0x12345678 becomes 12 34 56 78 or 78 56 34
// 12, never a mix.
void CCmd::Put32(uint8_t* p, uint32_t v) const {
    if (Swapped()) {
        Put16(p, uint16_t(v >> 16));
        Put16(p + 2, uint16_t(v));
    } else {
        Put16(p, uint16_t(v));
        Put16(p + 2, uint16_t(v >> 16));
    }
}

// Reverse of Put16; the bytes 12 34 read as 0x1234 when swapped and as 0x3412 otherwise.
uint16_t CCmd::Get16(const uint8_t* p) const {
    return Swapped() ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t CCmd::Get32(const uint8_t* p) const {
    return Swapped() ? uint32_t(Get16(p)) << 16 | Get16(p + 2) : uint32_t(Get16(p + 2)) << 16 | Get16(p);
}

// `result` must hold the response's code before Parse runs; here it is only passed on, and a null
// pointer means the caller does not want it.
void CCmd::StoreResult() const {
    if (resultOut_) *resultOut_ = result;
}

// The bounds check for responses of a size known beforehand. ResponseSize() is virtual, so it has
// to cover all bytes the command's Parse reads after this succeeds.
const uint8_t* CCmd::Skip(const uint8_t* p, const uint8_t* end) const {
    if (end - p < static_cast<ptrdiff_t>(ResponseSize())) return nullptr;
    return p + ResponseSize();
}

// The result is stored before the length check, so the caller gets it even from a response that is
// too short.
const uint8_t* CCmd::ParseResult(const uint8_t* p, const uint8_t* end) const {
    StoreResult();
    return Skip(p, end);
}

// For responses with a 16-bit value behind the result. The value is stored whatever the result
// says, so it has to be read together with it.
const uint8_t* CCmd::ParseValue(const uint8_t* p, const uint8_t* end, uint16_t* value) const {
    const uint8_t* next = ParseResult(p, end);
    if (next && value) *value = Get16(p + 4);
    return next;
}

// Same as the 16-bit form, but takes four bytes; the type of the caller's pointer selects the
// overload.
const uint8_t* CCmd::ParseValue(const uint8_t* p, const uint8_t* end, uint32_t* value) const {
    const uint8_t* next = ParseResult(p, end);
    if (next && value) *value = Get32(p + 4);
    return next;
}

// Must be the first step of a Serialize, as it clears the whole request and would wipe fields
// written earlier. The clearing also leaves gaps and padding at zero.
void CCmd::PutHead(uint8_t* p, uint8_t code) const {
    std::memset(p, 0, RequestSize());
    p[0] = busId;
    p[1] = code;
}

// Fills bytes 2 to 6 with a 16-bit node number; what follows from byte 7 on belongs to the
// command.
void CCmd::PutEthAddress(uint8_t* p, uint16_t node, uint16_t index, uint8_t subindex) const {
    Put16(p + 2, node);
    Put16(p + 4, index);
    p[6] = subindex;
}

void CCmd::PutCanReadAddress(uint8_t* p, uint8_t node, uint16_t index, uint8_t subindex) const {
    // A CAN node number takes one byte. From protocol 3 on, a zero byte follows it, moving the
    // index from offset 3 to the even offset 4 and the subindex from 5 to 6.
    const size_t pad = V3() ? 1 : 0;
    p[2] = node;
    Put16(p + 3 + pad, index);
    p[5 + pad] = subindex;
}

// Writes do not use the read order: from protocol 3 on the index comes first and the node last.
// Both forms end at byte 5, so the next field is at 6 in either protocol.
void CCmd::PutCanWriteAddress(uint8_t* p, uint8_t node, uint16_t index, uint8_t subindex) const {
    if (!V3()) {
        p[2] = node;
        Put16(p + 3, index);
        p[5] = subindex;
    } else {
        Put16(p + 2, index);
        p[4] = subindex;
        p[5] = node;
    }
}

// ---- bridge information ----

CCmdReset::CCmdReset(CBridgeBrask* o, uint8_t bus, uint32_t* r) : CCmd(o, bus, r) {}
// Two header bytes, sent as four from protocol 3 on.
uint32_t CCmdReset::RequestSize() const { return Padded(2); }
uint32_t CCmdReset::ResponseSize() const { return 4; }
uint32_t CCmdReset::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeReset);
    return 0;
}
const uint8_t* CCmdReset::Parse(const uint8_t* p, const uint8_t* end) { return ParseResult(p, end); }
char* CCmdReset::Describe(char* b, size_t n) const { return Fit(b, n, "Reset()"); }

CCmdGetInfo::CCmdGetInfo(CBridgeBrask* o, uint8_t bus, uint32_t* values, uint32_t* r)
    : CCmd(o, bus, r), values_(values) {}
// Unlike the reset request, this one stays at two bytes in each protocol version.
uint32_t CCmdGetInfo::RequestSize() const { return 2; }
// The result and five 32-bit values: 4 + 5 * 4.
uint32_t CCmdGetInfo::ResponseSize() const { return 24; }
uint32_t CCmdGetInfo::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeGetInfo);
    return 0;
}
const uint8_t* CCmdGetInfo::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    const uint8_t* next = Skip(p, end);
    // Results 1 to 256 leave the caller's values alone; with 0 or a code above 256 they are
    // filled.
    if (next && values_ && !(result >= 1 && result <= 256))
        for (int i = 0; i < 5; ++i) values_[i] = Get32(p + 4 + 4 * i);
    return next;
}
char* CCmdGetInfo::Describe(char* b, size_t n) const { return Fit(b, n, "GetInfo()"); }

CCmdBusList::CCmdBusList(CBridgeBrask* o, uint8_t bus, std::vector<CBusInfo>* buses, uint32_t* r)
    : CCmd(o, bus, r), buses_(buses) {}
uint32_t CCmdBusList::RequestSize() const { return 2; }
// Matches the result, the count and one five-byte entry; Parse does not use it and goes by the
// count received.
uint32_t CCmdBusList::ResponseSize() const { return 10; }
uint32_t CCmdBusList::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeBusList);
    return 0;
}
// The length depends on the count at byte 4, so the bounds are checked here in two steps instead
// of by Skip. Two buses, for example, take 5 + 2 * 5 = 15 bytes.
const uint8_t* CCmdBusList::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    if (end - p < 5) return nullptr;
    const uint8_t count = p[4];
    const uint8_t* entries = p + 5;
    if (end - entries < 5 * count) return nullptr;
    // Entries are appended to the caller's vector, which is not cleared first. With a failed
    // result they are skipped, yet the returned position still lies behind them.
    if (result == 0 && buses_) {
        for (int i = 0; i < count; ++i) {
            const uint8_t* e = entries + 5 * i;
            CBusInfo bus;
            bus.busId = e[0];
            bus.busType = e[1];
            bus.busNumber = e[2];
            bus.fourth = Get16(e + 3);
            buses_->push_back(bus);
        }
    }
    return entries + 5 * count;
}
char* CCmdBusList::Describe(char* b, size_t n) const { return Fit(b, n, "BusList()"); }

CCmdLog::CCmdLog(CBridgeBrask* o, uint8_t bus, uint16_t* port, uint32_t* r) : CCmd(o, bus, r), port_(port) {}
uint32_t CCmdLog::RequestSize() const { return Padded(2); }
// The result and a 16-bit port, six bytes, or eight from protocol 3 on.
uint32_t CCmdLog::ResponseSize() const { return Padded(6); }
uint32_t CCmdLog::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeLog);
    return 0;
}
const uint8_t* CCmdLog::Parse(const uint8_t* p, const uint8_t* end) { return ParseValue(p, end, port_); }
char* CCmdLog::Describe(char* b, size_t n) const { return Fit(b, n, "Log()"); }

CCmdCommands::CCmdCommands(CBridgeBrask* o, uint8_t bus, uint64_t* version,
                           std::vector<std::unique_ptr<CBusCmds>>* sets, uint32_t* r)
    : CCmd(o, bus, r), version_(version), sets_(sets) {}
uint32_t CCmdCommands::RequestSize() const { return 2; }
uint32_t CCmdCommands::ResponseSize() const { return 38; }
uint32_t CCmdCommands::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeCommands);
    return 0;
}
// Walks a response of variable length: version, the bridge's own command codes, then one set per
// bus. Each count is checked against the remaining bytes before its codes are read.
const uint8_t* CCmdCommands::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    if (end - p < 4) return nullptr;
    // A failed response is taken to consist of the result alone, so the next record starts right
    // behind these four bytes.
    if (result != 0) return p + 4;
    const uint8_t* q = p + 4;
    // Eight bytes of version and the count of the first set.
    if (end - q < 9) return nullptr;
    // Four 16-bit words, the highest first whatever the byte order within each: 1, 2, 3, 4 give
    // 0x0001000200030004.
    uint64_t version =
        uint64_t(Get16(q)) << 48 | uint64_t(Get16(q + 2)) << 32 | uint64_t(Get16(q + 4)) << 16 | Get16(q + 6);
    q += 8;
    // Collected locally first, so a response that breaks off halfway changes neither the version
    // nor the caller's sets.
    std::vector<std::unique_ptr<CBusCmds>> sets;
    auto own = std::make_unique<CBusCmds>();
    own->busId = kBridgeItself;
    const uint8_t k = *q++;
    // One byte more than the codes, for the number of buses that follows them.
    if (end - q < k + 1) return nullptr;
    own->codes.assign(q, q + k);
    q += k;
    sets.push_back(std::move(own));
    const uint8_t buses = *q++;
    for (int i = 0; i < buses; ++i) {
        // Each bus starts with its id and the number of its codes; the codes themselves are
        // checked separately once that number is known.
        if (end - q < 2) return nullptr;
        auto set = std::make_unique<CBusCmds>();
        set->busId = q[0];
        const uint8_t c = q[1];
        q += 2;
        if (end - q < c) return nullptr;
        set->codes.assign(q, q + c);
        q += c;
        sets.push_back(std::move(set));
    }
    if (version_) *version_ = version;
    if (sets_)
        for (auto& s : sets) sets_->push_back(std::move(s));
    return q;
}
char* CCmdCommands::Describe(char* b, size_t n) const { return Fit(b, n, "Commands()"); }

// ---- object data ----

CCmdRead::CCmdRead(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t index, uint8_t subindex, void* buffer,
                   uint32_t length, uint32_t* lengthOut, uint32_t* r)
    : CCmd(o, bus, r),
      node_(node),
      index_(index),
      subindex_(subindex),
      buffer_(buffer),
      length_(length),
      lengthOut_(lengthOut) {}
// The length field has one byte up to 255 and four bytes from 256 on. From protocol 3 on the wide
// field starts at offset 8 instead of 7, hence 12 bytes rather than 11.
uint32_t CCmdRead::RequestSize() const { return length_ < 256 ? 8 : (V3() ? 12 : 11); }
// Data follow the result and a length of one or four bytes: reading 10 bytes takes 15, padded to
// 16 from protocol 3 on.
uint32_t CCmdRead::ResponseSize() const { return Padded(length_ < 256 ? length_ + 5 : length_ + 8); }
uint32_t CCmdRead::Serialize(uint8_t* p) const {
    // The code and the width of the length field switch at the same limit; Parse uses it again to
    // find the data.
    PutHead(p, length_ < 256 ? kBridgeRead : kBridgeReadLong);
    PutEthAddress(p, node_, index_, subindex_);
    if (length_ < 256)
        p[7] = static_cast<uint8_t>(length_);
    else
        Put32(p + (V3() ? 8 : 7), length_);
    return 0;
}
const uint8_t* CCmdRead::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    const uint8_t* next = Skip(p, end);
    // On failure the caller's buffer and length stay as they were, while the record is still
    // skipped in full.
    if (!next || result != 0) return next;
    const bool wide = length_ >= 256;
    const uint32_t actual = wide ? Get32(p + 4) : p[4];
    // Copies the length asked for, not the one reported, so the buffer must hold length_ bytes.
    // The reported length tells how many of them count. Skip has already made sure that these
    // bytes are there.
    if (buffer_) std::memcpy(buffer_, p + (wide ? 8 : 5), length_);
    if (lengthOut_) *lengthOut_ = actual;
    return next;
}
char* CCmdRead::Describe(char* b, size_t n) const {
    return Fit(b, n, "ReadEth(%u,%04x.%02x,%lu)", node_, index_, subindex_, static_cast<unsigned long>(length_));
}

// Only the request differs from CCmdRead; the response has the same form and is parsed by the
// base.
CCmdReadCan::CCmdReadCan(CBridgeBrask* o, uint8_t bus, uint8_t node, uint16_t index, uint8_t subindex, void* buffer,
                         uint32_t length, uint32_t* lengthOut, uint32_t* r)
    : CCmdRead(o, bus, node, index, subindex, buffer, length, lengthOut, r) {}
// One byte less than the general read before protocol 3, because the node takes one byte; from
// protocol 3 on the sizes are equal.
uint32_t CCmdReadCan::RequestSize() const {
    if (length_ < 256) return V3() ? 8 : 7;
    return V3() ? 12 : 10;
}
uint32_t CCmdReadCan::Serialize(uint8_t* p) const {
    PutHead(p, length_ < 256 ? kBridgeRead : kBridgeReadLong);
    PutCanReadAddress(p, static_cast<uint8_t>(node_), index_, subindex_);
    if (length_ < 256)
        p[V3() ? 7 : 6] = static_cast<uint8_t>(length_);
    else
        Put32(p + (V3() ? 8 : 6), length_);
    return 0;
}
char* CCmdReadCan::Describe(char* b, size_t n) const {
    return Fit(b, n, "ReadCan(%u,%04x.%02x,%lu)", node_, index_, subindex_, static_cast<unsigned long>(length_));
}

CCmdRead4::CCmdRead4(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t index, uint8_t subindex, uint32_t* value,
                     uint8_t* lengthOut, bool isSigned, CBridgeNotify* notify, uint32_t* r)
    : CCmd(o, bus, r),
      node_(node),
      index_(index),
      subindex_(subindex),
      value_(value),
      lengthOut_(lengthOut),
      signed_(isSigned) {
    record = notify;
}
uint32_t CCmdRead4::RequestSize() const { return 8; }
// Result, length byte and four data bytes; 9 becomes 12 from protocol 3 on.
uint32_t CCmdRead4::ResponseSize() const { return Padded(9); }
uint32_t CCmdRead4::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeRead);
    PutEthAddress(p, node_, index_, subindex_);
    // Four bytes are requested whatever the object's size; the response says how many it really
    // has.
    p[7] = 4;
    return 0;
}
// Widens an object of 1, 2 or 4 bytes to 32 bits and detects changes between repeated parses of
// the same command, remembering the last value in previous_.
const uint8_t* CCmdRead4::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    const uint8_t* next = Skip(p, end);
    if (!next || result != 0) return next;
    const uint8_t length = p[4];
    const uint8_t* d = p + 5;  // object data: little-endian whatever the bridge's order
    uint32_t value = previous_;
    bool known = true;
    switch (length) {
    // Byte FF gives 0xFFFFFFFF when signed and 255 when not; the 2-byte case works the same way.
    case 1: value = signed_ ? static_cast<uint32_t>(static_cast<int8_t>(d[0])) : d[0]; break;
    case 2: {
        uint16_t w = static_cast<uint16_t>(d[0] | d[1] << 8);
        value = signed_ ? static_cast<uint32_t>(static_cast<int16_t>(w)) : w;
        break;
    }
    case 4: value = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24; break;
    // Any other length, such as 0 or 3, leaves the stored value and the change mark alone, but is
    // still reported through lengthOut_.
    default: known = false; break;
    }
    if (known) {
        // Only a new value is stored: a cyclic record is read by its window while the next cycles run.
        changed = value != previous_ ? 1 : 0;
        // parsed_ forces the first store: a first reading equal to the initial previous_ would not
        // count as a change, and the caller would never receive it.
        if (value_ && (changed || !parsed_)) *value_ = value;
        previous_ = value;
        parsed_ = true;
    }
    if (lengthOut_) *lengthOut_ = length;
    return next;
}
char* CCmdRead4::Describe(char* b, size_t n) const {
    return Fit(b, n, "Read4Eth(%u,%04x.%02x)", node_, index_, subindex_);
}

CCmdReadCan4::CCmdReadCan4(CBridgeBrask* o, uint8_t bus, uint8_t node, uint16_t index, uint8_t subindex,
                           uint32_t* value, uint8_t* lengthOut, bool isSigned, CBridgeNotify* notify, uint32_t* r)
    : CCmdRead4(o, bus, node, index, subindex, value, lengthOut, isSigned, notify, r) {}
// Six address bytes and the length, with one gap byte more from protocol 3 on.
uint32_t CCmdReadCan4::RequestSize() const { return V3() ? 8 : 7; }
uint32_t CCmdReadCan4::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeRead);
    PutCanReadAddress(p, static_cast<uint8_t>(node_), index_, subindex_);
    p[V3() ? 7 : 6] = 4;
    return 0;
}
char* CCmdReadCan4::Describe(char* b, size_t n) const {
    return Fit(b, n, "Read4Can(%u,%04x.%02x)", node_, index_, subindex_);
}

// Takes a copy of the data, so the caller's buffer may change once the command exists. The copy's
// size later selects the short or the long record.
CCmdWrite::CCmdWrite(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t index, uint8_t subindex, const void* data,
                     uint32_t length, uint32_t* lengthOut, uint32_t* r)
    : CCmd(o, bus, r),
      node_(node),
      index_(index),
      subindex_(subindex),
      data_(Bytes(data, length)),
      lengthOut_(lengthOut) {}
uint32_t CCmdWrite::RequestSize() const {
    const uint32_t n = static_cast<uint32_t>(data_.size());
    // Seven header bytes and a one-byte length before the data: 5 data bytes take 13, or 16 when
    // padded.
    if (n < 256) return Padded(n + 8);
    return V3() ? Padded(n + 11) : n + 11;
}
// The short response confirms the length in one byte, the long one in four.
uint32_t CCmdWrite::ResponseSize() const { return data_.size() < 256 ? Padded(5) : 8; }
uint32_t CCmdWrite::Serialize(uint8_t* p) const {
    const uint32_t n = static_cast<uint32_t>(data_.size());
    PutHead(p, n < 256 ? kBridgeWrite : kBridgeWriteLong);
    size_t dataAt;
    if (n < 256) {
        PutEthAddress(p, node_, index_, subindex_);
        p[7] = static_cast<uint8_t>(n);
        dataAt = 8;
    } else if (!V3()) {
        PutEthAddress(p, node_, index_, subindex_);
        Put32(p + 7, n);
        dataAt = 11;
    } else {
        // From protocol 3 on the long record has the length before the index, which puts the
        // 32-bit field at offset 4; the data start at 11 as before.
        Put16(p + 2, node_);
        Put32(p + 4, n);
        Put16(p + 8, index_);
        p[10] = subindex_;
        dataAt = 11;
    }
    // Object data go out as given, without swapping. The test keeps an empty vector's pointer,
    // which may be null, out of memcpy.
    if (n) std::memcpy(p + dataAt, data_.data(), n);
    return 0;
}
const uint8_t* CCmdWrite::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    const uint8_t* next = Skip(p, end);
    if (!next || result != 0) return next;
    // Read with the width that belongs to the request, so the limit of 256 must stay the same
    // here, in ResponseSize and in Serialize.
    if (lengthOut_) *lengthOut_ = data_.size() < 256 ? p[4] : Get32(p + 4);
    return next;
}
char* CCmdWrite::Describe(char* b, size_t n) const {
    return Fit(b, n, "WriteEth(%u,%04x.%02x,%lu)", node_, index_, subindex_, static_cast<unsigned long>(data_.size()));
}

// The response is that of CCmdWrite, so only the request's size and layout are replaced.
CCmdWriteCan::CCmdWriteCan(CBridgeBrask* o, uint8_t bus, uint8_t node, uint16_t index, uint8_t subindex,
                           const void* data, uint32_t length, uint32_t* lengthOut, uint32_t* r)
    : CCmdWrite(o, bus, node, index, subindex, data, length, lengthOut, r) {}
uint32_t CCmdWriteCan::RequestSize() const {
    const uint32_t n = static_cast<uint32_t>(data_.size());
    // Data start at 7 or 10, one byte earlier than in the general write. Four bytes make 11, or 12
    // when padded.
    return Padded(n < 256 ? n + 7 : n + 10);
}
uint32_t CCmdWriteCan::Serialize(uint8_t* p) const {
    const uint32_t n = static_cast<uint32_t>(data_.size());
    PutHead(p, n < 256 ? kBridgeWrite : kBridgeWriteLong);
    const uint8_t node = static_cast<uint8_t>(node_);
    size_t dataAt;
    if (n < 256) {
        PutCanWriteAddress(p, node, index_, subindex_);
        p[6] = static_cast<uint8_t>(n);
        dataAt = 7;
    } else {
        // The long record keeps the short one's order only before protocol 3.
        if (!V3()) {
            PutCanWriteAddress(p, node, index_, subindex_);
            Put32(p + 6, n);
        } else {
            Put16(p + 2, index_);
            Put32(p + 4, n);
            p[8] = subindex_;
            // In this order the node closes the header at byte 9, so the data start at 10 in both
            // protocols.
            p[9] = node;
        }
        dataAt = 10;
    }
    if (n) std::memcpy(p + dataAt, data_.data(), n);
    return 0;
}
char* CCmdWriteCan::Describe(char* b, size_t n) const {
    return Fit(b, n, "WriteCan(%u,%04x.%02x,%lu)", node_, index_, subindex_, static_cast<unsigned long>(data_.size()));
}

CCmdWrite4::CCmdWrite4(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t index, uint8_t subindex, uint32_t value,
                       uint32_t* r)
    : CCmd(o, bus, r), node_(node), index_(index), subindex_(subindex), value_(value) {}
// Eight header bytes and four of data, already a multiple of four, so the protocol makes no
// difference.
uint32_t CCmdWrite4::RequestSize() const { return 12; }
uint32_t CCmdWrite4::ResponseSize() const { return Padded(5); }
uint32_t CCmdWrite4::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeWrite);
    PutEthAddress(p, node_, index_, subindex_);
    p[7] = 4;
    // The value is sent low byte first whatever the bridge's order, as it is object data:
    // 0x01020304 becomes 04 03 02 01. Put32 would follow the swap and must not be used here.
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(value_ >> (8 * i));
    return 0;
}
// The length in the response is skipped, not reported.
const uint8_t* CCmdWrite4::Parse(const uint8_t* p, const uint8_t* end) { return ParseResult(p, end); }
char* CCmdWrite4::Describe(char* b, size_t n) const {
    return Fit(b, n, "Write4Eth(%u,%04x.%02x,%lu)", node_, index_, subindex_, static_cast<unsigned long>(value_));
}

CCmdWriteCan4::CCmdWriteCan4(CBridgeBrask* o, uint8_t bus, uint8_t node, uint16_t index, uint8_t subindex,
                             uint32_t value, uint32_t* r)
    : CCmdWrite4(o, bus, node, index, subindex, value, r) {}
// The header is one byte shorter than in the general form, 7 + 4 = 11, and padding brings it to
// 12.
uint32_t CCmdWriteCan4::RequestSize() const { return V3() ? 12 : 11; }
uint32_t CCmdWriteCan4::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeWrite);
    PutCanWriteAddress(p, static_cast<uint8_t>(node_), index_, subindex_);
    p[6] = 4;
    for (int i = 0; i < 4; ++i) p[7 + i] = static_cast<uint8_t>(value_ >> (8 * i));
    return 0;
}
char* CCmdWriteCan4::Describe(char* b, size_t n) const {
    return Fit(b, n, "Write4Can(%u,%04x.%02x,%lu)", node_, index_, subindex_, static_cast<unsigned long>(value_));
}

// ---- data blocks ----

CCmdCreateBlock::CCmdCreateBlock(CBridgeBrask* o, const void* data, uint32_t length, uint16_t* block, uint32_t* r)
    : CCmd(o, kBridgeItself, r), data_(static_cast<const uint8_t*>(data)), length_(length), block_(block) {}
// Marker and length follow the two head bytes directly, or after a gap of two from protocol 3 on:
// 10 or 12 bytes before the data.
uint32_t CCmdCreateBlock::RequestSize() const { return V3() ? Padded(length_ + 12) : length_ + 10; }
uint32_t CCmdCreateBlock::ResponseSize() const { return Padded(6); }
uint32_t CCmdCreateBlock::Serialize(uint8_t* p) const {
    // Addressed to the bridge itself, the read codes manage data blocks: kBridgeRead creates one
    // and kBridgeReadLong, in CCmdDestroyBlock, destroys it.
    PutHead(p, kBridgeRead);
    const size_t at = V3() ? 4 : 2;
    Put32(p + at, 0xFFFFFFFF);
    Put32(p + at + 4, length_);
    // The command holds only the caller's pointer, so the data must stay valid until this has run.
    // A null pointer with a length sends the zeros left by PutHead.
    if (length_ && data_) std::memcpy(p + at + 8, data_, length_);
    return 0;
}
const uint8_t* CCmdCreateBlock::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    const uint8_t* next = Skip(p, end);
    // The block number is stored on success only. It is what the write and file commands below
    // refer to, and what CCmdDestroyBlock needs.
    if (next && result == 0 && block_) *block_ = Get16(p + 4);
    return next;
}
char* CCmdCreateBlock::Describe(char* b, size_t n) const {
    return Fit(b, n, "CreateBlock(%lu)", static_cast<unsigned long>(length_));
}

CCmdDestroyBlock::CCmdDestroyBlock(CBridgeBrask* o, uint16_t block, uint32_t* r)
    : CCmd(o, kBridgeItself, r), block_(block) {}
// Head and block number fill four bytes, so no padding is needed.
uint32_t CCmdDestroyBlock::RequestSize() const { return 4; }
uint32_t CCmdDestroyBlock::ResponseSize() const { return 4; }
uint32_t CCmdDestroyBlock::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeReadLong);
    Put16(p + 2, block_);
    return 0;
}
const uint8_t* CCmdDestroyBlock::Parse(const uint8_t* p, const uint8_t* end) { return ParseResult(p, end); }
char* CCmdDestroyBlock::Describe(char* b, size_t n) const { return Fit(b, n, "DestroyBlock(%u)", block_); }

// Writes an object from a block already stored on the bridge: the request carries the block's
// number instead of the data and so keeps the same size for any length.
CCmdWriteCanDB::CCmdWriteCanDB(CBridgeBrask* o, uint8_t bus, uint8_t node, uint16_t index, uint8_t subindex,
                               uint16_t block, uint32_t* lengthOut, uint32_t* r)
    : CCmd(o, bus, r), node_(node), index_(index), subindex_(subindex), block_(block), lengthOut_(lengthOut) {}
uint32_t CCmdWriteCanDB::RequestSize() const { return 8; }
uint32_t CCmdWriteCanDB::ResponseSize() const { return 8; }
uint32_t CCmdWriteCanDB::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeWriteFromBlock);
    PutCanWriteAddress(p, static_cast<uint8_t>(node_), index_, subindex_);
    // Offset 6 is free in both protocols, because the CAN write address ends at byte 5 either way.
    Put16(p + 6, block_);
    return 0;
}
const uint8_t* CCmdWriteCanDB::Parse(const uint8_t* p, const uint8_t* end) { return ParseValue(p, end, lengthOut_); }
char* CCmdWriteCanDB::Describe(char* b, size_t n) const {
    return Fit(b, n, "WriteCanDB(%u,%04x.%02x,%u)", node_, index_, subindex_, block_);
}

CCmdWriteDB::CCmdWriteDB(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t index, uint8_t subindex, uint16_t block,
                         uint32_t* lengthOut, uint32_t* r)
    : CCmdWriteCanDB(o, bus, 0, index, subindex, block, lengthOut, r) {
    // The base constructor takes a one-byte node and would cut 0x0123 to 0x23, so it gets 0 and
    // the full number is set here.
    node_ = node;
}
// The address ends at byte 6. The block number follows at 7, making 9 bytes, or from protocol 3 on
// at 8, which ends at 10 and is padded to 12.
uint32_t CCmdWriteDB::RequestSize() const { return V3() ? 12 : 9; }
uint32_t CCmdWriteDB::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeWriteFromBlock);
    PutEthAddress(p, node_, index_, subindex_);
    Put16(p + (V3() ? 8 : 7), block_);
    return 0;
}
char* CCmdWriteDB::Describe(char* b, size_t n) const {
    return Fit(b, n, "WriteEthDB(%u,%04x.%02x,%u)", node_, index_, subindex_, block_);
}

CCmdFoEDownloadDB::CCmdFoEDownloadDB(CBridgeBrask* o, uint8_t bus, uint16_t node, std::string fileName, uint16_t block,
                                     uint32_t password, char* errorText80, uint32_t* r)
    : CCmd(o, bus, r), node_(node), name_(std::move(fileName)), block_(block), password_(password), text_(errorText80) {
    // The record holds the name's length in 16 bits; cutting here keeps that field and the bytes
    // sent in agreement.
    if (name_.size() > 0xFFFF) name_.resize(0xFFFF);
}
uint32_t CCmdFoEDownloadDB::RequestSize() const {
    const uint32_t l = static_cast<uint32_t>(name_.size());
    // Twelve bytes besides the name in both forms. A name of 5 characters gives 17 bytes, or 20
    // from protocol 3 on, where only the name is padded.
    return V3() ? 12 + ((l + 3) & ~3u) : l + 12;
}
uint32_t CCmdFoEDownloadDB::ResponseSize() const { return 4 + kErrorTextSize; }
uint32_t CCmdFoEDownloadDB::Serialize(uint8_t* p) const {
    const uint16_t l = static_cast<uint16_t>(name_.size());
    PutHead(p, kBridgeFileDownload);
    Put16(p + 2, node_);
    Put32(p + 4, password_);
    // The old layout puts the block number behind the name, at an offset that depends on its
    // length; from protocol 3 on it stands before the name at a fixed place.
    if (!V3()) {
        Put16(p + 8, l);
        std::memcpy(p + 10, name_.data(), l);
        Put16(p + 10 + l, block_);
    } else {
        Put16(p + 8, block_);
        Put16(p + 10, l);
        std::memcpy(p + 12, name_.data(), l);
    }
    return 0;
}
const uint8_t* CCmdFoEDownloadDB::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    const uint8_t* next = Skip(p, end);
    // The text is copied whatever the result, so it is there to explain a failure. The caller's
    // buffer must hold kErrorTextSize bytes.
    if (next && text_) {
        std::memcpy(text_, p + 4, kErrorTextSize);
        text_[kErrorTextSize - 1] = '\0';  // the bridge's text need not be terminated
    }
    return next;
}
char* CCmdFoEDownloadDB::Describe(char* b, size_t n) const {
    // The password is shown as an asterisk, which keeps it out of any text made from this
    // description.
    return Fit(b, n, "FoEDownloadDB(%u,*,%s,%u)", node_, name_.c_str(), block_);
}

// ---- ESC registers ----

CCmdEthReadMemory::CCmdEthReadMemory(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t address, uint16_t length,
                                     void* buffer, uint32_t* r)
    : CCmd(o, bus, r), node_(node), address_(address), length_(length), buffer_(buffer) {}
uint32_t CCmdEthReadMemory::RequestSize() const { return 8; }
// There is no length byte in this response, so the data follow the result directly: 10 bytes take
// 14, padded to 16.
uint32_t CCmdEthReadMemory::ResponseSize() const { return Padded(4u + length_); }
uint32_t CCmdEthReadMemory::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeReadMemory);
    Put16(p + 2, node_);
    Put16(p + 4, address_);
    Put16(p + 6, length_);
    return 0;
}
const uint8_t* CCmdEthReadMemory::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    const uint8_t* next = Skip(p, end);
    // Raw bytes without any swapping, copied on success only; the buffer must hold length_ bytes.
    if (next && result == 0 && buffer_) std::memcpy(buffer_, p + 4, length_);
    return next;
}
char* CCmdEthReadMemory::Describe(char* b, size_t n) const {
    return Fit(b, n, "EthReadMemory(%u,%u,%u)", node_, address_, length_);
}

CCmdEthWriteMemory::CCmdEthWriteMemory(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t address, uint16_t length,
                                       const void* data, uint32_t* r)
    : CCmd(o, bus, r), node_(node), address_(address), data_(Bytes(data, length)) {}
uint32_t CCmdEthWriteMemory::RequestSize() const { return Padded(static_cast<uint32_t>(data_.size()) + 8); }
uint32_t CCmdEthWriteMemory::ResponseSize() const { return 4; }
uint32_t CCmdEthWriteMemory::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeWriteMemory);
    Put16(p + 2, node_);
    Put16(p + 4, address_);
    // The cast loses nothing, since the constructor takes the length as 16 bits.
    Put16(p + 6, static_cast<uint16_t>(data_.size()));
    if (!data_.empty()) std::memcpy(p + 8, data_.data(), data_.size());
    return 0;
}
const uint8_t* CCmdEthWriteMemory::Parse(const uint8_t* p, const uint8_t* end) { return ParseResult(p, end); }
char* CCmdEthWriteMemory::Describe(char* b, size_t n) const {
    return Fit(b, n, "EthWriteMemory(%u,%u,%u,...)", node_, address_, static_cast<unsigned>(data_.size()));
}

// ---- nodes ----

CCmdLockNode::CCmdLockNode(CBridgeBrask* o, uint8_t bus, uint16_t node, uint32_t* holder, uint32_t* r)
    : CCmd(o, bus, r), node_(node), holder_(holder) {}
uint32_t CCmdLockNode::RequestSize() const { return 4; }
uint32_t CCmdLockNode::ResponseSize() const { return 8; }
uint32_t CCmdLockNode::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeLockNode);
    Put16(p + 2, node_);
    return 0;
}
// The holder is stored whatever the result, so it is available when the lock is refused as well.
const uint8_t* CCmdLockNode::Parse(const uint8_t* p, const uint8_t* end) { return ParseValue(p, end, holder_); }
char* CCmdLockNode::Describe(char* b, size_t n) const { return Fit(b, n, "LockNode(%u)", node_); }

CCmdUnlockNode::CCmdUnlockNode(CBridgeBrask* o, uint8_t bus, uint16_t node, uint32_t* r)
    : CCmd(o, bus, r), node_(node) {}
// Sent to the bridge itself, the command names no node and consists of the head alone.
uint32_t CCmdUnlockNode::RequestSize() const { return busId == kBridgeItself ? Padded(2) : 4; }
uint32_t CCmdUnlockNode::ResponseSize() const { return 4; }
uint32_t CCmdUnlockNode::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeUnlockNode);
    // Before protocol 3 the form for the bridge itself has only two bytes, so writing the node
    // here would run past the record.
    if (busId != kBridgeItself) Put16(p + 2, node_);
    return 0;
}
const uint8_t* CCmdUnlockNode::Parse(const uint8_t* p, const uint8_t* end) { return ParseResult(p, end); }
char* CCmdUnlockNode::Describe(char* b, size_t n) const { return Fit(b, n, "UnlockNode(%u)", node_); }

CCmdBusScan::CCmdBusScan(CBridgeBrask* o, uint8_t bus, std::vector<CSlaveInfo>* slaves, uint32_t* r)
    : CCmd(o, bus, r), slaves_(slaves) {}
uint32_t CCmdBusScan::RequestSize() const { return Padded(2); }
uint32_t CCmdBusScan::ResponseSize() const { return V3() ? 24 : 20; }
uint32_t CCmdBusScan::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeBusScan);
    return 0;
}
// The response gives the size of its list in bytes, at offset 4 or, from protocol 3 on, at 6. The
// bounds and the returned position come from that size, not from ResponseSize.
const uint8_t* CCmdBusScan::Parse(const uint8_t* p, const uint8_t* end) {
    StoreResult();
    const size_t countAt = V3() ? 6 : 4;
    if (end - p < static_cast<ptrdiff_t>(countAt + 2)) return nullptr;
    const uint16_t bytes = Get16(p + countAt);
    const uint8_t* entries = p + countAt + 2;
    if (end - entries < bytes) return nullptr;
    // With these results the list is skipped without being read, and parsing can go on behind it.
    if (result >= 1 && result <= 256) return entries + bytes;
    const size_t entrySize = V3() ? 12 : 14;
    // Only whole entries are read: 30 bytes at 12 each give two slaves, and the last 6 are passed
    // over. Slaves are appended to the caller's vector.
    for (size_t at = 0; at + entrySize <= bytes && slaves_; at += entrySize) {
        const uint8_t* e = entries + at;
        CSlaveInfo slave;
        slave.vendorId = Get32(e);
        slave.productCode = Get32(e + 4);
        slave.stationAddress = Get16(e + 8);
        // The state is kept as reported, known or not: it is passed on, never interpreted here.
        slave.state = Get16(e + 10);
        // The last word exists only in the 14-byte entries before protocol 3.
        slave.extra = V3() ? 0 : Get16(e + 12);
        slaves_->push_back(slave);
    }
    return entries + bytes;
}
char* CCmdBusScan::Describe(char* b, size_t n) const { return Fit(b, n, "BusScan()"); }

CCmdEthSetSlaveState::CCmdEthSetSlaveState(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t state,
                                           uint16_t* stateOut, uint32_t* r)
    : CCmd(o, bus, r), node_(node), state_(state), stateOut_(stateOut) {}
// Head, node and requested state make six bytes, or eight when padded.
uint32_t CCmdEthSetSlaveState::RequestSize() const { return Padded(6); }
uint32_t CCmdEthSetSlaveState::ResponseSize() const { return Padded(6); }
uint32_t CCmdEthSetSlaveState::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeSetSlaveState);
    Put16(p + 2, node_);
    Put16(p + 4, state_);
    return 0;
}
const uint8_t* CCmdEthSetSlaveState::Parse(const uint8_t* p, const uint8_t* end) {
    // The state in the response is the bridge's answer, which may differ from the one requested;
    // it is stored whatever the result.
    return ParseValue(p, end, stateOut_);
}
char* CCmdEthSetSlaveState::Describe(char* b, size_t n) const {
    return Fit(b, n, "EthSetSlaveState(%u,%u)", node_, state_);
}

CCmdEthGetSlaveState::CCmdEthGetSlaveState(CBridgeBrask* o, uint8_t bus, uint16_t node, uint16_t* stateOut, uint32_t* r)
    : CCmd(o, bus, r), node_(node), stateOut_(stateOut) {}
uint32_t CCmdEthGetSlaveState::RequestSize() const { return 4; }
uint32_t CCmdEthGetSlaveState::ResponseSize() const { return Padded(6); }
uint32_t CCmdEthGetSlaveState::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeGetSlaveState);
    Put16(p + 2, node_);
    return 0;
}
const uint8_t* CCmdEthGetSlaveState::Parse(const uint8_t* p, const uint8_t* end) {
    return ParseValue(p, end, stateOut_);
}
char* CCmdEthGetSlaveState::Describe(char* b, size_t n) const { return Fit(b, n, "EthGetSlaveState(%u)", node_); }

// Shares the response and its parsing with the general form; only the request differs, with a
// one-byte node.
CCmdCanGetSlaveState::CCmdCanGetSlaveState(CBridgeBrask* o, uint8_t bus, uint8_t node, uint16_t* stateOut, uint32_t* r)
    : CCmdEthGetSlaveState(o, bus, node, stateOut, r) {}
// Three bytes, or four from protocol 3 on, where the last one stays zero.
uint32_t CCmdCanGetSlaveState::RequestSize() const { return Padded(3); }
uint32_t CCmdCanGetSlaveState::Serialize(uint8_t* p) const {
    PutHead(p, kBridgeGetSlaveState);
    p[2] = static_cast<uint8_t>(node_);
    return 0;
}
char* CCmdCanGetSlaveState::Describe(char* b, size_t n) const { return Fit(b, n, "CanGetSlaveState(%u)", node_); }

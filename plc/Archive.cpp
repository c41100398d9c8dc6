/*
 * Builds, reads and checks archives that hold boot, firmware, IEC program, parameters and general
 * information as padded items behind one file header. Write runs Validate, turns the ticked
 * objects into items, lays them out in memory with BuildArchive and replaces the target file.
 * ReadArchive goes the other way and checks the same layout strictly, so a change to an offset, a
 * padding rule or the checksum has to be made in both. BuildGeneralInfo and ParseGeneralInfo form
 * such a pair for one payload. The building and reading functions hand errors back as text, while
 * CArchiveWriter shows message boxes.
 */
#include "plc/Archive.h"

#include <fstream>
#include <iterator>

#include "platform/Crc16.h"
#include "platform/Guid.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace archive {

namespace {

// Little- or big-endian fields of one archive.
struct Writer {
    // Fields are written in place at fixed offsets and the string never grows, so it must have its
    // full size before the first write.
    std::string& out;
    bool little;
    void u8(size_t at, uint8_t v) { out[at] = char(v); }
    void u16(size_t at, uint16_t v) {
        // 0x1234 becomes the bytes 34 12 in little-endian order and 12 34 in big-endian order.
        out[at + (little ? 0 : 1)] = char(v & 0xFF);
        out[at + (little ? 1 : 0)] = char(v >> 8);
    }
    void u32(size_t at, uint32_t v) {
        // Byte i counts from the lowest. In big-endian order it goes to the mirrored place, so the
        // low byte lands at offset 3.
        for (int i = 0; i < 4; ++i) out[at + size_t(little ? i : 3 - i)] = char((v >> (8 * i)) & 0xFF);
    }
};

struct Reader {
    // Only a reference, so the string must outlive the reader. Offsets are not checked here;
    // callers compare them with the size first.
    const std::string& in;
    bool little;
    uint8_t u8(size_t at) const { return uint8_t(in[at]); }
    uint16_t u16(size_t at) const {
        // Goes through uint8_t because char may be signed: 0xFF would otherwise become -1 and fill
        // the upper byte with ones.
        uint16_t a = uint8_t(in[at]), b = uint8_t(in[at + 1]);
        return little ? uint16_t(a | b << 8) : uint16_t(a << 8 | b);
    }
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        // Widened to 32 unsigned bits before the shift, since a byte of 0x80 or more moved up by
        // 24 does not fit into a signed int.
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + size_t(little ? i : 3 - i)])) << (8 * i);
        return v;
    }
};

uint16_t HeaderChecksum(const std::string& bytes) {
    uint16_t sum = 0;
    // Sums the 30 bytes in front of the checksum field. The total is at most 30 * 255 = 7650, so
    // 16 bits never wrap.
    for (size_t i = 0; i < 30; ++i) sum = uint16_t(sum + uint8_t(bytes[i]));
    return sum;
}

// Texts are filled with blanks, which ParseGeneralInfo strips again; item payloads are filled with
// zeros instead.
std::string PadBlanks(const std::string& text) {
    std::string padded = text;
    padded.resize(PaddedSize(text.size()), ' ');
    return padded;
}

// Returns false so that a caller can set the text and leave in one statement.
bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

void Say(const char* text, const char* caption, unsigned icon) {
    platform::messageBox(text, caption, platform::MB_OK | icon);
}

}  // namespace

// Rounds up to the next multiple of 4: 5 gives 8 / 4 * 4 = 8, while 4 stays 4 and 0 stays 0.
uint32_t PaddedSize(size_t size) { return uint32_t((size + 3) / 4 * 4); }

// The order is file header, optional index table with 16 bytes per item, the items, then an
// optional CRC. With item headers on, 16 bytes precede each payload. One item of 5 bytes with both
// options takes 16 + 16 + 8 bytes after the file header.
std::string BuildArchive(const Layout& layout, const std::vector<Item>& items) {
    const size_t count = items.size();
    const size_t indexSize = layout.indexTable ? 16 * count : 0;
    const size_t headerSize = layout.itemHeaders ? 16 : 0;
    // Counts padded payloads only; item headers and the index table are left out, and ReadArchive
    // adds them separately.
    uint32_t dataSize = 0;
    for (const Item& item : items) dataSize += PaddedSize(item.payload.size());
    const size_t length = kHeaderSize + indexSize + headerSize * count + dataSize;
    // One buffer, zero-filled, written with one call.
    std::string out(length + (layout.crc ? 2 : 0), '\0');
    // Whatever is not written below stays 0. ReadArchive insists on that for the reserved fields
    // and for the padding after each payload.
    Writer w{out, layout.littleEndian};
    out[0] = 'C';
    out[1] = 'C';
    w.u8(2, kFormatVersion);
    w.u8(3, layout.crc ? 1 : 0);
    // The byte order is stored in a single byte, so a reader can learn it before it decodes any
    // wider field.
    w.u8(5, uint8_t((layout.itemHeaders ? kFlagItemHeaders : 0) | (layout.indexTable ? kFlagIndexTable : 0) |
                    (layout.littleEndian ? kFlagLittleEndian : 0)));
    w.u16(6, kHeaderSize);
    w.u16(8, kContentCode);
    w.u16(10, layout.hardwareCode);
    w.u32(12, uint32_t(count));
    w.u32(16, dataSize);
    // File offset at which the next item begins, meaning its header if there is one and its
    // payload otherwise.
    size_t cursor = kHeaderSize + indexSize;
    size_t lastHeader = 0;
    for (size_t i = 0; i < count; ++i) {
        const Item& item = items[i];
        if (layout.indexTable) {
            size_t entry = kHeaderSize + 16 * i;
            w.u16(entry, item.type);
            w.u16(entry + 2, item.kind);
            // Stores the true payload size, not the padded one, so the reader can cut the padding
            // off again.
            w.u32(entry + 4, uint32_t(item.payload.size()));
            w.u32(entry + 8, uint32_t(cursor));
        }
        size_t payload = cursor + headerSize;
        size_t end = payload + PaddedSize(item.payload.size());
        if (layout.itemHeaders) {
            w.u16(cursor, item.type);
            w.u16(cursor + 2, item.kind);
            w.u32(cursor + 4, uint32_t(item.payload.size()));
            // Links to the start of the following item. The last item has none, and its link is
            // replaced after the loop.
            w.u32(cursor + 8, uint32_t(end));
            lastHeader = cursor;
        }
        // Replaces as many bytes as it inserts, so the length stays and the zeros behind the
        // payload remain as padding.
        out.replace(payload, item.payload.size(), item.payload);
        cursor = end;
    }
    // Without the count check, an empty archive would leave lastHeader at 0 and write into the
    // file header.
    if (layout.itemHeaders && count > 0) w.u32(lastHeader + 8, kLastItem);
    // The stored length leaves out the two CRC bytes, which sit directly behind it.
    w.u32(20, uint32_t(length));
    // Must come after all other header fields, including the length just written, because it sums
    // them.
    w.u16(30, HeaderChecksum(out));
    // Covers everything from the end of the file header up to the stored length, so the header is
    // protected by its own checksum only.
    if (layout.crc) w.u16(length, Crc16Modbus(out.data() + kHeaderSize, length - kHeaderSize));
    return out;
}

// Makes a 48-byte block of fixed fields followed by the five padded texts. Empty information
// returns true with an empty payload, so the caller has to check for it if that matters.
bool BuildGeneralInfo(const GeneralInfo& info, bool littleEndian, std::string& payload, std::string& error) {
    payload.clear();
    const struct {
        const char* label;
        const std::string& text;
        int limit;
    } texts[] = {
        {"Name", info.name, kMaxShortText},
        {"Author", info.author, kMaxShortText},
        {"Company", info.company, kMaxShortText},
        {"Version", info.versionText, kMaxShortText},
        {"Description", info.description, kMaxDescription},
    };
    // Compares the padded size, because that is what gets stored. The limits have to fit the
    // length fields: one byte for the short texts and two for the description.
    for (const auto& t : texts)
        if (PaddedSize(t.text.size()) > uint32_t(t.limit))
            return Fail(error, strprintf("%s is too long for the archive (at most %d bytes)", t.label, t.limit));
    if (info.Empty()) return true;
    std::string body;
    // The texts follow each other in table order without separators, and ParseGeneralInfo relies
    // on the same order.
    for (const auto& t : texts) body += PadBlanks(t.text);
    payload.assign(48, '\0');
    Writer w{payload, littleEndian};
    w.u8(0, 1);
    w.u8(1, 1);
    w.u8(2, uint8_t(PaddedSize(info.name.size())));
    w.u8(3, uint8_t(PaddedSize(info.author.size())));
    w.u8(4, uint8_t(PaddedSize(info.company.size())));
    w.u8(5, uint8_t(PaddedSize(info.versionText.size())));
    w.u16(6, uint16_t(PaddedSize(info.description.size())));
    // Packs the year into the upper half, then month and day: 15 March 2024 gives 0x07E8030F.
    w.u32(12, uint32_t(info.year) << 16 | uint32_t(info.month & 0xFF) << 8 | uint32_t(info.day & 0xFF));
    // One byte each from the top: 12:30:45.50 gives 0x0C1E2D32.
    w.u32(16, uint32_t(info.hour & 0xFF) << 24 | uint32_t(info.minute & 0xFF) << 16 |
                  uint32_t(info.second & 0xFF) << 8 | uint32_t(info.hundredths & 0xFF));
    for (int i = 0; i < 4; ++i) w.u16(size_t(20 + 2 * i), info.version[i]);
    w.u8(28, info.preReleaseLetter);
    w.u8(29, info.preReleaseNumber);
    // Copied byte by byte, so the GUID looks the same in both byte orders.
    for (size_t i = 0; i < 16; ++i) payload[32 + i] = char(info.guid[i]);
    payload += body;
    return true;
}

// Fills info only after all checks have passed; on failure it is left as it was.
bool ParseGeneralInfo(const std::string& payload, bool littleEndian, GeneralInfo& info, std::string& error) {
    if (payload.size() < 48) return Fail(error, "general information shorter than 48 bytes");
    Reader r{payload, littleEndian};
    if (r.u8(0) != 1 || r.u8(1) != 1) return Fail(error, "general information of an unknown version");
    // These are padded lengths. The original ones are not stored, so blanks at the end of a text
    // do not survive a round trip.
    size_t lengths[5] = {r.u8(2), r.u8(3), r.u8(4), r.u8(5), r.u16(6)};
    size_t total = 48;
    for (size_t l : lengths) {
        if (l % 4) return Fail(error, "general information text not padded to 4 bytes");
        total += l;
    }
    // The texts must end exactly with the payload, which also keeps the cuts below inside it.
    if (total != payload.size()) return Fail(error, "general information texts do not fill the payload");
    std::string* texts[5] = {&info.name, &info.author, &info.company, &info.versionText, &info.description};
    size_t at = 48;
    for (int i = 0; i < 5; ++i) {
        std::string text = payload.substr(at, lengths[i]);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        *texts[i] = text;
        at += lengths[i];
    }
    uint32_t date = r.u32(12), time = r.u32(16);
    info.year = int(date >> 16);
    info.month = int(date >> 8 & 0xFF);
    info.day = int(date & 0xFF);
    info.hour = int(time >> 24);
    info.minute = int(time >> 16 & 0xFF);
    info.second = int(time >> 8 & 0xFF);
    info.hundredths = int(time & 0xFF);
    for (int i = 0; i < 4; ++i) info.version[i] = r.u16(size_t(20 + 2 * i));
    info.preReleaseLetter = r.u8(28);
    info.preReleaseNumber = r.u8(29);
    for (size_t i = 0; i < 16; ++i) info.guid[i] = uint8_t(payload[32 + i]);
    return true;
}

bool ReadArchive(const std::string& bytes, Contents& contents, std::string& error) {
    // Starts from empty contents. After a failure they may be partly filled, so callers should use
    // them only when the result is true.
    contents = Contents();
    if (bytes.size() < kHeaderSize) return Fail(error, "file shorter than an archive header");
    if (bytes[0] != 'C' || bytes[1] != 'C') return Fail(error, "not an archive: wrong tag");
    // Taken directly from the bytes, because the Reader below needs the byte order from these
    // flags first.
    const uint8_t flags = uint8_t(bytes[5]);
    if (flags & ~(kFlagItemHeaders | kFlagIndexTable | kFlagLittleEndian)) return Fail(error, "unknown header flags");
    Layout& layout = contents.layout;
    layout.littleEndian = flags & kFlagLittleEndian;
    layout.indexTable = flags & kFlagIndexTable;
    layout.itemHeaders = flags & kFlagItemHeaders;
    Reader r{bytes, layout.littleEndian};
    if (r.u8(2) != kFormatVersion) return Fail(error, "unknown archive format version");
    if (r.u8(3) > 1) return Fail(error, "unknown verify mode");
    layout.crc = r.u8(3) == 1;
    if (r.u8(4) != 0) return Fail(error, "reserved header byte not 0");
    if (r.u16(6) != kHeaderSize) return Fail(error, "wrong header size");
    if (r.u16(8) != kContentCode) return Fail(error, "not an archive: wrong content code");
    for (size_t i = 24; i < 30; ++i)
        if (bytes[i] != 0) return Fail(error, "reserved header bytes not 0");
    if (r.u16(30) != HeaderChecksum(bytes)) return Fail(error, "wrong header checksum");
    layout.hardwareCode = r.u16(10);
    const uint32_t count = r.u32(12);
    contents.dataSize = r.u32(16);
    const uint32_t length = r.u32(20);
    // Added in 64 bits, so a length close to 2^32 cannot wrap around to a small number.
    if (uint64_t(length) + (layout.crc ? 2 : 0) != bytes.size())
        return Fail(error, "file length differs from the header");
    // Also in 64 bits: a count of 0x10000000 would make 16 * count wrap to 0 in 32 bits and pass
    // as an empty table.
    const uint64_t index = layout.indexTable ? 16ull * count : 0;
    const uint64_t headers = layout.itemHeaders ? 16ull * count : 0;
    if (uint64_t(kHeaderSize) + index + headers + contents.dataSize != length)
        return Fail(error, "item count and data size do not give the file length");
    if (layout.crc &&
        Reader{bytes, layout.littleEndian}.u16(length) != Crc16Modbus(bytes.data() + kHeaderSize, length - kHeaderSize))
        return Fail(error, "wrong CRC");
    const size_t first = size_t(kHeaderSize + index);
    // With neither table nor headers nothing marks where one item ends, so the data block is
    // returned whole and the item list stays empty.
    if (!layout.indexTable && !layout.itemHeaders) {
        contents.data = bytes.substr(first, contents.dataSize);
        return true;
    }
    size_t cursor = first;
    uint32_t paddedSum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Item item;
        uint32_t size = 0;
        if (layout.indexTable) {
            size_t entry = kHeaderSize + 16 * size_t(i);
            item.type = r.u16(entry);
            item.kind = r.u16(entry + 2);
            size = r.u32(entry + 4);
            // Each offset must match the running position, so items lie in table order without
            // gaps or overlaps.
            if (r.u32(entry + 8) != cursor) return Fail(error, strprintf("index entry %u points elsewhere", i + 1));
            if (r.u32(entry + 12) != 0) return Fail(error, strprintf("index entry %u: reserved field not 0", i + 1));
        }
        if (layout.itemHeaders) {
            // Checked before the header is read, because the reads below do not check the range
            // themselves.
            if (cursor + 16 > length) return Fail(error, strprintf("item %u runs past the end", i + 1));
            uint16_t type = r.u16(cursor), kind = r.u16(cursor + 2);
            uint32_t headerPayload = r.u32(cursor + 4);
            // When both descriptions exist they must agree; otherwise the result would depend on
            // which one was used.
            if (layout.indexTable && (type != item.type || kind != item.kind || headerPayload != size))
                return Fail(error, strprintf("item %u: header and index entry differ", i + 1));
            item.type = type;
            item.kind = kind;
            size = headerPayload;
            if (r.u32(cursor + 12) != 0) return Fail(error, strprintf("item %u: reserved field not 0", i + 1));
        }
        const uint64_t payload = cursor + (layout.itemHeaders ? 16 : 0);
        const uint64_t end = payload + PaddedSize(size);
        if (end > length) return Fail(error, strprintf("item %u runs past the end", i + 1));
        if (layout.itemHeaders) {
            uint32_t next = r.u32(cursor + 8);
            // Only the last item carries the end mark; the others must point to the place where
            // this one stops.
            uint32_t expected = i + 1 == count ? kLastItem : uint32_t(end);
            if (next != expected) return Fail(error, strprintf("item %u: wrong next-item offset", i + 1));
        }
        for (uint64_t p = payload + size; p < end; ++p)
            if (bytes[size_t(p)] != 0) return Fail(error, strprintf("item %u: padding not 0", i + 1));
        item.payload = bytes.substr(size_t(payload), size);
        paddedSum += PaddedSize(size);
        contents.items.push_back(std::move(item));
        cursor = size_t(end);
    }
    // The padded sizes must add up to the header's figure, and the last item must end where the
    // archive does.
    if (paddedSum != contents.dataSize || cursor != length) return Fail(error, "items do not fill the data size");
    return true;
}

bool ReadArchiveFile(const std::string& path, Contents& contents, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    // Fails before contents is touched, unlike an error found while parsing.
    if (!in) return Fail(error, "cannot open " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadArchive(bytes, contents, error);
}

// Returns 0 when the XML does not load or the node or attribute is missing. Validate takes that as
// having no table to compare.
long CompKeysOffset(const std::string& firmwareXml) {
    CXmlDocument document;
    if (FAILED(document.LoadXml(firmwareXml))) return 0;
    CXmlNode& root = document.GetRoot();
    // The COMPILER element may be the root itself or a child of it.
    CXmlNode* compiler = root.GetName() == "COMPILER" ? &root : root.FindChild("COMPILER");
    CXmlNode* format = compiler ? compiler->FindChild("TARGET\\COMPILER\\FILEFORMAT") : nullptr;
    return format ? format->GetAttributeLong("compkeysoffset", 0) : 0;
}

std::array<uint8_t, 16> NewGuid() { return platform::NewGuid(); }

// Validate gets its GUIDs through this member instead of calling NewGuid directly.
CArchiveWriter::CArchiveWriter() : m_guidSource(NewGuid) {}

std::vector<Item> CArchiveWriter::Items(const Objects& o, const std::string& generalPayload) {
    std::vector<Item> items;
    auto add = [&](bool ticked, uint16_t type, uint16_t kind, const std::string& payload) {
        // An object that is ticked but only half there gives one item: a boot image without XML
        // adds just the image. Empty parts never become items of size 0.
        if (ticked && !payload.empty()) items.push_back(Item{type, kind, payload});
    };
    // The order of these calls is the order of the items in the file.
    add(o.bootTicked, kTypeImage, kKindBoot, o.bootImage);
    add(o.bootTicked, kTypeXml, kKindBoot, o.bootXml);
    add(o.firmwareTicked, kTypeImage, kKindFirmware, o.firmwareImage);
    add(o.firmwareTicked, kTypeXml, kKindFirmware, o.firmwareXml);
    add(o.iecTicked, kTypeIecBinary, kKindIecBinary, o.iecBinary);
    add(o.iecTicked, kTypeXml, kKindIecXml, o.iecXml);
    add(o.parametersTicked, kTypeXml, kKindParameters, o.parametersXml);
    add(o.generalTicked, kTypeGeneralInfo, kKindGeneralInfo, generalPayload);
    return items;
}

// Stops at the first problem, after telling the user about it. The encoded general information
// comes back through generalPayload.
bool CArchiveWriter::Validate(const Objects& o, std::string& generalPayload) {
    using platform::MB_ICONERROR;
    // Stays empty when general information is not ticked, and Items then adds nothing for it.
    generalPayload.clear();
    if (o.generalTicked) {
        // Has to be asked here, because BuildGeneralInfo treats empty information as success.
        if (o.general.Empty()) {
            Say("General information selected but not configured", "Missing information", MB_ICONERROR);
            return false;
        }
        // Works on a copy, since the objects are constant and each validation draws a new GUID.
        GeneralInfo info = o.general;
        info.guid = m_guidSource();
        std::string error;
        if (!BuildGeneralInfo(info, o.layout.littleEndian, generalPayload, error)) {
            Say(error.c_str(), "Missing information", MB_ICONERROR);
            return false;
        }
    }
    if (o.bootTicked) {
        if (o.bootImage.empty() && o.bootXml.empty()) {
            Say("Boot selected but not configured", "Missing boot", MB_ICONERROR);
            return false;
        }
        if (o.bootPreReleaseNumber != 0) {
            Say("The boot selected is a beta version", "Wrong boot", MB_ICONERROR);
            return false;
        }
    }
    if (o.firmwareTicked) {
        if (o.firmwareImage.empty() && o.firmwareXml.empty()) {
            Say("Firmware selected but not configured", "Missing firmware", MB_ICONERROR);
            return false;
        }
        if (o.firmwarePreReleaseNumber != 0) {
            Say("The firmware selected is a beta version", "Wrong firmware", MB_ICONERROR);
            return false;
        }
        if (!o.iecBinary.empty()) {
            long at = CompKeysOffset(o.firmwareXml);
            // Without an offset in the firmware's XML, the program's compatibility is not checked.
            if (at > 0) {
                // {u16 count, count x {u16 firmware code, u16 firmware version}}, little-endian as the image.
                const std::string& bin = o.iecBinary;
                auto u16 = [&](size_t p) { return uint16_t(uint8_t(bin[p]) | uint8_t(bin[p + 1]) << 8); };
                bool found = false, higher = false;
                size_t p = size_t(at);
                if (p + 2 <= bin.size()) {
                    // For an offset of 100 and a count of 2, the codes are at 102 and 106 and the
                    // versions at 104 and 108, so the image needs at least 110 bytes.
                    size_t count = u16(p);
                    // A table that runs past the image is no table of this firmware.
                    if (p + 2 + 4 * count <= bin.size()) {
                        // The first entry with the firmware's code decides; later ones with the
                        // same code are not looked at.
                        for (size_t i = 0; i < count && !found; ++i) {
                            if (u16(p + 2 + 4 * i) != o.firmwareCode) continue;
                            found = true;
                            // A program compiled for the same or a lower version is accepted.
                            higher = u16(p + 4 + 4 * i) > o.firmwareVersion;
                        }
                    }
                }
                if (!found) {
                    Say("The IEC program was compiled for a different firmware", "Wrong IEC binary", MB_ICONERROR);
                    return false;
                }
                if (higher) {
                    Say("The IEC program was compiled for a higher firmware version", "Wrong IEC binary", MB_ICONERROR);
                    return false;
                }
            }
        }
        if (!o.parametersXml.empty()) {
            if (o.parametersDeviceType != o.firmwareCode) {
                Say("The parameters are for a different firmware", "Incompatibility error", MB_ICONERROR);
                return false;
            }
            // The firmware's pre-release number is 0 by now, so parameters of a pre-release lead
            // to the question too.
            if (o.parametersVersion != o.firmwareVersion ||
                o.parametersPreReleaseNumber != o.firmwarePreReleaseNumber) {
                int answer = platform::messageBox(
                    "The parameters are for a different firmware version.\r\nIt is recommended to use parameters of "
                    "the same version of the firmware\r\n\r\nContinue anyway?",
                    "Incompatibility warning", platform::MB_YESNOCANCEL | platform::MB_ICONWARNING);
                // No and Cancel both end the writing.
                if (answer != platform::IDYES) return false;
            }
        }
    }
    if (o.iecTicked && o.iecBinary.empty() && o.iecXml.empty()) {
        Say("IEC program selected but not configured", "Missing IEC", MB_ICONERROR);
        return false;
    }
    if (o.parametersTicked && o.parametersXml.empty()) {
        Say("Parameters selected but not configured", "Missing parameters", MB_ICONERROR);
        return false;
    }
    return true;
}

bool CArchiveWriter::Write(const Objects& objects, const std::string& path) {
    std::string general;
    if (!Validate(objects, general)) return false;
    if (path.empty()) {
        Say("Please select a name for the archive", "Archive name", 0);
        return false;
    }
    std::vector<Item> items = Items(objects, general);
    uint64_t total = 0;
    for (const Item& item : items) total += PaddedSize(item.payload.size());
    // A limit of 0 means none. The total counts padded payloads only, without the headers, the
    // index table and the CRC.
    if (objects.maxSize > 0 && total > objects.maxSize) {
        Say("The archive size is too big", "Archive size", 0);
        return false;
    }
    std::string bytes = BuildArchive(objects.layout, items);
    // A temporary file renamed over the target: a failed write never damages an archive already there.
    std::string reason;
    if (!platform::writeFileAtomically(path, bytes, &reason)) {
        // Tells the two failures apart by how the reason text begins, so this depends on the
        // wording used by writeFileAtomically.
        bool creating = reason.rfind("cannot create", 0) == 0;
        Say(creating ? "Error creating archive file." : "Error writing archive file.", "Archive",
            platform::MB_ICONERROR);
        return false;
    }
    Say("Archive successfull created.", "Archive", 0);
    return true;
}

}  // namespace archive

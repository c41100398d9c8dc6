/*
 * Checks the archive format from both ends and then the writer built on it. BuildArchive's output
 * is compared with bytes written out by hand, read back through ReadArchive in each layout, and
 * damaged one field at a time to see which check refuses it. The fixture tests at the end drive
 * CArchiveWriter through its prompts and look at the file on disk. The helpers compute offsets,
 * checksum and CRC on their own, so an error shared by builder and reader still shows.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "PlcTestSupport.h"
#include "platform/Crc16.h"
#include "plc/Archive.h"

using namespace plctest;
using namespace archive;

namespace {

// Keeps zero bytes, which a plain string literal would end at, and takes values above 127 as they
// are written in hex.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += char(v);
    return s;
}

// CRC-16 (reflected 0xA001, start 0xFFFF) bit by bit, apart from the table the suite uses.
uint16_t BitwiseCrc(const std::string& data) {
    // Example: for a single zero byte the eight steps take 0xFFFF to 0x40BF.
    uint16_t crc = 0xFFFF;
    for (char c : data) {
        // Without the cast a byte above 0x7F could be sign-extended and flip the high half of the
        // CRC as well.
        crc ^= uint8_t(c);
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// The bytes 27 03 read as 0x0327 when little, 03 27 when big. On a little-endian 32-bit field it
// returns the low half, which is enough for the small sizes and offsets checked here. The caller
// makes sure that at + 1 lies inside the string.
uint16_t Get16(const std::string& s, size_t at, bool little) {
    uint16_t a = uint8_t(s[at]), b = uint8_t(s[at + 1]);
    return little ? uint16_t(a | b << 8) : uint16_t(a << 8 | b);
}
void Put16(std::string& s, size_t at, uint16_t v, bool little) {
    s[at + (little ? 0 : 1)] = char(v & 0xFF);
    s[at + (little ? 1 : 0)] = char(v >> 8);
}
// Overwrites four bytes in place and does not grow the string. Byte i of the value, counted from
// the lowest, goes to at + i when little and to at + 3 - i when big.
void Put32(std::string& s, size_t at, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) s[at + size_t(little ? i : 3 - i)] = char(v >> (8 * i));
}
// Makes the header checksum and the CRC match again after a change, so a deeper check is reached.
void Reseal(std::string& s, bool little, bool crc) {
    // The sum covers the 30 bytes in front of its own field at offset 30.
    uint16_t sum = 0;
    for (size_t i = 0; i < 30; ++i) sum = uint16_t(sum + uint8_t(s[i]));
    Put16(s, 30, sum, little);
    // The CRC leaves out the 32 header bytes and its own two at the end, hence size - 34. The
    // string must therefore be at least 34 bytes long when crc is set.
    if (crc) Put16(s, s.size() - 2, BitwiseCrc(s.substr(32, s.size() - 34)), little);
}

// Nothing is ticked yet; each test ticks the objects it needs. Firmware 1201 version 3 is what the
// IEC table and the parameters are compared with.
Objects Basic() {
    Objects o;
    o.layout.hardwareCode = 120;
    o.firmwareCode = 1201;
    o.firmwareVersion = 3;
    return o;
}

}  // namespace

TEST(Archive, TheSmallestArchiveByteForByteInBothByteOrders) {
    Layout layout;
    layout.hardwareCode = 0x78;
    // Ten payload bytes are padded to 12, so the file is 32 + 16 + 12 = 60 bytes.
    std::vector<Item> items{{kTypeXml, kKindParameters, "0123456789"}};
    const std::string little = BuildArchive(layout, items);
    // After the tag, the verify mode is 0 and the flags byte 0x11: 0x01 for little-endian and 0x10
    // for the index table. Then come the header size 0x20, the content code, the hardware code,
    // the count 1, the data size 0x0C, the file length 0x3C and the checksum 0x01A3. The index
    // entry holds type 88, kind 11, the unpadded size 10 and the payload's offset 48.
    const std::string expectedLittle =
        Bytes({0x43, 0x43, 1, 0, 0, 0x11, 0x20, 0,    0x27, 0x03, 0x78, 0, 1,  0, 0, 0, 0x0C, 0, 0, 0, 0x3C, 0, 0, 0,
               0,    0,    0, 0, 0, 0,    0xA3, 0x01, 88,   0,    11,   0, 10, 0, 0, 0, 48,   0, 0, 0, 0,    0, 0, 0}) +
        "0123456789" + Bytes({0, 0});
    EXPECT_EQ(little, expectedLittle);
    layout.littleEndian = false;
    const std::string big = BuildArchive(layout, items);
    // Each number is turned round while the tag and the payload stay. The flags byte loses its
    // 0x01, so the byte sum drops by one to 0x01A2.
    const std::string expectedBig =
        Bytes({0x43, 0x43, 1, 0, 0, 0x10, 0,    0x20, 0x03, 0x27, 0, 0x78, 0, 0, 0, 1,  0, 0, 0, 0x0C, 0, 0, 0, 0x3C,
               0,    0,    0, 0, 0, 0,    0x01, 0xA2, 0,    88,   0, 11,   0, 0, 0, 10, 0, 0, 0, 48,   0, 0, 0, 0}) +
        "0123456789" + Bytes({0, 0});
    EXPECT_EQ(big, expectedBig);
}

TEST(Archive, ItemHeadersChainAndPaddingKeepsTheTrueSize) {
    Layout layout;
    layout.itemHeaders = true;
    const std::string file = BuildArchive(layout, {{kTypeImage, kKindBoot, "12345"}, {kTypeXml, kKindBoot, "<x/>"}});
    // Header 32, index 2 x 16, then {header 16, 8 payload bytes}, {header 16, 4 bytes}.
    ASSERT_EQ(file.size(), 32u + 32u + 24u + 20u);
    // Item headers add 0x20 to the 0x11 of a little-endian archive with an index table.
    EXPECT_EQ(uint8_t(file[5]), 0x31);
    EXPECT_EQ(Get16(file, 32 + 4, true), 5);   // index: the unpadded size
    // With item headers the index points at the header, not at the payload: 32 + 2 * 16 = 64.
    EXPECT_EQ(Get16(file, 32 + 8, true), 64);  // index: offset of the item header
    // The second item starts after the first one's header and padded payload: 64 + 16 + 8 = 88.
    EXPECT_EQ(Get16(file, 48 + 8, true), 88);
    EXPECT_EQ(Get16(file, 64 + 4, true), 5);   // item header: the unpadded size
    EXPECT_EQ(Get16(file, 64 + 8, true), 88);  // next item
    EXPECT_EQ(file.substr(80, 8), std::string("12345") + Bytes({0, 0, 0}));
    // No item follows, so the next-item offset is all ones instead of a position.
    EXPECT_EQ(file.substr(88 + 8, 4), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));  // the last item
    // 8 + 4. The item headers are left out here, though the file length includes them.
    EXPECT_EQ(Get16(file, 16, true), 12);                                // data size: padded payloads only
}

TEST(Archive, TheCrcTrailerCoversEverythingAfterTheHeaderInArchiveOrder) {
    for (bool little : {true, false}) {
        Layout layout;
        layout.littleEndian = little;
        layout.crc = true;
        layout.itemHeaders = true;
        // 1001 is not a multiple of 4, so the CRC also has to cover the three padding bytes.
        const std::string file = BuildArchive(layout, {{kTypeIecBinary, kKindIecBinary, std::string(1001, '\x5A')}});
        EXPECT_EQ(uint8_t(file[3]), 1);
        const uint16_t expected = BitwiseCrc(file.substr(32, file.size() - 34));
        // The trailer follows the archive's byte order: low byte first when little.
        EXPECT_EQ(Get16(file, file.size() - 2, little), expected) << little;
        EXPECT_EQ(Crc16Modbus(file.data() + 32, file.size() - 34), expected);
    }
}

TEST(Archive, EveryLayoutReadsBackWhatWasWritten) {
    // No item, a single byte, and three items of which one is all zeros: its seven bytes look like
    // padding, so its length can come only from the stored size.
    const std::vector<std::vector<Item>> itemSets = {
        {},
        {{kTypeXml, kKindParameters, "p"}},
        {{kTypeImage, kKindFirmware, std::string(7, '\0')},
         {kTypeXml, kKindFirmware, "<fw/>"},
         {kTypeGeneralInfo, 0, "abcd"}},
    };
    // One bit for each layout switch, so the 16 values cover every combination.
    for (int bits = 0; bits < 16; ++bits) {
        Layout layout;
        layout.littleEndian = bits & 1;
        layout.indexTable = bits & 2;
        layout.itemHeaders = bits & 4;
        layout.crc = bits & 8;
        // The two bytes differ in each round, so a code read in the wrong byte order cannot pass.
        layout.hardwareCode = uint16_t(0x1234 + bits);
        for (const auto& items : itemSets) {
            const std::string file = BuildArchive(layout, items);
            Contents contents;
            std::string error;
            ASSERT_TRUE(ReadArchive(file, contents, error)) << bits << " " << error;
            EXPECT_EQ(contents.layout.littleEndian, layout.littleEndian);
            EXPECT_EQ(contents.layout.indexTable, layout.indexTable);
            EXPECT_EQ(contents.layout.itemHeaders, layout.itemHeaders);
            EXPECT_EQ(contents.layout.crc, layout.crc);
            EXPECT_EQ(contents.layout.hardwareCode, layout.hardwareCode);
            // With neither index nor item headers no size is stored and the items cannot be told
            // apart. The reader returns the payloads as one run with their padding, and the
            // comparison by item is skipped.
            if (!layout.indexTable && !layout.itemHeaders) {
                std::string data;
                for (const Item& item : items)
                    data += item.payload + std::string(PaddedSize(item.payload.size()) - item.payload.size(), '\0');
                EXPECT_EQ(contents.data, data) << bits;
                continue;
            }
            ASSERT_EQ(contents.items.size(), items.size()) << bits;
            for (size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(contents.items[i].type, items[i].type);
                EXPECT_EQ(contents.items[i].kind, items[i].kind);
                EXPECT_EQ(contents.items[i].payload, items[i].payload);
            }
        }
    }
}

TEST(Archive, TheReaderRefusesEveryInconsistency) {
    Layout layout;
    layout.itemHeaders = true;
    layout.crc = true;
    const std::string good = BuildArchive(layout, {{kTypeXml, kKindBoot, "12345"}, {kTypeXml, kKindFirmware, "678"}});
    // Offsets: index at 32 and 48, item headers at 64 and 88, payloads at 80 and 104, CRC at 108.
    struct Case {
        // `reseal` is false where the checksum or the CRC is itself the point, and for the short
        // file, which has no room for them. `error` is the full message, so a case that fails at
        // an earlier check than intended is noticed.
        const char* name;
        std::function<void(std::string&)> change;
        bool reseal;
        const char* error;
    };
    // Most changes are a single byte. The count case says 3 items: 32 + 3 * 32 + 12 + 2 = 142
    // bytes against the 110 there are. The header and index case turns type 88 into 89 in the item
    // header alone. The last item's next offset gets 108, a real position, instead of all ones.
    const Case cases[] = {
        {"short", [](std::string& s) { s.resize(31); }, false, "file shorter than an archive header"},
        {"tag", [](std::string& s) { s[1] = 'D'; }, true, "not an archive: wrong tag"},
        {"flags", [](std::string& s) { s[5] = char(s[5] | 0x40); }, true, "unknown header flags"},
        {"version", [](std::string& s) { s[2] = 2; }, true, "unknown archive format version"},
        {"verify mode", [](std::string& s) { s[3] = 2; }, true, "unknown verify mode"},
        {"byte 4", [](std::string& s) { s[4] = 1; }, true, "reserved header byte not 0"},
        {"header size", [](std::string& s) { s[6] = 33; }, true, "wrong header size"},
        {"content code", [](std::string& s) { s[8] = 0x28; }, true, "not an archive: wrong content code"},
        {"reserved", [](std::string& s) { s[27] = 1; }, true, "reserved header bytes not 0"},
        {"checksum", [](std::string& s) { s[30] = char(s[30] + 1); }, false, "wrong header checksum"},
        {"length", [](std::string& s) { s += '\0'; }, true, "file length differs from the header"},
        {"count", [](std::string& s) { Put32(s, 12, 3, true); }, true,
         "item count and data size do not give the file length"},
        {"crc", [](std::string& s) { s[81] = 'x'; }, false, "wrong CRC"},
        {"index offset", [](std::string& s) { Put32(s, 32 + 8, 68, true); }, true, "index entry 1 points elsewhere"},
        {"index reserved", [](std::string& s) { s[48 + 12] = 1; }, true, "index entry 2: reserved field not 0"},
        {"header and index", [](std::string& s) { s[64] = 89; }, true, "item 1: header and index entry differ"},
        {"header reserved", [](std::string& s) { s[88 + 15] = 1; }, true, "item 2: reserved field not 0"},
        {"next offset", [](std::string& s) { Put32(s, 64 + 8, 92, true); }, true, "item 1: wrong next-item offset"},
        {"last next offset", [](std::string& s) { Put32(s, 88 + 8, 108, true); }, true,
         "item 2: wrong next-item offset"},
        {"padding", [](std::string& s) { s[87] = 1; }, true, "item 1: padding not 0"},
        {"too big",
         [](std::string& s) {
             // The size is changed in the index entry and in the item header alike; if they
             // differed, that mismatch would be reported before the end is checked.
             Put32(s, 32 + 4, 1000, true);
             Put32(s, 64 + 4, 1000, true);
         },
         true, "item 1 runs past the end"},
    };
    Contents contents;
    std::string error;
    // The undamaged file has to pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(ReadArchive(good, contents, error)) << error;
    for (const Case& c : cases) {
        std::string bad = good;
        c.change(bad);
        if (c.reseal) Reseal(bad, true, true);
        EXPECT_FALSE(ReadArchive(bad, contents, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // Without index and item headers only the header, the lengths and the CRC are checked.
    Layout bare;
    bare.indexTable = false;
    bare.crc = true;
    std::string raw = BuildArchive(bare, {{kTypeXml, kKindBoot, "12345"}});
    // The payload takes offsets 32 to 36 and its padding 37 to 39, so this byte is padding.
    raw[32 + 6] = 9;  // padding, unchecked without item sizes
    Reseal(raw, true, true);
    EXPECT_TRUE(ReadArchive(raw, contents, error)) << error;
}

TEST(Archive, GeneralInformationLayoutAndTextLimits) {
    GeneralInfo info;
    info.name = "Pump";
    info.author = "Ann";
    info.description = "First line";
    info.year = 2026;
    info.month = 12;
    info.day = 17;
    info.hour = 3;
    info.minute = 4;
    info.second = 5;
    info.hundredths = 67;
    info.version[0] = 3;
    info.version[1] = 1;
    info.preReleaseLetter = 'b';
    info.preReleaseNumber = 2;
    for (int i = 0; i < 16; ++i) info.guid[size_t(i)] = uint8_t(i + 1);
    std::string payload, error;
    ASSERT_TRUE(BuildGeneralInfo(info, false, payload, error)) << error;
    // "Ann" is padded to 4 and the ten-byte description to 12; the company and the version text
    // are empty and take no room.
    ASSERT_EQ(payload.size(), 48u + 4 + 4 + 0 + 0 + 12);
    // The stored lengths are the padded ones: 4 and 4 in one byte each, 12 for the description in
    // two.
    EXPECT_EQ(payload.substr(0, 8), Bytes({1, 1, 4, 4, 0, 0, 0, 12}));
    // The year as a big-endian number, 0x07EA = 2026, then one byte for each further part.
    EXPECT_EQ(payload.substr(12, 8), Bytes({0x07, 0xEA, 12, 17, 3, 4, 5, 67}));
    // The four version numbers, with the two that were not set as 0xFFFF, then the pre-release
    // letter and number.
    EXPECT_EQ(payload.substr(20, 12), Bytes({0, 3, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 'b', 2, 0, 0}));
    EXPECT_EQ(uint8_t(payload[32]), 1);
    // The texts are padded with spaces, not zeros, and parsing takes those spaces off again.
    EXPECT_EQ(payload.substr(48), "PumpAnn First line  ");
    GeneralInfo back;
    ASSERT_TRUE(ParseGeneralInfo(payload, false, back, error)) << error;
    EXPECT_EQ(back.name, "Pump");
    EXPECT_EQ(back.description, "First line");
    EXPECT_EQ(back.hundredths, 67);
    EXPECT_EQ(back.guid, info.guid);

    // All texts empty: no block at all.
    ASSERT_TRUE(BuildGeneralInfo(GeneralInfo(), true, payload, error));
    EXPECT_TRUE(payload.empty());
    Objects o = Basic();
    // Ticked but without any text: the empty block produces no item rather than an item of size 0.
    o.generalTicked = true;
    EXPECT_TRUE(CArchiveWriter::Items(o, "").empty());

    struct Limit {
        std::string GeneralInfo::*text;
        size_t size;
        const char* error;
    };
    // The limits come from padding to 4 bytes within the width of the length field: 252 still fits
    // one byte, while 253 would be padded to 256. For the two-byte description length the same
    // happens at 65532 and 65533.
    const Limit limits[] = {
        {&GeneralInfo::name, 252, nullptr},
        {&GeneralInfo::name, 253, "Name is too long for the archive (at most 252 bytes)"},
        {&GeneralInfo::author, 253, "Author is too long for the archive (at most 252 bytes)"},
        {&GeneralInfo::company, 253, "Company is too long for the archive (at most 252 bytes)"},
        {&GeneralInfo::versionText, 252, nullptr},
        {&GeneralInfo::versionText, 253, "Version is too long for the archive (at most 252 bytes)"},
        {&GeneralInfo::description, 65532, nullptr},
        {&GeneralInfo::description, 65533, "Description is too long for the archive (at most 65532 bytes)"},
    };
    for (const Limit& l : limits) {
        GeneralInfo t;
        t.*l.text = std::string(l.size, 'x');
        // Starts empty, so the accepted sizes can be checked for leaving no message.
        error.clear();
        EXPECT_EQ(BuildGeneralInfo(t, true, payload, error), l.error == nullptr) << l.size;
        EXPECT_EQ(error, l.error ? l.error : "") << l.size;
        if (!l.error) {
            EXPECT_TRUE(ParseGeneralInfo(payload, true, t, error)) << error;
        }
    }
}

// The fixture's out.cca does not exist until a write succeeds, which lets the tests use its
// presence as the result.
class ArchiveWriterTest : public PlcFolderTest {
protected:
    std::string Path() const { return (Root() / "out.cca").string(); }
    CArchiveWriter writer;
};

TEST_F(ArchiveWriterTest, EveryCheckStopsWithItsMessageAndWritesNothing) {
    // The attribute tells where in the IEC image the list of accepted firmware starts: offset 4, a
    // count followed by pairs of code and version.
    const std::string firmwareXml =
        "<COMPILER><TARGET><COMPILER><FILEFORMAT compkeysoffset=\"4\"/></COMPILER></TARGET></COMPILER>";
    // An IEC image whose table at offset 4 lists {1201, 2} and {7, 9}.
    const std::string iec = Bytes({0, 0, 0, 0, 2, 0, 0xB1, 0x04, 2, 0, 7, 0, 9, 0});
    struct Case {
        const char* name;
        std::function<void(Objects&)> set;
        const char* text;
        const char* caption;
        unsigned flags;
    };
    using platform::MB_ICONERROR;
    // Each case passes the checks that come before its own, so the text tells which one stopped
    // the write. The beta cases, for example, supply an image, or the missing-object message would
    // come first.
    const Case cases[] = {
        {"general", [](Objects& o) { o.generalTicked = true; }, "General information selected but not configured",
         "Missing information", MB_ICONERROR},
        {"general too long",
         [](Objects& o) {
             o.generalTicked = true;
             o.general.company = std::string(300, 'c');
         },
         "Company is too long for the archive (at most 252 bytes)", "Missing information", MB_ICONERROR},
        {"boot", [](Objects& o) { o.bootTicked = true; }, "Boot selected but not configured", "Missing boot",
         MB_ICONERROR},
        {"boot beta",
         [](Objects& o) {
             o.bootTicked = true;
             o.bootImage = "b";
             o.bootPreReleaseNumber = 1;
         },
         "The boot selected is a beta version", "Wrong boot", MB_ICONERROR},
        {"firmware", [](Objects& o) { o.firmwareTicked = true; }, "Firmware selected but not configured",
         "Missing firmware", MB_ICONERROR},
        {"firmware beta",
         [](Objects& o) {
             o.firmwareTicked = true;
             o.firmwareImage = "f";
             o.firmwarePreReleaseNumber = 2;
         },
         "The firmware selected is a beta version", "Wrong firmware", MB_ICONERROR},
        {"other firmware",
         [&](Objects& o) {
             o.firmwareTicked = true;
             o.firmwareXml = firmwareXml;
             // The list names 1201 and 7, so 1300 has no entry.
             o.firmwareCode = 1300;
             o.iecTicked = true;
             o.iecBinary = iec;
         },
         "The IEC program was compiled for a different firmware", "Wrong IEC binary", MB_ICONERROR},
        {"table past the end",
         [&](Objects& o) {
             o.firmwareTicked = true;
             o.firmwareXml = firmwareXml;
             o.iecTicked = true;
             // Two pairs need bytes 4 to 13, and the cut leaves 12 bytes. The first pair, which
             // would match firmware 1201, is still complete, yet the image is refused.
             o.iecBinary = iec.substr(0, 12);
         },
         "The IEC program was compiled for a different firmware", "Wrong IEC binary", MB_ICONERROR},
        {"higher firmware",
         [&](Objects& o) {
             o.firmwareTicked = true;
             o.firmwareXml = firmwareXml;
             // The table asks for version 2 of firmware 1201, and 1 is below it; the 3 from Basic
             // would do.
             o.firmwareVersion = 1;
             o.iecTicked = true;
             o.iecBinary = iec;
         },
         "The IEC program was compiled for a higher firmware version", "Wrong IEC binary", MB_ICONERROR},
        {"parameters type",
         [](Objects& o) {
             o.firmwareTicked = true;
             o.firmwareImage = "f";
             o.parametersTicked = true;
             o.parametersXml = "<p/>";
             o.parametersDeviceType = 1202;
         },
         "The parameters are for a different firmware", "Incompatibility error", MB_ICONERROR},
        {"iec", [](Objects& o) { o.iecTicked = true; }, "IEC program selected but not configured", "Missing IEC",
         MB_ICONERROR},
        {"parameters", [](Objects& o) { o.parametersTicked = true; }, "Parameters selected but not configured",
         "Missing parameters", MB_ICONERROR},
        {"size",
         [](Objects& o) {
             // Nine bytes are padded to 12, above the limit of 8. This prompt carries no icon,
             // hence the flags 0.
             o.maxSize = 8;
             o.parametersTicked = true;
             o.parametersXml = std::string(9, 'p');
         },
         "The archive size is too big", "Archive size", 0},
    };
    for (const Case& c : cases) {
        Objects o = Basic();
        c.set(o);
        prompt->clear();
        prompt->allowUnanswered();
        EXPECT_FALSE(writer.Write(o, Path())) << c.name;
        // Exactly one prompt: the writer stops at the first failed check. The assertion also
        // guards the records()[0] that follows.
        ASSERT_EQ(prompt->count(), 1u) << c.name;
        const platform::PromptRequest r = prompt->records()[0].request;
        EXPECT_EQ(r.text, c.text) << c.name;
        EXPECT_EQ(r.caption, c.caption) << c.name;
        EXPECT_EQ(r.flags, platform::MB_OK | c.flags) << c.name;
        EXPECT_FALSE(fs::exists(Path())) << c.name;
    }
    prompt->clear();
    prompt->allowUnanswered();
    Objects o = Basic();
    o.parametersTicked = true;
    o.parametersXml = "<p/>";
    // The object itself is valid here, so the empty path is what is refused.
    EXPECT_FALSE(writer.Write(o, ""));
    EXPECT_EQ(prompt->texts(), std::vector<std::string>{"Please select a name for the archive"});
    EXPECT_EQ(prompt->records()[0].request.caption, "Archive name");
}

TEST_F(ArchiveWriterTest, OnlyYesToTheVersionQuestionWritesTheArchive) {
    Objects o = Basic();
    o.firmwareTicked = true;
    o.firmwareImage = "fw";
    o.parametersTicked = true;
    o.parametersXml = "<p/>";
    o.parametersDeviceType = 1201;
    o.parametersVersion = 2;
    // Yes has to come last: the other two answers expect no file at the path, and the checks after
    // the loop look at the prompts of the final round.
    for (int answer : {platform::IDNO, platform::IDCANCEL, platform::IDYES}) {
        prompt->clear();
        prompt->allowUnanswered();
        // Answers the version question. The message after a successful write has no answer of its
        // own, which is why unanswered prompts are allowed.
        prompt->answer(answer);
        EXPECT_EQ(writer.Write(o, Path()), answer == platform::IDYES);
        ASSERT_GE(prompt->count(), 1u);
        const platform::PromptRequest q = prompt->records()[0].request;
        EXPECT_EQ(q.text,
                  "The parameters are for a different firmware version.\r\nIt is recommended to use parameters "
                  "of the same version of the firmware\r\n\r\nContinue anyway?");
        EXPECT_EQ(q.caption, "Incompatibility warning");
        EXPECT_EQ(q.flags, platform::MB_YESNOCANCEL | platform::MB_ICONWARNING);
        EXPECT_EQ(fs::exists(Path()), answer == platform::IDYES);
    }
    EXPECT_EQ(prompt->texts().back(), "Archive successfull created.");
    EXPECT_EQ(prompt->records().back().request.caption, "Archive");
    EXPECT_EQ(prompt->records().back().request.flags, platform::MB_OK);
}

TEST_F(ArchiveWriterTest, WritesTheTickedObjectsInTableOrder) {
    Objects o = Basic();
    o.layout.itemHeaders = true;
    o.layout.crc = true;
    o.generalTicked = true;
    o.general.name = "Pump";
    o.bootTicked = true;
    o.bootImage = "B";
    o.bootXml = "<boot/>";
    o.firmwareTicked = true;
    // There is no firmware image, so the expected order has a single firmware entry. This XML
    // names no table offset, and the IEC image is accepted without a match.
    o.firmwareXml = "<fw/>";
    o.iecTicked = true;
    o.iecBinary = "IEC";
    o.iecXml = "<iec/>";
    o.parametersTicked = true;
    o.parametersXml = "<p/>";
    o.parametersDeviceType = 1201;
    o.parametersVersion = 3;
    std::array<uint8_t, 16> guid{};
    guid[0] = 0xAB;
    // A fixed source makes the GUID in the file predictable; it is compared after parsing.
    writer.SetGuidSource([guid] { return guid; });
    ASSERT_TRUE(writer.Write(o, Path())) << (prompt->count() ? prompt->texts()[0] : "");
    Contents c;
    std::string error;
    ASSERT_TRUE(ReadArchiveFile(Path(), c, error)) << error;
    std::vector<std::pair<int, int>> order;
    for (const Item& item : c.items) order.emplace_back(item.type, item.kind);
    // Pairs of type and kind. The general information was ticked first but is written last, which
    // is why it is read from items.back() below.
    EXPECT_EQ(order,
              (std::vector<std::pair<int, int>>{{57, 1}, {88, 1}, {88, 2}, {952, 1}, {88, 10}, {88, 11}, {298, 0}}));
    GeneralInfo info;
    ASSERT_TRUE(ParseGeneralInfo(c.items.back().payload, true, info, error)) << error;
    EXPECT_EQ(info.name, "Pump");
    EXPECT_EQ(info.guid, guid);
    EXPECT_EQ(c.layout.hardwareCode, 120);

    // Every archive gets a GUID of its own.
    EXPECT_NE(NewGuid(), NewGuid());
}

TEST_F(ArchiveWriterTest, AFailedWriteKeepsTheOldArchive) {
    Objects o = Basic();
    o.parametersTicked = true;
    o.parametersXml = "<p/>";
    // Leaves a valid archive at the path for the failing write to endanger.
    ASSERT_TRUE(writer.Write(o, Path()));
    const std::string old = ReadFile(Path());
    o.parametersXml = "<changed/>";

    // No descriptor left for the temporary file: it cannot be created.
    int probe = ::dup(0);
    ::close(probe);
    // The limit holds for the whole process, so the old value is kept and put back right after the
    // write.
    rlimit saved;
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit tight = saved;
    // dup returns the lowest free number, so the descriptors below it are in use. With the limit
    // at that number, 7 for instance, just 0 to 6 are allowed and no further file can be opened.
    tight.rlim_cur = rlim_t(probe);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    prompt->clear();
    prompt->allowUnanswered();
    // The result is stored and checked later, because reading the file back needs a descriptor and
    // so has to wait until the limit is restored.
    bool written = writer.Write(o, Path());
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(written);
    EXPECT_EQ(prompt->texts(), std::vector<std::string>{"Error creating archive file."});
    EXPECT_EQ(prompt->records()[0].request.flags, platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_EQ(ReadFile(Path()), old);

    // A folder where the archive should go: the finished file cannot replace it.
    fs::create_directories(Root() / "taken.cca");
    prompt->clear();
    prompt->allowUnanswered();
    // Here the temporary file can be created and the step that fails is the later replacement,
    // hence a different message from the one above.
    EXPECT_FALSE(writer.Write(o, (Root() / "taken.cca").string()));
    EXPECT_EQ(prompt->texts(), std::vector<std::string>{"Error writing archive file."});
    EXPECT_TRUE(fs::is_directory(Root() / "taken.cca"));
    // The two entries are out.cca and taken.cca; a temporary file left by either failure would
    // make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(Root()), fs::directory_iterator()), 2);  // no temporary left
}

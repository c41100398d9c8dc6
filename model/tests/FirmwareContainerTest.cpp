// Firmware files of every form, built byte by byte from their layouts (never by the reader), and the
// compatibility records read from devices, older headers and XML firmware files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "model/EmbeddedFirmware.h"
#include "model/FirmwareContainer.h"
#include "model/NodeCompInfo.h"
#include "model/tests/FirmwareBytes.h"
#include "xml/Base64.h"

namespace {

using namespace fwbytes;

// A private folder per test.
class FirmwareFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fwcontainer-XXXXXX";
        folder = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    std::string WriteText(const std::string& name, const std::string& text) {
        return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string folder;
};

const std::string kCorrupted = "-51: ReadFirmwareInfo: corrupted container file";

TEST_F(FirmwareFiles, SectionHeaderWithNestedComponentsDecodesToTheTreeAndTexts) {
    IdentityRecord top{1201, 3, 1, 4, 0, 0, {{1, 3}, {2, 1}, {7, 9}}, 5, {1, 2, 3}};
    IdentityRecord boot{1300, 2, 0, 0, 2, 7, {{1, 2}}};
    IdentityRecord module{1400, 1, 2, 3, 0, 0, {{1, 4}}};
    const std::vector<uint8_t> image(40, 0xAB);
    const std::string path =
        Write("fw.bin", Container(0x10, {{22, 2, SectionHeader(top, {boot, module}, 1)}, {57, 2, image}}));
    CFirmwareContainer container;
    ASSERT_EQ(container.ReadFirmwareInfo(path, 1), "");
    const CXmlNode& root = container.GetRoot();
    EXPECT_EQ(root.GetName(), "Firmware");
    EXPECT_EQ(root.GetAttribute("header"), "4");
    EXPECT_EQ(root.GetAttribute("size"), "4660");
    EXPECT_EQ(container.GetImageSize(), image.size());
    EXPECT_EQ(container.CopyImage(), image);
    const CXmlNode* identity = root.FindChild("Component")->FindChild("Identity");
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->FindChild("Metadata")->GetAttribute("n"), "5");
    EXPECT_EQ(identity->FindChild("Metadata")->GetAttribute("size"), "3");
    EXPECT_EQ(root.FindChild("Hardware")->GetAttribute("codes"), "120,121");

    EXPECT_EQ(container.GetInfoText(), path +
                                           "\r\n"
                                           "Firmware 1201 v. 3.1.4\r\n"
                                           "   7 = 9\r\n"
                                           "   Boot 1300 v. 2.0.0-beta7\r\n"
                                           "   Component 1400 v. 1.2.3\r\n"
                                           "Compatibility\r\n"
                                           "   300 requires 120 v. 2.1.0\r\n"
                                           "Hardwares allowed: 120,121\r\n"
                                           "Management\r\n"
                                           "   Requires extraction of the binary\r\n"
                                           "   Timeouts\r\n"
                                           "      first = 20000\r\n"
                                           "      segment = 2000\r\n"
                                           "      last = 2500\r\n"
                                           "      restart = 3000\r\n");
    CFirmwareTreeItem tree;
    container.FillTree(tree);
    ASSERT_EQ(tree.children.size(), 1u);
    const CFirmwareTreeItem& top_item = tree.children[0];
    EXPECT_EQ(top_item.text, path);
    ASSERT_EQ(top_item.children.size(), 4u);
    EXPECT_EQ(top_item.children[0].children.size(), 2u) << "sub-components nest under their component";
    EXPECT_EQ(top_item.children[1].text, "Hardwares allowed");
    EXPECT_EQ(top_item.children[1].children.size(), 2u);
    EXPECT_EQ(top_item.children[2].text, "Constraints");
    EXPECT_EQ(top_item.children[3].text, "Management");
    EXPECT_EQ(top_item.children[3].children[1].children[3].text, "restart = 3000");
}

TEST_F(FirmwareFiles, ContainerLayouts) {
    const IdentityRecord id{1201, 3, 0, 0};
    const std::vector<uint8_t> boot(8, 0x11), firmware(12, 0x22);
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        unsigned flags;
        const char* root;
        size_t imageSize;  // 0: the whole file
        uint8_t firstByte;
    } cases[] = {
        {"little-endian table, big-endian header",
         {{22, 2, SectionHeader(id, {}, 1)}, {57, 2, firmware}},
         0x11,
         "Firmware",
         12,
         0x22},
        {"a kind-2 header after a kind-0 one is the header",
         {{22, 0, LegacyHeader(1, 5, 1, 0, {}, {})}, {22, 2, SectionHeader(id, {}, 1)}, {57, 2, firmware}},
         0x10,
         "Firmware",
         12,
         0x22},
        {"two images before the header: the later one",
         {{57, 1, boot}, {57, 2, firmware}, {22, 2, SectionHeader(id, {}, 1)}},
         0x10,
         "Firmware",
         12,
         0x22},
        {"a boot-loader image names the root Boot",
         {{22, 2, SectionHeader(id, {}, 1)}, {57, 1, boot}},
         0x10,
         "Boot",
         8,
         0x11},
        {"extract 0 sends the whole file",
         {{22, 2, SectionHeader(id, {}, 0)}, {57, 2, firmware}},
         0x10,
         "Firmware",
         0,
         'C'},
        {"unknown blocks are skipped",
         {{99, 2, {1, 2, 3}}, {22, 2, SectionHeader(id, {}, 1)}, {57, 2, firmware}},
         0x10,
         "Firmware",
         12,
         0x22},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Container(c.flags, c.blocks);
        const std::string path = Write("c.bin", bytes);
        CFirmwareContainer container;
        ASSERT_EQ(container.ReadFirmwareInfo(path, 1), "") << c.what;
        EXPECT_EQ(container.GetRoot().GetName(), c.root) << c.what;
        EXPECT_EQ(container.GetRoot().GetAttribute("header"), "4") << c.what;
        EXPECT_EQ(container.GetImageSize(), c.imageSize ? c.imageSize : bytes.size()) << c.what;
        EXPECT_EQ(container.GetImage()[0], c.firstByte) << c.what;
    }
}

TEST_F(FirmwareFiles, RefusedFilesSayWhy) {
    const IdentityRecord id{1201, 3, 0, 0};
    std::vector<uint8_t> truncated = Container(0x10, {{22, 2, SectionHeader(id, {}, 1)}, {57, 2, {1, 2, 3}}});
    truncated.resize(truncated.size() - 10);  // the image block now ends past the file
    std::vector<uint8_t> tableBeyond = Container(0x10, {{22, 2, SectionHeader(id, {}, 1)}, {57, 2, {1}}});
    tableBeyond[12] = 0x10;  // 0x10000000 entries
    std::vector<uint8_t> selfSection = SectionHeader(id, {}, 1);
    selfSection[14] = 0;  // identity section's next offset: itself (10)
    selfSection[15] = 0;
    selfSection[16] = 0;
    selfSection[17] = 10;
    // A component whose sub-list is itself nests without end.
    Bytes loop;
    loop.u32(0).u32(0).u16(4).u16(1).u16(1).u32(0).u16(1).u32(18).u32(0);
    PutIdentity(loop, id);
    loop.put32(0, static_cast<uint32_t>(loop.size()));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {"33 bytes", std::vector<uint8_t>(33, 'C'), "-51: ReadFirmwareInfo: no container type file"},
        {"content type", Container(0x10, {{57, 2, {1}}}, 0x0200),
         "-51: ReadFirmwareInfo: container file doesn't contain a firmware"},
        {"content type in the other byte order", Container(0x10, {{57, 2, {1}}}, 0x6601),
         "-51: ReadFirmwareInfo: missing block 22 in the container file"},
        {"container version", Container(0x10, {{57, 2, {1}}}, 0x0166, 2),
         "-51: ReadFirmwareInfo: container version 2 not supported"},
        {"no table", Container(0x00, {{57, 2, {1}}}),
         "-51: ReadFirmwareInfo: missing random access table in the container file"},
        {"no image", Container(0x10, {{22, 2, SectionHeader(id, {}, 1)}}),
         "-51: ReadFirmwareInfo: missing block 57 in the container file"},
        {"identity section version 2", Container(0x10, {{22, 2, SectionHeader(id, {}, 1, 2)}, {57, 2, {1}}}),
         "3: header 4: section 'identity': version 2 not supported"},
        {"older header version 1 in a container",
         Container(0x10, {{22, 0, LegacyHeader(1, 5, 1, 0, {}, {})}, {57, 2, {1}}}), "Header 1 no longer supported"},
        {"image beyond the file", truncated, kCorrupted},
        {"table beyond the file", tableBeyond, kCorrupted},
        {"a section pointing back at itself", Container(0x10, {{22, 2, selfSection}, {57, 2, {1}}}), kCorrupted},
        {"components nested without end", Container(0x10, {{22, 2, loop.b}, {57, 2, {1}}}), kCorrupted},
    };
    for (const Case& c : cases) {
        CFirmwareContainer container;
        EXPECT_EQ(container.ReadFirmwareInfo(Write("bad.bin", c.bytes), 1), c.text) << c.what;
    }
    CFirmwareContainer container;
    EXPECT_EQ(container.ReadFirmwareInfo(folder + "/missing.bin", 1),
              "13:Error opening file " + folder + "/missing.bin");
}

// Records that share their sub-lists describe a tree far larger than the file: its size is capped,
// and a sub-list must lie after the record that names it.
TEST_F(FirmwareFiles, SharedSubListsAreRefused) {
    const std::vector<uint8_t> image(16, 0xAB);
    struct Case {
        const char* what;
        std::vector<uint8_t> header;
        bool accepted;
    } cases[] = {
        {"a few shared lists", SharedSubListHeader(2, 4), true},
        {"fanout 3 over 10 levels", SharedSubListHeader(3, 10), false},
        {"fanout 2 over 15 levels", SharedSubListHeader(2, 15), false},
    };
    // A record whose sub-list is itself.
    std::vector<uint8_t> self = SharedSubListHeader(1, 2);
    Bytes patch{self, true};
    patch.put32(18 + 2, 18);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("shared.bin", Container(0x10, {{22, 2, c.header}, {57, 2, image}}));
        CFirmwareContainer container;
        EXPECT_EQ(container.ReadFirmwareInfo(path, 1), c.accepted ? "" : kCorrupted);
        CNodeCompProd record;
        EXPECT_EQ(CNodeCompProd::ReadFromFirmwareFile(path, record), c.accepted);
    }
    CFirmwareContainer container;
    EXPECT_EQ(container.ReadFirmwareInfo(Write("self.bin", Container(0x10, {{22, 2, patch.b}, {57, 2, image}})), 1),
              kCorrupted);
}

TEST_F(FirmwareFiles, OlderHeaders) {
    // Version 2 has no management fields: extract with the fixed time-outs.
    const std::vector<uint8_t> v2 = LegacyHeader(2, 77, 4, 9, {{120, 3}, {130, 1}}, {120}, 1, 0, 0);
    CFirmwareContainer container;
    ASSERT_EQ(container.ReadFirmwareInfo(Write("old.bin", v2), 1), "");
    EXPECT_EQ(container.GetRoot().GetName(), "") << "a raw older header leaves the root unnamed";
    EXPECT_EQ(container.GetInfoText(), folder +
                                           "/old.bin\r\n"
                                           "Firmware 77 v. 4-beta9\r\n"
                                           "Compatibility\r\n"
                                           "   77 requires 120 v. 3\r\n"
                                           "   77 requires 130 v. 1\r\n"
                                           "Hardwares allowed: 120\r\n"
                                           "Management\r\n"
                                           "   Requires extraction of the binary\r\n"
                                           "   Timeouts\r\n"
                                           "      first = 20000\r\n"
                                           "      segment = 2000\r\n"
                                           "      last = 2000\r\n"
                                           "      restart = 2000\r\n");
    // Version 3 with extract: the image at the header's own offset and size; role flag 0 is a boot loader.
    std::vector<uint8_t> v3 = LegacyHeader(3, 77, 5, 0, {}, {}, 1, 0, 4);
    const uint32_t imageAt = static_cast<uint32_t>(v3.size());
    v3.insert(v3.end(), {9, 8, 7, 6});
    for (int i = 0; i < 4; ++i) v3[i] = static_cast<uint8_t>(imageAt >> (24 - 8 * i));
    ASSERT_EQ(container.ReadFirmwareInfo(Write("old3.bin", v3), 0), "");
    EXPECT_EQ(container.CopyImage(), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_NE(container.GetInfoText().find("Boot 77 v. 5\r\n"), std::string::npos);
    // An image offset past the file is refused.
    v3[3] = 0xF0;
    EXPECT_EQ(container.ReadFirmwareInfo(Write("old3bad.bin", v3), 0), kCorrupted);
}

TEST_F(FirmwareFiles, XmlFirmwareFiles) {
    const IdentityRecord id{1201, 3, 0, 0};
    const std::vector<uint8_t> inner = Container(0x10, {{22, 2, SectionHeader(id, {}, 1)}, {57, 2, {5, 6, 7}}});
    CFirmwareContainer container;
    ASSERT_EQ(container.ReadFirmwareInfo(WriteText("fw.xml", XmlFirmware(inner)), 1), "");
    EXPECT_EQ(container.CopyImage(), (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(container.GetFileBuffer(), inner);

    // The extension is compared exactly: "XML" is read as a binary file, here an older header whose offsets
    // point past the text.
    EXPECT_EQ(container.ReadFirmwareInfo(WriteText("fw.XML", XmlFirmware(inner)), 1), kCorrupted);

    // Four bytes announcing 4 GiB: refused before anything is allocated.
    std::string huge;
    const uint8_t announce[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x9C};
    Base64Encode(announce, sizeof announce, huge);
    struct Case {
        const char* what;
        std::string text;
        std::string expected;  // with %s the path
    } cases[] = {
        {"no start tag", "<FILE/>", "16:Missing firmware binary in %s"},
        {"no end tag", "<FIRMWARE>AAAA", "17:Corrupted firmware container in %s"},
        {"no data", "<FIRMWARE></FIRMWARE>", "-3:Corrupted firmware binary in %s"},
        {"under four bytes", "<FIRMWARE>AAA=</FIRMWARE>", "-3:Corrupted firmware binary in %s"},
        {"4 GiB announced", "<FIRMWARE>" + huge + "</FIRMWARE>", "-4:Corrupted firmware binary in %s"},
        {"not zlib", "<FIRMWARE>BAAAAAECAwQ=</FIRMWARE>", "-3:Corrupted firmware binary in %s"},
    };
    for (const Case& c : cases) {
        const std::string path = WriteText("bad.xml", c.text);
        std::string expected = c.expected;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(container.ReadFirmwareInfo(path, 1), expected) << c.what;
        EXPECT_EQ(container.GetImage(), nullptr) << c.what;
    }
}

TEST(EmbeddedFirmware, ShortStreamIsRefusedAndTheTextIsUnchanged) {
    // A stream that inflates to fewer bytes than announced would leave bytes nobody wrote.
    const std::vector<uint8_t> image = {1, 2, 3, 4, 5};
    uLongf packedSize = compressBound(image.size());
    std::vector<uint8_t> packed(4 + packedSize);
    packed[0] = 9;  // announces 9 bytes, holds 5
    ASSERT_EQ(compress(packed.data() + 4, &packedSize, image.data(), image.size()), Z_OK);
    packed.resize(4 + packedSize);
    std::string base64;
    Base64Encode(packed.data(), packed.size(), base64);
    const std::string text = "<FIRMWARE>" + base64 + "</FIRMWARE>";
    const std::string before = text;
    std::vector<uint8_t> out;
    EXPECT_EQ(model::ExtractEmbeddedFirmware(text, out), model::kEmbeddedCorrupted);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(text, before);
    packed[0] = 5;
    base64.clear();
    Base64Encode(packed.data(), packed.size(), base64);
    EXPECT_EQ(model::ExtractEmbeddedFirmware("<FIRMWARE a=\"1\">" + base64 + "</FIRMWARE>", out), 0);
    EXPECT_EQ(out, image);
}

// --- Compatibility records ---

CNodeCompProd Product(uint32_t code, uint32_t version, std::map<uint32_t, uint32_t> minima = {},
                      std::vector<uint32_t> accepted = {}) {
    CNodeCompProd p;
    p.code = code;
    p.version = version;
    p.minimumVersions = std::move(minima);
    p.acceptedCodes = std::move(accepted);
    return p;
}

TEST(Compatibility, DeviceBlock) {
    auto reader = [](std::vector<uint8_t> bytes) {
        return [bytes](const std::string& cell, uint8_t* buffer, size_t capacity) {
            EXPECT_EQ(cell, "upload_comp_hw");
            const size_t n = std::min(bytes.size(), capacity);
            std::copy(bytes.begin(), bytes.begin() + n, buffer);
            return static_cast<int>(n);
        };
    };
    CNodeCompProd record = Product(1, 1);
    EXPECT_FALSE(CNodeCompProd::ReadDeviceCompatibility(reader({2, 0, 5, 0, 3, 0, 0, 0}), record)) << "format 2";
    EXPECT_FALSE(CNodeCompProd::ReadDeviceCompatibility(reader({1, 0, 5, 0, 3, 0, 0}), record)) << "7 bytes";
    EXPECT_FALSE(
        CNodeCompProd::ReadDeviceCompatibility([](const std::string&, uint8_t*, size_t) { return -303; }, record));
    EXPECT_EQ(record.code, 1u) << "a refused block leaves the record";
    ASSERT_TRUE(
        CNodeCompProd::ReadDeviceCompatibility(reader({1, 0, 5, 0, 3, 0, 2, 0, 7, 0, 2, 0, 7, 0, 4, 0}), record));
    EXPECT_EQ(record.code, 5u);
    EXPECT_EQ(record.version, 3u);
    EXPECT_EQ(record.minimumVersions, (std::map<uint32_t, uint32_t>{{7, 4}}));
    // More pairs announced than the block holds: the block is broken, none of it is taken.
    for (const std::vector<uint8_t>& block : {std::vector<uint8_t>{1, 0, 5, 0, 3, 0, 200, 0, 8, 0, 1, 0, 9, 0, 2, 0},
                                              std::vector<uint8_t>{1, 0, 5, 0, 3, 0, 23, 0, 8, 0, 1, 0}}) {
        CNodeCompProd many = Product(1, 1);
        EXPECT_FALSE(CNodeCompProd::ReadDeviceCompatibility(reader(block), many)) << block.size() << " bytes";
        EXPECT_EQ(many.code, 1u);
        EXPECT_TRUE(many.minimumVersions.empty());
    }
}

TEST(Compatibility, LegacyTableByteOrder) {
    const uint8_t big[] = {0, 1, 0, 5, 0, 3, 0, 7, 0, 1, 0, 9, 0, 4, 0, 2, 0, 120, 0, 121};
    const uint8_t little[] = {1, 0, 5, 0, 3, 0, 7, 0, 1, 0, 9, 0, 4, 0, 2, 0, 120, 0, 121, 0};
    for (const uint8_t* table : {big, little}) {
        CNodeCompProd record;
        ASSERT_TRUE(CNodeCompProd::ParseLegacyCompatibility(table, sizeof big, record));
        EXPECT_EQ(record.code, 5u);
        EXPECT_EQ(record.version, 3u);
        EXPECT_EQ(record.build, 7u);
        EXPECT_EQ(record.minimumVersions, (std::map<uint32_t, uint32_t>{{9, 4}}));
        EXPECT_EQ(record.acceptedCodes, (std::vector<uint32_t>{120, 121}));
    }
    const uint8_t format3[] = {0, 3, 0, 5, 0, 3, 0, 7, 0, 0, 0, 0};
    CNodeCompProd record;
    EXPECT_FALSE(CNodeCompProd::ParseLegacyCompatibility(format3, sizeof format3, record));
    EXPECT_FALSE(CNodeCompProd::ParseLegacyCompatibility(big, 16, record)) << "pairs and codes beyond the bytes";
}

TEST(Compatibility, Tests) {
    const CNodeCompProd needs9at4 = Product(50, 1, {{9, 4}}, {120});
    const CNodeCompProd component9v3 = Product(9, 3);
    const CNodeCompProd component9v4 = Product(9, 4);
    EXPECT_FALSE(ProductMeetsMinimum(needs9at4, component9v3));
    EXPECT_TRUE(ProductMeetsMinimum(needs9at4, component9v4));
    EXPECT_FALSE(ProductMeetsMinimum(Product(50, 1), Product(9, 9, {{50, 2}}))) << "the other side's minimum";

    struct Case {
        const char* what;
        CNodeCompProd product;
        CNodeCompProd first, second, third;
        bool expected, expected2;
    } cases[] = {
        {"accepted codes empty: never", Product(50, 1), Product(120, 1), {}, {}, false, false},
        {"hardware accepted, nothing else", Product(50, 1, {}, {120}), Product(120, 1), {}, {}, true, true},
        {"hardware not accepted", Product(50, 1, {}, {121}), Product(120, 1), {}, {}, false, false},
        {"third's component too old for the product", needs9at4, Product(120, 1), {}, component9v3, false, true},
        {"second's component too old: only the second test sees it",
         needs9at4,
         Product(120, 1),
         component9v3,
         {},
         true,
         false},
        {"second requires a newer product",
         Product(50, 1, {}, {120}),
         Product(120, 1),
         Product(9, 1, {{50, 2}}),
         {},
         false,
         false},
    };
    for (const Case& c : cases) {
        CNodeCompInfo info;
        info.first = c.first;
        info.second = c.second;
        info.third = c.third;
        EXPECT_EQ(info.IsCompatibleWith(c.product), c.expected) << c.what;
        EXPECT_EQ(info.IsCompatibleWith2(c.product), c.expected2) << c.what;
    }
    CNodeCompInfo info;
    info.second = component9v3;
    info.SetProduct(Product(120, 2));
    EXPECT_EQ(info.first.code, 120u);
    EXPECT_EQ(info.second.code, 0u);
}

TEST_F(FirmwareFiles, CompatibilityFromFirmwareFiles) {
    // An older header with its table at 34, inside a container.
    std::vector<uint8_t> header = LegacyHeader(3, 77, 4, 0, {}, {});
    const std::vector<uint8_t> table = {0, 1, 0, 77, 0, 4, 0, 0, 0, 1, 0, 9, 0, 2, 0, 1, 0, 120};
    header.resize(34);
    header.insert(header.end(), table.begin(), table.end());
    header.resize(header.size() + 20);
    const std::vector<uint8_t> container = Container(0x10, {{22, 0, header}, {57, 2, {1, 2}}});
    CNodeCompProd record;
    ASSERT_TRUE(CNodeCompProd::ReadFromFirmwareFile(Write("fw.bin", container), record));
    EXPECT_EQ(record.code, 77u);
    EXPECT_EQ(record.acceptedCodes, (std::vector<uint32_t>{120}));

    // The XML form, in capitals too, adds its PRODUCT minima.
    const std::string xml = XmlFirmware(
        container,
        "<COMPATIBILITY><PRODUCT code=\"30\" minver=\"6\"/><PRODUCT code=\"0\" minver=\"1\"/></COMPATIBILITY>");
    CNodeCompProd fromXml;
    ASSERT_TRUE(CNodeCompProd::ReadFromFirmwareFile(WriteText("fw.XML", xml), fromXml));
    EXPECT_EQ(fromXml.minimumVersions, (std::map<uint32_t, uint32_t>{{9, 2}, {30, 6}}));

    CNodeCompProd none;
    EXPECT_FALSE(CNodeCompProd::ReadFromFirmwareFile(Write("short.bin", std::vector<uint8_t>(33, 0)), none));
    std::vector<uint8_t> badTable = container;
    badTable[34 + 8] = 0xFF;  // the header block's offset, past the end
    EXPECT_FALSE(CNodeCompProd::ReadFromFirmwareFile(Write("bad.bin", badTable), none));
}

}  // namespace

// An offline node filled from a parameters file: value texts into the cache, the file's structure
// and version rules with their messages.
#include <gtest/gtest.h>

#include "MainFixture.h"
#include "comm/tests/CoreProbe.h"
#include "comm/ValueText.h"
#include "xml/XmlDocument.h"

namespace {

// Size 0 marks a domain, a block of variable length; Long6 has a fixed size of six bytes, more
// than the 32-bit cell reads can carry.
std::vector<coretest::Cell> OfflineCells() {
    std::vector<coretest::Cell> cells = coretest::StandardCells();
    cells.push_back({"MotorGuid", 300, 0, 0});
    cells.push_back({"Program", 400, 0, 0});
    cells.push_back({"Secret", 500, 0, 0, 0, 1});  // a domain without the read right
    cells.push_back({"Long6", 600, 6, 0});
    return cells;
}

// Sets up one offline node from a dictionary on disk, with no device or simulator behind it. The
// tests restore XML into the node's cache and read it back through the same core calls.
class OfflineRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        coretest::Dictionary dictionary;
        dictionary.cells = OfflineCells();
        // The dictionary has to be on disk before the node connects. The number in its file name
        // is the firmware's 1201, given again in the identity and in the description below.
        coretest::WriteText(brand.folder() / "Drive_1201.xml", coretest::DictionaryXml(dictionary));
        core = std::make_unique<CMain>(platform::WindowHandle{}, &brand.packages);
        channel = core->AddChannel("OFFLINE", kChannelOffline);
        CIdentity firmware, hardware;
        firmware.Set(1201, 3, 0, 0, kRoleFirmware);
        hardware.Set(120, 2, 1, 0, kRoleHardware);
        identity.SetFirmwareAndHardware(firmware, hardware);
        std::string description = "<Node Hw=\"120\" Sw=\"1201\" SwRev=\"3\" build=\"0\"/>";
        ASSERT_EQ(core->NodeConnectOffline(&identity, &description, 1, channel), 0) << core->GetLastErrorText();
    }

    // Returns the restore's own result; a text that does not parse is reported here as a test
    // failure.
    int Restore(const std::string& text) {
        CXmlDocument document;
        EXPECT_EQ(document.LoadXml(text), S_OK);
        return core->RestoreParamsFile(document);
    }

    uint32_t Read(const char* name) {
        // A value no test expects, so a read that leaves the variable alone is noticed.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(core->ReadCellByName(name, &value), 0) << name;
        return value;
    }

    // The size goes in as the capacity and comes out as the number of bytes delivered. Cutting the
    // buffer to it lets callers compare length and content at once.
    std::vector<uint8_t> Domain(const char* name, uint32_t capacity = 32) {
        std::vector<uint8_t> buffer(capacity, 0xEE);
        uint32_t size = capacity;
        EXPECT_EQ(core->ReadDomain(name, buffer.data(), &size), 0) << core->GetLastErrorText();
        buffer.resize(size);
        return buffer;
    }

    // Members are destroyed in reverse order, so the core goes before the brand, the prompt
    // handler, the message loop and the temporary folder. Keep it declared after them.
    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    coretest::TestBrand brand{root.path()};
    CDeviceIdentity identity;
    std::unique_ptr<CMain> core;
    int channel = -1;
};

TEST_F(OfflineRestoreTest, FixtureFillsTheCache) {
    CXmlDocument document;
    ASSERT_EQ(document.Load(TEST_DATA_DIR "/window/params_v2.xml"), S_OK);
    // With 77 in the cell beforehand, an empty text that wrote zero would be told apart from one
    // that is skipped.
    uint32_t before = 77;
    ASSERT_EQ(core->WriteCellByName("U32", &before), 0);

    EXPECT_EQ(core->RestoreParamsFile(document), 0);
    EXPECT_EQ(prompts->count(), 0u) << (prompts->count() ? prompts->texts().front() : "");

    // A hex text lists bytes in memory order and is not a number: 12 34 reads back little-endian
    // as 0x3412. Decimal texts such as "-5" are converted as numbers.
    EXPECT_EQ(Read("U16"), 0x3412u);  // "0x1234": bytes 12 34
    EXPECT_EQ(Read("B10"), 0x12u);    // "0x123": one byte
    EXPECT_EQ(Read("U8"), 200u);
    EXPECT_EQ(Read("S16"), 0xFFFFFFFBu);  // "-5", widened by the sign rule
    EXPECT_EQ(Read("S8"), 0xFFFFFF80u);   // "0x80"
    EXPECT_EQ(Read("U32"), 77u);          // an empty text leaves the cell as it was
    EXPECT_EQ(Read("S32"), 0x01020304u);
    EXPECT_EQ(Domain("Program"), (std::vector<uint8_t>{0x41, 0x42}));
    // This is the memory layout of a GUID: the first three fields are little-endian and the last
    // eight bytes keep their order, so 00112233-4455-6677-8899-AABBCCDDEEFF starts 33 22 11 00 55
    // 44 77 66.
    EXPECT_EQ(Domain("MotorGuid"), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99,
                                                         0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    std::vector<uint8_t> name(16, 0);
    std::copy_n("Axis 1", 6, name.begin());
    EXPECT_EQ(Domain("UserDriveName"), name);  // a 16-byte cell: the text, zero-padded
    // ReadDomain also serves cells of fixed size and then delivers the whole cell: three bytes
    // restored, six returned, the rest zero.
    EXPECT_EQ(Domain("Long6"), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0, 0, 0}));
}

// Each element's result replaces the one before. In the first file the unknown cell comes last and
// gives -303; in the second it comes first, and the good U16 after it turns the result into 0. A
// caller therefore cannot take 0 to mean that every cell was restored.
TEST_F(OfflineRestoreTest, BadGuidIsSixteenZeroBytesAndTheLastElementGivesTheResult) {
    EXPECT_EQ(Restore("<DEVICE_PARAMETER Version=\"2\"><DEVICE><PARAMETERS>"
                      "<DATA Name=\"MotorGuid\" Value=\"'not-a-uuid'\"/>"
                      "<DATA Name=\"NoSuchCell\" Value=\"1\"/>"
                      "</PARAMETERS></DEVICE></DEVICE_PARAMETER>"),
              -303);
    // An unreadable GUID is still stored, as 16 zero bytes, and does not leave the domain empty.
    EXPECT_EQ(Domain("MotorGuid"), std::vector<uint8_t>(16, 0));
    // A cell missing from the dictionary is skipped; the ones after it are still restored.
    EXPECT_EQ(Restore("<DEVICE_PARAMETER Version=\"2\"><DEVICE><INFO><DATA Name=\"NoSuchCell\" Value=\"1\"/></INFO>"
                      "<PARAMETERS><DATA Name=\"U16\" Value=\"9\"/></PARAMETERS></DEVICE></DEVICE_PARAMETER>"),
              0);
    EXPECT_EQ(Read("U16"), 9u);
}

// Each broken file has its own result: 1 for a wrong root element, 2 for a version other than 2, 3
// for a missing DEVICE. A missing version attribute counts as version 0. Each shows exactly one
// warning.
TEST_F(OfflineRestoreTest, StructureAndVersionRules) {
    struct Case {
        const char* text;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"<PARAMETERS Version=\"2\"/>", 1, "Missing or wrong Solvane DE Rodar parameters file!"},
        {"<DEVICE_PARAMETER Version=\"3\"><DEVICE/></DEVICE_PARAMETER>", 2, "Unknown parameters file version 3."},
        {"<DEVICE_PARAMETER><DEVICE/></DEVICE_PARAMETER>", 2, "Unknown parameters file version 0."},
        {"<DEVICE_PARAMETER Version=\"2\"><INFO/></DEVICE_PARAMETER>", 3, "Parameters file: DEVICE node missing!"},
    };
    for (const Case& c : cases) {
        prompts->clear();
        // The answer must be waiting before the restore starts, because the prompt is raised and
        // answered inside that call.
        prompts->answer(platform::IDOK);
        EXPECT_EQ(Restore(c.text), c.result) << c.text;
        ASSERT_EQ(prompts->count(), 1u) << c.text;
        const auto record = prompts->records().front();
        EXPECT_EQ(record.request.text, c.message);
        EXPECT_EQ(record.request.caption, "Initialization of node");
        // The mask picks the icon out of the flags, so the choice of buttons does not matter here.
        EXPECT_EQ(record.request.flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
    }
}

TEST_F(OfflineRestoreTest, OfflineDomainWritesAndUploads) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(core->WriteDomain("Program", data, sizeof data), 0);
    // Kept as given: without the read right the offline cache has nothing to serve, so nothing is stored.
    EXPECT_EQ(core->WriteDomain("Secret", data, sizeof data), 0);
    // A domain write to a cell of fixed size gives -302, and an unknown name gives -303.
    EXPECT_EQ(core->WriteDomain("U16", data, sizeof data), -302);
    EXPECT_EQ(core->GetLastErrorText(), "domain cell size must be 0");
    EXPECT_EQ(core->WriteDomain("Nothing", data, sizeof data), -303);

    // Reading back stops at the capacity; a domain never written is empty and zeroes the buffer.
    EXPECT_EQ(Domain("Program", 3), (std::vector<uint8_t>{1, 2, 3}));
    std::vector<uint8_t> buffer(8, 0xEE);
    uint32_t size = 8;
    ASSERT_EQ(core->ReadDomain("MotorGuid", buffer.data(), &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0));
    // The size was overwritten by the previous read, so the capacity is set again.
    size = 8;
    // The write to this cell returned 0, yet reading it fails with -308 because the cell has no
    // read right.
    EXPECT_EQ(core->ReadDomain("Secret", buffer.data(), &size), -308);

    // The offline upload copies the block, zeroes the rest and reports the capacity.
    std::vector<platform::WPARAM> codes;
    std::vector<platform::LPARAM> values;
    // Collects what the upload reports. The message arrives only when the loop is pumped, while
    // the buffer is already filled when StartDomainUpload returns.
    platform::FunctionTarget window([&](platform::UINT, platform::WPARAM w, platform::LPARAM l) {
        codes.push_back(w);
        values.push_back(l);
        return platform::LRESULT{0};
    });
    std::vector<uint8_t> upload(8, 0xEE);
    ASSERT_EQ(core->StartDomainUpload("Program", upload.data(), window.handle(), 8), 0);
    // Five bytes were stored by the first write in this test; the other three come from zeroing,
    // as the buffer was filled with 0xEE. The message value is 8, the capacity, and not the 5
    // bytes stored.
    EXPECT_EQ(upload, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    loop.pumpPending();
    EXPECT_EQ(codes, (std::vector<platform::WPARAM>{22}));
    EXPECT_EQ(values, (std::vector<platform::LPARAM>{8}));
    EXPECT_EQ(core->StartDomainUpload("Program", const_cast<char*>("/tmp/x"), window.handle(), 0), -20);
}

// Boot values 0 and 1 connect the node as a boot loader; 2, 3 and a missing attribute do not. The
// outward sign is a cached rd_sw_product_code of 1, which is absent for an ordinary node.
TEST_F(OfflineRestoreTest, BootAttributeOfAnOfflineConnect) {
    struct Case {
        const char* boot;  // the attribute, or null for none
        bool bootLoader;
    } cases[] = {{nullptr, false}, {"2", false}, {"3", false}, {"1", true}, {"0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boot ? c.boot : "no Boot");
        // Built anew for each case, because the connect call replaces the description with the
        // node's identity text.
        std::string description = "<Node Hw=\"120\" Sw=\"1201\" SwRev=\"3\" build=\"0\"";
        if (c.boot) description += std::string(" Boot=\"") + c.boot + "\"";
        description += "/>";
        ASSERT_EQ(core->NodeConnectOffline(&identity, &description, 1, channel), 0) << core->GetLastErrorText();
        // The identity text of an offline connect never claims a boot loader.
        EXPECT_EQ(description.find("boot="), std::string::npos) << description;
        // The probe reaches the node's cache directly, so the test can tell a missing entry from
        // one that holds a value.
        const auto* node = CMainTestProbe::Node(*core, core->FindNode(1, channel));
        ASSERT_NE(node, nullptr);
        const auto it = node->cache.find("rd_sw_product_code");
        EXPECT_EQ(it != node->cache.end(), c.bootLoader);
        if (it != node->cache.end()) {
            EXPECT_EQ(it->second, 1u);
        }
    }
}

}  // namespace

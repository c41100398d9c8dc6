// The dictionaries shipped in data/devices/ must pass every check that otherwise fails silently at run
// time: file name pattern, maker proof, the program's client entry, the identity and the cells the
// program names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/Vocabolario.h"
#include "platform/UserPrompt.h"

namespace {

namespace fs = std::filesystem;

// Takes only the .xml files lying directly in the folder, in whatever order the file system gives
// them. A missing folder throws from the iterator and so fails the test instead of returning an
// empty list.
std::vector<fs::path> ShippedDictionaries() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(SOLVANE_SOURCE_DIR) / "data" / "devices")) {
        if (entry.path().extension() == ".xml") files.push_back(entry.path());
    }
    return files;
}

// Turns the root's comma-separated "hw" list into numbers: '1,2' gives 1 and 2, and a root without
// the attribute gives the single code 0. A piece that is not a number makes std::stoul throw.
std::vector<uint32_t> HardwareCodes(const CXmlNode& root) {
    std::vector<uint32_t> codes;
    std::stringstream list(root.GetAttribute("hw", "0"));
    std::string code;
    while (std::getline(list, code, ',')) codes.push_back(static_cast<uint32_t>(std::stoul(code)));
    // An attribute that is present but empty yields no pieces, and the caller's loop would then
    // check nothing for that file.
    if (codes.empty()) codes.push_back(0);
    return codes;
}

// Registers the serial devices use for their own identification and settings; a cell there would
// shadow them in the device.
const std::set<uint16_t> kReservedRegisters = {15,  18,  21,  22,  31,  32,  33,  34,  122, 123, 170,  250,
                                               251, 252, 253, 260, 261, 262, 263, 264, 265, 900, 1100, 1101};
// The cells that name the version-browse registers themselves, for the firmware dialog's reads.
const std::map<std::string, uint16_t> kBrowseCells = {{"VersionBrowseCommand", 251}, {"VersionBrowseParameter", 252}};

}  // namespace

// Checks each file once per hardware code it lists, because conditions in the file can select a
// different header for each code. The root attributes are the reference that the header's identity
// and proof are compared with.
TEST(VocabolarioData, ShippedDictionariesPassTheIndexChecks) {
    const auto files = ShippedDictionaries();
    // An empty folder would let the loop below pass without checking anything.
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string name = file.filename().string();
        // The index lists only "*_*.xml".
        EXPECT_NE(name.find('_'), std::string::npos);

        CXmlDocument document;
        ASSERT_EQ(document.Load(file.string()), S_OK);
        const CXmlNode& root = document.GetRoot();
        EXPECT_EQ(root.GetName(), "DEVICE");
        const uint16_t rootBuild = static_cast<uint16_t>(root.GetAttributeLong("build", 0));
        const uint32_t rootSw = static_cast<uint32_t>(root.GetAttributeLong("sw", 0));
        // "sw_ver" wins when present, even with the value 0; "fw" is read only in its absence.
        const uint32_t swVer = static_cast<uint32_t>(root.FindAttribute("sw_ver") ? root.GetAttributeLong("sw_ver", 0)
                                                                                  : root.GetAttributeLong("fw", 0));
        for (uint32_t hw : HardwareCodes(root)) {
            SCOPED_TRACE("hw " + std::to_string(hw));
            const DictionaryFileHeader header = CVocabolario::ReadFileHeader(root, hw, rootBuild);
            ASSERT_TRUE(header.identity.IsValid());
            const uint32_t sw = static_cast<uint32_t>(header.identity.code);
            EXPECT_EQ(sw, rootSw);
            EXPECT_GE(sw, 2u) << "the node guard leaves software codes below 2 unguarded";
            // The proof depends on both software code and version, so a new version in a file
            // needs a new "oem" number; the failure message prints the one to enter.
            EXPECT_TRUE(CheckOemProof(header.oem, sw, swVer)) << "oem must be " << ComputeOemProof(sw, swVer);
            EXPECT_EQ(header.type, "fw");
            EXPECT_FALSE(header.descr.empty());
            // The identity of the file equals the one an old-style identification gives for the root values.
            CIdentity legacy;
            legacy.SetLegacy(static_cast<int>(rootSw), static_cast<int>(swVer), rootBuild, true);
            EXPECT_TRUE(legacy == header.identity)
                << legacy.GetCodeVersionText() << " / " << header.identity.GetCodeVersionText();
        }

        // The program's own client entry with the description data.
        const CXmlNode* client = nullptr;
        for (const auto& child : root.FindChild("ClientList")->Children())
            if (child->GetName() == "Client" && child->GetAttribute("name") == "Hollet") client = child.get();
        ASSERT_NE(client, nullptr);
        // The backslash separates levels, so this is the Type element inside the client's Data.
        const CXmlNode* type = client->FindChild("Data\\Type");
        ASSERT_NE(type, nullptr);
        EXPECT_GT(type->GetAttributeLong("group", 0), 0);
    }
}

// Loads one real dictionary for hardware 120 and checks it from three sides: names the program
// looks up, registers that must not collide, and error entries that must resolve to cells.
TEST(VocabolarioData, ServoDriveCarriesTheCellsTheProgramNames) {
    // The scripted handler must be in place before Load, which reports a duplicate item name
    // through a prompt; the count checked below is the number of such reports.
    auto prompt = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope(prompt);
    const fs::path dir = fs::path(SOLVANE_SOURCE_DIR) / "data" / "devices";
    CVocabolario d("Veltrane", 0, "ServoDrive_1201.xml", kMakerIdentityNumber, true, dir.string());
    // Set before Load, because the filter compares the conditions in the file with this code while
    // the items are loaded.
    d.hardware = 120;
    ASSERT_GT(d.Load(), 100u);
    EXPECT_EQ(prompt->count(), 0u) << "duplicate item names";
    EXPECT_GT(d.compact, 0);
    ASSERT_NE(d.clientList.GetRoot().FindChild("Client\\Data\\Type"), nullptr);
    EXPECT_EQ(d.clientList.GetRoot().FindChild("Client\\Data\\Type")->GetAttributeLong("group", 0), 1);

    // Cells that the connection, polling, drive operations, domain transfers and the program page use.
    for (const char* name : {"rd_hw_rev",
                             "EncResIndexValue",
                             "UserDriveName",
                             "ProductOrderCode",
                             "SystemManagerCommand",
                             "MotorType",
                             "controlword",
                             "statusword",
                             "ModeOfOperation",
                             "ModeOfOperationDisplay",
                             "DriveAlarm",
                             "DriveDynamicAlarm",
                             "DriveWarning",
                             "DriveDynamicWarning",
                             "vm_StatusRunStop",
                             "CurrentLoopType",
                             "ActualPosition",
                             "ActualVelocity",
                             "VelocityUnit",
                             "PositionResolution",
                             "HoldCurrent",
                             "Polarity",
                             "PolePitch",
                             "PE_user_program_ram",
                             "PE_user_program_ram_eeprom",
                             "PE_enabling_key",
                             "VmCommand",
                             "VmAnswer",
                             "ModbusError",
                             "PhisicalDigitalInputStatus",
                             "DigitalOutputStatus",
                             "TestEnableHw",
                             "GestEEprom",
                             "EEpromCommandStatus",
                             "device_type",
                             "TuningRegulatorCommand",
                             "KP_IQ",
                             "KI_IQ",
                             "PositionLoopBWEstimated",
                             "MaxTorque",
                             "EtcErrorRetentCommMsg"}) {
        // Names match exactly, including case and odd spellings such as
        // PhisicalDigitalInputStatus, so respelling a name in the dictionary alone fails here.
        EXPECT_NE(d.FindItem(name), nullptr) << name;
    }
    for (const char* domain : {"UserDriveName", "ProductOrderCode", "PE_user_program_ram", "VmCommand", "VmAnswer"}) {
        const _CELLITEM* item = d.FindItem(domain);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->IsDomain()) << domain;
        EXPECT_TRUE(item->HasModbusAddress()) << domain;
    }
    EXPECT_TRUE(d.FindItem("VmCommand")->IsWritable());
    EXPECT_TRUE(d.FindItem("VmAnswer")->IsReadable());

    // The variety the cell-access tests need: sizes 1-4 signed and unsigned, read-only, write-only, a cell
    // above 4 bytes on a register, one without a Modbus address.
    std::map<uint32_t, std::set<bool>> signsBySize;
    bool readOnly = false, writeOnly = false, longOnRegister = false, noModbus = false;
    std::map<uint16_t, std::string> registers;
    std::string text;
    // The first call passes false to start at the first item, later ones pass true to step on, and
    // a nonzero result ends the walk. The XML text serves only to get the name; the checks use the
    // item itself.
    for (bool next = false; d.GetNextItemXml(next, text) == 0; next = true) {
        CXmlDocument parsed;
        ASSERT_EQ(parsed.LoadXml(text), S_OK);
        const _CELLITEM* item = d.FindItem(parsed.GetRoot().GetAttribute("name"));
        ASSERT_NE(item, nullptr);
        // Cells of size 0 or above four bytes stay out of the sign table.
        if (item->size >= 1 && item->size <= 4) signsBySize[item->size].insert(item->IsSigned());
        readOnly |= item->IsReadable() && !item->IsWritable();
        writeOnly |= item->IsWritable() && !item->IsReadable();
        longOnRegister |= item->size > 4 && item->HasModbusAddress();
        noModbus |= !item->HasModbusAddress();
        // From here on only cells with a register matter; the flags above had to see the others
        // first.
        if (!item->HasModbusAddress()) continue;
        const auto browse = kBrowseCells.find(item->name);
        // The two version-browse cells must sit exactly on their reserved registers; every other
        // cell must start outside the reserved set.
        if (browse != kBrowseCells.end())
            EXPECT_EQ(item->modbusAddress, browse->second) << item->name;
        else
            EXPECT_EQ(kReservedRegisters.count(item->modbusAddress), 0u) << item->name;
        // A register holds two bytes, so sizes 1 and 2 take one register and sizes 3 and 4 take
        // two: (3 + 1) / 2 = 2. Other sizes are counted by their first register alone.
        const uint32_t words = item->size >= 1 && item->size <= 4 ? (item->size + 1) / 2 : 1;
        for (uint32_t w = 0; w < words; ++w) {
            // emplace leaves an existing entry alone and returns it, so the message can name the
            // cell that already holds the register. A 4-byte cell at 100 claims 100 and 101, and a
            // second cell at 101 would fail.
            const auto [it, fresh] = registers.emplace(static_cast<uint16_t>(item->modbusAddress + w), item->name);
            EXPECT_TRUE(fresh) << item->name << " overlaps " << it->second << " at register " << it->first;
        }
    }
    // Indexing creates an empty set for a size that never occurred, so a missing size shows up as
    // a failed expectation.
    for (uint32_t size = 1; size <= 4; ++size) EXPECT_FALSE(signsBySize[size].empty()) << "size " << size;
    // Two entries mean that both a signed and an unsigned cell of the size were found.
    EXPECT_EQ(signsBySize[4].size(), 2u);
    EXPECT_EQ(signsBySize[2].size(), 2u);
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(writeOnly);
    EXPECT_TRUE(longOnRegister);
    EXPECT_TRUE(noModbus);
    // The node guard probes register 40 of every guarded node.
    ASSERT_TRUE(registers.count(40));
    // The map gives the cell covering register 40, which may also be the second register of a cell
    // that starts at 39.
    EXPECT_TRUE(d.FindItem(registers[40])->IsReadable());

    // The error list names cells that exist.
    const CXmlNode* errors = d.clientList.GetRoot().FindChild("Client\\Data\\ERRORLIST");
    ASSERT_NE(errors, nullptr);
    int named = 0;
    for (const auto& group : errors->Children())
        for (const auto& sub : group->Children())
            if (const CXmlNode* error = sub->FindChild("ERROR")) {
                // An entry refers to its cell by item name, although the attribute is called
                // "address".
                EXPECT_NE(d.FindItem(error->GetAttribute("address")), nullptr) << error->GetAttribute("address");
                ++named;
            }
    // The exact count keeps the loops from passing on an empty or differently nested list; it has
    // to change together with the entries in the file.
    EXPECT_EQ(named, 4);
}

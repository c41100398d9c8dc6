// Parameters files written from the simulated drive and written back into it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "device/files/ParamsCompare.h"
#include "testsupport/TeskFixture.h"
#include "platform/Helpers.h"
#include "xml/XmlDocument.h"

namespace {

// Drives the export and import of a parameters file against the simulated drive and checks both
// ends: the XML on disk and the cells in the simulator. SetUp connects and pins what would vary
// between runs, namely the creator, revision and clock. The tests share the one path in `file`, so
// a test first exports or writes that file and then usually changes the drive, so that a value
// seen after the import can only have come from the file.
class ParamsFileTest : public TeskTest {
protected:
    void SetUp() override {
        TeskTest::SetUp();
        sim.SetItemBytes("MotorGuid", std::vector<uint8_t>(16, 0x11));
        ASSERT_EQ(Connect(), 0);
        device->m_paramsFileBy = "Solvane DE Rodar 1.0";
        device->m_paramsFileRev = 1000;
        // A fixed clock makes the header predictable. `tm_mon` counts from 0 and `tm_year` from
        // 1900, so 2 and 126 mean March 2026; the export test expects "7/3/2026" and "9:5:3",
        // without leading zeros.
        device->m_paramsFileClock = [] {
            std::tm t{};
            t.tm_mday = 7, t.tm_mon = 2, t.tm_year = 126, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
            return t;
        };
        file = (root.path() / "params.xml").string();
    }

    // The DATA entries of one section in file order: name, value.
    static std::vector<std::pair<std::string, std::string>> Section(const CXmlDocument& doc, const char* name) {
        std::vector<std::pair<std::string, std::string>> out;
        // The section is reached by a path with a backslash between levels. A section that is not
        // in the file gives an empty list, not a failure, so callers that need entries check for
        // them.
        if (const CXmlNode* section = doc.GetRoot().FindChild(std::string("DEVICE\\") + name))
            for (const auto& data : section->Children())
                out.emplace_back(data->GetAttribute("Name"), data->GetAttribute("Value"));
        return out;
    }

    // Looks in INFO first and then in PARAMETERS, and returns the first match. The marker
    // "<absent>" keeps a missing entry apart from one whose value is an empty text.
    static std::string Value(const CXmlDocument& doc, const std::string& name) {
        for (const char* section : {"INFO", "PARAMETERS"})
            for (const auto& [n, v] : Section(doc, section))
                if (n == name) return v;
        return "<absent>";
    }

    std::string file;
};

TEST_F(ParamsFileTest, ExportWritesAWellFormedSortedFile) {
    sim.SetItem("EncoderOffset", -5);
    // 0xFFFE tells the two readings of a 2-byte cell apart: unsigned it is 65534, signed it would
    // be -2.
    sim.SetItem("MaxTorque", 0xFFFE);
    std::vector<uint8_t> guid(16);
    for (uint8_t i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(0xA0 + i);
    sim.SetItemBytes("MotorGuid", guid);
    sim.SetItemBytes("AxisLabel", {'i', 't', '\'', 's', 0, 0});
    device->m_parametersModified = true;
    // The result is kept and checked only after the file has been read back, so that a failed
    // export prints the text that was written.
    const int exported = device->ExportParametersFile({}, file.c_str(), true, true, true);
    CXmlDocument written;
    written.Load(file);
    std::string text;
    written.GetXml(text);
    ASSERT_EQ(exported, 0) << text;
    EXPECT_FALSE(device->m_parametersModified);
    // A second, independent parser judges the file. `std::system` gives 0 only when the command
    // ran and succeeded, so xmllint must be installed where the tests run.
    EXPECT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0);

    CXmlDocument doc;
    ASSERT_TRUE(SUCCEEDED(doc.Load(file)));
    const CXmlNode& rootNode = doc.GetRoot();
    EXPECT_EQ(rootNode.GetName(), "DEVICE_PARAMETER");
    EXPECT_EQ(rootNode.GetAttribute("Version"), "2");
    const CXmlNode* creator = rootNode.FindChild("HEADER\\CREATOR");
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ(creator->GetAttribute("By"), "Solvane DE Rodar 1.0");
    EXPECT_EQ(creator->GetAttribute("Rev"), "1000");
    EXPECT_EQ(creator->GetAttribute("Date"), "7/3/2026");
    EXPECT_EQ(creator->GetAttribute("Time"), "9:5:3");
    const CXmlNode* dev = rootNode.FindChild("DEVICE");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->GetAttribute("Type"), "1201");
    EXPECT_EQ(dev->GetAttribute("Hw"), "120");
    // The whole list is compared, so an extra, missing or moved section fails as well.
    std::vector<std::string> order;
    for (const auto& child : dev->Children()) order.push_back(child->GetName());
    EXPECT_EQ(order, (std::vector<std::string>{"IDENTITY", "COMPATIBILITY", "INFO", "PARAMETERS", "COMPONENTS"}));

    // Without a description of its own: the hardware requirement, then the software one.
    const CXmlNode* compatibility = dev->FindChild("COMPATIBILITY");
    // An assertion rather than an expectation, since the next lines index the two children
    // directly.
    ASSERT_EQ(compatibility->GetChildCount("DATA"), 2);
    EXPECT_EQ(compatibility->GetChild(0)->GetAttribute("CmpKey"), "120");
    EXPECT_EQ(compatibility->GetChild(1)->GetAttribute("CmpKey"), "1201");
    EXPECT_EQ(compatibility->GetChild(1)->GetAttribute("Patch"), "1");

    const auto params = Section(doc, "PARAMETERS");
    ASSERT_FALSE(params.empty());
    // By write group, then by name: the names fall back only where a group ends.
    size_t groupEnds = 0, axisLabel = 0, motorGuid = 0;
    // Counts each place where a name is smaller than the one before it: A, C, B has one such fall.
    // Two falls at most allow three groups; a boundary where the names happen to rise is not
    // counted, hence an upper limit and not an exact number.
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0 && params[i].first < params[i - 1].first) ++groupEnds;
        if (params[i].first == "AxisLabel") axisLabel = i;
        if (params[i].first == "MotorGuid") motorGuid = i;
    }
    EXPECT_LE(groupEnds, 2u);
    // By name alone AxisLabel would come before MotorGuid, so standing after it shows that the
    // write group decides first. A missing AxisLabel leaves its index at 0 and fails here too.
    EXPECT_GT(axisLabel, motorGuid);
    // The first three fields are written with their bytes reversed, the last eight bytes in stored
    // order: A0 A1 A2 A3 becomes "a3a2a1a0", A8 A9 stays "a8a9".
    EXPECT_EQ(Value(doc, "MotorGuid"), "a3a2a1a0-a5a4-a7a6-a8a9-aaabacadaeaf");
    // The reader drops apostrophes: a text holding one goes in hexadecimal.
    EXPECT_EQ(Value(doc, "AxisLabel"), "0x697427730000");
    EXPECT_EQ(Value(doc, "EncoderOffset"), "-5");  // 3 bytes, signed
    EXPECT_EQ(Value(doc, "MaxTorque"), "65534");   // 2 bytes, unsigned
    EXPECT_EQ(Value(doc, "controlword"), "<absent>");
    EXPECT_NE(Value(doc, "statusword"), "<absent>");
}

TEST_F(ParamsFileTest, DownloadRestoresWhatWasExported) {
    // The lowest value a signed 3-byte cell can hold, -2^23, so sign handling is tested at its
    // limit in both directions.
    sim.SetItem("EncoderOffset", -8388608);
    sim.SetItem("MaxTorque", 1500);
    sim.SetItem("PositionResolution", 8192);
    const std::vector<uint8_t> guid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    sim.SetItemBytes("MotorGuid", guid);
    std::vector<uint8_t> label{'a', '\'', 'b'};
    // Fills the label with zeros up to 20 bytes. The later comparison covers the whole window, so
    // the padding has to come back as well.
    label.resize(20);
    sim.SetItemBytes("AxisLabel", label);
    ASSERT_EQ(device->ExportParametersFile({}, file.c_str(), true, false, true), 0);

    // Every exported cell gets a different value before the import, so a cell the import skipped
    // would show up below.
    sim.SetItem("EncoderOffset", 77);
    sim.SetItem("MaxTorque", 1);
    sim.SetItem("PositionResolution", 2);
    sim.SetItemBytes("MotorGuid", std::vector<uint8_t>(16));
    sim.SetItemBytes("AxisLabel", std::vector<uint8_t>(20, 'x'));
    EXPECT_EQ(device->ImportParametersFile({}, file.c_str(), false, true), 0);
    EXPECT_EQ(sim.Item("EncoderOffset"), -8388608);
    EXPECT_EQ(sim.Item("MaxTorque"), 1500);
    EXPECT_EQ(sim.Item("PositionResolution"), 8192);
    EXPECT_EQ(sim.WindowBytes(*sim.ItemAddress("MotorGuid")), guid);
    EXPECT_EQ(sim.WindowBytes(*sim.ItemAddress("AxisLabel")), label);
    EXPECT_FALSE(owner.Called("report Write errors report:"));
}

TEST_F(ParamsFileTest, ValuesOutsideTheCellAreRefused) {
    sim.SetItem("MaxTorque", 1500);
    ASSERT_EQ(device->ExportParametersFile({}, file.c_str(), true, false, true), 0);
    struct Case {
        const char* cell;
        const char* value;
        bool refused;
    };
    // A 2-byte cell takes anything from -32768 to 65535, signed or unsigned, and hexadecimal of up
    // to two bytes. Quoted text and digits with trailing letters are refused. For the 3-byte
    // EncoderOffset, 16777216 is 2^24, one more than three bytes can hold, while -8388608 just
    // fits.
    const Case cases[] = {
        {"MaxTorque", "70000", true},         {"MaxTorque", "65535", false}, {"MaxTorque", "-32768", false},
        {"MaxTorque", "-32769", true},        {"MaxTorque", "'abc'", true},  {"MaxTorque", "0x0102", false},
        {"MaxTorque", "0x010203", true},      {"MaxTorque", "12abc", true},  {"EncoderOffset", "16777216", true},
        {"EncoderOffset", "-8388608", false},
    };
    for (const Case& c : cases) {
        // Loaded afresh from the untouched export for each case, so one case's edit does not carry
        // over into the next.
        CXmlDocument doc;
        ASSERT_TRUE(SUCCEEDED(doc.Load(file)));
        for (const auto& data : doc.GetRoot().FindChild("DEVICE\\PARAMETERS")->Children())
            if (data->GetAttribute("Name") == c.cell) data->SetAttribute("Value", c.value);
        const std::string edited = (root.path() / "edited.xml").string();
        ASSERT_TRUE(SUCCEEDED(doc.Save(edited)));
        // 99 matches none of the accepted values, so it shows whether the cell was written: a
        // refused value must leave it, an accepted one must replace it.
        sim.SetItem(c.cell, 99);
        // Clears the recorded calls, or a write error reported by an earlier case would count for
        // this one.
        owner.ClearCalls();
        EXPECT_EQ(device->ImportParametersFile({}, edited.c_str(), false, true), c.refused ? 4 : 0) << c.value;
        EXPECT_EQ(owner.Called("report Write errors report:"), c.refused) << c.value;
        if (c.refused)
            EXPECT_EQ(sim.Item(c.cell), 99) << c.value;
        else
            EXPECT_NE(sim.Item(c.cell), 99) << c.value;
    }
}

TEST_F(ParamsFileTest, AFailedSaveKeepsTheModifiedMarkAndTheOldFile) {
    device->m_parametersModified = true;
    // A folder that cannot be made: its parent is a file.
    ASSERT_TRUE(platform::writeFileAtomically(root.path() / "plain", "x"));
    const std::string nowhere = (root.path() / "plain" / "params.xml").string();
    // The answer has to be queued before the call, because the export raises its message while it
    // runs.
    prompts->answer(platform::IDOK);
    EXPECT_EQ(device->ExportParametersFile({}, nowhere.c_str(), true, false, true), CTesk::kParamsFileNotCreated);
    EXPECT_TRUE(device->m_parametersModified);
    ASSERT_EQ(prompts->records().size(), 1u);
    EXPECT_EQ(prompts->records()[0].request.caption, "Error creating file");

    // A save that dies between its steps leaves the previous file whole.
    ASSERT_TRUE(platform::writeFileAtomically(file, "old"));
    // The child alone uses the line while it lives.
    device->PauseBackgroundPolling();
    for (const auto stage : {platform::AtomicWriteStage::PartlyWritten, platform::AtomicWriteStage::BeforeRename}) {
        // Static, so that the hook can read it without capturing anything. It is set before the
        // fork, and the child inherits the value in its own copy of memory.
        static platform::AtomicWriteStage dieAt;
        dieAt = stage;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(20);  // a child that hangs fails the test instead of stopping it
            // Installed in the child only, so the parent's own saves are unaffected. `_exit` ends
            // the process on the spot, without destructors or exit handlers, as a crash in the
            // middle of a save would.
            platform::setAtomicWriteHook([](platform::AtomicWriteStage now) {
                if (now == dieAt) ::_exit(3);
            });
            device->ExportParametersFile({}, file.c_str(), true, false, true);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // False when a signal ended the child, which is how a hang cut off by the alarm shows up.
        ASSERT_TRUE(WIFEXITED(status));
        // 3 proves that the save reached the chosen stage; a child whose export returned would
        // exit with 0, and the unchanged file would then prove nothing.
        EXPECT_EQ(WEXITSTATUS(status), 3);
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    }
    device->ResumeBackgroundPolling();
}

TEST_F(ParamsFileTest, BadFilesStopBeforeWriting) {
    struct Case {
        const char* text;
        int result;
        bool message;
    };
    // The result tells the kinds of refusal apart: 1 for a foreign root, 2 for version 0, a
    // missing DEVICE or an empty value, 3 for version 3 or a DEVICE without parameters. The empty
    // value is the one case that raises no message.
    const Case cases[] = {
        {"<OTHER/>", 1, true},
        {"<DEVICE_PARAMETER Version=\"0\"><DEVICE/></DEVICE_PARAMETER>", 2, true},
        {"<DEVICE_PARAMETER Version=\"3\"><DEVICE/></DEVICE_PARAMETER>", 3, true},
        {"<DEVICE_PARAMETER Version=\"2\"/>", 2, true},
        {"<DEVICE_PARAMETER Version=\"2\"><DEVICE Type=\"1201\"><PARAMETERS><DATA Name=\"MaxTorque\" "
         "Value=\"\"/></PARAMETERS></DEVICE></DEVICE_PARAMETER>",
         2, false},
        {"<DEVICE_PARAMETER Version=\"2\"><DEVICE Type=\"1201\"/></DEVICE_PARAMETER>", 3, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::writeFileAtomically(file, c.text));
        // Prompts add up over the loop, so each case is judged by the increase and not by the
        // total.
        const size_t before = prompts->count();
        if (c.message) prompts->answer(platform::IDOK);
        EXPECT_EQ(device->ImportParametersFile({}, file.c_str(), false, true), c.result) << c.text;
        EXPECT_EQ(prompts->count() - before, c.message ? 1u : 0u) << c.text;
    }
}

// A file cut short (a copy that did not finish, a full disk) is refused by its name: downloading what
// is left of it would write part of a parameter set.
TEST_F(ParamsFileTest, ACutFileIsRefusedByItsName) {
    sim.SetItem("MaxTorque", 1500);
    ASSERT_EQ(device->ExportParametersFile({}, file.c_str(), true, false, true), 0);
    std::ifstream in(file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searching from here skips the DATA entries of the sections that come earlier in the file, so
    // the cut falls inside PARAMETERS and leaves that element and its parents unclosed.
    const size_t parameters = whole.find("<PARAMETERS");
    ASSERT_NE(parameters, std::string::npos);
    // Cut after a complete DATA line of the parameters, where the parser itself sees nothing wrong.
    const size_t cut = whole.find("/>", whole.find("<DATA", parameters)) + 2;
    ASSERT_TRUE(platform::writeFileAtomically(file, whole.substr(0, cut)));
    sim.SetItem("MaxTorque", 1);
    const size_t before = prompts->count();
    prompts->answer(platform::IDOK);
    EXPECT_EQ(device->ImportParametersFile({}, file.c_str(), false, true), 1);
    ASSERT_EQ(prompts->count() - before, 1u);
    EXPECT_NE(prompts->texts().back().find(file), std::string::npos) << prompts->texts().back();
    EXPECT_EQ(sim.Item("MaxTorque"), 1) << "nothing written";
}

TEST_F(ParamsFileTest, AnIncompleteFileAsksOnlyBeforeADownload) {
    sim.SetItem("MaxTorque", 1500);
    ASSERT_EQ(device->ExportParametersFile({}, file.c_str(), true, false, true), 0);
    CXmlDocument doc;
    ASSERT_TRUE(SUCCEEDED(doc.Load(file)));
    doc.GetRoot().FindChild("DEVICE\\INFO")->Delete();
    for (const auto& data : doc.GetRoot().FindChild("DEVICE\\PARAMETERS")->Children())
        if (data->GetAttribute("Name") == "HoldCurrent") {
            // The loop is left right after the removal, so it does not go on through a child list
            // that has just changed.
            data->Delete();
            break;
        }
    ASSERT_TRUE(SUCCEEDED(doc.Save(file)));

    sim.SetItem("MaxTorque", 7);
    prompts->answer(8);  // No
    EXPECT_EQ(device->ImportParametersFile({}, file.c_str(), false, true), 3);
    ASSERT_EQ(prompts->records().size(), 1u);
    // The parameter's line must follow the question directly, so the removed INFO section is not
    // listed ahead of it.
    EXPECT_NE(prompts->records()[0].request.text.find("Drive parameters file not complete! Continue anyway?\r\n"
                                                      "Missing parameter: HoldCurrent\r\n"),
              std::string::npos);
    EXPECT_EQ(sim.Item("MaxTorque"), 7);

    prompts->answer(6);  // Yes
    EXPECT_EQ(device->ImportParametersFile({}, file.c_str(), false, true), 0);
    EXPECT_EQ(sim.Item("MaxTorque"), 1500);

    sim.SetItem("MaxTorque", 7);
    // With the last two arguments swapped, the same incomplete file is written without a question:
    // the count stays at the two prompts of the earlier imports.
    EXPECT_EQ(device->ImportParametersFile({}, file.c_str(), true, false), 0);
    EXPECT_EQ(prompts->records().size(), 2u);
    EXPECT_EQ(sim.Item("MaxTorque"), 1500);
}

}  // namespace

// A drive that holds no motor identity gives a file that downloads back whole: the empty identity
// goes out as it came, and nothing is reported as a wrong value.
TEST_F(ParamsFileTest, ADriveWithoutAMotorIdentityDownloadsItsOwnExportBack) {
    // Replaces the 16 bytes set in SetUp with an identity of no length at all, which is different
    // from 16 zero bytes.
    sim.SetItemBytes("MotorGuid", {});
    sim.SetItem("MaxTorque", 1500);
    ASSERT_EQ(device->ExportParametersFile({}, file.c_str(), true, false, true), 0);
    sim.SetItem("MaxTorque", 1);
    EXPECT_EQ(device->ImportParametersFile({}, file.c_str(), false, true), 0);
    EXPECT_EQ(sim.Item("MaxTorque"), 1500);
    EXPECT_TRUE(sim.WindowBytes(*sim.ItemAddress("MotorGuid")).empty());
    EXPECT_FALSE(owner.Called("report Write errors report:")) << ::testing::PrintToString(owner.Calls());
}

// Each shipped drive's own export downloads back whole: no write error, and a second export after
// the download holds the same values.
class ParamsFileRoundTrip : public TeskTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Loads the scenario named by the test parameter. `vm` is taken from the simulator afterwards,
    // since it has to belong to the scenario just loaded.
    void LoadSimulator() override {
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(testsupport::Profile(GetParam()).string(), &error)) << error;
        vm = sim.Vm();
    }
    static std::vector<std::pair<std::string, std::string>> Values(const std::string& path) {
        CXmlDocument doc;
        // An expectation, because googletest's fatal assertions work only in functions that return
        // void.
        EXPECT_EQ(doc.Load(path), S_OK) << path;
        std::vector<std::pair<std::string, std::string>> out;
        if (const CXmlNode* section = doc.GetRoot().FindChild("DEVICE\\PARAMETERS"))
            for (const auto& data : section->Children())
                out.emplace_back(data->GetAttribute("Name"), data->GetAttribute("Value"));
        return out;
    }
};

TEST_P(ParamsFileRoundTrip, TheDrivesOwnExportDownloadsBackWhole) {
    ASSERT_EQ(Connect(), 0);
    const std::string first = (root.path() / "first.xml").string(), second = (root.path() / "second.xml").string();
    ASSERT_EQ(device->ExportParametersFile({}, first.c_str(), true, false, true), 0);
    EXPECT_EQ(device->ImportParametersFile({}, first.c_str(), false, true), 0);
    EXPECT_FALSE(owner.Called("report Write errors report:")) << ::testing::PrintToString(owner.Calls());
    ASSERT_EQ(device->ExportParametersFile({}, second.c_str(), true, false, true), 0);
    const auto before = Values(first);
    // Without this check two empty lists would compare equal and the test would pass on nothing.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(Values(second), before);
}

// Applies to every TEST_P of this fixture, including the one defined further down, so each of them
// runs once per scenario.
INSTANTIATE_TEST_SUITE_P(ShippedDrives, ParamsFileRoundTrip,
                         ::testing::Values("ServoDrive_1201.scenario", "ServoDrive_1301.scenario"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             // Googletest allows only letters, digits and underscores in these
                             // names, so the part from the dot on is dropped:
                             // "ServoDrive_1201.scenario" becomes "ServoDrive_1201".
                             return name.substr(0, name.find('.'));
                         });

// Two exports of the drive compared with the dictionaries the device object knows: each row finds
// its parameter in both files' dictionary.
TEST_P(ParamsFileRoundTrip, TwoExportsCompareByTheirDictionary) {
    ASSERT_EQ(Connect(), 0);
    const std::string first = (root.path() / "first.xml").string(), second = (root.path() / "second.xml").string();
    ASSERT_EQ(device->ExportParametersFile({}, first.c_str(), true, false, true), 0);
    // Picks a value that is sure to differ from the current one: 1234, or 1235 if the drive
    // already holds 1234. Otherwise the two exports could be equal and the comparison would have
    // no rows.
    ASSERT_TRUE(sim.SetItem("MaxTorque", sim.Item("MaxTorque").value_or(0) == 1234 ? 1235 : 1234));
    ASSERT_EQ(device->ExportParametersFile({}, second.c_str(), true, false, true), 0);
    CXmlDocument list;
    ASSERT_GT(device->GetVocabularyList(list), 0);
    CParamsCompare compare;
    std::string message;
    ASSERT_EQ(
        compare.Compare(first, second, CParamsCompare::DictionariesFromList(list, device->PackageList()), &message),
        CParamsCompare::Outcome::Differences)
        << message;
    // Guards the loop below, which would check nothing if there were no rows.
    ASSERT_FALSE(compare.Differences().empty());
    for (size_t row = 0; row < compare.Differences().size(); ++row) {
        SCOPED_TRACE(compare.Differences()[row].name);
        EXPECT_TRUE(compare.Differences()[row].known1 && compare.Differences()[row].known2);
        EXPECT_EQ(compare.ValueLook(row, 1).tip, "");
        EXPECT_EQ(compare.InfoText(row).find("unknown"), std::string::npos) << compare.InfoText(row);
    }
}

// The dictionary index of a folder and the choice of a node's dictionary.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MainFixture.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened gives an
// empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A dictionary for one firmware version. The description leaves out the prerelease, so 5.2.0 and
// 5.2.0-beta3 are both "Drive 5.2.0".
coretest::Dictionary Version(int sw, int major, int minor, int patch, int state = 0, int number = 0) {
    coretest::Dictionary d;
    d.sw = sw;
    d.major = major;
    d.minor = minor;
    d.patch = patch;
    d.prestatus = state;
    d.prenumber = number;
    d.descr = strprintf("Drive %d.%d.%d", major, minor, patch);
    // One cell is the minimum: a dictionary without items is dropped when it is loaded.
    d.cells = {{"U16", 102, 2, 0}};
    return d;
}

}  // namespace

// Holds a temporary folder, a brand that points into it, scripted answers for message boxes and a
// target that records progress messages. Tests put dictionaries in the folder, script the answers
// and then scan, because a prompt may come up during the scan itself.
class IndexTest : public ::testing::Test {
protected:
    IndexTest() {
        target = std::make_unique<platform::FunctionTarget>(
            [this](platform::UINT message, platform::WPARAM w, platform::LPARAM l) {
                // Keeps the notifications whose first parameter is 1; the second carries the
                // progress value.
                if (message == CMain::kDefaultNotifyMessage && w == 1) progress.push_back(static_cast<uint32_t>(l));
                return 0;
            });
    }

    // Uses a new CMain for each scan, so dictionaries and index can be carried over just through
    // the files on disk. Progress is cleared first and afterwards belongs to this scan alone.
    std::unique_ptr<CMain> Scan() {
        auto core = std::make_unique<CMain>(target->handle(), &brand.packages);
        progress.clear();
        core->LoadAllDictionaries();
        return core;
    }

    void Write(const std::string& name, const coretest::Dictionary& d) {
        coretest::WriteText(brand.folder() / name, coretest::DictionaryXml(d));
    }

    // The first name tried for the index. When it holds the index of another folder, a number is
    // put before the extension, as in Module_1_Xml1.idx.
    fs::path IndexFile() { return fs::path(brand.brand().m_strDataFolder) / "Module_1_Xml.idx"; }

    // Sorted, so that tests don't depend on the order in which the dictionaries are listed.
    std::vector<std::string> Descriptions(const CMain& core) {
        std::vector<std::string> out;
        for (int i = 0; i < core.GetVocabularyCount(); ++i) out.push_back(core.GetVocabulary(i)->descr);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are built from top to bottom and destroyed in reverse. The root must come before
    // brand, which is built from its path, and the prompts before the scope that installs them.
    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    coretest::TestBrand brand{root.path()};
    std::unique_ptr<platform::FunctionTarget> target;
    // The top two bits of a value are the phase: 1 announces the scan, 2 carries the number of
    // files to read, and 3 the number still left.
    std::vector<uint32_t> progress;
};

TEST_F(IndexTest, FirstScanWritesTheIndexAndReportsTheFilesItSkips) {
    auto a = Version(1201, 3, 0, 0);
    // The entities go into the file as they stand, so the parsed description is: A "quoted" & <b>
    // drive. It serves to test escaping when the list text is built.
    a.descr = "A &quot;quoted&quot; &amp; &lt;b&gt; drive";
    Write("A_1.xml", a);
    coretest::WriteText(brand.folder() / "B_2.xml", "<DEVICE hw=\"120\"");          // corrupt
    coretest::WriteText(brand.folder() / "D_3.xml", "<OTHER/>");                    // another root
    coretest::WriteText(brand.folder() / "Plain.xml", coretest::DictionaryXml(a));  // no underscore
    // Two answers for two prompts: B_2 and D_3 are reported, while Plain.xml is passed over
    // without a word.
    prompts->answer({platform::IDOK, platform::IDOK});
    auto core = Scan();
    // Each skipped file is named with a plain path, the last listed first.
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{
                                    "Configuration file corrupted:\r\n\r\n" + (brand.folder() / "D_3.xml").string(),
                                    "Configuration file corrupted:\r\n\r\n" + (brand.folder() / "B_2.xml").string()}));
    ASSERT_EQ(core->GetVocabularyCount(), 1);
    const CVocabolario& voc = *core->GetVocabulary(0);
    EXPECT_EQ(voc.fileName, "A_1.xml");
    EXPECT_EQ(voc.hardware, 120u);
    EXPECT_EQ(voc.software, 1201u);
    EXPECT_EQ(voc.identity.GetVersionText(), "3.0.0");
    // Three files count, since Plain.xml is left out: the start, a total of 3, then 3, 2, 1 and 0
    // left. The two bad files are counted like the good one.
    EXPECT_EQ(progress,
              (std::vector<uint32_t>{1u << 30, 2u << 30 | 3, 3u << 30 | 3, 3u << 30 | 2, 3u << 30 | 1, 3u << 30}));

    ASSERT_TRUE(fs::exists(IndexFile()));
    CXmlDocument index;
    ASSERT_TRUE(SUCCEEDED(index.Load(IndexFile().string())));
    const CXmlNode& xmlIndex = index.GetRoot();
    EXPECT_EQ(xmlIndex.GetName(), "XmlIndex");
    EXPECT_EQ(xmlIndex.GetAttribute("ver"), "3");
    // The index records the folder it describes. A later scan uses this path to tell its own index
    // from that of another folder.
    EXPECT_EQ(xmlIndex.GetAttribute("path"), brand.folder().string());
    ASSERT_EQ(xmlIndex.GetChildCount("File"), 1);
    const CXmlNode* file = xmlIndex.FindChild("File");
    EXPECT_EQ(file->GetAttribute("name"), "A_1.xml");
    // The size is one of the two things, with the file date, by which a later scan decides whether
    // the file must be read again.
    EXPECT_EQ(file->GetAttribute("size"), std::to_string(fs::file_size(brand.folder() / "A_1.xml")));
    const CXmlNode* item = file->FindChild("Item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetAttribute("hw"), "120");
    EXPECT_EQ(item->GetAttribute("sw"), "1201");
    EXPECT_EQ(item->GetAttribute("sw_ver"), "3");
    EXPECT_EQ(item->GetAttribute("type"), "fw");
    EXPECT_EQ(item->GetAttribute("minver"), "1.0.0");
    EXPECT_EQ(item->GetAttribute("pver"), voc.identity.Format());

    // The list text stays well-formed whatever the description holds.
    std::string list;
    EXPECT_EQ(core->BuildVocabularyList(&list), 1);
    // The description must be escaped again here, since parsing the dictionary has turned the
    // entities into plain characters.
    EXPECT_NE(list.find("descr=\"A &quot;quoted&quot; &amp; &lt;b&gt; drive\""), std::string::npos) << list;
    CXmlDocument parsed;
    EXPECT_TRUE(SUCCEEDED(parsed.LoadXml(list))) << list;
}

TEST_F(IndexTest, IndexThatCannotBeSavedIsReportedOncePerRun) {
    Write("A_1.xml", Version(1201, 3, 0, 0));
    Write("B_2.xml", Version(1201, 4, 0, 0));
    // Not even root writes below a file that stands where the data folder should be.
    coretest::WriteText(brand.brand().m_strDataFolder, "not a folder");
    prompts->answer(platform::IDOK);
    auto first = Scan();
    EXPECT_EQ(first->GetVocabularyCount(), 2) << "the dictionaries are still indexed";
    ASSERT_EQ(prompts->count(), 1u);
    const auto request = prompts->records()[0].request;
    // Finding the text at position 0 means that the message starts with it. What follows the line
    // break is left open, apart from the sentence looked for next.
    EXPECT_EQ(
        request.text.rfind(
            "The index of the configuration files cannot be saved in " + brand.brand().m_strDataFolder + ":\r\n", 0),
        0u)
        << request.text;
    EXPECT_NE(request.text.find("The configuration files are read again at every start."), std::string::npos);
    EXPECT_EQ(request.caption, "Loading configuration file");
    EXPECT_EQ(request.flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
    // The next scan of this run builds the index again, without asking again.
    auto second = Scan();
    EXPECT_EQ(second->GetVocabularyCount(), 2);
    EXPECT_EQ(prompts->count(), 1u);
}

TEST_F(IndexTest, RefreshParsesOnlyChangedFiles) {
    Write("A_1.xml", Version(1201, 3, 0, 0));
    auto e = Version(1201, 4, 0, 0);
    e.descr = "Drive E";
    Write("E_2.xml", e);
    // The returned object is dropped at once; what matters is the index it leaves on disk.
    Scan();
    const std::string firstIndex = ReadFile(IndexFile());

    // Nothing changed: the index is left as it was, and nothing is shown.
    const auto indexTime = fs::last_write_time(IndexFile());
    auto core = Scan();
    EXPECT_EQ(core->GetVocabularyCount(), 2);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(fs::last_write_time(IndexFile()), indexTime);

    // E's text changes behind the index's back (same size and date): the old entry stays.
    const auto eTime = fs::last_write_time(brand.folder() / "E_2.xml");
    // "Drive X" is as long as "Drive E", so the file keeps its size. With the date put back below,
    // nothing tells the scan that the text has changed.
    e.descr = "Drive X";
    Write("E_2.xml", e);
    fs::last_write_time(brand.folder() / "E_2.xml", eTime);
    // A is touched for real: only A is read again, and one file shows no progress.
    auto a = Version(1201, 3, 0, 0);
    // The new text is longer, so the size differs even if both writes get the same file time.
    a.descr = "Drive A, new text";
    Write("A_1.xml", a);
    core = Scan();
    EXPECT_TRUE(progress.empty());
    // The old "Drive E" proves that this file was not opened again, while the new text of A proves
    // that A was.
    EXPECT_EQ(Descriptions(*core), (std::vector<std::string>{"Drive A, new text", "Drive E"}));
    EXPECT_EQ(prompts->count(), 0u);

    // Two new files show the progress.
    Write("F_3.xml", Version(1201, 5, 0, 0));
    Write("G_4.xml", Version(1201, 6, 0, 0));
    core = Scan();
    EXPECT_EQ(core->GetVocabularyCount(), 4);
    // Must hold before the first elements are used, as front() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 1u << 30);
    EXPECT_EQ(progress[1], 2u << 30 | 2);

    // A removed file leaves the index.
    fs::remove(brand.folder() / "F_3.xml");
    core = Scan();
    EXPECT_EQ(core->GetVocabularyCount(), 3);
    EXPECT_EQ(ReadFile(IndexFile()).find("F_3.xml"), std::string::npos);
}

TEST_F(IndexTest, CorruptFileFoundWhileRefreshingIsReported) {
    Write("A_1.xml", Version(1201, 3, 0, 0));
    Scan();
    // Added after the first scan, so it is met while an existing index is brought up to date. The
    // good entry for A_1.xml must survive next to it.
    coretest::WriteText(brand.folder() / "Z_9.xml", "<DEVICE><broken");
    prompts->answer(platform::IDOK);
    auto core = Scan();
    EXPECT_EQ(core->GetVocabularyCount(), 1);
    ASSERT_EQ(prompts->count(), 1u);
    const auto request = prompts->records()[0].request;
    EXPECT_EQ(request.text, "Configuration file corrupted:\r\n\r\n" + brand.folder().string() + "/Z_9.xml");
    EXPECT_EQ(request.caption, "Loading configuration file");
    EXPECT_EQ(request.flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
}

TEST_F(IndexTest, EntriesAndProof) {
    auto multi = Version(1201, 3, 0, 0);
    // One file may serve several hardware codes and gives one header for each, all with the same
    // file name.
    multi.hw = "1,2,3";
    Write("Multi_1.xml", multi);
    auto forged = Version(1202, 1, 0, 0);
    // Makes the proof in the file fail. The file is indexed all the same and is refused later,
    // when headers are made from the entries.
    forged.validOem = false;
    Write("Forged_2.xml", forged);
    auto core = Scan();
    // Three hardware codes give three headers, each filtered for its code; the forged file none.
    ASSERT_EQ(core->GetVocabularyCount(), 3);
    // The hardware filter has to be set on these headers because the file behind them also holds
    // the other two codes.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(core->GetVocabulary(i)->fileName, "Multi_1.xml");
        EXPECT_TRUE(core->GetVocabulary(i)->hardwareFilter);
    }
    std::vector<uint32_t> codes;
    for (int i = 0; i < 3; ++i) codes.push_back(core->GetVocabulary(i)->hardware);
    // Sorted because the order of the three headers is not part of the check.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<uint32_t>{1, 2, 3}));
    // The forged file is in the index but gives no header.
    EXPECT_NE(ReadFile(IndexFile()).find("Forged_2.xml"), std::string::npos);
}

TEST_F(IndexTest, AnotherFoldersIndexIsNeverOverwritten) {
    // A well-formed index of the current version whose path alone is wrong, so the path must be
    // what keeps the scan from using or replacing it.
    const std::string other = "<XmlIndex ver=\"3\" path=\"/somewhere/else\"/>";
    coretest::WriteText(IndexFile(), other);
    Write("A_1.xml", Version(1201, 3, 0, 0));
    auto core = Scan();
    EXPECT_EQ(core->GetVocabularyCount(), 1);
    EXPECT_EQ(ReadFile(IndexFile()), other);
    const fs::path own = fs::path(brand.brand().m_strDataFolder) / "Module_1_Xml1.idx";
    ASSERT_TRUE(fs::exists(own));
    // The next run finds its own index by its path.
    core = Scan();
    EXPECT_TRUE(progress.empty());
    // A second numbered file would mean that the scan had failed to recognise Module_1_Xml1.idx as
    // its own.
    EXPECT_FALSE(fs::exists(fs::path(brand.brand().m_strDataFolder) / "Module_1_Xml2.idx"));
}

// The choice over the installed files, driven by scripted answers.
struct ChoiceCase {
    const char* what;
    int code, major, minor, patch, state, number;  // the device's firmware
    std::vector<coretest::Dictionary> files;
    // Button codes handed out in the order of the prompts.
    std::vector<int> answers;
    // A negative value is the error code expected from the choice, and the chosen text is then
    // ignored.
    int result;  // >= 0: chosen, its version text below
    const char* chosen;
    // Captions of the expected prompts in order. An empty list means that the choice must be made
    // without asking.
    std::vector<std::string> captions;
};

// Test names carry the case's name, not the bytes of the case.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.what; }

class ChoiceTest : public IndexTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceTest, Chooses) {
    const ChoiceCase& c = GetParam();
    int n = 0;
    // The files become F0_x.xml, F1_x.xml and so on; the underscore is needed, as a name without
    // one is not indexed.
    for (const auto& file : c.files) Write(strprintf("F%d_x.xml", n++), file);
    for (int answer : c.answers) prompts->answer(answer);
    CDeviceIdentity device;
    CIdentity firmware, hardware;
    // Set must come before the two prerelease fields, because it clears them.
    firmware.Set(c.code, c.major, c.minor, c.patch, kRoleFirmware);
    firmware.version.prereleaseState = static_cast<uint16_t>(c.state);
    firmware.version.prereleaseNumber = c.number;
    hardware.Set(120, 2, 1, 0, kRoleHardware);
    device.SetFirmwareAndHardware(firmware, hardware);
    CMain core(target->handle(), &brand.packages);
    // No scan is started first, so the choice itself has to bring in the folder's dictionaries.
    const int result = core.ChooseVocabulary(&device, nullptr);
    std::vector<std::string> captions;
    for (const auto& r : prompts->records()) captions.push_back(r.request.caption);
    // Compared before the result, so that a wrong or extra question shows up even where the result
    // would be right.
    EXPECT_EQ(captions, c.captions);
    if (c.result < 0) {
        EXPECT_EQ(result, c.result);
    } else {
        ASSERT_GE(result, 0) << core.GetLastErrorText();
        EXPECT_EQ(core.GetVocabulary(result)->descr, c.chosen);
        // A chosen dictionary comes back loaded and counted as in use once; a header from the scan
        // alone would not be enough.
        EXPECT_EQ(core.GetVocabulary(result)->useCount, 1);
        EXPECT_TRUE(core.GetVocabulary(result)->IsLoaded());
    }
}

namespace {
const char* kNotUpdated = "Configuration file not updated";
const char* kNotFound = "Configuration file not found";
// A fallback for unknown devices: hardware "0", software 0 and no identity. It can be offered to a
// device with hardware 120 and firmware 1300, which matches none of its codes.
coretest::Dictionary Generic() {
    coretest::Dictionary d = Version(0, 0, 0, 0);
    d.hw = "0";
    d.withIdentity = false;
    d.descr = "Generic drive";
    return d;
}
}  // namespace

// An exact version is taken without asking. For 5.2.0-beta3 the release 5.2.0 counts as older and
// is offered; without it the highest version below is, so 5.1.0 wins over 5.0.1. A newer file such
// as 6.0.0 is not offered, and the user just gets a notice. ExactPrerelease has two files with the
// same description, so its empty caption list is what shows that the beta was taken. Code 1300 has
// no file of its own, so the 1201 file is passed over and the generic one is offered.
INSTANTIATE_TEST_SUITE_P(
    Table, ChoiceTest,
    ::testing::Values(
        ChoiceCase{
            "Exact", 1201, 5, 2, 0, 0, 0, {Version(1201, 5, 1, 0), Version(1201, 5, 2, 0)}, {}, 0, "Drive 5.2.0", {}},
        ChoiceCase{"ReleaseOfPrereleaseTaken",
                   1201,
                   5,
                   2,
                   0,
                   2,
                   3,
                   {Version(1201, 5, 2, 0), Version(1201, 5, 1, 0)},
                   {platform::IDYES},
                   0,
                   "Drive 5.2.0",
                   {kNotUpdated}},
        ChoiceCase{"ReleaseOfPrereleaseRefused",
                   1201,
                   5,
                   2,
                   0,
                   2,
                   3,
                   {Version(1201, 5, 2, 0)},
                   {platform::IDNO},
                   -305,
                   "",
                   {kNotUpdated}},
        ChoiceCase{"HighestBelow",
                   1201,
                   5,
                   2,
                   0,
                   2,
                   3,
                   {Version(1201, 5, 0, 1), Version(1201, 5, 1, 0)},
                   {platform::IDYES},
                   0,
                   "Drive 5.1.0",
                   {kNotUpdated}},
        ChoiceCase{"ExactPrerelease",
                   1201,
                   5,
                   2,
                   0,
                   2,
                   3,
                   {Version(1201, 5, 2, 0), Version(1201, 5, 2, 0, 2, 3)},
                   {},
                   0,
                   "Drive 5.2.0",
                   {}},
        ChoiceCase{"OnlyNewer", 1201, 5, 2, 0, 2, 3, {Version(1201, 6, 0, 0)}, {platform::IDOK}, -305, "", {kNotFound}},
        ChoiceCase{"GenericTaken",
                   1300,
                   1,
                   0,
                   0,
                   0,
                   0,
                   {Version(1201, 6, 0, 0), Generic()},
                   {platform::IDYES},
                   0,
                   "Generic drive",
                   {kNotFound}},
        ChoiceCase{"GenericRefused", 1300, 1, 0, 0, 0, 0, {Generic()}, {platform::IDNO}, -305, "", {kNotFound}}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

TEST_F(IndexTest, QuestionTexts) {
    // Both a release of the same firmware and the generic file are there. The release is offered,
    // and after a No the generic file is not offered as a second chance.
    Write("F1_x.xml", Version(1201, 5, 2, 0));
    Write("F2_x.xml", Generic());
    CDeviceIdentity device;
    CIdentity firmware, hardware;
    firmware.Set(1201, 5, 2, 0, kRoleFirmware);
    // State 2 is written as "beta", so with number 3 the version reads 5.2.0-beta3.
    firmware.version.prereleaseState = 2;
    firmware.version.prereleaseNumber = 3;
    hardware.Set(120, 2, 1, 0, kRoleHardware);
    device.SetFirmwareAndHardware(firmware, hardware);
    prompts->answer(platform::IDNO);
    CMain core(target->handle(), &brand.packages);
    EXPECT_EQ(core.ChooseVocabulary(&device, nullptr), -305);
    ASSERT_EQ(prompts->count(), 1u);
    auto request = prompts->records()[0].request;
    EXPECT_EQ(
        request.text,
        "The configuration file required to communicate with this device is not updated.\r\n\r\n"
        "Please install the last version of 'Solvane DE Rodar'\r\nor contact Veltrane in order to receive the "
        "correct file '1201 v. 5.2.0-beta3'.\r\n\r\nOnly for expert user:\r\nthere is an older configuration file "
        "in the PC but using this file may cause unpredictable problems.\r\nUse '1201 v. 5.2.0' instead of "
        "'1201 v. 5.2.0-beta3' ?");
    // Compares the button set and the default button and leaves the icon bits out. The second
    // button is No, so pressing Enter does not accept the older file.
    EXPECT_EQ(request.flags & (platform::MB_TYPEMASK | platform::MB_DEFMASK),
              platform::MB_YESNOCANCEL | platform::MB_DEFBUTTON2);

    // Drops the first record so that the count starts again and the next request is found at index
    // 0.
    prompts->clear();
    prompts->answer(platform::IDNO);
    // Set also clears the beta state from above, which is why the text below names plain 1300 v.
    // 1.0.0.
    firmware.Set(1300, 1, 0, 0, kRoleFirmware);
    device.SetFirmwareAndHardware(firmware, hardware);
    // The same CMain is asked again, so a refused choice must leave it fit for another one.
    EXPECT_EQ(core.ChooseVocabulary(&device, nullptr), -305);
    ASSERT_EQ(prompts->count(), 1u);
    request = prompts->records()[0].request;
    EXPECT_EQ(request.text,
              "The configuration file required to communicate with this device was not found.\r\n\r\n"
              "Please install the last version of 'Solvane DE Rodar'\r\nor contact Veltrane in order to receive the "
              "correct file '1300 v. 1.0.0'.\r\n\r\nOnly for expert user: would you like to use 'Generic drive' file?");
    // Here the flags are compared whole: no default button is given, so the first one, Yes, is the
    // default.
    EXPECT_EQ(request.flags, platform::MB_YESNO | platform::MB_ICONERROR);
}

TEST_F(IndexTest, DictionaryWithoutItemsIsDropped) {
    auto empty = Version(1201, 3, 0, 0);
    // Code and version still match the device exactly, so the file is chosen by its header, and
    // the missing cells come to light when it is loaded.
    empty.cells.clear();
    Write("Empty_1.xml", empty);
    CDeviceIdentity device;
    CIdentity firmware, hardware;
    firmware.Set(1201, 3, 0, 0, kRoleFirmware);
    hardware.Set(120, 2, 1, 0, kRoleHardware);
    device.SetFirmwareAndHardware(firmware, hardware);
    CMain core(target->handle(), &brand.packages);
    EXPECT_EQ(core.ChooseVocabulary(&device, nullptr), -14);
    // The header is removed from the list as well, so the empty file can't be chosen again from
    // it.
    EXPECT_EQ(core.GetVocabularyCount(), 0);
}

TEST_F(CoreTest, VocabularyInfoOfTheDefaultNode) {
    Connect();
    _VOCABULARYINFO info;
    ASSERT_EQ(core->GetVocabularyInfo(&info), 0);
    EXPECT_EQ(info.hardware, 120u);
    EXPECT_EQ(info.software, 1201u);
    EXPECT_EQ(info.softwareVersion, 3u);
    // The version of the file, counted apart from the firmware version 3 above.
    EXPECT_EQ(info.fileVersion, 1u);
    EXPECT_EQ(info.filePath, (brand.folder() / "Drive_1201.xml").string());
    EXPECT_EQ(info.description, "Test drive");
    // The offline channel has no node yet.
    core->SelectNode(1, channel);
    // Node 1 is known on the connected channel, so the id alone does not find a node: the channel
    // is part of the lookup.
    ASSERT_EQ(core->SelectNode(1, offlineChannel), -304);
}

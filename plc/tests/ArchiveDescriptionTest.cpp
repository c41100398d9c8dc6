// The archive description of a device family and its objects: what the description declares, the
// options' flags, the controls' states they give, summaries, sizes, the version text, and the objects
// the writer gets, read back by the strict reader; the IEC program's load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Folders.h"
#include "plc/Archivio.h"
#include "xml/XmlDocument.h"

namespace {

// The text must be well-formed: a parse failure is only recorded, and the root element is
// dereferenced either way. The document is destroyed on return, so callers work with what
// LoadDescription took from it.
CArchivio Load(const std::string& text) {
    CXmlDocument document;
    EXPECT_EQ(document.LoadXml(text), S_OK) << text;
    CArchivio archivio;
    archivio.LoadDescription(*document.DocumentElement());
    return archivio;
}

// Flags appear in several spellings: objects carry "yes", "TRUE", "0" and "1", options also "2"
// and "true". "compile" is nested inside "editor", one option has an unknown name, and File gives
// a count but no size, so its size limit has to come from a default.
const char* const kFull = R"(<Archive defaultname="VS120Archive.arc" verifymode="1" index="3">
  <Objects maxsize="1000000">
    <Information locked="yes" selected="TRUE"/>
    <Boot selected="0">
      <Opt name="compatible"/><Opt name="same" selected="2"/><Opt name="best" selected="1" locked="1"/>
      <Opt name="binary" selected="1"/><Opt name="xml" selected="true"/><Opt name="unknown" selected="1"/>
    </Boot>
    <Firmware selected="1"><Opt name="binary" selected="1"/><Opt name="xml" locked="1" selected="1"/></Firmware>
    <Iec><Opt name="editor" selected="1"><Opt name="compile" selected="1"/></Opt><Opt name="file"/></Iec>
    <Parameters><Opt name="target" selected="1"/><Opt name="file"/></Parameters>
    <File maxfiles="5"/>
  </Objects>
</Archive>)";

}  // namespace

TEST(ArchiveDescription, ReadsLayoutObjectsAndOptions) {
    const CArchivio a = Load(kFull);
    EXPECT_EQ(a.defaultName, "VS120Archive.arc");
    EXPECT_EQ(a.defaultExtension, "arc");
    // This mode is what switches on the CRC in the layout checked below.
    EXPECT_EQ(a.verifyMode, 1);
    // kFull has no endianness attribute, which means little-endian; "0" gives big-endian in the
    // plain description further down.
    EXPECT_FALSE(a.bigEndian);
    // index="3" gives both the index table and the item headers; index="0" gives neither.
    EXPECT_TRUE(a.indexTable);
    EXPECT_TRUE(a.itemHeaders);
    EXPECT_EQ(a.maxSize, 1000000u);
    ASSERT_TRUE(a.general && a.boot && a.firmware && a.iec && a.parameters && a.userFiles);
    // Object flags are read more loosely than option flags: "yes" and "TRUE" both count here,
    // while "true" on the boot's xml option does not.
    EXPECT_TRUE(a.general->locked && a.general->selected);
    EXPECT_FALSE(a.boot->selected);
    // Option flags count only when exactly 1.
    EXPECT_TRUE(a.boot->compatible.present && !a.boot->compatible.selected);
    EXPECT_FALSE(a.boot->same.selected);
    EXPECT_TRUE(a.boot->best.selected && a.boot->best.locked);
    EXPECT_FALSE(a.boot->xml.selected);
    // The nested "compile" ends up beside "editor" in the IEC object, with its own flags.
    EXPECT_TRUE(a.iec->editor.selected && a.iec->compile.present && a.iec->compile.selected);
    // kFull does declare a "target", but under Parameters, so it must not show up in the IEC
    // object.
    EXPECT_FALSE(a.iec->target.present || a.iec->dbi.present || a.iec->source.present);
    EXPECT_EQ(a.userFiles->maxFiles, 5u);
    // The default for a missing size limit: 16 * 1024 * 1024 bytes.
    EXPECT_EQ(a.userFiles->maxFileSize, 16777216u);
    // The hardware code is the caller's; the other layout fields follow from the description,
    // littleEndian being the opposite of bigEndian.
    const archive::Layout layout = a.Layout(120);
    EXPECT_TRUE(layout.crc && layout.littleEndian && layout.indexTable && layout.itemHeaders);
    EXPECT_EQ(layout.hardwareCode, 120);

    // Defaults, a big-endian layout and a description without objects.
    const CArchivio plain = Load(R"(<Archive endianness="0" index="0" defaultname="x"/>)");
    EXPECT_TRUE(plain.bigEndian);
    EXPECT_FALSE(plain.indexTable || plain.itemHeaders);
    EXPECT_EQ(plain.defaultExtension, "bin");
    EXPECT_EQ(plain.maxSize, CArchivio::kDefaultMaxSize);
    EXPECT_FALSE(plain.general || plain.boot || plain.firmware || plain.iec || plain.parameters || plain.userFiles);
    // The extension is what follows the last dot, so "a.b.zip" gives "zip". A leading dot does not
    // start one, so ".hidden" falls back to "bin". An extension in the name wins over defaultext,
    // which is used when the name has none.
    const struct {
        const char* attributes;
        const char* extension;
    } names[] = {{R"(defaultname=".hidden")", "bin"},
                 {R"(defaultname="a.b.zip")", "zip"},
                 {R"(defaultname="name" defaultext="dat")", "dat"},
                 {R"(defaultname="n.arc" defaultext="dat")", "arc"}};
    for (const auto& n : names)
        EXPECT_EQ(Load(std::string("<Archive ") + n.attributes + "/>").defaultExtension, n.extension) << n.attributes;

    // A new description replaces every object of the old one.
    CArchivio reloaded = Load(kFull);
    CXmlDocument other;
    ASSERT_EQ(other.LoadXml(R"(<Archive><Objects><Firmware/></Objects></Archive>)"), S_OK);
    // A mark on the old firmware object: if the reload kept that object and only updated its
    // options, the image would still be there.
    reloaded.firmware->payload.image = "abcd";
    reloaded.LoadDescription(*other.DocumentElement());
    EXPECT_FALSE(reloaded.general || reloaded.boot);
    ASSERT_TRUE(reloaded.firmware);
    EXPECT_TRUE(reloaded.firmware->payload.image.empty());
}

TEST(ArchiveDescription, LockedOptionsFixTheChoices) {
    const CArchivio a = Load(kFull);
    // "best" selected and locked: it stays, the other two are disabled.
    const auto radios = RadioChoices({&a.boot->best, &a.boot->same, &a.boot->compatible});
    // The results stand in the order of the pointers passed in, so index 0 is "best".
    EXPECT_TRUE(radios[0].shown && radios[0].checked && radios[0].enabled);
    EXPECT_FALSE(radios[1].enabled || radios[2].enabled);
    // A locked unselected choice is itself disabled; the others stay free.
    CArchiOption free{true, false, true}, lockedOff{true, true, false}, absent{};
    // The initializers above run present, locked, selected. The lock on the second option is not
    // selected, so it disables that option alone, unlike the locked and selected "best" before.
    const auto mixed = RadioChoices({&free, &lockedOff, &absent});
    EXPECT_TRUE(mixed[0].enabled);
    EXPECT_FALSE(mixed[1].enabled);
    EXPECT_FALSE(mixed[2].shown);
    // Locked and selected: the box stays ticked and the user cannot clear it.
    EXPECT_FALSE(CheckChoice(a.firmware->xml).enabled);
    EXPECT_TRUE(CheckChoice(a.firmware->xml).checked);
    EXPECT_TRUE(CheckChoice(a.firmware->binary).enabled);
    // This option was written selected="true", which does not count, so the box is shown unticked.
    EXPECT_FALSE(CheckChoice(a.boot->xml).checked);
    EXPECT_FALSE(CheckChoice(a.iec->dbi).shown);
}

TEST(ArchiveDescription, VersionTextsAreReadFromTheRight) {
    // Numbers fill the four fields from the right and unused fields stay 0xFFFF: "1.2.3" becomes
    // {0xFFFF, 1, 2, 3}, and a fifth number is dropped. One space before the letter is accepted,
    // two end the text. The pre-release number must follow the letter directly, so "beta3" keeps
    // just 'b'. 99999 is clamped to 65534, because 65535 is the mark for an unused field.
    const struct {
        const char* text;
        const char* shown;
        uint16_t version[4];
        uint8_t letter, number;
    } cases[] = {
        {"1.2.3 b4", "1.2.3b4", {0xFFFF, 1, 2, 3}, 'b', 4},
        {"7", "7", {0xFFFF, 0xFFFF, 0xFFFF, 7}, 0xFF, 0xFF},
        {"1.2.3.4.5", "1.2.3.4", {1, 2, 3, 4}, 0xFF, 0xFF},
        {"2.0rc", "2.0r", {0xFFFF, 0xFFFF, 2, 0}, 'r', 0xFF},
        {"", "", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFF, 0xFF},
        {"b3", "b3", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 'b', 3},
        {"beta3", "b", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 'b', 0xFF},
        {"3  a1", "3", {0xFFFF, 0xFFFF, 0xFFFF, 3}, 0xFF, 0xFF},
        {"99999.1", "65534.1", {0xFFFF, 0xFFFF, 65534, 1}, 0xFF, 0xFF},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, so fields the parser leaves alone show their defaults and
        // not the previous case's values.
        archive::GeneralInfo info;
        EXPECT_EQ(archive::ParseVersionText(c.text, info), c.shown) << c.text;
        EXPECT_EQ(info.versionText, c.shown);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(info.version[i], c.version[i]) << c.text << " " << i;
        EXPECT_EQ(info.preReleaseLetter, c.letter) << c.text;
        EXPECT_EQ(info.preReleaseNumber, c.number) << c.text;
    }
}

TEST(ArchiveDescription, SummariesSizesAndTheWrittenArchive) {
    CArchivio a = Load(kFull);
    EXPECT_EQ(a.general->Summary(), "");
    EXPECT_EQ(a.general->Size(), 0u) << "not configured yet";
    // The arguments run from year down to second, then hundredths.
    a.general->Reset(2026, 12, 17, 21, 30, 5, 25);
    a.general->info.name = "Machine";
    archive::ParseVersionText("1.2.3 b4", a.general->info);
    std::string error;
    ASSERT_TRUE(a.general->Configure(error)) << error;
    EXPECT_EQ(a.general->Summary(), "Machine, 1.2.3b4");
    // The fixed part takes 48 bytes and the texts follow, each padded to a multiple of 4.
    EXPECT_GT(a.general->Size(), 48u);
    EXPECT_EQ(a.general->Size() % 4, 0u);
    // One byte over the limit. The failed Configure also takes back the earlier success, so the
    // size returns to 0 until a later call succeeds.
    a.general->info.description.assign(archive::kMaxDescription + 1, 'd');
    EXPECT_FALSE(a.general->Configure(error));
    EXPECT_EQ(a.general->Size(), 0u);
    a.general->info.description = "A description";
    ASSERT_TRUE(a.general->Configure(error));
    EXPECT_EQ(a.general->Summary(), "Machine, 1.2.3b4, A description");

    // Five image bytes and six XML bytes are each padded to 8, which gives the size of 16 below.
    a.boot->payload = {"/b/Boot_1.xml", std::string(5, 'i'), "<xml/>", 1101, 1, 2};
    EXPECT_EQ(a.boot->Summary(), "Boot 1101 v.1 beta 2[xml][bin]");
    EXPECT_EQ(a.boot->Size(), 16u);
    // Keeps the image and drops the XML; from here on the boot counts 8 bytes, as the total
    // further down expects.
    a.boot->payload.Keep(true, false);
    EXPECT_EQ(a.boot->Summary(), "Boot 1101 v.1 beta 2[bin]");
    a.firmware->payload = {"/f/Fw_3.xml", std::string(8, 'f'), "", 1201, 3, 0};
    EXPECT_EQ(a.firmware->Summary(), "Fw 1201 v.3[bin]");
    EXPECT_EQ(a.iec->Summary(), "");
    a.iec->binaryPath = "/p/prog.bin";
    a.iec->binary = std::string(9, 'p');
    EXPECT_EQ(a.iec->Summary(), "IEC:/p/prog.bin");
    EXPECT_EQ(a.iec->Size(), 12u);
    // Refused for its root element, which is not DEVICE; the next text is refused because it is
    // not complete XML.
    EXPECT_FALSE(a.parameters->TakeFile("/x.xml", "<FILE/>"));
    EXPECT_FALSE(a.parameters->TakeFile("/x.xml", "<DEVICE"));
    const std::string params = R"(<DEVICE Type="1201" SwRev="3" build="2"><P/></DEVICE>)";
    ASSERT_TRUE(a.parameters->TakeFile("/p/Params.xml", params));
    EXPECT_EQ(a.parameters->Summary(), "/p/Params.xml (1201 v.3) beta 2");

    // The flags follow the order general, boot, firmware, IEC, parameters. `some` ticks firmware
    // and parameters, hence 8 bytes plus the padded parameters in the second sum.
    const bool all[5] = {true, true, true, true, true};
    const bool some[5] = {false, false, true, false, true};
    EXPECT_EQ(a.Size(all), a.general->Size() + 8 + 8 + 12 + archive::PaddedSize(params.size()));
    EXPECT_EQ(a.Size(some), 8 + archive::PaddedSize(params.size()));

    // The writer's objects, and what the strict reader finds in the file.
    const archive::Objects objects = a.Create(120, all);
    EXPECT_TRUE(objects.generalTicked && objects.bootTicked && objects.firmwareTicked && objects.iecTicked &&
                objects.parametersTicked);
    EXPECT_EQ(objects.firmwareCode, 1201);
    EXPECT_EQ(objects.bootPreReleaseNumber, 2);
    EXPECT_EQ(objects.maxSize, 1000000u);
    std::string general;
    // `true` asks for little-endian and has to agree with the layout passed to BuildArchive, since
    // the block holds multi-byte numbers of its own.
    ASSERT_TRUE(archive::BuildGeneralInfo(objects.general, true, general, error)) << error;
    const std::vector<archive::Item> items = archive::CArchiveWriter::Items(objects, general);
    const std::string file = archive::BuildArchive(objects.layout, items);
    archive::Contents contents;
    ASSERT_TRUE(archive::ReadArchive(file, contents, error)) << error;
    ASSERT_EQ(contents.items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(contents.items[i].type, items[i].type);
        EXPECT_EQ(contents.items[i].kind, items[i].kind);
    }
    EXPECT_EQ(contents.layout.hardwareCode, 120);
    EXPECT_TRUE(contents.layout.crc);
    const archive::Objects none = a.Create(120, some);
    EXPECT_FALSE(none.generalTicked || none.bootTicked || none.iecTicked);
}

TEST(ArchiveDescription, TheIecProgramComesFromThePageOrAChosenBinary) {
    platform::TemporaryRoot root;
    const std::filesystem::path program = root.path() / "main.st";
    // The explicit length makes the three bytes independent of string termination. The temporary
    // stream is closed at the end of the statement, so the file is complete before Load reads it.
    std::ofstream(root.path() / "main.bin", std::ios::binary) << std::string("\x01\x02\x03", 3);
    std::ofstream(root.path() / "other.bin", std::ios::binary) << "xyz";
    // With the editor option the binary is looked for beside the program under the same stem:
    // main.st leads to main.bin. A binary that does not exist fails without a message, in the
    // editor case as in the file case.
    const struct {
        bool editor, compile;
        std::string file;  // the page's program file; for the file option the chosen binary
        bool open, built;
        bool loaded;
        const char* message;
        const char* binary;
    } cases[] = {
        {true, false, "", true, true, false, "Empty IEC program, please save a program from the editor", ""},
        {true, true, program.string(), false, true, false, "Please open the program in the Program tab", ""},
        {true, true, program.string(), true, false, false, "Error compiling IEC program", ""},
        {true, true, program.string(), true, true, true, "", "\x01\x02\x03"},
        {true, false, (root.path() / "absent.st").string(), true, true, false, "", ""},
        {false, false, (root.path() / "other.bin").string(), true, true, true, "", "xyz"},
        {false, false, (root.path() / "absent.bin").string(), true, true, false, "", ""},
    };
    for (const auto& c : cases) {
        CArchiIEC iec;
        // The three options are present throughout, so the cases differ in what is selected.
        iec.editor.present = iec.file.present = iec.compile.present = true;
        iec.editor.selected = c.editor, iec.file.selected = !c.editor, iec.compile.selected = c.compile;
        // The file option takes its path from the object; the page then reports an empty program
        // name.
        if (!c.editor) iec.binaryPath = c.file;
        int builds = 0;
        ArchiveProgramPage page;
        page.programFile = [&] { return c.editor ? c.file : std::string(); };
        page.programOpen = [&] { return c.open; };
        page.compile = [&] {
            ++builds;
            return c.built;
        };
        ArchiveMessage message;
        EXPECT_EQ(iec.Load(page, message), c.loaded) << c.file;
        EXPECT_EQ(message.text, c.message) << c.file;
        EXPECT_EQ(iec.binary, c.binary) << c.file;
        // In the last case a path is set but nothing could be read, and the summary must still be
        // empty.
        EXPECT_EQ(iec.Summary().empty(), !c.loaded) << c.file;
        // The compiler runs once at most, and not for a program that is not open: the second case
        // would build, yet its count stays 0.
        EXPECT_EQ(builds, c.editor && c.compile && c.open && !c.file.empty() ? 1 : 0) << c.file;
    }
}

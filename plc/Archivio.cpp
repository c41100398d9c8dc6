/*
 * Turns a device's XML archive description into a set of archive objects, fills them from the
 * drive, the boot index and files on disk, and hands the result over as plain values.
 * LoadDescription comes first, since it creates the objects the description names and sets their
 * options. Those options then steer where the Select and Load methods take their payloads from,
 * and the Summary and Size methods report what is held. Create copies the ticked objects into
 * archive::Objects and loads nothing itself, so the payloads must be in place by then.
 */
#include "plc/Archivio.h"

#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "model/EmbeddedFirmware.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

using platform::strprintf;

namespace {

// The largest version number stored; 0xFFFF means "absent".
constexpr unsigned long kMaxVersionNumber = 0xFFFE;
// Equals the length of GeneralInfo::version. ParseVersionText subtracts the count of numbers found
// from it to get an array index, so the two must change together.
constexpr int kMaxVersionNumbers = 4;

// Plain range test: independent of the locale and, unlike std::isdigit, valid for negative char
// values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YES", "TRUE" or "1" (without case).
bool DescriptionBool(const CXmlNode& element, const char* name) {
    std::string value = element.GetAttribute(name);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return value == "YES" || value == "TRUE" || value == "1";
}

// The element's existence is what makes an object present; its attributes only decide locked and
// selected.
void ReadObject(const CXmlNode& element, CArchiObject& object) {
    object.present = true;
    object.locked = DescriptionBool(element, "locked");
    object.selected = DescriptionBool(element, "selected");
}

// Ties an option's name in the description to the field it fills. The pointer is not owned and
// refers into the object being loaded, which must outlive the ReadOptions call.
struct NamedOption {
    const char* name;
    CArchiOption* option;
};

// The "Opt" children (and theirs: the IEC "compile" is a child of "editor"); a flag counts only when
// it is exactly 1.
void ReadOptions(const CXmlNode& element, const std::vector<NamedOption>& options) {
    // Names are matched at any depth with the same table, so nesting carries no meaning here. An
    // "Opt" with an unknown name is still descended into, other elements are not, and of two
    // options with the same name the later one wins.
    for (const auto& child : element.Children()) {
        if (!child->IsElement() || child->GetName() != "Opt") continue;
        const std::string name = child->GetAttribute("name");
        for (const NamedOption& known : options) {
            if (name != known.name) continue;
            known.option->present = true;
            known.option->selected = child->GetAttribute("selected") == "1";
            known.option->locked = child->GetAttribute("locked") == "1";
        }
        ReadOptions(*child, options);
    }
}

// The fallback serves only a missing attribute. A written "0" stays 0, which for the archive's
// maxsize means no limit.
uint32_t Attribute(const CXmlNode& element, const char* name, uint32_t fallback) {
    return element.FindAttribute(name) ? static_cast<uint32_t>(element.GetAttributeLong(name, 0)) : fallback;
}

// Binary mode keeps the bytes as they are on disk, which matters for compiled programs as much as
// for XML that is stored unchanged. If the file can't be opened, text keeps its former content; an
// empty file counts as read.
bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return true;
}

// The image of a firmware file's FIRMWARE element; empty when it carries none.
std::string ImageOf(const std::string& xml) {
    std::vector<uint8_t> image;
    // A failed extraction is not reported as an error: callers get an empty image and still count
    // the file as loaded.
    if (model::ExtractEmbeddedFirmware(xml, image) != 0) return {};
    return std::string(image.begin(), image.end());
}

// Fills in the message and returns false, so a caller can refuse in one statement. Paths that
// return a bare false leave the message untouched, which is how a cancelled choice differs from a
// reported failure.
bool Fail(ArchiveMessage& message, const char* text, const char* caption, unsigned icon) {
    message = ArchiveMessage{text, caption, icon};
    return false;
}

}  // namespace

namespace archive {

// Splits a typed version into up to four numbers, an optional letter and an optional number after
// it, then rewrites it in normal form. "1.2.3 b4" gives the version {0xFFFF, 1, 2, 3}, the letter
// 'b', the number 4 and the text "1.2.3b4". Text that starts with no digit gives no version
// numbers. What follows the recognised part is dropped, and both the returned text and
// info.versionText hold the rewritten form.
std::string ParseVersionText(const std::string& text, GeneralInfo& info) {
    std::vector<unsigned long> numbers;
    size_t at = 0;
    while (at < text.size() && static_cast<int>(numbers.size()) < kMaxVersionNumbers && IsDigit(text[at])) {
        // The running value is capped at each digit so that a long run of digits can't overflow.
        // The cap lies above kMaxVersionNumber, so the clamp below still turns an oversized number
        // such as 70000 into 65534.
        unsigned long value = 0;
        while (at < text.size() && IsDigit(text[at])) value = std::min(value * 10 + (text[at++] - '0'), 1000000ul);
        numbers.push_back(std::min(value, kMaxVersionNumber));
        if (at < text.size() && text[at] == '.') ++at;
    }
    while (at < text.size() && (IsDigit(text[at]) || text[at] == '.')) ++at;
    // Numbers beyond the fourth were skipped just before, so in "1.2.3.4.5 b" the letter is still
    // found. Only one space is passed over; a second one means no letter.
    if (at < text.size() && text[at] == ' ') ++at;
    info.preReleaseLetter = 0xFF;
    info.preReleaseNumber = 0xFF;
    if (at < text.size() && text[at] != ' ' && !IsDigit(text[at]) && text[at] != '.') {
        info.preReleaseLetter = static_cast<uint8_t>(text[at++]);
        if (at < text.size() && IsDigit(text[at])) {
            unsigned long value = 0;
            while (at < text.size() && IsDigit(text[at])) value = std::min(value * 10 + (text[at++] - '0'), 1000ul);
            // Limited to 0xFE because 0xFF stands for "none".
            info.preReleaseNumber = static_cast<uint8_t>(std::min(value, 0xFEul));
        }
    }
    for (uint16_t& v : info.version) v = 0xFFFF;
    std::string shown;
    // Numbers are aligned to the end of the array: with two of them first is 2, so "1.2" fills
    // elements 2 and 3 and leaves 0 and 1 absent.
    const size_t first = kMaxVersionNumbers - numbers.size();
    for (size_t i = 0; i < numbers.size(); ++i) {
        info.version[first + i] = static_cast<uint16_t>(numbers[i]);
        shown += (i ? "." : "") + std::to_string(numbers[i]);
    }
    if (info.preReleaseLetter != 0xFF) shown += static_cast<char>(info.preReleaseLetter);
    if (info.preReleaseNumber != 0xFF) shown += std::to_string(info.preReleaseNumber);
    info.versionText = shown;
    return shown;
}

}  // namespace archive

// A locked option is still shown with its selected state, but can't be changed.
ChoiceState CheckChoice(const CArchiOption& option) {
    return ChoiceState{option.present, option.present && !option.locked, option.selected};
}

// Works out which buttons of an exclusive group can be used. An option both locked and selected
// fixes the group, so the others are disabled while it stays enabled. An option locked without
// being selected is ruled out on its own, and the rest stay free.
std::vector<ChoiceState> RadioChoices(const std::vector<const CArchiOption*>& options) {
    bool fixed = false;
    // This needs a pass of its own, because a fixing option late in the list must also disable the
    // ones before it.
    for (const CArchiOption* option : options) fixed = fixed || (option->present && option->locked && option->selected);
    std::vector<ChoiceState> states;
    for (const CArchiOption* option : options) {
        ChoiceState state{option->present, option->present, option->selected};
        if (option->locked && !option->selected) state.enabled = false;
        if (fixed && !(option->locked && option->selected)) state.enabled = false;
        states.push_back(state);
    }
    return states;
}

// Starts from a fresh GeneralInfo, so texts, version numbers and GUID from an earlier archive
// don't carry over. The size is 0 until Configure measures the new texts.
void CArchiGeneralInfo::Reset(int year, int month, int day, int hour, int minute, int second, int hundredths) {
    info = archive::GeneralInfo();
    info.year = year, info.month = month, info.day = day;
    info.hour = hour, info.minute = minute, info.second = second, info.hundredths = hundredths;
    payloadSize = 0;
}

// Builds the payload only to check the text lengths and to learn its size. The bytes are dropped,
// so the byte order passed here has no bearing on the archive's layout. When every text is empty
// this succeeds with size 0.
bool CArchiGeneralInfo::Configure(std::string& error) {
    std::string payload;
    if (!archive::BuildGeneralInfo(info, true, payload, error)) {
        payloadSize = 0;
        return false;
    }
    payloadSize = static_cast<uint32_t>(payload.size());
    return true;
}

// Empty parts leave no stray comma: the name "Pump" and the description "Test" without a version
// give "Pump, Test".
std::string CArchiGeneralInfo::Summary() const {
    std::string text;
    for (const std::string* part : {&info.name, &info.versionText, &info.description}) {
        if (part->empty()) continue;
        if (!text.empty()) text += ", ";
        text += *part;
    }
    return text;
}

// Drops the forms that are not wanted. Path, code and version stay, but with both forms gone
// Summary is empty and Size has nothing to count.
void CArchiImage::Keep(bool binary, bool text) {
    if (!binary) image.clear();
    if (!text) xml.clear();
}

// For the role "boot", code 12, version 3 and pre-release number 2 with both forms held, the text
// is "boot 12 v.3 beta 2[xml][bin]".
std::string CArchiImage::Summary(const char* role) const {
    if (image.empty() && xml.empty()) return {};
    std::string text =
        strprintf("%s %lu v.%lu", role, static_cast<unsigned long>(code), static_cast<unsigned long>(version));
    if (preReleaseNumber != 0) text += strprintf(" beta %lu", static_cast<unsigned long>(preReleaseNumber));
    if (!xml.empty()) text += "[xml]";
    if (!image.empty()) text += "[bin]";
    return text;
}

// The two forms are padded separately, as they are separate items: 5 and 6 bytes count as 8 + 8 =
// 16, not as 11 padded to 12. File header, index and trailer are not included.
uint32_t CArchiImage::Size() const { return archive::PaddedSize(image.size()) + archive::PaddedSize(xml.size()); }

// Offers the versions of all compatible boots and remembers the pick in chosenFile, which Select
// uses later. Returns false without a message when the user makes no choice or no chooser is
// given.
bool CArchiBoot::ChooseCompatible(IArchiveDevice& device, const ArchiveDeviceRecord& drive, const CNodeCompInfo& record,
                                  const VersionChoice& choose, ArchiveMessage& message) {
    const uint32_t bootCode = drive.boot.code;
    const std::vector<ArchiveBootFile> found = device.FindCompatibleBoots(drive.hardware.code, bootCode, record);
    if (found.empty()) return Fail(message, "No compatible boot found", "Select boot", platform::MB_ICONINFORMATION);
    std::vector<std::string> versions;
    // Built in the order of found, because the chooser's answer is used as an index into both
    // lists.
    for (const ArchiveBootFile& entry : found) versions.push_back(std::to_string(entry.version));
    const int chosen =
        choose ? choose(strprintf("Boot %lu version:", static_cast<unsigned long>(bootCode)), versions) : -1;
    if (chosen < 0 || chosen >= static_cast<int>(found.size())) return false;
    chosenFile = found[static_cast<size_t>(chosen)];
    chosenVersionText = strprintf("boot %lu version %lu", static_cast<unsigned long>(chosenFile.code),
                                  static_cast<unsigned long>(chosenFile.version));
    if (chosenFile.preReleaseNumber)
        chosenVersionText += strprintf(" beta %lu", static_cast<unsigned long>(chosenFile.preReleaseNumber));
    return true;
}

bool CArchiBoot::Select(IArchiveDevice& device, const ArchiveDeviceRecord& drive, const CNodeCompInfo& record,
                        const VersionChoice& choose, ArchiveMessage& message) {
    // Cleared before anything can fail, so a failed selection never leaves the previous boot's
    // payload behind.
    payload.Clear();
    const uint32_t hardwareCode = drive.hardware.code, bootCode = drive.boot.code;
    ArchiveBootFile file;
    // Best takes precedence over same, and same over compatible, should several be selected. With
    // none of them the path stays empty and the method returns false below without a message.
    if (best.selected) {
        if (!device.FindBestBoot(hardwareCode, bootCode, record, file))
            return Fail(message, "No compatible boot found", "Select boot", platform::MB_ICONINFORMATION);
    } else if (same.selected) {
        switch (device.FindSameBoot(hardwareCode, bootCode, drive.boot.version, record, file)) {
        case ArchiveBootSearch::Found: break;
        case ArchiveBootSearch::NotFound:
            return Fail(message, "Boot not found", "Search boot", platform::MB_ICONINFORMATION);
        case ArchiveBootSearch::NotCompatible:
            return Fail(message, "Boot found but not compatible with the actual firmware", "Search boot",
                        platform::MB_ICONINFORMATION);
        }
    } else if (compatible.selected) {
        // The user is asked only when no earlier pick is remembered; otherwise chosenFile is used
        // again without a question.
        if (chosenFile.path.empty() && !ChooseCompatible(device, drive, record, choose, message)) return false;
        file = chosenFile;
    }
    std::string text;
    if (file.path.empty() || !ReadWhole(file.path, text)) return false;
    payload.path = file.path;
    // The identity comes from the index entry, not from the file's content.
    payload.code = file.code, payload.version = file.version;
    payload.preReleaseNumber = static_cast<int>(file.preReleaseNumber);
    if (xml.selected) payload.xml = text;
    // The image is embedded in the XML file, which is why the text is read even when only the
    // binary form is selected.
    if (binary.selected) payload.image = ImageOf(text);
    return true;
}

// Takes the content from the configuration file the connection loaded and the identity from the
// running product the caller passes. No file, or one that can't be opened, gives false with an
// emptied payload and no message.
bool CArchiFirmware::Load(IArchiveDevice& device, const ArchiveProduct& running) {
    payload.Clear();
    const std::string path = device.ArchiveConfigurationFile();
    std::string text;
    if (path.empty() || !ReadWhole(path, text)) return false;
    payload.path = path;
    payload.code = running.code;
    payload.version = running.version;
    payload.preReleaseNumber = static_cast<int>(running.preReleaseNumber);
    if (xml.selected) payload.xml = text;
    if (binary.selected) payload.image = ImageOf(text);
    return true;
}

// Reads the compiled program, either the one belonging to the editor's program or a file chosen
// earlier through binaryPath. The editor has precedence if both are selected.
bool CArchiIEC::Load(const ArchiveProgramPage& page, ArchiveMessage& message) {
    binary.clear();
    std::string path;
    if (editor.selected) {
        // The page's callbacks may be unset. A missing programFile counts as no program, and a
        // missing programOpen or compile as a failure of that step.
        const std::string program = page.programFile ? page.programFile() : std::string();
        if (program.empty())
            return Fail(message, "Empty IEC program, please save a program from the editor", "Program not found",
                        platform::MB_ICONERROR);
        // Compiling comes before the binary is read, so a failed compile stops here instead of
        // storing an older result. Without this option the .bin file already on disk is taken.
        if (compile.selected) {
            if (!page.programOpen || !page.programOpen())
                return Fail(message, "Please open the program in the Program tab", "Program not loaded",
                            platform::MB_ICONERROR);
            if (!page.compile || !page.compile())
                return Fail(message, "Error compiling IEC program", "Compile error", platform::MB_ICONERROR);
        }
        // The binary is expected beside the program under the same base name, so "pump.xml" leads
        // to "pump.bin".
        path = std::filesystem::path(program).replace_extension(".bin").string();
    } else if (file.selected) {
        path = binaryPath;
    }
    if (path.empty() || !ReadWhole(path, binary)) {
        binary.clear();
        return false;
    }
    // Updated only after a successful read. After a failure it keeps the earlier path, and Summary
    // shows nothing because it tests the binary first.
    binaryPath = path;
    return true;
}

std::string CArchiIEC::Summary() const { return binary.empty() ? std::string() : "IEC:" + binaryPath; }

uint32_t CArchiIEC::Size() const {
    return archive::PaddedSize(binary.size()) + archive::PaddedSize(xmlPayload.size()) +
           archive::PaddedSize(thirdPayload.size());
}

// Accepts a parameters file only if it is well-formed XML with a DEVICE element, and takes the
// type and revision from it. The text is kept as read, not written out again from the parsed
// document. Attributes that are absent become 0.
bool CArchiParam::TakeFile(const std::string& filePath, const std::string& text) {
    CXmlDocument document;
    // Clearing first means a rejected file leaves neither path nor text. It also means filePath
    // must not refer to this object's own path, which would be emptied before it is assigned
    // below.
    path.clear(), xml.clear();
    if (FAILED(document.LoadXml(text))) return false;
    const CXmlNode* root = document.DocumentElement();
    // DEVICE may be the root itself or a child of the root.
    const CXmlNode* device = root && root->GetName() == "DEVICE" ? root : root ? root->FindChild("DEVICE") : nullptr;
    if (!device) return false;
    deviceType = static_cast<uint32_t>(device->GetAttributeLong("Type", 0));
    swRev = static_cast<uint32_t>(device->GetAttributeLong("SwRev", 0));
    build = static_cast<uint32_t>(device->GetAttributeLong("build", 0));
    path = filePath;
    xml = text;
    return true;
}

// Loads the parameters from the drive, exported to a private folder first, or from the file at
// path. The folder name is handed back through privateFolder, so later calls reuse the folder;
// removing it is left to the caller.
bool CArchiParam::Load(IArchiveDevice& device, std::string& privateFolder, ArchiveMessage& message) {
    // A copy is required, since TakeFile clears path before it stores the new one.
    std::string from = path;
    if (target.selected) {
        if (privateFolder.empty()) {
            // A folder of this archive only: a fixed name in a shared folder could be planted.
            std::string pattern = (platform::tempFolder() / "solvane-archive-XXXXXX").string();
            // mkdtemp replaces the X characters in place, hence the writable buffer, and creates a
            // folder open only to the current user. If it fails, privateFolder stays empty and the
            // load ends in the error message below.
            if (char* made = ::mkdtemp(pattern.data())) privateFolder = made;
        }
        from = privateFolder.empty()
                   ? std::string()
                   : (std::filesystem::path(privateFolder) / (std::string(platform::kProductTitle) + "Parameters.xml"))
                         .string();
        // A failed export clears the name, otherwise a file left by an earlier export in the same
        // folder would be loaded as if it were current.
        if (!from.empty() && device.ExportParametersFile(from) != 0) from.clear();
    }
    std::string text;
    if (from.empty() || !ReadWhole(from, text) || !TakeFile(from, text)) {
        // TakeFile clears the text itself, but it isn't reached when the export or the read fails.
        xml.clear();
        return Fail(message, "Error loading parameter file, it is not accessible or not recognized",
                    "Invalid parameter file", platform::MB_ICONERROR);
    }
    return true;
}

// Type 7, revision 2 and build 3 read from "p.xml" give "p.xml (7 v.2) beta 3".
std::string CArchiParam::Summary() const {
    if (xml.empty()) return {};
    std::string text = strprintf("%s (%lu v.%lu)", path.c_str(), static_cast<unsigned long>(deviceType),
                                 static_cast<unsigned long>(swRev));
    if (build != 0) text += strprintf(" beta %lu", static_cast<unsigned long>(build));
    return text;
}

// Starts by resetting the whole object, so options, payloads and choices from an earlier
// description are lost and pointers to the old objects become invalid.
void CArchivio::LoadDescription(const CXmlNode& element) {
    *this = CArchivio();
    defaultName = element.GetAttribute("defaultname");
    const size_t dot = defaultName.rfind('.');
    // A dot in first position doesn't count as an extension: "plant.arc" gives "arc", while ".arc"
    // falls through to the "defaultext" attribute.
    if (dot != std::string::npos && dot >= 1 && defaultName.find('.', 1) != std::string::npos)
        defaultExtension = defaultName.substr(dot + 1);
    else if (element.FindAttribute("defaultext"))
        defaultExtension = element.GetAttribute("defaultext");
    verifyMode = static_cast<int>(element.GetAttributeLong("verifymode", 0));
    // Only an explicit 0 means big-endian; a missing attribute means little-endian.
    bigEndian = element.GetAttributeLong("endianness", 1) == 0;
    // A bit mask: 1 is the index table and 2 the item headers, so 3 asks for both and 0 for
    // neither. A missing attribute means the table alone.
    const long index = element.GetAttributeLong("index", 1);
    indexTable = (index & 1) != 0;
    itemHeaders = (index & 2) != 0;
    const CXmlNode* objects = element.FindChild("Objects");
    if (!objects) return;
    maxSize = Attribute(*objects, "maxsize", kDefaultMaxSize);
    for (const auto& child : objects->Children()) {
        if (!child->IsElement()) continue;
        const std::string& name = child->GetName();
        // The test for an existing object makes the first element of each name count; a repeated
        // one matches no branch and is ignored.
        if (name == "Information" && !general) {
            general = std::make_unique<CArchiGeneralInfo>();
            ReadObject(*child, *general);
        } else if (name == "Boot" && !boot) {
            boot = std::make_unique<CArchiBoot>();
            ReadObject(*child, *boot);
            ReadOptions(*child, {{"compatible", &boot->compatible},
                                 {"same", &boot->same},
                                 {"best", &boot->best},
                                 {"binary", &boot->binary},
                                 {"xml", &boot->xml}});
        } else if (name == "Firmware" && !firmware) {
            firmware = std::make_unique<CArchiFirmware>();
            ReadObject(*child, *firmware);
            ReadOptions(*child, {{"binary", &firmware->binary}, {"xml", &firmware->xml}});
        } else if (name == "Iec" && !iec) {
            iec = std::make_unique<CArchiIEC>();
            ReadObject(*child, *iec);
            ReadOptions(*child, {{"editor", &iec->editor},
                                 {"file", &iec->file},
                                 {"target", &iec->target},
                                 {"dbi", &iec->dbi},
                                 {"source", &iec->source},
                                 {"compile", &iec->compile}});
        } else if (name == "Parameters" && !parameters) {
            parameters = std::make_unique<CArchiParam>();
            ReadObject(*child, *parameters);
            ReadOptions(*child, {{"file", &parameters->file}, {"target", &parameters->target}});
        } else if (name == "File" && !userFiles) {
            userFiles = std::make_unique<CArchiUserFiles>();
            ReadObject(*child, *userFiles);
            userFiles->maxFiles = Attribute(*child, "maxfiles", 100);
            userFiles->maxFileSize = Attribute(*child, "maxfilesize", kDefaultMaxSize);
            userFiles->maxSize = Attribute(*child, "maxsize", kDefaultMaxSize);
        }
    }
}

// Rebuilds the record from the drive's products. The hardware has to be set before the test,
// because the firmware is checked against the record as filled so far and is added only when it
// fits.
void CArchivio::TakeDeviceRecord(const ArchiveDeviceRecord& drive) {
    compatibility = CNodeCompInfo();
    compatibility.SetProduct(drive.hardware);
    if (compatibility.IsCompatibleWith2(drive.firmware)) compatibility.second = drive.firmware;
}

archive::Layout CArchivio::Layout(uint16_t hardwareCode) const {
    archive::Layout layout;
    layout.littleEndian = !bigEndian;
    layout.indexTable = indexTable;
    layout.itemHeaders = itemHeaders;
    // Other verify modes give no trailer.
    layout.crc = verifyMode == 1;
    layout.hardwareCode = hardwareCode;
    return layout;
}

// The flags are in the order general information, boot, firmware, IEC program, parameters, the
// same as in Create. A ticked object that the description doesn't have adds nothing.
uint32_t CArchivio::Size(const bool ticked[5]) const {
    uint32_t size = 0;
    if (ticked[0] && general) size += general->Size();
    if (ticked[1] && boot) size += boot->Size();
    if (ticked[2] && firmware) size += firmware->Size();
    if (ticked[3] && iec) size += iec->Size();
    if (ticked[4] && parameters) size += parameters->Size();
    return size;
}

// Copies the ticked objects, so later changes here don't reach the result. An object ticked but
// never loaded is handed over as ticked with empty payloads, leaving it to the writer's
// validation.
archive::Objects CArchivio::Create(uint16_t hardwareCode, const bool ticked[5]) const {
    archive::Objects objects;
    objects.layout = Layout(hardwareCode);
    objects.maxSize = maxSize;
    if (general && ticked[0]) {
        objects.generalTicked = true;
        objects.general = general->info;
    }
    if (boot && ticked[1]) {
        objects.bootTicked = true;
        objects.bootImage = boot->payload.image;
        objects.bootXml = boot->payload.xml;
        objects.bootPreReleaseNumber = boot->payload.preReleaseNumber;
    }
    if (firmware && ticked[2]) {
        objects.firmwareTicked = true;
        objects.firmwareImage = firmware->payload.image;
        objects.firmwareXml = firmware->payload.xml;
        objects.firmwarePreReleaseNumber = firmware->payload.preReleaseNumber;
        // The target fields have 16 bits, so codes and versions must stay within 65535 to be kept
        // whole. The same holds for the parameters' type and revision.
        objects.firmwareCode = static_cast<uint16_t>(firmware->payload.code);
        objects.firmwareVersion = static_cast<uint16_t>(firmware->payload.version);
    }
    if (iec && ticked[3]) {
        objects.iecTicked = true;
        objects.iecBinary = iec->binary;
        objects.iecXml = iec->xmlPayload;
    }
    if (parameters && ticked[4]) {
        objects.parametersTicked = true;
        objects.parametersXml = parameters->xml;
        objects.parametersDeviceType = static_cast<uint16_t>(parameters->deviceType);
        objects.parametersVersion = static_cast<uint16_t>(parameters->swRev);
        objects.parametersPreReleaseNumber = static_cast<int>(parameters->build);
    }
    return objects;
}

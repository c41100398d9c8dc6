#pragma once
// The archive description of a device family: which objects an archive may hold (general
// information, boot, firmware, IEC program, parameters, user files), with their options, the layout
// of the file and its default name; and the objects' payloads as the "Create archive" dialog fills
// them from the drive and the index (through `IArchiveDevice`) and from the program page. Create hands
// the ticked objects to the writer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/NodeCompInfo.h"
#include "plc/Archive.h"
#include "plc/ArchiveDevice.h"

class CXmlNode;

namespace archive {

// Parses a version text "1.2.3 b4": up to four dotted numbers (the last one is version number 4), an
// optional letter (one blank before it allowed) and its number. Fills the numbers, letter and
// pre-release number of `info` and returns the text shown again ("1.2.3b4").
std::string ParseVersionText(const std::string& text, GeneralInfo& info);

}  // namespace archive

// Why a load failed, as the user is told (empty text: nothing to tell).
struct ArchiveMessage {
    std::string text, caption;
    unsigned icon = 0;  // a platform message box icon
};

// One option of an object: declared by the description, preselected, fixed.
struct CArchiOption {
    bool present = false;
    bool locked = false;
    bool selected = false;
};

// How a control of an option shows.
struct ChoiceState {
    bool shown = false;
    bool enabled = false;
    bool checked = false;
};
// A check box: hidden without the option, disabled when locked.
ChoiceState CheckChoice(const CArchiOption& option);
// A group of radio choices: a locked selected choice disables the others, a locked unselected one
// itself.
std::vector<ChoiceState> RadioChoices(const std::vector<const CArchiOption*>& options);

struct CArchiObject {
    bool present = false;
    bool locked = false;
    bool selected = false;
};

class CArchiGeneralInfo : public CArchiObject {
public:
    archive::GeneralInfo info;
    uint32_t payloadSize = 0;  // 0 until configured
    // Empties the texts and numbers; the date and time become the given UTC time.
    void Reset(int year, int month, int day, int hour, int minute, int second, int hundredths);
    // Computes the payload size; false with the writer's message when a text is too long.
    bool Configure(std::string& error);
    std::string Summary() const;
    uint32_t Size() const { return payloadSize; }
};

// A boot or firmware image as the archive holds it: the file, its XML text and its embedded image.
struct CArchiImage {
    std::string path, image, xml;
    uint32_t code = 0, version = 0;
    int preReleaseNumber = 0;
    void Clear() { *this = CArchiImage(); }
    // Keeps the payloads of the formats chosen only.
    void Keep(bool binary, bool text);
    std::string Summary(const char* role) const;
    uint32_t Size() const;
};

class CArchiBoot : public CArchiObject {
public:
    // Picks one of the versions shown under the title; -1: none picked.
    using VersionChoice = std::function<int(const std::string& title, const std::vector<std::string>& versions)>;
    CArchiOption compatible, same, best, binary, xml;
    CArchiImage payload;
    std::string chosenVersionText = "none";  // "boot %lu version %lu"
    ArchiveBootFile chosenFile;              // the compatible version picked (no path: none yet)
    // Picks one of the compatible boots of the index for the device's hardware and boot.
    bool ChooseCompatible(IArchiveDevice& device, const ArchiveDeviceRecord& drive, const CNodeCompInfo& record,
                          const VersionChoice& choose, ArchiveMessage& message);
    // The boot the chosen option names ("best", "same", or the compatible version picked, asked now
    // when none was) for the device's hardware and boot, read in the formats chosen.
    bool Select(IArchiveDevice& device, const ArchiveDeviceRecord& drive, const CNodeCompInfo& record,
                const VersionChoice& choose, ArchiveMessage& message);
    std::string Summary() const { return payload.Summary("Boot"); }
    uint32_t Size() const { return payload.Size(); }
};

class CArchiFirmware : public CArchiObject {
public:
    CArchiOption binary, xml;
    CArchiImage payload;
    // The configuration file the connection loaded, as the drive's running firmware.
    bool Load(IArchiveDevice& device, const ArchiveProduct& running);
    std::string Summary() const { return payload.Summary("Fw"); }
    uint32_t Size() const { return payload.Size(); }
};

// What the IEC object takes from the program page.
struct ArchiveProgramPage {
    std::function<std::string()> programFile;  // the page's file; empty: none saved
    std::function<bool()> programOpen;         // the program is open in the page
    std::function<bool()> compile;             // the page's build; true when it succeeded
};

class CArchiIEC : public CArchiObject {
public:
    CArchiOption editor, file, target, dbi, source, compile;
    std::string binaryPath, binary, xmlPayload, thirdPayload;
    // The compiled program: the page's (built first with "compile"), or the chosen binary file.
    bool Load(const ArchiveProgramPage& page, ArchiveMessage& message);
    std::string Summary() const;
    uint32_t Size() const;
};

class CArchiParam : public CArchiObject {
public:
    CArchiOption file, target;
    std::string path, xml;
    uint32_t deviceType = 0, swRev = 0, build = 0;
    // Reads a parameters file's text: it must hold a "DEVICE" element, whose "Type", "SwRev" and
    // "build" are kept. False (nothing kept) otherwise.
    bool TakeFile(const std::string& filePath, const std::string& text);
    // The parameters read from the drive into `privateFolder` (made on first use, empty when it
    // cannot be), or the chosen file.
    bool Load(IArchiveDevice& device, std::string& privateFolder, ArchiveMessage& message);
    std::string Summary() const;
    uint32_t Size() const { return archive::PaddedSize(xml.size()); }
};

class CArchiUserFiles : public CArchiObject {
public:
    uint32_t maxFiles = 100, maxFileSize = 16777216, maxSize = 16777216;
};

class CArchivio {
public:
    static constexpr uint32_t kDefaultMaxSize = 16777216;

    // Reads an "Archive" element; every object of an earlier description goes first. Without
    // "Objects" no object exists.
    void LoadDescription(const CXmlNode& archiveElement);
    // The layout the writer takes for a device of this hardware.
    archive::Layout Layout(uint16_t hardwareCode) const;
    // The ticked objects (`ticked` in the order general, boot, firmware, IEC, parameters) with
    // their payloads, for the writer.
    archive::Objects Create(uint16_t hardwareCode, const bool ticked[5]) const;
    // The data size of the ticked objects.
    uint32_t Size(const bool ticked[5]) const;
    // The archive's compatibility record from the drive's: its hardware, and its firmware where that
    // fits the hardware.
    void TakeDeviceRecord(const ArchiveDeviceRecord& drive);
    const CNodeCompInfo& CompatibilityRecord() const { return compatibility; }

    bool bigEndian = false;
    bool indexTable = true;
    bool itemHeaders = false;
    int verifyMode = 0;
    std::string defaultName;
    std::string defaultExtension = "bin";
    uint32_t maxSize = kDefaultMaxSize;
    std::unique_ptr<CArchiGeneralInfo> general;
    std::unique_ptr<CArchiBoot> boot;
    std::unique_ptr<CArchiFirmware> firmware;
    std::unique_ptr<CArchiIEC> iec;
    std::unique_ptr<CArchiParam> parameters;
    std::unique_ptr<CArchiUserFiles> userFiles;
    CNodeCompInfo compatibility;
};

#pragma once
// Device archives: one binary file bundling boot, firmware, the compiled PLC program, a parameters
// file and general information. The layout (byte order, index table, item headers, CRC trailer) comes
// from the device family's archive description; everything here takes plain values and reads no
// device cell.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace archive {

inline constexpr uint16_t kTag = 0x4343;  // "CC", as the firmware containers
inline constexpr uint8_t kFormatVersion = 1;
inline constexpr uint16_t kHeaderSize = 32;
inline constexpr uint16_t kContentCode = 0x0327;
inline constexpr uint8_t kFlagItemHeaders = 0x20;
inline constexpr uint8_t kFlagIndexTable = 0x10;
inline constexpr uint8_t kFlagLittleEndian = 0x01;
inline constexpr uint32_t kLastItem = 0xFFFFFFFFu;
// One-byte length fields hold a padded text of at most this many bytes; the description's two bytes
// at most the second.
inline constexpr int kMaxShortText = 252;
inline constexpr int kMaxDescription = 65532;

// Item types and kinds.
inline constexpr uint16_t kTypeImage = 57;
inline constexpr uint16_t kTypeXml = 88;
inline constexpr uint16_t kTypeIecBinary = 952;
inline constexpr uint16_t kTypeGeneralInfo = 298;
inline constexpr uint16_t kKindBoot = 1;
inline constexpr uint16_t kKindFirmware = 2;
inline constexpr uint16_t kKindIecBinary = 1;
inline constexpr uint16_t kKindIecXml = 10;
inline constexpr uint16_t kKindParameters = 11;
inline constexpr uint16_t kKindGeneralInfo = 0;

struct Layout {
    bool littleEndian = true;
    bool indexTable = true;
    bool itemHeaders = false;
    bool crc = false;  // verify mode 1: a CRC-16 trailer
    uint16_t hardwareCode = 0;
};

struct Item {
    uint16_t type = 0;
    uint16_t kind = 0;
    std::string payload;
};

struct GeneralInfo {
    std::string name, author, company, versionText, description;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
    uint16_t version[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // 0xFFFF: absent
    uint8_t preReleaseLetter = 0xFF;                         // 0xFF: none
    uint8_t preReleaseNumber = 0xFF;
    std::array<uint8_t, 16> guid{};

    bool Empty() const {
        return name.empty() && author.empty() && company.empty() && versionText.empty() && description.empty();
    }
};

// The file for the items in the order given. Payloads are padded with zero bytes to a multiple of 4.
std::string BuildArchive(const Layout& layout, const std::vector<Item>& items);
// The general-information payload; empty when every text is empty. False with the message when a
// text is too long for its length field.
bool BuildGeneralInfo(const GeneralInfo& info, bool littleEndian, std::string& payload, std::string& error);
uint32_t PaddedSize(size_t size);

// What a strict reader found in a file.
struct Contents {
    Layout layout;
    std::vector<Item> items;
    uint32_t dataSize = 0;
    std::string data;  // the items' bytes as they stand, when the file has neither index nor item headers
};

// Checks everything the file says about itself: tag, version, flags, header fields and checksum,
// lengths, index entries, item headers and their chain, padding and CRC. False with the reason.
bool ReadArchive(const std::string& bytes, Contents& contents, std::string& error);
bool ReadArchiveFile(const std::string& path, Contents& contents, std::string& error);
bool ParseGeneralInfo(const std::string& payload, bool littleEndian, GeneralInfo& info, std::string& error);

// What the "Create archive" dialog hands over: the archive description's layout and maximum size, the
// ticked objects and their payloads and identities.
struct Objects {
    Layout layout;
    uint32_t maxSize = 0;  // 0: no limit

    bool generalTicked = false;
    GeneralInfo general;

    bool bootTicked = false;
    std::string bootImage, bootXml;
    int bootPreReleaseNumber = 0;  // not 0: a beta

    bool firmwareTicked = false;
    std::string firmwareImage, firmwareXml;
    int firmwarePreReleaseNumber = 0;
    uint16_t firmwareCode = 0;
    uint16_t firmwareVersion = 0;

    bool iecTicked = false;
    std::string iecBinary, iecXml;

    bool parametersTicked = false;
    std::string parametersXml;
    uint16_t parametersDeviceType = 0;
    uint16_t parametersVersion = 0;
    int parametersPreReleaseNumber = 0;
};

// The attribute "compkeysoffset" of COMPILER\TARGET\COMPILER\FILEFORMAT of a firmware XML file; 0 when
// there is none.
long CompKeysOffset(const std::string& firmwareXml);

class CArchiveWriter {
public:
    CArchiveWriter();
    // Validates the objects (each failure a message box, nothing written), builds the archive and writes
    // it to the path through a temporary file. True when the archive was written.
    bool Write(const Objects& objects, const std::string& path);
    // The GUID of every archive written; a new random one by default.
    void SetGuidSource(std::function<std::array<uint8_t, 16>()> source) { m_guidSource = std::move(source); }
    // The items Write would store, in file order (after the checks that need no answer).
    static std::vector<Item> Items(const Objects& objects, const std::string& generalPayload);

private:
    bool Validate(const Objects& objects, std::string& generalPayload);
    std::function<std::array<uint8_t, 16>()> m_guidSource;
};

std::array<uint8_t, 16> NewGuid();

}  // namespace archive

/*
 * Turns an image file into a VmImage, or refuses it with a message at the first check that fails.
 * ReadFileBytes fetches the raw bytes; ParseVmImage checks size, magic, layout version and CRC
 * before it uses a length from the header. Those lengths must then account for the whole image:
 * fixed header, program table, code and a two-byte CRC at the end.
 */
#include "tools/vmsim/VmImage.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/Crc16.h"
#include "platform/StrPrintf.h"
#include "vmsim/VmInstructionTable.h"

namespace vmsim {
namespace {

constexpr char kMagic[4] = {'S', 'V', 'M', 'I'};
constexpr uint8_t kLayoutVersion = 1;
// The last fixed field is the table length at offset 128, two bytes wide.
constexpr size_t kFixedHeaderBytes = 130;  // up to the program table
// Two bytes of id, four of entry and four of frame size.
constexpr size_t kProgramEntryBytes = 10;
constexpr size_t kProgramNameBytes = 32;

// Reads little-endian numbers byte by byte, so neither host byte order nor alignment matters. It
// checks no bounds: the caller must know that the offset lies inside the vector.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    uint8_t U8(size_t at) const { return m_bytes[at]; }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8); }
    uint32_t U32(size_t at) const {
        // Widened before the shift, as a byte promoted to int would reach the sign bit at shift
        // 24.
        return static_cast<uint32_t>(m_bytes[at]) | static_cast<uint32_t>(m_bytes[at + 1]) << 8 |
               static_cast<uint32_t>(m_bytes[at + 2]) << 16 | static_cast<uint32_t>(m_bytes[at + 3]) << 24;
    }

private:
    const std::vector<uint8_t>& m_bytes;
};

}  // namespace

// The pointer goes into `programs` and holds only until that vector changes.
const VmProgramEntry* VmImage::FindProgram(uint16_t id) const {
    for (const VmProgramEntry& program : programs) {
        if (program.id == id) return &program;
    }
    return nullptr;
}

bool ParseVmImage(const std::vector<uint8_t>& bytes, VmImage& image, std::string& error) {
    image = VmImage();
    if (bytes.size() > static_cast<size_t>(kVmMaxImageBytes)) {
        error = strprintf("image of %zu bytes is larger than %d bytes", bytes.size(), kVmMaxImageBytes);
        return false;
    }
    // The 2 is the CRC, so the smallest image has 132 bytes. Past this check the fixed header
    // fields can be read without further bounds checks.
    if (bytes.size() < kFixedHeaderBytes + 2) {
        error = strprintf("image of %zu bytes is shorter than its header", bytes.size());
        return false;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        error = "not a VM image (magic)";
        return false;
    }
    Reader r(bytes);
    if (r.U8(4) != kLayoutVersion) {
        error = strprintf("image layout version %u, expected %u", r.U8(4), kLayoutVersion);
        return false;
    }
    const uint16_t storedCrc = r.U16(bytes.size() - 2);
    const uint16_t crc = Crc16Modbus(bytes.data(), bytes.size() - 2);
    if (crc != storedCrc) {
        error = strprintf("image CRC 0x%04X, computed 0x%04X", storedCrc, crc);
        return false;
    }
    image.headerSize = r.U16(6);
    image.signature = r.U32(8);
    image.fileTime = r.U32(12);
    image.programVersion = r.U16(16);
    // A name of 32 characters fills its field and has no closing 0.
    for (size_t i = 0; i < kProgramNameBytes && bytes[18 + i] != 0; ++i)
        image.programName += static_cast<char>(bytes[18 + i]);
    image.programNameCrc = r.U16(50);
    image.compilerBuild = r.U16(52);
    image.assemblerBuild = r.U16(54);
    image.globalSign = r.U16(56);
    image.retainSign = r.U16(58);
    image.input = {r.U32(60), r.U32(64), 0};
    image.output = {r.U32(68), r.U32(72), 0};
    image.memory = {r.U32(76), r.U32(80), 0};
    image.global = {r.U32(84), r.U32(88), r.U32(92)};
    image.retain = {r.U32(96), r.U32(100), r.U32(104)};
    image.returnStackSize = r.U32(108);
    image.returnStackMaxDepth = r.U32(112);
    image.returnStackMaxNestedDepth = r.U32(116);
    image.parameterStackSize = r.U32(120);
    const uint32_t codeLength = r.U32(124);
    const uint16_t tableLength = r.U16(128);
    if (tableLength % kProgramEntryBytes != 0) {
        error = strprintf("program table of %u bytes is no whole number of entries", tableLength);
        return false;
    }
    // Summed wider than 16 bits, so a table of 65530 bytes gives 65660 and no stored header size
    // can match it.
    if (image.headerSize != kFixedHeaderBytes + tableLength) {
        error = strprintf("header size %u does not match a program table of %u bytes", image.headerSize, tableLength);
        return false;
    }
    if (size_t{image.headerSize} + codeLength + 2 != bytes.size()) {
        error = strprintf("header (%u bytes) and code (%u bytes) do not fill the image of %zu bytes", image.headerSize,
                          codeLength, bytes.size());
        return false;
    }
    for (size_t at = kFixedHeaderBytes; at < image.headerSize; at += kProgramEntryBytes) {
        VmProgramEntry program{r.U16(at), r.U32(at + 2), r.U32(at + 6)};
        // An entry equal to the code length is refused too.
        if (program.entry >= codeLength) {
            error = strprintf("program %u starts at %u, beyond the code of %u bytes", program.id, program.entry,
                              codeLength);
            return false;
        }
        // Must come before push_back, or each program would find itself.
        if (image.FindProgram(program.id)) {
            error = strprintf("program %u is listed twice", program.id);
            return false;
        }
        image.programs.push_back(program);
    }
    image.code.assign(bytes.begin() + image.headerSize, bytes.begin() + image.headerSize + codeLength);
    return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = strprintf("cannot open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // Stream-buffer iterators keep whitespace bytes that formatted reading would skip. An empty
    // file gives an empty vector, which ParseVmImage refuses as too short.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = strprintf("cannot read %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace vmsim

/*
 * Loads a firmware file, decodes its header into an XML tree and notes which bytes form the image
 * to use. ReadFirmwareInfo drives this: it resets the state, lets ReadFile fill m_buffer, tells a
 * bare legacy header from a container with a block table, and hands the header to a decoder. The
 * decoders write nodes below the root and set m_extract, which decides between one block and the
 * whole file. The text and tree output read only that XML, so they need a prior ReadFirmwareInfo.
 * Reads outside the buffer and broken lists end as exceptions, caught in ReadFirmwareInfo.
 */
#include "model/FirmwareContainer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "model/EmbeddedFirmware.h"
#include "model/Identity.h"
#include "platform/StrPrintf.h"

namespace {

using Layout = CFirmwareContainer;
constexpr uint16_t kContainerMagic = Layout::kContainerMagic;
constexpr uint16_t kBlockHeader = Layout::kBlockHeader;
constexpr size_t kContainerMinimum = Layout::kContainerMinimum;
constexpr uint16_t kBlockImage = 57;
constexpr uint16_t kHeaderKindSections = 2;
constexpr uint16_t kHeaderKindLegacy = 0;
constexpr uint16_t kImageKindBoot = 1;
constexpr uint16_t kImageKindFirmware = 2;
// A table entry is read as type at 0, kind at 2, size at 4 and offset at 8.
constexpr size_t kTableEntryBytes = 16;
constexpr uint16_t kSectionHeaderVersion = 4;
// The first section starts at 10 and its head takes 8 bytes (type, version, next offset), so 18 is
// the least length that can hold one section.
constexpr uint32_t kSectionHeaderMinimum = 18;

// The values index kVersionTexts in DecodeHeader and bound its type test; a new section type needs
// an entry there and a case in the switch.
enum SectionType : uint16_t {
    kSectionIdentity = 1,
    kSectionCompatibility = 2,
    kSectionHardware = 3,
    kSectionManage = 4
};

// Thrown by a read outside the file; ReadFirmwareInfo turns it into its corrupted-container text.
struct OutOfBounds {};

// Unreadable structure inside the bytes (a loop, a nesting too deep): refused like a read outside them.
struct Malformed {};

// The format must hold exactly one %d, which receives the container error code.
std::string ContainerText(const char* format) { return strprintf(format, CFirmwareContainer::kContainerErrorCode); }

// Returns true only when the whole file is in `out`. The xmlForm flag selects the numbers and
// texts of the errors, for example 16 instead of 15 for a failed read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error, bool xmlForm) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // An XML file that cannot be opened leaves an empty buffer; the caller reports the short file.
        if (!xmlForm) error = strprintf("13:Error opening file %s", path.c_str());
        return false;
    }
    struct stat info {};
    // Directories, pipes and devices are refused here, as their st_size does not tell how many
    // bytes a read would deliver.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error =
            strprintf(xmlForm ? "17:Error retrieving file size %s" : "14:Error retrieving file size %s", path.c_str());
        ::close(fd);
        return false;
    }
    // Checked before the resize, so an oversized file costs no memory.
    if (static_cast<uint64_t>(info.st_size) > CFirmwareContainer::kMaxFileBytes) {
        error = strprintf("15:File %s is larger than %u bytes", path.c_str(), CFirmwareContainer::kMaxFileBytes);
        ::close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // One read may return fewer bytes than asked for, hence the loop. An error or an early end of
    // file, as when the file shrinks meanwhile, leaves `done` short, and the partial content is
    // dropped below.
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != out.size()) {
        out.clear();
        error = strprintf(xmlForm ? "16:Error reading file %s" : "15:Error reading file %s", path.c_str());
        return false;
    }
    return true;
}

// Text after the last dot of the file name, without the dot. A dot in a directory name does not
// count: "v1.2/image" gives an empty string because the slash follows the dot.
std::string Extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

}  // namespace

// Bounds-checked reads at offsets from a block start, in the byte order the container gives.
struct CFirmwareContainer::Reader {
    const uint8_t* base;
    size_t size;  // bytes from base to the end of the file
    bool bigEndian;

    // Written as a subtraction so that no sum can wrap: with size 100, offset 98 and count 4, the
    // test is 4 > 2 and throws. The first condition keeps size - offset from going below zero. An
    // offset equal to the size passes with count 0.
    void Need(uint64_t offset, uint64_t count) const {
        if (offset > size || count > size - offset) throw OutOfBounds{};
    }
    uint8_t U8(uint64_t offset) const {
        Need(offset, 1);
        return base[offset];
    }
    // Bytes 12 34 give 0x1234 in big-endian order and 0x3412 in little-endian order.
    uint16_t U16(uint64_t offset) const {
        Need(offset, 2);
        const uint8_t* p = base + offset;
        return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t U32(uint64_t offset) const {
        Need(offset, 4);
        const uint8_t* p = base + offset;
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

// The caller gets its own copy, which stays valid when a later read replaces the buffer; without
// an image the vector is empty.
std::vector<uint8_t> CFirmwareContainer::CopyImage() const {
    const uint8_t* image = GetImage();
    return image ? std::vector<uint8_t>(image, image + m_imageSize) : std::vector<uint8_t>();
}

// Brings both file forms to the same state: m_buffer holds the firmware bytes, either the file
// itself or the image unpacked from the XML text, so ReadFirmwareInfo need not know where they
// came from.
std::string CFirmwareContainer::ReadFile(const std::string& path) {
    std::string error;
    const bool xmlForm = Extension(path) == "xml";
    if (!xmlForm) {
        ReadWholeFile(path, m_buffer, error, false);
        m_imageSize = static_cast<uint32_t>(m_buffer.size());
        return error;
    }
    std::vector<uint8_t> text;
    if (!ReadWholeFile(path, text, error, true)) {
        m_imageSize = 0;
        return error;
    }
    std::vector<uint8_t> image;
    const int result = model::ExtractEmbeddedFirmware(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), image);
    if (result != 0) {
        // The result code becomes the number in front of the text, as in "16:Missing firmware
        // binary in a.xml". Codes other than the two tag errors, zlib's included, share the last
        // wording.
        const char* what = result == model::kEmbeddedNoStartTag ? "Missing firmware binary"
                           : result == model::kEmbeddedNoEndTag ? "Corrupted firmware container"
                                                                : "Corrupted firmware binary";
        m_buffer.clear();
        m_imageSize = 0;
        return strprintf("%d:%s in %s", result, what, path.c_str());
    }
    m_buffer = std::move(image);
    m_imageSize = static_cast<uint32_t>(m_buffer.size());
    return {};
}

// Returns an empty string on success, else an error text. roleFlag matters for legacy headers
// alone, where DecodeLegacyHeader derives the role attribute from it.
std::string CFirmwareContainer::ReadFirmwareInfo(const std::string& path, uint8_t roleFlag) {
    m_buffer.clear();
    m_imageOffset = 0;
    m_imageSize = 0;
    m_swap = false;
    m_extract = false;
    // The tree of an earlier file has to go first, because the decoders add children and would
    // otherwise append to the old ones.
    Clear();
    m_filePath = path;
    std::string error = ReadFile(path);
    if (!error.empty()) return error;
    CXmlNode& root = GetRoot();
    root.SetAttribute("file", path);

    if (m_buffer.size() < kContainerMinimum) return ContainerText("%d: ReadFirmwareInfo: no container type file");
    const size_t fileSize = m_buffer.size();
    try {
        const Reader file{m_buffer.data(), fileSize, true};
        // Without the magic number the file is taken as a legacy header at offset 0, always
        // big-endian, whose own offset and size fields locate the image.
        if (file.U16(0) != kContainerMagic) {
            uint32_t imageOffset = 0, imageSize = 0;
            Reader header{m_buffer.data(), fileSize, true};
            m_swap = true;
            error = DecodeLegacyHeader(header, imageOffset, imageSize, roleFlag);
            m_swap = false;
            if (!error.empty()) return error;
            // m_extract was set while the header was decoded. When set, the image is the range
            // named by the header, checked before it is stored; otherwise it is the entire file,
            // header included.
            if (m_extract) {
                file.Need(imageOffset, imageSize);
                m_imageOffset = imageOffset;
                m_imageSize = imageSize;
            } else {
                m_imageSize = static_cast<uint32_t>(fileSize);
            }
            return {};
        }

        // The flags are a single byte and so readable before the byte order is known. Their two
        // low bits choose the order for all wider container fields: both zero means big-endian.
        const uint8_t flags = file.U8(5);
        const Reader container{m_buffer.data(), fileSize, (flags & 0x03) == 0};
        m_swap = container.bigEndian;
        if (!CFirmwareContainer::IsFirmwareContent(container.U16(8)))
            return ContainerText("%d: ReadFirmwareInfo: container file doesn't contain a firmware");
        if (file.U8(2) != 1)
            return strprintf("%d: ReadFirmwareInfo: container version %d not supported", kContainerErrorCode,
                             file.U8(2));
        if (!(flags & 0x10))
            return ContainerText("%d: ReadFirmwareInfo: missing random access table in the container file");

        const uint32_t tableOffset = container.U16(6);
        const uint32_t entries = container.U32(12);
        // The product is formed in 64 bits: 0x10000000 entries of 16 bytes would wrap to 0 in 32
        // bits and pass. The check also limits the loop below to entries that lie in the file.
        container.Need(tableOffset, uint64_t(entries) * kTableEntryBytes);
        bool haveHeader = false, haveImage = false;
        uint16_t headerKind = 0, imageKind = 0;
        uint32_t headerOffset = 0, imageBlockOffset = 0, imageBlockSize = 0;
        // A header with sections replaces a legacy one, and a legacy one is taken only while no
        // header is known. Among images the last one seen counts, until a sections header and an
        // image are both found. With legacy header, image, sections header, the third entry
        // replaces the first and ends the search.
        for (uint32_t i = 0; i < entries; ++i) {
            const uint64_t entry = tableOffset + uint64_t(i) * kTableEntryBytes;
            const uint16_t type = container.U16(entry);
            const uint16_t kind = container.U16(entry + 2);
            if (type == kBlockHeader && (kind == kHeaderKindSections || (kind == kHeaderKindLegacy && !haveHeader))) {
                haveHeader = true;
                headerKind = kind;
                headerOffset = container.U32(entry + 8);
            } else if (type == kBlockImage && (kind == kImageKindBoot || kind == kImageKindFirmware)) {
                haveImage = true;
                imageKind = kind;
                imageBlockSize = container.U32(entry + 4);
                imageBlockOffset = container.U32(entry + 8);
            }
            if (haveHeader && headerKind == kHeaderKindSections && haveImage) break;
        }
        if (!haveHeader)
            return strprintf("%d: ReadFirmwareInfo: missing block %d in the container file", kContainerErrorCode,
                             kBlockHeader);
        if (!haveImage)
            return strprintf("%d: ReadFirmwareInfo: missing block %d in the container file", kContainerErrorCode,
                             kBlockImage);

        // A check of zero bytes that still rejects an offset past the end; without it fileSize -
        // headerOffset below would wrap to a huge size and defeat the reader's bounds checks.
        file.Need(headerOffset, 0);
        // Header fields are big-endian even in a little-endian container, and offsets inside the
        // header count from the header's start, hence a reader of its own.
        Reader header{m_buffer.data() + headerOffset, fileSize - headerOffset, true};
        // m_swap follows the byte order of the data being decoded, so it is switched for the
        // header and put back before the error is examined.
        const bool containerOrder = m_swap;
        m_swap = true;
        if (headerKind == kHeaderKindSections) {
            error = DecodeHeader(header);
        } else {
            // In a container the table entry locates the image, so the legacy header's own offset
            // and size are dropped.
            uint32_t ignoredOffset = 0, ignoredSize = 0;
            error = DecodeLegacyHeader(header, ignoredOffset, ignoredSize, roleFlag);
        }
        m_swap = containerOrder;
        if (!error.empty()) return error;

        root.SetName(imageKind == kImageKindBoot ? "Boot" : "Firmware");
        // The choice can be made only now, after the header has set m_extract. Without extraction
        // the image is the complete container file, not just the block.
        if (m_extract) {
            file.Need(imageBlockOffset, imageBlockSize);
            m_imageOffset = imageBlockOffset;
            m_imageSize = imageBlockSize;
        } else {
            m_imageOffset = 0;
            m_imageSize = static_cast<uint32_t>(fileSize);
        }
        return {};
    } catch (const OutOfBounds&) {
    } catch (const Malformed&) {}
    // Both exceptions arrive here. Offset and size are zeroed so that no half-checked range
    // remains; nodes already added to the tree are kept.
    m_imageOffset = 0;
    m_imageSize = 0;
    return ContainerText("%d: ReadFirmwareInfo: corrupted container file");
}

// Walks the chain of sections, whose `next` offsets count from the header start. Unsupported
// versions come back as numbered texts, while broken offsets throw.
std::string CFirmwareContainer::DecodeHeader(Reader& header) {
    const uint16_t version = header.U16(8);
    if (version != kSectionHeaderVersion)
        return strprintf("1: header %d not supported, only header %d", version, kSectionHeaderVersion);
    CXmlNode& root = GetRoot();
    root.SetAttributeLong("header", kSectionHeaderVersion);
    root.SetAttributeLong("size", static_cast<long>(header.U32(4)));
    if (header.U32(0) < kSectionHeaderMinimum) return strprintf("2: header %d without sections", kSectionHeaderVersion);

    static const char* const kVersionTexts[] = {
        nullptr,
        "3: header %d: section 'identity': version %d not supported",
        "4: header %d: section 'compatibility': version %d not supported",
        "5: header %d: section 'hardware': version %d not supported",
        "6: header %d: section 'manage': version %d not supported",
    };
    uint32_t section = 10;
    for (;;) {
        const uint16_t type = header.U16(section);
        const uint16_t sectionVersion = header.U16(section + 2);
        const int32_t next = static_cast<int32_t>(header.U32(section + 4));
        // Sections of other types are stepped over through their `next` offset, without looking at
        // their version. The range test also keeps the index into kVersionTexts away from its null
        // slot 0.
        if (type >= kSectionIdentity && type <= kSectionManage) {
            if (sectionVersion != 1) return strprintf(kVersionTexts[type], kSectionHeaderVersion, sectionVersion);
            const uint32_t payload = section + 8;
            switch (type) {
            case kSectionIdentity:
                // The count covers the whole component tree of one identity section, so it
                // restarts here and not in the recursive DecodeComponents.
                m_components = 0;
                DecodeComponents(header, &root, payload, 1, 0);
                break;
            case kSectionCompatibility: DecodeCompatibility(header, payload); break;
            case kSectionHardware: DecodeHardware(header, payload); break;
            case kSectionManage: DecodeManage(header, payload); break;
            }
        }
        // Read as signed: zero ends the list, and so does any value from 0x80000000 up.
        if (next <= 0) break;
        // A list that points back to itself or an earlier section would never end.
        if (static_cast<uint32_t>(next) <= section) throw Malformed{};
        section = static_cast<uint32_t>(next);
    }
    return {};
}

// Reads `count` sibling records linked by offsets. Each holds a u16 sub-component count, a u32
// offset of the sub-list, a u32 offset of the next sibling, and the identity at +10. Sub-lists are
// handled by recursion, with `depth` growing by one per level.
void CFirmwareContainer::DecodeComponents(Reader& header, CXmlNode* parent, uint32_t record, uint32_t count,
                                          int depth) {
    if (depth >= kMaxComponentDepth) throw Malformed{};
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t subCount = header.U16(record);
        const uint32_t subList = header.U32(record + 2);
        const uint32_t nextSibling = header.U32(record + 6);
        // Forward-only offsets rule out loops, but several records may still name the same later
        // sub-list, and repeating that on each level multiplies the nodes. The total limit stops
        // such growth.
        if (++m_components > kMaxComponents) throw Malformed{};
        CXmlNode* component = parent->AddChild("Component");
        DecodeIdentity(header, component, record + 10);
        if (subCount != 0) {
            // A sub-list at or before its record could name the record itself or its ancestors.
            if (subList <= record) throw Malformed{};
            DecodeComponents(header, component->AddChild("Components"), subList, subCount, depth + 1);
        }
        // The last record's sibling offset is not used, so it may hold any value, zero included.
        if (i + 1 < count) {
            if (nextSibling <= record) throw Malformed{};
            record = nextSibling;
        }
    }
}

// Fixed fields take 14 bytes, then come 4 bytes per attribute and the metadata. At position 20
// with two attributes, these lie at 34 and 38, the metadata type at 42, its length at 44 and its
// bytes from 48.
void CFirmwareContainer::DecodeIdentity(Reader& header, CXmlNode* component, uint32_t position) {
    CXmlNode* identity = component->AddChild("Identity");
    identity->SetAttributeLong("code", header.U16(position));
    CXmlNode* version = identity->AddChild("Version");
    version->SetAttributeLong("major", header.U16(position + 2));
    version->SetAttributeLong("minor", header.U16(position + 4));
    version->SetAttributeLong("patch", header.U16(position + 6));
    CXmlNode* prerelease = version->AddChild("Prerelease");
    prerelease->SetAttributeLong("state", header.U16(position + 8));
    prerelease->SetAttributeLong("version", header.U16(position + 10));
    const uint16_t attributeCount = header.U16(position + 12);
    uint64_t at = position + 14;
    // The complete list is checked before any attribute node is created.
    header.Need(at, uint64_t(attributeCount) * 4);
    CXmlNode* attributes = identity->AddChild("Attributes");
    for (uint16_t i = 0; i < attributeCount; ++i, at += 4) {
        CXmlNode* attribute = attributes->AddChild("Attribute");
        attribute->SetAttributeLong("code", header.U16(at));
        attribute->SetAttributeLong("value", header.U16(at + 2));
    }
    const uint16_t metadataType = header.U16(at);
    const uint32_t metadataLength = header.U32(at + 2);
    // The metadata bytes must lie within the file even though they are not copied; the tree
    // records just their type and size, and nothing at all for type 0.
    header.Need(at + 6, metadataLength);
    if (metadataType != 0) {
        CXmlNode* metadata = identity->AddChild("Metadata");
        metadata->SetAttributeLong("n", metadataType);
        metadata->SetAttributeLong("size", static_cast<long>(metadataLength));
    }
}

// A u16 key count is followed by 10 bytes per key, so three keys take 32 bytes. A Key node gets
// the same code and Version layout as an Identity node, which lets the output methods build a
// CIdentity from it.
void CFirmwareContainer::DecodeCompatibility(Reader& header, uint32_t position) {
    const uint16_t keys = header.U16(position);
    header.Need(position + 2, uint64_t(keys) * 10);
    CXmlNode* compatibility = GetRoot().AddChild("Compatibility");
    for (uint32_t i = 0, at = position + 2; i < keys; ++i, at += 10) {
        CXmlNode* key = compatibility->AddChild("Key");
        key->SetAttributeLong("setby", header.U16(at));
        key->SetAttributeLong("code", header.U16(at + 2));
        CXmlNode* version = key->AddChild("Version");
        version->SetAttributeLong("major", header.U16(at + 4));
        version->SetAttributeLong("minor", header.U16(at + 6));
        version->SetAttributeLong("patch", header.U16(at + 8));
    }
}

// Joins the codes with commas: 5 and 7 give "5,7". A count of zero still adds the Hardware node,
// with an empty list.
void CFirmwareContainer::DecodeHardware(Reader& header, uint32_t position) {
    const uint16_t count = header.U16(position);
    header.Need(position + 2, uint64_t(count) * 2);
    std::string codes;
    for (uint32_t i = 0; i < count; ++i) codes += strprintf("%d,", header.U16(position + 2 + 2 * i));
    // Removes the last comma; the test is needed because pop_back on an empty string is undefined.
    if (!codes.empty()) codes.pop_back();
    GetRoot().AddChild("Hardware")->SetAttribute("codes", codes);
}

// Reads 18 bytes: the u16 extract value and four u32 timeouts at 2, 6, 10 and 14.
void CFirmwareContainer::DecodeManage(Reader& header, uint32_t position) {
    const uint16_t extract = header.U16(position);
    CXmlNode* manage = GetRoot().AddChild("Manage");
    manage->SetAttributeLong("extract", extract);
    CXmlNode* timeout = manage->AddChild("Timeout");
    timeout->SetAttributeLong("first", static_cast<long>(header.U32(position + 2)));
    timeout->SetAttributeLong("segment", static_cast<long>(header.U32(position + 6)));
    timeout->SetAttributeLong("last", static_cast<long>(header.U32(position + 10)));
    timeout->SetAttributeLong("restart", static_cast<long>(header.U32(position + 14)));
    // Exactly 1 asks for extraction; other values keep the whole file as the image.
    m_extract = extract == 1;
}

// Translates the older fixed layout into the same nodes that the section decoders create, so the
// output methods need no second form. After 44 fixed bytes follow 4 bytes per key, the hardware
// list and, from version 3 on, the manage data. Two keys put the hardware list at 52; with three
// codes in it, the manage data starts at 60.
std::string CFirmwareContainer::DecodeLegacyHeader(Reader& header, uint32_t& imageOffset, uint32_t& imageSize,
                                                   uint8_t roleFlag) {
    imageOffset = header.U32(0);
    imageSize = header.U32(4);
    const uint16_t version = header.U16(8);
    if (version < 2) return strprintf("Header %d no longer supported", version);

    CXmlNode& root = GetRoot();
    root.SetAttributeLong("header", version);
    root.SetAttributeLong("size", static_cast<long>(imageSize));
    const uint16_t product = header.U16(36);
    const uint16_t major = header.U16(38);
    const uint16_t build = header.U16(40);
    const uint16_t keys = header.U16(42);

    CXmlNode* identity = root.AddChild("Component")->AddChild("Identity");
    identity->SetAttributeLong("code", product);
    CXmlNode* identityVersion = identity->AddChild("Version");
    identityVersion->SetAttributeLong("major", major);
    // The legacy layout has a single version number and a build; minor and patch have no source
    // here and are written as -1.
    identityVersion->SetAttributeLong("minor", -1);
    identityVersion->SetAttributeLong("patch", -1);
    if (build != 0) {
        CXmlNode* prerelease = identityVersion->AddChild("Prerelease");
        prerelease->SetAttributeLong("state", 2);
        prerelease->SetAttributeLong("version", build);
    }
    CXmlNode* role = identity->AddChild("Attributes")->AddChild("Attribute");
    role->SetAttributeLong("code", kAttributeRole);
    // roleFlag 0 writes role value 2, roleFlag 1 writes 3.
    role->SetAttributeLong("value", 2 + roleFlag);

    header.Need(44, uint64_t(keys) * 4);
    CXmlNode* compatibility = root.AddChild("Compatibility");
    uint64_t at = 44;
    for (uint16_t i = 0; i < keys; ++i, at += 4) {
        CXmlNode* key = compatibility->AddChild("Key");
        // Legacy keys do not name the component that sets them, so the product code stands in.
        key->SetAttributeLong("setby", product);
        key->SetAttributeLong("code", header.U16(at));
        CXmlNode* keyVersion = key->AddChild("Version");
        keyVersion->SetAttributeLong("major", header.U16(at + 2));
        keyVersion->SetAttributeLong("minor", -1);
        keyVersion->SetAttributeLong("patch", -1);
    }
    DecodeHardware(header, static_cast<uint32_t>(at));
    // DecodeHardware does not report where it stopped, so the count is read again to step over the
    // list: 2 bytes for the count and 2 per code.
    at += 2 + uint64_t(header.U16(at)) * 2;
    if (version >= 3) {
        DecodeManage(header, static_cast<uint32_t>(at));
    } else {
        // Version 2 headers carry no manage data; fixed timeouts are filled in and extraction is
        // switched on, so the header's offset and size select the image.
        CXmlNode* manage = root.AddChild("Manage");
        manage->SetAttributeLong("extract", 1);
        CXmlNode* timeout = manage->AddChild("Timeout");
        timeout->SetAttributeLong("first", 20000);
        timeout->SetAttributeLong("segment", 2000);
        timeout->SetAttributeLong("last", 2000);
        timeout->SetAttributeLong("restart", 2000);
        m_extract = true;
    }
    return {};
}

namespace {

// Roles not listed fall back to "Product", the word AppendComponentText also uses for an invalid
// identity.
const char* RoleWord(const CIdentity& identity) {
    switch (identity.GetRole()) {
    case 0: return "Software";
    case kRoleHardware: return "Hardware";
    case kRoleBoot: return "Boot";
    case kRoleFirmware: return "Firmware";
    case kRoleComponent: return "Component";
    default: return "Product";
    }
}

// A negative count gives an empty string; cast unguarded, it would become an enormous size.
std::string Spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// Visits direct children of that name, in document order. A null parent means no visits, so
// callers can pass a FindChild result for an element that may be absent.
template <class Visit>
void ForEachChild(const CXmlNode* parent, std::string_view name, Visit visit) {
    if (!parent) return;
    for (const auto& child : parent->Children())
        if (child->IsElement() && child->GetName() == name) visit(child.get());
}

}  // namespace

// Writes one component and then, by recursion, its sub-components, indented by 3 more per level.
// Attributes get the same deeper indent. An invalid identity still prints a "Product" line, and
// its sub-components follow.
void CFirmwareContainer::AppendComponentText(std::string& out, int indent, const CXmlNode* component) {
    if (!component) return;
    const CIdentity identity(component->FindChild("Identity"));
    const bool valid = identity.IsValid();
    out += strprintf("%s%s %s\r\n", Spaces(indent).c_str(), valid ? RoleWord(identity) : "Product",
                     valid ? identity.GetCodeVersionText().c_str() : "");
    if (valid) {
        for (const CAttribute& attribute : identity.attributes) {
            // The role already appears as the word that opens the component's line.
            if (attribute.code == kAttributeRole || attribute.code == kAttributeBrand) continue;
            out += strprintf("%s%d = %d\r\n", Spaces(indent + 3).c_str(), attribute.code, attribute.value);
        }
    }
    ForEachChild(component->FindChild("Components"), "Component",
                 [&](const CXmlNode* sub) { AppendComponentText(out, indent + 3, sub); });
}

// Takes one top-level component, while FillTree visits each of them. Sections absent from the
// header leave no heading in the text.
std::string CFirmwareContainer::GetInfoText() const {
    const CXmlNode& root = GetRoot();
    std::string out = root.GetAttribute("file") + "\r\n";
    AppendComponentText(out, 0, root.FindChild("Component"));
    if (const CXmlNode* compatibility = root.FindChild("Compatibility")) {
        out += "Compatibility\r\n";
        ForEachChild(compatibility, "Key", [&](const CXmlNode* key) {
            out += strprintf("   %ld requires %s\r\n", key->GetAttributeLong("setby", 0),
                             CIdentity(key).GetCodeVersionText().c_str());
        });
    }
    if (const CXmlNode* hardware = root.FindChild("Hardware"))
        out += strprintf("Hardwares allowed: %s\r\n", hardware->GetAttribute("codes").c_str());
    if (const CXmlNode* manage = root.FindChild("Manage")) {
        out += "Management\r\n";
        if (manage->GetAttributeLong("extract", 0) == 1) out += "   Requires extraction of the binary\r\n";
        if (const CXmlNode* timeout = manage->FindChild("Timeout")) {
            out += "   Timeouts\r\n";
            for (const char* name : {"first", "segment", "last", "restart"})
                out += strprintf("      %s = %ld\r\n", name, timeout->GetAttributeLong(name, 0));
        }
    }
    return out;
}

// A component's item is filled completely before its next sibling is added, so no reference to an
// earlier sibling is used after a further Add on the parent.
void CFirmwareContainer::FillTreeComponents(CFirmwareTreeItem& parent, const CXmlNode* component) {
    CFirmwareTreeItem& item = parent.Add(CIdentity(component->FindChild("Identity")).GetDisplayText());
    ForEachChild(component->FindChild("Components"), "Component",
                 [&](const CXmlNode* sub) { FillTreeComponents(item, sub); });
}

void CFirmwareContainer::FillTree(CFirmwareTreeItem& tree) const {
    const CXmlNode& root = GetRoot();
    // Makes repeated calls replace the old items instead of adding to them.
    tree.children.clear();
    CFirmwareTreeItem& top = tree.Add(root.GetAttribute("file"));
    ForEachChild(&root, "Component", [&](const CXmlNode* component) { FillTreeComponents(top, component); });
    if (const CXmlNode* hardware = root.FindChild("Hardware")) {
        CFirmwareTreeItem& item = top.Add("Hardwares allowed");
        const std::string codes = hardware->GetAttribute("codes");
        size_t start = 0;
        while (start < codes.size()) {
            // find returns npos for the last code, and min turns that into the string's length.
            // For "5,7" the first pass adds "5" and moves start to 2; the second adds "7" and
            // moves it to 4, past the end.
            const size_t comma = std::min(codes.find(',', start), codes.size());
            item.Add(codes.substr(start, comma - start));
            start = comma + 1;
        }
    }
    if (const CXmlNode* compatibility = root.FindChild("Compatibility")) {
        CFirmwareTreeItem& item = top.Add("Constraints");
        ForEachChild(compatibility, "Key", [&](const CXmlNode* key) {
            item.Add(strprintf("%ld requires %s", key->GetAttributeLong("setby", 0),
                               CIdentity(key).GetDisplayText().c_str()));
        });
    }
    if (const CXmlNode* manage = root.FindChild("Manage")) {
        CFirmwareTreeItem& item = top.Add("Management");
        if (manage->GetAttributeLong("extract", 0) == 1) item.Add("Requires extraction of the binary");
        if (const CXmlNode* timeout = manage->FindChild("Timeout")) {
            CFirmwareTreeItem& timeouts = item.Add("Timeouts");
            for (const char* name : {"first", "segment", "last", "restart"})
                timeouts.Add(strprintf("%s = %ld", name, timeout->GetAttributeLong(name, 0)));
        }
    }
}

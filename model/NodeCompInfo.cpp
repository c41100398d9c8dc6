/*
 * Fills compatibility records from a device block or a firmware file, and decides from such
 * records whether a product fits a set of components. The readers fill the same fields, above all
 * a code, a version and a map of minimum versions by component code. A firmware file is unwrapped
 * in steps, from XML to image to header, and the header's version word picks the decoder. The
 * checks look up one record's code in another's map, where no entry means no demand. A reader that
 * returns false has left the record as it was.
 */
#include "model/NodeCompInfo.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string_view>

#include "model/EmbeddedFirmware.h"
#include "model/FirmwareContainer.h"
#include "xml/XmlDocument.h"

namespace {

constexpr size_t kFileMinimum = CFirmwareContainer::kContainerMinimum;
constexpr size_t kLegacyTableOffset = 34;
constexpr uint16_t kContainerMagic = CFirmwareContainer::kContainerMagic;
constexpr uint16_t kSectionHeaderVersion = 4;
constexpr uint16_t kBlockHeader = CFirmwareContainer::kBlockHeader;

uint16_t Word(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
// Built from two words: the bytes 01 02 03 04 give 0x01020304 big-endian and 0x04030201
// little-endian.
uint32_t Dword(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(Word(p, true)) << 16 | Word(p + 2, true)
                     : uint32_t(Word(p + 2, false)) << 16 | Word(p, false);
}

bool EndsWithXmlIgnoringCase(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "xml";
}

bool ReadAll(const std::string& path, std::string& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // A failed seek shows as a size of -1. The upper limit is tested before the buffer is
    // allocated, so an oversized file costs no memory.
    if (size < 0 || static_cast<uint64_t>(size) > CFirmwareContainer::kMaxFileBytes) return false;
    file.seekg(0);
    out.resize(static_cast<size_t>(size));
    return static_cast<bool>(file.read(out.data(), size));
}

}  // namespace

bool CNodeCompProd::ReadDeviceCompatibility(const DomainReader& readDomain, CNodeCompProd& record) {
    if (!readDomain) return false;
    uint8_t block[kDeviceBlockBytes] = {};
    const int got = readDomain("upload_comp_hw", block, sizeof block);
    // Four words form the fixed head of the block. A negative error code from the reader fails
    // this test as well.
    if (got < 8) return false;
    // Keeps later reads inside the buffer even if the callback reports more than its capacity. A
    // full block of 100 bytes holds 23 pairs: 8 + 23 * 4 = 100.
    const size_t length = std::min(static_cast<size_t>(got), sizeof block);
    // Words in the byte order of the buffer as received: the host's, little-endian.
    if (Word(block, false) != 1) return false;
    const uint16_t pairs = Word(block + 6, false);
    // A block announcing more pairs than it holds is broken: none of it is taken.
    if (8 + size_t(pairs) * 4 > length) return false;
    // Nothing can fail from here on. Minimum versions already in the map stay unless the block
    // names the same code.
    record.code = Word(block + 2, false);
    record.version = Word(block + 4, false);
    for (size_t i = 0; i < pairs; ++i)
        record.minimumVersions[Word(block + 8 + 4 * i, false)] = Word(block + 10 + 4 * i, false);
    return true;
}

bool CNodeCompProd::ParseLegacyCompatibility(const uint8_t* table, size_t length, CNodeCompProd& record) {
    if (!table || length < 10) return false;
    // The first word must be below 3, so its high byte is zero and shows the byte order: 00 02 is
    // big-endian, 02 00 little-endian.
    const bool bigEndian = table[0] == 0;
    if (Word(table, bigEndian) >= 3) return false;
    const uint16_t pairs = Word(table + 8, bigEndian);
    // The accepted codes follow the pairs, led by their own count. With 2 pairs the count sits at
    // byte 18, and 3 codes then need 26 bytes in all.
    const size_t codesAt = 10 + size_t(pairs) * 4;
    if (codesAt + 2 > length) return false;
    const uint16_t accepted = Word(table + codesAt, bigEndian);
    if (codesAt + 2 + size_t(accepted) * 2 > length) return false;
    record.code = Word(table + 2, bigEndian);
    record.version = Word(table + 4, bigEndian);
    record.build = Word(table + 6, bigEndian);
    record.minimumVersions.clear();
    for (size_t i = 0; i < pairs; ++i)
        record.minimumVersions[Word(table + 10 + 4 * i, bigEndian)] = Word(table + 12 + 4 * i, bigEndian);
    record.acceptedCodes.clear();
    for (size_t i = 0; i < accepted; ++i) record.acceptedCodes.push_back(Word(table + codesAt + 2 + 2 * i, bigEndian));
    return true;
}

bool CNodeCompProd::ReadFromFirmwareFile(const std::string& path, CNodeCompProd& record) {
    std::string file;
    if (!ReadAll(path, file) || file.size() < kFileMinimum) return false;
    std::vector<uint8_t> image;
    std::string compatibilityText;
    if (EndsWithXmlIgnoringCase(path)) {
        if (model::ExtractEmbeddedFirmware(file, image) != 0) return false;
        // The element is cut out with both of its tags, so that it can be parsed later as a
        // document of its own.
        const size_t start = file.find("<COMPATIBILITY");
        const std::string endTag = "</COMPATIBILITY>";
        const size_t end = start == std::string::npos ? std::string::npos : file.find(endTag, start);
        if (start != std::string::npos && end != std::string::npos)
            compatibilityText = file.substr(start, end + endTag.size() - start);
    } else {
        image.assign(file.begin(), file.end());
    }

    // Offset 0 serves an image that is not a container: its header starts at the first byte.
    size_t header = 0;
    if (image.size() >= kFileMinimum && Word(image.data(), true) == kContainerMagic &&
        CFirmwareContainer::IsFirmwareContent(Word(image.data() + 8, true))) {
        const bool bigEndian = (image[5] & 0x03) == 0;
        if (image[2] != 1 || !(image[5] & 0x10)) return false;
        const size_t table = Word(image.data() + 6, bigEndian);
        const uint32_t count = Dword(image.data() + 12, bigEndian);
        bool found = false;
        // The count comes from the file, but the bounds test on each 16-byte entry ends the loop
        // at the end of the image. The first entry with the block header mark wins.
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = table + size_t(i) * 16;
            if (entry + 16 > image.size()) return false;
            if (Word(image.data() + entry, bigEndian) != kBlockHeader) continue;
            header = Dword(image.data() + entry + 8, bigEndian);
            found = true;
            break;
        }
        if (!found) return false;
    }
    // The first comparison must come first: with a header offset past the end, the subtraction
    // would wrap to a huge size. Ten bytes are needed for the version word at offset 8.
    if (header > image.size() || image.size() - header < 10) return false;
    // This word is read big-endian, whatever byte order the container's own fields use.
    if (Word(image.data() + header + 8, true) == kSectionHeaderVersion) {
        // The section header: code and version from the identity, accepted codes from the hardware
        // section, minima from the compatibility keys, as the container reader decodes them.
        CFirmwareContainer container;
        // The container reader opens the file by its path again rather than taking the image; an
        // empty result text means success.
        if (!container.ReadFirmwareInfo(path, 1).empty()) return false;
        const CXmlNode& root = container.GetRoot();
        const CXmlNode* identity = root.FindChild("Component\\Identity");
        if (!identity) return false;
        record.code = static_cast<uint32_t>(identity->GetAttributeLong("code", 0));
        if (const CXmlNode* version = identity->FindChild("Version"))
            record.version = static_cast<uint32_t>(version->GetAttributeLong("major", 0));
        if (const CXmlNode* hardware = root.FindChild("Hardware")) {
            const std::string codes = hardware->GetAttribute("codes");
            // After the last code find gives npos, which min turns into the text's length, so the
            // next start lies past the end. "12,40" yields 12, then 40.
            for (size_t at = 0; at < codes.size();) {
                const size_t comma = std::min(codes.find(',', at), codes.size());
                record.acceptedCodes.push_back(static_cast<uint32_t>(std::strtoul(codes.c_str() + at, nullptr, 10)));
                at = comma + 1;
            }
        }
        if (const CXmlNode* keys = root.FindChild("Compatibility"))
            for (const auto& key : keys->Children())
                if (const CXmlNode* version = key->FindChild("Version"))
                    record.minimumVersions[static_cast<uint32_t>(key->GetAttributeLong("code", 0))] =
                        static_cast<uint32_t>(version->GetAttributeLong("major", 0));
    } else if (Word(image.data() + header + 8, true) >= 2) {
        // Reached for a version word of 2 or more other than 4. A word below 2 skips the table and
        // leaves the record to the XML part.
        if (image.size() - header < kLegacyTableOffset) return false;
        if (!ParseLegacyCompatibility(image.data() + header + kLegacyTableOffset,
                                      image.size() - header - kLegacyTableOffset, record))
            return false;
    }
    // Runs last, so a minimum named in the XML replaces one the image gave for the same code. Text
    // that does not parse is passed over without failing the read.
    if (!compatibilityText.empty()) {
        CXmlDocument document;
        if (document.Parse(compatibilityText) == 0) {
            for (const auto& child : document.GetRoot().Children()) {
                if (!child->IsElement() || child->GetName() != "PRODUCT") continue;
                const long productCode = child->GetAttributeLong("code", 0);
                if (productCode != 0)
                    record.minimumVersions[static_cast<uint32_t>(productCode)] =
                        static_cast<uint32_t>(child->GetAttributeLong("minver", 0));
            }
        }
    }
    return true;
}

// Each side's demand is looked up by the other's code. If the other side asks for version 3 of
// this product's code, version 2 fails and version 3 passes.
bool ProductMeetsMinimum(const CNodeCompProd& product, const CNodeCompProd& other) {
    if (auto it = other.minimumVersions.find(product.code);
        it != other.minimumVersions.end() && product.version < it->second)
        return false;
    if (auto it = product.minimumVersions.find(other.code); it != product.minimumVersions.end())
        return other.version >= it->second;
    return true;
}

namespace {

// The product must accept the code of the first record and meet it both ways. The tested record is
// also checked both ways, the looked one only for what it demands of the product. Code 0 marks an
// absent component and skips its version check.
bool CompatibleWith(const CNodeCompProd& product, const CNodeCompProd& first, const CNodeCompProd& tested,
                    const CNodeCompProd& looked) {
    // This test comes before any check for code 0, so a product with no accepted codes fits
    // nothing, and an empty first record passes only if 0 is listed.
    if (std::find(product.acceptedCodes.begin(), product.acceptedCodes.end(), first.code) ==
        product.acceptedCodes.end())
        return false;
    if (first.code != 0 && !ProductMeetsMinimum(product, first)) return false;
    if (tested.code != 0 && !ProductMeetsMinimum(product, tested)) return false;
    if (looked.code != 0) {
        if (auto it = looked.minimumVersions.find(product.code); it != looked.minimumVersions.end())
            return product.version >= it->second;
    }
    return true;
}

}  // namespace

// Second and third swap parts between this method and IsCompatibleWith2. If the product needs
// version 2 of the second component, which has version 1, only IsCompatibleWith2 refuses it on
// that ground.
bool CNodeCompInfo::IsCompatibleWith(const CNodeCompProd& product) const {
    return CompatibleWith(product, first, third, second);
}

bool CNodeCompInfo::IsCompatibleWith2(const CNodeCompProd& product) const {
    return CompatibleWith(product, first, second, third);
}

// The other two records are emptied before the copy, so the argument must not be this object's own
// second or third.
void CNodeCompInfo::SetProduct(const CNodeCompProd& product) {
    second = CNodeCompProd();
    third = CNodeCompProd();
    first = product;
}

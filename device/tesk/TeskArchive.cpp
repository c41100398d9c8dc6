// The device object as the archive sees it: its compatibility record, the index's boot files for it,
// its configuration file, its parameters and the PLC folder's file chooser.
#include <algorithm>

#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"

namespace {

// The old protocol's compatibility records are 12-byte tables; a cell is read up to this size.
constexpr size_t kLegacyRecordMinimum = 12;

// An invalid identity yields a default-constructed product. Code and version are clamped to zero
// before the unsigned cast, because a negative value such as -1 would otherwise turn into
// 4294967295 in the archive.
ArchiveProduct ProductOf(const CIdentity& identity) {
    ArchiveProduct product;
    if (!identity.IsValid()) return product;
    product.code = static_cast<uint32_t>(std::max(0, identity.code));
    product.version = static_cast<uint32_t>(std::max(0, identity.version.major));
    // The number is copied only when the pre-release state is set, so for a release the field
    // keeps its default even if the identity carries a number.
    if (identity.version.prereleaseState != 0)
        product.preReleaseNumber = static_cast<uint32_t>(std::max(0, identity.version.prereleaseNumber));
    return product;
}

// Attributes missing from the index entry are read as 0 here, whereas the search in FindSameBoot
// uses -1 so that a missing attribute does not match.
ArchiveBootFile BootFileOf(const CXmlNode& entry, const CXmlPackageList& packages) {
    ArchiveBootFile file;
    file.path = GetFirmwareFilePath(&entry, packages);
    file.code = static_cast<uint32_t>(entry.GetAttributeLong("sw", 0));
    file.version = static_cast<uint32_t>(entry.GetAttributeLong("sw_ver", 0));
    file.preReleaseNumber = static_cast<uint32_t>(entry.GetAttributeLong("build", 0));
    return file;
}

}  // namespace

// Fills the record in two stages: the identities already held by the object, then the
// compatibility data read from the device when it is online.
ArchiveDeviceRecord CTesk::ReadArchiveRecord() {
    ArchiveDeviceRecord record;
    record.hardwareIdentity = ProductOf(m_identity.GetHardware());
    record.bootIdentity = ProductOf(m_identity.GetBoot());
    record.firmwareIdentity = ProductOf(m_identity.GetFirmware());
    // The pairs hold pointers, so the loop writes straight into the record. Seeding code and
    // version first gives each product these two values even if the device is offline or a later
    // read yields nothing.
    for (auto [identity, product] :
         {std::pair{&record.hardwareIdentity, &record.hardware}, std::pair{&record.bootIdentity, &record.boot},
          std::pair{&record.firmwareIdentity, &record.firmware}}) {
        product->code = identity->code;
        product->version = identity->version;
    }
    if (IsOffline()) return record;
    auto domain = [this](const std::string& cell, uint8_t* buffer, size_t capacity) {
        return ReadDomain(cell.c_str(), buffer, static_cast<uint32_t>(capacity));
    };
    CNodeCompProd::ReadDeviceCompatibility(domain, record.hardware);
    for (auto [cell, product] :
         {std::pair{"upload_comp_boot", &record.boot}, std::pair{"upload_comp_fw", &record.firmware}}) {
        // A fresh zero-filled buffer for each cell keeps bytes of the boot table out of the
        // firmware table.
        std::vector<uint8_t> table(CNodeCompProd::kDeviceBlockBytes);
        const int read = ReadDomain(cell, table.data(), static_cast<uint32_t>(table.size()));
        // The limit is cast to int so that the comparison stays signed: a negative result would
        // otherwise convert to a huge size and pass. A read of 8 bytes is skipped, one of 12 is
        // parsed, and only the bytes actually read are handed on.
        if (read >= static_cast<int>(kLegacyRecordMinimum))
            CNodeCompProd::ParseLegacyCompatibility(table.data(), static_cast<size_t>(read), *product);
    }
    return record;
}

// Leaves the caller's result untouched when nothing is found. On success it is reset first, so the
// pre-release number holds its default and no value from an earlier search.
bool CTesk::FindBestBoot(uint32_t hardwareCode, uint32_t bootCode, const CNodeCompInfo& record,
                         ArchiveBootFile& found) {
    CNodeCompProd product;
    std::string path;
    if (!FindDictionaryVersions(hardwareCode, bootCode, record, &product, &path)) return false;
    found = ArchiveBootFile();
    found.path = path;
    found.code = bootCode;
    found.version = product.version;
    return true;
}

// Looks for an index entry with exactly this hardware, boot code and version, then checks its file
// against the record. The loop does not stop at a hit, so with duplicate entries the last one
// wins.
ArchiveBootSearch CTesk::FindSameBoot(uint32_t hardwareCode, uint32_t bootCode, uint32_t bootVersion,
                                      const CNodeCompInfo& record, ArchiveBootFile& found) {
    CXmlDocument list;
    GetVocabularyList(list);
    // Points into the nodes owned by the list, so the document must stay alive until the entry has
    // been converted.
    const CXmlNode* match = nullptr;
    for (const auto& entry : list.GetRoot().Children())
        if (entry->IsElement() && static_cast<uint32_t>(entry->GetAttributeLong("hw", -1)) == hardwareCode &&
            static_cast<uint32_t>(entry->GetAttributeLong("sw", -1)) == bootCode &&
            static_cast<uint32_t>(entry->GetAttributeLong("sw_ver", -1)) == bootVersion)
            match = entry.get();
    if (!match) return ArchiveBootSearch::NotFound;
    ArchiveBootFile file = BootFileOf(*match, Packages());
    CNodeCompProd product;
    // A file that cannot be read is reported the same way as an incompatible one. The order
    // matters, since the product is filled by the read before it is compared.
    if (!CNodeCompProd::ReadFromFirmwareFile(file.path, product) || !record.IsCompatibleWith(product))
        return ArchiveBootSearch::NotCompatible;
    found = file;
    return ArchiveBootSearch::Found;
}

// An empty result covers both a failed search and one without entries; callers cannot tell the two
// apart.
std::vector<ArchiveBootFile> CTesk::FindCompatibleBoots(uint32_t hardwareCode, uint32_t bootCode,
                                                        const CNodeCompInfo& record) {
    std::vector<ArchiveBootFile> files;
    CXmlDocument found;
    if (!FindCompatibleDictionaries(hardwareCode, bootCode, record, &found)) return files;
    for (const auto& entry : found.GetRoot().Children())
        if (entry->IsElement()) files.push_back(BootFileOf(*entry, Packages()));
    return files;
}

int CTesk::ExportParametersFile(const std::string& path) {
    return ExportParametersFile({}, path.c_str(), false, false, true);
}

// Without an owner there is no one to show the chooser, and the result is an empty path.
std::string CTesk::ChooseArchiveFile(bool save, const std::string& title, const std::string& filter) {
    return m_owner ? m_owner->ChooseFile(save, title, m_settings.programsPath, filter) : std::string();
}

#pragma once
// What "Create archive" needs of the connected drive and of the configuration-file index: the
// device's compatibility record, the boot files the index offers for it, the configuration file the
// connection loaded, the drive's parameters as a file, and the file chooser with the folder kept for
// PLC files. The device object implements it; the archive's objects and dialogs see nothing else.
#include <cstdint>
#include <string>
#include <vector>

#include "model/NodeCompInfo.h"

// One product of the device as its stored identity names it.
struct ArchiveProduct {
    uint32_t code = 0;
    uint32_t version = 0;           // the major version; 255 for an alpha
    uint32_t preReleaseNumber = 0;  // 0 for a release
};

// The device's identity and its compatibility products (online as the drive reports them).
struct ArchiveDeviceRecord {
    ArchiveProduct hardwareIdentity, bootIdentity, firmwareIdentity;
    CNodeCompProd hardware, boot, firmware;
};

// A boot file of the index.
struct ArchiveBootFile {
    std::string path;
    uint32_t code = 0, version = 0;
    uint32_t preReleaseNumber = 0;  // the entry's "build"
};

enum class ArchiveBootSearch { Found, NotFound, NotCompatible };

class IArchiveDevice {
public:
    virtual ~IArchiveDevice() = default;
    // Offline from the stored identity; online the products as the drive's record cells give them.
    virtual ArchiveDeviceRecord ReadArchiveRecord() = 0;
    // The newest boot of the index for the hardware and boot code that `record` takes.
    virtual bool FindBestBoot(uint32_t hardwareCode, uint32_t bootCode, const CNodeCompInfo& record,
                              ArchiveBootFile& found) = 0;
    // The configuration-file list's entry of exactly that boot version, when `record` takes its file.
    virtual ArchiveBootSearch FindSameBoot(uint32_t hardwareCode, uint32_t bootCode, uint32_t bootVersion,
                                           const CNodeCompInfo& record, ArchiveBootFile& found) = 0;
    // Every boot of the index for the hardware and boot code that `record` takes, in index order.
    virtual std::vector<ArchiveBootFile> FindCompatibleBoots(uint32_t hardwareCode, uint32_t bootCode,
                                                             const CNodeCompInfo& record) = 0;
    // The device configuration file the connection loaded (empty when none).
    virtual std::string ArchiveConfigurationFile() const = 0;
    // Writes the drive's parameters into `path`; 0 on success.
    virtual int ExportParametersFile(const std::string& path) = 0;
    // The folder kept for PLC files, where bare archive names go.
    virtual std::string ProgramsFolder() const = 0;
    // A save or open file chooser starting in that folder (filter "name|pattern|..."); empty: cancelled.
    virtual std::string ChooseArchiveFile(bool save, const std::string& title, const std::string& filter) = 0;
};

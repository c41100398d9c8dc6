#pragma once
// The additional firmware files of one brand: device configuration files with an embedded firmware
// that an expert keeps in the brand's user folder ("Xml" below its data folder). The index reads them
// like the installed ones; after every change the caller has the index rebuilt.
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

class CXmlPackageList;

// One listed file; the details stay empty when the file is no readable device file.
struct UserFirmwareRow {
    std::string file;
    std::string hardware, software, version, description;
};

class CUserFirmwareFolder {
public:
    // The brand's user folder (empty when the brand is unknown).
    static std::string FolderOf(const CXmlPackageList& packages, const std::string& brand);
    // The names the index takes: "*_*.xml".
    static bool IsFirmwareName(const std::string& name);
    // The details of a file: the "DEVICE" root's "hw", its identity (or the old attributes) and
    // "Description".
    static UserFirmwareRow ReadRow(const std::string& path);

    explicit CUserFirmwareFolder(std::string folder) : m_folder(std::move(folder)) {}
    const std::string& Folder() const { return m_folder; }

    // Creates the folder with its missing parents; false with the error text.
    bool Ensure(std::string& error) const;
    // The firmware files of the folder in name order.
    std::vector<std::string> Names() const;
    // One row per file, in name order, with its details when asked; stops between two files when a
    // stop is requested. False when it stopped early.
    bool Scan(std::stop_token stop, bool details, const std::function<void(const UserFirmwareRow&)>& row) const;

    // Each returns empty on success, else the message as the dialog shows it.
    std::string Import(const std::string& path) const;
    std::string Remove(const std::vector<std::string>& names) const;
    std::string RemoveAll() const;
    std::string Export(const std::vector<std::string>& names, const std::string& destination) const;

private:
    std::string m_folder;
};

/*
 * Works on the firmware files of one folder: listing them in order, reading their details, and
 * copying them in, out or away. Names() does the selecting for both Scan() and RemoveAll(), and
 * Import() applies the same name test, so what gets in can also be listed and removed. Nothing is
 * cached: each call looks at the disk again, so a result is only as fresh as the call. File system
 * failures come back as error codes turned into message text rather than as exceptions from the
 * calls that take a code.
 */
#include "device/firmware/UserFirmwareFolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "model/Identity.h"
#include "model/XmlPackageList.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;
using platform::strprintf;

namespace {

// Old files name a firmware by a software code above this; the others are boot loaders.
constexpr long kLastBootCode = 2000;

// "%s\n%s" of the message and the system's text of the failure.
std::string Failure(const char* message, const std::error_code& error) {
    return strprintf("%s\n%s", message, error.message().c_str());
}

}  // namespace

std::string CUserFirmwareFolder::FolderOf(const CXmlPackageList& packages, const std::string& brand) {
    return packages.GetFolder(1, brand.empty() ? nullptr : brand.c_str());
}

bool CUserFirmwareFolder::IsFirmwareName(const std::string& name) {
    // Shorter names must leave here, since size() - 4 is unsigned and would wrap around.
    if (name.size() < 4) return false;
    std::string extension = name.substr(name.size() - 4);
    // The character goes in as unsigned char because tolower is undefined for negative values,
    // which bytes above 127 can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Without an underscore find() gives npos, larger than any length, so one comparison covers
    // that case too: "a_b.xml" has 1 < 3 and passes, "ab.xml" fails.
    return extension == ".xml" && name.find('_') < name.size() - 4;
}

UserFirmwareRow CUserFirmwareFolder::ReadRow(const std::string& path) {
    UserFirmwareRow row;
    row.file = fs::path(path).filename().string();
    CXmlDocument document;
    // From here on an early return still hands back the file name, so an unreadable file keeps its
    // row in the list.
    if (FAILED(document.LoadWhole(path))) return row;
    const CXmlNode* root = document.DocumentElement();
    if (!root || root->GetName() != "DEVICE") return row;
    row.hardware = root->GetAttribute("hw");
    CIdentity identity;
    if (const CXmlNode* element = root->FindChild("Identity")) {
        identity.ReadProductXml(element);
    } else {
        // Older files carry bare numbers on the root instead of an Identity element; a code of
        // 2001 is passed as firmware, 2000 is not.
        const long software = root->GetAttributeLong("sw", 0);
        identity.SetLegacy(static_cast<int>(software), static_cast<int>(root->GetAttributeLong("sw_ver", 0)),
                           static_cast<unsigned>(root->GetAttributeLong("build", 0)), software > kLastBootCode);
    }
    if (const CXmlNode* description = root->FindChild("Description")) row.description = description->GetValue();
    row.software = strprintf("%d", identity.code);
    row.version = identity.GetVersionText();
    return row;
}

bool CUserFirmwareFolder::Ensure(std::string& error) const {
    std::error_code code;
    // Joined to an empty folder, a file name would be a relative path, and Import() would copy
    // into the current directory.
    if (m_folder.empty()) {
        error = "Error creating user folder.";
        return false;
    }
    // The return value is false for a folder that already exists, so only the code tells a
    // failure.
    fs::create_directories(m_folder, code);
    if (code || !fs::is_directory(m_folder, code)) {
        error = Failure("Error creating user folder.", code);
        return false;
    }
    return true;
}

std::vector<std::string> CUserFirmwareFolder::Names() const {
    std::vector<std::string> names;
    std::error_code code;
    // A missing or unreadable folder ends the loop at once and gives an empty list. A failed type
    // check below only skips its file, because increment() sets the code anew before the condition
    // looks at it.
    for (fs::directory_iterator it(m_folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(code) && IsFirmwareName(name)) names.push_back(name);
    }
    // The directory iterator promises no order. The comparison is by character code, so upper case
    // sorts before lower case.
    std::sort(names.begin(), names.end());
    return names;
}

bool CUserFirmwareFolder::Scan(std::stop_token stop, bool details,
                               const std::function<void(const UserFirmwareRow&)>& row) const {
    // The names are collected before the first row, so a file deleted meanwhile still yields a
    // row, with its name alone.
    for (const std::string& name : Names()) {
        if (stop.stop_requested()) return false;
        UserFirmwareRow found;
        if (details)
            found = ReadRow((fs::path(m_folder) / name).string());
        else
            found.file = name;
        row(found);
    }
    // A stop requested during the last row also gives false, although every row was delivered.
    return !stop.stop_requested();
}

std::string CUserFirmwareFolder::Import(const std::string& path) const {
    const std::string name = fs::path(path).filename().string();
    // A file the index never lists could not be removed here either.
    if (!IsFirmwareName(name))
        return strprintf("'%s' is not a firmware file name (*_*.xml): not imported.", name.c_str());
    std::string error;
    if (!Ensure(error)) return error;
    std::error_code code;
    // A file of the same name already in the folder is replaced without a question.
    fs::copy_file(path, fs::path(m_folder) / name, fs::copy_options::overwrite_existing, code);
    return code ? Failure("Error copying file.", code) : std::string();
}

// Ends at the first failure; the files before it stay deleted and the ones after it are not
// touched.
std::string CUserFirmwareFolder::Remove(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        std::error_code code;
        // remove() returns false with a clear code when the file does not exist, so that case gets
        // its own "no such file" error below.
        if (!fs::remove(fs::path(m_folder) / fs::path(name).filename(), code) || code)
            return Failure("Error deleting file.",
                           code ? code : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return {};
}

std::string CUserFirmwareFolder::RemoveAll() const { return Remove(Names()); }

// The destination folder must exist, as it is not created here. The first failure ends the export
// and leaves the copies already made.
std::string CUserFirmwareFolder::Export(const std::vector<std::string>& names, const std::string& destination) const {
    for (const std::string& name : names) {
        std::error_code code;
        fs::copy_file(fs::path(m_folder) / name, fs::path(destination) / name, fs::copy_options::overwrite_existing,
                      code);
        if (code) return Failure("Error copying file.", code);
    }
    return {};
}

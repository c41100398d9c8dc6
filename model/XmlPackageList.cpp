/*
 * Finds the folders that hold a brand's dictionary files and answers which folder belongs to an
 * index. Scan rebuilds the list with a single brand, collects its modules from the program folder,
 * the machine registry and the user's stored entries, and finally selects the one with the highest
 * version. GetFolder and GetFirmwareFilePath then work on that result, so Scan has to run first.
 * SavePatchFolders writes the flagged modules back in the form the next Scan reads. The list owns
 * its brands, so a new Scan invalidates CBrand pointers obtained earlier.
 */
#include "model/XmlPackageList.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/AppFolders.h"
#include "platform/Registry.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace {

constexpr const char* kPatchTitle = "SolvaneHVPatch";
constexpr const char* kPatchDescriptionFile = "SolvaneHVPatch.cdi";
// Machine key of the separately installed patch product and its value naming the install folder.
constexpr const char* kPatchProductKey = "SOFTWARE\\Veltrane\\SolvaneHVPatch";
constexpr const char* kPatchInstallPathValue = "InstallPath";
// The user's modules per brand, below the registry path in the user hive.
constexpr const char* kUserModulesKey = "%s\\Xml";
constexpr const char* kUserModulesValue = "Patch";
constexpr const char* kUserModuleKind = "user";
// Any flag other than 0 makes SavePatchFolders store the module, which is how user additions
// survive the next Scan.
constexpr uint32_t kUserModuleFlags = 1;

// Compares byte by byte. The casts are needed because tolower is undefined for negative char
// values; a letter encoded in several bytes is not folded as a whole.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The error_code form makes a missing or unreadable path come out as false instead of throwing.
bool IsDirectory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The current folder of a brand: the module with the highest dotted version. A module must be
// strictly higher than the best so far (starting from 0), so a version 0 never wins.
void SelectNewestModule(CBrand& brand) {
    uint64_t best = 0;
    // Cleared first, so a brand without an eligible module ends with no selection and GetFolder
    // returns an empty text for index 0.
    brand.m_strSelected.clear();
    for (const auto& [path, module] : brand.m_mapModules) {
        const uint64_t version = ParseDottedVersion(module->m_strVersion);
        // Of two modules with equal versions, the first one met stays selected.
        if (version > best) {
            best = version;
            brand.m_strSelected = path;
        }
    }
}

}  // namespace

// Null when nothing is selected. The module belongs to the brand, so the pointer must not be kept
// across a Scan.
CPathModule* CBrand::FindOwnModule() const {
    auto found = m_mapModules.find(m_strSelected);
    return found == m_mapModules.end() ? nullptr : found->second.get();
}

// Created on first use, and the language makes that first call thread-safe. It does not scan by
// itself.
CXmlPackageList& GlobalPackages() {
    static CXmlPackageList packages;
    return packages;
}

// Succeeds only when the file loads and both properties have a value. The outputs are written in
// either case, so after a failure they may be empty or half filled and should not be used. Either
// pointer may be null, and a repeated property takes its last value.
bool ReadCdiProperties(const std::string& path, std::string* title, std::string* version) {
    std::string foundTitle, foundVersion;
    CXmlDocument document;
    const bool loaded = SUCCEEDED(document.LoadWhole(path));
    if (loaded) {
        for (const auto& child : document.GetRoot().Children()) {
            if (child->GetName() != "property") continue;
            const std::string name = child->GetAttribute("name");
            if (name == "Title")
                foundTitle = child->GetAttribute("value");
            else if (name == "Version")
                foundVersion = child->GetAttribute("value");
        }
    }
    if (title) *title = foundTitle;
    if (version) *version = foundVersion;
    return loaded && !foundTitle.empty() && !foundVersion.empty();
}

// Packs up to four numbers of 16 bits each into one value, the first on top, so versions compare
// as plain integers. "2.10.3" becomes 0x0002000A00030000, which is above "2.9", where comparing
// the texts would say the opposite. Empty pieces are skipped, a piece that is not a number counts
// as 0, and empty text gives 0.
uint64_t ParseDottedVersion(std::string_view text) {
    uint64_t number = 0;
    int pieces = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) dot = text.size();
        if (dot > start) {
            const long piece = std::atol(std::string(text.substr(start, dot - start)).c_str());
            number = (number << 16) | (static_cast<uint64_t>(piece) & 0xFFFF);
            ++pieces;
        }
        start = dot + 1;
    }
    for (; pieces < 4; ++pieces) number <<= 16;
    return number;
}

// The module's folder is derived from the description file: "/opt/a/b.cdi" registers "/opt/a/Xml"
// with file "b.cdi". A module already known for that folder stays and the call returns false. The
// brand's selection is not touched, so a module added after Scan is selected at the earliest by
// the next one.
bool RegisterConfigFolder(CBrand* brand, const std::string& descriptionPath, const char* installedBy, uint32_t flags) {
    if (!brand) return false;
    std::string title, version;
    if (!ReadCdiProperties(descriptionPath, &title, &version)) return false;
    const size_t slash = descriptionPath.rfind('/');
    // A description without a folder, or directly in the root folder, is refused.
    if (slash == std::string::npos || slash == 0) return false;
    const std::string path = descriptionPath.substr(0, slash + 1) + "Xml";
    if (brand->m_mapModules.count(path)) return false;
    auto module = std::make_unique<CPathModule>();
    module->m_strXmlFolder = path;
    module->m_strFile = descriptionPath.substr(slash + 1);
    module->m_strVersion = version;
    module->m_strInstalledBy = installedBy ? installedBy : "";
    module->m_nFlags = flags;
    brand->m_mapModules.emplace(path, std::move(module));
    if (brand->m_strTitle.empty()) brand->m_strTitle = title;
    return true;
}

// Registers the patch only if the description in the folder carries the expected title. The
// module's folder is the Xml subfolder when there is one, otherwise the folder itself.
void RegisterPatchProduct(CBrand* brand, const std::string& folder) {
    if (!brand) return;
    const std::string xmlFolder = strprintf("%s/Xml", folder.c_str());
    const std::string path = IsDirectory(xmlFolder) ? xmlFolder : folder;
    std::string title, version;
    if (!ReadCdiProperties(strprintf("%s/%s.cdi", folder.c_str(), kPatchTitle), &title, &version) ||
        title != kPatchTitle)
        return;
    auto module = std::make_unique<CPathModule>();
    module->m_strXmlFolder = path;
    module->m_strFile = kPatchDescriptionFile;
    module->m_strVersion = version;
    // Taken before the move: the map then owns the object, but its address does not change, so the
    // installer text can still be filled in below.
    CPathModule* registered = module.get();
    // Replaces a module already registered for this folder and sets the title regardless, whereas
    // RegisterConfigFolder leaves existing values alone.
    brand->m_mapModules[path] = std::move(module);
    brand->m_strTitle = kPatchTitle;

    std::string productTitle, productVersion;
    if (ReadCdiProperties(strprintf("%s/%s.cdi", folder.c_str(), platform::kProductTitle), &productTitle,
                          &productVersion) &&
        productTitle == platform::kProductTitle)
        registered->m_strInstalledBy = productTitle + " " + productVersion;
}

// Destroys the brands together with their modules and custom setups.
void CXmlPackageList::RemoveAll() {
    m_arrBrands.clear();
    m_nCurrent = 0;
}

// The order of the steps matters: for one folder the module registered first stays, so the program
// folder takes precedence over the installed patch, and both over the user's entries.
void CXmlPackageList::Scan() {
    RemoveAll();
    auto maker = std::make_unique<CBrand>();
    maker->m_strName = platform::kMakerName;
    // Installed, the shared data lie read-only below share/: the brand's own files (the dictionary
    // index, the user's descriptions) go to the per-user data folder.
    maker->m_strDataFolder = platform::IsInstalled() ? platform::UserDataFolder() : platform::CommonDataFolder();
    // The raw pointer is taken before ownership moves into the list and remains valid while the
    // list holds the brand.
    CBrand* brand = maker.get();
    m_arrBrands.push_back(std::move(maker));
    m_nCurrent = 0;

    RegisterPatchProduct(brand, platform::ProgramFolder());

    platform::Registry& machine = platform::Registry::hive(platform::RegistryHive::LocalMachine);
    const std::string installPath = machine.getString(kPatchProductKey, kPatchInstallPathValue).value_or("");
    if (!installPath.empty()) {
        // The install path is joined as stored: it normally ends with a separator already.
        const std::string path = installPath + "Xml";
        const std::string description = strprintf("%s/%s", installPath.c_str(), kPatchDescriptionFile);
        std::string title, version;
        if (ReadCdiProperties(description, &title, &version) && title == kPatchTitle &&
            !brand->m_mapModules.count(path)) {
            auto module = std::make_unique<CPathModule>();
            module->m_strXmlFolder = path;
            module->m_strFile = kPatchDescriptionFile;
            module->m_strVersion = version;
            module->m_strInstalledBy = kPatchTitle;
            brand->m_mapModules.emplace(path, std::move(module));
            if (brand->m_strTitle.empty()) brand->m_strTitle = kPatchTitle;
        }
    }

    const std::string customKey = platform::RegistryPath() + "\\Custom";
    for (const std::string& name : machine.subKeys(customKey)) {
        // The empty value name reads the key's default value, which holds the path of the
        // description file.
        const std::string description = machine.getString(customKey + "\\" + name, "").value_or("");
        std::string title, version;
        if (description.empty() || !ReadCdiProperties(description, &title, &version)) continue;
        const size_t slash = description.rfind('/');
        if (slash == std::string::npos || slash == 0) continue;
        auto custom = std::make_unique<CTeskSetupCustom>();
        // Unlike a module, a custom setup uses the folder of the description itself, without an
        // Xml subfolder. Its position in this array gives its index in GetFolder, so skipped
        // entries leave no gap.
        custom->m_strFolder = description.substr(0, slash);
        custom->m_strName = name;
        custom->m_strVersion = version;
        brand->m_arrCustom.push_back(std::move(custom));
    }

    // The modules the user added, stored per brand by SavePatchFolders: "<dir>/Xml/<file>" names the
    // description file "<dir>/<file>". Brands the list does not know keep their stored entries.
    platform::Registry& user = platform::Registry::hive(platform::RegistryHive::CurrentUser);
    const std::string userKey = strprintf(kUserModulesKey, platform::RegistryPath().c_str());
    for (const std::string& name : user.subKeys(userKey)) {
        CBrand* owner = FindBrand(name);
        if (!owner) continue;
        const auto entries = user.getMultiString(userKey + "\\" + name, kUserModulesValue);
        if (!entries) continue;
        // "/opt/a/Xml/b.cdi" is split into "/opt/a/Xml" and "b.cdi", then the last folder is
        // dropped to get "/opt/a/b.cdi", from which RegisterConfigFolder derives the same Xml
        // folder again. An entry whose description cannot be read is left out, and the next save,
        // which rewrites the list, no longer contains it.
        for (const std::string& entry : *entries) {
            const size_t slash = entry.rfind('/');
            if (slash == std::string::npos || slash == 0) continue;
            const std::string xmlFolder = entry.substr(0, slash);
            const size_t parent = xmlFolder.rfind('/');
            if (parent == std::string::npos) continue;
            const std::string description = xmlFolder.substr(0, parent + 1) + entry.substr(slash + 1);
            RegisterConfigFolder(owner, description, kUserModuleKind, kUserModuleFlags);
        }
    }

    // Comes last because the choice needs the modules from all sources.
    for (auto& each : m_arrBrands) SelectNewestModule(*each);
}

// One brand's failure does not stop the others; the result is true only if every step worked.
bool CXmlPackageList::SavePatchFolders() const {
    platform::Registry& user = platform::Registry::hive(platform::RegistryHive::CurrentUser);
    const std::string userKey = strprintf(kUserModulesKey, platform::RegistryPath().c_str());
    if (!user.createKey(userKey)) return false;
    bool saved = true;
    for (const auto& brand : m_arrBrands) {
        const std::string key = userKey + "\\" + brand->m_strName;
        if (!user.createKey(key)) {
            saved = false;
            continue;
        }
        std::vector<std::string> entries;
        for (const auto& [folder, module] : brand->m_mapModules)
            if (module->m_nFlags != 0) entries.push_back(strprintf("%s/%s", folder.c_str(), module->m_strFile.c_str()));
        // The registry call stands left of the &&, so it is made even after an earlier brand
        // failed.
        if (!entries.empty())
            saved = user.setMultiString(key, kUserModulesValue, entries) && saved;
        else if (user.value(key, kUserModulesValue))
            saved = user.deleteValue(key, kUserModulesValue) && saved;
    }
    return saved;
}

// Expects XML whose root names the brand in its "brand" attribute. Text that cannot be parsed
// leaves the current brand unchanged.
bool CXmlPackageList::SelectBrand(std::string_view xmlText) {
    CXmlDocument document;
    return SUCCEEDED(document.LoadXml(xmlText)) && SelectBrandNamed(document.GetRoot().GetAttribute("brand"));
}

bool CXmlPackageList::SelectBrand(std::u16string_view xmlText) {
    CXmlDocument document;
    return SUCCEEDED(document.LoadXmlW(xmlText)) && SelectBrandNamed(document.GetRoot().GetAttribute("brand"));
}

// True means the current brand has changed. An empty or unknown name gives false, and so does the
// brand that is already current.
bool CXmlPackageList::SelectBrandNamed(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < m_arrBrands.size(); ++i) {
        if (!EqualsIgnoringCase(m_arrBrands[i]->m_strName, name)) continue;
        if (static_cast<int>(i) == m_nCurrent) return false;
        m_nCurrent = static_cast<int>(i);
        return true;
    }
    return false;
}

// Ignores case, and returns null for an unknown name. The brand stays owned by the list.
CBrand* CXmlPackageList::FindBrand(std::string_view brandName) const {
    for (const auto& brand : m_arrBrands)
        if (EqualsIgnoringCase(brand->m_strName, brandName)) return brand.get();
    return nullptr;
}

CBrand* CXmlPackageList::GetCurrentBrand() const {
    // Covers the empty list, where the current index is 0 but no brand exists.
    if (m_nCurrent < 0 || static_cast<size_t>(m_nCurrent) >= m_arrBrands.size()) return nullptr;
    return m_arrBrands[static_cast<size_t>(m_nCurrent)].get();
}

// Index 0 is the selected module, 1 the Xml folder below the brand's data folder, and from 2 on
// the custom setups, so 3 means the second one. A null or empty name means the current brand, but
// an unknown name gives an empty text and does not fall back to it.
std::string CXmlPackageList::GetFolder(int nFw, const char* brandName) const {
    const CBrand* brand = brandName && *brandName ? FindBrand(brandName) : GetCurrentBrand();
    if (!brand || nFw < 0) return {};
    if (nFw == 0) return brand->m_strSelected;
    if (nFw == 1) return strprintf("%s/Xml", brand->m_strDataFolder.c_str());
    const size_t custom = static_cast<size_t>(nFw - 2);
    return custom < brand->m_arrCustom.size() ? brand->m_arrCustom[custom]->m_strFolder : std::string();
}

std::string GetFirmwareFilePath(const CXmlNode* entry, const CXmlPackageList& packages) {
    if (!entry) return {};
    const std::string brand = entry->GetAttribute("brand");
    // A missing brand is caught here because GetFolder would take the empty name as the current
    // brand and return a folder the entry never named. A missing "nFw" reads as 0, the selected
    // module.
    const std::string folder =
        brand.empty() ? std::string()
                      : packages.GetFolder(static_cast<int>(entry->GetAttributeLong("nFw", 0)), brand.c_str());
    // Without a folder there is no file: never a path at the root.
    if (folder.empty()) return {};
    return strprintf("%s/%s", folder.c_str(), entry->GetAttribute("file").c_str());
}

#pragma once
// The providers of device configuration XML (brands) and their versioned folders (modules), each
// module announced by a package description file (".cdi"). Built once at start-up by
// CXmlPackageList::Scan; the dictionary choice and the application shell ask it for folders.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CXmlNode;

// One module: a folder searched for configuration files.
struct CPathModule {
    std::string m_strXmlFolder;    // the folder searched (the "Xml" folder); the brand's map key
    std::string m_strFile;         // file name of the package description file
    std::string m_strVersion;      // its "Version" property (dotted text)
    std::string m_strInstalledBy;  // "SolvaneHVPatch", "user", or "Solvane DE Rodar <version>"
    uint32_t m_nFlags = 0;         // not 0 for modules the user added (kept in the user's registry)
};

// One custom module, announced under the product's "Custom" registry key.
struct CTeskSetupCustom {
    std::string m_strFolder;  // folder of its description file, no trailing "/"
    std::string m_strName;    // the registry subkey that announced it
    std::string m_strVersion;
};

// One provider of device configuration XML.
class CBrand {
public:
    std::string m_strName;                                             // compared without case
    std::map<std::string, std::unique_ptr<CPathModule>> m_mapModules;  // by Xml folder
    std::string m_strSelected;                                         // Xml folder of the active module
    std::string m_strTitle;                                            // Title of the first module registered
    std::string m_strDataFolder;                                       // base of the brand's own files
    std::vector<std::unique_ptr<CTeskSetupCustom>> m_arrCustom;

    // The module whose Xml folder is the selected one; null when none.
    CPathModule* FindOwnModule() const;
};

class CXmlPackageList {
public:
    std::vector<std::unique_ptr<CBrand>> m_arrBrands;
    int m_nCurrent = 0;

    void RemoveAll();
    // Rebuilds the list from the program folder, the installed patch product, the custom modules of
    // the machine registry and the modules the user added (needs InitProgramFolders first).
    void Scan();
    // Stores each brand's user modules (flags not 0) in the user hive, "<registry path>\Xml\<brand>"
    // value "Patch": one "<Xml folder>/<description file>" entry per module; a brand without any
    // loses the value. False when a key or value could not be written.
    bool SavePatchFolders() const;
    // Makes the brand named by the XML text's root attribute "brand" current; true when the
    // current brand changed.
    bool SelectBrand(std::string_view xmlText);
    bool SelectBrand(std::u16string_view xmlText);

    // The brand of that name (without case), or the current one when no name is given.
    CBrand* FindBrand(std::string_view brandName) const;
    CBrand* GetCurrentBrand() const;
    // nFw 0: the brand's selected folder; 1: its data folder followed by "/Xml"; 2 and above: the
    // folder of its custom module nFw - 2. Empty when the brand or the module does not exist.
    std::string GetFolder(int nFw, const char* brandName) const;

private:
    bool SelectBrandNamed(const std::string& name);
};

// The application's list.
CXmlPackageList& GlobalPackages();

// Title and Version of a package description file; true only when the file was read and both
// are non-empty.
bool ReadCdiProperties(const std::string& path, std::string* title, std::string* version);
// Up to four dotted decimal parts, 16 bits each, the first highest: "1.2" is 1<<48 | 2<<32.
uint64_t ParseDottedVersion(std::string_view text);
// Registers the module announced by one description file; true when a new module was added.
bool RegisterConfigFolder(CBrand* brand, const std::string& descriptionPath, const char* installedBy, uint32_t flags);
// Registers the module of the product's own folder (SolvaneHVPatch.cdi there).
void RegisterPatchProduct(CBrand* brand, const std::string& folder);
// "<folder>/<file>" of a dictionary list entry: the folder from its "brand" and "nFw".
std::string GetFirmwareFilePath(const CXmlNode* entry, const CXmlPackageList& packages = GlobalPackages());

#pragma once
// The motor catalogue of the current brand and the user's own motors, indexed by motor id for the
// motor pages; older user motor files are migrated.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "xml/XmlDocument.h"

inline constexpr const char* kMotorCatalogueFile = "Motors.xml";
inline constexpr const char* kUserMotorsFile = "MotorsUser.xml";
inline constexpr const char* kOldUserMotorsFile = "UserMotors.xml";

class CMotorCatalogue {
public:
    CMotorCatalogue();
    CMotorCatalogue(const CMotorCatalogue&) = delete;
    CMotorCatalogue& operator=(const CMotorCatalogue&) = delete;

    // The folders: the current brand's data folder (the catalogue) and the per-user data folder (the
    // user motor files).
    void SetFolders(const std::string& catalogueFolder, const std::string& userDataFolder);
    const std::string& UserMotorsPath() const { return m_userMotorsPath; }

    // Loads the catalogue and the user motors into the index; an error text, or empty when the index is
    // ready or nothing had to be done.
    std::string LoadMotorDatabase(int32_t deviceKind, const std::string& motorClass);
    // Fills the document from the user motor file, creating, migrating or repairing that file (a file
    // that is replaced is backed up first).
    void LoadUserMotors(CXmlDocument& document);
    // A user motor document from a file of the current or of the older format.
    static std::unique_ptr<CXmlDocument> OpenUserMotorsDocument(const std::string& path);
    // Merges the data of the motor's components into the motor element.
    static void ExpandMotorComponents(CXmlNode* motor, const CXmlDocument* catalogue);
    // Empties the index (at the start of every connection).
    void ClearIndex() { index.clear(); }
    // The motor element of an id (any case), or null.
    CXmlNode* FindMotor(const std::string& id) const;

    CXmlDocument catalogue;
    int32_t catalogueVersion = 0;
    CXmlDocument userMotors;
    std::map<std::string, CXmlNode*> index;  // lower-case id -> element of either document

private:
    std::string m_catalogueFolder;
    std::string m_userDataFolder;
    std::string m_userMotorsPath;
};

/*
 * Builds one index of motors by lower-case id from two XML documents, the catalogue and the user's
 * own motor file. LoadMotorDatabase takes the catalogue groups mapped to the device kind, then the
 * user group of the motor class, and FindMotor looks ids up in the result. The index holds plain
 * pointers into both documents, so neither may be cleared or reloaded while it is in use.
 * LoadUserMotors also repairs or creates the user file, converting the older format through
 * OpenUserMotorsDocument. ExpandMotorComponents works on a single motor node and does not touch
 * the index.
 */
#include "device/motors/MotorCatalogue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"

namespace {

std::string Lower(std::string text) {
    // The character goes in as unsigned char because std::tolower is undefined for negative
    // values, which a plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Ids separated by blanks or commas.
std::vector<std::string> SplitIds(const std::string& text) {
    std::vector<std::string> ids;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t') {
            // Empty pieces are dropped, so "12, 15" gives two ids although two separators stand
            // between them.
            if (!current.empty()) ids.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) ids.push_back(current);
    return ids;
}

void MakeEmptyUserDocument(CXmlDocument& document) {
    document.Clear();
    document.GetRoot().SetName("Motors");
    document.GetRoot().SetAttribute("version", "1");
}

// A copy of the file beside it under a name not used yet, before the file is replaced.
bool BackUpFile(const std::string& path) {
    std::error_code error;
    // Tries "x.xml.bak", then "x.xml.1.bak" and so on up to 999. The result is false when all the
    // names are taken or the copy fails, and callers then must not overwrite the file.
    for (int n = 0; n < 1000; ++n) {
        const std::string backup = n == 0 ? path + ".bak" : strprintf("%s.%d.bak", path.c_str(), n);
        if (std::filesystem::exists(backup, error)) continue;
        return std::filesystem::copy_file(path, backup, error);
    }
    return false;
}

}  // namespace

CMotorCatalogue::CMotorCatalogue() = default;

void CMotorCatalogue::SetFolders(const std::string& catalogueFolder, const std::string& userDataFolder) {
    m_catalogueFolder = catalogueFolder;
    m_userDataFolder = userDataFolder;
    m_userMotorsPath = (std::filesystem::path(userDataFolder) / kUserMotorsFile).string();
}

CXmlNode* CMotorCatalogue::FindMotor(const std::string& id) const {
    const auto found = index.find(Lower(id));
    return found == index.end() ? nullptr : found->second;
}

std::string CMotorCatalogue::LoadMotorDatabase(int32_t deviceKind, const std::string& motorClass) {
    // A filled index is kept as it is: a call with another device kind or motor class changes
    // nothing until the index has been emptied.
    if (!index.empty()) return {};
    catalogue.Clear();
    const std::string path = (std::filesystem::path(m_catalogueFolder) / kMotorCatalogueFile).string();
    // A missing folder or an unreadable catalogue is no error; the user's motors are then the only
    // ones indexed.
    if (!m_catalogueFolder.empty() && catalogue.LoadWhole(path) == S_OK) {
        CXmlNode& root = catalogue.GetRoot();
        // This return and the version check below leave before the user motors are loaded, so the
        // index stays empty and the next call tries again.
        if (root.GetName() != "Motors") return "Motors: read file error or not a database motor file";
        catalogueVersion = static_cast<int32_t>(root.GetAttributeLong("version", 0));
        if (catalogueVersion >= 2)
            return strprintf(
                "motor file version greater than %s interpreter version. Please install a newer version of %s",
                platform::kProductTitle, platform::kProductTitle);
        std::string groups;
        bool found = false;
        if (const CXmlNode* map = root.FindChild("Map")) {
            for (const auto& entry : map->Children()) {
                if (!entry->IsElement() || entry->GetAttributeLong("family", 0) != deviceKind) continue;
                // The whole text counts, however long.
                groups = entry->GetAttribute("groups");
                found = true;
                break;
            }
        }
        const std::vector<std::string> ids = found ? SplitIds(groups) : std::vector<std::string>();
        const std::set<std::string> wanted(ids.begin(), ids.end());
        // Without a map entry for the device kind, or with an empty group list, no catalogue motor
        // is indexed.
        if (!wanted.empty()) {
            for (const auto& group : root.Children()) {
                if (!group->IsElement() || group->GetName() != "Group" || !wanted.count(group->GetAttribute("id")))
                    continue;
                for (const auto& motor : group->Children()) {
                    if (!motor->IsElement() || motor->GetName() != "Motor") continue;
                    const std::string id = motor->GetAttribute("id");
                    if (!id.empty()) index[Lower(id)] = motor.get();
                }
            }
        }
    } else {
        catalogue.Clear();
    }

    // Loaded before its motors are indexed, since loading replaces the nodes the index is to point
    // to.
    LoadUserMotors(userMotors);
    for (const auto& group : userMotors.GetRoot().Children()) {
        if (!group->IsElement() || group->GetName() != "Group" || group->GetAttribute("id") != motorClass) continue;
        for (const auto& motor : group->Children()) {
            if (!motor->IsElement() || motor->GetName() != "Motor") continue;
            const std::string id = motor->GetAttribute("id");
            // Assignment lets the later entry win, so a user motor with the id of a catalogue
            // motor takes its place.
            if (!id.empty()) index[Lower(id)] = motor.get();
        }
        // Only the first group with this class is read.
        break;
    }
    return {};
}

void CMotorCatalogue::LoadUserMotors(CXmlDocument& document) {
    document.Clear();
    std::error_code error;
    const bool exists = std::filesystem::exists(m_userMotorsPath, error);
    if (exists && document.LoadWhole(m_userMotorsPath) == S_OK) {
        if (document.GetRoot().GetName() == "Motors") return;
        // A foreign file becomes an empty user motor file; its content is kept aside.
        MakeEmptyUserDocument(document);
        // The file is replaced only once its copy exists. Otherwise it stays as it was and the
        // empty document lives in memory alone.
        if (BackUpFile(m_userMotorsPath)) document.Save(m_userMotorsPath);
        return;
    }
    // No usable file: carry the motors of the older file over. A file that is there but unreadable is
    // kept aside first, and left in place when that fails.
    if (exists && !BackUpFile(m_userMotorsPath)) {
        MakeEmptyUserDocument(document);
        return;
    }
    // Never null: a missing older file gives an empty document, so the save below creates a user
    // file even when there is nothing to carry over.
    std::unique_ptr<CXmlDocument> old =
        OpenUserMotorsDocument((std::filesystem::path(m_userDataFolder) / kOldUserMotorsFile).string());
    // Drops whatever the failed load may have left before the older motors are copied in.
    document.Clear();
    document.GetRoot().CopyFrom(&old->GetRoot());
    old.reset();
    document.Save(m_userMotorsPath);
}

std::unique_ptr<CXmlDocument> CMotorCatalogue::OpenUserMotorsDocument(const std::string& path) {
    auto loaded = std::make_unique<CXmlDocument>();
    if (loaded->LoadWhole(path) != S_OK) {
        MakeEmptyUserDocument(*loaded);
        return loaded;
    }
    const std::string rootName = loaded->GetRoot().GetName();
    if (rootName == "Motors") return loaded;
    auto converted = std::make_unique<CXmlDocument>();
    MakeEmptyUserDocument(*converted);
    if (rootName != "MOTORS_DATA") return converted;
    const CXmlNode* motors = loaded->GetRoot().FindChild("MOTORS");
    if (!motors) return converted;
    CXmlNode& root = converted->GetRoot();
    CXmlNode* stepper = nullptr;
    CXmlNode* brushless = nullptr;
    for (const auto& old : motors->Children()) {
        if (!old->IsElement()) continue;
        // A motor without a Class counts as a stepper; a class other than "stepper" makes it
        // brushless.
        const bool isStepper = old->GetAttribute("Class", "stepper") == "stepper";
        // A reference to the pointer, so that the group created below is remembered for the next
        // motor of its kind. A group thus appears only when it has a motor.
        CXmlNode*& group = isStepper ? stepper : brushless;
        if (!group) {
            group = root.AddChild("Group");
            group->SetAttribute("id", isStepper ? "stepper" : "brushless");
        }
        CXmlNode* motor = group->AddChild("Motor");
        for (const auto& attribute : old->Attributes()) {
            const std::string& name = attribute->GetName();
            // The class is not copied because the group's id now carries it; GUID="A1" becomes
            // id="A1".
            if (name == "Class") continue;
            motor->SetAttribute(name == "GUID" ? "id" : name, attribute->GetValue());
        }
    }
    return converted;
}

void CMotorCatalogue::ExpandMotorComponents(CXmlNode* motor, const CXmlDocument* catalogueDocument) {
    if (!motor) return;
    const CXmlAttribute* attribute = motor->FindAttribute("Components");
    if (!attribute) return;
    const std::string text = attribute->GetValue();
    // The text was copied first because the attribute ends here. With it gone, a second call for
    // the same motor finds nothing to expand.
    motor->RemoveAttribute("Components");
    if (text.empty() || !catalogueDocument) return;
    const CXmlNode* components = catalogueDocument->GetRoot().FindChild("Components");
    if (!components) return;
    for (const std::string& id : SplitIds(text)) {
        // The child named after the id is added even when no component of that id is found.
        motor->AddChild(id);
        for (const auto& component : components->Children()) {
            if (!component->IsElement() || component->GetAttribute("id") != id) continue;
            for (const auto& data : component->Attributes()) {
                if (data->GetName() == "id") continue;
                // Values already there win, the motor's own first and then those of earlier
                // components: for "A B" with the same attribute in both, A's value stays.
                if (!motor->FindAttribute(data->GetName())) motor->SetAttribute(data->GetName(), data->GetValue());
            }
            break;
        }
    }
}

/*
 * These commands work on the user motors of the device's current motor class: they copy motors in
 * from another file, copy them out to one, or delete the database file. Import and export take the
 * same path: find the class's group, list its motors, let the user pick, copy the picked nodes
 * into the target group and save. Picks come back as positions in the candidate list, whose
 * entries point into a loaded document, so that document must stay loaded and unchanged until
 * copying is done. Import also compares ids against the catalogue's index, which has to be loaded
 * first.
 */
#include "device/motors/UserMotorCommands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace usermotors {

using platform::strprintf;

namespace {

// Taking each character as unsigned char keeps bytes above 127 from reaching tolower as negative
// values, which it does not accept.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The id is compared exactly, letter case included, and the first match wins when several groups
// share it. With `create` set a missing group is appended to the root, so null comes back only
// when `create` is false.
CXmlNode* GroupOf(CXmlNode& root, const std::string& motorClass, bool create) {
    for (const auto& child : root.Children())
        if (child->IsElement() && child->GetName() == "Group" && child->GetAttribute("id") == motorClass)
            return child.get();
    if (!create) return nullptr;
    CXmlNode* group = root.AddChild("Group");
    group->SetAttribute("id", motorClass);
    return group;
}

// A null group gives an empty list, so the result of a failed GroupOf lookup can be passed
// straight in.
std::vector<const CXmlNode*> MotorsOf(const CXmlNode* group) {
    std::vector<const CXmlNode*> motors;
    if (!group) return motors;
    for (const auto& child : group->Children())
        if (child->IsElement() && child->GetName() == "Motor") motors.push_back(child.get());
    return motors;
}

std::vector<int> Select(CTesk& device, const char* title, const char* button,
                        const std::vector<const CXmlNode*>& candidates) {
    return device.ShowMotorSelection(title, false, button, candidates);
}

void Inform(const std::string& text, const char* caption) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONINFORMATION);
}

void Warn(const std::string& text, const char* caption) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace

int Import(CTesk& device, const std::string& path) {
    CMotorCatalogue& motors = device.Motors();
    std::unique_ptr<CXmlDocument> source = CMotorCatalogue::OpenUserMotorsDocument(path);
    // These pointers lead into `source`, which therefore has to live until the copying below is
    // done. A missing group is not created here, since it simply means there is nothing to import.
    const std::vector<const CXmlNode*> candidates = MotorsOf(GroupOf(source->GetRoot(), device.m_motorClass, false));
    if (candidates.empty()) {
        Inform(strprintf("No motors of type '%s' contained in the file.", device.m_motorClass.c_str()), kImportCaption);
        return 0;
    }
    // Has to come before the id check in the loop below, which looks into motors.index.
    motors.LoadMotorDatabase(device.m_deviceKind, device.m_motorClass);
    const std::vector<int> chosen = Select(device, kImportCaption, "Import", candidates);
    if (chosen.empty()) {
        Inform("Empty selection. No motors has been imported.", kImportCaption);
        return 0;
    }
    CXmlNode* group = GroupOf(motors.userMotors.GetRoot(), device.m_motorClass, true);
    int count = 0;
    for (int i : chosen) {
        const CXmlNode* candidate = candidates[static_cast<size_t>(i)];
        const std::string id = Lower(candidate->GetAttribute("id"));
        // Ids count as equal whatever their letter case: "AB-1" and "ab-1" share the key "ab-1".
        // Since an added motor enters the index at once, a second one with the same id in the same
        // selection is skipped too.
        if (motors.index.count(id)) continue;
        CXmlNode* motor = group->AddChild("Motor");
        motor->CopyFrom(candidate);
        motors.index[id] = motor;
        ++count;
    }
    if (count == 0) {
        Inform("The motor(s) already exist in the database", kImportCaption);
    } else {
        // Reached only when at least one motor was added, so picking nothing but known motors does
        // not rewrite the database file.
        const int result = motors.userMotors.Save(motors.UserMotorsPath());
        if (result == 0)
            Inform(strprintf("%d motor(s) has been succesfully imported.", count), kImportCaption);
        else
            Warn(strprintf("Error %d saving user motors database.", result), kImportCaption);
    }
    motors.ClearIndex();
    return count;
}

int Export(CTesk& device, const std::function<std::string()>& chooseTarget) {
    CMotorCatalogue& motors = device.Motors();
    motors.LoadMotorDatabase(device.m_deviceKind, device.m_motorClass);
    const std::vector<const CXmlNode*> candidates =
        MotorsOf(GroupOf(motors.userMotors.GetRoot(), device.m_motorClass, false));
    const std::vector<int> chosen = Select(device, kExportCaption, "Export", candidates);
    if (chosen.empty()) return 0;
    // The target is asked for only after motors were picked; a missing callback or an empty path
    // ends the export with nothing written.
    const std::string path = chooseTarget ? chooseTarget() : std::string();
    if (path.empty()) return 0;
    CXmlDocument target;
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    // The tests run left to right: loading is tried only for a path that exists, and the root name
    // is read only after a successful load. A file that passes all three keeps its content and
    // gets the motors appended to it.
    if (!exists || target.LoadWhole(path) != S_OK || target.GetRoot().GetName() != "Motors") {
        // A file of another kind is not overwritten without the user's word.
        if (exists &&
            platform::messageBox(strprintf("The file %s is not a user motors database. Replace it?", path.c_str()),
                                 kExportCaption, platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
            return 0;
        // Drops whatever a failed load or a file of another kind left in `target` before the new
        // root is set up.
        target.Clear();
        target.GetRoot().SetName("Motors");
        target.GetRoot().SetAttribute("version", "1");
    }
    CXmlNode* group = GroupOf(target.GetRoot(), device.m_motorClass, true);
    for (int i : chosen) group->AddChild("Motor")->CopyFrom(candidates[static_cast<size_t>(i)]);
    const int result = target.Save(path);
    if (result != 0) {
        Warn(strprintf("Error %d saving user motors database.", result), kExportCaption);
        return 0;
    }
    const int count = static_cast<int>(chosen.size());
    Inform(strprintf("%d motor(s) has been succesfully exported.", count), kExportCaption);
    return count;
}

bool DeleteDatabase(CTesk& device) {
    if (platform::messageBox("Delete the current user motors database files and create new. Confirm?",
                             "Delete user motors", platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return false;
    std::error_code error;
    // The error_code overload does not throw for a file system failure, and a file that is already
    // missing is no error to it.
    std::filesystem::remove(device.Motors().UserMotorsPath(), error);
    device.Motors().ClearIndex();
    return true;
}

}  // namespace usermotors

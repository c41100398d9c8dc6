/*
 * Reads a device description into the fields of CDeviceDescription and compares the program's
 * version with the limits that descriptions and index entries set. A load first settles the named
 * conditions: it gathers the cells they test, reads them in one call, evaluates each condition and
 * copies the client element without the parts whose condition fails. The device properties then
 * come from the Data element of that copy, which the object keeps in clientDocument. The names of
 * the error cells go into a record shared by the whole process, not into the object.
 */
#include "device/description/DeviceDescription.h"

#include <cstdlib>
#include <filesystem>

#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/BuildVersion.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

#ifndef SOLVANE_BUILD_NUMBER
// A build that does not define the number runs as build 0, which fails any positive minimum build.
#define SOLVANE_BUILD_NUMBER 0
#endif

namespace {

constexpr const char* kProduct = platform::kProductTitle;

void ShowCorrupted(const DescriptionLoadContext& context, const char* what) {
    if (context.messagesMuted) return;
    platform::messageBox(std::string("Configuration file corrupted: ") + what, kProduct,
                         platform::MB_OK | platform::MB_ICONERROR, context.owner);
}

// The loader of the dictionary already decided conditions on the hardware and on debug mode: an
// element that carries one of them is still here because it held.
bool DecidedByLoader(const std::string& condition) {
    return condition.find("hw=") != std::string::npos || condition.find("debug") != std::string::npos;
}

// Splits a "version[,build]" limit of an index entry.
void SplitIndexLimit(const std::string& text, std::string& version, std::string& build) {
    // "2.1,300" gives version "2.1" and build "300"; "2.1" leaves the build empty and ",300" the
    // version. The caller takes an empty part as no limit.
    const size_t comma = text.find(',');
    version = text.substr(0, comma);
    build = comma == std::string::npos ? std::string() : text.substr(comma + 1);
}

// A null name visits every child element; a null parent gives no visits. The walk cannot be
// stopped from the visitor.
template <typename Visit>
void ForEachElement(const CXmlNode* parent, const char* name, Visit visit) {
    if (!parent) return;
    for (const auto& child : parent->Children())
        if (child->IsElement() && (!name || child->GetName() == name)) visit(*child);
}

// cellName is both input and output: the name passed in stays when the list has no name attribute.
void ReadEnumeration(const CXmlNode& list, std::string& cellName, std::map<int, std::string>& names) {
    cellName = list.GetAttribute("name", cellName);
    ForEachElement(&list, "El", [&](const CXmlNode& element) {
        // Keys are cut to 16 bits, so a Value of -1 is stored as 65535. A repeated value takes the
        // later text.
        names[static_cast<uint16_t>(element.GetAttributeLong("Value", 0))] = element.GetAttribute("Text");
    });
}

// The `address` of the first ERROR of the group path under ERRORLIST; empty when absent.
std::string FirstErrorAddress(const CXmlNode* errorList, const char* group, const char* subGroup) {
    std::string address;
    // The walk cannot be broken off, so this flag turns every visit after the first hit into a
    // no-op. It is separate from the address because the first ERROR decides the result even when
    // its address is empty.
    bool found = false;
    ForEachElement(errorList, "GROUP", [&](const CXmlNode& outer) {
        if (found || outer.GetAttribute("name") != group) return;
        ForEachElement(&outer, "GROUP", [&](const CXmlNode& inner) {
            if (found || inner.GetAttribute("name") != subGroup) return;
            ForEachElement(&inner, "ERROR", [&](const CXmlNode& error) {
                if (found) return;
                found = true;
                address = error.GetAttribute("address");
            });
        });
    });
    return address;
}

}  // namespace

ProgramVersion CurrentProgramVersion() { return ProgramVersion{SOLVANE_VERSION_TEXT, SOLVANE_BUILD_NUMBER}; }

// One record for the whole process: each description loaded writes to the same names, whichever
// object loads it.
ErrorListCellNames& GlobalErrorListCellNames() {
    static ErrorListCellNames names;
    return names;
}

// A missing element and an explicit NONE are kept apart as kBusNone and kBusNoBus. A type text
// that is not in the list gives kBusOther.
uint8_t ParseBusType(const CXmlNode* busElement) {
    if (!busElement) return kBusNone;
    const std::string type = busElement->GetAttribute("Type");
    if (type == "CAN") return kBusCan;
    if (type == "MB485") return kBusModbus485;
    if (type == "PROFIBUS") return kBusProfibus;
    if (type == "ETHERCAT") return kBusEthercat;
    if (type == "NONE") return kBusNoBus;
    return kBusOther;
}

int32_t ParseConditionNumber(std::string_view text) {
    const std::string copy(text);
    const long value = std::atol(copy.c_str());
    // atol stops at the x of "0x1F" and returns 0, so only a zero result needs the test for the
    // prefix; the digits after it then give 31. The prefix must be lower case and at the very
    // start. A leading zero alone does not mean octal: "010" is 10.
    if (value == 0 && copy.compare(0, 2, "0x") == 0)
        return static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(copy.c_str() + 2, nullptr, 16)));
    return static_cast<int32_t>(value);
}

// Conditions are handled in two passes over the same terms. This object holds the maps for them
// only while a load runs.
CDeviceDescription::CDeviceDescription() = default;

// First pass: enters each cell named in the term with the value 0, going down through And and Or.
// The map keeps one entry per name, so a cell used by several conditions is read once.
void CDeviceDescription::CollectConditionCells(const CXmlNode& term) {
    if (!m_conditionCells) return;
    const std::string& kind = term.GetName();
    if (kind == "Cell") {
        m_conditionCells->emplace(term.GetAttribute("name"), 0);
    } else if (kind == "And" || kind == "Or") {
        ForEachElement(&term, nullptr, [&](const CXmlNode& child) { CollectConditionCells(child); });
    }
}

// Second pass: decides one term from the values read before. A term of an unknown kind, an unknown
// cell and a cell without a comparison all count as false, so a condition that is not understood
// removes its element instead of keeping it.
bool CDeviceDescription::EvaluateCondition(const CXmlNode& term) const {
    const std::string& kind = term.GetName();
    if (kind == "Cell") {
        const std::string name = term.GetAttribute("name");
        if (name.empty() || !m_conditionCells) return false;
        const auto cell = m_conditionCells->find(name);
        if (cell == m_conditionCells->end()) return false;
        // The mask applies before every kind of comparison: 0x35 with mask 0x0F is compared as 5.
        uint32_t v = cell->second;
        if (const CXmlAttribute* mask = term.FindAttribute("mask"))
            v &= static_cast<uint32_t>(ParseConditionNumber(mask->GetValue()));
        const auto listHolds = [v](const std::string& list) {
            // Walks a comma-separated list: for "1,0x10" it tests 1, moves to position 2, tests
            // 16, and ends at position 7, past the length of 6. An empty list matches nothing, so
            // an empty "not" holds for any value.
            for (size_t start = 0; !list.empty() && start <= list.size();) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                if (static_cast<uint32_t>(ParseConditionNumber(list.substr(start, comma - start))) == v) return true;
                start = comma + 1;
            }
            return false;
        };
        // Only the first attribute present counts, in the order value, not, gt, lt; they are not
        // combined. The last two compare as signed numbers, so 0xFFFFFFFF counts as -1 there.
        if (const CXmlAttribute* value = term.FindAttribute("value")) return listHolds(value->GetValue());
        if (const CXmlAttribute* notValue = term.FindAttribute("not")) return !listHolds(notValue->GetValue());
        if (const CXmlAttribute* gt = term.FindAttribute("gt"))
            return static_cast<int32_t>(v) > ParseConditionNumber(gt->GetValue());
        if (const CXmlAttribute* lt = term.FindAttribute("lt"))
            return static_cast<int32_t>(v) < ParseConditionNumber(lt->GetValue());
        return false;
    }
    if (kind == "And") {
        // Without children And is true and Or, below, is false.
        bool all = true;
        ForEachElement(&term, nullptr, [&](const CXmlNode& child) { all = all && EvaluateCondition(child); });
        return all;
    }
    if (kind == "Or") {
        bool any = false;
        ForEachElement(&term, nullptr, [&](const CXmlNode& child) { any = any || EvaluateCondition(child); });
        return any;
    }
    if (kind == "Cond") {
        // Refers to another condition by name. Conditions are evaluated in document order, so only
        // one defined earlier can be found; a reference forward counts as false.
        if (!m_conditions) return false;
        const auto found = m_conditions->find(term.GetAttribute("name"));
        return found != m_conditions->end() && found->second;
    }
    return false;
}

// Copies an element and its children, leaving out whatever hangs on a condition that does not
// hold. It returns false before it touches destination, and the slot reuse below relies on that.
bool CDeviceDescription::CopyConditionalNode(const CXmlNode& source, CXmlNode& destination) const {
    const std::string condition = source.GetAttribute("_cond");
    if (!condition.empty() && !DecidedByLoader(condition)) {
        if (!m_conditions) return false;
        const auto found = m_conditions->find(condition);
        if (found == m_conditions->end() || !found->second) return false;
    }
    destination.SetName(source.GetName());
    destination.SetValue(source.GetValue());
    for (const auto& attribute : source.Attributes())
        if (attribute->GetName() != "_cond") destination.SetAttribute(attribute->GetName(), attribute->GetValue());
    // A refused child leaves its new slot empty, and the next child fills it. With A kept, B
    // refused and C kept, C lands in the slot opened for B, so the copy has two children and no
    // gap.
    CXmlNode* pending = nullptr;
    for (const auto& child : source.Children()) {
        // The definitions have served their purpose by now and stay out of the copy at every
        // level.
        if (child->IsElement() && child->GetName() == "Conditions") continue;
        CXmlNode* target = pending ? pending : destination.AddChild("");
        pending = CopyConditionalNode(*child, *target) ? nullptr : target;
    }
    // Still set only when the last child tried was refused, which leaves one unused slot at the
    // end.
    if (pending) pending->Delete();
    return true;
}

int CDeviceDescription::LoadDeviceDescription(const CXmlDocument& description, const DescriptionLoadContext& context) {
    return LoadDeviceDescription(description.GetRoot(), context);
}

// Fills the fields in stages and returns at the first fatal problem, so after a result other than
// kDescriptionLoaded some fields belong to this description and others do not. Messages go through
// context and are held back when it is muted.
int CDeviceDescription::LoadDeviceDescription(const CXmlNode& root, const DescriptionLoadContext& context) {
    softwareCode = static_cast<int32_t>(root.GetAttributeLong("sw", 0));
    hardwareCode = static_cast<int32_t>(root.GetAttributeLong("hw", 0));
    softwareVersion = static_cast<int32_t>(root.GetAttributeLong("sw_ver", 0));
    // The default of 2 makes a missing attribute count as not boot. Offline, the text of the Type
    // element replaces this value further down.
    bootOnly = root.GetAttributeLong("boot", 2) == 1;
    descriptionText = root.GetChildValue("Description");

    const CXmlNode* client = root.FindChild("ClientList\\Client");
    if (!client) {
        ShowCorrupted(context, "missing 'Client' node");
        return kDescriptionNoClient;
    }
    clientDocument.Clear();
    // dataElement points into clientDocument, which has just been cleared. Resetting it here keeps
    // the old pointer from outliving its node when the load returns early.
    dataElement = nullptr;
    m_clientListFile.clear();

    if (const CXmlNode* conditions = client->FindChild("Conditions")) {
        m_conditionCells = std::make_unique<std::map<std::string, uint32_t>>();
        ForEachElement(conditions, nullptr, [&](const CXmlNode& condition) {
            // A condition without a name cannot be referred to, so its cells are not gathered.
            if (condition.GetAttribute("name").empty()) return;
            ForEachElement(&condition, nullptr, [&](const CXmlNode& term) { CollectConditionCells(term); });
        });
        if (!m_conditionCells->empty() && context.readConditionCells) {
            std::vector<ConditionCellRead> reads;
            for (const auto& [name, value] : *m_conditionCells) reads.push_back(ConditionCellRead{name, 0, -1});
            context.readConditionCells(reads);
            // A cell whose read did not succeed keeps the 0 it was entered with, and the
            // conditions are evaluated with that.
            for (const ConditionCellRead& read : reads)
                if (read.result == 0) (*m_conditionCells)[read.name] = read.value;
        }
        m_conditions = std::make_unique<std::map<std::string, bool>>();
        ForEachElement(conditions, nullptr, [&](const CXmlNode& condition) {
            const std::string name = condition.GetAttribute("name");
            if (name.empty()) return;
            // The terms of a condition are joined by And: the first false one settles it, and a
            // condition without terms holds.
            bool holds = true;
            for (const auto& term : condition.Children()) {
                if (!term->IsElement()) continue;
                if (!EvaluateCondition(*term)) {
                    holds = false;
                    break;
                }
            }
            (*m_conditions)[name] = holds;
        });
        m_conditionCells.reset();
        // Needs the finished m_conditions map, so the copy comes after the loop above and before
        // the reset below.
        CopyConditionalNode(*client, clientDocument.GetRoot());
        m_conditions.reset();
        if (!context.clientListFolder.empty()) {
            const std::string path =
                (std::filesystem::path(context.clientListFolder) / strprintf("~%sCl.xml", kProduct)).string();
            // The path is remembered only when the file was actually written.
            if (clientDocument.Save(path) == S_OK) m_clientListFile = path;
        }
    }
    CXmlNode& clientRoot = clientDocument.GetRoot();
    // The root is still empty when the client has no Conditions; the element is then copied whole.
    if (clientRoot.GetName().empty() && clientRoot.Children().empty()) clientRoot.CopyFrom(client);

    std::string limitMessage;
    // The limits are read from the original client element and matter only online. The call may
    // also succeed and leave a recommendation in limitMessage, which is shown further down once
    // the load has got past its fatal checks.
    if (context.online && !CheckClientVersionLimits(*client, limitMessage, context.program)) {
        if (!context.messagesMuted)
            platform::messageBox(limitMessage, strprintf("%s incompatibility", kProduct),
                                 platform::MB_OK | platform::MB_ICONERROR, context.owner);
        return kDescriptionIncompatible;
    }

    CXmlNode* data = clientRoot.FindChild("Data");
    if (!data) {
        ShowCorrupted(context, "missing 'Data' node");
        return kDescriptionNoData;
    }
    dataElement = data;

    if (const CXmlNode* type = data->FindChild("Type")) {
        if (!context.online) bootOnly = type->GetValue() == "boot";
        classText = type->GetAttribute("Class", "");
        // Same attribute as classText, but with a default, so motorClass has a value even when the
        // description names no class.
        motorClass = type->GetAttribute("Class", "stepper");
        deviceKind = static_cast<int32_t>(type->GetAttributeLong("group", 0));
        if (deviceKind == 0) {
            ShowCorrupted(context, "missing group type attribute");
            return kDescriptionNoGroup;
        }
    }
    supply = deviceKind == 4;
    programmableUnit = deviceKind == 5;
    family236 = deviceKind == 2 || deviceKind == 3 || deviceKind == 6;
    family178 = deviceKind == 1 || deviceKind == 7 || deviceKind == 8;
    standAlone = deviceKind == 3 || deviceKind == 6 || deviceKind == 7;
    // An explicit StandAlone element overrides the value derived from the kind, in both
    // directions: a Type other than 1 switches it off.
    if (const CXmlNode* standAloneElement = data->FindChild("StandAlone"))
        standAlone = standAloneElement->GetAttributeLong("Type", 0) == 1;

    programmable = false;
    programInFlash = false;
    if (const CXmlNode* program = data->FindChild("Program")) {
        programmable = program->GetAttributeBool("Available", false);
        programInFlash = program->GetAttributeBool("Flash", false);
        if (programmable && !context.programEditorInstalled) {
            // Without the editor the device is treated as not programmable, while programInFlash
            // keeps what the description says.
            programmable = false;
            if (!context.messagesMuted)
                platform::messageBox("The device is programmable but the program editor component is not installed",
                                     kProduct, platform::MB_OK | platform::MB_ICONERROR, context.owner);
        }
    }
    const CXmlNode* digitalIo = data->FindChild("Digital_IO");
    ioFunctions = digitalIo && digitalIo->GetAttributeBool("Functions", false);
    const CXmlNode* inertia = data->FindChild("Inertia");
    relativeInertia = inertia && inertia->GetAttributeBool("Relative", false);
    const CXmlNode* analogInput = data->FindChild("AnalogInput");
    analogInputType = analogInput ? static_cast<uint8_t>(analogInput->GetAttributeLong("Type", 0)) : 0;
    busType = ParseBusType(data->FindChild("BUS"));

    // Called even without an Archive element; the callback then receives null and must cope with
    // it.
    if (context.loadArchive) context.loadArchive(data->FindChild("Archive"));

    controlModeNames.clear();
    stateNames.clear();
    // The default goes in before ReadEnumeration, which replaces it only if the States list
    // carries a name.
    statusWordCellName = "statusword";
    if (deviceKind == 10) {
        controlModeCellName = "ControlMode";
        if (const CXmlNode* enums = data->FindChild("Extra\\Enums")) {
            if (const CXmlNode* states = enums->FindChild("States"))
                ReadEnumeration(*states, statusWordCellName, stateNames);
            if (const CXmlNode* modes = enums->FindChild("ControlModes"))
                ReadEnumeration(*modes, controlModeCellName, controlModeNames);
        }
    }

    if (!limitMessage.empty() && !context.messagesMuted)
        platform::messageBox(limitMessage, strprintf("%s not updated", kProduct),
                             platform::MB_OK | platform::MB_ICONWARNING, context.owner);

    ErrorListCellNames& names = GlobalErrorListCellNames();
    if (const CXmlNode* errorList = data->FindChild("ERRORLIST")) {
        const struct {
            const char* group;
            const char* subGroup;
            std::string* name;
        } kGroups[] = {{"WarningErrors", "WDynamicErrors", &names.dynamicWarning},
                       {"WarningErrors", "WRetentiveErrors", &names.warning},
                       {"FaultErrors", "FDynamicErrors", &names.dynamicAlarm},
                       {"FaultErrors", "FRetentiveErrors", &names.alarm}};
        for (const auto& group : kGroups) {
            std::string address = FirstErrorAddress(errorList, group.group, group.subGroup);
            // Groups without an address leave the shared name alone. The defaults below then fill
            // only the names that are still empty.
            if (!address.empty()) *group.name = address;
        }
    }
    if (names.dynamicWarning.empty()) names.dynamicWarning = "DriveDynamicWarning";
    if (names.warning.empty()) names.warning = "DriveWarning";
    if (names.dynamicAlarm.empty()) names.dynamicAlarm = "DriveDynamicAlarm";
    if (names.alarm.empty()) names.alarm = "DriveAlarm";
    return kDescriptionLoaded;
}

// Returns false with a message at the first hard limit that fails, in attribute order. A true
// result may still come with a message when only a recommendation is missed, so callers need to
// look at both. Limits are inclusive: a program exactly at the minimum or maximum passes.
bool CheckClientVersionLimits(const CXmlNode& client, std::string& message, const ProgramVersion& program) {
    message.clear();
    const uint64_t ours = ParseDottedVersion(program.version);
    const long build = static_cast<long>(program.build);
    for (const auto& attribute : client.Attributes()) {
        const std::string& name = attribute->GetName();
        const std::string& text = attribute->GetValue();
        // minVersion, maxVersion and minVersionRecommended hold build numbers despite their names;
        // minVer, maxVer and recVer hold dotted versions.
        if (name == "minVersion") {
            const long limit = attribute->GetLong();
            if (build < limit) {
                message = strprintf(
                    "%s version less of the drive required version (drive requires minimum build %d). Install a %s "
                    "version greater or equal to build %d",
                    kProduct, static_cast<int>(limit), kProduct, static_cast<int>(limit));
                return false;
            }
        } else if (name == "maxVersion") {
            const long limit = attribute->GetLong();
            if (build > limit) {
                message = strprintf(
                    "The drive requires %s with maximum build %d). Install a %s version lower or equal to build %d",
                    kProduct, static_cast<int>(limit), kProduct, static_cast<int>(limit));
                return false;
            }
        } else if (name == "minVer") {
            if (ours < ParseDottedVersion(text)) {
                message = strprintf("The drive requires %s with minimum version %s", kProduct, text.c_str());
                return false;
            }
        } else if (name == "maxVer") {
            if (ours > ParseDottedVersion(text)) {
                message = strprintf("The drive requires %s with maximum version %s", kProduct, text.c_str());
                return false;
            }
        } else if (name == "minVersionRecommended") {
            const long limit = attribute->GetLong();
            if (build < limit)
                message = strprintf(
                    "This %s version doesn't support all the drives futures.\r\nIt's higly recommended to install %s "
                    "with build version %d or greater.",
                    kProduct, kProduct, static_cast<int>(limit));
        } else if (name == "recVer") {
            if (ours < ParseDottedVersion(text))
                message = strprintf(
                    "This %s version doesn't support all the drives futures.\r\nIt's recommended to install %s version "
                    "%s or greater.",
                    kProduct, kProduct, text.c_str());
        }
    }
    return true;
}

// Decides silently whether an index entry suits this program. An entry without limits passes, and
// so does one without a type; a type that is present must be "fw".
bool CheckIndexVersionLimits(const CXmlNode& entry, const ProgramVersion& program) {
    const uint64_t ours = ParseDottedVersion(program.version);
    const long build = static_cast<long>(program.build);
    for (const auto& attribute : entry.Attributes()) {
        const std::string& name = attribute->GetName();
        std::string version, limitBuild;
        if (name == "type") {
            if (attribute->GetValue() != "fw") return false;
        } else if (name == "minver") {
            SplitIndexLimit(attribute->GetValue(), version, limitBuild);
            // Build and version are tested separately, and either one can reject the entry: with
            // minver "2.1,300", version 2.2 at build 299 is refused.
            if (!limitBuild.empty() && std::atol(limitBuild.c_str()) > build) return false;
            if (!version.empty() && ParseDottedVersion(version) > ours) return false;
        } else if (name == "maxver") {
            SplitIndexLimit(attribute->GetValue(), version, limitBuild);
            if (!limitBuild.empty() && std::atol(limitBuild.c_str()) < build) return false;
            if (!version.empty() && ParseDottedVersion(version) < ours) return false;
        }
        // A recommended version above ours is only a recommendation: the entry's type is still tested.
    }
    return true;
}

/*
 * Turns the XML device description into lookup tables and answers questions about it.
 * LoadDescriptionTables walks the sections in a fixed order and stops at the first required one
 * that is absent, so a failed load leaves the earlier sections read and the later tables as they
 * were. Error texts are stored once, and two maps lead from a device code or a Modbus code to a
 * position among them, which GetErrorDetails uses to expand the last error. The setup lists and
 * control modes are static queries that read the XML afresh and touch no table.
 */
#include "device/description/DescriptionTables.h"

#include <cmath>

#include "device/tesk/SystemManager.h"
#include "device/values/UnitConversion.h"
#include "model/Parametri.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace {

// The core's last error texts are cut to this length before details are added.
constexpr size_t kMaxErrorTextLength = 1000;

// Visits the direct child elements with the given name, in document order. A null parent gives no
// visits, so callers can pass on the result of a failed search. The visitor cannot end the walk;
// one that wants only the first match must keep track of that itself.
template <typename Visit>
void ForEachChild(const CXmlNode* parent, const char* name, Visit visit) {
    if (!parent) return;
    for (const auto& child : parent->Children())
        if (child->IsElement() && child->GetName() == name) visit(*child);
}

// The first list with the name wins; later ones of the same name are ignored. Returns null when
// there is none or when driveSetup is null.
const CXmlNode* FindList(const CXmlNode* driveSetup, const char* listName) {
    const CXmlNode* list = nullptr;
    ForEachChild(driveSetup, "LIST", [&](const CXmlNode& candidate) {
        if (!list && candidate.GetAttribute("Name") == listName) list = &candidate;
    });
    return list;
}

// Strips spaces only, not tabs or line breaks. The tail goes first because cutting the front would
// shift the positions: in "  rpm " the text starts at 2 and ends at 4, so erasing from 5 and then
// the first 2 characters leaves "rpm".
void Trim(std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

// Anything other than the exact texts IN and OUT, an empty mode included, gives 2.
int32_t DirectionOf(const std::string& mode) { return mode == "IN" ? 0 : mode == "OUT" ? 1 : 2; }

int32_t Long32(const CXmlNode& node, const char* name, long defaultValue) {
    return static_cast<int32_t>(node.GetAttributeLong(name, defaultValue));
}

// Returns null for an entry that cannot be used, so the caller must test the result before storing
// it.
std::unique_ptr<Cvariables> ReadVariable(const CXmlNode& element) {
    const double divMult = element.GetAttributeDouble("DivMult", 1.0);
    const bool multiply = element.GetAttribute("DivMultType", "M") == "M";
    // A variable divided by 0 has no value to show: the entry is refused.
    if (!multiply && divMult == 0.0) return nullptr;
    auto variable = std::make_unique<Cvariables>();
    variable->title = element.GetAttribute("Title");
    variable->name = element.GetAttribute("Name");
    variable->unit = element.GetAttribute("ua");
    Trim(variable->unit);
    // Stored as a multiplier in both cases, so users of the factor need not know the type: a
    // DivMult of 10 gives 10 with type M and 0.1 with any other type.
    variable->factor = multiply ? divMult : 1.0 / divMult;
    variable->decimals = Long32(element, "NumDec", 0);
    variable->cell.SetStatus(kStatusNotRead);
    return variable;
}

std::unique_ptr<Cio_ListElement> ReadIoElement(const CXmlNode& element, const std::string& listHardwareName) {
    auto entry = std::make_unique<Cio_ListElement>();
    entry->code = Long32(element, "Code", 0);
    entry->direction = DirectionOf(element.GetAttribute("Mode"));
    entry->name = element.GetAttribute("Name");
    entry->active = element.GetAttributeBool("Active", false);
    entry->debounce = element.GetAttributeBool("EnableDeBounce", false);
    entry->resistance = element.GetAttributeBool("Resistance", false);
    entry->correlatedName = element.GetAttribute("CorrelateName");
    entry->correlatedAddress = Long32(element, "CorrelateAddress", -1);
    entry->unitText = element.GetAttribute("ua");
    entry->displayFactor = element.GetAttributeDouble("DivMult", 1.0);
    entry->deviceMin = Long32(element, "ScaleMin", 1);
    entry->deviceMax = Long32(element, "ScaleMax", 1000);
    entry->displayText = element.GetAttribute("DivMultType", "M");
    entry->reservedOutput = element.GetAttributeLong("ReservedOutput", 0) != 0;
    entry->exclusive = element.GetAttributeLong("Exclusive", 0) == 1;
    entry->hardwareMin = Long32(element, "HwMin", 0);
    entry->statusText = element.GetAttribute("Status", "none");
    entry->hardwareName = element.GetAttribute("HwName", listHardwareName);
    // The newer names of the last four fields; when both names are present the later one wins.
    for (const auto& attribute : element.Attributes()) {
        const std::string& name = attribute->GetName();
        if (name == "DeviceMin" || name == "ScaleMin") {
            entry->deviceMin = static_cast<int32_t>(attribute->GetLong());
        } else if (name == "DeviceMax" || name == "ScaleMax") {
            entry->deviceMax = static_cast<int32_t>(attribute->GetLong());
        } else if (name == "DisplayMax" || name == "DivMult") {
            entry->displayFactor = attribute->GetDouble();
        } else if (name == "DisplayMin" || name == "DivMultType") {
            entry->displayText = attribute->GetValue();
        }
    }
    Trim(entry->unitText);
    return entry;
}

// The order of the assignments matters: the position falls back to the address, the generic code
// depends on the direction, and the elements take the finished list title as their default
// hardware name.
std::unique_ptr<Cio_List> ReadIoList(const CXmlNode& io) {
    auto list = std::make_unique<Cio_List>();
    list->vocabularyName = io.GetAttribute("VocabularyName");
    list->type = io.GetAttribute("Type") == "Digital" ? 0 : 1;
    const std::string mode = io.GetAttribute("IoMode");
    list->direction = DirectionOf(mode);
    list->address = Long32(io, "Address", -1);
    list->position = Long32(io, "Pos", list->address);
    // Used when HwName is absent. Mode IN at address 3 gives "IN 3:" for a digital list and
    // "Analog IN 3:" for any other type.
    const std::string defaultTitle =
        strprintf(list->type == 0 ? "%s %d:" : "Analog %s %d:", mode.c_str(), static_cast<int>(list->address));
    list->title = io.GetAttribute("HwName", defaultTitle);
    list->genericCode = Long32(io, "GenericCode", list->direction == 1 ? 2 : 1);
    list->readOnly = io.GetAttributeBool("ReadOnly", false);
    list->hardwareMin = Long32(io, "HwMin", -1);
    list->work = 0;
    list->cell.SetStatus(kStatusNotRead);
    ForEachChild(&io, "ELEMENT",
                 [&](const CXmlNode& element) { list->elements.push_back(ReadIoElement(element, list->title)); });
    return list;
}

}  // namespace

CDescriptionTables::CDescriptionTables() = default;

CDescriptionTables::~CDescriptionTables() {
    ClearEnumTables();
    ClearErrorTextTable();
}

// The map owns its items, so clearing it destroys them and any pointer to a CSensorItem taken from
// it becomes invalid.
void CDescriptionTables::ClearEnumTables() { sensorCodes.clear(); }

void CDescriptionTables::ClearErrorTextTable() { motorTemperatureSensorTypes.clear(); }

// Units and system manager tables are loaded before the checks for VARIABLES and IO_SETTINGS, so
// they are updated even when the result is kTablesMissing. Variables and I/O lists are appended to
// context.parameters, which is not emptied here; a caller that loads again has to clear them first
// or they add up.
int CDescriptionTables::LoadDescriptionTables(const CXmlNode* description, const DescriptionTablesContext& context) {
    if (!description) return kTablesNoDescription;
    const CXmlNode* driveSetup = description->FindChild("DRIVE_SETUP");
    if (context.units) context.units->LoadDriveUnits(driveSetup);
    if (context.systemManager) context.systemManager->LoadXml(description);

    if (const CXmlNode* status = description->FindChild("FW_STATUS")) {
        // Cleared only when the section exists; a description without FW_STATUS keeps the texts
        // loaded before.
        firmwareStatusTexts.clear();
        ForEachChild(status, "STATUS", [&](const CXmlNode& entry) {
            firmwareStatusTexts[Long32(entry, "Value", 0)] = entry.GetAttribute("Message");
        });
    }

    // The maps hold positions in errorTexts, so all three have to be emptied together; an index
    // left over would point at the wrong text.
    errorTexts.clear();
    itemErrorIndex.clear();
    modbusErrorIndex.clear();
    // ItemErrors takes precedence: the MODBUS\ERRORS section is looked at only when ItemErrors is
    // absent, and it fills the Modbus index alone.
    if (const CXmlNode* itemErrors = description->FindChild("ItemErrors")) {
        ForEachChild(itemErrors, "Error", [&](const CXmlNode& entry) {
            const int index = static_cast<int>(errorTexts.size());
            errorTexts.push_back(entry.GetAttribute("descr"));
            const int32_t value = Long32(entry, "value", 0);
            // A code of 0 means the entry has none of this kind. Its text is still stored, which
            // keeps the positions in step, and it may be indexed by the other code. When two
            // entries share a code, the later one wins.
            if (value != 0) itemErrorIndex[value] = index;
            const int32_t modbusValue = Long32(entry, "modbusvalue", 0);
            if (modbusValue != 0) modbusErrorIndex[static_cast<uint16_t>(modbusValue & 0xFFFF)] = index;
        });
    } else if (const CXmlNode* modbusErrors = description->FindChild("MODBUS\\ERRORS")) {
        ForEachChild(modbusErrors, "ERROR", [&](const CXmlNode& entry) {
            const int index = static_cast<int>(errorTexts.size());
            errorTexts.push_back(entry.GetAttribute("descr"));
            modbusErrorIndex[static_cast<uint16_t>(Long32(entry, "value", 0) & 0xFFFF)] = index;
        });
    }

    const CXmlNode* variables = description->FindChild("VARIABLES");
    if (!variables) return kTablesMissing;
    ForEachChild(variables, "VARIABLE", [&](const CXmlNode& element) {
        auto variable = ReadVariable(element);
        if (variable && context.parameters) context.parameters->variables.push_back(std::move(variable));
    });
    if (context.shownVariables) {
        std::array<std::string, 4>& shown = *context.shownVariables;
        // A single name already set is enough to keep the whole selection, so names chosen earlier
        // are never mixed with the defaults from the description.
        const bool allEmpty = shown[0].empty() && shown[1].empty() && shown[2].empty() && shown[3].empty();
        if (allEmpty) {
            size_t next = 0;
            ForEachChild(variables, "SHOW", [&](const CXmlNode& element) {
                // SHOW elements beyond the fourth are ignored.
                if (next < shown.size()) shown[next++] = element.GetAttribute("Name");
            });
        }
    }

    const CXmlNode* ioSettings = description->FindChild("IO_SETTINGS");
    if (!ioSettings) return kTablesMissing;
    ioDebounceTime = Long32(*ioSettings, "DebounceTime", 0);
    ForEachChild(ioSettings, "IO", [&](const CXmlNode& io) {
        auto list = ReadIoList(io);
        if (context.parameters) context.parameters->ioLists.push_back(std::move(list));
    });

    // Emptied before the test of driveSetup, so a description without DRIVE_SETUP leaves both
    // tables empty and does not get the two default sensor types below.
    ClearEnumTables();
    ClearErrorTextTable();
    if (driveSetup) {
        if (const CXmlNode* sensors = FindList(driveSetup, "SensorCode")) {
            ForEachChild(sensors, "ELEMENT", [&](const CXmlNode& element) {
                auto item = std::make_unique<CSensorItem>();
                item->Title = element.GetAttribute("Title", "Title missing");
                item->Name = element.GetAttribute("Name", "Name missing");
                item->Mask = static_cast<uint32_t>(element.GetAttributeLong("Mask", 0));
                item->Value = static_cast<uint32_t>(element.GetAttributeLong("Value", 0));
                item->PhasingType = static_cast<uint8_t>(element.GetAttributeLong("PhasingType", 0));
                ForEachChild(&element, "ITEM_C", [&](const CXmlNode& parameter) {
                    const std::string name = parameter.GetAttribute("Name");
                    if (!name.empty()) item->parameters[name] = parameter.GetAttribute("Value", "0");
                });
                const uint32_t key = item->Value;
                // A repeated Value replaces the earlier item and destroys it, unlike the motor
                // temperature types below, where the first definition stays.
                sensorCodes[key] = std::move(item);
            });
        }
        if (const CXmlNode* sensorTypes = FindList(driveSetup, "MotorTemperatureSensorType")) {
            ForEachChild(sensorTypes, "ELEMENT", [&](const CXmlNode& element) {
                // Keys have 16 bits, and an element without a Value counts as 1. Two elements that
                // both lack it therefore collide and lead to the message below.
                const uint16_t value = static_cast<uint16_t>(element.GetAttributeLong("Value", 1));
                std::string title = element.GetAttribute("Title");
                if (title.empty()) title = strprintf("code %u", static_cast<unsigned>(value));
                // emplace does not overwrite: the first title for a value is kept, and a duplicate
                // is only reported, unless messages are muted.
                if (motorTemperatureSensorTypes.emplace(value, title).second) return;
                if (!context.messagesMuted)
                    platform::messageBox(strprintf("List 'MotorTemperatureSensorType': too many definitions for "
                                                   "Value '%u'",
                                                   static_cast<unsigned>(value)),
                                         "Internal error", platform::MB_OK | platform::MB_ICONERROR, context.owner);
            });
        }
        // Covers both a missing list and one without elements.
        if (motorTemperatureSensorTypes.empty()) {
            motorTemperatureSensorTypes[0] = "None";
            motorTemperatureSensorTypes[1] = "KTY84";
        }
    }

    // Reached only after a complete load; either kTablesMissing return skips the build script.
    if (context.loadBuildScript) context.loadBuildScript(description->FindChild("Program\\Build"));
    return kTablesDone;
}

// Searches root if given, otherwise description, and fills whichever output vectors the caller
// supplied. Each element adds one entry to each of them, so the same index refers to the same
// element throughout; elementAttributeValues takes part only when elementAttribute is given too.
int CDescriptionTables::GetSetupList(const CXmlNode* root, const CXmlNode* description, const char* listName,
                                     std::vector<std::string>* titles, std::vector<std::string>* values,
                                     std::vector<std::string>* names, const char* elementAttribute,
                                     std::vector<std::string>* elementAttributeValues, const char* listAttribute,
                                     std::string* listAttributeValue) {
    // Emptied before any check, so a failed call cannot leave results of an earlier one behind.
    if (titles) titles->clear();
    if (values) values->clear();
    if (names) names->clear();
    if (elementAttributeValues) elementAttributeValues->clear();
    const CXmlNode* base = root ? root : description;
    if (!base) return kTablesNoDescription;
    const CXmlNode* driveSetup = base->FindChild("DRIVE_SETUP");
    if (!driveSetup || !driveSetup->FindChild("LIST")) return kTablesMissing;
    const CXmlNode* list = FindList(driveSetup, listName ? listName : "");
    // An unknown name is not an error: the vectors stay empty and listAttributeValue keeps what
    // the caller had in it.
    if (!list) return kTablesDone;
    // Set before the check for elements, so the caller receives the attribute, or the text
    // "nonexistent", even when an empty list makes the result kTablesMissing.
    if (listAttributeValue && listAttribute) {
        *listAttributeValue = "nonexistent";
        if (const CXmlAttribute* attribute = list->FindAttribute(listAttribute))
            *listAttributeValue = attribute->GetValue();
    }
    if (!list->FindChild("ELEMENT")) return kTablesMissing;
    ForEachChild(list, "ELEMENT", [&](const CXmlNode& element) {
        if (titles) titles->push_back(element.GetAttribute("Title"));
        if (values) values->push_back(element.GetAttribute("Value"));
        if (names) names->push_back(element.GetAttribute("Name"));
        if (elementAttributeValues && elementAttribute)
            elementAttributeValues->push_back(element.GetAttribute(elementAttribute, "0x0"));
    });
    return kTablesDone;
}

// Flattens the two-level tree into one entry per operation mode, in document order, and repeats
// the input reference's title and name in each. A reference without modes leaves no entry.
int CDescriptionTables::GetControlModeList(std::vector<std::unique_ptr<ControlModeEntry>>& entries,
                                           const CXmlNode* description) {
    entries.clear();
    if (!description) return kTablesNoDescription;
    const CXmlNode* controlMode = description->FindChild("DRIVE_SETUP\\CONTROL_MODE");
    if (!controlMode) return kTablesMissing;
    ForEachChild(controlMode, "INPUT_REFERENCE", [&](const CXmlNode& reference) {
        ForEachChild(&reference, "OP_MODE", [&](const CXmlNode& mode) {
            auto entry = std::make_unique<ControlModeEntry>();
            entry->inputReferenceTitle = reference.GetAttribute("Title");
            entry->inputReferenceName = reference.GetAttribute("Name");
            entry->modeTitle = mode.GetAttribute("Title");
            entry->modeType = mode.GetAttribute("Type");
            entry->modeName = mode.GetAttribute("Name");
            // The low byte is reread as a signed number, so 255 and -1 both give "-1", and 128
            // gives "-128".
            const auto value = static_cast<int8_t>(static_cast<uint8_t>(mode.GetAttributeLong("Value", 0) & 0xFF));
            entry->modeValue = strprintf("%d", static_cast<int>(value));
            entries.push_back(std::move(entry));
        });
    });
    return kTablesDone;
}

// Starts from the core's last error text, or defaultText when there is none, and adds what the
// tables know. A known code puts its description on a line before that text; an unknown one only
// appends the number in brackets.
void CDescriptionTables::GetErrorDetails(const char* defaultText, std::string& out,
                                         const ErrorDetailsContext& context) const {
    out = context.lastErrorText.empty() ? std::string(defaultText ? defaultText : "")
                                        : context.lastErrorText.substr(0, kMaxErrorTextLength);
    // This text is compared whole and returned without details, before any cell is read.
    if (out == "cell item not found") return;
    if (context.serialModbus) {
        int64_t modbusError = 0;
        // When the cell cannot be read, the plain text is all the caller gets.
        if (!context.readCell || context.readCell("ModbusError", modbusError) != 0) return;
        const uint32_t value = static_cast<uint32_t>(modbusError);
        if (value == 0) {
            out += strprintf(" [error 0x%x]", static_cast<unsigned>(context.lastErrorCode));
            return;
        }
        // The range test comes before the cast because the map has 16-bit keys: 0x10002 would
        // otherwise be cut to 2 and find an unrelated text.
        const auto found =
            value <= 0xFFFF ? modbusErrorIndex.find(static_cast<uint16_t>(value)) : modbusErrorIndex.end();
        if (found == modbusErrorIndex.end() || found->second >= static_cast<int>(errorTexts.size())) {
            out += strprintf(" [Modbus error 0x%x]", static_cast<unsigned>(value));
            return;
        }
        // With text "T", code 2 and start address 100 the first line reads "T  [modbus error 0x2,
        // cell 100]". The cell part is dropped when the address cannot be read.
        std::string text = errorTexts[found->second] + strprintf("  [modbus error 0x%x", static_cast<unsigned>(value));
        int64_t startAddress = 0;
        if (context.readCell("ModbusStartAddressError", startAddress) == 0)
            text += strprintf(", cell %u", static_cast<unsigned>(startAddress));
        out = text + "]\r\n" + out;
        return;
    }
    if (context.lastErrorCode == 0) return;
    const auto found = itemErrorIndex.find(context.lastErrorCode);
    if (found != itemErrorIndex.end() && found->second < static_cast<int>(errorTexts.size())) {
        out = strprintf("%s [0x%x]\r\n%s", errorTexts[found->second].c_str(),
                        static_cast<unsigned>(context.lastErrorCode), out.c_str());
        return;
    }
    out += strprintf(" [error 0x%x]", static_cast<unsigned>(context.lastErrorCode));
}

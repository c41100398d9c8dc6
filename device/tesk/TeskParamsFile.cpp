// Parameters files of the device object: the export of the dictionary's file parameters into an XML
// file, and the import or download of such a file back into the device, both in blocks of the
// default group on the calling thread.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "comm/ValueText.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

// Moves parameter values between the device dictionary and an XML file. Export builds the document
// in memory, reads the marked cells in blocks through the default group and writes the file at the
// end; import checks the file, matches its values to the dictionary by name and writes them back
// in rising order of their restore mark. Both carry each cell in a ParamsSlot whose buffer and
// status the group fills or reads when it executes, so queued slots must stay in place until then.
// Both also keep the background polling paused while they talk to the drive.
constexpr const char* kProductWord = "Solvane DE Rodar";
constexpr const char* kMotorGuid = "MotorGuid";
constexpr const char* kUserDriveName = "UserDriveName";
// The buffer lengths for cells whose dictionary size is 0: 16 bytes for the motor GUID on reading
// and writing, 100 for other such cells on reading.
constexpr uint32_t kGuidBytes = 16, kDomainBytes = 100;
// The core's answer for a cell that its serial group cannot carry.
constexpr int kGroupCannotCarry = -302;
constexpr int kIn6HardwareCode = 111, kIn6LastRevision = 4;

// The first three groups are stored low byte first and are turned round, the rest keeps its order:
// bytes 33 22 11 00 55 44 77 66 88 99 begin the text 00112233-4455-6677-8899.
std::string FormatGuid(const uint8_t* b) {
    return strprintf("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2], b[1], b[0],
                     b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string HexText(const uint8_t* bytes, uint32_t count) {
    std::string text = "0x";
    for (uint32_t i = 0; i < count; ++i) text += strprintf("%02X", bytes[i]);
    return text;
}

// The byte rule: printable text between apostrophes, else every byte in hexadecimal. A text holding
// an apostrophe goes in hexadecimal too, since the reader drops every apostrophe.
std::string BytesText(const uint8_t* bytes, uint32_t count) {
    uint32_t printable = 0;
    while (printable < count && bytes[printable] >= 0x20 && bytes[printable] <= 0x7E) ++printable;
    if (printable == 0) return "''";
    bool zeroTail = true;
    for (uint32_t i = printable; i < count; ++i) zeroTail = zeroTail && bytes[i] == 0;
    // Zeros after the text are padding and are dropped: 41 42 00 00 becomes 'AB'. A non-zero byte
    // behind the text forces hexadecimal so that it is not lost: 41 42 00 43 becomes 0x41420043.
    if (!zeroTail || std::memchr(bytes, '\'', printable)) return HexText(bytes, count);
    return "'" + std::string(reinterpret_cast<const char*>(bytes), printable) + "'";
}

// A number of 1 to 4 bytes by the item's sign mode (1 signed); 3 bytes as 24 bits.
std::string NumberText(const uint8_t* bytes, uint32_t size, uint8_t signMode) {
    if (size != 3) return FormatInteger(bytes, size, signMode == 1);
    // Three bytes, low byte first, make a 24-bit number. When signed, bit 23 is extended upwards:
    // FF FF FF gives -1, and 16777215 when unsigned.
    const uint32_t raw = bytes[0] | (bytes[1] << 8) | (static_cast<uint32_t>(bytes[2]) << 16);
    if (signMode == 1)
        return strprintf("%ld", static_cast<long>((raw & 0x800000u) ? int32_t(raw | 0xFF000000u) : int32_t(raw)));
    return strprintf("%lu", static_cast<unsigned long>(raw));
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Checks that a value text fits a cell of `size` bytes (0: any length); the refusal is a text.
bool ValueFits(const std::string& text, uint32_t size) {
    const size_t start = text.find_first_not_of(' ');
    const std::string value = start == std::string::npos ? std::string() : text.substr(start);
    if (value.empty() || size == 0) return true;
    if (value[0] == '\'') {
        // Apostrophes are marks, not content: 'ABC' needs 3 bytes.
        const size_t length =
            static_cast<size_t>(std::count_if(value.begin(), value.end(), [](char c) { return c != '\''; }));
        return length <= size;
    }
    // Two digits make a byte, so 0x0A0B needs 2.
    if (value.size() >= 2 && value[0] == '0' && value[1] == 'x') return (value.size() - 2) / 2 <= size;
    if (size > 4) return true;
    // strtoll sets errno on overflow but does not clear it, so an old value would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    // The whole text has to be a number: 12x is refused because the parse stops before the end.
    if (errno != 0 || end == value.c_str() || *end != '\0') return false;
    // The range joins the signed and the unsigned one, since the sign mode is not known here: a
    // 1-byte cell takes -128 to 255, a 2-byte cell -32768 to 65535.
    const long long low = -(1LL << (8 * size - 1)), high = (1LL << (8 * size)) - 1;
    return number >= low && number <= high;
}

}  // namespace

// The mark decides what the file does with a cell: below 0 it is left out, 0 puts it under INFO,
// above 0 it is restorable and the number is its write group. On an AVR the access level chooses
// the mark, falling back towards Restore where a level has none.
int CTesk::EffectiveRestoreMark(const _CELLITEM& item) const {
    if (m_deviceKind == kKindAvr && m_accessLevel == 1)
        return item.Restore1 != kRestoreAbsent ? item.Restore1 : item.Restore;
    if (m_deviceKind == kKindAvr && m_accessLevel == 2) {
        // With Restore2 absent, Restore1 at 3 and Restore at 1, level 2 gets 3.
        if (item.Restore2 != kRestoreAbsent) return item.Restore2;
        return item.Restore1 != kRestoreAbsent ? item.Restore1 : item.Restore;
    }
    return item.Restore;
}

std::string CTesk::FormatCommErrorCode(uint32_t code) const {
    if (m_serialConnection) {
        // Modbus errors are looked up by their low 16 bits while the text shows the whole code:
        // 0x10002 is found as 2 and printed as 0x10002.
        const auto found = m_tables.modbusErrorIndex.find(static_cast<uint16_t>(code & 0xFFFF));
        if (found == m_tables.modbusErrorIndex.end()) return strprintf("modbus error 0x%x", code);
        return strprintf("%s (modbus 0x%x)", m_tables.errorTexts[found->second].c_str(), code);
    }
    // The other connections use the code as a signed number, so 0xFFFFFFFF is looked up as -1.
    const auto found = m_tables.itemErrorIndex.find(static_cast<int32_t>(code));
    if (found == m_tables.itemErrorIndex.end()) return strprintf("error 0x%x", code);
    return strprintf("%s (0x%x)", m_tables.errorTexts[found->second].c_str(), code);
}

namespace {

// The file's system commands when the description has them, run by the system manager with its
// dialogs and the default time-out; a device without them needs none.
int RunParamsCommand(CTesk& device, const char* name, bool waitForStatus) {
    if (device.SystemManager().GetCommandValue(name) == 0) return 0;
    return device.SystemManager().Execute(name, waitForStatus, 0, false, nullptr);
}

// Every file item of the current node's dictionary with its effective mark.
std::vector<CTesk::ParamsSlot> FileItems(CTesk& device, bool restorableOnly) {
    std::vector<CTesk::ParamsSlot> items;
    CMainApi* api = device.Api();
    _CELLITEM item;
    // The first call starts the walk and the later ones continue it; any non-zero answer ends it.
    // Without an API the list stays empty, which the callers treat as nothing to do.
    for (bool next = false; api && api->GetNextCellInfo(next, &item) == 0; next = true) {
        const int mark = device.EffectiveRestoreMark(item);
        // With restorableOnly the INFO cells, mark 0, are dropped as well as the unmarked ones.
        if (mark < 0 || (restorableOnly && mark == 0)) continue;
        CTesk::ParamsSlot slot;
        slot.name = item.name ? item.name : "";
        slot.title = item.title ? item.title : "";
        slot.mark = mark;
        slot.size = item.size;
        slot.signMode = item.SignMode();
        items.push_back(std::move(slot));
    }
    return items;
}

// One read cell into a DATA element of its section, or its error line.
void AddExportValue(const CTesk& device, CTesk::ParamsSlot& slot, CXmlNode* info, CXmlNode* parameters,
                    std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    // Messages show the title, or the name where there is none; the file itself uses the name, by
    // which the import finds the cell.
    const std::string& shown = slot.title.empty() ? slot.name : slot.title;
    // An unread restorable cell is an error because the file would then restore less; an unread
    // INFO cell is only a warning.
    if (slot.status != 0) {
        (slot.mark > 0 ? errors : warnings)
            .push_back(strprintf("'%s' read error: %s", shown.c_str(),
                                 device.FormatCommErrorCode(static_cast<uint32_t>(slot.status)).c_str()));
        return;
    }
    // The reported count is held to the buffer's length so that the formatting cannot run past it.
    const uint32_t r = std::min<uint32_t>(slot.returned, static_cast<uint32_t>(slot.buffer.size()));
    const uint8_t* bytes = slot.buffer.data();
    std::string text;
    // Small cells become numbers, except the drive name, which stays a text even when it is short.
    // The buffer of such a cell has 4 zeroed bytes, so the full size can be read even if fewer
    // were returned.
    if (r < 5 && slot.name != kUserDriveName && slot.size >= 1 && slot.size <= 4) {
        text = NumberText(bytes, slot.size, slot.signMode);
    } else if (r >= 5 && slot.name == kMotorGuid) {
        // Fewer than 5 returned bytes do not come here but go to BytesText: a drive with no motor
        // identity yields '', which the import accepts again. A longer answer has to be a full
        // GUID.
        if (r != kGuidBytes) {
            errors.push_back(strprintf("%s read error: %d(0x%x)", slot.name.c_str(), 0, 0));
            return;
        }
        text = FormatGuid(bytes);
    } else {
        text = BytesText(bytes, r);
    }
    // Parameters exists whenever a mark is above 0, since the export creates the section from the
    // highest mark in its list.
    CXmlNode* data = (slot.mark > 0 ? parameters : info)->AddChild("DATA");
    data->SetAttribute("Name", slot.name);
    data->SetAttribute("Value", text);
}

}  // namespace

// Executes the queued group and turns each slot into a DATA element or an error line. If the group
// as a whole fails, no slot can be used, so every name in the block is listed as an error.
std::string CTesk::ReadParametersForExport(std::vector<ParamsSlot>& slots, CXmlNode* info, CXmlNode* parameters,
                                           std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    const int result = ExecuteDefaultGroup();
    if (result != 0) {
        const std::string text = strprintf("Block read error: %d(0x%x), cells in the block:", result, result);
        errors.push_back(text);
        for (const ParamsSlot& slot : slots) errors.push_back(slot.name);
        return text;
    }
    for (ParamsSlot& slot : slots) AddExportValue(*this, slot, info, parameters, errors, warnings);
    return {};
}

// Returns 0 for a full export, 1 when cells could not be read though the file may have been
// written, or a code for nothing to export, a file not created or a refused start command. The
// error and warning lists go into the file as well.
int CTesk::ExportParametersFile(platform::WindowHandle, const char* path, bool save, bool showProgress, bool noReport) {
    const std::string title = save ? "Save parameters file" : "Export parameters";
    std::string status = "initializing...";
    // Status is captured by reference, so each call shows the step set last.
    auto progress = [&](uint32_t position, uint32_t range) {
        if (showProgress && m_owner) m_owner->Progress(title, status, position, range);
    };
    progress(0, 0);

    CXmlDocument document;
    CXmlNode& root = document.GetRoot();
    root.SetName("DEVICE_PARAMETER");
    root.SetAttribute("Version", "2");
    CXmlNode* creator = root.AddChild("HEADER")->AddChild("CREATOR");
    const std::tm now = m_paramsFileClock ? m_paramsFileClock() : LocalNow();
    creator->SetAttribute("By", m_paramsFileBy);
    creator->SetAttribute("Rev", strprintf("%ld", static_cast<long>(m_paramsFileRev)));
    // The fields of tm count months from 0 and years from 1900: tm_mon 2 and tm_year 100 print as
    // month 3 and year 2000. Nothing is padded with zeros.
    creator->SetAttribute("Date", strprintf("%d/%d/%d", now.tm_mday, now.tm_mon + 1, now.tm_year + 1900));
    creator->SetAttribute("Time", strprintf("%d:%d:%d", now.tm_hour, now.tm_min, now.tm_sec));
    CXmlNode* device = root.AddChild("DEVICE");
    device->SetAttributeLong("Type", m_softwareCode);
    device->SetAttributeLong("Hw", m_hardwareCode);
    device->SetAttributeLong("HwRev", m_hardwareRevision);
    device->SetAttributeLong("SwRev", m_softwareVersion);
    device->SetAttributeLong("build", m_build);
    device->SetAttribute("Descr", m_descriptionText);
    const CXmlNode* fileFormat = m_dataElement ? m_dataElement->FindChild("PARAMETERS_FILE") : nullptr;
    const CXmlNode* infoFormat = fileFormat ? fileFormat->FindChild("INFO") : nullptr;
    const CXmlNode* parametersFormat = fileFormat ? fileFormat->FindChild("PARAMETERS") : nullptr;

    // The identity has to be loaded before its parts are read below.
    m_identity.EnsureLoaded();
    CXmlNode* identity = device->AddChild("IDENTITY");
    auto addIdentity = [&](const CIdentity& id) {
        CXmlNode* element = identity->AddChild("ELEMENT", id.GetDisplayText());
        CDeviceIdentity::WriteIdentityAttributes(id, element);
    };
    for (const CIdentity* id : {&m_identity.GetHardware(), &m_identity.GetBoot(), &m_identity.GetFirmware()})
        if (id->IsValid()) addIdentity(*id);
    for (const auto& id : m_identity.GetDeviceComponents()) addIdentity(*id);

    CXmlNode* compatibility = device->AddChild("COMPATIBILITY");
    compatibility->SetAttribute("FormatType", "1");
    bool hardwareGiven = false, softwareGiven = false;
    const CXmlNode* described = m_dataElement ? m_dataElement->FindChild("COMPATIBILITY") : nullptr;
    // A FormatType above 0 marks the description's newer form, with CmpKey entries; the older one
    // names HwCode or SwCode and is converted below.
    const bool newForm = described && described->GetAttributeLong("FormatType", 0) > 0;
    if (described) {
        for (const auto& child : described->Children()) {
            if (child->GetName() != "DATA") continue;
            CXmlNode* entry = compatibility->AddChild("DATA");
            if (newForm) {
                const long key = child->GetAttributeLong("CmpKey", 0);
                // An entry without a usable key is taken out again; it was added before the key
                // was known.
                if (key < 1) {
                    entry->Delete();
                    continue;
                }
                entry->SetAttributeLong("CmpKey", key);
                const long minRev = child->GetAttributeLong("MinRev", -1);
                if (minRev >= 0) entry->SetAttributeLong("MinRev", minRev);
                const long major = child->GetAttributeLong("major", 0);
                // Without a major version one is made from the minimum revision: MinRev 3 becomes
                // 3.0.1, and an absent MinRev becomes 0.0.1.
                if (major < 1) {
                    entry->SetAttributeLong("Major", std::max(minRev, 0L));
                    entry->SetAttributeLong("Minor", 0);
                    entry->SetAttributeLong("Patch", 1);
                } else {
                    entry->SetAttributeLong("Major", major);
                    for (const char* name : {"minor", "patch", "prestatus", "prenumber"}) {
                        std::string attribute = name;
                        // The description writes these names in lower case and the file with a
                        // capital, so minor becomes Minor; the two below have a second capital
                        // inside. A missing value is written as 0.
                        attribute[0] = static_cast<char>(attribute[0] - 'a' + 'A');
                        if (attribute == "Prestatus") attribute = "PreStatus";
                        if (attribute == "Prenumber") attribute = "PreNumber";
                        entry->SetAttributeLong(attribute, std::max(child->GetAttributeLong(name, -1), 0L));
                    }
                }
            } else {
                const long minRev = child->GetAttributeLong("MinRev", 0);
                const long hw = child->GetAttributeLong("HwCode", 0), sw = child->GetAttributeLong("SwCode", 0);
                if (hw != 0 || sw != 0) {
                    // The hardware code wins when an entry has both, and only its flag is then
                    // set, so the software entry is still added below.
                    entry->SetAttributeLong("CmpKey", hw != 0 ? hw : sw);
                    entry->SetAttributeLong("MinRev", minRev);
                    (hw != 0 ? hardwareGiven : softwareGiven) = true;
                }
            }
        }
    }
    // In the old form, or with no description at all, the device's own hardware and software codes
    // fill in for the ones not given, so that a file of this device names both.
    if (!newForm) {
        for (const auto& [given, code] :
             {std::pair{hardwareGiven, m_hardwareCode}, std::pair{softwareGiven, m_softwareCode}}) {
            if (given) continue;
            CXmlNode* entry = compatibility->AddChild("DATA");
            entry->SetAttributeLong("CmpKey", code);
            entry->SetAttributeLong("MinRev", 1);
            entry->SetAttributeLong("Major", 0);
            entry->SetAttributeLong("Minor", 0);
            entry->SetAttributeLong("Patch", 1);
        }
    }

    std::vector<ParamsSlot> items = FileItems(*this, false);
    if (items.empty()) return kParamsFileNothingSelected;
    status = "sorting parameters values by restore value...";
    progress(0, static_cast<uint32_t>(items.size()));
    std::stable_sort(items.begin(), items.end(),
                     [](const ParamsSlot& a, const ParamsSlot& b) { return a.mark < b.mark; });
    status = "sorting parameters values by name...";
    progress(0, static_cast<uint32_t>(items.size()));
    // Names compare as unsigned bytes, which std::string's ordering does.
    std::stable_sort(items.begin(), items.end(), [](const ParamsSlot& a, const ParamsSlot& b) {
        // Gives the file its order: INFO cells first, then rising marks, and names inside a mark.
        // B with mark 2, Z with 0 and A with 2 come out as Z, A, B.
        return a.mark != b.mark ? a.mark < b.mark : a.name < b.name;
    });
    CXmlNode* info = device->AddChild("INFO");
    info->SetAttributeLong("FormatType", infoFormat ? infoFormat->GetAttributeLong("FormatType", 0) : 0);
    CXmlNode* parameters = nullptr;
    // The list is sorted, so the last item has the highest mark; if that is 0, no cell is
    // restorable and the section is left out.
    if (items.back().mark > 0) {
        parameters = device->AddChild("PARAMETERS");
        parameters->SetAttributeLong("FormatType",
                                     parametersFormat ? parametersFormat->GetAttributeLong("FormatType", 0) : 0);
    }

    // From here on each way out has to resume the polling. The earlier return for an empty list
    // lies before the pause for that reason.
    PauseBackgroundPolling();
    status = "writing parameters...";
    progress(0, static_cast<uint32_t>(items.size()));
    uint32_t testEnabling = 0;
    // A test key that is absent or unreadable counts as off; when it is on, the start and end
    // commands are both skipped.
    const bool testEnabled = ReadValue("TestEnablingkey", &testEnabling) == 0 && testEnabling != 0;
    // Offline there is no drive whose status the start could wait for.
    if (m_hasSystemManager && !testEnabled && !IsOffline()) {
        const int started = RunParamsCommand(*this, "SYS_CV_EX_PARAM_FILE_START", true);
        if (started != 0) {
            ResumeBackgroundPolling();
            return started;
        }
    }

    std::vector<std::string> errors, warnings;
    bool passStopped = false;
    ClearDefaultGroup();
    std::vector<ParamsSlot> block;
    // The group holds pointers to the status and returned fields inside the slots. Reserving a
    // full block keeps push_back from moving them, and the block is executed and cleared before it
    // could grow further.
    block.reserve(kParamsBlockSize);
    for (size_t index = 0; index < items.size(); ++index) {
        ParamsSlot slot = items[index];
        // Sizes 1 to 4 get a 4-byte buffer and longer cells their own size: 2 gives 4, 32 gives
        // 32. Size 0 states no length, so it falls to the two constants.
        const uint32_t bytes = slot.size >= 1 && slot.size <= 4 ? 4
                               : slot.size > 4                  ? slot.size
                               : slot.name == kMotorGuid        ? kGuidBytes
                                                                : kDomainBytes;
        slot.buffer.assign(bytes, 0);
        block.push_back(std::move(slot));
        ParamsSlot& queued = block.back();
        const int added =
            AddReadItem(queued.name.c_str(), queued.buffer.data(), bytes, &queued.status, &queued.returned);
        // This answer drops the cell without a line in either list.
        if (added == -303) {
            block.pop_back();
            continue;
        }
        if (added == kGroupCannotCarry) {
            // The serial group carries 1 to 4 bytes: longer cells are read on their own.
            ParamsSlot single = std::move(queued);
            // The slot is moved out before pop_back destroys it; its place in the block is then
            // free for the next cell.
            block.pop_back();
            // A negative result is a failure; otherwise it is the number of bytes read, which then
            // stands in for what a group would have returned.
            const int read = ReadDomain(single.name.c_str(), single.buffer.data(), bytes);
            if (read < 0) {
                (single.mark > 0 ? errors : warnings)
                    .push_back(strprintf("'%s' read error: %s",
                                         (single.title.empty() ? single.name : single.title).c_str(),
                                         LastErrorText().c_str()));
                continue;
            }
            single.returned = static_cast<uint32_t>(read);
            single.status = 0;
            AddExportValue(*this, single, info, parameters, errors, warnings);
            continue;
        }
        // Any other refusal ends the pass. The cells queued so far are dropped with the group,
        // while values from earlier blocks stay in the document, and passStopped makes the report
        // appear even under noReport.
        if (added < 0) {
            errors.push_back(strprintf("%s read error: %d(0x%x)", queued.name.c_str(), added, added));
            ClearDefaultGroup();
            block.clear();
            passStopped = true;
            break;
        }
        if (block.size() == static_cast<size_t>(kParamsBlockSize)) {
            ReadParametersForExport(block, info, parameters, errors, warnings);
            block.clear();
            progress(static_cast<uint32_t>(index), static_cast<uint32_t>(items.size()));
        }
    }
    // The last block is usually not full and is read here; after a stopped pass it is empty.
    if (!block.empty()) ReadParametersForExport(block, info, parameters, errors, warnings);
    // Cells read on their own land ahead of their block: the sections are put back in the file's order.
    for (CXmlNode* section : {info, parameters}) {
        if (!section) continue;
        std::map<std::string, std::string> values;
        // The values are copied out before the children are removed, then added back in the order
        // of items. A cell that could not be read has no entry and stays out.
        for (const auto& data : section->Children()) values[data->GetAttribute("Name")] = data->GetAttribute("Value");
        section->RemoveAllChildren();
        for (const ParamsSlot& item : items) {
            const auto found = values.find(item.name);
            if (found == values.end()) continue;
            CXmlNode* data = section->AddChild("DATA");
            data->SetAttribute("Name", item.name);
            data->SetAttribute("Value", found->second);
        }
    }
    // The same condition as at the start, so that the end command follows only where the start was
    // run. Its result does not affect the export.
    if (m_hasSystemManager && !testEnabled && !IsOffline()) RunParamsCommand(*this, "SYS_CV_EX_PARAM_FILE_END", false);

    CXmlNode* components = device->AddChild("COMPONENTS");
    if (const CXmlNode* source = m_identity.GetComponentsElement()) {
        components->CopyFrom(source);
        // Named again after the copy, so that the section keeps this name whatever the source
        // element is called.
        components->SetName("COMPONENTS");
    }
    for (const auto& [name, lines] : {std::pair<const char*, const std::vector<std::string>*>{"Errors", &errors},
                                      std::pair<const char*, const std::vector<std::string>*>{"Warnings", &warnings}}) {
        if (lines->empty()) continue;
        CXmlNode* list = device->AddChild(name);
        for (const std::string& line : *lines) list->AddChild("Err", line);
    }

    int result = 0;
    // A temporary file, made durable and renamed: a failed save leaves the previous file as it was.
    std::string text, reason;
    const bool written = SUCCEEDED(document.GetXml(text)) && platform::writeFileAtomically(path, text, &reason);
    if (!written) {
        platform::messageBox(strprintf("%s\n%s%s", "", reason.c_str(), ""), "Error creating file",
                             platform::MB_ICONWARNING);
        result = kParamsFileNotCreated;
    }
    if (!errors.empty()) {
        result = 1;
        if (m_owner && (!noReport || passStopped)) m_owner->Report("Read errors:", errors);
    }
    // A written file clears the flag even if some cells were missing from it.
    if (written) m_parametersModified = false;
    ResumeBackgroundPolling();
    return result;
}

int CTesk::ExportParametersDialog(platform::WindowHandle parent, bool save) {
    if (!m_owner) return kParamsFileCancelled;
    const std::string proposed =
        (std::filesystem::path(m_lastParamsFolder) / (std::string(kProductWord) + "Parameters.xml")).string();
    const std::string chosen = m_owner->ChooseFile(true, save ? "Save parameters" : "Export parameters", proposed,
                                                   "Parameters file (*.xml) |*.xml");
    if (chosen.empty()) return kParamsFileCancelled;
    // Remembered before the export runs, so the next dialog opens in this folder even if the
    // export fails.
    m_lastParamsFolder = std::filesystem::path(chosen).parent_path().string();
    return ExportParametersFile(parent, chosen.c_str(), save, true, false);
}

// Executes the queued writes and returns an empty text only when all went well, which is what the
// import tests. A failed group lists all names in the block; otherwise each failed slot adds its
// own line.
std::string CTesk::WriteParameterBlock(std::vector<ParamsSlot>& slots, std::vector<std::string>& errorLines) {
    const int result = ExecuteDefaultGroup();
    if (result != 0) {
        const std::string text = strprintf("Block write error: %d(0x%x), cells in the block:", result, result);
        errorLines.push_back(text);
        for (const ParamsSlot& slot : slots) errorLines.push_back(slot.name);
        return text;
    }
    std::string text;
    for (const ParamsSlot& slot : slots) {
        if (slot.status == 0) continue;
        const std::string line =
            strprintf("'%s' write error: %s", (slot.title.empty() ? slot.name : slot.title).c_str(),
                      FormatCommErrorCode(static_cast<uint32_t>(slot.status)).c_str());
        errorLines.push_back(line);
        text += line + "\r\n";
    }
    return text;
}

// Returns 0 on success, 1 for an unreadable file, 2 for bad content, 3 when refused, declined or
// without anything to write, and 4 for write errors; a start or end command adds its own codes.
// With importMode the INFO cells are written too, and the drive is not prepared nor a missing
// value questioned. The download flag only chooses the wording.
int CTesk::ImportParametersFile(platform::WindowHandle parent, const char* path, bool importMode, bool download) {
    const std::string title = download ? "Download parameters" : "Import parameters";
    const std::string suffix = download ? ": nothing has been downloaded!" : ": nothing has been imported!";
    auto say = [&](const std::string& text, unsigned icon) { platform::messageBox(text, title, icon); };

    CXmlDocument document;
    if (FAILED(document.LoadWhole(path)) || document.GetRoot().GetName() != "DEVICE_PARAMETER") {
        say(strprintf("Missing or wrong %s parameters file!\r\n%s", kProductWord, path), platform::MB_ICONERROR);
        return 1;
    }
    const CXmlNode& root = document.GetRoot();
    const long version = root.GetAttributeLong("Version", 0);
    // A missing Version attribute reads as 0 as well and is refused in the same way.
    if (version == 0) {
        say("Parameters file version cannot be zero! Not valid or corrupted parameters file!", platform::MB_ICONERROR);
        return 2;
    }
    if (version != 1 && version != 2) {
        say(strprintf("Parameters file version greater than %s Version! Please update with a more recent %s program "
                      "(if exists).",
                      kProductWord, kProductWord),
            platform::MB_ICONERROR);
        return 3;
    }
    const CXmlNode* device = root.FindChild("DEVICE");
    if (!device) {
        say("DEVICE: xml node missing! Not valid or corrupted parameters file!", platform::MB_ICONERROR);
        return 2;
    }
    const long type = device->GetAttributeLong("Type", 0), hw = device->GetAttributeLong("Hw", 0);
    // The question comes only when both codes differ; a match in one of them is enough to go on.
    if (type != m_softwareCode && hw != m_hardwareCode) {
        const int answer = platform::messageBox(
            strprintf("The parameters file is for device:\n\n%s\nHardware %ld, Software %ld\n\nContinue anyway?",
                      device->GetAttribute("Descr").c_str(), hw, type),
            title, platform::MB_YESNOCANCEL | platform::MB_ICONWARNING);
        if (answer != platform::IDYES) return 3;
    }
    // The check compares the file with the identity of a connected drive, so it is skipped
    // offline. An empty text means compatible.
    if (!IsOffline()) {
        if (const CXmlNode* compatibility = device->FindChild("COMPATIBILITY")) {
            m_identity.EnsureLoaded();
            const std::string problem = m_identity.CheckParametersFileCompatibility(compatibility);
            if (!problem.empty()) {
                say(problem, platform::MB_ICONERROR);
                return 3;
            }
        }
    }

    // An AVR takes parameters only once unlocked for the access level; a failed unlock shows in the
    // writes' own errors.
    if (m_deviceKind == kKindAvr) UnlockDevice();

    std::map<std::string, std::string> values;
    // Version 1 files are read from PARAMETERS alone. INFO goes in first, so a name found in both
    // sections takes its PARAMETERS value.
    if (version >= 2) {
        if (const CXmlNode* info = device->FindChild("INFO"))
            for (const auto& child : info->Children())
                if (child->GetName() == "DATA" && child->FindAttribute("Name"))
                    values[child->GetAttribute("Name")] = child->GetAttribute("Value");
    }
    if (const CXmlNode* parameters = device->FindChild("PARAMETERS")) {
        for (const auto& child : parameters->Children()) {
            if (child->GetName() != "DATA" || !child->FindAttribute("Name")) continue;
            const std::string value = child->GetAttribute("Value");
            // One empty value makes the whole file invalid, before anything was sent. An empty
            // text cell is exported as '' and so passes.
            if (value.empty()) return 2;
            values[child->GetAttribute("Name")] = value;
        }
    }
    if (values.empty()) {
        say("Empty parameters file" + suffix, platform::MB_ICONWARNING);
        return 3;
    }

    // Lower write groups first; equal groups keep the dictionary's order.
    std::vector<ParamsSlot> records;
    std::vector<std::string> missing;
    // The dictionary leads the walk: names in the file that the device does not have are ignored,
    // and cells the file lacks are collected for the question below.
    for (ParamsSlot& item : FileItems(*this, !importMode)) {
        const auto found = values.find(item.name);
        if (found == values.end()) {
            missing.push_back("Missing parameter: " + item.name);
            continue;
        }
        item.valueText = found->second;
        records.push_back(std::move(item));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const ParamsSlot& a, const ParamsSlot& b) { return a.mark < b.mark; });
    if (records.empty()) {
        say("No parameters are restorable in the drive", platform::MB_ICONERROR);
        return 3;
    }
    if (!importMode && !missing.empty()) {
        std::string text = "Drive parameters file not complete! Continue anyway?\r\n";
        for (const std::string& line : missing) text += line + "\r\n";
        const int answer = platform::askMessageBox(2, text, title);
        // 6 is Yes and 7 a ticked Yes; both go on here, as in AskSaveParameters.
        if (answer != 6 && answer != 7) return 3;
    }

    const std::string progressTitle = "Download parameters";
    const char* const kRestoring = "restoring parameters...";
    const uint32_t range = static_cast<uint32_t>(records.size());
    if (m_owner) m_owner->Progress(progressTitle, kRestoring, 0, range);
    PauseBackgroundPolling();
    int result = 0;
    bool started = false;
    // The one way out after the pause: it resumes the polling and, if the start command ran and
    // its end was not sent yet, sends that too.
    auto finish = [&](int code) {
        if (started) RunParamsCommand(*this, "SYS_CV_DW_PARAM_FILE_END", false);
        ResumeBackgroundPolling();
        return code;
    };
    if (!importMode) {
        if (m_hasSystemManager) {
            const int code = RunParamsCommand(*this, "SYS_CV_DW_PARAM_FILE_START", true);
            // Started is still false here, so finish resumes the polling without sending an end
            // for a start that failed.
            if (code != 0) return finish(code);
            started = true;
        } else {
            // Without a system manager the drive is prepared by hand: disabled first, then the
            // mode, the inputs and outputs of type 0 and the torque limit selector. The first
            // failed write stops the rest, and no parameter is written.
            bool failed =
                WriteValue("controlword", 0) != 0 || WriteValue("ModeOfOperation", static_cast<uint32_t>(-127)) != 0;
            // The description's I/O list, with its defaults for an entry that names no generic code.
            for (const auto& io : m_parameters->ioLists) {
                if (failed) break;
                if (io->type != 0) continue;
                failed = WriteValue(io->vocabularyName.c_str(), static_cast<uint32_t>(io->genericCode)) != 0;
            }
            failed = failed || WriteValue("TorqueLimitSelector", 0) != 0;
            if (failed) {
                ShowErrorMessage(parent, "Init procedure write error" + suffix, 2);
                return finish(3);
            }
        }
    }

    std::vector<std::string> errorLines;
    bool errorMark = false;
    ClearDefaultGroup();
    std::vector<ParamsSlot> block;
    // Reserved for the same reason as in the export: the group keeps pointers to the status fields
    // inside the slots.
    block.reserve(kParamsBlockSize);
    auto flush = [&] {
        if (block.empty()) return;
        if (!WriteParameterBlock(block, errorLines).empty()) errorMark = true;
        block.clear();
    };
    for (size_t index = 0; index < records.size(); ++index) {
        ParamsSlot& record = records[index];
        // A group never mixes marks: records marked 1, 1, 2 go out as two blocks, so the cells
        // with mark 1 are written before the one with mark 2 is even queued.
        if (!block.empty() && block.back().mark != record.mark) flush();
        // This cell is passed over on the hardware that In6IsHardwareEnable names, with no error
        // line.
        if (record.name == "In6Settings" && In6IsHardwareEnable()) continue;
        const auto wrongValue = [&] {
            errorLines.push_back(
                strprintf("'%s' wrong format value: '%s'", record.name.c_str(), record.valueText.c_str()));
            errorMark = true;
        };
        ParamsSlot slot = record;
        std::string guidText = slot.valueText;
        // Removes the apostrophes and blanks, so that '' becomes empty and a quoted GUID can be
        // parsed.
        guidText.erase(std::remove_if(guidText.begin(), guidText.end(), [](char c) { return c == '\'' || c == ' '; }),
                       guidText.end());
        if (slot.size == 0 && slot.name == kMotorGuid && guidText.empty()) {
            // A drive that held no motor identity exports it as '': it goes back as the empty domain.
            slot.buffer.clear();
        } else if (slot.size == 0 && slot.name == kMotorGuid) {
            slot.buffer.assign(kGuidBytes, 0);
            // A wrong value costs only its own cell: it is reported, the rest is still written,
            // and the import ends with 4.
            if (!ParseUuidText(guidText, slot.buffer.data())) {
                wrongValue();
                continue;
            }
        } else if (!ValueFits(slot.valueText, slot.size)) {
            wrongValue();
            continue;
        } else if (slot.size == 0) {
            // A cell with size 0 takes its length from the text.
            slot.buffer = ParseValueText(slot.valueText);
        } else {
            // Zeroed first, so that bytes the parse does not set go to the drive as 0.
            slot.buffer.assign(slot.size <= 4 ? 4 : slot.size, 0);
            ParseValueText(slot.valueText, slot.buffer.data(), slot.size);
        }
        block.push_back(std::move(slot));
        ParamsSlot& queued = block.back();
        // The declared size is sent, not the buffer's: a 2-byte cell has 4 bytes of buffer but
        // writes 2. With size 0 the buffer's length counts, which is 0 for an empty motor GUID.
        const uint32_t bytes = queued.size == 0 ? static_cast<uint32_t>(queued.buffer.size()) : queued.size;
        if (AddWriteItem(queued.name.c_str(), queued.buffer.data(), bytes, &queued.status) == kGroupCannotCarry) {
            ParamsSlot single = std::move(queued);
            block.pop_back();
            // Written at once, ahead of the cells still queued. Those share its mark, because a
            // change of mark has flushed the block, so the order of the groups holds.
            if (WriteDomain(single.name.c_str(), single.buffer.data(), bytes) != 0) {
                errorLines.push_back(strprintf("'%s' write error: %s",
                                               (single.title.empty() ? single.name : single.title).c_str(),
                                               LastErrorText().c_str()));
                errorMark = true;
            }
            continue;
        }
        if (block.size() == static_cast<size_t>(kParamsBlockSize)) {
            flush();
            if (m_owner) m_owner->Progress(progressTitle, kRestoring, static_cast<uint32_t>(index + 1), range);
        }
    }
    // Sends the rest before the end command below closes the download.
    flush();

    if (!importMode) {
        if (started) {
            // Cleared first so that finish does not send the end command a second time; here its
            // code becomes the result.
            started = false;
            result = RunParamsCommand(*this, "SYS_CV_DW_PARAM_FILE_END", false);
        } else if (!m_hasSystemManager) {
            // A drive whose dictionary has no such warning has nothing to reset.
            const int code = WriteValue("ResetTuningWarning", 0);
            if (code != 0 && code != CoreResultCode(CoreResult::CellNotFound))
                ShowErrorMessage(parent, "Write error resetting possible no tuning of regulator warning", 1);
        }
    }
    if (errorMark) {
        // Write errors outrank the result of the end command.
        result = 4;
        if (m_owner) m_owner->Report("Write errors report:", errorLines);
    }
    return finish(result);
}

// Connected, it offers to save into the drive's permanent memory, whether or not anything was
// modified; offline it offers a parameters file, and only for modified values with no host link
// open.
void CTesk::AskSaveParameters(platform::WindowHandle parent, bool* modified) {
    if (!m_identified) return;
    if (!IsOffline()) {
        // The flag is a standing Yes: only a ticked Yes sets it, a ticked No clears it too.
        bool& dontAsk = m_settings.ParamButtonDontAskConfirmSaveAllParam;
        bool save = dontAsk;
        if (!dontAsk) {
            const int answer = platform::askMessageBox(2, "Save all parameters in permanent memory. Confirm?",
                                                       "Parameters", false, parent);
            save = answer == 6 || answer == 7;
            dontAsk = answer == 7;
        }
        if (save) SaveParametersToEeprom(parent);
        // Cleared after a No as well, so the same changes are not asked about again.
        if (modified) *modified = false;
        return;
    }
    if (!modified || !*modified || (m_owner && m_owner->HostLinkOpen())) return;
    const int answer = platform::messageBox("Save all parameters. Confirm?", "Save parameters file",
                                            platform::MB_YESNO | platform::MB_ICONWARNING, parent);
    // Export code 0 is needed for the success message: a cancelled dialog or a file with read
    // errors shows none.
    if (answer == platform::IDYES && ExportParametersDialog(parent, true) == 0)
        platform::messageBox("Parameters file successfully saved", "Save parameters", platform::MB_ICONINFORMATION,
                             parent);
    *modified = false;
}

// True for hardware code 111 with revisions 0 to 4: revision 4 passes, 5 and a negative one do
// not. ImportParametersFile uses it to leave out In6Settings.
bool CTesk::In6IsHardwareEnable() const {
    return m_hardwareCode == kIn6HardwareCode && m_hardwareRevision >= 0 && m_hardwareRevision <= kIn6LastRevision;
}

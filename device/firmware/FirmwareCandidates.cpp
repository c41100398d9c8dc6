/*
 * Turns the index entries for one hardware into sorted candidates, and gives a device identity the
 * callbacks that read compatibility keys from a running device. Build decodes each accepted file,
 * keeps its read error, the device's refusal and the program version it needs as separate texts,
 * then sorts with Before; Shown picks rows from that result by index. The callbacks hold the
 * device's lock for a whole write-then-read exchange, because an answer belongs to the code
 * written just before it. In all these texts, empty means no objection.
 */
#include "device/firmware/FirmwareCandidates.h"

#include <algorithm>
#include <cstdlib>

#include "comm/CoreResult.h"
#include "comm/TransferCodes.h"
#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

using platform::strprintf;

namespace {

// The countdown steps use negated values: kFirmwareSending with 5000 sets the range -5000 .. 0 and
// the position -5000, and kFirmwareRemaining with 1200 then moves the position to -1200, so the
// bar grows as the remainder falls.
constexpr FirmwareProgress kProgress[] = {
    {10, "Erasing Flash...", FirmwareStep::EraseRange},
    {11, nullptr, FirmwareStep::Position},
    {14, "Downloading %s ...", FirmwareStep::Position},
    {kFirmwarePrepareStarted, "Checking crc...", FirmwareStep::Text},
    {kFirmwareSegmentsStarted, "Erasing Flash...", FirmwareStep::Text},
    {kFirmwareSending, "Downloading %s ...", FirmwareStep::CountDown},
    {kFirmwareRemaining, nullptr, FirmwareStep::CountDownPos},
    {kFirmwareSent, "Starting...", FirmwareStep::Text},
    {kFirmwareDone, "Download completed", FirmwareStep::Done},
    {kFirmwareFailed, "Download error", FirmwareStep::Failed},
    {kFirmwareStoring, "Transferring firmware to the master...", FirmwareStep::Text},
    {kFirmwarePrepared, "", FirmwareStep::Prepared},
    {kFirmwareSwitching, "Firmware reset...", FirmwareStep::Text},
    {kFirmwareBootstrap, "Changing node to bootstrap...", FirmwareStep::Text},
    {kFirmwareFileDownload, "Downloading %s (FoE) ...", FirmwareStep::Position},
    {kFirmwareStateBack, "Restoring previous node state...", FirmwareStep::Text},
};

// A limit "1.2.3,1200": the dotted version (may be empty) and the build (-1 when none).
struct VersionLimit {
    std::string version;
    long build = -1;
};
// Without a comma the whole text is the version. "1.2.3,1200" gives version "1.2.3" and build
// 1200; an empty text gives an empty version and build -1, which RequirementText takes as no
// limit.
VersionLimit ParseLimit(const std::string& text) {
    VersionLimit limit;
    const size_t comma = text.find(',');
    limit.version = text.substr(0, comma);
    if (comma != std::string::npos) limit.build = std::strtol(text.c_str() + comma + 1, nullptr, 10);
    return limit;
}

int StateRank(const CIdentity& identity) { return model::PrereleaseRank(identity.version.prereleaseState); }

// Writes the key code and reads the answers under the device lock (the reads may run on a worker).
// A dictionary without the key cells requires no key.
std::string ReadKeyCells(CTesk& device, const char* codeCell, int keyCode, int32_t failure,
                         std::initializer_list<std::pair<const char*, int32_t*>> answers) {
    // Held until the return, so that no other holder of the lock can write a different key code
    // between this write and the reads that answer it.
    std::lock_guard lock(device.Lock());
    // Zeros come first because a missing key code cell ends the function with them and no error:
    // no key is required.
    for (const auto& answer : answers) *answer.second = 0;
    const int written = device.WriteValue(codeCell, static_cast<uint32_t>(keyCode));
    if (written == CoreResultCode(CoreResult::CellNotFound)) return {};
    std::string error;
    if (written != 0) error = strprintf("Error %d writing '%s'", written, codeCell);
    for (const auto& [cell, out] : answers) {
        // Also stops before the first read when the key code could not be written, as the answers
        // would then belong to an earlier code.
        if (!error.empty()) break;
        // The low 16 bits are taken as a signed number, so a cell holding 0xFFFF answers -1.
        uint32_t value = 0;
        const int read = device.ReadValue(cell, &value);
        if (read != 0) {
            error = strprintf("Error %d reading '%s'", read, cell);
            break;
        }
        *out = static_cast<int16_t>(value);
    }
    // A requirement that could not be read refuses the firmware: the answers say "unknown".
    if (!error.empty())
        for (const auto& answer : answers) *answer.second = failure;
    // Answers read before the failure are overwritten too. With failure 0 they look the same as
    // for a missing key cell, and this text tells the two apart.
    return error;
}

}  // namespace

const FirmwareProgress* FindFirmwareProgress(int code) {
    for (const FirmwareProgress& step : kProgress)
        if (step.code == code) return &step;
    return nullptr;
}

// The value is input and output: -1 on entry means that the command is sent but no answer is read.
// On an error it keeps what it had on entry.
std::string BrowseByCells(void* context, int request, int argument, int32_t* value) {
    CTesk& device = *static_cast<CTesk*>(context);
    std::lock_guard lock(device.Lock());
    // A negative argument means that the request has none. A device without the parameter cell is
    // accepted and the command still goes out.
    if (argument >= 0) {
        const int r = device.WriteValue("VersionBrowseParameter", static_cast<uint32_t>(argument));
        if (r != 0 && r != CoreResultCode(CoreResult::CellNotFound))
            return strprintf("Errore scrittura VersionBrowseParameter: %d", r);
    }
    const int r = device.WriteValue("VersionBrowseCommand", static_cast<uint32_t>(request));
    // Without the cell there is nothing to prepare.
    if (r == CoreResultCode(CoreResult::CellNotFound) && *value == -1) return {};
    if (r != 0) return strprintf("Errore scrittura VersionBrowseCommand %d: %d", request, r);
    if (*value == -1) return {};
    uint32_t answer = 0;
    const int read = device.ReadValue("VersionBrowseCommand", &answer);
    if (read != 0) return strprintf("Errore lettura VersionBrowseResponse: %d", read);
    *value = static_cast<int16_t>(answer);
    return {};
}

std::string ReadDeviceKey(void* context, int keyCode, int32_t* major, int32_t* minor, int32_t* patch,
                          int32_t* declaring) {
    return ReadKeyCells(*static_cast<CTesk*>(context), "CompatibilityKeyCodeToSearch", keyCode, -1,
                        {{"CompatibilityKeyMajorVersion", major},
                         {"CompatibilityKeyMinorVersion", minor},
                         {"CompatibilityKeyPatchVersion", patch},
                         {"CodeDeclaringCompatibilityKey", declaring}});
}

std::string ReadDeviceLegacyKey(void* context, int keyCode, int32_t* hardware, int32_t* boot, int32_t* firmware) {
    return ReadKeyCells(*static_cast<CTesk*>(context), "chiave_compatibilita", keyCode, 0,
                        {{"ricerca_comp_hw", hardware}, {"ricerca_comp_boot", boot}, {"ricerca_comp_fw", firmware}});
}

std::unique_ptr<CDeviceIdentity> CFirmwareCandidates::IdentityCopy(CTesk& device) {
    CDeviceIdentity& own = device.Identity();
    auto identity = std::make_unique<CDeviceIdentity>();
    if (const CXmlNode* components = own.GetComponentsElement())
        identity->SetComponentsXml(components);
    else
        identity->SetFirmwareAndHardware(own.GetFirmware(), own.GetHardware());
    // The callbacks cast this context back to CTesk and use it without owning it, so the device
    // must outlive every key reading through the copy.
    identity->SetKeyReading(&device, own.IsVersionBrowseAvailable(), BrowseByCells, ReadDeviceKey, ReadDeviceLegacyKey);
    return identity;
}

// The first failing test gives the text, in the order minimum build, minimum version, maximum
// build, maximum version. Limits are inclusive: with minver "1.2.3,1200" build 1150 is refused
// before its version is looked at, while build 1200 goes on to the version test.
std::string CFirmwareCandidates::RequirementText(const CXmlNode& entry, const ProgramVersion& program) {
    const char* product = platform::kProductTitle;
    // Versions are compared as numbers, because as text "1.10" would sort before "1.9".
    const uint64_t ours = ParseDottedVersion(program.version);
    const long build = static_cast<long>(program.build);
    const VersionLimit low = ParseLimit(entry.GetAttribute("minver"));
    const VersionLimit high = ParseLimit(entry.GetAttribute("maxver"));
    if (low.build >= 0 && low.build > build)
        return strprintf("To handle this firmware is requested %s build %d or greater", product,
                         static_cast<int>(low.build));
    if (!low.version.empty() && ParseDottedVersion(low.version) > ours)
        return strprintf("To handle this firmware is requested %s v. %s or greater", product, low.version.c_str());
    if (high.build >= 0 && high.build < build)
        return strprintf("To handle this firmware is requested %s with maximum build %d", product,
                         static_cast<int>(high.build));
    if (!high.version.empty() && ParseDottedVersion(high.version) < ours)
        return strprintf("To handle this firmware is requested %s with maximum version %s", product,
                         high.version.c_str());
    return {};
}

// Entries equal in all compared fields give false both ways, which lets stable_sort keep the index
// order. The role counts before the numbers: firmware 1.0.0 goes ahead of boot 9.0.0, and firmware
// 2.1.0 ahead of firmware 2.0.9.
bool CFirmwareCandidates::Before(const CDownFwDetail& a, const CDownFwDetail& b) {
    if (a.IsBoot() != b.IsBoot()) return !a.IsBoot();
    const CVersion& x = a.identity.version;
    const CVersion& y = b.identity.version;
    if (x.major != y.major) return x.major > y.major;
    if (x.minor != y.minor) return x.minor > y.minor;
    if (x.patch != y.patch) return x.patch > y.patch;
    if (StateRank(a.identity) != StateRank(b.identity)) return StateRank(a.identity) > StateRank(b.identity);
    return x.prereleaseNumber > y.prereleaseNumber;
}

void CFirmwareCandidates::Build(const CXmlDocument& list, int hardwareCode, const CXmlPackageList& packages,
                                CDeviceIdentity* device, const ProgramVersion& program) {
    m_candidates.clear();
    for (const auto& entry : list.GetRoot().Children()) {
        if (!entry->IsElement() || entry->GetName() != "Voc") continue;
        if (entry->GetAttributeLong("hw", -1) != hardwareCode) continue;
        CDownFwDetail candidate;
        candidate.identity.ReadSwAttributes(entry.get());
        if (candidate.identity.code < 1 || candidate.identity.version.major < 0) continue;
        candidate.description = entry->GetAttribute("descr");
        candidate.identity.name = candidate.description;
        candidate.path = GetFirmwareFilePath(entry.get(), packages);
        candidate.folder = static_cast<int>(entry->GetAttributeLong("nFw", 0));
        candidate.requirement = RequirementText(*entry, program);
        candidate.container = std::make_shared<CFirmwareContainer>();
        // IsBoot works on the identity, so ReadSwAttributes has to run before this.
        const uint8_t roleFlag = candidate.IsBoot() ? 0 : 1;
        candidate.errorText = candidate.container->ReadFirmwareInfo(candidate.path, roleFlag);
        if (!candidate.errorText.empty()) {
            // A file that cannot be decoded counts as incompatible too, so Shown hides it unless
            // the filter asks for incompatible files.
            candidate.incompatibility = candidate.errorText;
        } else {
            if (device) candidate.incompatibility = device->CheckFirmwareCompatibility(&candidate.container->GetRoot());
            if (CXmlNode* identity = candidate.container->GetRoot().FindChild("Component\\Identity"))
                identity->SetAttribute("name", candidate.description);
        }
        m_candidates.push_back(std::move(candidate));
    }
    std::stable_sort(m_candidates.begin(), m_candidates.end(), Before);
}

// The filters add up: a boot file that is not a release needs both boot and nonOfficial. The
// numbers are positions in Candidates() and lose their meaning after the next Build.
std::vector<size_t> CFirmwareCandidates::Shown(const FirmwareFilter& filter) const {
    std::vector<size_t> shown;
    for (size_t i = 0; i < m_candidates.size(); ++i) {
        const CDownFwDetail& c = m_candidates[i];
        if (c.IsBoot() && !filter.boot) continue;
        if (!c.IsRelease() && !filter.nonOfficial) continue;
        if (!c.IsCompatible() && !filter.notCompatible) continue;
        shown.push_back(i);
    }
    return shown;
}

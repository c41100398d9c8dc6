// The firmware-update check of the device object: which known dictionary entry offers a newer
// release whose firmware file reads and suits the connected device; and the two searches over the
// entries that the archive functions use.
#include <algorithm>

#include "comm/CoreResult.h"
#include "device/Tesk.h"
#include "model/FirmwareContainer.h"
#include "model/XmlPackageList.h"
#include "platform/CrashHandler.h"
#include "platform/StrPrintf.h"

namespace {

using platform::strprintf;

// The entries of the list whose "hw", "sw" and "build" 0 match, with their firmware files.
std::vector<std::pair<const CXmlNode*, std::string>> MatchingEntries(const CXmlDocument& list, uint32_t hw, uint32_t sw,
                                                                     const CXmlPackageList& packages) {
    // The returned pointers refer to nodes inside the list, so the list must outlive the result.
    // Attributes that are absent count as 0, which lets an entry without "build" through, and an
    // entry whose firmware path comes back empty is left out.
    std::vector<std::pair<const CXmlNode*, std::string>> entries;
    for (const auto& entry : list.GetRoot().Children()) {
        if (!entry->IsElement() || entry->GetName() != "Voc") continue;
        if (static_cast<uint32_t>(entry->GetAttributeLong("hw", 0)) != hw) continue;
        if (static_cast<uint32_t>(entry->GetAttributeLong("sw", 0)) != sw) continue;
        if (entry->GetAttributeLong("build", 0) != 0) continue;
        std::string file = GetFirmwareFilePath(entry.get(), packages);
        if (!file.empty()) entries.emplace_back(entry.get(), std::move(file));
    }
    return entries;
}

// The compatibility keys as the connected device's cells give them: the key code written, the
// requirement read back, under the device lock (the check runs on its own thread). A device whose
// dictionary has no key cells requires no key; any other failure is an error, so that no candidate
// is offered on a requirement that could not be read.
constexpr const char* kKeyCode = "CompatibilityKeyCodeToSearch";
constexpr const char* kLegacyKeyCode = "chiave_compatibilita";

// Builds text such as "Error 5 reading 'X': reason", dropping the colon when the device has no
// error text. The callers hold the device lock here, so the text is fetched before another holder
// of that lock can cause a different error.
std::string CellError(CTesk& device, int code, const char* what, const char* cell) {
    const std::string text = device.LastErrorText();
    return strprintf("Error %d %s '%s'%s%s", code, what, cell, text.empty() ? "" : ": ", text.c_str());
}

// Returns an empty string on success and an error text otherwise. The lock spans the write and all
// the reads, because the answer cells refer to the key code written last and another thread using
// the lock could otherwise select a different key in between.
std::string ReadKeyCells(CTesk& device, const char* codeCell, int keyCode,
                         std::initializer_list<std::pair<const char*, int32_t*>> answers) {
    std::lock_guard lock(device.Lock());
    // The answers are zeroed before the first write, so a dictionary without the code cell yields
    // zeros together with an empty error, which the caller takes as no requirement.
    for (const auto& answer : answers) *answer.second = 0;
    const int written = device.WriteValue(codeCell, static_cast<uint32_t>(keyCode));
    if (written == CoreResultCode(CoreResult::CellNotFound)) return {};
    if (written != 0) return CellError(device, written, "writing", codeCell);
    for (const auto& [cell, out] : answers) {
        uint32_t value = 0;
        const int read = device.ReadValue(cell, &value);
        // A failed read leaves the earlier answers filled and the remaining ones 0, so the outputs
        // count only if the returned text is empty.
        if (read != 0) return CellError(device, read, "reading", cell);
        *out = static_cast<int32_t>(value);
    }
    return {};
}

// The value is both input and output: -1 on entry means that the caller wants the command sent
// without reading an answer. A negative argument means that there is no parameter to write. The
// parameter goes first so that it is in place when the command is written, and one lock covers the
// whole exchange.
std::string BrowseByCells(void* context, int request, int argument, int32_t* value) {
    CTesk& device = *static_cast<CTesk*>(context);
    std::lock_guard lock(device.Lock());
    if (argument >= 0) {
        const int r = device.WriteValue("VersionBrowseParameter", static_cast<uint32_t>(argument));
        // A missing parameter cell is tolerated here; whether browsing can go on is decided by the
        // command cell below.
        if (r != 0 && r != CoreResultCode(CoreResult::CellNotFound))
            return CellError(device, r, "writing", "VersionBrowseParameter");
    }
    const int r = device.WriteValue("VersionBrowseCommand", static_cast<uint32_t>(request));
    // Without the cell there is nothing to prepare.
    if (r == CoreResultCode(CoreResult::CellNotFound) && *value == -1) return {};
    // When an answer was asked for, a missing command cell ends here as an error, unlike in the
    // case above.
    if (r != 0) return CellError(device, r, "writing", "VersionBrowseCommand");
    if (*value == -1) return {};
    // The answer is taken as a signed 16-bit number, so the upper half of the cell is dropped and
    // the sign extended: 0xFFFE becomes -2.
    uint32_t answer = 0;
    const int read = device.ReadValue("VersionBrowseCommand", &answer);
    if (read != 0) return CellError(device, read, "reading", "VersionBrowseCommand");
    *value = static_cast<int16_t>(answer);
    return {};
}

// The context is the device passed to SetKeyReading. These two readers differ in their cell names
// and the number of answers; the exchange itself is ReadKeyCells.
std::string ReadDeviceKey(void* context, int keyCode, int32_t* major, int32_t* minor, int32_t* patch,
                          int32_t* declaring) {
    return ReadKeyCells(*static_cast<CTesk*>(context), kKeyCode, keyCode,
                        {{"CompatibilityKeyMajorVersion", major},
                         {"CompatibilityKeyMinorVersion", minor},
                         {"CompatibilityKeyPatchVersion", patch},
                         {"CodeDeclaringCompatibilityKey", declaring}});
}

std::string ReadDeviceLegacyKey(void* context, int keyCode, int32_t* hardware, int32_t* boot, int32_t* firmware) {
    return ReadKeyCells(*static_cast<CTesk*>(context), kLegacyKeyCode, keyCode,
                        {{"ricerca_comp_hw", hardware}, {"ricerca_comp_boot", boot}, {"ricerca_comp_fw", firmware}});
}

}  // namespace

const CXmlPackageList& CTesk::Packages() const { return m_packages ? *m_packages : GlobalPackages(); }

// Gathers what the check needs on the calling thread, then starts a worker that compares the
// candidates. A call while a check is still running does nothing, so the mode and window of the
// running check are kept.
void CTesk::StartFirmwareUpdateCheck(uint32_t mode, platform::WindowHandle notify) {
    if (m_updateCheckRunning.load()) return;
    // The flag is down, but a finished thread stays joinable until it is joined; this retires it
    // before the member takes a new one.
    if (m_updateCheck.joinable()) m_updateCheck.join();
    if (!m_identity.GetComponentsElement()) m_identity.Reload();
    m_updateCheckMode = mode;
    m_updateCheckNotify = notify;

    // The thread works on copies: the device object may change its identity or go meanwhile.
    auto identity = std::make_shared<CDeviceIdentity>();
    if (const CXmlNode* components = m_identity.GetComponentsElement())
        identity->SetComponentsXml(components);
    else
        identity->SetFirmwareAndHardware(m_identity.GetFirmware(), m_identity.GetHardware());
    // The copied identity still asks the live device for its keys: the callbacks receive this
    // object and take its lock on each call.
    identity->SetKeyReading(this, m_identity.IsVersionBrowseAvailable(), BrowseByCells, ReadDeviceKey,
                            ReadDeviceLegacyKey);
    // The baseline for the comparison is the firmware identity if it is valid, then the boot
    // identity, else an identity left as constructed.
    CIdentity running;
    if (m_identity.GetFirmware().IsValid())
        running = m_identity.GetFirmware();
    else if (m_identity.GetBoot().IsValid())
        running = m_identity.GetBoot();
    std::string message = "Currently running in the node:\r\n" + running.GetDisplayText();
    if (m_identity.GetFirmware().IsValid()) message += "\r\n" + m_identity.GetBoot().GetDisplayText();

    std::vector<UpdateCandidate> candidates;
    CXmlDocument list;
    if (m_wnd) m_wnd->GetVocabularyList(list);
    for (const auto& entry : list.GetRoot().Children()) {
        if (!entry->IsElement() || entry->GetName() != "Voc") continue;
        // Only the hardware code is compared at this point. The software code is not filtered, so
        // entries of other software reach the worker, where CheckFirmwareCompatibility decides
        // about them.
        if (entry->GetAttributeLong("hw", 0) != m_hardwareCode) continue;
        UpdateCandidate candidate;
        candidate.identity.ReadSwAttributes(entry.get());
        candidate.firmwareFile = GetFirmwareFilePath(entry.get(), Packages());
        if (!candidate.firmwareFile.empty()) candidates.push_back(std::move(candidate));
    }

    // The flag goes up before the thread exists. Set afterwards, it could overwrite the false
    // written by a worker that had already finished, and later checks would be refused for good.
    m_updateCheckRunning = true;
    m_updateCheck = std::jthread(platform::withCrashStack([this, identity, running, message = std::move(message),
                                                           candidates = std::move(candidates)](std::stop_token stop) {
        ThreadCheckFirmwareUpdates(stop, *identity, running, message, candidates);
    }));
}

// Keeps the best offer so far and raises it as candidates pass. The cheap tests come first, so a
// firmware file is read only for an entry that would beat the current best: running 1.0 with
// offers 1.2, 1.1 and 1.3, all suitable, reads the files of 1.2 and 1.3 and ends at 1.3.
void CTesk::ThreadCheckFirmwareUpdates(std::stop_token stop, CDeviceIdentity& identity, const CIdentity& running,
                                       std::string message, const std::vector<UpdateCandidate>& candidates) {
    const CIdentity* best = &running;
    for (const UpdateCandidate& candidate : candidates) {
        if (stop.stop_requested()) break;
        const CIdentity& offered = candidate.identity;
        if (!offered.IsValid() || offered.version.prereleaseState > 0 || !offered.IsNewerThan(*best)) continue;
        CFirmwareContainer container;
        const uint8_t roleFlag = offered.GetRole() != kRoleBoot ? 1 : 0;
        // Both calls report a problem as text, so an empty string means success. A file that
        // cannot be read or does not suit the device drops this candidate and leaves the best one
        // as it was.
        if (!container.ReadFirmwareInfo(candidate.firmwareFile, roleFlag).empty()) continue;
        if (!identity.CheckFirmwareCompatibility(&container.GetRoot()).empty()) continue;
        best = &offered;
    }
    // Comparing addresses is enough: best points either to the running identity or into the
    // candidates, and both outlive the loop.
    const bool available = best != &running;
    if (available) message += "\r\n\r\nAvailable:" + best->GetDisplayText();
    // No result is delivered once a stop is requested, since the loop may have ended early with an
    // incomplete answer.
    if (m_owner && !stop.stop_requested()) m_owner->UpdateCheckResult(message, available ? 1 : 0);
    // Lowered last, after the owner has been told, so a new check requested from within that
    // callback is turned away instead of joining the thread it runs on.
    m_updateCheckRunning = false;
}

// Copies each matching entry whose firmware file reads and suits the component. Pass an empty
// document: the result tells whether the root has children at the end, and nothing clears it here.
bool CTesk::FindCompatibleDictionaries(uint32_t hw, uint32_t sw, const CNodeCompInfo& component, CXmlDocument* out) {
    if (!out) return false;
    CXmlDocument list;
    if (m_wnd) m_wnd->GetVocabularyList(list);
    out->GetRoot().SetName("Vocabularies");
    for (const auto& [entry, file] : MatchingEntries(list, hw, sw, Packages())) {
        CNodeCompProd product;
        if (!CNodeCompProd::ReadFromFirmwareFile(file, product) || !component.IsCompatibleWith(product)) continue;
        out->GetRoot().AddChild("Voc")->CopyFrom(entry);
    }
    return out->GetRoot().GetChildCount() > 0;
}

// Finds the highest "sw_ver" whose firmware suits the component. Either output may be null, and
// both stay untouched when the result is false.
bool CTesk::FindDictionaryVersions(uint32_t hw, uint32_t sw, const CNodeCompInfo& component, CNodeCompProd* product,
                                   std::string* file) {
    CXmlDocument list;
    if (m_wnd) m_wnd->GetVocabularyList(list);
    auto entries = MatchingEntries(list, hw, sw, Packages());
    // Sorting in descending order lets the loop stop at the first fit: versions 3, 7 and 5 are
    // tried as 7, 5, 3. The stable sort keeps list order among equal versions, and a missing
    // version counts as 0.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first->GetAttributeLong("sw_ver", 0) > b.first->GetAttributeLong("sw_ver", 0);
    });
    for (const auto& [entry, path] : entries) {
        CNodeCompProd read;
        if (!CNodeCompProd::ReadFromFirmwareFile(path, read) || !component.IsCompatibleWith(read)) continue;
        if (product) *product = read;
        if (file) *file = path;
        return true;
    }
    return false;
}

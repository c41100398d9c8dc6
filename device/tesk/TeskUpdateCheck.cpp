// The firmware-update check of the device object: which known dictionary entry offers a newer
// release whose firmware file reads and suits the connected device; and the two searches over the
// entries that the archive functions use.
#include <algorithm>

#include "comm/CoreResult.h"
#include "device/firmware/FirmwareCandidates.h"
#include "device/tesk/Tesk.h"
#include "model/FirmwareContainer.h"
#include "model/XmlPackageList.h"
#include "platform/CrashHandler.h"
#include "platform/StrPrintf.h"

namespace {

using platform::strprintf;

// The entries of the list whose "hw", "sw" and "build" 0 match, with their firmware files.
std::vector<std::pair<const CXmlNode*, std::string>> MatchingEntries(const CXmlDocument& list, uint32_t hw, uint32_t sw,
                                                                     const CXmlPackageList& packages) {
    // The pairs point to nodes inside list, so the document must outlive the result.
    std::vector<std::pair<const CXmlNode*, std::string>> entries;
    for (const auto& entry : list.GetRoot().Children()) {
        if (!entry->IsElement() || entry->GetName() != "Voc") continue;
        // A missing attribute reads as 0. The cast brings the value to the unsigned type of hw
        // before they are compared.
        if (static_cast<uint32_t>(entry->GetAttributeLong("hw", 0)) != hw) continue;
        if (static_cast<uint32_t>(entry->GetAttributeLong("sw", 0)) != sw) continue;
        if (entry->GetAttributeLong("build", 0) != 0) continue;
        std::string file = GetFirmwareFilePath(entry.get(), packages);
        if (!file.empty()) entries.emplace_back(entry.get(), std::move(file));
    }
    return entries;
}

}  // namespace

// The object's own package list goes before the global one.
const CXmlPackageList& CTesk::Packages() const { return m_packages ? *m_packages : GlobalPackages(); }

// Gathers all the check needs on the calling thread and then starts the worker. A call during a
// running check does nothing, so its mode and notify are dropped.
void CTesk::StartFirmwareUpdateCheck(uint32_t mode, platform::WindowHandle notify) {
    if (m_updateCheckRunning.load()) return;
    // A finished thread stays joinable until it is joined; its slot is cleared here before reuse.
    if (m_updateCheck.joinable()) m_updateCheck.join();
    if (!m_identity.GetComponentsElement()) m_identity.Reload();
    m_updateCheckMode = mode;
    m_updateCheckNotify = notify;

    // The thread works on copies: the device object may change its identity or go meanwhile.
    std::shared_ptr<CDeviceIdentity> identity = CFirmwareCandidates::IdentityCopy(*this);
    // The worker's capture shares ownership of this copy, which keeps it alive until the check
    // ends.
    CIdentity running;
    if (m_identity.GetFirmware().IsValid())
        running = m_identity.GetFirmware();
    else if (m_identity.GetBoot().IsValid())
        running = m_identity.GetBoot();
    std::string message = "Currently running in the node:\r\n" + running.GetDisplayText();
    // With valid firmware the boot identity is a second line; without it, the boot identity is
    // already the running one.
    if (m_identity.GetFirmware().IsValid()) message += "\r\n" + m_identity.GetBoot().GetDisplayText();

    std::vector<UpdateCandidate> candidates;
    CXmlDocument list;
    GetVocabularyList(list);
    for (const auto& entry : list.GetRoot().Children()) {
        if (!entry->IsElement() || entry->GetName() != "Voc") continue;
        if (entry->GetAttributeLong("hw", 0) != m_hardwareCode) continue;
        UpdateCandidate candidate;
        candidate.identity.ReadSwAttributes(entry.get());
        // Paths are resolved here, since list is local and gone when the worker runs. Entries
        // without a file are no candidates.
        candidate.firmwareFile = GetFirmwareFilePath(entry.get(), Packages());
        if (!candidate.firmwareFile.empty()) candidates.push_back(std::move(candidate));
    }

    // Set before the thread starts. Set afterwards, it could overwrite the false of a worker that
    // had already finished, and later checks would be turned away.
    m_updateCheckRunning = true;
    m_updateCheck = std::jthread(platform::withCrashStack([this, identity, running, message = std::move(message),
                                                           candidates = std::move(candidates)](std::stop_token stop) {
        ThreadCheckFirmwareUpdates(stop, *identity, running, message, candidates);
    }));
}

void CTesk::ThreadCheckFirmwareUpdates(std::stop_token stop, CDeviceIdentity& identity, const CIdentity& running,
                                       std::string message, const std::vector<UpdateCandidate>& candidates) {
    // Starts at the running release and moves up with each accepted offer. Running 1.2 with offers
    // 1.5, 1.3 and 1.6 takes 1.5, passes over 1.3 and takes 1.6; if the file of 1.6 cannot be
    // read, 1.5 stays.
    const CIdentity* best = &running;
    std::string bestFile;
    for (const UpdateCandidate& candidate : candidates) {
        if (stop.stop_requested()) break;
        const CIdentity& offered = candidate.identity;
        // These tests need no file access and come first, so only prospective winners have their
        // file read. Prereleases are never offered.
        if (!offered.IsValid() || offered.version.prereleaseState > 0 || !offered.IsNewerThan(*best)) continue;
        CFirmwareContainer container;
        const uint8_t roleFlag = offered.GetRole() != kRoleBoot ? 1 : 0;
        if (!container.ReadFirmwareInfo(candidate.firmwareFile, roleFlag).empty()) continue;
        if (!identity.CheckFirmwareCompatibility(&container.GetRoot()).empty()) continue;
        // Points into candidates, which keeps its elements in place for the whole call.
        best = &offered;
        bestFile = candidate.firmwareFile;
    }
    {
        // UpdateCheckCandidate() takes the same mutex for its copy. The path is stored even when
        // empty, so a check that finds nothing clears the former result.
        std::lock_guard lock(m_updateCandidateMutex);
        m_updateCandidateFile = bestFile;
    }
    // Comparing addresses is enough: best leaves running only when an offer was accepted.
    const bool available = best != &running;
    if (available) message += "\r\n\r\nAvailable:" + best->GetDisplayText();
    // After a stop request the owner is not called.
    if (m_owner && !stop.stop_requested()) m_owner->UpdateCheckResult(message, available ? 1 : 0);
    m_updateCheckRunning = false;
}

std::string CTesk::UpdateCheckCandidate() const {
    std::lock_guard lock(m_updateCandidateMutex);
    return m_updateCandidateFile;
}

// Copies each matching entry whose firmware file reads and suits the component. The result counts
// the children of the root of out, so out should come in empty.
bool CTesk::FindCompatibleDictionaries(uint32_t hw, uint32_t sw, const CNodeCompInfo& component, CXmlDocument* out) {
    if (!out) return false;
    CXmlDocument list;
    GetVocabularyList(list);
    out->GetRoot().SetName("Vocabularies");
    for (const auto& [entry, file] : MatchingEntries(list, hw, sw, Packages())) {
        CNodeCompProd product;
        if (!CNodeCompProd::ReadFromFirmwareFile(file, product) || !component.IsCompatibleWith(product)) continue;
        // A copy is needed because list ends with this function.
        out->GetRoot().AddChild("Voc")->CopyFrom(entry);
    }
    return out->GetRoot().GetChildCount() > 0;
}

// Finds the highest compatible "sw_ver". Both outputs are optional and stay untouched when the
// result is false.
bool CTesk::FindDictionaryVersions(uint32_t hw, uint32_t sw, const CNodeCompInfo& component, CNodeCompProd* product,
                                   std::string* file) {
    CXmlDocument list;
    GetVocabularyList(list);
    auto entries = MatchingEntries(list, hw, sw, Packages());
    // The stable sort keeps the list order among equal versions: 3, 7a, 7b becomes 7a, 7b, 3, and
    // 7a is tried first.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first->GetAttributeLong("sw_ver", 0) > b.first->GetAttributeLong("sw_ver", 0);
    });
    for (const auto& [entry, path] : entries) {
        CNodeCompProd read;
        // An unreadable or unsuitable file only moves the search to the next lower version; files
        // after the first match are not opened.
        if (!CNodeCompProd::ReadFromFirmwareFile(path, read) || !component.IsCompatibleWith(read)) continue;
        if (product) *product = read;
        if (file) *file = path;
        return true;
    }
    return false;
}

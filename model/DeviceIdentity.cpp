/*
 * Holds what is known about a device's components and checks it against the requirements of
 * parameter files and firmware. The components come from the device through callbacks, or from
 * old-style numbers, XML or given identities. They are kept twice: as an XML tree in m_document
 * and as identities sorted by role, with nested ones in a flat list. Code that changes one form
 * must keep the other in step. Methods that replace the content call Clear first, and error texts
 * are empty on success.
 */
#include "model/DeviceIdentity.h"

#include <algorithm>

#include "platform/StrPrintf.h"

namespace {

constexpr const char* kComponents = "Components";

// The element's "Components" child, null when there is none.
const CXmlNode* ComponentsOf(const CXmlNode* element) { return element ? element->FindChild(kComponents) : nullptr; }

// The major-only identity of an old-style component with an optional build as beta number.
CIdentity LegacyComponent(int code, int version, unsigned build, int role) {
    CIdentity identity;
    identity.Set(code, version, -1, -1, role);
    // A build of 3 becomes prerelease state 2 with number 3, while a build of 0 adds no
    // prerelease.
    if (build >= 1) {
        identity.version.prereleaseState = 2;
        identity.version.prereleaseNumber = static_cast<int>(build);
    }
    return identity;
}

// Sets minor and patch of the first top-level component with the code to -1.
void MarkMajorOnlyInDocument(CXmlNode* components, int code) {
    // The identities in memory are not touched here; the callers set their majorOnly flag
    // themselves.
    if (!components) return;
    for (const auto& child : components->Children()) {
        if (!child->IsElement() || child->GetAttributeLong("code", 0) != code) continue;
        if (CXmlNode* version = child->FindChild("Version")) {
            version->SetAttributeLong("minor", -1);
            version->SetAttributeLong("patch", -1);
        }
        // Stops at the first match, so a later component with the same code keeps its numbers.
        return;
    }
}

}  // namespace

CDeviceIdentity::CDeviceIdentity() = default;

CDeviceIdentity::~CDeviceIdentity() { Clear(); }

// Empties the content but leaves the callbacks and m_readDepth, which StartAndRead still needs
// after this call.
void CDeviceIdentity::Clear() {
    m_lastReadDepth = 0;
    m_document.Clear();
    m_hardware.Clear();
    m_firmware.Clear();
    m_boot.Clear();
    // This frees the identities, so pointers obtained earlier from FindComponent or
    // FindExtraComponent end here.
    m_deviceComponents.clear();
    m_subComponents.clear();
    // The keys were read from the device described until now, so they must not outlive its
    // identity.
    m_keyCache.clear();
}

const CXmlNode* CDeviceIdentity::GetComponentsElement() const { return m_document.GetRoot().FindChild(kComponents); }

CXmlNode* CDeviceIdentity::AddComponentsRoot() { return m_document.GetRoot().AddChild(kComponents); }

std::string CDeviceIdentity::Browse(int request, int argument, int32_t* value) const {
    if (!m_browse) return strprintf("version browse request %d: no channel", request);
    // Gives the callback a place to write when the caller does not want the value.
    int32_t none = -1;
    return m_browse(m_context, request, argument, value ? value : &none);
}

// Request 1001, then the tree and its classification. The depth of the last read is the caller's.
std::string CDeviceIdentity::StartAndRead() {
    // Also decides how CheckRequiredIdentity reads its keys later.
    m_versionBrowse = true;
    std::string error = Browse(kBrowseStart, 0, nullptr);
    // Only a failed start is reported. A request that fails further on ends its list or skips its
    // value, and what was read before it is kept and classified.
    if (error.empty()) {
        ReadComponentsFromDevice(&m_document.GetRoot(), 0);
        ClassifyComponents();
    }
    return error;
}

std::string CDeviceIdentity::LoadFromDevice(void* context, VersionBrowseFn browse, ReadIdentityFn read) {
    // A second copy is kept for Reload, because SetKeyReading can replace the working callbacks
    // and context in the meantime.
    m_savedBrowse = m_browse = browse;
    m_savedRead = m_read = read;
    m_savedContext = m_context = context;
    Clear();
    std::string error = StartAndRead();
    // Must come after Clear, which sets the depth to 0.
    m_lastReadDepth = m_readDepth;
    return error;
}

// Reads the whole tree again with the callbacks of the last LoadFromDevice. Without saved ones the
// present content stays and counts as complete, so identities set by hand are not wiped.
std::string CDeviceIdentity::Reload() {
    m_readDepth = kReadWholeTree;
    std::string error;
    if (m_savedBrowse) {
        Clear();
        m_browse = m_savedBrowse;
        m_read = m_savedRead;
        m_context = m_savedContext;
        error = StartAndRead();
    }
    m_lastReadDepth = kReadWholeTree;
    return error;
}

// Does nothing after a whole-tree read; after a shorter one, such as up to the firmware, it reads
// everything anew.
std::string CDeviceIdentity::EnsureLoaded() {
    if (m_lastReadDepth == kReadWholeTree) return {};
    return Reload();
}

// Walks one list of the device and recurses into the lists below. The device keeps the current
// place itself: entering a list, moving to the next component and leaving must stay in this order,
// and the reads refer to the component it stands on.
void CDeviceIdentity::ReadComponentsFromDevice(CXmlNode* parent, int level) {
    // A component without a list refuses this request. No empty element is added then, and no
    // leave request is sent, since no list was entered.
    if (Browse(kBrowseEnterList, 0, nullptr).size()) return;
    CXmlNode* list = parent->AddChild(kComponents);
    // The bound ends the loop even if the device never reports the end of its list.
    for (int count = 0; count < kMaxComponentsPerList; ++count) {
        int32_t code = 0, major = 0, minor = 0, patch = 0, state = 0, number = 0;
        // Leaves the loop and not the function, so the list that was entered is still left below.
        if (!m_read || !m_read(m_context, &code, &major, &minor, &patch, &state, &number).empty()) break;
        CXmlNode* component = list->AddChild("Component");
        component->SetAttributeLong("code", code);
        CXmlNode* version = component->AddChild("Version");
        version->SetAttributeLong("major", major);
        version->SetAttributeLong("minor", minor);
        version->SetAttributeLong("patch", patch);
        // A release version gets no Prerelease element.
        if (state > 0) {
            CXmlNode* pre = version->AddChild("Prerelease");
            pre->SetAttributeLong("state", state);
            pre->SetAttributeLong("version", number);
        }

        // Codes are asked for by index until one fails, and only then the values, which are asked
        // for by code.
        std::vector<int32_t> codes;
        for (int index = 0; index < kMaxAttributesPerComponent; ++index) {
            int32_t attributeCode = 0;
            if (!Browse(kBrowseAttributeCode, index, &attributeCode).empty()) break;
            codes.push_back(attributeCode);
        }
        int role = -1;
        if (!codes.empty()) {
            CXmlNode* attributes = component->AddChild("Attributes");
            for (int32_t attributeCode : codes) {
                int32_t value = 0;
                // A value that cannot be read drops just this attribute; the rest are still tried.
                if (!Browse(kBrowseAttributeValue, attributeCode, &value).empty()) continue;
                CXmlNode* attribute = attributes->AddChild("Attribute");
                attribute->SetAttributeLong("code", attributeCode);
                attribute->SetAttributeLong("value", value);
                // The first role value other than -1 is kept if the attribute occurs more than
                // once.
                if (attributeCode == kAttributeRole && role == -1) role = value;
            }
        }

        // The level is checked before descending, so the recursion has a fixed depth. When only
        // the part up to the firmware is wanted, nothing nested is read and the components after
        // the firmware are left out.
        if (m_readDepth == kReadWholeTree && level + 1 < kMaxTreeDepth)
            ReadComponentsFromDevice(component, level + 1);
        else if (m_readDepth == kReadUpToFirmware && role == kRoleFirmware)
            break;

        if (!Browse(kBrowseNextComponent, 0, nullptr).empty()) break;
    }
    // Every way out of the loop comes here, so the caller's next request applies to its own list
    // again.
    Browse(kBrowseLeaveList, 0, nullptr);
}

// Sorts the top-level components of the document by role. If two share the hardware, boot or
// firmware role, the later one is kept in the member, while components with other roles are all
// collected.
void CDeviceIdentity::ClassifyComponents() {
    const CXmlNode* components = GetComponentsElement();
    if (!components) return;
    for (const auto& child : components->Children()) {
        if (!child->IsElement()) continue;
        CIdentity identity(child.get());
        switch (identity.GetRole()) {
        case kRoleHardware: m_hardware = identity; break;
        case kRoleBoot: m_boot = identity; break;
        case kRoleFirmware: m_firmware = identity; break;
        default: m_deviceComponents.push_back(std::make_unique<CIdentity>(identity)); break;
        }
        // Done for every role, so parts nested under the hardware or firmware are found as well.
        AddComponentsXml(child.get());
    }
}

// Adds each component before its own children, at any depth. This order decides which one
// FindExtraComponent returns when codes repeat.
void CDeviceIdentity::AddComponentsXml(const CXmlNode* component) {
    const CXmlNode* components = ComponentsOf(component);
    if (!components) return;
    for (const auto& child : components->Children()) {
        if (!child->IsElement()) continue;
        m_subComponents.push_back(std::make_unique<CIdentity>(child.get()));
        AddComponentsXml(child.get());
    }
}

// An identity that did not come from the version-browse protocol must not be re-read later
// with the callbacks of an earlier connection: their channel may be gone or speak to another
// device, and the re-read would wipe what was set here.
void CDeviceIdentity::ForgetBrowseCallbacks() {
    // With no saved browse callback Reload leaves the content alone, and with m_versionBrowse off
    // the keys are read through the legacy callback.
    m_browse = m_savedBrowse = nullptr;
    m_read = m_savedRead = nullptr;
    m_savedContext = nullptr;
    m_versionBrowse = false;
}

// Builds the identity from plain numbers and writes each component to the document too, so that
// the tree display and the name and version marks work as after a device read.
void CDeviceIdentity::SetLegacy(int hardwareCode, int hardwareRevision, int firmwareCode, int firmwareVersion,
                                unsigned firmwareBuild, int bootCode, int bootVersion, unsigned bootBuild) {
    Clear();
    ForgetBrowseCallbacks();
    CXmlNode* components = AddComponentsRoot();
    m_hardware = LegacyComponent(hardwareCode, hardwareRevision, 0, kRoleHardware);
    m_hardware.WriteComponentXml(components);
    m_boot = LegacyComponent(bootCode, bootVersion, bootBuild, kRoleBoot);
    m_boot.WriteComponentXml(components);
    // If both codes are equal there is no separate firmware: m_firmware stays empty and
    // GetMainIdentity returns the boot identity.
    if (firmwareCode != bootCode) {
        m_firmware = LegacyComponent(firmwareCode, firmwareVersion, firmwareBuild, kRoleFirmware);
        m_firmware.WriteComponentXml(components);
    }
}

// Turns a hardware version such as 5.0.0 into the major-only version 5 when the given revision is
// 5. Any other version, or one already marked, stays as it is.
void CDeviceIdentity::MarkHardwareLegacy(int revision) {
    CIdentity& id = m_hardware;
    if (!id.IsValid() || id.version.major != revision || id.version.minor != 0 || id.version.patch != 0 ||
        id.version.majorOnly)
        return;
    id.version.majorOnly = true;
    // The document must follow, or identities built from it later would show minor and patch as 0
    // again.
    MarkMajorOnlyInDocument(m_document.GetRoot().FindChild(kComponents), id.code);
}

// The same rule as MarkHardwareLegacy, applied to the boot identity.
void CDeviceIdentity::MarkBootLegacy(int version) {
    CIdentity& id = m_boot;
    if (!id.IsValid() || id.version.major != version || id.version.minor != 0 || id.version.patch != 0 ||
        id.version.majorOnly)
        return;
    id.version.majorOnly = true;
    MarkMajorOnlyInDocument(m_document.GetRoot().FindChild(kComponents), id.code);
}

void CDeviceIdentity::SetComponentsXml(const CXmlNode* element) {
    // The element may be this identity's own (a reload): copy it before clearing.
    CXmlDocument held;
    // A null element gives no copy, and the call then only clears the identity and drops the
    // callbacks.
    CXmlNode* source = element ? held.GetRoot().AddChild(kComponents) : nullptr;
    if (source) source->CopyFrom(element);
    Clear();
    ForgetBrowseCallbacks();
    if (!source) return;
    CXmlNode* copy = m_document.GetRoot().AddChild(kComponents);
    copy->CopyFrom(source);
    // Lookups go by this name, whatever the source element was called.
    copy->SetName(kComponents);
    ClassifyComponents();
}

void CDeviceIdentity::SetFirmwareAndHardware(const CIdentity& firmware, const CIdentity& hardware) {
    // Either may be this identity's own.
    const CIdentity newFirmware = firmware;
    // Clear would empty the referenced objects before they are assigned below, so both are copied
    // first.
    const CIdentity newHardware = hardware;
    Clear();
    ForgetBrowseCallbacks();
    m_firmware = newFirmware;
    m_hardware = newHardware;
    // No boot component is written, and m_boot stays empty after the Clear above.
    CXmlNode* components = AddComponentsRoot();
    m_hardware.WriteComponentXml(components);
    m_firmware.WriteComponentXml(components);
}

// Changes the document only, and there every top-level component with this code. Nested components
// and the identities in memory keep their names.
void CDeviceIdentity::SetComponentName(const CIdentity& identity) {
    CXmlNode* components = m_document.GetRoot().FindChild(kComponents);
    if (!components) return;
    for (const auto& child : components->Children())
        if (child->IsElement() && child->GetAttributeLong("code", 0) == identity.code)
            child->SetAttribute("name", identity.name);
}

void CDeviceIdentity::SetKeyCallbacks(ReadKeyFn key, ReadLegacyKeyFn legacyKey) {
    m_key = key;
    m_legacyKey = legacyKey;
}

// Sets up key reading without loading anything. The content and the callbacks saved for Reload
// stay, so a later reload brings back the saved browse callback and context.
void CDeviceIdentity::SetKeyReading(void* context, bool versionBrowse, VersionBrowseFn browse, ReadKeyFn key,
                                    ReadLegacyKeyFn legacyKey) {
    m_context = context;
    m_versionBrowse = versionBrowse;
    m_browse = browse;
    m_key = key;
    m_legacyKey = legacyKey;
}

// Prefers the firmware and falls back to the boot identity; null means that neither is valid. The
// pointer refers to a member, whose content changes with the next load.
const CIdentity* CDeviceIdentity::GetMainIdentity() const {
    if (m_firmware.IsValid()) return &m_firmware;
    if (m_boot.IsValid()) return &m_boot;
    return nullptr;
}

const CIdentity* CDeviceIdentity::FindComponent(int code) const {
    for (const auto& identity : m_deviceComponents)
        if (identity->code == code) return identity.get();
    return nullptr;
}

const CIdentity* CDeviceIdentity::FindExtraComponent(int code) const {
    for (const auto& identity : m_subComponents)
        if (identity->code == code) return identity.get();
    return nullptr;
}

// Searches the three main identities, then the other top-level components, then the nested ones,
// and the first match wins. Main identities that are not valid are skipped, so an empty one cannot
// match by its code.
const CIdentity* CDeviceIdentity::FindIdentityByCode(int code) const {
    for (const CIdentity* main : {&m_firmware, &m_boot, &m_hardware})
        if (main->IsValid() && main->code == code) return main;
    if (const CIdentity* found = FindComponent(code)) return found;
    return FindExtraComponent(code);
}

std::string CDeviceIdentity::GetRoleNameOfCode(int code) const {
    const CIdentity* found = FindIdentityByCode(code);
    return found ? CIdentity::GetRoleName(found->GetRole()) : std::string();
}

// Fills in a missing role from the known component with the same code, so that the text of a
// message can name it. A role that is already set is never replaced.
void CDeviceIdentity::AssignRole(CIdentity& identity) const {
    if (identity.GetRole() != kRoleNone) return;
    const CIdentity* found = FindIdentityByCode(identity.code);
    if (found && found->GetRole() >= 0) identity.AddAttribute(kAttributeRole, found->GetRole());
}

void CDeviceIdentity::WriteIdentityAttributes(const CIdentity& identity, CXmlNode* element) {
    if (!element) return;
    const CVersion& v = identity.version;
    element->SetAttributeLong("Role", identity.GetRole());
    element->SetAttributeLong("Code", identity.code);
    element->SetAttributeLong("Major", v.major);
    // A major-only version is written with zeros: version 3 gives Major 3, Minor 0 and Patch 0.
    element->SetAttributeLong("Minor", v.majorOnly ? 0 : v.minor);
    element->SetAttributeLong("Patch", v.majorOnly ? 0 : v.patch);
    element->SetAttributeLong("PreStatus", v.prereleaseState);
    element->SetAttributeLong("PreNumber", v.prereleaseNumber);
    element->SetValue(identity.GetDisplayText());
}

// There are three outcomes: false when the component is missing, true with older null when the
// requirement is met, and true with older set when it is not. The pointer refers to an identity
// held here and is good until the content changes.
bool CDeviceIdentity::FindForRequirement(const CIdentity& required, const CIdentity** older) const {
    // Reset at once, so a caller never sees a pointer from an earlier call, even when the result
    // is false.
    if (older) *older = nullptr;
    const CIdentity* found = FindIdentityByCode(required.code);
    if (!found) return false;
    if (older && !required.IsMetBy(*found)) *older = found;
    return true;
}

std::string CDeviceIdentity::CheckParametersFileCompatibility(const CXmlNode* compatibility) const {
    if (!compatibility) return {};
    // A missing FormatType counts as 1; from 2 on the file is refused without looking at its
    // entries.
    const long formatType = compatibility->GetAttributeLong("FormatType", 1);
    if (formatType >= 2) return strprintf("COMPATIBILITY FormatType %ld not supported", formatType);
    for (const auto& child : compatibility->Children()) {
        if (!child->IsElement()) continue;
        CIdentity key;
        key.code = child->GetAttributeLong("CmpKey", 0);
        key.version.major = child->GetAttributeLong("Major", -1);
        key.version.minor = child->GetAttributeLong("Minor", -1);
        key.version.patch = child->GetAttributeLong("Patch", -1);
        key.version.prereleaseState = child->GetAttributeLong("PreStatus", 0);
        key.version.prereleaseNumber = child->GetAttributeLong("PreNumber", 0);
        key.version.Normalize();
        // An entry that is not valid in the new form is read again in the old one: CmpKey 10 with
        // MinRev 3 requires code 10 at 3.0.0, and without MinRev at 0.0.0.
        if (!key.IsValid()) {
            // The old form names only the least revision.
            key.Clear();
            key.code = child->GetAttributeLong("CmpKey", 0);
            key.version.major = child->GetAttributeLong("MinRev", 0);
            key.version.minor = 0;
            key.version.patch = 0;
        }
        const CIdentity* older = nullptr;
        // A missing component is an error here, whereas CheckFirmwareCompatibility passes over it.
        if (!FindForRequirement(key, &older))
            return strprintf("Parameters file requires %s, device hasn't it", key.GetDisplayText().c_str());
        if (older)
            return strprintf("Parameters file requires %s, device has %s", key.GetDisplayText().c_str(),
                             older->GetDisplayText().c_str());
    }
    return {};
}

// Checks in both directions: first what the firmware requires of the device, then, through
// CheckComponentRequirements, what the device requires of the components in the description.
std::string CDeviceIdentity::CheckFirmwareCompatibility(const CXmlNode* description) {
    if (!description) return {};
    if (const CXmlNode* requirements = description->FindChild("Compatibility")) {
        for (const auto& child : requirements->Children()) {
            if (!child->IsElement()) continue;
            CIdentity key(child.get());
            const CIdentity* older = nullptr;
            // Only a component that is present and does not meet the requirement stops the check;
            // a missing one is no obstacle.
            if (!FindForRequirement(key, &older) || !older) continue;
            AssignRole(key);
            const int setBy = child->GetAttributeLong("setby", 0);
            return strprintf("firmware:%s%d requires %s, device has %s", GetRoleNameOfCode(setBy).c_str(), setBy,
                             key.GetDisplayText().c_str(), older->GetDisplayText().c_str());
        }
    }
    return CheckComponentRequirements(description->FindChild("Component"));
}

// Checks the element's own identity, then its nested components in document order, and returns the
// first error found. An element without an Identity is passed over, but its children are still
// checked.
std::string CDeviceIdentity::CheckComponentRequirements(const CXmlNode* element) {
    if (!element) return {};
    if (const CXmlNode* provided = element->FindChild("Identity")) {
        std::string error = CheckRequiredIdentity(CIdentity(provided));
        if (!error.empty()) return error;
    }
    if (const CXmlNode* components = ComponentsOf(element)) {
        for (const auto& child : components->Children()) {
            if (!child->IsElement()) continue;
            std::string error = CheckComponentRequirements(child.get());
            if (!error.empty()) return error;
        }
    }
    return {};
}

// Compares the provided identity with the least version the device demands for that code. The
// demand is read once per code and cached, and the comparison runs on every call, so other
// versions of the same code are judged correctly.
std::string CDeviceIdentity::CheckRequiredIdentity(const CIdentity& provided) {
    auto cached = m_keyCache.find(provided.code);
    if (cached == m_keyCache.end()) {
        auto entry = std::make_unique<CCompatKey>();
        if (m_versionBrowse) {
            if (!m_key || !m_browse) return strprintf("device:compatibility key %d cannot be read", provided.code);
            // Comes before the key is read, and its failure ends the check without a cache entry.
            std::string error = Browse(kBrowsePrepareKeys, -1, nullptr);
            if (!error.empty()) return error;
            int32_t major = 0, minor = 0, patch = 0, declaring = 0;
            error = m_key(m_context, provided.code, &major, &minor, &patch, &declaring);
            if (!error.empty()) return error;
            entry->key.code = provided.code;
            entry->key.version.major = major;
            entry->key.version.minor = minor;
            entry->key.version.patch = patch;
            entry->declaringCode = declaring;
        } else {
            if (!m_legacyKey) return strprintf("device:compatibility key %d cannot be read", provided.code);
            int32_t hardware = 0, boot = 0, firmware = 0;
            std::string error = m_legacyKey(m_context, provided.code, &hardware, &boot, &firmware);
            if (!error.empty()) return error;
            // Each of the three parts may demand its own version and the greatest counts. With
            // hardware 2, boot 5 and firmware 5 the key becomes 5.0.0, declared by the firmware.
            // On a tie the firmware is named before the boot, and the hardware only when it is
            // greater than both.
            const int greatest = std::max({hardware, boot, firmware});
            entry->key.Set(provided.code, greatest, 0, 0, 0);
            if (hardware > boot && hardware > firmware)
                entry->declaringCode = m_hardware.code;
            else if (firmware >= hardware && firmware >= boot)
                entry->declaringCode = m_firmware.code;
            else
                entry->declaringCode = m_boot.code;
        }
        // Reached only after a successful read, so a failed one is tried again at the next call.
        cached = m_keyCache.emplace(provided.code, std::move(entry)).first;
    }
    CCompatKey& key = *cached->second;
    // A declaring code below 1 means that the key sets no demand, whatever its version says.
    if (key.declaringCode >= 1 && key.key.IsNewerThan(provided)) {
        AssignRole(key.key);
        return strprintf("device:%s%d requires %s, found %s", GetRoleNameOfCode(key.declaringCode).c_str(),
                         key.declaringCode, key.key.GetDisplayText().c_str(), provided.GetDisplayText().c_str());
    }
    return {};
}

// Shows the document when it has content, and otherwise the valid main identities as a flat list
// without node data. A null tree is stored too, which turns InsertTreeItem into a call without
// effect.
void CDeviceIdentity::FillTree(CIdentityTree* tree, CIdentityTree::Item parent) {
    m_tree = tree;
    if (!tree) return;
    if (m_document.GetRoot().GetChildCount() > 0) {
        FillTreeFromXml(parent, &m_document.GetRoot());
        return;
    }
    for (const CIdentity* identity : {&m_hardware, &m_firmware, &m_boot})
        if (identity->IsValid()) InsertTreeItem(parent, identity->GetDescription(false), nullptr);
}

void CDeviceIdentity::FillTreeFromXml(CIdentityTree::Item parent, const CXmlNode* element) {
    const CXmlNode* components = ComponentsOf(element);
    if (!components) return;
    for (const auto& child : components->Children()) {
        if (!child->IsElement()) continue;
        // The item receives a pointer to a node owned by m_document, which is valid only until the
        // document is cleared or replaced.
        CIdentityTree::Item item = InsertTreeItem(parent, CIdentity(child.get()).GetDescription(false), child.get());
        FillTreeFromXml(item, child.get());
    }
}

CIdentityTree::Item CDeviceIdentity::InsertTreeItem(CIdentityTree::Item parent, const std::string& text,
                                                    const CXmlNode* data) {
    return m_tree ? m_tree->InsertItem(parent, text, data) : nullptr;
}

// Adds one line for the element and then its components, each level indented by 3 more spaces. A
// negative indent counts as 0.
void CDeviceIdentity::AppendComponentsText(std::string& text, int indent, const CXmlNode* element) {
    if (!element) return;
    CIdentity identity(element);
    // An element without a valid identity still gets a line, holding only the indent, and its
    // children still follow.
    const std::string description = identity.IsValid() ? identity.GetDescription(true) : std::string();
    text +=
        strprintf("%s%s\r\n", std::string(static_cast<size_t>(std::max(indent, 0)), ' ').c_str(), description.c_str());
    if (const CXmlNode* components = ComponentsOf(element))
        for (const auto& child : components->Children())
            if (child->IsElement()) AppendComponentsText(text, indent + 3, child.get());
}

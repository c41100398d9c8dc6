#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Identity.h"
#include "xml/XmlDocument.h"

// One compatibility key as the device requires it.
struct CCompatKey {
    int declaringCode = 0;  // the device's component that requires the key
    CIdentity key;          // code = key code, version = the least version the device accepts
};

// The tree control that shows a device's components. The GUI implements it on its tree widget.
class CIdentityTree {
public:
    using Item = void*;
    virtual ~CIdentityTree() = default;
    // Inserts an item as the last child of the parent (null: top level); returns the new item.
    virtual Item InsertItem(Item parent, const std::string& text, const CXmlNode* data) = 0;
};

// Requests of the version-browse protocol.
enum VersionBrowseRequest : int {
    kBrowseAttributeValue = 2,  // value of the current component's attribute whose code is the argument
    kBrowseAttributeCode = 4,   // code of the current component's attribute whose index is the argument
    kBrowseEnterList = 310,     // enter the component list of the current level
    kBrowseNextComponent = 320,
    kBrowseLeaveList = 330,
    kBrowsePrepareKeys = 340,  // prepare the reading of compatibility keys (argument -1)
    kBrowseStart = 1001,       // argument 0
};

// Read depths of a component-tree read.
enum IdentityReadDepth : int {
    kReadWholeTree = 1,
    kReadTopLevel = 2,
    kReadUpToFirmware = 3,
};

// The callbacks through which a channel answers; each returns an error text, empty on success.
// browse: one request; value is -1 on entry when no answer is wanted, else it receives the
// 16-bit answer (sign-extended).
using VersionBrowseFn = std::string (*)(void* context, int request, int argument, int32_t* value);
// read: the identity of the current component.
using ReadIdentityFn = std::string (*)(void* context, int32_t* code, int32_t* major, int32_t* minor, int32_t* patch,
                                       int32_t* prereleaseState, int32_t* prereleaseNumber);
// key: the device's requirement for one compatibility key.
using ReadKeyFn = std::string (*)(void* context, int keyCode, int32_t* major, int32_t* minor, int32_t* patch,
                                  int32_t* declaringCode);
// legacy key: the same for devices without version browse: one least version per main component.
using ReadLegacyKeyFn = std::string (*)(void* context, int keyCode, int32_t* hardwareVersion, int32_t* bootVersion,
                                        int32_t* firmwareVersion);

// What the connected device is made of, read from the device's component tree, from legacy
// identification values or from XML; and the compatibility checks against it.
class CDeviceIdentity {
public:
    CDeviceIdentity();
    ~CDeviceIdentity();
    CDeviceIdentity(const CDeviceIdentity&) = delete;
    CDeviceIdentity& operator=(const CDeviceIdentity&) = delete;

    // Empties everything read; callbacks and read depth stay.
    void Clear();

    // Filling.
    std::string LoadFromDevice(void* context, VersionBrowseFn browse, ReadIdentityFn read);
    std::string Reload();
    std::string EnsureLoaded();
    void SetLegacy(int hardwareCode, int hardwareRevision, int firmwareCode, int firmwareVersion,
                   unsigned firmwareBuild, int bootCode, int bootVersion, unsigned bootBuild);
    void MarkHardwareLegacy(int revision);
    void MarkBootLegacy(int version);
    void SetComponentsXml(const CXmlNode* element);
    void SetFirmwareAndHardware(const CIdentity& firmware, const CIdentity& hardware);
    void SetComponentName(const CIdentity& identity);

    // Callbacks for the compatibility keys (the channels, or the firmware download dialog).
    void SetKeyCallbacks(ReadKeyFn key, ReadLegacyKeyFn legacyKey);
    void SetCallbackContext(void* context) { m_context = context; }
    // A record filled from XML reads its keys from the device it describes: with `versionBrowse` the
    // key callback (after the browse callback's request 340), else the legacy key callback.
    void SetKeyReading(void* context, bool versionBrowse, VersionBrowseFn browse, ReadKeyFn key,
                       ReadLegacyKeyFn legacyKey);

    void SetReadDepth(int depth) { m_readDepth = depth; }
    int GetReadDepth() const { return m_readDepth; }
    int GetLastReadDepth() const { return m_lastReadDepth; }
    bool IsVersionBrowseAvailable() const { return m_versionBrowse; }

    // Queries.
    const CIdentity& GetHardware() const { return m_hardware; }
    const CIdentity& GetFirmware() const { return m_firmware; }
    const CIdentity& GetBoot() const { return m_boot; }
    const std::vector<std::unique_ptr<CIdentity>>& GetDeviceComponents() const { return m_deviceComponents; }
    const std::vector<std::unique_ptr<CIdentity>>& GetSubComponents() const { return m_subComponents; }
    const CXmlDocument& GetComponentsDocument() const { return m_document; }
    // The "Components" element of the document, null when nothing was read.
    const CXmlNode* GetComponentsElement() const;

    const CIdentity* GetMainIdentity() const;
    const CIdentity* FindComponent(int code) const;
    const CIdentity* FindExtraComponent(int code) const;
    const CIdentity* FindIdentityByCode(int code) const;
    std::string GetRoleNameOfCode(int code) const;
    void AssignRole(CIdentity& identity) const;
    static void WriteIdentityAttributes(const CIdentity& identity, CXmlNode* element);

    // Compatibility; each check returns an error text, empty when compatible.
    // The device has a component of the required code; `older` is that component when it does not
    // meet the required version (`CIdentity::IsMetBy`).
    bool FindForRequirement(const CIdentity& required, const CIdentity** older) const;
    std::string CheckParametersFileCompatibility(const CXmlNode* compatibility) const;
    std::string CheckFirmwareCompatibility(const CXmlNode* description);
    std::string CheckComponentRequirements(const CXmlNode* element);
    std::string CheckRequiredIdentity(const CIdentity& provided);

    // Presentation.
    void FillTree(CIdentityTree* tree, CIdentityTree::Item parent);
    void FillTreeFromXml(CIdentityTree::Item parent, const CXmlNode* element);
    CIdentityTree::Item InsertTreeItem(CIdentityTree::Item parent, const std::string& text, const CXmlNode* data);
    static void AppendComponentsText(std::string& text, int indent, const CXmlNode* element);

    // Guards against a device whose answers never end the walk.
    static constexpr int kMaxAttributesPerComponent = 256;
    static constexpr int kMaxComponentsPerList = 1024;
    static constexpr int kMaxTreeDepth = 16;

private:
    std::string Browse(int request, int argument, int32_t* value) const;
    std::string StartAndRead();
    void ReadComponentsFromDevice(CXmlNode* parent, int level);
    void ClassifyComponents();
    void AddComponentsXml(const CXmlNode* component);
    void ForgetBrowseCallbacks();
    CXmlNode* AddComponentsRoot();

    CIdentity m_hardware;
    CIdentity m_firmware;
    CIdentity m_boot;
    CXmlDocument m_document;
    std::vector<std::unique_ptr<CIdentity>> m_deviceComponents;
    std::vector<std::unique_ptr<CIdentity>> m_subComponents;
    bool m_versionBrowse = false;
    int m_lastReadDepth = 0;
    std::map<int, std::unique_ptr<CCompatKey>> m_keyCache;

    VersionBrowseFn m_browse = nullptr;
    ReadIdentityFn m_read = nullptr;
    ReadKeyFn m_key = nullptr;
    ReadLegacyKeyFn m_legacyKey = nullptr;
    void* m_context = nullptr;
    VersionBrowseFn m_savedBrowse = nullptr;
    ReadIdentityFn m_savedRead = nullptr;
    void* m_savedContext = nullptr;

    CIdentityTree* m_tree = nullptr;
    int m_readDepth = kReadTopLevel;
};

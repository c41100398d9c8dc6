// Until the description, settings and system-manager classes join the device folder: the least
// of each that the connection sequence needs.
#include "device/Tesk.h"

namespace {

// Accepts both shapes of document tree: a root node that carries a name is itself the document
// element, while an unnamed root is a holder whose first element child is taken. Gives null when
// an unnamed root has no element child.
const CXmlNode* DocumentElement(const CXmlDocument& document) {
    const CXmlNode& root = document.GetRoot();
    if (!root.GetName().empty()) return &root;
    for (const auto& child : root.Children())
        if (child->IsElement()) return child.get();
    return nullptr;
}

}  // namespace

// Returns 1 when no matching client is found, before any member is touched, so the previous
// description stays in force. If several clients match, the last one wins because the loop does
// not stop at a hit.
int CTesk::LoadDeviceDescription(const CXmlDocument& document) {
    const CXmlNode* root = DocumentElement(document);
    const CXmlNode* list = root ? root->FindChild("ClientList") : nullptr;
    const CXmlNode* client = nullptr;
    if (list)
        for (const auto& child : list->Children())
            if (child->IsElement() && child->GetName() == "Client" && child->GetAttribute("name") == "Hollet")
                client = child.get();
    if (!client) return 1;
    m_hardwareCode = static_cast<int32_t>(root->GetAttributeLong("hw", 0));
    m_softwareCode = static_cast<int32_t>(root->GetAttributeLong("sw", 0));
    m_softwareVersion = static_cast<int32_t>(root->GetAttributeLong("sw_ver", 0));
    m_bootOnly = root->GetAttributeLong("boot", 0) == 1;
    m_descriptionText = root->GetChildValue("Description");
    // The client is copied into a document that this object owns, because m_dataElement must stay
    // usable after the caller's document is gone. Clearing comes first so that a single client
    // remains.
    m_clientDocument.Clear();
    CXmlNode* copy = m_clientDocument.GetRoot().AddChild("Client");
    copy->CopyFrom(client);
    m_dataElement = copy->FindChild("Data");
    // A client without "Data" still counts as loaded: the codes above are new, but the kind,
    // family flags and bus type keep their former values.
    if (!m_dataElement) return 0;
    if (const CXmlNode* type = m_dataElement->FindChild("Type")) {
        // A missing group attribute keeps the present device kind. The flags below derive from the
        // kind, so they must be set after this: group 6 sets m_family236 and clears m_family178.
        m_deviceKind = static_cast<int>(type->GetAttributeLong("group", m_deviceKind));
        m_motorClass = type->GetAttribute("Class", "stepper");
        if (IsOffline() && type->GetValue() == "boot") m_bootOnly = true;
    }
    m_family236 = m_deviceKind == 2 || m_deviceKind == 3 || m_deviceKind == 6;
    m_family178 = m_deviceKind == 1 || m_deviceKind == 7 || m_deviceKind == 8;
    m_supply = m_deviceKind == kKindSupply;
    m_programmableUnit = m_deviceKind == kKindProgrammableUnit;
    const CXmlNode* bus = m_dataElement->FindChild("BUS");
    if (!bus) {
        // No BUS element gives 0, whereas an element with a missing or unlisted Type gives 5.
        m_busType = 0;
    } else {
        const std::string text = bus->GetAttribute("Type");
        m_busType = text == "CAN"        ? 1
                    : text == "MB485"    ? 2
                    : text == "PROFIBUS" ? 3
                    : text == "ETHERCAT" ? 4
                    : text == "NONE"     ? 7
                                         : 5;
    }
    return 0;
}

void CTesk::LoadDescriptionTables() {}

void CTesk::LoadFwUpdateFilter() {}

bool CTesk::LoadConfigurationFile(const std::string&) { return true; }

void CTesk::LoadDeviceKindSettings() {}

bool CTesk::SaveDeviceKindSettings() { return true; }

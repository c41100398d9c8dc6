/*
 * Turns the "SystemManager" element of a device description into lookup tables and answers queries
 * from them. LoadXml empties the tables, then fills commands and errors from their two child
 * elements; the Find and Lookup methods read those tables without changing them. Commands are
 * owned by the map keyed by name, while the map keyed by value holds plain pointers to the same
 * objects. A pointer handed out by a lookup therefore lasts until the next Clear, LoadXml or
 * destruction.
 */
#include "device/SystemManager.h"

#include "xml/XmlDocument.h"

namespace {

// Watchdog commands by value when the description marks none itself.
constexpr uint32_t kWatchdogFirstValue = 1000;
constexpr uint32_t kWatchdogLastValue = 1099;

// The description writes line breaks of the forcing question as the two characters backslash and n.
std::string ExpandLineBreaks(std::string text) {
    // The search resumes one past the inserted newline, since the two characters have shrunk to
    // one: in "a\nb" the match at 1 leaves three characters and the search goes on at 2, the "b".
    for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1))
        text.replace(at, 2, "\n");
    return text;
}

}  // namespace

CSystemManager::CSystemManager() : m_forcingMessage(kDefaultForcingMessage) {}

CSystemManager::~CSystemManager() { Clear(); }

void CSystemManager::Clear() {
    m_errors.clear();
    // The map by value points into objects that the map by name owns, so the two must be emptied
    // together.
    m_commandsByValue.clear();
    m_commandsByName.clear();
    m_forcingMessage = kDefaultForcingMessage;
}

void CSystemManager::LoadXml(const CXmlNode* descriptionRoot) {
    Clear();
    const CXmlNode* manager = descriptionRoot ? descriptionRoot->FindChild("SystemManager") : nullptr;
    if (!manager) return;
    if (const CXmlNode* commands = manager->FindChild("Commands")) {
        m_forcingMessage = ExpandLineBreaks(commands->GetAttribute("forcingmessage", kDefaultForcingMessage));
        bool anyWatchdog = false;
        for (const auto& child : commands->Children()) {
            if (!child->IsElement() || child->GetName() != "Cmd") continue;
            const std::string name = child->GetAttribute("name");
            auto found = m_commandsByName.find(name);
            // A repeated name keeps the attributes of its first element; the later ones are not
            // read.
            if (found == m_commandsByName.end()) {
                auto command = std::make_unique<CSystemManagerCommand>();
                command->name = name;
                command->descr = child->GetAttribute("descr");
                command->value = static_cast<uint32_t>(child->GetAttributeLong("value", 0));
                command->waitstatus = static_cast<uint32_t>(child->GetAttributeLong("waitstatus", 0));
                command->forceable = child->GetAttributeBool("forceable", false);
                command->watchdog = child->GetAttributeBool("watchdog", false);
                found = m_commandsByName.emplace(name, std::move(command)).first;
            }
            CSystemManagerCommand* command = found->second.get();
            anyWatchdog = anyWatchdog || command->watchdog;
            m_commandsByValue.emplace(command->value, command);  // the first command of a value keeps it
        }
        // The value range is a fallback for the whole list. One explicit mark switches it off, so
        // an unmarked command of value 1005 stays an ordinary command if another one is marked.
        if (!anyWatchdog) {
            for (auto& [name, command] : m_commandsByName)
                if (command->value >= kWatchdogFirstValue && command->value <= kWatchdogLastValue)
                    command->watchdog = true;
        }
    }
    if (const CXmlNode* errors = manager->FindChild("Errors")) {
        for (const auto& child : errors->Children()) {
            if (!child->IsElement() || child->GetName() != "Error") continue;
            SysError error;
            error.descr = child->GetAttribute("descr");
            error.severity = static_cast<int>(child->GetAttributeLong("severity", 2));
            error.safetycond = child->GetAttributeBool("safetycond", false);
            // Unlike commands, a repeated error value takes the last element's data. An error
            // without a value is stored under 0.
            m_errors[static_cast<uint32_t>(child->GetAttributeLong("value", 0))] = error;
        }
    }
}

// The result 0 is also what a known command without a value attribute gives; use FindCommand to
// tell the two apart. The null test comes first because a std::string must not be built from a
// null pointer.
uint32_t CSystemManager::GetCommandValue(const char* name) const {
    const CSystemManagerCommand* command = name ? FindCommand(name) : nullptr;
    return command ? command->value : 0;
}

const CSystemManagerCommand* CSystemManager::FindCommand(const std::string& name) const {
    const auto found = m_commandsByName.find(name);
    return found == m_commandsByName.end() ? nullptr : found->second.get();
}

const CSystemManagerCommand* CSystemManager::FindCommandByValue(uint32_t value) const {
    const auto found = m_commandsByValue.find(value);
    return found == m_commandsByValue.end() ? nullptr : found->second;
}

bool CSystemManager::LookupError(uint32_t error, SysError* out) const {
    const auto found = m_errors.find(error);
    if (found == m_errors.end()) return false;
    if (out) *out = found->second;
    return true;
}

// Filling an offline node's value cache from a parameters file.
#include <algorithm>
#include <cstring>

#include "comm/Main.h"
#include "comm/MainRecords.h"
#include "comm/ValueText.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

constexpr const char* kRestoreCaption = "Initialization of node";
constexpr long kParamsFileVersion = 2;

}  // namespace

// The item's dictionary size picks the form in the cache: 1 to 4 bytes become a number, 0 a block
// as long as the parsed value, more than 4 a block of exactly that size. An empty text succeeds
// and leaves the cached value as it was.
int CMain::RestoreCellValue(const char* name, const char* valueText, _NODEINFO* node, CVocabolario* dictionary) {
    const _CELLITEM* item = dictionary ? dictionary->FindItem(name ? name : "") : nullptr;
    if (!item) return CoreResultCode(CoreResult::CellNotFound);
    const std::string_view text = valueText ? valueText : "";
    if (text.empty()) return 0;
    if (item->size >= 1 && item->size <= 4) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        ParseValueText(text, bytes, 4);
        // The bytes are joined lowest first: 0x10, 0x27, 0, 0 give 0x2710, which is 10000. The
        // fourth byte is widened before its shift so that it cannot run into the sign bit of an
        // int.
        node->cache[item->name] =
            static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) | static_cast<uint32_t>(bytes[3]) << 24;
        return 0;
    }
    if (item->size == 0) {
        if (std::strcmp(item->name, "MotorGuid") == 0) {
            std::string uuid;
            // Single quotes are dropped so that the UUID parser gets the bare text.
            std::copy_if(text.begin(), text.end(), std::back_inserter(uuid), [](char c) { return c != '\''; });
            uint8_t bytes[16];
            ParseUuidText(uuid, bytes);
            SetNodeCacheBlock(node, item->name, bytes, sizeof bytes);
        } else {
            const std::vector<uint8_t> bytes = ParseValueText(text);
            SetNodeCacheBlock(node, item->name, bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        return 0;
    }
    // The block starts zeroed and keeps the full dictionary size, however few bytes the text
    // holds.
    std::vector<uint8_t> bytes(item->size, 0);
    ParseValueText(text, bytes.data(), item->size);
    SetNodeCacheBlock(node, item->name, bytes.data(), item->size);
    return 0;
}

// The file's root, version and DEVICE node are checked before any node is looked up, so a file
// refused with 1, 2 or 3 leaves the cache untouched.
int CMain::RestoreParamsFile(const CXmlDocument& document, platform::WindowHandle window) {
    const unsigned flags = platform::MB_OK | platform::MB_ICONWARNING;
    const CXmlNode* root = document.DocumentElement();
    if (!root || root->GetName() != "DEVICE_PARAMETER") {
        platform::messageBox(strprintf("Missing or wrong %s parameters file!", platform::kProductTitle),
                             kRestoreCaption, flags, window);
        return 1;
    }
    const long version = root->GetAttributeLong("Version", 0);
    if (version != kParamsFileVersion) {
        platform::messageBox(strprintf("Unknown parameters file version %d.", static_cast<int>(version)),
                             kRestoreCaption, flags, window);
        return 2;
    }
    const CXmlNode* device = root->FindChild("DEVICE");
    if (!device) {
        platform::messageBox("Parameters file: DEVICE node missing!", kRestoreCaption, flags, window);
        return 3;
    }
    const int channel = m_currentChannel;
    if (channel < 0 || channel >= m_channelCount || !m_channels[channel]) return Fail(CoreResult::WrongChannel);
    _NODEINFO* node = GetNode(FindNode(m_defaultNodeId, channel));
    if (!node) return Fail(CoreResult::NodeNotFound);
    // Only an offline node is filled from a file; for any other the caller gets 10, without a
    // message box or a core error.
    if (!node->offline) return 10;
    // A successful LockNode leaves node->mutex held. The loop below has no early return, so the
    // unlock after it is reached even when cells are unknown.
    if (!LockNode(node)) return Fail(node->transferBusy.load() ? CoreResult::NodeBusyTransfer : CoreResult::NodeBusy);
    CVocabolario* dictionary = NodeVocabulary(node);
    int result = 0;
    for (const char* section : {"INFO", "PARAMETERS"}) {
        const CXmlNode* part = device->FindChild(section);
        if (!part) continue;
        for (const auto& data : part->Children()) {
            if (!data->IsElement() || data->GetName() != "DATA") continue;
            const std::string name = data->GetAttribute("Name");
            const std::string value = data->GetAttribute("Value");
            // A cell the dictionary does not know is skipped; the next one is still restored.
            result = RestoreCellValue(name.c_str(), value.c_str(), node, dictionary);
        }
    }
    node->mutex.unlock();
    return result;
}

// The host program's requests to the device object, answered on the link's listener thread: replies
// from flags and the host configuration document, the real work posted to the windows.
#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"

namespace {

enum : long {
    kHostInformation = 16,
    kHostClose = 18,
    kHostSaveParametersFile = 19,
    kHostMayEnd = 20,
    kHostConfiguration = 22,
    kHostSetFocus = 24,
};

// WM_USER+0x78 to the main panel: it exports the parameters file and reports to the host.
constexpr uint32_t kPanelSaveParametersFile = platform::WM_USER + 0x78;

}  // namespace

void CTesk::OnHostCommand(void* context, long code, const std::string& /*payload*/, std::string* reply) {
    if (context && reply) static_cast<CTesk*>(context)->OnHostCommand(code, reply);
}

void CTesk::OnHostCommand(long code, std::string* reply) {
    switch (code) {
    case kHostInformation: *reply = strprintf("<GETINFO Error=\"\" Version=\"%d\" />", kHostRequestVersion); break;
    case kHostClose:
        reply->clear();
        if (m_owner) m_owner->PostClose();
        break;
    case kHostSaveParametersFile:
        reply->clear();
        if (m_owner) m_owner->PostPageMessage(TeskPage::Panel, kPanelSaveParametersFile);
        break;
    case kHostMayEnd: *reply = m_hostLink.AnswerCanEndConfigure(platform::kProductTitle); break;
    case kHostConfiguration: *reply = m_hostLink.AnswerPageConfiguration(); break;
    case kHostSetFocus: *reply = "<SET_FOCUS Error=\"\" TheHwnd=\"\" />"; break;
    default: *reply = strprintf("unknown code: %ld", code); break;
    }
}

void CTesk::SwitchHostMode(bool online) {
    m_hostLink.SetHostOnline(online);
    m_silentReconnect = false;
    Disconnect(false);
    if (!m_owner) return;
    m_owner->CloseAllWindows();
    m_owner->PostStartupMessage();
}

// The frame when the host program started it: the hosted start-up, the host's questions at closing,
// "New connection" between the hosted modes, and the host-link side of the owner port.
#include <QIcon>
#include <QPixmap>

#include "widgets/Bitmaps.h"
#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "app/TesksetupDlg.h"
#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

using widgets::IDI_HOSTED;
using widgets::LoadResourcePng;

namespace app {

namespace {

// What a failed parameters export before going online tells.
const char* ExportFailureDetail(int code) {
    switch (code) {
    case 4097: return "Load file error";
    case 4098: return "Unknown file type";
    case 4099: return "Not found motor";
    case 4100: return "Missing motor";
    case 4112: return "Upload error";
    case 4113: return "motor GUID conversion failed";
    case 4117: return "Operation has been canceled by user or some error(s) occurs";
    default: return nullptr;
    }
}

constexpr int kErrorKind = 2;

// The identities of the known configuration files.
std::vector<CIdentity> KnownProducts(CTesk& tesk) {
    std::vector<CIdentity> known;
    CXmlDocument list;
    tesk.EnsureCommWindow().GetVocabularyList(list);
    for (const auto& entry : list.GetRoot().Children()) {
        if (!entry->IsElement() || entry->GetName() != "Voc") continue;
        CIdentity identity;
        identity.ReadSwAttributes(entry.get());
        known.push_back(std::move(identity));
    }
    return known;
}

}  // namespace

void CMainFrame::SetSmallIcon(int id) {
    m_smallIcon = id;
    setWindowIcon(QIcon(QPixmap::fromImage(LoadResourcePng(id))));
}

bool CMainFrame::StartHosted() {
    device::CCommCOITesk& link = m_pDevice->HostLink();
    // A later connection of a hosted run keeps the link it has.
    if (link.Channel().IsOpen() || m_globals.HostArgument.empty()) return true;
    switch (link.HostedStartup(m_globals.HostArgument, KnownProducts(*m_pDevice))) {
    case device::CCommCOITesk::StartMode::Standalone: return true;
    case device::CCommCOITesk::StartMode::Hosted: SetSmallIcon(IDI_HOSTED); return true;
    case device::CCommCOITesk::StartMode::End: break;
    }
    PostClose();
    return false;
}

void CMainFrame::CloseHosted() {
    // Asked once: a second close of the frame finds it closing.
    if (m_closing || !HostLinkOpen()) return;
    CTesk& tesk = *m_pDevice;
    tesk.HostLink().HostedClose(tesk.GetTempParamsFileName(), platform::kProductTitle,
                                [&tesk](const std::string& path) {
                                    return tesk.ExportParametersFile({}, path.c_str(), true, true, false) == 0;
                                });
}

bool CMainFrame::HostedNewConnection() {
    if (!HostLinkOpen()) return false;
    CTesk& tesk = *m_pDevice;
    const std::string title = tesk.HostLink().NodeTitle();
    if (tesk.HostLink().HostOnline()) {
        const int answer = platform::messageBox(strprintf("Would you like to return offline into %s ?", title.c_str()),
                                                "New connection", platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION);
        if (answer == platform::IDYES)
            tesk.SwitchHostMode(false);
        else if (answer == platform::IDNO)
            tesk.SwitchHostMode(true);
        return true;
    }
    // Offline to online: the offline parameters wait in the temporary file for the way back.
    const std::string temporary = tesk.GetTempParamsFileName();
    const int result = tesk.ExportParametersFile({}, temporary.c_str(), true, false, true);
    if (result != 0) {
        const char* detail = ExportFailureDetail(result);
        const std::string details =
            strprintf("DriveSave return = %d; temp file name = %s\r\n", result, temporary.c_str()) +
            (detail ? strprintf("error n.0x%X: %s", static_cast<unsigned>(result), detail) : "no further details");
        tesk.ShowErrorMessage(
            {}, strprintf("Some error(s) occurs. Configuration parameters may be not valid for %s.", title.c_str()),
            kErrorKind, details.c_str(), "Go Online");
        if (platform::messageBox(
                "Parameters will be set to the default values once returned offline. Confirm?", "Go Online",
                platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) != platform::IDYES)
            return true;
    }
    tesk.SwitchHostMode(true);
    return true;
}

void CMainFrame::PostPageMessage(TeskPage page, uint32_t message) {
    // The page's window may go on the GUI thread meanwhile: it is looked up there.
    QMetaObject::invokeMethod(
        this,
        [this, page, message] {
            if (page == TeskPage::Panel && m_setupDlg) m_setupDlg->PostMessage(message);
            if (page == TeskPage::Program && m_programPage) m_programPage->PostMessage(message);
        },
        Qt::QueuedConnection);
}

bool CMainFrame::HostLinkOpen() { return m_pDevice && m_pDevice->HostLink().Channel().IsOpen(); }

bool CMainFrame::HostOnline() { return m_pDevice && m_pDevice->HostLink().HostOnline(); }

TeskHostStartup CMainFrame::HostStartup() {
    return m_pDevice ? m_pDevice->HostLink().HostStartup() : TeskHostStartup{};
}

bool CMainFrame::HostRequest(long code, const std::string& text, std::string* reply) {
    if (!m_pDevice || !reply) return false;
    return m_pDevice->HostLink().Channel().Request(code, text, *reply) == device::CCommFP::kAnswered;
}

}  // namespace app

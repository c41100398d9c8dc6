#include "app/TeskSetupApp.h"

#include <QCoreApplication>
#include <QDir>

#include "app/MainFrame.h"
#include "app/QtPromptHandler.h"
#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/BuildVersion.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/QtMessageLoop.h"

namespace app {

CAppGlobals& AppGlobals() {
    static CAppGlobals globals;
    return globals;
}

CTeskSetupApp::CTeskSetupApp(int& argc, char** argv) {
    m_app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(platform::kProductTitle);
    QCoreApplication::setOrganizationName(platform::kMakerName);
    // What Qt left over: the configurator's own switches.
    m_commandLine.ParseCommandLine(Arguments(argc, argv));
    AppGlobals().HostArgument = FindHostArgument(Arguments(argc, argv));
}

CTeskSetupApp::~CTeskSetupApp() {
    m_frame.reset();
    GlobalPackages().RemoveAll();
    platform::ReleaseProgramFolders();
}

std::vector<std::string> CTeskSetupApp::Arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    return arguments;
}

bool CTeskSetupApp::InitInstance() {
    CAppGlobals& globals = AppGlobals();
    platform::SetProgramFolder(QDir::cleanPath(QCoreApplication::applicationDirPath()).toStdString());
    platform::InitProgramFolders();
    globals.Installed = platform::IsInstalled();
    globals.ExtendedMode = m_commandLine.Extended;
    globals.Debug = m_commandLine.Debug;
    globals.ResetGui = m_commandLine.ResetGui;
    globals.GoOnline = m_commandLine.GoOnline;
    globals.LoadConfig = m_commandLine.LoadConfig;
    GlobalPackages().Scan();

    // The version block is the build's own.
    globals.FileVersion =
        strprintf("%d.%d.%d.%d", SOLVANE_VERSION_MAJOR, SOLVANE_VERSION_MINOR, SOLVANE_VERSION_PATCH, 0);
    globals.InternalName = "SolvaneHVSuite";
    globals.ProductTitle = strprintf("%s %s", SOLVANE_PRODUCT_NAME, SOLVANE_VERSION_TEXT);
    globals.Title = platform::kProductTitle;
    globals.EditorAvailable = true;

    ui::QtMessageLoop::Instance();
    InstallQtPromptHandler();
    m_frame = std::make_unique<CMainFrame>(globals);
    if (!m_frame) {
        platform::messageBox("The main window could not be created.", platform::kProductTitle,
                             platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    m_frame->show();
    return true;
}

int CTeskSetupApp::Run() { return m_app->exec(); }

std::string GetComponentsText() {
    std::vector<std::string> lines;
    const CXmlPackageList& packages = GlobalPackages();
    if (const CBrand* brand = packages.GetCurrentBrand()) {
        if (const CPathModule* module = brand->FindOwnModule()) {
            std::string title, version;
            if (ReadCdiProperties(module->m_strXmlFolder + "/../" + module->m_strFile, &title, &version) ||
                ReadCdiProperties(platform::ProgramFolder() + "/" + module->m_strFile, &title, &version))
                lines.push_back(title + " " + version);
        }
        for (const auto& custom : brand->m_arrCustom) lines.push_back(custom->m_strName + " " + custom->m_strVersion);
    }
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

}  // namespace app

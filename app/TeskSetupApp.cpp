/*
 * Takes the program from its command line to the running main window and back down, and composes
 * the text that lists its components. The constructor makes the QApplication and reads the
 * switches, InitInstance copies them into the shared globals and builds the frame, and Run enters
 * the event loop; the calls belong in that order. GetComponentsText reads the package list and the
 * globals, so it depends on InitInstance having filled both.
 */
#include "app/TeskSetupApp.h"

#include <QCoreApplication>
#include <exception>
#include <QDir>
#include <QScreen>
#include <QTimer>
#include <cstdlib>

#include "app/AboutDlg.h"
#include "widgets/DlgMsgSafePlc.h"
#include "app/Help.h"
#include "app/MainFrame.h"
#include "app/QtPromptHandler.h"
#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/BuildVersion.h"
#include "platform/CrashHandler.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/QtMessageLoop.h"

#if __has_include(<Qsci/qsciglobal.h>)
#include <Qsci/qsciglobal.h>
#endif

using widgets::CDlgMsgSafePlc;

namespace app {

namespace {
// At most this much of a module's version text is read.
constexpr size_t kVersionTextMax = 49;
}  // namespace

// The application is the context object of both connections and of the timer, so no update runs
// after it is gone.
void TrackMonitorCount(QGuiApplication& application) {
    auto update = [] { platform::setCrashMonitorCount(static_cast<int>(QGuiApplication::screens().size())); };
    update();
    // Counted once the list has changed: a removed screen may still be listed while it is announced.
    auto later = [&application, update] { QTimer::singleShot(0, &application, update); };
    QObject::connect(&application, &QGuiApplication::screenAdded, &application, later);
    QObject::connect(&application, &QGuiApplication::screenRemoved, &application, later);
}

CAppGlobals& AppGlobals() {
    static CAppGlobals globals;
    return globals;
}

CTeskSetupApp::CTeskSetupApp(int& argc, char** argv) {
    // QApplication keeps references to argc and argv, so both must outlive it. It also takes out
    // the switches it knows, which is why Arguments is called only afterwards.
    m_app = std::make_unique<QApplication>(argc, argv);
    TrackMonitorCount(*m_app);
    QCoreApplication::setApplicationName(platform::kProductTitle);
    QCoreApplication::setOrganizationName(platform::kMakerName);
    // What Qt left over: the configurator's own switches.
    m_commandLine.ParseCommandLine(Arguments(argc, argv));
    AppGlobals().HostArgument = FindHostArgument(Arguments(argc, argv));
}

// The frame goes first, while the packages and folders are still there. The QApplication is a
// member, so it outlives this body and with it the frame's widgets.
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
    // Taken from the executable's place, not the working directory, so the folders do not depend
    // on where the program was started.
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
    // Comes before the frame is built, so that the failure message below already has a handler to
    // show it.
    InstallQtPromptHandler();
    // A frame that cannot be built (no memory, a folder it cannot make) is said, not a crash.
    try {
        m_frame = std::make_unique<CMainFrame>(globals);
    } catch (const std::exception&) {
        m_frame.reset();
    }
    if (!m_frame) {
        platform::messageBox("The main window could not be created.", platform::kProductTitle,
                             platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    // The help hook keeps this bare pointer, which is valid only until the destructor resets
    // m_frame.
    CMainFrame* frame = m_frame.get();
    CDlgMsgSafePlc::SetHelpHooks([frame] { return frame->HelpFile(); },
                                 [](const std::string& topic) { OpenHelpTopic(topic); });
    m_frame->show();
    return true;
}

int CTeskSetupApp::Run() { return m_app->exec(); }

std::string GetComponentsText() {
    std::vector<std::string> lines;
    const CXmlPackageList& packages = GlobalPackages();
    if (const CBrand* brand = packages.GetCurrentBrand()) {
        const CPathModule* module = brand->FindOwnModule();
        // The maker's own installation names its package only for a version with a fourth number.
        bool productLine = packages.m_nCurrent != 0;
        if (!productLine && module) {
            const std::string version = module->m_strVersion.substr(0, kVersionTextMax);
            std::vector<long> numbers;
            size_t start = 0;
            while (start <= version.size()) {
                size_t dot = version.find('.', start);
                if (dot == std::string::npos) dot = version.size();
                numbers.push_back(std::atol(version.substr(start, dot - start).c_str()));
                start = dot + 1;
            }
            productLine = numbers.size() > 3 && numbers[3] != 0;
        }
        if (productLine) {
            std::string line;
            if (module) {
                // Drops the last path part: "pack/one/xml" gives "pack/one". A folder without a
                // slash is used as it stands.
                const size_t slash = module->m_strXmlFolder.rfind('/');
                const std::string folder =
                    slash == std::string::npos ? module->m_strXmlFolder : module->m_strXmlFolder.substr(0, slash);
                std::string title, version;
                if (ReadCdiProperties(strprintf("%s/%s", folder.c_str(), module->m_strFile.c_str()), &title, &version))
                    line = strprintf("%s %s", title.c_str(), version.c_str());
            }
            lines.push_back(line);
        }
        for (const auto& custom : brand->m_arrCustom)
            lines.push_back(strprintf("%s %s", custom->m_strName.c_str(), custom->m_strVersion.c_str()));
    }
    if (AppGlobals().EditorAvailable) lines.push_back(EditorLibraryLine());
    // The bridge library lies in the program folder; in the build tree and installed, beside it.
    const std::string program = platform::ProgramFolder();
    const std::string bridge = BridgeLibraryVersion({program, program + "/../bin", program + "/../lib"});
    if (!bridge.empty()) lines.push_back("Tavrix " + bridge);
    std::string text;
    // The separator goes before each line but the first, so the text has no line break added at
    // its end.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::string EditorLibraryLine() {
#if __has_include(<Qsci/qsciglobal.h>)
    // The version comes from the header at build time, so it names the library built against, not
    // the one loaded at run time.
    return std::string("QScintilla ") + QSCINTILLA_VERSION_STR;
#else
    return "QScintilla";
#endif
}

}  // namespace app

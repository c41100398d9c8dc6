#pragma once
// The configurator's start-up: folders, command line, description packages, version texts, then the
// main frame. The application object owns the QApplication.
#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/CmdLineInfo.h"

namespace app {

class CMainFrame;

// What start-up fills and every window reads.
struct CAppGlobals {
    std::string ProductTitle;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalText;
    std::string WebSite;
    std::string PrivateBuild;
    uint32_t Build = 0;
    bool EditorAvailable = false;
    bool Installed = false;
    // The dictionary index is up to date; cleared when the module folders change.
    bool IndexValid = false;
    std::string GoOnline;
    std::string LoadConfig;
    bool ExtendedMode = false;
    bool Debug = false;
    bool ResetGui = false;
    std::string Title = "Solvane DE Rodar";
    std::string HostArgument;
};

CAppGlobals& AppGlobals();

class CTeskSetupApp {
public:
    // Qt takes its own options out of argv first.
    CTeskSetupApp(int& argc, char** argv);
    ~CTeskSetupApp();

    // Folders, command line, packages, version, frame. False when the frame could not be created.
    bool InitInstance();
    int Run();
    CMainFrame* Frame() const { return m_frame.get(); }
    const CCmdLineInfo& CommandLine() const { return m_commandLine; }

    // The arguments that remain after Qt's own (argv[1..]).
    static std::vector<std::string> Arguments(int argc, char** argv);

private:
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<CMainFrame> m_frame;
    CCmdLineInfo m_commandLine;
};

// Keeps the crash report's monitor count equal to the number of screens, now and on every change.
void TrackMonitorCount(QGuiApplication& application);

// The components text of the about box, lines joined by CR LF.
std::string GetComponentsText();
// The about box's line of the program editor's library.
std::string EditorLibraryLine();

}  // namespace app

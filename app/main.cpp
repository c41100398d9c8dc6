// SolvaneHVSuite: the configurator.
#include <QPixmap>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "app/CmdLineInfo.h"
#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "app/TesksetupDlg.h"
#include "device/tesk/Tesk.h"
#include "platform/CrashHandler.h"
#include "platform/UserPrompt.h"

namespace {

// Exit codes of the screenshot run.
constexpr int kExitNoDisplay = 2;
// These codes differ from 1, which stands for a failed start or a picture that could not be saved,
// so a calling script can tell the cases apart.
constexpr int kExitPromptDuringScreenshot = 3;
constexpr int kExitNoFrameInTime = 4;
// Counted from before the event loop starts, while the bound for first values is counted from the
// moment "Main" shows.
constexpr int kScreenshotDeadlineMs = 30000;
// The longest wait for the panel's first values once "Main" shows.
constexpr int kFirstValuesBoundMs = 5000;

// Asked before the application object exists, because Qt aborts the process when it cannot open
// its display.
bool HasDisplay() {
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    const std::string chosen = platformName ? platformName : "";
    // A platform plugin such as "offscreen" needs no display server. rfind at position 0 is a
    // prefix test, so "wayland-egl" counts as wayland and still needs one.
    if (!chosen.empty() && chosen.rfind("xcb", 0) != 0 && chosen.rfind("wayland", 0) != 0) return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set.
    return (display && *display) || (wayland && *wayland);
}

// A screenshot run is unattended: a question ends it, it never waits for a person.
class ScreenshotPrompt final : public platform::PromptHandler {
public:
    int prompt(const platform::PromptRequest& request) override {
        std::fprintf(stderr, "SolvaneHVSuite: a prompt needs an answer during the screenshot run: %s: %s\n",
                     request.caption.c_str(), request.text.c_str());
        // _Exit skips destructors and exit handlers and need not flush streams, so the message is
        // pushed out first. The call never returns an answer to whoever asked.
        std::fflush(stderr);
        std::_Exit(kExitPromptDuringScreenshot);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Installed first so that it covers parsing and start-up too.
    platform::installCrashHandler();
    // The arguments are parsed once ahead of the application object, so help works without a
    // display.
    app::CCmdLineInfo probe;
    probe.ParseCommandLine(app::CTeskSetupApp::Arguments(argc, argv));
    if (probe.Help) {
        std::fputs(app::CommandLineHelp().c_str(), stdout);
        return 0;
    }
    if (!HasDisplay()) {
        std::fputs(
            "SolvaneHVSuite: no display to open the window on (DISPLAY is not set). Run it in a desktop "
            "session, or headless with: xvfb-run -a -s \"-screen 0 1280x1024x24\" SolvaneHVSuite ...\n",
            stderr);
        return kExitNoDisplay;
    }

    app::CTeskSetupApp application(argc, argv);
    if (!application.InitInstance()) return 1;

    // An empty variable leaves the normal interactive run unchanged.
    if (const char* shot = std::getenv("SOLVANE_SCREENSHOT"); shot && *shot) {
        const std::string path = shot;
        platform::installPromptHandler(std::make_shared<ScreenshotPrompt>());
        app::CMainFrame* frame = application.Frame();
        // Set before Run; the lambda copies the path because it is called later from the event
        // loop.
        frame->onMainShown = [frame, path] {
            auto shown = std::chrono::steady_clock::now();
            // The refresh hook and the timer each hold a copy of take. The shared flag lets only
            // the first of them shoot, also while the loop is still on its way to ending.
            auto taken = std::make_shared<bool>(false);
            auto take = [frame, path, shown, taken](const char* why) {
                if (*taken) return;
                *taken = true;
                const long long ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown)
                        .count();
                std::fprintf(stderr, "SolvaneHVSuite: screenshot %s, %lld ms after \"Main\" showed\n", why, ms);
                const bool saved = frame->grab().save(QString::fromStdString(path), "PNG");
                if (!saved) std::fprintf(stderr, "SolvaneHVSuite: cannot write %s\n", path.c_str());
                // Asks the event loop to end and returns here; the process leaves once Run is
                // done.
                QCoreApplication::exit(saved ? 0 : 1);
            };
            // The picture shows the panel's first values: both refreshes ran after every cell of
            // its groups and of the status groups was read. A panel that never fills is shot at the bound.
            app::CTesksetupDlg* panel = frame->Panel();
            if (!panel || frame->Device().IsOffline()) {
                take(panel ? "at once: offline, no values to wait for" : "at once: no status panel");
                return;
            }
            // Collects the timers that have fired since the values were complete. A fast tick
            // before that empties the set; a later fast tick and then a slow one make it full, and
            // the picture is taken.
            auto refreshed = std::make_shared<std::set<uintptr_t>>();
            panel->onRefreshed = [panel, refreshed, take](uintptr_t timer) {
                if (!panel->FirstValuesIn()) {
                    refreshed->clear();
                    return;
                }
                refreshed->insert(timer);
                // The first-values refresh runs both refreshes at once.
                if (refreshed->count(app::CTesksetupDlg::kFirstValuesTimer) ||
                    (refreshed->count(app::CTesksetupDlg::kFastTimer) &&
                     refreshed->count(app::CTesksetupDlg::kSlowTimer))) {
                    // Clearing the hook ends this very function object: what it needs is copied first.
                    const auto shoot = take;
                    panel->onRefreshed = nullptr;
                    shoot("with the panel's first values shown");
                }
            };
            // With the frame as context, the timer does not fire once the frame is destroyed. If
            // the picture was already taken, take returns at once.
            QTimer::singleShot(kFirstValuesBoundMs, frame, [panel, take] {
                panel->onRefreshed = nullptr;
                take("at the bound of 5000 ms, before the panel's first values were all in");
            });
        };
        // Covers a run in which "Main" never shows, where onMainShown would not start the shorter
        // timer.
        QTimer::singleShot(kScreenshotDeadlineMs, frame, [] {
            std::fputs("SolvaneHVSuite: no connected frame within 30 s\n", stderr);
            QCoreApplication::exit(kExitNoFrameInTime);
        });
    }
    return application.Run();
}

/*
 * Adds the tuning pages to the oscilloscope sheet and Loops settings to the drive setup sheet as
 * well. Each page is registered with a factory that looks at the connected device and returns a
 * widget, or null when the page does not suit it. The two register templates test the system
 * manager flag in opposite ways, so one device gets pages from at most one of these groups.
 * ShowOscilloscopeSheet registers the pages before it opens the sheet, so the factories are in
 * place by then.
 */
#include "app/TuningPages.h"

#include "device/tesk/Tesk.h"
#include "drivesetup/HostedPage.h"
#include "scope/OscSheet.h"
#include "tuning/FastTuning.h"
#include "tuning/GainsCalc.h"
#include "tuning/InertiaEst.h"
#include "tuning/LoopSettingsTuning.h"
#include "tuning/Resonance.h"
#include "tuning/TuningConfiguration.h"
#include "tuning/TuningCurrent.h"
#include "tuning/TuningMotion.h"

namespace app {

namespace {
// Page must be constructible from the device and the sheet and offer MakeChildOf. The factory
// keeps only the pointer to the command name, so callers must pass text that lives as long as the
// registration, such as a string literal.
template <typename Page>
void Register(int kind, const char* title, const char* command) {
    scope::RegisterOscPage({kind,
                            QString::fromLatin1(title),
                            true,
                            [command](CTesk& device, CPS_Osc& sheet) -> QWidget* {
                                // Only drives whose system manager runs the page's routine.
                                if (!device.m_hasSystemManager || !device.SystemManager().FindCommand(command))
                                    return nullptr;
                                // Built only after the checks have passed, so a refused page
                                // leaves nothing to clean up.
                                auto* page = new Page(device, sheet);
                                page->MakeChildOf(&sheet);
                                return page;
                            },
                            {},
                            {},
                            {}});
}

// The tuning pages of drives without a system manager, on the drive's own procedures.
template <typename Page>
void RegisterWithoutSystemManager(int kind, const char* title) {
    scope::RegisterOscPage({kind,
                            QString::fromLatin1(title),
                            true,
                            [](CTesk& device, CPS_Osc& sheet) -> QWidget* {
                                // With null outputs GetCellInfo serves as a test that the cell
                                // exists, 0 meaning yes. It is asked only when there is no system
                                // manager. A drive with neither gets no page from either template.
                                if (device.m_hasSystemManager ||
                                    device.GetCellInfo("TuningRegulatorCommand", nullptr, nullptr, nullptr) != 0)
                                    return nullptr;
                                auto* page = new Page(device, sheet);
                                page->MakeChildOf(&sheet);
                                return page;
                            },
                            {},
                            {},
                            {}});
}
}  // namespace

// ---- Loops settings: a page of the oscilloscope sheet (built with it, not on supplies and AVRs) and
// of the drive setup sheet.
void RegisterLoopSettingsPages() {
    scope::RegisterOscPage({CPS_Osc::kLoopSettingsPage,
                            QStringLiteral("Loops settings"),
                            false,
                            [](CTesk& device, CPS_Osc& sheet) -> QWidget* {
                                // A null result keeps the page off the sheet for these two device
                                // kinds.
                                if (device.m_deviceKind == CTesk::kKindSupply || device.m_deviceKind == CTesk::kKindAvr)
                                    return nullptr;
                                auto* page = new CPP_LoopSettingsTuning(device, sheet);
                                page->MakeChildOf(&sheet);
                                return page;
                            },
                            {},
                            {},
                            {}});
    // The same page class under another host: here the host it works with and its parent widget
    // arrive separately, while the oscilloscope sheet is both.
    drivesetup::RegisterSetupPage(device::SetupPage::LoopsSettings,
                                  [](CTesk& device, ISheetHost& host, QWidget* parent) -> QWidget* {
                                      auto* page = new CPP_LoopSettingsTuning(device, host);
                                      page->MakeChildOf(parent);
                                      return page;
                                  });
}

void RegisterTuningPages() {
    RegisterLoopSettingsPages();
    // Each page depends on its own command, so a system manager without SYS_CV_TN_STIMATORE_J
    // loses the Inertia estimator and keeps the others it has commands for.
    Register<CPP_FastTuning>(CPS_Osc::kFastTuningPage, "Fast tuning", "SYS_CV_TN_FACTORY_LOOP_TUNING");
    Register<CPP_GainsCalc>(CPS_Osc::kGainsCalculationPage, "Gains calculation", "SYS_CV_TN_FACTORY_LOOP");
    Register<CPP_TuningCurrent>(CPS_Osc::kTuningCurrentPage, "Tuning current", "SYS_CV_TN_STIMATORE_RL");
    Register<CPP_Resonance>(CPS_Osc::kResonanceEstimatorPage, "Resonance estimator", "SYS_CV_TN_STIMATORE_F");
    Register<CPP_InertiaEst>(CPS_Osc::kInertiaEstimatorPage, "Inertia estimator", "SYS_CV_TN_STIMATORE_J");

    // Drives without a system manager: Tuning configuration, the page "Tuning..." opens on, and
    // Tuning motion.
    RegisterWithoutSystemManager<CPP_TuningConfiguration>(CPS_Osc::kTuningConfigurationPage, "Tuning configuration");
    RegisterWithoutSystemManager<CPP_TuningMotion>(CPS_Osc::kTuningMotionPage, "Tuning motion");
}

void ShowOscilloscopeSheet(CTesk* device, QWidget* parent, bool show, int pageMode, bool tuning) {
    if (!device) return;
    if (!show) {
        // Hiding acts on an existing sheet only; none is created just to be hidden.
        if (CPS_Osc* sheet = scope::OscilloscopeSheet()) sheet->hide();
        return;
    }
    // Runs on every show, so it relies on repeated registration being harmless.
    RegisterTuningPages();
    // Automatic tuning with its pages opens through ShowTuning and skips SetTuningMode. The same
    // mode with tuning false takes the ordinary path below.
    if (pageMode == CPS_Osc::kModeAutoTuning && tuning) return scope::ShowTuning(device, parent);
    scope::ShowOscilloscope(device, parent);
    // Looked up after the show call, because the sheet may not exist before it.
    if (CPS_Osc* sheet = scope::OscilloscopeSheet()) sheet->SetTuningMode(pageMode, tuning);
}

}  // namespace app

#include "app/TuningPages.h"

#include "device/Tesk.h"
#include "scope/OscSheet.h"
#include "tuning/FastTuning.h"
#include "tuning/GainsCalc.h"
#include "tuning/InertiaEst.h"
#include "tuning/Resonance.h"
#include "tuning/TuningConfiguration.h"
#include "tuning/TuningCurrent.h"
#include "tuning/TuningMotion.h"

namespace app {

namespace {
template <typename Page>
void Register(int kind, const char* title, const char* command) {
    scope::RegisterOscPage({kind,
                            QString::fromLatin1(title),
                            true,
                            [command](CTesk& device, CPS_Osc& sheet) -> QWidget* {
                                // Only drives whose system manager runs the page's routine.
                                if (!device.m_hasSystemManager || !device.SystemManager().FindCommand(command))
                                    return nullptr;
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

void RegisterTuningPages() {
    Register<CPP_FastTuning>(CPS_Osc::kFastTuningPage, "Fast tuning", "SYS_CV_TN_FACTORY_LOOP_TUNING");
    Register<CPP_GainsCalc>(CPS_Osc::kGainsCalculationPage, "Gains calculation", "SYS_CV_TN_FACTORY_LOOP");
    Register<CPP_TuningCurrent>(CPS_Osc::kTuningCurrentPage, "Current loop tuning", "SYS_CV_TN_STIMATORE_RL");
    Register<CPP_Resonance>(CPS_Osc::kResonanceEstimatorPage, "Resonance estimator", "SYS_CV_TN_STIMATORE_F");
    Register<CPP_InertiaEst>(CPS_Osc::kInertiaEstimatorPage, "Inertia estimator", "SYS_CV_TN_STIMATORE_J");

    // Drives without a system manager: Tuning configuration, the page "Tuning..." opens on, and
    // Tuning motion.
    RegisterWithoutSystemManager<CPP_TuningConfiguration>(CPS_Osc::kTuningConfigurationPage, "Tuning configuration");
    RegisterWithoutSystemManager<CPP_TuningMotion>(CPS_Osc::kTuningMotionPage, "Tuning motion");
}

}  // namespace app

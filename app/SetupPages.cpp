/*
 * Gives the drive setup sheet a factory for its PhaseDirection page; the page is made only when
 * the factory is called, not at registration.
 */
#include "app/SetupPages.h"

#include "drivesetup/HostedPage.h"
#include "tuning/Autophase.h"

namespace app {

void RegisterSetupPages() {
    drivesetup::RegisterSetupPage(device::SetupPage::PhaseDirection,
                                  [](CTesk& device, ISheetHost& host, QWidget* parent) -> QWidget* {
                                      return new CPP_Autophase(device, host, parent);
                                  });
}

}  // namespace app

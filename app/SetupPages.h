#pragma once
// The drive setup pages that the tuning folder makes join the drive setup sheet.
namespace app {
// Registers Phase / Direction with the sheet (again is harmless).
void RegisterSetupPages();
}  // namespace app

#pragma once
// The tuning pages of drives with a system manager join the oscilloscope sheet in tuning mode.
namespace app {
// Registers Fast tuning, Gains calculation, Tuning current, Resonance and Inertia estimator
// with the sheet (again is harmless).
void RegisterTuningPages();
}  // namespace app

#pragma once
// The tuning pages join the oscilloscope sheet in tuning mode: the system manager's on drives that
// have one, Tuning configuration and Tuning motion on the others.
namespace app {
// Registers Fast tuning, Gains calculation, Current loop tuning, Resonance and Inertia estimator
// with the sheet (again is harmless).
void RegisterTuningPages();
}  // namespace app

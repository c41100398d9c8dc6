#pragma once
// The tuning pages of drives with a system manager join the oscilloscope sheet in tuning mode.
class CTesk;
class QWidget;

namespace app {
// Registers Fast tuning, Gains calculation, Tuning current, Resonance and Inertia estimator
// with the sheet (again is harmless).
void RegisterTuningPages();
// Registers Loops settings with the oscilloscope sheet and the drive setup sheet (again is harmless).
void RegisterLoopSettingsPages();
// The frame's oscilloscope sheet for a sheet that asks: shown on a page mode (with its tuning pages
// when asked), or hidden.
void ShowOscilloscopeSheet(CTesk* device, QWidget* parent, bool show, int pageMode, bool tuning);
}  // namespace app

#pragma once
// What the shell tells an open oscilloscope: a configuration file was loaded into the device object,
// or the user units changed. Nothing happens while no oscilloscope sheet exists.
class CTesk;

namespace scope {

// The plot takes the loaded graphic settings and rescales; the Channels page shows the loaded channel
// variables and their colours.
void ApplyLoadedConfiguration(CTesk& device);
// Each channel that shows a variable re-applies it (names, scales and units follow the new units); the
// cursors' unit labels too.
void ApplyUserUnits();

}  // namespace scope

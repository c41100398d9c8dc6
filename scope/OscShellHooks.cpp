/*
 * Carries a loaded configuration or a change of units into the open sheet: the plot's model is
 * brought up to date first, then the Channels page, and the redraw comes last.
 */
#include "scope/OscShellHooks.h"

#include <QComboBox>

#include "device/tesk/Tesk.h"
#include "scope/OscPanes.h"
#include "scope/OscSheet.h"
#include "scope/ScopeCtrl.h"
#include "scope/dlgOscCursors.h"

namespace scope {

void ApplyLoadedConfiguration(CTesk& device) {
    CPS_Osc* sheet = OscilloscopeSheet();
    if (!sheet) return;
    CScopeCtrl& ctrl = sheet->ScopeWindow().Ctrl();
    const std::string& settings = device.Settings().oscilloscopeGraphSettings;
    // An empty string leaves the plot's settings as they are; the refresh below still runs.
    if (!settings.empty()) ctrl.LoadSettings(settings.c_str());
    ctrl.Model().RefreshRanges();
    ctrl.Model().UpdateElementScales();
    CPP_OscPanes& page = sheet->ChannelsPage();
    page.UpdateChannelControls();
    page.UpdateChannelColors();
    ctrl.InvalidatePlot();
}

void ApplyUserUnits() {
    CPS_Osc* sheet = OscilloscopeSheet();
    if (!sheet) return;
    CPP_OscPanes& page = sheet->ChannelsPage();
    for (int c = 0; c < 4; ++c)
        if (!page.ChannelCombo(c)->currentText().isEmpty()) page.OnSelChangeChannel(c);
    page.Cursors().UpdateUnitLabels();
}

}  // namespace scope

/*
 * Swaps pseudo-entries through the dialog's item calls, removing old ones before adding the new
 * one at the end.
 */
#include "ui/ComboReadState.h"

#include "ui/Dialog.h"

namespace ui {

namespace {
const char* const kPseudoEntries[] = {"read error", "nonexistent", ""};
}

void SetComboReadState(Dialog& dialog, int comboId, int state) {
    for (const char* entry : kPseudoEntries) {
        const int at = dialog.FindStringExact(comboId, -1, entry);
        if (at >= 0) dialog.DeleteString(comboId, at);
    }
    if (state < kComboReadError || state > kComboNotRead) return;
    // States count from 1 and the table from 0: state 2 adds "nonexistent".
    const int added = dialog.AddString(comboId, kPseudoEntries[state - 1]);
    if (added < 0) return;
    dialog.SetItemData(comboId, added, -1);
    dialog.SetCurSel(comboId, added);
}

}  // namespace ui

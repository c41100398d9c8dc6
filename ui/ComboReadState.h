#pragma once

namespace ui {

class Dialog;

// What a drop-down list shows for a value it cannot show as one of its entries.
enum ComboReadState : int {
    kComboValueShown = 0,   // only removes the pseudo-entries
    kComboReadError = 1,    // "read error"
    kComboNonexistent = 2,  // "nonexistent": the drive's dictionary lacks the cell
    kComboNotRead = 3,      // an empty entry: nothing read yet
};

// Removes the pseudo-entries "read error", "nonexistent" and the empty entry, then for states 1-3
// adds the state's entry at the end with item data -1 and selects it; any other state only removes.
// So a list shows at most one pseudo-entry, and a real entry selected later takes its place.
// Goes through the dialog, so the change never counts as the user's edit.
void SetComboReadState(Dialog& dialog, int comboId, int state);

}  // namespace ui

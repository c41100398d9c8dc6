#pragma once
// What a user does in a dialog, for the window tests.
#include <QComboBox>
#include <gtest/gtest.h>

#include "ui/Dialog.h"

namespace testsupport {

// Picks entry `index` of the dialog's combo box `id` as the user does: the choice, then the signal.
inline void Choose(ui::Dialog& dialog, int id, int index) {
    auto* combo = dialog.Item<QComboBox>(id);
    ASSERT_NE(combo, nullptr) << id;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

}  // namespace testsupport

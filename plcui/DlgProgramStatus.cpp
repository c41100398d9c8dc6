/*
 * Builds a grid of captions and values in one pass over a row table, then lets the owner refresh
 * single values by item id. Controls are created under their ids, and SetField and Field reach
 * them through those ids alone, so no widget pointers are kept. SetField compares with the text on
 * screen first and reports whether it wrote.
 */
#include "plcui/DlgProgramStatus.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

CDlgProgramStatus::CDlgProgramStatus(QWidget* parent) : ui::Dialog(parent) {
    if (parent) MakeChildOf(parent);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(2);
    struct Row {
        const char* label;
        int id;
        ui::ItemKind kind;
        int row, column;
    };
    // The field goes one column to the right of its caption, so a new entry must leave that next
    // column free.
    const Row rows[] = {
        {"Source file:", kSourceFile, ui::ItemKind::Edit, 0, 0},
        {"Source pgm name:", kSourceName, ui::ItemKind::Static, 1, 0},
        {"Source pgm version:", kSourceVersion, ui::ItemKind::Static, 2, 0},
        {"PLC program:", kPlcState, ui::ItemKind::Static, 0, 2},
        {"Drive status:", kDriveState, ui::ItemKind::Static, 0, 4},
        {"Drive pgm name:", kDriveName, ui::ItemKind::Static, 1, 2},
        {"Drive pgm version:", kDriveVersion, ui::ItemKind::Edit, 2, 2},
    };
    for (const Row& r : rows) {
        grid->addWidget(new QLabel(r.label, this), r.row, r.column);
        QWidget* field = CreateControl(r.kind, r.id, "", r.kind == ui::ItemKind::Edit ? ui::ItemReadOnly : 0u);
        if (auto* label = qobject_cast<QLabel*>(field)) {
            // One line each, the height of the edits beside them.
            label->setFrameShape(QFrame::StyledPanel);
            label->setMinimumWidth(140);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            label->setWordWrap(false);
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        }
        grid->addWidget(field, r.row, r.column + 1, 1, r.id == kSourceFile ? 1 : 1);
    }
    // The marker takes row 1, column 4, which the table leaves empty; a space keeps it blank until
    // SetField writes to it.
    QWidget* marker = CreateControl(ui::ItemKind::Static, kModifiedMarker, " ");
    marker->setMinimumWidth(12);
    grid->addWidget(marker, 1, 4);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 2);
    grid->setColumnStretch(5, 1);
}

bool CDlgProgramStatus::SetField(int id, const std::string& text) {
    if (GetItemText(id) == text) return false;
    SetItemText(id, text);
    return true;
}

/*
 * Expands compact form rows into a flat list of dialog items. A row gives up to three, in the
 * order label, control, unit, and both methods append and return the object, so that calls can be
 * chained.
 */
#include "ui/TemplateItems.h"

namespace ui {

namespace {

constexpr int kControlCy = 12, kTextCy = 8, kTextDrop = 2, kUnitGap = 4;

}  // namespace

TemplateItems& TemplateItems::Add(std::initializer_list<DialogItem> items) {
    items_.insert(items_.end(), items);
    return *this;
}

TemplateItems& TemplateItems::Rows(const RowColumns& columns, std::initializer_list<TemplateRow> rows) {
    for (const TemplateRow& row : rows) {
        // With controlX 70, a row at y 10 and cx 40 puts the control at (70, 10) and its unit at
        // (114, 12).
        const int textY = row.y + kTextDrop;
        if (row.label)
            items_.push_back(
                {row.labelId, ItemKind::Static, row.label, columns.labelX, textY, columns.labelCx, kTextCy});
        items_.push_back({row.id, row.kind, "", columns.controlX, row.y, row.cx, kControlCy, row.style});
        if (row.unit)
            items_.push_back({row.unitId, ItemKind::Static, row.unit, columns.controlX + row.cx + kUnitGap, textY,
                              columns.unitCx, kTextCy});
    }
    return *this;
}

}  // namespace ui

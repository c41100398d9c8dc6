#pragma once
// A dialog template's items written as tables of rows: a label, the control it names and the unit
// after it on one line, as a form of fields is laid out.
#include <initializer_list>
#include <span>
#include <vector>

#include "ui/Dialog.h"

namespace ui {

// Where the rows of one table stand, in dialog units. A unit stands 4 units right of its control.
struct RowColumns {
    int labelX, labelCx;
    int controlX;
    int unitCx = 0;
};

// One row. The label and the unit are a line of text (8 high) 2 units below the control's top, so
// that their text sits on the line of the control's (12 high).
struct TemplateRow {
    int y;              // the control's top
    const char* label;  // nullptr: none
    int id;
    ItemKind kind;
    int cx;                      // the control's width
    const char* unit = nullptr;  // nullptr: none
    unsigned style = 0;          // the control's
    int labelId = 0, unitId = 0;
};

// The items in their order, which is the order the controls are made in and their tab order.
class TemplateItems {
public:
    TemplateItems& Add(std::initializer_list<DialogItem> items);
    TemplateItems& Rows(const RowColumns& columns, std::initializer_list<TemplateRow> rows);
    std::span<const DialogItem> Items() const { return items_; }

private:
    std::vector<DialogItem> items_;
};

}  // namespace ui

/*
 * Paints the current colour as a swatch on a push button and lets a click replace it. The answer
 * comes from the shared hook if one is set, otherwise from the modal colour dialog; cancelling
 * either leaves the colour alone and posts nothing.
 */
#include "ui/ColourPicker.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyleOptionButton>

namespace ui {

namespace {
CColourPicker::PickHook& pickHook() {
    static CColourPicker::PickHook hook;
    return hook;
}
}  // namespace

CColourPicker::CColourPicker(QWidget* parent) : QPushButton(parent) {
    setMinimumSize(40, 20);
    connect(this, &QPushButton::clicked, this, &CColourPicker::Pick);
}

void CColourPicker::SetPickHook(PickHook hook) { pickHook() = std::move(hook); }

void CColourPicker::SetColour(COLORREF colour) {
    // Keeps the low 24 bits, so 0xFF123456 is stored as 0x123456.
    colour_ = colour & 0xFFFFFF;
    update();
}

Dialog* CColourPicker::OwnerDialog() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* dialog = qobject_cast<Dialog*>(w)) return dialog;
    return nullptr;
}

void CColourPicker::Pick() {
    COLORREF picked = colour_;
    if (pickHook()) {
        if (!pickHook()(colour_, picked)) return;
    } else {
        const QColor chosen = QColorDialog::getColor(ToQColor(colour_), this);
        if (!chosen.isValid()) return;
        picked = FromQColor(chosen);
    }
    SetColour(picked);
    Dialog* dialog = OwnerDialog();
    if (!dialog) return;
    const int id = dialog->GetItemId(this);
    // Both messages carry the stored, masked colour rather than the raw pick.
    dialog->PostMessage(CPN_CLOSEUP, colour_, id);
    dialog->PostMessage(CPN_SELENDOK, colour_, id);
}

void CColourPicker::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const QRect swatch = rect().adjusted(5, 4, -5, -4);
    painter.fillRect(swatch, ToQColor(colour_));
    painter.setPen(isEnabled() ? Qt::black : Qt::gray);
    // A one-pixel outline reaches one pixel past its rectangle, hence the shrink.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

}  // namespace ui

/*
 * Draws the box, the wrapped caption and the focus frame of a check box as separate steps, so that
 * the caption can break over several lines beside the box.
 */
#include "ui/MultiLineCheckBox.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace ui {

void MultiLineCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    QStyleOptionButton box = option;
    box.rect = indicator;
    // Integer centring: a box 13 high in a widget 40 high starts at (40 - 13) / 2 = 13.
    box.rect.moveTop((height() - indicator.height()) / 2);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
    const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    // QRect::right() is left + width - 1, hence the + 1: a box 13 wide at 0 with a gap of 6 puts
    // the text at 19.
    const QRect textRect(indicator.right() + 1 + gap, 0, width() - indicator.right() - 1 - gap, height());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = textRect;
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

}  // namespace ui

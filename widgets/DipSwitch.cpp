/*
 * Shows a row of two-state switches by copying small pictures into a working copy of the block
 * picture, which the paint handler then puts on screen. LoadImages has to run before Create,
 * because Create takes both the control's size and the working copy from the loaded block.
 * DrawSwitches changes that copy and asks for a repaint.
 */
#include "widgets/DipSwitch.h"

#include <QPainter>

#include "widgets/Bitmaps.h"

namespace widgets {

CDipSwitch::CDipSwitch(QWidget* parent) : QWidget(parent) {}

void CDipSwitch::LoadImages() {
    m_imgBlock = LoadResourcePng(IDB_DIP_BLOCK);
    m_imgSet = LoadResourcePng(IDB_DIP_SET);
    m_imgClear = LoadResourcePng(IDB_DIP_CLEAR);
    m_nBlockWidth = m_imgBlock.width();
    m_nBlockHeight = m_imgBlock.height();
    m_nSwitchWidth = m_imgClear.width();
    m_nSwitchHeight = m_imgClear.height();
}

bool CDipSwitch::Create(QWidget* parent, const QPoint& topLeft) {
    setParent(parent);
    setGeometry(QRect(topLeft, QSize(m_nBlockWidth, m_nBlockHeight)));
    m_dcBlock = m_imgBlock.isNull() ? QImage() : m_imgBlock.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // With a block to show the control paints all of itself; without one the background is erased.
    setAttribute(Qt::WA_OpaquePaintEvent, !m_dcBlock.isNull());
    setAutoFillBackground(m_dcBlock.isNull());
    show();
    return true;
}

void CDipSwitch::DrawSwitches(unsigned value) {
    if (m_dcBlock.isNull()) return;
    QPainter painter(&m_dcBlock);
    // Source mode replaces the old pixels, alpha included, so nothing of the previous switch
    // position shines through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < kSwitchCount; ++i) {
        // Bit 0 is leftmost: bit 3 lands at x = 8 + 20 * 3 = 68. Bits above 7 are ignored.
        const QImage& image = (value >> i) & 1 ? m_imgSet : m_imgClear;
        if (!image.isNull()) painter.drawImage(QPoint(kFirstSwitchX + kSwitchPitch * i, kSwitchY), image);
    }
    painter.end();
    update();
}

void CDipSwitch::paintEvent(QPaintEvent*) {
    if (m_dcBlock.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QRect(0, 0, m_nBlockWidth, m_nBlockHeight), m_dcBlock);
}

}  // namespace widgets

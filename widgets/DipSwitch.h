#pragma once
// `CDipSwitch`: the picture of the device's eight-way DIP switch. The owner loads the block and
// switch images, creates the control at the block's size and draws a switch image per bit into the
// block before repainting.
#include <QImage>
#include <QWidget>

namespace widgets {

class CDipSwitch : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSwitchCount = 8;
    static constexpr int kFirstSwitchX = 8;
    static constexpr int kSwitchPitch = 20;
    static constexpr int kSwitchY = 17;

    explicit CDipSwitch(QWidget* parent = nullptr);

    // Loads the three images from the program's resources (2034, 2035, 2036) and takes the sizes
    // from the block and from the clear-switch image.
    void LoadImages();
    // Creates the visible child at `topLeft` with the block's size; the block picture is prepared.
    bool Create(QWidget* parent, const QPoint& topLeft);
    // Copies the set or clear switch image of every bit of `value` into the block, then repaints.
    void DrawSwitches(unsigned value);

    QImage m_imgBlock, m_imgSet, m_imgClear;
    int m_nBlockWidth = 0, m_nBlockHeight = 0, m_nSwitchWidth = 0, m_nSwitchHeight = 0;
    QImage m_dcBlock;  // the block as shown, with the switches drawn in

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace widgets

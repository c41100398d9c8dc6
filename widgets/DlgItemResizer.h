#pragma once
// Keeps the controls of a dialog laid out in pixels attached to the edges of its client area: each
// control is registered once with anchor bits and follows the change of the client size since then.
// (A widget inside a QLayout is placed by the layout instead.)
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <vector>

namespace widgets {

class CDlgItemResizer {
public:
    enum Anchor : unsigned { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8, kHideOutside = 16 };

    CDlgItemResizer() = default;
    virtual ~CDlgItemResizer();
    CDlgItemResizer(const CDlgItemResizer&) = delete;
    CDlgItemResizer& operator=(const CDlgItemResizer&) = delete;

    // Anchors 0 register nothing. The first registration records the parent's client size.
    void AddItem(QWidget* item, unsigned anchors);
    void Resize(QWidget* parent);

    // The new rectangle of a control: registered and current rectangles, registered and current
    // client sizes. Nothing is clamped: widths and heights may become zero or negative.
    static QRect Place(unsigned anchors, const QRect& registered, const QRect& current, QSize registeredClient,
                       QSize currentClient);
    QSize RegisteredSize() const { return QSize(m_width, m_height); }

private:
    struct Item {
        unsigned anchors;
        QPointer<QWidget> window;
        QRect rect;
    };
    std::vector<std::unique_ptr<Item>> m_items;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace widgets

/*
 * Moves and stretches registered controls as their parent's client area changes size. AddItem
 * stores each control's rectangle, and Resize feeds it through Place, which handles the two axes
 * separately. Edges are computed from the registered rectangle and client size rather than from
 * the last step, so repeated resizing does not accumulate drift.
 */
#include "widgets/DlgItemResizer.h"

namespace widgets {

CDlgItemResizer::~CDlgItemResizer() = default;

void CDlgItemResizer::AddItem(QWidget* item, unsigned anchors) {
    if (!item || anchors == 0) return;
    m_items.push_back(std::make_unique<Item>(Item{anchors, item, item->geometry()}));
    // One client size serves the whole list, so register the controls while the parent still has
    // that size. A size with a zero side is taken again at the next registration.
    if ((m_width == 0 || m_height == 0) && item->parentWidget()) {
        m_width = item->parentWidget()->width();
        m_height = item->parentWidget()->height();
    }
}

namespace {
// One axis: start and end (exclusive) of the new span.
void placeAxis(bool low, bool high, int regLow, int regHigh, int curLow, int curHigh, int regExtent, int curExtent,
               int* newLow, int* newHigh) {
    // Example with a span of 10 to 110 registered at extent 200, now 260: both anchors give 10 to
    // 170, high alone 70 to 170, low alone 10 to 110. With one anchor the current size is kept,
    // not the registered one.
    const int curSize = curHigh - curLow;
    if (low && high) {
        *newLow = regLow;
        *newHigh = regHigh - regExtent + curExtent;
    } else if (high) {
        *newHigh = regHigh - regExtent + curExtent;
        *newLow = *newHigh - curSize;
    } else if (low) {
        *newLow = regLow;
        *newHigh = regLow + curSize;
    } else {
        *newLow = curLow;
        *newHigh = curHigh;
    }
}
}  // namespace

QRect CDlgItemResizer::Place(unsigned anchors, const QRect& reg, const QRect& cur, QSize regClient, QSize curClient) {
    int left, right, top, bottom;
    placeAxis(anchors & kLeft, anchors & kRight, reg.x(), reg.x() + reg.width(), cur.x(), cur.x() + cur.width(),
              regClient.width(), curClient.width(), &left, &right);
    placeAxis(anchors & kTop, anchors & kBottom, reg.y(), reg.y() + reg.height(), cur.y(), cur.y() + cur.height(),
              regClient.height(), curClient.height(), &top, &bottom);
    return QRect(left, top, right - left, bottom - top);
}

void CDlgItemResizer::Resize(QWidget* parent) {
    if (!parent || m_width == 0 || m_height == 0 || parent->isMinimized()) return;
    const QSize client = parent->size();
    for (const auto& item : m_items) {
        QWidget* w = item->window;
        // The QPointer turns null once the control is destroyed, so such entries are skipped.
        if (!w) continue;
        const QRect current = w->geometry();
        parent->update(current);
        const QRect placed = Place(item->anchors, item->rect, current, QSize(m_width, m_height), client);
        if (item->anchors & kHideOutside) {
            // An empty rectangle adds nothing to the client area's union, so it counts as inside.
            const bool empty = placed.width() <= 0 || placed.height() <= 0;
            const bool inside =
                empty || (placed.left() >= 0 && placed.top() >= 0 && placed.x() + placed.width() <= client.width() &&
                          placed.y() + placed.height() <= client.height());
            if (!inside) {
                // A hidden control keeps its old geometry; a later call that finds it fitting
                // shows it and places it.
                w->hide();
                continue;
            }
            if (w->isHidden()) w->show();
        }
        w->setGeometry(placed);
    }
}

}  // namespace widgets

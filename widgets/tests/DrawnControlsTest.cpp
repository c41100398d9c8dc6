/*
 * Renders custom-drawn controls into images and checks pixels at places the tests compute from the
 * controls' geometry. The switch block is tested with and without its pictures, and the graph for
 * its points, lines, axes and label positions. The colour checks use thresholds, since
 * anti-aliasing blurs edges. The last test compares a recoloured bitmap with its source pixel by
 * pixel, exactly.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "widgets/Bitmaps.h"
#include "widgets/DipSwitch.h"
#include "widgets/VFGraph.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace widgets;

class DrawnControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
};

// All three channels must be low, so a strong pure colour such as full red doesn't count as dark.
bool isDark(const QColor& c) { return c.red() < 110 && c.green() < 110 && c.blue() < 110; }
bool isWhite(const QColor& c) { return c.red() > 245 && c.green() > 245 && c.blue() > 245; }

TEST_F(DrawnControlsTest, DipSwitchShowsEachBitAtItsSlot) {
    QWidget host;
    host.resize(200, 100);
    CDipSwitch dip;
    // The pictures have to be loaded before Create, because the window takes its size from the
    // block picture.
    dip.LoadImages();
    EXPECT_EQ(QSize(dip.m_nBlockWidth, dip.m_nBlockHeight), QSize(164, 75));
    EXPECT_EQ(QSize(dip.m_nSwitchWidth, dip.m_nSwitchHeight), QSize(8, 40));
    ASSERT_TRUE(dip.Create(&host, QPoint(10, 10)));
    EXPECT_EQ(dip.geometry(), QRect(10, 10, 164, 75));
    const unsigned value = 0b10100101;
    dip.DrawSwitches(value);
    host.show();
    const QImage shot = dip.grab().toImage();
    for (int i = 0; i < 8; ++i) {
        // Slots are 20 pixels apart starting at 8, and 4 is half a switch's width: bit 3 is
        // sampled at x = 8 + 60 + 4 = 72. Bit 0 is the leftmost. Both lever positions are checked,
        // so a lever drawn in both or in neither fails.
        const int x = 8 + 20 * i + 4;
        const QColor upper = shot.pixelColor(x, 17 + 6);   // lever position of a switch that is on
        const QColor lower = shot.pixelColor(x, 17 + 34);  // lever position of a switch that is off
        const bool on = (value >> i) & 1;
        SCOPED_TRACE(i);
        EXPECT_EQ(isWhite(upper) || upper.lightness() > 200, on);
        EXPECT_EQ(lower.lightness() > 200, !on);
    }
}

TEST_F(DrawnControlsTest, DipSwitchWithoutBlockPaintsNothing) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, QColor(0, 128, 0));
    host.setPalette(pal);
    host.resize(100, 60);
    CDipSwitch dip;  // no images loaded
    ASSERT_TRUE(dip.Create(&host, QPoint(0, 0)));
    // Without a block picture there is no size to take over, so one is set by hand. The sampled
    // pixel (20, 20) lies inside it and must show the host's green, although all eight switches
    // are on.
    dip.resize(50, 50);
    EXPECT_TRUE(dip.autoFillBackground());
    dip.DrawSwitches(0xFF);
    host.show();
    EXPECT_EQ(host.grab().toImage().pixelColor(20, 20), QColor(0, 128, 0));
}

// Ink within a small neighbourhood: an anti-aliased one-pixel line on a pixel edge is two grey pixels.
bool inkNear(const QImage& image, QPoint p, int radius = 1) {
    // The point must lie at least radius pixels inside the image, since pixelColor needs valid
    // coordinates.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (image.pixelColor(p.x() + dx, p.y() + dy).lightness() < 200) return true;
    return false;
}

// Dark pixels within a small neighbourhood: the curve is two pixels wide.
bool darkNear(const QImage& image, QPoint p, int radius = 1) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (isDark(image.pixelColor(p.x() + dx, p.y() + dy))) return true;
    return false;
}

TEST_F(DrawnControlsTest, VFGraphDrawsAxesPointsAndLinesWhereTheValuesPutThem) {
    CVFGraph graph;
    graph.resize(216, 136);  // plot area 200 x 120 from (8, 8)
    graph.show();
    const QImage shot = graph.grab().toImage();
    // The values are tenths of a percent. The first point, 950 and 1000, lands at x = 8 + 190 =
    // 198 and y = 128 - 120 = 8; the last, 600 and 500, at (128, 68).
    const int L = 8, B = 128, W = 200, H = 120;
    // Defaults: (95 %, 100 %), (80 %, 90 %), (70 %, 80 %), (60 %, 50 %).
    const QPoint p0(L + 950 * W / 1000, B - 1000 * H / 1000), p1(L + 800 * W / 1000, B - 900 * H / 1000),
        p2(L + 700 * W / 1000, B - 800 * H / 1000), p3(L + 600 * W / 1000, B - 500 * H / 1000);
    EXPECT_EQ(graph.PointAt(0), p0);
    EXPECT_EQ(graph.PointAt(3), p3);
    for (QPoint p : {p0, p1, p2, p3}) EXPECT_TRUE(isDark(shot.pixelColor(p))) << p.x() << "," << p.y();
    // The lines between the points and the flat run to the right edge.
    EXPECT_TRUE(darkNear(shot, (p3 + p2) / 2));
    EXPECT_TRUE(darkNear(shot, (p2 + p1) / 2));
    EXPECT_TRUE(darkNear(shot, (p1 + p0) / 2));
    EXPECT_TRUE(darkNear(shot, QPoint(L + W - 2, p0.y()), 0));
    // The axes: along the bottom and up the left side, with the arrowheads' tips.
    EXPECT_TRUE(inkNear(shot, QPoint(L + 50, B)));
    EXPECT_TRUE(inkNear(shot, QPoint(L, B - 60)));
    // Four pixels off each axis there must be no ink, which shows that the hits above come from a
    // thin line and not from a filled area.
    EXPECT_FALSE(inkNear(shot, QPoint(L + 50, B - 4)));
    EXPECT_FALSE(inkNear(shot, QPoint(L + 4, B - 60)));
    EXPECT_TRUE(inkNear(shot, QPoint(L + W - 7, B)));
    EXPECT_TRUE(inkNear(shot, QPoint(L, 8)));
    // Away from the curve the area is white.
    EXPECT_TRUE(isWhite(shot.pixelColor(L + 40, B - 90)));
    EXPECT_TRUE(isWhite(shot.pixelColor(p2.x() + 10, p3.y())));

    graph.F3 = 100;
    graph.V3 = 0;
    graph.update();
    const QImage moved = graph.grab().toImage();
    // The point now sits on the bottom axis at (28, 128). One pixel higher is sampled so that the
    // axis line can't pass for the point.
    EXPECT_TRUE(isDark(moved.pixelColor(graph.PointAt(3) + QPoint(0, -1))));
    EXPECT_TRUE(darkNear(moved, (graph.PointAt(3) + graph.PointAt(2)) / 2));
}

TEST_F(DrawnControlsTest, VFGraphKeepsTheOuterLabelsInside) {
    CVFGraph graph;
    graph.resize(216, 136);
    const QFontMetricsF metrics([] {
        QFont f(QStringLiteral("Liberation Sans"));
        f.setPixelSize(10);
        return f;
    }());
    const QSizeF size3 = metrics.size(Qt::TextSingleLine, QStringLiteral("F3,V3"));
    // This puts the point on the bottom edge. The label would start 4 pixels left of it and 4
    // below, at (124, 132), and run past the client's bottom at 136, so it moves up and 4 pixels
    // to the right.
    graph.V3 = 0;
    const QPointF unshifted(8 + graph.F3 * 200 / 1000.0 - 4, 8 + 120 + 4);
    EXPECT_DOUBLE_EQ(graph.LabelAt(3).x(), unshifted.x() + 4);
    EXPECT_DOUBLE_EQ(graph.LabelAt(3).y() + size3.height(), 136.0);  // ends at the client's bottom

    const QSizeF size0 = metrics.size(Qt::TextSingleLine, QStringLiteral("F0,V0"));
    graph.F0 = 1000;
    EXPECT_DOUBLE_EQ(graph.LabelAt(0).x() + size0.width(), 216.0);  // ends at the client's right edge
    graph.F0 = 500;
    EXPECT_DOUBLE_EQ(graph.LabelAt(0).x(), 8 + 100.0 - 4);
}

TEST_F(DrawnControlsTest, ReplaceBitmapColorChangesOnlyExactMatches) {
    QImage source(4, 2, QImage::Format_RGB32);
    const QColor from(192, 192, 192);
    // The near misses each differ from the searched colour by 1 in a single channel: blue, red and
    // green in turn. Three pixels match exactly and must change.
    source.setPixelColor(0, 0, from);
    source.setPixelColor(1, 0, QColor(192, 192, 193));  // differs in one byte
    source.setPixelColor(2, 0, QColor(193, 192, 192));
    source.setPixelColor(3, 0, from);
    source.setPixelColor(0, 1, QColor(0, 0, 0));
    source.setPixelColor(1, 1, from);
    source.setPixelColor(2, 1, QColor(10, 20, 30));
    source.setPixelColor(3, 1, QColor(192, 191, 192));
    const QImage before = source.copy();

    const QImage result = ReplaceBitmapColor(source, ui::RGB(192, 192, 192), ui::RGB(240, 10, 20));
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result.size(), source.size());
    EXPECT_EQ(result.depth(), 32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const QColor original = source.pixelColor(x, y);
            const QColor expected = original == from ? QColor(240, 10, 20) : original;
            EXPECT_EQ(result.pixelColor(x, y), expected) << x << "," << y;
        }
    EXPECT_EQ(source, before);  // the source is not changed
    EXPECT_TRUE(ReplaceBitmapColor(QImage(), 0, 0).isNull());
    // A resource picture round-trips: nothing of the colour, nothing changed.
    const QImage icon = LoadResourcePng(IDB_WARNING);
    ASSERT_FALSE(icon.isNull());
    // The result is a 32-bit image without alpha, so the icon is converted to the same format
    // before comparing.
    EXPECT_EQ(ReplaceBitmapColor(icon, ui::RGB(1, 2, 3), 0), icon.convertToFormat(QImage::Format_RGB32));
}

}  // namespace

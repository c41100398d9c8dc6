// The plot control's pixels, at positions taken from the model's layout.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <random>

#include "testsupport/ScopeFixtures.h"
#include "testsupport/gui/GuiTest.h"
#include "scope/ScopeCtrl.h"

namespace {

// A COLORREF keeps red in its lowest byte and blue in its third, the reverse of a QRgb. So
// 0xFFFF00 becomes red 0, green 255, blue 255.
QRgb rgbOf(COLORREF c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Grabbing paints the widget without showing it. The conversion to RGB32 makes every pixel opaque,
// so it can be compared directly with a qRgb value. The model's PlotRect should be read after this
// call, when it fits the new size.
QImage grabAt(CScopeCtrl& ctrl, int w, int h) {
    ctrl.resize(w, h);
    return ctrl.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// qGray weighs the channels 11, 16 and 5 out of 32. The axis grey 0x808080 gives exactly 128 and
// is not dark, so ticks and grid lines are not taken for text. Pure red gives 87 and does count.
bool dark(QRgb p) { return qGray(p) < 128; }

// Dark pixels inside the rectangle of a text drawn with its top at `top`, centred or right-aligned.
bool hasDarkPixels(const QImage& img, int left, int top, int width, int height) {
    // The rectangle is cut to the image, since QImage::pixel must not be asked for a position
    // outside it. An empty rectangle gives false.
    for (int y = std::max(0, top); y < std::min(img.height(), top + height); ++y)
        for (int x = std::max(0, left); x < std::min(img.width(), left + width); ++x)
            if (dark(img.pixel(x, y))) return true;
    return false;
}

// The limits leave room for slightly blended edges of a glyph or line, but a half-white red such
// as (255, 128, 128) is no longer counted.
bool reddish(QRgb p) { return qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90; }
bool greenish(QRgb p) { return qGreen(p) > 150 && qRed(p) < 90 && qBlue(p) < 90; }

}  // namespace

TEST(ScopeDrawing, NewControl) {
    testsupport::App();
    CScopeCtrl ctrl;
    const QImage img = grabAt(ctrl, 700, 350);
    const CScopeCtrlModel& m = ctrl.Model();
    const ScopeRect r = m.PlotRect;
    const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0), grey = rgbOf(0x808080);
    for (const QPoint p : {QPoint(3, 3), QPoint(696, 3), QPoint(3, 346), QPoint(696, 346)})
        EXPECT_EQ(img.pixel(p), white) << p.x() << "," << p.y();
    // Inside the sunken edge the plot is black: no interior lines without GridShow.
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
        for (int x = r.left + 2; x < r.right - 2; ++x) ASSERT_EQ(img.pixel(x, y), black) << x << "," << y;
    // Major ticks of 6 pixels and minor ones of 4, pointing out below and left.
    const auto tickLength = [&](int x, int y, int dx, int dy) {
        // Walks from the start pixel in the given direction and counts grey pixels until the first
        // other colour, so a tick that does not begin at the start pixel counts as 0.
        int n = 0;
        while (img.pixel(x + n * dx, y + n * dy) == grey) ++n;
        return n;
    };
    // The first and last positions are left out because they fall on the corners of the plot.
    // Major ticks are 1/10 apart in x and 1/8 in y, and minor ones divide these into thirds, hence
    // 1/30 and 1/24.
    for (int i = 1; i < m.nx; ++i) EXPECT_EQ(tickLength(m.XToPixel(i / 10.0), r.bottom, 0, 1), 6) << i;
    EXPECT_EQ(tickLength(m.XToPixel(1 / 30.0), r.bottom, 0, 1), 4);
    // Counting starts at r.left - 1, outside column r.left, and gives 5 and 3 where the ticks
    // below give 6 and 4.
    for (int j = 1; j < m.ny; ++j) EXPECT_EQ(tickLength(r.left - 1, m.YToPixel(j / 8.0), -1, 0), 5) << j;
    EXPECT_EQ(tickLength(r.left - 1, m.YToPixel(1 / 24.0), -1, 0), 3);
    // 0.5625 is 4.5/8, midway between the major ticks at 0.5 and 0.625. The minor ticks there are
    // at about 0.542 and 0.583.
    EXPECT_EQ(img.pixel(r.left - 2, m.YToPixel(0.5625)), white) << "no tick between the thirds";

    // Labels: dark pixels in each label's rectangle.
    const TextMeasure measure = ctrl.Measure();
    // The text is measured with the control's own measure function, so the rectangle searched fits
    // the font in use. Labels below are centred on their tick, and those at the left end 5 pixels
    // before the plot.
    for (int i = 0; i <= m.nx; ++i) {
        const std::string text = m.FormatXLabel(i / 10.0);
        const TextExtent e = measure(ScopeFont::TickLabel, text);
        EXPECT_TRUE(hasDarkPixels(img, m.XToPixel(i / 10.0) - e.cx / 2, r.bottom + 5, e.cx, e.cy)) << text;
    }
    EXPECT_EQ(m.FormatXLabel(0.1), "0.1");
    for (int j = 0; j <= m.ny; ++j) {
        const std::string text = m.FormatYLabel(j / 8.0);
        const TextExtent e = measure(ScopeFont::TickLabel, text);
        EXPECT_TRUE(hasDarkPixels(img, r.left - 5 - e.cx, m.YToPixel(j / 8.0) - e.cy / 2, e.cx, e.cy)) << text;
    }
    EXPECT_EQ(m.FormatYLabel(0.125), "0.125");
    const TextExtent caption = measure(ScopeFont::Caption, "ScopeCtrl");
    EXPECT_TRUE(hasDarkPixels(img, 350 - caption.cx / 2, (r.top - caption.cy) / 2, caption.cx, caption.cy));
    // The strip from the plot's left edge to 5 pixels before the caption must be empty. A caption
    // starting further left would pass the check above but fail here.
    EXPECT_FALSE(hasDarkPixels(img, r.left, 2, 350 - caption.cx / 2 - 5 - r.left, r.top - 10))
        << "the caption is centred";
}

TEST(ScopeDrawing, ScopeWindowConfiguration) {
    testsupport::App();
    CScopeCtrl ctrl;
    CScopeCtrlModel& m = ctrl.Model();
    testsupport::ConfigureLikeScopeWindow(m);
    testsupport::FillSineAndSquare(m);
    // The first text starts at 0.97 of the width and would run over the right edge, while the
    // second fits. Their colours are COLORREF values, so 0xFFFF00 is searched for below as qRgb(0,
    // 255, 255).
    m.Annotations.push_back(CGraphAnnotation{"outside the plot", 0xFFFFFF, 0xFF00FF, 1, 1, 0.97, 0.0});
    m.Annotations.push_back(CGraphAnnotation{"in", 0xFFFFFF, 0xFFFF00, 1, 1, 0.1, 0.7});
    const QImage img = grabAt(ctrl, 700, 350);
    const ScopeRect r = m.PlotRect;
    const QRgb grey = rgbOf(0x808080), black = qRgb(0, 0, 0);
    const int w = r.Width(), h = r.Height();

    // Nine interior lines each way, on a row and a column where no trace runs.
    const int freeRow = r.top + h / 40;
    const int freeColumn = static_cast<int>(r.left + 0.03 * w);
    for (int i = 1; i < 10; ++i) {
        // The position is truncated, not rounded, because the line is one exact column. With
        // r.left 50 and w 605 the first line is at 110.5, which gives column 110.
        const int x = static_cast<int>(r.left + static_cast<double>(i) * w / 10);
        EXPECT_EQ(img.pixel(x, freeRow), grey) << i;
        EXPECT_EQ(img.pixel(x + w / 20, freeRow), black) << "between the lines " << i;
        const int y = static_cast<int>(r.bottom - static_cast<double>(i) * h / 10);
        EXPECT_EQ(img.pixel(freeColumn, y), grey) << i;
    }
    // A 2-pixel frame in the axis colour at the bottom edge.
    int frameRows = 0;
    // Each comparison adds 0 or 1. The seven rows around the edge must hold exactly two grey ones,
    // so a thicker or thinner frame fails.
    for (int y = r.bottom - 3; y <= r.bottom + 3; ++y) frameRows += img.pixel(freeColumn, y) == grey;
    EXPECT_EQ(frameRows, 2);
    // 49 minor ticks across each centre axis.
    const int axisX = static_cast<int>(w * 5.0 / 10 + r.left);
    int ticks = 0;
    // Probes 2 pixels beside the axis, as on the axis line itself every row would be coloured.
    // Each fifth position, such as j = 5 at h/10, also lies on a grid line and is not black for
    // that reason too.
    for (int j = 1; j < 50; ++j) ticks += img.pixel(axisX - 2, static_cast<int>(r.bottom - j * h / 50.0)) != black;
    EXPECT_EQ(ticks, 49);
    const int axisY = static_cast<int>(r.bottom - h * 5.0 / 10);
    ticks = 0;
    for (int j = 1; j < 50; ++j) ticks += img.pixel(static_cast<int>(j * w / 50.0 + r.left), axisY - 2) != black;
    EXPECT_EQ(ticks, 49);

    // Red and green only inside the plot, except the "0" markers left of it with their grey shadow.
    int markerColoured = 0, shadow = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) continue;
            if (reddish(p) || greenish(p)) {
                ++markerColoured;
                EXPECT_LT(x, r.left) << x << "," << y;
            }
            // The grey shadow of the markers, left of the flat frame (antialiased glyphs blend it).
            const bool greyish = std::abs(qRed(p) - qGreen(p)) < 12 && std::abs(qGreen(p) - qBlue(p)) < 12 &&
                                 qGreen(p) > 90 && qGreen(p) <= 0x96;
            shadow += greyish && x < r.left - 2;
        }
    EXPECT_GT(markerColoured, 0);
    EXPECT_GT(shadow, 0);
    int magenta = 0, yellow = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The whole image is searched, so even a part of the first annotation clipped at the
            // plot's edge would fail: it has to be left out entirely.
            magenta += img.pixel(x, y) == qRgb(255, 0, 255);
            yellow += img.pixel(x, y) == qRgb(0, 255, 255);
        }
    EXPECT_EQ(magenta, 0) << "an annotation reaching out of the plot is not drawn";
    EXPECT_GT(yellow, 0);
}

TEST(ScopeDrawing, LogAxisLabels) {
    testsupport::App();
    CScopeCtrl ctrl;
    CScopeCtrlModel& m = ctrl.Model();
    m.XLog = 1;
    m.SetRange(0, 10, 0, 1);
    const QImage img = grabAt(ctrl, 700, 350);
    const TextMeasure measure = ctrl.Measure();
    for (int i = 0; i <= 10; ++i) {
        // With XLog set the range holds exponents, not values: 0 to 10 in ten steps, so i = 3
        // gives 3 and the label "1E3". XToPixel below takes the exponent too.
        const std::string text = m.FormatXLabel(m.XMin + i * (m.XMax - m.XMin) / m.nx);
        EXPECT_EQ(text, "1E" + std::to_string(i));
        const TextExtent e = measure(ScopeFont::TickLabel, text);
        EXPECT_TRUE(hasDarkPixels(img, m.XToPixel(i) - e.cx / 2, m.PlotRect.bottom + 5, e.cx, e.cy)) << text;
    }
}

namespace {

// Renders the control into an image of the given size, as the paint handler does.
QImage render(CScopeCtrl& ctrl, int w, int h) {
    // A new QImage has undefined content, so DrawControl itself has to paint each pixel that the
    // tests look at. The size is passed in the rectangle and may differ from the widget's own.
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    ctrl.DrawControl(p, ScopeRect{0, 0, w, h});
    return img;
}

// Lowest and highest row of the colour in each plot column; -1 where the column has none.
std::vector<std::pair<int, int>> columnExtents(const QImage& img, const ScopeRect& r, QRgb colour) {
    // Entry 0 belongs to column r.left. Rows count downwards, so the first number is the top of
    // the trace on screen. Only the exact colour matches, so blended pixels are ignored.
    std::vector<std::pair<int, int>> out;
    for (int x = r.left; x < r.right; ++x) {
        int lo = -1, hi = -1;
        for (int y = r.top; y < r.bottom; ++y)
            if (img.pixel(x, y) == colour) {
                if (lo < 0) lo = y;
                hi = y;
            }
        out.emplace_back(lo, hi);
    }
    return out;
}

}  // namespace

TEST(ScopeDrawing, OneSampleSpikeStaysVisible) {
    testsupport::App();
    CScopeCtrl ctrl;
    CScopeCtrlModel& m = ctrl.Model();
    m.Caption.clear();
    CGraphElement& e = *m.Elements[0];
    e.Points.reserve(1000000);
    // A million samples on 1920 columns are about 521 per column, and just one of them is 1.
    // Drawing that picks samples at intervals would most likely lose it, so the extremes of each
    // column have to survive.
    for (int i = 0; i < 1000000; ++i) m.AddPoint(0, i, i == 500000 ? 1.0 : 0.0);
    m.SetRange(0, 1000000, -0.25, 1.25);
    e.Scale = 1;
    e.Offset = -m.YRef;  // values drawn as they are
    // A control whose plot is 1920 columns wide.
    ctrl.resize(2000, 1080);
    ctrl.UpdateLayout();
    // The margins around the plot are known only after a layout. If the plot is 1900 wide in a
    // control of 2000, the control has to be 2020 wide. This relies on the margins staying the
    // same, which the assertion after rendering confirms.
    const int width = 2000 + (1920 - m.PlotRect.Width());
    const QImage img = render(ctrl, width, 1080);
    ASSERT_EQ(m.PlotRect.Width(), 1920);
    const int column = m.XToPixel(500000);
    const int zeroRow = m.YToPixel(m.ElementPlotValue(e, 0.0));
    const int spikeRow = m.YToPixel(m.ElementPlotValue(e, 1.0));
    ASSERT_LT(spikeRow, zeroRow);
    // Every row from the spike to the zero line must be red. A lone dot at the top, or a line with
    // gaps, is not enough.
    for (int y = spikeRow; y <= zeroRow; ++y) ASSERT_EQ(img.pixel(column, y), qRgb(255, 0, 0)) << y;
}

TEST(ScopeDrawing, DecimatedDrawingMatchesTheFullOne) {
    testsupport::App();
    CScopeCtrl ctrl;
    CScopeCtrlModel& m = ctrl.Model();
    while (m.Elements.size() < 4) m.AddElement();
    // The fixed seed gives the same random walks on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::normal_distribution<double> step(0, 1);
    for (size_t k = 0; k < 4; ++k) {
        double y = 0;
        for (int i = 0; i < 200000; ++i) {
            y += step(random);
            m.AddPoint(m.Elements[k]->ID, i, y);
        }
    }
    struct Style {
        int linetype, symbol;
    };
    const Style styles[] = {{0, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {5, 2}};
    for (size_t k = 0; k < 4; ++k) {
        CGraphElement& e = *m.Elements[k];
        // Only the element under test gets mode 2, so the columns measured belong to one trace.
        for (auto& other : m.Elements) other->Mode = other.get() == &e ? 2 : 0;
        // The margin of 5 above and below keeps the walk's extremes off the plot's edges, where
        // they could be cut off.
        m.SetRange(0, 200000, e.MinY - 5, e.MaxY + 5, true);
        e.Scale = 1;
        e.Offset = -m.YRef;
        for (const Style s : styles) {
            e.Linetype = s.linetype;
            e.PointSymbol = s.symbol;
            e.Width = s.symbol ? 1 : 0;
            // The same control and data are rendered twice, with only Decimate changed, so a
            // difference between the images comes from the decimation.
            m.Decimate = true;
            const QImage fast = render(ctrl, 1100, 600);
            m.Decimate = false;
            const QImage full = render(ctrl, 1100, 600);
            const QRgb colour = rgbOf(s.symbol ? e.PointColor : e.LineColor);
            const auto a = columnExtents(fast, m.PlotRect, colour);
            const auto b = columnExtents(full, m.PlotRect, colour);
            int columnsWithTrace = 0;
            for (size_t x = 0; x < a.size(); ++x) {
                // Both drawings must leave the same columns empty. Where there is a trace, its top
                // and its bottom may each differ by one pixel, which allows for rounding.
                ASSERT_EQ(a[x].first < 0, b[x].first < 0) << "walk " << k << " type " << s.linetype << " column " << x;
                if (a[x].first < 0) continue;
                ++columnsWithTrace;
                ASSERT_LE(std::abs(a[x].first - b[x].first), 1) << k << " " << s.linetype << " " << x;
                ASSERT_LE(std::abs(a[x].second - b[x].second), 1) << k << " " << s.linetype << " " << x;
            }
            // Guards against an empty comparison: two images without any trace would agree in
            // every column.
            EXPECT_GT(columnsWithTrace, 500) << k << " " << s.linetype;
        }
    }
}

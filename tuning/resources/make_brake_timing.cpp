// Draws the brake timing diagram of the brushless user motor editor (1905.png): the enable command,
// the motor torque, the brake output, the brake force and the velocity over time, with the release
// time rt (brake output on to brake force falling) and the close time ct (brake output off to brake
// force rising). The PNG is kept in the tree; this program is how it was made:
//   c++ -fPIC make_brake_timing.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/brake && \
//   QT_QPA_PLATFORM=offscreen /tmp/brake 1905.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int width = 264, height = 240, left = 78, right = 256;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont font("Liberation Sans");
    font.setPixelSize(11);
    p.setFont(font);
    // Time marks: enable on, brake output on, brake released, enable off, brake output off, brake closed.
    const int tOn = 96, tBrakeOn = 118, tReleased = 146, tOff = 196, tBrakeOff = 204, tClosed = 230;
    const char* names[] = {"Enable", "Motor torque", "Brake output", "Brake force", "Velocity"};
    for (int row = 0; row < 5; ++row) {
        const int base = 36 + row * 40, top = base - 20;
        p.setPen(QColor(0, 0, 0));
        p.drawText(QRect(4, top, left - 8, 22), Qt::AlignLeft | Qt::AlignVCenter, names[row]);
        p.setPen(QPen(QColor(160, 160, 160), 1, Qt::DotLine));
        p.drawLine(left, base, right, base);
        QPainterPath trace;
        switch (row) {
        case 0:  // enable command
            trace.moveTo(left, base);
            trace.lineTo(tOn, base), trace.lineTo(tOn, top), trace.lineTo(tOff, top), trace.lineTo(tOff, base);
            trace.lineTo(right, base);
            break;
        case 1:  // motor torque: holds from the enable until the brake has closed
            trace.moveTo(left, base);
            trace.lineTo(tOn, base), trace.lineTo(tOn, top + 6), trace.lineTo(tClosed, top + 6);
            trace.lineTo(tClosed, base), trace.lineTo(right, base);
            break;
        case 2:  // brake output
            trace.moveTo(left, base);
            trace.lineTo(tBrakeOn, base), trace.lineTo(tBrakeOn, top), trace.lineTo(tBrakeOff, top);
            trace.lineTo(tBrakeOff, base), trace.lineTo(right, base);
            break;
        case 3:  // brake force: engaged, falls after rt, rises again after ct
            trace.moveTo(left, top);
            trace.lineTo(tBrakeOn, top), trace.lineTo(tReleased, base), trace.lineTo(tBrakeOff, base);
            trace.lineTo(tClosed, top), trace.lineTo(right, top);
            break;
        default:  // velocity: moves only while the brake is open and the torque is on
            trace.moveTo(left, base);
            trace.lineTo(tReleased + 4, base), trace.lineTo(tReleased + 18, top + 4), trace.lineTo(tOff - 14, top + 4);
            trace.lineTo(tOff - 2, base), trace.lineTo(right, base);
            break;
        }
        p.setPen(QPen(QColor(0, 0, 160), 2));
        p.drawPath(trace);
    }
    // rt and ct between the brake output and the brake force.
    auto span = [&](int from, int to, int y, const char* label) {
        p.setPen(QPen(QColor(192, 0, 0), 1));
        p.drawLine(from, y, to, y);
        p.drawLine(from, y - 3, from, y + 3);
        p.drawLine(to, y - 3, to, y + 3);
        p.drawText(QRect(from - 10, y - 16, to - from + 20, 14), Qt::AlignHCenter | Qt::AlignBottom, label);
    };
    span(tBrakeOn, tReleased, 140, "rt");
    span(tBrakeOff, tClosed, 140, "ct");
    p.setPen(QPen(QColor(192, 0, 0), 1, Qt::DashLine));
    for (int x : {tBrakeOn, tReleased, tBrakeOff, tClosed}) p.drawLine(x, 90, x, 150);
    p.end();
    return image.save(argc > 1 ? argv[1] : "1905.png") ? 0 : 1;
}

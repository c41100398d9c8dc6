// The toolkit's floor for the start-up benchmark: a Qt Widgets program that opens a window the size of
// the configurator's frame, grabs it to a PNG once shown, and quits.
//   qt_floor <file.png>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QMainWindow window;
    window.setCentralWidget(new QLabel("floor"));
    window.resize(996, 501);
    window.show();
    QTimer::singleShot(0, &window, [&] { app.exit(window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1); });
    return app.exec();
}

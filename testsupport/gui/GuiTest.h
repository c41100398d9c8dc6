#pragma once
// Shared by the GUI tests and the benchmarks of windows: one QApplication for the program, waits that
// pump the Qt loop, and the pictures for a person to look at.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <string>

#include "ui/QtMessageLoop.h"

namespace testsupport {

// The one application of the program, made on the first call with that program name; `qtLoop` puts
// the GUI thread's message loop on the Qt loop, so that prompts and messages are delivered there (a
// caller that pumps a platform::MessageLoop of its own leaves it out).
inline QApplication& App(const char* name = "solvane_gui_tests", bool qtLoop = true) {
    static char program[64];
    static int argc = 1;
    static char* argv[] = {program, nullptr};
    // Never destroyed: widgets of static fixtures may outlive the test bodies.
    static QApplication* app = [&] {
        std::snprintf(program, sizeof program, "%s", name);
        auto* created = new QApplication(argc, argv);
        if (qtLoop) ui::QtMessageLoop::Instance();
        return created;
    }();
    return *app;
}

// A benchmark's application: on the offscreen platform, whatever the environment names.
inline QApplication& BenchApp(const char* name, bool qtLoop = true) {
    if (!QCoreApplication::instance()) qputenv("QT_QPA_PLATFORM", "offscreen");
    return App(name, qtLoop);
}

// Pumps the Qt event loop until the predicate holds or the time-out passes.
inline bool WaitFor(const std::function<bool()>& predicate, int timeoutMs = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the Qt event loop, sleeping while idle, for that long.
inline void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Where the pictures go: the folder SOLVANE_SCREENSHOTS names, else screenshots/ in the build folder,
// so that a second checkout or a run given its own folder never writes over another's pictures.
inline QString ScreenshotFolder() {
    QString folder = qEnvironmentVariable("SOLVANE_SCREENSHOTS");
    if (folder.isEmpty()) {
#ifdef SOLVANE_BINARY_DIR
        folder = QString::fromUtf8(SOLVANE_BINARY_DIR) + QStringLiteral("/screenshots");
#else
        folder = QStringLiteral("screenshots");
#endif
    }
    QDir().mkpath(folder);
    return folder;
}

// The picture's file by its name (without ".png").
inline QString ScreenshotPath(const std::string& name) {
    return ScreenshotFolder() + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
}

// Writes a picture for a person to look at; gives its file.
inline QString SaveShot(const QImage& picture, const std::string& name) {
    const QString path = ScreenshotPath(name);
    // Renamed into place once whole: a run of the same test beside this one never finds it half written.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG")) file.commit();
    return path;
}

inline QString SaveShot(QWidget& widget, const std::string& name) { return SaveShot(widget.grab().toImage(), name); }

}  // namespace testsupport

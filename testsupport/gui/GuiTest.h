#pragma once
// Shared by the GUI tests: one QApplication for the test program, and a wait that pumps the Qt loop.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/QtMessageLoop.h"

namespace ui::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "solvane_gui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets of static fixtures may outlive the test bodies.
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        // The GUI thread's message loop, so that prompts and messages are delivered on it.
        QtMessageLoop::Instance();
        return created;
    }();
    return *app;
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

// Writes the widget's picture into the build folder for a person to look at.
inline QString SaveShot(QWidget& widget, const std::string& name) {
#ifdef SOLVANE_BINARY_DIR
    const QString folder = QString::fromUtf8(SOLVANE_BINARY_DIR) + QStringLiteral("/screenshots");
#else
    const QString folder = QStringLiteral("screenshots");
#endif
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
    // Renamed into place once whole: a run of the same test beside this one never finds it half written.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && widget.grab().save(&file, "PNG")) file.commit();
    return path;
}

}  // namespace ui::test

// The toolkit's floor for the start-up benchmark: a Qt Widgets program that opens a window the size of
// the configurator's frame with the drive's menus and tool bar (the frame's own command table), grabs
// it to a PNG once shown, and quits.
//   qt_floor <file.png>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include "app/MenuTable.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QMainWindow window;
    const app::DeviceMenuChoice choice = app::ChooseDeviceMenu(1, false, false, true);
    for (const app::MenuPopup& popup : app::BuildDeviceMenu(choice)) {
        QMenu* menu = window.menuBar()->addMenu(QString::fromStdString(popup.title));
        for (const app::MenuCommand& command : popup.commands) {
            if (command.id == 0)
                menu->addSeparator();
            else
                menu->addAction(QString::fromStdString(app::CommandText(command.id)));
        }
    }
    QToolBar* toolBar = window.addToolBar("Tool bar");
    for (int id : app::ToolBarButtons(choice)) {
        if (id == 0) {
            toolBar->addSeparator();
            continue;
        }
        QAction* action = toolBar->addAction(QString::fromStdString(app::PlainCommandText(id)));
        action->setIcon(window.style()->standardIcon(QStyle::SP_FileIcon));
    }
    auto* tabs = new QTabWidget;
    tabs->addTab(new QLabel("floor"), "Main");
    window.setCentralWidget(tabs);
    window.resize(996, 501);
    window.show();
    QTimer::singleShot(0, &window, [&] { app.exit(window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1); });
    return app.exec();
}

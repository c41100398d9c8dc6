// The crash report's monitor count follows the GUI's screens.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/TeskSetupApp.h"
#include "platform/CrashHandler.h"
#include "testsupport/gui/GuiTest.h"

// Zeroes the crash handler's count first, so a value left from earlier cannot pass, then expects
// tracking alone to bring it to Qt's current screen count.
TEST(MonitorCount, TakenFromTheScreens) {
    QApplication& application = testsupport::App();
    platform::setCrashMonitorCount(0);
    app::TrackMonitorCount(application);
    ASSERT_GE(QGuiApplication::screens().size(), 1);
    EXPECT_EQ(platform::crashMonitorCount(), static_cast<int>(QGuiApplication::screens().size()));
}

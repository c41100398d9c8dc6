#pragma once
// The oscilloscope sheet's tests run on the simulated drive over a pseudo-terminal: the shipped
// description, a drive that stands enabled, a data logger with two signals, scripted prompts and
// recorded modal dialogs.
#include <gtest/gtest.h>

#include <QComboBox>

#include "scope/OscSheet.h"
#include "testsupport/TeskFixture.h"
#include "testsupport/gui/GuiTest.h"
#include "ui/Dialog.h"

namespace testsupport {

class OscSheetTest : public ::testing::Test, public SimulatedDevice {
protected:
    void SetUp() override {
        App();
        Brand({"ServoDrive_1201.xml", "ServoDrive_1301.xml"});
        ASSERT_NO_FATAL_FAILURE(LoadServoDrive(sim));
        SetOrderCode(sim);
        ASSERT_NO_FATAL_FAILURE(
            Apply("drive step=0 mode-delay=0\nmotor\nlogger max=2000 scan=250\n"
                  "logger signal code=1 kind=ramp amplitude=800 period=100\n"
                  "logger signal code=5 kind=sine amplitude=500 period=80\n"));
        ASSERT_NO_FATAL_FAILURE(StartDevice(false));
        ASSERT_EQ(Connect(), 0);
        device->m_hasSystemManager = false;
        // Modal dialogs are recorded, never shown.
        ui::Dialog::SetModalHook([this](ui::Dialog& d) {
            modals.push_back(d.windowTitle().toStdString());
            return 0;
        });
    }
    void TearDown() override {
        ui::Dialog::SetModalHook(nullptr);
        scope::CloseOscilloscope();
        StopDevice();
    }
    void Choose(int trace, const char* title) {
        QComboBox* combo = scope::OscilloscopeSheet()->ChannelCombo(trace);
        const int index = combo->findText(QString::fromUtf8(title));
        ASSERT_GE(index, 0) << title;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    std::vector<std::string> modals;
};

}  // namespace testsupport

#pragma once
// The AVR setup window on the simulated regulator: the device object on the GUI thread's Qt loop
// over a real pseudo-terminal, a stand-in status panel that records what the window posts, and a
// manual clock, so that a test runs the pages' refresh steps itself.
#include <QApplication>
#include <QCoreApplication>

#include "avrsupply/AvrErrors.h"
#include "avrsupply/AvrParamPages.h"
#include "avrsupply/AvrSetup.h"
#include "avrsupply/AvrTuning.h"
#include "avrsupply/AvrVF.h"
#include "testsupport/AvrFixture.h"
#include "testsupport/gui/GuiTest.h"
#include "testsupport/gui/RecordingPanel.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace testsupport {

class AvrWindowTest : public AvrDeviceBase {
protected:
    void SetUp() override {
        App();
        ASSERT_NO_FATAL_FAILURE(StartAvr(Description()));
        ASSERT_EQ(Connect(), 0);
        ASSERT_NE(sim.SystemManager(), nullptr);
        panel = std::make_unique<RecordingPanel>();
        ui::Dialog::SetModalHook([](ui::Dialog& dialog) {
            ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
            return ui::IDCANCEL;
        });
    }
    void TearDown() override {
        avrsupply::CloseAvrSetup();
        ui::Dialog::SetModalHook(nullptr);
        panel.reset();
        AvrDeviceBase::TearDown();
    }
    virtual std::string Description() { return AvrDescription(); }

    avrsupply::CDlgAvrSetup& Open() {
        window = avrsupply::OpenAvrSetup(*device, panel.get(), clock);
        QCoreApplication::processEvents();
        return *window;
    }
    avrsupply::TeskTabCtrl& Tabs() { return window->Tabs(); }
    // Selects a tab as the user's click would.
    bool Select(int tab) {
        const bool done = Tabs().SetActiveTab(static_cast<unsigned>(tab));
        QCoreApplication::processEvents();
        return done;
    }
    // Waits until the cyclic group has the device's value of the cell.
    bool WaitCell(const CParamDw& cell, uint32_t value, int ms = 3000) {
        return WaitFor([&] { return cell.IsValid() && cell.GetValue() == value; }, ms);
    }
    // The grid text of a row by its cell name.
    static std::string RowText(const avrsupply::CAvrParamPage& page, const std::string& name) {
        const _ParamDiag* row = page.FindRow(name);
        return row ? page.Grid()->GetItemText(row->gridRow, 1) : "<no row>";
    }
    // Types a text into the value cell of a row as the in-place editor would end it.
    static void Type(avrsupply::CAvrParamPage& page, const std::string& name, const std::string& text) {
        const _ParamDiag* row = page.FindRow(name);
        ASSERT_NE(row, nullptr) << name;
        page.Grid()->OnEndEditCell(row->gridRow, 1, text);
    }
    void Click(ui::Dialog& dialog, int id) { dialog.SendCommand(id, ui::BN_CLICKED); }
    // A picture for a person to look at (see ScreenshotFolder).
    void Shoot(QWidget& widget, const std::string& name) {
        QCoreApplication::processEvents();
        EXPECT_FALSE(SaveShot(widget, name).isEmpty());
    }
    std::vector<uint32_t> Commands() { return sim.SystemManager()->Commands(); }
    uint32_t CommandValue(const char* name) { return device->SystemManager().GetCommandValue(name); }

    platform::ManualClock clock;
    std::unique_ptr<RecordingPanel> panel;
    avrsupply::CDlgAvrSetup* window = nullptr;
};

}  // namespace testsupport

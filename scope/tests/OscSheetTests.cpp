// The oscilloscope sheet and its windows, offscreen, on the simulated drive over a pseudo-terminal:
// variables chosen, an acquisition run from the trigger window, the traces in the scope window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "device/tests/TeskFixture.h"
#include "scope/OscSheet.h"
#include "scope/ScopeCtrl.h"
#include "ui/tests/TestSupport.h"

namespace {

class OscSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::App();
        const std::filesystem::path folder = tesktest::AddBrand(packages, root.path());
        for (const char* file : {"ServoDrive_1201.xml", "ServoDrive_1301.xml"})
            std::filesystem::copy_file(tesktest::DevicesFolder() / file, folder / file);
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(tesktest::ShippedDescription().string(), &error)) << error;
        tesktest::DriveComponents(sim);
        sim.SetItem("statusword", 0x237);
        sim.SetItem("ModeOfOperationDisplay", 1);
        sim.SetItemBytes("ProductOrderCode", {'V', 'S', '1', '2', '0', '.', 'A', 'B', 0});
        ASSERT_TRUE(
            sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\nlogger max=2000 scan=250\n"
                              "logger signal code=1 kind=ramp amplitude=800 period=100\n"
                              "logger signal code=5 kind=sine amplitude=500 period=80\n",
                              ".", &error))
            << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        wnd.Core()->AddChannel(path, kChannelSerial, path);
        wnd.SetPendingConnectionString(path + ":node1 timeout300");
        ASSERT_EQ(device->ConnectAndInitialize(), 0);
        device->m_hasSystemManager = false;
    }
    void TearDown() override {
        scope::CloseOscilloscope();
        device.reset();
        sim.Stop();
    }
    void Choose(int channel, const char* title) {
        QComboBox* combo = scope::OscilloscopeSheet()->ChannelCombo(channel);
        const int index = combo->findText(QString::fromUtf8(title));
        ASSERT_GE(index, 0) << title;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    tesktest::RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::string path;
};

TEST_F(OscSheetTest, OscRunsASingleShotFromTheTriggerWindowAndDrawsTheTraces) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->ScopeWindow().isVisible());
    EXPECT_TRUE(sheet->TriggerWindow().isVisible());
    EXPECT_EQ(sheet->ScopeWindow().windowTitle().toStdString(), "Oscilloscope screen - Solvane DE Rodar");
    // The description's variables, an empty entry first for a channel that is off.
    QComboBox* first = sheet->ChannelCombo(0);
    ASSERT_GT(first->count(), 1);
    EXPECT_EQ(first->itemText(0), QString());
    Choose(0, "Actual position");
    Choose(1, "Current");
    EXPECT_EQ(device->Oscilloscope().channelCount, 2);
    // The sampling list: the scan time times each prescaler.
    auto* sampling = qobject_cast<QComboBox*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kSampling));
    ASSERT_NE(sampling, nullptr);
    ASSERT_EQ(sampling->count(), 13);
    EXPECT_EQ(sampling->itemText(0).toStdString(), "250 \xC2\xB5s");
    sampling->setCurrentIndex(0);
    qobject_cast<QComboBox*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kMode))->setCurrentIndex(0);  // Auto
    static_cast<QAbstractButton*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kSingle))->setChecked(true);
    EXPECT_EQ(sheet->TriggerWindow().OnRun(), 0) << sheet->TriggerWindow().StatusText().toStdString();
    EXPECT_FALSE(sheet->ChannelCombo(0)->isEnabled()) << "locked while acquiring";
    ASSERT_TRUE(ui::test::WaitFor(
        [&] {
            return device->Acquisition().scopeState == COscAcquisition::kStopped &&
                   device->Acquisition().TakeSnapshot().sequence > 0;
        },
        20000));
    ASSERT_TRUE(ui::test::WaitFor([&] { return sheet->ChannelCombo(0)->isEnabled(); }, 5000));
    CScopeCtrlModel& model = sheet->ScopeWindow().Ctrl().Model();
    ASSERT_NE(model.GetElementById(0), nullptr);
    EXPECT_EQ(model.GetElementById(0)->Points.size(), 1000u);
    EXPECT_EQ(model.GetElementById(1)->Points.size(), 1000u);
    EXPECT_TRUE(model.GetElementById(2)->Points.empty());
    ui::test::SaveShot(*sheet, "osc_sheet");
    ui::test::SaveShot(sheet->ScopeWindow(), "osc_scope_two_channels");
    ui::test::SaveShot(sheet->TriggerWindow(), "osc_trigger_stopped");
}

TEST_F(OscSheetTest, OscStartWithoutAVariableOnTheTriggerChannelIsRefused) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    prompts->answer(platform::IDOK);
    EXPECT_EQ(sheet->TriggerWindow().OnRun(), 4);
    const auto records = prompts->records();
    ASSERT_FALSE(records.empty());
    // The trigger source takes its slot even without a variable: the start names the trigger.
    EXPECT_EQ(records.back().request.text, "Trigger not linked to a valid channel");
    EXPECT_EQ(records.back().request.caption, "Start Trigger");
}

}  // namespace

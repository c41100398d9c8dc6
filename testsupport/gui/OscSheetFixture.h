#pragma once
// The oscilloscope sheet's tests run on the simulated drive over a pseudo-terminal: the shipped
// description, a drive that stands enabled, a data logger with two signals, scripted prompts and
// recorded modal dialogs.
#include <gtest/gtest.h>

#include <QComboBox>

#include "testsupport/TeskFixture.h"
#include "scope/OscSheet.h"
#include "ui/Dialog.h"
#include "testsupport/gui/GuiTest.h"

namespace scopetest {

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
        // Modal dialogs are recorded, never shown.
        ui::Dialog::SetModalHook([this](ui::Dialog& d) {
            modals.push_back(d.windowTitle().toStdString());
            return 0;
        });
    }
    void TearDown() override {
        ui::Dialog::SetModalHook(nullptr);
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
    std::vector<std::string> modals;
};

}  // namespace scopetest

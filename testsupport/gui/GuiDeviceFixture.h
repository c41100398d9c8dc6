#pragma once
// A device object on the GUI thread's Qt loop, against the simulated drive over a real
// pseudo-terminal: the shipped servo drive description in a brand folder of the test's own.
#include "testsupport/TeskFixture.h"
#include "testsupport/gui/GuiTest.h"

class GuiDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::App(); }
    void SetUp() override {
        const std::filesystem::path description =
            tesktest::AddBrand(packages, root.path()) / tesktest::ShippedDescription().filename();
        std::ofstream(description, std::ios::binary) << DescriptionText();
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(description.string(), &error)) << error;
        tesktest::DriveComponents(sim);
        sim.SetItem("statusword", 0x237);
        sim.SetItem("ModeOfOperationDisplay", 1);
        sim.SetItemBytes("ProductOrderCode", {'V', 'S', '1', '2', '0', '.', 'A', 'B', 0});
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        wnd.Core()->AddChannel(path, kChannelSerial, path);
        device->SetSettingsPath((std::filesystem::path(root.path()) / "settings.xml").string());
    }
    void TearDown() override {
        device.reset();
        sim.Stop();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // The shipped servo drive's description; a test may add to it.
    virtual std::string DescriptionText() {
        std::ifstream in(tesktest::ShippedDescription(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int Connect() {
        device->CommWindow()->SetPendingConnectionString(path + ":node1 timeout300");
        return device->ConnectAndInitialize();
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

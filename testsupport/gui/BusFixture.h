#pragma once
// The device object on a simulated supply or drive over a real pseudo-terminal, with the shipped
// description or a test's variant of it (whose extra cells the simulator learns too), a manual
// clock for the pages' refresh steps and the scripted prompt handler.
#include <QApplication>
#include <QCoreApplication>
#include <fstream>
#include <iterator>

#include "testsupport/TeskFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace bustest {

inline std::string ShippedText(const char* file) {
    std::ifstream in(tesktest::DevicesFolder() / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the text between the first `from` and the end of the first `to` after it.
inline std::string ReplaceBlock(std::string text, const std::string& from, const std::string& to,
                                const std::string& with) {
    const auto begin = text.find(from);
    const auto end = text.find(to, begin);
    if (begin == std::string::npos || end == std::string::npos) return text;
    return text.replace(begin, end + to.size() - begin, with);
}

// Extra dictionary items before the end of the items.
inline std::string AddItems(std::string text, const std::string& items) {
    const auto at = text.rfind("\t</ITEMS>");
    return at == std::string::npos ? text : text.insert(at, items);
}

class BusDeviceBase : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::App();
        prompts->allowUnanswered();
    }
    // Starts the simulator on the profile with the description text under the file name and connects.
    void Start(const char* file, const char* profile, const std::string& description) {
        const std::filesystem::path folder = tesktest::AddBrand(packages, root.path());
        const std::filesystem::path path = folder / file;
        std::ofstream(path, std::ios::binary) << description;
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(tesktest::Profile(profile).string(), &error)) << error;
        // The variant's own cells: the simulator serves them too.
        ASSERT_TRUE(sim.LoadDictionary(path.string(), &error)) << error;
        port = sim.Start();
        ASSERT_FALSE(port.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        wnd.Core()->AddChannel(port, kChannelSerial, port);
        device->SetSettingsPath((std::filesystem::path(root.path()) / "settings.xml").string());
        device->CommWindow()->SetPendingConnectionString(port + ":node1 timeout300");
        ASSERT_EQ(device->ConnectAndInitialize(), 0);
        // The device object's own polling would share the line; the pages' groups are what is tested.
        device->StopPolling();
    }
    void TearDown() override {
        device.reset();
        sim.Stop();
    }
    // The texts of the prompts shown since the last call.
    std::vector<std::string> Messages() {
        std::vector<std::string> all = prompts->texts();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
    bool WaitCell(const CParamDw& cell, uint32_t value, int ms = 5000) {
        return ui::test::WaitFor([&] { return cell.IsValid() && cell.GetValue() == value; }, ms);
    }
    bool WaitStatus(const CParamDw& cell, int status, int ms = 5000) {
        return ui::test::WaitFor([&] { return cell.GetStatus() == status; }, ms);
    }
    // Writes of a cell in the simulator's request log (function 6 or a block of function 16).
    int Writes(const std::string& cell) {
        const auto address = sim.ItemAddress(cell);
        if (!address) return 0;
        int count = 0;
        for (const devsim::WireRequest& r : sim.Requests()) {
            const bool single = r.function() == 6 && r.address() == *address;
            const bool block = r.function() == 16 && r.address() <= *address && *address < r.address() + r.count();
            if (single || block) ++count;
        }
        return count;
    }
    void Shoot(QWidget& widget, const std::string& name) {
        QCoreApplication::processEvents();
        EXPECT_FALSE(ui::test::SaveShot(widget, name).isEmpty());
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    tesktest::RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::string port;
    platform::ManualClock clock;
    size_t seen = 0;
};

}  // namespace bustest

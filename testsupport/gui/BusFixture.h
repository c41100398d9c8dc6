#pragma once
// The device object on a simulated supply or drive over a real pseudo-terminal, with the shipped
// description or a test's variant of it (whose extra cells the simulator learns too), a manual
// clock for the pages' refresh steps and the scripted prompt handler.
#include <QApplication>
#include <QCoreApplication>

#include "testsupport/TeskFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace testsupport {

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

class BusDeviceBase : public ::testing::Test, public SimulatedDevice {
protected:
    void SetUp() override {
        App();
        prompts->allowUnanswered();
    }
    // Starts the simulator on the profile with the description text under the file name and connects.
    void Start(const char* file, const char* profile, const std::string& description) {
        const std::filesystem::path saved = AddDescription(file, description);
        ASSERT_NO_FATAL_FAILURE(Play(profile));
        // The variant's own cells: the simulator serves them too.
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(saved.string(), &error)) << error;
        ASSERT_NO_FATAL_FAILURE(StartDevice());
        ASSERT_EQ(Connect(), 0);
        // The device object's own polling would share the line; the pages' groups are what is tested.
        device->StopPolling();
    }
    void TearDown() override { StopDevice(); }
    // The texts of the prompts shown since the last call.
    std::vector<std::string> Messages() {
        std::vector<std::string> all = prompts->texts();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
    bool WaitCell(const CParamDw& cell, uint32_t value, int ms = 5000) {
        return WaitFor([&] { return cell.IsValid() && cell.GetValue() == value; }, ms);
    }
    bool WaitStatus(const CParamDw& cell, int status, int ms = 5000) {
        return WaitFor([&] { return cell.GetStatus() == status; }, ms);
    }
    // Writes of a cell in the simulator's request log (function 6 or a block of function 16).
    int Writes(const std::string& cell) {
        const auto address = sim.ItemAddress(cell);
        if (!address) return 0;
        int count = 0;
        for (const devsim::WireRequest& r : sim.Requests())
            if (IsWriteOf(r, *address)) ++count;
        return count;
    }
    void Shoot(QWidget& widget, const std::string& name) {
        QCoreApplication::processEvents();
        EXPECT_FALSE(SaveShot(widget, name).isEmpty());
    }

    platform::ManualClock clock;
    size_t seen = 0;
};

}  // namespace testsupport

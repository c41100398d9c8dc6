#pragma once
// The shipped stepper drive (kind 3), or a variant of its description, played by the simulator over
// a real pseudo-terminal with its profile's values, and the device object connected to it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TeskFixture.h"
#include "tools/devsim/DriveMachine.h"

inline const std::filesystem::path kStepperDescription = testsupport::DevicesFolder() / "StepperDrive_1501.xml";

namespace testsupport {

// The stepper drive of a description text (the shipped one or a test's variant of it) in the brand
// folder and in the simulator, with the values of its profile.
inline void LoadStepper(SimulatedDevice& drive, const std::string& text) {
    const std::filesystem::path file = drive.AddDescription("StepperDrive_1501.xml", text);
    std::string error;
    ASSERT_TRUE(drive.sim.LoadDictionary(file.string(), &error)) << error;
    std::ifstream profile(Profile("StepperDrive_1501.scenario"));
    std::string line, scenario;
    while (std::getline(profile, line))
        if (line.rfind("dictionary ", 0) != 0) scenario += line + "\n";
    ASSERT_TRUE(drive.sim.ApplyScenario(scenario, Profile("").string(), &error)) << error;
}

}  // namespace testsupport

class StepperTest : public TeskTest {
protected:
    void TearDown() override {
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
        TeskTest::TearDown();
    }

    // Changes the description before the drive and the device object read it.
    virtual std::string Description(std::string text) { return text; }

    void LoadSimulator() override {
        ASSERT_NO_FATAL_FAILURE(
            testsupport::LoadStepper(*this, Description(testsupport::ShippedText(kStepperDescription))));
    }

    // Connected with the drive machine in `state` (4 enabled) and the cached status word loaded.
    void ConnectStepper(int state = 4) {
        drive = sim.EnableDrive({});
        ASSERT_NE(drive, nullptr);
        drive->SetState(state);
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.IsValid(); }));
        device->m_hasSystemManager = false;
        drive->ClearWrites();
        prompts->clear();
        sim.ClearRequests();
    }

    // Every request of a cell from the drive, by function (3 reads, 6 and 16 writes).
    void Refuse(const char* cell, int function, int count = -1) {
        devsim::Fault fault;
        fault.kind = devsim::FaultKind::Exception;
        fault.function = function;
        fault.address = *sim.ItemAddress(cell);
        fault.count = count;
        sim.InjectFault(fault);
    }

    // The cells written on the wire since the last clear, in order (a domain's tunnel not included).
    std::vector<std::string> WrittenCells() const {
        std::vector<std::string> names;
        for (const devsim::WireRequest& request : sim.Requests()) {
            if (request.function() != 6 && request.function() != 16) continue;
            const std::string name = sim.WithLock([&] {
                const devsim::DictionaryItem* item = sim.ItemAtLocked(request.address());
                return item && item->size != 0 ? item->name : std::string();
            });
            if (!name.empty()) names.push_back(name);
        }
        return names;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& record : prompts->records())
            out.push_back(record.request.caption + ": " + record.request.text);
        return out;
    }

    devsim::DriveMachine* drive = nullptr;
};

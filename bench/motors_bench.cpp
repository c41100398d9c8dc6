// The motor data at scale and on the wire: the motor index and the selection table's columns for
// 10 000 generated motors, and the recalculation's write to the stepper drive on a serial line paced
// at 115200 baud, beside the same number of single-register round trips.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device/motors/MotorCatalogue.h"
#include "device/motors/MotorRecalculation.h"
#include "device/motors/MotorView.h"
#include "platform/StrPrintf.h"
#include "testsupport/PacedDevice.h"

namespace {

// Goes to the paced line of Rig alone; the two catalogue benchmarks never open a line.
constexpr uint32_t kBaud = 115200;
constexpr int kMotors = 10000;

// A catalogue of `count` stepper motors in one group, with the shipped catalogue's View.
std::string GeneratedCatalogue(int count) {
    // The Map gives family 3 the group "g", the same family that BM_MotorIndex asks for, so all
    // the motors are found through this one entry.
    std::string text = "<Motors version=\"1\"><Map><F family=\"3\" groups=\"g\"/></Map><Group id=\"g\">";
    // Every value comes from i, so runs are repeatable. Motor 12 has Manufacturer "M5" (12 % 7),
    // RatedCurrent "3.2" (1 + 12 % 5, then 12 % 10), HoldTorque "1.12", Poles 6 and MotorSensor 0.
    // The id holds i in hexadecimal, which keeps it unique.
    for (int i = 0; i < count; ++i)
        text += platform::strprintf(
            "<Motor id=\"%08x-0000-4000-8000-%012x\" Title=\"Motor %d\" Manufacturer=\"M%d\" "
            "RatedCurrent=\"%d.%d\" HoldTorque=\"1.%d\" Poles=\"%d\" MotorSensor=\"%d\"/>",
            i, i, i, i % 7, 1 + i % 5, i % 10, i % 100, 2 + i % 8, i % 3);
    text +=
        "</Group><View><Formats><Format name=\"sensor\"><E title=\"None\" value=\"0\"/><E title=\"Encoder\" "
        "value=\"1\"/></Format></Formats><Attributes><C name=\"Title\" title=\"Motor\"/><C name=\"Manufacturer\" "
        "title=\"Maker\"/><C name=\"RatedCurrent\" title=\"Current\" format=\".2f\"/><C name=\"HoldTorque\" "
        "title=\"Torque\" format=\".2f\"/><C name=\"Poles\" title=\"Poles\" format=\"d\"/><C name=\"MotorSensor\" "
        "title=\"Sensor\" format=\"sensor\"/></Attributes></View></Motors>";
    return text;
}

void BM_MotorIndex(benchmark::State& state) {
    platform::TemporaryRoot root;
    std::filesystem::create_directories(root.path() / "brand");
    // The user folder stays empty, so the size check below counts motors of the brand file only.
    std::filesystem::create_directories(root.path() / "user");
    // The unnamed stream is closed at the end of this statement, so the whole file is on disk
    // before the first load.
    std::ofstream(root.path() / "brand" / kMotorCatalogueFile) << GeneratedCatalogue(kMotors);
    for (auto _ : state) {
        // A new object each time, so no iteration finds an index left by the one before.
        CMotorCatalogue motors;
        motors.SetFolders((root.path() / "brand").string(), (root.path() / "user").string());
        motors.LoadMotorDatabase(3, "stepper");
        if (motors.index.size() != kMotors) state.SkipWithError("not every motor indexed");
    }
    state.counters["motors"] = kMotors;
}
BENCHMARK(BM_MotorIndex)->Unit(benchmark::kMillisecond);

void BM_MotorViewTable(benchmark::State& state) {
    CXmlDocument catalogue;
    // Generated and parsed once, outside the timed loop: only the building of the table is
    // measured.
    catalogue.LoadXml(GeneratedCatalogue(kMotors));
    // Plain pointers into the catalogue's tree, which owns the nodes and must outlive this vector
    // and the tables built from it.
    std::vector<const CXmlNode*> motors;
    for (const auto& motor : catalogue.GetRoot().FindChild("Group")->Children()) motors.push_back(motor.get());
    CXmlNode* view = catalogue.GetRoot().FindChild("View");
    for (auto _ : state) {
        CMotorView table;
        // The text measure is 6 for each byte, so "Motor 12" gives 48; no font or window is needed
        // here.
        table.Build(view, motors, [](const std::string& text) { return static_cast<int>(text.size()) * 6; });
        benchmark::DoNotOptimize(table.Rows().size());
    }
    state.counters["motors"] = kMotors;
}
BENCHMARK(BM_MotorViewTable)->Unit(benchmark::kMillisecond);

// The stepper drive on a paced line.
struct Rig : testsupport::PacedDevice {
    Rig() : PacedDevice(kBaud) {
        Brand({"StepperDrive_1501.xml"});
        Play("StepperDrive_1501.scenario");
        Start();
    }
};

void BM_RecalculationWrite(benchmark::State& state) {
    Rig rig;
    if (rig.Connect() != 0) {
        state.SkipWithError("connection failed");
        return;
    }
    // The background reads paused, as the motor page does around the dialog.
    rig.device->PauseBackgroundPolling();
    CXmlDocument motor;
    motor.LoadXml(
        "<Motor id=\"6f9619ff-8b86-d011-b42d-00c04fc964ff\" RatedCurrent=\"2.8\" HoldTorque=\"1.26\" "
        "DetentTorque=\"0.06\" Inertia=\"280\" Inductance=\"4.2\" Resistance=\"1.1\"/>");
    // Calculated once before the loop, so that each iteration repeats the write alone.
    CMotorRecalculation recalculation(*rig.device);
    recalculation.CreateParams();
    recalculation.StoreMotor(&motor.GetRoot());
    recalculation.SetSensorValue("1");
    recalculation.SetResolutionValue("4000");
    recalculation.Recalculate({});
    double writeSeconds = 0, roundTripSeconds = 0, requests = 0;
    for (auto _ : state) {
        // From zero again, so that Requests() below counts this write and nothing earlier.
        rig.line->ResetCounters();
        auto start = std::chrono::steady_clock::now();
        if (!recalculation.WriteMotorParameters({}, "6f9619ff-8b86-d011-b42d-00c04fc964ff")) {
            state.SkipWithError("write failed");
            break;
        }
        const std::chrono::duration<double> write = std::chrono::steady_clock::now() - start;
        // Taken before the reads below, which add their own requests to the same counter.
        const size_t count = rig.line->Requests();
        // As many single-register round trips, for comparison.
        start = std::chrono::steady_clock::now();
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i) rig.device->ReadValue("KP_IQ", &value);
        const std::chrono::duration<double> trips = std::chrono::steady_clock::now() - start;
        writeSeconds += write.count();
        roundTripSeconds += trips.count();
        requests += static_cast<double>(count);
        // Only the write counts as the iteration's time; the comparison reads go into their own
        // counter.
        state.SetIterationTime(write.count());
    }
    // A failed write leaves the loop by break, not return, so the polling is resumed in that case
    // too.
    rig.device->ResumeBackgroundPolling();
    const double n = static_cast<double>(state.iterations());
    // Mean per iteration in milliseconds: 0.6 s over 3 iterations gives 200.
    state.counters["write_ms"] = 1000 * writeSeconds / n;
    state.counters["requests"] = requests / n;
    state.counters["same_round_trips_ms"] = 1000 * roundTripSeconds / n;
}
BENCHMARK(BM_RecalculationWrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

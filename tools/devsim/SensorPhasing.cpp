/*
 * Plays a sensor phasing on the simulated drive through the start and end hooks of two
 * system-manager commands. Attach looks up the cells and registers the hooks; the manager then
 * calls StartLocked when a command starts and EndLocked when its run ends. Attach has to come
 * first, since the hooks reach the simulator through sim_.
 */
#include "tools/devsim/SensorPhasing.h"

#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace devsim {
namespace {

enum : int { kSwitchOnDisabled = 1, kOperationEnabled = 4 };
constexpr uint32_t kFullTurn = 3600;

}  // namespace

// An item without a Modbus address, or with a size outside 1 to 4, yields nullopt. Set then does
// nothing and Get returns 0, so a description may leave out any of these cells.
std::optional<SensorPhasing::Cell> SensorPhasing::Find(const char* name) const {
    auto item = sim_->FindItem(name);
    if (!item || !item->hasModbusAddress || item->size < 1 || item->size > 4) return std::nullopt;
    return Cell{item->modbusAddress, item->size};
}

void SensorPhasing::Set(const std::optional<Cell>& cell, uint32_t value) {
    if (cell) sim_->SetCellLocked(cell->address, cell->size, value);
}

uint32_t SensorPhasing::Get(const std::optional<Cell>& cell) const {
    return cell ? sim_->CellLocked(cell->address, cell->size) : 0;
}

bool SensorPhasing::Attach(DeviceSimulator& sim, SystemManagerMachine& manager) {
    sim_ = &sim;
    status_ = Find("SensorPhasingStatus");
    angle_ = Find("SensorElectricAngle");
    microStepAngle_ = Find("MicroStepElectricAngle");
    angleError_ = Find("SensorPhasingAngleError");
    const DescriptionFacts facts = sim.Facts();
    bool any = false;
    for (const bool test : {false, true}) {
        auto command = facts.commands.find(test ? "SYS_CV_SENSOR_PHASING_TEST" : "SYS_CV_SENSOR_PHASING");
        if (command == facts.commands.end()) continue;
        any = true;
        const uint32_t value = command->second.value;
        // A script that is already set for the command is kept, with its own duration and errors.
        if (!manager.HasScript(value)) {
            SystemCommandScript script;
            script.durationMs = kRunMs;
            script.finalStatus = static_cast<uint16_t>(command->second.waitStatus);
            manager.SetScript(value, script);
        }
        manager.SetRunHooks(
            value, [this] { StartLocked(); }, [this, test](bool completed) { EndLocked(completed, test); });
    }
    return any;
}

void SensorPhasing::StartLocked() {
    if (DriveMachine* drive = sim_->Drive()) drive->SetState(kOperationEnabled);
    Set(status_, kRunning);
    Set(angle_, (Get(angle_) + kAngleStep) % kFullTurn);
    Set(microStepAngle_, (Get(microStepAngle_) + kAngleStep) % kFullTurn);
}

// The angle turns whether or not the run completed: from 0, the start gives 1200 and the end 2400,
// and the next start wraps 3600 to 0.
void SensorPhasing::EndLocked(bool completed, bool test) {
    Set(angle_, (Get(angle_) + kAngleStep) % kFullTurn);
    Set(microStepAngle_, (Get(microStepAngle_) + kAngleStep) % kFullTurn);
    Set(status_, completed ? kDone : kFailed);
    if (test && completed) Set(angleError_, static_cast<uint32_t>(kTestAngleError));
    if (DriveMachine* drive = sim_->Drive()) drive->SetState(kSwitchOnDisabled);
}

}  // namespace devsim

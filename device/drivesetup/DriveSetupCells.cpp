/*
 * Resolves a dictionary name to the cell that holds its value, in either the read or the edit set.
 * Read and Edit differ only in the parameter data and the fallback map they hand to Cell. Cell
 * asks Bound for a member of the shared parameter data first, and otherwise finds or creates a
 * cell in the map. ShowValue joins the two sets by copying from one to the other.
 */
#include "device/drivesetup/DriveSetupCells.h"

#include "model/Parametri.h"

namespace device {

CSetupCells::CSetupCells(CParametri* parameters) : m_parameters(parameters) {}

// Null means that the name is not bound or that there is no data; Cell then falls back to its own
// map. A name added to the table moves from that map to the shared member.
CParamDw* CSetupCells::Bound(CParamData* data, const std::string& name) {
    if (!data) return nullptr;
    CParamData& d = *data;
    struct Entry {
        const char* name;
        CParamDw* cell;
    };
    CParamSettings& s = d.Settings;
    CParamMovement& m = d.Movement;
    CParamDebugItems& c = d.DebugItems;
    // The table holds addresses inside the data passed in, so it is built on each call and cannot
    // be made static: the read and edit sets need different addresses.
    const Entry entries[] = {
        {"AIFreqFilter", &s.AIFreqFilter},
        {"AITipofiltro", &s.AITipofiltro},
        {"AIVSettings", &s.AIVSettings},
        {"AIRSettings", &s.AIRSettings},
        {"AIV0Zona", &s.AIV0Zona},
        {"AIVMaxLevel", &s.AIVMaxLevel},
        {"AITMaxValue", &s.AITMaxValue},
        {"AIWMaxValue", &s.AIWMaxValue},
        {"DebounceInputMask", &s.DebounceInputMask},
        {"DebounceInputValue", &s.DebounceInputValue},
        {"PolarityInputValue", &s.PolarityInputValue},
        {"QuickStopConfiguration", &m.QuickStopConfiguration},
        {"QuickStopDeceleration", &m.QuickStopDeceleration},
        {"ProfileMotionType", &m.ProfileMotionType},
        {"ProfileAcceleration", &m.ProfileAcceleration},
        {"ProfileDeceleration", &m.ProfileDeceleration},
        {"StartProfileVelocity", &m.StartProfileVelocity},
        {"EndProfileVelocity", &m.EndProfileVelocity},
        {"ProfileVelocity", &m.ProfileVelocity},
        {"DQ_EndProfile", &m.DQ_EndProfile},
        {"CurrentLoopType", &d.ManufacturerData.CurrentLoopType},
        {"DisableDriveOkFaultMask", &d.StepperMotor.DisableDriveOkFaultMask},
        {"IngHwDisableOptCode", &d.StepperMotor.IngHwDisableOptCode},
        {"MasterEncInPolarity", &d.StepperMotor.MasterEncInPolarity},
        {"CptATriggerIn", &c.CptATriggerIn},
        {"CptATriggerEdge", &c.CptATriggerEdge},
        {"CptAInhibitTime", &c.CptAInhibitTime},
        {"CptAThreshold", &c.CptAThreshold},
        {"CptAHysteresis", &c.CptAHysteresis},
        {"CptAState", &c.CptAState},
        {"CptAVar0", &c.CptAVar0},
        {"CptAVar1", &c.CptAVar1},
        {"CptAVar2", &c.CptAVar2},
        {"CptAValue0", &c.CptAValue0},
        {"CptAValue1", &c.CptAValue1},
        {"CptAValue2", &c.CptAValue2},
        {"CptBTriggerIn", &c.CptBTriggerIn},
        {"CptBTriggerEdge", &c.CptBTriggerEdge},
        {"CptBInhibitTime", &c.CptBInhibitTime},
        {"CptBThreshold", &c.CptBThreshold},
        {"CptBHysteresis", &c.CptBHysteresis},
        {"CptBState", &c.CptBState},
        {"CptBVar0", &c.CptBVar0},
        {"CptBVar1", &c.CptBVar1},
        {"CptBVar2", &c.CptBVar2},
        {"CptBValue0", &c.CptBValue0},
        {"CptBValue1", &c.CptBValue1},
        {"CptBValue2", &c.CptBValue2},
    };
    // The comparison is exact and case-sensitive, so a misspelt name is not reported but ends up
    // as a separate cell in the map.
    for (const Entry& entry : entries)
        if (name == entry.name) return entry.cell;
    return nullptr;
}

// The choice is made anew on each call. A name first used while the data was null lives in the
// map, and goes to the member once the data exists.
CParamDw& CSetupCells::Cell(CParamData* data, std::map<std::string, std::unique_ptr<CParamDw>>& own,
                            const std::string& name) {
    if (CParamDw* bound = Bound(data, name)) return *bound;
    // Indexing the map inserts a null pointer for a new name, which the next line fills. The
    // reference returned stays valid while this object lives, since entries are not removed here.
    std::unique_ptr<CParamDw>& cell = own[name];
    if (!cell) cell = std::make_unique<CParamDw>();
    return *cell;
}

CParamDw& CSetupCells::Read(const std::string& name) {
    return Cell(m_parameters ? m_parameters->readData.get() : nullptr, m_read, name);
}

CParamDw& CSetupCells::Edit(const std::string& name) {
    return Cell(m_parameters ? m_parameters->editData.get() : nullptr, m_edit, name);
}

// The status of the read cell is not carried over: the edit cell gets 0 whatever the read one
// holds.
void CSetupCells::ShowValue(const std::string& name) {
    CParamDw& read = Read(name);
    CParamDw& edit = Edit(name);
    edit.SetValue(read.GetValue());
    edit.SetStatus(0);
}

}  // namespace device

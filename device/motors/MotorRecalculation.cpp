/*
 * Derives a stepper drive's currents, loop gains and filter settings from motor data and drive
 * readings, then writes them to the drive. CreateParams must run first, because it builds the
 * records that the other methods look up by name and skip when absent. StoreMotor, SetSensorValue
 * and SetResolutionValue fill in the chosen motor's data, Recalculate overwrites the derived
 * records, TakeGridTexts applies the user's edits, and WriteMotorParameters sends the outcome. A
 * record's known flag separates a real value from an initial one. Changed, Choose and Tick share
 * two flags that postpone the recalculation to a timer tick.
 */
#include "device/motors/MotorRecalculation.h"

#include <cmath>
#include <cstdlib>

#include "comm/ValueText.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace {

const char* const kLogTab = "Status";
// 2^63, the first double above the int64_t range.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Both readings of a 32-bit cell are accepted: signed down to -2147483648 and unsigned up to
// 4294967295.
constexpr double kMinRaw = -2147483648.0, kMaxRaw = 4294967295.0;

// The grid's rounding: half away from zero.
double Rounded(double value) { return value > 0 ? value + 0.5 : value - 0.5; }

// Widens the raw value to double, so that a product such as hold current times inertia cannot wrap
// at 32 bits.
double U(const CGridParams* record) { return static_cast<double>(record->value); }

}  // namespace

uint32_t CMotorRecalculation::Truncate(double value) {
    // Converting such a double to int64_t would be undefined behaviour. Recalculate relies on the
    // 0 as well: a zero divisor there yields infinity or NaN, and the result becomes 0.
    if (!std::isfinite(value) || std::fabs(value) >= kTwoTo63) return 0;
    // Going through int64_t keeps negative numbers as two's complement: -1.5 becomes -1 and then
    // 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// Recalculate divides by the first number for the low speed gains and multiplies by the second for
// HighSpeed. A resolution that is not listed, 0 included, takes the default pair.
std::pair<double, double> CMotorRecalculation::ResolutionPair(uint32_t encoderIncrements) {
    switch (encoderIncrements) {
    case 2000: return {26.58, 150};
    case 4000: return {14.29, 83};
    case 4096: return {14, 82};
    case 8000: return {8.14, 51};
    case 8192: return {8, 50};
    case 10000: return {6.92, 45};
    case 16384: return {5, 35};
    case 20000: return {4.46, 32};
    default: return {3.23, 20};
    }
}

CMotorRecalculation::CMotorRecalculation(CTesk& device) : m_device(device) {}

CGridParams* CMotorRecalculation::Find(const std::string& name) const {
    const auto found = m_byName.find(name);
    return found == m_byName.end() ? nullptr : found->second;
}

CGridParams* CMotorRecalculation::Add(const char* name, const char* title, const char* unit, double factor,
                                      int decimals) {
    // The vector owns the records through unique_ptr, so the raw pointers in m_byName stay valid
    // while it grows. They end when CreateParams clears it. The last argument, 1, is the write
    // flag that puts the record into the final loop of WriteMotorParameters.
    m_records.push_back(std::make_unique<CGridParams>(name, title, unit, factor, decimals, 4, 1));
    CGridParams* record = m_records.back().get();
    m_byName[record->name] = record;
    return record;
}

void CMotorRecalculation::AddGroup(const char* title) {
    // Groups are not entered in m_byName, so Find cannot return a heading.
    m_records.push_back(std::make_unique<CGridParams>(CGridParams::kGroupName, title, "", 1.0, 0, 4, 0));
}

// Hidden records take part in the computation without a title. A write flag of 0 keeps a record
// out of the final write loop; such values are sent by name or serve as input alone.
void CMotorRecalculation::AddHidden(const char* name, double factor, int decimals, uint8_t writeFlag) {
    m_records.push_back(std::make_unique<CGridParams>(name, "", "", factor, decimals, 0, writeFlag));
    m_byName[name] = m_records.back().get();
}

// Asks whether the connected drive has the cell; the null pointers leave out the details.
bool CMotorRecalculation::Has(const char* cell) {
    return m_device.GetCellInfo(cell, nullptr, nullptr, nullptr) != CTesk::kCellMissing;
}

void CMotorRecalculation::Log(const std::string& line) {
    // Without an owner there is nowhere to print, and the line is dropped.
    if (ITeskOwner* owner = m_device.Owner()) owner->OutputLine(kLogTab, line);
}

void CMotorRecalculation::CreateParams() {
    // Destroys the old records, so pointers obtained earlier from Find or ReadParam must not be
    // used after this call.
    m_records.clear();
    m_byName.clear();
    AddGroup("Currents");
    Add("RatedCurrent", "Run current:", "A", 0.01, 2);
    Add("LimitCurrent", "Limited current(Motor at standstill):", "A", 0.01, 2);
    Add("PeakCurrent", "Peak current:", "A", 0.01, 2);
    Add("I2tTimeLimit", "I2T time:", "ms");
    Add("LimitCurrDelay", "Time to limited current:", "ms");
    AddGroup("Operating mode:");
    Add("CurrentLoopType", "Current loop type (0=Servo mode; 1=Micro step):", "--");
    AddGroup("Tuning:");
    Add("Estimated_Inertia", "Total estimated inertia:", "g cm\xC2\xB2", 10, 0);
    AddGroup("Current loop");
    CGridParams* kp = Add("KP_IQ", "KCp:", "--");
    // The grid shows one gain, but the write sends its value to the linked cells too, so an edit
    // of KP_IQ also reaches KP_ID.
    kp->linkedNames.push_back("KP_ID");
    CGridParams* ki = Add("KI_IQ", "KCi:", "--");
    ki->linkedNames.push_back("KI_ID");
    if (m_device.m_family236) {
        kp->linkedNames.push_back("KP_I_open");
        ki->linkedNames.push_back("KI_I_open");
    }
    AddGroup("Velocity loop:");
    Add("KFF_Acceleration", "Acceleration feed forward:", "--");
    Add("KP_High_Speed", "KVp:", "--");
    Add("KI_High_Speed", "KVi:", "--");
    Add("KP_Low_Speed", "KP low speed", "--");
    Add("KI_Low_Speed", "KI low speed", "--");
    Add("SpeedFreqFilter", "Loop Settings Filter Frequency:", "Hz");
    Add("SpeedTypeFilter", "Loop Settings Filter Type:", "--");
    struct Optional {
        const char* name;
        const char* title;
        const char* unit;
    };
    // These cells do not exist on every drive. Where one is missing no record is made, and the
    // later Set calls for it do nothing.
    for (const Optional& o : {
             Optional{"SpeedFreqFilter2", "Loop Settings Filter Frequency n.2:", "Hz"},
             Optional{"SpeedTypeFilter2", "Loop Settings Filter Type n.2:", "--"},
             Optional{"SpeedFreqFilter3", "Loop Settings Filter Frequency n.3:", "Hz"},
             Optional{"SpeedTypeFilter3", "Loop Settings Filter Type n.3:", "--"},
             Optional{"EnableAccelerationLimit", "Enable pseudo acceleration limit (1=enabled; 0=disabled):", "--"},
             Optional{"Enable_Switch_KV", "Enable velocity stand still (1=enabled; 0=disabled):", "--"},
         })
        if (Has(o.name)) Add(o.name, o.title, o.unit);
    AddGroup("Position loop:");
    Add("KP_High_Position", "KPp:", "--");
    Add("KFF_Velocity", "Velocity feed forward:", "--");
    Add("KP_Low_Position", "Position stand still:", "--");
    Add("Enable_Switch_KPP", "Enable Position stand still (1=enabled; 0=disabled):", "--");
    if (Has("PositionErrorDeadBand")) {
        const std::string unit = m_device.Units().GetUnitName("PositionUnits");
        // The unit text comes from the device's unit settings, so it is assigned to the new record
        // afterwards.
        Add("PositionErrorDeadBand", "Position error dead band:", "")->unit = unit;
    }
    // Must stay between the last grid record and the first hidden one, since GridCount separates
    // the two by position.
    m_gridCount = m_records.size();

    AddHidden("HoldTorque", 0.01, 0, 0);
    AddHidden("DetentTorque", 0.01, 0, 0);
    AddHidden("Inductance", 0.01, 0, 0);
    AddHidden("Resistance", 0.001, 0, 0);
    AddHidden("DriveRatedCurrent", 0.01, 2, 0);
    AddHidden("HoldCurrent", 0.01, 2, 0);
    AddHidden("DrivePeakCurrent", 0.01, 2, 0);
    AddHidden("Motorsensor", 1, 0, 0);
    AddHidden("EncoderIncrements", 1, 0, 0);
    AddHidden("Inertia", 10, 0, 0);
    // Used_Inertia and DegaussVoltageMargin are hidden but carry write flag 1, so the final write
    // loop sends them along with the grid values.
    AddHidden("Used_Inertia", 10, 0, 1);
    AddHidden("HighSpeed", 1, 0, 0);
    AddHidden("MaxRequestedId", 1, 0, 0);
    AddHidden("DegaussVoltageMargin", 1, 0, 1);

    // Reads hidden records too. Motor data stored before this point would be lost with the old
    // records, so StoreMotor has to come after CreateParams.
    for (const auto& record : m_records) {
        if (record->IsGroup()) continue;
        uint32_t value = 0;
        if (m_device.ReadValue(record->name.c_str(), &value) == 0) {
            record->value = value;
            record->known = true;
        }
    }
}

void CMotorRecalculation::SetParamFromText(const std::string& name, const std::string& text) {
    CGridParams* record = Find(name);
    if (!record) return;
    const double number = std::strtod(text.c_str(), nullptr);
    // Turns a displayed value into the raw one: "4.2" with factor 0.01 gives 420, then 420.5 after
    // rounding, and 420 is stored. Rounded only shifts by a half, so it needs the truncation that
    // follows.
    record->value = Truncate(Rounded(number / record->factor));
    record->known = true;
}

void CMotorRecalculation::StoreMotor(const CXmlNode* motor) {
    if (!motor) return;
    // The motor's RatedCurrent goes into HoldCurrent, not into the record named RatedCurrent.
    // Recalculate derives that one as the smaller of this value and the drive's own rating.
    SetParamFromText("HoldCurrent", motor->GetAttribute("RatedCurrent"));
    for (const char* name : {"HoldTorque", "DetentTorque", "Inertia", "Inductance", "Resistance"})
        SetParamFromText(name, motor->GetAttribute(name));
}

void CMotorRecalculation::SetSensorValue(const std::string& valueText) {
    if (CGridParams* record = Find("Motorsensor")) {
        // Text without a leading number gives 0, which Recalculate turns into loop type 1.
        record->value = static_cast<uint32_t>(std::atol(valueText.c_str()));
        record->known = true;
    }
}

void CMotorRecalculation::SetResolutionValue(const std::string& valueText) {
    if (CGridParams* record = Find("EncoderIncrements")) {
        // Unreadable text gives 0; Recalculate then uses the default resolution pair and an
        // encoder gain of 0.
        record->value = static_cast<uint32_t>(std::atol(valueText.c_str()));
        record->known = true;
    }
}

// Null means that no such record exists, not that the read failed. Callers that depend on a real
// drive value must also check known.
CGridParams* CMotorRecalculation::ReadParam(const std::string& name) {
    CGridParams* record = Find(name);
    if (!record) return nullptr;
    uint32_t value = 0;
    // The device object keeps the failure as its last error; the record keeps its value.
    if (m_device.ReadValue(name.c_str(), &value) == 0) {
        record->value = value;
        record->known = true;
    }
    return record;
}

// Marking the record as known also releases it for writing.
void CMotorRecalculation::Set(const char* name, uint32_t value) {
    if (CGridParams* record = Find(name)) {
        record->value = value;
        record->known = true;
    }
}

void CMotorRecalculation::Recalculate(platform::WindowHandle parent) {
    // 1 to 3: currents. A step whose drive maximum was never read is skipped.
    CGridParams* rated = Find("RatedCurrent");
    // Find and ReadParam return the live records, so steps below that use rated, kpHigh or kpLow
    // see the values just set, not those read from the drive. The order of the steps therefore
    // matters.
    CGridParams* driveRated = ReadParam("DriveRatedCurrent");
    CGridParams* hold = Find("HoldCurrent");
    if (rated && driveRated && hold && driveRated->known) Set("RatedCurrent", std::min(driveRated->value, hold->value));
    // Half of the new run current: 420 (4.20 A) gives 210.
    if (ReadParam("LimitCurrent") && rated) Set("LimitCurrent", Truncate(U(rated) * 0.5));
    CGridParams* drivePeak = nullptr;
    // Takes the smaller of the drive's peak and one and a half times the hold current: 420 gives
    // 630 unless the drive allows less. The assignment inside the condition leaves drivePeak null
    // when there is no PeakCurrent record.
    if (ReadParam("PeakCurrent") && (drivePeak = ReadParam("DrivePeakCurrent")) && hold && drivePeak->known)
        Set("PeakCurrent", std::min(drivePeak->value, Truncate(U(hold) * 1.5)));
    // 4, 5: times and the loop type.
    Set("I2tTimeLimit", 3000);
    Set("LimitCurrDelay", 100);
    ReadParam("CurrentLoopType");
    // Sensor value 0 selects micro step (1), and other values select servo mode (0).
    if (const CGridParams* sensor = Find("Motorsensor")) Set("CurrentLoopType", sensor->value == 0 ? 1 : 0);
    // 6 to 8: inertia and the current loop.
    const CGridParams* inertia = Find("Inertia");
    if (inertia) {
        Set("Used_Inertia", inertia->value);
        Set("Estimated_Inertia", inertia->value);
    }
    const CGridParams* inductance = Find("Inductance");
    // The read shows that the record exists; its value is then replaced. A raw inductance of 240
    // gives 4000, and from 300 upwards the cap of 5000 applies.
    if (ReadParam("KP_IQ") && inductance)
        Set("KP_IQ", std::min(Truncate(U(inductance) * 500.0 / 30.0), static_cast<uint32_t>(5000)));
    const CGridParams* resistance = Find("Resistance");
    // A raw resistance of 1830 gives (1830 + 170) * 0.5 = 1000.
    if (ReadParam("KI_IQ") && resistance) Set("KI_IQ", Truncate((U(resistance) + 170.0) * 0.5));
    // 9 to 11: the motor's inertia gain, the encoder gain and the resolution's pair.
    const CGridParams* holdTorque = Find("HoldTorque");
    const CGridParams* encoder = Find("EncoderIncrements");
    // Example used below: hold 420, inertia 300 and holding torque 200 give jk = 630 *
    // 0.001414214, about 0.891. A missing record gives 0, and a zero torque gives infinity or NaN,
    // which Truncate later turns into 0 where it reaches a result.
    const double jk = hold && inertia && holdTorque ? U(hold) * U(inertia) / U(holdTorque) * kInertiaGain : 0.0;
    // With hold 420 and 10000 increments this is about 472.67.
    const double ie = hold && encoder ? U(hold) * kEncoderGain * U(encoder) : 0.0;
    const auto [a, b] = ResolutionPair(encoder ? encoder->value : 0);
    // 12, 13: the drive's position resolution, read directly.
    uint32_t positionResolution = 0;
    int read = 0;
    {
        // The lock covers the read alone and is released before the error message is shown.
        std::lock_guard lock(m_device.Lock());
        read = m_device.ReadValue("PositionResolution", &positionResolution);
    }
    if (read != 0)
        m_device.ShowErrorMessage(parent, "PositionResolution read error", 1);
    else
        Set("HighSpeed", Truncate(static_cast<double>(positionResolution) / kTwoPi * b));
    // 14 to 24: the velocity and position loops.
    Set("KFF_Acceleration", 1000);
    Set("EnableAccelerationLimit", 0);
    Set("SpeedFreqFilter3", 2000);
    Set("SpeedTypeFilter3", kAllBits);
    Set("Enable_Switch_KV", 1);
    const CGridParams* kpHigh = ReadParam("KP_High_Speed");
    // The smaller of the inertia and the encoder limit wins: jk * 628 gives 559 and ie gives 472,
    // so 472 is stored. The gains below build on this value and must follow it.
    if (kpHigh) Set("KP_High_Speed", std::min(Truncate(jk * 628.0), Truncate(ie)));
    // Grows with the square of the proportional gain: 0.0025 / 0.891 * 472 * 472 gives 625.
    if (ReadParam("KI_High_Speed") && kpHigh) Set("KI_High_Speed", Truncate(0.0025 / jk * U(kpHigh) * U(kpHigh)));
    const CGridParams* kpLow = ReadParam("KP_Low_Speed");
    // Never above the high speed gain. With a = 6.92 for 10000 increments, 2.5 / 6.92 * 472 gives
    // 170.
    if (kpLow && kpHigh) Set("KP_Low_Speed", std::min(Truncate(2.5 / a * U(kpHigh)), kpHigh->value));
    // Uses the low speed gain set one step earlier: 170 * (25 / 6.92) gives 614.
    if (ReadParam("KI_Low_Speed") && kpLow) Set("KI_Low_Speed", Truncate(U(kpLow) * (25.0 / a)));
    // 2 * 472 * (0.159 / 0.891) gives 168 Hz.
    if (ReadParam("SpeedFreqFilter") && kpHigh) Set("SpeedFreqFilter", Truncate(2 * U(kpHigh) * (0.159 / jk)));
    Set("SpeedTypeFilter", 1);
    Set("SpeedFreqFilter2", 350);
    Set("SpeedTypeFilter2", 3);
    // At 10000 increments the encoder term is 1, so 472 * 0.159 / 0.891 gives 84. Zero increments
    // lead to infinity or NaN and so to 0.
    if (ReadParam("KP_High_Position") && kpHigh && encoder)
        Set("KP_High_Position", Truncate(U(kpHigh) * (1.0 / (U(encoder) * 0.0001) * 0.159 / jk)));
    Set("KFF_Velocity", 1000);
    if (ReadParam("KP_Low_Position") && kpLow && encoder)
        Set("KP_Low_Position", Truncate(U(kpLow) * (1.0 / (U(encoder) * 0.0001) * 0.159 / jk)));
    Set("Enable_Switch_KPP", 1);
    Set("PositionErrorDeadBand", 0);
    // 25, 26: field weakening.
    if (driveRated && driveRated->known && holdTorque && hold && inductance)
        Set("MaxRequestedId", std::min(driveRated->value, Truncate((U(holdTorque) * 0.85 * 10000000.0) /
                                                                   (std::sqrt(2.0) * U(hold) * U(inductance) * 50.0))));
    // A raw inductance of 300 gives 6200.
    if (inductance) Set("DegaussVoltageMargin", inductance->value * 4 + 5000);
}

bool CMotorRecalculation::TakeGridTexts(const std::vector<std::pair<std::string, std::string>>& texts,
                                        std::string* error) {
    // Values are collected here first and stored after the whole list has passed, so one bad text
    // leaves the records untouched.
    std::vector<std::pair<CGridParams*, uint32_t>> values;
    for (const auto& [name, text] : texts) {
        CGridParams* record = Find(name);
        // A name without a record is skipped before its text is parsed, so that text cannot cause
        // an error.
        if (!record) continue;
        double number = 0;
        if (!ParseNumberText(text, &number)) {
            if (error) *error = platform::strprintf("Invalid number '%s'", text.c_str());
            return false;
        }
        const double raw = Rounded(number / record->factor);
        // The truncated number is compared because rounding has already added a half: 4294967295
        // arrives as 4294967295.5 and must still pass.
        if (!std::isfinite(raw) || std::trunc(raw) < kMinRaw || std::trunc(raw) > kMaxRaw) {
            if (error) *error = platform::strprintf("Value out of range for '%s'", text.c_str());
            return false;
        }
        values.emplace_back(record, Truncate(raw));
    }
    for (const auto& [record, value] : values) {
        record->value = value;
        record->known = true;
    }
    return true;
}

bool CMotorRecalculation::WriteValue(platform::WindowHandle parent, const std::string& name, uint32_t value) {
    // A cell the drive does not have counts as written, which lets one fixed list serve drives
    // with different cells. Without an Api object the check is left out and the write is
    // attempted.
    if (m_device.Api() && m_device.GetCellInfo(name.c_str(), nullptr, nullptr, nullptr) == CTesk::kCellMissing)
        return true;
    int result = 0;
    {
        std::lock_guard lock(m_device.Lock());
        result = m_device.WriteValue(name.c_str(), value);
    }
    if (result == 0) return true;
    // The value is printed as signed, so kAllBits appears as -1.
    m_device.ShowErrorMessage(
        parent, platform::strprintf("Write error for '%s'; value = '%d')", name.c_str(), static_cast<int32_t>(value)),
        2);
    return false;
}

bool CMotorRecalculation::WriteParam(platform::WindowHandle parent, const std::string& name, int check) {
    const CGridParams* record = Find(name);
    if (!record) return true;
    // An unknown record still holds its initial value, and sending that would overwrite a drive
    // setting with a number nobody read or computed. Skipping it counts as success.
    if (!record->known) {
        Log(platform::strprintf("Motor recalculation: '%s' was neither read nor computed; not written", name.c_str()));
        return true;
    }
    int result = 0;
    {
        std::lock_guard lock(m_device.Lock());
        result = m_device.WriteValue(name.c_str(), record->value);
    }
    if (result == 0) return true;
    m_device.ReportWriteError(
        parent, check,
        platform::strprintf("Write error for '%s'; value = '%d')", name.c_str(), static_cast<int32_t>(record->value)),
        2);
    return false;
}

bool CMotorRecalculation::WriteMotorParameters(platform::WindowHandle parent, const std::string& motorId) {
    // The identifier is converted before anything is sent, so a motor that is not a GUID never leaves
    // new motor data under the drive's old identifier.
    uint8_t guid[16];
    if (!ParseUuidText(motorId, guid)) {
        platform::messageBox("Motor GUID conversion failed!", "UuidFromString",
                             platform::MB_OK | platform::MB_ICONERROR, parent);
        return false;
    }
    m_device.SetWatchCommand(CTesk::kMachinePause);
    // When online, any nonzero answer ends the write before motor data is sent.
    if (!m_device.IsOffline() && m_device.ConfirmDisable(parent, true, false) != 0) return false;
    // These records have write flag 0, so the loop at the end does not send them a second time.
    for (const char* name : {"Motorsensor", "EncoderIncrements", "DetentTorque", "Resistance", "Inertia", "Inductance",
                             "HoldTorque", "HoldCurrent"})
        if (!WriteParam(parent, name, 1)) return false;
    // The identifier follows the motor data, so a failed write above leaves the drive's old
    // identifier in place.
    if (m_device.WriteDomain("MotorGuid", guid, sizeof guid) != 0) {
        m_device.ReportWriteError(parent, 1, "MotorGuid write error!", 2);
        return false;
    }
    struct Fixed {
        const char* name;
        uint32_t value;
    };
    // Constants that do not depend on the motor. They go through WriteValue, which passes over
    // cells the drive lacks.
    for (const Fixed& f :
         {Fixed{"TO_SpeedResponse", 150}, Fixed{"TO_Stiffness", 150}, Fixed{"TO_Filtro1", 2}, Fixed{"TO_Filtro2", 2},
          Fixed{"FilterFactorSpeedD", 1000}, Fixed{"SpeedGainKD", 0}, Fixed{"WeightSpeedD", 1000},
          Fixed{"WeightSpeedP", 1000}, Fixed{"SpeedGainKC", 0}, Fixed{"Damping_Factor", 0},
          Fixed{"SensorFreqFilter", 2000}, Fixed{"SensorTypeFilter", kAllBits}, Fixed{"SensorQFactorFilter", 1},
          Fixed{"SpeedQFactorFilter3", 1}, Fixed{"SpeedQFactorFilter", 1}, Fixed{"SpeedQFactorFilter2", 2},
          Fixed{"AIQFactorFilter", 1}})
        if (!WriteValue(parent, f.name, f.value)) return false;
    // HighSpeed and MaxRequestedId have write flag 0 and are sent here by name.
    if (!WriteParam(parent, "HighSpeed", 0)) return false;
    if (!WriteValue(parent, "RequestedId", 0)) return false;
    if (!WriteParam(parent, "MaxRequestedId", 0)) return false;
    for (const Fixed& f : {Fixed{"KPDegauss", 1000}, Fixed{"KIDegauss", 500}, Fixed{"DegaussFreqFilter", 200},
                           Fixed{"DegaussTypeFilter", 1}, Fixed{"DegausQFactorFilter", 1}})
        if (!WriteValue(parent, f.name, f.value)) return false;
    // Sends the grid parameters and the two flagged hidden records in creation order, each
    // followed by its linked cells with the same raw value.
    for (const auto& record : m_records) {
        if (record->IsGroup() || !record->writeFlag) continue;
        if (!record->known) {
            Log(platform::strprintf("Motor recalculation: '%s' was neither read nor computed; not written",
                                    record->name.c_str()));
            continue;
        }
        if (!WriteValue(parent, record->name, record->value)) return false;
        for (const std::string& linked : record->linkedNames)
            if (!WriteValue(parent, linked, record->value)) return false;
    }
    return true;
}

bool CMotorRecalculation::Changed() {
    // True once per round: further changes return false until Tick, or Choose with nothing
    // pending, sets m_firstChange again. A pending recalculation will pick up the change anyway.
    if (m_pending || !m_firstChange) return false;
    m_firstChange = false;
    return true;
}

// The result tells whether nothing was pending before the call. Choose(false) during a pending
// recalculation cancels it and returns false.
bool CMotorRecalculation::Choose(bool recalculate) {
    bool idle = false;
    if (!m_pending) {
        m_firstChange = true;
        idle = true;
    }
    m_pending = recalculate;
    return idle;
}

bool CMotorRecalculation::Tick(platform::WindowHandle parent) {
    if (!m_pending) return false;
    Recalculate(parent);
    m_pending = false;
    // The results now match the selection, so the next change has to be announced again.
    m_firstChange = true;
    return true;
}

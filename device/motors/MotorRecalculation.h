#pragma once
// The motor recalculation of the stepper drives (kinds 2, 3 and 6): the parameter records of its
// grid, the derivation of currents, loop gains and filters from the motor data and the drive's
// maxima, the write of motor data, motor identifier and results, and the dialog's two states
// (a recalculation pending, the first change since the last one).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/motors/GridParams.h"
#include "platform/Messages.h"

class CTesk;
class CXmlNode;

class CMotorRecalculation {
public:
    // The fixed values of the write's step 6 before `HighSpeed`.
    static constexpr uint32_t kAllBits = 0xFFFFFFFFu;
    // Factors of the computation (drive units: 0.01 A, 0.01 Nm, 0.01 mH, mOhm, kg mm^2).
    static constexpr double kEncoderGain = 0.00011253954048620098;
    static constexpr double kInertiaGain = 0.001414214;
    static constexpr double kTwoPi = 6.28318530717958;

    // `T`: truncated toward zero to 64 bits, the low 32 kept; 0 when not finite or too large.
    static uint32_t Truncate(double value);
    // The (A, B) pair of an encoder resolution.
    static std::pair<double, double> ResolutionPair(uint32_t encoderIncrements);

    explicit CMotorRecalculation(CTesk& device);
    CMotorRecalculation(const CMotorRecalculation&) = delete;
    CMotorRecalculation& operator=(const CMotorRecalculation&) = delete;

    // Creates the records and reads their values from the drive (a failed read leaves the value 0
    // and not known).
    void CreateParams();
    const std::vector<std::unique_ptr<CGridParams>>& Records() const { return m_records; }
    // The records shown in the grid (groups and visible parameters) come first.
    size_t GridCount() const { return m_gridCount; }
    CGridParams* Find(const std::string& name) const;

    // The text read as a decimal number (0 when it does not start with one), divided by the factor,
    // rounded half away from zero, by `T`.
    void SetParamFromText(const std::string& name, const std::string& text);
    // The motor's data into their records; the sensor type's and resolution's list values.
    void StoreMotor(const CXmlNode* motor);
    void SetSensorValue(const std::string& valueText);
    void SetResolutionValue(const std::string& valueText);
    // Reads the drive's value into the record; a failed read keeps it.
    CGridParams* ReadParam(const std::string& name);

    void Recalculate(platform::WindowHandle parent);

    // The values the user left in the grid (record name, text), checked all before any is taken: a
    // text that is no number gives "Invalid number '%s'", a raw value outside -2^31..2^32-1 "Value out
    // of range for '%s'" (the text); false and nothing taken on the first fault.
    bool TakeGridTexts(const std::vector<std::pair<std::string, std::string>>& texts, std::string* error);

    // The write to the drive; true when everything was written. A motor id that is not a GUID stops it
    // before anything is sent.
    bool WriteMotorParameters(platform::WindowHandle parent, const std::string& motorId);
    bool WriteValue(platform::WindowHandle parent, const std::string& name, uint32_t value);
    bool WriteParam(platform::WindowHandle parent, const std::string& name, int check);

    // ---- the dialog's states
    // Shown: the first recalculation waits for the first tick.
    void Shown() { m_pending = true; }
    // A motor, sensor or resolution chosen: true when the dialog is to show the two recalculation
    // buttons and disable Write and Discard now.
    bool Changed();
    // "Recalculate!!!" (pending afterwards) or "Do not recalc." (not pending): true when the dialog is
    // to hide the two buttons and enable Write and Discard.
    bool Choose(bool recalculate);
    // The refresh timer's tick: recalculates when one is pending; true when it did (the dialog then
    // rewrites the grid's values, hides the two buttons and enables Write and Discard).
    bool Tick(platform::WindowHandle parent);
    bool Pending() const { return m_pending; }
    bool FirstChange() const { return m_firstChange; }

private:
    CGridParams* Add(const char* name, const char* title, const char* unit, double factor = 1.0, int decimals = 0);
    void AddGroup(const char* title);
    void AddHidden(const char* name, double factor, int decimals, uint8_t writeFlag);
    bool Has(const char* cell);
    // Sets a record's value as computed (a missing record is skipped).
    void Set(const char* name, uint32_t value);
    void Log(const std::string& line);

    CTesk& m_device;
    std::vector<std::unique_ptr<CGridParams>> m_records;
    std::map<std::string, CGridParams*> m_byName;
    size_t m_gridCount = 0;
    bool m_pending = false;
    bool m_firstChange = true;
};

#pragma once
// Conversion between the drive's integers and the user's units for the four quantities: the table of
// display units, the drive's own unit codes from the device description, the user's choice and custom
// units, and the factors that follow from them.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CXmlNode;

// Quantity numbers.
inline constexpr int kQuantityPosition = 0;
inline constexpr int kQuantityVelocity = 1;
inline constexpr int kQuantityAcceleration = 2;
inline constexpr int kQuantityTorque = 3;

// Unit ids of the display table.
inline constexpr uint32_t kUnitPosInc = 0;
inline constexpr uint32_t kUnitVelInc = 1;
inline constexpr uint32_t kUnitVelRev = 2;
inline constexpr uint32_t kUnitVelRad = 3;
inline constexpr uint32_t kUnitAccInc = 4;
inline constexpr uint32_t kUnitAccRev = 5;
inline constexpr uint32_t kUnitAccRad = 6;
inline constexpr uint32_t kUnitTorIrat = 7;
inline constexpr uint32_t kUnitTorIstall = 8;
inline constexpr uint32_t kUnitVelRpm = 9;
inline constexpr uint32_t kUnitCustom = 10;
inline constexpr uint32_t kUnitPosMtr = 11;
inline constexpr uint32_t kUnitVelMtr = 12;
inline constexpr uint32_t kUnitAccMtr = 13;

class CUnitConversion {
public:
    struct DisplayUnit {
        std::string display;
        int decimals = 0;
        uint32_t id = 0;
    };
    struct DriveUnit {
        std::string unitKey;  // "vel.Rev", ...
        double factor = 1.0;
        uint32_t code = 0;
    };
    struct CustomUnit {
        std::string name;
        double k = 1.0;
        int decimals = 0;
    };
    struct Quantity {
        std::string unitKey;
        std::string display;
        int decimals = 0;
        double factor = 1.0;
        CustomUnit custom;
        std::string driveDisplay;
    };

    CUnitConversion();
    ~CUnitConversion();
    CUnitConversion(const CUnitConversion&) = delete;
    CUnitConversion& operator=(const CUnitConversion&) = delete;

    void SetLinearMotor(bool linear);
    // The metric linear units are offered.
    bool IsLinear() const { return m_units.count("pos.Mtr") != 0; }
    // The id of the "vel.Inc" entry (the default velocity unit), -1 without one.
    int VelocityIncrementsUnit() const;
    void LoadCustomUnits(const CXmlNode& settings, const std::string& motorType);
    void SaveCustomUnits(CXmlNode& settings) const;
    // Reads "SpeedUnits" and "AccelUnits" of the description's DRIVE_SETUP element (null: nothing).
    void LoadDriveUnits(const CXmlNode* driveSetup);
    void SetDriveUnits(uint32_t velocityCode, uint32_t incrementsPerRevolution, uint32_t currentLoopType,
                       const std::string& motorType);
    void ComputeFactors(uint32_t velocityCode, uint32_t incrementsPerRevolution);

    void SelectPositionUnit(uint32_t id);
    void SelectVelocityUnit(uint32_t id);
    void SelectAccelerationUnit(uint32_t id);
    void SelectTorqueUnit(uint32_t id, const std::string& motorType);

    // The drive value of a user value, rounded half away from zero. False, and nothing stored, when the
    // value is not a finite number, the quantity's factor is 0, or the result leaves the 64-bit range.
    bool ToRaw(int quantity, double value, int32_t* raw) const;
    // The same for a text read as a decimal number (atof).
    bool TextToRaw(int quantity, const std::string& text, int32_t* raw) const;
    // Unchecked forms: a refused value gives 0.
    int ToRaw(int quantity, double value) const;
    int TextToRaw(int quantity, const std::string& text) const;

    double FormatScaled(int quantity, std::string* out, double driveValue) const;
    double FormatRaw(int quantity, int raw, std::string* out, bool isSigned) const;
    double FormatFromUnit(uint32_t unitId, uint32_t incrementsPerRevolution, std::string* out, double value) const;

    // Pole pitch of a linear motor (the drive cell `PolePitch`); 0 is refused (the previous one stays).
    void SetPolePitch(int32_t polePitch);
    int32_t PolePitch() const { return m_polePitch; }

    const Quantity& GetQuantity(int quantity) const;
    // The selected display name of "PositionUnits", "VelocityUnits", "AccelerationUnits" or
    // "TorqueUnits"; any other name unchanged.
    std::string GetUnitName(const std::string& name) const;

    const std::map<std::string, DisplayUnit>& DisplayUnits() const { return m_units; }
    const std::map<std::string, DriveUnit>& DriveUnits() const { return m_driveUnits; }

private:
    void SelectUnit(int quantity, const char* prefix, uint32_t id);
    double FactorOf(int quantity) const;
    int DecimalsOf(int quantity) const;

    std::map<std::string, DisplayUnit> m_units;
    std::map<std::string, DriveUnit> m_driveUnits;
    Quantity m_quantities[4];
    int32_t m_polePitch = 1;
    uint32_t m_lastCurrentLoopType = 0;
};

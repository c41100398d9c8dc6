#pragma once
// Stand-ins for the unit conversion, the system manager and the settings record until their own
// classes join the device folder; they hold only what the connection sequence touches.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

class CTesk;
class CMainApi;

class CUnitConversion {
public:
    void SelectTorqueUnit(int unit, const std::string& motorClass) {
        m_torqueUnit = unit;
        m_motorClass = motorClass;
    }
    void SetLinearMotor(bool linear) { m_linear = linear; }
    bool IsLinear() const { return m_linear; }
    void SetDriveUnits(uint32_t velocityUnit, uint32_t positionResolution, uint32_t currentLoopType,
                       const std::string& motorClass) {
        m_velocityUnit = velocityUnit;
        m_positionResolution = positionResolution;
        m_currentLoopType = currentLoopType;
        m_motorClass = motorClass;
        ++m_driveUnitsCalls;
    }
    // User value to drive units: divided by the quantity's factor, rounded half away from zero; false
    // (nothing to write) for a value that is not a finite 32-bit number.
    bool ToRaw(int /*quantity*/, double value, int32_t* raw) const {
        const double rounded = value >= 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
        if (!std::isfinite(rounded) || rounded > std::numeric_limits<int32_t>::max() ||
            rounded < std::numeric_limits<int32_t>::min())
            return false;
        *raw = static_cast<int32_t>(rounded);
        return true;
    }
    // The unit id of the "vel.Inc" entry, or -1 without one.
    int VelocityIncrementsUnit() const { return -1; }

    double m_polePitch = 0;
    int m_torqueUnit = 0;
    bool m_linear = false;
    uint32_t m_velocityUnit = 0, m_positionResolution = 0, m_currentLoopType = 0;
    std::string m_motorClass;
    int m_driveUnitsCalls = 0;
};

class CSystemManager {
public:
    void SetConnection(CTesk* device, CMainApi* api, bool serial, bool tcpBridge) {
        m_device = device;
        m_api = api;
        m_serial = serial;
        m_tcpBridge = tcpBridge;
    }
    bool WorkerRunning() const { return false; }
    void StopWorker(uint32_t /*waitMs*/) {}

    CTesk* m_device = nullptr;
    CMainApi* m_api = nullptr;
    bool m_serial = false, m_tcpBridge = false;
};

// The settings record's values that the connection sequence reads and resets.
struct CTeskSettings {
    int DontDisplayConnect = 0;
    std::string ParametersPath, CmpPath, ProgramsPath, FileName;
};

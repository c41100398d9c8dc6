/*
 * Groups the parameter cells of a device by subject, so that code can reach a cell as a plain
 * member instead of looking it up by name. Each cell carries its own value and status, and starts
 * as not read with the value 0. CParametri holds two such records of the same shape, one for
 * values read and one for values edited, so a member in one has its counterpart in the other.
 * Access is atomic for a single 32-bit cell, not for a group: two cells loaded one after the other
 * may come from different read cycles.
 */
#pragma once
#include "model/ParamChar.h"
#include "model/ParamDw.h"

// The parameter record: one group per subject, each holding only cells. Members are named after the
// dictionary cells they are bound to; slots that nothing binds are left out.

struct CParamManufacturerData {
    // A value of 0 here may only mean that the cell was not read. Test IsValid before showing a
    // value or dividing by it.
    CParamDw HoldCurrent;
    CParamDw HoldTorque;
    CParamDw DetentTorque;
    CParamDw Inductance;
    CParamDw Resistance;
    CParamDw Inertia;
    CParamDw Motorsensor;
    CParamDw SensorCode;
    // CParamAutoCalibration has members named EncoderIncrements, Inductance and Resistance too.
    // They are separate cells: storing into one changes neither the value nor the status of the
    // other.
    CParamDw EncoderIncrements;
    CParamDw DriveRatedCurrent;
    CParamDw DrivePeakCurrent;
    CParamDw DriveMaxSupplyVoltage;
    CParamDw LimitCurrent;
    CParamDw RatedCurrent;
    CParamDw PeakCurrent;
    CParamDw I2tTimeLimit;
    CParamDw I2tCurrentVal;
    CParamDw I2tMaxVal;
    CParamDw I2tThreshold;
    CParamDw LimitCurrDelay;
    CParamDw CurrentLoopType;
    CParamDw PolePitch;
    CParamDw MotorType;
    CParamDw NPoli;
    CParamDw MotorPeakCurrent;
    CParamDw TorqueConstant;
    CParamDw CoggingTorque;
    CParamDw RatedSpeed;
    CParamDw FaultTemperatureThrs;
    CParamDw SensorFaultTemperatureThrs;
    CParamDw MotorFaultTemperatureThrsOhm;
    CParamDw MotorTemperatureSensorType;
    CParamDw BrakeType;
};

// Copying a whole group assigns cell by cell, and each assignment takes the status, notify code
// and size byte along with the value. The target's own notify codes are lost that way; use
// SetValue where only the number should move.
struct CParamAutoCalibration {
    CParamDw TO_SpeedResponse;
    CParamDw TO_Stiffness;
    CParamDw TO_Filtro1;
    CParamDw TO_Filtro2;
    CParamDw TuningEndOption;
    CParamDw TuningEndDeceleration;
    CParamDw RefSelector;
    CParamDw RefAmpiezza;
    CParamDw RefFrequenza;
    CParamDw TuningRegulatorCommand;
    CParamDw TuningDirection;
    CParamDw Autotuning_State;
    CParamDw Estimated_Inertia;
    CParamDw Estimator_Speed;  // or "BEstimator_Speed"
    CParamDw Used_Inertia;
    CParamDw KP_High_Speed;
    CParamDw KI_High_Speed;
    // Frequency and type are cells of their own, so one can be valid while the other is missing.
    // Check both statuses before using them as a pair.
    CParamDw SpeedFreqFilter;
    CParamDw SpeedFreqFilter2;
    CParamDw SpeedFreqFilter3;
    CParamDw SpeedTypeFilter;
    CParamDw SpeedTypeFilter2;
    CParamDw SpeedTypeFilter3;
    CParamDw KP_High_Position;
    CParamDw KFF_Velocity;
    CParamDw KP_Low_Position;
    CParamDw Enable_Switch_KPP;
    CParamDw Enable_KPP;
    CParamDw KP_IQ;
    CParamDw KI_IQ;
    CParamDw KP_ID;
    CParamDw KI_ID;
    CParamDw CurrentLoopPeriod;
    CParamDw LowSpeedGain;
    CParamDw KFF_Acceleration;
    CParamDw Enable_Switch_KV;
    CParamDw EnableAccelerationLimit;
    CParamDw PositionLoopBWEstimated;
    CParamDw SpeedLoopBWEstimated;
    CParamDw CurrentLoopBWEstimated;
    CParamDw Estimated_Inertia_IU;
    CParamDw EncoderIncrements;
    CParamDw Inductance;
    CParamDw Resistance;
    CParamDw Estimated_Inertia_Reduction;
    CParamDw Estimated_Resonance_Frequency;
    CParamDw KC_FreqFilter;
    CParamDw KC_TypeFilter;
    CParamDw KCq_Reduction;
    CParamDw EnableCrossDecoupling;
    CParamDw ATONaturalFrequency;
    CParamDw SensorFreqFilter;
    CParamDw SensorTypeFilter;
    CParamDw FilterFactorSpeedD;
    CParamDw SpeedGainKD;
    CParamDw DegaussTypeFilter;
};

struct CParamStepperMotor {
    CParamDw VelocityUnit;
    CParamDw PositionResolution;
    CParamDw MasterEncInPolarity;
    // Each of the four has its own status, so a valid alarm cell says nothing about the warning
    // cells.
    CParamDw DriveWarning;  // the four alarm and warning cells take their names from the description's error list
    CParamDw DriveDynamicWarning;
    CParamDw DriveAlarm;
    CParamDw DriveDynamicAlarm;
    CParamDw DisableDriveOkFaultMask;
    CParamDw IngHwDisableOptCode;
    CParamDw I2TPercent;
    CParamDw CurrentSelector;
};

// Kept as a type so that the record has a member for it; there is no status or value to read.
struct CParamOscilloscope {
    // no cell of this group is bound by any operation
};

struct CParamDeviceProfile {
    CParamDw controlword;
    CParamDw statusword;  // voltage regulators name it in their description
    CParamDw Polarity;
    CParamDw DipSwitches;
    // Valid indexes are 0 to 7. A slot that nothing has filled reports kStatusNotRead.
    CParamDw Bus[8];  // bound by the fieldbus setup pages to the cell names they hold
};

struct CParamMovement {
    CParamDw HomeOffset;
    CParamDw HomingMethod;
    CParamDw HomingVelocitySearchSwitch;
    CParamDw HomingVelocitySearchZero;
    CParamDw HomingAcceleration;
    CParamDw QuickStopConfiguration;
    // One member stands for either cell, so code that uses it need not know which name was bound.
    CParamDw ModeOfOperation;  // "ModeOfOperationDisplay" online, "ModeOfOperation" offline
    CParamDw ActualPosition;
    CParamDw ActualPositionClosed;
    CParamDw FollowingErrorFault;
    CParamDw FollowingErrorWarning;
    CParamDw FollowingErrorTimeOut;
    CParamDw FollowingErrorDisable;
    CParamDw WindowVelocityTimeOut;
    CParamDw WindowVelocity;
    CParamDw ThresholdVelocityTimeOut;
    CParamDw ThresholdVelocity;
    CParamDw PositionWindowValue;
    CParamDw PositionWindowTimeOut;
    CParamDw ActualVelocity;
    CParamDw MaxTorque;
    CParamDw TorqueLimitSelector;
    CParamDw TargetPosition;
    CParamDw DQ_EndProfile;
    CParamDw EnableSwPositionLimit;
    // GetValue returns the raw unsigned word: a stored -1 reads as 4294967295 there and as -1
    // through GetSignedValue. IsSigned tells which reading applies once the size byte is set.
    CParamDw MinPositionLimit;
    CParamDw MaxPositionLimit;
    CParamDw MaxProfileVelocity;
    CParamDw MaxMotorSpeed;
    CParamDw ProfileVelocity;
    CParamDw EndProfileVelocity;
    CParamDw StartProfileVelocity;
    CParamDw ProfileAcceleration;
    CParamDw ProfileDeceleration;
    CParamDw QuickStopDeceleration;
    CParamDw ProfileMotionType;
    CParamDw MaxProfileAcceleration;
    CParamDw MaxProfileDeceleration;
    CParamDw TargetVelocity;
    CParamDw ActualTorqueLimit;
    CParamDw PositionErrorDeadBand;
    CParamDw BrakeDelayTime;
    CParamDw BrakeResponseTime;
    CParamDw BrakeStatus;
};

struct CParamDiagnostic {
    CParamDw DigitalInputStatus;  // "PhisicalDigitalInputStatus" when the dictionary holds it
    CParamDw DigitalOutputStatus;
};

struct CParamSettings {
    CParamDw DebounceInputMask;
    CParamDw DebounceInputValue;
    CParamDw PolarityInputValue;
    CParamDw AIFreqFilter;
    CParamDw AITipofiltro;  // or "AI0TypeFilter"
    CParamDw AIVSettings;   // or "AI0VSettings"
    CParamDw AIRSettings;
    CParamDw AIV0Zona;
    CParamDw AIVMaxLevel;  // or "AI0VMaxLevel"
    CParamDw AITMaxValue;
    CParamDw AIWMaxValue;
};

struct CParamProgram {
    CParamDw vm_StatusRunStop;
    // Using the cell type gives the number a status like the others, so an unread program can be
    // told from program 0.
    CParamDw ProgramNumber;  // 16-bit number from the virtual machine's program information, not a cell
    // Room for 49 characters and a closing zero. Only the status is atomic; the characters are
    // plain memory, so writing and reading them from two threads needs other ordering.
    CParamChar Text{50};
};

// Two sets, A and B, with the same twelve members each; a member added to one set usually needs
// its twin in the other.
struct CParamDebugItems {
    CParamDw CptATriggerIn;
    CParamDw CptATriggerEdge;
    CParamDw CptAInhibitTime;
    CParamDw CptAThreshold;
    CParamDw CptAHysteresis;
    CParamDw CptAState;
    CParamDw CptAVar0;
    CParamDw CptAVar1;
    CParamDw CptAVar2;
    CParamDw CptAValue0;
    CParamDw CptAValue1;
    CParamDw CptAValue2;
    CParamDw CptBTriggerIn;
    CParamDw CptBTriggerEdge;
    CParamDw CptBInhibitTime;
    CParamDw CptBThreshold;
    CParamDw CptBHysteresis;
    CParamDw CptBState;
    CParamDw CptBVar0;
    CParamDw CptBVar1;
    CParamDw CptBVar2;
    CParamDw CptBValue0;
    CParamDw CptBValue1;
    CParamDw CptBValue2;
};

struct CParamBraskTest {
    // no cell of this group is bound by any operation
};

struct CParamKolmar {
    CParamDw vout_adc_eff;
    CParamDw supply_type;
    CParamDw stato_power_control;
    CParamDw brake_duty_cycle;
    CParamDw memoria_errore;
};

// The groups are held by value, so the address of a cell stays the same for as long as the record
// lives.
class CParamData {
public:
    CParamData() = default;
    // With copying deleted there is no implicit move either, so a record is passed by reference or
    // pointer. The single groups can still be assigned.
    CParamData(const CParamData&) = delete;
    CParamData& operator=(const CParamData&) = delete;
    virtual ~CParamData() = default;

    CParamManufacturerData ManufacturerData;
    CParamAutoCalibration AutoCalibration;
    CParamStepperMotor StepperMotor;
    CParamOscilloscope Oscilloscope;
    CParamDeviceProfile DeviceProfile;
    CParamMovement Movement;
    CParamDiagnostic Diagnostic;
    CParamSettings Settings;
    CParamProgram Program;
    CParamDebugItems DebugItems;
    CParamBraskTest BraskTest;
    CParamKolmar Kolmar;
};

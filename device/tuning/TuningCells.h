#pragma once
// The cells the tuning pages read, in the order they are read: the device object's cyclic tuning
// groups and the Loops settings page's first read take the same set.

namespace device {

// The first batch: the current, velocity and position loops, their filters and the inertia.
inline constexpr const char* kTuningFirstCells[] = {
    "KP_IQ",
    "KI_IQ",
    "KP_ID",
    "KI_ID",
    "KP_High_Speed",
    "KI_High_Speed",
    "KP_High_Position",
    "KP_Low_Position",
    "LowSpeedGain",
    "KFF_Velocity",
    "SpeedTypeFilter",
    "SpeedFreqFilter",
    "Enable_Switch_KPP",
    "Enable_KPP",
    "SpeedTypeFilter2",
    "SpeedFreqFilter2",
    "SpeedTypeFilter3",
    "SpeedFreqFilter3",
    "PositionErrorDeadBand",
    "KFF_Acceleration",
    "Enable_Switch_KV",
    "EnableAccelerationLimit",
    "Estimated_Inertia",
};
// What the bandwidths are estimated from where the drive does not give them itself.
inline constexpr const char* kTuningEstimationInputs[] = {"Estimated_Inertia_IU", "EncoderIncrements", "Inductance",
                                                          "Resistance"};
// The bandwidths a drive estimates itself.
inline constexpr const char* kTuningDriveBandwidths[] = {"PositionLoopBWEstimated", "SpeedLoopBWEstimated",
                                                         "CurrentLoopBWEstimated"};
// The second batch, after the bandwidths or their inputs.
inline constexpr const char* kTuningSecondCells[] = {
    "Estimated_Inertia_Reduction", "KC_FreqFilter",       "KC_TypeFilter",     "KCq_Reduction",
    "EnableCrossDecoupling",       "ATONaturalFrequency", "SensorFreqFilter",  "SensorTypeFilter",
    "FilterFactorSpeedD",          "SpeedGainKD",         "DegaussTypeFilter",
};

}  // namespace device

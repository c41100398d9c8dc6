#pragma once
// The settings file of one device kind (and of one kind with a linear motor): while a device is
// identified its values replace the device-dependent part of the settings file's values.
#include <cstdint>
#include <string>

#include "device/files/Settings.h"

// Brand code of the devices whose dictionary browser shows only the CAN index columns by default.
inline constexpr int32_t kCanIndexBrandCode = 0x2A17C0DE;

// The identified device as the per-kind file needs it.
struct DeviceKindIdentity {
    bool identified = false;
    uint32_t deviceKind = 0;
    bool linearMotor = false;
    int32_t brandCode = 0;
};

class CKindSettings {
public:
    // "<path up to its last '.'><kind>[L]<path from its last '.'>".
    static std::string KindSettingsPath(const std::string& settingsPath, uint32_t deviceKind, bool linearMotor);
    // 2 (CAN index columns only) for the brand of kCanIndexBrandCode, else 1.
    static int32_t ShowAddressColumnDefault(int32_t brandCode);

    // Reads the file of the identified kind; with `resetGui` the oscilloscope windows are then placed
    // at their fixed positions (unless the file was unusable). True when a file was read.
    static bool LoadDeviceKindSettings(const std::string& settingsPath, const DeviceKindIdentity& device, bool resetGui,
                                       TeskSettings& settings, const SettingsContext& context);
    // Writes the file when a device is identified. True when written (or nothing to write); otherwise
    // `error` says why.
    static bool SaveDeviceKindSettings(const std::string& settingsPath, const DeviceKindIdentity& device,
                                       const TeskSettings& settings, const SettingsContext& context,
                                       std::string* error = nullptr);
    // Channel panes at (100, 512); scope at (100, 0), 1005 x 512; trigger at (949, 512).
    static void ApplyResetWindowLayout(TeskSettings& settings);
};

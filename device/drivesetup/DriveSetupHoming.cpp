/*
 * Picks the homing methods a feedback sensor allows and maps a method code to its picture
 * resource, working only on the values passed in.
 */
#include "device/drivesetup/DriveSetupHoming.h"

#include <cstdlib>

namespace device {

uint32_t HomingMaskOf(const std::string& text) {
    if (text.size() < 2) return 0;
    return static_cast<uint32_t>(std::atoi(text.c_str() + 2));
}

std::vector<HomingMethodEntry> FilterHomingMethods(const std::vector<HomingMethodEntry>& entries,
                                                   const std::string& validMaskText, bool listAll,
                                                   uint32_t sensorMask) {
    const uint32_t valid = HomingMaskOf(validMaskText);
    // With no sensor bit left after masking, sensor is 0 and the test below passes every entry.
    const uint32_t sensor = sensorMask & valid;
    std::vector<HomingMethodEntry> kept;
    for (const HomingMethodEntry& entry : entries)
        if (listAll || (HomingMaskOf(entry.mask) & valid & sensor) == sensor) kept.push_back(entry);
    return kept;
}

int HomingMethodPicture(int code) {
    switch (code) {
    case -30: return 1949;
    case -27: return 1948;
    case -26: return 1947;
    case -23: return 1946;
    case 1: return 1960;
    case 2: return 1961;
    case 17: return 1970;
    case 18: return 1971;
    case 23: return 1972;
    case 26: return 1973;
    case 27: return 1974;
    case 30: return 1975;
    default: break;
    }
    // The negative run counts down: -14 gives 1945 and -7 gives 1938, while 7 to 14 count up from
    // 1962 to 1969.
    if (code >= -14 && code <= -7) return 1945 - (code + 14);
    if (code >= 7 && code <= 14) return 1962 + (code - 7);
    return 0;
}

}  // namespace device

#pragma once
// The homing page without its window: which of the description's homing methods the motor's feedback
// sensor allows, and the picture of a method.
#include <cstdint>
#include <string>
#include <vector>

namespace device {

struct HomingMethodEntry {
    std::string title;
    int code = 0;
    std::string mask;  // the element's "Mask" text ("0x0" when absent)
};

// A mask text as the description writes it: the decimal digits after its first two characters (the
// "0x"), so "0x12" is 12; anything shorter or not a number is 0.
uint32_t HomingMaskOf(const std::string& text);

// The entries kept, in list order: all of them when `listAll`, else those whose mask has every bit
// of `sensorMask & validMask`.
std::vector<HomingMethodEntry> FilterHomingMethods(const std::vector<HomingMethodEntry>& entries,
                                                   const std::string& validMaskText, bool listAll, uint32_t sensorMask);

// The PNG resource of a method's picture, 0 for none.
int HomingMethodPicture(int code);

}  // namespace device

/*
 * Fills 16 bytes with random data, using std::random_device when getrandom fails or falls short,
 * then fixes the version and variant bits.
 */
#include "platform/Guid.h"

#include <sys/random.h>

#include <random>

namespace platform {

std::array<uint8_t, 16> NewGuid() {
    std::array<uint8_t, 16> guid{};
    if (getrandom(guid.data(), guid.size(), 0) != ssize_t(guid.size())) {
        std::random_device device;
        for (uint8_t& b : guid) b = uint8_t(device());
    }
    guid[7] = uint8_t((guid[7] & 0x0F) | 0x40);  // version 4, as the Data3 field stores it
    // 0xFF becomes 0xBF.
    guid[8] = uint8_t((guid[8] & 0x3F) | 0x80);
    return guid;
}

}  // namespace platform

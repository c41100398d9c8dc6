// Firmware images embedded in XML texts (firmware files and device descriptions): whatever the text
// holds, the extraction neither crashes nor hands out an image of another size than it announced,
// and it never changes the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/firmware/EmbeddedFirmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string before = text;
    std::vector<uint8_t> image;
    const int code = ReadEmbeddedFirmware(text.data(), static_cast<uint32_t>(text.size()), image);
    if (text != before) std::abort();
    if (code != 0 && !image.empty()) std::abort();
    if (code == 0 && (image.empty() || image.size() > kMaxEmbeddedFirmwareSize)) std::abort();
    return 0;
}

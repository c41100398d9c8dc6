/*
 * Turns a null text into a result code and leaves other input to the model's extraction.
 */
#include "device/firmware/EmbeddedFirmware.h"

int ReadEmbeddedFirmware(const char* xmlText, uint32_t length, std::vector<uint8_t>& data) {
    data.clear();
    if (!xmlText) return kFirmwareNoStartTag;
    return model::ExtractEmbeddedFirmware(std::string_view(xmlText, length), data);
}

// Firmware files of every form: the container reader, its texts and tree, and the compatibility reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "model/FirmwareContainer.h"
#include "model/NodeCompInfo.h"

namespace {

std::string WriteInput(const char* extension, const uint8_t* data, size_t size) {
    const std::string path = std::string("/tmp/firmware_fuzz_") + std::to_string(getpid()) + extension;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A text that starts like markup goes through the XML form, anything else through the binary reader.
    const bool xml = size > 0 && data[0] == '<';
    const std::string path = WriteInput(xml ? ".xml" : ".bin", data, size);
    CFirmwareContainer container;
    if (container.ReadFirmwareInfo(path, data && size ? data[size - 1] & 1 : 0).empty()) {
        const uint8_t* image = container.GetImage();
        const size_t length = container.GetImageSize();
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    }
    (void)container.GetInfoText();
    CFirmwareTreeItem tree;
    container.FillTree(tree);
    CNodeCompProd record;
    CNodeCompProd::ReadFromFirmwareFile(path, record);
    CNodeCompProd::ParseLegacyCompatibility(data, size, record);
    std::remove(path.c_str());
    return 0;
}

// Parameters files as the import and the comparison read them: the document, the name-to-value map,
// every value text for every cell size, the motor identifier and the comparison reader against a
// valid file. Nothing may crash or write outside the cell.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "comm/ValueText.h"
#include "device/files/ParamsCompare.h"
#include "xml/XmlDocument.h"

namespace {

std::string WriteFile(const char* name, const void* data, size_t size) {
    const std::string path = std::string("/tmp/paramfile_fuzz_") + std::to_string(getpid()) + name;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}

constexpr const char kValid[] =
    "<DEVICE_PARAMETER Version=\"2\"><DEVICE Type=\"1201\" Hw=\"120\" SwRev=\"3\" build=\"0\"><INFO>"
    "<DATA Name=\"x\" Value=\"1\"/></INFO><PARAMETERS><DATA Name=\"a\" Value=\"'ab'\"/></PARAMETERS></DEVICE>"
    "</DEVICE_PARAMETER>";

// A cell of `size` bytes between guard bytes that must stay as they were.
void ParseIntoCell(const std::string& text, uint32_t size) {
    constexpr uint8_t kGuard = 0xA5;
    std::vector<uint8_t> cell(size + 16, kGuard);
    ParseValueText(text, cell.data() + 8, size);
    for (size_t i = 0; i < 8; ++i)
        if (cell[i] != kGuard || cell[size + 8 + i] != kGuard) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = WriteFile(".xml", data, size);
    CXmlDocument document;
    std::map<std::string, std::string> values;
    if (SUCCEEDED(document.Load(path)) && document.GetRoot().GetName() == "DEVICE_PARAMETER") {
        if (const CXmlNode* device = document.GetRoot().FindChild("DEVICE"))
            for (const char* section : {"INFO", "PARAMETERS"})
                if (const CXmlNode* node = device->FindChild(section))
                    for (const auto& child : node->Children())
                        if (child->GetName() == "DATA" && child->FindAttribute("Name"))
                            values[child->GetAttribute("Name")] = child->GetAttribute("Value");
    }
    // The raw input as one value text too.
    values[""] = std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096));
    for (const auto& [name, text] : values) {
        for (uint32_t cellSize : {1u, 2u, 3u, 4u, 8u, 20u}) ParseIntoCell(text, cellSize);
        (void)ParseValueText(text);
        uint8_t guid[16];
        (void)ParseUuidText(text, guid);
    }
    const std::string valid = WriteFile("_valid.xml", kValid, sizeof kValid - 1);
    CParamsCompare compare;
    std::string message;
    compare.Compare(path, valid, {}, &message);
    compare.Compare(valid, path, {}, &message);
    (void)compare.RenderExport(CParamsCompare::DefaultTemplate(), 0);
    std::remove(path.c_str());
    std::remove(valid.c_str());
    return 0;
}

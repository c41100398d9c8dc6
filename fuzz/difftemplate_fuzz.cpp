// Export templates of the parameter comparison: a template file as the folder scan reads it, its
// safety check, and the export of a fixed comparison through every template the check lets pass.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "device/files/ParamsCompare.h"

namespace {

void Write(const std::string& path, const std::string& text) {
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// Two parameters files that differ, in a folder of this process.
struct Comparison {
    Comparison() {
        folder = "/tmp/difftemplate_fuzz_" + std::to_string(getpid());
        std::filesystem::create_directories(folder + "/templates");
        const std::string head =
            "<DEVICE_PARAMETER Version=\"1\"><DEVICE Type=\"1201\" Hw=\"120\" SwRev=\"3\" "
            "build=\"0\"><INFO/><PARAMETERS>";
        const std::string tail = "</PARAMETERS></DEVICE></DEVICE_PARAMETER>";
        Write(folder + "/a.xml", head + "<DATA Name=\"KP\" Value=\"1\"/><DATA Name=\"KI\" Value=\"2\"/>" + tail);
        Write(folder + "/b.xml", head + "<DATA Name=\"KP\" Value=\"3\"/><DATA Name=\"KD\" Value=\"4\"/>" + tail);
        std::string message;
        compare.Compare(folder + "/a.xml", folder + "/b.xml", {}, &message);
    }
    ~Comparison() { std::filesystem::remove_all(folder); }
    std::string folder;
    CParamsCompare compare;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Comparison comparison;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string templates = comparison.folder + "/templates";
    Write(templates + "/t.xml", text);
    for (const CParamsCompare::ExportTemplate& offered : CParamsCompare::CollectTemplates(templates)) {
        if (!CParamsCompare::TemplateIsSafe(offered)) __builtin_trap();
        for (int order = 0; order <= 4; ++order) (void)comparison.compare.RenderExport(offered, order);
    }
    // The raw text as every part of a template.
    CParamsCompare::ExportTemplate raw;
    raw.header = raw.item = raw.footer = text;
    if (CParamsCompare::TemplateIsSafe(raw)) (void)comparison.compare.RenderExport(raw, 0);
    return 0;
}

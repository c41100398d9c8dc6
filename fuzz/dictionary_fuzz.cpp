// Dictionary loader on arbitrary files: the item attributes, conditions and header reading must never
// crash or read out of bounds, whatever a dictionary file holds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/Vocabolario.h"
#include "platform/UserPrompt.h"

namespace {
// Duplicate names raise a message; answer it without anyone watching.
class SilentPrompt final : public platform::PromptHandler {
public:
    int prompt(const platform::PromptRequest&) override { return platform::IDOK; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::ScopedPromptHandler silent(std::make_shared<SilentPrompt>());
    CXmlDocument document;
    if (FAILED(document.LoadXml(std::string_view(reinterpret_cast<const char*>(data), size)))) return 0;
    const uint32_t hardware = size > 0 ? data[0] : 0;
    for (bool filter : {false, true}) {
        CVocabolario dictionary("Veltrane", 0, "fuzz_input.xml", kMakerIdentityNumber, filter);
        dictionary.hardwareFilter = filter;
        dictionary.hardware = hardware;
        dictionary.LoadDocument(document, dictionary.fileName);
        std::string text;
        for (bool next = false; dictionary.GetNextItemXml(next, text) == 0; next = true) {
            CXmlDocument item;
            item.LoadXml(text);
            dictionary.FindItem(item.GetRoot().GetAttribute("name"));
        }
    }
    CVocabolario::ReadFileHeader(document.GetRoot(), hardware, 0);
    return 0;
}

// Fuzzes the oscilloscope's file readers: each input, read as a document, goes to the graphic-file
// reader and to the older oscilloscope-file reader; what they read is walked and written again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "graph/OscFile.h"
#include "xml/XmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlDocument doc;
    if (doc.LoadXml(text) != S_OK) return 0;
    {
        CGraphTrace time;
        std::array<CGraphTrace, 4> channels;
        const oscfile::GraphRead r = oscfile::ReadGraph(doc, time, channels);
        std::array<const CGraphTrace*, 4> acquired{};
        // Refused before the traces were reset (12-14): they are as they were.
        const bool reset = r.result == 0 || r.result == 15;
        for (size_t c = 0; c < 4 && reset; ++c) {
            // Every trace the reader leaves can be read whole.
            if (!channels[c].m_values || !channels[c].m_scale) std::abort();
            for (uint32_t i = 0; i < channels[c].m_values->GetCount() && i < 4096; ++i)
                (void)channels[c].m_values->At(i);
            acquired[c] = &channels[c];
        }
        if (r.result == 0) {
            CXmlDocument out;
            oscfile::WriteGraph(out, {"fuzz", "0"}, r.plotSettings, r.description, time, acquired);
            (void)oscfile::FormatCsv({"fuzz", "0"}, r.description, "1 ms", time, acquired, ',');
        }
    }
    {
        const oscfile::LegacyRead r = oscfile::ReadLegacy(doc, {"Speed", "Current", ""});
        if (r.result == 0) {
            if (r.pointsPerChannel < 0 || r.pointsPerChannel > oscfile::LegacyRead::kMaxPoints) std::abort();
            for (const oscfile::LegacyChannel& c : r.channels)
                if (c.channel < 0 || c.channel > 3 || c.samples.size() != static_cast<size_t>(r.pointsPerChannel))
                    std::abort();
        }
    }
    return 0;
}

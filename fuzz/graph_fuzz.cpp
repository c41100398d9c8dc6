// Fuzzes the plot settings text and the graph file's Trace elements: each input is applied to a plot
// model and saved again (the saved text must parse), and read as a document whose root goes to the
// trace reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "graph/GraphTrace.h"
#include "graph/ScopeCtrlModel.h"
#include "xml/XmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        CScopeCtrlModel model;
        model.AddElement();
        model.AddCursor();
        model.Annotations.emplace_back();
        model.LoadSettings(text.c_str());
        const std::string saved = model.SaveSettings();
        // Whatever was loaded, the saved text is a well-formed sequence of the four sections at most.
        CXmlNode content;
        if (CXmlDocument::LoadXmlSequence(saved, content) != S_OK || !content.FindChild("Graph")) std::abort();
    }
    {
        CXmlDocument doc;
        if (doc.LoadXml(text) == S_OK) {
            CGraphTrace trace;
            trace.ReadXml(&doc.GetRoot());
            if (trace.m_values)
                for (uint32_t i = 0; i < trace.m_values->GetCount() && i < 1000; ++i) (void)trace.m_values->At(i);
            if (trace.m_scale) (void)trace.m_scale->Nearest(1.0);
        }
    }
    return 0;
}

// Reading and writing a sequence of top-level elements, for texts that hold several sections side by
// side. Built on the one-root parser and writer, so both keep a single grammar.
#include <new>

#include "xml/XmlDocument.h"

namespace {
// Wraps the sequence for the one-root parser; the declaration inside becomes an ignored child.
constexpr std::string_view kWrapperName = "xml-sequence-content";
}  // namespace

HRESULT CXmlDocument::LoadXmlSequence(std::string_view text, CXmlNode& content) {
    content.RemoveAllChildren();
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    if (text.find('<') == std::string_view::npos) return E_FAIL;
    try {
        std::string wrapped;
        wrapped.reserve(text.size() + 2 * kWrapperName.size() + 5);
        wrapped.append("<").append(kWrapperName).append(">");
        wrapped.append(text);
        wrapped.append("</").append(kWrapperName).append(">");
        CXmlDocument doc;
        if (doc.Parse(wrapped) != 0 || doc.GetRoot().GetName() != kWrapperName) return E_FAIL;
        for (const auto& child : doc.GetRoot().Children()) {
            if (!child->IsElement()) continue;
            content.AddChild(child->GetName())->CopyFrom(child.get());
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        content.RemoveAllChildren();
        return E_FAIL;
    }
}

HRESULT CXmlDocument::GetXmlCompactSequence(const CXmlNode& content, std::string& out) {
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    try {
        for (const auto& child : content.Children()) {
            if (!child->IsElement()) continue;
            CXmlDocument doc;
            doc.GetRoot().CopyFrom(child.get());
            std::string part;
            if (FAILED(doc.GetXmlCompact(part))) return E_FAIL;
            out += part;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        out.clear();
        return E_FAIL;
    }
}

/*
 * Reads the choices and rows for the fault settings from the description and packs chosen texts
 * back into a setup word. LoadOptionLists fills one list per field, LoadFaultRows collects the
 * cells to be set, and ApplyTexts looks texts up in those lists to replace the matching bits. The
 * functions share no state; a null element gives empty results.
 */
#include "device/avrsupply/AvrFaultWord.h"

#include <set>

#include "device/files/ParamRow.h"
#include "xml/XmlDocument.h"

namespace avrfault {

std::optional<uint32_t> OptionList::ValueOf(const std::string& text) const {
    for (const auto& [value, optionText] : ordered)
        if (optionText == text) return value;
    return std::nullopt;
}

OptionLists LoadOptionLists(const CXmlNode* alarmSettings) {
    OptionLists out;
    if (!alarmSettings) return out;
    for (int f = 0; f < kFieldCount; ++f) {
        const CXmlNode* list = alarmSettings->FindChild(kListElement[f]);
        // A missing list stays empty and so is not choosable, which makes ApplyTexts leave that
        // field's bits alone.
        if (!list) continue;
        OptionList& target = out.lists[f];
        target.title = list->GetAttribute("title");
        for (int i = 0; i < list->GetChildCount(); ++i) {
            const CXmlNode* el = list->GetChild(i);
            if (!el || !el->IsElement() || el->GetName() != "El") continue;
            const uint32_t value = ParseDescriptionInteger(el->GetAttribute("Value"));
            // A value wider than the field would spill into the next one.
            if (value > kFieldMask) {
                ++out.dropped;
                continue;
            }
            const std::string text = el->GetAttribute("Text");
            // A repeated value is kept twice in the ordered list, but the map keeps its first text
            // because emplace does not overwrite.
            target.ordered.emplace_back(value, text);
            target.texts.emplace(value, text);
        }
    }
    return out;
}

std::vector<FaultRow> LoadFaultRows(const CXmlNode* errorList) {
    std::vector<FaultRow> rows;
    if (!errorList) return rows;
    // One set serves both groups, so a setup cell named under faults and warnings gives a single
    // row, with the title and type of whichever comes first in the document.
    std::set<std::string> seen;
    auto add = [&](const CXmlNode& error, const char* type) {
        const std::string setup = error.GetAttribute("setup");
        if (setup.empty() || !seen.insert(setup).second) return;
        rows.push_back({setup, error.GetAttribute("title"), type});
    };
    for (int g = 0; g < errorList->GetChildCount(); ++g) {
        const CXmlNode* group = errorList->GetChild(g);
        if (!group || !group->IsElement() || group->GetName() != "GROUP") continue;
        const std::string title = group->GetAttribute("title");
        if (title != "Faults" && title != "Warnings") continue;
        const char* type = title == "Faults" ? "Fault" : "Warning";
        const CXmlNode* retentive = nullptr;
        for (int i = 0; i < group->GetChildCount() && !retentive; ++i) {
            const CXmlNode* child = group->GetChild(i);
            if (child && child->IsElement() && child->GetName() == "GROUP" &&
                child->GetAttribute("title") == "Retentive")
                retentive = child;
        }
        if (!retentive) continue;
        for (int e = 0; e < retentive->GetChildCount(); ++e) {
            const CXmlNode* error = retentive->GetChild(e);
            if (!error || !error->IsElement() || error->GetName() != "ERROR") continue;
            // The outer error is added before its nested ones, so it wins a shared setup cell. If
            // it has no setup cell it gives no row, yet its nested errors are still examined, one
            // level deep.
            add(*error, type);
            for (int n = 0; n < error->GetChildCount(); ++n) {
                const CXmlNode* nested = error->GetChild(n);
                if (nested && nested->IsElement() && nested->GetName() == "ERROR") add(*nested, "Fault");
            }
        }
    }
    return rows;
}

// Bits outside the replaced fields pass through unchanged. With word 0xFF and a text of value 5
// for field 1, clearing bits 3 to 5 gives 0xC7 and adding 5 << 3 gives 0xEF.
uint32_t ApplyTexts(uint32_t word, const OptionLists& lists, const std::string (&texts)[kFieldCount]) {
    for (int f = 0; f < kFieldCount; ++f) {
        if (!lists.lists[f].Choosable()) continue;
        if (const auto value = lists.lists[f].ValueOf(texts[f])) word = WithField(word, f, *value);
    }
    return word;
}

}  // namespace avrfault

/*
 * Walks the children of the captures element once and sorts them by element name into variables,
 * triggers and states. Variables and triggers go through ReadRecord, which swaps a unit
 * placeholder for the user's unit and its scaling. The edge element is only remembered during the
 * walk and read afterwards, because a default pair of edges stands in when it is absent.
 */
#include "device/drivesetup/DriveSetupCaptures.h"

#include "device/values/UnitConversion.h"
#include "xml/XmlDocument.h"

namespace device {

namespace {

// Strips spaces and tabs at both ends, as the unit names are compared exactly; a blank text
// becomes empty and matches no unit.
std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

CVarCapture ReadRecord(const CXmlNode& element, const CUnitConversion* units) {
    CVarCapture record;
    record.Title = element.GetAttribute("Title");
    record.Name = element.GetAttribute("Name");
    record.Code = element.GetAttributeLong("Code", 0);
    record.ua = element.GetAttribute("ua");
    record.NumDec = static_cast<int>(element.GetAttributeLong("NumDec", 0));
    record.DivMult = std::atof(element.GetAttribute("DivMult", "1").c_str());
    record.DivMultType = element.GetAttribute("DivMultType", "D");
    record.Analog = element.GetAttributeLong("Analog", 0) != 0;
    // A unit name stands for the user's unit of that quantity.
    static const char* const kUnits[] = {"PositionUnits", "VelocityUnits", "AccelerationUnits", "TorqueUnits"};
    const std::string unit = Trimmed(record.ua);
    // Without units the loop does not run and the record keeps the scaling and unit text of the
    // description.
    for (int quantity = 0; units && quantity < 4; ++quantity) {
        if (unit != kUnits[quantity]) continue;
        const CUnitConversion::Quantity& q = units->GetQuantity(quantity);
        // A factor below 1 is kept as its reciprocal divisor: 0.01 becomes "D" with 100, while 4
        // becomes "M" with 4.
        if (q.factor > 0 && q.factor < 1) {
            record.DivMultType = "D";
            record.DivMult = 1 / q.factor;
        } else {
            record.DivMultType = "M";
            record.DivMult = q.factor;
        }
        record.NumDec = q.decimals;
        record.ua = units->GetUnitName(unit);
    }
    return record;
}

}  // namespace

int LoadCaptureLists(const CXmlNode* root, const CUnitConversion* units, CaptureLists& lists) {
    if (!root) return 2;
    const CXmlNode* captures = root->FindChild("DRIVE_SETUP\\CAPTURES");
    if (!captures) return 1;
    // The lists are cleared only once the element is found, so results 1 and 2 leave the caller's
    // lists untouched.
    lists = {};
    // If several edge elements exist, the last one is used.
    const CXmlNode* edges = nullptr;
    for (int i = 0; i < captures->GetChildCount(); ++i) {
        const CXmlNode& child = *captures->GetChild(i);
        if (child.GetName() == "VARIABLE")
            lists.variables.push_back(ReadRecord(child, units));
        else if (child.GetName() == "TRIGGER_INPUT")
            lists.triggers.push_back(ReadRecord(child, units));
        else if (child.GetName() == "STATE")
            lists.states[child.GetAttributeLong("Code", 0)] = child.GetAttribute("Title");
        else if (child.GetName() == "TriggerEdge")
            edges = &child;
    }
    // The default edges depend on the element being absent, not on it being empty: an element
    // whose children have no title leaves the edge list empty.
    if (edges) {
        for (int i = 0; i < edges->GetChildCount(); ++i) {
            const CXmlNode& edge = *edges->GetChild(i);
            const std::string title = edge.GetAttribute("title");
            if (!title.empty()) lists.edges.emplace_back(title, edge.GetAttributeLong("value", 0));
        }
    } else {
        lists.edges = {{"Falling edge", 0}, {"Rising edge", 1}};
    }
    return 0;
}

}  // namespace device

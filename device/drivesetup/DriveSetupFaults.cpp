/*
 * Collects the retentive faults of one alarm cell that the user may configure, and folds the ticks
 * of such rows back into a bit mask.
 */
#include "device/drivesetup/DriveSetupFaults.h"

#include "xml/XmlDocument.h"

namespace device {

namespace {

// Returns the first match. A null parent gives null, so calls can be nested without checks in
// between.
const CXmlNode* ChildGroupTitled(const CXmlNode* parent, const char* title) {
    for (int i = 0; parent && i < parent->GetChildCount(); ++i) {
        const CXmlNode* child = parent->GetChild(i);
        if (child->GetName() == "GROUP" && child->GetAttribute("title") == title) return child;
    }
    return nullptr;
}

}  // namespace

std::vector<FaultRow> ReadFaultRows(const CXmlNode* root, const std::string& alarmCell) {
    std::vector<FaultRow> rows;
    const CXmlNode* list = root ? root->FindChild("ERRORLIST") : nullptr;
    const CXmlNode* retentive = ChildGroupTitled(ChildGroupTitled(list, "Faults"), "Retentive");
    // The limit counts accepted rows, not the elements looked at.
    for (int i = 0; retentive && i < retentive->GetChildCount() && rows.size() < kMaxFaultRows; ++i) {
        const CXmlNode* error = retentive->GetChild(i);
        if (error->GetName() != "ERROR" || error->GetAttribute("address") != alarmCell) continue;
        FaultRow row;
        row.title = error->GetAttribute("title");
        row.canDisable = error->GetAttributeBool("disabled", false);
        row.canAutoErase = error->GetAttributeBool("autorestore", false);
        row.mask = static_cast<uint32_t>(error->GetAttributeLong("mask", 0));
        // A row with a zero mask is dropped, as its tick could not change any bit.
        if ((row.canDisable || row.canAutoErase) && row.mask != 0) rows.push_back(row);
    }
    return rows;
}

uint32_t MaskFromTicks(uint32_t mask, const std::vector<uint32_t>& rowMasks, const std::vector<int>& ticks) {
    for (size_t i = 0; i < rowMasks.size() && i < ticks.size(); ++i) {
        // A negative tick leaves the row's bits as they were. Mask 5 with row masks 1 and 2 and
        // ticks 0 and 1 becomes 4, then 6.
        if (ticks[i] < 0) continue;
        mask = ticks[i] ? (mask | rowMasks[i]) : (mask & ~rowMasks[i]);
    }
    return mask;
}

}  // namespace device

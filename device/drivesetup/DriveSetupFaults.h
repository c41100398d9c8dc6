#pragma once
// The fault rows of the error configuration page: the retentive faults of the description's error
// list whose alarm can be disabled or that can be erased automatically, and the masks the ticked
// rows give.
#include <cstdint>
#include <string>
#include <vector>

class CXmlNode;

namespace device {

struct FaultRow {
    std::string title;
    uint32_t mask = 0;
    bool canDisable = false;    // a tick in "Alarm enabled"
    bool canAutoErase = false;  // a tick in "Alarm autoerase"
};

inline constexpr size_t kMaxFaultRows = 32;

// ERRORLIST\GROUP "Faults"\GROUP "Retentive"\ERROR of the alarm cell, at most 32 rows; none without a
// root or a list.
std::vector<FaultRow> ReadFaultRows(const CXmlNode* root, const std::string& alarmCell);

// The mask written: each row's bits set when ticked and cleared when not, in row order (a bit two
// rows share follows the later one); bits no row has are kept. `ticks[i]` < 0: row i has no box.
uint32_t MaskFromTicks(uint32_t mask, const std::vector<uint32_t>& rowMasks, const std::vector<int>& ticks);

}  // namespace device

#pragma once
// The device side of the AVR and supply setup pages: the grid rows a description section declares,
// and the one-shot reads, cyclic groups and one-shot writes of a page's cells.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/files/ParamRow.h"

class CTesk;
class CXmlNode;

namespace avrcells {

// A named cell and where its value goes.
using CellTarget = std::pair<std::string, CParamDw*>;

// The `P` children of a section, in order, that name a cell the dictionary knows. `coreInfo`: the
// write right is not looked at (a read-only page). No section: no rows.
std::vector<std::unique_ptr<_ParamDiag>> LoadRows(CTesk& device, const CXmlNode* section, bool coreInfo = false);
// The row's value cell takes edits: it may be written and its K converts.
inline bool RowEditable(const _ParamDiag& row) { return row.writable && RowScaleUsable(row.K); }

// The core's groups take this many cells each: longer lists go in several executions and groups.
inline constexpr size_t kCellsPerGroup = 50;

// Reads every cell once through the default group, each with its own result: status 0 and the value
// on success, 1 otherwise.
void ReadOnce(CTesk& device, const std::vector<CellTarget>& cells);
// A cyclic group of the cells that the communication window fills; -1 without a core. At most
// kCellsPerGroup cells: see CPageGroups for more.
int StartGroup(CTesk& device, const std::vector<CellTarget>& cells, uint32_t periodMs);
void StopGroup(CTesk& device, int group);
// Writes the values through the default group: one result per value (the add's own code when the
// cell could not be added).
std::vector<int> WriteOnce(CTesk& device, const std::vector<std::pair<std::string, uint32_t>>& values);

// The cyclic groups of one page, as many as its cells need.
class CPageGroups {
public:
    // The id of the first group, -1 when none was made.
    int Start(CTesk& device, const std::vector<CellTarget>& cells, uint32_t periodMs);
    void Stop(CTesk& device);
    const std::vector<int>& Ids() const { return m_ids; }

private:
    std::vector<int> m_ids;
};

// The rows' cells, `first` ahead of them.
std::vector<CellTarget> RowCells(const std::vector<std::unique_ptr<_ParamDiag>>& rows,
                                 const std::vector<CellTarget>& first = {});

}  // namespace avrcells

/*
 * Turns a description section into grid rows and moves their values to and from the device.
 * LoadRows builds the rows, and RowCells pairs their names with pointers to their value cells for
 * ReadOnce or CPageGroups. One-shot reads and writes share the device's default group, which is
 * cleared before each batch is filled and executed. Cyclic groups have ids of their own and are
 * handed pointers into the rows, so stop them before the rows are destroyed.
 */
#include "device/files/ParamRowSet.h"

#include <algorithm>

#include "device/tesk/Tesk.h"
#include "xml/XmlDocument.h"

namespace avrcells {

std::vector<std::unique_ptr<_ParamDiag>> LoadRows(CTesk& device, const CXmlNode* section, bool coreInfo) {
    std::vector<std::unique_ptr<_ParamDiag>> rows;
    if (!section) return rows;
    for (int i = 0; i < section->GetChildCount(); ++i) {
        const CXmlNode* p = section->GetChild(i);
        if (!p || !p->IsElement() || p->GetName() != "P") continue;
        auto row = std::make_unique<_ParamDiag>();
        row->name = p->GetAttribute("Name");
        if (row->name.empty()) continue;
        bool isSigned = false, writable = true;
        uint32_t size = 0;
        const int code = device.GetCellInfo(row->name.c_str(), &isSigned, &size, &writable);
        // A cell the dictionary lacks gets no row. Any other failure code still gives one, with
        // size 0, unsigned and read-only.
        if (code == CTesk::kCellMissing) continue;
        if (code == 0) {
            row->size = size;
            row->isSigned = isSigned;
            row->writable = coreInfo || writable;
        } else {
            // Without the dictionary's word the row is never written.
            row->writable = false;
        }
        row->K = p->GetAttributeDouble("K", 1.0);
        row->format = RowFormat(row->K);
        row->description = p->GetAttribute("Descr");
        row->unit = p->GetAttribute("Ua");
        row->cell.SetSizeSign(row->size, row->isSigned);
        // Grid rows count from 1 and only over the rows kept, so a skipped `P` leaves no gap.
        row->gridRow = static_cast<int>(rows.size()) + 1;
        rows.push_back(std::move(row));
    }
    return rows;
}

void ReadOnce(CTesk& device, const std::vector<CellTarget>& cells) {
    // Both vectors get their full size here because the group items hold pointers to their
    // elements; growing them later would leave those pointers dangling.
    std::vector<uint32_t> values(cells.size(), 0);
    std::vector<int> results(cells.size(), -1);
    // 120 cells go in three executions: 0-49, 50-99 and 100-119.
    for (size_t first = 0; first < cells.size(); first += kCellsPerGroup) {
        const size_t end = std::min(cells.size(), first + kCellsPerGroup);
        device.ClearDefaultGroup();
        for (size_t i = first; i < end; ++i)
            if (device.AddReadItem(cells[i].first.c_str(), &values[i], 4, &results[i]) < 0) results[i] = -1;
        device.ExecuteDefaultGroup();
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        // The size and sign tell how a value is shown; the cyclic group sets them too.
        if (cells[i].second->GetSizeSign() == 0) {
            bool isSigned = false, writable = false;
            uint32_t size = 0;
            if (device.GetCellInfo(cells[i].first.c_str(), &isSigned, &size, &writable) == 0)
                cells[i].second->SetSizeSign(size, isSigned);
        }
        // A failed read leaves the cell's previous value in place and changes only its status.
        if (results[i] == 0) cells[i].second->SetValue(values[i]);
        cells[i].second->SetStatus(results[i] == 0 ? kStatusValid : kStatusMissing);
    }
}

int StartGroup(CTesk& device, const std::vector<CellTarget>& cells, uint32_t periodMs) {
    CMainApi* api = device.Api();
    CTesksWnd* wnd = device.CommWindow();
    if (!api || !wnd) return -1;
    CMain* core = api->Core();
    core->ClearLastError();
    const int group = core->GroupCreate(wnd->handle(), kCyclicNotifyMessage);
    if (group < 0) return -1;
    for (const CellTarget& cell : cells) device.AddCyclicItem(group, cell.first.c_str(), cell.second, 0);
    api->GroupExecute(group, true, static_cast<int>(periodMs));
    return group;
}

// A negative id, as StartGroup returns on failure, is ignored.
void StopGroup(CTesk& device, int group) {
    if (group < 0) return;
    if (CMainApi* api = device.Api()) {
        api->Core()->ClearLastError();
        api->Core()->GroupDestroy(group);
    }
}

std::vector<int> WriteOnce(CTesk& device, const std::vector<std::pair<std::string, uint32_t>>& values) {
    // The write items point at these copies, so the vector must keep its size until the last
    // execution.
    std::vector<uint32_t> words(values.size());
    // A result that nothing fills in stays -1 and so does not read as success.
    std::vector<int> results(values.size(), -1);
    for (size_t first = 0; first < values.size(); first += kCellsPerGroup) {
        const size_t end = std::min(values.size(), first + kCellsPerGroup);
        device.ClearDefaultGroup();
        for (size_t i = first; i < end; ++i) {
            words[i] = values[i].second;
            // A cell that cannot be added keeps the add's code as its result.
            if (const int added = device.AddWriteItem(values[i].first.c_str(), &words[i], 4, &results[i]); added < 0)
                results[i] = added;
        }
        device.ExecuteDefaultGroup();
    }
    return results;
}

int CPageGroups::Start(CTesk& device, const std::vector<CellTarget>& cells, uint32_t periodMs) {
    // Groups of an earlier start are destroyed first; otherwise their ids would be mixed with the
    // new ones.
    Stop(device);
    for (size_t first = 0; first < cells.size(); first += kCellsPerGroup) {
        const std::vector<CellTarget> part(
            cells.begin() + static_cast<long>(first),
            cells.begin() + static_cast<long>(std::min(cells.size(), first + kCellsPerGroup)));
        const int group = StartGroup(device, part, periodMs);
        // Groups made before a failure stay in m_ids, so Stop still destroys them and the first id
        // is returned.
        if (group < 0) break;
        m_ids.push_back(group);
    }
    return m_ids.empty() ? -1 : m_ids.front();
}

void CPageGroups::Stop(CTesk& device) {
    for (int group : m_ids) StopGroup(device, group);
    // With the list empty, a second Stop does nothing.
    m_ids.clear();
}

std::vector<CellTarget> RowCells(const std::vector<std::unique_ptr<_ParamDiag>>& rows,
                                 const std::vector<CellTarget>& first) {
    std::vector<CellTarget> cells = first;
    // The pointers stay good while the rows live, even if the vector of rows grows or moves,
    // because each row is its own heap object.
    for (const auto& row : rows) cells.emplace_back(row->name, &row->cell);
    return cells;
}

}  // namespace avrcells

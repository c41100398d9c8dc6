/*
 * Decides which digital I/Os a settings page offers, which function choices block a write, and how
 * debounce times convert between raw units and milliseconds. The refusal checks take the rows of
 * one page, resolve a row's code to its list element, and compare that element's correlation or
 * exclusive flag with the rows. An empty string means no objection.
 */
#include "device/drivesetup/DriveSetupIo.h"

#include <cmath>

#include "device/values/NumberText.h"
#include "platform/StrPrintf.h"

namespace device {

bool HardwareAdmits(int32_t hardwareMin, uint32_t hardwareRevision) {
    return hardwareMin == -1 || hardwareRevision == 0xFFFFFFFFu ||
           static_cast<uint32_t>(hardwareMin) <= hardwareRevision;
}

// The returned pointers are borrowed from parameters.ioLists, so they hold only while those lists
// exist.
std::vector<Cio_List*> DigitalIoLists(CParametri& parameters, uint32_t hardwareRevision, size_t* dropped) {
    std::vector<Cio_List*> lists;
    size_t more = 0;
    for (const auto& list : parameters.ioLists) {
        if (list->type != 0 || list->elements.empty() || !HardwareAdmits(list->hardwareMin, hardwareRevision)) continue;
        if (lists.size() < kMaxDigitalIos)
            lists.push_back(list.get());
        else
            ++more;
    }
    if (dropped) *dropped = more;
    return lists;
}

int IoPageCount(size_t ioCount) {
    // Rounds up: 8 I/Os give 15 / 8 = 1 page, 9 give 16 / 8 = 2, and 0 gives 0, raised to 1 below.
    const size_t pages = (ioCount + kIoRowsPerPage - 1) / kIoRowsPerPage;
    return pages == 0 ? 1 : static_cast<int>(pages);
}

std::string FunctionItemText(const Cio_ListElement& element) {
    return strprintf("%s - %s", element.direction == 0 ? "IN" : "OUT", element.name.c_str());
}

const Cio_ListElement* ElementOfCode(const Cio_List& list, int32_t code) {
    for (const auto& element : list.elements)
        if (element->code == code) return element.get();
    return nullptr;
}

namespace {

const Cio_ListElement* Selected(const IoRow& row) {
    return row.list && row.selected ? ElementOfCode(*row.list, row.code) : nullptr;
}

}  // namespace

int ImpliedRow(const std::vector<IoRow>& rows, size_t row, std::string* expectedText) {
    const Cio_ListElement* element = row < rows.size() ? Selected(rows[row]) : nullptr;
    if (!element || element->correlatedAddress < 0 || element->correlatedName.empty()) return -1;
    for (size_t other = 0; other < rows.size(); ++other) {
        const Cio_List* list = rows[other].list;
        if (!list || list->address != element->correlatedAddress) continue;
        for (const auto& candidate : list->elements)
            if (candidate->name == element->correlatedName) {
                if (expectedText) *expectedText = FunctionItemText(*candidate);
                return static_cast<int>(other);
            }
        // The first row with the correlated address decides; if its list lacks the name, later
        // rows are not tried.
        return -1;
    }
    return -1;
}

std::string ImplicationRefusal(const std::vector<IoRow>& rows, size_t row) {
    std::string expected;
    const int other = ImpliedRow(rows, row, &expected);
    // Texts are compared, so the IN or OUT prefix must match too. An implied I/O that is not among
    // these rows gives -1 and no refusal.
    if (other < 0 || rows[static_cast<size_t>(other)].shownText == expected) return {};
    const Cio_ListElement* element = Selected(rows[row]);
    return strprintf("'%s' on '%s' implies that there must be '%s' on '%s'.", element->name.c_str(),
                     rows[row].list->title.c_str(), element->correlatedName.c_str(),
                     rows[static_cast<size_t>(other)].list->title.c_str());
}

std::string ExclusiveRefusal(const std::vector<IoRow>& rows, size_t row) {
    const Cio_ListElement* element = row < rows.size() ? Selected(rows[row]) : nullptr;
    if (!element || !element->exclusive) return {};
    // Codes are compared without regard to which list each row has.
    for (size_t other = 0; other < rows.size(); ++other)
        if (other != row && rows[other].selected && rows[other].code == rows[row].code)
            return strprintf("%s: only one I/O with this functionality is permitted.", rows[row].shownText.c_str());
    return {};
}

std::string DebounceText(uint32_t value, int32_t debounceStep) {
    // A raw 1500 shows as 1.500 with a step and as 150.000 without one.
    return strprintf("%.3f", static_cast<double>(value) / (debounceStep > 0 ? 1000.0 : 10.0));
}

uint32_t DebounceValue(double milliseconds, int32_t debounceStep) {
    // Without a step 0.25 ms becomes 2.5 and is cut to 2; with one it becomes 250.
    return static_cast<uint32_t>(PinnedInt64(TruncateToWhole(milliseconds * (debounceStep > 0 ? 1000.0 : 10.0))));
}

// A step of 500 moves the field by 0.5 ms; without a step, 0.2 ms is two raw units.
double DebounceSpinStepMs(int32_t debounceStep) { return debounceStep >= 1 ? debounceStep / 1000.0 : 0.2; }

}  // namespace device

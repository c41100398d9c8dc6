#pragma once
// The digital I/O rules of the I/O settings dialog without its window: which I/Os it shows and on
// how many pages, the functions a row offers, the implications and exclusive functions that refuse a
// write, and the debounce time's units.
#include <cstdint>
#include <string>
#include <vector>

#include "model/Parametri.h"

namespace device {

inline constexpr size_t kIoRowsPerPage = 8;
// The masks are 32 bits wide.
inline constexpr size_t kMaxDigitalIos = 32;

// Whether an element or list of that minimum hardware revision is there (-1: always; a revision
// not read, 0xFFFFFFFF, admits everything).
bool HardwareAdmits(int32_t hardwareMin, uint32_t hardwareRevision);
// The digital I/Os with elements the hardware admits, at most 32; `dropped` gets how many more there were.
std::vector<Cio_List*> DigitalIoLists(CParametri& parameters, uint32_t hardwareRevision, size_t* dropped = nullptr);
// Pages of eight rows, at least one.
int IoPageCount(size_t ioCount);

// A row's function item: "IN - name" or "OUT - name".
std::string FunctionItemText(const Cio_ListElement& element);
const Cio_ListElement* ElementOfCode(const Cio_List& list, int32_t code);

// One row of the shown page: its I/O and the code its list shows (none: nothing selected).
struct IoRow {
    const Cio_List* list = nullptr;
    bool selected = false;
    int32_t code = 0;
    std::string shownText;  // the list's text
};

// The row that `row`'s function implies and the item text it must show; -1 when it implies none
// among the page's rows.
int ImpliedRow(const std::vector<IoRow>& rows, size_t row, std::string* expectedText);
// The refusal of a row whose implied function is not shown: "'%s' on '%s' implies that there must
// be '%s' on '%s'."; empty when none.
std::string ImplicationRefusal(const std::vector<IoRow>& rows, size_t row);
// "%s: only one I/O with this functionality is permitted." when an Exclusive function is shown on
// another row of the page too; empty otherwise.
std::string ExclusiveRefusal(const std::vector<IoRow>& rows, size_t row);

// The debounce time: microseconds when the description gives a step (DebounceTime > 0), else
// hundreds of microseconds; shown in milliseconds.
std::string DebounceText(uint32_t value, int32_t debounceStep);
uint32_t DebounceValue(double milliseconds, int32_t debounceStep);
double DebounceSpinStepMs(int32_t debounceStep);

}  // namespace device

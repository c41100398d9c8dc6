/*
 * Allocates the read and edit records, and destroys list entries and variables in Clear, which
 * ends pointers to their cells.
 */
#include "model/Parametri.h"

CParametri::CParametri() : readData(std::make_unique<CParamData>()), editData(std::make_unique<CParamData>()) {}

CParametri::~CParametri() { Clear(); }

void CParametri::Clear() {
    for (auto& list : ioLists) {
        if (list) list->elements.clear();
    }
    ioLists.clear();
    ioLists.shrink_to_fit();
    variables.clear();
    variables.shrink_to_fit();
}

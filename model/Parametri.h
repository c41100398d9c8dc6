#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/ParamData.h"
#include "model/ParamDw.h"

// One selectable function of an I/O function list (filled from the description's IO_SETTINGS).
struct Cio_ListElement {
    virtual ~Cio_ListElement() = default;
    std::string hardwareName;
    std::string statusText;
    int32_t direction = 2;  // 0 IN, 1 OUT, 2 otherwise
    std::string name;
    int32_t code = 0;
    std::string correlatedName;
    int32_t correlatedAddress = 0;
    std::string unitText;
    double displayFactor = 1.0;
    int32_t deviceMin = 0;
    int32_t deviceMax = 0;
    std::string displayText;
    bool reservedOutput = false;
    bool exclusive = false;
    bool active = false;
    bool debounce = false;
    bool resistance = false;
    int32_t hardwareMin = 0;
};

// One I/O function list; its cell is read cyclically under the list's dictionary name.
struct Cio_List {
    virtual ~Cio_List() = default;
    int32_t work = 0;
    int32_t address = -1;
    int32_t position = -1;
    int32_t genericCode = 1;  // 2 for an output list
    int32_t hardwareMin = -1;
    int32_t type = 0;       // 0 digital, 1 analog
    int32_t direction = 2;  // 0 IN, 1 OUT, 2 otherwise
    std::string vocabularyName;
    std::string title;
    std::vector<std::unique_ptr<Cio_ListElement>> elements;
    CParamDw cell;
    bool readOnly = false;
};

// One status-panel variable (the description's VARIABLES list).
struct Cvariables {
    std::string title;
    std::string name;
    std::string unit;
    double factor = 1.0;
    CParamDw cell;
    int32_t panelValue1 = 0;   // owned by the status panel
    int32_t panelValue2 = -1;  // owned by the status panel
    int32_t decimals = 0;
};

// The device object's parameter set: the values as read from the drive, the values being edited,
// and the lists that the device description supplies.
class CParametri {
public:
    CParametri();
    CParametri(const CParametri&) = delete;
    CParametri& operator=(const CParametri&) = delete;
    virtual ~CParametri();

    // Empties the I/O lists and the variables; both records and their cells stay as they are.
    void Clear();

    std::vector<std::unique_ptr<Cio_List>> ioLists;
    std::vector<std::unique_ptr<Cvariables>> variables;
    std::unique_ptr<CParamData> readData;  // filled by the read groups
    std::unique_ptr<CParamData> editData;  // what the setup pages edit and write
};

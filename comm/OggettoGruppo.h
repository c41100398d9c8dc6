#pragma once
// One register block of a one-shot group execution.
#include <cstdint>
#include <vector>

#include "comm/Group.h"

class COggettoGruppo {
public:
    virtual ~COggettoGruppo() = default;

    uint16_t start = 0;
    uint8_t byteCount = 0;  // for a single item its size
    uint8_t write = 0;
    std::vector<_Variable*> variables;
};

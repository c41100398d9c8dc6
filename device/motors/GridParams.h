#pragma once
// One parameter record of the motor recalculation: a drive cell's raw value, how the grid shows it
// and whether the write sends it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CGridParams {
public:
    // The name of a group heading's record.
    static constexpr const char* kGroupName = "param_grid_group";
    // The text of a value that was neither read nor computed.
    static constexpr const char* kReadErrorText = "read error";

    CGridParams() = default;
    CGridParams(std::string name_, std::string title_, std::string unit_, double factor_, int decimals_, int valueSize_,
                uint8_t writeFlag_)
        : name(std::move(name_)),
          title(std::move(title_)),
          unit(std::move(unit_)),
          factor(factor_),
          decimals(decimals_),
          valueSize(valueSize_),
          writeFlag(writeFlag_) {}
    virtual ~CGridParams() = default;

    bool IsGroup() const { return name == kGroupName; }
    // The raw value times the factor with the record's decimals (signed 32-bit for value size 4), or
    // "read error" while the value is not known.
    std::string FormatValue() const;

    std::string name;
    std::string title;
    uint32_t value = 0;
    std::string valueText;
    std::string unit;
    double factor = 1.0;
    int decimals = 0;
    int valueSize = 4;  // 4: shown as signed 32-bit; 0: unsigned
    uint8_t writeFlag = 1;
    std::vector<std::string> linkedNames;
    // The value came from the drive, from the motor data, from the recalculation or from the user;
    // a value that did none of these is never written.
    bool known = false;
};

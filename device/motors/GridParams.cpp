/*
 * Formats a record's raw value: 0xFFFFFFFF with size 4, factor 0.1 and one decimal gives "-0.1".
 */
#include "device/motors/GridParams.h"

#include "platform/StrPrintf.h"

std::string CGridParams::FormatValue() const {
    if (!known) return kReadErrorText;
    const double raw = valueSize == 4 ? static_cast<double>(static_cast<int32_t>(value)) : static_cast<double>(value);
    return platform::strprintf("%.*f", decimals, raw * factor);
}

#pragma once
// Result codes of the communication core (all negative), named once in ResultCodes.def.

enum class CoreResult {
#define CORE_RESULT(name, code, text) name,
#include "comm/ResultCodes.def"
#undef CORE_RESULT
};
int CoreResultCode(CoreResult result);
const char* CoreResultText(CoreResult result);

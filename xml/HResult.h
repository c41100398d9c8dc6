#pragma once
#include <cstdint>

// The result type of the XML load and save operations: 0 for success, negative for failure.
#ifndef SOLVANE_HRESULT_DEFINED
#define SOLVANE_HRESULT_DEFINED
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
#endif

/*
 * Sizes the text buffer once; zero or negative sizes give an empty one.
 */
#include "model/ParamChar.h"

CParamChar::CParamChar(int32_t size) : m_buffer(size > 0 ? static_cast<size_t>(size) : 0, '\0') {}

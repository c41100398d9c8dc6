#pragma once
#include <cstdint>
#include <vector>

#include "model/ParamBase.h"

// A text cell: a zero-filled buffer of a fixed size.
class CParamChar : public CParamBase {
public:
    explicit CParamChar(int32_t size);
    ~CParamChar() override = default;

    int32_t GetSize() const { return static_cast<int32_t>(m_buffer.size()); }
    char* GetBuffer() { return m_buffer.data(); }
    const char* GetBuffer() const { return m_buffer.data(); }

private:
    std::vector<char> m_buffer;
};

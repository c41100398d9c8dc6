#include "model/ParamDw.h"

CParamDw::CParamDw(const CParamDw& other)
    : CParamBase(other),
      m_value(other.GetValue()),
      m_notifyCode(other.GetNotifyCode()),
      m_sizeSign(other.GetSizeSign()) {}

CParamDw& CParamDw::operator=(const CParamDw& other) {
    if (this != &other) {
        CParamBase::operator=(other);
        SetValue(other.GetValue());
        SetNotifyCode(other.GetNotifyCode());
        SetSizeSign(other.GetSizeSign());
    }
    return *this;
}

void CParamDw::SetSizeSign(uint32_t sizeBytes, bool isSigned) {
    // Seven bits hold the size: a larger cell saturates at 127 rather than wrapping to a small size.
    const uint32_t size = sizeBytes > 127 ? 127 : sizeBytes;
    SetSizeSign(static_cast<uint8_t>((size << 1) | (isSigned ? 1u : 0u)));
}

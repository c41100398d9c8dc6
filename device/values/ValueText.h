#pragma once
// Raw device values as the pages show them, and back: packed time stamps, CiA 402 drive states,
// values scaled by the description's DivMult/DivMultType pair, plain integers and the base-2 form of
// the watch window; and the description of one recordable oscilloscope variable. Stateless.
#include <cstdint>
#include <string>

class CXmlNode;

// One selectable oscilloscope channel variable.
struct ComboChannelsTypes {
    std::string Title;
    std::string Name;
    std::string ua;
    double DivMult = 1.0;
    std::string DivMultType;
    int32_t integer = 1;  // 1 integer samples, 0 32-bit float samples
    int32_t NumDec = 0;
    int32_t Polarity = 0;
    int32_t Code = 0;
};

std::string FormatValueOrTimeStamp(uint32_t value);
void Cia402StateName(int state, std::string& out);
int Cia402StateFromStatusword(uint32_t statusword);
double FormatScaledValue(int32_t raw, std::string* out, const char* divMultType, int decimals, uint32_t size,
                         double divMult);
double ScaleRawValue(int32_t raw, const char* divMultType, double divMult);
// The drive value of a scaled value; false (nothing stored) when it has none in 32 bits.
bool UnscaleValue(const char* divMultType, double value, double divMult, int32_t* out);
std::string FormatRoundedValue(int decimals, double value);
std::string FormatInteger(const void* data, uint32_t size, bool isSigned);
std::string FormatIecBinaryLiteral(uint32_t value, uint32_t format);
void ReadVariableDescription(const CXmlNode* element, ComboChannelsTypes& out);

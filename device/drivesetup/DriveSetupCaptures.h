#pragma once
// The lists of the captures page from the description's DRIVE_SETUP\CAPTURES: the variables a unit
// may latch, its trigger inputs, its states and the trigger edges, with the user units resolved.
#include <map>
#include <string>
#include <vector>

class CUnitConversion;
class CXmlNode;

namespace device {

struct CVarCapture {
    std::string Title, Name, ua;
    long Code = 0;
    std::string DivMultType = "D";
    double DivMult = 1.0;
    int NumDec = 0;
    bool Analog = false;
};

struct CaptureLists {
    std::vector<CVarCapture> variables, triggers;
    std::map<long, std::string> states;
    std::vector<std::pair<std::string, long>> edges;  // title, value
};

// 0 read, 1 no DRIVE_SETUP\CAPTURES, 2 no description.
int LoadCaptureLists(const CXmlNode* root, const CUnitConversion* units, CaptureLists& lists);

}  // namespace device

#pragma once
// The cells of the drive setup pages by dictionary name: the read set (filled by the pages' cyclic
// groups) and the edit set (what a page last showed or wrote). Names the parameter record binds go
// to its members, so the other windows see the same values; the rest live here.
#include <map>
#include <memory>
#include <string>

#include "model/ParamDw.h"

class CParamData;
class CParametri;

namespace device {

class CSetupCells {
public:
    explicit CSetupCells(CParametri* parameters);
    CSetupCells(const CSetupCells&) = delete;
    CSetupCells& operator=(const CSetupCells&) = delete;

    CParamDw& Read(const std::string& name);
    CParamDw& Edit(const std::string& name);
    // The read-set value shown: copied into the edit set as valid.
    void ShowValue(const std::string& name);

private:
    CParamDw* Bound(CParamData* data, const std::string& name);
    CParamDw& Cell(CParamData* data, std::map<std::string, std::unique_ptr<CParamDw>>& own, const std::string& name);

    CParametri* m_parameters;
    std::map<std::string, std::unique_ptr<CParamDw>> m_read, m_edit;
};

}  // namespace device

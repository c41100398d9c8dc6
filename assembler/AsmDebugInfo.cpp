// The compiler's debug information: the values the templates use, and the code range of each unit.
#include "assembler/AsmCompiler.h"
#include "platform/StrPrintf.h"

namespace {

int32_t Attribute(const CXmlNode* node, const char* name, int32_t defaultValue) {
    return static_cast<int32_t>(node->GetAttributeLong(name, defaultValue));
}

}  // namespace

void ASMCompiler::ReadDbi() {
    // A stack figure absent from the .dbi reads as -1, so nothing from an earlier load lingers.
    RSMaxSize = RSSize = RSMaxDepth = RSMaxNestedDepth = PSMaxSize = PSSize = -1;
    m_programNames.clear();
    m_programLocalSizes.clear();
    m_pouByName.clear();
    CXmlNode& root = m_dbi.GetRoot();
    if (CXmlNode* stack = root.FindChild("RETURNSTACK")) {
        RSMaxSize = Attribute(stack, "maxsize", -1);
        RSSize = Attribute(stack, "size", -1);
        RSMaxDepth = Attribute(stack, "maxdepth", -1);
        RSMaxNestedDepth = Attribute(stack, "maxnesteddepth", -1);
    }
    if (CXmlNode* stack = root.FindChild("PARAMETERSTACK")) {
        PSMaxSize = Attribute(stack, "maxsize", -1);
        PSSize = Attribute(stack, "size", -1);
    }
    if (CXmlNode* areas = root.FindChild("AREAS")) {
        // Without a used size in the .dbi the whole area counts as used, so the area sizes must
        // already be set when this runs.
        GLOBALAreaUsed = Attribute(areas, "globalused", GLOBALAreaSize);
        RETAINAreaUsed = Attribute(areas, "retainused", RETAINAreaSize);
        GlobalMapSign = Attribute(areas, "globalsign", -1);
        RetainMapSign = Attribute(areas, "retainsign", -1);
        DBISign = Attribute(areas, "dbisign", -1);
    }
    if (CXmlNode* list = root.FindChild("POU_LIST")) {
        for (const auto& pou : list->Children()) {
            if (pou->GetName() != "POU") continue;
            // POUs of every type are indexed, though only programs enter the two lists below. The
            // pointers belong to m_dbi and die when that document is cleared or reloaded.
            m_pouByName.emplace(pou->GetAttribute("name"), pou.get());
            if (pou->GetAttribute("type") != "PROGRAM") continue;
            // Both vectors grow together: ProgramLocalSize uses one index for the two.
            m_programNames.push_back(pou->GetAttribute("name", "???"));
            m_programLocalSizes.push_back(Attribute(pou.get(), "localsize", -1));
        }
    }
}

// The first program of that name wins. -1 means either an unknown name or a program without a
// localsize.
int32_t ASMCompiler::ProgramLocalSize(std::string_view programName) const {
    for (size_t i = 0; i < m_programNames.size(); ++i) {
        if (m_programNames[i] == programName) return m_programLocalSizes[i];
    }
    return -1;
}

// Takes the last label in the collection as the start of the unit, so the label has to be added
// before this call. Only the first pass does so, as labels are added only then.
void ASMCompiler::SetPouBegin() {
    if (m_pass != 0 || m_labels.GetCount() == 0) return;
    const CLabel* label = m_labels.GetAt(m_labels.GetCount() - 1);
    size_t underscore = label->m_name.find('_');
    // The unit's name follows the first underscore: "P_MAIN_2" gives "MAIN_2". A label without an
    // underscore is used whole.
    std::string unit = underscore == std::string::npos ? label->m_name : label->m_name.substr(underscore + 1);
    auto it = m_pouByName.find(unit);
    if (it == m_pouByName.end()) return;
    it->second->SetAttributeLong("pcbegin", label->m_address);
    m_currentUnit = it->second;
}

void ASMCompiler::SetPouEnd() {
    if (m_pass == 0) {
        if (!m_currentUnit) {
            RecordError("ERROR: found POU_END without POU_BEGIN");
        } else {
            // m_address already stands behind the unit's last instruction, so pcend is exclusive:
            // 6 bytes from pcbegin 10 give pcend 16.
            m_currentUnit->SetAttributeLong("pcend", m_address);
        }
    }
    m_currentUnit = nullptr;
}

void ASMCompiler::SetProgramName(std::string_view name) {
    ProgramName.assign(name);
    // The CRC starts at 0xFFFF, so an empty name leaves 65535 in ProgramNameCrc.
    uint16_t crc = 0xFFFF;
    for (char c : name) crc = Crc16Update(static_cast<uint8_t>(c), crc);
    ProgramNameCrc = crc;
}

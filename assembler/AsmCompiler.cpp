/*
 * Ties the names used in target templates to the compiler's own fields, clears the state between
 * runs and supplies small path and CRC helpers. The constructor builds the name table once, with
 * pointers to the fields rather than copies, so a lookup returns what a field holds at that
 * moment. Resetting a run therefore changes values but leaves the table alone. Errors from the run
 * gather in one text, which the reset empties. The path and CRC helpers use no compiler state.
 */
#include "assembler/AsmCompiler.h"

#include "platform/BuildVersion.h"
#include "platform/Crc16.h"

namespace {

// The assembler's own build number stands where the version resource's fourth number stood.
#ifdef SOLVANE_VERSION_BUILD
constexpr int32_t kAssemblerBuildNumber = SOLVANE_VERSION_BUILD;
#else
constexpr int32_t kAssemblerBuildNumber = SOLVANE_VERSION_PATCH;
#endif

// Must not be smaller than the list in the constructor, which fills 38 slots by index without a
// bounds check.
constexpr size_t kHeaderVariableSlots = 100;

}  // namespace

ASMCompiler::ASMCompiler() {
    // Set here and not in ResetRun, so it holds for the life of the object.
    AssemblerVersion = kAssemblerBuildNumber;
    struct Entry {
        const char* name;
        int32_t* integer;
        std::string* text;
        bool marker;
    };
    // Each entry uses exactly one kind: an integer field, a text field or the marker. The pointers
    // lead into this object, so a memberwise copy of the compiler would still read the fields of
    // the original.
    const Entry entries[] = {
        {"CompilerVersion", &CompilerVersion, nullptr, false},
        {"AssemblerVersion", &AssemblerVersion, nullptr, false},
        {"INPUTAreaSegment", &INPUTAreaSegment, nullptr, false},
        {"INPUTAreaSize", &INPUTAreaSize, nullptr, false},
        {"INPUTAreaUsed", &INPUTAreaUsed, nullptr, false},
        {"OUTPUTAreaSegment", &OUTPUTAreaSegment, nullptr, false},
        {"OUTPUTAreaSize", &OUTPUTAreaSize, nullptr, false},
        {"OUTPUTAreaUsed", &OUTPUTAreaUsed, nullptr, false},
        {"MEMORYAreaSegment", &MEMORYAreaSegment, nullptr, false},
        {"MEMORYAreaSize", &MEMORYAreaSize, nullptr, false},
        {"MEMORYAreaUsed", &MEMORYAreaUsed, nullptr, false},
        {"GLOBALAreaSegment", &GLOBALAreaSegment, nullptr, false},
        {"GLOBALAreaSize", &GLOBALAreaSize, nullptr, false},
        {"GLOBALAreaUsed", &GLOBALAreaUsed, nullptr, false},
        {"RETAINAreaSegment", &RETAINAreaSegment, nullptr, false},
        {"RETAINAreaSize", &RETAINAreaSize, nullptr, false},
        {"RETAINAreaUsed", &RETAINAreaUsed, nullptr, false},
        {"SelectedProgramEntryPoint", &SelectedProgramEntryPoint, nullptr, false},
        {"SelectedProgramId", &SelectedProgramId, nullptr, false},
        {"Operand0", &Operand0, nullptr, false},
        {"Operand1", &Operand1, nullptr, false},
        {"Operand2", &Operand2, nullptr, false},
        {"Operand3", &Operand3, nullptr, false},
        {"ProgramName", nullptr, &ProgramName, false},
        {"ProgramVersion", &ProgramVersion, nullptr, false},
        {"CRC16", nullptr, nullptr, true},
        {"RSMaxSize", &RSMaxSize, nullptr, false},
        {"RSSize", &RSSize, nullptr, false},
        {"RSMaxDepth", &RSMaxDepth, nullptr, false},
        {"RSMaxNestedDepth", &RSMaxNestedDepth, nullptr, false},
        {"PSMaxSize", &PSMaxSize, nullptr, false},
        {"PSSize", &PSSize, nullptr, false},
        {"SelectedProgramLocalUsed", &SelectedProgramLocalUsed, nullptr, false},
        {"GlobalMapSign", &GlobalMapSign, nullptr, false},
        {"RetainMapSign", &RetainMapSign, nullptr, false},
        {"ProgramNameCrc", &ProgramNameCrc, nullptr, false},
        {"FileTime", &FileTime, nullptr, false},
        {"DBISign", &DBISign, nullptr, false},
    };
    // Sized in one step before the index takes views of the slot names; growing the vector later
    // could move the names those views refer to.
    m_headerVariables.resize(kHeaderVariableSlots);
    size_t index = 0;
    for (const Entry& entry : entries) {
        HeaderVariable& slot = m_headerVariables[index];
        slot.name = entry.name;
        slot.integer = entry.integer;
        slot.text = entry.text;
        slot.marker = entry.marker;
        m_headerIndex.emplace(std::string_view(slot.name), index);
        ++index;
    }
}

ASMCompiler::~ASMCompiler() = default;

void ASMCompiler::RecordError(std::string_view message) {
    // The line break comes first, so a text with errors begins with one: messages A and B give
    // "\nA\nB".
    m_errorText += '\n';
    m_errorText.append(message);
}

// Returns the run's results and inputs to their starting values. A field added for a run has to be
// cleared here as well, or its value leaks into the next one.
void ASMCompiler::ResetRun() {
    m_pass = 0;
    m_address = 0;
    m_errorText.clear();
    m_target = nullptr;
    m_dbi.Clear();
    m_dbiLoaded = false;
    m_pouByName.clear();
    m_currentUnit = nullptr;
    m_programNames.clear();
    m_programLocalSizes.clear();
    m_labels.RemoveAll();
    m_definitions.RemoveAll();
    m_programCode.clear();
    m_listingColumn = 0;
    m_instructionTemplates.clear();
    m_haveTokenElement = false;
    m_haveDataFormat = false;
    m_formatCache.clear();
    Operand0 = Operand1 = Operand2 = Operand3 = 0;
    FileTime = ProgramVersion = 0;
    ProgramName.clear();
    ProgramNameCrc = 0;
    CompilerVersion = 1;
    // -1 stands for "not selected", since 0 is a possible address.
    SelectedProgramEntryPoint = SelectedProgramLocalUsed = SelectedProgramId = -1;
    GlobalMapSign = RetainMapSign = DBISign = -1;
    INPUTAreaSegment = INPUTAreaSize = INPUTAreaUsed = 0;
    OUTPUTAreaSegment = OUTPUTAreaSize = OUTPUTAreaUsed = 0;
    MEMORYAreaSegment = MEMORYAreaSize = MEMORYAreaUsed = 0;
    GLOBALAreaSegment = GLOBALAreaSize = GLOBALAreaUsed = 0;
    RETAINAreaSegment = RETAINAreaSize = RETAINAreaUsed = 0;
    RSMaxSize = RSSize = RSMaxDepth = RSMaxNestedDepth = PSMaxSize = PSSize = 0;
}

// Copies the current value out and returns its kind. Only the output that fits the kind is
// written, so the caller's starting value stays in the other; either pointer may be null. Unknown
// names give kHeaderNone.
int ASMCompiler::FindHeaderVariable(std::string_view name, int32_t* integerOut, std::string* stringOut) const {
    auto it = m_headerIndex.find(name);
    if (it == m_headerIndex.end()) return kHeaderNone;
    const HeaderVariable& entry = m_headerVariables[it->second];
    if (entry.integer) {
        if (integerOut) *integerOut = *entry.integer;
        return kHeaderInteger;
    }
    if (entry.text) {
        if (stringOut) *stringOut = *entry.text;
        return kHeaderString;
    }
    return entry.marker ? kHeaderMarker : kHeaderNone;
}

// Adds one byte to a running CRC; the result is passed in again with the next byte.
uint16_t Crc16Update(uint8_t byte, uint16_t crc) { return Crc16Modbus(&byte, 1, crc); }

std::string AsmLocalPath(std::string_view name) {
    // Turns "out\prog.bin" into "out/prog.bin", which POSIX file calls can follow.
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// Cuts the extension but keeps the folder: "src/prog.asm" gives "src/prog".
std::string AsmBaseName(std::string_view inputName) {
    size_t folderEnd = inputName.find_last_of("/\\");
    size_t fileStart = folderEnd == std::string_view::npos ? 0 : folderEnd + 1;
    size_t dot = inputName.rfind('.');
    // A dot before the last separator belongs to a folder, so "lib.v2/prog" comes back whole
    // instead of being cut to "lib".
    if (dot == std::string_view::npos || dot < fileStart) return std::string(inputName);
    return std::string(inputName.substr(0, dot));
}

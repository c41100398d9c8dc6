#pragma once
// The state of one assembler run and the steps that use it: target description, header variables and
// debug information, template expansion, instruction encoding and the binary image.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembler/AsmInteger.h"
#include "assembler/Definition.h"
#include "assembler/Label.h"
#include "xml/XmlDocument.h"

enum class AsmKind {
#define ASM_KIND(kind, key, texts, label) kind,
#include "assembler/InstructionKinds.def"
#undef ASM_KIND
};

// The operands of an instruction line as written.
struct AsmWritten {
    AsmInteger integers[3] = {};
    const double* realImmediate = nullptr;  // a PUSH immediate written with a fraction or an exponent
    bool realOverflow = false;              // ... beyond the range of a double
    int line = 0;                           // for the messages; 0 when unknown
};

// What FindHeaderVariable finds.
enum : int { kHeaderNone = -1, kHeaderInteger = 1, kHeaderString = 2, kHeaderMarker = 3 };

class ASMCompiler {
public:
    ASMCompiler();
    virtual ~ASMCompiler();
    ASMCompiler(const ASMCompiler&) = delete;
    ASMCompiler& operator=(const ASMCompiler&) = delete;

    // Target description.
    int LoadTarget(const std::string& fileName, const std::string& targetName);
    CXmlNode* FindTarget(const std::string& fileName, const std::string& targetName);
    int ReadDefinitions();
    // Checks every instruction template once, so that a broken one fails the run instead of shifting
    // every later byte of the image.
    void ValidateInstructionTemplates();
    CXmlNode* FindProgram(std::string_view programName);

    // Header variables and debug information.
    int FindHeaderVariable(std::string_view name, int32_t* integerOut, std::string* stringOut) const;
    void ReadDbi();
    void SetPouBegin();
    void SetPouEnd();
    void SetProgramName(std::string_view name);
    int32_t ProgramLocalSize(std::string_view programName) const;

    // Templates.
    std::string ExpandTemplate(std::string_view templateText);
    int ExpandDefinitions(std::string& text);

    // Instructions. written: what the parser knows of the operands beyond their 64-bit values; without it
    // the 64-bit values are taken as written.
    int MapInstruction(AsmKind kind, const std::string* text1, const std::string* text2, int64_t operand0,
                       int64_t operand1, int64_t operand2, int64_t operand3, const AsmWritten* written = nullptr);
    int EncodeInstruction(std::FILE* listing, std::string_view key);
    void AddLabel(const std::string& name);

    // Binary image.
    int WriteBinary();

    void RecordError(std::string_view message);
    // Resets everything a run sets, as before a new target is loaded.
    void ResetRun();

    // Run state (fields of the run, named as the templates and the driver know them).
    int32_t FileTime = 0;
    int32_t ProgramVersion = 0;
    std::string ProgramName;
    CXmlNode* m_currentUnit = nullptr;
    CXmlDocument m_dbi;
    bool m_dbiLoaded = false;
    int32_t Operand3 = 0, Operand2 = 0, Operand1 = 0, Operand0 = 0;
    std::string m_binaryFileName;
    std::FILE* m_listing = nullptr;  // the listing of the second pass
    std::string m_programCode;
    CDefinitionCollection m_definitions;
    int32_t m_listingColumn = 0;
    std::string m_errorText;
    CLabelCollection m_labels;
    int32_t m_address = 0;
    int32_t m_pass = 0;
    CXmlNode* m_target = nullptr;
    CXmlDocument m_targetDocument;
    std::vector<std::string> m_programNames;
    std::vector<int32_t> m_programLocalSizes;
    int32_t DBISign = -1, GlobalMapSign = -1, RetainMapSign = -1, ProgramNameCrc = 0, CompilerVersion = 1,
            AssemblerVersion = -1;
    int32_t INPUTAreaSegment = 0, INPUTAreaSize = 0, INPUTAreaUsed = 0;
    int32_t OUTPUTAreaSegment = 0, OUTPUTAreaSize = 0, OUTPUTAreaUsed = 0;
    int32_t MEMORYAreaSegment = 0, MEMORYAreaSize = 0, MEMORYAreaUsed = 0;
    int32_t GLOBALAreaSegment = 0, GLOBALAreaSize = 0, GLOBALAreaUsed = 0;
    int32_t RETAINAreaSegment = 0, RETAINAreaSize = 0, RETAINAreaUsed = 0;
    int32_t SelectedProgramEntryPoint = -1, SelectedProgramLocalUsed = -1, SelectedProgramId = -1;
    int32_t RSMaxSize = 0, RSSize = 0, RSMaxDepth = 0, RSMaxNestedDepth = 0, PSMaxSize = 0, PSSize = 0;

private:
    struct HeaderVariable {
        std::string name;
        int32_t* integer = nullptr;
        std::string* text = nullptr;
        bool marker = false;
    };

    CXmlNode* FindTargetIn(const std::string& fileName, const std::string& targetName,
                           std::vector<std::string>& visited);
    void IndexInstructionTemplates();
    const std::string& SubstitutedFormat(const std::string& format);
    bool CheckInstructionTemplate(const std::string& code, std::string& problem);
    bool LayoutFileFormat(const std::string& format, std::string& intermediate, bool& crcWanted);
    bool ResolveFileFormat(const std::string& intermediate, std::string& resolved, bool& crcWanted);
    bool SelectProgramById(int32_t id);
    bool CheckOperands(AsmKind kind, const std::string* type, const AsmWritten& written);
    void RecordRangeError(const std::string& valueText, std::string_view what, int line);

    std::vector<HeaderVariable> m_headerVariables;  // 100 entries, 38 named
    std::unordered_map<std::string_view, size_t> m_headerIndex;
    // First ASM element of each key, lower-cased (keys compare without regard to case).
    std::unordered_map<std::string, CXmlNode*> m_instructionTemplates;
    bool m_haveTokenElement = false;
    bool m_haveDataFormat = false;
    std::unordered_map<std::string, std::string> m_formatCache;
    // Sizes in bits of the elementary types (DATAFORMAT\DATATYPE), which bound their operands.
    std::unordered_map<std::string, int> m_typeBits;
    std::unordered_map<std::string, CXmlNode*> m_pouByName;  // first POU of each name in the .dbi
};

// One step of the CRC-16 with the reflected polynomial 0xA001.
uint16_t Crc16Update(uint8_t byte, uint16_t crc);

// Folder separators are "/" and "\" in names that come from files written on Windows.
std::string AsmLocalPath(std::string_view name);
// The input name up to the last "." of its file name (the whole name when that has none).
std::string AsmBaseName(std::string_view inputName);

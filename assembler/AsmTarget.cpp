// Target description: finding the TARGET (following links), its areas, definitions, programs and the
// instruction templates.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "assembler/AsmCompiler.h"
#include "assembler/AsmTemplate.h"
#include "assembler/MyString.h"
#include "platform/StrPrintf.h"

namespace {

// Bounds a chain of links even when no file repeats: 32 links are followed, the 33rd is refused.
constexpr size_t kMaxLinkDepth = 32;
// A definition longer than this can only come from definitions that refer to each other.
constexpr size_t kMaxDefinitionLength = 1 << 16;
// Limits the messages only; counting goes on, so that the remainder can be given as a number.
constexpr int kMaxTemplateProblemsShown = 20;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for a negative char other than EOF.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Where a "link" of the file `current` points: as it stands when it is absolute ("/" or "\" first, or a
// drive ":"), else beside the file that holds it.
std::string ResolveLink(const std::string& current, const std::string& link) {
    // Reads the first character, so the link must not be empty; FindTargetIn calls only with a
    // link that has text.
    if (link[0] == '/' || link[0] == '\\' || link.find(':') != std::string::npos) return link;
    size_t folderEnd = current.find_last_of("/\\");
    if (folderEnd == std::string::npos) return link;
    // The separator stays with the folder: "cfg/a.xml" with the link "b.xml" gives "cfg/b.xml".
    return current.substr(0, folderEnd + 1) + link;
}

// Brings different spellings of one path to the same key, so "x/../a.xml" and "a.xml" count as one
// file in the link check. A file that does not exist still gets a key, and on an error the local
// path serves instead.
std::string VisitKey(const std::string& fileName) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(AsmLocalPath(fileName), ec);
    return ec ? AsmLocalPath(fileName) : canonical.string();
}

// Returns how many places were replaced, which ReadDefinitions uses to see whether anything
// changed. The pattern must not be empty.
size_t ReplaceAll(std::string& text, const std::string& pattern, const std::string& value) {
    size_t count = 0;
    size_t at = 0;
    while ((at = text.find(pattern, at)) != std::string::npos) {
        text.replace(at, pattern.size(), value);
        // Continues behind the inserted value; a value that contains its own pattern would
        // otherwise be replaced without end.
        at += value.size();
        ++count;
    }
    return count;
}

}  // namespace

// Returns 0, or -1 with m_target null. On success m_target points at a node inside
// m_targetDocument, so it is usable only while that document keeps its contents.
int ASMCompiler::LoadTarget(const std::string& fileName, const std::string& targetName) {
    ResetRun();
    m_target = FindTarget(fileName, targetName);
    if (!m_target) return -1;
    CXmlNode* vm = m_target->FindChild("VM");
    if (!vm) {
        RecordError("Invalid target description file");
        // Cleared so that later calls see no target instead of one without a VM element.
        m_target = nullptr;
        return -1;
    }
    // Ties an area name to the two members it fills, so one loop serves all five areas.
    struct Area {
        const char* name;
        int32_t* segment;
        int32_t* size;
    };
    const Area areas[] = {
        {"INPUT", &INPUTAreaSegment, &INPUTAreaSize},    {"OUTPUT", &OUTPUTAreaSegment, &OUTPUTAreaSize},
        {"MEMORY", &MEMORYAreaSegment, &MEMORYAreaSize}, {"GLOBAL", &GLOBALAreaSegment, &GLOBALAreaSize},
        {"RETAIN", &RETAINAreaSegment, &RETAINAreaSize},
    };
    for (const auto& child : vm->Children()) {
        if (child->GetName() != "AREA") continue;
        std::string name = child->GetAttribute("name");
        for (const Area& area : areas) {
            // A missing attribute gives -1. If a name occurs twice the later AREA wins, and an
            // area that is not listed is left untouched by this loop.
            if (name == area.name) {
                *area.segment = static_cast<int32_t>(child->GetAttributeLong("segment", -1));
                *area.size = static_cast<int32_t>(child->GetAttributeLong("size", -1));
            }
        }
    }
    IndexInstructionTemplates();
    return 0;
}

CXmlNode* ASMCompiler::FindTarget(const std::string& fileName, const std::string& targetName) {
    std::vector<std::string> visited;
    return FindTargetIn(fileName, targetName, visited);
}

// Loads the file and either follows its link or picks a TARGET from it. All files of a chain load
// into the same m_targetDocument, so the node returned belongs to the last one.
CXmlNode* ASMCompiler::FindTargetIn(const std::string& fileName, const std::string& targetName,
                                    std::vector<std::string>& visited) {
    if (FAILED(m_targetDocument.Load(AsmLocalPath(fileName)))) {
        RecordError("Failed to load target description file");
        return nullptr;
    }
    CXmlNode& root = m_targetDocument.GetRoot();
    // COMPILER may be the root itself or a child of it.
    CXmlNode* compiler = root.GetName() == "COMPILER" ? &root : root.FindChild("COMPILER");
    if (!compiler) {
        RecordError("Invalid target description file");
        return nullptr;
    }
    std::string link = compiler->GetAttribute("link");
    // A file with a link only forwards: its own TARGET elements are not looked at.
    if (!link.empty()) {
        // Entered before the comparison below, so that a file linking to itself is caught too.
        visited.push_back(VisitKey(fileName));
        std::string next = ResolveLink(fileName, link);
        if (visited.size() > kMaxLinkDepth ||
            std::find(visited.begin(), visited.end(), VisitKey(next)) != visited.end()) {
            RecordError(strprintf("Invalid target description file (circular link to %s)", link.c_str()));
            return nullptr;
        }
        return FindTargetIn(next, targetName, visited);
    }
    CXmlNode* first = nullptr;
    for (const auto& child : compiler->Children()) {
        if (child->GetName() != "TARGET") continue;
        if (!first) first = child.get();
        // Without a name the first TARGET of the file is taken.
        if (targetName.empty()) return first;
        CMyString names(child->GetAttribute("name"));
        // The name attribute may list several names with commas: for "A,B" both "a" and "B" find
        // this target. An empty piece ends the list.
        for (std::string piece = names.FirstToken(","); !piece.empty(); piece = names.NextToken()) {
            if (EqualsNoCase(piece, targetName)) return child.get();
        }
    }
    RecordError("Target not found");
    return nullptr;
}

int ASMCompiler::ReadDefinitions() {
    CXmlNode* dataFormat = m_target ? m_target->FindChild("COMPILER\\DATAFORMAT") : nullptr;
    m_haveDataFormat = dataFormat != nullptr;
    // The cached formats were expanded with the earlier definitions and would be out of date.
    m_formatCache.clear();
    if (!dataFormat) {
        RecordError("Error in definition node of target description file");
        return -1;
    }
    m_typeBits.clear();
    int previousBits = 0;  // an entry without a size takes the previous entry's
    for (const auto& child : dataFormat->Children()) {
        if (child->GetName() == "DEFINITION")
            m_definitions.Add(child->GetAttribute("name"), child->GetAttribute("value"));
        if (child->GetName() == "DATATYPE") {
            std::string size = child->GetAttribute("size");
            // Sizes 8, none, 16 are read as 8, 8, 16. Entries before the first size get 0.
            if (!size.empty()) previousBits = std::atoi(size.c_str());
            m_typeBits[child->GetAttribute("name")] = previousBits;
        }
    }
    // Values refer to other definitions by "{name}"; rounds repeat until one changes nothing. Acyclic
    // references settle within one round per definition, so more rounds mean a cycle.
    const int count = m_definitions.GetCount();
    std::vector<std::string> patterns;
    for (int j = 0; j < count; ++j) patterns.push_back(AsmBraced(m_definitions.GetAt(j)->m_name));
    for (int round = 0;; ++round) {
        size_t replacements = 0;
        for (int i = 0; i < count; ++i) {
            // Works on a copy, because for j == i the text being changed would otherwise be the
            // replacement value as well.
            std::string value = m_definitions.GetAt(i)->m_value;
            for (int j = 0; j < count; ++j) {
                // With A = "{B}1", B = "{C}" and C = "2", round 0 turns A into "{C}1" and then
                // "21", and B into "2"; round 1 replaces nothing and ends the loop.
                replacements += ReplaceAll(value, patterns[static_cast<size_t>(j)], m_definitions.GetAt(j)->m_value);
                if (value.size() > kMaxDefinitionLength) break;
            }
            m_definitions.GetAt(i)->m_value = std::move(value);
            if (m_definitions.GetAt(i)->m_value.size() > kMaxDefinitionLength) {
                // A value past the limit is treated as a cycle at once: a nonzero count passes the
                // exit below, and the raised round number triggers the error.
                replacements = 1;
                round = count + 1;
                break;
            }
        }
        if (replacements == 0) break;
        if (round > count) {
            std::string names;
            for (int i = 0; i < count; ++i) {
                // Names the definitions that hold themselves or have grown too long. For A = "{B}"
                // and B = "{A}" both values settle at "{A}", so only A is listed.
                if (m_definitions.GetAt(i)->m_value.find(AsmBraced(m_definitions.GetAt(i)->m_name)) !=
                        std::string::npos ||
                    m_definitions.GetAt(i)->m_value.size() > kMaxDefinitionLength) {
                    if (!names.empty()) names += ", ";
                    names += m_definitions.GetAt(i)->m_name;
                }
            }
            RecordError(strprintf("Error in definition node of target description file (circular definition %s)",
                                  names.c_str()));
            return -1;
        }
    }
    return 0;
}

// Keys are stored in lower case, so a lookup has to lower its text too. The entries point into the
// target document and must be rebuilt when another target is loaded.
void ASMCompiler::IndexInstructionTemplates() {
    m_instructionTemplates.clear();
    CXmlNode* token = m_target ? m_target->FindChild("COMPILER\\TOKEN") : nullptr;
    // Remembered apart from the index, since an existing TOKEN element may hold no ASM entries.
    // ValidateInstructionTemplates relies on it before using the element.
    m_haveTokenElement = token != nullptr;
    if (!token) return;
    for (const auto& child : token->Children()) {
        if (child->GetName() == "ASM") m_instructionTemplates.emplace(Lower(child->GetAttribute("asm")), child.get());
    }
}

// Tries each instruction's code without an operand, so that a broken template is reported even if
// no program uses it. Needs LoadTarget and ReadDefinitions to have run.
void ASMCompiler::ValidateInstructionTemplates() {
    // Without definitions every format would look broken; that failure is reported already.
    if (!m_target || !m_haveTokenElement || !m_haveDataFormat) return;
    CXmlNode* token = m_target->FindChild("COMPILER\\TOKEN");
    int problems = 0;
    for (const auto& child : token->Children()) {
        if (child->GetName() != "ASM") continue;
        std::string problem;
        if (CheckInstructionTemplate(child->GetAttribute("code"), problem)) continue;
        if (++problems <= kMaxTemplateProblemsShown) {
            RecordError(strprintf("Error in TOKEN of target description file (instruction '%s': %s)",
                                  child->GetAttribute("asm").c_str(), problem.c_str()));
        }
    }
    // With 25 faulty templates, 20 are reported one by one and this line adds "5 more
    // instructions".
    if (problems > kMaxTemplateProblemsShown) {
        RecordError(strprintf("Error in TOKEN of target description file (%d more instructions)",
                              problems - kMaxTemplateProblemsShown));
    }
}

// Program names must match exactly, unlike target names, where case is ignored. An unknown program
// returns null without recording an error; a missing target or VM element records one.
CXmlNode* ASMCompiler::FindProgram(std::string_view programName) {
    if (!m_target) {
        RecordError("ERROR: target description file not loaded");
        return nullptr;
    }
    CXmlNode* vm = m_target->FindChild("VM");
    if (!vm) {
        RecordError("ERROR: invalid target description file");
        return nullptr;
    }
    for (const auto& child : vm->Children()) {
        if (child->GetName() == "PROGRAM" && child->GetAttribute("name") == programName) return child.get();
    }
    return nullptr;
}

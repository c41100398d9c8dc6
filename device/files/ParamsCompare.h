#pragma once
// Comparison of two parameters files: the differences, explained by the dictionaries matched to each
// file, and their export through a text template. The comparison dialog shows what this computes.
#include <cstdint>
#include <string>
#include <vector>

#include "model/XmlPackageList.h"

class CXmlDocument;

class CParamsCompare {
public:
    struct _ParamDiff {
        std::string name;
        std::string descr1, descr2;
        std::string value1, value2;
        std::string can1, can2;
        std::string title;
        int32_t modbus1 = 0, modbus2 = 0;
        int32_t priority = 0;
        // The file's dictionary holds the parameter (an item may have no description).
        bool known1 = false, known2 = false;
    };

    // One entry of the list of known dictionaries.
    struct DictionaryEntry {
        long sw = 0;
        long swVer = 0;
        long build = 0;
        std::string hw;
        std::string path;
    };

    // Tip text and background of a grid cell; kNormalBackground leaves the grid's own colour.
    struct CellLook {
        std::string tip;
        uint32_t background = kNormalBackground;
    };
    static constexpr uint32_t kNormalBackground = 0xFFFFFFFFu;
    // COLORREF values (0x00BBGGRR).
    static constexpr uint32_t kLightYellow = 0x0080FFFFu;  // the descriptions differ
    static constexpr uint32_t kLightRed = 0x008080FFu;     // Modbus addresses differ, or an unknown parameter
    static constexpr uint32_t kLightCyan = 0x00FFFF80u;    // CAN addresses differ

    struct ExportTemplate {
        std::string path;  // empty for the built-in one
        std::string title, descr;
        std::string header, item, footer;
    };

    enum class Outcome {
        Incomplete,    // a file name is empty: nothing to say
        NotValid,      // message: "Not a valid parameters file: %s"
        NoParameters,  // one file holds no parameters: nothing to say
        Identical,     // message: "The parameters are identical"
        Differences,
    };

    // Export orders.
    enum Order { kByName = 0, kByModbus1 = 1, kByCan1 = 2, kByModbus2 = 3, kByCan2 = 4 };

    // The dictionary list as the communication window gives it, with each entry's file path.
    static std::vector<DictionaryEntry> DictionariesFromList(const CXmlDocument& list,
                                                             const CXmlPackageList& packages = GlobalPackages());

    Outcome Compare(const std::string& file1, const std::string& file2,
                    const std::vector<DictionaryEntry>& dictionaries, std::string* message);

    const std::vector<_ParamDiff>& Differences() const { return m_diffs; }
    const std::string& RefFileName1() const { return m_refFileName1; }
    const std::string& RefFileName2() const { return m_refFileName2; }
    // 1 or 2: the dictionary that gives titles and the single-valued export fields; 0 when none.
    int ReferenceDictionary() const { return m_reference; }

    CellLook NameLook(size_t row) const;
    CellLook ValueLook(size_t row, int file) const;
    std::string InfoText(size_t row) const;

    // Every "*.xml" in the folder whose root is ParamDiffExport and whose item formats are plain
    // width/precision formats; the built-in template when there is none.
    static std::vector<ExportTemplate> CollectTemplates(const std::string& folder);
    static ExportTemplate DefaultTemplate();
    // False when a placeholder's format is anything but flags, width and precision.
    static bool TemplateIsSafe(const ExportTemplate& exportTemplate);

    std::string RenderExport(const ExportTemplate& exportTemplate, int order) const;
    // Writes the export (to a temporary name, then renamed); false with the message on failure.
    bool Export(const ExportTemplate& exportTemplate, int order, const std::string& path, std::string* error) const;

private:
    struct Dictionary;

    std::vector<_ParamDiff> m_diffs;
    std::string m_file1, m_file2;
    std::string m_refFileName1, m_refFileName2;
    int m_reference = 0;
};

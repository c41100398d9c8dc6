#pragma once
// The debug-information reader: which program a .dbi file describes, and where in the device's
// memory a variable typed by the user lies. Resolved names become rows of a watch grid: a variable,
// or a header row followed by rows for the elements or members of an array or a structure.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlDocument.h"

// Location and type of one grid row.
class CVarRowData {
public:
    CVarRowData() = default;
    // A copy of the record, or the default record for null.
    explicit CVarRowData(const CVarRowData* other) {
        if (other) *this = *other;
    }
    CVarRowData(const CVarRowData&) = default;
    CVarRowData& operator=(const CVarRowData&) = default;
    virtual ~CVarRowData() = default;

    // Leaves segment and display format as they are.
    void Set(uint8_t kindValue, uint8_t classValue, uint32_t offsetValue, uint32_t sizeValue,
             const std::string& strides, uint8_t bitValue) {
        kind = kindValue;
        valueClass = classValue;
        offset = offsetValue;
        size = sizeValue;
        strideText = strides;
        bit = bitValue;
    }
    bool operator==(const CVarRowData& o) const {
        return kind == o.kind && valueClass == o.valueClass && segment == o.segment && offset == o.offset &&
               size == o.size && bit == o.bit && displayFormat == o.displayFormat && strideText == o.strideText;
    }

    uint8_t kind = 1;        // 1 a name as typed (also error rows), 0 a row added by expansion
    uint8_t valueClass = 0;  // 1 an elementary value, 0 a header, an in-out member or an error row
    uint16_t segment = 0;    // memory area; 0xFFFF when the file gives none
    uint32_t offset = 0;     // within the segment; of the first shown element for an array header
    uint32_t size = 0;       // bytes of an elementary value, else 0
    uint8_t bit = 255;       // 0..7 within the byte at offset, 255 whole bytes
    uint8_t displayFormat = 0;
    std::string strideText;  // the remaining per-dimension strides of an array
};

// The rows of a watch grid, as the reader writes them.
class IWatchRows {
public:
    virtual ~IWatchRows();
    // The row of a typed name.
    virtual void SetRow(int row, const std::string& name, const std::string& typeText, bool readOnly,
                        const CVarRowData& record, const std::string& quality) = 0;
    // A row of an element or a member, inserted at `position` one tree level below its header.
    virtual void InsertRow(const std::string& name, const std::string& typeText, bool readOnly,
                           const CVarRowData& record, int position, int level, bool expanded, int flags) = 0;
    // A failure, shown in the row's quality column.
    virtual void SetRowError(int row, const std::string& name, const std::string& errorText) = 0;
    virtual void Redraw() {}
};

// What the debug-information file dialog is asked for; the chooser gives the path, empty on cancel.
struct DbiChooseRequest {
    std::string title, defaultExtension, filter, initialName, initialFolder;
};
using DbiChooser = std::function<std::string(const DbiChooseRequest&)>;

class CDBI {
public:
    // At most this many rows come from one name: a crafted file must not make the grid endless.
    static constexpr int kMaxRows = 100000;
    // Structures nest at most this deep.
    static constexpr int kMaxNesting = 64;
    // An array type has at most this many dimensions, and the type and name texts that a row shows
    // are at most this long: each expanded level copies the rest of the type.
    static constexpr int kMaxDimensions = 32;
    static constexpr size_t kMaxRowTextBytes = 4096;

    CDBI() = default;
    virtual ~CDBI() = default;
    CDBI(const CDBI&) = delete;
    CDBI& operator=(const CDBI&) = delete;

    // S_OK, or E_FAIL with no file loaded.
    HRESULT Load(const char* path);
    // The same for the text of a file (the path stays empty).
    HRESULT LoadText(std::string_view text);
    // The file dialog, then Load: S_OK, or E_FAIL on cancel or a file that does not load (after
    // "Debug information file not found or corrupted.").
    HRESULT Browse(const char* title, const DbiChooser& chooser, const std::string& initialName);
    static constexpr const char* kBrowseFilter =
        "debug information file (*.teskdbi)|*.teskdbi|debug information file (*.dbi)|*.dbi||";
    bool IsLoaded() const { return m_loaded; }
    const std::string& FilePath() const { return m_filePath; }
    const std::string& ProgramName() const { return m_programName; }
    uint32_t ProgramVersion() const { return m_programVersion; }
    uint32_t FileTime() const { return m_fileTime; }
    uint32_t Signature() const { return m_signature; }
    bool AddressFormat() const { return m_addressFormat; }
    // The program version as "%lu", empty when the file gives none.
    std::string VersionText() const;

    // Resolves a typed name and writes its rows from `row` on: 0 or a negative code (an error row
    // tells why).
    int AddVariable(const std::string& name, int row, IWatchRows* watch);
    // Rewrites an array header row for a new shown range and adds its element rows again.
    int ReexpandArray(const std::string& name, const std::string& datatype, uint8_t constant, int newLow, int newHigh,
                      int row, uint8_t level, IWatchRows* watch, const CVarRowData* header, int oldLow);
    // Splits an edited header text ("name, [a..b]") into its base name and shown range, clamped to the
    // datatype's first declared range.
    static std::string ParseNameRange(const std::string& text, const std::string& datatype, int* low, int* high);
    // Bytes of an elementary type; 0 for every other name.
    static int TypeSize(const char* type);

private:
    HRESULT Read(HRESULT loaded);
    int Error(const std::string& name, const char* text, int result);
    int ResolveAddressFormat(const std::string& name);
    int ResolveSegmentFormat(const std::string& name);
    int ResolveArray(const std::string& typedName, size_t pos, const CXmlNode* node, std::string datatype,
                     uint32_t offset, uint8_t bit, bool constant);
    int ResolveMembers(const std::string& typedName, size_t pos, const std::string& typeName, uint32_t offset,
                       bool constant);
    int AddArrayRows(const std::string& datatype, const std::string& typedName, int low, int high, bool constant,
                     uint32_t offset, const std::string& strides, uint8_t bit);
    int ExpandArray(const std::string& elementType, int low, int high, int level, bool constant, uint32_t offset,
                    const std::string& strides, uint8_t bit);
    int ExpandStruct(const std::string& typeName, int level, bool constant, uint32_t offset);
    const CXmlNode* FindType(const std::string& name) const;
    bool RowBudget();
    void WriteRow(int row, const std::string& name, const std::string& type, bool constant);
    void Insert(const std::string& name, const std::string& type, bool constant, int level, bool expanded);

    uint32_t m_signature = 0xFFFFFFFFu;
    uint32_t m_fileTime = 0xFFFFFFFFu;
    uint32_t m_programVersion = 0xFFFFFFFFu;
    std::string m_programName;
    bool m_addressFormat = false;
    bool m_loaded = false;
    CVarRowData m_record;
    int m_row = 0;
    int m_rowsWritten = 0;
    IWatchRows* m_watch = nullptr;
    std::vector<std::string> m_expanding;  // structure types being expanded, outermost first
    const CXmlNode* m_dataTypes = nullptr;
    CXmlDocument m_document;
    std::string m_filePath;
};

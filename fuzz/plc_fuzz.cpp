// The PLC tool chain's parsers of outside input. The first byte chooses:
//   0  an archive file through the strict reader; what it accepts must be built again byte for byte
//   1  a .dbi text, a NUL, then typed names (one a line) resolved through the debug-information reader
//   2  a script text through the argument split, the variable expansion and the script loader, and
//      the same text as an archive description
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plc/Archive.h"
#include "plc/Archivio.h"
#include "plc/CompileIEC.h"
#include "plc/DBI.h"
#include "xml/XmlDocument.h"

namespace {

class CountingRows : public IWatchRows {
public:
    void SetRow(int, const std::string&, const std::string& type, bool, const CVarRowData& record,
                const std::string&) override {
        ++rows;
        lastType = type;
        last = record;
    }
    void InsertRow(const std::string&, const std::string&, bool, const CVarRowData&, int, int, bool, int) override {
        ++rows;
    }
    void SetRowError(int, const std::string&, const std::string&) override { ++errors; }
    long rows = 0, errors = 0;
    std::string lastType;
    CVarRowData last;
};

void Archive(const std::string& bytes) {
    archive::Contents contents;
    std::string error;
    if (!archive::ReadArchive(bytes, contents, error)) return;
    for (const archive::Item& item : contents.items) {
        archive::GeneralInfo info;
        if (item.type == archive::kTypeGeneralInfo)
            archive::ParseGeneralInfo(item.payload, contents.layout.littleEndian, info, error);
    }
    if (!contents.layout.indexTable && !contents.layout.itemHeaders) return;
    // The reader accepts only what the writer makes.
    if (archive::BuildArchive(contents.layout, contents.items) != bytes) std::abort();
}

void DebugInfo(const std::string& input) {
    size_t split = input.find('\0');
    CDBI dbi;
    if (FAILED(dbi.LoadText(input.substr(0, split)))) return;
    if (split == std::string::npos) return;
    std::string names = input.substr(split + 1);
    size_t start = 0;
    for (int count = 0; start <= names.size() && count < 16; ++count) {
        size_t end = names.find('\n', start);
        std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        CountingRows rows;
        dbi.AddVariable(name, 0, &rows);
        if (rows.rows > CDBI::kMaxRows + 1) std::abort();
        int low = 0, high = 0;
        std::string base = CDBI::ParseNameRange(name, rows.lastType, &low, &high);
        if (rows.rows > 0 && low <= high && static_cast<int64_t>(high) - low < 64) {
            CountingRows again;
            dbi.ReexpandArray(base, rows.lastType, 0, low, high, 0, 1, &again, &rows.last, low);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void Script(const std::string& text) {
    CCompileIEC::SplitArguments(text);
    CCompileIEC::ToolOf(text);
    static CCompileIEC compile;
    compile.SetProgramFile("/w/Pump Dir/main.st");
    compile.ExpandVariables(text);
    compile.SetScriptText(text);
    std::string out;
    CCompileIEC::NodeToText(out, compile.Script());
    compile.LoadBuildInfo(&compile.Script());
}

void ArchiveDescription(const std::string& text) {
    CXmlDocument document;
    if (FAILED(document.LoadXml(text)) || !document.DocumentElement()) return;
    CArchivio archivio;
    archivio.LoadDescription(*document.DocumentElement());
    const bool all[5] = {true, true, true, true, true};
    if (archivio.Size(all) != 0) std::abort();  // nothing is loaded by a description
    archive::Objects objects = archivio.Create(1, all);
    if (objects.layout.crc != (archivio.verifyMode == 1)) std::abort();
    archive::GeneralInfo info;
    archive::ParseVersionText(archivio.defaultName, info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: Archive(rest); break;
    case 1: DebugInfo(rest); break;
    default:
        Script(rest);
        ArchiveDescription(rest);
        break;
    }
    return 0;
}

/*
 * Compares the parameter values of two device files, describes the differences for a grid and
 * renders them as text through a template. Compare loads both files, finds a dictionary for each,
 * picks one of them as reference and fills m_diffs, sorted by title. The look and info methods and
 * the export only read that result, so Compare has to run first. Export templates come from XML
 * files or the built-in default, and their placeholders are parsed again at each rendering.
 */
#include "device/files/ParamsCompare.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>

#include "model/Vocabolario.h"
#include "model/XmlPackageList.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace {

constexpr int kMaxFormatNumber = 999;

// Field ids of an item template piece.
enum FieldId : int {
    kLiteral = 0,
    kName = -1,
    kDescr = -2,
    kDescr1 = -3,
    kDescr2 = -4,
    kAddrMb = -5,
    kAddrMb1 = -6,
    kAddrMb2 = -7,
    kAddrCan = -8,
    kAddrCan1 = -9,
    kAddrCan2 = -10,
    kValue1 = -11,
    kValue2 = -12,
    kNote = -13,
    kPriority = -14,
    // Positive, unlike the real fields, and not 0, so an unknown placeholder is never taken for
    // literal text. Item rendering skips it, while header rendering goes by the name in `text`.
    kUnknownField = 1,
};

struct _tokenPar {
    int id = kLiteral;
    std::string text;  // the literal, or the field's printf format
};

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 127 may be. Ignoring case is also what lets the default template's
// AddrMB1 match AddrMb1.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The whole name must match, so "Descr" does not catch "Descr1" and the order of the table does
// not matter.
int FieldOf(std::string_view name) {
    static const std::pair<const char*, int> kFields[] = {
        {"Name", kName},         {"Descr", kDescr},       {"Descr1", kDescr1},   {"Descr2", kDescr2},
        {"AddrMb", kAddrMb},     {"AddrMb1", kAddrMb1},   {"AddrMb2", kAddrMb2}, {"AddrCan", kAddrCan},
        {"AddrCan1", kAddrCan1}, {"AddrCan2", kAddrCan2}, {"Value1", kValue1},   {"Value2", kValue2},
        {"Note", kNote},         {"Priority", kPriority},
    };
    for (const auto& [fieldName, id] : kFields)
        if (EqualNoCase(name, fieldName)) return id;
    return kUnknownField;
}

// These ids are printed with a "d" conversion and an int argument, all others with "s" and a
// string. A new integer field has to be added here as well, or its value would go through the
// wrong branch of RenderExport.
bool IsNumberField(int id) { return id == kAddrMb || id == kAddrMb1 || id == kAddrMb2 || id == kPriority; }

// Flags, then a width and a precision of at most three digits each: a format from a file may not
// convert anything itself.
bool IsPlainFormat(std::string_view format) {
    // Flags are taken first, so leading zeros count as flags and not as width: in "0012.3" the
    // flags are "00", the width is 12 and the precision 3. An empty format passes.
    size_t i = 0;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
    auto digits = [&]() {
        size_t n = 0;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i, ++n;
        return n;
    };
    // The limit on digits keeps width and precision at 999 or less, so a short format cannot ask
    // for an enormous output.
    if (digits() > 3) return false;
    if (i < format.size() && format[i] == '.') {
        ++i;
        if (digits() > 3) return false;
    }
    // Leftover text rejects the format. That excludes "*", which would read an extra argument, as
    // well as length modifiers, conversion letters and a further "%".
    return i == format.size();
}

// Pieces of a template part: literals and "${name[:format]}" placeholders; a "${" without "}" and
// everything after it stays literal. A header or footer piece names its placeholder in `text`.
std::vector<_tokenPar> ParseTemplate(std::string_view text, bool withFormats) {
    // "Id ${Name:-20}!" with formats gives three pieces: the literal "Id ", the field kName with
    // the text "-20", and the literal "!". The pieces own their strings and do not depend on
    // `text` afterwards.
    std::vector<_tokenPar> pieces;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find("${", at);
        if (open == std::string_view::npos) {
            pieces.push_back({kLiteral, std::string(text.substr(at))});
            break;
        }
        const size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos) {
            // The literal starts at `at`, so plain text in front of the unclosed "${" is kept too.
            pieces.push_back({kLiteral, std::string(text.substr(at))});
            break;
        }
        if (open > at) pieces.push_back({kLiteral, std::string(text.substr(at, open - at))});
        std::string_view inside = text.substr(open + 2, close - open - 2);
        std::string format;
        if (withFormats) {
            // The first colon ends the name. Without formats a colon stays part of the name, so
            // "${FileName1:5}" in a header matches no known name and prints nothing.
            if (const size_t colon = inside.find(':'); colon != std::string_view::npos) {
                format = std::string(inside.substr(colon + 1));
                inside = inside.substr(0, colon);
            }
        }
        // Item pieces keep the field's format; header pieces keep the name, which has no field id there.
        pieces.push_back({FieldOf(inside), withFormats ? format : std::string(inside)});
        at = close + 1;
    }
    return pieces;
}

// dd/mm/yy as a day count, years 2000 + yy; -1 when unreadable.
long DateValue(const std::string& text) {
    int day = 0, month = 0, year = 0;
    if (std::sscanf(text.c_str(), "%d/%d/%d", &day, &month, &year) != 3) return -1;
    std::tm date{};
    // "05/03/21" becomes day 5, month 2 and year 121, as tm counts months from 0 and years from
    // 1900. The result is day 18691 since 1970.
    date.tm_mday = day;
    date.tm_mon = month - 1;
    date.tm_year = 100 + year;
    date.tm_hour = 12;
    // timegm reads the fields as UTC, so the day does not depend on the local time zone. It also
    // normalises impossible dates: 31/02 becomes a day in March instead of an error.
    const time_t t = timegm(&date);
    return t == static_cast<time_t>(-1) ? -1 : static_cast<long>(t / 86400);
}

// Whole tokens: "1" is not found in "11".
bool HardwareListHolds(const std::string& list, const std::string& wanted) {
    // Two separators in a row, as in "10, 11", produce an empty token. Without this test a device
    // with no hardware attribute would match such a list.
    if (wanted.empty()) return false;
    size_t at = 0;
    // `at` may equal the size, which gives one last empty token; compare accepts that position,
    // and the next step ends the loop.
    while (at <= list.size()) {
        size_t end = list.find_first_of(",; \t", at);
        if (end == std::string::npos) end = list.size();
        if (list.compare(at, end - at, wanted) == 0 && end - at == wanted.size()) return true;
        at = end + 1;
    }
    return false;
}

// A root without a name counts as no document, so callers have a single null test for this case.
const CXmlNode* DocumentRoot(const CXmlDocument& document) {
    const CXmlNode& root = document.GetRoot();
    return root.GetName().empty() ? nullptr : &root;
}

std::string StripHexPrefix(std::string text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    return text;
}

// The object addresses as the file writes them (the export shows the file's own text), by item name.
void CollectCanAddresses(const CXmlNode& node, std::map<std::string, std::string>& out) {
    for (const auto& child : node.Children()) {
        if (!child->IsElement()) continue;
        if (child->GetName() == "ITEM")
            out.emplace(child->GetAttribute("name"), StripHexPrefix(child->GetAttribute("canaddress")));
        else
            CollectCanAddresses(*child, out);
    }
}

}  // namespace

// What Compare knows about one file's dictionary. `found` is set only after the vocabulary has
// loaded; until then Item returns null and CanAddress an empty text, so callers need no separate
// test. Items belong to the vocabulary, which lasts only as long as the Compare call, so their
// texts must be copied into the result.
struct CParamsCompare::Dictionary {
    bool found = false;
    std::string fileName;
    long date = -1;
    CXmlDocument document;
    // Read as the device object reads a dictionary, whichever form the file has.
    std::unique_ptr<CVocabolario> vocabulary;
    std::map<std::string, std::string> canAddresses;

    std::string CanAddress(const std::string& name) const {
        auto it = canAddresses.find(name);
        return it == canAddresses.end() ? std::string() : it->second;
    }

    const _CELLITEM* Item(const std::string& name) const { return vocabulary ? vocabulary->FindItem(name) : nullptr; }
};

// The order of the list is kept, and it matters: Compare uses the first entry that matches a
// device. Missing numeric attributes count as 0, and an entry for which no file path is found is
// left out.
std::vector<CParamsCompare::DictionaryEntry> CParamsCompare::DictionariesFromList(const CXmlDocument& list,
                                                                                  const CXmlPackageList& packages) {
    std::vector<DictionaryEntry> entries;
    const CXmlNode* root = DocumentRoot(list);
    if (!root) return entries;
    for (const auto& child : root->Children()) {
        if (!child->IsElement()) continue;
        DictionaryEntry entry;
        entry.sw = child->GetAttributeLong("sw", 0);
        entry.swVer = child->GetAttributeLong("sw_ver", 0);
        entry.build = child->GetAttributeLong("build", 0);
        entry.hw = child->GetAttribute("hw");
        entry.path = GetFirmwareFilePath(child.get(), packages);
        if (!entry.path.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

CParamsCompare::Outcome CParamsCompare::Compare(const std::string& file1, const std::string& file2,
                                                const std::vector<DictionaryEntry>& dictionaries,
                                                std::string* message) {
    // The old result is dropped before the first early return, so a failed comparison does not
    // leave earlier differences on show.
    m_diffs.clear();
    m_refFileName1.clear();
    m_refFileName2.clear();
    m_reference = 0;
    m_file1 = file1;
    m_file2 = file2;
    if (message) message->clear();
    if (file1.empty() || file2.empty()) return Outcome::Incomplete;

    CXmlDocument files[2];
    // These point into `files`, so both documents must live until the values have been read.
    const CXmlNode* devices[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string& path = i == 0 ? file1 : file2;
        const CXmlNode* root = files[i].LoadWhole(path) == S_OK ? DocumentRoot(files[i]) : nullptr;
        devices[i] = root ? root->FindChild("DEVICE") : nullptr;
        if (!devices[i]) {
            // Only the first file that fails is named, as the second is not looked at after that.
            if (message) *message = strprintf("Not a valid parameters file: %s", path.c_str());
            return Outcome::NotValid;
        }
    }

    Dictionary dictionary[2];
    for (int i = 0; i < 2; ++i) {
        const CXmlNode* device = devices[i];
        const long type = device->GetAttributeLong("Type", 0);
        const long swRev = device->GetAttributeLong("SwRev", 0);
        const long build = device->GetAttributeLong("build", 0);
        const std::string hw = device->GetAttribute("Hw");
        for (const DictionaryEntry& entry : dictionaries) {
            // Type, revision and build must be equal and the device's hardware must be one of the
            // entry's tokens.
            if (entry.sw != type || entry.swVer != swRev || entry.build != build || !HardwareListHolds(entry.hw, hw))
                continue;
            Dictionary& d = dictionary[i];
            // The first matching entry decides. If it cannot be loaded, later matches are not
            // tried and this file simply has no dictionary.
            if (entry.path.empty() || d.document.LoadWhole(entry.path) != S_OK) break;
            const CXmlNode* root = DocumentRoot(d.document);
            if (!root) break;
            const std::filesystem::path file(entry.path);
            // Every item of the file, whatever hardware it is for: the file's own values are compared.
            d.vocabulary =
                std::make_unique<CVocabolario>("", 0, file.filename().string(), 0, false, file.parent_path().string());
            // Must be cleared before LoadDocument, which does the loading; afterwards it would
            // come too late to keep items of other hardware.
            d.vocabulary->hardwareFilter = false;
            if (d.vocabulary->LoadDocument(d.document, entry.path) == 0) {
                // A result of 0 means that nothing was loaded. Dropping the object makes Item
                // return null for all names.
                d.vocabulary.reset();
                break;
            }
            CollectCanAddresses(*root, d.canAddresses);
            d.found = true;
            d.fileName = file.filename().string();
            d.date = DateValue(root->GetAttribute("date"));
            break;
        }
    }
    m_refFileName1 = dictionary[0].fileName;
    m_refFileName2 = dictionary[1].fileName;
    // With two dictionaries of the same type the higher revision is the reference: revisions 12
    // and 10 give 1. With equal revisions or different types the later date decides, and file 1
    // wins a tie. An unreadable date is -1 and loses to a readable one from 1970 on. Without a
    // dictionary m_reference stays 0.
    if (dictionary[0].found && dictionary[1].found) {
        const long type1 = devices[0]->GetAttributeLong("Type", 0), type2 = devices[1]->GetAttributeLong("Type", 0);
        const long rev1 = devices[0]->GetAttributeLong("SwRev", 0), rev2 = devices[1]->GetAttributeLong("SwRev", 0);
        if (type1 == type2 && rev1 != rev2)
            m_reference = rev1 > rev2 ? 1 : 2;
        else
            m_reference = dictionary[1].date > dictionary[0].date ? 2 : 1;
    } else if (dictionary[0].found) {
        m_reference = 1;
    } else if (dictionary[1].found) {
        m_reference = 2;
    }

    std::map<std::string, std::string> values[2];
    // The maps sort by name, so the file order has to be kept separately; it decides the order of
    // differences with equal titles.
    std::vector<std::string> order[2];  // names in file order
    for (int i = 0; i < 2; ++i) {
        const CXmlNode* parameters = devices[i]->FindChild("PARAMETERS");
        if (!parameters) continue;
        for (const auto& data : parameters->Children()) {
            if (!data->IsElement()) continue;
            const std::string name = data->GetAttribute("Name");
            if (name.empty()) continue;
            // A repeated name keeps its first value and is listed once, so it cannot produce two
            // differences.
            if (values[i].emplace(name, data->GetAttribute("Value")).second) order[i].push_back(name);
        }
    }
    // One file without named parameters is enough to stop here; otherwise the whole other file
    // would be listed as different.
    if (values[0].empty() || values[1].empty()) return Outcome::NoParameters;

    // Builds the record of one name and inserts it in title order. The name may be in only one
    // file, in which case the other value is not set. Descriptions and addresses are copied from
    // each file's own dictionary.
    auto add = [&](const std::string& name) {
        _ParamDiff diff;
        diff.name = name;
        if (auto it = values[0].find(name); it != values[0].end()) diff.value1 = it->second;
        if (auto it = values[1].find(name); it != values[1].end()) diff.value2 = it->second;
        if (const _CELLITEM* item = dictionary[0].Item(name)) {
            diff.known1 = true;
            diff.descr1 = item->descr ? item->descr : "";
            diff.modbus1 = item->modbusAddress;
            diff.can1 = dictionary[0].CanAddress(name);
            // An item without a Restore value gets priority 0 instead of the marker
            // kRestoreAbsent.
            diff.priority = item->Restore == kRestoreAbsent ? 0 : item->Restore;
        }
        if (const _CELLITEM* item = dictionary[1].Item(name)) {
            diff.known2 = true;
            diff.descr2 = item->descr ? item->descr : "";
            diff.modbus2 = item->modbusAddress;
            diff.can2 = dictionary[1].CanAddress(name);
        }
        diff.title = name;
        // The test also guards the index, which would be -1 when there is no reference. Only the
        // reference dictionary is asked for a title; if it has none, the parameter name stays.
        if (m_reference) {
            if (const _CELLITEM* item = dictionary[m_reference - 1].Item(name); item && item->title)
                diff.title = item->title;
        }
        // Equal titles keep their order of arrival.
        auto at = std::upper_bound(m_diffs.begin(), m_diffs.end(), diff.title,
                                   [](const std::string& title, const _ParamDiff& d) { return title < d.title; });
        m_diffs.insert(at, std::move(diff));
    };
    // This pass takes names that are missing from file 2 or have another value there, the next one
    // names found only in file 2, so no name is added twice. Values are compared as text: "1" and
    // "1.0" count as different.
    for (const std::string& name : order[0]) {
        auto other = values[1].find(name);
        if (other == values[1].end() || other->second != values[0][name]) add(name);
    }
    for (const std::string& name : order[1])
        if (!values[0].count(name)) add(name);

    if (m_diffs.empty()) {
        if (message) *message = "The parameters are identical";
        return Outcome::Identical;
    }
    return Outcome::Differences;
}

// Builds the tip line by line. Each kind of difference sets the background anew, so the last one
// found gives the colour: Can over Modbus, Modbus over description. A row outside the list gets
// the default look.
CParamsCompare::CellLook CParamsCompare::NameLook(size_t row) const {
    CellLook look;
    if (row >= m_diffs.size()) return look;
    const _ParamDiff& d = m_diffs[row];
    // An empty description is not a difference; the tip then shows the one that has text.
    if (d.descr1 == d.descr2 || d.descr1.empty() || d.descr2.empty()) {
        look.tip = d.descr1.empty() ? d.descr2 : d.descr1;
    } else {
        look.tip = "The descriptions are different:\nfile1= " + d.descr1 + "\nfile2= " + d.descr2;
        look.background = kLightYellow;
    }
    auto append = [&](const std::string& text, uint32_t colour) {
        if (!look.tip.empty()) look.tip += "\n";
        look.tip += text;
        look.background = colour;
    };
    // Address 0 stands for no address here, so a parameter known to only one dictionary is not
    // reported as a conflict.
    if (d.modbus1 != 0 && d.modbus2 != 0 && d.modbus1 != d.modbus2)
        append(strprintf("Modbus addresses differ: file1=%d <--> file2=%d", d.modbus1, d.modbus2), kLightRed);
    if (!d.can1.empty() && !d.can2.empty() && d.can1 != d.can2)
        append(strprintf("Can addresses differ: file1=%s <--> file2=%s", d.can1.c_str(), d.can2.c_str()), kLightCyan);
    return look;
}

// A `file` of 1 selects the first file, any other number the second.
CParamsCompare::CellLook CParamsCompare::ValueLook(size_t row, int file) const {
    CellLook look;
    if (row >= m_diffs.size()) return look;
    const _ParamDiff& d = m_diffs[row];
    const std::string& value = file == 1 ? d.value1 : d.value2;
    const bool known = file == 1 ? d.known1 : d.known2;
    // Without a dictionary for the file no parameter is known, so all its non-empty values get
    // this mark. An empty value, as for a parameter the file lacks, is not marked.
    if (!value.empty() && !known) {
        look.tip = file == 1 ? "unknown parameter(file1)" : "unknown parameter(file2)";
        look.background = kLightRed;
    }
    return look;
}

std::string CParamsCompare::InfoText(size_t row) const {
    if (row >= m_diffs.size()) return {};
    const _ParamDiff& d = m_diffs[row];
    // A parameter its file's dictionary holds is named there, by its description or else its title.
    auto line = [&](int file, bool known, int modbus, const std::string& can, const std::string& descr) {
        if (!known) return strprintf("file%d: unknown", file);
        return strprintf("file%d: Modbus(%d); Can(%s); %s", file, modbus, can.c_str(),
                         (descr.empty() ? d.title : descr).c_str());
    };
    // Gives for example "file1: Modbus(12); Can(1A00); Speed" and, after a line break, "file2:
    // unknown".
    return line(1, d.known1, d.modbus1, d.can1, d.descr1) + "\r\n" + line(2, d.known2, d.modbus2, d.can2, d.descr2);
}

// Used when a folder offers no usable template. It has no footer. Its lines end in CR LF, and
// since rendering adds no line breaks of its own, the item text has to carry them.
CParamsCompare::ExportTemplate CParamsCompare::DefaultTemplate() {
    const std::string rule(75, '-');
    ExportTemplate t;
    t.title = "Default";
    t.descr = "Export all information on the paramters differences";
    t.header = "Comparing parameters file\r\n" + rule +
               "\r\n"
               "Parameters file 1 (file1): ${FileName1}\r\n"
               "Parameters file 2 (file2): ${FileName2}\r\n"
               "\r\n"
               "Configuration file for file1: ${RefFileName1}\r\n"
               "Configuration file for file2: ${RefFileName2}\r\n" +
               rule + "\r\n";
    t.item =
        "\r\nName:${Name}\r\nModbus1:${AddrMB1}\r\nModbus2:${AddrMB2}\r\nCan1:${AddrCan1}\r\nCan2:${AddrCan2}\r\n"
        "Value1:${Value1}\r\nValue2:${Value2}\r\nDescr1:${Descr1}\r\nDescr2:${Descr2}\r\nNote:${Note}\r\n";
    return t;
}

// Only the item part is checked, because header and footer placeholders are replaced without
// printf. One bad format, as in "${Value1:n}", rejects the whole template, even if its field name
// is unknown.
bool CParamsCompare::TemplateIsSafe(const ExportTemplate& exportTemplate) {
    for (const _tokenPar& piece : ParseTemplate(exportTemplate.item, true))
        if (piece.id != kLiteral && !IsPlainFormat(piece.text)) return false;
    return true;
}

std::vector<CParamsCompare::ExportTemplate> CParamsCompare::CollectTemplates(const std::string& folder) {
    std::vector<ExportTemplate> templates;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
    // an exception, and the default template is returned.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".xml") files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the list of templates the same from call to
    // call.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        CXmlDocument document;
        if (document.LoadWhole(file.string()) != S_OK) continue;
        const CXmlNode* root = DocumentRoot(document);
        // Other XML files may lie in the same folder; the root name tells the templates apart.
        if (!root || root->GetName() != "ParamDiffExport") continue;
        ExportTemplate t;
        t.path = file.string();
        t.title = root->GetChildValue("Title");
        t.descr = root->GetChildValue("Descr");
        if (const CXmlNode* exportPart = root->FindChild("Export")) {
            exportPart->GetChildCData("Header", t.header);
            exportPart->GetChildCData("Item", t.item);
            exportPart->GetChildCData("Footer", t.footer);
        }
        if (TemplateIsSafe(t)) templates.push_back(std::move(t));
    }
    // The default is only a fallback, so the result has at least one template but does not list
    // the default next to others.
    if (templates.empty()) templates.push_back(DefaultTemplate());
    return templates;
}

// Renders the header once, the item part once per difference and then the footer. The order
// changes only this output, not the rows of the grid.
std::string CParamsCompare::RenderExport(const ExportTemplate& exportTemplate, int order) const {
    auto headerText = [&](const std::string& part) {
        std::string out;
        for (const _tokenPar& piece : ParseTemplate(part, false)) {
            if (piece.id == kLiteral) {
                out += piece.text;
                continue;
            }
            // A name that is none of these four adds nothing to the text.
            const std::string& name = piece.text;
            if (EqualNoCase(name, "FileName1"))
                out += m_file1;
            else if (EqualNoCase(name, "FileName2"))
                out += m_file2;
            else if (EqualNoCase(name, "RefFileName1"))
                out += m_refFileName1;
            else if (EqualNoCase(name, "RefFileName2"))
                out += m_refFileName2;
        }
        return out;
    };

    // Sorting pointers leaves m_diffs in title order, on which the row numbers of the other
    // methods depend.
    std::vector<const _ParamDiff*> rows;
    for (const _ParamDiff& d : m_diffs) rows.push_back(&d);
    if (order >= kByModbus1 && order <= kByCan2) {
        // The stable sort keeps rows with equal addresses in title order, and any order outside
        // this range keeps title order throughout. Modbus addresses sort as numbers, with 0 first.
        // Can addresses sort as text, so "10" comes before "9".
        std::stable_sort(rows.begin(), rows.end(), [order](const _ParamDiff* a, const _ParamDiff* b) {
            switch (order) {
            case kByModbus1: return a->modbus1 < b->modbus1;
            case kByCan1: return a->can1 < b->can1;
            case kByModbus2: return a->modbus2 < b->modbus2;
            default: return a->can2 < b->can2;
            }
        });
    }

    const bool reference1 = m_reference == 1;
    const std::vector<_tokenPar> pieces = ParseTemplate(exportTemplate.item, true);
    std::string out = headerText(exportTemplate.header);
    for (const _ParamDiff* d : rows) {
        for (const _tokenPar& piece : pieces) {
            if (piece.id == kLiteral) {
                out += piece.text;
                continue;
            }
            // The format is tested again because this method accepts any template, not only those
            // from CollectTemplates. The text ends up in a printf format below, so this test must
            // stay ahead of both uses.
            if (piece.id == kUnknownField || !IsPlainFormat(piece.text)) continue;
            if (IsNumberField(piece.id)) {
                int32_t number = 0;
                switch (piece.id) {
                // An address of 0 gives way to the other file's; if both are set, the reference
                // file decides. 0 and 40 give 40; 40 and 50 give 50 when file 2 is the reference.
                case kAddrMb:
                    number = d->modbus1 == 0   ? d->modbus2
                             : d->modbus2 == 0 ? d->modbus1
                             : reference1      ? d->modbus1
                                               : d->modbus2;
                    break;
                case kAddrMb1: number = d->modbus1; break;
                case kAddrMb2: number = d->modbus2; break;
                default: number = d->priority; break;
                }
                // The format "05" makes "%05d", which prints 40 as 00040. An empty format makes a
                // plain "%d".
                out += strprintf(("%" + piece.text + "d").c_str(), number);
                continue;
            }
            std::string text;
            switch (piece.id) {
            // Name prints the title, which is the parameter's own name only when the reference
            // dictionary gives no title.
            case kName: text = d->title; break;
            // Chosen like the common address: the description that has text, or the reference
            // file's when both have one.
            case kDescr:
                text = d->descr1.empty()   ? d->descr2
                       : d->descr2.empty() ? d->descr1
                       : reference1        ? d->descr1
                                           : d->descr2;
                out += text;
                continue;
            case kDescr1: text = d->descr1; break;
            case kDescr2: text = d->descr2; break;
            case kAddrCan:
                text = d->can1.empty() ? d->can2 : d->can2.empty() ? d->can1 : reference1 ? d->can1 : d->can2;
                break;
            case kAddrCan1: text = d->can1; break;
            case kAddrCan2: text = d->can2; break;
            case kValue1: text = d->value1; break;
            case kValue2: text = d->value2; break;
            // The note joins up to three remarks in a fixed order: description, Modbus and Can. It
            // stays empty when the dictionaries agree.
            case kNote:
                if (d->descr1 != d->descr2) {
                    if (d->descr1.empty())
                        text = "unknown parameter(file1)";
                    else if (d->descr2.empty())
                        text = "unknown parameter(file2)";
                    else
                        text = "Descriptions differ(file1:'" + d->descr1 + "' file2:'" + d->descr2 + "') ";
                }
                if (d->modbus1 != 0 && d->modbus2 != 0 && d->modbus1 != d->modbus2)
                    text += strprintf("Modbus addresses differ(file1:'%d' file2:'%d') ", d->modbus1, d->modbus2);
                if (!d->can1.empty() && !d->can2.empty() && d->can1 != d->can2)
                    text += "Can addresses differ(file1:'" + d->can1 + "' file2:'" + d->can2 + "')";
                break;
            }
            // The value is passed as an argument, so a "%" inside it is printed as it is. A width
            // pads and a precision cuts: ".8" keeps at most 8 bytes.
            out += strprintf(("%" + piece.text + "s").c_str(), text.c_str());
        }
    }
    out += headerText(exportTemplate.footer);
    return out;
}

bool CParamsCompare::Export(const ExportTemplate& exportTemplate, int order, const std::string& path,
                            std::string* error) const {
    // Without differences nothing is written, yet the call counts as a success, so true does not
    // prove that the file exists.
    if (m_diffs.empty()) return true;
    std::string reason;
    // The whole text is rendered before the write begins. On failure the message names the path
    // and, if there is one, adds the reason on a second line.
    if (!platform::writeFileAtomically(path, RenderExport(exportTemplate, order), &reason)) {
        if (error) *error = strprintf("Error opening file %s", path.c_str()) + (reason.empty() ? "" : "\n" + reason);
        return false;
    }
    return true;
}

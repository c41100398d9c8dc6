/*
 * Converts watch tabs to XML and back, and writes the information file that sits beside a program
 * source. WatchFileText chooses the root element by the number of tabs, and ParseWatchFile tells
 * the forms apart by that root name alone, without looking at the version attribute. WriteTab and
 * ReadTab serve both forms, which differ in the node that carries a tab and in the name of its row
 * elements. An unreadable file and broken XML both come back as the default Invalid content.
 */
#include "plc/WatchFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/Helpers.h"
#include "xml/XmlDocument.h"

namespace {

const char* const kWidthNames[] = {"NameWidth", "TypeWidth", "ValueWidth", "QualityWidth"};
constexpr const char* kSingleRoot = "WATCH_VARS";
constexpr const char* kSeveralRoot = "WatchVars";
constexpr int kSingleVersion = 3;
constexpr int kSeveralVersion = 1;

void WriteTab(CXmlNode& node, const WatchFileTab& tab, const char* rowName) {
    node.SetAttribute("name", tab.name);
    for (size_t i = 0; i < tab.widths.size(); ++i) node.SetAttributeLong(kWidthNames[i], tab.widths[i]);
    for (const WatchFileVar& v : tab.vars) {
        CXmlNode* row = node.AddChild(rowName);
        row->SetAttribute("name", v.name);
        row->SetAttributeLong("format", v.format);
        row->SetAttributeLong("segment", v.segment);
        // Written as unsigned decimal text and read back through 64 bits, so an offset of
        // 0xF0000000 is stored as 4026531840 and its top bit does not turn into a sign.
        row->SetAttribute("offset", std::to_string(v.offset));
        row->SetAttribute("size", std::to_string(v.size));
    }
}

WatchFileTab ReadTab(const CXmlNode& node, const char* rowName) {
    WatchFileTab tab;
    tab.name = node.GetAttribute("name");
    // A missing width attribute takes its default: 250 for the name column here, 100 for the other
    // three below.
    tab.widths[0] = static_cast<int>(node.GetAttributeLong(kWidthNames[0], WatchFileTab::kNameWidth));
    for (size_t i = 1; i < tab.widths.size(); ++i)
        tab.widths[i] = static_cast<int>(node.GetAttributeLong(kWidthNames[i], WatchFileTab::kColumnWidth));
    for (const auto& child : node.Children()) {
        if (!child->IsElement() || child->GetName() != rowName) continue;
        WatchFileVar v;
        v.name = child->GetAttribute("name");
        // A row without a name is dropped, so the tab can hold fewer rows than the file has
        // elements.
        if (v.name.empty()) continue;
        v.format = static_cast<int>(child->GetAttributeLong("format", 0));
        v.segment = static_cast<uint16_t>(child->GetAttributeLong("segment", 0));
        v.offset = static_cast<uint32_t>(child->GetAttributeInt64("offset", 0));
        v.size = static_cast<uint32_t>(child->GetAttributeInt64("size", 0));
        tab.vars.push_back(std::move(v));
    }
    return tab;
}

}  // namespace

// With a single tab `active` is not written. With several, an index outside the list simply marks
// none of them.
std::string WatchFileText(const std::vector<WatchFileTab>& tabs, int active) {
    CXmlDocument document;
    CXmlNode& root = document.GetRoot();
    if (tabs.size() == 1) {
        root.SetName(kSingleRoot);
        root.SetAttributeLong("version", kSingleVersion);
        WriteTab(root, tabs[0], "VAR");
    } else {
        root.SetName(kSeveralRoot);
        root.SetAttributeLong("version", kSeveralVersion);
        for (size_t i = 0; i < tabs.size(); ++i) {
            CXmlNode* watch = root.AddChild("Watch");
            WriteTab(*watch, tabs[i], "Var");
            if (static_cast<int>(i) == active) watch->SetAttributeLong("active", 1);
        }
    }
    std::string text;
    document.GetXml(text);
    return text;
}

bool SaveWatchFile(const std::string& path, const std::vector<WatchFileTab>& tabs, int active, std::string* error) {
    if (tabs.empty()) {
        // Removing a file that does not exist is no error for std::filesystem::remove, so saving
        // an empty list twice succeeds both times.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec && error) *error = ec.message();
        return !ec;
    }
    return platform::writeFileAtomically(path, WatchFileText(tabs, active), error);
}

WatchFileContent ParseWatchFile(const std::string& text) {
    WatchFileContent content;
    CXmlDocument document;
    if (FAILED(document.LoadXml(text))) return content;
    const CXmlNode* root = document.DocumentElement();
    if (!root) return content;
    if (root->GetName() == kSingleRoot) {
        content.form = WatchFileForm::Single;
        content.tabs.push_back(ReadTab(*root, "VAR"));
        content.active = 0;
    } else if (root->GetName() == kSeveralRoot) {
        content.form = WatchFileForm::Several;
        for (const auto& child : root->Children()) {
            if (!child->IsElement() || child->GetName() != "Watch" || child->GetAttribute("name").empty()) continue;
            // Taken before the push, so it is the index among the tabs kept: if the second Watch
            // has no name and the third is active, the result is 1. When several are marked, the
            // last one wins.
            if (child->GetAttributeLong("active", 0) == 1) content.active = static_cast<int>(content.tabs.size());
            content.tabs.push_back(ReadTab(*child, "Var"));
        }
    } else {
        content.form = WatchFileForm::Other;
    }
    return content;
}

WatchFileContent LoadWatchFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseWatchFile(text);
}

std::string ProgramInfoPath(const std::string& sourcePath) {
    const size_t slash = sourcePath.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The dot is searched in the whole path, so it must lie behind the first character of the file
    // name to count. "a/b.st" gives "a/b.info", "dir.x/prog" gives "dir.x/prog.info", and "/p/.st"
    // gives "/p/.st.info".
    const size_t dot = sourcePath.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return sourcePath + ".info";
    return sourcePath.substr(0, dot) + ".info";
}

bool SaveProgramInfo(const std::string& path, const CXmlNode& build, const ProgramInfoFile& info, std::string* error) {
    CXmlDocument document;
    CXmlNode& root = document.GetRoot();
    root.SetName("ProgramInfo");
    root.SetAttributeLong("FileVersion", ProgramInfoFile::kFileVersion);
    CXmlNode* copy = root.AddChild("Build");
    copy->CopyFrom(&build);
    // The name and the attributes are set after the copy, so they hold over whatever the build
    // root brings under the same names.
    copy->SetName("Build");
    copy->SetAttributeLong("version", info.scriptVersion);
    if (!info.target.empty()) copy->SetAttribute("target", info.target);
    if (!info.programName.empty()) copy->SetAttribute("PrgName", info.programName);
    if (info.programVersion != -1) copy->SetAttribute("PrgVersion", std::to_string(info.programVersion));
    std::string text;
    document.GetXml(text);
    return platform::writeFileAtomically(path, text, error);
}

// The dictionary index of every scanned folder and the choice of a node's dictionary.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>

#include "comm/Main.h"
#include "comm/MainRecords.h"
#include "model/DeviceIdentity.h"
#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

// Compared with the "ver" attribute when index files are loaded. Raise it when the layout or
// meaning of the entries changes: files with another value are then ignored and their folders
// parsed in full.
constexpr const char* kIndexVersion = "3";
// Progress phases posted while an index is built.
constexpr uint32_t kPhaseStart = 1, kPhaseCount = 2, kPhaseFile = 3;

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "*_*.xml": an underscore in the name and the extension .xml (any case, as the file system of the
// files' origin matches it).
bool IsDictionaryFileName(const std::string& name) {
    // At least one character must precede the four of the extension. "a_1.XML" passes, "a1.xml"
    // does not, as the underscore is looked for in the part before the extension.
    if (name.size() < 5) return false;
    if (Lower(name.substr(name.size() - 4)) != ".xml") return false;
    return name.substr(0, name.size() - 4).find('_') != std::string::npos;
}

std::vector<std::string> ListDictionaryFiles(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code a missing or unreadable folder yields an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) continue;
        const std::string name = entry.path().filename().string();
        if (IsDictionaryFileName(name)) names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the order of parsing, and so of the entries,
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Join(const std::string& folder, const std::string& name) {
    // An empty folder gives the bare name, not a path at the root.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string IdentityText(const CIdentity& identity) {
    // An invalid identity gives an empty text, which then appears as empty quotes in the messages
    // of ChooseFor.
    if (!identity.IsValid()) return {};
    return strprintf("%d v. %s", identity.code, identity.GetVersionText().c_str());
}

std::string Attr(std::string_view text) { return XmlEncodeEntities(text, true); }

}  // namespace

CVocabolario* CMain::GetVocabulary(int index) const {
    // Also accepts -1, the value of a node without a dictionary. The result can be null within the
    // range too, since TakeVocabulary leaves gaps in the list.
    if (index < 0 || index >= static_cast<int>(m_vocabolari.size())) return nullptr;
    return m_vocabolari[index].get();
}

// Describes the dictionary of the default node on the current channel. The record is filled only
// after every check has passed, so it stays untouched on failure; the path is cut to 259
// characters and the description to 255.
int CMain::GetVocabularyInfo(_VOCABULARYINFO* info) {
    int channel = -1;
    if (int code = PrologueChannel(&channel)) return code;
    const _NODEINFO* node = GetNode(FindNode(m_defaultNodeId, channel));
    if (!node) return Fail(CoreResult::NodeNotFound);
    const CVocabolario* voc = NodeVocabulary(node);
    if (!voc) return Fail(CoreResult::VocabularyNotFoundInfo);
    info->fileVersion = static_cast<uint32_t>(voc->version);
    info->hardware = voc->hardware;
    info->software = voc->software;
    info->softwareVersion = voc->softwareVersion;
    info->filePath = voc->GetFilePath().substr(0, 259);
    info->description = voc->descr.substr(0, 255);
    return 0;
}

// Nodes refer to dictionaries by position in m_vocabolari, so their indexes must be reset together
// with the list; otherwise they would point at unrelated entries after the next scan.
void CMain::ClearDictionaries() {
    for (int i = 0; i < m_nodeCount; ++i)
        if (m_nodes[i]) m_nodes[i]->dictionary = -1;
    m_vocabolari.clear();
}

void CMain::ReleaseVocabulary(int index) {
    CVocabolario* voc = GetVocabulary(index);
    if (!voc) return;
    // One node gives up its use. The items are dropped when nobody uses the dictionary any more,
    // but the entry with its header stays in the list, so it can still be matched and loaded
    // again.
    if (voc->useCount > 0) --voc->useCount;
    if (voc->useCount == 0) voc->ClearItems();
}

// Joins the last two folder names, so that equally named subfolders of different parents usually
// get different stems: "/data/My Brand/Xml/" becomes "My_Brand_Xml". A trailing slash leaves an
// empty last component, which is stripped first.
std::string CMain::IndexFileStem(const std::string& folder) {
    fs::path path(folder);
    while (!path.empty() && path.filename().empty()) path = path.parent_path();
    std::string stem =
        strprintf("%s_%s", path.parent_path().filename().string().c_str(), path.filename().string().c_str());
    std::replace(stem.begin(), stem.end(), ' ', '_');
    return stem;
}

std::string CMain::FileDateText(const std::string& path, uint64_t* size) {
    struct stat st {};
    // On failure the text is empty and *size is not written, so callers set it to 0 beforehand.
    if (stat(path.c_str(), &st) != 0) return {};
    if (size) *size = static_cast<uint64_t>(st.st_size);
    // The index keeps file times as the files' origin counts them: 100-ns ticks since 1601.
    const uint64_t ticks = (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
    // High and low half in hexadecimal: 1970-01-01 00:00 is 116444736000000000 ticks and gives
    // "19db1ded53e8000". The text is only compared for equality with the one stored in the index,
    // so changing its form makes every file count as changed.
    return strprintf("%x%x", static_cast<unsigned>(ticks >> 32), static_cast<unsigned>(ticks & 0xFFFFFFFFu));
}

void CMain::Progress(uint32_t phase, uint32_t number) {
    if (!m_notifyWindow) return;
    // The phase sits in the top two bits and the number in the lower 30: phase 2 with 5 files
    // gives 0x80000005. The number must therefore stay below 2^30.
    platform::sendMessage(m_notifyWindow, m_notifyMessage, 1, static_cast<platform::LPARAM>(phase << 30 | number));
}

// Writes one File element with the stamps used to recognise an unchanged file, and below it one
// Item for each hardware code. The Items carry what IndexFolder needs to create the dictionaries
// without opening the file again.
void CMain::AddIndexEntry(CXmlNode& index, const std::string& fileName, const std::string& dateText, uint64_t size,
                          const CXmlNode& root) {
    CXmlNode* file = index.AddChild("File");
    file->SetAttribute("name", fileName);
    file->SetAttribute("size", std::to_string(size));
    file->SetAttribute("date", dateText);
    file->SetAttribute("version", root.GetAttribute("version"));
    file->SetAttribute("xml_ver", root.GetAttribute("xml_ver"));
    const std::string rootSw = root.GetAttribute("sw");
    // The attribute "sw_ver" has precedence, even over a present "fw"; with neither, the version
    // is 0.
    const std::string swVer = root.FindAttribute("sw_ver") ? root.GetAttribute("sw_ver") : root.GetAttribute("fw", "0");
    const uint16_t rootBuild = static_cast<uint16_t>(root.GetAttributeLong("build", 0));
    std::string hwList = root.GetAttribute("hw", "0");
    size_t position = 0;
    // Splits at commas: "10,12" gives 10 at position 0 and 12 at position 3, then position 6 ends
    // the loop. Empty parts, as after a trailing comma, are skipped.
    while (position <= hwList.size()) {
        size_t comma = hwList.find(',', position);
        if (comma == std::string::npos) comma = hwList.size();
        const std::string code = hwList.substr(position, comma - position);
        position = comma + 1;
        if (code.empty()) continue;
        const uint32_t hardware = static_cast<uint32_t>(std::strtoul(code.c_str(), nullptr, 10));
        // The header is read for each hardware code separately, as its values may differ between
        // the devices that share one file.
        const DictionaryFileHeader header = CVocabolario::ReadFileHeader(root, hardware, rootBuild);
        CXmlNode* item = file->AddChild("Item");
        item->SetAttribute("hw", std::to_string(hardware));
        item->SetAttribute("sw", header.identity.IsValid() ? std::to_string(header.identity.code) : rootSw);
        item->SetAttribute("sw_ver", swVer);
        item->SetAttribute("build", std::to_string(header.build));
        item->SetAttribute("descr", header.descr);
        if (!header.minver.empty()) item->SetAttribute("minver", header.minver);
        if (!header.maxver.empty()) item->SetAttribute("maxver", header.maxver);
        if (!header.recver.empty()) item->SetAttribute("recver", header.recver);
        item->SetAttribute("type", header.type);
        if (!header.hwdescr.empty()) item->SetAttribute("hwdescr", header.hwdescr);
        if (header.oem != 0) item->SetAttribute("oem", std::to_string(header.oem));
        // A file without a valid identity of its own gets one made from its software code, version
        // and build, so "pver" is written for every Item.
        CIdentity identity = header.identity;
        if (!identity.IsValid())
            identity.SetLegacy(std::atoi(rootSw.c_str()), std::atoi(swVer.c_str()), header.build, true);
        item->SetAttribute("pver", identity.Format());
        if (header.hide) item->SetAttribute("hide", "1");
    }
}

namespace {

// Told once per folder and run: the folder stays unwritable, and every scan would tell it again.
void ReportIndexWriteFailure(const std::string& folder, const std::string& failure, platform::WindowHandle owner) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        // The lock covers only the set and is released before the message box, so another thread
        // is not held up while the user reads it.
        std::lock_guard lock(mutex);
        if (!reported.insert(folder).second) return;
    }
    platform::messageBox(strprintf("The index of the configuration files cannot be saved in %s:\r\n%s\r\n\r\n"
                                   "The configuration files are read again at every start.",
                                   folder.c_str(), failure.c_str()),
                         "Loading configuration file", platform::MB_OK | platform::MB_ICONWARNING, owner);
}

}  // namespace

void CMain::IndexFolder(const std::string& folder, std::map<std::string, std::unique_ptr<CXmlDocument>>& indexes,
                        const CBrand& brand, int folderKind) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    // Folders are matched without regard to case; LoadAllDictionaries forms its keys in the same
    // way.
    const std::string key = Lower(folder);
    const std::string indexFolder = brand.m_strDataFolder;
    // This reference stays valid, because later insertions do not move the elements of a std::map.
    // It is null for a folder without an index and receives the new one at the end.
    std::unique_ptr<CXmlDocument>& old = indexes[key];
    std::string indexPath;
    if (old) {
        indexPath = old->GetRoot().GetAttribute("_file");
    } else {
        // A new index never takes the name of a file that exists already: that may be another
        // folder's index.
        const std::string stem = IndexFileStem(folder);
        indexPath = Join(indexFolder, stem + ".idx");
        // Tries "stem.idx", then "stem1.idx", "stem2.idx" and so on until a name is free.
        for (int n = 1; fs::exists(indexPath, error) && n < 100000; ++n)
            indexPath = Join(indexFolder, strprintf("%s%d.idx", stem.c_str(), n));
    }

    auto fresh = std::make_unique<CXmlDocument>();
    CXmlNode& root = fresh->GetRoot();
    root.SetName("XmlIndex");
    root.SetAttribute("ver", kIndexVersion);
    root.SetAttribute("path", folder);
    const std::vector<std::string> files = ListDictionaryFiles(folder);
    bool save = false;

    // A skipped file is told on a full build too: else the user never learns why a device is unknown.
    auto parse = [&](const std::string& name) {
        const std::string path = Join(folder, name);
        CXmlDocument document;
        const CXmlNode* element = nullptr;
        if (SUCCEEDED(document.LoadWhole(path))) element = document.DocumentElement();
        if (!element || element->GetName() != "DEVICE") {
            platform::messageBox("Configuration file corrupted:\r\n\r\n" + platform::joinPath(folder, name),
                                 "Loading configuration file", platform::MB_OK | platform::MB_ICONWARNING,
                                 m_notifyWindow);
            // The file gets no entry, so the next scan finds it unknown, parses it and reports it
            // again.
            return;
        }
        uint64_t size = 0;
        const std::string date = FileDateText(path, &size);
        AddIndexEntry(root, name, date, size, *element);
    };

    if (!old) {
        Progress(kPhaseStart, 0);
        Progress(kPhaseCount, static_cast<uint32_t>(files.size()));
        // Runs from the last name to the first, so the number posted counts down: with three files
        // 3, 2, 1, and then the closing 0.
        for (size_t i = files.size(); i-- > 0;) {
            Progress(kPhaseFile, static_cast<uint32_t>(i + 1));
            parse(files[i]);
        }
        Progress(kPhaseFile, 0);
        save = true;
    } else {
        const CXmlNode& oldRoot = old->GetRoot();
        std::vector<std::string> collected;
        for (const std::string& name : files) {
            uint64_t size = 0;
            const std::string date = FileDateText(Join(folder, name), &size);
            const CXmlNode* kept = nullptr;
            for (const auto& entry : oldRoot.Children()) {
                // An entry is reused only if name, size and date all agree; any difference puts
                // the file among those parsed again below.
                if (entry->IsElement() && entry->GetName() == "File" && entry->GetAttribute("name") == name &&
                    entry->GetAttribute("size") == std::to_string(size) && entry->GetAttribute("date") == date) {
                    kept = entry.get();
                    break;
                }
            }
            if (kept)
                root.AddChild("File")->CopyFrom(kept);
            else
                collected.push_back(name);
        }
        // A single changed file is read without any progress messages.
        const bool showProgress = collected.size() > 1;
        if (showProgress) {
            Progress(kPhaseStart, 0);
            Progress(kPhaseCount, static_cast<uint32_t>(collected.size()));
        }
        for (size_t i = 0; i < collected.size(); ++i) {
            if (showProgress) Progress(kPhaseFile, static_cast<uint32_t>(collected.size() - i));
            parse(collected[i]);
        }
        if (showProgress) Progress(kPhaseFile, 0);
        // The counts reveal deleted files: with 5 entries in the old index, 4 kept and nothing to
        // parse, 4 differs from 5 and the index is saved. When nothing has changed, the file is
        // not touched.
        save = !collected.empty() || root.GetChildCount("File") != oldRoot.GetChildCount("File");
    }

    // A brand without a data folder has nowhere to keep its indexes: they are built anew each run.
    if (save && !indexFolder.empty()) {
        fs::create_directories(indexFolder, error);
        std::string text;
        fresh->GetXml(text);
        std::string failure;
        // A failed write is only reported. The index in memory is complete, so the dictionaries
        // below are still created from it.
        if (!platform::writeFileAtomically(indexPath, text, &failure))
            ReportIndexWriteFailure(indexFolder, failure, m_notifyWindow);
    }
    // Set after the text was produced, so the path lives only in memory and is not written into
    // the index file.
    fresh->GetRoot().SetAttribute("_file", indexPath);

    // Kept and freshly parsed entries are treated alike from here on. Each Item becomes a
    // dictionary of its own, so a file for three hardware codes adds three.
    for (const auto& file : root.Children()) {
        if (!file->IsElement() || file->GetName() != "File") continue;
        const int fileVersion = static_cast<int>(file->GetAttributeLong("version", 0));
        const int xmlVersion = static_cast<int>(file->GetAttributeLong("xml_ver", 0));
        const int itemCount = file->GetChildCount("Item");
        for (const auto& item : file->Children()) {
            if (!item->IsElement() || item->GetName() != "Item") continue;
            const uint32_t sw = static_cast<uint32_t>(item->GetAttributeLong("sw", 0));
            const uint32_t swVer = static_cast<uint32_t>(item->GetAttributeLong("sw_ver", 0));
            // Refused entries stay in the index and are left out of the list only, so this check
            // is made anew at each scan.
            if (!CheckOemProof(item->GetAttributeLong("oem", 0), sw, swVer)) continue;
            auto voc = std::make_unique<CVocabolario>(brand.m_strName, folderKind, file->GetAttribute("name"),
                                                      kMakerIdentityNumber, itemCount > 1, folder);
            voc->ReadIndexEntry(*item, fileVersion, xmlVersion);
            m_vocabolari.push_back(std::move(voc));
        }
    }
    // Should the same folder come up again in this scan, it is compared with the index just built
    // instead of being parsed in full again.
    old = std::move(fresh);
}

void CMain::ScanBrandFolders(std::map<std::string, std::unique_ptr<CXmlDocument>>& indexes) {
    const CXmlPackageList& packages = m_packages ? *m_packages : GlobalPackages();
    for (const auto& brand : packages.m_arrBrands) {
        if (!brand) continue;
        // The order of the calls matters: exactIndex in ChooseFor takes the first match in the
        // list, so the selected folder goes before the custom ones and those before the brand's
        // own "Xml" folder. The last argument records the origin: 0 selected, 1 own folder, 2 and
        // up custom.
        if (!brand->m_strSelected.empty()) IndexFolder(brand->m_strSelected, indexes, *brand, 0);
        for (size_t i = 0; i < brand->m_arrCustom.size(); ++i)
            IndexFolder(brand->m_arrCustom[i]->m_strFolder, indexes, *brand, static_cast<int>(i) + 2);
        if (!brand->m_strDataFolder.empty()) IndexFolder(Join(brand->m_strDataFolder, "Xml"), indexes, *brand, 1);
    }
}

int CMain::LoadAllDictionaries() {
    // Set before the work and even if nothing is found, so an empty result does not cause a new
    // scan at each request.
    m_scanned = true;
    ClearDictionaries();
    // First collects the stored indexes of all brands, keyed by the folder they describe, and only
    // then scans. A folder's index is thus found by its path, whatever the file is called.
    std::map<std::string, std::unique_ptr<CXmlDocument>> indexes;
    const CXmlPackageList& packages = m_packages ? *m_packages : GlobalPackages();
    for (const auto& brand : packages.m_arrBrands) {
        if (!brand || brand->m_strDataFolder.empty()) continue;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(brand->m_strDataFolder, error)) {
            if (entry.path().extension() != ".idx") continue;
            auto document = std::make_unique<CXmlDocument>();
            if (FAILED(document->LoadWhole(entry.path().string()))) continue;
            CXmlNode& root = document->GetRoot();
            // Other XML files and indexes of another format version are passed over; their folders
            // then count as not indexed and are built in full.
            if (root.GetName() != "XmlIndex" || root.GetAttribute("ver") != kIndexVersion) continue;
            const std::string path = root.GetAttribute("path");
            if (path.empty()) continue;
            // Remembers where the index came from, so that IndexFolder saves the new one under the
            // same name.
            root.SetAttribute("_file", entry.path().string());
            indexes[Lower(path)] = std::move(document);
        }
    }
    ScanBrandFolders(indexes);
    return static_cast<int>(m_vocabolari.size());
}

int CMain::BuildVocabularyList(std::string* out) {
    if (!m_scanned) LoadAllDictionaries();
    std::string text = "<Vocabularies>";
    int count = 0;
    for (const auto& voc : m_vocabolari) {
        // Gaps left by TakeVocabulary are skipped, so the position of an element in this text need
        // not be its index in m_vocabolari.
        if (!voc) continue;
        ++count;
        // The temporary strings behind the c_str() calls live until the end of this statement, so
        // the calls have to stay inside it. Text values go through Attr, as the markup is put
        // together by hand.
        text += strprintf(
            "<Voc hw=\"%lu\" sw=\"%lu\" sw_ver=\"%lu\" build=\"%u\" xml_ver=\"%lu\" descr=\"%s\" file=\"%s\" "
            "brand=\"%s\" "
            "nFw=\"%d\" minver=\"%s\" maxver=\"%s\" recver=\"%s\" type=\"%s\" hwdescr=\"%s\"%s%s/>",
            static_cast<unsigned long>(voc->hardware), static_cast<unsigned long>(voc->software),
            static_cast<unsigned long>(voc->softwareVersion), static_cast<unsigned>(voc->build),
            static_cast<unsigned long>(voc->xmlVersion), Attr(voc->descr).c_str(), Attr(voc->fileName).c_str(),
            Attr(voc->brandName).c_str(), voc->folderIndex, Attr(voc->minver).c_str(), Attr(voc->maxver).c_str(),
            Attr(voc->recver).c_str(), Attr(voc->type).c_str(), Attr(voc->hwdescr).c_str(),
            voc->identity.IsValid() ? strprintf(" pver=\"%s\"", Attr(voc->identity.Format()).c_str()).c_str() : "",
            voc->hide ? " hide=\"1\"" : "");
    }
    text += "</Vocabularies>";
    // Without an output string the call still scans if needed and returns the count.
    if (out) *out = std::move(text);
    return count;
}

std::string CMain::FindIdentityName(const CIdentity& key) const {
    for (const auto& voc : m_vocabolari) {
        if (!voc || !(voc->identity == key)) continue;
        // The first match decides; its description stands in when the identity carries no name.
        return voc->identity.name.empty() ? voc->descr : voc->identity.name;
    }
    return {};
}

// Works on a copy of the node's index and writes it back only on success. Without a node any
// hardware qualifies, and the use count taken for the chosen dictionary has no node that could
// release it.
int CMain::ChooseVocabulary(CDeviceIdentity* identity, _NODEINFO* node) {
    int dictionary = node ? node->dictionary : -1;
    const int result = ChooseFor(*identity, node ? node->identityKey.hardwareCode : 0, &dictionary);
    if (node && result >= 0) node->dictionary = dictionary;
    return result;
}

int CMain::TakeVocabulary(int index, int* nodeDictionary) {
    CVocabolario* voc = m_vocabolari[index].get();
    // A node that keeps its dictionary is not counted a second time.
    if (index != *nodeDictionary) {
        if (!voc->IsLoaded() && voc->Load() == 0) {
            // The slot is emptied rather than erased, so the indexes held by other nodes stay
            // right; only empty slots at the end are removed. With four entries, a failure at 1
            // leaves a gap, while one at 3 shortens the list to three.
            m_vocabolari[index].reset();
            while (!m_vocabolari.empty() && !m_vocabolari.back()) m_vocabolari.pop_back();
            return Fail(CoreResult::VocabularyEmpty);
        }
        // The former dictionary is released only after the new one has loaded, so a failed load
        // leaves the node with what it had.
        ReleaseVocabulary(*nodeDictionary);
        *nodeDictionary = index;
        ++voc->useCount;
    }
    return index;
}

int CMain::ChooseFor(CDeviceIdentity& device, uint32_t hardware, int* nodeDictionary) {
    // The firmware identity decides, and the boot identity only if there is no valid firmware one.
    // With neither, wanted stays invalid and only the generic file can be offered.
    CIdentity wanted;
    if (device.GetFirmware().IsValid())
        wanted = device.GetFirmware();
    else if (device.GetBoot().IsValid())
        wanted = device.GetBoot();
    // Hardware code 0 stands for no restriction.
    auto qualifies = [&](const CVocabolario& voc) { return hardware == 0 || voc.hardware == hardware; };
    auto exactIndex = [&]() {
        for (size_t i = 0; i < m_vocabolari.size(); ++i) {
            const CVocabolario* voc = m_vocabolari[i].get();
            if (voc && qualifies(*voc) && voc->identity == wanted) return static_cast<int>(i);
        }
        return -1;
    };

    int chosen = -1;
    if (const CVocabolario* current = GetVocabulary(*nodeDictionary);
        current && qualifies(*current) && current->identity == wanted) {
        chosen = *nodeDictionary;
    }
    // The list is tried as it is before the costly scan. An exact match skips the scan; otherwise
    // it runs once, since it sets m_scanned.
    if (chosen < 0 && !m_scanned) {
        chosen = wanted.IsValid() ? exactIndex() : -1;
        if (chosen < 0) {
            // A new scan replaces every header: what the node held is gone with them.
            LoadAllDictionaries();
            *nodeDictionary = -1;
        }
    }
    int candidate = chosen;
    if (candidate < 0 && wanted.IsValid()) {
        // A pre-release is first looked for exactly, because the search below passes over all
        // pre-release files.
        if (wanted.version.prereleaseState > 0) candidate = exactIndex();
        if (candidate < 0) {
            // Looks for the closest release that is not newer. The patch and pre-release parts are
            // cleared first, so a wanted 4.7 patch 2 is compared as 4.7 patch 0.
            CIdentity release = wanted;
            release.version.patch = 0;
            release.version.prereleaseState = 0;
            release.version.prereleaseNumber = 0;
            if (release.version.majorOnly) release.version.minor = 0;
            int best = -1;
            for (size_t i = 0; i < m_vocabolari.size(); ++i) {
                const CVocabolario* voc = m_vocabolari[i].get();
                if (!voc || !qualifies(*voc) || voc->identity.version.prereleaseState > 0) continue;
                int order = 0;
                // Entries that cannot be compared with the wanted identity are no candidates at
                // all.
                if (!voc->identity.Compare(release, &order, nullptr, nullptr)) continue;
                if (order == 0) {
                    best = static_cast<int>(i);
                    break;
                }
                // Of the entries below the wanted release the highest is kept: with 4.5 and 4.6
                // present for a wanted 4.7, 4.6 replaces 4.5 whichever comes first. An equal one
                // ends the search at once.
                if (order < 0) {
                    int better = 1;
                    if (best >= 0) m_vocabolari[best]->identity.Compare(voc->identity, &better, nullptr, nullptr);
                    if (best < 0 || better < 0) best = static_cast<int>(i);
                }
            }
            candidate = best;
        }
    }

    const std::string product = platform::kProductTitle, maker = platform::kMakerName;
    // An exact match is taken without asking, also when it came from the search above and chosen
    // is still -1.
    if (candidate >= 0 && chosen < 0 && !(m_vocabolari[candidate]->identity == wanted)) {
        const std::string w = IdentityText(wanted), c = IdentityText(m_vocabolari[candidate]->identity);
        const std::string text = strprintf(
            "The configuration file required to communicate with this device is not updated.\r\n\r\nPlease install the "
            "last version of '%s'\r\nor contact %s in order to receive the correct file '%s'.\r\n\r\nOnly for expert "
            "user:\r\nthere is an older configuration file in the PC but using this file may cause unpredictable "
            "problems.\r\nUse '%s' instead of '%s' ?",
            product.c_str(), maker.c_str(), w.c_str(), c.c_str(), w.c_str());
        const int answer = platform::messageBox(text, "Configuration file not updated",
                                                platform::MB_YESNOCANCEL | platform::MB_DEFBUTTON2, m_notifyWindow);
        // No, Cancel and closing the box all end here, before any dictionary is loaded or
        // released.
        if (answer != platform::IDYES) return Fail(CoreResult::VocabularyNotFound);
    }
    if (candidate < 0) {
        std::string text = strprintf(
            "The configuration file required to communicate with this device was not found.\r\n\r\nPlease install the "
            "last version of '%s'\r\nor contact %s in order to receive the correct file '%s'.",
            product.c_str(), maker.c_str(), IdentityText(wanted).c_str());
        if (CVocabolario::IsDebugMode())
            text += strprintf("\r\n\r\nDrive hardware:\t%s\r\nDrive software:\t%s",
                              IdentityText(device.GetHardware()).c_str(), IdentityText(wanted).c_str());
        int generic = -1;
        for (size_t i = 0; i < m_vocabolari.size(); ++i) {
            const CVocabolario* voc = m_vocabolari[i].get();
            // The generic dictionary is the first entry with both hardware and software 0. It is
            // offered whatever the node's hardware code is, and needs the user's consent.
            if (voc && voc->hardware == 0 && voc->software == 0) {
                generic = static_cast<int>(i);
                break;
            }
        }
        if (generic >= 0) {
            text += strprintf("\r\n\r\nOnly for expert user: would you like to use '%s' file?",
                              m_vocabolari[generic]->descr.c_str());
            const int answer = platform::messageBox(text, "Configuration file not found",
                                                    platform::MB_YESNO | platform::MB_ICONERROR, m_notifyWindow);
            if (answer != platform::IDYES) return Fail(CoreResult::VocabularyNotFound);
            candidate = generic;
        } else {
            platform::messageBox(text, "Configuration file not found", platform::MB_OK | platform::MB_ICONERROR,
                                 m_notifyWindow);
            return Fail(CoreResult::VocabularyNotFound);
        }
    }
    // The first place where use counts change, so every refusal above leaves them alone.
    const int taken = TakeVocabulary(candidate, nodeDictionary);
    if (taken < 0) return taken;
    // Name the device's components after the files that describe them.
    for (const CIdentity* component : {&device.GetBoot(), &device.GetFirmware()}) {
        if (!component->IsValid()) continue;
        // The name is set on a copy and handed over through SetComponentName; a component no file
        // describes keeps the name it has.
        CIdentity copy = *component;
        copy.name = FindIdentityName(*component);
        if (!copy.name.empty()) device.SetComponentName(copy);
    }
    return taken;
}

/*
 * Turns a help topic of the form "book::/page" into a path in the unpacked help folders and opens
 * it. The user's locale is converted to a Windows language id, whose decimal number names the
 * folder searched first; the default variant of the language, English and the base folder follow.
 * The topic functions choose book and page by device kind, and OpenHelpTopic joins the steps and
 * reports a topic that leads to no book.
 */
#include "app/Help.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace app {

namespace {

constexpr unsigned kEnglish = 1033;
constexpr unsigned kPrimaryMask = 0x3FF;
constexpr unsigned kDefaultSublanguage = 0x400;
constexpr const char* kBookMarker = "::/";
constexpr const char* kBookPage = "index.html";
constexpr const char* kFamilyBook = "SolvaneHV.chm";
constexpr const char* kSupplyBook = "Grenn.chm";
constexpr const char* kGeneralBook = "TeskDrive.chm";

HelpOpener& Opener() {
    static HelpOpener opener;
    return opener;
}

// Primary language ids, and the sublanguages that differ from the default one.
const std::map<std::string, unsigned> kPrimary = {
    {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"hu", 0x0E}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15},
    {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"sk", 0x1B}, {"sv", 0x1D}, {"tr", 0x1F}, {"sl", 0x24}, {"zh", 0x04},
};
const std::map<std::string, unsigned> kSublanguage = {
    {"en_GB", 2}, {"en_AU", 3}, {"en_CA", 4}, {"en_NZ", 5}, {"en_IE", 6}, {"de_CH", 2}, {"de_AT", 3},
    {"fr_BE", 2}, {"fr_CA", 3}, {"fr_CH", 4}, {"it_CH", 2}, {"nl_BE", 2}, {"pt_PT", 2}, {"es_MX", 2},
    {"es_ES", 3}, {"zh_CN", 2}, {"zh_TW", 1}, {"zh_HK", 3}, {"sv_FI", 2},
};

// The overload with an error code doesn't throw, so a folder that is missing or can't be read just
// counts as no directory.
bool IsDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

// The id has the sublanguage from bit 10 up and the primary language below it. "de_CH.UTF-8" is
// cut to "de_CH" and gives 2 * 1024 + 7 = 2055; "it_IT" has no entry of its own, takes sublanguage
// 1 and gives 1040.
unsigned LanguageIdOfLocale(const std::string& localeName) {
    // "ll_CC.codeset@modifier": the language and the territory count.
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    const std::string language = name.substr(0, name.find('_'));
    std::string lower;
    for (char c : language) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto primary = kPrimary.find(lower);
    // Names without a known language, such as "C" or an empty one, count as English.
    if (primary == kPrimary.end()) return kEnglish;
    std::string key = lower;
    if (const size_t underscore = name.find('_'); underscore != std::string::npos) {
        key += '_';
        // Upper case for the territory, since the table's keys are written so: "de_ch" finds
        // "de_CH".
        for (char c : name.substr(underscore + 1))
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    auto sub = kSublanguage.find(key);
    return ((sub == kSublanguage.end() ? 1u : sub->second) << 10) | primary->second;
}

// The usual order of the locale variables: the first one that is set and not empty decides.
unsigned UserLanguageId() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return LanguageIdOfLocale(value);
    }
    return kEnglish;
}

std::string HelpTopicPath(const std::string& topic, const std::string& helpFolder, unsigned languageId) {
    if (topic.empty()) return {};
    const size_t marker = topic.find(kBookMarker);
    // A marker at the very start leaves no book name, so such a topic is not split.
    const bool hasPage = marker != std::string::npos && marker > 0;
    const std::string file = hasPage ? topic.substr(0, marker) : topic;
    // The marker is three characters long. A topic without a page, or with nothing after the
    // marker, opens the book's index page.
    std::string page = hasPage ? topic.substr(marker + 3) : kBookPage;
    if (page.empty()) page = kBookPage;
    // A book is the unpacked help file: its name without the extension.
    const std::string book = std::filesystem::path(file).stem().string();
    // Names from the topic must stay inside the book.
    if (book.empty() || book == "." || book == ".." || page.find("..") != std::string::npos) return {};
    const std::filesystem::path base(helpFolder);
    // Keeps the language and takes its default variant: Swiss German 2055 becomes 7 + 1024 = 1031,
    // the folder of standard German.
    const unsigned fallback = (languageId & kPrimaryMask) | kDefaultSublanguage;
    for (const std::filesystem::path& folder :
         {base / std::to_string(languageId), base / std::to_string(fallback), base / std::to_string(kEnglish), base}) {
        // The first folder that has the book wins. Only the book is looked for, so a page missing
        // there doesn't lead on to the next language.
        if (IsDirectory(folder / book)) return (folder / book / page).string();
    }
    return {};
}

// The three device kinds come first: for them the supply flag makes no difference.
std::string DeviceHelpFile(int deviceKind, bool supply) {
    if (deviceKind == 1 || deviceKind == 7 || deviceKind == 8) return kFamilyBook;
    return supply ? kSupplyBook : kGeneralBook;
}

std::string OptionsHelpTopic(int deviceKind, bool supply, bool unitsPageShown) {
    // The units page is described in one book only, so it goes before the choice by device.
    if (unitsPageShown) return platform::strprintf("%s::/ID_SEZ_TeskSUnits.html", kFamilyBook);
    const std::string file = DeviceHelpFile(deviceKind, supply);
    if (file == kGeneralBook) return platform::strprintf("%s::/ID_PAR_Opzioni.html", kGeneralBook);
    return platform::strprintf("%s::/ID_SEZ_OpzioniTeskSetup.html", file.c_str());
}

std::string DictionaryHelpTopic(int deviceKind, bool supply) {
    const std::string file = DeviceHelpFile(deviceKind, supply);
    if (file == kFamilyBook) return platform::strprintf("%s::/ID_SEZ_ReadWriteVocabolary.html", kFamilyBook);
    if (file == kSupplyBook) return platform::strprintf("%s::/ID_SEZ_TeskSVocabulary.html", kSupplyBook);
    return platform::strprintf("%s::/ID_SECT_VocabolarioObj.html", kGeneralBook);
}

// An empty opener brings back the desktop's own handling.
void SetHelpOpener(HelpOpener opener) { Opener() = std::move(opener); }

void OpenHelpTopic(const std::string& topic) {
    if (topic.empty()) return;
    const std::string path = HelpTopicPath(topic, platform::HelpFolder(), UserLanguageId());
    if (path.empty()) {
        // Never no answer at all: the book the topic names is missing.
        const size_t marker = topic.find("::");
        // Without a marker the position is npos and the message names the whole topic.
        platform::messageBox(platform::strprintf("The help file %s is not installed.", topic.substr(0, marker).c_str()),
                             platform::kProductTitle, platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
    }
    // A set opener gets the path instead of the desktop, not in addition to it.
    if (Opener()) {
        Opener()(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace app

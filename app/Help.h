#pragma once
// Help topics: "File.chm::/page.html" names a page of a help book. The books lie unpacked below the
// help folder per language: "<help folder>/<language id>/File/page.html" (a file alone opens its
// index.html). Pages open in the desktop's browser through a replaceable opener.
#include <functional>
#include <string>

namespace app {

// The Windows language id of a locale name such as "it_IT.UTF-8" (1033 for C, POSIX and unknown ones).
unsigned LanguageIdOfLocale(const std::string& localeName);
// The user's language id, from LC_ALL, LC_MESSAGES or LANG.
unsigned UserLanguageId();

// The page a topic opens: the book looked for in the user's language, its primary language with the
// default sublanguage, English (1033), then the help folder itself; empty when none has it.
std::string HelpTopicPath(const std::string& topic, const std::string& helpFolder, unsigned languageId);

// The help book of a device: the drive family's (kinds 1, 7 and 8), the supplies', else the general one.
std::string DeviceHelpFile(int deviceKind, bool supply);
// The dialogs' topics by device.
std::string OptionsHelpTopic(int deviceKind, bool supply, bool unitsPageShown);
std::string DictionaryHelpTopic(int deviceKind, bool supply);

using HelpOpener = std::function<void(const std::string& path)>;
// Replaces the opener (tests record the path); null restores the desktop's browser.
void SetHelpOpener(HelpOpener opener);
// Opens the topic's page in the program's help folder; a missing book is said ("The help file %s is
// not installed."); an empty topic does nothing.
void OpenHelpTopic(const std::string& topic);

}  // namespace app

/*
 * Maps numeric command ids to menu texts and assembles the menus and tool bar that suit the
 * connected device. ChooseDeviceMenu turns the facts about the device into a choice, which
 * BuildDeviceMenu and ToolBarButtons then expand into popups and a list of button ids. The popup
 * builders take their texts from one command table, so an id must have a row there before a menu
 * can use it. An id of 0 stands for a separator in the id lists. CommandText and PlainCommandText
 * look up the same table for callers that need only the wording.
 */
#include "app/MenuTable.h"

#include <map>

namespace app {

namespace {

// Ids must be unique, because they become the keys of CommandMap.
struct CommandRow {
    int id;
    // The ampersand marks the access key in a menu; PlainCommandText removes it for use elsewhere.
    const char* text;
};

// Every command of the frame with its menu text.
const CommandRow kCommands[] = {
    {0x8005, "Reset output bar"},
    {0x8007, "Save variables as..."},
    {0x8009, "New watch..."},
    {0x800A, "Delete watch..."},
    {0x800B, "Program properties..."},
    {0x800E, "&Help on device"},
    {0x800F, "&About Solvane DE Rodar..."},
    {0x8010, "Download &firmware..."},
    {0x8011, "Permanent &memory..."},
    {0x8012, "Show &errors..."},
    {0x8013, "&New connection..."},
    {0x8014, "&New"},
    {0x8015, "Save &as..."},
    {0x8016, "&Drive setup..."},
    {0x8017, "Select all..."},
    {0x8018, "Toggle bookmark"},
    {0x8019, "Next bookmark"},
    {0x801A, "Previous bookmark"},
    {0x801B, "First bookmark"},
    {0x801C, "Last bookmark"},
    {0x801D, "Clear all bookmarks"},
    {0x801E, "&Goto..."},
    {0x801F, "&View output"},
    {0x8020, "Options..."},
    {0x8021, "&Run/Stop PLC"},
    {0x8022, "&Compile"},
    {0x8023, "&Download"},
    {0x8024, "Drive enable"},
    {0x8025, "Object dictionary..."},
    {0x8026, "Oscilloscope..."},
    {0x8027, "Tuning..."},
    {0x8029, "&Open..."},
    {0x802A, "&Save"},
    {0x802B, "Drive program info..."},
    {0x802C, "Cut"},
    {0x802D, "Copy"},
    {0x802E, "Paste"},
    {0x802F, "Undo"},
    {0x8030, "Redo"},
    {0x8031, "&Find..."},
    {0x8032, "R&eplace..."},
    {0x8038, "Download &binary file..."},
    {0x803A, "Load variables..."},
    {0x8040, "ZLT web site"},
    {0x8041, "Help on Solvane DE Rodar"},
    {0x8043, "Help"},
    {0x8044, "Manage..."},
    {0x8045, "Import..."},
    {0x8046, "Export..."},
    {0x8047, "Delete..."},
    {0x8048, "Save/Export parameters..."},
    {0x8049, "Import parameters file..."},
    {0x804A, "Download parameters file..."},
    {0x804B, "Erase drive program"},
    {0x804C, "Drive disable"},
    {0x804D, "Export firmware..."},
    {0x804E, "Hard reset"},
    {0x804F, "Soft reset"},
    {0x8050, "Reset to defaults"},
    {0x8051, "&Supply setup..."},
    {0x8052, "Compare parameters..."},
    {0x8053, "&Save configuration..."},
    {0x8054, "&Load configuration..."},
    {0x8055, "&Create archive..."},
    {0x8056, "&Install archive..."},
    {0x8057, "Check firmware updates..."},
    {0x8058, "Delete all watch"},
    {0x805B, "Reset osc. position"},
    {0x8062, "Comm. status..."},
    {0x8065, "System Information..."},
    {0x8066, "&AVR setup..."},
    {0x8067, "AVR enable"},
    {0x8068, "AVR disable"},
    {kCommandExit, "E&xit"},
};

// Built from kCommands on the first call and kept until the program ends, so the returned
// reference stays valid. The map holds pointers to string literals and copies no text.
const std::map<int, const char*>& CommandMap() {
    static const std::map<int, const char*> map = [] {
        std::map<int, const char*> m;
        // With emplace the first row of a repeated id wins, and a later one is dropped silently.
        for (const CommandRow& row : kCommands) m.emplace(row.id, row.text);
        return m;
    }();
    return map;
}

// Throws std::out_of_range for an id without a row in kCommands, so a mistyped id shows up when
// its menu is built. The separator id 0 must therefore never reach it.
MenuCommand C(int id) { return {id, CommandMap().at(id)}; }
const MenuCommand kSeparator = {0, ""};

MenuPopup FilePopup(bool withParameters) {
    MenuPopup p{"&File", {C(0x8013), kSeparator}};
    if (withParameters) {
        for (int id : {0x8049, 0x8048, 0x804A, 0x8052}) p.commands.push_back(C(id));
        p.commands.push_back(kSeparator);
    }
    for (int id : {0x8053, 0x8054}) p.commands.push_back(C(id));
    p.commands.push_back(kSeparator);
    for (int id : {0x8055, 0x8056}) p.commands.push_back(C(id));
    p.commands.push_back(kSeparator);
    for (int id : {0x8010, 0x804D, 0x8057}) p.commands.push_back(C(id));
    p.commands.push_back(kSeparator);
    p.commands.push_back(C(0x8020));
    p.commands.push_back(kSeparator);
    p.commands.push_back(C(kCommandExit));
    return p;
}

// Puts the device's own commands, given in `first`, above a block shared by the device kinds. A 0
// in `first` becomes a separator: {0x8066, 0, 0x8067, 0x8068} gives one command, a line, then two
// commands.
MenuPopup DevicePopup(const char* title, std::vector<int> first) {
    MenuPopup p{title, {}};
    for (int id : first) p.commands.push_back(id ? C(id) : kSeparator);
    // With an empty `first` the popup would otherwise open with a separator above the oscilloscope
    // command.
    if (!first.empty()) p.commands.push_back(kSeparator);
    for (int id : {0x8026, 0x8025, 0x8011, 0x8012, 0x8065}) p.commands.push_back(C(id));
    p.commands.push_back(kSeparator);
    for (int id : {0x804E, 0x804F, 0x8050}) p.commands.push_back(C(id));
    p.commands.push_back(kSeparator);
    for (int id : {0x8062, 0x805B}) p.commands.push_back(C(id));
    return p;
}

MenuPopup ProgramPopup() {
    MenuPopup p{"&Program", {}};
    for (int id : {0x8014, 0x8029, 0x802A, 0x8015, 0, 0x8022, 0x8023, 0x8038, 0x8021, 0x804B, 0, 0x802B, 0x800B, 0,
                   0x8009, 0x800A, 0x8058, 0x8007, 0x803A})
        p.commands.push_back(id ? C(id) : kSeparator);
    return p;
}

MenuPopup EditPopup() {
    MenuPopup p{"&Edit", {}};
    for (int id : {0x802F, 0x8030, 0, 0x802C, 0x802D, 0x802E, 0x8017, 0, 0x8031, 0x8032, 0x801E, 0, 0x8018, 0x8019,
                   0x801A, 0x801B, 0x801C, 0x801D})
        p.commands.push_back(id ? C(id) : kSeparator);
    return p;
}

MenuPopup ViewPopup() { return {"&View", {C(0x801F), C(0x8005)}}; }

MenuPopup HelpPopup() { return {"&Help", {C(0x800E), C(0x8041), C(0x8040), kSeparator, C(0x800F)}}; }

}  // namespace

// The tests run in order of precedence: kind 10 wins over the flags, and `supply` wins over
// `programmableUnit`. A device with both flags set and kind 5 thus gets the supply menus.
// `programmable` changes the tool bar id of the last two families only, for example 1310 instead
// of 602 for a drive.
DeviceMenuChoice ChooseDeviceMenu(int deviceKind, bool supply, bool programmableUnit, bool programmable) {
    DeviceMenuChoice choice;
    choice.programmable = programmable;
    if (deviceKind == 10) {
        choice = {MenuFamily::Avr, 1073, 1317, programmable};
    } else if (supply || deviceKind == 4) {
        choice = {MenuFamily::Supply, 1071, 1068, programmable};
    } else if (programmableUnit || deviceKind == 5) {
        choice = {MenuFamily::ProgrammableUnit, 1072, programmable ? 1311 : 1069, programmable};
    } else {
        choice = {MenuFamily::Drive, 604, programmable ? 1310 : 602, programmable};
    }
    return choice;
}

// Builds the full set of popups for the family first, then takes out what a device without a
// program can't use. A drive starts with six popups; without a program File, User motors, Drive
// and View remain, and Help makes five.
std::vector<MenuPopup> BuildDeviceMenu(const DeviceMenuChoice& choice) {
    std::vector<MenuPopup> menu;
    switch (choice.family) {
    case MenuFamily::Avr:
        menu = {FilePopup(true), DevicePopup("&AVR", {0x8066, 0, 0x8067, 0x8068}), ViewPopup()};
        break;
    case MenuFamily::Supply: menu = {FilePopup(true), DevicePopup("&Supply", {0x8051}), ViewPopup()}; break;
    case MenuFamily::ProgrammableUnit:
        menu = {FilePopup(true), DevicePopup("&Wexa710", {}), ProgramPopup(), EditPopup(), ViewPopup()};
        break;
    case MenuFamily::Drive:
        menu = {FilePopup(true),
                {"User motors", {C(0x8044), C(0x8045), C(0x8046), C(0x8047)}},
                DevicePopup("&Drive", {0x8016, 0x8027, 0, 0x8024, 0x804C}),
                ProgramPopup(),
                EditPopup(),
                ViewPopup()};
        break;
    }
    if (!choice.programmable) {
        // These titles must stay identical to the ones in ProgramPopup and EditPopup, or the
        // popups would remain. Families that have neither popup pass through unchanged.
        for (const char* title : {"&Program", "&Edit"}) {
            for (auto it = menu.begin(); it != menu.end(); ++it) {
                if (it->title == title) {
                    menu.erase(it);
                    // Erasing invalidates the iterator, so the search has to stop here.
                    break;
                }
            }
        }
    }
    // Added after the removal so that Help comes last for each family.
    menu.push_back(HelpPopup());
    return menu;
}

// Picks the buttons by tool bar id alone, without looking at the family or the `programmable`
// flag. Id 1311 gives 13 base entries, 26 program entries and the closing separator and Help, 41
// in all; 1069 gives 15.
std::vector<int> ToolBarButtons(const DeviceMenuChoice& choice) {
    // Starts with a separator, which divides it from the base buttons it is appended to.
    const std::vector<int> program = {0, 0x8014, 0x8029, 0x802A, 0,      0x8021, 0,      0x8022, 0x8023,
                                      0, 0x801F, 0,      0x802C, 0x802D, 0x802E, 0,      0x802F, 0x8030,
                                      0, 0x8031, 0x8032, 0,      0x8018, 0x8019, 0x801A, 0x801D};
    std::vector<int> buttons;
    switch (choice.toolBarId) {
    case 1317:
        buttons = {0x8013, 0,      0x8049, 0x8048, 0x804A, 0,      0x8067, 0x8068,
                   0x8066, 0x8025, 0,      0x8026, 0,      0x8011, 0,      0x8010};
        break;
    case 1068: buttons = {0x8013, 0, 0x8049, 0x8048, 0x804A, 0, 0x8051, 0x8025, 0, 0x8026, 0, 0x8011, 0, 0x8010}; break;
    case 1069:
    case 1311: buttons = {0x8013, 0, 0x8049, 0x8048, 0x804A, 0, 0x8025, 0, 0x8026, 0, 0x8011, 0, 0x8010}; break;
    // Serves the drive's two bars, 602 and 1310, and any other id.
    default:
        buttons = {0x8013, 0,      0x8049, 0x8048, 0x804A, 0,      0x8024, 0x804C, 0x8016,
                   0x8027, 0x8025, 0,      0x8026, 0,      0x8011, 0,      0x8010};
        break;
    }
    if (choice.toolBarId == 1311 || choice.toolBarId == 1310)
        buttons.insert(buttons.end(), program.begin(), program.end());
    buttons.push_back(0);
    buttons.push_back(0x8043);
    return buttons;
}

// An unknown id gives an empty string here, where C would throw.
std::string CommandText(int id) {
    if (id == 0x8058) return "Delete all watch";
    auto it = CommandMap().find(id);
    return it == CommandMap().end() ? std::string() : it->second;
}

// "Save &as..." becomes "Save as". Dots inside a text stay, as in "Reset osc. position", and an
// unknown id gives an empty string.
std::string PlainCommandText(int id) {
    std::string text;
    for (char c : CommandText(id))
        if (c != '&') text += c;
    // The length test comes first because size() - 3 would wrap around for a shorter text and make
    // compare throw.
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0) text.resize(text.size() - 3);
    return text;
}

}  // namespace app

#pragma once
// The frame's commands: one table that places each command by its text in the popups of the device
// kinds' menus, and the tool bars per device. Qt-free, so the layout is tested without a window.
#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Menu and tool-bar families of the device kinds.
enum class MenuFamily { Avr, Supply, ProgrammableUnit, Drive };

struct DeviceMenuChoice {
    MenuFamily family = MenuFamily::Drive;
    int menuId = 604;
    int toolBarId = 602;
    bool programmable = false;
};

DeviceMenuChoice ChooseDeviceMenu(int deviceKind, bool supply, bool programmableUnit, bool programmable);

struct MenuCommand {
    int id;  // 0 for a separator
    const char* text;
};

struct MenuPopup {
    std::string title;
    std::vector<MenuCommand> commands;
};

// The popups of the device's menu, the help popup appended; "&Program" and "&Edit" dropped when the
// device is not programmable.
std::vector<MenuPopup> BuildDeviceMenu(const DeviceMenuChoice& choice);
// The buttons of the device's tool bar in order; 0 is a separator.
std::vector<int> ToolBarButtons(const DeviceMenuChoice& choice);
// The menu text of a command id ("" when the table does not know it).
std::string CommandText(int id);
// The text without "&", without a trailing "..." and without a "Popup: " prefix.
std::string PlainCommandText(int id);

inline constexpr int kCommandFirst = 0x8000;
inline constexpr int kCommandLast = 0x8100;
inline constexpr int kCommandExit = 0xE141;

}  // namespace app

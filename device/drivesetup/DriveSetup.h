#pragma once
// What the drive setup sheet decides without a window: which pages a device has and in which order,
// the sheet's title, the help topic of the visible page, and the read status a page gives a cell
// whose one-shot read failed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CTesk;
class CXmlNode;

namespace device {

// The pages of the drive setup sheet, in the order the sheet adds them.
enum class SetupPage {
    Motor,
    Polarity,
    Phasing,
    PhaseDirection,
    DigitalIo,
    AnalogInputSm,
    AnalogInput,
    Captures,
    Limits,
    ControlMode,
    LoopsSettings,
    Homing,
    Errors,
};

// The facts of the connected device that choose the pages.
struct SetupPageFacts {
    int deviceKind = 0;
    bool digitalIo = false;  // the I/O list has a digital entry
    bool analogIo = false;   // the I/O list has an entry of another type
    int analogInputType = 0;
    bool captures = false;         // DRIVE_SETUP\CAPTURES below the description root
    bool homingAvailable = false;  // the root's Homing has Available = 1
};

// Kinds 1, 7 and 8: the drive family with polarity and phasing pages.
bool IsDriveFamily(int deviceKind);
SetupPageFacts SetupPageFactsOf(CTesk& device);
// The facts a description root gives (captures, homing); null: neither.
void ReadDescriptionFacts(const CXmlNode* root, SetupPageFacts& facts);
std::vector<SetupPage> DriveSetupPages(const SetupPageFacts& facts);
const char* SetupPageCaption(SetupPage page);

// The brand whose devices use the help book named after the product.
inline constexpr int32_t ProductHelpBrandCode = 2;

// The topic of the sheet's Help for the visible page (none: no page visible).
std::string DriveSetupHelpTopic(std::optional<SetupPage> visible, bool ioSettingsVisible, int32_t brandCode,
                                int deviceKind);

struct DriveSetupTitleFacts {
    bool hosted = false;
    bool hostOnline = false;
    bool switchToOnline = false;
    std::string userDriveName;
    std::string nodeTitle;    // the host's node title
    std::string deviceTitle;  // the device object's title
};
std::string DriveSetupTitle(const DriveSetupTitleFacts& facts);
DriveSetupTitleFacts DriveSetupTitleFactsOf(CTesk& device);

// The status a one-shot read leaves in its cell: 0 read, 1 the cell is not in the dictionary, 2 any
// other failure.
int ReadStatusOfResult(int result);

}  // namespace device

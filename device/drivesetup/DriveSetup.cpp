/*
 * Splits each decision of the setup sheet into two steps: one function copies what it needs out of
 * the CTesk object into a plain struct, another works out the answer from that struct alone.
 * SetupPageFactsOf feeds DriveSetupPages this way, with ReadDescriptionFacts adding what the XML
 * description knows, and DriveSetupTitleFactsOf feeds DriveSetupTitle. The page shown then picks
 * the help topic, from one of three books. IsDriveFamily is used for both the page list and the
 * help book, so a change to its kinds moves both. Nothing is kept between calls.
 */
#include "device/drivesetup/DriveSetup.h"

#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace device {

bool IsDriveFamily(int deviceKind) { return deviceKind == 1 || deviceKind == 7 || deviceKind == 8; }

// Both flags are reset before the null check, so a struct that is filled again does not keep the
// answers of an earlier description. The other fields are left as they are.
void ReadDescriptionFacts(const CXmlNode* root, SetupPageFacts& facts) {
    facts.captures = false;
    facts.homingAvailable = false;
    if (!root) return;
    // The presence of the element is enough here; LoadCaptureLists reads its content from the same
    // path.
    facts.captures = root->FindChild("DRIVE_SETUP\\CAPTURES") != nullptr;
    // A missing Available attribute reads as 0, so Homing without it gives no homing page, and
    // neither does a value such as 2.
    if (const CXmlNode* homing = root->FindChild("Homing"))
        facts.homingAvailable = homing->GetAttributeLong("Available", 0) == 1;
}

SetupPageFacts SetupPageFactsOf(CTesk& device) {
    SetupPageFacts facts;
    facts.deviceKind = device.m_deviceKind;
    facts.analogInputType = device.m_analogInputType;
    // Type 0 is digital and every other type counts as analog. Both flags can end up set, and an
    // empty list leaves both false.
    for (const auto& list : device.Parameters().ioLists) {
        if (list->type == 0)
            facts.digitalIo = true;
        else
            facts.analogIo = true;
    }
    ReadDescriptionFacts(device.m_dataElement, facts);
    return facts;
}

// The order of the push_back calls is the order of the pages. Kind 1 with digital and analog
// entries, input type 0, no captures and homing available gives Motor, Polarity, Phasing,
// DigitalIo, AnalogInput, Limits, ControlMode, LoopsSettings, Homing, Errors.
std::vector<SetupPage> DriveSetupPages(const SetupPageFacts& facts) {
    std::vector<SetupPage> pages = {SetupPage::Motor};
    if (IsDriveFamily(facts.deviceKind)) {
        pages.push_back(SetupPage::Polarity);
        pages.push_back(SetupPage::Phasing);
    } else {
        pages.push_back(SetupPage::PhaseDirection);
    }
    if (facts.digitalIo) pages.push_back(SetupPage::DigitalIo);
    // At most one of the two analog pages is added; SetupPageCaption gives both the same caption,
    // so the user sees no difference in the name.
    if (facts.analogIo) pages.push_back(facts.analogInputType != 0 ? SetupPage::AnalogInputSm : SetupPage::AnalogInput);
    if (facts.captures) pages.push_back(SetupPage::Captures);
    pages.push_back(SetupPage::Limits);
    pages.push_back(SetupPage::ControlMode);
    pages.push_back(SetupPage::LoopsSettings);
    if (facts.homingAvailable) pages.push_back(SetupPage::Homing);
    pages.push_back(SetupPage::Errors);
    return pages;
}

const char* SetupPageCaption(SetupPage page) {
    // There is no default label, which lets a compiler with switch warnings point out a page left
    // without a caption. Such a page would get the empty text below.
    switch (page) {
    case SetupPage::Motor: return "Motor and drive";
    case SetupPage::Polarity: return "Polarity";
    case SetupPage::Phasing: return "Phasing";
    case SetupPage::PhaseDirection: return "Phase / Direction";
    case SetupPage::DigitalIo: return "Digital I/O";
    case SetupPage::AnalogInputSm:
    case SetupPage::AnalogInput: return "Analog input";
    case SetupPage::Captures: return "Captures";
    case SetupPage::Limits: return "Limits and windows settings";
    case SetupPage::ControlMode: return "Control mode";
    case SetupPage::LoopsSettings: return "Loops settings";
    case SetupPage::Homing: return "Homing";
    case SetupPage::Errors: return "Errors";
    }
    return "";
}

namespace {

// The page part of the product-named book; empty for the pages it has none for.
const char* ProductHelpPage(SetupPage page, bool ioSettingsVisible) {
    switch (page) {
    case SetupPage::Motor: return "ID_PAR_PAG_MotorDrive.html";
    case SetupPage::Polarity: return "ID_PAR_PAG_Polarity.html";
    case SetupPage::Phasing: return "ID_PAR_PAG_Phasing.html";
    case SetupPage::DigitalIo: return ioSettingsVisible ? "ID_PAR_PAG_IOSettings.html" : "ID_SECT_PAG_IOFunction.html";
    case SetupPage::AnalogInputSm: return "ID_PAR_PAG_AnalogInput.html";
    case SetupPage::Captures: return "ID_PAR_PAG_CPT.html";
    case SetupPage::Limits: return "ID_PAR_PAG_Limit.html";
    case SetupPage::ControlMode: return "ID_PAR_PAG_Mode.html";
    case SetupPage::LoopsSettings: return "ID_PAR_PAG_Loops.html";
    case SetupPage::Homing: return "ID_PAR_PAG_Home.html";
    case SetupPage::Errors: return "ID_PAR_PAG_Errors.html";
    // For these two pages the topic ends right after the "::/" of the book.
    case SetupPage::AnalogInput:
    case SetupPage::PhaseDirection: return "";
    }
    return "";
}

// Pages of the drive family's book (first) and of the general one (second).
struct BookPages {
    // Both pointers refer to string literals, so the struct can be returned by value and kept
    // without owning anything.
    const char* family;
    const char* general;
};

BookPages BookHelpPages(std::optional<SetupPage> visible) {
    // With no page visible, the family book opens at its motor topic and the general one at its
    // drive setup topic.
    if (!visible) return {"ID_CAP_MotorSensorBrakeConfig.html", "ID_PARDriveSetup.html"};
    switch (*visible) {
    case SetupPage::Motor: return {"ID_CAP_MotorSensorBrakeConfig.html", "ID_PAR_PAG_MotorDrive.html"};
    case SetupPage::AnalogInput:
    case SetupPage::AnalogInputSm: return {"ID_CAP_AnalogInput.html", "ID_PAR_PAG_AnalogInput.html"};
    case SetupPage::ControlMode: return {"ID_SEZ_ModeChangeMotorStopped.html", "ID_PAR_PAG_Mode.html"};
    case SetupPage::DigitalIo: return {"ch16s01.html", "ID_PAR_PAG_IOSettings.html"};
    case SetupPage::Limits: return {"ID_CAP_Limit.html", "ID_PAR_PAG_Limit.html"};
    case SetupPage::LoopsSettings: return {"ID_SEZ_DetailedTuning.html", "ID_PAR_PAG_Tuning.html"};
    case SetupPage::PhaseDirection: return {"ID_CAP_MotorSensorBrakeConfig.html", "ID_PAR_PAG_Autofase.html"};
    case SetupPage::Captures: return {"ID_CAP_Capture.html", "ID_PAR_PAG_CPT.html"};
    case SetupPage::Homing: return {"ID_SEZ_ModeHoming.html", "ID_PAR_PAG_Home.html"};
    // DriveSetupPages offers these two pages to the drive family only, so the general column just
    // holds the same topic as for no visible page.
    case SetupPage::Polarity:
    case SetupPage::Phasing: return {"ID_SEZ_Polarity.html", "ID_PARDriveSetup.html"};
    case SetupPage::Errors: return {"ID_SEZ_FaultReaction.html", "ID_PARDriveSetup.html"};
    }
    return {"", ""};
}

}  // namespace

std::string DriveSetupHelpTopic(std::optional<SetupPage> visible, bool ioSettingsVisible, int32_t brandCode,
                                int deviceKind) {
    // The brand is tested before the device kind, so for this brand the kind has no influence on
    // the topic.
    if (brandCode == ProductHelpBrandCode) {
        std::string topic = strprintf("%s.chm::/", platform::kProductTitle);
        if (visible) topic += ProductHelpPage(*visible, ioSettingsVisible);
        return topic;
    }
    const BookPages pages = BookHelpPages(visible);
    if (IsDriveFamily(deviceKind)) return strprintf("%s::/%s", "SolvaneHV.chm", pages.family);
    return strprintf("%s::/%s", "TeskDrive.chm", pages.general);
}

std::string DriveSetupTitle(const DriveSetupTitleFacts& facts) {
    // The separator is part of the name text, so an empty user name leaves no stray dash of its
    // own in the two titles that use it.
    const std::string name =
        facts.userDriveName.empty() ? std::string() : strprintf(" - %s", facts.userDriveName.c_str());
    if (facts.hosted && facts.hostOnline)
        return strprintf("Drive Setup - CONNECTED TO%s- %s", name.c_str(), facts.nodeTitle.c_str());
    // A hosted device that is not online but has switchToOnline set matches neither branch and
    // gets the plain device title, as an unhosted one does. The user name does not appear there.
    if (facts.hosted && !facts.switchToOnline)
        return strprintf("Drive Setup -  O F F L I N E %s - %s", name.c_str(), facts.nodeTitle.c_str());
    return strprintf("Drive Setup - %s", facts.deviceTitle.c_str());
}

// switchToOnline is not filled here and stays false, so unless the caller sets it afterwards a
// hosted, offline device gets the offline title.
DriveSetupTitleFacts DriveSetupTitleFactsOf(CTesk& device) {
    DriveSetupTitleFacts facts;
    facts.hosted = device.HostLink().Channel().IsOpen();
    facts.hostOnline = device.HostLink().HostOnline();
    facts.userDriveName = device.m_userDriveName;
    facts.nodeTitle = device.HostLink().NodeTitle();
    facts.deviceTitle = device.m_deviceTitle;
    return facts;
}

int ReadStatusOfResult(int result) {
    if (result == 0) return 0;
    return result == CTesk::kCellMissing ? 1 : 2;
}

}  // namespace device

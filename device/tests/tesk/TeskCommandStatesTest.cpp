// The frame's command states by device kind and connection state.
#include <set>

#include "testsupport/TeskFixture.h"

namespace {

// Stands in for the frame: it answers whether the scope window is open and keeps the command
// states the device hands over.
class StatesOwner : public testsupport::RecordingOwner {
public:
    bool ScopeWindowOpen() override { return scope; }
    // Replaces the whole map, so a command missing from the latest update is really missing and
    // shows as a dash.
    void SetCommandStates(const std::map<int, bool>& enabled) override { states = enabled; }
    bool scope = false;
    std::map<int, bool> states;
};

// Each value after kBaseline changes one thing against it, so two rows of the same kind show what
// that one thing does.
enum Condition { kBaseline, kNotIdentified, kBoot, kScopeOpen, kModeSaved, kEnabled, kProgramPage };

// The commands the cases look at, in the order of the expectation strings.
const int kProbes[] = {0x804D, 0x8020, 0x8049, 0x8048, 0x8026, 0x8025, 0x8016,
                       0x8051, 0x8066, 0x8024, 0x804C, 0x8014, 0x8023};

// One letter per probe: d disabled, e enabled, - not touched.
std::string Observed(const std::map<int, bool>& states) {
    std::string out;
    for (int probe : kProbes) {
        // Uses find because operator[] would insert a missing command as false, and untouched
        // could no longer be told from disabled.
        auto it = states.find(probe);
        out += it == states.end() ? '-' : it->second ? 'e' : 'd';
    }
    return out;
}

}  // namespace

// No drive is connected; the members that UpdateCommandStates depends on are set by hand. Reading
// a row: for kind 1 the baseline starts "eedeeee" and kBoot starts "deddded", so in boot state
// 804D goes off while 8020 and 8025 stay on.
TEST(TeskCommandStates, ByKindAndState) {
    struct Case {
        int kind;
        Condition condition;
        const char* expected;  // 804D 8020 8049 8048 8026 8025 8016 8051 8066 8024 804C 8014 8023
    } cases[] = {
        {1, kBaseline, "eedeeee--eddd"},       {1, kNotIdentified, "edddddd--dddd"},
        {1, kBoot, "deddded--dddd"},           {1, kScopeOpen, "edddddd--dddd"},
        {1, kModeSaved, "eeddeee--eddd"},      {1, kEnabled, "eedeeee--dedd"},
        {1, kProgramPage, "eedeeee--edee"},    {5, kBaseline, "eedeee-----dd"},
        {5, kNotIdentified, "eddddd-----dd"},  {5, kBoot, "deddde-----dd"},
        {5, kScopeOpen, "eddddd-----dd"},      {5, kModeSaved, "eeddee-----dd"},
        {5, kEnabled, "eedeee-----dd"},        {5, kProgramPage, "eedeee-----ee"},
        {4, kBaseline, "eedeee-e-----"},       {4, kNotIdentified, "eddddd-d-----"},
        {4, kBoot, "deddde-d-----"},           {4, kScopeOpen, "eddddd-d-----"},
        {4, kModeSaved, "eeddee-e-----"},      {4, kEnabled, "eedeee-e-----"},
        {4, kProgramPage, "eedeee-e-----"},    {10, kBaseline, "ee-eee--e----"},
        {10, kNotIdentified, "ed-ddd--d----"}, {10, kBoot, "de-dde--d----"},
        {10, kScopeOpen, "ed-eee--e----"},     {10, kModeSaved, "ee-dee--e----"},
        {10, kEnabled, "ee-eee--e----"},       {10, kProgramPage, "ee-eee--e----"},
    };
    platform::TemporaryRoot root;
    CXmlPackageList packages;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " condition " << c.condition);
        // Owner and device are new for each row, so no state is carried over from the row before.
        StatesOwner owner;
        CTesk device(&owner, &packages);
        device.m_deviceKind = c.kind;
        device.m_identified = c.condition != kNotIdentified;
        device.m_bootOnly = c.condition == kBoot;
        device.m_programmable = true;
        // For kinds 1, 4 and 5 an open scope window gives the same states as a device that is not
        // identified. For kind 10 it only takes away 8020.
        owner.scope = c.condition == kScopeOpen;
        // Kinds 1 and 5 gain 8014 and 8023 on this page; kinds 4 and 10 keep their baseline.
        if (c.condition == kProgramPage) owner.activePage = TeskPage::Program;
        if (c.condition == kModeSaved) {
            // The cell is marked valid by hand, as nothing is polled here. A saved mode then turns
            // off 8048 in each of the four kinds and changes nothing else.
            device.ReadSet().Movement.ModeOfOperation.SetStatus(kStatusValid);
            ASSERT_EQ(device.SaveModeOfOperation({}), 1);
            ASSERT_TRUE(device.ModeSaved());
        }
        if (c.condition == kEnabled) {
            // Both the value and the valid status are set, as a poll would leave them. Only kind 1
            // reacts: 8024 goes off and 804C comes on, so the two swap places.
            device.ReadSet().DeviceProfile.statusword.SetValue(0x237);
            device.ReadSet().DeviceProfile.statusword.SetStatus(kStatusValid);
        }
        device.UpdateCommandStates();
        EXPECT_EQ(Observed(owner.states), c.expected);
        // The device's own copy must match what the owner was told.
        EXPECT_EQ(owner.states, device.CommandStates());
        // at() throws for a missing entry, so an update that leaves this command untouched fails
        // too.
        EXPECT_TRUE(owner.states.at(0x8013)) << "a new connection is always possible";
    }
}

namespace {

// Whether a value counts as offline is decided by the list in the test below, not by its name. A
// new offline value must be added there too, or its rows run as online.
enum Link {
    kOnline,
    kOnlineBridge,
    kOffline,
    kOfflineBridge,
    kOfflineHosted,
    kOnlineProgramPage,
    kOfflineProgramPage,
    kOnlineEnabled,
    kOfflineEnabled,
    kOnlineIdle,
    kOfflineIdle
};

// The commands the link state touches, in the order of the expectation strings.
const int kLinkProbes[] = {0x8062, 0x8049, 0x804A, 0x8011, 0x8012, 0x8024, 0x804C,
                           0x8067, 0x8068, 0x8021, 0x804B, 0x8023, 0x8038, 0x802B};

// Works like Observed, but over the fourteen link commands, so an expectation string here has
// fourteen letters.
std::string ObservedLink(const std::map<int, bool>& states) {
    std::string out;
    for (int probe : kLinkProbes) {
        auto it = states.find(probe);
        out += it == states.end() ? '-' : it->second ? 'e' : 'd';
    }
    return out;
}

}  // namespace

// Rows are best read in pairs. Online, a bridge only turns on 8062, the first letter. Offline, the
// bridge makes no difference, and a hosted link also takes away 8049 where the kind has it.
TEST(TeskCommandStates, OfflineAndOnline) {
    struct Case {
        int kind;
        Link link;
        const char* expected;  // 8062 8049 804A 8011 8012 8024 804C 8067 8068 8021 804B 8023 8038 802B
    } cases[] = {
        {1, kOnline, "ddeeeed--eeddd"},
        {1, kOnlineBridge, "edeeeed--eeddd"},
        {1, kOffline, "deddddd--ddddd"},
        {1, kOfflineBridge, "deddddd--ddddd"},
        {1, kOfflineHosted, "ddddddd--ddddd"},
        {1, kOnlineProgramPage, "ddeeeed--eeeee"},
        {1, kOfflineProgramPage, "deddddd--ddddd"},
        {1, kOnlineEnabled, "ddeeede--eeddd"},
        {1, kOfflineEnabled, "deddddd--ddddd"},
        {5, kOnline, "ddeee----eeddd"},
        {5, kOnlineBridge, "edeee----eeddd"},
        {5, kOffline, "deddd----ddddd"},
        {5, kOfflineBridge, "deddd----ddddd"},
        {5, kOfflineHosted, "ddddd----ddddd"},
        {5, kOnlineProgramPage, "ddeee----eeeee"},
        {5, kOfflineProgramPage, "deddd----ddddd"},
        {4, kOnline, "ddeee---------"},
        {4, kOnlineBridge, "edeee---------"},
        {4, kOffline, "deddd---------"},
        {4, kOfflineBridge, "deddd---------"},
        {4, kOfflineHosted, "ddddd---------"},
        {4, kOfflineProgramPage, "deddd---------"},
        {10, kOnline, "d-eee--ed-----"},
        {10, kOnlineBridge, "e-eee--ed-----"},
        {10, kOffline, "d-ddd--dd-----"},
        {10, kOfflineBridge, "d-ddd--dd-----"},
        {10, kOfflineHosted, "d-ddd--dd-----"},
        {10, kOfflineProgramPage, "d-ddd--dd-----"},
        {10, kOnlineEnabled, "d-eee--ed-----"},
        {10, kOnlineIdle, "d-eee--de-----"},
        {10, kOfflineIdle, "d-ddd--dd-----"},
    };
    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    CXmlPackageList packages;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " link " << c.link);
        const bool offline = c.link == kOffline || c.link == kOfflineBridge || c.link == kOfflineHosted ||
                             c.link == kOfflineProgramPage || c.link == kOfflineEnabled || c.link == kOfflineIdle;
        StatesOwner owner;
        CTesk device(&owner, &packages);
        device.m_deviceKind = c.kind;
        device.m_identified = true;
        device.m_programmable = true;
        // The offline switch belongs to the communication window, which therefore has to exist
        // first. The assertion makes sure the device reports the same state before any letters are
        // compared.
        device.EnsureCommWindow().SetOffline(offline);
        ASSERT_EQ(device.IsOffline(), offline);
        // Set for the offline rows too, to show that the flag alone does not enable 8062.
        device.m_tcpBridgeConnection = c.link == kOnlineBridge || c.link == kOfflineBridge;
        owner.hostLink = c.link == kOfflineHosted;
        // Online, this page enables 8023, 8038 and 802B for kinds 1 and 5. Offline they stay
        // disabled.
        if (c.link == kOnlineProgramPage || c.link == kOfflineProgramPage) owner.activePage = TeskPage::Program;
        CParamDw& status = device.ReadSet().DeviceProfile.statusword;
        if (c.link == kOnlineEnabled || c.link == kOfflineEnabled) {
            status.SetValue(0x237);
            status.SetStatus(kStatusValid);
        }
        // Only kind 10 has idle rows. Online, 8067 goes off and 8068 comes on compared with its
        // plain online row; offline, both stay disabled.
        if (c.link == kOnlineIdle || c.link == kOfflineIdle) {
            status.SetValue(10);
            status.SetStatus(kStatusValid);
        }
        device.UpdateCommandStates();
        EXPECT_EQ(ObservedLink(owner.states), c.expected);
        EXPECT_TRUE(owner.states.at(0x8013)) << "a new connection is always possible";
    }
}

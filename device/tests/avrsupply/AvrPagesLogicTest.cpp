// The Qt-free parts of the AVR setup pages: scaled row values and typed texts, the refresh protocol
// on a manual clock, the fault settings word, the DIP-switch labels, and the AVR access level on the
// simulated regulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "device/avrsupply/AvrFaultWord.h"
#include "device/avrsupply/AvrPageCycle.h"
#include "device/avrsupply/DipSwitchLayout.h"
#include "device/files/ParamRow.h"
#include "testsupport/AvrFixture.h"
#include "xml/XmlDocument.h"

namespace {

using namespace std::chrono_literals;

// The number of decimals follows the magnitude of K, not its written digits: 0.25 gets one
// decimal, while 0.05 and 0.01 get two.
TEST(ParamRow, DecimalsAndShownValues) {
    const struct {
        double k;
        int decimals;
    } scales[] = {{1, 0}, {0.1, 1}, {0.05, 2}, {0.25, 1}, {0.01, 2}, {0.001, 3}, {10, 0}};
    for (const auto& s : scales) EXPECT_EQ(RowDecimals(s.k), s.decimals) << s.k;
    // The size matters only for signed values: 0xFFFB and 0xFFFFFFFB with size 2 both read as -5,
    // shown as -0.05 at K 0.01, while an unsigned 0xFFFFFFFF with size 2 prints in full. Size 0 is
    // taken as 4 bytes. The decimals stay even when they are zero: 30 * 0.05 gives "1.50" and 12 *
    // 0.25 gives "3.0".
    const struct {
        uint32_t raw, size;
        bool isSigned;
        double k;
        const char* text;
    } shown[] = {
        {1234, 2, false, 1, "1234"},       {1234, 2, false, 0.1, "123.4"},
        {0xFFFB, 2, true, 0.01, "-0.05"},  {0xFFFFFFFB, 2, true, 0.01, "-0.05"},
        {0xFF, 1, true, 1, "-1"},          {0xFFFFFF, 3, true, 1, "-1"},
        {0x7FFFFF, 3, true, 1, "8388607"}, {0xFFFFFFFF, 4, true, 1, "-1"},
        {0xFFFFFFFF, 0, true, 1, "-1"},    {0xFFFFFFFF, 2, false, 1, "4294967295"},
        {30, 2, true, 0.05, "1.50"},       {12, 1, false, 0.25, "3.0"},
    };
    for (const auto& s : shown)
        EXPECT_EQ(FormatRowValue(s.raw, s.size, s.isSigned, s.k), s.text) << s.raw << " size " << s.size;
}

TEST(ParamRow, TypedTextsCommitClampedRawValues) {
    // The typed number is divided by K, rounded and clamped to the range of the size: 300 in one
    // unsigned byte becomes 255, and -3 becomes 0. A negative result is sign-extended to 32 bits
    // whatever the size, so -5 with size 2 is 0xFFFFFFFB and not 0xFFFB. For the rounding, 123.45
    // / 0.1 is 1234.5 and gives 1235, and -0.25 / 0.1 is -2.5 and gives -3.
    const struct {
        const char* text;
        uint32_t size;
        bool isSigned;
        double k;
        uint32_t raw;
    } commits[] = {
        {"300", 1, false, 1, 255},
        {"-3", 1, false, 1, 0},
        {"-200", 1, true, 1, static_cast<uint32_t>(-128)},
        {"5000000000", 4, false, 1, 4294967295u},
        {"5000000000", 0, false, 1, 4294967295u},  // an unknown size counts as 4 bytes
        {"-5", 4, true, 1, 0xFFFFFFFBu},
        {"-5", 2, true, 1, 0xFFFFFFFBu},
        {"123.45", 2, false, 0.1, 1235},  // half away from zero
        {"-0.25", 2, true, 0.1, static_cast<uint32_t>(-3)},
        {"1e30", 2, true, 0.01, 32767},
        {"-1e30", 4, true, 1, 0x80000000u},
        {" 7 ", 2, false, 1, 7},
    };
    for (const auto& c : commits) {
        uint32_t raw = 12345;
        ASSERT_TRUE(CommitRowText(c.text, c.size, c.isSigned, c.k, &raw)) << c.text;
        EXPECT_EQ(raw, c.raw) << c.text << " size " << c.size;
    }
    // Besides unreadable texts, a K of zero, infinity or NaN is refused. In the last row both
    // numbers are finite but 1e308 / 1e-308 overflows to infinity, which is refused rather than
    // clamped as 1e30 is above.
    const struct {
        const char* text;
        double k;
    } refused[] = {{"abc", 1},          {"", 1},          {"nan", 1},
                   {"12abc", 1},        {"5", 0},         {"5", std::numeric_limits<double>::infinity()},
                   {"5", std::nan("")}, {"1e308", 1e-308}};
    for (const auto& r : refused) {
        // A refusal must leave the caller's value alone, so the start value has to survive.
        uint32_t raw = 77;
        EXPECT_FALSE(CommitRowText(r.text, 2, false, r.k, &raw)) << r.text << " K " << r.k;
        EXPECT_EQ(raw, 77u);
    }
    EXPECT_FALSE(RowScaleUsable(0));
    EXPECT_EQ(ParseDescriptionInteger("0x1F"), 31u);
    EXPECT_EQ(ParseDescriptionInteger("12"), 12u);
    // The second argument is what an empty text yields.
    EXPECT_EQ(ParseDescriptionInteger("", 9), 9u);
}

// The page's steps, counted.
struct CycleFixture {
    // Time moves only when a test advances this clock, so the step limits can be checked to the
    // millisecond.
    platform::ManualClock clock;
    int reads = 0, refreshes = 0, groupsStarted = 0, groupsStopped = 0, nextGroup = 7;
    uint32_t groupPeriod = 0;
    // The order is read, start group, stop group, refresh. The callbacks hold a pointer to this
    // fixture, so it must outlive the cycle; the tests ensure that by declaring it first.
    CAvrPageCycle::Steps Steps() {
        return {[this] { ++reads; },
                [this](uint32_t period) {
                    ++groupsStarted;
                    groupPeriod = period;
                    return nextGroup;
                },
                [this](int) { ++groupsStopped; }, [this] { ++refreshes; }};
    }
    // Runs the due check once after the whole jump, so a long jump acts like a stalled timer and
    // not like many small ticks.
    void Advance(std::chrono::milliseconds ms, CAvrPageCycle& cycle) {
        clock.Advance(ms);
        cycle.RunDue();
    }
};

TEST(AvrPageCycle, FirstShowStepsSkipsAndEditMode) {
    CycleFixture f;
    CAvrPageCycle cycle(f.clock, f.Steps());
    cycle.Show();
    EXPECT_EQ(f.reads, 1);
    EXPECT_EQ(f.refreshes, 1);
    EXPECT_EQ(f.groupsStarted, 1);
    // The group's period is one millisecond more than two page steps: 2 * 319 + 1 = 639.
    EXPECT_EQ(f.groupPeriod, 639u);
    EXPECT_EQ(cycle.Group(), 7);
    // The first refresh came from Show itself, and the next is due a full step later: nothing
    // happens after 318 ms, and one more millisecond triggers it.
    EXPECT_EQ(cycle.MsUntilDue(), 319);
    f.Advance(318ms, cycle);
    EXPECT_EQ(f.refreshes, 1);
    f.Advance(1ms, cycle);
    EXPECT_EQ(f.refreshes, 2);
    f.Advance(319ms, cycle);
    EXPECT_EQ(f.refreshes, 3);
    // A write: the next two steps let the group read the new values first.
    cycle.SetEditMode(true);
    f.Advance(319ms, cycle);
    EXPECT_EQ(f.refreshes, 3) << "edit mode freezes";
    // Ends edit mode and lets two steps pass without a refresh. The count stays at 3 for two more
    // steps and reaches 4 on the third.
    cycle.AfterWrite();
    EXPECT_FALSE(cycle.EditMode());
    f.Advance(319ms, cycle);
    f.Advance(319ms, cycle);
    EXPECT_EQ(f.refreshes, 3);
    f.Advance(319ms, cycle);
    EXPECT_EQ(f.refreshes, 4);
    // Cancel brings the device values back at the next step.
    cycle.SetEditMode(true);
    // Steps to skip are set here on purpose: Cancel has to drop them along with edit mode, or the
    // next step would not refresh.
    cycle.SkipSteps(2);
    cycle.Cancel();
    f.Advance(319ms, cycle);
    EXPECT_EQ(f.refreshes, 5);
    // A stall runs one step, not a burst.
    f.Advance(5000ms, cycle);
    // 5000 ms covers 15 whole steps, yet the jump runs one refresh and this second call finds
    // nothing due.
    cycle.RunDue();
    EXPECT_EQ(f.refreshes, 6);
}

TEST(AvrPageCycle, HiddenAndShownAgain) {
    CycleFixture f;
    CAvrPageCycle cycle(f.clock, f.Steps());
    cycle.Show();
    cycle.Hide();
    EXPECT_EQ(f.groupsStopped, 1);
    EXPECT_EQ(cycle.Group(), -1);
    EXPECT_EQ(cycle.MsUntilDue(), -1);
    f.Advance(1000ms, cycle);
    EXPECT_EQ(f.refreshes, 1) << "hidden: no step";
    // Showing the page again starts a new group but neither reads nor refreshes at once; the
    // refresh comes one step later.
    cycle.Show();
    EXPECT_EQ(f.reads, 1) << "no second synchronous read";
    EXPECT_EQ(f.groupsStarted, 2);
    EXPECT_EQ(f.refreshes, 1);
    f.Advance(319ms, cycle);
    EXPECT_EQ(f.refreshes, 2);
    // Without a core the group stays -1 and the steps still run.
    f.nextGroup = -1;
    cycle.Hide();
    cycle.Show();
    EXPECT_EQ(cycle.Group(), -1);
    f.Advance(319ms, cycle);
    EXPECT_EQ(f.refreshes, 3);
}

TEST(AvrPageCycle, ReadOnlyPageIsNeverPaused) {
    CycleFixture f;
    // The last argument makes the page read-only. Edit mode and skipped steps are then ignored, so
    // the first step after Show already brings the second refresh.
    CAvrPageCycle cycle(f.clock, f.Steps(), false);
    cycle.Show();
    cycle.SetEditMode(true);
    cycle.SkipSteps(2);
    EXPECT_FALSE(cycle.EditMode());
    f.Advance(319ms, cycle);
    EXPECT_EQ(f.refreshes, 2);
}

// Returns void because ASSERT_EQ needs it. A failure leaves only this helper, and the calling test
// goes on with the document as it is.
void Parse(CXmlDocument& document, const std::string& text) { ASSERT_EQ(document.LoadXml(text), S_OK) << text; }

TEST(AvrFaultWord, OptionsRowsAndWords) {
    CXmlDocument settings;
    Parse(settings, R"(<AlarmSettings>
        <FaultRetRestore title="Restore"><El Value="0" Text="Never"/><El Value="5" Text="Auto"/>
            <El Value="9" Text="Wide"/></FaultRetRestore>
        <FaultReactionType title="Reaction"><El Value="1" Text="Stop"/><El Value="0x3" Text="Warn"/>
            <El Value="4" Text="Stop"/></FaultReactionType>
        <FaultDynEnable><El Value="1" Text="Always"/></FaultDynEnable></AlarmSettings>)");
    const avrfault::OptionLists lists = avrfault::LoadOptionLists(&settings.GetRoot());
    EXPECT_EQ(lists.dropped, 1) << "a value above 7 would spill into the next field";
    EXPECT_EQ(lists.lists[avrfault::kRetRestore].title, "Restore");
    // Restore keeps 0 and 5, as 9 was dropped. A field holds three bits, so 7 is its highest
    // value.
    EXPECT_EQ(lists.lists[avrfault::kRetRestore].ordered.size(), 2u);
    EXPECT_EQ(lists.lists[avrfault::kDynEnable].title, "");
    // A single option leaves nothing to choose, which is also why ApplyTexts ignores the third
    // text further down.
    EXPECT_FALSE(lists.lists[avrfault::kDynEnable].Choosable());
    EXPECT_EQ(*lists.lists[avrfault::kReactionType].ValueOf("Stop"), 1u) << "the first of a shared text";
    // 0x5D: restore 5, reaction 3, enable 1.
    EXPECT_EQ(avrfault::FieldValue(0x5D, avrfault::kRetRestore), 5u);
    // The fields lie three bits apart from bit 0: 5 + 3 * 8 + 1 * 64 = 93, which is 0x5D.
    EXPECT_EQ(avrfault::FieldValue(0x5D, avrfault::kReactionType), 3u);
    EXPECT_EQ(avrfault::FieldValue(0x5D, avrfault::kDynEnable), 1u);
    const std::string reaction1[3] = {"Auto", "Stop", "ignored: one option"};
    // Only the reaction changes, from 3 to 1: 5 + 1 * 8 + 1 * 64 = 77, or 0x4D. The upper bits,
    // 0x00A5 here, are carried over unchanged.
    EXPECT_EQ(avrfault::ApplyTexts(0x00A5005D, lists, reaction1), 0x00A5004Du);
    const std::string unknown[3] = {"", "nothing", ""};
    // A text that no option has leaves its field as it was, so the word comes back unchanged.
    EXPECT_EQ(avrfault::ApplyTexts(0x00A5005D, lists, unknown), 0x00A5005Du);
    EXPECT_EQ(avrfault::LoadOptionLists(nullptr).lists[0].ordered.size(), 0u);

    CXmlDocument errors;
    Parse(errors, R"(<ERRORLIST>
        <GROUP title="Faults"><GROUP title="Dynamic"><ERROR title="D" setup="Dyn"/></GROUP>
            <GROUP title="Retentive"><ERROR title="A" setup="SetupA"><ERROR title="A1" setup="SetupA1"/></ERROR>
                <ERROR title="B" setup="SetupA"/><ERROR title="C"/></GROUP>
            <GROUP title="Retentive"><ERROR title="Second group" setup="Skipped"/></GROUP></GROUP>
        <GROUP title="Others"><GROUP title="Retentive"><ERROR title="X" setup="Other"/></GROUP></GROUP>
        <GROUP title="Warnings"><GROUP title="Retentive"><ERROR title="W" setup="SetupW">
            <ERROR title="W1" setup="SetupW1"/></ERROR></GROUP></GROUP></ERRORLIST>)");
    // Rows come from the first Retentive group under Faults and under Warnings; Dynamic, Others
    // and the second Retentive group add none. Nested errors become rows of their own. B is left
    // out because SetupA is already taken, and C because it has no setup cell.
    const std::vector<avrfault::FaultRow> rows = avrfault::LoadFaultRows(&errors.GetRoot());
    // Stops the test here on a wrong count, since the loop indexes the expected table by row.
    ASSERT_EQ(rows.size(), 4u);
    const char* expected[][3] = {
        {"SetupA", "A", "Fault"}, {"SetupA1", "A1", "Fault"}, {"SetupW", "W", "Warning"}, {"SetupW1", "W1", "Fault"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].setupCell, expected[i][0]);
        EXPECT_EQ(rows[i].title, expected[i][1]);
        EXPECT_EQ(rows[i].type, expected[i][2]);
    }
    EXPECT_TRUE(avrfault::LoadFaultRows(nullptr).empty());
}

TEST(DipSwitchLayout, FunctionsTextsAndLabels) {
    CXmlDocument dip;
    Parse(dip, R"(<DipSwitch>
        <Func title="Voltage" mask="0x3"><El Value="0" Text="230 V"/><El Value="1" Text="400 V"/>
            <El Value="2" Text="480 V"/><El Value="3" Text="690 V"/></Func>
        <Func title="Frequency" mask="4"><El Value="0x4" Text="60 Hz"/></Func>
        <Func title="Third" mask="8"/><Func title="Fourth" mask="16"/></DipSwitch>)");
    const auto functions = dipswitch::LoadFunctions(&dip.GetRoot());
    ASSERT_EQ(functions.size(), 4u);
    EXPECT_EQ(functions[0].mask, 3u);
    EXPECT_EQ(functions[0].longestText, 5);
    // The mask is applied before the lookup: 5 & 3 = 1 finds "400 V" and 7 & 3 = 3 finds "690 V".
    // For the second function 3 & 4 = 0, which has no entry.
    EXPECT_EQ(*dipswitch::TextFor(functions[0], 5), "400 V");
    EXPECT_EQ(*dipswitch::TextFor(functions[0], 7), "690 V");
    EXPECT_EQ(dipswitch::TextFor(functions[1], 3), nullptr) << "no text for 0";
    const dipswitch::Rect band{10, 30, 440, 52}, column{256, 56, 440, 78};
    const auto places = dipswitch::LayoutLabels(functions, band, column);
    ASSERT_EQ(places.size(), 3u) << "a fourth function is loaded, not shown";
    // "Voltage" (7) against "230 V" (5): 7/12 of 430, at most 430 - 184.
    EXPECT_EQ(places[0].title, (dipswitch::Rect{10, 30, 10 - 1 + 246, 52}));
    // 430 * 7 / 12 is about 250, so the cap of 246 applies: the title ends at 255 and leaves the
    // value the column's width of 184.
    EXPECT_EQ(places[0].value, (dipswitch::Rect{255, 30, 439, 52}));
    // Three shown: gaps of 10 / 2 pixels below each row.
    EXPECT_EQ(places[1].title, (dipswitch::Rect{256, 57, 440, 79}));
    // The value sits directly under its title, both 22 pixels high. The gap of 5 counts from the
    // previous bottom: 52 + 5 = 57 here, and 101 + 5 = 106 for the third title.
    EXPECT_EQ(places[1].value, (dipswitch::Rect{256, 79, 440, 101}));
    EXPECT_EQ(places[2].title.top, 106);
    // One function with an empty title and no texts: nothing to split, no division by zero.
    std::vector<dipswitch::SwitchFunction> empty(1);
    const auto lone = dipswitch::LayoutLabels(empty, band, column);
    ASSERT_EQ(lone.size(), 1u);
    // A share of zero puts the right edge at left - 1, hence a width of -1, and the value begins
    // at that same edge.
    EXPECT_EQ(lone[0].title.Width(), -1);
    EXPECT_EQ(lone[0].value.left, band.left - 1);
    EXPECT_TRUE(dipswitch::LayoutLabels({}, band, column).empty());
    EXPECT_TRUE(dipswitch::LoadFunctions(nullptr).empty());
}

class AccessLevel : public AvrDeviceBase {
protected:
    // Passes a failed start on as a fatal failure of SetUp, so the test body does not run without
    // a device.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartAvr()); }
    platform::MessageLoop loop;
};

TEST_F(AccessLevel, LevelKeyAndRefusal) {
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(device->m_accessLevel, 0);
    EXPECT_EQ(device->m_accessWord, 0u);
    EXPECT_EQ(device->SetAccessLevel(1), "");
    // The key is checked in two places: the word the device object remembers and the enabling_key
    // cell of the simulated regulator.
    EXPECT_EQ(device->m_accessWord, CTesk::kIntegratorUnlockKey);
    EXPECT_EQ(sim.Item("enabling_key"), CTesk::kIntegratorUnlockKey);
    EXPECT_EQ(device->SetAccessLevel(2), "");
    EXPECT_EQ(sim.Item("enabling_key"), CTesk::kFactoryUnlockKey);
    // The device refusing the key: the old level and key stay.
    sim.InjectFault({devsim::FaultKind::Exception, -1, 0, 16, *sim.ItemAddress("enabling_key")});
    const std::string failure = device->SetAccessLevel(0);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "Error ".
    EXPECT_EQ(failure.rfind("Error ", 0), 0u) << failure;
    // The level and the word may change only once the device has taken the key. Otherwise the page
    // would show a level that the regulator does not grant.
    EXPECT_EQ(device->m_accessLevel, 2);
    EXPECT_EQ(device->m_accessWord, CTesk::kFactoryUnlockKey);
    EXPECT_EQ(sim.Item("enabling_key"), CTesk::kFactoryUnlockKey);
}

}  // namespace

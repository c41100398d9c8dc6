/*
 * Checks how the bus pages turn an XML description into cells, choices, counters and edit
 * positions, and how cell values and typed texts are converted. The fixed pages read the whole
 * Data element in one call and get a plain description back, which later supplies titles and
 * limits to the text functions. The EtherCAT layout works in two stages on the BUS element: Build
 * creates groups and edits, then LayoutGroups gives them their rectangles. The pixel checks are
 * written as sums, so the margins and widths behind a position stay visible.
 */
#include "device/avrsupply/BusDescription.h"

#include <gtest/gtest.h>

#include "xml/XmlDocument.h"

namespace {

// A client `Data` element around the given children.
class DataElement {
public:
    // Uses EXPECT because the fatal ASSERT macros cannot be used in a constructor; a test would go
    // on after a failed load. The nodes handed out by Get and Bus belong to m_doc, so the object
    // must stay alive while they are in use.
    explicit DataElement(const std::string& children) { EXPECT_EQ(m_doc.LoadXml("<Data>" + children + "</Data>"), 0); }
    const CXmlNode* Get() const { return m_doc.DocumentElement(); }
    const CXmlNode* Bus() const { return Get()->FindChild("BUS"); }

private:
    CXmlDocument m_doc;
};

// Mixes entries the CANopen page takes with ones it must pass over: an unknown list, a TxDelay
// edit, a check with another name and a second ProgrammedValue. LIST and ELEMENT attributes begin
// with a capital letter, while those of EDIT and CHECK do not.
const char* const kCanBus = R"(<BUS Type="CAN">
  <LIST Name="AddressBaudRate" Address="CanBaud"><ELEMENT Title=" 125 " Value="4"/><ELEMENT Title="500" Value="6"/></LIST>
  <LIST Name="DipSwitchBaudRate"><ELEMENT Title="250" Value="3"/><ELEMENT Title="1000" Value="7"/></LIST>
  <LIST Name="Unknown"/>
  <EDIT name="Address" address="CanAddress" minValue="1" maxValue="127"/>
  <EDIT name="Counter1" title="Rx frames" address="RxCount"/>
  <EDIT name="CounterB" title="Tx frames" address="TxCount"/>
  <EDIT name="Counters" address="Lost"/>
  <EDIT name="Counter4" title="Errors"/>
  <EDIT name="Counter5" title="Fifth" address="Fifth"/>
  <EDIT name="TxDelay" address="NotOnCan"/>
  <CHECK name="Other" address="NotThis"/>
  <CHECK name="ProgrammedValue" address="CanSetup"/>
  <CHECK name="ProgrammedValue" address="Second"/>
</BUS>)";

// The 115200 entry has no TxDelayMin on purpose, so that the minimum of 0 can be tested.
const char* const kMb485Bus = R"(<BUS Type="MB485">
  <LIST Name="AddressBaudRate" Address="Baud"><ELEMENT Title="19200" Value="2" TxDelayMin="25"/><ELEMENT Title="57600" Value="4" TxDelayMin="10"/><ELEMENT Title="115200" Value="5"/></LIST>
  <LIST Name="Parity" Address="Par"><ELEMENT Title="None" Value="0"/><ELEMENT Title="Even" Value="2"/></LIST>
  <LIST Name="StopBit" Address="Stop"><ELEMENT Title="1" Value="1"/></LIST>
  <LIST Name="WordOrder" Address="Words"><ELEMENT Title="Little endian" Value="0"/></LIST>
  <EDIT name="TimeOutFrame" address="TimeOut"/>
  <EDIT name="TxDelay" address="Delay"/>
</BUS>)";

TEST(BusDescription, CanopenPageTakesItsListsEditsCountersAndFirstCheck) {
    DataElement data(kCanBus);
    const bus::FixedBusDescription d = bus::ReadFixedBus(data.Get(), bus::FixedPage::CANopen, bus::kBusCan);
    EXPECT_EQ(d.baud.cell, "CanBaud");
    ASSERT_EQ(d.baud.choices.size(), 2u);
    EXPECT_EQ(d.baud.choices[0].title, " 125 ");  // a BUS list keeps its blanks
    EXPECT_EQ(d.baud.choices[0].value, 4);
    EXPECT_EQ(d.baud.TitleOf(6), "500");
    // A baud code without an entry gives a text, whereas the DIP lookup gives an empty optional
    // and leaves the wording to its caller.
    EXPECT_EQ(d.baud.TitleOf(9), "not found");
    EXPECT_EQ(d.DipBaudTitle(3).value_or("-"), "250");
    EXPECT_FALSE(d.DipBaudTitle(5).has_value());
    EXPECT_EQ(d.addressCell, "CanAddress");
    EXPECT_EQ(d.RangeText(), "1 - 127");
    // Two checks are named ProgrammedValue, and the first one wins; the one named Other is passed
    // over although it comes earlier.
    EXPECT_EQ(d.setupCell, "CanSetup");
    EXPECT_TRUE(d.txDelayCell.empty());
    // Four of the five counters; a missing title or address reads "???".
    ASSERT_EQ(d.counters.size(), 4u);
    EXPECT_EQ(d.counters[0].title, "Rx frames");
    // Counters are taken in document order by the start of their name, not by a number: "Counters"
    // lands at index 2 and has no title. Counter5 is the fifth and is left out.
    EXPECT_EQ(d.counters[2].title, "???");
    EXPECT_EQ(d.counters[2].cell, "Lost");
    EXPECT_EQ(d.counters[3].cell, "???");
    EXPECT_FALSE(d.stoppedEarly);
}

TEST(BusDescription, EachPageReadsOnlyTheChildrenItKnows) {
    DataElement data(kMb485Bus);
    const bus::FixedBusDescription rs = bus::ReadFixedBus(data.Get(), bus::FixedPage::MB485, bus::kBusMb485);
    EXPECT_EQ(rs.parity.cell, "Par");
    EXPECT_EQ(rs.parity.TitleOf(2), "Even");
    EXPECT_EQ(rs.stopBit.cell, "Stop");
    EXPECT_EQ(rs.wordOrder.cell, "Words");
    EXPECT_EQ(rs.timeOutCell, "TimeOut");
    EXPECT_EQ(rs.txDelayCell, "Delay");
    EXPECT_EQ(rs.TxDelayMin(4), 10u);
    // The result 0 means no minimum, both for an entry without the attribute and for an unknown
    // code, so callers need no separate error path.
    EXPECT_EQ(rs.TxDelayMin(5), 0u);   // an entry without TxDelayMin
    EXPECT_EQ(rs.TxDelayMin(99), 0u);  // a code without an entry
    EXPECT_FALSE(rs.hasRange);
    EXPECT_EQ(rs.RangeText(), "");

    // The element says MB485, yet the CANopen page still takes its baud list. The page passed in
    // decides which children are read, not the element's Type.
    const bus::FixedBusDescription can = bus::ReadFixedBus(data.Get(), bus::FixedPage::CANopen, bus::kBusCan);
    EXPECT_TRUE(can.parity.cell.empty());
    EXPECT_TRUE(can.timeOutCell.empty());
    EXPECT_EQ(can.baud.choices.size(), 3u);

    const bus::FixedBusDescription pb = bus::ReadFixedBus(data.Get(), bus::FixedPage::Profibus, bus::kBusProfibus);
    // The Profibus page does not know the baud list, so it stays empty although the description
    // has one.
    EXPECT_TRUE(pb.baud.cell.empty());
    EXPECT_TRUE(pb.baud.choices.empty());
}

TEST(BusDescription, AnEmptyKnownListStopsTheReadingThere) {
    DataElement data(R"(<BUS Type="MB485">
      <LIST Name="Parity" Address="Par"><ELEMENT Title="None" Value="0"/></LIST>
      <LIST Name="Other"/>
      <LIST Name="StopBit" Address="Stop"/>
      <LIST Name="WordOrder" Address="Words"><ELEMENT Title="Little" Value="0"/></LIST>
      <EDIT name="Address" address="Addr"/>
      <CHECK name="ProgrammedValue" address="Setup"/>
    </BUS>)");
    // The empty list "Other" is unknown to this page and does no harm. StopBit is known and has no
    // entries, so reading ends there: even its own Address is not kept, and the edits and checks
    // after it are lost.
    const bus::FixedBusDescription d = bus::ReadFixedBus(data.Get(), bus::FixedPage::MB485, bus::kBusMb485);
    EXPECT_TRUE(d.stoppedEarly);
    EXPECT_EQ(d.parity.cell, "Par");  // what came before stays
    EXPECT_TRUE(d.stopBit.cell.empty());
    EXPECT_TRUE(d.wordOrder.cell.empty());
    EXPECT_TRUE(d.addressCell.empty());
    EXPECT_TRUE(d.setupCell.empty());
    // A page that does not know the empty list reads on.
    const bus::FixedBusDescription pb = bus::ReadFixedBus(data.Get(), bus::FixedPage::Profibus, bus::kBusProfibus);
    EXPECT_EQ(pb.addressCell, "Addr");
    EXPECT_EQ(pb.setupCell, "Setup");
}

TEST(BusDescription, TypeZeroTakesTrimmedDriveSetupListsAndFixedCells) {
    DataElement data(R"(<DRIVE_SETUP>
      <LIST Name="AddressBaudRate"><ELEMENT Title="  125 kbit " Value="4"/><ELEMENT Title="1000" Value="8"/></LIST>
      <LIST Name="DipSwitchBaudRate"><ELEMENT Title=" 250 " Value="3"/></LIST>
    </DRIVE_SETUP>
    <BUS Type="CAN"><EDIT name="Address" address="NotRead" minValue="1" maxValue="9"/></BUS>)");
    // With this type the lists come from DRIVE_SETUP and the cell names are fixed. The BUS element
    // beside it is ignored, so its address cell and its range of 1 to 9 do not show up.
    const bus::FixedBusDescription d = bus::ReadFixedBus(data.Get(), bus::FixedPage::CANopen, bus::kBusCanFixed);
    ASSERT_EQ(d.baud.choices.size(), 2u);
    EXPECT_EQ(d.baud.choices[0].title, "125 kbit");
    EXPECT_EQ(d.baud.choices[1].value, 8);
    // Only the baud list is trimmed; DIP titles keep their blanks.
    EXPECT_EQ(d.DipBaudTitle(3).value_or("-"), " 250 ");
    EXPECT_EQ(d.addressCell, "CanPortAddress_byMdb");
    EXPECT_EQ(d.baud.cell, "CanPortBaudRate_byMdb");
    EXPECT_EQ(d.setupCell, "CanPortSwitchSetUp");
    EXPECT_TRUE(d.counters.empty());
    EXPECT_FALSE(d.hasRange);

    // Without the lists the baud list stays empty and no DIP code has a title.
    DataElement bare("<Other/>");
    const bus::FixedBusDescription none = bus::ReadFixedBus(bare.Get(), bus::FixedPage::CANopen, bus::kBusCanFixed);
    EXPECT_TRUE(none.baud.choices.empty());
    EXPECT_FALSE(none.DipBaudTitle(0).has_value());
    EXPECT_EQ(none.setupCell, "CanPortSwitchSetUp");
}

TEST(BusDescription, CellTextsFollowTheStatus) {
    DataElement data(kCanBus);
    const bus::FixedBusDescription d = bus::ReadFixedBus(data.Get(), bus::FixedPage::CANopen, bus::kBusCan);
    // In a valid word the low byte is the DIP address and the baud code lies above it: 0x0305 is
    // 773 in decimal, address 5 and code 3, which is "250". The plain text is signed, so
    // 0xFFFFFFFF reads as -1. The rows with another status carry a 7 to show that the value is
    // then ignored.
    struct Case {
        int status;
        uint32_t value;
        const char *text, *dipAddress, *dipBaud;
    } cases[] = {
        {kStatusValid, 0x0305, "773", "5", "250"},
        {kStatusValid, 0x0905, "2309", "5", "read error"},  // a baud code without an entry
        {kStatusValid, 0xFFFFFFFF, "-1", "255", "read error"},
        {kStatusMissing, 7, "nonexistent", "nonexistent", "nonexistent"},
        {kStatusReadError, 7, "read error", "read error", "read error"},
        {kStatusNotRead, 7, "", "", ""},
    };
    for (const Case& c : cases) {
        CParamDw cell;
        cell.SetValue(c.value);
        cell.SetStatus(c.status);
        EXPECT_EQ(bus::CellText(cell), c.text) << c.value;
        EXPECT_EQ(bus::DipAddressText(cell), c.dipAddress) << c.value;
        EXPECT_EQ(bus::DipBaudText(cell, d), c.dipBaud) << c.value;
    }
}

TEST(BusDescription, FieldsWriteWholeNumbersAndSkipStates) {
    // An empty field and the state texts a page shows for a bad cell are skipped, so an untouched
    // field is not reported as an error. Numbers may go up to 4294967295, the largest 32-bit
    // value; one more is invalid.
    struct Case {
        const char* text;
        bus::FieldValue kind;
        int64_t value;
    } cases[] = {
        {"5", bus::FieldValue::Number, 5},
        {" 127 ", bus::FieldValue::Number, 127},
        {"-3", bus::FieldValue::Number, -3},
        {"4294967295", bus::FieldValue::Number, 4294967295ll},
        {"", bus::FieldValue::Skip, 0},
        {"  ", bus::FieldValue::Skip, 0},
        {"nonexistent", bus::FieldValue::Skip, 0},
        {"read error", bus::FieldValue::Skip, 0},
        {"abc", bus::FieldValue::Invalid, 0},
        {"12abc", bus::FieldValue::Invalid, 0},
        {"5.5", bus::FieldValue::Invalid, 0},
        {"4294967296", bus::FieldValue::Invalid, 0},
    };
    for (const Case& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(bus::ParseFieldInteger(c.text, &value), c.kind) << c.text;
        // The number is compared only where one was parsed; for skipped and invalid texts the test
        // makes no claim about the output.
        if (c.kind == bus::FieldValue::Number) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(bus::InvalidNumberText("abc"), "Invalid number 'abc'");
}

TEST(TxDelay, TheMinimumOfTheBaudRateRaisesALowerDelay) {
    // The delay is typed in units and stored in tenths, and the minimum is in tenths too. "0.4" is
    // 4 tenths, below 10, so it is raised to "1.0" and written as 10. "2.55" is cut to 25, which
    // meets the minimum of 25, so the typed text stays and 25.5 is rounded to 26 for writing. A
    // minimum of 0 raises nothing.
    struct Case {
        const char* typed;
        uint32_t minimum;
        bus::FieldValue kind;
        bool raised;
        const char* text;
        uint32_t raw;
    } cases[] = {
        {"0.4", 10, bus::FieldValue::Number, true, "1.0", 10},
        {"2.55", 25, bus::FieldValue::Number, false, "2.55", 26},  // cut to 25 for the check, rounded to write
        {"2.4", 25, bus::FieldValue::Number, true, "2.5", 25},
        {"3", 0, bus::FieldValue::Number, false, "3", 30},
        {"0", 0, bus::FieldValue::Number, false, "0", 0},
        {"read error", 10, bus::FieldValue::Skip, false, "", 0},
        {"", 10, bus::FieldValue::Skip, false, "", 0},
        {"abc", 10, bus::FieldValue::Invalid, false, "", 0},
        {"-1", 0, bus::FieldValue::Invalid, false, "", 0},
    };
    for (const Case& c : cases) {
        const bus::TxDelayDecision d = bus::DecideTxDelay(c.typed, c.minimum);
        EXPECT_EQ(d.field, c.kind) << c.typed;
        // The text and the raw value matter only for a number, so the other rows stop here.
        if (c.kind != bus::FieldValue::Number) continue;
        EXPECT_EQ(d.raised, c.raised) << c.typed;
        EXPECT_EQ(d.text, c.text) << c.typed;
        EXPECT_EQ(d.raw, c.raw) << c.typed;
    }
}

TEST(TxDelay, TheCellShowsTenthsUnsigned) {
    EXPECT_EQ(bus::TxDelayText(25), "2.5");
    EXPECT_EQ(bus::TxDelayText(0), "0.0");
    // The highest bit is set, so a signed reading would come out negative: 2147483648 tenths are
    // 214748364.8.
    EXPECT_EQ(bus::TxDelayText(0x80000000u), "214748364.8");
}

// ---- EtherCAT

std::string EtherCat(const std::string& attributes, const std::string& children) {
    return "<BUS Type=\"ETHERCAT\" " + attributes + ">" + children + "</BUS>";
}

TEST(EtherCatLayout, FormatZeroWithoutGroupsIsTheAddressRow) {
    DataElement data(EtherCat("", ""));
    bus::CEtherCatLayout layout;
    layout.Build(data.Bus());
    // Format 0 brings a group of its own even though the description has none. Its two edits take
    // the first two ids, 29010 and 29011.
    ASSERT_EQ(layout.groups.size(), 1u);
    const bus::PGroup& fixed = *layout.groups[0];
    EXPECT_FALSE(fixed.titled);
    ASSERT_EQ(fixed.edits.size(), 2u);
    EXPECT_EQ(fixed.edits[0]->id, 29010u);
    EXPECT_EQ(fixed.edits[0]->cell, "MainPortAddressActual");
    EXPECT_EQ(fixed.edits[1]->id, 29011u);
    EXPECT_EQ(fixed.edits[1]->title, "Configured station alias (switch value):");
    EXPECT_EQ(fixed.edits[1]->cell, "DipSwitches");

    // Only the left and top of the given area count here. The frame grows to a right edge of 708,
    // well past the 500 passed in.
    const bus::BusRect frame = layout.LayoutGroups({10, 5, 500, 400});
    // The second label 413 pixels right of the first (185 + 70 + 158), both on one row.
    EXPECT_EQ(fixed.edits[1]->labelRect.left - fixed.edits[0]->labelRect.left, 413);
    EXPECT_EQ(fixed.edits[0]->labelRect, (bus::BusRect{10 + 9 + 3, 5 + 18 + 10, 22 + 185, 33 + 20}));
    // The edit begins where the label ends: 22 + 185 = 207, and 70 more gives 277. Another 158
    // pixels lead to the next label at 435, which is 413 right of the first.
    EXPECT_EQ(fixed.edits[0]->editRect, (bus::BusRect{207, 33, 277, 53}));
    EXPECT_EQ(fixed.edits[1]->labelRect.top, fixed.edits[0]->labelRect.top);
    EXPECT_EQ(fixed.box, bus::BusRect{});  // no box without a title
    // Width 2 * (185 + 70 + 158) + 3 + 9 - 158, height 20 + 10 + 9.
    EXPECT_EQ(frame.left, 10);
    // The row is 2 * 413 + 3 + 9 - 158 = 680 wide, since no gap follows the last edit. With the
    // margin of 9 on both sides the frame ends at 708.
    EXPECT_EQ(frame.right, 19 + 680 + 9);
    EXPECT_EQ(frame.bottom, 23 + 39 + 9);
}

TEST(EtherCatLayout, FormatZeroGroupsStartRowsByName) {
    DataElement data(EtherCat("", R"(<Group title="A"><Edit title="a" address="x"/></Group>
      <Group name="1"><Edit title="b" address="y"/></Group>
      <Group name="2" title="C"><Edit title="c" address="x"/></Group>)"));
    bus::CEtherCatLayout layout;
    layout.Build(data.Bus());
    // The fixed address group comes first, so the three described groups start at index 1 and
    // their edit ids at 29012.
    ASSERT_EQ(layout.groups.size(), 4u);
    EXPECT_TRUE(layout.groups[1]->newLine);  // no name: 0
    // A missing name counts as 0, so the group starts a row just as name 2 does, while name 1
    // stays on the row of the group before it.
    EXPECT_FALSE(layout.groups[2]->newLine);
    EXPECT_TRUE(layout.groups[3]->newLine);
    EXPECT_EQ(layout.groups[1]->titleWidth, 170);
    EXPECT_EQ(layout.groups[1]->edits[0]->id, 29012u);
    layout.LayoutGroups({0, 0, 100, 100});
    const bus::PGroup &a = *layout.groups[1], &b = *layout.groups[2], &c = *layout.groups[3];
    EXPECT_EQ(a.columns, 1);  // 0 in format 0, taken as 1
    EXPECT_EQ(a.width, 170 + 170 + 18 + 37);
    EXPECT_EQ(a.height, 20 + 18 + 9);
    EXPECT_EQ(b.box, bus::BusRect{});                                 // no title, no box
    EXPECT_EQ(b.edits[0]->labelRect.top, a.edits[0]->labelRect.top);  // same row
    EXPECT_EQ(b.edits[0]->labelRect.left, a.box.right + 18 + 18);
    // With a height of 20 + 18 + 9 = 47, the new row begins 56 pixels below the top of the first.
    EXPECT_EQ(c.box.top, a.box.top + a.height + 9);  // a new row below the highest group
    EXPECT_EQ(c.box.left, 9);
    // Edits naming one cell: the cell is listed once.
    EXPECT_EQ(layout.CellNames(), (std::vector<std::string>{"MainPortAddressActual", "DipSwitches", "x", "y"}));
}

TEST(EtherCatLayout, FormatOneTakesMarginsColumnsAndNewLines) {
    // Settings come from three levels: the page margins, the Default element for all groups, and a
    // group's or edit's own attributes, which replace only the values they name. Group "One"
    // changes the left margin to 1 and the edit width to 40 but keeps the default title width of
    // 50 and the other margins.
    DataElement data(EtherCat("format=\"1\"", R"(<Margin left="4" top="6" right="5" bottom="7" horz="11" vert="13"/>
      <Default><Margin left="2" top="3" right="4" bottom="5" horz="6" vert="7"/><Width title="50" edit="30"/><Edit align="2"/></Default>
      <Group title="Three" column="2"><Edit title="a" address="x"/><Edit title="b" address="y" align="1"/><Edit title="c"/></Group>
      <Group title="Empty"/>
      <Group title="One" column="2"><Margin left="1"/><Width edit="40"/><Edit title="d" address="z"/></Group>
      <Group newline="true" column="0"><Edit title="e" address="z"/></Group>)"));
    bus::CEtherCatLayout layout;
    layout.Build(data.Bus());
    ASSERT_EQ(layout.groups.size(), 4u);  // no fixed group in format 1
    EXPECT_EQ(layout.margins.left, 4);
    EXPECT_EQ(layout.margins.vert, 13);
    const bus::PGroup &three = *layout.groups[0], &empty = *layout.groups[1], &one = *layout.groups[2],
                      &last = *layout.groups[3];
    // The first edit takes alignment 2 from Default, while the second sets its own.
    EXPECT_EQ(three.edits[0]->align, 2);
    EXPECT_EQ(three.edits[1]->align, 1);
    EXPECT_EQ(three.edits[0]->id, 29010u);

    const bus::BusRect frame = layout.LayoutGroups({0, 0, 10, 10});
    // Three edits in two columns: two rows.
    EXPECT_EQ(three.width, 2 * (50 + 30 + 6) + 2 + 4 - 6);
    EXPECT_EQ(three.height, 2 * (20 + 7) + 3 + 5 - 7);
    EXPECT_EQ(three.edits[1]->labelRect.left, 4 + 2 + 86);
    EXPECT_EQ(three.edits[2]->labelRect.top, 6 + 3 + 27);
    EXPECT_EQ(three.box, (bus::BusRect{4, 6, 4 + three.width, 6 + three.height}));
    // The empty group draws nothing but moves the next one by the page's gap.
    EXPECT_EQ(empty.width, 0);
    EXPECT_FALSE(empty.created);
    // The gap of 11 counts twice, once for the empty group: 4 + 172 + 11 + 11 = 198.
    EXPECT_EQ(one.box.left, 4 + three.width + 11 + 11);
    // One edit in two columns: one row, two columns wide; its own margin and width.
    EXPECT_EQ(one.width, 2 * (50 + 40 + 6) + 1 + 4 - 6);
    // Columns without an edit still take up width, but rows are counted from the edits, so one
    // edit gives a height of one row, 28.
    EXPECT_EQ(one.height, 20 + 3 + 5);
    EXPECT_EQ(one.edits[0]->editRect.Width(), 40);
    // A new line: below the row's highest group, back at the left margin; column 0 is 1.
    EXPECT_TRUE(last.newLine);
    EXPECT_EQ(last.columns, 1);
    EXPECT_EQ(last.edits[0]->labelRect.left, 4 + 2);
    // The first row is as high as its highest group, 55 and not the 28 of its neighbour: 6 + 55 +
    // 13 + 3 = 77.
    EXPECT_EQ(last.edits[0]->labelRect.top, 6 + three.height + 13 + 3);
    EXPECT_EQ(last.box, bus::BusRect{});  // no title, no box
    // The width comes from the first row, which reaches furthest right, and the height from the
    // last one: the frame ends at 198 + 191 + 5 = 394 and 6 + 55 + 13 + 28 + 7 = 109.
    EXPECT_EQ(frame.right, one.box.right + 5);
    EXPECT_EQ(frame.bottom, 6 + three.height + 13 + last.height + 7);
}

TEST(EtherCatLayout, WithoutGroupsTheFrameShrinksToTheMargins) {
    DataElement data(EtherCat("format=\"1\"", ""));
    bus::CEtherCatLayout layout;
    layout.Build(data.Bus());
    EXPECT_TRUE(layout.groups.empty());
    const bus::BusRect frame = layout.LayoutGroups({7, 8, 300, 300});
    // The given area is 293 by 292, but with nothing to place only the default margins remain: 9 +
    // 9 wide and 18 + 9 high.
    EXPECT_EQ(frame.Width(), 9 + 9);
    EXPECT_EQ(frame.Height(), 18 + 9);
}

TEST(EtherCatLayout, IdsRunOnPastTheTypedRange) {
    std::string edits;
    for (int i = 0; i < 52; ++i) edits += "<Edit title=\"e" + std::to_string(i) + "\" address=\"c\"/>";
    DataElement data(EtherCat("format=\"1\"", "<Group title=\"Many\" column=\"4\">" + edits + "</Group>"));
    bus::CEtherCatLayout layout;
    layout.Build(data.Bus());
    ASSERT_EQ(layout.groups[0]->edits.size(), 52u);
    // Ids are handed out without a gap from 29010, so the 52nd edit has 29010 + 51 = 29061. The
    // next id belongs to no edit, and the lookup gives null.
    EXPECT_EQ(layout.groups[0]->edits.back()->id, 29061u);
    EXPECT_EQ(layout.FindEdit(29061), layout.groups[0]->edits.back().get());
    EXPECT_EQ(layout.FindEdit(29062), nullptr);
    layout.LayoutGroups({0, 0, 1, 1});
    // 52 edits in 4 columns make 13 rows, and the last row's gap of 5 is taken off: 13 * 25 + 18 +
    // 9 - 5 = 347.
    EXPECT_EQ(layout.groups[0]->height, 13 * (20 + 5) + 18 + 9 - 5);
}

TEST(EtherCatLayout, ValueTextsByItemsAndSign) {
    bus::PEdit state;
    // An item holds a text, a mask and a value, and matches when the masked cell equals the value:
    // 0x25 & 0x0F = 5 gives "Op". 0x45 also ends in 5 and gives "Op". Without a match the number
    // is shown in decimal and hex, as for 9. 0x40 does match the third item, but its text is
    // empty, so the number is shown there too.
    state.items = {{"Op", 0x0F, 5}, {"Safe-Op", 0xFFFFFFFF, 8}, {"", 0xFF, 0x40}};
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {{0x25, "Op"}, {8, "Safe-Op"}, {9, "[9, 0x9]"}, {0x40, "[64, 0x40]"}, {0x45, "Op"}};
    for (const Case& c : cases) EXPECT_EQ(state.ValueText(c.value), c.text) << c.value;
    bus::PEdit plain;
    EXPECT_EQ(plain.ValueText(0xFFFFFFFE), "4294967294");
    plain.signedKind = 1;
    EXPECT_EQ(plain.ValueText(0xFFFFFFFE), "-2");
    // An edit with items cannot be typed into even on a writable cell.
    CParamDw cell;
    // The edit only points to the cell, so the cell has to outlive the checks below.
    state.param = &cell;
    EXPECT_TRUE(state.LocksTyping());
    plain.param = &cell;
    EXPECT_FALSE(plain.LocksTyping());
    plain.param = nullptr;
    // Without a cell there is nowhere to write to, so typing is locked even though this edit has
    // no items.
    EXPECT_TRUE(plain.LocksTyping());
}

TEST(EtherCatLayout, WrittenValuesAreWholeNumbersInTheCellsRange) {
    // Two refusals are told apart: a text that is no number at all, and a number that is
    // fractional or outside the cell's range, whose message also names the edit. Accepted
    // negatives are sign-extended to 32 bits, so -128 in one byte gives 0xFFFFFF80. An empty text
    // is an error here, unlike in the fields of the fixed pages, where it is skipped.
    struct Case {
        const char* text;
        uint32_t size;
        bool isSigned;
        bool ok;
        uint32_t raw;
        const char* message;
    } cases[] = {
        {"12", 2, false, true, 12, ""},
        {"-5", 2, true, true, 0xFFFFFFFBu, ""},
        {"65535", 2, false, true, 65535, ""},
        {"65536", 2, false, false, 0, "Invalid value '65536' for Alias"},
        {"-1", 4, false, false, 0, "Invalid value '-1' for Alias"},
        {"1.5", 4, false, false, 0, "Invalid value '1.5' for Alias"},
        {"-128", 1, true, true, 0xFFFFFF80u, ""},
        {"abc", 4, false, false, 0, "Invalid number 'abc'"},
        {"", 4, false, false, 0, "Invalid number ''"},
    };
    for (const Case& c : cases) {
        uint32_t raw = 0;
        std::string message;
        EXPECT_EQ(bus::EtherCatEditValue(c.text, "Alias", c.size, c.isSigned, &raw, &message), c.ok) << c.text;
        // The raw value is checked only on success and the message only on refusal.
        if (c.ok) {
            EXPECT_EQ(raw, c.raw) << c.text;
        } else {
            EXPECT_EQ(message, c.message) << c.text;
        }
    }
}

}  // namespace

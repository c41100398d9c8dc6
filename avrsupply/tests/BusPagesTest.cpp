// The "Bus" tab's sub-pages on the simulated supply (CANopen, and variants with Profibus and EtherCAT)
// and the simulated drive (RS485): what they show, when they poll, what Write sends and refuses.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "avrsupply/BusPages.h"
#include "testsupport/gui/BusFixture.h"
#include "ui/ComboReadState.h"

namespace {

using avrsupply::CBusFixedPage;
using avrsupply::CdlgBus;

// Common base of the bus tests: opens the "Bus" tab on a simulated device and offers shortcuts to
// its cells and lists. Derived classes start the device in SetUp, or in the test itself for
// EtherCAT, and this has to happen before Open().
class BusPageTest : public testsupport::BusDeviceBase {
protected:
    // The tab holds a plain pointer to the device and a hook that refers to this fixture, so it is
    // destroyed before the base class takes the device down.
    void TearDown() override {
        bus.reset();
        BusDeviceBase::TearDown();
    }
    CdlgBus& Open() {
        avrsupply::BusPageHooks hooks;
        // The tab reports through this hook when an edit begins and ends: the page marker while
        // one is open, -1 afterwards. The tests read the result from editingPage.
        hooks.setEditingPage = [this](int marker) { editingPage = marker; };
        // The clock is the fixture's, which lets the tests run refresh steps by hand with
        // Cycle().Step().
        bus = std::make_unique<CdlgBus>(device.get(), hooks, clock);
        bus->Create();
        bus->resize(820, 460);
        bus->show();
        QCoreApplication::processEvents();
        return *bus;
    }
    // The index is one of the CBusFixedPage constants such as kBaud or kSetup. The cell is the one
    // in the device's read set, so a test can wait for it or set its status.
    CParamDw& Cell(int index) { return device->ReadSet().DeviceProfile.Bus[index]; }
    CParamDw& Dip() { return device->ReadSet().DeviceProfile.DipSwitches; }
    static std::string Selected(ui::Dialog& page, int id) {
        const int index = page.GetCurSel(id);
        return index < 0 ? "<none>" : page.GetLBText(id, index);
    }
    // Selecting from code does not count as a user's choice, so the change notification follows by
    // hand. The search starts at -1, which means from the top of the list.
    void Choose(ui::Dialog& page, int id, const std::string& title) {
        page.SetCurSel(id, page.FindStringExact(id, -1, title));
        page.SendCommand(id, ui::CBN_SELCHANGE);
    }

    std::unique_ptr<CdlgBus> bus;
    // -1 means that no page is being edited; it is also the value the hook delivers when an edit
    // ends.
    int editingPage = -1;
};

// ---- CANopen: the supply -------------------------------------------------------------------------

class BusCANopen : public BusPageTest {
protected:
    void SetUp() override {
        BusPageTest::SetUp();
        // A fatal failure inside Start() only returns from Start(). The wrapper stops SetUp as
        // well, so that no test runs on a device that did not start.
        ASSERT_NO_FATAL_FAILURE(Start("PanelSupply_4001.xml", "run_panel_supply.txt", Description()));
    }
    // Virtual, so that a derived suite can start the same device with a changed description. It is
    // called from SetUp, where the override is already in effect; in a constructor it would not
    // be.
    virtual std::string Description() { return testsupport::ShippedText("PanelSupply_4001.xml"); }
    avrsupply::CdlgBusCANopen& Page() { return *bus->CANopen(); }
    // Waits for the group's first values and runs a refresh step.
    void Refreshed() {
        // The switches arrive as one number: the low byte is the address and the high byte the
        // baud code, so 0x0305 means address 5 and code 3. The final step shows the values, which
        // up to then are only in the cells. Call this inside ASSERT_NO_FATAL_FAILURE, since a
        // failed wait only leaves this function.
        ASSERT_TRUE(WaitCell(Dip(), 0x0305));
        ASSERT_TRUE(WaitStatus(Cell(CBusFixedPage::kBaud), kStatusValid));
        ASSERT_TRUE(WaitStatus(Cell(CBusFixedPage::kSetup), kStatusValid));
        ASSERT_TRUE(WaitStatus(Page().Counter(1), kStatusValid));
        Page().Cycle().Step();
    }
};

TEST_F(BusCANopen, ShowsTheDipSwitchesProgrammedValuesAndCounters) {
    Open();
    ASSERT_NE(bus->CANopen(), nullptr);
    EXPECT_EQ(bus->CurrentPage(), bus->CANopen());
    // The two periods differ in purpose: the group reads the device into the cells, and the step
    // carries the cells to the controls.
    EXPECT_EQ(Page().Cycle().GetPeriods().groupMs, 997u);
    EXPECT_EQ(Page().Cycle().GetPeriods().stepMs, 400u);
    ASSERT_NO_FATAL_FAILURE(Refreshed());
    auto& p = Page();
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_ADDRESS), "5");
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_BAUD), "125");  // the entry of value 3
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_RANGE), "1 - 127");
    // The programmed address and the one set on the switches are separate values, 12 and 5 here,
    // and so are the two baud rates.
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_ADDRESS), "12");
    EXPECT_EQ(Selected(p, CBusFixedPage::IDC_BAUD), "500");
    EXPECT_EQ(p.IsItemChecked(CBusFixedPage::IDC_SETUP), ui::BST_CHECKED);
    EXPECT_TRUE(p.IsItemVisible(CBusFixedPage::IDC_COUNTERS));
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_COUNTER_LABEL), "Received frames");
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_COUNTER_LABEL + 1), "Error frames");
    EXPECT_TRUE(p.IsItemVisible(CBusFixedPage::IDC_COUNTER + 1));
    // The description names two counters, so the third field of the page stays hidden.
    EXPECT_FALSE(p.IsItemVisible(CBusFixedPage::IDC_COUNTER + 2));
    EXPECT_FALSE(p.GetItemText(CBusFixedPage::IDC_COUNTER).empty());
    Shoot(*bus, "bus_canopen");

    // An unknown DIP baud code, an unlisted programmed baud rate.
    sim.SetItem("DipSwitches", 0x0905);
    // The low byte of 0x0905 is still 5, so the address stays readable while code 9 has no entry
    // in the list. The two failures show differently: a text for the switch field, the empty entry
    // for the programmed rate.
    sim.SetItem("CanBaudRate", 7);
    ASSERT_TRUE(WaitCell(Dip(), 0x0905));
    ASSERT_TRUE(WaitCell(Cell(CBusFixedPage::kBaud), 7));
    p.Cycle().Step();
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_ADDRESS), "5");
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_BAUD), "read error");
    EXPECT_EQ(Selected(p, CBusFixedPage::IDC_BAUD), "");

    // Hidden: no group, no reads.
    bus->hide();
    QCoreApplication::processEvents();
    // Hiding the page gives up its group, which -1 stands for. The page's values are therefore not
    // refreshed until it is shown again.
    EXPECT_EQ(p.Cycle().Group(), -1);
    EXPECT_FALSE(p.Cycle().Polling());
    const size_t reads = sim.ReadCount("CanAddress");
    // Longer than the group period of 997 ms, so a group that was still alive would read at least
    // once in this time.
    QTest::qWait(1200);
    EXPECT_EQ(sim.ReadCount("CanAddress"), reads);
}

// One Write has to send the four kinds of field: a number, a list entry, a check box and a
// counter. It then ends the edit, which the marker and the hidden buttons show.
TEST_F(BusCANopen, AnEditLocksThePageUntilWriteSendsItsValues) {
    Open();
    ASSERT_NO_FATAL_FAILURE(Refreshed());
    auto& p = Page();
    // Setting the text counts as an edit, so the hook is called at once and the Write and Cancel
    // buttons appear.
    p.SetItemText(CBusFixedPage::IDC_ADDRESS, "20");
    EXPECT_EQ(editingPage, CBusFixedPage::kEditingPageMarker);
    EXPECT_TRUE(p.IsItemVisible(CBusFixedPage::IDC_WRITE));
    EXPECT_TRUE(p.IsItemVisible(CBusFixedPage::IDC_CANCEL));
    // A refresh changes nothing while editing.
    p.Cycle().Step();
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_ADDRESS), "20");
    Choose(p, CBusFixedPage::IDC_BAUD, "250");
    p.CheckItem(CBusFixedPage::IDC_SETUP, ui::BST_UNCHECKED);
    p.SetItemText(CBusFixedPage::IDC_COUNTER + 1, "0");
    p.SendCommand(CBusFixedPage::IDC_WRITE, ui::BN_CLICKED);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    // value_or(-1) turns an item the simulator does not have into a failed comparison instead of
    // an access to an empty optional.
    EXPECT_EQ(sim.Item("CanAddress").value_or(-1), 20);
    // The list entry's value is sent, not its title: "250" has the value 5 in this description.
    EXPECT_EQ(sim.Item("CanBaudRate").value_or(-1), 5);
    EXPECT_EQ(sim.Item("CanSetup").value_or(-1), 0);
    EXPECT_LE(sim.Item("CanErrorCounter").value_or(-1), 2) << "the counter was written 0 and counts reads since";
    EXPECT_EQ(editingPage, -1);
    EXPECT_FALSE(p.IsItemVisible(CBusFixedPage::IDC_WRITE));
    // Enter and Escape end nothing.
    QTest::keyClick(&p, Qt::Key_Escape);
    QTest::keyClick(&p, Qt::Key_Return);
    EXPECT_TRUE(bus->isVisible());
}

// The two failures end differently. A text that is no number keeps the edit open for correction,
// while a refusal by the device closes it.
TEST_F(BusCANopen, WriteStopsAtARefusalAndRefusesATextThatIsNoNumber) {
    Open();
    ASSERT_NO_FATAL_FAILURE(Refreshed());
    auto& p = Page();
    sim.ClearRequests();
    // Not a number: nothing is sent, the edit stays.
    p.SetItemText(CBusFixedPage::IDC_ADDRESS, "abc");
    p.SendCommand(CBusFixedPage::IDC_WRITE, ui::BN_CLICKED);
    // Messages() gives only what has come since the last call, which is why the next check sees
    // its own message alone.
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid number 'abc'"});
    // The count of 0 shows that the text is checked before the first write goes out, so a typing
    // error cannot leave half of the page written.
    EXPECT_EQ(Writes("CanAddress") + Writes("CanBaudRate") + Writes("CanSetup") + Writes("CanRxCounter"), 0);
    EXPECT_EQ(editingPage, CBusFixedPage::kEditingPageMarker);

    // 200 lies outside the device's 1..127: the first failure ends the sequence.
    p.SetItemText(CBusFixedPage::IDC_ADDRESS, "200");
    p.SendCommand(CBusFixedPage::IDC_WRITE, ui::BN_CLICKED);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Programmed CAN address - write error"});
    // The address comes first in the sequence, so its refusal leaves the fields behind it unsent,
    // and the device keeps its old address 12.
    EXPECT_EQ(Writes("CanBaudRate") + Writes("CanSetup") + Writes("CanRxCounter"), 0);
    EXPECT_EQ(sim.Item("CanAddress").value_or(-1), 12);
    EXPECT_EQ(editingPage, -1);
}

// Fields can hold a placeholder where a value could not be read. Sending such a text, or reporting
// it as an invalid number, would make Write fail on fields the user did not fill in.
TEST_F(BusCANopen, FieldsThatHoldNoValueAreSkipped) {
    Open();
    ASSERT_NO_FATAL_FAILURE(Refreshed());
    auto& p = Page();
    sim.ClearRequests();
    p.SetItemText(CBusFixedPage::IDC_ADDRESS, "nonexistent");
    ui::SetComboReadState(p, CBusFixedPage::IDC_BAUD, ui::kComboReadError);
    // The third state of the check box stands for "not known" and must not be sent as either on or
    // off.
    p.CheckItem(CBusFixedPage::IDC_SETUP, ui::BST_INDETERMINATE);
    p.SetItemText(CBusFixedPage::IDC_COUNTER, "");
    p.SetItemText(CBusFixedPage::IDC_COUNTER + 1, "read error");
    p.SendCommand(CBusFixedPage::IDC_WRITE, ui::BN_CLICKED);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    // The sum covers the five fields prepared above, so a single write from one of them is enough
    // to fail.
    EXPECT_EQ(Writes("CanAddress") + Writes("CanBaudRate") + Writes("CanSetup") + Writes("CanRxCounter") +
                  Writes("CanErrorCounter"),
              0);
}

// A check box whose cell the dictionary lacks.
class BusCANopenNoSetup : public BusCANopen {
    // Points the check box at a name that the dictionary does not contain. Should the shipped text
    // no longer contain the searched attribute, replace() throws std::out_of_range and the test
    // stops there.
    std::string Description() override {
        std::string text = testsupport::ShippedText("PanelSupply_4001.xml");
        const std::string from = "address=\"CanSetup\"";
        text.replace(text.find(from), from.size(), "address=\"NoSuchSetupCell\"");
        return text;
    }
};

TEST_F(BusCANopenNoSetup, AMissingCheckCellIsIndeterminateAndDisabled) {
    Open();
    // A missing cell has a status of its own, different from a read error. The page disables the
    // box for the first, since there is nothing to write to, and leaves it enabled for the second.
    ASSERT_TRUE(WaitStatus(Cell(CBusFixedPage::kSetup), kStatusMissing));
    ASSERT_TRUE(WaitCell(Dip(), 0x0305));
    Page().Cycle().Step();
    EXPECT_EQ(Page().IsItemChecked(CBusFixedPage::IDC_SETUP), ui::BST_INDETERMINATE);
    EXPECT_FALSE(Page().IsItemEnabled(CBusFixedPage::IDC_SETUP));
    // A read error: indeterminate, but enabled.
    Page().StopPolling();
    // Polling has been stopped just before, as the next read would otherwise overwrite the status
    // set here.
    Cell(CBusFixedPage::kSetup).SetStatus(kStatusReadError);
    Page().Cycle().Step();
    EXPECT_EQ(Page().IsItemChecked(CBusFixedPage::IDC_SETUP), ui::BST_INDETERMINATE);
    EXPECT_TRUE(Page().IsItemEnabled(CBusFixedPage::IDC_SETUP));
}

// ---- RS485: the drive ----------------------------------------------------------------------------

class BusMB485 : public BusPageTest {
protected:
    void SetUp() override {
        BusPageTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            Start("ServoDrive_1201.xml", "run_servo_drive.txt", testsupport::ShippedText("ServoDrive_1201.xml")));
    }
    avrsupply::CdlgBusMB485& Page() { return *bus->MB485(); }
    // 0x0307 is address 7 with baud code 3, which this drive lists as 57600. The word order and
    // the last counter are waited for too, so the step has values for the fields the tests check.
    void Refreshed() {
        ASSERT_TRUE(WaitCell(Dip(), 0x0307));
        ASSERT_TRUE(WaitStatus(Cell(CBusFixedPage::kWordOrder), kStatusValid));
        ASSERT_TRUE(WaitStatus(Page().Counter(3), kStatusValid));
        Page().Cycle().Step();
    }
    // Writes the whole page, not just the delay: changes made to other fields before the call go
    // out with it.
    void WriteDelay(const std::string& typed) {
        Page().SetItemText(avrsupply::CdlgBusMB485::IDC_TXDELAY, typed);
        Page().SendCommand(CBusFixedPage::IDC_WRITE, ui::BN_CLICKED);
    }
};

TEST_F(BusMB485, ShowsThePortSettings) {
    using M = avrsupply::CdlgBusMB485;
    Open();
    ASSERT_NE(bus->MB485(), nullptr);
    // The step is shorter than on the CANopen page, 300 ms against 400.
    EXPECT_EQ(Page().Cycle().GetPeriods().stepMs, 300u);
    ASSERT_NO_FATAL_FAILURE(Refreshed());
    auto& p = Page();
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_ADDRESS), "7");
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_BAUD), "57600");
    // The delay is held in tenths of a millisecond, so 2.5 on the page is 25 in the device.
    EXPECT_EQ(p.GetItemText(M::IDC_TXDELAY), "2.5");
    EXPECT_EQ(p.GetItemText(M::IDC_TIMEOUT), "20");
    EXPECT_EQ(Selected(p, M::IDC_PARITY), "Even");
    EXPECT_EQ(Selected(p, M::IDC_STOP), "1");
    EXPECT_EQ(Selected(p, M::IDC_WORDS), "Little endian");
    EXPECT_EQ(Selected(p, CBusFixedPage::IDC_BAUD), "57600");
    EXPECT_EQ(p.IsItemChecked(CBusFixedPage::IDC_SETUP), ui::BST_UNCHECKED);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(p.IsItemVisible(CBusFixedPage::IDC_COUNTER + i)) << i;
    Shoot(*bus, "bus_rs485");
    // Not read yet: the parity list keeps its entry, the baud list shows the empty one.
    p.StopPolling();
    // The statuses are set by hand with polling stopped, so that no read replaces them before the
    // step.
    Cell(CBusFixedPage::kParity).SetStatus(kStatusNotRead);
    Cell(CBusFixedPage::kBaud).SetStatus(kStatusNotRead);
    p.Cycle().Step();
    // The same status has two effects: the parity list leaves its selection alone, while the baud
    // list moves to the empty entry.
    EXPECT_EQ(Selected(p, M::IDC_PARITY), "Even");
    EXPECT_EQ(Selected(p, CBusFixedPage::IDC_BAUD), "");
}

// Write raises a delay that is too short for the port's baud rate, without a message, and puts the
// raised value into the field. The limit is 1.0 ms at 57600 and 4.0 ms at 9600.
TEST_F(BusMB485, TheTxDelayKeepsTheMinimumOfThePortsRate) {
    using M = avrsupply::CdlgBusMB485;
    Open();
    ASSERT_NO_FATAL_FAILURE(Refreshed());
    // 57600 (code 3) needs 1.0 ms.
    WriteDelay("0.4");
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    // 0.4 lies below the limit of 1.0, so 1.0 appears in the field and 10 tenths reach the device.
    EXPECT_EQ(Page().GetItemText(M::IDC_TXDELAY), "1.0");
    EXPECT_EQ(sim.Item("MainPortTxDelay").value_or(-1), 10);
    // Cut to the tenth for the check, rounded to write.
    WriteDelay("2.55");
    // For the check 2.55 becomes 2.5, which is above 1.0 and passes. For the write 2.55 * 10 =
    // 25.5 is rounded to 26.
    EXPECT_EQ(sim.Item("MainPortTxDelay").value_or(-1), 26);
    // The rate the port runs at decides, not the one chosen on the page: 9600 needs 4.0 ms.
    sim.SetItem("MainPortBaudRateActual", 0);
    Choose(Page(), CBusFixedPage::IDC_BAUD, "115200");
    WriteDelay("2.0");
    // At 9600, code 0, the typed 2.0 is raised to 4.0, or 40 tenths. The newly chosen 115200 is
    // written in the same pass as code 4, but it does not take part in the check.
    EXPECT_EQ(Page().GetItemText(M::IDC_TXDELAY), "4.0");
    EXPECT_EQ(sim.Item("MainPortTxDelay").value_or(-1), 40);
    EXPECT_EQ(sim.Item("MainPortBaudRate").value_or(-1), 4);
}

// Without the running baud rate the minimum delay is unknown, so the whole Write is given up
// before the first field is sent.
TEST_F(BusMB485, AnUnreadablePortRateWritesNothing) {
    Open();
    ASSERT_NO_FATAL_FAILURE(Refreshed());
    // With polling stopped, the faults injected below are left for the read that Write makes
    // itself.
    Page().StopPolling();
    devsim::Fault fault;
    fault.kind = devsim::FaultKind::Exception;
    fault.exceptionCode = 2;
    // More than one failure is prepared, so that repeating the read does not succeed at once.
    fault.count = 10;
    fault.address = static_cast<int>(*sim.ItemAddress("MainPortBaudRateActual"));
    sim.InjectFault(fault);
    sim.ClearRequests();
    // The address is changed as well, so that a Write that went ahead in spite of the error would
    // show in the counts.
    Page().SetItemText(CBusFixedPage::IDC_ADDRESS, "9");
    WriteDelay("3.0");
    EXPECT_EQ(Messages(), std::vector<std::string>{"MainPortBaudRateActual read error! -  Write operation failed"});
    EXPECT_EQ(Writes("MainPortAddress") + Writes("MainPortTxDelay") + Writes("MainPortParity"), 0);
}

// ---- Profibus: the supply with a Profibus element ------------------------------------------------

class BusProfibus : public BusPageTest {
protected:
    void SetUp() override {
        BusPageTest::SetUp();
        // The element has a list for the switches but none for the programmed rate. The cells are
        // borrowed from the supply's CAN settings, so no new items are needed in the dictionary.
        const std::string element = R"(<BUS Type="PROFIBUS">
					<LIST Name="DipSwitchBaudRate"><ELEMENT Title="1000" Value="3"/></LIST>
					<EDIT name="Address" address="CanAddress" minValue="1" maxValue="126"/>
					<EDIT name="Counter1" title="Telegrams" address="CanRxCounter"/>
					<CHECK name="ProgrammedValue" address="CanSetup"/>
				</BUS>)";
        ASSERT_NO_FATAL_FAILURE(Start("PanelSupply_4001.xml", "run_panel_supply.txt",
                                      testsupport::ReplaceBlock(testsupport::ShippedText("PanelSupply_4001.xml"),
                                                                "<BUS Type=\"CAN\">", "</BUS>", element)));
    }
};

TEST_F(BusProfibus, ShowsTheAddressOnlyAndNamesCanOnAFailure) {
    Open();
    // The bus type comes from the element in the description, and it decides which sub-page the
    // tab creates.
    ASSERT_EQ(device->m_busType, bus::kBusProfibus);
    auto& p = *bus->Profibus();
    // The baud controls do not exist on this page at all; they are not merely hidden. Code shared
    // with the other pages has to cope with GetItem() returning null.
    EXPECT_EQ(p.GetItem(CBusFixedPage::IDC_BAUD), nullptr);
    EXPECT_EQ(p.GetItem(CBusFixedPage::IDC_DIP_BAUD), nullptr);
    ASSERT_TRUE(WaitCell(Dip(), 0x0305));
    ASSERT_TRUE(WaitStatus(Cell(CBusFixedPage::kAddress), kStatusValid));
    p.Cycle().Step();
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_ADDRESS), "5");  // the high byte is not shown
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_DIP_RANGE), "1 - 126");
    EXPECT_EQ(p.GetItemText(CBusFixedPage::IDC_ADDRESS), "12");
    Shoot(*bus, "bus_profibus");
    p.SetItemText(CBusFixedPage::IDC_ADDRESS, "200");
    p.SendCommand(CBusFixedPage::IDC_WRITE, ui::BN_CLICKED);
    // 200 is above the limit of 126. The message is the same as on the CANopen page and names CAN
    // here too.
    EXPECT_EQ(Messages(), std::vector<std::string>{"Programmed CAN address - write error"});
}

// ---- EtherCAT: the supply with an EtherCAT element -----------------------------------------------

const char* const kEcatItems =
    "\t\t<ITEM id=\"440\" name=\"EcatState\" title=\"EcatState\" canaddress=\"0x3500.00\" modbusaddress=\"2500\" "
    "size=\"2\" read=\"1\" write=\"0\" Restore=\"-1\"/>\n"
    "\t\t<ITEM id=\"441\" name=\"EcatAlias\" title=\"EcatAlias\" canaddress=\"0x3501.00\" modbusaddress=\"2501\" "
    "size=\"2\" read=\"1\" write=\"1\" Restore=\"-1\"/>\n"
    "\t\t<ITEM id=\"442\" name=\"MainPortAddressActual\" title=\"MainPortAddressActual\" "
    "canaddress=\"0x3502.00\" modbusaddress=\"2502\" size=\"2\" read=\"1\" write=\"0\" Restore=\"-1\"/>\n";

class BusEtherCAT : public BusPageTest {
protected:
    // Called from the tests and not from SetUp, because each one brings its own element. The three
    // extra items are added to the dictionary before the start and get their values after it:
    // state 8, alias 33, address 1001.
    void StartWith(const std::string& element) {
        std::string text = testsupport::ReplaceBlock(testsupport::ShippedText("PanelSupply_4001.xml"),
                                                     "<BUS Type=\"CAN\">", "</BUS>", element);
        ASSERT_NO_FATAL_FAILURE(
            Start("PanelSupply_4001.xml", "run_panel_supply.txt", testsupport::AddItems(text, kEcatItems)));
        sim.SetItem("EcatState", 8);
        sim.SetItem("EcatAlias", 33);
        sim.SetItem("MainPortAddressActual", 1001);
    }
    avrsupply::CdlgBusEtherCAT& Page() { return *bus->EtherCAT(); }
    // Edits are numbered from 29010 in the order of the description. The result is null for a
    // number that has no edit.
    QLineEdit* Edit(unsigned id) { return Page().Item<QLineEdit>(static_cast<int>(id)); }
};

TEST_F(BusEtherCAT, FormatZeroShowsTheAddressRow) {
    ASSERT_NO_FATAL_FAILURE(StartWith(R"(<BUS Type="ETHERCAT"/>)"));
    Open();
    ASSERT_NE(bus->EtherCAT(), nullptr);
    auto& p = Page();
    ASSERT_NE(Edit(29010), nullptr);
    // The two edits stand side by side, their left edges 413 pixels apart.
    EXPECT_EQ(Edit(29011)->geometry().left() - Edit(29010)->geometry().left(), 413);
    EXPECT_EQ(Edit(29010)->text().toStdString(), "1001");
    // The switches are shown here as one plain number and not split into address and baud code:
    // 0x0305 is 773.
    EXPECT_EQ(Edit(29011)->text().toStdString(), std::to_string(0x0305));
    EXPECT_EQ(p.Cycle().GetPeriods().groupMs, 751u);
    EXPECT_EQ(p.Cycle().GetPeriods().stepMs, 377u);
    Shoot(*bus, "bus_ethercat_format0");
}

TEST_F(BusEtherCAT, FormatOneShowsItemsAndWritesOneEdit) {
    std::string edits;
    // Five edits come before these, 29010 to 29014, so the 46 spare ones take 29015 to 29060. The
    // last number is checked below.
    for (int i = 0; i < 46; ++i) edits += "<Edit title=\"Spare " + std::to_string(i) + "\" address=\"EcatAlias\"/>";
    ASSERT_NO_FATAL_FAILURE(StartWith(std::string(R"(<BUS Type="ETHERCAT" format="1">
      <Default><Width title="120" edit="80"/></Default>
      <Group title="State" column="2"><Edit title="State:" address="EcatState">
        <Item title="Op" mask="0x0F" value="5"/><Item title="Safe-Op" value="8"/></Edit>
        <Edit title="Alias:" address="EcatAlias" align="2"/><Edit title="Node:" address="CanAddress"/></Group>
      <Group title="Empty"/>
      <Group title="Unknown"><Edit title="Nothing:" address="NoSuchEcatCell"/><Edit title="Alias again:" address="EcatAlias"/></Group>
      <Group title="Spares" column="4" newline="1">)") +
                                      edits + "</Group></BUS>"));
    Open();
    auto& p = Page();
    // The state is 8. The first entry masks it, 8 & 0x0F = 8, which is not 5; the second compares
    // the whole value and fits.
    EXPECT_EQ(Edit(29010)->text().toStdString(), "Safe-Op");
    EXPECT_TRUE(Edit(29010)->isReadOnly()) << "an edit with items";
    EXPECT_EQ(Edit(29011)->text().toStdString(), "33");
    EXPECT_EQ(Edit(29014)->text().toStdString(), "33") << "a shared cell";
    // An unknown cell still takes up its edit and its number, so the edits after it do not move.
    // It stays empty and cannot be typed in.
    EXPECT_TRUE(Edit(29013)->isReadOnly()) << "an unknown cell";
    EXPECT_EQ(Edit(29013)->text().toStdString(), "");
    EXPECT_NE(Edit(29060), nullptr);
    Shoot(*bus, "bus_ethercat_format1");
    const struct {
        uint32_t value;
        const char* text;
    } states[] = {{0x25, "Op"}, {9, "[9, 0x9]"}};
    for (const auto& s : states) {
        sim.SetItem("EcatState", s.value);
        ASSERT_TRUE(WaitCell(*p.Cell("EcatState"), s.value));
        p.Cycle().Step();
        EXPECT_EQ(Edit(29010)->text().toStdString(), s.text);
    }
    // Typing into an edit past 29060 offers no W.
    p.SetItemText(29061, "5");
    EXPECT_EQ(p.EditedEdit(), nullptr);

    // W: a text that is no number, then a value the device refuses.
    p.SetItemText(29012, "abc");
    ASSERT_NE(p.EditedEdit(), nullptr);
    EXPECT_TRUE(p.WriteButton()->isVisible());
    // QRect::right() is the last pixel inside the edit, so + 2 leaves one free pixel between the
    // edit and the button.
    EXPECT_EQ(p.WriteButton()->geometry().left(), Edit(29012)->geometry().right() + 2);
    p.SendCommand(avrsupply::CdlgBusEtherCAT::IDC_WRITE, ui::BN_CLICKED);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid number 'abc'"});
    // 70000 does not fit into 16 bits and gets a message of its own. The 300 used next does fit,
    // so it is sent and it is the device that refuses it.
    p.SetItemText(29012, "70000");
    p.SendCommand(avrsupply::CdlgBusEtherCAT::IDC_WRITE, ui::BN_CLICKED);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid value '70000' for Node:"});
    sim.ClearRequests();
    p.SetItemText(29012, "300");
    p.SendCommand(avrsupply::CdlgBusEtherCAT::IDC_WRITE, ui::BN_CLICKED);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Node: write error"});
    // One write was counted, so the value did reach the device and was not sent a second time
    // after the refusal.
    EXPECT_EQ(Writes("CanAddress"), 1);
    EXPECT_FALSE(p.WriteButton()->isVisible());
    // The two ticks after W change nothing; the third shows the device's value again.
    p.Cycle().Step();
    p.Cycle().Step();
    EXPECT_EQ(Edit(29012)->text().toStdString(), "300");
    p.Cycle().Step();
    // The device refused 300 and kept 12, so the refresh brings the old address back over the
    // typed text.
    EXPECT_EQ(Edit(29012)->text().toStdString(), "12");

    // A written value; X restores.
    p.SetItemText(29011, "44");
    p.SendCommand(avrsupply::CdlgBusEtherCAT::IDC_WRITE, ui::BN_CLICKED);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(sim.Item("EcatAlias").value_or(-1), 44);
    p.SetItemText(29011, "55");
    p.SendCommand(avrsupply::CdlgBusEtherCAT::IDC_ABANDON, ui::BN_CLICKED);
    EXPECT_EQ(p.EditedEdit(), nullptr);
    // The value 44 written before has to be in the cell, otherwise the steps could show the older
    // 33.
    ASSERT_TRUE(WaitCell(*p.Cell("EcatAlias"), 44));
    // Three steps, as after W, where the first two leave the text alone.
    for (int i = 0; i < 3; ++i) p.Cycle().Step();
    EXPECT_EQ(Edit(29011)->text().toStdString(), "44");
    // Escape abandons too.
    p.SetItemText(29011, "66");
    QTest::keyClick(&p, Qt::Key_Escape);
    EXPECT_EQ(p.EditedEdit(), nullptr);
    // Escape drops the typed 66 without sending it, so the device still holds the value from the
    // last W.
    EXPECT_EQ(sim.Item("EcatAlias").value_or(-1), 44);
}

}  // namespace

/*
 * Tests how digital I/O functions are shown, checked against each other and written. The drive's
 * description is extended to ten I/Os with linked and exclusive functions, and simulated drive and
 * system manager machines record what reaches them. A write first checks the chosen combination
 * and sends nothing if it fails. After that the functions go out between the manager's commands
 * 1200 and 1201, or, without a manager, in a special operating mode that is undone afterwards. The
 * fixture waits until the functions have been read, because choices made earlier would start from
 * empty rows.
 */
#include "drivesetup/PP_Digital_IO.h"
#include "testsupport/gui/SheetFixture.h"
#include "tools/devsim/DriveMachine.h"
#include "tools/devsim/SystemManagerMachine.h"

namespace {

using device::SetupPage;
using drivesetup::CdlgIoSettings;
using drivesetup::CPP_Digital_IO;
using drivesetup::CPS_DriveSetup;

// Ten digital I/Os on the shipped drive: input 1 correlates "Probe input" on input 2, "Enable" is
// exclusive on inputs 1 and 2, input 9 is read-only.
std::string ExtraIos() {
    // Makes inputs 3 to 9, which with the three I/Os already described gives ten. "Limit" has code
    // 2 and offers an active level, while "None" has code 0 and offers none.
    std::string ios;
    for (int n = 3; n <= 9; ++n)
        ios += "<IO VocabularyName=\"DigIn" + std::to_string(n) +
               "Function\" Type=\"Digital\" IoMode=\"IN\" Address=\"" + std::to_string(n) + "\"" +
               (n == 9 ? " ReadOnly=\"True\"" : "") +
               "><ELEMENT Code=\"0\" Mode=\"IN\" Name=\"None\"/><ELEMENT Code=\"2\" Mode=\"IN\" Name=\"Limit\" "
               "Active=\"True\" "
               "EnableDeBounce=\"True\"/></IO>";
    return ios;
}
// Each added I/O needs a dictionary cell of the same name, or its function could not be read or
// written. For n = 3 this gives id 303, address 0x2200.13 and Modbus address 603.
std::string ExtraCells() {
    std::string cells;
    for (int n = 3; n <= 9; ++n)
        cells += "<ITEM id=\"" + std::to_string(300 + n) + "\" name=\"DigIn" + std::to_string(n) +
                 "Function\" canaddress=\"0x2200." + std::to_string(10 + n) + "\" modbusaddress=\"" +
                 std::to_string(600 + n) + "\" size=\"2\" read=\"1\" write=\"1\" Restore=\"1\"/>\n";
    return cells;
}

class IoSettings : public SheetTest {
protected:
    void SetUp() override {
        // The last two pairs insert text: the searched piece is repeated at the end of its
        // replacement, so the original element stays in place.
        replacements = {
            {"<ELEMENT Code=\"3\" Mode=\"IN\" Name=\"Home switch\" Active=\"True\" CorrelateName=\"HomingMethod\" "
             "CorrelateAddress=\"392\"/>",
             "<ELEMENT Code=\"3\" Mode=\"IN\" Name=\"Probe\" Active=\"True\" CorrelateName=\"Probe input\" "
             "CorrelateAddress=\"2\"/>"},
            {"<ELEMENT Code=\"2\" Mode=\"IN\" Name=\"Negative limit switch\" Active=\"True\" EnableDeBounce=\"True\"/>",
             "<ELEMENT Code=\"2\" Mode=\"IN\" Name=\"Negative limit switch\" Active=\"True\" EnableDeBounce=\"True\"/>"
             "<ELEMENT Code=\"1\" Mode=\"IN\" Name=\"Enable\" Exclusive=\"1\"/><ELEMENT Code=\"7\" Mode=\"IN\" "
             "Name=\"Probe input\"/>"},
            {"<IO VocabularyName=\"AnIn1Function\"", ExtraIos() + "<IO VocabularyName=\"AnIn1Function\""},
            {"\t\t<ITEM id=\"216\" name=\"MotorGuid\"", ExtraCells() + "\t\t<ITEM id=\"216\" name=\"MotorGuid\""},
        };
        // The assignment above discards whatever replacements held, so a derived fixture passes
        // its change through extra instead.
        if (!extra.first.empty()) replacements.push_back(extra);
        SheetTest::SetUp();
        // The machines are attached after the base SetUp has built the simulator and before
        // Connect, so the device already meets them while connecting.
        drive = sim.EnableDrive({});
        manager = sim.EnableSystemManager();  // none when the dictionary lacks the command cell
        // The setup's start answers at once: the end follows without a wait.
        devsim::SystemCommandScript quick;
        quick.durationMs = 0;
        if (manager) manager->SetScript(1200, quick);
        // The cell holds microseconds and the page shows milliseconds, so 2000 appears as "2.000".
        sim.SetItem("DebounceInputValue", 2000);
        ASSERT_EQ(Connect(), 0);
        OpenSheet();
        page = static_cast<CPP_Digital_IO*>(sheet->Page(SetupPage::DigitalIo));
        ASSERT_NE(page, nullptr);
        ShowPage(SetupPage::DigitalIo);
        io = &page->m_dlgIoSettings;
        ASSERT_TRUE(testsupport::WaitFor([&] { return io->isVisible() && io->IsReady() && ControlsShown(*sheet); }));
        ASSERT_TRUE(Refreshed(*io, "DebounceInputValue", 2000));
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                // The refresh is repeated inside the wait because a selection appears only once
                // the function's value has arrived from the drive.
                io->RunRefresh();
                return io->GetCurSel(CdlgIoSettings::kFunction[0]) >= 0;
            },
            8000));
        sim.ClearRequests();
        if (manager) manager->ClearWrites();
    }
    // Turns a function's text into its index in that row's list. The check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value; a missing text is reported and the
    // negative index returned.
    int Item(size_t row, const std::string& text) const {
        const int index = io->FindStringExact(CdlgIoSettings::kFunction[row], -1, text);
        EXPECT_GE(index, 0) << text;
        return index;
    }
    // One more replacement, set by a derived fixture before IoSettings::SetUp; an empty first part
    // means none.
    std::pair<std::string, std::string> extra;
    devsim::DriveMachine* drive = nullptr;
    // Stays null when the description has no system manager command, so shared code tests it
    // before use.
    devsim::SystemManagerMachine* manager = nullptr;
    CPP_Digital_IO* page = nullptr;
    CdlgIoSettings* io = nullptr;
};

// Eight rows fit on a page, so ten I/Os leave two for the second. The controls are reused: on page
// 2 kFunction[0] and kFunction[1] stand for the ninth and tenth I/O.
TEST_F(IoSettings, TenIosMakeTwoPages) {
    EXPECT_EQ(io->IoLists().size(), 10u);
    EXPECT_EQ(io->PageCountShown(), 2);
    EXPECT_EQ(io->GetItemText(CdlgIoSettings::kPageCount), "2");
    EXPECT_EQ(io->GetItemText(CdlgIoSettings::kDebounceTime), "2.000");
    EXPECT_TRUE(page->IoSettingsVisible());
    io->StepPage(1);
    EXPECT_EQ(io->PageNumber(), 2);
    EXPECT_TRUE(io->IsItemVisible(CdlgIoSettings::kFunction[1]));
    EXPECT_FALSE(io->IsItemVisible(CdlgIoSettings::kFunction[2]));
    EXPECT_TRUE(io->IsItemEnabled(CdlgIoSettings::kFunction[0]));
    EXPECT_FALSE(io->IsItemEnabled(CdlgIoSettings::kFunction[1])) << "input 9 is read-only";
    // A step past the last page has no effect.
    io->StepPage(1);
    EXPECT_EQ(io->PageNumber(), 2);
}

TEST_F(IoSettings, AnImpliedFunctionIsChosenAndItsAbsenceRefusesTheWrite) {
    // Choosing "Probe" on input 1 also selects "Probe input" on input 2, as the correlation in the
    // description demands.
    Choose(*io, CdlgIoSettings::kFunction[0], Item(0, "IN - Probe"));
    EXPECT_TRUE(io->IsEditing());
    EXPECT_FALSE(page->m_tabIo.IsTabEnabled(1)) << "the inner tab is locked too";
    EXPECT_EQ(io->GetLBText(CdlgIoSettings::kFunction[1], io->GetCurSel(CdlgIoSettings::kFunction[1])),
              "IN - Probe input");
    // The implied choice can still be changed by hand, so the rule is checked again at the write,
    // before anything is sent.
    Choose(*io, CdlgIoSettings::kFunction[1], Item(1, "IN - None"));
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(),
              std::vector<std::string>{"'Probe' on 'IN 1:' implies that there must be 'Probe input' on "
                                       "'IN 2:'.Write operation aborted"});
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
    EXPECT_TRUE(io->IsEditing());
}

TEST_F(IoSettings, AnExclusiveFunctionOnTwoInputsIsRefused) {
    Choose(*io, CdlgIoSettings::kFunction[0], Item(0, "IN - Enable"));
    Choose(*io, CdlgIoSettings::kFunction[1], Item(1, "IN - Enable"));
    prompts->answer(platform::IDOK);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(),
              std::vector<std::string>{
                  "IN - Enable: only one I/O with this functionality is permitted. Write operation aborted"});
    EXPECT_EQ(WrittenRegisters(), std::vector<uint16_t>{});
}

TEST_F(IoSettings, TheSetupEndsAlsoAfterNo) {
    // The prompt depends on the state the device has read, hence the wait: statusword bits 0x6F
    // equal to 0x27 mean operation enabled in CiA 402.
    drive->SetState(4);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return (device->ReadSet().DeviceProfile.statusword.GetValue() & 0x6F) == 0x27; }, 8000));
    Choose(*io, CdlgIoSettings::kFunction[3], Item(3, "IN - Limit"));
    prompts->answer(platform::IDNO);
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The drive will be disabled.Continue?"});
    // Command 1201 must follow even though the user said no, or the drive would stay in its setup.
    EXPECT_EQ(manager->Commands(), (std::vector<uint32_t>{1200, 1201}));
    EXPECT_EQ(sim.Item("DigIn3Function"), 0);
    EXPECT_TRUE(io->IsEditing());
    EXPECT_EQ(device->m_nDisableRequest, 1);
}

TEST_F(IoSettings, FunctionsGoBetweenTheSetupsStartAndEnd) {
    Choose(*io, CdlgIoSettings::kFunction[3], Item(3, "IN - Limit"));
    // 1.2345 ms are 1234.5 microseconds, and the fraction is cut off, not rounded. No prompt comes
    // up, as this test does not enable the drive.
    Type(*io, CdlgIoSettings::kDebounceTime, "1.2345");
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{});
    EXPECT_EQ(manager->Commands(), (std::vector<uint32_t>{1200, 1201}));
    EXPECT_EQ(sim.Item("DigIn3Function"), 2);
    EXPECT_EQ(sim.Item("DebounceInputValue"), 1234) << "microseconds, truncated";
    EXPECT_FALSE(io->IsEditing());
    EXPECT_TRUE(sheet->m_bParamsWritten);
}

}  // namespace

namespace {

// Without a system manager the functions are written in the procedure mode: each I/O its generic
// code first, then the chosen one; the mode before goes back, also when a write was refused.
class IoSettingsWithoutSystemManager : public IoSettings {
protected:
    void SetUp() override {
        // Renaming the command cell makes the device connect without a system manager.
        extra = {"name=\"SystemManagerCommand\"", "name=\"SystemManagerCommandOff\""};
        IoSettings::SetUp();
    }
};

TEST_F(IoSettingsWithoutSystemManager, FunctionsInTheProcedureModeAndTheModeBack) {
    ASSERT_FALSE(device->m_hasSystemManager);
    // Cleared so that ModeWrites holds just the change to 0x81 and the return to 1 made by this
    // write.
    drive->ClearWrites();
    Choose(*io, CdlgIoSettings::kFunction[3], Item(3, "IN - Limit"));
    Click(CPS_DriveSetup::kWrite);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{});
    const uint16_t cell = Register("DigIn3Function");
    std::vector<uint16_t> writes;
    // The write touches other registers as well, so only those of this function's cell are
    // counted.
    for (uint16_t reg : WrittenRegisters())
        if (reg == cell) writes.push_back(reg);
    EXPECT_EQ(writes.size(), 2u) << "generic code, then the chosen one";
    EXPECT_EQ(sim.Item("DigIn3Function"), 2);
    EXPECT_EQ(drive->ModeWrites(), (std::vector<uint16_t>{0x81, 1}));
    EXPECT_FALSE(io->IsEditing());
    EXPECT_FALSE(device->ModeSaved());
}

TEST_F(IoSettingsWithoutSystemManager, ARefusedFunctionStillPutsTheModeBack) {
    Refuse("DigIn3Function");
    drive->ClearWrites();
    prompts->answer(platform::IDOK);
    Choose(*io, CdlgIoSettings::kFunction[3], Item(3, "IN - Limit"));
    Click(CPS_DriveSetup::kWrite);
    ASSERT_EQ(prompts->texts().size(), 1u);
    // The value named is 1 and not the chosen code 2, because the refusal already meets the
    // generic code that goes first.
    EXPECT_EQ(prompts->texts()[0], "DigIn3Function write error;  the following value has not been written: 1");
    EXPECT_EQ(drive->ModeWrites(), (std::vector<uint16_t>{0x81, 1}));
    EXPECT_TRUE(io->IsEditing());
}

}  // namespace

namespace {

TEST_F(IoSettings, EachRowShowsItsOwnActiveLevel) {
    // Inputs 3 and 4 offer a level; input 3 active low, input 4 high.
    Choose(*io, CdlgIoSettings::kFunction[3], Item(3, "IN - Limit"));
    Choose(*io, CdlgIoSettings::kFunction[4], Item(4, "IN - Limit"));
    // The choices are dropped again, so the functions shown below come from the drive's cells and
    // not from an edit.
    Click(CPS_DriveSetup::kCancel);
    sim.SetItem("DigIn3Function", 2);
    sim.SetItem("DigIn4Function", 2);
    // A set bit means active low and its number is that of the row: 1 << 3 makes row 3 low and
    // leaves row 4 high.
    sim.SetItem("PolarityInputValue", 1u << 3);
    ASSERT_TRUE(Refreshed(*io, "PolarityInputValue", 1 << 3));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            // The level buttons appear only after the row's function has been read as 2, so the
            // wait refreshes until row 4 shows them.
            io->RunRefresh();
            return io->IsItemVisible(CdlgIoSettings::kLow[4]);
        },
        8000));
    io->RunRefresh();
    EXPECT_TRUE(io->IsItemChecked(CdlgIoSettings::kLow[3]));
    EXPECT_FALSE(io->IsItemChecked(CdlgIoSettings::kHigh[3]));
    EXPECT_FALSE(io->IsItemChecked(CdlgIoSettings::kLow[4]));
    EXPECT_TRUE(io->IsItemChecked(CdlgIoSettings::kHigh[4]));
}

}  // namespace

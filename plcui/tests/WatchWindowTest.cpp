// A watch tab on the device object over the simulated drive running a real PLC image: rows from the
// debug information, "Good" values that follow the program, an edited value that reaches it, a
// refused text, the marker, the tab saved and loaded, and pictures for a person to look at.
#include <QTest>
#include <gtest/gtest.h>

#include "testsupport/TeskFixture.h"
#include "platform/Messages.h"
#include "plc/WatchFile.h"
#include "plc/WatchValue.h"
#include "plcui/ProgramDialogs.h"
#include "plcui/WatchVar.h"
#include "tools/devsim/PlcMachine.h"
#include "tools/devsim/tests/PlcBuild.h"
#include "testsupport/gui/GuiTest.h"

namespace {

const plcbuild::Built& Program() {
    static platform::TemporaryRoot folder;
    static const plcbuild::Built built =
        plcbuild::Build(folder.path() / "prog", plcbuild::kWatchedProgram, "Watched", 3);
    return built;
}

class WatchWindow : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        ASSERT_TRUE(Program().ok) << Program().messages;
        Brand({"ServoDrive_1301.xml"});
        ASSERT_NO_FATAL_FAILURE(Play("ServoDrive_1301.scenario", "plc scan=5 restart=0\n"));
        ASSERT_TRUE(sim.Plc()->LoadImage(Program().image));
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        ASSERT_EQ(device->Dbi().Load(Program().dbiPath.c_str()), S_OK);
        watch = std::make_unique<CWatchVar>(*device, "Watch");
        watch->resize(620, 380);
    }
    void TearDown() override {
        watch.reset();
        StopDevice();
    }
    std::string Text(int row, int col) { return watch->Grid().GetItemText(row, col); }
    int RowOf(const std::string& name) {
        for (int row = 1; row < watch->Grid().GetRowCount(); ++row)
            if (Text(row, CWatchVar::kName) == name) return row;
        return -1;
    }
    bool Good(int row) {
        return testsupport::WaitFor([&] { return Text(row, CWatchVar::kQuality) == "Good"; }, 10000);
    }

    std::unique_ptr<CWatchVar> watch;
};

TEST_F(WatchWindow, ShowsValuesAndWritesThemWhileTheDebugInformationMatches) {
    for (const char* name : {"counter", "flags[3]", "rec", "mirror", "setpoint", "nosuch"}) watch->AddVariable(name);
    EXPECT_EQ(Text(RowOf("nosuch"), CWatchVar::kQuality), "Error -7:variable not found");
    EXPECT_NE(RowOf("speed"), -1) << "the structure's members below it";
    watch->SetMarker(ui::RGB(100, 100, 100), "Watched 3");
    watch->SetEditPermission(true);
    watch->show();
    const int counter = RowOf("counter");
    ASSERT_TRUE(Good(counter));
    const int first = std::stoi(Text(counter, CWatchVar::kValue));
    ASSERT_TRUE(testsupport::WaitFor([&] { return std::stoi(Text(counter, CWatchVar::kValue)) > first; }, 10000));
    EXPECT_EQ(Text(RowOf("flags[3]"), CWatchVar::kValue), "1");
    testsupport::SaveShot(*watch, "watch_good");

    // A text that is no INT in Dec, or does not fit, writes nothing.
    const int setpoint = RowOf("setpoint");
    prompts->answer(platform::IDOK);
    ASSERT_TRUE(watch->BeginValueEdit(setpoint));
    EXPECT_FALSE(watch->EndValueEdit(setpoint, "abc"));
    ASSERT_EQ(prompts->records().size(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Invalid value 'abc' for DINT");
    ASSERT_TRUE(watch->BeginValueEdit(setpoint));
    ASSERT_TRUE(watch->EndValueEdit(setpoint, "1234"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return Text(RowOf("mirror"), CWatchVar::kValue) == "1234"; }, 10000));

    // Hex and Bin formats of the same row.
    watch->SetRowFormat(setpoint, kWatchHex);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Text(setpoint, CWatchVar::kValue) == "16#4d2"; }, 10000));

    // Without permission no edit starts.
    watch->SetEditPermission(false);
    watch->SetMarker(ui::RGB(255, 0, 0), "Other 1");
    EXPECT_FALSE(watch->BeginValueEdit(setpoint));
    testsupport::SaveShot(*watch, "watch_mismatch");
    watch->hide();
    EXPECT_EQ(device->ActiveWatchList(), nullptr) << "a hidden tab is not served";
}

TEST_F(WatchWindow, NamesComeTypedPastedOrDropped) {
    watch->show();
    // Each line's first letter starts a name that ends at a blank; lines without a letter are skipped.
    EXPECT_EQ(watch->AddVariablesFromText("  counter other words\r\n12 34\n\tmirror\n"), 2);
    EXPECT_NE(RowOf("counter"), -1);
    EXPECT_NE(RowOf("mirror"), -1);
    // A letter typed outside a cell starts a new row with that letter in its name being edited.
    const int rows = watch->Grid().GetRowCount();
    watch->Grid().OnEditCell(-1, -1, QPoint(-1, -1), 's');
    ASSERT_EQ(watch->Grid().GetRowCount(), rows + 1);
    // The in-place editor ends through the grid's end of editing.
    watch->Grid().OnEndEditCell(rows, CWatchVar::kName, "setpoint");
    ASSERT_TRUE(testsupport::WaitFor([&] { return RowOf("setpoint") != -1; }));
    EXPECT_EQ(Text(RowOf("setpoint"), CWatchVar::kType), "DINT");

    // A value typed into the grid's value cell reaches the program.
    watch->SetEditPermission(true);
    ASSERT_TRUE(Good(RowOf("setpoint")));
    watch->Grid().OnEditCell(RowOf("setpoint"), CWatchVar::kValue, QPoint(-1, -1), 0);
    watch->Grid().OnEndEditCell(RowOf("setpoint"), CWatchVar::kValue, "567");
    ASSERT_TRUE(testsupport::WaitFor([&] { return Text(RowOf("mirror"), CWatchVar::kValue) == "567"; }, 10000));
}

TEST_F(WatchWindow, RowsRemovedAndTheirInformationShown) {
    for (const char* name : {"counter", "rec", "mirror"}) watch->AddVariable(name);
    // The row information text, line by line.
    CVarRowData bit;
    bit.Set(1, 1, 12, 1, "", 3);
    bit.segment = 1;
    CVarRowData header;
    header.Set(0, 0, 4, 0, "2,4", 255);
    header.displayFormat = 1;
    EXPECT_EQ(CWatchVar::RowInfoText(bit), "W\r\nD\r\nseg=1 off=12\r\nsize=1\r\nbit=3\r\nf=0");
    EXPECT_EQ(CWatchVar::RowInfoText(header), "seg=0 off=4\r\nf=1\r\ndisp=2,4");
    std::string shown;
    ui::Dialog::SetModalHook([&](ui::Dialog& d) {
        shown = d.GetItemText(CdlgWatchVarInfo::kText);
        testsupport::SaveShot(d, "watch_row_info");
        return static_cast<int>(ui::IDOK);
    });
    EXPECT_TRUE(watch->OnMenuCommand(CWatchVar::kRowInfo, RowOf("mirror")));
    ui::Dialog::SetModalHook(nullptr);
    EXPECT_EQ(shown, CWatchVar::RowInfoText(watch->Record(RowOf("mirror"))));
    EXPECT_EQ(shown.rfind("W\r\nD\r\nseg=", 0), 0u) << shown;

    // The structure goes with its members; a member row alone is not removed.
    const int rows = watch->Grid().GetRowCount();
    watch->Grid().SetSelectedRange(RowOf("speed"), 0, RowOf("speed"), 3);
    EXPECT_EQ(watch->RemoveSelectedVariables(), 0);
    watch->Grid().SetSelectedRange(RowOf("rec"), 0, RowOf("rec"), 3);
    EXPECT_EQ(watch->RemoveSelectedVariables(), 1);
    EXPECT_EQ(watch->Grid().GetRowCount(), rows - 4);
    EXPECT_EQ(RowOf("speed"), -1);
    EXPECT_NE(RowOf("mirror"), -1);
    EXPECT_FALSE(watch->OnMenuCommand(0x8009, 1)) << "a watch command is the page's";
}

TEST_F(WatchWindow, ReadErrorsShowAndTheTabSavesAndLoads) {
    watch->AddVariable("counter");
    watch->AddVariable("mirror");
    watch->SetRowFormat(RowOf("mirror"), kWatchBin);
    const WatchFileTab saved = watch->SaveTab();
    ASSERT_EQ(saved.vars.size(), 2u);
    EXPECT_EQ(saved.vars[1].format, kWatchBin);
    // The drive refuses the reads: "Bad: read error".
    devsim::Fault refuse;
    refuse.kind = devsim::FaultKind::Exception;
    refuse.address = *sim.ItemAddress("VmAnswer");
    refuse.exceptionCode = 4;
    refuse.count = -1;
    sim.InjectFault(refuse);
    watch->show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return Text(1, CWatchVar::kQuality) == "Bad: read error"; }, 15000));
    testsupport::SaveShot(*watch, "watch_read_error");
    sim.ClearFaults();

    CWatchVar other(*device, "");
    other.LoadTab(saved);
    EXPECT_EQ(other.WatchName(), "Watch");
    EXPECT_EQ(other.SaveTab(), saved) << "saved again, the same";
}

}  // namespace

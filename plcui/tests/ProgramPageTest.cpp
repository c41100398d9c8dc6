// The program page on the device object over the simulated drive, which runs the downloaded image on
// the VM interpreter: a program typed, saved, built with the real compiler and assembler, downloaded
// and watched; the editor's files and questions; the lexer and the editor settings; the watch tabs.
#include <QTabWidget>
#include <QTextBlock>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/TeskFixture.h"
#include "plc/WatchFile.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Registry.h"
#include "plcui/DlgProgram.h"
#include "plcui/DlgProgramStatus.h"
#include "plcui/ProgramDialogs.h"
#include "plcui/ProgramPageHost.h"
#include "plcui/StEditor.h"
#include "plcui/WatchVar.h"
#include "tools/devsim/PlcMachine.h"
#include "tools/devsim/tests/PlcBuild.h"
#include "testsupport/gui/GuiTest.h"
#include "widgets/EditOutput.h"
#include "widgets/FileChooser.h"

namespace fs = std::filesystem;

namespace {

// The frame's side of the page on a plain tab widget.
class TestHost : public IProgramPageHost {
public:
    // The pages put into this widget are the program page's own windows, so the host must outlive
    // the page. The fixture ensures this by declaring host before page and resetting page in
    // TearDown.
    QWidget* OutputBarArea() override { return &bar; }
    int InsertOutputTab(int index, QWidget* window, const std::string& title) override {
        return bar.insertTab(index, window, QString::fromStdString(title));
    }
    // A window that is not in the bar gives index -1 and is left alone. removeTab takes the window
    // out of the bar without deleting it, so its owner can go on using it or insert it again.
    void RemoveOutputTab(QWidget* window) override {
        const int index = bar.indexOf(window);
        if (index >= 0) bar.removeTab(index);
    }
    void RenameOutputTab(QWidget* window, const std::string& title) override {
        bar.setTabText(bar.indexOf(window), QString::fromStdString(title));
    }
    void SelectOutputTab(int index) override {
        // std::clamp needs its lower bound not above its upper one, and an empty bar would give
        // the range 0 to -1, hence the test of count first. With two tabs an index of 5 selects
        // tab 1.
        if (bar.count()) bar.setCurrentIndex(std::clamp(index, 0, bar.count() - 1));
    }
    void ShowOutputBar(bool show) override { bar.setVisible(show); }
    bool OutputBarWanted() override { return true; }
    void SetCaretPosition(int line, int column) override { caret = {line, column}; }
    // The titles come in tab order, so comparing the result with a list checks both which tabs
    // exist and where they stand.
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (int i = 0; i < bar.count(); ++i) titles.push_back(bar.tabText(i).toStdString());
        return titles;
    }

    QTabWidget bar;
    // Starts at a pair that differs from the {-1, -1} expected after hiding the page, so that
    // check can only pass if the page has really called SetCaretPosition.
    std::pair<int, int> caret{0, 0};
};

// Each variable proves something different in the watch: counter changes with each scan, flags[3]
// is an array element with a fixed value, rec.speed is a structure member, and mirror follows
// setpoint only while the program runs.
const char* kTyped = R"(TYPE MOTOR : STRUCT pos : DINT; speed : INT; on : BOOL; END_STRUCT; END_TYPE
VAR_GLOBAL
    counter : INT;
    flags : ARRAY[0..9] OF BOOL;
    rec : MOTOR;
    setpoint : DINT;
    mirror : DINT;
END_VAR
PROGRAM MAIN
    counter := counter + 1;
    flags[3] := TRUE;
    rec.speed := counter * 3;
    mirror := setpoint;
END_PROGRAM
)";

// The image the simulated drive runs before any download. It is built at the first call and shared
// by the tests of the process, since building is slow. The folder is declared before the result,
// so it is destroyed after it and the files that the result names, such as dbiPath, stay on disk
// for as long as it can be used.
const plcbuild::Built& Running() {
    static platform::TemporaryRoot folder;
    static const plcbuild::Built built =
        plcbuild::Build(folder.path() / "old", plcbuild::kWatchedProgram, "OldProg", 1);
    return built;
}

class ProgramPage : public ::testing::Test, public testsupport::SimulatedDevice {
protected:
    // The application must exist before the first widget. The fixture holds a QTabWidget inside
    // host, which is constructed with the fixture object and thus before SetUp, so SetUp would be
    // too late for this call.
    static void SetUpTestSuite() { testsupport::App(); }
    // The order matters: the scenario and the old image are in the simulator before the device
    // connects, so the connection already finds a running program. The page comes last, as it
    // takes the connected device and its settings. Derived fixtures vary the drive only through
    // Drive, Scenario and WithVm.
    void SetUp() override {
        // A fatal failure in SetUp skips the test body but not TearDown, which therefore has to
        // cope with a page that was never made.
        ASSERT_TRUE(Running().ok) << Running().messages;
        const std::string drive = Drive();
        Brand({(drive + ".xml").c_str()});
        // The drive's profile, without its VM channel where the drive is served cell by cell.
        std::ifstream in(testsupport::Profile((drive + ".scenario").c_str()));
        std::string text, line;
        // rfind with position 0 can match only at the start of the line, so this drops the lines
        // that begin with "vm " and keeps those that merely contain it.
        while (std::getline(in, line))
            if (WithVm() || line.rfind("vm ", 0) != 0) text += line + "\n";
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario(text + Scenario(), testsupport::Profile("").string(), &error)) << error;
        ASSERT_TRUE(sim.Plc()->LoadImage(Running().image));
        // A fatal assertion inside StartConnected only leaves that function; the wrapper makes
        // SetUp stop as well, instead of going on with a device that is not connected.
        ASSERT_NO_FATAL_FAILURE(StartConnected());
        // The blank in the name means that the tests which save, build and download from this
        // folder also exercise paths with a blank.
        folder = root.path() / "my programs";
        fs::create_directories(folder);
        device->Settings().programsPath = folder.string();
        device->Settings().programFileName.clear();
        host.bar.resize(700, 220);
        page = std::make_unique<CdlgProgram>(*device, host);
        // With the manual clock, the time the page sees moves only when a test advances it, as
        // RunDownload does. Waiting in real time does not bring its delays to an end.
        page->SetClock(clock);
        page->resize(900, 560);
        // Both choosers are replaced for the whole process: the request is recorded for later
        // checks and the next queued answer is returned at once, with no dialog on the screen. The
        // functions capture the fixture, so TearDown must take them out again.
        widgets::SetFileSaveChooser([this](const widgets::FileOpenRequest& r) {
            saveRequests.push_back(r);
            return next(saveAnswers);
        });
        widgets::SetFileOpenChooser([this](const widgets::FileOpenRequest& r) {
            openRequests.push_back(r);
            return next(openAnswers);
        });
    }
    // The hooks go first because they refer to the fixture or to locals of a test body that has
    // already ended. The page goes before the device, since it was built on a reference to it.
    void TearDown() override {
        widgets::SetFileSaveChooser(nullptr);
        widgets::SetFileOpenChooser(nullptr);
        ui::Dialog::SetModalHook(nullptr);
        page.reset();
        StopDevice();
    }
    virtual std::string Drive() const { return "ServoDrive_1201"; }
    virtual std::string Scenario() const { return "drive state=4\nplc scan=5 restart=300\n"; }
    virtual bool WithVm() const { return true; }
    // Takes the answers in the order they were queued and removes each as it is used. With none
    // left it returns an empty string rather than failing, so an unplanned question shows up in
    // the recorded requests.
    static std::string next(std::vector<std::string>& answers) {
        if (answers.empty()) return {};
        std::string a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    // Runs a download to its end: the loop delivers the transfer's messages, the clock moves on.
    bool RunDownload() {
        // The predicate is never true, so WaitFor just runs the event loop for 5 ms; then the
        // page's clock jumps 50 ms. The 4000 turns bound the loop at about 20 s of real time and
        // 200 s of the page's time.
        for (int i = 0; i < 4000 && page->DownloadBusy(); ++i) {
            testsupport::WaitFor([] { return false; }, 5);
            clock.Advance(std::chrono::milliseconds(50));
        }
        // False means the turns ran out with the transfer still busy. It is also true at once when
        // no download was started, so callers check DownloadBusy before the call or the download
        // count after it.
        return !page->DownloadBusy();
    }
    std::vector<std::string> OutputLines() const {
        std::vector<std::string> lines;
        for (const QString& l : page->Output()->toPlainText().split('\n')) lines.push_back(l.toStdString());
        return lines;
    }
    std::string Cell(CWatchVar& w, const std::string& name, int col) {
        for (int row = 1; row < w.Grid().GetRowCount(); ++row)
            if (w.Grid().GetItemText(row, CWatchVar::kName) == name) return w.Grid().GetItemText(row, col);
        return "<none>";
    }
    // Gives the grid row for the edit calls, counted with the caption row, or -1 when the variable
    // is not in the grid.
    int Row(CWatchVar& w, const std::string& name) {
        for (int row = 1; row < w.Grid().GetRowCount(); ++row)
            if (w.Grid().GetItemText(row, CWatchVar::kName) == name) return row;
        return -1;
    }

    // Members are destroyed in reverse order, so host and clock, which the page refers to, are
    // declared before it.
    TestHost host;
    platform::ManualClock clock;
    std::unique_ptr<CdlgProgram> page;
    fs::path folder;
    // Answers must be queued before the command that asks, because the chooser is called while the
    // command runs.
    std::vector<std::string> saveAnswers, openAnswers;
    std::vector<widgets::FileOpenRequest> saveRequests, openRequests;
};

TEST_F(ProgramPage, BuildsDownloadsAndWatchesTheProgramOnTheSimulatedDrive) {
    page->show();
    // The two tabs are waited for because the page adds them while the event loop runs, not
    // necessarily before show returns.
    ASSERT_TRUE(testsupport::WaitFor([&] { return host.bar.count() == 2; }));
    EXPECT_EQ(host.Titles(), (std::vector<std::string>{"Program", "Watch"}));
    // The name comes from the image loaded in SetUp. It shows that the page has read the drive
    // before anything is downloaded.
    EXPECT_EQ(page->DriveIdentity().name, "OldProg");
    EXPECT_EQ(page->StatusPanel().Field(CDlgProgramStatus::kDriveName), "OldProg");

    // Typed, then saved under a name in a folder with a blank.
    page->Editor().setFocus();
    // The first line goes in as key events, the way a user types it, and the rest by code. The
    // source therefore starts with a comment line ahead of the TYPE declaration.
    QTest::keyClicks(&page->Editor(), "(* typed *)");
    page->Editor().append(QString("\n") + kTyped);
    EXPECT_TRUE(page->Modified());
    EXPECT_EQ(page->StatusPanel().Field(CDlgProgramStatus::kModifiedMarker), "*");
    const std::string source = (folder / "prog.st").string();
    // The answer has no extension, yet the path expected below ends in "prog.st": the page adds
    // ".st" itself.
    saveAnswers = {(folder / "prog").string()};
    ASSERT_TRUE(page->OnPageCommand(CdlgProgram::kSaveAs));
    EXPECT_EQ(page->FilePath(), source);
    EXPECT_FALSE(page->Modified());
    EXPECT_EQ(device->Settings().programsPath, folder.string());
    EXPECT_EQ(page->StatusPanel().Field(CDlgProgramStatus::kSourceFile), source);

    // Built with the real tools; the build's texts reach the output window.
    page->OnPageCommand(CdlgProgram::kCompile);
    // The build runs beside the event loop, so the test keeps the loop going for up to a minute.
    // The end of the build says nothing of success; the result code and the binary are checked for
    // that.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->BuildRunning(); }, 60000));
    ASSERT_EQ(page->LastBuildResult(), 0) << page->Output()->toPlainText().toStdString();
    EXPECT_TRUE(fs::exists(folder / "prog.bin"));
    EXPECT_NE(page->Output()->toPlainText().indexOf("Building prog.st"), -1)
        << page->Output()->toPlainText().toStdString();

    // Downloaded into the enabled drive: Yes to disabling it; the system manager prepares the drive.
    prompts->answer(platform::IDYES);
    page->OnPageCommand(CdlgProgram::kDownload);
    // The questions asked so far are printed on failure, as an unexpected one is the likeliest
    // reason for a download that does not start.
    ASSERT_TRUE(page->DownloadBusy()) << ::testing::PrintToString(prompts->texts());
    ASSERT_TRUE(RunDownload());
    const std::vector<std::string> lines = OutputLines();
    const std::vector<std::string> expected = {"Program download...", "Download completed", "Program starting...",
                                               "End download operation."};
    // Looks for the expected lines in their order but allows others between them: at moves on only
    // when a line equals the next expected one. All four found leaves at at 4; a line missing or
    // out of order leaves it lower.
    size_t at = 0;
    for (const std::string& line : lines)
        if (at < expected.size() && line == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << page->Output()->toPlainText().toStdString();
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The drive will be disabled. Continue?"});
    // The image loaded directly in SetUp does not count as a download, so one transfer gives
    // exactly 1.
    EXPECT_EQ(sim.Plc()->Downloads(), 1);
    // Without this check, a signature that was never read would go into the file name below and
    // the failure would point at the file instead of the drive.
    ASSERT_NE(page->DriveIdentity().signature, DriveProgramIdentity::kNotRead);
    // The debug information is kept under the source's name and the signature in eight hexadecimal
    // digits, so a signature of 0x1a2b gives "prog_00001a2b.teskdbi". Each build of a source can
    // thus be told from the others.
    const fs::path kept = folder / strprintf("prog_%08x.teskdbi", page->DriveIdentity().signature);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(device->Dbi().FilePath(), kept.string());

    // Watched: "Good" values that follow the program, a written setpoint that reaches its mirror.
    CWatchVar& watch = *page->WatchTabs().at(0);
    for (const char* name : {"counter", "flags[3]", "rec", "mirror", "setpoint"}) watch.AddVariable(name);
    EXPECT_TRUE(watch.EditPermitted()) << "the debug information matches the drive's program";
    // Grey is the caption for a matching program; the cell-by-cell test below expects red when the
    // match cannot be made.
    EXPECT_EQ(watch.Grid().m_crCaption, ui::RGB(100, 100, 100));
    // Tab 0 is "Program" and tab 1 is "Watch", as the titles above show.
    host.SelectOutputTab(1);
    // std::stoi throws on text that is not a number, so the value is converted only after its
    // quality has become "Good".
    ASSERT_TRUE(testsupport::WaitFor([&] { return Cell(watch, "counter", CWatchVar::kQuality) == "Good"; }, 15000));
    const int first = std::stoi(Cell(watch, "counter", CWatchVar::kValue));
    // A single good value could be a stale one. A growing counter shows that the downloaded
    // program runs and that the grid is refreshed.
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return std::stoi(Cell(watch, "counter", CWatchVar::kValue)) > first; }, 15000));
    EXPECT_EQ(Cell(watch, "flags[3]", CWatchVar::kValue), "1");
    ASSERT_TRUE(watch.BeginValueEdit(Row(watch, "setpoint")));
    ASSERT_TRUE(watch.EndValueEdit(Row(watch, "setpoint"), "1234"));
    // The test waits for mirror, not setpoint: the setpoint cell could show the typed text by
    // itself, while mirror changes only when the running program has read the written value and
    // copied it.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Cell(watch, "mirror", CWatchVar::kValue) == "1234"; }, 15000));
    testsupport::SaveShot(*page, "program_page");
    testsupport::SaveShot(host.bar, "program_output_watch");

    // Hidden, the tabs go to the program folder's watch file; shown again they come back.
    page->hide();
    EXPECT_TRUE(fs::exists(folder / "$default.watch"));
    // On hiding, the page reports {-1, -1} to the host in place of a caret position.
    EXPECT_EQ(host.caret, (std::pair<int, int>{-1, -1}));
}

// The VS-130: no system manager, a big-endian VM, its own build script. The download stops the
// running image, unlocks the program memory, writes the image and locks it again; the watch shows
// the VM's memory. Served cell by cell instead, the values are live but the program's signature
// cannot be matched: red marker, no edits.
class ProgramPageOn1301 : public ProgramPage {
protected:
    std::string Drive() const override { return "ServoDrive_1301"; }
    // This replaces the base fixture's lines instead of adding to them, so "drive state=4" does
    // not apply here.
    std::string Scenario() const override { return "item statusword 0x250\nplc scan=5 restart=0\n"; }
    // The writes on the wire, by cell; a run of writes into the program's window is one "domain".
    std::vector<std::string> Writes() {
        // The item must exist on the drive, as its address is used without a check; this holds for
        // the drive of this fixture.
        const uint16_t program = *sim.ItemAddress("PE_user_program_ram");
        std::vector<std::string> writes;
        for (const auto& r : sim.Requests()) {
            // In Modbus, 6 writes a single register and 16 a block of registers. Other requests,
            // reads above all, are left out of the list.
            if (r.function() != 6 && r.function() != 16) continue;
            if (r.address() >= program && r.address() < program + 10) {
                // The program arrives in many block writes, whose number is of no interest. Three
                // in a row give one "domain", but a listed cell written between them would start a
                // second one, so an interruption still shows.
                if (writes.empty() || writes.back() != "domain") writes.push_back("domain");
                continue;
            }
            // Only these cells are reported. A write to another cell is passed over and does not
            // break a run of window writes either.
            for (const char* cell : {"vm_CommandRunStop", "PE_enabling_key", "controlword", "CanPortStatus",
                                     "PE_user_program_ram_eeprom"}) {
                auto address = sim.ItemAddress(cell);
                // A drive without the item gives no address, and the cell is then skipped.
                if (!address || r.address() != *address) continue;
                // A single write carries its word in frame bytes 4 and 5, high byte first. A block
                // carries data from byte 7, and the first register is the low word of a 32-bit
                // value: data bytes 00 01 00 02 give low word 1 and high word 2, so 131073. With
                // one register the high word is 0.
                uint32_t value =
                    r.function() == 6
                        ? static_cast<uint32_t>(r.frame[4] << 8 | r.frame[5])
                        : static_cast<uint32_t>(r.frame[7] << 8 | r.frame[8]) |
                              (r.count() > 1 ? static_cast<uint32_t>(r.frame[9] << 24 | r.frame[10] << 16) : 0u);
                writes.push_back(strprintf("%s %u", cell, value));
            }
        }
        return writes;
    }
    // The variable's value as the VM's memory holds it, as the grid shows a signed integer.
    std::string Memory(const vmsim::VmDebugInfo& dbi, const std::string& variable, uint32_t size) {
        vmsim::VmLocation location;
        std::string error;
        if (!dbi.Resolve(variable, location, error)) return error;
        const auto bytes = sim.Plc()->ReadMemory(0, location.address, size);
        if (!bytes) return "<outside>";
        // A BOOL shares its byte with others, so its bit is cut out: byte 0x08 with bit 3 gives 1,
        // and with bit 2 gives 0.
        if (size == 1 && location.bit >= 0 && location.bit < 8)
            return std::to_string(((*bytes)[0] >> location.bit) & 1);
        // The channel is asked for its byte order only where the fixture has one; without it the
        // memory is read as little-endian.
        const bool big = WithVm() && device->VmChannel().IsBigEndian();
        uint32_t v = 0;
        // Puts the most significant byte in first. The bytes 01 02 give 0x0102, or 258, on a
        // big-endian VM; otherwise the index runs from the last byte back and they give 0x0201, or
        // 513.
        for (uint32_t i = 0; i < size; ++i) v = v << 8 | (*bytes)[big ? i : size - 1 - i];
        // Two bytes must be narrowed before printing to keep their sign: 0xFFFF is to read -1, not
        // 65535.
        if (size == 2) return std::to_string(static_cast<int16_t>(v));
        return std::to_string(static_cast<int32_t>(v));
    }
};

class ProgramPageOn1301Cells : public ProgramPageOn1301 {
protected:
    // SetUp then drops the profile's "vm " lines, so the same drive comes up without its VM
    // channel and its values are read cell by cell.
    bool WithVm() const override { return false; }
};

TEST_F(ProgramPageOn1301, BuildsDownloadsAndWatchesWithItsOwnScript) {
    page->show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return host.bar.count() == 2; }));
    // Checked first because the value comparisons at the end are meant to cover the byte swapping;
    // on a little-endian channel they would prove less.
    ASSERT_TRUE(device->VmChannel().IsBigEndian());
    page->Editor().setText(kTyped);
    saveAnswers = {(folder / "prog.st").string()};
    ASSERT_TRUE(page->OnPageCommand(CdlgProgram::kSaveAs));
    page->OnPageCommand(CdlgProgram::kCompile);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->BuildRunning(); }, 60000));
    ASSERT_EQ(page->LastBuildResult(), 0) << page->Output()->toPlainText().toStdString();
    // The text names the drive, which shows that this drive's script ran and not the one of the
    // first test.
    EXPECT_NE(page->Output()->toPlainText().indexOf("Building prog.st for the VS-130 drive"), -1)
        << page->Output()->toPlainText().toStdString();

    // Over the running image: Yes to the restart, No to the flash.
    sim.ClearRequests();
    // The answers are taken in the order of the questions. The No to the flash is why no write to
    // PE_user_program_ram_eeprom appears in the expected list.
    prompts->answer({platform::IDYES, platform::kMessageNo});
    page->OnPageCommand(CdlgProgram::kDownload);
    ASSERT_TRUE(page->DownloadBusy()) << ::testing::PrintToString(prompts->texts());
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{"This operation will restart firmware. Continue?",
                                                          "Save program(s) in Flash EEPROM?"}));
    EXPECT_TRUE(prompts->records()[0].request.motion);
    // The steps are nested: stop the VM, close the port, unlock, write, and then undo in order.
    // The key has to come before the first program write and the 0 after the last one. The list is
    // compared whole, so an additional write to one of the watched cells fails it too.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"vm_CommandRunStop 1", "CanPortStatus 0",
                                                  strprintf("PE_enabling_key %u", CTesk::kProgramUnlockKey), "domain",
                                                  "CanPortStatus 1", "PE_enabling_key 0"}));
    const std::vector<std::string> expected = {"Program stopping...", "Download completed", "Program starting...",
                                               "End download operation."};
    size_t at = 0;
    for (const std::string& line : OutputLines())
        if (at < expected.size() && line == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << page->Output()->toPlainText().toStdString();
    ASSERT_NE(page->DriveIdentity().signature, DriveProgramIdentity::kNotRead);
    const fs::path kept = folder / strprintf("prog_%08x.teskdbi", page->DriveIdentity().signature);
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(device->Dbi().FilePath(), kept.string());

    CWatchVar& watch = *page->WatchTabs().at(0);
    // The member rec.speed is watched here rather than the whole rec, since the comparison with
    // the memory needs a variable of one known size.
    for (const char* name : {"counter", "flags[3]", "rec.speed", "mirror", "setpoint"}) watch.AddVariable(name);
    EXPECT_TRUE(watch.EditPermitted());
    EXPECT_EQ(watch.Grid().m_crCaption, ui::RGB(100, 100, 100));
    host.SelectOutputTab(1);
    // Each variable is waited for on its own, so a failure names the one that did not become good
    // and shows its quality.
    for (const char* name : {"counter", "flags[3]", "rec.speed", "mirror", "setpoint"})
        ASSERT_TRUE(testsupport::WaitFor([&] { return Cell(watch, name, CWatchVar::kQuality) == "Good"; }, 15000))
            << name << " " << Cell(watch, name, CWatchVar::kQuality);
    const int first = std::stoi(Cell(watch, "counter", CWatchVar::kValue));
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return std::stoi(Cell(watch, "counter", CWatchVar::kValue)) > first; }, 15000));
    EXPECT_EQ(Cell(watch, "flags[3]", CWatchVar::kValue), "1");
    ASSERT_TRUE(watch.BeginValueEdit(Row(watch, "setpoint")));
    ASSERT_TRUE(watch.EndValueEdit(Row(watch, "setpoint"), "1234"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return Cell(watch, "mirror", CWatchVar::kValue) == "1234"; }, 15000));

    // Stopped: after a round every value shown is the VM's memory.
    vmsim::VmDebugInfo dbi;
    std::string error;
    // The test loads the kept debug information a second time, into an object of its own, so that
    // the addresses used in Memory do not depend on what the page has loaded.
    ASSERT_TRUE(dbi.Load(kept.string(), error)) << error;
    // The counter changes with each scan, so a running program could alter the memory between the
    // grid's reading and the test's. Writing 1 stops the VM, as in the download above, and both
    // sides can come to rest.
    ASSERT_EQ(device->WriteValue("vm_CommandRunStop", 1), 0);
    ASSERT_FALSE(sim.Plc()->Running());
    // The sizes follow the declarations in kTyped: INT takes 2 bytes, DINT 4, and the BOOL element
    // is read as one byte from which Memory takes the bit.
    const std::pair<const char*, uint32_t> sized[] = {
        {"counter", 2}, {"flags[3]", 1}, {"rec.speed", 2}, {"mirror", 4}, {"setpoint", 4}};
    // Both sides are read anew at each call. Right after the stop the grid may still show values
    // from the round before, so the comparison is repeated until they agree or the time is up.
    const auto allEqual = [&] {
        for (const auto& [name, size] : sized)
            if (Cell(watch, name, CWatchVar::kValue) != Memory(dbi, name, size)) return false;
        return true;
    };
    // The text is put together only when the expectation fails. It pairs the shown value with the
    // memory's, so "counter 12/13" means the grid is one step behind.
    EXPECT_TRUE(testsupport::WaitFor(allEqual, 15000)) << [&] {
        std::string text;
        for (const auto& [name, size] : sized)
            text +=
                std::string(name) + " " + Cell(watch, name, CWatchVar::kValue) + "/" + Memory(dbi, name, size) + " ";
        return text;
    }();
}

TEST_F(ProgramPageOn1301Cells, LiveValuesButARedMarkerAndNoEdits) {
    page->show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return host.bar.count() == 2; }));
    // A maximum size of 0 is how the device shows that it has no VM channel; the rest of the test
    // depends on that.
    ASSERT_EQ(device->VmChannel().MaxMessageSize(), 0u) << "served cell by cell";
    EXPECT_EQ(page->DriveIdentity().name, "OldProg");
    // The first name asks for the debug information: the running program's, chosen by the user.
    openAnswers = {Running().dbiPath};
    CWatchVar& watch = *page->WatchTabs().at(0);
    for (const char* name : {"counter", "flags[3]", "setpoint"}) watch.AddVariable(name);
    // Three names were added but only one question came: the file chosen for the first name serves
    // the others too.
    ASSERT_EQ(openRequests.size(), 1u);
    EXPECT_EQ(openRequests[0].title, "Missing DBI file, please select one");
    EXPECT_EQ(device->Dbi().FilePath(), Running().dbiPath);
    // Live values from the cells.
    host.SelectOutputTab(1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Cell(watch, "counter", CWatchVar::kQuality) == "Good"; }, 15000))
        << Cell(watch, "counter", CWatchVar::kQuality);
    const int first = std::stoi(Cell(watch, "counter", CWatchVar::kValue));
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return std::stoi(Cell(watch, "counter", CWatchVar::kValue)) > first; }, 15000));
    // Waited for separately, as a good counter does not mean that flags[3] has been read as well.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Cell(watch, "flags[3]", CWatchVar::kValue) == "1"; }, 15000));
    // The compiler's debug information has a signature the cells cannot show: read only.
    EXPECT_EQ(watch.Grid().m_crCaption, ui::RGB(255, 0, 0));
    EXPECT_FALSE(watch.EditPermitted());
    // The refusal is checked at the edit itself too, not only at the flag that reports it.
    EXPECT_FALSE(watch.BeginValueEdit(Row(watch, "setpoint")));
    testsupport::SaveShot(host.bar, "program_watch_per_cell");
}

TEST_F(ProgramPage, DownloadAsksForUnsavedAndStaleSources) {
    page->show();
    const fs::path source = folder / "prog.st";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // Open reads it.
    std::ofstream(source) << kTyped;
    ASSERT_TRUE(page->Open(source.string()));

    // Offline: nothing at all happens, nothing is asked.
    device->CommWindow()->SetOffline(true);
    // No answer is queued here. The count of 0 shows that the command returned before its first
    // question.
    page->OnPageCommand(CdlgProgram::kDownload);
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_FALSE(page->DownloadBusy());
    device->CommWindow()->SetOffline(false);

    ASSERT_TRUE(page->Compile());
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->BuildRunning(); }, 60000));
    ASSERT_EQ(page->LastBuildResult(), 0);
    // The mark for both cases below: an unchanged time means that the binary was used as it was, a
    // different one that it was built again.
    const auto binaryTime = fs::last_write_time(folder / "prog.bin");

    // Unsaved, and No: the binary there goes as it is, its age not looked at.
    page->Editor().append("(* more *)");
    // The source is made clearly newer than its binary, which would by itself lead to the
    // recompile question. That question must still be absent from the expected texts.
    fs::last_write_time(source, binaryTime + std::chrono::seconds(5));
    prompts->answer({platform::IDNO, platform::IDYES});
    page->OnPageCommand(CdlgProgram::kDownload);
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{"Not saved program! Save and compile before download?",
                                                          "The drive will be disabled. Continue?"}));
    EXPECT_EQ(sim.Plc()->Downloads(), 1);
    EXPECT_EQ(fs::last_write_time(folder / "prog.bin"), binaryTime);

    // A source newer than its binary: Yes builds it again first (the drive is disabled by now).
    ASSERT_TRUE(page->Save());
    // Set after Save, which writes the file and with it the time. Ten seconds ahead of the binary
    // leaves no doubt about which is newer, whatever the resolution of the file times.
    fs::last_write_time(source, binaryTime + std::chrono::seconds(10));
    prompts->clear();
    prompts->answer(platform::IDYES);
    page->OnPageCommand(CdlgProgram::kDownload);
    // Both conditions are needed: the build runs first and the download starts after it, so the
    // end of the build alone could be seen before the transfer has begun.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !page->BuildRunning() && page->DownloadBusy(); }, 60000));
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(prompts->texts(),
              std::vector<std::string>{"source program more recent than binary file; Recompile the program?"});
    EXPECT_EQ(sim.Plc()->Downloads(), 2);
    EXPECT_NE(fs::last_write_time(folder / "prog.bin"), binaryTime);
}

TEST_F(ProgramPage, FilesAskBeforeTheyLoseWork) {
    page->show();
    const fs::path file = folder / "a.st";
    std::ofstream(file) << "PROGRAM MAIN\nEND_PROGRAM\n";
    ASSERT_TRUE(page->Open(file.string()));
    EXPECT_EQ(page->Editor().text().toStdString(), "PROGRAM MAIN\nEND_PROGRAM\n");

    // New with unsaved changes: No to the second question keeps text and file.
    page->Editor().append("x");
    // Yes to the new program, No to losing the changes. Either question can stop the command, and
    // here it is the second.
    prompts->answer({platform::IDYES, platform::IDNO});
    page->OnPageCommand(CdlgProgram::kNew);
    EXPECT_EQ(page->FilePath(), file.string());
    EXPECT_TRUE(page->Modified());
    EXPECT_EQ(prompts->texts(),
              (std::vector<std::string>{"Create a new empty program, proceed?", "Not saved program file! continue?"}));

    // A save that cannot write says so and keeps the mark.
    prompts->clear();
    fs::remove(file);
    // A directory in the file's place makes writing fail without touching permissions, which might
    // not hold back a privileged user.
    fs::create_directory(file);
    prompts->answer(platform::IDOK);
    EXPECT_FALSE(page->Save());
    ASSERT_EQ(prompts->count(), 1u);
    // Only the start of the message is compared, since the reason after the colon is left open by
    // the test.
    EXPECT_EQ(prompts->texts()[0].rfind(strprintf("Error saving '%s': ", file.string().c_str()), 0), 0u)
        << prompts->texts()[0];
    EXPECT_TRUE(page->Modified());
    // Removing the empty directory frees the name, so the next Save can create the file again and
    // clear the mark.
    fs::remove(file);
    ASSERT_TRUE(page->Save());
    EXPECT_FALSE(page->Modified());

    // Changed outside: asked once; No keeps the text and asks no more until the next change.
    prompts->clear();
    const std::string before = page->Editor().text().toStdString();
    std::ofstream(file) << "(* changed *)\n";
    // The time is moved by 5 s because this write may follow the save so closely that both would
    // get the same file time and the change would not be noticed.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    prompts->answer(platform::IDNO);
    page->CheckModifiedOutside();
    // The second call comes before the event loop has run, so it must not lead to a second
    // question while the first is still to be answered.
    page->CheckModifiedOutside();
    ASSERT_TRUE(testsupport::WaitFor([&] { return prompts->count() == 1; }));
    // Runs the loop for another 50 ms, so a second question on its way would have time to appear
    // before the count is checked.
    testsupport::WaitFor([] { return false; }, 50);
    EXPECT_EQ(prompts->count(), 1u);
    EXPECT_EQ(page->Editor().text().toStdString(), before);
    page->CheckModifiedOutside();
    testsupport::WaitFor([] { return false; }, 50);
    EXPECT_EQ(prompts->count(), 1u) << "No stores the new time";
    // A further change of the time makes the stored one differ again, so the question returns;
    // this time Yes loads the file's text.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    prompts->answer(platform::IDYES);
    page->CheckModifiedOutside();
    ASSERT_TRUE(testsupport::WaitFor([&] { return page->Editor().text() == "(* changed *)\n"; }));

    // Compile and download without a file: "Please save the file".
    prompts->answer(platform::IDYES).answer(platform::IDOK).answer(platform::IDOK);
    // With the mark cleared, New has no unsaved changes to ask about, and its first Yes is enough
    // to leave the page without a file.
    page->Editor().setModified(false);
    page->OnPageCommand(CdlgProgram::kNew);
    // Drops the question asked by New, so the list below holds only those of the two commands.
    prompts->clear();
    prompts->answer({platform::IDOK, platform::IDOK});
    page->OnPageCommand(CdlgProgram::kCompile);
    page->OnPageCommand(CdlgProgram::kDownload);
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{"Please save the file", "Please save the file"}));
}

TEST_F(ProgramPage, OutputLinesLeadToTheirSourceLine) {
    page->show();
    std::string text;
    for (int i = 1; i <= 30; ++i) text += strprintf("(* line %d *)\n", i);
    page->Editor().setText(QString::fromStdString(text));
    page->AppendOutput("prog.st(12,5) : error: unknown name");
    widgets::CEditOutput& output = *page->Output();
    host.bar.show();
    host.SelectOutputTab(0);
    QTextCursor cursor(output.document()->findBlockByNumber(output.document()->blockCount() - 1));
    // The cursor rectangle is in viewport coordinates, so the click goes to the viewport. It marks
    // the start of the block, and 4 pixels to the right puts the click inside the text of the
    // line.
    QTest::mouseDClick(output.viewport(), Qt::LeftButton, {}, output.cursorRect(cursor).center() + QPoint(4, 0));
    ASSERT_TRUE(testsupport::WaitFor([&] { return page->Editor().HighlightedLine() == 12; }));
    int line = 0, column = 0;
    page->Editor().getCursorPosition(&line, &column);
    EXPECT_EQ(line, 11);
    page->Editor().insert("x");
    EXPECT_EQ(page->Editor().HighlightedLine(), 0) << "an edit clears the highlight";
}

TEST_F(ProgramPage, WatchTabsByNameAndTheirFiles) {
    std::vector<std::string> names;
    std::vector<std::string> captions;
    // Stands in for the user in each modal dialog: it records the caption, enters the next name
    // and presses OK through the dialog's own command handling, so the dialog's checks still run.
    // With no name left it cancels. The cast gives all returns the same type, which a lambda
    // without a declared return type needs.
    ui::Dialog::SetModalHook([&](ui::Dialog& d) {
        captions.push_back(d.windowTitle().toStdString());
        if (names.empty()) return static_cast<int>(ui::IDCANCEL);
        d.SetItemText(CWatchName::kNameEdit, names.front());
        names.erase(names.begin());
        d.SendCommand(ui::IDOK, ui::BN_CLICKED);
        return d.Result();
    });
    page->show();
    host.bar.show();
    ASSERT_EQ(host.Titles(), (std::vector<std::string>{"Program", "Watch"}));
    // No file answer is queued, so a question for debug information would get an empty one. The
    // name stays in the list all the same, as the saved file shows further down.
    page->WatchTabs()[0]->AddVariable("counter");

    // The first name is new and makes a tab; the second belongs to the tab already there, which is
    // only brought forward.
    names = {"Second", "Watch"};
    page->OnPageCommand(CdlgProgram::kNewWatch);
    EXPECT_EQ(host.Titles(), (std::vector<std::string>{"Program", "Watch", "Second"}));
    EXPECT_EQ(page->ShownWatch(), page->WatchTabs()[1]);
    page->OnPageCommand(CdlgProgram::kNewWatch);
    EXPECT_EQ(host.Titles().size(), 3u) << "an existing name is shown, not made again";
    EXPECT_EQ(page->ShownWatch(), page->WatchTabs()[0]);

    // Renamed to a name another tab has: refused; to a new one: renamed.
    names = {"Second", "Third"};
    prompts->answer(platform::IDOK);
    page->OnPageCommand(CdlgProgram::kRenameWatch);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Watch Second already exist"});
    page->OnPageCommand(CdlgProgram::kRenameWatch);
    EXPECT_EQ(host.Titles(), (std::vector<std::string>{"Program", "Third", "Second"}));
    EXPECT_EQ(captions.back(), "Rename watch 'Watch'");

    // "Save variables as..." without an extension gives a ".watch" file.
    saveAnswers = {(folder / "vars").string()};
    page->OnPageCommand(CdlgProgram::kSaveVariablesAs);
    const WatchFileContent saved = LoadWatchFile((folder / "vars.watch").string());
    ASSERT_EQ(saved.tabs.size(), 2u);
    EXPECT_EQ(saved.tabs[0].name, "Third");
    ASSERT_EQ(saved.tabs[0].vars.size(), 1u);
    EXPECT_EQ(saved.tabs[0].vars[0].name, "counter");

    // The name entered in the dialog decides which tab goes: "Second" is deleted, although "Third"
    // was the one just renamed.
    names = {"Second"};
    page->OnPageCommand(CdlgProgram::kDeleteWatch);
    EXPECT_EQ(host.Titles(), (std::vector<std::string>{"Program", "Third"}));

    // Hidden, the tabs go to "$default.watch"; a new page shows them again.
    page->hide();
    page.reset();
    page = std::make_unique<CdlgProgram>(*device, host);
    page->show();
    EXPECT_EQ(host.Titles(), (std::vector<std::string>{"Program", "Third"}));
    EXPECT_EQ(page->WatchTabs()[0]->Grid().GetItemText(1, CWatchVar::kName), "counter");

    // Loading a file with two tabs adds them; deleting all leaves the "Program" tab only.
    openAnswers = {(folder / "vars.watch").string()};
    page->OnPageCommand(CdlgProgram::kLoadVariables);
    EXPECT_EQ(host.Titles(), (std::vector<std::string>{"Program", "Third", "Second"}));
    page->OnPageCommand(CdlgProgram::kDeleteAllWatch);
    EXPECT_EQ(host.Titles(), std::vector<std::string>{"Program"});
    // With the last tab gone, the device must not keep pointing to a list that no longer exists.
    EXPECT_EQ(device->ActiveWatchList(), nullptr);
}

TEST_F(ProgramPage, PropertiesRefuseBlanksAndTruncateLongNames) {
    page->show();
    const fs::path file = folder / "named.st";
    std::ofstream(file) << "PROGRAM MAIN\nEND_PROGRAM\n";
    ASSERT_TRUE(page->Open(file.string()));
    // Eight characters over the limit of 32, so both the warning and the cut can be seen.
    const std::string longName(40, 'n');
    int step = 0;
    bool stayedOpen = false;
    ui::Dialog::SetModalHook([&](ui::Dialog& d) {
        // Other dialogs are cancelled and not counted, so step tells how often the properties
        // dialog was opened.
        if (!dynamic_cast<CdlgProgramProperties*>(&d)) return static_cast<int>(ui::IDCANCEL);
        ++step;
        d.SetItemText(CdlgProgramProperties::kName, "a b");
        d.SetItemText(CdlgProgramProperties::kVersion, "7");
        d.SendCommand(ui::IDOK, ui::BN_CLICKED);
        // Read between the refused name and the next input, because the dialog has ended by the
        // time the hook returns.
        stayedOpen = !d.HasEnded();
        d.SetItemText(CdlgProgramProperties::kName, longName);
        d.SendCommand(ui::IDOK, ui::BN_CLICKED);  // No: stays open
        d.SendCommand(ui::IDOK, ui::BN_CLICKED);  // Yes: truncated
        testsupport::SaveShot(d, "program_properties");
        return d.Result();
    });
    // One answer for each OK press in the hook: the message about the blank is confirmed, the cut
    // is first declined, then accepted.
    prompts->answer({platform::IDOK, platform::IDNO, platform::IDYES});
    page->OnPageCommand(CdlgProgram::kProperties);
    EXPECT_EQ(step, 1);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{
                                    "Program name: spaces or tabulation are not admitted",
                                    "Program name too long (max 32 crt).\r\nThe name will be truncated; confirm?",
                                    "Program name too long (max 32 crt).\r\nThe name will be truncated; confirm?"}));
    EXPECT_EQ(device->CompileIec().PrgName(), longName.substr(0, 32));
    EXPECT_EQ(device->CompileIec().PrgVersion(), 7);
    EXPECT_TRUE(fs::exists(folder / "named.info"));
    EXPECT_EQ(page->StatusPanel().Field(CDlgProgramStatus::kSourceName), longName.substr(0, 32));

    // Reopened, the source takes its name and version from its ".info" file.
    device->CompileIec().ResetBuildInfo();
    ASSERT_TRUE(page->Open(file.string()));
    EXPECT_EQ(device->CompileIec().PrgName(), longName.substr(0, 32));
    EXPECT_EQ(device->CompileIec().PrgVersion(), 7);

    CdlgDrivePgmInfo info(page->DriveIdentity().name, page->DriveIdentity().versionText);
    info.show();
    // Nothing was downloaded in this test, so the drive still reports the program from SetUp and
    // not the name just given to the source.
    EXPECT_EQ(info.GetItemText(CdlgDrivePgmInfo::kName), "OldProg");
    testsupport::SaveShot(info, "drive_program_info");
}

TEST(StEditorLexer, StylesWordsCommentsAndStrings) {
    using L = CLexerIecSt;
    struct Case {
        const char* text;
        std::vector<int> styles;  // one per byte
    };
    // Gives one style for each byte of a piece, and cat joins the pieces, so an expected row can
    // be read beside its text instead of being counted out.
    auto run = [](const char* text, int style) { return std::vector<int>(std::strlen(text), style); };
    auto cat = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The cases sit on the edges of the rules: keywords in mixed case, ":=" as one operator but a
    // lone ":" as a keyword, "$'" as a quote that does not end the string, a keyword inside a
    // comment of two lines, and a number with a base. In "'it$'s' x" the string takes 7 bytes and
    // the rest 2.
    const Case cases[] = {
        {"if", run("if", L::kKeyword)},
        {"End_Var", run("End_Var", L::kScopeKeyword)},
        {"a:=b", cat({run("a", L::kText), run(":=", L::kOperator), run("b", L::kText)})},
        {"x mod 3", cat({run("x ", L::kText), run("mod", L::kOperator), run(" ", L::kText), run("3", L::kNumber)})},
        {"'it$'s' x", cat({run("'it$'s'", L::kString), run(" x", L::kText)})},
        {"(* a\nIF *)b", cat({run("(* a\nIF *)", L::kComment), run("b", L::kText)})},
        {"16#FF;", cat({run("16#FF", L::kNumber), run(";", L::kText)})},
        {"t : INT", cat({run("t ", L::kText), run(":", L::kKeyword), run(" ", L::kText), run("INT", L::kKeyword)})},
    };
    for (const Case& c : cases) {
        // StyleBytes returns one style per byte packed in a string; it is widened to integers so a
        // failure prints numbers and not control characters.
        const std::string styles = L::StyleBytes(c.text);
        EXPECT_EQ(std::vector<int>(styles.begin(), styles.end()), c.styles) << c.text;
    }
    // A comment still open at the start of a text goes on in it.
    EXPECT_EQ(L::StyleBytes("x *) y", true)[0], L::kComment);
    // The second argument says that a comment is open. It ends with the ")" at byte 3, so byte 0
    // is still comment and the y at byte 5 is text again.
    EXPECT_EQ(L::StyleBytes("x *) y", true)[5], L::kText);
}

TEST(StEditorSettings, RoundTripAndKeepWhatTheEditorCannotUse) {
    testsupport::App();
    platform::TemporaryRoot root;
    const std::string key = "Software\\Test";
    const std::string section = key + "\\" + CStEditor::kSettingsSection;
    {
        // The block saves and closes this registry object before a new one reads the file, so the
        // settings tested are those that reached the disk.
        platform::Registry hive(root.path() / "hive.xml");
        hive.setInteger(section, "TabSize", 7);
        hive.setInteger(section, "LineNumbering", 1);
        hive.setInteger(section, "SmoothScrolling", 1);  // not the editor's: kept as read
        hive.setInteger(section, "HSplitterPos", 123);
        // COLORREF keeps red in its lowest byte, so 0x0000FF becomes QColor(255, 0, 0). Read as
        // ordinary RGB it would be blue.
        hive.setInteger(section, "ColorKeyword", 0x0000FF);  // red, as COLORREF
        hive.setInteger(section, "FontStyleComment", 2);
        hive.save();
    }
    platform::Registry hive(root.path() / "hive.xml");
    CStEditor editor;
    editor.LoadSettings(hive, key);
    EXPECT_EQ(editor.tabWidth(), 7);
    EXPECT_TRUE(editor.marginLineNumbers(0));
    EXPECT_EQ(editor.Lexer()->color(CLexerIecSt::kKeyword), QColor(255, 0, 0));
    EXPECT_TRUE(editor.Lexer()->font(CLexerIecSt::kComment).italic());
    EXPECT_EQ(editor.Lexer()->font(CLexerIecSt::kText).family(), CStEditor::kDefaultFace)
        << "no face stored: the default face";
    // Only the tab width is changed. The other values read back below must then have been carried
    // through loading and saving.
    editor.setTabWidth(3);
    editor.SaveSettings(hive, key);
    // The test does not call save on the registry here, so a new object sees the change only if
    // SaveSettings writes the file itself.
    platform::Registry again(root.path() / "hive.xml");
    EXPECT_EQ(again.getInteger(section, "TabSize"), 3u);
    EXPECT_EQ(again.getInteger(section, "SmoothScrolling"), 1u);
    EXPECT_EQ(again.getInteger(section, "HSplitterPos"), 123u);
    EXPECT_EQ(again.getInteger(section, "ColorKeyword"), 0x0000FFu);
    EXPECT_EQ(again.getInteger(section, "ColorSyntax"), 1u) << "forced on after loading";
    // A fresh editor closes the circle: what SaveSettings wrote is also what LoadSettings
    // understands.
    CStEditor second;
    second.LoadSettings(again, key);
    EXPECT_EQ(second.tabWidth(), 3);
    EXPECT_EQ(second.Lexer()->color(CLexerIecSt::kKeyword), QColor(255, 0, 0));
}

TEST(StEditorCommands, FindReplaceGoToAndBookmarks) {
    testsupport::App();
    auto prompts = std::make_shared<platform::ScriptedPrompt>();
    // These tests have no device fixture to supply the prompts, so the scripted handler is
    // installed for the length of this scope.
    platform::ScopedPromptHandler scope(prompts);
    CStEditor editor;
    editor.setText("a := 1;\nb := a;\nA := 2;\n");
    // Find, case-insensitive by default, from the caret and wrapping.
    ui::Dialog::SetModalHook([](ui::Dialog& d) {
        d.SetItemText(1001, "a");
        return ui::IDOK;
    });
    // The caret stands just behind the first "a", so the next match is the one in "b := a;", on
    // line index 1.
    editor.setCursorPosition(0, 1);
    editor.FindDialog();
    int line = 0, index = 0;
    editor.getCursorPosition(&line, &index);
    EXPECT_EQ(line, 1);
    // Replace all, whole words, case-sensitive.
    ui::Dialog::SetModalHook([](ui::Dialog& d) {
        d.SetItemText(1001, "a");
        d.SetItemText(1002, "z");
        d.CheckItem(1003, 1);
        d.CheckItem(1004, 1);
        // Returning this value instead of IDOK ends the dialog as replace-all. The "a" on the
        // first line is replaced although the caret is on the second, and the capital "A" stays
        // because case counts.
        return 1006;
    });
    editor.ReplaceDialog();
    EXPECT_EQ(editor.text().toStdString(), "z := 1;\nb := z;\nA := 2;\n");
    // Not found: a message.
    prompts->answer(platform::IDOK);
    ui::Dialog::SetModalHook([](ui::Dialog& d) {
        d.SetItemText(1001, "nothing");
        return ui::IDOK;
    });
    editor.FindDialog();
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Cannot find 'nothing'."});
    // Go to line 3.
    ui::Dialog::SetModalHook([](ui::Dialog& d) {
        d.SetItemInt(1007, 3);
        return ui::IDOK;
    });
    editor.GoToDialog();
    editor.getCursorPosition(&line, &index);
    EXPECT_EQ(line, 2);
    // The hook is shared by the whole process and this test has no TearDown to clear it, so it is
    // removed here before other tests can meet it.
    ui::Dialog::SetModalHook(nullptr);
    // Bookmarks on lines 1 and 3: next wraps, clear removes all.
    editor.setCursorPosition(0, 0);
    editor.ToggleBookmark();
    editor.setCursorPosition(2, 0);
    editor.ToggleBookmark();
    // The caret is on the mark at index 2 with none after it, so the search goes round to the mark
    // at index 0.
    editor.NextBookmark();
    editor.getCursorPosition(&line, &index);
    EXPECT_EQ(line, 0);
    editor.LastBookmark();
    editor.getCursorPosition(&line, &index);
    EXPECT_EQ(line, 2);
    editor.ClearAllBookmarks();
    EXPECT_FALSE(editor.HasBookmark(0));
    EXPECT_FALSE(editor.HasBookmark(2));
}

}  // namespace

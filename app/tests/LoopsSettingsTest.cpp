// Loops settings in the drive setup sheet and in the oscilloscope sheet, on simulated drives over a
// pseudo-terminal: the first read and the two write groups on the wire, the open-loop gains of a
// kind-2 drive, the commands with and without a system manager, the bandwidths, refused texts,
// dictionaries without the optional cells, absolute inertia and "Tuning".
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

#include "app/TuningPages.h"
#include "testsupport/TeskFixture.h"
#include "drivesetup/DriveSetup.h"
#include "drivesetup/HostedPage.h"
#include "scope/OscSheet.h"
#include "tools/devsim/SystemManagerMachine.h"
#include "tuning/LoopSettingsTuning.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using L = CPP_LoopSettingsTuning;
using drivesetup::CPS_DriveSetup;

// A drive: a shipped description changed for the test.
struct Drive {
    // Start compares this name with "ServoDrive_1201.xml": on a match it sets up a system manager
    // and component code 1201, otherwise code 1301 and no system manager.
    std::string base = "ServoDrive_1301.xml";
    // Description removes each cell's ITEM line and Start removes its value line. A name the
    // description lacks fails the test, so a misspelt cell cannot pass unnoticed.
    std::vector<std::string> drop;  // cells the dictionary lacks
    // Pairs of text sought and its replacement, applied in order after the drops. Each pair
    // changes the first occurrence, and a text that is not found fails the test.
    std::vector<std::pair<std::string, std::string>> replace;
    bool kind2 = false;  // kind 2 with the open-loop current gains
};

Drive Dropping(std::vector<std::string> cells, bool kind2 = false) {
    Drive d;
    d.drop = std::move(cells);
    d.kind2 = kind2;
    return d;
}
Drive Replacing(std::string from, std::string to) {
    Drive d;
    d.replace = {{std::move(from), std::move(to)}};
    return d;
}
Drive OfKind2() {
    Drive d;
    d.kind2 = true;
    return d;
}
// The base name alone selects the system manager scenario in Start.
Drive WithSystemManager() {
    Drive d;
    d.base = "ServoDrive_1201.xml";
    return d;
}

// The first group as the page writes it on a drive of kind 1 with every cell, then the second.
const std::vector<std::string> kFirstGroup = {"KP_IQ",
                                              "KP_ID",
                                              "KI_IQ",
                                              "KI_ID",
                                              "KP_High_Speed",
                                              "KP_High_Position",
                                              "KFF_Velocity",
                                              "KP_Low_Position",
                                              "KI_High_Speed",
                                              "LowSpeedGain",
                                              "Estimated_Inertia",
                                              "Enable_Switch_KPP",
                                              "Enable_KPP",
                                              "Enable_Switch_KV",
                                              "SpeedTypeFilter",
                                              "SpeedFreqFilter",
                                              "SpeedTypeFilter2",
                                              "SpeedFreqFilter2",
                                              "SpeedTypeFilter3",
                                              "SpeedFreqFilter3",
                                              "PositionErrorDeadBand",
                                              "KFF_Acceleration",
                                              "EnableAccelerationLimit"};
// Both lists serve twice: as the expected contents of a write, and as the names Writes resolves to
// addresses. ExpectGroups sorts before it compares, so the order inside a list is not checked, but
// moving a cell from one list to the other is a change of meaning.
const std::vector<std::string> kSecondGroup = {
    "Estimated_Inertia_Reduction", "KC_FreqFilter",       "KC_TypeFilter",    "KCq_Reduction",
    "EnableCrossDecoupling",       "ATONaturalFrequency", "SensorFreqFilter", "SensorTypeFilter",
    "FilterFactorSpeedD",          "SpeedGainKD",         "DegaussTypeFilter"};

// Values the drive holds (the types are list values the description has).
const char* const kDriveValues =
    "item KP_IQ 800\nitem KI_IQ 300\nitem KP_ID 810\nitem KI_ID 310\nitem KP_High_Speed 1000\n"
    "item KI_High_Speed 150\nitem KP_High_Position 100\nitem KP_Low_Position 40\nitem LowSpeedGain 20\n"
    "item KFF_Velocity 100\nitem SpeedTypeFilter 1\nitem SpeedFreqFilter 900\nitem SpeedTypeFilter2 2\n"
    "item SpeedFreqFilter2 450\nitem SpeedTypeFilter3 0\nitem SpeedFreqFilter3 300\nitem Enable_KPP 1\n"
    "item Enable_Switch_KPP 1\nitem KFF_Acceleration 250\nitem Estimated_Inertia 35\n"
    "item Estimated_Inertia_Reduction 500\nitem KC_FreqFilter 2000\nitem KC_TypeFilter 1\nitem KCq_Reduction 750\n"
    "item EnableCrossDecoupling 0x19\nitem DegaussTypeFilter 1\nitem SpeedGainKD 5\nitem FilterFactorSpeedD 60\n";

// Holds the simulated drive and the page under test for both kinds of fixture below. It does not
// derive from ::testing::Test, because TestWithParam already does and a parameterised fixture
// would otherwise have two Test bases.
class LoopsSettingsBase : public testsupport::SimulatedDevice {
protected:
    // Builds the dictionary and the scenario from the drive, then connects. The assertions in here
    // return from Start alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
    // well. The items are taken by value because lines are cut out of them.
    void Start(const Drive& drive, std::string items = kDriveValues) {
        testsupport::App();
        // A dropped cell must not keep a value line in the scenario. The space after the name
        // keeps SpeedTypeFilter from matching SpeedTypeFilter2, and the pattern needs the closing
        // newline, so an item line without one would stay.
        for (const std::string& cell : drive.drop)
            items = std::regex_replace(items, std::regex("item " + cell + " [^\\n]*\\n"), "");
        const std::filesystem::path file = AddDescription(drive.base, Description(drive));
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(file.string(), &error)) << error;
        const bool systemManager = drive.base == "ServoDrive_1201.xml";
        // The code of the second component goes with the number in the description's file name.
        // The system manager variant also gives SystemManagerCommand a value before the sysman
        // line.
        std::string scenario =
            systemManager ? "component 0 code=120 version=2.1.0 attr=1:1\n"
                            "component 0 code=1201 version=3.0.0 attr=1:3\nitem SystemManagerCommand 0\nsysman\n"
                          : "component 0 code=120 version=2.1.0 attr=1:1\n"
                            "component 0 code=1301 version=3.0.0 attr=1:3\n";
        scenario += "item statusword 0x237\nitem ModeOfOperationDisplay 1\nitem PositionResolution 4096\n";
        // The test's items come last. FieldsSlidersAndAFailingItem depends on a later line for the
        // same cell winning: it appends SpeedTypeFilter3 7 after the 0 in kDriveValues.
        scenario += "drive step=0 mode-delay=0\n" + items;
        ASSERT_TRUE(sim.ApplyScenario(scenario, ".", &error)) << error;
        ASSERT_NO_FATAL_FAILURE(StartConnected(true));
        // Checks that the connected device came to the same conclusions as the test data. Without
        // this, a description that was changed wrongly would show up later as puzzling differences
        // in the written cells.
        ASSERT_EQ(device->m_hasSystemManager, systemManager);
        ASSERT_EQ(device->m_deviceKind, drive.kind2 ? 2 : 1);
    }
    // The sheets were given the raw device pointer, so they go before StopDevice. The registered
    // pages are cleared because SetupPage and OscPage register them again in the next test. The
    // last check fails a test in which a prompt came up that it had not prepared an answer for.
    void Stop() {
        sheet.reset();
        scope::CloseOscilloscope();
        scope::ClearOscPages();
        drivesetup::ClearSetupPages();
        StopDevice();
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // Returns the shipped text after the drops, the replacements and the kind-2 changes, in that
    // order, so a replacement has to match what the drops have left.
    static std::string Description(const Drive& drive) {
        std::string text = testsupport::ShippedText(drive.base);
        for (const std::string& cell : drive.drop) {
            // Matches a whole ITEM line at its exact indent, up to and including the newline, so
            // no empty line remains. The quotes around the name make it an exact match.
            const std::regex line("\\t\\t<ITEM id=\"\\d+\" name=\"" + cell + "\"[^\\n]*\\n");
            const std::string before = text;
            text = std::regex_replace(text, line, "");
            EXPECT_NE(text, before) << cell;
        }
        // A missing text is reported and the description left as it is, which avoids calling
        // std::string::replace with npos, an exception.
        auto replace = [&](const std::string& from, const std::string& to) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        };
        for (const auto& [from, to] : drive.replace) replace(from, to);
        // Kind 2 needs the type group changed and the two open-loop gains present. They get the
        // neighbouring Modbus addresses 3750 and 3751 and are inserted before the closing tag, so
        // that Writes can find them by name through ItemAddress.
        if (drive.kind2) {
            replace("<Type group=\"1\"", "<Type group=\"2\"");
            replace(
                "\t</ITEMS>",
                "\t\t<ITEM id=\"820\" name=\"KP_I_open\" canaddress=\"0x3800.00\" modbusaddress=\"3750\" size=\"2\" "
                "read=\"1\" write=\"1\" Restore=\"1\"/>\r\n"
                "\t\t<ITEM id=\"821\" name=\"KI_I_open\" canaddress=\"0x3801.00\" modbusaddress=\"3751\" size=\"2\" "
                "read=\"1\" write=\"1\" Restore=\"1\"/>\r\n\t</ITEMS>");
        }
        return text;
    }

    // The page in the drive setup sheet, shown; "Tuning" asks the frame's oscilloscope as the shell does.
    L& SetupPage() {
        // The registration comes before the sheet is built, so that the Page lookup below finds
        // the loops page in it.
        app::RegisterLoopSettingsPages();
        drivesetup::DriveSetupHooks hooks;
        hooks.showOscilloscope = [this](bool show, int mode, bool tuning) {
            app::ShowOscilloscopeSheet(device.get(), nullptr, show, mode, tuning);
        };
        sheet = std::make_unique<CPS_DriveSetup>(device.get(), hooks);
        sheet->show();
        // The setup sheet does not hold the loops page directly: its tab is a host, and Hosted
        // gives the page inside. Both casts are checked, since a different tab would yield null.
        drivesetup::CSetupPage* tab = sheet->Page(device::SetupPage::LoopsSettings);
        EXPECT_NE(tab, nullptr);
        // The page has to be the active one to become visible, and the wait below needs that.
        sheet->SetActivePage(sheet->GetPageIndex(tab));
        auto* hosted = dynamic_cast<drivesetup::CHostedSetupPage*>(tab);
        EXPECT_NE(hosted, nullptr);
        page = hosted ? dynamic_cast<L*>(hosted->Hosted()) : nullptr;
        EXPECT_NE(page, nullptr);
        // Visible with its timer running is the state the tests start from. Reading the fields
        // sooner could find them not yet filled.
        EXPECT_TRUE(testsupport::WaitFor([&] { return page && page->isVisible() && page->TimerRunning(); }));
        return *page;
    }
    // Here the page sits in the tab widget itself, without a host as in the setup sheet. The sheet
    // is not owned by the fixture; Stop closes it through CloseOscilloscope.
    L& OscPage() {
        app::RegisterLoopSettingsPages();
        scope::ShowOscilloscope(device.get(), nullptr);
        osc = scope::OscilloscopeSheet();
        EXPECT_NE(osc, nullptr);
        page = dynamic_cast<L*>(osc->Page(CPS_Osc::kLoopSettingsPage));
        EXPECT_NE(page, nullptr);
        osc->findChild<QTabWidget*>()->setCurrentWidget(page);
        EXPECT_TRUE(testsupport::WaitFor([&] { return page && page->isVisible() && page->TimerRunning(); }));
        return *page;
    }
    // Sends key strokes instead of setting the text, so the page sees an edit as a user makes it.
    // The Backspace is needed for an empty text: no keys follow then, and it alone clears the
    // selected content. The focus does not move, so anything done on leaving a field must be
    // triggered separately.
    void Type(int id, const std::string& text) {
        auto* edit = page->Item<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    void Click(int id) {
        auto* button = page->Item<QPushButton>(id);
        ASSERT_NE(button, nullptr) << id;
        // A click on a disabled QPushButton is silently ignored; the check turns that into a
        // failure at the right place.
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
    }
    // The cells the drive received writes of since the last clear, in the order of the requests (a
    // request that writes several registers: its cells by address), with each cell's first register.
    std::vector<std::pair<std::string, uint32_t>> Writes() const {
        // Writes to cells outside these names are not reported. A name the dictionary lacks has no
        // address and drops out of the map, so the same list serves all drives.
        std::vector<std::string> names = kFirstGroup;
        names.insert(names.end(), kSecondGroup.begin(), kSecondGroup.end());
        for (const char* extra : {"KP_I_open", "KI_I_open", "TuningRegulatorCommand", "GestEEprom"})
            names.push_back(extra);
        std::map<uint16_t, std::string> byAddress;
        for (const std::string& name : names)
            if (auto address = sim.ItemAddress(name)) byAddress[*address] = name;
        std::vector<std::pair<std::string, uint32_t>> out;
        // Looks at the requests and not at the replies, so a write that the drive refuses would be
        // listed too. Value tells what the drive holds afterwards.
        for (const devsim::WireRequest& r : sim.Requests()) {
            const auto& f = r.frame;
            // Function 6 writes one register: address in bytes 2 and 3, value in bytes 4 and 5,
            // high byte first. Bytes 0x00 0xFA give 250.
            if (r.function() == 6 && f.size() >= 6) {
                if (auto found = byAddress.find(r.address()); found != byAddress.end())
                    out.emplace_back(found->second, f[4] << 8 | f[5]);
            } else if (r.function() == 16) {
                // Function 16 carries a start address, a register count, a byte count in byte 6
                // and the data from byte 7. Register 0 is in bytes 7 and 8, register 1 in bytes 9
                // and 10. The size test stops at the end of a short frame. An address that starts
                // no known cell is skipped, as the second register of a wide cell is.
                for (uint16_t i = 0; i < r.count() && 8 + 2u * i < f.size(); ++i)
                    if (auto found = byAddress.find(static_cast<uint16_t>(r.address() + i)); found != byAddress.end())
                        out.emplace_back(found->second, f[7 + 2 * i] << 8 | f[8 + 2 * i]);
            }
        }
        return out;
    }
    // The writes of the two groups: the first group's cells all before the second's, each set as
    // the page plans it (the core frames a group by addresses).
    void ExpectGroups(const std::vector<std::string>& first, const std::vector<std::string>& second) const {
        const std::vector<std::string> written = WrittenCells();
        // Fatal, because the iterators below step first.size() cells into the list and would run
        // past the end of a shorter one. With both full groups it is 23 + 11 = 34 cells. A cell
        // written twice fails here as well.
        ASSERT_EQ(written.size(), first.size() + second.size());
        std::vector<std::string> a(written.begin(), written.begin() + static_cast<long>(first.size()));
        std::vector<std::string> b(written.begin() + static_cast<long>(first.size()), written.end());
        auto sorted = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(a), sorted(first));
        EXPECT_EQ(sorted(b), sorted(second));
    }
    std::vector<std::string> WrittenCells() const {
        std::vector<std::string> cells;
        for (const auto& w : Writes()) cells.push_back(w.first);
        return cells;
    }
    // Gives -1 when the simulator has no value for the cell, so such a cell fails a comparison
    // instead of throwing.
    int64_t Value(const char* cell) const { return sim.Item(cell).value_or(-1); }
    void Shoot(QWidget& widget, const std::string& name) {
        EXPECT_GT(QFileInfo(testsupport::SaveShot(widget, name)).size(), 0) << name;
    }

    // The one sheet the fixture owns. The two pointers below are borrowed: page lives in this
    // sheet or in the oscilloscope sheet, depending on whether SetupPage or OscPage set it.
    std::unique_ptr<CPS_DriveSetup> sheet;
    CPS_Osc* osc = nullptr;
    L* page = nullptr;
};

class LoopsSettings : public LoopsSettingsBase, public ::testing::Test {
protected:
    // Runs after a failed assertion too, even one in Start, when no sheet has been made yet;
    // resetting the empty pointer is harmless.
    void TearDown() override { Stop(); }
};

TEST_F(LoopsSettings, ReadsTheDriveThenWritesTwoGroupsInOrder) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    // Cleared before the page is made, so that the check for no writes further down covers its
    // creation and its first read.
    sim.ClearRequests();
    L& p = SetupPage();
    // The first read: the fields show the drive's values in their conversions.
    const struct {
        int id;
        const char* text;
    } shown[] = {
        {L::kKVp, "1000"},
        {L::kKVff, "0.100"},
        {L::kKAff, "0.250"},
        {L::kKCpQ, "800"},
        {L::kInertia, "3.5"},
        {L::kReduction, "0.500"},
        {L::kKcqReduction, "0.750"},
        {L::kPositionStandStillField, "40"},
        {L::kCFilterFrequency, "2000"},
    };
    // The conversions show in the numbers: KFF_Velocity 100 reads "0.100" (thousandths),
    // Estimated_Inertia 35 reads "3.5" (tenths), while the gains are shown as they are.
    for (const auto& s : shown) EXPECT_EQ(p.GetItemText(s.id), s.text) << s.id;
    EXPECT_EQ(p.GetLBText(L::kFilter2Type, p.GetCurSel(L::kFilter2Type)), "Notch");
    EXPECT_EQ(p.GetItemText(L::kInertiaUnit), "x motor inertia");
    // The drive holds EnableCrossDecoupling 0x19, which has bits 0, 3 and 4 set. The write below
    // must return the same value although the page shows check boxes and not the number.
    EXPECT_EQ(p.IsItemChecked(L::kEmfCompensation), 1);
    EXPECT_EQ(p.IsItemChecked(L::kPredictiveMeasure), 1);
    EXPECT_EQ(p.IsItemChecked(L::kKcqReductionEnable), 1);
    EXPECT_EQ(p.StandStillMaximum(), 800) << "from the description";
    EXPECT_EQ(p.Item<QSlider>(L::kPositionStandStillSlider)->value(), 40);
    EXPECT_TRUE(WrittenCells().empty()) << "showing writes nothing";
    EXPECT_TRUE(p.IsItemVisible(L::kTuning));

    // The first change enters edit mode: the sheet locked on this page, Write and Cancel shown.
    Type(L::kKVp, "250");
    // While editing, the timer stands still, so no tick can replace the typed text with the
    // drive's value, and the recalculation commands are disabled.
    EXPECT_TRUE(p.Editing());
    EXPECT_FALSE(p.TimerRunning());
    EXPECT_TRUE(sheet->IsItemVisible(CPS_DriveSetup::kWrite));
    EXPECT_TRUE(sheet->SheetLocked());
    EXPECT_FALSE(p.IsItemEnabled(L::kRecalculateAll));
    Type(L::kKCpD, "41");
    sim.ClearRequests();
    sheet->OnWrite();
    // Two fields were changed, yet both groups are written in full. The unchanged cells therefore
    // pass through the field texts and back, which is why their values are compared below.
    ExpectGroups(kFirstGroup, kSecondGroup);
    EXPECT_EQ(Value("KP_High_Speed"), 250);
    EXPECT_EQ(Value("KP_ID"), 41);
    // What was shown goes back as it came.
    for (const auto& [cell, value] : std::vector<std::pair<const char*, int64_t>>{{"KFF_Velocity", 100},
                                                                                  {"KFF_Acceleration", 250},
                                                                                  {"Estimated_Inertia", 35},
                                                                                  {"Estimated_Inertia_Reduction", 500},
                                                                                  {"KCq_Reduction", 750},
                                                                                  {"EnableCrossDecoupling", 0x19},
                                                                                  {"SpeedTypeFilter2", 2},
                                                                                  {"KP_Low_Position", 40}})
        EXPECT_EQ(Value(cell), value) << cell;
    EXPECT_FALSE(p.Editing());
    EXPECT_TRUE(sheet->m_bParamsWritten);
    EXPECT_FALSE(sheet->SheetLocked());
    EXPECT_TRUE(p.IsItemEnabled(L::kRecalculateAll));

    // The two ticks after a write leave the fields alone; the third shows the cache.
    device->ReadSetCell("KP_High_Speed")->SetValue(777);
    device->ReadSetCell("KP_High_Speed")->SetStatus(0);
    for (int tick = 0; tick < 2; ++tick) {
        p.Tick();
        EXPECT_EQ(p.GetItemText(L::kKVp), "250") << tick;
        // The drive still holds 250, and the device's own polling can bring that back into the
        // cache. Setting 777 again keeps it there for the next tick, including the third one after
        // the loop.
        device->ReadSetCell("KP_High_Speed")->SetValue(777);
    }
    p.Tick();
    EXPECT_EQ(p.GetItemText(L::kKVp), "777");
    Shoot(*sheet, "loops_settings_drive_setup");
}

TEST_F(LoopsSettings, FieldsSlidersAndAFailingItem) {
    // The third filter's type is a value the description's list lacks; the field weakening's cell
    // cannot be written.
    ASSERT_NO_FATAL_FAILURE(Start(Replacing("name=\"DegaussTypeFilter\" canaddress=\"0x3054.00\" modbusaddress=\"384\" "
                                            "size=\"2\" read=\"1\" write=\"1\"",
                                            "name=\"DegaussTypeFilter\" canaddress=\"0x3054.00\" modbusaddress=\"384\" "
                                            "size=\"2\" read=\"1\" write=\"0\""),
                                  std::string(kDriveValues) + "item SpeedTypeFilter3 7\n"));
    L& p = SetupPage();
    // Type 7 has no entry in the list, so nothing is selected. The write below has to cope with
    // that: it leaves the type out and still sends the frequency.
    EXPECT_EQ(p.GetCurSel(L::kFilter3Type), -1);

    // "KVp:" left: the velocity stand-still slider ends at the typed gain, a larger value comes down to it.
    Type(L::kVelocityStandStillField, "300");
    EXPECT_EQ(p.Item<QSlider>(L::kVelocityStandStillSlider)->value(), 300);
    Type(L::kKVp, "120");
    EXPECT_TRUE(p.Editing());
    // The limit is applied when the field loses the focus. Typed keys do not move the focus, so
    // the notification is sent by hand. With the gain at 120, the stand-still value of 300 is
    // brought down to 120, and that is what LowSpeedGain receives below.
    p.SendCommand(L::kKVp, ui::EN_KILLFOCUS);
    EXPECT_EQ(p.Item<QSlider>(L::kVelocityStandStillSlider)->maximum(), 120);
    EXPECT_EQ(p.GetItemText(L::kVelocityStandStillField), "120");
    // Above the description's maximum: the slider at its end, the field as typed.
    Type(L::kPositionStandStillField, "900");
    // The limit of 800 binds the slider alone. The field keeps 900, and the write sends 900 to
    // KP_Low_Position.
    EXPECT_EQ(p.Item<QSlider>(L::kPositionStandStillSlider)->value(), 800);
    EXPECT_EQ(p.GetItemText(L::kPositionStandStillField), "900");
    Type(L::kReduction, "0.25");

    // The last cell of the second group fails: reported by its name, edit mode kept.
    prompts->answer(platform::IDOK);
    sim.ClearRequests();
    sheet->OnWrite();
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(prompts->texts().empty());
    const std::string report = prompts->texts().back();
    // rfind with start position 0 can match at the beginning alone, so this tests the prefix
    // without fixing the error code after it.
    EXPECT_EQ(report.rfind("Error 0x", 0), 0u) << report;
    EXPECT_NE(report.find(" writing DegaussTypeFilter"), std::string::npos) << report;
    EXPECT_TRUE(p.Editing());
    const auto cells = WrittenCells();
    EXPECT_EQ(std::count(cells.begin(), cells.end(), "SpeedTypeFilter3"), 0) << "no type chosen";
    EXPECT_EQ(std::count(cells.begin(), cells.end(), "SpeedFreqFilter3"), 1) << "its frequency still";
    // The typed 0.25 goes out as 250 thousandths. This cell belongs to the second group, so the
    // cells written ahead of the failing one have reached the drive.
    EXPECT_EQ(Value("Estimated_Inertia_Reduction"), 250);
    EXPECT_EQ(Value("KP_Low_Position"), 900);
    EXPECT_EQ(Value("LowSpeedGain"), 120);
    EXPECT_TRUE(sheet->m_bParamsWritten) << "the first group reached the drive";
    // The failed write left the page in edit mode with the sheet locked; this ends it before Stop
    // destroys the sheet.
    sheet->OnCancelEdit();
}

// On kind 2 the open-loop gains have no value of their own in the drive's data. They follow the
// d-axis fields: KP_I_open gets the 41 typed for KP_ID, and KI_I_open gets 310, the value shown
// for KI_ID.
TEST_F(LoopsSettings, AKind2DriveTakesTheOpenLoopGainsWithTheDAxis) {
    ASSERT_NO_FATAL_FAILURE(Start(OfKind2()));
    L& p = SetupPage();
    Type(L::kKCpD, "41");
    sim.ClearRequests();
    sheet->OnWrite();
    std::vector<std::string> first = kFirstGroup;
    // The first insertion moves the later cells by one, so index 5 is the place right after KI_ID.
    // What counts for ExpectGroups is that both cells belong to the first group, which makes it 25
    // cells long.
    first.insert(first.begin() + 2, "KP_I_open");
    first.insert(first.begin() + 5, "KI_I_open");
    ExpectGroups(first, kSecondGroup);
    EXPECT_EQ(Value("KP_I_open"), 41);
    EXPECT_EQ(Value("KI_I_open"), 310);
    EXPECT_FALSE(p.Editing());
}

TEST_F(LoopsSettings, RefusedTextsSendNothingAndKeepEditing) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    L& p = SetupPage();
    // Two kinds of refusal: a text that is no number, the empty one included, and a number below
    // the allowed range. The message names the drive's cell and not the label of the field.
    const struct {
        int id;
        const char* text;
        const char* message;
    } cases[] = {
        {L::kKCpQ, "abc", "Invalid number 'KP_IQ'"},
        {L::kKCpQ, "", "Invalid number 'KP_IQ'"},
        {L::kReduction, "-0.5", "Value out of range for 'Estimated_Inertia_Reduction'"},
        {L::kInertia, "-1", "Value out of range for 'Estimated_Inertia'"},
    };
    for (const auto& c : cases) {
        Type(c.id, c.text);
        // For the empty text it is the Backspace in Type that starts the edit.
        ASSERT_TRUE(p.Editing()) << c.text;
        prompts->answer(platform::IDOK);
        sim.ClearRequests();
        sheet->OnWrite();
        ASSERT_FALSE(prompts->texts().empty());
        EXPECT_EQ(prompts->texts().back(), c.message) << c.text;
        // A single bad field holds back both groups, including the cells that come before it in
        // the write order.
        EXPECT_TRUE(WrittenCells().empty()) << c.text;
        EXPECT_TRUE(p.Editing()) << c.text;
        // Cancel: the drive's values come back.
        sheet->OnCancelEdit();
        EXPECT_FALSE(p.Editing());
        // Fills the fields at once instead of waiting for the timer, so the next case starts from
        // the drive's values.
        p.Tick();
    }
    EXPECT_EQ(p.GetItemText(L::kKCpQ), "800");
    EXPECT_EQ(p.GetItemText(L::kReduction), "0.500");
    EXPECT_EQ(p.Item<QSlider>(L::kReductionSlider)->value(), 500);
}

TEST_F(LoopsSettings, CommandsWithoutASystemManagerWriteTheRegulatorCommand) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    SetupPage();
    sim.ClearRequests();
    // The order of the clicks matters: the expected list below is compared in the order of the
    // requests, unlike the groups, which are sorted first. Position gives 130, velocity 110,
    // current 120 and all 100; loading the permanent memory goes to GestEEprom with 50.
    for (int id : {L::kRecalculatePosition, L::kRecalculateVelocity, L::kRecalculateCurrent, L::kRecalculateAll,
                   L::kLoadPermanent})
        Click(id);
    EXPECT_EQ(Writes(), (std::vector<std::pair<std::string, uint32_t>>{{"TuningRegulatorCommand", 130},
                                                                       {"TuningRegulatorCommand", 110},
                                                                       {"TuningRegulatorCommand", 120},
                                                                       {"TuningRegulatorCommand", 100},
                                                                       {"GestEEprom", 50}}));
    // None of the commands asks for confirmation.
    EXPECT_TRUE(prompts->texts().empty());
}

TEST_F(LoopsSettings, CommandsWithASystemManagerRunItsCommands) {
    ASSERT_NO_FATAL_FAILURE(Start(WithSystemManager()));
    L& p = SetupPage();
    EXPECT_TRUE(p.IsItemVisible(L::kLoadPermanent));
    sim.SystemManager()->ClearWrites();
    sim.ClearRequests();
    for (int id : {L::kRecalculatePosition, L::kRecalculateVelocity, L::kRecalculateCurrent, L::kRecalculateAll,
                   L::kLoadPermanent})
        Click(id);
    std::vector<uint32_t> commands;
    // Zeros written to the command cell start nothing the test looks for, so they are left out and
    // the remaining commands are compared in order.
    for (uint32_t c : sim.SystemManager()->Commands())
        if (c != 0) commands.push_back(c);
    // SYS_CV_TN_POSITION_FACTORY, _SPEED_FACTORY, _CURRENT_FACTORY, SYS_CV_TN_FACTORY_LOOP, SYS_CV_EE_LOAD_INIT_REG.
    EXPECT_EQ(commands, (std::vector<uint32_t>{1023, 1024, 1025, 1022, 5}));
    EXPECT_TRUE(Writes().empty()) << "no regulator command, no GestEEprom";
}

// The bandwidth fields: the drive's own cells, else computed from the gains, the motor and the inertia.
struct Bandwidths {
    // Becomes the suffix of the test name, so it must be unique in its suite and made of letters
    // and digits.
    const char* name;
    Drive drive;
    const char *position, *velocity, *current;
};

class LoopsSettingsBandwidth : public LoopsSettingsBase, public ::testing::TestWithParam<Bandwidths> {
protected:
    void TearDown() override { Stop(); }
};

TEST_P(LoopsSettingsBandwidth, ShownInTheirFields) {
    const Bandwidths& c = GetParam();
    // The cases that drop a cell are those in which the page has to compute the bandwidths.
    const bool computed = !c.drive.drop.empty();
    // These items replace kDriveValues. The velocity and current estimates of 41 and 950 are there
    // in each case, so a computed case also proves that they are ignored: without the position
    // cell, all three fields are computed.
    std::string items =
        "item Estimated_Inertia_IU 100\nitem KP_High_Speed 1000\nitem EncoderIncrements 10000\n"
        "item KP_High_Position 100\nitem Inductance 1000\nitem Resistance 100\nitem KP_IQ 1000\nitem KI_IQ 300\n"
        "item CurrentLoopPeriod 100\nitem SpeedLoopBWEstimated 41\nitem CurrentLoopBWEstimated 950\n";
    if (!computed) items += "item PositionLoopBWEstimated 12\n";
    ASSERT_NO_FATAL_FAILURE(Start(c.drive, items));
    L& p = SetupPage();
    EXPECT_EQ(p.GetItemText(L::kPositionBandwidth), c.position);
    EXPECT_EQ(p.GetItemText(L::kVelocityBandwidth), c.velocity);
    EXPECT_EQ(p.GetItemText(L::kCurrentBandwidth), c.current);
    if (!computed) return;
    // No inertia: no estimate of the loops it divides.
    sim.SetItem("Estimated_Inertia_IU", 0);
    // The device picks the change up by polling. A tick before the cache holds 0 would still show
    // the old bandwidths.
    ASSERT_TRUE(testsupport::WaitFor([&] { return device->ReadSetCell("Estimated_Inertia_IU")->GetValue() == 0; }));
    p.Tick();
    EXPECT_EQ(p.GetItemText(L::kPositionBandwidth), "---");
    EXPECT_EQ(p.GetItemText(L::kVelocityBandwidth), "---");
    // The current loop does not depend on the inertia, so its field keeps the computed value while
    // the other two show dashes.
    EXPECT_EQ(p.GetItemText(L::kCurrentBandwidth), c.current);
}

// The two computed cases have the same gains and motor data and differ in the drive's kind.
// Position and velocity stay at 201 and 1592; the current bandwidth changes from 24 to 154, so
// that calculation alone depends on the kind here.
INSTANTIATE_TEST_SUITE_P(
    Sources, LoopsSettingsBandwidth,
    ::testing::Values(Bandwidths{"TheDrivesOwn", {}, "12", "41", "950"},
                      Bandwidths{"ComputedFirstSet", Dropping({"PositionLoopBWEstimated"}), "201", "1592", "24"},
                      Bandwidths{"ComputedSecondSet", Dropping({"PositionLoopBWEstimated"}, true), "201", "1592",
                                 "154"}),
    [](const ::testing::TestParamInfo<Bandwidths>& param) { return std::string(param.param.name); });

TEST_F(LoopsSettings, AbsoluteInertiaInGramSquareCentimetres) {
    ASSERT_NO_FATAL_FAILURE(Start(Replacing("<Inertia Relative=\"True\"/>", "<Inertia Relative=\"False\"/>")));
    L& p = SetupPage();
    EXPECT_EQ(p.GetItemText(L::kInertiaUnit), "g cm\u00B2");
    // The drive's 35 counts 10 g cm² each, so the field shows 350. With relative inertia the same
    // 35 would read "3.5".
    EXPECT_EQ(p.GetItemText(L::kInertia), "350");
    Type(L::kInertia, "425");
    sim.ClearRequests();
    sheet->OnWrite();
    EXPECT_EQ(Value("Estimated_Inertia"), 42) << "in 10 g cm², toward zero";
}

// The same page in its other sheet: editing, locking and the two write groups must work as in the
// setup sheet, here with the oscilloscope's own Write button.
TEST_F(LoopsSettings, InTheOscilloscopeSheet) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    L& p = OscPage();
    EXPECT_FALSE(p.IsItemVisible(L::kTuning)) << "the sheet is the tuning sheet";
    EXPECT_EQ(p.GetItemText(L::kKVp), "1000");
    Type(L::kKVp, "260");
    QWidget* write = osc->Button(CPS_Osc::kWrite);
    ASSERT_TRUE(write->isVisible());
    EXPECT_TRUE(osc->SheetLocked());
    sim.ClearRequests();
    // Button returns a plain QWidget, so the cast is needed to click it.
    static_cast<QPushButton*>(write)->click();
    EXPECT_EQ(Value("KP_High_Speed"), 260);
    ExpectGroups(kFirstGroup, kSecondGroup);
    EXPECT_FALSE(write->isVisible());
    EXPECT_FALSE(osc->SheetLocked());
    EXPECT_TRUE(osc->ParametersModified());
    Shoot(*osc, "loops_settings_oscilloscope");
}

// The click passes through the showOscilloscope hook that SetupPage installed; without that hook
// there would be no sheet to find here. Stop closes the sheet again.
TEST_F(LoopsSettings, TuningOpensTheOscilloscopeSheetsTuningPages) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    SetupPage();
    Click(L::kTuning);
    CPS_Osc* tuning = scope::OscilloscopeSheet();
    ASSERT_NE(tuning, nullptr);
    EXPECT_TRUE(tuning->isVisible());
    EXPECT_NE(tuning->Page(CPS_Osc::kLoopSettingsPage), nullptr);
    EXPECT_NE(tuning->VisiblePage(), tuning->Page(CPS_Osc::kChannelsPage)) << "on the tuning mode's page";
}

// Dictionaries without the optional cells: what the page shows and what Write leaves out.
struct Optional {
    // Serves as the test name's suffix, under the same conditions as in Bandwidths.
    const char* name;
    Drive drive;
    // Control ids, checked before the edit. The hidden ones are checked once more after the write.
    std::vector<int> hidden, disabled;
    // Cells expected to be missing from the two groups. This can be more than was dropped: without
    // KC_FreqFilter the page also leaves out KC_TypeFilter. It can be less too, as GestEEprom
    // belongs to neither group.
    std::vector<std::string> unwritten;
    int standStillMax = 800;
};

class LoopsSettingsOptional : public LoopsSettingsBase, public ::testing::TestWithParam<Optional> {
protected:
    void TearDown() override { Stop(); }
};

TEST_P(LoopsSettingsOptional, ShowsAndWritesWhatTheDictionaryHas) {
    const Optional& o = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(o.drive));
    L& p = SetupPage();
    for (int id : o.hidden) EXPECT_FALSE(p.IsItemVisible(id)) << id;
    for (int id : o.disabled) EXPECT_FALSE(p.IsItemEnabled(id)) << id;
    EXPECT_EQ(p.StandStillMaximum(), o.standStillMax);
    // Any edit would do; it is needed to enter edit mode, so that OnWrite has something to write.
    Type(L::kKVp, "250");
    sim.ClearRequests();
    sheet->OnWrite();
    EXPECT_FALSE(p.Editing());
    // Removes the unwritten cells from a full group, so a cell that wrongly goes missing or
    // wrongly appears changes the count in ExpectGroups.
    auto without = [&](const std::vector<std::string>& group) {
        std::vector<std::string> kept;
        for (const std::string& cell : group)
            if (std::find(o.unwritten.begin(), o.unwritten.end(), cell) == o.unwritten.end()) kept.push_back(cell);
        return kept;
    };
    ExpectGroups(without(kFirstGroup), without(kSecondGroup));
    // Edit mode does not bring a hidden load button back.
    for (int id : o.hidden) EXPECT_FALSE(p.IsItemVisible(id)) << id;
}

// The first two cases belong together. Without Enable_KPP the close box is hidden if the
// dictionary has the second filter, but stays visible if that filter is missing as well; the cell
// is unwritten either way. The last case shows the limit the page falls back to, 500, when the
// description gives no StandStillMaxValue.
INSTANTIATE_TEST_SUITE_P(
    Cells, LoopsSettingsOptional,
    ::testing::Values(
        Optional{"NoClosePositionLoopBesideTheSecondFilter",
                 Dropping({"Enable_KPP"}),
                 {L::kClosePosition},
                 {},
                 {"Enable_KPP"}},
        Optional{"NoSecondFilterKeepsTheCloseBox",
                 Dropping({"Enable_KPP", "SpeedTypeFilter2", "SpeedFreqFilter2"}),
                 {},
                 {L::kFilter2Type, L::kFilter2Frequency},
                 {"Enable_KPP", "SpeedTypeFilter2", "SpeedFreqFilter2"}},
        Optional{"NoPermanentMemoryCommand", Dropping({"GestEEprom"}), {L::kLoadPermanent}, {}, {}},
        Optional{"NoCurrentFilterSensorFilterOrCrossDecoupling",
                 Dropping({"KC_FreqFilter", "SensorFreqFilter", "EnableCrossDecoupling", "KCq_Reduction"}),
                 {},
                 {L::kCFilterType, L::kCFilterFrequency, L::kSensorType, L::kSensorFrequency, L::kEmfCompensation,
                  L::kPredictiveMeasure, L::kKcqReduction, L::kKcqReductionEnable},
                 {"KC_FreqFilter", "KC_TypeFilter", "SensorFreqFilter", "SensorTypeFilter", "EnableCrossDecoupling",
                  "KCq_Reduction"}},
        Optional{"NoDeadBandAccelerationFeedForwardOrVelocityStandStill",
                 Dropping({"PositionErrorDeadBand", "KFF_Acceleration", "EnableAccelerationLimit", "Enable_Switch_KV"}),
                 {L::kDeadBand, L::kKAff, L::kAccelerationLimit, L::kVelocityStandStill},
                 {},
                 {"PositionErrorDeadBand", "KFF_Acceleration", "EnableAccelerationLimit", "Enable_Switch_KV"}},
        Optional{"NoStandStillMaximumInTheDescription",
                 Replacing("<POSITION_LOOP StandStillMaxValue=\"800\"/>", "<POSITION_LOOP/>"),
                 {},
                 {},
                 {},
                 500}),
    [](const ::testing::TestParamInfo<Optional>& param) { return std::string(param.param.name); });

}  // namespace

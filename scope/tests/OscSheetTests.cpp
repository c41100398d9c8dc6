// The oscilloscope sheet and its windows, offscreen, on the simulated drive over a pseudo-terminal:
// variables chosen, an acquisition run from the trigger window, the traces in the scope window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <fstream>

#include "testsupport/gui/OscSheetFixture.h"
#include "testsupport/TeskFixture.h"
#include "scope/OscPanes.h"
#include "scope/OscSheet.h"
#include "scope/ScopeCtrl.h"
#include "scope/dlgOscCursors.h"
#include "scope/dlgOscOptions.h"
#include "xml/XmlDocument.h"
#include "ui/Dialog.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using testsupport::OscSheetTest;

// Choices are made through the widgets, OnRun starts the acquisition, and the test then polls the
// device and the sheet until the run has ended. The two chosen channels, 0 and 1, must give
// elements 0 and 1 of the plot their points, while element 2 stays empty.
TEST_F(OscSheetTest, OscRunsASingleShotFromTheTriggerWindowAndDrawsTheTraces) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->ScopeWindow().isVisible());
    EXPECT_TRUE(sheet->TriggerWindow().isVisible());
    EXPECT_EQ(sheet->ScopeWindow().windowTitle().toStdString(), "Oscilloscope screen - Solvane DE Rodar");
    // The description's variables, an empty entry first for a channel that is off.
    QComboBox* first = sheet->ChannelCombo(0);
    // At least two entries are needed, the empty one and one variable. The check is fatal because
    // the choices by title below would otherwise have nothing to find.
    ASSERT_GT(first->count(), 1);
    EXPECT_EQ(first->itemText(0), QString());
    Choose(0, "Actual position");
    Choose(1, "Current");
    EXPECT_EQ(device->Oscilloscope().channelCount, 2);
    // The sampling list: the description's entries, the first without a title.
    auto* sampling = qobject_cast<QComboBox*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kSampling));
    // qobject_cast gives null when the item is missing or is not a combo box, so the test has to
    // stop here before the pointer is used.
    ASSERT_NE(sampling, nullptr);
    ASSERT_EQ(sampling->count(), 5);
    // C2 B5 is the micro sign in UTF-8, and the escape ends before the s because s is no hex
    // digit. This title has no blank before its unit, unlike the titles the sheet works out
    // itself, such as "750 µs".
    EXPECT_EQ(sampling->itemText(0).toStdString(), "30\xC2\xB5s");
    EXPECT_EQ(sampling->itemData(4).toUInt(), 100u);
    // Later entries come from the drive's scan time (250 µs here), not from a constant.
    EXPECT_EQ(sheet->SamplingTable().LoggerScanTime(), 250);
    sampling->setCurrentIndex(0);
    qobject_cast<QComboBox*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kMode))->setCurrentIndex(0);  // Auto
    // A single shot ends on its own. The wait for kStopped below relies on that, as nothing in
    // this test presses Stop.
    static_cast<QAbstractButton*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kSingle))->setChecked(true);
    // 0 means that the start was accepted; a start without a channel gives 4 instead. The status
    // text is printed on failure because the number alone says little.
    EXPECT_EQ(sheet->TriggerWindow().OnRun(), 0) << sheet->TriggerWindow().StatusText().toStdString();
    EXPECT_FALSE(sheet->ChannelCombo(0)->isEnabled()) << "locked while acquiring";
    // The stopped state alone does not show that any data came in, so a snapshot sequence above 0
    // is asked for as well.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            return device->Acquisition().scopeState == COscAcquisition::kStopped &&
                   device->Acquisition().TakeSnapshot().sequence > 0;
        },
        20000));
    // This is a second wait, because the acquisition being stopped does not mean that the sheet
    // has already dealt with it and unlocked its controls.
    ASSERT_TRUE(testsupport::WaitFor([&] { return sheet->ChannelCombo(0)->isEnabled(); }, 5000));
    CScopeCtrlModel& model = sheet->ScopeWindow().Ctrl().Model();
    // Element ids count from 0 like the channel combos, so Choose(0, ...) and Choose(1, ...)
    // correspond to ids 0 and 1 here.
    ASSERT_NE(model.GetElementById(0), nullptr);
    EXPECT_EQ(model.GetElementById(0)->Points.size(), 1000u);
    EXPECT_EQ(model.GetElementById(1)->Points.size(), 1000u);
    EXPECT_TRUE(model.GetElementById(2)->Points.empty());
    // The scales stay as the user set them: Autoscale fits the traces.
    sheet->ChannelsPage().Button(CPP_OscPanes::kAutoscale)->click();
    QCoreApplication::processEvents();  // the panes' readouts follow by posted messages
    testsupport::SaveShot(*sheet, "osc_sheet");
    testsupport::SaveShot(sheet->ScopeWindow(), "osc_scope_two_channels");
    testsupport::SaveShot(sheet->TriggerWindow(), "osc_trigger_stopped");
}

// The refusal is checked by both ways in, a direct OnRun call and the start message. They report
// it differently: OnRun returns its code 4, the message answers 0.
TEST_F(OscSheetTest, OscStartWithoutAChannelIsRefused) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    // No channel has a variable: the trigger list is empty.
    EXPECT_EQ(qobject_cast<QComboBox*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kChannel))->count(), 0);
    prompts->answer(platform::IDOK);
    // OnRun raises its message box before it returns, as the record read right afterwards shows,
    // so the answer had to be queued before this call.
    EXPECT_EQ(sheet->TriggerWindow().OnRun(), 4);
    const auto records = prompts->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().request.text, "Please choose at least one channel");
    EXPECT_EQ(records.back().request.caption, "Start Trigger");
    // Refused: the controls stay usable.
    EXPECT_TRUE(sheet->TriggerWindow().Item(CdlgOscTrigger::kRun)->isEnabled());
    EXPECT_TRUE(sheet->ChannelCombo(0)->isEnabled());
    // 0x4A1 answers 0 for a refused start, and a gone window answers 0 too.
    prompts->answer(platform::IDOK);
    // The handle is copied while the window still exists. After CloseOscilloscope the sheet
    // pointer must not be used any more, but a message can still be sent to the old handle.
    const platform::WindowHandle trigger = sheet->TriggerWindow().Handle();
    EXPECT_EQ(platform::sendMessage(trigger, CdlgOscTrigger::kStartMessage, 1, 0), 0);
    scope::CloseOscilloscope();
    EXPECT_EQ(platform::sendMessage(trigger, CdlgOscTrigger::kStartMessage, 0, 0), 0);
}

// Three things are checked in turn on one device: the state of a fresh plot, what ClearTraces
// leaves, and the way a colour takes from the plot through the device's settings into the next
// window.
TEST_F(OscSheetTest, OscScopeWindow) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CdlgOsc& window = scope::OscilloscopeSheet()->ScopeWindow();
    CScopeCtrlModel& m = window.Ctrl().Model();
    // Five hidden grey cursors, four channel elements with their first colours, a 10 x 10 grid.
    ASSERT_EQ(m.Cursors.size(), 5u);
    // The order matters beyond this test, since cursors are addressed by index: 0 is the trigger,
    // 1 and 2 are X1 and X2, 3 and 4 are Y1 and Y2. The names and styles arrays run in parallel
    // with it.
    const char* const names[] = {"Trigger", "X1", "X2", "Y1", "Y2"};
    const int styles[] = {1, 2, 2, 1, 1};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.Cursors[i].Name, names[i]);
        EXPECT_EQ(m.Cursors[i].Style, styles[i]);
        EXPECT_EQ(m.Cursors[i].Color, 0xB4B4B4u);
        EXPECT_EQ(m.Cursors[i].Visible, 0);
    }
    // A COLORREF holds red in its low byte. 0x0000FF is therefore red, 0x00FFFF is yellow, and
    // 0xEBBE23 has red 0x23, green 0xBE and blue 0xEB. The cursors' 0xB4B4B4 reads the same in
    // either byte order.
    const COLORREF colors[] = {0x0000FF, 0x00FF00, 0xEBBE23, 0x00FFFF};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(m.GetElementById(i), nullptr);
        EXPECT_EQ(m.GetElementById(i)->LineColor, colors[i]) << i;
    }
    EXPECT_EQ(m.nx, 10);
    EXPECT_EQ(m.ny, 10);
    EXPECT_EQ(m.xDiv, 5);
    EXPECT_EQ(window.windowTitle().toStdString(), "Oscilloscope screen - Solvane DE Rodar");

    // Clearing leaves exactly the channel elements, empty.
    for (int i = 0; i < 4; ++i) m.AddElement();
    // With the four elements just added there are 4 + 4 = 8, and ids 0 to 7 get a point each.
    // ClearTraces then has two jobs: to drop the four extra elements and to empty the four that
    // belong to the channels.
    for (int i = 0; i < 8; ++i) m.AddPoint(i, 1.0, 2.0);
    window.ClearTraces();
    ASSERT_EQ(m.Elements.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(m.GetElementById(i)->Points.empty()) << i;

    // The settings outlive the window: a changed colour comes back at the next opening.
    m.GetElementById(1)->LineColor = 0x123456;
    // Closing the sheet already puts the graph settings into the device, before CloseOscilloscope
    // ends the oscilloscope. From then on window and m refer to something closed, which is why the
    // colour is read back through a fresh OscilloscopeSheet() call.
    scope::OscilloscopeSheet()->close();
    EXPECT_FALSE(device->Settings().oscilloscopeGraphSettings.empty());
    scope::CloseOscilloscope();
    scope::ShowOscilloscope(device.get(), nullptr);
    EXPECT_EQ(scope::OscilloscopeSheet()->ScopeWindow().Ctrl().Model().GetElementById(1)->LineColor, 0x123456u);
    testsupport::SaveShot(scope::OscilloscopeSheet()->ScopeWindow(), "osc_scope_empty");
}

// No acquisition runs here. ShowStatus is called by hand with each code, so the texts and the
// locking can be checked without waiting for a drive.
TEST_F(OscSheetTest, OscTriggerWindowStates) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    CdlgOscTrigger& trigger = sheet->TriggerWindow();
    // code and value are the arguments of ShowStatus. stopped is the expected answer of
    // TriggerStopped and also the expected enabled state of the channel combo, as the two must
    // agree.
    struct Case {
        int code, value;
        const char* status;
        bool stopped;
    };
    // Codes 6 and 7 share one text. Code 99 stands for a status the window does not know: it reads
    // as stopped, so the controls are released instead of staying locked. The stopped codes come
    // last, which leaves the window unlocked after the loop.
    const Case cases[] = {
        {1, 0, "Trigger configuring...", false}, {4, 0, "Wait for trigger", false},
        {6, 500, "Wait pretrigger time", false}, {7, 250, "Wait pretrigger time", false},
        {5, 800, "Acquiring...", false},         {2, 0, "Trigger suspended", true},
        {3, 0, "Trigger stopped", true},         {99, 0, "Trigger stopped", true},
    };
    for (const Case& c : cases) {
        trigger.ShowStatus(c.code, c.value);
        EXPECT_EQ(trigger.StatusText().toStdString(), c.status) << c.code;
        EXPECT_EQ(trigger.TriggerStopped(), c.stopped) << c.code;
        EXPECT_EQ(sheet->ChannelCombo(0)->isEnabled(), c.stopped) << c.code;
        // QProgressBar ignores a value outside its range, and its default maximum is 100. Reading
        // back 250 therefore also shows that the window has given the bar a wider range.
        if (c.code == 7) {
            EXPECT_EQ(qobject_cast<QProgressBar*>(trigger.Item(CdlgOscTrigger::kProgress))->value(), 250);
        }
    }
    // While acquiring, enabling is refused.
    trigger.ShowStatus(1, 0);
    trigger.ShowStatus(4, 0);
    // The window was put into the waiting state just before. A plain request to enable must not
    // override that lock, or settings could be changed in the middle of a run.
    trigger.EnableControls(true);
    EXPECT_FALSE(trigger.Item(CdlgOscTrigger::kLevel)->isEnabled());
    // Back to stopped, because the view mode checks at the end expect Run to be enabled once view
    // mode is left.
    trigger.ShowStatus(3, 0);

    // 0x4A3: the sampling time text.
    const std::pair<uint32_t, const char*> times[] = {
        {999, "999 \xC2\xB5s"}, {1000, "1 ms"}, {1500, "1.5 ms"}, {1000000, "1 s"}};
    // The last message argument is the time in microseconds. 999 keeps its unit, 1000 becomes "1
    // ms", 1500 becomes "1.5 ms" and 1000000 becomes "1 s", so decimals appear just where they are
    // needed.
    for (const auto& [us, text] : times) {
        EXPECT_EQ(platform::sendMessage(trigger.Handle(), CdlgOscTrigger::kSamplingTimeMessage, 0, us), 1);
        EXPECT_EQ(qobject_cast<QLabel*>(trigger.Item(CdlgOscTrigger::kSamplingText))->text().toStdString(), text);
    }
    // The pre-trigger percentage is 1-100.
    auto* pretrigger = qobject_cast<QLineEdit*>(trigger.Item(CdlgOscTrigger::kPretrigger));
    // 0 is raised to 1, 250 is cut to 100, an empty field becomes 1 and 42 stays. The first pair
    // is spelled out because it fixes the element type of the list; the braces after it are
    // converted to that type.
    for (const auto& [typed, kept] : {std::pair{"0", "1"}, {"250", "100"}, {"", "1"}, {"42", "42"}}) {
        pretrigger->setText(QString::fromLatin1(typed));
        trigger.ValidatePretrigger();
        EXPECT_EQ(pretrigger->text().toStdString(), kept) << typed;
    }
    // View mode: the sampling list gives way to the plain text, Run and Stop are off.
    sheet->SetViewMode(true);
    // Run would be enabled here without view mode, since the trigger was left stopped above. The
    // disabled state thus comes from view mode alone.
    EXPECT_FALSE(trigger.Item(CdlgOscTrigger::kRun)->isEnabled());
    EXPECT_FALSE(trigger.Item(CdlgOscTrigger::kStop)->isEnabled());
    EXPECT_FALSE(trigger.Item(CdlgOscTrigger::kSampling)->isVisible());
    testsupport::SaveShot(trigger, "osc_trigger_view_mode");
    sheet->SetViewMode(false);
    EXPECT_TRUE(trigger.Item(CdlgOscTrigger::kRun)->isEnabled());
    EXPECT_TRUE(trigger.Item(CdlgOscTrigger::kSampling)->isVisible());
}

// Pages are registered as records holding a kind, a title, a flag and callbacks, all before the
// sheet is opened. The test then switches the tuning mode on and off and follows the page list,
// the page shown, the help topic and what Write does.
TEST_F(OscSheetTest, OscPagesJoinByRegistration) {
    int written = 0;
    // These two pages carry true as their third member and stay out of the page list until
    // SetTuningMode is called with true. The writer counts its calls and reports success in one
    // expression, since ++written is above 0 from the first call on.
    scope::RegisterOscPage({CPS_Osc::kFastTuningPage,
                            QStringLiteral("Fast tuning"),
                            true,
                            [](CTesk&, CPS_Osc&) -> QWidget* { return new QLabel(QStringLiteral("fast tuning")); },
                            [&written](QWidget*) { return ++written > 0; },
                            {},
                            {}});
    scope::RegisterOscPage({CPS_Osc::kTuningMotionPage,
                            QStringLiteral("Tuning motion"),
                            true,
                            [](CTesk& d, CPS_Osc&) -> QWidget* {
                                // A builder may decline by returning nullptr. The drive of this
                                // fixture has no system manager, so the label is built and the
                                // page turns up in the list below.
                                return d.m_hasSystemManager ? nullptr : new QLabel(QStringLiteral("motion"));
                            },
                            {},
                            {},
                            {}});
    // An entry of the sheet's own function generator kind is never built.
    scope::RegisterOscPage({CPS_Osc::kStimulusPage,
                            QStringLiteral("Other generator"),
                            true,
                            [](CTesk&, CPS_Osc&) -> QWidget* { return new QLabel(QStringLiteral("other")); },
                            {},
                            {},
                            {}});
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    const std::vector<int> own{CPS_Osc::kChannelsPage, CPS_Osc::kStimulusPage};
    EXPECT_EQ(sheet->PageKinds(), own);
    EXPECT_NE(sheet->StimulusPage(), nullptr);
    // The second argument asks for the registered tuning pages. They follow the sheet's own two,
    // which makes four; the "Other generator" entry adds no fifth because its kind is already
    // taken.
    sheet->SetTuningMode(CPS_Osc::kModeFunctionGenerator, true);
    EXPECT_EQ(sheet->PageKinds(), (std::vector<int>{CPS_Osc::kChannelsPage, CPS_Osc::kStimulusPage,
                                                    CPS_Osc::kFastTuningPage, CPS_Osc::kTuningMotionPage}));
    EXPECT_EQ(sheet->VisiblePage(), sheet->Page(CPS_Osc::kStimulusPage));
    // The simulated drive is an HV drive.
    EXPECT_EQ(sheet->HelpTopic(), "SolvaneHV.chm::/ID_SEZ_FunctionGenerator.html");
    sheet->SetTuningMode(CPS_Osc::kModeAutoTuning, true);  // the tuning pages are there: nothing added
    EXPECT_EQ(sheet->PageKinds().size(), 4u);
    EXPECT_EQ(sheet->VisiblePage(), sheet->Page(CPS_Osc::kFastTuningPage));
    // written goes from 0 to 1, so the registered writer ran once. It returned true, and no answer
    // is queued because no message is expected.
    static_cast<QPushButton*>(sheet->Button(CPS_Osc::kWrite))->click();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(sheet->HelpTopic(), "SolvaneHV.chm::/ID_SEZ_FastTuning.html");
    // Mode 0 without tuning pages must take the added pages out again and return to the channels
    // page, which the help topic confirms.
    sheet->SetTuningMode(0, false);
    EXPECT_EQ(sheet->PageKinds(), own);
    EXPECT_EQ(sheet->HelpTopic(), "SolvaneHV.chm::/ID_SEZ_OscChannel.html");
    // Without the tuning pages, auto-tuning shows the function generator.
    sheet->SetTuningMode(CPS_Osc::kModeAutoTuning, false);
    EXPECT_EQ(sheet->VisiblePage(), sheet->Page(CPS_Osc::kStimulusPage));
    sheet->SetTuningMode(0, false);
    // Write without a page that writes.
    prompts->answer(platform::IDOK);
    // The sheet is back on its own pages, and none of them has something to write. The click is
    // answered with a message, so its answer was queued first.
    static_cast<QPushButton*>(sheet->Button(CPS_Osc::kWrite))->click();
    ASSERT_FALSE(prompts->records().empty());
    EXPECT_EQ(prompts->records().back().request.text, "write failed; please retry again");
    EXPECT_EQ(prompts->records().back().request.caption, "Write button");
    // The registration outlives the sheet, and the first writer holds a reference to the local
    // variable written. Left in place, it would show up in later tests and refer to a variable
    // that no longer exists.
    scope::ClearOscPages();
}

// The settings travel in three steps: closing the sheet puts them into the device object,
// destroying the device puts them into the ini file, and a second device on the same path brings
// them back into a new trigger window.
TEST_F(OscSheetTest, OscCloseTellsThePanelAndSettingsSurviveARestart) {
    // Declared before target, whose callback appends to it, so that it is destroyed after target.
    std::vector<std::pair<platform::UINT, platform::WPARAM>> panel;
    platform::FunctionTarget target([&panel](platform::UINT m, platform::WPARAM w, platform::LPARAM) {
        panel.emplace_back(m, w);
        return platform::LRESULT{0};
    });
    const std::string settings = (root.path() / "Solvane DE Rodar.ini").string();
    device->SetSettingsPath(settings);
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    sheet->SetMainPanel(target.handle());
    // This flag is expected back as the 1 in the WPARAM of the closing message.
    sheet->paramsWritten = true;
    Choose(0, "Current");
    CdlgOscTrigger& trigger = sheet->TriggerWindow();
    qobject_cast<QComboBox*>(trigger.Item(CdlgOscTrigger::kMode))->setCurrentIndex(1);  // Normal
    qobject_cast<QLineEdit*>(trigger.Item(CdlgOscTrigger::kPretrigger))->setText(QStringLiteral("35"));
    // The settings keep the edge as Rising, so a checked falling button must be saved as false.
    static_cast<QAbstractButton*>(trigger.Item(CdlgOscTrigger::kFalling))->setChecked(true);
    sheet->move(40, 400);
    sheet->close();
    // The message to the panel is waited for instead of being expected at the moment close()
    // returns.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !panel.empty(); }));
    EXPECT_EQ(panel.front().first, CPS_Osc::kSetupClosedMessage);
    EXPECT_EQ(panel.front().second, 1u);
    // close() hides the sheet and its two windows, but the objects live on until
    // CloseOscilloscope, so they can still be asked here.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->ScopeWindow().isVisible());
    EXPECT_FALSE(sheet->TriggerWindow().isVisible());
    // A copy by value, because it is compared again after this device has been destroyed.
    const TeskSettings::Trigger saved = device->Settings().trigger;
    EXPECT_EQ(saved.Mode, "Normal");
    EXPECT_EQ(saved.PretriggerValue, "35");
    EXPECT_FALSE(saved.Rising);
    scope::CloseOscilloscope();

    // The device object writes its settings when it goes; the next one reads them.
    device->Disconnect(true);
    // The old device has to be gone before the new one is made. Assigning the new object directly
    // would build it first and destroy the old one afterwards, so the file would be written too
    // late for the new device to rely on it.
    device.reset();
    device = std::make_unique<CTesk>(&owner, &packages);
    device->SetSettingsPath(settings);
    CTesksWnd& wnd = device->EnsureCommWindow();
    // The new device has its own communication window, so the offline and the serial channel are
    // entered again. The connection string starts with the same path as the serial channel and
    // must be set before ConnectAndInitialize.
    wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
    wnd.Core()->AddChannel(path, kChannelSerial, path);
    wnd.SetPendingConnectionString(path + ":node1 timeout300");
    ASSERT_EQ(device->ConnectAndInitialize(), 0);
    EXPECT_EQ(device->Settings().trigger, saved);
    scope::ShowOscilloscope(device.get(), nullptr);
    CdlgOscTrigger& again = scope::OscilloscopeSheet()->TriggerWindow();
    EXPECT_EQ(qobject_cast<QComboBox*>(again.Item(CdlgOscTrigger::kMode))->currentText().toStdString(), "Normal");
    EXPECT_EQ(qobject_cast<QLineEdit*>(again.Item(CdlgOscTrigger::kPretrigger))->text().toStdString(), "35");
    EXPECT_TRUE(static_cast<QAbstractButton*>(again.Item(CdlgOscTrigger::kFalling))->isChecked());
}

// Files are saved and loaded through the sheet itself, without an acquisition. The buffers and the
// time axis are set up by hand so that there is something to save.
TEST_F(OscSheetTest, OscFilesFromTheSheet) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    osc_vars& vars = device->Oscilloscope();
    vars.AllocBuffers(3);
    vars.SetTimeAxis();
    sheet->SetDescription("bench run");
    const std::string grd = (root.path() / "run.grd").string();
    // The name is given with blanks around it and then loaded without them, which shows that
    // SaveFile trims it.
    ASSERT_TRUE(sheet->SaveFile("  " + grd + " "));
    EXPECT_EQ(sheet->LoadFile(grd), 0);
    EXPECT_EQ(sheet->Description(), "bench run");
    // The loaded description is shown.
    EXPECT_EQ(modals, std::vector<std::string>{"Load oscilloscope data"});

    // A failed save is said, and nothing is left behind.
    prompts->answer(platform::IDOK);
    // The folder does not exist and the name ends in a slash, so no file can be opened under it.
    EXPECT_FALSE(sheet->SaveFile((root.path() / "missing" / "x.grd").string() + "/"));
    ASSERT_FALSE(prompts->records().empty());
    EXPECT_EQ(prompts->records().back().request.caption, "Save graph");
    // rfind with position 0 looks at the start of the text alone, so a result of 0 means that the
    // text begins with this prefix. The rest, which holds the path, is left open.
    EXPECT_EQ(prompts->records().back().request.text.rfind("Error writing '", 0), 0u);

    // CSV with the decimal symbol of the settings; a Csv ending exports CSV.
    device->Settings().ExportCvsDecimalSymbol = ",";
    const std::string csv = (root.path() / "run.Csv").string();
    ASSERT_TRUE(sheet->SaveFile(csv));
    std::ifstream in(csv);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("Creator: 'SolvaneHVSuite' version: '", 0), 0u);
    // An older file naming a variable this drive does not have.
    const std::string osc = (root.path() / "old.osc").string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before LoadFile reads it.
    std::ofstream(osc) << "<TeskOscFile Version=\"5\"><Channel Pos=\"2\" Title=\"Nope\"/></TeskOscFile>";
    prompts->answer(platform::IDOK);
    EXPECT_EQ(sheet->LoadFile(osc), 13);
    EXPECT_EQ(prompts->records().back().request.text, "'Nope' channel not found in this drive.");
    EXPECT_EQ(prompts->records().back().request.caption, "Error reading '" + osc + "'");
    // Opening the stream again empties the file first. Pos counts from 1, so Pos 1 lands in
    // channelTitle[0]. The title checked below for prescaler 3 is 3 x 250 = 750 µs: it uses the
    // drive's scan time and not the 100 µs of the file.
    std::ofstream(osc)
        << "<TeskOscFile Version=\"5\"><Channels Points=\"2\" LoggerScanTime=\"100\" SamplingTime=\"3\"/>"
           "<Channel Pos=\"1\" Title=\"Current\"><P y=\"10\"/><P y=\"20\"/></Channel></TeskOscFile>";
    EXPECT_EQ(sheet->LoadFile(osc), 0);
    EXPECT_EQ(vars.channelTitle[0], "Current");
    EXPECT_EQ(vars.channelTrace[0].m_values->GetCount(), 2u);
    // The table gained the file's prescaler.
    EXPECT_EQ(sheet->SamplingTable().Title(3), "750 \xC2\xB5s");
    // The trigger window shows the step of the file's times in whole microseconds, none lost to the
    // floating-point product of prescaler, scan time and a millionth (3 x 83 us came out as 248).
    auto* samplingText = qobject_cast<QLabel*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kSamplingText));
    ASSERT_NE(samplingText, nullptr);
    // The text shown is the file's own scan time times its prescaler: 83 x 3 = 249 µs, 100 x 3 =
    // 300 µs, and 300 x 5 = 1500 µs, which reads "1.5 ms".
    struct Step {
        const char *scan, *prescaler, *shown;
    };
    for (const Step& st :
         {Step{"83", "3", "249 \xC2\xB5s"}, Step{"100", "3", "300 \xC2\xB5s"}, Step{"300", "5", "1.5 ms"}}) {
        std::ofstream(osc)
            << "<TeskOscFile Version=\"5\"><Channels Points=\"2\" LoggerScanTime=\"" << st.scan << "\" SamplingTime=\""
            << st.prescaler
            << "\"/><Channel Pos=\"1\" Title=\"Current\"><P y=\"10\"/><P y=\"20\"/></Channel></TeskOscFile>";
        EXPECT_EQ(sheet->LoadFile(osc), 0) << st.scan;
        EXPECT_EQ(samplingText->text().toStdString(), st.shown) << st.scan;
    }
}

// The cursor page acts on the plot's model, so what is set on the page is checked in the model's
// cursors and the other way round.
TEST_F(OscSheetTest, OscCursors) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    CdlgOscCursors& c = sheet->Cursors();
    CScopeCtrlModel& m = sheet->ScopeWindow().Ctrl().Model();
    EXPECT_EQ(c.GetCount(CdlgOscCursors::kTrackMode), 11);
    EXPECT_EQ(c.GetCurSel(CdlgOscCursors::kTrackMode), 1);
    // entry is the index in the track mode list and trackMode the plot tool expected from it.
    // floating is the cursor that should follow the mouse, or -1 for an entry that picks a tool.
    // The list is not in cursor order: entry 7 gives cursor 2, entry 8 cursor 0.
    struct Track {
        int entry, trackMode, floating;
    };
    // "Pan XY" sets the plot's tool; "Cursor X2" lets cursor 2 float with the mouse.
    for (const Track& t : {Track{3, 3, -1}, Track{7, 0, 2}, Track{8, 0, 0}, Track{10, 0, 4}}) {
        c.SetCurSel(CdlgOscCursors::kTrackMode, t.entry);
        c.OnSelectTrackMode();
        EXPECT_EQ(m.TrackMode, t.trackMode) << t.entry;
        if (t.floating >= 0) {
            EXPECT_EQ(m.Cursors[static_cast<size_t>(t.floating)].Mode, 1) << t.entry;
            EXPECT_EQ(m.CursorIndex, t.floating) << t.entry;
        }
    }
    // Typed positions in ms go to the cursors in s.
    c.CheckItem(CdlgOscCursors::kX1, 1);
    // The check mark is set first and the click sent after it, so that the handler finds the new
    // state.
    c.SendCommand(CdlgOscCursors::kX1, ui::BN_CLICKED);
    EXPECT_EQ(m.Cursors[1].Visible, 1);
    c.CheckItem(CdlgOscCursors::kX2, 1);
    c.SendCommand(CdlgOscCursors::kX2, ui::BN_CLICKED);
    c.SetItemText(CdlgOscCursors::kX1Value, "12.5");
    c.SetItemText(CdlgOscCursors::kX2Value, "20");
    // 12.5 ms becomes 0.0125 s and 20 ms becomes 0.02 s. The difference is shown in ms again with
    // six decimals: 20 - 12.5 = 7.500000.
    c.SendCommand(CdlgOscCursors::kWriteCursors, ui::BN_CLICKED);
    EXPECT_DOUBLE_EQ(m.Cursors[1].x, 0.0125);
    EXPECT_DOUBLE_EQ(m.Cursors[2].x, 0.02);
    EXPECT_EQ(c.GetItemText(CdlgOscCursors::kXDiff), "7.500000");

    // Channel 1 off: the Y reference starts at channel 2, named by its item data.
    Choose(1, "Current");
    Choose(2, "Actual position");
    ASSERT_EQ(c.GetCount(CdlgOscCursors::kYReference), 2);
    // The list position is no channel number: position 0 stands for channel index 1 here because
    // channel index 0 is off. Cursor Y1, index 3, must be tied to the element named by this item
    // data.
    EXPECT_EQ(c.GetItemData(CdlgOscCursors::kYReference, 0), 1);
    c.CheckItem(CdlgOscCursors::kY1, 1);
    c.SendCommand(CdlgOscCursors::kY1, ui::BN_CLICKED);
    EXPECT_TRUE(c.IsItemEnabled(CdlgOscCursors::kYReference));
    EXPECT_EQ(m.Cursors[3].Element, 1);
    testsupport::SaveShot(*sheet, "osc_sheet_cursors");

    // Closing hides the four measuring cursors.
    c.CloseCursors();
    // The loop starts at 1 because cursor 0 is the trigger cursor, which is not one of the four
    // measuring cursors.
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(m.Cursors[i].Visible, 0) << i;
    EXPECT_EQ(c.IsItemChecked(CdlgOscCursors::kX1), 0);

    // With fewer than five cursors the missing ones change nothing.
    m.Cursors.resize(2);
    // Two cursors are left, the trigger and X1, while Y2 would be index 4. Writing and refreshing
    // must skip it: the typed 3 is cleared from the field, and the list of cursors does not grow.
    c.CheckItem(CdlgOscCursors::kY2, 1);
    c.SetItemText(CdlgOscCursors::kY2Value, "3");
    c.SendCommand(CdlgOscCursors::kWriteCursors, ui::BN_CLICKED);
    c.UpdateReadout();
    EXPECT_EQ(c.GetItemText(CdlgOscCursors::kY2Value), "");
    EXPECT_EQ(m.Cursors.size(), 2u);
}

// Each dialog lives in a block of its own, so it is gone before the next one is created. The model
// and the settings carry over from block to block.
TEST_F(OscSheetTest, OscOptionsAndDescription) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    CScopeCtrlModel& m = sheet->ScopeWindow().Ctrl().Model();
    {
        CdlgOscDisplayOptions options(*device, sheet->ScopeWindow().Ctrl());
        options.Create();
        EXPECT_EQ(options.IsItemChecked(CdlgOscDisplayOptions::kCommonZero), 1);
        // CheckRadioButton takes the first and last button of a group and the one to check,
        // clearing the others. The two groups end in different places: the offset choice becomes
        // Anchor 2 on each element, the zero choice AutoscaleMode 1 in the device's settings.
        options.CheckRadioButton(CdlgOscDisplayOptions::kOnMedium, CdlgOscDisplayOptions::kOffsetFixed,
                                 CdlgOscDisplayOptions::kOffsetFixed);
        options.CheckRadioButton(CdlgOscDisplayOptions::kCommonZero, CdlgOscDisplayOptions::kAbsoluteZero,
                                 CdlgOscDisplayOptions::kAbsoluteZero);
        testsupport::SaveShot(options, "osc_options");
        options.SendCommand(ui::IDOK, ui::BN_CLICKED);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.GetElementById(i)->Anchor, 2) << i;
        EXPECT_EQ(device->Settings().AutoscaleMode, 1);
    }
    {
        // An anchor outside 0-2: no radio, and OK keeps the anchors.
        m.ElementAnchor = 7;
        CdlgOscDisplayOptions options(*device, sheet->ScopeWindow().Ctrl());
        options.Create();
        EXPECT_EQ(options.IsItemChecked(CdlgOscDisplayOptions::kOnMedium), 0);
        options.SendCommand(ui::IDOK, ui::BN_CLICKED);
        // The 2 comes from the block before. With no radio button checked, OK must not write a
        // default over it.
        EXPECT_EQ(m.GetElementById(0)->Anchor, 2);
    }
    {
        // The dialog puts the typed text into this string on OK, so the string has to outlive the
        // dialog.
        std::string description;
        CdlgOscSaveInfo ask("Save graph", description);
        ask.Create();
        EXPECT_EQ(ask.GetItemText(CdlgOscSaveInfo::kHint),
                  "Optional: enter a short description,\r\n or leave the text blank");
        ask.SetItemText(CdlgOscSaveInfo::kDescription, "first run");
        testsupport::SaveShot(ask, "osc_save_info");
        ask.SendCommand(CdlgOscSaveInfo::kOk, ui::BN_CLICKED);
        EXPECT_EQ(description, "first run");
        // The string is now filled, and the same dialog class serves to show it, with another
        // hint.
        CdlgOscSaveInfo show("Load oscilloscope data", description);
        show.Create();
        EXPECT_EQ(show.windowTitle().toStdString(), "Load oscilloscope data");
        EXPECT_EQ(show.GetItemText(CdlgOscSaveInfo::kHint), "Press OK to continue");
        EXPECT_EQ(show.GetItemText(CdlgOscSaveInfo::kDescription), "first run");
    }
}

// A preset reaches the channels, the trigger window and the registered pages. The counter in the
// last callback tells whether the pages were told.
TEST_F(OscSheetTest, OscPresetsApply) {
    int stimulusPresets = 0;
    scope::RegisterOscPage({CPS_Osc::kLoopSettingsPage,
                            QStringLiteral("Loops settings"),
                            false,
                            [](CTesk&, CPS_Osc&) -> QWidget* { return new QLabel(QStringLiteral("loops")); },
                            {},
                            {},
                            [&stimulusPresets](QWidget*, const CXmlNode&) { ++stimulusPresets; }});
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    // Channel 1 is filled beforehand so that the preset has something to clear: it sets channels 0
    // and 2, and channel 1 must be empty afterwards.
    Choose(1, "Current");
    sheet->ApplyPreset("Speed step");
    // A reference and not a copy, so the checks after the next two presets see the current titles.
    const osc_vars& vars = device->Oscilloscope();
    EXPECT_EQ(vars.channelTitle[0], "Actual velocity");
    EXPECT_EQ(vars.channelTitle[1], "");
    EXPECT_EQ(vars.channelTitle[2], "Velocity reference");
    CdlgOscTrigger& t = sheet->TriggerWindow();
    EXPECT_EQ(qobject_cast<QComboBox*>(t.Item(CdlgOscTrigger::kMode))->currentText().toStdString(), "Normal");
    EXPECT_EQ(qobject_cast<QComboBox*>(t.Item(CdlgOscTrigger::kSampling))->currentText().toStdString(), "2.5 ms");
    EXPECT_EQ(qobject_cast<QLineEdit*>(t.Item(CdlgOscTrigger::kPretrigger))->text().toStdString(), "20");
    EXPECT_TRUE(static_cast<QAbstractButton*>(t.Item(CdlgOscTrigger::kFalling))->isChecked());
    EXPECT_EQ(stimulusPresets, 1);
    // "AutoTune" sets channels and trigger only.
    sheet->ApplyPreset("AutoTune");
    EXPECT_EQ(vars.channelTitle[2], "Current");
    EXPECT_EQ(stimulusPresets, 1);
    // A name the configuration lacks changes nothing.
    sheet->ApplyPreset("autotune");
    // Names are matched with their case: "autotune" does not find "AutoTune".
    EXPECT_EQ(vars.channelTitle[0], "Actual velocity");
    // The preset's sampling entry is the description's own.
    EXPECT_EQ(sheet->SamplingTable().Title(5), "1.25 ms");
    // The registered callback refers to the local counter, so the registration must not outlive
    // this test.
    scope::ClearOscPages();
}

TEST_F(OscSheetTest, OscResetPositions) {
    scope::ShowOscilloscope(device.get(), nullptr);
    CPS_Osc* sheet = scope::OscilloscopeSheet();
    scope::ResetOscilloscopePositions(device.get());
    const TeskSettings& s = device->Settings();
    // Comparing all eight numbers as one array shows the whole layout when one is wrong. The scope
    // window starts at y 0 and is 512 high, so the panes and the trigger window begin right below
    // it at y 512.
    EXPECT_EQ((std::array<int, 8>{s.panes.PosX, s.panes.PosY, s.osc.PosX, s.osc.PosY, s.osc.Width, s.osc.Height,
                                  s.trigger.PosX, s.trigger.PosY}),
              (std::array<int, 8>{100, 512, 100, 0, 1005, 512, 949, 512}));
    // The visible oscilloscope goes to those places.
    EXPECT_EQ(sheet->pos(), QPoint(100, 512));
    EXPECT_EQ(sheet->ScopeWindow().pos(), QPoint(100, 0));
    EXPECT_EQ(sheet->ScopeWindow().size(), QSize(1005, 512));
    EXPECT_EQ(sheet->TriggerWindow().pos(), QPoint(949, 512));
}

}  // namespace

// The frame started by the host program, against the host stand-in over real shared memory and
// named semaphores: the hosted start-up offline, the host's requests reaching the panel, the save
// questions at closing and "New connection" between the hosted modes. Prompts are scripted.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "widgets/Bitmaps.h"
#include "app/MainFrame.h"
#include "app/TeskSetupApp.h"
#include "device/tesk/Tesk.h"
#include "model/Vocabolario.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "tools/hostsim/HostSimulator.h"
#include "ui/Dialog.h"
#include "testsupport/gui/FrameFixture.h"
#include "testsupport/gui/GuiTest.h"

using widgets::IDI_HOSTED;

namespace {

namespace fs = std::filesystem;
using namespace app;
using hostsim::HostSimulator;

// Runs the frame, and at the end the whole program, as the partner of a simulated host that
// answers requests by code and sends its own. A test first sets the reply to request 17, which
// names the node and the parameters file, and queues the prompt answers, because the start-up asks
// its questions before the main page appears. It then starts the frame and compares three things:
// the requests the host received, the prompts shown and the files written. Two change marks, one
// for the configuration and one for the parameters file, decide what is asked and sent at closing.
// The frame has to go before the host, since its device still sends a last message.
constexpr const char* kNode = "HardwareCode=\"140\" ProductCode=\"1401\" ProducVersion=\"1\" Title=\"Axis 1\"";

// Both arguments are attribute text put into the elements as it stands, so they must be well
// formed. An empty Error means success. A file text without a Create attribute, as Location()
// gives it, acts like Create 1.
std::string StartupReply(const std::string& nodeInfo, const std::string& paramFile) {
    return "<STARTUPINFO Error=\"\"><NODE_INFO " + nodeInfo + "/><PARAM_FILE " + paramFile +
           "/><DEFINITIONS/></STARTUPINFO>";
}

// Members are destroyed in reverse order, so the frame goes before the prompts, the host and the
// temporary root it uses, and the prompt scope ends before the prompts it points to.
class HostedFrameTest : public ::testing::Test {
protected:
    // Prepares all but the reply to 17, which each test has to give before it starts the frame.
    void SetUp() override {
        testsupport::App();
        // Puts one drive package, product 1401, in place and keeps its folder, where tests add or
        // remove releases.
        modules = testsupport::InstallBrand(root.path(), {"ServoDrive_1401.xml"});
        // The frame writes axis.xml here later, so the folder has to exist.
        fs::create_directories(root.path() / "host");
        std::string error;
        ASSERT_TRUE(host.Create({}, &error)) << error;
        // Default replies for the page configuration (21), its return (22) and the saved
        // parameters file (19). They hold for the whole test.
        host.Answer(21, "<SET_TESKSETUP_CONFIGURATION Error=\"\"><CAPTURES/></SET_TESKSETUP_CONFIGURATION>");
        host.Answer(22, "<GET_TESKSETUP_CONFIGURATION Error=\"\"/>");
        host.Answer(19, "<SAVE_PARAM_FILE Error=\"\"/>");
        // Drops what an earlier test left in the globals. The host's argument, which exists once
        // Create has succeeded, is what makes the next frame a hosted one.
        AppGlobals() = CAppGlobals();
        AppGlobals().HostArgument = host.Argument();
    }
    void TearDown() override {
        // First of all, because the device says "Close" to the host while it is destroyed and the
        // host's objects must still be there.
        frame.reset();
        ui::Dialog::SetModalHook(nullptr);
        host.Destroy();
        GlobalPackages().RemoveAll();
        // Fails a test in which a message came up with no answer queued, unless the test allowed
        // that.
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }

    // Folder and file name are separate attributes; together they must name the same file as
    // ParamFile().
    std::string Location() const {
        return "Location=\"" + (root.path() / "host").string() + "\" Filename=\"axis.xml\"";
    }
    fs::path ParamFile() const { return root.path() / "host" / "axis.xml"; }
    // A second release of the drive's firmware beside the first.
    void AddRelease(int major) {
        // Copies the release 1 package with a new major version. For major 3 the copy is
        // ServoDrive_1401_v3.xml, with 3 in both version places.
        std::ifstream in(modules / "ServoDrive_1401.xml", std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        // Replaces the first match and leaves later ones as they are.
        text = std::regex_replace(text, std::regex("sw_ver=\"1\""), "sw_ver=\"" + std::to_string(major) + "\"",
                                  std::regex_constants::format_first_only);
        text = std::regex_replace(text, std::regex("<Version major=\"1\""),
                                  "<Version major=\"" + std::to_string(major) + "\"",
                                  std::regex_constants::format_first_only);
        // This number is computed from the product and the major version, so the one copied from
        // release 1 would not fit the new release.
        text = std::regex_replace(text, std::regex("oem=\"[0-9]+\""),
                                  "oem=\"" + std::to_string(ComputeOemProof(1401, major)) + "\"",
                                  std::regex_constants::format_first_only);
        std::ofstream(modules / ("ServoDrive_1401_v" + std::to_string(major) + ".xml"), std::ios::binary) << text;
    }
    // Starts the frame; true once "Main" is shown.
    bool StartFrame() {
        // The new frame is built before the assignment destroys the old one. A test that starts a
        // second frame therefore resets the first one beforehand.
        frame = std::make_unique<CMainFrame>(AppGlobals());
        return testsupport::ShowFrame(*frame);
    }
    // The frame asked to end the program: it closed its window.
    bool WaitClosed() {
        // Call it after show(): a frame not yet shown would count as closed at once.
        return testsupport::WaitFor([&] { return !frame->isVisible(); }, 10000);
    }
    // The requests the frame sent, without the keep-alives its clock adds every few seconds.
    std::vector<std::string> ReceivedCodes() const {
        // Cuts each message at its first comma, so "17,<GET_STARTUPINFO .../>" gives "17". A
        // message without a comma, such as "Close", stays whole.
        std::vector<std::string> codes;
        for (const auto& message : host.Received())
            if (message.text != "C6") codes.push_back(message.text.substr(0, message.text.find(',')));
        return codes;
    }

    platform::TemporaryRoot root;
    fs::path modules;
    HostSimulator host;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    std::unique_ptr<CMainFrame> frame;
    // Set by the onMainShown callback in the tests that return offline; they clear it before they
    // run the command.
    bool shown = false;
};

// Goes through a whole session: the start, then the requests 20, 22 and 19 as the host would send
// them, with the change marks checked after each.
TEST_F(HostedFrameTest, StartsOfflineOnTheHostsNodeAndServesItsRequests) {
    host.Answer(17, StartupReply(kNode, Location()));
    ASSERT_TRUE(StartFrame());
    // Exactly these two, in this order: the start information is needed before the page
    // configuration is asked for.
    EXPECT_EQ(ReceivedCodes(), (std::vector<std::string>{"17", "21"}));
    EXPECT_EQ(host.Received()[0].text, "17,<GET_STARTUPINFO Version=\"1\"/>");
    EXPECT_EQ(prompts->count(), 0u);
    CTesk& tesk = frame->Device();
    EXPECT_EQ(frame->SmallIcon(), IDI_HOSTED);
    EXPECT_FALSE(frame->windowIcon().isNull());
    EXPECT_TRUE(frame->HostLinkOpen());
    EXPECT_FALSE(frame->HostOnline());
    EXPECT_TRUE(tesk.IsOffline());
    // Hardware and product come from kNode, as no drive is connected.
    EXPECT_EQ(tesk.m_hardwareCode, 140);
    EXPECT_EQ(tesk.m_softwareCode, 1401);
    EXPECT_NE(frame->windowTitle().toStdString().find(" O F F L I N E "), std::string::npos)
        << frame->windowTitle().toStdString();
    EXPECT_NE(frame->windowTitle().toStdString().find("- Axis 1"), std::string::npos);
    // The page configuration came from request 21.
    EXPECT_EQ(tesk.HostLink().WithPageConfig([](CXmlDocument& d) { return d.GetRoot().GetChildCount(); }), 1);
    testsupport::SaveShot(*frame, "hosted_frame_offline");

    // Create 1: the parameters file counts as modified, and the host hears it.
    std::string reply;
    // Sent from the host's side. The second attribute follows m_hostDataChanged, so setting that
    // flag turns its 0 into 1 in the next reply.
    ASSERT_TRUE(host.Send(20, "", &reply));
    EXPECT_EQ(reply, "<CAN_END_CONFIGURE Error=\"\" ParamFileDataChanged=\"1\" MardexDataChanged=\"0\"/>");
    tesk.m_hostDataChanged = true;
    ASSERT_TRUE(host.Send(20, "", &reply));
    EXPECT_EQ(reply, "<CAN_END_CONFIGURE Error=\"\" ParamFileDataChanged=\"1\" MardexDataChanged=\"1\"/>");
    // Handing the configuration over clears the flag, since the host now has the current state.
    // The comparison looks at the start of the reply alone.
    ASSERT_TRUE(host.Send(22, "", &reply));
    EXPECT_EQ(reply.rfind("<GET_TESKSETUP_CONFIGURATION Error=\"\"><CAPTURES/>", 0), 0u) << reply;
    EXPECT_FALSE(tesk.m_hostDataChanged);

    // Code 19 reaches the panel on the GUI thread: it writes the host's parameters file and reports.
    const size_t before = host.Received().size();
    // The reply is empty because the work is passed on to the GUI thread. Its result arrives as a
    // message of its own, so the test has to run events until that one is there.
    ASSERT_TRUE(host.Send(19, "", &reply));
    EXPECT_EQ(reply, "");
    ASSERT_TRUE(testsupport::WaitFor([&] { return host.Received().size() > before; }, 10000));
    EXPECT_EQ(host.Received()[before].text, "19,<SAVE_PARAM_FILE/>");
    EXPECT_TRUE(fs::is_regular_file(ParamFile()));
    // Once the file is written, its change mark is cleared.
    EXPECT_FALSE(tesk.HostLink().ParamFileModified());
    EXPECT_EQ(prompts->count(), 0u);
}

// With both marks set, closing asks one question for the two of them, and Yes sends both.
TEST_F(HostedFrameTest, CloseAsksOnceThenSendsConfigurationAndParametersFile) {
    host.Answer(17, StartupReply(kNode, Location()));
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    tesk.m_hostDataChanged = true;
    ASSERT_TRUE(tesk.HostLink().ParamFileModified());
    // The file must be absent here: when it exists, closing asks nothing, as the next test shows.
    ASSERT_FALSE(fs::exists(tesk.GetTempParamsFileName()));
    const size_t before = host.Received().size();
    prompts->answer(platform::IDYES);
    frame->close();
    ASSERT_EQ(prompts->records().size(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Do you want to save the modified configuration?");
    EXPECT_EQ(prompts->records()[0].request.caption, "TeskSetup: Axis 1");
    const auto received = host.Received();
    // Checked without a wait: both messages are sent before close() returns. The configuration
    // goes first, then the report of the saved file.
    ASSERT_EQ(received.size(), before + 2);
    EXPECT_EQ(received[before].text.rfind("22,<GET_TESKSETUP_CONFIGURATION Error=\"\"><CAPTURES/>", 0), 0u)
        << received[before].text;
    EXPECT_EQ(received[before + 1].text, "19,<SAVE_PARAM_FILE/>");
    EXPECT_TRUE(fs::is_regular_file(ParamFile()));
    // A second close of the frame asks nothing more.
    frame->close();
    EXPECT_EQ(prompts->count(), 1u);
    // The device object goes with the frame: the host hears "Close".
    frame.reset();
    // Tests for an empty list before back(), as the predicate may be called at any state of the
    // list.
    EXPECT_TRUE(host.WaitForReceived([](const auto& r) { return !r.empty() && r.back().text == "Close"; }, 5000));
}

TEST_F(HostedFrameTest, CloseWithTheTemporaryParametersFileAsksNothing) {
    host.Answer(17, StartupReply(kNode, Location()));
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    tesk.m_hostDataChanged = true;
    // Existence is what counts here; an empty root element is enough. Both change marks are set,
    // yet closing neither asks nor sends.
    std::ofstream(tesk.GetTempParamsFileName()) << "<DEVICE_PARAMETER/>";
    const size_t before = host.Received().size();
    frame->close();
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_EQ(host.Received().size(), before);
}

// Starts three frames in turn, for a missing file answered with Yes, the same answered with No,
// and an existing file that is to be created anew.
TEST_F(HostedFrameTest, ParametersFileQuestions) {
    // Create 0 and the file missing: Yes creates it by default.
    host.Answer(17, StartupReply(kNode, Location() + " Create=\"0\""));
    // Queued before the start, because the question comes up during it.
    prompts->answer(platform::IDYES);
    ASSERT_TRUE(StartFrame());
    ASSERT_EQ(prompts->texts(), std::vector<std::string>{"The parameters file: \"" + ParamFile().string() +
                                                         "\" is missing.\nCreate default?"});
    EXPECT_TRUE(frame->HostStartup().createDefault);
    EXPECT_TRUE(frame->Device().IsOffline());
    // No at closing only forgets the parameters file's change.
    const size_t sent = host.Received().size();
    // No sends nothing to the host and writes no file, but it clears the mark, so the change is
    // not asked about again.
    prompts->answer(platform::IDNO);
    frame->close();
    // The first of the two is the question from the start.
    EXPECT_EQ(prompts->count(), 2u);
    EXPECT_EQ(host.Received().size(), sent);
    EXPECT_FALSE(frame->Device().HostLink().ParamFileModified());
    frame.reset();

    // No ends the program: the link is closed and the frame goes.
    prompts->clear();
    prompts->answer(platform::IDNO);
    // Built by hand, as StartFrame waits for the main page and this frame closes before it has
    // one. The reply to 17 still stands and the file is still missing, so the same question
    // returns.
    frame = std::make_unique<CMainFrame>(AppGlobals());
    frame->show();
    EXPECT_TRUE(WaitClosed());
    EXPECT_EQ(prompts->count(), 1u);
    EXPECT_FALSE(frame->HostLinkOpen());
    frame.reset();

    // Create 1 and the file there: Yes overwrites it with the default.
    std::ofstream(ParamFile()) << "<DEVICE_PARAMETER/>";
    // This reply has no Create attribute, so it acts as Create 1, and an existing file leads to
    // the question about overwriting.
    host.Answer(17, StartupReply(kNode, Location()));
    prompts->clear();
    prompts->answer(platform::IDYES);
    ASSERT_TRUE(StartFrame());
    ASSERT_EQ(prompts->texts(), std::vector<std::string>{"The parameters file: \"" + ParamFile().string() +
                                                         "\" exists\nOverwrite it with default?"});
    EXPECT_TRUE(frame->HostStartup().createDefault);
    EXPECT_TRUE(frame->Device().HostLink().ParamFileModified());
}

TEST_F(HostedFrameTest, StartupErrorsEndTheProgram) {
    // The "busy" reply has no NODE_INFO either, but the message names the error, so that is looked
    // at first. The numbers in the last message are product, version and hardware: 1401; 0; 140.
    const struct {
        std::string reply;
        std::string message;
    } cases[] = {
        {"<S/>", "Node missing : NODE_INFO"},
        {"<S Error=\"busy\"/>", "GetAttribute('Error') returns: busy"},
        {StartupReply("HardwareCode=\"140\" ProductCode=\"1401\" ProducVersion=\"0\"", Location()),
         "product code and/or product version and/or hardware code not greater than zero: 1401; 0; 140"},
    };
    // The last case: no release of another product stands in for version 0.
    fs::remove(modules / "ServoDrive_1401.xml");
    for (const auto& c : cases) {
        // Replaces the reply of the case before.
        host.Answer(17, c.reply);
        prompts->clear();
        prompts->answer(platform::IDOK);
        frame = std::make_unique<CMainFrame>(AppGlobals());
        frame->show();
        EXPECT_TRUE(WaitClosed()) << c.message;
        EXPECT_EQ(prompts->texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(frame->HostLinkOpen());
        // No page exists, so the start stopped before a device was connected.
        EXPECT_EQ(frame->PageTabs()->count(), 0) << "no connection was made";
        frame.reset();
    }
}

// Version 0 in the reply stands for no particular release. With releases 1, 2 and 3 in the folder,
// the frame must take 3.
TEST_F(HostedFrameTest, VersionZeroConnectsToTheNewestRelease) {
    // 3 is added before 2, so picking the last one added would give the wrong release.
    AddRelease(3);
    AddRelease(2);
    host.Answer(
        17, StartupReply("HardwareCode=\"140\" ProductCode=\"1401\" ProducVersion=\"0\" Title=\"Axis 1\"", Location()));
    ASSERT_TRUE(StartFrame());
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_EQ(frame->HostStartup().product.version.major, 3);
    EXPECT_TRUE(frame->Device().IsOffline());
    // The device holds the version of the chosen package, not the 0 from the reply.
    EXPECT_EQ(frame->Device().m_softwareVersion, 3);
}

TEST_F(HostedFrameTest, NewConnectionFromOfflineKeepsTheParametersForTheWayBack) {
    host.Answer(17, StartupReply(kNode, Location()));
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    // Taken as a copy before the command, which changes the connection.
    const std::string temporary = tesk.GetTempParamsFileName();
    // Online, the connect dialog would open: here it is cancelled.
    int connectDialogs = 0;
    ui::Dialog::SetModalHook([&](ui::Dialog&) {
        ++connectDialogs;
        return ui::IDCANCEL;
    });
    // Cancelling the connection dialog leads to further questions that this test does not look at.
    prompts->allowUnanswered();
    frame->OnMenuCommand(0x8013);
    // The file and the online mark are there as soon as the command returns; the request to the
    // host and the dialog come later, so those are waited for.
    EXPECT_TRUE(fs::is_regular_file(temporary));
    EXPECT_TRUE(frame->HostOnline());
    // The next connection asks the host for its online information.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            const auto r = host.Received();
            // Searched in the whole list, since other messages may lie before or after it.
            return std::any_of(r.begin(), r.end(), [](const auto& m) { return m.text == "25,<GET_ONLINE_INFO/>"; });
        },
        10000));
    EXPECT_TRUE(testsupport::WaitFor([&] { return connectDialogs > 0; }, 10000));
}

// The same command, run twice in the hosted online state: Cancel must change nothing, Yes must
// lead back to the node.
TEST_F(HostedFrameTest, NewConnectionWhileHostedOnlineAsksToReturnOffline) {
    host.Answer(17, StartupReply(kNode, Location()));
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    // As if the host had asked for the online connection.
    tesk.HostLink().SetHostOnline(true);
    prompts->answer(platform::IDCANCEL);
    frame->OnMenuCommand(0x8013);
    ASSERT_EQ(prompts->texts(), std::vector<std::string>{"Would you like to return offline into Axis 1 ?"});
    // The low four bits of the flags hold the choice of buttons; the mask leaves out the icon and
    // the default button.
    EXPECT_EQ(prompts->records()[0].request.flags & 0xF, platform::MB_YESNOCANCEL);
    EXPECT_TRUE(frame->HostOnline());
    EXPECT_GT(frame->PageTabs()->count(), 0) << "Cancel keeps the connection";

    // Yes: offline again on the host's node, through the start-up step.
    shown = false;
    frame->onMainShown = [this] { shown = true; };
    prompts->answer(platform::IDYES);
    frame->OnMenuCommand(0x8013);
    // The mark changes inside the command, while the main page appears later from the event loop.
    EXPECT_FALSE(frame->HostOnline());
    ASSERT_TRUE(testsupport::WaitFor([&] { return shown; }, 20000));
    EXPECT_TRUE(tesk.IsOffline());
    // A second start-up would have added another 17 and 21 to the list.
    EXPECT_EQ(ReceivedCodes(), (std::vector<std::string>{"17", "21"})) << "the link stays open: no second start-up";
}

// Online, the connection dialog's Close → No asks to return offline; Yes brings the frame back to
// hosted offline mode on the host's node.
TEST_F(HostedFrameTest, ConnectionDialogCloseReturnsOfflineIntoTheHost) {
    host.Answer(17, StartupReply(kNode, Location()));
    ASSERT_TRUE(StartFrame());
    CTesk& tesk = frame->Device();
    int connectDialogs = 0;
    // Presses Cancel inside the dialog, so that its own handler asks the questions. If the handler
    // ended the dialog, that result is passed on; otherwise it counts as cancelled.
    ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
        ++connectDialogs;
        dialog.SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
        return dialog.HasEnded() ? dialog.Result() : ui::IDCANCEL;
    });
    // In the order of the questions: No to leaving the program, Yes to returning offline.
    prompts->answer({platform::IDNO, platform::IDYES});
    shown = false;
    frame->onMainShown = [this] { shown = true; };
    frame->OnMenuCommand(0x8013);
    ASSERT_TRUE(testsupport::WaitFor([&] { return connectDialogs > 0; }, 10000));
    ASSERT_TRUE(testsupport::WaitFor([&] { return shown; }, 20000)) << ::testing::PrintToString(prompts->texts());
    // A second dialog would mean that the frame tried to go online again after the Yes.
    EXPECT_EQ(connectDialogs, 1);
    const std::vector<std::string> texts = prompts->texts();
    // The two texts are read by index below, so a shorter list must stop the test here.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Exit program!");
    EXPECT_EQ(texts[1], "Would you like to return offline into Axis 1 ?");
    EXPECT_EQ(prompts->records()[1].request.caption, "New connection");
    EXPECT_FALSE(frame->HostOnline());
    EXPECT_TRUE(tesk.IsOffline());
    EXPECT_TRUE(frame->isVisible());
}

// The program itself under the host program: hosted offline without a question, its screenshot
// taken, and the host's objects gone afterwards.
TEST(HostedProgram, StartsOfflineUnderTheHostProgram) {
    QTemporaryDir root;
    const std::string folder = root.path().toStdString();
    const QString shot = root.filePath("hosted.png");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Gives the program a temporary root of its own, away from the user's files.
    env.insert("SOLVANE_ROOT", root.path());
    // Without the display variables and with the offscreen platform the program runs where there
    // is no desktop.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SOLVANE_SCREENSHOT", shot);
    QProcess hostsim;
    hostsim.setProcessEnvironment(env);
    // Errors and normal output end up in one text, which each failure below prints.
    hostsim.setProcessChannelMode(QProcess::MergedChannels);
    // Each --answer is a request code and its reply joined by "="; what follows "--" is the
    // program that the simulator starts.
    hostsim.start(
        HOSTSIM_EXE,
        {"--answer",
         QString::fromStdString("17=" + StartupReply(kNode, "Location=\"" + folder + "\" Filename=\"axis.xml\"")),
         "--answer", "21=<SET_TESKSETUP_CONFIGURATION Error=\"\"/>", "--", SOLVANE_SUITE_EXE});
    ASSERT_TRUE(hostsim.waitForStarted());
    // Closes the simulator's standard input, so that it reads an end there and does not wait for
    // more.
    hostsim.closeWriteChannel();
    const bool ended = hostsim.waitForFinished(60000);
    // Killed before the output is read, so that a run over the 60 seconds still shows how far it
    // came.
    if (!ended) hostsim.kill();
    const std::string out = hostsim.readAll().toStdString();
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(hostsim.exitCode(), 0) << out;
    // The program's own output shares the channel and may fall between the host's lines.
    const size_t startup = out.find("received: 17,<GET_STARTUPINFO Version=\"1\"/>\n");
    ASSERT_NE(startup, std::string::npos) << out;
    // The search begins at the first request, which also checks the order of the two.
    EXPECT_NE(out.find("received: 21,<SET_TESKSETUP_CONFIGURATION/>", startup), std::string::npos) << out;
    EXPECT_GT(QFileInfo(shot).size(), 0);
    if (QFileInfo(shot).size() > 0) {
        // QFile::copy does not overwrite, so the picture of an earlier run is removed first.
        QFile::remove(testsupport::ScreenshotPath("hosted_program"));
        QFile::copy(shot, testsupport::ScreenshotPath("hosted_program"));
    }
}

}  // namespace

// The hosted start-up and close of the host-link state against the host stand-in, with scripted
// prompts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/hostlink/CommCOITesk.h"
#include "platform/UserPrompt.h"
#include "tools/hostsim/HostSimulator.h"

namespace {

namespace fs = std::filesystem;
using device::CCommCOITesk;
using hostsim::HostSimulator;
using Mode = CCommCOITesk::StartMode;

// Builds the host's answer to code 17. Both arguments are raw attribute text, so a test can
// change, add or leave out an attribute without a new template.
std::string StartupReply(const std::string& nodeInfo, const std::string& paramFile) {
    return "<STARTUPINFO Error=\"\"><NODE_INFO " + nodeInfo + "/><PARAM_FILE " + paramFile +
           "/><DEFINITIONS><DEF Name=\"a\"/></DEFINITIONS></STARTUPINFO>";
}

// Just the code, the major number and the prerelease state vary, which is what the choice of the
// newest release depends on here.
CIdentity Product(int code, int major, int state = 0) {
    CIdentity identity;
    identity.Set(code, major, 0, 0, 0);
    identity.version.prereleaseState = state;
    return identity;
}

class HostedStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/solvane-hosted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::string error;
        ASSERT_TRUE(host.Create({}, &error)) << error;
        // The default answer for the page configuration, so that a start gets past code 21; a test
        // that wants a failure there replaces it.
        host.Answer(21, "<SET_TESKSETUP_CONFIGURATION Error=\"\"><CAPTURES/></SET_TESKSETUP_CONFIGURATION>");
    }
    void TearDown() override { fs::remove_all(folder); }

    // Has no Create attribute, which the start-up treats like Create 1. Tests that need the other
    // case append Create="0".
    std::string Location() const { return "Location=\"" + folder.string() + "\" Filename=\"axis.xml\""; }
    // Cuts each message at its first comma. For a text without one, find returns npos and substr
    // keeps it whole, so a keep-alive would appear as "C6".
    std::vector<std::string> ReceivedCodes() const {
        std::vector<std::string> codes;
        for (const auto& message : host.Received()) codes.push_back(message.text.substr(0, message.text.find(',')));
        return codes;
    }

    fs::path folder;
    HostSimulator host;
    // Must stay above the scope member: members are built in order of declaration, and the handler
    // takes this pointer.
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope{prompts};
};

// An empty argument, a malformed one and one without a host behind it lead to the same result, and
// none of them shows a message to the user.
TEST_F(HostedStartTest, NoSwitchOrNoLinkStartsStandaloneQuietly) {
    CCommCOITesk coi;
    EXPECT_EQ(coi.HostedStartup("", {}), Mode::Standalone);
    EXPECT_EQ(coi.HostedStartup("no-colon", {}), Mode::Standalone);
    EXPECT_EQ(coi.HostedStartup(HostSimulator::UniqueName() + ":64", {}), Mode::Standalone);
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(HostedStartTest, HostedStartFetchesStartupInfoAndPageConfiguration) {
    host.Answer(17,
                StartupReply("HardwareCode=\"5\" ProductCode=\"42\" ProducVersion=\"3\" Title=\"Axis 1\"", Location()));
    CCommCOITesk coi;
    ASSERT_EQ(coi.HostedStartup(host.Argument(), {}), Mode::Hosted);
    // The start-up information has to come first, and no further request belongs to a start.
    EXPECT_EQ(ReceivedCodes(), (std::vector<std::string>{"17", "21"}));
    EXPECT_EQ(host.Received()[0].text, "17,<GET_STARTUPINFO Version=\"1\"/>");
    const auto startup = coi.HostStartup();
    EXPECT_EQ(startup.nodeTitle, "Axis 1");
    EXPECT_EQ(startup.hardwareCode, 5u);
    EXPECT_EQ(startup.productCode, 42);
    EXPECT_EQ(startup.productVersion, 3);
    // The path is joined from the Location and Filename attributes of the reply.
    EXPECT_EQ(startup.parametersFile, (folder / "axis.xml").string());
    // True although the reply has no Create attribute. The file does not exist yet, so no question
    // about overwriting comes up.
    EXPECT_TRUE(startup.createDefault);
    // Create 1 marks the parameters file as modified.
    EXPECT_TRUE(coi.ParamFileModified());
    EXPECT_EQ(coi.WithDefinitions([](CXmlDocument& d) { return d.GetRoot().GetName(); }), "DEFINITIONS");
    // The one child is CAPTURES from the answer to code 21 set in SetUp.
    EXPECT_EQ(coi.WithPageConfig([](CXmlDocument& d) { return d.GetRoot().GetChildCount(); }), 1);
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(HostedStartTest, VersionZeroTakesTheNewestRelease) {
    host.Answer(17, StartupReply("HardwareCode=\"5\" ProductCode=\"42\" ProducVersion=\"0\"", Location()));
    CCommCOITesk coi;
    // Version 0 leaves the choice to this list. 42 with major 7 has a prerelease state and is
    // passed over, and 43 is another product. Of the remaining 2, 4 and 3 the start takes 4,
    // wherever it stands in the list.
    const std::vector<CIdentity> known = {Product(42, 2), Product(42, 7, 2), Product(43, 9), Product(42, 4),
                                          Product(42, 3)};
    ASSERT_EQ(coi.HostedStartup(host.Argument(), known), Mode::Hosted);
    EXPECT_EQ(coi.ProductIdentity().code, 42);
    EXPECT_EQ(coi.ProductIdentity().version.major, 4);
}

TEST_F(HostedStartTest, StartupFailuresEndTheProgramWithTheirMessage) {
    // Each reply gets a little further than the one before: not loadable, an error from the host,
    // the first node missing, the second node missing, then numbers of zero. The last case differs
    // from the newest-release test in its empty product list, so version 0 stays 0.
    const struct {
        std::string reply;
        std::string message;
    } cases[] = {
        {"", "Load configuration string failed"},
        {"<S Error=\"host is busy\"/>", "GetAttribute('Error') returns: host is busy"},
        {"<S/>", "Node missing : NODE_INFO"},
        {"<S><NODE_INFO HardwareCode=\"5\" ProductCode=\"42\" ProducVersion=\"3\"/></S>", "Node missing : PARAM_FILE"},
        {StartupReply("HardwareCode=\"0\" ProductCode=\"42\" ProducVersion=\"3\"", Location()),
         "product code and/or product version and/or hardware code not greater than zero: 42; 3; 0"},
        {StartupReply("HardwareCode=\"5\" ProductCode=\"42\" ProducVersion=\"0\"", Location()),
         "product code and/or product version and/or hardware code not greater than zero: 42; 0; 5"},
    };
    for (const auto& c : cases) {
        host.Answer(17, c.reply);
        // Drops the records of the previous case; the comparison below expects exactly one
        // message.
        prompts->clear();
        prompts->answer(platform::IDOK);
        CCommCOITesk coi;
        EXPECT_EQ(coi.HostedStartup(host.Argument(), {}), Mode::End) << c.message;
        ASSERT_EQ(prompts->texts(), std::vector<std::string>{c.message});
        // The flags also hold other bits, so the icon is masked out before it is compared.
        EXPECT_EQ(prompts->records()[0].request.flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
        // The link had been opened to fetch the reply; a start that ends the program closes it
        // again.
        EXPECT_FALSE(coi.Channel().IsOpen());
    }
}

TEST_F(HostedStartTest, ParametersFileQuestions) {
    const std::string file = (folder / "axis.xml").string();
    const std::string node = "HardwareCode=\"5\" ProductCode=\"42\" ProducVersion=\"3\"";
    // Create 0 and the file missing: Yes creates it, No ends.
    host.Answer(17, StartupReply(node, Location() + " Create=\"0\""));
    {
        // Answers are queued before the call, because the question comes up inside HostedStartup.
        prompts->answer(platform::IDYES);
        CCommCOITesk coi;
        ASSERT_EQ(coi.HostedStartup(host.Argument(), {}), Mode::Hosted);
        // The list of texts grows over the blocks of this test, so the last entry is the one just
        // asked.
        EXPECT_EQ(prompts->texts().back(), "The parameters file: \"" + file + "\" is missing.\nCreate default?");
        EXPECT_TRUE(coi.CreateParamFile());
        EXPECT_TRUE(coi.ParamFileModified());
    }
    {
        // The file is still missing here: Yes in the block above set the flags but wrote nothing
        // to disk, so the same question returns.
        prompts->answer(platform::IDNO);
        CCommCOITesk coi;
        EXPECT_EQ(coi.HostedStartup(host.Argument(), {}), Mode::End);
    }
    // Create 1 and the file there: No keeps it and still marks it modified.
    std::ofstream(file) << "<PARAMS/>";
    host.Answer(17, StartupReply(node, Location()));
    {
        prompts->answer(platform::IDNO);
        CCommCOITesk coi;
        ASSERT_EQ(coi.HostedStartup(host.Argument(), {}), Mode::Hosted);
        EXPECT_EQ(prompts->texts().back(), "The parameters file: \"" + file + "\" exists\nOverwrite it with default?");
        // Keeping the file and marking it modified are separate decisions: CreateParamFile follows
        // the answer, ParamFileModified does not.
        EXPECT_FALSE(coi.CreateParamFile());
        EXPECT_TRUE(coi.ParamFileModified());
    }
    // Create 0 and the file there: nothing asked, nothing modified.
    host.Answer(17, StartupReply(node, Location() + " Create=\"0\""));
    {
        // Compared with the count so far, since the earlier blocks left their prompts in the list.
        const size_t before = prompts->count();
        CCommCOITesk coi;
        ASSERT_EQ(coi.HostedStartup(host.Argument(), {}), Mode::Hosted);
        EXPECT_EQ(prompts->count(), before);
        EXPECT_FALSE(coi.ParamFileModified());
    }
}

TEST_F(HostedStartTest, PageConfigurationErrorIsShownAndTheStartGoesOn) {
    host.Answer(17, StartupReply("HardwareCode=\"5\" ProductCode=\"42\" ProducVersion=\"3\"", Location()));
    // Replaces the answer from SetUp. Unlike an error in the code 17 reply, this one is shown and
    // the start goes on with an open link.
    host.Answer(21, "<SET_TESKSETUP_CONFIGURATION Error=\"no pages\"/>");
    prompts->answer(platform::IDOK);
    CCommCOITesk coi;
    EXPECT_EQ(coi.HostedStartup(host.Argument(), {}), Mode::Hosted);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"ReqGetConfigurationData error: no pages"});
    EXPECT_TRUE(coi.Channel().IsOpen());
}

TEST_F(HostedStartTest, CloseAsksAndSendsConfigurationThenParametersFileResult) {
    host.Answer(17,
                StartupReply("HardwareCode=\"5\" ProductCode=\"42\" ProducVersion=\"3\" Title=\"Axis 1\"", Location()));
    host.Answer(22, "<GET_TESKSETUP_CONFIGURATION Error=\"\"/>");
    CCommCOITesk coi;
    // The start leaves the parameters file marked as modified, because no Create attribute was
    // given and the file is missing. The close below relies on that.
    ASSERT_EQ(coi.HostedStartup(host.Argument(), {}), Mode::Hosted);
    // The name is made of the node title and a fixed ending, so it has to match the Title in the
    // reply above.
    const std::string temp = (folder / "Axis 1_paramtmp.xml").string();
    std::string exported;
    // Takes the place of the real export: it keeps the path for checking and reports success.
    auto exportParameters = [&](const std::string& path) {
        exported = path;
        return true;
    };

    // The temporary parameters file there: nothing asked, nothing sent.
    std::ofstream(temp) << "<PARAMS/>";
    // Both flags are set now, so the quiet close that follows is due to the temporary file and not
    // to a lack of changes.
    coi.SetConfigModified(true);
    const size_t before = host.Received().size();
    coi.HostedClose(temp, "Drive", exportParameters);
    EXPECT_EQ(prompts->count(), 0u);
    EXPECT_EQ(host.Received().size(), before);
    fs::remove(temp);

    prompts->answer(platform::IDYES);
    coi.HostedClose(temp, "Drive", exportParameters);
    ASSERT_EQ(prompts->records().size(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Do you want to save the modified configuration?");
    EXPECT_EQ(prompts->records()[0].request.caption, "TeskSetup: Axis 1");
    const auto received = host.Received();
    // One Yes covers both parts: first the configuration with code 22, then the result of the
    // parameters file with code 19.
    ASSERT_EQ(received.size(), before + 2);
    // 32 characters are the code, the comma and the opening tag up to its blank; the rest of the
    // document is not checked here.
    EXPECT_EQ(received[before].text.substr(0, 32), "22,<GET_TESKSETUP_CONFIGURATION ");
    EXPECT_EQ(received[before + 1].text, "19,<SAVE_PARAM_FILE/>");
    // The export goes to the file the host named, not to the temporary one.
    EXPECT_EQ(exported, (folder / "axis.xml").string());
    EXPECT_FALSE(coi.ParamFileModified());

    // A failed export is reported to the host; No only forgets the parameters file's change.
    coi.SetParamFileModified(true);
    prompts->answer(platform::IDYES);
    // The lambda returns false, which turns the code 19 message into one with an Error attribute.
    coi.HostedClose(temp, "Drive", [](const std::string&) { return false; });
    EXPECT_EQ(host.Received().back().text, "19,<SAVE_PARAM_FILE Error=\"Parameters file not saved\"/>");
    const size_t sent = host.Received().size();
    prompts->answer(platform::IDNO);
    coi.HostedClose(temp, "Drive", exportParameters);
    // After No nothing is sent, not even a code 19 message, yet the flag is cleared.
    EXPECT_EQ(host.Received().size(), sent);
    EXPECT_FALSE(coi.ParamFileModified());
}

}  // namespace

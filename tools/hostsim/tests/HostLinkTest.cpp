// The configurator's side of the host link against the host stand-in, over real shared memory and
// named semaphores (names unique per test process).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "device/hostlink/CommCOITesk.h"
#include "device/hostlink/CommFP.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "tools/hostsim/HostSimulator.h"

namespace {

using device::CCommFP;
using hostsim::HostSimulator;
using Clock = std::chrono::steady_clock;
using Messages = std::vector<HostSimulator::Message>;

// The cast cuts the fraction off: 4349.9 ms comes back as 4349, so a lower bound checked with this
// can miss by up to 1 ms.
long long MsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

// Builds a predicate that holds its own copy of the text, so it can be handed to a waiting
// function or called directly on a list. It compares whole messages, not parts: HasText("C6") does
// not match "C6 ".
auto HasText(const std::string& text) {
    return [text](const Messages& messages) {
        for (const auto& message : messages)
            if (message.text == text) return true;
        return false;
    };
}

// Counts the link's closed callbacks. The link gets its address as context, so a flag has to
// outlive the link; the tests declare it before the link, which destroys it afterwards. The
// counters are atomic because the test polls them while the callback may run on another thread.
struct ClosedFlag {
    std::atomic<int> calls{0};
    std::atomic<long long> atMs{0};
    // Not atomic, so a test that resets it does so before Open, when no callback can be reading
    // it.
    Clock::time_point start = Clock::now();
    static void OnClosed(void* context) {
        auto* self = static_cast<ClosedFlag*>(context);
        // The time is stored before the count goes up: whoever sees calls above 0 also finds atMs
        // filled in.
        self->atMs = MsSince(self->start, Clock::now());
        ++self->calls;
    }
    // Polls every 5 ms. The count is read once more after the loop, so a callback arriving in the
    // last sleep still counts as in time.
    bool WaitFor(int timeoutMs) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (calls.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return calls.load() > 0;
    }
};

// The host's requests answered as the device object does, from the locked host-link state.
void AnswerAsDevice(void* context, long code, const std::string&, std::string& reply) {
    // The context is the object given to Register, so one free function can serve whichever state
    // object registered it.
    auto* coi = static_cast<device::CCommCOITesk*>(context);
    // The name "Drive" comes back inside the error text while the page is modified, which is how
    // the test sees that it was passed through.
    if (code == 20)
        reply = coi->AnswerCanEndConfigure("Drive");
    else if (code == 22)
        reply = coi->AnswerPageConfiguration();
    else
        reply = strprintf("unknown code: %d", static_cast<int>(code));
}

// Puts a bar where the wire text had its comma: "16,<GETINFO/>" becomes "16|<GETINFO/>". The
// answer thus proves that code and payload were split before the call.
void EchoRequest(void*, long code, const std::string& payload, std::string& reply) {
    reply = std::to_string(code) + "|" + payload;
}

// Makes a reply twice as long as its payload, so a request that fits the block can lead to a reply
// that does not.
void DoubleRequest(void*, long, const std::string& payload, std::string& reply) { reply = payload + payload; }

class HostLinkTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves just this helper; the failure is recorded, but the calling test goes
    // on with its next line.
    void StartHost(size_t blockSize = 4096, size_t objectSize = 0) {
        HostSimulator::Options options;
        options.blockSize = blockSize;
        options.objectSize = objectSize;
        std::string error;
        ASSERT_TRUE(host.Create(options, &error)) << error;
    }
    // As a fixture member it is destroyed after the locals of the test body, so a link still open
    // at the end of a test closes while the host exists.
    HostSimulator host;
};

// Separates two kinds of refusal: kBadArgument for a text that cannot be split into a usable name
// and size, kMappingFailed for a well-formed one whose blocks cannot be mapped at that size.
TEST_F(HostLinkTest, OpenRefusesBadArgumentsAndMissingObjects) {
    StartHost(1024);
    const std::string name = host.Name();
    // The host's objects exist with 1024 bytes throughout, so ":1025" fails by one byte and the
    // remaining cases fail because of their text or name alone.
    const struct {
        std::string argument;
        int expected;
    } cases[] = {
        {name, CCommFP::kBadArgument},                                   // no colon
        {":1024", CCommFP::kBadArgument},                                // empty name
        {"a/b:1024", CCommFP::kBadArgument},                             // a slash
        {std::string(201, 'n') + ":16", CCommFP::kBadArgument},          // too long
        {name + ":1025", CCommFP::kMappingFailed},                       // above the objects' size
        {name + ":-1", CCommFP::kMappingFailed},                         // negative
        {HostSimulator::UniqueName() + ":16", CCommFP::kMappingFailed},  // no such objects
    };
    // A new link per case keeps one refusal from influencing the next.
    for (const auto& c : cases) {
        CCommFP link;
        EXPECT_EQ(link.Open(c.argument), c.expected) << c.argument;
        EXPECT_FALSE(link.IsOpen()) << c.argument;
    }
    CCommFP link;
    // The keep-alive period belongs to the state of the link: it has one value before the first
    // Open and another once Open succeeds.
    EXPECT_EQ(link.KeepAliveMs(), CCommFP::kKeepAliveInitialMs);
    ASSERT_EQ(link.Open(name + ":1024"), CCommFP::kOpened);
    EXPECT_EQ(link.KeepAliveMs(), CCommFP::kKeepAliveOpenMs);
    // A second Open on an open link is refused with its own code. After Close the same link object
    // can be opened again on the same name.
    EXPECT_EQ(link.Open(name + ":1024"), CCommFP::kAlreadyOpen);
    EXPECT_EQ(link.Close(), 0);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Open(name + ":1024"), CCommFP::kOpened);
}

// Makes the link's objects by hand, one after the other, to reach the states between "no objects"
// and "all objects". Open's result then tells which one was missing, with the outgoing event
// looked at before the incoming one.
TEST_F(HostLinkTest, OpenNamesTheMissingSemaphore) {
    const std::string name = HostSimulator::UniqueName();
    platform::SharedMemoryBlock out, in;
    // Both blocks must exist at the requested 64 bytes; otherwise Open would stop at
    // kMappingFailed and not get as far as the semaphores.
    ASSERT_EQ(out.create("/" + name + ".f.s", 64), 0);
    ASSERT_EQ(in.create("/" + name + ".f.m", 64), 0);
    {
        CCommFP link;
        EXPECT_EQ(link.Open(name + ":64"), CCommFP::kEventOutFailed);
    }
    platform::NamedSemaphore eventOut;
    ASSERT_EQ(eventOut.create("/" + name + ".m"), 0);
    {
        // The outgoing event exists now, so the same argument gets one step further and fails at
        // the incoming one.
        CCommFP link;
        EXPECT_EQ(link.Open(name + ":64"), CCommFP::kEventInFailed);
    }
    // POSIX names stay in the system until they are unlinked, even after the process ends, and no
    // HostSimulator owns these.
    platform::SharedMemoryBlock::unlink("/" + name + ".f.s");
    platform::SharedMemoryBlock::unlink("/" + name + ".f.m");
    platform::NamedSemaphore::unlink("/" + name + ".m");
}

TEST_F(HostLinkTest, RequestRoundTripAndHostRequests) {
    StartHost();
    host.Answer(17, "<STARTUPINFO Error=\"\"/>");
    CCommFP link;
    std::string reply;
    // Before Open a request returns at once with its own code, so callers can tell a closed link
    // from a host that does not answer.
    EXPECT_EQ(link.Request(17, "x", reply), CCommFP::kNotOpen);
    link.SetCallbacks(nullptr, &EchoRequest, nullptr);
    ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);

    EXPECT_EQ(link.Request(17, "<GET_STARTUPINFO Version=\"1\"/>", reply), CCommFP::kAnswered);
    EXPECT_EQ(reply, "<STARTUPINFO Error=\"\"/>");
    // The text on the wire is the decimal code, a comma and the payload unchanged.
    EXPECT_TRUE(HasText("17,<GET_STARTUPINFO Version=\"1\"/>")(host.Received()));
    // An unscripted code is answered with an empty text.
    EXPECT_EQ(link.Request(99, "", reply), CCommFP::kAnswered);
    EXPECT_EQ(reply, "");

    // The host's own requests reach the request function with code and payload.
    std::string answer;
    ASSERT_TRUE(host.Send(16, "<GETINFO/>", &answer));
    EXPECT_EQ(answer, "16|<GETINFO/>");
    // An empty payload is still a request: "7," reaches the function and its answer is "7|".
    ASSERT_TRUE(host.Send(7, "", &answer));
    EXPECT_EQ(answer, "7|");
    // The link answers a keep-alive by itself. Had the text reached EchoRequest, the answer would
    // contain a bar.
    ASSERT_TRUE(host.SendText("C6", &answer));
    EXPECT_EQ(answer, "Ok");
    // A comma at the start is no request: no answer at all.
    EXPECT_FALSE(host.SendText(",x", &answer, 400));
    // A text without a comma that is not one of the fixed words is dropped, and the request
    // function is not called.
    EXPECT_FALSE(host.SendText("no comma", &answer, 400));
    // The listener still serves afterwards.
    ASSERT_TRUE(host.Send(5, "y", &answer));
    EXPECT_EQ(answer, "5|y");
}

// Without a request function the host still gets a text, so it does not have to run into its
// timeout.
TEST_F(HostLinkTest, NoRequestFunctionAnswersNotImplemented) {
    StartHost();
    CCommFP link;
    ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
    std::string answer;
    ASSERT_TRUE(host.Send(16, "", &answer));
    EXPECT_EQ(answer, "not implemented");
}

TEST_F(HostLinkTest, TextsThatDoNotFitAreRefusedNotLeftStale) {
    StartHost(64);
    host.Answer(17, "first answer");
    CCommFP link;
    link.SetCallbacks(nullptr, &EchoRequest, nullptr);
    ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
    std::string reply;
    ASSERT_EQ(link.Request(17, "", reply), CCommFP::kAnswered);
    // Taken after the first successful request, so the later count shows which of the next two
    // requests reached the host.
    const size_t before = host.Received().size();
    // "17," + 61 bytes is 64: no room for the NUL.
    EXPECT_EQ(link.Request(17, std::string(61, 'p'), reply), CCommFP::kTooLong);
    // One byte less fits exactly: 3 for "17,", 60 of payload and 1 for the NUL make 64.
    EXPECT_EQ(link.Request(17, std::string(60, 'p'), reply), CCommFP::kAnswered);
    // Just one more message arrived: the refused text was stopped before anything was signalled to
    // the host.
    EXPECT_EQ(host.Received().size(), before + 1);

    // A reply too long for the block becomes an error text; the host never reads the old content.
    link.Close();
    link.SetCallbacks(nullptr, &DoubleRequest, nullptr);
    ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
    std::string answer;
    // The reply is 62 bytes plus the NUL, 63 in all, and fits the 64-byte block.
    ASSERT_TRUE(host.Send(3, std::string(31, 'q'), &answer));
    EXPECT_EQ(answer, std::string(62, 'q'));
    // The request itself, "3," plus 40 bytes, fits; the doubled reply of 80 bytes does not. The
    // error text sent instead has to fit the same 64 bytes.
    ASSERT_TRUE(host.Send(3, std::string(40, 'q'), &answer));
    EXPECT_EQ(answer, CCommFP::kReplyTooLong);
}

// With the colon present but no number the size is taken as 0, and Open succeeds. Even the
// shortest request, "17," and its NUL, needs 4 bytes, so each text is refused with kTooLong.
// Without the colon the argument would be refused outright.
TEST_F(HostLinkTest, ZeroSizeOpensButRefusesEveryText) {
    StartHost(64);
    CCommFP link;
    ASSERT_EQ(link.Open(host.Name() + ":"), CCommFP::kOpened);
    std::string reply;
    EXPECT_EQ(link.Request(17, "", reply), CCommFP::kTooLong);
    EXPECT_EQ(link.ViewSize(), 0u);
}

TEST_F(HostLinkTest, HostCodesAnsweredFromTheLockedState) {
    StartHost();
    device::CCommCOITesk coi;
    // The object is its own context here, which is what AnswerAsDevice casts back to. It is
    // registered before Open, so the first host request already finds it.
    coi.Register(&coi, &AnswerAsDevice);
    // The document is reached through a function run by the state object instead of a reference
    // handed out, so access stays inside the call.
    coi.WithPageConfig([](CXmlDocument& document) {
        return document.LoadXml(
            "<SET_TESKSETUP_CONFIGURATION Error=\"\"><ANALOG_INPUT Address=\"1\"/></SET_TESKSETUP_CONFIGURATION>");
    });
    ASSERT_EQ(coi.Channel().Open(host.Argument()), CCommFP::kOpened);

    std::string answer;
    // All three flags are set so that one answer shows where each ends up: the page in the Error
    // text, the other two as "1" in their attributes.
    coi.SetPageModified(true);
    coi.SetParamFileModified(true);
    coi.SetConfigModified(true);
    ASSERT_TRUE(host.Send(20, "", &answer));
    EXPECT_EQ(answer,
              "<CAN_END_CONFIGURE Error=\"You have modified some Drive parameters.\nPlease confirm or cancel the "
              "current page.\" ParamFileDataChanged=\"1\" MardexDataChanged=\"1\"/>");
    // With the page flag cleared, the next code 20 answer has an empty Error; the parameters flag
    // stays set until the end.
    coi.SetPageModified(false);
    // The answer is the document stored above with its root renamed from SET_ to GET_; attributes
    // and children are kept.
    ASSERT_TRUE(host.Send(22, "", &answer));
    EXPECT_EQ(answer,
              "<GET_TESKSETUP_CONFIGURATION Error=\"\"><ANALOG_INPUT Address=\"1\"/></GET_TESKSETUP_CONFIGURATION>");
    // Code 22 cleared the configuration flag; a second one reports the same document.
    ASSERT_TRUE(host.Send(20, "", &answer));
    EXPECT_EQ(answer, "<CAN_END_CONFIGURE Error=\"\" ParamFileDataChanged=\"1\" MardexDataChanged=\"0\"/>");
    // Codes 17 and 21 are requests the configurator makes of the host. Coming from the host, they
    // fall into the same last branch as a code nobody uses, such as 99.
    for (long code : {17L, 21L, 23L, 99L}) {
        ASSERT_TRUE(host.Send(code, "", &answer));
        EXPECT_EQ(answer, strprintf("unknown code: %ld", code));
    }
}

TEST_F(HostLinkTest, ConfiguratorRequestsOfTheHostLinkState) {
    StartHost();
    // Codes 20 and 21 are accepted and 22 is refused, so one run covers both outcomes of a
    // request.
    host.Answer(20, "<CAN_END_CONFIGURE Error=\"\"/>");
    host.Answer(21, "<SET_TESKSETUP_CONFIGURATION Error=\"\"><CAPTURES/></SET_TESKSETUP_CONFIGURATION>");
    host.Answer(22, "<GET_TESKSETUP_CONFIGURATION Error=\"host refuses\"/>");
    device::CCommCOITesk coi;
    ASSERT_EQ(coi.Channel().Open(host.Argument()), CCommFP::kOpened);

    // The answer's document is kept: its CAPTURES child goes out again in the code 22 request
    // further down.
    EXPECT_EQ(coi.RequestPageConfiguration(), 0);
    // The root name X does not matter: the request carries the children under CAN_END_CONFIGURE,
    // with the two flags added as attributes.
    coi.WithEndConfigure([](CXmlDocument& document) { return document.LoadXml("<X Error=\"\"><CAPTURES/></X>"); });
    coi.SetConfigModified(true);
    EXPECT_EQ(coi.SendCanEndConfigure(), 0);
    // 2 means that the host answered with a filled Error attribute, whose text is then in
    // LastError.
    EXPECT_EQ(coi.SendPageConfiguration(), 2);
    EXPECT_EQ(coi.LastError(), "host refuses");
    // An empty error text leaves the attribute out altogether, and a filled one is sent as Error.
    coi.SendSaveParamFile("");
    coi.SendSaveParamFile("Parameters file not saved");
    const Messages received = host.Received();
    // The exact count, with the indexes below, fixes both the order of the requests and that
    // nothing else was sent between them.
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0].text, "21,<SET_TESKSETUP_CONFIGURATION/>");
    EXPECT_EQ(received[1].text,
              "20,<CAN_END_CONFIGURE Error=\"\" ParamFileDataChanged=\"0\" MardexDataChanged=\"1\"><CAPTURES/>"
              "</CAN_END_CONFIGURE>");
    EXPECT_EQ(received[2].text, "22,<GET_TESKSETUP_CONFIGURATION Error=\"\"><CAPTURES/></GET_TESKSETUP_CONFIGURATION>");
    EXPECT_EQ(received[3].text, "19,<SAVE_PARAM_FILE/>");
    EXPECT_EQ(received[4].text, "19,<SAVE_PARAM_FILE Error=\"Parameters file not saved\"/>");

    // An empty answer cannot be loaded as XML and gives 1, while a loadable one with an error
    // gives 2, so the two failures stay apart.
    host.Answer(20, "");
    EXPECT_EQ(coi.SendCanEndConfigure(), 1);
    EXPECT_EQ(coi.LastError(), "TeskSetup - CAN_END_CONFIGURE: xml string load error");
    host.Answer(20, "<CAN_END_CONFIGURE Error=\"busy\"/>");
    EXPECT_EQ(coi.SendCanEndConfigure(), 2);
    EXPECT_EQ(coi.LastError(), "busy");
}

TEST_F(HostLinkTest, KeepAliveAfterQuietAndHostKeepAliveDuringARequest) {
    StartHost();
    host.Answer(17, "answer", 50);
    host.KeepAliveAfterAnswer(17, 30);
    CCommFP link;
    // Taken before Open, so the measured time includes the opening and cannot come out shorter
    // than the real quiet time.
    const auto opened = Clock::now();
    ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
    ASSERT_TRUE(host.WaitForReceived(HasText("C6"), 7000));
    const Messages received = host.Received();
    // Nothing else was sent, so the last message is the keep-alive. This checks that it is not
    // early, with 50 ms of tolerance; the wait above sets the upper limit.
    EXPECT_GE(MsSince(opened, received.back().at), CCommFP::kKeepAliveOpenMs - 50);
    EXPECT_TRUE(link.IsOpen());

    // The host's keep-alive sent while the request runs is answered, after the request got its own answer.
    std::string reply;
    // The reply must be "answer" and not the host's "C6", although both come from the host within
    // the same exchange.
    EXPECT_EQ(link.Request(17, "", reply), CCommFP::kAnswered);
    EXPECT_EQ(reply, "answer");
    // "Ok" is looked for among the replies the host got, not among the requests it received,
    // because it answers the host's own text.
    ASSERT_TRUE(host.WaitForReply(HasText("Ok"), 3000));
    EXPECT_TRUE(link.IsOpen());
}

TEST_F(HostLinkTest, SilentHostClosesTheLink) {
    StartHost();
    ClosedFlag closed;
    CCommFP link;
    link.SetCallbacks(&closed, nullptr, &ClosedFlag::OnClosed);
    // Set before Open, so the host answers nothing from the first moment. Open succeeds all the
    // same, since it needs the objects and no reply.
    host.SetSilent(true);
    closed.start = Clock::now();
    ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
    std::string reply;
    EXPECT_EQ(link.Request(17, "", reply), CCommFP::kNoAnswer);
    // Quiet from the end of that request: keep-alive after 4400 ms, no answer within 2000 ms.
    const auto quietFrom = Clock::now();
    // The wait of 8000 ms is longer than the limit checked next, so a link that closes somewhat
    // late fails with its measured time.
    ASSERT_TRUE(closed.WaitFor(8000));
    // 4400 ms of quiet and 2000 ms of waiting make 6400; the 300 ms allow for thread scheduling.
    EXPECT_LE(MsSince(quietFrom, Clock::now()), 6400 + 300);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Request(17, "", reply), CCommFP::kNotOpen);
    // Checked after the refused request as well, so neither the timeout nor that request may
    // report the closing twice.
    EXPECT_EQ(closed.calls.load(), 1);
    // The link opens again on the same objects once the host answers.
    host.SetSilent(false);
    EXPECT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
}

TEST_F(HostLinkTest, HostCloseEndsTheLinkAndOurCloseReachesTheHost) {
    StartHost();
    ClosedFlag closed;
    {
        CCommFP link;
        link.SetCallbacks(&closed, nullptr, &ClosedFlag::OnClosed);
        ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
        // "Close" expects no answer, hence the null pointer.
        host.SendText("Close", nullptr);
        ASSERT_TRUE(closed.WaitFor(2000));
        EXPECT_FALSE(link.IsOpen());
    }
    // The link had ended before its destructor ran, so the destructor must not send a "Close" back
    // to the host that asked for it.
    EXPECT_FALSE(HasText("Close")(host.Received()));
    {
        CCommFP link;
        // No call to Close here: leaving the block destroys an open link, and that is what sends
        // "Close".
        ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
    }
    EXPECT_TRUE(host.WaitForReceived(HasText("Close"), 1000));
    // Closed by the configurator itself: nothing goes to the host.
    const size_t before = host.Received().size();
    {
        CCommFP link;
        ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
        link.Close();
    }
    // Gives a wrongly sent message time to arrive; counting at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(host.Received().size(), before);
}

// A hostile host cuts its blocks after Open: whichever side speaks next, the configurator reads and
// writes nothing past the objects' end, the link ends and says why.
TEST_F(HostLinkTest, ShrunkenBlocksEndTheLinkWithAnError) {
    // Both directions are tried because they read the blocks in different places: the listener for
    // a host request, the calling thread for one of our own.
    for (const bool hostSpeaks : {true, false}) {
        SCOPED_TRACE(hostSpeaks ? "host's request" : "configurator's request");
        StartHost();
        auto prompts = std::make_shared<platform::ScriptedPrompt>();
        platform::ScopedPromptHandler scoped(prompts);
        // One answer is queued for the one error box the link is expected to show.
        prompts->answer(platform::IDOK);
        ClosedFlag closed;
        CCommFP link;
        link.SetCallbacks(&closed, &EchoRequest, &ClosedFlag::OnClosed);
        ASSERT_EQ(link.Open(host.Argument()), CCommFP::kOpened);
        // The blocks are cut after Open has mapped them. Touching a mapped page beyond the end of
        // its object raises SIGBUS, so a missing size check would end the whole test program here.
        ASSERT_TRUE(host.ShrinkObjects(0));
        if (hostSpeaks) {
            std::string answer;
            EXPECT_FALSE(host.Send(16, "<GETINFO/>", &answer, 1000));
        } else {
            // Filled beforehand to show that a failed request empties the reply and leaves no
            // earlier content in it.
            std::string reply = "stale";
            EXPECT_EQ(link.Request(17, "<GET_STARTUPINFO/>", reply), CCommFP::kBlockShrunk);
            EXPECT_EQ(reply, "");
        }
        ASSERT_TRUE(closed.WaitFor(3000));
        EXPECT_FALSE(link.IsOpen());
        std::string reply;
        EXPECT_EQ(link.Request(17, "", reply), CCommFP::kNotOpen);
        // The whole list is compared, so a second box for the same failure would be noticed too.
        ASSERT_EQ(prompts->texts(), std::vector<std::string>{CCommFP::kShrunkText});
        EXPECT_EQ(prompts->records()[0].request.caption, CCommFP::kLinkErrorCaption);
        // The fixture's host is used for both rounds; its objects have to go before StartHost
        // creates them again.
        host.Destroy();
    }
}

TEST(HostLinkParse, IncomingTexts) {
    // Rows worth knowing: the split is at the first comma, so "<A/>,b" stays whole; "x" is no
    // number and gives code 0; a blank before the digits is skipped; the fixed words must match
    // exactly, so "C6 " is ignored.
    const struct {
        std::string text;
        CCommFP::Incoming::Kind kind;
        long code;
        std::string payload;
    } cases[] = {
        {"C6", CCommFP::Incoming::KeepAliveText, 0, ""}, {"Close", CCommFP::Incoming::CloseText, 0, ""},
        {"16,", CCommFP::Incoming::RequestText, 16, ""}, {"22,<A/>,b", CCommFP::Incoming::RequestText, 22, "<A/>,b"},
        {"x,y", CCommFP::Incoming::RequestText, 0, "y"}, {" 7,y", CCommFP::Incoming::RequestText, 7, "y"},
        {",x", CCommFP::Incoming::Ignored, 0, ""},       {"C6 ", CCommFP::Incoming::Ignored, 0, ""},
        {"", CCommFP::Incoming::Ignored, 0, ""},
    };
    for (const auto& c : cases) {
        const auto incoming = CCommFP::ParseIncoming(c.text);
        EXPECT_EQ(incoming.kind, c.kind) << c.text;
        EXPECT_EQ(incoming.code, c.code) << c.text;
        EXPECT_EQ(incoming.payload, c.payload) << c.text;
    }
    // The array has no NUL, so ReadBlock has to stop at the size it is given: 5 bytes give
    // "16,ab", 3 bytes give "16,".
    const char block[] = {'1', '6', ',', 'a', 'b'};
    EXPECT_EQ(CCommFP::ReadBlock(block, sizeof block), "16,ab");
    EXPECT_EQ(CCommFP::ReadBlock(block, 3), "16,");
}

}  // namespace

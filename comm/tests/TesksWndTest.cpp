// The communication window against the simulator: connection strings, cell texts and retries, the
// core's notifications turned into calls of the owner, offline connection and settings.
#include <gtest/gtest.h>

#include "MainFixture.h"
#include "comm/NotifyTargets.h"
#include "comm/TesksWnd.h"
#include "model/ParamDw.h"
#include "xml/XmlDocument.h"

namespace {

using devsim::Fault;
using devsim::FaultKind;
using namespace std::chrono_literals;

// Records what the window asks of the device object.
class RecordingOwner : public ITesksWndOwner {
public:
    // The connection is copied before the answer is given, so a test sees what the dialog would
    // have shown. Answers are used up from the front. With none left the dialog is cancelled, so
    // an unexpected extra dialog ends the connection attempt instead of repeating it.
    int RunConnectDialog(CTesksWnd& window) override {
        dialogs.push_back(window.Connection());
        const int answer = answers.empty() ? platform::IDCANCEL : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    }
    int RunBridgeNodeDialog(CTesksWnd&) override { return 0; }
    void RebuildUnitConversion() override { calls.push_back("units"); }
    void InputStatusNotified(CParamDw& cell) override { calls.push_back("inputs " + std::to_string(cell.GetValue())); }
    void ModeOfOperationNotified(CParamDw&) override { calls.push_back("mode"); }
    void MotorTypeNotified(uint32_t type) override { calls.push_back("motor " + std::to_string(type)); }
    void StatusWordNotified(CParamDw&) override { calls.push_back("status"); }
    void ConnectionLost(int channel, int node, int state, bool notBridgeLibrary) override {
        // The order is channel, node, state and the library flag as 1 or 0, so "lost 2 1 1 1"
        // means channel 2, node 1.
        calls.push_back(strprintf("lost %d %d %d %d", channel, node, state, notBridgeLibrary ? 1 : 0));
    }
    void ClearConnectionLostFlag() override { calls.push_back("clear lost flag"); }
    void BrandChanged() override { calls.push_back("brand"); }
    void ClearParameters() override { calls.push_back("clear parameters"); }
    void LoadDeviceDescription(const CXmlDocument&) override { calls.push_back("load description"); }

    std::vector<int> answers;
    std::vector<_CONNECTIONINFO> dialogs;
    std::vector<std::string> calls;
};

// A window whose cell calls meet lock time-outs first: no channel built so far produces them.
class LockingWnd : public CTesksWnd {
public:
    using CTesksWnd::CTesksWnd;
    std::vector<int> script;  // results to give before the real call
    // Counts scripted and real calls alike, which makes the retries of ReadCell and WriteCell
    // visible.
    int calls = 0;

protected:
    // Replacing only this inner call leaves the retry and error text logic of the window's
    // ReadCell as it is. Once the script is used up, the call goes to the real core.
    int CoreReadCell(const char* name, uint32_t* value) override {
        ++calls;
        if (!script.empty()) return Next();
        return CTesksWnd::CoreReadCell(name, value);
    }
    int CoreWriteCell(const char* name, uint32_t value) override {
        ++calls;
        if (!script.empty()) return Next();
        return CTesksWnd::CoreWriteCell(name, value);
    }

private:
    // The script must not be empty, since front() on an empty vector is undefined. Both callers
    // check that first.
    int Next() {
        const int code = script.front();
        script.erase(script.begin());
        return code;
    }
};

class TesksWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file goes into the brand folder and the simulator loads the same one, so the window
        // and the device work from one set of cells.
        const auto file = brand.folder() / "Drive_1201.xml";
        coretest::WriteText(file, coretest::DictionaryXml({}));
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(file.string(), &error)) << error;
        coretest::DriveComponents(sim);
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        wnd = std::make_unique<LockingWnd>(&owner, &brand.packages);
        // The pseudo-terminal is not among the machine's ports: offer it as a serial channel.
        channel = wnd->Core()->AddChannel(path, kChannelSerial, path);
        // Short, so that tests with a silent device stay fast. ConnectionStrings also expects this
        // value as the guard period of a new node.
        wnd->Connection().pcTimeoutMs = 150;
    }

    // The window goes first, so its channel is closed while the simulator still holds the other
    // end of the line. This also runs when an assertion in SetUp failed; resetting a null window
    // does nothing.
    void TearDown() override {
        wnd.reset();
        sim.Stop();
    }

    // Gives the name of the root itself, or of its first element child when the root has no name.
    // The result is empty when neither exists.
    std::string DocumentRootName() {
        const CXmlNode& r = deviceXml.GetRoot();
        if (!r.GetName().empty()) return r.GetName();
        for (const auto& child : r.Children())
            if (child->IsElement()) return child->GetName();
        return {};
    }

    // Connect picks up the string stored just before it. The 7 is an arbitrary owner value that a
    // test reads back through OwnerValue, and the final false selects the interactive mode, in
    // which dialogs and messages may appear.
    int ConnectWith(const std::string& text) {
        wnd->SetPendingConnectionString(text);
        return wnd->Connect(7, &identity, &deviceXml, false);
    }

    // The order of these members matters. The brand is built from the path of root, and
    // promptScope from prompts. The window gets pointers to owner and brand, so both are declared
    // before it and outlive it.
    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    coretest::TestBrand brand{root.path()};
    devsim::DeviceSimulator sim;
    RecordingOwner owner;
    std::unique_ptr<LockingWnd> wnd;
    CDeviceIdentity identity;
    CXmlDocument deviceXml;
    std::string path;
    int channel = -1;
};

TEST_F(TesksWndTest, ConnectionStrings) {
    // The simulator has to answer as node 5, or the search would end like the one for node 9 in
    // NodeNotFoundAsksAgain.
    sim.SetSlaveId(5);
    ASSERT_EQ(ConnectWith(path + ":rate115200 node5"), CTesksWnd::kConnected) << wnd->WindowErrorText();
    EXPECT_TRUE(owner.dialogs.empty());
    EXPECT_EQ(wnd->Core()->GetModbusChannel(channel)->RequestedSettings().baudRate, 115200u);
    EXPECT_GE(wnd->Core()->FindNode(5, channel), 0);
    EXPECT_EQ(wnd->Core()->GetDefaultNodeId(), 5);
    EXPECT_EQ(DocumentRootName(), "xml");
    // The connect resets the lost flag before it makes any other call to the owner.
    EXPECT_EQ(owner.calls.front(), "clear lost flag");
    EXPECT_EQ(wnd->Connection().toNode, 5);
    EXPECT_EQ(wnd->OwnerValue(), 7u);
    // The serial block sets the guard defaults of new nodes: period = the time-out, life factor 1.
    EXPECT_EQ(CMainTestProbe::Node(*wnd->Core(), wnd->Core()->FindNode(5, channel))->guardPeriodMs, 150);
    EXPECT_EQ(CMainTestProbe::Node(*wnd->Core(), wnd->Core()->FindNode(5, channel))->lifeFactor, 1);

    // Keywords are matched without case, and the time-out is taken.
    wnd->Disconnect(true);
    // After the disconnect the port is offered again under a fresh index, and the check of the
    // reply time-out below looks the channel up by that index.
    channel = wnd->Core()->AddChannel(path, kChannelSerial, path);
    ASSERT_EQ(ConnectWith(path + ":RATE57600 Node5 TimeOut200"), CTesksWnd::kConnected);
    EXPECT_EQ(wnd->Connection().pcTimeoutMs, 200);
    EXPECT_EQ(wnd->Core()->GetModbusChannel(channel)->RequestedSettings().replyTimeoutMs, 200u);
}

TEST_F(TesksWndTest, RefusedStringsAndConfirm) {
    struct Case {
        std::string text;
        std::string error;  // window error text afterwards
    };
    std::string upper = path;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {"/dev/nothing:rate9600", "'/dev/nothing' port not found"},
        {upper + ":node5", "'" + upper + "' port not found"},  // device paths are case-sensitive
        {"no colon at all", ""},
        {":rate9600", ""},
    };
    wnd->FillChannelList();
    for (const Case& c : cases) {
        owner.dialogs.clear();
        // One answer for each string: the refused string leads to the dialog, and cancelling it
        // there ends the connect with kCancelled.
        owner.answers = {platform::IDCANCEL};
        EXPECT_EQ(ConnectWith(c.text), CTesksWnd::kCancelled) << c.text;
        EXPECT_EQ(owner.dialogs.size(), 1u) << c.text;  // the dialog instead
        // Strings without a usable port name carry an empty expectation, and for them the window's
        // text is not compared.
        if (!c.error.empty()) {
            EXPECT_EQ(wnd->WindowErrorText(), c.error);
        }
    }
    // A refused string leads straight to the dialog; no message box comes up in between.
    EXPECT_EQ(prompts->count(), 0u);

    // "confirm" shows the dialog filled in; its OK connects.
    owner.dialogs.clear();
    owner.answers = {platform::IDOK};
    ASSERT_EQ(ConnectWith(path + ":rate38400 node1 confirm"), CTesksWnd::kConnected);
    ASSERT_EQ(owner.dialogs.size(), 1u);
    // The recorded copy dates from before the OK, so these values show that the string was parsed
    // into the connection before the dialog opened.
    EXPECT_EQ(owner.dialogs[0].baudRate, 38400u);
    EXPECT_EQ(owner.dialogs[0].channelIndex, channel);
}

TEST_F(TesksWndTest, NodeNotFoundAsksAgain) {
    // Two answers for two stages: the message about the missing node gets OK, which brings up the
    // connect dialog, and that one is cancelled. The result is therefore kCancelled and not
    // kConnectFailed.
    owner.answers = {platform::IDCANCEL};
    prompts->answer(platform::IDOK);
    ASSERT_EQ(ConnectWith(path + ":node9"), CTesksWnd::kCancelled);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Node not found! Wrong connection parameters? Please try again.");
    EXPECT_EQ(prompts->records()[0].request.caption, "New Connection");
    // Automatic mode gives up without a message.
    prompts->clear();
    wnd->Connection().fromNode = 9;
    wnd->Connection().channelIndex = channel;
    wnd->Connection().uiKind = 1;
    // The last argument selects the automatic mode. With nobody to ask, the failed search is
    // returned as kConnectFailed at once.
    EXPECT_EQ(wnd->Connect(0, &identity, &deviceXml, true), CTesksWnd::kConnectFailed);
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(TesksWndTest, CellTextsOverTheSimulator) {
    ASSERT_EQ(ConnectWith(path + ":node1"), CTesksWnd::kConnected);
    struct Case {
        bool write;
        const char* name;
        int code;
        std::string text;
        int calls;
    };
    // One core call in each row: these codes are final and are not retried, unlike the lock
    // time-outs in the next test. The same code can give different texts for reading and writing,
    // as the -30 rows show.
    const Case cases[] = {
        {false, "Missing", -303, "Internal error: cell 'Missing' not found", 1},
        {true, "Missing", -303, "Internal error: cell 'Missing' not found", 1},
        {false, "NoModbus", -30, "Not available address on 'NoModbus',(-30):Item not readable in Modbus connection", 1},
        {true, "NoModbus", -30, "Not available address on 'NoModbus',(-30):Item not writable in Modbus connection", 1},
        {true, "ReadOnly", -309, "Write error on 'ReadOnly',(-309):Item not writable", 1},
        {false, "WriteOnly", -308, "Read error on 'WriteOnly',(-308):Item not readable", 1},
        {false, "U16", 0, "", 1},
    };
    for (const Case& c : cases) {
        wnd->calls = 0;
        uint32_t value = 5;
        const int result = c.write ? wnd->WriteCell(c.name, 5) : wnd->ReadCell(c.name, &value);
        EXPECT_EQ(result, c.code) << c.name;
        EXPECT_EQ(wnd->CellErrorText(), c.text) << c.name;
        EXPECT_EQ(wnd->LastCellResult(), c.code);
        EXPECT_EQ(wnd->calls, c.calls) << c.name;
    }
    // A failure of the line: the channel's code and text.
    sim.InjectFault(Fault{FaultKind::Silence, -1});
    const int code = wnd->WriteCell("U16", 1);
    EXPECT_GT(code, 0);
    // rfind with position 0 tests whether the text starts with the prefix. What follows the colon
    // comes from the channel and is left open.
    EXPECT_EQ(wnd->CellErrorText().rfind(strprintf("Write error on 'U16',(%d):", code), 0), 0u) << wnd->CellErrorText();
    uint32_t value = 0;
    const int readCode = wnd->ReadCell("U16", &value);
    EXPECT_EQ(wnd->CellErrorText().rfind(strprintf("Read error on 'U16',(%d):", readCode), 0), 0u)
        << wnd->CellErrorText();
}

TEST_F(TesksWndTest, LockTimeoutsAreRetriedThreeTimes) {
    ASSERT_EQ(ConnectWith(path + ":node1"), CTesksWnd::kConnected);
    struct Case {
        bool write;
        std::vector<int> script;
        int result;
        int calls;
        const char* text;
    };
    // Three calls is the limit. With {-123, -123} the third call reaches the core and succeeds;
    // with three scripted codes the last one is returned. In the mixed row both the result and the
    // text follow the final -124, not the -123 that came first.
    const Case cases[] = {
        {true, {-123, -123}, 0, 3, ""},
        {false, {-124}, 0, 2, ""},
        {false, {-123, -123, -123}, -123, 3, "lock timeout on 'U16',(-123):"},
        {true, {-123, -123, -123}, -123, 3, "lock timeout error on 'U16',(-123):"},
        {false, {-124, -124, -124}, -124, 3, "CAN card lock timeout on 'U16',(-124):"},
        {true, {-123, -124, -124}, -124, 3, "CAN card lock timeout on 'U16',(-124):"},
    };
    for (const Case& c : cases) {
        wnd->script = c.script;
        wnd->calls = 0;
        uint32_t value = 0;
        EXPECT_EQ(c.write ? wnd->WriteCell("U16", 3) : wnd->ReadCell("U16", &value), c.result);
        EXPECT_EQ(wnd->calls, c.calls);
        EXPECT_EQ(wnd->CellErrorText(), c.text);
        wnd->script.clear();
    }
}

TEST_F(TesksWndTest, NotificationsReachTheOwner) {
    ASSERT_EQ(ConnectWith(path + ":node1"), CTesksWnd::kConnected);
    const platform::WindowHandle h = wnd->handle();
    CParamDw cells[6];
    // Six codes lead to only five owner calls in the list below. The remaining code has no call of
    // its own, yet its cell still becomes valid.
    const uint32_t ids[] = {145, 146, 147, 148, 149, 150};
    // The window takes notifications only for cells that a group of it notifies.
    std::vector<std::unique_ptr<CNotifyTargetEntry>> entries;
    // The cells are declared before the entries that point to them, so the entries are destroyed
    // first. The value 1 set here comes back in "inputs 1" and "motor 1".
    for (int i = 0; i < 6; ++i) {
        entries.push_back(std::make_unique<CNotifyTargetEntry>(h, &cells[i]));
        cells[i].SetNotifyCode(ids[i]);
        cells[i].SetValue(1);
        // The cell's address travels in the first parameter, and a zero in the second reports a
        // good read. sendMessage returns only after the window has handled it, so the status can
        // be checked at once.
        EXPECT_EQ(platform::sendMessage(h, kCyclicNotifyMessage, reinterpret_cast<platform::WPARAM>(&cells[i]), 0), 1);
        EXPECT_EQ(cells[i].GetStatus(), kStatusValid);
    }
    CParamDw failed;
    CNotifyTargetEntry failedEntry(h, &failed);
    failed.SetNotifyCode(145);
    // A nonzero second parameter reports a failed read. The cell is marked, and the owner hears
    // nothing: the list below has no entry for it.
    platform::sendMessage(h, kCyclicNotifyMessage, reinterpret_cast<platform::WPARAM>(&failed), 1);
    EXPECT_EQ(failed.GetStatus(), kStatusReadError);

    // A lost node reported by the guard becomes the owner's connection-lost handling.
    const platform::LPARAM lost = channel << 16 | 1 << 8 | kNodeLost;
    platform::postMessage(h, kCoreNotifyMessage, 4, lost);
    // A node that is alive must not lead to an owner call. Both messages are posted, not sent, so
    // they are handled only while the loop is pumped.
    platform::postMessage(h, kCoreNotifyMessage, 4, channel << 16 | 1 << 8 | kNodeAlive);
    loop.pumpFor(50ms);
    owner.calls.erase(owner.calls.begin(), owner.calls.begin() + 1);  // the connect's flag reset
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"units", "inputs 1", "mode", "motor 1", "status",
                                                     strprintf("lost %d 1 1 1", channel)}));

    // Upload progress goes on to the relay window unchanged.
    std::vector<std::pair<platform::WPARAM, platform::LPARAM>> relayed;
    platform::FunctionTarget relay([&](platform::UINT message, platform::WPARAM w, platform::LPARAM l) {
        EXPECT_EQ(message, platform::WM_USER + 155);
        relayed.push_back({w, l});
        return platform::LRESULT{1};
    });
    // The relay has its own message number, given here. Only the two parameters pass through as
    // they are, and the relay's return value goes back to the sender.
    wnd->SetUploadRelay(relay.handle(), platform::WM_USER + 155);
    EXPECT_EQ(platform::sendMessage(h, kUploadRelayMessage, 21, 480), 1);
    EXPECT_EQ(relayed, (std::vector<std::pair<platform::WPARAM, platform::LPARAM>>{{21, 480}}));

    // Dictionary index progress.
    platform::sendMessage(h, kCoreNotifyMessage, 1, 1 << 30);
    EXPECT_TRUE(wnd->Progress().shown);
    EXPECT_EQ(wnd->Progress().title, "Building configuration files index.");
    // The top two bits select the step and the rest is a count. Step 2 sets the total to 10, and
    // step 3 gives what remains: with 4 left the position is 10 - 4 = 6.
    platform::sendMessage(h, kCoreNotifyMessage, 1, 2 << 30 | 10);
    platform::sendMessage(h, kCoreNotifyMessage, 1, static_cast<platform::LPARAM>(3u << 30 | 4));
    EXPECT_EQ(wnd->Progress().position, 6u);
    // Nothing remaining means the work is done, and the progress display closes.
    platform::sendMessage(h, kCoreNotifyMessage, 1, static_cast<platform::LPARAM>(3u << 30));
    EXPECT_FALSE(wnd->Progress().shown);
}

// A page destroys its group and frees its cells while the cyclic thread's notifications for them may
// still be queued: those must not reach the cells. The cell stays alive here so that the test can
// see whether it was touched.
TEST_F(TesksWndTest, NotificationQueuedBeforeItsGroupIsDestroyedIsDropped) {
    ASSERT_EQ(ConnectWith(path + ":node1"), CTesksWnd::kConnected);
    CMain* core = wnd->Core();
    // The run with the group alive is the control: it proves that a notification really was queued
    // and does reach the cell. Without it the other run would also pass if nothing had been
    // posted.
    for (const bool destroyFirst : {false, true}) {
        SCOPED_TRACE(destroyFirst ? "group destroyed" : "group alive");
        CParamDw cell;
        cell.SetNotifyCode(CTesksWnd::kNotifyStatus);
        const int group = core->GroupCreate(wnd->handle(), kCyclicNotifyMessage);
        ASSERT_GE(group, 0);
        ASSERT_GE(core->GroupAddItem4(group, "statusword", &cell), 0);
        owner.calls.clear();
        ASSERT_EQ(core->GroupExecute(group, true, 20), 0);
        ASSERT_EQ(core->ResumeCyclicThread(), 0);
        // The cyclic thread sets the status before it posts; stopping waits for its block to end.
        const auto bound = std::chrono::steady_clock::now() + 10s;
        // This wait sleeps and must not pump messages, or the notification would be delivered
        // before the group is destroyed. The bound keeps a dead cyclic thread from hanging the
        // test.
        while (cell.GetStatus() != kStatusValid && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(cell.GetStatus(), kStatusValid);
        ASSERT_EQ(core->GroupStop(group), 0);
        if (destroyFirst) {
            ASSERT_EQ(core->GroupDestroy(group), 0);
        }
        // The cyclic thread has already made the cell valid, so the status is set to another value
        // as a marker. If it is valid again after pumping, the window has touched the cell.
        cell.SetStatus(kStatusReadError);
        loop.pumpPending();
        EXPECT_EQ(cell.GetStatus(), destroyFirst ? kStatusReadError : kStatusValid);
        EXPECT_EQ(owner.calls, destroyFirst ? std::vector<std::string>{} : std::vector<std::string>{"status"});
        // The cell ends with this pass of the loop, so a group that still refers to it has to go
        // first.
        if (!destroyFirst) core->GroupDestroy(group);
    }
}

TEST_F(TesksWndTest, LostLinkThroughTheNodeGuard) {
    // The time-out in the string also becomes the guard period, so the guard polls every 60 ms and
    // the loss shows up quickly.
    ASSERT_EQ(ConnectWith(path + ":node1 timeout60"), CTesksWnd::kConnected);
    owner.calls.clear();
    ASSERT_TRUE(wnd->StartNodeGuard());
    // The guard first runs for about ten periods against a device that answers, so the loss below
    // comes from the silence and not from the start.
    loop.pumpFor(600ms);
    sim.InjectFault(Fault{FaultKind::Silence, -1});
    ASSERT_TRUE(loop.pumpUntil([&] { return !owner.calls.empty(); }, 5s));
    // The device stays silent during this extra time, and the list must still hold one entry: a
    // loss is reported once, not at each further period.
    loop.pumpFor(500ms);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{strprintf("lost %d 1 1 1", channel)}));
    wnd->Core()->StopNodeGuard();
}

TEST_F(TesksWndTest, OfflineConnectionFromAParametersFile) {
    CIdentity firmware;
    firmware.Set(1201, 3, 0, 0, kRoleFirmware);
    std::string file = TEST_DATA_DIR "/window/params_v2.xml";
    ASSERT_EQ(wnd->ConnectOffline(&identity, 120, &firmware, &file, 3, &deviceXml), CTesksWnd::kConnected)
        << (prompts->count() ? prompts->texts().front() : wnd->Core()->GetLastErrorText());
    EXPECT_TRUE(wnd->IsOffline());
    // The old parameters are cleared before the new description is loaded; the other way round the
    // clearing would follow the load.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"clear lost flag", "clear parameters", "load description"}));
    EXPECT_EQ(wnd->Connection().paramFileName, file);
    EXPECT_EQ(wnd->Connection().hardware, 120u);
    EXPECT_EQ(wnd->Connection().software, 1201u);
    uint32_t value = 0;
    EXPECT_EQ(wnd->ReadCell("U16", &value), 0);
    EXPECT_EQ(value, 0x3412u);
    EXPECT_EQ(prompts->count(), 0u);

    // An invalid firmware without a parameters file is refused.
    CIdentity invalid;
    std::string none;
    prompts->answer(platform::IDOK);
    EXPECT_EQ(wnd->ConnectOffline(&identity, 120, &invalid, &none, 3, &deviceXml), CTesksWnd::kRefused);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Invalid software product or parameters file");
    EXPECT_EQ(prompts->records()[0].request.caption, "Offline connection");

    // A file that is not a parameters file.
    prompts->clear();
    std::string bad = TEST_DATA_DIR "/window/not_there.xml";
    prompts->answer(platform::IDOK);
    wnd->ConnectOffline(&identity, 120, &firmware, &bad, 3, &deviceXml);
    // Further messages may follow the first, so only a minimum is required and only the first text
    // is compared.
    ASSERT_GE(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Missing or invalid parameters file format:\r\n" + bad);
}

TEST_F(TesksWndTest, ReconnectAfterAReset) {
    ASSERT_EQ(ConnectWith(path + ":node1"), CTesksWnd::kConnected);
    // A successful reconnect also leaves the node guard running, so it is stopped before the
    // device changes.
    EXPECT_EQ(wnd->ReconnectNode(&identity), 0) << wnd->Core()->GetLastErrorText();
    EXPECT_TRUE(wnd->Core()->NodeGuardRunning());
    EXPECT_TRUE(wnd->Core()->StopNodeGuard());

    // The device came back with another firmware.
    coretest::DriveComponents(sim, 4);
    // One answer for each of the two reconnects below: No makes the first return -20, Yes makes
    // the second return -310.
    prompts->answer({platform::IDNO, platform::IDYES});
    EXPECT_EQ(wnd->ReconnectNode(&identity), -20);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text,
              "Error reconnecting the node.\r\nNew node found: product code 1201 ver. 4\r\n\r\nWould you make a new "
              "connection to this node?");
    EXPECT_EQ(prompts->records()[0].request.caption, "Node Reconnect");
    EXPECT_EQ(wnd->ReconnectNode(&identity), -310);
}

TEST_F(TesksWndTest, OfflineChannelChosenByString) {
    wnd->Connection().paramFileName = TEST_DATA_DIR "/window/params_v2.xml";
    wnd->Connection().hardware = 120;
    ASSERT_EQ(ConnectWith("OFFLINE:"), CTesksWnd::kConnected)
        << (prompts->count() ? prompts->texts().front() : wnd->Core()->GetLastErrorText());
    EXPECT_TRUE(wnd->IsOffline());
    // Only the hardware code was set above, so the firmware code has to come from the parameters
    // file.
    EXPECT_EQ(identity.GetFirmware().code, 1201);
    uint32_t value = 0;
    EXPECT_EQ(wnd->ReadCell("U8", &value), 0);
    EXPECT_EQ(value, 200u);
    // An empty request log shows that neither the connect nor the cell read used the serial line.
    EXPECT_TRUE(sim.Requests().empty());

    // Without hardware code and parameters file there is nothing to simulate.
    wnd->Connection().paramFileName.clear();
    wnd->Connection().hardware = 0;
    EXPECT_EQ(ConnectWith("OFFLINE:"), CTesksWnd::kOfflineWithoutDevice);
}

TEST(TesksWndStatic, ParametersFileTitle) {
    std::string title, text;
    CDeviceIdentity identity;
    // The function is static, so this test needs no window, core or simulator.
    CTesksWnd::GetParamFileTitle(&title, TEST_DATA_DIR "/window/params_v2.xml", &identity, &text);
    EXPECT_EQ(title, "Test drive Ver.3 build 0");
    EXPECT_EQ(text, "<XML Hw=\"120\" HwRev=\"2\" Sw=\"1201\" SwRev=\"3\" build=\"0\"/>");
}

TEST_F(TesksWndTest, SettingsRoundTrip) {
    // The fields get values that differ from the defaults checked at the end, so one that is not
    // carried over shows up.
    _CONNECTIONINFO& c = wnd->Connection();
    c.hardware = 120;
    c.software = 1201;
    c.softwareVersion = 3;
    c.build = 4;
    c.driveDescription = "Drive & <co>";
    c.firmware.Set(1201, 3, 1, 2, kRoleFirmware);
    c.userParamFile = true;
    c.paramFileName = "/home/user/p.xml";
    c.baudRate = 115200;
    c.channelName = "/dev/ttyUSB0";
    c.fromNode = 4;
    c.toNode = 6;
    c.pcTimeoutMs = 1500;
    c.nodesToSearch = 9;
    c.bridgeIpAddress = 0xC0A8000A;
    c.bridgeBus = 2;
    c.bridgeNet = 3;
    c.bridgeNode = 5;
    c.bcIpAddress = 0x0A000001;
    c.bcBus = 4;
    c.bcNet = 2;
    c.bcNode = 1002;
    c.bcTimeoutMs = 3000;
    c.flags = 0;
    CXmlDocument settings;
    CXmlNode* node = settings.GetRoot().AddChild("CONNECTION");
    wnd->SaveSettings(*node);
    EXPECT_EQ(node->GetAttribute("UserParamFileName"), "True");
    // The count of 9 is not saved as it stands: 1 is written, and the second window reads 1 back.
    EXPECT_EQ(node->GetAttribute("MaxNodesToSearch"), "1");
    // Addresses are written as signed 32-bit numbers: 0xC0A8000A is 3232235530, and less
    // 4294967296 that is -1062731766. Loading has to turn this back into the same unsigned value.
    EXPECT_EQ(node->GetAttribute("BridgeIPAddress"), "-1062731766");

    LockingWnd other(&owner, &brand.packages);
    other.LoadSettings(*node);
    const _CONNECTIONINFO& d = other.Connection();
    EXPECT_EQ(d.hardware, 120u);
    EXPECT_EQ(d.software, 1201u);
    EXPECT_EQ(d.softwareVersion, 3u);
    EXPECT_EQ(d.build, 4u);
    EXPECT_EQ(d.driveDescription, "Drive & <co>");
    EXPECT_EQ(d.firmware, c.firmware);
    EXPECT_TRUE(d.userParamFile);
    EXPECT_EQ(d.paramFileName, "/home/user/p.xml");
    EXPECT_EQ(d.baudRate, 115200u);
    EXPECT_EQ(d.channelName, "/dev/ttyUSB0");
    EXPECT_EQ(d.fromNode, 4);
    EXPECT_EQ(d.toNode, 6);
    EXPECT_EQ(d.pcTimeoutMs, 1500);
    EXPECT_EQ(d.nodesToSearch, 1);
    EXPECT_EQ(d.bridgeIpAddress, 0xC0A8000Au);
    EXPECT_EQ(d.bridgeNet, 3);
    EXPECT_EQ(d.bridgeNode, 5);
    EXPECT_EQ(d.bcIpAddress, 0x0A000001u);
    EXPECT_EQ(d.bcBus, 4);
    EXPECT_EQ(d.bcNet, 2);
    EXPECT_EQ(d.bcNode, 1002);
    EXPECT_EQ(d.bcTimeoutMs, 3000u);
    // The bit stays clear after a filled element was loaded, while the empty element below sets
    // it.
    EXPECT_EQ(d.flags & _CONNECTIONINFO::kNotifyWrongXml, 0);

    // Defaults for a missing element.
    CXmlDocument empty;
    LockingWnd fresh(&owner, &brand.packages);
    fresh.LoadSettings(*empty.GetRoot().AddChild("CONNECTION"));
    EXPECT_EQ(fresh.Connection().channelName, "COM1");
    EXPECT_EQ(fresh.Connection().pcTimeoutMs, 1000);
    EXPECT_EQ(fresh.Connection().bcNode, 1001);
    EXPECT_EQ(fresh.Connection().flags & _CONNECTIONINFO::kNotifyWrongXml, _CONNECTIONINFO::kNotifyWrongXml);
}

}  // namespace

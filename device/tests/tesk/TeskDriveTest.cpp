// The device object's drive operations against the simulated CiA 402 drive.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "comm/ModbusChannel.h"
#include "testsupport/TeskFixture.h"
#include "device/values/ValueText.h"
#include "tools/devsim/DriveMachine.h"

namespace {

using platform::IDOK;

// Tests on this fixture put the simulated drive in a chosen state, script the message box answers
// they expect, call one device operation and then compare its result code with the words the drive
// received and the prompts that were shown.
class TeskDriveTest : public TeskTest {
protected:
    // The prompt checks come before the base class takes its part down. An unscripted prompt and a
    // leftover answer both fail the test, so a test must script exactly the answers it uses up.
    void TearDown() override {
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
        EXPECT_EQ(prompts->pendingAnswers(), 0u) << "a scripted prompt never came";
        TeskTest::TearDown();
    }
    // The drive machine in `state`, connected as a drive without a system manager, with the cached status word and mode display loaded.
    void ConnectDrive(int state, devsim::DriveOptions options = {}) {
        // The machine must exist and be in its state before Connect, so that the first status word
        // polled already shows that state. A failed ASSERT returns from this helper only, not from
        // the test that called it.
        drive = sim.EnableDrive(options);
        ASSERT_NE(drive, nullptr);
        drive->SetState(state);
        ASSERT_EQ(Connect(), 0);
        ASSERT_TRUE(Pump([&] {
            return device->ReadSet().DeviceProfile.statusword.IsValid() &&
                   device->ReadSet().Movement.ModeOfOperation.IsValid() &&
                   device->ReadSet().StepperMotor.DriveDynamicAlarm.IsValid();
        }));
        // The shipped description has the system manager's command cell: these runs go without it.
        device->m_hasSystemManager = false;
        // Connecting leaves control writes and prompts of its own. They are dropped here so that a
        // test can compare whole lists and see nothing but the effect of its own calls.
        drive->ClearWrites();
        prompts->clear();
    }
    // SetState and SetItem change the simulator alone; the device learns of it with a later poll.
    // This pumps the loop until the cached status word is valid and decodes to `state`, and
    // returns false if that does not happen in time.
    bool CachedStateIs(int state) {
        return Pump([&] {
            const CParamDw& word = device->ReadSet().DeviceProfile.statusword;
            return word.IsValid() && Cia402StateFromStatusword(word.GetValue()) == state;
        });
    }
    std::vector<uint16_t> ControlWrites() const { return drive->ControlWrites(); }
    // Function 3 is the Modbus read of holding registers, so writes to the cell still pass. With a
    // count of -1 the refusal holds until ClearFaults.
    void RefuseReads(const char* cell, uint8_t exception = 4) {
        devsim::Fault fault;
        fault.kind = devsim::FaultKind::Exception;
        fault.function = 3;
        fault.address = *sim.ItemAddress(cell);
        fault.exceptionCode = exception;
        fault.count = -1;
        sim.InjectFault(fault);
    }
    // Caption and text are joined into one string, so a single list comparison checks the wording,
    // the number and the order of the prompts.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& record : prompts->records())
            out.push_back(record.request.caption + ": " + record.request.text);
        return out;
    }

    // Set by ConnectDrive. Tests that call sim.EnableDrive again with other options go on using
    // this pointer, so they count on getting the same machine back.
    devsim::DriveMachine* drive = nullptr;
};

using Writes = std::vector<uint16_t>;

// A command cell that takes each command at once.
class CommandCell : public devsim::RegisterBehaviour {
public:
    // Reads 0 even right after a write, so a caller that waits for the command to clear is done at
    // its first look.
    uint8_t Read(uint16_t, uint16_t* value) override {
        *value = 0;
        return 0;
    }
    uint8_t Write(uint16_t, uint16_t value) override {
        // The lock allows the list to be filled on one thread while the test looks at it from
        // another; Written hands out a copy made under the same lock.
        std::lock_guard lock(mutex);
        written.push_back(value);
        return 0;
    }
    Writes Written() {
        std::lock_guard lock(mutex);
        return written;
    }

private:
    std::mutex mutex;
    Writes written;
};

// The words 6, 7 and 15 are the CiA 402 steps shutdown, switch on and enable operation, which lead
// from state 1 through 2 and 3 to 4. A drive that is already part of the way gets only the rest:
// from state 2 the list is 7, 15, and from state 4 it is empty. From a fault a 0 goes out first.
TEST_F(TeskDriveTest, EnableOperationAlongTheStateMachine) {
    struct Case {
        const char* what;
        int state;
        int hardwareEnable;  // -1: the read is refused
        // The state the machine refuses to leave, or -1 for none. With 3, the words 6 and 7 still
        // work and 15 has no effect, so the call gives up with result 2 and sends 0 to take the
        // stage back.
        int stuck;
        int result;
        Writes writes;
    } cases[] = {
        {"fault", 7, 1, -1, 0, {0, 6, 7, 15}},
        {"switch on disabled", 1, 1, -1, 0, {6, 7, 15}},
        {"ready", 2, 1, -1, 0, {7, 15}},
        {"already enabled", 4, 1, -1, 0, {}},
        {"hardware enable off", 1, 0, -1, 4, {}},
        {"hardware enable unreadable counts as on", 1, -1, -1, 0, {6, 7, 15}},
        {"stuck at switched on: the stage is taken back", 1, 1, 3, 2, {6, 7, 15, 0}},
    };
    // The connection is made once, by the first case. Later cases set the options and the state of
    // the machine under the live connection, which saves a connect for each row.
    bool connected = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::DriveOptions options;
        options.stuckState = c.stuck;
        if (!connected) {
            ConnectDrive(c.state, options);
            connected = true;
        } else {
            sim.EnableDrive(options);
            drive->SetState(c.state);
            drive->ClearWrites();
        }
        sim.ClearFaults();
        // The case before the unreadable one leaves the cell at 0, and nothing is stored here for
        // -1. The drive is still enabled in that case, so it is the refused read that counts as on
        // and not some value left in the cell.
        if (c.hardwareEnable < 0)
            RefuseReads("TestEnableHw");
        else
            sim.SetItem("TestEnableHw", c.hardwareEnable);
        EXPECT_EQ(device->EnableOperation(), c.result);
        // An empty list together with result 4 shows that the hardware enable is looked at before
        // the first control word goes out.
        EXPECT_EQ(ControlWrites(), c.writes);
        EXPECT_EQ(device->PauseDepth(), 0) << "polling resumed";
        sim.ClearFaults();
    }
    EXPECT_TRUE(Texts().empty());
}

// A write whose answer never comes may still have reached the drive: every failed enable ends with
// controlword 0 sent, and the drive is never left enabled.
TEST_F(TeskDriveTest, AFailedEnableNeverLeavesTheDriveEnabled) {
    // A lost answer and a refusal leave different traces. With Lost the word reaches the drive and
    // is listed: skip 2 from state 1 lets 6 and 7 be answered, loses the answer to 15, and the
    // closing 0 follows. With Exception the word is not taken: skip 1 from state 1 leaves just 6,
    // and since the fault stays on, a closing 0 would be refused too and cannot show up in the
    // list.
    struct Case {
        const char* what;
        int state;
        devsim::FaultKind kind;
        int skip;  // controlword requests answered before the fault hits every later one
        Writes writes;
    } cases[] = {
        {"switched on, the enable's answer lost", 3, devsim::FaultKind::Lost, 0, {15, 0}},
        {"ready, the switch-on's answer lost", 2, devsim::FaultKind::Lost, 0, {7, 0}},
        {"disabled, the enable's answer lost", 1, devsim::FaultKind::Lost, 2, {6, 7, 15, 0}},
        {"disabled, the first answer lost", 1, devsim::FaultKind::Lost, 0, {6, 0}},
        {"switched on, the enable refused", 3, devsim::FaultKind::Exception, 0, {}},
        {"disabled, the switch-on refused", 1, devsim::FaultKind::Exception, 1, {6}},
        {"fault, the enable's answer lost", 7, devsim::FaultKind::Lost, 3, {0, 6, 7, 15, 0}},
    };
    bool connected = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!connected) {
            ConnectDrive(c.state);
            connected = true;
        } else {
            drive->SetState(c.state);
        }
        drive->ClearWrites();
        sim.ClearFaults();
        // The hardware enable has to be on, or the call would return 4 before sending any control
        // word and the fault under test would not be reached.
        sim.SetItem("TestEnableHw", 1);
        devsim::Fault fault;
        fault.kind = c.kind;
        fault.address = *sim.ItemAddress("controlword");
        fault.skip = c.skip;
        fault.count = -1;
        sim.InjectFault(fault);
        // Only failure as such is asked for here, not a certain code; what matters is the state
        // and the writes checked below.
        EXPECT_NE(device->EnableOperation(), 0);
        sim.ClearFaults();
        EXPECT_NE(drive->State(), 4) << "the drive was left enabled";
        // Lost answers are repeated by the channel: the drive may see a command more than once.
        Writes writes = ControlWrites();
        // Collapses neighbouring equal words, so 15, 15, 0, 0 becomes 15, 0. The order of the
        // different commands is still compared, but a command sent twice in a row on purpose would
        // not be noticed.
        writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(device->PauseDepth(), 0);
    }
}

// The frame's enable and disable commands follow the drive as the polled status word changes.
TEST_F(TeskDriveTest, TheCommandMapFollowsTheDrive) {
    // The frame's command numbers. CommandState gives 1 for a command that can be chosen and 0 for
    // one that is greyed.
    constexpr int kDriveEnable = 0x8024, kDriveDisable = 0x804C;
    ConnectDrive(1);
    sim.SetItem("TestEnableHw", 1);
    ASSERT_TRUE(CachedStateIs(1));
    EXPECT_EQ(owner.CommandState(kDriveEnable), 1);
    EXPECT_EQ(owner.CommandState(kDriveDisable), 0);

    ASSERT_EQ(device->EnableOperation(), 0);
    // The return of EnableOperation does not mean that the frame has been told, so the loop is
    // pumped until the command appears. The opposite command is then checked without another wait,
    // because both must change together.
    EXPECT_TRUE(Pump([&] { return owner.CommandState(kDriveDisable) == 1; })) << "Drive disable stays greyed";
    EXPECT_EQ(owner.CommandState(kDriveEnable), 0);

    ASSERT_EQ(device->DisableOperation(), 0);
    EXPECT_TRUE(Pump([&] { return owner.CommandState(kDriveEnable) == 1; })) << "Drive enable stays greyed";
    EXPECT_EQ(owner.CommandState(kDriveDisable), 0);

    // A drive enabled from elsewhere (its own program, another master) shows as well.
    drive->SetState(4);
    EXPECT_TRUE(Pump([&] { return owner.CommandState(kDriveDisable) == 1; }));
    // This looks at the device's own map, while the checks above look at what the owner holds, so
    // the two are seen to agree.
    EXPECT_EQ(device->CommandStates().at(kDriveEnable), false);
}

// Covers the fallback for a description that lacks the enable cell: the call must decide by the
// input cell and must not ask the drive for an address its description does not have.
TEST_F(TeskDriveTest, WithoutTheEnableCellTheInputsTell) {
    // The description without "TestEnableHw": bit 22 of the input cell is the enable.
    const auto copy = std::filesystem::path(packages.m_arrBrands[0]->m_strSelected) / "ServoDrive_1201.xml";
    std::string xml;
    {
        // The inner scope closes this stream before the same path is opened for writing below.
        std::ifstream in(copy);
        std::stringstream text;
        text << in.rdbuf();
        xml = text.str();
    }
    const auto at = xml.find("name=\"TestEnableHw\"");
    ASSERT_NE(at, std::string::npos);
    // The range runs from the last "<ITEM" before the name to the end of the next "/>", with 2
    // added for those two characters. This holds as long as the item is a self-closing element.
    const auto begin = xml.rfind("<ITEM", at), end = xml.find("/>", at) + 2;
    xml.erase(begin, end - begin);
    // The temporary stream is flushed and closed at the end of the statement, so the whole file is
    // on disk before ConnectDrive runs.
    std::ofstream(copy) << xml;
    ConnectDrive(1);
    // All sixteen bits are set, the most the cell can hold. Bit 22 would be 0x400000, so it still
    // reads as 0 and the result is 4, the same as for a hardware enable that is off.
    sim.SetItem("PhisicalDigitalInputStatus", 0xFFFF);
    sim.ClearRequests();
    EXPECT_EQ(device->EnableOperation(), 4) << "bit 22 lies beyond the 16-bit input cell";
    EXPECT_TRUE(ControlWrites().empty());
    // The simulator can still resolve the cell that was cut from the file, which makes it possible
    // to search the request log for a read of it.
    const uint16_t enableCell = *sim.ItemAddress("TestEnableHw");
    for (const auto& request : sim.Requests()) EXPECT_NE(request.address(), enableCell);
}

// The alarm has to show up in the cached values before the call is made, as SetItem changes the
// simulator's cell alone. The refusal then consists of one message, result 13 and no control word.
TEST_F(TeskDriveTest, EnableRefusedWhileTheDynamicAlarmIsSet) {
    ConnectDrive(1);
    sim.SetItem("DriveDynamicAlarm", 2);
    ASSERT_TRUE(Pump([&] { return device->ReadSet().StepperMotor.DriveDynamicAlarm.GetValue() == 2; }));
    prompts->answer(IDOK);
    EXPECT_EQ(device->EnableOperation(), 13);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Set operation enable: Reset alarms before continuing!"});
    EXPECT_TRUE(ControlWrites().empty());
}

// Disabling sends 0 and then waits for the cached status word to leave the enabled state, so its
// success depends on running polls as well as on the drive.
TEST_F(TeskDriveTest, DisableWatchesTheCachedStatusWord) {
    ConnectDrive(4);
    EXPECT_EQ(device->DisableOperation(), 0);
    EXPECT_EQ(ControlWrites(), Writes{0});

    // Without status group B the cached word never changes.
    drive->SetState(4);
    // The cache must show state 4 again before the group is stopped. Otherwise it would freeze on
    // the disabled state of the first half, and the wait under test would end at once.
    ASSERT_TRUE(CachedStateIs(4));
    ASSERT_EQ(device->StopGroup(device->StatusGroup(1)), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->DisableOperation(), 2);
    // Only the lower bound is checked: result 2 may come no earlier than after 3000 ms. An upper
    // bound would make the test depend on the speed of the machine it runs on.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

// The second argument picks the wording, true for "momentarily disabled" and false for "disabled".
// No gives 7 and leaves the drive alone; Yes gives 0 and sends the single word 0.
TEST_F(TeskDriveTest, ConfirmDisableAsksWhileEnabled) {
    ConnectDrive(4);
    prompts->answer(platform::IDNO);
    EXPECT_EQ(device->ConfirmDisable({}, true, false), 7);
    EXPECT_TRUE(ControlWrites().empty());
    prompts->answer(platform::IDYES);
    EXPECT_EQ(device->ConfirmDisable({}, false, false), 0);
    EXPECT_EQ(ControlWrites(), Writes{0});
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Write values: The drive will be momentarily disabled.Continue?",
                                                 "Write values: The drive will be disabled.Continue?"}));
    // The cache must have caught up with the disable before the next call. That call has no
    // scripted answer, so a question would be reported in TearDown.
    ASSERT_TRUE(CachedStateIs(1));
    EXPECT_EQ(device->ConfirmDisable({}, false, false), 0) << "not enabled: no question";
}

TEST_F(TeskDriveTest, ModeOfOperationSetSavedAndRestored) {
    ConnectDrive(1);
    EXPECT_EQ(device->SaveModeOfOperation({}), 1);
    EXPECT_TRUE(device->ModeSaved());
    EXPECT_EQ(device->SavedMode(), 1);
    // The procedure mode is -127. After this one call the requested mode, the edit values and the
    // cached display must agree on it, with no pumping in between.
    EXPECT_EQ(device->SetModeOfOperation({}, -127, false), 0);
    EXPECT_EQ(device->m_requestedMode.load(), -127);
    EXPECT_EQ(device->Parameters().editData->Movement.ModeOfOperation.GetSignedValue(), -127);
    // The display the change saw is the cached one at once, not a pass of the status group later.
    EXPECT_EQ(device->ReadSet().Movement.ModeOfOperation.GetSignedValue(), -127);
    EXPECT_TRUE(device->IsProcedureMode({}));
    EXPECT_EQ(device->RestoreModeOfOperation(), 1);
    // The mode is recorded as an unsigned word: -127 as a byte is 256 - 127 = 129, or 0x81. The 1
    // after it is the saved mode, written back by RestoreModeOfOperation.
    EXPECT_EQ(drive->ModeWrites(), (Writes{0x81, 1}));
    EXPECT_EQ(device->PauseDepth(), 0);

    // A drive with a system manager never gets the procedure mode.
    drive->ClearWrites();
    device->m_hasSystemManager = true;
    // Success is reported although nothing is written, so a caller cannot tell from the result
    // that the drive stayed in its mode. Saving likewise leaves ModeSaved false, and there is then
    // nothing to restore.
    EXPECT_EQ(device->SetModeOfOperation({}, -127, false), 0);
    EXPECT_TRUE(drive->ModeWrites().empty());
    EXPECT_EQ(device->SaveModeOfOperation({}), 1);
    EXPECT_FALSE(device->ModeSaved());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(TeskDriveTest, ModeDisplayThatNeverFollows) {
    devsim::DriveOptions options;
    // With -1 the displayed mode does not follow the request, so SetModeOfOperation runs into its
    // time limit and returns 2.
    options.modeDelayMs = -1;
    ConnectDrive(1, options);
    prompts->answer(IDOK);
    EXPECT_EQ(device->SetModeOfOperation({}, 3, false), 2);
    EXPECT_EQ(Texts(), std::vector<std::string>{"ShowMessage: mode of operation time out - failed restore"});
    EXPECT_EQ(device->SetModeOfOperation({}, 3, true), 2) << "quiet: no message";
    // One answer was scripted and one prompt is counted over both calls: the third argument
    // silences the message but leaves the result at 2.
    EXPECT_EQ(prompts->count(), 1u);
    EXPECT_EQ(device->PauseDepth(), 0);
}

// Three ends of a save: the command cell clears with status 0, it clears with another status, or
// it does not clear at all. Each gives its own message, and in each the command 1 is sent just
// once, so a failed save is not repeated.
TEST_F(TeskDriveTest, SaveParametersToPermanentMemory) {
    struct Case {
        const char* what;
        int delayMs;
        uint16_t status;
        std::string text;
    } cases[] = {
        {"completed", 300, 0, "Save: Save in permanent memory completed"},
        {"status not 0", 300, 3,
         "EEPROM ERROR: Save in permanent memory error: command not completed! View details in drive errors "
         "window."},
        {"never cleared", -1, 0,
         "EEPROM TIME OUT: Save in permanent memory error: command not completed! Restart the drive, reconnect "
         "and then restore default parameters."},
    };
    ConnectDrive(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::DriveOptions options;
        options.eepromDelayMs = c.delayMs;
        options.eepromStatus = c.status;
        // Loads the EEPROM behaviour of this row into the machine that is already connected; the
        // lists are cleared after that, so that each row is compared on its own.
        sim.EnableDrive(options);
        drive->ClearWrites();
        prompts->clear();
        prompts->answer(IDOK);
        device->SaveParametersToEeprom({});
        EXPECT_EQ(Texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(drive->EepromCommands(), Writes{1});
        EXPECT_EQ(device->PauseDepth(), 0);
    }
}

TEST_F(TeskDriveTest, RestoreDefaultsRestartsTheDrive) {
    ConnectDrive(4);
    // The answers are used in order: Yes for the consent, then OK for the closing message. The
    // drive starts out enabled, and the expected texts show that no separate question about
    // disabling it comes up.
    prompts->answer({platform::kMessageYes, IDOK});
    EXPECT_EQ(device->RestoreDefaultParameters({}), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"EEprom restore default data: This operation will restart firmware. "
                                                 "Continue?",
                                                 "Restore: Restore default parameters completed"}));
    EXPECT_EQ(drive->EepromCommands(), Writes{2});
    EXPECT_EQ(device->PauseDepth(), 0);

    // Never back: polling stays paused until it is started again.
    devsim::DriveOptions options;
    // With -1 the drive stays silent after the restart, so the call ends with kDriveNotBack and
    // leaves one pause level in place.
    options.restartSilenceMs = -1;
    sim.EnableDrive(options);
    prompts->clear();
    prompts->answer({platform::kMessageYes, IDOK});
    EXPECT_EQ(device->RestoreDefaultParameters({}), CTesk::kDriveNotBack);
    // Texts puts ": " between caption and text, so the leading colon stands for an empty caption.
    EXPECT_EQ(Texts().back(),
              ": Restore default parameters error: command not completed! Restart the drive, reconnect and then "
              "retry.");
    EXPECT_EQ(device->PauseDepth(), 1);
    sim.ClearFaults();
    // Takes off the remaining pause level, from 1 to 0. The faults are cleared first so that the
    // polls find a drive that answers.
    device->StartPolling();
    EXPECT_EQ(device->PauseDepth(), 0);
}

// Each answer is tried with two calls. The first shows what the answer does now, the second
// whether it was remembered. A declined restore also returns 0, so only the EEPROM commands and
// the prompts tell the two outcomes apart.
TEST_F(TeskDriveTest, RestoreConsentAnswers) {
    struct Case {
        int answer;
        bool restarted;
        int32_t dontDisplay;
        bool nextAsks;
    } cases[] = {
        {platform::kMessageYes, true, 0, true},
        {platform::kMessageYesChecked, true, 1, false},
        {platform::kMessageNo, false, 0, true},
        {platform::kMessageNoChecked, false, 0, true},  // a ticked No is no standing consent
    };
    devsim::DriveOptions options;
    options.restartSilenceMs = 0;
    ConnectDrive(1, options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The setting outlives a call, so without this reset the ticked Yes of one row would
        // silence the question in the rows after it.
        device->Settings().DontDisplayPermanent = 0;
        drive->ClearWrites();
        prompts->clear();
        prompts->answer(c.answer);
        // The closing message comes only after a restore that was carried out; an answer scripted
        // for a declined one would be left over.
        if (c.restarted) prompts->answer(IDOK);
        EXPECT_EQ(device->RestoreDefaultParameters({}), 0);
        EXPECT_EQ(drive->EepromCommands(), c.restarted ? Writes{2} : Writes{});
        EXPECT_EQ(device->Settings().DontDisplayPermanent, c.dontDisplay);

        prompts->clear();
        drive->ClearWrites();
        if (c.nextAsks)
            prompts->answer(platform::kMessageNo);
        else
            prompts->answer(IDOK);
        EXPECT_EQ(device->RestoreDefaultParameters({}), 0);
        // There is one prompt either way: the consent question, answered No here, or the closing
        // message of a restore that ran without asking. The start of the text tells which of the
        // two it was.
        EXPECT_EQ(prompts->count(), 1u);
        EXPECT_EQ(Texts()[0].rfind("EEprom restore default data: ", 0) == 0, c.nextAsks);
        EXPECT_EQ(drive->EepromCommands().empty(), c.nextAsks);
    }
}

// The answer takes 3000 ms and the save must still succeed. Any longer time-out used for it must
// be gone afterwards, which is why the channel's time-out is compared with that of the connection.
TEST_F(TeskDriveTest, SaveProgramWithASlowAnswer) {
    ConnectDrive(1);
    devsim::Fault slow;
    slow.kind = devsim::FaultKind::Slow;
    slow.address = *sim.ItemAddress("PE_user_program_ram_eeprom");
    slow.delayMs = 3000;
    sim.InjectFault(slow);
    sim.ClearRequests();
    EXPECT_EQ(device->SaveProgramToEeprom(), 0);
    CMain* core = device->CommWindow()->Core();
    EXPECT_EQ(core->GetModbusChannel(core->GetCurrentChannel())->ConfiguredTimeoutMs(),
              device->CommWindow()->Connection().pcTimeoutMs);
    EXPECT_EQ(sim.Item("PE_enabling_key"), 0);
    EXPECT_EQ(sim.Item("PE_user_program_ram_eeprom"), 1);
    const uint16_t key = *sim.ItemAddress("PE_enabling_key");
    int keyWrites = 0;
    for (const auto& request : sim.Requests())
        if (request.address() == key && request.function() == 16) ++keyWrites;
    // Function 16 writes multiple registers. Two writes to the key cell, with 0 as its final
    // value, fit a key that is set for the save and taken back after it.
    EXPECT_EQ(keyWrites, 2);
}

// The value 1001 comes from the description loaded here, and the save must send it to the system
// manager's cell. The drive's own EEPROM command, used in the tests above, must then stay unused.
TEST_F(TeskDriveTest, SaveWithASystemManagerRunsItsCommand) {
    ConnectDrive(1);
    CXmlDocument description;
    ASSERT_EQ(description.LoadXml("<Data><SystemManager><Commands>"
                                  "<Cmd name='SYS_CV_EE_SAVE_USER' descr='Save' value='1001'/>"
                                  "</Commands></SystemManager></Data>"),
              S_OK);
    device->SystemManager().LoadXml(&description.GetRoot());
    // ConnectDrive switches this flag off, so it has to be set after connecting.
    device->m_hasSystemManager = true;
    auto cell = std::make_shared<CommandCell>();
    const uint16_t command = *sim.ItemAddress("SystemManagerCommand");
    sim.AddBehaviour(command, command, cell);
    prompts->answer(IDOK);
    device->SaveParametersToEeprom({});
    EXPECT_EQ(cell->Written(), Writes{1001});
    EXPECT_EQ(Texts(), std::vector<std::string>{"Save: Save in permanent memory completed"});
    EXPECT_TRUE(drive->EepromCommands().empty());
}

}  // namespace

using platform::IDOK;

// The report depends on both the check code and the cached values, so a bare device object with
// values put into its cache is enough and no simulator is needed.
TEST(TeskWriteErrorReport, ByCheckAndCachedState) {
    struct Case {
        const char* what;
        int check;
        // In 0x237 the CiA 402 state bits (mask 0x6F) give 0x27, operation enabled; in 0x240 (mask
        // 0x4F) they give 0x40, switch on disabled. The last row has an enabled drive and check 0,
        // so the state alone does not bring up the enable message.
        uint32_t statusword;  // 0: not valid
        int mode;             // 1000: not valid
        bool muted;
        std::string shown;  // "caption: text", empty for nothing
    } cases[] = {
        {"muted", 1, 0x237, 1, true, ""},
        {"enabled during the write", 1, 0x237, 1, false,
         "Write error: Write error: the drive has been enabled during the write procedure. Stop all enable "
         "operations before continuing"},
        {"mode display unreadable", 2, 0x240, 1000, false, "ShowMessage: Drive read error!"},
        {"mode changed", 2, 0x240, 3, false,
         "Write error: Write error: change of operating mode not allowed during the write procedure. Stop all the "
         "operations that changes the operating mode and write again."},
        {"still in procedure mode", 2, 0x240, -127, false, "ShowMessage: Cell refused"},
        {"plain report", 0, 0x237, 1, false, "ShowMessage: Cell refused"},
    };
    CXmlPackageList packages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto prompts = std::make_shared<platform::ScriptedPrompt>();
        // The handler is installed for one pass of the loop, so prompts of one row cannot reach
        // the next.
        platform::ScopedPromptHandler scope(prompts);
        if (!c.shown.empty()) prompts->answer(IDOK);
        // Declared before the device, so it is destroyed after the object that was given its
        // address.
        testsupport::RecordingOwner owner;
        CTesk device(&owner, &packages);
        device.m_messagesMuted = c.muted;
        CParamDw& status = device.ReadSet().DeviceProfile.statusword;
        status.SetValue(c.statusword);
        status.SetStatus(c.statusword ? kStatusValid : kStatusReadError);
        CParamDw& mode = device.ReadSet().Movement.ModeOfOperation;
        // A negative mode is stored as its 32-bit pattern, -127 as 0xFFFFFF81.
        mode.SetValue(static_cast<uint32_t>(c.mode));
        mode.SetStatus(c.mode == 1000 ? kStatusReadError : kStatusValid);
        device.ReportWriteError({}, c.check, "Cell refused", 2);
        std::vector<std::string> shown;
        for (const auto& record : prompts->records())
            shown.push_back(record.request.caption + ": " + record.request.text);
        // A row without text expects an empty list, which is not the same as a list with one empty
        // string.
        EXPECT_EQ(shown, c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown});
    }
}

// The drive's PLC on the VM interpreter: an image built by the real tools runs, and its memory is
// what VM requests 2 to 4 and the per-cell area cells see, in both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "PlcBuild.h"
#include "platform/Clock.h"
#include "platform/Crc16.h"
#include "platform/Folders.h"
#include "tools/devsim/DeviceSimulator.h"
#include "tools/devsim/PlcMachine.h"
#include "tools/devsim/VmMachine.h"

using namespace devsim;

namespace {

// Runs one compiled program in the simulated drive's PLC and looks at it from two sides: directly
// in the machine's memory, and through VM requests and Modbus frames as a client would. A test
// calls Open to load a drive profile, then Load to put the image in, and Step to run scans by
// hand. The profile decides the byte order of the VM data, and Put and Take follow it, so the same
// test body can serve both kinds of drive. The simulator belongs to the fixture, and the plc
// pointer is only valid until Reset replaces it.
std::string Profile(const std::string& name) {
    return std::string(SOLVANE_SOURCE_DIR) + "/tools/devsim/profiles/" + name;
}

// One image for the whole suite: building it runs two programs.
const plcbuild::Built& Program() {
    // The folder is declared before the image because the build writes into it. Both are static,
    // so a failed build isn't tried again; its messages are shown by Open. The name "Watched" and
    // version 7 come back in the identity checks.
    static platform::TemporaryRoot root;
    static const plcbuild::Built built = plcbuild::Build(root.path() / "prog", plcbuild::kWatchedProgram, "Watched", 7);
    return built;
}

class PlcMachineTest : public ::testing::Test {
protected:
    // The extra scenario lines are applied on top of the profile. With scan=0 the tests count on
    // cycles coming from Step alone. A failed assertion only leaves this helper, not the test that
    // called it.
    void Open(const std::string& profile, const std::string& extra = "plc scan=0 restart=0\n") {
        ASSERT_TRUE(Program().ok) << Program().messages;
        std::string error;
        ASSERT_TRUE(S().LoadScenario(Profile(profile), &error)) << error;
        ASSERT_TRUE(S().ApplyScenario(extra, Profile(""), &error)) << error;
        plc = S().Plc();
        ASSERT_NE(plc, nullptr);
    }
    void Load() { ASSERT_TRUE(plc->LoadImage(Program().image)); }
    // The byte order is known only after Open has loaded a profile; without a VM it counts as
    // little-endian.
    bool Big() const { return S().Vm() && S().Vm()->Options().bigEndian; }
    // Appends the lowest `size` bytes of the value in the drive's order: 0x1234 in two bytes
    // becomes 12 34 on a big-endian drive and 34 12 on the other.
    void Put(std::vector<uint8_t>& bytes, uint32_t value, int size) const {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * (Big() ? size - 1 - i : i))));
    }
    // The reverse of Put: it goes from the most significant byte down, wherever the drive's order
    // places it.
    uint32_t Take(const uint8_t* p, int size) const {
        uint32_t v = 0;
        for (int i = 0; i < size; ++i) v = v << 8 | p[Big() ? i : size - 1 - i];
        return v;
    }
    // A VM request through the machine; the answer's data, or the error code with `failed`.
    std::vector<uint8_t> Request(uint8_t command, const std::vector<uint8_t>& data, int* error = nullptr) {
        // A request is this byte, the command, a length of two bytes and the data. The answer has
        // the same four-byte head.
        std::vector<uint8_t> request = {9, command};
        Put(request, static_cast<uint32_t>(data.size()), 2);
        request.insert(request.end(), data.begin(), data.end());
        const std::vector<uint8_t> answer = S().Vm()->Answer(request);
        EXPECT_GE(answer.size(), 4u);
        const uint32_t length = Take(&answer[2], 2);
        // Bit 7 of the command byte marks an error answer, and its length field then carries the
        // error code instead of a length.
        if (error) *error = answer[1] & 0x80 ? static_cast<int>(length) : 0;
        if (answer[1] & 0x80) return {};
        return std::vector<uint8_t>(answer.begin() + 4, answer.end());
    }
    // Builds the 12-byte description of one memory block. A bit of 0xFF means whole bytes, and
    // `last` is 0 when another record follows.
    std::vector<uint8_t> Record(uint32_t offset, uint32_t size, uint16_t segment, uint8_t bit = 0xFF,
                                uint8_t last = 1) {
        std::vector<uint8_t> r;
        Put(r, offset, 4);
        Put(r, size, 4);
        Put(r, segment, 2);
        r.push_back(bit);
        r.push_back(last);
        return r;
    }
    // Reads a variable directly from memory by its name in the debug information. The two odd
    // values stand out in a failed check: 0xBADBAD for a name that can't be resolved, 0xDEADBEEF
    // for memory that can't be read.
    uint32_t Global(const std::string& name, int size) {
        vmsim::VmLocation place;
        std::string error;
        if (!Program().dbi.Resolve(name, place, error)) return 0xBADBAD;
        const auto bytes = plc->ReadMemory(0, place.address, static_cast<uint32_t>(size));
        return bytes ? Take(bytes->data(), size) : 0xDEADBEEF;
    }
    // Adds the checksum, low byte first as Modbus RTU wants it, to its own copy of the frame. The
    // answer delay is not waited for.
    std::vector<uint8_t> Send(std::vector<uint8_t> frame) {
        const uint16_t crc = Crc16Modbus(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        int delay = 0;
        return S().HandleFrame(frame, &delay);
    }
    // Function 6 on one register. The result is the exception code of a refusal, otherwise 0.
    int Write16(const std::string& cell, uint16_t value) {
        const uint16_t a = *S().ItemAddress(cell);
        const auto answer = Send({1, 6, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
        return answer.size() > 2 && (answer[1] & 0x80) ? answer[2] : 0;
    }
    // Function 16 on two registers, the low word first and each word high byte first: 70000 is
    // 0x00011170 and goes out as 11 70 00 01.
    int Write32(const std::string& cell, uint32_t value) {
        const uint16_t a = *S().ItemAddress(cell);
        const auto answer = Send({1, 16, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, 2, 4,
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value),
                                  static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16)});
        return answer.size() > 2 && (answer[1] & 0x80) ? answer[2] : 0;
    }
    // Function 3 of a cell of `words` registers, low word first; -exception on a refusal.
    int64_t Read(const std::string& cell, int words = 1) {
        const uint16_t a = *S().ItemAddress(cell);
        const auto answer =
            Send({1, 3, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, static_cast<uint8_t>(words)});
        if (answer.size() > 2 && (answer[1] & 0x80)) return -static_cast<int64_t>(answer[2]);
        if (answer.size() < static_cast<size_t>(3 + 2 * words)) return -100;
        uint32_t v = 0;
        // Goes from the last register to the first, since the high word comes last. The value has
        // 32 bits and is returned in 64, so negative results are free for exceptions and for -100,
        // an answer that is too short.
        for (int w = words - 1; w >= 0; --w)
            v = v << 16 | static_cast<uint32_t>(answer[3 + 2 * w] << 8 | answer[4 + 2 * w]);
        return v;
    }

    // The pointer is cleared first because it refers to the simulator that is about to be
    // destroyed. The new simulator has no profile and no test clock until the test sets them
    // again.
    void Reset() {
        plc = nullptr;
        owned = std::make_unique<DeviceSimulator>();
    }
    DeviceSimulator& S() const { return *owned; }

    std::unique_ptr<DeviceSimulator> owned = std::make_unique<DeviceSimulator>();
    PlcMachine* plc = nullptr;
};

TEST_F(PlcMachineTest, TheImageRunsAndRequestTwoGivesItsIdentity) {
    for (const char* profile : {"ServoDrive_1201.scenario", "ServoDrive_1301.scenario"}) {
        SCOPED_TRACE(profile);
        Reset();
        Open(profile);
        int error = 0;
        // Asked before Load on purpose: a drive without a program must answer with its own error
        // code and not with an empty identity.
        Request(2, {0}, &error);
        EXPECT_EQ(error, PlcMachine::kNoProgram) << "no program yet";
        Load();
        ASSERT_TRUE(plc->Step(5));
        EXPECT_EQ(Global("counter", 2), 5u);
        EXPECT_EQ(Global("rec.speed", 2), 15u) << "a member";
        const std::vector<uint8_t> id = Request(2, {0}, &error);
        ASSERT_EQ(error, 0);
        // Ten bytes come before the name, and "Watched" with its closing zero takes eight. The
        // version is at bytes 8 and 9.
        ASSERT_GE(id.size(), 10u + 8u);
        // Little-endian whatever the drive's order: the image's own bytes.
        uint32_t signature = 0;
        std::memcpy(&signature, id.data(), 4);
        EXPECT_EQ(signature, static_cast<uint32_t>(Program().dbi.DbiSign()));
        EXPECT_EQ(id[8] | id[9] << 8, 7);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id[10])), "Watched");
        EXPECT_EQ(id.back(), 0) << "the name ends with its zero";
    }
}

TEST_F(PlcMachineTest, ReadsAndWritesTheMemoryInTheDrivesOrder) {
    for (const char* profile : {"ServoDrive_1201.scenario", "ServoDrive_1301.scenario"}) {
        SCOPED_TRACE(profile);
        Reset();
        Open(profile);
        Load();
        ASSERT_TRUE(plc->Step(3));
        const auto& counter = Program().Var("counter");
        const auto& setpoint = Program().Var("setpoint");
        const auto& flags = Program().Var("flags");
        // Two records in one request: counter with 2 bytes and `last` 0, then 8 bytes from
        // setpoint, which also take in the mirror behind it. The answer is the 10 bytes of data
        // without anything between the blocks.
        std::vector<uint8_t> blocks = Record(static_cast<uint32_t>(counter.offset), 2, 1, 0xFF, 0);
        const auto second = Record(static_cast<uint32_t>(setpoint.offset), 8, 1);
        blocks.insert(blocks.end(), second.begin(), second.end());
        int error = 0;
        auto data = Request(3, blocks, &error);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(data.size(), 10u);
        EXPECT_EQ(Take(&data[0], 2), 3u);

        // Request 4: the setpoint reaches the mirror at the next scan.
        std::vector<uint8_t> write = Record(static_cast<uint32_t>(setpoint.offset), 4, 1, 0xFF, 1);
        Put(write, 1234, 4);
        Request(4, write, &error);
        ASSERT_EQ(error, 0);
        // The write changes only the setpoint. The program copies it to the mirror, so a scan has
        // to run before both are equal.
        ASSERT_TRUE(plc->Step());
        data = Request(3, second, &error);
        ASSERT_EQ(data.size(), 8u);
        EXPECT_EQ(Take(&data[0], 4), 1234u);
        EXPECT_EQ(Take(&data[4], 4), 1234u) << "mirror";

        // A bit write changes that bit only.
        const uint32_t flagByte = static_cast<uint32_t>(flags.offset) + 5 / 8;
        std::vector<uint8_t> bit = Record(flagByte, 1, 1, static_cast<uint8_t>((flags.bit < 0 ? 0 : flags.bit) + 5), 1);
        bit.push_back(1);
        Request(4, bit, &error);
        ASSERT_EQ(error, 0);
        const auto byte = plc->ReadMemory(1, flagByte, 1);
        ASSERT_TRUE(byte);
        // Bits 3 and 5 make 8 + 32 = 40. Had the write replaced the whole byte, the program's bit
        // 3 would be gone.
        EXPECT_EQ((*byte)[0], 1 << 3 | 1 << 5) << "flags[3] by the program, flags[5] by the write";
    }
}

TEST_F(PlcMachineTest, RefusedRequestsGetErrorAnswers) {
    // The VM line sets a message limit of 64. The PLC line is repeated because this text takes the
    // place of the default one in Open.
    Open("ServoDrive_1201.scenario", "vm version=1 max=64 id=2\nplc scan=0 restart=0\n");
    Load();
    const struct {
        const char* what;
        uint8_t command;
        std::vector<uint8_t> data;
        int error;
    } cases[] = {
        {"a block beyond the message", 3, Record(0, 62, 1), PlcMachine::kAnswerTooLong},
        {"an odd offset with alignment 2", 3, Record(1, 2, 1), PlcMachine::kMisaligned},
        {"an odd size with alignment 2", 3, Record(0, 3, 1), PlcMachine::kMisaligned},
        {"outside the global area", 3, Record(32766, 4, 1), PlcMachine::kOutsideMemory},
        {"an unknown segment", 3, Record(0, 2, 7), PlcMachine::kOutsideMemory},
        {"a short record", 3, {1, 2, 3}, PlcMachine::kBadRequest},
        {"a write without its value", 4, Record(0, 4, 1), PlcMachine::kBadRequest},
    };
    for (const auto& c : cases) {
        int error = 0;
        Request(c.command, c.data, &error);
        EXPECT_EQ(error, c.error) << c.what;
    }
    int error = 0;
    // 60 bytes and the head of 4 fill the 64 exactly, which fixes the limit from the other side.
    EXPECT_EQ(Request(3, Record(0, 60, 1), &error).size(), 60u) << "exactly the message";
}

TEST_F(PlcMachineTest, PerCellAccessTakesTheSizeCodeOfTheOffsetWord) {
    Open("ServoDrive_1301.scenario", "plc scan=0 restart=0\n");  // big-endian memory
    Load();
    ASSERT_TRUE(plc->WriteMemory(1, 0, {0, 0, 0, 0, 0, 0, 0, 0}));
    const auto& flags = Program().Var("flags");
    const auto& small = Program().Var("small");
    const auto& word = Program().Var("word1");
    const auto& setpoint = Program().Var("setpoint");
    // Packs the address for the per-cell access: offset in the low 16 bits, bit number from bit
    // 16, size code from bit 24. Offset 0x10, bit 3, code 1 gives 0x01030010.
    auto word32 = [](uint32_t offset, uint32_t bit, uint32_t code) { return offset | bit << 16 | code << 24; };
    const uint32_t bitOf3 = static_cast<uint32_t>((flags.bit < 0 ? 0 : flags.bit) + 3);
    // Write through the cell, read back through it and from the memory itself.
    const struct {
        const char* what;
        uint32_t offsetWord;
        uint32_t value, readBack;
    } cases[] = {
        {"BOOL", word32(static_cast<uint32_t>(flags.offset), bitOf3, 1), 7, 1},
        {"BYTE", word32(static_cast<uint32_t>(small.offset), 0, 2), 0x1FF, 0xFF},
        {"INT", word32(static_cast<uint32_t>(word.offset), 0, 3), 0x12345, 0x2345},
        {"DINT", word32(static_cast<uint32_t>(setpoint.offset), 0, 4), 70000, 70000},
        {"no size code", static_cast<uint32_t>(setpoint.offset), 0x01020304, 0x01020304},
    };
    for (const auto& c : cases) {
        // The offset cell keeps its value and applies to the area accesses that follow, so it has
        // to be written before each of them.
        ASSERT_EQ(Write32("offset", c.offsetWord), 0) << c.what;
        EXPECT_EQ(Read("offset", 2), c.offsetWord);
        ASSERT_EQ(Write32("RW_Global_AREA", c.value), 0) << c.what;
        EXPECT_EQ(Read("RW_Global_AREA", 2), c.readBack) << c.what;
    }
    // The last case wrote to the same place as the DINT case, so 0x01020304 is left and not 70000.
    // These checks read the memory without the cell, which shows that the value was stored in the
    // drive's order.
    EXPECT_EQ(Global("setpoint", 4), 0x01020304u);
    EXPECT_EQ(Global("small", 1), 0xFFu);
    EXPECT_EQ(Global("word1", 2), 0x2345u);
    const auto flagByte = plc->ReadMemory(1, static_cast<uint32_t>(flags.offset), 1);
    EXPECT_EQ((*flagByte)[0], 1 << bitOf3) << "only the bit";
    // The bit of a byte reads as 0 or 1, whatever its neighbours.
    ASSERT_TRUE(plc->WriteMemory(1, static_cast<uint32_t>(flags.offset), {0xFF}));
    ASSERT_EQ(Write32("offset", word32(static_cast<uint32_t>(flags.offset), 4, 1)), 0);
    EXPECT_EQ(Read("RW_Global_AREA", 2), 1);
    // The retain area has its own data cell but uses the same offset cell.
    ASSERT_EQ(Write32("offset", word32(static_cast<uint32_t>(Program().Var("kept").offset), 0, 4)), 0);
    ASSERT_EQ(Write32("RW_Retain_AREA", 99), 0);
    EXPECT_EQ(Global("kept", 4), 99u) << "the retain area";
    ASSERT_EQ(Write32("offset", 40000), 0);
    EXPECT_EQ(Read("RW_Global_AREA", 2), -4) << "outside the area";
}

// Command 1 stops and 0 starts. A stopped PLC refuses Step and keeps its memory; a start sets the
// variables up afresh, so counter is 1 after one scan and not 5.
TEST_F(PlcMachineTest, RunCommandsStopAndStartTheProgram) {
    Open("ServoDrive_1301.scenario");
    EXPECT_EQ(Read("vm_StatusRunStop"), 0) << "no program";
    Load();
    ASSERT_TRUE(plc->Step(4));
    EXPECT_EQ(Read("vm_StatusRunStop"), 1);
    ASSERT_EQ(Write16("vm_CommandRunStop", 1), 0);
    EXPECT_EQ(Read("vm_StatusRunStop"), 0);
    EXPECT_FALSE(plc->Step());
    EXPECT_EQ(Global("counter", 2), 4u) << "the memory stays while stopped";
    ASSERT_EQ(Write16("vm_CommandRunStop", 0), 0);
    EXPECT_EQ(Read("vm_StatusRunStop"), 1);
    ASSERT_TRUE(plc->Step());
    EXPECT_EQ(Global("counter", 2), 1u) << "a start runs INIT again";
}

// On the manual clock the delay can be checked to the millisecond: still running at 499, stopped
// at 500.
TEST_F(PlcMachineTest, AStopThatTakesItsTimeOrNeverComes) {
    platform::ManualClock clock;
    S().SetClock(&clock);
    Open("ServoDrive_1301.scenario", "plc scan=0 restart=0 stop-delay=500\n");
    Load();
    ASSERT_TRUE(plc->Step());
    ASSERT_EQ(Write16("vm_CommandRunStop", 1), 0);
    EXPECT_EQ(Read("vm_StatusRunStop"), 1) << "still running";
    clock.Advance(std::chrono::milliseconds(499));
    EXPECT_EQ(Read("vm_StatusRunStop"), 1);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(Read("vm_StatusRunStop"), 0);

    Reset();
    // Reset has made a new simulator, so the manual clock has to be handed over again before the
    // profile is loaded.
    S().SetClock(&clock);
    Open("ServoDrive_1301.scenario", "plc scan=0 restart=0 never-stops=1\n");
    Load();
    ASSERT_TRUE(plc->Step());
    ASSERT_EQ(Write16("vm_CommandRunStop", 1), 0);
    clock.Advance(std::chrono::milliseconds(60000));
    EXPECT_EQ(Read("vm_StatusRunStop"), 1) << "the fault: the program goes on";
}

// The start command 20 stands between the others so that each of them is seen to stop a running
// program. Starting again after 23 also shows that 23 doesn't remove the program, while 22 does.
TEST_F(PlcMachineTest, SystemManagerCommandsActOnThePlc) {
    Open("ServoDrive_1201.scenario");
    Load();
    const struct {
        uint16_t command;
        bool running;
    } steps[] = {{21, false}, {20, true}, {23, false}, {20, true}, {22, false}};
    for (const auto& s : steps) {
        ASSERT_EQ(Write16("SystemManagerCommand", s.command), 0);
        EXPECT_EQ(plc->Running(), s.running) << s.command;
        // The command ends before the next one goes.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Read("SystemManagerCommand") != 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(plc->HasProgram()) << "SYS_CV_ERASE_PLC removes it";
}

TEST_F(PlcMachineTest, PowerLossKeepsTheImageOnlyWhereTheDriveDoes) {
    // A VM with a protocol version keeps the image itself; without one only a flash store keeps it.
    Open("ServoDrive_1201.scenario");
    Load();
    plc->PowerCycle();
    EXPECT_TRUE(plc->HasProgram());
    EXPECT_TRUE(plc->Running());

    Reset();
    // Version 0 selects a VM without a protocol version. The image is then held in memory only and
    // is gone after the power cycle, until the store cell has been written.
    Open("ServoDrive_1201.scenario", "vm version=0\nplc scan=0 restart=0\n");
    Load();
    plc->PowerCycle();
    EXPECT_FALSE(plc->HasProgram()) << "not stored";
    Load();
    ASSERT_EQ(Write16("PE_user_program_ram_eeprom", 1), 0);
    plc->PowerCycle();
    EXPECT_TRUE(plc->HasProgram()) << "stored";
    EXPECT_EQ(plc->ProgramName(), "Watched");
    // The erase removes the running program at once, and the power cycle after it shows that the
    // stored copy is gone as well.
    ASSERT_EQ(Write16("PE_erase_program_eeprom", 1), 0);
    EXPECT_FALSE(plc->HasProgram());
    plc->PowerCycle();
    EXPECT_FALSE(plc->HasProgram()) << "erased";
}

// The key is 0 without a program and then 7, the version given to the build. The name window holds
// the text with its closing zero, 8 bytes.
TEST_F(PlcMachineTest, IdentityCellsFollowTheImage) {
    Open("ServoDrive_1301.scenario");
    EXPECT_EQ(Read("PE_data_key", 2), 0);
    Load();
    EXPECT_EQ(Read("PE_data_key", 2), 7);
    const auto name = S().WindowBytes(*S().ItemAddress("PE_user_program_name"));
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("Watched") + '\0');
}

TEST_F(PlcMachineTest, ScenarioImagesAndTheScanClock) {
    platform::TemporaryRoot root;
    const std::string good = (root.path() / "good.bin").string(), bad = (root.path() / "bad.bin").string();
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the scenario reads it.
    std::ofstream(good, std::ios::binary)
        .write(reinterpret_cast<const char*>(Program().image.data()),
               static_cast<std::streamsize>(Program().image.size()));
    std::vector<uint8_t> broken = Program().image;
    // Flipping one bit keeps the length as it was, so it is the checksum that has to catch the
    // damage.
    broken[broken.size() / 2] ^= 0x40;
    std::ofstream(bad, std::ios::binary)
        .write(reinterpret_cast<const char*>(broken.data()), static_cast<std::streamsize>(broken.size()));
    platform::ManualClock clock;
    S().SetClock(&clock);
    std::string error;
    ASSERT_TRUE(S().LoadScenario(Profile("ServoDrive_1301.scenario"), &error)) << error;
    EXPECT_FALSE(S().ApplyScenario("plc image=" + bad + " scan=10\n", "", &error));
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;
    // The same simulator takes the good image after refusing the damaged one, so a failed scenario
    // line doesn't block it.
    ASSERT_TRUE(S().ApplyScenario("plc image=" + good + " scan=10\n", "", &error)) << error;
    plc = S().Plc();
    ASSERT_TRUE(plc->Running());
    // 95 ms hold nine full scans of 10 ms; the tenth would be due at 100 ms.
    clock.Advance(std::chrono::milliseconds(95));
    EXPECT_EQ(Read("vm_StatusRunStop"), 1);
    EXPECT_EQ(Global("counter", 2), 9u) << "one cycle per 10 ms";
    clock.Advance(std::chrono::milliseconds(60000));
    // The answer is not needed. The read lets the PLC catch up before the counter is looked at:
    // 60000 ms would be 6000 scans, but only the bounded number is run.
    Read("vm_StatusRunStop");
    EXPECT_EQ(Global("counter", 2), 9u + PlcMachine::kMaxCatchUpCycles) << "a long pause catches up a bounded run";
}

}  // namespace

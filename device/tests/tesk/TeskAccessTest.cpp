// Cell and domain access of the device object under its lock, against the simulated drive.
#include <cmath>
#include <limits>

#include "testsupport/TeskFixture.h"

namespace {

using devsim::Fault;
using devsim::FaultKind;

TEST_F(TeskTest, ConnectsIdentifiesAndPolls) {
    // Asserted, because the checks below read what connecting has filled in.
    ASSERT_EQ(Connect(), 0);
    EXPECT_TRUE(device->m_identified);
    EXPECT_EQ(device->m_deviceKind, 1);
    EXPECT_EQ(device->m_orderCode, "VS120.AB");
    EXPECT_EQ(device->m_userDriveName, "Axis");
    EXPECT_TRUE(device->m_hasSystemManager);
    EXPECT_EQ(device->m_modeCellName, "ModeOfOperationDisplay");
    EXPECT_EQ(device->m_inputCellName, "PhisicalDigitalInputStatus");
    EXPECT_EQ(device->ReadSet().StepperMotor.VelocityUnit.GetValue(), 3u);
    EXPECT_EQ(device->ReadSet().StepperMotor.PositionResolution.GetValue(), 4096u);
    // A group number of 0 or more means the group exists; after the disconnect below the same call
    // answers -1.
    EXPECT_GE(device->StatusGroup(0), 0);
    EXPECT_GE(device->StatusGroup(1), 0);
    EXPECT_GE(device->StatusGroup(2), 0);
    EXPECT_EQ(device->GroupCapacity(), 50);
    EXPECT_TRUE(device->WatchThreadRunning());
    EXPECT_EQ(device->VmChannel().MaxMessageSize(), 128u);
    EXPECT_EQ(device->GetConnectionText(), path);
    // The title is put together from the port path, the user drive name and the order code. The
    // two spaces after the drive name belong to the expected text.
    EXPECT_EQ(owner.GetFrameTitle(), "Solvane DE Rodar - " + path + " - Axis  - VS120.AB");
    EXPECT_TRUE(owner.Called(strprintf("start refresh 1 bus %d", device->m_busType)));
    // The status groups fill the read set and their notices reach the device object.
    EXPECT_TRUE(Pump([&] { return device->ReadSet().DeviceProfile.statusword.GetValue() == 0x237; }));
    // The mode arrives with a notice after Connect has returned, so the test pumps until it is
    // there instead of comparing once.
    EXPECT_TRUE(Pump([&] { return device->m_requestedMode.load() == 1; }));

    // Disconnecting takes back what connecting set up: the identification, the watch thread, the
    // group number and the owner's refresh.
    device->Disconnect(true);
    EXPECT_FALSE(device->m_identified);
    EXPECT_FALSE(device->WatchThreadRunning());
    EXPECT_EQ(device->StatusGroup(0), -1);
    EXPECT_TRUE(owner.Called("disconnected 1"));
    EXPECT_TRUE(owner.Called("stop refresh 1"));
}

TEST_F(TeskTest, SingleCellsUnderTheLock) {
    ASSERT_EQ(Connect(), 0);
    uint32_t value = 0;
    // The failure is reported twice, as the return value and as the stored last error, whose text
    // names the cell.
    EXPECT_EQ(device->ReadValue("NoSuchCell", &value), -303);
    EXPECT_EQ(device->LastErrorCode(), -303);
    EXPECT_EQ(device->LastErrorText(), "Internal error: cell 'NoSuchCell' not found");
    EXPECT_EQ(device->WriteValue("MaxTorque", 1234), 0);
    // Looks into the simulator directly, so that a write and a read that are wrong in the same way
    // cannot hide each other.
    EXPECT_EQ(sim.Item("MaxTorque"), 1234);
    EXPECT_EQ(device->ReadValue("MaxTorque", &value), 0);
    EXPECT_EQ(value, 1234u);

    struct Case {
        double user;
        int result;
        int64_t written;  // what the drive holds afterwards
    };
    // Halves round away from zero: 2.5 is written as 3 and -2.5 as -3, where rounding to even
    // would give 2 and -2. The order of the rows matters, since each refused row expects the -3
    // left by the second one, which proves that nothing was sent.
    const Case cases[] = {
        {2.5, 0, 3},
        {-2.5, 0, -3},
        {std::numeric_limits<double>::quiet_NaN(), CTesk::kValueRefused, -3},
        {std::numeric_limits<double>::infinity(), CTesk::kValueRefused, -3},
        {1e300, CTesk::kValueRefused, -3},
        // Within 64 bits, beyond the cell's 32: refused, never wrapped.
        {1e15, CTesk::kValueRefused, -3},
        {-1e15, CTesk::kValueRefused, -3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device->WriteUserUnitValue(1, "TargetVelocity", c.user), c.result) << c.user;
        EXPECT_EQ(sim.Item("TargetVelocity"), c.written) << c.user;
    }
}

TEST_F(TeskTest, StringAndDomainCells) {
    ASSERT_EQ(Connect(), 0);
    const auto window = *sim.ItemAddress("UserDriveName");
    EXPECT_EQ(device->WriteUserDriveName("ab"), 0);
    // The two letters are followed by three zeros, five bytes in all. The six letters below get a
    // single zero, seven bytes in all, so a reader finds an end in both cases.
    EXPECT_EQ(sim.WindowBytes(window), (std::vector<uint8_t>{'a', 'b', 0, 0, 0}));
    EXPECT_EQ(device->WriteUserDriveName("abcdef"), 0);
    EXPECT_EQ(sim.WindowBytes(window), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 0}));

    // 120 bytes without a zero among them, so only the reader's own limit can end the text. It
    // stops after 100 characters. The running alphabet would also reveal a text taken from the
    // wrong offset.
    std::vector<uint8_t> long_(120);
    for (size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<uint8_t>('A' + i % 26);
    sim.SetWindowBytes(window, long_);
    std::string text;
    EXPECT_EQ(device->ReadString("UserDriveName", text), 0);
    EXPECT_EQ(text, std::string(long_.begin(), long_.begin() + 100));

    uint8_t buffer[8] = {};
    sim.SetWindowBytes(window, {1, 2, 3});
    // The result is the number of bytes the drive delivered, 3, and not the buffer size of 8.
    // Negative results are errors, so callers must check the sign before using it as a length.
    EXPECT_EQ(device->ReadDomain("UserDriveName", buffer, sizeof buffer), 3);
    EXPECT_EQ(device->LastErrorText(), "");
    EXPECT_EQ(device->ReadDomain("NoSuchCell", buffer, sizeof buffer), -303);
    // The code is the same -303 that ReadValue gives for an unknown cell, but the domain calls
    // word their own text.
    EXPECT_EQ(device->LastErrorText(), "Upload error on 'NoSuchCell': cell item not found");

    // A Modbus exception is a positive channel code: the caller sees -2, the code stays the last error.
    Fault refuse;
    refuse.kind = FaultKind::Exception;
    refuse.exceptionCode = 4;
    refuse.address = window;
    refuse.count = -1;
    sim.InjectFault(refuse);
    EXPECT_EQ(device->WriteDomain("UserDriveName", "xyz", 3), CTesk::kChannelFailure);
    EXPECT_GT(device->LastErrorCode(), 0);
    // rfind with position 0 finds the text only at the very start, which makes this a prefix
    // check. What follows the prefix is left open.
    EXPECT_EQ(device->LastErrorText().rfind("Download error on 'UserDriveName': ", 0), 0u) << device->LastErrorText();
    char error[300];
    EXPECT_GT(device->GetLastErrorText(error, sizeof error), 0u);
}

TEST_F(TeskTest, CyclicItemsAndTheDefaultGroup) {
    ASSERT_EQ(Connect(), 0);
    const int group = device->Api()->Core()->GroupCreate();
    ASSERT_GE(group, 0);
    struct Case {
        const char* cell;
        // The expected numbers fit twice the byte size, plus one for a signed cell: 1 byte signed
        // gives 3, 2 bytes unsigned give 4, and 4 bytes give 8.
        int sizeSign;
    };
    // ModeOfOperation: 1 byte signed; statusword: 2 bytes unsigned; EncResIndexValue: 4 bytes.
    const Case cases[] = {{"ModeOfOperation", 3}, {"statusword", 4}, {"EncResIndexValue", 8}};
    for (const Case& c : cases) {
        CParamDw cell;
        EXPECT_GE(device->AddCyclicItem(group, c.cell, &cell, 149), 0) << c.cell;
        EXPECT_EQ(cell.GetSizeSign(), c.sizeSign) << c.cell;
        EXPECT_EQ(cell.GetNotifyCode(), 149u);
    }
    CParamDw missing;
    EXPECT_EQ(device->AddCyclicItem(group, "NoSuchCell", &missing, 0), -303);
    // The cell itself is marked as well, so code that only holds the cell can tell that the
    // description lacks it.
    EXPECT_EQ(missing.GetStatus(), kStatusMissing);

    sim.SetItem("MaxTorque", 77);
    sim.SetItem("HoldCurrent", 5);
    uint32_t torque = 0, hold = 0;
    // The results start at 1, so a 0 afterwards must have been written by the group.
    int torqueResult = 1, holdResult = 1;
    // The addresses are handed over now and looked at after ExecuteDefaultGroup, so the variables
    // behind them must live until that call has returned.
    device->AddReadItem("MaxTorque", &torque, 4, &torqueResult);
    device->AddReadItem("HoldCurrent", &hold, 4, &holdResult);
    EXPECT_EQ(device->ExecuteDefaultGroup(), 0);
    EXPECT_EQ(torque, 77u);
    EXPECT_EQ(hold, 5u);
    EXPECT_EQ(torqueResult, 0);
    // The group was emptied: executing it again reads nothing new.
    sim.SetItem("MaxTorque", 78);
    // Executing an empty group is a success. The variable keeps 77 although the drive now holds
    // 78.
    EXPECT_EQ(device->ExecuteDefaultGroup(), 0);
    EXPECT_EQ(torque, 77u);

    // The flags start as the opposite of what is expected, so an output left untouched fails the
    // test.
    bool isSigned = true, writable = false;
    uint32_t size = 0;
    EXPECT_EQ(device->GetCellInfo("statusword", &isSigned, &size, &writable), 0);
    EXPECT_FALSE(isSigned);
    EXPECT_EQ(size, 2u);
    EXPECT_FALSE(writable);
    uint32_t count = 0;
    EXPECT_EQ(device->GetDictionaryItemCount(&count), 0);
    EXPECT_GT(count, 200u);
    std::string xml;
    EXPECT_EQ(device->GetNextDictionaryItemXml(false, xml), 0);
    EXPECT_NE(xml.find("name="), std::string::npos);
}

// The device is used without a connection or a communication window. The calls must answer with
// kNoCore or an empty result instead of reaching for a core that does not exist.
TEST(TeskWithoutCore, AccessAnswersWithoutAWindow) {
    platform::TemporaryRoot root;
    testsupport::RecordingOwner owner;
    CTesk device(&owner);
    uint32_t value = 0;
    char buffer[4];
    EXPECT_EQ(device.ReadValue("statusword", &value), CTesk::kNoCore);
    EXPECT_EQ(device.ReadDomain("UserDriveName", buffer, sizeof buffer), CTesk::kNoCore);
    EXPECT_EQ(device.WriteDomain("UserDriveName", buffer, sizeof buffer), CTesk::kNoCore);
    bool isSigned = true;
    uint32_t size = 9;
    // The outputs are reset even though the call fails: the size goes from 9 to 0 and the sign
    // flag from true to false. A null pointer is accepted for an output the caller does not want.
    EXPECT_EQ(device.GetCellInfo("statusword", &isSigned, &size, nullptr), CTesk::kNoCore);
    EXPECT_FALSE(isSigned);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(device.GetConnectionText(), "");
    EXPECT_EQ(device.GetLastErrorText(buffer, sizeof buffer), 0u);
    // No thread ever ran: stopping it returns at once.
    EXPECT_TRUE(device.StopPollingThread());
}

}  // namespace

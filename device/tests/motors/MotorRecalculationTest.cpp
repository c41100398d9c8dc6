// The motor recalculation's records, computation and write against the simulated stepper drive.
#include "device/motors/MotorRecalculation.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "comm/ValueText.h"
#include "testsupport/StepperFixture.h"
#include "xml/XmlDocument.h"

namespace {

// Serves both as the id of the motor element and as the default identifier of Write, so it has to
// stay text that ParseUuidText accepts; WritesInOrder compares its bytes with the drive's cell.
constexpr const char* kGuid = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Tests call ConnectStepper first, because the recalculation is built on *device. The
// recalculation pointer is null until Recalculated, or the test itself, fills it, and Value, Known
// and Write use it unchecked.
class MotorRecalculationTest : public StepperTest {
protected:
    // A motor of the stepper class with the data the Part's cases use.
    CXmlNode* Motor(const std::string& attributes) {
        // The document is a member so that the returned root outlives this call. The next call
        // reuses it, so a node from an earlier call must not be used afterwards.
        motorDocument.Clear();
        EXPECT_EQ(motorDocument.LoadXml("<Motor id='" + std::string(kGuid) + "' " + attributes + "/>"), S_OK);
        return &motorDocument.GetRoot();
    }
    // Records made, motor data stored, sensor and resolution chosen, recalculated.
    CMotorRecalculation& Recalculated(const std::string& motor, const char* sensor = "1",
                                      const char* resolution = "4000") {
        // A fresh object for each call keeps the previous motor's results out of the records, and
        // lets a drive value changed in between count, as PartCases does with DrivePeakCurrent.
        recalculation = std::make_unique<CMotorRecalculation>(*device);
        recalculation->CreateParams();
        recalculation->StoreMotor(Motor(motor));
        recalculation->SetSensorValue(sensor);
        recalculation->SetResolutionValue(resolution);
        recalculation->Recalculate({});
        return *recalculation;
    }
    // EXPECT_NE does not end the test, so a missing record still needs a return value: the marker
    // keeps the null pointer from being used and fails the caller's comparison too.
    uint32_t Value(const char* name) {
        const CGridParams* record = recalculation->Find(name);
        EXPECT_NE(record, nullptr) << name;
        return record ? record->value : 0xDEADBEEF;
    }
    bool Write(const std::string& id = kGuid) { return recalculation->WriteMotorParameters({}, id); }
    // False for a missing record as well as for one whose value could not be read.
    bool Known(const char* name) {
        const CGridParams* record = recalculation->Find(name);
        return record && record->known;
    }

    // Declared before the recalculation and therefore destroyed after it, so the node handed to
    // StoreMotor outlives the object that received it.
    CXmlDocument motorDocument;
    std::unique_ptr<CMotorRecalculation> recalculation;
};

// The expected numbers below follow from these: 2.8 becomes 280 and 4.2 becomes 420 (hundredths),
// 1.1 becomes 1100 (thousandths), and the inertia 280 is used as 28.
const char* const kMotor =
    "RatedCurrent='2.8' HoldTorque='1.26' DetentTorque='0.06' Inertia='280' Inductance='4.2' Resistance='1.1'";

}  // namespace

// Truncate drops the fraction towards zero and keeps the low 32 bits: -1.5 becomes -1, which is
// 0xFFFFFFFF, and 4294967303 becomes 7. NaN, infinity and values beyond a signed 64-bit integer,
// such as 9.3e18, give 0.
TEST(MotorRecalculation, TruncationAndResolutionPairs) {
    struct Case {
        double value;
        uint32_t truncated;
    } cases[] = {{2.9, 2}, {-1.5, 0xFFFFFFFFu}, {4294967296.0 + 7, 7}, {NAN, 0}, {INFINITY, 0}, {9.3e18, 0}, {-0.4, 0}};
    for (const Case& c : cases) EXPECT_EQ(CMotorRecalculation::Truncate(c.value), c.truncated) << c.value;
    // The pairs are compared as exact doubles. A count has to match exactly to get its own pair:
    // 4001 is not rounded to 4000 but falls to the closing pair.
    EXPECT_EQ(CMotorRecalculation::ResolutionPair(4000), std::make_pair(14.29, 83.0));
    EXPECT_EQ(CMotorRecalculation::ResolutionPair(4001), std::make_pair(3.23, 20.0));
    EXPECT_EQ(CMotorRecalculation::ResolutionPair(16384), std::make_pair(5.0, 35.0));
}

TEST_F(MotorRecalculationTest, RecordsInGridOrder) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    CMotorRecalculation r(*device);
    r.CreateParams();
    std::string grid;
    // A group prints as a bar, so the expected text checks where each group starts as well as the
    // order of the names.
    for (size_t i = 0; i < r.GridCount(); ++i) grid += r.Records()[i]->IsGroup() ? "| " : r.Records()[i]->name + " ";
    EXPECT_EQ(grid,
              "| RatedCurrent LimitCurrent PeakCurrent I2tTimeLimit LimitCurrDelay | CurrentLoopType | "
              "Estimated_Inertia | KP_IQ KI_IQ | KFF_Acceleration KP_High_Speed KI_High_Speed KP_Low_Speed "
              "KI_Low_Speed SpeedFreqFilter SpeedTypeFilter SpeedFreqFilter2 SpeedTypeFilter2 SpeedFreqFilter3 "
              "SpeedTypeFilter3 EnableAccelerationLimit Enable_Switch_KV | KP_High_Position KFF_Velocity "
              "KP_Low_Position Enable_Switch_KPP PositionErrorDeadBand ");
    // The records after GridCount are not shown in the grid but are still found by name, as
    // DriveRatedCurrent is below.
    EXPECT_EQ(r.Records().size() - r.GridCount(), 14u);
    // Linked names are further cells that receive the same value; WritesInOrder checks that they
    // are written directly after KP_IQ.
    EXPECT_EQ(r.Find("KP_IQ")->linkedNames, (std::vector<std::string>{"KP_ID", "KP_I_open"}));
    EXPECT_EQ(r.Find("DriveRatedCurrent")->value, 500u) << "read from the drive";
    EXPECT_EQ(r.Find("DriveRatedCurrent")->FormatValue(), "5.00");
    // The escaped bytes are the UTF-8 form of a superscript two.
    EXPECT_EQ(r.Find("Estimated_Inertia")->unit, "g cm\xC2\xB2");
}

TEST_F(MotorRecalculationTest, PartCases) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    Recalculated(kMotor);
    EXPECT_EQ(Value("HoldCurrent"), 280u);
    EXPECT_EQ(Value("RatedCurrent"), 280u);
    EXPECT_EQ(Value("LimitCurrent"), 140u);
    // The motor's side is 1.5 times 280, which is 420; the simulated drive allows 1000, so the
    // motor decides here and the drive does in the second run below.
    EXPECT_EQ(Value("PeakCurrent"), 420u) << "min(1000, 420)";
    EXPECT_EQ(Value("Inductance"), 420u);
    EXPECT_EQ(Value("KP_IQ"), 5000u) << "7000 limited";
    // An empty motor still gives 5000 here, so 1680 of this value comes from the motor data.
    EXPECT_EQ(Value("DegaussVoltageMargin"), 6680u);
    EXPECT_EQ(Value("Resistance"), 1100u);
    EXPECT_EQ(Value("KI_IQ"), 635u);
    EXPECT_EQ(Value("I2tTimeLimit"), 3000u);
    EXPECT_EQ(Value("CurrentLoopType"), 0u);
    EXPECT_EQ(Value("Used_Inertia"), 28u);
    // The 4000 is the drive's position resolution and 83 the second number of the pair for the
    // encoder's 4000 counts: 636.62 times 83 truncates to 52839.
    EXPECT_EQ(Value("HighSpeed"), CMotorRecalculation::Truncate(4000.0 / 6.28318530717958 * 83));
    // The record holds -1 as an unsigned 32-bit value; FormatValue turns it back into the signed
    // text.
    EXPECT_EQ(Value("SpeedTypeFilter3"), 0xFFFFFFFFu);
    EXPECT_EQ(recalculation->Find("SpeedTypeFilter3")->FormatValue(), "-1");
    EXPECT_EQ(recalculation->Find("RatedCurrent")->FormatValue(), "2.80");

    // A drive whose peak is below 1.5 times the motor current limits it.
    sim.SetItem("DrivePeakCurrent", 300);
    Recalculated(kMotor);
    EXPECT_EQ(Value("PeakCurrent"), 300u);
    // No sensor: micro step; 4001 counts take the last pair.
    Recalculated(kMotor, "0", "4001");
    EXPECT_EQ(Value("CurrentLoopType"), 1u);
    // The encoder count is now 4001 but the formula keeps 4000, because that number comes from the
    // drive. Only the pair's factor changes, from 83 to 20, which gives 12732.
    EXPECT_EQ(Value("HighSpeed"), CMotorRecalculation::Truncate(4000.0 / 6.28318530717958 * 20));
    // Traced: jk is about 0.088, and times 628 gives 55.26, so 55. The other bound is about
    // 126.08, so 126, and the smaller one, 55, is the high speed gain. Each side is truncated
    // before the two are compared.
    const double jk = 280.0 * 28 / 126 * 0.001414214;
    const uint32_t kpHigh = std::min(CMotorRecalculation::Truncate(jk * 628.0),
                                     CMotorRecalculation::Truncate(280 * 0.00011253954048620098 * 4001));
    EXPECT_EQ(Value("KP_High_Speed"), kpHigh);
    // The low speed gain starts from the already truncated high one: 2.5 / 3.23 * 55 is 42.57, so
    // 42. The outer minimum keeps it from exceeding the high speed gain.
    EXPECT_EQ(Value("KP_Low_Speed"), std::min(CMotorRecalculation::Truncate(2.5 / 3.23 * kpHigh), kpHigh));
}

// The hold torque is the divisor 126 in the jk formula of PartCases, so a zero leaves no finite
// gain to compute. The loop values are expected to be 0 then, not a huge or arbitrary number.
TEST_F(MotorRecalculationTest, ZeroHoldTorqueZeroesTheLoops) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    Recalculated("RatedCurrent='2.8' HoldTorque='0' Inertia='280' Inductance='4.2' Resistance='1.1'");
    for (const char* name : {"KP_High_Speed", "KI_High_Speed", "KP_Low_Speed", "KI_Low_Speed", "SpeedFreqFilter",
                             "KP_High_Position", "KP_Low_Position", "MaxRequestedId"})
        EXPECT_EQ(Value(name), 0u) << name;
    // Zero motor data give zeros too, shown before anything is written.
    Recalculated("");
    EXPECT_EQ(Value("RatedCurrent"), 0u);
    // These two do not fall to zero with an empty motor: fixed parts of 85 and 5000 remain,
    // against 635 and 6680 for kMotor.
    EXPECT_EQ(Value("KI_IQ"), 85u);
    EXPECT_EQ(Value("DegaussVoltageMargin"), 5000u);
}

TEST_F(MotorRecalculationTest, UnreadDriveValuesSkipTheirSteps) {
    // The refusals and cell values are set before connecting, so they hold for every read from the
    // start. Function 3 refuses the read of a cell; the write tests use 6 to refuse the write.
    Refuse("DriveRatedCurrent", 3);
    Refuse("PositionResolution", 3);
    Refuse("MaxRequestedId", 3);
    // With kMotor these cells would be recalculated to 280 and 52839, so finding 150 and 77
    // afterwards shows that their steps were skipped.
    sim.SetItem("RatedCurrent", 150);
    sim.SetItem("HighSpeed", 77);
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    // Queued before Recalculated because the message appears during the calculation.
    prompts->answer(platform::IDOK);
    Recalculated(kMotor);
    EXPECT_EQ(Value("RatedCurrent"), 150u) << "an unread drive rated current keeps the run current";
    EXPECT_EQ(Value("HighSpeed"), 77u) << "an unread position resolution keeps it";
    EXPECT_FALSE(Known("MaxRequestedId"));
    EXPECT_EQ(recalculation->Find("MaxRequestedId")->FormatValue(), "read error");
    // Three reads are refused but a single message appears: the rated current and MaxRequestedId
    // are passed over without one.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"ShowMessage: PositionResolution read error"}));
    // Still 1.5 times the motor's 280 although the RatedCurrent record stayed at 150, so this step
    // works from the motor's current and not from that record.
    EXPECT_EQ(Value("PeakCurrent"), 420u) << "the peak step has its own drive value";
}

TEST_F(MotorRecalculationTest, GridTextsAreCheckedBeforeAnyIsTaken) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    Recalculated(kMotor);
    std::string error;
    // Typed decimals are scaled and rounded, not truncated: 1.006 is 100.6 hundredths and becomes
    // 101. Surrounding spaces are ignored, and negative whole numbers are stored in their 32-bit
    // two's complement form.
    struct Case {
        const char* name;
        const char* text;
        uint32_t value;
    } good[] = {{"RatedCurrent", "2.35", 235},
                {"CurrentLoopType", "-1", 0xFFFFFFFFu},
                {"KP_IQ", "4294967295", 0xFFFFFFFFu},
                {"KI_IQ", "-2147483648", 0x80000000u},
                {"LimitCurrent", " 1.006 ", 101}};
    for (const Case& c : good) {
        EXPECT_TRUE(recalculation->TakeGridTexts({{c.name, c.text}}, &error)) << c.text;
        EXPECT_EQ(Value(c.name), c.value) << c.text;
    }
    // The accepted range joins the signed and unsigned 32-bit ranges, -2147483648 to 4294967295,
    // and each end is tested one step beyond. The text "read error" is what an unread record
    // displays, so it cannot be taken back as a value.
    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {{"abc", "Invalid number 'abc'"},
               {"", "Invalid number ''"},
               {"read error", "Invalid number 'read error'"},
               {"4294967296", "Value out of range for '4294967296'"},
               {"-2147483649", "Value out of range for '-2147483649'"}};
    for (const Bad& b : bad) {
        // The valid text comes first on purpose: storing while checking would already have put 12
        // into I2tTimeLimit when KP_IQ is refused.
        EXPECT_FALSE(recalculation->TakeGridTexts({{"I2tTimeLimit", "12"}, {"KP_IQ", b.text}}, &error)) << b.text;
        EXPECT_EQ(error, b.error);
        EXPECT_EQ(Value("I2tTimeLimit"), 3000u) << "nothing taken";
    }
}

TEST_F(MotorRecalculationTest, DialogStates) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    CMotorRecalculation r(*device);
    r.CreateParams();
    // Showing the dialog leaves work pending. One Tick takes it, and only after that does the
    // first change count.
    r.Shown();
    EXPECT_FALSE(r.Changed()) << "a change while pending shows no buttons";
    EXPECT_TRUE(r.Tick({}));
    EXPECT_FALSE(r.Tick({})) << "nothing pending";
    EXPECT_TRUE(r.Changed());
    EXPECT_FALSE(r.Changed()) << "only the first change";
    // Choose(false) leaves nothing pending and rearms Changed, so the next change is again
    // reported as the first.
    EXPECT_TRUE(r.Choose(false));
    EXPECT_FALSE(r.Pending());
    EXPECT_TRUE(r.Changed());
    // Choose(true) makes work pending again, and a second call is refused until a Tick has taken
    // it.
    EXPECT_TRUE(r.Choose(true));
    EXPECT_TRUE(r.Pending());
    EXPECT_FALSE(r.Choose(true)) << "already pending";
    EXPECT_TRUE(r.Tick({}));
}

// The table the numeric check compares with its own evaluation: every stepper motor of the shipped
// catalogue times each resolution pair, on the simulated drive. Written when the check asks for it.
TEST_F(MotorRecalculationTest, TableForTheNumericCheck) {
    const char* out = std::getenv("MOTOR_RECALCULATION_TABLE");
    // GTEST_SKIP returns from the test, so an ordinary run neither connects nor writes a file.
    if (!out) GTEST_SKIP() << "run by motor_recalculation_check";
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    CXmlDocument catalogue;
    ASSERT_EQ(catalogue.Load(SOLVANE_SOURCE_DIR "/data/motors/Motors.xml"), S_OK);
    std::ofstream table(out);
    // Header and rows both loop over this list, which keeps the columns aligned when a name is
    // added or moved.
    const char* const outputs[] = {"RatedCurrent",        "LimitCurrent",    "PeakCurrent",
                                   "CurrentLoopType",     "KP_IQ",           "KI_IQ",
                                   "HighSpeed",           "KP_High_Speed",   "KI_High_Speed",
                                   "KP_Low_Speed",        "KI_Low_Speed",    "SpeedFreqFilter",
                                   "KP_High_Position",    "KP_Low_Position", "MaxRequestedId",
                                   "DegaussVoltageMargin"};
    table << "id encoder sensor driveRated drivePeak positionResolution";
    for (const char* name : outputs) table << ' ' << name;
    table << '\n';
    int rows = 0;
    for (const auto& group : catalogue.GetRoot().Children()) {
        if (group->GetName() != "Group") continue;
        for (const auto& motor : group->Children()) {
            // The presence of HoldTorque, whatever its value, selects the stepper motors.
            if (motor->GetName() != "Motor" || !motor->FindAttribute("HoldTorque")) continue;
            for (const char* encoder : {"2000", "4000", "4096", "8000", "8192", "10000", "16384", "20000", "1000"}) {
                // Built by hand instead of through Recalculated, because the motor is a catalogue
                // node and not one parsed from attribute text.
                recalculation = std::make_unique<CMotorRecalculation>(*device);
                recalculation->CreateParams();
                recalculation->StoreMotor(motor.get());
                recalculation->SetSensorValue("1");
                recalculation->SetResolutionValue(encoder);
                recalculation->Recalculate({});
                // The literals fill the sensor, driveRated, drivePeak and positionResolution
                // columns of the header. They repeat what the simulated drive holds, so a change
                // to its defaults has to be made here too.
                table << motor->GetAttribute("id") << ' ' << encoder << " 1 500 1000 4000";
                for (const char* name : outputs) table << ' ' << Value(name);
                table << '\n';
                ++rows;
            }
        }
    }
    // Nine encoder counts for each motor, so at least two stepper motors must have been found.
    EXPECT_GE(rows, 18);
}

class MotorRecalculationWriteTest : public MotorRecalculationTest {};

TEST_F(MotorRecalculationWriteTest, NoEnterOrSilenceWriteNothing) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    Recalculated(kMotor);
    for (int answer : {platform::IDNO, platform::IDCANCEL}) {
        // Forgets the earlier requests, so WrittenCells reports what this Write sent and nothing
        // from connecting or recalculating.
        sim.ClearRequests();
        prompts->answer(answer);
        EXPECT_FALSE(Write());
        EXPECT_EQ(WrittenCells(), std::vector<std::string>()) << answer;
    }
    sim.ClearRequests();
    // A question that gets no answer counts as a refusal, just like No and Cancel.
    prompts->expectUnanswered();
    EXPECT_FALSE(Write());
    EXPECT_EQ(WrittenCells(), std::vector<std::string>());
    EXPECT_EQ(Texts().back(), "Write values: The drive will be momentarily disabled.Continue?");
}

TEST_F(MotorRecalculationWriteTest, WritesInOrder) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper());
    Recalculated(kMotor);
    prompts->answer(platform::IDYES);
    ASSERT_TRUE(Write());
    const std::vector<std::string> cells = WrittenCells();
    // Limited to the list's length, so a write that stopped early fails the comparison instead of
    // reading past the end.
    const std::vector<std::string> head(cells.begin(), cells.begin() + std::min<size_t>(cells.size(), 9));
    // The control word goes out before the motor data, so the drive is disabled while its
    // parameters change.
    EXPECT_EQ(head, (std::vector<std::string>{"controlword", "Motorsensor", "EncoderIncrements", "DetentTorque",
                                              "Resistance", "Inertia", "Inductance", "HoldTorque", "HoldCurrent"}));
    uint8_t guid[16];
    ASSERT_TRUE(ParseUuidText(kGuid, guid));
    EXPECT_EQ(sim.WindowBytes(*sim.ItemAddress("MotorGuid")), std::vector<uint8_t>(guid, guid + 16));
    EXPECT_EQ(drive->ControlWrites(), (std::vector<uint16_t>{0})) << "the drive stays disabled";
    // Step 6's fixed values, then the records and their linked names.
    auto at = [&](const char* name) { return std::find(cells.begin(), cells.end(), name) - cells.begin(); };
    EXPECT_LT(at("TO_SpeedResponse"), at("HighSpeed"));
    EXPECT_LT(at("HighSpeed"), at("RequestedId"));
    EXPECT_LT(at("RequestedId"), at("MaxRequestedId"));
    EXPECT_LT(at("DegausQFactorFilter"), at("RatedCurrent"));
    EXPECT_EQ(at("KP_ID"), at("KP_IQ") + 1);
    EXPECT_EQ(at("KP_I_open"), at("KP_IQ") + 2);
    EXPECT_EQ(sim.Item("KP_I_open"), 5000);
    EXPECT_EQ(sim.Item("SensorTypeFilter"), 0xFFFF);
    EXPECT_EQ(sim.Item("RatedCurrent"), 280);
    EXPECT_EQ(sim.Item("DegaussVoltageMargin"), 6680);
}

TEST_F(MotorRecalculationWriteTest, FailuresStopTheWrite) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper(2));
    Recalculated(kMotor);
    // A refused cell: its error, nothing after it.
    Refuse("Inertia", 6);
    prompts->answer(platform::IDOK);
    EXPECT_FALSE(Write());
    std::vector<std::string> cells = WrittenCells();
    EXPECT_EQ(cells.back(), "Inertia");
    EXPECT_NE(Texts().back().find("Write error for 'Inertia'; value = '28')"), std::string::npos) << Texts().back();
    // Without this the refusal of Inertia would carry over into the cases below.
    sim.ClearFaults();

    // An identifier that is not a GUID: nothing at all.
    sim.ClearRequests();
    prompts->answer(platform::IDOK);
    // The identifier is converted before anything is sent, so not even the control word is written
    // and the drive keeps running undisturbed.
    EXPECT_FALSE(Write("BLM-055-030"));
    EXPECT_TRUE(sim.Requests().empty());
    EXPECT_EQ(Texts().back(), "UuidFromString: Motor GUID conversion failed!");

    // A lost link in the middle.
    sim.ClearRequests();
    devsim::Fault vanish;
    vanish.kind = devsim::FaultKind::Vanish;
    vanish.function = 6;
    // The link is lost exactly at the write of this cell, so that request is the last one
    // recorded.
    vanish.address = *sim.ItemAddress("TO_Stiffness");
    sim.InjectFault(vanish);
    prompts->allowUnanswered();
    EXPECT_FALSE(Write());
    cells = WrittenCells();
    EXPECT_EQ(cells.back(), "TO_Stiffness");
}

class MotorRecalculationKind2Test : public MotorRecalculationTest {
protected:
    // Edits the device description's text to give a device of kind 2 that lacks some cells. Each
    // pattern covers one whole ITEM line, and the quotes around the name keep longer names that
    // merely contain it from matching.
    std::string Description(std::string text) override {
        text = std::regex_replace(text, std::regex("<Type group=\"3\""), "<Type group=\"2\"");
        for (const char* cell : {"SpeedFreqFilter2", "SpeedTypeFilter2", "TO_Filtro1", "WeightSpeedD", "KPDegauss"})
            text = std::regex_replace(
                text, std::regex("\\t\\t<ITEM [^\\n]*name=\"" + std::string(cell) + "\"[^\\n]*\\n"), "");
        return text;
    }
};

TEST_F(MotorRecalculationKind2Test, AbsentCellsAreSkipped) {
    ASSERT_NO_FATAL_FAILURE(ConnectStepper(2));
    EXPECT_EQ(device->m_deviceKind, 2);
    Recalculated(kMotor);
    EXPECT_EQ(recalculation->Find("SpeedFreqFilter2"), nullptr);
    EXPECT_EQ(recalculation->Find("SpeedTypeFilter2"), nullptr);
    EXPECT_NE(recalculation->Find("SpeedFreqFilter3"), nullptr);
    // Cells the description lacks do not make the write fail; their neighbours, such as
    // TO_Filtro2, are still written exactly once.
    ASSERT_TRUE(Write());
    const std::vector<std::string> cells = WrittenCells();
    for (const char* absent : {"SpeedFreqFilter2", "TO_Filtro1", "WeightSpeedD", "KPDegauss"})
        EXPECT_EQ(std::count(cells.begin(), cells.end(), absent), 0) << absent;
    EXPECT_EQ(std::count(cells.begin(), cells.end(), "TO_Filtro2"), 1);
    EXPECT_EQ(std::count(cells.begin(), cells.end(), "KIDegauss"), 1);
}

/*
 * Exercises the conversion between raw drive values and the text a page shows. The drive's unit
 * codes come from a DRIVE_SETUP description, the shown unit from a selection or from saved
 * settings, and SetDriveUnits joins both with the increments per revolution into one factor per
 * quantity. FormatRaw applies that factor and writes the text; ToRaw and TextToRaw go back,
 * rounding to the nearest whole value and refusing what 32 bits cannot hold. Where a factor
 * matters, units are selected first, then SetDriveUnits is called, then values are converted.
 */
#include "device/values/UnitConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xml/XmlDocument.h"

namespace {

// A DRIVE_SETUP with the speed and acceleration lists of a drive.
const char* const kDriveSetup =
    "<DRIVE_SETUP>"
    "<LIST Name='SpeedUnits'>"
    "<ELEMENT Name='Inc' Value='0'/>"
    "<ELEMENT Name='Rev' Value='1' DivMult='10' DivMultType='D'/>"
    "<ELEMENT Name='Rad' Value='2'/>"
    "<ELEMENT Name='Rpm' Value='3'/>"
    "<ELEMENT Name='Furlong' Value='4'/>"
    "<ELEMENT Name='Rev' Value='5' DivMult='0' DivMultType='D'/>"
    "<ELEMENT Name='Rev' Value='0x10006' DivMult='2'/>"
    "</LIST>"
    "<LIST Name='AccelUnits'>"
    "<ELEMENT Name='Inc' Value='0'/>"
    "<ELEMENT Name='Rev' Value='1'/>"
    "</LIST>"
    "</DRIVE_SETUP>";

// The description is loaded into a new converter before each test, so a unit selected in one test
// is not seen in the next. The document is declared first and therefore outlives the converter.
class UnitConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(description.LoadXml(kDriveSetup), S_OK);
        units.LoadDriveUnits(&description.GetRoot());
    }
    CXmlDocument description;
    CUnitConversion units;
};

}  // namespace

TEST_F(UnitConversionTest, DriveUnitsFromTheDescription) {
    const auto& drive = units.DriveUnits();
    ASSERT_TRUE(drive.count("vel.1"));
    EXPECT_DOUBLE_EQ(drive.at("vel.1").factor, 0.1);  // not "M": 1 / DivMult
    EXPECT_EQ(drive.at("vel.1").unitKey, "vel.Rev");
    EXPECT_FALSE(drive.count("vel.4"));  // unknown unit skipped
    EXPECT_FALSE(drive.count("vel.5"));  // a zero divisor is refused
    EXPECT_TRUE(drive.count("vel.6"));   // the low 16 bits of the code
    EXPECT_TRUE(drive.count("acc.1"));
    units.LoadDriveUnits(nullptr);  // no DRIVE_SETUP: nothing changes
    EXPECT_EQ(units.DriveUnits().size(), drive.size());
}

TEST_F(UnitConversionTest, VelocityFactorsAndRounding) {
    units.SelectVelocityUnit(kUnitVelRpm);
    units.SetDriveUnits(0, 4096, 0, "brushless");
    std::string text;
    // At 4096 increments per revolution, 4096 inc/s is one turn a second, so 60 rpm. The way back
    // for 100 rpm is 100 / 60 * 4096.
    EXPECT_DOUBLE_EQ(units.FormatRaw(kQuantityVelocity, 4096, &text, true), 60.0);
    EXPECT_EQ(text, "60");
    EXPECT_EQ(units.ToRaw(kQuantityVelocity, 100.0), 6827);  // 6826.67 rounded
    EXPECT_EQ(units.GetQuantity(kQuantityVelocity).driveDisplay, "inc/s");
    // The torque's drive unit follows the motor type: %IS for brushless here, %IR for stepper
    // below.
    EXPECT_EQ(units.GetQuantity(kQuantityTorque).driveDisplay, "%IS");
    EXPECT_EQ(units.GetUnitName("VelocityUnits"), "rpm");
    // A name that stands for no unit comes back unchanged.
    EXPECT_EQ(units.GetUnitName("Speed"), "Speed");

    // A drive in tenths of rev/s shown in rev/s: 0.1 before the unit conversion.
    units.SelectVelocityUnit(kUnitVelRev);
    units.SetDriveUnits(1, 4096, 0, "stepper");
    EXPECT_DOUBLE_EQ(units.GetQuantity(kQuantityVelocity).factor, 0.1);
    EXPECT_EQ(units.GetQuantity(kQuantityTorque).driveDisplay, "%IR");
    // An unknown drive code leaves the value in the drive's own unit.
    units.SetDriveUnits(99, 4096, 0, "stepper");
    EXPECT_DOUBLE_EQ(units.GetQuantity(kQuantityVelocity).factor, 1.0);
    // Zero increments per revolution changes nothing.
    units.SetDriveUnits(1, 0, 0, "stepper");
    // 1.0 is what the unknown code 99 left behind. Had the call with 0 increments been taken, code
    // 1 would have brought back 0.1.
    EXPECT_DOUBLE_EQ(units.GetQuantity(kQuantityVelocity).factor, 1.0);

    // Drive in rad/s, shown in rpm, and the accelerations (no rpm column).
    units.SelectVelocityUnit(kUnitVelRpm);
    units.SetDriveUnits(2, 4096, 0, "stepper");
    // One rad/s is 60 / (2 * pi) rpm.
    EXPECT_DOUBLE_EQ(units.GetQuantity(kQuantityVelocity).factor, 9.54929658551373);
    units.SelectAccelerationUnit(kUnitAccRad);
    units.SetDriveUnits(1, 4096, 0, "stepper");
    // The acceleration goes by the same drive code: 1 is Rev in AccelUnits, without a DivMult, so
    // one drive unit is 2 * pi rad/s².
    EXPECT_DOUBLE_EQ(units.GetQuantity(kQuantityAcceleration).factor, 6.28318530717958);
}

TEST_F(UnitConversionTest, ToRawRefusesWhatHasNoDriveValue) {
    int32_t raw = 77;
    EXPECT_TRUE(units.ToRaw(kQuantityPosition, 2.5, &raw));
    // Halves are rounded away from zero, on both sides of it.
    EXPECT_EQ(raw, 3);
    EXPECT_TRUE(units.ToRaw(kQuantityPosition, -2.5, &raw));
    EXPECT_EQ(raw, -3);
    EXPECT_TRUE(units.ToRaw(kQuantityPosition, 2147483647.0, &raw));
    EXPECT_EQ(raw, 2147483647);
    EXPECT_TRUE(units.ToRaw(kQuantityPosition, -2147483648.0, &raw));
    // The lowest 32-bit value is written as a difference because 2147483648 does not fit an int
    // literal.
    EXPECT_EQ(raw, -2147483647 - 1);
    raw = 77;
    // Beyond 32 bits (within 64 or not): refused, never wrapped.
    for (double refused :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 1e300, -1e19, 4294967296.0 + 5, 5e9, 2147483648.0, -2147483649.0}) {
        // 4294967296 + 5 is the telling case: cut to its low 32 bits it would pass as a plausible
        // 5.
        EXPECT_FALSE(units.ToRaw(kQuantityPosition, refused, &raw)) << refused;
        EXPECT_EQ(raw, 77) << "nothing stored";
    }
    for (const char* text : {"inf", "1e300", "nan", "-1e20"})
        EXPECT_FALSE(units.TextToRaw(kQuantityPosition, text, &raw)) << text;
    // Unlike ParseNumberText, this reads the number at the start and ignores what follows: 12.5 is
    // taken and rounds to 13. A text without a number counts as 0 and is still accepted, so a
    // caller that must refuse it has to check the text beforehand.
    EXPECT_TRUE(units.TextToRaw(kQuantityPosition, "  12.5abc", &raw));
    EXPECT_EQ(raw, 13);
    EXPECT_TRUE(units.TextToRaw(kQuantityPosition, "abc", &raw));
    EXPECT_EQ(raw, 0);
    // The form without a pointer cannot report a refusal; its 0 looks the same as a real zero.
    EXPECT_EQ(units.ToRaw(kQuantityPosition, std::numeric_limits<double>::infinity()), 0);
    // A quantity outside 0..3 converts with 1.0.
    EXPECT_EQ(units.ToRaw(7, 9.4), 9);
}

// What a page shows of a drive value and writes back is that value again wherever the unit's
// decimals carry every drive unit; a coarser unit gives the nearest value it can show.
TEST_F(UnitConversionTest, ShownValuesWriteBackTheDriveValue) {
    const struct {
        uint32_t velocityCode, accelerationUnit;
        int quantity;
        int32_t raw, back;
        const char* shown;
    } cases[] = {
        {0, kUnitAccInc, kQuantityAcceleration, 409600, 409600, "409600"},
        {0, kUnitAccInc, kQuantityAcceleration, -409600, -409600, "-409600"},
        {0, kUnitAccInc, kQuantityTorque, 3, 3, "0.3"},
        {0, kUnitAccInc, kQuantityTorque, -1234, -1234, "-123.4"},
        {1, kUnitAccInc, kQuantityVelocity, 3, 3, "0.30"},  // tenths of rev/s at 2 decimals
        {1, kUnitAccInc, kQuantityVelocity, 40957, 40957, "4095.70"},
        // 0.1 rad/s² is 65 inc/s² at 4096 increments: one decimal cannot carry every increment.
        {0, kUnitAccRad, kQuantityAcceleration, 409600, 409588, "628.3"},
    };
    for (const auto& c : cases) {
        // Each case sets both shown units and the drive code itself, so none depends on the one
        // before.
        units.SelectVelocityUnit(kUnitVelRev);
        units.SelectAccelerationUnit(c.accelerationUnit);
        units.SetDriveUnits(c.velocityCode, 4096, 0, "stepper");
        std::string text;
        // The last case traced: 409600 inc/s² is 100 rev/s² or 628.3185 rad/s², shown as 628.3.
        // Read back, 628.3 / (2 * pi) * 4096 is 409587.9, which rounds to 409588, 12 increments
        // short.
        units.FormatRaw(c.quantity, c.raw, &text, true);
        EXPECT_EQ(text, c.shown) << c.raw;
        int32_t back = 0;
        ASSERT_TRUE(units.TextToRaw(c.quantity, text, &back)) << text;
        EXPECT_EQ(back, c.back) << text;
    }
}

TEST_F(UnitConversionTest, FormatRawSignsAndZero) {
    units.SelectVelocityUnit(kUnitVelRev);
    units.SetDriveUnits(0, 1000, 0, "stepper");  // factor 1 / 1000, 2 decimals
    std::string text;
    // The same raw -1 is read as 4294967295 when the last argument is false and as -1 when it is
    // true.
    EXPECT_DOUBLE_EQ(units.FormatRaw(kQuantityVelocity, -1, &text, false), 4294967295.0 / 1000);
    EXPECT_DOUBLE_EQ(units.FormatRaw(kQuantityVelocity, -1, &text, true), -0.001);
    EXPECT_EQ(text, "0.00");  // no minus sign before a zero
    units.FormatRaw(kQuantityVelocity, -4, &text, true);
    EXPECT_EQ(text, "0.00");
    // -0.015 still shows a digit other than zero at 2 decimals, so here the sign stays.
    units.FormatRaw(kQuantityVelocity, -15, &text, true);
    EXPECT_EQ(text, "-0.01");
}

TEST_F(UnitConversionTest, CustomUnitsAndSettings) {
    CXmlDocument settings;
    ASSERT_EQ(settings.LoadXml("<UA Position='10' Velocity='9' Acceleration='5' Torque='10' CPosName='mm' "
                               "CPosK='0.001' CPosDec='3' CVelK='0' CTorName='Nm' CTorK='2' CTorDec='2'/>"),
              S_OK);
    units.LoadCustomUnits(settings.GetRoot(), "brushless");
    units.SetDriveUnits(0, 4096, 0, "brushless");
    std::string text;
    // With CPosK 0.001 and CPosDec 3, 1500 increments are 1.5 mm, written with all three decimals.
    units.FormatRaw(kQuantityPosition, 1500, &text, true);
    EXPECT_EQ(text, "1.500");
    EXPECT_EQ(units.GetUnitName("PositionUnits"), "mm");
    EXPECT_EQ(units.GetQuantity(kQuantityVelocity).custom.k, 1.0);  // a K of 0 is refused
    // The drive counts torque in tenths of a percent, so the factor is 0.1 times the CTorK of 2.
    EXPECT_DOUBLE_EQ(units.GetQuantity(kQuantityTorque).factor, 0.2);
    EXPECT_EQ(units.GetUnitName("TorqueUnits"), "Nm");

    CXmlDocument saved;
    saved.GetRoot().SetName("UA");
    units.SaveCustomUnits(saved.GetRoot());
    const CXmlNode& ua = saved.GetRoot();
    EXPECT_EQ(ua.GetAttribute("Position"), "10");
    EXPECT_EQ(ua.GetAttribute("Velocity"), "9");
    EXPECT_EQ(ua.GetAttribute("Acceleration"), "5");
    EXPECT_EQ(ua.GetAttribute("Torque"), "10");
    // Factors are saved with six decimals, whatever the text they were loaded from.
    EXPECT_EQ(ua.GetAttribute("CPosK"), "0.001000");
    EXPECT_EQ(ua.GetAttribute("CPosDec"), "3");
    EXPECT_EQ(ua.GetAttribute("CVelName"), "");
    // The 16 fit four unit ids plus a name, a factor and a number of decimals for each of the four
    // quantities. The count is asserted first because the lines below dereference attributes by
    // index.
    ASSERT_EQ(ua.GetAttributeCount(), 16);
    // The order of the saved attributes is fixed too: Torque follows Position, unlike in the
    // element loaded above.
    EXPECT_EQ(ua.GetAttributeAt(0)->GetName(), "Position");
    EXPECT_EQ(ua.GetAttributeAt(1)->GetName(), "Torque");

    // Defaults of a missing element: 0, 7 (the motor's torque unit), 1 and 4.
    CXmlDocument empty;
    empty.GetRoot().SetName("UA");
    // Loading replaces the earlier choice as a whole: attributes that are absent go to their
    // defaults and do not keep the custom units set before.
    units.LoadCustomUnits(empty.GetRoot(), "brushless");
    EXPECT_EQ(units.GetQuantity(kQuantityPosition).unitKey, "pos.Inc");
    EXPECT_EQ(units.GetQuantity(kQuantityTorque).unitKey, "tor.Istall");
    EXPECT_EQ(units.GetQuantity(kQuantityVelocity).unitKey, "vel.Inc");
    EXPECT_EQ(units.GetQuantity(kQuantityAcceleration).unitKey, "acc.Inc");
    // A velocity id names no position unit.
    units.SelectPositionUnit(kUnitVelRpm);
    EXPECT_EQ(units.GetQuantity(kQuantityPosition).unitKey, "pos.Inc");
}

TEST_F(UnitConversionTest, LinearUnitsAndPolePitch) {
    EXPECT_FALSE(units.IsLinear());
    EXPECT_EQ(units.VelocityIncrementsUnit(), 1);
    // This has to come before the metre units are selected, as they exist only while the motor is
    // linear; the end of the test shows such a selection having no effect on a rotary one.
    units.SetLinearMotor(true);
    EXPECT_TRUE(units.IsLinear());
    units.SetPolePitch(48000);
    units.SelectVelocityUnit(kUnitVelMtr);
    units.SelectPositionUnit(kUnitPosMtr);
    units.SetDriveUnits(0, 4096, 0, "brushless");
    // A pitch of 48000 counts as 48 shown units per 4096 increments, so 0.01171875 for each.
    EXPECT_DOUBLE_EQ(units.GetQuantity(kQuantityVelocity).factor, 48000.0 / 1000 / 4096);
    EXPECT_DOUBLE_EQ(units.GetQuantity(kQuantityPosition).factor, 48000.0 / 1000 / 4096);
    EXPECT_EQ(units.GetQuantity(kQuantityPosition).display, "m");
    // A pitch of 0 would make these factors 0 and leave no way back to a raw value, so the old one
    // is kept.
    units.SetPolePitch(0);  // refused
    EXPECT_EQ(units.PolePitch(), 48000);

    // A change of the current loop type returns the position to increments.
    units.SetDriveUnits(0, 4096, 1, "brushless");
    EXPECT_EQ(units.GetQuantity(kQuantityPosition).unitKey, "pos.Inc");

    units.SetLinearMotor(false);
    EXPECT_FALSE(units.IsLinear());
    // The selected metre unit goes away with the linear motor, so the velocity falls back to
    // increments.
    EXPECT_EQ(units.GetQuantity(kQuantityVelocity).unitKey, "vel.Inc");
    EXPECT_FALSE(units.DisplayUnits().count("vel.Mtr"));
    units.SelectVelocityUnit(kUnitVelMtr);  // gone: nothing changes
    EXPECT_EQ(units.GetQuantity(kQuantityVelocity).unitKey, "vel.Inc");
}

TEST_F(UnitConversionTest, FromFixedUnits) {
    units.SelectVelocityUnit(kUnitVelRpm);
    units.SetDriveUnits(0, 4096, 0, "stepper");
    std::string text;
    // The value is given in the unit named by the id and comes out in the one selected for
    // display: 2 rev/s is 120 rpm.
    EXPECT_DOUBLE_EQ(units.FormatFromUnit(kUnitVelRev, 4096, &text, 2.0), 120.0);
    EXPECT_EQ(text, "120");
    EXPECT_DOUBLE_EQ(units.FormatFromUnit(kUnitVelInc, 4096, nullptr, 4096.0), 60.0);
    EXPECT_DOUBLE_EQ(units.FormatFromUnit(kUnitVelRad, 4096, nullptr, 1.0), 9.54929658551373);
    text = "kept";
    // Without increments per revolution there is no conversion: the value is returned as it came
    // and the text is not touched.
    EXPECT_DOUBLE_EQ(units.FormatFromUnit(kUnitVelRev, 0, &text, 2.0), 2.0);
    EXPECT_EQ(text, "kept");
    EXPECT_DOUBLE_EQ(units.FormatFromUnit(kUnitTorIrat, 4096, nullptr, 50.0), 50.0);
    // An unknown id also returns the value as it came but, unlike 0 increments, does write the
    // text, here without decimals.
    EXPECT_DOUBLE_EQ(units.FormatFromUnit(42, 4096, &text, 3.25), 3.25);
    EXPECT_EQ(text, "3");
}

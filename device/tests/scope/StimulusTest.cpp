/*
 * Checks how CStimulus turns the STIMULUS element of a device description into parameters,
 * references and commands, and how it shows default values in the user's units. The tests share
 * one literal description, parsed in SetUp, and each test calls Load itself. Load formats the
 * value texts while it builds the table, so a test that reads them sets the device's resolution
 * first. FormatDefaultText does the same conversion for a single parameter without a loaded table,
 * and FormatDefault repeats it for an entry already loaded.
 */
#include "device/scope/Stimulus.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/TeskFixture.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace {

// The oddities are deliberate and the tests address them by index, so the order of the elements
// matters: a name given twice, a hexadecimal code, the unknown codes 99 and 77, the unknown
// parameter "Nope", a reference listed twice in SYS_D and a default of SYS_E that matches none of
// its references.
const char* const kDescription =
    "<Device>"
    "<STIMULUS>"
    "<Parameters>"
    "<Par name='Amp' title='Amplitude' ua='PositionUnits'/>"
    "<Par name='Vel' title='Velocity' ua='VelocityUnits'/>"
    "<Par name='Tor' title='Torque' ua='TorqueUnits'/>"
    "<Par name='Freq' title='Frequency' ua='Hz' k='1000' dec='0'/>"
    "<Par name='Time' title='Time' ua='s' k='1000' dec='2'/>"
    "<Par name='Raw' title='Raw' ua='' k='0'/>"
    "<Par name='Dup' title='first'/>"
    "<Par name='Dup' title='second'/>"
    "</Parameters>"
    "<References>"
    "<Ref title='Sine' code='2'/>"
    "<Ref title='Square' code='0x3'/>"
    "<Ref title='Step' code='4'/>"
    "</References>"
    "<Commands>"
    "<Cmd code='SYS_A' title='Position loop'>"
    "<References default='3'>"
    "<Ref code='2'><Par name='Amp' default='rule0'/><Par name='Nope' default='5'/><Par name='Freq' "
    "default='1500'/></Ref>"
    "<Ref code='3'><Par name='Tor' default='500'/><Par name='Time' default='1500'/></Ref>"
    "<Ref code='99'><Par name='Amp' default='1'/></Ref>"
    "</References>"
    "</Cmd>"
    "<Cmd code='SYS_B' title='No references'/>"
    "<Cmd code='SYS_C' title='Unknown only'><References default='2'><Ref code='77'/></References></Cmd>"
    "<Cmd code='SYS_D' title='Twice'><References default='4'>"
    "<Ref code='2'/><Ref code='4'/><Ref code='4'><Par name='Dup' default='7'/></Ref>"
    "</References></Cmd>"
    "<Cmd code='SYS_E' title='No match'><References default='9'><Ref code='3'/><Ref code='2'/></References></Cmd>"
    "</Commands>"
    "<PRESET Name='ignored'/>"
    "</STIMULUS>"
    "</Device>";

class StimulusTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(description.LoadXml(kDescription), S_OK); }
    // Puts the same count into the value read from the drive and into the unit conversion, so the
    // two agree. A count of 0 plays the drive whose resolution is not known.
    void SetResolution(uint32_t increments) {
        device.ReadSet().StepperMotor.PositionResolution.SetValue(increments);
        device.Units().SetDriveUnits(0, increments, 0, "brushless");
    }
    const CXmlNode* Root() const { return description.DocumentElement(); }
    // The value text of the plain or unit parameter `name` with the given default.
    std::string Format(const char* name, const std::string& defaultText) {
        const ParamSt* param = nullptr;
        // The loop runs to the end instead of stopping at a match, so a name given twice yields
        // its later entry, the same choice Load makes for "Dup".
        for (const auto& p : stimulus.Parameters())
            if (p->name == name) param = p.get();
        // ASSERT_NE would need a function returning void, so the failure is only recorded here and
        // the next line guards the null pointer.
        EXPECT_NE(param, nullptr) << name;
        return param ? CStimulus::FormatDefaultText(*param, defaultText, &device) : std::string();
    }

    platform::TemporaryRoot root;
    testsupport::RecordingOwner owner;
    // Takes the address of owner, so owner must stay declared above it: members are destroyed in
    // reverse order.
    CTesk device{&owner};
    CXmlDocument description;
    CStimulus stimulus;
};

}  // namespace

TEST_F(StimulusTest, LoadsTheTableInDocumentOrder) {
    SetResolution(4096);
    // The result counts the commands, including SYS_B and SYS_C, which end up without references.
    ASSERT_EQ(stimulus.Load(Root(), &device), 5);
    EXPECT_EQ(stimulus.Parameters().size(), 8u);  // both duplicates stay in the array
    ASSERT_EQ(stimulus.References().size(), 3u);
    EXPECT_EQ(stimulus.References()[1]->code, 3);  // hexadecimal

    const CStimulus::StCommand* a = stimulus.Commands()[0].get();
    EXPECT_EQ(a->code, "SYS_A");
    ASSERT_EQ(a->references.size(), 2u);  // the unknown code 99 is skipped with its parameters
    // An index into the references that were kept, not a code: default='3' matches the second Ref,
    // hence 1.
    EXPECT_EQ(a->selectedReference, 1);
    EXPECT_EQ(a->defaultReference, 1);
    const CStimulus::StReference* sine = a->references[0].get();
    // The code 2 is resolved to a pointer into the stimulus's own reference table, not to a copy.
    EXPECT_EQ(sine->reference, stimulus.References()[0].get());
    ASSERT_EQ(sine->parameters.size(), 2u);  // "Nope" dropped, order kept
    EXPECT_EQ(sine->parameters[0]->parameter->name, "Amp");
    EXPECT_EQ(sine->parameters[0]->defaultText, "rule0");
    EXPECT_EQ(sine->parameters[0]->valueText, "4096");
    EXPECT_EQ(sine->parameters[1]->parameter->name, "Freq");
    // 1500 / 1000 is 1.5, which no decimals round to 2. The Time default below divides the same
    // way but keeps two decimals.
    EXPECT_EQ(sine->parameters[1]->valueText, "2");
    EXPECT_EQ(a->references[1]->parameters[1]->valueText, "1.50");

    EXPECT_TRUE(stimulus.Commands()[1]->references.empty());  // no References child
    EXPECT_TRUE(stimulus.Commands()[2]->references.empty());  // only unknown codes
    const CStimulus::StCommand* twice = stimulus.Commands()[3].get();
    // Code 4 stands at the indexes 1 and 2 of this command.
    EXPECT_EQ(twice->selectedReference, 2);  // the later match wins
    ASSERT_EQ(twice->references[2]->parameters.size(), 1u);
    EXPECT_EQ(twice->references[2]->parameters[0]->parameter->title, "second");  // the later name wins
    EXPECT_EQ(stimulus.Commands()[4]->selectedReference, 0);                     // no match: the first one
    EXPECT_EQ(stimulus.FindCommand("SYS_D"), twice);
    EXPECT_EQ(stimulus.FindCommand("SYS_X"), nullptr);
}

TEST_F(StimulusTest, NothingToLoad) {
    CXmlDocument empty;
    ASSERT_EQ(empty.LoadXml("<Device><OTHER/></Device>"), S_OK);
    // The cast gives both list elements one type; a bare nullptr would stop the deduction of the
    // initializer list.
    for (const CXmlNode* r : {empty.DocumentElement(), static_cast<const CXmlNode*>(nullptr)}) {
        // Filled again in each pass, so the empty lists below show that Load drops earlier content
        // even when it finds nothing new.
        ASSERT_EQ(stimulus.Load(Root(), &device), 5);
        EXPECT_EQ(stimulus.Load(r, &device), 0);
        EXPECT_TRUE(stimulus.Parameters().empty());
        EXPECT_TRUE(stimulus.References().empty());
        EXPECT_TRUE(stimulus.Commands().empty());
    }
}

TEST_F(StimulusTest, ASecondLoadKeepsOnlyItsOwnContent) {
    CXmlDocument other;
    ASSERT_EQ(other.LoadXml("<D><STIMULUS><Parameters><Par name='X'/></Parameters><Commands><Cmd code='ONE'/>"
                            "</Commands></STIMULUS></D>"),
              S_OK);
    ASSERT_EQ(stimulus.Load(Root(), &device), 5);
    // Were the first content kept, there would be 9 parameters and SYS_A would still be the first
    // command.
    ASSERT_EQ(stimulus.Load(other.DocumentElement(), &device), 1);
    EXPECT_EQ(stimulus.Parameters().size(), 1u);
    EXPECT_TRUE(stimulus.References().empty());
    EXPECT_EQ(stimulus.Commands()[0]->code, "ONE");
}

TEST_F(StimulusTest, DefaultsInTheUsersUnits) {
    SetResolution(4096);
    stimulus.Load(Root(), &device);
    // The number of decimals is asked of the units, so the expectation fixes only the scale: 500
    // is shown as 50.
    const int torqueDecimals = device.Units().GetQuantity(kQuantityTorque).decimals;
    // Plain parameters are divided by k and then rounded: -2500 / 1000 is -2.5 and gives -3, 1499
    // / 1000 gives 1, and rule0 gives 4096 / 1000 = 4.096, shown as 4.
    struct Case {
        const char* param;
        const char* defaultText;
        std::string expected;
    } cases[] = {
        {"Amp", "rule0", "4096"},  // one revolution in increments
        {"Amp", "2048", "2048"},  {"Tor", "500", strprintf("%.*f", torqueDecimals, 50.0)},
        {"Freq", "1500", "2"},    {"Freq", "-2500", "-3"},  // halves away from zero
        {"Freq", "1499", "1"},    {"Time", "1500", "1.50"},
        {"Freq", "rule0", "4"},    // plain: resolution / k
        {"Freq", "abc", "0"},      // no number at the start
        {"Freq", "2500xyz", "3"},  // the number at the start
        {"Raw", "7", "7"},         // k 0 counts as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(c.param, c.defaultText), c.expected) << c.param << " " << c.defaultText;

    device.Units().SelectVelocityUnit(kUnitVelRev);
    device.Units().SetDriveUnits(0, 4096, 0, "brushless");
    // One turn per second is 2 pi radians per second. The units object supplies the expected text,
    // so the case proves that the default is read in radians whichever velocity unit is selected.
    std::string oneTurnPerSecond;
    device.Units().FormatFromUnit(kUnitVelRad, 4096, &oneTurnPerSecond, 2 * 3.14159265358979);
    EXPECT_EQ(Format("Vel", "6.28318530717959"), oneTurnPerSecond);
}

TEST_F(StimulusTest, UnitValuesStayEmptyWithoutTheResolution) {
    SetResolution(0);
    stimulus.Load(Root(), &device);
    for (const char* name : {"Amp", "Vel", "Tor"}) EXPECT_EQ(Format(name, "rule0"), "") << name;
    // A plain parameter needs no unit conversion, so rule0 still gives a number: 0 / 1000.
    EXPECT_EQ(Format("Freq", "rule0"), "0");
    // The last two fields are k and the number of decimals; the third holds the unit, and empty
    // makes the parameter plain.
    const ParamSt plain{"P", "", "", 1000.0, 2};
    EXPECT_EQ(CStimulus::FormatDefaultText(plain, "1500", nullptr), "1.50");  // no device: plain still shown
    const ParamSt position{"P", "", "PositionUnits", 1.0, 0};
    EXPECT_EQ(CStimulus::FormatDefaultText(position, "10", nullptr), "");
}

TEST_F(StimulusTest, FormatDefaultFollowsAUnitChange) {
    SetResolution(4096);
    stimulus.Load(Root(), &device);
    StParam* amp = stimulus.Commands()[0]->references[0]->parameters[0].get();
    // The text is overwritten to show that FormatDefault starts from the default text and not from
    // what is displayed.
    amp->valueText = "edited";
    stimulus.FormatDefault(amp);
    EXPECT_EQ(amp->valueText, "4096");
    SetResolution(10000);
    // The new resolution takes effect without another Load: rule0 is evaluated again at each call.
    stimulus.FormatDefault(amp);
    EXPECT_EQ(amp->valueText, "10000");
}

// Version record and component identity: text form, XML forms, display texts and ordering.
#include <gtest/gtest.h>

#include "model/Identity.h"
#include "xml/XmlDocument.h"

namespace {

// A role of -1 leaves the identity without a role attribute, while 3 is stored as attribute code 1
// with value 3. Passing -1 for minor and patch makes the version major-only. State and number are
// assigned after Set, so the arguments hold whatever Set leaves in those fields.
CIdentity Make(int code, int major, int minor, int patch, int state = 0, int number = 0, int role = -1) {
    CIdentity id;
    id.Set(code, major, minor, patch, role);
    id.version.prereleaseState = state;
    id.version.prereleaseNumber = number;
    return id;
}

// The node is copied into the root of a fresh document, so the text covers that one element and
// none of its siblings or parents. The result is returned by value and does not depend on the
// local document.
std::string Compact(const CXmlNode* node) {
    CXmlDocument document;
    document.GetRoot().CopyFrom(node);
    std::string text;
    document.GetXmlCompact(text);
    return text;
}

// Parses an XML text and returns its root; the document must outlive the use.
const CXmlNode* Root(CXmlDocument& document, const char* text) {
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. After
    // a failed load the caller still gets the root, so later checks in the test report as well.
    EXPECT_EQ(document.LoadXml(text), S_OK) << text;
    return &document.GetRoot();
}

}  // namespace

// Parse reads five comma-separated fields: major, minor, patch, state, number. A -1 in minor or
// patch turns the version major-only and stores both as 0, so "4,-1,2,0,0" loses its patch of 2.
// With fewer than five fields Parse returns false.
TEST(VersionParse, FieldsPositionAndFailures) {
    struct Case {
        const char* text;
        bool ok;
        bool majorOnly;
        int major, minor, patch, state, number;
        int position;  // after the parse
    };
    // On success the position is where the caller goes on reading, or -1 when the text ends with
    // the fifth field. In "5,2,1,1,3,17,4" the five fields fill indexes 0 to 8, so 9 is the comma
    // in front of 17.
    const Case cases[] = {
        {"1,-1,-1,0,0", true, true, 1, 0, 0, 0, 0, -1},
        {"2,1,0,2,7", true, false, 2, 1, 0, 2, 7, -1},
        {"5,2,1,1,3,17,4", true, false, 5, 2, 1, 1, 3, 9},
        {" +3, 4,5 ,0,0", true, false, 3, 4, 5, 0, 0, -1},
        {"7,x,1,0,0", true, false, 7, 0, 1, 0, 0, -1},  // nothing readable is 0
        {"4,-1,2,0,0", true, true, 4, 0, 0, 0, 0, -1},  // one of minor and patch missing is enough
        {"2,1", false, false, -1, -1, -1, 0, 0, 0},
        {"1,2,3,4", false, false, -1, -1, -1, 0, 0, 0},
        {"", false, false, -1, -1, -1, 0, 0, 0},
        {",1,2,3,4", false, false, -1, -1, -1, 0, 0, 0},  // a comma at the very start counts as none
    };
    for (const Case& c : cases) {
        CVersion v;
        // A leftover state of 9 shows that Parse resets the field: the failing rows expect 0 here
        // too.
        v.prereleaseState = 9;
        int position = 0;
        EXPECT_EQ(v.Parse(c.text, position), c.ok) << c.text;
        EXPECT_EQ(v.majorOnly, c.majorOnly) << c.text;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prereleaseState, c.state) << c.text;
        EXPECT_EQ(v.prereleaseNumber, c.number) << c.text;
        // The 0 in the failing rows is a filler. What a failed parse leaves in the position is not
        // fixed by this test.
        if (c.ok) {
            EXPECT_EQ(position, c.position) << c.text;
        }
    }
}

// A major-only version is written with minor and patch as -1, which keeps 3 apart from 3.0.0 in
// the XML even though the two rank equal when compared.
TEST(VersionXml, MajorOnlyAndFullVersionWriteDifferentlyAndReadBack) {
    struct Case {
        CIdentity identity;
        const char* xml;
    };
    // The last row shows where the parts go: state 2 and number 7 become a Prerelease child of
    // Version, with the number in its "version" attribute, and role 3 becomes an ordinary
    // attribute with code 1.
    const Case cases[] = {
        {Make(10, 3, 0, 0),
         "<Component code=\"10\"><Version major=\"3\" minor=\"0\" patch=\"0\"/><Attributes/></Component>"},
        {Make(10, 3, -1, -1),
         "<Component code=\"10\"><Version major=\"3\" minor=\"-1\" patch=\"-1\"/><Attributes/></Component>"},
        // A release writes no Prerelease element even with a number.
        {Make(10, 3, 1, 2, 0, 5),
         "<Component code=\"10\"><Version major=\"3\" minor=\"1\" patch=\"2\"/><Attributes/></Component>"},
        {Make(1201, 4, 2, 0, 2, 7, 3),
         "<Component code=\"1201\"><Version major=\"4\" minor=\"2\" patch=\"0\"><Prerelease state=\"2\" version=\"7\"/>"
         "</Version><Attributes><Attribute code=\"1\" value=\"3\"/></Attributes></Component>"},
    };
    for (const Case& c : cases) {
        CXmlDocument document;
        // The returned element is used for both the text check and the read-back, so the document
        // has to live until the end of the loop body.
        CXmlNode* element = c.identity.WriteComponentXml(&document.GetRoot());
        EXPECT_EQ(Compact(element), c.xml);
        CIdentity back(element);
        EXPECT_TRUE(back == c.identity) << c.xml;  // a release's number does not travel
        // Checked apart from equality, because major-only 3 and 3.0.0 differ in this flag while
        // neither counts as newer than the other.
        EXPECT_EQ(back.version.majorOnly, c.identity.version.majorOnly) << c.xml;
    }
}

TEST(IdentityText, SetAndLegacyForms) {
    CIdentity fw;
    fw.Set(1201, 4, -1, -1, 3);
    EXPECT_EQ(fw.GetDisplayText(), "Firmware 1201 v. 4");
    // The text is the code, the five version fields, then pairs of attribute code and value. Here
    // 1201 is followed by 4,-1,-1,0,0 and the pair 1,3, which is the role.
    EXPECT_EQ(fw.Format(), "1201,4,-1,-1,0,0,1,3");

    CIdentity boot;
    // The legacy form has a single version number, so the result is major-only. A build other than
    // 0 becomes a beta number, and the flag picks the role: false gives Boot, true gives Firmware.
    boot.SetLegacy(300, 7, 15, false);
    EXPECT_EQ(boot.GetDisplayText(), "Boot 300 v. 7-beta15");
    // The same object is set again with build 0, so the beta state and number of the previous call
    // have to be cleared to give a plain release.
    boot.SetLegacy(300, 7, 0, false);
    EXPECT_EQ(boot.GetDisplayText(), "Boot 300 v. 7");
    // 0x10003 keeps its low 16 bits, which gives beta 3. The role changes from Boot to Firmware on
    // the same object, so the old role attribute must not stay in front of the new one: the first
    // role found is the one that counts.
    boot.SetLegacy(300, 7, 0x10003, true);  // the build is a 16-bit number
    EXPECT_EQ(boot.GetDisplayText(), "Firmware 300 v. 7-beta3");
}

// ParseText has to accept what Format writes, including a negative attribute value, a major-only
// version and an identity without attributes.
TEST(IdentityText, FormatAndParseRoundTrip) {
    CIdentity withAttributes = Make(1201, 4, 2, 0, 3, 5, 3);
    withAttributes.AddAttribute(2, 1);
    withAttributes.AddAttribute(7, -4);
    CIdentity majorOnly = Make(55, 9, -1, -1, 2, 12, 2);
    for (const CIdentity& original : {withAttributes, majorOnly, Make(1, 0, 0, 0)}) {
        CIdentity parsed;
        parsed.ParseText(original.Format());
        EXPECT_TRUE(parsed == original) << original.Format();
        // Equality leaves out attributes, so it cannot show that they survived the trip. The texts
        // and the attribute lists are compared for that.
        EXPECT_EQ(parsed.Format(), original.Format());
        EXPECT_EQ(parsed.version.majorOnly, original.version.majorOnly);
        // Fatal on purpose: the loop below indexes both lists with one counter and would read past
        // the end if their sizes differed.
        ASSERT_EQ(parsed.attributes.size(), original.attributes.size());
        for (size_t i = 0; i < parsed.attributes.size(); ++i) {
            EXPECT_EQ(parsed.attributes[i].code, original.attributes[i].code);
            EXPECT_EQ(parsed.attributes[i].value, original.attributes[i].value);
        }
    }
}

// When the code or the version cannot be read in full, the whole identity goes back to its empty
// form. For "1201,4,2" the readable code 1201 is dropped too, and the text becomes
// "-1,-1,-1,-1,0,0".
TEST(IdentityText, ParseFailuresAndDanglingAttribute) {
    struct Case {
        const char* text;
        const char* formatted;  // Format() after parsing
    };
    const Case cases[] = {
        {"", "-1,-1,-1,-1,0,0"},
        {"1201", "-1,-1,-1,-1,0,0"},             // no comma after the code
        {"1201,4,2", "-1,-1,-1,-1,0,0"},         // version incomplete
        {"1201,4,2,0,0,0,1", "1201,4,2,0,0,0"},  // a code without value is dropped
        {"1201,4,2,0,0,0,1,3,2", "1201,4,2,0,0,0,1,3"},
        {"1201,4,2,0,0,0,1,3,2,5", "1201,4,2,0,0,0,1,3,2,5"},
    };
    for (const Case& c : cases) {
        // The identity starts with a code, a version, a role and a name, so a value that ParseText
        // fails to reset would show up in the formatted text. The name is cleared on success as
        // well as on failure.
        CIdentity id = Make(9, 9, 9, 9, 1, 1, 4);
        id.name = "old";
        id.ParseText(c.text);
        EXPECT_EQ(id.Format(), c.formatted) << c.text;
        EXPECT_TRUE(id.name.empty());
    }
}

// The full description is put together from role, code, version, brand, other attributes and name.
// The role appears as the leading word and is not repeated as a quoted pair; an attribute without
// a known meaning is shown as 'code'='value'.
TEST(IdentityText, DisplayAndDescriptionTexts) {
    CIdentity fw = Make(1201, 4, 2, 0, 0, 0, 3);
    fw.AddAttribute(kAttributeBrand, model::kBrandCodeBrask);
    fw.AddAttribute(7, 1);
    fw.name = "Drive firmware";
    EXPECT_EQ(fw.GetDescription(true), "Firmware 1201 v. 4.2.0 Brask '7'='1' - Drive firmware");
    // The argument turns the brand text on or off and leaves the other attributes alone.
    // GetDisplayText drops the attributes altogether.
    EXPECT_EQ(fw.GetDescription(false), "Firmware 1201 v. 4.2.0 '7'='1' - Drive firmware");
    EXPECT_EQ(fw.GetDisplayText(), "Firmware 1201 v. 4.2.0 - Drive firmware");

    // A brand code outside the table is shown as brand='42' rather than left out. Without a role
    // the text starts straight with the code.
    CIdentity unknownBrand = Make(5, 1, 0, 0);
    unknownBrand.AddAttribute(kAttributeBrand, 42);
    EXPECT_EQ(unknownBrand.GetDescription(true), "5 v. 1.0.0 brand='42'");

    struct VersionCase {
        CIdentity id;
        const char* versionText;
        const char* display;
    };
    // States 2, 3 and 4 print as beta, rc and nb. Values without a name are quoted: state 9 with
    // number 2 gives '9'2, and role 8 gives '8'. A major-only version leaves out minor and patch,
    // so 3 with beta 12 is "3-beta12".
    const VersionCase versions[] = {
        {Make(7, 2, 1, 0, 2, 7), "2.1.0-beta7", "7 v. 2.1.0-beta7"},
        {Make(7, 3, -1, -1, 2, 12, 2), "3-beta12", "Boot 7 v. 3-beta12"},
        {Make(7, 1, 0, 0, 3, 1, 1), "1.0.0-rc1", "Hardware 7 v. 1.0.0-rc1"},
        {Make(7, 1, 0, 0, 9, 2, 8), "1.0.0-'9'2", "'8' 7 v. 1.0.0-'9'2"},
        {Make(7, 1, 0, 0, 4, 3, 4), "1.0.0-nb3", "Component 7 v. 1.0.0-nb3"},
    };
    for (const VersionCase& c : versions) {
        EXPECT_EQ(c.id.GetVersionText(), c.versionText);
        EXPECT_EQ(c.id.GetDisplayText(), c.display);
    }

    // Not valid: no code-version text, but a name still shows.
    CIdentity noCode = Make(0, 1, 0, 0, 0, 0, 3);
    noCode.name = "spare";
    // Validity needs both a usable code and a major version. Code 0 fails the identity above, and
    // a major of -1 fails this one.
    CIdentity noMajor = Make(12, -1, 0, 0);
    EXPECT_EQ(noCode.GetCodeVersionText(), "");
    // The separator belongs to the name, so it stays at the front when there is no code and
    // version text before it.
    EXPECT_EQ(noCode.GetDisplayText(), " - spare");
    EXPECT_EQ(noCode.GetDescription(true), " - spare");
    EXPECT_EQ(noMajor.GetDisplayText(), "");
    EXPECT_FALSE(CIdentity().IsValid());
}

// Major, minor and patch are compared first, then the rank of the state, then the number within
// the same state. The rank does not follow the numeric state codes: rc (3) is above beta (2), yet
// alpha (1) is above nb (4).
TEST(IdentityOrder, NewerThan) {
    struct Case {
        CIdentity a, b;
        // Both directions are listed because equal versions give false twice, so one result cannot
        // be derived from the other.
        bool aNewer, bNewer;
    };
    // Fields are compared as signed numbers: 10.0.0 is newer than 9.9.9, which a text comparison
    // would reverse, and a missing major of -1 is below 0, which an unsigned comparison would
    // reverse.
    const Case cases[] = {
        {Make(1, 2, 0, 0), Make(1, 2, 0, 0, 3, 5), true, false},        // release above rc
        {Make(1, 2, 0, 0, 1, 1), Make(1, 2, 0, 0, 4, 9), true, false},  // alpha above nb
        {Make(1, 2, 0, 0, 4, 1), Make(1, 2, 0, 0, 5, 9), true, false},  // nb above fake
        {Make(1, 2, 0, 0, 3, 1), Make(1, 2, 0, 0, 2, 9), true, false},  // rc above beta
        {Make(1, 2, 0, 0, 2, 2), Make(1, 2, 0, 0, 2, 1), true, false},
        {Make(1, 2, 0, 0, 5, 1), Make(1, 2, 0, 0, 7, 9), true, false},  // unknown states rank last
        {Make(1, 2, 0, 0), Make(1, 2, 0, 0), false, false},
        {Make(1, 2, 0, 0, 0, 4), Make(1, 2, 0, 0, 0, 1), false, false},  // release numbers do not count
        {Make(1, 10, 0, 0), Make(1, 9, 9, 9), true, false},
        {Make(1, 2, 1, 0), Make(1, 2, 0, 7), true, false},
        {Make(1, 2, 0, 1), Make(1, 2, 0, 0, 0, 0), true, false},
        {Make(1, 3, -1, -1), Make(1, 3, 0, 0), false, false},  // major-only 3 equals 3.0.0
        {Make(1, 0, 0, 0), Make(1, -1, 0, 0), true, false},    // signed comparison
        {Make(5, 1, 0, 0), Make(6, 2, 0, 0), false, true},     // codes are not compared
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.IsNewerThan(c.b), c.aNewer) << c.a.Format() << " / " << c.b.Format();
        EXPECT_EQ(c.b.IsNewerThan(c.a), c.bNewer) << c.b.Format() << " / " << c.a.Format();
    }
}

// A least version against what a component reports: full versions in full, a component that gives
// a single number on its major only.
TEST(IdentityOrder, RequirementMetBy) {
    const CIdentity one = Make(120, 1, -1, -1), two = Make(120, 2, -1, -1), three = Make(120, 3, -1, -1);
    // Its major stays at -1, below a real version. As a requirement it is therefore met by 2, and
    // as the present version it does not satisfy 2.1.0.
    CIdentity none;  // no version at all
    none.code = 120;
    CIdentity parsed;
    parsed.ParseText("120,2,1");  // too few fields: nothing read
    struct Case {
        const char* name;
        CIdentity required, present;
        bool met;
    };
    // With a single-number present version, 2.1.0 is reduced to 2 and is met by 2, but the state
    // still counts: 2-beta7 is below the release and fails. A single-number requirement acts as
    // its .0.0 version, so 2 is met by 2.4.1 and not by 1.9.9.
    const Case cases[] = {
        // A single-number hardware revision.
        {"2.1.0 by 2", Make(120, 2, 1, 0), two, true},
        {"2.9.9 by 2", Make(120, 2, 9, 9), two, true},
        {"2.1.0 by 1", Make(120, 2, 1, 0), one, false},
        {"2.1.0 by 3", Make(120, 2, 1, 0), three, true},
        {"3.0.0 by 2", Make(120, 3, 0, 0), two, false},
        {"3.1.0 by 2", Make(120, 3, 1, 0), two, false},
        {"2 by 2", two, two, true},
        {"3 by 2", three, two, false},
        {"2.1.0 by 2-beta7", Make(120, 2, 1, 0), Make(120, 2, -1, -1, 2, 7), false},  // below the release
        {"2.1.0-beta3 by 2", Make(120, 2, 1, 0, 2, 3), two, true},
        // Full versions on both sides.
        {"2.1.0 by 2.0.0", Make(120, 2, 1, 0), Make(120, 2, 0, 0), false},
        {"2.1.0 by 2.0.9", Make(120, 2, 1, 0), Make(120, 2, 0, 9), false},
        {"2.1.0 by 2.1.0", Make(120, 2, 1, 0), Make(120, 2, 1, 0), true},
        {"2.1.0 by 2.2.0", Make(120, 2, 1, 0), Make(120, 2, 2, 0), true},
        {"2.1.0 by 1.9.9", Make(120, 2, 1, 0), Make(120, 1, 9, 9), false},
        {"2.1.0 by 2.1.0-rc1", Make(120, 2, 1, 0), Make(120, 2, 1, 0, 3, 1), false},
        // A single-number requirement against a full version.
        {"2 by 2.0.0", two, Make(120, 2, 0, 0), true},
        {"2 by 2.4.1", two, Make(120, 2, 4, 1), true},
        {"2 by 1.9.9", two, Make(120, 1, 9, 9), false},
        // Malformed sides.
        {"no version by 2", none, two, true},
        {"2.1.0 by no version", Make(120, 2, 1, 0), none, false},
        {"unparsed by 2", parsed, two, true},
        {"2.1.0 by unparsed", Make(120, 2, 1, 0), parsed, false},
        {"2.-1.5 by 2", Make(120, 2, -1, 5), two, true},  // a minor of -1 makes it single-number
    };
    // The requirement is the object and the present version the argument. Swapping them changes
    // results: 2.1.0 is met by 2.2.0, but not the reverse.
    for (const Case& c : cases) EXPECT_EQ(c.required.IsMetBy(c.present), c.met) << c.name;
}

// Equality looks at code and version, not at name or attributes. The prerelease number matters
// when there is a prerelease state and is ignored for a release.
TEST(IdentityOrder, EqualityAndCompare) {
    CIdentity a = Make(1, 2, 0, 0, 2, 3);
    CIdentity b = a;
    b.name = "other";
    b.AddAttribute(1, 3);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(Make(1, 2, 0, 0, 2, 3) == Make(1, 2, 0, 0, 2, 4));
    EXPECT_TRUE(Make(1, 2, 0, 0, 0, 3) == Make(1, 2, 0, 0, 0, 4));  // release: numbers ignored
    EXPECT_FALSE(Make(1, 2, 0, 0) == Make(2, 2, 0, 0));

    // Compare returns whether the codes are the same and gives the signs of the three differences
    // separately, seen from the first identity.
    struct Case {
        CIdentity a, b;
        bool same;
        int version, state, number;
    };
    // For different codes the three results are 0, even though 2.0.0 and 1.0.0 differ. In the last
    // row all three are filled independently: 2.0.0 is below 2.0.1 (-1), release ranks above alpha
    // (1), and 5 is above 2 (1), though neither the state nor the number would decide which is
    // newer.
    const Case cases[] = {
        {Make(1, 2, 0, 0), Make(2, 1, 0, 0), false, 0, 0, 0},
        {Make(1, 2, 0, 0), Make(1, 1, 9, 9), true, 1, 0, 0},
        {Make(1, 2, 0, 0, 2, 1), Make(1, 2, 0, 0, 3, 9), true, 0, -1, -1},
        {Make(1, 2, 0, 0, 0, 5), Make(1, 2, 0, 1, 1, 2), true, -1, 1, 1},
    };
    for (const Case& c : cases) {
        // None of the expected results is 7, so an output that Compare left unwritten would be
        // noticed.
        int v = 7, s = 7, n = 7;
        EXPECT_EQ(c.a.Compare(c.b, &v, &s, &n), c.same);
        EXPECT_EQ(v, c.version);
        EXPECT_EQ(s, c.state);
        EXPECT_EQ(n, c.number);
    }
}

// One document holds the three XML layouts an identity can be read from: a Component element, a
// Product element beside its Version, and a list entry with plain attributes.
TEST(IdentityXml, ComponentProductAndEntryForms) {
    CXmlDocument doc;
    const CXmlNode* root =
        Root(doc,
             "<r>"
             "<Component code=\"300\"><Version major=\"7\"/></Component>"
             "<Component name=\"bare\"/>"
             "<Component code=\"301\" name=\"n\"><Version major=\"1\" minor=\"2\" patch=\"3\"><Prerelease "
             "state=\"1\"/></Version>"
             "<Attributes><Attribute code=\"1\" value=\"4\"/><!-- note --><Other code=\"9\"/></Attributes></Component>"
             "<Ident><Product code=\"1201\" name=\"Drive\"/><Version major=\"4\" minor=\"1\" patch=\"-1\" "
             "prestatus=\"2\" prenumber=\"3\"/>"
             "<Attributes><A code=\"2\" value=\"1\"/></Attributes></Ident>"
             "<NoProduct><Version major=\"4\" minor=\"1\" patch=\"0\"/></NoProduct>"
             "<E1 pver=\"1201,4,2,0,0,0,1,3\" sw=\"9\" sw_ver=\"9\" descr=\"Firmware file\"/>"
             "<E2 pver=\"0,4,2,0,0,0\" sw=\"77\" sw_ver=\"5\" build=\"12\" type=\"fw\" descr=\"Old\"/>"
             "<E3 sw=\"78\" sw_ver=\"6\" type=\"boot\"/>"
             "</r>");

    // A Version with only a major reads as major-only; the absent minor and patch count as -1 and
    // are written out as such.
    CIdentity majorOnly(root->FindChild("Component"));
    EXPECT_EQ(majorOnly.Format(), "300,7,-1,-1,0,0");
    EXPECT_TRUE(majorOnly.version.majorOnly);
    // Without Attributes nothing is read, and writing it back adds an empty Attributes element.
    CXmlDocument out;
    EXPECT_EQ(Compact(majorOnly.WriteComponentXml(&out.GetRoot())),
              "<Component code=\"300\"><Version major=\"7\" minor=\"-1\" patch=\"-1\"/><Attributes/></Component>");

    // With no Version element the version keeps its empty values and is not major-only, unlike a
    // Version that lacks minor and patch. The missing code attribute reads as 0 here, not as -1.
    CIdentity bare(root->GetChild(1));
    EXPECT_EQ(bare.code, 0);
    EXPECT_EQ(bare.name, "bare");
    EXPECT_EQ(bare.version.major, -1);
    EXPECT_EQ(bare.version.minor, -1);
    EXPECT_FALSE(bare.version.majorOnly);

    // A missing attribute reads as 0: Prerelease without a version gives number 0, and Other
    // without a value gives the pair 9,0. The XML comment between them is skipped.
    CIdentity full(root->GetChild(2));
    EXPECT_EQ(full.Format(), "301,1,2,3,1,0,1,4,9,0");  // every child element of Attributes, whatever its name
    EXPECT_EQ(full.name, "n");

    CIdentity product;
    // In this layout code and name come from the Product child, and state and number are
    // attributes of Version itself. The patch of -1 makes the version major-only, so the minor of
    // 1 is dropped.
    product.ReadProductXml(root->FindChild("Ident"));
    EXPECT_EQ(product.Format(), "1201,4,-1,-1,2,3,2,1");
    EXPECT_EQ(product.name, "Drive");
    // The object still holds the previous product, so the missing Product element has to set the
    // code back to -1. The readable version 4.1.0 does not make it valid.
    product.ReadProductXml(root->FindChild("NoProduct"));
    EXPECT_EQ(product.code, -1);
    EXPECT_FALSE(product.IsValid());

    CIdentity entry;
    // The pver attribute uses the Format text and takes precedence over sw and sw_ver, whose 9s do
    // not show up in the result. The name comes from descr.
    entry.ReadSwAttributes(root->FindChild("E1"));
    EXPECT_EQ(entry.Format(), "1201,4,2,0,0,0,1,3");
    EXPECT_EQ(entry.name, "Firmware file");
    // Code 0 makes the pver identity invalid, so the entry is read the legacy way: sw 77 as code,
    // sw_ver 5 as major, build 12 as beta number and type "fw" as the Firmware role.
    entry.ReadSwAttributes(root->FindChild("E2"));  // pver not valid: the old fields
    EXPECT_EQ(entry.GetDisplayText(), "Firmware 77 v. 5-beta12 - Old");
    // Without a build the entry is a release, and without descr the name "Old" from the previous
    // read must be gone.
    entry.ReadSwAttributes(root->FindChild("E3"));
    EXPECT_EQ(entry.GetDisplayText(), "Boot 78 v. 6");
}

// Role names end in a space so they can be put directly before the code. Role -1 means no role and
// gives an empty text, while 0 is an unknown role and is quoted.
TEST(IdentityRoles, RoleNamesAndBrandTable) {
    EXPECT_EQ(CIdentity::GetRoleName(-1), "");
    EXPECT_EQ(CIdentity::GetRoleName(1), "Hardware ");
    EXPECT_EQ(CIdentity::GetRoleName(2), "Boot ");
    EXPECT_EQ(CIdentity::GetRoleName(3), "Firmware ");
    EXPECT_EQ(CIdentity::GetRoleName(4), "Component ");
    EXPECT_EQ(CIdentity::GetRoleName(0), "'0' ");
    EXPECT_EQ(model::BrandName(model::kBrandCodeNone), "");
    EXPECT_EQ(model::BrandName(model::kBrandCodeBrask), "Brask");
    // Two brand codes share one name, so a code cannot be recovered from the text.
    EXPECT_EQ(model::BrandName(model::kBrandCodeBraskOem), "Brask");
    EXPECT_EQ(model::BrandName(model::kBrandCodeTrossel), "Trossel");
    EXPECT_EQ(model::BrandName(42), "brand='42'");

    CIdentity twoRoles = Make(3, 1, 0, 0);
    twoRoles.AddAttribute(1, 2);
    twoRoles.AddAttribute(1, 3);
    EXPECT_EQ(twoRoles.GetRole(), 2);  // the first counts
}

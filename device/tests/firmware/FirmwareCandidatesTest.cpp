// The download dialog's candidates on the simulated VS-120 drive: the index's files for its hardware,
// decoded and tested against the drive's compatibility keys and this program's version.
#include "testsupport/TeskFixture.h"
#include "device/firmware/FirmwareCandidates.h"
#include "testsupport/FirmwareFixtures.h"
#include "tools/devsim/CompatibilityKeys.h"
#include "xml/XmlDocument.h"

namespace {

// Each flag that is true lets more rows through. The value-initialized filter of Shown({}) gives
// the shortest list.
FirmwareFilter Filter(bool boot, bool nonOfficial, bool notCompatible) {
    FirmwareFilter filter;
    filter.boot = boot, filter.nonOfficial = nonOfficial, filter.notCompatible = notCompatible;
    return filter;
}

class FirmwareCandidatesTest : public TeskTest {
protected:
    // The base set-up runs first because the files go into the folder selected for the first brand
    // of packages. They must be in place before a test asks for the vocabulary list.
    void SetUp() override {
        TeskTest::SetUp();
        testsupport::WriteFixtures(packages.m_arrBrands[0]->m_strSelected, testsupport::DownloadFixtures());
    }

    // "description version role-state" of each candidate, in list order.
    std::vector<std::string> Rows(const CFirmwareCandidates& candidates, const std::vector<size_t>& shown) {
        std::vector<std::string> rows;
        // shown holds indexes into Candidates(), so the rows keep the order in which the filter
        // returned them.
        for (size_t i : shown) {
            const CDownFwDetail& c = candidates.Candidates()[i];
            // Code 1201 at 3.4.0 with a requirement text gives "1201 3.4.0 needs"; a refused 2.0.0
            // gives "1201 2.0.0 incompatible". The two marks are independent: a requirement on the
            // program does not make a candidate incompatible.
            rows.push_back(strprintf("%d %s%s%s", c.identity.code, c.identity.GetVersionText().c_str(),
                                     c.IsCompatible() ? "" : " incompatible", c.requirement.empty() ? "" : " needs"));
        }
        return rows;
    }
    // With all three flags on no group is held back, so the tests can pick a candidate by its
    // place in the full expected list.
    std::vector<size_t> All(const CFirmwareCandidates& candidates) {
        return candidates.Shown(Filter(true, true, true));
    }

    // Needs a connected device, since both the hardware code and the identity copy come from it.
    // The last argument is the program's own version and build, against which the files'
    // requirements are tested.
    void BuildOnline(CFirmwareCandidates& candidates) {
        CXmlDocument list;
        device->CommWindow()->GetVocabularyList(list);
        auto identity = CFirmwareCandidates::IdentityCopy(*device);
        candidates.Build(list, device->m_hardwareCode, packages, identity.get(), {"1.0.0", 1000});
    }
};

}  // namespace

TEST_F(FirmwareCandidatesTest, ListsTheHardwaresFilesNewestFirstWithFilters) {
    ASSERT_EQ(Connect(), 0);
    CFirmwareCandidates candidates;
    BuildOnline(candidates);
    // The order goes by version and not by code: 2111 leads with 13.0.0, and within 3.2.0 the rc1
    // stands above the beta1. The two 3.0.0 files show that equal versions of different codes both
    // stay listed.
    EXPECT_EQ(Rows(candidates, All(candidates)),
              (std::vector<std::string>{"2111 13.0.0", "1201 3.4.0 needs", "1201 3.3.0-alpha1", "1201 3.2.0-rc1",
                                        "1201 3.2.0-beta1", "1201 3.1.0", "1301 3.0.0 incompatible",
                                        "1201 3.0.0 incompatible", "1201 2.0.0 incompatible", "1101 1.1.0-beta1",
                                        "1101 1.0.0"}));
    // Releases that the drive takes only, then each filter adds its rows.
    EXPECT_EQ(Rows(candidates, candidates.Shown({})),
              (std::vector<std::string>{"2111 13.0.0", "1201 3.4.0 needs", "1201 3.1.0"}));
    // Only boot 1.0.0 is added. Boot 1.1.0-beta1 is also non-official, so one flag alone does not
    // bring it in.
    EXPECT_EQ(Rows(candidates, candidates.Shown(Filter(true, false, false))),
              (std::vector<std::string>{"2111 13.0.0", "1201 3.4.0 needs", "1201 3.1.0", "1101 1.0.0"}));
    EXPECT_EQ(Rows(candidates, candidates.Shown(Filter(false, false, true))),
              (std::vector<std::string>{"2111 13.0.0", "1201 3.4.0 needs", "1201 3.1.0", "1301 3.0.0 incompatible",
                                        "1201 3.0.0 incompatible", "1201 2.0.0 incompatible"}));

    // The numbers used below are positions in the full list expected above: 1 is 3.4.0, 5 is
    // 3.1.0, 7 is 1201 3.0.0 and 8 is 2.0.0. A fixture file added to the set can shift them.
    const auto& all = candidates.Candidates();
    const CDownFwDetail& old = all[All(candidates)[8]];
    // This file decodes, so errorText stays empty and the refusal comes from the comparison with
    // the drive alone.
    EXPECT_EQ(old.errorText, "");
    EXPECT_NE(old.incompatibility.find("requires"), std::string::npos) << old.incompatibility;
    // The running description carries no image: its decoding failure is why it cannot be taken.
    const CDownFwDetail& running = all[All(candidates)[7]];
    EXPECT_FALSE(running.errorText.empty());
    EXPECT_EQ(running.incompatibility, running.errorText);
    // The program passed in is 1.0.0, below the 99.0.0 asked for. The candidate gets this text and
    // still passes the filter that hides incompatible files.
    EXPECT_EQ(all[All(candidates)[1]].requirement,
              "To handle this firmware is requested Solvane DE Rodar v. 99.0.0 "
              "or greater");
    // The container's identity is named as the index names the file.
    const CXmlNode* identity = all[All(candidates)[5]].container->GetRoot().FindChild("Component\\Identity");
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->GetAttribute("name"), "VS-120 firmware 3.1.0");
}

TEST_F(FirmwareCandidatesTest, ARequirementThatCannotBeReadRefusesEveryFirmware) {
    // The drive declares its key cells, but the key search is refused.
    devsim::CompatibilityKeys keys(sim);
    // Refused before Connect, so the keys cannot be read at any point from the connection to the
    // build of the list.
    keys.Refuse(true);
    ASSERT_EQ(Connect(), 0);
    CFirmwareCandidates candidates;
    BuildOnline(candidates);
    // Boot and non-official files are let in, so the empty result cannot come from those filters
    // hiding a compatible file.
    EXPECT_TRUE(candidates.Shown(Filter(true, true, false)).empty());
    for (const CDownFwDetail& c : candidates.Candidates()) EXPECT_FALSE(c.IsCompatible()) << c.description;

    // Offline every file that decodes is a candidate the drive would take.
    CXmlDocument list;
    device->CommWindow()->GetVocabularyList(list);
    // A null identity stands for no drive, and the hardware code is then given by hand. With no
    // keys to compare, 2.0.0 is listed although the connected drive refuses it; the 3.0.0 files
    // stay out.
    candidates.Build(list, 120, packages, nullptr, {"1.0.0", 1000});
    EXPECT_EQ(Rows(candidates, candidates.Shown({})),
              (std::vector<std::string>{"2111 13.0.0", "1201 3.4.0 needs", "1201 3.1.0", "1201 2.0.0"}));
    // A hardware without files lists nothing.
    candidates.Build(list, 999, packages, nullptr, {"1.0.0", 1000});
    // Build replaces the earlier list: the candidates for hardware 120 are gone from the same
    // object.
    EXPECT_TRUE(candidates.Candidates().empty());
}

// A drive identified by its registers gives its hardware as one number: the images' requirement of
// hardware 2.1.0 (or 9.1.0) is met by every revision of that major or above, and by none below.
class RegisterIdentifiedCandidatesTest : public FirmwareCandidatesTest {
protected:
    // The register is removed after the base scenario is loaded, since that scenario supplies it.
    // Without it the drive is identified from the values that Identify sets.
    void LoadSimulator() override {
        FirmwareCandidatesTest::LoadSimulator();
        sim.RemoveRegister(kVersionBrowseRegister);
        Identify(2);
    }
    void Identify(uint16_t revision) { sim.SetLegacyApplication(120, revision, 1201, 3, 0, 1101, 1, 0); }
    static constexpr uint16_t kVersionBrowseRegister = 250;
};

// Revision 2 meets 2.1.0 because only the majors are compared, 2 against 2, but fails 9.1.0.
// Revision 10 meets both, which a comparison as text would get wrong, since "10" sorts before "9".
TEST_F(RegisterIdentifiedCandidatesTest, AHardwareRevisionIsComparedOnItsMajor) {
    const struct {
        uint16_t revision;
        bool takes310, takes200;  // the images asking for hardware 2.1.0 and 9.1.0
    } cases[] = {{1, false, false}, {2, true, false}, {3, true, false}, {9, true, true}, {10, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        // The revision is changed before Connect, so that each pass reads a new identity from the
        // drive.
        Identify(c.revision);
        ASSERT_EQ(Connect(), 0);
        const CIdentity& hardware = device->Identity().GetHardware();
        ASSERT_TRUE(hardware.version.majorOnly);
        ASSERT_EQ(hardware.GetCodeVersionText(), strprintf("120 v. %d", c.revision));
        CFirmwareCandidates candidates;
        BuildOnline(candidates);
        // Looks up by description, since the place in the list says nothing here. The pointer
        // leads into candidates and holds only until that list is rebuilt or destroyed.
        auto find = [&](const char* description) -> const CDownFwDetail* {
            for (const CDownFwDetail& candidate : candidates.Candidates())
                if (candidate.description == description) return &candidate;
            return nullptr;
        };
        const CDownFwDetail* fw310 = find("VS-120 firmware 3.1.0");
        const CDownFwDetail* fw200 = find("VS-120 firmware 2.0.0");
        ASSERT_NE(fw310, nullptr);
        ASSERT_NE(fw200, nullptr);
        EXPECT_EQ(fw310->IsCompatible(), c.takes310) << fw310->incompatibility;
        EXPECT_EQ(fw200->IsCompatible(), c.takes200) << fw200->incompatibility;
        if (!c.takes310) {
            // The image's limit is printed in full and the drive's revision as the bare major, so
            // revision 1 ends in "device has Hardware 120 v. 1".
            EXPECT_EQ(fw310->incompatibility,
                      strprintf("firmware:%d requires Hardware 120 v. 2.1.0, device has Hardware 120 v. %d", 300,
                                c.revision));
        }
    }
}

// A limit is "version,build" with either part optional, tested here against 1.2.0 build 1000.
// "1.0.0,1200" passes on version and fails on build, so the build is named. Maximum "1.1.0,900"
// fails on both and names the build, so the build is tested first there. ",1000" on both sides
// passes, so the limits are inclusive.
TEST(FirmwareCandidates, RequirementTextsTakeTheFirstFailingLimit) {
    const struct {
        const char* minver;
        const char* maxver;
        const char* text;
    } cases[] = {
        {"", "", ""},
        {"1.0.0", "2.0.0", ""},
        {"1.0.0,1200", "", "To handle this firmware is requested Solvane DE Rodar build 1200 or greater"},
        {"1.5.0,900", "", "To handle this firmware is requested Solvane DE Rodar v. 1.5.0 or greater"},
        {"", "1.1.0,900", "To handle this firmware is requested Solvane DE Rodar with maximum build 900"},
        {"", "1.0.9", "To handle this firmware is requested Solvane DE Rodar with maximum version 1.0.9"},
        {",1000", ",1000", ""},
    };
    for (const auto& c : cases) {
        CXmlDocument entry;
        entry.GetRoot().SetName("Voc");
        // An empty string in the table leaves the attribute out, so these cases test a missing
        // limit and not an empty one.
        if (*c.minver) entry.GetRoot().SetAttribute("minver", c.minver);
        if (*c.maxver) entry.GetRoot().SetAttribute("maxver", c.maxver);
        EXPECT_EQ(CFirmwareCandidates::RequirementText(entry.GetRoot(), {"1.2.0", 1000}), c.text)
            << c.minver << " / " << c.maxver;
    }
}

// A null text and an empty one are different answers: code 33 has no text at all, code 38 has an
// empty one.
TEST(FirmwareCandidates, ProgressCodesAsTheDialogShowsThem) {
    const struct {
        int code;
        const char* text;
        FirmwareStep step;
    } cases[] = {
        {10, "Erasing Flash...", FirmwareStep::EraseRange},
        {30, "Checking crc...", FirmwareStep::Text},
        {32, "Downloading %s ...", FirmwareStep::CountDown},
        {33, nullptr, FirmwareStep::CountDownPos},
        {35, "Download completed", FirmwareStep::Done},
        {36, "Download error", FirmwareStep::Failed},
        {38, "", FirmwareStep::Prepared},
        {41, "Downloading %s (FoE) ...", FirmwareStep::Position},
    };
    for (const auto& c : cases) {
        const FirmwareProgress* step = FindFirmwareProgress(c.code);
        ASSERT_NE(step, nullptr) << c.code;
        EXPECT_EQ(step->step, c.step) << c.code;
        // Null is replaced by a marker because a std::string must not be built from a null
        // pointer, and the marker keeps null apart from "".
        EXPECT_EQ(std::string(step->text ? step->text : "<none>"), std::string(c.text ? c.text : "<none>"));
    }
    // Codes without an entry give null, so a caller has to test the result before it reads a step.
    for (int ignored : {0, 12, 13, 29, 43}) EXPECT_EQ(FindFirmwareProgress(ignored), nullptr) << ignored;
}

/*
 * Runs IdentifyNode against a simulated device and checks the node key, kind, build, word order
 * and component tree that come back. A test first gives the simulator either the old fixed
 * registers or a component tree, then calls Identify, which makes one call and gathers its
 * outputs. The component data lands in the fixture's identity object, which ComponentsXml turns
 * into text for comparison. That object lives for the whole test, so repeated calls also show
 * whether old contents are replaced. Failures are checked twice, in the returned code and in the
 * error kept by core.
 */
#include <gtest/gtest.h>

#include "SimFixture.h"
#include "model/DeviceIdentity.h"

using devsim::Fault;
using devsim::FaultKind;
using devsim::SimComponent;

namespace {

// Gives the component tree as compact XML without its wrapper. "<xml>" has 5 characters and
// "</xml>" has 6, so 11 are cut in total, and an empty document becomes an empty string.
std::string ComponentsXml(const CDeviceIdentity& identity) {
    std::string xml;
    const_cast<CXmlDocument&>(identity.GetComponentsDocument()).GetXmlCompact(xml);
    // The document's unnamed root is written as "xml"; the tree is what it holds.
    if (xml.rfind("<xml>", 0) == 0 && xml.size() >= 11) xml = xml.substr(5, xml.size() - 11);
    return xml;
}

// Outputs of one call. A code of 0 is success; negative errors arrive as unsigned values and need
// a cast before comparing. The kind is 2 when a firmware was found and 1 when the node has just
// its boot loader.
struct Identified {
    uint32_t code = 0;
    CNodeKey key;
    uint32_t kind = 0, build = 0;
    uint8_t wordSwap = 0;
};

}  // namespace

class IdentifyNodeTest : public SimChannelTest {
protected:
    // The key goes both ways: the node id must be set before the call, and the call fills in the
    // hardware and software codes.
    Identified Identify(uint8_t node = 1) {
        Identified out;
        out.key.nodeId = node;
        out.code = channel->IdentifyNode(&identity, &out.key, &out.kind, &out.wordSwap, &out.build);
        return out;
    }
    // Keeps its contents and its read depth from one Identify call to the next within a test.
    CDeviceIdentity identity;
};

TEST_F(IdentifyNodeTest, LegacyApplication) {
    // The hardware code 0x12345 needs two registers, so the word order matters: read the wrong way
    // round it would be 0x23450001.
    sim.SetWordSwap(true);
    sim.SetLegacyApplication(0x12345, 3, 1201, 4, 0, 300, 7, 15);
    auto id = Identify();
    ASSERT_EQ(id.code, 0u) << channel->ErrorText(0);
    EXPECT_EQ(id.kind, 2u);
    EXPECT_EQ(id.wordSwap, 1);
    EXPECT_EQ(id.key.hardwareCode, 0x12345u);
    EXPECT_EQ(id.key.softwareCode, 1201u);
    EXPECT_EQ(id.key.softwareVersion, 4u);
    // The 15 belongs to the boot loader's beta. With a firmware present, the build is the
    // firmware's own.
    EXPECT_EQ(id.build, 0u);
    EXPECT_EQ(identity.GetFirmware().GetDisplayText(), "Firmware 1201 v. 4");
    EXPECT_EQ(identity.GetBoot().GetDisplayText(), "Boot 300 v. 7-beta15");
    EXPECT_FALSE(identity.IsVersionBrowseAvailable());
    // The old registers carry a single version number, so minor and patch stay at -1. Attribute 1
    // marks the role: 1 hardware, 2 boot, 3 firmware. 74565 is 0x12345.
    EXPECT_EQ(ComponentsXml(identity),
              "<Components><Component code=\"74565\"><Version major=\"3\" minor=\"-1\" "
              "patch=\"-1\"/><Attributes><Attribute code=\"1\" value=\"1\"/></Attributes></Component>"
              "<Component code=\"300\"><Version major=\"7\" minor=\"-1\" patch=\"-1\"><Prerelease state=\"2\" "
              "version=\"15\"/></Version><Attributes><Attribute code=\"1\" value=\"2\"/></Attributes></Component>"
              "<Component code=\"1201\"><Version major=\"4\" minor=\"-1\" patch=\"-1\"/><Attributes><Attribute "
              "code=\"1\" value=\"3\"/></Attributes></Component></Components>");
    // The reply pause is written, the identification time-out taken back.
    EXPECT_EQ(sim.Register(1101), 62);
    EXPECT_EQ(channel->EffectiveTimeoutMs(), kReplyTimeoutMs);
}

TEST_F(IdentifyNodeTest, LegacyBootLoaderWithALongSoftwareCode) {
    sim.SetLegacyBoot(120, 2, 300, 7, 15);
    // Without register 34 the software code has to come from the pair 122 and 123, so the 300 set
    // above must not show up in the result.
    sim.RemoveRegister(34);
    sim.SetRegister(122, 0x0001);
    sim.SetRegister(123, 0x0002);  // 0x00020001, low word first
    auto id = Identify();
    ASSERT_EQ(id.code, 0u) << channel->ErrorText(0);
    EXPECT_EQ(id.kind, 1u);
    EXPECT_EQ(id.wordSwap, 0);
    EXPECT_EQ(id.key.softwareCode, 0x20001u);
    // Version and build still come from the boot loader values given to SetLegacyBoot; the longer
    // code replaces the 300 alone.
    EXPECT_EQ(id.key.softwareVersion, 7u);
    EXPECT_EQ(id.build, 15u);
    EXPECT_FALSE(identity.GetFirmware().IsValid());
    // With no valid firmware, the boot loader becomes the main identity, which is why its code
    // fills the key.
    EXPECT_EQ(identity.GetMainIdentity(), &identity.GetBoot());
    EXPECT_EQ(ComponentsXml(identity),
              "<Components><Component code=\"120\"><Version major=\"2\" minor=\"-1\" "
              "patch=\"-1\"/><Attributes><Attribute code=\"1\" value=\"1\"/></Attributes></Component>"
              "<Component code=\"131073\"><Version major=\"7\" minor=\"-1\" patch=\"-1\"><Prerelease state=\"2\" "
              "version=\"15\"/></Version><Attributes><Attribute code=\"1\" "
              "value=\"2\"/></Attributes></Component></Components>");
}

TEST_F(IdentifyNodeTest, VersionBrowseAtEachReadDepth) {
    // The numbers are code, major, minor, patch, prerelease state and prerelease number, followed
    // by the attributes and the nested components.
    SimComponent hardware{120, 2, 0, 0, 0, 0, {{1, 1}}, {}};
    SimComponent boot{300, 1, 4, 0, 0, 0, {{1, 2}}, {}};
    SimComponent firmware{1201, 3, 0, 0, 2, 5, {{1, 3}, {2, 1}}, {}};
    SimComponent module{5000, 1, 0, 0, 0, 0, {{1, 4}}, {SimComponent{5001, 1, 2, 3, 0, 0, {}, {}}}};
    sim.SetComponentTree({hardware, boot, firmware, module});
    sim.SetRegister(12, 2);  // hardware revision, also given the old way
    sim.SetRegister(15, 0);

    // The tree gives the hardware as 2.0.0, yet minor and patch are expected as -1, the form a
    // version read the old way takes.
    const std::string hw =
        "<Component code=\"120\"><Version major=\"2\" minor=\"-1\" patch=\"-1\"/><Attributes><Attribute code=\"1\" "
        "value=\"1\"/></Attributes></Component>";
    const std::string bt =
        "<Component code=\"300\"><Version major=\"1\" minor=\"4\" patch=\"0\"/><Attributes><Attribute code=\"1\" "
        "value=\"2\"/></Attributes></Component>";
    const std::string fw =
        "<Component code=\"1201\"><Version major=\"3\" minor=\"0\" patch=\"0\"><Prerelease state=\"2\" "
        "version=\"5\"/></Version><Attributes><Attribute code=\"1\" value=\"3\"/><Attribute code=\"2\" "
        "value=\"1\"/></Attributes></Component>";
    const std::string mdTop =
        "<Component code=\"5000\"><Version major=\"1\" minor=\"0\" patch=\"0\"/><Attributes><Attribute code=\"1\" "
        "value=\"4\"/></Attributes></Component>";
    const std::string mdTree =
        "<Component code=\"5000\"><Version major=\"1\" minor=\"0\" patch=\"0\"/><Attributes><Attribute code=\"1\" "
        "value=\"4\"/></Attributes>"
        "<Components><Component code=\"5001\"><Version major=\"1\" minor=\"2\" "
        "patch=\"3\"/></Component></Components></Component>";
    // The whole tree includes 5001 inside 5000, the top level stops at 5000 itself, and the last
    // depth ends after the firmware. That last case relies on the module standing behind the
    // firmware in the tree.
    struct Case {
        int depth;
        std::string xml;
        size_t subComponents;
    } cases[] = {
        {kReadWholeTree, "<Components>" + hw + bt + fw + mdTree + "</Components>", 1},
        {kReadTopLevel, "<Components>" + hw + bt + fw + mdTop + "</Components>", 0},
        {kReadUpToFirmware, "<Components>" + hw + bt + fw + "</Components>", 0},
    };
    // The same identity object goes from the deepest read to the shallowest, so components left
    // over from the case before would show up in the XML.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        identity.SetReadDepth(c.depth);
        auto id = Identify();
        ASSERT_EQ(id.code, 0u) << channel->ErrorText(0);
        EXPECT_EQ(id.kind, 2u);
        EXPECT_EQ(id.key.hardwareCode, 120u);
        EXPECT_EQ(id.key.softwareCode, 1201u);
        EXPECT_EQ(id.key.softwareVersion, 3u);
        EXPECT_EQ(id.build, 5u);
        EXPECT_EQ(channel->DefaultSlave(), 1);
        EXPECT_TRUE(identity.IsVersionBrowseAvailable());
        EXPECT_EQ(ComponentsXml(identity), c.xml);
        EXPECT_EQ(identity.GetSubComponents().size(), c.subComponents);
        EXPECT_EQ(identity.GetLastReadDepth(), c.depth);
    }
}

// No component has role 3, so the boot loader supplies the key, and its prerelease number 9
// becomes the build.
TEST_F(IdentifyNodeTest, BootLoaderOnlyThroughVersionBrowse) {
    sim.SetComponentTree(
        {SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}}, SimComponent{300, 1, 4, 0, 1, 9, {{1, 2}}, {}}});
    auto id = Identify();
    ASSERT_EQ(id.code, 0u);
    EXPECT_EQ(id.kind, 1u);
    EXPECT_EQ(id.key.softwareCode, 300u);
    EXPECT_EQ(id.key.softwareVersion, 1u);
    EXPECT_EQ(id.build, 9u);
}

TEST_F(IdentifyNodeTest, UnknownNodes) {
    // Another family.
    sim.SetLegacyApplication(120, 1, 1201, 4, 0, 300, 7, 0);
    // The application registers are all valid here, so the family signature by itself turns the
    // node down.
    sim.SetFamilySignature(0x1234);
    auto id = Identify();
    EXPECT_EQ(static_cast<int32_t>(id.code), -304);
    EXPECT_EQ(core.Code(), -304);
    EXPECT_EQ(core.Text(), "Node not exist or unknown");

    // No answer on 1101.
    core.Clear();
    // Puts the right signature back, which leaves the silence on 1101 as the sole reason for
    // failing.
    sim.SetFamilySignature(devsim::kDefaultFamilySignature);
    sim.InjectFault({FaultKind::Silence, 2, 0, 3, 1101});
    id = Identify();
    // The caller gets the code of the missing reply, while core records the node as unknown.
    EXPECT_EQ(id.code, 126u);
    EXPECT_EQ(core.Code(), -304);
    EXPECT_EQ(core.Text(), "Node not exist or unknown");
    // The identification time-out must be taken back on the failing path as well.
    EXPECT_EQ(channel->EffectiveTimeoutMs(), kReplyTimeoutMs);

    // Another node id does not answer at all.
    core.Clear();
    id = Identify(9);
    EXPECT_EQ(id.code, 126u);
    EXPECT_EQ(core.Text(), "Node not exist or unknown");
}

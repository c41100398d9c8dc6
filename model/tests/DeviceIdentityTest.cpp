// Device identity: the version browse against a scripted component tree, the legacy form and the
// compatibility checks with their texts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/DeviceIdentity.h"
#include "platform/StrPrintf.h"

namespace {

// One entry of the scripted tree. The fixtures fill it by position, so the member order matters:
// code, major, minor, patch, state, number, then the attribute pairs and the nested components.
struct FakeComponent {
    int code, major, minor, patch, state, number;
    std::vector<std::pair<int, int>> attributes;  // code, value
    std::vector<FakeComponent> children;
};

// A device that answers the version-browse protocol from a component tree, as the channels'
// callbacks would relay it from the wire.
struct ScriptedDevice {
    // Stands for the device itself and is not reported as a component: its children form the
    // top-level list that the first kBrowseEnterList opens.
    FakeComponent root{0, 0, 0, 0, 0, 0, {}, {}};
    // The browse position, one element per list entered. The pointers lead into the children
    // vectors of this device, so the tree must not be changed or the device copied while a list is
    // open.
    std::vector<std::pair<FakeComponent*, size_t>> stack;  // list owner, index of the current entry
    std::vector<int> requests;
    bool failStart = false;
    bool endlessList = false;                    // 320 never reports the end
    std::set<int> failAttributeValueCodes;       // request 2 fails for these codes
    std::map<int, std::vector<int>> keys;        // key code -> major, minor, patch, declaring code
    std::map<int, std::vector<int>> legacyKeys;  // key code -> hardware, boot, firmware
    int keyCalls = 0;

    // The component that Read and the attribute requests answer for; null before a list is
    // entered. The index needs no check here, because kBrowseEnterList refuses empty lists and
    // kBrowseNextComponent stops at the last entry.
    FakeComponent* current() { return stack.empty() ? nullptr : &stack.back().first->children[stack.back().second]; }
    // Owner of the list the next kBrowseEnterList opens: the root while no list is open,
    // afterwards the current component, which is how the walk goes one level deeper.
    FakeComponent* level() { return stack.empty() ? &root : current(); }

    // Callback in the form LoadFromDevice takes: the context pointer carries the device, an empty
    // string means success and other text is the error. Errors are also ordinary signals here,
    // since "empty list", "end of list" and "no attribute" tell the walk where to stop.
    static std::string Browse(void* context, int request, int argument, int32_t* value) {
        auto* d = static_cast<ScriptedDevice*>(context);
        d->requests.push_back(request);
        // The value is input as well as output: -1 coming in says that the caller expects no
        // answer. It has to be looked at before one of the cases below stores a result in it.
        const bool answerWanted = *value != -1;
        switch (request) {
        case kBrowseStart: d->stack.clear(); return d->failStart ? "Error 5 writing 'VersionBrowseCommand'" : "";
        // Entering makes the first component current at once, so no kBrowseNextComponent is needed
        // before reading it. On an empty list nothing is pushed, so a refused enter must not be
        // paired with a leave.
        case kBrowseEnterList: {
            FakeComponent* owner = d->level();
            if (owner->children.empty()) return "empty list";
            d->stack.push_back({owner, 0});
            return "";
        }
        case kBrowseNextComponent:
            if (d->stack.empty()) return "no list";
            // Reports success without moving on, so the same component is read again and again.
            if (d->endlessList) return "";
            // At the last entry the position stays where it is: with four components, index 3
            // gives 3 + 1 >= 4 and the request is refused, while component 3 remains current until
            // the list is left.
            if (d->stack.back().second + 1 >= d->stack.back().first->children.size()) return "end of list";
            ++d->stack.back().second;
            return "";
        case kBrowseLeaveList:
            if (d->stack.empty()) return "no list";
            // Returns to the component whose nested list was open, with its index in the outer
            // list unchanged, so the walk can continue with that component's next neighbour.
            d->stack.pop_back();
            return "";
        // The argument is a position in the attribute list, counted from 0. Asking for 0, 1, 2 and
        // so on until the request fails enumerates the codes; the values are fetched separately by
        // code.
        case kBrowseAttributeCode: {
            FakeComponent* c = d->current();
            if (!answerWanted || !c || argument < 0 || static_cast<size_t>(argument) >= c->attributes.size())
                return "no attribute";
            *value = c->attributes[static_cast<size_t>(argument)].first;
            return "";
        }
        // Here the argument is the attribute code, not its position. For the firmware of
        // MakeDrive, position 2 yields code 7, and asking for the value of code 7 yields 1.
        case kBrowseAttributeValue: {
            FakeComponent* c = d->current();
            if (!answerWanted || !c || d->failAttributeValueCodes.count(argument)) return "no value";
            for (auto& [code, v] : c->attributes)
                if (code == argument) {
                    *value = v;
                    return "";
                }
            return "no value";
        }
        // This request has no answer, so the caller must pass -1 in the value. Anything else is
        // turned into an error, which makes a wrong call show up in the compatibility results.
        case kBrowsePrepareKeys: return answerWanted ? "answer not expected" : "";
        default: return strprintf("unknown request %d", request);
        }
    }

    // Takes no argument that names a component: it answers for the one the preceding Browse
    // requests made current. When no list is open it fails and leaves the outputs untouched.
    static std::string Read(void* context, int32_t* code, int32_t* major, int32_t* minor, int32_t* patch,
                            int32_t* state, int32_t* number) {
        auto* d = static_cast<ScriptedDevice*>(context);
        FakeComponent* c = d->current();
        if (!c) return "Error 2 reading 'IdentityCode'";
        *code = c->code;
        *major = c->major;
        *minor = c->minor;
        *patch = c->patch;
        *state = c->state;
        *number = c->number;
        return "";
    }

    // Key of a version-browse device: the lowest version it accepts for the code, plus the code of
    // the component that demands it. An entry in the keys map must hold all four numbers, as they
    // are read by index without a check.
    static std::string Key(void* context, int keyCode, int32_t* major, int32_t* minor, int32_t* patch,
                           int32_t* declaring) {
        auto* d = static_cast<ScriptedDevice*>(context);
        // Counted before the lookup, so failed reads count too; the caching checks rely on that.
        ++d->keyCalls;
        auto found = d->keys.find(keyCode);
        if (found == d->keys.end()) return strprintf("Error reading key %d", keyCode);
        *major = found->second[0];
        *minor = found->second[1];
        *patch = found->second[2];
        *declaring = found->second[3];
        return "";
    }

    // Key of an older device: one number each from hardware, boot and firmware instead of a full
    // version with its declaring component. Shares the call counter with Key, and its map entries
    // need three numbers.
    static std::string LegacyKey(void* context, int keyCode, int32_t* hardware, int32_t* boot, int32_t* firmware) {
        auto* d = static_cast<ScriptedDevice*>(context);
        ++d->keyCalls;
        auto found = d->legacyKeys.find(keyCode);
        if (found == d->legacyKeys.end()) return strprintf("Error reading legacy key %d", keyCode);
        *hardware = found->second[0];
        *boot = found->second[1];
        *firmware = found->second[2];
        return "";
    }
};

// Hardware, boot, firmware with two nested levels, then a further component after the firmware.
ScriptedDevice MakeDrive() {
    ScriptedDevice d;
    // Built from the innermost component outwards, because each parent stores a copy of its
    // children; a later change to sensor would not reach the tree. It has no attributes and
    // therefore no role.
    FakeComponent sensor{5001, 0, 1, 0, 0, 0, {}, {}};
    FakeComponent fpga{5000, 1, 0, 0, 0, 0, {{1, 4}}, {sensor}};
    // Attribute code 1 carries the role: 1 hardware, 2 boot, 3 firmware, 4 other component. In the
    // firmware row, state 2 and number 7 come out as "-beta7", and attribute 7 gives a pair that
    // is printed as '7'='1'.
    d.root.children = {
        {100, 2, 0, 0, 0, 0, {{1, 1}}, {}},
        {200, 1, 2, 3, 0, 0, {{1, 2}}, {}},
        {1201, 4, 2, 0, 2, 7, {{1, 3}, {2, 1}, {7, 1}}, {fpga}},
        {300, 3, 1, 0, 0, 0, {{1, 4}}, {}},
    };
    return d;
}

// Prints the components from level 0, one line each with nested ones below their parent. An
// identity without a components element gives an empty string, which the setter cases use as the
// expected text for "no element".
std::string ComponentsText(const CDeviceIdentity& identity) {
    std::string text;
    if (const CXmlNode* components = identity.GetComponentsElement())
        for (const auto& child : components->Children()) CDeviceIdentity::AppendComponentsText(text, 0, child.get());
    return text;
}

// Keeps the list order, so comparisons check the sequence of the components as well as their
// presence.
std::vector<int> Codes(const std::vector<std::unique_ptr<CIdentity>>& list) {
    std::vector<int> codes;
    for (const auto& id : list) codes.push_back(id->code);
    return codes;
}

// Records the items FillTree inserts in place of a tree control, so their order, parents and data
// can be checked.
struct RecordingTree : CIdentityTree {
    struct Entry {
        int parent;  // index of the parent entry, -1 for the given parent
        std::string text;
        // Points into the components element of the identity that filled the tree; usable as long
        // as that element exists.
        const CXmlNode* data;
    };
    std::vector<Entry> items;
    Item InsertItem(Item parent, const std::string& text, const CXmlNode* data) override {
        // Undoes the handle coding below: handle 1 is entry 0, and a null parent, the one the
        // tests pass in, becomes -1.
        const int parentIndex = parent ? static_cast<int>(reinterpret_cast<intptr_t>(parent)) - 1 : -1;
        items.push_back({parentIndex, text, data});
        // The handle is the index plus one, which is the size after the push. Returning the bare
        // index would make the first item's handle null and its children would look like top-level
        // items.
        return reinterpret_cast<Item>(static_cast<intptr_t>(items.size()));
    }
};

// Leaving the role at -1 gives an identity known by code and version alone, as a requirement or a
// key names it.
CIdentity Id(int code, int major, int minor, int patch, int role = -1) {
    CIdentity id;
    id.Set(code, major, minor, patch, role);
    return id;
}

}  // namespace

TEST(VersionBrowse, WholeTreeIsReadAndClassified) {
    ScriptedDevice device = MakeDrive();
    CDeviceIdentity identity;
    // Must come before the load: a new identity reads the top level only, and components 5000 and
    // 5001 would be absent.
    identity.SetReadDepth(kReadWholeTree);
    EXPECT_EQ(identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read), "");

    EXPECT_TRUE(identity.IsVersionBrowseAvailable());
    EXPECT_EQ(identity.GetLastReadDepth(), kReadWholeTree);
    EXPECT_EQ(identity.GetHardware().GetDisplayText(), "Hardware 100 v. 2.0.0");
    EXPECT_EQ(identity.GetBoot().GetDisplayText(), "Boot 200 v. 1.2.3");
    EXPECT_EQ(identity.GetFirmware().GetDisplayText(), "Firmware 1201 v. 4.2.0-beta7");
    // Top-level components other than hardware, boot and firmware land in this list, the nested
    // ones in the next, parent before child: 5000, then 5001 inside it.
    EXPECT_EQ(Codes(identity.GetDeviceComponents()), std::vector<int>{300});
    EXPECT_EQ(Codes(identity.GetSubComponents()), (std::vector<int>{5000, 5001}));
    // Compares addresses: the main identity is the stored firmware itself, not a copy, and
    // firmware is preferred when it is valid.
    EXPECT_EQ(identity.GetMainIdentity(), &identity.GetFirmware());

    // Sub-components indented by three blanks per level; an identity without attributes has no
    // Attributes element and shows without role.
    EXPECT_EQ(ComponentsText(identity),
              "Hardware 100 v. 2.0.0\r\n"
              "Boot 200 v. 1.2.3\r\n"
              "Firmware 1201 v. 4.2.0-beta7 Brask '7'='1'\r\n"
              "   Component 5000 v. 1.0.0\r\n"
              "      5001 v. 0.1.0\r\n"
              "Component 300 v. 3.1.0\r\n");
    const CXmlNode* hardware = identity.GetComponentsElement()->FindChild("Component");
    ASSERT_NE(hardware, nullptr);
    EXPECT_NE(hardware->FindChild("Attributes"), nullptr);
    EXPECT_TRUE(device.stack.empty()) << "every list entered was left again";
    EXPECT_EQ(device.requests.front(), kBrowseStart);
    EXPECT_EQ(device.requests.back(), kBrowseLeaveList);

    // The three lookups differ in reach: by code and as an extra component the nested ones are
    // found, while FindComponent does not return the nested 5000.
    EXPECT_EQ(identity.FindIdentityByCode(5001)->code, 5001);
    EXPECT_EQ(identity.FindExtraComponent(5000)->code, 5000);
    EXPECT_EQ(identity.FindComponent(5000), nullptr);
    // Role names end with a blank so that a code can be appended directly; an unknown code gives
    // an empty string, without a stray blank.
    EXPECT_EQ(identity.GetRoleNameOfCode(300), "Component ");
    EXPECT_EQ(identity.GetRoleNameOfCode(100), "Hardware ");
    EXPECT_EQ(identity.GetRoleNameOfCode(4711), "");
}

TEST(VersionBrowse, ReadDepthsAndEnsureLoaded) {
    {
        ScriptedDevice device = MakeDrive();
        CDeviceIdentity identity;  // top level only after construction
        EXPECT_EQ(identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read), "");
        EXPECT_EQ(identity.GetLastReadDepth(), kReadTopLevel);
        EXPECT_EQ(Codes(identity.GetDeviceComponents()), std::vector<int>{300});
        EXPECT_TRUE(identity.GetSubComponents().empty());
    }
    ScriptedDevice device = MakeDrive();
    CDeviceIdentity identity;
    identity.SetReadDepth(kReadUpToFirmware);
    EXPECT_EQ(identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read), "");
    EXPECT_EQ(identity.GetLastReadDepth(), kReadUpToFirmware);
    EXPECT_TRUE(identity.GetFirmware().IsValid());
    EXPECT_TRUE(identity.GetDeviceComponents().empty()) << "components after the firmware are not read";
    // Stopping at the firmware still has to leave the open list, otherwise the device would stay
    // positioned inside it.
    EXPECT_TRUE(device.stack.empty());

    device.requests.clear();
    // Takes no callbacks: it uses those remembered from LoadFromDevice, so the device must still
    // exist. As the last read ended at the firmware, it raises the depth to the whole tree and
    // reads again, which brings in 300, 5000 and 5001.
    EXPECT_EQ(identity.EnsureLoaded(), "");
    EXPECT_EQ(identity.GetLastReadDepth(), kReadWholeTree);
    EXPECT_EQ(identity.GetReadDepth(), kReadWholeTree);
    EXPECT_EQ(Codes(identity.GetDeviceComponents()), std::vector<int>{300});
    EXPECT_EQ(Codes(identity.GetSubComponents()), (std::vector<int>{5000, 5001}));

    device.requests.clear();
    EXPECT_EQ(identity.EnsureLoaded(), "");
    EXPECT_TRUE(device.requests.empty()) << "a complete identity is not read again";
}

TEST(VersionBrowse, FailuresInsideTheTree) {
    {
        ScriptedDevice device = MakeDrive();
        device.failStart = true;
        CDeviceIdentity identity;
        // Chosen to differ from the initial depth, so the check below shows that a failed load
        // records the depth it was asked for.
        identity.SetReadDepth(kReadUpToFirmware);
        EXPECT_EQ(identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read),
                  "Error 5 writing 'VersionBrowseCommand'");
        // A start that fails leaves no components element and no main identity; code that follows
        // a failed load has to expect null from both.
        EXPECT_EQ(identity.GetComponentsElement(), nullptr);
        EXPECT_EQ(identity.GetLastReadDepth(), kReadUpToFirmware);
        EXPECT_EQ(identity.GetMainIdentity(), nullptr);
    }
    {
        // No attribute codes at all: no Attributes element. A failing value is skipped.
        ScriptedDevice device = MakeDrive();
        // The role is attribute 1, so clearing the list takes it away: component 100 is still read
        // and listed, but no longer counts as the hardware.
        device.root.children[0].attributes.clear();
        device.failAttributeValueCodes = {7};
        CDeviceIdentity identity;
        EXPECT_EQ(identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read), "");
        const CXmlNode* first = identity.GetComponentsElement()->GetChild(0);
        EXPECT_EQ(first->FindChild("Attributes"), nullptr);
        EXPECT_FALSE(identity.GetHardware().IsValid()) << "without a role it is not the hardware";
        // Code, version 4,2,0, state 2 and number 7, followed by the attribute pairs 1=3 and 2=1.
        // Attribute 7 is absent because its value could not be read; the pairs before it are kept
        // and the load still succeeds.
        EXPECT_EQ(identity.GetFirmware().Format(), "1201,4,2,0,2,7,1,3,2,1");
    }
    {
        // A device whose list never ends: the walk stops at the guard instead of hanging.
        ScriptedDevice device = MakeDrive();
        device.endlessList = true;
        CDeviceIdentity identity;
        identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read);
        // The hardware component is stored over and over until the limit per list is reached, so
        // the count equals the limit exactly.
        EXPECT_EQ(identity.GetComponentsElement()->GetChildCount(), CDeviceIdentity::kMaxComponentsPerList);
    }
}

TEST(VersionBrowse, LegacyMarksAndTree) {
    ScriptedDevice device = MakeDrive();
    // Turns the boot version 1.2.3 into 1.0.0, so that like the hardware's 2.0.0 it has nothing
    // but a major number.
    device.root.children[1].minor = 0;
    device.root.children[1].patch = 0;
    CDeviceIdentity identity;
    identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read);
    identity.MarkHardwareLegacy(3);  // other number: unchanged
    EXPECT_EQ(identity.GetHardware().GetVersionText(), "2.0.0");
    // The argument is the major number that must match. On a match, minor and patch become -1,
    // meaning not given, and the text shrinks from "2.0.0" to "2".
    identity.MarkHardwareLegacy(2);
    identity.MarkBootLegacy(1);
    EXPECT_EQ(identity.GetHardware().GetVersionText(), "2");
    EXPECT_EQ(identity.GetBoot().GetVersionText(), "1");
    // The mark has to reach the components element too, as the tree and the components text are
    // made from it; otherwise they would go on showing 2.0.0.
    const CXmlNode* hwVersion = identity.GetComponentsElement()->GetChild(0)->FindChild("Version");
    EXPECT_EQ(hwVersion->GetAttribute("minor"), "-1");
    EXPECT_EQ(hwVersion->GetAttribute("patch"), "-1");

    // Gives code and version but neither role nor pre-release numbers, and the name still reaches
    // the firmware 4.2.0-beta7.
    CIdentity named = Id(1201, 4, 2, 0);
    named.name = "Drive firmware";
    identity.SetComponentName(named);

    RecordingTree tree;
    identity.FillTree(&tree, nullptr);
    // The load above read the top level only, so there are four items, each directly below the
    // given parent.
    ASSERT_EQ(tree.items.size(), 4u);
    EXPECT_EQ(tree.items[0].text, "Hardware 100 v. 2");
    EXPECT_EQ(tree.items[2].text, "Firmware 1201 v. 4.2.0-beta7 '7'='1' - Drive firmware");
    // The item's data is the element inside the identity, not a copy, so it must not be used after
    // the identity is cleared or loaded again.
    EXPECT_EQ(tree.items[2].data, identity.GetComponentsElement()->GetChild(2));
    EXPECT_EQ(tree.items[3].parent, -1);

    CDeviceIdentity offline;
    offline.SetFirmwareAndHardware(Id(1201, 4, 0, 0, 3), Id(100, 2, -1, -1, 1));
    // Adds to the items already recorded, which is why the check looks at the last one: the
    // firmware, inserted after the hardware.
    offline.FillTree(&tree, nullptr);
    EXPECT_EQ(tree.items.back().text, "Firmware 1201 v. 4.0.0");

    CDeviceIdentity empty;  // nothing read: one item per valid main identity
    RecordingTree plain;
    empty.FillTree(&plain, nullptr);
    EXPECT_TRUE(plain.items.empty());
}

TEST(LegacyIdentity, ComponentsAndMainIdentity) {
    CDeviceIdentity identity;
    // Code and version of hardware, firmware (with beta number 12) and boot (with beta number 0).
    // A beta number of 0 adds no suffix, and the components are listed as hardware, boot,
    // firmware, not in argument order.
    identity.SetLegacy(100, 3, 1201, 5, 12, 200, 2, 0);
    EXPECT_FALSE(identity.IsVersionBrowseAvailable());
    EXPECT_EQ(ComponentsText(identity), "Hardware 100 v. 3\r\nBoot 200 v. 2\r\nFirmware 1201 v. 5-beta12\r\n");
    EXPECT_EQ(identity.GetMainIdentity()->code, 1201);

    // Firmware and boot share code 200, so there is no separate firmware: its 5 and 12 are
    // dropped, two components remain and the boot becomes the main identity. The boot's own
    // numbers, 2 and beta 4, are the ones shown.
    identity.SetLegacy(100, 3, 200, 5, 12, 200, 2, 4);
    EXPECT_EQ(identity.GetComponentsElement()->GetChildCount(), 2);
    EXPECT_FALSE(identity.GetFirmware().IsValid());
    EXPECT_EQ(identity.GetMainIdentity(), &identity.GetBoot());
    EXPECT_EQ(identity.GetBoot().GetDisplayText(), "Boot 200 v. 2-beta4");
}

TEST(LegacyIdentity, ReloadAfterLegacyFillKeepsIt) {
    ScriptedDevice device = MakeDrive();
    CDeviceIdentity identity;
    identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read);
    // The next connection is to an old device: its identity must survive a later reload.
    identity.Clear();
    // Fills the identity without any callback, although those of the first load are still known to
    // it.
    identity.SetLegacy(100, 3, 1201, 5, 0, 200, 2, 0);
    device.requests.clear();
    // Has to recognise the legacy fill and ask nothing. Reading through the remembered callbacks
    // would replace firmware 1201 v. 5 with the browsed 4.2.0-beta7.
    EXPECT_EQ(identity.Reload(), "");
    EXPECT_TRUE(device.requests.empty());
    EXPECT_EQ(identity.GetFirmware().GetDisplayText(), "Firmware 1201 v. 5");
    // A legacy fill counts as the whole tree, since there is nothing deeper to read.
    EXPECT_EQ(identity.GetLastReadDepth(), kReadWholeTree);
}

// Setters given the identity's own data (a reload after a reconnect does that) and other data.
TEST(IdentitySetters, OwnDataAndOtherData) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; both identities
        // are passed in.
        void (*call)(CDeviceIdentity& identity, CDeviceIdentity& other);
        const char* components;
    };
    const Case cases[] = {
        {"own components element",
         [](CDeviceIdentity& identity, CDeviceIdentity&) {
             // The argument lies inside the tree that is about to be replaced, so the setter must
             // copy it before the old one is released.
             identity.SetComponentsXml(identity.GetComponentsElement());
         },
         "Hardware 100 v. 3\r\nBoot 200 v. 2\r\nFirmware 1201 v. 5-beta12\r\n"},
        {"another identity's element",
         [](CDeviceIdentity& identity, CDeviceIdentity& other) {
             identity.SetComponentsXml(other.GetComponentsElement());
         },
         "Hardware 120 v. 2.1.0\r\nFirmware 1300 v. 4.0.0\r\n"},
        {"no element", [](CDeviceIdentity& identity, CDeviceIdentity&) { identity.SetComponentsXml(nullptr); }, ""},
        {"own firmware and hardware",
         [](CDeviceIdentity& identity, CDeviceIdentity&) {
             // Both arguments are references to the identity's own members and must survive the
             // rebuilding of the list. The boot disappears, because the new list holds just the
             // two components given.
             identity.SetFirmwareAndHardware(identity.GetFirmware(), identity.GetHardware());
         },
         "Hardware 100 v. 3\r\nFirmware 1201 v. 5-beta12\r\n"},
        {"own firmware, other hardware",
         [](CDeviceIdentity& identity, CDeviceIdentity& other) {
             // One argument refers to the identity itself and one to another: the firmware must
             // keep its beta 12 while the hardware changes from 100 to 120.
             identity.SetFirmwareAndHardware(identity.GetFirmware(), other.GetHardware());
         },
         "Hardware 120 v. 2.1.0\r\nFirmware 1201 v. 5-beta12\r\n"},
        {"other firmware and hardware",
         [](CDeviceIdentity& identity, CDeviceIdentity& other) {
             identity.SetFirmwareAndHardware(other.GetFirmware(), other.GetHardware());
         },
         "Hardware 120 v. 2.1.0\r\nFirmware 1300 v. 4.0.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDeviceIdentity identity, other;
        // Fresh identities for each case, so a setter that damages its data cannot influence the
        // next case.
        identity.SetLegacy(100, 3, 1201, 5, 12, 200, 2, 0);
        CIdentity firmware, hardware;
        firmware.Set(1300, 4, 0, 0, kRoleFirmware);
        hardware.Set(120, 2, 1, 0, kRoleHardware);
        other.SetFirmwareAndHardware(firmware, hardware);
        c.call(identity, other);
        EXPECT_EQ(ComponentsText(identity), c.components);
        // The source must come out unchanged: its data is copied, not moved or shared.
        EXPECT_EQ(ComponentsText(other), "Hardware 120 v. 2.1.0\r\nFirmware 1300 v. 4.0.0\r\n");
    }
}

TEST(Compatibility, ParametersFile) {
    CDeviceIdentity identity;
    identity.SetFirmwareAndHardware(Id(1201, 3, 0, 0, 3), Id(100, 2, 1, 0, 1));
    CDeviceIdentity majorOnly;
    // Minor and patch of -1 stand for a firmware that tells its major number only. Against a
    // required 3.0.0 it passes, as a number that is not given does not count as too low.
    majorOnly.SetFirmwareAndHardware(Id(1201, 3, -1, -1, 3), Id(100, 2, 1, 0, 1));
    CDeviceIdentity older;
    // 2.9.9 against 3.0.0 shows that the major number decides first; the higher minor and patch do
    // not make up for it.
    older.SetFirmwareAndHardware(Id(1201, 2, 9, 9, 3), Id(100, 2, 1, 0, 1));

    struct Case {
        const char* xml;
        const CDeviceIdentity* device;
        const char* expected;
    };
    // A DATA element gives either MinRev, where "3" means 3.0.0, or separate numbers, and the
    // first one not met supplies the text: with 100 v. 2.1.0 satisfied, the message names 1201 v.
    // 3.0.1. Unlike the container check further down, a component the device lacks is an error
    // here.
    const Case cases[] = {
        {"<COMPATIBILITY><DATA CmpKey=\"1201\" MinRev=\"3\"/></COMPATIBILITY>", &identity, ""},
        {"<COMPATIBILITY><DATA CmpKey=\"1201\" MinRev=\"3\"/></COMPATIBILITY>", &majorOnly, ""},
        {"<COMPATIBILITY><DATA CmpKey=\"1201\" MinRev=\"3\"/></COMPATIBILITY>", &older,
         "Parameters file requires 1201 v. 3.0.0, device has Firmware 1201 v. 2.9.9"},
        {"<COMPATIBILITY FormatType=\"2\"><DATA CmpKey=\"1201\" MinRev=\"3\"/></COMPATIBILITY>", &identity,
         "COMPATIBILITY FormatType 2 not supported"},
        {"<COMPATIBILITY FormatType=\"1\"><DATA CmpKey=\"999\" Major=\"1\" Minor=\"0\" Patch=\"0\"/></COMPATIBILITY>",
         &identity, "Parameters file requires 999 v. 1.0.0, device hasn't it"},
        {"<COMPATIBILITY><DATA CmpKey=\"100\" Major=\"2\" Minor=\"1\" Patch=\"0\" PreStatus=\"3\" PreNumber=\"1\"/>"
         "<DATA CmpKey=\"1201\" Major=\"3\" Minor=\"0\" Patch=\"1\"/></COMPATIBILITY>",
         &identity, "Parameters file requires 1201 v. 3.0.1, device has Firmware 1201 v. 3.0.0"},
        {"<COMPATIBILITY><DATA CmpKey=\"100\" Major=\"2\"/></COMPATIBILITY>", &identity, ""},
        {"<COMPATIBILITY><DATA CmpKey=\"100\" Major=\"2\" PreStatus=\"1\" PreNumber=\"4\"/></COMPATIBILITY>", &identity,
         ""},
    };
    for (const Case& c : cases) {
        CXmlDocument document;
        // Ends the test when the XML does not parse, so a broken text is not mistaken for a file
        // without requirements.
        ASSERT_EQ(document.LoadXml(c.xml), S_OK);
        EXPECT_EQ(c.device->CheckParametersFileCompatibility(&document.GetRoot()), c.expected) << c.xml;
    }
}

TEST(Compatibility, FirmwareContainerWithDeviceKeys) {
    ScriptedDevice device = MakeDrive();
    // Major, minor, patch, then the declaring code: 200 is the boot loader, which the message
    // names as the one that requires.
    device.keys[1201] = {4, 0, 0, 200};  // the boot loader requires firmware 4.0.0 at least
    device.keys[5000] = {1, 0, 0, 0};    // no declaring component: never an error
    CDeviceIdentity identity;
    identity.SetReadDepth(kReadWholeTree);
    identity.LoadFromDevice(&device, ScriptedDevice::Browse, ScriptedDevice::Read);
    // The context is the device already handed to LoadFromDevice, so the callbacks alone are set
    // here.
    identity.SetKeyCallbacks(ScriptedDevice::Key, ScriptedDevice::LegacyKey);

    struct Case {
        const char* xml;
        const char* expected;
    };
    // The prefix tells who makes the demand: "firmware:" for the container's requirements on the
    // device, "device:" for the device's keys against what the container provides. A key that
    // cannot be read returns the callback's error without a prefix.
    const Case cases[] = {
        // The container's requirement on the device's hardware.
        {"<FW><Compatibility><Component code=\"100\" setby=\"1201\"><Version major=\"3\" minor=\"0\" patch=\"0\"/>"
         "</Component></Compatibility></FW>",
         "firmware:Firmware 1201 requires Hardware 100 v. 3.0.0, device has Hardware 100 v. 2.0.0"},
        // A requirement on a component the device lacks passes.
        {"<FW><Compatibility><Component code=\"777\" setby=\"1201\"><Version major=\"9\" minor=\"0\" patch=\"0\"/>"
         "</Component></Compatibility></FW>",
         ""},
        // What the container provides against the device's keys, down its component list.
        {"<FW><Component><Identity code=\"5000\"><Version major=\"0\" minor=\"1\" patch=\"0\"/></Identity><Components>"
         "<Component><Identity code=\"1201\"><Version major=\"3\" minor=\"5\" patch=\"0\"/></Identity></Component>"
         "</Components></Component></FW>",
         "device:Boot 200 requires Firmware 1201 v. 4.0.0, found 1201 v. 3.5.0"},
        {"<FW><Component><Identity code=\"1201\"><Version major=\"4\" minor=\"0\" "
         "patch=\"0\"/></Identity></Component></FW>",
         ""},
        {"<FW><Component><Identity code=\"31\"><Version major=\"1\" minor=\"0\" "
         "patch=\"0\"/></Identity></Component></FW>",
         "Error reading key 31"},
        {"<FW/>", ""},
    };
    for (const Case& c : cases) {
        CXmlDocument document;
        ASSERT_EQ(document.LoadXml(c.xml), S_OK);
        EXPECT_EQ(identity.CheckFirmwareCompatibility(&document.GetRoot()), c.expected) << c.xml;
    }
    // Keys are read once: 1201 and 5000 cached, 31 failed each time it was asked.
    EXPECT_EQ(device.keyCalls, 3);
    int prepares = 0;
    // The comparison adds 1 or 0, so this counts the prepare requests; one is expected for each
    // key read from the device, and none for a cached key.
    for (int request : device.requests) prepares += request == kBrowsePrepareKeys;
    EXPECT_EQ(prepares, 3);
}

TEST(Compatibility, LegacyKeysChooseTheDeclaringComponent) {
    struct Case {
        int hardware, boot, firmware;
        const char* expected;  // for a provided 1201 v. 0.5.0
    };
    // The highest of the three numbers is the requirement and its owner is named. On a tie
    // firmware goes before boot and boot before hardware: 2, 2, 1 names the boot with 2.0.0, and
    // 1, 1, 1 the firmware with 1.0.0. All zero means no requirement.
    const Case cases[] = {
        {2, 2, 1, "device:Boot 200 requires Firmware 1201 v. 2.0.0, found Firmware 1201 v. 0.5.0"},
        {1, 1, 1, "device:Firmware 1201 requires Firmware 1201 v. 1.0.0, found Firmware 1201 v. 0.5.0"},
        {3, 1, 2, "device:Hardware 100 requires Firmware 1201 v. 3.0.0, found Firmware 1201 v. 0.5.0"},
        {0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        ScriptedDevice device;
        device.legacyKeys[1201] = {c.hardware, c.boot, c.firmware};
        CDeviceIdentity identity;
        identity.SetLegacy(100, 1, 1201, 1, 0, 200, 1, 0);
        // Needed because SetLegacy, unlike LoadFromDevice, brings no context; the key callback
        // would otherwise have no device to ask.
        identity.SetCallbackContext(&device);
        // Both forms are given and the identity has to pick the legacy one. Key would fail here,
        // since the device's keys map is empty.
        identity.SetKeyCallbacks(ScriptedDevice::Key, ScriptedDevice::LegacyKey);
        EXPECT_EQ(identity.CheckRequiredIdentity(Id(1201, 0, 5, 0, 3)), c.expected);
        identity.CheckRequiredIdentity(Id(1201, 0, 5, 0, 3));
        EXPECT_EQ(device.keyCalls, 1) << "cached until the next Clear";
    }

    CDeviceIdentity noCallbacks;
    noCallbacks.SetLegacy(100, 1, 1201, 1, 0, 200, 1, 0);
    // Without callbacks the requirement is unknown, and that is reported as an error rather than
    // taken as compatible.
    EXPECT_EQ(noCallbacks.CheckRequiredIdentity(Id(1201, 0, 5, 0)), "device:compatibility key 1201 cannot be read");
}

TEST(Compatibility, RequirementLookupAndAttributes) {
    CDeviceIdentity identity;
    identity.SetLegacy(100, 3, 1201, 5, 0, 200, 2, 0);
    // A marker address that is not dereferenced: it shows that the call itself sets the pointer to
    // null when it has nothing to report.
    const CIdentity* older = reinterpret_cast<const CIdentity*>(1);
    EXPECT_FALSE(identity.FindForRequirement(Id(55, 1, 0, 0), &older));
    EXPECT_EQ(older, nullptr);
    EXPECT_TRUE(identity.FindForRequirement(Id(1201, 5, 0, 0), &older));
    EXPECT_EQ(older, nullptr);
    // True means the component is present, not that it is new enough. The caller must also look at
    // the pointer, which names the component found too old: firmware 5 against a required 6.0.0.
    EXPECT_TRUE(identity.FindForRequirement(Id(1201, 6, 0, 0), &older));
    EXPECT_EQ(older, &identity.GetFirmware());
    // The legacy firmware gives one number: 5.0.1 asks for nothing it can be found short of.
    EXPECT_TRUE(identity.FindForRequirement(Id(1201, 5, 0, 1), &older));
    EXPECT_EQ(older, nullptr);
    // The same rule for hardware: 3 satisfies 3.2.0 because its minor number is unknown, while
    // 4.0.0 below fails on the major number.
    EXPECT_TRUE(identity.FindForRequirement(Id(100, 3, 2, 0), &older));
    EXPECT_EQ(older, nullptr);
    EXPECT_TRUE(identity.FindForRequirement(Id(100, 4, 0, 0), &older));
    EXPECT_EQ(older, &identity.GetHardware());

    CIdentity key = Id(200, 1, 0, 0);
    // The key came without a role; it is looked up by code, and 200 is this identity's boot.
    identity.AssignRole(key);
    EXPECT_EQ(key.GetRole(), kRoleBoot);

    CXmlDocument document;
    // Writes the numbers as attributes and the display text as content. The attributes carry Minor
    // and Patch as 0 although the text shows just "v. 5".
    CDeviceIdentity::WriteIdentityAttributes(identity.GetFirmware(), &document.GetRoot());
    document.GetRoot().SetName("ELEMENT");
    std::string text;
    document.GetXmlCompact(text);
    EXPECT_EQ(text,
              "<ELEMENT Role=\"3\" Code=\"1201\" Major=\"5\" Minor=\"0\" Patch=\"0\" PreStatus=\"0\" "
              "PreNumber=\"0\">Firmware 1201 v. 5</ELEMENT>");

    // A components element from a file is copied, renamed and classified.
    CXmlDocument source;
    ASSERT_EQ(source.LoadXml("<List><Component code=\"7\"><Version major=\"1\" minor=\"0\" patch=\"0\"/>"
                             "<Attributes><Attribute code=\"1\" value=\"3\"/></Attributes></Component></List>"),
              S_OK);
    // Replaces the legacy data completely: the firmware is now 7, recognised by attribute 1 with
    // value 3, and hardware 100 is gone because the list has none.
    identity.SetComponentsXml(&source.GetRoot());
    EXPECT_EQ(identity.GetComponentsElement()->GetName(), "Components");
    EXPECT_EQ(identity.GetFirmware().code, 7);
    EXPECT_FALSE(identity.GetHardware().IsValid());
}

/*
 * Checks CVocabolario, a dictionary that turns a device's XML description into cells found by
 * name, title or Modbus address. Many tests build one from inline XML through MakeDictionary,
 * which sets filter and hardware before loading, and then look up items, compare chain heads or
 * step the enumerator. Others cover the conditions that choose content by hardware code and debug
 * mode, and the header and index data read without loading items. Debug mode is one flag for all
 * dictionaries and prompts go through a replaceable handler, so tests that depend on either
 * install a scoped object first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/Vocabolario.h"
#include "platform/UserPrompt.h"

namespace {

// A dictionary built from XML text, loaded without the hardware filter unless asked.
std::unique_ptr<CVocabolario> MakeDictionary(const std::string& xml, bool filter = false, uint32_t hardware = 0) {
    auto dictionary = std::make_unique<CVocabolario>("Veltrane", 0, "test_dict.xml", kMakerIdentityNumber, filter);
    // The constructor turns the filter on by itself in release mode, so the wanted setting is
    // assigned again here. Filter and hardware must both be set before LoadDocument, which decides
    // which items to keep.
    dictionary->hardwareFilter = filter;
    dictionary->hardware = hardware;
    CXmlDocument document;
    // ASSERT_EQ needs a void function, so malformed XML is only recorded as a failure here and
    // loading goes on.
    EXPECT_EQ(document.LoadXml(xml), S_OK) << xml;
    dictionary->LoadDocument(document, dictionary->fileName);
    return dictionary;
}

// Sets the process-wide debug mode for one scope and puts the earlier value back on the way out,
// also when an ASSERT leaves the test early. Guards may be nested, since they are destroyed in
// reverse order.
class DebugModeGuard {
public:
    // The initializer reads the old mode before the body changes it.
    explicit DebugModeGuard(bool debug) : m_previous(CVocabolario::IsDebugMode()) { CVocabolario::SetDebugMode(debug); }
    ~DebugModeGuard() { CVocabolario::SetDebugMode(m_previous); }

private:
    bool m_previous;
};

}  // namespace

// The last name holds bytes above 0x7F. Taken as signed, 0xE9 is -23 and not 233, so a hash over
// unsigned bytes would agree with the four ASCII cases and could differ only there.
TEST(VocabolarioHash, MatchesTheFileHashIncludingHighBytes) {
    // Values computed independently from the hash definition (signed bytes, logical shifts).
    struct Case {
        const char* name;
        uint32_t hash;
    } cases[] = {
        {"", 0x11b049u},
        {"a", 0x22bc5dau},
        {"controlword", 0x7db296eu},
        {"statusword", 0xbece8dbbu},
        {"\xe9t\xe9", 0xd23d1825u},
    };
    for (const Case& c : cases) EXPECT_EQ(CVocabolario::HashName(c.name), c.hash) << c.name;
}

// The expected counts are powers of two and at least 1, so an empty dictionary still has a bucket
// to look in. Chains stay short at the sizes listed: 100 items over 32 buckets average about
// three, and 20000 over 4096 about five.
TEST(VocabolarioHash, BucketCountFollowsTheItemCount) {
    struct Case {
        uint32_t items, buckets;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {10, 4}, {100, 32}, {1000, 256}, {20000, 4096}};
    for (const Case& c : cases) EXPECT_EQ(CVocabolario::BucketCountFor(c.items), c.buckets) << c.items;
}

// Numbers are hexadecimal with 0x or 0X in front and decimal otherwise: '0x1A' is 26, '010' is 10
// and not the octal 8, and a bare '0x' is 0. In '0x2000.1F' the subindex is hexadecimal as well,
// giving 0x1F without a prefix of its own.
TEST(VocabolarioItems, AttributesAreReadByTheFileRules) {
    auto d = MakeDictionary(
        "<DEVICE>"
        "<ITEM id='0x1A' name='hexLower' canaddress='0x6040.00' modbusaddress='0x20' read='1' write='1' size='2' "
        "signed='1'/>"
        "<ITEM id='0X1a' name='hexUpper' canaddress='24640.5' modbusaddress='33' read='1' size='4' signed='6'/>"
        "<ITEM id='0x' name='twoChars' write='1' size='1' hidden='1' Restore='3' Restore1='1' Restore2='0' "
        "debug='True'/>"
        "<ITEM id='010' name='leadingZero' canaddress='0x2000.1F' size='0' title='Shown title' descr='a domain'/>"
        "</DEVICE>");
    ASSERT_EQ(d->GetItemCount(), 4u);

    // Absent attributes have results of their own: a missing address sets the matching kCellNoCan
    // or kCellNoModbus bit, and a missing Restore value is -2, which keeps it apart from the
    // explicit 0 in twoChars. signHidden carries both the sign setting, where '6' is stored as 2,
    // and the hidden bit.
    struct Expect {
        const char* name;
        uint32_t id;
        uint16_t canIndex;
        uint8_t canSub;
        uint8_t access;
        uint16_t modbus;
        uint32_t size;
        uint8_t signHidden;
        int32_t restore, restore1, restore2;
        uint8_t debug;
    } expects[] = {
        {"hexLower", 26, 0x6040, 0, kCellReadable | kCellWritable, 0x20, 2, 1, -2, -2, -2, 0},
        {"hexUpper", 26, 24640, 5, kCellReadable, 33, 4, 2, -2, -2, -2, 0},
        {"twoChars", 0, 0, 0, kCellWritable | kCellNoCan | kCellNoModbus, 0, 1, kCellHidden, 3, 1, 0, 1},
        {"leadingZero", 10, 0x2000, 0x1F, kCellNoModbus, 0, 0, 0, -2, -2, -2, 0},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.name);
        const _CELLITEM* item = d->FindItem(e.name);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->name, e.name);
        EXPECT_EQ(item->id, e.id);
        EXPECT_EQ(item->canIndex, e.canIndex);
        EXPECT_EQ(item->canSubIndex, e.canSub);
        EXPECT_EQ(item->access, e.access);
        EXPECT_EQ(item->modbusAddress, e.modbus);
        EXPECT_EQ(item->size, e.size);
        EXPECT_EQ(item->signHidden, e.signHidden);
        EXPECT_EQ(item->Restore, e.restore);
        EXPECT_EQ(item->Restore1, e.restore1);
        EXPECT_EQ(item->Restore2, e.restore2);
        EXPECT_EQ(item->debug, e.debug);
    }
    const _CELLITEM* domain = d->FindItem("leadingZero");
    EXPECT_STREQ(domain->title, "Shown title");
    EXPECT_STREQ(domain->descr, "a domain");
    EXPECT_TRUE(domain->IsDomain());
    // A missing title stays a null pointer while a missing description is an empty string, so code
    // that shows titles has to test for null.
    EXPECT_EQ(d->FindItem("hexLower")->title, nullptr);
    EXPECT_STREQ(d->FindItem("hexLower")->descr, "");
}

TEST(VocabolarioItems, MapsByModbusAddressAndTitle) {
    auto d = MakeDictionary(
        "<DEVICE><Group>"
        "<ITEM name='first' modbusaddress='40' title='Speed'/>"
        "<ITEM name='second' modbusaddress='40'/>"
        "<ITEM name='noAddress' modbusaddress='0'/>"
        "</Group></DEVICE>");
    ASSERT_NE(d->FindItemByModbusAddress(40), nullptr);
    EXPECT_STREQ(d->FindItemByModbusAddress(40)->name, "second");  // a later item of the address replaces
    // Address 0 counts as no address, so the item is loaded but cannot be found by register.
    EXPECT_EQ(d->FindItemByModbusAddress(0), nullptr);
    ASSERT_NE(d->FindItemByTitle("Speed"), nullptr);
    EXPECT_STREQ(d->FindItemByTitle("Speed")->name, "first");
    ASSERT_NE(d->FindItemByTitle("second"), nullptr);  // no title: mapped under its name
    // An item with a title is mapped under the title alone, not under its name as well.
    EXPECT_EQ(d->FindItemByTitle("first"), nullptr);
}

TEST(VocabolarioLookup, ExactNamesLeaveTheChainAsLoaded) {
    // Two items give one bucket, so both share one chain in document order.
    auto d = MakeDictionary("<DEVICE><ITEM name='controlword'/><ITEM name='ModeOfOperation'/></DEVICE>");
    // The single bucket is a precondition: with two, the second name might head a chain of its own
    // and no deep hit would be tested.
    ASSERT_EQ(d->GetBucketCount(), 1u);
    const _CELLITEM* head = d->GetChainHead(0);
    EXPECT_STREQ(head->name, "controlword");

    const _CELLITEM* first = d->FindItem("controlword");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(d->FindItem("controlword"), first);
    // Three kinds of miss: another case, a name one letter short, and the empty name.
    EXPECT_EQ(d->FindItem("ControlWord"), nullptr);
    EXPECT_EQ(d->FindItem("controlwor"), nullptr);
    EXPECT_EQ(d->FindItem(""), nullptr);

    // A hit deep in its chain moves nothing: lookups only read.
    const _CELLITEM* deep = d->FindItem("ModeOfOperation");
    ASSERT_NE(deep, nullptr);
    EXPECT_STREQ(deep->name, "ModeOfOperation");
    // The same head pointer shows that a hit does not move its item to the front, which would
    // change the chain under other readers.
    EXPECT_EQ(d->GetChainHead(0), head);
    std::string text;
    ASSERT_EQ(d->GetNextItemXml(false, text), 0);
    EXPECT_NE(text.find("name=\"controlword\""), std::string::npos) << text;
}

// Threads looking names up and stepping the enumerator on one dictionary at once, as nodes that share
// it do. Run under the thread sanitizer too: lookups write nothing, the enumerator's step is guarded.
TEST(VocabolarioLookup, ConcurrentLookupsAndEnumerationOnOneDictionary) {
    std::string xml = "<DEVICE>";
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("Cell" + std::to_string(i));
        xml += "<ITEM name='" + names.back() + "' modbusaddress='" + std::to_string(100 + i) + "'/>";
    }
    xml += "</DEVICE>";
    auto d = MakeDictionary(xml);
    ASSERT_GT(d->GetBucketCount(), 1u);
    // Taken before the threads start, so the comparison at the end shows whether a lookup
    // reordered a chain.
    std::vector<const _CELLITEM*> heads;
    for (uint32_t b = 0; b < d->GetBucketCount(); ++b) heads.push_back(d->GetChainHead(b));

    std::atomic<int> wrong{0}, enumerated{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // Each thread walks the names in its own order, so hits land deep in their chains.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                for (size_t k = 0; k < names.size(); ++k) {
                    // The strides are 1, 3 and 5 for the three threads. Strides 1 and 3 pass
                    // through all 200 names in a round; 5 divides 200, so the third thread sees 40
                    // names a round and reaches the others through the shifting start.
                    const std::string& name = names[(k * (2 * t + 1) + round) % names.size()];
                    const _CELLITEM* item = d->FindItem(name);
                    if (!item || name != item->name) ++wrong;
                }
                // One past the last name, so that a miss is also tried while the other threads are
                // at work.
                if (d->FindItem("Cell200")) ++wrong;
            }
        });
    }
    // A single thread enumerates, and the calls pass no position of their own. With nobody else
    // restarting or stepping the walk, the total must be exactly 20 * 200 = 4000.
    threads.emplace_back([&] {
        std::string text;
        for (int round = 0; round < 20; ++round)
            for (bool next = false; d->GetNextItemXml(next, text) == 0; next = true) ++enumerated;
    });
    // The join has to come first for two reasons: the counters are final only afterwards, and the
    // threads hold references to locals of this test.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(enumerated.load(), 20 * 200);
    for (uint32_t b = 0; b < d->GetBucketCount(); ++b) EXPECT_EQ(d->GetChainHead(b), heads[b]) << b;
}

// Covers three ways to have no items: never loaded, loaded from a document without any, and
// cleared. A lookup gives null in all three, and the enumerator of the unloaded dictionary gives
// -1 at once.
TEST(VocabolarioLookup, EmptyAndUnloadedDictionariesFindNothing) {
    CVocabolario unloaded("Veltrane", 0, "x_y.xml", kMakerIdentityNumber, false);
    EXPECT_FALSE(unloaded.IsLoaded());
    EXPECT_EQ(unloaded.FindItem("controlword"), nullptr);
    std::string xml;
    EXPECT_EQ(unloaded.GetNextItemXml(false, xml), -1);

    auto empty = MakeDictionary("<DEVICE/>");
    EXPECT_EQ(empty->GetItemCount(), 0u);
    EXPECT_EQ(empty->GetBucketCount(), 1u);
    EXPECT_EQ(empty->FindItem("controlword"), nullptr);

    auto one = MakeDictionary("<DEVICE><ITEM name='only'/></DEVICE>");
    EXPECT_EQ(one->GetBucketCount(), 1u);
    EXPECT_NE(one->FindItem("only"), nullptr);
    // Clearing brings the dictionary back to the unloaded state, not to a loaded one with no
    // items.
    one->ClearItems();
    EXPECT_FALSE(one->IsLoaded());
    EXPECT_EQ(one->GetItemCount(), 0u);
    EXPECT_EQ(one->FindItem("only"), nullptr);
}

TEST(VocabolarioLoad, DuplicateNameIsReportedAndTheFirstStays) {
    auto prompt = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope(prompt);
    // The answer is queued before loading, because the duplicate raises the prompt from inside
    // MakeDictionary.
    prompt->answer(platform::IDOK);
    auto d = MakeDictionary(
        "<DEVICE><ITEM name='KP_IQ' size='2' modbusaddress='10'/><ITEM name='KI_IQ'/>"
        "<ITEM name='KP_IQ' size='4' modbusaddress='11'/></DEVICE>");
    // Three ITEM elements give two items; the size of 2 checked below shows that the first KP_IQ
    // was kept.
    EXPECT_EQ(d->GetItemCount(), 2u);
    ASSERT_NE(d->FindItem("KP_IQ"), nullptr);
    EXPECT_EQ(d->FindItem("KP_IQ")->size, 2u);
    EXPECT_EQ(d->FindItemByModbusAddress(11), nullptr);  // the dropped item is in no map
    ASSERT_EQ(prompt->count(), 1u);
    const auto record = prompt->records().front();
    EXPECT_EQ(record.request.text, "item name 'KP_IQ' duplicated on test_dict.xml");
    EXPECT_EQ(record.request.caption, "Configuration file corrupted");
    // The mask leaves only the button type, so an icon flag in the request does not matter.
    EXPECT_EQ(record.request.flags & platform::MB_TYPEMASK, platform::MB_OK);
}

TEST(VocabolarioLoad, SameNameOnTwoHardwareBranchesIsNoDuplicateWhenFiltered) {
    DebugModeGuard release(false);
    auto prompt = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope(prompt);
    const std::string xml =
        "<DEVICE hw='1,2'><Modbus _cond=\"hw='2'\" compact='80'/><Modbus compact='40'/>"
        "<ITEM name='MaxTorque' modbusaddress='10' _cond=\"hw='1'\"/>"
        "<ITEM name='MaxTorque' modbusaddress='20' _cond=\"hw='2'\"/></DEVICE>";
    // For hardware 1 the filter removes the first Modbus and the second MaxTorque, leaving compact
    // 40 and register 10. For hardware 2 both Modbus elements remain and the first one wins with
    // 80.
    auto one = MakeDictionary(xml, true, 1);
    auto two = MakeDictionary(xml, true, 2);
    EXPECT_EQ(prompt->count(), 0u);
    EXPECT_EQ(one->FindItem("MaxTorque")->modbusAddress, 10);
    EXPECT_EQ(two->FindItem("MaxTorque")->modbusAddress, 20);
    EXPECT_EQ(one->compact, 40);
    EXPECT_EQ(two->compact, 80);
    prompt->answer(platform::IDOK);  // unfiltered, the second one is a duplicate
    // Without the filter the conditions are ignored: both MaxTorque items arrive and the second is
    // reported, and compact is 80 from the first Modbus although the hardware is 1.
    auto unfiltered = MakeDictionary(xml, false, 1);
    EXPECT_EQ(unfiltered->GetItemCount(), 1u);
    EXPECT_EQ(prompt->count(), 1u);
    EXPECT_EQ(unfiltered->compact, 80);
}

// A file that is not there makes Load return 0 and leaves the dictionary unloaded, so callers can
// test either one.
TEST(VocabolarioLoad, FileLoadUsesTheFolderPathAndFailsCleanly) {
    CVocabolario missing("Veltrane", 0, "absent_file.xml", kMakerIdentityNumber, false,
                         std::string(TEST_DATA_DIR) + "/dict");
    EXPECT_EQ(missing.Load(), 0u);
    EXPECT_FALSE(missing.IsLoaded());

    CVocabolario d("Veltrane", 0, "small_1.xml", kMakerIdentityNumber, true, std::string(TEST_DATA_DIR) + "/dict");
    // The hardware must be known before Load: code 7 keeps OnlyOnSeven and drops OnlyOnEight, and
    // the file then gives three items.
    d.hardware = 7;
    EXPECT_EQ(d.GetFilePath(), std::string(TEST_DATA_DIR) + "/dict/small_1.xml");
    EXPECT_EQ(d.Load(), 3u);
    EXPECT_EQ(d.compact, 40);
    EXPECT_NE(d.FindItem("controlword"), nullptr);
    EXPECT_NE(d.FindItem("OnlyOnSeven"), nullptr);
    EXPECT_EQ(d.FindItem("OnlyOnEight"), nullptr);
    ASSERT_NE(d.clientList.GetRoot().FindChild("Client"), nullptr);
    // The file's ClientList becomes the root of a document of its own, so paths start at Client
    // here, and its attributes such as "oem" are kept.
    EXPECT_EQ(d.clientList.GetRoot().GetName(), "ClientList");
    EXPECT_EQ(d.clientList.GetRoot().GetAttributeLong("oem", 0), 1234);
}

// The hardware part needs a closed, single-quoted list and matches whole numbers: '3,7' holds for
// 3 and 7, while hw=3 and the unclosed hw='3 fail even for 3, and '12' does not match 1. The word
// expert is no obstacle, but debug fails in release mode, even next to a matching hw. The empty
// condition holds and is classed as a hardware one.
TEST(VocabolarioConditions, Table) {
    DebugModeGuard release(false);
    struct Case {
        const char* condition;
        uint32_t hardware;
        bool holds, hardwareCondition;
    } cases[] = {
        {"", 5, true, true},          {"hw='3,7'", 3, true, true},   {"hw='3,7'", 7, true, true},
        {"hw='3,7'", 4, false, true}, {"hw=3", 3, false, true},      {"hw='3", 3, false, true},
        {"hw=''", 0, false, true},    {"debug", 3, false, false},    {"expert", 3, true, false},
        {"hw='12'", 1, false, true},  {"x hw='1' y", 1, true, true}, {"debug hw='1'", 1, false, true},
    };
    for (const Case& c : cases) {
        // Preset to the opposite of the expected answer, so a call that leaves the output
        // untouched fails.
        bool namesHardware = !c.hardwareCondition;
        EXPECT_EQ(EvaluateCondition(c.condition, c.hardware, &namesHardware), c.holds)
            << c.condition << " / " << c.hardware;
        EXPECT_EQ(namesHardware, c.hardwareCondition) << c.condition;
    }
    // From here debug mode is on and the word debug no longer blocks, yet a wrong hardware code
    // still does. The last argument may be null when the caller does not need the classification.
    DebugModeGuard debug(true);
    EXPECT_TRUE(EvaluateCondition("debug", 3, nullptr));
    EXPECT_TRUE(EvaluateCondition("debug hw='1'", 1, nullptr));
    EXPECT_FALSE(EvaluateCondition("debug hw='1'", 2, nullptr));
}

// CopyForHardware settles the hardware question once: a branch for another code is left out, and a
// hardware condition that holds loses its _cond attribute, as does an empty one. The debug
// condition does not depend on the code, so it is carried over into the copy.
TEST(VocabolarioConditions, FilteredCopyDropsHardwareConditionsAndKeepsOthers) {
    DebugModeGuard debug(true);
    CXmlDocument source;
    ASSERT_EQ(source.LoadXml("<DEVICE hw='1,2'><A _cond=\"hw='1'\"><B _cond='debug' x='1'/></A>"
                             "<C _cond=\"hw='2'\"/><D _cond=''/><!--note--></DEVICE>"),
              S_OK);
    CXmlDocument copy;
    CVocabolario::CopyForHardware(source.GetRoot(), copy.GetRoot(), 1);
    const CXmlNode& root = copy.GetRoot();
    ASSERT_NE(root.FindChild("A"), nullptr);
    EXPECT_EQ(root.FindChild("A")->FindAttribute("_cond"), nullptr);
    ASSERT_NE(root.FindChild("A\\B"), nullptr);
    EXPECT_EQ(root.FindChild("A\\B")->GetAttribute("_cond"), "debug");
    EXPECT_EQ(root.FindChild("C"), nullptr);
    ASSERT_NE(root.FindChild("D"), nullptr);
    EXPECT_EQ(root.FindChild("D")->FindAttribute("_cond"), nullptr);
    EXPECT_EQ(root.GetChildCount(), 3);  // the comment stays too
}

TEST(VocabolarioConditions, HardwareFilterDecidesWhichItemsLoad) {
    const std::string xml =
        "<DEVICE hw='1,2'>"
        "<ITEM name='common'/>"
        "<Group _cond=\"hw='1'\"><ITEM name='inGroupOne'/></Group>"
        "<ITEM name='onTwo' _cond=\"hw='2'\"/>"
        "<ITEM name='debugOnly' _cond='debug'/>"
        "</DEVICE>";
    {
        // Each half has its own scope, so the first guard has restored the mode before the second
        // one is set.
        DebugModeGuard release(false);
        auto d = MakeDictionary(xml, true, 1);
        // The two are common and inGroupOne: a condition on a group governs the items inside it,
        // and debugOnly fails in release mode whatever the hardware.
        EXPECT_EQ(d->GetItemCount(), 2u);
        EXPECT_NE(d->FindItem("inGroupOne"), nullptr);
        EXPECT_EQ(d->FindItem("onTwo"), nullptr);
        EXPECT_EQ(d->FindItem("debugOnly"), nullptr);
        // Release mode always filters.
        CVocabolario header("Veltrane", 0, "a_b.xml", kMakerIdentityNumber, false);
        EXPECT_TRUE(header.hardwareFilter);
    }
    {
        DebugModeGuard debug(true);
        // In debug mode the constructor argument is taken as given, unlike in release mode.
        CVocabolario header("Veltrane", 0, "a_b.xml", kMakerIdentityNumber, false);
        EXPECT_FALSE(header.hardwareFilter);
        CVocabolario forced("Veltrane", 0, "a_b.xml", kMakerIdentityNumber, true);
        EXPECT_TRUE(forced.hardwareFilter);
        auto filtered = MakeDictionary(xml, true, 2);
        EXPECT_EQ(filtered->GetItemCount(), 3u);  // common, onTwo, debugOnly
        // With the filter off no condition is applied, so all four items load, inGroupOne
        // included, although the hardware is 2.
        auto unfiltered = MakeDictionary(xml, false, 2);
        EXPECT_EQ(unfiltered->GetItemCount(), 4u);
    }
}

TEST(VocabolarioEnumerator, EveryItemOnceAsEscapedXml) {
    auto d = MakeDictionary(
        "<DEVICE>"
        "<ITEM id='1' name='controlword' canaddress='0x6040.00' modbusaddress='10' read='1' write='1' size='2'/>"
        "<ITEM name='quoted' descr='a &lt;b&gt; &amp; &quot;c&quot;' title='T' signed='1' size='4' Restore='5' "
        "debug='1'/>"
        "<ITEM name='c'/><ITEM name='d'/><ITEM name='e'/><ITEM name='f'/><ITEM name='g'/>"
        "</DEVICE>");
    // The seven items must spread over several buckets, or the walk would never have to cross from
    // one chain to the next.
    ASSERT_GT(d->GetBucketCount(), 1u);
    // The order of the items is left open; names are collected instead, and a name the set refuses
    // means that an item was delivered twice.
    std::set<std::string> names;
    std::string text;
    bool next = false;
    while (d->GetNextItemXml(next, text) == 0) {
        next = true;
        CXmlDocument parsed;
        // Each text must be well-formed XML on its own; an unescaped angle bracket or quote from a
        // description would fail here.
        ASSERT_EQ(parsed.LoadXml(text), S_OK) << text;
        EXPECT_TRUE(names.insert(parsed.GetRoot().GetAttribute("name")).second) << text;
        if (parsed.GetRoot().GetAttribute("name") == "controlword") {
            // The full text pins the format: read, write and debug are written as True or False,
            // while signed stays a digit. The absent Restore comes out as -2, and the absent title
            // as empty text although the item itself holds a null pointer.
            EXPECT_EQ(text,
                      "<xml modbusaddress=\"10\" canaddress=\"0x6040.00\" read=\"True\" write=\"True\" size=\"2\" "
                      "signed=\"0\" name=\"controlword\" title=\"\" descr=\"\" restore=\"-2\" debug=\"False\"/>");
        }
        if (parsed.GetRoot().GetAttribute("name") == "quoted") {
            EXPECT_EQ(parsed.GetRoot().GetAttribute("descr"), "a <b> & \"c\"");
            EXPECT_EQ(parsed.GetRoot().GetAttribute("restore"), "5");
            EXPECT_EQ(parsed.GetRoot().GetAttribute("debug"), "True");
            EXPECT_EQ(parsed.GetRoot().GetAttribute("signed"), "1");
        }
    }
    EXPECT_EQ(names.size(), d->GetItemCount());
    // Stepping on after the end gives -1 again instead of wrapping round to the first item.
    EXPECT_EQ(d->GetNextItemXml(true, text), -1);
    // Restarting gives the first item again.
    EXPECT_EQ(d->GetNextItemXml(false, text), 0);
}

// One document yields a different header for each hardware code. ReadFileHeader takes the root,
// the code and the build known so far, and passes over elements whose condition fails for that
// code.
TEST(VocabolarioHeader, FileHeaderPerHardwareCode) {
    CXmlDocument document;
    ASSERT_EQ(document.LoadXml(
                  "<DEVICE hw='1,2' sw='1201' sw_ver='3' build='9'>"
                  "<Description _cond=\"hw='2'\">Drive two</Description>"
                  "<Description>Drive any</Description>"
                  "<HwDescription _cond=\"hw='1'\">Board one</HwDescription>"
                  "<ClientList oem='77'>"
                  "<Client name='Other' minVer='9.9.9'/>"
                  "<Client name='Hollet' _cond=\"hw='2'\" minVer='2.0.0'/>"
                  "<Client name='Hollet' minVer='1.0.0' minVersion='100' maxVer='3.0.0' recVer='1.5.0' "
                  "minVersionRecommended='120'><Data><Type hide='True'>fw</Type></Data></Client>"
                  "</ClientList>"
                  "<ClientList _cond=\"hw='2'\" oem='88'/>"
                  "<ClientList _cond=\"hw='1'\"/>"
                  "<Identity><Product code='1201' name='Servo'/><Version major='3' minor='1' patch='0' "
                  "prestatus='2' prenumber='4'/><Attributes><Attribute code='1' value='3'/></Attributes></Identity>"
                  "</DEVICE>"),
              S_OK);
    // For hardware 1 the first Description and the first Hollet client are passed over, so the
    // later ones supply the values. The minimum is joined from minVer and minVersion as
    // '1.0.0,100', and the recommended version likewise from recVer and minVersionRecommended.
    const DictionaryFileHeader one = CVocabolario::ReadFileHeader(document.GetRoot(), 1, 9);
    EXPECT_EQ(one.descr, "Drive any");
    EXPECT_EQ(one.hwdescr, "Board one");
    EXPECT_EQ(one.oem, 77);  // a list without "oem" keeps the value found so far
    EXPECT_EQ(one.minver, "1.0.0,100");
    EXPECT_EQ(one.maxver, "3.0.0");
    EXPECT_EQ(one.recver, "1.5.0,120");
    EXPECT_TRUE(one.hide);
    EXPECT_EQ(one.type, "fw");
    EXPECT_EQ(one.identity.code, 1201);
    // The text is major.minor.patch with a suffix for the prerelease: prestatus 2 reads as beta,
    // and prenumber 4 follows it.
    EXPECT_EQ(one.identity.GetVersionText(), "3.1.0-beta4");
    EXPECT_EQ(one.build, 9);  // a prerelease keeps a build already set

    // For hardware 2 the second ClientList holds and its 88 replaces the 77 of the first. The
    // client chosen has no minVersion, so the minimum carries no comma part, and without a Type
    // element hide stays false.
    const DictionaryFileHeader two = CVocabolario::ReadFileHeader(document.GetRoot(), 2, 0);
    EXPECT_EQ(two.descr, "Drive two");
    EXPECT_EQ(two.hwdescr, "");
    EXPECT_EQ(two.oem, 88);
    EXPECT_EQ(two.minver, "2.0.0");  // the first Hollet client that holds
    EXPECT_FALSE(two.hide);
    EXPECT_EQ(two.build, 4);  // from the prerelease number

    // The same document object is loaded again and now holds only the new content. There is no
    // client list, so the type boot comes from the identity attribute with code 1 and value 2.
    ASSERT_EQ(document.LoadXml("<DEVICE><Identity><Product code='300'/><Version major='2' minor='0' patch='0'/>"
                               "<Attributes><Attribute code='1' value='2'/></Attributes></Identity></DEVICE>"),
              S_OK);
    const DictionaryFileHeader boot = CVocabolario::ReadFileHeader(document.GetRoot(), 0, 7);
    EXPECT_EQ(boot.type, "boot");
    EXPECT_EQ(boot.build, 0);  // a release identity clears the build
    EXPECT_EQ(boot.descr, "");
}

TEST(VocabolarioHeader, IndexEntryWithAndWithoutProductIdentity) {
    CXmlDocument index;
    ASSERT_EQ(index.LoadXml("<File><Item hw='5' sw='1201' sw_ver='3' build='0' descr='Servo' minver='1.0.0' type='fw' "
                            "hwdescr='Board' pver='1201,3,0,0,0,0,1,3' hide='1'/>"
                            "<Item hw='6' sw='300' sw_ver='7' build='15' descr='Old' type='boot'/></File>"),
              S_OK);
    CVocabolario modern("Veltrane", 1, "servo_1201.xml", kMakerIdentityNumber, false);
    // The last two arguments become version and xmlVersion; the remaining fields are filled from
    // the Item element.
    modern.ReadIndexEntry(*index.GetRoot().GetChild(0), 4, 2);
    EXPECT_EQ(modern.hardware, 5u);
    EXPECT_EQ(modern.software, 1201u);
    EXPECT_EQ(modern.softwareVersion, 3u);
    EXPECT_EQ(modern.version, 4);
    EXPECT_EQ(modern.xmlVersion, 2);
    EXPECT_EQ(modern.descr, "Servo");
    EXPECT_EQ(modern.minver, "1.0.0");
    EXPECT_EQ(modern.hwdescr, "Board");
    EXPECT_TRUE(modern.hide);
    // The identity comes from pver, whose leading numbers 1201,3,0,0 are the code and the three
    // version parts.
    EXPECT_EQ(modern.identity.GetCodeVersionText(), "1201 v. 3.0.0");

    CVocabolario legacy("Veltrane", 1, "old_300.xml", kMakerIdentityNumber, false);
    legacy.ReadIndexEntry(*index.GetRoot().GetChild(1), 1, 1);
    EXPECT_EQ(legacy.build, 15);
    EXPECT_FALSE(legacy.hide);
    // Without pver the identity is put together from type, sw, sw_ver and build: boot, 300, 7 and
    // 15.
    EXPECT_EQ(legacy.identity.GetDisplayText(), "Boot 300 v. 7-beta15");
}

// The proof is a number computed from software code, version and maker number. Raising any one of
// the three by one makes the stored number fail here, and so does a proof of 0.
TEST(VocabolarioHeader, OemProof) {
    const long proof = ComputeOemProof(1201, 3);
    EXPECT_GT(proof, 0);
    EXPECT_TRUE(CheckOemProof(proof, 1201, 3));
    EXPECT_FALSE(CheckOemProof(proof, 1201, 4));
    EXPECT_FALSE(CheckOemProof(proof, 1202, 3));
    EXPECT_FALSE(CheckOemProof(proof, 1201, 3, kMakerIdentityNumber + 1));
    EXPECT_FALSE(CheckOemProof(0, 1201, 3));
}

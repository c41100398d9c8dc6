/*
 * Checks the exported functions of the library without a device: the symbol table, parsing of
 * configuration strings, handle numbering, the bookkeeping of groups and variables, and the
 * wording of codes. Apart from the symbol table test, which runs nm on the file, the tests share
 * one opened library through the fixture. Channels live inside that library and outlast a test, so
 * the setup destroys them before the next one starts. Many out parameters are given an odd value
 * beforehand, so that a call which leaves them alone can be told from one that writes zero or
 * null.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridgelib/tests/TavrixLibrary.h"

namespace {

// Compared as a set with the symbol table, so the order is free, but an export added to or dropped
// from the library has to be changed here too, along with the count of 29 below.
const char* const kExports[] = {"ChannelCreate",       "ChannelDestroy",
                                "ChannelDestroyAll",   "ChannelConnect",
                                "ChannelDisconnect",   "ChannelStatus",
                                "ChannelReset",        "ChannelDefault",
                                "GetLastErrorStr",     "GetErrorDetails",
                                "GroupCreate",         "GroupRemove",
                                "GroupRemoveAll",      "GroupExecute",
                                "GroupStop",           "GroupPauseExecute",
                                "GroupResumeExecute",  "VariableAdd",
                                "VariableAddValue",    "VariableGetCount",
                                "VariableGetMaxCount", "VariableRemove",
                                "VariableRemoveAll",   "VariableSet",
                                "VariableGet",         "Read",
                                "ReadValue",           "Write",
                                "CheckReadWrite"};

const char* kCanOpen = "TCP/IP localhost:TCP/IP 0:TCP/IP 127.0.0.1:CANopen 0:NodeID 5";
const char* kEtherCat = "TCP/IP localhost:TCP/IP 0:TCP/IP 127.0.0.1:Ethercat 0:NodeID 5";

// The library is opened once for the suite, and handle numbers therefore run on from test to test.
// Tests compare handles with one another and not with fixed numbers.
class Tavrix : public ::testing::Test {
protected:
    static void SetUpTestSuite() { lib = new TavrixLibrary; }
    static void TearDownTestSuite() {
        delete lib;
        lib = nullptr;
    }
    void SetUp() override {
        // A fatal check here keeps the test body from running, which would otherwise call through
        // null function pointers.
        ASSERT_NE(lib->handle, nullptr) << dlerror();
        ASSERT_EQ(lib->missing, "");
        lib->ChannelDestroyAll();
    }
    // A default channel of the given configuration.
    int32_t MakeDefault(const char* configuration) {
        int32_t handle = lib->ChannelCreate(configuration);
        EXPECT_GT(handle, 0);
        // From here on handle 0 stands for this channel, and calls without a handle parameter,
        // such as Read and Write, go to it.
        lib->ChannelDefault(handle);
        return handle;
    }
    static TavrixLibrary* lib;
};
TavrixLibrary* Tavrix::lib = nullptr;

TEST(TavrixExports, DynamicSymbolTableHoldsExactlyTheFunctions) {
    FILE* nm = popen("nm -D --defined-only " TAVRIX_LIBRARY " 2>&1", "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line with address, type and name fills the three strings. With two columns the symbol
        // lands in type and name stays empty, which the next line puts right.
        fields >> address >> type >> name;
        if (name.empty()) name = type;  // an absolute symbol has no address column on some versions
        names.insert(name);
    }
    // The exit status is known once the pipe is closed, so a failed nm is reported here and not as
    // a difference between the sets.
    ASSERT_EQ(pclose(nm), 0);
    std::set<std::string> expected(std::begin(kExports), std::end(kExports));
    // A name entered twice in kExports would vanish in the set; the count brings that to light.
    EXPECT_EQ(expected.size(), 29u);
    EXPECT_EQ(names, expected);
}

// Accepted strings give a handle above 0, rejected ones exactly -1. The kind in the fourth field
// decides between otherwise equal strings: Modbus is refused, while Profibus and a blank kind
// pass. A missing node field is accepted at this point, as the CANopen1 row shows, whereas a
// string that ends after the third field is not.
TEST_F(Tavrix, ConfigurationStrings) {
    struct Case {
        const char* configuration;
        bool accepted;
    } cases[] = {
        {kCanOpen, true},
        {kEtherCat, true},
        {"TCP/IP localhost:TCP/IP 0:TCP/IP 10.0.0.1:Modbus 0:NodeID 5", false},
        {"TCP/IP localhost:TCP/IP 0:TCP/IP 10.0.0.1:Profibus 0:NodeID 5", true},
        {"TCP/IP localhost:TCP/IP 0:TCP/IP 10.0.0.1: 0:NodeID 5", true},
        {"TCP/IP localhost:TCP/IP 0:TCP/IP 10.0.0.1", false},
        {"TCP/IP localhost:TCP/IP 0:TCP/IP 10.0.0.2:CANopen1", true},
        {"a:b:c:d:e:f:g:h:i:j:TCP/IP", false},
        {"", false},
        {"no fields at all", false},
    };
    for (const auto& c : cases) {
        int32_t handle = lib->ChannelCreate(c.configuration);
        EXPECT_EQ(handle > 0, c.accepted) << c.configuration << " gave " << handle;
        if (!c.accepted) {
            EXPECT_EQ(handle, -1) << c.configuration;
        }
    }
}

TEST_F(Tavrix, HandlesAreReusedForTheSameStringAndNumberedOn) {
    int32_t first = lib->ChannelCreate(kCanOpen);
    EXPECT_EQ(lib->ChannelCreate(kCanOpen), first);
    std::string upper = kCanOpen;
    upper[4] = 'I';  // "TCP/IP" -> "TCP/IP" with a changed letter case elsewhere
    // Only the letter case of the kind differs now, and that is enough for a new handle: strings
    // are matched exactly as written.
    upper.replace(upper.find("CANopen"), 7, "CANOPEN");
    int32_t second = lib->ChannelCreate(upper.c_str());
    EXPECT_GT(second, first);
    // A rejected string still takes a number.
    EXPECT_EQ(lib->ChannelCreate("TCP/IP a:TCP/IP 0:TCP/IP 1.2.3.4:Modbus 0:NodeID 1"), -1);
    lib->ChannelDestroyAll();
    // The rejected string used up second + 1, so this one gets second + 2. Destroying the channels
    // neither restarts the count nor keeps the old handle for the same string.
    EXPECT_EQ(lib->ChannelCreate(kCanOpen), second + 2);
}

TEST_F(Tavrix, ElevenFieldsAreReadAsTen) {
    // The fourth kind entry is "canopen" in field 4; fields past the tenth are not read.
    int32_t handle = lib->ChannelCreate("TCP/IP a:TCP/IP 0:TCP/IP 1.2.3.4:CANopen 0:NodeID 1:6:7:8:9:10:ethercat");
    EXPECT_GT(handle, 0);
}

// An unknown handle answers -10 and leaves the out parameters untouched, so state keeps its 7. A
// known but unconnected channel answers -23 and does write the state.
TEST_F(Tavrix, UnknownAndDefaultHandles) {
    uint32_t state = 7;
    EXPECT_EQ(lib->ChannelStatus(99, &state), -10);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(lib->ChannelConnect(0), -10);
    int32_t handle = MakeDefault(kEtherCat);
    EXPECT_EQ(lib->ChannelStatus(0, &state), -23);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(lib->ChannelReset(0, 1), 0);
    // A pointer that must not be read: if the call left it in place, TakeText would fault on it
    // and not pass it off as an empty text.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(lib->GetLastErrorStr(&text, handle), 0);
    EXPECT_EQ(TakeText(text), "");
    // Destroying through 0 removes the default channel itself, so afterwards both 0 and its real
    // handle are unknown.
    lib->ChannelDestroy(0);
    EXPECT_EQ(lib->ChannelConnect(0), -10);
    text = nullptr;
    EXPECT_EQ(lib->GetLastErrorStr(&text, handle), -10);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(lib->VariableGetCount(0), -10);
    EXPECT_EQ(lib->Read("1000.0", nullptr, 4, 0, 1, nullptr), -10);
}

// An EtherCAT channel does the bookkeeping of groups and variables, but connecting answers 1 and
// GetErrorDetails has no words for a code that a CANopen channel does explain.
TEST_F(Tavrix, EtherCatChannelKeepsGroupsAndTalksToNoDevice) {
    int32_t handle = MakeDefault(kEtherCat);
    EXPECT_EQ(lib->ChannelConnect(handle), 1);
    int32_t group = lib->GroupCreate(handle, nullptr, nullptr);
    EXPECT_EQ(group, 0);
    uint32_t value = 0;
    // VariableAdd answers the item's index, counted from 0, and a failure is negative: -2 for an
    // address it can't parse, -11 for a group this channel doesn't have.
    EXPECT_EQ(lib->VariableAdd(handle, group, "6041.0", 0, &value, 2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(lib->VariableAdd(handle, group, "nonsense", 0, &value, 2, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(lib->VariableAdd(handle, 5, "6041.0", 0, &value, 2, nullptr, nullptr, nullptr), -11);
    EXPECT_EQ(lib->VariableAddValue(handle, group, "6041.0", 0, &value, 2, 2, nullptr, nullptr, nullptr), -11);
    EXPECT_EQ(lib->GroupExecute(handle, group, 0, 100), 0);
    EXPECT_EQ(lib->GroupExecute(handle, 5, 0, 100), 10);
    EXPECT_EQ(lib->VariableGetCount(group), 1);
    EXPECT_EQ(lib->VariableGetMaxCount(group), 25);
    EXPECT_EQ(lib->Read("6041.0", &value, 2, 0, 1, nullptr), 0);
    char* address = nullptr;
    char* reserved = nullptr;
    int direction = -1, size = 0;
    void* buffer = nullptr;
    // Address and reserved come back as texts the caller has to free. The buffer is the very
    // pointer given to VariableAdd, so it stays the caller's.
    EXPECT_EQ(lib->VariableGet(group, 0, &address, &direction, &buffer, &size, &reserved), 0);
    EXPECT_EQ(TakeText(address), "6041.0");
    EXPECT_EQ(TakeText(reserved), "");
    EXPECT_EQ(buffer, &value);
    EXPECT_EQ(size, 2);
    char* text = nullptr;
    uint32_t detail = 9;
    EXPECT_EQ(lib->GetErrorDetails(0x06020000, &text, &detail, handle), 0);
    EXPECT_EQ(TakeText(text), "");
    EXPECT_EQ(detail, 0u);
}

// The counter is a plain int, which suits groups executed once on the calling thread; a cyclic
// group would need an atomic one.
void CountCall(uint32_t, uint32_t, void* context) { ++*static_cast<int*>(context); }

// Walks through the numbering of groups and items on a channel that is never connected. A group
// holds 25 items, numbers of removed groups and items are given out again, and the failure codes
// differ from call to call, so a caller has to compare with the codes of the function it used.
TEST_F(Tavrix, CanOpenGroupsAndVariables) {
    int32_t handle = MakeDefault(kCanOpen);
    int calls = 0;
    int32_t first = lib->GroupCreate(handle, CountCall, &calls);
    int32_t second = lib->GroupCreate(handle, CountCall, &calls);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(lib->GroupRemove(handle, first), 0);
    // Removing a group that doesn't exist also answers 0.
    EXPECT_EQ(lib->GroupRemove(handle, 17), 0);
    EXPECT_EQ(lib->GroupCreate(handle, nullptr, nullptr), first);  // the freed slot is reused

    // One more than a group holds: items 0 to 24 are accepted, although they share an address, and
    // the 26th is refused with -1.
    uint32_t values[26] = {};
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(lib->VariableAdd(handle, second, "0x2000.1", 0, &values[i], 4, nullptr, nullptr, nullptr), i);
    EXPECT_EQ(lib->VariableAdd(handle, second, "2000.1", 0, &values[25], 4, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(lib->VariableRemove(second, 7), 0);
    // Removing an item that is already gone answers 0 again, and the count below drops by one, not
    // two.
    EXPECT_EQ(lib->VariableRemove(second, 7), 0);
    EXPECT_EQ(lib->VariableGetCount(second), 24);
    // A failed VariableGet has to null both texts, so that a caller may free them whatever the
    // result was.
    char* address = reinterpret_cast<char*>(1);
    char* reserved = reinterpret_cast<char*>(1);
    EXPECT_EQ(lib->VariableGet(second, 7, &address, nullptr, nullptr, nullptr, &reserved), 10);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(reserved, nullptr);
    EXPECT_EQ(lib->VariableGet(9, 0, &address, nullptr, nullptr, nullptr, &reserved), 11);
    // The gap left by item 7 is filled before anything else, and the blank in front of the address
    // is dropped, as the text read back below shows.
    EXPECT_EQ(lib->VariableAdd(handle, second, " 2001.2", 0, &values[25], 4, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(lib->VariableSet(second, 30, 0, nullptr, 4, nullptr, nullptr, nullptr), 10);
    // Item 7 keeps its address while direction and size are replaced, which the next VariableGet
    // confirms.
    EXPECT_EQ(lib->VariableSet(second, 7, 1, &values[0], 2, nullptr, nullptr, nullptr), 0);
    int direction = 0, size = 0;
    EXPECT_EQ(lib->VariableGet(second, 7, &address, &direction, nullptr, &size, &reserved), 0);
    EXPECT_EQ(TakeText(address), "2001.2");
    TakeText(reserved);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(size, 2);

    // An unknown group: adding to it answers a negative code, so it can never pass for an item index;
    // the other calls keep their positive codes.
    EXPECT_EQ(lib->VariableAdd(handle, 9, "2000.1", 0, values, 4, nullptr, nullptr, nullptr), -10);
    // An address needs both the index and the part after the dot. These refused adds leave the
    // group empty, which the execute below depends on.
    EXPECT_EQ(lib->VariableAdd(handle, first, ".1", 0, values, 4, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(lib->VariableAdd(handle, first, "2000", 0, values, 4, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(lib->VariableRemoveAll(9), 10);
    EXPECT_EQ(lib->VariableGetMaxCount(9), -11);
    EXPECT_EQ(lib->GroupStop(handle, 9), 10);
    EXPECT_EQ(lib->GroupExecute(handle, 9, 0, 0), 10);
    EXPECT_EQ(lib->GroupExecute(handle, first, 0, 0), 0);  // empty group: no read

    // Not connected: reads report the status and call nobody back.
    EXPECT_EQ(lib->GroupExecute(handle, second, 0, 0), -23);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(lib->GroupPauseExecute(handle), 0);
    EXPECT_EQ(lib->GroupResumeExecute(handle), 0);
    EXPECT_EQ(lib->VariableRemoveAll(second), 0);
    EXPECT_EQ(lib->VariableGetCount(second), 0);
    EXPECT_EQ(lib->GroupRemoveAll(handle), 0);
    // Before the group was removed this answered 0 for no items; now the group itself is unknown.
    EXPECT_EQ(lib->VariableGetCount(second), -11);
}

// Starting a cyclic group succeeds without a connection, whereas a single execute of a filled
// group answers -23.
TEST_F(Tavrix, CyclicGroupOfADisconnectedChannelStopsAndIsDestroyed) {
    int32_t handle = MakeDefault(kCanOpen);
    uint32_t value = 0;
    int32_t group = lib->GroupCreate(handle, nullptr, nullptr);
    ASSERT_EQ(lib->VariableAdd(handle, group, "2000.1", 0, &value, 4, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(lib->GroupExecute(handle, group, 0, 10), 0);
    EXPECT_EQ(lib->GroupPauseExecute(handle), 0);
    EXPECT_EQ(lib->GroupResumeExecute(handle), 0);
    // Adding stops the cyclic reads; destroying joins the executor.
    EXPECT_EQ(lib->VariableAdd(handle, group, "2000.2", 0, &value, 4, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(lib->GroupExecute(handle, group, 0, 10), 0);
    lib->ChannelDestroy(handle);
    EXPECT_EQ(lib->ChannelStatus(handle, nullptr), -10);
}

// Connect checks the node id that ChannelCreate let through: 0, 128 and a missing one, read as -1,
// answer 273. A third field that isn't TCP/IP leaves no server to call. The last string has
// nothing wrong with it, so connecting gets as far as the client library and names that in the
// text.
TEST_F(Tavrix, ConnectFailuresSayWhy) {
    struct Case {
        const char* configuration;
        int32_t result;
        const char* text;
    } cases[] = {
        {"TCP/IP a:TCP/IP 0:TCP/IP 127.0.0.1:CANopen 0:NodeID 0", 273, "node id 0"},
        {"TCP/IP a:TCP/IP 0:TCP/IP 127.0.0.1:CANopen 0:NodeID 128", 273, "node id 128"},
        {"TCP/IP a:TCP/IP 0:TCP/IP 127.0.0.1:CANopen 0", 273, "node id -1"},
        {"TCP/IP a:TCP/IP 0:server 127.0.0.1:CANopen 0:NodeID 3", -1, "names no TCP/IP server"},
        {"TCP/IP a:TCP/IP 0:TCP/IP 127.0.0.1:CANopen 0:NodeID 3", -1, "libNubrik.so"},
    };
    for (const auto& c : cases) {
        int32_t handle = lib->ChannelCreate(c.configuration);
        ASSERT_GT(handle, 0) << c.configuration;
        EXPECT_EQ(lib->ChannelConnect(handle), c.result) << c.configuration;
        char* text = nullptr;
        EXPECT_EQ(lib->GetLastErrorStr(&text, handle), 0);
        EXPECT_NE(TakeText(text).find(c.text), std::string::npos) << c.configuration;
        EXPECT_EQ(lib->ChannelStatus(handle, nullptr), -23);
        // Disconnecting a channel that never got connected is no error.
        EXPECT_EQ(lib->ChannelDisconnect(handle), 0);
    }
}

// The detail repeats the code just for aborts sent by the node, such as 0x06020000, and is 0 for
// the others. Codes without words of their own are printed in hex, as with 0x06990000 and
// 0x120042. For 0x121507 the second lowest byte, 0x15, is taken out and shown as 0x15(21).
TEST_F(Tavrix, CodesAreWorded) {
    int32_t handle = MakeDefault(kCanOpen);
    struct Case {
        uint32_t code;
        const char* text;
        uint32_t detail;
    } cases[] = {
        {static_cast<uint32_t>(-23), "channel disconnected", 0},
        {static_cast<uint32_t>(-24), "the node is temporarily offline", 0},
        {static_cast<uint32_t>(-26), "Vadidi disconnected", 0},
        {static_cast<uint32_t>(-27), "the node is ready to connect", 0},
        {0x120000, "Internal error:invalid Ncs id", 0},
        {0x120003, "Internal error:timeout executing a blocked Ncs", 0},
        {0x120004, "Internal error:too many Ncs elements used", 0},
        {0x120005, "Can bus error:the node is offline", 0},
        {0x120006, "Can bus error:the network is offline (network down)", 0},
        {0x121507, "Internal error:Nub_man error:0x15(21)", 0},
        {0x120008, "too many requests waiting, the node is busy", 0},
        {0x120042, "Ncs error 0x120042", 0},
        {0x06020000, "Node returned error:Object does not exist in the object dictionary", 0x06020000},
        {0x06090032, "Node returned error:alue of parameter written too low", 0x06090032},
        {0x06990000, "Node returned error:0x6990000", 0x06990000},
        {3, "Master CANOpen:wrong sdo response", 0},
        {11, "Master CANOpen:sdo aborted by application", 0},
        {9, "Master CANOpen:returned error 0x9", 0},
    };
    for (const auto& c : cases) {
        char* text = nullptr;
        uint32_t detail = 1234;
        EXPECT_EQ(lib->GetErrorDetails(c.code, &text, &detail, handle), 0);
        EXPECT_EQ(TakeText(text), c.text) << std::hex << c.code;
        EXPECT_EQ(detail, c.detail) << std::hex << c.code;
    }
}

// The transfer functions take no handle, so without a default channel they would answer -10 and
// not the status.
TEST_F(Tavrix, TransfersOfADisconnectedChannelReportTheStatus) {
    MakeDefault(kCanOpen);
    uint32_t value = 0, result = 0;
    int length = 0;
    EXPECT_EQ(lib->Read("1000.0", &value, 4, 0, 1, &length), -23);
    EXPECT_EQ(lib->Write("1000.0", &value, 4, 0, 1, &length), -23);
    EXPECT_EQ(lib->ReadValue("1000.0", &value, 4, 4, 0, 1, &length), -23);
    // The return value says there is nothing left to wait for; what became of the request is in
    // result. An unknown request number gives 0x120000, worded above as an invalid id.
    EXPECT_EQ(lib->CheckReadWrite(12345, &result), 0);
    EXPECT_EQ(result, 0x120000u);
}

}  // namespace

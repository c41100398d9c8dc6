// The command lists of the SDO executor as blocks: entries, domain offsets, limits, times and the
// wording of its own codes. Nothing here reaches a server: the owner refuses every call.
#include <gtest/gtest.h>

#include <string>

#include "bridgelib/NcsCom.h"

namespace {

using tavrix::CNCS_COM;
using tavrix::CSDO_LIST_CMD;
using tavrix::GetBig32;

// Stands in for the server connection. Login reports 1 and every remote call reports 1, while
// calls counts how often a list got as far as RemoteCall, so a test can prove that nothing was
// sent.
class NoServer : public tavrix::INcsOwner {
public:
    int32_t ServerLogin(std::string&) override { return 1; }
    int32_t ServerLogout(std::string&) override { return 0; }
    int32_t RemoteCall(int32_t, uint16_t, uint32_t, const void*, uint32_t, void*, uint32_t) override {
        ++calls;
        return 1;
    }
    std::string RemoteError() override { return "no server"; }
    int calls = 0;
};

class NcsList : public ::testing::Test {
protected:
    // Declared before ncs, which is given its address: members are built in this order and
    // destroyed in reverse, so the owner outlives its user.
    NoServer owner;
    CNCS_COM ncs{&owner};
};

// A list takes 25 entries, and each add returns the entry's index, 0 to 24. The refused 26th add
// returns 0, which is also the index of the first entry, so only the error code on the list tells
// the two apart; a null list gives -1 instead.
TEST_F(NcsList, TwentySixthEntryIsRefusedAndTheListIsNotQueued) {
    CSDO_LIST_CMD* list = ncs.NCS_Create(1);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(ncs.NCS_SDO_Add(list, 0, 0x2000, i, 0, 4, 0, 0), i);
    EXPECT_EQ(ncs.NCS_SDO_Add(list, 0, 0x2000, 25, 0, 4, 0, 0), 0);
    EXPECT_EQ(CNCS_COM::NCS_GetErrorCode(list), 0x120004);
    EXPECT_EQ(list->errorDetail.load(), 25u);
    // Going online first rules out the offline state as the reason why the owner sees no call.
    ncs.SetOnLineStatus(true);
    EXPECT_EQ(ncs.NCS_Execute(list, 100), 0u);
    EXPECT_EQ(owner.calls, 0) << "not queued";
    EXPECT_FALSE(CNCS_COM::NCS_IsCorrect(list));
    ncs.NCS_Destroy(list);
    EXPECT_EQ(ncs.NCS_Execute(nullptr, 0), 0x120000u);
    EXPECT_EQ(ncs.NCS_SDO_Add(nullptr, 0, 0, 0, 0, 4, 0, 0), -1);
}

// Checks the request byte by byte: a header of 44 bytes, then 36 bytes per entry, numbers high
// byte first. Downloads and uploads have separate data areas, so the second download starts at
// 1500, after the first, while the upload starts at 0 again. The totals follow: 1500 + 700 = 2200
// down and 40 up.
TEST_F(NcsList, EntriesAndDomainOffsetsInTheRequestBlock) {
    ncs.NCS_NodeIdSel(5, 2);
    CSDO_LIST_CMD* list = ncs.NCS_Create(1);
    uint8_t a[1500], b[700], c[40];
    EXPECT_EQ(ncs.NCS_SDO_AddDomain(list, 1, 0x2100, 1, a, sizeof a, 0, 7, 0), 0);
    EXPECT_EQ(ncs.NCS_SDO_AddDomain(list, 1, 0x2100, 2, b, sizeof b, 300, 7, 2), 1);
    EXPECT_EQ(ncs.NCS_SDO_AddDomain(list, 0, 0x2100, 3, c, sizeof c, 0, 7, 0), 2);
    EXPECT_EQ(ncs.NCS_SDO_Add(list, 1, 0x2101, 0, 0x00ABCDEF, 3, 50, 0), 3);
    ncs.NCS_Prepare(list);
    const uint8_t* r = list->request;
    EXPECT_EQ(r[1], 2);
    EXPECT_EQ(r[3], 5);
    EXPECT_EQ(r[33], 4) << "entry count";
    EXPECT_EQ(GetBig32(r + 36), 2200u) << "download bytes";
    EXPECT_EQ(GetBig32(r + 40), 40u) << "upload bytes";
    struct Expect {
        uint32_t flags, direction, subindex, word9, size, mode;
    } entries[] = {{1, 1, 1, 0, 1500, 7}, {3, 1, 2, 1500, 700, 7}, {1, 0, 3, 0, 40, 7}};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* e = r + 44 + 36 * i;
        EXPECT_EQ(GetBig32(e), entries[i].flags) << i;
        EXPECT_EQ(e[4], entries[i].direction) << i;
        EXPECT_EQ(e[5] << 8 | e[6], 0x2100) << i;
        EXPECT_EQ(e[7] << 8 | e[8], static_cast<int>(entries[i].subindex)) << i;
        EXPECT_EQ(GetBig32(e + 9), entries[i].word9) << "offset in its area, " << i;
        EXPECT_EQ(GetBig32(e + 13), entries[i].size) << i;
        EXPECT_EQ(e[17], entries[i].mode) << i;
    }
    EXPECT_EQ(GetBig32(r + 44 + 36 + 18), 300u) << "domain time-out";
    // A plain entry is laid out differently from a domain one: the value is at offset 9, its size
    // is the single byte at 13 and its time-out starts at 14, where a domain entry still has its
    // four-byte size.
    const uint8_t* e = r + 44 + 36 * 3;
    EXPECT_EQ(GetBig32(e + 9), 0x00ABCDEFu) << "all three bytes of the value";
    EXPECT_EQ(e[13], 3);
    EXPECT_EQ(GetBig32(e + 14), 50u);
    ncs.NCS_Destroy(list);
}

TEST_F(NcsList, ExpectedTimesAndTimeOuts) {
    // Before any timing test: 16000 us request and wait, 15000 us sleep, 5000 us per entry.
    CSDO_LIST_CMD* list = ncs.NCS_Create(1);
    ncs.NCS_SDO_Add(list, 0, 0x1000, 0, 0, 4, 0, 0);
    // The sum is 52000 us, so 52 ms.
    EXPECT_EQ(ncs.NCS_CalculateExecuteTime(list), (15000u + 16000 + 16000 + 5000) / 1000);
    EXPECT_EQ(list->pollSleep, 10u);
    EXPECT_EQ(CNCS_COM::NCS_CalculateTimeoutList(list), 2000u + 57);
    uint8_t seven[7];
    CSDO_LIST_CMD* domain = ncs.NCS_Create(1);
    ncs.NCS_SDO_AddDomain(domain, 1, 0x2000, 0, seven, 7, 0, 7, 0);
    // 7 bytes are 999 us; 7 of 974 bytes of a wait-response time.
    EXPECT_EQ(ncs.NCS_CalculateExecuteTime(domain),
              (static_cast<uint32_t>(7 * 0.001026694045174538 * 16000) + 15000 + 16000 + 16000 + 5000 + 999) / 1000);
    ncs.NCS_Destroy(list);
    ncs.NCS_Destroy(domain);
}

TEST_F(NcsList, OwnCodesAreDecoded) {
    std::string text = "unchanged";
    struct Case {
        uint32_t code;
        int result;
        const char* text;
    } cases[] = {
        {0x120000, 1, "Invalid NCS identificator: code(12000008)"},
        {0x120003, 1, "Timeout reached in Execute function: code(12000308)"},
        {0x120004, 1, "Reached the maximum number of element in the NCS: code(12000408)"},
        {0x120006, 0, "unchanged"},
        {0x120009, 1, "Unknow error code: 00120009"},
    };
    for (const auto& c : cases) {
        // Reset for each case, so that a call that leaves the text alone cannot pass on the text
        // of the case before.
        text = "unchanged";
        EXPECT_EQ(CNCS_COM::NCS_DecodeError(nullptr, text, c.code), c.result) << std::hex << c.code;
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace

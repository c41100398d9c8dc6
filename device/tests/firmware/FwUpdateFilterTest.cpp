/*
 * Tests the filter that decides whether a firmware may be downloaded, first on filter strings
 * alone and then on strings stored in the registry. The registry test adds its values step by
 * step, so each expectation rests on the values set before it.
 */
#include "device/firmware/FwUpdateFilter.h"

#include <gtest/gtest.h>

#include "platform/Folders.h"
#include "platform/Registry.h"

// A plus token for the code itself wins over its minus token, and that minus wins over "+*".
// Blanks inside a number are skipped, so "+ 1 2" names 12. 4294967308 is 2^32 + 12 and must not
// wrap round to 12.
TEST(FwUpdateFilter, WholeTokens) {
    struct Case {
        const char* filter;
        uint32_t code;
        bool admitted;
    } cases[] = {
        {"+1 +2", 12, false},  // +1 names 1, not 12
        {"+1 +2", 1, true},   {"+12", 1, false},    {"+*", 12, true},      {"+* -12", 12, false},
        {"+* -1", 12, true},  {"+*-12", 12, false}, {"+12 -12", 12, true}, {"", 12, false},
        {"+ 1 2", 12, true},  {"-12", 12, false},   {"+12x", 12, false},   {"+4294967308", 12, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FwUpdateFilterAdmits(c.filter, c.code), c.admitted) << c.filter;
}

TEST(FwUpdateFilter, RegistryKeys) {
    platform::TemporaryRoot root;
    const std::string path = "SOFTWARE\\Veltrane\\Solvane DE Rodar";
    const std::string key = path + "\\FwUpdate";
    EXPECT_FALSE(LoadFwUpdateFilter(120, 1201, false, path)) << "no key: no download";
    EXPECT_TRUE(LoadFwUpdateFilter(120, 1201, true, path)) << "debug mode admits";

    platform::Registry& machine = platform::Registry::hive(platform::RegistryHive::LocalMachine);
    ASSERT_TRUE(machine.setValue(key, "FilterHw", platform::RegistryValue::fromString("+120")));
    EXPECT_FALSE(LoadFwUpdateFilter(120, 1201, false, path)) << "no FilterSw admits nothing";
    ASSERT_TRUE(machine.setValue(key, "FilterSw", platform::RegistryValue::fromString("+*")));
    EXPECT_TRUE(LoadFwUpdateFilter(120, 1201, false, path));
    EXPECT_FALSE(LoadFwUpdateFilter(12, 1201, false, path));

    // The user's key wins over the machine's when it exists.
    platform::Registry& user = platform::Registry::hive(platform::RegistryHive::CurrentUser);
    ASSERT_TRUE(user.setValue(key, "FilterHw", platform::RegistryValue::fromString("+* -120")));
    EXPECT_FALSE(LoadFwUpdateFilter(120, 1201, false, path));
    std::optional<std::string> hw, sw;
    EXPECT_TRUE(ReadFwUpdateFilter(platform::RegistryHive::CurrentUser, key, &hw, &sw));
    EXPECT_EQ(hw.value_or(""), "+* -120");
    // The machine's "+*" is not taken over: the hives are not merged value by value, and the read
    // succeeds with one value absent.
    EXPECT_FALSE(sw.has_value());
}

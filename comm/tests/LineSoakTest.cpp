// The short seeded soak through a faulty line: zero successes with wrong or missing data, every
// operation within its bound.
#include <gtest/gtest.h>

#include <tuple>

#include "LineSoak.h"
#include "platform/Folders.h"

namespace {

class LineSoakTest : public ::testing::TestWithParam<std::tuple<double, uint32_t>> {
protected:
    platform::TemporaryRoot root;
};

}  // namespace

TEST_P(LineSoakTest, NoWrongSuccess) {
    linesoak::Config config;
    config.probability = std::get<0>(GetParam());
    config.replyTimeoutMs = std::get<1>(GetParam());
    config.seed = 25 + config.replyTimeoutMs + static_cast<uint32_t>(config.probability * 100);
    // Seconds per run: fewer operations where each failure costs more.
    config.operations = config.replyTimeoutMs <= 150 ? 80 : config.replyTimeoutMs <= 400 ? 30 : 8;
    config.maxDomain = 300;
    config.holdMs = static_cast<int>(config.replyTimeoutMs * 2);
    const linesoak::Result result = linesoak::Run(config);
    ASSERT_TRUE(result.setupError.empty()) << result.setupError;
    EXPECT_EQ(result.operations, config.operations);
    EXPECT_GT(result.line.frames, 0);
    EXPECT_EQ(result.wrongSuccesses, 0);
    EXPECT_EQ(result.overBound, 0);
    for (const auto& line : result.wrong) ADD_FAILURE() << line;
    RecordProperty("successes", result.successes);
    RecordProperty("failures", result.failures);
    int beyond = 0;
    for (const auto& [cause, n] : result.beyondLimits) beyond += n;
    RecordProperty("beyond_limits", beyond);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineSoakTest,
                         ::testing::Combine(::testing::Values(0.05, 0.2), ::testing::Values(150u, 400u, 1500u)));

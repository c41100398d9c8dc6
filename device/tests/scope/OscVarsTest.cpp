// The oscilloscope record: channel order, buffer sizes, the time axis and its scales.
#include <gtest/gtest.h>

#include "device/scope/OscVars.h"

namespace {

// Works on the record alone, with no drive behind it. Titles chooses variables by title and then
// has the channel order built; from that order SetBufferSize shares out the logger, and
// SetTimeAxis spreads the resulting points over time. The calls depend on one another in this
// sequence, since the later ones use the count or the points left by the earlier ones. One record
// serves a whole test, so its state carries over between steps.
class OscVarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Title and Name differ: channels are chosen by title, while the slot's variable is
        // checked by name.
        for (const auto& [title, name] : {std::pair{"Speed", "v"}, {"Current", "i"}, {"Position", "p"}}) {
            ComboChannelsTypes v;
            v.Title = title;
            v.Name = name;
            vars.channelVars.push_back(v);
        }
    }
    void Titles(std::array<const char*, 4> titles, int trigger = -1) {
        for (int c = 0; c < 4; ++c) vars.SetChannelVariable(c, titles[c], false);
        // Set before the order is built, because the trigger channel decides who gets slot 0; -1
        // stands for no trigger channel.
        vars.triggerChannel = trigger;
        vars.BuildChannelOrder();
    }
    // The id of a trace is the slot its channel is sampled in, or -1 if it has none; it is the
    // inverse of slotChannel.
    std::array<int, 4> Ids() const {
        return {vars.channelTrace[0].m_id, vars.channelTrace[1].m_id, vars.channelTrace[2].m_id,
                vars.channelTrace[3].m_id};
    }
    osc_vars vars;
};

TEST_F(OscVarsTest, ChannelOrderPutsTheTriggerSourceFirst) {
    Titles({"", "Speed", "", "Current"});
    EXPECT_EQ(vars.channelCount, 2);
    EXPECT_EQ(vars.slotChannel[0], 1);
    EXPECT_EQ(vars.slotChannel[1], 3);
    EXPECT_EQ(Ids(), (std::array<int, 4>{-1, 0, -1, 1}));
    // With channel 3 as the trigger the two slots change places, and so do the ids.
    Titles({"", "Speed", "", "Current"}, 3);
    EXPECT_EQ(vars.slotChannel[0], 3);
    EXPECT_EQ(vars.slotChannel[1], 1);
    EXPECT_EQ(Ids(), (std::array<int, 4>{-1, 1, -1, 0}));
    // A trigger channel without a title still takes slot 0; it has no variable to sample.
    Titles({"", "Speed", "", ""}, 0);
    EXPECT_EQ(vars.channelCount, 2);
    EXPECT_EQ(vars.GetSlotVariable(0), nullptr);
    ASSERT_NE(vars.GetSlotVariable(1), nullptr);
    EXPECT_EQ(vars.GetSlotVariable(1)->Name, "v");
    // A slot past the channel count also gives null, so null alone does not tell an unused slot
    // from an untitled trigger channel.
    EXPECT_EQ(vars.GetSlotVariable(2), nullptr);
}

TEST_F(OscVarsTest, BufferSizePerChannelCount) {
    const std::array<const char*, 4> all = {"Speed", "Current", "Position", "Speed"};
    // Three channels get 256 points like four, not 1024 / 3 = 341.
    const int expected[] = {1024, 512, 256, 256};
    for (int count = 1; count <= 4; ++count) {
        std::array<const char*, 4> titles = {"", "", "", ""};
        for (int c = 0; c < count; ++c) titles[c] = all[c];
        Titles(titles);
        EXPECT_EQ(vars.SetBufferSize(1024), expected[count - 1]) << count;
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ(vars.rawBuffer[slot].size(), slot < count ? static_cast<size_t>(expected[count - 1]) : 0u);
        EXPECT_EQ(vars.channelTrace[0].m_values->GetCount(), static_cast<uint32_t>(expected[count - 1]));
    }
    vars.Reset();
    EXPECT_EQ(vars.pointsPerChannel, 0);
    EXPECT_EQ(vars.channelCount, 0);
    EXPECT_EQ(vars.channelTrace[0].m_values->GetCount(), 0u);
    EXPECT_EQ(vars.channelTitle[0], "Speed") << "titles stay";
}

TEST_F(OscVarsTest, ValidatedTitlesAndTheTimeAxis) {
    vars.SetChannelVariable(0, "Speed", true);
    // With validation on, an unknown title empties the channel instead of leaving "Speed" in
    // place.
    vars.SetChannelVariable(0, "Torque", true);
    EXPECT_EQ(vars.channelTitle[0], "");
    EXPECT_EQ(vars.channelTrace[0].m_title, "");
    Titles({"Speed", "Current", "", ""});
    vars.SetBufferSize(1024);
    vars.prescaler = 10;
    vars.loggerScanTime = 30;
    vars.SetTimeAxis();
    EXPECT_EQ(vars.timeTrace.m_values->GetCount(), 512u);
    // One step is 10 times 30 microseconds, or 0.0003 s; the axis starts at 0, so point 511 lies
    // at 511 * 0.0003 = 0.1533 s.
    EXPECT_DOUBLE_EQ(vars.timeTrace.m_values->At(1), 0.0003);
    EXPECT_NEAR(vars.timeTrace.m_values->At(511), 0.1533, 1e-12);
    // The prescaler falls back to 1, but the scan time read from the drive is kept.
    vars.ResetTriggerState();
    EXPECT_EQ(vars.loggerScanTime, 30);
    EXPECT_EQ(vars.prescaler, 1);
    EXPECT_EQ(vars.triggerMode, "Stop");
}

TEST_F(OscVarsTest, ScalesRiseStrictlyWithTheirUnits) {
    const CGraphScale& time = *vars.timeTrace.m_scale;
    ASSERT_EQ(time.m_values.size(), 25u);
    EXPECT_EQ(time.m_labels.front(), "1 \xC2\xB5s");
    // Twelve steps lead from 1 microsecond to 10 ms, four decades, so there are three steps to a
    // decade. The amplitude scale fits this too: 33 steps from 10 u to 1 M are eleven decades.
    EXPECT_EQ(time.m_labels[12], "10 ms");
    vars.SetChannelUnit(1, "rpm");
    const CGraphScale& amplitude = *vars.channelTrace[1].m_scale;
    ASSERT_EQ(amplitude.m_values.size(), 34u);
    EXPECT_EQ(amplitude.m_labels.front(), "10 urpm");
    EXPECT_EQ(amplitude.m_labels.back(), "1 Mrpm");
    for (const CGraphScale* s : {&time, &amplitude})
        for (size_t i = 1; i < s->m_values.size(); ++i) EXPECT_LT(s->m_values[i - 1], s->m_values[i]) << i;
}

}  // namespace

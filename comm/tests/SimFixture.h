#pragma once
// A channel connected to the device simulator over a real pseudo-terminal, with short reply
// time-outs so that silence cases stay fast.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/LastError.h"
#include "comm/ModbusChannel.h"
#include "platform/Folders.h"
#include "tools/devsim/DeviceSimulator.h"

class SimChannelTest : public ::testing::Test {
protected:
    static constexpr uint32_t kReplyTimeoutMs = 150;

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(TEST_DATA_DIR "/drive.xml", &error)) << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        channel = std::make_unique<CModbusChannel>(path, &core);
        CModbusChannel::Settings settings;
        settings.portName = path;
        settings.replyTimeoutMs = kReplyTimeoutMs;
        channel->SetRequestedSettings(settings);
        ASSERT_EQ(channel->EnsureOpen(), 0u) << channel->ErrorText(0);
        channel->SetDefaultSlave(1);
    }

    void TearDown() override {
        channel.reset();
        sim.Stop();
    }

    platform::TemporaryRoot root;
    devsim::DeviceSimulator sim;
    CLastError core;
    std::unique_ptr<CModbusChannel> channel;
    std::string path;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// The data part of a request as it went on the wire (function 16: after the byte count).
inline std::vector<uint8_t> WriteData(const devsim::WireRequest& request) {
    if (request.function() != 16 || request.frame.size() < 9) return {};
    return std::vector<uint8_t>(request.frame.begin() + 7, request.frame.end() - 2);
}

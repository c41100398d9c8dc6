#pragma once
// A bridge simulator on a loopback address of this test process's own (the bridge port is fixed), so that
// test processes, also those of two test runs on one machine, run side by side.
#include <gtest/gtest.h>

#include <string>

#include "platform/StrPrintf.h"
#include "platform/TcpClient.h"
#include "tools/devsim/BridgeSimulator.h"

// Loopback host n of this process: its address, and the same as text.
inline uint32_t OwnLoopback(int n) { return devsim::OwnLoopbackAddress(static_cast<uint8_t>(n)); }
inline std::string OwnLoopbackHost(int n) { return platform::TcpClient::formatAddress(OwnLoopback(n)); }

struct BridgeSimOn {
    devsim::BridgeSimulator sim;
    uint32_t address;
    std::string host;

    explicit BridgeSimOn(int n) : address(OwnLoopback(n)), host(OwnLoopbackHost(n)) { sim.AddStandardBuses(); }
    void Start() { ASSERT_EQ(sim.Start(address), ""); }
};

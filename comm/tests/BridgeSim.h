#pragma once
// A bridge simulator on its own loopback address 127.0.0.N (the bridge port is fixed), so that test
// processes run in parallel.
#include <gtest/gtest.h>

#include <string>

#include "platform/StrPrintf.h"
#include "tools/devsim/BridgeSimulator.h"

struct BridgeSimOn {
    devsim::BridgeSimulator sim;
    uint32_t address;
    std::string host;

    explicit BridgeSimOn(int n) : address(0x7F000000u | static_cast<uint32_t>(n)), host(strprintf("127.0.0.%d", n)) {
        sim.AddStandardBuses();
    }
    void Start() { ASSERT_EQ(sim.Start(address), ""); }
};

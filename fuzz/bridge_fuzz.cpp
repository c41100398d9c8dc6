// Arbitrary bridge replies into the two parsers of outside bytes: the handshake reply and a response
// message for a command list. The first bytes choose the parser, the layout and the commands; the
// rest is what "the bridge" sent. Output buffers are exactly as large as the commands ask.
#include <cstdint>
#include <memory>
#include <vector>

#include "comm/BridgeBrask.h"
#include "comm/Cmd.h"
#include "comm/CmdList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A response input needs three leading bytes and at least one command byte.
    if (size < 4) return 0;
    const uint8_t mode = data[0];
    CBridgeBrask bridge;
    if (mode % 4 == 0) {
        bridge.ParseHandshakeReply(data + 1, size - 1);
        bridge.GetVersionText();
        return 0;
    }
    // The remainder gives a layout from 1 to 3 and the top bit gives the flag: 0x84 is 132, which
    // leaves 0, so the layout is 1 and the flag is set.
    bridge.SetLayout(1 + data[1] % 3, (data[1] & 0x80) != 0);
    const size_t commands = 1 + data[2] % 6;
    const uint8_t* kinds = data + 3;
    size_t used = 3;
    if (size < used + commands) return 0;
    used += commands;

    CCmdList list;
    // The commands are given the addresses of these outputs, so they have to live until
    // ParseResponse has returned. Several commands may share one output; the values are not looked
    // at.
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<CBusInfo> buses;
    std::vector<CSlaveInfo> slaves;
    std::vector<std::unique_ptr<CBusCmds>> sets;
    uint64_t version = 0;
    uint32_t info[5] = {};
    uint32_t value = 0, length = 0, result = 0;
    uint16_t word = 0;
    uint8_t length8 = 0;
    char text[CCmdFoEDownloadDB::kErrorTextSize];
    for (size_t i = 0; i < commands; ++i) {
        const uint8_t k = kinds[i];
        // The upper four bits choose the size: 0 to 14 give 0 to 238 in steps of 17, and 15 gives
        // 300, which no longer fits in one byte.
        const uint32_t n = (k >> 4) == 15 ? 300 : (k >> 4) * 17;
        buffers.emplace_back(new uint8_t[n + 1]);
        uint8_t* buffer = buffers.back().get();
        // The same byte also chooses the command. For example 0x2B is 43, which leaves 1, so it
        // adds a CAN read with a size of 34.
        switch (k % 14) {
        case 0: list.Add(new CCmdRead4(&bridge, 2, 1, 0x2000, 1, &value, &length8, k & 1, nullptr, &result)); break;
        case 1: list.Add(new CCmdReadCan(&bridge, 1, 5, 0x2000, 1, buffer, n, &length, &result)); break;
        case 2: list.Add(new CCmdRead(&bridge, 2, 1, 0x2000, 1, buffer, n, &length, &result)); break;
        case 3: list.Add(new CCmdWriteCan(&bridge, 1, 5, 0x2000, 1, buffer, n, &length, &result)); break;
        case 4: list.Add(new CCmdBusList(&bridge, 0xFF, &buses, &result)); break;
        case 5: list.Add(new CCmdBusScan(&bridge, 2, &slaves, &result)); break;
        case 6: list.Add(new CCmdCommands(&bridge, 0xFF, &version, &sets, &result)); break;
        case 7: list.Add(new CCmdGetInfo(&bridge, 0xFF, info, &result)); break;
        case 8: list.Add(new CCmdEthReadMemory(&bridge, 2, 1, 0x500, static_cast<uint16_t>(n), buffer, &result)); break;
        case 9: list.Add(new CCmdFoEDownloadDB(&bridge, 2, 1, "Firmware", 3, 0, text, &result)); break;
        case 10: list.Add(new CCmdLockNode(&bridge, 1, 5, &value, &result)); break;
        case 11: list.Add(new CCmdEthGetSlaveState(&bridge, 2, 1, &word, &result)); break;
        case 12: list.Add(new CCmdCreateBlock(&bridge, buffer, n, &word, &result)); break;
        default: list.Add(new CCmdLog(&bridge, 0xFF, &word, &result)); break;
        }
    }
    // What is left may be empty, so a response of length zero is tried as well.
    bridge.ParseResponse(&list, data + used, size - used);
    return 0;
}

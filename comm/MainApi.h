#pragma once
// The holder of the communication core: a small set of operations on the current channel and the
// default node. Every operation first clears the core's last error, so that afterwards the last
// error belongs to that call.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/Main.h"

// Parameter block of the bridge library and of the TCP bridge: 28 bytes, little-endian, packed. The
// bus is one byte followed by a reserved byte, so the block reads the same as a u16 bus number.
struct BridgeChannelBlock {
    static constexpr size_t kBytes = 28;
    uint32_t ipAddress = 0;  // a.b.c.d with a in the high byte
    uint8_t bus = 2;         // 2 = CANopen
    uint8_t reservedBus = 0;
    uint16_t net = 0;
    uint16_t node = 1;
    uint16_t reserved = 0;
    uint32_t zero1 = 0, zero2 = 0;
    uint32_t timeoutMs = 2000;
    uint32_t last = 0;

    std::array<uint8_t, kBytes> Pack() const;
    static BridgeChannelBlock Unpack(const void* bytes);
};

class CMainApi {
public:
    // Creates and owns the core.
    explicit CMainApi(platform::WindowHandle notifyWindow = {}, const CXmlPackageList* packages = nullptr);
    ~CMainApi();
    CMainApi(const CMainApi&) = delete;
    CMainApi& operator=(const CMainApi&) = delete;

    CMain* Core() const { return m_core.get(); }
    bool IsCreated() const { return m_created; }

    int SelectChannel(int channel);
    // The current channel's parameter block: a `SerialChannelBlock` or a `BridgeChannelBlock` packed.
    int ChannelConfigure(const void* block, int unused = 0);
    // -1 the current channel, -2 all channels.
    int CloseChannel(int channel);
    // Copies at most size - 1 bytes and the terminator; returns the bytes copied. A null buffer
    // returns the text's length.
    int GetLastErrorText(char* buffer, int size) const;
    int ReadCellByName(const char* name, uint32_t* value);
    int WriteCellByName(const char* name, uint32_t value);
    int GetCellInfo(const char* name, _CELLITEM* out);
    int GetNextCellInfo(bool next, _CELLITEM* out);
    int GroupExecute(int group, bool cyclic, int rateMs);
    int SelectNode(int nodeId);

    // ---- for the device object (MainApiDevice.cpp)
    // The current channel's kind; -31 "wrong channel" when it is outside the table.
    int CurrentChannelType();
    int DictionaryItemCount(uint32_t* count);
    int NextDictionaryItemXml(bool next, std::string* out);
    // The default node on the current channel: its index (offline set for a simulated node), or -31
    // or -304 with the last error.
    int DefaultNodeIndex(bool* offline);
    // The current channel still reaches the default node: the serial port connected, the bridge
    // node known with its bridge connected.
    bool IsLinkUp();
    // The node of that channel and id marked offline and its channel closed: 0, -311 when the node is
    // not found or cannot be locked, or the close's code.
    int SetNodeOffline(int channel, uint8_t nodeId);
    // The cyclic reads of the current channel: the TCP bridge's timer of the default node's bridge
    // (1 when it did not pause), else the core's cyclic thread.
    int PauseCyclic(uint32_t bridgeWaitMs);
    int ResumeCyclic();
    // How many cells one group of the current channel takes (serial 50, TCP bridge 100), 0 unknown.
    int GroupCapacity();

private:
    CVocabolario* DefaultDictionary(int* code);

    std::unique_ptr<CMain> m_core;
    bool m_created = false;
};

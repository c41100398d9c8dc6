#pragma once
// The holder of the communication core: a small set of operations on the current channel and the
// default node. Every operation first clears the core's last error, so that afterwards the last
// error belongs to that call.
#include <array>
#include <cstdint>
#include <memory>

#include "comm/Main.h"

// Parameter block of a serial channel: 24 bytes, little-endian, packed. Only the fields before the
// reserved words configure the port.
struct SerialChannelBlock {
    static constexpr size_t kBytes = 24;
    uint32_t baudRate = 57600;
    uint8_t parity = 2;  // 0 none, 1 odd, 2 even
    uint8_t byteSize = 8;
    uint8_t stopBits = 0;    // 0 one, 1 one and a half, 2 two
    uint8_t rtsControl = 0;  // 0, or 3 = toggled by the driver
    int32_t timeoutMs = 1000;
    uint32_t reserved[3] = {0, 0, 0};

    std::array<uint8_t, kBytes> Pack() const;
    static SerialChannelBlock Unpack(const void* bytes);
};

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

private:
    CVocabolario* DefaultDictionary(int* code);

    std::unique_ptr<CMain> m_core;
    bool m_created = false;
    // The serial block each channel was last given, to leave a port alone when it is unchanged.
    std::array<std::unique_ptr<SerialChannelBlock>, CMain::kChannelSlots> m_serialBlocks;
};

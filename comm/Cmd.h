#pragma once
// The commands of the fieldbus bridge protocol: each one knows its request and response records
// for protocol versions 1-2 and 3 and either byte order of the bridge.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBridgeBrask;

// What a cyclic 4-byte read reports to the window that asked for it (owned by the caller).
// The status is written by the cyclic thread at any time, so it is atomic; the value changes only
// before the message that announces it.
struct CBridgeNotify {
    std::atomic<uint8_t> status{3};  // 0 valid, 2 read error, 3 not read yet
    uint32_t value = 0;
    uint32_t userId = 0;
};

// Bus types of the bridge's bus list.
enum : uint8_t { kBridgeBusSerial = 0, kBridgeBusCanOpen = 1, kBridgeBusEtherCat = 2 };

// A bus of the bridge's bus list.
class CBusInfo {
public:
    virtual ~CBusInfo() = default;
    uint8_t busId = 0;
    uint8_t busType = kBridgeBusSerial;
    uint8_t busNumber = 0;
    uint16_t fourth = 0;
    uint32_t commandTime = 0;
};

// The command codes the bridge supports on one bus (0xFF: the bridge itself).
class CBusCmds {
public:
    virtual ~CBusCmds() = default;
    uint8_t busId = 0;
    std::vector<uint8_t> codes;
    bool Has(uint8_t code) const;
};

// One slave that a bus scan reported; the values are passed on as reported.
class CSlaveInfo {
public:
    virtual ~CSlaveInfo() = default;
    uint32_t vendorId = 0, productCode = 0;
    uint16_t stationAddress = 0;
    uint32_t state = 0;  // 1 init, 2 pre-operational, 3 boot, 4 safe-operational, 8 operational
    uint16_t extra = 0;  // protocol versions 1-2 only; its meaning is the bridge's
};

// Command codes on the wire.
enum BridgeCommandCode : uint8_t {
    kBridgeReset = 0,
    kBridgeGetInfo = 1,
    kBridgeBusList = 2,
    kBridgeAbort = 3,
    kBridgePing = 4,
    kBridgeLog = 5,
    kBridgeCommands = 8,
    kBridgeRead = 10,      // on the bridge itself: create a data block
    kBridgeReadLong = 11,  // on the bridge itself: destroy a data block
    kBridgeReadMemory = 12,
    kBridgeWrite = 20,
    kBridgeWriteLong = 21,
    kBridgeWriteMemory = 22,
    kBridgeWriteFromBlock = 23,
    kBridgeFileDownload = 24,
    kBridgeHandshake = 200,
    kBridgeLockNode = 248,
    kBridgeUnlockNode = 249,
    kBridgeBusScan = 250,
    kBridgeSetSlaveState = 251,
    kBridgeGetSlaveState = 252,
};
constexpr uint8_t kBridgeItself = 0xFF;

// The wire operations every command kind overrides; declared once here instead of in each class.
#define SOLVANE_CCMD_WIRE_OVERRIDES                                      \
    uint32_t RequestSize() const override;                               \
    uint32_t ResponseSize() const override;                              \
    uint32_t Serialize(uint8_t* p) const override;                       \
    const uint8_t* Parse(const uint8_t* p, const uint8_t* end) override; \
    char* Describe(char* buffer, size_t size) const override;            \
    using CCmd::Describe;

class CCmd {
public:
    CCmd(CBridgeBrask* owner, uint8_t busId, uint32_t* resultOut);
    virtual ~CCmd() = default;
    CCmd(const CCmd&) = delete;
    CCmd& operator=(const CCmd&) = delete;

    virtual uint32_t RequestSize() const = 0;
    // The response record, its 4-byte result included; an estimate for the counted responses.
    virtual uint32_t ResponseSize() const = 0;
    // Writes exactly RequestSize() bytes at the position (pad bytes are 0).
    virtual uint32_t Serialize(uint8_t* position) const = 0;
    // Reads the record starting at its result; returns the position after it, or null when the
    // record would run past `end` (nothing beyond the result is stored then).
    virtual const uint8_t* Parse(const uint8_t* position, const uint8_t* end) = 0;
    // One line; an empty buffer when it does not fit.
    virtual char* Describe(char* buffer, size_t size) const = 0;
    std::string Describe() const;

    CBridgeBrask* owner;
    uint8_t changed = 0;
    uint32_t id = 0;
    CBridgeNotify* record = nullptr;
    uint8_t busId;
    uint32_t result = 0;

protected:
    bool V3() const;
    bool Swapped() const;
    // Padded record length: a multiple of 4 for protocol 3, exact otherwise.
    uint32_t Padded(uint32_t length) const;
    void Put16(uint8_t* p, uint16_t v) const;
    void Put32(uint8_t* p, uint32_t v) const;
    uint16_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;
    // Stores the result output; the common start of every Parse.
    void StoreResult() const;
    // Position + ResponseSize() when it fits before end, else null.
    const uint8_t* Skip(const uint8_t* position, const uint8_t* end) const;
    // The Parse of a response that is its result alone.
    const uint8_t* ParseResult(const uint8_t* position, const uint8_t* end) const;
    // The Parse of a response whose one value follows its result; the value is stored whatever the
    // result, once the record is whole.
    const uint8_t* ParseValue(const uint8_t* position, const uint8_t* end, uint16_t* value) const;
    const uint8_t* ParseValue(const uint8_t* position, const uint8_t* end, uint32_t* value) const;
    // The start of every request: the record zeroed (so its pad bytes are 0), the bus and the code.
    void PutHead(uint8_t* p, uint8_t code) const;
    // The object a request addresses, at bytes 2-6: a node by its 16-bit number.
    void PutEthAddress(uint8_t* p, uint16_t node, uint16_t index, uint8_t subindex) const;
    // The same for a CANopen node: a read pads the node to 2 bytes on protocol 3, a write (and a
    // write from a block) puts it after the object there.
    void PutCanReadAddress(uint8_t* p, uint8_t node, uint16_t index, uint8_t subindex) const;
    void PutCanWriteAddress(uint8_t* p, uint8_t node, uint16_t index, uint8_t subindex) const;
    uint32_t* resultOut_;
};

// Bridge information and housekeeping.
class CCmdReset : public CCmd {
public:
    CCmdReset(CBridgeBrask* owner, uint8_t busId, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES
};

class CCmdGetInfo : public CCmd {
public:
    // values: protocol version, cycle time (us), socket receive and send buffer sizes, largest message.
    CCmdGetInfo(CBridgeBrask* owner, uint8_t busId, uint32_t* values5, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint32_t* values_;
};

class CCmdBusList : public CCmd {
public:
    CCmdBusList(CBridgeBrask* owner, uint8_t busId, std::vector<CBusInfo>* buses, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    std::vector<CBusInfo>* buses_;
};

class CCmdLog : public CCmd {
public:
    CCmdLog(CBridgeBrask* owner, uint8_t busId, uint16_t* port, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint16_t* port_;
};

class CCmdCommands : public CCmd {
public:
    CCmdCommands(CBridgeBrask* owner, uint8_t busId, uint64_t* version, std::vector<std::unique_ptr<CBusCmds>>* sets,
                 uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint64_t* version_;
    std::vector<std::unique_ptr<CBusCmds>>* sets_;
};

// Object data read at an index and subindex: EtherCAT (node u16) and CANopen (node u8).
class CCmdRead : public CCmd {
public:
    CCmdRead(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t index, uint8_t subindex, void* buffer,
             uint32_t length, uint32_t* lengthOut, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

protected:
    virtual bool Can() const { return false; }
    uint16_t node_, index_;
    uint8_t subindex_;
    void* buffer_;
    uint32_t length_;
    uint32_t* lengthOut_;
};

class CCmdReadCan : public CCmdRead {
public:
    CCmdReadCan(CBridgeBrask* owner, uint8_t busId, uint8_t node, uint16_t index, uint8_t subindex, void* buffer,
                uint32_t length, uint32_t* lengthOut, uint32_t* resultOut);
    uint32_t RequestSize() const override;
    uint32_t Serialize(uint8_t* p) const override;
    char* Describe(char* buffer, size_t size) const override;
    using CCmd::Describe;

protected:
    bool Can() const override { return true; }
};

// 4-byte reads giving a value; cyclic groups compare it with the previous one.
class CCmdRead4 : public CCmd {
public:
    CCmdRead4(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t index, uint8_t subindex, uint32_t* value,
              uint8_t* lengthOut, bool isSigned, CBridgeNotify* notify, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES
    uint32_t PreviousValue() const { return previous_; }

protected:
    uint16_t node_, index_;
    uint8_t subindex_;
    uint32_t* value_;
    uint8_t* lengthOut_;
    bool signed_;
    uint32_t previous_ = 0;
    bool parsed_ = false;
};

class CCmdReadCan4 : public CCmdRead4 {
public:
    CCmdReadCan4(CBridgeBrask* owner, uint8_t busId, uint8_t node, uint16_t index, uint8_t subindex, uint32_t* value,
                 uint8_t* lengthOut, bool isSigned, CBridgeNotify* notify, uint32_t* resultOut);
    uint32_t RequestSize() const override;
    uint32_t Serialize(uint8_t* p) const override;
    char* Describe(char* buffer, size_t size) const override;
    using CCmd::Describe;
};

class CCmdWrite : public CCmd {
public:
    CCmdWrite(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t index, uint8_t subindex, const void* data,
              uint32_t length, uint32_t* lengthOut, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

protected:
    uint16_t node_, index_;
    uint8_t subindex_;
    std::vector<uint8_t> data_;  // copied: a group may be executed long after the caller's buffer is gone
    uint32_t* lengthOut_;
};

class CCmdWriteCan : public CCmdWrite {
public:
    CCmdWriteCan(CBridgeBrask* owner, uint8_t busId, uint8_t node, uint16_t index, uint8_t subindex, const void* data,
                 uint32_t length, uint32_t* lengthOut, uint32_t* resultOut);
    uint32_t RequestSize() const override;
    uint32_t Serialize(uint8_t* p) const override;
    char* Describe(char* buffer, size_t size) const override;
    using CCmd::Describe;
};

class CCmdWrite4 : public CCmd {
public:
    CCmdWrite4(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t index, uint8_t subindex, uint32_t value,
               uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

protected:
    uint16_t node_, index_;
    uint8_t subindex_;
    uint32_t value_;
};

class CCmdWriteCan4 : public CCmdWrite4 {
public:
    CCmdWriteCan4(CBridgeBrask* owner, uint8_t busId, uint8_t node, uint16_t index, uint8_t subindex, uint32_t value,
                  uint32_t* resultOut);
    uint32_t RequestSize() const override;
    uint32_t Serialize(uint8_t* p) const override;
    char* Describe(char* buffer, size_t size) const override;
    using CCmd::Describe;
};

// Data blocks on the bridge itself.
class CCmdCreateBlock : public CCmd {
public:
    CCmdCreateBlock(CBridgeBrask* owner, const void* data, uint32_t length, uint16_t* block, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    const uint8_t* data_;
    uint32_t length_;
    uint16_t* block_;
};

class CCmdDestroyBlock : public CCmd {
public:
    CCmdDestroyBlock(CBridgeBrask* owner, uint16_t block, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint16_t block_;
};

class CCmdWriteCanDB : public CCmd {
public:
    CCmdWriteCanDB(CBridgeBrask* owner, uint8_t busId, uint8_t node, uint16_t index, uint8_t subindex, uint16_t block,
                   uint32_t* lengthOut, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

protected:
    uint16_t node_, index_;
    uint8_t subindex_;
    uint16_t block_;
    uint32_t* lengthOut_;
};

class CCmdWriteDB : public CCmdWriteCanDB {
public:
    CCmdWriteDB(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t index, uint8_t subindex, uint16_t block,
                uint32_t* lengthOut, uint32_t* resultOut);
    uint32_t RequestSize() const override;
    uint32_t Serialize(uint8_t* p) const override;
    char* Describe(char* buffer, size_t size) const override;
    using CCmd::Describe;
};

class CCmdFoEDownloadDB : public CCmd {
public:
    static constexpr size_t kErrorTextSize = 80;
    CCmdFoEDownloadDB(CBridgeBrask* owner, uint8_t busId, uint16_t node, std::string fileName, uint16_t block,
                      uint32_t password, char* errorText80, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint16_t node_;
    std::string name_;
    uint16_t block_;
    uint32_t password_;
    char* text_;
};

// EtherCAT slave controller registers.
class CCmdEthReadMemory : public CCmd {
public:
    CCmdEthReadMemory(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t address, uint16_t length,
                      void* buffer, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint16_t node_, address_, length_;
    void* buffer_;
};

class CCmdEthWriteMemory : public CCmd {
public:
    CCmdEthWriteMemory(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t address, uint16_t length,
                       const void* data, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint16_t node_, address_;
    std::vector<uint8_t> data_;
};

// Node ownership among the bridge's clients.
class CCmdLockNode : public CCmd {
public:
    CCmdLockNode(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint32_t* holder, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint16_t node_;
    uint32_t* holder_;
};

class CCmdUnlockNode : public CCmd {
public:
    CCmdUnlockNode(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint16_t node_;
};

class CCmdBusScan : public CCmd {
public:
    CCmdBusScan(CBridgeBrask* owner, uint8_t busId, std::vector<CSlaveInfo>* slaves, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    std::vector<CSlaveInfo>* slaves_;
};

class CCmdEthSetSlaveState : public CCmd {
public:
    CCmdEthSetSlaveState(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t state, uint16_t* stateOut,
                         uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

private:
    uint16_t node_, state_;
    uint16_t* stateOut_;
};

class CCmdEthGetSlaveState : public CCmd {
public:
    CCmdEthGetSlaveState(CBridgeBrask* owner, uint8_t busId, uint16_t node, uint16_t* stateOut, uint32_t* resultOut);
    SOLVANE_CCMD_WIRE_OVERRIDES

protected:
    uint16_t node_;
    uint16_t* stateOut_;
};

class CCmdCanGetSlaveState : public CCmdEthGetSlaveState {
public:
    CCmdCanGetSlaveState(CBridgeBrask* owner, uint8_t busId, uint8_t node, uint16_t* stateOut, uint32_t* resultOut);
    uint32_t RequestSize() const override;
    uint32_t Serialize(uint8_t* p) const override;
    char* Describe(char* buffer, size_t size) const override;
    using CCmd::Describe;
};

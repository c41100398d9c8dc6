#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "comm/Channel.h"
#include "comm/PortMutex.h"
#include "platform/Messages.h"
#include "platform/SerialPort.h"

class CLastError;
class CDeviceIdentity;

// Result codes of the serial channel (all positive; 0 is success).
enum ModbusCode : uint32_t {
#define MODBUS_CODE(name, code, text) kModbus##name = code,
#include "comm/ModbusCodes.def"
#undef MODBUS_CODE
};

// Results of the SDO tunnel that are not channel codes (a wrong server specifier adds its value to
// kSdoSpecifierBase).
enum SdoCode : uint32_t {
#define MODBUS_CODE(name, code, text)
#define MODBUS_SDO_CODE(name, code) kSdo##name = code,
#include "comm/ModbusCodes.def"
#undef MODBUS_SDO_CODE
#undef MODBUS_CODE
};

// Text of a Modbus exception code; empty for a code without one.
const char* ModbusExceptionText(uint8_t code);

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

// Identity key of a node as the core keeps it: node id (low byte), hardware code, software code,
// software version (major).
struct CNodeKey {
    uint32_t nodeId = 0;
    uint32_t hardwareCode = 0;
    uint32_t softwareCode = 0;
    uint32_t softwareVersion = 0;
};

// The Modbus RTU master of one serial port: functions 3, 6 and 16 with retries, the item access by
// size with the SDO tunnel for long items, the block transfer of domains, node identification, and
// the traffic and error logs. Any thread may call it; one port mutex serialises the exchanges.
//
// Port names are device paths (/dev/ttyUSB0); a bare name (ttyS0) is taken under /dev. Results are
// 0 or the channel's codes (ErrorText gives their texts).
class CModbusChannel : public CChannel {
public:
    // The largest domain a read repeats into a buffer of the device's announced size.
    static constexpr uint32_t kMaxAnnouncedDomainBytes = 16u << 20;
    // Device constant: the family signature that register 33 of the maker's devices holds.
    static constexpr uint16_t kFamilySignature = 0x5E1A;
    static constexpr uint32_t kNoExchangeYet = 1234321;
    static constexpr uint8_t kRtsToggle = 3;
    static constexpr size_t kFrameBufferSize = 256;
    static constexpr uint32_t kPortLockMs = 2000;
    static constexpr uint32_t kCloseLockMs = 3000;
    static constexpr uint32_t kSdoMinTimeoutMs = 6000;
    // What the quiet-line wait adds to a frame time.
    static constexpr uint32_t kQuietMarginMs = 20;
    // The inter-frame silence of the serial line above 19200 baud; slower lines use 3.5 characters.
    static constexpr uint32_t kFastLineSilenceUs = 1750;
    static constexpr uint32_t kFastLineBaud = 19200;
    // Function codes.
    static constexpr uint8_t kReadHolding = 3, kWriteSingle = 6, kWriteMultiple = 16;

    // What EnsureOpen applies; the core's facade replaces it as a whole.
    struct Settings {
        std::string portName;
        uint32_t baudRate = 57600;
        uint8_t parity = 2;  // 0 none, 1 odd, 2 even
        uint8_t dataBits = 8;
        uint8_t stopBits = 0;    // 0 one, 1 one and a half, 2 two
        uint8_t rtsControl = 0;  // 3: RS-485 direction control
        uint32_t replyTimeoutMs = 1500;
        uint32_t reserved1 = 0, reserved2 = 0;
    };

    explicit CModbusChannel(std::string portName, CLastError* coreError = nullptr, int channelIndex = 0);
    ~CModbusChannel() override;
    CModbusChannel(const CModbusChannel&) = delete;
    CModbusChannel& operator=(const CModbusChannel&) = delete;

    // Port.
    uint32_t Configure(const std::string& portName, uint32_t baudRate, uint8_t parity, uint8_t dataBits,
                       uint8_t stopBits, uint8_t rtsControl, uint32_t replyTimeoutMs);
    uint32_t Open();
    uint32_t EnsureOpen() override;
    uint32_t Reopen() override;
    uint32_t Close();
    uint32_t SetTimeout(uint32_t timeoutMs, uint16_t* guardPeriod = nullptr, uint8_t* lifeFactor = nullptr);
    // Uses an open descriptor (a socket) as the line; the fuzz target feeds replies through it.
    void AttachDescriptor(int fd);

    // Register functions; slave 0 is the default slave.
    uint32_t ReadRegisters(uint16_t reg, uint16_t count, uint16_t* words, uint8_t slave);
    uint32_t WriteRegisters(uint16_t reg, uint16_t count, const uint16_t* words, uint8_t slave);
    uint32_t WriteSingleRegister(uint16_t reg, uint16_t value, uint8_t slave);
    uint32_t ReadBytes(uint8_t slave, uint16_t reg, uint8_t byteCount, void* buffer);

    // Items by size: 1-2 bytes one register, 3-4 bytes two registers low word first, longer items
    // through the SDO tunnel.
    uint32_t WriteValue(uint8_t slave, uint16_t reg, uint32_t size, const void* data);
    // 0, a channel code, or the core's code of a size mismatch (negative).
    int32_t WriteByAddress(uint8_t slave, uint16_t reg, uint32_t size, const void* data);
    int32_t ReadByAddress(uint8_t slave, uint16_t reg, uint32_t size, void* buffer);

    // SDO tunnel (transfer threads call these directly).
    uint32_t SdoInitiateUpload(uint8_t slave, uint16_t reg, void* buffer, uint32_t* size);
    uint32_t SdoUploadSegment(uint8_t slave, void* buffer, uint8_t* n, uint8_t* last);
    uint32_t SdoDownloadSegment(uint8_t slave, const void* data, uint8_t n, bool last);
    uint32_t SdoAbort(uint8_t slave, uint16_t reg);
    uint32_t UploadAbort(uint8_t slave);

    // Block transfer. Flags bit 1: destination/source points to an open file descriptor (int).
    static constexpr uint32_t kBlockFileMode = 0x2;
    uint32_t UploadBlocks(uint16_t reg, void* destination, uint32_t* size, uint32_t flags,
                          const std::atomic<uint32_t>* abortFlag, platform::WindowHandle window, platform::UINT message,
                          uint32_t base, uint8_t slave);
    uint32_t DownloadBlocks(uint16_t reg, const void* source, uint32_t* size, uint32_t flags,
                            const std::atomic<uint32_t>* abortFlag, platform::WindowHandle window,
                            platform::UINT message, uint32_t base, uint8_t slave);
    // An upload into a buffer too small is repeated into one of the announced size, when that is at
    // most `announcedCap` bytes (the dictionary's size of the cell where it has one).
    uint32_t ReadDomainBlocks(uint16_t reg, void* destination, uint32_t* size, uint32_t flags,
                              const std::atomic<uint32_t>* abortFlag, platform::WindowHandle window,
                              platform::UINT message, uint32_t base, uint8_t slave,
                              uint32_t announcedCap = kMaxAnnouncedDomainBytes);
    uint32_t WriteDomainBlocks(uint16_t reg, const void* source, uint32_t* size, uint32_t flags,
                               const std::atomic<uint32_t>* abortFlag, platform::WindowHandle window,
                               platform::UINT message, uint32_t base, uint8_t slave);

    // Identification.
    // 0, a channel code, or the core's code of an unknown node (negative).
    int32_t IdentifyNode(CDeviceIdentity* identity, CNodeKey* key, uint32_t* kind, uint8_t* wordSwap, uint32_t* build);
    static std::string VersionBrowse(void* channel, int command, int parameter, int32_t* response);
    static std::string ReadIdentityCells(void* channel, int32_t* code, int32_t* major, int32_t* minor, int32_t* patch,
                                         int32_t* prereleaseState, int32_t* prereleaseNumber);

    // "Modbus:" and the text of the code (code 0: the last text, else the last code's text).
    // Writes at most 255 bytes with the terminator; with out null returns 500.
    size_t ErrorText(char* out, uint32_t code) const;
    std::string ErrorText(uint32_t code) const;
    // The text of a code alone, "ok" for codes without one.
    static const char* CodeText(uint32_t code);

    // State.
    uint8_t State() const { return state_; }
    uint32_t FailedAttempts() const { return failedAttempts_.load(); }
    uint32_t LastCode() const { return lastCode_; }
    std::string LastText() const;
    int32_t LastItemResult() const { return lastItemResult_.load(); }
    // The node guard re-arms the channel with kNoExchangeYet.
    void SetLastItemResult(int32_t result) { lastItemResult_ = result; }
    // A segmented upload driven from outside ends with the attempts its initiate saved.
    void RestoreSavedAttempts() { attempts_ = savedAttempts_ ? savedAttempts_ : 1; }
    bool IsOpen() const { return open_; }
    bool IsConnected() const { return connected_; }
    const std::string& PortName() const { return portName_; }
    uint8_t DefaultSlave() const { return defaultSlave_; }
    void SetDefaultSlave(uint8_t slave) { defaultSlave_ = slave; }
    uint32_t ConfiguredTimeoutMs() const { return configuredTimeoutMs_; }
    uint32_t EffectiveTimeoutMs() const { return effectiveTimeoutMs_; }
    uint32_t AttemptPauseMs() const { return attemptPauseMs_; }
    void SetAttemptPauseMs(uint32_t ms) { attemptPauseMs_ = ms; }
    uint32_t Attempts() const { return attempts_; }
    bool SystemManagerMark() const { return systemManagerMark_.load(); }
    void SetSystemManagerMark(bool mark) { systemManagerMark_ = mark; }
    const Settings& RequestedSettings() const { return requested_; }
    void SetRequestedSettings(const Settings& settings) { requested_ = settings; }
    int ChannelIndex() const { return channelIndex_; }
    platform::Rs485Direction DirectionControl() const { return port_.rs485Direction(); }
    // Logging normally follows the machine registry at open; tests switch it directly.
    void SetLogging(bool traffic, bool errors);
    std::string TrafficLogPath() const;
    std::string ErrorLogPath() const;

    // ---- the core's channel (ModbusCoreChannel.cpp)
    // The register the node guard reads to probe an idle line.
    static constexpr uint16_t kGuardProbeRegister = 40;
    std::string ResultText(uint32_t code) const override { return ErrorText(code); }
    int ApplyParameterBlock(const void* block, NodeDefaults* defaults) override;
    int CloseChannel() override { return static_cast<int>(Close()); }
    void Shutdown() override { Close(); }
    int Identify(uint32_t* nodeKey, uint8_t nodeId, CDeviceIdentity* identity, CNodeKey* key, uint32_t* mode,
                 uint8_t* wordSwap, uint32_t* build) override;
    int WriteItem(bool wordSwap, const _CELLITEM* item, uint32_t value, uint8_t nodeId) override;
    int ReadItem(bool wordSwap, const _CELLITEM* item, uint32_t* value, uint8_t nodeId) override;
    bool HasRegisters() const override { return true; }
    int ReadRegisterBytes(uint16_t reg, uint8_t byteCount, void* buffer, uint8_t nodeId) override;
    int WriteRegisterWords(uint16_t reg, uint16_t count, const uint16_t* words, uint8_t nodeId) override;
    bool ReadsRegisterBlocks() const override { return true; }
    int WriteDomain(const _CELLITEM& item, const void* data, uint32_t size, uint8_t nodeId) override;
    int ReadDomain(const _CELLITEM& item, void* buffer, uint32_t* size, uint8_t nodeId) override;
    TransferPath DomainTransferPath() const override { return TransferPath::Blocks; }
    BlockOutcome ClassifyBlockResult(uint32_t code, bool download) const override;
    uint32_t DomainDownloadBlocks(const _CELLITEM& item, int* fd, uint32_t* size, const std::atomic<uint32_t>* abort,
                                  platform::WindowHandle window, platform::UINT message, uint8_t nodeId) override;
    uint32_t DomainUploadBlocks(const _CELLITEM& item, void* destination, bool fileMode, uint32_t* size,
                                const std::atomic<uint32_t>* abort, platform::WindowHandle window,
                                platform::UINT message, uint8_t nodeId) override;
    bool HasSegments() const override { return true; }
    int SegmentDownloadStart(uint8_t nodeId, const _CELLITEM& item, const void* data, uint32_t size) override;
    uint32_t SegmentDownload(uint8_t nodeId, const void* data, uint8_t n, bool last) override {
        return SdoDownloadSegment(nodeId, data, n, last);
    }
    int SegmentDownloadAbort(uint8_t nodeId, const _CELLITEM& item) override;
    uint32_t SegmentUploadStart(uint8_t nodeId, const _CELLITEM& item, void* first, uint32_t* size) override;
    uint32_t SegmentUpload(uint8_t nodeId, void* buffer, uint8_t* n, uint8_t* last) override {
        return SdoUploadSegment(nodeId, buffer, n, last);
    }
    int SegmentUploadAbort(uint8_t nodeId) override { return static_cast<int>(UploadAbort(nodeId)); }
    void SegmentUploadEnd() override { RestoreSavedAttempts(); }
    FirmwareRoute FirmwareDownloadRoute() const override { return FirmwareRoute::Blocks; }
    uint32_t FirmwareDownloadBlocks(const _CELLITEM& item, const uint8_t* image, uint32_t* size,
                                    const std::atomic<uint32_t>* abort, platform::WindowHandle window,
                                    platform::UINT message, uint8_t nodeId) override;
    FirmwareBlockOutcome ClassifyFirmwareBlocks(uint32_t code, bool hasErrorCell, int* result) const override;
    bool HasCoreGroups() const override { return true; }
    bool LinkUp() override { return IsConnected(); }
    int CloseForOfflineNode(uint32_t) override { return static_cast<int>(Close()); }
    GuardKind Guard() const override { return GuardKind::Traffic; }
    int GuardOpen(uint8_t nodeId, uint16_t periodMs) override;
    LineState GuardLineState() const override;
    bool GuardProbe(uint8_t nodeId) override;
    bool GuardLineFailed() const override { return State() != 0 && FailedAttempts() > 2; }
    bool GuardRearm() override;

    // The device path a port name opens.
    static std::string DevicePath(const std::string& portName);
    // The port name as a file-name part of "Log%s.txt" / "Err%s.txt": no folder separators and
    // nothing a shell or file system would read specially.
    static std::string LogNamePart(const std::string& portName);

private:
    enum : uint8_t { kStateOk = 0, kStateFailed = 3, kStateNotOpen = 0xFF };

    // Request cycle without the port mutex (the block transfer holds it throughout).
    // out: the words read (function 3), in host order or, with raw byte order, as on the wire.
    uint32_t Exchange(uint8_t function, uint16_t reg, uint16_t count, const uint8_t* txData, void* out, uint8_t slave);
    uint32_t ReadHoldingRegisters(uint16_t reg, uint16_t count, uint16_t* words, uint8_t slave);
    uint32_t WriteMultipleRegisters(uint16_t reg, uint16_t count, const uint16_t* words, uint8_t slave);
    uint32_t WriteSingleRegisterLocked(uint16_t reg, uint16_t value, uint8_t slave);
    uint32_t SendFrame(size_t length);
    // After a failed or repeated attempt a late reply may still be on its way: waits until the line
    // has been silent for one line time-out (a frame time plus margin at least) and until two line
    // time-outs have passed since the last request went out; a line that never falls silent is
    // given up after twice the silence.
    void WaitForQuietLine();
    // Before each request: what the line holds cannot be its answer. Drains it and waits for the
    // inter-frame silence after the last byte received.
    void SettleBeforeRequest();
    // Waits until bytes arrive or the duration ends; false when the line cannot be waited on.
    bool WaitForBytes(std::chrono::nanoseconds duration);
    uint32_t InterFrameSilenceUs() const;
    uint32_t BitsPerChar() const;
    // How many of an exchange's discarded bytes its log line shows.
    static constexpr size_t kDiscardedShown = 64;
    // Bytes thrown away during one exchange, logged once at its end.
    void Discard(const uint8_t* bytes, size_t n);
    void LogDiscarded(uint8_t stateBefore);
    // 0, or the code of a complete, CRC-checked reply that answers another request than the one in
    // the transmit buffer (function, byte count, echoed address and count or value). The header
    // check of the request cycle has already told exceptions and foreign functions apart.
    uint32_t ReplyMismatch(uint8_t function, uint16_t count) const;
    uint32_t ReceiveBytes(size_t offset, size_t n);
    uint32_t Fail(uint32_t code);
    void ClearLast();
    void SetLastText(std::string text);
    void SetPortTimeouts(uint32_t timeoutMs);
    void ClosePort();
    uint32_t ClosePortLocked();
    uint32_t ApplyLineSettings();
    void OpenLogs();
    void CloseLogs();
    void LogTraffic(const char* direction, const uint8_t* bytes, size_t n);
    void LogError(uint8_t stateBefore, const std::string& text, uint32_t code);
    void SetCoreError(int code, const std::string& text);
    uint8_t SlaveOf(uint8_t slave) const { return slave ? slave : defaultSlave_.load(); }
    uint32_t ReadOne(uint16_t reg, uint16_t* value, uint8_t slave);
    // The prologue of a block transfer: the port open and held by `lock`, the byte order raw. 0, or
    // the code, posted with `errorCode`.
    uint32_t BlockStart(std::unique_lock<CPortMutex>& lock, platform::WindowHandle window, platform::UINT message,
                        uint32_t errorCode, uint8_t* previousRawOrder);
    void PostProgress(platform::WindowHandle window, platform::UINT message, uint32_t code, uint32_t value);
    uint32_t BlockAbortPath(uint16_t reg, uint8_t slave, uint32_t code, platform::WindowHandle window,
                            platform::UINT message, uint32_t errorCode);

    std::atomic<uint8_t> defaultSlave_{0};
    CPortMutex portMutex_;
    std::atomic<uint8_t> state_{kStateNotOpen};
    std::atomic<uint32_t> failedAttempts_{0};
    // Read by other threads (node guard, user interface) while a request runs.
    std::atomic<uint32_t> lastCode_{0};
    mutable std::mutex lastTextMutex_;
    std::string lastText_;
    std::string portName_;
    platform::SerialPort port_;
    bool portValid_ = false;  // the descriptor is held (open, or failed half-way)
    std::atomic<bool> open_{false};
    std::array<uint8_t, kFrameBufferSize> tx_{};
    std::array<uint8_t, kFrameBufferSize> rx_{};
    size_t rxCount_ = 0;
    // An attempt failed since the line was last found quiet.
    bool lineUnsettled_ = false;
    std::chrono::steady_clock::time_point lastReceivedAt_{};
    std::chrono::steady_clock::time_point lastSentAt_{};
    std::string discarded_;  // hex of the bytes thrown away in this exchange (the first of them)
    size_t discardedCount_ = 0;
    // The line's own reply time-out, which an SDO transfer's raised one does not change.
    std::atomic<uint32_t> lineTimeoutMs_{2000};
    std::atomic<bool> sdoTimeoutRaised_{false};
    std::atomic<uint32_t> configuredTimeoutMs_{2000};
    std::atomic<uint32_t> effectiveTimeoutMs_{2000};
    std::atomic<uint32_t> attemptPauseMs_{50};
    uint8_t rawByteOrder_ = 0;
    FILE* trafficLog_ = nullptr;
    FILE* errorLog_ = nullptr;
    bool forcedLogging_ = false;
    bool forceTraffic_ = false, forceErrors_ = false;
    std::atomic<uint32_t> attempts_{2};
    std::atomic<bool> connected_{false};
    std::atomic<int32_t> lastItemResult_{static_cast<int32_t>(kNoExchangeYet)};
    CLastError* core_ = nullptr;
    int channelIndex_ = 0;
    Settings requested_;
    // Line settings as stored (compared by Configure).
    platform::SerialSettings line_;
    uint8_t rtsControl_ = 0;
    // The facade's last parameter block: an unchanged one leaves the port alone.
    std::unique_ptr<SerialChannelBlock> lastBlock_;

    // SDO state.
    uint16_t downloadWindow_ = 0;
    uint16_t uploadWindow_ = 0;
    uint8_t downloadToggle_ = 0;
    uint8_t uploadToggle_ = 0;
    uint32_t savedAttempts_ = 0;
    std::atomic<bool> systemManagerMark_{false};
};

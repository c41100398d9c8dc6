// The serial channel as the core sees it: items by their Modbus address, domains by block transfer
// with the SDO tunnel behind it, the node guard's traffic probe.
#include <cstring>

#include "comm/LastError.h"
#include "comm/ModbusChannel.h"
#include "model/Vocabolario.h"

namespace {

// Exchanges the two 16-bit halves and leaves the byte order inside each half alone: 0x11223344
// becomes 0x33441122. Applying it twice gives the value back, so ReadItem and WriteItem share it.
uint32_t SwapWords(uint32_t value) { return value << 16 | value >> 16; }

// Decides whether ApplyParameterBlock has to touch the port. A field left out of this comparison
// can change without the channel being reconfigured.
bool SameConfiguration(const SerialChannelBlock& a, const SerialChannelBlock& b) {
    return a.baudRate == b.baudRate && a.parity == b.parity && a.byteSize == b.byteSize && a.stopBits == b.stopBits &&
           a.rtsControl == b.rtsControl && a.timeoutMs == b.timeoutMs;
}

}  // namespace

// Takes over a packed parameter block. The port is closed and reopened only when the line settings
// differ from the last block applied, while the node defaults are filled on every successful call.
int CModbusChannel::ApplyParameterBlock(const void* block, NodeDefaults* defaults) {
    if (!block) return FailCore(core_, CoreResult::ChannelObjectMissing);
    const SerialChannelBlock wanted = SerialChannelBlock::Unpack(block);
    // The first block always counts as a change, because lastBlock_ is still empty.
    if (!lastBlock_ || !SameConfiguration(*lastBlock_, wanted)) {
        const bool wasOpen = IsConnected();
        if (wasOpen) {
            // Returning before anything is stored leaves lastBlock_ as it was, so the same block
            // is still seen as new on the next call.
            if (uint32_t code = Close()) return static_cast<int>(code);
        }
        // Starting from the requested settings keeps what the block does not carry, such as the
        // port name.
        Settings settings = RequestedSettings();
        settings.baudRate = wanted.baudRate;
        settings.parity = wanted.parity;
        settings.dataBits = wanted.byteSize;
        settings.stopBits = wanted.stopBits;
        settings.rtsControl = wanted.rtsControl;
        settings.replyTimeoutMs = static_cast<uint32_t>(wanted.timeoutMs);
        SetRequestedSettings(settings);
        lastBlock_ = std::make_unique<SerialChannelBlock>(wanted);
        // A channel that was closed stays closed; the new settings wait in the requested settings.
        if (wasOpen) EnsureOpen();
    }
    if (defaults) {
        defaults->set = true;
        // The guard period has 16 bits, so only the low half of the timeout survives: 1000 stays
        // 1000, but 70000 becomes 4464.
        defaults->guardPeriodMs = static_cast<uint16_t>(static_cast<uint32_t>(wanted.timeoutMs) & 0xFFFF);
        defaults->lifeFactor = 1;
    }
    return 0;
}

int CModbusChannel::Identify(uint32_t* nodeKey, uint8_t nodeId, CDeviceIdentity* identity, CNodeKey* key,
                             uint32_t* mode, uint8_t* wordSwap, uint32_t* build) {
    // IdentifyNode takes the slave address from key->nodeId, so it has to be filled in before the
    // call.
    key->nodeId = nodeId;
    *nodeKey = nodeId;
    // A local receives the kind so that the caller's mode stays untouched when identification
    // fails.
    uint32_t kind = 0;
    const int32_t code = IdentifyNode(identity, key, &kind, wordSwap, build);
    if (code != 0) {
        // The core records the general NodeNotFound, while the caller still gets the specific code
        // from IdentifyNode.
        if (core_) core_->SetCode(CoreResultCode(CoreResult::NodeNotFound));
        return code;
    }
    *mode = kind;
    return 0;
}

int CModbusChannel::WriteItem(bool wordSwap, const _CELLITEM* item, uint32_t value, uint8_t nodeId) {
    if (!item->HasModbusAddress()) return FailCore(core_, CoreResult::NotWritableModbus);
    if (item->size < 1 || item->size > 4) return FailCore(core_, CoreResult::CellDoesNotFit);
    // Only a 4-byte value is swapped; sizes 1 to 3 go out as they are even with wordSwap set.
    if (wordSwap && item->size == 4) value = SwapWords(value);
    return WriteByAddress(nodeId, item->modbusAddress, item->size, &value);
}

int CModbusChannel::ReadItem(bool wordSwap, const _CELLITEM* item, uint32_t* value, uint8_t nodeId) {
    if (!item->HasModbusAddress()) return FailCore(core_, CoreResult::NotReadableModbus);
    if (item->size < 1 || item->size > 4) return FailCore(core_, CoreResult::CellDoesNotFit);
    // Starting from zero keeps stray bits out of the bytes that a read shorter than 4 does not
    // fill.
    uint32_t v = 0;
    const int32_t code = ReadByAddress(nodeId, item->modbusAddress, item->size, &v);
    if (code != 0) return code;
    // The swap comes before ApplyReadWidth, which has to see the value in its final word order.
    // The caller's value is written only once the read has succeeded.
    if (wordSwap && item->size == 4) v = SwapWords(v);
    *value = ApplyReadWidth(v, item);
    return 0;
}

int CModbusChannel::ReadRegisterBytes(uint16_t reg, uint8_t byteCount, void* buffer, uint8_t nodeId) {
    // Odd byte counts round up to a whole register: 5 bytes read 3 registers and copy 5 of the 6
    // bytes. The largest count, 255, needs 128 registers, which is exactly what the array below
    // holds.
    const uint16_t count = static_cast<uint16_t>((byteCount + 1) / 2);
    uint16_t words[128];
    const uint32_t code = ReadRegisters(reg, count, words, nodeId);
    if (code == 0) std::memcpy(buffer, words, byteCount);
    return static_cast<int>(code);
}

int CModbusChannel::WriteRegisterWords(uint16_t reg, uint16_t count, const uint16_t* words, uint8_t nodeId) {
    return static_cast<int>(WriteRegisters(reg, count, words, nodeId));
}

int CModbusChannel::WriteDomain(const _CELLITEM& item, const void* data, uint32_t size, uint8_t nodeId) {
    // The block transfer takes the size by pointer, so it gets a copy of its own.
    uint32_t n = size;
    return static_cast<int>(WriteDomainBlocks(item.modbusAddress, data, &n, 0, nullptr, {}, 0, 0, nodeId));
}

int CModbusChannel::ReadDomain(const _CELLITEM& item, void* buffer, uint32_t* size, uint8_t nodeId) {
    // A cell the dictionary gives a size never holds more than that, whatever the device announces.
    const uint32_t cap = item.size ? item.size : kMaxAnnouncedDomainBytes;
    return static_cast<int>(ReadDomainBlocks(item.modbusAddress, buffer, size, 0, nullptr, {}, 0, 0, nodeId, cap));
}

// Sorts the result of a block transfer into what the caller does next. Done does not mean success:
// zero and every code other than the exception and the abort of this direction end up there, so
// the code itself still tells the outcome.
CChannel::BlockOutcome CModbusChannel::ClassifyBlockResult(uint32_t code, bool download) const {
    // A device without the block protocol answers with an exception: the SDO tunnel takes over,
    // unless the system manager asked for blocks only.
    if (code == kModbusDeviceException && !SystemManagerMark()) return BlockOutcome::UseSegments;
    if (code == (download ? kModbusDownloadAborted : kModbusUploadAborted)) return BlockOutcome::Aborted;
    if (code != kModbusDeviceException) return BlockOutcome::Done;
    // Reached only for a device exception while SystemManagerMark() is true, where falling back to
    // segments is ruled out.
    return BlockOutcome::FailedUnposted;
}

uint32_t CModbusChannel::DomainDownloadBlocks(const _CELLITEM& item, int* fd, uint32_t* size,
                                              const std::atomic<uint32_t>* abort, platform::WindowHandle window,
                                              platform::UINT message, uint8_t nodeId) {
    // kBlockFileMode makes the source a file descriptor; FirmwareDownloadBlocks passes 0 there and
    // hands over an image in memory.
    return DownloadBlocks(item.modbusAddress, fd, size, kBlockFileMode, abort, window, message, 0, nodeId);
}

uint32_t CModbusChannel::DomainUploadBlocks(const _CELLITEM& item, void* destination, bool fileMode, uint32_t* size,
                                            const std::atomic<uint32_t>* abort, platform::WindowHandle window,
                                            platform::UINT message, uint8_t nodeId) {
    // fileMode and destination have to agree, since the mode tells UploadBlocks how to take the
    // pointer.
    return UploadBlocks(item.modbusAddress, destination, size, fileMode ? kBlockFileMode : 0, abort, window, message, 0,
                        nodeId);
}

uint32_t CModbusChannel::FirmwareDownloadBlocks(const _CELLITEM& item, const uint8_t* image, uint32_t* size,
                                                const std::atomic<uint32_t>* abort, platform::WindowHandle window,
                                                platform::UINT message, uint8_t nodeId) {
    if (uint32_t code = EnsureOpen()) return code;
    return DownloadBlocks(item.modbusAddress, image, size, 0, abort, window, message, 0, nodeId);
}

// Unlike ClassifyBlockResult, this falls back to segments only for the "not supported" code, and
// there the system manager mark is what permits the fallback instead of forbidding it.
CChannel::FirmwareBlockOutcome CModbusChannel::ClassifyFirmwareBlocks(uint32_t code, bool hasErrorCell,
                                                                      int* result) const {
    *result = static_cast<int>(code);
    if (code == 0) return FirmwareBlockOutcome::Done;
    if (code == kModbusDownloadAborted) return FirmwareBlockOutcome::Aborted;
    if (code != kModbusDownloadNotSupported) return FirmwareBlockOutcome::Failed;
    // A device that keeps its own error cell refused the image itself; one with a system manager takes
    // it in segments.
    if (hasErrorCell) {
        *result = static_cast<int>(kModbusFirmwareRefused);
        // Tested before the mark, so an error cell wins even on a node with a system manager.
        return FirmwareBlockOutcome::Failed;
    }
    return SystemManagerMark() ? FirmwareBlockOutcome::UseSegments : FirmwareBlockOutcome::Failed;
}

int CModbusChannel::SegmentDownloadStart(uint8_t nodeId, const _CELLITEM& item, const void* data, uint32_t size) {
    if (uint32_t code = EnsureOpen()) return static_cast<int>(code);
    return static_cast<int>(WriteValue(nodeId, item.modbusAddress, size, data));
}

int CModbusChannel::SegmentDownloadAbort(uint8_t nodeId, const _CELLITEM& item) {
    // SdoAbort puts the recorded error back afterwards, so the cause of the abort can still be
    // reported.
    return static_cast<int>(SdoAbort(nodeId, item.modbusAddress));
}

// size works both ways: on entry it is the buffer's capacity, which selects a plain register read
// for 1 to 4 bytes or the SDO initiate for other values.
uint32_t CModbusChannel::SegmentUploadStart(uint8_t nodeId, const _CELLITEM& item, void* first, uint32_t* size) {
    return SdoInitiateUpload(nodeId, item.modbusAddress, first, size);
}

// Opens the port if needed and reads one probe value. The guard period is not used here;
// CMain::OpenNodeLink sets the due time from it.
int CModbusChannel::GuardOpen(uint8_t nodeId, uint16_t) {
    uint32_t code = EnsureOpen();
    if (code == 0) {
        uint16_t value = 0;
        code = static_cast<uint32_t>(ReadByAddress(nodeId, kGuardProbeRegister, 2, &value));
    }
    return static_cast<int>(code);
}

CChannel::LineState CModbusChannel::GuardLineState() const {
    const int32_t last = LastItemResult();
    // An exception counts as an answer, because a device has to be present to send one.
    if (last == 0 || last == static_cast<int32_t>(kModbusDeviceException)) return LineState::Answered;
    return last == static_cast<int32_t>(kNoExchangeYet) ? LineState::Idle : LineState::Failed;
}

bool CModbusChannel::GuardProbe(uint8_t nodeId) {
    uint16_t value = 0;
    return ReadByAddress(nodeId, kGuardProbeRegister, 2, &value) == 0;
}

bool CModbusChannel::GuardRearm() {
    if (EnsureOpen() != 0) return false;
    // The marker makes GuardLineState report Idle until another item result replaces it, so the
    // guard judges only what happened since the re-arm. If the port cannot be opened, the old
    // result stays.
    SetLastItemResult(static_cast<int32_t>(kNoExchangeYet));
    return true;
}

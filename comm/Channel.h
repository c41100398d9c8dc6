#pragma once
// What the core asks of a channel. The core holds one object per channel entry and never asks which
// kind it is: where channels behave differently and the difference is no operation of its own, a
// capability query says so. Results are 0, a channel's own code, or a core code (negative) with the
// core's last error set.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/CoreResult.h"
#include "platform/Messages.h"

class CBridgeBrask;
class CDeviceIdentity;
class CLastError;
class CParamDw;
struct CNodeKey;
struct _CELLITEM;

// The low bytes of a 32-bit value kept by the item's sign rule, as a read delivers it.
uint32_t ApplyReadWidth(uint32_t value, const _CELLITEM* item);
// Sets the core's last error to the result and returns its code.
int FailCore(CLastError* error, CoreResult result);

class CChannel {
public:
    virtual ~CChannel() = default;

    // ---- texts
    // The text of one of the channel's own result codes, as the last error carries it.
    virtual std::string ResultText(uint32_t code) const { return std::to_string(code); }

    // ---- open, close, status
    // False when the channel cannot work on this system (its library missing or incomplete): it is
    // listed, not available.
    virtual bool Probe() { return true; }
    // The facade's parameter block (its layout is the channel kind's); a channel whose block sets
    // the core's defaults for new nodes fills `defaults`.
    struct NodeDefaults {
        bool set = false;
        uint16_t guardPeriodMs = 0;
        uint8_t lifeFactor = 0;
    };
    virtual int ApplyParameterBlock(const void* block, NodeDefaults* defaults) = 0;
    // Closes what the facade's close of this channel closes.
    virtual int CloseChannel() = 0;
    // The whole channel, as the core's teardown closes it.
    virtual void Shutdown() {}

    // ---- identification: the node's identity, its key within the channel, the mode
    // (1 boot loader, 2 application), the word order and the build.
    virtual int Identify(uint32_t* nodeKey, uint8_t nodeId, CDeviceIdentity* identity, CNodeKey* key, uint32_t* mode,
                         uint8_t* wordSwap, uint32_t* build) = 0;

    // ---- items of 1 to 4 bytes by the item's address; values in host order.
    virtual int WriteItem(bool wordSwap, const _CELLITEM* item, uint32_t value, uint8_t nodeId) = 0;
    virtual int ReadItem(bool wordSwap, const _CELLITEM* item, uint32_t* value, uint8_t nodeId) = 0;
    // Registers as raw bytes; false when the channel has no registers.
    virtual bool HasRegisters() const { return false; }
    virtual int ReadRegisterBytes(uint16_t, uint8_t, void*, uint8_t) { return -1; }
    virtual int WriteRegisterWords(uint16_t, uint16_t, const uint16_t*, uint8_t) { return -1; }
    // Register blocks of adjacent cells may be read in one request (the dictionary's compact size).
    virtual bool ReadsRegisterBlocks() const { return false; }

    // ---- synchronous domains
    virtual int WriteDomain(const _CELLITEM& item, const void* data, uint32_t size, uint8_t nodeId) = 0;
    // `size`: in the capacity, out the bytes read.
    virtual int ReadDomain(const _CELLITEM& item, void* buffer, uint32_t* size, uint8_t nodeId) = 0;

    // ---- domain transfer threads
    enum class TransferPath { None, Blocks, Segments, Exchange, Jobs };
    // How the transfer threads move a domain on this channel.
    virtual TransferPath DomainTransferPath() const { return TransferPath::None; }
    // What a block transfer's result means for the thread.
    enum class BlockOutcome { Done, Aborted, UseSegments, FailedUnposted };
    virtual BlockOutcome ClassifyBlockResult(uint32_t code, bool download) const {
        (void)download;
        return code == 0 ? BlockOutcome::Done : BlockOutcome::FailedUnposted;
    }
    // Block transfers from and into an open file descriptor (download) or a buffer or descriptor
    // (upload, `fileMode`); the channel posts progress and the final message itself.
    virtual uint32_t DomainDownloadBlocks(const _CELLITEM&, int*, uint32_t*, const std::atomic<uint32_t>*,
                                          platform::WindowHandle, platform::UINT, uint8_t) {
        return 1;
    }
    virtual uint32_t DomainUploadBlocks(const _CELLITEM&, void*, bool, uint32_t*, const std::atomic<uint32_t>*,
                                        platform::WindowHandle, platform::UINT, uint8_t) {
        return 1;
    }
    // Segment steps: the initiate (the whole value when it fits the initiate), the segments, the
    // aborts; -1 where the channel has none.
    virtual bool HasSegments() const { return false; }
    virtual int SegmentDownloadStart(uint8_t, const _CELLITEM&, const void*, uint32_t) { return -1; }
    virtual uint32_t SegmentDownload(uint8_t, const void*, uint8_t, bool) { return 1; }
    virtual int SegmentDownloadAbort(uint8_t, const _CELLITEM&) { return -1; }
    virtual uint32_t SegmentUploadStart(uint8_t, const _CELLITEM&, void*, uint32_t*) { return 1; }
    virtual uint32_t SegmentUpload(uint8_t, void*, uint8_t*, uint8_t*) { return 1; }
    virtual int SegmentUploadAbort(uint8_t) { return -1; }
    // A segmented upload driven from outside ends with the attempts its initiate saved.
    virtual void SegmentUploadEnd() {}
    virtual uint32_t EnsureOpen() { return 0; }
    // Exchange: the whole domain in one request with the caller's time-out and no progress of its
    // own; false from the check when no node is open to take it.
    virtual bool ExchangeNodeOpen() { return false; }
    virtual int ExchangeDomainWrite(const _CELLITEM&, const void*, uint32_t*, uint32_t) { return -1; }
    virtual int ExchangeDomainRead(const _CELLITEM&, void*, uint32_t*, uint32_t) { return -1; }
    virtual std::string ExchangeErrorText() const { return {}; }
    // Jobs: the channel runs the whole domain as a job of its own and reports the bytes done so far;
    // the result is the job's, with the core's last error set on failure.
    virtual int JobDomainWrite(const _CELLITEM&, const void*, uint32_t, const std::function<void(uint32_t)>&) {
        return CoreResultCode(CoreResult::ChannelNotAvailable);
    }
    virtual int JobDomainRead(const _CELLITEM&, void*, uint32_t, const std::function<void(uint32_t)>&) {
        return CoreResultCode(CoreResult::ChannelNotAvailable);
    }

    // ---- firmware download: how the image goes to the node, and the steps of each way.
    // Blocks: the block transfer from memory with the segments behind it; Library: one job of the
    // bridge library; Bridge: the image stored on the bridge as a data block (or written in one
    // exchange when storing it failed). None: the channel takes no firmware.
    enum class FirmwareRoute { None, Blocks, Library, Bridge };
    virtual FirmwareRoute FirmwareDownloadRoute() const { return FirmwareRoute::None; }
    // Blocks: the transfer posts its own codes; what its result means for the download (`result`
    // receives the download's result for Failed).
    enum class FirmwareBlockOutcome { Done, Aborted, UseSegments, Failed };
    virtual uint32_t FirmwareDownloadBlocks(const _CELLITEM&, const uint8_t*, uint32_t*, const std::atomic<uint32_t>*,
                                            platform::WindowHandle, platform::UINT, uint8_t) {
        return 1;
    }
    virtual FirmwareBlockOutcome ClassifyFirmwareBlocks(uint32_t code, bool hasErrorCell, int* result) const {
        (void)hasErrorCell;
        *result = static_cast<int>(code);
        return code == 0 ? FirmwareBlockOutcome::Done : FirmwareBlockOutcome::Failed;
    }
    // Library: the whole image in one job of the library, progress posted as the bytes still to send.
    struct FirmwareJob {
        const _CELLITEM* item = nullptr;
        const uint8_t* image = nullptr;
        uint32_t size = 0;
        uint32_t timeoutMs = 0;
        platform::WindowHandle window;
        platform::UINT message = 0;
        const std::atomic<uint32_t>* abort = nullptr;
    };
    virtual int FirmwareLibraryDownload(const FirmwareJob&) { return CoreResultCode(CoreResult::ChannelNotAvailable); }
    // Bridge: the image kept on the bridge between preparation and download.
    virtual int FirmwareStoreImage(const uint8_t*, uint32_t, uint16_t*) {
        return CoreResultCode(CoreResult::ChannelNotAvailable);
    }
    virtual int FirmwareDestroyImage(uint16_t) { return 0; }
    virtual int FirmwareWriteStored(const _CELLITEM&, uint16_t, bool, platform::WindowHandle, platform::UINT, uint32_t*,
                                    uint32_t) {
        return CoreResultCode(CoreResult::ChannelNotAvailable);
    }
    // The node must be switched before it takes firmware (a CANopen node behind the bridge), and the
    // time-out of the try that switches it.
    virtual bool FirmwareSwitchesNode() const { return false; }
    virtual uint32_t FirmwareTryTimeoutMs() const { return 0; }
    // Stops a running firmware transfer at the peer (the bridge's abort record).
    virtual void FirmwareAbort() {}

    // ---- read groups the channel runs itself (group ids are the channel's)
    virtual bool RunsOwnGroups() const { return false; }
    // The core's own groups on this channel (its register items and simulated nodes).
    virtual bool HasCoreGroups() const { return false; }
    virtual int OwnGroupCreate(platform::WindowHandle, platform::UINT) { return -1; }
    virtual int OwnGroupDestroy(int) { return -1; }
    virtual void OwnGroupDestroyAll() {}
    virtual int OwnGroupAddItem(int, const _CELLITEM*, bool, void*, uint32_t, int*, uint32_t*) { return -1; }
    // A cell variable of an own group that fills a parameter cell and posts its changes.
    virtual int OwnGroupAddCell(int, const _CELLITEM*, CParamDw*, uint32_t) {
        return CoreResultCode(CoreResult::ChannelNotAvailable);
    }
    virtual bool OwnGroupRemoveItem(int, int) { return false; }
    virtual int OwnGroupExecute(int, bool, int) { return -1; }
    virtual int OwnGroupStop(int) { return -1; }
    virtual int OwnGroupClear(int) { return -1; }
    // The debug dump of the channel's own groups.
    virtual std::string OwnGroupsDump() { return {}; }

    // ---- link state, offline and cyclic pause as the device object asks for them
    // The line is connected (a node-based channel: the current node's link).
    virtual bool LinkUp() { return false; }
    // A node of this channel was taken offline: closes what goes with it (the serial line, the
    // bridge node); the channel's own code on failure.
    virtual int CloseForOfflineNode(uint32_t nodeKey) {
        (void)nodeKey;
        return 0;
    }
    // Own groups' cyclic reads: paused (1 when they did not pause within the wait) and resumed.
    virtual int PauseOwnCyclic(uint32_t waitMs) {
        (void)waitMs;
        return 0;
    }
    virtual void ResumeOwnCyclic() {}
    // How many cells one of the channel's own read groups takes; 0 unknown.
    virtual int GroupCapacity() const { return 0; }

    // ---- node guard
    enum class GuardKind { None, Traffic, Status };
    // Traffic: the guard watches the channel's last item result and probes an idle line; Status:
    // the channel's own connection status tells (no bus traffic).
    virtual GuardKind Guard() const { return GuardKind::None; }
    // Traffic guard: arms the link of a node (a probe read); the period is timed by the core.
    virtual int GuardOpen(uint8_t, uint16_t) { return CoreResultCode(CoreResult::ChannelNotAvailable); }
    // What the last exchange says: the device answered (an exception included), nothing was
    // exchanged since the last re-arm, or the exchange failed.
    enum class LineState { Answered, Idle, Failed };
    virtual LineState GuardLineState() const { return LineState::Failed; }
    virtual bool GuardProbe(uint8_t) { return false; }
    virtual bool GuardLineFailed() const { return false; }
    // False when the line cannot be opened.
    virtual bool GuardRearm() { return false; }
    // Status guard: arms and asks the current node; closes it once lost.
    virtual int GuardOpenStatus(uint16_t, uint64_t) { return CoreResultCode(CoreResult::ChannelNotAvailable); }
    virtual bool GuardNodeAlive() { return false; }
    // Re-arms the link once a guard period: false when the channel cannot go on (the node is lost).
    virtual bool GuardRearmStatus(uint64_t) { return false; }
    virtual void GuardCloseNode() {}

    // ---- the status window of a bridge connection
    // The fieldbus bridge connection that carries the current node; null when the channel has none
    // or the node is not open. Shared: the connection outlives its node while the caller holds it.
    virtual std::shared_ptr<CBridgeBrask> CurrentNodeBridge() { return nullptr; }
};

// Firmware download and preparation: the file read into the firmware container (and stored on a TCP
// bridge), the image sent to "download_firmware" over the channel at hand, the device waited for and
// identified again after its restart.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>

#include "comm/Main.h"
#include "comm/MainRecords.h"
#include "comm/TransferCodes.h"
#include "comm/detail/DownloadFw.h"
#include "comm/detail/TransferNotifier.h"
#include "model/DeviceIdentity.h"
#include "model/FirmwareContainer.h"
#include "platform/CrashHandler.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kFirmwareCell = "download_firmware";
constexpr const char* kUnlockCell = "enabling_key";
constexpr uint32_t kSegmentBytes = 7;
constexpr uint32_t kBridgeFirmwareTimeoutMs = 655000;
constexpr uint32_t kSwitchCommand = 5100;
constexpr uint32_t kGuardMarginMs = 200;
// The wait before the delayed abort in FirmwareBridgeExchange, longer when the device was unlocked
// and the whole image is being sent.
constexpr uint32_t kDelayedAbortUnlockedMs = 2000, kDelayedAbortLockedMs = 1000;
constexpr uint32_t kDelayedAbortBytes = 100;
// The device is identified this often after a successful transfer, this far apart.
constexpr int kIdentifyTries = 15;
constexpr uint32_t kIdentifyPauseMs = 100;
constexpr int kIdentifyAfterProbeTries = 3;
constexpr int kStartThreadFailed = -43;
constexpr int kPrepareWaitSteps = 200;
constexpr uint8_t kRoleFlagFirmware = 1;
// A result posted as done besides 0 (an upload aborted by the user).
constexpr int kDoneAlso = 306;

// One percent of the image, held between 100 and 500 bytes: 20000 bytes give 200, 5000 bytes give
// 100 instead of 50, 100000 bytes give 500 instead of 1000.
uint32_t ProgressStep(uint32_t size) {
    const auto step = static_cast<uint32_t>(std::lround(size / 100.0));
    return std::clamp<uint32_t>(step, 100, 500);
}

// A box raised by the download thread is answered on the thread of the prompt handler; the transfer
// goes on without waiting for the user.
void ShowFromWorker(const std::string& text, const std::string& caption) {
    // The strings are captured by copy because the detached thread can outlive the caller's. If
    // the thread cannot be started the box is dropped and the transfer's result is unaffected.
    try {
        std::thread(platform::withCrashStack([text, caption] {
            platform::messageBox(text, caption, platform::MB_OK);
        })).detach();
    } catch (const std::system_error&) {}
}

// The running component matches the image's in every field the image gives (an older header gives
// code and major only).
bool RunsImage(const CIdentity& running, const CIdentity& image) {
    if (running.code != image.code || running.version.major != image.version.major) return false;
    // With majorOnly set, minor and patch are skipped: an image that gives just major 3 accepts a
    // running 3.4.1, while an image of 3.4.0 refuses it.
    if (!image.version.majorOnly &&
        (running.version.minor != image.version.minor || running.version.patch != image.version.patch))
        return false;
    // The prerelease state must agree even for a majorOnly image. The prerelease number counts
    // only when that state is not 0.
    if (running.version.prereleaseState != image.version.prereleaseState) return false;
    return image.version.prereleaseState == 0 || running.version.prereleaseNumber == image.version.prereleaseNumber;
}

std::string IdentityText(const CIdentity& identity) {
    const std::string text = identity.GetCodeVersionText();
    return text.empty() ? std::string("nothing") : text;
}

}  // namespace

// Progress and results reach the caller as window messages. Without a window nothing is posted,
// and the outcome can still be read with GetFirmwareLastError.
void CMain::FirmwarePost(platform::WPARAM code, uint32_t value) {
    if (m_firmware && m_firmware->window)
        platform::postMessage(m_firmware->window, m_firmware->message, code, static_cast<platform::LPARAM>(value));
}

// Returns true when the abort flag ended the wait, at once if the flag was set before the call,
// and false when the full time has passed. The predicate also covers spurious wakeups.
bool CMain::FirmwareWait(uint32_t ms) {
    std::unique_lock lock(m_firmwareWakeMutex);
    return m_firmwareWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_firmwareAbort.load() != 0; });
}

bool CMain::FirmwareImagePrepared() const {
    std::lock_guard lock(m_firmwareMutex);
    return m_firmware && m_firmware->prepared && m_firmware->Image();
}

// This is the copy taken at the end of the last download, so later calls that change m_lastError
// do not alter it.
CLastError::Snapshot CMain::GetFirmwareLastError() const {
    std::lock_guard lock(m_firmwareMutex);
    return m_firmwareError;
}

// The download is told to abort before the joins, so they do not wait for the rest of the image. A
// running preparation has no abort and is waited out. The delayed abort comes last because the
// download thread is what starts it: once that is joined, no new one can appear.
void CMain::StopFirmwareThreads() {
    if (m_firmwareDownloadRunning.load()) AbortTransfer();
    if (m_firmwarePrepareThread.joinable()) m_firmwarePrepareThread.join();
    if (m_firmwareDownloadThread.joinable()) m_firmwareDownloadThread.join();
    if (m_delayedAbortThread.joinable()) m_delayedAbortThread.join();
}

// ---------------------------------------------------------------------------------------------
// Preparation

int CMain::PrepareFirmware(const std::string& path, platform::WindowHandle window, bool unlock) {
    const int channel = m_currentChannel;
    if (channel < 0 || channel >= m_channelCount || !m_channels[channel]) return Fail(CoreResult::WrongChannel);
    const int nodeIndex = FindNode(m_defaultNodeId, channel);
    _NODEINFO* node = GetNode(nodeIndex);
    if (!node) return Fail(CoreResult::NodeNotFound);
    CVocabolario* voc = NodeVocabulary(node);
    const _CELLITEM* item = voc ? voc->FindItem(kFirmwareCell) : nullptr;
    if (!item) return Fail(CoreResult::CellNotFound);
    if (!item->IsWritable()) return Fail(CoreResult::NotWritable);
    // The running download sends the image that a new preparation would free.
    if (m_firmwareDownloadRunning.load() || m_firmwarePrepareRunning.load()) return Fail(CoreResult::NodeBusyTransfer);
    {
        std::lock_guard lock(m_firmwareMutex);
        if (!m_firmware) m_firmware = std::make_unique<CDownloadFw>();
        CDownloadFw& fw = *m_firmware;
        // The cell description is copied, so the worker threads do not hold a pointer into the
        // vocabulary.
        fw.item = *item;
        fw.unlock = unlock;
        fw.nodeIndex = nodeIndex;
        fw.channelIndex = channel;
        fw.core = this;
        fw.window = window;
        fw.message = kFirmwareMessage;
    }
    // The same path with its image still loaded needs no second read, and the message is posted as
    // if the thread had run. After a download the image is gone, so the same path is read again.
    if (FirmwareImagePrepared() && m_firmware->filePath == path) {
        FirmwarePost(kFirmwarePrepared, 0);
        return 0;
    }
    FreeFirmwareImage();
    // Set before the thread starts, because FirmwarePrepareThread reads the path without taking
    // the mutex.
    m_firmware->filePath = path;
    // Assigning to a std::thread that is still joinable ends the program, so a finished thread has
    // to be joined first.
    if (m_firmwarePrepareThread.joinable()) m_firmwarePrepareThread.join();
    // Raised before the thread exists, so that no moment is left in which the work is under way
    // but not visible. The thread lowers it at its end, and the failure path below lowers it when
    // there is no thread.
    m_firmwarePrepareRunning = true;
    try {
        m_firmwarePrepareThread = std::thread(platform::withCrashStack(&CMain::FirmwarePrepareThread), this);
    } catch (const std::system_error&) {
        m_firmwarePrepareRunning = false;
        return Fail(kStartThreadFailed, "starting Firmware prepare thread");
    }
    return 0;
}

// Reads the file into a local container and publishes the result under m_firmwareMutex in one
// step, so FirmwareImagePrepared sees either no image or a complete one. On a bridge the image is
// also stored there before the end is posted.
void CMain::FirmwarePrepareThread() {
    CDownloadFw& fw = *m_firmware;
    FirmwarePost(kFirmwarePrepareStarted, 0);
    auto container = std::make_unique<CFirmwareContainer>();
    std::string refusal;
    try {
        refusal = container->ReadFirmwareInfo(fw.filePath, kRoleFlagFirmware);
    } catch (const std::bad_alloc&) {
        // A worker that throws ends the program: a file too large to decode is a refused file.
        container = std::make_unique<CFirmwareContainer>();
        refusal = "not enough memory to read the firmware file";
    }
    // A file that reads without complaint but holds no image bytes is refused as well, with the
    // text "empty firmware image".
    const bool accepted = refusal.empty() && container->GetImage() && container->GetImageSize() > 0;
    {
        std::lock_guard lock(m_firmwareMutex);
        fw.refusal = accepted ? std::string() : (refusal.empty() ? std::string("empty firmware image") : refusal);
        fw.prepared = accepted;
        // Identity and boot mark are reset first, so that FirmwareVerify cannot compare the device
        // with the component of an earlier file.
        fw.imageIdentity.Clear();
        fw.imageBoot = false;
        if (accepted) {
            const CXmlNode& root = container->GetRoot();
            if (const CXmlNode* component = root.FindChild("Component"))
                fw.imageIdentity = CIdentity(component->FindChild("Identity"));
            // A root element named Boot makes FirmwareVerify compare the image with the device's
            // boot loader instead of its firmware.
            fw.imageBoot = root.GetName() == "Boot";
        }
        // A file the container refused is not kept: nothing of it may reach the device.
        fw.container = accepted ? std::move(container) : nullptr;
    }
    const _CHANNELENTRY* entry = GetChannel(fw.channelIndex);
    if (accepted && entry && entry->channel &&
        entry->channel->FirmwareDownloadRoute() == CChannel::FirmwareRoute::Bridge) {
        FirmwarePost(kFirmwareStoring, fw.ImageSize());
        uint16_t block = 0;
        // A failed store does not refuse the file. Block 0 means nothing is stored, and
        // FirmwareTransfer then sends the image from memory through FirmwareBridgeExchange.
        if (entry->channel->FirmwareStoreImage(fw.Image(), fw.ImageSize(), &block) != 0) block = 0;
        fw.dataBlock = block;
    }
    FirmwarePost(kFirmwarePrepared, 0);
    m_firmwarePrepareRunning = false;
}

// Refuses while a download runs, since that thread reads the image without the mutex. A running
// preparation is given up to 200 steps of 10 ms, about 2 seconds, and is then reported as busy.
// With nothing prepared the call succeeds.
int CMain::FreeFirmwareImage() {
    if (m_firmwareDownloadRunning.load()) return Fail(CoreResult::NodeBusyTransfer);
    for (int i = 0; i < kPrepareWaitSteps && m_firmwarePrepareRunning.load(); ++i) std::this_thread::sleep_for(10ms);
    if (m_firmwarePrepareRunning.load()) return Fail(CoreResult::NodeBusyTransfer);
    if (m_firmwarePrepareThread.joinable()) m_firmwarePrepareThread.join();
    if (!m_firmware) return 0;
    uint16_t block = 0;
    {
        std::lock_guard lock(m_firmwareMutex);
        m_firmware->container.reset();
        m_firmware->prepared = false;
        m_firmware->refusal.clear();
        // The block number is taken out and zeroed under the mutex, so the same block is not
        // destroyed twice. The call to the bridge follows after the mutex is released, because it
        // may take time.
        block = m_firmware->dataBlock;
        m_firmware->dataBlock = 0;
    }
    const _CHANNELENTRY* entry = GetChannel(m_firmware->channelIndex);
    if (block && entry && entry->channel) entry->channel->FirmwareDestroyImage(block);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Start and abort

int CMain::StartFirmwareDownload(uint32_t restartWaitMs, bool fileDownload) {
    if (m_firmwareDownloadRunning.load()) return Fail(CoreResult::NodeBusyTransfer);
    // The preparation posts its end before its thread is done.
    for (int i = 0; i < kPrepareWaitSteps && m_firmwarePrepareRunning.load(); ++i) std::this_thread::sleep_for(10ms);
    if (m_firmwarePrepareRunning.load()) return Fail(CoreResult::NodeBusyTransfer);
    if (m_firmwarePrepareThread.joinable()) m_firmwarePrepareThread.join();
    {
        std::lock_guard lock(m_firmwareMutex);
        if (!m_firmware || !m_firmware->prepared || !m_firmware->Image()) {
            // The refusal kept by FirmwarePrepareThread is added to the error, so the caller
            // learns why there is no image, for example "firmware missing: empty firmware image".
            const std::string refusal = m_firmware ? m_firmware->refusal : std::string();
            m_lastError.Set(kFirmwareMissing,
                            refusal.empty() ? std::string("firmware missing") : "firmware missing: " + refusal);
            return kFirmwareMissing;
        }
        m_firmware->restartWaitMs = restartWaitMs;
        m_firmware->fileDownload = fileDownload;
        m_firmware->sentPosted = false;
    }
    // An abort left over from an earlier download would end this one at its first check. It must
    // be cleared before the thread starts, or a new abort could be wiped out.
    m_firmwareAbort = 0;
    if (m_firmwareDownloadThread.joinable()) m_firmwareDownloadThread.join();
    m_firmwareDownloadRunning = true;
    try {
        m_firmwareDownloadThread = std::thread(platform::withCrashStack(&CMain::FirmwareDownloadThread), this);
    } catch (const std::system_error&) {
        m_firmwareDownloadRunning = false;
        return Fail(kStartThreadFailed, "starting Download firmware thread");
    }
    return 0;
}

// This is a request and returns without waiting for the download to end; its result is still
// posted by the download thread.
int CMain::AbortTransfer() {
    // Every wait of the download ends on the flag; a serial transfer stops between blocks or segments.
    {
        // The flag is changed under the mutex of the waits. Otherwise a thread that has just
        // tested it and is about to sleep would miss the notification and wait its full time.
        std::lock_guard lock(m_firmwareWakeMutex);
        m_firmwareAbort = 1;
    }
    // FirmwareWait and DelayedAbortThread share this condition variable. The delayed abort tests
    // its own flag, so it goes back to sleep after this wakeup.
    m_firmwareWake.notify_all();
    // The bridge's abort record ends whatever exchange runs there: only a download is stopped by it.
    const _CHANNELENTRY* entry = GetChannel(m_currentChannel);
    if (m_firmwareDownloadRunning.load() && entry && entry->channel) entry->channel->FirmwareAbort();
    return 0;
}

// Interrupts a bridge exchange after m_delayedAbortMs unless FirmwareBridgeExchange cancels it
// first. It leaves m_firmwareAbort alone, so the waits in FirmwareVerify still run their full time
// and the transfer is not reported as aborted by the user.
void CMain::DelayedAbortThread() {
    bool cancelled = false;
    {
        std::unique_lock lock(m_firmwareWakeMutex);
        cancelled = m_firmwareWake.wait_for(lock, std::chrono::milliseconds(m_delayedAbortMs),
                                            [this] { return m_firmware->cancelDelayedAbort; });
    }
    // Only the peer is told: the download thread sees its exchange fail.
    const _CHANNELENTRY* entry = GetChannel(m_firmware->channelIndex);
    if (!cancelled && entry && entry->channel) entry->channel->FirmwareAbort();
    m_delayedAbortRunning = false;
}

// ---------------------------------------------------------------------------------------------
// Download thread

int CMain::FirmwareCellWrite(_NODEINFO* node, const char* name, uint32_t value) {
    CVocabolario* voc = NodeVocabulary(node);
    const _CELLITEM* item = voc ? voc->FindItem(name) : nullptr;
    if (!item) return Fail(CoreResult::CellNotFound);
    // The thread itself holds the node transfer-busy: it takes the mutex without waiting for the flag.
    if (!node->mutex.try_lock_for(std::chrono::milliseconds(node->lockTimeoutMs))) return Fail(CoreResult::NodeBusy);
    const int code = WriteItem(node->WordSwap(), item, &value, node->NodeId(), m_firmware->channelIndex);
    // The cache follows the device: a refused write leaves the old value there.
    if (code == 0) node->cache[item->name] = value;
    node->mutex.unlock();
    return code;
}

// Takes the mutex in the same way as FirmwareCellWrite but leaves the cache alone. The value is
// meaningful only with a return of 0, which is why callers preset or check it.
int CMain::FirmwareCellRead(_NODEINFO* node, const char* name, uint32_t* value) {
    CVocabolario* voc = NodeVocabulary(node);
    const _CELLITEM* item = voc ? voc->FindItem(name) : nullptr;
    if (!item) return Fail(CoreResult::CellNotFound);
    if (!node->mutex.try_lock_for(std::chrono::milliseconds(node->lockTimeoutMs))) return Fail(CoreResult::NodeBusy);
    const int code = ReadItem(node->WordSwap(), item, value, node->NodeId(), m_firmware->channelIndex);
    node->mutex.unlock();
    return code;
}

// Runs a download from start to end: transfer, release of the image, identification of the device,
// release of the node, relocking, then the result. fw is used mostly without the mutex, which
// relies on m_firmwareDownloadRunning keeping the other entry points from changing it.
void CMain::FirmwareDownloadThread() {
    // The transfer functions add their own error only where the code is still 0, so an old error
    // would hide the new one.
    m_lastError.Clear();
    CDownloadFw& fw = *m_firmware;
    _NODEINFO* node = GetNode(fw.nodeIndex);
    _CHANNELENTRY* entry =
        fw.channelIndex >= 0 && fw.channelIndex < m_channelCount ? m_channels[fw.channelIndex].get() : nullptr;
    StopNodeGuard();
    // Tells whether this thread set transferBusy. Without it a failure before takeNode would clear
    // a flag that belongs to another transfer.
    bool busy = false;
    int result = 0;
    if (!node || !entry || !entry->channel) {
        result = Fail(CoreResult::NodeNotFound);
    } else {
        result = FirmwareTransfer(entry, node, &busy);
    }
    const CChannel::FirmwareRoute route =
        entry && entry->channel ? entry->channel->FirmwareDownloadRoute() : CChannel::FirmwareRoute::None;
    // The image goes in any case; the data block with it.
    {
        std::lock_guard lock(m_firmwareMutex);
        // Only the container goes. imageIdentity and imageBoot stay in fw, because FirmwareVerify
        // needs them after this point.
        fw.container.reset();
        fw.prepared = false;
    }
    if (fw.dataBlock && entry && entry->channel) entry->channel->FirmwareDestroyImage(fw.dataBlock);
    fw.dataBlock = 0;
    if (node && entry && entry->channel) {
        if (route == CChannel::FirmwareRoute::Bridge && result == 0 && entry->channel->FirmwareSwitchesNode()) {
            // This write is a side step: its failure must not replace the error of the transfer,
            // so the error is saved and put back.
            const CLastError::Snapshot kept = m_lastError.Get();
            FirmwareCellWrite(node, "CanEmcyRetentReset", 0);
            m_lastError.Restore(kept);
        }
        // A channel with a route is verified even if the transfer failed early, for example at the
        // unlock, because the node's state has to be taken from the device again. Without a route
        // nothing was sent and the result stays as it is.
        if (busy || route != CChannel::FirmwareRoute::None) result = FirmwareVerify(entry, node, result);
    }
    // Released before the unlock cell is written below. WriteCellByName is called here and in
    // FirmwareTransfer while this thread does not hold the flag; in between, the cells go through
    // FirmwareCellWrite and FirmwareCellRead.
    if (busy) node->transferBusy = 0;
    if (fw.unlock && node) {
        // The device stays locked after the transfer whatever its outcome.
        const CLastError::Snapshot kept = m_lastError.Get();
        const uint32_t zero = 0;
        WriteCellByName(kUnlockCell, &zero, node->NodeId(), fw.channelIndex);
        m_lastError.Restore(kept);
    }
    {
        std::lock_guard lock(m_firmwareMutex);
        // Stored before the result is posted, so the receiver of the message can ask
        // GetFirmwareLastError at once.
        m_firmwareError = m_lastError.Get();
    }
    if (result == 0 || result == kDoneAlso)
        FirmwarePost(kFirmwareDone, 0);
    else
        FirmwarePost(kFirmwareFailed, static_cast<uint32_t>(result));
    // Lowered last: until here a new start, preparation or release of the image is refused with
    // NodeBusyTransfer, which protects the fields this thread still uses.
    m_firmwareDownloadRunning = false;
}

// Chooses the way of the transfer: a block stored on the bridge first, otherwise by the channel's
// route. The unlock comes before the node is taken, so a refused unlock leaves transferBusy
// untouched.
int CMain::FirmwareTransfer(_CHANNELENTRY* entry, _NODEINFO* node, bool* busy) {
    CDownloadFw& fw = *m_firmware;
    CChannel& channel = *entry->channel;
    const CChannel::FirmwareRoute route = channel.FirmwareDownloadRoute();
    const uint32_t unlockKey = kFirmwareUnlockKey;
    // The mutex is held just long enough to set transferBusy. The flag then keeps the node
    // reserved for the whole transfer, while the mutex stays available for the single cell reads
    // and writes made in between. *busy tells FirmwareDownloadThread to clear the flag.
    auto takeNode = [&]() -> int {
        if (!node->mutex.try_lock_for(std::chrono::milliseconds(node->lockTimeoutMs)))
            return Fail(CoreResult::NodeBusy);
        node->transferBusy = 1;
        *busy = true;
        node->mutex.unlock();
        return 0;
    };

    if (route == CChannel::FirmwareRoute::Bridge && fw.dataBlock != 0) {
        if (fw.unlock && WriteCellByName(kUnlockCell, &unlockKey, node->NodeId(), fw.channelIndex) != 0) {
            // The code of the failed write is kept and its text gets one more line. The routes
            // below report kFirmwareUnlockFailed instead.
            m_lastError.Set(m_lastError.Code(), m_lastError.Text() + "\r\nenabling download");
            return m_lastError.Code();
        }
        if (int code = takeNode()) return code;
        return FirmwareBridgeStored(entry, node);
    }
    if (route == CChannel::FirmwareRoute::None)
        return Fail(kFirmwareNotSwitched, "node is not switched to preoperational");
    if (fw.unlock && WriteCellByName(kUnlockCell, &unlockKey, node->NodeId(), fw.channelIndex) != 0)
        return Fail(kFirmwareUnlockFailed, "enabling download");
    if (int code = takeNode()) return code;
    switch (route) {
    case CChannel::FirmwareRoute::Blocks: return FirmwareSerial(entry, node);
    case CChannel::FirmwareRoute::Library: return FirmwareLibrary(entry, node);
    case CChannel::FirmwareRoute::Bridge: return FirmwareBridgeExchange(entry, node);
    case CChannel::FirmwareRoute::None: break;
    }
    return Fail(kFirmwareNotSwitched, "node is not switched to preoperational");
}

// Tries the block transfer first and lets the channel judge its result. FirmwareSegments then
// sends the image again from the start when the channel asks for segments.
int CMain::FirmwareSerial(_CHANNELENTRY* entry, _NODEINFO* node) {
    CDownloadFw& fw = *m_firmware;
    CChannel& channel = *entry->channel;
    uint32_t n = fw.ImageSize();
    const uint32_t code = channel.FirmwareDownloadBlocks(fw.item, fw.Image(), &n, &m_firmwareAbort, fw.window,
                                                         fw.message, node->NodeId());
    CVocabolario* voc = NodeVocabulary(node);
    const bool hasErrorCell = voc && voc->FindItem("ModbusError");
    int result = 0;
    switch (channel.ClassifyFirmwareBlocks(code, hasErrorCell, &result)) {
    case CChannel::FirmwareBlockOutcome::Done: return 0;
    case CChannel::FirmwareBlockOutcome::Aborted: return Fail(kTransferAborted, "operation aborted by the user");
    case CChannel::FirmwareBlockOutcome::UseSegments: return FirmwareSegments(entry, node);
    case CChannel::FirmwareBlockOutcome::Failed: break;
    }
    // An error the channel has already recorded is kept; the general text for the code fills in
    // only when there is none.
    if (m_lastError.Code() == 0) m_lastError.Set(result, channel.ResultText(static_cast<uint32_t>(result)));
    return result;
}

// Opens the transfer with the image size, then sends the image in pieces of up to 7 bytes. The
// abort flag is tested before each piece, so an abort takes effect between two segments.
int CMain::FirmwareSegments(_CHANNELENTRY* entry, _NODEINFO* node) {
    CDownloadFw& fw = *m_firmware;
    CChannel& channel = *entry->channel;
    const uint8_t nodeId = node->NodeId();
    const uint8_t* image = fw.Image();
    const uint32_t size = fw.ImageSize();
    // A failed segment has closed the device's transfer with the SDO abort already (the channel
    // sends it with the failure), so the device does not wait for the rest of the image.
    auto failed = [&](int code) {
        if (m_lastError.Code() == 0) m_lastError.Set(code, channel.ResultText(static_cast<uint32_t>(code)));
        ShowFromWorker(m_lastError.Text(), "Downloading firmware error");
        return code;
    };
    m_lastError.Clear();
    FirmwarePost(kFirmwareSegmentsStarted, size);
    if (int code = WriteValueOnChannel(entry, nodeId, &fw.item, image, size)) return failed(code);
    FirmwarePost(kFirmwareSending, size);
    // Up to 4 bytes fit into the opening SDO request itself, so the write above has already
    // delivered them and no segments may follow.
    if (size > 4) {
        const uint32_t step = ProgressStep(size);
        uint32_t remaining = size, posted = size;
        while (remaining > 0 && !m_firmwareAbort.load()) {
            const uint32_t n = std::min(kSegmentBytes, remaining);
            const uint8_t* chunk = image + (size - remaining);
            // Reduced before the call, so that remaining == 0 marks the last segment. An image of
            // 20 bytes goes as 7, 7 and 6, and the third carries the mark.
            remaining -= n;
            if (uint32_t code = channel.SegmentDownload(nodeId, chunk, static_cast<uint8_t>(n), remaining == 0))
                return failed(static_cast<int>(code));
            // Keeps the window from being flooded with a message per segment. With 20000 bytes the
            // step is 200, so the first message comes after 29 segments, 203 bytes, with 19797
            // remaining.
            if (posted - remaining > step) {
                FirmwarePost(kFirmwareRemaining, remaining);
                posted = remaining;
            }
        }
        // Bytes are left here only after an abort, and the device must be told, or it would keep
        // waiting for the next segment. An abort that arrives after the last segment no longer
        // matters here.
        if (remaining > 0) {
            AbortSdoDownload(entry, nodeId, &fw.item);
            return Fail(kTransferAborted, "operation aborted by the user");
        }
    }
    FirmwarePost(kFirmwareSent, 0);
    // Tells FirmwareVerify that kFirmwareSent is out, so the window gets it once.
    fw.sentPosted = true;
    return 0;
}

int CMain::FirmwareLibrary(_CHANNELENTRY* entry, _NODEINFO*) {
    CDownloadFw& fw = *m_firmware;
    CChannel& channel = *entry->channel;
    if (uint32_t code = channel.EnsureOpen()) {
        if (m_lastError.Code() == 0) m_lastError.Set(static_cast<int>(code), channel.ResultText(code));
        return m_lastError.Code();
    }
    FirmwarePost(kFirmwareSending, fw.ImageSize());
    // The job holds pointers to the image, the cell and the abort flag. They stay valid because
    // FirmwareDownloadThread frees the image after this call has returned.
    CChannel::FirmwareJob job;
    job.item = &fw.item;
    job.image = fw.Image();
    job.size = fw.ImageSize();
    if (const CXmlNode* manage = fw.container->GetRoot().FindChild("Manage")) {
        if (const CXmlNode* timeout = manage->FindChild("Timeout")) {
            // One timeout serves the whole job, so the longest of the three wins: 500, 100 and
            // 3000 give 3000. The job's initial timeoutMs is the lower limit.
            for (const char* name : {"first", "segment", "last"})
                job.timeoutMs = std::max(job.timeoutMs, static_cast<uint32_t>(timeout->GetAttributeLong(name, 0)));
        }
    }
    job.window = fw.window;
    job.message = fw.message;
    job.abort = &m_firmwareAbort;
    const int code = channel.FirmwareLibraryDownload(job);
    if (code == CoreResultCode(CoreResult::ChannelNotAvailable) && m_lastError.Code() == 0)
        return Fail(CoreResult::ChannelNotAvailable);
    if (code != 0 && m_lastError.Code() == 0) m_lastError.SetCode(code);
    return code;
}

// Has the bridge write the image it already stores. On a node that the channel switches, a short
// try comes first; if it is refused, the guarded link is left to expire, the device is unlocked or
// switched, and the full write follows.
int CMain::FirmwareBridgeStored(_CHANNELENTRY* entry, _NODEINFO* node) {
    CDownloadFw& fw = *m_firmware;
    CChannel& channel = *entry->channel;
    const uint32_t size = fw.ImageSize();
    if (channel.FirmwareSwitchesNode()) {
        uint32_t product = 0, guardTime = 0, lifeFactor = 0;
        // A product code that cannot be read counts as 2, so the device is treated like those with
        // a code above 1.
        if (FirmwareCellRead(node, "rd_sw_product_code", &product) != 0) product = 2;
        // Guarding needs both values, read successfully and not 0. If either is missing there is
        // no expiry time to calculate, and the try is skipped.
        const bool guarded = FirmwareCellRead(node, "GuardTime", &guardTime) == 0 &&
                             FirmwareCellRead(node, "LifeTimeFactor", &lifeFactor) == 0 && guardTime != 0 &&
                             lifeFactor != 0;
        // The reads above may fail harmlessly on a device without these cells; their errors must
        // not pass for the error of the transfer.
        m_lastError.Clear();
        if (product > 1 && guarded) {
            FirmwarePost(kFirmwareSwitching, 0);
            const uint32_t window = guardTime * lifeFactor;
            // Taken before the try, so the time the try itself uses counts towards the wait. With
            // a guard time of 100 ms and a factor of 3 the wait ends 300 + 100 + 200 = 600 ms from
            // here; a try of 450 ms leaves 150 ms.
            const auto start = std::chrono::steady_clock::now();
            uint32_t length = size;
            const int tried = channel.FirmwareWriteStored(fw.item, fw.dataBlock, fw.fileDownload, fw.window, fw.message,
                                                          &length, channel.FirmwareTryTimeoutMs());
            if (tried == 0) return 0;
            // The device drops its guarded link after a refused try: wait until it has.
            const auto due = start + std::chrono::milliseconds(window + guardTime + kGuardMarginMs);
            const auto now = std::chrono::steady_clock::now();
            // Rounded up: the wait must not end before the link is surely gone.
            const auto left = due > now ? std::chrono::ceil<std::chrono::milliseconds>(due - now) : 0ms;
            if (FirmwareWait(static_cast<uint32_t>(left.count())))
                return Fail(kTransferAborted, "operation aborted by the user");
            // The refused try is expected at this point, so its error is dropped before the second
            // attempt.
            m_lastError.Clear();
            if (fw.unlock) {
                if (FirmwareCellWrite(node, kUnlockCell, kFirmwareUnlockKey) != 0) {
                    m_lastError.Set(m_lastError.Code(), m_lastError.Text() + "\r\nenabling download");
                    return m_lastError.Code();
                }
            } else if (FirmwareCellWrite(node, "SystemManagerCommand", kSwitchCommand) != 0) {
                return tried;
            }
        }
    }
    // The rate comes from an earlier bridge download. The lower limit of 1 prevents a division by
    // zero.
    const uint32_t rate = std::max<uint32_t>(m_firmwareRate.load(), 1);
    // The rate is in bytes per second, so a tick stands for a fifth of a second: 100000 bytes at
    // 20000 per second give 25 ticks, plus one so that the count is not 0. The product is formed
    // in 64 bits so that a large image does not overflow.
    const uint32_t ticks = static_cast<uint32_t>(static_cast<uint64_t>(size) * 5 / rate) + 1;
    FirmwarePost(kDownloadTicks, ticks);
    const auto start = std::chrono::steady_clock::now();
    uint32_t length = size;
    int result = 0;
    {
        // The block limits the notifier's life to the write, so it is gone before the result is
        // handled.
        commdetail::TransferNotifier notifier(fw.window, fw.message, kDownloadProgress, ticks);
        result = channel.FirmwareWriteStored(fw.item, fw.dataBlock, fw.fileDownload, fw.window, fw.message, &length,
                                             kBridgeFirmwareTimeoutMs);
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A failed write says nothing about the speed, and 0 ms cannot be divided by. 100000 bytes in
    // 4000 ms store 25000 for the next estimate. In 32 bits the product would overflow from about
    // 4.3 million bytes.
    if (result == 0 && ms > 0) m_firmwareRate = static_cast<uint32_t>(static_cast<uint64_t>(size) * 1000 / ms);
    if (result != 0 && m_lastError.Code() == 0) m_lastError.Set(result, channel.ExchangeErrorText());
    return result;
}

// Sends the image from memory through the bridge, for the case that no block is stored there. On a
// guarded node that the channel switches, DelayedAbortThread interrupts the exchange from the side
// while this thread is blocked in it.
int CMain::FirmwareBridgeExchange(_CHANNELENTRY* entry, _NODEINFO* node) {
    CDownloadFw& fw = *m_firmware;
    CChannel& channel = *entry->channel;
    if (!channel.ExchangeNodeOpen()) {
        m_lastError.Set(1, "");
        return 1;
    }
    uint32_t size = fw.ImageSize();
    const uint32_t rate = std::max<uint32_t>(m_firmwareRate.load(), 1);
    const uint32_t ticks = static_cast<uint32_t>(static_cast<uint64_t>(size) * 5 / rate) + 1;
    FirmwarePost(kDownloadTicks, ticks);
    int result = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        commdetail::TransferNotifier notifier(fw.window, fw.message, kDownloadProgress, ticks);
        if (channel.FirmwareSwitchesNode()) {
            uint32_t product = 0, guardTime = 0, lifeFactor = 0;
            if (FirmwareCellRead(node, "rd_sw_product_code", &product) != 0) product = 2;
            const bool guarded = FirmwareCellRead(node, "GuardTime", &guardTime) == 0 &&
                                 FirmwareCellRead(node, "LifeTimeFactor", &lifeFactor) == 0 && guardTime != 0 &&
                                 lifeFactor != 0;
            m_lastError.Clear();
            if (product > 1 && guarded) {
                // The device takes its boot loader's way after an interrupted transfer.
                m_delayedAbortMs = fw.unlock ? kDelayedAbortUnlockedMs : kDelayedAbortLockedMs;
                // Without the unlock just the first 100 bytes are offered, or the whole image if
                // it is shorter. The tick count above was formed from the full size.
                if (!fw.unlock) size = std::min(size, kDelayedAbortBytes);
                if (m_delayedAbortThread.joinable()) m_delayedAbortThread.join();
                {
                    std::lock_guard lock(m_firmwareWakeMutex);
                    // Reset under the mutex before the thread starts; a cancel left from an
                    // earlier download would end the delay at once and no abort would be sent.
                    fw.cancelDelayedAbort = false;
                }
                m_delayedAbortRunning = true;
                try {
                    m_delayedAbortThread = std::thread(platform::withCrashStack(&CMain::DelayedAbortThread), this);
                } catch (const std::system_error&) {
                    // If the thread cannot be started the exchange still goes ahead, without the
                    // timed abort.
                    m_delayedAbortRunning = false;
                }
            }
        }
        FirmwarePost(kDownloadStarted, 0);
        // The call gets its own copy to change, so size still holds the number of bytes offered
        // when the rate is calculated.
        uint32_t length = size;
        result = channel.ExchangeDomainWrite(fw.item, fw.Image(), &length, kBridgeFirmwareTimeoutMs);
    }
    {
        std::lock_guard lock(m_firmwareWakeMutex);
        // The exchange is over, so a pending abort must not hit the next one. It is cancelled
        // under the mutex, woken and joined before FirmwareVerify talks to the device. When no
        // thread was started these steps have no effect.
        fw.cancelDelayedAbort = true;
    }
    m_firmwareWake.notify_all();
    if (m_delayedAbortThread.joinable()) m_delayedAbortThread.join();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (result == 0 && ms > 0) m_firmwareRate = static_cast<uint32_t>(static_cast<uint64_t>(size) * 1000 / ms);
    if (result != 0 && m_lastError.Code() == 0) m_lastError.Set(result, channel.ExchangeErrorText());
    return result;
}

// After the restart the node is identified again: the transfer counts as done only when the device
// runs the image's component (its boot loader for a boot image).
int CMain::FirmwareVerify(_CHANNELENTRY* entry, _NODEINFO* node, int result) {
    CDownloadFw& fw = *m_firmware;
    CChannel& channel = *entry->channel;
    const bool bridge = channel.FirmwareDownloadRoute() == CChannel::FirmwareRoute::Bridge;
    // The image is in the device once the transfer completed: an abort from now on cuts the waits
    // only, and the node's state is still taken from the device.
    bool waitCut = false;
    // The restart wait belongs to the routes other than the bridge. A failed transfer skips it
    // too, as there is no new image to start.
    if (result == 0 && !bridge) {
        if (!fw.sentPosted) FirmwarePost(kFirmwareSent, 0);
        waitCut = FirmwareWait(fw.restartWaitMs);
    }
    CDeviceIdentity identity;
    bool answered = false;
    // After a success the device may still be starting, so up to 15 tries are made with 100 ms
    // between them, 1.4 seconds of pauses in all. After a failure one probe shows whether it is
    // there.
    const int tries = result == 0 ? kIdentifyTries : 1;
    // Failed probes are normal during a restart. Their errors are thrown away by putting this one
    // back after the loops.
    const CLastError::Snapshot kept = m_lastError.Get();
    // A plain cell tells cheaply when the device is back; the identification follows.
    CVocabolario* voc = NodeVocabulary(node);
    const bool probe = voc && voc->FindItem("device_type");
    // Without a device_type cell there is nothing to probe: the first loop is skipped and the
    // identification gets the full number of tries. With the probe answered, 3 are enough.
    bool back = !probe;
    for (int i = 0; i < tries && !back; ++i) {
        // An abort during the pause ends the tries, but the first try is made in any case.
        if (i > 0 && FirmwareWait(kIdentifyPauseMs)) break;
        uint32_t type = 0;
        back = FirmwareCellRead(node, "device_type", &type) == 0;
    }
    for (int i = 0; back && i < (probe ? kIdentifyAfterProbeTries : tries) && !answered; ++i) {
        if (i > 0 && FirmwareWait(kIdentifyPauseMs)) break;
        identity.Clear();
        // The identification fills local variables, so a failed or partial answer does not reach
        // the node's own fields.
        uint32_t nodeKey = node->nodeKey, mode = 0, build = 0;
        uint8_t wordSwap = 0;
        CNodeKey key;
        int identifyChannel = fw.channelIndex;
        answered =
            IdentifyNode(&nodeKey, node->NodeId(), &identifyChannel, &identity, &key, &mode, &wordSwap, &build) == 0;
    }
    m_lastError.Restore(kept);
    if (!answered) {
        node->state = kNodeLost;
        // The link is marked closed whether or not the device answers, as one from before the
        // transfer cannot be relied on after a restart.
        node->linkOpen = 0;
        // The user stopped waiting for the restart: the device may well still be restarting.
        if (result == 0 && waitCut) return 0;
        // The bit is added to the transfer's own code, so a caller sees both the original failure
        // and the silence of the device. After a good transfer the code is the bit alone.
        const uint32_t code = static_cast<uint32_t>(result) | kFirmwareNoAnswerBit;
        if (result == 0) return Fail(static_cast<int>(code), "the device does not answer after the download");
        m_lastError.SetCode(static_cast<int>(code));
        return static_cast<int>(code);
    }
    node->state = kNodeConnected;
    node->linkOpen = 0;
    // Comes after the node's state is set: a device that answers is connected again even when the
    // transfer failed, and the caller gets the transfer's code.
    if (result != 0) return result;
    const CIdentity& image = fw.imageIdentity;
    const bool boot = fw.imageBoot;
    // An image that names no component cannot be compared, so the download is reported as not
    // verified although the transfer itself succeeded.
    if (!image.IsValid()) return Fail(kFirmwareNotVerified, "firmware not verified: the file names no component");
    // A boot image changes the boot loader and leaves the firmware's identity as it was, so each
    // kind is compared with its own part of the device.
    const CIdentity& running = boot ? identity.GetBoot() : identity.GetFirmware();
    if (RunsImage(running, image)) return 0;
    return Fail(kFirmwareNotVerified, strprintf("firmware not verified: the device runs %s, the file holds %s",
                                                IdentityText(running).c_str(), IdentityText(image).c_str()));
}

// Domain download and upload: synchronous from and into memory, and on worker threads from a file or
// into a file or buffer, reporting progress by posted messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "comm/Main.h"
#include "comm/MainRecords.h"
#include "comm/TransferCodes.h"
#include "comm/detail/TransferNotifier.h"
#include "platform/CrashHandler.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPollStep = 10ms;
// Bridges the short time between a transfer's final message and the fall of its running flag, so a
// window may start the next download right from that message.
constexpr auto kStartWait = 100ms;
constexpr int kUploadStartWaitSteps = 20;
constexpr auto kStopWait = 4000ms;
// An SDO segment carries at most 7 data bytes, so this is both the chunk size and the size of the
// chunk buffers.
constexpr uint32_t kSegmentBytes = 7;
// The size an initiate answer gives when the device announces none.
constexpr uint32_t kSizeNotAnnounced = 0xFFFFFFFFu;

constexpr int kFileError = -37;
constexpr int kFileWriteError = -38;
constexpr int kStartDownloadError = -39;
constexpr int kStopDownloadError = -40;
constexpr int kStartUploadError = -41;
constexpr int kDownloadLockFailed = -11;
constexpr int kCyclicNotPaused = 1;

// One hundredth of the size, kept within 100..500 bytes.
uint32_t ProgressStep(uint32_t size) {
    // 5000 bytes give 50, raised to 100; 30000 give 300; 100000 give 1000, cut to 500. Small
    // transfers thus don't flood the window and large ones still show movement.
    const auto step = static_cast<uint32_t>(std::lround(size / 100.0));
    return std::clamp<uint32_t>(step, 100, 500);
}

// Returns false just for a read error. The end of the file is a success with fewer bytes in got,
// so callers also compare got with the size they wanted.
bool ReadFully(int fd, uint8_t* data, size_t n, size_t* got) {
    *got = 0;
    while (*got < n) {
        const ssize_t k = ::read(fd, data + *got, n - *got);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return false;
        if (k == 0) break;
        *got += static_cast<size_t>(k);
    }
    return true;
}

// Bytes written, or -1 on an error.
ssize_t WriteFully(int fd, const uint8_t* data, size_t n) {
    // write may take less than it was given, so the rest is offered again. A write that takes 0
    // bytes ends the loop, and the count returned is then below n.
    size_t done = 0;
    while (done < n) {
        const ssize_t k = ::write(fd, data + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return -1;
        if (k == 0) break;
        done += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(done);
}

// A box raised by a transfer thread is answered on the thread of the prompt handler; the transfer
// goes on without waiting for the user.
void ShowFromWorker(const std::string& text, const std::string& caption, unsigned flags) {
    // The texts are copied into the new thread, because the transfer can be over before the box is
    // answered. If no thread can be started, the box is dropped and the transfer carries on.
    try {
        std::thread(platform::withCrashStack([text, caption, flags] {
            platform::messageBox(text, caption, flags);
        })).detach();
    } catch (const std::system_error&) {}
}

// Cells of 1 to 4 bytes live in the value cache; domains and longer cells in its blocks, which the
// offline restore fills and the domain operations serve.
bool FitsAValue(const _CELLITEM& item) { return item.size >= 1 && item.size <= 4; }

// Without a window there is nobody to tell, so a transfer can run with no window and callers
// needn't check.
void Post(platform::WindowHandle window, platform::UINT message, platform::WPARAM code, uint32_t value) {
    if (window) platform::postMessage(window, message, code, static_cast<platform::LPARAM>(value));
}

}  // namespace

// All a transfer thread needs, handed over by unique_ptr so that it has one owner. Destroying the
// job closes the file, also on the paths where the thread never starts.
struct CMain::TransferJob {
    int nodeIndex = -1;
    int channel = -1;
    int fd = -1;
    // The memory belongs to the caller and must stay valid until the upload has ended, since the
    // thread writes straight into it.
    void* buffer = nullptr;  // memory mode
    uint32_t size = 0;       // capacity in memory mode, 0 in file mode
    // A copy, so the running transfer does not depend on the dictionary entry it was started from.
    _CELLITEM item;
    platform::WindowHandle window;
    platform::UINT message = 0;

    ~TransferJob() {
        if (fd >= 0) ::close(fd);
    }
};

// ---------------------------------------------------------------------------------------------
// Transfers over the TCP bridge: one exchange without progress of its own, so a notifier counts
// 200-ms ticks meanwhile.

namespace {

constexpr uint32_t kBridgeTransferTimeoutMs = 20000;
using commdetail::kNotifierTickMs;
using commdetail::TransferNotifier;
constexpr uint32_t kBridgeNoNode = 1;
constexpr int kBridgeFileUpload = 100;
// Bytes a second of the last TCP bridge transfer of more than 100 bytes.
std::atomic<uint32_t> g_bridgeRate{2000};

uint32_t ExpectedTicks(uint32_t size) {
    // At 2000 bytes a second and 200-ms ticks, 10000 bytes take 5 seconds, or 25 ticks, plus 1.
    // The added tick keeps the result at 1 or more for the smallest sizes.
    return static_cast<uint32_t>(static_cast<double>(size) * 1000.0 / kNotifierTickMs / g_bridgeRate.load() + 1);
}

void MeasureBridgeRate(uint32_t size, std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Multiplied in 64 bits, since size times 1000 passes 32 bits above about 4.29 million bytes.
    // 30000 bytes in 10000 ms give 3000. Short transfers are left out because they mostly measure
    // the overhead, and 0 ms would divide by zero.
    if (size > 100 && ms > 0) g_bridgeRate = static_cast<uint32_t>(static_cast<uint64_t>(size) * 1000 / ms);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Channel-entry operations of the SDO tunnel

int CMain::WriteValueOnChannel(_CHANNELENTRY* entry, uint8_t slave, const _CELLITEM* item, const void* data,
                               uint32_t size) {
    // Starts a segmented download. Up to 4 bytes are passed here with the start itself; for more,
    // the caller passes an empty vector's data and sends the content through SegmentDownload.
    if (!entry || !entry->channel) return -1;
    return entry->channel->SegmentDownloadStart(slave, *item, data, size);
}

int CMain::AbortSdoDownload(_CHANNELENTRY* entry, uint8_t slave, const _CELLITEM* item) {
    if (!entry || !entry->channel) return -1;
    return entry->channel->SegmentDownloadAbort(slave, *item);
}

int CMain::AbortSdoUpload(_CHANNELENTRY* entry, uint8_t slave) {
    if (!entry || !entry->channel) return -1;
    return entry->channel->SegmentUploadAbort(slave);
}

void CMain::SetNodeCacheBlock(_NODEINFO* node, const std::string& name, const void* data, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data stands for a block of size zeros. The block replaces any earlier one of that name,
    // and the caller must hold the node's mutex.
    node->blocks[name] = bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>(size, 0);
    node->options |= kNodeOwnedBuffers;
}

// DownloadThread stores its error here before it posts the final message, so a window that reacts
// to the message finds the error of that transfer.
CLastError::Snapshot CMain::GetDownloadLastError() const {
    std::lock_guard lock(m_transferMutex);
    return m_downloadError;
}

CLastError::Snapshot CMain::GetUploadLastError() const {
    std::lock_guard lock(m_transferMutex);
    return m_uploadError;
}

// ---------------------------------------------------------------------------------------------
// Synchronous domains

int CMain::WriteDomain(const char* name, const void* data, uint32_t size) {
    // Read once into a local, so the range check, the node lookup and the transfer all concern the
    // same channel even if the current one changes meanwhile.
    const int channel = m_currentChannel;
    if (channel < 0 || channel >= m_channelCount || !m_channels[channel]) return Fail(CoreResult::WrongChannel);
    const uint8_t nodeId = m_defaultNodeId;
    _NODEINFO* node = GetNode(FindNode(nodeId, channel));
    if (!node) return Fail(CoreResult::NodeNotFound);
    CVocabolario* voc = NodeVocabulary(node);
    const _CELLITEM* found = voc ? voc->FindItem(name ? name : "") : nullptr;
    if (!found) return Fail(CoreResult::CellNotFound);
    // Copied because the node stays unlocked during the transfer, which should not hang on the
    // dictionary's entry.
    const _CELLITEM item = *found;
    if (node->offline) {
        // The offline cache serves reads: a cell that cannot be read back is not kept.
        if (!item.IsReadable()) return 0;
        // Cells of 1 to 4 bytes are kept in the value cache, so a block stored for one would never
        // be served by the value reads.
        if (FitsAValue(item)) return Fail(CoreResult::DomainSizeNotZero);
        if (!LockNode(node))
            return Fail(node->transferBusy.load() ? CoreResult::NodeBusyTransfer : CoreResult::NodeBusy);
        SetNodeCacheBlock(node, item.name, data, size);
        node->mutex.unlock();
        return 0;
    }
    if (!item.IsWritable()) return Fail(CoreResult::NotWritable);
    if (!LockNode(node)) return Fail(CoreResult::NodeBusy);
    // The flag goes up while the mutex is held, then the mutex is released so that a long transfer
    // doesn't keep it. From here on the flag marks the node as occupied, and it has to be cleared
    // on success and failure alike.
    node->transferBusy = 1;
    node->mutex.unlock();
    int result = 0;
    CChannel* target = m_channels[channel]->channel.get();
    result = target ? target->WriteDomain(item, data, size, nodeId) : Fail(CoreResult::ChannelNotAvailable);
    node->transferBusy = 0;
    return result;
}

// On entry *size is the buffer's capacity, on return the number of bytes delivered. The node is
// found by its key, and the id for the transfer is taken from the node itself.
int CMain::ReadDomain(const char* name, void* buffer, uint32_t* size) {
    const int channel = m_currentChannel;
    if (channel < 0 || channel >= m_channelCount || !m_channels[channel]) return Fail(CoreResult::WrongChannel);
    _NODEINFO* node = GetNode(FindNodeByKey(m_defaultNodeKey, channel));
    if (!node) return Fail(CoreResult::NodeNotFound);
    const uint8_t nodeId = node->NodeId();
    CVocabolario* voc = NodeVocabulary(node);
    const _CELLITEM* found = voc ? voc->FindItem(name ? name : "") : nullptr;
    if (!found) return Fail(CoreResult::CellNotFound);
    const _CELLITEM item = *found;
    if (!item.IsReadable()) return Fail(CoreResult::NotReadable);
    const uint32_t capacity = *size;
    if (node->offline) {
        if (FitsAValue(item)) return Fail(CoreResult::DomainSizeNotZero);
        if (!LockNode(node))
            return Fail(node->transferBusy.load() ? CoreResult::NodeBusyTransfer : CoreResult::NodeBusy);
        auto it = node->blocks.find(item.name);
        // A domain that was never stored reads as zeros with a size of 0 and still counts as
        // success, so callers tell the two cases apart by *size.
        if (it == node->blocks.end()) {
            if (capacity) std::memset(buffer, 0, capacity);
            *size = 0;
        } else {
            // A stored block of 100 bytes read into a buffer of 64 delivers the first 64 and
            // reports 64, without an error.
            const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(it->second.size()));
            if (n) std::memcpy(buffer, it->second.data(), n);
            *size = n;
        }
        node->mutex.unlock();
        return 0;
    }
    if (!LockNode(node)) return Fail(CoreResult::NodeBusy);
    node->transferBusy = 1;
    node->mutex.unlock();
    int result = 0;
    CChannel* source = m_channels[channel]->channel.get();
    result = source ? source->ReadDomain(item, buffer, size, nodeId) : Fail(CoreResult::ChannelNotAvailable);
    node->transferBusy = 0;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Download thread

void CMain::EndTransfer(std::atomic<bool>& running) {
    {
        // The flag changes under the mutex the waiters use. Otherwise a waiter could test it, miss
        // the notification and sleep through its whole time limit.
        std::lock_guard lock(m_transferEndMutex);
        running = false;
    }
    // Downloads and uploads share one condition variable, so all waiters are woken and each tests
    // its own flag.
    m_transferEnd.notify_all();
}

bool CMain::WaitTransferEnd(const std::atomic<bool>& running, std::chrono::milliseconds bound) {
    std::unique_lock lock(m_transferEndMutex);
    // Returns true at once when nothing is running, and false when the transfer is still running
    // after the bound.
    return m_transferEnd.wait_for(lock, bound, [&] { return !running.load(); });
}

int CMain::StartTransferThread(std::thread& thread, std::atomic<bool>& running,
                               void (CMain::*body)(std::unique_ptr<TransferJob>), std::unique_ptr<TransferJob> job,
                               int errorCode, const char* errorText) {
    // The previous transfer has ended (its running flag is down): its thread is only joined.
    if (thread.joinable()) thread.join();
    // Raised before the thread exists. A very short transfer could otherwise lower the flag first,
    // and it would then stay up for good.
    running = true;
    try {
        thread = std::thread(platform::withCrashStack(body), this, std::move(job));
    } catch (const std::system_error&) {
        // No thread will ever lower the flag in this case, so it is done here; otherwise later
        // starts would wait for a transfer that doesn't exist.
        running = false;
        return Fail(errorCode, errorText);
    }
    return 0;
}

int CMain::StartDomainDownload(const _CELLITEM* item, int nodeIndex, const std::string& fileName,
                               platform::WindowHandle window, int channel) {
    // A transfer still running after this wait is broken off only with the user's consent. Any
    // other answer returns 0 with the old transfer going on and the new one not started.
    if (!WaitTransferEnd(m_downloadRunning, kStartWait)) {
        const int answer =
            platform::messageBox("Downloading..., break it?", "Warning",
                                 platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2);
        if (answer != platform::IDYES) return 0;
        if (!StopDownloadThread()) return Fail(kStopDownloadError, "stopping thread Download");
    }
    if (!item->IsWritable()) return Fail(CoreResult::NotWritable);
    if (channel == -1) channel = m_currentChannel;
    auto job = std::make_unique<TransferJob>();
    job->nodeIndex = nodeIndex;
    job->channel = channel;
    job->item = *item;
    job->window = window;
    job->message = kDomainDownloadMessage;
    // Opened on the calling thread, so a missing file is reported by the return value and not by a
    // later message.
    job->fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (job->fd < 0) return Fail(kFileError, strprintf("error opening file %s", fileName.c_str()));
    // Cleared only now, when the old thread has ended: StopDownloadThread leaves the flag raised,
    // and a new download would stop at once on finding it.
    m_downloadAbort = 0;
    return StartTransferThread(m_downloadThread, m_downloadRunning, &CMain::DownloadThread, std::move(job),
                               kStartDownloadError, "starting thread Download");
}

bool CMain::StopDownloadThread() {
    m_downloadAbort = 1;
    // On a timeout the thread is left joinable and the abort flag raised, so the download can
    // still end by itself and be joined later.
    if (!WaitTransferEnd(m_downloadRunning, kStopWait)) return false;
    if (m_downloadThread.joinable()) m_downloadThread.join();
    return true;
}

void CMain::DownloadThread(std::unique_ptr<TransferJob> job) {
    m_lastError.Clear();
    int result = 0;
    uint32_t reached = 0;
    bool finalPosted = false;  // the block transfer posts its own final message
    _NODEINFO* node = GetNode(job->nodeIndex);
    _CHANNELENTRY* entry =
        job->channel >= 0 && job->channel < m_channelCount ? m_channels[job->channel].get() : nullptr;
    // The cyclic reads rest for the whole transfer. The result is remembered, because only a
    // successful pause may be undone at the end.
    const bool paused = PauseCyclicThread() == 0;
    bool busy = false;
    if (!paused) {
        ShowFromWorker("Cyclic reads not stopped.", "error", platform::MB_OK);
        result = kCyclicNotPaused;
    } else if (!node || !entry || !LockNode(node)) {
        m_lastError.Set(kDownloadLockFailed, "");
        result = kDownloadLockFailed;
    } else {
        node->transferBusy = 1;
        // Remembers that this thread raised the node's flag, so the end does not clear one that
        // belongs to another transfer.
        busy = true;
        node->mutex.unlock();
        const uint8_t nodeId = node->NodeId();
        struct stat info {};
        if (::fstat(job->fd, &info) != 0) {
            result = Fail(kFileError, "error retrieving file size");
        } else if (info.st_size > 0) {
            const auto size = static_cast<uint32_t>(info.st_size);
            CChannel* channel = entry->channel.get();
            const CChannel::TransferPath path = channel ? channel->DomainTransferPath() : CChannel::TransferPath::None;
            bool segments = path == CChannel::TransferPath::Segments;
            if (path == CChannel::TransferPath::Blocks) {
                uint32_t n = size;
                const uint32_t code = channel->DomainDownloadBlocks(job->item, &job->fd, &n, &m_downloadAbort,
                                                                    job->window, job->message, nodeId);
                reached = n;
                result = static_cast<int>(code);
                switch (channel->ClassifyBlockResult(code, true)) {
                case CChannel::BlockOutcome::UseSegments:
                    // The block attempt may have read part of the file and left a result, so both
                    // are reset and the file is rewound before the segments begin.
                    segments = true;
                    result = 0;
                    reached = 0;
                    ::lseek(job->fd, 0, SEEK_SET);
                    break;
                case CChannel::BlockOutcome::Aborted:
                    m_lastError.Set(kTransferAborted, channel->ResultText(code));
                    finalPosted = true;
                    break;
                // Covers success as well as failures for which the channel has already posted the
                // final message. FailedUnposted leaves the posting to the end of this method.
                case CChannel::BlockOutcome::Done:
                    if (code != 0) m_lastError.Set(result, channel->ResultText(code));
                    finalPosted = true;
                    break;
                case CChannel::BlockOutcome::FailedUnposted: m_lastError.Set(result, channel->ResultText(code)); break;
                }
            } else if (path == CChannel::TransferPath::Exchange) {
                result = ExchangeDownload(*job, *channel, size, &reached);
            } else if (path == CChannel::TransferPath::Jobs) {
                std::vector<uint8_t> data(size);
                size_t got = 0;
                // This path needs the whole file in memory, so a file that shrank after its size
                // was taken shows up here, before anything is sent.
                if (!ReadFully(job->fd, data.data(), size, &got) || got != size) {
                    result = Fail(kFileError, "error reading file");
                } else {
                    Post(job->window, job->message, kDownloadStarted, size);
                    result = channel->JobDomainWrite(job->item, data.data(), size, [&](uint32_t done) {
                        Post(job->window, job->message, kDownloadProgress, done);
                    });
                    if (result == 0) reached = size;
                }
            } else if (!segments) {
                result = Fail(CoreResult::ChannelNotAvailable);
            }
            if (segments) {
                Post(job->window, job->message, kDownloadStarted, size);
                std::vector<uint8_t> first;
                size_t got = 0;
                // An SDO can carry up to 4 bytes in its start request, so such a file is read now
                // and no segments follow.
                if (size < 5) {
                    first.resize(size);
                    if (!ReadFully(job->fd, first.data(), size, &got) || got != size)
                        result = Fail(kFileError, "error reading file");
                }
                if (result == 0) {
                    result = WriteValueOnChannel(entry, nodeId, &job->item, first.data(), size);
                    if (result != 0) {
                        // A more exact error recorded further down is kept; the bare code is set
                        // only when there is none.
                        if (m_lastError.Code() == 0) m_lastError.SetCode(result);
                        ShowFromWorker(m_lastError.Text(), "Downloading error", platform::MB_OK);
                    } else if (size < 5) {
                        reached = size;
                    }
                }
                if (result == 0 && size > 4) {
                    const uint32_t step = ProgressStep(size);
                    uint32_t posted = 0;
                    while (reached < size && !m_downloadAbort.load()) {
                        uint8_t chunk[kSegmentBytes];
                        // The last chunk takes just the rest: 10 bytes go out as 7 and then 3.
                        const size_t want = std::min<uint32_t>(kSegmentBytes, size - reached);
                        if (!ReadFully(job->fd, chunk, want, &got) || got != want) {
                            // The device has already accepted the start and is waiting for data,
                            // so it is told that the transfer ends here.
                            AbortSdoDownload(entry, nodeId, &job->item);
                            result = Fail(kFileError, "error reading file");
                            break;
                        }
                        // Added before sending, because the last-segment argument compares the new
                        // total with the size.
                        reached += static_cast<uint32_t>(got);
                        const uint32_t code =
                            entry->channel->SegmentDownload(nodeId, chunk, static_cast<uint8_t>(got), reached == size);
                        if (code != 0) {
                            result = static_cast<int>(code);
                            if (m_lastError.Code() == 0) m_lastError.Set(result, entry->channel->ResultText(code));
                            ShowFromWorker(m_lastError.Text(), "Downloading error", platform::MB_OK);
                            break;
                        }
                        // With a step of 300, the first progress message comes at 301 bytes, after
                        // 43 segments of 7.
                        if (reached - posted > step) {
                            Post(job->window, job->message, kDownloadProgress, reached);
                            posted = reached;
                        }
                    }
                    // Leaving the loop early without an error means the abort flag was raised. An
                    // abort that arrives after the last segment changes nothing, since reached
                    // then equals size.
                    if (result == 0 && reached < size) {
                        AbortSdoDownload(entry, nodeId, &job->item);
                        result = Fail(kTransferAborted, "operation aborted by the user");
                    }
                }
            }
        }
    }
    {
        // Stored before the final message, so that GetDownloadLastError already answers for this
        // transfer when the message arrives.
        std::lock_guard lock(m_transferMutex);
        m_downloadError = m_lastError.Get();
    }
    // Every download ends with exactly one final message, so a waiting window learns the end.
    if (!finalPosted) Post(job->window, job->message, result == 0 ? kDownloadCompleted : kDownloadFailed, reached);
    // The node is freed, the file closed and the cyclic state restored before the running flag
    // falls. A waiter may join this thread or start the next transfer as soon as it does.
    if (busy) node->transferBusy = 0;
    job.reset();
    if (paused) RestoreCyclicThreadState();
    EndTransfer(m_downloadRunning);
}

// ---------------------------------------------------------------------------------------------
// Upload

int CMain::StartDomainUpload(const char* name, void* target, platform::WindowHandle window, uint32_t size) {
    const int channel = m_currentChannel;
    if (channel < 0 || channel >= m_channelCount || !m_channels[channel]) return Fail(CoreResult::WrongChannel);
    const int nodeIndex = FindNode(m_defaultNodeId, channel);
    _NODEINFO* node = GetNode(nodeIndex);
    if (!node) return Fail(CoreResult::NodeNotFound);
    CVocabolario* voc = NodeVocabulary(node);
    const _CELLITEM* item = voc ? voc->FindItem(name ? name : "") : nullptr;
    if (!item) return Fail(CoreResult::CellNotFound);
    // A size of 0 means that target is a file name; any other size is the capacity of the buffer
    // it points to.
    if (!node->offline) return StartUploadThread(item, nodeIndex, target, window, size, channel);
    if (size == 0) return Fail(CoreResult::NotOnSimulatedNodes);
    if (!item->IsReadable()) return Fail(CoreResult::NotReadable);
    if (FitsAValue(*item)) return Fail(CoreResult::DomainSizeNotZero);
    if (!LockNode(node)) return Fail(node->transferBusy.load() ? CoreResult::NodeBusyTransfer : CoreResult::NodeBusy);
    auto* out = static_cast<uint8_t*>(target);
    // Cleared first, so a stored block shorter than the buffer leaves zeros behind it and a
    // missing block gives zeros throughout.
    std::memset(out, 0, size);
    auto it = node->blocks.find(item->name);
    if (it != node->blocks.end()) std::memcpy(out, it->second.data(), std::min<size_t>(size, it->second.size()));
    node->mutex.unlock();
    // The whole upload has taken place inside this call; the message is posted so that a window
    // sees the same ending as with a thread.
    Post(window, kDomainUploadMessage, kUploadCompleted, size);
    return 0;
}

int CMain::StartUploadThread(const _CELLITEM* item, int nodeIndex, void* target, platform::WindowHandle window,
                             uint32_t size, int channel) {
    _NODEINFO* node = GetNode(nodeIndex);
    if (!node) return Fail(CoreResult::NodeNotFound);
    if (m_uploadRunning.load()) {
        // Waits up to 20 times 10 ms, and just while the node isn't busy: then the old upload has
        // released the node and is about to lower its running flag. With the node still
        // transferring, the call fails at once.
        for (int i = 0; i < kUploadStartWaitSteps && !node->transferBusy.load() && m_uploadRunning.load(); ++i)
            std::this_thread::sleep_for(kPollStep);
        if (m_uploadRunning.load()) return Fail(CoreResult::NodeBusyTransfer);
    }
    if (!item->IsReadable()) return Fail(CoreResult::NotReadable);
    if (channel == -1) channel = m_currentChannel;
    auto job = std::make_unique<TransferJob>();
    job->nodeIndex = nodeIndex;
    job->channel = channel;
    job->item = *item;
    job->window = window;
    job->message = kDomainUploadMessage;
    job->size = size;
    if (size > 0) {
        job->buffer = target;
    } else {
        const char* fileName = static_cast<const char*>(target);
        // An existing file is emptied here, before the device has been asked, so its old content
        // is gone even if the upload then fails. A null name takes the same error path as a failed
        // open.
        job->fd = fileName ? ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
        if (job->fd < 0) return Fail(kFileError, strprintf("error opening file %s", fileName ? fileName : ""));
    }
    m_uploadStop = 0;
    return StartTransferThread(m_uploadThread, m_uploadRunning, &CMain::UploadThread, std::move(job), kStartUploadError,
                               "starting thread Upload");
}

bool CMain::StopUploadThread() {
    m_uploadStop = 1;
    if (!WaitTransferEnd(m_uploadRunning, kStopWait)) return false;
    if (m_uploadThread.joinable()) m_uploadThread.join();
    return true;
}

void CMain::StopTransferThreads() {
    // The results are ignored: a stop that timed out leaves its thread joinable, and the joins
    // below then wait without a limit. After a successful stop the thread is no longer joinable
    // and its join is skipped.
    StopDownloadThread();
    StopUploadThread();
    // Both threads watch their flags between exchanges: they end within one exchange.
    if (m_downloadThread.joinable()) m_downloadThread.join();
    if (m_uploadThread.joinable()) m_uploadThread.join();
}

void CMain::UploadThread(std::unique_ptr<TransferJob> job) {
    m_lastError.Clear();
    int result = 0;
    bool finalPosted = false;
    _NODEINFO* node = GetNode(job->nodeIndex);
    _CHANNELENTRY* entry =
        job->channel >= 0 && job->channel < m_channelCount ? m_channels[job->channel].get() : nullptr;
    const bool fileMode = job->size == 0;
    const bool paused = PauseCyclicThread() == 0;
    bool busy = false;
    if (!paused) {
        ShowFromWorker("Cyclic reads not stopped.", "error", platform::MB_OK);
        result = kCyclicNotPaused;
    } else if (!node || !entry || !LockNode(node)) {
        result = Fail(CoreResult::NodeBusy);
    } else {
        node->transferBusy = 1;
        busy = true;
        node->mutex.unlock();
        const uint8_t nodeId = node->NodeId();
        CChannel* channel = entry->channel.get();
        const CChannel::TransferPath path = channel ? channel->DomainTransferPath() : CChannel::TransferPath::None;
        bool segments = path == CChannel::TransferPath::Segments;
        if (path == CChannel::TransferPath::Blocks) {
            uint32_t n = job->size;
            // The channel gets the address of the descriptor in file mode and the buffer itself in
            // memory mode; fileMode tells it which of the two it has.
            void* destination = fileMode ? static_cast<void*>(&job->fd) : job->buffer;
            // The plain block upload: a buffer too small for the domain fails rather than being
            // written past its end.
            const uint32_t code = channel->DomainUploadBlocks(job->item, destination, fileMode, &n, &m_uploadStop,
                                                              job->window, job->message, nodeId);
            result = static_cast<int>(code);
            switch (channel->ClassifyBlockResult(code, false)) {
            case CChannel::BlockOutcome::UseSegments:
                segments = true;
                result = 0;
                // The segments deliver the domain again from its first byte, so what the block
                // attempt wrote has to be overwritten, not continued.
                if (fileMode) ::lseek(job->fd, 0, SEEK_SET);
                break;
            case CChannel::BlockOutcome::Aborted:
                m_lastError.Set(kTransferAborted, channel->ResultText(code));
                finalPosted = true;
                break;
            case CChannel::BlockOutcome::Done:
                if (code != 0) m_lastError.Set(result, channel->ResultText(code));
                finalPosted = true;
                break;
            case CChannel::BlockOutcome::FailedUnposted: m_lastError.Set(result, channel->ResultText(code)); break;
            }
        } else if (path == CChannel::TransferPath::Exchange) {
            result = ExchangeUpload(*job, *channel);
        } else if (path == CChannel::TransferPath::Jobs) {
            // Job reads fill a buffer only, so an upload to a file ends with this code before
            // anything is asked of the device.
            if (fileMode) {
                result = kBridgeFileUpload;
            } else {
                Post(job->window, job->message, kUploadStarted, job->size);
                result = channel->JobDomainRead(job->item, job->buffer, job->size, [&](uint32_t done) {
                    Post(job->window, job->message, kUploadProgress, done);
                });
            }
        } else if (!segments) {
            result = Fail(CoreResult::ChannelNotAvailable);
        }
        if (segments) result = UploadSegments(*job, entry, nodeId);
    }
    {
        std::lock_guard lock(m_transferMutex);
        m_uploadError = m_lastError.Get();
    }
    // A completed upload posts 0 and a failed one its result code, whereas a download posts the
    // number of bytes reached in both cases.
    if (!finalPosted)
        Post(job->window, job->message, result == 0 ? kUploadCompleted : kUploadFailed,
             result == 0 ? 0u : static_cast<uint32_t>(result));
    if (busy) node->transferBusy = 0;
    job.reset();
    if (paused) RestoreCyclicThreadState();
    EndTransfer(m_uploadRunning);
}

int CMain::UploadSegments(TransferJob& job, _CHANNELENTRY* entry, uint8_t nodeId) {
    CChannel* channel = entry->channel.get();
    if (!channel || !channel->HasSegments()) return Fail(-1, "");
    if (uint32_t code = channel->EnsureOpen()) return Fail(static_cast<int>(code), channel->ResultText(code));
    const bool fileMode = job.size == 0;
    uint8_t first[8] = {};
    // Starts as the dictionary's size and is passed by address, so the checks below work with what
    // the start of the upload reports.
    uint32_t size = job.item.size;
    const uint32_t code = channel->SegmentUploadStart(nodeId, job.item, first, &size);
    if (code != 0) {
        channel->SegmentUploadEnd();
        return Fail(static_cast<int>(code), strprintf("InitiateUpload():%d 0x%X", static_cast<int>(code), code));
    }
    // Checked before the first segment, so an oversized domain is refused without touching the
    // buffer. A size that was not announced is 0xFFFFFFFF and fails here too for a smaller buffer.
    if (!fileMode && size > job.size) {
        channel->SegmentUploadAbort(nodeId);
        return Fail(kUploadBufferTooSmall,
                    strprintf("InitiateUpload(%lu): buffer too small %lu", static_cast<unsigned long>(size),
                              static_cast<unsigned long>(job.size)));
    }
    Post(job.window, job.message, kUploadStarted, size);
    // Domains of up to 4 bytes arrived whole with the answer to the start, so the upload is ended
    // without asking for a segment.
    if (size < 5) {
        channel->SegmentUploadEnd();
        if (fileMode) {
            if (WriteFully(job.fd, first, size) != static_cast<ssize_t>(size))
                return Fail(kFileWriteError, "error writing file");
        } else {
            std::memcpy(job.buffer, first, size);
        }
        return 0;
    }
    const uint32_t step = ProgressStep(size);
    uint32_t offset = 0, posted = 0;
    uint8_t last = 0;
    // The device decides when the data ends, through last; the announced size is compared only
    // afterwards.
    while (!last && !m_uploadStop.load()) {
        uint8_t chunk[kSegmentBytes];
        uint8_t n = 0;
        if (uint32_t segment = channel->SegmentUpload(nodeId, chunk, &n, &last)) {
            channel->SegmentUploadEnd();
            return Fail(static_cast<int>(segment),
                        strprintf("UploadSegment():%d 0x%X", static_cast<int>(segment), segment));
        }
        if (fileMode) {
            const ssize_t written = WriteFully(job.fd, chunk, n);
            if (written < 0) {
                AbortSdoUpload(entry, nodeId);
                return Fail(kFileWriteError, "error writing file");
            }
            if (written < n) {
                AbortSdoUpload(entry, nodeId);
                return Fail(kFileWriteError, "error writing file.");
            }
        } else {
            // Written as a subtraction, which cannot overflow because offset never passes
            // job.size. With 10 bytes of buffer and 7 filled, a segment of 7 exceeds the remaining
            // 3 and is refused before the copy.
            if (n > job.size - offset) {
                // More than the device announced: the buffer ends here.
                AbortSdoUpload(entry, nodeId);
                return Fail(kUploadBufferTooSmall,
                            strprintf("UploadSegment(%lu): buffer too small %lu",
                                      static_cast<unsigned long>(offset + n), static_cast<unsigned long>(job.size)));
            }
            std::memcpy(static_cast<uint8_t*>(job.buffer) + offset, chunk, n);
        }
        offset += n;
        if (offset - posted > step) {
            Post(job.window, job.message, kUploadProgress, offset);
            posted = offset;
        }
    }
    // Only the stop flag leads here. If it was raised while the last segment arrived, last is set
    // and the upload still counts as complete.
    if (!last) {
        AbortSdoUpload(entry, nodeId);
        return Fail(kTransferAborted, "operation aborted by the user");
    }
    // Segments lost on the way end the upload early: what arrived is not the domain.
    if (size != kSizeNotAnnounced && offset != size) {
        AbortSdoUpload(entry, nodeId);
        return Fail(CoreResultCode(CoreResult::DataSizeMismatch),
                    strprintf("data size don't match: drive=%d byte <> configuration=%d byte", static_cast<int>(offset),
                              static_cast<int>(size)));
    }
    channel->SegmentUploadEnd();
    return 0;
}

int CMain::ExchangeDownload(TransferJob& job, CChannel& channel, uint32_t size, uint32_t* reached) {
    std::vector<uint8_t> data(size);
    size_t got = 0;
    // The exchange takes the domain in one piece, so the file must be in memory before the node is
    // involved.
    if (!ReadFully(job.fd, data.data(), size, &got) || got != size) return Fail(kFileError, "error reading file");
    if (!channel.ExchangeNodeOpen()) {
        m_lastError.Set(static_cast<int>(kBridgeNoNode), "");
        return static_cast<int>(kBridgeNoNode);
    }
    const uint32_t ticks = ExpectedTicks(size);
    // The window learns the expected number of ticks first, as the scale for the progress
    // messages, which count ticks and not bytes.
    Post(job.window, job.message, kDownloadTicks, ticks);
    Post(job.window, job.message, kDownloadStarted, 0);
    const auto start = std::chrono::steady_clock::now();
    uint32_t length = size;
    int32_t result = 0;
    {
        // Lives for the exchange alone: the inner block ends it before the result is handled, so
        // its progress messages belong to the time of the transfer.
        TransferNotifier notifier(job.window, job.message, kDownloadProgress, ticks);
        result = channel.ExchangeDomainWrite(job.item, data.data(), &length, kBridgeTransferTimeoutMs);
    }
    if (result == 0) {
        // Only a completed transfer is measured; a failed or timed-out one would spoil the
        // estimate for the next.
        MeasureBridgeRate(size, std::chrono::steady_clock::now() - start);
        *reached = size;
    } else if (m_lastError.Code() == 0) {
        m_lastError.Set(result, channel.ExchangeErrorText());
    }
    return result;
}

int CMain::ExchangeUpload(TransferJob& job, CChannel& channel) {
    // The exchange reads into memory only, so a job in file mode is refused before the node is
    // asked for.
    if (job.size == 0) return kBridgeFileUpload;
    if (!channel.ExchangeNodeOpen()) return static_cast<int>(kBridgeNoNode);
    // Estimated from the buffer's capacity, since the domain's real length is known only after the
    // exchange.
    const uint32_t ticks = ExpectedTicks(job.size);
    Post(job.window, job.message, kUploadStarted, ticks);
    const auto start = std::chrono::steady_clock::now();
    uint32_t length = job.size;
    int32_t result = 0;
    {
        TransferNotifier notifier(job.window, job.message, kUploadProgress, ticks);
        result = channel.ExchangeDomainRead(job.item, job.buffer, &length, kBridgeTransferTimeoutMs);
    }
    // The rate is taken from length, which was passed by address to the read, and not from the
    // capacity. With a large buffer and a small domain the capacity would give far too high a
    // rate.
    if (result == 0)
        MeasureBridgeRate(length, std::chrono::steady_clock::now() - start);
    else if (m_lastError.Code() == 0)
        m_lastError.Set(result, channel.ExchangeErrorText());
    return result;
}

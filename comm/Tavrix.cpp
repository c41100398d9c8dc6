/*
 * Drives the Tavrix shared library as a channel of the core: it binds the exports at run time,
 * opens one channel from the parameter block and moves cells and domains through it. A transfer
 * goes through EnsureConnected, which connects on demand, then GetItemAddress, then either a
 * blocking call or a job polled by RunJob. The lock calls_ guards the handle, the entry points and
 * the last error, and is taken again by nested methods, so it must be recursive. Failures are kept
 * in lastResult_ and errorText_ and passed to the core's error object.
 */
#include "comm/Tavrix.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "comm/LastError.h"
#include "comm/MainApi.h"
#include "comm/TransferCodes.h"
#include "comm/ValueText.h"
#include "model/Vocabolario.h"
#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"

namespace {

constexpr const char* kLibraryFile = "libTavrix.so";

// The exports in the order they are asked for: the last one missing tells an outdated library.
#define TAVRIX_EXPORTS(X)  \
    X(ChannelConnect)      \
    X(ChannelCreate)       \
    X(ChannelDestroy)      \
    X(ChannelDestroyAll)   \
    X(ChannelDefault)      \
    X(ChannelDisconnect)   \
    X(GroupCreate)         \
    X(GroupRemove)         \
    X(GroupRemoveAll)      \
    X(GroupExecute)        \
    X(GroupStop)           \
    X(GroupPauseExecute)   \
    X(GroupResumeExecute)  \
    X(VariableAdd)         \
    X(VariableAddValue)    \
    X(VariableRemove)      \
    X(VariableRemoveAll)   \
    X(VariableSet)         \
    X(VariableGet)         \
    X(VariableGetCount)    \
    X(VariableGetMaxCount) \
    X(Read)                \
    X(ReadValue)           \
    X(Write)               \
    X(CheckReadWrite)      \
    X(GetLastErrorStr)     \
    X(GetErrorDetails)     \
    X(ChannelStatus)       \
    X(ChannelReset)

// A library text: copied and freed.
std::string TakeText(char* text) {
    // A null text becomes an empty string, and freeing null is harmless, so callers need no check
    // of their own.
    std::string copy = text ? text : "";
    std::free(text);
    return copy;
}

// Jobs are polled at this step; their progress is posted as often.
constexpr auto kJobPollStep = std::chrono::milliseconds(100);
// A job gets its list's time-out and this much more before the thread gives up on it.
constexpr uint32_t kJobGraceMs = 5000;
// The library's list time-out: 2 s plus 1.1 times the expected time, at about seven bytes per ms.
uint32_t JobListTimeout(uint32_t bytes, uint32_t given) {
    // For 70000 bytes this is 2000 + 11000 = 13000 ms, which beats a given 10000; for 1000 bytes
    // it is 2157 and the given 10000 wins. The product is taken in 64 bits because a size above
    // about 390 million would overflow 32, and the cap keeps the result within a signed 32-bit
    // integer.
    const uint64_t expected = 2000 + static_cast<uint64_t>(bytes) * 11 / 70;
    return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(expected, given), 0x7FFFFFFF));
}
// The write time-out of a download job.
constexpr uint32_t kDownloadJobTimeoutMs = 10000;
// A read of a domain answered with this result has delivered what the buffer holds.
constexpr int32_t kReadBufferFull = 7;
// Uploads of this many bytes are asked for with kUploadAskedLength.
constexpr uint32_t kUploadOddFirst = 2853, kUploadOddLast = 2923, kUploadAskedLength = 2924;
// The result of a job that did not end within its time.
constexpr int kJobTimedOut = -41;

}  // namespace

// A job whose thread gave up on it: its buffer stays until the library has ended it.
struct CTavrix::Abandoned {
    // The number CheckReadWrite is asked with to learn whether the job has ended.
    int32_t request = 0;
    // Shared with the call that started the job, so the memory outlives that call's return.
    std::shared_ptr<std::vector<uint8_t>> buffer;
};

// The defaults take the same route as a block from the core: packed, then unpacked by
// ApplyParameterBlock. The address, bus, node and time-out members therefore match block_ before
// the first Connect. Nothing is loaded here.
CTavrix::CTavrix(CLastError* core, std::string libraryPath) : core_(core), libraryPath_(std::move(libraryPath)) {
    BridgeChannelBlock defaults;
    defaults.timeoutMs = 1000;
    defaults.last = 1;
    const auto packed = defaults.Pack();
    std::memcpy(block_.data(), packed.data(), kParameterBlockSize);
    ApplyParameterBlock(block_.data(), nullptr);
}

CTavrix::~CTavrix() { Shutdown(); }

std::string CTavrix::DefaultLibraryPath() { return platform::ProgramFolder() + "/" + kLibraryFile; }

void CTavrix::CoreError(int code, const std::string& text) {
    if (core_) core_->Set(code, text);
}

// True only when all exports are bound; a library that is merely open does not count.
bool CTavrix::IsLoaded() const {
    std::lock_guard lock(calls_);
    return bound_;
}

int32_t CTavrix::Handle() const {
    std::lock_guard lock(calls_);
    return handle_;
}

int32_t CTavrix::LastResult() const {
    std::lock_guard lock(calls_);
    return lastResult_;
}

bool CTavrix::LoadLocked() {
    if (library_.IsOpen()) return true;
    return library_.Open(libraryPath_);
}

// The entry points and bound_ are cleared before the library is closed, so no method that checks
// bound_ can call into unmapped code.
void CTavrix::UnloadLocked() {
    fn_ = TavrixEntryPoints{};
    bound_ = false;
    library_.Close();
}

// Stops at the first missing export and may leave fn_ partly filled. Since bound_ is set only
// after the last one, the other methods still treat the library as not loaded; the callers here
// unload it after a failure.
bool CTavrix::BindFunctions() {
    std::lock_guard lock(calls_);
    if (!LoadLocked()) return false;
#define TAVRIX_BIND(name)                                                       \
    {                                                                           \
        void* symbol = library_.Symbol(#name);                                  \
        if (!symbol) return false;                                              \
        fn_.name = reinterpret_cast<decltype(TavrixEntryPoints::name)>(symbol); \
    }
    TAVRIX_EXPORTS(TAVRIX_BIND)
#undef TAVRIX_BIND
    bound_ = true;
    return true;
}

bool CTavrix::Probe() {
    std::lock_guard lock(calls_);
    // A library already in use is left alone: unloading it here would pull the code from under an
    // open channel.
    if (bound_) return true;
    const bool ok = BindFunctions();
    // Loaded for the probe only.
    UnloadLocked();
    return ok;
}

// The address is written from its top byte down. The text names the channel to the library and is
// also the key of nodeKeys_, so a change in its format changes both.
std::string CTavrix::ConnectionText() const {
    std::lock_guard lock(calls_);
    return strprintf("TCP/IP localhost:TCP/IP 0:TCP/IP %d.%d.%d.%d:%s %d:NodeID %d", static_cast<int>(address_ >> 24),
                     static_cast<int>(address_ >> 16 & 0xFF), static_cast<int>(address_ >> 8 & 0xFF),
                     static_cast<int>(address_ & 0xFF), BusTypeName(bus_).c_str(), static_cast<int>(net_),
                     static_cast<int>(node_));
}

// Binds the library if needed, creates the channel from the current settings and connects it. On
// failure no channel made here stays open, and lastResult_ and the core hold the reason.
bool CTavrix::Connect() {
    std::lock_guard lock(calls_);
    if (!bound_) {
        if (!LoadLocked()) {
            lastResult_ = kLoadError;
            CoreError(kLoadError, strprintf("error loading %s", libraryPath_.c_str()));
            return false;
        }
        if (!BindFunctions()) {
            UnloadLocked();
            lastResult_ = kLoadError;
            CoreError(kLoadError,
                      strprintf("function missing in %s, please update Tavrix library", libraryPath_.c_str()));
            return false;
        }
    }
    const std::string text = ConnectionText();
    const int32_t handle = fn_.ChannelCreate(text.c_str());
    if (handle <= 0) {
        // A handle of 0 is a failure too, but 0 as a result would read as success, so it is turned
        // into -1.
        lastResult_ = handle < 0 ? handle : -1;
        errorText_ = strprintf("Error creating '%s' channel", text.c_str());
        CoreError(lastResult_, errorText_);
        return false;
    }
    // Settings changed since the last connect: the channel of the old ones is closed.
    if (handle_ != 0 && handle_ != handle) Disconnect();
    // The handle is stored before connecting because LastErrorText and Disconnect work on handle_;
    // a failed connect is cleaned up through it.
    handle_ = handle;
    fn_.ChannelDefault(handle_);
    lastResult_ = fn_.ChannelConnect(handle_);
    if (lastResult_ != 0) {
        // The text is fetched before Disconnect, which destroys the channel the library is asked
        // about.
        errorText_ = LastErrorText();
        if (errorText_.empty()) errorText_ = strprintf("Error connecting '%s' channel", text.c_str());
        const int32_t result = lastResult_;
        Disconnect();
        lastResult_ = result;
        CoreError(lastResult_, errorText_);
        return false;
    }
    // emplace leaves an existing entry alone: the key stays the handle of the first successful
    // connect with this text, even when a later connect gets another handle.
    nodeKeys_.emplace(text, static_cast<uint32_t>(handle_));
    return true;
}

// Without a handle this connects; with one it only asks for the status and does not reconnect. A
// channel whose status is bad keeps its handle until someone calls Disconnect.
bool CTavrix::CheckConnection() {
    std::lock_guard lock(calls_);
    if (handle_ == 0) return Connect();
    lastResult_ = bound_ ? fn_.ChannelStatus(handle_, nullptr) : kNotLoaded;
    return lastResult_ == 0;
}

// Call this with calls_ held and keep the lock through the transfer. Read, Write and
// CheckReadWrite of the library take no handle and work on the default channel chosen here, which
// another thread could otherwise change in between.
bool CTavrix::EnsureConnected() {
    std::lock_guard lock(calls_);
    if (CheckConnection()) {
        fn_.ChannelDefault(handle_);
        return true;
    }
    // A failed connect has set the core's error already; a failed status check sets it here.
    if (handle_ != 0 && core_ && core_->Code() == 0) {
        errorText_ = DescribeError(lastResult_);
        CoreError(lastResult_, errorText_);
    }
    return false;
}

// The library's last error, else its words for the code: a status such as a node gone offline leaves
// the last error empty.
std::string CTavrix::DescribeError(int32_t code) {
    std::lock_guard lock(calls_);
    std::string text = LastErrorText();
    if (text.empty() && bound_) {
        // The words are released on both paths: TakeText frees them on success, the other branch
        // frees whatever was set on failure.
        char* words = nullptr;
        if (fn_.GetErrorDetails(static_cast<uint32_t>(code), &words, nullptr, handle_) == 0)
            text = TakeText(words);
        else
            std::free(words);
    }
    return text;
}

// Disconnecting comes before destroying, while the handle is still valid. The library stays bound,
// and the zeroed handle makes the next CheckConnection connect again. Calling it twice is
// harmless.
void CTavrix::Disconnect() {
    std::lock_guard lock(calls_);
    if (bound_ && handle_ > 0) {
        fn_.ChannelDisconnect(handle_);
        fn_.ChannelDestroy(handle_);
    }
    // The channel's groups went with it.
    groups_.clear();
    identifyGroup_ = -1;
    handle_ = 0;
}

// The order matters: the channel calls need the entry points, so unloading comes last. A thread
// waiting in RunJob finds bound_ false at its next poll and returns kNotLoaded; its buffer was
// still held by its own pointer while the executors ended.
void CTavrix::Shutdown() {
    std::lock_guard lock(calls_);
    if (!bound_) return;
    Disconnect();
    // Every executor of the library has ended when this returns: nothing writes into the kept buffers.
    fn_.ChannelDestroyAll();
    abandoned_.clear();
    UnloadLocked();
}

std::string CTavrix::LastErrorText() {
    std::lock_guard lock(calls_);
    if (!bound_) return {};
    char* text = nullptr;
    if (fn_.GetLastErrorStr(&text, handle_) != 0) {
        std::free(text);
        return {};
    }
    return TakeText(text);
}

// Returns lastResult_ so that a failing transfer can report and return in one statement;
// lastResult_ must be set before the call. Without words from the library the code itself is
// shown, so -1 reads "Error 0xFFFFFFFF".
int CTavrix::ErrorDetails(const char* context) {
    std::lock_guard lock(calls_);
    std::string text;
    if (bound_) {
        char* words = nullptr;
        uint32_t detail = 0;
        if (fn_.GetErrorDetails(static_cast<uint32_t>(lastResult_), &words, &detail, handle_) == 0)
            text = TakeText(words);
        else
            std::free(words);
    }
    if (text.empty()) text = strprintf("Error 0x%X", static_cast<unsigned>(lastResult_));
    errorText_ = strprintf("%s: %s", context, text.c_str());
    CoreError(lastResult_, errorText_);
    return lastResult_;
}

// Builds the address in the form of the current bus: Modbus address 1000 gives "1000", CANopen
// index 0x6040 with subindex 0 gives "6040.0", in hex without a prefix. An empty result means the
// item has no address on this bus; the core's error is then already set, which is why callers
// return the core's code.
std::string CTavrix::GetItemAddress(const _CELLITEM* item) {
    std::string address;
    uint16_t bus = 0;
    {
        std::lock_guard lock(calls_);
        bus = bus_;
    }
    if (bus == kBusModbus && item->modbusAddress != 0)
        address = strprintf("%u", static_cast<unsigned>(item->modbusAddress));
    else if (bus == kBusCanOpen && item->canIndex != 0)
        address = strprintf("%x.%x", static_cast<unsigned>(item->canIndex), static_cast<unsigned>(item->canSubIndex));
    if (address.empty()) CoreError(kCellNotFound, strprintf("Can cell '%s' not found", item->name));
    return address;
}

// ---- wrappers

int CTavrix::GroupCreate() {
    std::lock_guard lock(calls_);
    return bound_ ? fn_.GroupCreate(handle_, nullptr, nullptr) : kNotLoaded;
}

int CTavrix::GroupExecute(int group, uint32_t rateMs) {
    std::lock_guard lock(calls_);
    return bound_ ? fn_.GroupExecute(handle_, group, 0, rateMs) : kNotLoaded;
}

int CTavrix::GroupStop(int group) {
    std::lock_guard lock(calls_);
    return bound_ ? fn_.GroupStop(handle_, group) : kNotLoaded;
}

int CTavrix::VariableAdd(int group, const char* address, int access, void* buffer, int size, uint32_t* result,
                         int* last) {
    std::lock_guard lock(calls_);
    return bound_ ? fn_.VariableAdd(handle_, group, address, access, buffer, size, nullptr, result, last) : kNotLoaded;
}

// The library call takes a group but no channel, so the default channel is set first, under the
// same lock. Read, Write and CheckReadWrite below do it for the same reason.
int CTavrix::VariableRemoveAll(int group) {
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    fn_.ChannelDefault(handle_);
    return fn_.VariableRemoveAll(group);
}

// Mode 1 is fixed here, so the call blocks until the transfer ends and holds calls_ meanwhile.
int CTavrix::Read(const char* address, void* buffer, int size, int timeoutMs, int* length) {
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    fn_.ChannelDefault(handle_);
    return fn_.Read(address, buffer, size, timeoutMs, 1, length);
}

int CTavrix::Write(const char* address, void* buffer, int size, int timeoutMs, int mode, int* length) {
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    fn_.ChannelDefault(handle_);
    return fn_.Write(address, buffer, size, timeoutMs, mode, length);
}

int CTavrix::CheckReadWrite(int32_t request, uint32_t* out) {
    std::lock_guard lock(calls_);
    if (!bound_) return kNotLoaded;
    fn_.ChannelDefault(handle_);
    return fn_.CheckReadWrite(request, out);
}

int CTavrix::ChannelStatus(uint32_t* state) {
    std::lock_guard lock(calls_);
    return bound_ ? fn_.ChannelStatus(handle_, state) : kNotLoaded;
}

// ---- the core's channel

std::string CTavrix::ResultText(uint32_t code) const {
    std::lock_guard lock(calls_);
    return errorText_.empty() ? std::to_string(static_cast<int32_t>(code)) : errorText_;
}

// Replaces the settings only; an open channel keeps running on the old ones until Connect is
// called again. The block must hold kParameterBlockSize bytes.
int CTavrix::ApplyParameterBlock(const void* block, NodeDefaults*) {
    if (!block) return FailCore(core_, CoreResult::ChannelObjectMissing);
    std::lock_guard lock(calls_);
    std::memcpy(block_.data(), block, kParameterBlockSize);
    const BridgeChannelBlock b = BridgeChannelBlock::Unpack(block_.data());
    address_ = b.ipAddress;
    // The second byte extends the bus number: bus 2 with reservedBus 1 gives 0x0102.
    bus_ = static_cast<uint16_t>(b.bus | b.reservedBus << 8);
    net_ = b.net;
    node_ = b.node;
    timeoutMs_ = b.timeoutMs;
    return 0;
}

// Closes the channel but keeps the library loaded, so a later transfer can connect again.
int CTavrix::CloseChannel() {
    Disconnect();
    return 0;
}

// The mode and build outputs are written only on success; the node id is put into the key
// beforehand, so it is there even after a failure.
int CTavrix::Identify(uint32_t* nodeKey, uint8_t nodeId, CDeviceIdentity* identity, CNodeKey* key, uint32_t* mode,
                      uint8_t* wordSwap, uint32_t* build) {
    key->nodeId = nodeId;
    int kind = 0, buildNumber = 0;
    const int code = IdentifyNode(identity, nodeKey, key, &kind, wordSwap, &buildNumber);
    if (code != 0) return code;
    *mode = static_cast<uint32_t>(kind);
    *build = static_cast<uint32_t>(buildNumber);
    return 0;
}

// Handles cells of 1 to 4 bytes; others are refused before any connection is made. Only the low
// bytes go out: 0x1234 in a cell of size 2 is sent as 34 12, and higher bytes of the value are
// dropped.
int CTavrix::WriteItem(bool, const _CELLITEM* item, uint32_t value, uint8_t) {
    if (item->size < 1 || item->size > 4) return FailCore(core_, CoreResult::CellDoesNotFit);
    std::lock_guard lock(calls_);
    if (!EnsureConnected()) return lastResult_;
    const std::string address = GetItemAddress(item);
    if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
    // Object data are little-endian.
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    lastResult_ = fn_.Write(address.c_str(), bytes, static_cast<int>(item->size), 0, 1, nullptr);
    if (lastResult_ == 0) return 0;
    return ErrorDetails(strprintf("Writing CanOpen address 0x%s", address.c_str()).c_str());
}

int CTavrix::ReadItem(bool, const _CELLITEM* item, uint32_t* value, uint8_t) {
    if (item->size < 1 || item->size > 4) return FailCore(core_, CoreResult::CellDoesNotFit);
    std::lock_guard lock(calls_);
    if (!EnsureConnected()) return lastResult_;
    const std::string address = GetItemAddress(item);
    if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
    // Zeroed because a cell shorter than four bytes fills only the first ones, while all four are
    // joined below: one byte 0xFE gives 0x000000FE before ApplyReadWidth.
    uint8_t bytes[4] = {};
    lastResult_ = fn_.Read(address.c_str(), bytes, static_cast<int>(item->size), 0, 1, nullptr);
    if (lastResult_ != 0) return ErrorDetails(strprintf("Reading CanOpen address 0x%s", address.c_str()).c_str());
    const uint32_t v =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    *value = ApplyReadWidth(v, item);
    return 0;
}

// Blocks with calls_ held until the whole block is written, so other calls wait meanwhile;
// JobDomainWrite releases the lock between polls.
int CTavrix::WriteDomain(const _CELLITEM& item, const void* data, uint32_t size, uint8_t) {
    std::lock_guard lock(calls_);
    if (!EnsureConnected()) return core_ ? core_->Code() : lastResult_;
    const std::string address = GetItemAddress(&item);
    if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
    // The library only reads the buffer of a write.
    lastResult_ = fn_.Write(address.c_str(), const_cast<void*>(data), static_cast<int>(size), 0, 1, nullptr);
    if (lastResult_ == 0) return 0;
    errorText_ = strprintf("Error %d(0x%x) writing '%s':%s", lastResult_, static_cast<unsigned>(lastResult_),
                           address.c_str(), LastErrorText().c_str());
    CoreError(lastResult_, errorText_);
    return lastResult_;
}

// On entry size is the buffer's capacity, on return the bytes delivered. With a capacity of 100,
// result 7 and length 100 count as success with size 100; result 7 and length 0 stay an error with
// size 0. The clamp keeps a reported length beyond the buffer from reaching the caller.
int CTavrix::ReadDomain(const _CELLITEM& item, void* buffer, uint32_t* size, uint8_t) {
    std::lock_guard lock(calls_);
    if (!EnsureConnected()) return core_ ? core_->Code() : lastResult_;
    const std::string address = GetItemAddress(&item);
    if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
    int length = 0;
    lastResult_ = fn_.Read(address.c_str(), buffer, static_cast<int>(*size), 0, 1, &length);
    // An object larger than the buffer is a success only for what the library says it delivered:
    // a node that sent nothing with it leaves the buffer as it was.
    if (lastResult_ == kReadBufferFull && length > 0) lastResult_ = 0;
    *size = static_cast<uint32_t>(std::clamp<int>(length, 0, static_cast<int>(*size)));
    if (lastResult_ == 0) return 0;
    errorText_ = strprintf("Error %d(0x%x) reading '%s':%s", lastResult_, static_cast<unsigned>(lastResult_),
                           address.c_str(), LastErrorText().c_str());
    CoreError(lastResult_, errorText_);
    return lastResult_;
}

// Run before each new job. A status of 0 means the job has ended, whatever its outcome, so its
// buffer can go; the others stay for a later pass.
void CTavrix::ReapAbandoned() {
    std::lock_guard lock(calls_);
    if (!bound_) return;
    std::erase_if(abandoned_, [&](const std::unique_ptr<Abandoned>& job) {
        uint32_t out = 0;
        return fn_.CheckReadWrite(job->request, &out) == 0;
    });
}

// Starts the transfer as a library job and polls it until it ends or its time is up. The lock is
// held for the start and for each poll but not while sleeping, so other threads can use the
// channel. Here keep owns the memory behind buffer, and must, because the job may go on using it
// after this returns.
int CTavrix::RunJob(bool download, const std::string& address, void* buffer, uint32_t size, uint32_t timeoutMs,
                    const std::function<void(uint32_t)>& progress, std::shared_ptr<std::vector<uint8_t>> keep,
                    const std::string& what) {
    int32_t request = 0;
    {
        std::lock_guard lock(calls_);
        if (!bound_) return kNotLoaded;
        fn_.ChannelDefault(handle_);
        // Any mode but 1 makes the transfer a job of the library's executor.
        request =
            download
                ? fn_.Write(address.c_str(), buffer, static_cast<int>(size), static_cast<int>(timeoutMs), 0, nullptr)
                : fn_.Read(address.c_str(), buffer, static_cast<int>(size), static_cast<int>(timeoutMs), 0, nullptr);
        if (request < 0) {
            // A negative request means no job was started, so nothing needs to be abandoned and
            // the buffer may be freed on return.
            lastResult_ = request;
            const std::string started =
                !what.empty() ? what : strprintf(download ? "write '%s'" : "read '%s'", address.c_str());
            errorText_ = strprintf("Error %d(0x%x) starting %s:%s", request, static_cast<unsigned>(request),
                                   started.c_str(), DescribeError(request).c_str());
            CoreError(request, errorText_);
            return request;
        }
    }
    // For 70000 bytes with a time-out of 10000 ms the job gets 13000 + 5000 = 18000 ms. The steady
    // clock keeps changes of the system time out of it.
    const auto giveUp = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(JobListTimeout(size, timeoutMs) + uint64_t{kJobGraceMs});
    for (;;) {
        std::this_thread::sleep_for(kJobPollStep);
        uint32_t out = 0;
        int state = 0;
        {
            std::lock_guard lock(calls_);
            if (!bound_) return kNotLoaded;
            // The lock was free during the sleep and another call may have chosen a different
            // default channel, so it is set again at each poll.
            fn_.ChannelDefault(handle_);
            state = fn_.CheckReadWrite(request, &out);
            if (state == 0) {
                // Once the state is 0, out holds the job's result; before that it holds the
                // progress handed to the callback.
                lastResult_ = static_cast<int32_t>(out);
                if (out == 0) return 0;
                errorText_ = DescribeError(lastResult_);
                CoreError(lastResult_, errorText_);
                return lastResult_;
            }
        }
        // Called without the lock, so a slow callback does not hold up other calls on the channel.
        if (progress) progress(out);
        // Checked after the poll, so a job that ended during the last step is still reported with
        // its own result.
        if (std::chrono::steady_clock::now() >= giveUp) {
            std::lock_guard lock(calls_);
            // The library may still use the buffer: it is kept until the job ends.
            abandoned_.push_back(std::make_unique<Abandoned>(Abandoned{request, std::move(keep)}));
            lastResult_ = kJobTimedOut;
            errorText_ = strprintf("timeout waiting for the transfer of '%s'", address.c_str());
            CoreError(lastResult_, errorText_);
            return lastResult_;
        }
    }
}

int CTavrix::JobDomainWrite(const _CELLITEM& item, const void* data, uint32_t size,
                            const std::function<void(uint32_t)>& progress) {
    ReapAbandoned();
    std::string address;
    {
        std::lock_guard lock(calls_);
        if (!EnsureConnected()) return core_ ? core_->Code() : lastResult_;
        address = GetItemAddress(&item);
        if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
    }
    // The job outlives the call when it hangs: it reads from a copy of its own.
    auto copy = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                       static_cast<const uint8_t*>(data) + size);
    // The same pointer goes in twice: as the raw buffer the library reads and as the owner that
    // RunJob keeps if it gives up.
    return RunJob(true, address, copy->data(), size, kDownloadJobTimeoutMs, progress, copy);
}

int CTavrix::JobDomainRead(const _CELLITEM& item, void* buffer, uint32_t capacity,
                           const std::function<void(uint32_t)>& progress) {
    ReapAbandoned();
    std::string address;
    uint32_t timeout = 0;
    {
        std::lock_guard lock(calls_);
        if (!EnsureConnected()) return core_ ? core_->Code() : lastResult_;
        address = GetItemAddress(&item);
        if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
        // Copied under the lock because ApplyParameterBlock may change it while the job runs.
        timeout = timeoutMs_;
    }
    // A capacity of 2900 asks for 2924 bytes, while 2852 and 2924 are asked for as they are. The
    // scratch area must have the asked length, not the capacity, or the library would write past
    // its end.
    const uint32_t asked = capacity >= kUploadOddFirst && capacity <= kUploadOddLast ? kUploadAskedLength : capacity;
    // The library writes into a scratch area of the length asked for; the caller gets its capacity.
    auto scratch = std::make_shared<std::vector<uint8_t>>(asked, 0);
    const int result = RunJob(false, address, scratch->data(), asked, timeout, progress, scratch);
    // The full capacity is copied, so bytes the library did not fill arrive as zeros. After a
    // failure the caller's buffer is unchanged.
    if (result == 0) std::memcpy(buffer, scratch->data(), capacity);
    return result;
}

// Returns 0 when connected and otherwise never 0: the core's code comes first, then lastResult_,
// then kNotLoaded.
uint32_t CTavrix::EnsureOpen() {
    std::lock_guard lock(calls_);
    if (EnsureConnected()) return 0;
    const int code = core_ && core_->Code() != 0 ? core_->Code() : lastResult_;
    return static_cast<uint32_t>(code != 0 ? code : kNotLoaded);
}

int CTavrix::FirmwareLibraryDownload(const FirmwareJob& job) {
    ReapAbandoned();
    std::string address;
    {
        std::lock_guard lock(calls_);
        if (!EnsureConnected()) return core_ ? core_->Code() : lastResult_;
        address = GetItemAddress(job.item);
        if (address.empty()) return core_ ? core_->Code() : kCellNotFound;
    }
    // The job reads from a copy: the image is freed when the download ends, even one given up on.
    auto copy = std::make_shared<std::vector<uint8_t>>(job.image, job.image + job.size);
    const uint32_t size = job.size;
    // Posts the bytes still to go: 300 done of 1000 gives 700. Capping done at the size keeps the
    // unsigned subtraction from wrapping if more is reported. The captured references are valid
    // because RunJob calls this only before it returns.
    auto progress = [&](uint32_t done) {
        if (job.window)
            platform::postMessage(job.window, job.message, kFirmwareRemaining,
                                  static_cast<platform::LPARAM>(size - std::min(done, size)));
    };
    return RunJob(true, address, copy->data(), size, job.timeoutMs, progress, copy, "download firmware");
}

// Only looks: it neither connects nor changes lastResult_, so it can be asked at any time without
// disturbing an error being reported.
bool CTavrix::LinkUp() {
    std::lock_guard lock(calls_);
    return bound_ && handle_ != 0 && fn_.ChannelStatus(handle_, nullptr) == 0;
}

int CTavrix::CloseForOfflineNode(uint32_t) {
    Disconnect();
    return 0;
}

// Pauses the library's execution of the channel's groups; ResumeOwnCyclic is its counterpart and
// must follow, or they stay paused.
int CTavrix::PauseOwnCyclic(uint32_t) {
    std::lock_guard lock(calls_);
    return bound_ ? fn_.GroupPauseExecute(handle_) : kNotLoaded;
}

void CTavrix::ResumeOwnCyclic() {
    std::lock_guard lock(calls_);
    if (bound_) fn_.GroupResumeExecute(handle_);
}

// A negative lastGroup_ means there is no group to ask about, and the answer is 0, as it is while
// the library is not bound.
int CTavrix::GroupCapacity() const {
    std::lock_guard lock(calls_);
    if (!bound_ || lastGroup_ < 0) return 0;
    fn_.ChannelDefault(handle_);
    return fn_.VariableGetMaxCount(lastGroup_);
}

// Starts the guard on a working channel, connecting if there is none. With a period of 500 at time
// 10000 the next check is due at 10500. On failure guardWait and guardDue keep their values and
// the library's code is returned.
int CTavrix::GuardOpenStatus(uint16_t periodMs, uint64_t nowMs) {
    std::lock_guard lock(calls_);
    bool ok = false;
    if (handle_ != 0) {
        lastResult_ = bound_ ? fn_.ChannelStatus(handle_, nullptr) : kNotLoaded;
        ok = lastResult_ == 0;
    } else {
        ok = Connect();
    }
    if (!ok) return lastResult_;
    if (bound_) fn_.ChannelReset(handle_, 1);
    guardWait = periodMs;
    guardDue = nowMs + periodMs;
    return 0;
}

// Moves the deadline on by the period that GuardOpenStatus stored, so that one has to succeed
// first. On failure guardDue is left as it was.
bool CTavrix::GuardRearmStatus(uint64_t nowMs) {
    std::lock_guard lock(calls_);
    bool ok = false;
    if (handle_ == 0) {
        ok = Connect();
    } else {
        lastResult_ = bound_ ? fn_.ChannelStatus(handle_, nullptr) : kNotLoaded;
        ok = lastResult_ == 0;
    }
    if (!ok) return false;
    // The library counts failed lists for the whole session: without this a node that once missed
    // three lists would read as failed for ever, however well it answers now.
    if (bound_) fn_.ChannelReset(handle_, 1);
    guardDue = nowMs + guardWait;
    return true;
}

// The call must succeed and the state be below 3: with 2 failed lists the node still counts as
// alive, with 3 it does not. GuardRearmStatus resets that count. Unlike the two methods above,
// this one never connects.
bool CTavrix::GuardNodeAlive() {
    std::lock_guard lock(calls_);
    if (!bound_ || handle_ == 0) return false;
    uint32_t state = 0;
    return fn_.ChannelStatus(handle_, &state) == 0 && state < 3;
}

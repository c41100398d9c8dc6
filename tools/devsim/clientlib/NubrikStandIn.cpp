// The project's stand-in for the outside fieldbus client library: a login is a loopback connection to
// the bridge simulator whose address is the server name; calls and notices travel in the frames of
// NodeLink.h. Every call is bounded in time, so a silent server cannot hold a caller.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridgelib/NubrikApi.h"
#include "tools/devsim/clientlib/NodeLink.h"

// C linkage keeps the exported names unmangled, and default visibility keeps them exported when
// the rest is built hidden.
#define NUBRIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace nodelink;

// Function numbers handed out: apart from the indexes, so a mix-up shows.
constexpr uint32_t kFunctionBase = 0x100;
constexpr int kLoginTimeoutMs = 3000;

// One connection, shared by its reader thread and the callers through shared_ptr. `mutex` guards
// sequence, answered, result and output, the single reply slot; `callMutex` is held for a whole
// call, so that slot belongs to one caller at a time.
struct Login {
    int fd = -1;
    uint32_t handle = 0;
    NubNotifyFunction notify = nullptr;
    uintptr_t user = 0;
    std::vector<std::string> functions;  // by number - kFunctionBase
    std::mutex callMutex;                // one call at a time
    std::mutex sendMutex;
    std::mutex mutex;
    std::condition_variable replied;
    uint32_t sequence = 0;
    bool answered = false;
    int32_t result = 0;
    std::vector<uint8_t> output;
    std::atomic<bool> dead{false}, closing{false};
    std::thread reader;
};

// `closing` is set before the shutdown, so the reader, woken by it, takes the end for a logout and
// raises no lost-server notice. The login must already be out of the map, so that this runs once
// for each login.
void EndLogin(const std::shared_ptr<Login>& login) {
    login->closing = true;
    ::shutdown(login->fd, SHUT_RDWR);
    if (login->reader.joinable()) {
        // A logout from inside the notify callback runs on the reader thread itself, which cannot
        // join itself.
        if (login->reader.get_id() == std::this_thread::get_id())
            login->reader.detach();
        else
            login->reader.join();
    }
    // Wait for a call still in flight on another thread before the descriptor goes.
    { std::lock_guard call(login->callMutex); }
    ::close(login->fd);
}

// Declared before `logins`, so it is destroyed after it: the destructor of `logins` still locks
// it.
std::mutex loginsMutex;
// Set once the logins are gone with the library's unload; a plain flag outlives every destructor.
bool unloaded = false;
// The logins still open when the library is unloaded (or the process ends) are ended then: a
// reader thread is never destroyed running.
struct Logins : std::map<uint32_t, std::shared_ptr<Login>> {
    ~Logins() {
        std::map<uint32_t, std::shared_ptr<Login>> left;
        {
            // The logins are moved out under the lock but ended without it. EndLogin joins the
            // readers, and a notify callback that looks up a login needs this same mutex, so
            // holding it could deadlock.
            std::lock_guard lock(loginsMutex);
            left.swap(*this);
            unloaded = true;
        }
        for (auto& [handle, login] : left) EndLogin(login);
    }
};
Logins logins;
// Guarded by loginsMutex. It is incremented before use, so the first handle is 1.
uint32_t lastLogin = 0;

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Exactly size bytes; a time-out of -1 waits as long as the connection lives.
bool ReceiveAll(int fd, uint8_t* buffer, size_t size, int timeoutMs) {
    size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < size) {
        int wait = -1;
        if (timeoutMs >= 0) {
            // The wait is worked out again from one fixed deadline on each round, so a peer
            // sending byte by byte cannot stretch the time-out.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the peer closed the connection, which is a failure here even when part
        // of the data has arrived.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveFrame(int fd, std::vector<uint8_t>& payload, int timeoutMs) {
    uint8_t length[4];
    if (!ReceiveAll(fd, length, 4, timeoutMs)) return false;
    uint32_t n = GetLe32(length);
    // An empty frame is refused because callers read payload[0] unchecked, and the upper limit
    // bounds the allocation made from a length the peer chose.
    if (n == 0 || n > kLargestFrame) return false;
    payload.resize(n);
    // Only the wait for a frame's start may be endless; once its length is in, the rest has 3 s.
    // With a time-out, length and payload each get the full time, so a login answer can take up to
    // 6 s.
    return ReceiveAll(fd, payload.data(), n, timeoutMs < 0 ? kLoginTimeoutMs : timeoutMs);
}

// The body of the reader thread, the only reader of the socket after the login. It hands replies
// to the waiting NubCall and notices to the callback until the connection fails or is shut down.
void ReadReplies(const std::shared_ptr<Login>& login) {
    std::vector<uint8_t> payload;
    while (ReceiveFrame(login->fd, payload, -1)) {
        // 13 bytes come before the output: the kind, then sequence, result and output length at 1,
        // 5 and 9.
        if (payload[0] == kReply && payload.size() >= 13) {
            std::lock_guard lock(login->mutex);
            uint32_t length = GetLe32(payload.data() + 9);
            // A reply to a call that already timed out is dropped: with call 8 waiting, a late
            // reply 7 does not match.
            if (GetLe32(payload.data() + 1) != login->sequence || length > payload.size() - 13) continue;
            login->result = static_cast<int32_t>(GetLe32(payload.data() + 5));
            login->output.assign(payload.begin() + 13, payload.begin() + 13 + length);
            login->answered = true;
            login->replied.notify_all();
        } else if (payload[0] == kNotice && payload.size() >= 5 && login->notify) {
            // The callback runs on this thread without `mutex` held, and no reply is read until it
            // returns.
            login->notify(login->user, GetLe32(payload.data() + 1), login->handle, 0, 0, nullptr, 0);
        }
    }
    {
        // `dead` is set under the mutex so that a caller between testing its condition and going
        // to sleep cannot miss the wake-up.
        std::lock_guard lock(login->mutex);
        login->dead = true;
        login->replied.notify_all();
    }
    // A server that went away is told to the user, as the real library does; a logout is not.
    if (!login->closing && login->notify) login->notify(login->user, kServerLostEvent, login->handle, 0, 0, nullptr, 0);
}

// The returned shared_ptr keeps the login alive for a call even if a logout erases it meanwhile.
// After the unload the map is gone, so the flag is tested before it is touched.
std::shared_ptr<Login> Find(uint32_t handle) {
    std::lock_guard lock(loginsMutex);
    if (unloaded) return nullptr;
    auto it = logins.find(handle);
    return it == logins.end() ? nullptr : it->second;
}

}  // namespace

NUBRIK_EXPORT int32_t NubLoginNew(const char* server, LibraryTableEx* table, uint32_t* login, NubNotifyFunction notify,
                                  uintptr_t user) {
    if (!server || !table || !login) return kNoServer;
    in_addr address{};
    if (::inet_pton(AF_INET, server, &address) != 1) return kNoServer;
    auto record = std::make_shared<Login>();
    record->notify = notify;
    record->user = user;
    std::vector<uint8_t> payload{kLogin};
    // The table ends at an entry without a name.
    for (LibraryTableEx* entry = table; entry->name; ++entry) {
        if (payload.size() > 1) payload.push_back('\n');
        payload.insert(payload.end(), entry->name, entry->name + std::strlen(entry->name));
        for (uint32_t i = 0; i < entry->count; ++i) {
            // Numbers run on across the libraries: if the first has 3 functions they get 0x100 to
            // 0x102, and the second starts at 0x103. They are written before connecting, so the
            // table is changed even when the login fails.
            entry->functionsEx[i].number = kFunctionBase + static_cast<uint32_t>(record->functions.size());
            record->functions.push_back(entry->functionsEx[i].name ? entry->functionsEx[i].name : "");
        }
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoServer;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kPort);
    peer.sin_addr = address;
    // Sends small frames at once instead of holding them back to be merged.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<uint8_t> answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 || !SendAll(fd, Framed(payload)) ||
        !ReceiveFrame(fd, answer, kLoginTimeoutMs) || answer.size() < 5 || answer[0] != kLogin) {
        ::close(fd);
        return kNoServer;
    }
    if (int32_t result = static_cast<int32_t>(GetLe32(answer.data() + 1)); result != 0) {
        ::close(fd);
        return result;
    }
    record->fd = fd;
    {
        std::lock_guard lock(loginsMutex);
        record->handle = ++lastLogin;
        logins[record->handle] = record;
    }
    *login = record->handle;
    // Started last, once the descriptor, the handle and the caller's `login` are set, so even the
    // first notice carries a handle the caller can know. The thread's copy of `record` keeps the
    // login alive while it runs.
    record->reader = std::thread([record] { ReadReplies(record); });
    return 0;
}

NUBRIK_EXPORT int32_t NubCall(uint32_t handle, uint16_t word16, uint32_t word32, uint32_t function, const void* input,
                              uint32_t inputLength, void* output, uint32_t outputLength, uint32_t* count) {
    std::shared_ptr<Login> login = Find(handle);
    if (!login) return kUnknownLogin;
    if (function < kFunctionBase || function - kFunctionBase >= login->functions.size()) return kUnknownFunction;
    // A null buffer is accepted only with length 0. Half the largest frame leaves ample room for
    // the header and name.
    if ((inputLength && !input) || (outputLength && !output) || inputLength > kLargestFrame / 2) return kBadLength;
    const std::string& name = login->functions[function - kFunctionBase];
    std::lock_guard call(login->callMutex);
    if (login->dead) return kServerGone;
    std::vector<uint8_t> payload{kCall};
    uint32_t sequence;
    {
        // The new sequence number and the cleared flag must be in place before sending, or a quick
        // reply would be dropped as foreign or wiped out.
        std::lock_guard lock(login->mutex);
        sequence = ++login->sequence;
        login->answered = false;
    }
    PutLe32(payload, sequence);
    PutLe16(payload, word16);
    PutLe32(payload, word32);
    payload.push_back(static_cast<uint8_t>(name.size()));
    payload.insert(payload.end(), name.begin(), name.end());
    PutLe32(payload, outputLength);
    PutLe32(payload, inputLength);
    const auto* in = static_cast<const uint8_t*>(input);
    if (inputLength) payload.insert(payload.end(), in, in + inputLength);
    {
        std::lock_guard send(login->sendMutex);
        if (!SendAll(login->fd, Framed(payload))) return kServerGone;
    }
    std::unique_lock lock(login->mutex);
    // After a time-out the connection stays usable, since the next call's new number rules out the
    // late reply.
    if (!login->replied.wait_for(lock, std::chrono::milliseconds(kCallTimeoutMs),
                                 [&] { return login->answered || login->dead; }))
        return kNoAnswer;
    // An answer that came in before the connection was lost still counts.
    if (!login->answered) return kServerGone;
    if (login->result == 0) {
        // Output larger than the caller's buffer is refused whole, with neither `output` nor
        // `count` written.
        if (login->output.size() > outputLength) return kBadLength;
        if (!login->output.empty()) std::memcpy(output, login->output.data(), login->output.size());
    }
    // Also written when the server reports an error, although the output itself is copied only on
    // success.
    if (count) *count = static_cast<uint32_t>(login->output.size());
    return login->result;
}

// On success the text is a malloc copy that passes to the caller. Returns 1 without a place for
// the pointer or when the allocation fails.
NUBRIK_EXPORT int32_t NubGetError(int32_t code, char** text) {
    if (!text) return 1;
    const char* wording;
    switch (code) {
    case kNoServer: wording = "no server answers at that name"; break;
    case kUnknownLibrary: wording = "the server holds no such library"; break;
    case kUnknownLogin: wording = "no such login"; break;
    case kUnknownFunction: wording = "no such function"; break;
    case kBadLength: wording = "input or output too short"; break;
    case kNotServed: wording = "the function is not served"; break;
    case kNoNode: wording = "no such node on the net"; break;
    case kServerGone: wording = "the server closed the connection"; break;
    case kNoAnswer: wording = "the server did not answer in time"; break;
    default: wording = "unknown error"; break;
    }
    *text = static_cast<char*>(std::malloc(std::strlen(wording) + 1));
    if (!*text) return 1;
    std::strcpy(*text, wording);
    return 0;
}

// Erasing under the lock lets just one of two logouts of the same handle go on to EndLogin; the
// other gets kUnknownLogin. EndLogin runs after the lock is released because it may wait for a
// callback that needs it.
NUBRIK_EXPORT int32_t NubLogout(uint32_t handle) {
    std::shared_ptr<Login> login;
    {
        std::lock_guard lock(loginsMutex);
        if (unloaded) return kUnknownLogin;
        auto it = logins.find(handle);
        if (it == logins.end()) return kUnknownLogin;
        login = it->second;
        logins.erase(it);
    }
    EndLogin(login);
    return 0;
}

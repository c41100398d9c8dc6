#pragma once
// The configurator's side of the host link: two shared-memory blocks and two named semaphores that a
// host program creates and names after the text of its "CwP=" switch. Both sides exchange NUL-ended
// texts: requests "code,payload" answered with the whole text of the other block, the keep-alive "C6"
// answered "Ok", and "Close".
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/SharedMemory.h"

namespace device {

// Answers a request of the host on the listener thread; `reply` comes in empty.
using HostRequestFn = void (*)(void* context, long code, const std::string& payload, std::string& reply);
// Called on a thread of the link after the host closed it or stopped answering.
using HostClosedFn = void (*)(void* context);

class CCommFP {
public:
    // Results of Open.
    static constexpr int kOpened = 0;
    static constexpr int kAlreadyOpen = -14;
    static constexpr int kBadArgument = -9;
    static constexpr int kMappingFailed = -6;
    static constexpr int kEventOutFailed = -8;
    static constexpr int kEventInFailed = -7;
    static constexpr int kListenerFailed = -5;
    // Results of Request.
    static constexpr int kAnswered = 0;
    static constexpr int kNotOpen = -15;
    static constexpr int kBusy = -11;
    static constexpr int kListenerNotPaused = -10;
    static constexpr int kNoAnswer = -12;
    static constexpr int kWaitFailed = -13;
    // A text that does not fit the block is refused rather than leaving the peer to read the old one.
    static constexpr int kTooLong = -16;
    // The host shrank a block below the size the link was opened with: the link ends.
    static constexpr int kBlockShrunk = -17;

    static constexpr int kKeepAliveInitialMs = 4000;
    static constexpr int kKeepAliveOpenMs = 4400;
    static constexpr unsigned kAnswerTimeoutMs = 2000;
    static constexpr size_t kMaxNameLength = 200;
    // Written instead of a reply that does not fit.
    static constexpr const char* kReplyTooLong = "<ERROR Error=\"reply too long\"/>";
    // Said when a shrunken block ends the link.
    static constexpr const char* kShrunkText =
        "The host program made the shared memory of the host link smaller than it said: the link ends.";
    static constexpr const char* kLinkErrorCaption = "Host link error";

    CCommFP();
    // When open: "Close" to the host (no wait), then Close.
    ~CCommFP();
    CCommFP(const CCommFP&) = delete;
    CCommFP& operator=(const CCommFP&) = delete;

    void SetCallbacks(void* context, HostRequestFn request, HostClosedFn closed);

    // Argument: name, colon, size. The name is 1 to 200 bytes without "/".
    int Open(const std::string& argument);
    int Request(long code, const std::string& payload, std::string& reply);
    int Close();
    bool StartListener();
    bool Acquire();
    void Release() { m_nBusy.fetch_sub(1); }

    bool IsOpen() const { return m_bOpen.load(); }
    int KeepAliveMs() const { return m_nKeepAlive.load(); }
    size_t ViewSize() const { return m_nViewSize.load(); }

    // The object names of a host name (shared with the programs that stand in for the host).
    static std::string OutBlockName(const std::string& hostName) { return "/" + hostName + ".f.s"; }
    static std::string InBlockName(const std::string& hostName) { return "/" + hostName + ".f.m"; }
    static std::string OutEventName(const std::string& hostName) { return "/" + hostName + ".m"; }
    static std::string InEventName(const std::string& hostName) { return "/" + hostName + ".s"; }
    // What an incoming text asks for.
    struct Incoming {
        enum Kind { KeepAliveText, CloseText, RequestText, Ignored } kind = Ignored;
        long code = 0;
        std::string payload;
    };
    static Incoming ParseIncoming(std::string_view text);
    // The text at the start of a block: up to its NUL, never past `size`.
    static std::string ReadBlock(const char* view, size_t size);
    // Splits "name:size"; false when there is no colon or the name is unusable.
    static bool ParseArgument(const std::string& argument, std::string& name, long long& size);

private:
    enum State { kStop = 0, kListen = 1, kPause = 2 };

    void ListenerThread();
    void CloseLocked();
    bool StopListenerLocked();
    void CloseFromLink();
    void JoinCloser();
    // False when the block shrank (marked; the caller ends the link).
    bool ReadIn(std::string* text);
    // False when the text does not fit or the block shrank.
    bool WriteOut(const std::string& text);
    // Ends the link from one of its threads; a shrunken block is said.
    void EndFromLink(bool onListener);
    int WaitAnswer();
    void ServeIncoming();
    bool KeepAlive();

    std::atomic<int> m_nKeepAlive{kKeepAliveInitialMs};
    std::atomic<bool> m_bOpen{false};
    void* m_pContext = nullptr;
    HostRequestFn m_pfnRequest = nullptr;
    HostClosedFn m_pfnClosed = nullptr;
    platform::NamedSemaphore m_hEventIn;   // ".s": set by the host
    platform::NamedSemaphore m_hEventOut;  // ".m": set by the configurator
    std::atomic<int> m_nState{kStop};
    std::atomic<int> m_nWantedState{kStop};
    std::thread m_hThread;
    std::atomic<bool> m_bThreadRunning{false};
    platform::SharedMemoryBlock m_hMapOut;
    platform::SharedMemoryBlock m_hMapIn;
    std::atomic<size_t> m_nViewSize{0};
    std::atomic<int> m_nSpin{0};
    std::atomic<int> m_nBusy{0};
    std::atomic<bool> m_bShrunk{false};

    std::recursive_mutex m_lifeMutex;  // Open, Close and the closing thread
    std::mutex m_closerMutex;
    std::thread m_closer;  // runs Close after the host went away; joined, never detached
};

// The link as the device object holds it.
class CCommFPTesk {
public:
    void SetCallbacks(void* context, HostRequestFn request, HostClosedFn closed) {
        m_link.SetCallbacks(context, request, closed);
    }
    int Open(const std::string& argument) { return m_link.Open(argument); }
    int Request(long code, const std::string& payload, std::string& reply) {
        return m_link.Request(code, payload, reply);
    }
    int Close() { return m_link.Close(); }
    bool IsOpen() const { return m_link.IsOpen(); }
    CCommFP& Link() { return m_link; }

private:
    CCommFP m_link;
};

}  // namespace device

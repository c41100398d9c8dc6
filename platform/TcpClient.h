#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// One TCP client connection over POSIX sockets, IPv4 only (the bridges are configured by IPv4
// address). Errors are errno values; 0 is success.
//
// Threads: one thread may receive while another sends (the socket allows it). shutdown() may be
// called from any thread at any time and makes pending and later calls fail; the descriptor itself is
// closed only by close() or the destructor, which must not race with a call in progress, so a closed
// descriptor number is never reused under a thread still polling it.
class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Resolves a host name or a dotted address to the first IPv4 address (host order). 0 on success,
    // else EAI_* from getaddrinfo as a positive number offset by kResolveErrorBase.
    static constexpr int kResolveErrorBase = 100000;
    static int resolveIpv4(const std::string& host, uint16_t port, uint32_t* address);
    // Dotted-decimal text only; false when the text is not one.
    static bool parseDotted(const std::string& text, uint32_t* address);
    static std::string formatAddress(uint32_t address);

    // Opens a socket and connects within the time-out (0: the system's own limit).
    int connect(uint32_t address, uint16_t port, uint32_t timeoutMs = 0);
    int connect(const std::string& host, uint16_t port, uint32_t timeoutMs = 0);
    // Takes over a connected descriptor (servers and tests).
    void adopt(int fd);

    bool isOpen() const { return fd_.load() >= 0 && !shut_.load(); }
    int descriptor() const { return fd_.load(); }
    uint32_t peerAddress() const { return peerAddress_; }
    uint16_t peerPort() const { return peerPort_; }

    // One send call without SIGPIPE: bytes sent, or -errno.
    long sendSome(const void* data, size_t size);
    // Sends everything, waiting up to timeoutMs for room each time: 0 or errno.
    int sendAll(const void* data, size_t size, uint32_t timeoutMs = 5000);
    // Waits for data (or the peer's close): 1 ready, 0 time-out, -errno on failure.
    int waitReadable(uint32_t timeoutMs);
    // As waitReadable, but also returns early when wake() is called from another thread: 1 data
    // ready, 2 woken (the wake is consumed), 0 time-out, -errno.
    int waitReadableOrWake(uint32_t timeoutMs);
    void wake();
    // One receive call: bytes received, 0 when the peer closed, or -errno.
    long receiveSome(void* buffer, size_t size);
    // Receives exactly size bytes within the time-out: 0, ETIMEDOUT, ECONNRESET (peer closed) or errno.
    int receiveAll(void* buffer, size_t size, uint32_t timeoutMs);

    // Ends both directions; the descriptor stays allocated until close().
    void shutdown();
    void close();

    // The system's text of an error of this class (errno or a resolver error).
    static std::string errorText(int error);

private:
    std::atomic<int> fd_{-1};
    std::atomic<bool> shut_{false};
    std::atomic<int> wakeFd_{-1};
    uint32_t peerAddress_ = 0;
    uint16_t peerPort_ = 0;
};

// A listening IPv4 socket for servers in the tree (the device simulator).
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Port 0 picks a free port; SO_REUSEADDR so that tests can rebind at once. 0 or errno.
    int listen(uint32_t address, uint16_t port, int backlog = 8);
    uint16_t port() const { return port_; }
    bool isOpen() const { return fd_.load() >= 0; }
    // Waits up to timeoutMs for a client: its descriptor, -ETIMEDOUT, or -errno. The peer's address
    // goes to *peer when given.
    int accept(uint32_t timeoutMs, uint32_t* peer = nullptr);
    void shutdown();
    void close();

private:
    std::atomic<int> fd_{-1};
    uint16_t port_ = 0;
};

}  // namespace platform

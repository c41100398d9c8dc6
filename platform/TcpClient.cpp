/*
 * Runs IPv4 TCP clients and listeners on plain sockets, with poll supplying the time limits. A
 * client gets its descriptor from connect or adopt and sends and receives through it until close;
 * a listener hands accepted descriptors to its caller, who owns them. Addresses and ports are in
 * host byte order outside the socket calls. Shutdown ends waits but keeps the descriptor open,
 * while close gives it up. Calls whose result carries a count, state or descriptor return errors
 * as negated errno values; the others return them positive.
 */
#include "platform/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/StrPrintf.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in makeAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline must give 0, since poll takes a negative time-out as a wait without end.
    return left < 0 ? 0 : static_cast<int>(left);
}

// poll() restarted after signals, with the time-out kept.
int pollFor(int fd, short events, uint32_t timeoutMs, short* revents) {
    // The deadline is fixed once: a signal 300 ms into a wait of 1000 ms leaves about 700 ms for
    // the next poll.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, remainingMs(deadline));
        if (rc >= 0) {
            if (revents) *revents = p.revents;
            return rc;
        }
        if (errno != EINTR) return -errno;
    }
}

}  // namespace

TcpClient::~TcpClient() {
    close();
    int w = wakeFd_.exchange(-1);
    if (w >= 0) ::close(w);
}

// Adds one to the eventfd that waitReadableOrWake polls. The counter keeps the signal, so a wake
// sent before the wait begins still ends it.
void TcpClient::wake() {
    int w = wakeFd_.load();
    if (w < 0) {
        int created = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int expected = -1;
        // Two threads may both find no eventfd; the one that loses the exchange closes its own and
        // goes on with the stored one.
        if (!wakeFd_.compare_exchange_strong(expected, created)) ::close(created);
        w = wakeFd_.load();
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(w, &one, sizeof one);
}

// Returns 1 when the socket has something to report, 2 for a wake, 0 on time-out, or a negated
// errno. If both are ready the socket goes first and the wake stays pending for the next call.
int TcpClient::waitReadableOrWake(uint32_t timeoutMs) {
    int w = wakeFd_.load();
    if (w < 0) {
        int created = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int expected = -1;
        if (!wakeFd_.compare_exchange_strong(expected, created)) ::close(created);
        w = wakeFd_.load();
    }
    int fd = fd_.load();
    // A socket that has been shut down polls as ready at once; leaving it out lets the wait last
    // until a wake or the time-out.
    if (shut_.load()) fd = -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p[2] = {{w, POLLIN, 0}, {fd, POLLIN, 0}};  // a negative descriptor is ignored by poll
        int rc = ::poll(p, 2, remainingMs(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (rc == 0) return 0;
        if (p[1].revents & POLLNVAL) return -EBADF;
        if (p[1].revents) return 1;
        uint64_t count = 0;
        // Reading sets the counter back to zero, so several wakes sent before this point count as
        // one.
        [[maybe_unused]] ssize_t n = ::read(w, &count, sizeof count);
        return 2;
    }
}

int TcpClient::resolveIpv4(const std::string& host, uint16_t port, uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (rc != 0) return kResolveErrorBase - rc;  // EAI_* are negative on glibc
    // Stands as the answer when the list holds no usable IPv4 entry.
    int found = kResolveErrorBase - EAI_NONAME;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            *address = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
            found = 0;
            break;
        }
    }
    ::freeaddrinfo(result);
    return found;
}

bool TcpClient::parseDotted(const std::string& text, uint32_t* address) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *address = ntohl(a.s_addr);
    return true;
}

std::string TcpClient::formatAddress(uint32_t address) {
    return strprintf("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// A dotted address skips the resolver. The time limit covers the connection only, not the name
// lookup.
int TcpClient::connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    uint32_t address = 0;
    if (!parseDotted(host, &address)) {
        if (int rc = resolveIpv4(host, port, &address)) return rc;
    }
    return connect(address, port, timeoutMs);
}

int TcpClient::connect(uint32_t address, uint16_t port, uint32_t timeoutMs) {
    close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return errno;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa = makeAddress(address, port);
    int rc = 0;
    // Zero means no limit of our own: the connect blocks until the system decides.
    if (timeoutMs == 0) {
        while (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            if (errno == EINTR) continue;
            rc = errno;
            break;
        }
    } else {
        // The socket is non-blocking only during the connect, so that poll can bound it; the old
        // flags are put back afterwards.
        int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            if (errno != EINPROGRESS && errno != EINTR) {
                rc = errno;
            } else {
                short revents = 0;
                int p = pollFor(fd, POLLOUT, timeoutMs, &revents);
                if (p < 0) {
                    rc = -p;
                } else if (p == 0) {
                    rc = ETIMEDOUT;
                } else {
                    // Writable says only that the attempt is over; SO_ERROR says how it ended, 0
                    // for connected or, for example, ECONNREFUSED.
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    rc = err;
                }
            }
        }
        ::fcntl(fd, F_SETFL, flags);
    }
    if (rc != 0) {
        ::close(fd);
        return rc;
    }
    peerAddress_ = address;
    peerPort_ = port;
    shut_ = false;
    // Stored last, so a thread that sees the new descriptor also finds the peer and the cleared
    // flag in place.
    fd_ = fd;
    return 0;
}

void TcpClient::adopt(int fd) {
    close();
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        peerAddress_ = ntohl(sa.sin_addr.s_addr);
        peerPort_ = ntohs(sa.sin_port);
    }
    shut_ = false;
    fd_ = fd;
}

// May take fewer bytes than offered; sendAll loops over the rest.
long TcpClient::sendSome(const void* data, size_t size) {
    int fd = fd_.load();
    if (fd < 0 || shut_.load()) return -ENOTCONN;
    for (;;) {
        // A peer that went away must give EPIPE here, not a SIGPIPE that ends the process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

// The time limit applies to each wait for room, not to the whole transfer as in receiveAll. After
// an error part of the data may already have been sent.
int TcpClient::sendAll(const void* data, size_t size, uint32_t timeoutMs) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        int fd = fd_.load();
        if (fd < 0 || shut_.load()) return ENOTCONN;
        short revents = 0;
        int ready = pollFor(fd, POLLOUT, timeoutMs, &revents);
        if (ready < 0) return -ready;
        if (ready == 0) return ETIMEDOUT;
        long n = sendSome(p, size);
        if (n < 0) return static_cast<int>(-n);
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int TcpClient::waitReadable(uint32_t timeoutMs) {
    int fd = fd_.load();
    if (fd < 0 || shut_.load()) return -ENOTCONN;
    short revents = 0;
    int rc = pollFor(fd, POLLIN, timeoutMs, &revents);
    if (rc <= 0) return rc;
    if (revents & POLLNVAL) return -EBADF;
    return 1;  // POLLHUP / POLLERR: the next receive reports it
}

// Checks the descriptor but not the shut flag, so bytes that arrived before a shutdown can still
// be fetched. 0 means the end of the stream.
long TcpClient::receiveSome(void* buffer, size_t size) {
    int fd = fd_.load();
    if (fd < 0) return -ENOTCONN;
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

int TcpClient::receiveAll(void* buffer, size_t size, uint32_t timeoutMs) {
    // One deadline covers all pieces: if the first 4 of 10 bytes take 600 ms of 1000, the other 6
    // have about 400 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        int ready = waitReadable(static_cast<uint32_t>(remainingMs(deadline)));
        if (ready < 0) return -ready;
        if (ready == 0) return ETIMEDOUT;
        long n = receiveSome(p, size);
        if (n < 0) return static_cast<int>(-n);
        // The stream ended with bytes still wanted, so the message is incomplete and this is an
        // error.
        if (n == 0) return ECONNRESET;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

void TcpClient::shutdown() {
    int fd = fd_.load();
    // Set before the socket call, so a thread that the call wakes finds the flag already up. The
    // descriptor stays open, which keeps its number from being reused under that thread.
    shut_ = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpClient::close() {
    // The exchange gives the descriptor to one caller only, so two closes cannot close the same
    // number twice.
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
    shut_ = false;
}

std::string TcpClient::errorText(int error) {
    // Undoes the shift from resolveIpv4: base + 2 becomes -2 again for gai_strerror. Smaller
    // values are plain errno codes.
    if (error >= kResolveErrorBase / 2) return ::gai_strerror(kResolveErrorBase - error);
    return std::strerror(error);
}

TcpListener::~TcpListener() { close(); }

int TcpListener::listen(uint32_t address, uint16_t port, int backlog) {
    close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return errno;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = makeAddress(address, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
        // Saved first, because close may overwrite errno.
        int rc = errno;
        ::close(fd);
        return rc;
    }
    // With port 0 the system picks a free one; reading the name back puts the real number in
    // port_.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    fd_ = fd;
    return 0;
}

int TcpListener::accept(uint32_t timeoutMs, uint32_t* peer) {
    int fd = fd_.load();
    if (fd < 0) return -EBADF;
    short revents = 0;
    int ready = pollFor(fd, POLLIN, timeoutMs, &revents);
    if (ready < 0) return ready;
    if (ready == 0) return -ETIMEDOUT;
    // Shutting down a listening socket shows up here as a hang-up, so a waiting accept ends with
    // an error instead of sitting out its time.
    if (revents & (POLLNVAL | POLLHUP | POLLERR)) return -EBADF;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (client < 0) return -errno;
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (peer) *peer = ntohl(sa.sin_addr.s_addr);
    return client;
}

void TcpListener::shutdown() {
    int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpListener::close() {
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace platform

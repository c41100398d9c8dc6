/*
 * Tests TcpClient and TcpListener over the loopback network with real sockets. Pair connects a
 * client to a listener on a port chosen by the system and gives the accepted descriptor to a
 * second client, so both ends sit in one process. Timeouts are in milliseconds; tests that must
 * end a wait early do so from a second thread and check that the wait returned well before its
 * limit.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/TcpClient.h"

using platform::TcpClient;
using platform::TcpListener;

namespace {

// Addresses are plain numbers with the first part in the high byte: 0x7F000001 is 127.0.0.1.
constexpr uint32_t kLoopback = 0x7F000001;

// A listener and one accepted peer on loopback.
struct Pair {
    TcpListener listener;
    TcpClient client;
    TcpClient server;

    // Connecting before accepting works in one thread, because the system completes the connection
    // while it waits in the listener's queue. A failed ASSERT leaves only this function, not the
    // calling test.
    void open(uint32_t address = kLoopback) {
        ASSERT_EQ(listener.listen(address, 0), 0);
        ASSERT_EQ(client.connect(address, listener.port(), 2000), 0);
        int fd = listener.accept(2000);
        ASSERT_GE(fd, 0);
        server.adopt(fd);
    }
};

}  // namespace

TEST(TcpClient, ExchangesBytesBothWaysAndReportsThePeer) {
    Pair p;
    p.open(0x7F000002);
    EXPECT_EQ(p.client.peerAddress(), 0x7F000002u);
    const char hello[] = "hello bridge";
    // The size includes the final zero, so 13 bytes travel and the received buffer is a complete C
    // string.
    ASSERT_EQ(p.client.sendAll(hello, sizeof hello), 0);
    char got[sizeof hello] = {};
    ASSERT_EQ(p.server.receiveAll(got, sizeof got, 1000), 0);
    EXPECT_STREQ(got, hello);

    // One mebibyte may not fit into the socket buffers, so sendAll can block until the other side
    // reads. That is why it runs in its own thread.
    std::vector<uint8_t> big(1 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    std::thread sender([&] { EXPECT_EQ(p.server.sendAll(big.data(), big.size()), 0); });
    std::vector<uint8_t> back(big.size());
    EXPECT_EQ(p.client.receiveAll(back.data(), back.size(), 5000), 0);
    sender.join();
    EXPECT_EQ(back, big);
}

TEST(TcpClient, TimeOutsAndClosedPeers) {
    Pair p;
    p.open();
    EXPECT_EQ(p.client.waitReadable(30), 0);
    char byte = 0;
    // What waitReadable reports as 0 becomes an error here, since the requested byte did not come.
    EXPECT_EQ(p.client.receiveAll(&byte, 1, 30), ETIMEDOUT);

    p.server.close();
    EXPECT_EQ(p.client.waitReadable(1000), 1);
    // A closed peer makes the socket readable, and 0 bytes then mark the end of the stream.
    // receiveAll, which still needs a byte, turns that into ECONNRESET.
    EXPECT_EQ(p.client.receiveSome(&byte, 1), 0);
    EXPECT_EQ(p.client.receiveAll(&byte, 1, 100), ECONNRESET);
    // Writing into a closed connection fails with an error instead of ending the process with SIGPIPE.
    long rc = 0;
    // Until the peer's reset has come back, however late a loaded machine delivers it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The first send after the peer has closed can still succeed, as it only fills the local
    // buffer; the failure follows when the reset arrives.
    while (rc >= 0 && std::chrono::steady_clock::now() < giveUp) {
        rc = p.client.sendSome("x", 1);
        if (rc >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(rc == -EPIPE || rc == -ECONNRESET) << rc;
}

TEST(TcpClient, ShutdownFromAnotherThreadReleasesAWaitingReceiver) {
    Pair p;
    p.open();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.client.shutdown();
    });
    auto start = std::chrono::steady_clock::now();
    int ready = p.client.waitReadable(5000);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Anything but 0 will do, because 0 would mean that the wait had run to its timeout.
    EXPECT_NE(ready, 0);
    EXPECT_FALSE(p.client.isOpen());
    EXPECT_LT(p.client.sendSome("x", 1), 0);
}

TEST(TcpClient, ConnectFailures) {
    TcpListener listener;
    ASSERT_EQ(listener.listen(kLoopback, 0), 0);
    const uint16_t port = listener.port();
    // Closing the listener leaves a port number that was just in use and that nobody listens on
    // now.
    listener.close();
    TcpClient client;
    EXPECT_EQ(client.connect(kLoopback, port, 1000), ECONNREFUSED);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.connect(kLoopback, port), ECONNREFUSED);
    EXPECT_FALSE(TcpClient::errorText(ECONNREFUSED).empty());
}

TEST(TcpClient, NameResolutionAndAddressTexts) {
    uint32_t address = 0;
    EXPECT_EQ(TcpClient::resolveIpv4("127.0.0.9", 4560, &address), 0);
    EXPECT_EQ(address, 0x7F000009u);
    EXPECT_EQ(TcpClient::resolveIpv4("localhost", 4560, &address), 0);
    // Checks only the first part, as "localhost" may be mapped to any address in 127.x.x.x.
    EXPECT_EQ(address >> 24, 127u);
    // The ending .invalid is reserved and never resolves in public DNS.
    int rc = TcpClient::resolveIpv4("no-such-host.invalid", 4560, &address);
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(TcpClient::errorText(rc).empty());

    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
    } cases[] = {{"10.1.2.3", true, 0x0A010203}, {"255.255.255.255", true, 0xFFFFFFFF},
                 {"10.1.2", false, 0},           {"10.1.2.256", false, 0},
                 {"bridge", false, 0},           {"", false, 0}};
    for (const Case& c : cases) {
        uint32_t a = 0;
        EXPECT_EQ(TcpClient::parseDotted(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.address) << c.text;
            EXPECT_EQ(TcpClient::formatAddress(a), c.text);
        }
    }
}

TEST(TcpListener, AcceptTimesOutAndStopsOnShutdown) {
    TcpListener listener;
    ASSERT_EQ(listener.listen(kLoopback, 0), 0);
    EXPECT_EQ(listener.accept(20), -ETIMEDOUT);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listener.shutdown();
    });
    int rc = listener.accept(5000);
    stopper.join();
    EXPECT_LT(rc, 0);
    // A stop must differ from a quiet period, so that an accepting loop knows when to end.
    EXPECT_NE(rc, -ETIMEDOUT);
}

TEST(TcpClient, WakeEndsAWaitEarlyAndDataStillComesFirst) {
    Pair p;
    p.open();
    EXPECT_EQ(p.client.waitReadableOrWake(20), 0);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        p.client.wake();
    });
    auto start = std::chrono::steady_clock::now();
    // The result 2 stands for a wake, 1 for data and 0 for a timeout.
    EXPECT_EQ(p.client.waitReadableOrWake(5000), 2);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(p.client.waitReadableOrWake(10), 0);  // the wake was consumed
    ASSERT_EQ(p.server.sendAll("a", 1), 0);
    EXPECT_EQ(p.client.waitReadableOrWake(1000), 1);
}

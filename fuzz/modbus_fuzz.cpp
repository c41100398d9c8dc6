// Arbitrary reply bytes into the serial channel's receive path. The first bytes choose the request
// (function, size); the rest is what "the device" answers, through a socket standing in for the
// line. Buffers are exactly the size asked for, so any overrun is seen by AddressSanitizer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "comm/ModbusChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t operation = data[0] % 6;
    const uint16_t amount = static_cast<uint16_t>(data[1] | (data[2] << 8));
    data += 3;
    size -= 3;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // The whole answer waits in the socket; the end of it reads as a broken line.
    for (size_t off = 0; off < size;) {
        ssize_t n = write(fds[1], data + off, size - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    {
        CModbusChannel channel("fuzz");
        channel.AttachDescriptor(fds[0]);
        channel.SetAttemptPauseMs(0);
        channel.SetDefaultSlave(1);
        switch (operation) {
        case 0: {
            const uint16_t count = static_cast<uint16_t>(1 + amount % 125);
            auto words = std::make_unique<uint16_t[]>(count);
            channel.ReadRegisters(0x100, count, words.get(), 0);
            break;
        }
        case 1: {
            const uint16_t count = static_cast<uint16_t>(1 + amount % 123);
            std::vector<uint16_t> words(count, 0x1234);
            channel.WriteRegisters(0x100, count, words.data(), 0);
            break;
        }
        case 2: channel.WriteSingleRegister(0x100, amount, 0); break;
        case 3: {
            const uint32_t n = 1 + amount % 400;
            auto buffer = std::make_unique<uint8_t[]>(n);
            channel.ReadByAddress(0, 700, n, buffer.get());
            break;
        }
        case 4: {
            uint32_t n = amount % 2000;
            auto buffer = std::make_unique<uint8_t[]>(n ? n : 1);
            channel.ReadDomainBlocks(800, buffer.get(), &n, 0, nullptr, {}, 0, 0, 0);
            break;
        }
        case 5: {
            std::vector<uint8_t> source(amount % 2000, 0x5A);
            uint32_t n = static_cast<uint32_t>(source.size());
            channel.DownloadBlocks(800, source.data(), &n, 0, nullptr, {}, 0, 0, 0);
            break;
        }
        }
    }  // the channel closes its end
    close(fds[1]);
    return 0;
}

// Block transfer of whole domains: up to 250 (upload) or 246 (download) bytes per request, each
// block led by a control byte (bit 6 toggle, bit 5 last, bit 4 odd length).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "comm/LastError.h"
#include "comm/ModbusChannel.h"

namespace {

constexpr uint8_t kToggle = 0x40, kLast = 0x20, kOdd = 0x10;
// Both sizes are even, so a full block fills whole 16-bit registers: 250 bytes are 125 registers
// for a read, 246 bytes are 123 for a write, the most Modbus allows in one request. The control
// byte takes one of them, leaving 249 or 245 data bytes.
constexpr uint32_t kUploadBlock{250}, kDownloadBlock{246};
// Codes posted to the window. Both directions start with 10, so a receiver can't tell upload from
// download until a later code arrives.
enum : uint32_t {
    kUpStart = 10,
    kUpProgress = 21,
    kUpFirst = 24,
    kUpEnd = 22,
    kUpError = 23,
    kDownStart = 10,
    kDownProgress = 11,
    kDownFirst = 14,
    kDownEnd = 12,
    kDownError = 13,
};

// Writes byte by byte, so the wire layout is little-endian whatever the host's byte order.
void putLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or more
// would land in the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Loops because write may take fewer bytes than asked. An interrupted call is repeated; a return
// of 0 counts as failure, otherwise the loop could spin forever.
bool writeAll(int fd, const uint8_t* data, size_t n) {
    while (n) {
        ssize_t k = ::write(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// End of file before n bytes also returns false, so a file shorter than the announced size fails
// the download instead of sending padding as data.
bool readAll(int fd, uint8_t* data, size_t n) {
    while (n) {
        ssize_t k = ::read(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

void CModbusChannel::PostProgress(platform::WindowHandle window, platform::UINT message, uint32_t code,
                                  uint32_t value) {
    if (window) platform::postMessage(window, message, code, value);
}

// Ends a transfer the device has already begun. The configured timeout comes back first, so the
// abort write doesn't wait with a long block timeout. The error text is saved around that write
// and lastCode_ set after it, so the original cause survives whatever the abort does. It returns
// code unchanged so callers can pass it straight to finish.
uint32_t CModbusChannel::BlockAbortPath(uint16_t reg, uint8_t slave, uint32_t code, platform::WindowHandle window,
                                        platform::UINT message, uint32_t errorCode) {
    SetPortTimeouts(configuredTimeoutMs_);
    const std::string causeText = LastText();
    const uint8_t abortRegister[2] = {0x80, 0x00};
    Exchange(kWriteMultiple, reg, 1, abortRegister, nullptr, slave);  // its own result is not kept
    SetLastText(causeText);
    lastCode_ = code;
    PostProgress(window, message, errorCode, code);
    return code;
}

// On 0 the caller holds the port lock through its own lock object, rawByteOrder_ is 1, and the
// caller must restore it from previousRawOrder. On any other result rawByteOrder_ is untouched, so
// callers return at once without their finish step and *size keeps its input value.
uint32_t CModbusChannel::BlockStart(std::unique_lock<CPortMutex>& lock, platform::WindowHandle window,
                                    platform::UINT message, uint32_t errorCode, uint8_t* previousRawOrder) {
    if (!open_) {
        state_ = kStateNotOpen;
        lastCode_ = kModbusPortNotOpen;
        PostProgress(window, message, errorCode, kModbusPortNotOpen);
        return kModbusPortNotOpen;
    }
    lock = std::unique_lock(portMutex_, std::chrono::milliseconds(kPortLockMs));
    if (!lock.owns_lock()) {
        lastCode_ = kModbusPortBusy;
        PostProgress(window, message, errorCode, kModbusPortBusy);
        return kModbusPortBusy;
    }
    ClearLast();
    *previousRawOrder = rawByteOrder_;
    // Block data travel as on the wire.
    rawByteOrder_ = 1;
    return 0;
}

// On entry *size is the capacity of destination, on return the bytes received or, for a size query
// or a too small buffer, the announced total. In file mode destination points to an open file
// descriptor instead. Request, answer and blocks all go through the same register, so the port
// lock is held until return.
uint32_t CModbusChannel::UploadBlocks(uint16_t reg, void* destination, uint32_t* size, uint32_t flags,
                                      const std::atomic<uint32_t>* abortFlag, platform::WindowHandle window,
                                      platform::UINT message, uint32_t base, uint8_t slave) {
    std::unique_lock<CPortMutex> lock;
    uint8_t previousRawOrder = 0;
    if (uint32_t start = BlockStart(lock, window, message, kUpError, &previousRawOrder)) return start;
    const bool fileMode = (flags & kBlockFileMode) != 0;
    const uint32_t capacity = *size;
    uint32_t received = 0;
    uint32_t reportSize = 0;
    bool reportTotal = false;
    uint32_t code = 0;

    // Every exit after BlockStart must pass here, or the port keeps a block timeout and the raw
    // byte order. BlockAbortPath is evaluated as the argument, so its abort write still goes out
    // in raw order and under the lock.
    auto finish = [&](uint32_t result) {
        SetPortTimeouts(configuredTimeoutMs_);
        rawByteOrder_ = previousRawOrder;
        *size = reportTotal ? reportSize : received;
        lastCode_ = result;
        return result;
    };

    // Five registers: two command bytes, the largest block accepted here, and the timeout in
    // milliseconds.
    uint8_t request[10] = {0x50, 0x01};
    putLe32(request + 2, kUploadBlock);
    putLe32(request + 6, configuredTimeoutMs_);
    if ((code = Exchange(kWriteMultiple, reg, 5, request, nullptr, slave)) != 0) {
        // A device without the block protocol answers with an exception: the caller falls back to
        // the SDO tunnel without a message.
        if (code != kModbusDeviceException) PostProgress(window, message, kUpError, code);
        return finish(code);
    }
    uint8_t answer[18];
    if ((code = Exchange(kReadHolding, reg, 9, nullptr, answer, slave)) != 0) {
        PostProgress(window, message, kUpError, code);
        return finish(code);
    }
    const uint32_t total = le32(answer + 2);
    // The device may ask for smaller blocks but never larger ones than were offered.
    const uint32_t blockSize = std::min(le32(answer + 6), kUploadBlock);
    const uint32_t firstTimeout = le32(answer + 10), nextTimeout = le32(answer + 14);
    // A block size below 2 would make w zero, and 2 * w - 1 would wrap around to a huge unsigned
    // length.
    if (answer[1] > 1 || blockSize < 2)
        return finish(BlockAbortPath(reg, slave, kModbusUploadNotSupported, window, message, kUpError));
    // A null destination only asks for the size. The device has already opened the transfer, so it
    // is closed with an abort and result 0. This test must stay ahead of the descriptor read
    // below, which dereferences destination.
    if (!destination) {
        reportTotal = true;
        reportSize = total;
        return finish(BlockAbortPath(reg, slave, 0, window, message, kUpError));
    }
    if (!fileMode && total > capacity) {
        reportTotal = true;
        reportSize = total;
        return finish(BlockAbortPath(reg, slave, kModbusUploadBufferTooSmall, window, message, kUpError));
    }
    const int fd = fileMode ? *static_cast<const int*>(destination) : -1;
    if (fileMode && fd < 0)
        return finish(BlockAbortPath(reg, slave, kModbusInvalidFileHandle, window, message, kUpError));

    // w counts registers per block. An odd block size rounds down: 249 gives 124 registers, that
    // is 247 data bytes after the control byte.
    uint32_t w = blockSize / 2;
    // The device may need longer to prepare the first block, so its own figure applies when it is
    // larger; nextTimeout takes over after that block.
    SetPortTimeouts(std::max(configuredTimeoutMs_.load(), firstTimeout));
    PostProgress(window, message, kUpStart, total);
    std::array<uint8_t, 2 * kUploadBlock> block{};
    if (total == 0) {
        if ((code = Exchange(kReadHolding, reg, 1, nullptr, block.data(), slave)) != 0)
            return finish(BlockAbortPath(reg, slave, code, window, message, kUpError));
        // The one block of an empty domain is the last and holds only its filler.
        if ((block[0] & (kLast | kOdd)) != (kLast | kOdd))
            return finish(BlockAbortPath(reg, slave, kModbusUploadWrongSize, window, message, kUpError));
        PostProgress(window, message, kUpFirst, 0);
        PostProgress(window, message, kUpEnd, 0);
        return finish(0);
    }
    // The toggle starts at 0 and flips after each accepted block, which exposes a single repeated
    // or skipped one.
    uint8_t expectedToggle = 0;
    bool aborted = false;
    bool first = true;
    while (received < total) {
        // Checked only between blocks, so a running exchange completes first. A null flag means
        // the transfer can't be cancelled.
        if (abortFlag && abortFlag->load()) {
            aborted = true;
            break;
        }
        const uint32_t remaining = total - received;
        // With 10 bytes left, w becomes 6: 12 bytes hold the control byte, 10 data bytes and a
        // filler, and the device must set the odd bit. With 9 left, w is 5 and there is no filler.
        if (remaining < 2 * w - 1) w = (remaining + 2) / 2;  // ceil((remaining + 1) / 2)
        if ((code = Exchange(kReadHolding, reg, static_cast<uint16_t>(w), nullptr, block.data(), slave)) != 0)
            return finish(BlockAbortPath(reg, slave, code, window, message, kUpError));
        const uint8_t control = block[0];
        if (((control & kToggle) != 0) != (expectedToggle != 0))
            return finish(BlockAbortPath(reg, slave, kModbusUploadWrongToggle, window, message, kUpError));
        expectedToggle ^= 1;
        const uint32_t n = 2 * w - 1 - ((control & kOdd) ? 1 : 0);
        // The blocks must add up to the announced size exactly: a last block that ends short or
        // long, or a block past the end, means blocks went missing on the way (a repeated request
        // the device acted on twice skips two blocks and keeps the toggle).
        const bool last = (control & kLast) != 0;
        if (n > remaining || last != (n == remaining)) {
            // Makes finish report 0 bytes, since the blocks taken so far can't be relied on to be
            // contiguous.
            received = 0;
            return finish(BlockAbortPath(reg, slave, kModbusUploadWrongSize, window, message, kUpError));
        }
        if (fileMode) {
            if (!writeAll(fd, block.data() + 1, n))
                return finish(BlockAbortPath(reg, slave, kModbusUploadFileWriteError, window, message, kUpError));
        } else {
            std::memcpy(static_cast<uint8_t*>(destination) + received, block.data() + 1, n);
        }
        received += n;
        // base shifts only the progress value, so a caller can continue a count from earlier
        // transfers; the first and end messages carry this transfer's own bytes.
        PostProgress(window, message, kUpProgress, base + received);
        if (last) break;
        // A domain that fits in one block has left the loop by now, so kUpFirst is posted only
        // when more blocks follow.
        if (first) {
            first = false;
            PostProgress(window, message, kUpFirst, received);
            SetPortTimeouts(std::max(configuredTimeoutMs_.load(), nextTimeout));
        }
    }
    if (aborted) return finish(BlockAbortPath(reg, slave, kModbusUploadAborted, window, message, kUpError));
    PostProgress(window, message, kUpEnd, received);
    return finish(0);
}

// On entry *size is the number of bytes to send, on return the number the device accepted. In file
// mode source points to a file descriptor, read from its current position.
uint32_t CModbusChannel::DownloadBlocks(uint16_t reg, const void* source, uint32_t* size, uint32_t flags,
                                        const std::atomic<uint32_t>* abortFlag, platform::WindowHandle window,
                                        platform::UINT message, uint32_t base, uint8_t slave) {
    std::unique_lock<CPortMutex> lock;
    uint8_t previousRawOrder = 0;
    if (uint32_t start = BlockStart(lock, window, message, kDownError, &previousRawOrder)) return start;
    const bool fileMode = (flags & kBlockFileMode) != 0;
    const uint32_t total = *size;
    uint32_t sent = 0;
    uint32_t code = 0;
    auto finish = [&](uint32_t result) {
        SetPortTimeouts(configuredTimeoutMs_);
        rawByteOrder_ = previousRawOrder;
        *size = sent;
        lastCode_ = result;
        return result;
    };
    const int fd = fileMode ? (source ? *static_cast<const int*>(source) : -1) : -1;
    // Nothing has been sent yet, so no abort is needed. A null source is accepted in memory mode
    // when the size is 0.
    if ((fileMode && fd < 0) || (!fileMode && !source && total > 0)) {
        PostProgress(window, message, kDownError, kModbusInvalidFileHandle);
        return finish(kModbusInvalidFileHandle);
    }
    uint8_t request[14] = {0x31, 0x01};
    putLe32(request + 2, total);
    putLe32(request + 6, kDownloadBlock);
    putLe32(request + 10, configuredTimeoutMs_);
    if ((code = Exchange(kWriteMultiple, reg, 7, request, nullptr, slave)) != 0) {
        if (code != kModbusDeviceException) PostProgress(window, message, kDownError, code);
        return finish(code);
    }
    uint8_t answer[14];
    if ((code = Exchange(kReadHolding, reg, 7, nullptr, answer, slave)) != 0) {
        PostProgress(window, message, kDownError, code);
        return finish(code);
    }
    const uint32_t blockSize = std::min(le32(answer + 2), kDownloadBlock);
    const uint32_t firstTimeout = le32(answer + 6), nextTimeout = le32(answer + 10);
    if (answer[1] > 1 || blockSize < 2)
        return finish(BlockAbortPath(reg, slave, kModbusDownloadNotSupported, window, message, kDownError));
    // Unlike in the upload, w stays fixed; a shorter last block gets its own register count in
    // words.
    const uint32_t w = blockSize / 2;
    SetPortTimeouts(std::max(configuredTimeoutMs_.load(), firstTimeout));
    PostProgress(window, message, kDownStart, total);
    if (total == 0) {
        // An empty domain still needs one block: last bit set, odd bit marking the second byte as
        // filler.
        const uint8_t empty[2] = {kLast | kOdd, 0};
        if ((code = Exchange(kWriteMultiple, reg, 1, empty, nullptr, slave)) != 0) {
            PostProgress(window, message, kDownError, code);
            return finish(code);
        }
        PostProgress(window, message, kDownFirst, 0);
        PostProgress(window, message, kDownEnd, 0);
        return finish(0);
    }
    std::array<uint8_t, kDownloadBlock> block{};
    uint8_t toggle = 0;
    bool aborted = false;
    bool first = true;
    while (sent < total) {
        if (abortFlag && abortFlag->load()) {
            aborted = true;
            break;
        }
        uint8_t control = toggle ? kToggle : 0;
        uint32_t n, words;
        // With w = 123 a full block carries 245 bytes, so 500 bytes go out as 245, 245 and 10. The
        // last has n = 10, and n + 1 is odd, so it gets kOdd and 6 registers. The >= lets an exact
        // fit of 245 be the last block itself, with no empty one after it.
        if (sent + 2 * w - 1 >= total) {
            n = total - sent;
            control |= kLast;
            if ((n + 1) % 2) {
                control |= kOdd;
                words = (n + 2) / 2;
            } else {
                words = (n + 1) / 2;
            }
        } else {
            n = 2 * w - 1;
            words = w;
        }
        // Clears the previous block's data, so the filler byte goes out as 0.
        block.fill(0);
        block[0] = control;
        if (fileMode) {
            if (!readAll(fd, block.data() + 1, n))
                return finish(BlockAbortPath(reg, slave, kModbusDownloadFileReadError, window, message, kDownError));
        } else {
            std::memcpy(block.data() + 1, static_cast<const uint8_t*>(source) + sent, n);
        }
        if ((code = Exchange(kWriteMultiple, reg, static_cast<uint16_t>(words), block.data(), nullptr, slave)) != 0) {
            PostProgress(window, message, kDownError, code);
            return finish(code);
        }
        // Flipped only after the device has accepted the block, together with the byte count.
        toggle ^= 1;
        sent += n;
        PostProgress(window, message, kDownProgress, base + sent);
        if (first) {
            first = false;
            PostProgress(window, message, kDownFirst, sent);
            SetPortTimeouts(std::max(configuredTimeoutMs_.load(), nextTimeout));
        }
    }
    if (aborted) return finish(BlockAbortPath(reg, slave, kModbusDownloadAborted, window, message, kDownError));
    PostProgress(window, message, kDownEnd, sent);
    return finish(0);
}

// Tries the caller's buffer first. If the domain is larger, it is fetched whole into a temporary
// buffer and cut to the capacity, with result 0: capacity 100 and 300 announced gives the first
// 100 bytes and *size 100. The first attempt has by then posted kUpError to the window.
uint32_t CModbusChannel::ReadDomainBlocks(uint16_t reg, void* destination, uint32_t* size, uint32_t flags,
                                          const std::atomic<uint32_t>* abortFlag, platform::WindowHandle window,
                                          platform::UINT message, uint32_t base, uint8_t slave, uint32_t announcedCap) {
    // Kept because UploadBlocks overwrites *size with the announced total.
    const uint32_t capacity = *size;
    uint32_t code = UploadBlocks(reg, destination, size, flags, abortFlag, window, message, base, slave);
    // Above the smaller of the two limits there is no second attempt: the too small code stands
    // and *size becomes 0.
    if (code == kModbusUploadBufferTooSmall && destination && !(flags & kBlockFileMode) &&
        *size > std::min(announcedCap, kMaxAnnouncedDomainBytes)) {
        // A faulty device's announcement never sizes an allocation here.
        *size = 0;
    } else if (code == kModbusUploadBufferTooSmall && destination && !(flags & kBlockFileMode)) {
        uint32_t announced = *size;
        std::vector<uint8_t> whole(announced);
        // The port lock was released between the two attempts, so the domain may have changed. If
        // it has grown past announced, this fails again and *size ends as 0.
        code = UploadBlocks(reg, whole.data(), &announced, flags, abortFlag, window, message, base, slave);
        if (code == 0) {
            std::memcpy(destination, whole.data(), std::min(capacity, announced));
            *size = std::min(capacity, announced);
        } else {
            *size = 0;
        }
    }
    if (code != 0) SetCoreError(static_cast<int>(code), ErrorText(lastCode_));
    return code;
}

uint32_t CModbusChannel::WriteDomainBlocks(uint16_t reg, const void* source, uint32_t* size, uint32_t flags,
                                           const std::atomic<uint32_t>* abortFlag, platform::WindowHandle window,
                                           platform::UINT message, uint32_t base, uint8_t slave) {
    uint32_t code = DownloadBlocks(reg, source, size, flags, abortFlag, window, message, base, slave);
    // lastCode_ equals code here, because each failing exit of DownloadBlocks sets it to the value
    // returned.
    if (code != 0) SetCoreError(static_cast<int>(code), ErrorText(lastCode_));
    return code;
}

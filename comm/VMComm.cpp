/*
 * Runs a request/answer exchange over two domain cells. Open sends a fixed handshake and takes
 * byte order, protocol version and message size limit from the answer; Request depends on those
 * values, so with no successful Open before it, it sends nothing. Both methods share the two
 * message buffers, while the busy flag taken by AcquireBusy keeps concurrent Request calls from
 * mixing their messages. A nonzero size limit marks the channel as open.
 */
#include "comm/VMComm.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr const char* kCommandCell = "VmCommand";
constexpr const char* kAnswerCell = "VmAnswer";
constexpr uint8_t kOpenCommand = 1;
constexpr uint8_t kErrorBit = 0x80;
constexpr uint32_t kOpenAnswerBytes = 12;

}  // namespace

// Bytes 01 02 read as 0x0201, or as 0x0102 once the machine has reported big-endian order.
uint16_t CVMComm::Word(const uint8_t* bytes) const {
    const uint16_t little = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return m_bigEndian ? static_cast<uint16_t>(little >> 8 | little << 8) : little;
}

void CVMComm::PutWord(uint8_t* bytes, uint16_t value) const {
    if (m_bigEndian) value = static_cast<uint16_t>(value >> 8 | value << 8);
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

int CVMComm::Open() {
    m_protocolVersion = 0;
    m_extraWord = 0xFFFFFFFFu;
    m_bigEndian = false;
    m_request.assign({1, kOpenCommand, 0, 0, 0});
    m_answer.assign(kOpenReadSize, 0);
    m_maxSize = kOpenReadSize;
    if (!m_owner || m_owner->WriteDomain(kCommandCell, m_request.data(), static_cast<uint32_t>(m_request.size())) < 0) {
        m_maxSize = 0;
        return kWriteFailed;
    }
    const int received = m_owner->ReadDomain(kAnswerCell, m_answer.data(), kOpenReadSize);
    // Zero until the whole answer is accepted, so any failed return below leaves the channel
    // closed for Request and ExtraWord.
    m_maxSize = 0;
    if (received < 0) return kReadFailed;
    if (static_cast<uint32_t>(received) < kOpenAnswerBytes || m_answer[0] != 1 || m_answer[1] != kOpenCommand)
        return kMalformed;
    // Must be set before the Word calls below, which decode with it.
    m_bigEndian = m_answer[10] == 1;
    m_protocolVersion = Word(&m_answer[4]);
    m_extraWord = Word(&m_answer[6]);
    const uint32_t maxSize = Word(&m_answer[8]);
    m_identification = m_answer[11];
    if (m_protocolVersion > kMaxProtocolVersion) return kVersionTooHigh;
    // A machine that cannot hold even a header offers no channel.
    if (maxSize < kHeaderBytes) return kMalformed;
    m_request.assign(maxSize, 0);
    m_answer.assign(maxSize, 0);
    m_maxSize = maxSize;
    return kOk;
}

// Takes the flag in two stages, each with its own 400 ms limit, so a caller may wait about 800 ms
// before giving up. The entry lock makes the test and the set of the busy flag one step among
// waiters; it is released before the exchange starts. A failed compare-exchange overwrites the
// expected value, hence its reset to 0 on every round.
bool CVMComm::AcquireBusy() {
    using Clock = std::chrono::steady_clock;
    const auto entryDeadline = Clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    for (uint32_t expected = 0; !m_entryLock.compare_exchange_weak(expected, 1, std::memory_order_acquire);
         expected = 0) {
        if (Clock::now() >= entryDeadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kEntryPollMs));
    }
    const auto busyDeadline = Clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    bool taken = false;
    for (;;) {
        if (m_busy.load(std::memory_order_acquire) == 0) {
            m_busy.store(1, std::memory_order_release);
            taken = true;
            break;
        }
        if (Clock::now() >= busyDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPollMs));
    }
    m_entryLock.store(0, std::memory_order_release);
    return taken;
}

int CVMComm::Request(uint8_t command, const void* data, uint32_t size, void* answer, uint32_t answerCapacity,
                     uint32_t* answerSize) {
    if (answerSize) *answerSize = 0;
    if (!AcquireBusy()) return kBusy;
    int result = kOk;
    const uint32_t maxSize = m_maxSize.load();
    const uint8_t sequence = static_cast<uint8_t>(m_sequence);
    // The header check comes first because the subtraction would wrap below 4. With a limit of 64,
    // up to 60 data bytes fit.
    if (!m_owner || maxSize < kHeaderBytes || size > maxSize - kHeaderBytes || (size && !data)) {
        // Too long for the machine (or no channel): nothing is sent.
        result = kMalformed;
    } else {
        m_request[0] = sequence;
        m_request[1] = static_cast<uint8_t>(command & 0x7F);
        PutWord(&m_request[2], static_cast<uint16_t>(size));
        if (size) std::memcpy(&m_request[kHeaderBytes], data, size);
        if (m_owner->WriteDomain(kCommandCell, m_request.data(), size + kHeaderBytes) < 0) {
            result = kWriteFailed;
        } else {
            const int received = m_owner->ReadDomain(kAnswerCell, m_answer.data(), maxSize);
            if (received < 0) {
                result = kReadFailed;
            } else if (static_cast<uint32_t>(received) < kHeaderBytes) {
                result = kMalformed;
            } else {
                // Advances for any answer with a full header, even one rejected below; a failed
                // transfer or a shorter answer keeps the number for the next request. After 255 it
                // wraps to 0.
                m_sequence = static_cast<uint8_t>(m_sequence + 1);
                const uint16_t length = Word(&m_answer[2]);
                if (m_answer[0] != sequence || (m_answer[1] & 0x7F) != (command & 0x7F)) {
                    result = kMalformed;
                } else if (m_answer[1] & kErrorBit) {
                    // In an error answer the length field holds the error code, so it is not
                    // checked against the bytes received. It is stored in host byte order.
                    if (answer && answerCapacity >= 2) std::memcpy(answer, &length, 2);
                    result = kErrorAnswer;
                } else if (length > static_cast<uint32_t>(received) - kHeaderBytes || length > answerCapacity ||
                           (length && !answer)) {
                    result = kMalformed;
                } else {
                    if (length) std::memcpy(answer, &m_answer[kHeaderBytes], length);
                    if (answerSize) *answerSize = length;
                }
            }
        }
    }
    // Every path after AcquireBusy has to end here; an early return would leave the flag set and
    // later requests would time out with kBusy.
    m_busy.fetch_sub(1, std::memory_order_acq_rel);
    return result;
}

/*
 * Answers requests to the simulated drive's virtual machine. The simulator calls the responder
 * bound in Attach with the request's bytes, and Answer records them and builds the reply. The open
 * request gets an answer made from the options; any other takes the first source that has
 * something: queued bytes, queued error codes, the handler, then the echo. One mutex guards the
 * options, queues, records and handler, so they can be changed while the simulator runs.
 */
#include "tools/devsim/VmMachine.h"

#include <algorithm>

#include "tools/devsim/DeviceSimulator.h"

namespace devsim {

bool VmMachine::Attach(DeviceSimulator& sim) {
    const auto command = sim.ItemAddress("VmCommand");
    const auto answer = sim.ItemAddress("VmAnswer");
    if (!command || !answer) return false;
    // The responder keeps a bare pointer to this machine, so the machine must outlive the
    // simulator's use of it.
    sim.SetWindowResponder(*command, *answer, [this](const std::vector<uint8_t>& request) { return Answer(request); });
    return true;
}

void VmMachine::SetOptions(const VmOptions& options) {
    std::lock_guard lock(mutex_);
    options_ = options;
}

void VmMachine::QueueAnswer(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(std::move(bytes));
}

void VmMachine::QueueErrorAnswer(uint16_t code) {
    std::lock_guard lock(mutex_);
    errors_.push_back(code);
}

std::vector<std::vector<uint8_t>> VmMachine::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

VmOptions VmMachine::Options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void VmMachine::SetRequestHandler(RequestHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Callers hold mutex_, as options_ is read here without locking. 0x1234 is stored as 34 12, or as
// 12 34 with bigEndian.
void VmMachine::PutWord(std::vector<uint8_t>& bytes, size_t at, uint16_t value) const {
    if (options_.bigEndian) value = static_cast<uint16_t>(value >> 8 | value << 8);
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> VmMachine::Answer(const std::vector<uint8_t>& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (request.size() < 4) return {};
    // Checked before the queues, so an open request uses up no queued answer.
    if (request[1] == 1 && request[0] == 1) {
        // The byte order is learnt from this answer: its words are little-endian, swapped when byte 10 is 1.
        std::vector<uint8_t> open(12, 0);
        open[0] = 1;
        open[1] = 1;
        auto put = [&](size_t at, uint16_t value) {
            if (options_.bigEndian) value = static_cast<uint16_t>(value >> 8 | value << 8);
            open[at] = static_cast<uint8_t>(value & 0xFF);
            open[at + 1] = static_cast<uint8_t>(value >> 8);
        };
        // The length 8 covers bytes 4 to 11, the data behind the four-byte header.
        put(2, 8);
        put(4, options_.protocolVersion);
        put(6, options_.extraWord);
        put(8, options_.maxMessageSize);
        open[10] = options_.bigEndian ? 1 : 0;
        open[11] = options_.identification;
        open.resize(options_.openAnswerBytes);
        return open;
    }
    if (!scripted_.empty()) {
        std::vector<uint8_t> bytes = std::move(scripted_.front());
        scripted_.pop_front();
        return bytes;
    }
    if (!errors_.empty()) {
        std::vector<uint8_t> error = {request[0], static_cast<uint8_t>(request[1] | 0x80), 0, 0};
        PutWord(error, 2, errors_.front());
        errors_.pop_front();
        return error;
    }
    // The handler runs with mutex_ held, so it must not call the machine's locking methods; it
    // gets the options as an argument instead.
    if (handler_) {
        const uint16_t length =
            static_cast<uint16_t>(options_.bigEndian ? request[2] << 8 | request[3] : request[2] | request[3] << 8);
        // The stated length is capped at the bytes received: a length of 10 with 3 data bytes
        // passes on 3.
        std::vector<uint8_t> data(request.begin() + 4,
                                  request.begin() + 4 + std::min<size_t>(length, request.size() - 4));
        std::vector<uint8_t> answer;
        uint16_t error = 0;
        if (!handler_(request[1], data, options_, &answer, &error)) {
            std::vector<uint8_t> refusal = {request[0], static_cast<uint8_t>(request[1] | 0x80), 0, 0};
            PutWord(refusal, 2, error);
            return refusal;
        }
        std::vector<uint8_t> bytes = {request[0], request[1], 0, 0};
        PutWord(bytes, 2, static_cast<uint16_t>(answer.size()));
        bytes.insert(bytes.end(), answer.begin(), answer.end());
        return bytes;
    }
    return request;  // the echo: same sequence, command, length and data
}

}  // namespace devsim

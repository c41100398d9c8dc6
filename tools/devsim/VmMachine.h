#pragma once
// The drive's virtual machine as its request channel sees it: a download into "VmCommand" makes
// "VmAnswer" hold the answer. The open command (1) gets the open answer of the options; any other
// request is echoed (its sequence, command, length and data), unless a scripted answer is queued.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {

class DeviceSimulator;

struct VmOptions {
    uint16_t protocolVersion = 1;
    uint16_t extraWord = 0x0102;
    uint16_t maxMessageSize = 128;
    bool bigEndian = false;
    uint8_t identification = 0x2A;
    uint32_t openAnswerBytes = 12;  // fewer than 12 make a malformed open answer
};

class VmMachine {
public:
    explicit VmMachine(const VmOptions& options = {}) : options_(options) {}

    // Binds the machine to the simulator's "VmCommand" and "VmAnswer" windows; false when the
    // dictionary lacks either.
    bool Attach(DeviceSimulator& sim);
    void SetOptions(const VmOptions& options);
    // The next answers, as bytes, instead of the machine's own (one per request, in order).
    void QueueAnswer(std::vector<uint8_t> bytes);
    // An error answer to the next request: its command with bit 7, the code in the length field.
    void QueueErrorAnswer(uint16_t code);
    std::vector<std::vector<uint8_t>> Requests() const;
    VmOptions Options() const;
    // The machine's own answers to requests other than the open command (the running program's,
    // called with the simulator's lock held): true with the answer's data, or false with an error
    // code for an error answer. Without a handler the request is echoed.
    using RequestHandler = std::function<bool(uint8_t command, const std::vector<uint8_t>& data,
                                              const VmOptions& options, std::vector<uint8_t>* answer, uint16_t* error)>;
    void SetRequestHandler(RequestHandler handler);

    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request);

private:
    void PutWord(std::vector<uint8_t>& bytes, size_t at, uint16_t value) const;

    mutable std::mutex mutex_;
    VmOptions options_;
    std::deque<std::vector<uint8_t>> scripted_;
    std::deque<uint16_t> errors_;
    std::vector<std::vector<uint8_t>> requests_;
    RequestHandler handler_;
};

}  // namespace devsim

#pragma once
// The simulator's device logic behind a pseudo-terminal of its own that holds every answer back for
// the time the request and the answer take on a serial line of `baud` (8 data bits, parity, one stop
// bit: 11 bits a byte; 0: no pacing). Benchmarks measure against it what a real line would allow.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace devsim {

class DeviceSimulator;

class PacedLine {
public:
    static constexpr double kBitsPerByte = 11.0;

    PacedLine(DeviceSimulator& sim, uint32_t baud);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    // The slave side to open as the serial port ("" when the terminal could not be made).
    const std::string& path() const { return path_; }
    // Bytes the line carried both ways, and the time they took on the wire at the line's rate.
    uint64_t Bytes() const { return bytes_.load(); }
    double WireSeconds() const { return baud_ ? static_cast<double>(Bytes()) * kBitsPerByte / baud_ : 0.0; }
    uint64_t Requests() const { return requests_.load(); }
    void ResetCounters() {
        bytes_ = 0;
        requests_ = 0;
    }

private:
    void Serve();

    DeviceSimulator& sim_;
    uint32_t baud_;
    int master_ = -1, slave_ = -1, wake_ = -1;
    std::string path_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> bytes_{0}, requests_{0};
    std::thread thread_;
};

}  // namespace devsim

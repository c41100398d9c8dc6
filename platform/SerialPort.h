#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Line settings in the codes the channel layer stores (the Windows device-control codes):
// parity 0 none, 1 odd, 2 even; stop bits 0 one, 1 one and a half (taken as two), 2 two.
struct SerialSettings {
    uint32_t baudRate = 57600;
    uint8_t dataBits = 8;
    uint8_t parity = 2;
    uint8_t stopBits = 0;
};

// How the transmitter of a half-duplex RS-485 adapter is switched.
enum class Rs485Direction {
    None,       // full duplex, or the adapter switches by itself
    Kernel,     // the driver drives RTS around each frame (TIOCSRS485)
    ManualRts,  // we raise RTS before a frame and drop it once the last bit has left (TIOCMBIS/TIOCMBIC)
};

// The driver's answers to the two ways of direction control decide which one is used. Kept apart
// from the ioctls so the decision can be checked on ports whose driver lacks one or both.
// Returns false when neither works.
bool ChooseRs485Direction(int kernelRs485Errno, int modemBitsErrno, Rs485Direction* chosen);

// A serial port over termios. Reads are non-blocking underneath and wait with poll().
// All results are 0 or an errno value.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device exclusively (TIOCEXCL), without becoming its controlling terminal.
    int open(const std::string& devicePath);
    // Takes over an already open descriptor that may not be a terminal (a socket in the fuzz
    // target); line settings and purges then fail quietly.
    void adopt(int fd);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Raw 8-bit transparent mode, no flow control, receiver on, modem lines ignored.
    int applySettings(const SerialSettings& settings);
    // Direction control for a half-duplex adapter; on failure the port is left as it was.
    int enableRs485(Rs485Direction* chosen);
    Rs485Direction rs485Direction() const { return direction_; }

    // Discards whatever waits in both directions.
    int purge();
    // Writes all bytes (waiting for room when the driver queue is full) and, under manual RTS
    // control, waits until the frame has left before the line is released. *written gets the
    // bytes actually handed to the driver.
    int write(const void* data, size_t length, size_t* written);
    // Reads up to `length` bytes, waiting at most timeoutMs for the first of them; *got gets the
    // count (0 on time-out). EIO from a pseudo-terminal whose other side is gone and a closed
    // peer (end of file) come back as errors, not as a silent line. With pollFirst the wait comes
    // before the first read (saves a call when nothing can be there yet, as right after a request).
    int readSome(void* buffer, size_t length, int timeoutMs, size_t* got, bool pollFirst = false);

private:
    int fd_ = -1;
    Rs485Direction direction_ = Rs485Direction::None;
};

// True for the slave side of a pseudo-terminal.
bool IsPseudoTerminal(int fd);

// termios speed constant for a baud rate; 0 when the rate has none.
unsigned BaudConstant(uint32_t baudRate);

}  // namespace platform

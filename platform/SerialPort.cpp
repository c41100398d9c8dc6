#include "platform/SerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool ChooseRs485Direction(int kernelRs485Errno, int modemBitsErrno, Rs485Direction* chosen) {
    if (kernelRs485Errno == 0) {
        *chosen = Rs485Direction::Kernel;
        return true;
    }
    if (modemBitsErrno == 0) {
        *chosen = Rs485Direction::ManualRts;
        return true;
    }
    *chosen = Rs485Direction::None;
    return false;
}

unsigned BaudConstant(uint32_t baudRate) {
    switch (baudRate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return 0;
    }
}

SerialPort::~SerialPort() { close(); }

int SerialPort::open(const std::string& devicePath) {
    if (fd_ >= 0) return EBUSY;
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // TIOCEXCL keeps other openers out but not a privileged one; the advisory lock also
    // stops a second instance of the suite that runs as root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return err;
    }
    if (::isatty(fd)) ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    direction_ = Rs485Direction::None;
    return 0;
}

void SerialPort::adopt(int fd) {
    close();
    fd_ = fd;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    direction_ = Rs485Direction::None;
}

void SerialPort::close() {
    if (fd_ < 0) return;
    if (direction_ == Rs485Direction::Kernel) {
        struct serial_rs485 rs485 {};
        ::ioctl(fd_, TIOCSRS485, &rs485);
    }
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    direction_ = Rs485Direction::None;
}

int SerialPort::applySettings(const SerialSettings& settings) {
    if (fd_ < 0) return EBADF;
    struct termios tio {};
    if (::tcgetattr(fd_, &tio) != 0) return errno;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (settings.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: return EINVAL;
    }
    switch (settings.parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    default: return EINVAL;
    }
    if (settings.parity != 0) tio.c_iflag |= INPCK;  // a byte with a parity error is dropped by the line discipline
    if (settings.stopBits != 0) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    unsigned speed = BaudConstant(settings.baudRate);
    if (speed == 0) return EINVAL;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        int err = errno;
        // A pseudo-terminal has no line to check parity on; it drops the flag on the first setting
        // and refuses it on later ones. Without parity it carries the same bytes.
        if (!IsPseudoTerminal(fd_)) return err;
        tio.c_cflag &= ~(PARENB | PARODD);
        tio.c_iflag &= ~INPCK;
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return errno;
    }
    return 0;
}

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned majorNumber = major(st.st_rdev);
    return majorNumber >= 136 && majorNumber <= 143;  // Unix98 pty slaves
}

int SerialPort::enableRs485(Rs485Direction* chosen) {
    if (fd_ < 0) return EBADF;
    struct serial_rs485 rs485 {};
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    int kernelErr = ::ioctl(fd_, TIOCSRS485, &rs485) == 0 ? 0 : errno;
    int modemErr = 0;
    if (kernelErr != 0) {
        // Probe the modem lines: receive with RTS low, raise it only while sending.
        int rts = TIOCM_RTS;
        modemErr = ::ioctl(fd_, TIOCMBIC, &rts) == 0 ? 0 : errno;
    }
    Rs485Direction mode;
    if (!ChooseRs485Direction(kernelErr, modemErr, &mode)) {
        *chosen = Rs485Direction::None;
        return modemErr;
    }
    direction_ = mode;
    *chosen = mode;
    return 0;
}

int SerialPort::purge() {
    if (fd_ < 0) return EBADF;
    if (::tcflush(fd_, TCIOFLUSH) != 0) return errno;
    return 0;
}

int SerialPort::write(const void* data, size_t length, size_t* written) {
    *written = 0;
    if (fd_ < 0) return EBADF;
    const int rts = TIOCM_RTS;
    if (direction_ == Rs485Direction::ManualRts && ::ioctl(fd_, TIOCMBIS, &rts) != 0) return errno;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int result = 0;
    while (*written < length) {
        ssize_t n = ::write(fd_, bytes + *written, length - *written);
        if (n > 0) {
            *written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p {
                fd_, POLLOUT, 0
            };
            if (::poll(&p, 1, 1000) > 0 && !(p.revents & (POLLERR | POLLNVAL))) continue;
            result = EAGAIN;
            break;
        }
        result = n < 0 ? errno : EIO;
        break;
    }
    if (direction_ == Rs485Direction::ManualRts) {
        ::tcdrain(fd_);  // the last stop bit must be out before the transmitter lets go
        ::ioctl(fd_, TIOCMBIC, &rts);
    }
    return result;
}

int SerialPort::readSome(void* buffer, size_t length, int timeoutMs, size_t* got, bool pollFirst) {
    *got = 0;
    if (fd_ < 0) return EBADF;
    if (length == 0) return 0;
    bool polledReadable = false;
    for (bool skipRead = pollFirst && timeoutMs > 0;; skipRead = false) {
        ssize_t n = skipRead ? -1 : ::read(fd_, buffer, length);
        if (skipRead) errno = EAGAIN;
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (n == 0) {
            // A terminal in raw mode reads 0 when nothing waits; 0 right after poll() said
            // readable is the end of file of a socket or pipe whose peer is gone.
            if (polledReadable) return EPIPE;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno;
        }
        if (timeoutMs <= 0) return 0;
        struct pollfd p {
            fd_, POLLIN, 0
        };
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return 0;
        if (p.revents & POLLNVAL) return EBADF;
        if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) return EIO;
        polledReadable = true;
        timeoutMs = 0;  // data is there: the next read takes it without waiting again
    }
}

}  // namespace platform

#pragma once
#include <string>
#include <vector>

namespace platform {

struct SerialPortInfo {
    std::string devicePath;  // the port's name in the suite, e.g. /dev/ttyUSB0
    std::string byIdPath;    // its stable name under /dev/serial/by-id, empty when it has none
};

// The machine's serial ports: every tty of the class folder that is backed by a device, except
// 8250 UART slots that report no UART behind them (type 0). Sorted by device path.
// The folders are parameters so the rules can be checked against a small tree.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& ttyClassDir = "/sys/class/tty",
                                            const std::string& byIdDir = "/dev/serial/by-id",
                                            const std::string& devDir = "/dev");

}  // namespace platform

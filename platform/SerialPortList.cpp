/*
 * Lists serial ports from directory entries and links, without opening any of them. One pass over
 * the tty class folder collects the ports, a second over the by-id links gives them their stable
 * names, and a final sort fixes the order. A folder that cannot be read ends its pass quietly, so
 * a machine without by-id links still gets its ports.
 */
#include "platform/SerialPortList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string readFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isBackedByDevice(const fs::path& ttyEntry) {
    std::error_code ec;
    if (!fs::exists(ttyEntry / "device", ec)) return false;  // virtual consoles, ptys
    fs::path driver = fs::read_symlink(ttyEntry / "device" / "driver", ec);
    if (!ec && driver.filename() == "serial8250") {
        // The 8250 driver registers its slots whether or not a UART sits behind them.
        std::string type = readFirstLine(ttyEntry / "type");
        // A type file that cannot be read gives an empty line and counts as no UART.
        return !type.empty() && type != "0";
    }
    return true;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& ttyClassDir, const std::string& byIdDir,
                                            const std::string& devDir) {
    std::vector<SerialPortInfo> ports;
    std::error_code ec;
    for (fs::directory_iterator it(ttyClassDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isBackedByDevice(it->path())) continue;
        ports.push_back({(fs::path(devDir) / it->path().filename()).string(), {}});
    }
    for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkEc;
        fs::path target = fs::read_symlink(it->path(), linkEc);
        if (linkEc) continue;
        // Link targets are relative, so only the last part is kept: ../../ttyUSB0 becomes
        // /dev/ttyUSB0, the same text the first pass built.
        std::string device = (fs::path(devDir) / target.filename()).string();
        for (auto& port : ports) {
            if (port.devicePath == device && port.byIdPath.empty()) port.byIdPath = it->path().string();
        }
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.devicePath < b.devicePath; });
    return ports;
}

}  // namespace platform

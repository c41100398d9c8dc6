// What a host program writes into the incoming block of the host link, and the start-up reply it
// answers: neither may crash, read past the block or break the parsed request's parts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/hostlink/CommCOITesk.h"
#include "device/hostlink/CommFP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the case: the rest is the block, read with its own size so a block
    // without NUL is read to its end and no further.
    const uint8_t mode = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    std::vector<char> block(text, text + length);
    const std::string read = device::CCommFP::ReadBlock(block.data(), block.size());
    if (read.size() > length || (read.size() < length && block[read.size()] != '\0')) std::abort();

    if ((mode & 1) == 0) {
        const auto incoming = device::CCommFP::ParseIncoming(read);
        if (incoming.kind == device::CCommFP::Incoming::RequestText) {
            const size_t comma = read.find(',');
            if (comma == 0 || comma == std::string::npos) std::abort();
            if (incoming.payload != read.substr(comma + 1)) std::abort();
        }
    } else {
        device::HostStartupInfo info;
        std::string message;
        CXmlDocument definitions;
        const bool parsed = device::ParseStartupInfo(read, info, message, &definitions);
        if (parsed != message.empty()) std::abort();
        if (parsed && info.fileName.empty()) std::abort();
    }
    return 0;
}

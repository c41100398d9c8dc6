// The watch window's outside inputs: watch files, ".info"-like XML, the drive's read answers and
// its program identity. The first byte picks the input; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plc/ProgramIdentity.h"
#include "plc/WatchFile.h"
#include "plc/WatchValue.h"
#include "plc/WatchVarActive.h"

namespace {

CVarRowData At(uint16_t segment, uint32_t offset, uint32_t size, uint8_t bit) {
    CVarRowData r;
    r.valueClass = 1;
    r.segment = segment;
    r.offset = offset;
    r.size = size;
    r.bit = bit;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;
    switch (pick % 4) {
    case 0: {
        // A watch file, loaded and saved again.
        const WatchFileContent content = ParseWatchFile(std::string(reinterpret_cast<const char*>(data), size));
        if (!content.tabs.empty()) WatchFileText(content.tabs, content.active);
        break;
    }
    case 1: {
        // The drive's identity answer, at any message size.
        DriveProgramIdentity id;
        DecodeProgramIdentity(data, size, static_cast<uint32_t>(size + (pick >> 2) % 3), &id);
        break;
    }
    case 2: {
        // A read answer for a list laid out by the input's first bytes.
        if (size < 8) break;
        CWatchVarActive list;
        list.SetChannel((pick & 4) != 0, (pick & 8) ? 2 : 0, 16 + data[0]);
        std::vector<std::pair<int, CVarRowData>> rows;
        for (size_t i = 1; i + 3 < 8; i += 3)
            rows.emplace_back(static_cast<int>(i), At(data[i] % 3, data[i + 1], data[i + 2] % 9, data[i] & 7));
        list.Rebuild(rows);
        for (const auto& chunk :
             CWatchVarActive::SplitReadRequest(list.ReadRequest(), list.BigEndian(), list.MaxMessageSize()))
            if (chunk.empty()) __builtin_trap();
        std::vector<uint8_t> records;
        list.CopyReadRequest(&records);
        list.StoreReadAnswer(data + 8, size - 8, false);
        break;
    }
    default: {
        // A typed value in every format.
        const std::string text(reinterpret_cast<const char*>(data), size);
        for (int format = 0; format < 4; ++format) {
            std::vector<uint8_t> bytes;
            if (ParseWatchValue(text, "DINT", format, 4, &bytes, nullptr)) FormatWatchValue("DINT", format, bytes);
        }
        break;
    }
    }
    return 0;
}

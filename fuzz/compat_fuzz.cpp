// Compatibility records of products: the older header table, the device block and firmware files of
// both forms, then the checks between the records read. Nothing may crash; a refused read leaves the
// record as it was.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/NodeCompInfo.h"

namespace {

// The process id in the name keeps fuzzers running side by side from using one another's file. The
// path is returned even if the file could not be opened.
std::string WriteInput(const char* extension, const uint8_t* data, size_t size) {
    const std::string path = std::string("/tmp/compat_fuzz_") + std::to_string(getpid()) + extension;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}

bool Same(const CNodeCompProd& a, const CNodeCompProd& b) {
    return a.code == b.code && a.version == b.version && a.build == b.build && a.minimumVersions == b.minimumVersions &&
           a.acceptedCodes == b.acceptedCodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The record starts with values of its own, so a refused read that clears or half fills it
    // shows up as a difference.
    CNodeCompProd seeded;
    seeded.code = 7;
    seeded.acceptedCodes = {1};

    CNodeCompProd legacy = seeded;
    if (!CNodeCompProd::ParseLegacyCompatibility(data, size, legacy) && !Same(legacy, seeded)) std::abort();

    CNodeCompProd block = seeded;
    // Plays the device: it ignores the name it is asked for and gives the input from its start
    // each time, cut to the buffer, so 100 bytes into a buffer of 64 return 64.
    const auto reader = [&](const std::string&, uint8_t* buffer, size_t capacity) {
        const size_t n = std::min(size, capacity);
        if (n) std::memcpy(buffer, data, n);
        return static_cast<int>(n);
    };
    if (!CNodeCompProd::ReadDeviceCompatibility(reader, block) && !Same(block, seeded)) std::abort();

    // The first byte chooses the extension, so one kind of input reaches both file forms; an empty
    // input goes to ".bin".
    const bool xml = size > 0 && data[0] == '<';
    const std::string path = WriteInput(xml ? ".xml" : ".bin", data, size);
    CNodeCompProd file;
    CNodeCompProd::ReadFromFirmwareFile(path, file);
    std::remove(path.c_str());

    // Goes through all nine ordered pairs, a record with itself included, since the checks take
    // their two sides in different roles.
    for (const CNodeCompProd* a : {&legacy, &block, &file}) {
        for (const CNodeCompProd* b : {&legacy, &block, &file}) {
            (void)ProductMeetsMinimum(*a, *b);
            CNodeCompInfo info;
            info.SetProduct(*a);
            info.second = *b;
            (void)info.IsCompatibleWith(file);
            (void)info.IsCompatibleWith2(legacy);
        }
    }
    return 0;
}

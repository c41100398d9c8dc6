// Arbitrary server replies into the SDO command executor: command blocks and segment frames as the
// server library's command function returns them, for a list of short values and domains both ways.
// The first bytes choose the entries and their sizes; the rest is what "the server" sent, one reply
// per call. Caller buffers are exactly as large as the entries ask.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridgelib/NcsCom.h"

namespace {

class ReplyOwner : public tavrix::INcsOwner {
public:
    ReplyOwner(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int32_t ServerLogin(std::string&) override { return 0; }
    int32_t ServerLogout(std::string&) override { return 0; }
    int32_t RemoteCall(int32_t, uint16_t, uint32_t, const void*, uint32_t, void* output,
                       uint32_t outputLength) override {
        if (used_ >= size_) return 9;
        size_t take = std::min<size_t>(outputLength, size_ - used_);
        auto* out = static_cast<uint8_t*>(output);
        std::memset(out, 0, outputLength);
        std::memcpy(out, data_ + used_, take);
        used_ += take;
        return 0;
    }
    std::string RemoteError() override { return "no more replies"; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const size_t entries = 1 + data[0] % 4;
    if (size < 1 + entries * 3) return 0;
    ReplyOwner owner(data + 1 + entries * 3, size - 1 - entries * 3);
    tavrix::CNCS_COM ncs(&owner);
    tavrix::CSDO_LIST_CMD* list = ncs.NCS_Create(1);
    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = data + 1 + i * 3;
        const int direction = e[0] & 1;
        const uint32_t bytes = 1 + (static_cast<uint32_t>(e[1]) << 4 | e[2] >> 4);  // up to 4096
        if (bytes < 5) {
            ncs.NCS_SDO_Add(list, direction, 0x2000 + i, 0, 0x11223344, bytes, 0, 0);
        } else {
            buffers.push_back(std::make_unique<std::vector<uint8_t>>(bytes, 0x5A));
            ncs.NCS_SDO_AddDomain(list, direction, 0x2000 + i, 0, buffers.back()->data(), bytes, 0, 7, 0);
        }
    }
    ncs.NCS_Prepare(list);
    list->state.store(tavrix::CSDO_LIST_CMD::kStart);
    for (int step = 0; step < 20000 && list->state.load() != tavrix::CSDO_LIST_CMD::kIdle; ++step) ncs.ProcessNCS(list);
    for (int32_t i = 0; i < static_cast<int32_t>(entries); ++i) {
        tavrix::CNCS_COM::NCS_SDO_GetStatus(list, i);
        tavrix::CNCS_COM::NCS_SDO_GetValue(list, i);
    }
    std::string text;
    tavrix::CNCS_COM::NCS_DecodeError(list, text, 0);
    ncs.NCS_Destroy(list);
    return 0;
}

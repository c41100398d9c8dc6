#pragma once
// The channel of simulated nodes: nothing goes on a line. The core serves their cells from the
// node's value cache; what would need a device fails here.
#include "comm/Channel.h"

class COfflineChannel : public CChannel {
public:
    explicit COfflineChannel(CLastError* core) : core_(core) {}

    int ApplyParameterBlock(const void*, NodeDefaults*) override { return 0; }
    int CloseChannel() override { return 0; }
    int Identify(uint32_t*, uint8_t, CDeviceIdentity*, CNodeKey*, uint32_t*, uint8_t*, uint32_t*) override {
        return FailCore(core_, CoreResult::NoIdentification);
    }
    int WriteItem(bool, const _CELLITEM*, uint32_t, uint8_t) override { return 1; }
    int ReadItem(bool, const _CELLITEM*, uint32_t*, uint8_t) override { return 1; }
    int WriteDomain(const _CELLITEM&, const void*, uint32_t, uint8_t) override {
        return FailCore(core_, CoreResult::NotOnSimulatedNodes);
    }
    int ReadDomain(const _CELLITEM&, void*, uint32_t*, uint8_t) override {
        return FailCore(core_, CoreResult::NotOnSimulatedNodes);
    }
    // The transfer threads take the segment path, which has no steps here.
    TransferPath DomainTransferPath() const override { return TransferPath::Segments; }
    bool HasCoreGroups() const override { return true; }

private:
    CLastError* core_;
};

// Data blocks on the bridge, the firmware download built on them, EtherCAT slave states and the
// EEPROM access switch.
#include <algorithm>
#include <chrono>
#include <thread>

#include "comm/BridgeCodesys.h"
#include "comm/LastError.h"
#include "model/Vocabolario.h"
#include "platform/StrPrintf.h"

namespace {

// Time-out of one request that reads or sets a slave state, and also the time-out for reading the
// boot version.
constexpr uint32_t kStateExchangeMs = 2000;
// Address of the register whose bit 0 SetEepromPdiAccess reads and switches.
constexpr uint16_t kEscPdiControl = 0x0500;

// The next state on the way from `current` to `target` through the EtherCAT state machine.
uint16_t NextState(uint16_t current, uint16_t target) {
    // Gives one step, not the whole path: from 1 to 5 the calls yield 2, 4, 3, 5, and from 5 to 1
    // they yield 2, 1. The caller must stop once current equals target, because 3 with target 3
    // would move on to 5. A state outside 1 to 5 goes straight to the target.
    switch (current) {
    case 1: return 2;
    case 2: return target == 1 ? 1 : 4;
    case 3: return target <= 2 ? 2 : target == 4 ? 4 : 5;
    case 4: return target <= 2 ? 2 : 3;
    case 5: return target <= 2 ? 2 : target == 3 ? 3 : 4;
    default: return target;
    }
}

}  // namespace

// Returns null for codes without a text, 0 included, so the caller needs a fallback;
// DownloadFirmware then prints the number, for example 300 as 300(0x12c).
const char* CBridgeCodesys::FoEErrorText(uint32_t code) {
    switch (code) {
    case 1: return "not found";
    case 2: return "access";
    case 3: return "disk full";
    case 4: return "illegal";
    case 5: return "packeno";
    case 6: return "exists";
    case 7: return "no user";
    case 8: return "bootstrap only";
    case 9: return "not in bootstrap";
    case 10: return "invalid password";
    case 200: return "memory allocation failed";
    case 201: return "timeout";
    case 202: return "service active";
    case 203: return "buffer too small";
    default: return nullptr;
    }
}

void CBridgeCodesys::PostProgress(const CBridgeTransfer& transfer, uint32_t code) {
    // A null window means that nobody wants progress. The code travels as the first message
    // parameter.
    if (transfer.window) platform::postMessage(transfer.window, transfer.message, code, 0);
}

int32_t CBridgeCodesys::CreateDataBlock(const void* data, uint32_t length, uint16_t* block) {
    const auto node = FindNode(currentKey_);
    // A bridge whose version is not known yet is refused with -1 before any command is queued, and
    // no error text is set here.
    if (!node || !node->bridge->VersionKnown()) return -1;
    CBridgeBrask* b = node->bridge.get();
    TemporaryGroup group(b);
    // Starts as a failure so that a command that never got an answer is not taken for a success.
    // The command writes here through the pointer, so the variable has to outlive the run.
    uint32_t result = static_cast<uint32_t>(-1);
    b->AddToGroup(group.id(), new CCmdCreateBlock(b, data, length, block, &result), length, true);
    const uint32_t r = b->ExecuteGroup(group.id(), 5000, 0);
    lastErrorCode_ = static_cast<int32_t>(r);
    // Two failures are kept apart: r is the exchange with the bridge, result the command's own
    // answer. If the exchange failed, 0 is passed as the code and r is found in lastErrorCode_,
    // which is why that is stored first.
    if (r != 0 || result != 0) return SetWriteError(r ? 0 : result, "writing data block");
    lastResult_ = 0;
    return 0;
}

int32_t CBridgeCodesys::DestroyDataBlock(uint16_t block) {
    const auto node = FindNode(currentKey_);
    // With the node already gone no request can be sent, and this counts as success, so cleaning
    // up after a lost node raises no new error.
    if (!node) return 0;
    CBridgeBrask* b = node->bridge.get();
    TemporaryGroup group(b);
    uint32_t result = static_cast<uint32_t>(-1);
    b->AddToGroup(group.id(), new CCmdDestroyBlock(b, block, &result));
    const uint32_t r = b->ExecuteGroup(group.id(), 2000, 0);
    lastErrorCode_ = static_cast<int32_t>(r);
    if (r != 0 || result != 0) return SetWriteError(r ? 0 : result, "destroying data block");
    lastResult_ = 0;
    return 0;
}

int32_t CBridgeCodesys::WriteDataBlock(CBridgeBrask* b, int group, const _CELLITEM* item, uint16_t block,
                                       uint32_t* length, uint32_t timeoutMs) {
    // The caller reuses one group for several exchanges; without clearing it, the earlier commands
    // would still be in it. Bus and node come from the bridge's current selection, so SetCurrent
    // must have been called before.
    b->ClearGroup(group);
    uint32_t result = static_cast<uint32_t>(-1);
    b->AddToGroup(group,
                  new CCmdWriteDB(b, b->CurrentBus(), b->CurrentNode(), item->canIndex, item->canSubIndex, block,
                                  length, &result),
                  length ? *length : 0, true);
    const uint32_t r = b->ExecuteGroup(group, timeoutMs, 0);
    lastErrorCode_ = static_cast<int32_t>(r);
    if (r != 0 || result != 0)
        return SetError(b, strprintf("Writing address 0x%x.%x", item->canIndex, item->canSubIndex), r ? 0 : result);
    lastResult_ = 0;
    return 0;
}

// Requests the state, then polls until the slave reports it, so true means reached and not just
// requested. The previous pointer may be null, as ChangeSlaveState passes it.
bool CBridgeCodesys::SetSlaveState(CBridgeBrask* b, int group, uint16_t state, uint16_t* previous) {
    b->ClearGroup(group);
    uint32_t result = static_cast<uint32_t>(-1);
    b->AddToGroup(group, new CCmdEthSetSlaveState(b, b->CurrentBus(), b->CurrentNode(), state, previous, &result));
    uint32_t r = b->ExecuteGroup(group, kStateExchangeMs, 0);
    lastErrorCode_ = static_cast<int32_t>(r);
    if (r != 0 || result != 0) {
        SetWriteError(r ? 0 : result, strprintf("Set slave state to %u", state));
        return false;
    }
    const uint64_t start = clock_.NowMs();
    for (;;) {
        uint16_t now = 0;
        b->ClearGroup(group);
        // Set back to failure in each round, since the 0 of the previous round would hide a
        // missing answer.
        result = static_cast<uint32_t>(-1);
        b->AddToGroup(group, new CCmdEthGetSlaveState(b, b->CurrentBus(), b->CurrentNode(), &now, &result));
        r = b->ExecuteGroup(group, kStateExchangeMs, 0);
        lastErrorCode_ = static_cast<int32_t>(r);
        if (r != 0 || result != 0) {
            SetWriteError(r ? 0 : result, "Get slave state");
            return false;
        }
        if (now == state) return true;
        // Checked after the comparison, so the state is read at least once, even if the first
        // exchange used up the 2 seconds. With instant answers, reads happen at 0, 100 and so on
        // up to 2000 ms.
        if (clock_.NowMs() - start >= 2000) break;
        clock_.SleepFor(std::chrono::milliseconds(100));
    }
    // The last exchange itself went well here, so lastErrorCode_ is 0 and kNodeError (-304) is
    // reported instead.
    CoreError(lastErrorCode_ ? lastErrorCode_ : kNodeError, strprintf("Node not changed to state %u", state));
    return false;
}

bool CBridgeCodesys::ChangeSlaveState(CBridgeBrask* b, int group, uint16_t target) {
    // Also catches 0, which DownloadFirmware passes when it could not find out the state before
    // the transfer; the slave is then left as it is.
    if (target < 1 || target > 5) return false;
    auto readState = [&](uint16_t* state) {
        b->ClearGroup(group);
        uint32_t result = static_cast<uint32_t>(-1);
        b->AddToGroup(group, new CCmdEthGetSlaveState(b, b->CurrentBus(), b->CurrentNode(), state, &result));
        return b->ExecuteGroup(group, kStateExchangeMs, 0) == 0 && result == 0;
    };
    uint16_t state = 0;
    if (!readState(&state)) return false;
    if (state == target) return true;
    const uint64_t start = clock_.NowMs();
    // The 10 seconds are checked between steps only, so a step that has begun runs to its own end
    // and the total can be longer.
    while (clock_.NowMs() - start < 10000) {
        const uint16_t next = NextState(state, target);
        if (!SetSlaveState(b, group, next, nullptr)) return false;
        // No new read is needed, because SetSlaveState returns true only after the slave itself
        // has reported this state.
        state = next;
        if (state == target) return true;
    }
    return state == target;
}

int32_t CBridgeCodesys::DownloadFirmware(const _CELLITEM* item, const CBridgeTransfer& transfer, uint32_t* length,
                                         uint32_t timeoutMs) {
    const auto node = FindNode(currentKey_);
    if (!node) return lastErrorCode_;
    if (!CheckCanAddress(item)) return core_ ? core_->Code() : -303;
    CBridgeBrask* b = node->bridge.get();
    // WriteDataBlock, SetSlaveState and ChangeSlaveState take bus and node from the bridge's
    // current selection, so this must come before them.
    b->SetCurrent(node->busId, node->nodeId);
    const std::string where = strprintf("Writing address 0x%x.%x", item->canIndex, item->canSubIndex);
    // Blocks the calling thread in real time and not through clock_; SetSettleTimeMs changes the
    // default of 2000 ms.
    auto settle = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(settleMs_)); };

    // CANopen needs one command and no slave states, so this branch is complete in itself and
    // returns before the EtherCAT part.
    if (node->busType == kBusCanOpen) {
        TemporaryGroup group(b);
        PostProgress(transfer, kProgressWriting);
        uint32_t result = static_cast<uint32_t>(-1);
        b->AddToGroup(group.id(), new CCmdWriteCanDB(b, node->busId, static_cast<uint8_t>(node->nodeId), item->canIndex,
                                                     item->canSubIndex, transfer.block, length, &result));
        // A time-out of 0 asks for one derived from the amount of data.
        const uint32_t timeout = timeoutMs ? timeoutMs : b->DataTimeout(length ? *length : 0, false);
        const uint32_t r = b->ExecuteGroup(group.id(), timeout, 0);
        lastErrorCode_ = static_cast<int32_t>(r);
        if (r != 0 || result != 0) return SetError(b, where, r ? 0 : result);
        PostProgress(transfer, kProgressWritten);
        settle();
        lastResult_ = 0;
        return 0;
    }
    if (node->busType != kBusEtherCat) return SetError(b, where, static_cast<uint32_t>(-1));

    // The node's own time-out is the lower limit: 0 or 500 becomes 1000 for a node with 1000,
    // while 5000 stays.
    timeoutMs = std::max(timeoutMs, node->timeout);
    TemporaryGroup group(b);
    // The state to come back to is the slave's state before the transfer, whichever way it goes.
    uint16_t returnState = 0;
    {
        uint32_t result = static_cast<uint32_t>(-1);
        b->AddToGroup(group.id(), new CCmdEthGetSlaveState(b, node->busId, node->nodeId, &returnState, &result));
        // 0 marks the state as unknown; it can still be filled in below from the state that
        // SetSlaveState hands back.
        if (b->ExecuteGroup(group.id(), kStateExchangeMs, 0) != 0 || result != 0) returnState = 0;
    }
    bool useFile = false;
    if (transfer.fileDownload) {
        uint8_t bootVersion[2] = {0, 0};
        uint32_t versionLength = 2, result = static_cast<uint32_t>(-1);
        b->ClearGroup(group.id());
        b->AddReadEth(group.id(), 0x5FFD, 4, bootVersion, &result, &versionLength);
        b->ExecuteGroup(group.id(), kStateExchangeMs, 0);
        // Low byte first: 12 00 (hex) gives 18 and allows the file download, 11 00 gives 17 and
        // does not. If the read fails, the zeros stay, and version 0 leads to the data block way.
        const uint16_t version = static_cast<uint16_t>(bootVersion[0] | bootVersion[1] << 8);
        if (version > 17) {
            PostProgress(transfer, kProgressBootstrap);
            uint16_t previous = 0;
            // If the slave does not reach state 1, useFile stays false and the image is written as
            // a data block instead of the download being given up.
            if (SetSlaveState(b, group.id(), 1, &previous)) {
                useFile = true;
                if (returnState == 0) returnState = previous;
            }
        }
    }
    if (useFile) {
        PostProgress(transfer, kProgressFile);
        char bridgeText[CCmdFoEDownloadDB::kErrorTextSize] = {};
        uint32_t result = static_cast<uint32_t>(-1);
        b->ClearGroup(group.id());
        b->AddToGroup(group.id(), new CCmdFoEDownloadDB(b, node->busId, node->nodeId, "Firmware", transfer.block, 0,
                                                        bridgeText, &result));
        // The wait is raised to fit the length of the file before the group runs.
        if (CCmdList* list = b->GroupList(group.id())) list->RaiseTimeout(b->FileTimeout(length ? *length : 0));
        const uint32_t r = b->ExecuteGroup(group.id(), timeoutMs, 0);
        if (r == 0 && result == 0) {
            PostProgress(transfer, kProgressWritten);
            settle();
            PostProgress(transfer, kProgressReturn);
            ChangeSlaveState(b, group.id(), returnState);
            lastResult_ = 0;
            lastErrorCode_ = 0;
            return 0;
        }
        const char* prefix = "Download FoE \"Firmware\": ";
        std::string text;
        int32_t code;
        // The exchange worked but the transfer was refused: result 9 gives error=9 'not in
        // bootstrap', followed by the text the command filled in. In the other branch no answer
        // came, so only the exchange code is reported.
        if (r == 0) {
            const char* known = FoEErrorText(result);
            std::string resultText = known ? known : strprintf("%ld(0x%x)", static_cast<long>(result), result);
            text = strprintf("%serror=%lu '%s', errorText='%s'", prefix, static_cast<unsigned long>(result),
                             resultText.c_str(), bridgeText);
            code = static_cast<int32_t>(result);
        } else {
            text = strprintf("%serror %lu", prefix, static_cast<unsigned long>(r));
            code = static_cast<int32_t>(r);
        }
        settle();
        PostProgress(transfer, kProgressReturn);
        ChangeSlaveState(b, group.id(), returnState);
        // Comes after the change of state on purpose: those exchanges overwrite lastErrorCode_ and
        // can set a text of their own, and the caller should see why the download failed.
        Fail(code, text);
        lastResult_ = static_cast<uint32_t>(code);
        return code;
    }

    PostProgress(transfer, kProgressWriting);
    const int32_t r = WriteDataBlock(b, group.id(), item, transfer.block, length, timeoutMs);
    // Copied now because returning the slave to its old state may replace the text; on failure it
    // is reported again below together with r.
    const std::string text = lastErrorText_;
    if (r == 0) {
        PostProgress(transfer, kProgressWritten);
        settle();
    }
    PostProgress(transfer, kProgressReturn);
    ChangeSlaveState(b, group.id(), returnState);
    if (r != 0) Fail(r, text);
    return r;
}

// Reads the register and writes only if bit 0 differs from the wanted one. After a switch, state
// holds the old bit, so a second call with the same variable asks for the earlier setting: wanted
// 1 with bit 0 found clear writes 1 and hands back 0. Key 0 means the current node, and nodes that
// are not EtherCAT give -1.
int32_t CBridgeCodesys::SetEepromPdiAccess(uint32_t key, uint8_t* state) {
    const auto node = FindNode(key ? key : currentKey_.load());
    if (!node || node->busType != kBusEtherCat) return -1;
    CBridgeBrask* b = node->bridge.get();
    TemporaryGroup group(b);
    uint8_t value[2] = {};
    uint32_t readResult = static_cast<uint32_t>(-1);
    b->AddToGroup(group.id(),
                  new CCmdEthReadMemory(b, node->busId, node->nodeId, kEscPdiControl, 2, value, &readResult));
    uint32_t r = b->ExecuteGroup(group.id(), 1000, 0);
    if (r != 0) return static_cast<int32_t>(r);
    if (readResult == 0 && (value[0] & 1) != (*state & 1)) {
        // The command gets a pointer to this local copy, which stays unchanged when state is
        // overwritten with the old bit.
        const uint8_t wanted = *state;
        uint32_t writeResult = static_cast<uint32_t>(-1);
        b->ClearGroup(group.id());
        b->AddToGroup(group.id(),
                      new CCmdEthWriteMemory(b, node->busId, node->nodeId, kEscPdiControl, 1, &wanted, &writeResult));
        r = b->ExecuteGroup(group.id(), 1000, 0);
        if (r != 0) return static_cast<int32_t>(r);
        *state = value[0] & 1;
    }
    return static_cast<int32_t>(readResult);
}

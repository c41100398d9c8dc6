// Identification of a node behind a bridge: the version-browse objects of newer devices and the fixed
// identity objects of older ones.
#include <algorithm>
#include <chrono>

#include "comm/BridgeCodesys.h"
#include "comm/LastError.h"
#include "model/DeviceIdentity.h"
#include "platform/StrPrintf.h"

namespace {

// Text reported whenever identification fails, whether the exchange, the vendor check or a
// required object was at fault.
constexpr const char* kNodeUnknown = "Node not exist or unknown";
// Top bit of the version word at 0x5FFD.7: set while the boot loader runs, clear when the word is
// the application version.
constexpr uint16_t kBootLoaderRunning = 0x8000;

// Reads and writes of 2- and 4-byte objects of one node through its bridge's own list.
struct NodeAccess {
    CBridgeNode* node;
    CBridgeBrask* bridge;

    // Selects the node on the bridge and empties the shared list, so nothing queued by an earlier
    // access goes out again. Finish one access, including its execute(), before creating the next
    // one for the same bridge.
    explicit NodeAccess(CBridgeNode* n) : node(n), bridge(n->bridge.get()) {
        bridge->SetCurrent(node->busId, node->nodeId);
        bridge->OwnList().Clear();
    }
    bool can() const { return node->busType == CBridgeCodesys::kBusCanOpen; }
    bool known() const {
        return node->busType == CBridgeCodesys::kBusCanOpen || node->busType == CBridgeCodesys::kBusEtherCat;
    }
    // An unknown bus type queues nothing; the caller's result then keeps its preset, which Word
    // counts as a failure. The pointers are filled by execute(), so the variables behind them must
    // live until it returns.
    void read(uint16_t index, uint8_t sub, uint8_t* buffer, uint32_t* length, uint32_t* result) {
        if (!known()) return;
        if (can())
            bridge->QueueReadCan(index, sub, buffer, result, length);
        else
            bridge->QueueReadEth(index, sub, buffer, result, length);
    }
    void write(uint16_t index, uint8_t sub, const uint8_t* data, uint32_t* length, uint32_t* result) {
        if (!known()) return;
        if (can())
            bridge->QueueWriteCan(index, sub, data, result, length);
        else
            bridge->QueueWriteEth(index, sub, data, result, length);
    }
    uint32_t execute(uint32_t timeoutMs) { return bridge->ExecuteQueue(timeoutMs); }
};

// Object data are little-endian.
struct Word {
    // Four bytes even for a 2-byte object. A short read fills only the low two, which is why
    // callers mask value() with 0xFFFF.
    uint8_t bytes[4] = {};
    uint32_t length = 2;
    // Starts as a failure, so an object that was never answered is not taken for one that was
    // read.
    uint32_t result = static_cast<uint32_t>(-1);
    explicit Word(uint32_t preset = 0, uint32_t size = 2) : length(size) {
        // Lays the preset out low byte first: 0x1234 becomes 34 12 00 00, ready to be written as
        // object data.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(preset >> (8 * i));
    }
    uint32_t value() const {
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }
    bool ok() const { return result == 0; }
};

}  // namespace

// Finds the node, checks its vendor word, then takes one of two ways: a device that answers the
// version-browse object fills the identity through VersionBrowse and ReadIdentityBlock, another
// one through a batch of fixed objects. Both ways measure the exchange to set the bridge's cell
// time. Returns 0 on success; on failure lastErrorCode_ is kNodeError, while the return value may
// be the more precise code of the exchange or object.
int32_t CBridgeCodesys::IdentifyNode(CDeviceIdentity* identity, uint32_t* key, CNodeKey* keyRecord, int32_t* kind,
                                     uint8_t* wordSwap, uint32_t* build) {
    // The shared pointer keeps the node alive for the whole identification, as the raw pointer
    // below is used throughout.
    const std::shared_ptr<CBridgeNode> found = CheckNode(*key);
    CBridgeNode* node = found.get();
    if (!node) return lastErrorCode_;
    // A zero key asks for whichever node CheckNode picks; the caller gets its real key back.
    if (*key == 0) *key = node->key;
    const uint32_t timeout = std::max<uint32_t>(node->timeout, 1000);
    CBridgeBrask* b = node->bridge.get();
    // Scaled to milliseconds, to be compared with the measured times: the cell time is not set
    // below one bridge cycle.
    const uint32_t cycleFloor = b->CycleTime() / 1000;
    *build = 0;

    // Preset to the value that means no version browse, so only a real answer opens the newer way.
    Word browse(0xFFFF), vendor;
    uint32_t r;
    uint64_t start = 0;
    {
        NodeAccess access(node);
        access.read(0x5FF2, 1, browse.bytes, &browse.length, &browse.result);
        access.read(0x5FFD, 14, vendor.bytes, &vendor.length, &vendor.result);
        // The clock starts after queueing, so only the exchange itself is measured.
        start = clock_.NowMs();
        r = access.execute(timeout);
    }
    const uint32_t duration = static_cast<uint32_t>(clock_.NowMs() - start);
    // Only the vendor word decides whether the node is accepted. A failed browse read is no error
    // here; it just leads to the older objects.
    if (r != 0 || !vendor.ok() || (vendor.value() & 0xFFFF) != CBridgeBrask::kVendorIdentity) {
        CoreError(kNodeError, kNodeUnknown);
        lastErrorCode_ = kNodeError;
        return kNodeError;
    }

    if (browse.ok() && (browse.value() & 0xFFFF) != 0xFFFF) {
        // Two objects were read, so half the duration is the time of one: 30 ms gives 15, raised
        // to 20 if the cycle floor is 20.
        b->SetCellTime(std::max(duration / 2, cycleFloor));
        // The node is handed over as the context that both callbacks cast back to CBridgeNode.
        identity->LoadFromDevice(node, &CBridgeCodesys::VersionBrowse, &CBridgeCodesys::ReadIdentityBlock);
        const CIdentity& hardware = identity->GetHardware();
        const CIdentity& firmware = identity->GetFirmware();
        const CIdentity& boot = identity->GetBoot();
        keyRecord->hardwareCode = static_cast<uint32_t>(hardware.code);
        // Reads one object in an exchange of its own; true only if both the exchange and the
        // object succeeded.
        auto readOne = [&](uint16_t index, uint8_t sub, Word* w) {
            NodeAccess access(node);
            access.read(index, sub, w->bytes, &w->length, &w->result);
            return access.execute(timeout) == 0 && w->ok();
        };
        // A version such as 3.0.0 may come from older hardware, so the old revision object is
        // asked too; 3.1.0 skips this. A failed or zero read leaves the identity as loaded.
        if (hardware.IsValid() && hardware.version.minor == 0 && hardware.version.patch == 0) {
            Word revision;
            if (readOne(0x5FFD, 1, &revision) && (revision.value() & 0xFFFF) != 0)
                identity->MarkHardwareLegacy(static_cast<int>(revision.value() & 0xFFFF));
        }
        // A valid firmware identity means the application is running, kind 2; otherwise the boot
        // identity fills the key, kind 1.
        if (firmware.IsValid()) {
            keyRecord->softwareCode = static_cast<uint32_t>(firmware.code);
            keyRecord->softwareVersion = static_cast<uint32_t>(firmware.version.major);
            *kind = 2;
            // The build is reported for prereleases only; for others it stays at the 0 set above.
            if (firmware.version.prereleaseState) *build = static_cast<uint32_t>(firmware.version.prereleaseNumber);
            if (boot.IsValid() && boot.version.minor == 0 && boot.version.patch == 0) {
                Word bootVersion;
                if (readOne(0x5FFD, 4, &bootVersion) && (bootVersion.value() & 0xFFFF) != 0)
                    identity->MarkBootLegacy(static_cast<int>(bootVersion.value() & 0xFFFF));
            }
        } else {
            keyRecord->softwareCode = static_cast<uint32_t>(boot.code);
            keyRecord->softwareVersion = static_cast<uint32_t>(boot.version.major);
            *kind = 1;
            if (boot.version.prereleaseState) *build = static_cast<uint32_t>(boot.version.prereleaseNumber);
        }
    } else {
        const bool can = node->busType == kBusCanOpen;
        // Hardware and product codes are 4-byte objects, the others 2-byte ones.
        Word hardware(0, 4), software, unused1, bootVersion, versionWord, unused2, product(0, 4), revision, bootBuild;
        {
            NodeAccess access(node);
            access.read(0x5FFD, 10, hardware.bytes, &hardware.length, &hardware.result);
            access.read(0x5FFD, 15, software.bytes, &software.length, &software.result);
            access.read(0x5FFD, 11, unused1.bytes, &unused1.length, &unused1.result);
            access.read(0x5FFD, 4, bootVersion.bytes, &bootVersion.length, &bootVersion.result);
            access.read(0x5FFD, 7, versionWord.bytes, &versionWord.length, &versionWord.result);
            access.read(0x5FEF, 1, unused2.bytes, &unused2.length, &unused2.result);
            // The product code is read on CANopen only, which makes nine reads there and eight
            // elsewhere; the division below depends on these counts.
            if (can) access.read(0x1018, 2, product.bytes, &product.length, &product.result);
            access.read(0x5FFD, 1, revision.bytes, &revision.length, &revision.result);
            access.read(0x5FFD, 12, bootBuild.bytes, &bootBuild.length, &bootBuild.result);
            start = clock_.NowMs();
            r = access.execute(timeout);
        }
        b->SetCellTime(std::max(static_cast<uint32_t>(clock_.NowMs() - start) / (can ? 9u : 8u), cycleFloor));
        if (r != 0) {
            CoreError(kNodeError, kNodeUnknown);
            lastErrorCode_ = kNodeError;
            return static_cast<int32_t>(r);
        }
        uint32_t softwareCode = software.value() & 0xFFFF;
        Word* softwareRead = &software;
        // A CANopen node without the software object is identified by its product code, used with
        // all 32 bits. softwareRead moves along, so the check below does not fail on the missing
        // object.
        if (can && !software.ok()) {
            softwareCode = product.value();
            softwareRead = &product;
        }
        // bootBuild is not required. Of product and revision only the one that suits the bus is,
        // and the first object that failed supplies the return value.
        std::vector<Word*> required = {&hardware, softwareRead, &unused1, &bootVersion, &versionWord, &unused2};
        required.push_back(can ? &product : &revision);
        for (Word* w : required) {
            if (!w->ok()) {
                CoreError(kNodeError, kNodeUnknown);
                lastErrorCode_ = kNodeError;
                return static_cast<int32_t>(w->result);
            }
        }
        const uint16_t word = static_cast<uint16_t>(versionWord.value());
        uint32_t softwareVersion, bootCode;
        // With 0x8005 the boot loader runs and its version comes from bootVersion; with 0x0005 the
        // application runs in version 5.
        if (word & kBootLoaderRunning) {
            *kind = 1;
            softwareVersion = bootVersion.value() & 0xFFFF;
            *build = bootBuild.value() & 0xFFFF;
            // While the boot loader runs, the software code that was read is its own.
            bootCode = softwareCode;
        } else {
            *kind = 2;
            softwareVersion = word;
            // These two objects are optional: a failure records 0 and the identification still
            // succeeds.
            Word bootCodeWord, applicationBuild;
            NodeAccess access(node);
            access.read(0x5FFB, 1, bootCodeWord.bytes, &bootCodeWord.length, &bootCodeWord.result);
            access.read(0x5FFD, 13, applicationBuild.bytes, &applicationBuild.length, &applicationBuild.result);
            const bool ok = access.execute(timeout) == 0;
            bootCode = ok && bootCodeWord.ok() ? bootCodeWord.value() & 0xFFFF : 0;
            *build = ok && applicationBuild.ok() ? applicationBuild.value() & 0xFFFF : 0;
        }
        identity->SetLegacy(static_cast<int>(hardware.value()), static_cast<int>(revision.value() & 0xFFFF),
                            static_cast<int>(softwareCode), static_cast<int>(softwareVersion), *build,
                            static_cast<int>(bootCode), static_cast<int>(bootVersion.value() & 0xFFFF),
                            bootBuild.value() & 0xFFFF);
        keyRecord->hardwareCode = hardware.value();
        keyRecord->softwareCode = softwareCode;
        keyRecord->softwareVersion = softwareVersion;
    }
    *wordSwap = 0;
    // Reached only on success, so a failed identification does not make its key the current one
    // here.
    currentKey_ = *key;
    lastErrorCode_ = 0;
    return 0;
}

// Writes the optional parameter and the command in one exchange, then reads the response in a
// second one if wanted. Returns an empty string on success, otherwise the error text.
std::string CBridgeCodesys::VersionBrowse(void* context, int command, int parameter, int32_t* response) {
    auto* node = static_cast<CBridgeNode*>(context);
    const uint32_t timeout = std::max<uint32_t>(node->timeout, 1000);
    {
        NodeAccess access(node);
        Word param(static_cast<uint32_t>(parameter)), cmd(static_cast<uint32_t>(command));
        uint32_t paramLength = 2, cmdLength = 2;
        // A parameter of -1 means none. It is queued ahead of the command, so it comes first in
        // the list.
        if (parameter != -1) access.write(0x5FF2, 3, param.bytes, &paramLength, &param.result);
        access.write(0x5FF2, 2, cmd.bytes, &cmdLength, &cmd.result);
        const uint32_t r = access.execute(timeout);
        if (r != 0 || !cmd.ok())
            return strprintf("Errore scrittura VersionBrowseCommand %d: %d (0x%x)", command, static_cast<int>(r),
                             cmd.result);
        if (parameter != -1 && !param.ok())
            return strprintf("Errore scrittura VersionBrowseParameter: 0x%x", param.result);
    }
    // The response is also an input: -1 on entry skips the read. The 16-bit answer is
    // sign-extended, so 0xFFFE is returned as -2.
    if (*response != -1) {
        NodeAccess access(node);
        Word value;
        access.read(0x5FF2, 4, value.bytes, &value.length, &value.result);
        const uint32_t r = access.execute(timeout);
        if (r != 0 || !value.ok())
            return strprintf("Errore lettura VersionBrowseResponse: %d (0x%x", static_cast<int>(r), value.result);
        *response = static_cast<int16_t>(value.value() & 0xFFFF);
    }
    return {};
}

// Reads subindexes 1 to 6 of 0x5FF3 in one exchange. The outputs are written only after all six
// succeeded, so an error leaves them untouched; null outputs are skipped.
std::string CBridgeCodesys::ReadIdentityBlock(void* context, int32_t* code, int32_t* major, int32_t* minor,
                                              int32_t* patch, int32_t* prereleaseState, int32_t* prereleaseNumber) {
    auto* node = static_cast<CBridgeNode*>(context);
    const uint32_t timeout = std::max<uint32_t>(node->timeout, 1000);
    NodeAccess access(node);
    Word words[6];
    for (uint8_t i = 0; i < 6; ++i)
        access.read(0x5FF3, static_cast<uint8_t>(i + 1), words[i].bytes, &words[i].length, &words[i].result);
    const uint32_t r = access.execute(timeout);
    if (r != 0) return strprintf("Error reading Identity block: %d", static_cast<int>(r));
    // Order follows the subindexes, as does the outputs array below; keep the three in step.
    static const char* const names[6] = {
        "IdentityCode",         "IdentityVersionMajor",    "IdentityVersionMinor",
        "IdentityVersionPatch", "IdentityPreReleaseState", "IdentityPreReleaseVersion"};
    for (int i = 0; i < 6; ++i)
        if (!words[i].ok()) return strprintf("Error reading '%s': 0x%x", names[i], words[i].result);
    int32_t* outputs[6] = {code, major, minor, patch, prereleaseState, prereleaseNumber};
    for (int i = 0; i < 6; ++i)
        if (outputs[i]) *outputs[i] = static_cast<int32_t>(words[i].value() & 0xFFFF);
    return {};
}

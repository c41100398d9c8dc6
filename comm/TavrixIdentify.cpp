// Identification of the node behind the bridge library: the version-browse objects of newer devices
// and the older identification objects, read in one-shot executions of a library group.
#include <vector>

#include "comm/BridgeBrask.h"
#include "comm/LastError.h"
#include "comm/ModbusChannel.h"  // CNodeKey
#include "comm/Tavrix.h"
#include "model/DeviceIdentity.h"
#include "platform/StrPrintf.h"

namespace {

constexpr const char* kNodeUnknownText = "Node not exist or unknown";
// The maker's identity number that "5FFD.0E" holds.
constexpr uint16_t kMakerIdentity = CBridgeBrask::kVendorIdentity;
// IdentifyNode treats this answer like a failed read of "5FF2.01" and turns to the older objects.
constexpr uint16_t kNoVersionBrowse = 0xFFFF;
// "5FFD.0B" below this: the node runs its boot loader.
constexpr uint16_t kApplicationPart = 2;

// One object of an execution: its bytes as read (little-endian), its result word.
struct Object {
    const char* address;
    int size = 2;
    uint8_t bytes[4] = {};
    // Starts as a failure, so an object whose result was never written does not pass ok().
    uint32_t result = 0xFFFFFFFFu;
    // Built byte by byte, so the host's byte order does not matter: 34 12 gives 0x1234. The upper
    // bytes of a 2-byte object stay zero.
    uint32_t value() const {
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }
    uint16_t word() const { return static_cast<uint16_t>(value()); }
    bool ok() const { return result == 0; }
};

}  // namespace

// The identification group's objects: emptied, added, executed once; the execution's result.
static int ExecuteObjects(CTavrix& channel, int group, std::vector<Object*> objects, int access = 0) {
    // The group keeps the addresses of the objects' bytes and results until it is emptied again,
    // so the objects must live through the execution. The return value speaks for the execution as
    // a whole; each object's result word speaks for that object.
    channel.VariableRemoveAll(group);
    for (Object* o : objects) channel.VariableAdd(group, o->address, access, o->bytes, o->size, &o->result, nullptr);
    return channel.GroupExecute(group, 0);
}

// Returns an empty text on success. A parameter of -1 means that none is written, and a *response
// of -1 on entry means that no answer is wanted.
std::string CTavrix::VersionBrowse(void* context, int command, int parameter, int32_t* response) {
    auto* self = static_cast<CTavrix*>(context);
    const int group = self->identifyGroup_;
    Object param{"5FF2.03"}, cmd{"5FF2.02"};
    for (int i = 0; i < 2; ++i) {
        // Low byte first, as the objects are held: 0x0102 becomes 02 01.
        param.bytes[i] = static_cast<uint8_t>(parameter >> (8 * i));
        cmd.bytes[i] = static_cast<uint8_t>(command >> (8 * i));
    }
    std::vector<Object*> writes;
    // The parameter is listed ahead of the command that uses it, and both go out in one execution.
    if (parameter != -1) writes.push_back(&param);
    writes.push_back(&cmd);
    const int r = ExecuteObjects(*self, group, writes, 1);
    if (r != 0 || !cmd.ok())
        return strprintf("Errore scrittura VersionBrowseCommand %d: %d (0x%x)", command, r, cmd.result);
    if (parameter != -1 && !param.ok()) return strprintf("Errore scrittura VersionBrowseParameter: 0x%x", param.result);
    // The answer is a signed word: 0xFFFE reaches the caller as -2.
    if (*response != -1) {
        Object answer{"5FF2.04"};
        const int read = ExecuteObjects(*self, group, {&answer});
        if (read != 0 || !answer.ok())
            return strprintf("Errore lettura VersionBrowseResponse: %d (0x%x", read, answer.result);
        *response = static_cast<int16_t>(answer.word());
    }
    return {};
}

// Reads six words in one execution and writes the outputs only when all of them are good, so a
// failure leaves the caller's values as they were.
std::string CTavrix::ReadIdentityBlock(void* context, int32_t* code, int32_t* major, int32_t* minor, int32_t* patch,
                                       int32_t* prereleaseState, int32_t* prereleaseNumber) {
    auto* self = static_cast<CTavrix*>(context);
    Object words[6] = {{"5FF3.01"}, {"5FF3.02"}, {"5FF3.03"}, {"5FF3.04"}, {"5FF3.05"}, {"5FF3.06"}};
    const int r =
        ExecuteObjects(*self, self->identifyGroup_, {&words[0], &words[1], &words[2], &words[3], &words[4], &words[5]});
    if (r != 0) return strprintf("Error reading Identity block: %d", r);
    static const char* const names[6] = {
        "IdentityCode",         "IdentityVersionMajor",    "IdentityVersionMinor",
        "IdentityVersionPatch", "IdentityPreReleaseState", "IdentityPreReleaseVersion"};
    for (int i = 0; i < 6; ++i)
        if (!words[i].ok()) return strprintf("Error reading '%s': 0x%x", names[i], words[i].result);
    int32_t* outputs[6] = {code, major, minor, patch, prereleaseState, prereleaseNumber};
    // A null output is skipped. These words are unsigned: 0xFFFF becomes 65535.
    for (int i = 0; i < 6; ++i)
        if (outputs[i]) *outputs[i] = words[i].word();
    return {};
}

// Checks the maker first, then takes the version-browse route or the older one. Both fill the
// identity, the key, the mode and the build. The lock is held throughout because identifyGroup_ is
// shared with the static callbacks.
int CTavrix::IdentifyNode(CDeviceIdentity* identity, uint32_t* nodeKey, CNodeKey* key, int* mode, uint8_t* wordSwap,
                          int* build) {
    std::lock_guard lock(calls_);
    if (handle_ == 0 && !Connect()) return lastResult_;
    fn_.ChannelDefault(handle_);
    // A channel made anew has another handle, but its connection text still finds the first one:
    // with 3 stored and a new handle of 7, the node key stays 3.
    const auto known = nodeKeys_.find(ConnectionText());
    *nodeKey = known != nodeKeys_.end() ? known->second : static_cast<uint32_t>(handle_);
    *build = 0;
    // Kept in a member because VersionBrowse and ReadIdentityBlock receive only the channel as
    // their context.
    identifyGroup_ = GroupCreate();
    struct GroupEnd {
        CTavrix* self;
        // Runs on every return below and, being declared after the lock, while the lock is still
        // held.
        ~GroupEnd() {
            // The connection may have been closed during identification; then there is no handle
            // to remove the group from.
            if (self->identifyGroup_ >= 0 && self->bound_ && self->handle_ != 0)
                self->fn_.GroupRemove(self->handle_, self->identifyGroup_);
            self->identifyGroup_ = -1;
        }
    } end{this};
    // The core is told -304 in every case, while the caller gets the more exact result passed in.
    auto unknown = [&](int result) {
        CoreError(kNodeUnknown, kNodeUnknownText);
        return result;
    };
    if (identifyGroup_ < 0) return unknown(identifyGroup_);
    const int group = identifyGroup_;

    Object browse{"5FF2.01"}, maker{"5FFD.0E"};
    const int first = ExecuteObjects(*this, group, {&browse, &maker});
    // A node that does not answer with the expected maker number is not examined further.
    if (first != 0 || !maker.ok() || maker.word() != kMakerIdentity) return unknown(kNodeUnknown);

    if (browse.ok() && browse.word() != kNoVersionBrowse) {
        identity->LoadFromDevice(this, &CTavrix::VersionBrowse, &CTavrix::ReadIdentityBlock);
        const CIdentity& hardware = identity->GetHardware();
        const CIdentity& firmware = identity->GetFirmware();
        const CIdentity& boot = identity->GetBoot();
        key->hardwareCode = static_cast<uint32_t>(hardware.code);
        auto readOne = [&](const char* address, Object* o) {
            o->address = address;
            return ExecuteObjects(*this, group, {o}) == 0 && o->ok();
        };
        // A hardware version such as 3.0.0 is checked against the older revision object; a nonzero
        // word there marks it as legacy. A failed read changes nothing.
        if (hardware.IsValid() && hardware.version.minor == 0 && hardware.version.patch == 0) {
            Object revision{"5FFD.01"};
            if (readOne("5FFD.01", &revision) && revision.word() != 0) identity->MarkHardwareLegacy(revision.word());
        }
        if (firmware.IsValid()) {
            key->softwareCode = static_cast<uint32_t>(firmware.code);
            key->softwareVersion = static_cast<uint32_t>(firmware.version.major);
            *mode = 2;
            // The build stays 0 unless the version is a pre-release.
            if (firmware.version.prereleaseState) *build = firmware.version.prereleaseNumber;
            if (boot.IsValid() && boot.version.minor == 0 && boot.version.patch == 0) {
                Object bootVersion{"5FFD.04"};
                if (readOne("5FFD.04", &bootVersion) && bootVersion.word() != 0)
                    identity->MarkBootLegacy(bootVersion.word());
            }
        } else {
            // Without valid firmware the boot loader's code and version take its place, and the
            // mode becomes 1.
            key->softwareCode = static_cast<uint32_t>(boot.code);
            key->softwareVersion = static_cast<uint32_t>(boot.version.major);
            *mode = 1;
            if (boot.version.prereleaseState) *build = boot.version.prereleaseNumber;
        }
    } else {
        // Hardware and product are read as 4 bytes, the others with the default of 2, all in one
        // execution.
        Object hardware{"5FFD.0A", 4}, product{"1018.02", 4}, part{"5FFD.0B"}, bootVersion{"5FFD.04"},
            versionWord{"5FFD.07"}, buildWord{"5FEF.01"}, software{"5FFD.0F"}, revision{"5FFD.01"},
            bootVersionOld{"0x5FEF.02"}, bootBuild{"0x5FFD.0C"};
        const int r = ExecuteObjects(*this, group,
                                     {&hardware, &product, &part, &bootVersion, &versionWord, &buildWord, &software,
                                      &revision, &bootVersionOld, &bootBuild});
        if (r != 0) return unknown(r);
        // `software` is left out on purpose: its failure is covered by the product code below.
        for (const Object* o : {&hardware, &product, &part, &bootVersion, &versionWord, &buildWord, &revision,
                                &bootVersionOld, &bootBuild})
            if (!o->ok()) return unknown(static_cast<int>(o->result));
        const uint32_t softwareCode = software.ok() ? software.word() : product.value();
        uint32_t version = 0, bootCode = 0;
        *build = buildWord.word();
        // Part 0 or 1 is the boot loader, whose version serves as both the version and the boot
        // code.
        if (part.word() < kApplicationPart) {
            *mode = 1;
            version = bootVersion.word();
            bootCode = bootVersion.word();
        } else {
            *mode = 2;
            version = versionWord.word();
            // These two are optional: if the execution or an object fails, its value is 0 and
            // identification goes on.
            Object bootCodeWord{"0x5FFB.01"}, applicationBuild{"0x5FFD.0D"};
            const bool ok = ExecuteObjects(*this, group, {&bootCodeWord, &applicationBuild}) == 0;
            bootCode = ok && bootCodeWord.ok() ? bootCodeWord.word() : 0;
            *build = ok && applicationBuild.ok() ? applicationBuild.word() : 0;
        }
        identity->SetLegacy(static_cast<int>(hardware.value()), revision.word(), static_cast<int>(softwareCode),
                            static_cast<int>(version), static_cast<unsigned>(*build), static_cast<int>(bootCode),
                            bootVersionOld.word(), bootBuild.word());
        key->hardwareCode = hardware.value();
        key->softwareCode = softwareCode;
        key->softwareVersion = version;
    }
    *wordSwap = 0;
    // An optional read may have failed above without failing the identification, so the stored
    // result is set to match the return value.
    lastResult_ = 0;
    return 0;
}

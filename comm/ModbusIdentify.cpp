// Identification of a serial node: the identity registers of older devices and the version-browse
// protocol of newer ones.
#include <algorithm>

#include "comm/CoreResult.h"
#include "comm/LastError.h"
#include "comm/ModbusChannel.h"
#include "model/DeviceIdentity.h"
#include "platform/StrPrintf.h"

namespace {

// The two identification paths share this map: older nodes are read register by register, while
// newer ones go through the browse registers and the block of identity cells.
enum IdentityRegister : uint16_t {
    kRegHardwareRevision = 12,
    kRegBootVersion = 15,
    // Bit 15 set means the boot loader is running; otherwise the whole value is the software
    // version.
    kRegSoftwareVersionOrBootFlag = 18,
    kRegHardwareCode = 21,  // 2 registers
    kRegBootBuild = 31,
    kRegApplicationBuild = 32,
    kRegFamilySignature = 33,
    kRegSoftwareCode = 34,
    // Read only when the single-register software code cannot be read.
    kRegSoftwareCodeLong = 122,  // 2 registers
    kRegBootCode = 170,
    kRegVersionBrowseSelect = 250,
    kRegBrowseCommand = 251,
    kRegBrowseParameter = 252,
    kRegBrowseResponse = 253,
    // ReadIdentityCells walks these six in ascending order, so its table has to follow the
    // register order.
    kRegIdentityCells = 260,  // 260-265
    kRegWordSwap = 900,
    kRegWordSwapAlternative = 1100,
    kRegReplyPause = 1101,
};

constexpr const char* kNodeUnknown = "Node not exist or unknown";
const int32_t kNodeUnknownCode = CoreResultCode(CoreResult::NodeNotFound);
constexpr uint16_t kBootLoaderRunning = 0x8000;

}  // namespace

// Reads who the node at key->nodeId is, with the reply timeout raised for the duration. The
// browse-select register chooses between the legacy registers and the version-browse protocol;
// kind becomes 1 for a boot loader and 2 for an application. After the temporary Configure every
// exit has to call restore(), or the channel would keep the longer timeout.
int32_t CModbusChannel::IdentifyNode(CDeviceIdentity* identity, CNodeKey* key, uint32_t* kind, uint8_t* wordSwap,
                                     uint32_t* build) {
    if (uint32_t code = EnsureOpen()) return code;
    // restore() works from this copy, so the temporary configuration cannot alter what is put
    // back.
    const Settings s = requested_;
    const std::string name = s.portName.empty() ? portName_ : s.portName;
    auto restore = [&] {
        Configure(name, s.baudRate, s.parity, s.dataBits, s.stopBits, s.rtsControl, s.replyTimeoutMs);
    };
    // Short timeouts are raised to 500 ms: a setting of 200 gives 500 and, by integer division, a
    // pause of 62, while 2000 stays and gives 250.
    const uint32_t timeout = std::max<uint32_t>(s.replyTimeoutMs, 500);
    Configure(name, s.baudRate, s.parity, s.dataBits, s.stopBits, s.rtsControl, timeout);
    const uint16_t pause = std::max<uint16_t>(static_cast<uint16_t>(timeout / 8), 50);
    attemptPauseMs_ = pause;
    const uint8_t slave = static_cast<uint8_t>(key->nodeId & 0xFF);

    uint16_t value = 0;
    // This read doubles as the presence test. Only an incomplete reply ends the identification
    // here; with other errors it goes on, since a node may lack this register.
    uint32_t code = ReadOne(kRegReplyPause, &value, slave);
    // The register is written only when its value differs, and a failed write does not stop the
    // identification.
    if (code == 0 && value != pause) WriteSingleRegister(kRegReplyPause, pause, slave);
    if (code == kModbusNotAllReceived) {
        restore();
        SetCoreError(kNodeUnknownCode, kNodeUnknown);
        // Set last, so that neither the reconfiguration nor the error record above leaves another
        // code behind.
        lastCode_ = kModbusNotAllReceived;
        return kModbusNotAllReceived;
    }
    uint16_t signature = 0;
    code = ReadOne(kRegFamilySignature, &signature, slave);
    if (code != 0 || signature != kFamilySignature) {
        restore();
        SetCoreError(kNodeUnknownCode, kNodeUnknown);
        // A successful read with the wrong signature has code 0, which would look like success, so
        // the node-unknown code stands in for it.
        return code ? static_cast<int32_t>(code) : kNodeUnknownCode;
    }
    bool swap = false;
    // The alternative register is tried only if the first read fails. Bit 0 alone decides, and if
    // neither can be read the words are not swapped.
    if (ReadOne(kRegWordSwap, &value, slave) == 0 || ReadOne(kRegWordSwapAlternative, &value, slave) == 0)
        swap = value & 1;
    *wordSwap = swap ? 1 : 0;
    // The preset lets a node that cannot answer this read take the same legacy path as one that
    // answers 0xFFFF.
    uint16_t browseSelect = 0xFFFF;
    ReadOne(kRegVersionBrowseSelect, &browseSelect, slave);

    if (browseSelect == 0xFFFF) {
        // Without the swap the first register is the low word: registers 0x0001, 0x0002 give
        // 0x00020001, and 0x00010002 with it.
        auto read32 = [&](uint16_t reg, uint32_t* out) {
            uint16_t w[2];
            uint32_t rc = ReadRegisters(reg, 2, w, slave);
            if (rc == 0)
                *out = swap ? (static_cast<uint32_t>(w[0]) << 16 | w[1]) : (static_cast<uint32_t>(w[1]) << 16 | w[0]);
            return rc;
        };
        uint32_t hardware = 0, software = 0;
        // The hardware code and one of the two software codes are required; the registers read
        // after them are optional and count as 0.
        if ((code = read32(kRegHardwareCode, &hardware)) != 0) {
            restore();
            SetCoreError(kNodeUnknownCode, kNodeUnknown);
            return code;
        }
        uint16_t shortCode = 0;
        if (ReadOne(kRegSoftwareCode, &shortCode, slave) == 0) {
            software = shortCode;
        } else if ((code = read32(kRegSoftwareCodeLong, &software)) != 0) {
            restore();
            SetCoreError(kNodeUnknownCode, kNodeUnknown);
            return code;
        }
        auto readOr0 = [&](uint16_t reg) {
            uint16_t v = 0;
            return ReadOne(reg, &v, slave) == 0 ? v : uint16_t{0};
        };
        const uint16_t r12 = readOr0(kRegHardwareRevision), r15 = readOr0(kRegBootVersion),
                       r31 = readOr0(kRegBootBuild), r18 = readOr0(kRegSoftwareVersionOrBootFlag);
        uint32_t softwareVersion, softwareBuild, bootCode, bootVersion, bootBuild;
        // In boot mode the running software is the boot loader itself, so its code, version and
        // build fill both the software and the boot fields.
        if (r18 & kBootLoaderRunning) {
            *kind = 1;
            softwareVersion = r15;
            softwareBuild = r31;
            bootCode = software;
            bootVersion = r15;
            bootBuild = r31;
        } else {
            *kind = 2;
            softwareVersion = r18;
            // With the application running, register 34 or 122 described the application, so the
            // boot code has to come from its own register.
            bootCode = readOr0(kRegBootCode);
            uint16_t b = 0;
            softwareBuild = ReadBytes(slave, kRegApplicationBuild, 2, &b) == 0 ? b : 0;
            bootVersion = r15;
            bootBuild = r31;
        }
        identity->SetLegacy(static_cast<int>(hardware), r12, static_cast<int>(software),
                            static_cast<int>(softwareVersion), softwareBuild, static_cast<int>(bootCode),
                            static_cast<int>(bootVersion), bootBuild);
        key->hardwareCode = hardware;
        key->softwareCode = software;
        key->softwareVersion = softwareVersion;
        *build = softwareBuild;
    } else {
        // VersionBrowse and ReadIdentityCells pass slave 0 instead of an address, so the node has
        // to be set here before LoadFromDevice calls them.
        defaultSlave_ = slave;
        identity->LoadFromDevice(this, &CModbusChannel::VersionBrowse, &CModbusChannel::ReadIdentityCells);
        const CIdentity& hardware = identity->GetHardware();
        const CIdentity& firmware = identity->GetFirmware();
        const CIdentity& boot = identity->GetBoot();
        key->hardwareCode = static_cast<uint32_t>(hardware.code);
        // A version with minor and patch both 0 may come from the old numbering; a readable,
        // non-zero revision register settles it and marks the identity as legacy.
        if (hardware.IsValid() && hardware.version.minor == 0 && hardware.version.patch == 0) {
            if (ReadOne(kRegHardwareRevision, &value, slave) == 0 && value != 0) identity->MarkHardwareLegacy(value);
        }
        *build = 0;
        // Valid firmware decides for the application; otherwise the key is built from the boot
        // identity.
        if (firmware.IsValid()) {
            key->softwareCode = static_cast<uint32_t>(firmware.code);
            key->softwareVersion = static_cast<uint32_t>(firmware.version.major);
            *kind = 2;
            // The build stays 0 unless the version carries a pre-release state.
            if (firmware.version.prereleaseState) *build = static_cast<uint32_t>(firmware.version.prereleaseNumber);
            if (boot.IsValid() && boot.version.minor == 0 && boot.version.patch == 0) {
                if (ReadOne(kRegBootVersion, &value, slave) == 0 && value != 0) identity->MarkBootLegacy(value);
            }
        } else {
            key->softwareCode = static_cast<uint32_t>(boot.code);
            key->softwareVersion = static_cast<uint32_t>(boot.version.major);
            *kind = 1;
            if (boot.version.prereleaseState) *build = static_cast<uint32_t>(boot.version.prereleaseNumber);
        }
    }
    restore();
    return 0;
}

// Runs one browse command for the identity loader. An empty string means success; otherwise the
// text names the step that failed.
std::string CModbusChannel::VersionBrowse(void* context, int command, int parameter, int32_t* response) {
    auto* self = static_cast<CModbusChannel*>(context);
    uint8_t bytes[2];
    // A parameter of -1 means none. It is written before the command so that it is in place when
    // the command arrives.
    if (parameter != -1) {
        // Low byte first: 0x0102 goes out as 02 01.
        bytes[0] = static_cast<uint8_t>(parameter & 0xFF);
        bytes[1] = static_cast<uint8_t>((parameter >> 8) & 0xFF);
        if (uint32_t code = self->WriteValue(0, kRegBrowseParameter, 2, bytes))
            return strprintf("Errore scrittura VersionBrowseParameter: %d", static_cast<int>(code));
    }
    bytes[0] = static_cast<uint8_t>(command & 0xFF);
    bytes[1] = static_cast<uint8_t>((command >> 8) & 0xFF);
    if (uint32_t code = self->WriteValue(0, kRegBrowseCommand, 2, bytes))
        return strprintf("Errore scrittura VersionBrowseCommand %d: %d", command, static_cast<int>(code));
    // response is also an input: a null pointer, or -1 stored in it, skips the read. The result is
    // sign-extended from 16 bits, so 0xFFFF comes back as -1.
    if (response && *response != -1) {
        uint16_t value = 0;
        if (uint32_t code = self->ReadOne(kRegBrowseResponse, &value, 0))
            return strprintf("Errore lettura VersionBrowseResponse: %d", static_cast<int>(code));
        *response = static_cast<int16_t>(value);
    }
    return {};
}

// Stops at the first cell that cannot be read; the targets before it are already written by then.
std::string CModbusChannel::ReadIdentityCells(void* context, int32_t* code, int32_t* major, int32_t* minor,
                                              int32_t* patch, int32_t* prereleaseState, int32_t* prereleaseNumber) {
    auto* self = static_cast<CModbusChannel*>(context);
    // signExtend decides how the top bit is taken: 0xFFFF becomes -1 with it and 65535 without.
    struct Cell {
        const char* name;
        int32_t* target;
        bool signExtend;
    } cells[] = {
        {"IdentityCode", code, false},
        {"IdentityVersionMajor", major, true},
        {"IdentityVersionMinor", minor, true},
        {"IdentityVersionPatch", patch, true},
        {"IdentityPreReleaseState", prereleaseState, false},
        {"IdentityPreReleaseVersion", prereleaseNumber, true},
    };
    uint16_t reg = kRegIdentityCells;
    for (const Cell& cell : cells) {
        uint16_t value = 0;
        if (uint32_t rc = self->ReadOne(reg++, &value, 0))
            return strprintf("Error %d reading '%s'", static_cast<int>(rc), cell.name);
        *cell.target = cell.signExtend ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
    }
    return {};
}

#pragma once
// The firmware and boot files that the configuration-file index offers for one hardware: each one
// decoded, tested against the connected device and against this program's version, ordered newest
// first; the list filters of the download dialog; and the progress codes of the firmware threads as
// data. No window: the dialog only shows what this computes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/description/DeviceDescription.h"
#include "model/DeviceIdentity.h"
#include "model/FirmwareContainer.h"
#include "model/Identity.h"

class CTesk;
class CXmlDocument;
class CXmlNode;
class CXmlPackageList;

// One file of the index that fits the device's hardware.
struct CDownFwDetail {
    std::shared_ptr<CFirmwareContainer> container;
    std::string path;
    std::string errorText;        // the file cannot be read or decoded
    std::string incompatibility;  // why the device refuses it; empty when compatible
    std::string requirement;      // what program version it needs; empty when this program is fit
    CIdentity identity;
    std::string description;
    int folder = 0;  // "nFw"

    bool IsBoot() const { return identity.GetRole() == kRoleBoot; }
    bool IsRelease() const { return identity.version.prereleaseState == 0; }
    bool IsCompatible() const { return incompatibility.empty(); }
};

// Which rows the list shows besides compatible firmware releases.
struct FirmwareFilter {
    bool boot = false;
    bool nonOfficial = false;
    bool notCompatible = false;
};

// What a progress code of the firmware threads does in the dialog.
enum class FirmwareStep {
    Text,          // the text only
    EraseRange,    // the bar shown, range 0 .. value, position 0
    Position,      // position = value
    CountDown,     // the bar shown, range -value .. 0, position -value
    CountDownPos,  // position = -value
    Done,          // the transfer completed
    Failed,        // the transfer failed with the value
    Prepared,      // the image is ready: the download may start
};
struct FirmwareProgress {
    int code;
    const char* text;  // nullptr: the text is left; "%s": the firmware's name
    FirmwareStep step;
};
// The step of a code; nullptr for codes that are ignored.
const FirmwareProgress* FindFirmwareProgress(int code);

class CFirmwareCandidates {
public:
    // The index entries whose "hw" is the hardware code. `device` tests compatibility (null offline:
    // every decodable file counts as compatible). Equal versions keep the index order.
    void Build(const CXmlDocument& list, int hardwareCode, const CXmlPackageList& packages, CDeviceIdentity* device,
               const ProgramVersion& program);
    const std::vector<CDownFwDetail>& Candidates() const { return m_candidates; }
    // Indexes of the candidates the filter shows, in list order.
    std::vector<size_t> Shown(const FirmwareFilter& filter) const;

    // The text for an index entry's "minver" and "maxver" against this program; empty when fit.
    static std::string RequirementText(const CXmlNode& entry, const ProgramVersion& program);
    // True when `a` goes before `b` (newer first; boot files after the firmware files).
    static bool Before(const CDownFwDetail& a, const CDownFwDetail& b);
    // A copy of the device's identity that reads its compatibility keys through the device's cells,
    // for checks that run while the device object goes on (the update check's thread, the dialog).
    static std::unique_ptr<CDeviceIdentity> IdentityCopy(CTesk& device);

private:
    std::vector<CDownFwDetail> m_candidates;
};

// The device identity's callbacks over the device object's cells (context: the CTesk). The browse
// writes "VersionBrowseParameter" and "VersionBrowseCommand" and reads the latter back; the key
// readers write the key code and read the answer cells, setting every answer to the failure value
// (-1, or 0 for the old protocol) and returning the error when a read fails.
std::string BrowseByCells(void* context, int request, int argument, int32_t* value);
std::string ReadDeviceKey(void* context, int keyCode, int32_t* major, int32_t* minor, int32_t* patch,
                          int32_t* declaring);
std::string ReadDeviceLegacyKey(void* context, int keyCode, int32_t* hardware, int32_t* boot, int32_t* firmware);

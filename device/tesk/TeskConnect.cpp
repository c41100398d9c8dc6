// The connection life cycle: connect and initialise, the identification reads, the lost link,
// disconnection and the titles that name the device.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

// The four answers that OnConnectionLost branches on; they must stay equal to the numbers
// platform::ask returns for a ConnectRetry prompt.
constexpr int kRetry = platform::kConnectRetry, kOffline = platform::kConnectOffline;
constexpr int kReconnect = platform::kConnectReconnect, kClose = platform::kConnectClose;
// Results of ReconnectNode that OnConnectionLost treats apart: -304 asks the user again, -310
// starts a new connection, -311 disconnects at once.
constexpr int kNodeNotFound = -304, kNodeChanged = -310, kNodeNotConnected = -311;
constexpr int kHostOnlineInfoRequest = 25;
constexpr int kTorqueUnitAtConnect = 7;
constexpr uint32_t kVelocityUnitFallback = 10;
// A mask, not a value: 0x0200 and 0x0A01 both pass the test in ConnectAndInitialize, 0x01FF does
// not.
constexpr uint32_t kEsiUpdateBit = 0x200;

// Accepts both shapes of a parsed tree: a root with a name is the element itself, a nameless one
// is a container whose first element child is taken. The result points into the document, so the
// document must outlive it; it is null when there is no element, and callers test for that.
const CXmlNode* DocumentElement(const CXmlDocument& document) {
    const CXmlNode& root = document.GetRoot();
    if (!root.GetName().empty()) return &root;
    for (const auto& child : root.Children())
        if (child->IsElement()) return child.get();
    return nullptr;
}

// The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can be.
// An empty prefix matches every text.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Equal length plus a matching prefix is equality, so "Tavrix" matches "TAVRIX" but not "Tavrix2".
bool EqualsNoCase(const std::string& a, const char* b) { return a.size() == std::strlen(b) && StartsWithNoCase(a, b); }

// The "Target disconnected" dialog (933): 1 Retry, 2 Offline, 3 Reconnect, 4 Close.
int AskConnectRetry(bool retryAllowed, int deviceKind) {
    platform::PromptRequest request;
    request.kind = platform::PromptKind::ConnectRetry;
    request.caption = "Target disconnected";
    request.retryAllowed = retryAllowed;
    request.type = deviceKind;
    return platform::ask(request);
}

void Inform(const std::string& text, const char* caption) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONINFORMATION);
}

}  // namespace

namespace {

// A folder (not a link) of this user that nobody else may enter.
bool IsPrivateFolder(const std::filesystem::path& folder) {
    // lstat looks at the link itself, so a link to a good folder fails S_ISDIR. The mode must be
    // exactly 0700: 0755 and 0500 are both refused.
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 0777) == 0700;
}

}  // namespace

// Returns a folder that passed IsPrivateFolder or was just made by mkdtemp, and an empty string
// when neither can be had, so callers must test for empty. User id 1000 gives the name
// "solvane-1000".
std::string CTesk::PrivateTempFolder() {
    const std::filesystem::path temporary = platform::tempFolder();
    std::error_code error;
    // The error is not looked at here: if the parent folder is missing, mkdir and mkdtemp below
    // fail too and the result is empty.
    std::filesystem::create_directories(temporary, error);
    const std::string name = strprintf("solvane-%u", static_cast<unsigned>(::getuid()));
    std::filesystem::path folder = temporary / name;
    ::mkdir(folder.c_str(), 0700);
    // The result of mkdir is not needed, since failing because the folder exists from an earlier
    // run is normal. What counts is what now stands under the name.
    if (IsPrivateFolder(folder)) return folder.string();
    // The name is taken by something that is not private (another user's folder, a link, a folder
    // open to others): what lies in it may have been planted. A fresh folder of our own instead,
    // the same one for the rest of the run.
    static std::mutex mutex;
    // Keyed by the temporary folder, so a change of that folder during the run gets its own entry.
    static std::map<std::string, std::string> fresh;
    // Held from the lookup to the store, otherwise two threads could each make a folder and work
    // in different ones.
    std::lock_guard lock(mutex);
    // The remembered folder is checked again at each use; if it was deleted or its mode changed, a
    // new one is made and replaces the entry.
    if (auto it = fresh.find(temporary.string()); it != fresh.end() && IsPrivateFolder(it->second)) return it->second;
    // mkdtemp overwrites the six X in place and creates the folder with mode 0700, so afterwards
    // the pattern is the real path.
    std::string pattern = (temporary / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    fresh[temporary.string()] = pattern;
    return pattern;
}

namespace {

// The node title as one file name component.
std::string FileNamePart(const std::string& title) {
    // Control characters, DEL and both slashes become "_", so the title cannot add a path level:
    // "A/B" gives "A_B". Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
    std::string out;
    for (unsigned char c : title) out += (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) ? '_' : static_cast<char>(c);
    if (out == "." || out == "..") out = "_";
    return out;
}

}  // namespace

// ConnectAndInitialize looks for this file before an offline start. The title "Axis 1/2" gives
// "Axis 1_2_paramtmp.xml"; without an owner the title is empty and the name is "_paramtmp.xml".
std::string CTesk::GetTempParamsFileName() const {
    const std::string title = m_owner ? m_owner->HostStartup().nodeTitle : std::string();
    const std::string folder = PrivateTempFolder();
    // Without a private folder there is no temporary parameters file.
    if (folder.empty()) return {};
    return (std::filesystem::path(folder) / (FileNamePart(title) + "_paramtmp.xml")).string();
}

// Gets the device document by one of three routes: online with the host's channel, offline from a
// parameters file, or online without a host. On success it loads the description, identifies the
// drive and fills the tables; then settings, units, title and polling follow. Returns 0 or the
// code of the step that failed.
int CTesk::ConnectAndInitialize() {
    CXmlDocument document;
    m_identity.Clear();
    m_motors.ClearIndex();
    // The communication window first: the configuration file's connection record is loaded into it.
    EnsureCommWindow();
    // Defaults go in before the file is loaded, so that the file's values win. The empty path
    // makes LoadConfigurationFile read m_settingsPath.
    SetDefaultSettings();
    LoadConfigurationFile({});

    // After a firmware download the drive comes back where it was: the connection takes the same
    // channel without the connect dialog, keeps quiet about the firmware the user just chose, and
    // checks the EtherCAT ESI memory that a new firmware may need.
    const bool afterUpdate = m_firmwareJustUpdated;
    // The mark must stay set until this method returns, because ReadIdentification reads it to
    // hold back its firmware message. The destructor clears it on each way out, the early returns
    // included.
    struct UpdateMarkEnd {
        bool& mark;
        ~UpdateMarkEnd() { mark = false; }
    } updateMarkEnd{m_firmwareJustUpdated};
    const bool hostLink = m_owner && m_owner->HostLinkOpen();
    int result = 0;
    if (hostLink && m_owner->HostOnline()) {
        // Comes before ConnectOnline because it hands the comm window the connection string built
        // from the host's reply.
        GetHostOnlineInfo();
        result = ConnectOnline(&document, m_silentReconnect || afterUpdate);
    } else if (hostLink) {
        const TeskHostStartup host = m_owner->HostStartup();
        std::string path;
        const std::string temporary = GetTempParamsFileName();
        std::error_code error;
        const bool useTemporary = std::filesystem::is_regular_file(temporary, error);
        // The temporary parameters file wins over the host's own file. With neither, or when the
        // host asks for a default, the path stays empty.
        if (useTemporary)
            path = temporary;
        else if (!host.createDefault)
            path = host.parametersFile;
        // When the host gives no valid product identity, one is built from its code and version.
        // std::max keeps a negative beta from wrapping: -1 would become 4294967295.
        CIdentity identity = host.product;
        if (!identity.IsValid())
            identity.SetLegacy(host.productCode, host.productVersion, static_cast<unsigned>(std::max(0, host.beta)),
                               true);
        result = ConnectOffline(host.hardwareCode, &identity, &path, &document);
        // The file serves one start: it is removed whether or not ConnectOffline succeeded, so the
        // next offline start goes back to the host's choice.
        if (useTemporary) std::filesystem::remove(temporary, error);
    } else {
        result = ConnectOnline(&document, m_silentReconnect || afterUpdate);
    }
    // The silent mode holds for one connection; without this reset a later connect would be silent
    // too.
    m_silentReconnect = false;

    if (result == 0) {
        const _CONNECTIONINFO& connection = m_wnd->Connection();
        m_serialConnection = connection.uiKind == 1;
        m_tcpBridgeConnection = connection.uiKind == 5;
        _VOCABULARYINFO info;
        m_configurationFilePath = Api() && Api()->Core()->GetVocabularyInfo(&info) == 0 ? info.filePath : std::string();
        m_parameters->Clear();
        // A document without an element still gives usable values: build 0 and the own brand.
        const CXmlNode* root = DocumentElement(document);
        m_build = static_cast<uint16_t>(root ? root->GetAttributeLong("build", 0) : 0);
        m_brandCode = static_cast<int32_t>(root ? root->GetAttributeLong("oem", kOwnBrandCode) : kOwnBrandCode);
        // Must come before the steps below: it fills m_motorClass, m_hardwareCode and
        // m_softwareCode, which the torque unit, ReadIdentification and the firmware filter use.
        if (LoadDeviceDescription(document) != 0) {
            m_identified = false;
            return kDescriptionFailed;
        }
        m_identified = true;
        m_units.SelectTorqueUnit(kTorqueUnitAtConnect, m_motorClass);
        ReadIdentification();
        // Has to follow ReadIdentification, which finds out whether there is a system manager.
        if (CMain* core = Api()->Core(); Api()->CurrentChannelType() == kChannelSerial)
            if (CModbusChannel* channel = core->GetModbusChannel(core->GetCurrentChannel()))
                channel->SetSystemManagerMark(m_hasSystemManager);
        m_modeCellName = IsOffline() ? "ModeOfOperation" : "ModeOfOperationDisplay";
        if (m_vm.Open() == 0 && m_owner && m_owner->PageExists(TeskPage::Program))
            m_owner->ProgramPageVmFacts(m_vm.IsBigEndian(), m_vm.MaxMessageSize(), m_vm.IdentificationByte());
        m_wnd->StartNodeGuard();
        // Also relies on ReadIdentification, as it copies m_hasSystemManager into the system
        // manager object.
        LoadDescriptionTables();
        LoadFwUpdateFilter();
    } else {
        m_identified = false;
        // A failed description ends here. Other failures go on, so that the settings, the title
        // and the command states still match a missing drive.
        if (result == kDescriptionFailed) return result;
    }

    // Needs m_linearMotor from ReadIdentification, because only a linear motor has its pole pitch
    // read.
    if (IsOffline() || m_identified) FirstReads();
    LoadDeviceKindSettings();
    if (IsOffline() || m_identified) {
        // These cells were filled by FirstReads just above, so the units cannot be set earlier.
        CParamData& d = *m_parameters->readData;
        m_units.SetDriveUnits(d.StepperMotor.VelocityUnit.GetValue(), d.StepperMotor.PositionResolution.GetValue(),
                              d.ManufacturerData.CurrentLoopType.GetValue(), m_motorClass);
    }
    UpdateTitle();
    // The request is dropped before the check, so it is handled once whatever the read gives. The
    // conditions run from left to right: the cell is read only from an identified online drive
    // with firmware, never in boot only mode.
    if (m_esiCheckRequest || afterUpdate) {
        m_esiCheckRequest = false;
        uint32_t value = 0;
        if (m_identified && !IsOffline() && !m_bootOnly && ReadValue("EtcErrorRetentCommMsg", &value) == 0 &&
            (value & kEsiUpdateBit))
            UpdateEsiEeprom();
    }
    // Both watch values go back to stop before polling begins, so nothing left from an earlier
    // connection is taken for the state of this one.
    if (m_identified) {
        m_watchState = kMachineStop;
        m_watchCommand = kMachineStop;
        StartPolling();
    }
    m_busy = false;
    UpdateCommandStates();
    return result;
}

// Reads the cells that the units depend on in one group, then gives each its own status. A cell
// that fails gets a substitute value instead of keeping an old one.
void CTesk::FirstReads() {
    CParamData& d = *m_parameters->readData;
    struct Read {
        const char* name;
        CParamDw* cell;
        uint32_t value = 0;
        int result = 0;
    };
    std::vector<Read> reads = {{"VelocityUnit", &d.StepperMotor.VelocityUnit},
                               {"CurrentLoopType", &d.ManufacturerData.CurrentLoopType},
                               {"PositionResolution", &d.StepperMotor.PositionResolution},
                               {"Polarity", &d.DeviceProfile.Polarity},
                               {"HoldCurrent", &d.ManufacturerData.HoldCurrent}};
    // Must be added before the loop below: AddReadItem is given addresses inside the vector, and a
    // later push_back could move the elements away from them.
    if (m_linearMotor) reads.push_back({"PolePitch", &d.ManufacturerData.PolePitch});
    std::vector<int> added(reads.size());
    for (size_t i = 0; i < reads.size(); ++i)
        added[i] = AddReadItem(reads[i].name, &reads[i].value, 4, &reads[i].result);
    ExecuteDefaultGroup();
    for (size_t i = 0; i < reads.size(); ++i) {
        Read& r = reads[i];
        // An item the group refused was not read, so its result is still 0 and would pass for a
        // success; the negative code from AddReadItem therefore goes first.
        const int code = added[i] < 0 ? added[i] : r.result;
        const bool isPolePitch = std::strcmp(r.name, "PolePitch") == 0;
        if (code == 0) {
            r.cell->SetStatus(kStatusValid);
            r.cell->SetValue(r.value);
            if (isPolePitch) {
                m_units.SetPolePitch(static_cast<int32_t>(r.value));
                m_units.SetLinearMotor(true);
            }
        } else if (std::strcmp(r.name, "VelocityUnit") == 0) {
            // The velocity unit needs a usable value even when unread, so it takes the id of
            // "vel.Inc", or 10 if the display units lack it. Its status also tells a cell the
            // device does not have from one that failed to read.
            r.cell->SetStatus(code == CoreResultCode(CoreResult::CellNotFound) ? kStatusMissing : kStatusReadError);
            const auto& units = m_units.DisplayUnits();
            const auto increments = units.find("vel.Inc");
            r.cell->SetValue(increments != units.end() ? increments->second.id : kVelocityUnitFallback);
        } else {
            r.cell->SetStatus(kStatusReadError);
            r.cell->SetValue(0);
        }
    }
    // m_units outlives a connection, so the linear mode of an earlier motor has to be switched off
    // here.
    if (!m_linearMotor) m_units.SetLinearMotor(false);
    m_inputCellName = "PhisicalDigitalInputStatus";
    // Only a definite "cell not found" switches to the plain name. Without a facade, or after some
    // other error, the first name stays.
    _CELLITEM item;
    m_plainInputCell =
        Api() && Api()->GetCellInfo(m_inputCellName.c_str(), &item) == CoreResultCode(CoreResult::CellNotFound);
    if (m_plainInputCell) m_inputCellName = "DigitalInputStatus";
}

// Finds out first which cells exist, reads the short ones as one group and the texts singly, then
// derives the motor type, the revision and the order code.
void CTesk::ReadIdentification() {
    CMainApi* api = Api();
    // Without a facade every cell counts as existing.
    auto exists = [&](const char* cell) {
        _CELLITEM item;
        return !api || api->GetCellInfo(cell, &item) != CoreResultCode(CoreResult::CellNotFound);
    };
    uint32_t hardwareRevision = 0, encoderIndex = 0, systemManager = 0, motorType = 1;
    uint16_t option1 = 0, option2 = 0;
    // The results set to -1 make a cell that was left out of the group count as failed in the
    // tests below.
    int hwResult = -1, encoderResult = 0, managerResult = -1, motorResult = -1, option1Result = -1, option2Result = -1;
    const bool browsed = m_identity.IsVersionBrowseAvailable();
    const bool hasOrderCode = exists("ProductOrderCode");
    const bool hasManager = exists("SystemManagerCommand");
    const bool hasMotorType = exists("MotorType");
    ClearDefaultGroup();
    if (!browsed) AddReadItem("rd_hw_rev", &hardwareRevision, 4, &hwResult);
    AddReadItem("EncResIndexValue", &encoderIndex, 4, &encoderResult);
    if (!hasOrderCode) {
        AddReadItem("OrderCodeOption1", &option1, 2, &option1Result);
        AddReadItem("OrderCodeOption2", &option2, 2, &option2Result);
    }
    if (hasManager) AddReadItem("SystemManagerCommand", &systemManager, 2, &managerResult);
    if (hasMotorType)
        AddReadItem("MotorType", &motorType, 2, &motorResult);
    else
        motorType = 0;
    ExecuteDefaultGroup();
    // The items hold addresses of this method's locals; emptying the group makes sure that no
    // later ExecuteDefaultGroup writes through them.
    ClearDefaultGroup();

    // An identity that was browsed already knows the revision, so rd_hw_rev was not read. -3
    // stands for a revision that could not be read.
    m_hardwareRevision = browsed         ? m_identity.GetHardware().version.major
                         : hwResult == 0 ? static_cast<int32_t>(hardwareRevision)
                                         : -3;
    // The read moves 2 bytes into a 4 byte variable, so only the low half is compared. A missing
    // cell or a failed read counts as not linear.
    m_linearMotor = hasMotorType && motorResult == 0 && (motorType & 0xFFFF) == 1;
    // What counts is that the cell can be read, not the value in it.
    m_hasSystemManager = hasManager && managerResult == 0;
    // For hardware 111, revisions 0 to 4 give 0 and everything else gives 1: revision 5 does, and
    // so does the unread -3. Other hardware gets 0.
    m_revisionFlag = m_hardwareCode == 111 ? !(m_hardwareRevision >= 0 && m_hardwareRevision <= 4) : 0;
    m_encoderResolutionIndex = encoderResult == 0 ? static_cast<int32_t>(encoderIndex) : -1;

    // Domain cells are read one by one: a serial group moves only values of up to 4 bytes.
    auto readText = [&](const char* cell, std::string* out) {
        std::string text;
        // On failure the output receives a visible text, so a caller that ignores the result, as
        // for ProductOrderCode, shows "read error" in the titles.
        if (ReadString(cell, text) != 0) {
            *out = "read error";
            return false;
        }
        *out = text;
        return true;
    };
    m_userDriveName.clear();
    if (exists("UserDriveName")) readText("UserDriveName", &m_userDriveName);
    if (hasOrderCode) {
        readText("ProductOrderCode", &m_orderCode);
    } else {
        std::string systemName;
        if (!readText("SystemName", &systemName)) {
            m_systemDigit = 0;
        } else {
            // The digit stands two places before the slash: in "AB3X/10" the slash is at 4, the
            // character at 2 is "3" and the result is 3. The test for slash >= 2 keeps the index
            // from going below zero.
            const size_t slash = systemName.find('/', 1);
            m_systemDigit = slash != std::string::npos && slash >= 2 &&
                                    std::isdigit(static_cast<unsigned char>(systemName[slash - 2]))
                                ? systemName[slash - 2] - '0'
                                : 0;
        }
        // The two bytes of an option cell as the device sends them: second byte, then first.
        auto optionText = [](int result, uint16_t value) {
            const char first = static_cast<char>(value & 0xFF), second = static_cast<char>(value >> 8);
            if (result != 0 || !std::isprint(static_cast<unsigned char>(first))) return std::string("??");
            return std::string{second, first};
        };
        // The high byte, which is the first character shown, carries the digit: 0x3241 reads "2A"
        // and gives 2. Anything but a digit gives 0.
        const char option1Second = static_cast<char>(option1 >> 8);
        m_optionDigit =
            option1Result == 0 && std::isdigit(static_cast<unsigned char>(option1Second)) ? option1Second - '0' : 0;
        // With the system name "X/1" and the options "AB" and "CD" the order code is "X/1.ABCD".
        // If the name could not be read, the code starts with "read error".
        m_orderCode = strprintf("%s.%s%s", systemName.c_str(), optionText(option1Result, option1).c_str(),
                                optionText(option2Result, option2).c_str());
    }

    // Version 13 of software 2111 brings the message, version 14 does not. The checked answer is
    // kept in the settings and stops it from then on.
    if (m_settings.DontDisplayConnect == 0 && !m_bootOnly && m_softwareCode == 2111 && m_softwareVersion < 14 &&
        !m_silentReconnect && !m_firmwareJustUpdated) {
        const int answer = platform::askMessageBox(platform::kMessageTypeOk,
                                                   "Not all features are ensured with installed firmware! It is "
                                                   "suggested to update firmware before continuing.",
                                                   platform::kProductTitle);
        if (answer == platform::kMessageOk) m_settings.DontDisplayConnect = 0;
        if (answer == platform::kMessageOkChecked) m_settings.DontDisplayConnect = 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Lost link

bool CTesk::LinkStillUp() { return Api() && Api()->IsLinkUp(); }

bool CTesk::ThroughBridgeLibrary() const { return Api() && Api()->CurrentChannelType() == kChannelBridgeLibrary; }

// Without the bridge nothing is limited. Through it, an unknown class counts as limited, while a
// known class is limited only for kinds 2, 3 and 6 below kBridgeProgramFirmware; kind 4 with a
// class text never is.
bool CTesk::BridgeProgramSupportLimited(bool throughBridge, const std::string& classText, int deviceKind,
                                        int32_t firmwareVersion) {
    if (!throughBridge) return false;
    if (classText.empty()) return true;
    const bool family = deviceKind == 2 || deviceKind == 3 || deviceKind == 6;
    return family && firmwareVersion < kBridgeProgramFirmware;
}

void CTesk::ConnectionLostNotice() {
    // Notices queued while the dialog is up belong to the loss it handles.
    if (m_inConnectionLost) return;
    // Retry is not offered through the bridge library, nor without a facade.
    OnConnectionLost(Api() && Api()->CurrentChannelType() != kChannelBridgeLibrary);
}

// Returns 0 when the node was switched offline, otherwise the code of SetNodeOffline with both
// offline flags restored. OnConnectionLost counts the failures.
int CTesk::GoOffline() {
    const _CONNECTIONINFO& connection = m_wnd->Connection();
    // The old values are saved, not assumed to be false, so a failed switch puts back exactly what
    // was there.
    const bool wasOffline = m_wnd->IsOffline(), wasUserOffline = m_userOffline;
    m_wnd->SetOffline(true);
    m_userOffline = true;
    const int code = Api()->SetNodeOffline(connection.channelIndex, connection.fromNode);
    if (code != 0) {
        // The connection stays what it was: a later Retry must not find it offline.
        m_wnd->SetOffline(wasOffline);
        m_userOffline = wasUserOffline;
        platform::messageBox(Api()->Core()->GetLastErrorText(), "Error Offline mode",
                             platform::MB_OK | platform::MB_ICONERROR);
        return code;
    }
    m_busy = false;
    UpdateCommandStates();
    m_deviceTitle = strprintf("OFFLINE%s - %s", m_userDriveName.c_str(), m_descriptionText.c_str());
    if (m_owner && m_owner->ActivePage() == TeskPage::Panel) m_owner->PanelUpdateDeviceTitle();
    SetFrameTitle(strprintf("%s -  O F F L I N E %s- %s", platform::kProductTitle, TitleNamePart().c_str(),
                            m_descriptionText.c_str()));
    Inform("Offline mode activated", "Offline mode");
    return 0;
}

// Asks until an answer leads somewhere: a successful Retry or Offline resumes polling and keeps
// the connection, a changed node or Reconnect tears it down for a new start, and Close leaves the
// rest to the owner.
void CTesk::OnConnectionLost(bool retryAllowed) {
    // exchange tests and sets in one step, so of two notices arriving together only one opens the
    // dialog.
    if (m_inConnectionLost.exchange(true)) return;
    struct Leave {
        std::atomic<bool>& flag;
        ~Leave() { flag = false; }
    } leave{m_inConnectionLost};

    // What still answers gets the safe end before anyone is asked anything.
    EndProcedure(MotionEnd::LinkLost);
    PauseBackgroundPolling();
    // Settled once, before the first question; the dialog offers the same choice each time round.
    const bool allowRetry = retryAllowed && LinkStillUp();
    bool reconnect = false;
    int offlineFailures = 0;
    for (;;) {
        const int answer = AskConnectRetry(allowRetry, m_deviceKind);
        if (answer == kRetry) {
            const int code = m_wnd->ReconnectNode(&m_identity);
            if (code == 0) {
                if (m_owner && m_owner->PageExists(TeskPage::Program) && !m_programDebugFile.empty())
                    m_owner->ProgramPageReadInfo();
                Inform("Node correctly reconnected", "Node reconnected");
                ResumeBackgroundPolling();
                return;
            }
            if (code == kNodeNotFound) {
                platform::messageBox("Node not found.", "Connection error", platform::MB_OK | platform::MB_ICONERROR);
                continue;
            }
            if (code == kNodeChanged) {
                // The node that answered is a different one, so the whole connection is made anew,
                // and the mark lets ConnectOnline run silently.
                m_silentReconnect = true;
                reconnect = true;
                break;
            }
            if (code == kNodeNotConnected) {
                platform::messageBox("Internal error, please make a new connection to the node", "Node not found",
                                     platform::MB_OK | platform::MB_ICONWARNING);
                Disconnect(false);
                return;
            }
            // Any other code brings the question back without a message of its own.
            continue;
        }
        if (answer == kOffline) {
            if (GoOffline() != 0) {
                // Unattended, the question is answered Offline again and again: after a few failed
                // switches the connection is closed instead.
                if (++offlineFailures < kOfflineSwitchAttempts) continue;
                platform::messageBox(kOfflineSwitchGivenUp, "Error Offline mode",
                                     platform::MB_OK | platform::MB_ICONERROR);
                Disconnect(false);
                return;
            }
            ResumeBackgroundPolling();
            return;
        }
        if (answer == kReconnect) {
            // Reconnect is the user's own choice, so the next connection must not run silently.
            m_silentReconnect = false;
            reconnect = true;
            break;
        }
        // The close is only posted, and polling stays paused until it is handled. An answer other
        // than the four repeats the question.
        if (answer == kClose) {
            if (m_owner) m_owner->PostClose();
            return;
        }
    }
    if (reconnect) {
        // Polling stays paused until the new connection starts it.
        Disconnect(false);
        // Comes after Disconnect, which still needs the windows: it stores the output bar
        // placement and tells the open pages.
        if (m_owner) {
            m_owner->CloseAllWindows();
            m_owner->PostStartupMessage();
        }
    }
}

// Ends the connection in a fixed order: motion first, then saving, then the background work, the
// channel and last the pages.
void CTesk::Disconnect(bool allChannels) {
    EndProcedure(MotionEnd::Disconnected);
    if (m_owner) m_owner->StoreOutputBarPlacement();
    // Must run before m_identified is cleared below, because the flag is part of the device
    // identity the settings are saved under. A failure is reported but does not stop the
    // disconnection.
    if (!SaveDeviceKindSettings())
        platform::messageBox(m_kindSettingsError, platform::kProductTitle, platform::MB_OK | platform::MB_ICONWARNING);
    m_bootOnly = false;
    m_identified = false;
    // Polling and the system manager's worker stop before the channel goes, so that neither uses
    // it while it is being closed.
    StopPolling();
    m_systemManager.StopWorker();
    if (m_wnd) m_wnd->Disconnect(allChannels);
    if (m_owner)
        for (TeskPage page : {TeskPage::Panel, TeskPage::Program, TeskPage::Bus})
            if (m_owner->PageExists(page)) m_owner->PageDisconnected(page);
}

// ---------------------------------------------------------------------------------------------
// Titles

std::string CTesk::TitleNamePart() const {
    // The separators belong to the name, so the titles join up without it: "X1" gives " - X1 " and
    // an empty name gives nothing.
    return m_userDriveName.empty() ? std::string() : strprintf(" - %s ", m_userDriveName.c_str());
}

std::string CTesk::VersionPart() const {
    const CIdentity& firmware = m_identity.GetFirmware();
    const CIdentity& boot = m_identity.GetBoot();
    // The firmware goes before the boot identity. Major version 0 is a real version; only a
    // negative one counts as unknown.
    if (firmware.code > 0 && firmware.version.major >= 0) return " v. " + firmware.GetVersionText();
    if (boot.code > 0 && boot.version.major >= 0) return " v. " + boot.GetVersionText();
    return {};
}

// Offline, the drive name "X1", the description "Desc" and version 2.1 give "OFFLINE - X1 - Desc
// v. 2.1". VersionPart brings its own leading space, so the version can be absent without a trace.
void CTesk::UpdateTitle() {
    const std::string name = TitleNamePart();
    if (IsOffline())
        m_deviceTitle = strprintf("OFFLINE%s- %s%s", name.c_str(), m_descriptionText.c_str(), VersionPart().c_str());
    else if (m_identified && m_bootOnly)
        m_deviceTitle = strprintf("%s - FIRMWARE MISSING: BOOT ONLY !", GetConnectionText().c_str());
    else if (m_identified)
        m_deviceTitle = strprintf("%s%s - %s", GetConnectionText().c_str(), name.c_str(), m_orderCode.c_str());
    else
        m_deviceTitle = "NO DRIVE CONNECTED";
    // When the host is open but offline, the frame shows the host's node title, while
    // m_deviceTitle keeps the text built above.
    if (m_owner && m_owner->HostLinkOpen() && !m_owner->HostOnline())
        SetFrameTitle(strprintf("%s -  O F F L I N E %s- %s", platform::kProductTitle, name.c_str(),
                                m_owner->HostStartup().nodeTitle.c_str()));
    else
        SetFrameTitle(strprintf("%s - %s", platform::kProductTitle, m_deviceTitle.c_str()));
}

// Returns the title the frame had before, with any access level already in it, or an empty string
// without an owner.
std::string CTesk::SetFrameTitle(const std::string& title) {
    if (!m_owner) return {};
    std::string old = m_owner->GetFrameTitle();
    if (m_deviceKind == kKindAvr) {
        // Every level other than 1 and 2 is shown as "User".
        const char* level = m_accessLevel == 1 ? "Integrator" : m_accessLevel == 2 ? "Factory" : "User";
        m_owner->SetFrameTitle(strprintf("%s - %s", title.c_str(), level));
    } else {
        m_owner->SetFrameTitle(title);
    }
    return old;
}

std::string CTesk::SystemInfoTitle() const {
    static const char* const kShortNames[] = {"",       "Ruvo",   "Palk",   "Dorn",  "Kolmar", "Wexa",
                                              "Quoren", "Lisket", "Ruvo75", "Tolm.", "AVR"};
    if (IsOffline()) {
        std::string title = "Offline - ";
        if (!m_userDriveName.empty()) title += m_userDriveName + " - ";
        // The table is indexed by device kind, with an unused entry at 0, so a new name needs this
        // bound raised as well. Kind 3 with the drive name "X1" gives "Offline - X1 - Dorn"; a
        // kind out of range leaves the name off.
        return title + (m_deviceKind >= 1 && m_deviceKind <= 10 ? kShortNames[m_deviceKind] : "");
    }
    if (m_userDriveName.empty()) return m_orderCode;
    return strprintf("%s - %s", m_userDriveName.c_str(), m_orderCode.c_str());
}

void CTesk::ShowSystemInfo() {
    if (m_owner) m_owner->RunSystemInfo(SystemInfoTitle(), m_identity);
}

// ---------------------------------------------------------------------------------------------
// Host

void CTesk::GetHostOnlineInfo() {
    // Each early return leaves the comm window without a pending connection string from this call,
    // and ConnectOnline still runs afterwards.
    if (!m_owner || !m_owner->HostLinkOpen()) return;
    CTesksWnd& wnd = EnsureCommWindow();
    std::string reply;
    if (!m_owner->HostRequest(kHostOnlineInfoRequest, "<GET_ONLINE_INFO/>", &reply)) return;
    CXmlDocument document;
    if (document.LoadXml(reply) != S_OK) return;
    const CXmlNode* root = DocumentElement(document);
    // A reply can be well formed and still be a refusal, which the host marks with a filled Error
    // attribute.
    if (!root || !root->GetAttribute("Error").empty()) return;
    const std::string ip = root->GetAttribute("TargetIP"), type = root->GetAttribute("FieldbusType");
    const std::string bus = root->GetAttribute("FieldbusID"), node = root->GetAttribute("NodeID");
    // Only a Tavrix channel served by the local host can be put into the string below, and all
    // four of its parts must be present.
    if (!EqualsNoCase(root->GetAttribute("ChannelType"), "Tavrix") ||
        !EqualsNoCase(root->GetAttribute("NubManServer"), "LocalHost") || ip.empty() || type.empty() || bus.empty() ||
        node.empty())
        return;
    // Each type starting with "can", in any case, is shortened to "Can"; other types pass
    // unchanged. "CANopen" with bus 1 and node 3 ends the string in ",Can 1,Node 3, Timeout 1000".
    const std::string busType = StartsWithNoCase(type, "can") ? "Can" : type;
    wnd.SetPendingConnectionString("Tavrix:TCPIP " + ip + "," + busType + " " + bus + ",Node " + node +
                                   ", Timeout 1000");
}

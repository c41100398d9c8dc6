/*
 * Connects a device through the core held in m_api, online or offline from a parameters file, and
 * passes the core's messages on to the owner. Connect repeats the choice of line, the channel's
 * set-up and the node connection until an attempt succeeds or ends the loop; ConnectOffline goes
 * through once without a line. Both begin with PrepareConnect, which creates the core, registers
 * this window for notices and fills the channel list. The choices are kept in m_connection, which
 * the connection text, the bridge step and the stored settings fill, and which ConfigureChannel
 * turns into the channel's parameter block.
 */
#include "comm/TesksWnd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include "comm/BridgeCodesys.h"
#include "comm/NotifyTargets.h"
#include "model/DeviceIdentity.h"
#include "model/ParamDw.h"
#include "model/XmlPackageList.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace {

// A character device under /dev/tty* or /dev/pts/ (links followed): a serial line of some kind.
bool IsTerminalDevice(const std::string& path) {
    // Resolving first lets a link elsewhere in the file system count by its target. A missing path
    // sets the error and is refused before stat is called; a regular file fails the
    // character-device test.
    std::error_code error;
    const std::string resolved = std::filesystem::canonical(path, error).string();
    struct stat info {};
    if (error || ::stat(resolved.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    return resolved.rfind("/dev/pts/", 0) == 0 || resolved.rfind("/dev/tty", 0) == 0;
}

constexpr int kDialogOk = platform::IDOK;
constexpr int kDialogCancel = platform::IDCANCEL;
// Besides OK and Cancel the connect dialog can answer 8, which ends Connect as failed, or -1,
// which opens the bridge and asks for a node behind it.
constexpr int kDialogEndProgram = 8;
constexpr int kDialogTcpBridge = -1;
constexpr size_t kCellTextMax = 499;
constexpr size_t kConnectErrorMax = 300;
// These two results are the only ones that ReadCell and WriteCell try again.
constexpr int kNodeLockTimeout = -123;
constexpr int kCanLockTimeout = -124;
constexpr int kReconnectDeclined = -20;
constexpr uint32_t kCoreProgress = 1;
constexpr uint32_t kCoreClose = 3;
constexpr uint32_t kCoreNodeState = 4;
// Compared with a channel's uiKind, these decide which options ParseConnectionString reads and
// which block ConfigureChannel builds.
constexpr uint8_t kUiOffline = 0, kUiSerial = 1, kUiBridgeLibrary = 4, kUiTcpBridge = 5;

// The length does not change, so a position found in the result also fits the original text. The
// unsigned char matters because tolower is undefined for negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The decimal number right after the first occurrence of `keyword` in the lower-cased options.
bool KeywordNumber(const std::string& lowered, const std::string& original, const char* keyword, long* value) {
    // For "Rate19200" and the keyword "rate" the value is 19200. A keyword with no number after it
    // still returns true, with 0.
    const size_t at = lowered.find(keyword);
    if (at == std::string::npos) return false;
    *value = std::strtol(original.c_str() + at + std::strlen(keyword), nullptr, 10);
    return true;
}

// A null root gives false, so a true result also tells the caller that the document has a root.
// Element name and attribute are compared with case.
bool HasHolletClient(const CXmlNode* root) {
    const CXmlNode* list = root ? root->FindChild("ClientList") : nullptr;
    if (!list) return false;
    for (const auto& child : list->Children())
        if (child->IsElement() && child->GetName() == "Client" && child->GetAttribute("name") == "Hollet") return true;
    return false;
}

// Gives the first match, or null. The node belongs to the document and is gone once that is
// cleared or loaded again.
const CXmlNode* HolletClient(const CXmlNode* root) {
    const CXmlNode* list = root ? root->FindChild("ClientList") : nullptr;
    if (!list) return nullptr;
    for (const auto& child : list->Children())
        if (child->IsElement() && child->GetName() == "Client" && child->GetAttribute("name") == "Hollet")
            return child.get();
    return nullptr;
}

// The casts make the arguments fit %lu, as uint32_t may be narrower than unsigned long.
std::string OfflineDescription(uint32_t hardware, uint32_t software, uint32_t version, uint32_t build) {
    return strprintf("<xml Hw=\"%lu\" Sw=\"%lu\" SwRev=\"%lu\" build=\"%lu\"/>", static_cast<unsigned long>(hardware),
                     static_cast<unsigned long>(software), static_cast<unsigned long>(version),
                     static_cast<unsigned long>(build));
}

void Warn(const std::string& text, const char* caption) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONWARNING);
}

void Error(const std::string& text, const char* caption) {
    platform::messageBox(text, caption, platform::MB_OK | platform::MB_ICONERROR);
}

}  // namespace

// If the core cannot be allocated here, m_api stays null and PrepareConnect tries again.
CTesksWnd::CTesksWnd(ITesksWndOwner* owner, CXmlPackageList* packages) : m_owner(owner), m_packages(packages) {
    CreateCore();
}

CTesksWnd::~CTesksWnd() {
    // Stop deliveries first: the core's threads may still post while it goes.
    destroyWindow();
    if (m_api) {
        // The cyclic thread ends before the channels close, so it does not work on a channel that
        // is going away. The -2 is the same value that Disconnect uses for all channels.
        m_api->Core()->StopCyclicThread();
        m_api->CloseChannel(-2);
    }
}

// Can be called repeatedly: an existing core is kept. Only a failed allocation becomes -1; other
// exceptions pass through.
int CTesksWnd::CreateCore() {
    if (m_api) return 0;
    try {
        m_api = std::make_unique<CMainApi>(platform::WindowHandle{}, m_packages);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Hidden channels are left out, so a position in m_channels is not the core's channel number; use
// the entry's index for that.
void CTesksWnd::FillChannelList() {
    m_channels.clear();
    CMain* core = Core();
    if (!core) return;
    core->EnumChannels(nullptr);
    for (int i = 0; i < core->GetChannelCount(); ++i) {
        _CHANNELINFO info;
        if (!core->GetChannelInfo(i, &info) || !info.visible) continue;
        // ParseConnectionString compares against this shortened name, so a port name longer than
        // 99 characters does not match its entry.
        info.name = info.name.substr(0, 99);
        m_channels.push_back(info);
    }
}

// The device test comes before AddChannel, so the core is not given a name that is no terminal. On
// success the list is rebuilt, which invalidates iterators into m_channels.
bool CTesksWnd::AddTerminalChannel(const std::string& port) {
    if (!Core() || !IsTerminalDevice(port) || Core()->AddChannel(port, kChannelSerial, port) < 0) return false;
    FillChannelList();
    return true;
}

// True means connect straight away, false means ask the user. For a serial port,
// "/dev/ttyS0:rate19200 node3" sets 19200 baud and node 3 and returns true; with "confirm" added
// the same values are set but the result is false.
bool CTesksWnd::ParseConnectionString(const std::string& text) {
    // Device paths are case-sensitive: only the keywords are matched without case.
    const size_t colon = text.find(':');
    // Text with no colon, or with nothing before it, is refused without setting m_windowError.
    if (colon == std::string::npos || colon == 0) return false;
    const std::string port = text.substr(0, colon);
    auto found =
        std::find_if(m_channels.begin(), m_channels.end(), [&](const _CHANNELINFO& c) { return c.name == port; });
    // A terminal device that no port list holds (a pseudo-terminal, a link to one) is a serial port too.
    if (found == m_channels.end() && AddTerminalChannel(port)) {
        // Searched again because adding the channel rebuilt the list.
        found =
            std::find_if(m_channels.begin(), m_channels.end(), [&](const _CHANNELINFO& c) { return c.name == port; });
    }
    if (found == m_channels.end()) {
        m_windowError = strprintf("'%s' port not found", port.c_str());
        return false;
    }
    // m_connection changes only from here on, so an unknown port leaves it alone. Options that the
    // text does not name keep their earlier values.
    m_connection.channelName = found->name;
    m_connection.channelIndex = found->index;
    m_connection.uiKind = static_cast<uint16_t>(found->uiKind);
    const std::string options = text.substr(colon + 1);
    const std::string lowered = Lower(options);
    long value = 0;
    if (found->uiKind == kUiBridgeLibrary) {
        // The four numbers must follow "tcpip" directly and all be present, or the stored address
        // stays. The first goes into the top byte: a 10 there contributes 0x0A000000.
        const size_t at = lowered.find("tcpip");
        int a = 0, b = 0, c = 0, d = 0;
        if (at != std::string::npos && std::sscanf(options.c_str() + at + 5, "%d.%d.%d.%d", &a, &b, &c, &d) == 4)
            m_connection.bridgeIpAddress =
                static_cast<uint32_t>((a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF));
        // The number after "can" is the net. The bus value 2 is the one CTavrix calls kBusCanOpen.
        if (KeywordNumber(lowered, options, "can", &value)) {
            m_connection.bridgeBus = 2;
            m_connection.bridgeNet = static_cast<uint16_t>(value);
        }
        if (KeywordNumber(lowered, options, "node", &value)) m_connection.bridgeNode = static_cast<uint16_t>(value);
    }
    if (found->uiKind == kUiSerial) {
        if (KeywordNumber(lowered, options, "rate", &value)) m_connection.baudRate = static_cast<uint32_t>(value);
        if (KeywordNumber(lowered, options, "node", &value)) m_connection.fromNode = static_cast<uint8_t>(value);
        if (KeywordNumber(lowered, options, "parity", &value)) m_connection.parity = static_cast<uint8_t>(value);
        if (KeywordNumber(lowered, options, "stopbit", &value)) m_connection.stopBits = static_cast<uint8_t>(value);
        if (KeywordNumber(lowered, options, "bytesize", &value)) m_connection.byteSize = static_cast<uint8_t>(value);
        // The text names a single node, so the range to search begins and ends with it.
        m_connection.toNode = m_connection.fromNode;
    }
    // Read for every kind of channel. Only the low 16 bits are kept: 70000 becomes 4464.
    if (KeywordNumber(lowered, options, "timeout", &value)) m_connection.pcTimeoutMs = static_cast<uint16_t>(value);
    // The text has no option for this flag, so it is cleared rather than carried over from an
    // earlier connection.
    m_connection.flags &= static_cast<uint8_t>(~_CONNECTIONINFO::kRtsToggle);
    m_connection.nodesToSearch = 1;
    return lowered.find("confirm") == std::string::npos;
}

// The core must exist before it can be given the window or asked for channels. The offline flag is
// cleared here because Connect only ever sets it.
int CTesksWnd::PrepareConnect(CXmlDocument* deviceXml) {
    m_deviceXml = deviceXml;
    if (CreateCore() != 0) return kNoCore;
    Core()->SetNotify(handle(), kCoreNotifyMessage);
    FillChannelList();
    m_offline = false;
    if (m_owner) m_owner->ClearConnectionLostFlag();
    return 0;
}

// Returns the core's result, or 0 for a kind that has no block. The block goes to the channel
// selected last, so SelectChannel must come first.
int CTesksWnd::ConfigureChannel() {
    const _CONNECTIONINFO& c = m_connection;
    int result = 0;
    switch (c.uiKind) {
    case kUiSerial: {
        SerialChannelBlock block;
        block.baudRate = c.baudRate;
        block.parity = c.parity;
        block.byteSize = c.byteSize;
        block.stopBits = c.stopBits;
        // The flag in m_connection is translated to the channel's own constant; without it the RTS
        // control is 0.
        block.rtsControl = (c.flags & _CONNECTIONINFO::kRtsToggle) ? CModbusChannel::kRtsToggle : 0;
        block.timeoutMs = c.pcTimeoutMs;
        result = m_api->ChannelConfigure(block.Pack().data());
        break;
    }
    case kUiBridgeLibrary: {
        BridgeChannelBlock block;
        block.ipAddress = c.bridgeIpAddress;
        block.bus = static_cast<uint8_t>(c.bridgeBus);
        block.net = c.bridgeNet;
        block.node = c.bridgeNode;
        block.timeoutMs = c.pcTimeoutMs;
        result = m_api->ChannelConfigure(block.Pack().data());
        break;
    }
    // Uses the same block type as the bridge library, but fills it from the bc fields that
    // OpenBridgeAndChooseNode stores.
    case kUiTcpBridge: {
        BridgeChannelBlock block;
        block.ipAddress = c.bcIpAddress;
        block.bus = c.bcBus;
        block.net = c.bcNet;
        block.node = c.bcNode;
        block.timeoutMs = c.bcTimeoutMs;
        result = m_api->ChannelConfigure(block.Pack().data());
        break;
    }
    default: break;
    }
    return result;
}

// Selects the brand that fits the text, parses it, checks it for the expected client and selects
// the node it names. Anything but 0 means that the text was refused and the user has been told.
int CTesksWnd::TakeIdentityText(const std::string& text, CXmlDocument* deviceXml, bool offline) {
    CXmlPackageList& packages = m_packages ? *m_packages : GlobalPackages();
    if (packages.SelectBrand(text) && m_owner) m_owner->BrandChanged();
    CXmlDocument local;
    // With a caller's document the parsed tree outlives this call; otherwise it lives in the local
    // one and is dropped at the end.
    CXmlDocument& document = deviceXml ? *deviceXml : local;
    document.Clear();
    document.LoadXml(text);
    const CXmlNode* root = document.DocumentElement();
    // This check is also what guarantees that root is not null in the lines below.
    if (!HasHolletClient(root)) {
        Warn("Bad configuration file. Unknown client name.", "Configuration file");
        return kRefused;
    }
    // Offline there is no device to ask, so the codes in the text become those of the connection.
    // Online they are left as they are.
    if (offline) {
        m_connection.hardware = static_cast<uint32_t>(root->GetAttributeLong("hw", 0));
        m_connection.software = static_cast<uint32_t>(root->GetAttributeLong("sw", 0));
        m_connection.softwareVersion = static_cast<uint32_t>(root->GetAttributeLong("sw_ver", 0));
        m_connection.build = static_cast<uint32_t>(root->GetAttributeLong("build", 0));
    }
    // A text without nodeId selects node 0.
    m_api->SelectNode(static_cast<int>(root->GetAttributeLong("nodeId", 0)));
    return 0;
}

// Each pass of the loop is one attempt. `continue` starts another, usually by way of the dialog,
// while a return ends the call with kConnected or the reason. The window handle is needed before
// anything else because the core sends its notices there.
int CTesksWnd::Connect(uintptr_t ownerValue, CDeviceIdentity* identity, CXmlDocument* deviceXml, bool automatic) {
    m_ownerValue = ownerValue;
    if (!handle()) return kNoWindow;
    if (int code = PrepareConnect(deviceXml)) return code;
    for (;;) {
        // Automatic mode goes straight to the node with the stored channel and its parameters.
        const bool skipChannelStep = automatic && m_pending.empty();
        // Left empty: the channel and parameters in m_connection are used as they stand.
        if (skipChannelStep) {
        } else if (!m_pending.empty()) {
            // Taken out of m_pending before parsing, so a text that fails is not parsed again in
            // the next pass.
            const std::string text = std::move(m_pending);
            m_pending.clear();
            if (!ParseConnectionString(text)) continue;  // the dialog, filled with what was parsed
        } else {
            // Without an owner there is nobody to ask, which counts as a cancel and ends the loop.
            const int answer = m_owner ? m_owner->RunConnectDialog(*this) : kDialogCancel;
            if (answer == kDialogCancel) return kCancelled;
            if (answer == kDialogEndProgram) return kConnectFailed;
            if (answer == kDialogTcpBridge) {
                // Giving up the bridge or its node leads back to the connect dialog.
                if (OpenBridgeAndChooseNode() != 0) continue;
            } else if (answer != kDialogOk) {
                // An answer not handled above shows the dialog once more.
                continue;
            }
        }
        // ChannelConfigure takes no channel number, so the selection has to come before
        // ConfigureChannel.
        m_api->SelectChannel(m_connection.channelIndex);
        if (skipChannelStep) {
        } else if (m_connection.uiKind == kUiOffline) {
            m_offline = true;
            // An offline device must come from a hardware code or a parameters file; with neither
            // there is nothing to build it from.
            if (m_connection.hardware == 0 && m_connection.paramFileName.empty()) return kOfflineWithoutDevice;
        } else if (ConfigureChannel() != 0) {
            Error("error on ChannelConfigure()", "New Connection");
            return kChannelRefused;
        }

        std::string text;
        if (!m_offline) {
            // Cleared so that the text read after a failure belongs to this attempt.
            Core()->ClearLastError();
            uint32_t key = 0;
            const int code =
                Core()->NodeConnect(identity, &text, &key, m_connection.fromNode, m_connection.channelIndex);
            if (code != 0) {
                // Copied before CloseChannel, which works on the same core and could replace the
                // last error.
                const std::string error = Core()->GetLastErrorText().substr(0, kConnectErrorMax);
                m_api->CloseChannel(-1);
                // A missing vocabulary starts the next pass without a warning from here.
                if (code == CoreResultCode(CoreResult::VocabularyNotFound)) continue;
                // In automatic mode the caller gets the failure and no message box appears.
                if (automatic) return kConnectFailed;
                if (m_connection.uiKind == kUiTcpBridge)
                    Warn("Error connecting the node:\r\n\r\n" + error, "New Connection");
                else
                    Warn("Node not found! Wrong connection parameters? Please try again.", "New Connection");
                automatic = false;
                continue;
            }
        } else {
            // Dropped so that a document present further down is known to come from this pass.
            m_paramsDocument.reset();
            if (!m_connection.paramFileName.empty()) ReadParamsFileIdentity(m_connection.paramFileName, identity);
            // Covers both a missing file and one that gave no hardware: the identity is then made
            // of the stored firmware and the hardware code as version 1.0.0.
            if (!identity->GetHardware().IsValid()) {
                CIdentity hardware;
                hardware.Set(static_cast<int>(m_connection.hardware), 1, 0, 0, kRoleHardware);
                identity->SetFirmwareAndHardware(m_connection.firmware, hardware);
            }
            // A text left by the dialog takes precedence over one composed from the stored codes.
            text = !m_dialogIdentityText.empty() ? m_dialogIdentityText
                                                 : OfflineDescription(m_connection.hardware, m_connection.software,
                                                                      m_connection.softwareVersion, m_connection.build);
            const int code =
                Core()->NodeConnectOffline(identity, &text, m_connection.fromNode, m_connection.channelIndex);
            // An offline failure ends the call, unlike an online one, which lets the user try
            // again.
            if (code != 0) return code;
        }
        if (TakeIdentityText(text, deviceXml, m_offline) != 0) {
            // Automatic mode is switched off so that the next pass asks the user instead of
            // repeating the same choice.
            automatic = false;
            continue;
        }
        if (m_offline) {
            // Values are restored only after the identity text has been accepted and its node
            // selected.
            if (m_paramsDocument && m_paramsDocument->DocumentElement())
                Core()->RestoreParamsFile(*m_paramsDocument, handle());
            else
                Warn("Offline mode is not completely supported for this firmware version", "Connect");
        }
        return kConnected;
    }
}

// The result is either complete or empty: a missing core, channel, node bridge or bridge channel
// gives the empty one, so callers need not handle a half-filled result.
CTesksWnd::NodeBridge CTesksWnd::CurrentNodeBridge() const {
    CMain* core = Core();
    if (!core) return {};
    const int index = core->GetCurrentChannel();
    CChannel* channel = core->GetChannelObject(index);
    std::shared_ptr<CBridgeBrask> bridge = channel ? channel->CurrentNodeBridge() : nullptr;
    CBridgeCodesys* bridgeChannel = bridge ? core->GetBridgeChannel(index) : nullptr;
    if (!bridgeChannel) return {};
    return {bridgeChannel, bridge, index};
}

// The bridge is opened before the node dialog runs, and the node chosen there is copied into
// m_connection. Returns 0 only when both steps succeed; on failure the caller goes back to its own
// dialog.
int CTesksWnd::OpenBridgeAndChooseNode() {
    m_api->SelectChannel(m_connection.channelIndex);
    m_bridgeChannel = Core()->GetBridgeChannel(m_connection.channelIndex);
    if (!m_bridgeChannel) {
        Warn(CoreResultText(CoreResult::ChannelNotAvailable), "Error connecting to bridge");
        return -1;
    }
    // Works on a copy in which only the address is replaced, so the channel's other settings stay
    // as they were.
    CBridgeSettings settings = m_bridgeChannel->Settings();
    settings.address = m_connection.bcIpAddress;
    m_bridgeChannel->Configure(settings);
    Core()->ClearLastError();
    m_openedBridge = m_bridgeChannel->OpenShared();
    if (!m_openedBridge) {
        // The channel's own error is preferred; the core's is used when the channel has none.
        const std::string text =
            m_bridgeChannel->LastErrorText().empty() ? Core()->GetLastErrorText() : m_bridgeChannel->LastErrorText();
        Warn(text, "Error connecting to bridge");
        return -1;
    }
    // The dialog sets the channel's bus type, bus number, node and time-out of its choice.
    const int answer = m_owner ? m_owner->RunBridgeNodeDialog(*this) : 0;
    // A missing owner gives 0, which is not OK, so it is handled like a cancel: the bridge just
    // opened is removed again.
    if (answer != kDialogOk) {
        m_bridgeChannel->RemoveBridge(m_openedBridge.get());
        m_openedBridge = nullptr;
        return -1;
    }
    // From here the channel alone keeps the connection: it ends with the channel's last node.
    m_openedBridge = nullptr;
    // Read after the dialog, because that is where the channel receives its final choice.
    const CBridgeSettings& chosen = m_bridgeChannel->Settings();
    // From here the connection counts as a TCP bridge, so ConfigureChannel sends the bc fields set
    // below.
    m_connection.uiKind = kUiTcpBridge;
    m_connection.bcBus = static_cast<uint8_t>(chosen.busType);
    m_connection.bcNet = chosen.busNumber;
    m_connection.bcNode = chosen.nodeId;
    m_connection.bcTimeoutMs = chosen.timeout;
    return 0;
}

// Returns an empty text on success, otherwise the message to show. An unusable file leaves both
// the identity and m_paramsDocument unchanged. A file with COMPONENTS describes itself; an older
// one has only codes, which are looked up in the vocabulary list.
std::string CTesksWnd::ReadParamsFileIdentity(const std::string& path, CDeviceIdentity* identity) {
    auto document = std::make_unique<CXmlDocument>();
    if (document->LoadWhole(path) != S_OK || !document->DocumentElement())
        return strprintf("Missing or invalid parameters file format:\r\n%s", path.c_str());
    const CXmlNode* device = document->DocumentElement()->FindChild("DEVICE");
    if (!device) return strprintf("Invalid parameters file format:\r\n%s", path.c_str());
    if (const CXmlNode* components = device->FindChild("COMPONENTS")) {
        identity->SetComponentsXml(components);
    } else {
        CIdentity firmware;
        CXmlDocument list;
        GetVocabularyList(list);
        const CXmlNode* vocabularies = list.DocumentElement();
        if (vocabularies) {
            const auto& entries = vocabularies->Children();
            // Walks from the end, so of several matching vocabularies the last one is taken.
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                const CXmlNode* entry = it->get();
                if (!entry->IsElement()) continue;
                // The two defaults differ, so an attribute missing on both sides (-1 against -2)
                // is not taken for a match. Hardware, software and version must all agree.
                if (entry->GetAttributeLong("hw", -1) == device->GetAttributeLong("Hw", -2) &&
                    entry->GetAttributeLong("sw", -1) == device->GetAttributeLong("Type", -2) &&
                    entry->GetAttributeLong("sw_ver", -1) == device->GetAttributeLong("SwRev", -2)) {
                    firmware.ReadSwAttributes(entry);
                    break;
                }
            }
        }
        // No vocabulary matched: the firmware is built from the file's own codes, with 0 for each
        // one missing.
        if (!firmware.IsValid())
            firmware.SetLegacy(static_cast<int>(device->GetAttributeLong("Type", 0)),
                               static_cast<int>(device->GetAttributeLong("SwRev", 0)),
                               static_cast<unsigned>(device->GetAttributeLong("build", 0)), true);
        CIdentity hardware;
        // A file without HwRev counts as hardware revision 1.
        hardware.Set(static_cast<int>(device->GetAttributeLong("Hw", 0)),
                     static_cast<int>(device->GetAttributeLong("HwRev", 1)), -1, -1, kRoleHardware);
        identity->SetFirmwareAndHardware(firmware, hardware);
    }
    // Stored last, after the checks, so that its presence tells the callers there are values to
    // restore.
    m_paramsDocument = std::move(document);
    return {};
}

// The identity comes from the parameters file if that yields valid hardware and firmware,
// otherwise from hardwareCode and firmware. A null firmware is accepted and gives an empty one,
// but a firmware that is given and invalid is refused.
int CTesksWnd::ConnectOffline(CDeviceIdentity* identity, uint32_t hardwareCode, const CIdentity* firmware,
                              std::string* parametersFile, uintptr_t ownerValue, CXmlDocument* deviceXml) {
    if (!handle()) return kNoWindow;
    if (int code = PrepareConnect(deviceXml)) return code;
    m_ownerValue = ownerValue;
    m_offline = true;
    // Offline always uses channel 0 and node 1, whatever the settings hold.
    m_connection.channelIndex = 0;
    m_connection.fromNode = 1;
    m_api->SelectChannel(0);
    // Emptied so that the validity test below judges only what this call's file supplied.
    identity->Clear();
    m_paramsDocument.reset();
    if (parametersFile && !parametersFile->empty()) {
        // An unreadable file is reported but does not end the call; the product passed in may
        // still be enough.
        const std::string error = ReadParamsFileIdentity(*parametersFile, identity);
        if (!error.empty())
            Error(error, "Offline connection");
        else
            m_connection.paramFileName = *parametersFile;
    }
    // Both parts must be valid. If either is missing, both are replaced by the passed values
    // rather than mixed with the file's.
    if (!identity->GetHardware().IsValid() || !identity->GetFirmware().IsValid()) {
        if (firmware && !firmware->IsValid()) {
            Error("Invalid software product or parameters file", "Offline connection");
            return kRefused;
        }
        CIdentity hardware;
        hardware.Set(static_cast<int>(hardwareCode), 1, 0, 0, kRoleHardware);
        identity->SetFirmwareAndHardware(firmware ? *firmware : CIdentity(), hardware);
    }
    const CIdentity& fw = identity->GetFirmware();
    // The build number is given only for a pre-release version, otherwise 0.
    std::string text =
        OfflineDescription(static_cast<uint32_t>(identity->GetHardware().code), static_cast<uint32_t>(fw.code),
                           static_cast<uint32_t>(fw.version.major),
                           fw.version.prereleaseState ? static_cast<uint32_t>(fw.version.prereleaseNumber) : 0);
    const int code = Core()->NodeConnectOffline(identity, &text, m_connection.fromNode, 0);
    if (code != 0) return code;
    if (TakeIdentityText(text, deviceXml, true) != 0) return kRefused;
    // No file was given, or it could not be used: the device description may name a default one.
    // TakeIdentityText has filled deviceXml by now; without a caller's document there is no
    // description to search.
    if (!m_paramsDocument) {
        const CXmlNode* client = HolletClient(deviceXml ? deviceXml->DocumentElement() : nullptr);
        const CXmlNode* parameters = client ? client->FindChild("Data/Parameters") : nullptr;
        const std::string file = parameters ? parameters->GetAttribute("Default") : std::string();
        CXmlPackageList& packages = m_packages ? *m_packages : GlobalPackages();
        const CBrand* brand = packages.GetCurrentBrand();
        if (!file.empty() && brand) {
            // The description holds only the file's name, which is relative to the current brand's
            // data folder.
            m_connection.paramFileName = brand->m_strDataFolder + "/" + file;
            m_connection.userParamFile = false;
            auto document = std::make_unique<CXmlDocument>();
            // A default file that cannot be loaded is no error: the device is connected without
            // restored values.
            if (document->LoadWhole(m_connection.paramFileName) == S_OK) m_paramsDocument = std::move(document);
        }
    }
    if (m_owner) {
        // The old parameters go before the new description is loaded, and the file's values are
        // restored after both.
        m_owner->ClearParameters();
        if (deviceXml) m_owner->LoadDeviceDescription(*deviceXml);
    }
    if (m_paramsDocument) Core()->RestoreParamsFile(*m_paramsDocument, handle());
    return kConnected;
}

int CTesksWnd::Disconnect(bool all) {
    if (!m_api) return 0;
    // Stopped first, so that no cyclic work runs on a channel being closed.
    Core()->StopCyclicThread();
    m_api->CloseChannel(all ? -2 : -1);
    return 0;
}

// Identifies the node on the stored channel and lets the core compare it with the one it knows.
// Returns 0 when the known node is back; identityText is passed on to the core, and ReconnectNode
// reads the found node's description from it.
int CTesksWnd::CheckNodeChanged(CDeviceIdentity* identity, std::string* identityText) {
    CMain* core = Core();
    int channel = m_connection.channelIndex;
    uint32_t nodeKey = 0, mode = 0, build = 0;
    uint8_t wordSwap = 0;
    CNodeKey key;
    // The failure code comes from the core's last error and not from the call's result, so an
    // older error must be cleared first.
    core->ClearLastError();
    if (core->IdentifyNode(&nodeKey, m_connection.fromNode, &channel, identity, &key, &mode, &wordSwap, &build) != 0)
        return core->GetLastErrorCode();
    return core->ReconnectKnownNode(nodeKey, channel, key, build, mode, identityText);
}

// Returns 0 when the same node answers again. When another one is found the user decides, and
// nothing is connected here: the caller acts on the code returned.
int CTesksWnd::ReconnectNode(CDeviceIdentity* identity) {
    // The old line may be a terminal that is gone: the node is looked for on the line its name now names.
    Core()->ReopenChannel(m_connection.channelIndex);
    std::string text;
    const int code = CheckNodeChanged(identity, &text);
    if (code == 0) return 0;
    // Returned as it is, without asking the user about a new connection.
    if (code == CoreResultCode(CoreResult::NewNodeNotDisconnected)) return code;
    // No description means that no other node was found to offer.
    if (text.empty()) return CoreResultCode(CoreResult::NodeNotFound);
    CXmlDocument document;
    document.LoadXml(text);
    const CXmlNode* root = document.DocumentElement();
    const int answer = platform::messageBox(
        strprintf("Error reconnecting the node.\r\nNew node found: product code %d ver. %d\r\n\r\nWould you make a new "
                  "connection to this node?",
                  static_cast<int>(root ? root->GetAttributeLong("sw", 0) : 0),
                  static_cast<int>(root ? root->GetAttributeLong("sw_ver", 0) : 0)),
        "Node Reconnect", platform::MB_YESNO | platform::MB_ICONWARNING);
    // Yes becomes NodeChanged, which leaves making the new connection to the caller; any other
    // answer is -20.
    return answer == platform::IDYES ? CoreResultCode(CoreResult::NodeChanged) : kReconnectDeclined;
}

int CTesksWnd::CoreReadCell(const char* name, uint32_t* value) { return m_api->ReadCellByName(name, value); }

int CTesksWnd::CoreWriteCell(const char* name, uint32_t value) { return m_api->WriteCellByName(name, value); }

// The format must take the name, the code and the core's error text in that order, as %s, %d and
// %s. The result is cut to 499 characters.
std::string CTesksWnd::CellText(const char* format, const char* name, int code) const {
    std::string text = strprintf(format, name, code, Core()->GetLastErrorText().c_str());
    if (text.size() > kCellTextMax) text.resize(kCellTextMax);
    return text;
}

// Repeats only while the core reports a lock time-out and returns the last attempt's result. The
// result and a text for it are also kept in m_cellResult and m_cellError.
int CTesksWnd::ReadCell(const char* name, uint32_t* value) {
    // A null name becomes empty, so it can be looked up and printed like any other and ends in an
    // ordinary error.
    if (!name) name = "";
    int result = 0;
    for (int attempt = 1;; ++attempt) {
        // Cleared before each attempt, so the text reported at the end belongs to the last one.
        Core()->ClearLastError();
        result = CoreReadCell(name, value);
        // kLockRetries counts the first attempt too: a value of 3 would mean three reads with two
        // pauses. There is no pause after the last.
        if ((result != kNodeLockTimeout && result != kCanLockTimeout) || attempt == kLockRetries) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryPauseMs));
    }
    m_cellResult = result;
    // Success clears the text of an earlier failure.
    if (result == 0)
        m_cellError.clear();
    else if (result == kNodeLockTimeout)
        m_cellError = CellText("lock timeout on '%s',(%d):%s", name, result);
    else if (result == kCanLockTimeout)
        m_cellError = CellText("CAN card lock timeout on '%s',(%d):%s", name, result);
    else if (result == CoreResultCode(CoreResult::CellNotFound))
        m_cellError = strprintf("Internal error: cell '%s' not found", name);
    else if (result == CoreResultCode(CoreResult::NotReadableModbus))
        m_cellError = CellText("Not available address on '%s',(%d):%s", name, result);
    else
        m_cellError = CellText("Read error on '%s',(%d):%s", name, result);
    return result;
}

// Follows the same retry rule as ReadCell: a write that fails for a reason other than a lock
// time-out is not sent again.
int CTesksWnd::WriteCell(const char* name, uint32_t value) {
    if (!name) name = "";
    int result = 0;
    for (int attempt = 1;; ++attempt) {
        Core()->ClearLastError();
        result = CoreWriteCell(name, value);
        if ((result != kNodeLockTimeout && result != kCanLockTimeout) || attempt == kLockRetries) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryPauseMs));
    }
    m_cellResult = result;
    if (result == 0)
        m_cellError.clear();
    else if (result == kNodeLockTimeout)
        m_cellError = CellText("lock timeout error on '%s',(%d):%s", name, result);
    else if (result == kCanLockTimeout)
        m_cellError = CellText("CAN card lock timeout on '%s',(%d):%s", name, result);
    else if (result == CoreResultCode(CoreResult::CellNotFound))
        m_cellError = strprintf("Internal error: cell '%s' not found", name);
    else if (result == CoreResultCode(CoreResult::NotWritableModbus))
        m_cellError = CellText("Not available address on '%s',(%d):%s", name, result);
    else
        m_cellError = CellText("Write error on '%s',(%d):%s", name, result);
    return result;
}

// Creates the core if needed, so the list is available before any connection. Without a core it
// returns 0 and leaves the document as it was.
int CTesksWnd::GetVocabularyList(CXmlDocument& document) {
    if (CreateCore() != 0) return 0;
    std::string text;
    const int count = Core()->BuildVocabularyList(&text);
    document.Clear();
    document.LoadXml(text);
    return count;
}

bool CTesksWnd::StartNodeGuard() {
    // An error found after a failed start then comes from the start itself.
    Core()->ClearLastError();
    return Core()->StartNodeGuard();
}

// A missing attribute normally takes the default of a fresh _CONNECTIONINFO and not the value held
// before, so loading does not depend on earlier settings.
void CTesksWnd::LoadSettings(const CXmlNode& node) {
    _CONNECTIONINFO defaults;
    _CONNECTIONINFO& c = m_connection;
    // 32-bit values as the Windows-built files hold them: "%ld" of a 32-bit long, so addresses above
    // 0x7FFFFFFF are negative there.
    auto number = [&](const char* key, long fallback) {
        // Going through uint32_t undoes the sign: "-1073741824" comes back as 3221225472, which is
        // 0xC0000000.
        return static_cast<long>(static_cast<uint32_t>(node.GetAttributeInt64(key, fallback)));
    };
    c.hardware = static_cast<uint32_t>(number("Hw", defaults.hardware));
    c.firmware.ParseText(node.GetAttribute("pver"));
    c.build = static_cast<uint32_t>(number("Beta", defaults.build));
    c.driveDescription = node.GetAttribute("DriveDescription");
    c.softwareVersion = static_cast<uint32_t>(number("SwVer", defaults.softwareVersion));
    c.software = static_cast<uint32_t>(number("Sw", defaults.software));
    c.userParamFile = node.GetAttributeBool("UserParamFileName", false);
    c.paramFileName = node.GetAttribute("ParamFileName");
    c.baudRate = static_cast<uint32_t>(number("PcBaudRate", defaults.baudRate));
    c.channelName = node.GetAttribute("ChannelName", defaults.channelName);
    c.fromNode = static_cast<uint8_t>(number("FromNode", defaults.fromNode));
    c.pcTimeoutMs = static_cast<uint16_t>(number("PcTimeOut", defaults.pcTimeoutMs));
    c.nodesToSearch = static_cast<uint8_t>(number("MaxNodesToSearch", defaults.nodesToSearch));
    c.toNode = static_cast<uint8_t>(number("ToNode", defaults.toNode));
    c.bridgeIpAddress = static_cast<uint32_t>(number("BridgeIPAddress", defaults.bridgeIpAddress));
    // Replaces just this one bit and leaves the other flags alone. A file without the attribute
    // counts as having it set.
    c.flags = static_cast<uint8_t>((c.flags & ~_CONNECTIONINFO::kNotifyWrongXml) |
                                   (number("NotifyWrongXml", 1) ? _CONNECTIONINFO::kNotifyWrongXml : 0));
    c.bridgeNet = static_cast<uint16_t>(number("BridgeSubnetId", defaults.bridgeNet));
    c.bridgeBus = static_cast<uint16_t>(number("BridgeSubnet", defaults.bridgeBus));
    c.bcIpAddress = static_cast<uint32_t>(number("BcIPAddress", defaults.bcIpAddress));
    c.bridgeNode = static_cast<uint16_t>(number("BridgeNodeId", defaults.bridgeNode));
    c.bcNet = static_cast<uint8_t>(number("BcSubnetId", defaults.bcNet));
    c.bcBus = static_cast<uint8_t>(number("BcSubnet", defaults.bcBus));
    c.bcTimeoutMs = static_cast<uint32_t>(number("BcTimeout", defaults.bcTimeoutMs));
    c.bcNode = static_cast<uint16_t>(number("BcNodeId", defaults.bcNode));
    // Done after both attributes have been read, so the description replaces any name that parsing
    // "pver" may have set.
    c.firmware.name = c.driveDescription;
}

// Writes the attributes that LoadSettings reads, so a key or format changed here must be changed
// there as well.
void CTesksWnd::SaveSettings(CXmlNode& node) const {
    const _CONNECTIONINFO& c = m_connection;
    auto put = [&](const char* key, long value) {
        // The value passes through int32_t so that it is written as a signed 32-bit number even
        // where long has 64 bits: 0xC0000000 becomes "-1073741824".
        node.SetAttribute(key, strprintf("%ld", static_cast<long>(static_cast<int32_t>(value))));
    };
    put("Hw", static_cast<long>(c.hardware));
    node.SetAttribute("pver", c.firmware.Format());
    put("Beta", static_cast<long>(c.build));
    node.SetAttribute("DriveDescription", c.driveDescription);
    put("SwVer", static_cast<long>(c.softwareVersion));
    put("Sw", static_cast<long>(c.software));
    node.SetAttribute("UserParamFileName", c.userParamFile ? "True" : "False");
    node.SetAttribute("ParamFileName", c.paramFileName);
    put("PcBaudRate", static_cast<long>(c.baudRate));
    node.SetAttribute("ChannelName", c.channelName);
    put("FromNode", c.fromNode);
    // Written as a signed 16-bit number: 40000 becomes "-25536", which the uint16_t cast in
    // LoadSettings turns back into 40000.
    node.SetAttribute("PcTimeOut", strprintf("%hd", static_cast<short>(c.pcTimeoutMs)));
    // Written as 1 whatever the field holds; ParseConnectionString sets the field to 1 as well.
    put("MaxNodesToSearch", 1);
    put("ToNode", c.toNode);
    put("BridgeIPAddress", static_cast<long>(c.bridgeIpAddress));
    put("NotifyWrongXml", (c.flags & _CONNECTIONINFO::kNotifyWrongXml) ? 1 : 0);
    put("BridgeSubnetId", c.bridgeNet);
    put("BridgeSubnet", c.bridgeBus);
    put("BcIPAddress", static_cast<long>(c.bcIpAddress));
    put("BridgeNodeId", c.bridgeNode);
    put("BcSubnetId", c.bcNet);
    put("BcSubnet", c.bcBus);
    put("BcTimeout", static_cast<long>(c.bcTimeoutMs));
    put("BcNodeId", c.bcNode);
}

// Each output may be null and is then skipped. A file that cannot be loaded or has no DEVICE
// element leaves them all untouched, so the caller should preset them.
void CTesksWnd::GetParamFileTitle(std::string* title, const std::string& path, CDeviceIdentity* identity,
                                  std::string* identityText) {
    CXmlDocument document;
    if (document.LoadWhole(path) != S_OK) return;
    const CXmlNode* root = document.DocumentElement();
    const CXmlNode* device = root ? root->FindChild("DEVICE") : nullptr;
    if (!device) return;
    // A file that does not state its version counts as version 1.
    const long version = root->GetAttributeLong("Version", 1);
    const std::string descr = device->GetAttribute("Descr");
    if (title) *title = strprintf("%s Ver.%d", descr.c_str(), static_cast<int>(device->GetAttributeLong("SwRev", 0)));
    // Only version 2 files have the build added to the title and the identity text.
    if (version == 2) {
        if (title) *title += " build " + device->GetAttribute("build");
        if (identityText)
            *identityText = strprintf("<XML Hw=\"%d\" HwRev=\"%d\" Sw=\"%d\" SwRev=\"%d\" build=\"%s\"/>",
                                      static_cast<int>(device->GetAttributeLong("Hw", 0)),
                                      static_cast<int>(device->GetAttributeLong("HwRev", 0)),
                                      static_cast<int>(device->GetAttributeLong("Type", 0)),
                                      static_cast<int>(device->GetAttributeLong("SwRev", 0)),
                                      device->GetAttribute("build").c_str());
    } else if (identityText) {
        *identityText = strprintf(
            "<XML Hw=\"%d\" HwRev=\"%d\" Sw=\"%d\" SwRev=\"%d\"/>", static_cast<int>(device->GetAttributeLong("Hw", 0)),
            static_cast<int>(device->GetAttributeLong("HwRev", 0)), static_cast<int>(device->GetAttributeLong("Sw", 0)),
            static_cast<int>(device->GetAttributeLong("SwRev", 0)));
    }
    // A full component list is more exact than the codes above, so it fills the identity and may
    // replace the title. The firmware is named if valid, otherwise the boot loader.
    if (const CXmlNode* full = device->FindChild("FullComponents"); full && identity) {
        identity->SetComponentsXml(full);
        const CIdentity& main = identity->GetFirmware().IsValid() ? identity->GetFirmware() : identity->GetBoot();
        // A component without a name is shown under the file's description.
        if (main.IsValid() && title)
            *title = strprintf("%s %s", (main.name.empty() ? descr : main.name).c_str(), main.GetVersionText().c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

platform::LRESULT CTesksWnd::onMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
    // wParam carries the cell's address, and a nonzero lParam means that the read failed.
    case kCyclicNotifyMessage: OnCyclicNotify(reinterpret_cast<CParamDw*>(wParam), lParam != 0); return 1;
    case kCoreNotifyMessage: OnCoreNotify(wParam, lParam); return 0;
    case kUploadRelayMessage:
        // Sent rather than posted, so the sender gets the relay window's answer; with no relay
        // window the answer is 0.
        if (m_relayWindow) return platform::sendMessage(m_relayWindow, m_relayMessage, wParam, lParam);
        return 0;
    case kConnectionLostMessage: {
        // lParam packs three numbers: the channel in bits 16 to 31, a second value in bits 8 to 15
        // and the state in the low 7 bits. 0x00020503 gives 2, 5 and 3.
        const int channel = static_cast<int>((lParam >> 16) & 0xFFFF);
        _CHANNELINFO info;
        // Also true when the core or the channel is gone. The order of the tests matters: info is
        // read only after GetChannelInfo has filled it.
        const bool notBridgeLibrary =
            !Core() || !Core()->GetChannelInfo(channel, &info) || info.uiKind != kUiBridgeLibrary;
        if (m_owner)
            m_owner->ConnectionLost(channel, static_cast<int>((lParam >> 8) & 0xFF), static_cast<int>(lParam & 0x7F),
                                    notBridgeLibrary);
        return 0;
    }
    default: return 0;
    }
}

// The message carries only the cell and a failure flag; the value is taken from the cell itself,
// where DllGroupCallback stores it before posting.
void CTesksWnd::OnCyclicNotify(CParamDw* cell, bool failed) {
    // Queued before its group was destroyed: the cell may be gone.
    if (!cell || !notify_targets::IsLive(handle(), cell)) return;
    // A failed read only marks the cell; the owner is not called, as there is no new value to act
    // on.
    if (failed) {
        cell->SetStatus(kStatusReadError);
        return;
    }
    cell->SetStatus(kStatusValid);
    if (!m_owner) return;
    // The cell's notify code picks the owner's handler. A cell with another code has its status
    // updated and nothing more.
    switch (cell->GetNotifyCode()) {
    case kNotifyUnits: m_owner->RebuildUnitConversion(); break;
    case kNotifyInputs: m_owner->InputStatusNotified(*cell); break;
    case kNotifyMode: m_owner->ModeOfOperationNotified(*cell); break;
    case kNotifyMotorType: m_owner->MotorTypeNotified(cell->GetValue()); break;
    case kNotifyStatus: m_owner->StatusWordNotified(*cell); break;
    default: break;
    }
}

void CTesksWnd::OnCoreNotify(platform::WPARAM code, platform::LPARAM value) {
    switch (code) {
    case kCoreProgress: {
        // The top two bits are the phase and the lower 30 the number: 0x80000064 is phase 2 with
        // 100.
        const uint32_t phase = static_cast<uint32_t>(value) >> 30;
        const uint32_t number = static_cast<uint32_t>(value) & 0x3FFFFFFF;
        // Phase 1 starts a fresh display, phase 2 sets the range and phase 3 reports what is left.
        if (phase == 1) {
            m_progress = {true, 0, 0, "Building configuration files index.", "Scanning configuration files..."};
        } else if (phase == 2) {
            m_progress.range = number;
        } else if (phase == 3) {
            // The number counts down, so a range of 100 with 30 left gives position 70. A number
            // above the range gives 0, where the unsigned subtraction would wrap.
            m_progress.position = m_progress.range > number ? m_progress.range - number : 0;
            // Nothing left means the work is done, and the display is hidden.
            if (number == 0) m_progress.shown = false;
        }
        break;
    }
    case kCoreClose:
        // Without a window registered for it, the close notice is ignored.
        if (m_closeOnNotify) platform::postMessage(m_closeOnNotify, platform::WM_CLOSE);
        break;
    case kCoreNodeState:
        // Posted to this window instead of handled here, so the owner's ConnectionLost runs after
        // the core's notice has returned. The value goes along unchanged, since onMessage unpacks
        // the channel and state from it.
        if ((value & 0x7F) == kNodeLost) platform::postMessage(handle(), kConnectionLostMessage, 0, value);
        break;
    default: break;
    }
}

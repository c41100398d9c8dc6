/*
 * Gives the rest of the program a guarded way to the connected device: it builds and tears down
 * the device object and turns cell, domain, group and connection requests into calls on the
 * communication window and its core. The window is created by the first connection call or by
 * EnsureCommWindow; until then the cell, domain and group calls answer kNoCore. Value and domain
 * accesses hold the recursive m_lock and leave their outcome in m_lastErrorCode and
 * m_lastErrorText. Group calls take no lock here and mostly return the core's own code after
 * clearing its last error. The window reports back through WindowOwner, which forwards to the
 * device object.
 */
#include "device/tesk/Tesk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/ParamChar.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "model/XmlPackageList.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

constexpr const char* kProgramCell = "PE_user_program_ram";
constexpr const char* kUserDriveNameCell = "UserDriveName";
constexpr uint32_t kMinUserDriveNameBytes = 5;
constexpr int kNotImplementedOffline = -20;
constexpr platform::WPARAM kProgramNotReadable = 12;
constexpr platform::UINT kProgramDownloadMessage = platform::WM_USER + 0x9E;

}  // namespace

// What the communication window asks of the device object.
class CTesk::WindowOwner final : public ITesksWndOwner {
public:
    explicit WindowOwner(CTesk& device) : m_device(device) {}

    int RunConnectDialog(CTesksWnd& window) override {
        // Without an owner there is nobody to show the dialog, so the request counts as cancelled
        // by the user.
        return m_device.m_owner ? m_device.m_owner->RunConnectDialog(window) : platform::IDCANCEL;
    }
    int RunBridgeNodeDialog(CTesksWnd& window) override {
        return m_device.m_owner ? m_device.m_owner->RunBridgeNodeDialog(window) : 0;
    }
    void RebuildUnitConversion() override { m_device.RebuildUnitConversion(); }
    // The cell keeps the levels as read: the cyclic thread tells a change by comparing with what it
    // stored, so a value turned into states in place would be notified twice, or not at all when the
    // polarity comes after the levels. `InputStates` turns them when they are shown.
    void InputStatusNotified(CParamDw&) override {}
    void ModeOfOperationNotified(CParamDw& cell) override { m_device.ModeOfOperationNotified(cell); }
    void MotorTypeNotified(uint32_t motorType) override { m_device.MotorTypeNotified(motorType); }
    void StatusWordNotified(CParamDw&) override { m_device.StatusWordNotified(); }
    void ConnectionLost(int, int, int, bool) override { m_device.ConnectionLostNotice(); }
    void ClearConnectionLostFlag() override {}
    void BrandChanged() override {}
    void ClearParameters() override { m_device.m_parameters->Clear(); }
    void LoadDeviceDescription(const CXmlDocument& document) override { m_device.LoadDeviceDescription(document); }

private:
    CTesk& m_device;
};

// The window owner only stores a reference to the device object here, so it can be made before the
// other members are ready. No communication window exists yet, and everything below must cope with
// that.
CTesk::CTesk(ITeskOwner* owner, CXmlPackageList* packages)
    : m_owner(owner), m_packages(packages), m_windowOwner(std::make_unique<WindowOwner>(*this)), m_vm(this) {
    m_parameters = std::make_unique<CParametri>();
    std::string userData = platform::UserDataFolder();
    if (userData.empty()) userData = platform::userDataFolder().string();
    m_settingsPath = CSettingsFile::DefaultPath(userData);
    // m_wnd is still null at this point, so only the settings and the window layout are reset; the
    // connection defaults need another call once the window exists.
    SetDefaultSettings();
    m_systemManager.Attach(this);
    m_oscAcquisition = std::make_unique<COscAcquisition>(*this, m_oscVars);
    m_hostLink.BindFlags(m_pageEditing, m_hostDataChanged);
    // The link hands the reply over by reference while the static handler takes a pointer; the
    // lambda adapts one to the other. It captures nothing, because the device object arrives as
    // the context.
    m_hostLink.Register(this, [](void* context, long code, const std::string& payload, std::string& reply) {
        OnHostCommand(context, code, payload, &reply);
    });
}

CTesk::~CTesk() {
    // A procedure still running puts the drive back while the link is there.
    EndProcedure(MotionEnd::Destroyed);
    // The update check reads the device's keys through the communication window: it ends before
    // anything it uses goes.
    m_updateCheck.request_stop();
    if (m_updateCheck.joinable()) m_updateCheck.join();
    // The command worker uses the core: it ends first, failing a pending request.
    m_systemManager.Close();
    // The groups go before the polling thread is stopped and long before the window, as they are
    // reached through the window's core.
    if (CMain* core = m_wnd ? m_wnd->Core() : nullptr) {
        core->ClearLastError();
        core->GroupDestroyAll();
    }
    StopPollingThread();
    // A thread that never reacted is joined here: it ends with its run flag cleared.
    m_watchRun = 0;
    if (m_watchThread.joinable()) m_watchThread.join();
    // Its buffers outlive the upload into them.
    m_oscAcquisition.reset();
    // Reset by hand because m_parameters is declared after m_wnd and would otherwise be destroyed
    // first, leaving the window alive without the cells it was given to fill.
    m_wnd.reset();
}

void CTesk::SetDefaultSettings() {
    m_settings = TeskSettings{};
    // The connection record lives in the window, so its defaults can be set only when there is
    // one. The flag is ORed in, which keeps the other bits of the flags as they were.
    if (m_wnd) {
        _CONNECTIONINFO& c = m_wnd->Connection();
        c.paramFileName.clear();
        c.hardware = 0;
        c.userParamFile = false;
        c.channelName = "COM1";
        c.flags |= _CONNECTIONINFO::kNotifyWrongXml;
        c.baudRate = 57600;
        c.pcTimeoutMs = 1000;
        c.fromNode = c.toNode = c.nodesToSearch = 1;
    }
    ResetWindowLayout();
}

void CTesk::ResetWindowLayout() { m_settings.ResetWindowLayout(); }

// Later calls return the same window. It keeps a pointer to the window owner, which is declared
// before m_wnd and so outlives it.
CTesksWnd& CTesk::EnsureCommWindow() {
    if (!m_wnd) m_wnd = std::make_unique<CTesksWnd>(m_windowOwner.get(), m_packages);
    return *m_wnd;
}

// ---------------------------------------------------------------------------------------------
// Locked access

std::string CTesk::LastErrorText() const {
    std::lock_guard lock(m_lock);
    return m_lastErrorText;
}

// The caller must hold m_lock. The code and the text are stored together, so that LastErrorText
// belongs to the access that just ended; without a window the text is empty. The result passes
// through unchanged, which lets callers return this call directly.
int CTesk::FinishLocked(int result) {
    m_lastErrorCode = result;
    m_lastErrorText = m_wnd ? m_wnd->CellErrorText() : std::string();
    return result;
}

int CTesk::ReadValue(const char* cell, uint32_t* value) {
    std::lock_guard lock(m_lock);
    // The code is atomic and LastErrorCode reads it without the lock, so another thread sees 0
    // while the access is under way instead of the previous failure.
    m_lastErrorCode = 0;
    if (!m_wnd) return FinishLocked(kNoCore);
    return FinishLocked(m_wnd->ReadCell(cell, value));
}

int CTesk::WriteValue(const char* cell, uint32_t value) {
    std::lock_guard lock(m_lock);
    m_lastErrorCode = 0;
    if (!m_wnd) return FinishLocked(kNoCore);
    return FinishLocked(m_wnd->WriteCell(cell, value));
}

// Converts a value in user units to the drive's integer before anything is sent, so a refused
// conversion leaves the cell untouched and returns kValueRefused with a text naming the cell.
int CTesk::WriteUserUnitValue(int quantity, const char* cell, double value) {
    std::lock_guard lock(m_lock);
    m_lastErrorCode = 0;
    if (!m_wnd) return FinishLocked(kNoCore);
    int32_t raw = 0;
    if (!m_units.ToRaw(quantity, value, &raw)) {
        // Nothing is written for a value that has no 32-bit drive value.
        m_lastErrorCode = kValueRefused;
        m_lastErrorText = strprintf("Value out of range for '%s'", cell ? cell : "");
        return m_lastErrorCode;
    }
    // The cast keeps the bit pattern of a negative value: a raw -2 is written as 0xFFFFFFFE.
    return FinishLocked(m_wnd->WriteCell(cell, static_cast<uint32_t>(raw)));
}

// Turns a core code into the result and the error text of a domain access. The caller must hold
// m_lock and have a window, since a failure asks the core for its text. A core code of 5 is
// returned as kChannelFailure (-2) while LastErrorCode gives 5; a code of -7 is returned and
// stored as it is. On 0 the old text is emptied.
int CTesk::DomainResult(int coreResult, const char* format, const char* cell) {
    std::string text;
    if (coreResult != 0) {
        std::string core = m_wnd->Core()->GetLastErrorText();
        // Bounds the core's part of the message to 499 characters; the format's own words and the
        // cell name come on top.
        if (core.size() > kCoreTextMax) core.resize(kCoreTextMax);
        text = strprintf(format, cell ? cell : "", core.c_str());
    }
    m_lastErrorText = text;
    m_lastErrorCode = coreResult;
    // Every failure is negative for the callers; a positive channel code stays the last error code.
    return coreResult > 0 ? kChannelFailure : coreResult;
}

// Returns the number of bytes read, or a negative code. Callers can therefore test for less than
// zero, and 0 means an empty domain rather than a failure.
int CTesk::ReadDomain(const char* cell, void* buffer, uint32_t capacity) {
    std::lock_guard lock(m_lock);
    m_lastErrorCode = 0;
    if (!m_wnd) {
        m_lastErrorCode = kNoCore;
        return kNoCore;
    }
    m_wnd->Core()->ClearLastError();
    // The size goes in as the room available and is changed by the core to what it reports.
    uint32_t size = capacity;
    const int code = m_wnd->Core()->ReadDomain(cell, buffer, &size);
    const int result = DomainResult(code, "Upload error on '%s': %s", cell);
    if (code != 0) return result;
    // The reported size may exceed the buffer: 120 reported for a capacity of 100 returns 100, so
    // callers never index past what they own.
    return static_cast<int>(std::min(size, capacity));
}

int CTesk::WriteDomain(const char* cell, const void* data, uint32_t size) {
    std::lock_guard lock(m_lock);
    m_lastErrorCode = 0;
    if (!m_wnd) {
        m_lastErrorCode = kNoCore;
        return kNoCore;
    }
    m_wnd->Core()->ClearLastError();
    const int code = m_wnd->Core()->WriteDomain(cell, data, size);
    return DomainResult(code, "Download error on '%s': %s", cell);
}

// Reads through ReadDomain, so the locking and the error text are handled there. At most 100 bytes
// are kept, and `out` stays unchanged when the read fails.
int CTesk::ReadString(const char* cell, std::string& out) {
    char buffer[kStringCellBytes + 1] = {};
    const int read = ReadDomain(cell, buffer, kStringCellBytes);
    if (read < 0) return read;
    out.assign(buffer, static_cast<size_t>(read));
    // The text ends at its terminator when the device sent one.
    if (const size_t zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
    return 0;
}

int CTesk::WriteUserDriveName(const std::string& name) {
    // The name is sent with its terminator and padded with zeros to at least 5 bytes: "AB" needs 3
    // and goes out as 5, "Motor1" goes out as 7.
    std::vector<uint8_t> bytes(std::max<size_t>(name.size() + 1, kMinUserDriveNameBytes), 0);
    std::memcpy(bytes.data(), name.data(), name.size());
    const int result = WriteDomain(kUserDriveNameCell, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return result < 0 ? result : 0;
}

// ---------------------------------------------------------------------------------------------
// Groups

uint32_t CTesk::InputStates(uint32_t levels) {
    // With the flag false the cell already gives states, so they pass through unchanged.
    if (!m_plainInputCell) return levels;
    const CParamDw& polarity = ReadSet().Settings.PolarityInputValue;
    // XOR flips just the inputs whose polarity bit is set: levels 0101 with polarity 0011 give
    // 0110. Until the polarity word has been read the levels are returned as they are.
    return polarity.IsValid() ? levels ^ polarity.GetValue() : levels;
}

// Adds a dictionary cell to a cyclic group, choosing the core call by the cell's size and the
// target's type: text cells get a raw buffer, 4-byte cells a direct word, shorter ones a described
// conversion. The target must outlive its place in the group, because the core fills it on later
// cycles.
int CTesk::AddCyclicItem(int group, const char* cell, CParamBase* target, uint32_t notifyCode) {
    CMainApi* api = Api();
    if (!api || !target) return kNoCore;
    auto* word = dynamic_cast<CParamDw*>(target);
    if (word) word->SetNotifyCode(notifyCode);
    _CELLITEM item;
    if (api->GetCellInfo(cell, &item) != 0) {
        // Marks the target too, so that whoever displays it can tell a cell the device lacks from
        // one not read yet.
        target->SetStatus(kStatusMissing);
        return CoreResultCode(CoreResult::CellNotFound);
    }
    // Packs the size and the sign into one byte, the sign in bit 0: a 2-byte cell with sign mode 1
    // gives 5, a 4-byte unsigned cell gives 8.
    if (word) word->SetSizeSign(static_cast<uint8_t>(item.size * 2 + (item.SignMode() & 1)));
    CMain* core = api->Core();
    core->ClearLastError();
    auto* text = dynamic_cast<CParamChar*>(target);
    if (item.size > 4 || text) {
        // Longer cells land in a text cell's buffer, cut to its size.
        if (!text) return CoreResultCode(CoreResult::CellDoesNotFit);
        return core->GroupAddItem(group, cell, 0, text->GetBuffer(),
                                  std::min<uint32_t>(item.size, static_cast<uint32_t>(text->GetSize())));
    }
    if (item.size == 4) return core->GroupAddItem4(group, cell, word);
    // Bit 30 carries the sign and the low bits a size. A signed 2-byte cell gives 0xC0000002 for
    // the cell and 0xC0000004 for the 4-byte word; an unsigned 1-byte cell gives 0x80000001 and
    // 0x80000004.
    const uint32_t base = 0x80000000u | (item.SignMode() ? 0x40000000u : 0);
    return core->GroupAddItemValue(group, cell, word, base | item.size, base | 4);
}

int CTesk::CreateGroup() {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return kNoCore;
    core->ClearLastError();
    // The group is tied to the communication window, which receives kCyclicNotifyMessage for it,
    // so the window has to exist first.
    return core->GroupCreate(m_wnd->handle(), kCyclicNotifyMessage);
}

int CTesk::ExecuteGroup(int group, uint32_t periodMs) {
    CMainApi* api = Api();
    if (!api) return kNoCore;
    return api->GroupExecute(group, true, static_cast<int>(periodMs));
}

int CTesk::DestroyGroup(int group) {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return kNoCore;
    core->ClearLastError();
    return core->GroupDestroy(group);
}

int CTesk::RemoveGroupItem(int group, int item) {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return kNoCore;
    core->ClearLastError();
    return core->GroupRemoveItem(group, item);
}

int CTesk::StopGroup(int group) {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return kNoCore;
    core->ClearLastError();
    return core->GroupStop(group);
}

// Only queues the read; nothing is transferred before ExecuteDefaultGroup. The buffer and the
// result pointers must stay valid until then or until ClearDefaultGroup.
int CTesk::AddReadItem(const char* cell, void* buffer, uint32_t size, int* itemResult, uint32_t* returnedSize) {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return kNoCore;
    core->ClearLastError();
    return core->GroupAddItemByName(core->DefaultGroup(), cell, 0, buffer, static_cast<int>(size), itemResult,
                                    returnedSize);
}

int CTesk::AddWriteItem(const char* cell, void* value, uint32_t size, int* itemResult) {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return kNoCore;
    core->ClearLastError();
    return core->GroupAddItemByName(core->DefaultGroup(), cell, kAccessWrite, value, static_cast<int>(size), itemResult,
                                    nullptr);
}

// Runs the reads and writes queued by AddReadItem and AddWriteItem in one go. The group is emptied
// whatever the result, so a failed batch is not repeated with the next one.
int CTesk::ExecuteDefaultGroup() {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return kNoCore;
    core->ClearLastError();
    const int group = *core->DefaultGroup();
    const int result = core->GroupReadNow(group);
    core->GroupClear(group);
    // Released only after the group ran and was cleared, since queued writes take their values
    // from this store.
    m_editWriteValues.clear();
    return result;
}

int CTesk::ClearDefaultGroup() {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return kNoCore;
    core->ClearLastError();
    m_editWriteValues.clear();
    return core->GroupClear(*core->DefaultGroup());
}

int CTesk::DownloadProgram(const std::string& programFile, platform::WindowHandle notify) {
    CMainApi* api = Api();
    if (!api) return kNoCore;
    CMain* core = api->Core();
    core->ClearLastError();
    bool offline = false;
    const int node = api->DefaultNodeIndex(&offline);
    // A negative index is already an error code and is returned as such.
    if (node < 0) return node;
    _CELLITEM item;
    if (int code = api->GetCellInfo(kProgramCell, &item)) return code;
    if (offline) {
        if (item.IsReadable()) {
            core->LastError().Set(kNotImplementedOffline, "not implemented on simulated nodes");
            return kNotImplementedOffline;
        }
        // Here 0 does not mean a download has started: the outcome reaches the caller only as the
        // message posted to `notify`.
        platform::postMessage(notify, kProgramDownloadMessage, kProgramNotReadable, 0);
        return 0;
    }
    // The core looks the item up again by name when its thread starts.
    return core->StartDomainDownload(&item, node, programFile, notify, -1);
}

int CTesk::PauseCyclicReads() {
    // The flag is set before the core is looked for, so the suspended state is remembered even
    // without a connection; ResumeCyclicReads clears it in the same way.
    m_cyclicSuspended = 1;
    CMainApi* api = Api();
    if (!api) return kNoCore;
    api->Core()->ClearLastError();
    return api->PauseCyclic(1000);
}

int CTesk::ResumeCyclicReads() {
    m_cyclicSuspended = 0;
    CMainApi* api = Api();
    if (!api) return kNoCore;
    api->Core()->ClearLastError();
    return api->ResumeCyclic();
}

// With no core there is no upload to stop, which counts as success.
bool CTesk::StopUploadThread() {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    return !core || core->StopUploadThread();
}

void CTesk::StopRunningUpload() {
    CMain* core = m_wnd ? m_wnd->Core() : nullptr;
    if (!core) return;
    core->ClearLastError();
    if (core->UploadRunning()) core->StopUploadThread();
}

// Each output pointer may be null. Without a core the outputs are set to false and 0, but when the
// lookup of the cell fails they keep their former contents, so check the result first.
int CTesk::GetCellInfo(const char* cell, bool* isSigned, uint32_t* size, bool* writable) {
    CMainApi* api = Api();
    if (!api) {
        if (isSigned) *isSigned = false;
        if (size) *size = 0;
        if (writable) *writable = false;
        return kNoCore;
    }
    _CELLITEM item;
    const int code = api->GetCellInfo(cell, &item);
    if (code != 0) return code;
    if (isSigned) *isSigned = item.SignMode() != 0;
    if (size) *size = item.size;
    if (writable) *writable = item.IsWritable();
    return 0;
}

std::string CTesk::CellTitle(const char* cell) {
    CMainApi* api = Api();
    _CELLITEM item;
    if (!api || api->GetCellInfo(cell, &item) != 0 || !item.title) return {};
    return item.title;
}

void CTesk::ForgetFolderScan() {
    if (CMain* core = m_wnd ? m_wnd->Core() : nullptr) core->ForgetScan();
}

int CTesk::GetVocabularyList(CXmlDocument& list) { return m_wnd ? m_wnd->GetVocabularyList(list) : kNoCore; }

int CTesk::GetNextDictionaryItemXml(bool next, std::string& out) {
    CMainApi* api = Api();
    if (!api) return kNoCore;
    return api->NextDictionaryItemXml(next, &out);
}

int CTesk::GetDictionaryItemCount(uint32_t* count) {
    CMainApi* api = Api();
    if (!api) return kNoCore;
    return api->DictionaryItemCount(count);
}

size_t CTesk::GetLastErrorText(char* buffer, size_t size) {
    std::string text;
    if (CMain* core = m_wnd ? m_wnd->Core() : nullptr) text = core->GetLastErrorText();
    // The core's text has priority. Taking the window's text empties it, and this happens before
    // the buffer is checked, so a call with a null buffer uses it up as well.
    if (text.empty() && m_wnd) text = m_wnd->TakeCellErrorText();
    if (!buffer || size == 0) return 0;
    // Leaves room for the terminator: a 20-character text in a buffer of 10 copies 9 characters
    // and returns 9.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

std::string CTesk::GetConnectionText() const {
    if (!m_wnd) return {};
    const _CONNECTIONINFO& c = m_wnd->Connection();
    auto bridgeText = [](uint32_t address, int bus, int net, int node) {
        static const char* const kShort[] = {"", "COM", "CAN", "PRO", "ETH"};
        // A bus outside 1 to 4 gets an empty short name instead of indexing past the table. Bus 2,
        // net 1 and node 5 end the text with "CAN1 - Node 5".
        const char* shortName = bus >= 1 && bus <= 4 ? kShort[bus] : "";
        return strprintf("%u.%u.%u.%u - %s%u - Node %u", address >> 24 & 0xFF, address >> 16 & 0xFF,
                         address >> 8 & 0xFF, address & 0xFF, shortName, static_cast<unsigned>(net),
                         static_cast<unsigned>(node));
    };
    // Kinds 4 and 5 share one format but take their values from different fields of the connection
    // record; other kinds have no text.
    switch (c.uiKind) {
    case 1: return c.channelName;
    case 4: return bridgeText(c.bridgeIpAddress, c.bridgeBus, c.bridgeNet, c.bridgeNode);
    case 5: return bridgeText(c.bcIpAddress, c.bcBus, c.bcNet, c.bcNode);
    default: return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Connection calls

int CTesk::ConnectOnline(CXmlDocument* description, bool silentReconnect) {
    // Creates the window when needed, on the calling thread, whose message loop then has to serve
    // it. The window works directly on the device object's own m_identity, not on a copy.
    CTesksWnd& wnd = EnsureCommWindow();
    return wnd.Connect(reinterpret_cast<uintptr_t>(this), &m_identity, description, silentReconnect);
}

int CTesk::ConnectOffline(uint32_t hardwareCode, const CIdentity* identity, std::string* parametersFile,
                          CXmlDocument* description) {
    // Two identities are passed on: the device object's own m_identity and the caller's optional
    // one.
    CTesksWnd& wnd = EnsureCommWindow();
    return wnd.ConnectOffline(&m_identity, hardwareCode, identity, parametersFile, reinterpret_cast<uintptr_t>(this),
                              description);
}

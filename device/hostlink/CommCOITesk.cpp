/*
 * Exchanges XML documents with the host over the link and keeps the flags that say what has
 * changed. The requests that use shared documents or the last error hold the lock only while they
 * touch them, never during the exchange itself, then judge the reply by its Error attribute. The
 * Answer methods go the other way and build the reply to a host request under the same lock. The
 * page and configuration flags are reached through pointers, so that BindFlags() can put the
 * owner's flags in their place. The free functions parse the start-up reply and read or change
 * single entries of a page configuration.
 */
#include "device/hostlink/CommCOITesk.h"

#include <cstring>

#include "platform/Helpers.h"
#include "platform/StrPrintf.h"

namespace device {

namespace {

void NoClosedAction(void*) {}

// The root attribute Error of an answer; false when the answer is no XML.
bool AnswerError(const std::string& reply, std::string& error) {
    CXmlDocument answer;
    if (FAILED(answer.LoadXml(reply))) return false;
    error = answer.GetRoot().GetAttribute("Error");
    return true;
}

// Looks at direct children only and returns the first match; deeper elements of the same name are
// not found.
const CXmlNode* FindChildElement(const CXmlNode* parent, std::string_view name) {
    for (const auto& child : parent->Children())
        if (child->IsElement() && child->GetName() == name) return child.get();
    return nullptr;
}

// The ANALOG_INPUT child of that Address: 1 when there is none at all, 2 when none matches.
int FindAnalogInput(const CXmlNode* config, long address, CXmlNode*& found) {
    found = nullptr;
    if (!config) return 1;
    bool any = false;
    for (const auto& child : config->Children()) {
        if (!child->IsElement() || child->GetName() != "ANALOG_INPUT") continue;
        any = true;
        // An entry without an Address counts as -1, so a search for address 0 does not hit it by
        // accident.
        if (child->GetAttributeLong("Address", -1) == address) {
            // The child is handed out non-const even from a const parent, which lets the reading
            // and the writing accessor share this search.
            found = child.get();
            return 0;
        }
    }
    // Tells a configuration without analog inputs (1) from one whose inputs all have other
    // addresses (2).
    return any ? 2 : 1;
}

// Same result codes as FindAnalogInput(): 1 when CAPTURES is missing or holds no CAPTURE, 2 when
// no Unit matches.
int FindCapture(const CXmlNode* config, const char* unit, CXmlNode*& found) {
    found = nullptr;
    const CXmlNode* captures = config ? FindChildElement(config, "CAPTURES") : nullptr;
    if (!captures || !FindChildElement(captures, "CAPTURE")) return 1;
    // A string_view must not be built from a null pointer; a null unit searches for an empty Unit
    // instead.
    const std::string_view wanted = unit ? unit : "";
    for (const auto& child : captures->Children()) {
        if (!child->IsElement() || child->GetName() != "CAPTURE") continue;
        if (child->GetAttribute("Unit") == wanted) {
            found = child.get();
            return 0;
        }
    }
    return 2;
}

}  // namespace

// The checks run in a fixed order and the first one that fails sets the message. Since `info` is
// filled along the way, a false return can leave it partly set: without PARAM_FILE the codes and
// the title are already stored. `definitions` is touched only when everything else has passed.
bool ParseStartupInfo(const std::string& reply, HostStartupInfo& info, std::string& message,
                      CXmlDocument* definitions) {
    CXmlDocument document;
    if (FAILED(document.LoadXml(reply))) {
        message = "Load configuration string failed";
        return false;
    }
    const CXmlNode& root = document.GetRoot();
    if (const std::string error = root.GetAttribute("Error"); !error.empty()) {
        message = strprintf("GetAttribute('Error') returns: %s", error.c_str());
        return false;
    }
    const CXmlNode* node = FindChildElement(&root, "NODE_INFO");
    if (!node) {
        message = "Node missing : NODE_INFO";
        return false;
    }
    info.hardwareCode = node->GetAttributeLong("HardwareCode", 0);
    info.productCode = node->GetAttributeLong("ProductCode", 0);
    // The spelling has to match the attribute in the reply; a different one here would read as 0,
    // which stands for the newest release.
    info.productVersion = node->GetAttributeLong("ProducVersion", 0);
    info.beta = node->GetAttributeLong("Beta", 0);
    info.title = node->GetAttribute("Title");
    const CXmlNode* file = FindChildElement(&root, "PARAM_FILE");
    if (!file) {
        message = "Node missing : PARAM_FILE";
        return false;
    }
    info.location = file->GetAttribute("Location");
    info.fileName = file->GetAttribute("Filename");
    if (info.fileName.empty()) {
        message = "The parameters file name is missing! Connection is not possible!";
        return false;
    }
    info.paramFile = info.location.empty() ? info.fileName : platform::joinPath(info.location, info.fileName);
    // A missing Create counts as 1, so only an explicit 0 turns creation off.
    info.create = file->GetAttributeLong("Create", 1) != 0;
    // DEFINITIONS is required even when the caller does not ask for a copy of it.
    const CXmlNode* found = FindChildElement(&root, "DEFINITIONS");
    if (!found) {
        message = "Node missing : DEFINITIONS";
        return false;
    }
    if (definitions) {
        definitions->Clear();
        // The parsed reply is local and ends with this function, so the definitions have to be
        // copied out of it.
        definitions->GetRoot().CopyFrom(found);
    }
    message.clear();
    return true;
}

CCommCOITesk::CCommCOITesk(CTesk* owner) : m_pOwner(owner) {}

CCommCOITesk::~CCommCOITesk() = default;

void CCommCOITesk::Register(void* context, HostRequestFn onHostCommand) {
    m_channel.SetCallbacks(context, onHostCommand, &NoClosedAction);
}

std::string CCommCOITesk::SaveParamFilePayload(const std::string& error) {
    // Success is told by the absence of the Error attribute. The error text is encoded because it
    // lands inside a quoted attribute, where a quote or an ampersand would break the XML.
    return error.empty() ? std::string("<SAVE_PARAM_FILE/>")
                         : "<SAVE_PARAM_FILE Error=\"" + XmlEncodeEntities(error, true) + "\"/>";
}

// Neither the result nor the reply is evaluated, so the caller learns nothing about the delivery.
void CCommCOITesk::SendSaveParamFile(const std::string& error) {
    std::string reply;
    m_channel.Request(kSaveParamFile, SaveParamFilePayload(error), reply);
}

int CCommCOITesk::SendCanEndConfigure() {
    std::string text;
    {
        // The lock ends with this block, before the request. The answers to the host take the same
        // lock, so holding it during the exchange would block a host that asks back in the
        // meantime.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // A working copy keeps the request's name and the two change attributes out of the stored
        // document.
        CXmlDocument working;
        working.GetRoot().CopyFrom(&m_docEndConfigure.GetRoot());
        working.GetRoot().SetName("CAN_END_CONFIGURE");
        working.GetRoot().SetAttribute("ParamFileDataChanged", strprintf("%ld", m_bParamFileModified ? 1L : 0L));
        working.GetRoot().SetAttribute("MardexDataChanged", strprintf("%ld", *m_pConfigModified ? 1L : 0L));
        // If the document cannot be written as text, the host is still asked, with an error mark
        // in place of the data.
        if (FAILED(working.GetXmlCompact(text))) text = "<CAN_END_CONFIGURE Error=\"1\"/>";
    }
    std::string reply;
    m_channel.Request(kCanEndConfigure, text, reply);
    std::string error;
    // The outcome is taken from the reply alone: 1 when it does not parse, 2 when it carries an
    // error text, else 0.
    const bool parsed = AnswerError(reply, error);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!parsed) {
        m_strLastError = "TeskSetup - CAN_END_CONFIGURE: xml string load error";
        return 1;
    }
    // Also empties the last error on success, so no older message remains.
    m_strLastError = error;
    return error.empty() ? 0 : 2;
}

int CCommCOITesk::RequestPageConfiguration() {
    std::string reply;
    const int result = m_channel.Request(kSetTeskSetupConfiguration, "<SET_TESKSETUP_CONFIGURATION/>", reply);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The reply is loaded straight into the shared document, hence the lock before this line. On
    // failure the document is cleared, so that pages don't work on an earlier or half-loaded
    // configuration.
    if (result != CCommFP::kAnswered || FAILED(m_docPageConfig.LoadXml(reply))) {
        m_docPageConfig.Clear();
        m_strLastError = "ReqGetConfigurationData: xml page configuration load error";
        return 1;
    }
    // With an error from the host the loaded document is kept; only the return value 2 and the
    // last error tell of it.
    m_strLastError = m_docPageConfig.GetRoot().GetAttribute("Error");
    return m_strLastError.empty() ? 0 : 2;
}

int CCommCOITesk::SendPageConfiguration() {
    std::string text;
    // Stays -1 when the document cannot be written as text; the request is then skipped and the
    // message below shows 0xFFFFFFFF.
    int result = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Renames the root of the stored document itself, not of a copy; the name tells the host
        // which message this is.
        m_docPageConfig.GetRoot().SetName("GET_TESKSETUP_CONFIGURATION");
        if (SUCCEEDED(m_docPageConfig.GetXmlCompact(text))) result = 0;
    }
    std::string reply;
    if (result == 0) result = m_channel.Request(kGetTeskSetupConfiguration, text, reply);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (result != 0) {
        m_strLastError = strprintf("0x%X: Error calling ReqGetBackConfiguration", static_cast<unsigned>(result));
        return 1;
    }
    std::string error;
    AnswerError(reply, error);
    m_strLastError = error;
    return error.empty() ? 0 : 2;
}

// Only reports the flags and clears none of them. An unconfirmed page is what fills Error; with
// just the parameter file changed, Error is empty, ParamFileDataChanged is 1 and MardexDataChanged
// is 0.
std::string CCommCOITesk::AnswerCanEndConfigure(const std::string& productWord) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::string error =
        *m_pPageModified
            ? strprintf("You have modified some %s parameters.\nPlease confirm or cancel the current page.",
                        XmlEncodeEntities(productWord, true).c_str())
            : std::string();
    return strprintf("<CAN_END_CONFIGURE Error=\"%s\" ParamFileDataChanged=\"%d\" MardexDataChanged=\"%d\"/>",
                     error.c_str(), m_bParamFileModified ? 1 : 0, *m_pConfigModified ? 1 : 0);
}

std::string CCommCOITesk::AnswerPageConfiguration() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_docPageConfig.GetRoot().SetName("GET_TESKSETUP_CONFIGURATION");
    std::string reply;
    // Returning here leaves the configuration flag set, so changes the host did not receive still
    // count as pending. On success the flag is cleared under the same lock as the text was made,
    // so a SetConfigModified() call cannot fall between the two.
    if (FAILED(m_docPageConfig.GetXmlCompact(reply))) return "<GET_TESKSETUP_CONFIGURATION Error=\"1\"/>";
    *m_pConfigModified = false;
    return reply;
}

// Only the addresses are kept, so both flags must outlive this object or the next binding. Values
// set earlier in the link's own flags are not carried over.
void CCommCOITesk::BindFlags(std::atomic<bool>& pageModified, std::atomic<bool>& configModified) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_pPageModified = &pageModified;
    m_pConfigModified = &configModified;
}

// The flag is atomic by itself; the lock guards the pointer, which BindFlags() may change.
void CCommCOITesk::SetPageModified(bool modified) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *m_pPageModified = modified;
}
bool CCommCOITesk::PageModified() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return *m_pPageModified;
}
void CCommCOITesk::SetConfigModified(bool modified) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *m_pConfigModified = modified;
}
bool CCommCOITesk::ConfigModified() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return *m_pConfigModified;
}
// Unlike the page and configuration flags, this one cannot be bound to the owner and lives only
// here.
void CCommCOITesk::SetParamFileModified(bool modified) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_bParamFileModified = modified;
}
bool CCommCOITesk::ParamFileModified() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_bParamFileModified;
}
std::string CCommCOITesk::LastError() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_strLastError;
}

// Takes over four of the values only. The product code and version are not stored here; the
// product identity has its own setter.
void CCommCOITesk::SetStartupInfo(const HostStartupInfo& info) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_nHardwareCode = info.hardwareCode;
    m_strNodeTitle = info.title;
    m_strParamFile = info.paramFile;
    m_bCreateParamFile = info.create;
}
bool CCommCOITesk::CreateParamFile() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_bCreateParamFile;
}
void CCommCOITesk::SetCreateParamFile(bool create) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_bCreateParamFile = create;
}
// Returns a copy made under the lock; a reference could be read while SetStartupInfo() replaces
// the string.
std::string CCommCOITesk::ParamFile() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_strParamFile;
}
std::string CCommCOITesk::NodeTitle() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_strNodeTitle;
}
long CCommCOITesk::HardwareCode() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_nHardwareCode;
}
CIdentity CCommCOITesk::ProductIdentity() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_idProduct;
}
void CCommCOITesk::SetProductIdentity(const CIdentity& identity) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_idProduct = identity;
}

// Each output may be null when it is not wanted. An attribute that is missing reads as -1, and on
// a result other than 0 no output is written.
int ReadAnalogInputConfig(const CXmlNode* config, long address, long* updatedOn, long* refreshTime, long* syncCounter) {
    CXmlNode* input = nullptr;
    const int result = FindAnalogInput(config, address, input);
    if (result != 0) return result;
    if (updatedOn) *updatedOn = input->GetAttributeLong("UpdatedOn", -1);
    if (refreshTime) *refreshTime = input->GetAttributeLong("RefreshTime", -1);
    if (syncCounter) *syncCounter = input->GetAttributeLong("SyncCounter", -1);
    return 0;
}

// Changes an existing entry and never adds one, so 1 or 2 means nothing was written. For a node of
// the shared page configuration the caller has to hold its lock, for instance through
// WithPageConfig().
int WriteAnalogInputConfig(CXmlNode* config, long address, long updatedOn, long refreshTime, long syncCounter) {
    CXmlNode* input = nullptr;
    const int result = FindAnalogInput(config, address, input);
    if (result != 0) return result;
    input->SetAttribute("UpdatedOn", strprintf("%ld", updatedOn));
    input->SetAttribute("RefreshTime", strprintf("%ld", refreshTime));
    input->SetAttribute("SyncCounter", strprintf("%ld", syncCounter));
    return 0;
}

// Here every output pointer must be valid, as none is checked. They are written only when the
// capture is found.
int ReadCaptureConfig(const CXmlNode* config, const char* unit, long* enable, long* triggerMode, long* manageMode,
                      long* pdoInhibit, long* triggerInput, long* triggerEdge, long* code1, long* code2, long* code3) {
    CXmlNode* capture = nullptr;
    const int result = FindCapture(config, unit, capture);
    if (result != 0) return result;
    *enable = capture->GetAttributeLong("Enable", -1);
    *triggerInput = capture->GetAttributeLong("Trigger_Input", -1);
    *triggerEdge = capture->GetAttributeLong("Trigger_Edge", -1);
    *triggerMode = capture->GetAttributeLong("Trigger_Mode", -1);
    *manageMode = capture->GetAttributeLong("Manage_Mode", -1);
    *pdoInhibit = capture->GetAttributeLong("Manage_PdoInhibit", -1);
    long* codes[] = {code1, code2, code3};
    // Filled in advance, so codes without an OBJECT child stay -1: two objects with the codes 5
    // and 9 give 5, 9 and -1.
    for (long* code : codes) *code = -1;
    size_t next = 0;
    for (const auto& child : capture->Children()) {
        // There are three outputs, so further OBJECT children are ignored; without this stop the
        // index would run past the array.
        if (next == 3) break;
        if (child->IsElement() && child->GetName() == "OBJECT") *codes[next++] = child->GetAttributeLong("Code", -1);
    }
    return 0;
}

// The counterpart of ReadCaptureConfig(), with the same attributes and the same order of objects,
// so values read can be written back to their places.
int WriteCaptureConfig(CXmlNode* config, const char* unit, long enable, long triggerMode, long manageMode,
                       long pdoInhibit, long triggerInput, long triggerEdge, long code1, long code2, long code3) {
    CXmlNode* capture = nullptr;
    const int result = FindCapture(config, unit, capture);
    if (result != 0) return result;
    capture->SetAttribute("Enable", strprintf("%ld", enable));
    capture->SetAttribute("Trigger_Input", strprintf("%ld", triggerInput));
    capture->SetAttribute("Trigger_Edge", strprintf("%ld", triggerEdge));
    capture->SetAttribute("Trigger_Mode", strprintf("%ld", triggerMode));
    capture->SetAttribute("Manage_Mode", strprintf("%ld", manageMode));
    capture->SetAttribute("Manage_PdoInhibit", strprintf("%ld", pdoInhibit));
    const long codes[] = {code1, code2, code3};
    size_t next = 0;
    // Codes go to the OBJECT children already there, in document order, and none is created: with
    // two of them the third code is not stored.
    for (const auto& child : capture->Children()) {
        if (next == 3) break;
        if (child->IsElement() && child->GetName() == "OBJECT")
            child->SetAttribute("Code", strprintf("%ld", codes[next++]));
    }
    return 0;
}

}  // namespace device

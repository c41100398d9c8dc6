#pragma once
// The device object's side of the host link: the host's XML documents, the change flags the host
// asks about and the requests the configurator sends. The listener thread of the link reads the same
// documents and flags (the host's codes 20 and 22) while pages write them, so all of it is locked.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/hostlink/CommFP.h"
#include "device/tesk/TeskOwner.h"
#include "model/Identity.h"
#include "xml/XmlDocument.h"

class CTesk;

namespace device {

// What the reply to the start-up request (17) says.
struct HostStartupInfo {
    long hardwareCode = 0;
    long productCode = 0;
    long productVersion = 0;  // ProducVersion; 0: the newest release of productCode is meant
    long beta = 0;
    std::string title;
    std::string location;
    std::string fileName;
    std::string paramFile;  // Location and Filename joined, or Filename alone
    bool create = true;
};

// Parses the reply to request 17. False with the message to show: "Load configuration string failed",
// "GetAttribute('Error') returns: %s", "Node missing : ..." or "The parameters file name is missing!
// ...". `definitions` receives a copy of DEFINITIONS when given.
bool ParseStartupInfo(const std::string& reply, HostStartupInfo& info, std::string& message,
                      CXmlDocument* definitions = nullptr);

class CCommCOITesk {
public:
    // Request codes of the configurator.
    static constexpr long kGetStartupInfo = 17;
    static constexpr long kSaveParamFile = 19;
    static constexpr long kCanEndConfigure = 20;
    static constexpr long kSetTeskSetupConfiguration = 21;
    static constexpr long kGetTeskSetupConfiguration = 22;
    static constexpr long kGetOnlineInfo = 25;

    explicit CCommCOITesk(CTesk* owner = nullptr);
    // "Close" to the host when the link is open, then the link is closed.
    ~CCommCOITesk();
    CCommCOITesk(const CCommCOITesk&) = delete;
    CCommCOITesk& operator=(const CCommCOITesk&) = delete;

    // The device object's answer to the host's requests; the closed function does nothing.
    void Register(void* context, HostRequestFn onHostCommand);
    CCommFPTesk& Channel() { return m_channel; }
    CTesk* Owner() const { return m_pOwner; }

    // Requests of the configurator.
    void SendSaveParamFile(const std::string& error);
    // What request 19 carries: the error, none on success.
    static std::string SaveParamFilePayload(const std::string& error);
    // 0 the host agrees, 1 its answer is no XML, 2 it reports an error (in LastError).
    int SendCanEndConfigure();
    // Request 21: the host's page configuration into m_docPageConfig. 0, 1 the answer is no XML or the
    // request failed, 2 the host reports an error (in LastError).
    int RequestPageConfiguration();
    // Request 22 at close: 0, 1 not sent or not answered (LastError "0x%X: Error calling
    // ReqGetBackConfiguration"), 2 the host reports an error (in LastError).
    int SendPageConfiguration();

    // Answers to the host (listener thread). Code 20: the product word names what is being edited.
    std::string AnswerCanEndConfigure(const std::string& productWord);
    // Code 22: the page configuration as GET_TESKSETUP_CONFIGURATION; clears the configuration flag.
    std::string AnswerPageConfiguration();

    // The owner's own flags stand for the page and configuration flags (its pages set them); without a
    // binding the link keeps flags of its own.
    void BindFlags(std::atomic<bool>& pageModified, std::atomic<bool>& configModified);
    void SetPageModified(bool modified);
    bool PageModified() const;
    void SetConfigModified(bool modified);
    bool ConfigModified() const;
    void SetParamFileModified(bool modified);
    bool ParamFileModified() const;
    std::string LastError() const;
    // The host asked for an online connection (hosted offline when clear).
    void SetHostOnline(bool online) { m_bHostOnline = online; }
    bool HostOnline() const { return m_bHostOnline.load(); }

    // The start-up information of the hosted node.
    void SetStartupInfo(const HostStartupInfo& info);
    bool CreateParamFile() const;
    void SetCreateParamFile(bool create);
    std::string ParamFile() const;
    std::string NodeTitle() const;
    long HardwareCode() const;
    CIdentity ProductIdentity() const;
    void SetProductIdentity(const CIdentity& identity);

    // What the owner port reports of the hosted node.
    TeskHostStartup HostStartup() const;

    // The hosted part of the frame's start-up, from the host switch's argument to the page
    // configuration. Messages and questions go through the prompt interface; `knownProducts` are the
    // identities of the known configuration files (the newest release is taken when the host gives
    // version 0).
    enum class StartMode {
        Standalone,  // no switch or no link: start on our own, nothing said
        Hosted,      // hosted: connect offline for the host's node
        End,         // the start-up failed or the user declined: the program ends
    };
    StartMode HostedStartup(const std::string& argument, const std::vector<CIdentity>& knownProducts);
    // The hosted part of closing: asks to save when the temporary parameters file `tempParamsFile` is
    // absent and something changed, then sends the configuration (22) and the parameters file's
    // result (19). `exportParameters` writes the parameters file; false when it failed.
    void HostedClose(const std::string& tempParamsFile, const std::string& productWord,
                     const std::function<bool(const std::string& path)>& exportParameters);

    // The lock of the documents and flags, and the page configuration for a holder of that lock.
    std::recursive_mutex& DocumentLock() const { return m_lock; }
    CXmlDocument& PageConfigLocked() { return m_docPageConfig; }

    // The documents, used under the lock for the duration of `use`.
    template <typename Use>
    auto WithPageConfig(Use&& use) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return use(m_docPageConfig);
    }
    template <typename Use>
    auto WithEndConfigure(Use&& use) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return use(m_docEndConfigure);
    }
    template <typename Use>
    auto WithDefinitions(Use&& use) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return use(m_docDefinitions);
    }

private:
    mutable std::recursive_mutex m_lock;
    CXmlDocument m_docEndConfigure;
    CXmlDocument m_docPageConfig;
    CXmlDocument m_docDefinitions;
    bool m_bCreateParamFile = true;
    std::string m_strParamFile;
    std::string m_strNodeTitle;
    long m_nHardwareCode = 0;
    CIdentity m_idProduct;
    CCommFPTesk m_channel;
    CTesk* m_pOwner = nullptr;
    std::atomic<bool> m_bPageModified{false};
    std::atomic<bool> m_bConfigModified{false};
    std::atomic<bool> m_bParamFileModified{false};
    std::atomic<bool>* m_pPageModified = &m_bPageModified;
    std::atomic<bool>* m_pConfigModified = &m_bConfigModified;
    std::atomic<bool> m_bHostOnline{false};
    std::string m_strLastError;
};

// Page-configuration accessors: 0, 1 when the searched children are missing, 2 when none matches.
int ReadAnalogInputConfig(const CXmlNode* config, long address, long* updatedOn, long* refreshTime, long* syncCounter);
int WriteAnalogInputConfig(CXmlNode* config, long address, long updatedOn, long refreshTime, long syncCounter);
int ReadCaptureConfig(const CXmlNode* config, const char* unit, long* enable, long* triggerMode, long* manageMode,
                      long* pdoInhibit, long* triggerInput, long* triggerEdge, long* code1, long* code2, long* code3);
int WriteCaptureConfig(CXmlNode* config, const char* unit, long enable, long triggerMode, long manageMode,
                       long pdoInhibit, long triggerInput, long triggerEdge, long code1, long code2, long code3);

}  // namespace device

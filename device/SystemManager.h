#pragma once
// The drive's system-manager commands and errors as the device description names them. This holds
// the tables and their loading; the command executor joins it later.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CMainApi;
class CTesk;
class CXmlNode;

struct CSystemManagerCommand {
    std::string name;
    std::string descr;
    uint32_t value = 0;       // the code written to "SystemManagerCommand"
    uint32_t waitstatus = 0;  // the status value that means "done", 0 for none
    bool forceable = false;
    bool watchdog = false;
};

class CSystemManager {
public:
    struct SysError {
        std::string descr;
        int severity = 2;  // 0 message, 1 warning, 2 error
        bool safetycond = false;
    };

    CSystemManager();
    virtual ~CSystemManager();
    CSystemManager(const CSystemManager&) = delete;
    CSystemManager& operator=(const CSystemManager&) = delete;

    // Clears the tables and reads the "SystemManager" element of the description root (the client's
    // `Data` element); a null root only clears.
    void LoadXml(const CXmlNode* descriptionRoot);
    void Clear();

    // The command's value, 0 when the name is unknown.
    uint32_t GetCommandValue(const char* name) const;
    const CSystemManagerCommand* FindCommand(const std::string& name) const;
    const CSystemManagerCommand* FindCommandByValue(uint32_t value) const;
    bool LookupError(uint32_t error, SysError* out) const;

    const std::string& ForcingMessage() const { return m_forcingMessage; }
    size_t CommandCount() const { return m_commandsByName.size(); }
    size_t ErrorCount() const { return m_errors.size(); }

    // What the connection sequence hands over: the device object, the core facade and the link kind.
    void SetConnection(CTesk* device, CMainApi* api, bool serial, bool tcpBridge) {
        m_device = device;
        m_api = api;
        m_serial = serial;
        m_tcpBridge = tcpBridge;
    }
    CTesk* Device() const { return m_device; }
    CMainApi* Api() const { return m_api; }
    bool SerialConnection() const { return m_serial; }
    bool TcpBridgeConnection() const { return m_tcpBridge; }
    // The command worker joins with the executor; until then none runs.
    bool WorkerRunning() const { return false; }
    void StopWorker(uint32_t /*waitMs*/) {}

    // Set by the device object when the drive has the cell "SystemManagerCommand".
    bool hasSystemManager = false;

private:
    CTesk* m_device = nullptr;
    CMainApi* m_api = nullptr;
    bool m_serial = false;
    bool m_tcpBridge = false;
    std::string m_forcingMessage;
    std::map<std::string, std::unique_ptr<CSystemManagerCommand>> m_commandsByName;
    std::map<uint32_t, CSystemManagerCommand*> m_commandsByValue;
    std::map<uint32_t, SysError> m_errors;
};

inline constexpr const char* kDefaultForcingMessage = "Would you like to force the command?";

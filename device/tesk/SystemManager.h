#pragma once
// The drive's system-manager commands and errors as the device description names them, and the
// executor that runs a command by name: a worker thread writes the code, polls for the end, keeps
// the watchdog fed, and the caller turns the drive's error into a text, a severity and the safety
// questions.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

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
    // Runs of one command after its safe state was reached or forced, before "not safe" is its failure.
    static constexpr int kSafeStateRuns = 3;
    struct SysError {
        std::string descr;
        int severity = 2;  // 0 message, 1 warning, 2 error
        bool safetycond = false;
    };

    // Results of ExecuteCommand besides 0 and the drive's own values.
    static constexpr int kPending = -1;
    static constexpr int kNoAnswer = -2;
    static constexpr int kNoWorker = -3;
    static constexpr int kUnknownCommand = -5;
    static constexpr uint32_t kBusy = 0x6010002u;
    static constexpr uint32_t kBusyDrive = 0x8000020u;
    static constexpr uint32_t kCommandError = 0x8000000u;
    // The drive's errors of a PLC program that is not in a safe state (8: it cannot reach one).
    static constexpr uint32_t kNotSafe = 14, kCannotBeSafe = 8;
    static constexpr int kCancelled = 1000;
    static constexpr uint32_t kMinWorkerTimeoutMs = 2000, kStatusCommandTimeoutMs = 15000;
    static constexpr uint32_t kStatusWaitMs = 20000;
    static constexpr uint32_t kFirstPollMs = 100, kCommandPollMs = 200, kStatusPollMs = 500;
    static constexpr uint32_t kStatusWatchMs = 737, kWatchdogMs = 1000;
    static constexpr uint32_t kSafeStepTimeoutMs = 1000;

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
    // The text and severity of a drive error value.
    void GetErrorText(std::string* out, uint32_t error, int* severity) const;

    // One run without dialogs. `timeout`: in the time-out (0 the default), out the drive's error
    // value. Any thread; one request at a time. With `precedence` (the end of a movement) a request
    // not taken yet is dropped and a running one gives way at its next poll, both ending with
    // kCancelled; the wait for that is one request's time-out.
    int ExecuteCommand(const char* name, bool waitForStatus, uint32_t* timeout, std::string* text, std::string* detail,
                       int* severity, const CSystemManagerCommand** command, bool precedence = false);
    // A run with the user's dialogs: 0 on success (a message or warning counts as one), else a code.
    int Execute(const char* name, bool waitForStatus, uint32_t timeoutMs, bool quiet, std::string* message,
                bool precedence = false);

    // The tuning pages watch the command state: the status values are refreshed every 737 ms.
    void SetStatusWatch(bool on);
    uint32_t CommandValue() const { return m_commandValue.load(); }
    uint32_t StatusValue() const { return m_statusValue.load(); }
    uint32_t ErrorValue() const { return m_errorValue.load(); }
    // How long a question raised on a worker waits for an answer; no answer is Cancel.
    void SetPromptBound(std::chrono::milliseconds bound) { m_promptBound = bound; }
    std::chrono::milliseconds PromptBound() const { return m_promptBound; }
    // The longest wait for a command's status (tests shorten it).
    void SetStatusWaitLimit(uint32_t ms) { m_statusWaitMs = ms; }
    // Stops the worker for good: the object is about to go.
    void Close();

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
    void Attach(CTesk* device) { m_device = device; }
    bool WorkerRunning() const;
    // Stops and joins the worker; a pending request fails with -2 at once. A later request starts a
    // new one.
    void StopWorker();

    // Set by the device object when the drive has the cell "SystemManagerCommand".
    bool hasSystemManager = false;

private:
    struct Request {
        CSystemManagerCommand command;  // a copy: the tables may be reloaded meanwhile
        uint32_t timeoutMs = 0;
        bool waitForStatus = false;
        uint64_t id = 0;
    };
    int RunCommand(const char* name, bool waitForStatus, uint32_t timeoutMs, uint32_t* error, std::string* text,
                   std::string* detail, int* severity, const CSystemManagerCommand** command, bool precedence);
    // What a request that stopped waiting gets: cancelled when it gave way, else no answer.
    int Interrupted() const { return m_yield.load() ? kCancelled : kNoAnswer; }
    void WorkerThread(std::stop_token stop);
    int RunRequest(const Request& request, std::stop_token stop);
    // Sleeps, false when the worker is to stop or its request to give way.
    bool Pause(std::stop_token stop, uint32_t ms);
    int ExecuteStatusGroup();
    int ExecuteWatchdogGroup();
    void Complete(uint64_t id, int result);
    uint32_t DefaultTimeout() const;
    uint32_t TranslateWriteError(int code);
    int AskForcing(const CSystemManagerCommand& command);
    int SafeStateChoice(const CSystemManagerCommand& command, uint32_t error);
    bool Closing() const { return m_closing.load(); }
    class CallerScope;

    CTesk* m_device = nullptr;
    CMainApi* m_api = nullptr;
    bool m_serial = false;
    bool m_tcpBridge = false;
    std::string m_forcingMessage;
    std::map<std::string, std::unique_ptr<CSystemManagerCommand>> m_commandsByName;
    std::map<uint32_t, CSystemManagerCommand*> m_commandsByValue;
    std::map<uint32_t, SysError> m_errors;

    std::atomic<uint32_t> m_commandValue{0}, m_statusValue{0}, m_errorValue{0};
    std::atomic<bool> m_statusWatch{false};
    std::atomic<uint32_t> m_statusWaitMs{kStatusWaitMs};
    std::chrono::milliseconds m_promptBound{std::chrono::minutes(2)};

    // The request fields, the worker's wake-up and the callers' done signal.
    mutable std::mutex m_requestLock;
    std::condition_variable_any m_requestEvent;
    std::condition_variable m_doneEvent;
    bool m_signalled = false;
    bool m_pending = false;
    Request m_request;
    uint64_t m_nextId = 1;
    uint64_t m_abandoned = 0;           // the request whose caller stopped waiting
    std::map<uint64_t, int> m_results;  // finished requests whose caller still waits
    int m_callers = 0;
    std::atomic<bool> m_closing{false};
    // A request with precedence waits: the running one gives way.
    std::atomic<bool> m_yield{false};
    // Serialises starting and stopping the worker.
    std::mutex m_workerLock;
    std::jthread m_worker;
    std::atomic<bool> m_workerAlive{false};
    // The watchdog command running; worker only.
    std::optional<CSystemManagerCommand> m_watchdog;
};

inline constexpr const char* kDefaultForcingMessage = "Would you like to force the command?";

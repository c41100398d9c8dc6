/*
 * Loads the system manager's commands and errors from the device description and carries out named
 * commands on the drive. Execute leads the user's dialogs around ExecuteCommand, which goes
 * through RunCommand to place one request for the worker and wait for the result under its id. The
 * worker writes the command, polls for its end and, between requests, feeds a watchdog command or
 * refreshes the status values. m_requestLock guards the request state; where m_workerLock is held
 * with it, m_workerLock is taken first. Destruction waits until all callers have left.
 */
#include "device/tesk/SystemManager.h"

#include "device/tesk/Tesk.h"
#include "platform/CrashHandler.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Execute compares with this name: stopping the program may be forced even if the description does
// not mark it forceable.
const char* const kStopPlc = "SYS_CV_STOP_PLC";
const char* const kAbortSafeState = "SYS_CV_ABORT_SAFE_STATE_PLC";

// Commands that bring the PLC program into a safe state before the command itself.
const std::map<std::string, std::string>& SafeStateVariants() {
    // Built once, at the first call. SafeStateChoice looks commands up here by name; one without
    // an entry has no safe-state procedure and goes on to the forcing question.
    static const std::map<std::string, std::string> variants = {
        {"SYS_CV_DOWNLOAD_PLC", "SYS_CV_RSSP_DOWNLOAD_PLC"},
        {"SYS_CV_ERASE_PLC", "SYS_CV_RSSP_ERASE_PLC"},
        {"SYS_CV_DW_PARAM_FILE_START", "SYS_CV_RSSP_DW_PARAM_FILE_START"},
        {"SYS_CV_RESTART_FW_TOTALE", "SYS_CV_RSSP_RESTART_FW_TOTALE"},
        {"SYS_CV_RESTART_FW_PARZIALE", "SYS_CV_RSSP_RESTART_FW_PARZIALE"},
        {"SYS_CV_DOWNLOAD_RQ_FROM_BOOT", "SYS_CV_RSSP_DOWNLOAD_RQ_FROM_BOOT"},
        {"SYS_CV_EE_SAVE_FACTORY", "SYS_CV_RSSP_EE_SAVE_FACTORY"},
        {"SYS_CV_EE_RESTORE_NO_MOTOR", "SYS_CV_RSSP_EE_RESTORE_NO_MOTOR"},
        {"SYS_CV_EE_DEFAULT", "SYS_CV_RSSP_EE_DEFAULT"},
        {"SYS_CV_EE_RESTORE", "SYS_CV_RSSP_EE_RESTORE"},
        {"SYS_CV_EE_RESTORE_MOTOR", "SYS_CV_RSSP_EE_RESTORE_MOTOR"},
        {"SYS_CV_EE_RESTORE_RAM", "SYS_CV_RSSP_EE_RESTORE_RAM"},
        {"SYS_CV_EE_LOAD", "SYS_CV_RSSP_EE_LOAD"},
        {"SYS_CV_STOP_PLC", "SYS_CV_RSSP_STOP_PLC"},
        {"SYS_CV_RUN_PLC", "SYS_CV_RSSP_RUN_PLC"},
    };
    return variants;
}

std::string CommandName(const CSystemManagerCommand* command, uint32_t value) {
    // A known value gives text such as "12 : Save", an unknown one its hexadecimal form, so 18
    // gives 0x12.
    return command ? strprintf("%u : %s", command->value, command->descr.c_str()) : strprintf("0x%x", value);
}

// Watchdog commands by value when the description marks none itself.
constexpr uint32_t kWatchdogFirstValue = 1000;
// Both ends belong to the range, so 1000 and 1099 count as watchdog commands.
constexpr uint32_t kWatchdogLastValue = 1099;

// The description writes line breaks of the forcing question as the two characters backslash and n.
std::string ExpandLineBreaks(std::string text) {
    // Each pair shrinks to one character, so the search goes on one place after it.
    for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1))
        text.replace(at, 2, "\n");
    return text;
}

}  // namespace

CSystemManager::CSystemManager() : m_forcingMessage(kDefaultForcingMessage) {}

void CSystemManager::Close() {
    // Set before the worker is stopped, so that callers waiting for a free place see Closing()
    // when they are woken and do not queue a new request.
    m_closing = true;
    StopWorker();
}

CSystemManager::~CSystemManager() {
    Close();
    // A caller on another thread returns with -2 now; it must be out before the fields go.
    std::unique_lock lock(m_requestLock);
    // CallerScope signals this event each time a thread leaves. The wait also covers a caller that
    // is still in one of Execute's dialogs.
    m_doneEvent.wait(lock, [this] { return m_callers == 0; });
    // Released before the fields are destroyed, as a mutex must not be held when it goes.
    lock.unlock();
    Clear();
}

// Counts a thread inside the executor, so that destruction waits for it to leave.
class CSystemManager::CallerScope {
public:
    explicit CallerScope(CSystemManager& manager) : manager_(manager) {
        std::lock_guard lock(manager_.m_requestLock);
        ++manager_.m_callers;
    }
    ~CallerScope() {
        std::lock_guard lock(manager_.m_requestLock);
        --manager_.m_callers;
        // Notified with the lock still held: the destructor cannot finish its wait and destroy the
        // event until this thread has let go of the lock.
        manager_.m_doneEvent.notify_all();
    }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    CSystemManager& manager_;
};

void CSystemManager::Clear() {
    m_errors.clear();
    // This table holds plain pointers to commands that m_commandsByName owns, so the two have to
    // be emptied together.
    m_commandsByValue.clear();
    m_commandsByName.clear();
    m_forcingMessage = kDefaultForcingMessage;
}

void CSystemManager::LoadXml(const CXmlNode* descriptionRoot) {
    // Cleared even when the new description has no SystemManager node, so nothing of the previous
    // one survives. Pointers from FindCommand are invalid afterwards.
    Clear();
    const CXmlNode* manager = descriptionRoot ? descriptionRoot->FindChild("SystemManager") : nullptr;
    if (!manager) return;
    if (const CXmlNode* commands = manager->FindChild("Commands")) {
        m_forcingMessage = ExpandLineBreaks(commands->GetAttribute("forcingmessage", kDefaultForcingMessage));
        bool anyWatchdog = false;
        for (const auto& child : commands->Children()) {
            if (!child->IsElement() || child->GetName() != "Cmd") continue;
            const std::string name = child->GetAttribute("name");
            auto found = m_commandsByName.find(name);
            // A repeated name keeps the first definition; the attributes of the later element are
            // not read.
            if (found == m_commandsByName.end()) {
                auto command = std::make_unique<CSystemManagerCommand>();
                command->name = name;
                command->descr = child->GetAttribute("descr");
                command->value = static_cast<uint32_t>(child->GetAttributeLong("value", 0));
                command->waitstatus = static_cast<uint32_t>(child->GetAttributeLong("waitstatus", 0));
                command->forceable = child->GetAttributeBool("forceable", false);
                command->watchdog = child->GetAttributeBool("watchdog", false);
                found = m_commandsByName.emplace(name, std::move(command)).first;
            }
            CSystemManagerCommand* command = found->second.get();
            anyWatchdog = anyWatchdog || command->watchdog;
            m_commandsByValue.emplace(command->value, command);  // the first command of a value keeps it
        }
        // The fallback is for the whole description: a single command marked as watchdog turns the
        // value range off for all.
        if (!anyWatchdog) {
            for (auto& [name, command] : m_commandsByName)
                if (command->value >= kWatchdogFirstValue && command->value <= kWatchdogLastValue)
                    command->watchdog = true;
        }
    }
    if (const CXmlNode* errors = manager->FindChild("Errors")) {
        for (const auto& child : errors->Children()) {
            if (!child->IsElement() || child->GetName() != "Error") continue;
            SysError error;
            error.descr = child->GetAttribute("descr");
            // An error without a severity counts as 2, the level that Execute reports as a
            // failure.
            error.severity = static_cast<int>(child->GetAttributeLong("severity", 2));
            error.safetycond = child->GetAttributeBool("safetycond", false);
            // Here the last entry of a value wins, unlike the commands, where the first one keeps
            // it.
            m_errors[static_cast<uint32_t>(child->GetAttributeLong("value", 0))] = error;
        }
    }
}

uint32_t CSystemManager::GetCommandValue(const char* name) const {
    const CSystemManagerCommand* command = name ? FindCommand(name) : nullptr;
    // 0 stands for an unknown name as well as for a command whose value is 0; use FindCommand
    // where the difference matters.
    return command ? command->value : 0;
}

const CSystemManagerCommand* CSystemManager::FindCommand(const std::string& name) const {
    const auto found = m_commandsByName.find(name);
    return found == m_commandsByName.end() ? nullptr : found->second.get();
}

const CSystemManagerCommand* CSystemManager::FindCommandByValue(uint32_t value) const {
    const auto found = m_commandsByValue.find(value);
    return found == m_commandsByValue.end() ? nullptr : found->second;
}

bool CSystemManager::LookupError(uint32_t error, SysError* out) const {
    const auto found = m_errors.find(error);
    if (found == m_errors.end()) return false;
    if (out) *out = found->second;
    return true;
}

void CSystemManager::GetErrorText(std::string* out, uint32_t error, int* severity) const {
    int level = 2;
    std::string text;
    SysError entry;
    // The description has the first word, even for a number the executor uses itself. Those
    // built-in codes are signed and arrive cast to unsigned, hence the cast back before comparing.
    if (LookupError(error, &entry)) {
        text = entry.descr;
        level = entry.severity;
    } else if (static_cast<int>(error) == kUnknownCommand) {
        text = "Command not terminated, [timeout]";
    } else if (static_cast<int>(error) == kNoAnswer) {
        text = "Drive doesn't respond, [timeout]";
    } else {
        text = strprintf("Unknown error %u(0x%x)", error, error);
    }
    if (out) *out = text;
    if (severity) *severity = level;
}

// ---------------------------------------------------------------------------------------------
// The worker

bool CSystemManager::WorkerRunning() const { return m_workerAlive.load(); }

void CSystemManager::SetStatusWatch(bool on) {
    m_statusWatch = on;
    // Switching off just clears the flag; the worker sees it when its current period ends and goes
    // back to waiting without limit.
    if (!on || Closing()) return;
    {
        std::lock_guard workerLock(m_workerLock);
        if (!m_worker.joinable() && m_device) {
            m_workerAlive = true;
            m_worker = std::jthread(platform::withCrashStack([this](std::stop_token stop) { WorkerThread(stop); }));
        }
    }
    std::lock_guard lock(m_requestLock);
    // Wakes a worker that waits without limit. It finds no request pending and takes up the status
    // period.
    m_signalled = true;
    m_requestEvent.notify_all();
}

void CSystemManager::StopWorker() {
    std::lock_guard workerLock(m_workerLock);
    if (m_worker.joinable()) {
        m_worker.request_stop();
        // Joined before the request lock is taken: the worker needs that lock to leave, and
        // holding it here would block both for good.
        m_worker.join();
        m_worker = std::jthread();
    }
    std::lock_guard lock(m_requestLock);
    // The worker clears m_pending itself for a request it has taken. If it is still set after the
    // join, the request was never taken and its caller is still waiting for an answer.
    if (m_pending) Complete(m_request.id, kNoAnswer);
    m_signalled = false;
}

// With the request lock held.
void CSystemManager::Complete(uint64_t id, int result) {
    m_results[id] = result;
    // Compares the id, so that a late answer to an older request does not free the place of the
    // current one.
    if (m_pending && m_request.id == id) m_pending = false;
    m_doneEvent.notify_all();
}

bool CSystemManager::Pause(std::stop_token stop, uint32_t ms) {
    std::unique_lock lock(m_requestLock);
    // Sleeps on the request event, but an ordinary wake-up does not end the pause: the test looks
    // at m_yield alone. True means that the full time has passed, false that RunRequest has to
    // give way.
    m_requestEvent.wait_for(lock, stop, milliseconds(ms), [this] { return m_yield.load(); });
    return !stop.stop_requested() && !m_yield;
}

int CSystemManager::ExecuteStatusGroup() {
    // One series under the device lock, as one group execution would be.
    std::lock_guard lock(m_device->Lock());
    uint32_t command = 0, status = 0, error = 0;
    // All three cells are read even if one fails. The first error code is returned, and a value
    // that could not be read keeps its last reading.
    int result = m_device->ReadValue("SystemManagerCommand", &command);
    if (result == 0) m_commandValue = command;
    if (const int code = m_device->ReadValue("SystemManagerStatus", &status); code == 0)
        m_statusValue = status;
    else if (result == 0)
        result = code;
    if (const int code = m_device->ReadValue("SystemManagerError", &error); code == 0)
        m_errorValue = error;
    else if (result == 0)
        result = code;
    return result;
}

int CSystemManager::ExecuteWatchdogGroup() {
    // ExecuteStatusGroup takes the same lock again on this thread, so it has to be a recursive
    // one. Holding it here keeps other threads from getting between the feeding and the reading.
    std::lock_guard lock(m_device->Lock());
    const int fed = m_device->WriteValue("ResetWatchDogTimeOut", m_watchdog ? m_watchdog->value : 0);
    const int read = ExecuteStatusGroup();
    // A failed feed outweighs a failed read, because the worker repeats the group on a non-zero
    // code.
    return fed != 0 ? fed : read;
}

uint32_t CSystemManager::TranslateWriteError(int code) {
    uint32_t modbusError = 0;
    if (m_device->ReadValue("ModbusError", &modbusError) != 0 || modbusError == 0) return static_cast<uint32_t>(code);
    // The drive's Modbus error names one of the description's item errors: that error's value.
    const CDescriptionTables& tables = m_device->Tables();
    // The low 16 bits are the key: 0x00010005 is looked up as 5. If a step of the translation
    // finds nothing, the original communication code is returned.
    const auto found = tables.modbusErrorIndex.find(static_cast<uint16_t>(modbusError & 0xFFFF));
    if (found == tables.modbusErrorIndex.end()) return static_cast<uint32_t>(code);
    // The table leads from value to index and is needed the other way here, hence the search
    // through its entries.
    for (const auto& [value, index] : tables.itemErrorIndex)
        if (index == found->second) return static_cast<uint32_t>(value);
    return static_cast<uint32_t>(code);
}

int CSystemManager::RunRequest(const Request& request, std::stop_token stop) {
    const CSystemManagerCommand& command = request.command;
    // The same raised time-out as in RunCommand, whose waiting time is built on it; change the two
    // together.
    const uint32_t timeoutMs = std::max(request.timeoutMs, kMinWorkerTimeoutMs);
    const int written = m_device->WriteValue("SystemManagerCommand", command.value);
    if (written != 0) {
        const uint32_t result = TranslateWriteError(written);
        // The new command was not accepted, so an earlier watchdog command stays in force and is
        // fed at once.
        if (m_watchdog) m_device->WriteValue("ResetWatchDogTimeOut", m_watchdog->value);
        return static_cast<int>(result);
    }
    // Set after the write has succeeded. An accepted command without the watchdog mark ends the
    // feeding of the one before it.
    if (command.watchdog)
        m_watchdog = command;
    else
        m_watchdog.reset();
    // Without a status to wait for, the drive shows the end by setting the command cell back to 0;
    // the error cell is read after that and becomes the result.
    if (!request.waitForStatus) {
        if (!Pause(stop, kFirstPollMs)) return Interrupted();
        const auto start = Clock::now();
        for (;;) {
            uint32_t value = 0;
            // A failed read does not end the wait: the next poll tries again until the time-out.
            if (m_device->ReadValue("SystemManagerCommand", &value) == 0) {
                m_commandValue = value;
                if (value == 0) break;
            }
            if (Clock::now() - start >= milliseconds(timeoutMs)) return kNoAnswer;
            if (!Pause(stop, kCommandPollMs)) return Interrupted();
        }
        uint32_t error = 0;
        const int code = m_device->ReadValue("SystemManagerError", &error);
        if (code != 0) return code;
        m_errorValue = error;
        return static_cast<int>(error);
    }
    // Nothing to wait for: the accepted write is the success.
    if (command.waitstatus == 0) return 0;
    const auto start = Clock::now();
    for (;;) {
        if (m_watchdog)
            ExecuteWatchdogGroup();
        else
            ExecuteStatusGroup();
        // The status is compared before the error, so a command that reached its status succeeds
        // even if an error value is set.
        if (m_statusValue == command.waitstatus) return 0;
        if (m_errorValue != 0) return static_cast<int>(m_errorValue.load());
        // A status never reached is no success: the drive did not answer in time.
        if (Clock::now() - start >= milliseconds(m_statusWaitMs.load())) return kNoAnswer;
        if (!Pause(stop, kStatusPollMs)) return Interrupted();
    }
}

void CSystemManager::WorkerThread(std::stop_token stop) {
    bool limited = false;  // false: wait without limit
    milliseconds period{0};
    const auto setPeriod = [&](uint32_t ms) {
        limited = true;
        period = milliseconds(ms);
    };
    // m_watchdog is used by the worker's functions without a lock, so it must not be touched from
    // another thread.
    m_watchdog.reset();
    while (!stop.stop_requested()) {
        std::unique_lock lock(m_requestLock);
        const auto woken = [this] { return m_signalled; };
        // Both waits return the state of the test: false means that the period ran out or a stop
        // was requested, and the stop is sorted out on the next line.
        const bool signalled =
            limited ? m_requestEvent.wait_for(lock, stop, period, woken) : m_requestEvent.wait(lock, stop, woken);
        if (stop.stop_requested()) break;
        if (!signalled) {
            // Released before the drive is read, since communication may take long and callers
            // need the lock to place a request.
            lock.unlock();
            if (!m_watchdog) {
                ExecuteStatusGroup();
                // One last status read after the watch or the watchdog has ended, then the thread
                // sleeps until it is signalled.
                if (!m_statusWatch) limited = false;
            } else {
                // A failed feed is tried again at once, up to three times, rather than a whole
                // period later.
                for (int attempt = 0; attempt < 3; ++attempt) {
                    if (ExecuteWatchdogGroup() != 0) continue;
                    // The group has just refreshed m_commandValue. If the drive now runs another
                    // command or none, there is nothing left to feed.
                    if (m_commandValue != m_watchdog->value) m_watchdog.reset();
                    break;
                }
                setPeriod(m_statusWatch ? kStatusWatchMs : kWatchdogMs);
            }
            continue;
        }
        m_signalled = false;
        // A wake-up without a new request comes from SetStatusWatch, or belongs to a request that
        // has been cancelled meanwhile.
        if (!m_pending || m_request.id == 0) {
            if (m_statusWatch) setPeriod(kStatusWatchMs);
            continue;
        }
        const Request request = m_request;
        // m_pending stays set while the request runs, so other callers see the place as taken. The
        // zero id tells RunCommand that this request can no longer be withdrawn, just interrupted.
        m_request.id = 0;  // taken: a later wake-up is no new request
        lock.unlock();
        const int result = RunRequest(request, stop);
        if (m_watchdog) setPeriod(kWatchdogMs);
        // Comes second on purpose: when both apply, the period of the status watch is the one
        // used.
        if (m_statusWatch) setPeriod(kStatusWatchMs);
        lock.lock();
        // A caller that gave up no longer collects its result; stored anyway, it would stay in the
        // map for good.
        if (request.id != m_abandoned) m_results[request.id] = result;
        m_pending = false;
        m_doneEvent.notify_all();
    }
    m_watchdog.reset();
    std::lock_guard lock(m_requestLock);
    m_workerAlive = false;
}

// ---------------------------------------------------------------------------------------------
// Requests

uint32_t CSystemManager::DefaultTimeout() const {
    CTesksWnd* window = m_device ? m_device->CommWindow() : nullptr;
    return window ? window->Connection().pcTimeoutMs : 1000;
}

int CSystemManager::ExecuteCommand(const char* name, bool waitForStatus, uint32_t* timeout, std::string* text,
                                   std::string* detail, int* severity, const CSystemManagerCommand** commandOut,
                                   bool precedence) {
    std::string ownText;
    if (!text) text = &ownText;
    uint32_t error = 0;
    // *timeout goes both ways: the time-out in ms on entry, the drive's error value on return. A
    // caller that runs the command again has to set it afresh. 0 asks for the default time.
    const int result =
        RunCommand(name, waitForStatus, timeout ? *timeout : 0, &error, text, detail, severity, commandOut, precedence);
    if (timeout) *timeout = error;
    // Failures of the executor itself name no drive error: their text says what happened.
    if (result != 0 && text->empty()) GetErrorText(text, static_cast<uint32_t>(result), severity);
    return result;
}

int CSystemManager::RunCommand(const char* name, bool waitForStatus, uint32_t timeoutIn, uint32_t* errorOut,
                               std::string* text, std::string* detail, int* severity,
                               const CSystemManagerCommand** commandOut, bool precedence) {
    CallerScope caller(*this);
    if (severity) *severity = 2;
    if (commandOut) *commandOut = nullptr;
    // A drive without a system manager reports success and nothing is sent, so callers need no
    // check of their own.
    if (!hasSystemManager) return 0;
    const CSystemManagerCommand* command = name ? FindCommand(name) : nullptr;
    if (!command) {
        if (text)
            *text = strprintf(
                "Internal error: unknown system manager command '%s'\r\n\r\nThe configuration file is not updated or "
                "corrupted.",
                name ? name : "");
        return kUnknownCommand;
    }
    if (commandOut) *commandOut = command;
    if (!m_device || Closing()) {
        *errorOut = static_cast<uint32_t>(kNoAnswer);
        return kNoAnswer;
    }
    uint32_t timeoutMs = timeoutIn;
    if (timeoutMs == 0) timeoutMs = command->waitstatus ? kStatusCommandTimeoutMs : DefaultTimeout();
    // The caller outwaits the worker: twice its raised time-out, and its status wait on top.
    const uint32_t workerTimeoutMs = std::max(timeoutMs, kMinWorkerTimeoutMs);
    // With a raised time-out of 3000 ms the caller waits 6000 ms, plus the status wait where one
    // applies. It must exceed the worker's own limit, or a request would be given up while its
    // answer is still on the way.
    const uint32_t callerWaitMs =
        2 * workerTimeoutMs + (waitForStatus && command->waitstatus ? m_statusWaitMs.load() : 0);

    uint64_t id = 0;
    {
        std::unique_lock lock(m_requestLock);
        if (m_pending && precedence) {
            if (m_request.id != 0) {
                // Not taken by the worker yet: it never reaches the drive.
                Complete(m_request.id, kCancelled);
                m_request.id = 0;
            } else {
                // The request is already running: the flag cuts the worker's pauses short, and
                // RunRequest then returns. The flag is cleared after the wait, or the new
                // request's first pause would end at once too.
                m_yield = true;
                m_requestEvent.notify_all();
                const bool free = m_doneEvent.wait_for(lock, milliseconds(workerTimeoutMs),
                                                       [this] { return !m_pending || Closing(); });
                m_yield = false;
                if (!free) return kPending;
            }
        }
        // There is no queue, just one place. A caller waits up to 100 ms for it and then gets
        // kPending.
        if (m_pending && !m_doneEvent.wait_for(lock, milliseconds(100), [this] { return !m_pending || Closing(); }))
            return kPending;
        if (Closing()) {
            *errorOut = static_cast<uint32_t>(kNoAnswer);
            return kNoAnswer;
        }
        id = m_nextId++;
        // Holds a copy of the command, not the pointer, so the worker does not depend on the
        // tables while it runs.
        m_request = Request{*command, timeoutMs, waitForStatus, id};
        m_pending = true;
    }
    {
        std::lock_guard workerLock(m_workerLock);
        // The worker is started with the first request and then kept. The request lock has been
        // released before, which keeps the order of the two locks.
        if (!m_worker.joinable()) {
            try {
                m_workerAlive = true;
                m_worker = std::jthread(platform::withCrashStack([this](std::stop_token stop) { WorkerThread(stop); }));
            } catch (const std::system_error&) {
                m_workerAlive = false;
                std::lock_guard lock(m_requestLock);
                // The request is taken back, or each later caller would find the place occupied by
                // one that nobody will run.
                m_pending = false;
                return kNoWorker;
            }
        }
    }
    int result = 0;
    {
        std::unique_lock lock(m_requestLock);
        m_signalled = true;
        m_requestEvent.notify_all();
        // Completion wakes all waiting callers, so each looks for its own id rather than for a
        // change of m_pending.
        const bool done =
            m_doneEvent.wait_for(lock, milliseconds(callerWaitMs), [&] { return m_results.count(id) != 0; });
        if (!done) {
            // Tells the worker to drop the late result. m_pending stays set until the worker is
            // through, so another command cannot overlap this one on the drive.
            m_abandoned = id;
            *text = "Drive doesn't respond, [timeout]";
            *errorOut = static_cast<uint32_t>(kNoAnswer);
            return kNoAnswer;
        }
        result = m_results[id];
        m_results.erase(id);
    }
    if (result == 0) return 0;
    *errorOut = static_cast<uint32_t>(result);
    const uint32_t worker = static_cast<uint32_t>(result);
    if (worker == kBusy || worker == kBusyDrive) {
        uint32_t running = 0;
        // The command may have ended since the refusal: with a zero or a failed read the text is
        // the plain "Drive busy".
        if (m_device->ReadValue("SystemManagerCommand", &running) == 0 && running != 0) {
            m_commandValue = running;
            const std::string runningName = CommandName(FindCommandByValue(running), running);
            *text = "The drive is busy in executing the command:\r\n" + runningName;
            if (detail)
                *detail = strprintf("Command: %u : %s\r\nRunning command: %s", command->value, command->descr.c_str(),
                                    runningName.c_str());
            // The value of the running command is returned, not the busy code; that one is in
            // *errorOut.
            return static_cast<int>(running);
        }
        *text = "Drive busy";
        if (detail) *detail = strprintf("Command: %u : %s", command->value, command->descr.c_str());
        return static_cast<int>(kBusy);
    }
    uint32_t error = worker;
    // The general command error says that something failed; the reason is in the drive's error
    // cell. The return value stays kCommandError and *errorOut gets the reason, and Execute relies
    // on this split.
    if (worker == kCommandError) {
        uint32_t value = 0;
        if (m_device->ReadValue("SystemManagerError", &value) == 0) {
            error = value;
            m_errorValue = value;
        }
    }
    *errorOut = error;
    std::string errorText;
    GetErrorText(&errorText, error, severity);
    *text = errorText;
    if (detail)
        *detail = strprintf("SysMngCommand: %u : %s\r\nSysMngError: %u : %s", command->value, command->descr.c_str(),
                            error, errorText.c_str());
    return result;
}

// ---------------------------------------------------------------------------------------------
// Dialogs

namespace {

// A question raised on a worker waits only so long: no answer is Cancel.
int AskBounded(const platform::PromptRequest& request, milliseconds bound) { return platform::ask(request, bound); }

}  // namespace

int CSystemManager::AskForcing(const CSystemManagerCommand& command) {
    platform::PromptRequest request;
    request.kind = platform::PromptKind::MsgSafePlc;
    request.caption = strprintf("%s (%u)", command.descr.c_str(), command.value);
    request.text = m_forcingMessage;
    request.motion = true;  // forcing overrides the PLC program's safety condition
    return AskBounded(request, m_promptBound);
}

int CSystemManager::SafeStateChoice(const CSystemManagerCommand& command, uint32_t error) {
    const TeskSettings& settings = m_device->Settings();
    const bool dontAsk = settings.DontAskSafety, safePlc = settings.SafetySafePlc;
    // With the question switched off and no safe-state procedure wanted, the answer is to force;
    // Execute still puts its forcing question afterwards.
    if (dontAsk && !safePlc) return platform::kSafeStateForce;
    const auto variant = SafeStateVariants().find(command.name);
    // A variant the description does not define cannot be run: as without one.
    if (variant == SafeStateVariants().end() || !FindCommand(variant->second)) return platform::kSafeStateForce;
    const std::string variantName = variant->second;
    platform::PromptRequest request;
    request.kind = platform::PromptKind::SysSafePlc;
    request.caption = command.descr;
    request.text =
        error == kCannotBeSafe ? "The PLC can not reach a safe condition." : "The PLC needs to reach a safe condition.";
    // Either way on, the command runs on the drive: nothing happens without an explicit choice.
    request.motion = true;
    platform::SafeStateProcedure& procedure = request.safeState;
    procedure.showForceButton = true;
    procedure.dontAskSafety = dontAsk;
    procedure.safePlcProcedure = safePlc;
    procedure.canReachSafeState = error != kCannotBeSafe;
    // One step of the procedure, run whenever the dialog calls it. The name is captured by value,
    // and the command goes the same way as any other, so it too can be refused as pending.
    procedure.step = [this, variantName](std::string& errorText) {
        uint32_t timeout = kSafeStepTimeoutMs;
        std::string detail;
        int severity = 2;
        const int result =
            ExecuteCommand(variantName.c_str(), false, &timeout, &errorText, &detail, &severity, nullptr);
        // The drive's own error value says how far the procedure is.
        return static_cast<uint32_t>(result) == kCommandError ? static_cast<int>(timeout) : result;
    };
    procedure.abort = [this] {
        uint32_t timeout = kSafeStepTimeoutMs;
        ExecuteCommand(kAbortSafeState, false, &timeout, nullptr, nullptr, nullptr, nullptr);
    };
    return AskBounded(request, m_promptBound);
}

int CSystemManager::Execute(const char* name, bool waitForStatus, uint32_t timeoutMs, bool quiet, std::string* message,
                            bool precedence) {
    // Held for the whole call and not just for the single commands, so that the object outlives
    // the dialogs between them.
    CallerScope caller(*this);
    // 5000 becomes 4900, while 100 and less stay as they are; 0 thus still means the default time.
    const uint32_t effective = timeoutMs > 100 ? timeoutMs - 100 : timeoutMs;
    std::string text, detail;
    int severity = 2;
    const CSystemManagerCommand* command = nullptr;
    uint32_t error = 0;
    int result = 0;
    const auto cancelled = [&] {
        GetErrorText(&text, kCancelled, nullptr);
        if (message) *message = text;
        return kCancelled;
    };
    // Forcing stands for one run: once armed (even by a write whose answer was lost) it is withdrawn
    // on every way out, so that it never carries over to the next command.
    struct ForcingWithdrawal {
        CTesk* device;
        bool armed = false;
        ~ForcingWithdrawal() {
            if (armed && device) device->WriteValue("SystemManagerEnableForcing", 0);
        }
    } forcing{m_device};
    int safeStateRuns = 0;
    for (;;) {
        // Set again for each run, because the last one left the drive's error value here, and that
        // number would be used as the time-out.
        error = effective;
        text.clear();
        detail.clear();
        result = ExecuteCommand(name, waitForStatus, &error, &text, &detail, &severity, &command, precedence);
        if (result == 0) return 0;
        // Just the general command error can be helped by a safe state or by forcing; a time-out,
        // a busy drive or an unknown command leaves the loop.
        if (result == kUnknownCommand || static_cast<uint32_t>(result) != kCommandError) {
            if (!command) error = 0;
            break;
        }
        // A quiet call must not open a dialog, so there is neither a safe-state procedure nor
        // forcing: the failure is returned with its text.
        if (quiet || Closing()) {
            if (message && text.empty()) {
                SysError entry;
                if (LookupError(error, &entry)) text = entry.descr;
            }
            break;
        }
        if (error == kNotSafe || error == kCannotBeSafe) {
            // A drive that answers "not safe" after every safe state reached or forced run would be
            // commanded without end (with "don't ask" on, without a click): a few runs, then the failure.
            if (safeStateRuns++ >= kSafeStateRuns) break;
            const int choice = SafeStateChoice(*command, error);
            // The PLC is now in its safe state, and the original command is run once more.
            if (choice == platform::kSafeStateReached) continue;
            if (choice != platform::kSafeStateForce) return cancelled();
            // Forcing overrides the PLC's safety condition: never for a command the drive marks not
            // forceable (stopping the program is the safe direction), and only after the question.
            if (!command->forceable && command->name != kStopPlc) return cancelled();
            if (AskForcing(*command) != platform::IDOK) return cancelled();
            // Armed before the write and not after it, so that the destructor withdraws the
            // forcing even if the write reports a failure.
            forcing.armed = true;
            if (m_device->WriteValue("SystemManagerEnableForcing", 1) != 0) break;
            continue;
        }
        SysError entry;
        // Errors that the description marks as a safety condition can be forced as well, but for
        // one run: this branch leaves the loop whatever the outcome.
        if (command->forceable && LookupError(error, &entry) && entry.safetycond) {
            if (AskForcing(*command) != platform::IDOK) return cancelled();
            forcing.armed = true;
            if (m_device->WriteValue("SystemManagerEnableForcing", 1) == 0) {
                error = effective;
                text.clear();
                detail.clear();
                result = ExecuteCommand(name, waitForStatus, &error, &text, &detail, &severity, &command);
                if (result == 0) return 0;
            }
        }
        break;
    }
    if (result == kUnknownCommand) {
        text = strprintf("System manager: unknown command '%s'", name ? name : "");
        detail = strprintf("Error: 0x%x (%u)\r\nSysMngCommand: %s", result, result, name ? name : "");
        severity = 2;
    } else if (error == 0 && command) {
        text = "System manager unexpected response.";
        detail = strprintf("Error: 0x%x (%u)\r\nSysMngCommand: %u : %s\r\nSysMngError: %u", result, result,
                           command->value, command->descr.c_str(), error);
        severity = 2;
    }
    if (message) *message = text;
    if (!quiet && !Closing()) {
        platform::PromptRequest request;
        // The severity picks the dialog: 0 an information box, 1 a warning and the rest an error,
        // the last two with details.
        if (severity == 0) {
            request.kind = platform::PromptKind::SystemMessageBox;
            request.caption = "System message";
            request.flags = platform::MB_OK | platform::MB_ICONINFORMATION;
        } else {
            request.kind = platform::PromptKind::MessageDetails;
            request.caption = severity == 1 ? "System warning" : "System Error";
            request.details = detail;
            request.type = severity == 1 ? 1 : 2;
        }
        request.text = text;
        AskBounded(request, m_promptBound);
    }
    // Information and warnings count as success: the user has been told unless the call is quiet,
    // and the caller goes on as after a command without error.
    return severity == 0 || severity == 1 ? 0 : result;
}

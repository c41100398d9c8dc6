/*
 * Declares the CANopen channel, which splits its work between a CNCS_COM member and an executor
 * thread of its own. The class is handed to that member as its owner, so calls run both ways: the
 * channel asks ncs_, and ncs_ can come back through the INcsOwner overrides. Variables belong to
 * groups, and groups are found by number. Callers and the executor share the groups, so the class
 * keeps atomics, mutexes and a run, pause and stop state to coordinate them. Connect and
 * Disconnect are not declared here and come from CBusChannel.
 */
#pragma once
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bridgelib/BusChannel.h"
#include "bridgelib/NcsCom.h"

namespace tavrix {

// Value conversion between two size/type words; false when nothing defined could be stored.
bool ConvertValue(const void* source, uint32_t sourceWord, void* destination, uint32_t destinationWord);

// Wording of the library's result codes; returns the detail (the code for a node's abort, else 0).
uint32_t WordCode(uint32_t code, std::string& text);

// One CANopen node behind the gateway server of the client library.
class CCanOpenChannel : public CBusChannel, private INcsOwner {
public:
    // CChannelManager passes the configuration as the caller wrote it, but the fields in lower
    // case. A field of no known kind adds nothing to kinds, so the two vectors may differ in
    // length and position.
    CCanOpenChannel(int32_t handle, std::string configuration, std::vector<std::string> fields,
                    std::vector<int32_t> kinds);
    // Work that needs ncs_, the groups or the executor must end here, because these members and
    // this class's overrides are gone when the base destructor runs. A std::thread still joinable
    // at its destruction ends the process.
    ~CCanOpenChannel() override;

    void ResetState() override { ncs_.ResetErrorCount(); }
    uint32_t GetState() override { return ncs_.GetErrorCount(); }
    int32_t VariableAdd(int32_t group, const char* address, int direction, void* buffer, int size, uint32_t* status,
                        int* length) override;
    // Takes two type words where VariableAdd takes a byte size, so the object and the caller's
    // buffer can differ in type.
    int32_t VariableAddValue(int32_t group, const char* address, int direction, void* buffer, uint32_t objectType,
                             uint32_t bufferType, uint32_t* status, int* length) override;
    int32_t VariableSet(int32_t group, int32_t variable, int direction, void* buffer, int size, uint32_t* status,
                        int* length) override;
    int32_t VariableGet(int32_t group, int32_t variable, std::string& address, int* direction, void** buffer,
                        int* size) override;
    int32_t VariableRemove(int32_t group, int32_t variable) override;
    int32_t VariableRemoveAll(int32_t group) override;
    int32_t VariableGetCount(int32_t group) override;
    int32_t VariableGetMaxCount(int32_t group) override;
    bool IsGroupValid(int32_t group) override { return FindGroup(group) != nullptr; }
    int32_t GetGroupCount() override { return groupCount_; }
    int32_t GroupCreate(TavrixGroupCallback callback, void* context) override;
    int32_t GroupRemoveAll() override;
    int32_t GroupRemove(int32_t group) override;
    int32_t GroupStop(int32_t group) override;
    int32_t GroupExecute(int32_t group, uint32_t timeout, uint32_t rate) override;
    // Turns the bool of Pause into the result convention of the interface: 0 when it succeeds, -1
    // when it does not.
    int32_t GroupPauseExecute() override { return Pause(1000) ? 0 : -1; }
    int32_t GroupResumeExecute() override {
        Resume();
        return 0;
    }
    int32_t Read(const char* address, void* buffer, int size, int timeout, int mode, int* length) override;
    int32_t ReadValue(const char* address, void* buffer, uint32_t objectType, uint32_t bufferType, int timeout,
                      int mode, int* length) override;
    int32_t Write(const char* address, void* buffer, int size, int timeout, int mode, int* length) override;
    bool IsValidAddress(const char* address) override;
    int32_t CheckReadWrite(int32_t request, uint32_t* result) override;
    uint32_t GetErrorText(uint32_t code, std::string& text) override { return WordCode(code, text); }
    int32_t Logout(std::string& error) override;
    int32_t Login(std::string& error) override;
    int32_t GetConnectResult() override { return ncs_.TimingResult(); }

    int32_t NodeId() const { return nodeId_; }
    int32_t Net() const { return net_; }

private:
    struct Variable {
        int32_t listEntry = -1;
        uint32_t index = 0xFFFFFFFFu;
        uint32_t subindex = 0;
        int direction = 0;
        void* buffer = nullptr;
        uint32_t objectType = 0;
        uint32_t bufferType = 0;
        uint32_t* status = nullptr;
        int* length = nullptr;
    };
    // The atomic members make a Group impossible to copy or move, hence the unique_ptr in groups_.
    // A Group pointer therefore stays good when the vector grows. The vector, list and count are
    // plain fields, so changing them while another thread reads them would be a data race.
    struct Group {
        int32_t number = 0;
        TavrixGroupCallback callback = nullptr;
        void* context = nullptr;
        std::atomic<uint32_t> executeTimeout{0};
        std::vector<Variable> variables;
        CSDO_LIST_CMD* list = nullptr;
        bool marked = true;
        int32_t count = 0;
        std::atomic<bool> running{false};
        std::atomic<uint32_t> period{0};
        std::atomic<int64_t> nextDue{0};
    };
    struct Pending {
        CSDO_LIST_CMD* list = nullptr;
        std::chrono::steady_clock::time_point start;
    };
    enum ExecutorState { kStop = 0, kRun = 1, kPause = 2 };

    Group* FindGroup(int32_t group);
    int32_t AddVariable(int32_t group, const char* address, int direction, void* buffer, uint32_t objectType,
                        uint32_t bufferType, uint32_t* status, int* length);
    int32_t ReadGroup(Group& group);
    int32_t BuildList(Group& group);
    // Takes the owning pointer by reference, so it can empty a slot without shifting the numbers
    // of other groups.
    void DestroyGroup(std::unique_ptr<Group>& group);
    // The result has 32 bits, so at most four bytes of a buffer fit in it.
    static uint32_t ValueOf(const void* buffer, uint32_t size);
    int32_t Transfer(int direction, const char* address, void* buffer, int size, int timeout, int mode, int* length);
    bool Pause(uint32_t milliseconds);
    void Resume();
    void Start();
    void Stop(uint32_t milliseconds);
    void SetRequested(ExecutorState state);
    void ExecutorLoop();
    int64_t ClockMs() const;
    int32_t ServerLogin(std::string& error) override;
    int32_t ServerLogout(std::string& error) override;
    int32_t RemoteCall(int32_t function, uint16_t word16, uint32_t word32, const void* input, uint32_t inputLength,
                       void* output, uint32_t outputLength) override;
    std::string RemoteError() override;

    // Built before the members below it and destroyed after them. While it is being constructed, a
    // call back into this object must not use those later members.
    CNCS_COM ncs_{this};
    int32_t nodeId_ = -1;
    int32_t net_ = 0;
    std::vector<std::unique_ptr<Group>> groups_;
    int32_t groupCount_ = 0;
    std::atomic<uint32_t> lockTime_{1000};

    std::thread executor_;
    std::atomic<bool> executorAlive_{false};
    std::mutex executorLifetime_;  // the executor's start and its end for want of running groups
    // Holds ExecutorState values as int. It is separate from acknowledged_, so a request can be
    // told apart from the state already reached.
    std::atomic<int> requested_{kStop};
    std::atomic<int> acknowledged_{kStop};
    std::atomic<int32_t> runningCount_{0};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    // A plain bool, so threads must hold wakeMutex_ to touch it. A flag beside the condition
    // variable keeps a notification sent before the wait from being lost.
    bool wakeSet_ = false;
    // A steady clock does not jump when the system time is set, so intervals measured from this
    // origin stay true.
    const std::chrono::steady_clock::time_point clockOrigin_ = std::chrono::steady_clock::now();
    std::mutex groupReadMutex_;  // a group read at once by the caller and the executor
    int32_t lastRequest_ = 0;
    std::map<int32_t, Pending> pending_;  // non-blocking transfers by request number
};

}  // namespace tavrix

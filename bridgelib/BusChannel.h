/*
 * Declares the interface through which callers use a bus channel, together with the address and
 * type word helpers. A caller connects first, then either transfers single values or creates a
 * group, adds variables to it and executes it. The base class holds the configuration, session
 * pointer and status, while the pure virtual methods leave the protocol to a derived class.
 * Connect and Disconnect are fixed here and reach the protocol through Login, Logout, ResetState
 * and GetConnectResult.
 */
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bridgelib/NubrikApi.h"
#include "bridgelib/Tavrix.h"

namespace tavrix {

class CNubSession;

// Field kinds of the configuration string.
enum FieldKind : int32_t { kFieldTcpIp = 1, kFieldCanOpen = 2, kFieldModbus = 3, kFieldEtherCat = 4 };

// "index.subindex" in hexadecimal, as the configurator writes it with "%x.%x".
bool ParseAddress(const char* text, uint32_t& index, uint32_t& subindex);

// Byte count of a size/type word.
inline uint32_t TypeWordSize(uint32_t word) { return (word & 0x80000000u) ? (word & 0xFFFFFFu) : word; }

// A malloc'd copy for the caller, who frees it with free().
char* NewText(const std::string& text);

class CBusChannel {
public:
    CBusChannel(int32_t handle, std::string configuration, std::vector<std::string> fields, std::vector<int32_t> kinds);
    virtual ~CBusChannel();
    // The session finds a login by the channel's address, so a copy would not be logged in.
    CBusChannel(const CBusChannel&) = delete;
    CBusChannel& operator=(const CBusChannel&) = delete;

    virtual void ResetState() = 0;
    virtual uint32_t GetState() = 0;
    // The CANopen channel keeps buffer, status and length as pointers and uses them at each group
    // read, so they must stay valid until the variable is removed or set anew.
    virtual int32_t VariableAdd(int32_t group, const char* address, int direction, void* buffer, int size,
                                uint32_t* status, int* length) = 0;
    // objectType describes the value on the node and bufferType the caller's buffer; where they
    // differ, a group read converts the value.
    virtual int32_t VariableAddValue(int32_t group, const char* address, int direction, void* buffer,
                                     uint32_t objectType, uint32_t bufferType, uint32_t* status, int* length) = 0;
    virtual int32_t VariableSet(int32_t group, int32_t variable, int direction, void* buffer, int size,
                                uint32_t* status, int* length) = 0;
    virtual int32_t VariableGet(int32_t group, int32_t variable, std::string& address, int* direction, void** buffer,
                                int* size) = 0;
    virtual int32_t VariableRemove(int32_t group, int32_t variable) = 0;
    virtual int32_t VariableRemoveAll(int32_t group) = 0;
    virtual int32_t VariableGetCount(int32_t group) = 0;
    virtual int32_t VariableGetMaxCount(int32_t group) = 0;
    virtual bool IsGroupValid(int32_t group) = 0;
    virtual int32_t GetGroupCount() = 0;
    virtual int32_t GroupCreate(TavrixGroupCallback callback, void* context) = 0;
    virtual int32_t GroupRemoveAll() = 0;
    virtual int32_t GroupRemove(int32_t group) = 0;
    virtual int32_t GroupStop(int32_t group) = 0;
    // In the CANopen channel a rate of 0 reads once in the calling thread; another rate is a
    // period in milliseconds.
    virtual int32_t GroupExecute(int32_t group, uint32_t timeout, uint32_t rate) = 0;
    virtual int32_t GetMaxListSize() { return kMaxVariables; }
    virtual int32_t GroupPauseExecute() = 0;
    virtual int32_t GroupResumeExecute() = 0;
    // In the CANopen channel mode 1 blocks until the result is there. Other modes return a request
    // number to poll with CheckReadWrite.
    virtual int32_t Read(const char* address, void* buffer, int size, int timeout, int mode, int* length) = 0;
    virtual int32_t ReadValue(const char* address, void* buffer, uint32_t objectType, uint32_t bufferType, int timeout,
                              int mode, int* length) = 0;
    virtual int32_t Write(const char* address, void* buffer, int size, int timeout, int mode, int* length) = 0;
    virtual bool IsValidAddress(const char* address) = 0;
    virtual int32_t CheckReadWrite(int32_t request, uint32_t* result) = 0;
    virtual uint32_t GetErrorText(uint32_t code, std::string& text) = 0;
    virtual int32_t Logout(std::string& error) = 0;
    virtual int32_t Login(std::string& error) = 0;
    virtual int32_t GetConnectResult() = 0;

    int32_t Connect();
    int32_t Disconnect();
    int32_t Reset(int32_t mode);
    bool IsLoggedIn() const;
    int32_t OnSessionEvent(uint32_t event);

    int32_t Handle() const { return handle_; }
    int32_t Status() const { return status_.load(); }
    void SetStatus(int32_t status) { status_.store(status); }
    const std::string& Configuration() const { return configuration_; }
    const std::string& LastError() const { return lastError_; }
    int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
    const std::vector<std::string>& Fields() const { return fields_; }
    int32_t Kind() const { return kinds_.size() >= 4 ? kinds_[3] : 0; }
    const std::string& ServerName() const { return serverName_; }
    CNubSession* Session() const { return session_; }
    const LibraryTableEntry* LibraryTable() const { return libraryTable_; }

protected:
    const LibraryTableEntry* libraryTable_ = nullptr;
    std::string lastError_;

private:
    int32_t handle_;
    // Atomic because a group read on the executor thread checks it while other threads may change
    // it.
    std::atomic<int32_t> status_{kStatusDisconnected};
    std::string serverName_;
    // Not owned: it comes from Sessions() and the destructor leaves it alone. Null until Connect
    // has found a server name.
    CNubSession* session_ = nullptr;
    std::string configuration_;
    std::vector<std::string> fields_;
    std::vector<int32_t> kinds_;
};

}  // namespace tavrix

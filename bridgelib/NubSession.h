#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridgelib/NubrikApi.h"

namespace tavrix {

class CBusChannel;

// The client library, opened by name on first use; its functions are null when it is missing.
struct ClientLibrary {
    NubLoginNewFunction loginNew = nullptr;
    NubCallFunction call = nullptr;
    NubGetErrorFunction getError = nullptr;
    NubLogoutFunction logout = nullptr;
    std::string loadError;  // why it could not be used
    bool Usable() const { return loginNew && call && getError && logout; }
};
const ClientLibrary& Client();
// Destroys every channel (each logs out) and then the sessions; at the process's exit. Defined
// with the process registry.
void EndAllSessions();
void UnloadClient();
// Builds the library's globals before the process registry, so that they outlive it at unload.
void InitialiseGlobals();

class CNubSession {
public:
    explicit CNubSession(std::string serverName) : serverName_(std::move(serverName)) {}
    virtual ~CNubSession();
    CNubSession(const CNubSession&) = delete;
    CNubSession& operator=(const CNubSession&) = delete;

    int32_t Login(CBusChannel* channel);
    int32_t Logout(CBusChannel* channel);
    int32_t Call(CBusChannel* channel, int32_t library, int32_t function, uint16_t word16, uint32_t word32,
                 const void* input, uint32_t inputLength, void* output, uint32_t outputLength, uint32_t* count);
    bool HasLogin(const CBusChannel* channel) const;
    void LogoutAll();
    std::string LastError() const;
    const std::string& ServerName() const { return serverName_; }

private:
    struct FunctionList {
        std::unique_ptr<LibraryFunctionEx[]> entries;
        uint32_t count = 0;
    };
    struct LoginRecord {
        uint32_t handle = 0;
        std::unique_ptr<LibraryTableEx[]> table;  // one entry per library and the null end
        std::vector<FunctionList> functions;
        CBusChannel* owner = nullptr;
    };
    static void Notify(uintptr_t user, uint32_t event, uint32_t login, uint16_t word16, uint32_t word32,
                       const void* data, uint32_t dataWord);
    std::string ClientError(int32_t code);
    void SetLastError(std::string text);

    // Channels of one server log in and out while others call.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<LoginRecord>> logins_;
    std::string lastError_;
    std::string serverName_;
};

class CNubSessionRegistry {
public:
    CNubSession* GetOrCreate(const std::string& serverName);
    void DestroyAll();

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<CNubSession>> sessions_;
};

CNubSessionRegistry& Sessions();

}  // namespace tavrix

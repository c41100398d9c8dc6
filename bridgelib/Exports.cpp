// The 29 functions of libTavrix.so; everything else stays hidden (see exports.map).
#include <unistd.h>

#include <map>
#include <memory>

#include "bridgelib/ChannelManager.h"
#include "bridgelib/NubSession.h"
#include "bridgelib/Tavrix.h"

// C linkage keeps the names unmangled for C callers. It also rules out overloads, so each variant
// needs a name of its own, as with Read and ReadValue.
#define TAVRIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace tavrix {

namespace {

// The process registry: one manager per process id, made at load and deleted at unload.
struct ProcessRegistry {
    std::map<pid_t, std::unique_ptr<CChannelManager>> managers;
    // Runs while the library loads, outside Guarded, and sets up the globals before the first
    // manager exists.
    ProcessRegistry() {
        InitialiseGlobals();
        managers[getpid()] = std::make_unique<CChannelManager>();
    }
    ~ProcessRegistry() {
        // Must come before UnloadClient, because destroying a channel can log it out. Left to the
        // map's own destruction, the channels would go after this body, with the client already
        // unloaded.
        EndAllSessions();
        UnloadClient();
    }
};
ProcessRegistry registry;

// Handle 0 gives the default channel. The pointer is borrowed from the manager and dies with
// ChannelDestroy, so each exported function looks it up anew.
CBusChannel* ChannelOf(int32_t handle) {
    CChannelManager* manager = ProcessManager();
    return manager ? manager->GetChannel(handle) : nullptr;
}

}  // namespace

// Channels go before the sessions. Clearing removes the entries of every process id in the map,
// including one inherited through fork. A later ProcessManager call makes a fresh manager, whose
// handles start again at 1.
void EndAllSessions() {
    registry.managers.clear();
    Sessions().DestroyAll();
}

// After a fork the map still holds the parent's entry, but getpid no longer matches it. If process
// 100 forks 101, the child finds no entry and starts with an empty manager, so handles made before
// the fork are unknown there. This fits the threads too, since fork carries over only the calling
// one.
CChannelManager* ProcessManager() {
    auto it = registry.managers.find(getpid());
    if (it != registry.managers.end()) return it->second.get();
    // A forked child gets a manager of its own.
    auto& manager = registry.managers[getpid()];
    manager = std::make_unique<CChannelManager>();
    return manager.get();
}

// No exception may cross into the caller's C code: whatever escapes a function of ours (an
// allocation that failed deep inside) becomes this result.
constexpr int32_t kFailedInside = -1;

// The body runs before this returns, so the lambdas may capture the caller's arguments by
// reference. They spell out int32_t as their return type so that branches of different types
// agree.
template <class Body>
int32_t Guarded(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return kFailedInside;
    }
}

// With no result to return, a failure here leaves no trace for the caller.
template <class Body>
void GuardedVoid(Body body) noexcept {
    try {
        body();
    } catch (...) {}
}

}  // namespace tavrix

using tavrix::ChannelOf;
using tavrix::kUnknownHandle;
using tavrix::NewText;

// Repeating a configuration returns the handle of the existing channel. There is no count of
// users, so one ChannelDestroy ends it for all who hold that handle.
TAVRIX_EXPORT int32_t ChannelCreate(const char* configuration) {
    return tavrix::Guarded([&]() -> int32_t {
        int32_t handle = 0;
        if (!configuration) return tavrix::kCreateRefused;
        return tavrix::ProcessManager()->CreateChannel(configuration, handle) ? handle : tavrix::kCreateRefused;
    });
}

// Passing 0 destroys the default channel, and an unknown handle is ignored.
TAVRIX_EXPORT void ChannelDestroy(int32_t handle) {
    tavrix::GuardedVoid([&] { tavrix::ProcessManager()->DestroyChannel(handle); });
}

// Clears the channels of the calling process. The manager itself stays with its last number, so
// later channels do not reuse old handles.
TAVRIX_EXPORT void ChannelDestroyAll(void) {
    tavrix::GuardedVoid([&] { tavrix::ProcessManager()->DestroyAll(); });
}

TAVRIX_EXPORT int32_t ChannelConnect(int32_t handle) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->Connect() : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t ChannelDisconnect(int32_t handle) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->Disconnect() : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t ChannelStatus(int32_t handle, uint32_t* state) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        if (!channel) return kUnknownHandle;
        // The state is a second value beside the result: a CANopen channel gives the error count
        // of its ncs_ member, an EtherCAT channel gives 0. It stays unwritten when the handle is
        // unknown.
        if (state) *state = channel->GetState();
        return channel->Status();
    });
}

TAVRIX_EXPORT int32_t ChannelReset(int32_t handle, int32_t mode) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->Reset(mode) : kUnknownHandle;
    });
}

// Chooses the channel for the functions without a handle parameter, such as Read, Write and
// VariableSet. The number is stored as given and looked up at each later call, so an unknown one
// shows up there as kUnknownHandle.
TAVRIX_EXPORT void ChannelDefault(int32_t handle) {
    tavrix::GuardedVoid([&] { tavrix::ProcessManager()->SetDefault(handle); });
}

TAVRIX_EXPORT int32_t GetLastErrorStr(char** text, int32_t handle) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        if (!channel) return kUnknownHandle;
        // Written after the channel is found, so with an unknown handle the caller's pointer keeps
        // its old value.
        if (text) *text = NewText(channel->LastError());
        return 0;
    });
}

// The result says whether the channel was found, not what the code means. Wording and detail come
// back through the two pointers, and either may be null.
TAVRIX_EXPORT int32_t GetErrorDetails(uint32_t code, char** text, uint32_t* detail, int32_t handle) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        if (!channel) return kUnknownHandle;
        std::string wording;
        uint32_t result = channel->GetErrorText(code, wording);
        if (text) *text = NewText(wording);
        if (detail) *detail = result;
        return 0;
    });
}

// Group numbers begin at 0 on an EtherCAT channel, so 0 is a usable group here and not an error.
TAVRIX_EXPORT int32_t GroupCreate(int32_t handle, TavrixGroupCallback callback, void* context) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->GroupCreate(callback, context) : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t GroupRemove(int32_t handle, int32_t group) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->GroupRemove(group) : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t GroupRemoveAll(int32_t handle) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->GroupRemoveAll() : kUnknownHandle;
    });
}

// An EtherCAT channel ignores timeout and rate and returns 10 when the group does not exist.
TAVRIX_EXPORT int32_t GroupExecute(int32_t handle, int32_t group, uint32_t timeout, uint32_t rate) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->GroupExecute(group, timeout, rate) : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t GroupStop(int32_t handle, int32_t group) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->GroupStop(group) : kUnknownHandle;
    });
}

// Acts on the whole channel, not on one group. A CANopen channel returns -1 when its Pause call
// fails.
TAVRIX_EXPORT int32_t GroupPauseExecute(int32_t handle) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->GroupPauseExecute() : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t GroupResumeExecute(int32_t handle) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->GroupResumeExecute() : kUnknownHandle;
    });
}

// The unnamed text parameter is accepted for the sake of the signature and not used. The same
// holds for VariableAddValue and VariableSet.
TAVRIX_EXPORT int32_t VariableAdd(int32_t handle, int32_t group, const char* address, int direction, void* buffer,
                                  int size, const char*, uint32_t* status, int* length) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->VariableAdd(group, address, direction, buffer, size, status, length) : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t VariableAddValue(int32_t handle, int32_t group, const char* address, int direction, void* buffer,
                                       uint32_t objectType, uint32_t bufferType, const char*, uint32_t* status,
                                       int* length) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(handle);
        return channel ? channel->VariableAddValue(group, address, direction, buffer, objectType, bufferType, status,
                                                   length)
                       : kUnknownHandle;
    });
}

// Without a handle parameter this goes to the default channel. A new manager's default is 0, which
// names no channel, so ChannelDefault has to come first or the result is kUnknownHandle.
TAVRIX_EXPORT int32_t VariableGetCount(int32_t group) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->VariableGetCount(group) : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t VariableGetMaxCount(int32_t group) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->VariableGetMaxCount(group) : kUnknownHandle;
    });
}

// Takes the number that VariableAdd returned. On an EtherCAT channel the other variables keep
// their numbers, and a later addition may reuse this one.
TAVRIX_EXPORT int32_t VariableRemove(int32_t group, int32_t variable) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->VariableRemove(group, variable) : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t VariableRemoveAll(int32_t group) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->VariableRemoveAll(group) : kUnknownHandle;
    });
}

// There is no address among the parameters: on an EtherCAT channel the variable keeps its index
// and subindex while direction, buffer, size and status are replaced.
TAVRIX_EXPORT int32_t VariableSet(int32_t group, int32_t variable, int direction, void* buffer, int size, const char*,
                                  uint32_t* status, int* length) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->VariableSet(group, variable, direction, buffer, size, status, length)
                       : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t VariableGet(int32_t group, int32_t variable, char** address, int* direction, void** buffer,
                                  int* size, char** reserved) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        // Both pointers are cleared before the channel is tested, so a caller sees null and not an
        // old pointer when the handle or the variable is unknown.
        if (address) *address = nullptr;
        if (reserved) *reserved = nullptr;
        if (!channel) return kUnknownHandle;
        std::string text;
        int32_t result = channel->VariableGet(group, variable, text, direction, buffer, size);
        // Leaves before any text is made. An EtherCAT channel gives 11 for an unknown group and 10
        // for an unknown variable.
        if (result != 0) return result;
        if (address) *address = NewText(text);
        if (reserved) *reserved = NewText("");
        return 0;
    });
}

// A result of 0 from an EtherCAT channel does not mean that data arrived, since it leaves buffer
// and length as they were.
TAVRIX_EXPORT int32_t Read(const char* address, void* buffer, int size, int timeout, int mode, int* length) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->Read(address, buffer, size, timeout, mode, length) : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t ReadValue(const char* address, void* buffer, uint32_t objectType, uint32_t bufferType,
                                int timeout, int mode, int* length) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->ReadValue(address, buffer, objectType, bufferType, timeout, mode, length)
                       : kUnknownHandle;
    });
}

TAVRIX_EXPORT int32_t Write(const char* address, void* buffer, int size, int timeout, int mode, int* length) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->Write(address, buffer, size, timeout, mode, length) : kUnknownHandle;
    });
}

// The request number belongs to the channel that was the default when the transfer began. If
// ChannelDefault names another one in between, the question goes to that other channel.
TAVRIX_EXPORT int32_t CheckReadWrite(int32_t request, uint32_t* result) {
    return tavrix::Guarded([&]() -> int32_t {
        auto* channel = ChannelOf(0);
        return channel ? channel->CheckReadWrite(request, result) : kUnknownHandle;
    });
}

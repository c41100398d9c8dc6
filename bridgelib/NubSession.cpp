/*
 * Keeps the logins of channels on gateway servers and passes their calls to a client library
 * opened by name at run time. Login hands that library a function table, which it fills with
 * numbers; Call turns a library and function index into such a number, and Logout or LogoutAll
 * ends the login. Notices arrive through Notify, which finds the record by its handle and tells
 * the owning channel. A session's mutex guards its records and last error and is released before
 * the client library is called.
 */
#include "bridgelib/NubSession.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "bridgelib/BusChannel.h"
#include "platform/StrPrintf.h"

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* library);
extern "C" void* __dso_handle;

namespace tavrix {

namespace {

struct ClientState {
    std::mutex mutex;
    void* handle = nullptr;
    ClientLibrary library;
    bool tried = false;
};

}  // namespace

static ClientState& State() {
    static ClientState state;
    return state;
}

void InitialiseGlobals() {
    // Function-local statics are destroyed in reverse order of construction, so the client state
    // built here outlives the registry, whose sessions still log out through Client() when they
    // go.
    State();
    Sessions();
}

// The outcome of the first attempt, a failure too, is kept until UnloadClient. The reference is
// used after the lock is gone, so UnloadClient must run when no other thread still uses the
// functions.
const ClientLibrary& Client() {
    ClientState& s = State();
    std::lock_guard lock(s.mutex);
    void*& clientHandle = s.handle;
    ClientLibrary& client = s.library;
    bool& clientTried = s.tried;
    if (clientTried) return client;
    clientTried = true;
    // Opened by name so that a real client library can replace the project's stand-in.
    clientHandle = dlopen(kClientLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!clientHandle) {
        const char* why = dlerror();
        client.loadError = strprintf("the client library %s cannot be loaded: %s", kClientLibraryName, why ? why : "");
        return client;
    }
    // Registered after the client library's own globals, so that at the process's exit it runs
    // before they go: the channels log out while the client library can still take it.
    // Tied to this library: when it is unloaded first, the registration goes with it.
    __cxa_atexit([](void*) { EndAllSessions(); }, nullptr, &__dso_handle);
    client.loginNew = reinterpret_cast<NubLoginNewFunction>(dlsym(clientHandle, "NubLoginNew"));
    client.call = reinterpret_cast<NubCallFunction>(dlsym(clientHandle, "NubCall"));
    client.getError = reinterpret_cast<NubGetErrorFunction>(dlsym(clientHandle, "NubGetError"));
    client.logout = reinterpret_cast<NubLogoutFunction>(dlsym(clientHandle, "NubLogout"));
    // One missing symbol clears all four pointers, so callers see either a full set or none. The
    // handle stays open until UnloadClient closes it.
    if (!client.Usable()) {
        client = ClientLibrary{};
        client.loadError = strprintf("the client library %s lacks one of NubLoginNew, NubCall, NubGetError, NubLogout",
                                     kClientLibraryName);
    }
    return client;
}

void UnloadClient() {
    ClientState& s = State();
    std::lock_guard lock(s.mutex);
    void*& clientHandle = s.handle;
    ClientLibrary& client = s.library;
    bool& clientTried = s.tried;
    if (clientHandle) dlclose(clientHandle);
    clientHandle = nullptr;
    client = ClientLibrary{};
    clientTried = false;
}

CNubSession::~CNubSession() { LogoutAll(); }

std::string CNubSession::ClientError(int32_t code) {
    const ClientLibrary& lib = Client();
    char* text = nullptr;
    std::string result;
    if (lib.getError && lib.getError(code, &text) == 0 && text) result = text;
    std::free(text);
    if (result.empty()) result = strprintf("client library error %d", code);
    return result;
}

// Gives 0, its own -1 to -3, or the client library's code. An earlier login of the same channel is
// not looked for: each success adds a record, while Logout removes one.
int32_t CNubSession::Login(CBusChannel* channel) {
    const LibraryTableEntry* table = channel->LibraryTable();
    if (!table) {
        SetLastError("Invalid table function");
        return -1;
    }
    const ClientLibrary& lib = Client();
    if (!lib.Usable()) {
        SetLastError(lib.loadError);
        return -1;
    }
    auto record = std::make_unique<LoginRecord>();
    record->owner = channel;
    size_t libraries = 0;
    while (table[libraries].name) ++libraries;
    // Nothrow new gives null instead of throwing, so lack of memory becomes a result code. The
    // extra element is the null end: 2 libraries need 3 entries.
    record->table.reset(new (std::nothrow) LibraryTableEx[libraries + 1]);
    if (!record->table) {
        SetLastError("Not enough memory for library table");
        return -2;
    }
    record->functions.resize(libraries);
    for (size_t i = 0; i < libraries; ++i) {
        uint32_t count = 0;
        while (table[i].functions && table[i].functions[count].name) ++count;
        FunctionList& list = record->functions[i];
        list.entries.reset(new (std::nothrow) LibraryFunctionEx[count ? count : 1]);
        if (!list.entries) {
            SetLastError("Not enough memory for function table");
            return -3;
        }
        list.count = count;
        for (uint32_t f = 0; f < count; ++f)
            list.entries[f] = {table[i].functions[f].name, table[i].functions[f].word, 0};
        // The table only points at the entries, which the record owns; the login writes each
        // number there and Call reads it later.
        record->table[i] = {table[i].name, table[i].functions, count, list.entries.get()};
    }
    record->table[libraries] = {nullptr, nullptr, 0, nullptr};
    // No lock across the client library's calls: its notices come in on its own threads meanwhile.
    int32_t result = lib.loginNew(serverName_.c_str(), record->table.get(), &record->handle, &CNubSession::Notify,
                                  reinterpret_cast<uintptr_t>(this));
    if (result != 0) {
        SetLastError(ClientError(result));
        return result;
    }
    std::lock_guard lock(mutex_);
    // A notice that comes in before this line finds no record and is dropped. The vector holds
    // pointers, so its growth does not move a record.
    logins_.push_back(std::move(record));
    return 0;
}

// A channel without a login gives 0. When the client library refuses, the record stays, so that a
// later Logout can try again.
int32_t CNubSession::Logout(CBusChannel* channel) {
    uint32_t handle = 0;
    {
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(logins_.begin(), logins_.end(), [channel](const auto& r) { return r->owner == channel; });
        if (it == logins_.end()) return 0;
        handle = (*it)->handle;
    }
    int32_t result = Client().logout(handle);
    if (result != 0) {
        SetLastError(ClientError(result));
        return result;
    }
    std::lock_guard lock(mutex_);
    // Searched afresh because other channels may have added or erased records while the lock was
    // free, which invalidates the earlier iterator.
    auto it = std::find_if(logins_.begin(), logins_.end(), [channel](const auto& r) { return r->owner == channel; });
    if (it != logins_.end()) logins_.erase(it);
    return 0;
}

int32_t CNubSession::Call(CBusChannel* channel, int32_t library, int32_t function, uint16_t word16, uint32_t word32,
                          const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                          uint32_t* count) {
    uint32_t handle = 0, number = 0;
    {
        std::lock_guard lock(mutex_);
        LoginRecord* record = nullptr;
        for (auto& login : logins_)
            if (login->owner == channel) record = login.get();
        if (!record) return -1;
        int32_t libraries = static_cast<int32_t>(record->functions.size());
        if (library < 0 || library >= libraries) {
            // Written directly because SetLastError would lock the mutex this block already holds.
            // With 2 libraries, index 2 is refused as "Requested 2 in range 0...1".
            lastError_ = strprintf("Library index out of range. Requested %d in range 0...%d", library, libraries - 1);
            return 22;
        }
        const FunctionList& functions = record->functions[static_cast<size_t>(library)];
        int32_t functionCount = static_cast<int32_t>(functions.count);
        if (function < 0 || function >= functionCount) {
            lastError_ =
                strprintf("Function index out of range. Requested %d in range 0...%d", function, functionCount - 1);
            return 23;
        }
        handle = record->handle;
        number = functions.entries[static_cast<size_t>(function)].number;
    }
    // A channel's calls come from one thread at a time, and its record lives until its own logout.
    int32_t result = Client().call(handle, word16, word32, number, input, inputLength, output, outputLength, count);
    if (result != 0) SetLastError(ClientError(result));
    return result;
}

bool CNubSession::HasLogin(const CBusChannel* channel) const {
    std::lock_guard lock(mutex_);
    for (const auto& login : logins_)
        if (login->owner == channel) return true;
    return false;
}

void CNubSession::LogoutAll() {
    std::vector<std::unique_ptr<LoginRecord>> records;
    {
        std::lock_guard lock(mutex_);
        // Once the records are taken out, calls and notices find no login, and the mutex is free
        // during the logouts.
        records.swap(logins_);
    }
    const ClientLibrary& lib = Client();
    for (auto& login : records)
        if (lib.logout) lib.logout(login->handle);
}

void CNubSession::SetLastError(std::string text) {
    std::lock_guard lock(mutex_);
    lastError_ = std::move(text);
}

std::string CNubSession::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void CNubSession::Notify(uintptr_t user, uint32_t event, uint32_t login, uint16_t, uint32_t, const void*, uint32_t) {
    auto* session = reinterpret_cast<CNubSession*>(user);
    std::lock_guard lock(session->mutex_);
    for (auto& record : session->logins_)
        if (record->handle == login) {
            // The lock stays held so that Logout cannot erase the record meanwhile. OnSessionEvent
            // must therefore not call a method of this session that takes the mutex.
            record->owner->OnSessionEvent(event);
            return;
        }
}

CNubSession* CNubSessionRegistry::GetOrCreate(const std::string& serverName) {
    std::lock_guard lock(mutex_);
    // A new name gets a null entry here, filled on the next line. The registry keeps ownership, so
    // the returned pointer ends with DestroyAll.
    auto& session = sessions_[serverName];
    if (!session) session = std::make_unique<CNubSession>(serverName);
    return session.get();
}

void CNubSessionRegistry::DestroyAll() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

CNubSessionRegistry& Sessions() {
    static CNubSessionRegistry registry;
    return registry;
}

}  // namespace tavrix

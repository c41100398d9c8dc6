// The project's stand-in for the outside fieldbus client library: it logs in to named gateway servers
// held in this process and answers the calls of the CANopen server library that libTavrix makes.
// Tests steer a server through the NubSim* functions.
#include <algorithm>
#include <compare>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridgelib/NubrikApi.h"

#define NUBRIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum ClientCode : int32_t {
    kNoServer = 1,
    kUnknownLibrary = 2,
    kUnknownLogin = 3,
    kUnknownFunction = 4,
    kBadLength = 5,
    kNotServed = 6,
};

constexpr const char* kNodeLibrary = "CNO_LOGICAL_NODE";
// Function numbers the stand-in hands out: apart from the indexes, so a mix-up shows.
constexpr uint32_t kFunctionBase = 0x100;

struct Server {
    bool netActive = true;
    uint16_t libraryVersion = 24;
    int logins = 0;
};

struct Login {
    std::string server;
    std::vector<std::string> functions;  // by number - kFunctionBase
    NubNotifyFunction notify = nullptr;
    uintptr_t user = 0;
};

struct ObjectKey {
    std::string server;
    uint32_t node, index, subindex;
    auto operator<=>(const ObjectKey&) const = default;
};
struct Object {
    uint32_t value = 0;
    uint32_t size = 4;
};

// Command blocks of the server's SDO function.
constexpr uint32_t kBlockSize = 944;
constexpr uint32_t kEntriesAt = 44;
constexpr uint32_t kEntrySize = 36;
constexpr uint32_t kMaxEntries = 25;
constexpr uint32_t kReplyStatusAt = 72;
constexpr uint32_t kNoObject = 0x06020000;

std::mutex mutex;
std::map<ObjectKey, Object> objects;
std::map<std::string, Server> servers;
std::map<uint32_t, Login> logins;
uint32_t lastLogin = 0;

void PutBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t GetBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t GetBig32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
void PutBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Serves the expedited entries of one command block at once; domain entries are not served.
void ServeCommand(const std::string& server, const uint8_t* in, uint8_t* out) {
    std::memset(out, 0, kBlockSize);
    std::memcpy(out, in, 28);
    PutBig32(out + 4, 0);
    PutBig32(out + 12, 0);
    uint32_t node = GetBig16(in + 2);
    uint32_t count = std::min<uint32_t>(GetBig16(in + 32), kMaxEntries);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = in + kEntriesAt + kEntrySize * i;
        uint8_t* status = out + kReplyStatusAt + kEntrySize * i;
        uint8_t* value = status + 4;
        if (GetBig32(e) & 1) {
            PutBig32(status, 3);
            continue;
        }
        ObjectKey key{server, node, GetBig16(e + 5), GetBig16(e + 7)};
        if (e[4] == 1) {
            objects[key] = Object{GetBig32(e + 9), e[13]};
            PutBig32(status, 2);
            continue;
        }
        auto it = objects.find(key);
        if (it == objects.end()) {
            PutBig32(status, 5);
            PutBig32(value, kNoObject);
        } else {
            PutBig32(status, 2);
            PutBig32(value, it->second.value);
        }
    }
}

}  // namespace

NUBRIK_EXPORT int32_t NubLoginNew(const char* server, LibraryTableEx* table, uint32_t* login, NubNotifyFunction notify,
                                  uintptr_t user) {
    if (!server || !*server || !table || !login) return kNoServer;
    std::lock_guard lock(mutex);
    Login record{server, {}, notify, user};
    for (LibraryTableEx* entry = table; entry->name; ++entry) {
        if (std::strcmp(entry->name, kNodeLibrary) != 0) return kUnknownLibrary;
        for (uint32_t i = 0; i < entry->count; ++i) {
            entry->functionsEx[i].number = kFunctionBase + static_cast<uint32_t>(record.functions.size());
            record.functions.push_back(entry->functionsEx[i].name ? entry->functionsEx[i].name : "");
        }
    }
    *login = ++lastLogin;
    ++servers[server].logins;
    logins[*login] = std::move(record);
    return 0;
}

NUBRIK_EXPORT int32_t NubCall(uint32_t login, uint16_t, uint32_t, uint32_t function, const void* input,
                              uint32_t inputLength, void* output, uint32_t outputLength, uint32_t*) {
    std::lock_guard lock(mutex);
    auto it = logins.find(login);
    if (it == logins.end()) return kUnknownLogin;
    if (function < kFunctionBase || function - kFunctionBase >= it->second.functions.size()) return kUnknownFunction;
    const std::string& name = it->second.functions[function - kFunctionBase];
    Server& server = servers[it->second.server];
    auto* out = static_cast<uint8_t*>(output);
    auto needs = [&](uint32_t in, uint32_t outSize) {
        return inputLength >= in && (outSize == 0 || (out && outputLength >= outSize));
    };
    if (name == "ChkActiveNet") {
        if (!needs(44, 44)) return kBadLength;
        std::memset(out, 0, 44);
        PutBig16(out + 30, server.netActive ? 1 : 0);
        return 0;
    }
    if (name == "ConnectNodeID") {
        if (!needs(36, 36)) return kBadLength;
        std::memset(out, 0, 36);
        return 0;
    }
    if (name == "NodeLinkState") {
        if (!needs(40, out ? 40 : 0)) return kBadLength;
        if (out) std::memset(out, 0, 40);
        return 0;
    }
    if (name == "DisconnectNodeID") return needs(28, 0) ? 0 : kBadLength;
    if (name == "RequestLibInfo") {
        if (!needs(4, 4)) return kBadLength;
        std::memset(out, 0, 4);
        PutBig16(out + 2, server.libraryVersion);
        return 0;
    }
    if (name == "NCS_Command") {
        if (!needs(kBlockSize, kBlockSize)) return kBadLength;
        ServeCommand(it->second.server, static_cast<const uint8_t*>(input), out);
        return 0;
    }
    return kNotServed;
}

NUBRIK_EXPORT int32_t NubGetError(int32_t code, char** text) {
    if (!text) return 1;
    const char* wording;
    switch (code) {
    case kNoServer: wording = "no server name given"; break;
    case kUnknownLibrary: wording = "the server holds no such library"; break;
    case kUnknownLogin: wording = "no such login"; break;
    case kUnknownFunction: wording = "no such function"; break;
    case kBadLength: wording = "input or output too short"; break;
    case kNotServed: wording = "the function is not served"; break;
    default: wording = "unknown error"; break;
    }
    *text = static_cast<char*>(std::malloc(std::strlen(wording) + 1));
    if (!*text) return 1;
    std::strcpy(*text, wording);
    return 0;
}

NUBRIK_EXPORT int32_t NubLogout(uint32_t login) {
    std::lock_guard lock(mutex);
    auto it = logins.find(login);
    if (it == logins.end()) return kUnknownLogin;
    --servers[it->second.server].logins;
    logins.erase(it);
    return 0;
}

// Steering of the simulated servers.
NUBRIK_EXPORT void NubSimSetNetActive(const char* server, int active) {
    std::lock_guard lock(mutex);
    servers[server].netActive = active != 0;
}

NUBRIK_EXPORT void NubSimSetLibraryVersion(const char* server, int version) {
    std::lock_guard lock(mutex);
    servers[server].libraryVersion = static_cast<uint16_t>(version);
}

NUBRIK_EXPORT int NubSimLoginCount(const char* server) {
    std::lock_guard lock(mutex);
    auto it = servers.find(server);
    return it == servers.end() ? 0 : it->second.logins;
}

NUBRIK_EXPORT void NubSimSetObject(const char* server, uint32_t node, uint32_t index, uint32_t subindex, uint32_t value,
                                   uint32_t size) {
    std::lock_guard lock(mutex);
    objects[ObjectKey{server, node, index, subindex}] = Object{value, size};
}

// The object's value, or 0xFFFFFFFF for one that does not exist.
NUBRIK_EXPORT uint32_t NubSimGetObject(const char* server, uint32_t node, uint32_t index, uint32_t subindex,
                                       uint32_t* size) {
    std::lock_guard lock(mutex);
    auto it = objects.find(ObjectKey{server, node, index, subindex});
    if (it == objects.end()) return 0xFFFFFFFFu;
    if (size) *size = it->second.size;
    return it->second.value;
}

// Sends a notice to every login of the server from a thread of the stand-in's own, as the real one may;
// login 0 names a login that does not exist.
NUBRIK_EXPORT void NubSimNotify(const char* server, uint32_t event, int toUnknownLogin) {
    std::vector<std::pair<uint32_t, Login>> targets;
    {
        std::lock_guard lock(mutex);
        for (const auto& [handle, login] : logins)
            if (login.server == server) targets.emplace_back(toUnknownLogin ? 0xFFFFFFFFu : handle, login);
    }
    std::thread notifier([&] {
        for (const auto& [handle, login] : targets)
            if (login.notify) login.notify(login.user, event, handle, 0, 0, nullptr, 0);
    });
    notifier.join();
}

#pragma once
// The records and the four functions of the outside fieldbus client library, which libTavrix opens
// by name at run time; whatever stands in its place exports these names with these signatures.
#include <cstdint>

extern "C" {

struct LibraryFunction {
    const char* name;  // null ends a list
    uint32_t word;
};

struct LibraryTableEntry {
    const char* name;  // null ends the table
    const LibraryFunction* functions;
};

struct LibraryFunctionEx {
    const char* name;
    uint32_t word;
    uint32_t number;  // filled in by the login; remote calls pass it
};

struct LibraryTableEx {
    const char* name;  // null in the end entry
    const LibraryFunction* functions;
    uint32_t count;
    LibraryFunctionEx* functionsEx;
};

// user word, event code, login handle, 16-bit word, 32-bit word, data, 32-bit word
typedef void (*NubNotifyFunction)(uintptr_t user, uint32_t event, uint32_t login, uint16_t word16, uint32_t word32,
                                  const void* data, uint32_t dataWord);

typedef int32_t (*NubLoginNewFunction)(const char* server, LibraryTableEx* table, uint32_t* login,
                                       NubNotifyFunction notify, uintptr_t user);
typedef int32_t (*NubCallFunction)(uint32_t login, uint16_t word16, uint32_t word32, uint32_t function,
                                   const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                                   uint32_t* count);
// The text is malloc'd by the client library; the caller frees it with free().
typedef int32_t (*NubGetErrorFunction)(int32_t code, char** text);
typedef int32_t (*NubLogoutFunction)(uint32_t login);

}  // extern "C"

namespace tavrix {
constexpr const char* kClientLibraryName = "libNubrik.so";
}

/*
 * Declares a flat C interface in which integers stand for channels, groups, variables and pending
 * transfers. ChannelCreate gives the handle that the channel functions and GroupCreate take; a
 * group then holds the variables that GroupExecute transfers. Read, ReadValue and Write take no
 * handle and use the channel chosen with ChannelDefault, so that call comes before them.
 */
#pragma once
// The C interface of libTavrix.so, as the configurator binds it by name with dlsym.
// Texts handed out are malloc'd NUL-terminated UTF-8 strings that the caller frees with free().
#include <cstdint>

extern "C" {

// With a rate of 0 this runs on the thread that called GroupExecute, otherwise on an executor's
// thread, so what context points to must allow use from there.
typedef void (*TavrixGroupCallback)(uint32_t group, uint32_t result, void* context);

int32_t ChannelCreate(const char* configuration);
void ChannelDestroy(int32_t handle);
void ChannelDestroyAll(void);
int32_t ChannelConnect(int32_t handle);
int32_t ChannelDisconnect(int32_t handle);
int32_t ChannelStatus(int32_t handle, uint32_t* state);
int32_t ChannelReset(int32_t handle, int32_t mode);
void ChannelDefault(int32_t handle);
int32_t GetLastErrorStr(char** text, int32_t handle);
int32_t GetErrorDetails(uint32_t code, char** text, uint32_t* detail, int32_t handle);
int32_t GroupCreate(int32_t handle, TavrixGroupCallback callback, void* context);
int32_t GroupRemove(int32_t handle, int32_t group);
int32_t GroupRemoveAll(int32_t handle);
int32_t GroupExecute(int32_t handle, int32_t group, uint32_t timeout, uint32_t rate);
int32_t GroupStop(int32_t handle, int32_t group);
int32_t GroupPauseExecute(int32_t handle);
int32_t GroupResumeExecute(int32_t handle);
int32_t VariableAdd(int32_t handle, int32_t group, const char* address, int direction, void* buffer, int size,
                    const char* reserved, uint32_t* status, int* length);
int32_t VariableAddValue(int32_t handle, int32_t group, const char* address, int direction, void* buffer,
                         uint32_t objectType, uint32_t bufferType, const char* reserved, uint32_t* status, int* length);
int32_t VariableGetCount(int32_t group);
int32_t VariableGetMaxCount(int32_t group);
int32_t VariableRemove(int32_t group, int32_t variable);
int32_t VariableRemoveAll(int32_t group);
int32_t VariableSet(int32_t group, int32_t variable, int direction, void* buffer, int size, const char* reserved,
                    uint32_t* status, int* length);
int32_t VariableGet(int32_t group, int32_t variable, char** address, int* direction, void** buffer, int* size,
                    char** reserved);
// Mode 1 waits and gives the transfer's result; mode 0 gives a positive request number to pass to
// CheckReadWrite.
int32_t Read(const char* address, void* buffer, int size, int timeout, int mode, int* length);
int32_t ReadValue(const char* address, void* buffer, uint32_t objectType, uint32_t bufferType, int timeout, int mode,
                  int* length);
int32_t Write(const char* address, void* buffer, int size, int timeout, int mode, int* length);
// The return value speaks of the query, and result of the transfer. An outcome is handed out once:
// asking again gives 0x120000.
int32_t CheckReadWrite(int32_t request, uint32_t* result);

}  // extern "C"

namespace tavrix {

// Results of the library itself; the bus side's codes are positive.
constexpr int32_t kCreateRefused = -1;
constexpr int32_t kUnknownHandle = -10;
constexpr int32_t kStatusDisconnected = -23;
constexpr int32_t kStatusNodeOffline = -24;
constexpr int32_t kStatusServerGone = -26;
constexpr int32_t kStatusReadyToConnect = -27;
// Indexes start at 0, so the last variable of a full group has index 24.
constexpr int32_t kMaxVariables = 25;

}  // namespace tavrix

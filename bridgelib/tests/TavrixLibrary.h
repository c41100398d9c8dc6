/*
 * Opens the library at run time and looks up each name listed in TavrixFunctions.def, so an absent
 * export ends up in a string a test can print and not in a failed link.
 */
#pragma once
// libTavrix.so opened and bound by name, as the configurator does.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "bridgelib/Tavrix.h"

struct TavrixLibrary {
#define TAVRIX_FUNCTION(name) decltype(&::name) name = nullptr;
#include "bridgelib/tests/TavrixFunctions.def"
#undef TAVRIX_FUNCTION
    void* handle = nullptr;
    std::string missing;

    explicit TavrixLibrary(const char* path = TAVRIX_LIBRARY) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
#define TAVRIX_FUNCTION(fn)                                     \
    fn = reinterpret_cast<decltype(&::fn)>(dlsym(handle, #fn)); \
    if (!fn) missing += std::string(missing.empty() ? "" : " ") + #fn;
#include "bridgelib/tests/TavrixFunctions.def"
#undef TAVRIX_FUNCTION
    }
    ~TavrixLibrary() {
        if (handle) dlclose(handle);
    }
    TavrixLibrary(const TavrixLibrary&) = delete;
    TavrixLibrary& operator=(const TavrixLibrary&) = delete;
};

// Takes a text handed out by the library.
inline std::string TakeText(char* text) {
    // The text is released with free, so it has to come from malloc; null gives an empty string.
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

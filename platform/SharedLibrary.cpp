/*
 * Keeps one dlopen handle: opening drops the library held before, and after a failed open the
 * handle is null, so Symbol answers null until a later open succeeds.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

bool SharedLibrary::Open(const std::string& path) {
    Close();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : "";
        return false;
    }
    error_.clear();
    return true;
}

void SharedLibrary::Close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* SharedLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform

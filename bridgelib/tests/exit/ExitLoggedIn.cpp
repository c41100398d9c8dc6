// A program that loads the library, logs a channel in and ends without logging out, as a
// configurator closed while connected does. Arguments: library path, configuration string.
#include <dlfcn.h>

#include <cstdio>

#include "bridgelib/Tavrix.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto create = reinterpret_cast<decltype(&::ChannelCreate)>(dlsym(library, "ChannelCreate"));
    auto connect = reinterpret_cast<decltype(&::ChannelConnect)>(dlsym(library, "ChannelConnect"));
    if (!create || !connect) return 2;
    const int32_t handle = create(argv[2]);
    if (handle <= 0 || connect(handle) != 0) return 3;
    return 0;
}

// Writes the machine hive of an installed copy: the product's key, which marks the copy installed, and
// the patch product's install folder, where the shipped descriptions lie.
//   solvane_machine_hive <hive file> <patch folder, ending with "/">
#include <cstdio>
#include <filesystem>

#include "platform/AppFolders.h"
#include "platform/Registry.h"
#include "platform/StrPrintf.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <hive file> <patch folder>\n", argv[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path(), error);
    platform::Registry hive{std::filesystem::path(argv[1])};
    const std::string product = platform::strprintf("SOFTWARE\\%s\\%s", platform::kMakerName, platform::kProductTitle);
    const std::string patch = platform::strprintf("SOFTWARE\\%s\\SolvaneHVPatch", platform::kMakerName);
    if (!hive.createKey(product) || !hive.setString(patch, "InstallPath", argv[2])) {
        std::fprintf(stderr, "%s: %s\n", argv[1], hive.lastError().c_str());
        return 1;
    }
    return 0;
}

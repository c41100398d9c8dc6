/*
 * Provides number checks, path joining, folder creation, error texts and crash-safe file
 * replacement. The error texts feed the failure messages of the file writer, which goes through a
 * temporary file and calls an optional hook between its steps.
 */
#include "platform/Helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

short IsNumberText(bool hex, const std::string& text) {
    if (hex) {
        unsigned long value;
        return std::sscanf(text.c_str(), "%lx", &value) == 1 ? 1 : 0;
    }
    long value;
    return std::sscanf(text.c_str(), "%ld", &value) == 1 ? 1 : 0;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool CreateDirectoryPath(const std::string& path) {
    // Trailing slashes must go, or the parent of "a/b/" would come out as "a/b" instead of "a".
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) {
        struct stat info;
        return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    // Only a missing parent is worth a retry. For "a/b/c" with just "a" present, the call recurses
    // to create "a/b" and then tries "a/b/c" again.
    if (errno != ENOENT) return false;
    const size_t slash = folder.rfind('/');
    // With no slash, or only the leading one, there is no parent left to create.
    if (slash == std::string::npos || slash == 0) return false;
    if (!CreateDirectoryPath(folder.substr(0, slash))) return false;
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    // Another thread or process may have made it meanwhile.
    struct stat info;
    return errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string GetSystemErrorString(uint32_t code) {
    // Larger codes would turn negative in the cast to int.
    if (code > static_cast<uint32_t>(INT32_MAX)) return {};
    const char* text = ::strerrordesc_np(static_cast<int>(code));
    return text ? std::string(text) : std::string();
}

void GetSystemErrorText(uint32_t code, char* buffer, size_t size) {
    if (!buffer) return;
    const std::string text = GetSystemErrorString(code);
    const size_t n = std::min(size, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

namespace {

std::atomic<AtomicWriteHook> writeHook{nullptr};

void runHook(AtomicWriteStage stage) {
    // Loading once makes the null test and the call use the same pointer, even if another thread
    // changes the hook.
    if (AtomicWriteHook hook = writeHook.load()) hook(stage);
}

bool fail(std::string* error, const std::string& what, int code) {
    if (error) *error = what + ": " + GetSystemErrorString(static_cast<uint32_t>(code));
    return false;
}

bool writeAll(int fd, const char* data, size_t length) {
    // write may take fewer bytes than asked: if it takes 4 of 10, the loop goes on with the
    // remaining 6. A signal before any byte was written just repeats the call.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void setAtomicWriteHook(AtomicWriteHook hook) { writeHook.store(hook); }

bool writeFileAtomically(const std::filesystem::path& file, std::string_view contents, std::string* error) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        if (error) *error = "cannot create folder " + folder.string() + ": " + ec.message();
        return false;
    }
    // The temporary file must lie in the same folder, since rename cannot cross file systems.
    std::string temp = file.string() + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(error, "cannot create " + temp, errno);
    // Keep the permissions of the file being replaced; a new one gets the usual 0644.
    struct stat old;
    ::fchmod(fd, ::stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

    // Split so the hook can run with an incomplete temporary file: 5 bytes go out as 2, then 3.
    const size_t half = contents.size() / 2;
    bool ok = writeAll(fd, contents.data(), half);
    if (ok) runHook(AtomicWriteStage::PartlyWritten);
    ok = ok && writeAll(fd, contents.data() + half, contents.size() - half);
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (!ok || ::fsync(fd) != 0) {
        // Saved first, because close and unlink may overwrite errno.
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(error, "cannot write " + temp, code);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail(error, "cannot write " + temp, code);
    }
    runHook(AtomicWriteStage::BeforeRename);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail(error, "cannot replace " + file.string(), code);
    }
    // The rename itself must reach the disk too.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace platform

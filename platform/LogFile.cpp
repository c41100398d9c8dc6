#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Helpers.h"

namespace platform {

namespace {

int fail(int fd, int code, const std::filesystem::path& file, std::string* error) {
    if (fd >= 0) ::close(fd);
    if (error) *error = file.string() + ": " + GetSystemErrorString(static_cast<uint32_t>(code));
    errno = code;
    return -1;
}

}  // namespace

int openLogFile(const std::filesystem::path& file, std::string* error) {
    // Non-blocking, so a planted pipe cannot stall the open; no O_TRUNC before the checks below.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return fail(-1, errno, file, error);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(fd, errno, file, error);
    if (!S_ISREG(st.st_mode)) return fail(fd, EINVAL, file, error);
    if (st.st_uid != ::geteuid()) return fail(fd, EPERM, file, error);
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) return fail(fd, errno, file, error);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(fd, errno, file, error);
    return fd;
}

FILE* openLogStream(const std::filesystem::path& file, std::string* error) {
    const int fd = openLogFile(file, error);
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, "wb");
    if (!stream) fail(fd, errno, file, error);
    return stream;
}

}  // namespace platform

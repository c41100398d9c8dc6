/*
 * Opens log files through TextFile::OpenInPlace and turns a failure into an error text plus errno.
 * The stream form wraps the descriptor of the plain form.
 */
#include "platform/LogFile.h"

#include <unistd.h>

#include <cerrno>

#include "platform/Helpers.h"
#include "xml/TextFile.h"

namespace platform {

namespace {

int fail(int fd, int code, const std::filesystem::path& file, std::string* error) {
    if (fd >= 0) ::close(fd);
    if (error) *error = file.string() + ": " + GetSystemErrorString(static_cast<uint32_t>(code));
    // Set last, since the calls above may change errno.
    errno = code;
    return -1;
}

}  // namespace

int openLogFile(const std::filesystem::path& file, std::string* error) {
    const int fd = TextFile::OpenInPlace(file.string());
    if (fd < 0) return fail(-1, errno, file, error);
    return fd;
}

FILE* openLogStream(const std::filesystem::path& file, std::string* error) {
    const int fd = openLogFile(file, error);
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, "wb");
    // A failed fdopen leaves the descriptor open, so fail closes it.
    if (!stream) fail(fd, errno, file, error);
    return stream;
}

}  // namespace platform

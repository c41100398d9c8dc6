/*
 * Wraps POSIX shared memory and named semaphores for use between processes. A block holds a
 * descriptor and a mapping: the open calls get the descriptor, mapWhole records the size and maps
 * it, and the text calls go through the descriptor after a fresh size check. Opening either kind
 * of object first closes what it held, and closing leaves the name in the system until unlink.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {

SharedMemoryBlock::~SharedMemoryBlock() { close(); }

int SharedMemoryBlock::mapWhole() {
    struct stat info {};
    if (fstat(m_fd, &info) != 0) return errno;
    m_size = static_cast<size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty object stays open with a null data pointer.
    if (m_size == 0) return 0;
    void* view = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (view == MAP_FAILED) return errno;
    m_data = static_cast<char*>(view);
    return 0;
}

int SharedMemoryBlock::openExisting(const std::string& name) {
    close();
    m_fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (m_fd < 0) return errno;
    const int error = mapWhole();
    if (error != 0) close();
    return error;
}

int SharedMemoryBlock::create(const std::string& name, size_t size) {
    close();
    m_fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (m_fd < 0) return errno;
    int error = ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
    if (error == 0) error = mapWhole();
    if (error != 0) {
        close();
        // O_EXCL proves that this call made the name, so removing it cannot hit another program's
        // object; left behind, it would fail the next create with EEXIST.
        shm_unlink(name.c_str());
    }
    return error;
}

bool SharedMemoryBlock::holds(size_t bytes) const {
    struct stat info {};
    return m_fd >= 0 && fstat(m_fd, &info) == 0 && static_cast<unsigned long long>(info.st_size) >= bytes;
}

bool SharedMemoryBlock::readText(size_t limit, std::string* text) const {
    text->clear();
    if (!holds(limit)) return false;
    std::vector<char> bytes(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = pread(m_fd, bytes.data() + got, limit - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        // A short read is an object shrunk between the look and the read.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    // Without a NUL inside the limit, all `limit` bytes become the text.
    text->assign(bytes.data(), strnlen(bytes.data(), limit));
    return true;
}

bool SharedMemoryBlock::writeText(const std::string& text, size_t limit) {
    // Equality is refused to keep room for the NUL: with a limit of 8, 7 characters fit and 8 do
    // not.
    if (text.size() >= limit || !holds(limit)) return false;
    const size_t total = text.size() + 1;
    size_t put = 0;
    while (put < total) {
        const ssize_t n = pwrite(m_fd, text.c_str() + put, total - put, static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

int SharedMemoryBlock::resize(size_t size) {
    if (m_fd < 0) return EBADF;
    // The mapping and m_size keep their old values; holds and the text calls see the new size.
    return ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

void SharedMemoryBlock::close() {
    // munmap needs the size that was mapped, so m_size is cleared only afterwards.
    if (m_data) munmap(m_data, m_size);
    if (m_fd >= 0) ::close(m_fd);
    m_data = nullptr;
    m_size = 0;
    m_fd = -1;
}

void SharedMemoryBlock::unlink(const std::string& name) { shm_unlink(name.c_str()); }

NamedSemaphore::~NamedSemaphore() { close(); }

int NamedSemaphore::openExisting(const std::string& name) {
    close();
    sem_t* sem = sem_open(name.c_str(), 0);
    if (sem == SEM_FAILED) return errno;
    m_sem = sem;
    return 0;
}

int NamedSemaphore::create(const std::string& name) {
    close();
    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, S_IRUSR | S_IWUSR, 0u);
    if (sem == SEM_FAILED) return errno;
    m_sem = sem;
    return 0;
}

void NamedSemaphore::close() {
    if (m_sem) sem_close(m_sem);
    m_sem = nullptr;
}

void NamedSemaphore::unlink(const std::string& name) { sem_unlink(name.c_str()); }

void NamedSemaphore::set() {
    if (!m_sem) return;
    int value = 0;
    // One pending signal is enough: two sets in a row release one wait, not two.
    if (sem_getvalue(m_sem, &value) == 0 && value > 0) return;
    sem_post(m_sem);
}

void NamedSemaphore::reset() {
    if (!m_sem) return;
    while (sem_trywait(m_sem) == 0) {}
}

NamedSemaphore::WaitResult NamedSemaphore::wait(unsigned timeoutMs, int* error) {
    if (!m_sem) {
        if (error) *error = EBADF;
        return WaitResult::Failed;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // sem_clockwait rejects a nanosecond part of a full second or more, so it is carried: 1500 ms
    // from 10.7 s gives 11 s and 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(m_sem, CLOCK_MONOTONIC, &deadline) == 0) return WaitResult::Signalled;
        // The deadline is absolute, so going round again after a signal does not lengthen the
        // wait.
        if (errno == EINTR) continue;
        if (errno == ETIMEDOUT) return WaitResult::TimedOut;
        if (error) *error = errno;
        return WaitResult::Failed;
    }
}

}  // namespace platform

#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {

SharedMemoryBlock::~SharedMemoryBlock() { close(); }

int SharedMemoryBlock::mapWhole() {
    struct stat info {};
    if (fstat(m_fd, &info) != 0) return errno;
    m_size = static_cast<size_t>(info.st_size);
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
        shm_unlink(name.c_str());
    }
    return error;
}

void SharedMemoryBlock::close() {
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
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(m_sem, CLOCK_MONOTONIC, &deadline) == 0) return WaitResult::Signalled;
        if (errno == EINTR) continue;
        if (errno == ETIMEDOUT) return WaitResult::TimedOut;
        if (error) *error = errno;
        return WaitResult::Failed;
    }
}

}  // namespace platform

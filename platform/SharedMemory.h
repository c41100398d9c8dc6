#pragma once
// Named POSIX shared-memory blocks and named semaphores: the two kinds of object a host program
// shares with the configurator. The host creates them; the configurator opens them without create.
#include <semaphore.h>

#include <cstddef>
#include <string>

namespace platform {

// One shared-memory object mapped whole at the size it had when opened. The other side may shrink
// the object later: the texts are read and written through the object's descriptor, each after a
// look at its present size, so a shrunken object is a failed access, never a SIGBUS.
class SharedMemoryBlock {
public:
    SharedMemoryBlock() = default;
    ~SharedMemoryBlock();
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    // Opens an existing object ("/name") read-write. 0, or the errno of the step that failed; a
    // block of size 0 opens with no mapping.
    int openExisting(const std::string& name);
    // Creates a new object of `size` bytes (owner access only, zero-filled); an existing one fails
    // with EEXIST.
    int create(const std::string& name, size_t size);
    void close();
    static void unlink(const std::string& name);

    // The start of the object up to its first NUL, at most `limit` bytes. False when the object no
    // longer holds `limit` bytes (or is not open).
    bool readText(size_t limit, std::string* text) const;
    // Writes `text` and its NUL at the start. False when the object no longer holds `limit` bytes
    // or the text and its NUL do not fit in `limit`.
    bool writeText(const std::string& text, size_t limit);
    // True while the object still holds `bytes` bytes.
    bool holds(size_t bytes) const;
    // Sets the object's size (the host's side; a hostile host's probe in tests).
    int resize(size_t size);

    bool isOpen() const { return m_fd >= 0; }
    char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    int mapWhole();

    int m_fd = -1;
    char* m_data = nullptr;
    size_t m_size = 0;
};

// A named semaphore used as an auto-reset event: set() posts only while the value is 0, reset()
// drains it, a wait consumes one signal. Waits run on CLOCK_MONOTONIC, so a change of the wall clock
// neither shortens nor stretches them.
class NamedSemaphore {
public:
    enum class WaitResult { Signalled, TimedOut, Failed };

    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // 0 or errno.
    int openExisting(const std::string& name);
    int create(const std::string& name);
    void close();
    static void unlink(const std::string& name);

    bool isOpen() const { return m_sem != nullptr; }
    void set();
    void reset();
    // errno of a failed wait in `error` (EINTR is waited through).
    WaitResult wait(unsigned timeoutMs, int* error = nullptr);

private:
    sem_t* m_sem = nullptr;
};

}  // namespace platform

#pragma once
// Fixed-size object pool for the document nodes and attributes. A large dictionary holds hundreds of
// thousands of them; taking them from per-thread free lists instead of the general heap makes loading and
// dropping such a document several times cheaper. Each thread keeps a bounded cache and trades batches
// with one shared list, so objects freed on another thread than the one that allocated them are reused,
// never accumulated. Memory goes back to the shared list, not to the system, much as the heap keeps it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SOLVANE_XML_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOLVANE_XML_POOL 0
#endif
#endif
#ifndef SOLVANE_XML_POOL
#define SOLVANE_XML_POOL 1  // without it the address sanitizer sees every node's use after free
#endif

namespace xmlpool {

template <size_t Size>
class Pool {
    static constexpr size_t kSlot =
        (Size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    static constexpr size_t kBatch = 512;

    struct Free {
        Free* next;
    };
    // Whole batches of kBatch free slots travel between threads, so no list is ever walked.
    struct Shared {
        std::mutex mutex;
        std::vector<Free*> batches;
    };
    // Trivially destructible, so it stays usable while the thread's other objects are destroyed.
    struct Cache {
        Free* current = nullptr;  // up to kBatch slots
        size_t count = 0;
        Free* spare = nullptr;  // a full batch or null
        bool closed = false;
    };
    struct CacheCloser {
        ~CacheCloser() {
            Cache& c = cache();
            if (c.spare) pushBatch(c.spare);
            c.spare = nullptr;
            while (c.current) {  // a partial batch goes back one slot at a time, once per thread
                Free* f = c.current;
                c.current = f->next;
                pushSingle(f);
            }
            c.count = 0;
            c.closed = true;
        }
    };

    static Shared& shared() {
        static Shared* s = new Shared;  // lives as long as the process: objects may be freed at any exit stage
        return *s;
    }
    static Cache& cache() {
        static thread_local Cache c;
        return c;
    }
    static void registerCloser() {
        static thread_local CacheCloser closer;
        (void)closer;
    }

    static void pushBatch(Free* batch) {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        s.batches.push_back(batch);
    }

    // Slots freed after the thread's cache closed: gathered into one shared partial batch.
    static void pushSingle(Free* f) {
        static Free* partial = nullptr;
        static size_t partialCount = 0;
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        f->next = partial;
        partial = f;
        if (++partialCount == kBatch) {
            s.batches.push_back(partial);
            partial = nullptr;
            partialCount = 0;
        }
    }

    static Free* takeBatch() {
        Shared& s = shared();
        {
            std::lock_guard lock(s.mutex);
            if (!s.batches.empty()) {
                Free* batch = s.batches.back();
                s.batches.pop_back();
                return batch;
            }
        }
        auto* block = static_cast<char*>(::operator new(kSlot* kBatch));
        Free* list = nullptr;
        for (size_t i = kBatch; i-- > 0;) {  // handed out in address order
            auto* f = reinterpret_cast<Free*>(block + i * kSlot);
            f->next = list;
            list = f;
        }
        return list;
    }

public:
    static void* allocate() {
        Cache& c = cache();
        if (c.closed) return ::operator new(kSlot);
        if (!c.current) {
            registerCloser();
            if (c.spare) {
                c.current = c.spare;
                c.spare = nullptr;
            } else {
                c.current = takeBatch();
            }
            c.count = kBatch;
        }
        Free* f = c.current;
        c.current = f->next;
        --c.count;
        return f;
    }

    static void deallocate(void* p) {
        Cache& c = cache();
        auto* f = static_cast<Free*>(p);
        if (c.closed) return pushSingle(f);
        if (c.count == kBatch) {
            registerCloser();
            if (c.spare) pushBatch(c.spare);
            c.spare = c.current;
            c.current = nullptr;
            c.count = 0;
        }
        f->next = c.current;
        c.current = f;
        ++c.count;
    }
};

template <class T>
void* allocate(size_t size) {
#if SOLVANE_XML_POOL
    if (size == sizeof(T)) return Pool<sizeof(T)>::allocate();
#endif
    return ::operator new(size);
}

template <class T>
void deallocate(void* p, [[maybe_unused]] size_t size) noexcept {
    if (!p) return;
#if SOLVANE_XML_POOL
    if (size == sizeof(T)) return Pool<sizeof(T)>::deallocate(p);
#endif
    ::operator delete(p);
}

// Bump allocation for the nodes and attributes that one parse makes: they lie side by side in the order
// they are read, so building, walking and dropping the tree touch memory in sequence. Nothing is freed
// one by one; the blocks go when the arena is released, after every object in them was destroyed.
// Full-size blocks return to a shared list (bounded) rather than to the system, so a program that loads
// one large document after another does not fault fresh pages in for each.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { Release(); }

    // `align` is a power of two no larger than the blocks' own alignment.
    void* allocate(size_t size, size_t align = kAlign) {
        // Texts leave the next free byte anywhere.
        const uintptr_t next = reinterpret_cast<uintptr_t>(m_next);
        const uintptr_t at = (next + align - 1) & ~(align - 1);
        if (at - next + size > static_cast<size_t>(m_end - m_next)) {
            grow(size);
            m_next += size;
            return m_next - size;
        }
        m_next = reinterpret_cast<char*>(at + size);
        return reinterpret_cast<char*>(at);
    }

    // Bytes of a text: no alignment.
    void* allocateBytes(size_t size) {
        if (static_cast<size_t>(m_end - m_next) < size) grow(size);
        void* p = m_next;
        m_next += size;
        return p;
    }

    void Release() noexcept {
        while (m_blocks) {
            Block* b = m_blocks;
            m_blocks = b->previous;
            if (b->bytes != kLargestBlock || !Spares().put(b)) ::operator delete(b);
        }
        m_next = m_end = nullptr;
        m_blockSize = kFirstBlock;
    }

private:
    static constexpr size_t kAlign = alignof(std::max_align_t);
    static constexpr size_t kFirstBlock = 2 * 1024;  // small documents stay small
    static constexpr size_t kLargestBlock = 64 * 1024;
    static constexpr size_t kSpareLimit = 1024;  // 64 MB kept at most
    struct alignas(std::max_align_t) Block {
        Block* previous;
        size_t bytes;
    };
    struct SpareList {
        std::mutex mutex;
        Block* head = nullptr;
        size_t count = 0;
        bool put(Block* b) noexcept {
            std::lock_guard lock(mutex);
            if (count == kSpareLimit) return false;
            b->previous = head;
            head = b;
            ++count;
            return true;
        }
        Block* take() noexcept {
            std::lock_guard lock(mutex);
            Block* b = head;
            if (b) {
                head = b->previous;
                --count;
            }
            return b;
        }
    };
    static SpareList& Spares() {
        static SpareList* s = new SpareList;  // lives as long as the process, like the pool's lists
        return *s;
    }

    void grow(size_t size) {
        if (m_blockSize < kLargestBlock && m_blocks) m_blockSize *= 2;
        Block* b = nullptr;
        size_t bytes = m_blockSize;
        if (size + sizeof(Block) > bytes) {
            bytes = size + sizeof(Block);
        } else if (bytes == kLargestBlock) {
            b = Spares().take();
        }
        if (!b) {
            b = static_cast<Block*>(::operator new(bytes));
            b->bytes = bytes;
        }
        b->previous = m_blocks;
        m_blocks = b;
        m_next = reinterpret_cast<char*>(b) + sizeof(Block);
        m_end = reinterpret_cast<char*>(b) + bytes;
    }

    Block* m_blocks = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
    size_t m_blockSize = kFirstBlock;
};

}  // namespace xmlpool

// Clearing large zero-initialised buffers (static storage or anonymous maps)
// without writing them: the pages wholly inside the buffer are handed back to
// the kernel, which maps fresh zero pages on the next touch, and only the
// partial pages at the two ends are written. A buffer never touched since the
// process started costs one system call instead of a page fault per page, and
// a touched one gives its memory back. Never use it on memory backed by a
// file (initialised data): handing such pages back restores the file's bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Buffers cleared this way are best page-aligned with a size in whole pages
// (alignas(kPsxFreshPage)): then nothing of them is written at all. A system
// with larger pages refuses the advice on 4 KiB boundaries and the buffer is
// simply written.
constexpr size_t kPsxFreshPage = 4096;

inline void psx_clear_fresh(void* buffer, size_t bytes) {
    constexpr size_t page = kPsxFreshPage;
    auto* const p = static_cast<unsigned char*>(buffer);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = begin + bytes;
    const uintptr_t first = (begin + page - 1) & ~uintptr_t(page - 1);
    const uintptr_t last = end & ~uintptr_t(page - 1);
    if (first >= last || ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(p, 0, bytes);
        return;
    }
    std::memset(p, 0, first - begin);
    std::memset(reinterpret_cast<void*>(last), 0, end - last);
}

// Maps the pages of [buffer, buffer + bytes) that the program is about to
// write anyway, in one system call. On this kind of host every first touch
// of a page is a trap that costs far more than mapping a batch of pages at
// once; a page mapped here still costs a little at its first touch, but much
// less. Only whole pages inside the range are asked for; a kernel without the
// request (before Linux 5.14) leaves them to be faulted in as before. Never
// changes the memory's contents.
inline void psx_populate_for_write(void* buffer, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr size_t page = kPsxFreshPage;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t first = (begin + page - 1) & ~uintptr_t(page - 1);
    const uintptr_t last = (begin + bytes) & ~uintptr_t(page - 1);
    if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

// Copies `bytes` from `src` to `dst` page by page, leaving alone the pages
// that already hold the same bytes: resetting a large record in initialised
// data to its first state then writes (and so copies out of the file) only
// what changed since the program started.
inline void psx_copy_changed(void* dst, const void* src, size_t bytes) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    while (bytes) {
        // Chunks end on the destination's page boundaries.
        const size_t into = reinterpret_cast<uintptr_t>(d) & (kPsxFreshPage - 1);
        const size_t n = bytes < kPsxFreshPage - into ? bytes : kPsxFreshPage - into;
        if (std::memcmp(d, s, n) != 0) std::memcpy(d, s, n);
        d += n;
        s += n;
        bytes -= n;
    }
}

// A large array of plain records (diagnostic rings) in its own anonymous
// mapping instead of static storage, mapped on first use. The mapping's pages
// cost nothing until written, and unlike static storage they are not a root
// the sanitizer builds' leak checker reads through at every exit: a hundred
// megabytes of rings in static storage made every test process pay for that
// scan. The records must hold no pointers to allocations (the leak checker
// does not see them here). Constant-initialised and trivially destructible, so
// it is safe at any point of start-up and exit.
template <typename T, size_t N>
class FreshArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                  "plain records only");

public:
    constexpr FreshArray() = default;
    T* data() {
        T* p = ptr_.load(std::memory_order_acquire);
        return p ? p : map();
    }
    T& operator[](size_t i) { return data()[i]; }
    static constexpr size_t size() { return N; }
    static constexpr size_t bytes() { return N * sizeof(T); }

private:
    T* map() {
        void* m = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) {
            std::fprintf(stderr, "fennrel: out of address space for a %zu-byte diagnostic ring\n", bytes());
            std::abort();
        }
        T* expected = nullptr;
        if (!ptr_.compare_exchange_strong(expected, static_cast<T*>(m), std::memory_order_acq_rel)) {
            ::munmap(m, bytes());  // another thread mapped it first
            return expected;
        }
        return static_cast<T*>(m);
    }
    std::atomic<T*> ptr_{nullptr};
};

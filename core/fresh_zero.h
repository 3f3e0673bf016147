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
#include <cstdint>
#include <cstring>

inline void psx_clear_fresh(void* buffer, size_t bytes) {
    static const size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t(4096);
    }();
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

// Whole writes to a file descriptor, retried on interruption and on short
// writes. Only write(2) is called, so it may be used in a signal handler.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// 0 once every byte is written; else the failure's errno (ENOSPC when the
// device takes no byte at all).
inline int psx_write_all(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t w = ::write(fd, p, length);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return ENOSPC;
        p += w;
        length -= size_t(w);
    }
    return 0;
}

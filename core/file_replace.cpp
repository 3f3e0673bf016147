#include "core/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/fd_io.h"

extern "C" int psx_replace_file(const char* path, const void* data, size_t length) {
    if (!path || !*path) return ENOENT;
    char tmp[4096];
    const size_t base = std::strlen(path);
    if (base > 4000) return ENAMETOOLONG;
    std::memcpy(tmp, path, base);
    size_t n = base;
    tmp[n++] = '.';
    char digits[24];
    size_t d = 0;
    for (unsigned long long pid = static_cast<unsigned long long>(::getpid()); pid || d == 0; pid /= 10)
        digits[d++] = char('0' + pid % 10);
    while (d) tmp[n++] = digits[--d];
    std::memcpy(tmp + n, ".tmp", 5);
    // A leftover of an earlier process with the same id goes first; a link
    // there is removed, not followed.
    ::unlink(tmp);
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    int err = psx_write_all(fd, data, length);
    if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp, path) != 0) err = errno;
    if (err != 0) ::unlink(tmp);
    return err;
}

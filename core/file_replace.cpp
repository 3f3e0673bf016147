#include "core/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/fd_io.h"

namespace {

// A rename is only as durable as the folder entry that names the file: the
// folder holding `path` (its first `length` bytes are the file's name) is
// synced after the rename, so a power cut cannot bring back the old file or
// leave the temporary one. `buf` holds at least 4096 bytes. A folder that
// cannot be opened or synced is no failure of the replacement itself: the
// target already holds the new bytes.
void sync_folder_of(const char* path, size_t length, char* buf) {
    size_t slash = length;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    if (slash == 0) {
        std::memcpy(buf, ".", 2);
    } else {
        const size_t keep = slash > 1 ? slash - 1 : 1;  // "/name" keeps the root
        std::memcpy(buf, path, keep);
        buf[keep] = '\0';
    }
    const int fd = ::open(buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Puts the finished temporary file `tmp` in the place of `path` without
// renaming it over the old file: the two names are exchanged and the old
// file, now under the temporary name, is removed. ext4 starts writing back
// the data of a file renamed over another one (so that a power cut does not
// leave it empty), which cost more than the rest of a short run's exit for
// a report nobody keeps. A reader still finds the old file or the new one
// whole at `path`; only a power cut may leave the newest report empty. A
// missing target, a folder in its place (which must make the replacement
// fail as a rename does) or a file system without the exchange take the
// plain rename.
int swap_into_place(const char* tmp, const char* path) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) &&
        ::renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
        if (::unlink(tmp) == 0 || errno == ENOENT) return 0;
        // A folder took the target's place after the look: it goes back.
        const int err = errno;
        if (::renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) == 0) ::unlink(tmp);
        return err;
    }
    return ::rename(tmp, path) == 0 ? 0 : errno;
}

// True when `path` is a regular file of one name that holds exactly the
// `length` bytes of `data` (read through `buf` of `size` bytes; never
// through a link). The unsynced reports of a run that ended as the last one
// did are left in place then: making, renaming and removing a file cost more
// than reading the old one back.
bool holds_already(const char* path, const void* data, size_t length, char* buf, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size >= 0 &&
                static_cast<unsigned long long>(st.st_size) == length;
    const char* want = static_cast<const char*>(data);
    size_t done = 0;
    while (same && done < length) {
        const size_t ask = length - done < size ? length - done : size;
        const ssize_t n = ::read(fd, buf, ask);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || std::memcmp(buf, want + done, size_t(n)) != 0) same = false;
        else done += size_t(n);
    }
    // Nothing beyond the bytes (a file that grew since the look).
    if (same) same = ::read(fd, buf, 1) == 0;
    ::close(fd);
    return same;
}

}  // namespace

namespace {

int replace_file(const char* path, const void* data, size_t length, bool durable) {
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
    if (!durable && holds_already(path, data, length, tmp + n + 5, sizeof tmp - n - 5)) return 0;
    // A leftover of an earlier process with the same id (a file or a link:
    // removed, not followed) is taken away only when it is there, so the
    // usual case costs one look-up of the name.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(tmp, kFlags, 0644);
    if (fd < 0 && errno == EEXIST && ::unlink(tmp) == 0) fd = ::open(tmp, kFlags, 0644);
    if (fd < 0) return errno;
    int err = psx_write_all(fd, data, length);
    if (durable && err == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) {
        if (!durable) err = swap_into_place(tmp, path);
        else if (::rename(tmp, path) != 0) err = errno;
    }
    if (err != 0) {
        ::unlink(tmp);
        return err;
    }
    if (durable) sync_folder_of(path, base, tmp);
    return 0;
}

}  // namespace

extern "C" int psx_replace_file(const char* path, const void* data, size_t length) {
    return replace_file(path, data, length, true);
}

extern "C" int psx_replace_file_unsynced(const char* path, const void* data, size_t length) {
    return replace_file(path, data, length, false);
}

// Card file reading and atomic publishing.
#include "input/memcard/card_file.h"

#include "core/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace memcard_file {
namespace {

uint32_t s_temp_counter = 0;

std::string errno_text(int e) { return std::strerror(e); }

bool write_all(int fd, const uint8_t* p, size_t n, int* err) {
    const int e = psx_write_all(fd, p, n);
    if (e != 0) *err = e;
    return e == 0;
}

// Reads up to n bytes; returns the count, -1 on a read error.
ssize_t read_up_to(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void sync_folder(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Moves tmp to path without ever replacing an existing file.
int move_exclusive(const char* tmp, const char* path) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
    // A folder without the no-replace rename: a hard link fails on an existing name.
    if (::link(tmp, path) != 0) return -1;
    ::unlink(tmp);
    return 0;
}

}  // namespace

LoadStatus load(const char* path, Loaded* out, std::string* error) {
    return load(path, out->image, &out->tail, &out->tail_unreadable, error);
}

LoadStatus load(const char* path, uint8_t* image, std::vector<uint8_t>* tail_out, bool* tail_unreadable,
                std::string* error) {
    tail_out->clear();
    *tail_unreadable = false;
    // Opened without waiting: a FIFO or device named as a card is refused
    // below instead of blocking the run (or the launcher's card page).
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        *error = errno_text(e);
        return e == ENOENT ? LoadStatus::missing : LoadStatus::unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        return LoadStatus::unreadable;
    }
    const ssize_t n = read_up_to(fd, image, MEMCARD_IMAGE_BYTES);
    if (n < 0) {
        *error = errno_text(errno);
        ::close(fd);
        return LoadStatus::unreadable;
    }
    if (n < MEMCARD_IMAGE_BYTES) {
        ::close(fd);
        *error = std::to_string(n) + " bytes, a card image has " + std::to_string(MEMCARD_IMAGE_BYTES);
        return LoadStatus::not_a_card;
    }
    // The tail: up to 131,072 bytes; one more byte makes it unreadable. The
    // buffer is as long as the file says (plus the byte that would show it
    // grew), so that a plain card does not take and clear 128 KiB for nothing.
    size_t room = MEMCARD_TAIL_MAX + 1;
    if (S_ISREG(st.st_mode) && st.st_size >= MEMCARD_IMAGE_BYTES)
        room = std::min<size_t>(room, size_t(st.st_size - MEMCARD_IMAGE_BYTES) + 1);
    std::vector<uint8_t> tail(room);
    ssize_t t = read_up_to(fd, tail.data(), tail.size());
    if (t == ssize_t(room) && room <= MEMCARD_TAIL_MAX) {
        // Longer than when it was measured: read on into a full-size buffer.
        tail.resize(MEMCARD_TAIL_MAX + 1);
        const ssize_t more = read_up_to(fd, tail.data() + room, tail.size() - room);
        t = more < 0 ? more : t + more;
    }
    ::close(fd);
    if (t < 0 || t > MEMCARD_TAIL_MAX) {
        *tail_unreadable = true;
    } else {
        tail.resize(size_t(t));
        *tail_out = std::move(tail);
    }
    return LoadStatus::ok;
}

int publish(const char* link_path, const uint8_t* image, const uint8_t* tail, uint32_t tail_length, bool exclusive,
            std::string* error) {
    if (!link_path || !*link_path) {
        *error = "no path";
        return -1;
    }
    // A card reached through a symbolic link is written where the link
    // points: renaming over the link itself would leave the player's real
    // card file behind, no longer saved to.
    std::string resolved = link_path;
    struct stat lst {};
    if (::lstat(link_path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(link_path, nullptr)) {
            resolved = real;
            std::free(real);
        }
    }
    const char* path = resolved.c_str();
    // Only a regular file is replaced: renaming over a FIFO or a device (the
    // target of a link in the card's place) would take it away.
    struct stat there {};
    if (::stat(path, &there) == 0 && !S_ISREG(there.st_mode)) {
        *error = std::string(path) + ": it is not a regular file";
        return -1;
    }
    int last_errno = 0;
    for (int attempt = 0; attempt < 32; ++attempt) {
        const std::string tmp = std::string(path) + ".tmp." + std::to_string(static_cast<unsigned long>(::getpid())) + "." +
                                std::to_string(++s_temp_counter);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        int err = 0;
        bool ok = write_all(fd, image, MEMCARD_IMAGE_BYTES, &err) &&
                  (tail_length == 0 || write_all(fd, tail, tail_length, &err));
        if (ok && ::fsync(fd) != 0) ok = false, err = errno;
        if (::close(fd) != 0 && ok) ok = false, err = errno;
        if (!ok) {
            ::unlink(tmp.c_str());
            *error = "cannot write " + tmp + ": " + errno_text(err);
            return -1;
        }
        const int moved = exclusive ? move_exclusive(tmp.c_str(), path) : ::rename(tmp.c_str(), path);
        if (moved != 0) {
            const int e = errno;
            ::unlink(tmp.c_str());
            *error = e == EEXIST ? std::string("a file appeared there meanwhile") : errno_text(e);
            return -1;
        }
        sync_folder(path);
        return 0;
    }
    *error = "cannot create a temporary file beside it: " + errno_text(last_errno);
    return -1;
}

}  // namespace memcard_file

/*
 * Opens and reads files only if they are regular and within a size cap, and records why not in an
 * Outcome. open_regular does the checking, and fopen_regular and read_capped build on the
 * descriptor it returns. classify and replaceable judge a path by stat alone, without opening it.
 * A cap of 0 means no limit.
 */
#include "core/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace psx_file {

namespace {

Refusal kind_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return Refusal::none;
    if (S_ISDIR(st.st_mode)) return Refusal::folder;
    return Refusal::not_regular;
}

const char* special_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

}  // namespace

// Uses a larger unit only when it divides exactly: 2048 gives "2 KiB", 1536 stays "1536 bytes".
std::string size_text(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string Outcome::reason() const {
    switch (refusal) {
    case Refusal::none: return "read";
    case Refusal::missing: return "no such file";
    case Refusal::folder: return "it is a folder";
    case Refusal::not_regular: return std::string("it is ") + special_kind(mode_t(mode));
    case Refusal::too_large: return "it is larger than " + size_text(cap);
    case Refusal::unreadable: return error ? std::string(std::strerror(error)) : std::string("it cannot be read");
    }
    return "it cannot be read";
}

// On success the caller owns the descriptor and must close it; on refusal the result is -1 and
// nothing stays open.
int open_regular(const char* path, uint64_t cap, Outcome& out) {
    out = Outcome{};
    out.cap = cap;
    if (!path || !*path) {
        out.refusal = Refusal::missing;
        return -1;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        out.error = errno;
        out.refusal = out.error == ENOENT || out.error == ENOTDIR ? Refusal::missing : Refusal::unreadable;
        if (out.error == ENXIO) {
            // A socket (or a FIFO with no writer opened for writing) answers
            // ENXIO: not a file in any case.
            out.refusal = Refusal::not_regular;
            out.error = 0;
            // Lets reason() answer "it is a socket", since no descriptor exists to ask for the
            // real mode.
            out.mode = S_IFSOCK;
        }
        return -1;
    }
    struct stat st {};
    // Asks the open descriptor rather than the path, so the answer holds for the very file that
    // will be read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        out.error = errno;
        out.refusal = Refusal::unreadable;
        ::close(fd);
        return -1;
    }
    out.mode = uint32_t(st.st_mode);
    out.refusal = kind_of(st);
    if (out.refusal != Refusal::none) {
        ::close(fd);
        return -1;
    }
    out.size = uint64_t(st.st_size);
    if (cap && out.size > cap) {
        out.refusal = Refusal::too_large;
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was needed only for the open; callers get an ordinary blocking descriptor.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::FILE* fopen_regular(const char* path, uint64_t cap, Outcome& out) {
    const int fd = open_regular(path, cap, out);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        // Saved before close, which may change errno. After a successful fdopen the stream owns
        // the descriptor, and fclose releases both.
        out.error = errno;
        out.refusal = Refusal::unreadable;
        ::close(fd);
    }
    return f;
}

Outcome read_capped(const std::string& path, uint64_t cap, std::string& text) {
    text.clear();
    Outcome out;
    const int fd = open_regular(path.c_str(), cap, out);
    if (fd < 0) return out;
    text.reserve(size_t(out.size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = errno;
            out.refusal = Refusal::unreadable;
            text.clear();
            break;
        }
        if (n == 0) break;
        // The file can grow after its size was checked, so the cap is tested again before each
        // append. With cap 100000, 65536 bytes held and 40000 more read, the total of 105536 is
        // refused and text comes back empty.
        if (cap && text.size() + size_t(n) > cap) {
            out.refusal = Refusal::too_large;
            text.clear();
            break;
        }
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    // Reports the bytes really read, which may differ from the size seen at open.
    if (out.ok()) out.size = text.size();
    return out;
}

// stat follows symbolic links, so a link is judged by its target and a dangling one counts as
// missing.
Outcome classify(const std::string& path) {
    Outcome out;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        out.error = path.empty() ? ENOENT : errno;
        out.refusal = out.error == ENOENT || out.error == ENOTDIR ? Refusal::missing : Refusal::unreadable;
        return out;
    }
    out.mode = uint32_t(st.st_mode);
    out.refusal = kind_of(st);
    out.size = uint64_t(st.st_size);
    return out;
}

// A missing file returns true while out.refusal stays missing, so callers should go by the return
// value.
bool replaceable(const std::string& path, uint64_t cap, Outcome& out) {
    out = classify(path);
    out.cap = cap;
    if (out.refusal == Refusal::missing) return true;
    if (out.ok() && cap && out.size > cap) out.refusal = Refusal::too_large;
    return out.ok();
}

}  // namespace psx_file

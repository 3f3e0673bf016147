/*
 * Writes whole files through a temporary name and a final link or rename, escapes text for JSON
 * strings, joins capture paths, and keeps an append-only line log on a raw file descriptor. The
 * file writers report failure by return value and errno, which they restore where a clean-up call
 * could overwrite it. RouteLineLog's methods share the descriptor and the length of the whole
 * lines, which append and cut_back change only after the file itself has changed.
 */
#include "state/route_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool route_file_put(const std::string& path, const void* bytes, size_t length, unsigned mode, bool create) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    char tmp[4200];
    static unsigned serial = 0;
    // The temporary name only adds to the target path, so both sit in one directory, as link() and
    // rename() cannot cross file systems. A name that would be cut off is refused, since it could
    // be some other file's.
    const int n = std::snprintf(tmp, sizeof tmp, "%s.%ld.%u.tmp", path.c_str(), long(getpid()), ++serial);
    if (n < 0 || size_t(n) >= sizeof tmp) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode & 0777) == 0;
    const char* p = static_cast<const char*>(bytes);
    size_t left = length;
    while (ok && left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            ok = false;
            break;
        }
        p += w;
        left -= size_t(w);
    }
    // errno is kept here because close() and unlink() may change it. A close() error counts only
    // if the writing went well, so the first failure is the one reported.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        // link() refuses any existing name, a dangling link included.
        if (create) ok = ::link(tmp, path.c_str()) == 0;
        else ok = ::rename(tmp, path.c_str()) == 0;
        if (!ok) saved = errno;
    }
    // rename() has used up the temporary name, but after link() it is still a second name for the
    // new file.
    if (!ok || create) ::unlink(tmp);
    errno = ok ? 0 : saved;
    return ok;
}

void route_json_escape(std::string& out, const char* text) {
    if (!text) return;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++s;
            continue;
        }
        if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
            ++s;
            continue;
        }
        if (c < 0x80) {
            out += char(c);
            ++s;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, each continuation
        // byte 10xxxxxx, no overlong form, no surrogate, nothing past U+10FFFF.
        size_t len = 0;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        bool valid = len > 0;
        // The terminating NUL fails the continuation test, so a sequence cut short by the end of
        // the text is not read past it. For C3 A9, cp goes from 3 to (3 << 6) | 0x29 = 0xE9.
        for (size_t i = 1; valid && i < len; ++i) {
            if ((s[i] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (s[i] & 0x3F);
        }
        if (valid && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) valid = false;
        if (!valid) {
            out += "\\ufffd";
            ++s;
            continue;
        }
        out.append(reinterpret_cast<const char*>(s), len);
        s += len;
    }
}

std::string route_capture_path(const char* dir, const char* name) {
    if (!dir || !name) return {};
    std::string p = dir;
    if (!p.empty() && p.back() != '/') p += '/';
    p += name;
    if (p.size() >= 4096) return {};
    return p;
}

bool RouteLineLog::create(const std::string& path, unsigned mode) {
    close();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, mode & 0777);
    if (fd < 0) return false;
    if (::fchmod(fd, mode & 0777) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = saved;
        return false;
    }
    fd_ = fd;
    length_ = 0;
    return true;
}

bool RouteLineLog::append(const std::string& line) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(fd_, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int saved = w == 0 ? EIO : errno;
            // Part of the line may be in the file: cut it back to the last
            // whole line.
            if (done > 0 || w < 0) (void)!::ftruncate(fd_, off_t(length_));
            errno = saved;
            return false;
        }
        done += size_t(w);
    }
    length_ += line.size();
    return true;
}

bool RouteLineLog::cut_back(unsigned long long length) {
    // A longer length is refused because ftruncate() would pad the file with zero bytes. After a
    // cut, O_APPEND puts the next line at the new end without a seek.
    if (fd_ < 0 || length > length_) {
        errno = fd_ < 0 ? EBADF : EINVAL;
        return false;
    }
    if (::ftruncate(fd_, off_t(length)) != 0) return false;
    length_ = length;
    return true;
}

bool RouteLineLog::close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    // Forgotten even if close() failed, so the destructor cannot close a number that may by then
    // belong to another file.
    fd_ = -1;
    return ok;
}

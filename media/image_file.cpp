#include "media/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace PS1 {

ImageFile::~ImageFile() { close(); }

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool ImageFile::open(const std::string& path) {
    close();
    // Non-blocking, so naming a FIFO cannot hang the caller; only regular
    // files and block devices (a drive read as an image) hold sectors.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    return true;
}

void ImageFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

size_t ImageFile::read_at(uint64_t offset, void* out, size_t bytes) {
    if (fd_ < 0 || offset > uint64_t(INT64_MAX)) return 0;
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::pread(fd_, static_cast<uint8_t*>(out) + done, bytes - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

int64_t ImageFile::length() {
    if (fd_ < 0) return -1;
    const off_t end = ::lseek(fd_, 0, SEEK_END);  // also sizes block devices
    return end < 0 ? -1 : int64_t(end);
}

}  // namespace PS1

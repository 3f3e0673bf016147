// One disc image file held open for reading at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace PS1 {

// One image file, held open for the reader's lifetime.
class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(ImageFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool open(const std::string& path);  // read-only; regular files and block devices only
    void close();
    bool is_open() const { return fd_ >= 0; }
    // Bytes actually read at `offset` (short at the end of the file, 0 on error).
    size_t read_at(uint64_t offset, void* out, size_t bytes);
    // The file's length, or -1.
    int64_t length();

private:
    int fd_ = -1;
};

}  // namespace PS1

// The entries a hostile or careless hand puts where a program expects one of
// its files: nothing, an empty file, a folder, a FIFO with no writer, a link
// to /dev/zero, a 2 GiB sparse file. A reader must end at once with one line
// naming the file and why, and leave the entry as it was.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace fennrel_test {

enum class Hostile { missing, empty, folder, fifo, dev_zero, sparse_2g };

struct HostileCase {
    Hostile kind;
    const char* name;
    const char* reason;  // the words the reader's line gives ("" for none)
};

inline constexpr HostileCase kHostileCases[] = {
    {Hostile::folder, "folder", "it is a folder"},
    {Hostile::fifo, "fifo", "it is a FIFO"},
    {Hostile::dev_zero, "dev_zero", "it is a character device"},
    {Hostile::sparse_2g, "sparse_2g", "it is larger than"},
};

// Puts the entry at `path`; false when this machine cannot make it.
inline bool make_hostile(const std::filesystem::path& path, Hostile kind) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    switch (kind) {
    case Hostile::missing: return true;
    case Hostile::empty: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    case Hostile::folder: return std::filesystem::create_directory(path, ec);
    case Hostile::fifo: return ::mkfifo(path.c_str(), 0644) == 0;
    case Hostile::dev_zero: std::filesystem::create_symlink("/dev/zero", path, ec); return !ec;
    case Hostile::sparse_2g: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool ok = ::ftruncate(fd, off_t(2) << 30) == 0;
        ::close(fd);
        return ok;
    }
    }
    return false;
}

// True when the entry is still what make_hostile put there.
inline bool hostile_unchanged(const std::filesystem::path& path, Hostile kind) {
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0;
    switch (kind) {
    case Hostile::missing: return !there;
    case Hostile::empty: return there && S_ISREG(st.st_mode) && st.st_size == 0;
    case Hostile::folder: return there && S_ISDIR(st.st_mode);
    case Hostile::fifo: return there && S_ISFIFO(st.st_mode);
    case Hostile::dev_zero: return there && S_ISLNK(st.st_mode);
    case Hostile::sparse_2g: return there && S_ISREG(st.st_mode) && st.st_size == (off_t(2) << 30);
    }
    return false;
}

// Notes whether code under test opened the FIFO at `path`, and lets it go on
// when it did, so that a reader that waits on it fails the test instead of
// hanging it: a reader waiting at the open is met by a writer, and a writer
// that comes after it by a reader held open until the end.
struct FifoWatch {
    std::atomic<bool> done{false}, opened{false};
    std::thread thread;
    explicit FifoWatch(const std::string& path)
        : thread([this, path] {
              int hold = -1;
              while (!done) {
                  const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (w >= 0) {
                      opened = true;
                      ::close(w);
                  }
                  if (opened && hold < 0) hold = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              if (hold >= 0) ::close(hold);
          }) {}
    // True when the FIFO was opened.
    bool stop() {
        done = true;
        if (thread.joinable()) thread.join();
        return opened;
    }
    ~FifoWatch() { stop(); }
};

}  // namespace fennrel_test

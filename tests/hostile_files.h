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
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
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

// Stands by while code under test reads around a FIFO at `path`: a reader
// that waits on the FIFO (at its open, or for data) is let go on after 30
// seconds, so that the test fails instead of hanging. A reader that only
// looks at the entry and passes it by never needs it.
struct FifoWatch {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> rescued{false};
    std::thread thread;
    explicit FifoWatch(const std::string& path)
        : thread([this, path] {
              std::unique_lock<std::mutex> hold_lock(lock);
              if (wake.wait_for(hold_lock, std::chrono::seconds(30), [this] { return done; })) return;
              hold_lock.unlock();
              struct stat st {};
              if (::lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
              // Still in the reader's hands: a writer for a waiting reader,
              // a reader held open for a writer that comes after it.
              rescued = true;
              const int hold = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
              for (;;) {
                  {
                      std::lock_guard<std::mutex> g(lock);
                      if (done) break;
                  }
                  const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (w >= 0) ::close(w);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              if (hold >= 0) ::close(hold);
          }) {}
    // True when the reader had to be let go on.
    bool stop() {
        {
            std::lock_guard<std::mutex> g(lock);
            done = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
        return rescued;
    }
    ~FifoWatch() { stop(); }
};

}  // namespace fennrel_test

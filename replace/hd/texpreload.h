// The parallel runner of texture-pack preloads: a small pool, the calling
// thread included, that runs one function per item index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace psx_texpreload {

// Joins every joinable thread of the list when destroyed, also while
// unwinding.
struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

// Runs fn(i) once for each i in 0..count-1 on min(hardware threads,
// requested) workers (each at least 1, never more than items); returns how
// many items threw. A failure to start a thread propagates after the started
// ones are joined.
size_t run(size_t count, size_t threads, const std::function<void(size_t)>& fn);

// The first images a preload could not use, named once each on standard
// error (at most 8, then a count), so a broken file in a pack is found by
// its name rather than by a count alone. Safe to call from the workers.
struct FailedImages {
    std::mutex mutex;
    uint32_t named = 0, more = 0;
    void note(const std::string& path, const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        if (named < 8) {
            ++named;
            std::fprintf(stderr, "fennrel: HD texture %s cannot be used: %s\n", path.c_str(), why.c_str());
        } else {
            ++more;
        }
    }
    ~FailedImages() {
        if (more) std::fprintf(stderr, "fennrel: %u more HD textures cannot be used\n", unsigned(more));
    }
};

}  // namespace psx_texpreload

// The parallel runner of texture-pack preloads: a small pool, the calling
// thread included, that runs one function per item index.
#pragma once

#include <cstddef>
#include <functional>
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

}  // namespace psx_texpreload

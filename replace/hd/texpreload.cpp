/*
 * Workers draw item indices from one shared atomic counter, so a slow item does not hold up the
 * rest, and an exception from an item is counted instead of ending its thread.
 */
#include "replace/hd/texpreload.h"

#include <algorithm>
#include <atomic>

namespace psx_texpreload {

size_t run(size_t count, size_t threads, const std::function<void(size_t)>& fn) {
    const size_t hw = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t workers = std::min(hw, std::max<size_t>(1, threads));
    std::atomic<size_t> next{0};
    std::atomic<size_t> errors{0};
    const auto loop = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                fn(i);
            } catch (...) {
                errors.fetch_add(1);
            }
        }
    };
    // Declared outside the block so that Joiner, destroyed at its end, has joined all threads
    // before the error count is read.
    std::vector<std::thread> started;
    {
        Joiner joiner{started};
        // The caller takes one share itself: 3 items and 8 workers start 2 threads.
        const size_t extra = count > 1 ? std::min(workers, count) - 1 : 0;
        started.reserve(extra);
        for (size_t t = 0; t < extra; ++t) started.emplace_back(loop);
        loop();
    }
    return errors.load();
}

}  // namespace psx_texpreload

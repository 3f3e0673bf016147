// DuckStation-layout decoding: the decode cache the drawing thread requests
// images from and borrows pixels of, the worker thread that decodes (and
// writes dumps first), and the parallel preload at session start.
#include "replace/hd/duck_pack_internal.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "core/checked_file.h"

#include "replace/hd/texpreload.h"
#include "replace/hd/texture_image.h"

using namespace duck_pack;

namespace {

constexpr uint64_t kMaxFile = 67108864;
// A request that meets a full queue returns 0 without a record, so the caller can simply ask again
// later.
constexpr size_t kMaxQueued = 32;
// Preloaded records do not count towards this limit, because the request subtracts `pinned` first.
constexpr size_t kMaxRecords = 512;

// The image file's bytes (1 byte to 64 MiB), or false with why: the open
// never waits on a FIFO and takes a regular file only.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* why = nullptr) {
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(path, kMaxFile, text);
    if (!got.ok() || text.empty()) {
        // An empty file reads without error, so it needs a reason of its own.
        if (why) *why = got.ok() ? std::string("it is empty") : got.reason();
        return false;
    }
    out->assign(text.begin(), text.end());
    return true;
}


// Evicts the least recently used record that is ready (or also failed) and
// not preloaded; false when there is none.
bool evict_one(Worker& w, bool failed_too) {
    // The caller holds the mutex. States are 0 queued, 1 decoding, 2 ready and 3 failed. Queued
    // and decoding records are passed over, so the worker finds its record again after it has
    // worked unlocked.
    auto victim = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
        const Decode& d = it->second;
        if (d.preloaded || !(d.state == 2 || (failed_too && d.state == 3))) continue;
        if (victim == w.decodes.end() || d.last_use < victim->second.last_use) victim = it;
    }
    if (victim == w.decodes.end()) return false;
    // A failed record holds no pixels and has nothing to subtract. Erasing drops just the cache's
    // reference; pixels lent out by duck_texture_pack_acquire_decoded live until their holder is
    // released.
    if (victim->second.state == 2 && victim->second.image) w.decoded_bytes -= victim->second.image->pixels.size();
    w.decodes.erase(victim);
    return true;
}

}  // namespace

namespace duck_pack {

// Needs w.mutex held. The new thread first blocks on that mutex, so it sees the queue only once
// the caller has finished filling it.
void start_worker_locked(Worker& w) {
    if (w.started) return;
    w.thread = std::thread(worker_main, &w);
    w.started = true;
}

void name_odd_size_locked(Worker& w, uint64_t entry, const std::string& path, uint32_t original_w,
                          uint32_t original_h, const Image& image) {
    if (original_w == 0 || original_h == 0) return;
    // Both sides must scale by the same whole number. For a 64 x 64 original, 256 x 256 passes
    // with 4 and 4, while 256 x 128 is named because 4 and 2 differ.
    const bool whole = image.width % original_w == 0 && image.height % original_h == 0 &&
                       image.width / original_w == image.height / original_h;
    // The entry goes into the set only when its size is odd, and a failed insert means it was
    // named before, so each entry is reported once.
    if (whole || !w.odd_sizes_named.insert(entry).second) return;
    std::fprintf(stderr,
                 "fennrel: HD texture %s is %u x %u, not a whole multiple of the original's %u x %u; it is drawn "
                 "stretched over it\n",
                 path.c_str(), unsigned(image.width), unsigned(image.height), unsigned(original_w),
                 unsigned(original_h));
}

// Holds the mutex except while it writes a dump or decodes an image. Dumps go first, and `stop` is
// looked at only once the dump queue is empty, so queued dumps are still written at shutdown while
// queued decodes are abandoned.
void worker_main(Worker* w) {
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->cv.wait(lock, [&] { return w->stop || !w->decode_queue.empty() || !w->dump_queue.empty(); });
        if (!w->dump_queue.empty()) {
            Dump job = std::move(w->dump_queue.front());
            w->dump_queue.pop_front();
            // Set under the same lock as the pop. A flush waits for an empty queue and an idle
            // worker, and would otherwise return while this job is still being written.
            w->busy = true;
            w->cv.notify_all();
            lock.unlock();
            std::string error;
            try {
                error = write_dump(job);
            } catch (const std::bad_alloc&) {
                error = "texture dump allocation failed";
            } catch (const std::exception& e) {
                error = e.what();
            }
            lock.lock();
            // The error stays until duck_texture_pack_reset_dump clears it; until then draws and
            // flushes keep reporting it.
            if (!error.empty()) w->error = error;
            const uint64_t bytes = job.image ? job.image->pixels.size() : 0;
            // The subtraction is held at zero, since an unsigned count would wrap to a huge value.
            w->queued_dump_bytes -= std::min(w->queued_dump_bytes, bytes);
            w->busy = false;
            w->cv.notify_all();
            continue;
        }
        if (w->stop) return;
        const uint64_t number = w->decode_queue.front();
        w->decode_queue.pop_front();
        auto it = w->decodes.find(number);
        if (it == w->decodes.end()) continue;
        it->second.state = 1;
        const std::string path = it->second.path;
        // Copied while locked, because duck_texture_pack_set_decode_budget may change the budget
        // during the decode.
        const uint64_t budget = w->decode_budget;
        lock.unlock();
        ImageRef image;
        try {
            std::vector<uint8_t> bytes;
            DecodedTextureImage decoded;
            std::string error;
            if (read_file(path, &bytes) && texture_image_decode(bytes.data(), bytes.size(), budget, &decoded, &error)) {
                image = std::make_shared<Image>();
                image->width = decoded.width;
                image->height = decoded.height;
                image->pixels = std::move(decoded.pixels);
            }
        } catch (...) {
            // Every failure, thrown or returned, ends as a null image and so as state 3, which
            // requests answer with -1.
            image.reset();
        }
        lock.lock();
        // The map may have changed while the lock was free, so the record is looked up again.
        it = w->decodes.find(number);
        if (it == w->decodes.end()) continue;
        Decode& d = it->second;
        if (!image) {
            d.state = 3;
            continue;
        }
        // With a budget of 64 MiB, 60 MiB held and a new image of 8 MiB, ready images are evicted
        // until at least 4 MiB are free. Failed records are left alone as they would free nothing.
        // If the image still does not fit, it counts as failed.
        const uint64_t n = image->pixels.size();
        while (w->decoded_bytes + n > w->decode_budget && evict_one(*w, false)) ++w->decode_evictions;
        // Eviction may not remove this record (it is decoding), so `d` stays.
        if (w->decoded_bytes + n > w->decode_budget) {
            d.state = 3;
            continue;
        }
        d.state = 2;
        name_odd_size_locked(*w, number, d.path, d.original_w, d.original_h, *image);
        d.image = std::move(image);
        w->decoded_bytes += n;
        ++w->decoded_images;
        d.last_use = ++w->use_clock;
    }
}

}  // namespace duck_pack

extern "C" {

// Entry numbers start at 1. The result is 1 when the pixels are ready, 0 when the caller should
// ask again later, and -1 when no image can be had. Asking again does not queue the entry twice,
// because its record already exists.
int32_t duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry) {
    if (!pack || entry == 0 || entry > pack->entries.size() || pack->entries[entry - 1].duplicate_seen) return -1;
    try {
        Worker& w = pack->worker;
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            if (auto it = w.decodes.find(entry); it != w.decodes.end()) {
                // Asking counts as use, so an image still wanted moves away from eviction.
                it->second.last_use = ++w.use_clock;
                return it->second.state == 2 ? 1 : it->second.state == 3 ? -1 : 0;
            }
            // A zero budget turns new decodes off; records already held, such as preloaded ones,
            // were answered above.
            if (w.decode_budget == 0) return -1;
            if (w.decode_queue.size() >= kMaxQueued) return 0;
            // Failed records may go too, which means a later request for such an entry tries the
            // file again.
            if (w.decodes.size() - w.pinned >= kMaxRecords && !evict_one(w, true)) return 0;
            start_worker_locked(w);
            Decode d;
            d.path = pack->entries[entry - 1].path;
            d.original_w = pack->entries[entry - 1].key.region_width;
            d.original_h = pack->entries[entry - 1].key.region_height;
            w.decodes.emplace(entry, std::move(d));
            w.decode_queue.push_back(entry);
        }
        // Woken after the lock is released, so the worker does not wake just to wait for the
        // mutex.
        pack->worker.cv.notify_all();
        return 0;
    } catch (...) {
        return -1;
    }
}

// Lends the pixels without copying them and starts no decode: an entry that was not requested
// gives 0. Every result of 1 must be paired with duck_texture_pixels_release. *out is cleared
// first, so releasing it after a failure does nothing.
int32_t duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry, DuckTexturePixels* out) {
    if (!out) return -1;
    *out = DuckTexturePixels{};
    if (!pack) return -1;
    try {
        Worker& w = pack->worker;
        std::lock_guard<std::mutex> lock(w.mutex);
        auto it = w.decodes.find(entry);
        if (it == w.decodes.end()) return 0;
        Decode& d = it->second;
        if (d.state == 3) return -1;
        if (d.state != 2 || !d.image) return 0;
        // This extra reference keeps the image alive when the cache evicts its record.
        auto* holder = new (std::nothrow) ImageRef(d.image);
        if (!holder) return -1;
        d.last_use = ++w.use_clock;
        out->pixels = d.image->pixels.data();
        out->width = d.image->width;
        out->height = d.image->height;
        // In bytes, at 4 per pixel: a width of 256 gives 1024.
        out->stride = d.image->width * 4;
        out->holder = holder;
        return 1;
    } catch (...) {
        return -1;
    }
}

void duck_texture_pixels_release(DuckTexturePixels* pixels) {
    if (!pixels) return;
    // Deleting null is allowed, and the struct is cleared afterwards, so releasing the same struct
    // twice has no effect.
    delete static_cast<ImageRef*>(pixels->holder);
    *pixels = DuckTexturePixels{};
}

void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    Worker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    // A lower budget takes effect at once. Preloaded pixels are not part of decoded_bytes and
    // stay, whatever the new value.
    w.decode_budget = bytes;
    while (w.decoded_bytes > w.decode_budget && evict_one(w, false)) ++w.decode_evictions;
}

// Runs in three steps: choose the entries under the lock, decode them in parallel without it, then
// commit the results under it again. Returns 1 when every distinct entry is preloaded, 0 when some
// are not, and -1 on a bad call, a cap already exceeded or an exception in the locked steps.
int32_t duck_texture_pack_preload(DuckTexturePack* pack, uint64_t cap, uint32_t threads, TexturePreloadStats* stats) {
    TexturePreloadStats local{};
    TexturePreloadStats& st = stats ? *stats : local;
    st = TexturePreloadStats{};
    if (!pack) return -1;
    Worker& w = pack->worker;
    std::vector<uint64_t> items;
    uint64_t budget = 0, pinned_bytes = 0;
    uint32_t already = 0;
    try {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Pixels from an earlier preload count against the cap, so a repeated call loads just what
        // is missing.
        budget = w.decode_budget;
        for (const auto& [n, d] : w.decodes)
            if (d.preloaded && d.image) pinned_bytes += d.image->pixels.size();
        for (size_t i = 0; i < pack->entries.size(); ++i) {
            if (pack->entries[i].duplicate_seen) continue;
            ++st.total;
            auto it = w.decodes.find(i + 1);
            if (it != w.decodes.end() && it->second.preloaded) ++already;
        }
        // Nothing is unloaded to meet a smaller cap. The return also keeps the subtraction for
        // `allowance` from wrapping.
        if (cap < pinned_bytes) {
            st.preloaded = already;
            st.failed = st.total - already;
            st.bytes = pinned_bytes;
            return -1;
        }
        for (size_t i = 0; i < pack->entries.size(); ++i) {
            if (pack->entries[i].duplicate_seen) continue;
            auto it = w.decodes.find(i + 1);
            if (it == w.decodes.end() || !it->second.preloaded) items.push_back(i + 1);
        }
    } catch (...) {
        st.preloaded = already;
        return -1;
    }
    const uint64_t allowance = cap - pinned_bytes;
    std::atomic<uint64_t> reserved{0};
    std::vector<uint8_t> status(items.size(), 0);  // 1 loaded, 2 failed, 3 over the cap
    // Each job writes only its own index of `status` and `slots`, so these need no lock.
    std::vector<ImageRef> slots(items.size());
    psx_texpreload::FailedImages failed;
    const size_t errors = psx_texpreload::run(items.size(), threads, [&](size_t i) {
        // Set first, so any early return or exception leaves the item as failed.
        status[i] = 2;
        std::vector<uint8_t> bytes;
        const std::string& path = pack->entries[items[i] - 1].path;
        std::string error;
        if (!read_file(path, &bytes, &error)) return failed.note(path, error);
        TextureImageProbe probe{};
        if (!texture_image_probe(bytes.data(), bytes.size(), budget, &probe, &error)) return failed.note(path, error);
        // Reserved from the probed size before decoding, so memory is claimed before it is used.
        // 4096 x 4096 pixels come to 67108864 bytes.
        const uint64_t n = uint64_t(probe.width) * probe.height * 4;
        uint64_t cur = reserved.load();
        // A failed exchange reloads `cur` and tests again, so parallel jobs cannot pass the
        // allowance together. With 100 MiB allowed and 64 reserved, another 64 MiB image is
        // refused, yet one of 16 still fits.
        do {
            if (cur + n > allowance) {
                status[i] = 3;
                return;
            }
        } while (!reserved.compare_exchange_weak(cur, cur + n));
        DecodedTextureImage decoded;
        bool ok = false;
        try {
            // The decoded size must equal the reserved size, or the byte totals would be wrong.
            ok = texture_image_decode(bytes.data(), bytes.size(), n, &decoded, &error) && decoded.pixels.size() == n;
        } catch (...) {
            // The reservation goes back before the exception moves on, leaving the room to other
            // images.
            reserved.fetch_sub(n);
            throw;
        }
        if (!ok) {
            reserved.fetch_sub(n);
            return failed.note(path, error.empty() ? std::string("it does not decode") : error);
        }
        auto img = std::make_shared<Image>();
        img->width = decoded.width;
        img->height = decoded.height;
        img->pixels = std::move(decoded.pixels);
        slots[i] = std::move(img);
        status[i] = 1;
    });
    st.worker_errors = uint32_t(errors);
    uint32_t committed = 0;
    uint64_t committed_bytes = 0;
    try {
        std::lock_guard<std::mutex> lock(w.mutex);
        for (size_t i = 0; i < items.size(); ++i) {
            if (status[i] == 3) {
                ++st.over_cap;
                continue;
            }
            if (status[i] != 1 || !slots[i]) continue;
            auto it = w.decodes.find(items[i]);
            if (it != w.decodes.end()) {
                Decode& d = it->second;
                // A queued or decoding record is in the worker's hands, and the worker would later
                // overwrite its state and image.
                if (d.preloaded || d.state == 0 || d.state == 1) continue;
                // The preloaded image replaces one decoded on demand, whose bytes therefore leave
                // the budgeted count.
                if (d.state == 2 && d.image) w.decoded_bytes -= std::min(w.decoded_bytes, uint64_t(d.image->pixels.size()));
            } else {
                it = w.decodes.emplace(items[i], Decode{}).first;
            }
            Decode& d = it->second;
            d.state = 2;
            d.preloaded = true;
            d.path = pack->entries[items[i] - 1].path;
            d.original_w = pack->entries[items[i] - 1].key.region_width;
            d.original_h = pack->entries[items[i] - 1].key.region_height;
            // Must come before the image is moved out of its slot below, as must the byte count.
            name_odd_size_locked(w, items[i], d.path, d.original_w, d.original_h, *slots[i]);
            committed_bytes += slots[i]->pixels.size();
            d.image = std::move(slots[i]);
            d.last_use = ++w.use_clock;
            ++w.pinned;
            ++w.decoded_images;
            ++committed;
        }
    } catch (...) {
        st.preloaded = already + committed;
        return -1;
    }
    st.preloaded = already + committed;
    // Worked out as the remainder: of 10 entries with 7 preloaded and 2 over the cap, 1 failed.
    st.failed = st.total - st.preloaded - st.over_cap;
    st.bytes = pinned_bytes + committed_bytes;
    return st.preloaded == st.total ? 1 : 0;
}

}  // extern "C"

// Decoding the Hashes.ini-layout pack's images: a byte-budgeted cache with
// least-recently-used eviction, one worker thread serving a short queue,
// leases that keep lent pixels alive, and the parallel preload that pins
// images at session start.
#include <atomic>
#include <new>

#include "replace/hashes_pack/hd_pack_internal.h"
#include "replace/hd/texpreload.h"
#include "replace/hd/texture_image.h"

using namespace hd_pack;

namespace {

// One loan of decoded pixels. It holds its own shared reference, so an image that is evicted or
// replaced while lent keeps its memory until hd_texture_pixels_release deletes the lease.
struct Lease {
    ImageRef image;
};

// Evicts ready, unpinned records, oldest use first, until `incoming` more
// bytes fit the budget or nothing is left to evict.
void evict_decode_cache(DecodeCache& c, uint64_t incoming) {
    while (c.budget < c.cached_bytes + incoming) {
        auto victim = c.records.end();
        for (auto it = c.records.begin(); it != c.records.end(); ++it) {
            const Decode& d = it->second;
            // States run 0 queued, 1 decoding, 2 ready, 3 failed. Only ready records carry counted
            // bytes, and the worker still needs the queued and decoding ones.
            if (d.state != 2 || d.pinned) continue;
            if (victim == c.records.end() || d.last_use < victim->second.last_use) victim = it;
        }
        if (victim == c.records.end()) return;
        c.cached_bytes -= victim->second.bytes;
        c.records.erase(victim);
    }
}

// Returns null for every kind of failure and drops the error text; the preload decodes on its own
// path because it reports reasons. It touches no shared state, so the worker can run it without
// the lock.
ImageRef decode_file(const std::string& path, uint64_t budget) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, kMaxImageFile, &bytes)) return nullptr;
    DecodedTextureImage img;
    std::string error;
    if (!texture_image_decode(bytes.data(), bytes.size(), budget, &img, &error)) return nullptr;
    if (img.width < 1 || img.height < 1) return nullptr;
    auto out = std::make_shared<DecodedImage>();
    out->width = int32_t(img.width);
    out->height = int32_t(img.height);
    out->pixels = std::move(img.pixels);
    return out;
}

// Holds the mutex except while reading and decoding a file. Stop is tested before the queue, so
// requests still waiting at shutdown are dropped.
void decode_worker(HdTexturePack* pack) {
    DecodeCache& c = pack->decode;
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        if (c.stop) return;
        if (c.queue.empty()) {
            // The wait has no predicate; a spurious wake-up just goes round the loop and tests
            // stop and the queue again.
            c.cv.wait(lock);
            continue;
        }
        const uint64_t key = c.queue.front();
        c.queue.pop_front();
        auto it = c.records.find(key);
        if (it == c.records.end()) continue;
        it->second.state = 1;
        // Path and budget are copied because the record and the cache may not be read once the
        // lock is released.
        const std::string path = it->second.path;
        const uint64_t budget = c.budget;
        lock.unlock();
        ImageRef image;
        // An exception that left the thread function would end the whole program, so it becomes a
        // failed decode instead.
        try {
            image = decode_file(path, budget);
        } catch (...) {
            image = nullptr;
        }
        lock.lock();
        // The map may have changed while the lock was released, so the old iterator is not reused.
        it = c.records.find(key);
        if (it == c.records.end()) continue;
        const uint64_t n = image ? uint64_t(image->width) * uint64_t(image->height) * 4 : 0;
        // An image bigger than the whole budget is turned away before evicting, otherwise it would
        // empty the cache and still not fit.
        if (image && n <= c.budget) {
            evict_decode_cache(c, n);
            it = c.records.find(key);  // eviction never takes a decoding record, but look again
            if (it != c.records.end() && c.budget >= c.cached_bytes + n) {
                it->second.image = std::move(image);
                it->second.bytes = n;
                it->second.last_use = ++c.use_counter;
                it->second.state = 2;
                c.cached_bytes += n;
                continue;
            }
        }
        // Failure sticks: later requests for this key get -1 without another attempt. Only a
        // preload replaces such a record.
        if (it != c.records.end()) it->second.state = 3;
    }
}

// An entry marked duplicate counts as absent, as it does in the preload.
const EntryRecord* usable_entry(const HdTexturePack* pack, uint64_t key) {
    const auto it = pack->entries.find(key);
    if (it == pack->entries.end() || it->second.duplicate) return nullptr;
    return &it->second;
}

}  // namespace

HdTexturePack::~HdTexturePack() {
    {
        std::lock_guard<std::mutex> lock(decode.mutex);
        // Stop is set under the mutex so that the worker cannot test it, miss the notification and
        // then sleep forever. The join waits for a decode in progress, since the worker still uses
        // the pack.
        decode.stop = true;
    }
    decode.cv.notify_all();
    if (decode.worker_started && decode.worker.joinable()) decode.worker.join();
}

extern "C" {

// A smaller budget takes effect at once on unpinned images; pinned ones stay. A budget of 0 also
// makes requests for keys without a record return -1.
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    pack->decode.budget = bytes;
    evict_decode_cache(pack->decode, 0);
}

// Returns 1 when the pixels are ready, 0 while they are pending and -1 when they will not come. It
// never waits for a decode, so a caller polls it draw after draw.
int32_t hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash) {
    if (!pack) return -1;
    const uint64_t key = key_of(texture_hash, palette_hash);
    const EntryRecord* e = usable_entry(pack, key);
    if (!e) return -1;
    DecodeCache& c = pack->decode;
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto it = c.records.find(key);
    if (it != c.records.end()) {
        if (it->second.state == 2) {
            // Asking counts as use, which makes the image a late choice for eviction before the
            // caller acquires it.
            it->second.last_use = ++c.use_counter;
            return 1;
        }
        return it->second.state == 3 ? -1 : 0;
    }
    if (c.budget == 0) return -1;
    // No record is made when the queue is full, so the key is simply asked for again later.
    if (c.queue.size() >= kMaxQueued) return 0;
    try {
        Decode d;
        d.path = e->path;
        c.records.emplace(key, std::move(d));
        c.queue.push_back(key);
        // The thread starts with the first request. It blocks on the mutex held here until this
        // call returns, and then finds the record and the queued key together.
        if (!c.worker_started) {
            c.worker = std::thread(decode_worker, pack);
            c.worker_started = true;
        }
    } catch (const std::exception&) {
        // Nothing half-made stays behind: a later draw asks again.
        c.records.erase(key);
        // The push itself may have thrown, so the last key is removed only if it is this one.
        if (!c.queue.empty() && c.queue.back() == key) c.queue.pop_back();
        return 0;
    }
    c.cv.notify_all();
    return 0;
}

// Lends pixels without queuing anything: 0 means not requested or not finished, -1 failed. After a
// 1 the caller must release px, and the pixel pointer is valid only until then.
int32_t hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                                        HdTexturePixels* px) {
    if (px) *px = HdTexturePixels{};
    if (!px || !pack) return -1;
    DecodeCache& c = pack->decode;
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto it = c.records.find(key_of(texture_hash, palette_hash));
    if (it == c.records.end()) return 0;
    Decode& d = it->second;
    if (d.state == 3) return -1;
    if (d.state != 2 || !d.image) return 0;
    Lease* lease = new (std::nothrow) Lease;
    if (!lease) return -1;
    lease->image = d.image;
    d.last_use = ++c.use_counter;
    px->pixels = d.image->pixels.data();
    px->width = uint32_t(d.image->width);
    px->height = uint32_t(d.image->height);
    px->stride = uint32_t(d.image->width) * 4;
    px->lease = lease;
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels* px) {
    if (!px) return;
    // Deleting a null lease does nothing and px is cleared afterwards, so releasing the same
    // struct twice is harmless. A copy of the struct shares the lease and must not be released as
    // well.
    delete static_cast<Lease*>(px->lease);
    *px = HdTexturePixels{};
}

// Works in three steps: list the unpinned entries under the lock, decode them without it, then
// install the results under it again. Returns 1 when every usable entry is pinned, 0 when some are
// not, and -1 on a null pack, an exception or an allowance below what is already pinned.
int32_t hd_texture_pack_preload(HdTexturePack* pack, uint64_t allowance, uint32_t threads,
                                TexturePreloadStats* stats) {
    TexturePreloadStats st{};
    if (stats) *stats = st;
    if (!pack) return -1;
    DecodeCache& c = pack->decode;
    struct Item {
        uint64_t key;
        std::string path;
    };
    std::vector<Item> items;
    uint64_t pinned = 0, budget = 0;
    uint32_t total = 0, already = 0;
    const auto finish = [&](int32_t r) {
        st.total = total;
        // Failures are what remains: of 10 entries with 7 preloaded and 2 over the cap, 1 failed.
        // The test keeps the unsigned subtraction from wrapping.
        st.failed = total >= st.over_cap + st.preloaded ? total - st.over_cap - st.preloaded : 0;
        if (stats) *stats = st;
        return r;
    };
    try {
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            budget = c.budget;
            for (const auto& r : c.records)
                if (r.second.pinned) pinned += r.second.bytes;
            for (const auto& e : pack->entries) {
                if (e.second.duplicate) continue;
                ++total;
                const auto r = c.records.find(e.first);
                if (r != c.records.end() && r->second.pinned) {
                    ++already;
                    continue;
                }
                items.push_back({e.first, e.second.path});
            }
        }
        if (allowance < pinned) {
            st.preloaded = already;
            st.bytes = pinned;
            return finish(-1);
        }
        const uint64_t room = allowance - pinned;
        std::atomic<uint64_t> reserved{0};
        // Status per item: 1 decoded, 2 failed, 3 over the allowance. Each call writes only its
        // own index here and in slots, so neither needs a lock.
        std::vector<uint8_t> status(items.size(), 0);
        std::vector<ImageRef> slots(items.size());
        psx_texpreload::FailedImages failed;
        const size_t errors = psx_texpreload::run(items.size(), threads, [&](size_t i) {
            status[i] = 2;
            uint64_t n = 0;
            bool held = false;
            try {
                std::vector<uint8_t> bytes;
                if (!read_file(items[i].path, kMaxImageFile, &bytes))
                    return failed.note(items[i].path, "it cannot be read (not a regular file of 1 byte to 64 MiB)");
                TextureImageProbe probe{};
                std::string error;
                if (!texture_image_probe(bytes.data(), bytes.size(), budget, &probe, &error))
                    return failed.note(items[i].path, error);
                // Comparing pixels with a quarter of the budget avoids multiplying by 4 before the
                // size is known to be acceptable.
                if (probe.width < 1 || probe.height < 1 || uint64_t(probe.width) * probe.height > budget / 4)
                    return failed.note(items[i].path, "its picture is larger than the decode budget");
                n = uint64_t(probe.width) * probe.height * 4;
                uint64_t cur = reserved.load();
                do {
                    // Memory is reserved before decoding, so parallel decodes cannot exceed the
                    // allowance together. The subtraction form cannot overflow: with room 100 and
                    // n 40, a current total of 60 passes and 61 does not.
                    if (n > room || cur > room - n) {
                        status[i] = 3;
                        return;
                    }
                } while (!reserved.compare_exchange_weak(cur, cur + n));
                held = true;
                DecodedTextureImage img;
                // The reservation was sized from the probe, so a decode with other dimensions is
                // not accepted.
                if (texture_image_decode(bytes.data(), bytes.size(), budget, &img, &error) &&
                    img.width == probe.width && img.height == probe.height) {
                    auto out = std::make_shared<DecodedImage>();
                    out->width = int32_t(img.width);
                    out->height = int32_t(img.height);
                    out->pixels = std::move(img.pixels);
                    slots[i] = std::move(out);
                    status[i] = 1;
                    return;
                }
                reserved.fetch_sub(n);
                failed.note(items[i].path, error.empty() ? std::string("it does not decode") : error);
            } catch (...) {
                if (held) reserved.fetch_sub(n);
                throw;
            }
        });
        st.worker_errors = uint32_t(errors);
        std::lock_guard<std::mutex> lock(c.mutex);
        st.preloaded = already;
        st.bytes = pinned;
        for (size_t i = 0; i < items.size(); ++i) {
            if (status[i] == 3) ++st.over_cap;
            if (status[i] != 1) continue;
            auto r = c.records.find(items[i].key);
            // Queued and decoding records belong to the worker, which will fill them in itself.
            if (r != c.records.end() && (r->second.pinned || r->second.state == 0 || r->second.state == 1)) continue;
            if (r == c.records.end()) {
                Decode d;
                d.path = items[i].path;
                r = c.records.emplace(items[i].key, std::move(d)).first;
            } else if (r->second.state == 2) {
                // Pinned bytes are not part of cached_bytes, so an image that becomes pinned
                // leaves that count. They are limited by the allowance rather than by the decode
                // budget.
                c.cached_bytes -= r->second.bytes;
            }
            const uint64_t n = uint64_t(slots[i]->width) * uint64_t(slots[i]->height) * 4;
            r->second.image = std::move(slots[i]);
            r->second.bytes = n;
            r->second.state = 2;
            r->second.pinned = true;
            r->second.last_use = ++c.use_counter;
            st.bytes += n;
            ++st.preloaded;
        }
        return finish(st.preloaded == total ? 1 : 0);
    } catch (const std::exception&) {
        return finish(-1);
    }
}

}  // extern "C"

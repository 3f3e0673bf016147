// DuckStation-layout tracking: which VRAM areas still hold which uploaded
// texture data (sources with their snapshots and hashes), shrunk, split or
// forgotten by later writes, and the finalisation that turns a source's
// palette records into dump jobs for the worker.
#include "replace/hd/duck_pack_internal.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#define XXH_INLINE_ALL
#include <xxhash.h>

using namespace duck_pack;

namespace {

// Follows uploaded texture data through VRAM by keeping a private snapshot and hash of each
// captured rectangle. An upload first invalidates what it overwrites, then is captured as a new
// source or merged with the upload just before it. Uploads and page sources share ownership of
// sources, while pending_sources lists those still counted in snapshot_bytes. When neither list
// holds a source any longer, it is finalised: its palette records become images queued for the
// worker under the worker's mutex. Callers must report a write after VRAM holds the new words,
// because the capture reads them from there.
constexpr size_t kMaxUploads = 8192;
constexpr size_t kMaxSources = 8192;
// Leaves room for the four pieces one split can add: 8188 + 4 = 8192, the upload limit.
constexpr size_t kSplitRoom = 8188;

// Scales 0..31 to 0..255 with rounding, so both ends are exact: 0 gives 0, 16 gives 4095 / 31 =
// 132, and 31 gives 255.
uint8_t expand5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// XXH3-64 of a rectangle's words, row by row, low byte first. On a
// little-endian host the words already lie in that order and are hashed in
// place.
uint64_t hash_words(const uint16_t* base, size_t stride, uint32_t w, uint32_t h) {
    XXH3_state_t st;
    XXH3_INITSTATE(&st);
    XXH3_64bits_reset(&st);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Rows without gaps can be hashed as one block. The streaming digest does not depend on how
    // the input is divided, so this equals the row-by-row result and snapshot hashes stay
    // comparable with VRAM hashes.
    if (stride == w) {
        XXH3_64bits_update(&st, base, size_t(w) * h * 2);
    } else {
        for (uint32_t r = 0; r < h; ++r) XXH3_64bits_update(&st, base + size_t(r) * stride, size_t(w) * 2);
    }
#else
    uint8_t buf[2048];
    for (uint32_t r = 0; r < h; ++r) {
        const uint16_t* row = base + size_t(r) * stride;
        for (uint32_t c = 0; c < w;) {
            const uint32_t n = std::min<uint32_t>(w - c, 1024);
            for (uint32_t i = 0; i < n; ++i) {
                // Fixes the byte order whatever the host: the word 0x1234 is hashed as 0x34, 0x12.
                buf[2 * i] = uint8_t(row[c + i]);
                buf[2 * i + 1] = uint8_t(row[c + i] >> 8);
            }
            XXH3_64bits_update(&st, buf, size_t(n) * 2);
            c += n;
        }
    }
#endif
    return XXH3_64bits_digest(&st);
}

// The up to four pieces of a rectangle that wraps at VRAM x 1024 and y 512.
void pieces(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Rect out[4]) {
    const uint32_t xp = x % 1024, yp = y % 512;
    // w1 and h1 are the parts before the edge. For x = 1000 and w = 48, w1 is 24, so the first
    // piece covers 1000..1023 and the second 0..23. Without a wrap the other pieces have zero
    // width or height, and callers must skip them. The sizes must not exceed 1024 x 512, or a
    // remainder could itself pass the edge.
    const uint32_t w1 = std::min(w, 1024 - xp), h1 = std::min(h, 512 - yp);
    out[0] = {xp, yp, w1, h1};
    out[1] = {0, yp, w - w1, h1};
    out[2] = {xp, 0, w1, h - h1};
    out[3] = {0, 0, w - w1, h - h1};
}

Rect palette_row(const PaletteRecord& r) { return {r.palette_x, r.palette_y, r.palette_count, 1}; }

// The VRAM area a draw may sample, in halfwords: 256 texels across take 64 words at 4 bits, 128 at
// 8 bits and 256 in direct colour.
Rect query_page(const HdTextureDrawQuery& q) {
    return {q.page_x, q.page_y, q.mode == 0 ? 64u : q.mode == 1 ? 128u : 256u, 256};
}
Rect query_palette(const HdTextureDrawQuery& q) {
    if (q.mode > 1) return {};
    const uint32_t n = q.mode == 0 ? 16 : 256;
    // Clips the row at the right edge of VRAM: an 8-bit palette at clut_x 1016 keeps 8 entries.
    // From 1024 on the width is 0, which overlaps() treats as touching nothing.
    return {q.clut_x, q.clut_y, std::min<uint32_t>(n, q.clut_x < 1024 ? 1024 - q.clut_x : 0), 1};
}

// A page source depends on its palettes as well as its texels, so a write that hits only a
// recorded palette row also counts. Direct-colour records have no palette to check.
bool page_source_touches(const PageSource& ps, const Rect& p) {
    if (overlaps(ps.source->rect, p)) return true;
    for (const PaletteRecord& r : ps.source->palette_records)
        if (r.mode <= 1 && overlaps(palette_row(r), p)) return true;
    return false;
}

bool cache_touches(const MatchCache& m, const Rect& p) {
    return overlaps(query_page(m.query), p) || (m.query.mode <= 1 && overlaps(query_palette(m.query), p));
}

}  // namespace

namespace duck_pack {
uint64_t hash_rect_words(const uint16_t* vram, const Rect& r) {
    return hash_words(vram + size_t(r.y) * 1024 + r.x, 1024, r.w, r.h);
}
uint64_t hash_snapshot_region(const Source& s, const Rect& region) {
    // The region is relative to the source and is not checked here; the caller must keep it inside
    // the snapshot, whose rows are s.rect.w words apart.
    return hash_words(s.snapshot.data() + size_t(region.y) * s.rect.w + region.x, s.rect.w, region.w, region.h);
}
}  // namespace duck_pack

// Copies a rectangle of VRAM into a new source and registers it as pending, evicting the oldest
// pending sources when a limit is reached. The rectangle must lie inside VRAM. Returns null when
// it cannot fit or when an evicted source cannot be finalised.
SourceRef DuckTexturePack::capture_source(const Rect& r, const uint16_t* vram, uint8_t page) {
    const uint64_t bytes = 2ull * r.w * r.h;
    if (bytes > snapshot_budget) {
        dump_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    // The default budget of 67108864 bytes holds 64 snapshots of the whole VRAM at 1048576 bytes
    // apiece. Eviction repeats until the bytes, the upload count and the source count are all
    // within their limits.
    while (snapshot_bytes + bytes > snapshot_budget || uploads.size() >= kMaxUploads ||
           pending_sources.size() >= kMaxSources) {
        if (pending_sources.empty()) return nullptr;
        SourceRef s = pending_sources.front();
        // A source whose dumps could not be queued is not dropped; the capture gives up instead.
        if (!finalize_source(*s, false)) return nullptr;
        // Uploads and page sources that refer to the evicted source must go with it. Their areas
        // become untracked even if VRAM still holds the data, so cached matches are cleared too.
        uploads.erase(std::remove_if(uploads.begin(), uploads.end(), [&](const Upload& u) { return u.source == s; }),
                      uploads.end());
        page_sources.erase(std::remove_if(page_sources.begin(), page_sources.end(),
                                          [&](const PageSource& p) { return p.source == s; }),
                           page_sources.end());
        snapshot_bytes -= 2ull * s->rect.w * s->rect.h;
        pending_sources.pop_front();
        match_cache.clear();
    }
    auto s = std::make_shared<Source>();
    s->rect = r;
    s->page = page;
    s->owner = this;
    s->snapshot.resize(size_t(r.w) * r.h);
    for (uint32_t row = 0; row < r.h; ++row)
        std::copy_n(vram + size_t(r.y + row) * 1024 + r.x, r.w, s->snapshot.begin() + size_t(row) * r.w);
    s->hash = hash_words(s->snapshot.data(), r.w, r.w, r.h);
    // Counts the snapshot in the same step that makes the source pending. Whatever removes a
    // source from pending_sources must subtract the same 2 * w * h bytes, or the budget drifts.
    snapshot_bytes += bytes;
    pending_sources.push_back(s);
    return s;
}

// Finalises and removes the pending sources that no upload or page source refers to. Callers must
// drop their references first. A source that fails stays pending and keeps its bytes counted, so a
// later call tries it again.
void DuckTexturePack::retire_unused() {
    std::unordered_set<const Source*> held;
    for (const Upload& u : uploads) held.insert(u.source.get());
    for (const PageSource& p : page_sources) held.insert(p.source.get());
    for (auto it = pending_sources.begin(); it != pending_sources.end();) {
        Source& s = **it;
        if (held.count(&s)) {
            ++it;
            continue;
        }
        if (finalize_source(s, false)) {
            snapshot_bytes -= 2ull * s.rect.w * s.rect.h;
            it = pending_sources.erase(it);
        } else {
            if (dump_error.empty()) dump_error = "texture dump could not be finalized";
            ++it;
        }
    }
}

// Turns the palette records of a source into dump jobs, using the snapshot and the recorded
// colours, so it works after VRAM has been overwritten. With keep set, the records stay for
// another pass, and the name history prevents repeated dumps. May block while the worker's queue
// is full; returns false when the worker has reported an error.
bool DuckTexturePack::finalize_source(Source& s, bool keep) {
    // A source owned by another pack counts as done here, and its records are left alone.
    if (s.owner != this) return true;
    bool failed = false;
    if (!s.palette_records.empty()) {
        const DuckTexturePackConfig& c = config;
        for (const PaletteRecord& rec : s.palette_records) {
            const int tpw = hd_records::texels_per_word(rec.mode);
            // Regions are measured in words relative to the source, while the dump thresholds and
            // the key's offsets and region sizes are in texels. In mode 0, a region at word 8 that
            // is 16 words wide gets offset 32 and width 64.
            Rect region = (c.DumpFullTexturePages && s.page == 1) ? Rect{0, 0, s.rect.w, s.rect.h}
                                                                   : Rect{uint32_t(rec.x), uint32_t(rec.y), rec.w, rec.h};
            if (rec.mode == 2 && !c.DumpC16Textures) continue;
            if (region.w * tpw < c.DumpTextureWidthThreshold || region.h < c.DumpTextureHeightThreshold) continue;
            // Keeps the hash and the pixel loops below from reading past the snapshot.
            if (region.x + region.w > s.rect.w || region.y + region.h > s.rect.h) continue;
            DuckTextureKey key{};
            key.texpage = s.page;
            key.mode = rec.mode;
            key.st = c.DumpTextureForceAlphaChannel ? 0 : rec.semi_transparent;
            key.width = uint16_t(s.rect.w);
            key.height = uint16_t(s.rect.h);
            key.offset_x = uint16_t(region.x * tpw);
            key.offset_y = uint16_t(region.y);
            key.region_width = uint16_t(region.w * tpw);
            key.region_height = uint16_t(region.h);
            // An upload is identified by the hash of its whole rectangle, whichever part was
            // drawn; a page source is identified by the drawn region alone.
            key.texture_hash = s.page ? hash_snapshot_region(s, region) : s.hash;
            if (rec.mode <= 1) {
                key.palette_hash = rec.palette_hash;
                key.palette_min = 0;
                key.palette_max = rec.mode == 0 ? 15 : 255;
                if (c.ReducePaletteRange) {
                    // Starts with an inverted range so that the first index sets both ends. The
                    // 4-bit word 0x3125 holds indices 5, 2, 1 and 3, which gives 1..5.
                    uint32_t lo_i = rec.mode == 0 ? 15 : 255, hi_i = 0;
                    for (uint32_t r = 0; r < region.h; ++r)
                        for (uint32_t x = 0; x < region.w; ++x) {
                            const uint16_t word = s.snapshot[size_t(region.y + r) * s.rect.w + region.x + x];
                            for (int t = 0; t < tpw; ++t) {
                                const uint32_t idx = rec.mode == 0 ? (word >> (4 * t)) & 15u : (word >> (8 * t)) & 255u;
                                lo_i = std::min(lo_i, idx);
                                hi_i = std::max(hi_i, idx);
                            }
                        }
                    const uint32_t cnt = rec.palette_count ? rec.palette_count : 1;
                    // Indices past the recorded colours are clamped to the last one: with 8
                    // colours, index 12 becomes 7.
                    const uint32_t lo = std::min(lo_i, cnt - 1), hi = std::min(hi_i, cnt - 1);
                    const uint32_t n = hi - lo + 1;  // wraps when hi < lo - 1
                    key.palette_hash = n > 0x80000 ? 0 : duck_texture_hash_words_le(rec.palette, std::min<uint32_t>(n, 256));
                    key.palette_min = uint8_t(lo);
                    key.palette_max = uint8_t(hi);
                }
            }
            const std::string name = stem(key);
            // An invalid key has no name to write under, and a name still in the history has
            // already been queued.
            if (name.empty() || dump_history->names.count(name)) continue;
            // The picture: palette colours (or direct colour) expanded to RGBA8.
            auto image = std::make_shared<Image>();
            const uint32_t W = region.w * uint32_t(tpw), H = region.h;
            image->width = W;
            image->height = H;
            image->pixels.resize(size_t(W) * H * 4);
            for (uint32_t r = 0; r < H; ++r)
                for (uint32_t col = 0; col < W; ++col) {
                    // Texels are packed from the low bits up. In mode 0, column 6 lies in the
                    // region's second word (6 / 4 = 1) at bits 8..11.
                    const uint16_t word = s.snapshot[size_t(region.y + r) * s.rect.w + region.x + col / uint32_t(tpw)];
                    uint16_t colour = word;
                    if (rec.mode == 0) colour = rec.palette[(word >> (4 * (col % 4))) & 15];
                    else if (rec.mode == 1) colour = rec.palette[(word >> (8 * (col % 2))) & 255];
                    uint8_t* px = &image->pixels[(size_t(r) * W + col) * 4];
                    px[0] = expand5(colour & 31);
                    px[1] = expand5((colour >> 5) & 31);
                    px[2] = expand5((colour >> 10) & 31);
                    // Colour 0 is fully transparent, and bit 15 gives partial alpha only when the
                    // key is marked semi-transparent. Forcing the alpha channel makes everything
                    // opaque, which is why key.st is 0 in that case.
                    px[3] = c.DumpTextureForceAlphaChannel ? 255
                            : colour == 0                  ? 0
                            : ((colour & 0x8000) && key.st) ? 0x8F
                                                            : 255;
                }
            const uint64_t bytes = image->pixels.size();
            std::unique_lock<std::mutex> lock(worker.mutex);
            start_worker_locked(worker);
            // Holds the drawing side back while 8 jobs are waiting or the queued pixels would pass
            // 32 MiB. The largest image, 1024 x 512 words in mode 0, takes 4096 * 512 * 4 = 8 MiB,
            // so it fits once the queue drains. A worker error also ends the wait.
            worker.cv.wait(lock, [&] {
                return !worker.error.empty() ||
                       !(worker.dump_queue.size() > 7 || worker.queued_dump_bytes + bytes > 33554432);
            });
            if (!worker.error.empty()) {
                dump_error = worker.error;
                failed = true;
                continue;
            }
            DumpHistory& hist = *dump_history;
            // Forgets the oldest name to bound memory, so a texture dropped from the history can
            // be dumped again.
            if (hist.names.size() >= 8192 && !hist.order.empty()) {
                hist.names.erase(hist.order.front());
                hist.order.pop_front();
            }
            hist.names.insert(name);
            hist.order.push_back(name);
            worker.queued_dump_bytes += bytes;
            worker.dump_queue.push_back(Dump{dumps_dir + "/" + name + ".png", std::move(image)});
            ++dumps_queued;
            lock.unlock();
            worker.cv.notify_all();
        }
    }
    // After a failure the records stay for a retry. Names already queued are in the history, so
    // the retry skips them.
    if (failed) return false;
    s.dump_pending = false;
    if (!keep) {
        palette_record_count -= std::min<uint64_t>(palette_record_count, s.palette_records.size());
        s.palette_records.clear();
    }
    return true;
}

// Forgets whatever a write to this rectangle makes stale, wrapping at the VRAM edges. Uploads can
// survive in pieces; page sources, rectangle hashes and cached matches are dropped whole.
void DuckTexturePack::invalidate_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!w || !h) return;
    // A write larger than VRAM cannot be cut into four valid pieces, so tracking starts over.
    if (w > 1024 || h > 512) {
        duck_texture_pack_reset_tracking(this);
        return;
    }
    Rect ps[4];
    pieces(x, y, w, h, ps);
    bool any = false;
    for (const Rect& p : ps) {
        if (!p.w || !p.h) continue;
        for (const Upload& u : uploads) any = any || overlaps(u.rect, p);
        for (const PageSource& s : page_sources) any = any || page_source_touches(s, p);
        for (const RectHash& r : rect_hashes) any = any || overlaps(r.rect, p);
        for (const MatchCache& m : match_cache) any = any || cache_touches(m, p);
        if (any) break;
    }
    // A write that touches nothing tracked leaves the revision unchanged.
    if (!any) return;
    ++revision;
    bool retire = false;
    try {
        for (const Rect& p : ps) {
            if (!p.w || !p.h) continue;
            if (std::any_of(uploads.begin(), uploads.end(), [&](const Upload& u) { return overlaps(u.rect, p); })) {
                std::vector<Upload> rebuilt;
                rebuilt.reserve(uploads.size() + 4);
                for (Upload& u : uploads) {
                    if (!overlaps(u.rect, p)) {
                        if (rebuilt.size() >= kMaxUploads) retire = true;
                        else rebuilt.push_back(std::move(u));
                        continue;
                    }
                    retire = true;
                    const Rect I = intersect(u.rect, p);
                    const Rect& U = u.rect;
                    // An upload is dropped instead of split when it is fully covered, has been cut
                    // too often or there is no room for four pieces. A split limit of 0 therefore
                    // drops an upload at its first partial overwrite.
                    if (u.splits < config.MaxVRAMWriteSplits && !contains(p, U) && rebuilt.size() <= kSplitRoom) {
                        // Full-width strips above and below the hole, then the parts left and
                        // right of it. Cutting 16 x 16 at (16, 16) out of 64 x 64 at (0, 0) leaves
                        // 64 x 16, 64 x 32, 16 x 16 and 32 x 16. The pieces share the old source,
                        // whose hash still describes the complete upload.
                        const Rect remains[4] = {
                            {U.x, U.y, U.w, I.y - U.y},
                            {U.x, I.y + I.h, U.w, U.y + U.h - I.y - I.h},
                            {U.x, I.y, I.x - U.x, I.h},
                            {I.x + I.w, I.y, U.x + U.w - I.x - I.w, I.h},
                        };
                        for (const Rect& r : remains)
                            if (r.w && r.h) rebuilt.push_back(Upload{u.source, r, u.splits + 1});
                    }
                }
                uploads = std::move(rebuilt);
            }
            const size_t before = page_sources.size();
            page_sources.erase(std::remove_if(page_sources.begin(), page_sources.end(),
                                              [&](const PageSource& s) { return page_source_touches(s, p); }),
                               page_sources.end());
            if (page_sources.size() != before) retire = true;
            rect_hashes.erase(std::remove_if(rect_hashes.begin(), rect_hashes.end(),
                                             [&](const RectHash& r) { return overlaps(r.rect, p); }),
                              rect_hashes.end());
            match_cache.erase(std::remove_if(match_cache.begin(), match_cache.end(),
                                             [&](const MatchCache& m) { return cache_touches(m, p); }),
                              match_cache.end());
        }
        // Runs once, after the last piece, when the lists no longer refer to the stale sources.
        if (retire) retire_unused();
    } catch (const std::bad_alloc&) {
        // The rebuild may have stopped after moving some uploads out, leaving entries with null
        // sources. Forgetting everything avoids using those or matching stale data; the sources
        // remain pending.
        uploads.clear();
        page_sources.clear();
        rect_hashes.clear();
        match_cache.clear();
    }
}

extern "C" {

uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t words, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h) {
    // The sums are made in 64 bits, since x = 0xFFFFFFFF with w = 2 would wrap to 1 in 32 bits and
    // pass. Invalid input returns 0.
    if (!vram || words < hd_records::kVramWords || !w || !h || uint64_t(x) + w > 1024 || uint64_t(y) + h > 512)
        return 0;
    try {
        return hash_rect_words(vram, Rect{x, y, w, h});
    } catch (...) {
        return 0;
    }
}

bool duck_texture_pack_track_upload(DuckTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                    const uint16_t* vram, uint64_t words) {
    if (!pack) return false;
    try {
        // Comes before the argument checks, so a write that wraps or arrives without VRAM still
        // removes stale tracking even though it is not tracked itself.
        pack->invalidate_rect(x, y, w, h);
        if (!vram || words < hd_records::kVramWords || !w || !h || uint64_t(x) + w > 1024 ||
            uint64_t(y) + h > 512)
            return false;
        const Rect r{x, y, w, h};
        if (!pack->uploads.empty()) {
            Upload& u = pack->uploads.back();
            const Rect& S = u.source->rect;
            const DuckTexturePackConfig& c = pack->config;
            // Joins a texture sent in strips: 64 x 1 at (320, 0) followed by 64 x 1 at (320, 1)
            // becomes one 64 x 2 source, if the height limit allows a strip of 1.
            const bool vertical = x == S.x && w == S.w && y == S.y + S.h && h <= c.MaxVRAMWriteCoalesceHeight;
            const bool sideways = y == S.y && h == S.h && x == S.x + S.w && w <= c.MaxVRAMWriteCoalesceWidth;
            // Only the latest upload can grow, and only while it is uncut and not marked as
            // sampled. Being uncut also means that its older part can be read from VRAM again for
            // the merged snapshot.
            if (u.splits == 0 && !u.source->sampled && (vertical || sideways)) {
                // Computed before the pop, because S refers into a source that retiring may free.
                // Retiring before the capture also stops the old snapshot from counting against
                // the budget.
                const Rect merged = united(S, r);
                pack->uploads.pop_back();
                pack->retire_unused();
                SourceRef s = pack->capture_source(merged, vram, 0);
                if (!s) return false;
                pack->uploads.push_back(Upload{std::move(s), merged, 0});
                // The merged source has a new rectangle and hash, so cached matches over its older
                // strip are stale too; the invalidation above covered only the new strip.
                pack->match_cache.clear();
                return true;
            }
        }
        SourceRef s = pack->capture_source(r, vram, 0);
        if (!s) return false;
        pack->uploads.push_back(Upload{std::move(s), r, 0});
        pack->match_cache.clear();
        return true;
    } catch (...) {
        return false;
    }
}

void duck_texture_pack_invalidate(DuckTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (pack) pack->invalidate_rect(x, y, w, h);
}

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
    if (!pack) return;
    // Flushes while the sources and their records still exist. If that fails, pending_sources and
    // its two counters are kept together, so the dumps can be tried again and the totals still
    // agree with the list.
    const bool flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0) == 1;
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->copy_writes.clear();
    pack->copy_active = false;
    if (flushed) {
        pack->pending_sources.clear();
        pack->snapshot_bytes = 0;
        pack->palette_record_count = 0;
    }
    pack->rect_hashes.clear();
    pack->match_cache.clear();
    ++pack->revision;
}

}  // extern "C"

// DuckStation-layout tracking across VRAM-to-VRAM copies and across the
// reopening of a pack of the same folder.
#include "replace/hd/duck_pack_internal.h"

#include <algorithm>
#include <unordered_map>

using namespace duck_pack;

extern "C" {

// Call this before the copy changes VRAM, and duck_texture_pack_end_copy after it. With
// ConvertCopiesToWrites, uploads that pass the contains test leave the list here and are captured
// again from the new VRAM there. A result of 0 leaves copy_active false, so the closing call does
// nothing.
int32_t duck_texture_pack_begin_copy(DuckTexturePack* pack, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy,
                                     uint32_t w, uint32_t h, const uint16_t* vram, uint64_t words) {
    if (!pack || !vram || words < hd_records::kVramWords) return 0;
    try {
        pack->copy_writes.clear();
        pack->copy_active = false;
        // The sums are widened to 64 bits because x + w could wrap in 32. With x = 1000 a width of
        // 24 ends exactly at 1024 and passes, and 25 does not.
        const auto outside = [&](uint32_t x, uint32_t y) { return uint64_t(x) + w > 1024 || uint64_t(y) + h > 512; };
        if (!w || !h || outside(sx, sy) || outside(dx, dy)) {
            pack->invalidate_rect(dx, dy, w, h);
            return 0;
        }
        const Rect dest{dx, dy, w, h};
        if (pack->config.ConvertCopiesToWrites) {
            // Snapshot the list: finalising may not change it, but be safe.
            for (size_t i = 0; i < pack->uploads.size(); ++i) {
                Upload& u = pack->uploads[i];
                if (!overlaps(u.rect, dest)) continue;
                if (!pack->finalize_source(*u.source, false)) return 0;
                if (contains(u.rect, dest)) pack->copy_writes.push_back(CopyWrite{u.source->rect, u.rect, u.splits});
            }
            pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                               [&](const Upload& u) { return contains(u.rect, dest); }),
                                pack->uploads.end());
        }
        // The remembered uploads are already off the list by now, so invalidation deals only with
        // what remains.
        pack->invalidate_rect(dx, dy, w, h);
        pack->copy_dest = dest;
        pack->copy_active = true;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Here vram must already hold the copied pixels, since each remembered source rectangle is
// captured from it anew. copy_active is cleared first, so a second call without a new begin
// returns 0.
int32_t duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t words) {
    if (!pack || words < hd_records::kVramWords || !vram || !pack->copy_active) return 0;
    pack->copy_active = false;
    try {
        for (const CopyWrite& cw : pack->copy_writes) {
            SourceRef s = pack->capture_source(cw.source_rect, vram, 0);
            if (!s) {
                pack->copy_writes.clear();
                return 0;
            }
            pack->uploads.push_back(Upload{std::move(s), cw.upload_rect, cw.splits});
        }
    } catch (...) {
        pack->copy_writes.clear();
        return 0;
    }
    pack->copy_writes.clear();
    pack->match_cache.clear();
    ++pack->revision;
    return 1;
}

// Works on copies of the lists, so a refusal leaves the lists of dst unreplaced. Each source is
// cloned once, so uploads and pages that shared one still share its clone.
int32_t duck_texture_pack_copy_tracking(DuckTexturePack* dst, DuckTexturePack* src) {
    if (!dst || !src) return 0;
    if (dst == src) return 1;
    try {
        std::vector<Upload> uploads = src->uploads;
        std::vector<PageSource> pages = src->page_sources;
        std::unordered_map<const Source*, SourceRef> clones;
        std::deque<SourceRef> queue;
        uint64_t bytes = 0, records = 0;
        const bool same_root = dst->root == src->root;
        const auto clone = [&](SourceRef& ref) {
            auto it = clones.find(ref.get());
            if (it == clones.end()) {
                auto c = std::make_shared<Source>(*ref);
                // record_usage skips sources whose owner is another pack when it has to free
                // palette records.
                c->owner = dst;
                // Under another root the recorded uses still have to be written there, so they
                // become pending again. Under the same root the shared dump_history covers them.
                if (!same_root && !c->palette_records.empty()) c->dump_pending = true;
                // VRAM words are 16 bits, so a 64 x 256 source counts as 32768 bytes.
                bytes += 2ull * c->rect.w * c->rect.h;
                records += c->palette_records.size();
                queue.push_back(c);
                it = clones.emplace(ref.get(), std::move(c)).first;
            }
            ref = it->second;
        };
        for (Upload& u : uploads) clone(u.source);
        for (PageSource& p : pages) clone(p.source);
        if (bytes > dst->snapshot_budget) return 0;
        // The old sources of dst are about to be dropped, so their dumps must reach the disk
        // first.
        if (duck_texture_pack_flush_dumps(dst, nullptr, 0) != 1) return 0;
        dst->uploads = std::move(uploads);
        dst->page_sources = std::move(pages);
        dst->pending_sources = std::move(queue);
        dst->snapshot_bytes = bytes;
        dst->palette_record_count = records;
        if (same_root) dst->dump_history = src->dump_history;
        dst->copy_writes.clear();
        dst->copy_active = false;
        dst->rect_hashes.clear();
        dst->match_cache.clear();
        ++dst->revision;
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

// DuckStation-layout matching: the replacement entries whose texture lies
// in the VRAM a draw samples, as up to 64 parts, cached per draw and bounded
// per uncached draw.
#include "replace/hd/duck_pack_internal.h"

#include <algorithm>
#include <cstring>

using namespace duck_pack;

namespace {

// entries_seen runs through both passes of compute, so uploads and page groups draw on the same
// 4096. Running over any budget makes the whole match fail with -1 and does not return a partial
// list.
constexpr uint32_t kEntryBudget = 4096;
constexpr size_t kCandidateBudget = 256;
constexpr uint32_t kGroupBudget = 4096;
constexpr uint64_t kHashByteBudget = 4194304;
constexpr size_t kMaxParts = 64;
constexpr size_t kMatchCacheSize = 256;

// Compares the VRAM address and not the words stored there, so a cached result holds only while
// VRAM contents, uploads and entries stay as they were when it was computed.
bool same_draw(const MatchCache& m, const HdTextureDrawQuery& q, int32_t semi) {
    const HdTextureDrawQuery& a = m.query;
    return m.semi == semi && a.vram == q.vram && a.page_x == q.page_x && a.page_y == q.page_y && a.mode == q.mode &&
           a.clut_x == q.clut_x && a.clut_y == q.clut_y && a.u_min == q.u_min && a.u_max == q.u_max &&
           a.v_min == q.v_min && a.v_max == q.v_max;
}

// Leaves out st and the entry number, so two images that differ only in the semi-transparency mark
// count as one part and compute can choose between them.
bool same_part(const DuckTextureMatch& a, const DuckTextureMatch& b) {
    const DuckTextureKey &x = a.texture_key, &y = b.texture_key;
    return x.texpage == y.texpage && x.mode == y.mode && x.texture_hash == y.texture_hash &&
           x.palette_hash == y.palette_hash && x.palette_min == y.palette_min && x.palette_max == y.palette_max &&
           a.place_x == b.place_x && a.place_y == b.place_y && a.place_w == b.place_w && a.place_h == b.place_h &&
           a.cover_x == b.cover_x && a.cover_y == b.cover_y && a.cover_w == b.cover_w && a.cover_h == b.cover_h;
}

// Capacity is checked before anything is written, so a short buffer gets -1 and no partial copy.
// Results other than 1 pass straight through, and *count keeps the zero its caller stored.
int32_t copy_out(const std::vector<DuckTextureMatch>& parts, int32_t result, DuckTextureMatch* out, size_t capacity,
                 size_t* count) {
    if (result != 1) return result;
    if (capacity < parts.size() || (!out && !parts.empty())) return -1;
    std::copy(parts.begin(), parts.end(), out);
    if (count) *count = parts.size();
    return 1;
}

// Returns 1 with sorted parts, 0 for no match, 2 when a surviving part's name was seen twice, and
// -1 when a budget or the part limit is exceeded. Both passes feed offer, which collects
// candidates; merging and sorting come afterwards.
int32_t compute(DuckTexturePack& pack, const HdTextureDrawQuery& q, int32_t semi, const Rect& sampled,
                std::vector<DuckTextureMatch>& parts) {
    const int S = hd_records::texels_per_word(q.mode);
    const int mode = q.mode;
    uint32_t entries_seen = 0, groups_seen = 0;
    uint64_t hashed_bytes = 0;
    bool over = false;
    std::vector<DuckTextureMatch> cands;

    // Checks the palette, then cuts the placement down to the texels that the area holds and the
    // draw reads. Coordinates are texels relative to the texture page, and place_x is negative
    // when a texture starts left of it.
    const auto offer = [&](uint64_t index, int64_t place_x, int64_t place_y, const Rect& area) {
        if (cands.size() >= kCandidateBudget) {
            over = true;
            return;
        }
        const Entry& e = pack.entries[index];
        const DuckTextureKey& k = e.key;
        if (mode <= 1) {
            const uint32_t full = mode == 0 ? 15 : 255;
            if (k.palette_min > k.palette_max || k.palette_max > full) return;
            // These bounds must hold before the hash below reads VRAM at the palette's position.
            if (q.clut_x % 16 || q.clut_x > 1023 || q.clut_y > 511) return;
            uint32_t n;
            if (k.palette_min == 0 && k.palette_max == full) {
                // A full palette near the right edge is hashed only up to the edge: an 8-bit
                // palette at clut_x 1008 gives min(256, 16) = 16 words.
                n = std::min<uint32_t>(full + 1, 1024 - q.clut_x);
            } else {
                n = uint32_t(k.palette_max - k.palette_min) + 1;
                if (q.clut_x + k.palette_max > 1023) return;
            }
            const uint64_t h = duck_texture_hash_words_le(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, n);
            if (h != k.palette_hash) return;
        } else if (k.palette_hash != 0) {
            return;
        }
        // Signed, because an area may begin left of the page. With 4 texels a word, page_x 64 and
        // an area at x 60, 32 words wide, ax is -4 and the area spans texels -16 to 112; a draw of
        // u 10 to 99 inside it is covered from 10 up to 100, so cover_w is 90.
        const int64_t ax = int64_t(area.x) - q.page_x, ay = int64_t(area.y) - q.page_y;
        const int64_t x0 = std::max({ax * S, place_x, int64_t(q.u_min)});
        const int64_t x1 = std::min({(ax + area.w) * S, place_x + k.region_width, int64_t(q.u_max) + 1});
        const int64_t y0 = std::max({ay, place_y, int64_t(q.v_min)});
        const int64_t y1 = std::min({ay + area.h, place_y + k.region_height, int64_t(q.v_max) + 1});
        if (x1 <= x0 || y1 <= y0) return;
        DuckTextureMatch m{};
        m.texture_key = k;
        // Stored one above the index, which is why the duplicate check below subtracts 1.
        m.entry = index + 1;
        // Points into the entry's own string, so a match, cached or copied out, is good only while
        // that entry stays alive and unmoved.
        m.path = e.path.c_str();
        m.place_x = int32_t(place_x);
        m.place_y = int32_t(place_y);
        m.place_w = k.region_width;
        m.place_h = k.region_height;
        m.cover_x = int32_t(x0);
        m.cover_y = int32_t(y0);
        m.cover_w = uint16_t(x1 - x0);
        m.cover_h = uint16_t(y1 - y0);
        cands.push_back(m);
    };

    // Uploads.
    for (const Upload& u : pack.uploads) {
        if (over) break;
        if (!overlaps(u.rect, sampled)) continue;
        Source& src = *u.source;
        // Set before the index lookup, so an upload counts as sampled even when no replacement
        // exists for it.
        src.sampled = true;
        auto it = pack.upload_index[mode].find(src.hash);
        if (it == pack.upload_index[mode].end()) continue;
        for (const uint64_t index : it->second) {
            if (++entries_seen > kEntryBudget) {
                over = true;
                break;
            }
            const DuckTextureKey& k = pack.entries[index].key;
            // The hash covers words and not shape, so the size has to agree as well.
            if (k.width != src.rect.w || k.height != src.rect.h) continue;
            // The sub-rectangle is in VRAM words. valid_key requires offsets and widths that fill
            // whole words, so these divisions lose nothing.
            const Rect sub{src.rect.x + k.offset_x / uint32_t(S), src.rect.y + k.offset_y, k.region_width / uint32_t(S),
                           k.region_height};
            if (!overlaps(sub, sampled)) continue;
            // The position comes from the source's full rectangle while the cover is clipped to
            // u.rect. With 4 texels a word, a source at x 272, page_x 256 and offset_x 8 give
            // place_x 8 + 4 * 16 = 72.
            offer(index, int64_t(k.offset_x) + int64_t(S) * (int64_t(src.rect.x) - q.page_x),
                  int64_t(src.rect.y) + k.offset_y - q.page_y, u.rect);
            if (over) break;
        }
    }
    // Texture-page groups.
    for (auto& [placement, g] : pack.page_index[mode]) {
        if (over) break;
        // Stays inside VRAM: query_rect bounds the page and valid_key keeps a texpage region
        // within 256 by 256 texels.
        const Rect gr{q.page_x + g.offset_x / uint32_t(S), q.page_y + g.offset_y, g.region_width / uint32_t(S),
                      g.region_height};
        if (!gr.w || !overlaps(gr, sampled)) continue;
        const uint64_t vram_id = uint64_t(reinterpret_cast<uintptr_t>(q.vram));
        const RectHash* cached = nullptr;
        for (const RectHash& r : pack.rect_hashes)
            if (r.vram == vram_id && r.rect.x == gr.x && r.rect.y == gr.y && r.rect.w == gr.w && r.rect.h == gr.h) {
                cached = &r;
                break;
            }
        // Only rectangles without a cached hash cost bytes, at two a word. A full 256 by 256 word
        // page is 131072 bytes, so 32 of them fill the budget and the next one exceeds it, before
        // it is hashed.
        if (!cached) hashed_bytes += 2ull * gr.w * gr.h;
        if (++groups_seen > kGroupBudget || hashed_bytes > kHashByteBudget) {
            over = true;
            break;
        }
        uint64_t h;
        if (cached) {
            h = cached->hash;
        } else {
            h = hash_rect_words(q.vram, gr);
            if (pack.hash_cache_limit) {
                // The oldest hash leaves first; a limit of 0 turns this cache off.
                if (pack.rect_hashes.size() >= pack.hash_cache_limit) pack.rect_hashes.pop_front();
                pack.rect_hashes.push_back(RectHash{gr, h, vram_id});
            }
        }
        auto it = g.by_hash.find(h);
        if (it == g.by_hash.end()) continue;
        for (const uint64_t index : it->second) {
            if (++entries_seen > kEntryBudget) {
                over = true;
                break;
            }
            offer(index, g.offset_x, g.offset_y, gr);
            if (over) break;
        }
    }

    if (over) {
        // Noted once per pack, since many draws could hit the limit.
        if (!pack.page_budget_noted) {
            pack.page_budget_noted = true;
            pack.note("page candidate geometry/hash budget exceeded");
        }
        return -1;
    }
    // One part per distinct placement; the semi-transparency mark that fits
    // the draw wins.
    for (const DuckTextureMatch& c : cands) {
        auto it = std::find_if(parts.begin(), parts.end(), [&](const DuckTextureMatch& p) { return same_part(p, c); });
        if (it == parts.end()) {
            parts.push_back(c);
        } else if ((c.texture_key.st != 0) == (semi != 0) && (it->texture_key.st != 0) != (semi != 0)) {
            *it = c;
        }
    }
    if (parts.size() > kMaxParts) {
        parts.clear();
        return -1;
    }
    // Checked after merging, so a duplicated name matters only if its entry is among the chosen
    // parts.
    for (const DuckTextureMatch& p : parts)
        if (pack.entries[p.entry - 1].duplicate_seen) {
            parts.clear();
            return 2;
        }
    if (parts.empty()) return 0;
    // Page parts come before upload parts, then larger before smaller. Entry number and cover
    // position break ties, so the order does not depend on how the indexes were walked.
    std::stable_sort(parts.begin(), parts.end(), [](const DuckTextureMatch& a, const DuckTextureMatch& b) {
        if (a.texture_key.texpage != b.texture_key.texpage) return a.texture_key.texpage > b.texture_key.texpage;
        const uint32_t aa = uint32_t(a.place_w) * a.place_h, ba = uint32_t(b.place_w) * b.place_h;
        if (aa != ba) return aa > ba;
        if (a.entry != b.entry) return a.entry < b.entry;
        if (a.cover_y != b.cover_y) return a.cover_y < b.cover_y;
        return a.cover_x < b.cover_x;
    });
    return 1;
}

}  // namespace

namespace duck_pack {

// Turns the draw's texel range into the VRAM rectangle it reads, in words. The outputs are written
// only on success.
bool query_rect(const HdTextureDrawQuery& q, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
    if (!q.vram || q.vram_words < hd_records::kVramWords || q.mode > 2) return false;
    if (q.u_min > q.u_max || q.v_min > q.v_max) return false;
    const uint32_t S = uint32_t(hd_records::texels_per_word(q.mode));
    if (q.page_x % 64 || q.page_x >= 1024 || (q.page_y != 0 && q.page_y != 256)) return false;
    // A page at x 960 fits with 4 texels a word (960 + 64 = 1024) but not with 1 (960 + 256).
    if (q.page_x + 256 / S > 1024) return false;
    const uint32_t rx = q.page_x + q.u_min / S, ry = q.page_y + q.v_min;
    // Counts the words touched: with 4 texels a word, u 3 to 4 reads words 0 and 1, so the width
    // is 2.
    const uint32_t rw = q.u_max / S - q.u_min / S + 1, rh = uint32_t(q.v_max - q.v_min) + 1;
    if (rx + rw > 1024 || ry + rh > 512) return false;
    *x = rx, *y = ry, *w = rw, *h = rh;
    return true;
}

}  // namespace duck_pack

extern "C" {

int32_t duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int32_t semi,
                                      DuckTextureMatch* parts, size_t capacity, size_t* count) {
    if (count) *count = 0;
    if (!pack || !query) return -1;
    // Folded to 0 or 1 so that all nonzero values share one cached result.
    semi = semi ? 1 : 0;
    Rect sampled;
    if (!query_rect(*query, &sampled.x, &sampled.y, &sampled.w, &sampled.h)) return 0;
    // Allocation can throw, and no exception may leave through the C interface.
    try {
        for (const MatchCache& m : pack->match_cache)
            if (same_draw(m, *query, semi)) return copy_out(m.parts, m.result, parts, capacity, count);
        std::vector<DuckTextureMatch> found;
        const int32_t result = compute(*pack, *query, semi, sampled, found);
        if (pack->match_cache.size() >= kMatchCacheSize) pack->match_cache.pop_front();
        // Results of 0, 2 and -1 are cached too, so a draw that ran over budget is not searched
        // again on each call.
        pack->match_cache.push_back(MatchCache{*query, semi, result, found});
        return copy_out(found, result, parts, capacity, count);
    } catch (...) {
        return -1;
    }
}

int32_t duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int32_t semi,
                                     DuckTextureMatch* out) {
    DuckTextureMatch parts[kMaxParts];
    size_t n = 0;
    const int32_t r = duck_texture_pack_match_parts(pack, query, semi, parts, kMaxParts, &n);
    if (r != 1) return r;
    int found = -1, hits = 0;
    for (size_t i = 0; i < n; ++i) {
        const DuckTextureMatch& p = parts[i];
        // u_max and v_max are inclusive while the cover's far edge is exclusive, hence the strict
        // comparison.
        if (p.cover_x <= query->u_min && p.cover_y <= query->v_min && query->u_max < p.cover_x + p.cover_w &&
            query->v_max < p.cover_y + p.cover_h) {
            ++hits;
            found = int(i);
        }
    }
    if (hits == 0) return 0;
    // Two parts that each cover the whole draw leave no single answer, so this gives 2, the same
    // result as a duplicated name.
    if (hits > 1) return 2;
    if (out) *out = parts[found];
    return 1;
}

int32_t duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
    return duck_texture_pack_match_draw(pack, query, 0, out);
}

}  // extern "C"

// Matching a textured draw in the Hashes.ini layout: the one tracked upload
// that wholly holds the sampled VRAM area, keyed with the palette the draw
// uses (or the texture's "index" entry).
#include <algorithm>

#include "replace/hashes_pack/hd_pack_internal.h"

using namespace hd_pack;

namespace {

// True when the fragments cover the rectangle completely.
bool covered(const Rect& r, const std::vector<Fragment>& fragments) {
    // Starts from the whole rectangle as a single piece and cuts each fragment out of what is
    // left, so fragments may overlap or come in any order. The rectangle is covered once no piece
    // remains.
    std::vector<Fragment> rest{{r.x, r.y, r.w, r.h, 0, 0}};
    for (const Fragment& f : fragments) {
        const Rect cut{f.x, f.y, f.w, f.h};
        std::vector<Fragment> next;
        for (const Fragment& piece : rest) {
            if (!overlaps(cut, {piece.x, piece.y, piece.w, piece.h})) next.push_back(piece);
            else cut_fragment(piece, cut, &next);
        }
        rest = std::move(next);
        if (rest.empty()) return true;
    }
    return rest.empty();
}

// Bounds are inclusive. When lo is above hi the range wraps at 256 and becomes two: 240 to 15
// gives 240..255 and 0..15.
void split_range(uint8_t lo, uint8_t hi, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    if (lo <= hi) {
        out->push_back({lo, hi});
    } else {
        out->push_back({lo, 255});
        out->push_back({0, hi});
    }
}

}  // namespace

extern "C" {

// Returns -1 for an unusable query, 0 for no match, 1 for exactly one match and 2 for an ambiguous
// one. The match is cleared first and filled only for 1.
int32_t hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* q, HdTextureMatch* match) {
    if (match) *match = HdTextureMatch{};
    if (!pack || !q || q->mode > 2 || !q->vram || q->vram_words < kVramWords) return -1;
    // Turns texel columns into 16-bit VRAM words: four texels share a word in mode 0, two in mode
    // 1, and mode 2 has one per word.
    const uint32_t shift = q->mode == 0 ? 2 : q->mode == 1 ? 1 : 0;
    std::vector<std::pair<uint32_t, uint32_t>> us, vs;
    split_range(q->u_min, q->u_max, &us);
    split_range(q->v_min, q->v_max, &vs);
    std::vector<Rect> sampled;
    for (const auto& v : vs)
        for (const auto& u : us) {
            const uint32_t x = q->page_x + (u.first >> shift), y = q->page_y + v.first;
            // Both ends are shifted before subtracting, since a short span can still cross a word:
            // in mode 0, u 3..4 touches words 0 and 1, so w is 2.
            const uint32_t w = (u.second >> shift) - (u.first >> shift) + 1, h = v.second - v.first + 1;
            for (const Rect& r : physical_rects(x, y, w, h)) sampled.push_back(r);
        }
    if (sampled.empty()) return -1;
    const uint32_t palette = q->mode == 2 ? 0 : hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->mode);
    const std::vector<uint64_t> serials = upload_index_collect(*pack, sampled);
    if (serials.empty()) return 0;
    const EntryRecord* chosen = nullptr;
    const Upload* chosen_upload = nullptr;
    for (uint64_t serial : serials) {
        const auto it = pack->serial_map.find(serial);
        if (it == pack->serial_map.end()) continue;
        const Upload& u = *it->second;
        auto e = pack->entries.find(key_of(u.hash, palette));
        // The exact palette wins; the "index" entry is tried only when that key is absent, and not
        // in mode 2, which has no palette.
        if (e == pack->entries.end() && q->mode != 2) e = pack->entries.find(key_of(u.hash, kIndexPalette));
        if (e == pack->entries.end()) continue;
        bool holds = true;
        for (const Rect& r : sampled)
            if (!covered(r, u.fragments)) {
                holds = false;
                break;
            }
        if (!holds) continue;
        // Checked only after the upload is known to hold the area, so a duplicate key on a merely
        // overlapping upload does no harm. A second holding upload is ambiguous even if its hash
        // is the same.
        if (e->second.duplicate || chosen) return 2;
        chosen = &e->second;
        chosen_upload = &u;
    }
    if (!chosen) return 0;
    if (match) {
        match->texture_hash = chosen->texture_hash;
        match->palette_hash = chosen->palette_hash;
        // Path and value point into the pack's own entry, so they must not outlive the pack.
        match->path = chosen->path.c_str();
        match->value = chosen->value.c_str();
        match->serial = chosen_upload->serial;
        match->width = chosen_upload->width;
        match->height = chosen_upload->height;
        // Locates the word of the u_min, v_min corner, wrapped to the 1024 by 512 word VRAM, then
        // maps it to its place in the upload through the fragment that contains it.
        const uint32_t wx = (q->page_x + (uint32_t(q->u_min) >> shift)) & 0x3FF, wy = (q->page_y + q->v_min) & 0x1FF;
        for (const Fragment& f : chosen_upload->fragments)
            if (f.x <= wx && wx < f.x + f.w && f.y <= wy && wy < f.y + f.h) {
                match->source_x = uint16_t(wx - f.x + f.src_x);
                match->source_y = uint16_t(wy - f.y + f.src_y);
                break;
            }
    }
    return 1;
}

int32_t hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                   uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                                   uint64_t vram_words, HdTextureMatch* match) {
    if (match) *match = HdTextureMatch{};
    HdTextureDrawQuery q{};
    // Low four bits pick the column in steps of 64 words, bit 4 the row 0 or 256: 0x1F gives x
    // 960, y 256. Bits 7 and 8 are the mode.
    q.page_x = uint16_t((texpage & 0xF) * 64);
    q.page_y = uint16_t((texpage & 0x10) * 16);
    q.mode = uint8_t((texpage >> 7) & 3);
    if (q.mode == 3) return -1;
    q.u_min = u_min;
    q.u_max = u_max;
    q.v_min = v_min;
    q.v_max = v_max;
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram;
    q.vram_words = vram_words;
    return hd_texture_pack_match(pack, &q, match);
}

}  // extern "C"

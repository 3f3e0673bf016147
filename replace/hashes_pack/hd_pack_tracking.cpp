// Upload tracking of the Hashes.ini-layout pack: the CRC-32 of textures and
// palettes, VRAM rectangles split at the wrap edges, the upload index (a
// 32 x 16 grid of 32 x 32-word cells listing upload serials), the cutting of
// overwritten parts out of older uploads, the "HDT1" tracking blob and the
// debug listing of uploads under a point.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "replace/hashes_pack/hd_pack_internal.h"

using namespace hd_pack;

namespace {

// Built once, on the first call; the function-local static makes that first build safe across
// threads. Each entry is the remainder of one byte after eight steps with the reflected CRC-32
// polynomial, so the hash can go a byte at a time. For entry 128, seven shifts leave 1 and the
// eighth step gives 0xEDB88320.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Inclusive bounds: columns c0 to c1 and rows r0 to r1 are all touched.
struct CellRange {
    uint32_t c0, c1, r0, r1;
};
// The minus one picks the last covered word, so x 0 with w 32 stays in column 0, while x 30 with w
// 4 ends at word 33 and gives columns 0 to 1. Width and height must not be zero, or the unsigned
// subtraction wraps at the origin. Just the far ends are clamped, so the corner must already lie
// inside VRAM.
CellRange cell_range(const Rect& r) {
    return {r.x / 32, std::min((r.x + r.w - 1) / 32, 31u), r.y / 32, std::min((r.y + r.h - 1) / 32, 15u)};
}

bool contains_point(const Fragment& f, uint32_t x, uint32_t y) {
    return f.x <= x && x < f.x + f.w && f.y <= y && y < f.y + f.h;
}

// Little-endian writing as 16-bit words, the blob's own grain.
void append_u16_le(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}
// The low half goes first, so 0x12345678 is written as 78 56 34 12.
void append_u32_le(std::vector<uint8_t>& out, uint32_t v) {
    append_u16_le(out, uint16_t(v));
    append_u16_le(out, uint16_t(v >> 16));
}
void append_u64_le(std::vector<uint8_t>& out, uint64_t v) {
    append_u32_le(out, uint32_t(v));
    append_u32_le(out, uint32_t(v >> 32));
}

// Bounds-checked cursor over a blob. A take that lacks bytes returns false and leaves pos where it
// was. pos must never pass size, because size - pos is unsigned and would wrap.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool take_u16_le(uint16_t* v) {
        if (size - pos < 2) return false;
        *v = uint16_t(data[pos] | data[pos + 1] << 8);
        pos += 2;
        return true;
    }
    bool take_u32_le(uint32_t* v) {
        // Testing the full width first means neither half read below can fail, so their results
        // need no check and no half-read value moves pos.
        if (size - pos < 4) return false;
        uint16_t lo = 0, hi = 0;
        take_u16_le(&lo);
        take_u16_le(&hi);
        *v = uint32_t(lo) | uint32_t(hi) << 16;
        return true;
    }
    bool take_u64_le(uint64_t* v) {
        if (size - pos < 8) return false;
        uint32_t lo = 0, hi = 0;
        take_u32_le(&lo);
        take_u32_le(&hi);
        *v = uint64_t(lo) | uint64_t(hi) << 32;
        return true;
    }
};

// Pieces that merely touch do not overlap: one covering x 0 to 15 and one starting at 16 fail on
// 16 < 16. Both must have a nonzero size, which valid_fragment has established by the time this is
// called.
bool fragments_overlap(const Fragment& a, const Fragment& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

namespace hd_pack {

// Splits an upload into at most four pieces that do not overlap; src_x and src_y say where a
// piece's words begin within the upload. With x 1000 and w 100, the first piece covers 24 words
// from x 1000 with src_x 0, and the second covers 76 words from x 0 with src_x 24. The size limits
// allow one wrap per axis at most; a size outside them gives an empty list.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Fragment> out;
    if (w < 1 || w > 1024 || h < 1 || h > 512) return out;
    const uint32_t x0 = x & 0x3FF, y0 = y & 0x1FF;
    const uint32_t w1 = std::min(w, 1024 - x0), w2 = w - w1;
    const uint32_t h1 = std::min(h, 512 - y0), h2 = h - h1;
    out.push_back({x0, y0, w1, h1, 0, 0});
    if (w2) out.push_back({0, y0, w2, h1, w1, 0});
    if (h2) out.push_back({x0, 0, w1, h2, 0, h1});
    if (w2 && h2) out.push_back({0, 0, w2, h2, w1, h1});
    return out;
}

std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Rect> out;
    for (const Fragment& f : physical_fragments(x, y, w, h)) out.push_back({f.x, f.y, f.w, f.h});
    return out;
}

// An empty box is replaced by the other rectangle, so a union can start from nothing without being
// pulled to the origin. Only box is tested this way; an empty second argument would still count
// with its corner.
Rect widen(const Rect& box, const Rect& by) {
    if (!box.w || !box.h) return by;
    const uint32_t x0 = std::min(box.x, by.x), y0 = std::min(box.y, by.y);
    const uint32_t x1 = std::max(box.x + box.w, by.x + by.w), y1 = std::max(box.y + box.h, by.y + by.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The box of a wrapped upload spans the gap too: pieces at x 1000 to 1023 and 0 to 75 give 0 to
// 1023. A miss on the bounds therefore rules an upload out, but a hit has to be confirmed on its
// fragments.
Rect fragment_bounds(const std::vector<Fragment>& fragments) {
    Rect box;
    for (const Fragment& f : fragments) box = widen(box, {f.x, f.y, f.w, f.h});
    return box;
}

// The size tests matter: by the comparisons alone, an empty rectangle lying inside another one
// would count as an overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.w && a.h && b.w && b.h && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Appends the parts of f outside r: full-width strips above and below, then left and right pieces
// for the rows between. Source offsets move with each piece's corner. A 64 x 64 fragment at the
// origin cut by {16,16,32,32} leaves {0,0,64,16}, {0,48,64,16}, {0,16,16,32} and {48,16,16,32},
// the second with src_y 48 and the last with src_x 48. The two must overlap; with r wholly above
// f, b would fall before fy and the lower strip would start outside f.
void cut_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>* out) {
    const uint32_t fx = f.x, fy = f.y, fw = f.w, fh = f.h, sx = f.src_x, sy = f.src_y;
    if (fy < r.y) out->push_back({fx, fy, fw, std::min(r.y, fy + fh) - fy, sx, sy});
    const uint32_t b = std::min(r.y + r.h, fy + fh);
    if (fy + fh > b) out->push_back({fx, b, fw, fy + fh - b, sx, sy + b - fy});
    // Rows t to b are those that f and r share; the side pieces are limited to them so they never
    // overlap the strips above and below.
    const uint32_t t = std::max(r.y, fy);
    if (b > t) {
        const uint32_t l = std::max(r.x, fx);
        if (l > fx) out->push_back({fx, t, std::min(l, fx + fw) - fx, b - t, sx, sy + t - fy});
        const uint32_t e = std::min(r.x + r.w, fx + fw);
        if (fx + fw > e) out->push_back({e, t, fx + fw - e, b - t, sx + e - fx, sy + t - fy});
    }
}

// Checks the piece against VRAM and its source area against the W x H upload. Blob values are
// 16-bit, so these 32-bit sums cannot wrap there. What passes is at most 1024 in every field,
// which lets the save write the fields as 16-bit words without loss.
bool valid_fragment(const Fragment& f, uint32_t W, uint32_t H) {
    return f.w >= 1 && f.h >= 1 && f.x <= 1023 && f.y <= 511 && f.x + f.w <= 1024 && f.y + f.h <= 512 &&
           f.src_x < W && f.src_y < H && f.src_x + f.w <= W && f.src_y + f.h <= H;
}

// Row by row: column 31 of row 15 is cell 511, the last one.
uint32_t upload_index_cell(uint32_t column, uint32_t row) { return column + row * 32; }

// Lists the upload in every cell its bounds touch and stores its address in serial_map, so the
// Upload must not move afterwards without a rebuild. An upload already listed has to go through
// upload_index_remove first, since clearing u.cells here forgets where the old entries are.
void upload_index_add(HdTexturePack& pack, Upload& u) {
    if (u.fragments.empty() || !u.bounds.w || !u.bounds.h) return;
    pack.serial_map[u.serial] = &u;
    const CellRange cr = cell_range(u.bounds);
    u.cells.clear();
    u.cells.reserve(size_t(cr.c1 - cr.c0 + 1) * (cr.r1 - cr.r0 + 1));
    for (uint32_t r = cr.r0; r <= cr.r1; ++r)
        for (uint32_t c = cr.c0; c <= cr.c1; ++c) {
            const uint32_t cell = upload_index_cell(c, r);
            pack.cells[cell].push_back(u.serial);
            u.cells.push_back(uint16_t(cell));
        }
}

// Works from the cells noted when the upload was added, not from its bounds, so it also finds the
// right lists after the fragments have been cut.
void upload_index_remove(HdTexturePack& pack, Upload& u) {
    for (uint16_t cell : u.cells) {
        auto& list = pack.cells[cell];
        list.erase(std::remove(list.begin(), list.end(), u.serial), list.end());
    }
    u.cells.clear();
    pack.serial_map.erase(u.serial);
}

// Needed whenever pack.uploads has grown, shrunk or been replaced, because serial_map holds
// addresses of its elements. It also computes tracked afresh; cutting an upload without emptying
// it leaves tracked larger than necessary, which costs time but misses nothing.
void upload_index_rebuild(HdTexturePack& pack) {
    for (auto& c : pack.cells) c.clear();
    pack.serial_map.clear();
    pack.tracked = Rect{};
    for (Upload& u : pack.uploads) {
        u.cells.clear();
        upload_index_add(pack, u);
        pack.tracked = widen(pack.tracked, u.bounds);
    }
}

// Keeps the uploads and tracked. Until a rebuild, collecting finds no serials, so an invalidate
// would cut nothing.
void upload_index_clear(HdTexturePack& pack) {
    for (auto& c : pack.cells) c.clear();
    pack.serial_map.clear();
    for (Upload& u : pack.uploads) u.cells.clear();
}

// Gives candidates, not hits: cells are coarse and were filled from bounds. The rectangles must
// already be split at the VRAM edges. The result is a copy, so the caller may change the cell
// lists while walking it.
std::vector<uint64_t> upload_index_collect(const HdTexturePack& pack, const std::vector<Rect>& rects) {
    std::vector<uint64_t> out;
    for (const Rect& r : rects) {
        if (!r.w || !r.h) continue;
        const CellRange cr = cell_range(r);
        for (uint32_t row = cr.r0; row <= cr.r1; ++row)
            for (uint32_t c = cr.c0; c <= cr.c1; ++c) {
                const auto& list = pack.cells[upload_index_cell(c, row)];
                out.insert(out.end(), list.begin(), list.end());
            }
    }
    // An upload is listed once per cell, so a 64 x 64 one at the origin can turn up four times;
    // sorting brings the repeats together for unique and leaves the serials ascending.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Header of 24 bytes, then 20 bytes per upload followed by 12 per fragment. The outputs are
// written only after the last check, so a refused blob leaves them untouched. uploads may be null,
// which validates without keeping a list. Allocation may throw; both callers catch it.
bool parse_tracking_state(const uint8_t* blob, size_t size, uint64_t* next_serial, std::vector<Upload>* uploads) {
    if (!blob || !next_serial || size < 24 || size > kMaxBlob) return false;
    if (std::memcmp(blob, "HDT1", 4) != 0) return false;
    // Starts behind the four tag bytes. The four reads below take 20 more, which the minimum size
    // of 24 covers, so their results are not tested.
    Reader rd{blob, size, 4};
    uint32_t version = 0, count = 0, reserved = 0;
    uint64_t next = 0;
    rd.take_u32_le(&version);
    rd.take_u64_le(&next);
    rd.take_u32_le(&count);
    rd.take_u32_le(&reserved);
    if (version != 1 || next == 0 || count > kMaxUploads || reserved != 0) return false;
    std::vector<Upload> parsed;
    std::unordered_set<uint64_t> serials;
    uint64_t total_fragments = 0, largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Upload u;
        uint16_t w = 0, h = 0;
        uint32_t fragments = 0;
        if (!rd.take_u64_le(&u.serial) || !rd.take_u32_le(&u.hash) || !rd.take_u16_le(&w) || !rd.take_u16_le(&h) ||
            !rd.take_u32_le(&fragments))
            return false;
        if (u.serial == 0 || w == 0 || w > 1024 || h == 0 || h > 512 || fragments == 0) return false;
        // Summed in 64 bits, so large 32-bit counts cannot wrap back under the cap.
        total_fragments += fragments;
        if (total_fragments > kMaxFragments) return false;
        // Every fragment record must be there before anything is reserved.
        if ((size - rd.pos) / 12 < fragments) return false;
        u.width = w;
        u.height = h;
        u.fragments.reserve(fragments);
        for (uint32_t k = 0; k < fragments; ++k) {
            uint16_t v[6] = {};
            // Cannot run short: the division by 12 above has shown that six words per fragment are
            // present.
            for (uint16_t& x : v) rd.take_u16_le(&x);
            const Fragment f{v[0], v[1], v[2], v[3], v[4], v[5]};
            if (!valid_fragment(f, w, h)) return false;
            for (const Fragment& e : u.fragments)
                if (fragments_overlap(e, f)) return false;
            u.fragments.push_back(f);
        }
        // serial_map holds one upload per serial, so a repeated serial would hide one of the two.
        if (!serials.insert(u.serial).second) return false;
        largest = std::max(largest, u.serial);
        u.bounds = fragment_bounds(u.fragments);
        if (uploads) parsed.push_back(std::move(u));
    }
    // Refuses trailing bytes, and requires the next serial to lie above every stored one so that a
    // new upload cannot reuse a number.
    if (rd.pos != size || largest >= next) return false;
    *next_serial = next;
    if (uploads) *uploads = std::move(parsed);
    return true;
}

}  // namespace hd_pack

extern "C" {

// Feeds the low byte of each word first, 0x34 and then 0x12 for 0x1234, so the result does not
// depend on the host's byte order. Null or empty input gives 0.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
    if (!words || !count) return 0;
    const auto& t = crc_table();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        c = t[(c ^ (words[i] & 0xFF)) & 0xFF] ^ (c >> 8);
        c = t[(c ^ (words[i] >> 8)) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

// Hashes 16 entries in mode 0 and 256 in mode 1; other modes, or a VRAM copy that is too small,
// give 0.
uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y,
                              uint32_t mode) {
    if (mode > 1 || !vram || vram_words < kVramWords) return 0;
    const uint32_t n = mode == 0 ? 16 : 256;
    uint16_t pal[256];
    const uint16_t* row = vram + size_t(clut_y & 0x1FF) * 1024;
    // The column wraps within its own row: with clut_x 1020, entries 0 to 3 come from 1020 to 1023
    // and entry 4 from column 0. The copy makes the wrapped entries contiguous for the hash.
    for (uint32_t i = 0; i < n; ++i) pal[i] = row[(clut_x + i) & 0x3FF];
    return hd_texture_crc32_words_le(pal, n);
}

// Cuts the written area out of the tracked uploads: the index supplies candidates, their bounds
// and then their fragments decide, and the changed ones are indexed again.
void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!pack || w == 0 || h == 0 || w > 1024 || h > 512 || !pack->tracked.w || !pack->tracked.h) return;
    // The quick exit applies only to a rectangle that does not wrap, since a wrapped one also
    // covers the opposite edge. The sums are 64-bit so a huge x or y cannot wrap into range.
    if (uint64_t(x) + w <= 1024 && uint64_t(y) + h <= 512 && !overlaps({x, y, w, h}, pack->tracked)) return;
    const std::vector<Rect> rects = physical_rects(x, y, w, h);
    const std::vector<uint64_t> serials = upload_index_collect(*pack, rects);
    bool emptied = false;
    for (uint64_t serial : serials) {
        const auto it = pack->serial_map.find(serial);
        if (it == pack->serial_map.end()) continue;
        Upload& u = *it->second;
        bool changed = false;
        for (const Rect& r : rects) {
            // bounds is still the box from before the cutting, which encloses whatever remains, so
            // the test stays valid for the later rectangles.
            if (!overlaps(r, u.bounds)) continue;
            std::vector<Fragment> next;
            next.reserve(u.fragments.size() + 4);
            for (const Fragment& f : u.fragments) {
                if (!overlaps(r, {f.x, f.y, f.w, f.h})) {
                    next.push_back(f);
                    continue;
                }
                cut_fragment(f, r, &next);
                changed = true;
            }
            u.fragments = std::move(next);
        }
        if (!changed) continue;
        // Must come before the add below, which would otherwise leave the old cell entries behind.
        upload_index_remove(*pack, u);
        if (u.fragments.empty()) {
            u.bounds = Rect{};
            // Emptied uploads stay in the list until the loop ends, because erasing one would
            // shift elements that serial_map still points to.
            emptied = true;
        } else {
            u.bounds = fragment_bounds(u.fragments);
            upload_index_add(*pack, u);
        }
    }
    if (emptied) {
        const size_t before = pack->uploads.size();
        pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                           [](const Upload& u) { return u.fragments.empty(); }),
                            pack->uploads.end());
        if (pack->uploads.size() != before) upload_index_rebuild(*pack);
    }
}

// Records an upload as the newest content of its area. words must hold at least w * h entries; a
// refusal leaves 0 in hash_out.
bool hd_texture_pack_track_upload(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                  const uint16_t* words, size_t word_count, uint32_t* hash_out) {
    if (hash_out) *hash_out = 0;
    if (!pack || !words || w == 0 || h == 0 || w > 1024 || h > 512 || word_count < size_t(w) * h) return false;
    try {
        const uint32_t hash = hd_texture_crc32_words_le(words, size_t(w) * h);
        // Runs before the new upload joins the list, so that it cuts older ones and not the new
        // one itself.
        hd_texture_pack_invalidate(pack, x, y, w, h);
        Upload u;
        u.serial = pack->next_serial++;
        u.hash = hash;
        u.width = uint16_t(w);
        u.height = uint16_t(h);
        u.fragments = physical_fragments(x, y, w, h);
        u.bounds = fragment_bounds(u.fragments);
        pack->tracked = widen(pack->tracked, u.bounds);
        pack->uploads.push_back(std::move(u));
        // push_back may have moved every element, so all stored addresses are renewed rather than
        // just one upload added.
        upload_index_rebuild(*pack);
        // Set after the last step that can throw, so the failure path still reports 0.
        if (hash_out) *hash_out = hash;
        return true;
    } catch (const std::exception&) {
        // Out of memory part-way: forget everything rather than keep a list
        // the index no longer describes.
        hd_texture_pack_reset_tracking(pack);
        return false;
    }
}

// Leaves next_serial alone, so uploads tracked later do not repeat the serials of the forgotten
// ones.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    pack->uploads.clear();
    for (auto& c : pack->cells) c.clear();
    pack->serial_map.clear();
    pack->tracked = Rect{};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

// Writes comma-separated JSON objects without enclosing brackets, last added upload first, and
// returns how many were written. Given a buffer, the text is always terminated.
size_t hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (!pack) return 0;
    size_t used = 0, records = 0;
    for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
        const Upload& u = *it;
        const Fragment* f = nullptr;
        for (const Fragment& c : u.fragments)
            if (contains_point(c, x, y)) {
                f = &c;
                break;
            }
        if (!f) continue;
        char rec[256];
        const int n = std::snprintf(rec, sizeof rec,
                                    "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],"
                                    "\"src\":[%u,%u],\"in_pack\":%d}",
                                    records ? "," : "", (unsigned long long)u.serial, unsigned(u.hash),
                                    unsigned(u.width), unsigned(u.height), f->x, f->y, f->w, f->h, f->src_x, f->src_y,
                                    pack->texture_hashes.count(u.hash) ? 1 : 0);
        // A record that does not fit whole is not written at all.
        if (n < 0 || size_t(n) >= size - used) break;
        // Copies the terminator too; the next record starts on top of it. That is why a record as
        // long as the remaining space, say 40 characters with 40 bytes left, does not fit.
        std::memcpy(out + used, rec, size_t(n) + 1);
        used += size_t(n);
        ++records;
    }
    return records;
}

// On success the caller owns the block and releases it with free; on failure out is null and size
// 0. The state is checked before anything is written. A null pack yields a valid empty blob with
// next serial 1.
bool hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out, size_t* size) {
    if (out) *out = nullptr;
    if (size) *size = 0;
    if (!out || !size) return false;
    try {
        std::vector<uint8_t> blob;
        uint64_t next = 1;
        uint64_t fragments = 0;
        if (pack) {
            next = pack->next_serial;
            if (next == 0 || pack->uploads.size() > kMaxUploads) return false;
            for (const Upload& u : pack->uploads) {
                if (u.serial == 0 || u.serial >= next || u.width < 1 || u.width > 1024 || u.height < 1 ||
                    u.height > 512 || u.fragments.empty())
                    return false;
                for (const Fragment& f : u.fragments)
                    if (!valid_fragment(f, u.width, u.height)) return false;
                fragments += u.fragments.size();
            }
            if (fragments > kMaxFragments) return false;
        }
        const size_t uploads = pack ? pack->uploads.size() : 0;
        // Two uploads with three fragments between them take 24 + 40 + 36 = 100 bytes.
        const uint64_t total = 24 + 20 * uint64_t(uploads) + 12 * fragments;
        if (total > kMaxBlob) return false;
        blob.reserve(size_t(total));
        blob.insert(blob.end(), {'H', 'D', 'T', '1'});
        // These two words are what the parser reads back as one 32-bit version of 1.
        append_u16_le(blob, 1);
        append_u16_le(blob, 0);
        append_u64_le(blob, next);
        append_u32_le(blob, uint32_t(uploads));
        append_u32_le(blob, 0);
        if (pack)
            for (const Upload& u : pack->uploads) {
                append_u64_le(blob, u.serial);
                append_u32_le(blob, u.hash);
                append_u16_le(blob, u.width);
                append_u16_le(blob, u.height);
                append_u32_le(blob, uint32_t(u.fragments.size()));
                for (const Fragment& f : u.fragments)
                    for (uint32_t v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) append_u16_le(blob, uint16_t(v));
            }
        uint8_t* mem = static_cast<uint8_t*>(std::malloc(blob.size()));
        if (!mem) return false;
        std::memcpy(mem, blob.data(), blob.size());
        *out = mem;
        *size = blob.size();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Passing no upload list makes this a pure validation; the serial still needs a place because the
// parser refuses a null one.
bool hd_texture_pack_tracking_state_check(const uint8_t* blob, size_t size) {
    uint64_t next = 0;
    try {
        return parse_tracking_state(blob, size, &next, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

// Parses into locals first, so a refused blob leaves the pack as it was. With a null pack it only
// validates.
bool hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* blob, size_t size) {
    try {
        uint64_t next = 0;
        std::vector<Upload> uploads;
        if (!parse_tracking_state(blob, size, &next, &uploads)) return false;
        if (pack) {
            pack->next_serial = next;
            pack->uploads = std::move(uploads);
            upload_index_rebuild(*pack);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // extern "C"

// What the GTE keeps beside its registers so that later stages recover more
// than 11-bit screen coordinates: the precision generation that ages every
// precise record at once, the geometry-correction table (the 16.16 position
// the last projection onto each integer screen point computed), the
// frame-generation source tables, speculative sections and checkpoints.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "geometry/gte.h"
#include "geometry/gte/gte_links.h"
#include "geometry/gte/gte_state.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

namespace Fennrel::GTE {

void gte_nclip_invalidate_records();

namespace {

// One slot per integer screen point: 2048 columns by 2048 rows is 4,194,304 slots, so the 16-byte
// correction entries take 64 MiB and the 12-byte frame-generation entries 48 MiB.
constexpr uint32_t kPoints = 2048u * 2048u;

// An entry counts only while its generation equals g_generation, so bumping that one number drops
// the whole table without touching it.
struct CorrectionEntry {
    int32_t x;
    int32_t y;
    uint32_t generation;
    // Set when two different positions reach the same point within one generation; it stays set
    // until a record from a newer generation replaces the entry.
    uint32_t ambiguous;
};
static_assert(sizeof(CorrectionEntry) == 16);

// primary and secondary are sequence numbers into the ring, with 0 for none. stamp holds the frame
// number in its upper 31 bits and, in bit 0, the mark that more than two distinct positions hit
// the point.
struct FgScreenEntry {
    uint32_t primary;
    uint32_t secondary;
    uint32_t stamp;
};
static_assert(sizeof(FgScreenEntry) == 12);

// The record carries its own sequence number so that a reader can tell whether its ring slot has
// since been overwritten by a later one.
struct FgSource {
    uint32_t sequence;
    uint32_t hash;
    uint32_t return_address;
    int32_t camera[3];
    uint32_t effective_h;
};
static_assert(sizeof(FgSource) == 28);
// Must stay a power of two, because slots are chosen by masking the sequence number with kFgRing -
// 1.
constexpr uint32_t kFgRing = 0x20000u;

// Never 0: zero-filled entries carry generation 0 and must read as stale.
uint32_t g_generation = 1;
int32_t g_speculative = 0;
// Remembers an invalidation that arrived inside a speculative section, to be carried out when the
// outermost section ends.
bool g_deferred = false;

bool g_correction = false;
CorrectionEntry* g_table = nullptr;
uint32_t g_lookups = 0, g_hits = 0, g_stale = 0, g_ambiguous = 0;
bool g_fail_alloc = false;

FgScreenEntry* g_fg_screen = nullptr;
FgSource* g_fg_ring = nullptr;
uint32_t g_fg_sequence = 0;

struct UndoRecord {
    CorrectionEntry* entry;
    CorrectionEntry saved;
};
// State saved by the outermost checkpoint only; depth counts the nested ones. The bitmap has one
// bit per screen point (512 KiB) and marks entries already in the log, so each is saved once, with
// its oldest value.
struct Checkpoint {
    int32_t depth = 0;
    uint32_t gen = 0;
    int32_t speculative = 0;
    bool deferred = false;
    CorrectionEntry* table = nullptr;
    UndoRecord* log = nullptr;
    size_t count = 0, capacity = 0;
    uint8_t* bitmap = nullptr;
    // The log is incomplete, so a rollback cannot restore the table exactly and invalidates
    // everything instead.
    bool overflow = false;
};
Checkpoint g_cp;

void* zeroed(size_t bytes) { return g_fail_alloc ? nullptr : std::calloc(1, bytes); }

// When the 32-bit counter wraps, old entries could match a reused number, so the table is cleared
// and counting restarts at 1.
void advance() {
    g_generation += 1;
    if (g_generation == 0) {
        if (g_table) std::memset(g_table, 0, sizeof(CorrectionEntry) * kPoints);
        g_generation = 1;
    }
}

// The GTE part of an invalidation: the NCLIP records and the generation.
void invalidate_gte() {
    gte_nclip_invalidate_records();
    advance();
}

inline bool point_in_range(int32_t x, int32_t y) { return x >= -1024 && x <= 1023 && y >= -1024 && y <= 1023; }
// Row-major index for points that passed point_in_range: (-1024, -1024) gives 0 and (0, 0) gives
// 1024 * 2048 + 1024 = 2098176.
inline uint32_t point_index(int32_t x, int32_t y) { return uint32_t(y + 1024) * 2048u + uint32_t(x + 1024); }

// Saves an entry's value before its first change under the open checkpoint. The caller must call
// it before writing to the entry.
void log_entry(CorrectionEntry* e) {
    // A table that was allocated or replaced after the checkpoint began does not belong to the
    // saved state, and without a bitmap repeats cannot be detected; both cases fall back to the
    // overflow path.
    if (g_cp.table != g_table || !g_cp.bitmap) {
        g_cp.overflow = true;
        return;
    }
    const uint32_t i = uint32_t(e - g_table);
    uint8_t& byte = g_cp.bitmap[i >> 3];
    const uint8_t bit = uint8_t(1u << (i & 7));
    if (byte & bit) return;
    if (g_cp.count == g_cp.capacity) {
        const size_t grown = g_cp.capacity ? g_cp.capacity * 2 : 0x4000;
        void* p = g_fail_alloc ? nullptr : std::realloc(g_cp.log, grown * sizeof(UndoRecord));
        // A failed realloc leaves the old block intact, so g_cp.log still owns it and the records
        // already logged stay usable.
        if (!p) {
            g_cp.overflow = true;
            return;
        }
        g_cp.log = static_cast<UndoRecord*>(p);
        g_cp.capacity = grown;
    }
    // The bit is set only once there is room for the record; setting it earlier would mark an
    // entry as saved when it was not.
    byte |= bit;
    g_cp.log[g_cp.count++] = UndoRecord{e, *e};
}

// Returns 1 and writes the position only for a current, unambiguous entry; otherwise it returns 0
// and leaves x and y alone. The low half of sxy is X and the high half is Y, both signed.
int correction_lookup(uint32_t sxy, int32_t* x, int32_t* y, bool count) {
    const int32_t px = static_cast<int16_t>(sxy & 0xFFFFu), py = static_cast<int16_t>(sxy >> 16);
    if (g_speculative > 0 || !g_correction || !g_table || !point_in_range(px, py)) return 0;
    // Requests turned away by the guard above are not counted, so lookups equals hits plus stale
    // plus ambiguous.
    if (count) ++g_lookups;
    const CorrectionEntry& e = g_table[point_index(px, py)];
    if (e.generation != g_generation) {
        if (count) ++g_stale;
        return 0;
    }
    if (e.ambiguous) {
        if (count) ++g_ambiguous;
        return 0;
    }
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (count) ++g_hits;
    return 1;
}

// Tells whether the record numbered seq is still in the ring and lies within 2 units of the fresh
// one on each camera axis. The difference is taken in 64 bits because two int32 values can be
// further apart than int32 holds.
bool fg_matches(uint32_t seq, const FgSource& fresh) {
    const FgSource& r = g_fg_ring[seq & (kFgRing - 1)];
    if (r.sequence != seq) return false;
    for (int i = 0; i < 3; ++i) {
        const int64_t d = int64_t(r.camera[i]) - fresh.camera[i];
        if (d < -2 || d > 2) return false;
    }
    return true;
}

}  // namespace

bool gte_speculative_open() { return g_speculative > 0; }

// A projected point's final 16.16 position (OFX included) and its saturated
// screen coordinates: recorded for the geometry-correction lookups.
void gte_correction_record(int64_t sx, int64_t sy, int32_t sx2, int32_t sy2) {
    if (g_speculative > 0 || gte_side_effects_suppressed() || !g_correction || !g_table ||
        !pgxp_position_fallback())
        return;
    // Leaves out the outermost rows and columns (-1024 and 1023), where saturation gathers points
    // that really lie elsewhere.
    if (sx2 < -0x3FF || sx2 > 0x3FE || sy2 < -0x3FF || sy2 > 0x3FE) return;
    CorrectionEntry* e = &g_table[point_index(sx2, sy2)];
    // The undo copy has to be taken before either branch below changes the entry.
    if (g_cp.depth > 0) log_entry(e);
    const int32_t x = static_cast<int32_t>(sx), y = static_cast<int32_t>(sy);
    if (e->generation != g_generation) {
        *e = CorrectionEntry{x, y, g_generation, 0};
    } else if (e->x != x || e->y != y) {
        // The first position is kept but no longer handed out. A repeat of exactly the same
        // position does not mark the entry.
        e->ambiguous = 1;
    }
}

}  // namespace Fennrel::GTE

using namespace Fennrel::GTE;

extern "C" {

// The PGXP side is invalidated at once; the GTE side waits while a speculative section is open.
void gte_precision_timeline_invalidate(void) {
    pgxp_invalidate_all();
    if (g_speculative > 0) {
        g_deferred = true;
        return;
    }
    invalidate_gte();
}

uint32_t gte_precision_generation(void) { return g_generation; }

// Sections nest, and each begin also suppresses PGXP once, so begins and ends must be paired.
void gte_precision_speculative_begin(void) {
    if (g_speculative == 0) g_deferred = false;
    g_speculative += 1;
    pgxp_suppress_begin();
}

// An end without a begin is ignored. The deferred invalidation runs once, after the outermost
// section has closed, however many requests came in.
void gte_precision_speculative_end(void) {
    if (g_speculative == 0) return;
    pgxp_suppress_end();
    g_speculative -= 1;
    if (g_speculative == 0 && g_deferred) {
        invalidate_gte();
        g_deferred = false;
    }
}

void gte_precision_checkpoint_begin(void) {
    pgxp_checkpoint_begin();
    // An inner checkpoint only raises the depth; its table changes go to the log of the outermost
    // one.
    if (g_cp.depth++ > 0) return;
    // Allocated on first need and then kept. It needs no clearing here, because a rollback resets
    // the bits of the entries it restores.
    if (g_table && !g_cp.bitmap) g_cp.bitmap = static_cast<uint8_t*>(zeroed(kPoints / 8));
    g_cp.count = 0;
    g_cp.table = g_table;
    g_cp.gen = g_generation;
    g_cp.speculative = g_speculative;
    g_cp.deferred = g_deferred;
}

void gte_precision_checkpoint_rollback(void) {
    // Only the rollback that brings the depth to 0 restores the GTE state; an inner or unmatched
    // one is passed on to PGXP alone.
    if (g_cp.depth == 0 || --g_cp.depth > 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    for (size_t i = g_cp.count; i-- > 0;) {
        const UndoRecord& r = g_cp.log[i];
        *r.entry = r.saved;
        // Clears just the bits that were set, so the cost follows the number of logged entries and
        // not the 512 KiB of the bitmap.
        if (g_cp.bitmap && g_cp.table) {
            const uint32_t k = uint32_t(r.entry - g_cp.table);
            g_cp.bitmap[k >> 3] &= uint8_t(~(1u << (k & 7)));
        }
    }
    g_cp.count = 0;
    g_speculative = g_cp.speculative;
    g_deferred = g_cp.deferred;
    // A generation below the saved one means the counter wrapped and the table was cleared, so
    // going back to the old number would not bring the old contents back.
    if (g_cp.overflow || g_cp.table != g_table || g_generation < g_cp.gen) {
        g_cp.overflow = false;
        invalidate_gte();
    } else {
        // With the old number back, entries recorded before the checkpoint become valid again even
        // if an invalidation happened since.
        g_generation = g_cp.gen;
    }
    pgxp_checkpoint_rollback();
}

// Switching off keeps the table allocated for the next switch-on. If the allocation fails,
// correction stays off and the message is printed once per run.
void gte_geometry_correction_set(int on) {
    g_lookups = g_hits = g_stale = g_ambiguous = 0;
    g_correction = on != 0;
    if (g_correction && !g_table) {
        g_table = static_cast<CorrectionEntry*>(zeroed(sizeof(CorrectionEntry) * kPoints));
        if (!g_table) {
            g_correction = false;
            static bool s_told = false;
            if (!s_told) {
                s_told = true;
                std::printf("fennrel: precise geometry unavailable (could not allocate %u MiB)\n",
                            unsigned((sizeof(CorrectionEntry) * kPoints) >> 20));
                std::fflush(stdout);
            }
        }
    }
    // Needed on either switch: entries are not updated while correction is off, so old positions
    // must not come back as current.
    invalidate_gte();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return g_correction ? 1 : 0; }
int gte_geometry_correction_hits(void) { return static_cast<int>(g_hits); }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* ambiguous) {
    if (lookups) *lookups = g_lookups;
    if (hits) *hits = g_hits;
    if (stale) *stale = g_stale;
    if (ambiguous) *ambiguous = g_ambiguous;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) { return correction_lookup(sxy, x, y, true); }
// Same answer as the counted lookup, but leaves the statistics as they are.
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y) {
    return correction_lookup(sxy, x, y, false);
}

void gte_fg_source_set(int on) {
    if (on) {
        if (g_fg_screen) return;
        g_fg_screen = static_cast<FgScreenEntry*>(zeroed(sizeof(FgScreenEntry) * kPoints));
        g_fg_ring = static_cast<FgSource*>(zeroed(sizeof(FgSource) * kFgRing));
        // Both tables or neither: if one allocation failed, control falls through and frees the
        // other, which lets g_fg_screen alone stand for the enabled state.
        if (g_fg_screen && g_fg_ring) return;
    }
    std::free(g_fg_screen);
    std::free(g_fg_ring);
    g_fg_screen = nullptr;
    g_fg_ring = nullptr;
}

int gte_fg_source_enabled(void) { return g_fg_screen ? 1 : 0; }

// Records which vertex and calling code produced a screen point, keeping up to two distinct
// camera-space positions per point and frame.
void fgsrc_note(const GTEState* s, uint32_t sxy, uint32_t return_address, const int16_t v[3]) {
    if (!g_fg_screen || !s) return;
    const int32_t px = static_cast<int16_t>(sxy & 0xFFFFu), py = static_cast<int16_t>(sxy >> 16);
    if (!point_in_range(px, py)) return;
    uint32_t n = g_fg_sequence + 1;
    // Sequence 0 means no record, so it is skipped when the counter wraps.
    if (n == 0) n = 1;
    g_fg_sequence = n;
    // Start value of the 32-bit FNV-1a hash; the return address goes in first, low byte first.
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < 4; ++i) h = (h ^ ((return_address >> (8 * i)) & 0xFFu)) * 0x01000193u;
    for (int i = 0; i < 3; ++i) {
        const uint16_t c = static_cast<uint16_t>(v[i]);
        h = (h ^ (c & 0xFFu)) * 0x01000193u;
        h = (h ^ (c >> 8)) * 0x3EE6B34Bu;
    }
    if (h <= 1) h = 1;
    FgSource fresh{};
    fresh.sequence = n;
    fresh.hash = h;
    // Drops the top three address bits, so mirrors of the same memory agree: 0x80012340 and
    // 0xA0012340 both become 0x00012340.
    fresh.return_address = return_address & 0x1FFFFFFFu;
    const int16_t rt[9] = {s->RT11, s->RT12, s->RT13, s->RT21, s->RT22, s->RT23, s->RT31, s->RT32, s->RT33};
    const int32_t tr[3] = {s->TRX, s->TRY, s->TRZ};
    for (int i = 0; i < 3; ++i) {
        // Rotation entries have 12 fraction bits, so the translation is scaled by 4096 before the
        // sum. With TRX 100, RT11 4096 and v[0] 50, the rest zero, 409600 + 204800 = 614400, and
        // shifting by 12 gives 150.
        const int64_t acc = int64_t(tr[i]) * 0x1000 + int64_t(rt[3 * i]) * v[0] + int64_t(rt[3 * i + 1]) * v[1] +
                            int64_t(rt[3 * i + 2]) * v[2];
        fresh.camera[i] = static_cast<int32_t>(acc >> 12);
    }
    fresh.effective_h = gte_effective_h(s->H);
    g_fg_ring[n & (kFgRing - 1)] = fresh;

    FgScreenEntry& e = g_fg_screen[point_index(px, py)];
    // Stored one higher than the link frame, so that a zero-filled entry is not taken for one
    // noted in frame 0.
    const uint32_t f = (link_frame() + 1) & 0x7FFFFFFFu;
    if ((e.stamp >> 1) != f) {
        e = FgScreenEntry{n, 0, f << 1};
        return;
    }
    // Points that coincide in camera space share one slot, and the smaller hash wins. Reading the
    // old hash is valid here because fg_matches has just confirmed that the ring slot still holds
    // that record.
    if (fg_matches(e.primary, fresh)) {
        if (h < g_fg_ring[e.primary & (kFgRing - 1)].hash) e.primary = n;
        return;
    }
    if (e.secondary == 0) {
        e.secondary = n;
    } else if (fg_matches(e.secondary, fresh)) {
        if (h < g_fg_ring[e.secondary & (kFgRing - 1)].hash) e.secondary = n;
    } else {
        // A third distinct position does not fit; the mark makes lookups refuse this point until a
        // later frame starts the entry afresh.
        e.stamp |= 1u;
    }
}

// Returns how many records were written to out, from 0 to 2.
int gte_fg_source_lookup(uint32_t sxy, uint32_t out[2][6]) {
    if (!g_fg_screen || !out) return 0;
    const int32_t px = static_cast<int16_t>(sxy & 0xFFFFu), py = static_cast<int16_t>(sxy >> 16);
    if (!point_in_range(px, py)) return 0;
    const FgScreenEntry& e = g_fg_screen[point_index(px, py)];
    if (e.primary == 0 || (e.stamp & 1u)) return 0;
    // Accepts entries up to four frames old, undoing the stored plus one: a point noted in frame
    // 10 has 11 in its stamp, so frame 14 gives 14 - 11 + 1 = 4 and passes, while frame 15 gives 5
    // and fails.
    if (((link_frame() - (e.stamp >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
    int n = 0;
    for (uint32_t seq : {e.primary, e.secondary}) {
        if (seq == 0) continue;
        const FgSource& r = g_fg_ring[seq & (kFgRing - 1)];
        // The slot has been reused since. A surviving secondary then lands in out[0], so the
        // position in out does not tell primary from secondary.
        if (r.sequence != seq) continue;
        const uint32_t rec[6] = {r.hash, r.return_address, uint32_t(r.camera[0]), uint32_t(r.camera[1]),
                                 uint32_t(r.camera[2]), r.effective_h};
        std::memcpy(out[n++], rec, sizeof rec);
    }
    return n;
}

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    // Only registers 12 to 15, the screen coordinates, are passed on.
    if (reg < 12 || reg > 15 || gte_side_effects_suppressed()) return;
    pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* z) {
    if (g_speculative > 0) return 0;
    return pgxp_load_precise_word(address, value, x, y, z);
}

// Does nothing; the address is ignored.
void gte_precision_invalidate_word(uint32_t) {}
void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_test_fail_allocations(int fail) { g_fail_alloc = fail != 0; }
void gte_precision_test_release_tables(void) {
    g_correction = false;
    std::free(g_table);
    g_table = nullptr;
    std::free(g_cp.bitmap);
    g_cp.bitmap = nullptr;
    gte_fg_source_set(0);
}
int gte_precision_test_table_allocated(void) { return g_table ? 1 : 0; }

}  // extern "C"

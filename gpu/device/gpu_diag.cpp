// GPU counters, transfer histories and feature switches, read by the debug
// server and set by mods and the render-pass engine.
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/bus/memory.h"
#include "core/hooks.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "gpu/device/gpu_state.h"
#include "gpu/renderer_front.h"
#include "gpu/soft/sw_renderer.h"

namespace gpu_dev {
namespace {

// One CPU-to-VRAM upload: its rectangle, the first four data words, and the CPU state when it was
// set up. `count` goes on counting past four, so it gives the words seen, not the words stored.
struct A0Record {
    uint16_t x, y, w, h;
    uint32_t words[4];
    int32_t count;
    uint32_t func;
    uint32_t regs[6];  // 29, 31, 17, 18, 4, 5
    uint32_t frame;
    uint32_t stack[10];
};
// 8 + 16 + 4 + 4 + 24 + 4 + 40 bytes: the layout has no padding.
static_assert(sizeof(A0Record) == 100);

// One VRAM-to-CPU read. It has the same four-word limit on `words`, but keeps only two registers
// and no stack.
struct C0Record {
    uint16_t x, y, w, h;
    uint32_t func;
    uint32_t r29, r17;
    uint32_t words[4];
    int32_t count;
    uint32_t frame;
};
static_assert(sizeof(C0Record) == 44);

// Every member initialised, so `d` is initialised data rather than start-up
// code writing into its pages.
struct Diag {
    uint64_t gp0_words = 0;
    uint32_t opcodes[256] = {};
    // In order: misc, fills, primitives, environment, transfers; gpu_get_gp0_stats hands them out
    // by these indices.
    uint64_t classes[5] = {};
    // In order: seen, weights, off, packet, depth, as gpu_texture_correction_stats gives them.
    uint64_t texture[5] = {};
    A0Record a0[128] = {};
    // Both the number of records held and the next free slot. It stops at 128, so the uploads kept
    // are the first ones after a counter reset, not the latest.
    uint32_t a0_count = 0;
    // Index of the record that takes incoming words, or -1 for none.
    int32_t a0_open = -1;
    C0Record c0[256] = {};
    // Counts every read since the counter reset and is not capped at 256; the ring slot and the
    // oldest entry are both derived from it.
    uint64_t c0_total = 0;
    int32_t c0_open = -1;
    bool texture_correction = false, render_projective = false, projective_scope_open = false, nw_correction = false;
    uint32_t nw_corrections = 0;
    bool capture_armed = false;
    uint32_t capture_count = 0;
    ShadedQuadRecord capture[32] = {};
};
Diag d;

// Gives 0 while no CPU state is attached, so records can still be made then.
uint32_t reg(int r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

}  // namespace

void diag_note_gp0_word() { ++d.gp0_words; }
void diag_note_opcode(uint32_t op) { ++d.opcodes[op & 0xFF]; }
void diag_note_primitive() { ++d.classes[2]; }
// `which` indexes the five texture counters directly and must be 0 to 4.
void diag_texture_seen(int which) { ++d.texture[which]; }

// Opcodes outside these ranges, such as 1Fh or E0h, count in no class. diag_note_primitive adds to
// the same primitive counter without going through here.
void diag_note_class(uint32_t op) {
    if (op <= 0x01)
        ++d.classes[0];
    else if (op == 0x02)
        ++d.classes[1];
    else if (op >= 0x20 && op <= 0x7F)
        ++d.classes[2];
    else if (op >= 0xE1 && op <= 0xE6)
        ++d.classes[3];
    else if (op >= 0x80 && op <= 0xDF)
        ++d.classes[4];
}

void diag_a0_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // Closed before the full check: once 128 records exist, the words of a further upload must not
    // be added to the last record.
    d.a0_open = -1;
    if (d.a0_count >= 128) return;
    A0Record& r = d.a0[d.a0_count];
    r = A0Record{};
    r.x = uint16_t(x), r.y = uint16_t(y), r.w = uint16_t(w), r.h = uint16_t(h);
    r.func = g_debug_current_func_addr;
    // The order fixes the indices the getters use: stack pointer, return address, s1, s2, a0, a1
    // in the MIPS convention.
    const int regs[6] = {29, 31, 17, 18, 4, 5};
    for (int i = 0; i < 6; ++i) r.regs[i] = reg(regs[i]);
    r.frame = parity_host_frame();
    // Drops the segment bits and aligns to a word, so 801FFFF0h becomes 1FFFF0h, an offset into
    // main RAM.
    const uint32_t sp = r.regs[0] & 0x1FFFFFFCu;
    // Words beyond the end of RAM stay 0. With 2 MB of RAM and sp at 1FFFF0h, four words are
    // copied and the other six are left zero.
    for (uint32_t i = 0; i < 10; ++i)
        if (sp + 4 * i + 4 <= g_psx_ram_size) std::memcpy(&r.stack[i], g_psx_ram + sp + 4 * i, 4);
    d.a0_open = static_cast<int32_t>(d.a0_count++);
}

void diag_a0_word(uint32_t word) {
    if (d.a0_open < 0) return;
    A0Record& r = d.a0[d.a0_open];
    if (r.count < 4) r.words[r.count] = word;
    ++r.count;
}

void diag_c0_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // The slot comes from the total before it is raised, so read number 257 (total 256) overwrites
    // slot 0.
    const int32_t i = static_cast<int32_t>(d.c0_total % 256);
    C0Record& r = d.c0[i];
    r = C0Record{};
    r.x = uint16_t(x), r.y = uint16_t(y), r.w = uint16_t(w), r.h = uint16_t(h);
    r.func = g_debug_current_func_addr;
    r.r29 = reg(29);
    r.r17 = reg(17);
    r.frame = parity_host_frame();
    ++d.c0_total;
    d.c0_open = i;
}

void diag_c0_word(uint32_t word, bool ended) {
    if (d.c0_open < 0) return;
    C0Record& r = d.c0[d.c0_open];
    if (r.count < 4) r.words[r.count] = word;
    ++r.count;
    // Closing on the last word keeps later words out of this record until diag_c0_begin opens
    // another.
    if (ended) d.c0_open = -1;
}

// Records only while armed, and ignores quads after the 32nd. The top byte of each colour word is
// dropped, leaving 24-bit colour.
void diag_capture_shaded_quad(const int32_t* xs, const int32_t* ys, const uint32_t* colours) {
    if (!d.capture_armed || d.capture_count >= 32) return;
    ShadedQuadRecord& r = d.capture[d.capture_count++];
    for (int i = 0; i < 4; ++i) {
        r.x[i] = xs[i];
        r.y[i] = ys[i];
        r.colour[i] = colours[i] & 0xFFFFFF;
    }
}

// Stops words from being added to the open records; the histories themselves stay readable.
void diag_reset_transfers() {
    d.a0_open = -1;
    d.c0_open = -1;
}

// Old records are not wiped: with the counts at 0 the getters no longer reach them, and each slot
// is cleared when it is next used. The feature switches keep their values.
void diag_reset_counters() {
    d.gp0_words = 0;
    std::memset(d.opcodes, 0, sizeof d.opcodes);
    std::memset(d.classes, 0, sizeof d.classes);
    std::memset(d.texture, 0, sizeof d.texture);
    d.a0_count = 0;
    d.c0_total = 0;
    d.nw_corrections = 0;
    d.capture_armed = false;
    d.capture_count = 0;
    diag_reset_transfers();
}

}  // namespace gpu_dev

using namespace gpu_dev;

extern "C" {

uint64_t gpu_get_gp0_count(void) { return d.gp0_words; }
uint32_t gpu_get_opcode_count(uint32_t op) { return op < 256 ? d.opcodes[op] : 0; }

// All five pointers must be valid; unlike the texture statistics, none may be null.
void gpu_get_gp0_stats(uint64_t* misc, uint64_t* fills, uint64_t* primitives, uint64_t* environment,
                       uint64_t* transfers) {
    *misc = d.classes[0];
    *fills = d.classes[1];
    *primitives = d.classes[2];
    *environment = d.classes[3];
    *transfers = d.classes[4];
}

void gpu_texture_correction_set(int on) {
    d.texture_correction = on != 0;
    gpu_pgxp_rederive_enable();
}
int gpu_texture_correction_enabled(void) { return d.texture_correction ? 1 : 0; }

void gpu_texture_correction_stats(uint64_t* seen, uint64_t* weights, uint64_t* off, uint64_t* packet,
                                  uint64_t* depth) {
    uint64_t* out[5] = {seen, weights, off, packet, depth};
    for (int i = 0; i < 5; ++i)
        if (out[i]) *out[i] = d.texture[i];
}

uint32_t gpu_texture_correction_hits(void) { return static_cast<uint32_t>(sw_perspective_triangle_count()); }

}  // extern "C"

// Projective rendering runs inside the PGXP projective scope (precision on,
// CPU mode on) for the render pass that asks for it.
namespace {
PgxpProjectiveScope s_projective_scope{};
}

extern "C" {

void psx_mod_set_render_projective(int on) {
    d.render_projective = on != 0;
    // Both projection features need tracking, so switching one off must leave it on while the
    // other is still in use. psx_mod_set_native_wide_projection_correction applies the same rule.
    pgxp_set_projection_tracking(d.render_projective || d.nw_correction);
}
// Answers 0 only when the PGXP scope could not be opened; with the feature off, 1 means there was
// nothing to do. Scopes do not nest: a second begin changes nothing, and the first end closes the
// scope.
int gpu_render_projective_begin(void) {
    if (!d.render_projective || d.projective_scope_open) return 1;
    if (!pgxp_projective_scope_begin(&s_projective_scope)) return 0;
    d.projective_scope_open = true;
    return 1;
}
// Tests the open flag rather than the switch, so a scope is still closed if the feature was turned
// off inside it.
void gpu_render_projective_end(void) {
    if (!d.projective_scope_open) return;
    pgxp_projective_scope_end(&s_projective_scope);
    d.projective_scope_open = false;
}
int gpu_render_projective_enabled(void) { return d.render_projective && d.projective_scope_open; }

void psx_mod_set_native_wide_projection_correction(int on) {
    d.nw_correction = on != 0;
    // The count restarts at every call, even when the setting does not change.
    d.nw_corrections = 0;
    pgxp_set_projection_tracking(d.nw_correction || d.render_projective);
    gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(uint32_t* count_out) {
    if (count_out) *count_out = d.nw_corrections;
    return d.nw_correction ? 1 : 0;
}

uint32_t gpu_get_a0_count(void) { return d.a0_count; }

// Index 0 is the oldest upload. Answers 0 and leaves the outputs alone when `i` is out of range;
// any output may be null.
int gpu_get_a0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                       uint32_t* word1, int32_t* count) {
    if (i < 0 || static_cast<uint32_t>(i) >= d.a0_count) return 0;
    const A0Record& r = d.a0[i];
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (word0) *word0 = r.words[0];
    if (word1) *word1 = r.words[1];
    if (count) *count = r.count;
    return 1;
}

// `ram40` receives 40 bytes, the ten stack words taken at set-up.
int gpu_get_a0_extra(int32_t i, uint32_t* func, uint32_t* r29, uint32_t* r31, uint32_t* r17, uint32_t ram40[10]) {
    if (i < 0 || static_cast<uint32_t>(i) >= d.a0_count) return 0;
    const A0Record& r = d.a0[i];
    if (func) *func = r.func;
    if (r29) *r29 = r.regs[0];
    if (r31) *r31 = r.regs[1];
    if (r17) *r17 = r.regs[2];
    if (ram40) std::memcpy(ram40, r.stack, sizeof r.stack);
    return 1;
}

int gpu_get_a0_src(int32_t i, uint32_t* r18, uint32_t* r4, uint32_t* r5, uint32_t* frame) {
    if (i < 0 || static_cast<uint32_t>(i) >= d.a0_count) return 0;
    const A0Record& r = d.a0[i];
    if (r18) *r18 = r.regs[3];
    if (r4) *r4 = r.regs[4];
    if (r5) *r5 = r.regs[5];
    if (frame) *frame = r.frame;
    return 1;
}

void gpu_arm_shaded_quad_capture(void) {
    d.capture_armed = true;
    d.capture_count = 0;
}

// Reading disarms the capture. The pointer leads into the live buffer, so its contents hold only
// until a newly armed capture overwrites them.
uint32_t gpu_get_shaded_quad_capture(const ShadedQuadRecord** out) {
    d.capture_armed = false;
    if (out) *out = d.capture;
    return d.capture_count;
}

uint64_t gpu_get_c0_total(void) { return d.c0_total; }
uint32_t gpu_get_c0_count(void) { return static_cast<uint32_t>(d.c0_total < 256 ? d.c0_total : 256); }

// Maps an age to a ring slot, 0 being the oldest. After 300 reads the oldest is in slot 300 % 256
// = 44, so i = 255 gives slot 43, the newest. Up to 256 reads, index and slot are the same.
static const C0Record* c0_at(int32_t i) {
    if (i < 0 || static_cast<uint32_t>(i) >= gpu_get_c0_count()) return nullptr;
    return &d.c0[d.c0_total > 256 ? (d.c0_total + static_cast<uint64_t>(i)) % 256 : static_cast<uint64_t>(i)];
}

int gpu_get_c0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func,
                       uint32_t* r29, uint32_t* r17, uint32_t* word0, uint32_t* word1, int32_t* count) {
    const C0Record* r = c0_at(i);
    if (!r) return 0;
    if (x) *x = r->x;
    if (y) *y = r->y;
    if (w) *w = r->w;
    if (h) *h = r->h;
    if (func) *func = r->func;
    if (r29) *r29 = r->r29;
    if (r17) *r17 = r->r17;
    if (word0) *word0 = r->words[0];
    if (word1) *word1 = r->words[1];
    if (count) *count = r->count;
    return 1;
}

// An index out of range also answers 0, so check it against gpu_get_c0_count to tell that from
// frame 0.
uint32_t gpu_get_c0_frame(int32_t i) {
    const C0Record* r = c0_at(i);
    return r ? r->frame : 0;
}

// No ring of GP0 words is kept here: the freeze request is ignored, and the total, capacity and
// dump answer as for an empty ring.
void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total(void) { return 0; }
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
uint32_t gpu_gp0_ring_max_words(void) { return 12; }
uint32_t gpu_gp0_ring_dump_frame(uint32_t, const char*) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
    if (first) *first = 0;
    if (last) *last = 0;
}

void psx_mod_set_native_wide_near_clip(int) {}
int psx_mod_texture_banks_supported(void) { return gr_texture_banks_supported(); }

}  // extern "C"

// Render passes: a mod runs guest code a second time inside one frame to
// draw an extra picture (one eye of a stereo pair, a local view). Every pass
// is a transaction: the machine is checkpointed before the mod's callback and
// restored after it, so the game goes on as if the pass never ran; only the
// picture it drew is kept (by the renderer's side of the pass).
//
// The machine core sends every guest store of a pass to the store guard and
// every device read to the read guard; the renderer's VRAM operations ask the
// VRAM guard. The renderer enters its side through render_pass_set_gl_side.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;
struct RenderPassContext;

extern "C" {

// ---- Records -----------------------------------------------------------------

struct RenderPassRequest {
    uint32_t struct_size;  // at least 16
    uint32_t alpha_q16;    // plain passes: 1..65535; 0 for every other kind
    uint16_t x, y, w, h;   // the VRAM rectangle the pass draws into
};
static_assert(sizeof(RenderPassRequest) == 16, "render pass request: 16 bytes");
static_assert(offsetof(RenderPassRequest, x) == 8);

// A frame of in-between pictures (psx_mod_render_pass_frame).
struct RenderPassFrameRequest {
    uint32_t struct_size;  // at least 20
    uint32_t span;         // guest frames the pictures are spread over, 1..8
    uint32_t delay;        // guest frames from the next real frame to the window, 0..8
    uint16_t x, y, w, h;   // the pass rectangle
};
static_assert(sizeof(RenderPassFrameRequest) == 20, "render pass frame request: 20 bytes");

// The camera of a pass, installed as the GTE's render pose.
struct PsxRenderView {
    uint32_t struct_size;       // at least 176
    int32_t rotation_q12[9];    // row by row, 4096 = 1.0; each -4096..4096
    int32_t translation[3];     // each -65536..65536
    uint32_t has_projection;    // 0 or 1
    uint16_t reserved[2];       // the second must be 0
    int32_t projection_q16[4];  // scale x, scale y (> 0 with a projection), offset x, offset y
    uint32_t has_float;         // 0 or 1
    double rotation[9];         // each within +-1.001 with has_float
    double translation_f[3];    // each within +-65536 with has_float
};
static_assert(sizeof(PsxRenderView) == 176, "render view: 176 bytes");
static_assert(offsetof(PsxRenderView, has_projection) == 52 && offsetof(PsxRenderView, projection_q16) == 60);
static_assert(offsetof(PsxRenderView, has_float) == 76 && offsetof(PsxRenderView, rotation) == 80);
static_assert(offsetof(PsxRenderView, translation_f) == 152);

// (guest CPU, user data, alpha_q16 or eye index) -> non-zero keeps the picture.
typedef int (*RenderPassCallback)(CPUState* cpu, void* user, uint32_t value);

// Status codes of every kind of pass.
enum : uint32_t {
    RENDER_PASS_AVAILABLE = 0,
    RENDER_PASS_CANNOT = 1,    // the renderer cannot do this kind
    RENDER_PASS_REFUSED = 2,   // the renderer refuses it (policy, debug switch)
    RENDER_PASS_DISABLED = 3,  // disabled for this run after faults
    RENDER_PASS_NOT_NOW = 4,   // online play, rewind browser, re-simulation
    RENDER_PASS_FAST_FORWARD = 5,
    RENDER_PASS_BUSY = 6,
};

// Pass modes: -1 plain, -2 local view, 0/1 stereo eye, 2/3 local pair eye.
enum : int { RENDER_PASS_MODE_PLAIN = -1, RENDER_PASS_MODE_LOCAL_VIEW = -2 };

// The renderer's begin diagnostics of the last attempt.
struct RenderPassGlDiag {
    const char* reason;
    const char* resource;
    uint32_t status;
    uint32_t fbo_status;
    uint32_t gl_error_before;
    uint32_t gl_error;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
};

struct RenderPassAttempt {
    const char* reason;  // null while nothing failed
    uint64_t attempt;
    uint64_t plan;
    uint64_t guest_cycle;
    uint32_t status;
    uint32_t alpha_q16;
    uint32_t struct_size;
    uint16_t rect[4];
    RenderPassGlDiag gl;
};

struct RenderPassStats {
    uint64_t plans, planned, wanted, refused;
    uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassAttempt last_failure;
    uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t nesting_repairs;
    char last_abort_detail[192];
    uint64_t verify_checks, verify_mismatch, spans, span_failures;
    uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    uint32_t disabled;
    uint32_t watchdog_tripped;
};

struct StereoStats {
    uint64_t attempts, pairs, refused, failed, shed, last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2];
    uint64_t eye_hashes[2];
    int32_t eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    int32_t last_eye;
    const char* last_failure;
    uint64_t last_failed_attempt, retained_pair_id;
    int32_t last_failed_eye;
    const char* last_failed_reason;
    uint64_t shed_streak, shed_streak_max;
    uint32_t shed_streak_ms;
    uint64_t stale_frames, budget_resets;
    double budget_ms;
    uint32_t budget_source;
    uint64_t last_pair_age_ms;
    uint32_t shedding;
    uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};
static_assert(sizeof(StereoStats) == 272, "stereo statistics: 272 bytes");
static_assert(offsetof(StereoStats, eye_view) == 88);
static_assert(offsetof(StereoStats, last_failure) == 136);
static_assert(offsetof(StereoStats, checkpoint_saves) == 248);

// ---- The renderer's side ---------------------------------------------------------

// Kinds: 0 plain, 1 stereo eye, 2 local view, 3 local pair eye.
struct RenderPassGlSide {
    // The availability code of a kind (0 available).
    uint32_t (*unavailable)(int kind);
    // Backs up the rectangle and opens the pass; false (diagnostics filled) on
    // failure. A plain pass that follows a plan opens a new generation of
    // in-between pictures covering `span` guest frames.
    bool (*begin)(int kind, int32_t x, int32_t y, int32_t w, int32_t h, bool open_generation, uint32_t span,
                  bool reuse);
    // Closes the pass and puts the rectangle back. Eyes: `value` is the eye
    // index; the result is 0 when a kept eye was not captured. A local view
    // keeps its picture on screen when `keep`.
    int (*end)(int kind, uint32_t value, bool keep);
    void (*begin_diag)(RenderPassGlDiag* out);
    uint64_t (*leaks)(void);       // VRAM writes refused so far
    bool (*verify_vram)(void);     // the last restore brought the rectangle back exactly
    // The stereo stage: reset, publish, read back both eyes (w x 2h RGBA).
    void (*stereo_stage_reset)(void);
    bool (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
    bool (*stereo_readback_pair)(int32_t w, int32_t h, uint8_t* rgba);
    void (*stereo_reset)(void);
    bool (*stereo_set_presentation)(int mode);
    bool (*local_pair_set_presentation)(int on);
    // Plain passes: the phases of the coming interval (`wanted` receives the
    // candidates), one cost sample of a finished pass in milliseconds, the
    // in-between pictures that fell due while a pass ran, and whether a
    // generation is drawn for the flip after the one shown.
    uint32_t (*plan)(uint32_t span, uint32_t delay, uint32_t* phases, uint32_t capacity, uint32_t* wanted);
    void (*note_cost)(double ms);
    void (*service_presents)(void);
    void (*set_flip_shown)(int on);
};
// Null (or a renderer going away) leaves every kind answering 1.
void render_pass_set_gl_side(const RenderPassGlSide* side);
const RenderPassGlSide* render_pass_gl_side(void);

// ---- The engine --------------------------------------------------------------------

uint32_t transaction_status(int type);
// Plans the plain passes of the coming interval: phases written (at most
// `capacity`), 0 when nothing is planned (span 1..8, delay 0..8).
uint32_t render_pass_plan(uint32_t span, uint32_t delay, uint32_t* phases, uint32_t capacity);
int render_transaction(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user,
                       int mode);
RenderPassStats* render_pass_get_stats(RenderPassStats* dst);
StereoStats* render_stereo_get_stats(StereoStats* dst);
void render_pass_reset_session(void);
int render_pass_verification_enabled(void);
// 64-bit hash of everything a pass may change or must not touch.
uint64_t render_pass_state_hash(CPUState* ctx);
uint64_t render_pass_watchdog_cycles(void);
// 1 inside a local-view scope (a local view or local pair eye).
int psx_mod_local_view_scope(void);
// Online-play permission of plain and stereo passes.
void render_pass_set_netplay_permitted(int on);
// The guest spans a pass ran (mods' psx_mod_run_guest_span).
void render_pass_note_span(int ok);

// ---- Guards ----------------------------------------------------------------------------

struct RenderPassStoreTarget {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratch;
    uint32_t scratch_len;
    uint32_t isolated;
    void (*io_write)(uint32_t address, uint32_t value, uint32_t width);
};

// -1 when the store landed or was forwarded, else the class it was dropped
// under: 0 spu, 1 cd, 2 timer, 3 dma, 4 gpu, 5 other. A null context means
// the machine's own RAM, scratchpad and register writes.
int render_pass_store_to(RenderPassContext* context, uint32_t address, uint32_t value, uint32_t width);
int render_pass_store_to_target(const RenderPassStoreTarget* target, uint32_t address, uint32_t value,
                                uint32_t width);
int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width);
// 1 allowed; a refused read escapes the pass when guest code of a pass
// callback made it, else answers 0.
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);
uint64_t render_pass_refused_reads(void);

enum { RENDER_PASS_JOURNAL_AREAS = 64 };
struct RenderPassJournal {
    int32_t count;
    int32_t x[RENDER_PASS_JOURNAL_AREAS], y[RENDER_PASS_JOURNAL_AREAS];
    int32_t w[RENDER_PASS_JOURNAL_AREAS], h[RENDER_PASS_JOURNAL_AREAS];
    uint16_t* buffers[RENDER_PASS_JOURNAL_AREAS];
    uint64_t capacities[RENDER_PASS_JOURNAL_AREAS];
};
// 0 allowed, 1 journal it, 2 refuse; clamps the write rectangle in place.
int render_pass_vram_policy(const RenderPassJournal* journal, int32_t px, int32_t py, int32_t pw, int32_t ph,
                            int32_t vram_w, int32_t vram_h, int journaling, int32_t* x, int32_t* y, int32_t* w,
                            int32_t* h);
int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int32_t stride, int32_t x, int32_t y,
                            int32_t w, int32_t h);
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int32_t stride);
void render_pass_journal_free(RenderPassJournal* journal);

// Enters the render-pass guards into the machine core's hook table.
void present_register_core_hooks(void);

}  // extern "C"

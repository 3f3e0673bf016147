// The frame trace: one fixed-size record per presented frame (or render-pass
// pair) with the microseconds spent in each of 29 named stages, the outcome
// and a few counters, in a ring of 64 to 4,096 records. Off unless
// PSX_FRAME_TRACE is set (and not "0"); PSX_FRAME_TRACE_CAP picks the ring's
// size (a power of two, default 2,048).
//
// The host's present path opens a record at the start of a frame and
// commits it when the frame is presented; render passes note their stages
// and draw counts into the open record in between. Everything runs on the
// emulation thread; the functions are exported with C linkage so compiled
// game code and plugins may add stages and notes too.
#pragma once

#include <cstdint>

extern "C" {

enum FrameTraceStage : unsigned {
    FT_GUEST_SIM = 0,
    FT_PAIR_TOTAL = 1,
    FT_EYE_BEGIN_L = 2,
    FT_EYE_GUEST_L = 3,
    FT_EYE_END_L = 4,
    FT_EYE_RESTORE_L = 5,
    FT_EYE_BEGIN_R = 6,
    FT_EYE_GUEST_R = 7,
    FT_EYE_END_R = 8,
    FT_EYE_RESTORE_R = 9,
    FT_STAGE_COUNT = 29,
};

enum FrameTraceFlag : uint32_t {
    FT_FLAG_PUBLISHED = 0x1,
    FT_FLAG_STALE = 0x2,
    FT_FLAG_SHED = 0x4,
    FT_FLAG_FAILED = 0x8,
    FT_FLAG_XR_EMPTY = 0x10,
    FT_FLAG_SCENE = 0x20,
    FT_FLAG_IO = 0x40,
    FT_FLAG_NO_TELEMETRY = 0x80,
    FT_FLAG_BASELINE_REUSED = 0x100,
    FT_FLAG_XR_REPEAT = 0x200,
};

struct FrameTraceRecord {
    uint64_t seq;
    uint64_t open_ms;
    uint64_t guest_frame;
    uint64_t guest_cycle;
    uint64_t attempt;
    uint64_t pair_id;
    uint64_t pair_age_ms;
    uint32_t stages_us[FT_STAGE_COUNT];
    uint32_t shed;
    uint32_t shed_ms;
    uint32_t prims, tex_prims;
    uint32_t prims_l, prims_r;
    uint32_t tex_prims_l, tex_prims_r;
    uint32_t cycles_l, cycles_r;
    uint32_t vram_leaks;
    uint64_t tex_bytes;
    uint32_t xr_display_delta_us;
    uint32_t flags;
    int32_t eye_failed;
    uint8_t source;
    uint8_t xr_submit_fresh;
    uint8_t reserved[2];
    char note[24];
    char failure[24];
};
static_assert(sizeof(FrameTraceRecord) == 288, "frame trace record: 288 bytes");

void psx_frame_trace_configure_from_env(void);
void psx_frame_trace_set_enabled(int on);
int psx_frame_trace_enabled(void);
void psx_frame_trace_set_clock(uint64_t (*clock)(void));
void psx_frame_trace_reset(void);
const char* psx_frame_trace_stage_name(unsigned stage);
char* psx_frame_trace_flag_names(uint32_t flags, char* buf, int size);
unsigned psx_frame_trace_capacity(void);
uint64_t psx_frame_trace_committed(void);
uint64_t psx_frame_trace_dropped(void);
uint64_t psx_frame_trace_missing(void);
unsigned psx_frame_trace_read(FrameTraceRecord* buf, unsigned max);

int psx_frame_trace_open(void);
// 1 while a record is open.
int psx_frame_trace_is_open(void);
void psx_frame_trace_add(unsigned stage, uint64_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, unsigned shed, unsigned shed_ms);
void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* reason);
void psx_frame_trace_source(uint8_t source);
void psx_frame_trace_draw(unsigned eye, unsigned prims, unsigned tex_prims);
void psx_frame_trace_eye_cycles(unsigned eye, unsigned cycles);
void psx_frame_trace_gpu(uint64_t bytes, unsigned leaks);
void psx_frame_trace_xr_cadence(unsigned delta_us, int fresh);
void psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_session(const char* runtime, unsigned target_period_us);
void psx_frame_trace_commit(void);
// A note from mod code: the note text, and the "scene" flag.
void psx_mod_frame_trace_note(const char* text);
// Microseconds measured for a stage (a GPU timing mark, for one).
void psx_mod_frame_trace_stage_end(unsigned stage, uint64_t us);

// Exports of the newest `max` records (0: all held), oldest first. Each
// returns the full length of its text; with a null `out` it only measures,
// else it writes at most size - 1 characters and terminates. A negative
// size, or a buffer with size 0, gives 0.
int psx_frame_trace_to_json(char* out, int size, int max);
int psx_frame_trace_to_csv(char* out, int size, int max);
int psx_frame_trace_to_chrome_json(char* out, int size, int max);

// Forgets the configuration too, so the next query reads the environment
// again (tests).
void psx_frame_trace_unconfigure_for_tests(void);

}  // extern "C"

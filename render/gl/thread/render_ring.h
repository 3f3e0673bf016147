// The render thread's command ring: a single-producer, single-consumer byte
// ring of 16-byte-aligned records that the emulation thread fills and a
// render thread replays through an execute callback while it holds the GL
// context; the frames-ahead throttle; and the hand-back by which the
// producer takes the context from the render thread (rt_acquire) and gives
// it back (rt_release). Nothing here calls OpenGL: the callbacks do.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct RenderCommandHeader {
    uint32_t size;         // whole record, header included, a multiple of 16
    uint16_t id;           // command id 1..43; 0 for padding and frame ends
    uint16_t sub;          // draw tag; on a control record bit 15 = frame end
    uint32_t payload_len;  // payload bytes written (not rounded)
    uint32_t seq;          // sequence number
};
static_assert(sizeof(RenderCommandHeader) == 16);
static_assert(offsetof(RenderCommandHeader, id) == 4);
static_assert(offsetof(RenderCommandHeader, sub) == 6);
static_assert(offsetof(RenderCommandHeader, payload_len) == 8);
static_assert(offsetof(RenderCommandHeader, seq) == 12);

enum : uint16_t { RT_SUB_FRAME_END = 0x8000 };

struct RenderThreadConfig {
    uint64_t ring_size;    // bytes, a power of two, at least 1 MiB
    int32_t frames_ahead;  // below 1 counts as 1
    void (*exec)(void* ctx, const RenderCommandHeader* header, const void* payload);
    void (*context)(void* ctx, int32_t take);  // 1: make current here, 0: release
    void* ctx;
    uint64_t (*tick)(void* ctx, uint64_t now_ns);  // optional; next deadline or 0
};

struct RenderThreadStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize;
    uint64_t backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns;
    uint64_t render_busy_ns, render_idle_ns, ring_high_water;
    int32_t max_frames, active, held;
};

struct RenderAcquireEvent {
    uint64_t frame;
    uint64_t wait_ns;
    char reason[48];
};

constexpr uint64_t RT_RING_MIN = 1u << 20;
constexpr int32_t RT_ACQUIRE_EVENTS = 64;

int32_t rt_start(const RenderThreadConfig* config);
void* rt_cmd_begin(uint16_t id, uint16_t sub, uint32_t payload_len);
void rt_cmd_commit(void);
void rt_frame_end(void);
void rt_drain(void);
void rt_acquire(const char* reason);
void rt_release(void);
void rt_stop(void);
int32_t rt_running(void);
int32_t rt_on_render_thread(void);
int32_t rt_held(void);
uint32_t rt_frames_ahead(void);
uint64_t rt_backpressure_events(void);
uint64_t rt_render_idle_ns(void);
void rt_tick_at(uint64_t deadline_ns);
uint64_t rt_now_ns(void);
RenderThreadStats* rt_get_stats(RenderThreadStats* out);
int32_t rt_acquire_events(RenderAcquireEvent* out, int32_t max);

}  // extern "C"

// The render clock (one frame per 768 guest cycles, rendered lazily), the
// output ring the host drains and the CD-audio input ring.
#include <algorithm>
#include <cstring>

#include "core/clock/clock.h"
#include "media/spu/spu_core.h"

namespace spu {

namespace {
SpuOutputGate s_gate = nullptr;

// An emptied output ring starts again at its first slot: with the host
// draining every frame, the writes then stay in the ring's first pages
// instead of walking through all 64 KiB of it (a first touch of each page
// costs more than the samples written there).
void restart_empty_output(SpuState& s) {
    if (s.out_count == 0) s.out_read = 0;
}

// Appends n frames (at most a block, far less than the ring holds): a full
// ring drops its oldest frames to make room, the block goes in at most two
// copies around the ring's end.
void append_output(SpuState& s, const int16_t* block, uint32_t n) {
    static_assert(SPU_BLOCK_FRAMES < SPU_OUTPUT_RING_FRAMES, "a block fits the output ring");
    const uint32_t over = s.out_count + n > SPU_OUTPUT_RING_FRAMES ? s.out_count + n - SPU_OUTPUT_RING_FRAMES : 0;
    s.out_read = uint16_t((s.out_read + over) % SPU_OUTPUT_RING_FRAMES);
    s.out_count -= over;
    s.overflow_drops += over;
    const uint32_t w = (uint32_t(s.out_read) + s.out_count) % SPU_OUTPUT_RING_FRAMES;
    const uint32_t first = std::min(n, SPU_OUTPUT_RING_FRAMES - w);
    std::memcpy(&s.out[2 * size_t(w)], block, 4 * size_t(first));
    std::memcpy(&s.out[0], block + 2 * size_t(first), 4 * size_t(n - first));
    s.out_count += n;
}
}

void reset_clock_and_rings() {
    SpuState& s = state();
    s.clock = psx_get_cycle_count();
    s.clock_started = true;
    s.busy = false;
    s.out_count = 0;
    s.out_read = 0;
    s.overflow_drops = 0;
    spu_cd_audio_reset();
}

}  // namespace spu

using namespace spu;

extern "C" {

void spu_catch_up(void) {
    SpuState& s = state();
    const uint64_t now = psx_get_cycle_count();
    if (!s.clock_started || now < s.clock) {
        s.clock = now;
        s.clock_started = true;
        return;
    }
    if (now - s.clock < SPU_CYCLES_PER_FRAME || s.busy) return;
    s.busy = true;
    uint64_t frames = (now - s.clock) / SPU_CYCLES_PER_FRAME;
    s.clock += frames * SPU_CYCLES_PER_FRAME;
    const bool discard = s_gate && s_gate(now);
    while (frames > 0) {
        const int32_t n = frames > SPU_BLOCK_FRAMES ? SPU_BLOCK_FRAMES : int32_t(frames);
        spu_render_block(n);
        frames -= uint64_t(n);
        if (discard) continue;
        append_output(s, rendered_block(), uint32_t(n));
    }
    s.busy = false;
}

uint32_t spu_output_available(void) { return state().out_count; }

uint32_t spu_output_pop(int16_t* dst, uint32_t n) {
    if (!dst || n == 0) return 0;
    SpuState& s = state();
    const uint32_t k = n < s.out_count ? n : s.out_count;
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t r = (uint32_t(s.out_read) + i) % SPU_OUTPUT_RING_FRAMES;
        dst[2 * i] = s.out[2 * r];
        dst[2 * i + 1] = s.out[2 * r + 1];
    }
    s.out_read = uint16_t((s.out_read + k) % SPU_OUTPUT_RING_FRAMES);
    s.out_count -= k;
    restart_empty_output(s);
    return k;
}

void spu_output_drop(uint32_t n) {
    SpuState& s = state();
    const uint32_t k = n < s.out_count ? n : s.out_count;
    s.out_read = uint16_t((s.out_read + k) % SPU_OUTPUT_RING_FRAMES);
    s.out_count -= k;
    restart_empty_output(s);
}

void spu_output_flush(void) {
    state().out_count = 0;
    state().out_read = 0;
}

uint64_t spu_output_overflow_drops(void) { return state().overflow_drops; }

void spu_set_output_gate(SpuOutputGate gate) { s_gate = gate; }
void spu_set_pcm_overlay(SpuPcmOverlay overlay) { g_pcm_overlay = overlay; }

void spu_cd_audio_push(const int16_t* frames, int32_t n) {
    spu_catch_up();
    if (!frames || n <= 0) return;
    SpuState& s = state();
    uint32_t count = uint32_t(n);
    if (count > SPU_CD_RING_FRAMES) {
        const uint32_t skip = count - SPU_CD_RING_FRAMES;
        s.cd_overflow += skip;
        frames += 2 * size_t(skip);
        count = SPU_CD_RING_FRAMES;
    }
    if (s.cd_count + count > SPU_CD_RING_FRAMES) {
        const uint32_t drop = s.cd_count + count - SPU_CD_RING_FRAMES;
        s.cd_read = (s.cd_read + drop) % SPU_CD_RING_FRAMES;
        s.cd_count -= drop;
        s.cd_overflow += drop;
    }
    // Copy in at most two runs around the ring's end.
    const uint32_t first = count < SPU_CD_RING_FRAMES - s.cd_write ? count : SPU_CD_RING_FRAMES - s.cd_write;
    std::memcpy(s.cd + 2 * size_t(s.cd_write), frames, 4 * size_t(first));
    std::memcpy(s.cd, frames + 2 * size_t(first), 4 * size_t(count - first));
    s.cd_write = (s.cd_write + count) % SPU_CD_RING_FRAMES;
    s.cd_count += count;
    s.cd_pushed += count;
    audio_trace_pcm(1, frames, int32_t(count));
    audio_trace_event(7, uint32_t(psx_get_cycle_count()), s.cd_count);
}

void spu_cd_audio_reset(void) {
    SpuState& s = state();
    s.cd_read = s.cd_write = s.cd_count = 0;
    s.cd_pushed = s.cd_overflow = 0;
    s.cd_underflow = 0;
}

}  // extern "C"

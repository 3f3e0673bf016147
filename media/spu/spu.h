// The sound processing unit: 512 KiB of sound RAM, the register window at
// 0x1F801C00..0x1F801E5F, 24 guest voices and 24 private (mod) voices, the
// transfer port for DMA channel 4, the SPU interrupt (line 9), the output
// ring the host drains and the CD-audio input the CD-ROM controller fills.
//
// The SPU has no timer of its own: every entry point first renders the
// output frames that have fallen due (one stereo frame per 768 guest
// cycles, 44,100 per second) with spu_catch_up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/spu/audio_trace.h"

extern "C" {

enum {
    SPU_RAM_BYTES = 0x80000,
    SPU_OUTPUT_RING_FRAMES = 16384,
    SPU_BLOCK_FRAMES = 2048,
    SPU_CD_RING_FRAMES = 352800,
    SPU_CYCLES_PER_FRAME = 768,
    SPU_EVENT_RING_SIZE = 1048576,
    SPU_GUEST_VOICES = 24,
    SPU_ALL_VOICES = 48,
};

// --- Register port, transfers, reset ---------------------------------------
uint32_t spu_read(uint32_t address);                // 16-bit value
void spu_write(uint32_t address, uint32_t value);   // low 16 bits used
uint32_t spu_ctrl_read(void);                       // SPUCNT
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);                            // always 1
void spu_init(void);
// Source mode (PSX_GPU_DMA_MODEL names a bounded reference model): key on
// and key off wait for the end of the output sample, which applies them.
int spu_source_mode(void);
void spu_source_sample_end(void);
// A guest voice's remaining key-on delay in frames (source mode).
uint32_t spu_source_kon_delay(int voice);
uint8_t* spu_get_ram(void);
uint32_t spu_ram_peek(uint32_t address, void* dst, uint32_t length);

// --- Diagnostic copies -------------------------------------------------------
struct SpuDebugInfo {
    uint16_t ctrl;
    uint16_t pad0;
    uint32_t active_mask;
    int16_t main_volume_left, main_volume_right;
    int16_t cd_volume_left, cd_volume_right;
    uint32_t key_on_count;
    uint32_t pad1;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t last_block_peak;
    int32_t highest_peak;
    uint32_t cd_frames_queued;
    uint32_t pad2;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};
static_assert(sizeof(SpuDebugInfo) == 80, "SpuDebugInfo layout");
static_assert(offsetof(SpuDebugInfo, render_frames) == 24 && offsetof(SpuDebugInfo, cd_push_frames) == 56,
              "SpuDebugInfo layout");

struct SpuGlobalState {
    uint16_t ctrl;
    int16_t main_volume_left, main_volume_right;
    uint16_t pad0;
    uint32_t kon, koff, pmon, non, eon, endx, active_mask;
    uint16_t irq_flag;
    uint16_t reverb_writes;  // SPUCNT bit 7
    uint32_t irq_address;    // register x 8
    uint32_t reverb_mbase;   // register x 8
    uint32_t reverb_current;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint16_t pad1;
    uint32_t sweep_left_mask, sweep_right_mask;
    uint32_t sweep_main;     // bit 0 left, bit 1 right
};
static_assert(sizeof(SpuGlobalState) == 72, "SpuGlobalState layout");
static_assert(offsetof(SpuGlobalState, irq_flag) == 36 && offsetof(SpuGlobalState, noise_lfsr) == 56 &&
                  offsetof(SpuGlobalState, sweep_main) == 68,
              "SpuGlobalState layout");

struct SpuVoiceState {
    uint32_t active;
    uint16_t volume_left, volume_right, pitch, start, adsr_low, adsr_high, repeat;
    uint16_t pad0;
    uint32_t current_address;
    uint32_t repeat_address;
    uint8_t block_flags;
    uint8_t sample_idx;
    uint16_t pitch_fraction;
    uint16_t env_level;
    uint8_t env_phase;
    uint8_t pad1;
    int16_t current_volume_left, current_volume_right;
};
static_assert(sizeof(SpuVoiceState) == 40, "SpuVoiceState layout");
static_assert(offsetof(SpuVoiceState, current_address) == 20 && offsetof(SpuVoiceState, env_level) == 32 &&
                  offsetof(SpuVoiceState, current_volume_left) == 36,
              "SpuVoiceState layout");

void spu_debug_info(SpuDebugInfo* out);
void spu_get_voice_state(int voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);

// --- Event ring ---------------------------------------------------------------
enum { SPU_EVENT_KEYON = 1, SPU_EVENT_KEYOFF = 2, SPU_EVENT_END_STOP = 3, SPU_EVENT_END_LOOP = 4, SPU_EVENT_IRQ = 5 };
struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;
    uint8_t voice;  // 0..47, 0xFF for IRQ
    uint16_t pitch;
    uint32_t address;
    uint16_t adsr_low, adsr_high;
    uint16_t volume_left, volume_right;
    uint8_t reserved[4];
};
static_assert(sizeof(SpuEvent) == 32, "SpuEvent layout");
uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* dst, uint32_t max);  // the most recent, oldest first
void spu_event_reset(void);

// --- Clock, output ring, CD-audio input ----------------------------------------
void spu_catch_up(void);
void spu_render_block(int32_t count);  // 1..2048 frames; the clock's own step
uint32_t spu_output_available(void);
uint32_t spu_output_pop(int16_t* dst, uint32_t n);  // interleaved stereo frames
void spu_output_drop(uint32_t n);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);
typedef int (*SpuOutputGate)(uint64_t guest_cycle);       // nonzero: discard
typedef void (*SpuPcmOverlay)(int16_t* frames, int32_t count);
void spu_set_output_gate(SpuOutputGate gate);
void spu_set_pcm_overlay(SpuPcmOverlay overlay);
void spu_cd_audio_push(const int16_t* frames, int32_t n);  // 44.1 kHz stereo, volume applied
void spu_cd_audio_reset(void);

// --- Sample banks and private voices -----------------------------------------------
struct SpuPrivateVoiceParams {
    int16_t volume_left, volume_right;
    uint16_t pitch;       // 4.12
    uint16_t start;       // 8-byte units
    uint16_t adsr_low, adsr_high;
    uint16_t unused;
    uint16_t repeat;      // 8-byte units
};
static_assert(sizeof(SpuPrivateVoiceParams) == 16, "SpuPrivateVoiceParams layout");
uint32_t spu_sample_bank_epoch(void);
int spu_register_sample_bank(int index, const void* data, uint32_t length);
int spu_bind_next_voice_bank(int voice, int bank);
int spu_private_voice_play(int slot, int bank, const SpuPrivateVoiceParams* params, int flags);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(int slot, int16_t left, int16_t right);
uint32_t spu_private_voice_active(void);

// --- Snapshot sections (SPU: section 9, SPU RAM: 10, CD audio: 21) ---------------
enum { SPU_SNAPSHOT_BASE_BYTES = 3332, SPU_SNAPSHOT_PRIVATE_BYTES = 3144 };
uint32_t spu_snapshot_bytes(void);
int spu_snapshot_len_ok(uint32_t size);
int spu_snapshot_write(uint8_t* buffer);  // returns 1
int spu_snapshot_validate(const uint8_t* data, uint32_t size);
int spu_snapshot_read(const uint8_t* data, uint32_t size);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
struct SpuPartDigests {
    uint32_t registers;
    uint32_t voices;
    uint32_t rest;
};
int spu_snapshot_part_digests(SpuPartDigests* out);
uint32_t spu_cd_snapshot_bytes(void);
int spu_cd_snapshot_write(uint8_t* buffer);
int spu_cd_snapshot_validate(const uint8_t* data, uint32_t size);
int spu_cd_snapshot_read(const uint8_t* data, uint32_t size);
extern int g_spu_cd_restored;

}  // extern "C"

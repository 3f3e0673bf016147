// The SPU's state, shared by the files of media/spu/ only.
#pragma once

#include <cstdint>

#include "media/spu/spu.h"

// The shadow mixer's tap record (media/spu/spu_shadow.h).
struct SpuShadowTapFrame;

namespace spu {

// One voice: 0..23 guest voices, 24..47 private voices.
struct SpuVoice {
    int32_t active;
    uint32_t current_address;  // byte address of the next block
    uint32_t repeat_address;
    uint32_t bank;       // 0 sound RAM, 1..31 a sample bank
    uint32_t next_bank;  // taken by the next key-on
    int16_t decoded[28];
    int16_t prev_tail[3];
    int32_t sample_index;  // 28 or more: a new block is due
    uint32_t pitch_fraction;
    int16_t s1, s2;
    uint8_t block_flags;
    uint16_t env_level;
    uint32_t env_counter;
    uint8_t env_phase;  // 0 attack, 1 decay, 2 sustain, 3 release
};

struct SpuSweep {
    int16_t level;
    int32_t counter;
};

struct SampleBank {
    uint8_t* data;
    uint32_t size;
};

// Register indices (halfwords from 0x1F801C00).
constexpr uint32_t reg_index(uint32_t address) { return (address - 0x1F801C00u) / 2; }
enum : uint32_t {
    R_MAIN_VOL_L = reg_index(0x1F801D80u),
    R_MAIN_VOL_R = reg_index(0x1F801D82u),
    R_REVERB_OUT_L = reg_index(0x1F801D84u),
    R_REVERB_OUT_R = reg_index(0x1F801D86u),
    R_KON_LO = reg_index(0x1F801D88u),
    R_KON_HI = reg_index(0x1F801D8Au),
    R_KOFF_LO = reg_index(0x1F801D8Cu),
    R_KOFF_HI = reg_index(0x1F801D8Eu),
    R_PMON_LO = reg_index(0x1F801D90u),
    R_NON_LO = reg_index(0x1F801D94u),
    R_EON_LO = reg_index(0x1F801D98u),
    R_ENDX_LO = reg_index(0x1F801D9Cu),
    R_ENDX_HI = reg_index(0x1F801D9Eu),
    R_REVERB_BASE = reg_index(0x1F801DA2u),
    R_IRQ_ADDR = reg_index(0x1F801DA4u),
    R_TRANSFER_ADDR = reg_index(0x1F801DA6u),
    R_FIFO = reg_index(0x1F801DA8u),
    R_SPUCNT = reg_index(0x1F801DAAu),
    R_TRANSFER_CTRL = reg_index(0x1F801DACu),
    R_SPUSTAT = reg_index(0x1F801DAEu),
    R_CD_VOL_L = reg_index(0x1F801DB0u),
    R_CD_VOL_R = reg_index(0x1F801DB2u),
    R_CUR_MAIN_L = reg_index(0x1F801DB8u),
    R_CUR_MAIN_R = reg_index(0x1F801DBAu),
    R_REVERB = reg_index(0x1F801DC0u),  // 32 reverb registers
};
// Voice register offsets (halfwords).
enum : uint32_t { V_VOL_L = 0, V_VOL_R = 1, V_PITCH = 2, V_START = 3, V_ADSR_LO = 4, V_ADSR_HI = 5, V_ENV = 6, V_REPEAT = 7 };

struct SpuState {
    uint8_t ram[SPU_RAM_BYTES];
    uint16_t regs[256];
    uint32_t kon_latch, koff_latch, endx;
    uint8_t irq_latch;
    uint32_t transfer_address;
    uint32_t key_on_count;

    SpuVoice voices[SPU_ALL_VOICES];
    SpuSweep sweeps[SPU_ALL_VOICES][2];
    SpuSweep main_sweep[2];
    SpuPrivateVoiceParams private_params[24];
    uint8_t private_flags[24];
    int private_in_use;

    // Mixing.
    uint32_t capture_pos;
    uint16_t noise_level;
    int32_t noise_timer;
    uint32_t reverb_current;
    uint8_t reverb_toggle;
    int32_t reverb_send_l, reverb_send_r;
    int32_t reverb_out_l, reverb_out_r;

    // Counters.
    uint64_t render_frames, nonzero_frames;
    int32_t last_block_peak, highest_peak;
    uint64_t cd_underflow;

    // Render clock and the scheduler's sample-event values.
    uint64_t clock;
    bool clock_started;
    bool busy;
    uint64_t sample_last_cycle, sample_cycle_carry;

    // Output ring.
    int16_t out[SPU_OUTPUT_RING_FRAMES * 2];
    uint32_t out_count;
    uint16_t out_read;
    uint64_t overflow_drops;

    // CD-audio ring.
    int16_t cd[SPU_CD_RING_FRAMES * 2];
    uint32_t cd_read, cd_write, cd_count;
    uint64_t cd_pushed, cd_overflow;

    // Source mode (comparison runs): key on and key off wait in pending
    // masks for the end of the output sample; a keyed-on voice holds its
    // envelope and pitch for its key-on delay.
    bool source_mode;
    bool keyoff_immediate;  // PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9
    uint32_t pending_kon, pending_koff;
    uint8_t kon_delay[24];
    // The reference model's decoder of each guest voice: a ring of 32
    // decoded samples filled four at a time, the current block's shift and
    // filter, and whether the guest wrote the repeat address since key on.
    struct SourceDecode {
        int16_t ring[32];
        uint8_t read, write, fill, shift, filter, repeat_written;
    } source_decode[24];
    // The reference reverb: the sends of the last 64 frames, the network's
    // last 32 results, and the frame's place in that cycle.
    int16_t source_reverb_in[2][64];
    int16_t source_reverb_out[2][32];
    uint8_t source_reverb_phase;
};

// The state is made at its first use; after that the pointer is read
// inline (every voice of every output frame asks for it).
extern SpuState* g_state;
SpuState& state_first_use();
inline SpuState& state() { return __builtin_expect(g_state != nullptr, 1) ? *g_state : state_first_use(); }
extern SampleBank g_banks[32];

// Shared steps.
void irq_test_units(uint32_t address, uint32_t length);
// The 8-byte units covered by an access, tested against the interrupt
// address: nothing to test while the interrupt is off or already latched
// (the usual case, decided here without a call).
inline void irq_test(uint32_t address, uint32_t length) {
    const SpuState& s = state();
    if (length == 0 || (s.regs[R_SPUCNT] & 0x8040u) != 0x8040u || s.irq_latch) return;
    irq_test_units(address, length);
}
void event_record(uint8_t kind, uint8_t voice, uint16_t pitch, uint32_t address, uint16_t adsr_low,
                  uint16_t adsr_high, uint16_t volume_left, uint16_t volume_right);
void reset_voice_state();    // voices, sweeps, private voices
void reset_mix_state();      // noise, reverb, capture, counters
void reset_clock_and_rings();
void decode_block(const uint8_t* block, int16_t out[28], int16_t& s1, int16_t& s2);
int16_t voice_step(int v, int16_t previous_output, bool noise);
// Source mode, guest voices: the reference voice step (decoder ring,
// Gaussian over the ring, envelope, pitch). `previous_output` is the
// previous voice's unlimited output, and becomes this voice's.
int16_t source_voice_step(int v, int32_t& previous_output, bool noise);
void source_adsr_run(int v, SpuVoice& vc);
void source_sweep_env_step(SpuSweep& sweep, uint16_t reg);
// Source mode: one frame of the reference reverb from the frame's sends;
// the network writes the work area only with `writes` (SPUCNT bit 7).
void source_reverb_frame(int32_t send_l, int32_t send_r, bool writes, int32_t& out_l, int32_t& out_r);
// A sweep steps only with bit 15 of its register set (most volumes are fixed).
void sweep_env_run(SpuSweep& sweep, uint16_t reg);
inline void sweep_env_step(SpuSweep& sweep, uint16_t reg) {
    if (reg & 0x8000u) sweep_env_run(sweep, reg);
}
void adsr_run(int v, SpuVoice& voice);
// The level used for mixing.
inline int16_t volume_level(uint16_t reg, const SpuSweep& sweep) {
    return (reg & 0x8000u) ? sweep.level : int16_t(uint16_t(reg * 2));
}
extern const int16_t kGauss[512];
const int16_t* rendered_block();  // the frames of the last spu_render_block
extern SpuPcmOverlay g_pcm_overlay;
// The shadow mixer's tap frame of the output frame being rendered, or null
// while the shadow mixer is off.
extern SpuShadowTapFrame* g_shadow_frame;
void spu_sample_bank_epoch_advance();

inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace spu

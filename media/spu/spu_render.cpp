// Frame rendering: the voices mixed into a dry and a reverb-send sum, the CD
// input, the four capture buffers, the noise generator, the half-rate reverb
// (the reference model's in spu_source_reverb.cpp) and the main volume.
#include <algorithm>
#include <cstring>

#include "media/spu/spu_core.h"
#include "media/spu/spu_shadow.h"

namespace spu {

SpuPcmOverlay g_pcm_overlay = nullptr;
SpuShadowTapFrame* g_shadow_frame = nullptr;

namespace {

int16_t s_block[SPU_BLOCK_FRAMES * 2];
int16_t s_voice_sums[SPU_BLOCK_FRAMES * 2];

void ram_write16(uint32_t address, int16_t value) {
    SpuState& s = state();
    irq_test(address, 2);
    s.ram[address] = uint8_t(uint16_t(value));
    s.ram[address + 1] = uint8_t(uint16_t(value) >> 8);
}

// The reverb work area: a ring from the work-area start to the end of
// sound RAM, walked by the current address.
struct Reverb {
    SpuState& s;
    uint32_t base;
    bool writes;
    int64_t size = int64_t(SPU_RAM_BYTES) - base;

    int16_t reg(int k) const { return int16_t(s.regs[R_REVERB + k]); }
    uint32_t address(int k, int32_t offset) const {
        int64_t rel = int64_t(s.regs[R_REVERB + k]) * 8 + s.reverb_current + offset - base;
        // Within one turn of the ring either way (nearly every access) a
        // subtraction or an addition is the remainder; a division otherwise.
        if (rel >= size) {
            rel -= size;
            if (rel >= size) rel %= size;
        } else if (rel < 0) {
            rel += size;
            if (rel < 0) {
                rel %= size;
                if (rel < 0) rel += size;
            }
        }
        return uint32_t(base + rel);
    }
    int32_t read(int k, int32_t offset = 0) const {
        const uint32_t a = address(k, offset);
        irq_test(a & ~7u, 1);
        const uint32_t e = a & 0x7FFFEu;
        return int16_t(uint16_t(s.ram[e] | s.ram[e + 1] << 8));
    }
    void write(int k, int32_t value) const {
        const uint32_t a = address(k, 0);
        irq_test(a & ~7u, 1);
        if (!writes) return;
        const uint32_t e = a & 0x7FFFEu;
        const uint16_t v = uint16_t(clamp16(value));
        s.ram[e] = uint8_t(v);
        s.ram[e + 1] = uint8_t(v >> 8);
    }
};

// Reverb register numbers (from 0x1F801DC0).
enum {
    D_APF1, D_APF2, V_IIR, V_COMB1, V_COMB2, V_COMB3, V_COMB4, V_WALL, V_APF1, V_APF2,
    M_LSAME, M_RSAME, M_LCOMB1, M_RCOMB1, M_LCOMB2, M_RCOMB2, D_LSAME, D_RSAME,
    M_LDIFF, M_RDIFF, M_LCOMB3, M_RCOMB3, M_LCOMB4, M_RCOMB4, D_LDIFF, D_RDIFF,
    M_LAPF1, M_RAPF1, M_LAPF2, M_RAPF2, V_LIN, V_RIN,
};

// A voice's eight register halfwords: a guest voice's registers or a
// private voice's parameters.
inline const uint16_t* voice_regs(const SpuState& s, int v) {
    return v < SPU_GUEST_VOICES ? &s.regs[v * 8] : reinterpret_cast<const uint16_t*>(&s.private_params[v - 24]);
}

// Whether the voice step does anything for voice v (see voice_step).
inline bool voice_live(const SpuState& s, int v) {
    const SpuVoice& vc = s.voices[v];
    return vc.active || (v < SPU_GUEST_VOICES && (s.regs[v * 8 + V_PITCH] != 0 || vc.sample_index >= 28));
}

inline int32_t mul(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 15); }

// Voice v's output `a` at its two volumes, into the dry mix and, where the
// voice feeds the reverb, into its send.
inline void mix_voice(const SpuState& s, int v, int16_t a, uint32_t eon, int32_t& dry_l, int32_t& dry_r,
                      int32_t& send_l, int32_t& send_r) {
    const uint16_t* r = voice_regs(s, v);
    const int32_t l = (volume_level(r[V_VOL_L], s.sweeps[v][0]) * a) >> 15;
    const int32_t rr = (volume_level(r[V_VOL_R], s.sweeps[v][1]) * a) >> 15;
    dry_l += l;
    dry_r += rr;
    if (v < SPU_GUEST_VOICES ? (eon >> v) & 1u : (s.private_flags[v - 24] & 2u)) {
        send_l += l;
        send_r += rr;
    }
}

void reverb_step(int32_t in_l, int32_t in_r, bool writes, int32_t& out_l, int32_t& out_r) {
    SpuState& s = state();
    const Reverb rv{s, uint32_t(s.regs[R_REVERB_BASE]) * 8, writes};
    const int32_t lin = mul(rv.reg(V_LIN), in_l);
    const int32_t rin = mul(rv.reg(V_RIN), in_r);
    const int32_t iir = rv.reg(V_IIR), wall = rv.reg(V_WALL);
    const int32_t apf1 = rv.reg(V_APF1), apf2 = rv.reg(V_APF2);
    const int32_t d1 = int32_t(uint16_t(rv.reg(D_APF1))) * 8, d2 = int32_t(uint16_t(rv.reg(D_APF2))) * 8;

    for (int side = 0; side < 2; ++side) {
        const int32_t in = side ? rin : lin;
        const int32_t t = rv.read(M_LSAME + side, -2);
        rv.write(M_LSAME + side, t + mul(iir, in + mul(wall, rv.read(D_LSAME + side)) - t));
        const int32_t u = rv.read(M_LDIFF + side, -2);
        rv.write(M_LDIFF + side, u + mul(iir, in + mul(wall, rv.read(D_RDIFF - side)) - u));
    }
    int32_t out[2];
    for (int side = 0; side < 2; ++side) {
        const int32_t c = mul(rv.reg(V_COMB1), rv.read(M_LCOMB1 + side)) + mul(rv.reg(V_COMB2), rv.read(M_LCOMB2 + side)) +
                          mul(rv.reg(V_COMB3), rv.read(M_LCOMB3 + side)) + mul(rv.reg(V_COMB4), rv.read(M_LCOMB4 + side)) -
                          mul(apf1, rv.read(M_LAPF1 + side, -d1));
        rv.write(M_LAPF1 + side, c);
        const int32_t w = rv.read(M_LAPF1 + side, -d1);
        const int32_t l2 = w + mul(apf1, clamp16(c)) - mul(apf2, rv.read(M_LAPF2 + side, -d2));
        rv.write(M_LAPF2 + side, l2);
        const int32_t x = rv.read(M_LAPF2 + side, -d2);
        out[side] = mul(clamp16(x + mul(apf2, clamp16(l2))), int16_t(s.regs[R_REVERB_OUT_L + side]));
    }
    out_l = out[0];
    out_r = out[1];
    const uint32_t next = (s.reverb_current + 2) & 0x7FFFEu;
    s.reverb_current = next < rv.base ? rv.base : next;
}

}  // namespace

void reset_mix_state() {
    SpuState& s = state();
    s.capture_pos = 0;
    s.noise_level = 0;
    s.noise_timer = 0;
    s.reverb_current = 0;
    s.reverb_toggle = 0;
    s.reverb_send_l = s.reverb_send_r = 0;
    s.reverb_out_l = s.reverb_out_r = 0;
    std::memset(s.source_reverb_in, 0, sizeof s.source_reverb_in);
    std::memset(s.source_reverb_out, 0, sizeof s.source_reverb_out);
    s.source_reverb_phase = 0;
    s.render_frames = s.nonzero_frames = 0;
    s.last_block_peak = s.highest_peak = 0;
    s.cd_underflow = 0;
}

}  // namespace spu

using namespace spu;

extern "C" void spu_render_block(int32_t count) {
    if (count < 1) return;
    if (count > SPU_BLOCK_FRAMES) count = SPU_BLOCK_FRAMES;
    SpuState& s = state();
    const uint16_t cnt = s.regs[R_SPUCNT];
    s.regs[R_SPUSTAT] = uint16_t((s.regs[R_SPUSTAT] & ~0x3Fu) | (cnt & 0x3Fu));
    const bool enabled = (cnt & 0x8000u) != 0;
    const bool voices_heard = (cnt & 0x4000u) != 0;  // bit 14 clear: muted
    const bool cd_on = (cnt & 1u) != 0;
    const bool cd_reverb = (cnt & 5u) == 5u;
    const int32_t noise_step = int32_t((cnt >> 8) & 3u) + 4;
    const int32_t noise_period = int32_t(0x20000u >> ((cnt >> 10) & 0xFu));
    const bool reverb_writes = (cnt & 0x80u) != 0;
    const int nvoices = s.private_in_use ? SPU_ALL_VOICES : SPU_GUEST_VOICES;
    // The reference model runs every guest voice every frame.
    // (Fixed for the block: the model is chosen at reset.)
    const bool source = s.source_mode;
    // The default model's voices that do anything this block: a voice that
    // is neither active nor walking (a guest voice with a pitch or a block
    // due) gives 0 and changes nothing, and only a register write or a key
    // on wakes it, none of which can come while a block renders (the busy
    // flag holds every caller off; an interrupt raised inside only latches
    // its bit). Likewise only the voices with a sweeping volume side step a
    // sweep.
    uint64_t live = 0, sweeping = 0;
    for (int v = 0; v < nvoices; ++v) {
        if (voice_live(s, v)) live |= uint64_t(1) << v;
        const uint16_t* r = voice_regs(s, v);
        if ((r[V_VOL_L] | r[V_VOL_R]) & 0x8000u) sweeping |= uint64_t(1) << v;
    }
    const bool activity = source || live != 0;
    const int32_t cd_vol_l = int16_t(s.regs[R_CD_VOL_L]), cd_vol_r = int16_t(s.regs[R_CD_VOL_R]);
    const uint32_t eon = s.regs[R_EON_LO] | uint32_t(s.regs[R_EON_LO + 1]) << 16;
    const uint32_t non = s.regs[R_NON_LO] | uint32_t(s.regs[R_NON_LO + 1]) << 16;
    int32_t block_peak = 0;
    // The shadow mixer's taps: only the frames of this block are cleared
    // (the mixer reads no further than the tap count).
    SpuShadowTapFrame* const taps = spu_shadow_enabled() ? spu_shadow_tap_buffer() : nullptr;
    if (taps) {
        std::memset(taps, 0, sizeof *taps * size_t(count));
        spu_shadow_set_tap_count(0);
    }

    // The reference model runs the whole frame with the unit switched off.
    const bool run_frames = enabled || source;
    if (!run_frames) {
        // Switched off, the unit renders silence and its capture buffers
        // take zeros (no interrupt can be raised while it is off): in runs
        // up to each buffer's end, as many halfwords as the block has frames.
        uint32_t p = s.capture_pos;
        for (uint32_t left = uint32_t(count); left > 0;) {
            // (An odd position, which only a restore could leave, writes
            // its one halfword across the buffer's end as a frame would.)
            const uint32_t run = std::max(1u, std::min(left, (0x400u - p) / 2));
            for (uint32_t b = 0; b < 4; ++b) std::memset(&s.ram[p + b * 0x400u], 0, 2 * run);
            p = (p + 2 * run) & 0x3FFu;
            left -= run;
        }
        s.capture_pos = p;
        std::memset(s_block, 0, sizeof s_block[0] * 2 * size_t(count));
        std::memset(s_voice_sums, 0, sizeof s_voice_sums[0] * 2 * size_t(count));
    }

    for (int32_t i = 0; run_frames && i < count; ++i) {
        int16_t* frame = s_block + 2 * i;
        int32_t main_vol[2];
        for (int side = 0; side < 2; ++side) {
            main_vol[side] = volume_level(s.regs[R_MAIN_VOL_L + side], s.main_sweep[side]);
            if (source) source_sweep_env_step(s.main_sweep[side], s.regs[R_MAIN_VOL_L + side]);
            else sweep_env_step(s.main_sweep[side], s.regs[R_MAIN_VOL_L + side]);
        }
        if (taps) {
            g_shadow_frame = taps + i;
            g_shadow_frame->main_l = int16_t(main_vol[0] / 2);
            g_shadow_frame->main_r = int16_t(main_vol[1] / 2);
            g_shadow_frame->spu_enabled = enabled && voices_heard ? 1 : 0;
            spu_shadow_set_tap_count(i + 1);
        }
        int32_t dry_l = 0, dry_r = 0, send_l = 0, send_r = 0;
        int16_t voice1 = 0, voice3 = 0;
        if (activity && !source) {
            for (uint64_t m = sweeping; m; m &= m - 1) {
                const int v = __builtin_ctzll(m);
                const uint16_t* r = voice_regs(s, v);
                sweep_env_step(s.sweeps[v][0], r[V_VOL_L]);
                sweep_env_step(s.sweeps[v][1], r[V_VOL_R]);
            }
            // Voice v's pitch modulation takes voice v-1's output of this
            // frame: 0 unless v-1 ran.
            int16_t previous = 0;
            int previous_voice = -2;
            for (uint64_t m = live; m; m &= m - 1) {
                const int v = __builtin_ctzll(m);
                const bool guest = v < SPU_GUEST_VOICES;
                const bool noise = guest ? (non >> v) & 1u : (s.private_flags[v - 24] & 1u);
                const int16_t a = voice_step(v, previous_voice == v - 1 ? previous : int16_t(0), noise);
                previous = a;
                previous_voice = v;
                if (!voice_live(s, v)) live &= ~(uint64_t(1) << v);
                if (v == 1) voice1 = a;
                if (v == 3) voice3 = a;
                if (a == 0) continue;
                mix_voice(s, v, a, eon, dry_l, dry_r, send_l, send_r);
            }
        } else if (activity) {
            for (int v = 0; v < nvoices; ++v) {
                const uint16_t* r = v < SPU_GUEST_VOICES ? &s.regs[v * 8]
                                                         : reinterpret_cast<const uint16_t*>(&s.private_params[v - 24]);
                if (source && v < SPU_GUEST_VOICES) {
                    source_sweep_env_step(s.sweeps[v][0], r[V_VOL_L]);
                    source_sweep_env_step(s.sweeps[v][1], r[V_VOL_R]);
                } else {
                    sweep_env_step(s.sweeps[v][0], r[V_VOL_L]);
                    sweep_env_step(s.sweeps[v][1], r[V_VOL_R]);
                }
            }
            int16_t previous = 0;
            int32_t source_previous = 0;  // the reference model's unlimited output
            for (int v = 0; v < nvoices; ++v) {
                const bool guest = v < SPU_GUEST_VOICES;
                const bool noise = guest ? (non >> v) & 1u : (s.private_flags[v - 24] & 1u);
                int16_t a;
                if (source && guest) {
                    a = source_voice_step(v, source_previous, noise);
                    // The reference model captures voices 1 and 3 as it
                    // computes them, before the voices after them run.
                    if (v == 1 || v == 3) ram_write16(s.capture_pos + (v == 1 ? 0x800u : 0xC00u), a);
                } else {
                    a = voice_step(v, previous, noise);
                }
                previous = a;
                if (v == 1) voice1 = a;
                if (v == 3) voice3 = a;
                if (a == 0) continue;
                mix_voice(s, v, a, eon, dry_l, dry_r, send_l, send_r);
            }
        }
        // SPUCNT bit 14 clear mutes the voices, not CD audio: they run on
        // (their blocks, ENDX, the interrupt and the capture buffers move)
        // but neither the mix nor the reverb hears them.
        if (!voices_heard) dry_l = dry_r = send_l = send_r = 0;
        s_voice_sums[2 * i] = clamp16(dry_l);
        s_voice_sums[2 * i + 1] = clamp16(dry_r);

        int32_t c = 0, b = 0;
        if (s.cd_count > 0) {
            c = s.cd[2 * s.cd_read];
            b = s.cd[2 * s.cd_read + 1];
            s.cd_read = (s.cd_read + 1) % SPU_CD_RING_FRAMES;
            --s.cd_count;
        } else if (cd_on && s.cd_pushed > 0) {
            ++s.cd_underflow;
        }
        if (cd_reverb) send_r += (cd_vol_r * b) >> 15;

        const uint32_t p = s.capture_pos;
        ram_write16(p, int16_t(c));
        ram_write16(p + 0x400u, int16_t(b));
        if (!source) {
            ram_write16(p + 0x800u, voice1);
            ram_write16(p + 0xC00u, voice3);
        }
        s.capture_pos = (p + 2) & 0x3FFu;

        s.noise_timer -= noise_step;
        if (s.noise_timer < 0) {
            const uint32_t n = s.noise_level;
            const uint32_t bit = ((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10) ^ 1u) & 1u;
            s.noise_level = uint16_t((n << 1) | bit);
            s.noise_timer += noise_period;
            if (s.noise_timer < 0) s.noise_timer += noise_period;
        }

        if (cd_on) {
            dry_l += (cd_vol_l * c) >> 15;
            dry_r += (cd_vol_r * b) >> 15;
            if (cd_reverb) send_l += (cd_vol_l * c) >> 15;
        }

        int32_t rev_l, rev_r;
        if (source) {
            source_reverb_frame(send_l, send_r, reverb_writes, rev_l, rev_r);
        } else if (!s.reverb_toggle) {
            s.reverb_send_l = send_l;
            s.reverb_send_r = send_r;
            rev_l = s.reverb_out_l;
            rev_r = s.reverb_out_r;
            s.reverb_toggle = 1;
        } else {
            int32_t new_l, new_r;
            reverb_step(clamp16((s.reverb_send_l + send_l) >> 1), clamp16((s.reverb_send_r + send_r) >> 1), reverb_writes,
                        new_l, new_r);
            rev_l = (s.reverb_out_l + new_l) >> 1;
            rev_r = (s.reverb_out_r + new_r) >> 1;
            s.reverb_out_l = new_l;
            s.reverb_out_r = new_r;
            s.reverb_toggle = 0;
        }

        const int16_t left = clamp16((clamp16(dry_l + rev_l) * main_vol[0]) >> 15);
        const int16_t right = clamp16((clamp16(dry_r + rev_r) * main_vol[1]) >> 15);
        frame[0] = left;
        frame[1] = right;
        const int32_t al = left < 0 ? -int32_t(left) : left, ar = right < 0 ? -int32_t(right) : right;
        const int32_t peak = al > ar ? al : ar;
        if (peak) ++s.nonzero_frames;
        if (peak > block_peak) block_peak = peak;
        if (source) {
            // Switched off, the reference model ends every guest voice's
            // envelope with the frame; the keys written meanwhile land
            // after that, as in any frame.
            if (!enabled)
                for (int v = 0; v < SPU_GUEST_VOICES; ++v) {
                    s.voices[v].env_phase = 3;
                    s.voices[v].env_level = 0;
                }
            spu_source_sample_end();
        }
    }

    g_shadow_frame = nullptr;
    if (run_frames) audio_trace_pcm(3, s_voice_sums, count);
    s.render_frames += uint64_t(count);
    s.last_block_peak = block_peak;
    if (block_peak > s.highest_peak) s.highest_peak = block_peak;
    if (taps) spu_shadow_process(s_block, count);
    if (g_pcm_overlay) g_pcm_overlay(s_block, count);
    if (!run_frames && !g_pcm_overlay)
        audio_trace_silence(0, count);  // (the block is all zeros: nothing else to count)
    else
        audio_trace_pcm(0, s_block, count);
}

namespace spu {
const int16_t* rendered_block() { return s_block; }
}  // namespace spu

// The SPU's guest face: register window, transfer port and DMA words, the
// interrupt, key on and key off, the event ring, reset and the diagnostic
// copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/env_switch.h"
#include "core/irq/irq.h"
#include "media/spu/spu_core.h"
#include "media/spu/spu_shadow.h"
#include "core/fresh_zero.h"

// Carries guest register and DMA accesses into the shared SpuState and copies that state out for
// diagnostics. spu_read, spu_write and the DMA word calls run spu_catch_up first, so due frames
// are rendered before the access sees or changes anything. Key writes act at once, or in source
// mode wait in pending masks until spu_source_sample_end applies them. Transfers test each
// halfword's address against the interrupt address before they touch sound RAM. Key and interrupt
// steps leave records in an event ring that spu_event_get reads back.
extern uint64_t s_frame_count __attribute__((weak));

namespace spu {

SpuState* g_state = nullptr;

// The static is allocated once, zeroed, and stays in place for later calls. Once g_state is set,
// the inline state() no longer comes here.
SpuState& state_first_use() {
    static SpuState* s = static_cast<SpuState*>(std::calloc(1, sizeof(SpuState)));
    g_state = s;
    return *s;
}

namespace {

SpuEvent* s_events = nullptr;  // allocated at the first event
// May wrap at 32 bits without harm: the ring size is a power of two, so the slot sequence
// continues. The 64-bit total supplies the sequence numbers.
uint32_t s_event_index = 0;
uint64_t s_event_total = 0;

// Each guest voice has 8 halfword registers from the start of the window, so v must be 0..23;
// private voices have none here.
uint16_t& voice_reg(int v, uint32_t r) { return state().regs[v * 8 + r]; }

// Compares whole 8-byte units: register value 0x0200 matches any access to bytes 0x1000..0x1007.
// The mask wraps units past the end of the 512 KiB, where unit 0x10000 is unit 0 again.
void irq_test_unit(uint32_t unit) {
    SpuState& s = state();
    if ((unit & 0xFFFFu) != s.regs[R_IRQ_ADDR]) return;
    const uint16_t cnt = s.regs[R_SPUCNT];
    // The latch allows one interrupt until the guest writes SPUCNT with bit 6 clear; further
    // matches are ignored in between.
    if (!(cnt & 0x8000u) || !(cnt & 0x40u) || s.irq_latch) return;
    s.irq_latch = 1;
    psx_irq_raise(PSX_IRQ_SPU, unit * 8);
    event_record(SPU_EVENT_IRQ, 0xFF, 0, unit * 8, 0, 0, 0, 0);
}

// Restarts each selected guest voice from a blank state, which means envelope level 0 and attack
// phase. Mask bits above 23 have no effect.
void key_on(uint32_t mask) {
    SpuState& s = state();
    for (int v = 0; v < SPU_GUEST_VOICES; ++v) {
        if (!(mask & (1u << v))) continue;
        SpuVoice& vc = s.voices[v];
        // Saved before the voice is cleared. The clearing sets next_bank back to 0, so the key-on
        // after this one plays from sound RAM unless a bank is bound again.
        const uint32_t bank = vc.next_bank;
        vc = SpuVoice{};
        vc.bank = bank;
        vc.active = 1;
        vc.current_address = uint32_t(voice_reg(v, V_START) & 0xFFFEu) * 8;
        vc.repeat_address = uint32_t(voice_reg(v, V_REPEAT) & 0xFFFEu) * 8;
        // Marks a new block as due, so the first voice step decodes from current_address instead
        // of using the cleared samples.
        vc.sample_index = 28;
        if (s.source_mode) {
            s.kon_delay[v] = 4;
            // Also clears repeat_written, so a repeat address written before this key-on no longer
            // holds off the loop-start flags.
            s.source_decode[v] = SpuState::SourceDecode{};
        }
        ++s.key_on_count;
        s.endx &= ~(1u << v);
        event_record(SPU_EVENT_KEYON, uint8_t(v), voice_reg(v, V_PITCH), vc.current_address, voice_reg(v, V_ADSR_LO),
                     voice_reg(v, V_ADSR_HI), voice_reg(v, V_VOL_L), voice_reg(v, V_VOL_R));
    }
}

// Puts voices into release from their present envelope level; the active flag stays set. Outside
// source mode a voice already in release is taken again, which restarts its envelope counter and
// records another event.
void key_off(uint32_t mask) {
    SpuState& s = state();
    for (int v = 0; v < SPU_GUEST_VOICES; ++v) {
        if (!(mask & (1u << v))) continue;
        SpuVoice& vc = s.voices[v];
        if (s.source_mode) {
            // The reference keys off every voice not yet in release; its
            // older rule leaves a voice alone for the first frames after
            // its key on.
            if (vc.env_phase == 3) continue;
            // The delay starts at 4, so a key-off is passed over while it is 4 or 3. It is not
            // retried, because spu_source_sample_end clears the pending mask afterwards.
            if (!s.keyoff_immediate && s.kon_delay[v] > 2) continue;
        } else if (!vc.active) {
            continue;
        }
        event_record(SPU_EVENT_KEYOFF, uint8_t(v), voice_reg(v, V_PITCH), vc.current_address, voice_reg(v, V_ADSR_LO),
                     voice_reg(v, V_ADSR_HI), voice_reg(v, V_VOL_L), voice_reg(v, V_VOL_R));
        vc.env_phase = 3;
        vc.env_counter = 0;
    }
}

// A volume register write: a fixed volume takes effect at once; the sweep
// counter restarts either way.
void volume_write(SpuSweep& sweep, uint16_t value) {
    if (!(value & 0x8000u)) sweep.level = int16_t(uint16_t(value * 2));
    sweep.counter = 0;
}

// The level as the guest reads it: a fixed 0x3000 reads as 0x6000, while a register with bit 15
// set gives the level its sweep has reached.
uint16_t current_volume(uint16_t reg, const SpuSweep& sweep) {
    return (reg & 0x8000u) ? uint16_t(sweep.level) : uint16_t(reg * 2);
}

}  // namespace

// Needs a length of at least 1, which irq_test ensures. An access of 4 bytes at 0x1006 ends at
// 0x1009 and so tests units 0x200 and 0x201.
void irq_test_units(uint32_t address, uint32_t length) {
    for (uint32_t u = address / 8; u <= (address + length - 1) / 8; ++u) irq_test_unit(u);
}

void event_record(uint8_t kind, uint8_t voice, uint16_t pitch, uint32_t address, uint16_t adsr_low,
                  uint16_t adsr_high, uint16_t volume_left, uint16_t volume_right) {
    if (!s_events) {
        // 1,048,576 records of 32 bytes take 32 MiB, hence the late allocation. If it fails, the
        // event is dropped, the totals stay put and the next event tries again.
        s_events = static_cast<SpuEvent*>(std::calloc(SPU_EVENT_RING_SIZE, sizeof(SpuEvent)));
        if (!s_events) return;
    }
    SpuEvent& e = s_events[s_event_index % SPU_EVENT_RING_SIZE];
    e = SpuEvent{};
    // Taken before the increment, so the first event after a reset has number 0.
    e.seq = s_event_total;
    // The symbol is weak: its address is null in a program that does not define it, and the frame
    // is then recorded as 0.
    e.frame = &s_frame_count ? uint32_t(s_frame_count) : 0u;
    e.kind = kind;
    e.voice = voice;
    e.pitch = pitch;
    e.address = address;
    e.adsr_low = adsr_low;
    e.adsr_high = adsr_high;
    e.volume_left = volume_left;
    e.volume_right = volume_right;
    ++s_event_index;
    ++s_event_total;
}

}  // namespace spu

using namespace spu;

extern "C" {

uint32_t spu_read(uint32_t address) {
    if (address < 0x1F801C00u || address > 0x1F801E5Fu) return 0;
    // Envelope levels, ENDX and sweep levels move as frames are rendered, so the read must come
    // after the frames due by now.
    spu_catch_up();
    SpuState& s = state();
    if (address >= 0x1F801E00u) {
        // Each voice has 4 bytes here, left then right: 0x1F801E06 is offset 6, so voice 1, right
        // side.
        const int v = int(address - 0x1F801E00u) / 4;
        const int side = (address >> 1) & 1;
        return current_volume(voice_reg(v, V_VOL_L + side), s.sweeps[v][side]);
    }
    const uint32_t i = reg_index(address);
    // The live envelope level is returned, not the halfword last written to this register.
    if (i < 24 * 8 && (i & 7) == V_ENV) return s.voices[i / 8].env_level;
    // The volume registers, main volume too, read back as written, sweep
    // or not; the levels they reach read at 0x1F801DB8 and 0x1F801E00.
    switch (i) {
    case R_ENDX_LO: return s.endx & 0xFFFFu;
    case R_ENDX_HI: return (s.endx >> 16) & 0xFFu;
    case R_SPUSTAT: {
        // The mode bits follow SPUCNT at the next sample; bits 7-9 ask for
        // the transfer the mode sets up: bit 7 for either DMA direction,
        // bit 8 for a DMA write (mode 2), bit 9 for a DMA read (mode 3).
        const uint16_t m = s.regs[R_SPUSTAT];
        const uint16_t transfer = m & 0x30u;
        // A stored mode of 0x20 gives 0x1A0 (0x20, 0x80 and 0x100), and 0x30 gives 0x2B0. Bit 6
        // shows the interrupt latch, and bit 9 of the capture position appears as bit 11.
        return (m & 0x3Fu) | (s.irq_latch ? 0x40u : 0u) | ((m & 0x20u) << 2) | (transfer == 0x20u ? 0x100u : 0u) |
               (transfer == 0x30u ? 0x200u : 0u) | ((s.capture_pos & 0x200u) << 2);
    }
    case R_CUR_MAIN_L:
    case R_CUR_MAIN_R: {
        const int side = int(i - R_CUR_MAIN_L);
        return current_volume(s.regs[R_MAIN_VOL_L + side], s.main_sweep[side]);
    }
    default: return s.regs[i];
    }
}

void spu_write(uint32_t address, uint32_t value) {
    // The window for writes ends at 0x1F801DFF, so the current voice volumes from 0x1F801E00 on
    // can be read but not written.
    if (address < 0x1F801C00u || address > 0x1F801DFFu) return;
    spu_catch_up();
    audio_trace_event(1, address, value & 0xFFFFu);
    SpuState& s = state();
    const uint32_t i = reg_index(address);
    const uint16_t v = uint16_t(value);
    // Stored before the register's effect runs, because key_on and the interrupt tests below read
    // their settings from regs.
    s.regs[i] = v;
    if (i < 24 * 8) {
        const int voice = int(i / 8);
        switch (i & 7) {
        case V_VOL_L: volume_write(s.sweeps[voice][0], v); break;
        case V_VOL_R: volume_write(s.sweeps[voice][1], v); break;
        case V_ENV:
            // The current envelope level takes the write; the envelope goes
            // on from there at its next step (the level has 15 bits).
            s.voices[voice].env_level = v > 0x7FFFu ? 0x7FFFu : v;
            break;
        case V_REPEAT:
            // The mask wraps the address into sound RAM and aligns it to a 16-byte block: 0x1003
            // gives 0x8018, then 0x8010.
            s.voices[voice].repeat_address = (uint32_t(v) * 8) & 0x7FFF0u;
            s.source_decode[voice].repeat_written = 1;  // loop-start flags leave it until the next key on
            break;
        default: break;
        }
        return;
    }
    switch (i) {
    case R_MAIN_VOL_L: volume_write(s.main_sweep[0], v); break;
    case R_MAIN_VOL_R: volume_write(s.main_sweep[1], v); break;
    case R_KON_LO:
        // The latch keeps the written halves for spu_get_global_state; it does not drive the
        // voices. In source mode a second write before the sample end replaces this half of the
        // pending mask, so voices named only in the first write are not keyed on.
        s.kon_latch = (s.kon_latch & 0xFF0000u) | v;
        if (s.source_mode)
            s.pending_kon = (s.pending_kon & 0xFF0000u) | v;
        else
            key_on(v);
        break;
    case R_KON_HI:
        s.kon_latch = (s.kon_latch & 0xFFFFu) | ((uint32_t(v) & 0xFFu) << 16);
        if (s.source_mode)
            s.pending_kon = (s.pending_kon & 0xFFFFu) | ((uint32_t(v) & 0xFFu) << 16);
        else
            key_on(uint32_t(v) << 16);
        // Acts on this half alone: bits 0..7 become voices 16..23, and the higher bits fall
        // outside key_on's loop.
        break;
    case R_KOFF_LO:
        s.koff_latch = (s.koff_latch & 0xFF0000u) | v;
        if (s.source_mode)
            s.pending_koff = (s.pending_koff & 0xFF0000u) | v;
        else
            key_off(v);
        break;
    case R_KOFF_HI:
        s.koff_latch = (s.koff_latch & 0xFFFFu) | ((uint32_t(v) & 0xFFu) << 16);
        if (s.source_mode)
            s.pending_koff = (s.pending_koff & 0xFFFFu) | ((uint32_t(v) & 0xFFu) << 16);
        else
            key_off(uint32_t(v) << 16);
        break;
    // Writing the base also moves the reverb's current position back to it.
    case R_REVERB_BASE: s.reverb_current = uint32_t(v) * 8; break;
    // Moving the interrupt address onto the place where the transfer already stands can raise the
    // interrupt at once, without any data being transferred.
    case R_IRQ_ADDR: irq_test(s.transfer_address, 2); break;
    case R_TRANSFER_ADDR:
        s.transfer_address = (uint32_t(v) * 8) & 0x7FFF8u;
        irq_test(s.transfer_address, 1);
        break;
    case R_FIFO: {
        const uint32_t a = s.transfer_address;
        irq_test(a, 2);
        if (a < SPU_RAM_BYTES - 1) {  // never a + 1: it wraps at 0xFFFFFFFF
            s.ram[a] = uint8_t(v);
            s.ram[a + 1] = uint8_t(v >> 8);
        }
        // Wraps at the end of sound RAM: after the halfword at 0x7FFFE the next goes to 0.
        s.transfer_address = (a + 2) & 0x7FFFFu;
        break;
    }
    case R_SPUCNT:
        // Clearing bit 6 is how the guest acknowledges the interrupt. Setting it tests the present
        // transfer address at once, which has no effect while the latch is still set or bit 15 is
        // clear.
        if (!(v & 0x40u))
            s.irq_latch = 0;
        else
            irq_test(s.transfer_address, 2);
        break;
    default: break;
    }
}

uint32_t spu_ctrl_read(void) { return state().regs[R_SPUCNT]; }

// A DMA word is two halfwords of the transfer, each at the address the
// transfer has reached: after the last halfword of sound RAM the second
// goes to its first.
void spu_dma_write(uint32_t word) {
    // Frames due before this word must be rendered first, so that voices read the sound RAM as it
    // was before the transfer.
    spu_catch_up();
    SpuState& s = state();
    for (int h = 0; h < 2; ++h) {
        const uint32_t a = s.transfer_address;
        irq_test(a, 2);
        // The low halfword goes first, low byte first: 0x44332211 at 0x1000 stores 11 22 33 44.
        s.ram[a] = uint8_t(word >> (16 * h));
        s.ram[(a + 1) & 0x7FFFFu] = uint8_t(word >> (16 * h + 8));
        s.transfer_address = (a + 2) & 0x7FFFFu;
    }
}

uint32_t spu_dma_read(void) {
    spu_catch_up();
    SpuState& s = state();
    uint32_t w = 0;
    for (int h = 0; h < 2; ++h) {
        const uint32_t a = s.transfer_address;
        irq_test(a, 2);
        // Puts the word together in the order spu_dma_write takes it apart, so a word written and
        // read back from the same address is unchanged.
        w |= (uint32_t(s.ram[a]) | uint32_t(s.ram[(a + 1) & 0x7FFFFu]) << 8) << (16 * h);
        s.transfer_address = (a + 2) & 0x7FFFFu;
    }
    return w;
}

int spu_dma_ready(void) { return 1; }

void spu_init(void) {
    SpuState& s = state();
    // Sample banks go and the epoch moves on; then every piece of state
    // is cleared, the clock restarts at the current cycle.
    for (SampleBank& b : g_banks) {
        std::free(b.data);
        // Clearing the entry leaves a null data pointer, so the index counts as unregistered and
        // can be filled again.
        b = SampleBank{};
    }
    s.keyoff_immediate = psx_env_is("PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9");
    spu_sample_bank_epoch_advance();
    // Set before the steps below that depend on it, and after keyoff_immediate, which the message
    // reports.
    s.source_mode = psx_env_is("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list") ||
                    psx_env_is("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad");
    s.pending_kon = s.pending_koff = 0;
    std::memset(s.kon_delay, 0, sizeof s.kon_delay);
    if (s.source_mode)
        std::printf("fennrel: SPU source mode: keys at the sample end, key-off rule %s\n",
                    s.keyoff_immediate ? "octoshock-1.11.9" : "delayed");
    psx_clear_fresh(s.ram, sizeof s.ram);
    std::memset(s.regs, 0, sizeof s.regs);
    s.kon_latch = s.koff_latch = s.endx = 0;
    s.irq_latch = 0;
    s.transfer_address = 0;
    s.key_on_count = 0;
    s.sample_last_cycle = s.sample_cycle_carry = 0;
    reset_voice_state();
    reset_mix_state();
    // Must follow reset_voice_state, which leaves phase 0 (attack). In source mode key_off skips
    // only voices in phase 3, so a key-off would otherwise act on voices that were never started.
    if (s.source_mode)
        for (int v = 0; v < SPU_GUEST_VOICES; ++v) s.voices[v].env_phase = 3;
    spu_event_reset();
    spu_shadow_reset();
    reset_clock_and_rings();
}

int spu_source_mode(void) { return state().source_mode ? 1 : 0; }

uint32_t spu_source_kon_delay(int voice) {
    return voice >= 0 && voice < SPU_GUEST_VOICES ? state().kon_delay[voice] : 0;
}

// Applies the keys gathered since the last sample end, then empties both masks so that each write
// acts once. Outside source mode it does nothing.
void spu_source_sample_end(void) {
    SpuState& s = state();
    if (!s.source_mode) return;
    // Key off goes first, so a voice named in both masks ends up keyed on.
    key_off(s.pending_koff);
    key_on(s.pending_kon);
    s.pending_kon = s.pending_koff = 0;
}

// Gives direct access to live sound RAM: writes through the pointer run neither the interrupt test
// nor spu_catch_up. The address stays the same across spu_init.
uint8_t* spu_get_ram(void) { return state().ram; }

uint32_t spu_ram_peek(uint32_t address, void* dst, uint32_t length) {
    if (address > 0x7FFFFu || !dst) return 0;
    // Limits the copy by subtraction, so a huge length cannot overflow a sum. At 0x7FFF0 a request
    // for 64 bytes copies and returns 16.
    const uint32_t n = length < SPU_RAM_BYTES - address ? length : SPU_RAM_BYTES - address;
    std::memcpy(dst, state().ram + address, n);
    return n;
}

// Does not run the clock, so the values are those of the last rendered frame and asking for them
// changes no sound state.
void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    SpuState& s = state();
    *out = SpuDebugInfo{};
    out->ctrl = s.regs[R_SPUCNT];
    for (int v = 0; v < SPU_GUEST_VOICES; ++v)
        if (s.voices[v].active) out->active_mask |= 1u << v;
    for (int side = 0; side < 2; ++side) {
        const uint16_t reg = s.regs[R_MAIN_VOL_L + side];
        // Brings both kinds of volume to the register's scale. A fixed volume has its sign in bit
        // 14: 0x3FFF stays 0x3FFF, while 0x7FFF becomes 0xFFFE and then -1. A sweep level is
        // halved to match.
        const int16_t level = (reg & 0x8000u) ? int16_t(s.main_sweep[side].level / 2) : int16_t(uint16_t(reg << 1)) >> 1;
        (side ? out->main_volume_right : out->main_volume_left) = level;
    }
    out->cd_volume_left = int16_t(s.regs[R_CD_VOL_L]);
    out->cd_volume_right = int16_t(s.regs[R_CD_VOL_R]);
    out->key_on_count = s.key_on_count;
    out->render_frames = s.render_frames;
    out->nonzero_frames = s.nonzero_frames;
    out->last_block_peak = s.last_block_peak;
    out->highest_peak = s.highest_peak;
    out->cd_frames_queued = s.cd_count;
    out->cd_push_frames = s.cd_pushed;
    out->cd_overflow_frames = s.cd_overflow;
    out->cd_underflow_frames = s.cd_underflow;
}

// Covers guest voices; any other number, private voices included, gives an all-zero record. Like
// spu_debug_info it does not render due frames first.
void spu_get_voice_state(int voice, SpuVoiceState* out) {
    if (!out) return;
    *out = SpuVoiceState{};
    if (voice < 0 || voice >= SPU_GUEST_VOICES) return;
    SpuState& s = state();
    const SpuVoice& vc = s.voices[voice];
    out->active = uint32_t(vc.active);
    out->volume_left = voice_reg(voice, V_VOL_L);
    out->volume_right = voice_reg(voice, V_VOL_R);
    out->pitch = voice_reg(voice, V_PITCH);
    out->start = voice_reg(voice, V_START);
    out->adsr_low = voice_reg(voice, V_ADSR_LO);
    out->adsr_high = voice_reg(voice, V_ADSR_HI);
    out->repeat = voice_reg(voice, V_REPEAT);
    out->current_address = vc.current_address;
    out->repeat_address = vc.repeat_address;
    out->block_flags = vc.block_flags;
    out->sample_idx = uint8_t(vc.sample_index);
    out->pitch_fraction = uint16_t(vc.pitch_fraction);
    out->env_level = vc.env_level;
    out->env_phase = vc.env_phase;
    // Uses the same rule as a read at 0x1F801E00, so both report the same level for the same
    // state.
    out->current_volume_left = int16_t(current_volume(out->volume_left, s.sweeps[voice][0]));
    out->current_volume_right = int16_t(current_volume(out->volume_right, s.sweeps[voice][1]));
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    SpuState& s = state();
    *out = SpuGlobalState{};
    out->ctrl = s.regs[R_SPUCNT];
    out->main_volume_left = int16_t(s.regs[R_MAIN_VOL_L]);
    out->main_volume_right = int16_t(s.regs[R_MAIN_VOL_R]);
    out->kon = s.kon_latch;
    out->koff = s.koff_latch;
    // The 24 voice bits lie in two halfword registers, voices 0..15 in the first and 16..23 in the
    // second.
    out->pmon = s.regs[R_PMON_LO] | uint32_t(s.regs[R_PMON_LO + 1]) << 16;
    out->non = s.regs[R_NON_LO] | uint32_t(s.regs[R_NON_LO + 1]) << 16;
    out->eon = s.regs[R_EON_LO] | uint32_t(s.regs[R_EON_LO + 1]) << 16;
    out->endx = s.endx;
    for (int v = 0; v < SPU_GUEST_VOICES; ++v) {
        if (s.voices[v].active) out->active_mask |= 1u << v;
        // Bit 15 of a volume register selects a sweep, so these masks show which voices have a
        // moving volume on each side.
        if (voice_reg(v, V_VOL_L) & 0x8000u) out->sweep_left_mask |= 1u << v;
        if (voice_reg(v, V_VOL_R) & 0x8000u) out->sweep_right_mask |= 1u << v;
    }
    out->irq_flag = s.irq_latch;
    out->reverb_writes = (s.regs[R_SPUCNT] >> 7) & 1u;
    out->irq_address = uint32_t(s.regs[R_IRQ_ADDR]) * 8;
    out->reverb_mbase = uint32_t(s.regs[R_REVERB_BASE]) * 8;
    out->reverb_current = s.reverb_current;
    out->capture_pos = s.capture_pos;
    out->noise_lfsr = s.noise_level;
    out->sweep_main = ((s.regs[R_MAIN_VOL_L] >> 15) & 1u) | (((s.regs[R_MAIN_VOL_R] >> 15) & 1u) << 1);
}

uint64_t spu_event_total(void) { return s_event_total; }

uint32_t spu_event_get(SpuEvent* dst, uint32_t max) {
    if (!dst || max == 0 || !s_events) return 0;
    // Older events have been overwritten, so at most one ring's worth can be returned.
    uint64_t n = s_event_total < uint64_t(SPU_EVENT_RING_SIZE) ? s_event_total : uint64_t(SPU_EVENT_RING_SIZE);
    if (n > max) n = max;
    // Starts n events before the next free slot: with 5 events recorded and max 2, it copies slots
    // 3 and 4. The subtraction may wrap below zero, which the power-of-two ring size makes
    // harmless.
    for (uint64_t k = 0; k < n; ++k) dst[k] = s_events[(s_event_index - n + k) % SPU_EVENT_RING_SIZE];
    return uint32_t(n);
}

// Sequence numbers start again at 0, so a reader that remembers an earlier total must start over
// too. The ring's memory is kept for later events.
void spu_event_reset(void) {
    s_event_index = 0;
    s_event_total = 0;
    if (s_events) std::memset(s_events, 0, sizeof(SpuEvent) * SPU_EVENT_RING_SIZE);
}

}  // extern "C"

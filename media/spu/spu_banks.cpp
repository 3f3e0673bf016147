// Mod sample banks (ADPCM blocks in host memory) and the 24 private voices
// the guest never sees.
#include <cstdlib>
#include <cstring>

#include "media/spu/spu_core.h"

namespace spu {

// Keeps host-memory copies of registered sample banks and starts, stops and adjusts the private
// voices that play from them. A private voice in slot n is voice 24 + n of the shared SpuState,
// with its parameters in private_params instead of guest registers. A bank must be registered
// before a voice can play it or a guest voice can be bound to it. Play, stop and volume calls run
// spu_catch_up first, so frames already due are rendered with the old settings.
SampleBank g_banks[32];

namespace {
uint32_t s_epoch = 0;

// Doubles a fixed volume into the mixing level, so 0x3000 becomes 0x6000. With bit 15 set the
// value describes a sweep, so the level stays where it is and the sweep goes on from there.
void apply_volumes(int slot) {
    SpuState& s = state();
    const SpuPrivateVoiceParams& p = s.private_params[slot];
    const int16_t vol[2] = {p.volume_left, p.volume_right};
    for (int side = 0; side < 2; ++side) {
        SpuSweep& sw = s.sweeps[24 + slot][side];
        if (!(uint16_t(vol[side]) & 0x8000u)) sw.level = int16_t(uint16_t(uint16_t(vol[side]) * 2));
        sw.counter = 0;
    }
}

bool registered(int bank) { return bank >= 1 && bank <= 31 && g_banks[bank].data; }
}  // namespace

// Skips 0 and 0xFFFFFFFF on wrap: after 0xFFFFFFFE comes 1. The epoch therefore reads 0 only
// before the first advance.
void spu_sample_bank_epoch_advance() {
    ++s_epoch;
    if (s_epoch == 0 || s_epoch == 0xFFFFFFFFu) s_epoch = 1;
}

// Clearing the voices also drops a pending next_bank binding.
void reset_voice_state() {
    SpuState& s = state();
    std::memset(s.voices, 0, sizeof s.voices);
    std::memset(s.sweeps, 0, sizeof s.sweeps);
    std::memset(s.main_sweep, 0, sizeof s.main_sweep);
    std::memset(s.private_params, 0, sizeof s.private_params);
    std::memset(s.private_flags, 0, sizeof s.private_flags);
    std::memset(s.source_decode, 0, sizeof s.source_decode);
    s.private_in_use = 0;
}

}  // namespace spu

using namespace spu;

extern "C" {

uint32_t spu_sample_bank_epoch(void) { return s_epoch; }

int spu_register_sample_bank(int index, const void* data, uint32_t length) {
    if (index < 1 || index > 31 || !data || length == 0 || length > SPU_RAM_BYTES || length % 16 != 0) return 0;
    SampleBank& b = g_banks[index];
    // A filled index is never replaced: the same bytes again succeed, other contents are refused.
    // spu_init empties the index.
    if (b.data) return b.size == length && std::memcmp(b.data, data, length) == 0 ? 1 : 0;
    // The bank owns its copy, so the caller may release its data afterwards. The entry is filled
    // after the allocation succeeds, so a failure leaves the index free.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    if (!copy) return 0;
    std::memcpy(copy, data, length);
    b.data = copy;
    b.size = length;
    return 1;
}

// The binding leaves a sounding voice alone; key_on takes it and resets it to 0, so it lasts for
// one key-on. Bank 0 cancels a binding and needs no registration.
int spu_bind_next_voice_bank(int voice, int bank) {
    if (voice < 0 || voice >= SPU_GUEST_VOICES || bank < 0 || bank > 31) return 0;
    if (bank != 0 && !registered(bank)) return 0;
    state().voices[voice].next_bank = uint32_t(bank);
    return 1;
}

int spu_private_voice_play(int slot, int bank, const SpuPrivateVoiceParams* params, int flags) {
    if (slot < 0 || slot > 23 || !registered(bank) || flags < 0 || flags > 3 || !params) return 0;
    spu_catch_up();
    SpuState& s = state();
    s.private_in_use = 1;
    s.private_params[slot] = *params;
    s.private_flags[slot] = uint8_t(flags);
    SpuVoice& vc = s.voices[24 + slot];
    vc = SpuVoice{};
    vc.active = 1;
    // Addresses count 8-byte units but blocks are 16 bytes, so the low bit is dropped: start
    // 0x1003 gives byte 0x8010.
    vc.current_address = uint32_t(params->start & 0xFFFEu) * 8;
    vc.repeat_address = uint32_t(params->repeat & 0xFFFEu) * 8;
    vc.bank = uint32_t(bank);
    vc.sample_index = 28;
    apply_volumes(slot);
    ++s.key_on_count;
    event_record(SPU_EVENT_KEYON, uint8_t(24 + slot), params->pitch, vc.current_address, params->adsr_low,
                 params->adsr_high, uint16_t(params->volume_left), uint16_t(params->volume_right));
    return 1;
}

void spu_private_voice_stop(uint32_t mask) {
    spu_catch_up();
    SpuState& s = state();
    for (int slot = 0; slot < 24; ++slot) {
        SpuVoice& vc = s.voices[24 + slot];
        if (!(mask & (1u << slot)) || !vc.active) continue;
        const SpuPrivateVoiceParams& p = s.private_params[slot];
        event_record(SPU_EVENT_KEYOFF, uint8_t(24 + slot), p.pitch, vc.current_address, p.adsr_low, p.adsr_high,
                     uint16_t(p.volume_left), uint16_t(p.volume_right));
        // The voice moves to release and keeps its level and active flag, so it still shows in
        // spu_private_voice_active after this call.
        vc.env_phase = 3;
        vc.env_counter = 0;
    }
}

int spu_private_voice_volume(int slot, int16_t left, int16_t right) {
    if (slot < 0 || slot > 23) return 0;
    spu_catch_up();
    state().private_params[slot].volume_left = left;
    state().private_params[slot].volume_right = right;
    apply_volumes(slot);
    return 1;
}

uint32_t spu_private_voice_active(void) {
    uint32_t mask = 0;
    for (int slot = 0; slot < 24; ++slot)
        if (state().voices[24 + slot].active) mask |= 1u << slot;
    return mask;
}

}  // extern "C"

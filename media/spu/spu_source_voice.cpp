// The guest voices under the reference model (source mode): a decoder that
// keeps a ring of 32 samples topped up four at a time, the Gaussian sum over
// the ring, the reference envelope and sweep arithmetic, and the pitch step.
// Private voices keep the default pipeline.
#include "media/spu/spu_core.h"

namespace spu {
namespace {

constexpr int32_t kSourceFilter0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kSourceFilter1[5] = {0, 0, -52, -55, -60};

int32_t limit16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Floor of a / 2^15 for a signed product.
int32_t floor_shift15(int64_t v) { return static_cast<int32_t>(v >> 15); }

struct SourceRate {
    int32_t step;
    uint32_t increment;
};

// Step and counter increment of shift `shift` and step bits `bits`: the
// step goes up or down, and the exponential rules follow the direction bit.
SourceRate source_rate(uint32_t shift, uint32_t bits, bool up, bool decreasing, bool exponential, int32_t level) {
    int32_t step = up ? 7 - int32_t(bits) : -8 + int32_t(bits);
    if (shift < 11) step *= 1 << (11 - shift);
    uint32_t inc = 0x8000u;
    if (shift > 11) inc = shift > 26 ? 0u : 0x8000u >> (shift - 11);
    if (exponential && !decreasing && level >= 0x6000) {
        if (shift <= 9) {
            step >>= 2;
        } else if (shift == 10) {
            step >>= 1;
            inc = 0x4000u;
        } else {
            inc >>= 2;
        }
    }
    if (exponential && decreasing) step = floor_shift15(int64_t(step) * level);
    if (inc == 0 && shift * 4 + bits != 0x7F) inc = 1;
    return {step, inc};
}

bool source_tick(uint32_t& counter, uint32_t inc) {
    counter += inc;
    if (!(counter & 0x8000u)) return false;
    counter = 0;
    return true;
}

// An interrupt for a read at byte address `a`: the IRQ address names it or
// the 16-byte block it lies in.
void source_irq_read(uint32_t a) {
    const SpuState& s = state();
    const uint32_t irq = uint32_t(s.regs[R_IRQ_ADDR]) * 8;
    if (a == irq || (a & ~15u) == irq) irq_test(irq, 1);
}

// A byte of the voice's memory: sound RAM, or its sample bank (a byte past
// the bank's end, or a bank that is not there, reads `missing`).
uint8_t voice_byte(const SpuVoice& vc, uint32_t a, uint8_t missing) {
    if (vc.bank == 0) return state().ram[a & 0x7FFFFu];
    if (vc.bank > 31 || !g_banks[vc.bank].data || a >= g_banks[vc.bank].size) return missing;
    return g_banks[vc.bank].data[a];
}

void source_decode_step(int v, SpuVoice& vc) {
    SpuState& s = state();
    SpuState::SourceDecode& d = s.source_decode[v];
    uint32_t a = vc.current_address & 0x7FFFFu;
    if ((a & 0xFu) == 0) {
        if (vc.block_flags & 1u) {
            s.endx |= 1u << v;
            a = vc.repeat_address & 0x7FFFFu;
            if (vc.block_flags & 2u) {
                event_record(SPU_EVENT_END_LOOP, uint8_t(v), 0, a, 0, 0, 0, 0);
            } else {
                event_record(SPU_EVENT_END_STOP, uint8_t(v), 0, a, 0, 0, 0, 0);
                // A noise voice goes on sounding through its end block.
                if (!(s.regs[R_NON_LO + (v >> 4)] & (1u << (v & 15)))) {
                    vc.env_level = 0;
                    vc.env_phase = 3;
                }
            }
        }
        if (vc.bank == 0) source_irq_read(a);
        const uint8_t head = voice_byte(vc, a, 0), flags = voice_byte(vc, a + 1, 1);
        d.shift = head & 0xFu;
        d.filter = head >> 4;
        vc.block_flags = flags;
        if ((flags & 4u) && !d.repeat_written) {
            vc.repeat_address = a;
            s.regs[v * 8 + V_REPEAT] = uint16_t(a / 8);
        }
        a = (a + 2) & 0x7FFFFu;
    }
    if (vc.bank == 0) source_irq_read(a);
    const uint32_t half = uint32_t(voice_byte(vc, a, 0)) | uint32_t(voice_byte(vc, a + 1, 0)) << 8;
    const uint32_t filter = d.filter > 4 ? 0 : d.filter;
    const int32_t f0 = kSourceFilter0[filter], f1 = kSourceFilter1[filter];
    for (int k = 0; k < 4; ++k) {
        const int32_t n = int32_t(int8_t(uint8_t(((half >> (4 * k)) & 0xFu) << 4))) >> 4;
        int32_t term;
        if (d.shift <= 12) term = int32_t(uint32_t(n) << (12 - d.shift));
        else term = n < 0 ? -128 : 0;
        const int32_t s1 = d.ring[(d.write - 1) & 31], s2 = d.ring[(d.write - 2) & 31];
        const int32_t sample = limit16(term + ((f0 * s1) >> 6) + ((f1 * s2) >> 6));
        d.ring[d.write] = int16_t(sample);
        d.write = uint8_t((d.write + 1) & 31);
    }
    d.fill = uint8_t(d.fill + 4);
    vc.current_address = (a + 2) & 0x7FFFFu;
}

}  // namespace

void source_adsr_run(int v, SpuVoice& vc) {
    const SpuState& s = state();
    const uint16_t lo = s.regs[v * 8 + V_ADSR_LO], hi = s.regs[v * 8 + V_ADSR_HI];
    uint32_t shift, bits;
    bool decreasing, exponential;
    switch (vc.env_phase) {
    case 0: shift = (lo >> 10) & 0x1Fu, bits = (lo >> 8) & 3u, decreasing = false, exponential = lo & 0x8000u; break;
    case 1: shift = (lo >> 4) & 0xFu, bits = 0, decreasing = true, exponential = true; break;
    case 2:
        shift = (hi >> 8) & 0x1Fu, bits = (hi >> 6) & 3u, decreasing = hi & 0x4000u, exponential = hi & 0x8000u;
        break;
    default:
        shift = hi & 0x1Fu, bits = 0, decreasing = true, exponential = hi & 0x20u;
        if (shift == 31) return;
        break;
    }
    const int32_t level = vc.env_level;
    const SourceRate rt = source_rate(shift, bits, !decreasing, decreasing, exponential, level);
    if (!source_tick(vc.env_counter, rt.increment)) return;
    int32_t next = level + rt.step;
    next = decreasing ? (next < 0 ? 0 : next) : limit16(next);
    vc.env_level = uint16_t(next);
    if (vc.env_phase == 0 && next == 0x7FFF) vc.env_phase = 1;
    else if (vc.env_phase == 1 && next < int32_t(((lo & 0xFu) + 1) * 0x800u)) vc.env_phase = 2;
}

void source_sweep_env_step(SpuSweep& sweep, uint16_t reg) {
    if (!(reg & 0x8000u)) {
        sweep.level = int16_t(uint16_t(reg * 2));
        return;
    }
    const uint32_t shift = (reg >> 2) & 0x1Fu, bits = reg & 3u;
    const bool phase = reg & 0x1000u, decreasing = reg & 0x2000u, exponential = reg & 0x4000u;
    const int32_t level = sweep.level;
    // The step goes up when the direction agrees with the phase.
    const SourceRate rt = source_rate(shift, bits, decreasing == phase, decreasing, exponential, level);
    uint32_t counter = uint32_t(sweep.counter);
    const bool due = source_tick(counter, rt.increment);
    sweep.counter = int32_t(counter);
    if (!due) return;
    int32_t next = level + rt.step;
    if (!decreasing) next = limit16(next);
    else if (phase) next = next > 0 ? 0 : next < -32768 ? -32768 : next;
    else next = next < 0 ? 0 : limit16(next);
    sweep.level = int16_t(next);
}

int16_t source_voice_step(int v, int32_t& previous_output, bool noise) {
    SpuState& s = state();
    SpuVoice& vc = s.voices[v];
    SpuState::SourceDecode& d = s.source_decode[v];
    if (d.fill < 11) source_decode_step(v, vc);
    else if (vc.bank == 0) source_irq_read((vc.current_address - 2) & 0x7FFFFu);

    int32_t source;
    if (noise) {
        source = int16_t(s.noise_level);
    } else {
        const uint32_t i = (vc.pitch_fraction >> 4) & 0xFFu;
        const uint32_t r = d.read;
        const int64_t sum = int64_t(kGauss[255 - i]) * d.ring[r & 31] + int64_t(kGauss[511 - i]) * d.ring[(r + 1) & 31] +
                            int64_t(kGauss[256 + i]) * d.ring[(r + 2) & 31] + int64_t(kGauss[i]) * d.ring[(r + 3) & 31];
        source = int16_t(uint16_t(uint64_t(sum >> 15)));
    }
    const int32_t out = (int32_t(vc.env_level) * source) >> 15;
    const int32_t modulator = previous_output;
    previous_output = out;
    if (s.kon_delay[v]) {
        // A freshly keyed voice sounds its level but holds envelope and
        // pitch for its key-on delay.
        --s.kon_delay[v];
        return int16_t(uint16_t(uint32_t(out)));
    }
    source_adsr_run(v, vc);
    if (vc.env_phase == 3 && vc.env_level == 0) vc.active = 0;
    const uint16_t pitch = s.regs[v * 8 + V_PITCH];
    int32_t step = pitch;
    if (v >= 1 && (s.regs[R_PMON_LO + (v >> 4)] & (1u << (v & 15))))
        step += int32_t((int64_t(modulator) * int16_t(pitch)) >> 15);
    // At most 0x3FFF; a modulation that would step backwards holds the
    // voice instead of running its fraction under 0.
    step = step > 0x3FFF ? 0x3FFF : step < 0 ? 0 : step;
    vc.pitch_fraction += uint32_t(step);
    const uint32_t advance = vc.pitch_fraction >> 12;
    d.read = uint8_t((d.read + advance) & 31);
    d.fill = uint8_t(d.fill > advance ? d.fill - advance : 0);
    vc.pitch_fraction &= 0xFFFu;
    return int16_t(uint16_t(uint32_t(out)));
}

}  // namespace spu

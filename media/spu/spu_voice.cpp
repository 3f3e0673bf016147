// The voice pipeline: ADPCM block fetch and decode, pitch with modulation,
// Gaussian interpolation or noise, the ADSR envelope and the volume sweeps.
#include "media/spu/spu_core.h"
#include "media/spu/spu_shadow.h"

namespace spu {

// The console's Gaussian interpolation table, used as four 256-entry
// quarters; for every i the four taps g[i], g[255-i], g[256+i], g[511-i]
// sum to 32,640 within one.
const int16_t kGauss[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7,
    8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24,
    25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111,
    116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199,
    205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512,
    525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761,
    779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508,
    1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031,
    2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427,
    3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315,
    4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
    5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475,
    6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735,
    7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
    9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542,
    10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045,
    12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
    13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104,
    15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592,
    16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
    18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295,
    19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439,
    20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
    21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148,
    22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662,
    22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
    22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

namespace {

// Weights in 64ths for the last sample, and below for the one before it. Only filters 0 to 4 have
// an entry; decode_block_in turns higher numbers into 0 before it indexes.
constexpr int32_t kFilter0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kFilter1[5] = {0, 0, -52, -55, -60};
// Read in place of a block that lies outside its sample bank: end, no repeat.
constexpr uint8_t kSilentEnd[16] = {0, 1};

// The level moves by `step` once the increments have added up to 0x8000 in the counter, so 0x8000
// steps at every call and 0x4000 at every second one.
struct Rate {
    int32_t step;
    uint32_t increment;
};

// Step and counter increment of an envelope or sweep rate R (7 bits) at
// `level` (for the exponential rules).
Rate rate_of(uint32_t r, bool decreasing, bool exponential, int32_t level) {
    const uint32_t shift = r >> 2;
    const int32_t bits = int32_t(r & 3);
    int32_t step = decreasing ? -8 + bits : 7 - bits;
    // Shifts under 11 make the step larger, shifts above 11 make it rarer. Rising, R = 0 gives 7 x
    // 2048 = 14,336 at every call and R = 48 (shift 12) gives 7 at every second call.
    if (shift < 11) step *= 1 << (11 - shift);
    uint32_t inc = shift <= 11 ? 0x8000u : (shift - 11 >= 16 ? 0u : 0x8000u >> (shift - 11));
    // From shift 27 on the shifted increment is 0; it is raised to 1, a step in 32,768 calls,
    // except for R = 0x7F, whose level stands still.
    if (inc == 0 && r != 0x7F) inc = 1;
    // From 0x6000 up an exponential rise runs at a quarter of its speed. Up to shift 9 the step
    // divides evenly by four; at shift 10 it is sure to divide only by two, so the increment is
    // halved as well; past that the counter alone slows down.
    if (exponential && !decreasing && level >= 0x6000) {
        if (shift <= 9) {
            step /= 4;
        } else if (shift == 10) {
            step /= 2;
            inc = 0x4000;
        } else {
            inc /= 4;
        }
    }
    // The fall shrinks with the level. The shift rounds down, so the step cannot fade to 0 while
    // the level is above 0: -8 at level 100 gives -800 >> 15 = -1.
    if (exponential && decreasing) step = (step * level) >> 15;
    return {step, inc};
}

// A rate built from a 4- or 5-bit shift alone (decay, release): step -8.
Rate shift_rate(uint32_t shift, bool exponential, int32_t level) {
    int32_t step = -8;
    if (shift < 11) step *= 1 << (11 - shift);
    uint32_t inc = shift <= 11 ? 0x8000u : (shift - 11 >= 16 ? 0u : 0x8000u >> (shift - 11));
    if (exponential) step = (step * level) >> 15;
    return {step, inc};
}

// The envelope phases share this counter, which restarts from 0 at each step. With an increment of
// 0 no step comes, since a call leaves the counter below 0x8000.
bool tick(SpuVoice& v, uint32_t inc) {
    v.env_counter += inc;
    if (!(v.env_counter & 0x8000u)) return false;
    v.env_counter = 0;
    return true;
}

void decay_step(SpuVoice& v, uint16_t adsr_low) {
    Rate rt = shift_rate((adsr_low >> 4) & 0xF, true, v.env_level);
    if (rt.increment == 0) rt.increment = 1;
    if (!tick(v, rt.increment)) return;
    int32_t level = int32_t(v.env_level) + rt.step;
    if (level < 0) level = 0;
    v.env_level = uint16_t(level);
    // The decay ends at the first step that lands strictly under the sustain level. Nibble 3 means
    // 0x2000; nibble 15 means 0x8000, above the highest level, so a single step ends the decay.
    if (level < int32_t(((adsr_low & 0xFu) + 1) * 0x800u)) v.env_phase = 2;
}

// The block decoder and the envelope step run for every voice at every
// block or sample: their bodies are inlined into the voice step here, and
// the named functions below (the tests' way in) are the same bodies.
inline __attribute__((always_inline)) void decode_block_in(const uint8_t* block, int16_t out[28], int16_t& s1,
                                                           int16_t& s2) {
    uint32_t shift = block[0] & 0xFu;
    if (shift > 12) shift = 12;
    uint32_t filter = block[0] >> 4;
    if (filter > 4) filter = 0;
    const int32_t f0 = kFilter0[filter], f1 = kFilter1[filter];
    int32_t h1 = s1, h2 = s2;
    for (int j = 0; j < 28; ++j) {
        const uint8_t byte = block[2 + j / 2];
        // The low nibble of each byte comes first. Moving it to the top of an int8_t and back
        // extends its sign, so 0x9 becomes -7.
        const int32_t n = int32_t(int8_t(uint8_t(((j & 1) ? byte >> 4 : byte & 0xF) << 4))) >> 4;
        // Adding 32 rounds the prediction to the nearest whole number. With shift 4, filter 1 and
        // a last sample of 1000, nibble 7 gives 1792 + 938 = 2730. The clamped result, not the raw
        // sum, feeds the next prediction.
        const int32_t sample = clamp16(((n * 4096) >> shift) + ((f1 * h2 + f0 * h1 + 32) >> 6));
        out[j] = int16_t(sample);
        h2 = h1;
        h1 = sample;
    }
    // The next block's prediction starts from these two samples, across a loop jump too.
    s1 = int16_t(h1);
    s2 = int16_t(h2);
}

inline __attribute__((always_inline)) void adsr_run_in(int v, SpuVoice& vc) {
    SpuState& s = state();
    const uint16_t lo = v < SPU_GUEST_VOICES ? s.regs[v * 8 + V_ADSR_LO] : s.private_params[v - 24].adsr_low;
    const uint16_t hi = v < SPU_GUEST_VOICES ? s.regs[v * 8 + V_ADSR_HI] : s.private_params[v - 24].adsr_high;
    switch (vc.env_phase) {
    case 0: {
        // A full level turns to decay at the next call, which also runs the decay, so no call is
        // lost between the phases.
        if (vc.env_level == 0x7FFF) {
            vc.env_phase = 1;
            decay_step(vc, lo);
            break;
        }
        const Rate rt = rate_of((lo >> 8) & 0x7Fu, false, (lo & 0x8000u) != 0, vc.env_level);
        if (!tick(vc, rt.increment)) break;
        int32_t level = int32_t(vc.env_level) + rt.step;
        if (level > 0x7FFF) level = 0x7FFF;
        vc.env_level = uint16_t(level);
        break;
    }
    case 1: decay_step(vc, lo); break;
    case 2: {
        const bool decreasing = (hi & 0x4000u) != 0;
        const Rate rt = rate_of((hi >> 6) & 0x7Fu, decreasing, (hi & 0x8000u) != 0, vc.env_level);
        if (!tick(vc, rt.increment)) break;
        int32_t level = int32_t(vc.env_level) + rt.step;
        if (level > 0x7FFF) level = 0x7FFF;
        if (level < 0) level = 0;
        vc.env_level = uint16_t(level);
        break;
    }
    default: {
        const uint32_t shift = hi & 0x1Fu;
        Rate rt = shift_rate(shift, (hi & 0x20u) != 0, vc.env_level);
        if (shift == 31) rt.increment = 0;  // the level holds
        else if (rt.increment == 0) rt.increment = 1;
        if (!tick(vc, rt.increment)) break;
        int32_t level = int32_t(vc.env_level) + rt.step;
        if (level < 0) level = 0;
        vc.env_level = uint16_t(level);
        break;
    }
    }
}

void fetch_block(int v, SpuVoice& vc) {
    SpuState& s = state();
    const bool guest = v < SPU_GUEST_VOICES;
    // These are the flags of the block that has just played out, so an end block sounds all its 28
    // samples before the jump. Bit 1 tells a loop from a stop.
    if (vc.block_flags & 1u) {
        vc.current_address = vc.repeat_address;
        if (vc.block_flags & 2u) {
            if (vc.active) event_record(SPU_EVENT_END_LOOP, uint8_t(v), 0, vc.current_address, 0, 0, 0, 0);
        } else {
            if (vc.active) event_record(SPU_EVENT_END_STOP, uint8_t(v), 0, vc.current_address, 0, 0, 0, 0);
            // The level drops to 0 without a release; voice_step finds phase 3 at level 0 after
            // its envelope run and makes the voice inactive.
            vc.env_phase = 3;
            vc.env_counter = 0;
            vc.env_level = 0;
        }
    }
    uint32_t a = vc.current_address & 0x7FFFFu;
    if (a > 0x7FFF0u) a = 0;
    const uint8_t* block = kSilentEnd;
    // The interrupt test covers sound RAM only. A bank block has to fit whole; otherwise the
    // silent end block stands, and the next fetch stops the voice.
    if (vc.bank == 0) {
        irq_test(a, 16);
        block = s.ram + a;
    } else if (vc.bank < 32 && g_banks[vc.bank].data && g_banks[vc.bank].size >= 16 && a <= g_banks[vc.bank].size - 16) {
        block = g_banks[vc.bank].data + a;
    }
    // The interpolation reaches three samples back, so the old block's tail is saved before the
    // decoder overwrites it.
    vc.prev_tail[0] = vc.decoded[25];
    vc.prev_tail[1] = vc.decoded[26];
    vc.prev_tail[2] = vc.decoded[27];
    decode_block_in(block, vc.decoded, vc.s1, vc.s2);
    const uint8_t flags = block[1];
    // Bit 2 marks the loop start, so a block with flags 7 becomes the target of its own jump. The
    // register holds 8-byte units: address 0x1010 reads 0x202.
    if (flags & 4u) {
        vc.repeat_address = a;
        if (guest) s.regs[v * 8 + V_REPEAT] = uint16_t(a / 8);
    }
    vc.block_flags = flags;
    vc.current_address = (a + 16) & 0x7FFFFu;
    // The end flag is raised when the end block is fetched, not when it has played out.
    if (guest && (flags & 1u)) s.endx |= 1u << v;
    // Subtracting keeps the overshoot. A step moves at most four samples on, so an index of 28 to
    // 31 becomes 0 to 3 and one fetch a step is enough.
    vc.sample_index -= 28;
}

}  // namespace

void decode_block(const uint8_t* block, int16_t out[28], int16_t& s1, int16_t& s2) {
    decode_block_in(block, out, s1, s2);
}
void adsr_run(int v, SpuVoice& vc) { adsr_run_in(v, vc); }

void sweep_env_run(SpuSweep& sweep, uint16_t reg) {
    const uint32_t r = reg & 0x7Fu;
    const bool phase = (reg & 0x1000u) != 0;
    const bool decreasing = (reg & 0x2000u) != 0;
    const bool exponential = (reg & 0x4000u) != 0;
    // Inverted sweeps are worked out as magnitudes, so both phases share rate_of. A level whose
    // sign disagrees with the phase counts as 0: 5000 with the phase bit set gives -5000, then 0.
    int32_t m = phase ? -int32_t(sweep.level) : int32_t(sweep.level);
    m = m < 0 ? 0 : m > 0x7FFF ? 0x7FFF : m;
    const Rate rt = rate_of(r, decreasing, exponential, m);
    sweep.counter += int32_t(rt.increment);
    if (!(sweep.counter & 0x8000)) return;
    sweep.counter = 0;
    m += rt.step;
    m = m < 0 ? 0 : m > 0x7FFF ? 0x7FFF : m;
    sweep.level = int16_t(phase ? -m : m);
}

int16_t voice_step(int v, int16_t previous_output, bool noise) {
    SpuState& s = state();
    SpuVoice& vc = s.voices[v];
    const bool guest = v < SPU_GUEST_VOICES;
    const uint16_t pitch = guest ? s.regs[v * 8 + V_PITCH] : s.private_params[v - 24].pitch;
    // An inactive guest voice with a pitch still runs through its blocks at zero output, so block
    // interrupts, end flags and repeat addresses go on; a private voice stops outright.
    if (!vc.active && !(guest && (pitch != 0 || vc.sample_index >= 28))) return 0;
    if (vc.sample_index >= 28) fetch_block(v, vc);

    int32_t source = 0;
    if (vc.active) {
        if (noise) {
            source = int16_t(s.noise_level);
        } else {
            // The top eight bits of the fraction pick the weights. At fraction 0 they are 4807,
            // 22,963, 4871 and -1 from the oldest sample to the newest, so the output centres two
            // samples behind the index.
            const uint32_t i = (vc.pitch_fraction >> 4) & 0xFFu;
            const int k = vc.sample_index;
            auto at = [&](int n) -> int32_t { return n < 0 ? vc.prev_tail[3 + n] : vc.decoded[n]; };
            const int32_t sum = kGauss[255 - i] * at(k - 3) + kGauss[511 - i] * at(k - 2) +
                                kGauss[256 + i] * at(k - 1) + kGauss[i] * at(k);
            source = int16_t(uint16_t(uint32_t(sum >> 15)));
        }
    }
    const int16_t out = clamp16((source * int32_t(vc.env_level)) >> 15);
    if (vc.active && g_shadow_frame) {
        // The shadow mixer's tap: four samples around the current one, the
        // fraction, this frame's envelope and the volumes the mix uses.
        SpuShadowVoiceTap& t = g_shadow_frame->voice[v];
        const int k = vc.sample_index < 0 ? 0 : vc.sample_index > 27 ? 27 : vc.sample_index;
        t.s0 = k == 0 ? vc.decoded[0] : vc.decoded[k - 1];
        t.s1 = vc.decoded[k];
        // Past the end of the block its last sample is repeated, as the next block is not decoded
        // yet: at index 27, s1, s2 and s3 are all decoded[27].
        t.s2 = vc.decoded[(k < 26 ? k : 26) + 1];
        t.s3 = vc.decoded[(k < 25 ? k : 25) + 2];
        t.t = float(vc.pitch_fraction) / 4096.f;
        t.env = vc.env_level;
        const uint16_t* r = guest ? &s.regs[v * 8] : reinterpret_cast<const uint16_t*>(&s.private_params[v - 24]);
        t.vol_l = int16_t(volume_level(r[V_VOL_L], s.sweeps[v][0]) / 2);
        t.vol_r = int16_t(volume_level(r[V_VOL_R], s.sweeps[v][1]) / 2);
        t.recorded = 1;
    }
    if (guest && s.kon_delay[v]) {
        // Source mode: a freshly keyed voice sounds its level but holds
        // envelope and pitch for its key-on delay.
        --s.kon_delay[v];
        return out;
    }
    // The envelope moves only after the output and the shadow tap have used its level.
    if (vc.active) adsr_run_in(v, vc);
    if (vc.env_phase == 3 && vc.env_level == 0) vc.active = 0;

    uint32_t step = pitch;
    // The previous output scales the pitch from nothing to just under double: 0x1000 with an
    // output of 16,384 becomes 0x1800. Voice 0 is left out. The product just fits 32 bits, even
    // for a pitch of 0x8000.
    if (guest && v > 0 && (s.regs[R_PMON_LO + (v >> 4)] & (1u << (v & 15))))
        step = uint32_t((int32_t(int16_t(pitch)) * (int32_t(previous_output) + 32768)) >> 15) & 0xFFFFu;
    if (step > 0x4000u) step = 0x4000u;
    // 0x1000 is one sample: a fraction of 0xC00 plus a step of 0x1800 moves two samples on and
    // leaves 0x400.
    vc.pitch_fraction += step;
    vc.sample_index += int32_t(vc.pitch_fraction >> 12);
    vc.pitch_fraction &= 0xFFFu;
    return out;
}

}  // namespace spu

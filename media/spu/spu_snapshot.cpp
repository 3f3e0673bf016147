// The SPU snapshot section (registers, voices, mixing state, private voices
// when in use, the render clock) and the CD-audio section (the frames
// waiting in the CD input ring). Both are stored formats: little-endian,
// unaligned, no version or length field.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "core/clock/clock.h"
#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"
#include "media/spu/spu_core.h"
#include "core/pst_io.h"

// Saves, checks and restores the sound state as flat byte sections, one for the SPU and one for
// the waiting CD frames. Writing puts fields out in a fixed order that reading repeats, while the
// validators reach the same fields by byte offset, so a change of layout must be made in all
// three. Optional parts are not announced in the data: the section length and the current source
// mode tell which are there. Each read function validates the whole section first, so a refused
// one leaves the state untouched.
int g_spu_cd_restored = 0;  // declared extern "C" in spu.h

namespace spu {
namespace {

// 20 bytes of addresses and flags, 62 of decoded samples, 20 of position, filter and envelope
// state, and two sweeps of 6 bytes.
constexpr uint32_t kVoiceBytes = 114;
constexpr uint32_t kGlobalOffset = 512 + 24 * kVoiceBytes;  // 3248
constexpr uint32_t kPrivateOffset = kGlobalOffset + 64;     // 3312
// Eight 16-bit parameters, one flag byte and a voice record: 16 + 1 + 114.
constexpr uint32_t kPrivateBytes = 131;
// Two 64-bit cycle values and the 32-bit render clock distance; they end the section whatever
// parts come before.
constexpr uint32_t kTailBytes = 20;
// Tag 4, key masks 8, delays 24, 24 decode records of 70, reverb histories 384 and the phase byte:
// 2101 in all.
constexpr uint32_t kSourceBlockBytes = 2101;

// Sequential little-endian reader over a validated section.
struct In {
    // Has no end to check against, so the section length must be validated before the first read.
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        // The low half is read in a statement of its own, because the operands of | have no fixed
        // order of evaluation and both reads move p. Bytes 34 12 (hex) give 0x1234.
        const uint16_t lo = u8();
        return uint16_t(lo | uint16_t(u8()) << 8);
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
    uint64_t u64() {
        const uint64_t lo = u32();
        return lo | uint64_t(u32()) << 32;
    }
};

// The order and widths here are the format: read_voice repeats them and voice_ok relies on the
// offsets they produce.
void write_voice(PstWriter& o, const SpuVoice& v, const SpuSweep sw[2]) {
    pst_w_i32(&o, int32_t(uint32_t(v.active)));
    pst_w_i32(&o, int32_t(v.current_address));
    pst_w_i32(&o, int32_t(v.repeat_address));
    pst_w_i32(&o, int32_t(v.bank));
    pst_w_i32(&o, int32_t(v.next_bank));
    for (int16_t d : v.decoded) pst_w_i16(&o, int16_t(uint16_t(d)));
    for (int16_t d : v.prev_tail) pst_w_i16(&o, int16_t(uint16_t(d)));
    pst_w_i32(&o, int32_t(uint32_t(v.sample_index)));
    pst_w_i32(&o, int32_t(v.pitch_fraction));
    pst_w_i16(&o, int16_t(uint16_t(v.s1)));
    pst_w_i16(&o, int16_t(uint16_t(v.s2)));
    pst_w_u8(&o, v.block_flags);
    pst_w_i16(&o, int16_t(v.env_level));
    pst_w_i32(&o, int32_t(v.env_counter));
    pst_w_u8(&o, v.env_phase);
    for (int side = 0; side < 2; ++side) {
        pst_w_i16(&o, int16_t(uint16_t(sw[side].level)));
        pst_w_i32(&o, int32_t(uint32_t(sw[side].counter)));
    }
}

void read_voice(In& in, SpuVoice& v, SpuSweep sw[2]) {
    v.active = int32_t(in.u32());
    v.current_address = in.u32();
    v.repeat_address = in.u32();
    v.bank = in.u32();
    v.next_bank = in.u32();
    for (int16_t& d : v.decoded) d = int16_t(in.u16());
    for (int16_t& d : v.prev_tail) d = int16_t(in.u16());
    v.sample_index = int32_t(in.u32());
    v.pitch_fraction = in.u32();
    v.s1 = int16_t(in.u16());
    v.s2 = int16_t(in.u16());
    v.block_flags = in.u8();
    v.env_level = in.u16();
    v.env_counter = in.u32();
    v.env_phase = in.u8();
    for (int side = 0; side < 2; ++side) {
        sw[side].level = int16_t(in.u16());
        sw[side].counter = int32_t(in.u32());
    }
}

// Every value a voice record restores is checked against what a running
// voice can hold: addresses inside sound RAM, banks 0 to 31, a sample index
// of at most 27 plus one 0x4000 step (31) and a pitch fraction below one
// sample (both index the decoded block), envelope and sweep counters below
// the 0x8000 at which they fire and restart, an envelope level of at most
// 0x7FFF and a phase of 0 to 3. `what` names the voice in the refusal.
bool voice_ok(const uint8_t* voice, const char* what, int n) {
    // Offsets count from the start of the voice record. The value the refusal call returns is
    // passed on as the verdict.
    const uint32_t active = psx_le::get32(voice);
    if (active > 1) return psx_snapshot_bad_field("%s %d active", what, n);
    if (psx_le::get32(voice + 4) >= SPU_RAM_BYTES) return psx_snapshot_bad_field("%s %d current_address", what, n);
    if (psx_le::get32(voice + 8) >= SPU_RAM_BYTES) return psx_snapshot_bad_field("%s %d repeat_address", what, n);
    if (psx_le::get32(voice + 12) > 31) return psx_snapshot_bad_field("%s %d bank", what, n);
    if (psx_le::get32(voice + 16) > 31) return psx_snapshot_bad_field("%s %d next_bank", what, n);
    // Five 32-bit words and 31 samples come first: 20 + 62 = 82. The value is taken as signed, so
    // a negative index is refused as well.
    const int32_t index = int32_t(psx_le::get32(voice + 82));
    if (index < 0 || index > 31) return psx_snapshot_bad_field("%s %d sample_index", what, n);
    if (psx_le::get32(voice + 86) > 0xFFFu) return psx_snapshot_bad_field("%s %d pitch_fraction", what, n);
    // An odd offset, since the single block_flags byte at 94 comes before it; hence the bytes are
    // joined by hand.
    if (uint32_t(voice[95] | voice[96] << 8) > 0x7FFFu) return psx_snapshot_bad_field("%s %d env_level", what, n);
    if (psx_le::get32(voice + 97) > 0x7FFFu) return psx_snapshot_bad_field("%s %d env_counter", what, n);
    if (voice[101] > 3) return psx_snapshot_bad_field("%s %d env_phase", what, n);
    if (psx_le::get32(voice + 104) > 0x7FFFu) return psx_snapshot_bad_field("%s %d sweep_left_counter", what, n);
    if (psx_le::get32(voice + 110) > 0x7FFFu) return psx_snapshot_bad_field("%s %d sweep_right_counter", what, n);
    return true;
}

// The global block: the transfer address and reverb address index sound
// RAM, the capture position the four 1 KiB capture buffers; the stored
// reverb sums are at most what 48 voices and the CD input add up to, and
// the reverb outputs one sample each, so the next mix cannot overflow.
bool global_ok(const uint8_t* g) {
    // Both ends are allowed, so a limit of 0x8000 admits -32768 to 32768.
    auto within = [](uint32_t word, int32_t limit) {
        const int32_t v = int32_t(word);
        return v >= -limit && v <= limit;
    };
    if (psx_le::get32(g) >= SPU_RAM_BYTES) return psx_snapshot_bad_field("transfer_address");
    // One bit per guest voice: any bit from 24 up is refused, such as 0x01000000.
    if (psx_le::get32(g + 8) >> 24) return psx_snapshot_bad_field("endx");
    if (psx_le::get32(g + 12) >> 24) return psx_snapshot_bad_field("kon_latch");
    if (psx_le::get32(g + 16) >> 24) return psx_snapshot_bad_field("koff_latch");
    if (g[20] > 1) return psx_snapshot_bad_field("irq_latch");
    // Follows the one-byte irq_latch at 20 and the 16-bit noise level at 21, so the fields from
    // here on are unaligned.
    const int32_t noise_timer = int32_t(psx_le::get32(g + 23));
    if (noise_timer < 0 || noise_timer >= 0x20000) return psx_snapshot_bad_field("noise_timer");
    if (psx_le::get32(g + 27) >= SPU_RAM_BYTES) return psx_snapshot_bad_field("reverb_current");
    if (g[31] > 1) return psx_snapshot_bad_field("reverb_toggle");
    if (!within(psx_le::get32(g + 32), 0x200000) || !within(psx_le::get32(g + 36), 0x200000))
        return psx_snapshot_bad_field("reverb_send");
    if (!within(psx_le::get32(g + 40), 0x8000) || !within(psx_le::get32(g + 44), 0x8000))
        return psx_snapshot_bad_field("reverb_out");
    if (psx_le::get32(g + 48) > 0x3FFu) return psx_snapshot_bad_field("capture_position");
    if (psx_le::get32(g + 54) > 0x7FFFu) return psx_snapshot_bad_field("main_sweep_left_counter");
    if (psx_le::get32(g + 60) > 0x7FFFu) return psx_snapshot_bad_field("main_sweep_right_counter");
    return true;
}

// The source-model block: its tag, masks of guest voices, key-on delays and
// the ranges of the decode records and the reverb frame phase.
bool source_block_ok(const uint8_t* b) {
    if (std::memcmp(b, "SPK3", 4) != 0) return psx_snapshot_bad_field("source block tag") != 0;
    if (psx_le::get32(b + 4) >= (1u << 24) || psx_le::get32(b + 8) >= (1u << 24))
        return psx_snapshot_bad_field("source key masks") != 0;
    for (int v = 0; v < 24; ++v) {
        if (b[12 + v] > 4) return psx_snapshot_bad_field("key-on delay %d", v) != 0;
        // Skips the 64-byte ring of 32 samples to reach read, write, fill, shift, filter and
        // repeat_written; for voice 1 that is 36 + 70 + 64 = 170. Read and write positions must
        // stay below 32 because they index that ring.
        const uint8_t* r = b + 36 + 70 * v + 64;
        if (r[0] > 31 || r[1] > 31 || r[2] > 14 || r[3] > 15 || r[4] > 15 || r[5] > 1)
            return psx_snapshot_bad_field("source decode record %d", v) != 0;
    }
    if (b[2100] > 63) return psx_snapshot_bad_field("reverb frame phase") != 0;
    return true;
}

}  // namespace
}  // namespace spu

using namespace spu;

extern "C" {

// Depends on the current state, so a buffer must be sized by this right before the write it is
// meant for.
uint32_t spu_snapshot_bytes(void) {
    return SPU_SNAPSHOT_BASE_BYTES + (state().private_in_use ? SPU_SNAPSHOT_PRIVATE_BYTES : 0) +
           (state().source_mode ? kSourceBlockBytes : 0);
}

int spu_snapshot_len_ok(uint32_t size) {
    // Sections written in source mode carry the "SPK3" block; a section
    // loads only in a run of the same mode.
    const uint32_t extra = state().source_mode ? 0 : kSourceBlockBytes;
    // In source mode the lengths are 5433, or 8577 with the 24 * 131 = 3144 bytes of private
    // voices. Otherwise both are 2101 shorter: 3332 and 6476.
    return size + extra == 5433 || size + extra == 8577;
}

int spu_snapshot_write(uint8_t* buffer) {
    if (!buffer) return 0;
    // Comes before any field is written, so that the whole section describes the state after
    // catching up.
    spu_catch_up();
    SpuState& s = state();
    PstWriter o{buffer, buffer + spu_snapshot_bytes(), 0};
    for (uint16_t r : s.regs) pst_w_i16(&o, int16_t(r));
    for (int v = 0; v < SPU_GUEST_VOICES; ++v) write_voice(o, s.voices[v], s.sweeps[v]);
    pst_w_i32(&o, int32_t(s.transfer_address));
    pst_w_i32(&o, int32_t(s.key_on_count));
    pst_w_i32(&o, int32_t(s.endx));
    pst_w_i32(&o, int32_t(s.kon_latch));
    pst_w_i32(&o, int32_t(s.koff_latch));
    pst_w_u8(&o, s.irq_latch);
    pst_w_i16(&o, int16_t(s.noise_level));
    pst_w_i32(&o, int32_t(uint32_t(s.noise_timer)));
    pst_w_i32(&o, int32_t(s.reverb_current));
    pst_w_u8(&o, s.reverb_toggle);
    pst_w_i32(&o, int32_t(uint32_t(s.reverb_send_l)));
    pst_w_i32(&o, int32_t(uint32_t(s.reverb_send_r)));
    pst_w_i32(&o, int32_t(uint32_t(s.reverb_out_l)));
    pst_w_i32(&o, int32_t(uint32_t(s.reverb_out_r)));
    pst_w_i32(&o, int32_t(s.capture_pos));
    for (int side = 0; side < 2; ++side) {
        pst_w_i16(&o, int16_t(uint16_t(s.main_sweep[side].level)));
        pst_w_i32(&o, int32_t(uint32_t(s.main_sweep[side].counter)));
    }
    // Written only when in use; the reader learns of this part from the length alone.
    if (s.private_in_use) {
        for (int k = 0; k < 24; ++k) {
            const SpuPrivateVoiceParams& p = s.private_params[k];
            const uint16_t words[8] = {uint16_t(p.volume_left), uint16_t(p.volume_right), p.pitch, p.start,
                                       p.adsr_low, p.adsr_high, p.unused, p.repeat};
            for (uint16_t w : words) pst_w_i16(&o, int16_t(w));
            pst_w_u8(&o, s.private_flags[k]);
            write_voice(o, s.voices[24 + k], s.sweeps[24 + k]);
        }
    }
    if (s.source_mode) {
        // The key path, the voice decoders and the reverb histories of the
        // reference model.
        pst_w_bytes(&o, reinterpret_cast<const uint8_t*>("SPK3"), 4);
        pst_w_i32(&o, int32_t(s.pending_kon));
        pst_w_i32(&o, int32_t(s.pending_koff));
        pst_w_bytes(&o, s.kon_delay, 24);
        // 70 bytes a voice: 32 ring samples and six single bytes, in the order source_block_ok
        // checks them.
        for (const SpuState::SourceDecode& d : s.source_decode) {
            for (int16_t x : d.ring) pst_w_i16(&o, x);
            const uint8_t tail[6] = {d.read, d.write, d.fill, d.shift, d.filter, d.repeat_written};
            pst_w_bytes(&o, tail, 6);
        }
        for (const auto& side : s.source_reverb_in)
            for (int16_t x : side) pst_w_i16(&o, x);
        for (const auto& side : s.source_reverb_out)
            for (int16_t x : side) pst_w_i16(&o, x);
        pst_w_u8(&o, s.source_reverb_phase);
    }
    pst_w_u64(&o, s.sample_last_cycle);
    pst_w_u64(&o, s.sample_cycle_carry);
    // Kept as a distance behind the current cycle count, so that the reader can place the clock
    // relative to the count of its own run.
    pst_w_i32(&o, int32_t(uint32_t(psx_get_cycle_count() - s.clock)));
    return 1;
}

int spu_snapshot_validate(const uint8_t* data, uint32_t size) {
    if (!data) return 0;
    if (!spu_snapshot_len_ok(size)) return psx_snapshot_bad_field("length %u", size);
    // The tail is addressed from the end, which holds for all accepted lengths: the carry starts
    // 12 bytes before the end and the distance 4.
    if (psx_le::get64(data + size - 12) >= SPU_CYCLES_PER_FRAME) return psx_snapshot_bad_field("sample_cycle_carry");
    if (psx_le::get32(data + size - 4) >= SPU_CYCLES_PER_FRAME) return psx_snapshot_bad_field("render_clock_distance");
    for (int v = 0; v < SPU_GUEST_VOICES; ++v)
        if (!voice_ok(data + 512 + v * kVoiceBytes, "voice", v)) return 0;
    if (!global_ok(data + kGlobalOffset)) return 0;
    // The source block always sits directly before the 20-byte tail, with or without private
    // voices.
    if (state().source_mode && !source_block_ok(data + size - 20 - kSourceBlockBytes)) return 0;
    // The length without the source block shows whether private voices follow the global block:
    // 8577 - 2101 = 6476 has them, 5433 - 2101 = 3332 does not.
    if (size - (state().source_mode ? kSourceBlockBytes : 0) == SPU_SNAPSHOT_BASE_BYTES + SPU_SNAPSHOT_PRIVATE_BYTES) {
        for (int k = 0; k < 24; ++k) {
            const uint8_t* p = data + kPrivateOffset + k * kPrivateBytes;
            if (p[16] > 3) return psx_snapshot_bad_field("private voice %d flags", k);
            // The voice record starts after 16 bytes of parameters and the flag byte.
            if (!voice_ok(p + 17, "private voice", k)) return 0;
        }
    }
    return 1;
}

int spu_snapshot_read(const uint8_t* data, uint32_t size) {
    if (!spu_snapshot_validate(data, size)) return 0;
    SpuState& s = state();
    const bool with_private =
        size - (s.source_mode ? kSourceBlockBytes : 0) == SPU_SNAPSHOT_BASE_BYTES + SPU_SNAPSHOT_PRIVATE_BYTES;
    // From here each read must match the write order exactly; one field too many or too few shifts
    // all that follow.
    In in{data};
    for (uint16_t& r : s.regs) r = in.u16();
    for (int v = 0; v < SPU_GUEST_VOICES; ++v) read_voice(in, s.voices[v], s.sweeps[v]);
    s.transfer_address = in.u32();
    s.key_on_count = in.u32();
    s.endx = in.u32();
    s.kon_latch = in.u32();
    s.koff_latch = in.u32();
    s.irq_latch = in.u8();
    s.noise_level = in.u16();
    s.noise_timer = int32_t(in.u32());
    s.reverb_current = in.u32();
    s.reverb_toggle = in.u8();
    s.reverb_send_l = int32_t(in.u32());
    s.reverb_send_r = int32_t(in.u32());
    s.reverb_out_l = int32_t(in.u32());
    s.reverb_out_r = int32_t(in.u32());
    s.capture_pos = in.u32();
    for (int side = 0; side < 2; ++side) {
        s.main_sweep[side].level = int16_t(in.u16());
        s.main_sweep[side].counter = int32_t(in.u32());
    }
    s.private_in_use = with_private ? 1 : 0;
    if (with_private) {
        for (int k = 0; k < 24; ++k) {
            SpuPrivateVoiceParams& p = s.private_params[k];
            p.volume_left = int16_t(in.u16());
            p.volume_right = int16_t(in.u16());
            p.pitch = in.u16();
            p.start = in.u16();
            p.adsr_low = in.u16();
            p.adsr_high = in.u16();
            p.unused = in.u16();
            p.repeat = in.u16();
            s.private_flags[k] = in.u8();
            read_voice(in, s.voices[24 + k], s.sweeps[24 + k]);
        }
    } else {
        // Without a private part the upper 24 voices are cleared, so that nothing from before the
        // load carries on in them.
        std::memset(s.private_params, 0, sizeof s.private_params);
        std::memset(s.private_flags, 0, sizeof s.private_flags);
        std::memset(&s.voices[24], 0, sizeof(SpuVoice) * 24);
        std::memset(&s.sweeps[24], 0, sizeof(SpuSweep) * 2 * 24);
    }
    if (s.source_mode) {
        // This part is read by offset from the end, as in the validator, and not through the
        // sequential reader.
        const uint8_t* b = data + size - 20 - kSourceBlockBytes;
        s.pending_kon = psx_le::get32(b + 4);
        s.pending_koff = psx_le::get32(b + 8);
        std::memcpy(s.kon_delay, b + 12, 24);
        for (int v = 0; v < 24; ++v) {
            SpuState::SourceDecode& d = s.source_decode[v];
            const uint8_t* r = b + 36 + 70 * v;
            for (int k = 0; k < 32; ++k) d.ring[k] = int16_t(uint16_t(r[2 * k] | r[2 * k + 1] << 8));
            d.read = r[64], d.write = r[65], d.fill = r[66], d.shift = r[67], d.filter = r[68];
            d.repeat_written = r[69];
        }
        // (States of builds before the reference reverb stored its
        // histories empty: they load as a reverb starting from silence.)
        const uint8_t* h = b + 36 + 70 * 24;
        for (auto& side : s.source_reverb_in)
            for (int16_t& x : side) x = int16_t(uint16_t(h[0] | h[1] << 8)), h += 2;
        for (auto& side : s.source_reverb_out)
            for (int16_t& x : side) x = int16_t(uint16_t(h[0] | h[1] << 8)), h += 2;
        s.source_reverb_phase = *h;
        // The block was read past the sequential reader, which must step over it to reach the
        // tail.
        in.p += kSourceBlockBytes;
    }
    s.sample_last_cycle = in.u64();
    s.sample_cycle_carry = in.u64();
    const uint64_t distance = in.u32() % SPU_CYCLES_PER_FRAME;
    const uint64_t now = psx_get_cycle_count();
    // Avoids wrapping below zero when the count is still smaller than the distance: at cycle 1000
    // a distance of 200 gives 800, but at cycle 100 the clock is set to 100.
    s.clock = now >= distance ? now - distance : now;
    s.clock_started = true;
    spu_output_flush();
    return 1;
}

uint8_t* spu_get_ram_ptr(void) { return state().ram; }
uint32_t spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

// Takes the digests from a freshly written section, so they cover exactly what a snapshot would
// store. On failure to get memory the result is 0 and the digests stay zero.
int spu_snapshot_part_digests(SpuPartDigests* out) {
    if (!out) return 0;
    static std::vector<uint8_t> scratch;  // grows to the section length, never shrinks
    const uint32_t n = spu_snapshot_bytes();
    *out = SpuPartDigests{};
    // An allocation failure is turned into a return value here, so that no exception leaves a
    // function with C linkage.
    try {
        if (scratch.size() < n) scratch.resize(n);
    } catch (...) {
        return 0;
    }
    spu_snapshot_write(scratch.data());
    const uint8_t* d = scratch.data();
    out->registers = uint32_t(crc32(0, d, 512));
    out->voices = uint32_t(crc32(0, d + 512, 24 * kVoiceBytes));
    // Runs to n and not to the size of the scratch buffer, which may hold old bytes from a longer
    // section. It takes in the clock values of the tail, so states that differ only there differ
    // in this digest.
    out->rest = uint32_t(crc32(0, d + kGlobalOffset, n - kGlobalOffset));
    return 1;
}

// A count word and two 16-bit samples per frame: 3 waiting frames take 16 bytes, an empty ring 4.
uint32_t spu_cd_snapshot_bytes(void) { return 4 + 4 * state().cd_count; }

int spu_cd_snapshot_write(uint8_t* buffer) {
    if (!buffer) return 0;
    const SpuState& s = state();
    psx_le::put32(buffer, s.cd_count);
    uint8_t* p = buffer + 4;
    for (uint32_t k = 0; k < s.cd_count; ++k) {
        // Frames go out oldest first, wrapping at the end of the ring, so the section does not
        // depend on where the ring stood.
        const uint32_t r = (s.cd_read + k) % SPU_CD_RING_FRAMES;
        for (int c = 0; c < 2; ++c) {
            const uint16_t v = uint16_t(s.cd[2 * r + c]);
            *p++ = uint8_t(v);
            *p++ = uint8_t(v >> 8);
        }
    }
    return 1;
}

int spu_cd_snapshot_validate(const uint8_t* data, uint32_t size) {
    // The count itself needs four bytes, so the length is tested before it is read.
    if (!data || size < 4) return 0;
    const uint32_t n = psx_le::get32(data);
    if (n > SPU_CD_RING_FRAMES) return psx_snapshot_bad_field("frame count");
    // The length must match the count exactly; extra bytes are refused like missing ones. This is
    // what lets the reader trust the count.
    if (uint64_t(size) != 4 + 4 * uint64_t(n)) return psx_snapshot_bad_field("length %u", size);
    return 1;
}

int spu_cd_snapshot_read(const uint8_t* data, uint32_t size) {
    if (!spu_cd_snapshot_validate(data, size)) return 0;
    SpuState& s = state();
    const uint32_t n = psx_le::get32(data);
    // The frames were stored in order, so they go to the start of the ring without wrapping.
    for (uint32_t k = 0; k < 2 * n; ++k) s.cd[k] = int16_t(uint16_t(data[4 + 2 * k] | data[5 + 2 * k] << 8));
    s.cd_read = 0;
    // A full ring wraps the write position to 0, equal to the read position, just as an empty one
    // does; cd_count tells the two apart.
    s.cd_write = n % SPU_CD_RING_FRAMES;
    s.cd_count = n;
    // Set for an empty section too: it records that a load succeeded, not that frames are waiting.
    g_spu_cd_restored = 1;
    return 1;
}

}  // extern "C"

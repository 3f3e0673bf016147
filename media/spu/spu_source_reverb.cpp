// The reverb under the reference model (source mode): every output frame
// stores its sends in a 64-entry input history; every second frame a
// half-band filter takes the history down to 22,050 Hz, the network runs
// once per side at twice the default precision (products shifted by 14,
// sums halved), and its result joins a 32-entry output history that the
// same filter brings back up to 44,100 Hz.
#include "media/spu/spu_core.h"

namespace spu {
namespace {

// The half-band filter's odd taps (the centre tap is 16384).
constexpr int32_t kHalfBand[10] = {10246, -2960, 1332, -616, 266, -103, 35, -10, 2, -1};

// Reverb register numbers (from 0x1F801DC0).
enum {
    D_APF1, D_APF2, V_IIR, V_COMB1, V_COMB2, V_COMB3, V_COMB4, V_WALL, V_APF1, V_APF2,
    M_LSAME, M_RSAME, M_LCOMB1, M_RCOMB1, M_LCOMB2, M_RCOMB2, D_LSAME, D_RSAME,
    M_LDIFF, M_RDIFF, M_LCOMB3, M_RCOMB3, M_LCOMB4, M_RCOMB4, D_LDIFF, D_RDIFF,
    M_LAPF1, M_RAPF1, M_LAPF2, M_RAPF2, V_LIN, V_RIN,
};

inline int32_t mul14(int32_t a, int32_t b) { return (a * b) >> 14; }

// s x (32768 - v), the reflection's weight on its previous value; a volume
// of -32768 weighs with -65536 (nothing for a value of -32768).
inline int64_t weigh(int32_t v, int32_t s) {
    if (v == -32768) return s == -32768 ? 0 : -int64_t(s) * 65536;
    return int64_t(s) * (32768 - v);
}

// The negated volume, -32768 going to 32767.
inline int32_t negate(int32_t v) { return v == -32768 ? 32767 : -v; }

// The work area seen from the current address: register values in 8-byte
// units, offsets in halfwords; past the end of sound RAM an index wraps to
// the work-area start.
struct WorkArea {
    SpuState& s;
    bool writes;

    int32_t reg(int k) const { return int16_t(s.regs[R_REVERB + k]); }
    uint16_t unit(int k) const { return s.regs[R_REVERB + k]; }
    uint32_t address(uint32_t r, int32_t k) const {
        uint32_t index = ((r * 4u + uint32_t(k)) & 0x3FFFFu) + s.reverb_current / 2;
        if (index >= 0x40000u) index += uint32_t(s.regs[R_REVERB_BASE]) * 4u;
        return (index * 2u) & 0x7FFFEu;
    }
    int32_t read(uint32_t r, int32_t k = 0) const {
        const uint32_t a = address(r, k);
        irq_test(a & ~7u, 1);
        return int16_t(uint16_t(s.ram[a] | s.ram[a + 1] << 8));
    }
    void write(uint32_t r, int32_t value) const {
        const uint32_t a = address(r, 0);
        irq_test(a & ~7u, 1);
        if (!writes) return;
        const uint16_t v = uint16_t(clamp16(value));
        s.ram[a] = uint8_t(v);
        s.ram[a + 1] = uint8_t(v >> 8);
    }
};

// The history taken down to the network's rate, centred 19 entries back.
int32_t decimate(const int16_t h[64], uint32_t p) {
    int32_t sum = 16384 * int32_t(h[(p - 19) & 63]);
    for (int k = 0; k < 10; ++k) {
        const uint32_t d = uint32_t(2 * k + 1);
        sum += kHalfBand[k] * (int32_t(h[(p - 19 - d) & 63]) + int32_t(h[(p - 19 + d) & 63]));
    }
    return clamp16(sum >> 15);
}

// One pass of the network for one side (0 left, 1 right).
int32_t network(const WorkArea& wa, int side, int32_t x) {
    const int32_t in = (wa.reg(V_LIN + side) * x) >> 14;
    const int32_t iir = wa.reg(V_IIR), wall = wa.reg(V_WALL);
    const int32_t apf1 = wa.reg(V_APF1), apf2 = wa.reg(V_APF2);
    const int32_t ss = clamp16((in + mul14(wall, wa.read(wa.unit(D_LSAME + side)))) >> 1);
    const int32_t dd = clamp16((in + mul14(wall, wa.read(wa.unit(D_RDIFF - side)))) >> 1);
    const uint32_t same = wa.unit(M_LSAME + side), diff = wa.unit(M_LDIFF + side);
    wa.write(same, (int32_t(weigh(iir, wa.read(same, -1)) >> 14) + mul14(iir, ss)) >> 1);
    wa.write(diff, (int32_t(weigh(iir, wa.read(diff, -1)) >> 14) + mul14(iir, dd)) >> 1);
    const uint32_t apf1_tap = uint32_t(wa.unit(M_LAPF1 + side) - wa.unit(D_APF1)) & 0xFFFFu;
    const uint32_t apf2_tap = uint32_t(wa.unit(M_LAPF2 + side) - wa.unit(D_APF2)) & 0xFFFFu;
    const int32_t combs = mul14(wa.reg(V_COMB2), wa.read(wa.unit(M_LCOMB2 + side))) +
                          mul14(wa.reg(V_COMB1), wa.read(wa.unit(M_LCOMB1 + side))) +
                          mul14(wa.reg(V_COMB3), wa.read(wa.unit(M_LCOMB3 + side))) +
                          mul14(wa.reg(V_COMB4), wa.read(wa.unit(M_LCOMB4 + side)));
    const int32_t z = clamp16((combs + mul14(negate(apf1), wa.read(apf1_tap))) >> 1);
    wa.write(wa.unit(M_LAPF1 + side), z);
    const int32_t z2 = clamp16(wa.read(apf1_tap) + ((mul14(negate(apf2), wa.read(apf2_tap)) + mul14(apf1, z)) >> 1));
    wa.write(wa.unit(M_LAPF2 + side), z2);
    return clamp16(wa.read(apf2_tap) + ((apf2 * z2) >> 15));
}

// The output history brought back up to the frame rate, at phase p.
int32_t interpolate(const int16_t o[32], uint32_t p) {
    const uint32_t j = p / 2;
    if (!(p & 1u)) return o[(j + 22) & 31];
    int32_t sum = 0;
    for (int k = 0; k < 10; ++k)
        sum += kHalfBand[k] * (int32_t(o[(j + 22 - uint32_t(k)) & 31]) + int32_t(o[(j + 23 + uint32_t(k)) & 31]));
    return clamp16(sum >> 14);
}

}  // namespace

// Kept out of line: inlined into the block loop it costs the default model's
// frames about one per cent.
__attribute__((noinline)) void source_reverb_frame(int32_t send_l, int32_t send_r, bool writes, int32_t& out_l,
                                               int32_t& out_r) {
    SpuState& s = state();
    const uint32_t p = s.source_reverb_phase & 63u;
    s.source_reverb_in[0][p] = clamp16(send_l);
    s.source_reverb_in[1][p] = clamp16(send_r);
    if (p & 1u) {
        const WorkArea wa{s, writes};
        for (int side = 0; side < 2; ++side)
            s.source_reverb_out[side][p / 2] = int16_t(network(wa, side, decimate(s.source_reverb_in[side], p)));
        const uint32_t next = (s.reverb_current + 2) & 0x7FFFEu;
        s.reverb_current = next ? next : uint32_t(s.regs[R_REVERB_BASE]) * 8u;
    }
    out_l = (interpolate(s.source_reverb_out[0], p) * int32_t(int16_t(s.regs[R_REVERB_OUT_L]))) >> 15;
    out_r = (interpolate(s.source_reverb_out[1], p) * int32_t(int16_t(s.regs[R_REVERB_OUT_R]))) >> 15;
    s.source_reverb_phase = uint8_t((p + 1) & 63u);
}

}  // namespace spu

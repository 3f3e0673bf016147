// The GTE commands against a small reference model written from the public
// formulas of the console's geometry coprocessor (MAC/IR notation with the
// Lm_B/Lm_C/Lm_D/Lm_G/Lm_H limiters and the UNR division). The model works on
// the 64 architectural words directly; every command is checked on every
// output register and on FLAG, over fixed and pseudo-random inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "geometry/gte.h"

namespace {

// ---------------------------------------------------------------------------
// Reference model
// ---------------------------------------------------------------------------

struct Model {
    // The two arrays have no initial value, so the caller copies the registers in before run(). In
    // d, words 0-5 are the vectors, 6 the colour, 8-11 IR0-IR3, 12-15 the screen points, 16-19 the
    // depths, 20-22 the colour FIFO and 24-27 MAC0-MAC3.
    uint32_t d[32];
    uint32_t c[32];
    uint32_t flag = 0;
    int sf = 0;  // shift amount: 0 or 12
    bool lm = false;

    // These readers return 64-bit values, so the products and sums built from them do not overflow
    // the host's arithmetic.
    static int64_t s16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
    static int64_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }
    static int64_t u16(uint32_t v) { return v & 0xFFFF; }
    static int64_t s32(uint32_t v) { return static_cast<int32_t>(v); }
    // Keeps the low 44 bits and copies bit 43 upwards. One past the largest value, 80000000000h,
    // therefore becomes -80000000000h, as in a 44-bit register.
    static int64_t sext44(int64_t v) { return (v & (int64_t{1} << 43)) ? (v | ~((int64_t{1} << 44) - 1)) : (v & ((int64_t{1} << 44) - 1)); }

    // Matrix element (row r, column k, 0-based) of the matrix that starts at
    // control register `base` (0 rotation, 8 light, 16 light colour).
    int64_t mat(int base, int r, int k) const {
        // Nine elements fill four and a half words, even indices in the low half. Element (1, 1)
        // has index 4 and lies in the low half of word base + 2; element (0, 1) has index 1 and
        // lies in the high half of word base.
        const int idx = r * 3 + k;
        const uint32_t w = c[base + idx / 2];
        return (idx & 1) ? hi16(w) : s16(w);
    }
    int64_t vec(int n, int k) const {
        if (k == 0) return s16(d[2 * n]);
        if (k == 1) return hi16(d[2 * n]);
        return s16(d[2 * n + 1]);
    }
    int64_t ir(int i) const { return s16(d[8 + i]); }  // i = 0..3
    int64_t mac(int i) const { return s32(d[24 + i]); }
    // Going through int32_t stores the value sign-extended to 32 bits, so -1 is kept as FFFFFFFFh
    // and compares equal to the register read.
    void set_ir(int i, int64_t v) { d[8 + i] = static_cast<uint32_t>(static_cast<int32_t>(v)); }
    // Only the low 32 bits are stored, so a result that is too large wraps here without a flag.
    // The callers raise flags beforehand through A() or F().
    void set_mac(int i, int64_t v) { d[24 + i] = static_cast<uint32_t>(v); }

    // A1..A3: 44-bit overflow flags of MAC1..3; the accumulator keeps 44 bits.
    int64_t A(int i, int64_t v) {
        // For i = 1 to 3 a positive overflow sets bit 30, 29 or 28 and a negative one bit 27, 26
        // or 25. The returned value is already wrapped, so each partial sum must pass through
        // here, or an overflow that later cancels out would be missed.
        if (v > 0x7FFFFFFFFFFLL) flag |= 1u << (31 - i);
        if (v < -0x80000000000LL) flag |= 1u << (28 - i);
        return sext44(v);
    }
    // Lm_B1..B3: IR saturation.
    int64_t LmB(int i, int64_t v, bool l) {
        // The limit is an argument and not the member lm, because toward_far() needs the signed
        // range in its first step whatever the command says. The flags are bits 24, 23 and 22 for
        // i = 1 to 3.
        const int64_t lo = l ? 0 : -0x8000;
        if (v < lo) { flag |= 1u << (25 - i); return lo; }
        if (v > 0x7FFF) { flag |= 1u << (25 - i); return 0x7FFF; }
        return v;
    }
    int64_t LmC(int i, int64_t v) {
        if (v < 0) { flag |= 1u << (22 - i); return 0; }
        if (v > 0xFF) { flag |= 1u << (22 - i); return 0xFF; }
        return v;
    }
    int64_t LmD(int64_t v) {
        if (v < 0) { flag |= 1u << 18; return 0; }
        if (v > 0xFFFF) { flag |= 1u << 18; return 0xFFFF; }
        return v;
    }
    // Sets the MAC0 flags but returns the value unchanged. The screen coordinates are shifted from
    // the full sum, and set_mac() does the cutting to 32 bits.
    int64_t F(int64_t v) {
        if (v > 0x7FFFFFFFLL) flag |= 1u << 16;
        if (v < -0x80000000LL) flag |= 1u << 15;
        return v;
    }
    int64_t LmG(int bit, int64_t v) {
        if (v < -0x400) { flag |= 1u << bit; return -0x400; }
        if (v > 0x3FF) { flag |= 1u << bit; return 0x3FF; }
        return v;
    }
    int64_t LmH(int64_t v) {
        if (v < 0) { flag |= 1u << 12; return 0; }
        if (v > 0x1000) { flag |= 1u << 12; return 0x1000; }
        return v;
    }

    // The result is H / SZ3 in 16.16 from a table and one refinement step, so its rounding must
    // match bit for bit. For H = 200 and SZ3 = 1000 the shift is 6 and the divisor FA00h; table
    // entry 244 is 5, so u = 262; the reciprocal becomes 65572 and then 67109, and (12800 x 67109
    // + 8000h) >> 16 = 3333h.
    static int64_t unr(int64_t h, int64_t sz3, bool& overflow) {
        static uint8_t table[257];
        static bool built = false;
        if (!built) {
            // Entry 0 is 255 and entry 256 would be -1, so the max() keeps the last one at 0.
            for (int i = 0; i < 257; ++i) table[i] = static_cast<uint8_t>(std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101));
            built = true;
        }
        // This also catches a depth of 0, since no H is below 0. The shift loop below therefore
        // works on a nonzero depth.
        if (!(h < sz3 * 2)) {
            overflow = true;
            return 0x1FFFF;
        }
        int z = 0;
        while (z < 16 && !((sz3 << z) & 0x8000)) ++z;
        int64_t n = h << z;
        int64_t dd = sz3 << z;
        // After the shift the divisor lies in 8000h to FFFFh, so the index runs from 0 to 256 and
        // stays inside the table.
        const int64_t u = table[(dd - 0x7FC0) >> 7] + 0x101;
        dd = (0x2000080 - dd * u) >> 8;
        dd = (0x80 + dd * u) >> 8;
        return std::min<int64_t>(0x1FFFF, (n * dd + 0x8000) >> 16);
    }

    void push_colour() {
        // MAC carries four fraction bits here: 100h becomes the byte 10h. The limits apply after
        // the shift, and the top byte of the new entry is taken from the colour register.
        const int64_t r = LmC(1, mac(1) >> 4), g = LmC(2, mac(2) >> 4), b = LmC(3, mac(3) >> 4);
        d[20] = d[21];
        d[21] = d[22];
        d[22] = static_cast<uint32_t>(r | (g << 8) | (b << 16)) | (d[6] & 0xFF000000u);
    }

    // MAC = sum >> sf, IR = Lm_B(MAC) for one row of a three-term product
    // with a 1000h-scaled base, flags checked on every addition.
    void row(int i, int64_t base, int64_t t1, int64_t t2, int64_t t3) {
        // The order of the additions matters for FLAG, because each one is checked and wrapped
        // before the next.
        int64_t v = A(i, base + t1);
        v = A(i, v + t2);
        v = A(i, v + t3);
        set_mac(i, v >> sf);
        // The limiter reads MAC back as a 32-bit value. Without the shift a sum can be wider than
        // that, and then IR follows the truncated MAC and not the full sum.
        set_ir(i, LmB(i, mac(i), lm));
    }

    // Projects vector n and pushes one depth and one screen point. Only the call with last set
    // computes the depth cue in MAC0 and IR0, so RTPT takes it from its third vector.
    void rtp(int n, bool last) {
        int64_t m[4];
        for (int i = 1; i <= 3; ++i) {
            // The matrix has twelve fraction bits, so the translation is multiplied by 1000h to
            // line up with the products.
            int64_t v = A(i, s32(c[4 + i]) * 0x1000 + mat(0, i - 1, 0) * vec(n, 0));
            v = A(i, v + mat(0, i - 1, 1) * vec(n, 1));
            v = A(i, v + mat(0, i - 1, 2) * vec(n, 2));
            m[i] = v;
            set_mac(i, v >> sf);
        }
        set_ir(1, LmB(1, mac(1), lm));
        set_ir(2, LmB(2, mac(2), lm));
        // IR3's flag comes from MAC3 SAR 12 whatever sf; IR3 itself from MAC3.
        const int64_t z12 = m[3] >> 12;
        // Flag and value can disagree when sf is 0. With an identity matrix and z = 1000, MAC3 is
        // 3E8000h, so IR3 saturates at 7FFFh, yet the shifted depth 1000 is in range and bit 22
        // stays clear.
        if (z12 < -0x8000 || z12 > 0x7FFF) flag |= 1u << 22;
        {
            const int64_t lo = lm ? 0 : -0x8000;
            set_ir(3, std::min<int64_t>(0x7FFF, std::max<int64_t>(lo, mac(3))));
        }
        d[16] = d[17];
        d[17] = d[18];
        d[18] = d[19];
        d[19] = static_cast<uint32_t>(LmD(z12));
        bool overflow = false;
        // The division uses the depth just pushed, after its clamp to 0..FFFFh, so the FIFO must
        // move first. H is read as unsigned.
        const int64_t q = unr(u16(c[26]), u16(d[19]), overflow);
        if (overflow) flag |= 1u << 17;
        // The already limited IR1 is used, so a saturated IR1 moves the point. The sum is checked
        // as a 32-bit value before the shift, and the integer part is then limited to -400h..3FFh.
        const int64_t sx = LmG(14, F(q * ir(1) + s32(c[24])) >> 16);
        const int64_t sy = LmG(13, F(q * ir(2) + s32(c[25])) >> 16);
        d[12] = d[13];
        d[13] = d[14];
        // Word 15 reads as a copy of the newest point. X is masked to 16 bits, or a negative X
        // would set all the bits of Y.
        d[14] = d[15] = (static_cast<uint32_t>(sy) << 16) | (static_cast<uint32_t>(sx) & 0xFFFF);
        if (last) {
            // DQA is signed and DQB is a full word. The quotient 3333h with DQA = 1 and DQB = 0
            // gives IR0 = 3333h >> 12 = 3.
            const int64_t m0 = F(q * s16(c[27]) + s32(c[28]));
            set_mac(0, m0);
            d[8] = static_cast<uint32_t>(LmH(m0 >> 12));
        }
    }

    // Normal colour of vector n: light matrix, then light colour matrix.
    void normal_colour(int n) {
        for (int i = 1; i <= 3; ++i)
            row(i, 0, mat(8, i - 1, 0) * vec(n, 0), mat(8, i - 1, 1) * vec(n, 1), mat(8, i - 1, 2) * vec(n, 2));
        // All three IR values are saved first, because row(1, ...) replaces IR1 while rows 2 and 3
        // still need the old one.
        const int64_t ir1 = ir(1), ir2 = ir(2), ir3 = ir(3);
        for (int i = 1; i <= 3; ++i)
            row(i, s32(c[12 + i]) * 0x1000, mat(16, i - 1, 0) * ir1, mat(16, i - 1, 1) * ir2, mat(16, i - 1, 2) * ir3);
    }
    int64_t colour_byte(int i) const { return (d[6] >> (8 * (i - 1))) & 0xFF; }

    // MAC + (FC - MAC) x IR0 on unshifted inputs a[1..3].
    void toward_far(const int64_t a[4]) {
        // First step: IR takes the far colour minus the input, with the signed range even if lm is
        // set, as the difference may be negative. The second step multiplies it by IR0 and adds
        // the input back. IR0 = 0 returns the input, and with the shift on, IR0 = 1000h returns
        // the far colour unless IR saturated. Entry a[0] is unused, to keep the 1-based numbering.
        for (int i = 1; i <= 3; ++i) {
            const int64_t t = A(i, s32(c[20 + i]) * 0x1000 - a[i]);
            set_mac(i, t >> sf);
            set_ir(i, LmB(i, mac(i), false));
        }
        for (int i = 1; i <= 3; ++i) {
            const int64_t v = A(i, ir(i) * ir(0) + a[i]);
            set_mac(i, v >> sf);
            set_ir(i, LmB(i, mac(i), lm));
        }
    }

    void run(uint32_t cmd) {
        sf = (cmd & (1u << 19)) ? 12 : 0;
        lm = (cmd & (1u << 10)) != 0;
        // FLAG describes a single command, so the bits from the one before are dropped here and
        // then only added to.
        flag = 0;
        switch (cmd & 0x3F) {
        case 0x01: rtp(0, true); break;
        case 0x30: rtp(0, false); rtp(1, false); rtp(2, true); break;
        case 0x13: {  // NCDS
            normal_colour(0);
            int64_t a[4] = {0, colour_byte(1) * ir(1) * 16, colour_byte(2) * ir(2) * 16, colour_byte(3) * ir(3) * 16};
            toward_far(a);
            push_colour();
            break;
        }
        case 0x3F:  // NCCT
            for (int n = 0; n < 3; ++n) {
                normal_colour(n);
                for (int i = 1; i <= 3; ++i) {
                    // The largest product is about 255 x 32768 x 16, far below 44 bits, so no
                    // overflow check is needed.
                    set_mac(i, (colour_byte(i) * ir(i) * 16) >> sf);
                    set_ir(i, LmB(i, mac(i), lm));
                }
                push_colour();
            }
            break;
        case 0x12: mvmva(cmd); break;
        case 0x10: {  // DPCS
            // The shift by 16 gives the byte the scale that push_colour() expects: 80h becomes
            // 800000h, then 800h after the 12-bit shift, and 80h again after the last four bits.
            int64_t a[4] = {0, colour_byte(1) << 16, colour_byte(2) << 16, colour_byte(3) << 16};
            toward_far(a);
            push_colour();
            break;
        }
        case 0x11: {  // INTPL
            int64_t a[4] = {0, ir(1) * 4096, ir(2) * 4096, ir(3) * 4096};
            toward_far(a);
            push_colour();
            break;
        }
        case 0x3D:  // GPF
            for (int i = 1; i <= 3; ++i) {
                set_mac(i, (ir(0) * ir(i)) >> sf);
                set_ir(i, LmB(i, mac(i), lm));
            }
            push_colour();
            break;
        case 0x3E:  // GPL
            for (int i = 1; i <= 3; ++i) {
                // The old MAC is scaled up by multiplying, since a left shift of a negative number
                // is not defined in older C++ standards. The sum can leave 44 bits: 7FFFFFFFh x
                // 1000h + 7FFFh x 7FFFh = 8003FFEF001h.
                set_mac(i, A(i, mac(i) * (int64_t{1} << sf) + ir(0) * ir(i)) >> sf);
                set_ir(i, LmB(i, mac(i), lm));
            }
            push_colour();
            break;
        default: break;
        }
        // Bit 31 sums up bits 30-23 and 18-13. Saturation of IR3 (bit 22), of the colours (21-19)
        // and of IR0 (12) does not raise it.
        if (flag & 0x7F87E000u) flag |= 0x80000000u;
        c[31] = flag;
        // Words 28 and 29 are derived from IR1 to IR3, so they are worked out last, when the IR
        // values are final.
        d[28] = d[29] = orgb();
    }

    void mvmva(uint32_t cmd) {
        // mx selects the rotation, light or light colour matrix, vx one of the three vectors or
        // IR1 to IR3, and tx a translation starting at control word 5, 13 or 21, or none when it
        // is 3.
        const int mx = (cmd >> 17) & 3, vx = (cmd >> 15) & 3, tx = (cmd >> 13) & 3;
        int64_t M[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                if (mx < 3) M[r][k] = mat(mx * 8, r, k);
            }
        // Selector 3 names no stored matrix. The rows are then built from the red byte, IR0 and
        // two elements of the rotation matrix.
        if (mx == 3) {
            const int64_t r16 = colour_byte(1) * 16;
            const int64_t rt13 = mat(0, 0, 2), rt22 = mat(0, 1, 1);
            const int64_t fm[3][3] = {{-r16, r16, ir(0)}, {rt13, rt13, rt13}, {rt22, rt22, rt22}};
            std::memcpy(M, fm, sizeof M);
        }
        int64_t V[3];
        // The vector is copied before the loop, because with vx = 3 it comes from the IR registers
        // that each row overwrites.
        for (int k = 0; k < 3; ++k) V[k] = vx < 3 ? vec(vx, k) : ir(k + 1);
        int64_t T[3] = {0, 0, 0};
        if (tx < 3)
            for (int k = 0; k < 3; ++k) T[k] = s32(c[5 + tx * 8 + k]);
        for (int i = 1; i <= 3; ++i) {
            // With the far colour selected, the translation and the first column affect only FLAG.
            // MAC and IR come from the second and third columns alone.
            if (tx == 2) {
                const int64_t w = A(i, T[i - 1] * 0x1000 + M[i - 1][0] * V[0]);
                const int64_t ws = w >> sf;
                if (ws < -0x8000 || ws > 0x7FFF) flag |= 1u << (25 - i);  // whatever lm
                set_mac(i, (M[i - 1][1] * V[1] + M[i - 1][2] * V[2]) >> sf);
                set_ir(i, LmB(i, mac(i), lm));
            } else {
                row(i, T[i - 1] * 0x1000, M[i - 1][0] * V[0], M[i - 1][1] * V[1], M[i - 1][2] * V[2]);
            }
        }
    }

    uint32_t orgb() const {
        // Five bits per channel: F80h >> 7 = 31 is the top step, and larger values stay there.
        // Negative values give 0.
        auto ch = [](int64_t v) -> uint32_t { return v <= 0 ? 0 : (v >= 0xF80 ? 31 : static_cast<uint32_t>(v >> 7)); };
        return ch(ir(1)) | (ch(ir(2)) << 5) | (ch(ir(3)) << 10);
    }
};

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

struct Rng {
    // The raw generator output is used with a remainder and not with a library distribution, so
    // one seed gives the same inputs with any standard library.
    std::mt19937 gen;
    int mode = 0;  // per input set: 0 small, 1 mixed, 2 edge values
    explicit Rng(uint32_t seed) : gen(seed) {}
    uint32_t u32() { return gen(); }
    // Both ends are included. A negative result comes back in two's complement, and callers that
    // need 16 bits mask it.
    uint32_t range(int32_t lo, int32_t hi) {
        return static_cast<uint32_t>(lo + static_cast<int32_t>(gen() % static_cast<uint32_t>(hi - lo + 1)));
    }
    // A 16-bit value.
    uint32_t v16() {
        static const uint32_t edges[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x1000, 0xF000, 0x0FFF};
        const uint32_t pick = gen() % 8;
        // Small values keep most results inside the limits, so the unsaturated paths are tested
        // too. In mode 2 about half the values are edges, where the limiters switch.
        if (mode == 0) return (pick < 6 ? range(-128, 128) : range(-0x1000, 0x1000)) & 0xFFFF;
        if (mode == 2 && pick < 4) return edges[gen() % 8];
        return (pick < 3 ? range(-0x1000, 0x1000) : gen()) & 0xFFFF;
    }
    uint32_t pair() {
        // Two statements fix the order of the draws. In a single expression the compiler could
        // evaluate either half first and change the inputs.
        const uint32_t lo = v16();
        return lo | (v16() << 16);
    }
    uint32_t v32() {
        static const uint32_t edges[] = {0x7FFFFFFF, 0x80000000, 0x7FFFF000, 0x80001000, 0, 0xFFFFFFFF};
        const uint32_t pick = gen() % 8;
        if (mode == 0) return pick < 6 ? range(-0x800, 0x800) : range(-0x10000, 0x10000);
        if (mode == 2 && pick < 4) return edges[gen() % 6];
        return pick < 3 ? range(-0x1000000, 0x1000000) : gen();
    }
};

void randomise(CPUState& cpu, Rng& r) {
    std::memset(&cpu, 0, sizeof cpu);
    r.mode = static_cast<int>(r.u32() % 4) % 3;  // small values half the time
    for (uint32_t reg = 0; reg < 32; ++reg) {
        // The register's width decides the draw: colours, screen points and word 30 use all 32
        // bits, and the rest except MAC0 to MAC3 are 16-bit values.
        const bool word = reg == 6 || (reg >= 12 && reg <= 15) || (reg >= 20 && reg <= 23) || reg == 30;
        const bool mac = reg >= 24 && reg <= 27;
        gte_write_data(&cpu, reg, word ? r.u32() : (mac ? r.v32() : r.v16()));
    }
    // Smaller depths keep the division out of overflow often enough.
    for (uint32_t reg = 16; reg <= 19; ++reg) gte_write_data(&cpu, reg, r.u32() % 3 ? r.u32() & 0x3FFF : r.v16());
    for (uint32_t reg = 0; reg < 31; ++reg) {
        // The first four words of each matrix hold two elements, while its fifth word holds only
        // one and falls under half.
        const bool pair = reg <= 3 || (reg >= 8 && reg <= 11) || (reg >= 16 && reg <= 19);
        const bool half = reg == 4 || reg == 12 || reg == 20 || (reg >= 26 && reg != 28);
        gte_write_ctrl(&cpu, reg, pair ? r.pair() : (half ? r.v16() : r.v32()));
    }
    gte_write_ctrl(&cpu, 26, r.u32() % 4 ? r.u32() & 0x3FF : r.v16());  // H
    // FLAG starts out random, so a command that failed to clear it would not match the model.
    gte_write_ctrl(&cpu, 31, r.u32());
}

std::string dump(const CPUState& cpu) {
    std::string out;
    char buf[40];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(buf, sizeof buf, " d%d=%08X c%d=%08X", i, cpu.gte_data[i], i, cpu.gte_ctrl[i]);
        out += buf;
    }
    return out;
}

void expect_matches_model(CPUState& cpu, uint32_t command, const std::string& what_in) {
    // The input text is built before the command runs, because psx_hle_gte_execute() changes cpu
    // in place and a failure must show the starting registers.
    const std::string what = what_in + " input" + dump(cpu);
    Model m;
    std::memcpy(m.d, cpu.gte_data, sizeof m.d);
    std::memcpy(m.c, cpu.gte_ctrl, sizeof m.c);
    m.run(command);
    psx_hle_gte_execute(&cpu, command);
    for (uint32_t reg = 0; reg < 32; ++reg) {
        // The implementation is read through its register functions, so values derived on reading
        // are compared too. ASSERT_EQ leaves only this function, which is why the random test
        // checks HasFatalFailure().
        ASSERT_EQ(gte_read_data(&cpu, reg), m.d[reg]) << what << std::hex << " command " << command << " data " << std::dec << reg;
        ASSERT_EQ(gte_read_ctrl(&cpu, reg), m.c[reg]) << what << std::hex << " command " << command << " ctrl " << std::dec << reg;
    }
}

struct CommandRow {
    const char* name;
    uint32_t code;
    bool mvmva;  // random selectors
};

const CommandRow kCommands[] = {
    {"RTPS", 0x01, false}, {"RTPT", 0x30, false}, {"NCDS", 0x13, false}, {"NCCT", 0x3F, false},
    {"MVMVA", 0x12, true}, {"DPCS", 0x10, false}, {"INTPL", 0x11, false}, {"GPF", 0x3D, false},
    {"GPL", 0x3E, false},
};

class GteReference : public ::testing::TestWithParam<CommandRow> {};

TEST_P(GteReference, RandomInputsMatchTheModel) {
    const CommandRow& row = GetParam();
    // Each command has its own fixed seed, so the number after # in a failure names the same input
    // on the next run.
    Rng r(0x5EED0000u + row.code);
    for (int n = 0; n < 2000; ++n) {
        CPUState cpu;
        randomise(cpu, r);
        // Bits 19 and 10 are drawn at random, so the four combinations of shift and lm come up.
        // MVMVA also gets random selectors in bits 13 to 18.
        uint32_t cmd = row.code | (r.u32() & ((1u << 19) | (1u << 10)));
        if (row.mvmva) cmd |= r.u32() & (0x3Fu << 13);
        expect_matches_model(cpu, cmd, std::string(row.name) + " #" + std::to_string(n));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, GteReference, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hand-computed values
// ---------------------------------------------------------------------------

struct HandCase {
    const char* name;
    // Registers that a case does not list are zero, because the test clears the state first.
    std::vector<std::pair<uint32_t, uint32_t>> data, ctrl;  // (register, value) written first
    uint32_t command;
    // Only the registers listed here are compared with hand values, while want_flag is compared as
    // a whole word.
    std::vector<std::pair<uint32_t, uint32_t>> want_data;
    uint32_t want_flag;
};

// The table is a local static, built on the first call. The suite below asks for its size during
// static initialisation, when a namespace-level vector in another place might not exist yet. In
// the last case the flag C1200000h is bit 31 with bits 30 (MAC1), 24 (IR1) and 21 (red).
const std::vector<HandCase>& hand_cases() {
    static const std::vector<HandCase> t = {
        // Identity camera, H = 200, OFX/OFY = 160/120 (16.16), DQA/DQB such
        // that MAC0 = q. V0 = (100, 50, 1000): SZ3 = 1000, q = 200/1000 in
        // 16.16 = 3333h (a hair under 0.2), so SX = 160 + 19.99 -> 179 and
        // SY = 120 + 9.99 -> 129.
        {"rtps_centre_projection",
         {{0, 0x00320064}, {1, 1000}},
         {{0, 0x1000}, {2, 0x1000}, {4, 0x1000}, {24, 160 << 16}, {25, 120 << 16}, {26, 200}, {27, 1}, {28, 0}},
         0x01 | (1u << 19),
         {{25, 100}, {26, 50}, {27, 1000}, {9, 100}, {10, 50}, {11, 1000}, {19, 1000}, {14, (129u << 16) | 179u},
          {24, 0x3333}, {8, 3}},
         0},
        // RTPT pushes three points; the first two depths fill SZ1, SZ2.
        {"rtpt_three_depths",
         {{0, 0}, {1, 0x100}, {2, 0}, {3, 0x200}, {4, 0}, {5, 0x400}},
         {{0, 0x1000}, {2, 0x1000}, {4, 0x1000}, {26, 0x100}},
         0x30 | (1u << 19),
         {{17, 0x100}, {18, 0x200}, {19, 0x400}, {12, 0}, {13, 0}, {14, 0}, {24, 0}, {8, 0}},
         0},
        // NCDS with light colour identity, normal along x, white light.
        {"ncds_lit_normal",
         {{0, 0x00000800}, {1, 0}, {6, 0x20804020}, {8, 0}},
         {{8, 0x00001000}, {16, 0x00001000}, {18, 0x00000000}, {17, 0x00000000}, {20, 0x1000}},
         0x13 | (1u << 19),
         // L x V = (800h, 0, 0); light colour -> IR = (800h, 0, 0); colour
         // output R 20h x 800h x 16 >> 12 = 100h; IR0 = 0 keeps it: R = 10h.
         {{25, 0x100}, {26, 0}, {27, 0}, {22, 0x20000010}},
         0},
        // GPF then GPL: 1.0 x (10h, 20h, 30h) then add the same again.
        {"gpf_scale_one",
         {{8, 0x1000}, {9, 0x100}, {10, 0x200}, {11, 0x300}, {6, 0x01000000}},
         {},
         0x3D | (1u << 19),
         {{25, 0x100}, {26, 0x200}, {27, 0x300}, {22, 0x01302010}},
         0},
        {"gpl_adds_to_mac",
         {{8, 0x1000}, {9, 0x100}, {10, 0x200}, {11, 0x300}, {25, 0x100}, {26, 0x100}, {27, 0x100}},
         {},
         0x3E | (1u << 19),
         {{25, 0x200}, {26, 0x300}, {27, 0x400}, {22, 0x00403020}},
         0},
        // A large MAC plus IR0 x IR overflows the 44-bit sum under sf=1:
        // MAC1 overflow (bit 30) beside the IR1 and R saturation.
        {"gpl_44_bit_overflow_is_flagged",
         {{8, 0x7FFF}, {9, 0x7FFF}, {10, 0}, {11, 0}, {25, 0x7FFFFFFF}, {26, 0}, {27, 0}},
         {},
         0x3E | (1u << 19),
         {},
         0xC1200000u},
    };
    return t;
}

class GteHand : public ::testing::TestWithParam<size_t> {};

TEST_P(GteHand, GivesTheHandComputedRegisters) {
    const HandCase& h = hand_cases()[GetParam()];
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    for (auto [reg, v] : h.ctrl) gte_write_ctrl(&cpu, reg, v);
    for (auto [reg, v] : h.data) gte_write_data(&cpu, reg, v);
    // The comparison with the model changes the state it is given, so it gets a copy and the
    // command below still starts from the written inputs.
    CPUState copy = cpu;
    expect_matches_model(copy, h.command, h.name);  // the model agrees too
    psx_hle_gte_execute(&cpu, h.command);
    for (auto [reg, v] : h.want_data) EXPECT_EQ(gte_read_data(&cpu, reg), v) << "data " << reg;
    EXPECT_EQ(gte_read_ctrl(&cpu, 31), h.want_flag);
}

// The parameter is an index into the table, so a new case needs only a new row. Its name becomes
// part of the test name and must be unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, GteHand, ::testing::Range<size_t>(0, hand_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(hand_cases()[info.param].name); });

}  // namespace

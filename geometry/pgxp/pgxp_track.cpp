// PGXP tracking: shadows move with the values they describe, one guest
// instruction at a time: loads and stores, CPU-GTE transfers, GTE register
// stores and, in CPU mode, arithmetic that derives new precise positions and
// keeps precise scalars for values the CPU computes itself.
#include <cmath>

#include "geometry/pgxp/pgxp_state.h"

namespace pgxp {
namespace {

// Moves precise shadows along with guest values, from memory to CPU registers, on to the GTE
// registers and back to memory. Each hook receives the instruction word and the integer value
// involved, finds the source shadow, and copies it after refresh() has removed whatever the value
// contradicts; with no current source the target becomes bare. In CPU mode the arithmetic hooks
// also derive new components, and g_cpu_sc holds a fractional scalar beside the integer it belongs
// to. Hooks that write a memory shadow take it from ptr_w, which keeps checkpoints able to undo
// them.
constexpr uint16_t kX = PGXP_X_VALID, kY = PGXP_Y_VALID, kZ = PGXP_Z_VALID, kXL = PGXP_X_LOOSE,
                   kYL = PGXP_Y_LOOSE, kUn = PGXP_UNCLAMPED;

inline uint32_t lo16(uint32_t v) { return v & 0xFFFFu; }
inline uint32_t hi16(uint32_t v) { return v >> 16; }
inline bool fits_s16(uint32_t v) {
    const int32_t s = static_cast<int32_t>(v);
    return s >= -32768 && s <= 32767;
}

// Only the low half has to match, so x stays usable when just the upper half of the word has
// changed. Unclamped shadows are refused, as their components need not agree with the integer.
bool x_usable(const PGXPValue& s, uint32_t v) {
    return current(s) && (s.flags & kX) && !(s.flags & kUn) && lo16(s.value) == lo16(v);
}
bool y_usable(const PGXPValue& s, uint32_t v) {
    return current(s) && (s.flags & kY) && !(s.flags & kUn) && hi16(s.value) == hi16(v);
}

// The precise scalar of register r holding v.
bool precise_scalar(uint32_t r, uint32_t v, double& out) {
    // On false, out is left untouched; the arithmetic code relies on this by filling it with the
    // plain integer beforehand.
    if (r == 0) return false;
    const PgxpScalar& sc = g_cpu_sc[r];
    // The stored integer ties the scalar to one value; if the register has since changed, the
    // scalar is ignored.
    if (scalar_current(sc) && static_cast<uint32_t>(sc.integer) == v) {
        out = sc.value;
        return true;
    }
    const PGXPValue& s = g_cpu[r];
    // Otherwise a shadow can serve if v is a 16-bit number, zero- or sign-extended, and y is
    // exactly the upper half. So v = 0xFFFFFFFE with x at -1.5 yields -1.5.
    if (current(s) && s.value == v && (s.flags & (kX | kY)) == (kX | kY) &&
        (v <= 0xFFFFu || v == static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)))) &&
        static_cast<uint32_t>(s.y) == (v & 0xFFFF0000u)) {
        // Components are signed, so a zero-extended value from 0x8000 up needs 65536 added: x at
        // -32768 for v = 0x8000 becomes 32768.
        out = s.x / 65536.0 + ((v < 0x10000u && (v & 0x8000u)) ? 65536.0 : 0.0);
        return true;
    }
    return false;
}

// Picks out the loose marks that still apply, so that a sum inherits the looseness of its
// operands.
uint16_t derived_bits(const PGXPValue& s, uint32_t v) {
    if (!current(s) || (s.flags & kUn)) return 0;
    uint16_t b = 0;
    if ((s.flags & kX) && (s.flags & kXL) && lo16(s.value) == lo16(v)) b |= kXL;
    if ((s.flags & kY) && (s.flags & kYL) && hi16(s.value) == hi16(v)) b |= kYL;
    return b;
}

// Whether precise component c agrees with the 16-bit half h.
bool agrees(int32_t c, uint32_t half, bool loose) {
    const int32_t h = static_cast<int16_t>(half);
    // The difference is in 1/65536 units and 64-bit, so extreme components cannot overflow it.
    const int64_t d = int64_t(c) - int64_t(h) * 65536;
    // A loose component may lie less than one unit below the integer or less than two above it.
    if (loose) return d >= -0xFFFF && d <= 0x1FFFF;
    // With projection preserved, a half whose bits 11 and 12 repeat its 11-bit sign gets a wider
    // margin, from just under 4 below to just under 5 above: for 100, a component of 104.9 passes.
    // The end values -1024 and 1023 fall through to the strict test.
    if (g_set.preserve_projection) {
        const int32_t h11 = static_cast<int32_t>(half << 21) >> 21;
        const uint32_t bits = (half >> 11) & 3u;
        if (h11 >= -1023 && h11 <= 1022 && bits == (h11 < 0 ? 3u : 0u)) return d >= -0x3FFFF && d <= 0x4FFFF;
    }
    // The strict rule is that rounding down gives the integer: 100.75 agrees with 100, 101.0 does
    // not.
    return (c >> 16) == h;
}

// Carries one half of an operand into the result of a bitwise operation. It works while the low 11
// bits of that half survive, and moves the component by whatever the upper bits changed. Masking
// 0xFFFE to 0x07FE, for example, turns -1.5 into 2046.5, with the fraction kept.
bool carry_field(PGXPValue& dst, const PGXPValue& s, uint32_t v, uint32_t result, int half) {
    const uint16_t valid = half ? kY : kX, loose = half ? kYL : kXL;
    if (!current(s) || (s.flags & kUn) || !(s.flags & valid)) return false;
    const unsigned sh = half ? 16 : 0;
    const uint32_t sv = (s.value >> sh) & 0xFFFFu, vv = (v >> sh) & 0xFFFFu, rv = (result >> sh) & 0xFFFFu;
    if (sv != vv || ((vv ^ rv) & 0x7FFu)) return false;
    const int32_t c = half ? s.y : s.x;
    if (!agrees(c, vv, (s.flags & loose) != 0)) return false;
    // Added as unsigned, so that a component near the limit wraps instead of overflowing.
    const int32_t moved = static_cast<int32_t>(static_cast<uint32_t>(c) +
                                               (static_cast<uint32_t>(static_cast<int16_t>(rv) -
                                                                      static_cast<int16_t>(vv)) << 16));
    (half ? dst.y : dst.x) = moved;
    dst.flags |= valid | (s.flags & loose);
    return true;
}

// A z of 0 counts as no depth even when the flag is set.
bool has_depth(const PGXPValue& s) { return current(s) && (s.flags & kZ) && s.z != 0; }

void keep_depth(PGXPValue& dst, const PGXPValue& a, const PGXPValue& b) {
    // Depth passes on only if exactly one side has it; with two there would be no telling which
    // belongs to the result.
    if ((dst.flags & (kX | kY)) != (kX | kY) || !has_depth(a) || has_depth(b)) return;
    dst.z = a.z;
    dst.flags |= kZ;
}

// A copy of a register's shadow refreshed against v (bare when not current).
void copy_refreshed(PGXPValue& dst, const PGXPValue& src, uint32_t v) {
    if (!current(src)) {
        bare(dst, v);
        return;
    }
    dst = src;
    refresh(dst, v);
}

void alu_bitwise(PGXPValue& dst, const PGXPValue* A, uint32_t a, const PGXPValue* B, uint32_t b,
                 uint32_t result) {
    bare(dst, result);
    // The operand with depth is tried first, so that it wins a half that both could supply.
    // Swapping is harmless because the result is already known.
    if (!has_depth(*A) && has_depth(*B)) {
        std::swap(A, B);
        std::swap(a, b);
    }
    int xfrom = -1, yfrom = -1;
    // A half that is zero in the result is known exactly, so it becomes a valid 0 even when
    // neither operand could be carried.
    if (carry_field(dst, *A, a, result, 0)) xfrom = 0;
    else if (carry_field(dst, *B, b, result, 0)) xfrom = 1;
    else if (lo16(result) == 0) dst.x = 0, dst.flags |= kX;
    if (carry_field(dst, *A, a, result, 1)) yfrom = 0;
    else if (carry_field(dst, *B, b, result, 1)) yfrom = 1;
    else if (result < 0x10000u) dst.y = 0, dst.flags |= kY;
    // Depth describes a pair of coordinates, so both halves must come from the same operand.
    if (xfrom >= 0 && xfrom == yfrom) {
        const PGXPValue& from = xfrom == 0 ? *A : *B;
        const PGXPValue& other = xfrom == 0 ? *B : *A;
        if ((dst.flags & (kX | kY)) == (kX | kY) && has_depth(from) && !has_depth(other)) {
            dst.z = from.z;
            dst.flags |= kZ;
        }
    }
}

// Registers 14 and 15 show the same point, so a write to either must reach the other's shadow.
void sxy_copy_after_write(uint32_t reg) {
    if (reg == 15) g_data[14] = g_data[15];
    else if (reg == 14) g_data[15] = g_data[14];
}

// The value a register held before an instruction that overwrote it: its
// current shadow's value (checked by the caller against the result).
bool prior_value(uint32_t r, uint32_t& v) {
    if (r == 0) {
        v = 0;
        return true;
    }
    // Without a current shadow the overwritten value is unknown, and the caller leaves the result
    // bare.
    if (!current(g_cpu[r])) return false;
    v = g_cpu[r].value;
    return true;
}

}  // namespace
}  // namespace pgxp

using namespace pgxp;

extern "C" {

void psx_pgxp_load(CPUState*, uint32_t w, uint32_t address, uint32_t v) {
    if (!g_set.active) return;
    const uint32_t rt = (w >> 16) & 31u, op = w >> 26;
    if (rt == 0) return;
    // A scalar describes the old content of the register, so it goes before any of the load paths
    // can return.
    scalar_drop(g_cpu_sc[rt]);
    PGXPValue& d = g_cpu[rt];
    // LWL at byte 3 and LWR at byte 0 fetch the whole word and count as LW; at other offsets they
    // merge with the register and end up bare.
    const bool full = op == 0x23 || (op == 0x22 && (address & 3u) == 3u) || (op == 0x26 && (address & 3u) == 0);
    if (full) {
        // Uses ptr_w although this is a load, because refresh() below changes the memory shadow.
        PGXPValue* m = ptr_w(address);
        if (!m || !current(*m)) {
            bare(d, v);
            return;
        }
        refresh(*m, v);
        d = *m;
        return;
    }
    if (op == 0x21 || op == 0x25) {  // LH, LHU
        bare(d, v);
        // The upper half is just the extension, so it is exact: LH of 0xFFFE gives y = 0xFFFF0000,
        // which is -1.0.
        d.y = static_cast<int32_t>(v & 0xFFFF0000u);
        d.flags = kY;
        const bool high = (address & 2u) != 0;
        const PGXPValue* m = ptr_r(address);
        const uint16_t valid = high ? kY : kX, loose = high ? kYL : kXL;
        // The half actually read must match the loaded value; the other half of the word does not
        // matter.
        if (m && current(*m) && !(m->flags & kUn) && (m->flags & valid) &&
            ((m->value >> (high ? 16 : 0)) & 0xFFFFu) == lo16(v)) {
            // The loaded half lands in the low half of the register, so a y from memory becomes x,
            // and its loose mark moves with it.
            d.x = high ? m->y : m->x;
            d.flags = (kX | kY) | ((m->flags & loose) ? kXL : 0);
        }
        return;
    }
    bare(d, v);
}

void psx_pgxp_store(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
    if (!g_set.active) return;
    const uint32_t rt = (w >> 16) & 31u, op = w >> 26;
    PGXPValue* m = ptr_w(address);
    // Addresses without an entry are not tracked, and such a store does not enter the ring either.
    if (!m) return;
    const bool full = op == 0x2B || (op == 0x2A && (address & 3u) == 3u) || (op == 0x2E && (address & 3u) == 0);
    if (full) {
        if (rt == 0 || !current(g_cpu[rt])) {
            bare(*m, value);
        } else {
            // The register's shadow is refreshed in place, so both copies agree with the value
            // stored.
            refresh(g_cpu[rt], value);
            *m = g_cpu[rt];
        }
        // A scalar replaces the copied shadow, since the CPU may have computed a fraction the
        // shadow lacks. It must belong to this very integer, and depth is lost because bare()
        // clears it.
        if (g_set.cpu_mode && rt != 0) {
            const PgxpScalar& sc = g_cpu_sc[rt];
            const double vd = static_cast<int32_t>(value);
            if (scalar_current(sc) && static_cast<uint32_t>(sc.integer) == value && fits_s16(value) &&
                sc.value > vd - 1 && sc.value < vd + 2) {
                // For value 5, a scalar of 5.75 rounds down to 5 and is strict, while 6.25 rounds
                // down to 6 and is marked loose.
                const double f = std::floor(sc.value);
                bare(*m, value);
                m->x = static_cast<int32_t>(std::floor(sc.value * 65536.0));
                m->y = static_cast<int32_t>(value & 0xFFFF0000u);
                m->flags = (kX | kY) | (f != vd ? kXL : 0);
            }
        }
        store_ring_note(address, value, 0x2B, uint8_t(rt), cpu_reg(rt), m);
        return;
    }
    if (op == 0x29) {  // SH
        const bool high = (address & 2u) != 0;
        const uint32_t h = lo16(value);
        // With the old word unknown, the half not written is taken as 0; a later load compares it
        // with the real value and refreshes the shadow.
        if (!current(*m)) bare(*m, high ? h << 16 : h);
        m->value = high ? ((m->value & 0xFFFFu) | (h << 16)) : ((m->value & 0xFFFF0000u) | h);
        m->flags &= high ? 0xFF91u : 0xFFA2u;
        // The depth belonged to the old pair of coordinates, which this store breaks up.
        m->z = 0;
        const uint16_t valid = high ? kY : kX, loose = high ? kYL : kXL;
        int32_t& comp = high ? m->y : m->x;
        if (rt != 0) {
            bool done = false;
            const double hs = static_cast<int16_t>(h);
            const PgxpScalar& sc = g_cpu_sc[rt];
            // The scalar is tried first and the register's shadow only if it does not fit. Just
            // the low 16 bits have to match, as SH stores nothing else.
            if (g_set.cpu_mode && scalar_current(sc) && lo16(static_cast<uint32_t>(sc.integer)) == h &&
                sc.value > hs - 1 && sc.value < hs + 2) {
                comp = static_cast<int32_t>(std::floor(sc.value * 65536.0));
                m->flags |= valid | (std::floor(sc.value) != hs ? loose : 0);
                done = true;
            }
            const PGXPValue& src = g_cpu[rt];
            // SH takes the low half of the register, so x is the source even when the target is y.
            if (!done && current(src) && (src.flags & kX) && !(src.flags & kUn) && lo16(src.value) == h) {
                comp = src.x;
                m->flags |= valid | ((src.flags & kXL) ? loose : 0);
            }
        }
        store_ring_note(address, value, 0x29, uint8_t(rt), cpu_reg(rt), m);
        return;
    }
    if (op == 0x28) {  // SB
        // One byte is not enough to start a shadow, so a word that is not current stays as it is.
        if (!current(*m)) return;
        const unsigned sh = (address & 3u) * 8;
        // Keeps the shadow's integer in step with memory, so that the untouched half still matches
        // at the next load. Byte 3 shifts by 24.
        m->value = (m->value & ~(0xFFu << sh)) | ((value & 0xFFu) << sh);
        m->flags &= (address & 2u) ? 0xFF91u : 0xFFA2u;
        m->z = 0;
        return;
    }
    // The merged word is not known here, so the shadow is dropped.
    m->generation = 0;  // SWL/SWR of part of a word
}

void psx_pgxp_cop2(CPUState*, uint32_t w, uint32_t value, uint32_t address) {
    if (!g_set.active) return;
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    if (op == 0x32) {  // LWC2
        PGXPValue* m = ptr_w(address);
        if (m && current(*m)) {
            // Memory and GTE register both take the refreshed shadow, so a second load starts from
            // the same state.
            refresh(*m, value);
            g_data[rt] = *m;
        } else {
            bare(g_data[rt], value);
        }
        scalar_drop(g_data_sc[rt]);
        sxy_copy_after_write(rt);
        return;
    }
    if (op == 0x3A) {  // SWC2
        PGXPValue* m = ptr_w(address);
        if (!m) return;
        if (current(g_data[rt])) {
            // Refreshing first removes components that the value handed in contradicts, before
            // they reach memory.
            refresh(g_data[rt], value);
            *m = g_data[rt];
        } else {
            bare(*m, value);
        }
        store_ring_note(address, value, 0x3A, uint8_t(rt), g_data[rt], m);
        return;
    }
    // Other opcodes move no data between the CPU and the GTE.
    if (op != 0x12) return;
    switch ((w >> 21) & 31u) {
    case 0x00:    // MFC2
    case 0x02: {  // CFC2
        if (rt == 0) return;
        const bool ctrl = ((w >> 21) & 31u) == 2;
        // Control registers have precise shadows in CPU mode only; otherwise the CPU register gets
        // the plain value.
        if (ctrl && !g_set.cpu_mode) {
            bare(g_cpu[rt], value);
            scalar_drop(g_cpu_sc[rt]);
            return;
        }
        PGXPValue& src = ctrl ? g_ctrl[rd] : g_data[rd];
        if (current(src)) {
            refresh(src, value);
            g_cpu[rt] = src;
        } else {
            bare(g_cpu[rt], value);
        }
        const PgxpScalar& sc = ctrl ? g_ctrl_sc[rd] : g_data_sc[rd];
        // The scalar follows only if its integer equals the value read, as the register may have
        // been rewritten since.
        if (g_set.cpu_mode && scalar_current(sc) && static_cast<uint32_t>(sc.integer) == value)
            g_cpu_sc[rt] = sc;
        else
            scalar_drop(g_cpu_sc[rt]);
        return;
    }
    case 0x04: {  // MTC2
        if (rt != 0 && current(g_cpu[rt])) {
            refresh(g_cpu[rt], value);
            g_data[rd] = g_cpu[rt];
        } else {
            bare(g_data[rd], value);
        }
        // Dropped first, so each path below that does not set a new scalar leaves none behind.
        scalar_drop(g_data_sc[rd]);
        // Scalars enter only data registers 8 to 11, and only when the value fits 16 signed bits.
        if (g_set.cpu_mode && rt != 0 && rd >= 8 && rd <= 11) {
            const PgxpScalar& sc = g_cpu_sc[rt];
            if (scalar_current(sc) && fits_s16(value) && static_cast<uint32_t>(sc.integer) == value)
                g_data_sc[rd] = sc;
        }
        sxy_copy_after_write(rd);
        return;
    }
    case 0x06:  // CTC2
        if (g_set.cpu_mode && rt != 0) {
            if (current(g_cpu[rt])) {
                refresh(g_cpu[rt], value);
                g_ctrl[rd] = g_cpu[rt];
            } else {
                bare(g_ctrl[rd], value);
            }
            const PgxpScalar& sc = g_cpu_sc[rt];
            if (scalar_current(sc) && static_cast<uint32_t>(sc.integer) == value) g_ctrl_sc[rd] = sc;
            else scalar_drop(g_ctrl_sc[rd]);
        } else {
            // Outside CPU mode, and for register 0, the control register still gets the new value,
            // so an old shadow cannot linger.
            bare(g_ctrl[rd], value);
            scalar_drop(g_ctrl_sc[rd]);
        }
        return;
    default:
        return;
    }
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
    // Looks at suppression alone, so register shadows also follow the GTE while the store is
    // disabled.
    if (g_set.suppress_depth != 0 || reg >= 32) return;
    // A write to 15 pushes a point: 13 moves to 12, 14 to 13, and the new value enters 14. The
    // moves must run in this order, or a point would be overwritten before it was passed on.
    if (reg == 15) {
        g_data[12] = g_data[13];
        g_data[13] = g_data[14];
        bare(g_data[14], value);
        g_data[15] = g_data[14];
        return;
    }
    bare(g_data[reg], value);
    if (reg == 14) g_data[15] = g_data[14];
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
    if (!g_set.active) return;
    PGXPValue* m = ptr_w(address);
    const PGXPValue& s = g_data[reg & 31u];
    // Without a current source the memory shadow keeps its content; a later load compares it with
    // the word anyway.
    if (!m || !current(s)) return;
    stat(PGXP_STAT_GTE_STORES);
    *m = s;
}

// Stores a GTE point whose word was changed outside the low 11 bits of each half, for instance by
// flags set there. Returns 1 when the shadow was written and 0 when nothing was changed.
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t gte_value, uint32_t stored) {
    if (!g_set.active || (address & 3u) || reg < 12 || reg > 15) return 0;
    if (((gte_value ^ stored) & 0x07FF07FFu) != 0) return 0;
    const PGXPValue& s = g_data[reg];
    if (!current(s) || s.value != gte_value || s.z == 0 || (s.flags & (kX | kY | kZ)) != (kX | kY | kZ)) return 0;
    // Moves each component by the difference between the halves: 100 stored as 0x0864 adds 2048,
    // so 100.5 becomes 2148.5.
    const int64_t x = int64_t(s.x) + (int64_t(int16_t(lo16(stored))) - int16_t(lo16(gte_value))) * 65536;
    const int64_t y = int64_t(s.y) + (int64_t(int16_t(hi16(stored))) - int16_t(hi16(gte_value))) * 65536;
    // Checked before ptr_w, so a component out of range leaves the memory shadow as it was.
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
    PGXPValue* m = ptr_w(address);
    if (!m) return 0;
    *m = s;
    // The copy brought the register's value along; it must become the stored one, or the next load
    // would strip the precision.
    m->value = stored;
    m->x = static_cast<int32_t>(x);
    m->y = static_cast<int32_t>(y);
    return 1;
}

void psx_pgxp_alu(CPUState*, uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_set.active) return;
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    const uint32_t fn = w & 63u;
    const bool cpu = g_set.cpu_mode;
    uint32_t dst;
    if (op == 0) {
        // MTHI and MTLO write the shadow slots 32 and 33 instead of the register named in rd.
        dst = fn == 0x11 ? 32u : fn == 0x13 ? 33u : rd;
    } else {
        dst = rt;
    }
    if (dst == 0) return;
    // Built apart from g_cpu, because the destination can also be a source whose shadow is still
    // needed below.
    PGXPValue out{};
    bare(out, result);
    bool scalar_kept = false;
    double scalar = 0;

    if (op == 0) {
        switch (fn) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {  // shifts
            // The interpreter reports these after the write: a source that is
            // also the destination is taken from its shadow and checked
            // against the result.
            uint32_t v = b, amt_reg = a;
            if (rd == rt && !prior_value(rt, v)) break;
            // Functions from 4 up take their amount from a register, which the instruction may
            // have overwritten as well.
            if (fn >= 4 && rd == rs && !prior_value(rs, amt_reg)) break;
            const uint32_t amount = fn < 4 ? (w >> 6) & 31u : amt_reg & 31u;
            const bool left = fn == 0x00 || fn == 0x04;
            const bool arith = fn == 0x03 || fn == 0x07;
            const uint32_t expect = left ? v << amount
                                    : arith ? static_cast<uint32_t>(static_cast<int32_t>(v) >> amount)
                                            : v >> amount;
            // Recomputing the result proves that the recovered operands are the right ones; on a
            // mismatch the result stays bare.
            if (expect != result) break;
            const PGXPValue& s = cpu_reg(rt);
            // A shift by 16 moves one whole half, so the component moves along: left turns x into
            // y, right turns y into x.
            if (cpu && amount == 16 && current(s)) {
                if (left) {
                    out.x = 0;
                    out.flags = kX;
                    if (x_usable(s, v)) {
                        out.y = s.x;
                        out.flags = (kX | kY) | ((s.flags & kXL) ? kYL : 0);
                    }
                } else {
                    // The upper half is now pure fill: SRA of 0xFFFE0000 gives 0xFFFFFFFE, so y is
                    // exactly -1.0.
                    out.y = static_cast<int32_t>(result & 0xFFFF0000u);
                    out.flags = kY;
                    if (y_usable(s, v)) {
                        out.x = s.y;
                        out.flags = (kX | kY) | ((s.flags & kYL) ? kXL : 0);
                    }
                }
            }
            double p;
            if (cpu && precise_scalar(rt, v, p)) {
                if (left) {
                    // The scalar is scaled only if no bits are lost. Shifting -2 by 16 gives
                    // -131072 and passes; 0x8000 by 16 turns negative as a signed word and is
                    // dropped.
                    if ((uint64_t(v) << amount) == uint64_t(int64_t(int32_t(result))) ||
                        int64_t(int32_t(v)) * (int64_t(1) << amount) == int64_t(int32_t(result))) {
                        scalar = std::ldexp(p, int(amount));
                        scalar_kept = true;
                    }
                } else if (arith || static_cast<int32_t>(v) >= 0) {
                    // The scalar keeps what the integer loses: 5.0 shifted right by 1 becomes 2.5
                    // beside the integer 2. A logical shift of a negative value is no division, so
                    // it does not get here.
                    scalar = std::ldexp(p, -int(amount));
                    scalar_kept = true;
                }
            }
            break;
        }
        case 0x10: case 0x12: {  // MFHI, MFLO
            const uint32_t src = fn == 0x10 ? 32u : 33u;
            if (cpu && current(g_cpu[src])) copy_refreshed(out, g_cpu[src], result);
            const PgxpScalar& sc = g_cpu_sc[src];
            if (cpu && scalar_current(sc) && static_cast<uint32_t>(sc.integer) == result) {
                scalar = sc.value;
                scalar_kept = true;
            }
            break;
        }
        case 0x11: case 0x13: {  // MTHI, MTLO
            if (cpu && rs != 0 && current(g_cpu[rs])) copy_refreshed(out, g_cpu[rs], a);
            if (cpu && precise_scalar(rs, a, scalar)) scalar_kept = true;
            break;
        }
        case 0x20: case 0x21: case 0x22: case 0x23: {  // ADD, ADDU, SUB, SUBU
            const bool add = fn < 0x22;
            const PGXPValue& S = cpu_reg(rs);
            const PGXPValue& T = cpu_reg(rt);
            // Adding or subtracting register 0 is a plain move, so the shadow is copied with its
            // depth, even outside CPU mode.
            if (rt == 0) {
                copy_refreshed(out, S, result);
            } else if (rs == 0 && add) {
                copy_refreshed(out, T, result);
            } else if (cpu) {
                // The halves are computed separately, which holds only without a carry or borrow
                // between them: 0x8000 + 0x8000 gives 0x10000 and is refused.
                const int64_t low = add ? int64_t(lo16(a)) + lo16(b) : int64_t(lo16(a)) - lo16(b);
                const bool sxu = x_usable(S, a), syu = y_usable(S, a), txu = x_usable(T, b), tyu = y_usable(T, b);
                if (low >= 0 && low < 0x10000 && (sxu || syu || txu || tyu)) {
                    // A half without precision takes part as its integer, so 10.5 in one operand
                    // and a plain 3 in the other still give 13.5.
                    const uint32_t Xs = sxu ? uint32_t(S.x) : lo16(a) << 16, Ys = syu ? uint32_t(S.y) : hi16(a) << 16;
                    const uint32_t Xt = txu ? uint32_t(T.x) : lo16(b) << 16, Yt = tyu ? uint32_t(T.y) : hi16(b) << 16;
                    out.x = static_cast<int32_t>(add ? Xs + Xt : Xs - Xt);
                    out.y = static_cast<int32_t>(add ? Ys + Yt : Ys - Yt);
                    out.flags = (kX | kY) | derived_bits(S, a) | derived_bits(T, b);
                    const bool s_ok = current(S) && (S.flags & (kX | kY)) == (kX | kY) && !(S.flags & kUn) && S.value == a;
                    const bool t_ok = current(T) && (T.flags & (kX | kY)) == (kX | kY) && !(T.flags & kUn) && T.value == b;
                    // A difference can keep the depth of its left side, but not that of the value
                    // subtracted.
                    if (s_ok && has_depth(S)) keep_depth(out, S, T);
                    else if (add && t_ok) keep_depth(out, T, S);
                }
            }
            if (cpu) {
                // Both start as integers, and precise_scalar overwrites only those it can improve.
                double L = static_cast<int32_t>(a), R = static_cast<int32_t>(b);
                const bool pl = precise_scalar(rs, a, L), pr = precise_scalar(rt, b, R);
                // If the 32-bit result wrapped, the scalar would no longer describe it and is not
                // kept.
                const int64_t exact = add ? int64_t(int32_t(a)) + int32_t(b) : int64_t(int32_t(a)) - int32_t(b);
                if ((pl || pr) && exact == int64_t(int32_t(result))) {
                    scalar = add ? L + R : L - R;
                    scalar_kept = true;
                }
            }
            break;
        }
        case 0x24: case 0x25: case 0x26: case 0x27: {  // AND, OR, XOR, NOR
            uint32_t va = a, vb = b;
            // These may also be reported after the write, so a source equal to the destination is
            // recovered and verified as for shifts.
            if (rd == rs && rs != 0 && !prior_value(rs, va)) break;
            if (rd == rt && rt != 0 && !prior_value(rt, vb)) break;
            const uint32_t expect = fn == 0x24 ? va & vb : fn == 0x25 ? va | vb : fn == 0x26 ? va ^ vb : ~(va | vb);
            if (expect != result) break;
            // OR with register 0 is a move, so the whole shadow is copied instead of being rebuilt
            // by halves.
            if (fn == 0x25 && (rs == 0 || rt == 0)) {
                const uint32_t other = rs == 0 ? rt : rs;
                copy_refreshed(out, cpu_reg(other), result);
                if (cpu && precise_scalar(other, result, scalar)) scalar_kept = true;
                break;
            }
            alu_bitwise(out, &cpu_reg(rs), va, &cpu_reg(rt), vb, result);
            break;
        }
        default:
            break;  // SLT, SLTU and the rest: bare
        }
    } else {
        const PGXPValue& S = cpu_reg(rs);
        switch (op) {
        case 0x0F:  // LUI
            out.y = static_cast<int32_t>(result & 0xFFFF0000u);
            // Both halves are exact: y is the immediate and x is the 0 that bare() left.
            out.flags = kX | kY;
            break;
        case 0x0C: case 0x0D: case 0x0E: {  // ANDI, ORI, XORI
            alu_bitwise(out, &S, a, &kNoShadow, b, result);
            // Completes a constant built by LUI and ORI: 0x00100000 with 0x0020 gets x = 32.0 and
            // keeps y = 16.0.
            if (op == 0x0D && lo16(a) == 0 && !(out.flags & kX)) {
                out.x = static_cast<int32_t>(b << 16);
                out.flags |= kX;
            }
            break;
        }
        case 0x08: case 0x09: {  // ADDI, ADDIU
            const int32_t imm = static_cast<int32_t>(b);
            if (imm == 0) {
                copy_refreshed(out, S, result);
            } else if (cpu) {
                // A negative immediate is fine while the low half does not borrow: 5 - 3 passes, 1
                // - 2 would change the upper half and is refused.
                const int64_t low = int64_t(lo16(a)) + imm;
                const bool xu = x_usable(S, a), yu = y_usable(S, a);
                if (low >= 0 && low < 0x10000 && current(S) && (xu || yu)) {
                    out.x = static_cast<int32_t>((xu ? uint32_t(S.x) : lo16(a) << 16) + (uint32_t(imm) << 16));
                    out.y = static_cast<int32_t>(yu ? uint32_t(S.y) : hi16(a) << 16);
                    out.flags = kX | kY;
                    if (!(S.flags & kUn)) {
                        if (hi16(S.value) == hi16(a) && (S.flags & kY) && (S.flags & kYL)) out.flags |= kYL;
                        if (lo16(S.value) == lo16(a) && (S.flags & kX) && (S.flags & kXL)) out.flags |= kXL;
                        // Depth survives an added offset if the whole shadow is valid and matches
                        // the operand.
                        if ((S.flags & (kX | kY | kZ)) == (kX | kY | kZ) && S.value == a && S.z != 0) {
                            out.z = S.z;
                            out.flags |= kZ;
                        }
                    }
                }
            }
            double p;
            if (cpu && precise_scalar(rs, a, p) && int64_t(int32_t(a)) + imm == int64_t(int32_t(result))) {
                // For example 5.75 plus 3 gives 8.75 beside the integer 8.
                scalar = p + imm;
                scalar_kept = true;
            }
            break;
        }
        default:
            break;  // SLTI, SLTIU: bare
        }
    }
    // Written last, when all source shadows have been read.
    g_cpu[dst] = out;
    if (cpu) {
        if (scalar_kept) scalar_set(g_cpu_sc[dst], scalar, result);
        else scalar_drop(g_cpu_sc[dst]);
    }
}

void psx_pgxp_muldiv(CPUState*, uint32_t w, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
    if (!g_set.active) return;
    // Both results get plain shadows first, so each early return below leaves them consistent with
    // the new values.
    bare(g_cpu[32], hi);
    bare(g_cpu[33], lo);
    scalar_drop(g_cpu_sc[32]);
    scalar_drop(g_cpu_sc[33]);
    if (!g_set.cpu_mode) return;
    const uint32_t fn = w & 63u, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    const bool is_signed = fn == 0x18 || fn == 0x1A;
    // The operands are read as signed, so an unsigned operation with the top bit set in either
    // would get the wrong magnitude.
    if (!is_signed && (static_cast<int32_t>(a) < 0 || static_cast<int32_t>(b) < 0)) return;
    double L = static_cast<int32_t>(a), R = static_cast<int32_t>(b);
    const bool pl = precise_scalar(rs, a, L), pr = precise_scalar(rt, b, R);
    if (!pl && !pr) return;
    if (fn == 0x1A || fn == 0x1B) {
        // Only the quotient gets a scalar: 7 / 2 keeps 3.5 beside the integer 3. R is tested as
        // well as b, since a precise value may be 0 when its integer is not.
        if (b != 0 && R != 0 && !(a == 0x80000000u && b == 0xFFFFFFFFu)) scalar_set(g_cpu_sc[33], L / R, lo);
    } else if (int64_t(int32_t(a)) * int32_t(b) == int64_t(int32_t(lo))) {
        // Kept only when the full product fits LO as a signed word, because otherwise LO alone is
        // not the product.
        scalar_set(g_cpu_sc[33], L * R, lo);
    }
}

}  // extern "C"

// Vector and matrix commands: MVMVA, OP, SQR, GPF, GPL, AVSZ3 and AVSZ4.
#include "geometry/gte/gte_math.h"
#include "geometry/pgxp.h"

namespace Fennrel::GTE {

namespace {

// Runs the matrix, product and depth-average commands on the working copy. Each command clears
// FLAG through this helper, computes in 64 bits, stores its results with flags and sets the
// summary bit once its flags are complete. GPF and GPL also push a colour, and MVMVA passes its
// operands and results on to the precision layer unless side effects are suppressed.
void begin(GTEState* s) { s->FLAG = 0; }

// MAC0 and OTZ from an average-Z product.
void average_z(GTEState* s, int64_t product) {
    if (product > 0x7FFFFFFFLL) s->FLAG |= FLAG_MAC0_POS;
    else if (product < -0x80000000LL) s->FLAG |= FLAG_MAC0_NEG;
    s->MAC0 = low32(product);
    // OTZ comes from the full product, not from the narrowed MAC0. With ZSF3 = 555h and depths
    // adding up to 3000, the product 4095000 gives OTZ = 999.
    const int64_t otz = product >> 12;
    if (otz < 0) {
        s->OTZ = 0;
        s->FLAG |= FLAG_SZ3_OTZ_SAT;
    } else if (otz > 0xFFFF) {
        s->OTZ = 0xFFFF;
        s->FLAG |= FLAG_SZ3_OTZ_SAT;
    } else {
        s->OTZ = static_cast<uint16_t>(otz);
    }
}

}  // namespace

// Multiplies a selected matrix by a selected vector and adds a selected translation. The operands
// are copied into locals first, which lets one loop serve all selections.
void gte_mvmva(GTEState* s, uint32_t command) {
    begin(s);
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    const int msel = static_cast<int>((command >> 17) & 3);
    const int vsel = static_cast<int>((command >> 15) & 3);
    const int tsel = static_cast<int>((command >> 13) & 3);

    int16_t m[9];
    switch (msel) {
    case 0: {
        const int16_t r[9] = {s->RT11, s->RT12, s->RT13, s->RT21, s->RT22, s->RT23, s->RT31, s->RT32, s->RT33};
        for (int i = 0; i < 9; ++i) m[i] = r[i];
        break;
    }
    case 1: {
        const int16_t r[9] = {s->L11, s->L12, s->L13, s->L21, s->L22, s->L23, s->L31, s->L32, s->L33};
        for (int i = 0; i < 9; ++i) m[i] = r[i];
        break;
    }
    case 2: {
        const int16_t r[9] = {s->LR1, s->LR2, s->LR3, s->LG1, s->LG2, s->LG3, s->LB1, s->LB2, s->LB3};
        for (int i = 0; i < 9; ++i) m[i] = r[i];
        break;
    }
    default: {
        // The console's reserved selector reads a mix of unrelated registers.
        const int16_t r16 = static_cast<int16_t>((s->RGBC & 0xFFu) * 16);
        const int16_t r[9] = {static_cast<int16_t>(-r16), r16, s->IR0, s->RT13, s->RT13, s->RT13,
                              s->RT22, s->RT22, s->RT22};
        for (int i = 0; i < 9; ++i) m[i] = r[i];
        break;
    }
    }

    // The copy is needed for selector 3: the loop below overwrites IR1-IR3 row by row, while later
    // rows still need the old values.
    int16_t v[3];
    switch (vsel) {
    case 0: v[0] = s->VX0; v[1] = s->VY0; v[2] = s->VZ0; break;
    case 1: v[0] = s->VX1; v[1] = s->VY1; v[2] = s->VZ1; break;
    case 2: v[0] = s->VX2; v[1] = s->VY2; v[2] = s->VZ2; break;
    default: v[0] = s->IR1; v[1] = s->IR2; v[2] = s->IR3; break;
    }

    int64_t t[3];
    switch (tsel) {
    case 0: t[0] = s->TRX; t[1] = s->TRY; t[2] = s->TRZ; break;
    case 1: t[0] = s->RBK; t[1] = s->GBK; t[2] = s->BBK; break;
    case 2: t[0] = s->RFC; t[1] = s->GFC; t[2] = s->BFC; break;
    default: t[0] = t[1] = t[2] = 0; break;
    }
    // Gives the translation the 12 fraction bits of the matrix products, so that the sums line up.
    for (int i = 0; i < 3; ++i) t[i] *= 0x1000;

    for (int i = 0; i < 3; ++i) {
        const int64_t p1 = static_cast<int64_t>(m[3 * i]) * v[0];
        const int64_t p2 = static_cast<int64_t>(m[3 * i + 1]) * v[1];
        const int64_t p3 = static_cast<int64_t>(m[3 * i + 2]) * v[2];
        if (tsel == 2) {
            // The far-colour translation is broken on the console: the first
            // column only feeds the flags, the result keeps the other two.
            const int64_t w = t[i] + p1;
            check44(s, i + 1, w);
            const int64_t ws = trunc44(w) >> sh;
            // Shifting the flag right by the row index selects the IR1, IR2 or IR3 bit, which lie
            // at 24, 23 and 22. The test uses the signed range whatever lm says.
            if (ws < -0x8000 || ws > 0x7FFF) s->FLAG |= FLAG_IR1_SAT >> i;
            mac_ref(s, i + 1) = low32((p2 + p3) >> sh);
            ir_ref(s, i + 1) = sat_ir(s, i + 1, mac_ref(s, i + 1), lm);
        } else {
            // Each partial sum is checked before it is wrapped to 44 bits, so an overflow in the
            // middle is flagged even if a later product brings the sum back into range.
            int64_t acc = t[i] + p1;
            check44(s, i + 1, acc);
            acc = trunc44(acc) + p2;
            check44(s, i + 1, acc);
            acc = trunc44(acc) + p3;
            check44(s, i + 1, acc);
            mac_ref(s, i + 1) = low32(trunc44(acc) >> sh);
            ir_ref(s, i + 1) = sat_ir(s, i + 1, mac_ref(s, i + 1), lm);
        }
    }
    // Must come before the call below, which hands over FLAG with its summary bit.
    gte_set_summary(s);

    if (!gte_side_effects_suppressed()) {
        PgxpMvmvaCall call{};
        call.matrix = msel;
        call.vector = vsel;
        call.translation = tsel;
        call.shift = static_cast<int32_t>(sh);
        for (int i = 0; i < 9; ++i) call.m[i] = m[i];
        for (int i = 0; i < 3; ++i) {
            call.v[i] = v[i];
            call.t[i] = t[i];
            call.mac[i] = mac_ref(s, i + 1);
            call.ir[i] = ir_ref(s, i + 1);
        }
        call.flag = s->FLAG;
        pgxp_gte_mvmva(&call);
    }
}

// Cross product of the rotation matrix diagonal with IR. IR1-IR3 are read into locals because the
// stores replace them one at a time. With RT11 = 1000h, the other two 0, IR2 = 100 and sf set, the
// third component is 100.
void gte_op(GTEState* s, uint32_t command) {
    begin(s);
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    const int64_t d1 = s->RT11, d2 = s->RT22, d3 = s->RT33;
    const int64_t ir1 = s->IR1, ir2 = s->IR2, ir3 = s->IR3;
    set_mac_ir_noflag(s, 1, ir3 * d2 - ir2 * d3, sh, lm);
    set_mac_ir_noflag(s, 2, ir1 * d3 - ir3 * d1, sh, lm);
    set_mac_ir_noflag(s, 3, ir2 * d1 - ir1 * d2, sh, lm);
    gte_set_summary(s);
}

// Each component depends on itself alone, so squaring in place is sound. With sf set, 1000h gives
// 1000h again.
void gte_sqr(GTEState* s, uint32_t command) {
    begin(s);
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    for (int i = 1; i <= 3; ++i) {
        const int64_t ir = ir_ref(s, i);
        set_mac_ir_noflag(s, i, ir * ir, sh, lm);
    }
    gte_set_summary(s);
}

// Scales IR by IR0, where 1000h is 1.0: IR0 = 800h turns 1000 into 500 with sf set. The colour is
// pushed after all three components are stored.
void gte_gpf(GTEState* s, uint32_t command) {
    begin(s);
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    for (int i = 1; i <= 3; ++i)
        set_mac_ir_noflag(s, i, static_cast<int64_t>(s->IR0) * ir_ref(s, i), sh, lm);
    color_push(s);
    gte_set_summary(s);
}

void gte_gpl(GTEState* s, uint32_t command) {
    begin(s);
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    for (int i = 1; i <= 3; ++i) {
        // The sum is a 44-bit one like every colour command's: with sf=1 a
        // large MAC plus IR0 x IR overflows it and the console flags that.
        const int64_t base = static_cast<int64_t>(mac_ref(s, i)) * (int64_t{1} << sh);
        gte_store_mac_ir(s, i, base + static_cast<int64_t>(s->IR0) * ir_ref(s, i), sh, lm);
    }
    color_push(s);
    gte_set_summary(s);
}

// Averages the three newest depths, those of the last RTPT triangle. The command word is ignored,
// so sf and lm have no effect.
void gte_avsz3(GTEState* s, uint32_t) {
    begin(s);
    average_z(s, static_cast<int64_t>(s->ZSF3) * (static_cast<int64_t>(s->SZ1) + s->SZ2 + s->SZ3));
    gte_set_summary(s);
}

// Uses the whole depth FIFO with its own factor: ZSF4 = 400h and four depths of 1000 give OTZ =
// 1000.
void gte_avsz4(GTEState* s, uint32_t) {
    begin(s);
    average_z(s, static_cast<int64_t>(s->ZSF4) *
                     (static_cast<int64_t>(s->SZ0) + s->SZ1 + s->SZ2 + s->SZ3));
    gte_set_summary(s);
}

}  // namespace Fennrel::GTE

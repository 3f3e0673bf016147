// Lighting and colour commands, each a fixed sequence of five steps: light
// transform, light colour, colour output, interpolation toward the far
// colour, colour FIFO push.
#include "geometry/gte/gte_math.h"

namespace Fennrel::GTE {

// The overflow check sees the full sum, the shift works on the value wrapped to 44 bits, and IRi
// is saturated from the stored 32-bit MACi. With shift 12 and lm off, a sum of 2^43 raises the
// positive flag, wraps to -2^43 and gives MACi = -2^31, IRi = -8000h.
void gte_store_mac_ir(GTEState* s, int i, int64_t v, uint32_t shift, bool lm) {
    check44(s, i, v);
    mac_ref(s, i) = low32(trunc44(v) >> shift);
    ir_ref(s, i) = sat_ir(s, i, mac_ref(s, i), lm);
}

namespace {

inline uint32_t rgbc_byte(const GTEState* s, int i) { return (s->RGBC >> (8 * (i - 1))) & 0xFFu; }

void light_transform(GTEState* s, const int16_t v[3], uint32_t shift, bool lm) {
    const int16_t L[3][3] = {{s->L11, s->L12, s->L13}, {s->L21, s->L22, s->L23}, {s->L31, s->L32, s->L33}};
    for (int i = 0; i < 3; ++i) {
        // Each product fits easily; the sum of three cannot pass 44 bits, but
        // the console checks the final sum all the same.
        const int64_t sum = static_cast<int64_t>(L[i][0]) * v[0] + static_cast<int64_t>(L[i][1]) * v[1] +
                            static_cast<int64_t>(L[i][2]) * v[2];
        gte_store_mac_ir(s, i + 1, sum, shift, lm);
    }
}

void light_color(GTEState* s, uint32_t shift, bool lm) {
    // Copied first because each pass overwrites one IR; without the copy, green would be computed
    // from the finished red.
    const int64_t ir[3] = {s->IR1, s->IR2, s->IR3};
    const int16_t C[3][3] = {{s->LR1, s->LR2, s->LR3}, {s->LG1, s->LG2, s->LG3}, {s->LB1, s->LB2, s->LB3}};
    const int32_t bk[3] = {s->RBK, s->GBK, s->BBK};
    for (int i = 0; i < 3; ++i) {
        // The factor 1000h gives the background colour the products' 12 fraction bits. A
        // background of 7FFFFFFFh becomes 2^43 - 4096, so a product of 4096 already overflows.
        int64_t v = static_cast<int64_t>(bk[i]) * 0x1000 + C[i][0] * ir[0];
        check44(s, i + 1, v);
        // Wrapped and checked between additions: a partial sum can raise its flag even where the
        // final sum would fit again.
        v = trunc44(v) + C[i][1] * ir[1];
        check44(s, i + 1, v);
        v = trunc44(v) + C[i][2] * ir[2];
        gte_store_mac_ir(s, i + 1, v, shift, lm);
    }
}

void color_output(GTEState* s, uint32_t shift, bool lm) {
    for (int i = 1; i <= 3; ++i) {
        // The magnitude stays below 2^27, so no 44-bit check is needed. With shift 12, byte 80h
        // and IR 1000h give MAC 2048, which color_push shifts back to 80h.
        const int64_t v = (static_cast<int64_t>(rgbc_byte(s, i)) * ir_ref(s, i)) * 16;
        set_mac_ir_noflag(s, i, v, shift, lm);
    }
}

// Interpolation of a1..a3 toward the far colour by IR0.
void depth_cue_from_mac(GTEState* s, const int64_t a[3], uint32_t shift, bool lm) {
    const int32_t fc[3] = {s->RFC, s->GFC, s->BFC};
    for (int i = 1; i <= 3; ++i) {
        // lm stays off here whatever the command says: the difference is negative when the far
        // colour is darker, and clamping it to 0 would stop the fade.
        gte_store_mac_ir(s, i, static_cast<int64_t>(fc[i - 1]) * 0x1000 - a[i - 1], shift, false);
    }
    for (int i = 1; i <= 3; ++i) {
        // With shift 12, a = 800000h and far colour 0, the first pass leaves IR = -2048. IR0 =
        // 800h then gives 8388608 - 4194304, MAC 1024 and colour 64, half of the initial 128.
        gte_store_mac_ir(s, i, a[i - 1] + static_cast<int64_t>(s->IR0) * ir_ref(s, i), shift, lm);
    }
}

// ai = (C x IRi) << 4 with the colour of RGBC and the current IR.
void color_times_ir(const GTEState* s, int64_t a[3]) {
    a[0] = (static_cast<int64_t>(rgbc_byte(s, 1)) * s->IR1) * 16;
    a[1] = (static_cast<int64_t>(rgbc_byte(s, 2)) * s->IR2) * 16;
    a[2] = (static_cast<int64_t>(rgbc_byte(s, 3)) * s->IR3) * 16;
}

// FLAG is cleared once per command, not per vertex, so the triple commands gather the flags of all
// three vertices before the summary is set.
template <typename Body>
void run(GTEState* s, Body body) {
    s->FLAG = 0;
    body();
    gte_set_summary(s);
}

}  // namespace

// Neither clears FLAG nor sets the summary, so it has to be called inside run. Each step reads the
// IR or MAC values left by the one before.
void gte_ncs_internal(GTEState* s, const int16_t v[3], uint32_t command) {
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    light_transform(s, v, sh, lm);
    light_color(s, sh, lm);
    color_push(s);
}

void gte_nccs_internal(GTEState* s, const int16_t v[3], uint32_t command) {
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    light_transform(s, v, sh, lm);
    light_color(s, sh, lm);
    color_output(s, sh, lm);
    color_push(s);
}

void gte_ncds_internal(GTEState* s, const int16_t v[3], uint32_t command) {
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    light_transform(s, v, sh, lm);
    light_color(s, sh, lm);
    // Kept out of MAC and IR because the second interpolation pass still needs these products
    // after the first has overwritten IR.
    int64_t a[3];
    color_times_ir(s, a);
    depth_cue_from_mac(s, a, sh, lm);
    color_push(s);
}

namespace {
inline void v0(const GTEState* s, int16_t v[3]) { v[0] = s->VX0; v[1] = s->VY0; v[2] = s->VZ0; }
inline void v1(const GTEState* s, int16_t v[3]) { v[0] = s->VX1; v[1] = s->VY1; v[2] = s->VZ1; }
inline void v2(const GTEState* s, int16_t v[3]) { v[0] = s->VX2; v[1] = s->VY2; v[2] = s->VZ2; }

// The order fixes the FIFO: after three pushes RGB0, RGB1 and RGB2 belong to vertices 0, 1 and 2,
// while MAC and IR keep vertex 2's results.
template <typename Fn>
void triple(GTEState* s, uint32_t command, Fn fn) {
    int16_t v[3];
    v0(s, v);
    fn(s, v, command);
    v1(s, v);
    fn(s, v, command);
    v2(s, v);
    fn(s, v, command);
}
}  // namespace

void gte_ncs(GTEState* s, uint32_t c) {
    run(s, [&] { int16_t v[3]; v0(s, v); gte_ncs_internal(s, v, c); });
}
void gte_nct(GTEState* s, uint32_t c) {
    run(s, [&] { triple(s, c, gte_ncs_internal); });
}
void gte_nccs(GTEState* s, uint32_t c) {
    run(s, [&] { int16_t v[3]; v0(s, v); gte_nccs_internal(s, v, c); });
}
void gte_ncct(GTEState* s, uint32_t c) {
    run(s, [&] { triple(s, c, gte_nccs_internal); });
}
void gte_ncds(GTEState* s, uint32_t c) {
    run(s, [&] { int16_t v[3]; v0(s, v); gte_ncds_internal(s, v, c); });
}
void gte_ncdt(GTEState* s, uint32_t c) {
    run(s, [&] { triple(s, c, gte_ncds_internal); });
}

void gte_cc(GTEState* s, uint32_t c) {
    run(s, [&] {
        const uint32_t sh = gte_sf_shift(c);
        const bool lm = gte_lm(c);
        light_color(s, sh, lm);
        color_output(s, sh, lm);
        color_push(s);
    });
}

void gte_cdp(GTEState* s, uint32_t c) {
    run(s, [&] {
        const uint32_t sh = gte_sf_shift(c);
        const bool lm = gte_lm(c);
        light_color(s, sh, lm);
        int64_t a[3];
        color_times_ir(s, a);
        depth_cue_from_mac(s, a, sh, lm);
        color_push(s);
    });
}

void gte_dpcs(GTEState* s, uint32_t c) {
    run(s, [&] {
        // Byte 80h becomes 800000h; a shift of 12 and color_push's shift of 4 bring it back to
        // 80h.
        const int64_t a[3] = {static_cast<int64_t>(rgbc_byte(s, 1)) << 16,
                              static_cast<int64_t>(rgbc_byte(s, 2)) << 16,
                              static_cast<int64_t>(rgbc_byte(s, 3)) << 16};
        depth_cue_from_mac(s, a, gte_sf_shift(c), gte_lm(c));
        color_push(s);
    });
}

void gte_dpct(GTEState* s, uint32_t c) {
    run(s, [&] {
        for (int n = 0; n < 3; ++n) {
            // Read again in each round because the push moves the FIFO on: three rounds take the
            // three old entries in order and replace them. The new top byte comes from RGBC.
            const int64_t a[3] = {static_cast<int64_t>(s->RGB0 & 0xFFu) << 16,
                                  static_cast<int64_t>((s->RGB0 >> 8) & 0xFFu) << 16,
                                  static_cast<int64_t>((s->RGB0 >> 16) & 0xFFu) << 16};
            depth_cue_from_mac(s, a, gte_sf_shift(c), gte_lm(c));
            color_push(s);
        }
    });
}

void gte_dpcl(GTEState* s, uint32_t c) {
    run(s, [&] {
        int64_t a[3];
        color_times_ir(s, a);
        depth_cue_from_mac(s, a, gte_sf_shift(c), gte_lm(c));
        color_push(s);
    });
}

void gte_intpl(GTEState* s, uint32_t c) {
    run(s, [&] {
        // The factor cancels a shift of 12, so with IR0 = 0 each MAC is the old IR.
        const int64_t a[3] = {static_cast<int64_t>(s->IR1) * 4096, static_cast<int64_t>(s->IR2) * 4096,
                              static_cast<int64_t>(s->IR3) * 4096};
        depth_cue_from_mac(s, a, gte_sf_shift(c), gte_lm(c));
        color_push(s);
    });
}

}  // namespace Fennrel::GTE

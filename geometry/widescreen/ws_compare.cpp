// Widened comparisons at cull sites: the result an instruction at a
// registered site produces instead of its plain one, so that objects up to
// the margin beyond the 4:3 edges are kept. Every function reads the margin
// on each call, so it gives the plain 4:3 result whenever the frame is not
// widened.
#include <cstdint>

#include "geometry/gte.h"
#include "geometry/widescreen/ws_sites.h"
#include "geometry/widescreen/ws_state.h"

using namespace ws;

namespace {

inline int32_t low16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFFu); }
inline int32_t margin() { return psx_ws_x_margin(); }
// Treats a negative margin as zero, so callers never narrow the plain range.
inline int64_t margin_pos() {
    const int32_t m = margin();
    return m > 0 ? m : 0;
}

// c / d rounded half away from zero (d > 0).
int64_t div_round(int64_t c, int64_t d) { return c >= 0 ? (c + d / 2) / d : -((d / 2 - c) / d); }

}  // namespace

extern "C" {

int psx_ws_cull_bltz(int32_t v) { return int64_t{v} < -int64_t{margin()}; }
// The coordinate sits in the upper half of v, so the margin is scaled by 65536 to match.
int psx_ws_cull_bltz_hi(int32_t v) { return int64_t{v} < -(margin_pos() * 65536); }
int psx_ws_cull_bgez(int32_t v) { return int64_t{v} >= -margin_pos(); }
// Moves the right edge outward: with imm 320 and margin 53 the test becomes v < 373. The sum is
// unsigned so that it wraps instead of overflowing.
int psx_ws_cull_slti(int32_t v, int32_t imm) {
    return static_cast<int32_t>(static_cast<uint32_t>(imm) + static_cast<uint32_t>(margin())) > v;
}
int psx_ws_cull_slti_lower(int32_t v, uint32_t word) {
    return v < static_cast<int32_t>(static_cast<uint32_t>(low16(word)) - static_cast<uint32_t>(margin()));
}
// One unsigned compare checks both edges. With bound 320 and margin 53, v = -53 gives 0 < 426 and
// v = 372 gives 425 < 426, both kept; -54 wraps to a huge number and fails.
int psx_ws_cull_sltiu(int32_t v, uint32_t bound) {
    const uint32_t m = static_cast<uint32_t>(margin());
    return m + static_cast<uint32_t>(low16(static_cast<uint32_t>(v))) < bound + 2u * m;
}
int psx_ws_cull_sltu_band(uint32_t a, int32_t b) {
    const int32_t m = margin();
    if (m > 0) {
        // When widened, the compare turns signed and gets its own lower limit of four margins, as
        // an unsigned one would drop negative x.
        const int64_t x = low16(a);
        return x < b && x >= -4LL * m;
    }
    return a < static_cast<uint32_t>(b);
}
int psx_ws_cull_vxrange(uint32_t v, uint32_t word) {
    const uint32_t m = static_cast<uint32_t>(margin());
    // The sum is cut to 16 bits, so x = -53, held as 0xFFCB, plus margin 53 becomes 0 and passes.
    return ((v + m) & 0xFFFFu) < 2u * m + static_cast<uint32_t>(low16(word));
}
uint32_t psx_ws_cull_lui_hi(uint32_t word) {
    const int64_t v = low16(word);
    const int64_t m = margin();
    int64_t r = v;
    // Pushes the immediate away from zero and leaves zero alone: 320 with margin 53 becomes 373,
    // returned as 0x01750000.
    if (m >= 1) r = v > 0 ? v + m : (v < 0 ? v - m : 0);
    return static_cast<uint32_t>(r * 65536);
}
// Bit 15 survives a chain of ANDs only while each vertex has a negative x. One vertex at -53 or
// further right, for margin 53, clears it, and later ANDs cannot set it again. The other bits pass
// through.
uint32_t psx_ws_cull_sxy_and(uint32_t acc, uint32_t vertex) {
    const uint32_t r = acc & vertex;
    const int32_t m = margin();
    if (!(r & 0x8000u) || m < 1 || low16(vertex) < -m) return r;
    return r & ~0x8000u;
}
int32_t psx_ws_screen_x_bound(int32_t v) {
    const uint32_t m = static_cast<uint32_t>(margin());
    if (v < 0) return static_cast<int32_t>(static_cast<uint32_t>(v) - m);
    if (v > 0) return static_cast<int32_t>(static_cast<uint32_t>(v) + m);
    return 0;
}
// The largest signed value stands in for the bound, which in effect lifts the limit while widened.
uint32_t psx_ws_xclip_bound(uint32_t v) { return margin() > 0 ? 0x7FFFFFFFu : v; }
uint32_t psx_ws_clip_edge_x(uint32_t v, uint32_t edge) {
    const int32_t m = margin();
    if (m < 1) return v;
    // Zero is tested before the edge, so an edge of 0 counts as the left one. Values on neither
    // edge are returned unchanged.
    if (v == 0) return static_cast<uint32_t>(-m);
    if (v == edge) return edge + static_cast<uint32_t>(m);
    return v;
}
int psx_ws_masked_reject(uint32_t bits, uint32_t mask) { return margin() > 0 ? (bits & mask) != 0 : bits != 0; }
int psx_ws_cull_keep_result(int orig, int keep) { return margin() > 0 ? (keep != 0) : orig; }

int32_t psx_ws_depth_bound(int32_t v) {
    const int32_t m = margin();
    if (m < 1 || g_cfg.aspect_den < 1) return v;
    // Scales by the aspect ratio relative to 4:3. At 16:9 a bound of 1200 becomes 57600 / 36 =
    // 1600.
    const int64_t c = int64_t{v} * g_cfg.aspect_num * 3, d = int64_t{g_cfg.aspect_den} * 4;
    return static_cast<int32_t>(div_round(c, d));
}

// Shrinks the x component by the inverse of the widening, taken from the local viewport if there
// is one, else from the aspect ratio: at 16:9, 4096 becomes 147456 / 48 = 3072.
uint32_t psx_ws_plane_nx(uint32_t value) {
    if (margin() < 1) return value;
    const int64_t v = static_cast<int32_t>(value);
    int64_t num = 0, div = 0;
    int32_t width = 0, present = 0;
    if (ws_local_viewport_layout(nullptr, &width, &present, nullptr)) {
        num = v * width;
        div = present;
    } else {
        num = v * g_cfg.aspect_den * 4;
        div = int64_t{g_cfg.aspect_num} * 3;
    }
    if (div <= 0) return value;
    return static_cast<uint32_t>(div_round(num, div));
}

uint32_t psx_ws_player_x_bound(uint32_t value) {
    const int64_t m320 = psx_ws_x_margin_320();
    if (m320 < 1) return value;
    // Uses the margin in 320-wide units: with 53, a bound of 160 becomes 426 * 160 / 320 = 213.
    return static_cast<uint32_t>(((2 * m320 + 320) * static_cast<int32_t>(value)) / 320);
}

int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent) {
    const int64_t m320 = psx_ws_x_margin_320();
    if (half_extent < 1 || m320 < 1) return v;
    // Grows v in proportion to the half extent: v 160, half extent 160 and margin 53 give 213. The
    // 64-bit result is saturated, since a wrapped one would change sign.
    const int64_t r = (int64_t{v} * (half_extent + m320)) / half_extent;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(r);
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, uint32_t orig, uint32_t* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < g_keep_n; ++i) {
        // Address and instruction word must both match, so other code loaded at the same address
        // is not taken for the site. The return value reports the match; the result goes through
        // out, which may be null.
        if (g_keep[i].addr != p || g_keep[i].insn != insn) continue;
        if (out) *out = margin() > 0 ? g_keep[i].keep : orig;
        return 1;
    }
    return 0;
}

int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t insn, uint32_t x, uint32_t bound, uint32_t* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < g_packed_n; ++i) {
        if (g_packed[i].addr != p || g_packed[i].insn != insn) continue;
        if (out) {
            const int64_t m = margin();
            // Widening applies only if both low halves are zero, so that the upper halves can be
            // compared alone; otherwise the plain unsigned compare stands.
            if (m >= 1 && bound >= 1 && bound <= 0x0400FFFFu && (x & 0xFFFFu) == 0 && (bound & 0xFFFFu) == 0) {
                // With bound 0x01400000 and margin 53, x = 0xFFE00000 is -32, giving 21 within
                // 0..425, so the result is 1 where the plain compare gives 0.
                const int64_t hx = static_cast<int16_t>(x >> 16) + m;
                *out = (hx >= 0 && hx < int64_t{bound >> 16} + 2 * m) ? 1u : 0u;
            } else {
                *out = x < bound ? 1u : 0u;
            }
        }
        return 1;
    }
    return 0;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < g_scale_n; ++i) {
        const ScaleSite& s = g_scale[i];
        if (s.addr != p || s.insn != insn) continue;
        if (out) {
            // Just one operand is scaled, the one operand_rt names as the bound; scaling both
            // would largely cancel out.
            uint32_t a = rs, b = rt;
            if (s.operand_rt)
                b = static_cast<uint32_t>(psx_ws_cull_scale(static_cast<int32_t>(rt), s.half_extent));
            else
                a = static_cast<uint32_t>(psx_ws_cull_scale(static_cast<int32_t>(rs), s.half_extent));
            // Function code 0x2A is SLT; any other is compared unsigned, as SLTU.
            const bool signed_cmp = (insn & 0x3Fu) == 0x2A;
            *out = signed_cmp ? (static_cast<int32_t>(a) < static_cast<int32_t>(b)) : (a < b);
        }
        return 1;
    }
    return 0;
}

int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, int32_t bits, int orig) {
    const int32_t m = margin();
    if (m < 1 || g_masked_n == 0) return orig;
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < g_masked_n; ++i) {
        if (g_masked[i].addr != p || g_masked[i].insn != insn) continue;
        const uint32_t b = static_cast<uint32_t>(bits);
        return (m > 0 ? (b & g_masked[i].mask) : b) != 0;
    }
    return orig;
}

// Returns the register holding the vertex for a fold instruction, or 0 for no match. The consumer
// and the sibling folds are read back from memory first, so a sequence that has been partly
// replaced is not treated as a site.
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t insn, PsxWsWordReader read_word) {
    if (g_sxy_n == 0 || !read_word) return 0;
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t s = 0; s < g_sxy_n; ++s) {
        const SxySite& site = g_sxy[s];
        int32_t j = -1;
        for (int32_t k = 0; k < site.count; ++k)
            if (site.fold_addr[k] == p && site.fold_expected[k] == insn) j = k;
        if (j < 0) continue;
        if (read_word(site.consumer_addr) != site.consumer_expected) continue;
        bool intact = true;
        for (int32_t k = 0; k < site.count && intact; ++k)
            if (k != j && read_word(site.fold_addr[k]) != site.fold_expected[k]) intact = false;
        if (!intact) continue;
        return site.vertex_reg[j];
    }
    return 0;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t mac0, int orig) {
    if (margin() < 1 || !g_cfg.precise_nclip) return orig;
    const uint32_t p = pc & 0x1FFFFFFFu;
    // The zero list goes first, and a match there settles the result: a nonzero mac0 keeps orig
    // without consulting the sign sites below.
    for (int32_t i = 0; i < g_nclip_zero_n; ++i) {
        if (g_nclip_zero[i].addr != (pc & 0x1FFFFFFCu) || g_nclip_zero[i].insn != insn) continue;
        if (mac0 != 0) return orig;
        if (gte_nclip_zero_positive(mac0, p)) {
            ++g_nclip_rescues;
            return 0;
        }
        return orig;
    }
    for (int32_t i = 0; i < g_nclip_n; ++i) {
        const NclipSite& s = g_nclip[i];
        if (s.addr != p || s.insn != insn) continue;
        int32_t sign = 0;
        const int have = s.previous ? gte_nclip_native_wide_previous_sign(mac0, &sign)
                                    : gte_nclip_native_wide_sign(mac0, &sign);
        if (!have) return orig;
        int decision = 0;
        // Opcode 7 is BGTZ and 6 is BLEZ; the rest are read as BGEZ or BLTZ by bit 16. The precise
        // sign replaces mac0 in the same condition.
        switch (insn >> 26) {
        case 7: decision = sign > 0; break;
        case 6: decision = sign <= 0; break;
        default: decision = ((insn >> 16) & 1u) ? sign >= 0 : sign < 0; break;
        }
        // A rescue is counted here only when the precise sign reverses the plain decision.
        if (decision != (orig != 0)) {
            ++g_nclip_rescues;
            return decision;
        }
        return orig;
    }
    return orig;
}

uint64_t gpu_ws_native_wide_nclip_rescues(void) { return g_nclip_rescues; }

}  // extern "C"

namespace {
bool is_w_imm(uint32_t imm) {
    for (int32_t i = 0; i < g_w_imm_n; ++i)
        if (g_w_imms[i] == imm) return true;
    return false;
}
bool is_h_imm(uint32_t imm) {
    for (int32_t i = 0; i < g_h_imm_n; ++i)
        if (g_h_imms[i] == imm) return true;
    return false;
}
bool is_slti_w(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op == 10 || op == 11) && is_w_imm(w & 0xFFFFu);
}
}  // namespace

extern "C" {

int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
    if (count < 1 || !words || g_w_imm_n == 0 || g_h_imm_n == 0) return 0;
    bool w_seen = false, h_seen = false;
    for (int i = 0; i < count; ++i) {
        const uint32_t op = words[i] >> 26;
        if (op != 10 && op != 11) continue;
        const uint32_t imm = words[i] & 0xFFFFu;
        // An immediate present in both lists counts as a width, so a height must come from a
        // different value.
        if (is_w_imm(imm)) w_seen = true;
        else if (is_h_imm(imm)) h_seen = true;
        if (w_seen && h_seen) return 1;
    }
    return 0;
}

int psx_ws_cull_bltz_at(const uint32_t* words, int count, int i) {
    if (!words || i < 0 || i >= count) return 0;
    const uint32_t b = words[i];
    // Opcode 1 with a zero rt field is BLTZ; other branches sharing the opcode are refused.
    if ((b >> 26) != 1 || ((b >> 16) & 31) != 0) return 0;
    if (i + 1 < count && is_slti_w(words[i + 1])) return 1;
    if (i > 0) {
        const uint32_t add = words[i - 1];
        const uint32_t rs = (b >> 21) & 31;
        // Looks for a sprite-style pair: ADDU forms x + half for the branch, then SUBU forms x -
        // half for the width compare. The ADDU must write the register the branch tests.
        if ((add >> 26) == 0 && (add & 0x3F) == 0x21 && ((add >> 11) & 31) == rs) {
            for (int j = i + 1; j <= i + 4 && j < count; ++j) {
                const uint32_t sub = words[j];
                // Equal upper halves mean the same opcode, rs and rt, so SUBU works on the same
                // two operands as the ADDU.
                if ((sub & 0x3F) != 0x23 || (sub >> 16) != (add >> 16)) continue;
                // The width compare may follow the SUBU directly or after one other instruction.
                if ((j + 1 < count && is_slti_w(words[j + 1])) || (j + 2 < count && is_slti_w(words[j + 2])))
                    return 1;
            }
        }
    }
    return 0;
}

}  // extern "C"

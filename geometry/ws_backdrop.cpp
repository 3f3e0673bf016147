// Backdrop stretching as the software rasteriser reads it: the stretch
// switches, and the classification of the primitive being drawn (background
// tags, the debug gate, roles, options, the frame phase and screen tags).
#include "geometry/ws_backdrop.h"

#include "core/bus/mod_memory.h"
#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_tags.h"

using namespace ws;

namespace {

// The mask keeps the top three opcode bits and bit 26, so polygon opcodes 0x20 to 0x3F pass only
// with the texture bit set: 0x2C gives 0x24 and matches, 0x28 gives 0x20 and does not.
bool textured_polygon(uint32_t w0) { return (w0 & 0xE4000000u) == 0x24000000u; }
bool textured_rect(uint32_t w0) {
    const uint32_t op = w0 >> 24;
    return op >= 0x64 && op <= 0x67;
}

}  // namespace

extern "C" {

int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;

}  // extern "C"

namespace {

// Answers 0 for no backdrop, 1 for backdrop and 2 for a textured edge. The steps run in order of
// precedence, and the first one that decides returns.
int32_t ws_backdrop_classify(void) {
    const uint32_t now_frame = now();
    const uint32_t w0 = cmd_word(0);
    // 1. A background tag.
    if (g_tags.background_tagged && g_cfg.mode == WS_MODE_NATIVE_WIDE && !gpu_ws_present_native_43() &&
        fresh(g_tags.last_background_tag_frame, now_frame) && has_source() && g_cmd.count >= 1 &&
        g_cmd.count <= 12) {
        // Drops the three segment bits and accepts only word-aligned addresses in the first 2 MB:
        // 0x80012340 passes, 0x1F800000 does not.
        if ((g_cmd.source & 0x1FE00000u) == 0 && (g_cmd.source & 3u) == 0) {
            const int32_t r = ws_hud_anchor_lookup_result_ex(WS_TABLE_BACKGROUND, g_cmd.source & 0x1FFFFFFFu,
                                                             g_cmd.count, now_frame, nullptr, nullptr);
            if (r == 1) {
                ++g_bg_stats[2];
                // The upper half holds the frame of the latest hit; the lower 32 bits are kept as
                // they were.
                g_bg_stats[5] = (g_bg_stats[5] & 0xFFFFFFFFull) | (static_cast<uint64_t>(now_frame) << 32);
                return 1;
            }
            // Results -1 and -2 are only counted; the primitive goes on to the later steps.
            if (r == -1) ++g_bg_stats[3];
            if (r == -2) ++g_bg_stats[4];
        }
    }
    // 2. The frame's range of packet sources.
    if (has_source()) {
        if (g_gate.src_frame != now_frame) {
            g_gate.src_frame = now_frame;
            g_bdg_src_lo = g_cmd.source;
            // With hi at 0 and lo at this source, the two comparisons below leave both bounds on
            // the frame's first address.
            g_bdg_src_hi = 0;
        }
        if (g_cmd.source < g_bdg_src_lo) g_bdg_src_lo = g_cmd.source;
        if (g_cmd.source > g_bdg_src_hi) g_bdg_src_hi = g_cmd.source;
    }
    // 3. The debug gate; its match counts of a finished frame are kept.
    if (g_gate.count_frame != now_frame) {
        g_gate.count_frame = now_frame;
        // Must run before this primitive is counted, or the finished frame's totals would include
        // it.
        psx_ws_dbg_gate_frame_snapshot(0);
    }
    if (g_gate.mode >= 1 && g_gate.mode <= 8) {
        const bool textured = textured_polygon(w0) || textured_rect(w0);
        bool match = false;
        switch (g_gate.mode) {
        case 1: {
            const uint32_t a = g_cmd.source & 0x1FFFFFFFu;
            match = has_source() && g_gate.lo < g_gate.hi && a >= g_gate.lo && a <= g_gate.hi;
            break;
        }
        case 2: match = textured && (cmd_word(2) >> 16) == (g_gate.clut & 0xFFFFu); break;
        case 3: match = textured && ((cmd_word(4) >> 16) & 0x1FFu) == (g_gate.clut & 0x1FFu); break;
        case 4: match = psx_ws_prim_is_tagged() != 0; break;
        case 5: match = textured && !psx_ws_prim_is_tagged(); break;
        case 6: match = textured; break;
        case 7: match = true; break;
        default: match = !textured; break;
        }
        if (match) {
            ++g_gate.match_count;
            if (psx_ws_prim_is_tagged()) ++g_gate.match_tagged_count;
        }
        // An active gate decides alone, so step 4, with its phase reset, is not reached.
        return match ? 1 : 0;
    }
    // 4. Roles, options, the frame phase and the tags.
    if (ws_tagged_world_primitive()) return 0;
    if (g_tag_opts.nw_textured_edges && textured_polygon(w0)) return 2;
    if (g_tag_opts.nw_phase_backdrop) {
        // The first primitive to get here in a new frame has no shaded polygon before it, so it
        // counts as backdrop.
        if (g_tags.phase_frame != now_frame) {
            reset_phase_if_new_frame(now_frame);
            return 1;
        }
        if (!g_tags.frame_has_shaded_polygon) return 1;
    }
    if (g_tags.phase_frame == now_frame) {
        // Once a shaded polygon has been seen, even a tagged primitive is refused; before that,
        // the tag decides.
        if (g_tags.frame_has_shaded_polygon) return 0;
    } else {
        reset_phase_if_new_frame(now_frame);
    }
    return psx_ws_prim_is_tagged();
}

}  // namespace

extern "C" int32_t psx_ws_prim_in_backdrop(void) {
    const int32_t r = ws_backdrop_classify();
    ++g_bdg_prims;
    // Both non-zero answers, 1 and 2, count as applied.
    if (r) ++g_bdg_applied;
    return r;
}

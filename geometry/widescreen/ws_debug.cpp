// The widescreen debug record: the machinery's current evidence and
// decisions gathered in one record for the debug server and the present
// ring. Reading it only asks the functions it names.
#include "geometry/widescreen/ws_prepass.h"
#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_tags.h"

extern "C" {

// Weak, so the symbol's address is null when no definition is linked; the address is tested below
// before the counter is read.
extern uint64_t s_frame_count __attribute__((weak));

void gpu_ws_get_debug(WsDebugRecord* r) {
    if (!r) return;
    using ws::g_cfg;
    *r = WsDebugRecord{};
    // Asked once, so that the active flag, the reported 4:3 state and the view fallback all rest
    // on the same answer.
    const int native43 = gpu_ws_present_native_43();
    r->configured = g_cfg.widen_num != g_cfg.widen_den ? 1 : 0;
    r->active = r->configured && !native43 ? 1 : 0;
    r->game_mode = ws_game_mode();
    r->present_native_43 = native43;
    r->x_margin = psx_ws_x_margin();
    r->activation_margin = psx_ws_activation_margin();
    // The squash is the inverse of the widening, so denominator comes first: a widening of 4:3 is
    // reported as 3, 4.
    r->squash[0] = g_cfg.widen_den;
    r->squash[1] = g_cfg.widen_num;
    r->mode = g_cfg.mode;
    r->nw_extra = ws_nw_extra();
    r->view_anchor = ws_view_enabled();
    int32_t view[5] = {};
    int32_t frame = -1;
    gpu_ws_get_view_window(view, &frame);
    // Unsigned age: a window stamped later than the current frame wraps to a huge value and fails
    // the test. Only a window from this frame or the one before is reported; in native wide both
    // edges otherwise fall back to the configured offset.
    const uint32_t age = ws::now() - static_cast<uint32_t>(frame);
    if (r->view_anchor && frame >= 0 && age <= 1u) {
        r->view_left = view[0];
        r->view_right = view[1];
        r->view_shift = view[2];
        r->view_padding[0] = view[3];
        r->view_padding[1] = view[4];
    } else if (g_cfg.mode == WS_MODE_NATIVE_WIDE && !native43) {
        r->view_left = r->view_right = ws_nw_configured_offset();
    }
    r->cur_frame = &s_frame_count ? s_frame_count : 0;
    r->bg2d_generations = gpu_ws_bg2d_generations();
    r->last_tag_frame = ws::g_tags.last_sprite_tag_frame;
    r->last_3d_frame = ws::g_tags.last_3d_frame;
    r->gte_verts = gpu_ws_gte_verts();
    // This frame number starts at -1000, so until two dense frames in a row have been seen the
    // getter returns 4294966296, which means "long ago" and not a real frame.
    r->last_world3d_frame = gpu_ws_last_world3d_frame();
    r->ovh_prims = ws_offscreen_prims();
    r->last_ovh_frame = gpu_ws_last_ovh_frame();
    r->auto_ui_configured = g_cfg.auto_ui_squash;
    r->auto_ui_in_place = g_cfg.auto_ui_in_place;
    r->auto_ui_dense = ws::g_pp.dense;
    // 0xFFFF stands for "no rank" in the prepass and is reported as -1.
    r->auto_ui_ot_rank = ws::g_pp.top_rank == 0xFFFF ? -1 : ws::g_pp.top_rank;
    r->auto_ui_candidates = g_cfg.auto_ui_candidates;
    r->auto_ui_transforms = g_cfg.auto_ui_transforms;
    gpu_ws_aspect_cone_stats(r->aspect_cone, r->aspect_cone_queue_highwater);
    gpu_ws_angle_stats(&r->terrain_angle_calls, &r->terrain_angle_identity_43, &r->terrain_angle_max_vanilla,
                       &r->terrain_angle_max_widened);
    // Being static, the buffer is shared by all calls and overwritten by each; the values are
    // copied into the caller's record through the reference below.
    static WsBdx bdx;  // 4 KiB of column masks: kept off the stack
    ws_bdx_get(&bdx);
    const WsBdxResult& b = bdx.res;
    r->backdrop_veto = ws_bdx_veto_active();
    r->backdrop_eval_frame = b.eval_frame;
    r->backdrop_rects = b.rects;
    r->backdrop_last_short = b.last_short;
    r->backdrop_full = b.full;
    r->backdrop_short = b.short_;
    // The extent is reported as 0, 0 unless the evaluation counted at least one rectangle.
    r->backdrop_x[0] = b.rects ? b.x[0] : 0;
    r->backdrop_x[1] = b.rects ? b.x[1] : 0;
    r->backdrop_reveal = b.reveal;
    r->backdrop_canon_pct = b.canon_pct;
    r->backdrop_left_pct = b.left_pct;
    r->backdrop_right_pct = b.right_pct;
    r->backdrop_evaluations = b.evaluations;
    r->backdrop_short_frames = b.short_frames;
}

}  // extern "C"

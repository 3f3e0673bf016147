// The extra drawing a widened picture asks of the GPU command execution for
// some commands: margin bars beside screen masks, margin clears under reveal
// rectangles, tiled strips across the squashed view, copies of repeat
// rectangles in the margins and screen-copy (feedback) rectangles drawn into
// the wide target. The command execution hands over the decoded command; the
// drawing goes through the renderer front.
#include <algorithm>

#include "core/bus/mod_memory.h"
#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_tags.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"

using namespace ws;

namespace {

// Adds drawing around single GPU commands, chosen by tags that are looked up under the source
// address of the current command in g_cmd. The "before" function can clear margins and may draw a
// tiled strip, returning 1 when it has handled the rectangle itself. The "after" function takes
// the position the rectangle was drawn at and fills the margins with repeats or with feedback from
// a displayed picture. Pieces pass the drawing-area test where they are tiles or repeats, and
// renderer state is set just before drawing.
struct Area {
    int32_t left, top, right, bottom, off_x, off_y;
};
Area draw_area() {
    int32_t a[6];
    gpu_get_draw_area(a);
    return Area{a[0], a[1], a[2], a[3], a[4], a[5]};
}

// Sideways the test uses the widened bounds, so pieces in the margins pass; vertically it uses the
// plain area. Right and bottom are inclusive, hence the >= comparisons.
bool passes(const Area& a, int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t lo = 0, hi = 0;
    ws_draw_area_wide_bounds(a.left, a.right, &lo, &hi);
    return lo < x + w && hi >= x && a.top < y + h && a.bottom >= y;
}

bool key_ok(uint32_t* key) {
    if (!has_source()) return false;
    const uint32_t k = g_cmd.source & 0x1FFFFFFFu;
    // Accepts word-aligned sources within the first 2 MB of physical memory. On false the key is
    // left unwritten.
    if ((k & 3u) != 0 || k >= 0x00200000u) return false;
    *key = psx_gpu_packet_key(g_cmd.source);
    return true;
}

bool is_display_origin(int32_t x) {
    uint32_t o[4];
    const int32_t n = gpu_display_x_origins(o);
    for (int32_t i = 0; i < n; ++i)
        if (o[i] == uint32_t(x)) return true;
    return false;
}

// The x position whose wide target the reveal clear works on, or -1.
int32_t reveal_target_x(const Area& a) {
    // A local viewport that overlaps the drawing area wins. Next, with the automatic squash off,
    // comes the displayed picture if it is enabled, not 24-bit and overlapped. Last, the area's
    // own left edge counts if it is a display origin.
    int32_t base = 0, width = 0;
    if (ws_local_viewport_layout(&base, &width, nullptr, nullptr) && a.right >= base && a.left < base + width)
        return base;
    if (!g_cfg.auto_ui_squash) {
        GpuDisplayInfo info{};
        display_info(&info);
        if (!info.disabled && !info.depth24 && info.width > 0 && info.height > 0 &&
            a.right >= info.display_x && a.left < info.display_x + info.width)
            return info.display_x;
    }
    return is_display_origin(a.left) ? a.left : -1;
}

void front_state(const WsTexturedRect& r) {
    const uint32_t w0 = r.word0;
    // Word 0 holds the colour in its low 24 bits, the raw-texture flag in bit 24 and
    // semi-transparency in bit 25.
    gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1);
    gr_set_semi_transparency((w0 >> 25) & 1, r.semi_mode);
}

}  // namespace

extern "C" {

void ws_draw_screen_mask_bars(const int32_t xs[4], const int32_t ys[4], uint16_t colour, int32_t semi,
                              int32_t semi_mode) {
    if (g_cfg.mode != WS_MODE_NATIVE_WIDE || gpu_ws_present_native_43() || !has_source() || !xs || !ys) return;
    if (ws_hud_anchor_lookup_result_ex(WS_TABLE_SCREEN_MASK, psx_gpu_packet_key(g_cmd.source), 5, now(), nullptr,
                                       nullptr) != 1)
        return;
    GpuDisplayInfo info{};
    display_info(&info);
    int32_t bars[2][4];
    // Bars are computed without the drawing offset, which is added when they are drawn. With none
    // to draw, the function leaves before touching the blend state.
    const int n = ws_screen_mask_bars(xs, ys, ws_disp_w(), info.height, draw_area_wide_x_margin(), bars);
    if (n == 0) return;
    const Area a = draw_area();
    gr_set_semi_transparency(semi, semi_mode);
    for (int i = 0; i < n; ++i) gr_draw_flat_rect(bars[i][0] + a.off_x, bars[i][1] + a.off_y, bars[i][2], bars[i][3], colour);
}

// Applies the same conditions and tag lookup as the bar drawing, without drawing anything.
int ws_is_screen_mask(void) {
    if (g_cfg.mode != WS_MODE_NATIVE_WIDE || gpu_ws_present_native_43() || !has_source()) return 0;
    return ws_hud_anchor_lookup_result_ex(WS_TABLE_SCREEN_MASK, psx_gpu_packet_key(g_cmd.source), 5, now(), nullptr,
                                          nullptr) == 1
               ? 1
               : 0;
}

int ws_draw_textured_rect_before(WsTexturedRect* r) {
    if (!r || g_cfg.mode == WS_MODE_OFF) return 0;
    const Area a = draw_area();
    uint32_t key = 0;
    // Reveal: the margins beside the rows this rectangle covers are cleared.
    if (g_cfg.mode == WS_MODE_NATIVE_WIDE && r->h != 0 && !gpu_ws_present_native_43() && key_ok(&key) &&
        ws_hud_anchor_lookup_result_ex(WS_TABLE_REVEAL_CLEAR, key, g_cmd.count, now(), nullptr, nullptr) == 1) {
        // Rows are clipped to the drawing area, whose bottom is inclusive. A rectangle from row
        // 200 and 60 high, with bottom 239, gives 200..240 and so clears 40 rows.
        const int32_t y0 = std::max(r->y + a.off_y, a.top), y1 = std::min(r->y + a.off_y + r->h, a.bottom + 1);
        const int32_t target = reveal_target_x(a);
        if (y1 > y0 && target >= 0) gr_wide_clear_margins(target, y0, y1 - y0, 0, 3);
    }
    // Tiled strip: the rectangle repeated across the whole squashed view.
    int32_t anchor = 0, stride = 0, span = 0;
    // 0 tells the caller that no strip was drawn in place of the rectangle; a margin clear may
    // already have happened.
    if (r->w == 0 || r->h == 0 || !ws_screen_tag_info(&anchor, &stride, &span) || stride <= 0) return 0;
    int32_t x = r->x, u = r->u, w = r->w;
    // With a span the strip is taken from texture column 0, and x moves back by u to keep the
    // texels in place: x 40, u 16 and span 256 become x 24, u 0 and width 256.
    if (span > 0) {
        x -= u;
        u = 0;
        w = span;
    }
    WsRectPiece tiles[128];
    const int32_t n = ws_tiled_strip_tiles(x, w, anchor, stride, tiles, 128);
    if (n < 0) return 0;
    front_state(*r);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t tx = tiles[i].x + a.off_x, ty = r->y + a.off_y;
        if (!passes(a, tx, ty, tiles[i].w, r->h)) continue;
        gr_draw_textured_rect_scaled(tx, ty, tiles[i].w, r->h, u, r->v, u + w, r->v + r->h, r->clut_x, r->clut_y,
                                     r->page);
    }
    // Reported as handled even if every tile fell outside the area.
    return 1;
}

void ws_draw_textured_rect_after(const WsTexturedRect* r, int32_t drawn_x) {
    if (!r || g_cfg.mode == WS_MODE_OFF) return;
    const int32_t m = draw_area_wide_x_margin();
    if (m <= 0) return;
    const Area a = draw_area();
    const int32_t W = ws_disp_w();
    // Works only on an area exactly as wide as the display, such as 0..319 for 320, so narrower
    // viewports are left alone.
    if (a.right - a.left + 1 != W) return;
    uint32_t key = 0;
    if (!key_ok(&key)) return;
    const int32_t y = r->y + a.off_y;
    // Repeat: copies every P pixels fill both margins.
    const int32_t period = ws_repeat_rect_tag_lookup(WS_TABLE_REPEAT_RECT, key, g_cmd.count, now());
    if (period > 0) {
        WsRectPiece pieces[128];
        // drawn_x already includes the drawing offset, so the pieces are used as they come,
        // whereas y had it added above.
        const int32_t n = ws_repeat_rect_pieces(drawn_x, r->w, r->u, period, a.left, W, m, pieces, 128);
        if (n > 0) front_state(*r);
        for (int32_t i = 0; i < n; ++i) {
            if (!passes(a, pieces[i].x, y, pieces[i].w, r->h)) continue;
            gr_draw_textured_rect(pieces[i].x, y, pieces[i].w, r->h, pieces[i].u, r->v, r->clut_x, r->clut_y,
                                  r->page);
        }
    }
    // Feedback: a 15-bit copy of the displayed picture carries the margins
    // of its source into the margins it is drawn over.
    if (ws_repeat_rect_tag_lookup(WS_TABLE_FEEDBACK_RECT, key, g_cmd.count, now()) == 0) return;
    // Page bits 7 and 8 give the colour depth, and 2 means direct 15-bit texels, the format of a
    // picture in video memory.
    if (((r->page >> 7) & 3) != 2) return;
    // Pages step by 64 pixels across and 256 lines down: page column 5 with u 16 is x 336.
    const int32_t tex_x = (r->page & 15) * 64 + r->u, tex_y = ((r->page >> 4) & 1) * 256 + r->v;
    uint32_t origins[4];
    const int32_t no = gpu_display_x_origins(origins);
    int32_t src_id = -1;
    // Picks the first display origin whose W-wide picture contains the sampled column; without one
    // there are no margins to copy from.
    for (int32_t i = 0; i < no && src_id < 0; ++i)
        if (tex_x >= int32_t(origins[i]) && tex_x < int32_t(origins[i]) + W) src_id = int32_t(origins[i]);
    if (src_id < 0) return;
    int32_t spans[2][3];
    const int n = ws_feedback_rect_spans(drawn_x, r->w, tex_x, a.left, W, m, spans);
    const uint32_t w0 = r->word0;
    // -1 stands for an opaque copy; otherwise the rectangle's own blend mode is passed on.
    const int32_t mode = (w0 >> 25) & 1 ? r->semi_mode : -1;
    for (int i = 0; i < n; ++i)
        gr_wide_feedback_rect(src_id, spans[i][1], tex_y, spans[i][0], y, spans[i][2], r->h, w0 & 0xFF,
                              (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1, mode);
}

}  // extern "C"

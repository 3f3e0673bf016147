// The recording table of the OpenGL renderer (GL_RT_BACKEND), the table the
// renderer front uses while the render thread runs. Each operation either
// records itself into the command ring (the emulation thread, context not
// held), runs the direct backend's operation at once (on the render thread
// itself, or while the emulation thread holds the context), or, when it
// must answer now, takes the context back first and then runs directly.
// A payload is the operation's arguments in order, one 32-bit word each
// (16-bit values zero-extended, floats as their bits).
#include <algorithm>
#include <cstring>

#include "geometry/ws_backdrop.h"
#include "gpu/soft/sw_renderer.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

// Calls through this reference run at once on the calling thread and bypass the ring. That is why
// the operations below either test rth_record_mode() first or take the context back with
// gl_rth_acquire before they use it.
const RendererBackend& B = GL_BACKEND;

// What the emulation side answers from while recording.
struct Shadow {
    int32_t scale = 1;
    // Left, top, right and bottom, both ends inclusive: the default covers the whole 1024 x 512
    // VRAM.
    int32_t area[4] = {0, 0, 1023, 511};
    // A width of 0 means that no wide surface is configured, and side is then 0 too.
    int32_t wide_width = 0, side = 0;
    // Ids of the wide surfaces taken as existing; -1 marks a free entry.
    int32_t targets[4] = {-1, -1, -1, -1};
    bool target_active = false;
};
Shadow sh;

// The drawing state last recorded, so that a setter repeating it (the front
// sets semi-transparency, modulation and the precise and perspective
// inputs before every primitive) records nothing: replaying it would
// change nothing. Only plain stores qualify; the precise and perspective
// inputs only when disarmed, since a draw may consume an armed one. Reset
// whenever the state may have changed without a record (rtb_seed: the
// start and every hand-over back to the render thread).
struct Recorded {
    // A known flag stays false until a value has been recorded, so the first setter after a reset
    // goes into the ring whatever its value.
    bool semi_known = false, mod_known = false, dither_known = false;
    // True only while the last recorded command of that kind was a disarm. Arming clears it again.
    bool precise_off = false, persp_off = false;
    int32_t semi = 0, mode = 0;
    int32_t mod[4] = {};
    int32_t dither = 0;
};
Recorded rs;

// The conversion wraps modulo 2^32, so -1 travels as 0xFFFFFFFF and comes back unchanged when it
// is read as a signed word.
uint32_t u(int32_t v) { return uint32_t(v); }
// Copies the bit pattern instead of converting the value: 1.0f becomes 0x3F800000, where a cast
// would give 1.
uint32_t fbits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// N is deduced from the braced list at the call, so the word count cannot disagree with the
// payload. Signed arguments need u() there, because narrowing inside braces does not compile;
// uint16_t values widen by themselves.
template <size_t N>
void rec(uint16_t id, uint16_t sub, const uint32_t (&w)[N]) {
    (void)rth_rec_ints(id, sub, int32_t(N), w);  // a refused record is dropped
}

// Worked out at record time and carried in the command's sub field, since the backdrop question
// concerns the primitive being issued now, not the one current at replay. The draw operations call
// it only once recording is certain.
uint16_t tag() {
    // The backdrop question is asked only when a wide backdrop stretch can
    // use its answer.
    if (sh.wide_width <= 0 || !g_ws_bd_stretch_on) return 0;
    return rtb_draw_tag(sh.wide_width, g_ws_bd_stretch_on, 0, psx_ws_prim_in_backdrop(), 0);
}

// Recording would be possible now (without the 24-bit test's hand-back).
bool recording_possible() { return gl_renderer_render_thread_active() && !rt_on_render_thread() && !rt_held(); }

void rtb_init(uint16_t* vram) {
    gl_rth_acquire("init");
    B.init(vram);
}

void rtb_set_scale(int32_t scale) {
    gl_rth_acquire("set_scale");
    B.set_scale(scale);
}

// Answers from the shadow while recording, so a query neither waits for the render thread nor
// takes the context from it. It tests recording_possible() and not rth_record_mode(), so that
// merely asking causes no hand-back.
int32_t rtb_scale(void) { return recording_possible() ? sh.scale : B.scale(); }

void rtb_set_texture_filter(int32_t filter) {
    gl_rth_acquire("texture_filter");
    B.set_texture_filter(filter);
}

// Needs no shadow: the setter above takes the context first and is never recorded, so no filter
// change can be waiting in the ring.
int32_t rtb_texture_filter(void) { return B.texture_filter(); }

void rtb_set_semi_transparency(int32_t enabled, int32_t mode) {
    if (rth_record_mode()) {
        // Both values must match. A new mode is recorded even when enabled stays 0.
        if (rs.semi_known && rs.semi == enabled && rs.mode == mode) return;
        rs.semi_known = true, rs.semi = enabled, rs.mode = mode;
        return rec(RC_SET_SEMI, 0, {u(enabled), u(mode)});
    }
    B.set_semi_transparency(enabled, mode);
}

void rtb_set_mask_bits(int32_t set_mask, int32_t check_mask) {
    if (rth_record_mode()) return rec(RC_SET_MASK, 0, {u(set_mask), u(check_mask)});
    B.set_mask_bits(set_mask, check_mask);
}

void rtb_set_texture_window(uint32_t value) {
    if (rth_record_mode()) return rec(RC_SET_TWIN, 0, {value});
    B.set_texture_window(value);
}

void rtb_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw) {
    if (rth_record_mode()) {
        // The raw flag is compared along with the colour, as a change of either alters the next
        // draw.
        if (rs.mod_known && rs.mod[0] == r && rs.mod[1] == g && rs.mod[2] == b && rs.mod[3] == raw) return;
        rs.mod_known = true, rs.mod[0] = r, rs.mod[1] = g, rs.mod[2] = b, rs.mod[3] = raw;
        return rec(RC_SET_MOD, 0, {u(r), u(g), u(b), u(raw)});
    }
    B.set_color_modulation(r, g, b, raw);
}

void rtb_set_precise_triangle(int32_t armed, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2) {
    if (rth_record_mode()) {
        // Only a repeated disarm is dropped. After a reset, the calls off, off, on, on, off record
        // the first, third, fourth and fifth: the second arming goes in even with equal
        // coordinates, because a draw in between may have used up the first.
        if (!armed && rs.precise_off) return;
        rs.precise_off = !armed;
        return rec(RC_SET_PRECISE, 0, {u(armed), u(x0), u(y0), u(x1), u(y1), u(x2), u(y2)});
    }
    B.set_precise_triangle(armed, x0, y0, x1, y1, x2, y2);
}

void rtb_set_perspective_triangle(int32_t enabled, float z0, float z1, float z2) {
    if (rth_record_mode()) {
        // Same rule as for the precise triangle: the depths of a disarmed call are ignored in the
        // comparison, and an armed call is always recorded.
        if (!enabled && rs.persp_off) return;
        rs.persp_off = !enabled;
        return rec(RC_SET_PERSP, 0, {u(enabled), fbits(z0), fbits(z1), fbits(z2)});
    }
    B.set_perspective_triangle(enabled, z0, z1, z2);
}

void rtb_set_dither(int32_t on) {
    if (rth_record_mode()) {
        // Reduced to 0 or 1 before comparing, so that 1 followed by 2 counts as a repeat.
        const int32_t d = on ? 1 : 0;
        if (rs.dither_known && rs.dither == d) return;
        rs.dither_known = true, rs.dither = d;
        return rec(RC_SET_DITHER, 0, {u(d)});
    }
    B.set_dither(on);
}

void rtb_set_skip_field(int32_t field) {
    if (rth_record_mode()) return rec(RC_SKIP_FIELD, 0, {u(field)});
    B.set_skip_field(field);
}

void rtb_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    if (rth_record_mode()) return rec(RC_FILL, 0, {u(x), u(y), u(w), u(h), colour});
    B.fill_rect(x, y, w, h, colour);
}

void rtb_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (rth_record_mode()) return rec(RC_COPY, 0, {u(sx), u(sy), u(dx), u(dy), u(w), u(h)});
    B.copy_rect(sx, sy, dx, dy, w, h);
}

void rtb_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c) {
    if (rth_record_mode()) return rec(RC_FLAT_TRI, tag(), {u(x0), u(y0), u(x1), u(y1), u(x2), u(y2), c});
    B.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}

void rtb_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                               int32_t y2, uint16_t c2) {
    if (rth_record_mode())
        return rec(RC_GOURAUD_TRI, tag(), {u(x0), u(y0), c0, u(x1), u(y1), c1, u(x2), u(y2), c2});
    B.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void rtb_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                                int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint16_t cx, uint16_t cy,
                                uint16_t page) {
    if (rth_record_mode())
        return rec(RC_TEX_TRI, tag(),
                   {u(x0), u(y0), u(u0), u(v0), u(x1), u(y1), u(u1), u(v1), u(x2), u(y2), u(u2), u(v2), cx, cy, page});
    B.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
}

void rtb_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                       int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                       int32_t u2, int32_t v2, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t page,
                                       int32_t raw) {
    // Five words for each vertex (x, y, u, v, colour), then cx, cy, page and raw: 19 words. The
    // replay reads by position, so the order here is part of the command's format.
    if (rth_record_mode())
        return rec(RC_SHADED_TEX_TRI, tag(),
                   {u(x0), u(y0), u(u0), u(v0), c0, u(x1), u(y1), u(u1), u(v1), c1, u(x2), u(y2), u(u2), u(v2), c2,
                    cx, cy, page, u(raw)});
    B.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
}

void rtb_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    if (rth_record_mode()) return rec(RC_FLAT_RECT, tag(), {u(x), u(y), u(w), u(h), c});
    B.draw_flat_rect(x, y, w, h, c);
}

void rtb_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, uint16_t cx,
                            uint16_t cy, uint16_t page) {
    if (rth_record_mode()) return rec(RC_TEX_RECT, tag(), {u(x), u(y), u(w), u(h), u(u0), u(v0), cx, cy, page});
    B.draw_textured_rect(x, y, w, h, u0, v0, cx, cy, page);
}

void rtb_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                   int32_t v1, uint16_t cx, uint16_t cy, uint16_t page) {
    if (rth_record_mode())
        return rec(RC_TEX_RECT_SCALED, tag(), {u(x), u(y), u(w), u(h), u(u0), u(v0), u(u1), u(v1), cx, cy, page});
    B.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
}

void rtb_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c) {
    if (rth_record_mode()) return rec(RC_LINE, tag(), {u(x0), u(y0), u(x1), u(y1), c});
    B.draw_line(x0, y0, x1, y1, c);
}

void rtb_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    if (rth_record_mode()) return rec(RC_SHADED_LINE, tag(), {u(x0), u(y0), c0, u(x1), u(y1), c1});
    B.draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// Fills the caller's buffer and returns a result, so it cannot be put off to a later replay; the
// context is taken back first.
int32_t rtb_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    gl_rth_acquire("render_display");
    return B.render_display(out, stride, x, y, w, h);
}

int32_t rtb_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    gl_rth_acquire("render_display_hires");
    return B.render_display_hires(out, stride, x, y, w, h);
}

void rtb_vram_write(int32_t x, int32_t y, uint16_t pixel) {
    if (rth_record_mode()) return rec(RC_VRAM_WRITE, 0, {u(x), u(y), pixel});
    B.vram_write(x, y, pixel);
}

uint16_t rtb_vram_read(int32_t x, int32_t y) {
    gl_rth_acquire("vram_read");
    return B.vram_read(x, y);
}

void rtb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    if (rth_record_mode()) {
        // A width or height below 1 gives no pixels, and the command is then the bare header. The
        // product is formed in 64 bits so that large sizes cannot wrap.
        const uint64_t count = (w >= 1 && h >= 1) ? uint64_t(w) * uint64_t(h) : 0;
        // Four header words, then two bytes a pixel: a full 1024 x 512 upload takes 16 + 2 x
        // 524288 = 1048592 bytes.
        const uint64_t len = 16 + 2 * count;
        // The length is checked before it is narrowed to 32 bits; too long an upload and a refused
        // reservation both end as null and take the direct path below.
        void* p = len <= 0xFFFFFFF0u ? rt_cmd_begin(RC_TRANSFER_IN, 0, uint32_t(len)) : nullptr;
        if (p) {
            const uint32_t head[4] = {u(x), u(y), u(w), u(h)};
            std::memcpy(p, head, 16);
            // The pixels are copied into the ring, so the caller may reuse its buffer as soon as
            // this returns.
            if (count) std::memcpy(static_cast<uint8_t*>(p) + 16, pixels, size_t(count) * 2);
            // Commit comes only after the header and the pixels are in place, since the command
            // becomes the render thread's to read from then on.
            rt_cmd_commit();
            return;
        }
        // The upload did not fit as a command. With the context back on this thread, control falls
        // through to the direct call.
        gl_rth_acquire("oversize_upload");
    }
    B.vram_transfer_in(x, y, w, h, pixels);
}

void rtb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
    gl_rth_acquire("vram_transfer_out");
    B.vram_transfer_out(x, y, w, h, dst);
}

void rtb_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (rth_record_mode()) {
        // Kept in the shadow as well, so that rtb_get_draw_area can answer before the command has
        // been replayed.
        sh.area[0] = left, sh.area[1] = top, sh.area[2] = right, sh.area[3] = bottom;
        return rec(RC_DRAW_AREA, 0, {u(left), u(top), u(right), u(bottom)});
    }
    B.set_draw_area(left, top, right, bottom);
}

void rtb_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    if (recording_possible()) {
        // Each output pointer is optional here; a null one is skipped.
        if (left) *left = sh.area[0];
        if (top) *top = sh.area[1];
        if (right) *right = sh.area[2];
        if (bottom) *bottom = sh.area[3];
        return;
    }
    B.get_draw_area(left, top, right, bottom);
}

void rtb_set_draw_offset(int32_t x, int32_t y) {
    if (rth_record_mode()) return rec(RC_DRAW_OFFSET, 0, {u(x), u(y)});
    B.set_draw_offset(x, y);
}

// Forgets the surfaces on the emulation side only; the configure command recorded after it carries
// the change to the render thread.
void free_targets() {
    for (int32_t& id : sh.targets) id = -1;
    sh.target_active = false;
}

// Predicts, without touching GL, whether a wide surface for this id can exist, and notes it if so.
// An id already noted succeeds at once and takes no second entry.
bool register_target(int32_t id) {
    if (sh.wide_width <= 0) return false;
    for (int32_t t : sh.targets)
        if (t == id) return true;
    const int32_t S = std::max(sh.scale, 1);
    // The surface must fit the size limit in both directions, at wide_width x S by 512 x S. With a
    // limit of 2048 and scale 4, width 512 just fits (2048) and width 560 does not (2240). A limit
    // of 0 skips the test.
    if (s.max_dim > 0 && (s.max_dim < sh.wide_width * S || s.max_dim < 512 * S)) return false;
    // Takes the first free entry. With four different ids noted, a fifth is refused until
    // free_targets runs.
    for (int32_t& t : sh.targets)
        if (t == -1) return t = id, true;
    return false;
}

void rtb_wide_configure(int32_t width, int32_t side) {
    if (rth_record_mode()) {
        // Must come before the new width is stored, as it compares with the old one. A call that
        // changes only the side keeps the noted surfaces.
        if (width < 1 || width != sh.wide_width) free_targets();
        sh.wide_width = std::max(width, 0);
        sh.side = width >= 1 ? side : 0;
        // The arguments go in as given; the clamping above serves the shadow alone.
        return rec(RC_WIDE_CONFIGURE, 0, {u(width), u(side)});
    }
    B.wide_configure(width, side);
}

void rtb_wide_set_view(int32_t enabled, int32_t shift, int32_t left, int32_t right) {
    if (rth_record_mode()) return rec(RC_WIDE_VIEW, 0, {u(enabled), u(shift), u(left), u(right)});
    B.wide_set_view(enabled, shift, left, right);
}

void rtb_wide_set_target(int32_t id) {
    if (rth_record_mode()) {
        wide_fast_facts_note();
        // When s.ready is false, register_target is not reached and the id is not noted. The
        // command is recorded whatever the outcome.
        sh.target_active = s.ready && register_target(id);
        return rec(RC_WIDE_TARGET, 0, {u(id)});
    }
    B.wide_set_target(id);
}

void rtb_wide_disable_target(void) {
    if (rth_record_mode()) {
        sh.target_active = false;
        // The operation has no arguments, but rec takes an array and an array cannot be empty, so
        // one zero word is sent.
        return rec(RC_WIDE_DISABLE, 0, {0u});
    }
    B.wide_disable_target();
}

void rtb_wide_clear(int32_t id, int32_t y, int32_t h, uint16_t colour) {
    if (rth_record_mode()) {
        // A clear notes its surface without selecting it: target_active is left alone.
        register_target(id);
        return rec(RC_WIDE_CLEAR, 0, {u(id), u(y), u(h), colour});
    }
    B.wide_clear(id, y, h, colour);
}

void rtb_wide_clear_margins(int32_t id, int32_t y, int32_t h, uint16_t colour, int32_t sides) {
    if (rth_record_mode()) {
        // Without a side margin there is nothing for this call to clear, so it does not note the
        // surface.
        if (sh.side > 0) register_target(id);
        return rec(RC_WIDE_MARGINS, 0, {u(id), u(y), u(h), colour, u(sides)});
    }
    B.wide_clear_margins(id, y, h, colour, sides);
}

int32_t rtb_render_wide_display(uint32_t* out, int32_t stride, int32_t id, int32_t y, int32_t h) {
    gl_rth_acquire("render_wide_display");
    return B.render_wide_display(out, stride, id, y, h);
}

int32_t rtb_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t id) {
    gl_rth_acquire("wide_dump_full");
    return B.wide_dump_full(out, capacity, width, height, id);
}

void rtb_set_depth_triangle(int32_t enabled, float z0, float z1, float z2) {
    // Recorded on every call, disarming ones included; Recorded keeps no state for it.
    if (rth_record_mode()) return rec(RC_DEPTH_TRI, 0, {u(enabled), fbits(z0), fbits(z1), fbits(z2)});
    B.set_depth_triangle(enabled, z0, z1, z2);
}

// HD texture notes reach the replacement service on the emulation thread:
// HD texture mode keeps the render thread off in this build, and the
// service's upload tracking belongs to the emulation thread.
void rtb_hd_texture_note(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    B.hd_texture_note(kind, a, b, c, d, e, f);
}

void rtb_vram_upload_open(int32_t open) {
    // Only opening an upload in HD mode takes the context back. The call itself is never recorded:
    // it goes to the direct backend on the calling thread.
    if (open && s.hd_mode) gl_rth_acquire("hd_upload");
    B.vram_upload_open(open);
}

void rtb_wide_feedback_rect(int32_t src_id, int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w,
                            int32_t h, int32_t r, int32_t g, int32_t b, int32_t raw, int32_t mode) {
    if (rth_record_mode())
        return rec(RC_WIDE_FEEDBACK, 0,
                   {u(src_id), u(src_x), u(src_y), u(dst_x), u(dst_y), u(w), u(h), u(r), u(g), u(b), u(raw), u(mode)});
    B.wide_feedback_rect(src_id, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, mode);
}

void gl_rth_display_mode_changed(void) {
    gl_rth_acquire("display_mode_changed");
    B.display_mode_changed();
}

}  // namespace

// Tells the state as of the last recorded target command, which the render thread may not have
// reached yet.
bool rtb_wide_target_active() { return sh.target_active; }

uint16_t rtb_draw_tag_now() { return tag(); }

// Looks only, unlike register_target: an unknown key stays unknown and uses no entry.
bool rtb_wide_target_known(int32_t key) {
    if (sh.wide_width <= 0) return false;
    for (int32_t t : sh.targets)
        if (t == key) return true;
    return false;
}

// Changes the shadow only and records nothing. Values below 1 become 1.
void rtb_note_scale(int32_t scale) { sh.scale = std::max(scale, 1); }

// Rebuilds the shadow from the direct backend's live state. It takes no context itself, so it must
// run while the render thread is not changing that state; a value read halfway through a replay
// would mislead later queries.
void rtb_seed() {
    rs = Recorded{};
    sh.scale = B.scale();
    B.get_draw_area(&sh.area[0], &sh.area[1], &sh.area[2], &sh.area[3]);
    // The wide targets as they stand, so that a wide present recorded
    // before the next configure finds its surface.
    sh.wide_width = std::max(s.wide.width, 0);
    sh.side = sh.wide_width >= 1 ? s.wide.margin : 0;
    // A slot without a framebuffer counts as free. The index test comes first, so slot[i] is not
    // read past kWideSlots when that is less than 4.
    for (int i = 0; i < 4; ++i) sh.targets[i] = (i < kWideSlots && s.wide.slot[i].fbo) ? s.wide.slot[i].key : -1;
    sh.target_active = s.wide.cur != 0;
}

// Hands out a copy of GL_RT_BACKEND cut down to the operations the direct table has. The copy is
// built on the first call, and later calls return the same address.
const RendererBackend* rtb_table() {
    // Slots the direct table leaves empty stay empty, so that the front
    // behaves with the render thread as it does without it.
    static RendererBackend live = [] {
        RendererBackend t = GL_RT_BACKEND;
        // Both tables are walked as plain arrays of pointers, which holds only while
        // RendererBackend consists of pointer-sized members. A member of another size would shift
        // every slot after it.
        auto** dst = reinterpret_cast<void**>(&t);
        auto* const* src = reinterpret_cast<void* const*>(&GL_BACKEND);
        // Starts at 1 because entry 0 is the name string, not an operation.
        for (size_t i = 1; i < sizeof(RendererBackend) / sizeof(void*); ++i)
            if (!src[i]) dst[i] = nullptr;
        return t;
    }();
    return &live;
}

}  // namespace glr

using namespace glr;

extern "C" {

// Filled by position, so the order must follow the members of RendererBackend exactly. Swapping
// two entries of equal signature, such as rtb_set_mask_bits and rtb_set_draw_offset, would still
// compile and send calls to the wrong operation.
const RendererBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_set_skip_field,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
    gl_rth_display_mode_changed,
};

}  // extern "C"

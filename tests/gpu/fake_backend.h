// A recording renderer table for the renderer-front tests: every call is
// logged as text, the draw area is kept, reads answer 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/renderer_backend.h"

namespace fake {

// The fakes share these inline variables, one copy for the whole test binary, and nothing here
// resets them. init() only appends an entry, so a test that checks exact entries or counts has to
// clear the log and the counter itself first.
inline std::vector<std::string> log;
// Left, top, right, bottom, with both ends inside the area: the initial values cover the full 1024
// x 512 VRAM.
inline int32_t area[4] = {0, 0, 1023, 511};
// Kept apart from the log, so the count survives a test clearing the log between steps.
inline int vram_reads = 0;

inline void note(std::string s) { log.push_back(std::move(s)); }
// Joins the values with commas and no spaces: {3, -1, 20} becomes "3,-1,20". The emptiness check
// skips the comma only before the first value, since a converted number is never empty text.
inline std::string args(std::initializer_list<long long> v) {
    std::string s;
    for (long long a : v) {
        if (!s.empty()) s.push_back(',');
        s.append(std::to_string(a));
    }
    return s;
}
// The head brings its own trailing space, so "fill " with "0,0,32,2" gives "fill 0,0,32,2";
// expected strings in tests must match that spacing exactly.
inline std::string cat(const char* head, const std::string& tail) {
    std::string s(head);
    s.append(tail);
    return s;
}

// The VRAM pointer is dropped: no fake stores pixels, so a write is never visible to a later read.
inline void init(uint16_t*) { note("init"); }
inline void set_scale(int32_t s) { note(cat("set_scale ", args({s}))); }
// Stays 1 whatever set_scale() was given; that call leaves only its log entry.
inline int32_t scale() { return 1; }
inline void set_texture_filter(int32_t) {}
inline int32_t texture_filter() { return 0; }
inline void set_semi_transparency(int32_t e, int32_t m) { note(cat("semi ", args({e, m}))); }
inline void set_mask_bits(int32_t, int32_t) {}
inline void set_texture_window(uint32_t) {}
inline void set_color_modulation(int32_t, int32_t, int32_t, int32_t) {}
// table() does not install this one, nor hd_note() and upload_open(), so their entries appear only
// if a test wires them up itself.
inline void set_skip_field(int32_t p) { note(cat("skip ", args({p}))); }
// The colour is left out of the entry, so two fills of one rectangle in different colours log the
// same text.
inline void fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t) {
    note(cat("fill ", args({x, y, w, h})));
}
inline void copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    note(cat("copy ", args({sx, sy, dx, dy, w, h})));
}
// The four triangle fakes log the same bare word: the log proves the number and order of
// triangles, not their kind or coordinates. Rectangles and lines work the same way.
inline void flat_tri(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t) { note("tri"); }
inline void gouraud_tri(int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t, int32_t, int32_t,
                        uint16_t) {
    note("tri");
}
inline void tex_tri(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                    int32_t, int32_t, int32_t, uint16_t, uint16_t, uint16_t) {
    note("tri");
}
inline void shaded_tex_tri(int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t,
                           int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint16_t,
                           uint16_t, uint16_t, int32_t) {
    note("tri");
}
inline void flat_rect(int32_t, int32_t, int32_t, int32_t, uint16_t) { note("rect"); }
inline void tex_rect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t, uint16_t,
                     uint16_t) {
    note("rect");
}
inline void tex_rect_scaled(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            uint16_t, uint16_t, uint16_t) {
    note("rect");
}
inline void line(int32_t, int32_t, int32_t, int32_t, uint16_t) { note("line"); }
inline void shaded_line(int32_t, int32_t, uint16_t, int32_t, int32_t, uint16_t) { note("line"); }
// Leaves the pixel buffer untouched and answers the pixel count, so 320 x 240 gives 76800.
inline int32_t render(uint32_t*, int32_t, int32_t, int32_t, int32_t w, int32_t h) { return w * h; }
inline void vram_write(int32_t x, int32_t y, uint16_t) { note(cat("write ", args({x, y}))); }
inline uint16_t vram_read(int32_t, int32_t) {
    ++vram_reads;
    note("read");
    return 0;
}
inline void transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t*) {
    note(cat("transfer_in ", args({x, y, w, h})));
}
// Neither logs nor writes: the destination buffer keeps whatever the caller put there.
inline void transfer_out(int32_t, int32_t, int32_t, int32_t, uint16_t*) {}
// Leaves no log entry; the effect shows only through area or get_draw_area().
inline void set_draw_area(int32_t l, int32_t t, int32_t r, int32_t b) {
    area[0] = l, area[1] = t, area[2] = r, area[3] = b;
}
inline void get_draw_area(int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    *l = area[0], *t = area[1], *r = area[2], *b = area[3];
}
inline void set_draw_offset(int32_t, int32_t) {}
inline void hd_note(int32_t k, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    note(cat("note ", args({k, a, b, c, d, e, f})));
}
inline void upload_open(int32_t o) { note(cat("open ", args({o}))); }

// Mandatory slots only; optional ones are filled in by the caller.
inline RendererBackend table(const char* name) {
    // The empty braces value-initialise the table, so a slot not assigned below does not hold an
    // indeterminate value.
    RendererBackend t{};
    t.name = name;
    t.init = init;
    t.set_scale = set_scale;
    t.scale = scale;
    t.set_texture_filter = set_texture_filter;
    t.texture_filter = texture_filter;
    t.set_semi_transparency = set_semi_transparency;
    t.set_mask_bits = set_mask_bits;
    t.set_texture_window = set_texture_window;
    t.set_color_modulation = set_color_modulation;
    t.fill_rect = fill_rect;
    t.copy_rect = copy_rect;
    t.draw_flat_triangle = flat_tri;
    t.draw_gouraud_triangle = gouraud_tri;
    t.draw_textured_triangle = tex_tri;
    t.draw_shaded_textured_triangle = shaded_tex_tri;
    t.draw_flat_rect = flat_rect;
    t.draw_textured_rect = tex_rect;
    t.draw_textured_rect_scaled = tex_rect_scaled;
    t.draw_line = line;
    t.draw_shaded_line = shaded_line;
    t.render_display = render;
    // Shares one function with the slot above, so the result cannot tell which of the two was
    // called.
    t.render_display_hires = render;
    t.vram_write = vram_write;
    t.vram_read = vram_read;
    t.vram_transfer_in = transfer_in;
    t.vram_transfer_out = transfer_out;
    t.set_draw_area = set_draw_area;
    t.get_draw_area = get_draw_area;
    t.set_draw_offset = set_draw_offset;
    return t;
}

}  // namespace fake

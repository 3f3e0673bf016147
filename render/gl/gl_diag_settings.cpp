// Settings and diagnostic records of the OpenGL renderer that the host,
// menus, post effects and the debug server read or set from the emulation
// thread: the wide-triangle recovery count and the JSON quoting the
// post-effect reports use (the coherence and present rings:
// gl_diag_rings.cpp; the antialiasing mode and the fast wide path flag:
// gl_diag_switches.cpp). Every getter and setter that touches state the
// drawing code owns takes the GL context back first.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {
namespace {

struct Diag {
    uint64_t wide_recoveries = 0;
};
Diag d;

}  // namespace

void wide_recovery_count(int32_t n) {
    if (n != 0 && s.ready && wide_draw_active()) ++d.wide_recoveries;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_note_wide_triangle_recovery(int32_t n) {
    if (rth_record_mode()) {
        const uint32_t w = uint32_t(n);
        (void)rth_rec_ints(RC_WIDE_RECOVERY, 0, 1, &w);
        return;
    }
    wide_recovery_count(n);
}

uint64_t gl_renderer_wide_triangle_recovery_count(void) {
    gl_rth_acquire("wide_recovery");
    return d.wide_recoveries;
}

void pfx_json_quote(PfxJsonBuffer* b, const char* text) {
    if (!b || !b->data || b->capacity == 0) return;
    auto room = [&](size_t n) { return b->ok && b->len + n + 1 <= b->capacity; };
    auto put = [&](const char* piece, size_t n) {
        if (!room(n)) {
            b->ok = 0;
            return;
        }
        std::memcpy(b->data + b->len, piece, n);
        b->len += n;
        b->data[b->len] = '\0';
    };
    put("\"", 1);
    for (const char* p = text ? text : ""; *p && b->ok; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char esc[8];
        if (c < 32) {
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            put(esc, 6);
        } else if (c == '"' || c == '\\') {
            esc[0] = '\\', esc[1] = char(c);
            put(esc, 2);
        } else {
            put(reinterpret_cast<const char*>(&c), 1);
        }
    }
    put("\"", 1);
    if (b->len < b->capacity) b->data[b->len] = '\0';
}

}  // extern "C"

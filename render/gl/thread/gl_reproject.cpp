// Depth reprojection of in-between frames. A real frame presented under the
// reprojection method leaves a copy of its displayed picture. For an
// in-between frame, the newest frame's recorded triangles are drawn into a
// class image (2x the display in each direction) holding per texel the
// inverse depth, a class id and the view; a grid with one cell per native
// pixel then moves every warpable pixel with its view's camera motion to the
// in-between instant, and a full-screen fill puts back screen-fixed content
// and the older frame's pixels under moving HUD elements. When the older
// frame has a copy too, its own class image fills what the primary frame's
// warp left open.
#include "render/gl/thread/gl_reproject.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "present/framegen/fg_engine.h"
#include "present/framegen/fg_hud.h"
#include "render/gl/gl_internal.h"

namespace glr {

namespace {

constexpr const char* kClassVs = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_id;
flat out float v_view;
void main() {
    float d = a_pos.z > 0.0 ? clamp((1.0 / a_pos.z) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a_pos.x / u_size.x * 2.0 - 1.0, a_pos.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    v_iz = a_pos.z;
    v_id = a_pos.w;
    v_view = a_view;
}
)";

// The class id and view are flat, so a texel holds whole numbers and never a blend of two
// triangles. Red is the inverse depth, green the id, blue the view, as kGridVs and kFillFs read
// them.
constexpr const char* kClassFs = R"(#version 330 core
in float v_iz;
flat in float v_id;
flat in float v_view;
out vec4 frag;
void main() { frag = vec4(v_iz, v_id, v_view, 1.0); }
)";

// One cell per native pixel, six vertices per cell, no attributes.
constexpr const char* kGridVs = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
flat out float v_bad;
out vec2 v_src;
vec4 class_at(vec2 c) {
    return texelFetch(u_z, ivec2(clamp(c * u_zs, vec2(0.0), u_zsize - 1.0)), 0);
}
bool warpable(vec4 t) {
    return ((t.g > 0.5 && t.g < 1.5) || (t.g > 3.5 && t.g < 4.5)) && t.r > 0.0;
}
vec3 warp(vec2 p, vec4 t) {
    int vi = clamp(int(t.b + 0.5), 0, 3);
    vec4 V = u_view[vi];
    float Z = 1.0 / t.r;
    vec2 rel = p - u_ox;
    vec4 P = vec4((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z, 1.0);
    vec3 Q = vec3(dot(u_M[3 * vi], P), dot(u_M[3 * vi + 1], P), dot(u_M[3 * vi + 2], P));
    Q.z = max(Q.z, max(16.0, 0.25 * Z));
    return vec3(V.z * Q.x / Q.z + V.x + u_ox.x, V.z * Q.y / Q.z + V.y + u_ox.y, Q.z);
}
void main() {
    int cell = gl_VertexID / 6;
    int c = gl_VertexID - cell * 6;
    int cw = int(u_grid.x) - 1;
    vec2 base = vec2(float(cell % cw), float(cell / cw));
    int corner = c == 0 ? 0 : (c == 1 || c == 3) ? 1 : (c == 2 || c == 5) ? 2 : 3;
    vec2 offs[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
    vec2 g = base + offs[corner];
    vec4 t[4];
    bool bad = false;
    for (int k = 0; k < 4; ++k) {
        t[k] = class_at(base + offs[k]);
        if (!warpable(t[k])) bad = true;
    }
    if (!bad && (t[1].b != t[0].b || t[2].b != t[0].b || t[3].b != t[0].b)) bad = true;
    vec3 pos = vec3(g, 0.0);
    if (!bad) {
        vec3 w[4];
        for (int k = 0; k < 4; ++k) w[k] = warp(base + offs[k], t[k]);
        float e = max(max(distance(w[0].xy, w[1].xy), distance(w[0].xy, w[2].xy)),
                      max(distance(w[1].xy, w[3].xy), distance(w[2].xy, w[3].xy)));
        if (e > 1.5) bad = true;
        pos = w[corner];
    }
    float d = bad ? 1.0 : clamp(pos.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
    if (bad) pos.xy = g;
    gl_Position = vec4(pos.x / u_size.x * 2.0 - 1.0, pos.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    v_bad = bad ? 1.0 : 0.0;
    v_src = g;
}
)";

// v_bad comes out the same for the six vertices of a cell, so a cell is kept or dropped as a
// whole. The colour is fetched at v_src, the position before the warp, while the rasteriser has
// placed the cell at its warped position: that is what moves the pixel. texelFetch reads single
// texels, so the warp adds no blur.
constexpr const char* kGridFs = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
flat in float v_bad;
in vec2 v_src;
out vec4 frag;
void main() {
    if (v_bad > 0.0) discard;
    if (u_dbg == 1) {
        frag = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    frag = texelFetch(u_src, ivec2((u_srcorg + v_src) * u_S), 0);
}
)";

// One triangle with corners (-1,-1), (3,-1) and (-1,3) covers the whole viewport. The corners come
// from gl_VertexID, so the draw needs three vertices and no buffer.
constexpr const char* kFillVs = R"(#version 330 core
void main() {
    vec2 p = gl_VertexID == 0 ? vec2(-1.0, -1.0) : gl_VertexID == 1 ? vec2(3.0, -1.0) : vec2(-1.0, 3.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Runs after the warp and decides by class id. Id 3 takes the older frame's pixel if there is one,
// id 0 (cleared texels, rectangles) takes the source pixel at the same place, and the other ids
// are discarded, so what the warp or the first blit left there stays. A fragment 10.5 pixels from
// the origin at scale 4 is native 2.625 and reads class texel 5.
constexpr const char* kFillFs = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
out vec4 frag;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    vec4 z = texelFetch(u_z, ivec2(clamp(p * 2.0, vec2(0.0), u_zsize - 1.0)), 0);
    ivec2 t = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    float id = z.g;
    if (u_dbg == 2) {
        frag = vec4((id > 0.5 && id < 1.5) ? 0.0 : 1.0, (id > 1.5 && id < 2.5) ? 1.0 : 0.0,
                    (id > 2.5 && id < 3.5) ? 1.0 : (id < 0.5 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (id > 2.5 && id < 3.5) {
        frag = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
        return;
    }
    if (id > 0.5) discard;
    frag = texelFetch(u_src, t, 0);
}
)";

// A presented picture kept at surface resolution. rec is the number of the frame record it belongs
// to, or -1 while the slot holds nothing usable; w and h are in surface pixels, native size times
// scale.
struct RealCopy {
    int32_t rec = -1;
    GLuint fbo = 0, tex = 0;
    int32_t scale = 0, h = 0, w = 0;
    uint64_t flip = 0;  // the flip count when it was taken
};

// key names the frame the contents were built for. It is set to 0 before a rebuild and to the real
// key after the last step, so an image whose build stopped half-way is not reused.
struct ClassImage {
    GLuint tex = 0, ds = 0, fbo = 0;
    int32_t w = 0, h = 0;
    uint64_t key = 0;
};

// One keyed vertex of the newest frame with the kind and view of its placement. build_older sorts
// these by key and looks up the older frame's vertices in them.
struct KeyEntry {
    uint32_t key;
    uint8_t kind;
    int8_t view;
    uint8_t pad[2];
};
static_assert(sizeof(KeyEntry) == 8);

// Uniform locations start at -1, which glUniform calls ignore, so a uniform the GLSL compiler
// removed does no harm. The same holds for the two structs below.
struct ClassProgram {
    GLuint prog = 0;
    GLint size = -1;
};
struct GridProgram {
    GLuint prog = 0;
    GLint z = -1, zsize = -1, zs = -1, grid = -1, size = -1, ox = -1, view = -1, M = -1, dbias = -1, src = -1,
          srcorg = -1, S = -1, dbg = -1;
};
struct FillProgram {
    GLuint prog = 0;
    GLint src = -1, z = -1, zsize = -1, org = -1, srcorg = -1, S = -1, prev = -1, has_prev = -1, dbg = -1;
};

// All state of the reprojection. The heap buffers grow and are reused from frame to frame, and the
// vertex stream is shared by both class images, which are built one after the other.
struct Rp {
    RealCopy copy[2];
    // Starting at 1 makes the first save go to slot 0.
    int32_t last_copy = 1;  // the slot written last
    ClassImage cur, older;
    float* verts = nullptr;
    uint32_t verts_cap = 0;  // floats
    GLuint vbo = 0, vao = 0, vao_empty = 0;
    uint8_t* hud = nullptr;
    uint32_t hud_count = 0, hud_cap = 0;
    float* ratios = nullptr;
    uint32_t ratios_cap = 0;  // floats
    KeyEntry* keys = nullptr;
    uint32_t keys_count = 0, keys_cap = 0;
    ClassProgram cls;
    GridProgram grid;
    FillProgram fill;
    int32_t debug = 0;
    bool no_prev = false;
};
Rp rp;

// Callers store the returned pointer and the new capacity only when it is not null, so a failed
// growth leaves the previous buffer in use. rp_free passes a size of 0 for each buffer.
void* grow(void* p, size_t bytes) { return g_fg_realloc(p, bytes); }

// Reports one-off work, such as creating a texture or building the programs, to the cost tracker.
// The tracker is set up here on first use, as this may run before anything else has done so.
void cold(int n) {
    FgEngine& e = fg_engine();
    if (!e.cost_ready) fg_cost_init(&e.cost, 2.0, 16.0), e.cost_ready = 1;
    fg_cost_cold(&e.cost, uint32_t(n));
}

// Resetting the whole struct also clears the size and key, so the next use allocates and draws the
// image again.
void free_image(ClassImage& c) {
    if (c.fbo) gl.DeleteFramebuffers(1, &c.fbo);
    if (c.ds) gl.DeleteRenderbuffers(1, &c.ds);
    if (c.tex) gl.DeleteTextures(1, &c.tex);
    c = ClassImage{};
}

void free_copy(RealCopy& c) {
    if (c.fbo) gl.DeleteFramebuffers(1, &c.fbo);
    if (c.tex) gl.DeleteTextures(1, &c.tex);
    c = RealCopy{};
}

// A class image of w x h texels: RGBA32F colour, depth and stencil.
bool alloc_image(ClassImage& c, int32_t w, int32_t h) {
    // Any earlier image goes first, and w and h are set only after the completeness check. After a
    // failure the size is therefore 0 and the next call tries again.
    free_image(c);
    // Float texels hold the inverse depth and the whole-number ids unscaled; a normalised format
    // would clamp them to 0..1.
    c.tex = make_tex(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    gl.GenRenderbuffers(1, &c.ds);
    gl.BindRenderbuffer(GL_RENDERBUFFER, c.ds);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.GenFramebuffers(1, &c.fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, c.fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.tex, 0);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, c.ds);
    const GLenum st = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (st != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("fennrel: GL FBO incomplete (0x%X)\n", unsigned(st));
        free_image(c);
        return false;
    }
    c.w = w, c.h = h;
    return true;
}

// The vertex stream: five floats a vertex (x, y, iz, id, view).
bool push_vertex(uint32_t& n, float x, float y, float iz, float id, float view) {
    // n counts floats, not vertices. The first buffer of 0x50000 floats holds 65536 vertices of
    // five floats, and it doubles from there. On failure n is unchanged and the caller gives up
    // the whole image.
    if (n + 5 > rp.verts_cap) {
        const uint32_t cap = rp.verts_cap ? rp.verts_cap * 2 : 0x50000;
        auto* p = static_cast<float*>(grow(rp.verts, size_t(cap) * sizeof(float)));
        if (!p) return false;
        rp.verts = p;
        rp.verts_cap = cap;
    }
    float* v = rp.verts + n;
    v[0] = x, v[1] = y, v[2] = iz, v[3] = id, v[4] = view;
    n += 5;
    return true;
}

// Two triangles with inverse depth, id and view all 0. Id 0 puts them in the group draw_stream
// draws without a depth test, and makes the fill shader copy the source pixel there.
bool push_quad(uint32_t& n, float x0, float y0, float x1, float y1) {
    return push_vertex(n, x0, y0, 0, 0, 0) && push_vertex(n, x1, y0, 0, 0, 0) && push_vertex(n, x0, y1, 0, 0, 0) &&
           push_vertex(n, x1, y0, 0, 0, 0) && push_vertex(n, x1, y1, 0, 0, 0) && push_vertex(n, x0, y1, 0, 0, 0);
}

bool push_tri(uint32_t& n, const FgPrim& p, int32_t xoff, const float iz[3], int32_t id, int32_t view) {
    // xoff is in native pixels and is added before doubling to class texels: sx 10 with xoff 5
    // lands at 30. The grid shader subtracts the same offset (u_ox) before it undoes the
    // projection, so both must be given the same value.
    for (int k = 0; k < 3; ++k)
        if (!push_vertex(n, (p.sx[k] + float(xoff)) * 2, p.sy[k] * 2, iz[k], float(id), float(view))) return false;
    return true;
}

// These tests rely on the ids between the two named ends being consecutive; projected triangles
// have an id outside that run.
bool is_rect(uint16_t id) { return id >= FGC_FLAT_RECT && id <= FGC_TEX_RECT_SCALED; }
bool is_tri(uint16_t id) { return (id >= FGC_FLAT_TRI && id <= FGC_SHADED_TEX_TRI) || id == FGC_PROJECTED; }

// A word beyond the end of the payload reads as 0, so a short record gives zero sizes instead of a
// read past its end. memcpy allows for a payload that is not aligned.
int32_t word(const FgCmdView& v, uint32_t i) {
    int32_t w = 0;
    if (4 * i + 4 <= v.len) std::memcpy(&w, v.payload + 4 * i, 4);
    return w;
}

// The rectangle of a rectangle command in class texels, relative to the
// record's display origin.
bool push_rect(uint32_t& n, const FgFrameRecord* r, const FgCmdView& v, int32_t xoff) {
    // Words 0 to 3 are x, y, width and height. With x 100, display origin 64, xoff 0 and width 16,
    // the rectangle runs from class texel 72 to 104.
    const float x = float(word(v, 0) - r->disp_x + xoff), y = float(word(v, 1) - r->disp_y);
    const float w = float(word(v, 2)), h = float(word(v, 3));
    return push_quad(n, x * 2, y * 2, (x + w) * 2, (y + h) * 2);
}

float extent(const float* a) { return std::max({a[0], a[1], a[2]}) - std::min({a[0], a[1], a[2]}); }
// True only if all three source keys are 0. A triangle with some of its keys is not keyless, so it
// gets neither the keyed nor the depth-only treatment in full.
bool keyless(const FgPrim& p) { return !p.keys[0] && !p.keys[1] && !p.keys[2]; }

int float_cmp(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}
// Compares instead of subtracting: the difference of two unsigned keys can wrap and give the wrong
// sign. The same function serves qsort and bsearch, which must agree on the order.
int key_cmp(const void* a, const void* b) {
    const uint32_t x = static_cast<const KeyEntry*>(a)->key, y = static_cast<const KeyEntry*>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Draws the first n floats of the vertex stream into the bound class image
// in runs: anchored and far geometry depth-tested, the rest on top.
void draw_stream(uint32_t n, int32_t tw, int32_t th) {
    // Expects clear_image to have run just before, as that binds the framebuffer, sets the
    // viewport and turns the depth test on.
    if (n == 0) return;
    gl.UseProgram(rp.cls.prog);
    gl.Uniform2f(rp.cls.size, float(tw), float(th));
    gl.BindVertexArray(rp.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, rp.vbo);
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * 4, rp.verts, GL_STREAM_DRAW);
    // A triangle is 15 floats, three vertices of five. The id sits at offset 3 of its first
    // vertex, and push_tri and push_quad give all three vertices the same id.
    const uint32_t tris = n / 15;
    // Group 0 is ids 1 and 4, the same ranges kGridVs accepts as warpable. A change to the class
    // ids has to be made in both places.
    auto group = [](float id) { return (id > 0.5f && id < 1.5f) || (id > 3.5f && id < 4.5f) ? 0 : 1; };
    uint32_t start = 0;
    // Neighbouring triangles of one group share a draw call, but the stream is not sorted: command
    // order decides what lies on top where the depth test is off.
    while (start < tris) {
        const int g = group(rp.verts[start * 15 + 3]);
        uint32_t end = start + 1;
        while (end < tris && group(rp.verts[end * 15 + 3]) == g) ++end;
        if (g == 0) {
            gl.DepthFunc(GL_LESS);
            gl.DepthMask(GL_TRUE);
        } else {
            // These triangles carry inverse depth 0, which the shader turns into the nearest
            // depth. Writing it would block all later depth-tested geometry, so the depth mask is
            // off and a later anchored triangle can still cover them.
            gl.DepthFunc(GL_ALWAYS);
            gl.DepthMask(GL_FALSE);
        }
        gl.DrawArrays(GL_TRIANGLES, GLint(start * 3), GLsizei((end - start) * 3));
        start = end;
    }
    // glClear obeys the depth mask, so leaving it off would make a later depth clear do nothing.
    gl.DepthMask(GL_TRUE);
    gl.BindVertexArray(0);
}

// Colour 0 means inverse depth 0 and id 0, so texels no triangle covers are not warped and the
// fill takes them from the source picture. Framebuffer, viewport and depth test stay set for
// draw_stream. The scissor test must be off, since it would limit the clear.
void clear_image(const ClassImage& c) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, c.fbo);
    gl.Viewport(0, 0, c.w, c.h);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearDepth(1.0);
    gl.DepthMask(GL_TRUE);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.Enable(GL_DEPTH_TEST);
}

// Returns the first match, or -1. With need_valid false a view whose camera fit failed can be
// returned too, and the caller has to check valid itself.
int find_view_by_key(const RpViews& views, uint32_t key, bool need_valid) {
    for (uint32_t v = 0; v < views.count && v < 4; ++v)
        if (views.key[v] == key && (!need_valid || views.valid[v])) return int(v);
    return -1;
}

// The copy of the record numbered `index` taken `back` flips ago (0: the
// newest frame's, 1: the older frame's). Record numbers are reused, so a
// copy is matched by its flip too: a reused number whose present kept no
// copy never takes the picture of the frame that had it before.
const RealCopy* copy_of(int index, uint64_t back) {
    // The test flips >= back keeps the unsigned subtraction from wrapping in the first flips. With
    // 7 flips and back 1, only a copy taken at flip 6 matches.
    const uint64_t flips = fg_engine().flips;
    for (const RealCopy& c : rp.copy)
        if (index >= 0 && c.rec == index && c.fbo && flips >= back && c.flip == flips - back) return &c;
    return nullptr;
}

// Records are identified by their address inside the engine. A record from elsewhere gives -1, for
// which copy_of finds no copy.
int record_index(const FgFrameRecord* r) {
    FgEngine& e = fg_engine();
    for (int i = 0; i < 4; ++i)
        if (r == &e.rec[i]) return i;
    return -1;
}

// The older frame's class image: its triangles classed through the newest
// frame's placements of the same GTE sources.
int build_older(const FgFrameRecord* newest, const FgFrameRecord* older, int32_t tw, int32_t th, int32_t xoff,
                float max_area, const RpViews& views) {
    FgEngine& e = fg_engine();
    // Returning 0 anywhere in this function means no older image this time. The caller has set its
    // key to 0 beforehand, so the next in-between frame tries again.
    if (!older->valid || !older->prim_map) return 0;
    // Key table of the newest frame's placed vertices.
    const uint32_t need = newest->prims.count * 3;
    if (need > rp.keys_cap) {
        auto* k = static_cast<KeyEntry*>(grow(rp.keys, size_t(std::max<uint32_t>(need, 1)) * sizeof(KeyEntry)));
        if (!k) return 0;
        rp.keys = k;
        rp.keys_cap = std::max<uint32_t>(need, 1);
    }
    rp.keys_count = 0;
    for (uint32_t i = 0; i < newest->prims.count; ++i)
        for (int k = 0; k < 3; ++k) {
            const uint32_t key = newest->prims.items[i].keys[k];
            // Key 0 means no source. A vertex shared by several triangles enters the table more
            // than once, and bsearch may return any of its entries. Without a placement the entry
            // gets kind 0 and view -1, which fails the view test below.
            if (!key) continue;
            const FgVertexPlacement* pl = e.placement && i < e.placement_cap ? &e.placement[i * 3 + k] : nullptr;
            rp.keys[rp.keys_count++] = KeyEntry{key, pl ? pl->kind : uint8_t(0), pl ? pl->view : int8_t(-1), {0, 0}};
        }
    if (rp.keys_count) std::qsort(rp.keys, rp.keys_count, sizeof(KeyEntry), key_cmp);
    if (rp.older.w != tw || rp.older.h != th || !rp.older.fbo) {
        if (!alloc_image(rp.older, tw, th)) return 0;
    }
    // Measured on the older frame's own triangles, because it scales that frame's depth values
    // below.
    const float r = rp_pz_scale(older);
    // The same 15 percent limit as views.small_limit, since the caller passes the largest view
    // area.
    const float limit = max_area * 0.15f;
    uint32_t n = 0;
    for (uint32_t c = 0; c < older->count; ++c) {
        const FgCmdView cv = fg_record_cmd(older, c);
        if (is_rect(cv.id)) {
            if (!push_rect(n, older, cv, xoff)) return 0;
            continue;
        }
        if (!is_tri(cv.id)) continue;
        // Maps a command to its triangle in the primitive list; a negative entry means the command
        // has none.
        const int32_t pi = older->prim_map[c];
        if (pi < 0) continue;
        const FgPrim& p = older->prims.items[pi];
        int32_t cls = RP_FIXED, view = 0;
        float iz[3] = {0, 0, 0};
        bool object = false;
        // Keyed triangles get their view through the newest frame. The depth-only branch below
        // needs all three keys to be 0, so a triangle with just the first key missing stays
        // screen-fixed.
        if (p.keys[0]) {
            int32_t v0 = -1;
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                // Written as a negated comparison so that a NaN depth is rejected too.
                if (!p.keys[k] || !(p.Z[k] >= 1)) {
                    ok = false;
                    break;
                }
                const KeyEntry probe{p.keys[k], 0, 0, {0, 0}};
                const auto* hit = rp.keys_count ? static_cast<const KeyEntry*>(
                                                      std::bsearch(&probe, rp.keys, rp.keys_count, sizeof(KeyEntry), key_cmp))
                                                : nullptr;
                int32_t v;
                // Kind 2 is an object's placement. One such vertex is enough to class the whole
                // triangle as an object, and the other vertices are not looked up.
                if (hit && hit->kind == 2) {
                    object = true;
                    ok = false;
                    break;
                }
                // A source the newest frame no longer has, for example because it left the
                // picture, falls back to the view with this triangle's view key.
                if (hit)
                    v = hit->view;
                else
                    v = find_view_by_key(views, p.view_key, false);
                // All three vertices must lie in one view, as a class texel holds a single view
                // and the warp applies one matrix per view.
                if (v < 0 || (k > 0 && v != v0)) {
                    ok = false;
                    break;
                }
                if (k == 0) v0 = v;
            }
            // The range checks come first because they guard the array reads after them. Views
            // below the size limit stay screen-fixed.
            if (ok && v0 >= 0 && v0 <= 3 && uint32_t(v0) < views.count && views.valid[v0] && views.area[v0] >= limit) {
                cls = RP_ANCHORED, view = v0;
                for (int k = 0; k < 3; ++k) iz[k] = 1.0f / p.Z[k];
            }
        } else if (keyless(p) && p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1) {
            const int v = find_view_by_key(views, p.view_key, true);
            if (v >= 0 && views.area[v] >= limit) {
                cls = RP_ANCHORED, view = v;
                // Keyless triangles have no source Z, so the recorded depth is brought to that
                // scale first. With r 4 and depth 50, Z is taken as 200 and the inverse depth is
                // 0.005.
                for (int k = 0; k < 3; ++k) iz[k] = 1.0f / (r * p.depth[k]);
            }
        }
        if (object) {
            cls = RP_OBJECT;
            // An object wider than 96 or taller than 64 native pixels is treated as distant
            // background if its view is known. The inverse depth of 1e-6 stands for a distance of
            // a million, where the camera's turning still moves it but its translation hardly
            // does.
            if (extent(p.sx) > 96 || extent(p.sy) > 64) {
                const int j = find_view_by_key(views, p.view_key, true);
                if (j >= 0) {
                    cls = RP_FAR, view = j;
                    iz[0] = iz[1] = iz[2] = 1e-6f;
                }
            }
        }
        if (!push_tri(n, p, xoff, iz, cls, view)) return 0;
    }
    clear_image(rp.older);
    draw_stream(n, tw, th);
    gl.Disable(GL_DEPTH_TEST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// The state this module changes and puts back. Framebuffer, program and vertex array bindings are
// not in it: fg_reproject leaves those at 0 on both its success and its failure path.
struct SavedGl {
    GLint viewport[4], scissor_box[4], scissor, blend, stencil, depth, depth_mask, depth_func, stencil_mask;
};
SavedGl save_gl() {
    SavedGl g{};
    gl.GetIntegerv(GL_VIEWPORT, g.viewport);
    gl.GetIntegerv(GL_SCISSOR_BOX, g.scissor_box);
    gl.GetIntegerv(GL_SCISSOR_TEST, &g.scissor);
    gl.GetIntegerv(GL_BLEND, &g.blend);
    gl.GetIntegerv(GL_STENCIL_TEST, &g.stencil);
    gl.GetIntegerv(GL_DEPTH_TEST, &g.depth);
    gl.GetIntegerv(GL_DEPTH_WRITEMASK, &g.depth_mask);
    gl.GetIntegerv(GL_DEPTH_FUNC, &g.depth_func);
    gl.GetIntegerv(GL_STENCIL_WRITEMASK, &g.stencil_mask);
    return g;
}
void enable(GLenum cap, GLint on) { on ? gl.Enable(cap) : gl.Disable(cap); }
void restore_gl(const SavedGl& g) {
    gl.Viewport(g.viewport[0], g.viewport[1], g.viewport[2], g.viewport[3]);
    gl.Scissor(g.scissor_box[0], g.scissor_box[1], g.scissor_box[2], g.scissor_box[3]);
    enable(GL_SCISSOR_TEST, g.scissor);
    enable(GL_BLEND, g.blend);
    enable(GL_STENCIL_TEST, g.stencil);
    enable(GL_DEPTH_TEST, g.depth);
    gl.DepthMask(g.depth_mask ? GL_TRUE : GL_FALSE);
    gl.DepthFunc(GLenum(g.depth_func));
    gl.StencilMask(GLuint(g.stencil_mask));
}

}  // namespace

void rp_save_copy(const FgFrameRecord* record, int index) {
    // Called with the index that rp_has_copy and fg_reproject later look up. If no copy can be
    // made it returns quietly, and those lookups then find nothing for this frame.
    if (!s.ready || !s.hr_fbo || !record) return;
    // The two slots alternate, so the copy written last survives as the older frame's picture.
    const int32_t slot = 1 - rp.last_copy;
    RealCopy& c = rp.copy[slot];
    // Cleared before anything can fail, so an early return below cannot leave the slot's old
    // picture under a valid record number.
    c.rec = -1;
    // A wide frame is copied from its wide surface (the one made for its
    // display x), all its columns; otherwise from the VRAM surface.
    GLuint src = s.hr_fbo;
    int32_t S = std::max(s.surface_scale, 1), sx = record->disp_x, w = record->disp_w;
    if (record->wide_present && record->wide_width > 0 && record->wide_width == s.wide.width)
        for (const WideSlot& ws : s.wide.slot)
            if (ws.fbo && ws.key == record->disp_x) {
                // The wide surface begins at its own column 0, so the display x that chose it is
                // not used as an offset into it.
                src = ws.fbo, S = std::max(ws.scale, 1), sx = 0, w = record->wide_width;
                break;
            }
    // Rows outside 0 to 511 are cut off. A display that runs over the edge gives a copy shorter
    // than disp_h * S, which fg_reproject then refuses because its height does not match.
    const int32_t y0 = std::max(record->disp_y, 0), y1 = std::min(record->disp_y + record->disp_h, 512);
    if (w <= 0 || y1 <= y0) return;
    const int32_t tw = w * S, th = (y1 - y0) * S;
    // The texture is reused while the size stays the same. A 320 x 240 picture at scale 4 needs
    // 1280 x 960.
    if (!c.fbo || c.w != tw || c.h != th) {
        free_copy(c);
        c.tex = make_tex(GL_RGBA8, tw, th, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&c.fbo, c.tex, 0)) {  // it says why
            free_copy(c);
            return;
        }
        c.w = tw, c.h = th;
        cold(3);
    }
    // Triangles still waiting in a batch have to reach the surface before it is copied, or they
    // would be missing from the picture.
    flush_batches();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, src);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, c.fbo);
    // The scissor test also limits blits, so an active one would cut the copy.
    gl.Disable(GL_SCISSOR_TEST);
    gl.BlitFramebuffer(sx * S, y0 * S, (sx + w) * S, y1 * S, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    c.scale = S;
    // Record number and flip are filled in last, once the picture is really there.
    c.rec = index;
    c.flip = fg_engine().flips;
    rp.last_copy = slot;
}

// Asks for a copy made at the current flip. As soon as the flip count moves on, the same index
// gives 0 until another copy is saved.
int rp_has_copy(int index) { return copy_of(index, 0) ? 1 : 0; }

// One byte per triangle of the newest frame, filled when fg_reproject rebuilds that frame's class
// image. The buffer belongs to this module and may move the next time it grows, so the pointer
// should not be kept.
const uint8_t* rp_hud_bytes(uint32_t* count) {
    *count = rp.hud ? rp.hud_count : 0;
    return rp.hud;
}

int rp_resources() {
    // The programs double as the "already set up" mark: locations, buffers and vertex arrays are
    // made in the same pass that first has all three.
    if (rp.cls.prog && rp.grid.prog && rp.fill.prog) return 1;
    cold(4);
    if (!rp.fill.prog) rp.fill.prog = build_program_ex(kFillVs, kFillFs, 0);
    if (!rp.cls.prog) rp.cls.prog = build_program_ex(kClassVs, kClassFs, 0);
    if (!rp.grid.prog) rp.grid.prog = build_program_ex(kGridVs, kGridFs, 0);
    // The view and matrix arrays are set through glUniform4fv, so the warp cannot work without
    // that entry point.
    if (rp.fill.prog && rp.cls.prog && rp.grid.prog && gl.Uniform4fv) {
        auto loc = [](GLuint p, const char* n) { return gl.GetUniformLocation(p, n); };
        rp.cls.size = loc(rp.cls.prog, "u_size");
        const GLuint g = rp.grid.prog;
        rp.grid.z = loc(g, "u_z"), rp.grid.zsize = loc(g, "u_zsize"), rp.grid.zs = loc(g, "u_zs");
        rp.grid.grid = loc(g, "u_grid"), rp.grid.size = loc(g, "u_size"), rp.grid.ox = loc(g, "u_ox");
        rp.grid.view = loc(g, "u_view"), rp.grid.M = loc(g, "u_M"), rp.grid.dbias = loc(g, "u_dbias");
        rp.grid.src = loc(g, "u_src"), rp.grid.srcorg = loc(g, "u_srcorg"), rp.grid.S = loc(g, "u_S");
        rp.grid.dbg = loc(g, "u_dbg");
        const GLuint f = rp.fill.prog;
        rp.fill.src = loc(f, "u_src"), rp.fill.z = loc(f, "u_z"), rp.fill.zsize = loc(f, "u_zsize");
        rp.fill.org = loc(f, "u_org"), rp.fill.srcorg = loc(f, "u_srcorg"), rp.fill.S = loc(f, "u_S");
        rp.fill.prev = loc(f, "u_prev"), rp.fill.has_prev = loc(f, "u_has_prev"), rp.fill.dbg = loc(f, "u_dbg");
        // Developer switches: PSX_RP_DEBUG=1 paints the grid's source
        // positions, 2 the class map; PSX_RP_NOPREV=1 keeps the primary
        // frame's own pixels under moving HUD elements.
        const char* dbg = std::getenv("PSX_RP_DEBUG");
        rp.debug = dbg ? std::atoi(dbg) : 0;
        if (rp.debug < 0 || rp.debug > 2) {
            std::printf("fennrel: PSX_RP_DEBUG=%s is not 0, 1 or 2; taken as 0\n", dbg);
            rp.debug = 0;
        }
        const char* np = std::getenv("PSX_RP_NOPREV");
        // Unset, empty or beginning with 0 means off; any other value turns it on.
        rp.no_prev = np && *np && *np != '0';
        gl.GenBuffers(1, &rp.vbo);
        gl.GenVertexArrays(1, &rp.vao);
        gl.BindVertexArray(rp.vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, rp.vbo);
        gl.EnableVertexAttribArray(0);
        // The stride of 20 bytes is the five floats push_vertex writes: x, y, inverse depth and id
        // at offset 0, the view at offset 16.
        gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
        gl.EnableVertexAttribArray(1);
        gl.VertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
        gl.BindVertexArray(0);
        // The grid and fill draws read no attributes, but a core profile still requires a vertex
        // array to be bound.
        gl.GenVertexArrays(1, &rp.vao_empty);
        return 1;
    }
    // The programs cannot be built here: in-between frames are redrawn.
    std::printf("fennrel: Smooth motion reprojection is unavailable (its programs did not build); redraw instead\n");
    // Changing the method here stops later frames from trying the same failing build again through
    // this path.
    fg_engine().method = FG_METHOD_REPLAY;
    return 0;
}

// Returns the median of Z / depth over vertices that have both, which turns a recorded depth into
// source Z units. The median ignores a few odd vertices that would pull an average away.
float rp_pz_scale(const FgFrameRecord* r) {
    const uint32_t need = r->prims.count * 3;
    if (need > rp.ratios_cap) {
        auto* p = static_cast<float*>(grow(rp.ratios, size_t(need) * sizeof(float)));
        if (!p) return 1.0f;
        rp.ratios = p;
        rp.ratios_cap = need;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < r->prims.count; ++i) {
        const FgPrim& p = r->prims.items[i];
        for (int k = 0; k < 3; ++k)
            if (p.keys[k] && p.Z[k] >= 1 && p.depth[k] >= 1) rp.ratios[n++] = p.Z[k] / p.depth[k];
    }
    // With fewer than 16 samples the median is not trusted and the scale is 1. With 20 samples the
    // value at sorted index 10 is returned.
    if (n <= 15) return 1.0f;
    std::qsort(rp.ratios, n, sizeof(float), float_cmp);
    return rp.ratios[n / 2];
}

// Returns 1 when an object's triangle moves by itself and not just with the camera. Missing
// placements, a vertex that is not kind 2, or a view without a usable camera fit give 0, and
// rp_classify then treats kind 2 vertices like anchored ones.
int rp_is_car(const FgPrimList* prims, uint32_t index) {
    FgEngine& e = fg_engine();
    if (!e.placement || index >= prims->count || index >= e.placement_cap) return 0;
    const FgVertexPlacement* pl = e.placement + index * 3;
    float M[3][9], c[3][3];
    for (int k = 0; k < 3; ++k) {
        if (pl[k].kind != 2 || pl[k].view < 0) return 0;
        if (!fg_view_affine(&e.fit, pl[k].view, M[k], c[k], 0.0)) return 0;
    }
    // An object's placement holds where it was in the older frame; the
    // camera's motion takes the vertex back to that frame. A vertex far from
    // where the camera alone would have put it moves on its own.
    const FgPrim& p = prims->items[index];
    for (int k = 0; k < 3; ++k) {
        const float P[3] = {p.X[k], p.Y[k], p.Z[k]};
        float q[3];
        for (int r = 0; r < 3; ++r) q[r] = M[k][r * 3] * P[0] + M[k][r * 3 + 1] * P[1] + M[k][r * 3 + 2] * P[2] + c[k][r];
        const float dx = q[0] - pl[k].X, dy = q[1] - pl[k].Y, dz = q[2] - pl[k].Z;
        // The tolerance grows with distance: 4 percent of Z + 1, so about 40 units at Z 1000. One
        // vertex beyond it is enough.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > (std::fabs(p.Z[k]) + 1) * 0.04f) return 1;
    }
    return 0;
}

// Tries the classes from most to least certain: anchored through placements, anchored through
// recorded depth, screen-fixed or HUD, far background, and object for the rest. view and iz are
// written in every case and stay 0 for classes that are not warped.
int32_t rp_classify(const FgPrim& p, const FgVertexPlacement* pl, int car, const RpViews& views, float ratio,
                    uint8_t hud, int32_t* view, float iz[3]) {
    *view = 0;
    iz[0] = iz[1] = iz[2] = 0;
    auto estimated = [&](int v) { return views.estimate[v][3] > 0; };
    // The view its anchored vertices agree on (-1: none or disagreeing).
    int anchored = 0, av = -1;
    bool agree = true;
    for (int k = 0; k < 3; ++k) {
        // Kind 2 vertices count as anchored when the triangle follows the camera, that is, when
        // rp_is_car gave 0.
        const bool a = pl && (pl[k].kind == 1 || (pl[k].kind == 2 && !car)) && p.Z[k] >= 1;
        if (!a) continue;
        ++anchored;
        // A vertex without a view still counts as anchored but has no vote, so the view comes from
        // the others.
        if (pl[k].view < 0) continue;
        if (av < 0)
            av = pl[k].view;
        else if (pl[k].view != av)
            agree = false;
    }
    if (!agree) av = -1;
    // Besides agreement, the view needs a camera fit and a projection estimate, since the warp
    // shader divides by the estimated focal length. Small views are left to the screen-fixed case
    // below.
    if (anchored == 3 && av >= 0 && av <= 3 && uint32_t(av) < views.count && estimated(av) && views.valid[av] &&
        views.area[av] >= views.small_limit) {
        *view = av;
        for (int k = 0; k < 3; ++k) iz[k] = 1.0f / p.Z[k];
        return RP_ANCHORED;
    }
    const bool no_key = keyless(p);
    if (no_key && p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1) {
        const int v = find_view_by_key(views, p.view_key, true);
        if (v >= 0 && estimated(v) && views.area[v] >= views.small_limit) {
            *view = v;
            for (int k = 0; k < 3; ++k) iz[k] = 1.0f / (ratio * p.depth[k]);
            return RP_ANCHORED;
        }
    }
    // Small views are handled like keyless triangles: neither follows the main camera. The hud
    // byte then chooses between the two classes.
    if (no_key || (av >= 0 && av <= 3 && uint32_t(av) < views.count && views.area[av] < views.small_limit))
        return hud ? RP_HUD : RP_FIXED;
    if (extent(p.sx) > 96 || extent(p.sy) > 64) {
        int v = av;
        // If the vertices named no view or disagreed, the first vertex with a view decides. That
        // is close enough for far geometry, which uses no depth of its own.
        if (v < 0) {
            v = pl ? pl[2].view : -1;
            for (int k = 0; k < 3 && pl; ++k)
                if (pl[k].view >= 0) {
                    v = pl[k].view;
                    break;
                }
        }
        if (v >= 0 && v <= 3 && uint32_t(v) < views.count && views.valid[v] && estimated(v)) {
            *view = v;
            iz[0] = iz[1] = iz[2] = 1e-6f;
            return RP_FAR;
        }
    }
    return RP_OBJECT;
}

// Draws the picture at phase between the older frame (0) and the newest (1) into dst_fbo at native
// position x, y times scale. Returns 1 on success. A 0 after the state was saved is also counted
// in reproject_fallback, and the destination may by then already hold the first blit.
int fg_reproject(const FgFrameRecord* newest, const FgFrameRecord* older, GLuint dst_fbo, int32_t x, int32_t y,
                 int32_t w, int32_t h, int32_t scale, double phase, int32_t xoff) {
    if (h < 1 || w < 1 || !rp_resources()) return 0;
    FgEngine& e = fg_engine();
    const FgCameraFit& fit = e.fit;
    const uint32_t nprims = newest->prims.count;
    // Placements are used only if they cover all triangles, so place can be indexed without
    // further checks.
    const FgVertexPlacement* place = e.placement && nprims <= e.placement_cap ? e.placement : nullptr;
    // Per-view projection estimate from the camera-placed vertices.
    RpViews views{};
    // Four is the size of u_view in the grid shader, which also has three matrix rows per view.
    views.count = std::min<uint32_t>(fit.views, 4);
    double sum[4][3] = {}, cnt[4] = {};
    for (uint32_t i = 0; i < nprims && place; ++i) {
        const FgPrim& p = newest->prims.items[i];
        for (int k = 0; k < 3; ++k) {
            const FgVertexPlacement& q = place[i * 3 + k];
            if (q.kind != 1 || q.view < 0 || q.view > 3 || !(p.Z[k] >= 1) || !(p.H[k] > 0)) continue;
            // From sx = cx + H * X / Z, the centre is cx = sx - H * X / Z. With sx 200, H 256, X
            // 100 and Z 512 the centre is 150. The mean over all camera-placed vertices of a view
            // is used.
            sum[q.view][0] += p.sx[k] - p.H[k] * p.X[k] / p.Z[k];
            sum[q.view][1] += p.sy[k] - p.H[k] * p.Y[k] / p.Z[k];
            sum[q.view][2] += p.H[k];
            cnt[q.view] += 1;
        }
    }
    float largest = 0;
    for (int v = 0; v < 4; ++v) {
        if (cnt[v] > 0) {
            views.estimate[v][0] = float(sum[v][0] / cnt[v]);
            views.estimate[v][1] = float(sum[v][1] / cnt[v]);
            views.estimate[v][2] = float(sum[v][2] / cnt[v]);
            views.estimate[v][3] = 1;
        } else {
            views.estimate[v][0] = views.estimate[v][1] = 0;
            // The shader divides by this focal length, so a view without samples gets 1 and not 0.
            // The fourth value marks whether there is an estimate.
            views.estimate[v][2] = 1;
            views.estimate[v][3] = 0;
        }
        if (uint32_t(v) < views.count) {
            const float* b = fit.view[v].box;
            views.area[v] = (b[2] - b[0]) * (b[3] - b[1]);
            views.valid[v] = fit.view[v].ok ? 1 : 0;
            views.key[v] = fit.view[v].key;
            largest = std::max(largest, views.area[v]);
        }
    }
    // If the largest view covers 320 x 240, 76800 pixels, the limit is 11520, and an 80 x 60 view
    // with 4800 counts as small.
    views.small_limit = 0.15f * largest;

    const SavedGl saved = save_gl();
    // Off for the blit and the class image clears below, all of which the scissor test would
    // limit.
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_STENCIL_TEST);
    // From here on failures must leave through this function, or the caller's GL state is not put
    // back.
    auto fail = [&] {
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.UseProgram(0);
        gl.BindVertexArray(0);
        restore_gl(saved);
        ++e.reproject_fallback;
        return 0;
    };
    const int nidx = record_index(newest), oidx = older ? record_index(older) : -1;
    const RealCopy* ncopy = copy_of(nidx, 0);
    // The newest frame's own picture is required, and in exactly the size asked for, because the
    // shaders address it texel by texel.
    if (!ncopy || ncopy->scale != scale || ncopy->w != w * scale || ncopy->h != h * scale) return fail();
    const RealCopy* ocopy = older ? copy_of(oidx, 1) : nullptr;
    const bool older_usable = ocopy && ocopy->w == ncopy->w && ocopy->h == ncopy->h;
    // The nearer real picture goes down first: at phase 0.3 the older one, at 0.7 the newest.
    // Pixels that neither warp nor fill writes keep showing it.
    const RealCopy* pre = phase < 0.5 && older_usable ? ocopy : ncopy;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, pre->fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
    gl.BlitFramebuffer(0, 0, pre->w, pre->h, x * scale, y * scale, x * scale + pre->w, y * scale + pre->h,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);

    const int32_t tw = 2 * w, th = 2 * h;
    // Record 2 with width 320 at flip 5 gives 2048 + 320 + 20480 = 22848. The phase is left out on
    // purpose: several in-between frames of one pair share the class image, and only the warp is
    // done again.
    const uint64_t key = uint64_t(nidx) * 1024 + uint64_t(newest->disp_w) + e.flips * 4096;
    if (rp.cur.key != key || rp.cur.w != tw || rp.cur.h != th || !rp.cur.fbo) {
        const auto t0 = std::chrono::steady_clock::now();
        // The image stays marked as not built until the stream has been drawn, whichever step
        // below fails.
        rp.cur.key = 0;
        if (rp.cur.w != tw || rp.cur.h != th || !rp.cur.fbo) {
            cold(3);
            if (!alloc_image(rp.cur, tw, th)) return fail();
        }
        // HUD matches between the newest and the older frame.
        if (nprims > rp.hud_cap || !rp.hud) {
            auto* hb = static_cast<uint8_t*>(grow(rp.hud, std::max<uint32_t>(nprims, 1)));
            if (!hb) return fail();
            rp.hud = hb;
            rp.hud_cap = std::max<uint32_t>(nprims, 1);
        }
        fg_hud_match(&newest->prims, older ? &older->prims : nullptr, rp.hud, 24.0f);
        rp.hud_count = nprims;
        const float ratio = rp_pz_scale(newest);
        e.pz_scale = ratio;
        uint32_t n = 0;
        if (newest->prim_map) {
            // Commands are taken in recorded order, since the classes drawn without a depth test
            // cover each other by order alone.
            for (uint32_t c = 0; c < newest->count; ++c) {
                const FgCmdView cv = fg_record_cmd(newest, c);
                if (is_rect(cv.id)) {
                    if (!push_rect(n, newest, cv, xoff)) return fail();
                    continue;
                }
                if (!is_tri(cv.id)) continue;
                const int32_t pi = newest->prim_map[c];
                if (pi < 0) continue;
                const FgPrim& p = newest->prims.items[pi];
                const FgVertexPlacement* pl = place ? place + pi * 3 : nullptr;
                int32_t view;
                float iz[3];
                const int32_t cls =
                    rp_classify(p, pl, rp_is_car(&newest->prims, uint32_t(pi)), views, ratio, rp.hud[pi], &view, iz);
                if (!push_tri(n, p, xoff, iz, cls, view)) return fail();
            }
        }
        // Screen-fixed content of both frames is stamped on top.
        for (int pass = 0; pass < 2; ++pass) {
            const FgFrameRecord* r = pass == 0 ? newest : older;
            if (!r || !r->valid || !r->prim_map) continue;
            // The older frame may have had a different wide margin. With xoff 40, older margin 50
            // and newest margin 40, its content is shifted by 50.
            const int32_t ox = pass == 0 ? xoff : xoff + older->wide_margin - newest->wide_margin;
            for (uint32_t c = 0; c < r->count; ++c) {
                const FgCmdView cv = fg_record_cmd(r, c);
                if (is_rect(cv.id)) {
                    // Rectangles above 160 x 120 are not stamped again: on top of everything, a
                    // full-screen one would mark the whole picture as screen-fixed.
                    if (word(cv, 2) <= 160 && word(cv, 3) <= 120 && !push_rect(n, r, cv, ox)) return fail();
                    continue;
                }
                if (!is_tri(cv.id)) continue;
                const int32_t pi = r->prim_map[c];
                if (pi < 0) continue;
                const FgPrim& p = r->prims.items[pi];
                const bool small_keyless = keyless(p) && extent(p.sx) <= 160 && extent(p.sy) <= 120;
                const float aw = p.area[2] - p.area[0], ah = p.area[3] - p.area[1];
                const bool small_view = aw > 0 && ah > 0 && aw * ah < 0.15f * largest;
                if (!small_keyless && !small_view) continue;
                // These triangles have the HUD class from the loop above. Stamping them as fixed
                // would overwrite it, and the fill would no longer put the older frame's pixels
                // under them.
                if (pass == 0 && keyless(p) && rp.hud[pi]) continue;
                const float zero[3] = {0, 0, 0};
                if (!push_tri(n, p, ox, zero, RP_FIXED, 0)) return fail();
            }
        }
        clear_image(rp.cur);
        draw_stream(n, tw, th);
        gl.Disable(GL_DEPTH_TEST);
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        rp.cur.key = key;
        e.rp_zn = n / 5;
        e.rp_build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    // The older frame's class image.
    bool have_older = false;
    // Both frames must share a margin because xoff is used for both in the warp. From phase 0.999
    // on the newest frame is as good as reached and the older one is not needed.
    if (older && older->valid && older->wide_margin == newest->wide_margin && phase < 0.999 && older_usable) {
        // oidx is 0 to 3 here, so the added part is 1 to 4 and stays below the factor 8: two
        // different pairs cannot give the same key, and the key is never 0.
        const uint64_t okey = uint64_t(oidx) + key * 8 + 1;
        if (rp.older.key == okey && rp.older.w == tw && rp.older.h == th && rp.older.fbo) {
            have_older = true;
        } else {
            rp.older.key = 0;
            if (build_older(newest, older, tw, th, xoff, largest, views)) {
                rp.older.key = okey;
                have_older = true;
            }
        }
        if (have_older) ++e.rp_older;
    }

    // Warp.
    const auto t1 = std::chrono::steady_clock::now();
    // Four views of three rows of four floats, the layout of u_M. Row 1 of view 2 starts at float
    // 28, which is vec4 number 7. Mn carries the newest frame to the wanted instant, Mo the older
    // one.
    float Mn[48] = {}, Mo[48] = {};
    for (uint32_t v = 0; v < views.count; ++v) {
        float m[9], c[3];
        if (fg_view_affine(&fit, int(v), m, c, phase))
            for (int r = 0; r < 3; ++r) {
                float* row = Mn + (v * 3 + r) * 4;
                row[0] = m[r * 3], row[1] = m[r * 3 + 1], row[2] = m[r * 3 + 2], row[3] = c[r];
            }
        if (have_older && fg_view_affine_older(&fit, int(v), m, c, phase))
            for (int r = 0; r < 3; ++r) {
                float* row = Mo + (v * 3 + r) * 4;
                row[0] = m[r * 3], row[1] = m[r * 3 + 1], row[2] = m[r * 3 + 2], row[3] = c[r];
            }
    }
    const int32_t X = x * scale, Y = y * scale, W = w * scale, H = h * scale;
    gl.BindFramebuffer(GL_FRAMEBUFFER, dst_fbo);
    gl.Viewport(X, Y, W, H);
    gl.Scissor(X, Y, W, H);
    // The scissor keeps the depth and stencil clears inside this picture's rectangle of the
    // destination.
    gl.Enable(GL_SCISSOR_TEST);
    gl.ClearDepth(1.0);
    gl.DepthMask(GL_TRUE);
    gl.ClearStencil(0);
    gl.StencilMask(0xFF);
    gl.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LESS);
    gl.Enable(GL_STENCIL_TEST);
    const GridProgram& G = rp.grid;
    gl.UseProgram(G.prog);
    gl.Uniform1i(G.src, 0);
    gl.Uniform1i(G.z, 1);
    gl.Uniform2f(G.zsize, float(tw), float(th));
    gl.Uniform1f(G.zs, 2.0f);
    // The grid is given in corner points, one more than cells in each direction; the shader takes
    // 1 off again to find the column count.
    gl.Uniform2f(G.grid, float(w + 1), float(h + 1));
    gl.Uniform2f(G.size, float(w), float(h));
    gl.Uniform2f(G.ox, float(xoff), 0.0f);
    gl.Uniform4fv(G.view, 4, &views.estimate[0][0]);
    gl.Uniform2f(G.srcorg, 0, 0);
    gl.Uniform1f(G.S, float(scale));
    gl.Uniform1i(G.dbg, rp.debug);
    gl.Uniform1f(G.dbias, 0.0f);
    // The frame nearer in time is warped first and wins wherever both have a pixel, as it has to
    // be moved the shorter way.
    const bool older_primary = phase < 0.5 && have_older;
    const ClassImage& pimg = older_primary ? rp.older : rp.cur;
    const RealCopy* pcopy = older_primary ? ocopy : ncopy;
    const float* pM = older_primary ? Mo : Mn;
    const ClassImage& simg = older_primary ? rp.cur : rp.older;
    const RealCopy* scopy = older_primary ? ncopy : ocopy;
    const float* sM = older_primary ? Mn : Mo;
    gl.BindVertexArray(rp.vao_empty);
    // Six vertices per native pixel, 460800 for 320 x 240, whatever the surface scale.
    const GLsizei verts = GLsizei(int64_t(w) * h * 6);
    // At phase 0 the older picture from the first blit is already the result, so its warp is
    // skipped.
    if (!(phase <= 0.001 && have_older)) {
        gl.ActiveTexture(GL_TEXTURE1);
        gl.BindTexture(GL_TEXTURE_2D, pimg.tex);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, pcopy->tex);
        gl.Uniform4fv(G.M, 12, pM);
        gl.StencilFunc(GL_ALWAYS, 1, 0xFF);
        // Marks the pixels the first warp writes with 1. Dropped cells are discarded in the
        // fragment shader and leave the stencil at 0: cells with a corner that cannot be warped,
        // corners in different views, or an edge stretched beyond 1.5 pixels, as happens across a
        // depth edge.
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        gl.DrawArrays(GL_TRIANGLES, 0, verts);
    }
    if (phase > 0.001 && have_older) {
        // The second frame must not compete with the first one's depth. The stencil is kept, and
        // it alone limits this pass to the pixels still open.
        gl.Clear(GL_DEPTH_BUFFER_BIT);
        gl.ActiveTexture(GL_TEXTURE1);
        gl.BindTexture(GL_TEXTURE_2D, simg.tex);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, scopy->tex);
        gl.Uniform4fv(G.M, 12, sM);
        gl.StencilFunc(GL_EQUAL, 0, 0xFF);
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        gl.DrawArrays(GL_TRIANGLES, 0, verts);
    }
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_DEPTH_TEST);

    // Fill.
    const FillProgram& F = rp.fill;
    gl.UseProgram(F.prog);
    gl.ActiveTexture(GL_TEXTURE2);
    // The sampler is given a texture even when there is no older picture; u_has_prev then keeps
    // the shader from using it.
    gl.BindTexture(GL_TEXTURE_2D, older_usable ? ocopy->tex : ncopy->tex);
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, pimg.tex);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, pcopy->tex);
    gl.Uniform1i(F.src, 0);
    gl.Uniform1i(F.z, 1);
    gl.Uniform1i(F.prev, 2);
    gl.Uniform2f(F.org, float(X), float(Y));
    gl.Uniform2f(F.zsize, float(tw), float(th));
    gl.Uniform2f(F.srcorg, 0, 0);
    gl.Uniform1f(F.S, float(scale));
    // Also 0 when the older frame is the primary one, because u_src is then already its picture.
    gl.Uniform1i(F.has_prev, older_usable && !rp.no_prev && !older_primary ? 1 : 0);
    gl.Uniform1i(F.dbg, rp.debug);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    e.rp_warp_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();

    gl.ActiveTexture(GL_TEXTURE2);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.UseProgram(0);
    gl.BindVertexArray(0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Comes after the last draw, because it also resets the viewport and tests the draws above
    // depend on.
    restore_gl(saved);
    ++e.reprojected;
    return 1;
}

// GL objects are deleted only while there is a context, which must be current; the heap buffers go
// in any case. The final reset returns programs, keys and copies to their initial state, so the
// next fg_reproject sets everything up again.
void rp_free() {
    if (s.context) {
        for (RealCopy& c : rp.copy) free_copy(c);
        free_image(rp.cur);
        free_image(rp.older);
        if (rp.vbo) gl.DeleteBuffers(1, &rp.vbo);
        if (rp.vao) gl.DeleteVertexArrays(1, &rp.vao);
        if (rp.vao_empty) gl.DeleteVertexArrays(1, &rp.vao_empty);
        if (gl.DeleteProgram) {
            if (rp.cls.prog) gl.DeleteProgram(rp.cls.prog);
            if (rp.grid.prog) gl.DeleteProgram(rp.grid.prog);
            if (rp.fill.prog) gl.DeleteProgram(rp.fill.prog);
        }
    }
    grow(rp.verts, 0);
    grow(rp.hud, 0);
    grow(rp.ratios, 0);
    grow(rp.keys, 0);
    rp = Rp{};
}

}  // namespace glr

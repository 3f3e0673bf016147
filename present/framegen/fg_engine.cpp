/*
 * Records the drawing commands aimed at each shown buffer, then fills the time between two
 * finished frames with generated ones. fg_record appends commands and collects triangles until
 * fg_rotate closes the record into a primitive list and makes it the newer of a pair. On a flip,
 * fg_present_hook checks protection and cost, plans a frame count, fits the camera between the
 * pair and has the host hold the real frame back. fg_tick then makes the in-between frames as they
 * fall due, and fg_present_real ends the plan by showing the held frame. All state sits in one
 * global engine without a lock; only its atomic members may be shared between threads.
 */
#include "present/framegen/fg_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "present/framegen/fg_camera.h"
#include "present/framegen/fg_hud.h"

// A request for zero bytes frees the block and returns null. Every release in this file relies on
// that, so a replacement hook has to handle both jobs.
FgRealloc g_fg_realloc = [](void* p, size_t bytes) -> void* {
    if (bytes == 0) {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, bytes);
};

// FNV-1a over the words' bytes, lowest byte first. Passing an earlier result as h continues that
// hash, which is how fg_rotate adds the draw area to a triangle's content hash.
uint32_t fg_hash(uint32_t h, const uint32_t* words, int n) {
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xffu;
            h *= 16777619u;
        }
    return h;
}

// Returns 0 when memory runs out and leaves the list as it was, because the pointer and capacity
// change only after the new block exists.
int fg_prims_add(FgPrimList* list, const FgPrim* prim) {
    if (list->count == list->cap) {
        const uint32_t cap = list->cap ? list->cap * 2 : 1024;
        auto* items = static_cast<FgPrim*>(g_fg_realloc(list->items, size_t(cap) * sizeof(FgPrim)));
        if (!items) return 0;
        list->items = items;
        list->cap = cap;
    }
    list->items[list->count++] = *prim;
    return 1;
}
// Keeps the allocation, so the next frame fills the same block without growing it again.
void fg_prims_reset(FgPrimList* list) { list->count = 0; }
void fg_prims_free(FgPrimList* list) {
    g_fg_realloc(list->items, 0);
    *list = FgPrimList{};
}

// The view points into the record's own buffer, so it goes stale once the record grows or is
// freed. An index past the end gives id 0 and a null payload.
FgCmdView fg_record_cmd(const FgFrameRecord* r, uint32_t index) {
    FgCmdView v{0, 0, 0, nullptr};
    if (index >= r->count) return v;
    uint64_t head;
    std::memcpy(&head, r->cmds + r->offs[index], 8);
    // Mirrors the header packed in record_append: id in bits 0 to 15, sub in 16 to 31, payload
    // length in the upper 32.
    v.id = uint16_t(head);
    v.sub = uint16_t(head >> 16);
    v.len = uint32_t(head >> 32);
    v.payload = r->cmds + r->offs[index] + 8;
    return v;
}

namespace {

FgEngine g_engine;

// Word i of a payload, or 0 if the payload ends before it. With len 10, word 1 (bytes 4 to 7) is
// read and word 2 gives 0, as it would need 12 bytes. The memcpy also allows unaligned payloads.
uint32_t pw(const void* p, uint32_t len, uint32_t i) {
    uint32_t w = 0;
    if (4 * i + 4 <= len) std::memcpy(&w, static_cast<const uint8_t*>(p) + 4 * i, 4);
    return w;
}
int32_t pi(const void* p, uint32_t len, uint32_t i) { return int32_t(pw(p, len, i)); }
float pf(const void* p, uint32_t len, uint32_t i) {
    const uint32_t w = pw(p, len, i);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
// Here i counts units of 8 bytes, not words, so double i starts at word 2 * i.
double pd(const void* p, uint32_t len, uint32_t i) {
    double d = 0;
    if (8 * i + 8 <= len) std::memcpy(&d, static_cast<const uint8_t*>(p) + 8 * i, 8);
    return d;
}

// The host's clock wins when it is set. Hold times and the last generated swap are stamped from
// here and compared with the `now` given to fg_tick, so that argument must come from the same
// clock.
uint64_t now_ns() {
    FgEngine& e = g_engine;
    if (e.host.now_ns) return e.host.now_ns();
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Ids outside this set are dropped by fg_record before they reach the record or the tracked draw
// state.
bool recorded(uint16_t id) {
    return (id >= 1 && id <= 7) || (id >= 9 && id <= 17) || id == 20 || id == 21 || (id >= 23 && id <= 28) ||
           id == 33 || id == 39 || id == 41 || id == 43;
}

// Empties the record but keeps its buffers for reuse; record_free is the one that releases them.
void record_empty(FgFrameRecord& r) {
    r.used = 0;
    r.count = 0;
    fg_prims_reset(&r.prims);
    r.valid = 0;
}

void record_free(FgFrameRecord& r) {
    g_fg_realloc(r.cmds, 0);
    g_fg_realloc(r.offs, 0);
    g_fg_realloc(r.prim_map, 0);
    fg_prims_free(&r.prims);
    r = FgFrameRecord{};
}

// Saves the draw state in force before the record's first command, since the commands alone do not
// tell it. The source list is emptied too, because its entries hold command indices into the
// record being started.
void record_start(FgEngine& e, FgFrameRecord& r) {
    record_empty(r);
    r.state = e.live;
    e.nsources = 0;
}

// Stores an 8-byte header, the payload and zero padding up to a multiple of 4. A 10-byte payload
// is padded to 12 and takes 20 bytes in all. If either buffer cannot grow, it returns false and no
// command is added.
bool record_append(FgFrameRecord& r, uint16_t id, uint16_t sub, const void* payload, uint32_t len) {
    const uint64_t padded = (uint64_t(len) + 3) & ~uint64_t(3);
    const uint64_t need = r.used + 8 + padded;
    if (need > r.cap) {
        uint64_t cap = r.cap ? r.cap : (1u << 20);
        while (cap < need) cap *= 2;
        auto* p = static_cast<uint8_t*>(g_fg_realloc(r.cmds, size_t(cap)));
        if (!p) return false;
        r.cmds = p;
        r.cap = cap;
    }
    if (r.count == r.offs_cap) {
        const uint32_t cap = r.offs_cap ? r.offs_cap * 2 : 8192;
        auto* p = static_cast<uint32_t*>(g_fg_realloc(r.offs, size_t(cap) * 4));
        if (!p) return false;
        r.offs = p;
        r.offs_cap = cap;
    }
    // The length kept is the unpadded one, so readers still see where the real payload ends.
    const uint64_t head = uint64_t(id) | uint64_t(sub) << 16 | uint64_t(len) << 32;
    std::memcpy(r.cmds + r.used, &head, 8);
    if (len) std::memcpy(r.cmds + r.used + 8, payload, len);
    if (padded > len) std::memset(r.cmds + r.used + 8 + len, 0, size_t(padded - len));
    r.offs[r.count++] = uint32_t(r.used);
    r.used = need;
    return true;
}

// Keeps the live state in step with the stream. Words missing from a short payload read as 0.
void track_state(FgDrawState& s, uint16_t id, const void* p, uint32_t len) {
    switch (id) {
        case FGC_SEMI: s.semi_on = pi(p, len, 0), s.semi_mode = pi(p, len, 1); break;
        case FGC_MASK: s.set_mask = pi(p, len, 0), s.check_mask = pi(p, len, 1); break;
        case FGC_TWIN: {
            // Four 5-bit fields share one word. For example 1091 is 3 + 2 * 32 + 1 * 1024, which
            // gives mx 3, my 2, ox 1 and oy 0.
            const uint32_t w = pw(p, len, 0);
            s.twin_mx = int32_t(w & 31), s.twin_my = int32_t((w >> 5) & 31);
            s.twin_ox = int32_t((w >> 10) & 31), s.twin_oy = int32_t((w >> 15) & 31);
            break;
        }
        case FGC_MOD:
            s.mod_r = pi(p, len, 0), s.mod_g = pi(p, len, 1), s.mod_b = pi(p, len, 2), s.mod_raw = pi(p, len, 3);
            break;
        case FGC_DRAW_AREA:
            s.area_x1 = pi(p, len, 0), s.area_y1 = pi(p, len, 1), s.area_x2 = pi(p, len, 2), s.area_y2 = pi(p, len, 3);
            break;
        case FGC_DRAW_OFFSET: s.off_x = pi(p, len, 0), s.off_y = pi(p, len, 1); break;
        case FGC_WIDE_VIEW:
            for (int i = 0; i < 4; ++i) s.wide_view[i] = pi(p, len, uint32_t(i));
            break;
        case FGC_WIDE_TARGET: s.wide_active = 1, s.wide_target = pi(p, len, 0); break;
        case FGC_WIDE_DISABLE: s.wide_active = 0; break;
        case FGC_WS_STATE: s.ws_mode = pi(p, len, 0), s.ws_local_w = pi(p, len, 1), s.ws_full = pi(p, len, 2); break;
        default: break;
    }
}

// The draw's vertices, content hash and whether it is a source-bearing triangle.
bool triangle_of(FgEngine& e, uint16_t id, const void* p, uint32_t len, float sx[3], float sy[3], uint32_t& hash) {
    // The hash covers the kind and content words of the draw but never its positions, so a
    // triangle that has only moved keeps its hash from one frame to the next.
    uint32_t words[12];
    int n = 0;
    // These hold the payload word numbers of each vertex's x and y, not coordinates; the loop at
    // the end reads through them.
    int px[3], py[3];
    switch (id) {
        case FGC_FLAT_TRI:
            px[0] = 0, py[0] = 1, px[1] = 2, py[1] = 3, px[2] = 4, py[2] = 5;
            words[n++] = id, words[n++] = pw(p, len, 6);
            break;
        case FGC_GOURAUD_TRI:
            px[0] = 0, py[0] = 1, px[1] = 3, py[1] = 4, px[2] = 6, py[2] = 7;
            words[n++] = id;
            break;
        case FGC_TEX_TRI:
            px[0] = 0, py[0] = 1, px[1] = 4, py[1] = 5, px[2] = 8, py[2] = 9;
            // Each vertex takes four words here, two for position and two packed into a single
            // hash word, low 16 bits of the first below the second.
            for (int k = 0; k < 3; ++k) words[n++] = (pw(p, len, 2 + 4 * k) & 0xffff) | pw(p, len, 3 + 4 * k) << 16;
            words[n++] = id;
            for (uint32_t k = 12; k < 15; ++k) words[n++] = pw(p, len, k);
            break;
        case FGC_SHADED_TEX_TRI:
            px[0] = 0, py[0] = 1, px[1] = 5, py[1] = 6, px[2] = 10, py[2] = 11;
            for (int k = 0; k < 3; ++k) words[n++] = (pw(p, len, 2 + 5 * k) & 0xffff) | pw(p, len, 3 + 5 * k) << 16;
            words[n++] = id;
            for (uint32_t k = 15; k < 19; ++k) words[n++] = pw(p, len, k);
            break;
        case FGC_PROJECTED: {
            // Three vertices of eight doubles (x, y, w, u, v, r, g, b), then
            // the texture page, CLUT x and y, raw, blend and perspective.
            // x and y are homogeneous (screen position times w): the
            // screen position is x / w. A vertex nearer than w = 1 (which
            // the renderer clips away) is taken at w = 1, so that every
            // position stays finite.
            for (int k = 0; k < 3; ++k) {
                const double pw_k = pd(p, len, uint32_t(8 * k + 2)), w = pw_k >= 1.0 ? pw_k : 1.0;
                sx[k] = float(pd(p, len, uint32_t(8 * k)) / w);
                sy[k] = float(pd(p, len, uint32_t(8 * k + 1)) / w);
                // Texture coordinates are hashed in sixteenths, truncated: 10.5 becomes 168.
                // Differences within one step therefore leave the hash alone.
                const uint32_t u = uint32_t(int32_t(pd(p, len, uint32_t(8 * k + 3)) * 16));
                const uint32_t v = uint32_t(int32_t(pd(p, len, uint32_t(8 * k + 4)) * 16));
                words[n++] = (u & 0xffff) | v << 16;
            }
            words[n++] = id;
            // The 24 doubles fill words 0 to 47, so the integer fields begin at word 48.
            for (uint32_t k = 48; k < 52; ++k) words[n++] = pw(p, len, k);
            // Returns here because the positions are already set from the doubles; the loop below
            // would replace them with precise or integer ones.
            hash = fg_hash(kFgFnvBasis, words, n);
            return true;
        }
        default: return false;
    }
    for (int k = 0; k < 3; ++k) {
        // Positions from the preceding FGC_PRECISE command replace the integer ones. fg_record
        // clears the flag after the triangle, so they serve one draw only.
        if (e.precise) {
            sx[k] = e.precise_xy[2 * k];
            sy[k] = e.precise_xy[2 * k + 1];
        } else {
            sx[k] = float(pi(p, len, uint32_t(px[k])));
            sy[k] = float(pi(p, len, uint32_t(py[k])));
        }
    }
    hash = fg_hash(kFgFnvBasis, words, n);
    return true;
}

// Notes a triangle for fg_rotate, with cmd as its index in the current record. Other draws are
// left out, as triangle_of refuses them.
void add_source(FgEngine& e, uint32_t cmd, uint16_t id, const void* p, uint32_t len) {
    FgSource s{};
    s.cmd = cmd;
    if (!triangle_of(e, id, p, len, s.sx, s.sy, s.hash)) return;
    // The source packet holds three keys in words 0 to 2, x and y pairs in 3 to 8, view positions
    // in 9 to 17 and H in 18 to 20.
    if (e.source_pending) {
        bool near = true;
        for (int k = 0; k < 3; ++k) {
            const float qx = float(pi(e.source, kFgSourceBytes, uint32_t(3 + 2 * k)));
            const float qy = float(pi(e.source, kFgSourceBytes, uint32_t(4 + 2 * k)));
            // A packet belongs to this triangle only if all three vertices agree within 1.5 pixels
            // on both axes. A vertex drawn at x 100 accepts 101 but not 102, and a single miss
            // leaves the keys zero, which later code reads as having no source.
            if (std::fabs(s.sx[k] - qx) > 1.5f || std::fabs(s.sy[k] - qy) > 1.5f) near = false;
        }
        if (near) {
            for (uint32_t k = 0; k < 3; ++k) s.keys[k] = pw(e.source, kFgSourceBytes, k);
            for (uint32_t k = 0; k < 9; ++k) s.view[k] = float(pi(e.source, kFgSourceBytes, 9 + k));
            for (uint32_t k = 0; k < 3; ++k) s.H[k] = float(pi(e.source, kFgSourceBytes, 18 + k));
        }
    }
    for (int k = 0; k < 3; ++k) s.depth[k] = e.depth_next[k];
    s.area[0] = e.live.area_x1, s.area[1] = e.live.area_y1, s.area[2] = e.live.area_x2, s.area[3] = e.live.area_y2;
    if (e.nsources == e.sources_cap) {
        const uint32_t cap = e.sources_cap ? e.sources_cap * 2 : 4096;
        auto* q = static_cast<FgSource*>(g_fg_realloc(e.sources, size_t(cap) * sizeof(FgSource)));
        // Out of memory drops only the source entry. The command stays recorded, and its prim_map
        // entry remains -1.
        if (!q) return;
        e.sources = q;
        e.sources_cap = cap;
    }
    e.sources[e.nsources++] = s;
}

// Picks a record that is neither older nor newer nor, if asked, in the pending pair. With pair 0
// and 1 pending and 2 and 3 since completed, all four are taken and the result is -1. Without the
// pending pair at most two are taken, so one is always found.
int32_t lowest_free(const FgEngine& e, bool with_pending) {
    for (int32_t i = 0; i < 4; ++i) {
        if (i == e.older || i == e.newer) continue;
        if (with_pending && (i == e.pend_older || i == e.pend_newer)) continue;
        return i;
    }
    return -1;
}

// Buffers are told apart by their top left corner alone; a known corner just takes the new size.
void update_buffers(FgEngine& e, int32_t x, int32_t y, int32_t w, int32_t h) {
    for (int32_t i = 0; i < e.nbuffers; ++i) {
        FgDisplayBuffer& b = e.buffers[i];
        if (b.x == x && b.y == y) {
            b.w = w, b.h = h;
            return;
        }
    }
    if (e.nbuffers == 4) {
        // The oldest entry makes room for the fifth buffer. The others move down one place, so the
        // index in `current` no longer fits and is dropped.
        std::memmove(e.buffers, e.buffers + 1, sizeof(FgDisplayBuffer) * 3);
        e.nbuffers = 3;
        e.current = -1;
    }
    e.buffers[e.nbuffers++] = FgDisplayBuffer{x, y, w, h};
}

// Needed before the cost, ceiling or breaker models are used. Repeated calls cost little: the
// first two are set up once, and the breaker is set up again only after the method changes.
void ensure_models(FgEngine& e) {
    if (!e.cost_ready) {
        fg_cost_init(&e.cost, 2.0, 16.0);
        e.cost_ready = 1;
    }
    if (!e.ceiling_ready) {
        fg_ceiling_init(&e.ceiling, 15, 2.0);
        e.ceiling_ready = 1;
    }
    if (e.breaker_method != e.method) {
        fg_breaker_for_method(&e.breaker, e.method);
        e.breaker_method = e.method;
    }
}

// Falls back to 59.94 Hz until a rate above 1 has been configured.
double guest_rate(const FgEngine& e) {
    const double g = e.guest_hz.load(std::memory_order_acquire);
    return g > 1 ? g : 59.94;
}

// True if a generated frame was swapped within the last 500 ms. Lateness is blamed on generation
// only then. Zero means no swap yet, and the now >= t test keeps the unsigned subtraction from
// wrapping.
bool recent_gen(const FgEngine& e, uint64_t now) {
    const uint64_t t = e.last_gen_swap.load(std::memory_order_acquire);
    return t != 0 && now >= t && now - t < 500000000ull;
}

// The frame count to blame in a trip: the running plan's if there is one, otherwise that of the
// last flip.
int32_t planned_or_last(const FgEngine& e) { return e.pending ? e.planned : e.last_n; }

void publish_costs(FgEngine& e, double sample) {
    e.published_estimate.store(e.cost.estimate, std::memory_order_release);
    // The sequence number is odd while the total and count change, which tells fg_costs to read
    // again. This works with a single writer; two at once could make the number even in
    // mid-update.
    e.cost_seq.fetch_add(1, std::memory_order_acq_rel);
    e.cost_total_ns.fetch_add(uint64_t(sample * 1e9), std::memory_order_acq_rel);
    e.cost_count.fetch_add(1, std::memory_order_acq_rel);
    e.cost_seq.fetch_add(1, std::memory_order_acq_rel);
}

// Room for three placements per primitive. The capacity counts primitives, not vertices.
bool grow_placement(FgEngine& e, uint32_t prims) {
    if (prims <= e.placement_cap && e.placement) return true;
    uint32_t cap = std::max<uint32_t>(prims, 1024);
    auto* p = static_cast<FgVertexPlacement*>(g_fg_realloc(e.placement, size_t(cap) * 3 * sizeof(FgVertexPlacement)));
    if (!p) return false;
    e.placement = p;
    e.placement_cap = cap;
    return true;
}

bool grow_place_xy(FgEngine& e, uint32_t prims) {
    if (prims <= e.place_cap && e.place_x && e.place_y) return true;
    uint32_t cap = std::max<uint32_t>(prims, 1024);
    auto* x = static_cast<float*>(g_fg_realloc(e.place_x, size_t(cap) * 3 * sizeof(float)));
    if (!x) return false;
    // The new x block is stored before y is tried, because the old one is already gone. If y then
    // fails, the capacity keeps its old value, which both arrays still satisfy.
    e.place_x = x;
    auto* y = static_cast<float*>(g_fg_realloc(e.place_y, size_t(cap) * 3 * sizeof(float)));
    if (!y) return false;
    e.place_y = y;
    e.place_cap = cap;
    return true;
}

// The camera fit between the pending pair; picks the base record.
bool run_fit(FgEngine& e, int32_t n) {
    // Reprojection always builds on the newer frame. Replay first tries the older frame as the
    // base and keeps it only if the fit shows a forward move; otherwise it also falls back to the
    // newer.
    FgFrameRecord& O = e.rec[e.older];
    FgFrameRecord& N = e.rec[e.newer];
    FgCamParams prm;
    fg_cam_defaults(&prm);
    prm.accept_partial = e.method;
    prm.method = e.method;
    if (e.method == FG_METHOD_REPROJECT) prm.min_fraction = 0.3f;
    const auto t0 = std::chrono::steady_clock::now();
    e.reversed = 0;
    int ok;
    if (e.method == FG_METHOD_REPROJECT) {
        ok = fg_cam_fit(&O.prims, &N.prims, &prm, &e.fit, e.placement);
    } else {
        ok = fg_cam_fit(&N.prims, &O.prims, &prm, &e.fit, e.placement);
        if (ok) {
            uint32_t best = 0;
            for (uint32_t v = 1; v < e.fit.views; ++v)
                if (e.fit.view[v].points > e.fit.view[best].points) best = v;
            // The view with the most points speaks for the whole camera. Only a positive z
            // translation there keeps the older frame as base.
            if (e.fit.views && e.fit.view[best].t[2] > 0)
                e.reversed = 1;
            else
                ok = 0;
        }
        // The trial above has overwritten the fit and the placement, so the other direction must
        // be fitted afresh.
        if (!e.reversed) ok = fg_cam_fit(&O.prims, &N.prims, &prm, &e.fit, e.placement);
    }
    e.match_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const FgFrameRecord& base = e.reversed ? O : N;
    if (ok && base.wide_present) {
        for (uint32_t v = 0; v < e.fit.views; ++v) {
            float* b = e.fit.view[v].box;
            // A view that spans the whole display also covers the wide margins. With a width of
            // 320 and a margin of 53, a box from 0 to 319 becomes -53 to 372; narrower views keep
            // their box.
            if (b[0] <= 0 && b[2] >= float(base.disp_w - 1)) b[0] -= float(base.wide_margin), b[2] += float(base.wide_margin);
        }
    }
    if (ok && grow_place_xy(e, base.prims.count)) {
        // A trial placement at phase 1 / (n + 1), so 1/2 for one planned frame and 1/3 for two. A
        // nonzero clamped count after it rejects the fit before any frame is held back.
        fg_cam_place(&base.prims, &e.fit, e.placement, e.place_x, e.place_y, nullptr, 1.0 / (n + 1));
        if (e.fit.clamped > 0) {
            e.fit.verdict = 0;
            e.fit.reason = "camera passes through geometry";
            ok = 0;
        }
    }
    // Kept for fg_tick, since forced generation goes on after a failed fit and passes this flag to
    // the host.
    e.fit_ok = ok;
    return ok != 0;
}

}  // namespace

FgEngine& fg_engine() { return g_engine; }

// Forgets the recorded frames but leaves a pending plan alone. fg_tick then finds the pair
// invalid, generates nothing more and still shows the held frame when the plan runs out.
void fg_history_reset() {
    FgEngine& e = g_engine;
    for (auto& r : e.rec) r.valid = 0;
    e.seen_present = 0;
    e.current = -1;
    e.reset_request = e.reset_record = 0;
    record_start(e, e.rec[e.recording]);
    e.source_pending = 0;
    e.precise = 0;
    e.nsources = 0;
}

// Takes one command of the guest's stream. Source, depth and precise packets describe the triangle
// that follows, so their order relative to it matters.
void fg_record(uint16_t id, uint16_t sub, const void* p, uint32_t len) {
    FgEngine& e = g_engine;
    if (!e.enabled) return;
    if (id == FGC_SOURCE) {
        // A source packet is kept aside for the next triangle and not written to the record. One
        // that is too short is ignored, and a second one replaces the first.
        if (len >= kFgSourceBytes) {
            std::memcpy(e.source, p, kFgSourceBytes);
            e.source_pending = 1;
            ++e.src_triangles;
        }
        return;
    }
    if (!recorded(id)) return;
    // A draw into another shown buffer starts a new frame.
    bool draw = (id >= FGC_FLAT_TRI && id <= FGC_SHADED_LINE) || id == FGC_PROJECTED;
    if (draw || id == FGC_FILL) {
        // A fill is located by its own corner, a draw by the corner of its draw area, so vertices
        // outside the buffer do not mislead the search.
        const int32_t px = id == FGC_FILL ? pi(p, len, 0) : e.live.area_x1;
        const int32_t py = id == FGC_FILL ? pi(p, len, 1) : e.live.area_y1;
        for (int32_t i = 0; i < e.nbuffers; ++i) {
            const FgDisplayBuffer& b = e.buffers[i];
            if (!(b.x <= px && px < b.x + b.w && b.y <= py && py < b.y + b.h)) continue;
            if (i != e.current) {
                // With no current buffer, whatever was recorded since the last rotation belongs to
                // no known frame and is dropped. State commands among it are not lost, as
                // record_start copies the live state they have already changed.
                if (e.current < 0)
                    record_start(e, e.rec[e.recording]);
                else
                    fg_rotate();
                e.current = i;
            }
            break;
        }
    }
    // Looked up only now, because the rotation above may have moved recording to another record.
    FgFrameRecord& r = e.rec[e.recording];
    const bool kept = record_append(r, id, sub, p, len);
    // The live state follows the stream even if the append failed, so later records still start
    // from the right state.
    track_state(e.live, id, p, len);
    if (id == FGC_DEPTH_TRI) {
        for (uint32_t k = 0; k < 3; ++k) {
            const float w = pf(p, len, 1 + k);
            // Depths below 1 become 0, which stands for no usable depth.
            e.depth_next[k] = w >= 1.0f ? w : 0.0f;
        }
        return;
    }
    if (id == FGC_PRECISE) {
        e.precise = pi(p, len, 0) != 0;
        // Coordinates arrive as 16.16 fixed point: 688128 / 65536 is 10.5.
        for (uint32_t k = 0; k < 6; ++k) e.precise_xy[k] = float(pi(p, len, 1 + k)) / 65536.0f;
        return;
    }
    if ((id >= FGC_FLAT_TRI && id <= FGC_SHADED_TEX_TRI) || id == FGC_PROJECTED) {
        // The command was just appended, so its index is count - 1. If it was not kept, there is
        // no command for a source to refer to.
        if (kept) add_source(e, r.count - 1, id, p, len);
        // The triangle uses up its source, precise positions and depths, matched or not. Otherwise
        // the next triangle could inherit them.
        e.source_pending = 0;
        e.precise = 0;
        e.depth_next[0] = e.depth_next[1] = e.depth_next[2] = 0;
    }
}

// Closes the record being written, turns its sources into primitives relative to the shown
// rectangle, shifts the newer and older pair and opens a free record.
void fg_rotate() {
    FgEngine& e = g_engine;
    FgFrameRecord& r = e.rec[e.recording];
    r.valid = 1;
    if (e.current >= 0) {
        const FgDisplayBuffer& b = e.buffers[e.current];
        r.disp_x = b.x, r.disp_y = b.y, r.disp_w = b.w, r.disp_h = b.h;
    }
    int32_t scale = 1, ww = 0, wm = 0;
    if (e.host.scales) e.host.scales(&scale, &ww, &wm);
    r.wide_width = ww, r.wide_margin = wm, r.scale = scale;
    fg_prims_reset(&r.prims);
    bool ok = true;
    // The map has one entry per command. An empty record still asks for one, because a zero-byte
    // request would free the block and return null.
    if (r.count > r.map_cap || !r.prim_map) {
        auto* m = static_cast<int32_t*>(g_fg_realloc(r.prim_map, size_t(std::max<uint32_t>(r.count, 1)) * 4));
        if (!m) {
            r.valid = 0;
            ok = false;
        } else {
            r.prim_map = m;
            r.map_cap = std::max<uint32_t>(r.count, 1);
        }
    }
    if (ok) {
        std::fill(r.prim_map, r.prim_map + r.count, -1);
        for (uint32_t i = 0; i < e.nsources; ++i) {
            const FgSource& s = e.sources[i];
            // Keeps triangles whose draw area touches the shown rectangle. The area's right and
            // bottom edges are inclusive and the rectangle's are not, so an area starting at x 320
            // lies outside a display of width 320 at x 0.
            if (!(r.disp_x <= s.area[2] && s.area[0] < r.disp_x + r.disp_w && r.disp_y <= s.area[3] &&
                  s.area[1] < r.disp_y + r.disp_h))
                continue;
            FgPrim p{};
            p.cmd = s.cmd;
            // Measuring areas from the display corner lets the same view match across two buffers.
            // An area top of 8 in a buffer at y 0 and of 248 in one at y 240 both give 8.
            const uint32_t rel[4] = {uint32_t(s.area[0] - r.disp_x), uint32_t(s.area[1] - r.disp_y),
                                     uint32_t(s.area[2] - r.disp_x), uint32_t(s.area[3] - r.disp_y)};
            p.hash = fg_hash(s.hash, rel, 4);
            p.view_key = fg_hash(kFgFnvBasis, rel, 4);
            // The subtraction above is unsigned; the cast back to int32_t recovers negative values
            // for areas that start left of or above the display.
            for (int k = 0; k < 4; ++k) p.area[k] = float(int32_t(rel[k]));
            for (int k = 0; k < 3; ++k) {
                p.keys[k] = s.keys[k];
                p.sx[k] = s.sx[k] - float(r.disp_x);
                p.sy[k] = s.sy[k] - float(r.disp_y);
                p.X[k] = s.view[3 * k], p.Y[k] = s.view[3 * k + 1], p.Z[k] = s.view[3 * k + 2];
                p.H[k] = s.H[k];
                p.depth[k] = s.depth[k];
            }
            if (!fg_prims_add(&r.prims, &p)) {
                r.valid = 0;
                break;
            }
            if (s.cmd < r.count) r.prim_map[s.cmd] = int32_t(r.prims.count - 1);
        }
    }
    // Applied after valid was set above, so a frame that was partly recorded before a reset cannot
    // enter the pair as usable.
    if (e.reset_record) {
        r.valid = 0;
        e.reset_record = 0;
    }
    // The order matters: newer has to move to older before the finished record takes its place.
    e.older = e.newer;
    e.newer = e.recording;
    int32_t next = lowest_free(e, e.pending != 0);
    if (next < 0) {
        // No record is free because the pending pair still occupies two. The plan is cut short and
        // the held frame shown, which releases that pair for the second search.
        if (e.next_index <= e.planned) ++e.flushed;
        fg_present_real();
        next = lowest_free(e, false);
    }
    e.recording = next;
    record_start(e, e.rec[next]);
}

// Ends the plan whether or not a frame is held, which also frees the pair's records for reuse. A
// shown frame moves `due` on by one step, so the next plan can keep the same rhythm.
void fg_present_real() {
    FgEngine& e = g_engine;
    e.pending = 0;
    e.pend_older = e.pend_newer = -1;
    if (!e.held) return;
    e.held = 0;
    if (e.host.show_held) e.host.show_held();
    ++e.swaps;
    e.real.fetch_add(1, std::memory_order_acq_rel);
    e.due = fg_next_due(e.due, now_ns(), e.step);
}

// The first letter of the reason picks the counter: 'g' as in "guest late" counts as late, and
// everything else as backed up. New reasons must respect that.
void fg_trip(const char* reason) {
    FgEngine& e = g_engine;
    ensure_models(e);
    if (reason && reason[0] == 'g')
        e.trips_late.fetch_add(1, std::memory_order_acq_rel);
    else
        e.trips_backed_up.fetch_add(1, std::memory_order_acq_rel);
    const double now = double(now_ns()) * 1e-9;
    fg_breaker_trip(&e.breaker, reason, now);
    fg_ceiling_trip(&e.ceiling, planned_or_last(e), now);
}

void fg_cost_sample(double cpu_s, double gpu_s) {
    FgEngine& e = g_engine;
    e.gen_cpu_ms = cpu_s * 1e3;
    e.gen_gpu_ms = gpu_s * 1e3;
    // Only four samples wait for the next flip, and more are dropped. The larger of the CPU and
    // GPU times counts as the frame's cost.
    if (e.nsamples < 4) e.samples[e.nsamples++] = std::max(cpu_s, gpu_s);
}

void fg_note_swap(double s) {
    FgEngine& e = g_engine;
    // A moving average that gives the new value a tenth of the weight: 2.0 ms followed by 3.0 ms
    // gives 2.1 ms. The first sample is taken whole, so the average does not climb slowly from
    // zero.
    e.swap_s = e.swap_seen ? 0.9 * e.swap_s + 0.1 * s : s;
    e.swap_seen = 1;
    e.published_swap.store(e.swap_s, std::memory_order_release);
}

void fg_note_real(double s) {
    FgEngine& e = g_engine;
    e.real_s = e.real_seen ? 0.9 * e.real_s + 0.1 * s : s;
    e.real_seen = 1;
}

// Handles one present command. A result of 0 leaves the presenting to the caller; 1 means that the
// frame is held, already passed on or a repeat during a pending plan.
int fg_present_hook(uint16_t id, const uint8_t* payload, uint32_t len) {
    FgEngine& e = g_engine;
    if (!e.enabled) return 0;
    const uint64_t now = now_ns();
    const double now_s = double(now) * 1e-9;
    const uint32_t ahead = e.host.frames_ahead ? e.host.frames_ahead() : 0;
    const bool behind = ahead > 1;
    // 1. Reset request and the shown rectangle.
    if (e.reset_request) {
        for (int i = 0; i < 4; ++i)
            if (i != e.recording) e.rec[i].valid = 0;
        e.seen_present = 0;
        // The record in progress cannot be invalidated here, since fg_rotate will mark it valid.
        // This flag makes fg_rotate undo that once.
        e.reset_record = 1;
        e.reset_request = 0;
    }
    const int32_t x = pi(payload, len, 13), y = pi(payload, len, 14);
    int32_t w, h;
    int32_t ww = 0, wm = 0, scale = 1;
    if (e.host.scales) e.host.scales(&scale, &ww, &wm);
    if (id == FGC_PRESENT_VRAM) {
        w = pi(payload, len, 15), h = pi(payload, len, 16);
    } else {
        // The picture is the wide surface less both margins: 426 - 2 * 53 gives 320. The same 320
        // is used if no wide size is known.
        w = ww - 2 * wm;
        if (w <= 0) w = 320;
        h = pi(payload, len, 15);
    }
    update_buffers(e, x, y, w, h);
    // 2. The same buffer shown again.
    if (e.seen_present && x == e.last_x && y == e.last_y) {
        // The same corner means that the guest repeats its frame. While a plan is pending the
        // repeat is swallowed, so it cannot overtake the held frame.
        ++e.dups;
        ++e.presents_since_flip;
        return e.pending ? 1 : 0;
    }
    // 3. A flip.
    ++e.presents_since_flip;
    if (e.pending) {
        // A new frame arrived before the plan ended. The held one goes out first to keep real
        // frames in order, and in-between frames not yet made count as flushed.
        if (e.next_index <= e.planned) ++e.flushed;
        fg_present_real();
    }
    ++e.flips;
    // The number of presents since the last flip, at most 4. A frame shown once and repeated once
    // gives 2, which is 30 frames a second at a 60 Hz guest rate. The first flip has no history
    // and counts as 1.
    e.flip_vblanks.store(e.seen_present ? std::min(e.presents_since_flip, 4) : 1, std::memory_order_release);
    e.presents_since_flip = 0;
    e.last_x = x, e.last_y = y;
    e.seen_present = 1;
    // 4. The frame drawn into the shown buffer is complete.
    if (e.current >= 0 && e.buffers[e.current].x == x && e.buffers[e.current].y == y) {
        // This rotation is needed when the guest shows the buffer it has just drawn. If it moved
        // on to another buffer first, fg_record has already rotated.
        fg_rotate();
        e.current = -1;
    }
    // 5.
    FgFrameRecord& N = e.rec[e.newer];
    FgFrameRecord& O = e.rec[e.older];
    // An invalid newer list passes here so that the checks further down can report it with its own
    // reason.
    bool usable = !N.valid || (N.disp_x == x && N.disp_y == y);
    e.noplan_why[0] = 0;
    if (usable) {
        N.wide_present = id == FGC_PRESENT_WIDE;
        N.param[0] = id == FGC_PRESENT_VRAM ? pi(payload, len, 17) : pi(payload, len, 16);
        N.param[1] = id == FGC_PRESENT_VRAM ? pi(payload, len, 18) : 0;
    } else {
        std::snprintf(e.noplan_why, sizeof e.noplan_why, "newer list is another buffer");
    }
    // 6. Protection.
    ensure_models(e);
    const int fv = e.flip_vblanks.load(std::memory_order_acquire);
    const bool recent = recent_gen(e, now);
    // The exchange consumes the flag, so one late guest frame is judged once. It is ignored if
    // nothing was generated recently, or if reprojection took under 3 ms of CPU time.
    if (e.guest_late.exchange(0, std::memory_order_acq_rel)) {
        if (recent && !(e.method == FG_METHOD_REPROJECT && e.gen_cpu_ms < 3.0))
            fg_trip("guest late");
        else
            ++e.ignored_late;
    }
    if (const char* hold = e.pending_hold.exchange(nullptr, std::memory_order_acq_rel)) e.last_hold = hold;
    const uint64_t hold_until = e.hold_until_ns.load(std::memory_order_acquire);
    const double grate = guest_rate(e);
    {
        const uint64_t wait = e.host.producer_wait_ns ? e.host.producer_wait_ns() : 0;
        // The first reading only sets the baseline; otherwise all waiting since the start would
        // look like one long stall.
        if (!e.wait_primed) e.wait_seen = wait, e.wait_primed = 1;
        const double delta = wait > e.wait_seen ? double(wait - e.wait_seen) * 1e-9 : 0.0;
        e.wait_seen = wait;
        // A quarter of the flip interval: with 2 vblanks at 59.94 Hz about 8.3 ms. Shorter waits
        // are only counted.
        const double limit = (fv / 4.0) / grate;
        if (delta > limit) {
            if (recent)
                fg_trip("queue backed up");
            else
                ++e.ignored_bp;
        } else if (delta > 0) {
            ++e.ignored_bp;
        }
    }
    bool tripped;
    // Being more than one frame ahead blocks this flip's plan either way. Only with recent
    // generation does it also trip the ceiling, and the breaker is left alone here.
    if (recent && behind) {
        ++e.trips_behind;
        fg_ceiling_trip(&e.ceiling, planned_or_last(e), now_s);
        tripped = true;
    } else {
        tripped = behind;
    }
    ensure_models(e);
    const double interval = fv / grate;
    const double refresh = e.refresh_hz.load(std::memory_order_acquire);
    e.slots = fg_slots(interval, refresh);
    // For example, with an interval of 33.4 ms, a swap of 1 ms, a real cost of 3 ms and 2 vblanks,
    // 28.4 - (1 + 6) - 1 leaves about 20.4 ms for generation.
    e.budget = 0.85 * interval - (e.swap_s + e.real_s * fv) - e.swap_s;
    e.cost.clamp = uint32_t(e.method);
    // Samples gathered since the last flip enter the model here, where the budget they are judged
    // against is known.
    for (int i = 0; i < e.nsamples; ++i) {
        fg_cost_add(&e.cost, e.samples[i], e.budget);
        publish_costs(e, e.samples[i]);
    }
    e.nsamples = 0;
    // 7. Checks.
    auto end = [&](const char* why) {
        // A null reason keeps the text that was already written to noplan_why.
        if (why) std::snprintf(e.noplan_why, sizeof e.noplan_why, "%s", why);
        e.last_n = 0;
        return 0;
    };
    if (!usable) return end(nullptr);
    if (!O.valid) return end("older list invalid");
    if (!N.valid) return end("newer list invalid");
    // Only the sizes must agree. The positions normally differ, as the two frames come from
    // different buffers.
    if (O.disp_w != N.disp_w || O.disp_h != N.disp_h) {
        std::snprintf(e.noplan_why, sizeof e.noplan_why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", O.disp_w,
                      O.disp_h, O.disp_x, O.disp_y, N.disp_w, N.disp_h, N.disp_x, N.disp_y);
        return end(nullptr);
    }
    if (O.wide_width != N.wide_width) return end("wide width changed");
    if (O.scale < 1) return end("no scale");
    // 9. Plan.
    int32_t n = 0;
    if (e.forced) {
        // Forced generation ignores the breaker, holds and cost. Four slots give three generated
        // frames before the real one, and there is always at least one.
        n = std::max(e.slots - 1, 1);
    } else {
        // The cause indexes the np counters: 0 for the breaker, 1 for running ahead, 2 for a hold
        // and 3 for a plan of zero frames. Note that a nonzero result of fg_breaker_open means
        // that generation may run.
        int cause = -1;
        if (!fg_breaker_open(&e.breaker, now_s))
            cause = 0;
        else if (tripped)
            cause = 1;
        else if (now < hold_until)
            cause = 2;
        if (cause < 0) {
            const double est = fg_cost_estimate(&e.cost, now_s, e.budget);
            // The swap time is added only to a known estimate, so an unknown cost reaches the
            // planner as 0.
            const double per_frame = est > 0 ? est + e.swap_s : 0;
            n = fg_plan(fg_ceiling_get(&e.ceiling, now_s), interval, fg_plan_hz(interval, refresh),
                        e.swap_s + e.real_s * fv, per_frame, 0.85);
            if (n == 0) cause = 3;
        }
        if (n == 0) {
            ++e.not_planned;
            ++e.np[cause];
            e.last_n = 0;
            return 0;
        }
    }
    e.last_n = n;
    // 10. Camera fit.
    if (!grow_placement(e, std::max(N.prims.count, O.prims.count))) {
        e.last_n = 0;
        return 0;
    }
    if (!run_fit(e, n) && !e.forced) {
        ++e.rejected;
        e.reject_why = e.fit.reason;
        e.last_n = 0;
        return 0;
    }
    // 11. Hold the real frame back.
    if (len > e.stash_cap) {
        auto* s = static_cast<uint8_t*>(g_fg_realloc(e.stash, len));
        if (s) e.stash = s, e.stash_cap = len;
    }
    if (e.stash && len <= e.stash_cap) {
        std::memcpy(e.stash, payload, len);
        e.stash_len = len;
        e.stash_id = id;
    }
    e.held = 0;
    if (e.host.present_capture) e.held = e.host.present_capture(id, payload, len) ? 1 : 0;
    if (!e.held) {
        // Nothing could be held: the frame went to the window as it is.
        e.last_n = 0;
        return 1;
    }
    // 12. Saved copy for reprojection.
    if (e.method == FG_METHOD_REPROJECT && e.host.save_copy) e.host.save_copy(&N, e.newer);
    // 13. Arm.
    e.pend_older = e.older;
    e.pend_newer = e.newer;
    e.next_index = 1;
    e.planned = n;
    e.start = now;
    e.interval = uint64_t(interval * 1e9);
    e.step = uint64_t(fg_step_s(n, interval, refresh) * 1e9);
    // An existing due time within one step of the start is kept, so consecutive plans stay evenly
    // spaced. With a step of 8 ms, one 3 ms ahead stays, while one in the past or 20 ms ahead is
    // replaced by the start.
    if (e.due < e.start || e.due > e.start + e.step) e.due = e.start;
    e.pending = 1;
    // A baseline, so that fg_tick reacts only to events that happen after the plan was armed.
    e.bp_seen = e.host.bp_events ? e.host.bp_events() : 0;
    // The first tick runs at once and may already make a frame. A result of 0 means that the plan
    // has ended and no timer is needed.
    const uint64_t next = fg_tick(nullptr, now);
    if (next && e.host.arm_tick) e.host.arm_tick(next);
    return 1;
}

// Area of the sizeable triangles that have neither a source nor depth, divided by the largest view
// box. Overlapping triangles count each time, so the result can exceed 1.
double fg_unplaced_fraction(const FgFrameRecord* N) {
    FgEngine& e = g_engine;
    float largest = 0;
    for (uint32_t v = 0; v < e.fit.views; ++v) {
        const float* b = e.fit.view[v].box;
        largest = std::max(largest, (b[2] - b[0]) * (b[3] - b[1]));
    }
    // Without a view box or a map there is nothing to measure, and 0 lets generation go on.
    if (!(largest > 0) || !N->prim_map) return 0;
    bool mark = false;
    double area = 0;
    for (uint32_t c = 0; c < N->count; ++c) {
        const FgCmdView cv = fg_record_cmd(N, c);
        if (!((cv.id >= FGC_FLAT_TRI && cv.id <= FGC_SHADED_TEX_TRI) || cv.id == FGC_PROJECTED)) continue;
        const int32_t pi_ = N->prim_map[c];
        if (pi_ < 0) continue;
        const FgPrim& p = N->prims.items[pi_];
        if (p.keys[0] || p.keys[1] || p.keys[2]) {
            // Triangles without a source count only after the first one with a source in draw
            // order, so whatever is drawn before the scene is left out.
            mark = true;
            continue;
        }
        if (p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1) continue;
        if (!mark) continue;
        const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Small pieces are ignored. A 200 by 4 strip counts for its width and a 30 by 30 patch for
        // both sides, but a 20 by 100 bar does not.
        if (!(bw > 160 || bh > 120 || (bw >= 24 && bh >= 24))) continue;
        // Half the cross product of two edges is the triangle's area; fabs makes the winding
        // irrelevant.
        area += 0.5 * std::fabs(double(p.sx[1] - p.sx[0]) * (p.sy[2] - p.sy[0]) -
                                double(p.sx[2] - p.sx[0]) * (p.sy[1] - p.sy[0]));
    }
    return area / largest;
}

namespace {
double max_unplaced() {
    // The environment is read on first use and the value kept for the life of the process. The
    // default lets 2 percent go unplaced.
    static const double v = [] {
        const char* s = std::getenv("PSX_FG_MAX_UNPLACED");
        return (s && *s) ? std::atof(s) : 0.02;
    }();
    return v;
}
}  // namespace

// Makes at most one generated frame per call, or shows the held frame and ends the plan. Returns
// when to be called next, or 0 when nothing is pending any more.
uint64_t fg_tick(void*, uint64_t now) {
    FgEngine& e = g_engine;
    if (!e.pending) return 0;
    const uint32_t ahead = e.host.frames_ahead ? e.host.frames_ahead() : 0;
    const uint64_t bp = e.host.bp_events ? e.host.bp_events() : 0;
    // If the presenter has frames queued or reports new back pressure, in-between frames would
    // only add delay, so the plan ends with the real frame. Forced mode carries on regardless.
    if (!e.forced && (ahead > 0 || bp != e.bp_seen)) {
        const bool changed = bp != e.bp_seen;
        // Only a queue of two or more, without a back pressure event and soon after a generated
        // frame, lowers the ceiling as well.
        if (!changed && ahead >= 2 && recent_gen(e, now)) {
            ++e.trips_behind;
            ensure_models(e);
            fg_ceiling_trip(&e.ceiling, planned_or_last(e), double(now) * 1e-9);
        }
        e.bp_seen = bp;
        if (e.next_index <= e.planned) {
            if (changed)
                ++e.end_bp;
            else
                ++e.end_ahead;
            ++e.flushed;
        }
        fg_present_real();
        return 0;
    }
    if (e.due > now) return e.due;
    if (e.next_index > e.planned) {
        fg_present_real();
        return 0;
    }
    double p = fg_clock_phase(now - e.start, e.step, e.interval);
    if (p == 0 && e.forced) {
        // Forced generation makes its frame however late the tick came (a
        // busy machine runs the render thread behind the clock): at the
        // slot's own phase, as the plan's last, then the real frame follows.
        p = double(e.next_index) / double(e.planned + 1);
        // With 3 frames planned and the first one late, the phase is 1/4 and the index jumps from
        // 1 to 3. The increment below makes it 4, so the next due tick shows the real frame.
        e.next_index = e.planned;
    } else if (p == 0) {
        // For an unforced plan, a zero phase leaves no in-between frame to make, so the real frame
        // goes out now.
        ++e.flushed;
        ++e.end_phase;
        fg_present_real();
        return 0;
    }
    // One generated frame.
    const FgFrameRecord* N = e.pend_newer >= 0 ? &e.rec[e.pend_newer] : nullptr;
    const FgFrameRecord* O = e.pend_older >= 0 ? &e.rec[e.pend_older] : nullptr;
    // Checked again for each frame, because a history reset may have invalidated the pair since
    // the plan was armed.
    bool skip = !N || !O || !N->valid || !O->valid || (e.host.hires_window && e.host.hires_window());
    if (!skip && N->wide_present) {
        int32_t scale = 1, ww = 0, wm = 0;
        if (e.host.scales) e.host.scales(&scale, &ww, &wm);
        if (ww < 1 || ww != N->wide_width) skip = true;
    }
    if (!skip && e.method == FG_METHOD_REPROJECT && e.fit_ok && fg_unplaced_fraction(N) > max_unplaced()) {
        ++e.skip_unplaced;
        skip = true;
    }
    if (!skip) {
        const FgFrameRecord* base = e.reversed ? O : N;
        const FgFrameRecord* other = e.reversed ? N : O;
        // The phase is measured from the base frame. With the older frame as base, 0.25 becomes
        // 0.75.
        if (e.reversed) p = 1 - p;
        FgGenRequest rq{base, other, N, p, e.method, e.fit_ok};
        if (e.host.generate && e.host.generate(&rq)) {
            e.generated.fetch_add(1, std::memory_order_acq_rel);
            ++e.swaps;
            // At least 1, because 0 is reserved for no generated swap yet.
            e.last_gen_swap.store(std::max<uint64_t>(now_ns(), 1), std::memory_order_release);
        }
    }
    // Advances even when generation was skipped, so the held frame is still shown on schedule.
    ++e.next_index;
    e.due = fg_next_due(e.due, now, e.step);
    return e.due;
}

// ---- control ---------------------------------------------------------------

void fg_set_enabled(int on) {
    FgEngine& e = g_engine;
    e.enabled = on ? 1 : 0;
    // Read on every call rather than cached, so a changed variable takes effect the next time
    // generation is switched.
    const char* f = std::getenv("PSX_FRAME_GEN_FORCE");
    e.forced = (f && f[0] == '1') ? 1 : 0;
    if (!on) {
        e.pending = 0;
        e.held = 0;
        e.pend_older = e.pend_newer = -1;
    }
    fg_history_reset();
    e.src_triangles = 0;
}

int fg_set_method(unsigned method) {
    FgEngine& e = g_engine;
    // Method 1 is reprojection and any other number selects replay. The result tells whether
    // something changed; choosing the current method again keeps the history.
    const int m = method == 1 ? FG_METHOD_REPROJECT : FG_METHOD_REPLAY;
    if (m == e.method) return 0;
    e.method = m;
    fg_history_reset();
    e.source_pending = 0;
    e.src_triangles = 0;
    return 1;
}

void fg_configure(double refresh_hz, double guest_hz) {
    FgEngine& e = g_engine;
    e.refresh_hz.store(refresh_hz, std::memory_order_release);
    // A guest rate of 1 or less is ignored and the previous one stays, while the refresh rate is
    // stored as given.
    if (guest_hz > 1) e.guest_hz.store(guest_hz, std::memory_order_release);
}

void fg_hold(int kind, double seconds) {
    FgEngine& e = g_engine;
    if (!e.enabled) return;
    if (kind == 1 && e.method == FG_METHOD_REPROJECT) return;  // budget overruns do not hold reprojection
    e.pending_hold.store(kind == 1 ? "dynres over budget" : "dynres stepped down", std::memory_order_release);
    // Reprojection is held for 50 ms at most. A request of zero or less becomes 100 ms for either
    // method.
    if (e.method == FG_METHOD_REPROJECT) seconds = std::min(seconds, 0.05);
    const uint64_t dur = seconds > 0 ? uint64_t(seconds * 1e9) : 100000000ull;
    const uint64_t end = now_ns() + dur;
    uint64_t cur = e.hold_until_ns.load(std::memory_order_acquire);
    // Raises the end time but never lowers it, even against another thread: a failed exchange
    // reloads cur, and the loop stops once a later end is in place.
    while (end > cur && !e.hold_until_ns.compare_exchange_weak(cur, end, std::memory_order_acq_rel)) {
    }
}

// The part of the frame interval left for real rendering once the generated frames are paid for.
// It stays 1.0 while generation is off, not recording, or has no cost estimate yet.
double fg_real_share(int recording) {
    FgEngine& e = g_engine;
    if (!e.enabled || !recording) return 1.0;
    const double r = guest_rate(e);
    const int v = e.flip_vblanks.load(std::memory_order_acquire);
    if (v <= 1) return 1.0;
    const double I = v / r;
    const double refresh = e.refresh_hz.load(std::memory_order_acquire);
    if (!(I > 0) || !(refresh > 0)) return 1.0;
    const int n = fg_slots(I, refresh);
    const double g = e.published_estimate.load(std::memory_order_acquire);
    if (!(g > 0) || n <= 1) return 1.0;
    const double c = g + e.published_swap.load(std::memory_order_acquire);
    if (!(c > 0)) return 1.0;
    // With an interval of 33.3 ms, n of 4 and c of 3 ms, (28.3 - 9) / 33.3 gives 0.58. The floor
    // of 0.35 keeps real rendering from being starved.
    double share = (0.85 * I - c * (n - 1)) / I;
    if (share < 0.35) share = 0.35;
    return share > 1 ? 1.0 : share;
}

void fg_counts(uint64_t* generated, uint64_t* real) {
    FgEngine& e = g_engine;
    if (generated) *generated = e.generated.load(std::memory_order_acquire);
    if (real) *real = e.real.load(std::memory_order_acquire);
}

void fg_costs(uint64_t* generated, uint64_t* samples, uint64_t* total_ns) {
    FgEngine& e = g_engine;
    uint64_t count, total;
    for (;;) {
        uint32_t s1;
        // Reader side of publish_costs: wait for an even number, read both values, and start over
        // if the number moved meanwhile. Count and total therefore always belong together, while
        // the generated count is read separately.
        while ((s1 = e.cost_seq.load(std::memory_order_acquire)) & 1u) {
        }
        count = e.cost_count.load(std::memory_order_acquire);
        total = e.cost_total_ns.load(std::memory_order_acquire);
        if (e.cost_seq.load(std::memory_order_acquire) == s1) break;
    }
    if (generated) *generated = e.generated.load(std::memory_order_acquire);
    if (samples) *samples = count;
    if (total_ns) *total_ns = total;
}

void fg_guest_frame(double now_s) {
    FgEngine& e = g_engine;
    const double g = e.guest_hz.load(std::memory_order_acquire);
    if (!e.enabled || !(g > 1)) return;
    // Only raises a flag; the next flip in fg_present_hook decides whether generation was to
    // blame.
    if (fg_pace_note(&e.pace, now_s, 1 / g, 2 / g)) e.guest_late.store(1, std::memory_order_release);
}

void fg_shutdown() {
    FgEngine& e = g_engine;
    for (auto& r : e.rec) record_free(r);
    g_fg_realloc(e.sources, 0);
    g_fg_realloc(e.placement, 0);
    g_fg_realloc(e.place_x, 0);
    g_fg_realloc(e.place_y, 0);
    g_fg_realloc(e.stash, 0);
    // The atomic members rule out plain assignment, so the engine is destroyed and built again in
    // the same storage. References to it stay usable, but host callbacks and settings return to
    // their defaults.
    e.~FgEngine();
    new (&e) FgEngine();
}

// Writes the members without enclosing braces, which the caller has to supply. The result is
// snprintf's, so a value of size or more means that the text was cut off.
int fg_json(char* buf, int size) {
    FgEngine& e = g_engine;
    if (!buf || size <= 0) return 0;
    if (!e.cost_ready) fg_cost_init(&e.cost, 2.0, 16.0), e.cost_ready = 1;
    if (!e.ceiling_ready) fg_ceiling_init(&e.ceiling, 15, 2.0), e.ceiling_ready = 1;
    const uint64_t nn = now_ns();
    const double now = double(nn) * 1e-9;
    const bool running = e.host.thread_running && e.host.thread_running();
    // A negative breaker_method means that no breaker has been set up yet, which is reported as
    // allowing generation.
    const bool allows = e.breaker_method < 0 || fg_breaker_open(&e.breaker, now);
    const uint64_t hold = e.hold_until_ns.load(std::memory_order_acquire);
    const FgView& v0 = e.fit.view[0];
    const double tlen = std::sqrt(v0.t[0] * v0.t[0] + v0.t[1] * v0.t[1] + v0.t[2] * v0.t[2]);
    // Reasons may still be null, and a null pointer must not reach a %s conversion.
    auto s = [](const char* p) { return p ? p : ""; };
    using ull = unsigned long long;
    return std::snprintf(
        buf, size_t(size),
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
        "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,"
        "\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,"
        "\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],"
        "\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        e.enabled, (e.enabled && running && allows) ? 1 : 0, e.forced, (ull)e.generated.load(), (ull)e.real.load(),
        (ull)e.flips, (ull)e.dups, (ull)e.flushed, (ull)e.not_planned, e.last_n, e.slots, e.flip_vblanks.load(),
        e.refresh_hz.load(), e.real_s * 1e3, e.cost.estimate * 1e3, e.gen_cpu_ms, e.gen_gpu_ms, e.swap_s * 1e3,
        e.match_ms, e.fit.prims, e.fit.views, v0.pairs, v0.inliers, e.src_triangles,
        allows ? 0.0 : e.breaker.open_until - now, e.breaker.trips, s(e.breaker.last_reason),
        hold > nn ? double(hold - nn) * 1e-9 : 0.0, s(e.last_hold), (ull)e.swaps, e.cost.samples, e.cost.cold,
        e.cost.probes, (ull)e.ignored_late, (ull)e.ignored_bp, e.real_s * 1e3, 0.0, e.ceiling.current,
        e.trips_late.load(), e.trips_backed_up.load(), e.trips_behind, e.fit.place_camera, e.fit.place_object,
        e.fit.place_neighbour, e.fit.place_unchanged, (ull)e.skip_unplaced, (ull)e.rp_older, double(e.pz_scale),
        e.fit.views ? 2 * std::acos(std::min(std::fabs(v0.q[0]), 1.0)) * 57.29578 : 0.0, tlen, e.fit.clamped, e.fit.guessed,
        e.fit.verdict, (ull)e.rejected, s(e.reject_why), e.noplan_why, 0.0, e.rp_build_ms, e.rp_warp_ms, e.rp_zn,
        (ull)e.reprojected, (ull)e.reproject_fallback, e.method == FG_METHOD_REPROJECT ? 1 : 0, (ull)e.np[0],
        (ull)e.np[1], (ull)e.np[2], (ull)e.np[3], (ull)e.end_ahead, (ull)e.end_bp, (ull)e.end_phase);
}

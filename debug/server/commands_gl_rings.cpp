// The OpenGL renderer's diagnostic rings over the debug protocol: the VRAM
// coherence ring (gl_coh_ring) and the present ring (gl_present_ring). Each
// reply is one line sized from the requested count; entries overwritten
// while the dump runs are skipped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "render/gl_renderer.h"

namespace {

const char* coh_kind_name(uint16_t kind) {
    static const char* const kNames[12] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                           "pack", "ensure", "present", "upload",   "peek", "diff"};
    return kind < 12 ? kNames[kind] : "?";
}

const char* present_kind_name(uint8_t kind) {
    static const char* const kNames[6] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return kind < 6 ? kNames[kind] : "?";
}

}  // namespace

void dbg_cmd_gl_coh_ring(int32_t id, const char* line) {
    const long long n = std::clamp(json_get_int(line, "n", 200), 1LL, 8192LL);
    const long long frame_min = json_get_int(line, "frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    const size_t cap = size_t(n) * 64 + 64, stop = size_t(n) * 64 - 64;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                                      static_cast<unsigned long long>(total)));
    bool first = true;
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && pos < stop; ++i) {
        GlCoherenceRecord r{};
        if (!gl_renderer_coh_get(i, &r)) continue;
        if (frame_min >= 0 && r.frame < uint64_t(frame_min)) continue;
        const int k = std::snprintf(buf + pos, cap - pos, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",",
                                    static_cast<unsigned long long>(i), r.frame, coh_kind_name(r.kind), int(r.x0),
                                    int(r.y0), int(r.x1), int(r.y1));
        if (k < 0 || pos + size_t(k) >= cap - 3) break;
        pos += size_t(k);
        first = false;
    }
    std::snprintf(buf + pos, cap - pos, "]}");
    debug_server_send_line(buf);
    std::free(buf);
}

void dbg_cmd_gl_present_ring(int32_t id, const char* line) {
    const long long n = std::clamp(json_get_int(line, "n", 300), 1LL, 4096LL);
    const uint64_t total = gl_renderer_pres_total();
    const size_t cap = size_t(n) * 112 + 96, stop = size_t(n) * 112 - 64;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                                      static_cast<unsigned long long>(total), gl_renderer_pres_now_ms()));
    bool first = true;
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && pos < stop; ++i) {
        GlPresentRecord r{};
        if (!gl_renderer_pres_get(i, &r)) continue;
        const int k = std::snprintf(
            buf + pos, cap - pos, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
            first ? "" : ",", static_cast<unsigned long long>(i), r.frame, present_kind_name(r.kind), r.ticks,
            r.src[0], r.src[1], r.src[2], r.src[3], r.dst[0], r.dst[1], r.dst[2], r.dst[3], r.out_rgb[0], r.out_rgb[1],
            r.out_rgb[2], unsigned(r.gl_error), r.src_rgb[0], r.src_rgb[1], r.src_rgb[2], r.sampled);
        if (k < 0 || pos + size_t(k) >= cap - 3) break;
        pos += size_t(k);
        first = false;
    }
    std::snprintf(buf + pos, cap - pos, "]}");
    debug_server_send_line(buf);
    std::free(buf);
}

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

// Sends one reply line: `head` (the object's opening, up to the events
// array) and then entries first..total-1 written by write_entry(i, out,
// room, separator), which answers the length written, 0 for an entry to
// skip (overwritten meanwhile or filtered out) or < 0 to stop.
template <class WriteEntry>
void send_ring_events(int32_t id, size_t cap, size_t stop, const char* head, uint64_t first, uint64_t total,
                      WriteEntry write_entry) {
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, cap, "%s", head));
    const char* sep = "";
    for (uint64_t i = first; i < total && pos < stop; ++i) {
        const int k = write_entry(i, buf + pos, cap - pos, sep);
        if (k == 0) continue;
        if (k < 0 || pos + size_t(k) >= cap - 3) break;
        pos += size_t(k);
        sep = ",";
    }
    std::snprintf(buf + pos, cap - pos, "]}");
    debug_server_send_line(buf);
    std::free(buf);
}

}  // namespace

void dbg_cmd_gl_coh_ring(int32_t id, const char* line) {
    const long long n = std::clamp(json_get_int(line, "n", 200), 1LL, 8192LL);
    const long long frame_min = json_get_int(line, "frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    char head[96];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                  static_cast<unsigned long long>(total));
    send_ring_events(id, size_t(n) * 64 + 64, size_t(n) * 64 - 64, head, total > uint64_t(n) ? total - uint64_t(n) : 0,
                     total, [frame_min](uint64_t i, char* out, size_t room, const char* sep) {
                         GlCoherenceRecord r{};
                         if (!gl_renderer_coh_get(i, &r)) return 0;
                         if (frame_min >= 0 && r.frame < uint64_t(frame_min)) return 0;
                         return std::snprintf(out, room, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", sep,
                                              static_cast<unsigned long long>(i), r.frame, coh_kind_name(r.kind),
                                              int(r.x0), int(r.y0), int(r.x1), int(r.y1));
                     });
}

void dbg_cmd_gl_present_ring(int32_t id, const char* line) {
    const long long n = std::clamp(json_get_int(line, "n", 300), 1LL, 4096LL);
    const uint64_t total = gl_renderer_pres_total();
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                  static_cast<unsigned long long>(total), gl_renderer_pres_now_ms());
    send_ring_events(
        id, size_t(n) * 112 + 96, size_t(n) * 112 - 64, head, total > uint64_t(n) ? total - uint64_t(n) : 0, total,
        [](uint64_t i, char* out, size_t room, const char* sep) {
            GlPresentRecord r{};
            if (!gl_renderer_pres_get(i, &r)) return 0;
            return std::snprintf(
                out, room, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", sep,
                static_cast<unsigned long long>(i), r.frame, present_kind_name(r.kind), r.ticks, r.src[0], r.src[1],
                r.src[2], r.src[3], r.dst[0], r.dst[1], r.dst[2], r.dst[3], r.out_rgb[0], r.out_rgb[1], r.out_rgb[2],
                unsigned(r.gl_error), r.src_rgb[0], r.src_rgb[1], r.src_rgb[2], r.sampled);
        });
}

// Video settings and renderer state over the debug protocol: the OpenGL
// renderer's post-process antialiasing mode, fast wide path and bloom, the
// display timing report (with the swap-gap histogram) and the render
// thread's state. The renderer's queries and the host's report are weak
// references where they live beside the drawing code, so that the debug
// server links without it; a build without them answers with an error or
// an inactive state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

extern "C" {
void gl_renderer_bloom_debug(float strength, float parameter, GlBloomDebug* out) __attribute__((weak));
int32_t gl_renderer_render_thread_json(char* buf, size_t size) __attribute__((weak));
void gl_renderer_render_thread_measure(int32_t on) __attribute__((weak));
void gl_renderer_render_thread_costs(uint64_t out[6]) __attribute__((weak));
// The host's report brings the presentation code (and with it the renderer).
int32_t psx_display_timing_json(char* buffer, size_t size) __attribute__((weak));
}

namespace {

// A toggle command: the field, when present and 0 or more, goes to the
// setter; the reply shows the getter's value in force.
template <typename Set, typename Get>
void toggle_reply(int32_t id, const char* line, const char* field, Set set, Get get) {
    const long long v = json_get_int(line, field, -1);
    if (v >= 0) set(int32_t(v > 0x7FFFFFFF ? 0x7FFFFFFF : v));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, field, int(get()));
}

// "name" followed, after the next colon, by a decimal number (blanks
// skipped); -1 when absent. A number a tool wrote in quotation marks reads
// as itself: read as 0, "1.5" would have switched bloom off instead.
// Anything else reads as 0.
double decimal_field(const char* line, const char* name) {
    char quoted[48];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", name);
    const char* p = line ? std::strstr(line, quoted) : nullptr;
    if (!p) return -1.0;
    p = std::strchr(p + std::strlen(quoted), ':');
    if (!p) return -1.0;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '"') ++p;
    return std::strtod(p, nullptr);
}

}  // namespace

void dbg_cmd_post_aa(int32_t id, const char* line) {
    const long long v = json_get_int(line, "mode", -1);
    if (v >= 0) gl_renderer_set_post_aa(int32_t(v > 0x7FFFFFFF ? 0x7FFFFFFF : v));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          int(gl_renderer_post_aa()), static_cast<unsigned long long>(gl_renderer_post_aa_passes()),
                          gl_renderer_post_aa_gpu_us());
}

void dbg_cmd_gl_wide_fast(int32_t id, const char* line) {
    toggle_reply(id, line, "on", gl_renderer_set_wide_fast, gl_renderer_get_wide_fast);
}

void dbg_cmd_bloom(int32_t id, const char* line) {
    if (!gl_renderer_bloom_debug) return send_error(id, "the OpenGL renderer is not in this build");
    const double strength = decimal_field(line, "strength"), threshold = decimal_field(line, "threshold");
    (void)json_get_int(line, "time", -1);  // no timed passes in this build
    GlBloomDebug d{};
    gl_renderer_bloom_debug(float(strength), float(threshold), &d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":0,"
                          "\"us_mean\":0.0,\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":%llu}",
                          id, double(d.strength), double(d.parameter),
                          static_cast<unsigned long long>(d.post_effect_runs),
                          static_cast<unsigned long long>(d.post_effect_marks));
}

void dbg_cmd_display_timing(int32_t id, const char*) {
    char body[4096];
    if (!psx_display_timing_json || psx_display_timing_json(body, sizeof body) <= 0)
        return send_error(id, "display timing unavailable");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

// "measure" (0 or 1, optional) switches the per-frame cost measurement; the
// reply adds its six counters as "costs" (frames, frame cost ns, CPU ns,
// GPU ns, GPU-timed frames, dropped frames).
void dbg_cmd_render_thread(int32_t id, const char* line) {
    char body[8192];
    if (!gl_renderer_render_thread_json || gl_renderer_render_thread_json(body, sizeof body) <= 0)
        std::snprintf(body, sizeof body, "\"active\":0");
    uint64_t c[6] = {};
    if (gl_renderer_render_thread_measure && gl_renderer_render_thread_costs) {
        const long long m = json_get_int(line, "measure", -1);
        if (m >= 0) gl_renderer_render_thread_measure(m ? 1 : 0);
        gl_renderer_render_thread_costs(c);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s,\"costs\":[%llu,%llu,%llu,%llu,%llu,%llu]}", id, body,
                          static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
                          static_cast<unsigned long long>(c[2]), static_cast<unsigned long long>(c[3]),
                          static_cast<unsigned long long>(c[4]), static_cast<unsigned long long>(c[5]));
}

// Video settings and renderer state over the debug protocol: the OpenGL
// renderer's post-process antialiasing mode, fast wide path and bloom, the
// display timing report (with the swap-gap histogram) and the render
// thread's state. The renderer's queries and the host's report are weak
// references where they live beside the drawing code, so that the debug
// server links without it; a build without them answers with an error or
// an inactive state.
#include <cmath>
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

// The decimal number of "name" (written with or without quotation marks:
// read as 0, a tool's "1.5" would have switched bloom off). 0 when the field
// is absent, 1 with the number in `out`, -1 when the value is not a whole
// finite number: the request is then answered naming it and nothing changes.
int decimal_field(const char* line, const char* name, double* out, int32_t id) {
    char quoted[48];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", name);
    const char* p = line ? std::strstr(line, quoted) : nullptr;
    if (!p) return 0;
    p = std::strchr(p + std::strlen(quoted), ':');
    if (!p) return 0;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    const bool in_quotes = *p == '"';
    if (in_quotes) ++p;
    if (!in_quotes && std::strncmp(p, "null", 4) == 0) return 0;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    const char* q = end;
    if (end != p && in_quotes && *q == '"') ++q;
    while (q && (*q == ' ' || *q == '\t')) ++q;
    const bool whole = end != p && std::isfinite(v) && (!in_quotes || *end == '"') &&
                       (*q == ',' || *q == '}' || *q == '\0' || *q == '\r' || *q == '\n');
    if (!whole) {
        // The value as written, up to its end, for the message.
        char shown[40];
        size_t n = 0;
        for (const char* c = p; *c && *c != '"' && *c != ',' && *c != '}' && n + 1 < sizeof shown; ++c) shown[n++] = *c;
        shown[n] = '\0';
        char text[128];
        std::snprintf(text, sizeof text, "bad value for %s: \"%s\" is not a number", name, shown);
        send_error(id, text);
        return -1;
    }
    *out = v;
    return 1;
}

}  // namespace

void dbg_cmd_post_aa(int32_t id, const char* line) {
    const long long v = json_get_int(line, "mode", -1);
    if (*dbg_request_bad_field()) return;  // answered with the field's name
    if (v < -1 || v > 2) {
        char text[96];
        std::snprintf(text, sizeof text, "mode %lld is out of range (0 off, 1 fxaa, 2 fxaa_hq)", v);
        return send_error(id, text);
    }
    if (v >= 0) gl_renderer_set_post_aa(int32_t(v));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          int(gl_renderer_post_aa()), static_cast<unsigned long long>(gl_renderer_post_aa_passes()),
                          gl_renderer_post_aa_gpu_us());
}

void dbg_cmd_gl_wide_fast(int32_t id, const char* line) {
    toggle_reply(id, line, "on", gl_renderer_set_wide_fast, gl_renderer_get_wide_fast);
}

void dbg_cmd_bloom(int32_t id, const char* line) {
    if (!gl_renderer_bloom_debug) return send_error(id, "the OpenGL renderer is not in this build");
    double strength = -1.0, threshold = -1.0;
    const int has_strength = decimal_field(line, "strength", &strength, id);
    if (has_strength < 0) return;
    const int has_threshold = decimal_field(line, "threshold", &threshold, id);
    if (has_threshold < 0) return;
    char text[112];
    if (has_strength && !(strength >= 0.0 && strength <= 2.0)) {
        std::snprintf(text, sizeof text, "strength %g is out of range (0 to 2)", strength);
        return send_error(id, text);
    }
    if (has_threshold && !(threshold > 0.0)) {
        std::snprintf(text, sizeof text, "threshold %g is out of range (above 0)", threshold);
        return send_error(id, text);
    }
    (void)json_get_int(line, "time", -1);  // no timed passes in this build
    if (*dbg_request_bad_field()) return;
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

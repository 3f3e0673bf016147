// Geometry and widescreen over the debug protocol: the widescreen margin,
// aspect, native-wide mode, HUD tagging and its statistics, the backdrop
// margin and stretch, the far threshold and dome expansion with its probe,
// the primitive census's neighbours, the scanline effect, the GTE
// registers, the NCLIP statistics and the shaded-quad capture. Settings act
// from the next primitive, GTE command or frame on; nothing here is saved.
// The host's scanline and native-wide switches live above the debug layer:
// weak references here, present whenever the host is linked in.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/cpu/ws_hooks.h"
#include "core/diag/device_rings.h"
#include "debug/frame_count.h"
#include "debug/server/commands.h"
#include "debug/server/guest_text.h"
#include "debug/server/reply.h"
#include "geometry/gte.h"
#include "geometry/widescreen.h"
#include "geometry/ws_backdrop.h"
#include "geometry/widescreen/ws_prepass.h"
#include "geometry/pgxp.h"
#include "gpu/gpu_device.h"
#include "render/gl_renderer.h"

extern "C" {
// A weak function that nothing defines has a null address, so callers test the name before they
// call it, as dbg_cmd_ws_nw and dbg_cmd_scanline do. An untested call would jump to address 0 in a
// build without the host.
void psx_video_set_scanlines(int32_t on, double strength) __attribute__((weak));
int32_t psx_video_get_scanlines(double* strength) __attribute__((weak));
void psx_ws_set_native_wide(int32_t on) __attribute__((weak));
int32_t psx_ws_get_native_wide(void) __attribute__((weak));
}

namespace {

using ull = unsigned long long;
// Marks a missing key where 0, -1 and -2 are real settings and can't serve as the default. A
// request that sends exactly this number is taken as having sent none.
constexpr long long kGeomUnset = -123456789;

// Formats one group of six tag statistics. The first five are plain counters; the sixth packs two
// frame numbers, the last tag in the low half and the last hit in the high half. A value of
// 0x0000000500000007 reads as last tag 7 and last hit 5.
std::string geom_tag_object(const uint64_t s[6]) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                  "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                  ull(s[0]), ull(s[1]), ull(s[2]), ull(s[3]), ull(s[4]), unsigned(s[5] & 0xFFFFFFFFu),
                  unsigned(s[5] >> 32));
    return buf;
}

// An empty ring dump in the shape a filled one has: the GTE operation rings
// keep no records in this program.
void geom_empty_ring(int32_t id, const char* line, const char* total_key, long long lo, long long hi,
                     long long fallback, const char* count_key) {
    long long n = json_get_int(line, count_key, fallback);
    if (n < lo) n = lo;
    if (n > hi) n = hi;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":0,\"emitted\":0,\"entries\":[]}", id, total_key);
}

}  // namespace

// The value is required, so there is no query form. `override` repeats the request, while the
// margins and `active` are read back from the renderer after the change.
void dbg_cmd_ws_margin(int32_t id, const char* line) {
    const long long v = json_get_int(line, "value", kGeomUnset);
    if (v == kGeomUnset) return send_error(id, "missing value (>=0 to force, -1 to clear)");
    // -1 passes on purpose, since it is the value that clears the override. The upper bound keeps
    // the cast to 32 bits from changing the number.
    if (v < -1 || v > 0x7FFFFFFF) {
        char text[96];
        std::snprintf(text, sizeof text, "value %lld is out of range (>=0 to force, -1 to clear)", v);
        return send_error(id, text);
    }
    gpu_ws_set_margin_override(int32_t(v));
    WsDebugRecord r{};
    gpu_ws_get_debug(&r);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, int(v), r.x_margin, r.activation_margin, r.active);
}

void dbg_cmd_ws_aspect(int32_t id, const char* line) {
    // The default 0 lets one test below catch both a missing field and a zero one.
    const long long num = json_get_int(line, "num", 0), den = json_get_int(line, "den", 0);
    if (num <= 0 || den <= 0 || num > 0x7FFFFFFF || den > 0x7FFFFFFF)
        return send_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(int32_t(num), int32_t(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, int(num), int(den));
}

// Both fields are optional and a negative or missing one leaves its setting alone, so an empty
// request is a query. The state is read after the setters have run.
void dbg_cmd_ws_nw(int32_t id, const char* line) {
    const long long on = json_get_int(line, "on", -1), pc = json_get_int(line, "projection_correction", -1);
    // The native-wide switch belongs to the host and may be absent. The request is then ignored
    // and the reply says 0, while the projection correction still works.
    if (on >= 0 && psx_ws_set_native_wide) psx_ws_set_native_wide(on ? 1 : 0);
    if (pc >= 0) psx_mod_set_native_wide_projection_correction(pc ? 1 : 0);
    WsDebugRecord r{};
    gpu_ws_get_debug(&r);
    uint32_t vertices = 0;
    // One call returns the switch and fills the vertex count, so the two are reported together.
    const int correction = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                          "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":0,"
                          "\"oversize_triangles\":0}",
                          id, psx_ws_get_native_wide ? int(psx_ws_get_native_wide()) : 0, r.mode, r.nw_extra,
                          correction ? 1 : 0, ull(vertices));
}

void dbg_cmd_ws_hud_mode(int32_t id, const char* line) {
    const long long v = json_get_int(line, "tag_rects", -1);
    // Here the field must be given: a missing one is an error, not a query.
    if (v < 0) return send_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(v ? 1 : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, v ? 1 : 0);
}

void dbg_cmd_ws_tag_stats(int32_t id, const char*) {
    // Each array has the six-entry layout geom_tag_object expects. Zeroing them keeps the reply
    // defined if a getter leaves an entry alone.
    uint64_t hud[6] = {}, bg[6] = {}, a[6] = {}, b[6] = {};
    gpu_ws_get_tag_stats(hud, bg);
    gpu_ws_get_role_stats(a, b);
    // The strings from geom_tag_object are temporaries that live until the whole call has
    // finished, so their c_str pointers stay valid while the reply is formatted.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,"
                          "\"world_roles\":%s}",
                          id, ull(s_frame_count), geom_tag_object(hud).c_str(), geom_tag_object(bg).c_str(),
                          geom_tag_object(a).c_str(), geom_tag_object(b).c_str());
}

void dbg_cmd_ws_backdrop_margin(int32_t id, const char* line) {
    const long long m = json_get_int(line, "m", kGeomUnset);
    // A missing or out-of-range value is passed over without an error; the reply then shows the
    // margin that remains in force.
    if (m != kGeomUnset && m >= -0x7FFFFFFF && m <= 0x7FFFFFFF) g_ws_bd_margin = int32_t(m);
    const int32_t v = g_ws_bd_margin;
    // The test for -2 has to come before the one for negative numbers. So -2 is "adaptive", -1 and
    // other negatives are "whole-row", 0 is "off", and 8 is "widen-cols".
    const char* mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, int(v), mode);
}

// Sets the threshold when "t" is given and in range, then reports the depth statistics with the
// threshold read back through its getter. Without "t" it is a query.
void dbg_cmd_ws_far_threshold(int32_t id, const char* line) {
    const long long t = json_get_int(line, "t", kGeomUnset);
    if (t != kGeomUnset && t >= -0x7FFFFFFF && t <= 0x7FFFFFFF) gte_ws_set_far_threshold(int32_t(t));
    int32_t lo = 0, hi = 0;
    uint32_t n = 0, far = 0;
    gte_ws_get_sz_stats(&lo, &hi, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,"
                          "\"sz_far\":%u}",
                          id, int(gte_ws_get_far_threshold()), int(lo), int(hi), n, far);
}

void dbg_cmd_ws_dome(int32_t id, const char* line) {
    // The defaults make an empty request an action and not a query: it turns the expansion on with
    // 16/9. Turning it off takes an explicit "on" of 0.
    const long long on = json_get_int(line, "on", 1), num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
    if (num <= 0 || den <= 0 || num > 0xFFFF || den > 0xFFFF) return send_error(id, "need num>0 den>0");
    gte_ws_set_dome_expand(on ? 1 : 0, int32_t(num), int32_t(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, int(num), int(den));
}

// Starts or stops the probe when "on" is given, then dumps its table in either case, so a client
// can start it with one request and collect with later ones that leave "on" out.
void dbg_cmd_ws_dome_probe(int32_t id, const char* line) {
    const long long on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
    // The threshold counts only together with "on"; one that is missing, not positive or too large
    // is passed as 0.
    if (on >= 0) gte_dome_probe(on ? 1 : 0, thr > 0 && thr <= 0x7FFFFFFF ? int32_t(thr) : 0);
    uint32_t keys[48] = {}, counts[48] = {};
    int32_t maxima[48] = {};
    int n = gte_dome_probe_dump(keys, counts, maxima, 48);
    // The count indexes four arrays of 48 entries, so it is forced into their range whatever the
    // dump returns.
    if (n < 0) n = 0;
    if (n > 48) n = 48;
    // Most hits first; equal counts keep table order.
    int order[48];
    // An insertion sort over indexes, so the three parallel arrays stay in place. Counts of 3, 9
    // and 9 give the order 1, 2, 0: the strict comparison does not move an entry past an equal
    // one.
    for (int i = 0; i < n; ++i) {
        int j = i;
        while (j > 0 && counts[order[j - 1]] < counts[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    std::string funcs;
    // The list stops growing once it is longer than 4015 characters, so `n` can be larger than the
    // number of entries shown. The most frequent callers come first and are the ones kept.
    for (int k = 0; k < n && funcs.size() <= 4015; ++k) {
        const int i = order[k];
        char item[96];
        std::snprintf(item, sizeof item, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", k ? "," : "", keys[i],
                      counts[i], maxima[i]);
        funcs += item;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[%s]}", id, n, funcs.c_str());
}

// Setting the switch and running the check are independent: "on" acts when it is 0 or more, and
// the check runs only for a positive "validate".
void dbg_cmd_selk_freshfix(int32_t id, const char* line) {
    const long long on = json_get_int(line, "on", -1), validate = json_get_int(line, "validate", 0);
    if (on >= 0) gpu_ws_selk_set_freshfix(on ? 1 : 0);
    uint32_t total = 0, bad = 0;
    // -1 in the reply means that no check was run, which a plain 0 would confuse with a check that
    // found nothing bad.
    long long bad_out = -1;
    if (validate > 0) {
        total = gpu_ws_selk_validate(&bad);
        bad_out = bad;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%u,\"validate_total\":%u,"
                          "\"validate_bad\":%lld}",
                          id, gpu_ws_selk_freshfix_get() ? 1 : 0, gpu_ws_selk_refill_cols(), total, bad_out);
}

// The exporter writes JSON members without the outer braces, and the reply wraps them behind its
// own fields.
void dbg_cmd_ws_backdrop_ring(int32_t id, const char*) {
    constexpr size_t kCap = 64 * 1024;
    // The nothrow form returns null when memory runs out, so the client gets an error reply
    // instead of an exception passing through the server.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kCap]);
    if (!buf) return send_error(id, "alloc failed");
    const int32_t n = psx_ws_backdrop_ring_json(buf.get(), kCap - 64);
    // A length at or above the size handed over is treated as a failure, so a text that did not
    // fit is not sent as broken JSON. An empty result ends in the same error message.
    if (n <= 0 || size_t(n) >= kCap - 64) return send_error(id, "alloc failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf.get());
}

// Built like dbg_cmd_ws_backdrop_ring, with the same length test, but with a buffer of 512 KiB for
// the UI groups.
void dbg_cmd_ws_ui_groups(int32_t id, const char*) {
    constexpr size_t kCap = 512 * 1024;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kCap]);
    if (!buf) return send_error(id, "alloc failed");
    const int32_t n = psx_ws_ui_groups_json(buf.get(), kCap - 64);
    if (n <= 0 || size_t(n) >= kCap - 64) return send_error(id, "alloc failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf.get());
}

void dbg_cmd_scanline(int32_t id, const char* line) {
    if (!psx_video_set_scanlines || !psx_video_get_scanlines) return send_error(id, "scanlines unavailable");
    double strength = 0;
    // The current state is read first, so that a request with only "pct" passes the existing
    // on/off value back unchanged.
    int32_t on = psx_video_get_scanlines(&strength);
    const long long want = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    if (want >= 0) on = want ? 1 : 0;
    // A "pct" of 50 becomes 0.5. One outside 0 to 100 counts as missing and leaves the strength
    // alone.
    const double s = pct >= 0 && pct <= 100 ? double(pct) / 100.0 : -1.0;  // -1 keeps the strength
    if (want >= 0 || s >= 0) psx_video_set_scanlines(on, s);
    // Read again so that the reply shows what the host actually holds after the call.
    on = psx_video_get_scanlines(&strength);
    // Rounded, not truncated: 0.29 * 100 comes out just below 29 in binary floating point and a
    // cast would report 28.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on ? 1 : 0,
                          int(std::lround(strength * 100.0)));
}

// ---- Precise geometry ----

namespace {

// "tolerance": the quoted key, then blanks, quotation marks and colons, then
// a decimal number ("-", "." or a digit first); -1 when there is none.
bool geom_tolerance_field(const char* line, double* out) {
    // The quotation marks are part of the search, so a longer key that merely contains the word
    // does not match.
    const char* p = std::strstr(line, "\"tolerance\"");
    if (!p) return false;
    p += std::strlen("\"tolerance\"");
    while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
    // strtod would also take a leading plus sign, "inf" and "nan"; this test keeps them out.
    if (*p != '-' && *p != '.' && !(*p >= '0' && *p <= '9')) return false;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // A number too large for a double, such as 1e999, turns into infinity and is refused here. On
    // each false return `out` is left as it was.
    if (end == p || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Returns bare members without braces, because both dbg_cmd_pgxp and dbg_cmd_geom_correction
// splice them into an object of their own.
std::string geom_pgxp_settings() {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                  "\"preserve_projection\":%d,\"culling\":%d",
                  pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, double(pgxp_tolerance()),
                  pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0, pgxp_culling() ? 1 : 0);
    return buf;
}

}  // namespace

// Each field is optional and a missing one leaves its setting alone, so an empty request just
// reports. All settings are applied before the statistics are read.
void dbg_cmd_pgxp(int32_t id, const char* line) {
    const long long geometry = json_get_int(line, "geometry", -1), texture = json_get_int(line, "texture", -1);
    // This has to come before the texture setter, which works out the engine's enable and must see
    // the new geometry switch when it does.
    if (geometry >= 0) gte_geometry_correction_set(geometry ? 1 : 0);
    // The texture correction's setter derives the engine's enable: set again
    // to its own value when only the geometry correction changed.
    if (texture >= 0) gpu_texture_correction_set(texture ? 1 : 0);
    else if (geometry >= 0) gpu_texture_correction_set(gpu_texture_correction_enabled());
    const long long cpu = json_get_int(line, "cpu_mode", -1), fallback = json_get_int(line, "position_fallback", -1);
    const long long preserve = json_get_int(line, "preserve_projection", -1), culling = json_get_int(line, "culling", -1);
    if (cpu >= 0) pgxp_set_cpu_mode(cpu ? 1 : 0);
    if (fallback >= 0) pgxp_set_position_fallback(fallback ? 1 : 0);
    if (preserve >= 0) pgxp_set_preserve_projection(preserve ? 1 : 0);
    if (culling >= 0) pgxp_set_culling(culling ? 1 : 0);
    double tolerance = 0;
    // The tolerance is a fraction, so it has its own parser instead of json_get_int. A missing or
    // malformed number keeps the present value.
    if (geom_tolerance_field(line, &tolerance)) pgxp_set_tolerance(float(tolerance));
    uint64_t tris = 0, clears = 0, seams = 0, reasons[5] = {};
    gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
    // The five reasons are named by position in the reply: config, area, fill, threshold, present.
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,"
                          "\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
                          "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
                          id, geom_pgxp_settings().c_str(), unsigned(pgxp_test_suppress_depth()),
                          pgxp_active() ? 1 : 0, gl_renderer_pgxp_render_wanted() ? 1 : 0, ull(tris), ull(clears),
                          ull(seams), ull(reasons[0]), ull(reasons[1]), ull(reasons[2]), ull(reasons[3]),
                          ull(reasons[4]));
}

void dbg_cmd_geom_correction(int32_t id, const char*) {
    uint32_t lookups = 0, hits = 0, stale = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
    uint64_t seen = 0, weights = 0, off = 0, packet = 0, depth = 0;
    gpu_texture_correction_stats(&seen, &weights, &off, &packet, &depth);
    PgxpStats st{};
    pgxp_get_stats(&st);
    // The names match `st.counter` by position, entries 0 to 20. A counter added in the middle of
    // the engine's array would shift every label behind it unless the name goes in at the same
    // place.
    static const char* const kNames[21] = {
        "lookups", "dataflow_hit", "fallback_hit", "native", "value_mismatch", "trunc_reject", "tolerance_reject",
        "depth_only", "w_valid", "produced", "swc2_stores", "ppp_produced", "ppp_window_fallback", "tri_precise",
        "tri_mixed", "tri_native", "rect_bypass", "rect_partial", "nclip_precise", "nclip_disagree",
        "nclip_corrected"};
    static const char* const kWord[6] = {"lookups", "hit", "untracked", "mismatch", "partial", "no_z"};
    std::string counters;
    // The longest name gives 23 characters of key and punctuation, and a 64-bit counter has at
    // most 20 digits, so an item fits with room to spare.
    char item[64];
    for (int i = 0; i < 21; ++i) {
        std::snprintf(item, sizeof item, ",\"%s\":%llu", kNames[i], ull(st.counter[i]));
        counters += item;
    }
    counters += ",\"word\":{";
    for (int i = 0; i < 6; ++i) {
        // The word counters follow the first 21 in the same array: i = 2, "untracked", reads entry
        // 23.
        std::snprintf(item, sizeof item, "%s\"%s\":%llu", i ? "," : "", kWord[i], ull(st.counter[21 + i]));
        counters += item;
    }
    counters += "}";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,"
                          "\"geometry_vertex_hits\":%u,\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,"
                          "\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},"
                          "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{%s%s}}",
                          id, gte_geometry_correction_enabled() ? 1 : 0, gpu_texture_correction_enabled() ? 1 : 0,
                          unsigned(gte_geometry_correction_hits()), gpu_texture_correction_hits(), ull(seen),
                          ull(weights), ull(off), ull(packet), ull(depth), lookups, stale, ambiguous,
                          geom_pgxp_settings().c_str(), counters.c_str());
}

// The newest "count" word misses, oldest first: each with the word's
// address, the value read there and the value its shadow held.
void dbg_cmd_pgxp_miss_ring(int32_t id, const char* line) {
    const PgxpWordMiss* base = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_word_miss_ring(&base, &cap);
    long long want = json_get_int(line, "count", 256);
    if (want < 0) want = 0;
    // An unallocated ring counts as holding nothing, which also keeps the modulo below from
    // dividing by a capacity of 0.
    const uint64_t held = base && cap ? (total < cap ? total : cap) : 0;
    const uint64_t n = uint64_t(want) < held ? uint64_t(want) : held;
    static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    std::string list;
    // With a total of 1000 and 10 wanted, i runs from 990 to 999, and i % cap finds each record's
    // place in the ring.
    for (uint64_t i = total - n; i < total; ++i) {
        const PgxpWordMiss& m = base[i % cap];
        char item[192];
        // The reason code is an index into kReasons; a code above 4 falls back to entry 0 and
        // prints "?".
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                      "\"live\":%u,\"reason\":\"%s\"}",
                      list.empty() ? "" : ",", ull(m.sequence), m.address, m.value, m.shadow_value, unsigned(m.flags),
                      unsigned(m.current), kReasons[m.reason <= 4 ? m.reason : 0]);
        list += item;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[%s]}", id, ull(total), list.c_str());
}

// Shadows one slot after another from "index" (registers) or "addr"
// (memory, 4 bytes a slot), stopping at the first key without a shadow.
void dbg_cmd_pgxp_shadow(int32_t id, const char* line) {
    char space[16] = {};
    json_get_text(line, "space", space, sizeof space);
    // Anything but "gpr" or "gte", a missing field included, selects memory. The zeroed buffer
    // makes the comparison defined in that case.
    const int kind = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
    long long count = json_get_int(line, "count", 1);
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    uint32_t key = 0;
    if (kind == 0) json_get_hex(line, "addr", &key);
    else {
        const long long index = json_get_int(line, "index", 0);
        // A register index outside 16 bits becomes 0xFFFF and is not cut to its low bits, so 65537
        // does not answer for register 1.
        key = index < 0 || index > 0xFFFF ? 0xFFFFu : uint32_t(index);
    }
    std::string slots;
    // Memory keys advance by 4 and register keys by 1: from address 0x100 the slots are 0x100,
    // 0x104, 0x108. The list also ends once its text reaches 28672 characters, which may be before
    // `count` is met.
    for (long long i = 0; i < count && slots.size() < 28672; ++i, key += kind == 0 ? 4 : 1) {
        int current = 0;
        uint32_t value = 0, flags = 0, z = 0;
        int32_t x = 0, y = 0;
        if (!pgxp_debug_shadow(kind, key, &current, &value, &flags, &x, &y, &z)) break;
        char item[160];
        std::snprintf(item, sizeof item,
                      "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,"
                      "\"z\":%u}",
                      slots.empty() ? "" : ",", key, current ? 1 : 0, value, flags, x, y, z);
        slots += item;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slots\":[%s]}", id, slots.c_str());
}

// ---- GTE ----

void dbg_cmd_gte_state(int32_t id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return send_error(id, "no cpu");
    // Thirty-two words at up to 13 characters take 416 bytes, so 600 leaves room for the brackets
    // and the terminator.
    char ctrl[600], data[600];
    size_t pc = 0, pd = 0;
    append_word_array(ctrl, sizeof ctrl, &pc, cpu->gte_ctrl, 32);
    append_word_array(data, sizeof data, &pd, cpu->gte_data, 32);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gte_exec\":0,\"gte_ctrl\":%s,\"gte_data\":%s}", id, ctrl, data);
}

void dbg_cmd_gte_ring_dump(int32_t id, const char* line) {
    geom_empty_ring(id, line, "total", 1, 4096, 64, "count");
}

// The ring is empty, so only the offset comes back, raised to 0 if it was negative. The reply
// keeps its paging shape for clients that walk through it.
void dbg_cmd_gte_intpl_dump(int32_t id, const char* line) {
    long long offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":%lld,\"entries\":[]}", id,
                          offset);
}

void dbg_cmd_gte_frame_stats(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":0,\"frames\":[]}", id);
}

// Same empty answer as dbg_cmd_gte_ring_dump, but the total goes under "latch_total" and the count
// has a smaller limit.
void dbg_cmd_gte_latch_dump(int32_t id, const char* line) {
    geom_empty_ring(id, line, "latch_total", 1, 256, 64, "count");
}

// The reply shows the statistics and switch from before the request; the
// reset and the switch act afterwards.
void dbg_cmd_nclip_stats(int32_t id, const char* line) {
    // Static to keep 512 records off the stack. Both arrays are overwritten by the next request,
    // so this function must not be entered twice at once.
    static GTENclipStat funcs[256], sites[256];
    int nf = gte_nclip_func_stats(funcs, 256), ns = gte_nclip_site_stats(sites, 256);
    // The counts are forced into the array size before they drive the loops below.
    nf = nf < 0 ? 0 : nf > 256 ? 256 : nf;
    ns = ns < 0 ? 0 : ns > 256 ? 256 : ns;
    uint64_t hits = 0, misses = 0, mismatches = 0;
    gte_nclip_precise_stats(&hits, &misses, &mismatches);
    std::string f, s;
    // Appends a record as a bare array of key, count, second, third and frame. The comma depends
    // on whether the string is still empty, so the same lambda serves both lists.
    auto put = [](std::string* out, const GTENclipStat& r) {
        char item[96];
        std::snprintf(item, sizeof item, "%s[\"0x%08X\",%u,%u,%u,%u]", out->empty() ? "" : ",", r.key, r.count,
                      r.second, r.third, r.frame);
        *out += item;
    };
    for (int i = 0; i < nf; ++i) put(&f, funcs[i]);
    for (int i = 0; i < ns; ++i) put(&s, sites[i]);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                          "\"disagreements\":%llu,\"funcs\":[%s],\"sites\":[%s]}",
                          id, gpu_ws_precise_nclip_enabled() ? 1 : 0, gte_nclip_exact_enabled() ? 1 : 0, ull(hits),
                          ull(misses), ull(mismatches), f.c_str(), s.c_str());
    // Coming after the send, the reset lets a client collect the figures and start a new
    // measurement with one request.
    if (json_get_int(line, "reset", 0) != 0) gte_nclip_stats_reset();
    const long long exact = json_get_int(line, "exact", -1);
    if (exact >= 0) gte_nclip_exact_set_enabled(exact ? 1 : 0);
}

// ---- Shaded quads ----

void dbg_cmd_capture_quads(int32_t id, const char*) {
    // Only arms the capture. The quads are recorded as they are drawn, and dbg_cmd_get_quads
    // fetches them in a later request.
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

void dbg_cmd_get_quads(int32_t id, const char*) {
    const ShadedQuadRecord* q = nullptr;
    const uint32_t n = gpu_get_shaded_quad_capture(&q);
    std::string list;
    // Ends early when there is no capture buffer or the text reaches 7936 characters. `count`
    // still gives the captured number, so a client can tell that the list was cut.
    for (uint32_t i = 0; q && i < n && list.size() < 7936; ++i) {
        char item[256];
        // A quad is four x, y pairs and four colours; the mask keeps a colour to the six digits
        // the format provides.
        std::snprintf(item, sizeof item,
                      "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                      i ? "," : "", q[i].x[0], q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2], q[i].x[3],
                      q[i].y[3], q[i].colour[0] & 0xFFFFFFu, q[i].colour[1] & 0xFFFFFFu, q[i].colour[2] & 0xFFFFFFu,
                      q[i].colour[3] & 0xFFFFFFu);
        list += item;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"quads\":[%s]}", id, n, list.c_str());
}

// The triangle ring: newest first through the filters, written oldest first.
// A box filter applies only when the request holds "x0".
void dbg_cmd_pgxp_tri_ring(int32_t id, const char* line) {
    const PgxpTriangleRecord* base = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_tri_ring(&base, &cap);
    long long count = json_get_int(line, "count", 4096);
    count = count < 1 ? 1 : count > 16384 ? 16384 : count;
    const long long frame = json_get_int(line, "frame", -1), pass = json_get_int(line, "pass", -1);
    // The key is searched for in the text because its default, -2048, is also a value a client may
    // send.
    const bool box = std::strstr(line, "\"x0\"") != nullptr;
    const long long x0 = json_get_int(line, "x0", -2048), y0 = json_get_int(line, "y0", -2048);
    const long long x1 = json_get_int(line, "x1", 2047), y1 = json_get_int(line, "y1", 2047);
    const uint64_t held = base && cap ? (total < cap ? total : cap) : 0;
    std::vector<const PgxpTriangleRecord*> kept;
    // The limit applies to records that passed the filters, so the walk goes back as far as the
    // ring reaches until enough have matched.
    for (uint64_t k = 0; k < held && kept.size() < size_t(count); ++k) {
        // Counts back from the newest: with a total of 100, k = 0 reads record 99 and k = 1 record
        // 98.
        const PgxpTriangleRecord& r = base[(total - 1 - k) % cap];
        if (frame >= 0 && r.frame != uint64_t(frame)) continue;
        // Only the low 8 bits of the requested pass are compared.
        if (pass >= 0 && r.in_checkpoint != (pass & 0xFF)) continue;
        if (box) {
            bool inside = false;
            // One vertex inside the box is enough. A triangle that covers the box with all three
            // corners outside is left out.
            for (int v = 0; v < 3 && !inside; ++v) {
                // A vertex word holds x in its low half and y in its high half, both signed:
                // 0xFFF00010 is x = 16, y = -16. The box edges are inclusive.
                const long long nx = int16_t(r.word[v] & 0xFFFFu), ny = int16_t(r.word[v] >> 16);
                inside = nx >= x0 && nx <= x1 && ny >= y0 && ny <= y1;
            }
            if (!inside) continue;
        }
        kept.push_back(&r);
    }
    // Sized by the requested count and not by the matches, at 400 characters a triangle: the limit
    // of 16384 asks for about 6.5 million bytes.
    GuestDiagText text(size_t(count) * 400 + 256);
    if (!text.ok()) return send_error(id, "oom");
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"tris\":[", id, ull(total), unsigned(kept.size()));
    // `kept` is newest first, so walking it backwards writes the oldest first. The test comes
    // before the decrement, so an empty list skips the body and the unsigned index does not
    // underflow inside it.
    for (size_t i = kept.size(); i-- > 0;) {
        const PgxpTriangleRecord& r = *kept[i];
        text.put("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                 i + 1 == kept.size() ? "" : ",", ull(r.sequence), r.frame, r.packet, unsigned(r.opcode),
                 unsigned(r.in_checkpoint));
        // Per vertex: word index, raw word, the word's signed x and y, the recorded x and y, the
        // result code and z.
        for (int v = 0; v < 3; ++v)
            text.put("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", unsigned(r.word_index[v]), r.word[v],
                     int(int16_t(r.word[v] & 0xFFFFu)), int(int16_t(r.word[v] >> 16)), r.x[v], r.y[v],
                     unsigned(r.result[v]), unsigned(r.z[v]));
        text.put("]}");
    }
    text.put("]}");
    debug_server_send_line(text.c_str());
}

// The store ring: the same walk over guest stores the PGXP engine traced.
void dbg_cmd_pgxp_store_ring(int32_t id, const char* line) {
    const PgxpStoreRecord* base = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_store_ring(&base, &cap);
    // A ring that was never allocated is an error here, whereas dbg_cmd_pgxp_tri_ring answers with
    // an empty list. The test also rules out a capacity of 0 for the modulo below.
    if (!base || !cap) return send_error(id, "pgxp store ring not allocated (engine never armed)");
    long long count = json_get_int(line, "count", 1024);
    count = count < 1 ? 1 : count > 65536 ? 65536 : count;
    const long long frame = json_get_int(line, "frame", -1);
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    char text_value[32];
    // The key is looked up as text first, so a missing bound keeps its default and the filter
    // stays open on that side.
    if (json_get_str(line, "addr_lo", text_value, sizeof text_value)) json_get_hex(line, "addr_lo", &lo);
    if (json_get_str(line, "addr_hi", text_value, sizeof text_value)) json_get_hex(line, "addr_hi", &hi);
    // A flag of its own is needed, since a pc of 0 could not be told from a missing one.
    const bool by_pc = json_get_str(line, "pc", text_value, sizeof text_value) != nullptr;
    if (by_pc) json_get_hex(line, "pc", &pc);
    const uint64_t held = total < cap ? total : cap;
    std::vector<const PgxpStoreRecord*> kept;
    for (uint64_t k = 0; k < held && kept.size() < size_t(count); ++k) {
        const PgxpStoreRecord& r = base[(total - 1 - k) % cap];
        // In a store record `trace_b` holds the frame and `trace_a` the pc, as the filters and the
        // reply below use them.
        if (frame >= 0 && r.trace_b != uint64_t(frame)) continue;
        // The address range is half-open: with 0x1000 to 0x1004 a store at 0x1000 is kept and one
        // at 0x1004 is not.
        if (r.address < lo || r.address >= hi) continue;
        if (by_pc && r.trace_a != pc) continue;
        kept.push_back(&r);
    }
    GuestDiagText text(size_t(count) * 200 + 256);
    if (!text.ok()) return send_error(id, "oom");
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"stores\":[", id, ull(total), unsigned(kept.size()));
    // The same backward walk as in the triangle ring turns newest-first into oldest-first.
    for (size_t i = kept.size(); i-- > 0;) {
        const PgxpStoreRecord& r = *kept[i];
        text.put("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                 "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                 i + 1 == kept.size() ? "" : ",", ull(r.sequence), r.trace_b, r.trace_a, r.address, r.value,
                 unsigned(r.opcode), unsigned(r.reg), unsigned(r.source_current), unsigned(r.source_flags),
                 unsigned(r.result_flags), r.x, r.y);
    }
    text.put("]}");
    debug_server_send_line(text.c_str());
}

void dbg_cmd_ws_aspect_cone_site(int32_t id, const char* line) {
    uint32_t address = 0;
    char value[32];
    if (!json_get_str(line, "address", value, sizeof value) || !json_get_hex(line, "address", &address))
        return send_error(id, "missing address");
    PsxWsAspectConeSiteDebug d{};
    // Counters exist only for configured sites, so an unknown address gives an error and not a row
    // of zeros.
    if (!gpu_ws_get_aspect_cone_site_debug(address, &d)) return send_error(id, "aspect-cone site not configured");
    // The eight counters are labelled by position, from `calls` at 0 to `queue_reject` at 7, so
    // this order has to follow the one in which they are filled.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, d.address, ull(d.counters[0]), ull(d.counters[1]), ull(d.counters[2]),
                          ull(d.counters[3]), ull(d.counters[4]), ull(d.counters[5]), ull(d.counters[6]),
                          ull(d.counters[7]));
}

namespace {

// A settable integer field: stored when 0 or more (and within 32 bits).
void geom_store_nonneg(const char* line, const char* key, int32_t* target) {
    // A missing key reads as -1 and leaves the target alone, which lets callers serve as queries.
    // For the same reason a negative value can't be set through here.
    const long long v = json_get_int(line, key, -1);
    if (v >= 0 && v <= 0x7FFFFFFF) *target = int32_t(v);
}

}  // namespace

// The four settings are independent and optional, and the reply shows them after the change. The
// "dbg" part is read straight from the backdrop code's globals; its addresses are printed without
// a 0x prefix.
void dbg_cmd_ws_backdrop_stretch(int32_t id, const char* line) {
    geom_store_nonneg(line, "on", &g_ws_bd_stretch_on);
    geom_store_nonneg(line, "pct", &g_ws_bd_stretch_pct);
    geom_store_nonneg(line, "thresh", &g_ws_bd_phase_thresh);
    geom_store_nonneg(line, "mode", &g_ws_bd_phase_mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{"
                          "\"applied\":%u,\"prims\":%u,\"wide_cur\":%u,\"base\":%u,\"wide_w\":%u,\"off\":%d,"
                          "\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, int(g_ws_bd_stretch_on), int(g_ws_bd_stretch_pct), int(g_ws_bd_phase_thresh),
                          int(g_ws_bd_phase_mode), g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w,
                          int(g_bdg_off), g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

// The backdrop-stretch debug gate: a mode of 0 or more selects it and turns
// the stretch on with phase mode 1; "lo"/"hi" are guest addresses (top three
// bits cleared), "clut" 16 bits.
void dbg_cmd_ws_dbg_stretch(int32_t id, const char* line) {
    int32_t mode = 0;
    uint32_t lo = 0, hi = 0, clut = 0, v = 0;
    // The present gate is loaded first and the given fields are laid over it, so a request with
    // only "clut" keeps the mode and the address range.
    psx_ws_dbg_gate_get(&mode, &lo, &hi, &clut);
    char value[32];
    const long long m = json_get_int(line, "mode", -1);
    // The stretch and its phase mode are forced on only when a mode is given; a request that
    // changes just the range leaves both as they are.
    if (m >= 0 && m <= 0x7FFFFFFF) {
        mode = int32_t(m);
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    geom_store_nonneg(line, "pct", &g_ws_bd_stretch_pct);
    // `lo` changes only when the key is present and parses, so a malformed value keeps the old
    // bound. The mask turns 0x80012340 into 0x00012340.
    if (json_get_str(line, "lo", value, sizeof value) && json_get_hex(line, "lo", &v)) lo = v & 0x1FFFFFFFu;
    if (json_get_str(line, "hi", value, sizeof value) && json_get_hex(line, "hi", &v)) hi = v & 0x1FFFFFFFu;
    if (json_get_str(line, "clut", value, sizeof value) && json_get_hex(line, "clut", &v)) clut = v & 0xFFFFu;
    // Runs for a plain query too, writing back the values just read along with whatever the
    // request changed.
    psx_ws_dbg_gate_set(mode, lo, hi, clut);
    uint32_t matched = 0, tagged = 0;
    // Fetched after the gate is set, so the reply shows the counts as they stand once the request
    // has taken effect.
    psx_ws_dbg_gate_counts(&matched, &tagged);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%u}",
                          id, int(mode), int(g_ws_bd_stretch_on), int(g_ws_bd_stretch_pct), lo, hi, clut, matched,
                          tagged, g_bdg_applied);
}

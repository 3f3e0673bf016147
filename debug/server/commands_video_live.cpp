// Video settings changed live over the debug protocol: the display aspect,
// the window size, the internal resolution and supersampling (kept in
// settings.toml), dynamic resolution and its VRAM check, the user post
// shader, the renderer's toggles (texture level of detail, accurate
// blending, texture filtering, dithering, the widescreen ablation, texture
// window batching), temporal interpolation, the HD texture packs and what
// the overlays show. Each change goes through the owner's own setter, so it
// acts as the same change from the menu would. The host's video session and
// dynamic-resolution glue live above the debug layer: weak references here,
// present whenever the host is linked in.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "config/texture_window_batching.h"
#include "debug/server/commands.h"
#include "debug/server/reply.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "menu/savestate_menu.h"
#include "platform/host_frame_services.h"
#include "render/gl_dynres.h"
#include "render/gl_renderer.h"
#include "replace/gpu_hd_textures.h"
#include "state/rewind.h"

extern "C" {
// A weak function that is not linked in has a null address, so each of these has to be tested
// before it is called. The commands then answer with an error, a default or a disabled state
// instead of failing to link.
int32_t psx_debug_display_aspect(uint32_t num, uint32_t den, int32_t adaptive) __attribute__((weak));
int32_t psx_debug_window_size(int32_t w, int32_t h) __attribute__((weak));
void psx_video_current(PsxHostVideoSettings* out) __attribute__((weak));
uint32_t psx_video_apply_live(const PsxHostVideoSettings* wanted) __attribute__((weak));
void psx_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* restart_pending)
    __attribute__((weak));
// Optional beside the live change: without it video_set still applies the settings, but they are
// not written to the settings file.
int32_t psx_video_persist(int32_t internal_resolution, int32_t supersample_milli) __attribute__((weak));
void psx_video_resolution_request(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale,
                                  int32_t* window_w, int32_t* window_h) __attribute__((weak));
size_t psx_dynres_status_json(char* buffer, size_t size) __attribute__((weak));
// A negative result means that dynamic resolution is not on; otherwise it is the level in force.
int32_t psx_dynres_force(int32_t level) __attribute__((weak));
void psx_dynres_summary(int32_t* enabled, int32_t* level, int32_t* floor, int32_t* ceiling) __attribute__((weak));
}

namespace {

// The usual default of -1 cannot mark a missing field here, because -1 and -2 are real values of
// internal_resolution. This one lies outside every range the callers accept.
constexpr long long kVideoAbsent = -1000000;

// A setting's field out of 0..`hi` (-1 or absent: only asked): answered
// with the range, true when it was (the renderer would otherwise take it as
// its default, switching the setting off under a tool that mistyped it).
bool video_live_out_of_range(int32_t id, const char* field, long long v, long long hi, const char* range) {
    // With hi at 3, the values -1 to 3 pass, while 7 and -2 are answered as errors. A true result
    // means the reply has been sent, so the caller has to return without another.
    if (v >= -1 && v <= hi) return false;
    char text[128];
    std::snprintf(text, sizeof text, "%s %lld is out of range (%s)", field, v, range);
    send_error(id, text);
    return true;
}

// A setting: the field, when present and in 0..`hi`, goes to the setter; the
// reply shows the getter's value in force. An on/off field passes INT_MAX
// (any value but 0 is on).
template <typename Set, typename Get>
void video_live_toggle(int32_t id, const char* line, const char* field, long long hi, const char* range, Set set,
                       Get get) {
    // A missing field and a written -1 are the same: the setter is not called and the reply only
    // reports. The getter runs after the setter, so the reply shows what the renderer took, which
    // may differ from the request.
    const long long v = json_get_int(line, field, -1);
    if (*dbg_request_bad_field()) return;  // answered with the field's name
    if (video_live_out_of_range(id, field, v, hi, range)) return;
    if (v >= 0) set(int32_t(v > INT_MAX ? INT_MAX : v));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, field, int(get()));
}

// An integer field that must be a number: kVideoAbsent when the key is
// missing or its value is not numeric.
long long video_live_number(const char* line, const char* key) { return json_get_int(line, key, kVideoAbsent); }

// FNV-1a over VRAM as 16-bit pixels (low byte, then high byte), row order.
uint64_t video_live_vram_hash() {
    // Only good for comparing two states of VRAM within a run of the check. It reads through
    // gpu_vram_peek, so dbg_cmd_dynres_check calls gl_renderer_sync_cpu() before each hash.
    uint64_t h = 0x14650FB0739D0383ull;
    constexpr uint64_t kP = 0x100000001B3ull;
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint16_t px = gpu_vram_peek(x, y);
            // Two hash steps in one expression; the multiplication binds tighter than the
            // exclusive or. For the pixel 0x1234, 0x34 is mixed in and multiplied, then 0x12. The
            // product wraps at 64 bits, as the hash intends.
            h = ((h ^ (px & 0xFFu)) * kP ^ (px >> 8)) * kP;
        }
    return h;
}

// The post shader loads only from the program's shader folder or from the
// debug server's own folder: a relative path under assets/shaders/ or
// debug-out/, without "..", control characters or links out of the folder,
// naming a regular file.
bool video_live_shader_path_allowed(const char* path) {
    // The closing slash is part of the comparison, so a sibling such as "assets/shaders2/x" does
    // not match.
    static const char* const kRoots[] = {"assets/shaders/", "debug-out/"};
    const char* root = nullptr;
    for (const char* r : kRoots)
        if (std::strncmp(path, r, std::strlen(r)) == 0) root = r;
    if (!root) return false;
    // The cast matters: where char is signed, bytes of UTF-8 names would count as negative and be
    // refused as control characters.
    for (const char* p = path; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) return false;
    std::string s(path);
    for (size_t start = 0;;) {
        const size_t slash = s.find('/', start);
        const std::string part = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Only a whole path part of two dots is refused: "debug-out/a/../b" fails, while
        // "debug-out/a..b" is an ordinary name and passes.
        if (part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    char real_file[PATH_MAX], real_root[PATH_MAX];
    // The root without its closing slash: "debug-out/" becomes "debug-out". Its resolved form has
    // no closing slash either, which the check of the next character below relies on.
    const std::string root_dir(root, std::strlen(root) - 1);
    // Both sides are resolved, so a link inside the folder that leads elsewhere is found out,
    // while a root that is itself a link still works. realpath fails for a file that does not
    // exist, which refuses it too.
    if (!realpath(path, real_file) || !realpath(root_dir.c_str(), real_root)) return false;
    const size_t n = std::strlen(real_root);
    // The character after the root has to be a slash. Otherwise a resolved "/x/debug-out2/f" would
    // pass as lying inside "/x/debug-out".
    if (std::strncmp(real_file, real_root, n) != 0 || real_file[n] != '/') return false;
    struct stat st {};
    // Directories, pipes and devices are refused here, so the loader is handed a regular file
    // only.
    return ::stat(real_file, &st) == 0 && S_ISREG(st.st_mode);
}

// Any number other than 1 and 2 is reported as software.
const char* video_live_backend_name(int32_t b) { return b == 1 ? "opengl" : b == 2 ? "vulkan" : "software"; }

}  // namespace

// ---- Display, window, resolution ----

void dbg_cmd_display_aspect(int32_t id, const char* line) {
    // Both terms default to -1, so a request that leaves one out fails the range test below
    // instead of being completed with a guess.
    const long long num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
    const bool adaptive = json_get_int(line, "adaptive", 0) != 0;
    // Out-of-range terms are refused before they reach the 32-bit setter
    // (a negative term would wrap into range there).
    const bool in_range = num >= 0 && num <= 0xFFFF && den >= 0 && den <= 0xFFFF;
    // The order counts: the null test comes before the call and the range test before the casts.
    // The bound of 0xFFFF only keeps the casts exact; the setter makes the final decision and its
    // refusal gives the same error.
    if (!psx_debug_display_aspect || !in_range ||
        !psx_debug_display_aspect(uint32_t(num), uint32_t(den), adaptive ? 1 : 0))
        return send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, int(num), int(den),
                          adaptive ? 1 : 0);
}

void dbg_cmd_window_size(int32_t id, const char* line) {
    const long long w = json_get_int(line, "w", -1), h = json_get_int(line, "h", -1);
    // A missing size is -1 and fails the lower bound. The setter is reached only with values that
    // fit 32 bits, and its own refusal gives the same error.
    if (!psx_debug_window_size || w < 64 || h < 64 || w > 16384 || h > 16384 ||
        !psx_debug_window_size(int32_t(w), int32_t(h)))
        return send_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, int(w), int(h));
}

// The internal resolution and the supersample factor go to settings.toml as
// well (the host writes it by temporary file and rename), so the next start
// keeps what a tool set.
void dbg_cmd_video_set(int32_t id, const char* line) {
    const long long ir = video_live_number(line, "internal_resolution");
    const long long ss = video_live_number(line, "supersample");
    // One of the two fields is enough, but a request with neither is an error and not a query;
    // video_info is the command that only reports.
    if (ir == kVideoAbsent && ss == kVideoAbsent)
        return send_error(id, "video_set needs internal_resolution and/or supersample");
    // Both fields are checked before anything is applied, so a request with one good and one bad
    // value changes nothing. 0 and -3 are refused here, as they are neither a mode nor a line
    // count.
    if (ir != kVideoAbsent && !(ir == -2 || ir == -1 || ir == 1 || (ir >= 2 && ir <= 8640)))
        return send_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    // The factor is in thousandths, so 1500 asks for 1.5 and the bounds are 1 and 4.
    if (ss != kVideoAbsent && (ss < 1000 || ss > 4000))
        return send_error(id, "invalid supersample (1000..4000 thousandths)");
    if (!psx_video_current || !psx_video_apply_live || !psx_video_resolution_applied)
        return send_error(id, "video settings unavailable");
    PsxHostVideoSettings v{};
    // The host takes a whole settings structure, so the present one is read first and only the
    // named fields are replaced. Starting from an empty one would reset the other video settings.
    psx_video_current(&v);
    if (ir != kVideoAbsent) v.internal_resolution = int32_t(ir);
    if (ss != kVideoAbsent) v.supersample_milli = int32_t(ss);
    const uint32_t restart = psx_video_apply_live(&v);
    // kPsxVideoKeep of the host: a key the request does not name stays.
    constexpr int32_t kKeep = -0x7FFFFFFF;
    // Only what the request named is written: a request with supersample 2000 alone passes kKeep
    // for the resolution and 2000 for the factor.
    if (psx_video_persist) psx_video_persist(ir != kVideoAbsent ? int32_t(ir) : kKeep, ss != kVideoAbsent ? int32_t(ss) : kKeep);
    int32_t air = 0, ass = 0, live = 0, pending = 0;
    // Asked after the change. The reply carries both the wanted values and those the renderer runs
    // with, because they can differ while a restart is pending.
    psx_video_resolution_applied(&air, &ass, &live, &pending);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
                          "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
                          "\"restart_pending\":%d}",
                          id, restart, int(v.internal_resolution), int(v.supersample_milli), int(air), int(ass),
                          int(live), int(pending));
}

void dbg_cmd_video_info(int32_t id, const char*) {
    // These zeros, like the defaults for the requested resolution below, are what the reply shows
    // when the host's functions are not linked in.
    int32_t enabled = 0, level = 0, floor = 0, ceiling = 0;
    if (psx_dynres_summary) psx_dynres_summary(&enabled, &level, &floor, &ceiling);
    GlScaleReport g{};
    // The report starts zeroed, and the result says whether the OpenGL figures count: alloc_scale
    // is given as 0 unless it is positive.
    const int32_t gl = gl_renderer_scale_info(&g);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    int32_t preset = 0, ref_lines = 240, req_scale = 1, win_w = 0, win_h = 0;
    if (psx_video_resolution_request) psx_video_resolution_request(&preset, &ref_lines, &req_scale, &win_w, &win_h);
    // The automatic preset is reported as -1, so a reader of "preset" cannot tell -2 from -1 here.
    if (preset == -2) preset = -1;
    const int32_t scale = gr_scale();
    // A negative height counts as 0 and a scale below 2 as 1: 240 lines at scale 4 give 960, and
    // at scale 0 they stay 240.
    const uint32_t lines = uint32_t(d.height > 0 ? d.height : 0) * uint32_t(scale < 2 ? 1 : scale);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":0,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
        "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
        "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
        "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, enabled, level, enabled ? floor : 0, gl > 0 ? g.surface_scale : 0, video_live_backend_name(gr_backend()),
        preset, ref_lines, req_scale, scale, gr_texture_filter(), lines, gl, g.gpu_max_dim, g.max_scale,
        gl_renderer_get_swap_interval(), g.clamp_reasons, g.alloc_retries, g.budget_mib, g.surface_w, g.surface_h,
        win_w, win_h, win_w, win_h, unsigned(d.display_x), unsigned(d.display_y), unsigned(d.width),
        unsigned(d.height), g.render_scale, g.window_w > 0 ? 1 : 0, g.tile_x0, g.tile_w, g.tile_px_w, g.tile_px_h,
        g.tiles_allocated, g.tile_count, g.tile_mib);
}

// ---- Dynamic resolution ----

void dbg_cmd_dynres(int32_t id, const char*) {
    char body[2048] = {};
    // The host fills in JSON members without outer braces. A length of 0, or one that does not fit
    // the buffer, is answered as disabled, so that cut-off text does not reach the reply.
    const size_t n = psx_dynres_status_json ? psx_dynres_status_json(body, sizeof body) : 0;
    if (n == 0 || n >= sizeof body) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

void dbg_cmd_dynres_force(int32_t id, const char* line) {
    const long long scale = video_live_number(line, "scale");
    // 0 is a real request, the release of a forced scale, so a missing field needs its own marker.
    // Negative values are refused, as are those too large for the cast.
    if (scale == kVideoAbsent || scale < 0 || scale > INT_MAX) return send_error(id, "need scale (0 releases)");
    const int32_t level = psx_dynres_force ? psx_dynres_force(int32_t(scale)) : -1;
    if (level < 0) return send_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, int(level), scale ? 1 : 0);
}

// Steps the internal scale through "seq" and checks after each step that
// VRAM reads back exactly as before.
void dbg_cmd_dynres_check(int32_t id, const char* line) {
    // Works in two passes over the same text: the first only checks the numbers, the second takes
    // the steps. At the end the scale found at the start is set again.
    char seq[256];
    if (!json_get_str(line, "seq", seq, sizeof seq)) return send_error(id, "need seq");
    // Every step is a whole number before any is taken ("2,x" would step to
    // 0 the way atoi reads it). A bare number comes as 0x hexadecimal text.
    for (const char* p = seq;;) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // make a good number look bad.
        errno = 0;
        // Base 0 reads decimal, 0x hexadecimal and, after a leading 0, octal, so "010" is 8. The
        // 32-bit bounds below are needed because long may be wider than the int used for the step.
        const long to = std::strtol(p, &end, 0);
        // An empty item leaves end at p, so "2,,3" and "2," are both refused before any step is
        // taken.
        if (end == p || (*end != ',' && *end != '\0') || errno == ERANGE || to < INT32_MIN || to > INT32_MAX) {
            dbg_request_note_bad("seq", seq, "a list of whole numbers");
            return;
        }
        if (*end == '\0') break;
        p = end + 1;
    }
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    // With a ceiling of 1 there is no other scale to step to, and the check would prove nothing.
    if (st.ceiling <= 1) return send_error(id, "runtime scale steps are not available");
    const int32_t restore = st.scale;
    // The reference hash is taken after a sync and before the first step; a hash of stale VRAM
    // would make later steps look like changes.
    gl_renderer_sync_cpu();
    const uint64_t hash0 = video_live_vram_hash();
    std::string steps;
    int mismatches = 0;
    // Bounds the reply: the last item starts at 3935 characters at most and adds up to 159, which
    // makes 4094. Items of a longer sequence are left out and those steps are not taken.
    for (const char* p = seq; *p && steps.size() < 3936;) {
        const int to = int(std::strtol(p, nullptr, 0));
        const int32_t ok = gl_renderer_step_internal_scale_now(to);
        gl_renderer_dynres_stats(&st);
        gl_renderer_sync_cpu();
        // Compared with the first hash, not with the previous step, so damage done by one step is
        // counted again at each later step until VRAM is back as it was.
        const bool same = video_live_vram_hash() == hash0;
        if (!same) ++mismatches;
        char item[160];
        std::snprintf(item, sizeof item, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                      steps.empty() ? "" : ",", to, int(ok), int(st.scale), same ? 1 : 0, st.last_ms, int(st.rects));
        steps += item;
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    // The way back is checked as well, but it has no entry in "steps": for "2,1" there are two
    // entries and three comparisons, so "mismatches" can be one more than the entries show.
    gl_renderer_step_internal_scale_now(restore);
    gl_renderer_dynres_stats(&st);
    gl_renderer_sync_cpu();
    if (video_live_vram_hash() != hash0) ++mismatches;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,"
                          "\"steps\":[%s]}",
                          id, static_cast<unsigned long long>(hash0), mismatches, int(st.scale), steps.c_str());
}

// ---- Presentation enhancements ----

void dbg_cmd_post_shader(int32_t id, const char* line) {
    char path[512];
    // Without "path" the command only reports. An empty path skips the folder check and goes to
    // the setter as it is; any other has to pass the check before the renderer sees it.
    if (json_get_text(line, "path", path, sizeof path)) {
        if (path[0] && !video_live_shader_path_allowed(path))
            return send_error(id, "post shader path must name a file in assets/shaders or debug-out");
        gl_renderer_set_post_shader(path);
    }
    char body[1536] = {};
    const int32_t n = gl_renderer_post_shader_debug(body, int32_t(sizeof body));
    // A negative length or one that fills the buffer means the text is not complete, and pasting
    // it in would break the JSON. A shader set above stays set even when this error is sent.
    if (n < 0 || size_t(n) >= sizeof body) return send_error(id, "post shader diagnostics exceed response capacity");
    // The comma depends on the body, because with an empty one it would stand before the closing
    // brace and make the reply invalid.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d%s%s}", id, int(gl_renderer_post_shader_loaded()),
                          body[0] ? "," : "", body);
}

void dbg_cmd_texture_lod(int32_t id, const char* line) {
    long long mode = json_get_int(line, "mode", -1), aniso = json_get_int(line, "aniso", -1);
    if (*dbg_request_bad_field()) return;
    if (video_live_out_of_range(id, "mode", mode, 1, "0 off, 1 on")) return;
    // The general range test accepts everything from 0 to 16, so 0 is refused on its own here: the
    // smallest value is 1.
    if (aniso == 0) return send_error(id, "aniso 0 is out of range (1 to 16)");
    if (video_live_out_of_range(id, "aniso", aniso, 16, "1 to 16")) return;
    if (mode >= 0 || aniso >= 0) {
        // The setter takes both values at once, so the one the request leaves out is filled in
        // from the renderer. A request with aniso 8 alone, while mode is 1, sets 1 and 8.
        if (mode < 0) mode = gl_renderer_texture_lod();
        if (aniso < 0) aniso = gl_renderer_anisotropy();
        if (aniso > INT_MAX) aniso = INT_MAX;
        gl_renderer_set_texture_lod(mode ? 1 : 0, int32_t(aniso));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, int(gl_renderer_texture_lod()),
                          int(gl_renderer_anisotropy()));
}

void dbg_cmd_accurate_blending(int32_t id, const char* line) {
    video_live_toggle(id, line, "on", INT_MAX, "0 off, other on", gl_renderer_set_accurate_blending,
                      gl_renderer_accurate_blending);
}

void dbg_cmd_texture_filter(int32_t id, const char* line) {
    // Goes through the renderer front (gr_) and not straight to OpenGL like its neighbours. Mode 4
    // is answered with the list of names.
    video_live_toggle(id, line, "mode", 3, "0 nearest, 1 bilinear, 2 stable_bilinear, 3 xbr", gr_set_texture_filter,
                      gr_texture_filter);
}

void dbg_cmd_dithering(int32_t id, const char* line) {
    video_live_toggle(id, line, "mode", 2, "0 off, 1 on, 2 fine", gl_renderer_set_dithering, gl_renderer_dithering);
}

void dbg_cmd_gl_ws_ablate(int32_t id, const char* line) {
    video_live_toggle(id, line, "mode", 3, "0 to 3", gl_renderer_set_ws_ablate, gl_renderer_get_ws_ablate);
}

void dbg_cmd_gl_texwin_batch(int32_t id, const char* line) {
    // The lambdas fit the batching switch to the int32_t form that video_live_toggle expects and
    // turn any nonzero value into 1.
    video_live_toggle(id, line, "on", INT_MAX, "0 off, other on",
                      [](int32_t v) { gl_renderer_set_texture_window_batching(v ? 1 : 0); },
                      [] { return int32_t(gl_renderer_texture_window_batching()); });
}

void dbg_cmd_gl_interp(int32_t id, const char*) {
    int32_t enabled = 0, suspended = 0, follow = 0, period = 0;
    uint32_t history = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    // Two queries fill one reply: the first tells how frames are presented, the second where the
    // source frames come from. "follow" only picks the word shown as the source, flip or vblank.
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&follow, &period, &captures, &duplicates);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
                          "\"duplicates\":%llu}",
                          id, int(enabled), int(suspended), int(history), host_hz, target_hz,
                          static_cast<unsigned long long>(swaps), follow ? "flip" : "vblank", unsigned(period),
                          static_cast<unsigned long long>(captures), static_cast<unsigned long long>(duplicates));
}

void dbg_cmd_overlay_status(int32_t id, const char*) {
    // Only reads: it asks the save menu and the rewind for their state and opens or closes
    // neither.
    int open = 0, slot = 0, unavailable = 0;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
                          "\"rewind_open\":%s,\"rewind_blocked\":%s}",
                          id, open ? "true" : "false", slot, unavailable ? "true" : "false",
                          psx_rewind_is_open() ? "true" : "false", psx_rewind_title_blocked() ? "true" : "false");
}

// ---- HD textures ----

void dbg_cmd_hd_textures(int32_t id, const char* line) {
    GpuHdTexturesDiag d{};
    // Read before any change, because the checks and the configure call below need the present
    // root and dump setting.
    gpu_hd_textures_get_diag(&d);
    const long long repl = json_get_int(line, "replacements", -1), dump = json_get_int(line, "dump", -1);
    const long long reload = json_get_int(line, "reload", 0);
    // With none of the three fields given, the command is a plain query and skips to the reply.
    if (repl != -1 || dump != -1 || reload != 0) {
        if (repl < -1 || repl > 1 || dump < -1 || dump > 1)
            return send_error(id, "replacements and dump must be 0 or 1");
        if (!d.root || !d.root[0]) return send_error(id, "no texture pack is configured; enable the mod and click Play");
        char msg[512] = {};
        // A copy of its own, because d.root points at text held by the texture code, which
        // configuring may replace while it still reads its argument.
        const std::string root = d.root;
        // Without "replacements", dump and reload act separately, dump first. With it, one
        // configure call sets everything and "reload" is not looked at; a missing dump keeps its
        // present value, so replacements 1 with dumping on passes 1 and 1.
        if (repl == -1) {
            if (dump != -1) gpu_hd_textures_set_dump_enabled(int32_t(dump));
            if (reload && !gpu_hd_textures_reload(msg, sizeof msg)) return send_error(id, msg[0] ? msg : "reload failed");
        } else if (!gpu_hd_textures_configure(root.c_str(), int32_t(repl), int32_t(dump != -1 ? dump : d.dump), msg,
                                              sizeof msg)) {
            return send_error(id, msg[0] ? msg : "configure failed");
        }
        // Read again so that the reply shows the state after the change.
        gpu_hd_textures_get_diag(&d);
    }
    // These 12 KiB come from the heap rather than the stack, and the nothrow form gives null on
    // failure, which is answered as an error instead of throwing.
    std::unique_ptr<char[]> root(new (std::nothrow) char[8192]), diag(new (std::nothrow) char[4096]);
    if (!root || !diag) return send_error(id, "alloc failed");
    // Either text may be null and is then sent as an empty string.
    json_escape(d.root ? d.root : "", root.get(), 8192);
    json_escape(d.diagnostic ? d.diagnostic : "", diag.get(), 4096);
    const int32_t backend = gr_backend();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
        "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
        "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
        "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
        "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
        id, root.get(), d.active ? "true" : "false", d.replacements ? "true" : "false", d.dump ? "true" : "false",
        int(d.format), video_live_backend_name(backend), backend == 1 ? "true" : "false",
        static_cast<unsigned long long>(d.replacement_count), static_cast<unsigned long long>(d.draw_queries),
        static_cast<unsigned long long>(d.matched_draws), static_cast<unsigned long long>(d.ready_draws),
        static_cast<unsigned long long>(d.applied_draws), static_cast<unsigned long long>(d.dumped_textures),
        static_cast<unsigned long long>(d.pending_dump_sources), static_cast<unsigned long long>(d.composition_hits),
        static_cast<unsigned long long>(d.composition_builds), static_cast<unsigned long long>(d.composition_pixels),
        static_cast<unsigned long long>(d.gl_uploads), static_cast<unsigned long long>(d.gl_evictions),
        static_cast<unsigned long long>(d.decoded_images), static_cast<unsigned long long>(d.decode_evictions),
        static_cast<unsigned long long>(d.decoded_bytes), diag.get());
}

void dbg_cmd_hd_uploads(int32_t id, const char* line) {
    const long long x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    // Static to keep 16 KiB off the stack. All calls share it, so two requests must not run here
    // at the same time.
    static char list[16384];
    // The previous request's text is still in the buffer; emptying it first keeps that text out of
    // this reply.
    list[0] = '\0';
    gpu_hd_textures_debug_uploads_at(int32_t(x), int32_t(y), list, sizeof list);
    // The entries are JSON values separated by commas at depth 0.
    int count = 0, depth = 0;
    bool in_string = false, any = false;
    // Commas inside an object, array or string do not separate entries: for {"a":1,"b":2},{"c":3}
    // only the middle one counts, and the final increment makes the result 2.
    for (const char* p = list; *p; ++p) {
        if (in_string) {
            // Skips the character after a backslash, so that an escaped quotation mark does not
            // end the string. The test of p[1] keeps the loop from stepping over the terminator.
            if (*p == '\\' && p[1]) ++p;
            else if (*p == '"') in_string = false;
            continue;
        }
        if (*p == '"') in_string = true;
        else if (*p == '{' || *p == '[') ++depth;
        else if (*p == '}' || *p == ']') --depth;
        else if (*p == ',' && depth == 0) ++count;
        // One more than the number of commas would be 1 for an empty list, so the last increment
        // needs some text other than spaces.
        if (*p != ' ') any = true;
    }
    if (any) ++count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, count, list);
}

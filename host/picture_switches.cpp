#include "host/picture_switches.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/ir_presets.h"
#include "config/options/option_table.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/host_services.h"
#include "host/run_settings.h"
#include "host/video/video_settings.h"
#include "render/gl_renderer.h"
#include "render/texture_window_batching.h"

namespace {

const char* env(const char* name) { return std::getenv(name); }

// A feature switch: set and not empty and not starting with "0" is on; set
// and empty or starting with "0" is off; unset keeps `current`.
bool flag(const char* name, bool current) {
    const char* v = env(name);
    if (!v) return current;
    return *v != '\0' && *v != '0';
}
int32_t flag(const char* name, int32_t current) { return flag(name, current != 0) ? 1 : 0; }

std::string ps_expected(const char* name) {
    const FennrelV4::OptionRow* row = FennrelV4::option_for_env(name);
    return row ? FennrelV4::option_expected(*row) : std::string("another value");
}

std::string ps_resolution_text(int32_t code) {
    if (code == 0) return "the settings' resolution";
    if (const char* l = psx_ir_label_for(code)) return l;
    return std::to_string(code) + " lines";
}

std::string ps_number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

void resolution(const char* name, int32_t& value, FILE* err) {
    const char* v = env(name);
    if (!v || !*v) return;
    int parsed = 0;
    if (psx_ir_parse(v, &parsed)) value = parsed;
    else FennrelV4::option_report_to(err, name, v, ps_expected(name), ps_resolution_text(value));
}

// A whole number (its receiver keeps it within its own range); text that is
// not one is named and `value` stays.
void integer(const char* name, int32_t& value, FILE* err) {
    const char* v = env(name);
    if (!v || !*v) return;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (*end == '\0' && errno == 0 && n >= INT32_MIN && n <= INT32_MAX) value = int32_t(n);
    else FennrelV4::option_report_to(err, name, v, "a whole number", std::to_string(value));
}

}  // namespace

HostPictureSwitches host_picture_switches_from_settings(const HostRunSettings& s) {
    HostPictureSwitches p;
    p.internal_resolution = s.internal_resolution;
    p.supersample = s.supersample >= 1000 && s.supersample <= 4000 ? s.supersample : 1000;
    p.dynres = s.dynamic_resolution;
    p.texture_filter = int32_t(s.texture_filtering);
    p.render_thread = s.render_thread;
    p.present_thread = s.present_thread;
    p.frame_gen = s.frame_generation;
    p.scanlines = s.scanlines;
    p.scanline_strength = s.scanline_strength;
    p.fmv_crop = s.fmv_crop_to_picture ? 1 : 0;
    p.texwin_batch = s.texture_window_batching ? 1 : 0;
    p.screen_kind = s.screen_kind;
    // The drawing programs' options: the title's values under the player's.
    const HostOptionValues& h = host_option_values;
    p.texture_lod = h.texture_mipmaps ? 1 : 0;
    p.aniso = h.anisotropic_level < 1 ? 1 : (h.anisotropic_level > 16 ? 16 : h.anisotropic_level);
    p.accurate_blending = h.accurate_blending ? 1 : 0;
    p.dithering = h.dithering;
    p.pgxp_depth = h.pgxp_depth_buffer ? 1 : 0;
    p.pgxp_color = h.pgxp_colour_correction ? 1 : 0;
    p.pgxp_seam = h.pgxp_seam_correction;
    if (h.pgxp_depth_threshold > 0.0f) p.pgxp_depth_threshold = h.pgxp_depth_threshold;
    p.aa_mode = h.aa_mode >= 0 && h.aa_mode <= 2 ? h.aa_mode : 0;
    p.bloom = std::isfinite(h.bloom_strength) ? std::clamp(h.bloom_strength, 0.0f, 2.0f) : 0.0f;
    p.post_shader = h.pfx_chain_file;
    return p;
}

void host_read_picture_switches(HostPictureSwitches& p, FILE* err) {
    resolution("PSX_INTERNAL_RESOLUTION", p.internal_resolution, err);
    if (const char* v = env("PSX_SUPERSAMPLE"); v && *v) {
        if (const int32_t milli = psx_ss_parse_milli(v)) p.supersample = milli;
        else FennrelV4::option_report_to(err, "PSX_SUPERSAMPLE", v, ps_expected("PSX_SUPERSAMPLE"),
                                         ps_number(p.supersample / 1000.0));
    }
    if (const char* v = env("PSX_AA_MODE"); v && *v) {
        static const char* const kModes[] = {"off", "fxaa", "fxaa_hq"};
        if (!std::strcmp(v, "off")) p.aa_mode = 0;
        else if (!std::strcmp(v, "fxaa")) p.aa_mode = 1;
        else if (!std::strcmp(v, "fxaa_hq")) p.aa_mode = 2;
        else FennrelV4::option_report_to(err, "PSX_AA_MODE", v, ps_expected("PSX_AA_MODE"),
                                         kModes[p.aa_mode >= 0 && p.aa_mode <= 2 ? p.aa_mode : 0]);
    }
    if (const char* v = env("PSX_BLOOM"); v && *v) {
        std::string expected;
        const FennrelV4::OptionRow& row = *FennrelV4::option_named("video.bloom");
        if (FennrelV4::option_text_valid(row, v, &expected)) p.bloom = float(std::strtod(v, nullptr));
        else FennrelV4::option_report_to(err, "PSX_BLOOM", v, expected, ps_number(p.bloom));
    }
    if (const char* v = env("PSX_POST_SHADER"); v && *v) p.post_shader = v;
    p.dynres = flag("PSX_DYNRES", p.dynres);
    resolution("PSX_DYNRES_MIN", p.dynres_min, err);
    integer("PSX_TEXTURE_FILTER", p.texture_filter, err);
    p.pgxp_depth = flag("PSX_PGXP_DEPTH", p.pgxp_depth);
    p.pgxp_color = flag("PSX_PGXP_COLOR", p.pgxp_color);
    integer("PSX_PGXP_SEAM", p.pgxp_seam, err);
    p.fmv_chroma = flag("PSX_FMV_CHROMA", p.fmv_chroma);
    if (env("PSX_FMV_CROP")) p.fmv_crop = flag("PSX_FMV_CROP", 0);
    if (env("PSX_GPU_DRAW_TIMING")) p.draw_timing = flag("PSX_GPU_DRAW_TIMING", 0);
    integer("PSX_TEXTURE_LOD", p.texture_lod, err);
    integer("PSX_ANISO", p.aniso, err);
    p.accurate_blending = flag("PSX_ACCURATE_BLENDING", p.accurate_blending);
    integer("PSX_DITHERING", p.dithering, err);
    if (const char* v = env("PSX_PGXP_DEPTH_THRESHOLD"); v && *v) p.pgxp_depth_threshold = float(std::atof(v));
    if (env("PSX_GL_TEXWIN_BATCH")) p.texwin_batch = flag("PSX_GL_TEXWIN_BATCH", 0);
    p.render_thread = flag("PSX_RENDER_THREAD", p.render_thread);
    p.present_thread = flag("PSX_PRESENT_THREAD", p.present_thread);
    if (const char* v = env("PSX_PRESENT_THREAD_SLOTS")) {
        const int n = std::atoi(v);
        p.present_thread_slots = n > 0 ? n : 3;
    }
    p.frame_gen = flag("PSX_FRAME_GEN", p.frame_gen);
    if (const char* v = env("PSX_FRAME_GEN_METHOD"); v && *v) {
        if (!std::strcmp(v, "reprojection")) p.frame_gen_method = 1;
        else if (!std::strcmp(v, "redraw")) p.frame_gen_method = 0;
        else FennrelV4::option_report_to(err, "PSX_FRAME_GEN_METHOD", v, ps_expected("PSX_FRAME_GEN_METHOD"),
                                         p.frame_gen_method ? "reprojection" : "redraw");
    }
    if (const char* v = env("PSX_RENDER_THREAD_FRAMES")) {
        const int n = std::atoi(v);
        p.render_thread_frames = n > 0 ? n : 2;
    }
    p.scanlines = flag("PSX_SCANLINES", p.scanlines);
    if (const char* v = env("PSX_SCANLINE_STRENGTH"); v && *v) {
        char* end = nullptr;
        const double d = std::strtod(v, &end);
        if (*end == '\0' && std::isfinite(d) && d >= 0.0 && d <= 1.0) p.scanline_strength = d;
        else FennrelV4::option_report_to(err, "PSX_SCANLINE_STRENGTH", v, ps_expected("PSX_SCANLINE_STRENGTH"),
                                         ps_number(p.scanline_strength));
    }
}

HostPictureSwitches& host_picture_switches() {
    static HostPictureSwitches switches;
    return switches;
}

void host_apply_picture_switches(HostRunSettings& s) {
    HostPictureSwitches& p = host_picture_switches();
    p = host_picture_switches_from_settings(s);
    std::fflush(stdout);
    host_read_picture_switches(p, stderr);
    // The receivers of this build: the GPU's movie crop and draw timing, the
    // renderer front's texture filter, the OpenGL renderer's batching, level
    // of detail, blending, dithering, antialiasing mode and PGXP depth,
    // colour and seams (kept until its programs exist), and the picture's
    // scanlines.
    gr_set_texture_filter(p.texture_filter);
    gl_renderer_set_texture_lod(p.texture_lod, p.aniso);
    gl_renderer_set_accurate_blending(p.accurate_blending);
    gl_renderer_set_dithering(p.dithering);
    gl_renderer_set_pgxp_depth(p.pgxp_depth);
    gl_renderer_set_pgxp_color_perspective(p.pgxp_color);
    gl_renderer_set_pgxp_seam(p.pgxp_seam);
    gl_renderer_set_pgxp_depth_threshold(p.pgxp_depth_threshold);
    gl_renderer_set_bloom(p.bloom);
    gl_renderer_set_post_aa(p.aa_mode);
    gl_renderer_set_post_shader(p.post_shader.c_str());
    if (p.fmv_crop >= 0) gpu_set_depth24_crop_to_picture(p.fmv_crop);
    if (p.draw_timing >= 0) gpu_set_draw_timing(p.draw_timing);
    if (p.texwin_batch >= 0) gl_renderer_set_texture_window_batching(p.texwin_batch);
    psx_video_set_scanlines(p.scanlines ? 1 : 0, p.scanline_strength);
    gpu_set_screen_kind(p.screen_kind);
    s.internal_resolution = p.internal_resolution;
    s.supersample = p.supersample;
    s.dynamic_resolution = p.dynres;
    s.texture_filtering = uint32_t(p.texture_filter);
    s.render_thread = p.render_thread;
    s.present_thread = p.present_thread;
    s.frame_generation = p.frame_gen;
    s.scanlines = p.scanlines;
    s.scanline_strength = p.scanline_strength;
    host_report_picture_switches(p, stdout);
}

namespace {

const char* texture_filter_name(int32_t filter) {
    switch (filter) {
        case 1: return "bilinear";
        case 2: return "stable bilinear";
        case 3: return "edge-directed";
        default: return "nearest";  // the renderers sample the nearest texel for any other value
    }
}

// The internal resolution asked for and the scale it gives.
void report_resolution(const HostPictureSwitches& p, FILE* out) {
    if (p.internal_resolution == 0) return;
    const PsxVideoSession* v = psx_video_session();
    const int32_t ref = v->reference_lines > 0 ? v->reference_lines : 240;
    char label[32];
    if (const char* l = psx_ir_label_for(p.internal_resolution)) std::snprintf(label, sizeof label, "%s", l);
    else std::snprintf(label, sizeof label, "%d lines", int(p.internal_resolution));
    // The display-measured choice is settled against the window's display;
    // the others are known now (the software picture goes up to 4x).
    const bool measured = p.internal_resolution == -1 || p.internal_resolution == -2;
    const int32_t scale =
        measured ? 1 : psx_resolve_internal_scale_ss_cap(p.internal_resolution, ref, 0, 4, p.supersample, v->lines_cap);
    if (measured)
        std::fprintf(out, "fennrel: internal resolution %s (reference %d lines): measured when the game window opens\n",
                     label, int(ref));
    else
        std::fprintf(out, "fennrel: internal resolution %s (reference %d lines): %dx requested\n", label, int(ref),
                     int(scale));
    if (scale > 1 || p.texture_filter != 0)
        std::fprintf(out, "fennrel: supersampling %dx (antialiasing %s, texture filter %s)\n", int(scale),
                     p.aa_mode != 0 ? "on" : "off", texture_filter_name(p.texture_filter));
}

}  // namespace

void host_report_picture_switches(const HostPictureSwitches& p, FILE* out) {
    if (psx_video_session()->ss_threshold == 0 && p.supersample != 1000)
        std::fprintf(out, "fennrel: supersample %.3gx on the internal-resolution target\n", p.supersample / 1000.0);
    report_resolution(p, out);
    static const char* const kModels[] = {"raw", "crt", "composite", "trinitron"};
    if (p.screen_kind > 0 && p.screen_kind <= 3)
        std::fprintf(out, "fennrel: screen-colour model %s\n", kModels[p.screen_kind]);
}

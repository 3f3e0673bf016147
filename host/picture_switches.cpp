#include "host/picture_switches.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/ir_presets.h"
#include "config/options/option_table.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/enhancement_requests.h"
#include "host/host_services.h"
#include "host/option_environment.h"
#include "host/option_resolution.h"
#include "host/run_settings.h"
#include "host/start_refusal.h"
#include "host/video/video_settings.h"
#include "render/gl_renderer.h"
#include "replace/gpu_hd_textures.h"
#include "config/texture_window_batching.h"

namespace {

const char* env(const char* name) { return std::getenv(name); }

// A feature switch: set and not empty and not starting with "0" is on; set
// and empty or starting with "0" is off; unset keeps `current`.
bool flag(const char* name, bool current) {
    const char* v = env(name);
    if (!v) return current;
    return *v != '\0' && *v != '0';
}

}  // namespace

HostPictureSwitches host_picture_switches_from_settings(const HostRunSettings& s) {
    HostPictureSwitches p;
    p.internal_resolution = s.internal_resolution;
    p.supersample = s.supersample >= 1000 && s.supersample <= 4000 ? s.supersample : 1000;
    p.renderer = int32_t(s.renderer);
    p.dynres = s.dynamic_resolution;
    // The floor of automatic resolution: the player's, else the game's.
    p.dynres_min = s.dynamic_resolution_min;
    p.texture_filter = int32_t(s.texture_filtering);
    p.render_thread = s.render_thread;
    p.present_thread = s.present_thread;
    p.frame_gen = s.frame_generation;
    p.scanlines = s.scanlines;
    p.scanline_strength = s.scanline_strength;
    p.screen_kind = s.screen_kind;
    // The drawing programs' options: the title's values under the player's.
    const HostOptionValues& h = host_option_values;
    p.fmv_crop = h.crop_movies ? 1 : 0;
    p.fmv_chroma = h.movie_chroma_smoothing ? 1 : 0;
    p.texwin_batch = h.texture_window_batching ? 1 : 0;
    p.texture_lod = h.texture_mipmaps ? 1 : 0;
    p.aniso = h.anisotropic_level < 1 ? 1 : (h.anisotropic_level > 16 ? 16 : h.anisotropic_level);
    p.accurate_blending = h.accurate_blending ? 1 : 0;
    p.dithering = h.dithering;
    p.pgxp_depth = h.pgxp_depth_buffer ? 1 : 0;
    p.pgxp_color = h.pgxp_colour_correction ? 1 : 0;
    p.pgxp_seam = h.pgxp_seam_correction;
    // 0 (or less) is a choice too: the depth is never cleared again.
    p.pgxp_depth_threshold = h.pgxp_depth_threshold;
    p.aa_mode = h.aa_mode >= 0 && h.aa_mode <= 2 ? h.aa_mode : 0;
    p.frame_gen_method = h.smooth_motion_method == 1 ? 1 : 0;
    p.bloom = h.bloom_strength;
    p.post_shader = h.pfx_chain_file;
    return p;
}

void host_read_picture_switches(HostPictureSwitches& p, FILE* err) {
    // The player options' switches through the environment layer; the
    // developer switches of the renderers' threads and automatic resolution
    // here.
    host_environment_layer(HOST_ENV_SETUP, {nullptr, nullptr, &p}, err);
    p.dynres = flag("PSX_DYNRES", p.dynres);
    if (const char* v = env("PSX_PRESENT_THREAD_SLOTS")) {
        const int n = std::atoi(v);
        p.present_thread_slots = n > 0 ? n : 3;
    }
    if (const char* v = env("PSX_RENDER_THREAD_FRAMES")) {
        const int n = std::atoi(v);
        p.render_thread_frames = n > 0 ? n : 2;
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
    {
        // The start's texture filter under any plugin request, with the
        // switch over it (its refusals were named just above).
        HostPictureSwitches start;
        start.texture_filter = host_start_filters().texture_filter;
        host_environment_layer(HOST_ENV_SETUP, {nullptr, nullptr, &start}, nullptr);
        host_start_filters().texture_filter = start.texture_filter;
    }
    // A texture pack the command line opened before this point.
    p.texture_replacements = gpu_hd_textures_replacements_enabled() != 0;
    // A headless run draws with the software rasteriser whichever renderer
    // the settings name: the start's lines speak of the one that draws.
    if (host_start_flags().headless && !host_start_flags().headless_opengl) p.renderer = 0;
    // The boot and window switches over the run settings.
    host_environment_layer(HOST_ENV_SETUP, {nullptr, &s, nullptr}, stderr);
    // The chosen post-effect shader (the launcher's Shader row, settings.toml's
    // [video] post_shader), named at start.
    if (!p.post_shader.empty()) std::printf("fennrel: post shader %s\n", p.post_shader.c_str());
    // The receivers of this build: the GPU's movie crop and draw timing, the
    // renderer front's texture filter, the OpenGL renderer's batching, level
    // of detail, blending, dithering, antialiasing mode and PGXP depth,
    // colour and seams (kept until its programs exist), and the picture's
    // scanlines.
    gr_set_texture_filter(p.texture_filter);
    gl_renderer_set_texture_lod(p.texture_lod, p.aniso);
    gl_renderer_set_accurate_blending(p.accurate_blending);
    gl_renderer_set_fmv_chroma_smoothing(p.fmv_chroma);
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
    if (p.fmv_crop >= 0) s.fmv_crop_to_picture = p.fmv_crop != 0;
    if (p.texwin_batch >= 0) s.texture_window_batching = p.texwin_batch != 0;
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

// The internal resolution asked for and the scale it gives with the
// renderer asked for: the OpenGL renderer goes up to 32x, the Vulkan one to
// 4x, and the software renderer draws at 1x (its own line says so when the
// window opens).
void report_resolution(const HostPictureSwitches& p, FILE* out) {
    if (p.internal_resolution == 0) return;
    const PsxVideoSession* v = psx_video_session();
    const int32_t ref = v->reference_lines > 0 ? v->reference_lines : 240;
    char label[32];
    if (const char* l = psx_ir_label_for(p.internal_resolution)) std::snprintf(label, sizeof label, "%s", l);
    else std::snprintf(label, sizeof label, "%d lines", int(p.internal_resolution));
    if (p.renderer == 0) {
        std::fprintf(out, "fennrel: internal resolution %s (reference %d lines): the software renderer draws at 1x\n",
                     label, int(ref));
        return;
    }
    // The display-measured choice is settled against the window's display;
    // the others are known now.
    const bool measured = p.internal_resolution == -1 || p.internal_resolution == -2;
    const int32_t max_scale = p.renderer == 2 ? 4 : 32;
    const int32_t scale = measured ? 1
                                   : psx_resolve_internal_scale_ss_cap(p.internal_resolution, ref, 0, max_scale,
                                                                       p.supersample, v->lines_cap);
    if (measured)
        std::fprintf(out, "fennrel: internal resolution %s (reference %d lines): measured when the game window opens\n",
                     label, int(ref));
    else if (p.renderer == 2 && psx_resolve_internal_scale_ss_cap(p.internal_resolution, ref, 0, 32, p.supersample,
                                                                  v->lines_cap) > scale)
        std::fprintf(out, "fennrel: internal resolution %s (reference %d lines): %dx requested (the Vulkan renderer's "
                          "most)\n", label, int(ref), int(scale));
    else
        std::fprintf(out, "fennrel: internal resolution %s (reference %d lines): %dx requested\n", label, int(ref),
                     int(scale));
    if (scale > 1 || p.texture_filter != 0)
        std::fprintf(out, "fennrel: supersampling %dx (antialiasing %s, texture filter %s)\n", int(scale),
                     p.aa_mode != 0 ? "on" : "off", texture_filter_name(p.texture_filter));
}

// What the Vulkan renderer leaves out of what the player asked: the dither
// pattern, antialiasing and scanlines are drawn by the OpenGL renderer's
// programs and present, and the render thread (with the smooth motion that
// runs on it) is the OpenGL renderer's own. Each is named once here; the
// in-game menu does not offer their rows there. Dithering is on by default,
// so it is named when it was given or is not the default.
void report_not_drawn_on_vulkan(const HostPictureSwitches& p, FILE* out) {
    if (p.renderer != 2) return;
    static const char* const kDither[] = {"off", "on", "fine"};
    const FennrelV4::ResolvedOption* dither = host_resolved_options().find("video.dithering");
    const bool dither_given = (dither && dither->from != FennrelV4::OptionLayer::built_in) ||
                              p.dithering != FennrelV4::option_default_choice("video.dithering");
    if (p.dithering > 0 && p.dithering <= 2 && dither_given)
        std::fprintf(out, "fennrel: dithering %s asked: only the OpenGL renderer draws the dither pattern; none with "
                          "the Vulkan renderer\n", kDither[p.dithering]);
    static const char* const kAa[] = {"off", "fxaa", "fxaa_hq"};
    if (p.aa_mode > 0 && p.aa_mode <= 2)
        std::fprintf(out, "fennrel: antialiasing %s asked: only the OpenGL renderer draws antialiasing; none with the "
                          "Vulkan renderer\n", kAa[p.aa_mode]);
    if (p.scanlines)
        std::fprintf(out, "fennrel: scanlines asked: the Vulkan renderer draws none; scanlines need the OpenGL or "
                          "software renderer\n");
    if (p.render_thread)
        std::fprintf(out, "fennrel: render thread asked: only the OpenGL renderer draws on a thread of its own; none "
                          "with the Vulkan renderer\n");
    if (p.frame_gen)
        std::fprintf(out, "fennrel: smooth motion asked: only the OpenGL renderer's render thread makes in-between "
                          "frames; none with the Vulkan renderer\n");
}

}  // namespace

void host_report_picture_switches(const HostPictureSwitches& p, FILE* out) {
    if (psx_video_session()->ss_threshold == 0 && p.supersample != 1000)
        std::fprintf(out, "fennrel: supersample %.3gx on the internal-resolution target\n", p.supersample / 1000.0);
    report_resolution(p, out);
    // Bloom glows from what the OpenGL renderer marks while it draws; the
    // others mark nothing.
    if (p.bloom > 0.0f && p.renderer != 1)
        std::fprintf(out, "fennrel: bloom %.2g asked: only the OpenGL renderer draws bloom; none with the %s renderer\n",
                     double(p.bloom), p.renderer == 2 ? "Vulkan" : "software");
    report_not_drawn_on_vulkan(p, out);
    // Replacement textures are drawn by the OpenGL renderer's programs: a
    // pack opened for another renderer would otherwise say how many
    // replacements it has and show none of them.
    if (p.texture_replacements && p.renderer != 1)
        std::fprintf(out, "fennrel: texture pack replacements asked: only the OpenGL renderer draws them; the %s "
                          "renderer shows the game's own textures\n",
                     p.renderer == 2 ? "Vulkan" : "software");
    static const char* const kModels[] = {"raw", "crt", "composite", "trinitron"};
    if (p.screen_kind > 0 && p.screen_kind <= 3)
        std::fprintf(out, "fennrel: screen-colour model %s\n", kModels[p.screen_kind]);
}

#include "host/video/software_present.h"

#include "config/options/option_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/widescreen.h"
#include "gpu/renderer_front.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"
#include "render/frame_pacing.h"
#include "render/display_picture.h"
#include "config/ir_presets.h"
#include "host/video/video_settings.h"
#include "render/video_telemetry.h"
#include "host/window_icon.h"
#include "menu/osd.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_input.h"
#include "platform/sdl/sdl_video.h"
#include "platform/sdl/sdl_vulkan.h"
#include "core/start_init.h"
#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/diag/frame_trace.h"
#include "core/diag/present_rings.h"
#include "host/session_generation.h"
#include "host/netplay/netplay_timing.h"
#include "core/irq/vblank.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"

#include <stb/stb_image.h>

namespace {

constexpr size_t kNativePixels = 640u * 576u;  // 368,640

struct SwPresent {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int32_t tex_w = 0, tex_h = 0;
    int32_t tex_linear = -1;
    uint32_t* pixels = nullptr;
    size_t capacity = 0;  // pixels
    std::vector<uint32_t> blank_row;
    PsxRect last_src{}, last_dst{};
    bool have_last = false;
    int32_t slow_count = 0;   // g_present_slow_count
    bool blank_presented = false;
    bool re_present = false;
    // The on-screen display's layer over the logical area.
    SDL_Texture* osd_texture = nullptr;
    int32_t osd_w = 0, osd_h = 0;
    std::vector<uint32_t> osd_pixels;
    bool osd_shown = false;
    // The scanline rows over the picture: one texel per window row of the
    // picture's destination, black with the row's darkening as alpha.
    SDL_Texture* scan_texture = nullptr;
    int32_t scan_rows = 0;
    std::vector<uint32_t> scan_pixels;
    int32_t last_lines = 0;     // the remembered frame's picture lines
    int32_t last_display[4] = {};  // and the display rectangle it was built from
    // A screenshot of the scanned-out picture, taken at the next present.
    std::string shot_path;
    // The OpenGL renderer's present: a blank frame shown, a 24-bit picture.
    bool gl_blank_presented = false;
    bool vk_blank_presented = false;
    std::vector<uint32_t> gl_picture;
};
FENNREL_CONSTINIT_STRING SwPresent s_sw;
std::string s_window_title = "fennrel";
bool s_gl_window = false;  // the window is made for the OpenGL renderer
bool s_vk_window = false;  // the window is made for the Vulkan renderer
FENNREL_CONSTINIT_STRING std::string s_open_failure;  // why the window could not be opened (a refusal)

// The first window geometry the run set-up asks for (settings.toml).
int32_t s_first_width = 0;
int32_t s_first_fullscreen = 0;

int32_t present_scale() { return std::clamp(psx_video_session()->internal_scale, 1, 4); }

// The on-screen display (messages, status, volume bar, badge, rewind panel)
// drawn over the picture: composed on the CPU into a transparent layer the
// size of the logical area, then blended over it by the renderer.
void draw_osd_layer() {
    if (!s_sw.renderer) return;
    if (!host_osd_needs_present()) {
        s_sw.osd_shown = false;
        return;
    }
    PsxVideoSession* v = psx_video_session();
    const int32_t w = std::max(v->logical_width, 1), h = 480 * present_scale();
    if (!s_sw.osd_texture || s_sw.osd_w != w || s_sw.osd_h != h) {
        psx_sdl_destroy_texture(s_sw.osd_texture);
        s_sw.osd_texture = psx_sdl_create_texture(s_sw.renderer, w, h);
        s_sw.osd_w = s_sw.osd_texture ? w : 0;
        s_sw.osd_h = s_sw.osd_texture ? h : 0;
        if (!s_sw.osd_texture) return;
        psx_sdl_set_texture_blend(s_sw.osd_texture, 1);
        psx_sdl_set_texture_scale(s_sw.osd_texture, 0);
    }
    s_sw.osd_pixels.resize(size_t(w) * size_t(h));
    host_osd_compose_layer(s_sw.osd_pixels.data(), w, h);
    const PsxRect all{0, 0, w, h};
    psx_sdl_update_texture(s_sw.osd_texture, &all, s_sw.osd_pixels.data(), w * 4);
    psx_sdl_render_copy(s_sw.renderer, s_sw.osd_texture, &all, &all);
    host_osd_present_done();
    s_sw.osd_shown = true;
}

// Scanlines over a picture of `lines` lines drawn to `dst` (logical
// coordinates): the rows of the window it covers, each darkened as the
// OpenGL present program darkens it.
void draw_scanlines(const PsxRect& dst, int32_t lines) {
    double strength = 0;
    if (!s_sw.renderer || !psx_video_get_scanlines(&strength) || lines <= 0 || dst.w <= 0 || dst.h <= 0) return;
    PsxVideoSession* v = psx_video_session();
    int32_t ow = 0, oh = 0;
    psx_sdl_render_output_size(s_sw.renderer, &ow, &oh);
    const double lw = std::max(v->logical_width, 1), lh = 480.0 * present_scale();
    // The logical area is letterboxed into the output.
    const double scale = std::min(double(ow) / lw, double(oh) / lh);
    const int32_t rows = int32_t(dst.h * scale + 0.5);
    if (rows < 1 || rows > 16384) return;
    if (!sw_scanline_rows(rows, lines, float(strength), s_sw.scan_pixels)) return;
    if (!s_sw.scan_texture || s_sw.scan_rows != rows) {
        psx_sdl_destroy_texture(s_sw.scan_texture);
        s_sw.scan_texture = psx_sdl_create_texture(s_sw.renderer, 1, rows);
        s_sw.scan_rows = s_sw.scan_texture ? rows : 0;
        if (!s_sw.scan_texture) return;
        psx_sdl_set_texture_blend(s_sw.scan_texture, 1);
        psx_sdl_set_texture_scale(s_sw.scan_texture, 0);
    }
    const PsxRect all{0, 0, 1, rows};
    psx_sdl_update_texture(s_sw.scan_texture, &all, s_sw.scan_pixels.data(), 4);
    psx_sdl_render_copy(s_sw.renderer, s_sw.scan_texture, &all, &dst);
}

// Writes the pending screenshot from the scanned-out picture (w x h ARGB).
void write_scanout_shot(const uint32_t* pixels, int32_t w, int32_t h) {
    if (s_sw.shot_path.empty()) return;
    const std::string path = std::move(s_sw.shot_path);
    s_sw.shot_path.clear();
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        rgb[i * 3 + 0] = uint8_t(pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(pixels[i]);
    }
    const bool ok = w > 0 && h > 0 && psx::write_png_rgb(path, rgb.data(), uint32_t(w), uint32_t(h));
    std::printf("fennrel: screenshot %s %s (%dx%d)\n", ok ? "written to" : "failed:", path.c_str(), int(w), int(h));
    std::fflush(stdout);
    host_osd_push(ok ? "Screenshot saved" : "Screenshot failed", 1500);
}

// The frame's present through OpenGL; false when OpenGL does not present.
bool host_gl_present_frame() {
    if (!host_gl_presenting()) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    PsxVideoSession* v = psx_video_session();
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        present_ring_commit(0, uint16_t(info.width > 0 ? info.width : 0), uint16_t(info.height > 0 ? info.height : 0), 0);
        if (s_sw.gl_blank_presented && !host_osd_needs_present()) return true;
        s_sw.gl_blank_presented = true;
        gl_renderer_present_blank();
        return true;
    }
    s_sw.gl_blank_presented = false;
    const int32_t out_lines = (info.depth24 && info.screen_height) ? info.screen_height : info.height;
    present_ring_commit(1, uint16_t(info.width), uint16_t(out_lines), uint16_t(info.width));
    if (!info.depth24) {
        gl_renderer_note_present_depth24(0);
        // Native wide: the wide surface made for this display x is the
        // picture, at the display aspect; without one, the 4:3 VRAM picture.
        const bool native43 = gpu_ws_mode() == WS_MODE_OFF || gpu_ws_present_native_43();
        if (!native43 && ws_native_wide_active() &&
            gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height, v->bilinear) == 1)
            return true;
        // Squashed (native wide off), the 4:3 picture is stretched over the
        // display aspect as the software presenter stretches it; native wide
        // without its surface, and every native 4:3 frame, keep 4:3.
        const bool fit43 = native43 || psx_ws_get_native_wide() != 0;
        gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, v->bilinear,
                                 fit43 ? display_picture_fit43(info) : 0);
        return true;
    }
    // A 24-bit display (movies) is scanned out from the CPU copy.
    gl_renderer_sync_cpu();
    s_sw.gl_picture.resize(size_t(out_lines > info.height ? out_lines : info.height) * size_t(info.width));
    int32_t w = 0, h = 0;
    if (!build_cpu_picture(&info, s_sw.gl_picture.data(), s_sw.gl_picture.size(), &w, &h)) return true;
    gl_renderer_note_present_depth24(1);
    // A movie frame: what the HD movie frames match it by.
    const FmvHdQuery movie{psx_get_cycle_count(),          g_vblank_raise_count,
                           host_session_generation(),      cdrom_get_stream_generation(),
                           cdrom_get_stream_start_lba(),   cdrom_get_delivered_lba(),
                           mdec_get_decode_count()};
    gl_renderer_note_movie_query(&movie);
    gl_renderer_present(s_sw.gl_picture.data(), w, h, 0, display_picture_fit43(info), 0);
    return true;
}

// The frame's present through Vulkan; false when Vulkan does not present.
bool host_vk_present_frame() {
    if (!host_vk_presenting()) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    PsxVideoSession* v = psx_video_session();
    vk_renderer_set_display_aspect(v->aspect_num, v->aspect_den);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        present_ring_commit(0, uint16_t(info.width > 0 ? info.width : 0), uint16_t(info.height > 0 ? info.height : 0), 0);
        if (s_sw.vk_blank_presented && !host_osd_needs_present()) return true;
        s_sw.vk_blank_presented = true;
        vk_renderer_present_blank();
        return true;
    }
    s_sw.vk_blank_presented = false;
    const int32_t out_lines = (info.depth24 && info.screen_height) ? info.screen_height : info.height;
    present_ring_commit(1, uint16_t(info.width), uint16_t(out_lines), uint16_t(info.width));
    if (!info.depth24) {
        const bool native43 = gpu_ws_mode() == WS_MODE_OFF || gpu_ws_present_native_43();
        if (!native43 && ws_native_wide_active() &&
            vk_renderer_present_wide(info.display_x, info.display_y, info.height, v->bilinear) == 1)
            return true;
        const bool fit43 = native43 || psx_ws_get_native_wide() != 0;
        vk_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, v->bilinear,
                                 fit43 ? display_picture_fit43(info) : 0);
        return true;
    }
    // A 24-bit display (movies) is scanned out from the CPU copy.
    vk_renderer_sync_cpu();
    s_sw.gl_picture.resize(size_t(out_lines > info.height ? out_lines : info.height) * size_t(info.width));
    int32_t w = 0, h = 0;
    if (!build_cpu_picture(&info, s_sw.gl_picture.data(), s_sw.gl_picture.size(), &w, &h)) return true;
    vk_renderer_present_cpu(s_sw.gl_picture.data(), w, h, 0, display_picture_fit43(info));
    return true;
}

}  // namespace

bool sw_scanline_rows(int32_t rows, int32_t lines, float strength, std::vector<uint32_t>& out) {
    if (rows < 1 || lines < 1) return false;
    if (!(strength >= 0.0f)) strength = 0.0f;
    strength = std::min(strength, 1.0f);
    // Only a picture magnified vertically gets gaps between its lines: none
    // at 1:1, full strength from twice its height on.
    const float gate = std::clamp(float(rows) / float(lines) - 1.0f, 0.0f, 1.0f);
    if (gate <= 0.0f || strength <= 0.0f) return false;
    out.resize(size_t(rows));
    for (int32_t r = 0; r < rows; ++r) {
        const double v = (double(r) + 0.5) / double(rows) * double(lines);
        const double f = v - std::floor(v);
        const double dark = strength * gate * (1.0 - std::sin(3.14159265358979 * f));
        const uint32_t a = uint32_t(std::clamp(dark, 0.0, 1.0) * 255.0 + 0.5);
        out[size_t(r)] = a << 24;
    }
    return true;
}

bool host_video_driver_is_displayless(const char* driver, const char* requested) {
    if (requested && *requested) return false;  // the player's own choice
    const std::string d = driver ? driver : "";
    return d == "offscreen" || d == "dummy";
}

void sw_present_set_vsync(bool on) {
    if (s_sw.renderer) psx_sdl_set_render_vsync(s_sw.renderer, on ? 1 : 0);
}

void sw_present_set_logical(int32_t width, int32_t height) {
    PsxVideoSession* v = psx_video_session();
    v->logical_width = width > 0 ? width : 640;
    if (s_sw.renderer) psx_sdl_set_logical_presentation(s_sw.renderer, v->logical_width, height);
}

extern "C" {

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const std::string& path = psx_window_icon_path(argv0);
    if (path.empty()) return;
    int w = 0, h = 0, n = 0;
    stbi_uc* rgba = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!rgba) return;
    psx_sdl_set_window_icon(window, rgba, w, h);
    stbi_image_free(rgba);
}

void host_window_set_title(const char* title) { s_window_title = title && *title ? title : "fennrel"; }

const char* host_window_open_failure(void) { return s_open_failure.c_str(); }

int32_t host_window_open(const char* argv0) {
    if (s_sw.window) return 0;
    s_open_failure.clear();
    // The hints of a windowed run, before the video subsystem starts.
    psx_sdl_set_hint("SDL_RENDER_SCALE_QUALITY", psx_video_session()->bilinear ? "1" : "0", 0);
    psx_sdl_set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 0);
    psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI", "1", 0);
    psx_sdl_set_hint("SDL_JOYSTICK_RAWINPUT", "0", 0);
    psx_sdl_set_hint("SDL_JOYSTICK_ENHANCED_REPORTS", "1", 1);
    psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI_XBOX", "1", 0);
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    const bool driver_chosen = requested && *requested;
    if (psx_sdl_video_init() != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", psx_sdl_error());
        // Without a display (and no driver chosen by the player) the run
        // goes on headless; a driver the player chose that cannot start
        // refuses the start.
        if (driver_chosen)
            s_open_failure = std::string("The video system could not be started, so the game cannot start.\n\nSDL_Init: ") +
                             psx_sdl_error();
        else
            std::fprintf(stderr, "fennrel: no display; continuing headless\n");
        return driver_chosen ? -2 : -1;
    }
    // Without a display SDL falls back to its offscreen (or dummy) driver: a
    // window there can be neither seen nor closed, so unless the player chose
    // that driver the run goes on headless.
    if (host_video_driver_is_displayless(psx_sdl_video_driver(), std::getenv("SDL_VIDEODRIVER"))) {
        std::fprintf(stderr, "fennrel: no display (SDL video driver %s); continuing headless\n",
                     psx_sdl_video_driver());
        psx_sdl_video_quit();
        return -1;
    }
    PsxVideoSession* v = psx_video_session();
    int32_t w = s_first_width, h = 0;
    clamp_window_aspect(&w, &h, v->aspect_num, v->aspect_den);
    if (host_gl_window_is_wanted()) {
        // The OpenGL renderer draws into this window; without a 3.3 core
        // context the software picture uses it as it is.
        configure_core_gl_context_attributes();
        s_sw.window = psx_sdl_create_gl_window(s_window_title.c_str(), w, h, 1, 0);
    } else if (s_vk_window) {
        // The Vulkan renderer draws into this window. Without a Vulkan
        // loader SDL cannot make such a window: a plain one then carries the
        // software picture (the renderer's start reports the failure).
        s_sw.window = psx_sdl_create_vulkan_window(s_window_title.c_str(), w, h, 1);
        if (!s_sw.window) s_sw.window = psx_sdl_create_window(s_window_title.c_str(), w, h, 1);
    } else {
        s_sw.window = psx_sdl_create_window(s_window_title.c_str(), w, h, 1);
    }
    if (!s_sw.window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", psx_sdl_error());
        s_open_failure = std::string("The game window could not be created, so the game cannot start.\n\nSDL_CreateWindow: ") +
                         psx_sdl_error();
        return -2;
    }
    host_game_window_set(s_sw.window);
    psx_video_on_logical_size(sw_present_set_logical);
    std::printf("fennrel: window %dx%d via %s\n", w, h, psx_sdl_video_driver());
    psx_apply_window_icon(s_sw.window, argv0);
    v->fullscreen = PsxWindowFullscreen{};
    v->fullscreen.cursor_visible = 1;
    const int32_t wanted = s_first_fullscreen;
    if (wanted && psx_window_fullscreen_set(s_sw.window, &v->fullscreen, wanted) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", psx_sdl_error());
    // The internal resolution asked for, against the window's display.
    int32_t display = 0, lines = 0;
    double hz = 0, max_hz = 0;
    if (psx_sdl_window_display(s_sw.window, &display, &hz, &max_hz, &lines) != 0) lines = 0;
    const int32_t before = v->internal_scale;
    if (!host_gl_window_is_wanted() && !s_vk_window) {
        apply_internal_resolution(lines > 0 ? lines : h);
        host_software_picture_scale();
    } else if (apply_internal_resolution(lines > 0 ? lines : h) != before && s_vk_window) {
        // The OpenGL renderer says the scale it draws at when its pipeline
        // is ready (up to 32x, its own limits applied).
        std::printf("fennrel: internal scale %dx\n", int(v->internal_scale));
    }
    present_shot_set_available(1);
    return 0;
}

int32_t host_window_reopen_for_opengl(const char* argv0) {
    if (s_sw.window) {
        psx_sdl_destroy_window(s_sw.window);
        s_sw.window = nullptr;
        host_game_window_set(nullptr);
    }
    s_vk_window = false;
    s_gl_window = true;
    const int32_t rc = host_window_open(argv0);
    psx_sdl_input_set_window(rc == 0 ? s_sw.window : nullptr);
    return rc;
}

void host_software_picture_scale(void) {
    // The software presenter shows the CPU picture at the console's own
    // resolution: that is what is drawn, whatever scale was asked for.
    PsxVideoSession* v = psx_video_session();
    const int32_t asked = v->internal_scale;
    v->internal_scale = 1;
    if (asked > 1) {
        // What was asked, by its own name (the scale above was settled
        // against the 4x cap of a renderer without OpenGL).
        int32_t request = 0;
        psx_video_resolution_request(&request, nullptr, nullptr, nullptr, nullptr);
        char label[32];
        if (const char* l = psx_ir_label_for(request)) std::snprintf(label, sizeof label, "%s", l);
        else if (request >= 2) std::snprintf(label, sizeof label, "%d lines", int(request));
        else std::snprintf(label, sizeof label, "%dx", int(asked));
        std::printf("fennrel: internal scale 1x (the software renderer draws at 1x; %s asked)\n", label);
    }
}

void host_window_set_first_geometry(int32_t width, int32_t fullscreen) {
    s_first_width = width > 0 ? width : 0;
    s_first_fullscreen = fullscreen >= 0 && fullscreen <= 2 ? fullscreen : 0;
}

void host_gl_window_wanted(int32_t on) { s_gl_window = on != 0; }
int32_t host_gl_window_is_wanted(void) { return s_gl_window ? 1 : 0; }
int32_t host_gl_presenting(void) { return gr_backend() == 1 && gl_renderer_ready() ? 1 : 0; }
void host_vk_window_wanted(int32_t on) { s_vk_window = on != 0; }
int32_t host_vk_window_is_wanted(void) { return s_vk_window ? 1 : 0; }
int32_t host_vk_presenting(void) { return gr_backend() == 2 && vk_renderer_ready() ? 1 : 0; }

void host_window_close(void) {
    gl_renderer_shutdown();  // the context goes before its window
    vk_renderer_shutdown();  // and the Vulkan surface with it
    present_shot_set_available(0);
    psx_sdl_destroy_texture(s_sw.osd_texture);
    psx_sdl_destroy_texture(s_sw.scan_texture);
    psx_sdl_destroy_texture(s_sw.texture);
    psx_sdl_destroy_renderer(s_sw.renderer);
    host_game_window_set(nullptr);
    psx_sdl_destroy_window(s_sw.window);
    std::free(s_sw.pixels);
    s_sw = SwPresent{};
}

SDL_Renderer* psx_sw_renderer(void) { return s_sw.renderer; }

int32_t ensure_sdl_pixel_buf_capacity(size_t pixels) {
    if (s_sw.pixels && s_sw.capacity >= pixels) return 1;
    void* grown = std::realloc(s_sw.pixels, pixels * sizeof(uint32_t));
    if (!grown) {
        std::fprintf(stderr, "fennrel: failed to allocate %zu present pixels\n", pixels);
        return 0;
    }
    s_sw.pixels = static_cast<uint32_t*>(grown);
    s_sw.capacity = pixels;
    return 1;
}

int32_t ensure_sdl_present_texture(int32_t width, int32_t height) {
    if (s_sw.texture && s_sw.tex_w >= width && s_sw.tex_h >= height) return 0;
    const int32_t w = std::max(s_sw.tex_w, width), h = std::max(s_sw.tex_h, height);
    SDL_Texture* t = psx_sdl_create_texture(s_sw.renderer, w, h);
    if (!t) {
        std::fprintf(stderr, "fennrel: SDL_CreateTexture %dx%d failed: %s\n", w, h, psx_sdl_error());
        return -1;
    }
    const int32_t linear = psx_video_session()->bilinear ? 1 : 0;
    psx_sdl_set_texture_scale(t, linear);
    s_sw.tex_linear = linear;
    psx_sdl_destroy_texture(s_sw.texture);
    s_sw.texture = t;
    s_sw.tex_w = w;
    s_sw.tex_h = h;
    return 0;
}

int32_t ensure_sw_sdl_present(void) {
    // A window the Vulkan renderer presents to never gets a 2D renderer:
    // SDL would make the window again for it, under the Vulkan surface.
    if (host_vk_presenting()) return -1;
    if (!s_sw.window) return -1;
    PsxVideoSession* v = psx_video_session();
    const int32_t s = present_scale();
    if (!s_sw.renderer) {
        const PsxPresentCadence* c = psx_present_cadence();
        bool vsync = false;
        if (!c->netplay_configured && !c->netplay_active && !c->frame_interpolation && !c->vsync_disabled &&
            !host_driver_vsync_unreliable())
            vsync = (c->vsync_request == 1 || c->vsync_request == -1) && c->host_refresh_hz > 0 &&
                    c->pacer_period_ms > 0 && c->host_refresh_hz >= 0.98 * (1000.0 / c->pacer_period_ms);
        s_sw.renderer = psx_sdl_create_renderer(s_sw.window, vsync ? 2 : 0, 0);
        if (!s_sw.renderer) s_sw.renderer = psx_sdl_create_renderer(s_sw.window, 0, 0);
        if (!s_sw.renderer) {
            std::fprintf(stderr, "fennrel: netplay SW present: SDL_CreateRenderer failed: %s\n", psx_sdl_error());
            return -1;
        }
        const int32_t h = 480 * s;
        int32_t w = v->aspect_den > 0 ? h * v->aspect_num / v->aspect_den : 0;
        if (w <= 0) w = 640;
        sw_present_set_logical(w, h);
    }
    if (!s_sw.texture && ensure_sdl_present_texture(640 * s, 576 * s) != 0) {
        std::fprintf(stderr, "fennrel: netplay SW present: SDL_CreateTexture failed: %s\n", psx_sdl_error());
        return -1;
    }
    if (!s_sw.pixels && !ensure_sdl_pixel_buf_capacity(size_t(std::min(s, 4)) * size_t(std::min(s, 4)) * kNativePixels)) {
        std::fprintf(stderr, "fennrel: netplay SW present: staging alloc failed\n");
        return -1;
    }
    return 0;
}

void software_present_with_telemetry(SDL_Renderer* renderer) {
    char path[512];
    if (present_shot_take(path, sizeof path)) {
        std::vector<uint8_t> rgb;
        int32_t w = 0, h = 0;
        const bool ok = psx_sdl_render_read_rgb(renderer, rgb, &w, &h) &&
                        psx::write_png_rgb(path, rgb.data(), uint32_t(w), uint32_t(h));
        present_shot_done(ok ? 1 : 0);
    }
    int32_t ow = 0, oh = 0;
    psx_sdl_render_output_size(renderer, &ow, &oh);
    psx_video_telemetry_compose(1, uint32_t(present_scale()), 0, 0, uint32_t(ow), uint32_t(oh), 0, 0);
    psx_sdl_render_present(renderer);
    psx_video_telemetry_present(1);
    netplay_note_present();
}

}  // extern "C"

namespace {
// The columns blacked at the right of 24-bit rows: none unless the game's
// [video] depth24_trailing_margin asks for some (a title whose movie rows
// carry rubbish at their end). The whole display range shows otherwise.
int32_t s_depth24_margin = 0;
}  // namespace

extern "C" {

void host_video_set_depth24_trailing_margin(int32_t columns) {
    s_depth24_margin = columns < 0 ? 0 : (columns > 64 ? 64 : columns);
}

void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, int32_t width) {
    if (!info || !pixels || width == 0) return;
    gpu_depth24_stage_scanout(info, pixels, width, s_depth24_margin);
}

bool build_cpu_picture(const GpuDisplayInfo* info, uint32_t* out, size_t capacity, int32_t* width, int32_t* lines) {
    if (!info || info->disabled || info->width <= 0 || info->height <= 0) return false;
    const int32_t w = info->width;
    const int32_t out_lines = (info->depth24 && info->screen_height) ? info->screen_height : info->height;
    const int32_t rows = std::max(out_lines, info->height);
    if (size_t(w) * size_t(rows) > capacity) return false;
    if (info->depth24) {
        depth24_stage_scanout(info, out, w);
    } else {
        for (int32_t y = 0; y < info->height; ++y)
            for (int32_t x = 0; x < w; ++x) out[size_t(y) * size_t(w) + size_t(x)] = gpu_display_pixel_argb(info, x, y);
    }
    *width = w;
    *lines = out_lines;
    return true;
}

PsxRect sw_present_destination(int32_t lines, int32_t scale, int32_t logical_width, bool stretched, bool interlaced,
                               int32_t width, int32_t full_width) {
    const int32_t full_h = 480 * scale;
    PsxRect d{0, 0, logical_width, full_h};
    if (stretched) {
        d.w = display_picture_cols(width, full_width, 640 * scale);
        d.x = (logical_width - d.w) / 2;
        d.h = display_picture_rows(lines, full_h, interlaced);
        d.y = (full_h - d.h) / 2;
    }
    return d;
}

bool host_present_hold_last(void) {
    // A pending screenshot is taken by a full present of the display (once
    // the program has ended, the held picture alone never wrote it).
    if (!s_sw.shot_path.empty()) return false;
    if (host_gl_presenting()) {
        if (gl_renderer_present_hold_last(psx_video_session()->bilinear ? 1 : 0) == 0) return false;
        netplay_note_present();
        return true;
    }
    if (!s_sw.renderer || !s_sw.texture || !s_sw.have_last) return false;
    // The display the GPU scans out now: when the program flipped to another
    // buffer since the remembered frame was built, that frame is not what
    // the window is to hold; the caller presents the display anew.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int32_t now[4] = {info.display_x, info.display_y, info.width, info.height};
    if (!std::equal(now, now + 4, s_sw.last_display)) return false;
    psx_sdl_render_clear_black(s_sw.renderer);
    psx_sdl_render_copy(s_sw.renderer, s_sw.texture, &s_sw.last_src, &s_sw.last_dst);
    draw_scanlines(s_sw.last_dst, s_sw.last_lines);
    draw_osd_layer();
    software_present_with_telemetry(s_sw.renderer);
    return true;
}

void netplay_hold_last_present_tick(void) {
    static uint64_t last_hold = 0;
    const uint64_t f = psx_host_frequency();
    const double period = psx_present_cadence()->pacer_period_ms;
    const uint64_t interval_ms = uint64_t(std::clamp<long long>(std::llround(period), 8, 33));
    const uint64_t now = psx_host_counter();
    if (last_hold != 0 && now >= last_hold && f && (now - last_hold) * 1000u / f < interval_ms) return;
    last_hold = now ? now : 1;
    // OpenGL holds its frame blending still (the next frame's work sets it
    // again); the re-present notes its gap like any present.
    if (host_gl_presenting()) gl_renderer_set_interpolation_suspended(1);
    (void)host_present_hold_last();
}

static void present_frame_body(void);

int32_t host_present_held_display(void) {
    if (host_present_hold_last()) return 1;
    // Nothing remembered to hold (Vulkan keeps no copy; the program flipped
    // to another buffer since the last frame): the guest is held, so what
    // VRAM shows is its last picture, presented anew under the panels.
    if (host_gl_presenting() || host_vk_presenting() || s_sw.window) {
        present_frame_body();
        return 1;
    }
    return host_present_blank();
}

int32_t host_present_blank(void) {
    if (host_gl_presenting() || host_vk_presenting()) {
        if (host_gl_presenting()) gl_renderer_present_blank();
        else vk_renderer_present_blank();
        netplay_note_present();
        return 1;
    }
    if (ensure_sw_sdl_present() != 0) return 0;
    psx_sdl_render_clear_black(s_sw.renderer);
    draw_osd_layer();
    software_present_with_telemetry(s_sw.renderer);
    return 1;
}

void host_present_request_scanout_shot(const char* path) { s_sw.shot_path = path ? path : ""; }

void host_present_request_repeat(void) { s_sw.re_present = true; }

void host_present_session_reset(void) {
    s_sw.have_last = false;
    s_sw.blank_presented = false;
    s_sw.re_present = false;
}

// The frame trace's clock (the host's monotonic microseconds).
static uint64_t frame_trace_us() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

static void present_frame_body(void);

// One frame-trace record per presented frame: opened when the frame before
// it was presented (render passes note into it meanwhile), it holds the
// time up to this present as "guest_sim" and the present's own time as
// "pair_total", and is committed here; the next one opens at once.
void host_present_frame(void) {
    if (!psx_frame_trace_enabled()) {
        present_frame_body();
        return;
    }
    static uint64_t opened_us = 0;
    if (psx_frame_trace_open()) opened_us = frame_trace_us();
    const uint64_t start = frame_trace_us();
    present_frame_body();
    const uint64_t end = frame_trace_us();
    psx_frame_trace_ids(psx_diag_frame(), psx_get_cycle_count());
    psx_frame_trace_add(FT_GUEST_SIM, start - std::min(opened_us, start));
    psx_frame_trace_add(FT_PAIR_TOTAL, end - start);
    psx_frame_trace_result(1, psx_diag_frame(), -1, nullptr);
    psx_frame_trace_commit();
    if (psx_frame_trace_open()) opened_us = end;
}

static void present_frame_body(void) {
    if ((host_gl_presenting() || host_vk_presenting()) && !s_sw.shot_path.empty()) {
        // The scanned-out picture of a screenshot comes from the CPU copy,
        // brought up to date with what the GPU drew.
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        if (host_vk_presenting()) vk_renderer_sync_cpu();
        else gl_renderer_sync_cpu();
        int32_t W = 0, H = 0;
        const size_t need = size_t(std::max(std::max(info.screen_height, info.height), 1)) * size_t(std::max(info.width, 1));
        if (ensure_sdl_pixel_buf_capacity(need) && build_cpu_picture(&info, s_sw.pixels, s_sw.capacity, &W, &H))
            write_scanout_shot(s_sw.pixels, W, H);
    }
    if (host_gl_present_frame() || host_vk_present_frame()) {
        netplay_note_present();
        return;
    }
    if (!s_sw.window) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    PsxVideoSession* v = psx_video_session();
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        smooth_60_reset();
        present_ring_commit(0, uint16_t(std::max(info.width, 0)), uint16_t(std::max(info.height, 0)), 0);
        // A blank frame is presented once, and again only while the
        // on-screen display has something to show (or to take away).
        if (s_sw.blank_presented && !s_sw.re_present && !s_sw.osd_shown && !host_osd_needs_present()) return;
        s_sw.blank_presented = true;
        s_sw.re_present = false;
        if (ensure_sw_sdl_present() != 0) return;
        psx_sdl_render_clear_black(s_sw.renderer);
        draw_osd_layer();
        software_present_with_telemetry(s_sw.renderer);
        return;
    }
    s_sw.blank_presented = false;
    s_sw.re_present = false;
    const int32_t out_lines = (info.depth24 && info.screen_height) ? info.screen_height : info.height;
    // A widened frame fills the whole (wider) logical area: squashed, the
    // 4:3 picture is stretched over it; native wide, the wide target is the
    // picture. Any other frame is native 4:3.
    const bool native43 = info.depth24 || gpu_ws_mode() == WS_MODE_OFF || gpu_ws_present_native_43();
    const bool wide_picture = !native43 && ws_native_wide_active() && gr_wide_supported();
    const int32_t picture_w = wide_picture ? ws_nw_present_width() : info.width;
    present_ring_commit(1, uint16_t(picture_w), uint16_t(out_lines), uint16_t(info.width));
    if (ensure_sw_sdl_present() != 0) return;
    const size_t need = size_t(std::max(out_lines, info.height)) * size_t(std::max(picture_w, info.width));
    if (!ensure_sdl_pixel_buf_capacity(need)) return;
    int32_t W = 0, H = 0;
    if (wide_picture && gr_render_wide_display(s_sw.pixels, picture_w * 4, info.display_x, info.display_y,
                                               info.height) == picture_w * info.height) {
        W = picture_w;
        H = info.height;
    } else if (!build_cpu_picture(&info, s_sw.pixels, s_sw.capacity, &W, &H)) {
        return;
    }
    write_scanout_shot(s_sw.pixels, W, H);
    // While a debug server runs: the picture on the GPU timeline and its
    // thumbnail in the present image ring.
    if (psx_diag_server_running()) {
        gpu_timeline_note(6, 3, uint32_t(info.display_x) + uint32_t(info.display_y) * 65536u);
        if (present_image_ring_accepting()) present_image_ring_push_argb(psx_diag_frame(), s_sw.pixels, W, H, W);
    }
    smooth_60_present(s_sw.pixels, uint32_t(W), uint32_t(H), !info.depth24 && !native43);
    if (ensure_sdl_present_texture(std::max(W, 1), std::max(H, 1)) != 0) return;
    const PsxRect up{0, 0, W, H};
    psx_sdl_update_texture(s_sw.texture, &up, s_sw.pixels, W * 4);
    const int32_t s = present_scale();
    if (W > 0 && H > 0 && H < 576 * s) {
        // One black row below the picture, so linear filtering at the bottom
        // edge never reads stale texture rows.
        if (s_sw.blank_row.size() < size_t(W)) s_sw.blank_row.assign(size_t(W), 0xFF000000u);
        const PsxRect row{0, H, W, 1};
        psx_sdl_update_texture(s_sw.texture, &row, s_sw.blank_row.data(), W * 4);
    }
    const bool stretched = info.depth24 || native43;
    const PsxRect dst = sw_present_destination(out_lines, s, v->logical_width, stretched, info.interlaced != 0,
                                               info.width, info.full_width);
    const int32_t linear = (v->bilinear && !info.depth24) ? 1 : 0;
    if (linear != s_sw.tex_linear) {
        psx_sdl_set_texture_scale(s_sw.texture, linear);
        s_sw.tex_linear = linear;
    }
    psx_sdl_render_clear_black(s_sw.renderer);
    psx_sdl_render_copy(s_sw.renderer, s_sw.texture, &up, &dst);
    draw_scanlines(dst, H);
    s_sw.last_src = up;
    s_sw.last_dst = dst;
    s_sw.last_lines = H;
    s_sw.last_display[0] = info.display_x, s_sw.last_display[1] = info.display_y;
    s_sw.last_display[2] = info.width, s_sw.last_display[3] = info.height;
    s_sw.have_last = true;
    draw_osd_layer();
    const uint64_t t0 = psx_host_counter();
    software_present_with_telemetry(s_sw.renderer);
    const uint64_t t1 = psx_host_counter();
    // A renderer whose vsync blocks for more than 250 ms three times runs
    // unsynchronised from then on.
    PsxPresentCadence* c = psx_present_cadence();
    if (!c->vsync_disabled && psx_host_frequency() && (t1 - t0) * 4 > psx_host_frequency()) {
        if (++s_sw.slow_count > 2 && psx_sdl_set_render_vsync(s_sw.renderer, 0) == 0) c->vsync_disabled = 1;
    }
}

}  // extern "C"

#include "host/video/gl_video.h"

#include <cstdio>
#include <vector>

#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/video/frame_pacing.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "host/video/video_telemetry.h"
#include "menu/osd.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl_renderer.h"

namespace {

bool s_window_wanted = false;
bool s_active = false;           // the renderer is up and presents
SDL_Window* s_hidden = nullptr;  // --headless-opengl's own window
bool s_blank_presented = false;
std::vector<uint32_t> s_picture;

}  // namespace

extern "C" {

void host_gl_window_wanted(int32_t on) { s_window_wanted = on != 0; }
int32_t host_gl_window_is_wanted(void) { return s_window_wanted ? 1 : 0; }

int32_t host_gl_start(bool headless_opengl) {
    PsxVideoSession* v = psx_video_session();
    if (headless_opengl) {
        if (psx_sdl_video_init() != 0) {
            std::fprintf(stderr, "fennrel: hidden OpenGL SDL init failed: %s\n", psx_sdl_error());
            return 1;
        }
        configure_core_gl_context_attributes();
        s_hidden = psx_sdl_create_gl_window("fennrel hidden OpenGL validation", 640, 480, 0, 1);
        if (!s_hidden) {
            std::fprintf(stderr, "fennrel: hidden OpenGL window failed: %s\n", psx_sdl_error());
            psx_sdl_video_quit();
            return 1;
        }
        gr_set_scale(host_video_internal_scale_request(480, 32));
        gl_renderer_set_swap_interval(0);
        const bool up = gl_renderer_init_context(s_hidden) != 0;
        if (!up || gr_backend() != 1) {
            std::fprintf(stderr, "fennrel: hidden OpenGL validation unavailable; refusing fallback\n");
            if (up) gl_renderer_shutdown();
            psx_sdl_destroy_window(s_hidden);
            s_hidden = nullptr;
            psx_sdl_video_quit();
            return 1;
        }
        v->internal_scale = gr_scale();
        std::printf("fennrel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
        std::fflush(stdout);
        return -1;
    }
    SDL_Window* window = host_game_window();
    if (!s_window_wanted || !window || gr_backend() != 1) return -1;
    int32_t display = 0, lines = 0;
    double hz = 0, max_hz = 0;
    if (psx_sdl_window_display(window, &display, &hz, &max_hz, &lines) != 0) lines = 0;
    gr_set_scale(host_video_internal_scale_request(lines > 0 ? lines : 480, 32));
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    gl_renderer_set_display_aspect(v->aspect_num, v->aspect_den);
    if (gl_renderer_init_context(window)) {
        s_active = true;
        v->internal_scale = gr_scale();
        present_shot_set_available(1);
    } else {
        // No OpenGL 3.3 core context here: the software picture on the same
        // window (its 2D renderer is made at the first present).
        gr_set_backend(0);
        gl_renderer_set_cpu_auth_dual(0);
        std::printf("fennrel: renderer = software (OpenGL unavailable)\n");
        std::fflush(stdout);
    }
    return -1;
}

int32_t host_gl_presenting(void) { return s_active && gr_backend() == 1 && gl_renderer_ready() ? 1 : 0; }

bool host_gl_present_frame(void) {
    if (!host_gl_presenting()) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    PsxVideoSession* v = psx_video_session();
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        present_ring_commit(0, uint16_t(info.width > 0 ? info.width : 0), uint16_t(info.height > 0 ? info.height : 0), 0);
        if (s_blank_presented && !host_osd_needs_present()) return true;
        s_blank_presented = true;
        gl_renderer_present_blank();
        return true;
    }
    s_blank_presented = false;
    const int32_t out_lines = (info.depth24 && info.screen_height) ? info.screen_height : info.height;
    present_ring_commit(1, uint16_t(info.width), uint16_t(out_lines), uint16_t(info.width));
    if (!info.depth24) {
        gl_renderer_note_present_depth24(0);
        gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, v->bilinear, 1);
        return true;
    }
    // A 24-bit display (movies) is scanned out from the CPU copy.
    gl_renderer_sync_cpu();
    s_picture.resize(size_t(out_lines > info.height ? out_lines : info.height) * size_t(info.width));
    int32_t w = 0, h = 0;
    if (!build_cpu_picture(&info, s_picture.data(), s_picture.size(), &w, &h)) return true;
    gl_renderer_note_present_depth24(1);
    gl_renderer_present(s_picture.data(), w, h, 0, 1, 0);
    return true;
}

void host_gl_stop(void) {
    if (s_active || s_hidden) gl_renderer_shutdown();
    s_active = false;
    if (s_hidden) {
        psx_sdl_destroy_window(s_hidden);
        s_hidden = nullptr;
    }
}

}  // extern "C"

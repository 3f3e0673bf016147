#include "host/video/gl_video.h"

#include <cstdio>

#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/menu_host_gl.h"
#include "host/picture_switches.h"
#include "render/frame_pacing.h"
#include "host/video/dynres_glue.h"
#include "mods/plugin_api/plugin_api.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "render/video_telemetry.h"
#include "menu/osd.h"
#include "menu/runtime_menu.h"
#include "platform/host_frame_services.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "geometry/gte.h"
#include "render/gl_dynres.h"
#include "render/gl_frame_gen.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace {

bool s_active = false;           // the renderer is up on the game window
bool s_thread_tried = false;     // the render thread's start was decided
bool s_fg_said = false;          // frame generation's refusal was told
SDL_Window* s_hidden = nullptr;  // --headless-opengl's own window

// What the in-game menu host asks before it attaches a menu provider that
// draws through OpenGL: the renderer runs on the game window, and its context.
int gl_running_on_window() { return s_active && gl_renderer_ready() ? 1 : 0; }
void* gl_window_context() { return s_active ? gl_renderer_gl_context() : nullptr; }

}  // namespace

extern "C" {

void host_video_enter_osd_layer(void) {
    static const PsxHostOsdLayer kOsdLayer = {
        host_osd_needs_present,
        host_osd_compose_layer,
        host_osd_present_done,
        {host_osd_image, host_osd_volume_image, psx_host_menu_overlay_image, host_osd_rec_image},
        host_osd_rewind_strip};
    psx_host_set_osd_layer(&kOsdLayer);
}

int32_t host_gl_start(bool headless_opengl, SDL_Window* window) {
    PsxVideoSession* v = psx_video_session();
    // A run on Vulkan keeps the overlays its presenter copies.
    if (!host_vk_presenting()) host_video_enter_osd_layer();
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
    if (!host_gl_window_is_wanted() || !window || gr_backend() != 1) return -1;
    int32_t display = 0, lines = 0;
    double hz = 0, max_hz = 0;
    if (psx_sdl_window_display(window, &display, &hz, &max_hz, &lines) != 0) lines = 0;
    gr_set_scale(host_video_internal_scale_request(lines > 0 ? lines : 480, 32));
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    gl_renderer_set_display_aspect(v->aspect_num, v->aspect_den);
    // Automatic resolution: the context set-up makes the internal scale the
    // ceiling when it is wanted.
    const HostPictureSwitches& picture = host_picture_switches();
    dynres_configure(picture.dynres, picture.dynres_min);
    gl_renderer_set_dynamic_resolution(picture.dynres ? 1 : 0);
    if (gl_renderer_init_context(window)) {
        s_active = true;
        v->internal_scale = gr_scale();
        // The scale the renderer draws at, its own limits applied.
        if (v->internal_scale != 1) std::printf("fennrel: internal scale %dx\n", int(v->internal_scale));
        dynres_setup();
        psx_host_enh_set_resolution_applier(host_resolution_apply_live);
        host_video_on_live_scale(dynres_setup);  // a live scale is automatic resolution's new ceiling
        present_shot_set_available(1);
        psx_menu_host_set_gl_probe(gl_running_on_window, gl_window_context);
    } else {
        // No OpenGL 3.3 core context here: the software picture on the same
        // window (its 2D renderer is made at the first present).
        gr_set_backend(0);
        gl_renderer_set_cpu_auth_dual(0);
        std::printf("fennrel: renderer = software (OpenGL unavailable)\n");
        host_software_picture_scale();
        std::fflush(stdout);
    }
    return -1;
}

// Frame generation runs on the render thread only: switched on with it and
// fed the display's refresh and the guest's frame rate every vertical blank.
static void gv_fg_start(const HostPictureSwitches& p, bool thread) {
    if (!p.frame_gen) return;
    if (!thread) {
        std::printf("fennrel: Smooth motion (frame generation) needs the render thread; off\n");
        return;
    }
    gl_renderer_set_frame_generation_method(p.frame_gen_method == 1 ? 1u : 0u);
    gl_renderer_set_frame_generation(1);
    gte_fg_source_set(1);
    std::printf("fennrel: Smooth motion (frame generation) on (render thread, from surplus only)\n");
}

static void gv_fg_frame() {
    if (!gl_renderer_frame_generation() || !gl_renderer_render_thread_active()) return;
    // The display's refresh as the present cadence measured it; a display
    // that does not tell (a virtual one) is taken for 60 Hz, the common rate.
    double refresh = psx_present_cadence()->host_refresh_hz;
    if (!(refresh > 0)) refresh = 60.0;
    gl_renderer_frame_gen_configure(refresh, gpu_video_standard_is_pal() ? 50.0 : 59.94);
    gl_renderer_frame_gen_guest_frame();
}

void host_gl_frame_work(void) {
    if (!s_thread_tried) {
        const HostPictureSwitches& p = host_picture_switches();
        if (!p.render_thread || !gl_renderer_ready() || gr_backend() != 1) {
            if (!s_fg_said && p.frame_gen && gl_renderer_ready() && gr_backend() == 1) {
                s_fg_said = true;
                gv_fg_start(p, false);
            }
            return;
        }
        s_thread_tried = true;
        gl_renderer_set_present_thread(p.present_thread ? 1 : 0, p.present_thread_slots);
        const bool on = gl_renderer_render_thread_start(p.render_thread_frames) != 0;
        if (on)
            std::printf("fennrel: render thread on (OpenGL, %d frame(s) in flight)\n",
                        int(gl_renderer_render_thread_frames()));
        else
            std::printf("fennrel: render thread refused (%s); drawing stays on the emulation thread\n",
                        gl_renderer_render_thread_refusal());
        gv_fg_start(p, on);
        std::fflush(stdout);
    }
    gv_fg_frame();
    gl_renderer_render_thread_frame_boundary();
}

void host_gl_stop(void) {
    // The menu provider's OpenGL objects go while the context still exists.
    if (s_active) {
        // The provider lets go of its GL objects here, on this thread.
        gl_rth_acquire("menu_detach");
        psx_menu_host_reset();
        psx_menu_host_set_gl_probe(nullptr, nullptr);
    }
    if (s_active || s_hidden) gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(0);
    psx_host_enh_set_resolution_applier(nullptr);
    host_video_on_live_scale(nullptr);
    if (gl_renderer_frame_generation()) gl_renderer_set_frame_generation(0);
    gte_fg_source_set(0);
    s_active = false;
    s_thread_tried = false;
    s_fg_said = false;
    if (s_hidden) {
        psx_sdl_destroy_window(s_hidden);
        s_hidden = nullptr;
    }
}

}  // extern "C"

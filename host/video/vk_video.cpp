#include "host/video/vk_video.h"

#include <cstdio>

#include "gpu/renderer_front.h"
#include "render/frame_pacing.h"
#include "host/video/gl_video.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "render/video_telemetry.h"
#include "platform/sdl/sdl_video.h"
#include "render/vk_renderer.h"

extern "C" {

void host_vk_start(SDL_Window* window) {
    if (!host_vk_window_is_wanted() || gr_backend() != 2) return;
    host_video_enter_osd_layer();
    PsxVideoSession* v = psx_video_session();
    int32_t display = 0, lines = 0;
    double hz = 0, max_hz = 0;
    if (window && psx_sdl_window_display(window, &display, &hz, &max_hz, &lines) != 0) lines = 0;
    // The scale is fixed before the GPU copies of VRAM are made.
    gr_set_scale(host_video_internal_scale_request(lines > 0 ? lines : 480, 32));
    vk_renderer_set_present_mode(present_effective_swap_interval());
    vk_renderer_set_display_aspect(v->aspect_num, v->aspect_den);
    if (window && vk_renderer_init_context(window)) {
        v->internal_scale = gr_scale();
        present_shot_set_available(1);
        return;
    }
    // No usable Vulkan here: what was made goes, and the software picture
    // takes the same window.
    vk_renderer_shutdown();
    gr_set_backend(0);
    std::printf("fennrel: renderer = software (Vulkan unavailable)\n");
    host_software_picture_scale();
    std::fflush(stdout);
}

void host_vk_stop(void) { vk_renderer_shutdown(); }

}  // extern "C"

#include "host/video/vk_video.h"

#include <cstdio>

#include "core/renderer_kind.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "render/frame_pacing.h"
#include "host/menu_host.h"
#include "host/video/gl_video.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "render/video_telemetry.h"
#include "platform/sdl/sdl_video.h"
#include "menu/osd.h"
#include "mods/plugin_api/plugin_api.h"
#include "menu/runtime_menu.h"
#include "platform/host_frame_services.h"
#include "render/vk_renderer.h"

namespace {

bool s_vk_active = false;  // the renderer runs on the game window

int vk_running_on_window() { return s_vk_active && vk_renderer_ready() ? 1 : 0; }

// The menu panel over the Vulkan picture: the built-in in-game menu drawn as
// an image, else the console's game menu or the save-state panel.
int vk_menu_image(const uint32_t** pixels, int* w, int* h) {
    if (psx_menu_host_menu_image(pixels, w, h)) return 1;
    return psx_host_menu_overlay_image(pixels, w, h);
}

// The window-sized layer the Vulkan present blends over its picture: the
// host's layer as the other presenters compose it, over what a registered
// menu provider draws (through OpenGL, read back), and the built-in
// in-game menu's image (drawn by the software menu renderer) centred over
// it, opaque.
int vk_osd_needs_present() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    return host_osd_needs_present() || psx_menu_host_provider_shows() || psx_menu_host_menu_image(&px, &w, &h) ? 1 : 0;
}

void vk_osd_compose_layer(uint32_t* layer, int W, int H) {
    host_osd_compose_layer(layer, W, H);
    if (psx_menu_host_provider_layer(layer, W, H)) return;
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!layer || W <= 0 || H <= 0 || !psx_menu_host_menu_image(&px, &w, &h) || !px || w <= 0 || h <= 0) return;
    const int x0 = W > w ? (W - w) / 2 : 0, y0 = H > h ? (H - h) / 2 : 0;
    for (int y = 0; y < h && y0 + y < H; ++y)
        for (int x = 0; x < w && x0 + x < W; ++x)
            layer[size_t(y0 + y) * size_t(W) + size_t(x0 + x)] = px[size_t(y) * size_t(w) + size_t(x)] | 0xFF000000u;
}

// The overlays the Vulkan present lays over its picture (the pieces serve
// when it can only copy them).
void enter_vk_osd_layer() {
    static const PsxHostOsdLayer kLayer = {vk_osd_needs_present,
                                           vk_osd_compose_layer,
                                           host_osd_present_done,
                                           {host_osd_image, host_osd_volume_image, vk_menu_image, host_osd_rec_image},
                                           host_osd_rewind_strip};
    psx_host_set_osd_layer(&kLayer);
}

}  // namespace

extern "C" {

int32_t host_vk_start(SDL_Window* window) {
    if (!host_vk_window_is_wanted()) return 0;
    enter_vk_osd_layer();
    PsxVideoSession* v = psx_video_session();
    int32_t display = 0, lines = 0;
    double hz = 0, max_hz = 0;
    if (window && psx_sdl_window_display(window, &display, &hz, &max_hz, &lines) != 0) lines = 0;
    uint16_t* vram = reinterpret_cast<uint16_t*>(gpu_get_vram());
    // The Vulkan table is offered only once the renderer runs: the CPU copy
    // and the scale go to it first (the scale is fixed before the GPU copies
    // of VRAM are made), within the renderer's 4x: a larger request draws at
    // 4x, as the start lines say, not at the renderer's previous scale.
    vk_renderer_prepare(vram, host_video_internal_scale_request(lines > 0 ? lines : 480, 4));
    vk_renderer_set_present_mode(present_effective_swap_interval());
    vk_renderer_set_display_aspect(v->aspect_num, v->aspect_den);
    if (window && vk_renderer_init_context(window)) {
        // The front takes the running renderer and hands it the VRAM as a
        // GPU reset does.
        gr_set_backend(PSX_RENDERER_VULKAN);
        if (gr_backend() == PSX_RENDERER_VULKAN) {
            gr_init(vram);
            gr_set_dither(0);
            v->internal_scale = gr_scale();
            // The Vulkan presenter reads nothing back: a presented-frame
            // shot would be staged and never written, so it is refused.
            present_shot_set_available(0);
            s_vk_active = true;
            psx_menu_host_set_image_probe(vk_running_on_window);
            // A plugin's resolution request applies live, as on OpenGL.
            psx_host_enh_set_resolution_applier(host_resolution_apply_live);
            return 1;
        }
    }
    // No usable Vulkan here: what was made goes, and the renderer front's
    // rule picks the next renderer (the caller brings it up).
    vk_renderer_shutdown();
    host_vk_window_wanted(0);
    gr_set_backend(PSX_RENDERER_VULKAN);
    if (gr_backend() == PSX_RENDERER_SOFTWARE) host_software_picture_scale();
    std::fflush(stdout);
    return 0;
}

void host_vk_stop(void) {
    // The in-game menu lets go before the renderer goes.
    if (s_vk_active) {
        psx_menu_host_reset();
        psx_menu_host_set_image_probe(nullptr);
        psx_host_enh_set_resolution_applier(nullptr);
    }
    s_vk_active = false;
    vk_renderer_shutdown();
}

}  // extern "C"
